/*
 * Tests the timed exam's controller without any screen: which questions it draws, how it scores
 * them, when time runs out and what it stores. A helper struct owns the backend, the
 * wrong-question store, the clock and the random source, and builds a controller that points into
 * them. A typical test adds questions, opens the controller, waits for loading to end, answers,
 * submits and compares the results. The tests move time by hand, and questions come in shuffled
 * order, so checks go by question id and not by position.
 */
#include "fake_exam_repository.h"

#include "controllers/simtrial_controller.h"
#include "core/clock.h"
#include "core/secure_store.h"
#include "services/wrong_questions_service.h"
#include "support/log_capture.h"
#include "support/test_main.h"
#include "support/wait_for.h"

#include <QSet>
#include <QSignalSpy>
#include <QTest>

using namespace std::chrono_literals;

namespace {

const QString simtrialExam = QStringLiteral("cisco-200-301");

// Returns an optional because the controller also accepts having no user at all, a case the
// sampling rows cover with an empty one.
std::optional<AppUser> simtrialUser(UserRole role, bool anonymous = false)
{
    AppUser user;
    user.role = role;
    user.isAnonymous = anonymous;
    return user;
}

// One timed exam over a fake backend, a wrong-question store in memory, fake time and
// a fixed random source.
struct Sitting {
    // The controller receives plain pointers to members of this struct, so a test has to declare
    // its Sitting first and the controller after it; the controller is then destroyed first.
    std::shared_ptr<FakeExamRepository> repository = std::make_shared<FakeExamRepository>();
    std::shared_ptr<MemorySecureStore> secureStore = std::make_shared<MemorySecureStore>();
    // Built from the store above, so the two members must stay in this order.
    WrongQuestionsService wrongQuestions{secureStore};
    ManualClock time;
    // A fixed seed gives the same draw and the same order on every run, which keeps the check for
    // shuffling repeatable.
    QRandomGenerator random{42};
    // The wall clock the countdown reads; the ticks come from `time`.
    Clock *clock = &time;
    // Read when the controller asks for its repository, not when the struct is made; setting it
    // before open() is early enough.
    bool failFactory = false;

    // Single-choice questions 1..count (option 0 right), all approved, topic by id.
    void addQuestions(int count, const std::function<qint64(int)> &topic = [](int) { return 1; })
    {
        // Ids start at 1 and are listed in ascending order, the order the shuffled exam is later
        // compared with.
        for (int id = 1; id <= count; ++id) {
            Question question = practiceQuestion(id);
            question.topic = topic(id);
            repository->keys.append(QString::number(id));
            repository->questions.insert(QString::number(id), question);
        }
    }

    // Builds a controller on this struct's fakes. count is the number of questions asked for,
    // which may exceed the bank, and minutes is the length of the countdown. The services are
    // copied from the members here, so a changed clock or user has no effect on a controller
    // already opened.
    std::unique_ptr<SimtrialController> open(std::optional<AppUser> user, int count = 10, int minutes = 12)
    {
        SimtrialController::Services services;
        services.repositories = [this](const QString &, bool) -> std::shared_ptr<ExamRepository> {
            // Throwing from the factory plays a backend that was never set up; the text ends up in
            // the controller's error message.
            if (failFactory)
                throw NotConfiguredError(QStringLiteral("Supabase is not configured"));
            return repository;
        };
        services.wrongQuestions = &wrongQuestions;
        services.clock = clock;
        services.timers = &time;
        services.random = &random;
        return std::make_unique<SimtrialController>(std::move(user), simtrialExam, false, count, minutes, services);
    }

