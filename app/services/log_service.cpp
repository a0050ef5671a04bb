#include "services/log_service.h"

#include "core/console.h"

#include <QDateTime>
#include <limits>
#include <mutex>

namespace {
// Recursive: a console sink may itself log.
std::recursive_mutex g_mutex;
LogService::TimeSource g_timeSource;

QString logStampOf(const QTime &time) { return time.toString(QStringLiteral("HH:mm:ss")); }

// The local clock's stamp, looked up once per second of the system clock: a local-time
// lookup asks the time-zone database each call and cost more than the rest of a line.
// Called under g_mutex.
QString logLocalClockStamp()
{
    static qint64 second = std::numeric_limits<qint64>::min();
    static QString stamp;
    const qint64 now = QDateTime::currentSecsSinceEpoch();
    if (now != second) {
        second = now;
        stamp = logStampOf(QDateTime::fromSecsSinceEpoch(now).time());
    }
    return stamp;
}
} // namespace

QStringList LogService::_logs;

void LogService::log(const QString &message)
{
    std::lock_guard lock(g_mutex);
    const QString stamp = g_timeSource ? logStampOf(g_timeSource()) : logLocalClockStamp();
    const QString line = QLatin1Char('[') + stamp + QStringLiteral("] ") + message;
    _logs.append(line);
    // Printed under the lock so the console shows lines in the order they were kept.
    Console::print(line);
}

QString LogService::getLogs()
{
    std::lock_guard lock(g_mutex);
    return _logs.join(QLatin1Char('\n'));
}

void LogService::clear()
{
    std::lock_guard lock(g_mutex);
    _logs.clear();
}

QStringList LogService::lines()
{
    std::lock_guard lock(g_mutex);
    return _logs;
}

LogService::TimeSource LogService::setTimeSource(TimeSource source)
{
    std::lock_guard lock(g_mutex);
    std::swap(g_timeSource, source);
    return source;
}
