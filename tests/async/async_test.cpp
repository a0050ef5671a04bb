#include "core/async.h"
#include "core/watch.h"
#include "support/test_main.h"
#include "support/wait_for.h"

#include <QTest>

using namespace std::chrono_literals;

namespace {

QCoro::Task<int> valueAfter(Sleeper &sleeper, std::chrono::milliseconds d, int value, int *finished = nullptr)
{
    co_await sleeper.sleep(d);
    if (finished)
        ++*finished;
    co_return value;
}

QCoro::Task<int> failAfter(Sleeper &sleeper, std::chrono::milliseconds d, QString message, int status = 0)
{
    co_await sleeper.sleep(d);
    throw NetworkError(message, status);
}

QCoro::Task<> failAtOnce()
{
    throw StateError(QStringLiteral("at once"));
    co_return;
}

// Stands in for a screen whose coroutines may outlive it.
class Screen : public QObject {
public:
    explicit Screen(int &reached) : m_reached(reached) {}

    QCoro::Task<int> load(Sleeper &sleeper)
    {
        QPointer self(this);
        co_await sleeper.sleep(10ms);
        SIMTRIAL_GUARD(self, -1);
        ++m_reached;
        co_return 1;
    }

    QCoro::Task<> loadWithLimit(QCoro::Task<int> work, ManualClock &time)
    {
        QPointer self(this);
        int value = -2;
        try {
            value = co_await withTimeout(std::move(work), 50ms, &time);
        } catch (const TimeoutError &) {
        }
        SIMTRIAL_GUARD(self);
        m_value = value;
        ++m_reached;
    }

    int value() const { return m_value; }

private:
    int &m_reached;
    int m_value = 0;
};

template<typename P>
concept Guardable = requires(const P &p) { AsyncDetail::alive(p); };
static_assert(Guardable<QPointer<QObject>>);
static_assert(!Guardable<QObject *>, "a raw pointer never turns null; the guard must reject it");

} // namespace

class AsyncTest : public QObject {
    Q_OBJECT
    QStringList m_reports;

private Q_SLOTS:
    void init()
    {
        m_reports.clear();
        SilentReport::setHook([this](const QString &error, const QString &context) {
            m_reports << context + QStringLiteral(": ") + error;
        });
    }
    void cleanup() { SilentReport::setHook({}); }

    void spawnReportsFailures()
    {
        ManualClock time;
        spawn(failAfter(time, 10ms, QStringLiteral("late")), QStringLiteral("late task"));
        spawn(failAtOnce(), QStringLiteral("sync task"));
        spawn(
            [&time]() -> QCoro::Task<int> {
                co_await time.sleep(5ms);
                throw FormatError(QStringLiteral("from callable"));
            },
            QStringLiteral("callable"));
        // Not a coroutine: throws from the call itself.
        spawn([]() -> QCoro::Task<> { throw std::runtime_error("before any task"); }, QStringLiteral("call"));
        spawn(valueAfter(time, 1ms, 1), QStringLiteral("fine"));
        QCOMPARE(m_reports, QStringList({"sync task: at once", "call: before any task"}));

        time.advance(10ms);
        QCOMPARE(m_reports, QStringList({"sync task: at once", "call: before any task", "callable: from callable",
                                         "late task: late"}));
    }

    void spawnKeepsCallableAlive()
    {
        ManualClock time;
        std::weak_ptr<QString> watcher;
        QString seen;
        {
            auto text = std::make_shared<QString>(QStringLiteral("kept"));
            watcher = text;
            spawn(
                [text, &time, &seen]() -> QCoro::Task<> {
                    co_await time.sleep(10ms);
                    seen = *text;
                },
                QStringLiteral("capture"));
        }
        QVERIFY(!watcher.expired()); // the lambda and its captures wait with the task
        time.advance(10ms);
        QCOMPARE(seen, QStringLiteral("kept"));
        QVERIFY(watcher.expired()); // and go when it ends
        QVERIFY(m_reports.isEmpty());
    }

