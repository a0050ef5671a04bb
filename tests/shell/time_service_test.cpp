/*
 * Checks TimeService, which sets the device clock, corrected by a measured network offset, against
 * a high-water time kept in a store, and answers valid or rollbackDetected. Apart from the stamp
 * format test, the tests build the service from a clock they control, a store in memory or one
 * that refuses, and a NetworkTime that fails at once or asks a fake SNTP server. They await
 * validateTime() and then look at the status, the stored stamp, the offset or the captured console
 * lines. Clock and store are handed over as plain pointers, so they are declared before the
 * service and outlive it.
 */
#include "core/errors.h"
#include "core/secure_store.h"
#include "platform/network_time.h"
#include "services/time_service.h"
#include "support/console_capture.h"
#include "support/test_metatypes.h"
#include "support/fake_sntp_server.h"
#include "support/test_main.h"
#include "support/wait_for.h"

#include <QRegularExpression>
#include <QScopeGuard>
#include <QTest>
#include <ctime>

using namespace std::chrono_literals;

namespace {

// The stamp test expects this instant to equal 2024-01-01T00:00:00Z; the other times are mostly
// written as distances from it.
constexpr qint64 kStart = ManualClock::DefaultStart;
const QString kKey = QString::fromLatin1(TimeService::lastKnownKey);

// A device clock the test may set back.
class SettableClock : public Clock {
public:
    // Assigning this field moves the time in either direction between two checks of one service.
    qint64 msecs = kStart;
    qint64 msecsSinceEpoch() const override { return msecs; }
};

// A keyring that refuses every call.
class BrokenSecureStore : public MemorySecureStore {
public:
    QCoro::Task<std::optional<QString>> read(QString) override
    {
        throw AppError(QStringLiteral("keyring locked"));
        // Not reached, but a co_return makes the function a coroutine: the exception is then kept
        // in the task and rethrown where it is awaited, instead of leaving the call itself.
        co_return std::nullopt;
    }
    QCoro::Task<void> write(QString, QString) override
    {
        // Refusing writes as well as reads means that nothing can persist, so whatever the service
        // still knows later it holds in memory.
        throw AppError(QStringLiteral("keyring locked"));
        co_return;
    }
};

// Expected texts come from the service's own formatter, so the comparisons hold in whatever zone
// the machine runs.
QString stamp(qint64 msecs) { return TimeService::formatStamp(QDateTime::fromMSecsSinceEpoch(msecs)); }

// No network time: an empty server name fails at once.
std::shared_ptr<NetworkTime> noNetwork(Clock *clock)
{
    // With no measurement the offset stays zero, and the checks then depend on the device clock
    // alone.
    return std::make_shared<NetworkTime>(QString(), NetworkTime::kDefaultPort, clock);
}

} // namespace

class TimeServiceTest : public QObject {
    Q_OBJECT
private Q_SLOTS:
    void stampIsLocalIsoWithMilliseconds()
    {
        // The extra 1234 ms gives the stamp a fraction of .234, so a formatter or parser that
        // dropped milliseconds would be caught.
        const QDateTime time = QDateTime::fromMSecsSinceEpoch(kStart + 1234);
        const QString local = time.toLocalTime().toString(QStringLiteral("yyyy-MM-ddTHH:mm:ss.zzz"));
        // A prefix test, because the zone offset follows the local time.
        QVERIFY(TimeService::formatStamp(time).startsWith(local));
        // The offset has to be numeric, such as +02:00 or +00:00; a closing Z would not match.
        QVERIFY(QRegularExpression(QStringLiteral("[+-]\\d\\d:\\d\\d$")).match(TimeService::formatStamp(time)).hasMatch());
        QCOMPARE(TimeService::parseStamp(TimeService::formatStamp(time))->toMSecsSinceEpoch(), kStart + 1234);
        // Stamps written before the offset was kept read as local time.
        QCOMPARE(TimeService::parseStamp(local)->toMSecsSinceEpoch(), kStart + 1234);
        // The 123 here are microseconds, less than one millisecond, so the result is exactly
        // kStart.
        QCOMPARE(TimeService::parseStamp(QStringLiteral("2024-01-01T00:00:00.000123Z"))->toMSecsSinceEpoch(), kStart);
        // Unreadable and empty texts give no value, which lets the caller tell them from a real
        // date.
        QVERIFY(!TimeService::parseStamp(QStringLiteral("yesterday")));
        QVERIFY(!TimeService::parseStamp(QString()));
    }

