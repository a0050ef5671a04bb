/*
 * Checks how the lab server configuration is read from and saved to the preference store, looked
 * up in a cloud database, and probed for health. Every test function, and every data row, starts
 * on fresh temporary preferences and the shared settings; tests that need other settings replace
 * them after that. The network cases talk to a local FakePeer, so they can compare the requests
 * that were made as well as the value that came back. Table-driven tests take their rows from the
 * function with the same name plus "_data".
 */
#include "core/preference_store.h"
#include "features/lab/models/cml_server_config.h"
#include "support/fake_peer.h"
#include "lab_test_util.h"
#include "support/test_main.h"
#include "support/wait_for.h"

#include <QTemporaryDir>
#include <QTest>

namespace {

// The cloud and default addresses differ so that a test can tell which fallback was taken. The
// third member, the database address, stays empty until cloudRecord() sets one.
const CmlServerConfig::Settings kSettings{QStringLiteral("https://cloud-lab.example"), QStringLiteral("http://172.31.0.5:8000"),
                                          QString()};

} // namespace

// The preferences sit in an optional so that they can be built and destroyed around each row
// instead of living as long as the suite.
class CmlServerConfigTest : public QObject {
    Q_OBJECT

    std::optional<TempPreferences> m_prefs;

private Q_SLOTS:
    // Qt Test calls this before every test function and again before every data row, so nothing
    // stored by one row reaches the next.
    void init()
    {
        m_prefs.emplace();
        CmlServerConfig::setSettings(kSettings);
    }
    void cleanup()
    {
        m_prefs.reset();
        // The settings are static and outlive the test object, so they are cleared here rather
        // than left for whatever runs next.
        CmlServerConfig::setSettings(std::nullopt);
    }

    // The rows show two kinds of fallback: an unusable preference yields the whole cloud preset,
    // while an object that merely lacks members is completed member by member.
    void loadActive_data()
    {
        QTest::addColumn<QString>("stored"); // null: no preference
        QTest::addColumn<QString>("name");
        QTest::addColumn<QString>("url");
        QTest::addColumn<QString>("preset");
        const QString cloud = CmlServerConfig::cloudPresetName;
        QTest::newRow("no preference: the cloud preset") << QString() << cloud << kSettings.cloudServerUrl << "gcp";
        // The escaped slashes are valid JSON and must come back as plain ones; a null token is
        // accepted like an absent one.
        QTest::newRow("custom") << "{\"name\":\"Mine\",\"url\":\"https:\\/\\/10.0.0.9\",\"token\":null,\"preset\":\"custom\"}"
                                << "Mine" << "https://10.0.0.9" << "custom";
        // Preset names are matched by exact case. "Custom" is unknown and becomes hyperV, but the
        // name and url beside it are kept.
        QTest::newRow("Custom in another case") << "{\"name\":\"Mine\",\"url\":\"https:\\/\\/10.0.0.9\",\"preset\":\"Custom\"}"
                                                << "Mine" << "https://10.0.0.9" << "hyperV";
        // The missing name and url come from the default server even though the preset says gcp,
        // so the result mixes the two.
        QTest::newRow("missing name and url") << R"({"preset":"gcp"})" << "Local Hyper-V Server" << kSettings.defaultServerUrl
                                              << "gcp";
        QTest::newRow("a stored array") << R"([{"name":"x"}])" << cloud << kSettings.cloudServerUrl << "gcp";
        QTest::newRow("not JSON") << "{oops" << cloud << kSettings.cloudServerUrl << "gcp";
        // A member of the wrong type is not treated as missing: the number in url discards the
        // whole record, including the valid name "x".
        QTest::newRow("url of another kind") << R"({"name":"x","url":5})" << cloud << kSettings.cloudServerUrl << "gcp";
    }
    void loadActive()
    {
        QFETCH(QString, stored);
        QFETCH(QString, name);
        QFETCH(QString, url);
        QFETCH(QString, preset);
        // Tests for null, not empty, so the first row leaves the key absent instead of storing an
        // empty text.
        if (!stored.isNull())
            PreferenceStore::instance().setString(CmlServerConfig::preferenceKey, stored);
        const CmlServerConfig config = Test::waitFor(CmlServerConfig::loadActive());
        QCOMPARE(config.name, name);
        QCOMPARE(config.url, url);
        QCOMPARE(serverPresetName(config.preset), preset);
        // An unreadable preference stays until the next save.
        QCOMPARE(PreferenceStore::instance().getString(CmlServerConfig::preferenceKey), stored.isNull() ? std::nullopt : std::optional(stored));
    }

