#include "fake_remote_settings.h"
#include "core/quit_work.h"
#include "platform/local_remote_settings.h"
#include "support/log_capture.h"
#include "support/temp_home.h"
#include "support/test_main.h"

#include <QFile>
#include <QTemporaryDir>
#include <QTest>

using namespace std::chrono_literals;
using Values = CachedRemoteSettings::Values;

namespace {
// QCoro::waitFor never returns when the task throws; await the failure here instead.
QCoro::Task<QString> failureOf(QCoro::Task<bool> task)
{
    try {
        co_await std::move(task);
    } catch (const AppError &e) {
        co_return e.message();
    }
    co_return QString();
}

const Json kDefaults = Json::object({{"name", "built-in"}, {"temp", 0.4}, {"tokens", 8192}, {"whole", 2.0}});
}

class RemoteSettingsTest : public QObject {
    Q_OBJECT
private Q_SLOTS:
    void defaultsAreTexts()
    {
        LocalRemoteSettings s;
        s.setDefaults(kDefaults);
        QCOMPARE(s.rawValue(QStringLiteral("name")), std::optional<QString>(QStringLiteral("built-in")));
        QCOMPARE(s.rawValue(QStringLiteral("temp")), std::optional<QString>(QStringLiteral("0.4")));
        QCOMPARE(s.rawValue(QStringLiteral("tokens")), std::optional<QString>(QStringLiteral("8192")));
        QCOMPARE(s.rawValue(QStringLiteral("whole")), std::optional<QString>(QStringLiteral("2.0")));
        QCOMPARE(s.rawValue(QStringLiteral("absent")), std::optional<QString>());
        QVERIFY_THROWS_EXCEPTION(FormatError, s.setDefaults(Json::array({1, 2})));
    }

    void typedReads_data()
    {
        QTest::addColumn<QString>("raw");
        QTest::addColumn<bool>("isDouble");
        QTest::addColumn<double>("asDouble");
        QTest::addColumn<bool>("isInt");
        QTest::addColumn<qint64>("asInt");
        QTest::newRow("integer") << "4096" << true << 4096.0 << true << qint64(4096);
        QTest::newRow("real") << "0.7" << true << 0.7 << false << qint64(0);
        QTest::newRow("whole real") << "2.0" << true << 2.0 << false << qint64(0);
        QTest::newRow("negative") << "-3" << true << -3.0 << true << qint64(-3);
        QTest::newRow("padded") << " 42 " << true << 42.0 << true << qint64(42);
        QTest::newRow("word") << "warm" << false << 0.0 << false << qint64(0);
        QTest::newRow("empty") << "" << false << 0.0 << false << qint64(0);
    }
    void typedReads()
    {
        QFETCH(QString, raw);
        QFETCH(bool, isDouble);
        QFETCH(double, asDouble);
        QFETCH(bool, isInt);
        QFETCH(qint64, asInt);
        FakeRemoteSettings s;
        s.remoteValues = {{QStringLiteral("k"), raw}};
        QVERIFY(QCoro::waitFor(s.fetchAndActivate()));
        const QString k = QStringLiteral("k");
        QCOMPARE(s.stringValue(k), raw);
        QCOMPARE(s.doubleValue(k).has_value(), isDouble);
        if (isDouble)
            QCOMPARE(*s.doubleValue(k), asDouble);
        QCOMPARE(s.intValue(k).has_value(), isInt);
        if (isInt)
            QCOMPARE(*s.intValue(k), asInt);
        QCOMPARE(s.stringValue(QStringLiteral("missing")), QString());
        QVERIFY(!s.doubleValue(QStringLiteral("missing")));
        QVERIFY(!s.intValue(QStringLiteral("missing")));
    }

