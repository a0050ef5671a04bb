/*
 * Checks who is shown ads, which ad unit a user gets, and how app-open ads and the two placement
 * widgets load, show and clear. A fake provider records each requested unit and hands out fake
 * ads, while a manual clock moves time by hand, so the pause between app-open ads is tested
 * without waiting. Many outcomes are read from console lines, so a ConsoleCapture has to exist
 * before the call that prints them. Loads are asynchronous: the cases either wait for the task or
 * poll with QTRY macros.
 */
#include "core/errors.h"
#include "core/ui/app_context.h"
#include "core/ui/page_navigator.h"
#include "platform/ad_provider.h"
#include "services/ad_service.h"
#include "services/provided_user.h"
#include "shell_test_util.h"
#include "support/console_capture.h"
#include "support/test_metatypes.h"
#include "support/test_main.h"
#include "support/wait_for.h"
#include "widgets/ad_placement_widget.h"

#include <QLabel>
#include <QTest>

using namespace std::chrono_literals;
using namespace ShellTest;

namespace {
// An ad that reports itself shown at once but is dismissed only when a test calls the stored
// callback.
class FakeAd : public LoadedAd {
public:
    explicit FakeAd(QSize size) : m_size(size) {}
    QWidget *createView(QWidget *parent) override { return new QLabel(QStringLiteral("ad"), parent); }
    QSize size() const override { return m_size; }
    void show(ShowCallbacks callbacks) override
    {
        // The parameter hides the member of the same name, hence this->. After the move the
        // parameter must not be used, so shown is called through the member.
        this->callbacks = std::move(callbacks);
        if (this->callbacks.shown)
            this->callbacks.shown();
    }
    ShowCallbacks callbacks;

private:
    QSize m_size;
};

// Requests are recorded before the failure check, so a failed load leaves its unit in the list
// too. The fail flag covers app-open and banner loads; native loads ignore it.
class FakeAdProvider : public AdProvider {
public:
    QCoro::Task<void> initialize() override { co_return; }
    void setTestDeviceIds(const QStringList &ids) override { testDevices = ids; }
    QCoro::Task<std::optional<QString>> advertisingId() override { co_return QStringLiteral("ad-id"); }
    QCoro::Task<std::shared_ptr<LoadedAd>> loadAppOpen(QString unit) override
    {
        requests << unit;
        if (fail)
            throw AppError(QStringLiteral("No fill"));
        // Replaced on each successful load: a test must fetch the callbacks of a shown ad from
        // here before the next load overwrites it.
        lastAppOpen = std::make_shared<FakeAd>(QSize());
        co_return std::shared_ptr<LoadedAd>(lastAppOpen);
    }
    // The offered width is ignored. An empty bannerSize plays a platform that cannot give a size.
    QCoro::Task<std::optional<QSize>> adaptiveBannerSize(int) override { co_return bannerSize; }
    QCoro::Task<std::shared_ptr<LoadedAd>> loadBanner(QString unit, QSize size) override
    {
        requests << unit;
        if (fail)
            throw AppError(QStringLiteral("No fill"));
        co_return std::make_shared<FakeAd>(size);
    }
    QCoro::Task<std::shared_ptr<LoadedAd>> loadNative(QString unit) override
    {
        requests << unit;
        co_return std::make_shared<FakeAd>(QSize(300, 90));
    }

    QStringList requests;
    QStringList testDevices;
    std::optional<QSize> bannerSize = QSize(320, 50);
    std::shared_ptr<FakeAd> lastAppOpen;
    bool fail = false;
};

// The flag exists on the user and on its account; both are set so the two agree.
AppUser anonymousGuest()
{
    AppUser u = user(UserRole::guest);
    u.isAnonymous = true;
    u.account.isAnonymous = true;
    return u;
}

AppUser withTestAds(UserRole role, bool showTestAds)
{
    AppUser u = user(role, QStringLiteral("a@example.com"));
    u.showTestAds = showTestAds;
    return u;
}

// These names differ from each other and from the test units, so a comparison shows both the kind
// of ad and the set it came from.
const AdService::Units kProduction{QStringLiteral("prod-open"), QStringLiteral("prod-banner"), QStringLiteral("prod-native")};
} // namespace

class AdServiceTest : public QObject {
    Q_OBJECT
private:
    // The provider is shared with the service so a test can still read its requests. The clock is
    // passed as a bare pointer and must outlive the service, which holds because services are
    // locals of a test function and the clock is replaced only in init().
    std::shared_ptr<FakeAdProvider> m_provider;
    std::unique_ptr<ManualClock> m_clock;

    // Passing empty Units gives a service with no production units, while the default gives it
    // kProduction.
    std::unique_ptr<AdService> makeService(std::optional<AdService::Units> production = kProduction)
    {
        AdService::Dependencies d;
        d.provider = m_provider;
        d.clock = m_clock.get();
        d.testDevices = []() -> QCoro::Task<QStringList> { co_return QStringList{QStringLiteral("dev-1"), QStringLiteral("dev-2")}; };
        d.productionUnits = production;
        return std::make_unique<AdService>(std::move(d));
    }

private Q_SLOTS:
    // Qt Test calls this before each test function and each data row, so no requests or clock time
    // carry over.
    void init()
    {
        m_provider = std::make_shared<FakeAdProvider>();
        m_clock = std::make_unique<ManualClock>();
    }

