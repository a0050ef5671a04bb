#pragma once

#include "core/async_mutex.h"
#include "core/json.h"

#include <QCoro/QCoroTask>
#include <QString>
#include <functional>
#include <memory>
#include <optional>
#include <utility>
#include <vector>

class Clock;
class HttpClient;
class SecureStore;
struct HttpRequest;
struct HttpResponse;
class SupabaseClient;

// Filter texts for PostgREST. Values inside or=(...) and in.(...) lists are always
// quoted, so commas, parentheses, dots and quotes in them cannot change the filter.
namespace Postgrest {
// "value" with backslashes and double quotes escaped.
QString quote(const QString &value);
// The text as a LIKE pattern that matches it literally (\ % _ escaped), between %
// wildcards. A * becomes _ (PostgREST reads * as %), so rows found for a text with *
// must be checked against the text itself.
QString containsPattern(const QString &text);
// The same without the surrounding % wildcards: the whole value equals the text.
QString literalPattern(const QString &text);
// "column.op.\"value\"", for or-lists.
QString condition(const QString &column, const QString &op, const QString &value);
} // namespace Postgrest

// One hosted-Postgres project: its base address and public key. Empty = not configured.
struct SupabaseProject {
    QString name; // "A" or "B", for log lines
    QString url;
    QString anonKey;
    bool isConfigured() const { return !url.isEmpty() && !anonKey.isEmpty(); }
};

// The user of a hosted-auth session.
struct SupabaseUser {
    QString id;
    std::optional<QString> email;
    bool isAnonymous = false;
};

struct SupabaseSession {
    QString accessToken;
    QString refreshToken;
    qint64 expiresAt = 0; // seconds since the epoch
    SupabaseUser user;

    Json toJson() const;
    static SupabaseSession fromJson(const Json &value);
};

// The project's auth: ID-token and anonymous sign-in, sign-out and refresh shortly
// before expiry. The session lives in the secure store under storeKey, never in the
// preference store.
class SupabaseAuth {
public:
    SupabaseAuth(SupabaseClient &client, SecureStore *store, Clock *clock);

    // Loads the stored session once; later calls wait for a running load, then do
    // nothing. A session that a sign-in or refresh set meanwhile is never replaced.
    QCoro::Task<void> restore();
    std::optional<SupabaseUser> currentUser() const;
    const std::optional<SupabaseSession> &session() const { return m_session; }

    QCoro::Task<void> signInWithIdToken(QString idToken, std::optional<QString> accessToken = std::nullopt);
    QCoro::Task<void> signInAnonymously();
    QCoro::Task<void> signOut();
    // The bearer for the next request: the session's token (refreshed when it expires
    // within a minute) or, without a session, the public key.
    QCoro::Task<QString> bearer();

    QString storeKey() const;

private:
    QCoro::Task<void> takeSession(HttpResponse response);
    QCoro::Task<void> refresh();
    SecureStore &store() const;

    SupabaseClient &m_client;
    SecureStore *m_store;
    Clock *m_clock;
    std::optional<SupabaseSession> m_session;
    bool m_restored = false;
    AsyncMutex m_restoring;
    quint64 m_sessionChanges = 0; // bumped whenever a sign-in, refresh or sign-out sets the session
};

// Builds one PostgREST request; run it with one of the terminal calls.
//   co_await client.from("questions").select("id").orFilter(f).order("id").range(0, 999).get();
class PostgrestQuery {
public:
    PostgrestQuery(SupabaseClient &client, QString table) : m_client(&client), m_table(std::move(table)) {}

    PostgrestQuery &select(const QString &columns);
    PostgrestQuery &eq(const QString &column, const Json &value);
    PostgrestQuery &in(const QString &column, const std::vector<Json> &values);
    // column >= value, column <= value.
    PostgrestQuery &gte(const QString &column, const Json &value);
    PostgrestQuery &lte(const QString &column, const Json &value);
    // column ILIKE text, the text matched literally (without regard to case): its
    // LIKE wildcards and escapes are escaped.
    PostgrestQuery &ilike(const QString &column, const QString &text);
    // Conditions joined by "," inside or=(...); each value already quoted (see Postgrest).
    PostgrestQuery &orFilter(const QString &conditions);
    // The same inside and=(...), e.g. "or(a.eq.\"x\",b.eq.\"y\")" as a second or-group.
    PostgrestQuery &andFilter(const QString &conditions);
    PostgrestQuery &order(const QString &column, bool ascending = true, bool nullsFirst = false);
    PostgrestQuery &range(qint64 from, qint64 to);
    PostgrestQuery &limit(qint64 count);

    // Rows as a JSON list; not configured: an empty list.
    QCoro::Task<Json> get() const;
    // Insert; with merge an existing row (same primary key) takes the sent columns.
    QCoro::Task<Json> insert(Json rows) const;
    QCoro::Task<Json> upsert(Json rows, const QString &onConflict = {}) const;
    QCoro::Task<Json> update(Json values) const;
    QCoro::Task<void> remove() const;

    // The query part as sent (for tests and logs).
    QString queryText() const;

private:
    QCoro::Task<Json> write(QByteArray method, Json body, QByteArray prefer, QString extraQuery) const;

    SupabaseClient *m_client;
    QString m_table;
    std::vector<std::pair<QString, QString>> m_params;
};

// A client for one project: PostgREST, rpc, functions, storage signing and auth, with
// the apikey and bearer headers on every request. When the project is not configured,
// reads give neutral results (empty lists, null) and log one "not configured" line;
// writes, sign-ins, functions and signing throw NotConfiguredError.
class SupabaseClient {
public:
    using Logger = std::function<void(const QString &)>;

    explicit SupabaseClient(SupabaseProject project, HttpClient *http = nullptr, SecureStore *store = nullptr,
                            Clock *clock = nullptr, Logger logger = {});
    ~SupabaseClient();
    SupabaseClient(const SupabaseClient &) = delete;
    SupabaseClient &operator=(const SupabaseClient &) = delete;

    const SupabaseProject &project() const { return m_project; }
    bool isConfigured() const { return m_project.isConfigured(); }
    SupabaseAuth &auth() { return *m_auth; }

    PostgrestQuery from(const QString &table) { return PostgrestQuery(*this, table); }
    // POST /rest/v1/rpc/<name>; the decoded answer; not configured: null.
    QCoro::Task<Json> rpc(QString name, Json params = Json::object());
    // POST /functions/v1/<name> with a JSON body; extra headers replace the defaults
    // (an "Authorization" given here replaces the session's bearer). The raw response;
    // a transport failure throws.
    QCoro::Task<HttpResponse> invokeFunction(QString name, Json body, std::vector<std::pair<QByteArray, QByteArray>> headers = {});
    // A full signed read address for an object in a bucket.
    QCoro::Task<QString> createSignedUrl(QString bucket, QString path, int expiresInSeconds);

    // Logs "not configured" once per client; true when the project is configured.
    bool checkConfigured() const;
    void log(const QString &line) const;
    HttpClient &http() const;
    QString endpoint(const QString &path) const;
    // Sends with the apikey and bearer headers; throws NetworkError on a non-2xx status.
    QCoro::Task<HttpResponse> send(HttpRequest request, bool requireOk = true);

private:
    SupabaseProject m_project;
    HttpClient *m_http;
    Logger m_logger;
    std::unique_ptr<SupabaseAuth> m_auth;
    mutable bool m_notConfiguredLogged = false;
};
