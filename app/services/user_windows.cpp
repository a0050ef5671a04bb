#include "services/user_windows.h"

#include <QApplication>
#include <QDialog>
#include <QPointer>
#include <QWidget>

namespace {
constexpr const char *kUserWindow = "userWindow";
constexpr const char *kUserWindowClosed = "userWindowClosed";
} // namespace

void UserWindows::mark(QWidget *window)
{
    if (!window)
        return;
    window->setProperty(kUserWindow, true);
    if (auto *dialog = qobject_cast<QDialog *>(window))
        QObject::connect(dialog, &QDialog::finished, dialog, [dialog] { dialog->setProperty(kUserWindowClosed, true); });
}

bool UserWindows::isMarked(const QWidget *window) { return window && window->property(kUserWindow).toBool(); }

bool UserWindows::wasClosed(const QWidget *window) { return window && window->property(kUserWindowClosed).toBool(); }

void UserWindows::closeAll()
{
    // Hidden ones too: a dialog that stepped aside for a page would come back after it.
    // Closing one may delete another (a dialog over the one it belongs to).
    QList<QPointer<QWidget>> open;
    for (QWidget *window : QApplication::topLevelWidgets())
        if (isMarked(window) && !wasClosed(window))
            open.prepend(window);
    for (const QPointer<QWidget> &window : open) {
        if (!window || wasClosed(window))
            continue;
        if (auto *dialog = qobject_cast<QDialog *>(window.data()))
            dialog->reject();
        else if (window->isVisible())
            window->close();
    }
}
