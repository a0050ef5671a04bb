#include "support/dialog_driver.h"

#include <QAbstractButton>
#include <QApplication>
#include <QDialog>
#include <QDialogButtonBox>
#include <QDir>
#include <QElapsedTimer>
#include <QFileDialog>
#include <QFileInfo>
#include <QLineEdit>
#include <QPointer>
#include <QTest>
#include <QTimer>

namespace {

// What a person reads on a button: the mnemonic marks are not shown.
QString buttonShownText(QString text)
{
    text.replace(QStringLiteral("&&"), QStringLiteral("\x01"));
    text.remove(QLatin1Char('&'));
    text.replace(QLatin1Char('\x01'), QLatin1Char('&'));
    return text.trimmed();
}

QString dialogLabel(const QDialog *dialog)
{
    return dialog->objectName().isEmpty() ? QString::fromLatin1(dialog->metaObject()->className()) : dialog->objectName();
}

QLineEdit *fileDialogNameField(QDialog *dialog)
{
    return qobject_cast<QFileDialog *>(dialog) ? dialog->findChild<QLineEdit *>(QStringLiteral("fileNameEdit")) : nullptr;
}

// The button a file dialog accepts with: the accept role of its own button box.
QAbstractButton *fileDialogAcceptButton(QDialog *dialog)
{
    auto *box = dialog->findChild<QDialogButtonBox *>(QStringLiteral("buttonBox"));
    if (!box)
        return nullptr;
    for (QAbstractButton *button : box->buttons())
        if (box->buttonRole(button) == QDialogButtonBox::AcceptRole && button->isVisible())
            return button;
    return nullptr;
}

QString clickIfEnabled(QAbstractButton *button, const QString &what)
{
    if (!button)
        return QStringLiteral("no button %1").arg(what);
    if (!button->isEnabled())
        return QStringLiteral("the button %1 is disabled").arg(what);
    QTest::mouseClick(button, Qt::LeftButton, {}, button->rect().center());
    return {};
}

} // namespace

QDialog *Test::openDialog(const QString &objectName)
{
    const auto matches = [&](QWidget *widget) -> QDialog * {
        auto *dialog = qobject_cast<QDialog *>(widget);
        if (!dialog || !dialog->isVisible())
            return nullptr;
        if (!objectName.isEmpty() && dialog->objectName() != objectName && !dialog->inherits(objectName.toLatin1().constData()))
            return nullptr;
        return dialog;
    };
    if (QDialog *modal = matches(QApplication::activeModalWidget()))
        return modal;
    // Non-modal dialogs (and modal ones under another): top-level widgets come in no set
    // order, so a name or class tells them apart.
    for (QWidget *widget : QApplication::topLevelWidgets())
        if (QDialog *dialog = matches(widget))
            return dialog;
    return nullptr;
}

Test::DialogAction Test::click(const QString &buttonText)
{
    return [buttonText](QDialog *dialog) -> QString {
        const QString wanted = buttonShownText(buttonText);
        QAbstractButton *enabledMatch = nullptr;
        QAbstractButton *anyMatch = nullptr;
        for (QAbstractButton *button : dialog->findChildren<QAbstractButton *>()) {
            if (!button->isVisible() || buttonShownText(button->text()).compare(wanted, Qt::CaseInsensitive) != 0)
                continue;
            anyMatch = anyMatch ? anyMatch : button;
            if (button->isEnabled()) {
                enabledMatch = button;
                break;
            }
        }
        return clickIfEnabled(enabledMatch ? enabledMatch : anyMatch,
                           QStringLiteral("\"%1\" in %2").arg(buttonText, dialogLabel(dialog)));
    };
}

Test::DialogAction Test::press(Qt::Key key)
{
    return [key](QDialog *dialog) -> QString {
        QWidget *target = dialog->focusWidget() ? dialog->focusWidget() : dialog;
        QTest::keyClick(target, key);
        return {};
    };
}

Test::DialogAction Test::typeFileName(const QString &text)
{
    return [text](QDialog *dialog) -> QString {
        QLineEdit *field = fileDialogNameField(dialog);
        if (!field || !field->isVisible())
            return QStringLiteral("no file name field in %1").arg(dialogLabel(dialog));
        // A person types into the window in front; QFileDialog also rewrites the field
        // from its list's selection whenever the field has no focus. (QTest's
        // qWaitForWindowActive counts a dialog active with its parent: not enough.)
        if (!dialog->isActiveWindow()) {
            dialog->activateWindow();
            if (!QTest::qWaitFor([dialog] { return dialog->isActiveWindow(); }, 2000))
                return QStringLiteral("%1 never became the active window").arg(dialogLabel(dialog));
        }
        QTest::mouseClick(field, Qt::LeftButton, {}, field->rect().center());
        if (!field->hasFocus())
            return QStringLiteral("the file name field of %1 took no focus").arg(dialogLabel(dialog));
        QTest::keyClick(field, Qt::Key_A, Qt::ControlModifier);
        QTest::keyClicks(field, text);
        if (field->text() != text)
            return QStringLiteral("the file name field reads \"%1\", not \"%2\"").arg(field->text(), text);
        return {};
    };
}

