#include "main_window.h"

#include <QCloseEvent>
#include <QSettings>
#include <QTimer>

namespace {
const QString kGeometryKey = QStringLiteral("window/geometry");
}

MainWindow::MainWindow(QWidget *parent) : QMainWindow(parent)
{
    setObjectName(QStringLiteral("main_window"));
    setWindowTitle(QStringLiteral("SimTrial"));
    resize(defaultSize());
    setMinimumSize(800, 560);
    const QByteArray saved = QSettings().value(kGeometryKey).toByteArray();
    if (!saved.isEmpty())
        restoreGeometry(saved);
}

bool MainWindow::event(QEvent *event)
{
    const bool handled = QMainWindow::event(event);
    if (event->type() == QEvent::Paint && !m_painted) {
        m_painted = true;
        // After the paint has been flushed, not while it is in progress.
        QTimer::singleShot(0, this, &MainWindow::firstFramePainted);
    }
    return handled;
}

void MainWindow::closeEvent(QCloseEvent *event)
{
    QSettings().setValue(kGeometryKey, saveGeometry());
    QMainWindow::closeEvent(event);
}
