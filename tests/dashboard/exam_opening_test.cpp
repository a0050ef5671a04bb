/*
 * Drives ExamOpening through recorded steps and checks the outcome, the number of wipes and the
 * number of sync starts for each kind of user, exam and clock status. A test fills a Steps, hands
 * the functions from steps() to an ExamOpening and waits on the task that open() or retrySync()
 * returns. The functions keep a pointer to the Steps, so a test can change its fields while an
 * opening runs and read its counters afterwards. One table covers single openings; two further
 * tests cover when the user is read and what happens to overlapping calls.
 */
#include "controllers/exam_opening.h"
#include "core/clock.h"
#include "support/test_main.h"
#include "support/wait_for.h"

#include <QTest>

using namespace std::chrono_literals;

namespace {

// The opening's outside steps, recorded; the clock check and the sync start may wait for the test.
struct Steps {
    // The time an expiry is judged against. The two holds are separate clocks, so letting a held
    // step go on does not move this one.
    ManualClock clock;
    std::optional<AppUser> user;
    TimeValidationStatus timeStatus = TimeValidationStatus::valid;
    // Null lets the step run straight through. When set, the step sleeps one second on it and goes
    // on once the test advances that clock; the test owns the clock and must keep it alive
    // meanwhile.
    ManualClock *timeHold = nullptr;
    ManualClock *syncHold = nullptr;
    // Runs after the hold and before the status is returned, so whatever it changes is in place
    // when the opening goes on.
    std::function<void()> duringClockCheck;
    int validations = 0;
    int wipes = 0;
    int syncStarts = 0;
    bool syncStarted = false;
    // Each start takes one message off the front and throws it; with the list empty, starts
    // succeed. One entry therefore gives a failing start followed by a working retry.
    QStringList syncFailures;

    // The functions capture this, so the Steps must neither move nor end before the opening that
    // uses them.
    ExamOpening::Steps steps()
    {
        ExamOpening::Steps s;
        s.validateTime = [this]() -> QCoro::Task<TimeValidationStatus> {
            // Counted before the hold, so a check that is still parked already shows as 1.
            ++validations;
            if (timeHold)
                co_await timeHold->sleep(1s);
            if (duringClockCheck)
                duringClockCheck();
            co_return timeStatus;
        };
        s.trustedNow = [this] { return clock.now(); };
        s.clearLocalData = [this]() -> QCoro::Task<void> {
            ++wipes;
            co_return;
        };
        s.syncInitialized = [this] { return syncStarted; };
        s.initializeSync = [this]() -> QCoro::Task<void> {
            ++syncStarts;
            if (syncHold)
                co_await syncHold->sleep(1s);
            if (!syncFailures.isEmpty())
                throw std::runtime_error(syncFailures.takeFirst().toStdString());
            // Reached only when the start did not throw. After a failure syncInitialized still
            // answers false, so a retry starts the sync again.
            syncStarted = true;
        };
        s.currentUser = [this] { return user; };
        return s;
    }
};

AppUser openingUserWith(UserRole role, bool anonymous = false)
{
    AppUser user;
    user.role = role;
    user.isAnonymous = anonymous;
    user.account.uid = QStringLiteral("uid-1");
    return user;
}

// Stores the result when the task ends, so a test can look at the opening while it is still
// suspended. The task is taken by value and lives in this coroutine's frame; the optional must
// outlive it.
QCoro::Task<> keep(QCoro::Task<ExamOpening::Result> task, std::optional<ExamOpening::Result> *into)
{
    *into = co_await task;
}

const QString plainExam = QStringLiteral("cisco-200-301");
const QString syncExam = QStringLiteral("mongodb-powersync-cisco-200-301");

} // namespace

