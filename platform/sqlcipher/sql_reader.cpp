#include "platform/sqlcipher/sql_reader.h"

#include "core/errors.h"
#include "platform/sqlcipher/sqlcipher_database.h"
#include "platform/sqlcipher/sqlite_api.h"

#include <QMetaObject>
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
    const quint64 ticket = ++m_nextTicket;
    m_waiting[ticket] = {receiver, std::move(done)};
    {
        const std::lock_guard lock(m_mutex);
        m_jobs.push_back({ticket, std::move(sql), std::move(params)});
    }
    m_wake.notify_one();
    if (!m_thread.joinable())
        m_thread = std::thread([this] { work(); });
}

void SqlReader::work()
{
    std::unique_ptr<SqlCipherDatabase> connection;
    std::unique_lock lock(m_mutex);
    for (;;) {
        m_wake.wait(lock, [this] { return m_stopping || !m_jobs.empty(); });
        if (m_stopping)
            break;
        const Job job = std::move(m_jobs.front());
        m_jobs.pop_front();
        lock.unlock();
        Result result;
        try {
            if (!connection) {
                std::unique_ptr<SqlCipherDatabase> opened = m_open();
                const std::lock_guard guard(m_mutex);
                m_connection = opened.get();
                connection = std::move(opened);
            }
            result.rows = connection->query(job.sql, job.params);
        } catch (const AppError &e) {
            result.error = e.message();
        } catch (const std::exception &e) {
            result.error = QString::fromUtf8(e.what());
        }
        lock.lock();
        if (m_stopping)
            break;
        // Posted under the lock: the destructor cannot have started, and once it has,
        // the QObject destructor discards what is still queued.
        QMetaObject::invokeMethod(
            this, [this, ticket = job.ticket, result] { deliver(ticket, result); }, Qt::QueuedConnection);
    }
    m_connection = nullptr;
    lock.unlock();
    connection.reset();
}

void SqlReader::deliver(quint64 ticket, const Result &result)
{
    const auto it = m_waiting.find(ticket);
    if (it == m_waiting.end())
        return;
    const Waiting waiting = std::move(it->second);
    m_waiting.erase(it);
    if (waiting.receiver)
        waiting.done(result);
}
