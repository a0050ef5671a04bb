/*
 * Opens the practice page as different users and checks the administrator's panel, its dialogs and
 * the operations behind them. A test builds a ToolsWorld, prepares the in-memory repository or
 * registers services, opens the page, and presses controls by object name once the world has
 * settled. Outcomes are read from the repository, the controller's error message, the snack bar
 * and the page body. Two levers steer the backend: failWrites makes writes fail, and hold keeps
 * the load of one key pending until open releases it. Whatever the first load must see has to be
 * in place before the page opens.
 */
#include "admin_tools/admin_tools_fixture.h"

#include "core/async.h"
#include "core/localization.h"
#include "core/ui/app_style.h"
#include "platform/crash_reports.h"
#include "records/records_fixture.h"
#include "screens/question_editor_screen.h"
#include "screens/sync_progress_dialog.h"
#include "services/error_report_service.h"
#include "services/log_service.h"
#include "services/network_service.h"
#include "support/screen_setup.h"
#include "support/test_main.h"
#include "support/test_metatypes.h"
#include "support/wait_for.h"
#include "widgets/ad_placement_widget.h"

#include <QClipboard>
#include <QDir>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QTemporaryDir>

using namespace AdminTools;

namespace {

// The bank that the page opens when no id is given; editorResult relies on this.
const QString exam = QStringLiteral("cisco-200-301");

// Returns the object names of the panel's widgets from left to right as laid out. Spacers and
// nested layouts have no widget and are skipped. If the layout is not a horizontal box, the list
// is empty and the comparison in the caller fails.
QStringList panelOrder(QWidget *panel)
{
    QStringList names;
    auto *row = qobject_cast<QHBoxLayout *>(panel->layout());
    for (int i = 0; row && i < row->count(); ++i)
        if (QWidget *widget = row->itemAt(i)->widget())
            names << widget->objectName();
    return names;
}

} // namespace

// Every test builds its own ToolsWorld, so no bank or page passes from one row to the next. The
// log, the locale and the error report setup are process-wide and are reset by the tests that
// change them.
class ExamAdminToolsTest : public QObject {
    Q_OBJECT
private Q_SLOTS:
    void initTestCase() { Test::setUpScreens(); }
    void cleanupTestCase() { Test::tearDownScreens(); }
    // The world of the row is gone by now; this finishes its pending deletions before the next row
    // starts.
    void cleanup() { flushDeletes(); }

    // Administrators only, and only while the exam has keys and nothing loads.
    void panelByRoleAndState_data()
    {
        QTest::addColumn<UserRole>("role");
        QTest::addColumn<int>("questions");
        QTest::addColumn<bool>("loading");
        QTest::addColumn<bool>("panel");
        QTest::addColumn<bool>("banner");
        QTest::addColumn<bool>("logViewer");
        QTest::newRow("admin") << UserRole::admin << 5 << false << true << false << true;
        QTest::newRow("admin while loading") << UserRole::admin << 5 << true << false << false << true;
        // With no keys there is nothing to administer, so the panel hides even for an
        // administrator, while the log viewer stays.
        QTest::newRow("admin, no keys") << UserRole::admin << 0 << false << false << false << true;
        QTest::newRow("viewer") << UserRole::viewer << 5 << false << false << true << false;
        QTest::newRow("internal tester") << UserRole::internalTester << 5 << false << false << true << false;
        QTest::newRow("guest") << UserRole::guest << 5 << false << false << true << false;
    }
    void panelByRoleAndState()
    {
        QFETCH(UserRole, role);
        QFETCH(int, questions);
        QFETCH(bool, loading);
        QFETCH(bool, panel);
        QFETCH(bool, banner);
        QFETCH(bool, logViewer);
        ToolsWorld world(userWith(role), questions);
        // Approving everything first leaves role, number of questions and loading as the only
        // differences between the rows.
        for (auto &question : world.repository->questions)
            question.isApproved = true;
        // Has to come before the page opens, or the first question could be loaded before the test
        // looks at the loading state.
        if (loading)
            world.repository->hold(QStringLiteral("1"));
        world.open();
        // With question 1 held back the page cannot settle, so the loading row goes straight to
        // the checks.
        if (!loading)
            QTRY_VERIFY(world.settled());
        QCOMPARE(world.controller().isLoading(), loading);
        // The panel, the banner and the log viewer are looked up without a null check: they exist
        // in every row and are hidden, not left out.
        QCOMPARE(world.find(QStringLiteral("admin_control_panel"))->isVisible(), panel);
        QCOMPARE(world.screen->findChild<BannerAdWidget *>()->isVisible(), banner);
        QCOMPARE(world.find(QStringLiteral("log_viewer"))->isVisible(), logViewer);
        // No agent backend is registered: no model switch for anybody.
        QVERIFY(!world.find(QStringLiteral("ai_model_switch")));
        // Lets the held load finish, so that it is not left waiting when the world is destroyed.
        if (loading)
            world.repository->open(QStringLiteral("1"));
    }

