/*
 * Checks the gate that decides what a user sees: progress, login, dashboard or a refusal with its
 * reason. Most tests build an AccountsWorld, sign in so that this device has a session id, push
 * the gate onto the navigator and then feed user values through world.provided; where
 * feedFromAccounts is called, the values come from the account service's records instead. They
 * then compare the gate's route, its page and the navigator's depth, along with what hangs on the
 * route: screen protection, watermark, pushed pages, open windows and a running exam. Some
 * decisions read a stored time first and arrive later, so those are polled, while others are
 * compared straight after the value is set.
 */
#include "accounts_world.h"
#include "screens/auth_wrapper.h"
#include "screens/exam_screen.h"
#include "screens/question_editor_screen.h"
#include "screens/question_search_screen.h"
#include "screens/restricted_defaults_screen.h"
#include "screens/wrong_questions_review_screen.h"
#include "screens/user_management_screen.h"
#include "core/ui/elided_label.h"
#include "services/admin_guard.h"
#include "widgets/global_error_boundary.h"
#include "screens/login_screen.h"
#include "screens/simtrial_screen.h"
#include "screens/unauthorized_screen.h"
#include "services/secure_screen_service.h"
#include "services/wrong_questions_service.h"
#include "core/async.h"
#include "core/quit_work.h"
#include "platform/on_device/local_model_runtime.h"
#include "platform/supabase_client.h"
#include "services/gemma_local_service.h"
#include "services/supabase_service.h"
#include "support/console_capture.h"
#include "support/fake_audio_player.h"
#include "support/fake_postgrest.h"
#include "support/fake_video_player.h"
#include "support/temp_home.h"
#include "support/test_metatypes.h"
#include "support/test_main.h"
#include "widgets/ai_environment_setup_dialog.h"
#include "widgets/exam/explanation_view.h"
#include "widgets/tutor_video_player.h"

#include <QLabel>
#include <QLineEdit>
#include <QPointer>
#include <QProgressBar>
#include <QPushButton>
#include <QScopeGuard>
#include <QTemporaryDir>
#include <QTest>
#include <QVBoxLayout>

using namespace ShellTest;

namespace {

// The ways a row spoils the otherwise admissible user that userFor builds. The combined value
// exists to show which refusal wins when two apply at once.
enum class Twist { none, displaced, expired, clockSetBack, expiredAndClockSetBack };

// Put into a user's activeDeviceId, it differs from this session's id and so makes the session
// count as displaced.
const QString kOtherDevice = QStringLiteral("device_other");

// The gate as the root hosts it: the navigator's first page.
AuthWrapper *hostGate(AccountsWorld &world)
{
    // What the route is right after the push depends on world.provided: with nothing heard yet it
    // is progress, and with a value already set the gate can decide at once.
    auto *gate = new AuthWrapper(world.context);
    world.navigator->push(gate);
    return gate;
}

// Ends at the first route other than progress. On a timeout the macro returns from this helper
// alone, so the caller carries on and its own route check reports the state too.
void waitForDecision(AuthWrapper *gate) { QTRY_VERIFY(gate->route() != AuthWrapper::Route::progress); }

} // namespace

// Lets the enum travel through the test's data columns. The macro has to stand at global scope,
// outside the unnamed namespace that holds the type.
Q_DECLARE_METATYPE(Twist)

class AuthWrapperTest : public QObject {
    Q_OBJECT

    // A user as the account service would give it, for this session unless told otherwise.
    static AppUser userFor(AccountsWorld &world, UserRole role, bool anonymous = false)
    {
        AppUser u = user(role, anonymous ? QString() : QStringLiteral("ann@example.com"));
        // The flag is kept both on the user and on its account, so both are set to agree.
        u.isAnonymous = anonymous;
        u.account.isAnonymous = anonymous;
        u.allowedPlatforms = AuthService::builtInPlatforms();
        // Read at the time of the call, so signIn has to come first for an id to be there. Tests
        // displace the user by overwriting this field afterwards.
        u.activeDeviceId = world.accounts->currentDeviceId();
        return u;
    }