    // Returns what the secure store holds for this exam, as raw JSON keyed by question id. Nothing
    // stored, or nothing for this exam, gives an empty object, so callers can ask contains()
    // without a check of their own.
    Json stored()
    {
        // The keys are not used. The call is awaited so that the raw text is read after the
        // service has finished answering.
        Test::waitFor(wrongQuestions.getWrongQuestionKeys(simtrialExam));
        const QString text = secureStore->values().value(QString::fromLatin1(WrongQuestionsService::storageKey));
        const Json data = text.isEmpty() ? Json::object() : parseJson(text);
        return data.contains(toStd(simtrialExam)) ? data[toStd(simtrialExam)] : Json::object();
    }
};

// Needed after open(), because loading goes on in the event loop; until it ends the question list
// and the timer are not ready.
void settleSimtrial(const SimtrialController &controller)
{
    QVERIFY(QTest::qWaitFor([&] { return !controller.isLoading(); }));
}

// Answers the first `correct` questions right (option 0) and the rest wrong.
void answer(SimtrialController &controller, int correct)
{
    // Works in exam order, whatever ids the shuffle put there. With correct = 3 and four
    // questions, positions 0 to 2 get option 0 and the last gets option 1.
    for (int i = 0; i < controller.questions().size(); ++i) {
        controller.selectAnswer(Json(i < correct ? 0 : 1));
        controller.nextQuestion();
    }
}

QStringList idsOf(const QList<Question> &questions)
{
    QStringList ids;
    for (const Question &question : questions)
        ids.append(QString::number(question.id));
    return ids;
}

} // namespace

class SimtrialControllerTest : public QObject {
    Q_OBJECT
private Q_SLOTS:
    // The expected scores follow 300 + 700 * correct / count, rounded with halves going up. For 1
    // of 8 that is 300 + 87.5 = 387.5, so 388, and the percentage 12.5 becomes 13. For 7 of 40 the
    // exact value is 422.5; a ratio kept in a double can fall just short of the half and give 422.
    // The rows for 74 and 75 of 100 bracket the pass mark: 818 fails and 825 passes.
    void scoring_data()
    {
        QTest::addColumn<int>("count");
        QTest::addColumn<int>("correct");
        QTest::addColumn<int>("score");
        QTest::addColumn<bool>("passed");
        QTest::addColumn<int>("percent");
        QTest::newRow("10, none") << 10 << 0 << 300 << false << 0;
        QTest::newRow("8, 1: 87.5 rounds up") << 8 << 1 << 388 << false << 13;
        QTest::newRow("8, 3: half away from zero") << 8 << 3 << 563 << false << 38;
        QTest::newRow("8, 7") << 8 << 7 << 913 << true << 88;
        QTest::newRow("40, 7: no double error") << 40 << 7 << 423 << false << 18;
        QTest::newRow("40, 23") << 40 << 23 << 703 << false << 58;
        QTest::newRow("3, 2") << 3 << 2 << 767 << false << 67;
        QTest::newRow("100, 74") << 100 << 74 << 818 << false << 74;
        QTest::newRow("100, 75") << 100 << 75 << 825 << true << 75;
        QTest::newRow("4, 3") << 4 << 3 << 825 << true << 75;
        QTest::newRow("10, all") << 10 << 10 << 1000 << true << 100;
    }
    void scoring()
    {
        QFETCH(int, count);
        QFETCH(int, correct);
        QFETCH(int, score);
        QFETCH(bool, passed);
        QFETCH(int, percent);
        LogCapture log;
        Sitting sitting;
        sitting.addQuestions(count);
        // Asks for exactly as many questions as the bank has, so the denominator of the score is
        // the row's count.
        const auto controller = sitting.open(simtrialUser(UserRole::viewer), count, 120);
        settleSimtrial(*controller);
        QCOMPARE(controller->questions().size(), count);
        // Has to come before submitExam(), since answers given after it are ignored.
        answer(*controller, correct);
        controller->submitExam();

        QCOMPARE(controller->correctAnswersCount(), correct);
        QCOMPARE(controller->ciscoScore(), score);
        QCOMPARE(controller->isPassed(), passed);
        QCOMPARE(controller->accuracyPercent(), percent);
        QCOMPARE(controller->accuracy(), double(correct) / count);
        QVERIFY(log.messages().contains(
            QStringLiteral("📝 [SimtrialController] Exam submitted. Score: %1 (%2/%3)").arg(score).arg(correct).arg(count)));
    }

