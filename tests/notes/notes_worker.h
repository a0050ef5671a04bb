/*
 * Serves a test's in-memory files through one POST handler, which checks the key and then chooses
 * the reply by the action in the body. The file list is shared state: listing, commit and fetch
 * requests read it, and an accepted deletion shrinks it. Statuses and delays are read while a
 * request is handled, so a test sets them before that request arrives. The log helpers parse the
 * recorded requests again and so include refused ones. settle() waits for a condition while the
 * event loop keeps turning, and user() builds an account with a given role.
 */
#pragma once

#include "core/json.h"
#include "models/app_user.h"
#include "support/fake_peer.h"

#include <QEventLoop>
#include <QMap>
#include <QTimer>
#include <QStringList>

// The worker proxy as the published-notes screens meet it, on loopback: the listing,
// one commit per path, raw files as Base64, and deletions. Every request is also in
// the peer's log, parsed with actions() and datePaths().
class NotesWorker {
public:
    // The client under test must be configured with this value, or answer() replies 401 to
    // everything.
    static inline const QString key = QStringLiteral("notes-worker-key");
    static inline const QString path = QStringLiteral("/proxy");

    struct File {
        QString name;
        // ISO 8601 committer date; empty: the commit list is empty.
        QString date;
        QByteArray content;
    };

    FakePeer peer;
    // Listed in this order. Read afresh for each request, so a test can change it between two of
    // them.
    QList<File> files;
    // The delete answer.
    int deleteStatus = 204;
    // Sent only when deleteStatus is 300 or more; a successful deletion has an empty body.
    QByteArray deleteBody;
    // Held back before each answer of these actions.
    std::chrono::milliseconds listingDelay{0};
    // Applies to found and refused content, but not to the 404 for an unknown URL.
    std::chrono::milliseconds contentDelay{0};
    // Delays the reply, not the removal: the file has left the list before the reply is sent.
    std::chrono::milliseconds deleteDelay{0};
    // Non-zero: the listing fails with it.
    int listingStatus = 0;
    // Any value but 200 refuses every fetch, even of a listed file.
    int contentStatus = 200;

    NotesWorker()
    {
        // The handler captures this, so the object must stay at its address as long as the peer
        // can call it.
        peer.on("POST", path, [this](const FakeRequest &request) { return answer(request); });
    }

    QString url() const { return peer.url(path).toString(); }
    // The listing hands this out as download_url, and a fetch is matched by building it again, so
    // both must go through here. The name is appended without escaping.
    static QString rawUrl(const QString &name) { return QStringLiteral("https://raw.example.com/notes/") + name; }