    // The controls in order with their tooltips; what needs a question waits for one.
    void controlsAndEnabledStates_data()
    {
        QTest::addColumn<QString>("examId");
        QTest::addColumn<bool>("questionShown");
        QTest::addColumn<QStringList>("order");
        const QStringList plain{"admin_tools", "add_new_question", "edit_current_question", "toggle_approval_status",
                                "admin_approval_tools", "delete_current_question"};
        QStringList withSync = plain;
        // The plain list has the indexes 0 to 5, so inserting at 5 puts the copy button just
        // before delete_current_question, which stays last.
        withSync.insert(5, QStringLiteral("sync_to_other_dbs"));
        QTest::newRow("main bank") << exam << true << plain;
        QTest::newRow("main bank, no question") << exam << false << plain;
        QTest::newRow("hosted exam") << QStringLiteral("supabase-cisco-200-301") << true << withSync;
        QTest::newRow("hosted exam, no question") << QStringLiteral("supabase-cisco-200-301") << false << withSync;
    }
    void controlsAndEnabledStates()
    {
        QFETCH(QString, examId);
        QFETCH(bool, questionShown);
        QFETCH(QStringList, order);
        ToolsWorld world;
        // Removes the question but leaves its key. The exam therefore still has keys, which keeps
        // the panel visible, while no question can be shown.
        if (!questionShown)
            world.repository->questions.remove(QStringLiteral("1"));
        world.open(examId);
        QTRY_VERIFY(world.settled());
        QCOMPARE(world.controller().currentQuestion().has_value(), questionShown);
        QWidget *panel = world.find(QStringLiteral("admin_control_panel"));
        QVERIFY(panel->isVisible());
        QCOMPARE(panelOrder(panel), order);
        QCOMPARE(world.find<QLabel>(QStringLiteral("admin_tools"))->text(), QStringLiteral("Admin Tools"));
        // The first name belongs to a label and not to a button, so it is checked separately
        // above.
        for (const QString &name : order.mid(1)) {
            auto *button = world.find<QPushButton>(name);
            // The object name of a button is also the translation key of its tooltip, so renaming
            // one without the other breaks this check.
            QCOMPARE(button->toolTip(), Localization::instance().tr(name));
            // Adding a question and opening the approval tools do not act on the question shown,
            // so they stay enabled without one; the other buttons follow questionShown.
            const bool always = name == QLatin1String("add_new_question") || name == QLatin1String("admin_approval_tools");
            QCOMPARE(button->isEnabled(), always || questionShown);
        }
    }

    // The approval icon follows the controller's changes.
    void approvalIconFollowsTheController()
    {
        ToolsWorld world;
        world.open();
        QTRY_VERIFY(world.settled());
        auto *approval = world.find<QPushButton>(QStringLiteral("toggle_approval_status"));
        QCOMPARE(approval->property("approved").toBool(), false);
        press(approval);
        QTRY_VERIFY(world.settled());
        // The repository records one entry per approval write, holding the keys it covered: here
        // one write for question 1.
        QCOMPARE(world.repository->approvals, (QList<QStringList>{{"1"}}));
        // The same button object is read before and after, so the panel has to update it in place
        // and not replace it.
        QCOMPARE(approval->property("approved").toBool(), true);
        // The argument is an index counted from 0, so 1 leads to the question with id 2. It is
        // still unapproved, and the icon must go back.
        world.controller().jumpToQuestion(1);
        QTRY_VERIFY(world.settled() && world.controller().currentQuestion()->id == 2);
        QCOMPARE(approval->property("approved").toBool(), false);
    }

    void deleteOne_data()
    {
        QTest::addColumn<QString>("outcome");
        QTest::newRow("deleted") << "deleted";
        QTest::newRow("backend fails") << "fails";
        QTest::newRow("another question by then") << "moved";
        QTest::newRow("cancelled") << "cancelled";
    }
    // Walks the delete button through its confirmation with four outcomes. The dialog is opened
    // for question 1, and the rows differ in what happens between opening it and the answer.
    void deleteOne()
    {
        QFETCH(QString, outcome);
        ToolsWorld world;
        world.open();
        QTRY_VERIFY(world.settled());
        // Set only after the page has loaded, so that the failure belongs to the deletion.
        world.repository->failWrites = outcome == QLatin1String("fails");
        press(world.find(QStringLiteral("delete_current_question")));
        QDialog *dialog = world.dialog(QStringLiteral("delete_question"));
        QVERIFY(dialog);
        QCOMPARE(dialog->findChild<QLabel *>(QStringLiteral("delete_question_text"))->text(),
                 QStringLiteral("Delete question 1? This cannot be undone."));
        QVERIFY(world.button(QStringLiteral("delete_question"), QStringLiteral("delete"))->property("destructive").toBool());
        if (outcome == QLatin1String("moved")) {
            // Index 2 is question 3. The dialog stays open and still speaks of question 1, so its
            // confirmation no longer fits the page.
            world.controller().jumpToQuestion(2);
            QTRY_VERIFY(world.settled() && world.controller().currentQuestion()->id == 3);
        }
        press(world.button(QStringLiteral("delete_question"), outcome == QLatin1String("cancelled") ? QStringLiteral("cancel")
                                                                                                   : QStringLiteral("delete")));
        QTRY_VERIFY(!world.dialog(QStringLiteral("delete_question")));
        QTRY_VERIFY(world.settled());
        // Gives events that are already queued one turn, so that a message posted after the dialog
        // closed is there to be read.
        QTest::qWait(0);
        if (outcome == QLatin1String("deleted")) {
            QCOMPARE(world.repository->keys, (QStringList{"2", "3", "4", "5"}));
            QCOMPARE(world.snack(), QStringLiteral("Question deleted"));
            // Question 2 moves up into the place of the deleted one and is shown next.
            QCOMPARE(world.controller().currentQuestion()->id, 2);
        } else if (outcome == QLatin1String("fails")) {
            // A failure is told by the error view of the page and not by the snack bar; the five
            // questions stay.
            QCOMPARE(world.repository->keys.size(), 5);
            QCOMPARE(world.snack(), QString());
            QCOMPARE(world.shownBody(), QStringLiteral("exam_error_view"));
            QCOMPARE(world.controller().errorMessage(), QStringLiteral("Failed to delete question: Permission denied"));
        } else if (outcome == QLatin1String("moved")) {
            // Confirming deletes neither question 1 nor the question now on screen, and the user
            // is told why.
            QCOMPARE(world.repository->keys.size(), 5);
            QCOMPARE(world.snack(), QStringLiteral("The question on screen changed; nothing was deleted."));
        } else {
            QCOMPARE(world.repository->keys.size(), 5);
            QCOMPARE(world.snack(), QString());
        }
    }

