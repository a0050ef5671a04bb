#pragma once

#include "services/mongodb_worker_service.h"

#include <QCoro/QCoroTask>
#include <QString>

class HttpClient;

// The published-notes library, reached only through the worker proxy: each call is one
// JSON action POSTed to the worker's address with its key in "X-Api-Key". A light
// gateway: make one where needed. Progress goes to the console, never the key.
class GitHubNotesService {
public:
    using Config = MongoDBWorkerService::Config;

    // The worker client's address and key.
    GitHubNotesService();
    explicit GitHubNotesService(Config config, HttpClient *http = nullptr);

    // Stores content (UTF-8, sent as Base64) under fileName. Status 200 or 201 succeeds;
    // anything else throws NetworkError "Proxy Upload Failed: <status> - <body>";
    // transport failures and time-outs throw as the HTTP facade does. Without a worker
    // address and key it throws NotConfiguredError.
    QCoro::Task<void> uploadNote(QString content, QString fileName);

    static inline const QString uploadMessage = QStringLiteral("Add exam question note");

private:
    QCoro::Task<void> _uploadViaProxy(QString content, QString fileName);
    // text without the key or other credentials.
    QString redacted(const QString &text) const;
    HttpClient &http() const;

    Config m_config;
    HttpClient *m_http;
};
