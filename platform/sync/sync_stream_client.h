#pragma once

#include "core/clock.h"
#include "core/json.h"
#include "core/line_reader.h"
#include "core/watch.h"
#include "platform/sync/sync_connector.h"
#include "platform/sync/sync_status.h"

#include <QMap>
#include <QSet>
#include <QObject>
#include <QPointer>
#include <QString>
#include <QStringList>
#include <chrono>
#include <functional>
#include <map>
#include <memory>
#include <deque>
#include <optional>
#include <thread>
#include <vector>

class HttpClient;
class HttpStream;
class SqlCipherDatabase;
class Timer;

// A download-only client of the sync service's streaming protocol. It POSTs the
// bucket positions it holds to <endpoint>/sync/stream and reads newline-delimited
// JSON: checkpoints and checkpoint diffs (bucket checksums), data lines (put, remove,
// move, clear), checkpoint completions and keep-alives with the token's remaining
// life. The operations of a checkpoint are applied to the synced tables in one
// transaction once it is complete and every bucket's checksum agrees; a checkpoint
// that does not add up is refused whole and its buckets are downloaded afresh.
//
// Bucket state lives in the client's own tables ("ps_buckets", "ps_oplog", "ps_kv")
// in the same database. A row stays in its table while any bucket holds it.
//
// After any failure or end of the stream the client reconnects on its own, with a
// doubling delay; credentials are fetched anew for every attempt, so an expired
// token is replaced. Runs on the database's thread.
class SyncStreamClient : public QObject {
    Q_OBJECT
public:
    struct Options {
        HttpClient *http = nullptr;     // null: HttpClient::shared()
        Clock *clock = nullptr;         // last-synced times
        TimerFactory *timers = nullptr; // reconnection delays
        std::chrono::milliseconds firstRetryDelay = std::chrono::seconds(1);
        std::chrono::milliseconds maxRetryDelay = std::chrono::minutes(1);
        // Longest silence on an open stream (the service sends keep-alives).
        std::chrono::milliseconds inactivity = std::chrono::minutes(1);
        // Another connection to the same file. When given, checkpoints are applied
        // through it on a thread of their own, so a large one never holds up the
        // caller's thread; without it they are applied on the caller's connection.
        std::function<std::unique_ptr<SqlCipherDatabase>()> openWriter;
    };

    // tables: each synced table's columns besides its text primary key `id`, which
    // must already exist in db. Creates the client's own tables when missing.
    SyncStreamClient(SqlCipherDatabase &db, QMap<QString, QStringList> tables, Options options, QObject *parent = nullptr);
    ~SyncStreamClient() override;

    // Starts (or restarts) syncing with credentials from connector; returns at once.
    void connectWith(std::shared_ptr<SyncConnector> connector);
    // Stops syncing; what was applied stays.
    void disconnectSync();
    bool isActive() const { return m_active; }

    const SyncStatus &currentStatus() const { return m_status; }
    // Every change of status; a new subscriber hears the current one first.
    Watch<SyncStatus> &statusStream() { return m_statusWatch; }

    // True once a checkpoint was applied to this database, in this run or an earlier one.
    bool hasSynced() const;

    static void createTables(SqlCipherDatabase &db);

private:
    struct BucketChecksum {
        quint32 checksum = 0;
        qint64 count = 0;
    };
    struct Checkpoint {
        QString lastOpId;
        std::map<QString, BucketChecksum> buckets;
    };
    using PendingOps = std::map<QString, std::vector<Json>>;
    struct Applied {
        QStringList mismatched;       // refused: these buckets start again
        QSet<QString> changedTables;  // synced tables written
        qint64 syncedAt = 0;
        QString protocolError;        // the checkpoint's lines do not add up
        QString storageError;         // the database refused a write
    };

    QCoro::Task<> attempt(quint64 generation);
    void open(const SyncCredentials &credentials);
    void onHeaders(int status);
    void onReceived(const QByteArray &bytes);
    void onLine(const QByteArray &line);
    void processLine(const QByteArray &line);
    void onParsed(quint64 generation, const std::shared_ptr<Json> &message, const QString &error);
    void drainLines();
    void dispatch(Json &message);
    void onStreamEnd();
    void handleMessage(Json &message);
    void applyCheckpoint();
    // The whole apply on db, in one transaction after the checksums agree.
    static Applied applyTo(SqlCipherDatabase &db, const Checkpoint &target, const PendingOps &pending,
                           const QMap<QString, QStringList> &tables, qint64 now);
    void finishApply(quint64 generation, const Applied &applied);
    void resetBuckets(const QStringList &buckets);
    void fail(SyncStatus::ErrorKind kind, const QString &message);
    void scheduleRetry();
    void restartNow();
    void closeStream();
    void publish(SyncStatus status);
    Json requestBody() const;

    SqlCipherDatabase &m_db;
    QMap<QString, QStringList> m_tables;
    Options m_options;
    HttpClient *m_http;
    Clock &m_clock;
    std::unique_ptr<Timer> m_retryTimer;
    std::chrono::milliseconds m_retryDelay;
    std::shared_ptr<SyncConnector> m_connector;
    std::unique_ptr<HttpStream> m_stream;
    bool m_active = false;
    quint64 m_generation = 0;
    std::optional<Checkpoint> m_target;
    PendingOps m_pending;
    // The writer thread of the checkpoint being applied; another completion waits.
    std::thread m_applyThread;
    bool m_applying = false;
    bool m_applyAgain = false;
    // A line of a few megabytes (a first checkpoint's data) is parsed on its own thread;
    // the lines after it wait here, so messages are still handled in order.
    std::thread m_parseThread;
    bool m_parsing = false;
    std::deque<QByteArray> m_waitingLines;
    LineReader m_lines;
    bool m_endWaiting = false;
    SyncStatus m_status;
    Watch<SyncStatus> m_statusWatch;
};