    // The copy: a confirmation on the CCNA bank of the primary project, an explanation
    // on the secondary one.
    void copyByExamId_data()
    {
        QTest::addColumn<QString>("examId");
        QTest::addColumn<QString>("dialog");
        QTest::newRow("secondary project") << "supabase-b-cisco-350-401" << "sync_reason_title";
        // This bank has the same exam number as the next row, yet the project prefix decides: the
        // secondary project gets only the explanation.
        QTest::newRow("secondary project CCNA") << "supabase-b-200-301" << "sync_reason_title";
        QTest::newRow("primary project CCNA") << "supabase-cisco-200-301" << "sync_question";
    }
    // Presses the copy button and checks which dialog answers. Neither way may start the copy: the
    // explanation offers just a close button here, and the confirmation is cancelled.
    void copyByExamId()
    {
        QFETCH(QString, examId);
        QFETCH(QString, dialog);
        ToolsWorld world;
        world.open(examId);
        QTRY_VERIFY(world.settled());
        press(world.find(QStringLiteral("sync_to_other_dbs")));
        QDialog *shown = world.dialog(dialog);
        QVERIFY(shown);
        if (dialog == QLatin1String("sync_reason_title")) {
            // The subject has to end with the name of the project on a line of its own.
            QVERIFY(shown->findChild<QLabel *>(QStringLiteral("sync_reason_subject"))->text().endsWith(QStringLiteral("\n(Supabase B)")));
            QVERIFY(shown->findChild<QLabel *>(QStringLiteral("sync_reason_safety")));
            press(world.button(dialog, QStringLiteral("close")));
            QTRY_VERIFY(!world.dialog(dialog));
            // Without a confirmed copy there must be no progress dialog anywhere below the page,
            // not even a hidden one.
            QVERIFY(!world.screen->findChild<SyncProgressDialog *>());
            return;
        }
        QCOMPARE(shown->findChild<QLabel *>(QStringLiteral("sync_question_text"))->text(),
                 QStringLiteral("Copy question 1 to the other databases?"));
        press(world.button(dialog, QStringLiteral("cancel")));
        QTRY_VERIFY(!world.dialog(dialog));
        QVERIFY(!world.screen->findChild<SyncProgressDialog *>());
    }

    // The rights go while the copy looks up its first target: the copy dialog closes and
    // nothing more is written anywhere.
    void copyStopsWithTheRights_data()
    {
        QTest::addColumn<std::optional<AppUser>>("next");
        QTest::newRow("demoted to viewer") << std::optional(userWith(UserRole::viewer));
        QTest::newRow("signed out") << std::optional<AppUser>();
    }
    void copyStopsWithTheRights()
    {
        QFETCH(std::optional<AppUser>, next);
        const QString hosted = QStringLiteral("supabase-cisco-200-301");
        ToolsWorld world;
        // The number goes with the key q1 held on the next line, under which the copy asks for the
        // question.
        world.repository->questions[QStringLiteral("1")].questionNumber = 1;
        // Stops the copy at its lookup, which leaves it half done for as long as the test needs.
        world.repository->hold(QStringLiteral("q1"));
        world.open(hosted);
        QTRY_VERIFY(world.settled());
        press(world.find(QStringLiteral("sync_to_other_dbs")));
        press(world.button(QStringLiteral("sync_question"), QStringLiteral("sync")));
        QTRY_VERIFY(world.dialog(QStringLiteral("sync_progress_dialog")));
        // Waits until the lookup has really been asked for, so the rights go in the middle of the
        // copy and not before it starts.
        QTRY_VERIFY(world.repository->fetched.contains(QStringLiteral("q1")));

        // The dialog must close within this call: the check that follows does not wait.
        world.user->set(next);
        QVERIFY(!world.dialog(QStringLiteral("sync_progress_dialog")));
        // Now the lookup gets its answer. The 50 ms that follow are the time in which a copy that
        // went on would write.
        world.repository->open(QStringLiteral("q1"));
        QTest::qWait(50);
        // Whatever it is asked for, the route in ToolsWorld leads to this one repository. A stray
        // copy would therefore show up as a sixth key or as a question with another exam id.
        QCOMPARE(world.repository->keys.size(), 5);
        for (const Question &question : std::as_const(world.repository->questions))
            QCOMPARE(question.examId, hosted);
    }

    // Confirmed, the tools dialog closes and the snack bar tells only of a success;
    // cancelled, the tools dialog stays and nothing changes.
    void approveAllAndDisapproveAll_data()
    {
        QTest::addColumn<bool>("approve");
        QTest::addColumn<bool>("fails");
        QTest::addColumn<QString>("snack");
        QTest::newRow("approve") << true << false << "已成功核准本科目的所有題目！";
        QTest::newRow("disapprove") << false << false << "已成功取消核准本科目的所有題目！";
        QTest::newRow("approve fails") << true << true << "";
        QTest::newRow("disapprove fails") << false << true << "";
    }
    // Goes through the confirmation twice, first cancelled and then confirmed, and so covers both
    // halves in one row.
    void approveAllAndDisapproveAll()
    {
        QFETCH(bool, approve);
        QFETCH(bool, fails);
        QFETCH(QString, snack);
        ToolsWorld world;
        // Disapproving starts from approved questions, so that in both directions a success
        // changes something.
        if (!approve)
            for (auto &question : world.repository->questions)
                question.isApproved = true;
        world.open();
        QTRY_VERIFY(world.settled());
        world.repository->failWrites = fails;
        const QString row = approve ? QStringLiteral("approve_all_exam_questions") : QStringLiteral("disapprove_all");
        const QString confirmation = approve ? QStringLiteral("confirm_global_approve") : QStringLiteral("confirm_global_disapprove");

        press(world.find(QStringLiteral("admin_approval_tools")));
        QDialog *tools = world.dialog(QStringLiteral("admin_approval_tools"));
        QVERIFY(tools);
        // The pattern is anchored at both ends, so only the five complete names count, and the
        // size shows that none is missing or doubled.
        QCOMPARE(tools->findChildren<QPushButton *>(QRegularExpression(QStringLiteral("^(approve_all_exam_questions|disapprove_all|"
                                                                                      "batch_approve_questions|delete_all_exam_questions|"
                                                                                      "crash_report_test)$")))
                     .size(),
                 5);
        // Cancelled: the tools stay open, nothing changed.
        press(world.button(QStringLiteral("admin_approval_tools"), row));
        QVERIFY(world.dialog(confirmation));
        press(world.button(confirmation, QStringLiteral("cancel")));
        QTRY_VERIFY(!world.dialog(confirmation));
        QVERIFY(world.dialog(QStringLiteral("admin_approval_tools")));
        // After the cancel the question must still be in its starting state, which is the opposite
        // of what the row asks for.
        QCOMPARE(world.controller().currentQuestion()->isApproved, !approve);

        press(world.button(QStringLiteral("admin_approval_tools"), row));
        press(world.button(confirmation, QStringLiteral("do_it")));
        // Confirming closes the tools dialog whether or not the writes succeed.
        QTRY_VERIFY(!world.dialog(QStringLiteral("admin_approval_tools")));
        QTRY_VERIFY(world.settled());
        QTest::qWait(0);
        // In the failing rows the expected text is empty, so this also checks that a failure
        // brings up no message.
        QCOMPARE(world.snack(), snack);
        if (fails) {
            QCOMPARE(world.shownBody(), QStringLiteral("exam_error_view"));
            QCOMPARE(world.controller().errorMessage(), QStringLiteral("Operation failed: Permission denied"));
        } else {
            QCOMPARE(world.controller().currentQuestion()->isApproved, approve);
            // The message of a success stays for 4000 ms.
            QCOMPARE(SnackBar::current(world.navigator)->hideTimer()->interval(), 4000);
        }
    }

