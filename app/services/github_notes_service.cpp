/*
 * Lists, reads, uploads, deletes and dates notes kept in a GitHub repository, without calling
 * GitHub directly: each request is a JSON action posted to a worker proxy through post(), which
 * adds the API key. The public methods share one pattern: log, send, check the status, then log a
 * failure in redacted form. Most then rethrow it, while fetchLastUpdated returns an empty value
 * instead. Text from a peer goes through redacted() and notesConsoleText before it is printed.
 */
#include "services/github_notes_service.h"

#include "core/console.h"
#include "core/errors.h"
#include "core/http.h"
#include "core/silent_report.h"

#include <QStringDecoder>
#include <QUrl>

namespace {

// A hostile peer's body or name must not flood the console or forge lines in it.
QString notesConsoleText(const QString &text)
{
    constexpr qsizetype cap = 1000;
    // Cutting comes first, so at most 1001 characters are scanned. Control characters, line breaks
    // among them, become spaces one for one.
    QString out = text.size() > cap ? text.left(cap) + QStringLiteral("…") : text;
    for (QChar &c : out)
        if (c.category() == QChar::Other_Control)
            c = QLatin1Char(' ');
    return out;
}

// The worker joins the name to its folder: one plain segment, nothing that climbs or splits.
bool isPlainNoteName(const QString &name)
{
    // Dots are refused only when they are the whole name; "a..b.html" passes because it remains a
    // single segment.
    if (name.isEmpty() || name == QLatin1String(".") || name == QLatin1String(".."))
        return false;
    for (const QChar c : name)
        if (c == QLatin1Char('/') || c == QLatin1Char('\\') || c.category() == QChar::Other_Control)
            return false;
    return true;
}

// Malformed bytes fail rather than turn into U+FFFD; a leading U+FEFF is kept as text.
QString strictNoteUtf8(const QByteArray &bytes)
{
    // Stateless makes a sequence cut off at the end of the input an error; otherwise the decoder
    // would hold it back for a next chunk that never comes.
    QStringDecoder decoder(QStringDecoder::Utf8, QStringDecoder::Flag::Stateless | QStringDecoder::Flag::ConvertInitialBom);
    // decode() converts lazily, on assignment to a QString. With auto here, hasError() would be
    // asked before any byte had been decoded.
    QString text = decoder.decode(bytes);
    if (decoder.hasError())
        throw FormatError(QStringLiteral("The note is not valid UTF-8"));
    return text;
}

// Requires an http or https scheme and a host, so relative paths, file addresses and a bare scheme
// are turned down.
bool isWebAddress(const QString &text)
{
    const QUrl url(text);
    const QString scheme = url.scheme().toLower();
    return url.isValid() && (scheme == QLatin1String("https") || scheme == QLatin1String("http")) && !url.host().isEmpty();
}

} // namespace

GitHubNote GitHubNote::fromJson(const Json &json)
{
    return GitHubNote{JsonRead::string(json, "name"), JsonRead::string(json, "path"),
                      JsonRead::string(json, "download_url"), std::nullopt};
}

// Takes a copy of the worker's settings at construction; an existing service does not follow later
// changes to them.
GitHubNotesService::GitHubNotesService() : GitHubNotesService(MongoDBWorkerService::instance().config()) {}

GitHubNotesService::GitHubNotesService(Config config, HttpClient *http) : m_config(std::move(config)), m_http(http) {}

HttpClient &GitHubNotesService::http() const { return m_http ? *m_http : HttpClient::shared(); }

// Replaces the configured key by its exact value first, then lets redactSecrets handle whatever it
// recognises by itself. The emptiness test matters because replacing an empty string would insert
// the marker between all characters.
QString GitHubNotesService::redacted(const QString &text) const
{
    QString out = text;
    // A peer may echo the key back without naming it.
    if (!m_config.apiKey.isEmpty())
        out.replace(m_config.apiKey, kRedacted);
    return redactSecrets(out);
}

// Missing settings throw before anything is sent. The exception reaches callers at their co_await,
// which is why they await inside their try blocks.
QCoro::Task<HttpResponse> GitHubNotesService::post(Json body)
{
    if (!m_config.isConfigured())
        throw NotConfiguredError(QStringLiteral("The worker proxy is not configured"));
    // No deadline of its own: the facade's default one applies.
    auto sent = http().send(
        HttpRequest::postJson(QUrl(m_config.workerUrl), body).withHeader("X-Api-Key", m_config.apiKey.toUtf8()));
    co_return co_await sent;
}

QCoro::Task<void> GitHubNotesService::uploadNote(QString content, QString fileName)
{
    co_await _uploadViaProxy(std::move(content), std::move(fileName));
}

