#include "platform/realtime_database/rest_realtime_database.h"

#include "core/async.h"
#include "core/console.h"
#include "core/http.h"
#include "core/silent_report.h"
#include "platform/realtime_database/realtime_tree.h"

#include <QPointer>
#include <algorithm>

namespace {
using Code = RealtimeDatabaseError::Code;

const QString permissionReason = QStringLiteral("Client doesn't have permission to access the desired data.");

// Writes need no echo of what was written. (Requests are built into locals before
// they are awaited: GCC 12 rejects string-literal temporaries inside co_await.)
QList<std::pair<QString, QString>> silent() { return {{QStringLiteral("print"), QStringLiteral("silent")}}; }

Json parseAnswer(const HttpResponse &response)
{
    try {
        return response.json();
    } catch (const FormatError &e) {
        throw RealtimeDatabaseError(Code::OperationFailed, QStringLiteral("malformed answer: ") + e.message(),
                                    response.status);
    }
}

// "/a/b" as the service names locations inside a stream.
RealtimeSegments eventPath(const Json &payload)
{
    const Json &path = payload.is_object() ? payload.value("path", Json()) : Json();
    if (!path.is_string() || path.get_ref<const std::string &>().empty() || path.get_ref<const std::string &>()[0] != '/')
        throw FormatError(QStringLiteral("event without a path"));
    const std::string &text = path.get_ref<const std::string &>();
    return RealtimePath::parse(std::string_view(text).substr(text.size() > 1 ? 1 : text.size()));
}
} // namespace

struct RestRealtimeDatabase::Listener : WatchDetail::Node {
    RealtimeSegments path;
    RealtimeQuery query;
    ValueCallback onValue;
    ErrorCallback onError;
    RealtimeTree data; // the location as the service sent it
    bool delivered = false;
    Json last;
    QPointer<HttpStream> stream;
    bool running = true;
};

RestRealtimeDatabase::RestRealtimeDatabase(QUrl baseUrl) : RestRealtimeDatabase(std::move(baseUrl), Options{}) {}

RestRealtimeDatabase::RestRealtimeDatabase(QUrl baseUrl, Options options, QObject *parent)
    : RealtimeDatabase(parent), m_base(std::move(baseUrl)), m_options(options),
      m_http(options.http ? *options.http : HttpClient::shared())
{
}

RestRealtimeDatabase::~RestRealtimeDatabase()
{
    for (const auto &weak : m_listeners) {
        if (auto l = weak.lock()) {
            l->active = false;
            if (l->stream)
                l->stream->cancel();
        }
    }
}

int RestRealtimeDatabase::activeListenerCount() const
{
    return int(std::count_if(m_listeners.begin(), m_listeners.end(), [](const auto &weak) {
        const auto l = weak.lock();
        return l && l->running;
    }));
}

RealtimeDatabaseError RestRealtimeDatabase::failureFor(const HttpResponse &response)
{
    const int status = response.status;
    const QString body = redactSecrets(response.text()).left(500);
    QString serverText;
    try {
        const Json answer = response.json();
        if (answer.is_object() && answer.value("error", Json()).is_string())
            serverText = toQString(answer["error"].get<std::string>());
    } catch (const AppError &) {
    }
    if (status == 401 || status == 403)
        return RealtimeDatabaseError(Code::PermissionDenied, permissionReason, status, body);
    if (status == 400)
        return RealtimeDatabaseError(Code::InvalidArgument,
                                     serverText.isEmpty() ? QStringLiteral("the service refused the request") : serverText,
                                     status, body);
    if (status == 429 || status >= 500)
        return RealtimeDatabaseError(Code::Unavailable, QStringLiteral("The service is unavailable (HTTP %1)").arg(status),
                                     status, body);
    return RealtimeDatabaseError(Code::OperationFailed,
                                 QStringLiteral("HTTP %1%2").arg(status).arg(serverText.isEmpty() ? QString() : QStringLiteral(": ") + serverText),
                                 status, body);
}

QCoro::Task<std::optional<QString>> RestRealtimeDatabase::token(bool forceRefresh)
{
    const TokenProvider provider = tokenProvider();
    if (!provider)
        co_return std::nullopt;
    QCoro::Task<std::optional<QString>> pending = provider(forceRefresh);
    std::optional<QString> t = co_await pending;
    if (t && t->isEmpty())
        co_return std::nullopt;
    co_return t;
}

