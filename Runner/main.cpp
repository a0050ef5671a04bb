#include "app_delegate.h"
#include "main.h"
#include "main_window.h"
#include "plugin_registration.h"
#include "platform/plugin_registry.h"

int main(int argc, char **argv)
{
    AppDelegate app(argc, argv);
    PluginRegistry registry;
    MainWindow window;
    RegisterGeneratedPlugins(registry);
    SimtrialApp::run(registry, window);
    window.show();
    return app.exec();
}