    // An empty bank ends loading without questions, and submitting must still work: the score is
    // 300 + 0, and accuracy is 0 where a plain division would be 0 / 0.
    void noQuestionsScoreTheFloor()
    {
        Sitting sitting;
        const auto controller = sitting.open(simtrialUser(UserRole::viewer));
        settleSimtrial(*controller);
        controller->submitExam();
        QCOMPARE(controller->ciscoScore(), 300);
        QCOMPARE(controller->accuracy(), 0.0);
        QCOMPARE(controller->accuracyPercent(), 0);
        QVERIFY(!controller->isPassed());
        const auto domains = controller->calculateDomainPerformance();
        // The report keeps its six domains even when no question falls into them.
        QCOMPARE(domains.size(), 6);
        for (const DomainPerformance &domain : domains)
            QCOMPARE(domain.totalCount, 0);
    }

    // Checks how topics map to domains: topic 3 lands at index 2 and topic 6 at index 5, while 0
    // and 9, which match no domain, are counted under the first.
    void domains()
    {
        Sitting sitting;
        // 1-4 topic 0 or 9 (fundamentals); 5-7 topic 3; 8 topic 6.
        sitting.addQuestions(8, [](int id) -> qint64 { return id <= 2 ? 0 : id <= 4 ? 9 : id <= 7 ? 3 : 6; });
        const auto controller = sitting.open(simtrialUser(UserRole::admin), 8);
        settleSimtrial(*controller);
        // Right: three of the fundamentals, two of topic 3.
        const QSet<qint64> right = {1, 2, 3, 5, 6};
        // The order is shuffled, so the answer is chosen by the current question's id; the loop
        // index serves just to visit each question once.
        for (int i = 0; i < controller->questions().size(); ++i) {
            controller->selectAnswer(Json(right.contains(controller->currentQuestion()->id) ? 0 : 1));
            controller->nextQuestion();
        }
        // Called without submitting first, so the report is worked out from the answers given so
        // far.
        const auto domains = controller->calculateDomainPerformance();
        QCOMPARE(domains.size(), 6);
        QCOMPARE(domains[0].domainName, QStringLiteral("Network Fundamentals"));
        QCOMPARE(domains[0].correctCount, 3);
        QCOMPARE(domains[0].totalCount, 4);
        // 3 of 4 is 75% and on target, while 2 of 3, shown as 67%, is not.
        QVERIFY(domains[0].isOnTarget());
        QCOMPARE(domains[0].percent(), 75);
        QCOMPARE(domains[2].domainName, QStringLiteral("IP Connectivity"));
        QCOMPARE(domains[2].correctCount, 2);
        QCOMPARE(domains[2].totalCount, 3);
        QVERIFY(!domains[2].isOnTarget());
        QCOMPARE(domains[2].percent(), 67);
        QCOMPARE(domains[5].domainName, QStringLiteral("Automation & Programmability"));
        QCOMPARE(domains[5].totalCount, 1);
        // A domain without questions has nothing correct to show and must not count as on target.
        QCOMPARE(domains[1].totalCount, 0);
        QVERIFY(!domains[1].isOnTarget());
    }

