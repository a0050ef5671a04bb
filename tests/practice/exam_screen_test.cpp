/*
 * Plays whole visits to the exam page through a real widget tree with simulated clicks, and checks
 * what the user sees and what gets stored. A Session supplies the window, navigator, fake
 * repository, user and manual clock; a test opens the page, waits until it has settled, then
 * clicks widgets found by object name. Dialog countdowns and time-outs move with the manual clock,
 * while loads, page removal and repaints need the Qt event loop, which is why clock steps and QTRY
 * checks alternate.
 */
#include "exam_session.h"

#include "core/clock.h"
#include "core/localization.h"
#include "core/secure_store.h"
#include "core/ui/app_context.h"
#include "core/ui/app_style.h"
#include "core/ui/page_navigator.h"
#include "core/ui/snack_bar.h"
#include "screens/exam_screen.h"
#include "services/auth_service.h"
#include "services/network_service.h"
#include "services/provided_user.h"
#include "services/wrong_questions_service.h"
#include "support/console_capture.h"
#include "support/dialog_driver.h"
#include "support/screen_setup.h"
#include "support/test_main.h"
#include "support/wait_for.h"
#include "widgets/ad_placement_widget.h"
#include "widgets/discussion_widget.h"
#include "widgets/error_dialog.h"
#include "widgets/exam/result_comparison_view.h"

#include <QDialog>
#include <QLabel>
#include <QPushButton>
#include <QStackedWidget>
#include <QTest>
#include <QVBoxLayout>

using namespace std::chrono_literals;

namespace {

const QString screenExam = QStringLiteral("cisco-200-301");

// The fixed uid gives the account an identity even without an e-mail address, which the watermark
// falls back to. Being anonymous and being allowed to discuss are separate from the role, so the
// tests can combine them freely.
AppUser makeUser(UserRole role, bool anonymous = false, bool discussion = false)
{
    AppUser user;
    user.role = role;
    user.isAnonymous = anonymous;
    user.allowDiscussion = discussion;
    user.account.uid = QStringLiteral("uid-1");
    return user;
}

// Checks first, because a simulated click needs a widget to aim at, and a hidden or disabled one
// could not be clicked by a user. A failed check returns from this helper before the click; the
// calling test continues.
void screenClick(QWidget *widget)
{
    QVERIFY(widget);
    QVERIFY(widget->isVisible());
    QVERIFY(widget->isEnabled());
    QTest::mouseClick(widget, Qt::LeftButton, {}, widget->rect().center());
}

using Session = ExamSession;

QString shownPage(const Session &session) { return session.shownBody(); }

} // namespace

// Sessions are local to the tests, so closing one at the end of a slot takes its page, clock and
// stored answers with it.
class ExamScreenTest : public QObject {
    Q_OBJECT
private Q_SLOTS:
    // Qt Test calls this once before the first test, and cleanupTestCase once after the last, so
    // the setup is shared by all the tests here.
    void initTestCase() { Test::setUpScreens(); }
    void cleanupTestCase() { Test::tearDownScreens(); }

