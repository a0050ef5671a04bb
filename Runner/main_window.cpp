#include "main_window.h"

#include "app_delegate.h"
#include "core/async.h"
#include "core/ui/close_prompt.h"
#include "core/ui/page_navigator.h"

#include <QCloseEvent>
#include <QPointer>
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
    auto *pages = findChild<PageNavigator *>();
    if (!m_closeConfirmed && !AppDelegate::isTerminating() && pages && ClosePrompts::anyAsks(*pages)) {
        event->ignore();
        // A second request is the user still waiting for the first: its prompt hears it.
        if (m_asking)
            ClosePrompts::closeRequestedAgain();
        else
            spawn(confirmThenClose(), QStringLiteral("MainWindow close"));
        return;
    }
    m_closeConfirmed = false;
    QSettings().setValue(kGeometryKey, saveGeometry());
    QMainWindow::closeEvent(event);
}

QCoro::Task<void> MainWindow::confirmThenClose()
{
    QPointer<MainWindow> self(this);
    auto *pages = findChild<PageNavigator *>();
    if (!pages)
        co_return;
    m_asking = true;
    const bool close = co_await ClosePrompts::confirm(*pages);
    if (!self)
        co_return;
    m_asking = false;
    if (!close)
        co_return;
    m_closeConfirmed = true;
    this->close();
}
