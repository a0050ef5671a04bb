#pragma once

#include <QString>
#include <QCoro/QCoroTask>

class QDialog;
class QWidget;

// Opens dialog with open() (never exec()) and completes with its result code once it
// has finished. A dialog deleted before it finishes (its parent went away, or it was
// deleted on close) completes as QDialog::Rejected. The dialog may delete itself on
// close; after the co_await the caller holds no guarantee it still exists.
QCoro::Task<int> awaitDialog(QDialog *dialog);

// For dialogs that close only through their own buttons: Esc does nothing and the
// window's close button is refused. accept(), reject() and done() still close it.
void setClosesOnlyThroughButtons(QDialog *dialog);

// Asks a yes/no question; true when the confirm button was pressed. Esc, the window's
// close button or the parent going away count as cancel. A destructive confirm button
// is drawn in red and is not the default button.
// Object names: "confirm_dialog", "confirm_dialog_text", "confirm_dialog_confirm",
// "confirm_dialog_cancel".
QCoro::Task<bool> confirm(QWidget *parent, const QString &title, const QString &text, const QString &confirmLabel,
                          const QString &cancelLabel, bool destructive = false);
