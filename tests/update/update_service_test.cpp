#include "services/update/update_service.h"

#include "core/clock.h"
#include "support/fake_peer.h"
#include "support/log_capture.h"
#include "support/test_main.h"
#include "support/wait_for.h"

#include <QTest>

using namespace std::chrono_literals;

namespace {

Json manifest(const char *latest, const char *minimum)
{
    return Json{{"latest_version", latest},
                {"min_required_version", minimum},
                {"updated_at", "2026-12-01"},
                {"release_notes", {{"en", "English note"}, {"ja", "日本語の説明"}, {"zh_TW", "繁體說明"}}},
                {"platforms",
                 {{"macos", {{"download_url", "https://example.invalid/mac.zip"}}},
                  {"linux",
                   {{"version", latest},
                    {"download_url", "https://example.invalid/linux.zip"},
                    {"filename", "CCNA-Simtrial-Linux.zip"},
                    {"signature", "c2ln"},
                    {"size_bytes", 1234}}},
                  {"windows", "not an object"}}}};
}

struct Site {
    FakePeer peer;
    ManualClock clock;
    UpdateService service{UpdateService::Dependencies{
        nullptr, &clock, peer.origin() + QStringLiteral("/"), [] { return QStringLiteral("1.4.2+301"); }, 300ms}};

    UpdateCheckResult check(const QString &locale = QStringLiteral("en_"))
    {
        return Test::waitFor(service.checkUpdate(locale));
    }
};

} // namespace

class UpdateServiceTest : public QObject {
    Q_OBJECT
private Q_SLOTS:
    void parse_data()
    {
        QTest::addColumn<QString>("text");
        QTest::addColumn<QList<int>>("parts");
        QTest::newRow("two pieces") << "1.2" << QList<int>{1, 2, 0, 0};
        QTest::newRow("no build") << "1.2.3" << QList<int>{1, 2, 3, 0};
        QTest::newRow("build") << " 1.4.2+301 " << QList<int>{1, 4, 2, 301};
        QTest::newRow("build not a number") << "1.2.3+x" << QList<int>{1, 2, 3, 0};
        QTest::newRow("letter in major") << "a1.2.3" << QList<int>{0, 2, 3, 0};
        QTest::newRow("second plus") << "1.0.0+7+9" << QList<int>{1, 0, 0, 7};
        QTest::newRow("empty") << "" << QList<int>{0, 0, 0, 0};
    }
    void parse()
    {
        QFETCH(QString, text);
        QFETCH(QList<int>, parts);
        const AppVersionInfo info = AppVersionInfo::parse(text);
        QCOMPARE((QList<int>{info.major, info.minor, info.patch, info.buildNumber}), parts);
        QCOMPARE(info.version, text.trimmed());
    }

    void compare_data()
    {
        QTest::addColumn<QString>("newer");
        QTest::addColumn<QString>("older");
        QTest::newRow("build") << "1.2.3+10" << "1.2.3+9";
        QTest::newRow("minor as number") << "1.10.0" << "1.9.9";
        QTest::newRow("major") << "2.0.0" << "1.99.99+999";
        QTest::newRow("patch") << "1.0.1" << "1.0.0+500";
    }
    void compare()
    {
        QFETCH(QString, newer);
        QFETCH(QString, older);
        const auto a = AppVersionInfo::parse(newer);
        const auto b = AppVersionInfo::parse(older);
        QVERIFY(a.isNewerThan(b));
        QVERIFY(b.isOlderThan(a));
        QVERIFY(!a.isOlderThan(b));
        QCOMPARE(a.compareTo(AppVersionInfo::parse(newer)), 0);
    }

    void releaseNote_data()
    {
        QTest::addColumn<Json>("notes");
        QTest::addColumn<QString>("locale");
        QTest::addColumn<QString>("note");
        const Json all = {{"en", "E"}, {"ja", "J"}, {"zh_TW", "T"}, {"zh_CN", "C"}};
        QTest::newRow("exact") << all << "zh_TW" << "T";
        QTest::newRow("en_ finds en") << all << "en_" << "E";
        QTest::newRow("zh_HK finds zh_CN") << all << "zh_HK" << "C";
        QTest::newRow("zh-Hant finds zh_TW") << all << "zh-Hant_TW" << "T";
        QTest::newRow("ja_JP") << all << "ja_JP" << "J";
        QTest::newRow("zh-TW spelling") << Json{{"en", "E"}, {"zh-TW", "t"}} << "zh_TW_x" << "t";
        QTest::newRow("only fr, en") << Json{{"fr", "F"}} << "en_" << "F";
        QTest::newRow("only fr, zh") << Json{{"fr", "F"}} << "zh_CN" << "F";
        QTest::newRow("no notes") << Json::object() << "en_" << "";
        QTest::newRow("number turned into text") << Json{{"en", 3}} << "en_US" << "3";
    }
    void releaseNote()
    {
        QFETCH(Json, notes);
        QFETCH(QString, locale);
        QFETCH(QString, note);
        const UpdateManifest manifest = UpdateManifest::fromJson(Json{{"release_notes", notes}});
        QCOMPARE(manifest.getReleaseNote(locale), note);
    }

