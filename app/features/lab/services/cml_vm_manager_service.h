#pragma once

#include "core/json.h"

#include <QCoro/QCoroTask>
#include <QString>
#include <chrono>
#include <memory>
#include <optional>

class HttpClient;

// The outcome of deploying a topology through the cloud function's proxy.
struct CmlProxyDeployResult {
    bool success = false;
    std::optional<QString> labId;
    std::optional<QString> labTitle;
    std::optional<QString> token;
    std::optional<QString> hostIp;
    std::optional<QString> message;
    // node label -> {"node_id", "console_uuid"}
    std::optional<Json> nodeMap;
};

// Client of the cloud function that creates and deletes each user's lab machine and
// proxies deployments and console access to it. Every action is one JSON POST to
// "<function>/manage-cml-vm"; it succeeds only on status 200 with "success" true.
// Nothing throws; failures come back as null/false results and log lines. Without a
// function address nothing is sent.
class CmlVmManagerService {
public:
    struct Config {
        QString functionUrl;
        bool isConfigured() const { return !functionUrl.isEmpty(); }
    };

    static inline const QString notConfiguredText =
        QStringLiteral("⚠️ [CmlVmManagerService] 未設定實作伺服器 (lab server not configured)");

    static Config buildConfig();
    // The process's service, made from the build settings on first use.
    static CmlVmManagerService &instance();
    // Replaces it (tests); null brings back the built-in one. Returns the previous one.
    static std::shared_ptr<CmlVmManagerService> setInstance(std::shared_ptr<CmlVmManagerService> service);

    // http null: the shared client, with the platform's certificate validation.
    explicit CmlVmManagerService(Config config, HttpClient *http = nullptr);

    bool isConfigured() const { return m_config.isConfigured(); }

    // The new machine's address; saves it as the active lab server.
    QCoro::Task<std::optional<QString>> startVmOnDemand();
    QCoro::Task<bool> stopVmOnDemand();
    // The whole answer ("vm_status" "RUNNING" means the machine runs).
    QCoro::Task<std::optional<Json>> getVmStatus();
    QCoro::Task<CmlProxyDeployResult> deployLabViaProxy(QString topology);
    QCoro::Task<std::optional<QString>> getConsoleLogViaProxy(QString labId, QString nodeId);
    QCoro::Task<std::optional<QString>> sendConsoleCommandViaProxy(QString command, std::optional<QString> consoleUuid,
                                                                   QString labTitle, QString nodeLabel);

private:
    struct Answer {
        int status = 0;
        QByteArray body;
        // The body as a JSON object; anything else throws FormatError.
        Json object() const;
        // Status 200 and "success" the JSON value true; a body that is not a JSON
        // object throws FormatError.
        bool succeeded() const;
        // The body as it may be logged.
        QString text() const;
    };
    QCoro::Task<Answer> post(Json body, std::chrono::milliseconds deadline);
    HttpClient &http() const;

    Config m_config;
    HttpClient *m_http = nullptr;
};