    // A session of this device, so the session test has an id to compare.
    static void signIn(AccountsWorld &world)
    {
        // The account is made with the identity provider, then signed in through the account
        // service, since it is the service that holds the device id compared later.
        Test::waitFor(world.localIdentity->createAccount(QStringLiteral("ann@example.com"), QStringLiteral("secret1")));
        Test::waitFor(world.accounts->signInWithEmail(QStringLiteral("ann@example.com"), QStringLiteral("secret1")));
        QVERIFY(world.accounts->currentDeviceId());
    }

private Q_SLOTS:
    // Which test applies to which role, and in which order they refuse.
    void routesByRoleAndTest_data()
    {
        QTest::addColumn<UserRole>("role");
        QTest::addColumn<bool>("anonymous");
        QTest::addColumn<Twist>("twist");
        QTest::addColumn<QStringList>("platforms");
        QTest::addColumn<QString>("message"); // empty: the dashboard
        const QStringList all = AuthService::builtInPlatforms();
        // The expected texts come from the gate's own functions, so a reworded message needs no
        // change in the rows.
        const QString displaced = AuthWrapper::sessionDisplacedMessage();
        const QString expired = AuthWrapper::accessExpiredMessage();
        const QString clock = AuthWrapper::clockSetBackMessage();
        const QString platform = AuthWrapper::platformNotAllowedMessage();
        // An administrator passes with another device's id here and with a foreign platform list
        // further down, yet is refused below when the clock was set back.
        QTest::newRow("admin displaced") << UserRole::admin << false << Twist::displaced << all << QString();
        QTest::newRow("viewer displaced") << UserRole::viewer << false << Twist::displaced << all << displaced;
        QTest::newRow("pending displaced") << UserRole::pending << false << Twist::displaced << all << displaced;
        QTest::newRow("anonymous guest never displaced") << UserRole::guest << true << Twist::displaced << all << QString();
        QTest::newRow("admin clock set back") << UserRole::admin << false << Twist::clockSetBack << all << clock;
        // The expiry date is tested by role: a viewer whose date has passed still reaches the
        // dashboard, while a pending user and an internal tester are refused.
        QTest::newRow("viewer expired") << UserRole::viewer << false << Twist::expired << all << QString();
        QTest::newRow("pending expired") << UserRole::pending << false << Twist::expired << all << expired;
        QTest::newRow("internal tester expired") << UserRole::internalTester << false << Twist::expired << all << expired;
        // Both faults are present and the clock message is expected, so the clock has to be tested
        // before the expiry date, which is judged by that same clock.
        QTest::newRow("clock before expiry") << UserRole::pending << false << Twist::expiredAndClockSetBack << all << clock;
        QTest::newRow("admin on MacOS only") << UserRole::admin << false << Twist::none << QStringList{"MacOS"} << QString();
        QTest::newRow("viewer on MacOS only") << UserRole::viewer << false << Twist::none << QStringList{"MacOS"} << platform;
        // "Linux" is refused and "linux" in the row below is admitted: the names are compared with
        // their case.
        QTest::newRow("platform compared exactly") << UserRole::pending << false << Twist::none << QStringList{"Linux"}
                                                   << platform;
        QTest::newRow("pending on linux") << UserRole::pending << false << Twist::none << QStringList{"linux"} << QString();
        QTest::newRow("public tester") << UserRole::publicTester << false << Twist::none << all << QString();
    }
    void routesByRoleAndTest()
    {
        QFETCH(UserRole, role);
        QFETCH(bool, anonymous);
        QFETCH(Twist, twist);
        QFETCH(QStringList, platforms);
        QFETCH(QString, message);
        // Declared before the world, so it is destroyed after it and also captures what the world
        // prints while it is being taken down.
        ConsoleCapture console;
        AccountsWorld world;
        signIn(world);
        AppUser u = userFor(world, role, anonymous);
        u.allowedPlatforms = platforms;
        if (twist == Twist::displaced)
            u.activeDeviceId = kOtherDevice;
        if (twist == Twist::expired || twist == Twist::expiredAndClockSetBack)
            u.expiryDate = QDateTime::currentDateTime().addDays(-1);
        // The last known time is stored 3600 seconds ahead of now. When the gate compares it with
        // the present clock, the clock seems to have gone back an hour. It is written before the
        // gate is hosted, so the first check finds it.
        if (twist == Twist::clockSetBack || twist == Twist::expiredAndClockSetBack)
            Test::waitFor(world.timeStore.write(QString::fromLatin1(TimeService::lastKnownKey),
                                                TimeService::formatStamp(QDateTime::currentDateTime().addSecs(3600))));

        AuthWrapper *gate = hostGate(world);
        // With no user value yet the gate must wait. The value set next may need the stored time
        // read first, which is why the result is polled and not compared at once.
        QCOMPARE(gate->route(), AuthWrapper::Route::progress);
        world.provided->set(u);
        waitForDecision(gate);
        if (message.isEmpty()) {
            QCOMPARE(gate->route(), AuthWrapper::Route::dashboard);
            QCOMPARE(gate->currentPage()->objectName(), QStringLiteral("dashboard_screen"));
        } else {
            QCOMPARE(gate->route(), AuthWrapper::Route::unauthorized);
            QCOMPARE(gate->unauthorizedMessage(), message);
            // The message is checked twice, on the gate and in the label on the page, so a page
            // built with another text would fail.
            auto *screen = qobject_cast<UnauthorizedScreen *>(gate->currentPage());
            QVERIFY(screen);
            QCOMPARE(screen->findChild<QLabel *>(QStringLiteral("unauthorized_message"))->text(), message);
        }
    }

    void nobodySignedInSeesTheLoginScreen()
    {
        AccountsWorld world;
        AuthWrapper *gate = hostGate(world);
        // Until the account service speaks, nothing is decided.
        QCOMPARE(gate->route(), AuthWrapper::Route::progress);
        // An empty user is an answer too, namely that nobody is signed in, and differs from no
        // value at all. It needs no clock check, so the route is compared without waiting.
        world.provided->set(std::nullopt);
        QCOMPARE(gate->route(), AuthWrapper::Route::login);
        QVERIFY(qobject_cast<LoginScreen *>(gate->currentPage()));
    }

    // A user the account service has already told is routed to at once: no progress
    // page is built only to be replaced.
    void knownUserIsRoutedAtOnce()
    {
        AccountsWorld world;
        // Set before the gate is constructed, unlike in the other tests, so the gate finds a value
        // waiting for it.
        world.provided->set(std::nullopt);
        auto *gate = new AuthWrapper(world.context);
        world.navigator->push(gate);
        QCOMPARE(gate->route(), AuthWrapper::Route::login);
        QVERIFY(qobject_cast<LoginScreen *>(gate->currentPage()));
        // A page that had been replaced and was awaiting deleteLater would still be a child of the
        // gate and be counted, so zero means that none was built.
        QCOMPARE(gate->findChildren<QProgressBar *>(QStringLiteral("auth_progress_indicator")).size(), 0);
        // Made in place: the page is the gate's own child from the start.
        QCOMPARE(gate->currentPage()->parentWidget(), gate);
    }

    // A slow clock check of an older user value never overrides the newer route.
    void olderCheckNeverOverridesNewerRoute()
    {
        AccountsWorld world;
        signIn(world);
        AuthWrapper *gate = hostGate(world);
        world.provided->set(userFor(world, UserRole::admin));
        waitForDecision(gate); // the clock is measured; later checks read the store once first

        AppUser expired = userFor(world, UserRole::pending);
        expired.expiryDate = QDateTime::currentDateTime().addDays(-1);
        // The next read of the time store now stops halfway until release is called. The expired
        // user's check gets stuck there, and isHolding proves that it really did before the test
        // goes on.
        world.timeStore.holdNextRead();
        world.provided->set(expired);
        QVERIFY(world.timeStore.isHolding());
        QList<AuthWrapper::Route> routes;
        // Connected after the expired value was set, so the list holds just the changes from the
        // newer value onwards.
        connect(gate, &AuthWrapper::routeChanged, this, [&routes](AuthWrapper::Route route) { routes << route; });
        // The newer value arrives while the older check is still held. Releasing it afterwards
        // makes the older check finish last, the order in which its result could wrongly replace
        // the dashboard with a refusal.
        world.provided->set(userFor(world, UserRole::viewer));
        world.timeStore.release();
        // A change that must not happen cannot be polled for, so a fixed wait gives it time to
        // show.
        QTest::qWait(50);
        QCOMPARE(gate->route(), AuthWrapper::Route::dashboard);
        // An empty list is stricter than the route alone: it also rules out a short trip to the
        // refusal page and back.
        QCOMPARE(routes, QList<AuthWrapper::Route>());
    }

