#include "services/update/update_dialog.h"
#include "services/update/strategies/linux_update_strategy.h"
#include "services/update/update_service.h"

#include "core/clock.h"
#include "core/localization.h"
#include "core/ui/snack_bar.h"
#include "support/fake_peer.h"
#include "support/test_main.h"
#include "support/wait_for.h"

#include <QDir>
#include <QLabel>
#include <QPushButton>
#include <QFile>
#include <QTemporaryDir>
#include <QTest>

using namespace std::chrono_literals;

namespace {

Json checkManifest(const char *latest, const char *minimum)
{
    return Json{{"latest_version", latest},
                {"min_required_version", minimum},
                {"release_notes", {{"en", "English note"}, {"ja", "日本語の説明"}}},
                {"platforms", {{"linux", {{"download_url", "https://example.invalid/linux.zip"}}}}}};
}

// Stands in for the platform install: records the call and ends as told.
class ScriptedStrategy : public UpdateStrategy {
public:
    enum class End { Fail, PageOpened };
    End end = End::Fail;
    int calls = 0;
    std::optional<PlatformUpdateInfo> received;

    QCoro::Task<Outcome> executeUpdate(PlatformUpdateInfo info, Progress onProgress) override
    {
        ++calls;
        received = info;
        onProgress(0.25);
        if (end == End::Fail)
            throw std::runtime_error("connection reset");
        co_return Outcome::DownloadPageOpened;
    }
};

struct CheckSite {
    FakePeer peer;
    ManualClock clock;
    UpdateService service{UpdateService::Dependencies{
        nullptr, &clock, peer.origin(), [] { return QStringLiteral("1.4.2+301"); }, 2s}};
    QWidget screen;

    explicit CheckSite(const Json &answer = checkManifest("1.5.0+310", "1.0.0"))
    {
        peer.on("GET", QStringLiteral("/download/version.json"), FakeResponse::json(answer));
        screen.resize(640, 480);
        screen.show();
    }
    UpdateDialog *dialog() const { return screen.findChild<UpdateDialog *>(); }
    QString snack() const
    {
        SnackBar *bar = SnackBar::current(const_cast<QWidget *>(&screen));
        return bar ? bar->text() : QString();
    }
};

} // namespace

class UpdateCheckTest : public QObject {
    Q_OBJECT
private Q_SLOTS:
    void init() { Localization::instance().setLocale(QStringLiteral("en")); }
    void cleanupTestCase() { Localization::instance().setLocale(QStringLiteral("en")); }

    // The dialog shows the note of the user's language and the check runs until it closes.
    void newerReleaseOpensDialogUntilClosed()
    {
        Localization::instance().setLocale(QStringLiteral("ja"));
        CheckSite site;
        auto check = site.service.checkForUpdate(&site.screen, true);
        QTRY_VERIFY(site.dialog());
        UpdateDialog *dialog = site.dialog();
        QVERIFY(site.service.isCheckRunning());
        QCOMPARE(dialog->findChild<QLabel *>(QStringLiteral("update_dialog_note"))->text(),
                 QStringLiteral("日本語の説明"));
        // A second check while the dialog is open asks nothing.
        Test::waitFor(site.service.checkForUpdate(&site.screen, true));
        QCOMPARE(site.peer.requestCount(), 1);

        QPushButton *later = dialog->findChild<QPushButton *>(QStringLiteral("update_later"));
        QVERIFY(later->isVisible());
        QTest::mouseClick(later, Qt::LeftButton);
        Test::waitFor(check);
        QVERIFY(!site.service.isCheckRunning());
    }

