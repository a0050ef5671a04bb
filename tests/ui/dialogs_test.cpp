/*
 * Drives modal confirmations, awaited dialogs and bottom sheets through clicks, keys, window
 * closes and deletions, and checks the answer that comes out of the task each opening call
 * returns. Every test follows the same path: open on the shared host window, look the widget up,
 * act on it, then wait on the task, which spins the event loop until the result is there. Opening
 * must show the widget before the call returns, because the tests look at it straight away.
 * Deleted widgets are watched through QPointer, and pending deferred deletes are run before
 * checking that one is gone.
 */
#include "core/ui/app_style.h"
#include "core/ui/bottom_sheet.h"
#include "core/ui/dialogs.h"
#include "support/dialog_driver.h"
#include "support/test_main.h"
#include "support/wait_for.h"
#include "ui_test_util.h"

#include <QApplication>
#include <QDialog>
#include <QDialogButtonBox>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QTest>
#include <QTimer>
#include <QVBoxLayout>
#include <QCloseEvent>
#include <QSpontaneKeyEvent>

namespace {
// QTest hands a key straight to the widget it is given, so the key has to be aimed at the focused
// child to travel up through its parents as real typing does. With no focused child, the widget
// itself gets it.
QWidget *focusOr(QWidget *w)
{
    return w->focusWidget() ? w->focusWidget() : w;
}

// What the window manager's close button delivers: a spontaneous close event.
bool closeFromWindowManager(QWidget *window)
{
    QCloseEvent event;
    // QCoreApplication::sendEvent would clear the spontaneous flag again, so the event goes
    // through notify directly.
    QSpontaneKeyEvent::setSpontaneous(&event);
    QApplication::instance()->notify(window, &event);
    // A close event starts out accepted; false here means the window refused by ignoring it.
    return event.isAccepted();
}

// A dialog that closes only through its own "Done" button, with result 5.
QDialog *buttonsOnlyDialog(QWidget *parent)
{
    auto *dialog = new QDialog(parent);
    dialog->setObjectName(QStringLiteral("buttons_only"));
    auto *done = new QPushButton(QStringLiteral("Done"), dialog);
    done->setObjectName(QStringLiteral("done"));
    auto *layout = new QVBoxLayout(dialog);
    layout->addWidget(done);
    // 5 is neither Rejected (0) nor Accepted (1), so a task that yields 5 can only have been ended
    // by this button.
    QObject::connect(done, &QPushButton::clicked, dialog, [dialog] { dialog->done(5); });
    setClosesOnlyThroughButtons(dialog);
    return dialog;
}
} // namespace

class DialogsTest : public QObject {
    Q_OBJECT
private:
    // Parent of every dialog and sheet opened here. Some tests reset it midway to see what happens
    // when the parent dies first; the reset in cleanup() then finds it null and does nothing.
    std::unique_ptr<QWidget> m_host;

private Q_SLOTS:
    // Runs before each test function and each data row, so no row sees widgets left by another.
    // The host must be exposed first, as later checks depend on visibility and focus.
    void init()
    {
        m_host = std::make_unique<QWidget>();
        m_host->resize(600, 400);
        m_host->show();
        QVERIFY(QTest::qWaitForWindowExposed(m_host.get()));
    }
    void cleanup() { m_host.reset(); }