    // keys is the size of the bank, asked the number requested, and sampled the number expected,
    // the smallest of bank, request and limit. With 60, 100 and a limit of 10 that is 10; with 60,
    // 100 and no limit it is 60. approvedCall says whether the repository should be asked for
    // approved questions, and an empty limit then means a call without a cap.
    void sampling_data()
    {
        QTest::addColumn<std::optional<AppUser>>("user");
        QTest::addColumn<int>("keys");
        QTest::addColumn<int>("asked");
        QTest::addColumn<bool>("approvedCall");
        QTest::addColumn<std::optional<int>>("limit");
        QTest::addColumn<int>("sampled");
        QTest::newRow("guest: approved, limit 10") << simtrialUser(UserRole::guest) << 60 << 100 << true
                                                   << std::optional<int>(10) << 10;
        QTest::newRow("anonymous viewer counts as guest") << simtrialUser(UserRole::viewer, true) << 60 << 30 << true
                                                          << std::optional<int>(10) << 10;
        QTest::newRow("pending with 5 approved") << simtrialUser(UserRole::pending) << 5 << 100 << true
                                                 << std::optional<int>() << 5;
        QTest::newRow("public tester: all approved") << simtrialUser(UserRole::publicTester) << 40 << 30 << true
                                                     << std::optional<int>() << 30;
        QTest::newRow("viewer, 100 of 60") << simtrialUser(UserRole::viewer) << 60 << 100 << false
                                           << std::optional<int>() << 60;
        QTest::newRow("viewer, 30 of 60") << simtrialUser(UserRole::viewer) << 60 << 30 << false
                                          << std::optional<int>() << 30;
        QTest::newRow("no user is not a guest") << std::optional<AppUser>() << 60 << 20 << false
                                                << std::optional<int>() << 20;
    }
    // Runs one row through the loading step: which repository call the role leads to, how many
    // questions come back, that none repeats, and that the countdown starts.
    void sampling()
    {
        QFETCH(std::optional<AppUser>, user);
        QFETCH(int, keys);
        QFETCH(int, asked);
        QFETCH(bool, approvedCall);
        QFETCH(std::optional<int>, limit);
        QFETCH(int, sampled);
        Sitting sitting;
        sitting.addQuestions(keys);
        sitting.repository->approvedLimit = -1; // tells "not called" from "called without a limit"
        const auto controller = sitting.open(user, asked);
        settleSimtrial(*controller);

        if (approvedCall)
            QCOMPARE(sitting.repository->approvedLimit, limit);
        else
            QCOMPARE(sitting.repository->approvedLimit, std::optional<int>(-1));
        // Comparing the size of a set of the ids with the size of the list shows duplicates, which
        // would make the set smaller.
        const QStringList ids = idsOf(controller->questions());
        QCOMPARE(ids.size(), sampled);
        QCOMPARE(QSet<QString>(ids.cbegin(), ids.cend()).size(), sampled);
        // Shuffled, not the listing order.
        QVERIFY(ids != sitting.repository->keys.mid(0, sampled));
        // A successful load starts the countdown by itself; the test never calls anything to start
        // it.
        QVERIFY(controller->isTimerRunning());
        QCOMPARE(controller->errorMessage(), std::nullopt);
    }

    // The number picks the stage that fails: 0 has no keys listed, 1 has keys but no details
    // behind them, and 2 has no repository at all.
    void failuresLeaveNoExam_data()
    {
        QTest::addColumn<int>("what");
        QTest::addColumn<QString>("error");
        QTest::newRow("no keys") << 0 << QStringLiteral("No questions available for simulation.");
        QTest::newRow("nothing fetched") << 1 << QStringLiteral("Failed to load question details.");
        QTest::newRow("backend missing")
            << 2 << QStringLiteral("Error loading simulation: Supabase is not configured");
    }
    void failuresLeaveNoExam()
    {
        QFETCH(int, what);
        QFETCH(QString, error);
        LogCapture log;
        Sitting sitting;
        // Keys 1 to 3 stay listed, but two of them fail to fetch and the third has no question
        // behind it, so listing succeeds and nothing is loaded.
        if (what == 1) {
            sitting.addQuestions(3);
            sitting.repository->failingKeys = {"1", "2"};
            sitting.repository->questions.remove(QStringLiteral("3"));
        }
        sitting.failFactory = what == 2;
        const auto controller = sitting.open(simtrialUser(UserRole::viewer));
        settleSimtrial(*controller);
        QCOMPARE(controller->errorMessage(), error);
        QVERIFY(controller->questions().isEmpty());
        QVERIFY(!controller->isTimerRunning());
        // The first two cases are ordinary outcomes with a message of their own; the log line
        // belongs to the thrown error.
        QCOMPARE(log.contains(QStringLiteral("❌ [SimtrialController] Error loading questions: ")), what == 2);
        // Leaving still gives a report of 300.
        controller->submitExam();
        QCOMPARE(controller->ciscoScore(), 300);
    }

