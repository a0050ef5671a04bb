/*
 * Runs fetchAndActivate against scripted replies and checks what rawValue gives afterwards. Each
 * case sets up a FakePeer, builds a client on a store file in a temporary folder, waits for the
 * task and then reads values or the recorded requests. The task's result tells the outcomes apart:
 * true after new entries, false when nothing changed or the fetch was held back, an exception for
 * an error reply or an unreadable body.
 */
#include "platform/rest_remote_settings.h"
#include "support/fake_peer.h"
#include "support/test_main.h"
#include "support/wait_for.h"

#include "core/http.h"
#include "core/quit_work.h"

#include <QTemporaryDir>
#include <QTest>

// The REST fetch against a loopback peer speaking the service's fetch protocol.
class RestRemoteSettingsTest : public QObject {
    Q_OBJECT

    static const QString fetchPath() { return QStringLiteral("/v1/projects/proj-1/namespaces/firebase:fetch"); }

    std::unique_ptr<RestRemoteSettings> make(FakePeer &peer, const QString &store)
    {
        auto settings = std::make_unique<RestRemoteSettings>(
            RestRemoteSettings::Config{peer.url().toString(), QStringLiteral("proj-1"), QStringLiteral("app-1"),
                                       QStringLiteral("secret-key"), QStringLiteral("install-1")},
            store);
        // 3600 seconds outlast a run by far, so a second fetch on the same store stays inside the
        // interval.
        settings->setSettings(std::chrono::seconds(10), std::chrono::seconds(3600));
        settings->setDefaults({{"gemini_model_name", "default-model"}, {"ai_temperature", 0.4}});
        return settings;
    }

private Q_SLOTS:
    void fetchSendsTheProtocolAndActivatesEntries()
    {
        QTemporaryDir dir;
        FakePeer peer;
        // The temperature arrives as the string "0.7" although its default is the number 0.4;
        // rawValue hands back the text as sent.
        peer.on("POST", fetchPath(), FakeResponse::json({{"state", "UPDATE"},
                                                         {"entries", {{"gemini_model_name", "remote-model"},
                                                                      {"ai_temperature", "0.7"}}}}));
        auto settings = make(peer, dir.filePath(QStringLiteral("rs.json")));
        auto task = settings->fetchAndActivate();
        QVERIFY(Test::waitFor(task));
        QCOMPARE(settings->rawValue(QStringLiteral("gemini_model_name")), QStringLiteral("remote-model"));
        QCOMPARE(settings->rawValue(QStringLiteral("ai_temperature")), QStringLiteral("0.7"));

        const FakeRequest request = peer.lastRequest();
        QCOMPARE(request.header("x-goog-api-key"), QByteArray("secret-key"));
        QVERIFY(!request.target.contains("secret-key")); // the key never travels in the URL
        QCOMPARE(request.json()["appId"], "app-1");
        QCOMPARE(request.json()["appInstanceId"], "install-1");
    }

    // The second client shares only the store path and the peer with the first, and must have the
    // values before any fetch of its own.
    void valuesSurviveARestartAndTheIntervalHoldsFetchesBack()
    {
        QTemporaryDir dir;
        const QString store = dir.filePath(QStringLiteral("rs.json"));
        FakePeer peer;
        peer.on("POST", fetchPath(),
                FakeResponse::json({{"state", "UPDATE"}, {"entries", {{"gemini_model_name", "remote-model"}}}}));
        {
            // The inner scope destroys the first client before the pending writes are awaited, so
            // its memory cannot serve the second one.
            auto first = make(peer, store);
            auto task = first->fetchAndActivate();
            QVERIFY(Test::waitFor(task));
        }
        // A restart comes after the app's end, which waits for its writes.
        QVERIFY(QuitWork::finish(std::chrono::seconds(10)));
        auto second = make(peer, store);
        QCOMPARE(second->rawValue(QStringLiteral("gemini_model_name")), QStringLiteral("remote-model"));
        auto again = second->fetchAndActivate();
        // A held-back fetch ends as false, not as an error, and the peer's count stays at the
        // first client's single request.
        QVERIFY(!Test::waitFor(again));
        QCOMPARE(peer.requests().size(), 1);
    }

    // Each case has its own store file, because on a shared one the interval or another case's
    // values could decide the result.
    void noChangeAndFailures()
    {
        QTemporaryDir dir;
        FakePeer peer;
        peer.on("POST", fetchPath(), FakeResponse::json({{"state", "NO_CHANGE"}}));
        auto settings = make(peer, dir.filePath(QStringLiteral("rs.json")));
        auto unchanged = settings->fetchAndActivate();
        QVERIFY(!Test::waitFor(unchanged));
        QCOMPARE(settings->rawValue(QStringLiteral("gemini_model_name")), QStringLiteral("default-model"));

        FakePeer failing;
        failing.on("POST", fetchPath(), FakeResponse::json({{"error", {{"message", "API key not valid"}}}}, 400));
        auto broken = make(failing, dir.filePath(QStringLiteral("rs2.json")));
        auto task = broken->fetchAndActivate();
        // A 400 reply surfaces as an exception when the task is awaited, and the defaults stay
        // readable after it.
        QVERIFY_THROWS_EXCEPTION(NetworkError, Test::waitFor(task));
        QCOMPARE(broken->rawValue(QStringLiteral("gemini_model_name")), QStringLiteral("default-model"));

        FakePeer garbage;
        garbage.on("POST", fetchPath(), FakeResponse::text("<html>oops</html>"));
        auto confused = make(garbage, dir.filePath(QStringLiteral("rs3.json")));
        auto task2 = confused->fetchAndActivate();
        // The transfer itself succeeds here and only the body is not JSON, hence FormatError and
        // not NetworkError.
        QVERIFY_THROWS_EXCEPTION(FormatError, Test::waitFor(task2));
    }
};

SIMTRIAL_TEST_SUITE(RestRemoteSettingsTest);
#include "rest_remote_settings_test.moc"
