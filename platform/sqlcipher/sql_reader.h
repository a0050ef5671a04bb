#pragma once

#include "core/json.h"
#include "platform/sqlcipher/sql_value.h"

#include <QCoro/QCoroTask>
#include <QList>
#include <QObject>
#include <QPointer>
#include <QString>
#include <condition_variable>
#include <coroutine>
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
    // The same, awaited: resumes from the event loop with the rows; throws the read's
    // failure (SqlError), also when the reader goes away first.
    QCoro::Task<QList<Json>> read(QString sql, SqlParams params);
    // Runs work on the reader's thread and connection, in turn with the reads, and
    // resumes from the event loop with its value; throws its failure as read() does.
    // work must not touch objects of other threads.
    template <typename R>
    QCoro::Task<R> run(std::function<R(SqlCipherDatabase &)> work);

private:
    // An awaited job as this object's thread sees it.
    struct Pending {
        std::optional<QString> error;
        bool finished = false;
        std::coroutine_handle<> waiter;
        void finish(std::optional<QString> failure);
        auto wait()
        {
            struct Awaiter {
                Pending &pending;
                bool await_ready() const noexcept { return pending.finished; }
                void await_suspend(std::coroutine_handle<> handle) noexcept { pending.waiter = handle; }
                void await_resume() const noexcept {}
            };
            return Awaiter{*this};
        }
    };
    using Work = std::function<void(SqlCipherDatabase &)>;
    using Finish = std::function<void(const std::optional<QString> &error)>;
    void submit(QObject *receiver, Work work, Finish finish);
    // submit() for an awaited job: pending finishes with the job, or with a failure
    // when the reader drops it unrun.
    void submitAwaited(Work work, const std::shared_ptr<Pending> &pending);
    [[noreturn]] static void throwFailure(const QString &error);

    struct Job {
        quint64 ticket;
        Work work;
    };
    struct Waiting {
        QPointer<QObject> receiver;
        Finish finish;
    };

    void work();
    void deliver(quint64 ticket, const std::optional<QString> &error);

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

template <typename R>
QCoro::Task<R> SqlReader::run(std::function<R(SqlCipherDatabase &)> work)
{
    auto pending = std::make_shared<Pending>();
    auto value = std::make_shared<std::optional<R>>();
    submitAwaited([value, work = std::move(work)](SqlCipherDatabase &db) { value->emplace(work(db)); }, pending);
    co_await pending->wait();
    if (pending->error)
        throwFailure(*pending->error);
    co_return std::move(**value);
}
