#include "platform/sqlcipher/sql_reader.h"

#include "core/errors.h"
#include "platform/sqlcipher/sql_error.h"
#include "platform/sqlcipher/sqlcipher_database.h"
#include "platform/sqlcipher/sqlite_api.h"

#include <QCoreApplication>
#include <QMetaObject>
#include <QTimer>
#include <coroutine>
#include <exception>

SqlReader::SqlReader(Opener open, QObject *parent) : QObject(parent), m_open(std::move(open)) {}

SqlReader::~SqlReader()
{
    {
        const std::lock_guard lock(m_mutex);
        m_stopping = true;
        m_jobs.clear();
        // Safe from another thread while the connection is open, which it stays until
        // the thread has seen m_stopping.
        if (m_connection)
            sqlite3_interrupt(m_connection->handle());
    }
    m_wake.notify_all();
    if (m_thread.joinable())
        m_thread.join();
}

void SqlReader::query(QObject *receiver, QString sql, SqlParams params, Done done)
{
    auto rows = std::make_shared<QList<Json>>();
    submit(
        receiver,
        [rows, sql = std::move(sql), params = std::move(params)](SqlCipherDatabase &db) { *rows = db.query(sql, params); },
        [rows, done = std::move(done)](const std::optional<QString> &error) { done(Result{std::move(*rows), error}); });
}

QCoro::Task<QList<Json>> SqlReader::read(QString sql, SqlParams params)
{
    return run<QList<Json>>(
        [sql = std::move(sql), params = std::move(params)](SqlCipherDatabase &db) { return db.query(sql, params); });
}

void SqlReader::submit(QObject *receiver, Work work, Finish finish)
{
    const quint64 ticket = ++m_nextTicket;
    m_waiting[ticket] = {receiver, std::move(finish)};
    {
        const std::lock_guard lock(m_mutex);
        m_jobs.push_back({ticket, std::move(work)});
    }
    m_wake.notify_one();
    if (!m_thread.joinable())
        m_thread = std::thread([this] { this->work(); });
}

void SqlReader::Pending::finish(std::optional<QString> failure)
{
    if (finished)
        return;
    finished = true;
    error = std::move(failure);
    // From the event loop: never inside the reader's delivery or destructor.
    if (auto next = std::exchange(waiter, {}))
        QTimer::singleShot(0, QCoreApplication::instance(), [next] { next.resume(); });
}

namespace {
// Held by the queued callback only: when the reader drops the callback unanswered,
// the awaited job still ends.
struct DroppedJobNotice {
    std::function<void()> notify;
    ~DroppedJobNotice()
    {
        if (notify)
            notify();
    }
};
} // namespace

void SqlReader::submitAwaited(Work work, const std::shared_ptr<Pending> &pending)
{
    auto notice = std::make_shared<DroppedJobNotice>();
    notice->notify = [pending] { pending->finish(QStringLiteral("The database reader was closed")); };
    submit(this, std::move(work), [notice, pending](const std::optional<QString> &error) { pending->finish(error); });
}

void SqlReader::throwFailure(const QString &error) { throw SqlError(error); }

void SqlReader::work()
{
    std::unique_ptr<SqlCipherDatabase> connection;
    std::unique_lock lock(m_mutex);
    for (;;) {
        m_wake.wait(lock, [this] { return m_stopping || !m_jobs.empty(); });
        if (m_stopping)
            break;
        Job job = std::move(m_jobs.front());
        m_jobs.pop_front();
        lock.unlock();
        std::optional<QString> error;
        try {
            if (!connection) {
                std::unique_ptr<SqlCipherDatabase> opened = m_open();
                const std::lock_guard guard(m_mutex);
                m_connection = opened.get();
                connection = std::move(opened);
            }
            job.work(*connection);
        } catch (const AppError &e) {
            error = e.message();
        } catch (const std::exception &e) {
            error = QString::fromUtf8(e.what());
        }
        // The job's captures go here, on this thread, before the hand-over.
        job.work = nullptr;
        lock.lock();
        if (m_stopping)
            break;
        // Posted under the lock: the destructor cannot have started, and once it has,
        // the QObject destructor discards what is still queued.
        QMetaObject::invokeMethod(
            this, [this, ticket = job.ticket, error] { deliver(ticket, error); }, Qt::QueuedConnection);
    }
    m_connection = nullptr;
    lock.unlock();
    connection.reset();
}

void SqlReader::deliver(quint64 ticket, const std::optional<QString> &error)
{
    const auto it = m_waiting.find(ticket);
    if (it == m_waiting.end())
        return;
    const Waiting waiting = std::move(it->second);
    m_waiting.erase(it);
    if (waiting.receiver)
        waiting.finish(error);
}
