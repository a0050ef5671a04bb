#pragma once

#include "core/clock.h"
#include "platform/realtime_database/push_id_generator.h"
#include "platform/realtime_database/realtime_tree.h"
#include "support/fake_peer.h"

#include <QList>
#include <QPointer>
#include <optional>

// The realtime database service on loopback: the tree engine behind the REST interface
// (<path>.json with GET, PUT, PATCH, POST, DELETE, the query parameters, print=silent)
// and its event streams (put on open, put for set, patch for update, keep-alive,
// cancel, auth_revoked). Ordered answers come back in reverse order, because the
// service's JSON promises none and clients must sort themselves.
class FakeRealtimeDatabase : public QObject {
    Q_OBJECT
public:
    explicit FakeRealtimeDatabase(Clock *clock = nullptr, QObject *parent = nullptr);
    ~FakeRealtimeDatabase() override;

    QUrl baseUrl() const { return m_peer.url(QStringLiteral("/")).adjusted(QUrl::StripTrailingSlash); }
    FakePeer &peer() { return m_peer; }
    RealtimeTree &tree() { return m_tree; }

    // Only requests carrying auth=<token> pass; nullopt: any token or none.
    void requireToken(std::optional<QString> token) { m_requiredToken = std::move(token); }
    // Every request, streams included, is refused with 401 as for a bad token.
    void setBadTokenMode(bool on) { m_badToken = on; }
    // Every request is answered 503, as by a service in trouble.
    void setUnavailableMode(bool on) { m_unavailable = on; }
    // Reads pass, every write is refused with 401, as by rules that deny it.
    void setWritesRefused(bool on) { m_writesRefused = on; }

    // Writes by "another client": open streams hear them like the service's own.
    void set(const QString &path, const Json &value);
    void update(const QString &path, const Json &changes);

    // Streams this fake serves that are still open, oldest first.
    QList<FakeStream *> openStreams() const;
    // Waits for the next stream to open (real time, like FakePeer::waitForStream).
    FakeStream *waitForStream(std::chrono::milliseconds timeout = std::chrono::seconds(10));
    void sendToAll(const QByteArray &event, const Json &data);

private:
    struct Listener {
        QPointer<FakeStream> stream;
        RealtimeSegments path;
        RealtimeQuery query;
    };

    FakeResponse answer(const FakeRequest &request);
    void streamOpened(FakeStream *stream);
    // Tells the open streams about a set at `at`, or an update at `at` writing `written`.
    void notifySet(const RealtimeSegments &at);
    void notifyUpdate(const RealtimeSegments &at, const std::vector<RealtimeSegments> &written);
    Json answerFor(const RealtimeSegments &path, const RealtimeQuery &query) const;
    qint64 now() const { return m_clock.msecsSinceEpoch(); }

    FakePeer m_peer;
    Clock &m_clock;
    RealtimeTree m_tree;
    PushIdGenerator m_pushIds;
    std::optional<QString> m_requiredToken;
    bool m_badToken = false;
    bool m_writesRefused = false;
    bool m_unavailable = false;
    QList<Listener> m_listeners;
    QList<QPointer<FakeStream>> m_unclaimed;
};