    // The dashboard keeps what is pushed over it while the user may stay; leaving it pops them.
    void pushedPagesFollowTheRoute()
    {
        AccountsWorld world;
        signIn(world);
        AuthWrapper *gate = hostGate(world);
        world.provided->set(userFor(world, UserRole::pending));
        waitForDecision(gate);
        QCOMPARE(gate->route(), AuthWrapper::Route::dashboard);
        // Guarded pointers notice deletion, so the later checks can tell a kept page from one that
        // was destroyed.
        QPointer<QWidget> dashboard = gate->currentPage();
        QPointer<QLabel> exam = new QLabel(QStringLiteral("exam"));
        world.navigator->push(exam);

        AppUser renamed = userFor(world, UserRole::pending);
        renamed.displayName = QStringLiteral("Ann B.");
        // A new value with the same rights but another name. The route has to stay, and with it
        // whatever lies above the gate.
        world.provided->set(renamed);
        QCOMPARE(gate->route(), AuthWrapper::Route::dashboard);
        QTest::qWait(20);
        // Two pages: the gate itself and the exam. The check below it compares the dashboard
        // widget by address, so a dashboard rebuilt for the new name would fail.
        QCOMPARE(world.navigator->depth(), 2);
        QCOMPARE(world.navigator->currentPage(), exam.data());
        QCOMPARE(gate->currentPage(), dashboard.data());

        AppUser expired = renamed;
        expired.expiryDate = QDateTime::currentDateTime().addDays(-1);
        world.provided->set(expired);
        // The expiry test needs the clock, so the refusal is polled. Once the route has changed,
        // the pages above the gate are expected to be gone from the navigator already.
        QTRY_COMPARE(gate->route(), AuthWrapper::Route::unauthorized);
        QCOMPARE(world.navigator->depth(), 1);
        QCOMPARE(world.navigator->currentPage(), gate);
        // Leaving the navigator and being deleted are separate moments, so the deletion is polled.
        QTRY_VERIFY(!exam);
    }

    // An administrator demoted with an administrators' page open (and a page over it)
    // loses both; the page under them stays, and a new role that keeps the rights keeps all.
    void demotionPopsAdministratorPages()
    {
        AccountsWorld world;
        signIn(world);
        AuthWrapper *gate = hostGate(world);
        world.provided->set(userFor(world, UserRole::admin));
        waitForDecision(gate);
        QCOMPARE(gate->route(), AuthWrapper::Route::dashboard);
        QPointer<QLabel> exam = new QLabel(QStringLiteral("exam"));
        QPointer<QLabel> users = new QLabel(QStringLiteral("users"));
        QPointer<QLabel> over = new QLabel(QStringLiteral("defaults"));
        // Just this page carries the mark. The one pushed over it has none, but goes as well
        // because it lies above a marked page.
        AdminGuard::markAdminOnly(users);
        world.navigator->push(exam);
        world.navigator->push(users);
        world.navigator->push(over);

        AppUser renamed = userFor(world, UserRole::admin);
        renamed.displayName = QStringLiteral("Ann B.");
        world.provided->set(renamed);
        // Four pages: the gate, exam, users and over. A new value that keeps the admin role pops
        // none of them.
        QCOMPARE(world.navigator->depth(), 4);

        world.provided->set(userFor(world, UserRole::viewer));
        // Compared straight after the value is set: the administrators' pages have to leave within
        // that call, not after a later clock check. From four pages, users and over go, leaving
        // the gate and the exam.
        QCOMPARE(world.navigator->depth(), 2);
        QCOMPARE(world.navigator->currentPage(), exam.data());
        QTRY_VERIFY(!users && !over);
        QTRY_COMPARE(gate->route(), AuthWrapper::Route::dashboard);
    }

    // Role effects: protection by role, the role's watermark opacities followed live
    // (one defaults subscription, replaced on a change), guest again after sign-out.
    void roleEffectsFollowTheUser()
    {
        ConsoleCapture console;
        AccountsWorld world;
        signIn(world);
        Json pendingDefaults = Json::object();
        // The opacity is stored as the text "0.3" and expected back as the number 0.3, while the
        // admin's value below is written as a number.
        pendingDefaults["watermarkOpacities"] = Json{{"desktop", "0.3"}};
        Test::waitFor(world.database->set(QStringLiteral("restrictedDefaults/pending"), pendingDefaults));
        AuthWrapper *gate = hostGate(world);

        world.provided->set(userFor(world, UserRole::pending));
        // The role is in place as soon as the value is set; protection and opacity follow later
        // and are polled.
        QCOMPARE(SecureScreenService::currentUserRole().value(), std::optional(UserRole::pending));
        QTRY_VERIFY(SecureScreenService::isProtected());
        QTRY_COMPARE(SecureScreenService::getWatermarkOpacity(), 0.3);

        world.provided->set(userFor(world, UserRole::admin));
        QCOMPARE(SecureScreenService::currentUserRole().value(), std::optional(UserRole::admin));
        QTRY_VERIFY(!SecureScreenService::isProtected());
        // The pending role's record is no longer followed.
        Test::waitFor(world.database->set(QStringLiteral("restrictedDefaults/pending/watermarkOpacities/desktop"), "0.9"));
        // The pending record was changed before this one. Once the admin's 0.07 has come through,
        // the pending entry in the map is still compared with 0.3; a subscription left on the old
        // role could have turned it into 0.9.
        Test::waitFor(world.database->set(QStringLiteral("restrictedDefaults/admin/watermarkOpacities/desktop"), 0.07));
        QTRY_COMPARE(SecureScreenService::getWatermarkOpacity(), 0.07);
        QCOMPARE(SecureScreenService::watermarkOpacities().value()->at("pending").at("desktop").get<double>(), 0.3);

        world.provided->set(std::nullopt);
        QCOMPARE(gate->route(), AuthWrapper::Route::login);
        QCOMPARE(SecureScreenService::currentUserRole().value(), std::optional(UserRole::guest));
        QVERIFY(!SecureScreenService::isProtected());
        // The role last seen is forgotten at sign-out, so the next user is not compared with the
        // one before.
        QVERIFY(!gate->lastSeenRole());
    }

