/*
 * Checks the conversion between milliseconds and SNTP timestamps, then runs NetworkTime against a
 * fake server on the loopback address. A usable answer yields an offset, an unusable one is
 * dropped until the limit runs out, and a missing host fails without waiting. No server or
 * NetworkTime outlives its test, so data rows cannot affect each other.
 */
#include "core/errors.h"
#include "platform/network_time.h"
#include "support/fake_sntp_server.h"
#include "support/test_metatypes.h"
#include "support/test_main.h"
#include "support/wait_for.h"

#include <QTest>

using namespace std::chrono_literals;

class NetworkTimeTest : public QObject {
    Q_OBJECT
private Q_SLOTS:
    void stampsRoundTrip()
    {
        // -1500 lies before 1970. The last value falls in 2100, 6311433600 seconds after 1900,
        // which is more than 32 bits hold, so the way back must undo the wrap.
        for (qint64 msecs : {qint64(0), qint64(1704067200123), qint64(-1500), qint64(4102444800999)})
            QCOMPARE(NetworkTime::fromNtp(NetworkTime::toNtp(msecs)), msecs);
        // 1970-01-01 is 2208988800 seconds after the SNTP epoch.
        QCOMPARE(NetworkTime::toNtp(0) >> 32, quint64(2208988800ULL));
    }

    void offsetFromAValidAnswer()
    {
        ManualClock device;
        FakeSntpServer server;
        server.setServerTime([&] { return device.msecsSinceEpoch() + 90'000; });
        NetworkTime time(QStringLiteral("127.0.0.1"), server.port(), &device);
        QCOMPARE(Test::waitFor(time.offset(2s)), qint64(90'000));
        QCOMPARE(Test::waitFor(time.now(2s)).toMSecsSinceEpoch(), device.msecsSinceEpoch() + 90'000);
        // offset() and now() each sent their own request: the first offset was not reused.
        QCOMPARE(server.requestCount(), 2);
    }

    // Each of these answers is ignored, so the call ends at its limit.
    void untrustworthyAnswersAreIgnored_data()
    {
        QTest::addColumn<FakeSntpServer::Mode>("mode");
        QTest::newRow("silent") << FakeSntpServer::Mode::Silent;
        QTest::newRow("wrong echo") << FakeSntpServer::Mode::WrongEcho;
        QTest::newRow("client mode") << FakeSntpServer::Mode::ClientMode;
        QTest::newRow("stratum 0") << FakeSntpServer::Mode::Unsynchronised;
        QTest::newRow("leap 3") << FakeSntpServer::Mode::Alarm;
        QTest::newRow("short packet") << FakeSntpServer::Mode::Short;
        QTest::newRow("other sender") << FakeSntpServer::Mode::OtherPort;
    }
    void untrustworthyAnswersAreIgnored()
    {
        QFETCH(FakeSntpServer::Mode, mode);
        FakeSntpServer server;
        server.setMode(mode);
        NetworkTime time(QStringLiteral("127.0.0.1"), server.port());
        QVERIFY_THROWS_EXCEPTION(TimeoutError, Test::waitFor(time.offset(300ms)));
        // Dropping an answer must not trigger a second request within the limit.
        QCOMPARE(server.requestCount(), 1);
    }

    void noHostFailsAtOnce()
    {
        NetworkTime time(QString(), NetworkTime::kDefaultPort);
        // The 100ms wait is far below the 5s limit, so the error cannot come from a timeout.
        QVERIFY_THROWS_EXCEPTION(NotConfiguredError, Test::waitFor(time.offset(5s), 100ms));
    }
};

SIMTRIAL_TEST_SUITE(NetworkTimeTest);
#include "network_time_test.moc"
