#pragma once

#include "core/http_request.h"
#include "core/json.h"
#include "models/question.h"

#include <QCoro/QCoroTask>
#include <QString>
#include <QStringList>
#include <QUrl>
#include <chrono>
#include <memory>
#include <optional>

class HttpClient;
class Sleeper;
class TimerFactory;

// The one gateway to the cloud language models (Gemini REST) under the user's own
// keys. Chat messages are maps {"role": "user" | "model", "text": ...} in a Json list.
// Every call reads the AI settings afresh; nothing is cached between calls.
class AiGeneratorService {
public:
    struct Dependencies {
        HttpClient *http = nullptr;    // null: HttpClient::shared()
        Sleeper *sleeper = nullptr;    // the pause between models
        TimerFactory *timers = nullptr; // request deadlines
        QString baseUrl;               // empty: the build setting, else the public endpoint
    };

    // Generation settings a call may give; unset ones are left out.
    struct GenerationOptions {
        std::optional<double> temperature;
        std::optional<qint64> maxTokens;
        std::optional<QString> responseMimeType;
        std::optional<Json> responseSchema;
    };

    static inline const QString publicApiUrl = QStringLiteral("https://generativelanguage.googleapis.com");
    static inline const QString noKeysMessage = QStringLiteral("No API Keys configured. Please set up API Keys first.");
    static constexpr std::chrono::milliseconds tutorChatDeadline{180'000};
    static constexpr std::chrono::milliseconds imageDownloadDeadline{15'000};
    static constexpr std::chrono::milliseconds pauseBetweenModels{600};

    AiGeneratorService();
    explicit AiGeneratorService(Dependencies dependencies);

    static AiGeneratorService &instance();
    // Tests replace the process's service; null restores a default one.
    static void setInstance(std::shared_ptr<AiGeneratorService> service);

    QString baseUrl() const;
    // baseUrl + "/v1beta/models/{model}:generateContent".
    QUrl generateContentUrl(const QString &model) const;
    // The one request every Gemini call makes: POST body to the model's
    // generateContent with the key in "x-goog-api-key", abandoned after deadline
    // (TimeoutError). HTTP error statuses are returned, not thrown.
    QCoro::Task<HttpResponse> generateContent(QString model, QString key, Json body, std::chrono::milliseconds deadline);
    // The pause between two models of one key's attempt.
    QCoro::Task<void> pauseBeforeNextModel();

    QCoro::Task<QStringList> getEffectiveModelsToTry();
    static QString sanitizeModelName(const QString &name);
    static Json buildGenerationConfig(const QString &model, const GenerationOptions &options = {});
    // The answer text of a decoded response; a null QString when it holds none.
    static QString extractTextFromCandidate(const Json &response);
    static Json sanitizeChatHistoryForApi(const Json &messages);
    static QString getDynamicExpertPersona(const Question &question, const QString &locale);

    // Image parts ({"inlineData": {...}}) of the question's main image and image list.
    QCoro::Task<Json> _buildImageParts(Question question);
    QCoro::Task<std::optional<Json>> _downloadAndBuildImagePart(QString url);

    // The answer of the first model that gives one; none when a 200 carried no text;
    // throws the last model's failure.
    QCoro::Task<std::optional<QString>> tutorChat(QString key, Json messages, std::optional<QString> customImage,
                                                  std::optional<Question> question, QString systemInstruction);
    // Keys outside, models inside; throws noKeysMessage for no keys and the last key's failure.
    QCoro::Task<std::optional<QString>> tutorChatWithKeys(QStringList keys, Json messages,
                                                          std::optional<QString> customImage,
                                                          std::optional<Question> question, QString systemInstruction);

private:
    QCoro::Task<std::optional<QString>> _tutorChat(QString key, Json messages, std::optional<QString> customImage,
                                                   std::optional<Question> question, QString systemInstruction);
    HttpClient &http() const;

    Dependencies m_deps;
};