    void batchApprove_data()
    {
        QTest::addColumn<QString>("input");
        QTest::addColumn<QList<QStringList>>("approvals");
        QTest::addColumn<QString>("error");
        // The range "1-2" becomes one write with both keys, not one write for each question.
        QTest::newRow("range") << "1-2" << QList<QStringList>{{"1", "2"}} << QString();
        // "x" names no position, so nothing is approved and the error states how many questions
        // there are.
        QTest::newRow("no valid position") << "x" << QList<QStringList>{}
                                           << QStringLiteral("Operation failed: Invalid question range (Total questions: 5)");
        QTest::newRow("blank") << "  " << QList<QStringList>{} << QString();
    }
    void batchApprove()
    {
        QFETCH(QString, input);
        QFETCH(QList<QStringList>, approvals);
        QFETCH(QString, error);
        ToolsWorld world;
        world.open();
        QTRY_VERIFY(world.settled());
        press(world.find(QStringLiteral("admin_approval_tools")));
        press(world.button(QStringLiteral("admin_approval_tools"), QStringLiteral("batch_approve_questions")));
        // The tools dialog closes before the input appears, unlike with the confirmations, which
        // open on top of it.
        QTRY_VERIFY(!world.dialog(QStringLiteral("admin_approval_tools")));
        QDialog *batch = world.dialog(QStringLiteral("batch_approve"));
        QVERIFY(batch);
        auto *field = batch->findChild<QLineEdit *>(QStringLiteral("batch_approve_input"));
        QCOMPARE(field->placeholderText(), QStringLiteral("e.g. 1,3,10-20"));
        QTest::keyClicks(field, input);
        // The Return key submits the input, so no button is needed.
        QTest::keyClick(field, Qt::Key_Return);
        QTRY_VERIFY(!world.dialog(QStringLiteral("batch_approve")));
        QTRY_COMPARE(world.repository->approvals, approvals);
        // A missing error is compared as an empty string, so the rows without an error can use the
        // same check.
        QTRY_COMPARE(world.controller().errorMessage().value_or(QString()), error);
        // Leaves time for a late load or message before checking that the page is at rest and the
        // snack bar empty.
        QTest::qWait(10);
        QVERIFY(world.settled());
        QCOMPARE(world.snack(), QString());
    }

    // The count is the one from when the dialog opened; only a success leaves the page.
    void deleteAll_data()
    {
        QTest::addColumn<bool>("fails");
        QTest::newRow("deleted") << false;
        QTest::newRow("backend fails") << true;
    }
    // Opens the confirmation for five questions, lets the bank grow to six behind it, and then
    // deletes with or without a failing backend.
    void deleteAll()
    {
        QFETCH(bool, fails);
        ToolsWorld world;
        world.open();
        QTRY_VERIFY(world.settled());
        press(world.find(QStringLiteral("admin_approval_tools")));
        press(world.button(QStringLiteral("admin_approval_tools"), QStringLiteral("delete_all_exam_questions")));
        QDialog *dialog = world.dialog(QStringLiteral("confirm_delete_all_exam_questions_title"));
        QVERIFY(dialog);
        auto *target = dialog->findChild<QLabel *>(QStringLiteral("delete_all_target"));
        QCOMPARE(target->text(), QStringLiteral("目標科目: cisco-200-301\n目前題數: 5 題"));
        // A reload while it is open does not change the count shown.
        world.repository->keys.append(QStringLiteral("6"));
        // The key list and the question map are separate, so a new question has to be put into
        // both.
        world.repository->questions.insert(QStringLiteral("6"), practiceQuestion(6));
        Test::waitFor(world.controller().reloadExam(1));
        // The controller already counts 6 while the label of the open dialog keeps its 5.
        QCOMPARE(world.controller().totalQuestions(), 6);
        QCOMPARE(target->text(), QStringLiteral("目標科目: cisco-200-301\n目前題數: 5 題"));

        world.repository->failWrites = fails;
        press(world.button(QStringLiteral("confirm_delete_all_exam_questions_title"), QStringLiteral("delete")));
        if (fails) {
            QTRY_VERIFY(world.settled());
            QTest::qWait(0);
            // After a failure the user stays on the practice page, which shows the error, and all
            // six questions are still there.
            QCOMPARE(world.navigator->currentPage(), world.screen.data());
            QCOMPARE(world.snack(), QString());
            QCOMPARE(world.shownBody(), QStringLiteral("exam_error_view"));
            QCOMPARE(world.repository->keys.size(), 6);
        } else {
            // After a success the page is left for the first one of the navigator, and the message
            // appears there.
            QTRY_COMPARE(world.navigator->currentPage(), world.firstPage);
            QCOMPARE(world.snack(), QStringLiteral("All questions of this subject were deleted"));
            // The message reports a success but uses the error kind of the snack bar.
            QCOMPARE(SnackBar::current(world.navigator)->kind(), SnackBar::Kind::Error);
            // The sixth question goes as well: the deletion covers what the bank holds now, not
            // the count shown in the dialog.
            QVERIFY(world.repository->keys.isEmpty());
        }
    }