// The text is encoded as UTF-8 and then Base64, so any character survives inside the JSON payload.
// fetchNoteContent undoes the same two steps in reverse.
QCoro::Task<void> GitHubNotesService::_uploadViaProxy(QString content, QString fileName)
{
    Console::print(QStringLiteral("🌐 [GitHubNotesService] Uploading via Proxy: ") + notesConsoleText(fileName));
    std::exception_ptr failure;
    try {
        auto sent = post(Json{{"action", "uploadToGithub"},
                              {"payload",
                               {{"fileName", toStd(fileName)},
                                {"content", content.toUtf8().toBase64().toStdString()},
                                {"message", toStd(uploadMessage)}}}});
        const HttpResponse response = co_await sent;
        // Both 200 and 201 count as success. The reply's body goes into the error message, hence
        // the redaction before it is thrown.
        if (response.status != 200 && response.status != 201)
            throw NetworkError(redacted(QStringLiteral("Proxy Upload Failed: %1 - %2").arg(response.status).arg(response.text())),
                               response.status);
        Console::print(QStringLiteral("✅ [GitHubNotesService] Proxy upload success"));
        co_return;
    } catch (...) {
        failure = std::current_exception();
    }
    Console::print(QStringLiteral("❌ [GitHubNotesService] Proxy exception: ")
                   + notesConsoleText(redacted(SilentReport::describe(failure))));
    // Rethrowing the stored exception keeps its type, so a caller can still tell a NetworkError
    // from a NotConfiguredError.
    std::rethrow_exception(failure);
}

QCoro::Task<QList<GitHubNote>> GitHubNotesService::fetchNotes()
{
    Console::print(QStringLiteral("🌐 [GitHubNotesService] Fetching notes listing via Proxy..."));
    std::exception_ptr failure;
    try {
        auto sent = post(Json{{"action", "proxyGithubApi"}, {"payload", {{"endpoint", "/contents/"}, {"method", "GET"}}}});
        const HttpResponse response = co_await sent;
        // The body is only logged, in redacted form; the thrown error carries a fixed text and the
        // status.
        if (response.status != 200) {
            Console::print(QStringLiteral("❌ [GitHubNotesService] Proxy Listing Error %1: %2")
                               .arg(response.status)
                               .arg(notesConsoleText(redacted(response.text()))));
            throw NetworkError(QStringLiteral("Failed to fetch notes listing via proxy"), response.status);
        }
        const Json listing = response.json();
        if (!listing.is_array()) {
            Console::print(QStringLiteral("❌ [GitHubNotesService] Unexpected response format: ")
                           + notesConsoleText(redacted(textOf(listing))));
            throw FormatError(QStringLiteral("Unexpected response format from GitHub"));
        }
        QList<GitHubNote> notes;
        for (const Json &entry : listing) {
            if (!entry.is_object())
                continue;
            // Entries of another type are skipped before the name is read, so a folder called
            // "old.pdf" is not listed as a note.
            const auto type = entry.find("type");
            if (type == entry.end() || *type != "file")
                continue;
            // Lower case serves the comparison only: "Plan.PDF" matches, and fromJson reads the
            // name again with its original spelling.
            const QString name = JsonRead::string(entry, "name").toLower();
            if (name.endsWith(QLatin1String(".html")) || name.endsWith(QLatin1String(".pdf")))
                notes.append(GitHubNote::fromJson(entry));
        }
        Console::print(QStringLiteral("✅ [GitHubNotesService] Found %1 files (HTML/PDF)").arg(notes.size()));
        co_return notes;
    } catch (...) {
        failure = std::current_exception();
    }
    Console::print(QStringLiteral("❌ [GitHubNotesService] Exception in fetchNotes: ")
                   + notesConsoleText(redacted(SilentReport::describe(failure))));
    std::rethrow_exception(failure);
}

