#pragma once

#include <QApplication>

class QSocketNotifier;

// The application object. notify() is the last net: no exception may escape
// into Qt's event loop, so whatever reaches it becomes a silent report.
// SIGTERM and SIGINT close the windows the normal way, without asking, so the run ends
// cleanly.
class AppDelegate : public QApplication {
    Q_OBJECT
public:
    // The context of the silent report of an error caught here.
    static constexpr const char *frameworkErrorContext = "Qt Framework Error (event handler)";
    AppDelegate(int &argc, char **argv);
    ~AppDelegate() override;
    bool notify(QObject *receiver, QEvent *event) override;
    // A termination signal arrived: windows close without asking.
    static bool isTerminating() { return s_terminating; }

private:
    void installSignalHandlers();
    QSocketNotifier *m_signalNotifier = nullptr;
    static inline bool s_terminating = false;
};
