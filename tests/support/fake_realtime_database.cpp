/*
 * Serves one tree over HTTP and tells open event streams about each change to it. Requests pass
 * the refusal checks in answer; a GET that accepts text/event-stream then reaches streamOpened,
 * which registers a listener and sends the first snapshot. Writes from requests and from the
 * test's own set and update share the notify methods, which must run after the tree has changed
 * because they read the values they send back from it.
 */
#include "support/fake_realtime_database.h"

#include <QTest>

namespace {
FakeResponse error(int status, const QString &message) { return FakeResponse::json(Json{{"error", toStd(message)}}, status); }

// Turns round the top level only; nested objects keep their order, and arrays and scalars come
// back unchanged. The effect relies on Json objects keeping insertion order.
Json reversed(const Json &value)
{
    if (!value.is_object())
        return value;
    Json out = Json::object();
    for (auto it = value.rbegin(); it != value.rend(); ++it)
        out[it.key()] = it.value();
    return out;
}

// Requires within to be a prefix of at, since its length is skipped unchecked. Within a/b, a
// change at a/b/c gives "/c".
QString eventPath(const RealtimeSegments &within, const RealtimeSegments &at)
{
    RealtimeSegments rel(at.begin() + std::ptrdiff_t(within.size()), at.end());
    return QLatin1Char('/') + RealtimePath::text(rel);
}
} // namespace

FakeRealtimeDatabase::FakeRealtimeDatabase(Clock *clock, QObject *parent)
    : QObject(parent), m_clock(Clock::orSystem(clock)), m_pushIds(clock)
{
    m_peer.onPrefix("*", QStringLiteral("/"), [this](const FakeRequest &r) { return answer(r); });
    connect(&m_peer, &FakePeer::streamOpened, this, &FakeRealtimeDatabase::streamOpened);
}

FakeRealtimeDatabase::~FakeRealtimeDatabase() = default;

Json FakeRealtimeDatabase::answerFor(const RealtimeSegments &path, const RealtimeQuery &query) const
{
    const Json value = m_tree.query(path, query);
    return query.isPlain() || query.shallow ? value : reversed(value);
}

FakeResponse FakeRealtimeDatabase::answer(const FakeRequest &request)
{
    // The first check that applies decides, so unavailable mode wins over a bad token. Streams are
    // GET requests and still open while writes are refused.
    if (!request.path.endsWith(QLatin1String(".json")))
        return error(404, QStringLiteral("not a database path"));
    if (m_unavailable)
        return error(503, QStringLiteral("Service Unavailable"));
    if (m_badToken)
        return error(401, QStringLiteral("Permission denied"));
    if (m_requiredToken && request.queryValue(QStringLiteral("auth")) != *m_requiredToken)
        return error(401, QStringLiteral("Permission denied"));
    if (m_writesRefused && request.method != "GET")
        return error(401, QStringLiteral("Permission denied"));

    const bool silent = request.queryValue(QStringLiteral("print")) == QLatin1String("silent");
    try {
        // For "/a/b.json", 9 characters, this takes 3 from index 1: "a/b". "/.json" leaves an
        // empty text, the root.
        const QString text = request.path.mid(1, request.path.size() - 6); // no "/" nor ".json"
        const RealtimeSegments path = RealtimePath::parse(text);
        const QByteArray &method = request.method;
        if (method == "GET") {
            // Parsed before the stream check, so that bad parameters on a stream request are
            // answered 400 too.
            const RealtimeQuery query = RealtimeQuery::fromRestParameters(request.query);
            if (request.header("Accept").contains("text/event-stream"))
                return FakeResponse::sse();
            return FakeResponse::json(answerFor(path, query));
        }
        if (method == "PUT") {
            m_tree.set(path, request.json(), now());
            notifySet(path);
            return silent ? FakeResponse::empty() : FakeResponse::json(m_tree.value(path));
        }
        if (method == "PATCH") {
            const auto written = m_tree.update(path, request.json(), now());
            notifyUpdate(path, written);
            return silent ? FakeResponse::empty() : FakeResponse::json(request.json());
        }
        if (method == "POST") {
            // The value goes under a fresh key below the path, and listeners hear of that child,
            // not of the whole parent. The reply names the key even with print=silent.
            RealtimeSegments at = path;
            const QString key = m_pushIds.next(now());
            at.push_back(key.toStdString());
            m_tree.set(at, request.json(), now());
            notifySet(at);
            return FakeResponse::json(Json{{"name", toStd(key)}});
        }
        if (method == "DELETE") {
            m_tree.remove(path);
            notifySet(path);
            return silent ? FakeResponse::empty() : FakeResponse::json(Json());
        }
        return error(405, QStringLiteral("method not allowed"));
    } catch (const AppError &e) {
        return error(400, e.message());
    }
}

