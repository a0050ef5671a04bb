#include "support/fake_sync_service.h"

#include <QHostAddress>
#include <QTcpServer>

namespace {

Json bucketList(const QList<std::pair<QString, qint64>> &buckets)
{
    Json list = Json::array();
    for (const auto &[name, checksum] : buckets) {
        Json b = Json::object();
        b["bucket"] = toStd(name);
        b["checksum"] = qint32(quint32(checksum));
        b["count"] = 0;
        list.push_back(b);
    }
    return list;
}

} // namespace

FakeSyncService::FakeSyncService(QObject *parent) : QObject(parent)
{
    // A port that was free a moment ago and has nobody listening now.
    QTcpServer probe;
    probe.listen(QHostAddress::LocalHost, 0);
    m_refusedPort = probe.serverPort();
    probe.close();

    m_peer.on("POST", QStringLiteral("/sync/stream"), [this](const FakeRequest &) {
        switch (m_mode) {
        case Mode::Fail:
            return FakeResponse::json(Json{{"error", "service unavailable"}}, m_failStatus);
        case Mode::Silent:
            return FakeResponse::silence();
        default:
            break;
        }
        FakeResponse response = FakeResponse::ndjson();
        for (const QByteArray &piece : m_script)
            response.chunk(piece);
        return response;
    });
}

FakeSyncService::~FakeSyncService() = default;

void FakeSyncService::setScript(const QList<Json> &lines)
{
    QByteArray script;
    for (const Json &line : lines)
        script += dumpJson(line) + '\n';
    // A service flushes as it goes: a large script leaves in pieces, each on its own
    // turn of the peer's loop, as a network would bring them.
    constexpr qsizetype piece = 64 * 1024;
    m_script.clear();
    for (qsizetype at = 0; at < script.size(); at += piece)
        m_script.append(script.mid(at, piece));
}

QString FakeSyncService::endpoint() const
{
    if (m_mode == Mode::Refuse)
        return QStringLiteral("http://127.0.0.1:%1").arg(m_refusedPort);
    return m_peer.origin();
}

void FakeSyncService::setMode(Mode mode, int failStatus)
{
    m_mode = mode;
    m_failStatus = failStatus;
}

QList<FakeRequest> FakeSyncService::streamRequests() const
{
    return m_peer.requests("POST", QStringLiteral("/sync/stream"));
}

Json FakeSyncService::checkpoint(qint64 lastOpId, const QList<std::pair<QString, qint64>> &bucketChecksums)
{
    Json c = Json::object();
    c["last_op_id"] = std::to_string(lastOpId);
    c["write_checkpoint"] = nullptr;
    c["buckets"] = bucketList(bucketChecksums);
    return Json{{"checkpoint", c}};
}

Json FakeSyncService::checkpointDiff(qint64 lastOpId, const QList<std::pair<QString, qint64>> &updated,
                                     const QStringList &removed)
{
    Json d = Json::object();
    d["last_op_id"] = std::to_string(lastOpId);
    d["updated_buckets"] = bucketList(updated);
    Json gone = Json::array();
    for (const QString &name : removed)
        gone.push_back(toStd(name));
    d["removed_buckets"] = gone;
    return Json{{"checkpoint_diff", d}};
}

Json FakeSyncService::checkpointComplete(qint64 lastOpId)
{
    return Json{{"checkpoint_complete", Json{{"last_op_id", std::to_string(lastOpId)}}}};
}

Json FakeSyncService::data(const QString &bucket, const QList<Json> &ops)
{
    Json d = Json::object();
    d["bucket"] = toStd(bucket);
    d["after"] = nullptr;
    d["has_more"] = false;
    Json list = Json::array();
    for (const Json &op : ops)
        list.push_back(op);
    d["data"] = list;
    return Json{{"data", d}};
}

Json FakeSyncService::put(qint64 opId, const QString &table, const QString &id, const Json &row, qint64 checksum)
{
    Json op = Json::object();
    op["op_id"] = std::to_string(opId);
    op["op"] = "PUT";
    op["object_type"] = toStd(table);
    op["object_id"] = toStd(id);
    op["data"] = dumpJson(row).toStdString();
    op["checksum"] = checksum;
    return op;
}

Json FakeSyncService::remove(qint64 opId, const QString &table, const QString &id, qint64 checksum)
{
    Json op = Json::object();
    op["op_id"] = std::to_string(opId);
    op["op"] = "REMOVE";
    op["object_type"] = toStd(table);
    op["object_id"] = toStd(id);
    op["checksum"] = checksum;
    return op;
}

Json FakeSyncService::move(qint64 opId, qint64 checksum)
{
    return Json{{"op_id", std::to_string(opId)}, {"op", "MOVE"}, {"checksum", checksum}};
}

Json FakeSyncService::clear(qint64 opId, qint64 checksum)
{
    return Json{{"op_id", std::to_string(opId)}, {"op", "CLEAR"}, {"checksum", checksum}};
}

Json FakeSyncService::keepAlive(qint64 tokenExpiresIn) { return Json{{"token_expires_in", tokenExpiresIn}}; }