    // An id can match several rules, and the rows fix which one wins: powersync beats mongodb, and
    // the plain cisco-200-301 is the main bank although it starts with cisco- like the secondary
    // ones. An id that fits no rule gets the main bank's badge.
    void badgeByExamId_data()
    {
        QTest::addColumn<QString>("examId");
        QTest::addColumn<QString>("icon");
        QTest::addColumn<QColor>("color");
        const QColor blue(0xFF1976D2), green(0xFF388E3C), teal(0xFF00796B), indigo(0xFF303F9F), orange(0xFFEF6C00);
        QTest::newRow("sync") << "powersync-cisco-200-301" << "sync_lock" << blue;
        QTest::newRow("mongodb- and powersync") << "mongodb-powersync-cisco-200-301" << "sync_lock" << blue;
        QTest::newRow("mongodb-") << "mongodb-cisco-200-301" << "storage" << green;
        QTest::newRow("supabase CCNA") << "supabase-cisco-200-301" << "cloud" << teal;
        // Counts as CCNA without "cisco" in the id, so the part that decides between teal and
        // indigo is the exam number.
        QTest::newRow("supabase-b CCNA") << "supabase-b-200-301" << "cloud" << teal;
        QTest::newRow("supabase other") << "supabase-cisco-350-401" << "collections_bookmark" << indigo;
        QTest::newRow("secondary cisco-") << "cisco-350-401" << "collections_bookmark" << indigo;
        QTest::newRow("main bank") << "cisco-200-301" << "local_fire_department" << orange;
        QTest::newRow("anything else") << "ccna" << "local_fire_department" << orange;
    }
    // Both functions are called on the class, so the rows need neither a session nor a window.
    void badgeByExamId()
    {
        QFETCH(QString, examId);
        QFETCH(QString, icon);
        QFETCH(QColor, color);
        QCOMPARE(ExamScreenContent::_getDbBadgeIcon(examId), icon);
        QCOMPARE(ExamScreenContent::_getDbBadgeColor(examId), color);
    }

    // One id feeds two places: the prefix decides the badge and the rest decides the title, so
    // "mongodb-cisco-200-301" shows the MongoDB badge next to the title of the CCNA exam.
    void titleBarShowsTitleAndBackend()
    {
        Session session(makeUser(UserRole::viewer));
        session.open(false, QStringLiteral("mongodb-cisco-200-301"));
        QTRY_VERIFY(session.settled());
        QCOMPARE(session.find<QLabel>(QStringLiteral("exam_title"))->text(), QStringLiteral("200-301: CCNA"));
        QCOMPARE(session.find<QLabel>(QStringLiteral("db_badge_label"))->text(), QStringLiteral("MongoDB"));
        QCOMPARE(session.find(QStringLiteral("db_badge"))->property("icon").toString(), QStringLiteral("storage"));
        QVERIFY(session.find(QStringLiteral("feedback_support"))->isVisible());
        // The later tools have their places, still empty.
        for (const char *tool : {"ai_model_switch", "log_viewer", "export_menu", "voice_mode"})
            QVERIFY2(session.find(QStringLiteral("slot_") + QLatin1String(tool)), tool);
        // Photo search and the tutor are every user's.
        QCOMPARE(session.find(QStringLiteral("photo_search"))->toolTip(), QStringLiteral("拍照搜題"));
        QCOMPARE(session.find(QStringLiteral("ai_tutor"))->toolTip(), QStringLiteral("AI助教"));
        QVERIFY(session.find(QStringLiteral("photo_search"))->isVisible());
        QVERIFY(session.find(QStringLiteral("ai_tutor"))->isVisible());
        QVERIFY(session.find(QStringLiteral("go_to_question"))->isVisible());
        // Voice mode's button is there for every user, off.
        QVERIFY(session.find(QStringLiteral("voice_mode"))->isVisible());
        QVERIFY(!session.screen->content()->isVoiceMode());
    }

