/*
 * Drives ExamController through loading, navigation, answer recording, approval, deletion and
 * release, over fakes in memory. Most tests build a Practice, fill its repository with keyed
 * questions or its sync stream with a list, and open a controller that reaches the fake through an
 * injected factory. They call the controller, wait for its loading flag to drop, then read back
 * keys, index, question and error. Held keys decide when a fetch ends and the manual clock decides
 * when a timer fires, so overlapping loads and time-outs run in a fixed order.
 */
#include "fake_exam_repository.h"

#include "core/clock.h"
#include "core/secure_store.h"
#include "services/database_service.h"
#include "controllers/exam_controller.h"
#include "services/wrong_questions_service.h"
#include "support/log_capture.h"
#include "support/test_main.h"
#include "support/wait_for.h"

#include <QSignalSpy>
#include <QTest>

using namespace std::chrono_literals;

namespace {

// Used both as the id handed to the controller and as the key under which its wrong answers are
// stored, so stored() looks in the place the controller wrote to.
const QString exam = QStringLiteral("cisco-200-301");

AppUser userWithRole(UserRole role)
{
    AppUser user;
    user.role = role;
    return user;
}

// Both ends are included: numbered(1, 3) gives "1", "2", "3", and a `from` above `to` gives an
// empty list. The keys are strings because questionKeys() is compared with them directly.
QStringList numbered(int from, int to)
{
    QStringList keys;
    for (int id = from; id <= to; ++id)
        keys.append(QString::number(id));
    return keys;
}

// One controller over a fake backend, a wrong-question store in memory and fake time.
struct Practice {
    // Shared, because the factory hands this same object to the controller while the tests go on
    // changing it: holding keys, making some fail, or pushing a new sync list.
    std::shared_ptr<FakeExamRepository> repository = std::make_shared<FakeExamRepository>();
    std::shared_ptr<MemorySecureStore> secureStore = std::make_shared<MemorySecureStore>();
    // Built from secureStore, so it has to stay declared after it: members are initialised in the
    // order of declaration.
    WrongQuestionsService wrongQuestions{secureStore};
    ManualClock time;
    // One entry per factory call, with the exam id and the sync flag the controller passed, so a
    // test can check that the backend was asked for once and in the right mode.
    QList<std::pair<QString, bool>> requested;

    // Questions with ids `from`..`to`, keyed by id, listed in that order.
    void addQuestions(int from, int to, const std::function<bool(int)> &approved = [](int) { return true; })
    {
        // Appends to what is already there. After ids 1 to 3, a call with (7, 7) leaves the keys
        // 1, 2, 3, 7, which is how a test makes a question turn up behind a running controller.
        for (int id = from; id <= to; ++id) {
            repository->keys.append(QString::number(id));
            repository->questions.insert(QString::number(id), practiceQuestion(id, approved(id)));
        }
    }

    // The factory captures `this`, and the services point at members, so the Practice must outlive
    // the controller. The tests declare it first, which destroys it last.
    std::unique_ptr<ExamController> open(std::optional<AppUser> user, bool usePowerSync = false)
    {
        ExamController::Services services;
        services.repositories = [this](const QString &examId, bool sync) {
            requested.append({examId, sync});
            return std::static_pointer_cast<ExamRepository>(repository);
        };
        services.wrongQuestions = &wrongQuestions;
        services.timers = &time;
        return std::make_unique<ExamController>(std::move(user), exam, usePowerSync, services);
    }

    // The stored wrong-question entries of the exam, once every recording has run.
    Json stored()
    {
        // Only the completion of this read matters and its keys are dropped. Recording runs apart
        // from the call that starts it, so reading the store without the wait could miss an entry.
        Test::waitFor(wrongQuestions.getWrongQuestionKeys(exam));
        const QString text = secureStore->values().value(QString::fromLatin1(WrongQuestionsService::storageKey));
        // An empty store and a store without this exam both come back as an empty object, so
        // callers can ask contains() without first checking whether anything was written.
        const Json data = text.isEmpty() ? Json::object() : parseJson(text);
        return data.contains(toStd(exam)) ? data[toStd(exam)] : Json::object();
    }
};

// Synced exams get whole questions in one list instead of keys followed by single fetches. The ids
// run from 1 to count, and the predicate decides the approval of each.
QList<Question> syncList(int count, const std::function<bool(int)> &approved)
{
    QList<Question> list;
    for (int id = 1; id <= count; ++id)
        list.append(practiceQuestion(id, approved(id)));
    return list;
}

// A failed QVERIFY returns from this helper alone. The failure is recorded, but the calling test
// goes on to its own checks.
void settle(const ExamController &controller)
{
    QVERIFY(QTest::qWaitFor([&] { return !controller.isLoading(); }));
}

} // namespace