    // The test row sends a handled error to the crash reports and says so.
    void crashReportTest()
    {
        QTemporaryDir reports;
        ErrorReportService::Dependencies dependencies;
        // Reports go as files into a temporary folder, where the test can read them back.
        dependencies.reports = std::make_shared<LocalCrashReports>(reports.path());
        ErrorReportService::configure(dependencies);
        ToolsWorld world;
        world.open();
        QTRY_VERIFY(world.settled());
        press(world.find(QStringLiteral("admin_approval_tools")));
        press(world.button(QStringLiteral("admin_approval_tools"), QStringLiteral("crash_report_test")));
        QTRY_VERIFY(!world.dialog(QStringLiteral("admin_approval_tools")));
        QCOMPARE(world.snack(), QStringLiteral("已成功發送測試錯誤！請稍候 1-2 分鐘再重新整理 Firebase 控制台。"));
        // The file may appear after the message, so the test waits for it.
        QTRY_VERIFY(!QDir(reports.path()).entryList({QStringLiteral("crash-*.json")}).isEmpty());
        QFile file(reports.filePath(QDir(reports.path()).entryList({QStringLiteral("crash-*.json")}).first()));
        QVERIFY(file.open(QIODevice::ReadOnly));
        const Json report = parseJson(file.readAll());
        // The text and the context come from constants of ExamAdminTools, so changing the wording
        // there does not break this test.
        QCOMPARE(toQString(report["error"].get<std::string>()), ExamAdminTools::crashTestMessage);
        QCOMPARE(toQString(report["reason"].get<std::string>()), ExamAdminTools::crashTestContext);
        // The error was handled, so the report must not be marked as fatal.
        QCOMPARE(report["fatal"], Json(false));
        // Back to default dependencies, because the folder is removed when this test ends.
        ErrorReportService::configure({});
    }

    // The text is read once; copy keeps the dialog, clear empties the log and closes it.
    void logViewer()
    {
        // The log is shared by the whole process, so lines from earlier tests are dropped first.
        LogService::clear();
        LogService::log(QStringLiteral("first line"));
        ToolsWorld world;
        world.open();
        QTRY_VERIFY(world.settled());
        // Taken after the page has settled and just before the click, so that lines logged while
        // the page opened are included.
        const QString opened = LogService::getLogs();
        press(world.find(QStringLiteral("log_viewer")));
        QDialog *dialog = world.dialog(QStringLiteral("debug_logs"));
        QVERIFY(dialog);
        auto *text = dialog->findChild<QPlainTextEdit *>(QStringLiteral("debug_logs_text"));
        QCOMPARE(text->toPlainText(), opened);
        QVERIFY(text->isReadOnly());
        QCOMPARE(text->height(), 300);
        // The dialog holds a copy of the text from when it opened, so this later line must not
        // appear in it.
        LogService::log(QStringLiteral("later line"));
        QCOMPARE(text->toPlainText(), opened);

        press(world.button(QStringLiteral("debug_logs"), QStringLiteral("copy")));
        // The clipboard gets the text shown in the dialog, without the later line.
        QCOMPARE(QGuiApplication::clipboard()->text(), opened);
        QCOMPARE(world.snack(), QStringLiteral("Logs copied"));
        QVERIFY(world.dialog(QStringLiteral("debug_logs")));

        press(world.button(QStringLiteral("debug_logs"), QStringLiteral("clear")));
        QTRY_VERIFY(!world.dialog(QStringLiteral("debug_logs")));
        // Clearing also removes the line that was logged while the dialog was open.
        QCOMPARE(LogService::getLogs(), QString());
    }

