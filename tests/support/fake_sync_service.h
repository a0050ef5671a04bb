#pragma once

#include "core/json.h"
#include "support/fake_peer.h"

#include <QList>
#include <QObject>
#include <QString>
#include <memory>

// A loopback stand-in for one sync-service instance, speaking its streaming protocol
// on POST /sync/stream: newline-delimited JSON checkpoints, data, completions and
// keep-alives. It can stream (the scripted lines, then stays open for pushes), fail
// with an HTTP status, stay silent, or refuse connections altogether.
class FakeSyncService : public QObject {
    Q_OBJECT
public:
    enum class Mode { Stream, Fail, Silent, Refuse };

    explicit FakeSyncService(QObject *parent = nullptr);
    ~FakeSyncService() override;

    // The instance's address; in Refuse mode a loopback port nobody listens on.
    QString endpoint() const;
    void setMode(Mode mode, int failStatus = 500);
    Mode mode() const { return m_mode; }
    // Sent at the start of every new stream.
    void setScript(const QList<Json> &lines);

    // Requests to /sync/stream so far (none in Refuse mode).
    QList<FakeRequest> streamRequests() const;
    // The newest open stream, for pushing more lines; null on time-out.
    FakeStream *waitForStream() { return m_peer.waitForStream(); }
    FakePeer &peer() { return m_peer; }

    // Protocol messages. Op checksums are the test's to choose; bucket checksums in a
    // checkpoint must be their 32-bit wrapping sum for the client to accept it.
    static Json checkpoint(qint64 lastOpId, const QList<std::pair<QString, qint64>> &bucketChecksums);
    static Json checkpointDiff(qint64 lastOpId, const QList<std::pair<QString, qint64>> &updated,
                               const QStringList &removed = {});
    static Json checkpointComplete(qint64 lastOpId);
    static Json data(const QString &bucket, const QList<Json> &ops);
    static Json put(qint64 opId, const QString &table, const QString &id, const Json &row, qint64 checksum);
    static Json remove(qint64 opId, const QString &table, const QString &id, qint64 checksum);
    static Json move(qint64 opId, qint64 checksum);
    static Json clear(qint64 opId, qint64 checksum);
    static Json keepAlive(qint64 tokenExpiresIn);

private:
    FakePeer m_peer;
    Mode m_mode = Mode::Stream;
    int m_failStatus = 500;
    quint16 m_refusedPort = 0;
    // Serialised and cut once: the peer shares the client's thread, and its work must
    // not count as the client's.
    QList<QByteArray> m_script;
};
