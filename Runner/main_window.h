#pragma once

#include <QMainWindow>

// The main window: title, default size, and the geometry of the last run.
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
    bool m_painted = false;
};
