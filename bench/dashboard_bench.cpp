// Start-up to the exam list: a guest's way from process start to the painted dashboard,
// and the resident memory there, beside a bare Qt window and the real program's first
// frame, all started in the same run. Each figure is a fresh process, started offscreen
// with its own temporary home:
//   bare_window         a QMainWindow's first paint
//   app_first_frame     simtrial_app's first frame (the login screen), read from its console
//   guest_dashboard     this program as the host (no web engine linked): the login screen,
//                       "continue as guest", then the dashboard's first paint
// Counter rss_mb is the process's resident set (VmRSS) at that moment.
#include "app_delegate.h"
#include "core/async.h"
#include "main.h"
#include "main_window.h"
#include "plugin_registration.h"
#include "platform/plugin_registry.h"
#include "screens/dashboard_screen.h"

#include <benchmark/benchmark.h>

#include <QApplication>
#include <QElapsedTimer>
#include <QFile>
#include <QMainWindow>
#include <QProcess>
#include <QPushButton>
#include <QTemporaryDir>
#include <QTimer>
#include <cstdio>

namespace {

double rssMb(const QString &statusFile)
{
    QFile file(statusFile);
    if (!file.open(QIODevice::ReadOnly))
        return 0;
    for (const QByteArray &line : file.readAll().split('\n'))
        if (line.startsWith("VmRSS:"))
            return line.mid(6).trimmed().split(' ').value(0).toDouble() / 1024.0;
    return 0;
}

void report(const char *what)
{
    std::printf("%s %.1f\n", what, rssMb(QStringLiteral("/proc/self/status")));
    std::fflush(stdout);
}

// Reports once, after the watched widget's first paint has been flushed.
class FirstPaint : public QObject {
public:
    FirstPaint(QWidget *widget, const char *what) : QObject(widget), m_what(what) { widget->installEventFilter(this); }
    bool eventFilter(QObject *watched, QEvent *event) override
    {
        if (event->type() == QEvent::Paint && !m_done) {
            m_done = true;
            QTimer::singleShot(0, qApp, [what = m_what] {
                report(what);
                QCoreApplication::exit(0);
            });
        }
        return QObject::eventFilter(watched, event);
    }

private:
    const char *m_what;
    bool m_done = false;
};

int runBareWindow(int argc, char **argv)
{
    QApplication app(argc, argv);
    QMainWindow window;
    window.resize(1280, 820);
    new FirstPaint(&window, "FRAME");
    window.show();
    return app.exec();
}

// As the host does: the window appears once the root is built.
QCoro::Task<void> startApp(PluginRegistry &registry, MainWindow &window)
{
    co_await SimtrialApp::run(registry, window);
    window.show();
}

int runGuestDashboard(int argc, char **argv)
{
    AppDelegate app(argc, argv);
    PluginRegistry registry;
    MainWindow window;
    RegisterGeneratedPlugins(registry);
    QObject::connect(&window, &MainWindow::firstFramePainted, &window, [] { SimtrialApp::onFirstFrame(); });
    spawn(startApp(registry, window), QStringLiteral("SimtrialApp.run"));
    bool clicked = false;
    bool watching = false;
    QTimer poll;
    QObject::connect(&poll, &QTimer::timeout, &window, [&] {
        if (!clicked) {
            for (auto *button : window.findChildren<QPushButton *>(QStringLiteral("continue_as_guest")))
                if (button->isVisible()) {
                    clicked = true;
                    button->click();
                    break;
                }
        }
        if (!watching) {
            if (auto *dashboard = window.findChild<DashboardScreen *>()) {
                watching = true;
                new FirstPaint(dashboard, "DASHBOARD");
            }
        }
    });
    poll.start(2);
    return app.exec();
}

QProcessEnvironment freshHome(const QTemporaryDir &home)
{
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("offscreen"));
    env.insert(QStringLiteral("HOME"), home.path());
    env.insert(QStringLiteral("XDG_DATA_HOME"), home.path() + QStringLiteral("/data"));
    env.insert(QStringLiteral("XDG_CONFIG_HOME"), home.path() + QStringLiteral("/config"));
    env.remove(QStringLiteral("DBUS_SESSION_BUS_ADDRESS"));
    return env;
}

// Starts program, waits for marker on its console, returns the RSS there (from the
// line when it carries one, else from /proc).
void measure(benchmark::State &state, const QString &program, const QStringList &arguments, const QByteArray &marker)
{
    double rss = 0;
    for (auto _ : state) {
        QTemporaryDir home;
        QProcess process;
        process.setProcessEnvironment(freshHome(home));
        QElapsedTimer timer;
        timer.start();
        process.start(program, arguments);
        QByteArray out;
        while (!out.contains(marker) && process.state() != QProcess::NotRunning) {
            process.waitForReadyRead(20);
            out += process.readAllStandardOutput();
        }
        state.SetIterationTime(double(timer.nsecsElapsed()) / 1e9);
        if (!out.contains(marker)) {
            state.SkipWithError("the program ended before the marker");
            break;
        }
        const QByteArray line = out.mid(out.indexOf(marker)).split('\n').value(0);
        bool numeric = false;
        const double fromLine = line.split(' ').value(1).toDouble(&numeric);
        rss = numeric ? fromLine : rssMb(QStringLiteral("/proc/%1/status").arg(process.processId()));
        process.terminate();
        if (!process.waitForFinished(30000))
            process.kill();
    }
    state.counters["rss_mb"] = rss;
}

QString self;

void bare_window(benchmark::State &state) { measure(state, self, {QStringLiteral("--bare-window")}, "FRAME"); }
void app_first_frame(benchmark::State &state)
{
    measure(state, QStringLiteral(SIMTRIAL_APP_PATH), {}, "First frame painted");
}
void guest_dashboard(benchmark::State &state) { measure(state, self, {QStringLiteral("--guest-dashboard")}, "DASHBOARD"); }

} // namespace

BENCHMARK(bare_window)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(10);
BENCHMARK(app_first_frame)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(10);
BENCHMARK(guest_dashboard)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(10);

int main(int argc, char **argv)
{
    for (int i = 1; i < argc; ++i) {
        if (qstrcmp(argv[i], "--bare-window") == 0)
            return runBareWindow(argc, argv);
        if (qstrcmp(argv[i], "--guest-dashboard") == 0)
            return runGuestDashboard(argc, argv);
    }
    QCoreApplication app(argc, argv);
    self = QCoreApplication::applicationFilePath();
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
