#pragma once

#include <QApplication>

// The application object. notify() is the last net: no exception may escape
// into Qt's event loop, so whatever reaches it becomes a silent report.
class AppDelegate : public QApplication {
    Q_OBJECT
public:
    AppDelegate(int &argc, char **argv);
    bool notify(QObject *receiver, QEvent *event) override;
};
