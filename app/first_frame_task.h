#pragma once

#include "core/json.h"
#include "core/watch.h"

#include <QCoro/QCoroTask>
#include <functional>
#include <memory>

class QObject;
class TimerFactory;

// What starts once the first frame is on screen. Each step starts as soon as the one
// before it waits; none is awaited, and a failing one prints its line and stops alone.
struct FirstFrameTask {
    std::function<QCoro::Task<void>()> errorReports;
    std::function<void()> secureScreen;
    // The system configuration stream; "isTestModeGlobal" in it sets the advertising test mode.
    std::function<std::shared_ptr<Watch<Json>>()> systemConfig;
    std::function<void(bool)> updateTestMode;
    // Bounded by 5 s; the bound stops the waiting only.
    std::function<QCoro::Task<void>()> advertising;
    TimerFactory *timers = nullptr;

    // The configuration listener lives as long as owner.
    void start(QObject *owner) const;
};
