#include "accounts_world.h"
#include "screens/auth_wrapper.h"
#include "screens/exam_screen.h"
#include "screens/user_management_screen.h"
#include "core/ui/elided_label.h"
#include "services/admin_guard.h"
#include "widgets/global_error_boundary.h"
#include "screens/login_screen.h"
#include "screens/simtrial_screen.h"
#include "screens/unauthorized_screen.h"
#include "services/secure_screen_service.h"
#include "services/wrong_questions_service.h"
#include "core/quit_work.h"
#include "support/console_capture.h"
#include "support/test_metatypes.h"
#include "support/test_main.h"

#include <QLabel>
#include <QPointer>
#include <QProgressBar>
#include <QPushButton>
#include <QScopeGuard>
#include <QTest>

using namespace ShellTest;

namespace {

enum class Twist { none, displaced, expired, clockSetBack, expiredAndClockSetBack };

const QString kOtherDevice = QStringLiteral("device_other");

// The gate as the root hosts it: the navigator's first page.
AuthWrapper *hostGate(AccountsWorld &world)
{
    auto *gate = new AuthWrapper(world.context);
    world.navigator->push(gate);
    return gate;
}

void waitForDecision(AuthWrapper *gate) { QTRY_VERIFY(gate->route() != AuthWrapper::Route::progress); }

} // namespace

Q_DECLARE_METATYPE(Twist)

class AuthWrapperTest : public QObject {
    Q_OBJECT

    // A user as the account service would give it, for this session unless told otherwise.
    static AppUser userFor(AccountsWorld &world, UserRole role, bool anonymous = false)
    {
        AppUser u = user(role, anonymous ? QString() : QStringLiteral("ann@example.com"));
        u.isAnonymous = anonymous;
        u.account.isAnonymous = anonymous;
        u.allowedPlatforms = AuthService::builtInPlatforms();
        u.activeDeviceId = world.accounts->currentDeviceId();
        return u;
    }

