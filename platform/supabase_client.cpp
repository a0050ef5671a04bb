/*
 * Turns chained table queries, remote procedure calls, function calls, storage signing and
 * sign-ins into HTTP requests for one hosted project. They all end in SupabaseClient::send, which
 * adds the public key and, unless the request already carries an Authorization header, asks
 * SupabaseAuth::bearer for a token. That call may first load the stored session and refresh it,
 * which itself goes back through send, so the auth requests set their own Authorization header.
 * The session is shared state: it is held in memory, mirrored in the secure store, and counted by
 * m_sessionChanges so that a slow load can tell it was overtaken. Query objects only collect
 * parameters until get or one of the write calls builds the request.
 */
#include "platform/supabase_client.h"

#include "core/clock.h"
#include "core/console.h"
#include "core/errors.h"
#include "core/http.h"
#include "core/secure_store.h"

#include <QCryptographicHash>

namespace {

// Refresh this long before the token runs out, so a request never carries a stale one.
constexpr qint64 kRefreshMarginSeconds = 60;

// Escapes & and = among others, so a value cannot end its parameter or start another: "eq.a&b"
// goes out as "eq.a%26b".
QString encodeComponent(const QString &value)
{
    // Keep PostgREST's own syntax characters readable; everything else is escaped.
    return QString::fromLatin1(QUrl::toPercentEncoding(value, "(),.:*"));
}

// Paths given to endpoint() begin with a slash, so the base must not end in one. An address made
// only of slashes becomes empty, and the project then counts as not configured.
QString trimmedBase(QString url)
{
    while (url.endsWith(QLatin1Char('/')))
        url.chop(1);
    return url;
}

// A JSON string is used without its JSON quotes, which would otherwise become part of the compared
// value. Quoting for lists is a separate step, done by the caller.
QString literalValue(const Json &value)
{
    if (value.is_string())
        return JsonRead::asString(value);
    if (value.is_null())
        return QStringLiteral("null");
    return textOf(value);
}

// A write sent with return=minimal is answered with no body, which is not valid JSON to parse. It
// is turned into an empty list, so callers get a list there too.
Json decodeRows(const HttpResponse &response)
{
    if (response.body.trimmed().isEmpty())
        return Json::array();
    return response.json();
}

// The request is taken by value so that the coroutine owns it while suspended. The client is only
// a pointer and must outlive the task.
QCoro::Task<Json> runRead(SupabaseClient *client, HttpRequest request)
{
    if (!client->checkConfigured())
        co_return Json::array();
    const HttpResponse response = co_await client->send(std::move(request));
    co_return decodeRows(response);
}

// Differs from runRead in throwing when the project is not configured: an empty list here would
// look like a write that had succeeded.
QCoro::Task<Json> runWrite(SupabaseClient *client, HttpRequest request)
{
    if (!client->checkConfigured())
        throw NotConfiguredError(QStringLiteral("Hosted Postgres project %1 is not configured").arg(client->project().name));
    const HttpResponse response = co_await client->send(std::move(request));
    co_return decodeRows(response);
}

} // namespace

// ---- filter texts ----

QString Postgrest::quote(const QString &value)
{
    QString out;
    out.reserve(value.size() + 2);
    out += QLatin1Char('"');
    for (const QChar c : value) {
        // The backslash has to be escaped as well as the quote. Otherwise a value ending in one,
        // such as a\, would escape the closing quote and run on into the rest of the filter; it
        // becomes "a\\" instead.
        if (c == QLatin1Char('\\') || c == QLatin1Char('"'))
            out += QLatin1Char('\\');
        out += c;
    }
    out += QLatin1Char('"');
    return out;
}

// Only the outer % signs act as wildcards: the text 50% gives %50\%%.
QString Postgrest::containsPattern(const QString &text)
{
    return QLatin1Char('%') + literalPattern(text) + QLatin1Char('%');
}

