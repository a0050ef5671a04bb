#pragma once

#include "core/http_request.h"
#include "core/json.h"
#include "features/lab/models/practical_lab_question.h"
#include "models/question.h"

#include <QCoro/QCoroTask>
#include <QString>
#include <QStringList>
#include <QUrl>
#include <chrono>
#include <functional>
#include <memory>
#include <optional>

class Clock;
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
        // Link and speech sites; none: the build setting.
        std::optional<QString> translateUrl;
        std::optional<QString> dictionaryUrl;
        std::optional<QString> speechServiceUrl; // dictionary voice service
        std::optional<QString> voiceApiUrl;      // public voice API
        std::optional<QString> keyPageUrl;       // where users obtain a Gemini API key
        Clock *clock = nullptr;                  // the lab log's time stamps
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
    static constexpr std::chrono::milliseconds generationDeadline{45'000};
    static constexpr std::chrono::milliseconds pauseBeforeRetry{2'000};
    static constexpr std::chrono::milliseconds modelListDeadline{15'000};
    static constexpr qsizetype audioChunkLimit = 400;
    static constexpr std::chrono::milliseconds labRequestDeadline{60'000};
    static inline const QString noPersonalKeyMessage =
        QStringLiteral("未找到個人 Gemini API Key，請先於【設定】中配置您個人的 API Key。");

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

    // Study texts for one question. The ...WithKeys forms rotate over the keys (only a
    // non-empty text is an answer); the ...ForQuestion forms run the model loop with one
    // key. None: no key or model gave an answer; a throw: the last key's failure.
    QCoro::Task<std::optional<QString>> generateExplanationWithKeys(Question question, QString languageCode, QStringList keys);
    QCoro::Task<std::optional<QString>> generateExplanationForQuestion(Question question, QString languageCode, QString key);
    QCoro::Task<std::optional<QString>> generateLanguageExplanationWithKeys(Question question, QString languageCode,
                                                                            QStringList keys);
    QCoro::Task<std::optional<QString>> generateLanguageExplanationForQuestion(Question question, QString languageCode,
                                                                               QString key);
    QCoro::Task<std::optional<QString>> generateLearnEnglishWithKeys(Question question, QStringList keys);
    QCoro::Task<std::optional<QString>> generateLearnEnglishForQuestion(Question question, QString key);
    // Re-encodes the speech and translation links a model wrote; never fails.
    QString sanitizeAndFixUrls(const QString &text) const;
    // The existing explanation without its earlier study-guide sections, then the addition.
    static QString mergeExplanations(const QString &existing, const QString &addition);

    // Narration: base64 MP3 of the text spoken chunk by chunk through the worker proxy;
    // none when no chunk was spoken. Never fails.
    QCoro::Task<std::optional<QString>> generateAudioFromTextWithKeys(QString text);
    static QStringList _splitTextIntoChunks(const QString &text);
    QCoro::Task<std::optional<QString>> _generateAudioSingleChunk(QString text);
    QCoro::Task<std::optional<QString>> generateAudioFallback(QString text);
    // The silence put in place of a chunk that could not be spoken (base64 MP3).
    static QString silenceAudioBase64();
    // A plain spoken walk-through of the question, with the user's keys.
    QCoro::Task<std::optional<QString>> generateVideoScriptWithKeys(Question question);

    // A deployable lab for the question from the user's first key and the model list,
    // one request per model without pauses. Never fails: none when nothing usable came
    // back, with the reasons in lastCmlLabLogs().
    QCoro::Task<std::optional<PracticalLabQuestion>> generatePracticalCmlLab(Question question);
    // The time-stamped lines of the latest lab generation (shared by the whole process;
    // cleared when a generation starts).
    static QStringList lastCmlLabLogs();
    // A key as the lab log shows it: "***" under 20 characters, else the first and
    // last four around "...".
    static QString maskKeyForLog(const QString &key);

    // Catalogue entries {"id", "name", "desc", "tag"} of the models the user's key may
    // use for content generation, newest families first. Throws on no key, an error
    // status, a time-out or a transport failure.
    QCoro::Task<Json> fetchLiveGoogleModels();
    // An exam's questions from the primary hosted-Postgres project, by number range,
    // numbered ones in order; never fails (empty on errors).
    QCoro::Task<QList<Question>> fetchQuestionsForRange(QString examId, std::optional<qint64> startNum = std::nullopt,
                                                        std::optional<qint64> endNum = std::nullopt);
    // Saves the question to every backend, one after the other; never fails. beforeEach,
    // when given, is asked before each backend's write: it may restamp the copy from
    // rights as they are then, or say no (false), which ends the saving.
    QCoro::Task<void> syncToAllDatabases(Question question, std::function<bool(Question &)> beforeEach = {});

    QString translateUrl() const;
    QString dictionaryUrl() const;
    // The full address of the page that issues Gemini API keys, trimmed; empty: none
    // configured, and no link or address is shown.
    QString keyPageUrl() const;

private:
    struct ModelLoop;
    struct KeyLogs {
        QString attempt; // %1 key index; empty: none
        QString success; // %1 key index; empty: none
        QString failure; // %1 key index, %2 error
    };
    using KeyAttempt = std::function<QCoro::Task<std::optional<QString>>(QString key)>;

    QCoro::Task<std::optional<QString>> _rotateKeys(QStringList keys, KeyLogs logs, bool emptyIsAnswer, KeyAttempt attempt);
    QCoro::Task<std::optional<QString>> _runModelLoop(Question question, QString key, std::shared_ptr<const ModelLoop> loop);
    QCoro::Task<HttpResponse> _sendGeneration(QString model, QString key, Json body, bool retryTransport, QString retryText);
    QCoro::Task<std::optional<QString>> _fetchSpeech(QString address);
    QCoro::Task<std::optional<QString>> _generateVideoScriptForQuestion(Question question, QString key);
    QString speechServiceUrl() const;
    QString voiceApiUrl() const;
    Sleeper &sleeper() const;

    QCoro::Task<std::optional<QString>> _tutorChat(QString key, Json messages, std::optional<QString> customImage,
                                                   std::optional<Question> question, QString systemInstruction);
    HttpClient &http() const;

    Dependencies m_deps;
};