    // While it lives the gate follows the configured question provider.
    void followsTheQuestionProvider()
    {
        ConsoleCapture console;
        AccountsWorld world;
        AuthWrapper *gate = hostGate(world);
        // The variable serves no further purpose; the gate's being alive is what matters. No user
        // is provided here, so the provider has to be followed without anyone signed in.
        Q_UNUSED(gate);
        // The provider is changed in the database alone. That the factory switches shows that the
        // gate passed the change on.
        Test::waitFor(world.database->set(QStringLiteral("systemConfig/activeQuestionProvider"), "mongodb"));
        QTRY_COMPARE(world.factory->questionProvider(), QStringLiteral("mongodb"));
        QVERIFY(!console.matching(QStringLiteral("🚀 [SystemConfig] 設定變更，題目來源切換至: mongodb")).isEmpty());
    }

    // A sign-in's first records may carry the previous session's id: progress, not the
    // displaced message, until the sign-in's upkeep has ended.
    void signInUnderWayIsNotDisplaced()
    {
        AccountsWorld world;
        signIn(world);
        AuthWrapper *gate = hostGate(world);
        // Says that nobody is signed in, without signing out of the account service, so the gate
        // starts from the login page.
        world.provided->set(std::nullopt);
        QCOMPARE(gate->route(), AuthWrapper::Route::login);

        // Holding the next write of the auth store stops the sign-in below before it can finish.
        // The task is kept in a variable so that it can be awaited after the release.
        world.authStore.holdNextWrite();
        auto signing = world.accounts->signInWithEmail(QStringLiteral("ann@example.com"), QStringLiteral("secret1"));
        QTRY_VERIFY(world.authStore.isHolding());
        QVERIFY(world.accounts->profileUpkeepRunning());
        // The user carries another device's id, which would be refused at any other time. As the
        // upkeep is still running, the gate has to show progress.
        AppUser stale = userFor(world, UserRole::viewer);
        stale.activeDeviceId = kOtherDevice;
        world.provided->set(stale);
        QCOMPARE(gate->route(), AuthWrapper::Route::progress);

        // Releasing the write lets the sign-in and its upkeep end. No new user value is set after
        // this, so the gate has to judge the value it already holds again by itself.
        world.authStore.release();
        Test::waitFor(signing);
        QVERIFY(!world.accounts->profileUpkeepRunning());
        // The value heard is still another device's: now it counts.
        QCOMPARE(gate->route(), AuthWrapper::Route::unauthorized);
        QCOMPARE(gate->unauthorizedMessage(), AuthWrapper::sessionDisplacedMessage());
    }

    // The session id outlives a restart, so the session test is still made.
    void sessionTestAfterARestart()
    {
        AccountsWorld world;
        signIn(world);
        const QString session = *world.accounts->currentDeviceId();
        // A restart is imitated by a second account service that takes the first one's place.
        // restoreSession has to bring the session back before currentDeviceId can be compared with
        // the id noted above.
        world.accounts = world.makeAccounts();
        AuthService::setInstance(world.accounts);
        Test::waitFor(world.accounts->restoreSession());
        QCOMPARE(world.accounts->currentDeviceId(), std::optional(session));

        AuthWrapper *gate = hostGate(world);
        AppUser u = userFor(world, UserRole::viewer);
        u.activeDeviceId = kOtherDevice;
        world.provided->set(u);
        // Compared without waiting: a displaced session is expected to be refused as soon as the
        // value is set, unlike an expired date, which other tests poll for.
        QCOMPARE(gate->route(), AuthWrapper::Route::unauthorized);
        QCOMPARE(gate->unauthorizedMessage(), AuthWrapper::sessionDisplacedMessage());
    }

    // Signing out from the unauthorized screen leads back to the login screen.
    // Records as the realtime database may hand them back: read tolerantly; what still
    // cannot be read ends on a page that says so and signs out, never on the spinner.
    void malformedRecordsEndOnAUsablePage_data()
    {
        QTest::addColumn<QString>("record");
        QTest::addColumn<AuthWrapper::Route>("route");
        // The null entry is passed over and "linux" remains, so the viewer is admitted. The next
        // row gives the platform as the value of a map with a number as its key, which is read as
        // a list as well.
        QTest::newRow("platforms with a hole") << R"({"role":"viewer","allowedPlatforms":[null,"linux","web"]})"
                                               << AuthWrapper::Route::dashboard;
        QTest::newRow("platforms as a map") << R"({"role":"viewer","allowedPlatforms":{"1":"linux"}})"
                                            << AuthWrapper::Route::dashboard;
        QTest::newRow("flag as text") << R"({"role":"viewer","requireBioAuth":"true"})" << AuthWrapper::Route::dashboard;
        // The text "true" in the row above can be read as a flag, but "sometimes" cannot, so the
        // whole record counts as unreadable. In the last row the same holds for a plain true where
        // a list of platforms is due.
        QTest::newRow("flag that is no flag") << R"({"role":"viewer","requireBioAuth":"sometimes"})"
                                              << AuthWrapper::Route::unauthorized;
        QTest::newRow("platforms that are no list") << R"({"role":"viewer","allowedPlatforms":true})"
                                                    << AuthWrapper::Route::unauthorized;
    }
    void malformedRecordsEndOnAUsablePage()
    {
        QFETCH(QString, record);
        QFETCH(AuthWrapper::Route, route);
        ConsoleCapture console;
        AccountsWorld world;
        // The gate hears the records through the account service here, so the spoilt fields pass
        // through the real reading code and not through a user built by the test.
        world.feedFromAccounts();
        signIn(world);
        const QString uid = world.accounts->currentUser()->uid;
        // Written after signing in, since the path needs the uid, and before the gate exists, so
        // the gate is hosted over a record that is already spoilt.
        Test::waitFor(world.database->update(QStringLiteral("users/") + uid, parseJson(record)));
        AuthWrapper *gate = hostGate(world);
        QTRY_COMPARE(gate->route(), route);
        // The route is compared again after a pause, to catch a gate that reaches the right page
        // and then leaves it.
        QTest::qWait(50);
        QCOMPARE(gate->route(), route);
        if (route == AuthWrapper::Route::dashboard)
            return;
        // An error message built with an empty text and cut at its first colon gives the fixed
        // opening. Just that part is compared, as what follows depends on the reading error.
        QVERIFY(gate->unauthorizedMessage().startsWith(AuthWrapper::userRecordErrorMessage(QString()).section(u':', 0, 0)));
        // The page must offer a working way out: the click has to end both at the login page and
        // with no user left in the account service.
        QTest::mouseClick(gate->currentPage()->findChild<QPushButton *>(QStringLiteral("sign_out")), Qt::LeftButton);
        QTRY_COMPARE(gate->route(), AuthWrapper::Route::login);
        QVERIFY(!world.accounts->currentUser());
    }