QString Postgrest::literalPattern(const QString &text)
{
    QString out;
    for (const QChar c : text) {
        if (c == QLatin1Char('*')) {
            // PostgREST turns every * of a like pattern into %, escaped or not; one
            // character of any kind is the closest it can be asked for.
            out += QLatin1Char('_');
            continue;
        }
        // A text such as a_b* comes out as a\_b_. Inside a list, quote() doubles these backslashes
        // again, and reading the quoted value undoes that layer, so the escaping for LIKE must
        // come first and the quoting second.
        if (c == QLatin1Char('\\') || c == QLatin1Char('%') || c == QLatin1Char('_'))
            out += QLatin1Char('\\');
        out += c;
    }
    return out;
}

// Only the value is quoted. Column and operator go in as they are, so they must not come from free
// text. For example, name, eq and a,b give name.eq."a,b".
QString Postgrest::condition(const QString &column, const QString &op, const QString &value)
{
    return column + QLatin1Char('.') + op + QLatin1Char('.') + quote(value);
}

// ---- session ----

Json SupabaseSession::toJson() const
{
    // The local variable hides the member of the same name, so the member is reached through
    // this->.
    Json user = {{"id", toStd(this->user.id)}, {"is_anonymous", this->user.isAnonymous}};
    user["email"] = this->user.email ? Json(toStd(*this->user.email)) : Json();
    return {{"access_token", toStd(accessToken)},
            {"refresh_token", toStd(refreshToken)},
            {"expires_at", expiresAt},
            {"user", user}};
}

// A missing expiry becomes 0, which bearer() sees as long past, so such a session is refreshed
// before use if it has a refresh token.
SupabaseSession SupabaseSession::fromJson(const Json &value)
{
    SupabaseSession s;
    s.accessToken = JsonRead::string(value, "access_token");
    s.refreshToken = JsonRead::optString(value, "refresh_token").value_or(QString());
    s.expiresAt = JsonRead::optInteger(value, "expires_at").value_or(0);
    if (const Json *user = JsonRead::optMap(value, "user")) {
        s.user.id = JsonRead::string(*user, "id");
        s.user.email = JsonRead::optString(*user, "email");
        // An empty address is treated as none, so callers need to test only whether the optional
        // is set. takeSession() does the same.
        if (s.user.email && s.user.email->isEmpty())
            s.user.email.reset();
        s.user.isAnonymous = JsonRead::optBoolean(*user, "is_anonymous").value_or(false);
    }
    return s;
}

// ---- auth ----

SupabaseAuth::SupabaseAuth(SupabaseClient &client, SecureStore *store, Clock *clock)
    : m_client(client), m_store(store), m_clock(clock)
{
}

// A null store means the shared instance, looked up at each use. A store passed in is not owned
// and must outlive this object.
SecureStore &SupabaseAuth::store() const
{
    return m_store ? *m_store : SecureStore::instance();
}

QString SupabaseAuth::storeKey() const
{
    // One session per project address, without putting the address itself in the key.
    const QByteArray digest = QCryptographicHash::hash(m_client.project().url.toUtf8(), QCryptographicHash::Sha256);
    // The first 12 hex digits are 48 bits of the hash. Changing the prefix, the length or the
    // hashed text would leave sessions that are already stored unfound, and users would have to
    // sign in again.
    return QStringLiteral("supabase_session_") + QString::fromLatin1(digest.toHex().left(12));
}

