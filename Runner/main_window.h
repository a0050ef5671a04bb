#pragma once

#include <QMainWindow>

class PreferenceStore;

// The main window: title, default size, and the geometry of the last run.
class MainWindow : public QMainWindow {
    Q_OBJECT
public:
    explicit MainWindow(QWidget *parent = nullptr);
    static QSize defaultSize() { return {1280, 820}; }

protected:
    void closeEvent(QCloseEvent *event) override;
};