    // A session of this device, so the session test has an id to compare.
    static void signIn(AccountsWorld &world)
    {
        world.localIdentity->createAccount(QStringLiteral("ann@example.com"), QStringLiteral("secret1"));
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
        const QString displaced = AuthWrapper::sessionDisplacedMessage();
        const QString expired = AuthWrapper::accessExpiredMessage();
        const QString clock = AuthWrapper::clockSetBackMessage();
        const QString platform = AuthWrapper::platformNotAllowedMessage();
        QTest::newRow("admin displaced") << UserRole::admin << false << Twist::displaced << all << QString();
        QTest::newRow("viewer displaced") << UserRole::viewer << false << Twist::displaced << all << displaced;
        QTest::newRow("pending displaced") << UserRole::pending << false << Twist::displaced << all << displaced;
        QTest::newRow("anonymous guest never displaced") << UserRole::guest << true << Twist::displaced << all << QString();
        QTest::newRow("admin clock set back") << UserRole::admin << false << Twist::clockSetBack << all << clock;
        QTest::newRow("viewer expired") << UserRole::viewer << false << Twist::expired << all << QString();
        QTest::newRow("pending expired") << UserRole::pending << false << Twist::expired << all << expired;
        QTest::newRow("internal tester expired") << UserRole::internalTester << false << Twist::expired << all << expired;
        QTest::newRow("clock before expiry") << UserRole::pending << false << Twist::expiredAndClockSetBack << all << clock;
        QTest::newRow("admin on MacOS only") << UserRole::admin << false << Twist::none << QStringList{"MacOS"} << QString();
        QTest::newRow("viewer on MacOS only") << UserRole::viewer << false << Twist::none << QStringList{"MacOS"} << platform;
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
        ConsoleCapture console;
        AccountsWorld world;
        signIn(world);
        AppUser u = userFor(world, role, anonymous);
        u.allowedPlatforms = platforms;
        if (twist == Twist::displaced)
            u.activeDeviceId = kOtherDevice;
        if (twist == Twist::expired || twist == Twist::expiredAndClockSetBack)
            u.expiryDate = QDateTime::currentDateTime().addDays(-1);
        if (twist == Twist::clockSetBack || twist == Twist::expiredAndClockSetBack)
            Test::waitFor(world.timeStore.write(QString::fromLatin1(TimeService::lastKnownKey),
                                                TimeService::formatStamp(QDateTime::currentDateTime().addSecs(3600))));

        AuthWrapper *gate = hostGate(world);
        QCOMPARE(gate->route(), AuthWrapper::Route::progress);
        world.provided->set(u);
        waitForDecision(gate);
        if (message.isEmpty()) {
            QCOMPARE(gate->route(), AuthWrapper::Route::dashboard);
            QCOMPARE(gate->currentPage()->objectName(), QStringLiteral("dashboard_screen"));
        } else {
            QCOMPARE(gate->route(), AuthWrapper::Route::unauthorized);
            QCOMPARE(gate->unauthorizedMessage(), message);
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
        world.provided->set(std::nullopt);
        QCOMPARE(gate->route(), AuthWrapper::Route::login);
        QVERIFY(qobject_cast<LoginScreen *>(gate->currentPage()));
    }

    // A user the account service has already told is routed to at once: no progress
    // page is built only to be replaced.
    void knownUserIsRoutedAtOnce()
    {
        AccountsWorld world;
        world.provided->set(std::nullopt);
        auto *gate = new AuthWrapper(world.context);
        world.navigator->push(gate);
        QCOMPARE(gate->route(), AuthWrapper::Route::login);
        QVERIFY(qobject_cast<LoginScreen *>(gate->currentPage()));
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
        world.timeStore.holdNextRead();
        world.provided->set(expired);
        QVERIFY(world.timeStore.isHolding());
        QList<AuthWrapper::Route> routes;
        connect(gate, &AuthWrapper::routeChanged, this, [&routes](AuthWrapper::Route route) { routes << route; });
        world.provided->set(userFor(world, UserRole::viewer));
        world.timeStore.release();
        QTest::qWait(50);
        QCOMPARE(gate->route(), AuthWrapper::Route::dashboard);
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
        QPointer<QWidget> dashboard = gate->currentPage();
        QPointer<QLabel> exam = new QLabel(QStringLiteral("exam"));
        world.navigator->push(exam);

        AppUser renamed = userFor(world, UserRole::pending);
        renamed.displayName = QStringLiteral("Ann B.");
        world.provided->set(renamed);
        QCOMPARE(gate->route(), AuthWrapper::Route::dashboard);
        QTest::qWait(20);
        QCOMPARE(world.navigator->depth(), 2);
        QCOMPARE(world.navigator->currentPage(), exam.data());
        QCOMPARE(gate->currentPage(), dashboard.data());

        AppUser expired = renamed;
        expired.expiryDate = QDateTime::currentDateTime().addDays(-1);
        world.provided->set(expired);
        QTRY_COMPARE(gate->route(), AuthWrapper::Route::unauthorized);
        QCOMPARE(world.navigator->depth(), 1);
        QCOMPARE(world.navigator->currentPage(), gate);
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
        AdminGuard::markAdminOnly(users);
        world.navigator->push(exam);
        world.navigator->push(users);
        world.navigator->push(over);

        AppUser renamed = userFor(world, UserRole::admin);
        renamed.displayName = QStringLiteral("Ann B.");
        world.provided->set(renamed);
        QCOMPARE(world.navigator->depth(), 4);

        world.provided->set(userFor(world, UserRole::viewer));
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
        pendingDefaults["watermarkOpacities"] = Json{{"desktop", "0.3"}};
        Test::waitFor(world.database->set(QStringLiteral("restrictedDefaults/pending"), pendingDefaults));
        AuthWrapper *gate = hostGate(world);

        world.provided->set(userFor(world, UserRole::pending));
        QCOMPARE(SecureScreenService::currentUserRole().value(), std::optional(UserRole::pending));
        QTRY_VERIFY(SecureScreenService::isProtected());
        QTRY_COMPARE(SecureScreenService::getWatermarkOpacity(), 0.3);

        world.provided->set(userFor(world, UserRole::admin));
        QCOMPARE(SecureScreenService::currentUserRole().value(), std::optional(UserRole::admin));
        QTRY_VERIFY(!SecureScreenService::isProtected());
        // The pending role's record is no longer followed.
        Test::waitFor(world.database->set(QStringLiteral("restrictedDefaults/pending/watermarkOpacities/desktop"), "0.9"));
        Test::waitFor(world.database->set(QStringLiteral("restrictedDefaults/admin/watermarkOpacities/desktop"), 0.07));
        QTRY_COMPARE(SecureScreenService::getWatermarkOpacity(), 0.07);
        QCOMPARE(SecureScreenService::watermarkOpacities().value()->at("pending").at("desktop").get<double>(), 0.3);

        world.provided->set(std::nullopt);
        QCOMPARE(gate->route(), AuthWrapper::Route::login);
        QCOMPARE(SecureScreenService::currentUserRole().value(), std::optional(UserRole::guest));
        QVERIFY(!SecureScreenService::isProtected());
        QVERIFY(!gate->lastSeenRole());
    }

    // While it lives the gate follows the configured question provider.
    void followsTheQuestionProvider()
    {
        ConsoleCapture console;
        AccountsWorld world;
        AuthWrapper *gate = hostGate(world);
        Q_UNUSED(gate);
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
        world.provided->set(std::nullopt);
        QCOMPARE(gate->route(), AuthWrapper::Route::login);

        world.authStore.holdNextWrite();
        auto signing = world.accounts->signInWithEmail(QStringLiteral("ann@example.com"), QStringLiteral("secret1"));
        QTRY_VERIFY(world.authStore.isHolding());
        QVERIFY(world.accounts->profileUpkeepRunning());
        AppUser stale = userFor(world, UserRole::viewer);
        stale.activeDeviceId = kOtherDevice;
        world.provided->set(stale);
        QCOMPARE(gate->route(), AuthWrapper::Route::progress);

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
        world.accounts = world.makeAccounts();
        AuthService::setInstance(world.accounts);
        Test::waitFor(world.accounts->restoreSession());
        QCOMPARE(world.accounts->currentDeviceId(), std::optional(session));

        AuthWrapper *gate = hostGate(world);
        AppUser u = userFor(world, UserRole::viewer);
        u.activeDeviceId = kOtherDevice;
        world.provided->set(u);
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
        QTest::newRow("platforms with a hole") << R"({"role":"viewer","allowedPlatforms":[null,"linux","web"]})"
                                               << AuthWrapper::Route::dashboard;
        QTest::newRow("platforms as a map") << R"({"role":"viewer","allowedPlatforms":{"1":"linux"}})"
                                            << AuthWrapper::Route::dashboard;
        QTest::newRow("flag as text") << R"({"role":"viewer","requireBioAuth":"true"})" << AuthWrapper::Route::dashboard;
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
        world.feedFromAccounts();
        signIn(world);
        const QString uid = world.accounts->currentUser()->uid;
        Test::waitFor(world.database->update(QStringLiteral("users/") + uid, parseJson(record)));
        AuthWrapper *gate = hostGate(world);
        QTRY_COMPARE(gate->route(), route);
        QTest::qWait(50);
        QCOMPARE(gate->route(), route);
        if (route == AuthWrapper::Route::dashboard)
            return;
        QVERIFY(gate->unauthorizedMessage().startsWith(AuthWrapper::userRecordErrorMessage(QString()).section(u':', 0, 0)));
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
        PageNavigator::setErrorViewBuilder(&GlobalErrorBoundary::_buildErrorUI);
        const auto reset = qScopeGuard([] { PageNavigator::setErrorViewBuilder({}); });
        int builds = 0;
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
        QCOMPARE(gate->currentPage()->objectName(), QStringLiteral("global_error_view"));
        auto *back = gate->currentPage()->findChild<QPushButton *>(QStringLiteral("go_back_dashboard"));
        QVERIFY(back);
        back->click();
        QTRY_COMPARE(gate->currentPage()->objectName(), QStringLiteral("dashboard_screen"));
        QCOMPARE(gate->route(), AuthWrapper::Route::dashboard);
        QCOMPARE(builds, 2);
    }

    // A language change reaches every page at once: the gate's dashboard, a page pushed
    // over it and the practice screen, which keeps its place.
    void languageChangeReachesEveryPage()
    {
        ConsoleCapture console;
        AccountsWorld world;
        signIn(world);
        AuthWrapper *gate = hostGate(world);
        world.navigator->show();
        world.provided->set(userFor(world, UserRole::admin));
        waitForDecision(gate);
        QCOMPARE(gate->route(), AuthWrapper::Route::dashboard);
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
        QTRY_VERIFY(!exam->controller()->isLoading());
        auto *back = exam->findChild<QAbstractButton *>(QStringLiteral("exam_back"));
        QCOMPARE(back->toolTip(), QStringLiteral("Back"));
        auto *usersTitle = users->findChild<ElidedLabel *>(QStringLiteral("user_management_bar_title"));
        QCOMPARE(usersTitle->fullText(), QStringLiteral("User management"));

        world.l10n.setLocale(QStringLiteral("ja"));
        QCOMPARE(world.navigator->depth(), 3);
        QCOMPARE(world.navigator->currentPage(), exam.data());
        QCOMPARE(back->toolTip(), world.l10n.lookup(QStringLiteral("back")));
        QCOMPARE(back->toolTip(), QStringLiteral("戻る"));
        QCOMPARE(exam->findChild<QLabel *>(QStringLiteral("admin_tools"))->text(), QStringLiteral("管理ツール"));
        QCOMPARE(usersTitle->fullText(), QStringLiteral("ユーザー管理"));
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
        const std::shared_ptr<SimtrialController> controller = exam->controller();
        QTRY_VERIFY(!controller->isLoading());
        QCOMPARE(controller->errorMessage(), std::nullopt);
        QCOMPARE(controller->questions().size(), 3);
        controller->selectAnswer(Json(0));
        controller->nextQuestion();
        controller->selectAnswer(Json(1));

        AppUser displaced = userFor(world, UserRole::viewer);
        displaced.activeDeviceId = kOtherDevice;
        world.provided->set(displaced);
        QTRY_COMPARE(gate->route(), AuthWrapper::Route::unauthorized);
        QTRY_VERIFY(controller->isSubmitted());
        QCOMPARE(world.navigator->depth(), 1);
        QVERIFY(QuitWork::finish(std::chrono::seconds(5)));
        QStringList wrong = Test::waitFor(WrongQuestionsService::instance().getWrongQuestionKeys(QStringLiteral("cisco-200-301")));
        wrong.sort();
        QStringList expected = {QString::number(controller->questions()[1].id), QString::number(controller->questions()[2].id)};
        expected.sort();
        QCOMPARE(wrong, expected);
        QCOMPARE(controller->correctAnswersCount(), 1);
        WrongQuestionsService::setInstance(nullptr);
    }

    void signOutFromTheUnauthorizedScreen()
    {
        ConsoleCapture console;
        AccountsWorld world;
        world.feedFromAccounts();
        signIn(world);
        Test::waitFor(world.database->set(QStringLiteral("users/") + world.accounts->currentUser()->uid
                                              + QStringLiteral("/allowedPlatforms"),
                                          Json::array({"web"})));
        AuthWrapper *gate = hostGate(world);
        QTRY_COMPARE(gate->route(), AuthWrapper::Route::unauthorized);
        QCOMPARE(gate->unauthorizedMessage(), AuthWrapper::platformNotAllowedMessage());
        QVERIFY(gate->unauthorizedMessage().contains(QStringLiteral("(linux)")));
        QTRY_VERIFY(SecureScreenService::isProtected());

        QTest::mouseClick(gate->currentPage()->findChild<QPushButton *>(QStringLiteral("sign_out_action")), Qt::LeftButton);
        QTRY_COMPARE(gate->route(), AuthWrapper::Route::login);
        QVERIFY(!world.accounts->currentUser());
        QCOMPARE(SecureScreenService::currentUserRole().value(), std::optional(UserRole::guest));
        QTRY_VERIFY(!SecureScreenService::isProtected());
    }
};

SIMTRIAL_TEST_SUITE(AuthWrapperTest);
#include "auth_wrapper_test.moc"