QCoro::Task<void> SupabaseAuth::restore()
{
    if (m_restored)
        co_return;
    // Requests wait here for a running load rather than go out with the public key.
    auto held = co_await m_restoring.lock();
    // Checked again because a caller that waited for the lock usually finds the load finished by
    // the one that held it.
    if (m_restored)
        co_return;
    if (!m_client.isConfigured() || m_session) {
        m_restored = true;
        co_return;
    }
    // The store read below suspends, and a sign-in does not wait for this lock. Suppose the count
    // is 0 here, then a sign-in makes it 1 and a sign-out makes it 2: m_session is empty again,
    // and only the changed count shows that the text read here is out of date and must not bring
    // the old session back.
    const quint64 changes = m_sessionChanges;
    std::optional<QString> stored;
    std::exception_ptr failure;
    try {
        stored = co_await store().read(storeKey());
    } catch (...) {
        // Kept rather than thrown at once, so that m_restored is set first. The caller that ran
        // the load gets the error; later calls return without reading again.
        failure = std::current_exception();
    }
    // Tried once, either way.
    m_restored = true;
    if (failure)
        std::rethrow_exception(failure);
    if (!stored || changes != m_sessionChanges || m_session)
        co_return;
    // The removal has to wait until after the handler, because C++ does not allow co_await inside
    // a catch block.
    bool damaged = false;
    try {
        m_session = SupabaseSession::fromJson(parseJson(*stored));
    } catch (const AppError &) {
        damaged = true;
    }
    if (damaged) // no session; dropped so it is not read again
        co_await store().remove(storeKey());
}

// Looks only at memory, so it gives no user until restore() or a sign-in has set the session, even
// if one is stored.
std::optional<SupabaseUser> SupabaseAuth::currentUser() const
{
    if (!m_session)
        return std::nullopt;
    return m_session->user;
}

QCoro::Task<void> SupabaseAuth::takeSession(HttpResponse response)
{
    const Json reply = response.json();
    SupabaseSession session;
    session.accessToken = JsonRead::string(reply, "access_token");
    session.refreshToken = JsonRead::optString(reply, "refresh_token").value_or(QString());
    // Expiry is kept in whole seconds. An absolute expires_at wins; otherwise the lifetime is
    // added to the local clock, with one hour assumed if none is given. At 1000000 with expires_in
    // 1800 the session expires at 1001800.
    const qint64 now = Clock::orSystem(m_clock).msecsSinceEpoch() / 1000;
    if (auto at = JsonRead::optInteger(reply, "expires_at"))
        session.expiresAt = *at;
    else
        session.expiresAt = now + JsonRead::optInteger(reply, "expires_in").value_or(3600);
    if (const Json *user = JsonRead::optMap(reply, "user")) {
        session.user.id = JsonRead::string(*user, "id");
        session.user.email = JsonRead::optString(*user, "email");
        if (session.user.email && session.user.email->isEmpty())
            session.user.email.reset();
        session.user.isAnonymous = JsonRead::optBoolean(*user, "is_anonymous").value_or(false);
    } else if (m_session) {
        // A reply without a user object, as a refresh may give, keeps the user already known.
        session.user = m_session->user;
    }
    // These three changes have no suspension between them, so other coroutines on this thread see
    // them together. They come before the store write: if that fails, the caller gets the error
    // but the session is already in use in memory.
    m_session = session;
    m_restored = true;
    ++m_sessionChanges;
    co_await store().write(storeKey(), QString::fromUtf8(dumpJson(session.toJson())));
}

QCoro::Task<void> SupabaseAuth::signInWithIdToken(QString idToken, std::optional<QString> accessToken)
{
    if (!m_client.isConfigured())
        throw NotConfiguredError(QStringLiteral("Hosted auth is not configured"));
    Json body = {{"provider", "google"}, {"id_token", toStd(idToken)}};
    if (accessToken && !accessToken->isEmpty())
        body["access_token"] = toStd(*accessToken);
    // The public key is set explicitly. Without it, send() would ask bearer() and could attach the
    // token of an earlier session to this sign-in.
    HttpRequest request = HttpRequest::postJson(QUrl(m_client.endpoint(QStringLiteral("/auth/v1/token?grant_type=id_token"))), body)
                              .withHeader("Authorization", "Bearer " + m_client.project().anonKey.toUtf8());
    co_await takeSession(co_await m_client.send(std::move(request)));
}

