/*
 * Fills the steps of a FirstFrameTask with lambdas that record their calls or fail, runs start()
 * with an owner object, and reads the results from the captured console. A step may fail inside
 * its coroutine or by throwing straight from the call, and neither may keep the later steps from
 * starting. The time limit is tested on a ManualClock that moves only when advanced, so nothing
 * really waits. A test sets only the steps it needs and leaves the others empty.
 */
#include "first_frame_task.h"

#include "core/clock.h"
#include "core/watch.h"
#include "support/console_capture.h"
#include "support/test_main.h"

#include <QTest>

using namespace std::chrono_literals;

namespace {
// The co_return that is never reached makes this a coroutine. Without it the exception would leave
// the call itself instead of being kept in the task until someone awaits it.
QCoro::Task<void> failing(const char *message)
{
    throw std::runtime_error(message);
    co_return;
}
} // namespace

// The work after the first frame: every step starts, a failing one prints its line.
class FirstFrameTaskTest : public QObject {
    Q_OBJECT
private Q_SLOTS:
    void failingStepsPrintAndTheRestStart_data()
    {
        QTest::addColumn<QString>("failing");
        QTest::addColumn<QString>("line");
        QTest::newRow("bug reporting") << "errorReports" << "ErrorReportService Setup Error: no reports";
        QTest::newRow("listener setup") << "systemConfig" << "SystemConfig listener setup error: no database";
        QTest::newRow("advertising") << "advertising" << "AdMob Initialization Error: no ads";
        QTest::newRow("none") << "" << "";
    }
    void failingStepsPrintAndTheRestStart()
    {
        QFETCH(QString, failing);
        QFETCH(QString, line);
        ConsoleCapture console;
        QStringList started;
        auto config = std::make_shared<Watch<Json>>();
        FirstFrameTask task;
        // This lambda is no coroutine: it notes the start at the moment of the call and hands on a
        // task from one of the helpers.
        task.errorReports = [&]() -> QCoro::Task<void> {
            started << QStringLiteral("errorReports");
            if (failing == QLatin1String("errorReports"))
                return failing_("no reports");
            return done();
        };
        task.secureScreen = [&] { started << QStringLiteral("secureScreen"); };
        task.systemConfig = [&]() -> std::shared_ptr<Watch<Json>> {
            started << QStringLiteral("systemConfig");
            // Thrown directly from the call, with no task to hold it, so start() has to guard the
            // call as well as the awaiting.
            if (failing == QLatin1String("systemConfig"))
                throw std::runtime_error("no database");
            return config;
        };
        task.advertising = [&]() -> QCoro::Task<void> {
            started << QStringLiteral("advertising");
            if (failing == QLatin1String("advertising"))
                return failing_("no ads");
            return done();
        };
        QObject owner;
        task.start(&owner);
        // Checked before any events are processed: all four steps are called within start(), in
        // this order, whichever of them fails.
        QCOMPARE(started, (QStringList{"errorReports", "secureScreen", "systemConfig", "advertising"}));
        QCoreApplication::processEvents();
        // The whole output is compared, so a second line or a line from another step would fail
        // the row.
        if (line.isEmpty())
            QCOMPARE(console.lines(), QStringList{});
        else
            QCOMPARE(console.lines(), QStringList{line});
    }

    void advertisingTimeOutPrintsOnce()
    {
        ConsoleCapture console;
        ManualClock clock;
        bool finished = false;
        FirstFrameTask task;
        task.timers = &clock;
        task.advertising = [&]() -> QCoro::Task<void> {
            // Sleeps past the 5 second limit and then fails, so the failure comes when the step
            // has already been given up.
            co_await clock.sleep(8s);
            finished = true;
            throw std::runtime_error("late failure");
        };
        QObject owner;
        task.start(&owner);
        // At 4999 ms nothing is printed, and 1 ms more reaches the limit. The further 5 s bring
        // the clock to 10 s, past the end of the 8 s sleep, and the late failure must add no line.
        clock.advance(4999ms);
        QVERIFY(console.matching(QStringLiteral("AdMob")).isEmpty());
        clock.advance(1ms);
        QCOMPARE(console.matching(QStringLiteral("AdMob Initialization Timeout: Skipping after 5s")).size(), 1);
        clock.advance(5s);
        QVERIFY(finished);
        QCoreApplication::processEvents();
        QCOMPARE(console.matching(QStringLiteral("AdMob")).size(), 1);
    }

    void testModeFollowsTheConfiguration()
    {
        ConsoleCapture console;
        auto config = std::make_shared<Watch<Json>>();
        QList<bool> modes;
        FirstFrameTask task;
        task.systemConfig = [config] { return config; };
        task.updateTestMode = [&](bool on) { modes << on; };
        QObject owner;
        task.start(&owner);
        // A configuration without isTestModeGlobal does not call updateTestMode at all, not even
        // with false.
        config->set(Json{{"activeQuestionProvider", "firebase"}});
        QVERIFY(modes.isEmpty());
        config->set(Json{{"isTestModeGlobal", true}});
        QCOMPARE(modes, QList<bool>{true});
        // An error on the stream prints a line and leaves the mode as it was.
        config->setError(std::make_exception_ptr(std::runtime_error("permission denied")));
        QCOMPARE(console.matching(QStringLiteral("SystemConfig stream error (non-fatal): permission denied")).size(), 1);
        // The listener stays.
        config->set(Json{{"isTestModeGlobal", false}});
        QCOMPARE(modes, (QList<bool>{true, false}));
    }

private:
    static QCoro::Task<void> done() { co_return; }
    // Inside the data-driven test a local string named failing hides the function of that name, so
    // the lambdas reach it through this one.
    static QCoro::Task<void> failing_(const char *message) { return failing(message); }
};

SIMTRIAL_TEST_SUITE(FirstFrameTaskTest);
#include "first_frame_task_test.moc"