    // A stamp written in one zone and checked in another, or across a clock change of
    // the same zone, compares instants: only a real step back refuses.
    void stampAcrossZones_data()
    {
        QTest::addColumn<QByteArray>("writeZone");
        QTest::addColumn<QDateTime>("written");
        QTest::addColumn<QByteArray>("readZone");
        QTest::addColumn<QDateTime>("device");
        QTest::addColumn<TimeValidationStatus>("status");
        // Instants are given in UTC, so the zone columns change how a stamp is written and read
        // but not which moment it means.
        const QDateTime noon(QDate(2026, 5, 10), QTime(12, 0), Qt::UTC);
        // Noon UTC is written as 21:00+09:00 and checked at 13:01+01:00. By wall clock that is
        // eight hours back, by instant one minute on.
        QTest::newRow("Tokyo to London, a minute on") << QByteArray("Asia/Tokyo") << noon << QByteArray("Europe/London")
                                                      << noon.addSecs(60) << TimeValidationStatus::valid;
        QTest::newRow("Tokyo to London, two hours back") << QByteArray("Asia/Tokyo") << noon << QByteArray("Europe/London")
                                                         << noon.addSecs(-7200) << TimeValidationStatus::rollbackDetected;
        QTest::newRow("London to Tokyo, a minute on") << QByteArray("Europe/London") << noon << QByteArray("Asia/Tokyo")
                                                      << noon.addSecs(60) << TimeValidationStatus::valid;
        // 02:50 summer time, then 02:10 winter time twenty minutes later.
        QTest::newRow("Berlin autumn night") << QByteArray("Europe/Berlin") << QDateTime(QDate(2026, 10, 25), QTime(0, 50), Qt::UTC)
                                             << QByteArray("Europe/Berlin") << QDateTime(QDate(2026, 10, 25), QTime(1, 10), Qt::UTC)
                                             << TimeValidationStatus::valid;
        // 00:59 UTC is 01:59+01:00 and 01:01 UTC is 03:01+02:00: two minutes pass while the wall
        // clock jumps by more than an hour.
        QTest::newRow("Berlin spring night") << QByteArray("Europe/Berlin") << QDateTime(QDate(2026, 3, 29), QTime(0, 59), Qt::UTC)
                                             << QByteArray("Europe/Berlin") << QDateTime(QDate(2026, 3, 29), QTime(1, 1), Qt::UTC)
                                             << TimeValidationStatus::valid;
        // Both moments read 02:10 on a Berlin wall clock, first +01:00 and then +02:00. The offset
        // in the stamp is all that shows the step back of 3600 s.
        QTest::newRow("Berlin autumn night, set back an hour")
            << QByteArray("Europe/Berlin") << QDateTime(QDate(2026, 10, 25), QTime(1, 10), Qt::UTC) << QByteArray("Europe/Berlin")
            << QDateTime(QDate(2026, 10, 25), QTime(0, 10), Qt::UTC) << TimeValidationStatus::rollbackDetected;
    }
    void stampAcrossZones()
    {
        QFETCH(QByteArray, writeZone);
        QFETCH(QDateTime, written);
        QFETCH(QByteArray, readZone);
        QFETCH(QDateTime, device);
        QFETCH(TimeValidationStatus, status);
        const QByteArray zone = qgetenv("TZ");
        // A failing QCOMPARE returns from the function at once, so the zone is reset by a guard
        // and not by a last statement.
        const auto restore = qScopeGuard([zone] {
            qputenv("TZ", zone);
            tzset();
        });
        ConsoleCapture console;
        MemorySecureStore store;
        SettableClock clock;
        qputenv("TZ", writeZone);
        // tzset() makes the C library take up the new TZ value before a local time is formatted.
        tzset();
        clock.msecs = written.toMSecsSinceEpoch();
        {
            // This service ends with the block, so the store is what carries the time over to the
            // next one, as at a restart.
            TimeService before({&clock, &store, noNetwork(&clock)});
            QCOMPARE(Test::waitFor(before.validateTime()), TimeValidationStatus::valid);
        }
        qputenv("TZ", readZone);
        tzset();
        clock.msecs = device.toMSecsSinceEpoch();
        // A new service has no memory of the first check; its answer has to come from parsing the
        // stamp written in the other zone.
        TimeService after({&clock, &store, noNetwork(&clock)});
        QCOMPARE(Test::waitFor(after.validateTime()), status);
    }