// The date is optional to callers: a failure, a status other than 200 and an empty commit list all
// give an empty value, and nothing is rethrown.
QCoro::Task<std::optional<QDateTime>> GitHubNotesService::fetchLastUpdated(QString repoPath)
{
    Console::print(QStringLiteral("🌐 [GitHubNotesService] Fetching last commit via Proxy: ") + notesConsoleText(repoPath));
    std::exception_ptr failure;
    try {
        // Without a path the query would name the whole repository's last commit.
        if (repoPath.isEmpty())
            throw FormatError(QStringLiteral("No repository path"));
        // One query value: "/", "&", "#" or ".." in a listed path add no segment or parameter.
        const QString endpoint = QStringLiteral("/commits?path=") + QString::fromLatin1(QUrl::toPercentEncoding(repoPath))
            + QStringLiteral("&page=1&per_page=1");
        // The endpoint asks for one page of one commit, so the first element read below is the
        // only one expected.
        auto sent = post(Json{{"action", "proxyGithubApi"}, {"payload", {{"endpoint", toStd(endpoint)}, {"method", "GET"}}}});
        const HttpResponse response = co_await sent;
        if (response.status != 200)
            co_return std::nullopt;
        const Json commits = response.json();
        if (!commits.is_array())
            JsonRead::fail(commits, "List<dynamic>");
        if (commits.empty())
            co_return std::nullopt;
        // Reads commit, then committer, then date from the first entry. A shape that does not fit
        // ends in the handler below and so in an empty result.
        const QString date = JsonRead::string(JsonRead::map(JsonRead::map(commits.front(), "commit"), "committer"), "date");
        const QDateTime parsed = QDateTime::fromString(date, Qt::ISODateWithMs);
        if (!parsed.isValid())
            throw FormatError(QStringLiteral("Invalid date format: ") + date);
        // Converted for display: a commit at 08:00 UTC becomes 16:00 where local time is UTC+8.
        co_return parsed.toLocalTime();
    } catch (...) {
        failure = std::current_exception();
    }
    Console::print(QStringLiteral("⚠️ [GitHubNotesService] Proxy date fetch failed: ")
                   + notesConsoleText(redacted(SilentReport::describe(failure))));
    co_return std::nullopt;
}

// Returns two kinds of text: for a PDF the Base64 string as received, which the caller must
// decode, and otherwise the decoded note itself.
QCoro::Task<QString> GitHubNotesService::fetchNoteContent(QString rawUrl, bool isPdf)
{
    Console::print(QStringLiteral("🌐 [GitHubNotesService] Fetching content via Proxy: ") + notesConsoleText(redacted(rawUrl)));
    std::exception_ptr failure;
    try {
        // The worker fetches what it is given: only a web address from the listing goes.
        if (!isWebAddress(rawUrl))
            throw FormatError(QStringLiteral("Not a web address: ") + redacted(rawUrl));
        // For this action the address sits beside "action" at the top level, not inside a
        // "payload" object as in the other requests.
        auto sent = post(Json{{"action", "proxyFetch"}, {"url", toStd(rawUrl)}});
        const HttpResponse response = co_await sent;
        if (response.status != 200)
            throw NetworkError(QStringLiteral("Proxy Fetch failed: %1").arg(response.status), response.status);
        const QString base64 = JsonRead::string(response.json(), "base64");
        if (isPdf)
            co_return base64;
        // By default Qt skips invalid Base64 characters, which would yield altered content; this
        // option makes the decoding fail instead.
        const auto bytes = QByteArray::fromBase64Encoding(base64.toLatin1(), QByteArray::AbortOnBase64DecodingErrors);
        if (!bytes)
            throw FormatError(QStringLiteral("The note's content is not valid Base64"));
        co_return strictNoteUtf8(*bytes);
    } catch (...) {
        failure = std::current_exception();
    }
    Console::print(QStringLiteral("❌ [GitHubNotesService] Proxy content fetch failed: ")
                   + notesConsoleText(redacted(SilentReport::describe(failure))));
    std::rethrow_exception(failure);
}

QCoro::Task<void> GitHubNotesService::deleteNote(QString fileName)
{
    Console::print(QStringLiteral("🌐 [GitHubNotesService] Deleting via Proxy: ") + notesConsoleText(fileName));
    std::exception_ptr failure;
    try {
        // Checked before the request is built, so a refused name never reaches the worker. The
        // error still takes the common path: logged, then rethrown.
        if (!isPlainNoteName(fileName))
            throw FormatError(QStringLiteral("Not a note file name: ") + fileName);
        auto sent = post(Json{{"action", "deleteFromGithub"},
                              {"payload", {{"fileName", toStd(fileName)}, {"message", toStd(deleteMessage)}}}});
        const HttpResponse response = co_await sent;
        // A deletion may be answered without a body, so 204 counts as success alongside 200.
        if (response.status != 200 && response.status != 204)
            throw NetworkError(redacted(QStringLiteral("Proxy Delete Failed: %1 - %2").arg(response.status).arg(response.text())),
                               response.status);
        Console::print(QStringLiteral("✅ [GitHubNotesService] Proxy delete success"));
        co_return;
    } catch (...) {
        failure = std::current_exception();
    }
    Console::print(QStringLiteral("❌ [GitHubNotesService] Delete exception: ")
                   + notesConsoleText(redacted(SilentReport::describe(failure))));
    std::rethrow_exception(failure);
}