// Qt Test runs the private slots as tests, and one with a matching _data slot runs once per row.
// Fixtures are local to the slots, so no stored answer or pending timer carries over from one to
// the next.
class ExamControllerTest : public QObject {
    Q_OBJECT
private Q_SLOTS:
    // With 15 of the 30 approved, both rules show in one result: a restricted role loses the even
    // ids and is cut after ten, which ends at 19. Unrestricted roles get all 30, unapproved ones
    // included.
    void restrictedRolesSeeTheFirstTenApproved_data()
    {
        QTest::addColumn<UserRole>("role");
        QTest::addColumn<bool>("sync");
        QTest::addColumn<QStringList>("expectedKeys");
        // 30 questions, every odd-numbered one approved (15 of them).
        const QStringList firstTenApproved = {"1", "3", "5", "7", "9", "11", "13", "15", "17", "19"};
        QTest::newRow("guest") << UserRole::guest << false << firstTenApproved;
        QTest::newRow("pending") << UserRole::pending << false << firstTenApproved;
        QTest::newRow("public tester") << UserRole::publicTester << false << firstTenApproved;
        QTest::newRow("admin") << UserRole::admin << false << numbered(1, 30);
        QTest::newRow("internal tester") << UserRole::internalTester << false << numbered(1, 30);
        QTest::newRow("guest, sync") << UserRole::guest << true << firstTenApproved;
        QTest::newRow("pending, sync") << UserRole::pending << true << firstTenApproved;
        QTest::newRow("admin, sync") << UserRole::admin << true << numbered(1, 30);
    }
    // The cut is made in different places. Without sync the limit of 10 goes to the repository
    // with the request for approved keys; with sync the full list arrives and the controller
    // filters it, so its log reports 30 in total and 15 approved although ten keys remain.
    void restrictedRolesSeeTheFirstTenApproved()
    {
        QFETCH(UserRole, role);
        QFETCH(bool, sync);
        QFETCH(QStringList, expectedKeys);
        LogCapture log;
        Practice practice;
        const auto odd = [](int id) { return id % 2 == 1; };
        practice.addQuestions(1, 30, odd);
        // Set before the controller opens. The clock stands still in this test, so the time-out
        // cannot end the loading; the list waiting on the stream has to.
        if (sync)
            practice.repository->stream->set(syncList(30, odd));

        const auto controller = practice.open(userWithRole(role), sync);
        settle(*controller);

        // The whole list is compared, so a second request to the factory would fail here as well
        // as a wrong exam id or flag.
        QCOMPARE(practice.requested, (QList<std::pair<QString, bool>>{{exam, sync}}));
        QCOMPARE(controller->questionKeys(), expectedKeys);
        QCOMPARE(controller->totalQuestions(), expectedKeys.size());
        QVERIFY(controller->currentQuestion());
        // Keys are strings and question ids are numbers, hence the conversion.
        QCOMPARE(controller->currentQuestion()->id, expectedKeys.first().toLongLong());
        QCOMPARE(controller->currentIndex(), 0);
        QCOMPARE(controller->errorMessage(), std::nullopt);
        const QString roleText = QStringLiteral("UserRole.") + userRoleName(role);
        // The checks below concern the limit and the log lines of restricted roles. The admin and
        // internal tester rows have nothing more to prove.
        if (!controller->isRestricted())
            return;
        if (sync) {
            QVERIFY(log.messages().contains(QStringLiteral("🔍 [PowerSync] %1 user: total=30, approved=15").arg(roleText)));
        } else {
            // Shows that the limit reached the backend, rather than all approved keys being read
            // and cut afterwards.
            QCOMPARE(practice.repository->approvedLimit, std::optional<int>(10));
            QVERIFY(log.messages().contains(
                QStringLiteral("🔍 [ExamController] %1 user - fetching approved keys (limit: 10, isAndroid: false)")
                    .arg(roleText)));
            QVERIFY(log.messages().contains(QStringLiteral("✅ [ExamController] %1 user: 10 approved questions loaded").arg(roleText)));
        }
    }

    // Five questions exist but the approved list is empty. That ends in a message of its own and
    // no current question, unlike a bank emptied by deletion, which shows no error.
    void restrictedUserWithoutApprovedQuestions()
    {
        Practice practice;
        practice.addQuestions(1, 5, [](int) { return false; });
        const auto controller = practice.open(userWithRole(UserRole::pending));
        settle(*controller);
        QCOMPARE(controller->errorMessage(), QStringLiteral("No approved questions available to display."));
        QVERIFY(!controller->currentQuestion());
    }

