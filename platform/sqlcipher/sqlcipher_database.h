#pragma once

#include "core/json.h"
#include "platform/sqlcipher/sql_error.h"
#include "platform/sqlcipher/sql_value.h"

#include <QByteArray>
#include <QList>
#include <QObject>
#include <QSet>
#include <QString>
#include <memory>
#include <optional>

struct sqlite3;

// One connection to an SQLCipher file, used on the thread that opened it (the UI
// thread). Every statement is prepared and takes its values as bound parameters.
//
// Committed changes are announced once per event-loop turn through tablesChanged, so a
// burst of writes re-runs each watched query once (see SqlWatch). Changes rolled back
// are not announced.
//
// Do not keep a transaction open across a co_await: the connection is shared, and
// whatever runs meanwhile would write inside it.
class SqlCipherDatabase : public QObject {
    Q_OBJECT
public:
    // Opens (creating when missing) the file at path with key as its pass phrase, then
    // sets write-ahead journalling, normal synchronisation, a 6 MiB journal size limit
    // and a 30 s lock wait. Throws UnencryptedDatabaseError for a plain SQLite file, an
    // empty key or an inactive cipher; NotADatabaseError when the key does not open the
    // file; SqlError for anything else. The key is not kept.
    static std::unique_ptr<SqlCipherDatabase> open(const QString &path, const QByteArray &key);
    ~SqlCipherDatabase() override;

    const QString &path() const { return m_path; }
    // The linked SQLCipher version ("3.4.1").
    QString cipherVersion();

    // All rows as Json objects, keys in column order.
    QList<Json> query(const QString &sql, const SqlParams &params = {});
    // The first row, if any.
    std::optional<Json> queryFirst(const QString &sql, const SqlParams &params = {});
    // Runs a statement to its end; the number of rows it changed.
    int execute(const QString &sql, const SqlParams &params = {});
    qint64 lastInsertRowId() const;
    bool inTransaction() const;

    sqlite3 *handle() const { return m_db; }

    // Tells this connection's watchers about changes another connection committed.
    void announceChanges(const QSet<QString> &tables);

Q_SIGNALS:
    // Tables (lower-case names) with committed changes since the last emission.
    void tablesChanged(const QSet<QString> &tables);

private:
    SqlCipherDatabase(sqlite3 *db, QString path);
    void recordChange(const char *table);
    void committed();
    void rolledBack();
    void flushChanges();

    friend struct SqlCipherHooks;
    friend class SqlTransaction;

    sqlite3 *m_db;
    QString m_path;
    QSet<QString> m_uncommitted;
    QSet<QString> m_pending;
    bool m_flushScheduled = false;
    QByteArray m_droppingTable;
    int m_savepointCount = 0;
};