    // After a failed swap the old version runs again and its first check says so, once.
    void failedSwapIsToldAtTheNextStart()
    {
        QTemporaryDir install;
        CheckSite site(checkManifest("1.4.2+301", "1.0.0"));
        UpdateService service(UpdateService::Dependencies{nullptr, &site.clock, site.peer.origin(),
                                                          [] { return QStringLiteral("1.4.2+301"); }, 2s, install.path()});
        QFile note(QDir(install.path()).filePath(QString::fromLatin1(LinuxUpdateStrategy::failedUpdateNote)));
        QVERIFY(note.open(QIODevice::WriteOnly));
        note.close();
        Test::waitFor(service.checkForUpdate(&site.screen, false));
        SnackBar *bar = SnackBar::current(&site.screen);
        QVERIFY(bar);
        QCOMPARE(bar->kind(), SnackBar::Kind::Error);
        QCOMPARE(bar->text(), QStringLiteral("The update could not be installed. The previous version was started again."));
        QVERIFY(!note.exists());
        bar->close();
        site.clock.advance(std::chrono::seconds(600));
        Test::waitFor(service.checkForUpdate(&site.screen, false));
        QVERIFY(!SnackBar::current(&site.screen) || !SnackBar::current(&site.screen)->isVisible());
    }

    void throttle_data()
    {
        QTest::addColumn<bool>("firstManual");
        QTest::addColumn<int>("gapSeconds");
        QTest::addColumn<bool>("secondManual");
        QTest::addColumn<int>("requests");
        QTest::newRow("automatic at 299 s does nothing") << false << 299 << false << 1;
        QTest::newRow("automatic at 300 s runs") << false << 300 << false << 2;
        QTest::newRow("manual at 1 s runs") << false << 1 << true << 2;
        QTest::newRow("a manual check throttles automatic ones too") << true << 10 << false << 1;
    }
    void throttle()
    {
        QFETCH(bool, firstManual);
        QFETCH(int, gapSeconds);
        QFETCH(bool, secondManual);
        QFETCH(int, requests);
        CheckSite site(checkManifest("1.4.2+301", "1.0.0")); // nothing newer: no dialog to close
        Test::waitFor(site.service.checkForUpdate(&site.screen, firstManual));
        site.clock.advance(std::chrono::seconds(gapSeconds));
        Test::waitFor(site.service.checkForUpdate(&site.screen, secondManual));
        QCOMPARE(site.peer.requestCount(), requests);
    }

    void noDialogWithoutNewerRelease_data()
    {
        QTest::addColumn<Json>("answer");
        QTest::addColumn<bool>("manual");
        QTest::addColumn<QString>("snack");
        QTest::newRow("forced but latest not newer, manual")
            << checkManifest("1.4.2+301", "1.9.0") << true << "You are using the latest version.";
        QTest::newRow("bad manifest, manual") << Json{{"latest_version", 5}} << true
                                              << "You are using the latest version.";
        QTest::newRow("same version, automatic: silent") << checkManifest("1.4.2+301", "1.0.0") << false << "";
    }
    void noDialogWithoutNewerRelease()
    {
        QFETCH(Json, answer);
        QFETCH(bool, manual);
        QFETCH(QString, snack);
        CheckSite site(answer);
        Test::waitFor(site.service.checkForUpdate(&site.screen, manual));
        QVERIFY(!site.dialog());
        QCOMPARE(site.snack(), snack);
    }

    void screenGoneBeforeAnswer()
    {
        CheckSite site;
        site.peer.on("GET", QStringLiteral("/download/version.json"), FakeResponse::silence());
        auto *screen = new QWidget;
        auto check = site.service.checkForUpdate(screen, false);
        QVERIFY(site.peer.waitForRequests(1));
        delete screen;
        Test::waitFor(check);
        QVERIFY(!site.service.isCheckRunning());
    }

    void forcedDialogCannotBeLeft()
    {
        UpdateService service(UpdateService::Dependencies{nullptr, nullptr, QStringLiteral("http://127.0.0.1:9"), {}, 1s});
        UpdateCheckResult result;
        result.isUpdateAvailable = result.isForceUpdate = true;
        result.latestVersion = AppVersionInfo::parse(QStringLiteral("2.0.0"));
        QWidget parent;
        auto *dialog = new UpdateDialog(&parent, result, service);
        dialog->show();
        QVERIFY(!dialog->findChild<QPushButton *>(QStringLiteral("update_later"))->isVisible());
        QVERIFY(dialog->findChild<QLabel *>(QStringLiteral("force_update_message"))->isVisible());
        QCOMPARE(dialog->findChild<QLabel *>(QStringLiteral("update_dialog_note"))->text(),
                 QStringLiteral("Brinmora CCNA update release"));
        QTest::keyClick(dialog, Qt::Key_Escape);
        QVERIFY(dialog->isVisible());
        QVERIFY(!dialog->close());
        QVERIFY(dialog->isVisible());
    }