    // The stored high-water time against the device clock; what is stored afterwards.
    void checkAgainstStoredTime_data()
    {
        QTest::addColumn<std::optional<QString>>("stored");
        QTest::addColumn<TimeValidationStatus>("status");
        QTest::addColumn<QString>("storedAfter");
        const QString now = stamp(kStart);
        QTest::newRow("nothing stored") << std::optional<QString>() << TimeValidationStatus::valid << now;
        QTest::newRow("older time raised") << std::optional(stamp(kStart - 3600'000)) << TimeValidationStatus::valid << now;
        // The tolerance includes its limit: exactly 60 s passes. The stored time stays ahead and
        // is not lowered to the device's time.
        QTest::newRow("60 s ahead passes") << std::optional(stamp(kStart + 60'000)) << TimeValidationStatus::valid
                                           << stamp(kStart + 60'000);
        // One second past the tolerance refuses, and the refusal leaves the stored time alone.
        QTest::newRow("61 s ahead refuses") << std::optional(stamp(kStart + 61'000))
                                            << TimeValidationStatus::rollbackDetected << stamp(kStart + 61'000);
        // An unreadable stamp counts as nothing stored, apart from the console line it causes;
        // otherwise one damaged entry would block each later check.
        QTest::newRow("no date is overwritten") << std::optional(QStringLiteral("not a date")) << TimeValidationStatus::valid
                                                << now;
    }
    void checkAgainstStoredTime()
    {
        QFETCH(std::optional<QString>, stored);
        QFETCH(TimeValidationStatus, status);
        QFETCH(QString, storedAfter);
        ConsoleCapture console;
        ManualClock clock;
        MemorySecureStore store;
        if (stored)
            Test::waitFor(store.write(kKey, *stored));
        TimeService time({&clock, &store, noNetwork(&clock)});
        QCOMPARE(Test::waitFor(time.validateTime()), status);
        QCOMPARE(store.values().value(kKey), storedAfter);
        // Exactly one line for a refusal and none otherwise, so a doubled message fails too.
        QCOMPARE(console.matching(QStringLiteral("TimeService: Rollback Detected!")).size(),
                 status == TimeValidationStatus::rollbackDetected ? 1 : 0);
        QCOMPARE(console.matching(QStringLiteral("TimeService: Error parsing last time")).size(),
                 stored && !TimeService::parseStamp(*stored) ? 1 : 0);
        // Holds for the refused row too: initialised means that the check has run, not that it
        // passed.
        QVERIFY(time.isInitialized());
    }

    // The offset is measured once per run; a server that cannot be trusted gives zero.
    void offsetFromNetworkTime_data()
    {
        QTest::addColumn<FakeSntpServer::Mode>("mode");
        QTest::addColumn<qint64>("offset");
        QTest::newRow("answer") << FakeSntpServer::Mode::Normal << qint64(5'000);
        QTest::newRow("silent") << FakeSntpServer::Mode::Silent << qint64(0);
        QTest::newRow("wrong echo") << FakeSntpServer::Mode::WrongEcho << qint64(0);
        QTest::newRow("garbage") << FakeSntpServer::Mode::Short << qint64(0);
    }
    void offsetFromNetworkTime()
    {
        QFETCH(FakeSntpServer::Mode, mode);
        QFETCH(qint64, offset);
        ConsoleCapture console;
        ManualClock clock;
        MemorySecureStore store;
        FakeSntpServer server;
        server.setMode(mode);
        // The server's time is taken from the same manual clock, which does not run on by itself,
        // so the measured offset is exactly 5000 ms with no network delay in it.
        server.setServerTime([&] { return clock.msecsSinceEpoch() + 5'000; });
        TimeService time({&clock, &store, std::make_shared<NetworkTime>(QStringLiteral("127.0.0.1"), server.port(), &clock),
                          300ms});
        // Before the first check no offset is known, and now() gives the plain device time.
        QCOMPARE(time.now().toMSecsSinceEpoch(), kStart);
        QCOMPARE(Test::waitFor(time.validateTime()), TimeValidationStatus::valid);
        QCOMPARE(time.offsetMsecs(), offset);
        QCOMPARE(time.now().toMSecsSinceEpoch(), kStart + offset);
        // The corrected time is stored, not the device time: with an answer that is kStart plus
        // five seconds.
        QCOMPARE(store.values().value(kKey), stamp(kStart + offset));
        QCOMPARE(console.matching(offset ? QStringLiteral("TimeService: NTP Offset: 0:00:05.000000")
                                         : QStringLiteral("TimeService: Failed to get NTP time: "))
                     .size(),
                 1);
        // Later checks keep the measurement.
        Test::waitFor(time.validateTime());
        // Holds for the failing modes as well: a failed measurement is not tried again by the
        // second check.
        QCOMPARE(server.requestCount(), 1);
    }

    void concurrentChecksMeasureOnce()
    {
        ManualClock clock;
        MemorySecureStore store;
        FakeSntpServer server;
        server.setServerTime([&] { return clock.msecsSinceEpoch() + 2'000; });
        TimeService time({&clock, &store, std::make_shared<NetworkTime>(QStringLiteral("127.0.0.1"), server.port(), &clock)});
        // Both checks start before either is awaited, so the second can meet the first one's
        // measurement still on its way. It has to share that result and not send a request of its
        // own.
        auto first = time.validateTime();
        auto second = time.validateTime();
        QCOMPARE(Test::waitFor(first), TimeValidationStatus::valid);
        QCOMPARE(Test::waitFor(second), TimeValidationStatus::valid);
        QCOMPARE(server.requestCount(), 1);
        QCOMPARE(time.offsetMsecs(), qint64(2'000));
    }

    // A broken keyring must not switch the guard off: the run remembers what it saw.
    void failingStoreStillRefusesARollback()
    {
        ConsoleCapture console;
        SettableClock clock;
        BrokenSecureStore store;
        TimeService time({&clock, &store, noNetwork(&clock)});
        // Reading and writing both fail, yet the check passes: a refusing store alone is no sign
        // of a rollback.
        QCOMPARE(Test::waitFor(time.validateTime()), TimeValidationStatus::valid);
        QVERIFY(!console.matching(QStringLiteral("keyring locked")).isEmpty());
        // Exactly 60 s behind the remembered kStart, which the tolerance still allows.
        clock.msecs = kStart - 60'000;
        QCOMPARE(Test::waitFor(time.validateTime()), TimeValidationStatus::valid);
        // This is 61 s behind kStart but just one second behind the check before. The refusal
        // shows that the accepted earlier time did not lower the remembered one.
        clock.msecs = kStart - 61'000;
        QCOMPARE(Test::waitFor(time.validateTime()), TimeValidationStatus::rollbackDetected);
        // Once the clock catches up again it passes.
        clock.msecs = kStart + 1;
        QCOMPARE(Test::waitFor(time.validateTime()), TimeValidationStatus::valid);
    }

    // The high-water time survives a restart in the store and is only ever raised.
    void highWaterSurvivesARestart()
    {
        SettableClock clock;
        MemorySecureStore store;
        {
            TimeService first({&clock, &store, noNetwork(&clock)});
            // Moved after the service was built but before its check: the time of the check is
            // what gets stored.
            clock.msecs = kStart + 3600'000;
            QCOMPARE(Test::waitFor(first.validateTime()), TimeValidationStatus::valid);
        }
        clock.msecs = kStart;
        TimeService second({&clock, &store, noNetwork(&clock)});
        // The device is now 3600 s behind the stored time, far beyond the 60 s tolerance.
        QCOMPARE(Test::waitFor(second.validateTime()), TimeValidationStatus::rollbackDetected);
        QCOMPARE(store.values().value(kKey), stamp(kStart + 3600'000));
    }
};

SIMTRIAL_TEST_SUITE(TimeServiceTest);
#include "time_service_test.moc"