    // The error view over the gate's own page: its way back builds that page again.
    void errorViewBackRebuildsTheGatePage()
    {
        ConsoleCapture console;
        AccountsWorld world;
        signIn(world);
        // The builder is shared by the whole process. The guard below removes it on each way out,
        // including a failed check, which returns early.
        PageNavigator::setErrorViewBuilder(&GlobalErrorBoundary::_buildErrorUI);
        const auto reset = qScopeGuard([] { PageNavigator::setErrorViewBuilder({}); });
        int builds = 0;
        // The gate takes a function that builds its dashboard. The first call throws and later
        // ones return a label with the dashboard's object name, so the checks can tell the two
        // outcomes apart by name.
        auto *gate = new AuthWrapper(world.context, [&builds](AppContext &) -> QWidget * {
            if (builds++ == 0)
                throw StateError(QStringLiteral("dashboard exploded"));
            auto *page = new QLabel(QStringLiteral("dashboard"));
            page->setObjectName(QStringLiteral("dashboard_screen"));
            return page;
        });
        world.navigator->push(gate);
        world.navigator->show();
        world.provided->set(userFor(world, UserRole::pending));
        waitForDecision(gate);
        // The exception does not escape the gate: the error view becomes the gate's own page, in
        // the place of the dashboard.
        QCOMPARE(gate->currentPage()->objectName(), QStringLiteral("global_error_view"));
        auto *back = gate->currentPage()->findChild<QPushButton *>(QStringLiteral("go_back_dashboard"));
        QVERIFY(back);
        back->click();
        QTRY_COMPARE(gate->currentPage()->objectName(), QStringLiteral("dashboard_screen"));
        QCOMPARE(gate->route(), AuthWrapper::Route::dashboard);
        // Two calls: the one that threw and the one started by the button. A third would mean that
        // the page was built once too often.
        QCOMPARE(builds, 2);
    }

