#pragma once

#include "core/clock.h"

#include <QString>
#include <QtGlobal>
#include <array>
#include <functional>

// Child keys made by push(), in the service's form: 8 characters of the millisecond
// time and 12 random ones, all from a 64-character alphabet in ascending order, so keys
// sort by creation time. Within one millisecond the random part counts up by one, so
// keys made in a burst still sort in the order they were made.
class PushIdGenerator {
public:
    using Random = std::function<quint32()>; // any value; its low 6 bits are used

    static constexpr const char alphabet[] = "-0123456789ABCDEFGHIJKLMNOPQRSTUVWXYZ_abcdefghijklmnopqrstuvwxyz";

    explicit PushIdGenerator(Clock *clock = nullptr, Random random = {});
    QString next();
    QString next(qint64 nowMs);

private:
    Clock &m_clock;
    Random m_random;
    qint64 m_lastTime = -1;
    std::array<int, 12> m_lastRandom{};
};