    void saveAndReadBack()
    {
        const CmlServerConfig config{QStringLiteral("Lab"), QStringLiteral("http://10.1.1.1:8000"), QStringLiteral("t"), ServerPreset::custom};
        Test::waitFor(CmlServerConfig::saveActive(config));
        const Json stored = parseJson(*PreferenceStore::instance().getString(CmlServerConfig::preferenceKey));
        const Json expected = {{"name", "Lab"}, {"url", "http://10.1.1.1:8000"}, {"token", "t"}, {"preset", "custom"}};
        QCOMPARE(stored, expected);
        QCOMPARE(Test::waitFor(CmlServerConfig::loadActive()), config);
        // fromJson() throws on a member of the wrong type, whereas loadActive() answers the same
        // kind of data with the cloud preset.
        QVERIFY_THROWS_EXCEPTION(TypeFailure, CmlServerConfig::fromJson(Json::parse(R"({"name":1})")));

        const QList<CmlServerConfig> presets = CmlServerConfig::defaultPresets();
        QCOMPARE(presets.size(), 2);
        QCOMPARE(presets[0].preset, ServerPreset::gcp);
        QCOMPARE(presets[1].url, QStringLiteral("http://127.0.0.1:8000"));
        QCOMPARE(presets[1].name, QStringLiteral("本機離線模擬 (Localhost)"));
    }

    void cloudRecord_data()
    {
        QTest::addColumn<int>("status");
        QTest::addColumn<QByteArray>("body");
        QTest::addColumn<QString>("name"); // null: no configuration
        QTest::addColumn<QString>("url");
        QTest::newRow("record") << 200 << dumpJson({{"url", "https://34.1.2.3"}, {"ip", "34.1.2.3"}})
                                << "GCP 專屬雲端伺服器 (34.1.2.3)" << "https://34.1.2.3";
        QTest::newRow("ip null") << 200 << dumpJson({{"url", "https://h"}, {"ip", nullptr}}) << "GCP 專屬雲端伺服器 ()" << "https://h";
        QTest::newRow("ip a number") << 200 << dumpJson({{"url", "https://h"}, {"ip", 7}}) << "GCP 專屬雲端伺服器 (7)" << "https://h";
        QTest::newRow("no record") << 200 << QByteArray("null") << QString() << QString();
        // The url is required and must be text. The ip only decorates the name, so null and 7 were
        // accepted above.
        QTest::newRow("url missing") << 200 << QByteArray(R"({"ip":"1"})") << QString() << QString();
        QTest::newRow("url not text") << 200 << QByteArray(R"({"url":5})") << QString() << QString();
        QTest::newRow("garbage") << 200 << QByteArray("<html>") << QString() << QString();
        // The body is a usable record, so this row shows that the status alone is enough to reject
        // it.
        QTest::newRow("server error") << 500 << dumpJson({{"url", "https://h"}}) << QString() << QString();
    }
    void cloudRecord()
    {
        QFETCH(int, status);
        QFETCH(QByteArray, body);
        QFETCH(QString, name);
        QFETCH(QString, url);
        FakePeer database;
        database.on("GET", QStringLiteral("/systemConfig/cml_server.json"), FakeResponse::text(body, status, "application/json"));
        // The database address ends in "/", yet the peer must still see the registered path.
        CmlServerConfig::setSettings(CmlServerConfig::Settings{{}, {}, database.origin() + QStringLiteral("/")});
        const std::optional<CmlServerConfig> config = Test::waitFor(CmlServerConfig::fetchCloudServerConfig());
        // One request in every row, so a failed answer is not followed by another try.
        QCOMPARE(database.requestCount(), 1);
        QVERIFY(!database.lastRequest().hasHeader("Authorization"));
        QCOMPARE(config.has_value(), !name.isNull());
        if (config) {
            QCOMPARE(config->name, name);
            QCOMPARE(config->url, url);
            QCOMPARE(config->preset, ServerPreset::gcp);
            QVERIFY(!config->token);
        }
    }