Test::DialogAction Test::chooseFiles(const QStringList &paths, Accept how)
{
    return [paths, how](QDialog *dialog) -> QString {
        if (paths.isEmpty())
            return QStringLiteral("no file to choose");
        const auto accept = [how](QDialog *open) -> QString {
            if (how == Accept::click)
                return clickIfEnabled(fileDialogAcceptButton(open), QStringLiteral("to accept %1").arg(dialogLabel(open)));
            QLineEdit *field = fileDialogNameField(open);
            if (!field)
                return QStringLiteral("no file name field in %1").arg(dialogLabel(open));
            QTest::keyClick(field, Qt::Key_Return);
            return {};
        };
        QString typed = paths.constFirst();
        if (paths.size() > 1) {
            // A person opens the folder first, then names the files in it.
            const QString folder = QFileInfo(paths.constFirst()).absolutePath();
            QStringList names;
            for (const QString &path : paths) {
                if (QFileInfo(path).absolutePath() != folder)
                    return QStringLiteral("the files to choose together are not in one folder");
                names << QLatin1Char('"') + QFileInfo(path).fileName() + QLatin1Char('"');
            }
            if (QString failure = typeFileName(QDir::toNativeSeparators(folder))(dialog); !failure.isEmpty())
                return failure;
            QTest::keyClick(fileDialogNameField(dialog), Qt::Key_Return);
            if (!dialog->isVisible())
                return QStringLiteral("%1 closed on the folder's path").arg(dialogLabel(dialog));
            typed = names.join(QLatin1Char(' '));
        }
        if (QString failure = typeFileName(typed)(dialog); !failure.isEmpty())
            return failure;
        return accept(dialog);
    };
}

Test::DialogAction Test::inOrder(QList<DialogAction> actions)
{
    return [actions](QDialog *dialog) -> QString {
        QPointer<QDialog> guard(dialog);
        for (const DialogAction &action : actions) {
            if (!guard)
                return QStringLiteral("the dialog closed before all was done");
            if (QString failure = action(guard); !failure.isEmpty())
                return failure;
        }
        return {};
    };
}

bool Test::DialogStep::wait(std::chrono::milliseconds limit)
{
    return QTest::qWaitFor([this] { return m_done || !m_failure.isEmpty(); }, int(limit.count())) && m_done;
}

struct Test::DialogStepRunner {
    static void run(const Step &step, QDialog *dialog, const DialogAction &action)
    {
        const QString failure = action(dialog);
        if (failure.isEmpty()) {
            step->m_done = true;
        } else {
            step->m_failure = failure;
            qWarning("dialog step failed: %s", qPrintable(failure));
        }
    }
    static void fail(const Step &step, const QString &failure)
    {
        step->m_failure = failure;
        qWarning("dialog step failed: %s", qPrintable(failure));
    }
};

Test::Step Test::whenOpen(const QString &objectName, DialogAction action, std::chrono::milliseconds limit)
{
    auto step = std::make_shared<DialogStep>();
    auto *poll = new QTimer(qApp);
    poll->setInterval(5);
    auto clock = std::make_shared<QElapsedTimer>();
    clock->start();
    QObject::connect(poll, &QTimer::timeout, poll, [poll, step, objectName, action = std::move(action), clock, limit] {
        if (QDialog *dialog = openDialog(objectName)) {
            // Stopped first: the action may run a nested loop (a message box's exec()).
            poll->stop();
            poll->deleteLater();
            DialogStepRunner::run(step, dialog, action);
            return;
        }
        if (clock->elapsed() > limit.count()) {
            poll->stop();
            poll->deleteLater();
            DialogStepRunner::fail(step, QStringLiteral("no dialog %1 opened within %2 ms")
                                             .arg(objectName.isEmpty() ? QStringLiteral("at all") : objectName)
                                             .arg(limit.count()));
        }
    });
    poll->start();
    return step;
}

Test::Step Test::later(QDialog *dialog, DialogAction action)
{
    auto step = std::make_shared<DialogStep>();
    QPointer<QDialog> guard(dialog);
    QTimer::singleShot(0, qApp, [step, guard, action = std::move(action)] {
        if (!guard || !guard->isVisible()) {
            DialogStepRunner::fail(step, QStringLiteral("the dialog was closed before its answer"));
            return;
        }
        DialogStepRunner::run(step, guard, action);
    });
    return step;
}

void Test::deleteLeftDialogs()
{
    for (QWidget *w : QApplication::topLevelWidgets())
        if (qobject_cast<QDialog *>(w))
            w->deleteLater();
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
}