// The rules of opening an exam, without the dashboard.
class ExamOpeningTest : public QObject {
    Q_OBJECT
private Q_SLOTS:
    void outcomes_data()
    {
        QTest::addColumn<int>("role");
        QTest::addColumn<bool>("anonymous");
        QTest::addColumn<int>("expiryDays"); // 0: none
        QTest::addColumn<bool>("rollback");
        QTest::addColumn<QString>("examId");
        QTest::addColumn<bool>("syncRunning");
        QTest::addColumn<QString>("syncFailure");
        QTest::addColumn<ExamOpening::Outcome>("outcome");
        QTest::addColumn<int>("wipes");
        QTest::addColumn<int>("syncStarts");
        using O = ExamOpening::Outcome;
        const int admin = int(UserRole::admin), viewer = int(UserRole::viewer), pending = int(UserRole::pending),
                  tester = int(UserRole::internalTester), publicTester = int(UserRole::publicTester), guest = int(UserRole::guest);
        QTest::newRow("admin expired opens") << admin << false << -3 << false << plainExam << false << QString() << O::Open << 0 << 0;
        QTest::newRow("viewer expired opens") << viewer << false << -3 << false << plainExam << false << QString() << O::Open << 0 << 0;
        QTest::newRow("pending expired") << pending << false << -3 << false << plainExam << false << QString() << O::AccessExpired << 1 << 0;
        QTest::newRow("pending not yet expired") << pending << false << 3 << false << plainExam << false << QString() << O::Open << 0 << 0;
        QTest::newRow("no expiry") << tester << false << 0 << false << plainExam << false << QString() << O::Open << 0 << 0;
        QTest::newRow("clock set back, admin too") << admin << false << 0 << true << plainExam << false << QString() << O::ClockSetBack << 1 << 0;
        // With both faults present the expiry decides the outcome, and the data is wiped once, not
        // twice.
        QTest::newRow("both: the expiry") << publicTester << false << -1 << true << plainExam << false << QString() << O::AccessExpired << 1 << 0;
        QTest::newRow("sync: guest refused") << guest << false << 0 << false << syncExam << false << QString() << O::GuestRefused << 0 << 0;
        // The role is pending, not guest: the anonymous flag alone is enough for the refusal.
        QTest::newRow("sync: anonymous refused") << pending << true << 0 << false << syncExam << false << QString() << O::GuestRefused << 0 << 0;
        QTest::newRow("sync: started now") << tester << false << 0 << false << syncExam << false << QString() << O::Open << 0 << 1;
        QTest::newRow("sync: already running") << tester << false << 0 << false << syncExam << true << QString() << O::Open << 0 << 0;
        QTest::newRow("sync: start fails") << tester << false << 0 << false << syncExam << false << QStringLiteral("all instances failed")
                                           << O::SyncFailed << 0 << 1;
        // A clock set back ends the opening before the sync is touched, hence one wipe and no
        // start.
        QTest::newRow("sync: clock set back first") << tester << false << 0 << true << syncExam << false << QString() << O::ClockSetBack << 1 << 0;
    }
    void outcomes()
    {
        QFETCH(int, role);
        QFETCH(bool, anonymous);
        QFETCH(int, expiryDays);
        QFETCH(bool, rollback);
        QFETCH(QString, examId);
        QFETCH(bool, syncRunning);
        QFETCH(QString, syncFailure);
        QFETCH(ExamOpening::Outcome, outcome);
        QFETCH(int, wipes);
        QFETCH(int, syncStarts);
        Steps s;
        s.user = openingUserWith(UserRole(role), anonymous);
        // Zero leaves the user without an expiry date; -3 puts it three days before the clock's
        // present time.
        if (expiryDays)
            s.user->expiryDate = s.clock.now().addDays(expiryDays);
        s.timeStatus = rollback ? TimeValidationStatus::rollbackDetected : TimeValidationStatus::valid;
        s.syncStarted = syncRunning;
        if (!syncFailure.isEmpty())
            s.syncFailures << syncFailure;
        ExamOpening opening(s.steps());
        const ExamOpening::Result result = Test::waitFor(opening.open(examId));
        QCOMPARE(result.outcome, outcome);
        // The flag follows the exam id whatever the outcome, so a guest refused on the sync exam
        // still gets true.
        QCOMPARE(result.usePowerSync, examId == syncExam);
        QCOMPARE(result.error, syncFailure);
        QCOMPARE(s.wipes, wipes);
        QCOMPARE(s.syncStarts, syncStarts);
        QCOMPARE(s.validations, 1);
        QVERIFY(!opening.isBusy());
        QVERIFY(!opening.isStartingSync());
    }

    // The expiry is judged on the user as it is after the clock check, not at the tap.
    void userReadAfterClockCheck()
    {
        Steps s;
        s.user = openingUserWith(UserRole::pending);
        // The user has no expiry when open() is called and gets one a day in the past during the
        // check. Reading the user earlier would give Open and no wipe.
        s.duringClockCheck = [&s] { s.user->expiryDate = s.clock.now().addDays(-1); };
        ExamOpening opening(s.steps());
        QCOMPARE(Test::waitFor(opening.open(plainExam)).outcome, ExamOpening::Outcome::AccessExpired);
        QCOMPARE(s.wipes, 1);
    }

    // A second opening while one runs does nothing; the retry repeats only the sync start.
    void oneAtATimeAndRetry()
    {
        Steps s;
        s.user = openingUserWith(UserRole::internalTester);
        ManualClock timeHold, syncHold;
        s.timeHold = &timeHold;
        s.syncHold = &syncHold;
        s.syncFailures << QStringLiteral("down");
        ExamOpening opening(s.steps());
        std::optional<ExamOpening::Result> first;
        QCoro::Task<> running = keep(opening.open(syncExam), &first);
        // The opening has already run up to the held clock check when open() returns, so it is
        // busy without the event loop turning.
        QVERIFY(opening.isBusy());
        QCOMPARE(Test::waitFor(opening.open(plainExam)).outcome, ExamOpening::Outcome::Busy);
        QCOMPARE(Test::waitFor(opening.retrySync(syncExam)).outcome, ExamOpening::Outcome::Busy);
        // Both refused calls returned before the clock check, so the count is still that of the
        // first opening.
        QCOMPARE(s.validations, 1);
        timeHold.advance(1s);
        QTRY_VERIFY(opening.isStartingSync());
        // Advanced only after the sync start is reported, because a sleep begun after the advance
        // would not be ended by it.
        syncHold.advance(1s);
        QTRY_VERIFY(first);
        QCOMPARE(first->outcome, ExamOpening::Outcome::SyncFailed);
        QCOMPARE(first->error, QStringLiteral("down"));
        QVERIFY(!opening.isBusy() && !opening.isStartingSync());

        std::optional<ExamOpening::Result> retried;
        QCoro::Task<> retrying = keep(opening.retrySync(syncExam), &retried);
        QTRY_VERIFY(opening.isStartingSync());
        syncHold.advance(1s);
        QTRY_VERIFY(retried);
        QCOMPARE(retried->outcome, ExamOpening::Outcome::Open);
        QVERIFY(retried->usePowerSync);
        // The retry left the clock check out, while the starts add up to 2: the failed one and
        // this one.
        QCOMPARE(s.validations, 1);
        QCOMPARE(s.syncStarts, 2);
    }
};

SIMTRIAL_TEST_SUITE(ExamOpeningTest);
#include "exam_opening_test.moc"