    // What the editor page closes with decides: nothing refreshes, a question reloads.
    void editorResult_data()
    {
        QTest::addColumn<QString>("control");
        QTest::addColumn<QString>("result");
        QTest::newRow("add, left without saving") << "add_new_question" << "nothing";
        QTest::newRow("add, saved") << "add_new_question" << "saved";
        QTest::newRow("edit, left without saving") << "edit_current_question" << "nothing";
        QTest::newRow("edit, saved") << "edit_current_question" << "saved";
        QTest::newRow("practice page closed meanwhile") << "add_new_question" << "page closed";
    }
    // Opens the editor from the second question, closes it in one of three ways, and checks what
    // the practice page does with the result.
    void editorResult()
    {
        QFETCH(QString, control);
        QFETCH(QString, result);
        ToolsWorld world;
        world.open();
        QTRY_VERIFY(world.settled());
        // Away from the first question, a page that went back to the start after the editor would
        // be noticed.
        world.controller().jumpToQuestion(1);
        QTRY_VERIFY(world.settled() && world.controller().currentQuestion()->id == 2);
        press(world.find(control));
        auto *editor = qobject_cast<QuestionEditorScreen *>(world.navigator->currentPage());
        QVERIFY(editor);
        QCOMPARE(editor->examId(), exam);
        // Editing passes the current question on to the editor, while adding starts without one.
        QCOMPARE(editor->question().has_value(), control == QLatin1String("edit_current_question"));
        if (editor->question())
            QCOMPARE(editor->question()->id, 2);

        if (result == QLatin1String("nothing")) {
            // Changed in the repository alone. The new title can reach the page only if the page
            // fetches the question again when the editor closes.
            world.repository->questions[QStringLiteral("2")].title = QStringLiteral("Changed elsewhere");
            world.navigator->pop();
            QTRY_COMPARE(world.controller().currentQuestion()->title, QStringLiteral("Changed elsewhere"));
            // The refresh must keep the position.
            QCOMPARE(world.controller().currentIndex(), 1);
        } else if (result == QLatin1String("saved")) {
            Question saved = practiceQuestion(9);
            // Stored before the editor closes, because the page reloads from the repository and
            // has to find question 9 there.
            Test::waitFor(world.repository->saveQuestion(saved));
            // The saved question is the result of the editor page; the practice page reloads the
            // exam and goes to it.
            world.navigator->pop(QVariant::fromValue(saved));
            QTRY_VERIFY(world.settled() && world.controller().currentQuestion() && world.controller().currentQuestion()->id == 9);
            QCOMPARE(world.controller().questionKeys().last(), QStringLiteral("9"));
        } else {
            // A QPointer turns null when its object is deleted, so it shows that the tools went
            // together with the page.
            QPointer<ExamAdminTools> tools(world.tools());
            // Removes the editor and the practice page below it in one step, so the editor closes
            // with no page left to take its result.
            world.navigator->popToFirst();
            QTRY_VERIFY(!world.screen);
            QVERIFY(!tools);
            QCOMPARE(world.navigator->currentPage(), world.firstPage);
        }
    }

    // The switch needs an agent backend and the flag on (or absent); it follows the flag.
    void modelSwitchVisibility_data()
    {
        QTest::addColumn<bool>("agent");
        QTest::addColumn<QString>("flag"); // "absent", "true", "false"
        QTest::addColumn<bool>("shown");
        QTest::newRow("no agent backend") << false << "true" << false;
        QTest::newRow("flag on") << true << "true" << true;
        QTest::newRow("flag off") << true << "false" << false;
        // A flag that was never stored counts as on.
        QTest::newRow("flag absent") << true << "absent" << true;
    }
    void modelSwitchVisibility()
    {
        QFETCH(bool, agent);
        QFETCH(QString, flag);
        QFETCH(bool, shown);
        QTemporaryDir dir;
        auto database = makeLocalDatabase(dir, QStringLiteral("flags"));
        // Nothing is written for "absent"; the other two words become the booleans true and false.
        if (flag != QLatin1String("absent"))
            Test::waitFor(database->set(QStringLiteral("app_config/isCloudRunEnabled"), Json(flag == QLatin1String("true"))));
        // A viewer is signed in, which shows that the switch does not need an administrator.
        ToolsWorld world(userWith(UserRole::viewer));
        // Replaces the service that ToolsWorld registered with one over the local file holding the
        // flag. This has to happen before the page opens.
        world.context.set<DatabaseService>(std::make_shared<DatabaseService>(database));
        if (agent)
            world.context.set<AgentModels>(std::make_shared<FakeAgentModels>());
        world.open();
        QTRY_VERIFY(world.settled());
        // The flag is read from the database and may arrive after the questions, so settled()
        // alone is not enough.
        QTest::qWait(20);
        // The switch may be missing altogether or exist and be hidden; both count as not shown.
        QWidget *button = world.find(QStringLiteral("ai_model_switch"));
        QCOMPARE(bool(button && button->isVisible()), shown);
        // Without a backend there is no switch for the rest of the test to look at.
        if (!agent)
            return;
        QCOMPARE(button->toolTip(), QStringLiteral("切換 AI 模型"));
        // The flag turned the other way shows or hides it at once.
        Test::waitFor(database->set(QStringLiteral("app_config/isCloudRunEnabled"), Json(!shown)));
        // For "flag absent" the switch was shown, so false is written and it must hide; for "flag
        // off" true is written and it must appear.
        QTRY_COMPARE(button->isVisible(), !shown);
    }