    // No list is on the stream, so the controller stays loading until its five-second limit. The
    // list that comes afterwards must still be taken: the time-out ends the waiting, not the
    // subscription.
    void lateSyncListClearsTheTimeout()
    {
        Practice practice;
        const auto controller = practice.open(userWithRole(UserRole::guest), true);
        QVERIFY(controller->isLoading());

        // The two steps pin the limit exactly: at 4999 ms nothing has changed, and at 5000 ms
        // loading is over and the message is up. A limit of 4 or 6 seconds would fail one side.
        practice.time.advance(4999ms);
        QVERIFY(controller->isLoading());
        QCOMPARE(controller->errorMessage(), std::nullopt);
        practice.time.advance(1ms);
        QVERIFY(!controller->isLoading());
        QCOMPARE(controller->errorMessage(), QStringLiteral("No approved questions available to display. (Sync Timeout)"));

        // The checks follow without a wait, so set() has to reach the controller before it
        // returns. The same call must clear the old message and show the first question.
        practice.repository->stream->set(syncList(3, [](int) { return true; }));
        QCOMPARE(controller->errorMessage(), std::nullopt);
        QVERIFY(!controller->isLoading());
        QVERIFY(controller->currentQuestion());
        QCOMPARE(controller->currentQuestion()->id, 1);
        QCOMPARE(controller->currentIndex(), 0);
        QCOMPARE(controller->questionKeys(), numbered(1, 3));

        // A later list replaces the keys beneath the shown question.
        practice.repository->stream->set(syncList(5, [](int) { return true; }));
        QCOMPARE(controller->currentQuestion()->id, 1);
        QCOMPARE(controller->totalQuestions(), 5);
    }

    // The error ends the waiting just as a list would, so the timer has to go too. Left scheduled,
    // it could fire later and put the time-out text over the real cause.
    void syncStreamErrorStopsTheTimeout()
    {
        Practice practice;
        const auto controller = practice.open(std::nullopt, true);
        practice.repository->stream->setError(std::make_exception_ptr(NetworkError(QStringLiteral("socket closed"))));
        QCOMPARE(controller->errorMessage(), QStringLiteral("Sync Error: socket closed"));
        QVERIFY(!controller->isLoading());
        QCOMPARE(practice.time.scheduledCount(), 0);
    }

    // The input holds positions counted from 1. In this bank position n is also key n, so the
    // expected keys can be read straight off the input. An empty key list means that nothing was
    // sent to the backend.
    void approveQuestionsByInput_data()
    {
        QTest::addColumn<QString>("input");
        QTest::addColumn<QStringList>("approved"); // keys, empty: no call
        QTest::addColumn<QString>("error");
        const QString invalid = QStringLiteral("Operation failed: Invalid question range (Total questions: 10)");
        QTest::newRow("positions and a range") << "1,3,5-9" << QStringList{"1", "3", "5", "6", "7", "8", "9"} << QString();
        // Three ways to yield nothing: a range running downwards is not turned round, a word is no
        // number, and 0 lies below the first position. With no part left, the error names the
        // bank's size.
        QTest::newRow("reversed range, word, zero") << "3-1, x, 0" << QStringList() << invalid;
        QTest::newRow("blanks around parts, repeats once") << "2 , 2-3" << QStringList{"2", "3"} << QString();
        QTest::newRow("order of first mention") << "9, 1-2, 9" << QStringList{"9", "1", "2"} << QString();
        // Position 10 is taken and 11 dropped. The range is cut at the end of the bank to 8, 9,
        // 10, and 10 is already listed, leaving 10, 8, 9. The upper bound exceeds 32 bits, yet the
        // range is clipped and not thrown away.
        QTest::newRow("past the end dropped") << "10, 11, 8-400000000000" << QStringList{"10", "8", "9"} << QString();
        QTest::newRow("three-piece range skipped") << "1-2-3, 4" << QStringList{"4"} << QString();
        // "-2" does not count as a range starting at nothing, "2.5" is not rounded and the empty
        // part is skipped. "5 - 5" is a valid range of one, blanks included.
        QTest::newRow("negative and decimal") << "-2, 2.5, , 5 - 5" << QStringList{"5"} << QString();
        QTest::newRow("only past the end") << "11-20" << QStringList() << invalid;
        // Blank input is not an error: no call and no message, whereas input with text but no
        // usable position is reported.
        QTest::newRow("blank input ignored") << "  " << QStringList() << QString();
    }
    void approveQuestionsByInput()
    {
        QFETCH(QString, input);
        QFETCH(QStringList, approved);
        QFETCH(QString, error);
        LogCapture log;
        Practice practice;
        practice.addQuestions(1, 10);
        const auto controller = practice.open(userWithRole(UserRole::admin));
        settle(*controller);

        Test::waitFor(controller->approveQuestionsByInput(input));

        QVERIFY(log.messages().contains(QStringLiteral("🔧 [Admin] Request to approve questions: \"") + input + u'"'));
        QVERIFY(!controller->isLoading());
        // `approvals` holds one list per call. A valid input must therefore send all its keys in a
        // single call, and an invalid or blank one must send none.
        QCOMPARE(practice.repository->approvals, approved.isEmpty() ? QList<QStringList>() : QList<QStringList>{approved});
        // The rows write "no error" as an empty string, so a missing message is mapped to that
        // before comparing.
        QCOMPARE(controller->errorMessage().value_or(QString()), error);
        if (!error.isEmpty())
            QVERIFY(log.messages().contains(QStringLiteral("⚠️ [Admin] No valid question indices found.")));
    }

