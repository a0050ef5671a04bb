#pragma once

class PluginRegistry;
class QMainWindow;

// The app library's entry point: the host hands over its window and the platform
// layers it registered; the app builds its root inside the window.
namespace SimtrialApp {
void run(PluginRegistry &registry, QMainWindow &window);
}
