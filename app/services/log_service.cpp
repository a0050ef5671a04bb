#include "services/log_service.h"

#include "core/console.h"

#include <mutex>

namespace {
// Recursive: a console sink may itself log.
std::recursive_mutex g_mutex;
LogService::TimeSource g_timeSource;
} // namespace

QStringList LogService::_logs;

void LogService::log(const QString &message)
{
    std::lock_guard lock(g_mutex);
    const QTime now = g_timeSource ? g_timeSource() : QTime::currentTime();
    const QString line = QLatin1Char('[') + now.toString(QStringLiteral("HH:mm:ss")) + QStringLiteral("] ") + message;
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
