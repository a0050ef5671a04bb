#include "support/log_capture.h"

LogCapture::LogCapture()
{
    LogService::clear();
    m_previousSink = Console::setSink([this](const QString &line) {
        std::lock_guard lock(m_mutex);
        m_console.append(line);
    });
    m_previousTime = LogService::setTimeSource(nullptr);
    LogService::setTimeSource(m_previousTime);
}

LogCapture::~LogCapture()
{
    LogService::setTimeSource(std::move(m_previousTime));
    Console::setSink(std::move(m_previousSink));
    LogService::clear();
}

QStringList LogCapture::console() const
{
    std::lock_guard lock(m_mutex);
    return m_console;
}

bool LogCapture::contains(const QString &fragment) const
{
    for (const QString &line : lines())
        if (line.contains(fragment))
            return true;
    return false;
}

QStringList LogCapture::messages() const
{
    QStringList out;
    for (const QString &line : lines())
        out.append(line.mid(QStringLiteral("[HH:mm:ss] ").size()));
    return out;
}

void LogCapture::setTime(QTime time)
{
    LogService::setTimeSource([time] { return time; });
}
