#pragma once

#include "core/quit_work.h"

#include <QCoro/QCoroTask>
#include <chrono>

class AppContext;
class PluginRegistry;
class QMainWindow;

// The app library's entry point: the host hands over its window and the platform
// layers it registered; the app builds its root inside the window.
namespace SimtrialApp {
// Start-up, one step after the other; completes once the root is in the window, which
// the host then shows. A failing step prints its error and start-up goes on.
QCoro::Task<void> run(PluginRegistry &registry, QMainWindow &window);
// The context the root hands to screens; valid after run().
AppContext &context();
// The host calls this after the first frame is on screen; starts, once, what start-up
// registered for then.
void onFirstFrame();
// The host calls this once its event loop has ended, before the window goes: the pages
// close (an exam still running is submitted), then the work that must not be cut off
// (QuitWork) gets up to `limit` to end.
void shutdown(QMainWindow &window, std::chrono::milliseconds limit = QuitWork::bound);
} // namespace SimtrialApp