    // Key 1 is held, which keeps the first fetch pending and the controller loading. The approval
    // still has to finish, or the wait would never end, but without reaching the repository.
    void approvalIsIgnoredWhileLoading()
    {
        Practice practice;
        practice.addQuestions(1, 3);
        practice.repository->hold(QStringLiteral("1"));
        const auto controller = practice.open(userWithRole(UserRole::admin));
        QVERIFY(controller->isLoading());
        Test::waitFor(controller->approveQuestionsByInput(QStringLiteral("1")));
        QVERIFY(practice.repository->approvals.isEmpty());
        // Releasing the key completes the first load, showing that the ignored approval left it
        // undisturbed.
        practice.repository->open(QStringLiteral("1"));
        QVERIFY(!controller->isLoading());
    }

    // Walks one controller through the ways a question is left. Option 0 is the right answer here,
    // so an answer of 1 is stored as wrong, as is no answer at all.
    void movingOnRecordsTheAnswerGiven()
    {
        Practice practice;
        practice.addQuestions(1, 3);
        const auto controller = practice.open(userWithRole(UserRole::admin));
        settle(*controller);

        // Unanswered: stored as wrong with a null answer.
        controller->nextQuestion();
        settle(*controller);
        QCOMPARE(controller->currentIndex(), 1);
        Json stored = practice.stored();
        // Presence is checked before the value: an entry holding a null answer says the question
        // was skipped, which is not the same as having no entry.
        QVERIFY(stored.contains("1"));
        QVERIFY(stored["1"].contains("userAnswer"));
        QVERIFY(stored["1"]["userAnswer"].is_null());

        // A wrong answer is stored as given.
        controller->setAnswer(Json(1));
        controller->nextQuestion();
        settle(*controller);
        // The second Next has left the controller on question 3, at index 2. That position matters
        // for the count checked further down.
        QCOMPARE(practice.stored()["2"]["userAnswer"], Json(1));

        // Back on the first question: its empty answer is kept; answering it right and
        // leaving removes it.
        controller->jumpToQuestion(0);
        settle(*controller);
        QCOMPARE(controller->answers().value(QStringLiteral("1")), Json());
        controller->setAnswer(Json(0));
        controller->nextQuestion();
        settle(*controller);
        stored = practice.stored();
        QVERIFY(!stored.contains("1"));
        // Question 3 has an entry although Next was not pressed on it: jumping from it to the
        // first question left it unanswered, and a jump records like Next does.
        QCOMPARE(stored["3"]["wrongCount"], Json(1));
        // Leaving the wrong-question store does not clear the answers of the session. They stay
        // keyed by question, so going back shows what was given.
        QCOMPARE(controller->answers().value(QStringLiteral("1")), Json(0));
        QCOMPARE(controller->answers().value(QStringLiteral("2")), Json(1));

        // Revealing twice records twice; the last question is recorded only by revealing.
        controller->jumpToQuestion(2);
        settle(*controller);
        // Three toggles show, hide and show again, and hiding does not count. Question 3 had 1
        // from the earlier jump, and the two reveals make it 3.
        controller->toggleShowAnswer();
        controller->toggleShowAnswer();
        controller->toggleShowAnswer();
        QCOMPARE(practice.stored()["3"]["wrongCount"], Json(3));
        // Index 2 is the end of this bank, so Next has nowhere to go and must not add a fourth
        // count.
        controller->nextQuestion();
        QCOMPARE(practice.stored()["3"]["wrongCount"], Json(3));
    }