    void modelSelector_data()
    {
        QTest::addColumn<bool>("loaded");
        QTest::addColumn<bool>("fetchGives");
        QTest::addColumn<QString>("firstSnack");
        QTest::addColumn<bool>("dialog");
        QTest::newRow("already loaded") << true << false << "" << true;
        QTest::newRow("loaded on demand") << false << true << "載入模型中..." << true;
        QTest::newRow("none to be had") << false << false << "⚠️ 無法取得可用模型 (請確認網路或 ADK 服務)" << false;
    }
    // Presses the model switch with the list already held, obtainable by a fetch, or not
    // obtainable, and follows the choice of a model through to the stored selection.
    void modelSelector()
    {
        QFETCH(bool, loaded);
        QFETCH(bool, fetchGives);
        QFETCH(QString, firstSnack);
        QFETCH(bool, dialog);
        // The second model has no description, so its row must do without a subtitle.
        const QList<Json> list{Json::parse(R"({"id": "gemini-flash", "description": "Fast"})"),
                               Json::parse(R"({"id": "gemini-pro"})")};
        auto models = std::make_shared<FakeAgentModels>();
        models->selected = QStringLiteral("gemini-flash");
        if (loaded)
            models->held = list;
        if (fetchGives)
            models->onFetch = list;
        ToolsWorld world(userWith(UserRole::viewer));
        world.context.set<AgentModels>(models);
        world.open();
        QTRY_VERIFY(world.settled());
        QString firstSeen;
        press(world.find(QStringLiteral("ai_model_switch")));
        // Read right after the click, because a later message could replace the one about loading.
        // Without a bar the text stays empty, as the row with a held list expects.
        if (SnackBar *bar = SnackBar::current(world.navigator))
            firstSeen = bar->text();
        // A held list is used as it is; otherwise one click fetches exactly once.
        QCOMPARE(models->fetches, loaded ? 0 : 1);
        if (!dialog) {
            QTRY_COMPARE(world.snack(), firstSnack);
            QVERIFY(!world.dialog(QStringLiteral("model_selector")));
            return;
        }
        QTRY_VERIFY(world.dialog(QStringLiteral("model_selector")));
        QCOMPARE(firstSeen, firstSnack);
        QDialog *selector = world.dialog(QStringLiteral("model_selector"));
        QCOMPARE(selector->windowTitle(), QStringLiteral("選擇 AI 模型 (ADK 2.0)"));
        auto *flash = selector->findChild<QPushButton *>(QStringLiteral("model_gemini-flash"));
        auto *pro = selector->findChild<QPushButton *>(QStringLiteral("model_gemini-pro"));
        QVERIFY(flash && pro);
        // Bold type and a check mark show the model in use, which here is gemini-flash.
        QVERIFY(flash->findChild<QLabel *>(QStringLiteral("row_title"))->font().bold());
        QVERIFY(!pro->findChild<QLabel *>(QStringLiteral("row_title"))->font().bold());
        QCOMPARE(flash->findChild<QLabel *>(QStringLiteral("row_subtitle"))->text(), QStringLiteral("Fast"));
        QVERIFY(!pro->findChild<QLabel *>(QStringLiteral("row_subtitle")));
        QVERIFY(flash->findChild<QLabel *>(QStringLiteral("icon_check")));
        QCOMPARE(world.button(QStringLiteral("model_selector"), QStringLiteral("close"))->text(), QStringLiteral("關閉"));
        // Choosing a row is enough: the dialog closes, the selection is stored and the snack bar
        // names the new model.
        press(pro);
        QTRY_VERIFY(!world.dialog(QStringLiteral("model_selector")));
        QCOMPARE(models->selected, QStringLiteral("gemini-pro"));
        QCOMPARE(world.snack(), QStringLiteral("已切換至 gemini-pro 模型"));
    }

    // The operations tell their outcome: only a run that succeeded gives true.
    void operationsReportTheirOutcome_data()
    {
        QTest::addColumn<QString>("operation");
        QTest::addColumn<bool>("fails");
        QTest::addColumn<bool>("busy");
        QTest::addColumn<bool>("result");
        // Six operations in three situations each give 18 rows.
        for (const char *operation : {"toggle", "approveAll", "disapproveAll", "byInput", "deleteOne", "deleteAll"}) {
            QTest::addRow("%s succeeds", operation) << QString::fromLatin1(operation) << false << false << true;
            QTest::addRow("%s fails", operation) << QString::fromLatin1(operation) << true << false << false;
            // An operation started while a question is loading is refused and gives false.
            QTest::addRow("%s while busy", operation) << QString::fromLatin1(operation) << false << true << false;
        }
    }
    void operationsReportTheirOutcome()
    {
        QFETCH(QString, operation);
        QFETCH(bool, fails);
        QFETCH(bool, busy);
        QFETCH(bool, result);
        ToolsWorld world;
        world.open();
        QTRY_VERIFY(world.settled());
        world.repository->failWrites = fails;
        ExamController &controller = world.controller();
        // Picks the operation of the row and hands on the controller's own task. It is called only
        // at the final check, after the busy state has been set up.
        const auto run = [&]() -> QCoro::Task<bool> {
            if (operation == QLatin1String("toggle"))
                return controller.toggleCurrentQuestionApproval();
            if (operation == QLatin1String("approveAll"))
                return controller.approveAllQuestions();
            if (operation == QLatin1String("disapproveAll"))
                return controller.disapproveAllQuestions();
            if (operation == QLatin1String("byInput"))
                return controller.approveQuestionsByInput(QStringLiteral("1-2"));
            if (operation == QLatin1String("deleteOne"))
                return controller.deleteCurrentQuestion(*world.context.get<DatabaseService>());
            return controller.deleteAllQuestionsForCurrentExam();
        };
        if (busy) {
            // With key 2 held, the jump to index 1 cannot finish, which keeps the controller
            // loading while the operation is tried.
            world.repository->hold(QStringLiteral("2"));
            controller.jumpToQuestion(1);
            QVERIFY(controller.isLoading());
        }
        QCOMPARE(Test::waitFor(run()), result);
        // Only a failed write leaves an error message. A refusal because of loading gives false as
        // well, but without a message.
        QCOMPARE(controller.errorMessage().has_value(), fails);
        // Lets the pending jump finish before the world is destroyed.
        if (busy)
            world.repository->open(QStringLiteral("2"));
    }

    // Demoted while the approval tools and a confirmation are open: both close, the panel
    // goes, and every operation is refused at its start with the bank untouched.
    void demotionRefusesTheOperations_data()
    {
        QTest::addColumn<QString>("operation");
        for (const char *operation : {"toggle", "approveAll", "disapproveAll", "byInput", "deleteOne", "deleteAll"})
            QTest::newRow(operation) << QString::fromLatin1(operation);
    }
    // Takes the rights away under two open dialogs and then calls the controller directly, so the
    // refusal has to come from the operation itself and not from a hidden button.
    void demotionRefusesTheOperations()
    {
        QFETCH(QString, operation);
        ToolsWorld world;
        world.open();
        QTRY_VERIFY(world.settled());
        press(world.find(QStringLiteral("admin_approval_tools")));
        press(world.button(QStringLiteral("admin_approval_tools"), QStringLiteral("approve_all_exam_questions")));
        QVERIFY(world.dialog(QStringLiteral("confirm_global_approve")));
        // Copies taken before the demotion, against which the bank is compared at the end.
        const auto keys = world.repository->keys;
        const auto questions = world.repository->questions;

        // Both dialogs and the panel must be gone when this call returns, since the checks below
        // do not wait.
        world.user->set(userWith(UserRole::viewer));
        QVERIFY(!world.dialog(QStringLiteral("confirm_global_approve")));
        QVERIFY(!world.dialog(QStringLiteral("admin_approval_tools")));
        QVERIFY(!world.find(QStringLiteral("admin_control_panel"))->isVisible());
        ExamController &controller = world.controller();
        // Starts as true, so only an operation that really answers false passes the check below.
        bool result = true;
        if (operation == QLatin1String("toggle"))
            result = Test::waitFor(controller.toggleCurrentQuestionApproval());
        else if (operation == QLatin1String("approveAll"))
            result = Test::waitFor(controller.approveAllQuestions());
        else if (operation == QLatin1String("disapproveAll"))
            result = Test::waitFor(controller.disapproveAllQuestions());
        else if (operation == QLatin1String("byInput"))
            result = Test::waitFor(controller.approveQuestionsByInput(QStringLiteral("1-2")));
        else if (operation == QLatin1String("deleteOne"))
            result = Test::waitFor(controller.deleteCurrentQuestion(*world.context.get<DatabaseService>()));
        else
            result = Test::waitFor(controller.deleteAllQuestionsForCurrentExam());
        QVERIFY(!result);
        QCOMPARE(world.repository->keys, keys);
        // Compares whole questions, so a change of approval would be noticed as well as a missing
        // question.
        QCOMPARE(world.repository->questions, questions);
        // A refused operation must not leave the page in its loading state.
        QVERIFY(!controller.isLoading());
    }