    // The actions received, in order ("proxyGithubApi", "proxyFetch", ...).
    QStringList actions() const
    {
        // A body without an action adds an empty string, which keeps the indexes in step with the
        // peer's log.
        QStringList names;
        for (const FakeRequest &request : peer.requests())
            names << QString::fromStdString(request.json().value("action", std::string()));
        return names;
    }
    // The repository paths whose commits were asked for, in order.
    QStringList datePaths() const
    {
        QStringList paths;
        for (const FakeRequest &request : peer.requests()) {
            const Json body = request.json();
            // A proxyFetch body has its url at the top level, so the payload is checked for before
            // it is read.
            const std::string endpoint = body.contains("payload") ? body["payload"].value("endpoint", std::string()) : std::string();
            // Searching backwards from position 0 can match only at the start, so this is a prefix
            // test; it skips the listing's "/contents/".
            if (endpoint.rfind("/commits?path=", 0) != 0)
                continue;
            // Keeps what follows the question mark: "/commits?path=notes%2Fa.html" becomes
            // "path=notes%2Fa.html", and the decoded value is "notes/a.html".
            const QUrlQuery query(QString::fromStdString(endpoint.substr(endpoint.find('?') + 1)));
            paths << query.queryItemValue(QStringLiteral("path"), QUrl::FullyDecoded);
        }
        return paths;
    }
    // Names asked to be deleted, in order, whether or not the deletion was accepted.
    QStringList deleted() const
    {
        QStringList names;
        for (const FakeRequest &request : peer.requests()) {
            const Json body = request.json();
            if (body.value("action", std::string()) == "deleteFromGithub")
                names << QString::fromStdString(body["payload"].value("fileName", std::string()));
        }
        return names;
    }

private:
    FakeResponse answer(const FakeRequest &request)
    {
        // Checked before the body is parsed, so a wrong key gives 401 whatever the body holds.
        if (request.header("X-Api-Key") != key.toUtf8())
            return FakeResponse::json({{"error", "Unauthorized"}}, 401);
        const Json body = request.json();
        const std::string action = body.value("action", std::string());
        if (action == "proxyGithubApi") {
            const std::string endpoint = body["payload"].value("endpoint", std::string());
            if (endpoint == "/contents/") {
                if (listingStatus)
                    return FakeResponse::text("listing refused", listingStatus).after(listingDelay);
                Json listing = Json::array();
                for (const File &file : files)
                    listing.push_back({{"name", toStd(file.name)},
                                       {"path", "notes/" + toStd(file.name)},
                                       {"type", "file"},
                                       {"download_url", toStd(rawUrl(file.name))}});
                return FakeResponse::json(listing).after(listingDelay);
            }
            // Every endpoint but the listing is taken as a commit query. Without a question mark,
            // find() gives npos, adding one wraps to 0 and the whole text is parsed; no path is
            // found and the reply is an empty array.
            const QUrlQuery query(QString::fromStdString(endpoint.substr(endpoint.find('?') + 1)));
            const QString repoPath = query.queryItemValue(QStringLiteral("path"), QUrl::FullyDecoded);
            // The "notes/" prefix must match the path given in the listing. An unknown path and a
            // file without a date get the same reply, an empty array.
            for (const File &file : files)
                if (QStringLiteral("notes/") + file.name == repoPath)
                    return FakeResponse::json(file.date.isEmpty()
                                                  ? Json::array()
                                                  : Json::array({{{"commit", {{"committer", {{"date", toStd(file.date)}}}}}}}));
            return FakeResponse::json(Json::array());
        }
        if (action == "proxyFetch") {
            if (contentStatus != 200)
                return FakeResponse::text("fetch refused", contentStatus).after(contentDelay);
            const QString url = QString::fromStdString(body.value("url", std::string()));
            for (const File &file : files)
                if (rawUrl(file.name) == url)
                    return FakeResponse::json({{"base64", file.content.toBase64().toStdString()}}).after(contentDelay);
            return FakeResponse::text("Not Found", 404);
        }
        if (action == "deleteFromGithub") {
            // A refusal returns here, before the list is touched.
            if (deleteStatus >= 300)
                return FakeResponse::text(deleteBody, deleteStatus).after(deleteDelay);
            const QString name = QString::fromStdString(body["payload"].value("fileName", std::string()));
            // Removes every file with that name. An unknown name removes nothing and still gets
            // the success status.
            files.removeIf([&name](const File &file) { return file.name == name; });
            return FakeResponse::empty(deleteStatus).after(deleteDelay);
        }
        return FakeResponse::json({{"error", "unknown action"}}, 400);
    }
};

namespace NotesTest {
// Runs the event loop until ready() holds, checking every millisecond (QTest's waits
// sleep 10 ms between turns, which a chain of loopback requests pays many times).
template <typename F>
bool settle(F ready, std::chrono::milliseconds limit = std::chrono::seconds(10))
{
    // A condition that already holds returns without turning the event loop. ready() is called
    // many times, so it should bear repeating.
    if (ready())
        return true;
    QEventLoop loop;
    QTimer tick;
    QObject::connect(&tick, &QTimer::timeout, &loop, [&] {
        if (ready())
            loop.quit();
    });
    // Has the loop as its context, so a shot still pending after an early finish is dropped with
    // it.
    QTimer::singleShot(limit, &loop, &QEventLoop::quit);
    tick.start(1);
    loop.exec();
    // Asked once more, so the result is right whether the condition or the time limit ended the
    // loop.
    return ready();
}

inline AppUser user(UserRole role, const QString &email = {}, const QString &uid = QStringLiteral("uid-7"))
{
    AppUser u;
    u.account.uid = uid;
    // An empty email leaves the account's own default in place instead of assigning an empty
    // string.
    if (!email.isEmpty())
        u.account.email = email;
    u.role = role;
    u.roleLabel = userRoleLabel(role);
    u.displayName = QStringLiteral("Ann");
    return u;
}
} // namespace NotesTest