QCoro::Task<void> SupabaseAuth::signInAnonymously()
{
    if (!m_client.isConfigured())
        throw NotConfiguredError(QStringLiteral("Hosted auth is not configured"));
    HttpRequest request = HttpRequest::postJson(QUrl(m_client.endpoint(QStringLiteral("/auth/v1/signup"))), Json{{"data", Json::object()}})
                              .withHeader("Authorization", "Bearer " + m_client.project().anonKey.toUtf8());
    co_await takeSession(co_await m_client.send(std::move(request)));
}

QCoro::Task<void> SupabaseAuth::signOut()
{
    // Loads a stored session first, so that signing out before any request has been made still
    // ends it.
    co_await restore();
    if (!m_session)
        co_return;
    // Copied before the reset because the logout request must carry this token; after the reset
    // bearer() would supply the public key instead.
    const QString token = m_session->accessToken;
    // The local session ends whatever the server says; its failure still reaches the caller.
    m_session.reset();
    ++m_sessionChanges;
    co_await store().remove(storeKey());
    HttpRequest request = HttpRequest::post(QUrl(m_client.endpoint(QStringLiteral("/auth/v1/logout"))), {}, "application/json")
                              .withHeader("Authorization", "Bearer " + token.toUtf8());
    co_await m_client.send(std::move(request));
}

// Needs a session to be set, which bearer() checks. A NetworkError is logged and not passed on,
// and for statuses other than 400 and 401 the session stays, so the next request tries again.
QCoro::Task<void> SupabaseAuth::refresh()
{
    // The explicit Authorization header is essential here: without it send() would call bearer(),
    // which would find the session still expiring and call refresh() again without end.
    HttpRequest request = HttpRequest::postJson(QUrl(m_client.endpoint(QStringLiteral("/auth/v1/token?grant_type=refresh_token"))),
                                                Json{{"refresh_token", toStd(m_session->refreshToken)}})
                              .withHeader("Authorization", "Bearer " + m_client.project().anonKey.toUtf8());
    // Carries the verdict out of the handler, where co_await is not allowed.
    bool dead = false;
    try {
        co_await takeSession(co_await m_client.send(std::move(request)));
    } catch (const NetworkError &error) {
        m_client.log(QStringLiteral("⚠️ [Supabase] Session refresh failed: ") + error.message());
        // 400/401: the refresh token is dead and the session cannot come back.
        dead = error.status() == 400 || error.status() == 401;
    }
    if (dead) {
        m_session.reset();
        ++m_sessionChanges;
        co_await store().remove(storeKey());
    }
}

QCoro::Task<QString> SupabaseAuth::bearer()
{
    co_await restore();
    if (m_session) {
        const qint64 now = Clock::orSystem(m_clock).msecsSinceEpoch() / 1000;
        // With a margin of 60, a session expiring at 1000 is refreshed from 940 on, but not yet at
        // 939. Without a refresh token the access token is used as it is, even after it expires.
        if (m_session->expiresAt - now <= kRefreshMarginSeconds && !m_session->refreshToken.isEmpty())
            co_await refresh();
    }
    // Tested again because refresh() may have dropped the session; the request then goes out with
    // the public key.
    co_return m_session ? m_session->accessToken : m_client.project().anonKey;
}

// ---- queries ----

PostgrestQuery &PostgrestQuery::select(const QString &columns)
{
    m_params.emplace_back(QStringLiteral("select"), columns);
    return *this;
}

PostgrestQuery &PostgrestQuery::eq(const QString &column, const Json &value)
{
    // No quotes are needed here, since everything after "eq." is the value and a comma in it
    // separates nothing.
    m_params.emplace_back(column, QStringLiteral("eq.") + literalValue(value));
    return *this;
}

PostgrestQuery &PostgrestQuery::gte(const QString &column, const Json &value)
{
    // Parameters are a list, not a map, so gte and lte on the same column are both kept and
    // together bound a range.
    m_params.emplace_back(column, QStringLiteral("gte.") + literalValue(value));
    return *this;
}

