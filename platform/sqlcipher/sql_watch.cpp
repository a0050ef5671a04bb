#include "platform/sqlcipher/sql_watch.h"

#include "platform/sqlcipher/sqlcipher_database.h"

#include <QMetaObject>

SqlWatch::SqlWatch(SqlCipherDatabase *db, QString sql, SqlParams params, const QStringList &tables, QObject *parent)
    : QObject(parent), m_db(db), m_sql(std::move(sql)), m_params(std::move(params))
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
    try {
        m_rows = m_db->query(m_sql, m_params);
    } catch (const AppError &e) {
        Q_EMIT failed(e.message());
        return;
    }
    m_hasResult = true;
    Q_EMIT changed();
}