    // A viewer's dialog stays until Confirm, whatever the time; Confirm records and moves.
    void viewerDialogWaitsForConfirm()
    {
        // A viewer who is not anonymous gets no countdown, so nothing but the button may close the
        // dialog. The test tries time and the Esc key first, then the button.
        Session session(makeUser(UserRole::viewer));
        session.open();
        QTRY_VERIFY(session.settled());
        QVERIFY(!session.find(QStringLiteral("previous_question"))->isEnabled());
        // The chip counts from 1 while currentIndex() counts from 0. The 12 is the number of
        // questions a session has unless told otherwise.
        QCOMPARE(session.find<QLabel>(QStringLiteral("question_position_chip"))->text(), QStringLiteral("1 / 12"));
        // A wrong answer on purpose: it sets the verdict in the dialog and leaves an entry in the
        // store after Confirm.
        session.controller().setAnswer(Json(1));
        screenClick(session.find(QStringLiteral("next_question")));
        QVERIFY(session.dialog(QStringLiteral("result_comparison")));
        QCOMPARE(session.dialog(QStringLiteral("result_comparison"))->findChild<QLabel *>(QStringLiteral("result_verdict"))->text(),
                 QStringLiteral("INCORRECT ❌"));
        QVERIFY(!session.dialog(QStringLiteral("result_comparison"))->findChild<QLabel *>(QStringLiteral("guest_countdown")));
        QPushButton *confirm = session.dialogButton(QStringLiteral("result_comparison"), QStringLiteral("result_comparison_button"));
        QCOMPARE(confirm->text(), QStringLiteral("Confirm"));
        // Far longer than the seven seconds of the guest dialog, so a countdown started by mistake
        // would have moved on by now.
        session.time.advance(60s);
        QVERIFY(session.dialog(QStringLiteral("result_comparison")));
        QCOMPARE(session.controller().currentIndex(), 0);
        // Esc does not close it.
        QTest::keyClick(session.dialog(QStringLiteral("result_comparison")), Qt::Key_Escape);
        QVERIFY(session.dialog(QStringLiteral("result_comparison")));

        screenClick(confirm);
        // Confirm starts a load, so the new index is waited for, and the page has to settle before
        // its buttons are read.
        QTRY_COMPARE(session.controller().currentIndex(), 1);
        QTRY_VERIFY(session.settled());
        QVERIFY(!session.dialog(QStringLiteral("result_comparison")));
        QVERIFY(session.find(QStringLiteral("previous_question"))->isEnabled());
        QCOMPARE(session.stored()["1"]["userAnswer"], Json(1));
    }

    // A guest waits one second, then six ticks count 5..0; the last one moves, once.
    void guestDialogMovesOnceAfterSevenSeconds()
    {
        // The button stays disabled for the whole countdown, so the guest cannot shorten it. The
        // label below it repeats the same number.
        Session session(makeUser(UserRole::guest));
        session.open();
        QTRY_VERIFY(session.settled());
        screenClick(session.find(QStringLiteral("next_question")));
        QPushButton *wait = session.dialogButton(QStringLiteral("result_comparison"), QStringLiteral("result_comparison_button"));
        QVERIFY(wait);
        QVERIFY(!wait->isEnabled());
        QCOMPARE(wait->text(), QStringLiteral("Wait (6)"));
        auto *countdown = session.dialog(QStringLiteral("result_comparison"))->findChild<QLabel *>(QStringLiteral("guest_countdown"));
        QCOMPARE(countdown->text(), QStringLiteral("Guest Mode: Auto-advancing in 6 seconds..."));

        // The first second is a plain wait and the first tick comes one second after it, so 6
        // stands until 1999 ms and turns to 5 at 2000 ms.
        session.time.advance(1999ms);
        QCOMPARE(wait->text(), QStringLiteral("Wait (6)"));
        session.time.advance(1ms);
        QCOMPARE(wait->text(), QStringLiteral("Wait (5)"));
        // At 6000 ms four more ticks have passed, from 5 down to 1. The last tick is due at 7000
        // ms, and the steps of 999 ms and 1 ms below test both sides of it.
        session.time.advance(4s);
        QCOMPARE(wait->text(), QStringLiteral("Wait (1)"));
        QCOMPARE(countdown->text(), QStringLiteral("Guest Mode: Auto-advancing in 1 seconds..."));
        QVERIFY(session.dialog(QStringLiteral("result_comparison")));
        QCOMPARE(session.controller().currentIndex(), 0);
        session.time.advance(999ms);
        QVERIFY(session.dialog(QStringLiteral("result_comparison")));
        session.time.advance(1ms);
        QVERIFY(!session.dialog(QStringLiteral("result_comparison")));
        QTRY_COMPARE(session.controller().currentIndex(), 1);
        QTRY_VERIFY(session.settled());
        // If the timer went on after closing the dialog, these 30 seconds would move the page
        // again. The empty wait lets queued events run before the index is checked.
        session.time.advance(30s);
        QTest::qWait(0);
        QCOMPARE(session.controller().currentIndex(), 1);
        QVERIFY(!session.dialog(QStringLiteral("result_comparison")));
        // Nothing is left scheduled, so the timer was really stopped and not just ignored.
        QCOMPARE(session.time.scheduledCount(), 0);
    }