    // A controller waiting for its first list holds two things that can call back into it: the
    // time-out and the stream subscription. Both dispose() and plain destruction have to give them
    // up.
    void releasedBeforeTheFirstSyncList()
    {
        Practice practice;
        auto controller = practice.open(std::nullopt, true);
        QCOMPARE(practice.time.scheduledCount(), 1);
        QCOMPARE(practice.repository->stream->subscriberCount(), 1);
        QSignalSpy changes(controller.get(), &ExamController::changed);

        // The object still exists after dispose(), so it can be asked what the next ten seconds
        // did to it: no message and no change signal, although the five-second limit has passed.
        controller->dispose();
        QCOMPARE(practice.time.scheduledCount(), 0);
        QCOMPARE(practice.repository->stream->subscriberCount(), 0);
        practice.time.advance(10s);
        QCOMPARE(controller->errorMessage(), std::nullopt);
        QCOMPARE(changes.count(), 0);

        // Deleted outright: neither the time-out nor a late list reaches it.
        auto second = practice.open(std::nullopt, true);
        // Destroyed without a dispose() first. A callback left behind would now run on a dead
        // object, so the time step and the late list below have to find nobody.
        second.reset();
        QCOMPARE(practice.repository->stream->subscriberCount(), 0);
        practice.time.advance(10s);
        practice.repository->stream->set(syncList(2, [](int) { return true; }));
    }

    // There is no check at the end because the controller is gone. The test passes if the fetch,
    // completing after the release, does not touch it.
    void releasedDuringAQuestionLoad()
    {
        Practice practice;
        practice.addQuestions(1, 2);
        practice.repository->hold(QStringLiteral("1"));
        auto controller = practice.open(std::nullopt);
        QVERIFY(controller->isLoading());
        controller.reset();
        // The fetch ends after the release and finds nothing to update.
        practice.repository->open(QStringLiteral("1"));
    }

    // Loads are started in one order and finished in the other. The question asked for last must
    // win, whatever order the answers come back in.
    void olderLoadFinishingLateDoesNotApply()
    {
        Practice practice;
        practice.addQuestions(1, 4);
        const auto controller = practice.open(userWithRole(UserRole::admin));
        settle(*controller);

        // Both keys are held before the jumps, so the load of question 2 is still running when
        // that of question 3 starts, and the test can release the newer one first.
        practice.repository->hold(QStringLiteral("2"));
        practice.repository->hold(QStringLiteral("3"));
        controller->jumpToQuestion(1);
        controller->jumpToQuestion(2);
        QVERIFY(controller->isLoading());

        practice.repository->open(QStringLiteral("3"));
        QVERIFY(!controller->isLoading());
        QCOMPARE(controller->currentIndex(), 2);
        QCOMPARE(controller->currentQuestion()->id, 3);

        // Created after question 3 is shown, so it counts what the stale load does and nothing
        // else. Even a signal without a visible change would fail the check.
        QSignalSpy changes(controller.get(), &ExamController::changed);
        practice.repository->open(QStringLiteral("2"));
        QCOMPARE(controller->currentIndex(), 2);
        QCOMPARE(controller->currentQuestion()->id, 3);
        QVERIFY(!controller->isLoading());
        QCOMPARE(changes.count(), 0);

        // A failing older load does not put its error over the newer question either.
        practice.repository->failingKeys.insert(QStringLiteral("1"));
        practice.repository->hold(QStringLiteral("1"));
        // Question 1 is held and set to fail, while question 4 loads at once. The failure then
        // arrives with question 4 already on screen and has to be dropped like a late success.
        controller->jumpToQuestion(0);
        controller->jumpToQuestion(3);
        practice.repository->open(QStringLiteral("1"));
        QCOMPARE(controller->currentQuestion()->id, 4);
        QCOMPARE(controller->errorMessage(), std::nullopt);
    }