    void noSettingsSendNothing()
    {
        // With every address empty, loading still succeeds and gives the gcp preset, but its url
        // is empty and its health check reports false.
        CmlServerConfig::setSettings(CmlServerConfig::Settings{});
        QVERIFY(!Test::waitFor(CmlServerConfig::fetchCloudServerConfig()));
        const CmlServerConfig active = Test::waitFor(CmlServerConfig::loadActive());
        QCOMPARE(active.preset, ServerPreset::gcp);
        QVERIFY(active.url.isEmpty());
        QVERIFY(!Test::waitFor(active.checkHealth()));
        QVERIFY(!Test::waitFor(CmlServerConfig{QStringLiteral("x"), QStringLiteral("ftp://127.0.0.1/"), {}, ServerPreset::hyperV}.checkHealth()));
    }

    // The probe has two steps: system information first, then the root page only if the first
    // answer was not good. For example, 404 then 302 counts as healthy, 500 twice does not.
    void health_data()
    {
        QTest::addColumn<int>("infoStatus");
        QTest::addColumn<int>("rootStatus"); // 0: no second request expected
        QTest::addColumn<bool>("trailingSlash");
        QTest::addColumn<bool>("healthy");
        QTest::newRow("system information answers") << 200 << 0 << false << true;
        QTest::newRow("404 then 302") << 404 << 302 << false << true;
        QTest::newRow("404 then 301") << 404 << 301 << false << true;
        QTest::newRow("500 then 200") << 500 << 200 << false << true;
        QTest::newRow("500 twice") << 500 << 500 << false << false;
        QTest::newRow("trailing slash doubled") << 404 << 302 << true << true;
    }
    void health()
    {
        QFETCH(int, infoStatus);
        QFETCH(int, rootStatus);
        QFETCH(bool, trailingSlash);
        QFETCH(bool, healthy);
        FakePeer server;
        const QString prefix = trailingSlash ? QStringLiteral("/") : QString();
        server.on("GET", QStringLiteral("/api/v0/system_information"), FakeResponse::json({{"ready", true}}, infoStatus));
        // A redirect is an answer in itself, not something to follow.
        server.on("GET", QStringLiteral("/"), rootStatus == 301 || rootStatus == 302
                                                  ? FakeResponse::redirect(server.url(QStringLiteral("/elsewhere")), rootStatus)
                                                  : FakeResponse::empty(rootStatus));
        const CmlServerConfig config{QStringLiteral("x"), server.origin() + prefix, {}, ServerPreset::hyperV};
        QCOMPARE(Test::waitFor(config.checkHealth()), healthy);
        // The address is used as stored: a trailing "/" doubles. Qt's HTTP layer sends
        // the doubled slash as one, so the peer sees the plain path either way.
        QCOMPARE(QUrl(config.url + QStringLiteral("/api/v0/system_information")).path(),
                 prefix + QStringLiteral("/api/v0/system_information"));
        // Comparing the whole list checks order and number: 200 expects one path, 404 followed by
        // 302 expects two.
        QStringList paths;
        for (const FakeRequest &request : server.requests())
            paths << QString::fromLatin1(request.target);
        QStringList expected{QStringLiteral("/api/v0/system_information")};
        if (rootStatus)
            expected << QStringLiteral("/");
        QCOMPARE(paths, expected);
    }
};

// The .moc include below is needed because the Q_OBJECT class is defined in a .cpp file.
SIMTRIAL_TEST_SUITE(CmlServerConfigTest);
#include "cml_server_config_test.moc"
