#include "fake_remote_settings.h"
#include "core/quit_work.h"
#include "platform/local_remote_settings.h"
#include "services/remote_config_service.h"
#include "support/log_capture.h"
#include "support/test_main.h"

#include <QTemporaryDir>
#include <QTest>

using namespace std::chrono_literals;
using Values = CachedRemoteSettings::Values;

namespace {

const QString kUpdatedTrue = QStringLiteral("✅ [RemoteConfigService] Initialized. Remote parameters updated: true");
const QString kUpdatedFalse = QStringLiteral("✅ [RemoteConfigService] Initialized. Remote parameters updated: false");
const QString kDefaultsLine = QStringLiteral(
    "🧠 [RemoteConfigService] Active Model: gemini-3.6-flash, Fallback: gemini-3.1-pro-preview, Temp: 0.4, MaxTokens: 8192");
const QString kNoPush = QStringLiteral(
    "⚠️ [RemoteConfigService] Realtime updates not supported or failed: "
    "Realtime updates are not supported by this configuration source");

RemoteConfigService &service() { return RemoteConfigService::instance(); }

void useClient(std::shared_ptr<RemoteSettings> client)
{
    RemoteConfigService::setClientProvider([client] { return client; });
}

void checkDefaults()
{
    QCOMPARE(service().geminiModelName(), QStringLiteral("gemini-3.6-flash"));
    QCOMPARE(service().fallbackModelName(), QStringLiteral("gemini-3.1-pro-preview"));
    QCOMPARE(service().aiTemperature(), 0.4);
    QCOMPARE(service().aiMaxTokens(), qint64(8192));
}

} // namespace

class RemoteConfigServiceTest : public QObject {
    Q_OBJECT
private Q_SLOTS:
    void init()
    {
        RemoteConfigService::resetInstance();
        RemoteConfigService::setClientProvider(nullptr);
        m_log = std::make_unique<LogCapture>();
        m_log->setTime(QTime(9, 5, 3));
    }
    void cleanup()
    {
        RemoteConfigService::resetInstance();
        RemoteConfigService::setClientProvider(nullptr);
        m_log.reset();
    }

    void getterRules_data()
    {
        QTest::addColumn<Values>("remote");
        QTest::addColumn<QString>("model");
        QTest::addColumn<QString>("fallback");
        QTest::addColumn<double>("temperature");
        QTest::addColumn<qint64>("tokens");
        const QString m = QStringLiteral("gemini-3.6-flash"), f = QStringLiteral("gemini-3.1-pro-preview");
        auto v = [](const char *key, const char *value) { return Values{{QString::fromLatin1(key), QString::fromUtf8(value)}}; };
        QTest::newRow("nothing remote") << Values{} << m << f << 0.4 << qint64(8192);
        QTest::newRow("all remote") << Values{{"gemini_model_name", "m-x"}, {"gemini_fallback_model", "f-x"},
                                              {"ai_temperature", "0.9"}, {"ai_max_tokens", "2048"}}
                                    << "m-x" << "f-x" << 0.9 << qint64(2048);
        QTest::newRow("blank model") << v("gemini_model_name", "   ") << m << f << 0.4 << qint64(8192);
        QTest::newRow("empty model") << v("gemini_model_name", "") << m << f << 0.4 << qint64(8192);
        QTest::newRow("ideographic blank model") << v("gemini_model_name", "\u3000") << m << f << 0.4 << qint64(8192);
        QTest::newRow("padded model") << v("gemini_model_name", "  m-y \n") << "m-y" << f << 0.4 << qint64(8192);
        QTest::newRow("blank fallback") << v("gemini_fallback_model", " \t") << m << f << 0.4 << qint64(8192);
        QTest::newRow("temperature 0") << v("ai_temperature", "0") << m << f << 0.4 << qint64(8192);
        QTest::newRow("temperature negative") << v("ai_temperature", "-0.5") << m << f << 0.4 << qint64(8192);
        QTest::newRow("temperature not numeric") << v("ai_temperature", "warm") << m << f << 0.4 << qint64(8192);
        QTest::newRow("temperature whole") << v("ai_temperature", "1") << m << f << 1.0 << qint64(8192);
        QTest::newRow("temperature small") << v("ai_temperature", "0.05") << m << f << 0.05 << qint64(8192);
        QTest::newRow("tokens 0") << v("ai_max_tokens", "0") << m << f << 0.4 << qint64(8192);
        QTest::newRow("tokens negative") << v("ai_max_tokens", "-1") << m << f << 0.4 << qint64(8192);
        QTest::newRow("tokens not integer") << v("ai_max_tokens", "1024.5") << m << f << 0.4 << qint64(8192);
        QTest::newRow("tokens whole real") << v("ai_max_tokens", "1024.0") << m << f << 0.4 << qint64(8192);
        QTest::newRow("tokens word") << v("ai_max_tokens", "many") << m << f << 0.4 << qint64(8192);
        QTest::newRow("tokens") << v("ai_max_tokens", "65536") << m << f << 0.4 << qint64(65536);
    }
    void getterRules()
    {
        QFETCH(Values, remote);
        QFETCH(QString, model);
        QFETCH(QString, fallback);
        QFETCH(double, temperature);
        QFETCH(qint64, tokens);
        auto client = std::make_shared<FakeRemoteSettings>();
        client->remoteValues = remote;
        useClient(client);
        QCoro::waitFor(service().initialize());
        QCOMPARE(service().geminiModelName(), model);
        QCOMPARE(service().fallbackModelName(), fallback);
        QCOMPARE(service().aiTemperature(), temperature);
        QCOMPARE(service().aiMaxTokens(), tokens);
    }