    void guestCountdownStopsWithItsDialog_data()
    {
        QTest::addColumn<bool>("closePage");
        QTest::newRow("dialog closed") << false;
        QTest::newRow("page closed") << true;
    }
    // Closing the dialog by any other way than the countdown has to stop it, or it would later
    // move a page the user chose to stay on, or one that no longer exists.
    void guestCountdownStopsWithItsDialog()
    {
        QFETCH(bool, closePage);
        // The role is viewer, but the account is anonymous, which is enough to get the guest
        // countdown.
        Session session(makeUser(UserRole::viewer, true));
        session.open();
        QTRY_VERIFY(session.settled());
        screenClick(session.find(QStringLiteral("next_question")));
        QPointer<QDialog> dialog = session.dialog(QStringLiteral("result_comparison"));
        QVERIFY(dialog);
        // In the middle of the count: after three seconds the button would read 4, with four more
        // seconds to go.
        session.time.advance(3s);
        if (closePage) {
            session.navigator->pop();
            // Popped pages are deleted through the event loop, so it has to run before the screen
            // pointer can become null.
            QTest::qWait(0);
            QTRY_VERIFY(!session.screen);
        } else {
            dialog->done(QDialog::Rejected);
        }
        // Ten seconds are more than the four that were left, so a surviving countdown would reach
        // its end here.
        session.time.advance(10s);
        QTest::qWait(0);
        QCOMPARE(session.time.scheduledCount(), 0);
        // The controller goes away with the page, so its index can be asked for only in the row
        // where the page stays open.
        if (!closePage)
            QCOMPARE(session.controller().currentIndex(), 0);
        // Rejecting the dialog means the question was not left. Nothing is recorded, even though
        // Next was pressed on an unanswered question.
        QCOMPARE(session.stored(), Json::object());
    }

    // Anonymous with an unrestricted role gets more than ten keys and still counts as a guest.
    void anonymousViewerIsStoppedAfterTheTenth()
    {
        // The key limit goes by role and the stop after the tenth goes by the anonymous account,
        // so this user has 12 keys loaded but may not walk past index 9.
        Session session(makeUser(UserRole::viewer, true));
        session.open();
        QTRY_VERIFY(session.settled());
        QCOMPARE(session.controller().totalQuestions(), 12);
        session.controller().jumpToQuestion(9);
        QTRY_VERIFY(session.settled());
        QCOMPARE(session.controller().currentIndex(), 9);
        // Taken after the jump, which records question 1 by itself. Comparing with this copy later
        // shows what the login prompt adds: nothing.
        const Json before = session.stored();

        screenClick(session.find(QStringLiteral("next_question")));
        // The stop comes before the result dialog, so question 10 is neither judged nor recorded
        // when Next is refused.
        QVERIFY(!session.dialog(QStringLiteral("result_comparison")));
        QDialog *prompt = session.dialog(QStringLiteral("login_required"));
        QVERIFY(prompt);
        QVERIFY(prompt->findChild<QLabel *>(QStringLiteral("login_required_text"))->text().startsWith(
            QStringLiteral("Guest accounts are limited to the first 10 questions.\n\nPlease log in")));
        screenClick(prompt->findChild<QPushButton *>(QStringLiteral("cancel")));
        QTRY_VERIFY(!session.dialog(QStringLiteral("login_required")));
        QCOMPARE(session.controller().currentIndex(), 9);
        QCOMPARE(session.stored(), before);

        // Backwards shows the result dialog, with the countdown.
        screenClick(session.find(QStringLiteral("previous_question")));
        // The limit concerns moving forward. Going back from the tenth question follows the normal
        // path of dialog, countdown and move.
        QVERIFY(session.dialog(QStringLiteral("result_comparison")));
        QVERIFY(session.dialog(QStringLiteral("result_comparison"))->findChild<QLabel *>(QStringLiteral("guest_countdown")));
        session.time.advance(7s);
        QTRY_COMPARE(session.controller().currentIndex(), 8);
    }

