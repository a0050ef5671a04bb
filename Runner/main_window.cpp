#include "main_window.h"

#include <QCloseEvent>
#include <QSettings>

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

void MainWindow::closeEvent(QCloseEvent *event)
{
    QSettings().setValue(kGeometryKey, saveGeometry());
    QMainWindow::closeEvent(event);
}
