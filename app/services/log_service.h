#pragma once

#include <QString>
#include <QStringList>
#include <QTime>
#include <functional>

// The application log: every line is stamped "[HH:mm:ss] " with the local time of
// day, kept for the administrators' log viewers for the whole run and echoed to the
// console. Safe to call from any thread; lines keep the order of the calls.
class LogService {
public:
    // Local time of day used for the stamp; tests fix it.
    using TimeSource = std::function<QTime()>;

    static void log(const QString &message);
    // All lines joined by "\n", oldest first; the empty text when there are none.
    static QString getLogs();
    static void clear();
    // The kept lines, oldest first.
    static QStringList lines();

    // Replaces the clock; an empty one restores the local clock. Returns the previous.
    static TimeSource setTimeSource(TimeSource source);

private:
    static QStringList _logs;
};
