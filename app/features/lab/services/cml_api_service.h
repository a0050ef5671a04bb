#pragma once

#include "core/json.h"

#include <QCoro/QCoroTask>
#include <QHash>
#include <QString>
#include <memory>
#include <optional>

class Clock;
class HttpClient;

// The outcome of deployAndStartLab.
struct CmlDeploymentResult {
    bool success = false;
    std::optional<QString> labId;
    std::optional<QString> title;
    std::optional<QString> errorMessage;
    // node label -> {"node_id", "console_uuid"}; only after a proxy deployment.
    std::optional<Json> nodeMap;
};

// Client of a lab server's REST API (v0): signs in as the lab administrator, imports,
// starts, stops and deletes labs. A server that is not local is first deployed to
// through the cloud function's proxy. Every operation strips the trailing "/" of the
// address it is given, logs, never throws and reports failure by its result; only
// http and https addresses are requested.
class CmlApiService {
public:
    struct Config {
        QString adminUser = QStringLiteral("admin");
        QString adminPassword; // never logged or shown
    };

    static inline const QString authFailedText = QStringLiteral("無法通過 CML 伺服器認證，請確認帳號密碼與網路連線。");
    static inline const QString importFailedText = QStringLiteral("拓撲 YAML 上傳失敗，請確認 CML 伺服器狀態。");
    static inline const QString startFailedText =
        QStringLiteral("實驗室建立成功，但啟動節點時發生錯誤（可能達到 5 節點限制）。");

    // From the build settings; the user name "admin" when none is given.
    static Config buildConfig();
    static CmlApiService &instance();
    // Replaces it (tests); null brings back the built-in one. Returns the previous one.
    static std::shared_ptr<CmlApiService> setInstance(std::shared_ptr<CmlApiService> service);

    // clock null: the system clock. The client is made by createCmlHttpClient.
    explicit CmlApiService(Config config, Clock *clock = nullptr);
    ~CmlApiService();

    // Addresses holding "127.0.0.1", "localhost" or "172.31." are deployed to directly.
    static bool isLocalAddress(const QString &address);

    // The held token of this server while it is younger than 45 minutes, else a new one.
    QCoro::Task<std::optional<QString>> authenticate(QString baseUrl);
    QCoro::Task<std::optional<QString>> importTopology(QString baseUrl, QString token, QString topology);
    QCoro::Task<bool> startLab(QString baseUrl, QString labId, QString token);
    QCoro::Task<bool> stopLab(QString baseUrl, QString labId, QString token);
    QCoro::Task<bool> deleteLab(QString baseUrl, QString labId, QString token);
    QCoro::Task<CmlDeploymentResult> deployAndStartLab(QString baseUrl, QString topology);

    // The topology (YAML or JSON) in the shape the server's import takes. Throws
    // FormatError when it is not a mapping or is malformed, TypeFailure on a section
    // of the wrong kind.
    static Json sanitizeTopologyForCml(const QString &topology);
    // The id of the interface labelled `label` on the node whose id or label is
    // `node`; else "i" + what follows the label's last "/", else "i0".
    static QString _inferInterfaceId(const Json &nodes, const Json &node, const Json &label);

    HttpClient &client() { return *_client; }

private:
    struct HeldToken {
        QString token;
        qint64 expiresAtMs = 0;
    };
    // Removes the password and every held token from text bound for the log.
    QString scrub(const QString &text) const;

    Config m_config;
    Clock *m_clock = nullptr;
    std::unique_ptr<HttpClient> _client;
    // By normalised server address, so no token reaches another server.
    QHash<QString, HeldToken> m_tokens;
};