    void manifestAnswers_data()
    {
        QTest::addColumn<FakeResponse>("answer");
        QTest::addColumn<bool>("available");
        QTest::addColumn<bool>("forced");
        QTest::addColumn<QString>("latest");
        QTest::addColumn<QString>("current");
        QTest::addColumn<QString>("logged");
        QTest::newRow("newer") << FakeResponse::json(manifest("1.5.0+310", "1.0.0")) << true << false << "1.5.0+310"
                               << "1.4.2+301" << "HasUpdate: true, Force: false";
        QTest::newRow("forced") << FakeResponse::json(manifest("1.5.0", "1.4.3")) << true << true << "1.5.0"
                                << "1.4.2+301" << "HasUpdate: true, Force: true";
        QTest::newRow("below minimum, latest not newer")
            << FakeResponse::json(manifest("1.4.2+301", "1.5.0")) << false << true << "1.4.2+301" << "1.4.2+301"
            << "HasUpdate: false, Force: true";
        Json badSize = manifest("9.0.0", "1.0.0");
        badSize["platforms"]["linux"]["size_bytes"] = "1234";
        QTest::newRow("size_bytes as text") << FakeResponse::json(badSize) << false << false << "1.0.0" << "1.0.0"
                                            << "Failed to check for update";
        QTest::newRow("latest not a text") << FakeResponse::json(Json{{"latest_version", 2}}) << false << false
                                           << "1.0.0" << "1.0.0" << "Failed to check for update";
        QTest::newRow("not found: current kept") << FakeResponse::json(Json::object(), 404) << false << false
                                                 << "1.4.2+301" << "1.4.2+301" << "";
        QTest::newRow("not JSON") << FakeResponse::text("<html>") << false << false << "1.0.0" << "1.0.0"
                                  << "Failed to check for update";
        QTest::newRow("silent") << FakeResponse::silence() << false << false << "1.0.0" << "1.0.0"
                                << "Failed to check for update";
        QTest::newRow("absent versions") << FakeResponse::json(Json::object()) << false << false << "1.0.0"
                                         << "1.4.2+301" << "HasUpdate: false";
    }
    void manifestAnswers()
    {
        QFETCH(FakeResponse, answer);
        QFETCH(bool, available);
        QFETCH(bool, forced);
        QFETCH(QString, latest);
        QFETCH(QString, current);
        QFETCH(QString, logged);
        LogCapture log;
        Site site;
        site.peer.on("GET", QStringLiteral("/download/version.json"), answer);

        const UpdateCheckResult result = site.check(QStringLiteral("ja_JP"));

        QCOMPARE(result.isUpdateAvailable, available);
        QCOMPARE(result.isForceUpdate, forced);
        QCOMPARE(result.latestVersion.version, latest);
        QCOMPARE(result.currentVersion.version, current);
        if (!logged.isEmpty())
            QVERIFY2(log.contains(logged), qPrintable(log.messages().join(u'\n')));
        const FakeRequest request = site.peer.lastRequest();
        QCOMPARE(request.query.toString(), QStringLiteral("t=%1").arg(ManualClock::DefaultStart));
        if (available) {
            QCOMPARE(result.releaseNote, QStringLiteral("日本語の説明"));
            QVERIFY(result.platformInfo);
            QCOMPARE(result.platformInfo->downloadUrl, QStringLiteral("https://example.invalid/linux.zip"));
            QCOMPARE(result.platformInfo->signature, QStringLiteral("c2ln"));
        }
    }

    void noSiteGivesNoUpdate()
    {
        LogCapture log;
        UpdateService service(UpdateService::Dependencies{nullptr, nullptr, QString(), {}, 300ms});
        if (!service.siteUrl().isEmpty())
            QSKIP("a hosting site is configured in this build");
        const UpdateCheckResult result = Test::waitFor(service.checkUpdate(QStringLiteral("en_")));
        QVERIFY(!result.isUpdateAvailable);
        QCOMPARE(service.currentVersion().version, QStringLiteral("1.0.0+294"));
        QVERIFY(log.contains(QStringLiteral("⚠️ [UpdateService] Failed to check for update: ")));
    }
};

SIMTRIAL_TEST_SUITE(UpdateServiceTest);
#include "update_service_test.moc"