    void initializeAppliesSettingsAndLogs()
    {
        auto client = std::make_shared<FakeRemoteSettings>();
        client->remoteValues = {{QStringLiteral("gemini_model_name"), QStringLiteral("m-1")},
                                {QStringLiteral("ai_temperature"), QStringLiteral("0.7")}};
        useClient(client);
        QCoro::waitFor(service().initialize());
        QVERIFY(service().isInitialized());
        QCOMPARE(client->appliedTimeout, 10s);
        QCOMPARE(client->appliedInterval, 3600s);
        // The defaults went to the client as its in-app defaults.
        QCOMPARE(client->stringValue(QStringLiteral("gemini_fallback_model")), QStringLiteral("gemini-3.1-pro-preview"));
        QCOMPARE(client->stringValue(QStringLiteral("ai_max_tokens")), QStringLiteral("8192"));
        QVERIFY(client->subscribed());
        QCOMPARE(m_log->lines(),
                 (QStringList{QStringLiteral("[09:05:03] ") + kUpdatedTrue,
                              QStringLiteral("[09:05:03] 🧠 [RemoteConfigService] Active Model: m-1, Fallback: "
                                             "gemini-3.1-pro-preview, Temp: 0.7, MaxTokens: 8192")}));
    }

    void standInStartsWithDefaults()
    {
        useClient(std::make_shared<LocalRemoteSettings>());
        QCoro::waitFor(service().initialize());
        QCOMPARE(m_log->messages(), (QStringList{kUpdatedFalse, kDefaultsLine, kNoPush}));
        checkDefaults();
        QVERIFY(!QCoro::waitFor(service().fetchAndActivate()));
        QCOMPARE(m_log->messages().last(),
                 QStringLiteral("🔄 [RemoteConfigService] Manual fetchAndActivate result: false"));
    }

    void beforeInitializeAllDefaults()
    {
        auto client = std::make_shared<FakeRemoteSettings>();
        client->remoteValues = {{QStringLiteral("gemini_model_name"), QStringLiteral("m-remote")}};
        useClient(client);
        checkDefaults();
        QVERIFY(!QCoro::waitFor(service().fetchAndActivate()));
        QCOMPARE(client->fetchCount, 0);
        QVERIFY(m_log->lines().isEmpty());
    }

    void cloudAppFailed()
    {
        int calls = 0;
        RemoteConfigService::setClientProvider([&calls]() -> std::shared_ptr<RemoteSettings> {
            ++calls;
            throw AppError(QStringLiteral("cloud app failed"));
        });
        QCoro::waitFor(service().initialize());
        QVERIFY(service().isInitialized());
        QCOMPARE(m_log->messages(),
                 QStringList{QStringLiteral("⚠️ [RemoteConfigService] Failed to fetch remote config, using defaults: cloud app failed")});
        checkDefaults();
        QVERIFY(!QCoro::waitFor(service().fetchAndActivate()));

        // Not tried again in this run, even once a client could be had.
        useClient(std::make_shared<FakeRemoteSettings>());
        QCoro::waitFor(service().initialize());
        QCOMPARE(calls, 1);
        QCOMPARE(m_log->lines().size(), 1);
    }

