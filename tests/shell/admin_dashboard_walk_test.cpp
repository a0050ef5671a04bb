/*
 * Walks one administrator through the real window by mouse clicks: sign-in, language change, cache
 * clear, update check and logout. AccountsWorld supplies local accounts and the user feed, a
 * FakePeer plays the release site, and DashboardServices links the dashboard's actions to a real
 * UpdateService and a counter. The steps build on each other: the language chosen first decides
 * the texts expected later. Since the interface reacts asynchronously, each step polls for its
 * result before the next click.
 */
#include "accounts_world.h"
#include "core/localization.h"
#include "core/ui/snack_bar.h"
#include "screens/auth_wrapper.h"
#include "screens/dashboard_screen.h"
#include "screens/dashboard/dashboard_services.h"
#include "services/update/update_dialog.h"
#include "services/update/update_service.h"
#include "support/fake_peer.h"
#include "support/gate_window.h"
#include "support/temp_home.h"
#include "support/test_main.h"

#include <QDialog>
#include <QLabel>
#include <QLineEdit>
#include <QMainWindow>
#include <QPushButton>
#include <QTest>
#include <QToolButton>

using namespace ShellTest;
using namespace std::chrono_literals;

// An administrator of a machine without a cloud: signs in, reads the app in Japanese,
// clears the question cache through the hidden title taps, finds a newer release with
// its Japanese note, and logs out.
class AdminDashboardWalkTest : public QObject {
    Q_OBJECT

