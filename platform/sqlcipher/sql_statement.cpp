#include "platform/sqlcipher/sql_statement.h"

#include "platform/sqlcipher/sql_error.h"
#include "platform/sqlcipher/sqlcipher_database.h"
#include "platform/sqlcipher/sqlite_api.h"

SqlStatement::SqlStatement(SqlCipherDatabase &db, const QString &sql) : m_db(db.handle())
{
    const QByteArray text = sql.toUtf8();
    const char *tail = nullptr;
    const int rc = sqlite3_prepare_v2(m_db, text.constData(), int(text.size()), &m_stmt, &tail);
    if (rc != SQLITE_OK)
        SqliteApi::fail(m_db, rc);
    if (!m_stmt)
        throw SqlError(QStringLiteral("No statement in the SQL text"));
    // A second statement in the same text would run unbound and unseen.
    if (tail && !QByteArray(tail).trimmed().isEmpty()) {
        sqlite3_finalize(m_stmt);
        m_stmt = nullptr;
        throw SqlError(QStringLiteral("Only one statement per call is allowed"));
    }
}

SqlStatement::~SqlStatement() { sqlite3_finalize(m_stmt); }

int SqlStatement::parameterCount() const { return sqlite3_bind_parameter_count(m_stmt); }

void SqlStatement::bind(int index, const SqlValue &value)
{
    int rc = SQLITE_OK;
    switch (value.kind()) {
    case SqlValue::Kind::Null:
        rc = sqlite3_bind_null(m_stmt, index);
        break;
    case SqlValue::Kind::Integer:
        rc = sqlite3_bind_int64(m_stmt, index, std::get<qint64>(value.storage()));
        break;
    case SqlValue::Kind::Real:
        rc = sqlite3_bind_double(m_stmt, index, std::get<double>(value.storage()));
        break;
    case SqlValue::Kind::Text: {
        const QByteArray utf8 = std::get<QString>(value.storage()).toUtf8();
        rc = sqlite3_bind_text(m_stmt, index, utf8.constData(), int(utf8.size()), SQLITE_TRANSIENT);
        break;
    }
    case SqlValue::Kind::Blob: {
        const QByteArray &bytes = std::get<QByteArray>(value.storage());
        // A null pointer would bind NULL; an empty blob stays a blob.
        rc = bytes.isEmpty() ? sqlite3_bind_zeroblob(m_stmt, index, 0)
                             : sqlite3_bind_blob(m_stmt, index, bytes.constData(), int(bytes.size()), SQLITE_TRANSIENT);
        break;
    }
    }
    if (rc != SQLITE_OK)
        SqliteApi::fail(m_db, rc);
}

void SqlStatement::bindAll(const SqlParams &params)
{
    const int expected = parameterCount();
    if (int(params.size()) != expected)
        throw SqlError(QStringLiteral("The statement takes %1 parameters, %2 given").arg(expected).arg(params.size()));
    for (int i = 0; i < expected; ++i)
        bind(i + 1, params[size_t(i)]);
}

bool SqlStatement::step()
{
    const int rc = sqlite3_step(m_stmt);
    if (rc == SQLITE_ROW)
        return true;
    if (rc == SQLITE_DONE)
        return false;
    SqliteApi::fail(m_db, rc);
}

int SqlStatement::columnCount() const { return sqlite3_column_count(m_stmt); }

QString SqlStatement::columnName(int column) const
{
    return QString::fromUtf8(sqlite3_column_name(m_stmt, column));
}

Json SqlStatement::value(int column) const
{
    switch (sqlite3_column_type(m_stmt, column)) {
    case SQLITE_INTEGER:
        return Json(qint64(sqlite3_column_int64(m_stmt, column)));
    case SQLITE_FLOAT:
        return Json(sqlite3_column_double(m_stmt, column));
    case SQLITE_TEXT: {
        const auto *text = reinterpret_cast<const char *>(sqlite3_column_text(m_stmt, column));
        return Json(std::string(text, size_t(sqlite3_column_bytes(m_stmt, column))));
    }
    case SQLITE_BLOB: {
        const auto *data = static_cast<const std::uint8_t *>(sqlite3_column_blob(m_stmt, column));
        const int size = sqlite3_column_bytes(m_stmt, column);
        if (size == 0)
            return Json::binary({});
        return Json::binary(Json::binary_t::container_type(data, data + size));
    }
    default:
        return Json();
    }
}

Json SqlStatement::row() const
{
    Json out = Json::object();
    const int n = columnCount();
    for (int i = 0; i < n; ++i)
        out[sqlite3_column_name(m_stmt, i)] = value(i);
    return out;
}

QList<Json> SqlStatement::rows()
{
    QList<Json> out;
    while (step())
        out.append(row());
    return out;
}

void SqlStatement::reset() { sqlite3_reset(m_stmt); }