    // Of five listed questions one fails to fetch and one is missing. The exam goes on with the
    // remaining three and does not fail as a whole.
    void unfetchableQuestionsAreLeftOut()
    {
        Sitting sitting;
        sitting.addQuestions(5);
        sitting.repository->failingKeys = {"2"};
        sitting.repository->questions.remove(QStringLiteral("4"));
        const auto controller = sitting.open(simtrialUser(UserRole::viewer), 5);
        settleSimtrial(*controller);
        QStringList ids = idsOf(controller->questions());
        // The exam order is shuffled, so the ids are sorted before the comparison.
        ids.sort();
        QCOMPARE(ids, (QStringList{"1", "3", "5"}));
    }

    // Ten minutes are 600 ticks. The last of them shows 0 and leaves the exam open; tick 601
    // submits it, which gives the candidate the final second in full.
    void countdownSubmitsTheTickAfterZero()
    {
        Sitting sitting;
        sitting.addQuestions(3);
        const auto controller = sitting.open(simtrialUser(UserRole::viewer), 3, 10);
        settleSimtrial(*controller);
        // Attached after loading, so that just the signals caused by the ticks are counted.
        QSignalSpy seconds(controller.get(), &SimtrialController::timeRemainingChanged);
        QSignalSpy changes(controller.get(), &SimtrialController::changed);
        QCOMPARE(controller->timeRemaining(), 600);

        sitting.time.advance(600s);
        QCOMPARE(controller->timeRemaining(), 0);
        QCOMPARE(seconds.size(), 600);
        QVERIFY(changes.isEmpty()); // ticks redraw the countdown only
        QVERIFY(!controller->isSubmitted());

        sitting.time.advance(1s);
        QVERIFY(controller->isSubmitted());
        QVERIFY(!controller->isTimerRunning());
        // The timer has stopped with the submission, so ten more seconds must not add a signal to
        // the 600.
        sitting.time.advance(10s);
        QCOMPARE(seconds.size(), 600);
    }

    // One tick after the wall clock moved on by `wallMs`: early or late ticks count as
    // their own second, and time asleep (no ticks) counts in full.
    void countdownReadsTheClock_data()
    {
        // The expected values come from 600 minus the elapsed wall time rounded to whole seconds.
        // 980 ms and 1300 ms both round to 1 and leave 599; 541,000 ms is 541 seconds and leaves
        // 59. Exactly 600 seconds shows 0 without submitting, and 601 submits. An hour would give
        // a negative value, so the display stops at 0.
        QTest::addColumn<qint64>("wallMs");
        QTest::addColumn<int>("left");
        QTest::addColumn<bool>("submitted");
        QTest::newRow("on the second") << qint64(1000) << 599 << false;
        QTest::newRow("a little early") << qint64(980) << 599 << false;
        QTest::newRow("a little late") << qint64(1300) << 599 << false;
        QTest::newRow("after nine minutes asleep") << qint64(541000) << 59 << false;
        QTest::newRow("zero at the limit") << qint64(600000) << 0 << false;
        QTest::newRow("a second past the limit") << qint64(601000) << 0 << true;
        QTest::newRow("asleep past the end") << qint64(3600000) << 0 << true;
    }
    // Uses two clocks: one is read for the time of day and the other fires the tick, so the two
    // can drift apart as they do when a machine sleeps.
    void countdownReadsTheClock()
    {
        QFETCH(qint64, wallMs);
        QFETCH(int, left);
        QFETCH(bool, submitted);
        Sitting sitting;
        ManualClock wall;
        // Must be set before open(), which copies the pointer into the services. The wall clock is
        // declared before the controller and so outlives it.
        sitting.clock = &wall;
        sitting.addQuestions(2);
        const auto controller = sitting.open(userWithRole(UserRole::viewer), 2, 10);
        settleSimtrial(*controller);
        QSignalSpy seconds(controller.get(), &SimtrialController::timeRemainingChanged);
        wall.advance(std::chrono::milliseconds(wallMs));
        QCOMPARE(controller->timeRemaining(), 600); // nothing redraws without a tick
        // One tick, however far the wall clock has moved, is enough to catch up.
        sitting.time.advance(1s);
        QCOMPARE(controller->timeRemaining(), left);
        // The signal counts changes of the value and not seconds: a jump from 600 to 0 sends it
        // once.
        QCOMPARE(seconds.size(), left == 600 ? 0 : 1);
        QCOMPARE(controller->isSubmitted(), submitted);
        QCOMPARE(controller->isTimerRunning(), !submitted);
    }