    // A failing sign-out is printed and shown; the page stays.
    void loginPromptReportsAFailedSignOut()
    {
        ConsoleCapture console;
        // With no auth service installed the sign-out behind the login button has nothing to work
        // with, which produces the failure this test needs.
        AuthService::setInstance(nullptr);
        Session session(makeUser(UserRole::viewer, true));
        session.open();
        QTRY_VERIFY(session.settled());
        session.controller().jumpToQuestion(9);
        QTRY_VERIFY(session.settled());
        screenClick(session.find(QStringLiteral("next_question")));
        screenClick(session.dialogButton(QStringLiteral("login_required"), QStringLiteral("login_via_google")));
        // The console line is waited for first, since the click only starts the sign-out. Once it
        // has been printed, the snack bar has to be there too.
        QTRY_VERIFY(!console.matching(QStringLiteral("Logout Error: ")).isEmpty());
        SnackBar *bar = SnackBar::current(session.navigator);
        QVERIFY(bar);
        // Only the prefix is compared; the rest is the text of the failure itself.
        QVERIFY(bar->text().startsWith(QStringLiteral("Error: ")));
        QCOMPARE(session.navigator->currentPage(), session.screen.data());
    }

    // On the last question Submit stands in place of Next. It asks for confirmation and then
    // leaves the page without judging or recording the question on screen.
    void submitLeavesWithoutRecording()
    {
        Session session(makeUser(UserRole::viewer), 2);
        session.open();
        QTRY_VERIFY(session.settled());
        QVERIFY(session.find(QStringLiteral("next_question"))->isVisible());
        QVERIFY(!session.find(QStringLiteral("submit_exam"))->isVisible());
        session.controller().jumpToQuestion(1);
        QTRY_VERIFY(session.settled());
        // Taken after the jump, because leaving question 1 has already made an entry. The wrong
        // answer set below must not add another.
        const Json before = session.stored();
        QVERIFY(!session.find(QStringLiteral("next_question"))->isVisible());
        session.controller().setAnswer(Json(1));

        screenClick(session.find(QStringLiteral("submit_exam")));
        QVERIFY(!session.dialog(QStringLiteral("result_comparison")));
        // Cancel has to leave everything open. The same dialog is then opened again and confirmed,
        // so a first refusal must not block the second try.
        screenClick(session.dialogButton(QStringLiteral("submit_exam_dialog"), QStringLiteral("cancel")));
        QTest::qWait(0);
        QCOMPARE(session.navigator->currentPage(), session.screen.data());

        screenClick(session.find(QStringLiteral("submit_exam")));
        screenClick(session.dialogButton(QStringLiteral("submit_exam_dialog"), QStringLiteral("confirm_submit")));
        // The page is popped first and deleted afterwards, hence two separate waits.
        QTRY_COMPARE(session.navigator->currentPage()->objectName(), QStringLiteral("first_page"));
        QTRY_VERIFY(!session.screen);
        QCOMPARE(session.stored(), before);
    }