void FakeRealtimeDatabase::streamOpened(FakeStream *stream)
{
    const FakeRequest &request = stream->request();
    Listener listener{stream, {}, {}};
    try {
        listener.path = RealtimePath::parse(request.path.mid(1, request.path.size() - 6));
        listener.query = RealtimeQuery::fromRestParameters(request.query);
    } catch (const AppError &) {
        return; // answered 400 already
    }
    // The two lists serve different ends: m_listeners drives notifications, while m_unclaimed
    // holds streams until waitForStream hands them out.
    m_listeners.append(listener);
    m_unclaimed.append(stream);
    stream->sendJsonEvent("put", Json{{"path", "/"}, {"data", answerFor(listener.path, listener.query)}});
}

QList<FakeStream *> FakeRealtimeDatabase::openStreams() const
{
    QList<FakeStream *> out;
    for (const auto &l : m_listeners)
        if (l.stream && l.stream->isOpen())
            out.append(l.stream);
    return out;
}

// A stream that opened before the call counts too and is returned at once. Each stream is handed
// out once, oldest first; nullptr means the timeout passed.
FakeStream *FakeRealtimeDatabase::waitForStream(std::chrono::milliseconds timeout)
{
    const auto ready = [&] {
        m_unclaimed.removeIf([](const QPointer<FakeStream> &s) { return s.isNull(); });
        return !m_unclaimed.isEmpty();
    };
    if (!QTest::qWaitFor(ready, int(timeout.count())))
        return nullptr;
    return m_unclaimed.takeFirst();
}

void FakeRealtimeDatabase::sendToAll(const QByteArray &event, const Json &data)
{
    for (FakeStream *s : openStreams())
        s->sendJsonEvent(event, data);
}

void FakeRealtimeDatabase::set(const QString &path, const Json &value)
{
    const RealtimeSegments at = RealtimePath::parse(path);
    m_tree.set(at, value, now());
    notifySet(at);
}

void FakeRealtimeDatabase::update(const QString &path, const Json &changes)
{
    const RealtimeSegments at = RealtimePath::parse(path);
    notifyUpdate(at, m_tree.update(at, changes, now()));
}

void FakeRealtimeDatabase::notifySet(const RealtimeSegments &at)
{
    // Pruning comes first because the loop uses l.stream without checking it.
    m_listeners.removeIf([](const Listener &l) { return !l.stream || !l.stream->isOpen(); });
    for (const auto &l : m_listeners) {
        if (!RealtimePath::related(l.path, at))
            continue;
        // A plain listener on a hears a set at a/b as path "/b" with just that value. A listener
        // below the change, or one with a query, gets its whole view again at "/", as a single
        // change can alter which children a query selects.
        if (l.query.isPlain() && RealtimePath::isPrefix(l.path, at))
            l.stream->sendJsonEvent("put", Json{{"path", toStd(eventPath(l.path, at))}, {"data", m_tree.value(at)}});
        else
            l.stream->sendJsonEvent("put", Json{{"path", "/"}, {"data", answerFor(l.path, l.query)}});
    }
}

void FakeRealtimeDatabase::notifyUpdate(const RealtimeSegments &at, const std::vector<RealtimeSegments> &written)
{
    m_listeners.removeIf([](const Listener &l) { return !l.stream || !l.stream->isOpen(); });
    for (const auto &l : m_listeners) {
        // Tested against the written paths, not at: an update at a that writes only a/b does not
        // concern a listener on a/c.
        const bool touched = std::any_of(written.begin(), written.end(),
                                         [&](const RealtimeSegments &w) { return RealtimePath::related(l.path, w); });
        if (!touched)
            continue;
        // The event path is relative to the listener, the data keys to the updated path. For a
        // listener on a, an update at a/b writing a/b/c and a/b/d/e sends path "/b" with keys "c"
        // and "d/e".
        if (l.query.isPlain() && RealtimePath::isPrefix(l.path, at)) {
            Json data = Json::object();
            for (const auto &w : written) {
                const RealtimeSegments rel(w.begin() + std::ptrdiff_t(at.size()), w.end());
                data[toStd(RealtimePath::text(rel))] = m_tree.value(w);
            }
            l.stream->sendJsonEvent("patch", Json{{"path", toStd(eventPath(l.path, at))}, {"data", data}});
        } else {
            l.stream->sendJsonEvent("put", Json{{"path", "/"}, {"data", answerFor(l.path, l.query)}});
        }
    }
}
