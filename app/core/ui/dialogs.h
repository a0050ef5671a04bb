#pragma once

#include <QDialog>
#include <QString>
#include <QCoro/QCoroTask>
#include <functional>
#include <memory>
#include <optional>
#include <type_traits>

class QWidget;

// Opens dialog with open() (never exec()) and completes with its result code once it
// has finished. A dialog deleted before it finishes (its parent went away, or it was
// deleted on close) completes as QDialog::Rejected. onFinished, when given, runs inside
// the dialog's finished() with the result code, while the dialog still exists.
// The dialog may delete itself on close: by the time the awaiting code resumes it is
// gone, so read nothing from it after the co_await; take its answer with
// awaitDialogChoice.
QCoro::Task<int> awaitDialog(QDialog *dialog, std::function<void(int result)> onFinished = {});

// Opens dialog and completes with read()'s value when the user accepted it, nullopt
// when it was rejected, closed or deleted. read runs inside finished(), while the
// dialog and its widgets still exist, so a dialog that deletes itself on close is
// read before it goes:
//   auto choosing = awaitDialogChoice(dialog, [dialog] { return dialog->selectedFiles(); });
//   const std::optional<QStringList> files = co_await choosing;
template <typename Read>
auto awaitDialogChoice(QDialog *dialog, Read read) -> QCoro::Task<std::optional<std::decay_t<std::invoke_result_t<Read &>>>>
{
    using Value = std::decay_t<std::invoke_result_t<Read &>>;
    auto chosen = std::make_shared<std::optional<Value>>();
    std::function<void(int)> onFinished = [chosen, read = std::move(read)](int result) mutable {
        if (result == QDialog::Accepted)
            chosen->emplace(read());
    };
    QCoro::Task<int> waiting = awaitDialog(dialog, std::move(onFinished));
    const int result = co_await waiting;
    if (result != QDialog::Accepted)
        co_return std::nullopt;
    co_return std::optional<Value>(*chosen);
}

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
// The same question, not yet open, for a caller that may settle it itself when an event
// answers it first (done()); open and await it with awaitDialog. It deletes itself on
// close.
QDialog *makeConfirmDialog(QWidget *parent, const QString &title, const QString &text, const QString &confirmLabel,
                           const QString &cancelLabel, bool destructive = false);