    void guardStopsAfterScreenIsGone()
    {
        ManualClock time;
        int reached = 0;
        auto *kept = new Screen(reached);
        auto *gone = new Screen(reached);
        auto keptLoad = kept->load(time);
        auto goneLoad = gone->load(time);
        delete gone;
        time.advance(10ms);
        QCOMPARE(Test::waitFor(keptLoad), 1);
        QCOMPARE(Test::waitFor(goneLoad), -1);
        QCOMPARE(reached, 1);
        delete kept;
    }

    void withTimeoutWorkInTime()
    {
        ManualClock time;
        auto task = withTimeout(valueAfter(time, 10ms, 7), 50ms, &time);
        QCOMPARE(time.scheduledCount(), 2); // the work's sleep and the limit
        time.advance(10ms);
        QVERIFY(task.isReady());
        QCOMPARE(Test::waitFor(task), 7);
        QCOMPARE(time.scheduledCount(), 0); // the limit is disarmed

        // Work already done needs no timer at all.
        auto done = withTimeout(valueAfter(time, 0ms, 8), 50ms, &time);
        QCOMPARE(time.scheduledCount(), 0);
        QCOMPARE(Test::waitFor(done), 8);
    }

    void withTimeoutFailureInTime()
    {
        ManualClock time;
        auto task = withTimeout(failAfter(time, 10ms, QStringLiteral("refused"), 503), 50ms, &time);
        time.advance(10ms);
        QVERIFY(task.isReady());
        try {
            Test::waitFor(task);
            QFAIL("no exception");
        } catch (const NetworkError &e) {
            QCOMPARE(e.message(), QStringLiteral("refused"));
            QCOMPARE(e.status(), 503);
        }
    }

    void withTimeoutLeavesWorkRunning()
    {
        ManualClock time;
        int finished = 0;
        auto task = withTimeout(valueAfter(time, 100ms, 7, &finished), 50ms, &time);
        // Late failure of abandoned work, and a caller that dropped its Task.
        auto failing = withTimeout(failAfter(time, 100ms, QStringLiteral("late")), 50ms, &time);
        withTimeout(valueAfter(time, 100ms, 9, &finished), 50ms, &time);

        time.advance(49ms);
        QVERIFY(!task.isReady());
        time.advance(1ms);
        QVERIFY(task.isReady());
        QVERIFY(failing.isReady());
        QVERIFY_THROWS_EXCEPTION(TimeoutError, Test::waitFor(task));
        QVERIFY_THROWS_EXCEPTION(TimeoutError, Test::waitFor(failing));
        QCOMPARE(finished, 0);

        time.advance(50ms);
        QCOMPARE(finished, 2);
        QVERIFY(m_reports.isEmpty()); // the late failure is swallowed
        QCOMPARE(time.scheduledCount(), 0);
    }

    void withTimeoutAwaiterGone()
    {
        ManualClock time;
        int reached = 0, finished = 0;
        auto *screen = new Screen(reached);
        spawn(screen->loadWithLimit(valueAfter(time, 100ms, 7, &finished), time), QStringLiteral("screen"));
        auto *survivor = new Screen(reached);
        spawn(survivor->loadWithLimit(valueAfter(time, 100ms, 7, &finished), time), QStringLiteral("survivor"));
        time.advance(20ms);
        delete screen;
        time.advance(100ms);
        QCOMPARE(finished, 2);
        QCOMPARE(reached, 1);
        QCOMPARE(survivor->value(), -2);
        QVERIFY(m_reports.isEmpty());
        delete survivor;
    }

