#pragma once

#include "core/json.h"
#include "platform/sqlcipher/sql_value.h"

#include <QList>
#include <QString>

class SqlCipherDatabase;
struct sqlite3;
struct sqlite3_stmt;

// One prepared statement. The text must hold exactly one statement; values go in
// through bind, never into the text.
class SqlStatement {
public:
    SqlStatement(SqlCipherDatabase &db, const QString &sql);
    ~SqlStatement();
    SqlStatement(const SqlStatement &) = delete;
    SqlStatement &operator=(const SqlStatement &) = delete;

    int parameterCount() const;
    // index counts from 1, as in SQL.
    void bind(int index, const SqlValue &value);
    // Binds every parameter in order; the count must match the statement's.
    void bindAll(const SqlParams &params);

    // True while a row is ready; false at the end. Errors throw.
    bool step();
    int columnCount() const;
    QString columnName(int column) const;
    // Integer, real, string (UTF-8), binary or null.
    Json value(int column) const;
    // The current row as an object, keys in column order.
    Json row() const;
    // Steps to the end, collecting the rows.
    QList<Json> rows();
    // Back to the start; bindings stay.
    void reset();

private:
    sqlite3 *m_db;
    sqlite3_stmt *m_stmt = nullptr;
};
