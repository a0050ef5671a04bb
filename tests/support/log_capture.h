#pragma once

#include "services/log_service.h"

#include "core/console.h"

#include <QStringList>
#include <QTime>
#include <mutex>

// For the life of the object: the application log starts empty, console output is
// collected instead of printed, and the log clock can be fixed. Everything is put
// back (and the log emptied) on destruction.
class LogCapture {
public:
    LogCapture();
    ~LogCapture();
    LogCapture(const LogCapture &) = delete;
    LogCapture &operator=(const LogCapture &) = delete;

    // Lines kept by LogService since construction.
    QStringList lines() const { return LogService::lines(); }
    // Every console line printed since construction (log lines included).
    QStringList console() const;
    // Whether some log line contains the fragment.
    bool contains(const QString &fragment) const;
    // The log lines without their "[HH:mm:ss] " stamp.
    QStringList messages() const;

    void setTime(QTime time);

private:
    mutable std::mutex m_mutex;
    QStringList m_console;
    Console::Sink m_previousSink;
    LogService::TimeSource m_previousTime;
};
