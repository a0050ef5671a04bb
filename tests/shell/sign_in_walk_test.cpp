#include "accounts_world.h"
#include "core/ui/snack_bar.h"
#include "screens/auth_wrapper.h"
#include "screens/obscured_blocker_screen.h"
#include "services/secure_screen_service.h"
#include "support/console_capture.h"
#include "support/temp_home.h"
#include "support/test_main.h"

#include <QDir>
#include <QLabel>
#include <QLineEdit>
#include <QMainWindow>
#include <QPushButton>
#include <QTest>
#include <QToolButton>

using namespace ShellTest;

// Someone new to the app on a machine without a cloud: makes a local account, is
// let in as "Restricted", signs out, comes back as a guest, mistypes a password on
// the way, and meets a window laid over the app while a page is open.
class SignInWalkTest : public QObject {
    Q_OBJECT

    template <typename T = QPushButton>
    static T *find(QWidget *root, const char *name)
    {
        for (T *widget : root->findChildren<T *>(QString::fromLatin1(name)))
            if (widget->isVisible())
                return widget;
        return nullptr;
    }

private Q_SLOTS:
    void signInSignOutAndTheOverlay()
    {
        TempHome home;
        ConsoleCapture console;
        AccountsWorld world;
        world.feedFromAccounts();

        QMainWindow window;
        window.setCentralWidget(world.navigator);
        auto *gate = new AuthWrapper(world.context);
        world.navigator->push(gate);
        ObscuredBlockerScreen *blocker = ObscuredBlockerScreen::cover(&window, world.navigator);
        window.resize(1280, 800);
        window.show();
        QVERIFY(QTest::qWaitForWindowExposed(&window));

        // Nobody remembered: the login screen.
        Test::waitFor(world.accounts->restoreSession());
        QTRY_COMPARE(gate->route(), AuthWrapper::Route::login);

        // A new account on this machine.
        QTest::keyClicks(find<QLineEdit>(&window, "email"), QStringLiteral(" ann@example.com "));
        QTest::keyClicks(find<QLineEdit>(&window, "password"), QStringLiteral("secret1"));
        QTest::mouseClick(find(&window, "create_account"), Qt::LeftButton);
        QTRY_COMPARE(gate->route(), AuthWrapper::Route::dashboard);
        QTRY_COMPARE(find<QLabel>(&window, "dashboard_user_line")->text(), QStringLiteral("ann  (Restricted)"));
        QTRY_VERIFY(SecureScreenService::isProtected());
        // Pictures of the start page for a person to look at (SIMTRIAL_SCREENSHOTS).
        if (const QString folder = qEnvironmentVariable("SIMTRIAL_SCREENSHOTS"); !folder.isEmpty()) {
            QDir().mkpath(folder);
            for (const int width : {1280, 420}) {
                window.resize(width, 800);
                QTest::qWait(50);
                window.grab().save(QStringLiteral("%1/start_page_%2.png").arg(folder).arg(width));
            }
            window.resize(1280, 800);
        }

        // Out again.
        QTest::mouseClick(find<QToolButton>(&window, "dashboard_menu"), Qt::LeftButton);
        QTRY_VERIFY(find(&window, "logout"));
        QTest::mouseClick(find(&window, "logout"), Qt::LeftButton);
        QTRY_COMPARE(gate->route(), AuthWrapper::Route::login);
        QTRY_VERIFY(!SecureScreenService::isProtected());

        // A wrong password: the reason in red, the screen still there.
        QTest::keyClicks(find<QLineEdit>(&window, "email"), QStringLiteral("ann@example.com"));
        QTest::keyClicks(find<QLineEdit>(&window, "password"), QStringLiteral("secret2"));
        QTest::keyClick(find<QLineEdit>(&window, "password"), Qt::Key_Return);
        QTRY_VERIFY(SnackBar::current(world.navigator));
        QCOMPARE(SnackBar::current(world.navigator)->text(),
                 QStringLiteral("Sign-in failed: The e-mail address or password is wrong."));
        QCOMPARE(SnackBar::current(world.navigator)->kind(), SnackBar::Kind::Error);
        QCOMPARE(gate->route(), AuthWrapper::Route::login);

        // As a guest instead.
        QTest::mouseClick(find(&window, "continue_as_guest"), Qt::LeftButton);
        QTRY_COMPARE(gate->route(), AuthWrapper::Route::dashboard);
        QTRY_VERIFY(find<QLabel>(&window, "dashboard_user_line")->text().endsWith(QStringLiteral(" (Guest Visitor)")));

        // A page over the dashboard, then another window over the app.
        auto *page = new QLabel(QStringLiteral("Practice page"));
        page->setObjectName(QStringLiteral("practice_page"));
        world.navigator->push(page);
        QVERIFY(!blocker->isVisible());
        SecureScreenService::handleChannelMessage(QStringLiteral("overlayDetected"));
        QVERIFY(blocker->isVisible());
        QCOMPARE(blocker->geometry(), window.rect());
        QVERIFY(!world.navigator->isEnabled());
        QVERIFY(find<QLabel>(blocker, "overlay_detected_title"));
        QTest::mouseClick(find(blocker, "retry_check"), Qt::LeftButton);
        QVERIFY(!console.matching(QStringLiteral("Re-check button tapped...")).isEmpty());
        QTest::mouseClick(blocker, Qt::LeftButton, {}, QPoint(5, 5));
        QVERIFY(!console.matching(QStringLiteral("Obscured Blocker tapped, dispatching touch check...")).isEmpty());

        SecureScreenService::handleChannelMessage(QStringLiteral("overlayCleared"));
        QVERIFY(!blocker->isVisible());
        QVERIFY(world.navigator->isEnabled());
        QCOMPARE(world.navigator->currentPage(), page);
        QVERIFY(page->isVisible());
        QCOMPARE(gate->route(), AuthWrapper::Route::dashboard);
    }
};

SIMTRIAL_TEST_SUITE(SignInWalkTest);
#include "sign_in_walk_test.moc"