    // A language change reaches every page at once: the gate's dashboard, the pages
    // pushed over it and the practice screen, which keeps its place. Texts named by key,
    // those shown with a doubled "&" and those composed with counts follow both ways.
    void languageChangeReachesEveryPage()
    {
        ConsoleCapture console;
        AccountsWorld world;
        signIn(world);
        // One approved question is enough: it is also recorded as answered wrongly below, which
        // gives the "Remaining 1" and "at start: 1" that the composed texts are compared with.
        Json bank = Json::object();
        bank["1"] = Json{{"id", 1}, {"examId", "cisco-200-301"}, {"type", "SINGLE_CHOICE"}, {"title", "Question 1"},
                         {"options", {"right", "wrong"}}, {"correctAnswer", 0}, {"isApproved", true}};
        Test::waitFor(world.database->set(QStringLiteral("cisco-200-301"), bank));
        // The shared factory is pointed at this world's database, where the bank was just written,
        // before any screen that loads questions is made.
        RepositoryFactory::setShared(std::make_shared<RepositoryFactory>(world.database));
        WrongQuestionsService::setInstance(std::make_unique<WrongQuestionsService>(std::make_shared<MemorySecureStore>()));
        const auto restoreWrong = qScopeGuard([] { WrongQuestionsService::setInstance(nullptr); });
        Test::waitFor(WrongQuestionsService::instance().addWrongQuestion(QStringLiteral("cisco-200-301"), QStringLiteral("1"), Json(1)));
        AuthWrapper *gate = hostGate(world);
        world.navigator->show();
        world.provided->set(userFor(world, UserRole::admin));
        waitForDecision(gate);
        QCOMPARE(gate->route(), AuthWrapper::Route::dashboard);
        // A missing label gives a marker text instead of a null pointer, so the comparison fails
        // with a readable value and does not crash.
        const auto textOf = [](QWidget *root, const char *name) {
            auto *label = root ? root->findChild<QLabel *>(QString::fromLatin1(name)) : nullptr;
            return label ? label->text() : QStringLiteral("<missing>");
        };
        QCOMPARE(textOf(gate->currentPage(), "dashboard_title"), QStringLiteral("Dashboard"));
        auto *users = new UserManagementScreen(world.context);
        world.navigator->push(users);
        QPointer<ExamScreen> exam = new ExamScreen(world.context, QStringLiteral("cisco-200-301"), false,
                                                   QStringLiteral("200-301: CCNA"), QColor(0xFFEF6C00));
        world.navigator->push(exam);
        // The exam has to finish loading first, because the search screen made below is handed
        // this same controller.
        QTRY_VERIFY(!exam->controller()->isLoading());
        auto *back = exam->findChild<QAbstractButton *>(QStringLiteral("exam_back"));
        QCOMPARE(back->toolTip(), QStringLiteral("Back"));
        auto *usersTitle = users->findChild<ElidedLabel *>(QStringLiteral("user_management_bar_title"));
        QCOMPARE(usersTitle->fullText(), QStringLiteral("User management"));

        auto *search = new QuestionSearchScreen(world.context, exam->controller());
        world.navigator->push(search);
        auto *editor = new QuestionEditorScreen(world.context, std::nullopt, QStringLiteral("cisco-200-301"));
        world.navigator->push(editor);
        auto *review = new WrongQuestionsReviewScreen(world.context);
        world.navigator->push(review);
        auto *defaults = new RestrictedDefaultsScreen(world.context);
        world.navigator->push(defaults);
        // The review and the defaults load in the background. Their texts, above all the counts,
        // are read after both have finished.
        QTRY_VERIFY(!review->state()._isLoading && !defaults->isLoading());
        // Looks for the object name first and falls back to the translation key kept as a
        // property, as some widgets have no name of their own. The result is null when neither
        // matches.
        const auto child = [](QWidget *root, const QString &name) -> QWidget * {
            QWidget *found = root->findChild<QWidget *>(name);
            if (!found) // named by its key alone
                for (QWidget *widget : root->findChildren<QWidget *>())
                    if (widget->property("trKey").toString() == name)
                        return widget;
            return found;
        };
        // Collects the texts in a fixed order that the two lists below have to follow entry by
        // entry. The widgets are looked up again on each call, so one that was rebuilt for a new
        // language is still found.
        const auto texts = [&] {
            const auto text = [&](QWidget *root, const QString &name) {
                QWidget *widget = child(root, name);
                if (auto *label = qobject_cast<QLabel *>(widget))
                    return label->text();
                if (auto *button = qobject_cast<QAbstractButton *>(widget))
                    return button->text();
                return QStringLiteral("<missing %1>").arg(name);
            };
            const auto tip = [&](QWidget *root, const QString &name) {
                QWidget *widget = child(root, name);
                return widget ? widget->toolTip() : QStringLiteral("<missing %1>").arg(name);
            };
            return QStringList{
                text(search, QStringLiteral("question_search_title")),
                search->findChild<QLineEdit *>(QStringLiteral("search_text"))->placeholderText(),
                text(search, QStringLiteral("filters_toggle")),
                tip(search, QStringLiteral("question_search_back")),
                tip(editor, QStringLiteral("editor_save_icon")),
                text(editor, QStringLiteral("save_question")),
                tip(editor, QStringLiteral("option_delete_0")),
                text(editor, QStringLiteral("multi_language_explanations")),
                text(editor, QStringLiteral("explanation_label_en")),
                text(review, QStringLiteral("eliminated_remaining_count")),
                text(review, QStringLiteral("initial_wrong_total")),
                text(review, QStringLiteral("check_answer_explanation")),
                tip(review, QStringLiteral("wrong_questions_back")),
                text(defaults, QStringLiteral("test_ads_info")),
                text(defaults, QStringLiteral("only_powersync")),
                text(defaults, QStringLiteral("allow_access_discussions")),
            };
        };
        // Sixteen entries, in the order in which texts gathers them. The doubled "&" is how Qt
        // shows a plain one on a button, since a single one would mark a shortcut letter; the
        // Japanese text has none.
        const QStringList english{
            QStringLiteral("Question Search"), QStringLiteral("Search question keywords, e.g. OSPF, EIGRP..."),
            QStringLiteral("Show advanced filters"), QStringLiteral("Back"),
            QStringLiteral("Save Question"), QStringLiteral("Save Question"), QStringLiteral("Delete"),
            QStringLiteral("Explanations by language"), QStringLiteral("Explanation (English)"),
            QStringLiteral("Eliminated 0 · Remaining 1"), QStringLiteral("Wrong questions at start: 1"),
            QStringLiteral("Check answer && explanation"), QStringLiteral("Back"),
            QStringLiteral("All devices use test ad units"), QStringLiteral("Only for the PowerSync database"),
            QStringLiteral("Allow access to discussions")};
        const QStringList japanese{
            QStringLiteral("問題検索"), QStringLiteral("キーワードで検索 (例: OSPF, EIGRP)..."),
            QStringLiteral("詳細フィルターを開く"), QStringLiteral("戻る"),
            QStringLiteral("問題を保存"), QStringLiteral("問題を保存"), QStringLiteral("削除"),
            QStringLiteral("言語別の解説"), QStringLiteral("解説（英語）"),
            QStringLiteral("克服 0 · 残り 1"), QStringLiteral("開始時の間違えた問題：1"),
            QStringLiteral("答えと解説を見る"), QStringLiteral("戻る"),
            QStringLiteral("すべての端末でテスト広告ユニットを使用"), QStringLiteral("PowerSync データベースのみ"),
            QStringLiteral("ディスカッションへのアクセスを許可")};
        // The label of the older explanation text, not its field of the same name.
        const auto legacyLabel = [&] {
            for (QLabel *label : editor->findChildren<QLabel *>())
                if (label->property("trKey").toString() == QLatin1String("old_explanation_text"))
                    return label->text();
            return QStringLiteral("<missing>");
        };
        QCOMPARE(texts(), english);
        QCOMPARE(legacyLabel(), QStringLiteral("Explanation text (legacy)"));

        // Compared without waiting, so the open screens have to take on the new language within
        // the call itself.
        world.l10n.setLocale(QStringLiteral("ja"));
        QCOMPARE(texts(), japanese);
        QCOMPARE(legacyLabel(), QStringLiteral("解説テキスト（旧形式）"));
        // Going back to English catches texts that change once and then stay, or counts lost when
        // a composed text was built anew.
        world.l10n.setLocale(QStringLiteral("en"));
        QCOMPARE(texts(), english);
        QCOMPARE(legacyLabel(), QStringLiteral("Explanation text (legacy)"));
        // Takes off the search, editor, review and defaults pages, leaving the gate, users and the
        // exam. texts and legacyLabel point into the popped pages and must not be called after
        // this.
        for (int i = 0; i < 4; ++i)
            world.navigator->pop();

        world.l10n.setLocale(QStringLiteral("ja"));
        QCOMPARE(world.navigator->depth(), 3);
        QCOMPARE(world.navigator->currentPage(), exam.data());
        // The tool tip is compared with the lookup and with the literal word. The lookup alone
        // would also match if it returned the wrong language.
        QCOMPARE(back->toolTip(), world.l10n.lookup(QStringLiteral("back")));
        QCOMPARE(back->toolTip(), QStringLiteral("戻る"));
        QCOMPARE(exam->findChild<QLabel *>(QStringLiteral("admin_tools"))->text(), QStringLiteral("管理ツール"));
        // The same label that was found before the change is read again, so the title has to be
        // altered in place, even on a page that is covered by another.
        QCOMPARE(usersTitle->fullText(), QStringLiteral("ユーザー管理"));
        // The dashboard's title is polled and looked up afresh from the gate's current page, so it
        // may follow a little later or on a rebuilt page.
        QTRY_COMPARE(textOf(gate->currentPage(), "dashboard_title"), QStringLiteral("ダッシュボード"));
        world.l10n.setLocale(QStringLiteral("en"));
        QTRY_COMPARE(textOf(gate->currentPage(), "dashboard_title"), QStringLiteral("Dashboard"));
        QCOMPARE(back->toolTip(), QStringLiteral("Back"));
    }

