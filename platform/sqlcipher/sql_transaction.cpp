#include "platform/sqlcipher/sql_transaction.h"

#include "platform/sqlcipher/sqlcipher_database.h"

SqlTransaction::SqlTransaction(SqlCipherDatabase &db) : m_db(db)
{
    if (db.inTransaction()) {
        m_savepoint = QStringLiteral("simtrial_sp_%1").arg(++db.m_savepointCount);
        db.execute(QStringLiteral("SAVEPOINT ") + m_savepoint);
    } else {
        db.execute(QStringLiteral("BEGIN IMMEDIATE"));
    }
    m_active = true;
}

SqlTransaction::~SqlTransaction()
{
    if (!m_active)
        return;
    try {
        end(false);
    } catch (...) {
        // SQLite may already have rolled back on its own (a full disk, an interrupt).
    }
}

void SqlTransaction::commit() { end(true); }

void SqlTransaction::rollback() { end(false); }

void SqlTransaction::end(bool commit)
{
    if (!m_active)
        return;
    if (m_savepoint.isEmpty()) {
        m_db.execute(commit ? QStringLiteral("COMMIT") : QStringLiteral("ROLLBACK"));
    } else {
        if (!commit)
            m_db.execute(QStringLiteral("ROLLBACK TO ") + m_savepoint);
        m_db.execute(QStringLiteral("RELEASE ") + m_savepoint);
        --m_db.m_savepointCount;
    }
    m_active = false;
}
