#include "app_delegate.h"
#include "main.h"
#include "main_window.h"
#include "plugin_registration.h"
#include "platform/plugin_registry.h"
#include "web_engine_view.h"

#include "platform/audio_player.h"

#include "core/async.h"
#include "core/console.h"
#include "core/ui/font_config_warm_up.h"

#include <QElapsedTimer>

namespace {
// The window appears once the app has built its root in it, so the first frame is the root's.
QCoro::Task<void> startApp(PluginRegistry &registry, MainWindow &window)
{
    co_await SimtrialApp::run(registry, window);
    window.show();
}
} // namespace

// A fixed place: the module is built beside the program.
std::shared_ptr<WebViewFactory> makeWebEngineViewFactory()
{
    return std::make_shared<WebEngineModuleFactory>(QCoreApplication::applicationDirPath());
}

std::shared_ptr<AudioPlayerFactory> makeAudioPlayerFactory()
{
    return std::make_shared<AudioModuleFactory>(QCoreApplication::applicationDirPath());
}

int main(int argc, char **argv)
{
    QElapsedTimer sinceStart;
    sinceStart.start();
    // The web engine, loaded later as a module, shares its GL contexts from the start.
    QCoreApplication::setAttribute(Qt::AA_ShareOpenGLContexts);
    AppDelegate app(argc, argv);
    // Joined before the application, whose end releases the font configuration.
    const FontConfigWarmUp fonts;
    PluginRegistry registry;
    MainWindow window;
    RegisterGeneratedPlugins(registry);
    QObject::connect(&window, &MainWindow::firstFramePainted, &window, [&] {
        Console::print(QStringLiteral("🪟 [Host] First frame painted after %1 ms").arg(sinceStart.elapsed()));
        SimtrialApp::onFirstFrame();
    });
    spawn(startApp(registry, window), QStringLiteral("SimtrialApp.run"));
    const int code = app.exec();
    // The pages close (a running exam is submitted), then what they let go of (answers on
    // their way to the store, a lab machine still billed) gets a few seconds to end.
    SimtrialApp::shutdown(window);
    return code;
}