    // Being shown ads and getting a test unit are separate answers. A viewer in test mode sees no
    // ads yet gets the test unit, while a pending user in test mode sees ads from the production
    // unit. For an administrator or internal tester the user's own showTestAds decides, even
    // against the global mode: with it off and the global mode on, the row expects no ads and the
    // production unit.
    void whoSeesAdsAndWhichUnit_data()
    {
        QTest::addColumn<std::optional<AppUser>>("user");
        QTest::addColumn<bool>("testModeGlobal");
        QTest::addColumn<bool>("shown");
        QTest::addColumn<bool>("testUnit");
        const auto some = [](AppUser u) { return std::optional<AppUser>(std::move(u)); };
        QTest::newRow("signed out") << std::optional<AppUser>() << true << true << true;
        QTest::newRow("anonymous") << some(anonymousGuest()) << false << true << true;
        QTest::newRow("guest") << some(user(UserRole::guest, QStringLiteral("g@example.com"))) << false << true << true;
        QTest::newRow("viewer, test mode") << some(user(UserRole::viewer)) << true << false << true;
        QTest::newRow("viewer, live") << some(user(UserRole::viewer)) << false << false << false;
        QTest::newRow("admin, test ads") << some(withTestAds(UserRole::admin, true)) << false << true << true;
        QTest::newRow("admin, no test ads") << some(withTestAds(UserRole::admin, false)) << true << false << false;
        QTest::newRow("internal tester, no test ads") << some(withTestAds(UserRole::internalTester, false)) << true << false << false;
        QTest::newRow("pending, test mode") << some(user(UserRole::pending)) << true << true << false;
        QTest::newRow("public tester") << some(user(UserRole::publicTester)) << false << true << true;
    }
    void whoSeesAdsAndWhichUnit()
    {
        QFETCH(std::optional<AppUser>, user);
        QFETCH(bool, testModeGlobal);
        QFETCH(bool, shown);
        QFETCH(bool, testUnit);
        auto service = makeService();
        service->updateTestMode(testModeGlobal);
        QCOMPARE(service->shouldShowAds(user), shown);
        // The unit is asked for even in rows where no ads are shown, and the three kinds must make
        // the same choice.
        QCOMPARE(service->getAppOpenAdUnitId(user), testUnit ? AdService::testUnits().appOpen : kProduction.appOpen);
        QCOMPARE(service->getBannerAdUnitId(user), testUnit ? AdService::testUnits().banner : kProduction.banner);
        QCOMPARE(service->getNativeAdvancedAdUnitId(user), testUnit ? AdService::testUnits().native : kProduction.native);
    }

    void initSetsTestDevicesAndPreloads()
    {
        auto service = makeService();
        ConsoleCapture console;
        Test::waitFor(service->init());
        QCOMPARE(m_provider->testDevices, (QStringList{"dev-1", "dev-2"}));
        // Comparing the whole list proves that exactly one load was made. No user is known yet, so
        // it takes the test unit.
        QCOMPARE(m_provider->requests, QStringList{AdService::testUnits().appOpen});
        QVERIFY(service->hasAppOpenAd());
        QCOMPARE(console.matching(QStringLiteral("📢 AdService: Loading 2 registered test devices from DB")).size(), 1);
    }

    // The pause runs from the dismissal, not from the showing. Console matches add up over the
    // whole capture, so a count still at 1 means no further showing and 2 means one more.
    void appOpenPausesFiveMinutesAfterDismissal()
    {
        auto service = makeService();
        ConsoleCapture console;
        // Nothing loaded: preload, show nothing.
        service->showAppOpenAdIfAvailable(std::nullopt);
        QCOMPARE(console.matching(QStringLiteral("App Open Ad not ready. Preloading...")).size(), 1);
        // The call above showed nothing and only started a load, so the ad is polled for.
        QTRY_VERIFY(service->hasAppOpenAd());

        service->showAppOpenAdIfAvailable(std::nullopt);
        QCOMPARE(console.matching(QStringLiteral("App Open Ad showed full screen.")).size(), 1);
        // Dismissing starts the five minutes and also loads the next ad, so the refusal below
        // cannot come from a missing ad.
        m_provider->lastAppOpen->callbacks.dismissed();
        QTRY_VERIFY(service->hasAppOpenAd());

        // 4:59 of 5:00 have passed, so 1s remains and the ad is refused. One more second reaches
        // exactly 5:00, which already counts as over.
        m_clock->advance(4min + 59s);
        service->showAppOpenAdIfAvailable(std::nullopt);
        QCOMPARE(console.matching(QStringLiteral("App Open Ad skipped (Frequency Capped). Remaining: 1s")).size(), 1);
        QCOMPARE(console.matching(QStringLiteral("App Open Ad showed full screen.")).size(), 1);
        m_clock->advance(1s);
        service->showAppOpenAdIfAvailable(std::nullopt);
        QCOMPARE(console.matching(QStringLiteral("App Open Ad showed full screen.")).size(), 2);

        // The viewer is turned away for having no ads, and the log line names that reason instead
        // of the pause.
        service->showAppOpenAdIfAvailable(user(UserRole::viewer));
        QCOMPARE(console.matching(QStringLiteral("App Open Ad skipped (Ads disabled for user).")).size(), 1);
    }

