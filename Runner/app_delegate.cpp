#include "app_delegate.h"

#include "core/console.h"
#include "core/silent_report.h"

#include <QSocketNotifier>
#include <csignal>
#include <sys/socket.h>
#include <unistd.h>

namespace {
int g_signalFds[2] = {-1, -1};

void onSignal(int)
{
    const char c = 1;
    // Only async-signal-safe work here; the event loop does the rest.
    [[maybe_unused]] auto n = ::write(g_signalFds[0], &c, 1);
}
} // namespace

AppDelegate::AppDelegate(int &argc, char **argv) : QApplication(argc, argv)
{
    setApplicationName(QStringLiteral("simtrial"));
    setOrganizationName(QStringLiteral("simtrial"));
    setApplicationDisplayName(QStringLiteral("SimTrial"));
    setApplicationVersion(QStringLiteral(SIMTRIAL_VERSION));
    setQuitOnLastWindowClosed(true);
    installSignalHandlers();
}

AppDelegate::~AppDelegate()
{
    std::signal(SIGTERM, SIG_DFL);
    std::signal(SIGINT, SIG_DFL);
}

void AppDelegate::installSignalHandlers()
{
    if (::socketpair(AF_UNIX, SOCK_STREAM, 0, g_signalFds) != 0)
        return;
    m_signalNotifier = new QSocketNotifier(g_signalFds[1], QSocketNotifier::Read, this);
    connect(m_signalNotifier, &QSocketNotifier::activated, this, [] {
        char c;
        [[maybe_unused]] auto n = ::read(g_signalFds[1], &c, 1);
        s_terminating = true;
        closeAllWindows();
        quit();
    });
    struct sigaction action {};
    action.sa_handler = onSignal;
    sigemptyset(&action.sa_mask);
    action.sa_flags = SA_RESTART;
    sigaction(SIGTERM, &action, nullptr);
    sigaction(SIGINT, &action, nullptr);
}

bool AppDelegate::notify(QObject *receiver, QEvent *event)
{
    try {
        return QApplication::notify(receiver, event);
    } catch (...) {
        const std::exception_ptr error = std::current_exception();
        Console::print(QStringLiteral("❌ [Qt] Uncaught error in an event handler: ") + SilentReport::describe(error));
        SilentReport::report(error, QString::fromLatin1(frameworkErrorContext));
        return false;
    }
}