    // The answer is either one of the words enter, escape, close and parent, or else the target
    // handed to Test::click, here a button's text. Everything but an explicit yes expects false,
    // including Enter on a destructive question.
    void confirmAnswers_data()
    {
        QTest::addColumn<QString>("answer");
        QTest::addColumn<bool>("destructive");
        QTest::addColumn<bool>("expected");
        QTest::newRow("confirm") << "Delete" << false << true;
        QTest::newRow("cancel") << "Keep" << false << false;
        QTest::newRow("enter") << "enter" << false << true;
        QTest::newRow("escape") << "escape" << false << false;
        QTest::newRow("window closed") << "close" << false << false;
        QTest::newRow("destructive confirm") << "Delete" << true << true;
        QTest::newRow("destructive, enter keeps") << "enter" << true << false;
        QTest::newRow("parent goes away") << "parent" << false << false;
    }
    void confirmAnswers()
    {
        QFETCH(QString, answer);
        QFETCH(bool, destructive);
        QFETCH(bool, expected);
        auto task = confirm(m_host.get(), QStringLiteral("Delete"), QStringLiteral("Delete <b>all</b> notes?"),
                            QStringLiteral("Delete"), QStringLiteral("Keep"), destructive);
        // The lookup succeeds only if confirm() has created the dialog under the host before its
        // first suspension.
        QPointer<QDialog> dialog = m_host->findChild<QDialog *>(QStringLiteral("confirm_dialog"));
        QVERIFY(dialog);
        QVERIFY(dialog->isVisible());
        QVERIFY(dialog->isModal());
        auto *text = dialog->findChild<QLabel *>(QStringLiteral("confirm_dialog_text"));
        // Plain text keeps the tags in the question literal: the user reads <b>all</b> and not a
        // bold word.
        QCOMPARE(text->textFormat(), Qt::PlainText);
        QCOMPARE(text->text(), QStringLiteral("Delete <b>all</b> notes?"));
        auto *ok = dialog->findChild<QPushButton *>(QStringLiteral("confirm_dialog_confirm"));
        auto *cancel = dialog->findChild<QPushButton *>(QStringLiteral("confirm_dialog_cancel"));
        QCOMPARE(ok->text(), QStringLiteral("Delete"));
        QCOMPARE(cancel->text(), QStringLiteral("Keep"));
        QCOMPARE(ok->property("destructive").toBool(), destructive);
        // Answered once the dialog has focus, as a person meets it: focus may make a
        // button the default.
        QVERIFY(QTest::qWaitForWindowActive(dialog));
        QCOMPARE(ok->isDefault(), !destructive);
        if (destructive)
            QCOMPARE(dialog->focusWidget(), cancel);

        // Stays empty for close and parent, which act at once; the other answers are scheduled and
        // carried out while waitFor spins the event loop.
        Test::Step step;
        if (answer == "escape")
            step = Test::later(dialog, Test::press(Qt::Key_Escape));
        else if (answer == "enter")
            step = Test::later(dialog, Test::press(Qt::Key_Return));
        else if (answer == "close")
            closeFromWindowManager(dialog);
        else if (answer == "parent")
            m_host.reset();
        else
            step = Test::later(dialog, Test::click(answer));
        QCOMPARE(Test::waitFor(task), expected);
        // A scheduled step that failed reports its own reason here.
        if (step)
            QVERIFY2(step->done(), qPrintable(step->failure()));
        // An answered dialog must not stay behind as a hidden child of the host, so the pointer
        // has to be null once deferred deletes have run.
        UiTest::runDeferredDeletes();
        QVERIFY(!dialog);
    }

    // Under the app's stylesheet the destructive choice is red, also while it has focus
    // (and would otherwise be drawn as the blue default); a plain choice is that blue.
    void confirmChoiceLook_data()
    {
        QTest::addColumn<bool>("destructive");
        QTest::newRow("destructive") << true;
        QTest::newRow("plain") << false;
    }
    void confirmChoiceLook()
    {
        QFETCH(bool, destructive);
        applyAppStyle(*qApp);
        auto task = confirm(m_host.get(), QStringLiteral("Delete"), QStringLiteral("Delete all notes?"),
                            QStringLiteral("Delete"), QStringLiteral("Keep"), destructive);
        QPointer<QDialog> dialog = m_host->findChild<QDialog *>(QStringLiteral("confirm_dialog"));
        QVERIFY(dialog);
        QVERIFY(QTest::qWaitForWindowActive(dialog));
        auto *ok = dialog->findChild<QPushButton *>(QStringLiteral("confirm_dialog_confirm"));
        ok->setFocus(Qt::TabFocusReason);
        QTRY_VERIFY(ok->hasFocus());
        // Left of the label, inside the border.
        const QImage picture = ok->grab().toImage();
        // Six pixels in and half way down: a picture 30 high is sampled at (6, 15).
        const QColor fill = picture.pixelColor(6, picture.height() / 2);
        // Pictures are written only when the variable names a folder; with "out" the first row
        // gives out/confirm_dialog_destructive.png. This has to happen while the style is set and
        // the dialog is open.
        if (const QString pictures = qEnvironmentVariable("SIMTRIAL_SCREENSHOTS"); !pictures.isEmpty())
            dialog->grab().save(QStringLiteral("%1/confirm_dialog_%2.png").arg(pictures, QString::fromUtf8(QTest::currentDataTag())));
        // The style sheet is global to the application. It is cleared and the dialog answered
        // before the colours are checked, because a failing QVERIFY2 returns at once and would
        // leave both behind.
        qApp->setStyleSheet(QString());
        dialog->reject();
        QCOMPARE(Test::waitFor(task), false);
        // Both channels are tested so that grey fails either way: (160, 160, 160) has enough red
        // but too much blue.
        if (destructive)
            QVERIFY2(fill.red() > 150 && fill.blue() < 100, qPrintable(fill.name()));
        else
            QVERIFY2(fill.blue() > 150 && fill.red() < 100, qPrintable(fill.name()));
    }