    void activationAndInterval()
    {
        FakeRemoteSettings s;
        s.setDefaults(kDefaults);
        s.setSettings(10s, 3600s);
        s.remoteValues = {{QStringLiteral("name"), QStringLiteral("remote-1")}};
        QVERIFY(QCoro::waitFor(s.fetchAndActivate()));
        QCOMPARE(s.fetchCount, 1);
        QCOMPARE(s.stringValue(QStringLiteral("name")), QStringLiteral("remote-1"));
        // Keys the template lacks fall back to the defaults.
        QCOMPARE(s.stringValue(QStringLiteral("temp")), QStringLiteral("0.4"));

        // Within the interval the network is not asked and nothing new activates.
        s.remoteValues = {{QStringLiteral("name"), QStringLiteral("remote-2")}};
        s.now = s.now.addSecs(3599);
        QVERIFY(!QCoro::waitFor(s.fetchAndActivate()));
        QCOMPARE(s.fetchCount, 1);
        QCOMPARE(s.stringValue(QStringLiteral("name")), QStringLiteral("remote-1"));
        QVERIFY(!s.activate());

        s.now = s.now.addSecs(1);
        QVERIFY(QCoro::waitFor(s.fetch()));
        QCOMPARE(s.fetchCount, 2);
        // Fetched is not active until activated.
        QCOMPARE(s.stringValue(QStringLiteral("name")), QStringLiteral("remote-1"));
        QVERIFY(s.activate());
        QCOMPARE(s.stringValue(QStringLiteral("name")), QStringLiteral("remote-2"));
        QVERIFY(!s.activate());
    }

    void clockSetBackDoesNotBlockFetches()
    {
        FakeRemoteSettings s;
        s.setSettings(10s, 3600s);
        QVERIFY(QCoro::waitFor(s.fetchAndActivate()));
        s.now = s.now.addDays(-1);
        QCoro::waitFor(s.fetchAndActivate());
        QCOMPARE(s.fetchCount, 2);
    }

    void failedFetchChangesNothing()
    {
        FakeRemoteSettings s;
        s.setSettings(10s, 3600s);
        s.remoteValues = {{QStringLiteral("name"), QStringLiteral("good")}};
        QVERIFY(QCoro::waitFor(s.fetchAndActivate()));
        const QDateTime fetchedAt = *s.lastFetchTime();

        s.now = s.now.addSecs(4000);
        s.fetchError = QStringLiteral("HTTP 503");
        QCOMPARE(QCoro::waitFor(failureOf(s.fetchAndActivate())), QStringLiteral("HTTP 503"));
        QCOMPARE(s.stringValue(QStringLiteral("name")), QStringLiteral("good"));
        QCOMPARE(*s.lastFetchTime(), fetchedAt);
        // A failure does not count as a fetch for the interval: the next call tries again.
        s.fetchError.clear();
        s.remoteValues = {{QStringLiteral("name"), QStringLiteral("better")}};
        QVERIFY(QCoro::waitFor(s.fetchAndActivate()));
        QCOMPARE(s.fetchCount, 3);
        QCOMPARE(s.stringValue(QStringLiteral("name")), QStringLiteral("better"));
    }

    // Values and fetch time survive a restart; the interval counts from the stored time.
    void restartKeepsValuesAndFetchTime()
    {
        QTemporaryDir dir;
        const QString path = dir.filePath(QStringLiteral("sub/remote_settings.json"));
        QDateTime fetchedAt;
        {
            FakeRemoteSettings first(path);
            first.setSettings(10s, 3600s);
            first.remoteValues = {{QStringLiteral("name"), QStringLiteral("remote-1")},
                                  {QStringLiteral("temp"), QStringLiteral("0.9")}};
            QVERIFY(QCoro::waitFor(first.fetchAndActivate()));
            fetchedAt = *first.lastFetchTime();
        }
        // A restart comes after the app's end, which waits for its writes.
        QVERIFY(QuitWork::finish(std::chrono::seconds(10)));
        QVERIFY(QFile::exists(path));

        FakeRemoteSettings second(path);
        second.setDefaults(kDefaults);
        second.setSettings(10s, 3600s);
        QCOMPARE(second.lastFetchTime(), std::optional<QDateTime>(fetchedAt));
        QCOMPARE(second.stringValue(QStringLiteral("name")), QStringLiteral("remote-1"));
        QCOMPARE(*second.doubleValue(QStringLiteral("temp")), 0.9);
        QCOMPARE(*second.intValue(QStringLiteral("tokens")), qint64(8192));

        second.now = fetchedAt.addSecs(1800);
        QVERIFY(!QCoro::waitFor(second.fetchAndActivate()));
        QCOMPARE(second.fetchCount, 0);
        second.now = fetchedAt.addSecs(3600);
        second.remoteValues = {{QStringLiteral("name"), QStringLiteral("remote-2")}};
        QVERIFY(QCoro::waitFor(second.fetchAndActivate()));
        QCOMPARE(second.fetchCount, 1);

        // A restart comes after the app's end, which waits for its writes.
        QVERIFY(QuitWork::finish(std::chrono::seconds(10)));
        FakeRemoteSettings third(path);
        QCOMPARE(third.stringValue(QStringLiteral("name")), QStringLiteral("remote-2"));
        QCOMPARE(third.rawValue(QStringLiteral("temp")), std::optional<QString>());
    }

