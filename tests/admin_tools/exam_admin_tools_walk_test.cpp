/*
 * Drives the exam screen's administrator tools from end to end: button presses and typed text go
 * through the screen and its controller to a FirebaseExamRepository on a local realtime database.
 * Results are checked on both sides, in what the screen shows and in what the database returns.
 * Both cases build their own database, repository and world, and install them as DatabaseService
 * defaults, which are shared static state and are reset at the end. The numbered steps of the
 * first case must run in order, since later ones start from the questions, approvals and log lines
 * that earlier ones left.
 */
#include "admin_tools/admin_tools_fixture.h"

#include "core/localization.h"
#include "core/ui/app_style.h"
#include "editor/editor_test_util.h"
#include "records/records_fixture.h"
#include "repositories/firebase_exam_repository.h"
#include "services/answer_checker.h"
#include "services/log_service.h"
#include "widgets/card_frame.h"
#include "services/network_service.h"
#include "support/dialog_driver.h"
#include "support/screen_setup.h"
#include "support/test_main.h"
#include "support/wait_for.h"

#include <QClipboard>
#include <QLabel>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QTemporaryDir>

namespace {

const QString walkExam = QStringLiteral("cisco-200-301");

// A Sleeper whose sleep completes at once, so pauses requested through options.sleeper cost no
// test time. The options take only its address, so the object has to outlive the use of the
// repository.
class NoPause : public Sleeper {
public:
    QCoro::Task<> sleep(std::chrono::milliseconds) override { co_return; }
};

// Reads the flag from the database instead of the controller, so it proves that a change was
// stored. For key "2" the path is cisco-200-301/2/isApproved. An absent or non-boolean value
// counts as not approved; the type test comes first so that a null never reaches get<bool>().
bool storedApproval(RealtimeDatabase &database, const QString &key)
{
    const Json value = Test::waitFor(database.get(walkExam + QStringLiteral("/") + key + QStringLiteral("/isApproved")));
    return value.is_boolean() && value.get<bool>();
}

} // namespace

// An administrator on the local realtime database adds a question through the editor,
// toggles its approval, approves the whole exam, batch-approves "1-2", copies the log
// and deletes a question.
class ExamAdminToolsWalkTest : public QObject {
    Q_OBJECT
private Q_SLOTS:
    void initTestCase() { Test::setUpScreens(); }
    void cleanupTestCase() { Test::tearDownScreens(); }