    // A failed download says so and can be tried again; an opened download page lets
    // an optional update be dismissed.
    void updateNowOutcomes()
    {
        CheckSite site;
        auto strategy = std::make_unique<ScriptedStrategy>();
        ScriptedStrategy *scripted = strategy.get();
        site.service.setStrategy(std::move(strategy));
        UpdateCheckResult result;
        result.isUpdateAvailable = true;
        result.latestVersion = AppVersionInfo::parse(QStringLiteral("1.5.0"));
        result.platformInfo = PlatformUpdateInfo{QStringLiteral("https://example.invalid/a.zip"), {}, {}};
        auto *dialog = new UpdateDialog(&site.screen, result, site.service);
        dialog->show();
        QPushButton *now = dialog->findChild<QPushButton *>(QStringLiteral("update_now"));

        QTest::mouseClick(now, Qt::LeftButton);
        QTRY_VERIFY(dialog->errorText().has_value());
        QCOMPARE(scripted->calls, 1);
        QCOMPARE(scripted->received->downloadUrl, QStringLiteral("https://example.invalid/a.zip"));
        QVERIFY(!dialog->isDownloading());
        QVERIFY(now->isEnabled());
        QVERIFY(dialog->findChild<QLabel *>(QStringLiteral("update_dialog_error"))->isVisible());

        scripted->end = ScriptedStrategy::End::PageOpened;
        QTest::mouseClick(now, Qt::LeftButton);
        QTRY_VERIFY(dialog->findChild<QLabel *>(QStringLiteral("update_download_page_opened"))->isVisible());
        QVERIFY(!dialog->errorText());
        QCOMPARE(scripted->calls, 2);
        QVERIFY(dialog->findChild<QPushButton *>(QStringLiteral("update_later"))->isVisible());
    }

    // Pictures of the dialog for a person to look at: set SIMTRIAL_SCREENSHOTS to a folder.
    void screenshots()
    {
        const QString folder = qEnvironmentVariable("SIMTRIAL_SCREENSHOTS");
        if (folder.isEmpty())
            QSKIP("SIMTRIAL_SCREENSHOTS not set");
        QDir().mkpath(folder);
        UpdateService service(UpdateService::Dependencies{nullptr, nullptr, QStringLiteral("http://127.0.0.1:9"), {}, 1s});
        Localization::instance().load();
        for (const QString locale : {"en", "zh_CN"}) {
            Localization::instance().setLocale(locale);
            for (bool forced : {false, true}) {
                UpdateCheckResult result;
                result.isUpdateAvailable = true;
                result.isForceUpdate = forced;
                result.currentVersion = AppVersionInfo::parse(QStringLiteral("1.4.2+301"));
                result.latestVersion = AppVersionInfo::parse(QStringLiteral("1.5.0+310"));
                result.releaseNote = QStringLiteral("• Timed exams keep your place after a crash\n• Faster question search\n"
                                                    "• Lab consoles reconnect on their own\n• 计时考试更稳定");
                QWidget parent;
                auto *dialog = new UpdateDialog(&parent, result, service);
                dialog->show();
                QVERIFY(QTest::qWaitForWindowExposed(dialog));
                dialog->grab().save(QStringLiteral("%1/update_%2%3.png").arg(folder, locale, forced ? QStringLiteral("_forced") : QString()));
            }
        }
        Localization::instance().setLocale(QStringLiteral("en"));
    }
};

SIMTRIAL_TEST_SUITE(UpdateCheckTest);
#include "update_check_test.moc"