    void errorViewHidesTheTextUntilAsked()
    {
        Session session(makeUser(UserRole::viewer));
        // Set before opening, so the very first load fails while the list of keys still arrives.
        session.repository->failingKeys.insert(QStringLiteral("1"));
        session.open();
        QTRY_VERIFY(session.settled());
        QCOMPARE(shownPage(session), QStringLiteral("exam_error_view"));
        // With keys and loading over, the navigation bar stays.
        QVERIFY(session.find(QStringLiteral("bottom_area"))->isVisible());
        // Looks at each label on the page, not just those of the error view. A hidden label may
        // hold the text; a visible one may not.
        for (const QLabel *label : session.screen->findChildren<QLabel *>())
            QVERIFY2(!label->isVisible() || !label->text().contains(QLatin1String("backend unreachable")), qPrintable(label->text()));

        screenClick(session.find(QStringLiteral("view_details_report")));
        ErrorDialog *report = nullptr;
        // The dialog appears after the click returns, so the search is repeated until it finds
        // one. The extra parentheses mark the assignment as intended.
        QTRY_VERIFY((report = session.window.findChild<ErrorDialog *>()));
        QCOMPARE(report->findChild<QLabel *>(QStringLiteral("error_dialog_summary"))->text().contains(
                     QStringLiteral("ExamID: cisco-200-301, Index: 0")),
                 true);
        QVERIFY(report->findChild<QWidget *>(QStringLiteral("error_dialog_detail")));
        // The button is found by its text and pressed from a step that runs later. The wait
        // reports whether that worked, and failure() says why if not.
        const Test::Step closing = Test::later(report, Test::click(QStringLiteral("關閉")));
        QVERIFY2(closing->wait(), qPrintable(closing->failure()));

        // Cleared before the retry, because pressing the button loads the question again and would
        // otherwise fail in the same way.
        session.repository->failingKeys.clear();
        screenClick(session.find(QStringLiteral("retry_tw")));
        // Settled alone would also be true on the error page, so a current question is required as
        // well.
        QTRY_VERIFY(session.settled() && session.controller().currentQuestion());
        QCOMPARE(shownPage(session), QStringLiteral("question_scroll"));
    }

    // The discussion needs both permission and an account that is not anonymous; no user at all
    // counts as not allowed. The banner is missing for the admin alone.
    void emptyBankAndSections_data()
    {
        QTest::addColumn<std::optional<AppUser>>("user");
        QTest::addColumn<bool>("discussion");
        QTest::addColumn<bool>("banner");
        QTest::newRow("viewer allowed to discuss") << std::optional(makeUser(UserRole::viewer, false, true)) << true << true;
        QTest::newRow("viewer not allowed") << std::optional(makeUser(UserRole::viewer)) << false << true;
        QTest::newRow("anonymous allowed") << std::optional(makeUser(UserRole::viewer, true, true)) << false << true;
        QTest::newRow("admin allowed") << std::optional(makeUser(UserRole::admin, false, true)) << true << false;
        QTest::newRow("nobody") << std::optional<AppUser>() << false << true;
    }
    void emptyBankAndSections()
    {
        QFETCH(std::optional<AppUser>, user);
        QFETCH(bool, discussion);
        QFETCH(bool, banner);
        Session session(user);
        session.open();
        QTRY_VERIFY(session.settled());
        QVERIFY(!session.find(QStringLiteral("explanation_section"))->isVisible());
        // Whoever may discuss sees the thread before the answer is shown, and after.
        QCOMPARE(session.find(QStringLiteral("discussion_section"))->isVisible(), discussion);
        // For users who may not discuss, the widget is not even created. Hiding it would pass the
        // line before but fail here.
        QCOMPARE(bool(session.find(QStringLiteral("discussion_section"))->findChild<DiscussionWidget *>()), discussion);
        // Revealing the answer has to bring up the explanation without changing who sees the
        // discussion.
        session.controller().toggleShowAnswer();
        QVERIFY(session.find(QStringLiteral("explanation_section"))->isVisible());
        QCOMPARE(session.find(QStringLiteral("discussion_section"))->isVisible(), discussion);
        // isVisibleTo() asks whether the banner is hidden relative to the page, so the result does
        // not depend on the state of the window around it.
        QCOMPARE(session.find(QStringLiteral("bottom_area"))->findChild<BannerAdWidget *>()->isVisibleTo(session.screen), banner);
        // Everyone except an admin gets the wrapper, and a missing user counts as everyone else.
        QCOMPARE(bool(session.screen->findChild<QWidget *>(QStringLiteral("web_security_wrapper"))),
                 !user || user->role != UserRole::admin);

        // The same user again with a bank of no questions. This state has a page of its own and no
        // navigation bar, unlike a failed load, which keeps the bar.
        Session empty(user, 0);
        empty.open();
        QTRY_VERIFY(empty.settled());
        QCOMPARE(shownPage(empty), QStringLiteral("no_questions_available"));
        QVERIFY(!empty.find(QStringLiteral("bottom_area"))->isVisible());
        // Nothing to go to: no search button, and the search never opens.
        QVERIFY(!empty.find(QStringLiteral("go_to_question"))->isVisible());
        // Called directly because the button is hidden. The search has to refuse by itself, so
        // that another way of calling it cannot open an empty page.
        empty.screen->content()->openQuestionSearch();
        QCOMPARE(empty.navigator->currentPage(), empty.screen.data());
    }

