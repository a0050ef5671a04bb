#pragma once

#include "core/errors.h"
#include "core/json.h"
#include "platform/sqlcipher/sql_watch.h"

#include <QList>
#include <QMetaObject>
#include <QObject>
#include <functional>
#include <memory>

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

    // Without a query (no database): one empty list on the next turn, then nothing.
    SyncListWatch(std::unique_ptr<SqlWatch> query, Mapper mapper)
        : m_query(std::move(query)), m_mapper(std::move(mapper))
    {
        if (!m_query) {
            QMetaObject::invokeMethod(this, [this] { deliver({}); }, Qt::QueuedConnection);
            return;
        }
        connect(m_query.get(), &SqlWatch::changed, this, [this] { map(); });
        connect(m_query.get(), &SqlWatch::failed, this, &SyncWatchBase::failed);
    }

    const QList<T> &latest() const { return m_latest; }

private:
    void map()
    {
        try {
            deliver(m_mapper(m_query->rows()));
        } catch (const AppError &e) {
            Q_EMIT failed(e.message());
        } catch (const std::exception &e) {
            Q_EMIT failed(QString::fromUtf8(e.what()));
        }
    }
    void deliver(QList<T> values)
    {
        m_latest = std::move(values);
        m_hasValue = true;
        Q_EMIT changed();
    }

    std::unique_ptr<SqlWatch> m_query;
    Mapper m_mapper;
    QList<T> m_latest;
};
