#include "platform/sqlcipher/sqlcipher_database.h"

#include "platform/sqlcipher/sql_statement.h"
#include "platform/sqlcipher/sqlite_api.h"

#include <QFile>
#include <QMetaObject>
#include <utility>

namespace {

constexpr int kBusyTimeoutMs = 30'000;
const char kPlainHeader[16] = {'S', 'Q', 'L', 'i', 't', 'e', ' ', 'f', 'o', 'r', 'm', 'a', 't', ' ', '3', '\0'};

// Whether the file on disk starts with the header of an unencrypted database.
bool hasPlainHeader(const QString &path)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return false;
    const QByteArray head = file.read(sizeof kPlainHeader);
    return head == QByteArray(kPlainHeader, sizeof kPlainHeader);
}

} // namespace

namespace SqliteApi {
void fail(sqlite3 *db, int rc)
{
    const int primary = rc & 0xff;
    QString message = db ? QString::fromUtf8(sqlite3_errmsg(db)) : QString();
    if (message.isEmpty() || message == QLatin1String("not an error"))
        message = QString::fromUtf8(sqlite3_errstr(rc));
    if (primary == SQLITE_NOTADB)
        throw NotADatabaseError(message, primary);
    throw SqlError(message, primary);
}
} // namespace SqliteApi

// C callbacks of the connection; they only record table names and never touch it.
struct SqlCipherHooks {
    static void update(void *self, int, const char *, const char *table, sqlite3_int64)
    {
        static_cast<SqlCipherDatabase *>(self)->recordChange(table);
    }
    static int commit(void *self)
    {
        static_cast<SqlCipherDatabase *>(self)->committed();
        return 0;
    }
    static void rollback(void *self) { static_cast<SqlCipherDatabase *>(self)->rolledBack(); }
    // "DELETE FROM t" without WHERE empties a table without calling the update hook.
    // Answering IGNORE to the delete check keeps the delete but makes it go row by row.
    // DROP TABLE (or VIEW) asks the same delete check right after its own and would
    // turn into a no-op on IGNORE, so that one is let through.
    static int authorize(void *self, int action, const char *table, const char *, const char *, const char *)
    {
        QByteArray &dropping = static_cast<SqlCipherDatabase *>(self)->m_droppingTable;
        const QByteArray justDropped = std::exchange(dropping, QByteArray());
        if (action == SQLITE_DROP_TABLE || action == SQLITE_DROP_TEMP_TABLE || action == SQLITE_DROP_VIEW ||
            action == SQLITE_DROP_TEMP_VIEW || action == SQLITE_DROP_VTABLE) {
            dropping = table;
            return SQLITE_OK;
        }
        if (action == SQLITE_DELETE && table && qstrncmp(table, "sqlite_", 7) != 0)
            return justDropped == table ? SQLITE_OK : SQLITE_IGNORE;
        return SQLITE_OK;
    }
};

