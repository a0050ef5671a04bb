#include "core/clock.h"
#include "support/test_main.h"

#include <QCoro/QCoroSignal>
#include <QTest>

using namespace std::chrono_literals;

namespace {
// Milliseconds since the clock's start, for readable expectations.
QString at(const ManualClock &time, const char *name)
{
    return QStringLiteral("%1@%2").arg(QLatin1String(name)).arg(time.msecsSinceEpoch() - ManualClock::DefaultStart);
}

QCoro::Task<> sleepThenLog(Sleeper &sleeper, std::chrono::milliseconds d, QStringList &log, const ManualClock &time)
{
    co_await sleeper.sleep(d);
    log << at(time, "sleep");
}
} // namespace

class ClockTest : public QObject {
    Q_OBJECT
private Q_SLOTS:
    void fakeTimeFiresInTimeOrder()
    {
        ManualClock time;
        QStringList log;
        std::unique_ptr<Timer> once(time.create()), every(time.create()), tie(time.create()), chained(time.create());
        once->setSingleShot(true);
        tie->setSingleShot(true);
        chained->setSingleShot(true);
        connect(once.get(), &Timer::timeout, this, [&] {
            log << at(time, "once");
            chained->start(5ms); // falls due inside the same advance()
        });
        connect(every.get(), &Timer::timeout, this, [&] { log << at(time, "every"); });
        connect(tie.get(), &Timer::timeout, this, [&] { log << at(time, "tie"); });
        connect(chained.get(), &Timer::timeout, this, [&] { log << at(time, "chained"); });

        once->start(30ms);
        every->start(20ms);
        tie->start(20ms); // same due time as every's first tick: scheduling order decides
        auto sleeping = sleepThenLog(time, 25ms, log, time);
        QCOMPARE(time.scheduledCount(), 4);

        time.advance(70ms);
        QVERIFY(sleeping.isReady());
        QCOMPARE(log, QStringList({"every@20", "tie@20", "sleep@25", "once@30", "chained@35", "every@40",
                                   "every@60"}));
        QCOMPARE(time.msecsSinceEpoch() - ManualClock::DefaultStart, 70);
        QVERIFY(!once->isActive());
        QVERIFY(every->isActive());

        log.clear();
        every->stop();
        time.advance(100ms);
        QVERIFY(log.isEmpty());
        QCOMPARE(time.scheduledCount(), 0);
    }

    void restartAndDestruction()
    {
        ManualClock time;
        int fired = 0;
        Timer *timer = time.create();
        timer->setSingleShot(true);
        connect(timer, &Timer::timeout, this, [&] { ++fired; });
        timer->start(10ms);
        time.advance(8ms);
        timer->start(10ms); // restarts from now: due at 18
        time.advance(8ms);
        QCOMPARE(fired, 0);
        time.advance(2ms);
        QCOMPARE(fired, 1);

        // A timer deleted by its own timeout, and one deleted while armed.
        Timer *selfDeleting = time.create();
        connect(selfDeleting, &Timer::timeout, this, [&] {
            ++fired;
            delete selfDeleting;
        });
        selfDeleting->start(1ms);
        Timer *armed = time.create();
        armed->start(5ms);
        delete armed;
        time.advance(10ms);
        QCOMPARE(fired, 2);
        QCOMPARE(time.scheduledCount(), 0);
        delete timer;
    }

    void timersMayOutliveTheClock()
    {
        std::unique_ptr<Timer> timer;
        {
            ManualClock time;
            timer.reset(time.create());
            timer->start(5ms);
        }
        QVERIFY(timer->isActive());
        timer->stop();
        timer->start(1ms); // nothing to run on: stays idle
        QVERIFY(!timer->isActive());
    }

    void autoAdvanceSleepsAtOnce()
    {
        ManualClock time;
        time.setAutoAdvance(true);
        QStringList log;
        std::unique_ptr<Timer> timer(time.create());
        timer->setSingleShot(true);
        connect(timer.get(), &Timer::timeout, this, [&] { log << at(time, "timer"); });
        timer->start(400ms);
        auto sleeping = sleepThenLog(time, 1s, log, time);
        QVERIFY(sleeping.isReady());
        QCOMPARE(log, QStringList({"timer@400", "sleep@1000"}));
    }

    void zeroAndNegativeDurations()
    {
        ManualClock time;
        QStringList log;
        auto sleeping = sleepThenLog(time, -5ms, log, time);
        QVERIFY(sleeping.isReady());

        std::unique_ptr<Timer> single(time.create()), repeating(time.create());
        single->setSingleShot(true);
        int singles = 0, repeats = 0;
        connect(single.get(), &Timer::timeout, this, [&] { ++singles; });
        connect(repeating.get(), &Timer::timeout, this, [&] { ++repeats; });
        single->start(0ms);
        repeating->start(0ms);
        time.advance(0ms);
        QCOMPARE(singles, 1);
        QCOMPARE(repeats, 0);
        time.advance(3ms); // a zero-interval repeating timer ticks each millisecond, not forever
        QCOMPARE(repeats, 3);
    }

    void systemTime()
    {
        const qint64 before = QDateTime::currentMSecsSinceEpoch();
        const qint64 now = Clock::system().msecsSinceEpoch();
        QVERIFY(now >= before && now - before < 60000);
        QCOMPARE(Clock::system().now().timeSpec(), Qt::LocalTime);
        ManualClock manual;
        QCOMPARE(&Clock::orSystem(nullptr), &Clock::system());
        QCOMPARE(&Clock::orSystem(&manual), static_cast<Clock *>(&manual));

        std::unique_ptr<Timer> timer(TimerFactory::system().create());
        timer->setSingleShot(true);
        timer->start(1ms);
        QCoro::waitFor(qCoro(timer.get(), &Timer::timeout));
        QVERIFY(!timer->isActive());

        timer->setSingleShot(false);
        timer->start(1ms);
        QCoro::waitFor(qCoro(timer.get(), &Timer::timeout));
        QVERIFY(timer->isActive());
        timer->stop();
        QVERIFY(!timer->isActive());

        QCoro::waitFor(Sleeper::system().sleep(1ms));
    }
};

SIMTRIAL_TEST_SUITE(ClockTest);
#include "clock_test.moc"