    // Submitting stores a result for each question: a right answer clears an earlier mistake, a
    // wrong one is recorded or counted up, and a blank one is recorded without an answer. Later
    // submissions, by hand or by the countdown, must not count again.
    void submitsOnceAndRecordsEveryQuestion()
    {
        LogCapture log;
        Sitting sitting;
        sitting.addQuestions(3);
        // Questions 1 and 2 start with one mistake each and question 3 with none, so the expected
        // counts depend on where the shuffle puts them.
        sitting.wrongQuestions.addWrongQuestion(simtrialExam, QStringLiteral("1"), Json(1));
        sitting.wrongQuestions.addWrongQuestion(simtrialExam, QStringLiteral("2"), Json(1));
        const auto controller = sitting.open(simtrialUser(UserRole::viewer), 3, 1);
        settleSimtrial(*controller);
        // First question right, second wrong, third unanswered.
        const qint64 first = controller->questions()[0].id;
        const qint64 second = controller->questions()[1].id;
        const qint64 third = controller->questions()[2].id;
        controller->selectAnswer(Json(0));
        controller->nextQuestion();
        controller->selectAnswer(Json(1));
        controller->nextQuestion();

        controller->submitExam();
        // The exam lasts one minute, so two minutes would take a running countdown well past its
        // end.
        sitting.time.advance(120s); // the countdown would submit again
        controller->submitExam();
        // The third question is the current one here, so an answer accepted too late would show up
        // under its id.
        controller->selectAnswer(Json(0));
        QCOMPARE(controller->userAnswers().value(third), Json());

        const Json stored = sitting.stored();
        QVERIFY(!stored.contains(toStd(QString::number(first))));
        const Json &wrong = stored[toStd(QString::number(second))];
        QCOMPARE(wrong["userAnswer"], Json(1));
        // If the wrongly answered question is 1 or 2, its earlier mistake makes the count 1 + 1 =
        // 2; for question 3 this is the first, so 1.
        QCOMPARE(wrong["wrongCount"], Json(second == 1 || second == 2 ? 2 : 1));
        QVERIFY(stored[toStd(QString::number(third))]["userAnswer"].is_null());
        QCOMPARE(log.messages().filter(QStringLiteral("Exam submitted")).size(), 1);
    }