    void awaitDialogSurvivesDeletion_data()
    {
        QTest::addColumn<bool>("deleteOnClose");
        QTest::addColumn<bool>("deleteWhileOpen");
        QTest::addColumn<int>("expected");
        QTest::newRow("kept") << false << false << int(QDialog::Accepted);
        QTest::newRow("deleted on close") << true << false << int(QDialog::Accepted);
        QTest::newRow("deleted while open") << false << true << int(QDialog::Rejected);
    }
    void awaitDialogSurvivesDeletion()
    {
        QFETCH(bool, deleteOnClose);
        QFETCH(bool, deleteWhileOpen);
        QFETCH(int, expected);
        QPointer<QDialog> dialog = new QDialog(m_host.get());
        dialog->setAttribute(Qt::WA_DeleteOnClose, deleteOnClose);
        auto task = awaitDialog(dialog);
        QVERIFY(dialog->isVisible());
        if (deleteWhileOpen)
            delete dialog;
        else
            dialog->accept();
        // The deferred delete may run before the awaiting code resumes.
        UiTest::runDeferredDeletes();
        // In two of the rows the dialog no longer exists here, so the result must have been taken
        // when it finished; deletion without an answer counts as Rejected.
        QCOMPARE(QCoro::waitFor(task), expected);
        QCOMPARE(!dialog, deleteOnClose || deleteWhileOpen);
        // Removes the dialog of the "kept" row; in the others the pointer is null and delete does
        // nothing.
        delete dialog;
    }

    // The answer of a dialog that deletes itself on close is read while it is open, so
    // answering it from the event loop, as a person does, still hands the text back.
    void awaitDialogChoiceReadsBeforeDelete_data()
    {
        QTest::addColumn<QString>("answer");
        // An optional tells a cancelled dialog, which has no value, from one accepted with an
        // empty text.
        QTest::addColumn<std::optional<QString>>("expected");
        QTest::newRow("OK clicked") << "OK" << std::optional<QString>(QStringLiteral("typed"));
        QTest::newRow("Enter") << "enter" << std::optional<QString>(QStringLiteral("typed"));
        QTest::newRow("cancelled") << "Cancel" << std::optional<QString>();
        QTest::newRow("deleted while open") << "delete" << std::optional<QString>();
    }
    void awaitDialogChoiceReadsBeforeDelete()
    {
        QFETCH(QString, answer);
        QFETCH(std::optional<QString>, expected);
        QPointer<QDialog> dialog = new QDialog(m_host.get());
        dialog->setAttribute(Qt::WA_DeleteOnClose);
        auto *field = new QLineEdit(QStringLiteral("typed"), dialog);
        auto *buttons = new QDialogButtonBox(QDialogButtonBox::Ok | QDialogButtonBox::Cancel, dialog);
        connect(buttons, &QDialogButtonBox::accepted, dialog, &QDialog::accept);
        connect(buttons, &QDialogButtonBox::rejected, dialog, &QDialog::reject);
        auto *layout = new QVBoxLayout(dialog);
        layout->addWidget(field);
        layout->addWidget(buttons);
        // Return typed in the line edit passes on to the dialog, which presses its default button,
        // OK.
        field->setFocus();
        // The reader holds a bare pointer to a child of the dialog, so it may be called only while
        // the dialog lives, and not at all in the "deleted while open" row.
        auto task = awaitDialogChoice(dialog, [field] { return field->text(); });
        Test::Step step;
        // Deletes from the event loop, once waitFor is already waiting.
        if (answer == "delete")
            QTimer::singleShot(0, dialog, [dialog] { delete dialog; });
        else
            step = Test::later(dialog, answer == "enter" ? Test::press(Qt::Key_Return) : Test::click(answer));
        QCOMPARE(Test::waitFor(task), expected);
        if (step)
            QVERIFY2(step->done(), qPrintable(step->failure()));
        QTRY_VERIFY(!dialog);
    }

    void buttonsOnlyDialogIgnoresEscAndClose()
    {
        QDialog *dialog = buttonsOnlyDialog(m_host.get());
        auto task = awaitDialog(dialog);
        QTest::keyClick(focusOr(dialog), Qt::Key_Escape);
        QVERIFY(!closeFromWindowManager(dialog));
        // Gives any queued close or resumed task its chance to run, so the checks below would
        // catch a late one.
        QCoreApplication::processEvents();
        QVERIFY(dialog->isVisible());
        QVERIFY(!task.isReady());

        QTest::mouseClick(dialog->findChild<QPushButton *>(QStringLiteral("done")), Qt::LeftButton);
        QCOMPARE(QCoro::waitFor(task), 5);
        QVERIFY(!dialog->isVisible());
    }