    void failedOrEmptyLoadsClearTheFlag()
    {
        auto service = makeService();
        m_provider->fail = true;
        ConsoleCapture console;
        Test::waitFor(service->loadAppOpenAd(std::nullopt));
        // A flag left set after a failure would make the service look busy for good.
        QVERIFY(!service->isAppOpenLoading());
        QVERIFY(!service->hasAppOpenAd());
        QCOMPARE(console.matching(QStringLiteral("⚠️ AdService: Failed to load App Open Ad: No fill")).size(), 1);

        // A pending user takes the production unit; none configured requests nothing.
        auto unconfigured = makeService(AdService::Units{});
        // Both services use the same provider, and the failed load above was recorded; without the
        // clear the emptiness check would fail.
        m_provider->requests.clear();
        Test::waitFor(unconfigured->loadAppOpenAd(user(UserRole::pending)));
        QVERIFY(m_provider->requests.isEmpty());
        QVERIFY(!unconfigured->isAppOpenLoading());
    }

    // Test mode is never switched on here, so the guest loads test units, the viewer gets no ads
    // and the pending user loads production units.
    void placementsFollowTheProvidedUser()
    {
        auto service = makeService();
        auto provided = std::make_shared<ProvidedUser>(std::optional(user(UserRole::guest)));
        AppContext context;
        context.set<ProvidedUser>(provided);
        QWidget host;
        BannerAdWidget banner(context, service.get(), &host);
        NativeAdCardWidget card(context, service.get(), &host);
        QTRY_VERIFY(banner.isLoaded());
        QTRY_VERIFY(card.isLoaded());
        QCOMPARE(banner.height(), 50);
        // The card adds 12 to the height of its ad: 90 + 12 = 102. The banner takes the 50 of its
        // ad unchanged.
        QCOMPARE(card.height(), 90 + 12);

        provided->set(user(UserRole::viewer));
        // Checked without polling: the widgets must drop their ads and collapse within the set()
        // call itself.
        QVERIFY(!banner.isLoaded() && !banner.ad());
        QVERIFY(!card.isLoaded() && !card.ad());
        QCOMPARE(banner.height(), 0);
        QCOMPARE(card.height(), 0);

        // Allowed again: a fresh load.
        provided->set(user(UserRole::pending));
        QTRY_VERIFY(banner.isLoaded());
        // The guest's banner came from the test unit, so this count holds only the load made for
        // the pending user.
        QCOMPARE(m_provider->requests.count(kProduction.banner), 1);
    }

    void bannerWithoutSizeStaysEmpty()
    {
        auto service = makeService();
        m_provider->bannerSize.reset();
        AppContext context;
        ConsoleCapture console;
        BannerAdWidget banner(context, service.get());
        // The context has no ProvidedUser, yet the banner gets as far as asking for a size. It
        // stops there, before any unit is requested.
        QTRY_COMPARE(console.matching(QStringLiteral("[BannerAdWidget] Unable to determine adaptive banner size.")).size(), 1);
        QVERIFY(!banner.isLoaded());
        QCOMPARE(banner.height(), 0);
        QVERIFY(m_provider->requests.isEmpty());
    }

    void unsupportedPlatformPrintsOneLine()
    {
        AdService service(AdService::Dependencies{std::make_shared<UnsupportedAdProvider>(), {}, m_clock.get(), kProduction});
        AppContext context;
        ConsoleCapture console;
        Test::waitFor(service.init());
        BannerAdWidget banner(context, &service);
        NativeAdCardWidget card(context, &service);
        Test::waitFor(service.loadAppOpenAd(std::nullopt));
        service.showAppOpenAdIfAvailable(std::nullopt);
        // Lets work queued by the widgets run first, so a late second message would still be
        // counted below.
        QCoreApplication::processEvents();
        QVERIFY(service.isUnsupported());
        QVERIFY(!banner.isLoaded() && !card.isLoaded());
        QCOMPARE(banner.height(), 0);
        const QStringList failures = console.matching(QStringLiteral("MissingPluginException"));
        // Init, two widgets, a load and a show all meet the unsupported provider, but the failure
        // may be printed only once.
        QCOMPARE(failures.size(), 1);
        QVERIFY(!service.isAppOpenLoading());
    }
};

SIMTRIAL_TEST_SUITE(AdServiceTest);
#include "ad_service_test.moc"
