#pragma once

#include "core/http_request.h"
#include "services/agent_models.h"

#include <QCoro/QCoroTask>
#include <QString>
#include <QUrl>
#include <chrono>
#include <functional>
#include <memory>
#include <optional>

class HttpClient;

// The agent backend (the "ADK backend"): health, its model list and a tutor chat
// streamed as server-sent events. No operation fails: the health check gives false,
// the model list an empty list, the chat one piece starting with "⚠️".
class AdkClientService : public AgentModels {
public:
    using TokenProvider = std::function<QCoro::Task<std::optional<QString>>()>;
    // Gets each answer piece in order; returning false stops listening.
    using PieceHandler = std::function<bool(const QString &piece)>;

    struct Options {
        // None: the build setting. Empty: no agent backend, and nothing is ever sent.
        std::optional<QString> baseUrl;
        HttpClient *http = nullptr;   // null: HttpClient::shared()
        TokenProvider idToken;        // empty: the signed-in account's, via AuthService
        std::chrono::milliseconds healthLimit{5'000};
        std::chrono::milliseconds modelsLimit{10'000};
        // A chat stream silent this long ends with the connection-failure piece.
        std::chrono::milliseconds chatInactivity{60'000};
    };

    static inline const QString defaultModel = QStringLiteral("gemini-2.5-flash");

    AdkClientService();
    explicit AdkClientService(Options options);

    static AdkClientService &instance();
    static std::shared_ptr<AdkClientService> shared();
    // Tests replace the process's service; null restores a default one.
    static void setInstance(std::shared_ptr<AdkClientService> service);

    QString adkBaseUrl() const { return m_baseUrl; }
    // Whether an agent backend is configured at all.
    bool isEnabled() const { return !m_baseUrl.isEmpty(); }

    QList<Json> agentModels() const override { return m_agentModels; }
    QCoro::Task<QList<Json>> fetchAvailableModels() override;
    QString selectedModel() const override { return m_selectedModel; }
    void setSelectedModel(const QString &model) override;

    QCoro::Task<bool> isAdkAvailable();
    // Streams the answer to onPiece; completes when the stream ends or onPiece stops it.
    QCoro::Task<void> chatWithTutor(Json chatHistory, std::optional<QString> imageBase64,
                                    std::optional<QString> questionContext, QString systemInstruction,
                                    PieceHandler onPiece);
    // The whole answer trimmed; a "⚠️" piece as it is; none when empty.
    QCoro::Task<std::optional<QString>> chatWithTutorComplete(Json chatHistory, std::optional<QString> imageBase64,
                                                              std::optional<QString> questionContext,
                                                              QString systemInstruction);

private:
    QCoro::Task<HttpHeaders> _headers();
    QUrl endpoint(const QString &path) const;
    HttpClient &http() const;

    Options m_options;
    QString m_baseUrl;
    QList<Json> m_agentModels;
    QString m_selectedModel = defaultModel;
};
