#pragma once

#include "services/mongodb_worker_service.h"

#include "core/http_request.h"
#include "core/json.h"

#include <QCoro/QCoroTask>
#include <QDateTime>
#include <QList>
#include <QString>
#include <optional>

class HttpClient;

// One published file, from one entry of the worker's repository listing.
struct GitHubNote {
    QString fileName;
    QString repoPath;
    QString rawUrl;
    // Local time of the file's last commit; none until the notes screens fetch it.
    std::optional<QDateTime> lastUpdated;

    // "name", "path" and "download_url" must be texts, else TypeFailure.
    static GitHubNote fromJson(const Json &json);
};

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

    // The HTML and PDF files of the listing, in its order (folders and other files are
    // skipped). Throws NetworkError "Failed to fetch notes listing via proxy" on a status
    // other than 200, FormatError on a body that is not JSON or not an array, TypeFailure
    // on a kept entry whose members are not texts.
    QCoro::Task<QList<GitHubNote>> fetchNotes();
    // The local time of the last commit of repoPath; none on any failure, never throws.
    // The path travels as one percent-encoded query value.
    QCoro::Task<std::optional<QDateTime>> fetchLastUpdated(QString repoPath);
    // The note at rawUrl (an http(s) address): its UTF-8 text, or with isPdf the Base64
    // text as the worker sent it. Throws NetworkError "Proxy Fetch failed: <status>",
    // FormatError on malformed JSON, Base64 or UTF-8, TypeFailure on a reply without
    // a "base64" text.
    QCoro::Task<QString> fetchNoteContent(QString rawUrl, bool isPdf = false);
    // Status 200 or 204 succeeds; anything else throws NetworkError
    // "Proxy Delete Failed: <status> - <body>". A name that is not one plain file name
    // ("/", "\\", ".", "..", control characters) throws FormatError and sends nothing.
    QCoro::Task<void> deleteNote(QString fileName);

    static inline const QString uploadMessage = QStringLiteral("Add exam question note");
    static inline const QString deleteMessage = QStringLiteral("Delete exam question note");

private:
    QCoro::Task<void> _uploadViaProxy(QString content, QString fileName);
    // POSTs body to the worker with its key; throws NotConfiguredError without one.
    QCoro::Task<HttpResponse> post(Json body);
    // text without the key or other credentials.
    QString redacted(const QString &text) const;
    HttpClient &http() const;

    Config m_config;
    HttpClient *m_http;
};