    void walk()
    {
        using namespace AdminTools;
        QTemporaryDir dir;
        auto database = makeLocalDatabase(dir, QStringLiteral("walk"));
        // The questions are stored before the screen opens, so its first load finds the keys "1",
        // "2" and "3".
        for (int id = 1; id <= 3; ++id)
            Test::waitFor(database->set(walkExam + QStringLiteral("/") + QString::number(id), practiceQuestion(id, false).toMap()));
        NoPause noPause;
        FirebaseExamRepository::Options options;
        options.restBase.clear();
        options.sleeper = &noPause;
        auto repository = std::make_shared<FirebaseExamRepository>(database, options);
        DatabaseService::setDefaultDatabase(database);
        // The resolver ignores its argument and routes to this one repository. Its captured shared
        // pointer keeps the repository alive until the resolver is replaced at the end of the
        // test.
        DatabaseService::setDefaultBackendResolver([repository](const QString &) { return routeTo(repository); });

        ToolsWorld world(userWith(UserRole::admin), 0);
        world.context.set<DatabaseService>(std::make_shared<DatabaseService>());
        ExamScreen::Services services;
        // The screen gets the same repository instance as the resolver, whatever arguments it
        // passes, so both work on the same data.
        services.repositories = [repository](const QString &, bool) { return std::static_pointer_cast<ExamRepository>(repository); };
        services.wrongQuestions = &world.wrongQuestions;
        services.timers = &world.time;
        world.screen = new ExamScreen(world.context, walkExam, false, QStringLiteral("200-301: CCNA"), QColor(0xFFEF6C00), services);
        world.navigator->push(world.screen);
        // Loading is asynchronous, so the keys are read only after the event loop has run until
        // the world is settled.
        QTRY_VERIFY(world.settled());
        QCOMPARE(world.controller().questionKeys(), (QStringList{"1", "2", "3"}));
        QVERIFY(world.find(QStringLiteral("admin_control_panel"))->isVisible());

        // 1. A new question through the editor: the exam reloads on it.
        press(world.find(QStringLiteral("add_new_question")));
        auto *editor = qobject_cast<QuestionEditorScreen *>(world.navigator->currentPage());
        // The cast gives null if some other page is on top, which stops the test before the editor
        // is used.
        QVERIFY(editor);
        EditorTest::typeInto(editor, EditorTest::child(editor, QStringLiteral("question_title")),
                             QStringLiteral("Which layer routes packets?"));
        const QStringList options4{"Network", "Transport", "Session", "Physical"};
        // The option fields are numbered from zero, option_text_0 to option_text_3.
        for (int i = 0; i < options4.size(); ++i)
            EditorTest::typeInto(editor, EditorTest::child(editor, QStringLiteral("option_text_%1").arg(i)), options4.at(i));
        EditorTest::press(editor, EditorTest::child(editor, QStringLiteral("save_question")));
        QTRY_COMPARE(world.navigator->currentPage(), world.screen.data());
        // The editor closing does not mean the exam has reloaded, so the fourth key and then the
        // current question are awaited separately.
        QTRY_COMPARE(world.controller().questionKeys().size(), 4);
        QTRY_VERIFY(world.settled() && world.controller().currentQuestion());
        QCOMPARE(world.controller().currentQuestion()->title, QStringLiteral("Which layer routes packets?"));
        // The new id is taken from the question on screen, not assumed to be 4; it serves as the
        // database key in the next step.
        const QString added = QString::number(world.controller().currentQuestion()->id);
        EditorTest::flushDeletes();

        // 2. Its approval toggled: stored, and the icon follows.
        auto *approval = world.find<QPushButton>(QStringLiteral("toggle_approval_status"));
        // The starting state is remembered, so the check holds whichever approval a new question
        // begins with.
        const bool before = approval->property("approved").toBool();
        press(approval);
        // Being settled may already be true just after the press, so the wait also requires the
        // icon's property to have changed.
        QTRY_VERIFY(world.settled() && approval->property("approved").toBool() != before);
        QCOMPARE(storedApproval(*database, added), !before);

        // 3. The approval tools: approve all, confirmed; the green snack bar.
        press(world.find(QStringLiteral("admin_approval_tools")));
        press(world.button(QStringLiteral("admin_approval_tools"), QStringLiteral("approve_all_exam_questions")));
        press(world.button(QStringLiteral("confirm_global_approve"), QStringLiteral("do_it")));
        QTRY_COMPARE(world.snack(), QStringLiteral("已成功核准本科目的所有題目！"));
        QTRY_VERIFY(world.settled());
        // The added question is among these keys too, and a failure names the key concerned.
        for (const QString &key : world.controller().questionKeys())
            QVERIFY2(storedApproval(*database, key), qPrintable(key));
        QVERIFY(approval->property("approved").toBool());

        // 4. Disapproved again, then "1-2" approved by numbers.
        press(world.find(QStringLiteral("admin_approval_tools")));
        // After step 3 every question is approved, so the approvals are cleared first; otherwise
        // the batch below would prove nothing.
        press(world.button(QStringLiteral("admin_approval_tools"), QStringLiteral("disapprove_all")));
        press(world.button(QStringLiteral("confirm_global_disapprove"), QStringLiteral("do_it")));
        QTRY_COMPARE(world.snack(), QStringLiteral("已成功取消核准本科目的所有題目！"));
        QTRY_VERIFY(world.settled());
        press(world.find(QStringLiteral("admin_approval_tools")));
        press(world.button(QStringLiteral("admin_approval_tools"), QStringLiteral("batch_approve_questions")));
        auto *field = world.dialog(QStringLiteral("batch_approve"))->findChild<QLineEdit *>(QStringLiteral("batch_approve_input"));
        QTest::keyClicks(field, QStringLiteral("1-2"));
        press(world.button(QStringLiteral("batch_approve"), QStringLiteral("approve")));
        // The range "1-2" counts from one, so it is expected to cover indexes 0 and 1 of the key
        // list and leave index 2 alone.
        const QStringList keys = world.controller().questionKeys();
        // Each retry reads the database again, so the two approvals may arrive at different
        // moments.
        QTRY_VERIFY(storedApproval(*database, keys.at(0)) && storedApproval(*database, keys.at(1)));
        QTRY_VERIFY(world.settled() && !world.dialog(QStringLiteral("batch_approve")));
        // Checked only once the batch has finished and its dialog is gone; earlier, a false here
        // could just mean that the write was still to come.
        QVERIFY(!storedApproval(*database, keys.at(2)));

        // 5. The log copied.
        press(world.find(QStringLiteral("log_viewer")));
        const QString logs = world.dialog(QStringLiteral("debug_logs"))->findChild<QPlainTextEdit *>()->toPlainText();
        // This line comes from the batch in step 4, where "1-2" gives two questions.
        QVERIFY(logs.contains(QStringLiteral("[Admin] Approving 2 questions")));
        press(world.button(QStringLiteral("debug_logs"), QStringLiteral("copy")));
        QCOMPARE(QGuiApplication::clipboard()->text(), logs);
        QCOMPARE(world.snack(), QStringLiteral("Logs copied"));
        // The Escape key is scheduled to be pressed later, while the wait below runs the event
        // loop. The returned step keeps the outcome, so a failed key press is reported with its
        // own message.
        const Test::Step closing = Test::later(world.dialog(QStringLiteral("debug_logs")), Test::press(Qt::Key_Escape));
        QTRY_VERIFY(!world.dialog(QStringLiteral("debug_logs")));
        QVERIFY2(closing->done(), qPrintable(closing->failure()));

        // 6. The question on screen deleted.
        const QString shown = QString::number(world.controller().currentQuestion()->id);
        // The id was taken before the deletion, because afterwards the screen can no longer be
        // showing that question.
        press(world.find(QStringLiteral("delete_current_question")));
        press(world.button(QStringLiteral("delete_question"), QStringLiteral("delete")));
        QTRY_COMPARE(world.snack(), QStringLiteral("Question deleted"));
        QTRY_VERIFY(world.settled());
        QVERIFY(!world.controller().questionKeys().contains(shown));
        // Three seeded questions plus one added minus one deleted leaves three.
        QCOMPARE(world.controller().questionKeys().size(), 3);
        QVERIFY(Test::waitFor(database->get(walkExam + QStringLiteral("/") + shown)).is_null());

        world.navigator->popToFirst();
        // The screen pointer turns null once the screen is destroyed. That is awaited before the
        // defaults are cleared, so the screen does not outlive the services set up for it.
        QTRY_VERIFY(!world.screen);
        DatabaseService::setDefaultBackendResolver({});
        DatabaseService::setDefaultDatabase(nullptr);
    }