    // A sync list that inserts or removes questions before the shown one: the controller
    // stays on the shown question, and its right answer is recorded as right.
    void syncListShiftKeepsTheShownQuestion_data()
    {
        // Question 2 is on screen at index 1 when the list changes. With 9 put in front it moves
        // to index 2, without question 1 it moves to index 0, and a question added behind leaves
        // it alone. Next leads to question 3 in all three rows.
        QTest::addColumn<QList<qint64>>("before");
        QTest::addColumn<QList<qint64>>("after");
        QTest::addColumn<int>("index");
        QTest::addColumn<qint64>("next");
        QTest::newRow("one inserted before") << QList<qint64>{1, 2, 3} << QList<qint64>{9, 1, 2, 3} << 2 << qint64(3);
        QTest::newRow("one removed before") << QList<qint64>{1, 2, 3} << QList<qint64>{2, 3} << 0 << qint64(3);
        QTest::newRow("added after") << QList<qint64>{1, 2, 3} << QList<qint64>{1, 2, 3, 4} << 1 << qint64(3);
    }
    void syncListShiftKeepsTheShownQuestion()
    {
        QFETCH(QList<qint64>, before);
        QFETCH(QList<qint64>, after);
        QFETCH(int, index);
        QFETCH(qint64, next);
        const auto listOf = [](const QList<qint64> &ids) {
            QList<Question> list;
            for (qint64 id : ids)
                list.append(practiceQuestion(id));
            return list;
        };
        LogCapture log;
        Practice practice;
        practice.repository->stream->set(listOf(before));
        const auto controller = practice.open(userWithRole(UserRole::admin), true);
        settle(*controller);
        // Going from question 1 to question 2 also records question 1 as unanswered, which the
        // last checks rely on.
        controller->jumpToQuestion(1);
        settle(*controller);
        QCOMPARE(controller->currentQuestion()->id, 2);
        controller->setAnswer(Json(0)); // the right option

        practice.repository->stream->set(listOf(after));
        QCOMPARE(controller->currentIndex(), index);
        QCOMPARE(controller->currentQuestion()->id, 2);
        // Recording has to go by the shown question and not by its old place. After the insertion,
        // index 1 holds question 1, and judging by that index would file the answer under the
        // wrong question.
        controller->nextQuestion();
        settle(*controller);
        QCOMPARE(controller->currentQuestion()->id, next);
        // Question 1 was left unanswered; question 2, answered right, is not recorded.
        const Json stored = practice.stored();
        QVERIFY(stored.contains("1"));
        QVERIFY(!stored.contains("2") && !stored.contains("9"));
    }

    // The shown question leaves the synced list: the question now at its place is shown,
    // with its own answer (none, or the one given on an earlier visit), and Next and the
    // recording go on from there.
    void shownQuestionLeavesTheSyncList_data()
    {
        // `shown` is the id expected on screen after the change, 0 for none. `nextMoves` is false
        // where that question is now the last, so Next has to stay.
        QTest::addColumn<UserRole>("role");
        QTest::addColumn<QList<qint64>>("unapproved");
        QTest::addColumn<QList<qint64>>("after");
        QTest::addColumn<qint64>("shown");
        QTest::addColumn<bool>("nextMoves");
        QTest::newRow("deleted in the middle") << UserRole::admin << QList<qint64>{} << QList<qint64>{1, 3, 4} << qint64(3) << true;
        QTest::newRow("deleted at the end") << UserRole::admin << QList<qint64>{} << QList<qint64>{1, 3} << qint64(3) << false;
        // All four questions are still in the list, but the guest's filter now drops 2. The keys
        // become 1, 3, 4, so to this user it looks like a deletion.
        QTest::newRow("unapproved for a guest") << UserRole::guest << QList<qint64>{2} << QList<qint64>{1, 2, 3, 4}
                                                << qint64(3) << true;
        QTest::newRow("the last one deleted") << UserRole::viewer << QList<qint64>{} << QList<qint64>{} << qint64(0) << false;
    }
    void shownQuestionLeavesTheSyncList()
    {
        QFETCH(UserRole, role);
        QFETCH(QList<qint64>, unapproved);
        QFETCH(QList<qint64>, after);
        QFETCH(qint64, shown);
        QFETCH(bool, nextMoves);
        const auto listOf = [](const QList<qint64> &ids, const QList<qint64> &notApproved) {
            QList<Question> list;
            for (qint64 id : ids)
                list.append(practiceQuestion(id, !notApproved.contains(id)));
            return list;
        };
        Practice practice;
        practice.repository->stream->set(listOf({1, 2, 3, 4}, {}));
        const auto controller = practice.open(userWithRole(role), true);
        settle(*controller);
        // Question 3 answered earlier, then back to question 2, answered too.
        controller->jumpToQuestion(2);
        // The order builds the later counts. Jumping off question 3 with the wrong answer 1
        // records it once, and question 2 then gets the right answer 0 but is not left before the
        // list changes.
        settle(*controller);
        controller->setAnswer(Json(1));
        controller->jumpToQuestion(1);
        settle(*controller);
        controller->setAnswer(Json(0));

        practice.repository->stream->set(listOf(after, unapproved));
        settle(*controller);
        // With no questions left the controller shows neither a question nor an error, and there
        // is nothing to navigate.
        if (shown == 0) {
            QVERIFY(!controller->currentQuestion());
            QVERIFY(controller->questionKeys().isEmpty());
            QCOMPARE(controller->errorMessage(), std::nullopt);
            return;
        }
        QCOMPARE(controller->currentQuestion()->id, shown);
        QCOMPARE(controller->questionKeys().value(controller->currentIndex()), QString::number(shown));
        // The answer belongs to question 3, given on the earlier visit. Carrying over the 0 from
        // question 2, which stood at the same index, would make it count as right in the next
        // check.
        QCOMPARE(controller->answers().value(QString::number(shown)), Json(1));
        QVERIFY(!controller->_checkIfCurrentAnswerIsCorrect());

        controller->nextQuestion();
        settle(*controller);
        QCOMPARE(controller->currentQuestion()->id, nextMoves ? shown + 1 : shown);
        // Question 3 is recorded with its own wrong answer, again when Next left it;
        // question 2 was never left.
        const Json stored = practice.stored();
        QCOMPARE(stored["3"]["userAnswer"], Json(1));
        // One count comes from the jump away from question 3. Where Next can move it adds a
        // second; where question 3 is the last, the count stays at 1.
        QCOMPARE(stored["3"]["wrongCount"], Json(nextMoves ? 2 : 1));
        QVERIFY(!stored.contains("2"));
    }