    // The controller keeps the user it was made with; the page follows the new one.
    void userChangeKeepsTheController()
    {
        Session session(makeUser(UserRole::viewer));
        session.open();
        QTRY_VERIFY(session.settled());
        // Kept as a plain pointer for comparison: a rebuilt controller would lose the position and
        // the answers of the visit.
        ExamController *controller = session.screen->controller();
        AppUser admin = makeUser(UserRole::admin);
        admin.account.email = QStringLiteral("boss@example.com");
        session.user->set(admin);
        QCOMPARE(session.screen->controller(), controller);
        // The two roles differ after the change. What was loaded still follows the viewer, while
        // the page's own decisions follow the admin.
        QCOMPARE(controller->user()->role, UserRole::viewer);
        QCOMPARE(session.screen->content()->user()->role, UserRole::admin);
        // The wrapper goes with the change to admin, but the watermark stays and is drawn for that
        // user too.
        QVERIFY(!session.screen->findChild<QWidget *>(QStringLiteral("web_security_wrapper")));
        QVERIFY(session.screen->findChild<QWidget *>(QStringLiteral("security_watermark")));
        // The e-mail address comes first, then the uid, then the word Guest. A user with the guest
        // role still has a uid, so Guest is left for having no user.
        QCOMPARE(ExamScreenContent::watermarkIdentity(admin), QStringLiteral("boss@example.com"));
        QCOMPARE(ExamScreenContent::watermarkIdentity(makeUser(UserRole::guest)), QStringLiteral("uid-1"));
        QCOMPARE(ExamScreenContent::watermarkIdentity(std::nullopt), QStringLiteral("Guest"));
    }

    // Leaving a synced exam before its first list: the time-out goes with the page.
    void closingASyncedExamEarlyCancelsItsTimeout()
    {
        Session session(makeUser(UserRole::viewer));
        // Opened in sync mode with nothing on the stream, so the page is waiting for a list and a
        // timer is running when it is closed.
        session.open(true);
        QVERIFY(session.controller().isLoading());
        QVERIFY(session.time.scheduledCount() > 0);
        // A QPointer turns null when its object is deleted, so the check below can tell that the
        // controller went together with the page.
        QPointer<ExamController> controller = session.screen->controller();
        session.navigator->pop();
        QTRY_VERIFY(!session.screen);
        QVERIFY(!controller);
        QCOMPARE(session.time.scheduledCount(), 0);
        // Past the five-second limit, and then a list arrives as well. Either would reach a
        // deleted controller if it had stayed registered.
        session.time.advance(10s);
        session.repository->stream->set(QList<Question>{practiceQuestion(1)});
        QTest::qWait(0);
        QCOMPARE(session.navigator->currentPage()->objectName(), QStringLiteral("first_page"));
    }

