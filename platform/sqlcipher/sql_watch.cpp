#include "platform/sqlcipher/sql_watch.h"

#include "platform/sqlcipher/sqlcipher_database.h"

#include <QMetaObject>
#include <utility>

SqlWatch::SqlWatch(SqlCipherDatabase *db, QString sql, SqlParams params, const QStringList &tables, QObject *parent)
    : SqlWatch(db, nullptr, std::move(sql), std::move(params), tables, parent)
{
}

SqlWatch::SqlWatch(SqlCipherDatabase *db, SqlReader *reader, QString sql, SqlParams params, const QStringList &tables,
                   QObject *parent)
    : QObject(parent), m_db(db), m_reader(reader), m_viaReader(reader != nullptr), m_sql(std::move(sql)),
      m_params(std::move(params))
{
    for (const QString &t : tables)
        m_tables.insert(t.toLower());
    if (db)
        connect(db, &SqlCipherDatabase::tablesChanged, this, &SqlWatch::onTablesChanged);
    // The first run waits a turn, so the creator can connect to changed() first.
    scheduleRun();
}

void SqlWatch::scheduleRun()
{
    if (m_runScheduled)
        return;
    m_runScheduled = true;
    QMetaObject::invokeMethod(this, &SqlWatch::run, Qt::QueuedConnection);
}

void SqlWatch::onTablesChanged(const QSet<QString> &tables)
{
    // A run already queued will see these changes too.
    if (!m_runScheduled && tables.intersects(m_tables))
        run();
}

void SqlWatch::run()
{
    m_runScheduled = false;
    if (!m_db)
        return;
    if (m_viaReader) {
        if (!m_reader)
            return;
        if (m_reading) {
            // This run may have read before the change.
            m_readAgain = true;
            return;
        }
        m_reading = true;
        m_reader->query(this, m_sql, m_params, [this](const SqlReader::Result &result) { onRead(result); });
        return;
    }
    try {
        m_rows = m_db->query(m_sql, m_params);
    } catch (const AppError &e) {
        Q_EMIT failed(e.message());
        return;
    }
    m_hasResult = true;
    Q_EMIT changed();
}

void SqlWatch::onRead(const SqlReader::Result &result)
{
    m_reading = false;
    if (!m_db)
        return;
    // Before the signals: a receiver may delete this watch.
    if (std::exchange(m_readAgain, false))
        scheduleRun();
    if (result.error) {
        Q_EMIT failed(*result.error);
        return;
    }
    m_rows = result.rows;
    m_hasResult = true;
    Q_EMIT changed();
}