    // A refresh (after adding a comment) still reading when Next is pressed: the next
    // question stays on screen.
    void refreshOverlappingNextDoesNotApply_data()
    {
        QTest::addColumn<bool>("sync");
        QTest::newRow("keys") << false;
        QTest::newRow("sync") << true;
    }
    // The refresh must be reading when Next moves on, so the order matters: hold key 2, start the
    // refresh, go to question 3, and only then let the read finish.
    void refreshOverlappingNextDoesNotApply()
    {
        QFETCH(bool, sync);
        LogCapture log;
        Practice practice;
        practice.addQuestions(1, 3);
        if (sync)
            practice.repository->stream->set(syncList(3, [](int) { return true; }));
        const auto controller = practice.open(userWithRole(UserRole::admin), sync);
        settle(*controller);
        controller->jumpToQuestion(1);
        settle(*controller);

        Comment comment;
        comment.text = QStringLiteral("Why not RIP?");
        const auto repository = practice.repository;
        DatabaseService database(nullptr, [repository](const QString &) { return routeTo(repository); });
        Test::waitFor(database.addCommentToQuestion(exam, 2, comment));
        // The changed title marks the refreshed copy. If the late result were applied, this title
        // or id 2 would appear in place of question 3.
        practice.repository->questions[QStringLiteral("2")].title = QStringLiteral("Question 2, with a comment");
        practice.repository->hold(QStringLiteral("2"));
        // Kept and waited for after the release, so the final checks run once the refresh has
        // ended and not while it might still apply.
        auto refresh = controller->refreshCurrentQuestion();

        controller->nextQuestion();
        settle(*controller);
        QCOMPARE(controller->currentQuestion()->id, 3);
        practice.repository->open(QStringLiteral("2"));
        Test::waitFor(std::move(refresh));
        QCOMPARE(controller->currentIndex(), 2);
        QCOMPARE(controller->currentQuestion()->id, 3);
        QCOMPARE(controller->currentQuestion()->title, QStringLiteral("Question 3"));
    }

    // Deletes from the end, from the front and down to nothing. The index stays where it is unless
    // it would point past the new end.
    void deletingMovesToTheNearestQuestion()
    {
        LogCapture log;
        Practice practice;
        practice.addQuestions(1, 3);
        const auto controller = practice.open(userWithRole(UserRole::admin));
        settle(*controller);
        const auto repository = practice.repository;
        const DatabaseService database(nullptr, [repository](const QString &) { return routeTo(repository); });

        // The last question gone: the new last one is shown.
        controller->jumpToQuestion(2);
        settle(*controller);
        Test::waitFor(controller->deleteCurrentQuestion(database));
        QVERIFY(log.messages().contains(QStringLiteral("🗑️ [ExamController] Deleted question ID: 3")));
        // Three questions with index 2 shown become two, so the index drops to 1, the last one
        // left.
        QCOMPARE(controller->questionKeys(), numbered(1, 2));
        QCOMPARE(controller->currentIndex(), 1);
        QCOMPARE(controller->currentQuestion()->id, 2);
        QVERIFY(!controller->isLoading());

        // The first one gone: the next takes its place.
        controller->jumpToQuestion(0);
        settle(*controller);
        Test::waitFor(controller->deleteCurrentQuestion(database));
        // Keys 1, 2 become just 2. The index stays at 0, but another question now stands there and
        // has to be loaded.
        QCOMPARE(controller->currentIndex(), 0);
        QCOMPARE(controller->currentQuestion()->id, 2);

        // The only one gone: the empty state.
        Test::waitFor(controller->deleteCurrentQuestion(database));
        QVERIFY(controller->questionKeys().isEmpty());
        QVERIFY(!controller->currentQuestion());
        QCOMPARE(controller->errorMessage(), std::nullopt);
        QVERIFY(!controller->isLoading());
    }

