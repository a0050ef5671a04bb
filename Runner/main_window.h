#pragma once

#include <QCoro/QCoroTask>
#include <QMainWindow>

// The main window: title, default size, and the geometry of the last run. Closing it
// first asks the pages that want a word (a running exam); only a termination signal
// closes it without asking.
class MainWindow : public QMainWindow {
    Q_OBJECT
public:
    explicit MainWindow(QWidget *parent = nullptr);
    static QSize defaultSize() { return {1280, 820}; }

Q_SIGNALS:
    // Once, after the first frame of the window was painted.
    void firstFramePainted();

protected:
    bool event(QEvent *event) override;
    void closeEvent(QCloseEvent *event) override;

private:
    QCoro::Task<void> confirmThenClose();

    bool m_painted = false;
    bool m_asking = false;
    bool m_closeConfirmed = false;
};
