#pragma once

#include <QCoro/QCoroTask>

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
} // namespace SimtrialApp