    static QDialog *dialog(const QString &name)
    {
        // Hidden dialogs don't count, so a null result also means that a dialog has closed. That
        // lets the same lookup be polled for opening and for closing.
        for (QWidget *w : QApplication::topLevelWidgets())
            if (auto *d = qobject_cast<QDialog *>(w); d && d->isVisible() && d->objectName() == name)
                return d;
        return nullptr;
    }

private Q_SLOTS:
    void languageCacheUpdateAndLogout()
    {
        TempHome home;
        AccountsWorld::Options options;
        // The account created below uses this same address, which is what makes it an
        // administrator.
        options.localAdminEmail = QStringLiteral("admin@example.com");
        AccountsWorld world(options);
        // Without this feed the sign-in would never reach the provided user, and the wait for the
        // administrator role would time out.
        world.feedFromAccounts();

        // The release site: a newer version with notes in two languages.
        FakePeer site;
        // The running version is given below as 1.0.0+1. The site offers 9.0.0+900, which is
        // newer, while the required minimum of 1.0.0 is already met, so the update can be put off.
        site.on("GET", QStringLiteral("/download/version.json"),
                FakeResponse::json(Json{{"latest_version", "9.0.0+900"},
                                        {"min_required_version", "1.0.0"},
                                        {"release_notes", {{"en", "English note"}, {"ja", "日本語の説明"}}},
                                        {"platforms", {{"linux", {{"download_url", "https://example.invalid/a.zip"}}}}}}));
        UpdateService updates(UpdateService::Dependencies{nullptr, nullptr, site.origin(),
                                                          [] { return QStringLiteral("1.0.0+1"); }, 5s});
        int wipes = 0;
        auto services = std::make_shared<DashboardServices>();
        services->checkForUpdate = [&updates](QWidget *screen, bool manual) {
            return updates.checkForUpdate(screen, manual);
        };
        // Counts calls in place of deleting anything; the walk expects exactly one.
        services->clearLocalData = [&wipes]() -> QCoro::Task<void> {
            ++wipes;
            co_return;
        };
        world.context.set<DashboardServices>(services);

        Test::GateWindow gateWindow(world.context, world.navigator);
        QMainWindow &window = gateWindow.window;
        AuthWrapper *gate = gateWindow.gate;

        // The administrator's account on this machine.
        gateWindow.createAccount(*world.accounts, QStringLiteral("admin@example.com"), QStringLiteral("secret1"));
        // A failed check inside createAccount returns only from that helper, so the walk has to
        // stop itself here.
        if (QTest::currentTestFailed())
            return;
        // The value has two layers that can be empty, the provided value and the user in it. Both
        // are tested before the role is read, which makes the check usable while the sign-in is
        // still under way.
        const auto isAdmin = [&world] {
            const auto &value = world.provided->value();
            return value && *value && (*value)->role == UserRole::admin;
        };
        QTRY_VERIFY(isAdmin());

        // 1. The drawer, then Japanese.
        QTest::mouseClick(Test::visibleChild<QToolButton>(&window, QStringLiteral("dashboard_menu")), Qt::LeftButton);
        // The entry for managing users shows that the drawer is open before the language entry in
        // it is clicked.
        QTRY_VERIFY(Test::visibleChild(&window, QStringLiteral("user_management")));
        QTest::mouseClick(Test::visibleChild(&window, QStringLiteral("switch_language")), Qt::LeftButton);
        QTRY_VERIFY(dialog(QStringLiteral("language_dialog")));
        QTest::mouseClick(dialog(QStringLiteral("language_dialog"))->findChild<QPushButton *>(QStringLiteral("japanese")),
                          Qt::LeftButton);
        QTRY_COMPARE(Localization::instance().locale(), QStringLiteral("ja"));
        // The dialog must be gone before the title is clicked, or it could still be in the way.
        QTRY_VERIFY(!dialog(QStringLiteral("language_dialog")));

        // 2. Six taps on the title, then the cache clear.
        QWidget *title = Test::visibleChild<QWidget>(&window, QStringLiteral("app_title"));
        QVERIFY(title);
        // The taps follow each other without a pause, all at the same point inside the title.
        for (int i = 0; i < 6; ++i)
            QTest::mouseClick(title, Qt::LeftButton, {}, QPoint(10, 10));
        QTRY_VERIFY(dialog(QStringLiteral("clear_cache_dialog")));
        QTest::mouseClick(dialog(QStringLiteral("clear_cache_dialog"))->findChild<QPushButton *>(QStringLiteral("clear")),
                          Qt::LeftButton);
        // No worker is configured here: its cache is skipped, the local data still goes.
        QTRY_COMPARE(wipes, 1);
        auto *dashboard = world.navigator->findChild<DashboardScreen *>();
        QVERIFY(dashboard);
        // There may be no snack bar yet, so the pointer is tested before its kind while polling.
        QTRY_VERIFY(SnackBar::current(dashboard) && SnackBar::current(dashboard)->kind() == SnackBar::Kind::Success);
        // The expected text is looked up in the current language, now Japanese; the English words
        // serve only as the fallback.
        QCOMPARE(SnackBar::current(dashboard)->text(),
                 Localization::instance().trOr(QStringLiteral("cache_cleared"), QStringLiteral("Cache cleared")));

        // 3. A check for updates: the release note in Japanese.
        QTest::mouseClick(Test::visibleChild<QToolButton>(&window, QStringLiteral("check_for_updates")), Qt::LeftButton);
        // Found as a child of the window, then polled again for visibility, because the dialog can
        // exist before it is shown.
        QTRY_VERIFY(window.findChild<UpdateDialog *>());
        auto *update = window.findChild<UpdateDialog *>();
        QTRY_VERIFY(update->isVisible());
        // The site sent both notes, so this text proves that the choice followed the language set
        // in step 1.
        QCOMPARE(update->findChild<QLabel *>(QStringLiteral("update_dialog_note"))->text(), QStringLiteral("日本語の説明"));
        QTest::mouseClick(update->findChild<QPushButton *>(QStringLiteral("update_later")), Qt::LeftButton);
        // Waits for the check to end after the dialog is answered, so it isn't still running
        // during the logout.
        QTRY_VERIFY(!updates.isCheckRunning());

        // 4. Out, back on the login screen.
        QTest::mouseClick(Test::visibleChild<QToolButton>(&window, QStringLiteral("dashboard_menu")), Qt::LeftButton);
        QTRY_VERIFY(Test::visibleChild(&window, QStringLiteral("logout")));
        QTest::mouseClick(Test::visibleChild(&window, QStringLiteral("logout")), Qt::LeftButton);
        // The route changes first; the guest button then proves that the login screen is really on
        // display.
        QTRY_COMPARE(gate->route(), AuthWrapper::Route::login);
        QTRY_VERIFY(Test::visibleChild(&window, QStringLiteral("continue_as_guest")));
        Localization::instance().setLocale(QStringLiteral("en"));
    }
};

SIMTRIAL_TEST_SUITE(AdminDashboardWalkTest);
#include "admin_dashboard_walk_test.moc"
