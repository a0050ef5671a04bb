#pragma once

#include <QtGlobal>
#include <chrono>

namespace Test {

// Real-time limits in tests are multiplied by this (SIMTRIAL_TEST_TIME_SCALE, at
// least 1): under the sanitizers on a busy machine everything runs several times
// slower, and a limit meant to catch a stuck test must not catch a slow one.
inline int timeScale()
{
    static const int scale = qMax(1, qEnvironmentVariableIntValue("SIMTRIAL_TEST_TIME_SCALE"));
    return scale;
}

inline std::chrono::milliseconds scaled(std::chrono::milliseconds limit) { return limit * timeScale(); }

} // namespace Test
