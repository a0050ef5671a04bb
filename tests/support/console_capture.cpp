#include "support/console_capture.h"

ConsoleCapture::ConsoleCapture()
{
    m_previous = Console::setSink([this](const QString &line) {
        std::lock_guard lock(m_mutex);
        m_lines << line;
    });
}

ConsoleCapture::~ConsoleCapture()
{
    Console::setSink(std::move(m_previous));
}

QStringList ConsoleCapture::lines() const
{
    std::lock_guard lock(m_mutex);
    return m_lines;
}

QStringList ConsoleCapture::matching(const QString &text) const
{
    return lines().filter(text);
}

void ConsoleCapture::clear()
{
    std::lock_guard lock(m_mutex);
    m_lines.clear();
}