    // Another client stored the answer as the text "2" (option C). The administrator
    // fixes a typo in the title; the answer stays, and the practice screen marks C right.
    void titleFixKeepsAStoredAnswer()
    {
        using namespace AdminTools;
        QTemporaryDir dir;
        auto database = makeLocalDatabase(dir, QStringLiteral("answer"));
        Question stored = practiceQuestion(1, true);
        stored.title = QStringLiteral("Wich layer routes packets?");
        // "Network" stands at index 2, which makes it option C and the right answer to the
        // question.
        stored.options = QStringList{"Physical", "Transport", "Network", "Session"};
        Json node = stored.toMap();
        // Replaces whatever toMap() wrote with a JSON string, so the stored answer is text and not
        // a number.
        node["correctAnswer"] = "2";
        Test::waitFor(database->set(exam + QStringLiteral("/1"), node));
        NoPause noPause;
        FirebaseExamRepository::Options options;
        options.restBase.clear();
        options.sleeper = &noPause;
        auto repository = std::make_shared<FirebaseExamRepository>(database, options);
        DatabaseService::setDefaultDatabase(database);
        DatabaseService::setDefaultBackendResolver([repository](const QString &) { return routeTo(repository); });

        ToolsWorld world(userWith(UserRole::admin), 0);
        world.context.set<DatabaseService>(std::make_shared<DatabaseService>());
        ExamScreen::Services services;
        services.repositories = [repository](const QString &, bool) { return std::static_pointer_cast<ExamRepository>(repository); };
        services.wrongQuestions = &world.wrongQuestions;
        services.timers = &world.time;
        world.screen = new ExamScreen(world.context, exam, false, QStringLiteral("200-301: CCNA"), QColor(0xFFEF6C00), services);
        world.navigator->push(world.screen);
        QTRY_VERIFY(world.settled() && world.controller().currentQuestion());

        press(world.find(QStringLiteral("edit_current_question")));
        auto *editor = qobject_cast<QuestionEditorScreen *>(world.navigator->currentPage());
        QVERIFY(editor);
        // The editor must read the text "2" as index 2 on opening, before anything is typed.
        QCOMPARE(editor->correctIndex(), 2);
        EditorTest::typeInto(editor, EditorTest::child(editor, QStringLiteral("question_title")),
                             QStringLiteral("Which layer routes packets?"));
        EditorTest::press(editor, EditorTest::child(editor, QStringLiteral("save_question")));
        QTRY_COMPARE(world.navigator->currentPage(), world.screen.data());
        // The old question may still be current after the editor closes, so the wait also asks for
        // the corrected title.
        QTRY_VERIFY(world.settled() && world.controller().currentQuestion()
                    && world.controller().currentQuestion()->title == QStringLiteral("Which layer routes packets?"));
        EditorTest::flushDeletes();
        // The comparison is with the JSON string "2", so an answer rewritten as the number 2 would
        // fail even though it means the same option.
        QCOMPARE(Test::waitFor(database->get(exam + QStringLiteral("/1/correctAnswer"))), Json("2"));

        // Option C chosen and the answer shown: marked right, as the store counts it.
        auto *optionC = world.find<CardFrame>(QStringLiteral("option_2"));
        press(optionC);
        press(world.find(QStringLiteral("show_answer")));
        QTRY_VERIFY(world.find<CardFrame>(QStringLiteral("option_2"))->property("correct").toBool());
        // The card is looked up again after the answer is shown, so these checks do not rely on
        // the earlier pointer still being the card on screen.
        auto *chosen = world.find<CardFrame>(QStringLiteral("option_2"));
        QVERIFY(chosen->property("chosen").toBool());
        QCOMPARE(chosen->property("result").toString(), QStringLiteral("check_circle"));
        // A wrong option is checked as well, since marking every card correct would pass the
        // checks above.
        QVERIFY(!world.find<CardFrame>(QStringLiteral("option_0"))->property("correct").toBool());
        // The choice is passed as the number 2 while the store holds the text "2"; the checker has
        // to treat them as equal.
        QVERIFY(AnswerChecker::forPractice(&*world.controller().currentQuestion(), Json(2)));

        world.navigator->popToFirst();
        QTRY_VERIFY(!world.screen);
        DatabaseService::setDefaultBackendResolver({});
        DatabaseService::setDefaultDatabase(nullptr);
    }
};

// The test class has Q_OBJECT inside a source file, so the generated moc file is included after
// it; without that its meta-object code would not be compiled in.
SIMTRIAL_TEST_SUITE(ExamAdminToolsWalkTest);
#include "exam_admin_tools_walk_test.moc"