    // The session is displaced mid-exam: the gate takes the exam page away, and the
    // answers given are scored and every question recorded.
    void rerouteSubmitsARunningExam()
    {
        AccountsWorld world;
        signIn(world);
        // Three approved questions with answer 0 as the right one, so each choice made below is
        // plainly right or wrong.
        Json bank = Json::object();
        for (int id = 1; id <= 3; ++id)
            bank[std::to_string(id)] = Json{{"id", id}, {"examId", "cisco-200-301"}, {"type", "SINGLE_CHOICE"},
                                            {"title", "Question " + std::to_string(id)}, {"options", {"right", "wrong"}},
                                            {"correctAnswer", 0}, {"isApproved", true}};
        Test::waitFor(world.database->set(QStringLiteral("cisco-200-301"), bank));
        RepositoryFactory::setShared(std::make_shared<RepositoryFactory>(world.database));
        WrongQuestionsService::setInstance(std::make_unique<WrongQuestionsService>(std::make_shared<MemorySecureStore>()));
        AuthWrapper *gate = hostGate(world);
        world.provided->set(userFor(world, UserRole::viewer));
        waitForDecision(gate);
        QCOMPARE(gate->route(), AuthWrapper::Route::dashboard);
        auto *exam = new SimtrialScreen(world.context, QStringLiteral("cisco-200-301"), false, 3, 10,
                                        QStringLiteral("200-301 Firebase 模擬考"), std::nullopt);
        world.navigator->push(exam);
        // Shared ownership keeps the controller alive after the gate has taken the page away, so
        // the result can still be read.
        const std::shared_ptr<SimtrialController> controller = exam->controller();
        QTRY_VERIFY(!controller->isLoading());
        QCOMPARE(controller->errorMessage(), std::nullopt);
        QCOMPARE(controller->questions().size(), 3);
        // The first question gets the right answer, the second the wrong one, and the third is
        // never reached. The three cases lead to different records at the end.
        controller->selectAnswer(Json(0));
        controller->nextQuestion();
        controller->selectAnswer(Json(1));

        AppUser displaced = userFor(world, UserRole::viewer);
        displaced.activeDeviceId = kOtherDevice;
        world.provided->set(displaced);
        QTRY_COMPARE(gate->route(), AuthWrapper::Route::unauthorized);
        QTRY_VERIFY(controller->isSubmitted());
        QCOMPARE(world.navigator->depth(), 1);
        // The submission leaves work running in the background. It gets up to five seconds to
        // finish, since the wrong questions read next could otherwise be incomplete.
        QVERIFY(QuitWork::finish(std::chrono::seconds(5)));
        QStringList wrong = Test::waitFor(WrongQuestionsService::instance().getWrongQuestionKeys(QStringLiteral("cisco-200-301")));
        wrong.sort();
        // The second question was answered wrongly and the third not at all, and both count as
        // wrong. Their ids come from the controller, in the order the exam asked them, and both
        // lists are sorted because the stored order does not matter here.
        QStringList expected = {QString::number(controller->questions()[1].id), QString::number(controller->questions()[2].id)};
        expected.sort();
        QCOMPARE(wrong, expected);
        QCOMPARE(controller->correctAnswersCount(), 1);
        WrongQuestionsService::setInstance(nullptr);
    }