QUrl RestRealtimeDatabase::urlFor(const RealtimeSegments &path, QList<std::pair<QString, QString>> parameters,
                                  const std::optional<QString> &token) const
{
    QString text = m_base.toString(QUrl::FullyEncoded | QUrl::StripTrailingSlash | QUrl::RemoveQuery | QUrl::RemoveFragment);
    text += QLatin1Char('/') + RealtimePath::urlPath(path) + QStringLiteral(".json");
    if (token)
        parameters.append({QStringLiteral("auth"), *token});
    if (!parameters.isEmpty())
        text += QLatin1Char('?') + RealtimeQuery::encodeParameters(parameters);
    return QUrl(text, QUrl::StrictMode);
}

QCoro::Task<HttpResponse> RestRealtimeDatabase::exchange(HttpRequest request)
{
    std::optional<QString> failure;
    try {
        QCoro::Task<HttpResponse> pending = m_http.send(std::move(request));
        co_return co_await pending;
    } catch (const NetworkError &e) {
        failure = e.message();
    } catch (const TimeoutError &e) {
        failure = e.message();
    }
    throw RealtimeDatabaseError(Code::Unavailable, *failure);
}

QCoro::Task<Json> RestRealtimeDatabase::get(QString path, RealtimeQuery query)
{
    const RealtimeSegments segments = RealtimePath::parse(path);
    query.validate();
    const std::optional<QString> auth = co_await token(false);
    HttpRequest request = HttpRequest::get(urlFor(segments, query.serverPart().restParameters(), auth));
    const HttpResponse response = co_await exchange(std::move(request));
    if (!response.ok())
        throw failureFor(response);
    Json body = parseAnswer(response);
    if (query.isPlain() || query.shallow)
        co_return body;
    // The service's JSON has no order (and no key tie-breaks): shape the answer here.
    co_return RealtimeTree::queryNode(RealtimeTree::build(body, 0).get(), query);
}

QCoro::Task<void> RestRealtimeDatabase::set(QString path, Json value)
{
    const RealtimeSegments segments = RealtimePath::parse(path);
    if (value.is_null())
        requireChild(segments, "remove");
    RealtimeTree::validateValue(value);
    const std::optional<QString> auth = co_await token(false);
    HttpRequest request = HttpRequest::putJson(urlFor(segments, silent(), auth), value);
    const HttpResponse response = co_await exchange(std::move(request));
    if (!response.ok())
        throw failureFor(response);
}

QCoro::Task<void> RestRealtimeDatabase::update(QString path, Json changes)
{
    const RealtimeSegments segments = RealtimePath::parse(path);
    RealtimeTree::validateUpdate(changes);
    if (changes.empty())
        co_return;
    const std::optional<QString> auth = co_await token(false);
    HttpRequest request = HttpRequest::patchJson(urlFor(segments, silent(), auth), changes);
    const HttpResponse response = co_await exchange(std::move(request));
    if (!response.ok())
        throw failureFor(response);
}

QCoro::Task<QString> RestRealtimeDatabase::push(QString path, Json value)
{
    const RealtimeSegments segments = RealtimePath::parse(path);
    RealtimeTree::validateValue(value);
    const std::optional<QString> auth = co_await token(false);
    HttpRequest request = HttpRequest::postJson(urlFor(segments, {}, auth), value);
    const HttpResponse response = co_await exchange(std::move(request));
    if (!response.ok())
        throw failureFor(response);
    const Json answer = parseAnswer(response);
    if (!answer.is_object() || !answer.value("name", Json()).is_string())
        throw RealtimeDatabaseError(Code::OperationFailed, QStringLiteral("the service named no new key"), response.status);
    co_return toQString(answer["name"].get<std::string>());
}

QCoro::Task<void> RestRealtimeDatabase::remove(QString path)
{
    const RealtimeSegments segments = RealtimePath::parse(path);
    requireChild(segments, "remove");
    const std::optional<QString> auth = co_await token(false);
    HttpRequest request = HttpRequest::del(urlFor(segments, silent(), auth));
    const HttpResponse response = co_await exchange(std::move(request));
    if (!response.ok())
        throw failureFor(response);
}

Subscription RestRealtimeDatabase::listen(QString path, RealtimeQuery query, QObject *context, ValueCallback onValue,
                                          ErrorCallback onError)
{
    auto listener = std::make_shared<Listener>();
    listener->path = RealtimePath::parse(path);
    query.validate();
    listener->query = std::move(query);
    listener->onValue = std::move(onValue);
    listener->onError = std::move(onError);
    listener->hasContext = context != nullptr;
    listener->context = context;
    // An ended listener gives its connection back at once: each holds one of the
    // few connections per host.
    const std::weak_ptr<Listener> weak = listener;
    const auto closeStream = [weak] {
        if (const auto l = weak.lock(); l && l->stream)
            l->stream->cancel();
    };
    listener->onCancel = closeStream;
    if (context)
        connect(context, &QObject::destroyed, this, closeStream);
    std::erase_if(m_listeners, [](const auto &weak) { return weak.expired(); });
    m_listeners.push_back(listener);
    spawn(runListener(listener), QStringLiteral("Realtime database listener"));
    return Subscription(std::weak_ptr<WatchDetail::Node>(listener));
}

