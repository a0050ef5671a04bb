#pragma once

#include "core/console.h"

#include <QStringList>
#include <mutex>

// Collects console lines for the life of the object instead of printing them, then
// puts the previous sink back.
class ConsoleCapture {
public:
    ConsoleCapture();
    ~ConsoleCapture();
    ConsoleCapture(const ConsoleCapture &) = delete;
    ConsoleCapture &operator=(const ConsoleCapture &) = delete;

    QStringList lines() const;
    // Lines that contain text.
    QStringList matching(const QString &text) const;
    void clear();

private:
    mutable std::mutex m_mutex;
    QStringList m_lines;
    Console::Sink m_previous;
};