    // Pictures of the page for a person to look at: set SIMTRIAL_SCREENSHOTS to a folder.
    void screenshots()
    {
        const QString folder = qEnvironmentVariable("SIMTRIAL_SCREENSHOTS");
        if (folder.isEmpty())
            QSKIP("SIMTRIAL_SCREENSHOTS not set");
        // Two languages at two widths make four rounds, and each saves a question, a result, a
        // submit and an error picture: 16 files, named like en_1280_question.png.
        for (const char *locale : {"en", "zh_CN"}) {
            Localization::instance().setLocale(QString::fromLatin1(locale));
            for (const int width : {1280, 420}) {
                const QString tag = QStringLiteral("%1/%2_%3").arg(folder, QString::fromLatin1(locale)).arg(width);
                Session session(makeUser(UserRole::guest, true), 3);
                Question sim;
                sim.id = 2;
                sim.examId = screenExam;
                sim.type = QuestionType::SIMULATION;
                sim.title = QStringLiteral("Enable OSPF process 1 on R1 and make every interface passive by default.");
                sim.practicalSolution = QStringLiteral("R1(config)# router ospf 1\nR1(config-router)# passive-interface default");
                sim.isApproved = true;
                // Replaces question 2 under its existing key, so the order of the three questions
                // is unchanged. It has to happen before the page loads that question.
                session.repository->questions.insert(QStringLiteral("2"), sim);
                session.window.resize(width, 800);
                session.open(false, QStringLiteral("mongodb-cisco-200-301"));
                QTRY_VERIFY(session.settled());
                session.controller().jumpToQuestion(1);
                QTRY_VERIFY(session.settled());
                // The answer lists commands per device. It differs from the solution in letter
                // case and spacing and lacks the second command, so the picture has something to
                // compare.
                session.controller().setAnswer(parseJson(QByteArray(R"({"R1":["router  OSPF 1"]})")));
                session.controller().toggleShowAnswer();
                // Gives pending layout and painting time to finish; a grab straight after the
                // change could catch a half-updated page.
                QTest::qWait(50);
                session.window.grab().save(tag + QStringLiteral("_question.png"));
                screenClick(session.find(QStringLiteral("next_question")));
                // Three seconds into the guest dialog the countdown reads 4, so the picture shows
                // it running.
                session.time.advance(3s);
                QDialog *dialog = session.dialog(QStringLiteral("result_comparison"));
                QTest::qWait(50);
                dialog->grab().save(tag + QStringLiteral("_result.png"));
                // Closed without moving on, which also stops the countdown. The jump to the last
                // question then brings up the Submit button for the next picture.
                dialog->done(QDialog::Rejected);
                session.controller().jumpToQuestion(2);
                QTRY_VERIFY(session.settled());
                screenClick(session.find(QStringLiteral("submit_exam")));
                QTest::qWait(50);
                session.dialog(QStringLiteral("submit_exam_dialog"))->grab().save(tag + QStringLiteral("_submit.png"));
                session.dialog(QStringLiteral("submit_exam_dialog"))->reject();

                // A second session, because the failure has to be in place before the first load
                // and would spoil the pictures above.
                Session failing(makeUser(UserRole::viewer), 3);
                failing.window.resize(width, 800);
                failing.repository->failingKeys.insert(QStringLiteral("1"));
                failing.open();
                QTRY_VERIFY(failing.settled());
                QTest::qWait(50);
                failing.window.grab().save(tag + QStringLiteral("_error.png"));
            }
        }
        // The language belongs to one shared instance and not to the session, so it would
        // otherwise stay Chinese after this test.
        Localization::instance().setLocale(QStringLiteral("en"));
    }
};

SIMTRIAL_TEST_SUITE(ExamScreenTest);
#include "exam_screen_test.moc"