PostgrestQuery &PostgrestQuery::lte(const QString &column, const Json &value)
{
    m_params.emplace_back(column, QStringLiteral("lte.") + literalValue(value));
    return *this;
}

PostgrestQuery &PostgrestQuery::in(const QString &column, const std::vector<Json> &values)
{
    // Values are quoted one by one before joining, so a comma inside one does not split it: a and
    // b,c give in.("a","b,c"). An empty vector gives in.().
    QStringList parts;
    for (const Json &v : values)
        parts << Postgrest::quote(literalValue(v));
    m_params.emplace_back(column, QStringLiteral("in.(") + parts.join(QLatin1Char(',')) + QLatin1Char(')'));
    return *this;
}

// No % is added, so the whole column value must match, not just a part of it. Use
// containsPattern() in a condition to search within a value.
PostgrestQuery &PostgrestQuery::ilike(const QString &column, const QString &text)
{
    m_params.emplace_back(column, QStringLiteral("ilike.") + Postgrest::literalPattern(text));
    return *this;
}

// The outer parentheses are added here, so the conditions come without them.
PostgrestQuery &PostgrestQuery::orFilter(const QString &conditions)
{
    m_params.emplace_back(QStringLiteral("or"), QLatin1Char('(') + conditions + QLatin1Char(')'));
    return *this;
}

PostgrestQuery &PostgrestQuery::andFilter(const QString &conditions)
{
    m_params.emplace_back(QStringLiteral("and"), QLatin1Char('(') + conditions + QLatin1Char(')'));
    return *this;
}

PostgrestQuery &PostgrestQuery::order(const QString &column, bool ascending, bool nullsFirst)
{
    // The place of nulls is always spelled out, because Postgres by default puts them last when
    // ascending but first when descending.
    m_params.emplace_back(QStringLiteral("order"), column + (ascending ? QStringLiteral(".asc") : QStringLiteral(".desc"))
                                                        + (nullsFirst ? QStringLiteral(".nullsfirst") : QStringLiteral(".nullslast")));
    return *this;
}

PostgrestQuery &PostgrestQuery::range(qint64 from, qint64 to)
{
    // Both ends are inclusive, hence the + 1: range(0, 999) sends offset 0 and limit 1000.
    m_params.emplace_back(QStringLiteral("offset"), QString::number(from));
    m_params.emplace_back(QStringLiteral("limit"), QString::number(to - from + 1));
    return *this;
}

PostgrestQuery &PostgrestQuery::limit(qint64 count)
{
    m_params.emplace_back(QStringLiteral("limit"), QString::number(count));
    return *this;
}

// Keys are escaped like values. With no parameters the text is empty, and tableUrl() then adds no
// query at all.
QString PostgrestQuery::queryText() const
{
    QStringList parts;
    for (const auto &[key, value] : m_params)
        parts << encodeComponent(key) + QLatin1Char('=') + encodeComponent(value);
    return parts.join(QLatin1Char('&'));
}

namespace {
// The table name is escaped as one path segment, so a slash in it cannot lead to another address.
// The query is already percent-encoded, and strict parsing keeps QUrl from trying to repair it.
QUrl tableUrl(const SupabaseClient &client, const QString &table, const QString &query)
{
    QUrl url(client.endpoint(QStringLiteral("/rest/v1/") + QString::fromLatin1(QUrl::toPercentEncoding(table))));
    if (!query.isEmpty())
        url.setQuery(query, QUrl::StrictMode);
    return url;
}
} // namespace

// Not a coroutine itself: the request is built before returning and the task holds only that and
// the client pointer, so the query may be a temporary at the end of a chain.
QCoro::Task<Json> PostgrestQuery::get() const
{
    return runRead(m_client, HttpRequest::get(tableUrl(*m_client, m_table, queryText())));
}