    // The session ends or changes with the user's windows open: the AI set-up dialog with
    // their keys, the video dialog under their e-mail and the full-screen presenter all
    // close and let their players go, and screen protection stays as the gate set it (a
    // learner still protected is not unprotected by the video closing).
    void userWindowsCloseWithTheSession_data()
    {
        QTest::addColumn<QString>("change");
        QTest::addColumn<bool>("protectedAfter");
        // Signing out leaves a guest, for whom protection ends. The other two changes still leave
        // a pending user behind, so protection has to outlast the closing windows.
        QTest::newRow("signed out") << "signed out" << false;
        QTest::newRow("displaced") << "displaced" << true;
        QTest::newRow("another account") << "another account" << true;
    }
    void userWindowsCloseWithTheSession()
    {
        QFETCH(QString, change);
        QFETCH(bool, protectedAfter);
        ConsoleCapture console;
        TempHome home;
        QTemporaryDir models;
        GemmaLocalService::Dependencies local;
        local.runtime = std::make_shared<LocalModelRuntime>(LocalModelRuntime::Options{nullptr, models.path(), nullptr, {}});
        local.documentsDir = QString();
        GemmaLocalService::setInstance(std::make_shared<GemmaLocalService>(local));
        // The fake server and the session store are declared before the guard below, so the guard
        // clears the clients that point to them while both still exist.
        FakePostgrest hosted(QStringLiteral("key-a"));
        MemorySecureStore hostedSession;
        SupabaseService::setClients(std::make_shared<SupabaseClient>(
                                        SupabaseProject{QStringLiteral("A"), hosted.url(), hosted.anonKey()}, nullptr, &hostedSession),
                                    nullptr);
        SupabaseService::setIdTokenProvider([]() -> QCoro::Task<std::optional<QString>> { co_return QStringLiteral("fb"); });
        const auto restore = qScopeGuard([] {
            SupabaseService::setClients(nullptr, nullptr);
            SupabaseService::setIdTokenProvider({});
            GemmaLocalService::setInstance(nullptr);
        });
        AccountsWorld world;
        signIn(world);
        // The fakes go into the context before any page is made. Through them the test can see
        // whether a player exists and whether it was let go.
        auto videos = std::make_shared<FakeVideoPlayerFactory>();
        auto narration = std::make_shared<FakeAudioPlayerFactory>();
        world.context.set<VideoPlayerFactory>(videos);
        world.context.set<AudioPlayerFactory>(narration);
        world.navigator->show();
        AuthWrapper *gate = hostGate(world);
        world.provided->set(userFor(world, UserRole::pending));
        waitForDecision(gate);
        QCOMPARE(gate->route(), AuthWrapper::Route::dashboard);
        QTRY_VERIFY(SecureScreenService::isProtected());

        // A practice page with an explanation whose video is narration: the presenter.
        auto *page = new QWidget;
        new QVBoxLayout(page);
        world.navigator->push(page);
        Question question;
        question.id = 7;
        question.examId = QStringLiteral("supabase-cisco-200-301");
        question.title = QStringLiteral("Which layer?");
        question.options = QStringList{QStringLiteral("a"), QStringLiteral("b")};
        question.correctAnswer = Json(0);
        question.explanationTexts = Json{{"en", "Because."}};
        question.videoUrl = QStringLiteral("question-videos/a.mp4");
        auto *view = new ExplanationView(world.context, question, QStringLiteral("en"), [](const QString &) {}, {}, {}, page);
        page->layout()->addWidget(view);
        QTest::mouseClick(view->findChild<QPushButton *>(QStringLiteral("play_video")), Qt::LeftButton);
        // Each window is held by a guarded pointer, because closing is later judged by the
        // window's deletion and not just by its being hidden.
        QPointer<QDialog> presenter;
        QTRY_VERIFY((presenter = world.navigator->findChild<QDialog *>(QStringLiteral("ai_video_presenter_dialog"))));
        QTRY_VERIFY(narration->latest());
        // The tutorial video and the set-up dialog, as their buttons open them.
        QPointer<TutorVideoPlayer> video = TutorVideoPlayer::open(world.context, view, hosted.url() + QStringLiteral("/t.webm"),
                                                                  QStringLiteral("ann@example.com"));
        QTRY_VERIFY(!videos->made.empty());
        // Spawned and not awaited, so the test goes on while the dialog stays open.
        spawn(AiEnvironmentSetupDialog::show(gate, world.context), QStringLiteral("test.setup"));
        QPointer<AiEnvironmentSetupDialog> setup;
        QTRY_VERIFY((setup = world.navigator->findChild<AiEnvironmentSetupDialog *>()) && setup->isVisible());
        // All three windows must be open before the user changes; otherwise finding them gone
        // afterwards would prove nothing.
        QVERIFY(presenter->isVisible() && video->isVisible());

        // Starts as the user already signed in, then one thing is altered: the device id, the
        // account's uid, or, for "signed out", the value is dropped altogether. Each has to close
        // the windows by itself.
        AppUser next = userFor(world, UserRole::pending);
        if (change == QLatin1String("displaced"))
            next.activeDeviceId = kOtherDevice;
        else if (change == QLatin1String("another account"))
            next.account.uid = QStringLiteral("another-uid");
        world.provided->set(change == QLatin1String("signed out") ? std::nullopt : std::optional(next));
        QTRY_VERIFY(!presenter && !video && !setup);
        // Closing the windows must release the players too. The first entry of made stays in the
        // list and reads as null once its player is gone.
        QTRY_VERIFY(!narration->latest());
        QVERIFY(!videos->made.front());
        // The practice page goes along with the windows, leaving the gate alone, also when another
        // account simply takes over.
        QCOMPARE(world.navigator->depth(), 1);
        // A closing video may still switch protection late, so the state is read after a short
        // pause, when such a call would have taken effect.
        QTest::qWait(20);
        QCOMPARE(SecureScreenService::isProtected(), protectedAfter);
    }

    void signOutFromTheUnauthorizedScreen()
    {
        ConsoleCapture console;
        AccountsWorld world;
        world.feedFromAccounts();
        signIn(world);
        // The platform list holds "web" alone, while the test runs as "linux". It is written to
        // the user's record before the gate is hosted, so the refusal comes from what the account
        // service reads.
        Test::waitFor(world.database->set(QStringLiteral("users/") + world.accounts->currentUser()->uid
                                              + QStringLiteral("/allowedPlatforms"),
                                          Json::array({"web"})));
        AuthWrapper *gate = hostGate(world);
        QTRY_COMPARE(gate->route(), AuthWrapper::Route::unauthorized);
        QCOMPARE(gate->unauthorizedMessage(), AuthWrapper::platformNotAllowedMessage());
        QVERIFY(gate->unauthorizedMessage().contains(QStringLiteral("(linux)")));
        // A refused user is still signed in, so the refusal page is protected as well. Protection
        // ends with the sign-out below, when the role falls back to guest.
        QTRY_VERIFY(SecureScreenService::isProtected());

        // The click has to carry through the account service: the gate gets no value from the test
        // here, so it reaches the login page through the service's own news that the user is gone.
        QTest::mouseClick(gate->currentPage()->findChild<QPushButton *>(QStringLiteral("sign_out_action")), Qt::LeftButton);
        QTRY_COMPARE(gate->route(), AuthWrapper::Route::login);
        QVERIFY(!world.accounts->currentUser());
        QCOMPARE(SecureScreenService::currentUserRole().value(), std::optional(UserRole::guest));
        QTRY_VERIFY(!SecureScreenService::isProtected());
    }
};

SIMTRIAL_TEST_SUITE(AuthWrapperTest);
#include "auth_wrapper_test.moc"
