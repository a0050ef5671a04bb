#pragma once

#include "core/json.h"
#include "platform/sqlcipher/sql_value.h"

#include <QList>
#include <QObject>
#include <QPointer>
#include <QString>
#include <condition_variable>
#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <thread>

class SqlCipherDatabase;

// A thread with a connection of its own to a database file, for reads too large for
// the UI thread. Both are made on the first read and kept; reads run one at a time in
// the order given, each on one snapshot of the file. Deleting the reader drops the
// reads still queued and interrupts the running one.
class SqlReader : public QObject {
    Q_OBJECT
public:
    // Opens the connection (SqlCipherDatabase keeps no key, so the caller holds it).
    using Opener = std::function<std::unique_ptr<SqlCipherDatabase>()>;

    struct Result {
        QList<Json> rows;
        // Set when the read failed.
        std::optional<QString> error;
    };
    using Done = std::function<void(const Result &)>;

    explicit SqlReader(Opener open, QObject *parent = nullptr);
    ~SqlReader() override;

    // Queues a read. done runs on this object's thread with its result, unless receiver
    // or this reader is gone by then.
    void query(QObject *receiver, QString sql, SqlParams params, Done done);

private:
    struct Job {
        quint64 ticket;
        QString sql;
        SqlParams params;
    };
    struct Waiting {
        QPointer<QObject> receiver;
        Done done;
    };

    void work();
    void deliver(quint64 ticket, const Result &result);

    const Opener m_open;
    // Only on this object's thread.
    std::map<quint64, Waiting> m_waiting;
    quint64 m_nextTicket = 0;

    std::mutex m_mutex;
    std::condition_variable m_wake;
    std::deque<Job> m_jobs;
    // The thread's connection once open, for an interrupt from the destructor.
    SqlCipherDatabase *m_connection = nullptr;
    bool m_stopping = false;
    std::thread m_thread;
};
