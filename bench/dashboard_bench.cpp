// Start-up: the program's first frame against a bare Qt window, and a guest's way from
// process start to the painted dashboard, with the resident memory there. Each figure is
// a fresh process, started offscreen with its own temporary home:
//   first_frame/login      simtrial_app with a fresh home (the login page) and the bare
//                          window (bench_bare_window: linked to Qt Widgets alone),
//                          started in turn; ratio = median app / median bare window
//   first_frame/dashboard  the same with a remembered guest (the dashboard)
//   Both also start bench_loaded_window, the bare window linked to the app's libraries:
//   floor_ratio = its median / the bare window's, what the libraries the app maps
//   before its main cost; over_floor_ms = median app - median loaded window, the app's
//   own work up to its first frame.
//   guest_dashboard        this program as the host (no web engine linked): the login
//                          screen, "continue as guest", then the dashboard's first paint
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
#include <QDir>
#include <QDirIterator>
#include <QElapsedTimer>
#include <QFileInfo>
#include <QFile>
#include <QProcess>
#include <QPushButton>
#include <QTemporaryDir>
#include <QTimer>
#include <algorithm>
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

// Starts program in home, waits for marker on its console; the seconds it took and
// the RSS there (from the line when it carries one, else from /proc). Zero seconds when
// the program ended before the marker.
std::pair<double, double> launch(const QString &program, const QStringList &arguments, const QByteArray &marker,
                                 const QTemporaryDir &home)
{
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
    const double seconds = double(timer.nsecsElapsed()) / 1e9;
    double rss = 0;
    if (out.contains(marker)) {
        const QByteArray line = out.mid(out.indexOf(marker)).split('\n').value(0);
        bool numeric = false;
        const double fromLine = line.split(' ').value(1).toDouble(&numeric);
        rss = numeric ? fromLine : rssMb(QStringLiteral("/proc/%1/status").arg(process.processId()));
    }
    process.terminate();
    if (!process.waitForFinished(30000))
        process.kill();
    return {out.contains(marker) ? seconds : 0.0, rss};
}

QString self;

void copyTree(const QString &from, const QString &to)
{
    QDir().mkpath(to);
    QDirIterator it(from, QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot, QDirIterator::Subdirectories);
    while (it.hasNext()) {
        const QString path = it.next();
        const QString target = to + path.mid(from.size());
        if (it.fileInfo().isDir())
            QDir().mkpath(target);
        else
            QFile::copy(path, target);
    }
}

// A home in which a guest has signed in once: the next start shows the dashboard.
const QTemporaryDir &rememberedGuestHome()
{
    static QTemporaryDir home;
    static const bool ready = [] {
        return launch(self, {QStringLiteral("--guest-dashboard")}, "DASHBOARD", home).first > 0;
    }();
    (void)ready;
    return home;
}

double median(QList<double> values)
{
    std::sort(values.begin(), values.end());
    return values.isEmpty() ? 0 : values.at(values.size() / 2);
}

// The app and the bare window, one after the other in every iteration, so that both
// see the same load on the machine.
void first_frame(benchmark::State &state, bool rememberedGuest)
{
    QList<double> app;
    QList<double> bare;
    QList<double> loaded;
    double rss = 0;
    for (auto _ : state) {
        QTemporaryDir bareHome;
        const double reference = launch(QStringLiteral(SIMTRIAL_BARE_WINDOW_PATH), {}, "FRAME", bareHome).first;
        const double floor = launch(QStringLiteral(SIMTRIAL_LOADED_WINDOW_PATH), {}, "FRAME", bareHome).first;
        QTemporaryDir home;
        if (rememberedGuest)
            copyTree(rememberedGuestHome().path(), home.path());
        const auto [seconds, appRss] = launch(QStringLiteral(SIMTRIAL_APP_PATH), {}, "First frame painted", home);
        if (reference <= 0 || floor <= 0 || seconds <= 0) {
            state.SkipWithError("a program ended before its first frame");
            return;
        }
        state.SetIterationTime(seconds);
        app << seconds;
        bare << reference;
        loaded << floor;
        rss = appRss;
    }
    state.counters["app_ms"] = median(app) * 1e3;
    state.counters["bare_window_ms"] = median(bare) * 1e3;
    state.counters["ratio"] = median(app) / median(bare);
    state.counters["floor_ratio"] = median(loaded) / median(bare);
    state.counters["over_floor_ms"] = (median(app) - median(loaded)) * 1e3;
    state.counters["rss_mb"] = rss;
}

void guest_dashboard(benchmark::State &state)
{
    double rss = 0;
    for (auto _ : state) {
        QTemporaryDir home;
        const auto [seconds, atDashboard] = launch(self, {QStringLiteral("--guest-dashboard")}, "DASHBOARD", home);
        if (seconds <= 0) {
            state.SkipWithError("the program ended before the dashboard");
            return;
        }
        state.SetIterationTime(seconds);
        rss = atDashboard;
    }
    state.counters["rss_mb"] = rss;
}

} // namespace

BENCHMARK_CAPTURE(first_frame, login, false)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(15);
BENCHMARK_CAPTURE(first_frame, dashboard, true)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(15);
BENCHMARK(guest_dashboard)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(10);

int main(int argc, char **argv)
{
    for (int i = 1; i < argc; ++i) {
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
