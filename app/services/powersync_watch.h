#pragma once

#include "core/async.h"
#include "core/errors.h"
#include "core/json.h"
#include "platform/sqlcipher/sql_watch.h"
#include "platform/sqlcipher/sqlcipher_database.h"

#include <QList>
#include <QMetaObject>
#include <QObject>
#include <QPointer>
#include <QCoro/QCoroTask>
#include <functional>
#include <optional>
#include <memory>

// The database a service has open right now (null: none). Live lists follow it, so a
// list made before the first open, or across a wipe or a re-open, re-binds to the
// database in use instead of going silent.
class SyncDatabaseBinding : public QObject {
    Q_OBJECT
public:
    using QObject::QObject;
    SqlCipherDatabase *database() const { return m_database; }
    void rebind(SqlCipherDatabase *database)
    {
        m_database = database;
        Q_EMIT rebound();
    }

Q_SIGNALS:
    void rebound();

private:
    QPointer<SqlCipherDatabase> m_database;
};

// The signals of a live list; see SyncListWatch. Deleting the watch ends it.
class SyncWatchBase : public QObject {
    Q_OBJECT
public:
    using QObject::QObject;
    bool hasValue() const { return m_hasValue; }

Q_SIGNALS:
    // latest() holds a fresh list.
    void changed();
    void failed(const QString &error);

protected:
    bool m_hasValue = false;
};

// A live query's rows turned into values: a fresh list after every change to the
// watched table, one per event-loop turn at most.
template <typename T>
class SyncListWatch : public SyncWatchBase {
public:
    using Mapper = std::function<QList<T>(const QList<Json> &rows)>;
    // A mapping that may leave the event loop (another thread does the work). One runs
    // at a time; changes meanwhile lead to one more run on the latest rows.
    using AsyncMapper = std::function<QCoro::Task<QList<T>>(QList<Json> rows)>;
    // The live query on a database that is open.
    using QueryMaker = std::function<std::unique_ptr<SqlWatch>(SqlCipherDatabase *database)>;

    // Without a query (no database): one empty list on the next turn, then nothing.
    SyncListWatch(std::unique_ptr<SqlWatch> query, Mapper mapper) : m_mapper(std::move(mapper))
    {
        attach(std::move(query));
    }

    // Follows binding: runs the query on each database it names, and delivers one
    // empty list whenever it names none.
    SyncListWatch(SyncDatabaseBinding *binding, QueryMaker makeQuery, Mapper mapper)
        : m_binding(binding), m_makeQuery(std::move(makeQuery)), m_mapper(std::move(mapper))
    {
        if (binding)
            connect(binding, &SyncDatabaseBinding::rebound, this, [this] { bind(); });
        bind();
    }

    SyncListWatch(SyncDatabaseBinding *binding, QueryMaker makeQuery, AsyncMapper mapper)
        : m_binding(binding), m_makeQuery(std::move(makeQuery)), m_asyncMapper(std::move(mapper))
    {
        if (binding)
            connect(binding, &SyncDatabaseBinding::rebound, this, [this] { bind(); });
        bind();
    }

    const QList<T> &latest() const { return m_latest; }

private:
    void bind()
    {
        SqlCipherDatabase *database = m_binding ? m_binding->database() : nullptr;
        attach(database ? m_makeQuery(database) : nullptr);
    }
    void attach(std::unique_ptr<SqlWatch> query)
    {
        if (m_query) {
            // The old query may be the one whose signal led here.
            m_query->disconnect(this);
            m_query.release()->deleteLater();
        }
        m_query = std::move(query);
        ++m_attachment;
        if (!m_query) {
            const quint64 attachment = m_attachment;
            QMetaObject::invokeMethod(
                this,
                [this, attachment] {
                    if (attachment == m_attachment)
                        deliver({});
                },
                Qt::QueuedConnection);
            return;
        }
        connect(m_query.get(), &SqlWatch::changed, this, [this] { map(); });
        connect(m_query.get(), &SqlWatch::failed, this, &SyncWatchBase::failed);
    }

    void map()
    {
        if (m_asyncMapper) {
            m_mapAgain = m_mapping;
            if (!m_mapping)
                spawn(mapAsync(), QStringLiteral("SyncListWatch.map"));
            return;
        }
        try {
            deliver(m_mapper(m_query->rows()));
        } catch (const AppError &e) {
            Q_EMIT failed(e.message());
        } catch (const std::exception &e) {
            Q_EMIT failed(QString::fromUtf8(e.what()));
        }
    }
    QCoro::Task<void> mapAsync()
    {
        QPointer<SyncWatchBase> alive(this);
        m_mapping = true;
        do {
            m_mapAgain = false;
            const quint64 attachment = m_attachment;
            std::optional<QList<T>> values;
            std::optional<QString> error;
            try {
                auto mapping = m_asyncMapper(m_query ? m_query->rows() : QList<Json>{});
                values = co_await mapping;
            } catch (const AppError &e) {
                error = e.message();
            } catch (const std::exception &e) {
                error = QString::fromUtf8(e.what());
            }
            if (!alive)
                co_return;
            // Rows of a database since dropped or replaced are not delivered.
            if (attachment != m_attachment)
                continue;
            if (values)
                deliver(std::move(*values));
            else if (!m_mapAgain)
                Q_EMIT failed(*error);
        } while (m_mapAgain && m_query);
        m_mapping = false;
    }
    void deliver(QList<T> values)
    {
        m_latest = std::move(values);
        m_hasValue = true;
        Q_EMIT changed();
    }

    QPointer<SyncDatabaseBinding> m_binding;
    QueryMaker m_makeQuery;
    std::unique_ptr<SqlWatch> m_query;
    quint64 m_attachment = 0;
    Mapper m_mapper;
    AsyncMapper m_asyncMapper;
    bool m_mapping = false;
    bool m_mapAgain = false;
    QList<T> m_latest;
};
