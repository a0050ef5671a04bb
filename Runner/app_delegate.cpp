#include "app_delegate.h"

#include "core/silent_report.h"

AppDelegate::AppDelegate(int &argc, char **argv) : QApplication(argc, argv)
{
    setApplicationName(QStringLiteral("simtrial"));
    setOrganizationName(QStringLiteral("simtrial"));
    setApplicationDisplayName(QStringLiteral("SimTrial"));
    setApplicationVersion(QStringLiteral(SIMTRIAL_VERSION));
    setQuitOnLastWindowClosed(true);
}

bool AppDelegate::notify(QObject *receiver, QEvent *event)
{
    try {
        return QApplication::notify(receiver, event);
    } catch (...) {
        SilentReport::report(std::current_exception(), QStringLiteral("Uncaught error in event handler"));
        return false;
    }
}