    // Both rows end the exam while its questions are still on their way, once by submitting and
    // once by disposing.
    void lateLoadChangesNothing_data()
    {
        QTest::addColumn<bool>("dispose");
        QTest::newRow("submitted while loading") << false;
        QTest::newRow("disposed while loading") << true;
    }
    // Whatever arrives after the exam has ended must be dropped: no questions appear, no timer
    // starts and the score stays as it was.
    void lateLoadChangesNothing()
    {
        QFETCH(bool, dispose);
        Sitting sitting;
        sitting.addQuestions(3);
        for (const QString &key : sitting.repository->keys)
            sitting.repository->hold(key);
        const auto controller = sitting.open(simtrialUser(UserRole::viewer), 3);
        // Waits until a fetch has begun, so the exam is ended in the middle of loading and not
        // before it.
        QVERIFY(QTest::qWaitFor([&] { return !sitting.repository->fetched.isEmpty(); }));
        if (dispose)
            controller->dispose();
        else
            controller->submitExam();
        const int score = controller->ciscoScore();
        for (const QString &key : sitting.repository->gates.keys())
            sitting.repository->open(key);
        // Nothing is expected to happen, so there is no condition to wait for; a short run of the
        // event loop gives the released fetches time to arrive.
        QTest::qWait(20);
        QVERIFY(controller->questions().isEmpty());
        QVERIFY(!controller->isTimerRunning());
        QCOMPARE(controller->ciscoScore(), score);
        // Looks at the clock itself, which would still list a countdown that the controller had
        // started and lost track of.
        QCOMPARE(sitting.time.scheduledCount(), 0);
    }

    // The first three rows spoil the stored correct answer and the last spoils the given one, so
    // both sides of the comparison are covered.
    void badCorrectAnswersAreJudgedWrong_data()
    {
        QTest::addColumn<Json>("correctAnswer");
        QTest::addColumn<Json>("answer");
        QTest::newRow("a map for a single choice") << Json::object({{"a", 1}}) << Json(0);
        QTest::newRow("text that is no number") << Json("first") << Json(0);
        QTest::newRow("missing") << Json() << Json(0);
        QTest::newRow("answer of the wrong shape") << Json(0) << Json::object({{"x", "y"}});
    }
    // A value that cannot be compared has to be judged wrong, without an error that would stop the
    // submission.
    void badCorrectAnswersAreJudgedWrong()
    {
        QFETCH(Json, correctAnswer);
        QFETCH(Json, answer);
        Sitting sitting;
        sitting.addQuestions(2);
        // Both questions get the same value because the shuffle decides which of them comes first.
        sitting.repository->questions[QStringLiteral("1")].correctAnswer = correctAnswer;
        sitting.repository->questions[QStringLiteral("2")].correctAnswer = correctAnswer;
        const auto controller = sitting.open(simtrialUser(UserRole::viewer), 2);
        settleSimtrial(*controller);
        controller->selectAnswer(answer);
        controller->submitExam();
        QCOMPARE(controller->correctAnswersCount(), 0);
        QCOMPARE(controller->ciscoScore(), 300);
        const Json stored = sitting.stored();
        // The answered question and the blank one are both recorded, so the bad value did not cut
        // the recording short.
        QCOMPARE(int(stored.size()), 2);
    }

    // The results have to stay readable after dispose(), for a report shown once the exam is over:
    // 3 of 4 is 300 + 525 = 825.
    void disposeKeepsResults()
    {
        Sitting sitting;
        sitting.addQuestions(4);
        const auto controller = sitting.open(simtrialUser(UserRole::viewer), 4);
        settleSimtrial(*controller);
        answer(*controller, 3);
        controller->submitExam();
        // Attached after submitting, so that the signals of the exam itself are not counted and
        // any change after dispose() stands out.
        QSignalSpy changes(controller.get(), &SimtrialController::changed);
        controller->dispose();
        QCOMPARE(controller->ciscoScore(), 825);
        QCOMPARE(controller->questions().size(), 4);
        controller->nextQuestion();
        QVERIFY(changes.isEmpty());
    }
};

// The moc output is included after this because the Q_OBJECT class is declared in a .cpp file and
// not in a header.
SIMTRIAL_TEST_SUITE(SimtrialControllerTest);
#include "simtrial_controller_test.moc"