QCoro::Task<> RestRealtimeDatabase::runListener(std::shared_ptr<Listener> l)
{
    QPointer<RestRealtimeDatabase> self(this);
    Sleeper &sleeper = Sleeper::orSystem(m_options.sleeper);
    Clock &clock = Clock::orSystem(m_options.clock);
    const auto firstRetry = m_options.firstRetry;
    const auto maxRetry = m_options.maxRetry;
    const qint64 healthyAfter = m_options.healthyAfter.count();
    const auto alive = [&] { return self && l->alive(); };
    auto pause = firstRetry;
    bool refreshToken = false;

    while (alive()) {
        enum class Next { Reconnect, Reauthorise, Stop };
        Next next = Next::Reconnect;
        std::exception_ptr stopError;
        std::optional<qint64> firstEventAt;
        try {
            const std::optional<QString> auth = co_await token(refreshToken);
            if (!alive())
                break;
            refreshToken = false;
            HttpRequest request =
                HttpRequest::get(urlFor(l->path, l->query.serverPart().restParameters(), auth)).withHeader("Accept", "text/event-stream");
            SseParser parser;
            std::unique_ptr<HttpStream> stream = m_http.openStream(std::move(request));
            l->stream = stream.get();
            HttpStream *raw = stream.get();

            const auto deliver = [&] {
                Json value = l->data.query({}, l->query);
                if (l->delivered && value == l->last)
                    return;
                l->delivered = true;
                l->last = value;
                try {
                    l->onValue(value);
                } catch (...) {
                    SilentReport::report(std::current_exception(), QStringLiteral("Realtime database listener"));
                }
            };
            const auto handle = [&](const SseEvent &event) {
                if (event.event == QLatin1String("put") || event.event == QLatin1String("patch")) {
                    const Json payload = parseJson(event.data);
                    const RealtimeSegments at = eventPath(payload);
                    if (event.event == QLatin1String("put"))
                        l->data.set(at, payload.value("data", Json()), 0);
                    else
                        l->data.update(at, payload.value("data", Json()), 0);
                    if (!firstEventAt)
                        firstEventAt = clock.msecsSinceEpoch();
                    deliver();
                } else if (event.event == QLatin1String("cancel")) {
                    next = Next::Stop;
                    stopError = std::make_exception_ptr(RealtimeDatabaseError(Code::PermissionDenied, permissionReason));
                    raw->cancel();
                } else if (event.event == QLatin1String("auth_revoked")) {
                    next = Next::Reauthorise;
                    raw->cancel();
                }
                // keep-alive and anything unknown: nothing to do
            };
            connect(raw, &HttpStream::received, raw, [&](const QByteArray &bytes) {
                if (!l->alive()) {
                    raw->cancel();
                    return;
                }
                try {
                    for (const SseEvent &event : parser.feed(bytes)) {
                        handle(event);
                        if (!raw->isRunning() || !l->alive())
                            return;
                    }
                } catch (const AppError &e) {
                    // Garbage from the service: start over on a fresh stream.
                    Console::print(QStringLiteral("⚠️ [RealtimeDatabase] Listener stream refused: ") + e.message());
                    raw->cancel();
                }
                if (!l->alive())
                    raw->cancel();
            });

            co_await stream->wait();
            l->stream = nullptr;
            if (!alive())
                break;
            const int status = stream->status();
            if (next == Next::Reconnect && status != 0 && (status < 200 || status >= 300)) {
                const RealtimeDatabaseError failure = failureFor(stream->response());
                if (failure.code() != Code::Unavailable) {
                    next = Next::Stop;
                    stopError = std::make_exception_ptr(failure);
                }
            }
        } catch (const std::exception &) {
            // Transport failure, time-out or no token: try again after the pause.
            if (!self)
                break;
        }
        // Only a stream that kept working a while ends the back-off, however it ended;
        // one that delivers its first event and drops would otherwise reconnect every second.
        if (firstEventAt && clock.msecsSinceEpoch() - *firstEventAt >= healthyAfter)
            pause = firstRetry;
        if (next == Next::Stop) {
            l->running = false;
            if (l->alive() && l->onError) {
                try {
                    l->onError(stopError);
                } catch (...) {
                    SilentReport::report(std::current_exception(), QStringLiteral("Realtime database listener"));
                }
            }
            break;
        }
        if (next == Next::Reauthorise) {
            refreshToken = true;
            continue;
        }
        co_await sleeper.sleep(pause);
        pause = std::min(pause * 2, maxRetry);
    }
    l->running = false;
    l->stream = nullptr;
}