    void fetchedButNotActivatedSurvivesRestart()
    {
        QTemporaryDir dir;
        const QString path = dir.filePath(QStringLiteral("remote_settings.json"));
        {
            FakeRemoteSettings first(path);
            first.remoteValues = {{QStringLiteral("name"), QStringLiteral("pending")}};
            QVERIFY(QCoro::waitFor(first.fetch()));
        }
        // A restart comes after the app's end, which waits for its writes.
        QVERIFY(QuitWork::finish(std::chrono::seconds(10)));
        FakeRemoteSettings second(path);
        QCOMPARE(second.rawValue(QStringLiteral("name")), std::optional<QString>());
        // Throttled, yet the pending values from the last run still activate.
        second.setSettings(10s, 3600s);
        QVERIFY(QCoro::waitFor(second.fetchAndActivate()));
        QCOMPARE(second.fetchCount, 0);
        QCOMPARE(second.stringValue(QStringLiteral("name")), QStringLiteral("pending"));
    }

    void corruptCacheIsIgnoredThenRewritten_data()
    {
        QTest::addColumn<QByteArray>("content");
        QTest::newRow("truncated") << QByteArray("{\"active\": {\"name\": ");
        QTest::newRow("not an object") << QByteArray("[1,2]");
        QTest::newRow("wrong kinds") << QByteArray(R"({"active": {"name": 5}, "lastFetchTime": "soon"})");
    }
    void corruptCacheIsIgnoredThenRewritten()
    {
        QFETCH(QByteArray, content);
        LogCapture capture;
        QTemporaryDir dir;
        const QString path = dir.filePath(QStringLiteral("remote_settings.json"));
        {
            QFile f(path);
            QVERIFY(f.open(QIODevice::WriteOnly));
            f.write(content);
        }
        FakeRemoteSettings s(path);
        s.setDefaults(kDefaults);
        QCOMPARE(s.stringValue(QStringLiteral("name")), QStringLiteral("built-in"));
        QVERIFY(!s.lastFetchTime());
        QCOMPARE(capture.console().size(), 1);
        QVERIFY(capture.console().first().contains(QStringLiteral("unreadable")));

        s.remoteValues = {{QStringLiteral("name"), QStringLiteral("fresh")}};
        QVERIFY(QCoro::waitFor(s.fetchAndActivate()));
        // A restart comes after the app's end, which waits for its writes.
        QVERIFY(QuitWork::finish(std::chrono::seconds(10)));
        FakeRemoteSettings reread(path);
        QCOMPARE(reread.stringValue(QStringLiteral("name")), QStringLiteral("fresh"));
    }

    void standInServesDefaultsOnly()
    {
        TempHome home;
        {
            LocalRemoteSettings s;
            s.setDefaults(kDefaults);
            s.setSettings(10s, 3600s);
            QVERIFY(!QCoro::waitFor(s.fetchAndActivate()));
            QVERIFY(!s.lastFetchTime());
            QCOMPARE(s.stringValue(QStringLiteral("name")), QStringLiteral("built-in"));
            try {
                s.subscribeToUpdates([](const QStringList &) {}, [](const QString &) {});
                QFAIL("subscribed");
            } catch (const AppError &e) {
                QCOMPARE(e.message(), QStringLiteral("Realtime updates are not supported by this configuration source"));
            }
        }
        // Nothing is written, so a restart sees the defaults again.
        QVERIFY(!QFile::exists(CachedRemoteSettings::defaultStorePath()));
        LocalRemoteSettings restarted;
        QCOMPARE(restarted.rawValue(QStringLiteral("name")), std::optional<QString>());
        QVERIFY(!restarted.lastFetchTime());
    }
};

SIMTRIAL_TEST_SUITE(RemoteSettingsTest);
#include "remote_settings_test.moc"