// The filters collected so far go along in the address. For update() and remove() they choose the
// affected rows, and nothing here demands one, so a call without filters is aimed at the whole
// table.
QCoro::Task<Json> PostgrestQuery::write(QByteArray method, Json body, QByteArray prefer, QString extraQuery) const
{
    QString query = queryText();
    if (!extraQuery.isEmpty())
        query = query.isEmpty() ? extraQuery : query + QLatin1Char('&') + extraQuery;
    HttpRequest request = HttpRequest::json(method, tableUrl(*m_client, m_table, query), body);
    // remove() passes a null value, and the body made from it is cleared so that the DELETE
    // carries none.
    if (method == "DELETE" && body.is_null())
        request.body.clear();
    request.withHeader("Prefer", prefer);
    return runWrite(m_client, std::move(request));
}

QCoro::Task<Json> PostgrestQuery::insert(Json rows) const
{
    return write("POST", std::move(rows), "return=representation", {});
}

// The conflict columns name the unique key to merge on; left empty, PostgREST uses the primary
// key. Several are given as "a,b", whose comma encodeComponent() leaves readable.
QCoro::Task<Json> PostgrestQuery::upsert(Json rows, const QString &onConflict) const
{
    return write("POST", std::move(rows), "resolution=merge-duplicates,return=representation",
                 onConflict.isEmpty() ? QString() : QStringLiteral("on_conflict=") + encodeComponent(onConflict));
}

// Asks for no rows back, so the result is an empty list however many rows matched.
QCoro::Task<Json> PostgrestQuery::update(Json values) const
{
    return write("PATCH", std::move(values), "return=minimal", {});
}

QCoro::Task<void> PostgrestQuery::remove() const
{
    // Drops the JSON result but still passes on exceptions. The task is a parameter, which moves
    // into the coroutine's own frame; a capture would be gone with the lambda once this function
    // returns.
    auto run = [](QCoro::Task<Json> task) -> QCoro::Task<void> { co_await task; };
    return run(write("DELETE", Json(), "return=minimal", {}));
}

// ---- client ----

SupabaseClient::SupabaseClient(SupabaseProject project, HttpClient *http, SecureStore *store, Clock *clock, Logger logger)
    : m_project(std::move(project)), m_http(http), m_logger(std::move(logger))
{
    // Trimmed once here, so that every endpoint and the session's store key are built from the
    // same form of the address.
    m_project.url = trimmedBase(m_project.url);
    m_auth = std::make_unique<SupabaseAuth>(*this, store, clock);
}

SupabaseClient::~SupabaseClient() = default;

void SupabaseClient::log(const QString &line) const
{
    if (m_logger)
        m_logger(line);
    else
        Console::print(line);
}

bool SupabaseClient::checkConfigured() const
{
    if (isConfigured())
        return true;
    if (!m_notConfiguredLogged) {
        // Set before logging, so a logger that calls back into this client cannot cause a second
        // line.
        m_notConfiguredLogged = true;
        log(QStringLiteral("ℹ️ [Supabase] Project %1 not configured").arg(m_project.name));
    }
    return false;
}

HttpClient &SupabaseClient::http() const
{
    return m_http ? *m_http : HttpClient::shared();
}

// Plain joining: the path must start with a slash and already be percent-encoded.
QString SupabaseClient::endpoint(const QString &path) const
{
    return m_project.url + path;
}

QCoro::Task<HttpResponse> SupabaseClient::send(HttpRequest request, bool requireOk)
{
    request.withHeader("apikey", m_project.anonKey.toUtf8());
    // A header set by the caller is left alone. The auth requests rely on this to avoid calling
    // bearer() from within itself, and invokeFunction() to let its caller choose the credentials.
    if (!request.headers.contains("Authorization")) {
        const QString bearer = co_await m_auth->bearer();
        request.withHeader("Authorization", "Bearer " + bearer.toUtf8());
    }
    // Credentials stay with this project's host.
    request.withRedirects(RedirectPolicy::SameOrigin);
    HttpResponse response = co_await http().send(std::move(request));
    if (requireOk)
        response.requireOk();
    co_return response;
}