    void noCloudAppAtAll()
    {
        QCoro::waitFor(service().initialize());
        QCOMPARE(m_log->messages().size(), 1);
        QVERIFY(m_log->messages().first().startsWith(
            QStringLiteral("⚠️ [RemoteConfigService] Failed to fetch remote config, using defaults: ")));
        checkDefaults();
    }

    void secondInitializeDoesNothing()
    {
        auto client = std::make_shared<FakeRemoteSettings>();
        useClient(client);
        QCoro::waitFor(service().initialize());
        const QStringList before = m_log->lines();
        client->now = client->now.addDays(1);
        QCoro::waitFor(service().initialize());
        QCOMPARE(client->fetchCount, 1);
        QCOMPARE(m_log->lines(), before);
    }

    void initializeWhileRunningDoesNotStartAgain()
    {
        auto client = std::make_shared<FakeRemoteSettings>();
        client->holdFetches = true;
        useClient(client);
        auto first = service().initialize();
        QCoro::waitFor(service().initialize());
        QVERIFY(!service().isInitialized());
        client->releaseFetches();
        QCoro::waitFor(first);
        QVERIFY(service().isInitialized());
        QCOMPARE(client->fetchCount, 1);
        QCOMPARE(m_log->messages().first(), kUpdatedTrue);
    }

    // A failure after the client was taken keeps the client: its active values count.
    void fetchFailureKeepsClient()
    {
        QTemporaryDir dir;
        const QString path = dir.filePath(QStringLiteral("remote_settings.json"));
        {
            FakeRemoteSettings lastRun(path);
            lastRun.remoteValues = {{QStringLiteral("gemini_model_name"), QStringLiteral("cached-model")}};
            QVERIFY(QCoro::waitFor(lastRun.fetchAndActivate()));
        }
        // A restart comes after the app's end, which waits for its writes.
        QVERIFY(QuitWork::finish(std::chrono::seconds(10)));

        auto client = std::make_shared<FakeRemoteSettings>(path);
        client->now = client->now.addDays(1);
        client->fetchError = QStringLiteral("Connection refused");
        useClient(client);
        QCoro::waitFor(service().initialize());
        QCOMPARE(m_log->messages(),
                 QStringList{QStringLiteral("⚠️ [RemoteConfigService] Failed to fetch remote config, using defaults: Connection refused")});
        QCOMPARE(service().geminiModelName(), QStringLiteral("cached-model"));
        QCOMPARE(service().aiMaxTokens(), qint64(8192));
        // No listener after a failed start.
        QVERIFY(!client->subscribed());

        QVERIFY(!QCoro::waitFor(service().fetchAndActivate()));
        QCOMPARE(client->fetchCount, 2);
        QCOMPARE(m_log->messages().last(),
                 QStringLiteral("❌ [RemoteConfigService] Error during manual fetchAndActivate: Connection refused"));

        client->fetchError.clear();
        client->remoteValues = {{QStringLiteral("gemini_model_name"), QStringLiteral("m-2")}};
        QVERIFY(QCoro::waitFor(service().fetchAndActivate()));
        QCOMPARE(m_log->messages().last(), QStringLiteral("🔄 [RemoteConfigService] Manual fetchAndActivate result: true"));
        QCOMPARE(service().geminiModelName(), QStringLiteral("m-2"));
    }

    void settingsFailureKeepsClientWithoutDefaults()
    {
        auto client = std::make_shared<FakeRemoteSettings>();
        client->settingsError = QStringLiteral("bad settings");
        useClient(client);
        QCoro::waitFor(service().initialize());
        QCOMPARE(m_log->messages(),
                 QStringList{QStringLiteral("⚠️ [RemoteConfigService] Failed to fetch remote config, using defaults: bad settings")});
        checkDefaults();
        QCOMPARE(client->fetchCount, 0);
        client->remoteValues = {{QStringLiteral("ai_temperature"), QStringLiteral("0.2")}};
        QVERIFY(QCoro::waitFor(service().fetchAndActivate()));
        QCOMPARE(service().aiTemperature(), 0.2);
    }

