#include "platform/realtime_database/push_id_generator.h"

#include <QRandomGenerator>
#include <algorithm>

PushIdGenerator::PushIdGenerator(Clock *clock, Random random)
    : m_clock(Clock::orSystem(clock)),
      m_random(random ? std::move(random) : Random([] { return QRandomGenerator::global()->generate(); }))
{
}

QString PushIdGenerator::next() { return next(m_clock.msecsSinceEpoch()); }

QString PushIdGenerator::next(qint64 nowMs)
{
    const bool sameTime = nowMs == m_lastTime;
    m_lastTime = nowMs;

    char id[20];
    qint64 t = std::max<qint64>(nowMs, 0);
    for (int i = 7; i >= 0; --i) {
        id[i] = alphabet[t % 64];
        t /= 64;
    }
    if (!sameTime) {
        for (int &r : m_lastRandom)
            r = int(m_random() & 63u);
    } else {
        int i = 11;
        for (; i >= 0 && m_lastRandom[size_t(i)] == 63; --i)
            m_lastRandom[size_t(i)] = 0;
        if (i >= 0)
            ++m_lastRandom[size_t(i)];
    }
    for (int i = 0; i < 12; ++i)
        id[8 + i] = alphabet[m_lastRandom[size_t(i)]];
    return QString::fromLatin1(id, 20);
}