    void sheetClosesWithContentResult()
    {
        // A sibling on the host shows whether the sheet blocks what lies beneath it and releases
        // it afterwards.
        auto *underneath = new QPushButton(QStringLiteral("Underneath"), m_host.get());
        auto *content = new QWidget;
        auto *pick = new QPushButton(QStringLiteral("Pick"), content);
        (new QVBoxLayout(content))->addWidget(pick);
        // The sheet is looked up at the click, since the content has no sheet around it when this
        // connection is made.
        connect(pick, &QPushButton::clicked, pick, [pick] { BottomSheet::of(pick)->closeWith(42); });

        auto task = BottomSheet::open(m_host.get(), content);
        QPointer<BottomSheet> sheet = m_host->findChild<BottomSheet *>(QStringLiteral("bottom_sheet"));
        QVERIFY(sheet);
        QVERIFY(sheet->isVisible());
        QCOMPARE(sheet->geometry(), m_host->rect());
        // QRect::bottom() is the last row inside: 399 for a host 400 high.
        QCOMPARE(sheet->panel()->geometry().bottom(), m_host->rect().bottom());
        QVERIFY(!underneath->isEnabled());

        QTest::mouseClick(pick, Qt::LeftButton);
        QCOMPARE(QCoro::waitFor(task), QVariant(42));
        // The host is usable as soon as the result arrives, before the sheet's deferred delete has
        // run.
        QVERIFY(underneath->isEnabled());
        UiTest::runDeferredDeletes();
        QVERIFY(!sheet);
    }

    void sheetDismissal_data()
    {
        QTest::addColumn<bool>("dismissible");
        QTest::addColumn<QString>("how");
        QTest::newRow("scrim click") << true << "scrim";
        QTest::newRow("escape") << true << "escape";
        QTest::newRow("scrim click, not dismissible") << false << "scrim";
        QTest::newRow("escape, not dismissible") << false << "escape";
    }
    void sheetDismissal()
    {
        QFETCH(bool, dismissible);
        QFETCH(QString, how);
        auto *content = new QLabel(QStringLiteral("Choose"));
        auto task = BottomSheet::open(m_host.get(), content, dismissible);
        auto *sheet = m_host->findChild<BottomSheet *>(QStringLiteral("bottom_sheet"));
        const QPoint scrim(10, 10);
        // Guards the test point: if the panel covered (10, 10), the click would say nothing about
        // the scrim.
        QVERIFY(!sheet->panel()->geometry().contains(scrim));
        QTest::mouseClick(sheet->panel(), Qt::LeftButton); // inside the panel: never closes
        if (how == "scrim")
            QTest::mouseClick(sheet, Qt::LeftButton, {}, scrim);
        else
            QTest::keyClick(focusOr(sheet), Qt::Key_Escape);
        QCoreApplication::processEvents();
        if (dismissible) {
            // Dismissal yields a null QVariant, which sets it apart from a value passed to
            // closeWith().
            QVERIFY(QCoro::waitFor(task).isNull());
            return;
        }
        QVERIFY(!task.isReady());
        QVERIFY(sheet->isVisible());
        // A sheet that refuses dismissal still closes from code, and its value reaches the task.
        sheet->closeWith(QStringLiteral("done"));
        QCOMPARE(QCoro::waitFor(task), QVariant(QStringLiteral("done")));
    }

    void sheetDeletedUnclosed_data()
    {
        QTest::addColumn<bool>("hostToo");
        QTest::newRow("sheet deleted") << false;
        QTest::newRow("host deleted") << true;
    }
    void sheetDeletedUnclosed()
    {
        QFETCH(bool, hostToo);
        // The button is a child of the host, so it dies in the "host deleted" row and needs a
        // guarded pointer.
        QPointer<QPushButton> underneath = new QPushButton(QStringLiteral("Underneath"), m_host.get());
        auto task = BottomSheet::open(m_host.get(), new QLabel(QStringLiteral("Choose")));
        QVERIFY(!underneath->isEnabled());
        if (hostToo)
            m_host.reset();
        else
            delete m_host->findChild<BottomSheet *>(QStringLiteral("bottom_sheet"));
        // A sheet destroyed without closeWith() must still finish its task, or this wait would not
        // end.
        QVERIFY(QCoro::waitFor(task).isNull());
        QCOMPARE(!underneath, hostToo);
        // When only the sheet went, its destruction alone has to enable the host's widgets again.
        if (underneath)
            QVERIFY(underneath->isEnabled());
    }
};

SIMTRIAL_TEST_SUITE(DialogsTest);
#include "dialogs_test.moc"
