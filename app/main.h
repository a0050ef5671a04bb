#pragma once

class AppContext;
class PluginRegistry;
class QMainWindow;

// The app library's entry point: the host hands over its window and the platform
// layers it registered; the app builds its root inside the window.
namespace SimtrialApp {
void run(PluginRegistry &registry, QMainWindow &window);
// The context the root hands to screens; valid after run().
AppContext &context();
// Work that waits for the first frame on screen.
void onFirstFrame();
} // namespace SimtrialApp