    // reloadExam() takes a question id, not a position. Id 7 is the fourth key after the reload,
    // so the controller lands on index 3.
    void reloadShowsTheSavedQuestion()
    {
        Practice practice;
        practice.addQuestions(1, 3);
        const auto controller = practice.open(userWithRole(UserRole::admin));
        settle(*controller);
        practice.addQuestions(7, 7);

        Test::waitFor(controller->reloadExam(7));
        QCOMPARE(controller->totalQuestions(), 4);
        QCOMPARE(controller->currentIndex(), 3);
        QCOMPARE(controller->currentQuestion()->id, 7);

        // A saved question no longer listed: back to the first.
        Test::waitFor(controller->reloadExam(99));
        // No key matches 99, and the fallback is the start of the list rather than the place shown
        // before.
        QCOMPARE(controller->currentIndex(), 0);
    }

    // The language is a choice that outlives the question. Question 1 starts it at ja, question 2
    // is given no texts here and leaves it alone, and question 3 has no ja, so it changes to en
    // although zh-CN is written first.
    void explanationLanguageFollowsTheQuestion()
    {
        Practice practice;
        practice.addQuestions(1, 3);
        practice.repository->questions[QStringLiteral("1")].explanationTexts = Json{{"ja", "a"}, {"zh-TW", "b"}};
        practice.repository->questions[QStringLiteral("3")].explanationTexts = Json{{"zh-CN", "c"}, {"en", "d"}};
        const auto controller = practice.open(std::nullopt);
        settle(*controller);
        QCOMPARE(controller->explanationLanguage(), QStringLiteral("ja"));
        controller->nextQuestion();
        settle(*controller);
        QCOMPARE(controller->explanationLanguage(), QStringLiteral("ja"));
        controller->nextQuestion();
        settle(*controller);
        QCOMPARE(controller->explanationLanguage(), QStringLiteral("en"));
    }

    void restrictedUserMeetsAnUnapprovedQuestion()
    {
        LogCapture log;
        Practice practice;
        practice.addQuestions(1, 2);
        const auto controller = practice.open(userWithRole(UserRole::guest));
        settle(*controller);
        // Withdrawn after the keys were loaded, so question 2 is still listed. The second check
        // happens when the question itself arrives, and a guest then gets a message instead of its
        // content.
        practice.repository->questions[QStringLiteral("2")].isApproved = false;
        controller->nextQuestion();
        settle(*controller);
        QVERIFY(!controller->currentQuestion());
        QCOMPARE(controller->errorMessage(), QStringLiteral("This question is no longer approved. Please refresh."));
        QVERIFY(log.messages().contains(QStringLiteral("🔒 [ExamController] UserRole.guest user: Q2 not approved (unexpected)")));
    }

    // The factory runs on behalf of the controller, so what it throws has to end up as the error
    // message instead of escaping from construction or leaving the controller loading.
    void missingBackendIsReportedNotThrown()
    {
        ManualClock time;
        ExamController::Services services;
        services.repositories = [](const QString &, bool) -> std::shared_ptr<ExamRepository> {
            throw NotConfiguredError(QStringLiteral("Supabase is not configured"));
        };
        services.timers = &time;
        ExamController controller(std::nullopt, QStringLiteral("supabase-x"), false, services);
        settle(controller);
        QCOMPARE(controller.errorMessage(), QStringLiteral("Supabase is not configured"));
    }

    // The keys load and the first question fails. The message puts a prefix before the backend's
    // text, while a failing factory's text is shown as it is.
    void questionLoadFailureIsShown()
    {
        Practice practice;
        practice.addQuestions(1, 2);
        practice.repository->failingKeys.insert(QStringLiteral("1"));
        const auto controller = practice.open(std::nullopt);
        settle(*controller);
        QCOMPARE(controller->errorMessage(), QStringLiteral("Failed to load question: backend unreachable"));
        QVERIFY(!controller->currentQuestion());
    }
};

// The .moc include below has to stay at the end: a Q_OBJECT class defined in a .cpp file needs its
// generated code compiled into the same file.
SIMTRIAL_TEST_SUITE(ExamControllerTest);
#include "exam_controller_test.moc"
