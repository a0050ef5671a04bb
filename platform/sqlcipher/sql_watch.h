#pragma once

#include "core/json.h"
#include "platform/sqlcipher/sql_reader.h"
#include "platform/sqlcipher/sql_value.h"

#include <QList>
#include <QObject>
#include <QPointer>
#include <QSet>
#include <QString>
#include <QStringList>

class SqlCipherDatabase;

// A live query: runs on the next event-loop turn, then again after every committed
// change to one of its tables, at most once per turn. Ends quietly when the database
// goes away.
class SqlWatch : public QObject {
    Q_OBJECT
public:
    // Runs on db's thread.
    SqlWatch(SqlCipherDatabase *db, QString sql, SqlParams params, const QStringList &tables,
             QObject *parent = nullptr);
    // Runs on reader's thread, one run at a time: changes during a run lead to one more.
    // db (reader's file) still tells of the changes; either one going away ends the watch.
    SqlWatch(SqlCipherDatabase *db, SqlReader *reader, QString sql, SqlParams params, const QStringList &tables,
             QObject *parent = nullptr);

    // The latest result; empty before the first run.
    const QList<Json> &rows() const { return m_rows; }
    bool hasResult() const { return m_hasResult; }

Q_SIGNALS:
    // rows() holds a fresh result.
    void changed();
    // A run failed; rows() keeps the previous result.
    void failed(const QString &error);

private:
    void scheduleRun();
    void run();
    void onTablesChanged(const QSet<QString> &tables);
    void onRead(const SqlReader::Result &result);

    QPointer<SqlCipherDatabase> m_db;
    QPointer<SqlReader> m_reader;
    const bool m_viaReader = false;
    bool m_reading = false;
    bool m_readAgain = false;
    QString m_sql;
    SqlParams m_params;
    QSet<QString> m_tables;
    QList<Json> m_rows;
    bool m_hasResult = false;
    bool m_runScheduled = false;
};