QCoro::Task<Json> SupabaseClient::rpc(QString name, Json params)
{
    if (!checkConfigured())
        co_return Json();
    const QUrl url(endpoint(QStringLiteral("/rest/v1/rpc/") + QString::fromLatin1(QUrl::toPercentEncoding(name))));
    const HttpResponse response = co_await send(HttpRequest::postJson(url, params));
    // A procedure that returns nothing answers with an empty body, which becomes null here and not
    // an empty list as for table rows.
    if (response.body.trimmed().isEmpty())
        co_return Json();
    co_return response.json();
}

QCoro::Task<HttpResponse> SupabaseClient::invokeFunction(QString name, Json body, std::vector<std::pair<QByteArray, QByteArray>> headers)
{
    if (!checkConfigured())
        throw NotConfiguredError(QStringLiteral("Hosted Postgres project %1 is not configured").arg(m_project.name));
    HttpRequest request = HttpRequest::postJson(QUrl(endpoint(QStringLiteral("/functions/v1/") + QString::fromLatin1(QUrl::toPercentEncoding(name)))), body);
    for (const auto &[key, value] : headers)
        request.headers.set(key, value);
    // Passing false hands an error status back in the response, so the caller must check it before
    // using the body.
    co_return co_await send(std::move(request), false);
}

QCoro::Task<QString> SupabaseClient::createSignedUrl(QString bucket, QString path, int expiresInSeconds)
{
    if (!checkConfigured())
        throw NotConfiguredError(QStringLiteral("Hosted Postgres project %1 is not configured").arg(m_project.name));
    QStringList segments;
    // The bucket is checked together with the path segments, since it becomes part of the address
    // too. Empty segments are skipped, so "/a//b" counts as a and b.
    const QStringList parts = QStringList{bucket} + path.split(QLatin1Char('/'), Qt::SkipEmptyParts);
    for (const QString &segment : parts) {
        // Percent-encoding leaves dots alone, and the address would then climb out of
        // the bucket.
        if (segment == QLatin1String(".") || segment == QLatin1String(".."))
            throw FormatError(QStringLiteral("A storage path may not hold \".\" or \"..\" segments"));
    }
    // Escaped piece by piece, because escaping the whole path would also escape its slashes: "a
    // b/c" becomes "a%20b/c".
    for (const QString &segment : path.split(QLatin1Char('/'), Qt::SkipEmptyParts))
        segments << QString::fromLatin1(QUrl::toPercentEncoding(segment));
    const QUrl url(endpoint(QStringLiteral("/storage/v1/object/sign/") + QString::fromLatin1(QUrl::toPercentEncoding(bucket))
                            + QLatin1Char('/') + segments.join(QLatin1Char('/'))));
    const Json body = {{"expiresIn", expiresInSeconds}};
    HttpRequest request = HttpRequest::postJson(url, body);
    const HttpResponse response = co_await send(std::move(request));
    const Json reply = response.json();
    // The reply is checked to be an object before the lookup, so a list or a bare value ends in
    // the same FormatError as a missing address.
    const std::optional<QString> signedPath = reply.is_object() ? JsonRead::optString(reply, "signedURL") : std::nullopt;
    if (!signedPath || signedPath->isEmpty())
        throw FormatError(QStringLiteral("Storage answered without a signed address"));
    // The answer is a path relative to /storage/v1, with or without a leading slash: both
    // "/object/x" and "object/x" end up as /storage/v1/object/x after the project's base.
    QString full = endpoint(QStringLiteral("/storage/v1"));
    if (!signedPath->startsWith(QLatin1Char('/')))
        full += QLatin1Char('/');
    co_return full + *signedPath;
}