    // Pictures of the panel and every dialog when asked for: SIMTRIAL_PICTURES=<folder>.
    void pictures()
    {
        const QString folder = qEnvironmentVariable("SIMTRIAL_PICTURES");
        if (folder.isEmpty())
            QSKIP("pictures not asked for");
        LogService::log(QStringLiteral("✅ [Admin] A line of the log that is long enough to wrap in a narrow window, with more words."));
        // Two languages and two widths make four rounds, with file names such as
        // screen_en_1280.png and screen_zh_CN_420.png.
        for (const QString &locale : {QStringLiteral("en"), QStringLiteral("zh_CN")}) {
            Localization::instance().setLocale(locale);
            for (const QSize size : {QSize(1280, 800), QSize(420, 800)}) {
                const QString suffix = QStringLiteral("_%1_%2.png").arg(locale).arg(size.width());
                auto models = std::make_shared<FakeAgentModels>();
                // With a held list the selector opens without a fetch.
                models->held = {Json::parse(R"({"id": "gemini-flash", "description": "Fast answers for everyday questions"})"),
                                Json::parse(R"({"id": "gemini-pro"})")};
                models->selected = QStringLiteral("gemini-flash");
                ToolsWorld world(userWith(UserRole::admin), 5, size);
                world.context.set<AgentModels>(models);
                // A hosted exam is needed here, because the main bank has no copy button.
                world.open(QStringLiteral("supabase-cisco-200-301"));
                QTRY_VERIFY(world.settled());
                QTest::qWait(50);
                world.window.grab().save(folder + QStringLiteral("/screen") + suffix);
                // Takes a picture of one dialog. Given a row, it goes through the approval tools
                // and ignores control; otherwise it presses control on the page.
                const auto shoot = [&](const QString &control, const QString &dialog, const QString &row = {}) {
                    if (!row.isEmpty()) {
                        press(world.find(QStringLiteral("admin_approval_tools")));
                        press(world.button(QStringLiteral("admin_approval_tools"), row));
                    } else {
                        press(world.find(control));
                    }
                    QDialog *shown = nullptr;
                    // The doubled parentheses mark the assignment as intended: each attempt stores
                    // what it found, and null means try again.
                    QTRY_VERIFY((shown = world.dialog(dialog)));
                    QTest::qWait(50);
                    shown->grab().save(folder + QStringLiteral("/") + dialog + suffix);
                    shown->reject();
                    // The confirmations leave the tools dialog open below them, so it is closed
                    // too; otherwise it would still be there for the next picture.
                    if (QDialog *tools = world.dialog(QStringLiteral("admin_approval_tools")))
                        tools->reject();
                    QTRY_VERIFY(!world.dialog(dialog));
                    // Removes the closed dialogs for good, so the next lookup by name cannot meet
                    // them.
                    flushDeletes();
                };
                shoot(QStringLiteral("delete_current_question"), QStringLiteral("delete_question"));
                shoot(QStringLiteral("sync_to_other_dbs"), QStringLiteral("sync_question"));
                shoot(QStringLiteral("admin_approval_tools"), QStringLiteral("admin_approval_tools"));
                shoot({}, QStringLiteral("confirm_global_approve"), QStringLiteral("approve_all_exam_questions"));
                shoot({}, QStringLiteral("batch_approve"), QStringLiteral("batch_approve_questions"));
                shoot({}, QStringLiteral("confirm_delete_all_exam_questions_title"), QStringLiteral("delete_all_exam_questions"));
                shoot(QStringLiteral("log_viewer"), QStringLiteral("debug_logs"));
                shoot(QStringLiteral("ai_model_switch"), QStringLiteral("model_selector"));
                // A copy of the current question under an exam id of the secondary project brings
                // up the explanation without opening another exam.
                Question secondary = *world.controller().currentQuestion();
                secondary.examId = QStringLiteral("supabase-b-cisco-350-401");
                // Started without waiting for its end, because the dialog has to be open while the
                // picture is taken.
                spawn(world.tools()->_showSyncConfirmDialog(secondary), QStringLiteral("pictures"));
                QDialog *reason = nullptr;
                QTRY_VERIFY((reason = world.dialog(QStringLiteral("sync_reason_title"))));
                QTest::qWait(50);
                reason->grab().save(folder + QStringLiteral("/sync_reason_title") + suffix);
                reason->reject();
                flushDeletes();
            }
        }
        // The locale is shared by the process, and other tests compare English texts.
        Localization::instance().setLocale(QStringLiteral("en"));
    }
};

SIMTRIAL_TEST_SUITE(ExamAdminToolsTest);
#include "exam_admin_tools_test.moc"