    void manualFetchHonoursInterval()
    {
        auto client = std::make_shared<FakeRemoteSettings>();
        useClient(client);
        QCoro::waitFor(service().initialize());
        client->remoteValues = {{QStringLiteral("ai_max_tokens"), QStringLiteral("1000")}};
        client->now = client->now.addSecs(3599);
        QVERIFY(!QCoro::waitFor(service().fetchAndActivate()));
        QCOMPARE(client->fetchCount, 1);
        QCOMPARE(service().aiMaxTokens(), qint64(8192));
        client->now = client->now.addSecs(1);
        QVERIFY(QCoro::waitFor(service().fetchAndActivate()));
        QCOMPARE(client->fetchCount, 2);
        QCOMPARE(service().aiMaxTokens(), qint64(1000));
    }

    void realtimeUpdates()
    {
        auto client = std::make_shared<FakeRemoteSettings>();
        client->remoteValues = {{QStringLiteral("gemini_model_name"), QStringLiteral("m-1")}};
        useClient(client);
        QCoro::waitFor(service().initialize());
        m_log->setTime(QTime(23, 59, 59));
        LogService::clear();

        client->push({{QStringLiteral("gemini_model_name"), QStringLiteral("m-2")},
                      {QStringLiteral("gemini_fallback_model"), QStringLiteral("f-2")}},
                     {QStringLiteral("gemini_model_name"), QStringLiteral("gemini_fallback_model")});
        QCOMPARE(service().geminiModelName(), QStringLiteral("m-2"));
        QCOMPARE(m_log->lines(),
                 (QStringList{QStringLiteral("[23:59:59] 🔄 [RemoteConfigService] Realtime config updated: "
                                             "{gemini_model_name, gemini_fallback_model}"),
                              QStringLiteral("[23:59:59] 🧠 [RemoteConfigService] New Active Model: m-2, Fallback: f-2")}));

        LogService::clear();
        client->activateError = QStringLiteral("disk full");
        client->push({{QStringLiteral("gemini_model_name"), QStringLiteral("m-3")}}, {QStringLiteral("gemini_model_name")});
        QCOMPARE(service().geminiModelName(), QStringLiteral("m-2"));
        QCOMPARE(m_log->messages(),
                 QStringList{QStringLiteral("⚠️ [RemoteConfigService] Error activating realtime update: disk full")});

        LogService::clear();
        client->pushError(QStringLiteral("stream closed"));
        QCOMPARE(m_log->messages(),
                 QStringList{QStringLiteral("⚠️ [RemoteConfigService] Realtime listener error: stream closed")});
        QCOMPARE(service().geminiModelName(), QStringLiteral("m-2"));
    }

    void resetCancelsSubscription()
    {
        auto client = std::make_shared<FakeRemoteSettings>();
        useClient(client);
        QCoro::waitFor(service().initialize());
        QVERIFY(client->subscribed());
        RemoteConfigService::resetInstance();
        QVERIFY(!client->subscribed());
    }

    // A restart reads the last run's values from the file without asking the network.
    void restartUsesStoredValues()
    {
        QTemporaryDir dir;
        const QString path = dir.filePath(QStringLiteral("remote_settings.json"));
        auto first = std::make_shared<FakeRemoteSettings>(path);
        first->remoteValues = {{QStringLiteral("gemini_model_name"), QStringLiteral("m-stored")},
                               {QStringLiteral("ai_max_tokens"), QStringLiteral("4096")}};
        useClient(first);
        QCoro::waitFor(service().initialize());
        QCOMPARE(service().geminiModelName(), QStringLiteral("m-stored"));

        RemoteConfigService::resetInstance();
        // A restart comes after the app's end, which waits for its writes.
        QVERIFY(QuitWork::finish(std::chrono::seconds(10)));
        LogService::clear();
        auto second = std::make_shared<FakeRemoteSettings>(path);
        second->now = second->now.addSecs(600);
        second->remoteValues = {{QStringLiteral("gemini_model_name"), QStringLiteral("m-newer")}};
        useClient(second);
        QCoro::waitFor(service().initialize());
        QCOMPARE(second->fetchCount, 0);
        QCOMPARE(m_log->messages(),
                 (QStringList{kUpdatedFalse, QStringLiteral("🧠 [RemoteConfigService] Active Model: m-stored, Fallback: "
                                                            "gemini-3.1-pro-preview, Temp: 0.4, MaxTokens: 4096")}));
    }

private:
    std::unique_ptr<LogCapture> m_log;
};

SIMTRIAL_TEST_SUITE(RemoteConfigServiceTest);
#include "remote_config_service_test.moc"
