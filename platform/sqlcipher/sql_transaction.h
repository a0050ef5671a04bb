#pragma once

#include <QString>

class SqlCipherDatabase;

// A write transaction that rolls back unless committed. The outermost one takes the
// write lock at once (BEGIN IMMEDIATE), so it cannot fail half-way for a lock; one
// opened inside another is a savepoint, undone on its own.
class SqlTransaction {
public:
    explicit SqlTransaction(SqlCipherDatabase &db);
    ~SqlTransaction();
    SqlTransaction(const SqlTransaction &) = delete;
    SqlTransaction &operator=(const SqlTransaction &) = delete;

    // Throws on failure and stays open, so the destructor still rolls back.
    void commit();
    void rollback();
    bool isActive() const { return m_active; }

private:
    void end(bool commit);

    SqlCipherDatabase &m_db;
    QString m_savepoint; // empty for the outermost
    bool m_active = false;
};
