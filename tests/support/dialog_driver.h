#pragma once

#include "support/time_scale.h"

#include <QMetaType>
#include <QString>
#include <QStringList>
#include <chrono>
#include <functional>
#include <memory>

class QDialog;

// Answers dialogs the way a person does: a real mouse click on a button, or Enter / Esc
// on the focused control, delivered while the event loop runs.
//
// Why not from the test body: with no loop running, a dialog's deferred delete waits
// for the next loop, so code that reads a dialog after it closed passes the test and
// fails for users. So every answer here is scheduled and runs from a timer inside
// whatever loop the test spins next (Test::waitFor, QTest::qWaitFor, a nested exec()).
//
//   auto task = picker.pickFiles(&window, {"pdf"}, true);
//   auto step = Test::whenOpen("file_picker_dialog", Test::chooseFiles({pdf}, Test::Accept::enter));
//   const QList<PickedFile> files = Test::waitFor(task);
//   QVERIFY2(step->done(), qPrintable(step->failure()));
//
// Works for any QDialog: QFileDialog in Qt's own widget form (the shared test main turns
// native dialogs off), QMessageBox (also when a dialog opens it with exec()), the kit's
// confirm dialog.
namespace Test {

// The visible dialog with this object name, or of this class ("QMessageBox"); any
// dialog when empty. The active modal one when it matches, else any that matches.
// Null when there is none. "objectName" below means the same.
QDialog *openDialog(const QString &objectName = {});

// Spins the event loop until openDialog(objectName) finds a T; null if none opens in time.
template <typename T = QDialog>
T *waitForDialog(const QString &objectName = {}, std::chrono::milliseconds limit = scaled(std::chrono::seconds(5)));

// What a person does to an open dialog: an empty text when it was done, else why not
// (no such button, the button is disabled, no file name field).
using DialogAction = std::function<QString(QDialog *dialog)>;

// Clicks the visible button whose text is buttonText ("&" marks and case ignored).
DialogAction click(const QString &buttonText);
// Presses a key (Enter, Esc, ...) on the dialog's focused control.
DialogAction press(Qt::Key key);
// Clicks into a QFileDialog's file name field, selects what it holds and types text.
DialogAction typeFileName(const QString &text);

enum class Accept { click, enter };
// In a QFileDialog: types the file's path and presses its accept button ("Open", "Save")
// or Enter. Several files are chosen from their folder: its path and Enter first, then
// the names quoted ("a.txt" "b.pdf"), as the dialog expects them.
DialogAction chooseFiles(const QStringList &paths, Accept how);

// Actions done one after another, stopping at the first that fails.
DialogAction inOrder(QList<DialogAction> actions);

// Deletes the dialogs a test function left open, now, so the next one starts with none.
void deleteLeftDialogs();

struct DialogStepRunner;

// One scheduled answer.
class DialogStep {
public:
    // The action ran on an open dialog and succeeded.
    bool done() const { return m_done; }
    // Why it did not: no dialog opened in time, or the action's own failure.
    QString failure() const { return m_failure; }
    // Spins the event loop until the step is done or has failed; true when done.
    bool wait(std::chrono::milliseconds limit = scaled(std::chrono::seconds(10)));

private:
    friend struct DialogStepRunner;
    bool m_done = false;
    QString m_failure;
};
using Step = std::shared_ptr<DialogStep>;

// Runs action from the event loop as soon as a dialog named objectName (any when empty)
// is open, checking every few milliseconds for up to limit.
Step whenOpen(const QString &objectName, DialogAction action,
              std::chrono::milliseconds limit = scaled(std::chrono::seconds(10)));
// Runs action on this open dialog from a zero-length timer, once the event loop runs.
Step later(QDialog *dialog, DialogAction action);

} // namespace Test

// So tables can hold it: QTest::addColumn<Test::Accept>("how").
Q_DECLARE_METATYPE(Test::Accept)

#include <QTest>

template <typename T>
T *Test::waitForDialog(const QString &objectName, std::chrono::milliseconds limit)
{
    T *found = nullptr;
    if (!QTest::qWaitFor([&] { return (found = qobject_cast<T *>(openDialog(objectName))) != nullptr; }, int(limit.count())))
        return nullptr;
    return found;
}
