#pragma once

#include <QElapsedTimer>
#include <QObject>
#include <QTest>
#include <QTimer>

#include <algorithm>

namespace Test {

// The longest time the window's event loop went without turning, from construction to
// stop(): a 10 ms timer on this thread that notes how late each tick came.
class WindowGaps {
public:
    WindowGaps()
    {
        QObject::connect(&m_tick, &QTimer::timeout, [this] { m_longest = std::max(m_longest, m_since.restart()); });
        m_since.start();
        m_tick.start(10);
    }
    qint64 stop()
    {
        // A last tick closes the gap the end of the work was in.
        QTest::qWait(30);
        m_tick.stop();
        return m_longest;
    }

private:
    QTimer m_tick;
    QElapsedTimer m_since;
    qint64 m_longest = 0;
};

} // namespace Test