std::unique_ptr<SqlCipherDatabase> SqlCipherDatabase::open(const QString &path, const QByteArray &key)
{
    if (key.isEmpty())
        throw UnencryptedDatabaseError(QStringLiteral("An empty key would leave the database unencrypted"));
    if (hasPlainHeader(path))
        throw UnencryptedDatabaseError(QStringLiteral("Refusing to open an unencrypted SQLite database: ") + path);

    sqlite3 *raw = nullptr;
    const QByteArray file = QFile::encodeName(path);
    const int rc = sqlite3_open_v2(file.constData(), &raw, SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE, nullptr);
    if (rc != SQLITE_OK) {
        const QString message = raw ? QString::fromUtf8(sqlite3_errmsg(raw)) : QString::fromUtf8(sqlite3_errstr(rc));
        sqlite3_close_v2(raw);
        throw SqlError(message + QStringLiteral(": ") + path, rc & 0xff);
    }
    std::unique_ptr<SqlCipherDatabase> db(new SqlCipherDatabase(raw, path));

    if (sqlite3_key(raw, key.constData(), int(key.size())) != SQLITE_OK)
        SqliteApi::fail(raw, sqlite3_errcode(raw));
    if (db->cipherVersion().isEmpty())
        throw UnencryptedDatabaseError(QStringLiteral("SQLCipher is not active in the linked SQLite library"));
    sqlite3_busy_timeout(raw, kBusyTimeoutMs);

    // The first read decrypts page 1: a wrong key fails here with SQLITE_NOTADB.
    db->query(QStringLiteral("SELECT count(*) FROM sqlite_master"));

    db->query(QStringLiteral("PRAGMA journal_mode = WAL"));
    db->execute(QStringLiteral("PRAGMA synchronous = NORMAL"));
    db->query(QStringLiteral("PRAGMA journal_size_limit = 6291456"));

    if (hasPlainHeader(path))
        throw UnencryptedDatabaseError(QStringLiteral("The database was written without encryption: ") + path);

    sqlite3_update_hook(raw, &SqlCipherHooks::update, db.get());
    sqlite3_commit_hook(raw, &SqlCipherHooks::commit, db.get());
    sqlite3_rollback_hook(raw, &SqlCipherHooks::rollback, db.get());
    sqlite3_set_authorizer(raw, &SqlCipherHooks::authorize, db.get());
    return db;
}

SqlCipherDatabase::SqlCipherDatabase(sqlite3 *db, QString path) : m_db(db), m_path(std::move(path)) {}

SqlCipherDatabase::~SqlCipherDatabase()
{
    sqlite3_update_hook(m_db, nullptr, nullptr);
    sqlite3_commit_hook(m_db, nullptr, nullptr);
    sqlite3_rollback_hook(m_db, nullptr, nullptr);
    sqlite3_set_authorizer(m_db, nullptr, nullptr);
    sqlite3_close_v2(m_db);
}

QString SqlCipherDatabase::cipherVersion()
{
    const auto row = queryFirst(QStringLiteral("PRAGMA cipher_version"));
    if (!row || row->empty() || !row->begin()->is_string())
        return {};
    return toQString(row->begin()->get_ref<const std::string &>());
}

QList<Json> SqlCipherDatabase::query(const QString &sql, const SqlParams &params)
{
    SqlStatement statement(*this, sql);
    statement.bindAll(params);
    return statement.rows();
}

std::optional<Json> SqlCipherDatabase::queryFirst(const QString &sql, const SqlParams &params)
{
    SqlStatement statement(*this, sql);
    statement.bindAll(params);
    if (!statement.step())
        return std::nullopt;
    return statement.row();
}

int SqlCipherDatabase::execute(const QString &sql, const SqlParams &params)
{
    SqlStatement statement(*this, sql);
    statement.bindAll(params);
    while (statement.step()) {
    }
    return sqlite3_changes(m_db);
}

qint64 SqlCipherDatabase::lastInsertRowId() const { return sqlite3_last_insert_rowid(m_db); }

bool SqlCipherDatabase::inTransaction() const { return sqlite3_get_autocommit(m_db) == 0; }

void SqlCipherDatabase::recordChange(const char *table)
{
    m_uncommitted.insert(QString::fromUtf8(table).toLower());
}

void SqlCipherDatabase::announceChanges(const QSet<QString> &tables)
{
    for (const QString &table : tables)
        m_uncommitted.insert(table.toLower());
    if (!inTransaction())
        committed();
}

void SqlCipherDatabase::committed()
{
    if (m_uncommitted.isEmpty())
        return;
    m_pending.unite(m_uncommitted);
    m_uncommitted.clear();
    if (m_flushScheduled)
        return;
    m_flushScheduled = true;
    QMetaObject::invokeMethod(this, &SqlCipherDatabase::flushChanges, Qt::QueuedConnection);
}

void SqlCipherDatabase::rolledBack() { m_uncommitted.clear(); }

void SqlCipherDatabase::flushChanges()
{
    m_flushScheduled = false;
    if (m_pending.isEmpty())
        return;
    const QSet<QString> tables = std::exchange(m_pending, {});
    Q_EMIT tablesChanged(tables);
}