    void withTimeoutOnRealTimers()
    {
        // Work that finishes only when told, against a real 1 ms QTimer.
        Watch<int> gate;
        auto task = withTimeout(gate.next(), 1ms);
        QVERIFY_THROWS_EXCEPTION(TimeoutError, Test::waitFor(task));
        gate.set(1); // the abandoned work completes; its result goes nowhere
        QCOMPARE(gate.subscriberCount(), 0);

        auto voidTask = withTimeout(
            []() -> QCoro::Task<> { co_await Sleeper::system().sleep(1ms); }(), 10s);
        Test::waitFor(voidTask);
    }

    void testWaitForFailsFast()
    {
        Watch<int> never;
        try {
            Test::waitFor(never.next(), 5ms);
            QFAIL("no exception");
        } catch (const TimeoutError &e) {
            QCOMPARE(e.message(), QStringLiteral("task still running after 5 ms"));
        }
        never.set(1); // the abandoned wait ends without touching the gone caller
    }

    void runBoundedLimitsAndKeepsOrder_data()
    {
        QTest::addColumn<int>("limit");
        QTest::addColumn<int>("maxInFlight");
        QTest::newRow("one at a time") << 1 << 1;
        QTest::newRow("two") << 2 << 2;
        QTest::newRow("three") << 3 << 3;
        QTest::newRow("more than items") << 10 << 6;
        QTest::newRow("zero counts as one") << 0 << 1;
    }
    void runBoundedLimitsAndKeepsOrder()
    {
        QFETCH(int, limit);
        QFETCH(int, maxInFlight);
        ManualClock time;
        const std::vector<int> durations{50, 10, 40, 20, 30, 5};
        int inFlight = 0, peak = 0;
        std::vector<int> started;
        std::vector<std::function<QCoro::Task<int>()>> factories;
        for (int i = 0; i < int(durations.size()); ++i) {
            factories.push_back([&, i]() -> QCoro::Task<int> {
                started.push_back(i);
                peak = std::max(peak, ++inFlight);
                co_await time.sleep(std::chrono::milliseconds(durations[size_t(i)]));
                --inFlight;
                co_return i * 10;
            });
        }
        auto task = runBounded(std::move(factories), limit);
        for (int step = 0; step < 100 && !task.isReady(); ++step)
            time.advance(5ms);
        QVERIFY(task.isReady());
        QCOMPARE(Test::waitFor(task), std::vector<int>({0, 10, 20, 30, 40, 50}));
        QCOMPARE(peak, maxInFlight);
        QCOMPARE(started, std::vector<int>({0, 1, 2, 3, 4, 5}));
        QCOMPARE(inFlight, 0);
    }

    void runBoundedFailures()
    {
        ManualClock time;
        int finished = 0;
        std::vector<std::function<QCoro::Task<>()>> factories;
        for (int i = 0; i < 5; ++i) {
            factories.push_back([&, i]() -> QCoro::Task<> {
                // Item 3 fails first in time, item 1 first in input order.
                co_await time.sleep(i == 1 ? 40ms : 10ms);
                ++finished;
                if (i == 1 || i == 3)
                    throw FormatError(QStringLiteral("item %1").arg(i));
            });
        }
        factories.push_back([]() -> QCoro::Task<> { throw StateError(QStringLiteral("not even started")); });
        auto task = runBounded(std::move(factories), 2);
        for (int step = 0; step < 100 && !task.isReady(); ++step)
            time.advance(5ms);
        QVERIFY(task.isReady());
        try {
            Test::waitFor(task);
            QFAIL("no exception");
        } catch (const FormatError &e) {
            QCOMPARE(e.message(), QStringLiteral("item 1"));
        }
        QCOMPARE(finished, 5); // the others still ran
        QVERIFY(m_reports.isEmpty());

        auto none = runBounded(std::vector<std::function<QCoro::Task<int>()>>{}, 3);
        QVERIFY(none.isReady());
        QVERIFY(Test::waitFor(none).empty());
    }
};

SIMTRIAL_TEST_SUITE(AsyncTest);
#include "async_test.moc"
