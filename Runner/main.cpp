#include "app_delegate.h"
#include "main.h"
#include "main_window.h"
#include "plugin_registration.h"
#include "platform/plugin_registry.h"

#include "core/console.h"

#include <QElapsedTimer>

int main(int argc, char **argv)
{
    QElapsedTimer sinceStart;
    sinceStart.start();
    AppDelegate app(argc, argv);
    PluginRegistry registry;
    MainWindow window;
    RegisterGeneratedPlugins(registry);
    SimtrialApp::run(registry, window);
    QObject::connect(&window, &MainWindow::firstFramePainted, &window, [&] {
        Console::print(QStringLiteral("🪟 [Host] First frame painted after %1 ms").arg(sinceStart.elapsed()));
        SimtrialApp::onFirstFrame();
    });
    window.show();
    return app.exec();
}
