/*
 * Decides per user whether ads appear and which unit serves them, and keeps one app-open ad ready
 * to show. init() starts the provider, hands it the test device ids and then preloads; showing
 * uses up the ad, and its dismissal or failure starts the next load. The held ad, the loading flag
 * and the unsupported flag are shared by these paths: once noteFailure() has set the last one,
 * updateTestDevices() and loadAppOpenAd() return at once.
 */
#include "services/ad_service.h"

#include "build_settings.h"
#include "core/async.h"
#include "core/console.h"
#include "core/errors.h"
#include "core/silent_report.h"
#include "platform/ad_provider.h"
#include "services/database_service.h"

#include <QCoreApplication>
#include <QTimer>

namespace {
std::shared_ptr<AdService> &slot()
{
    static std::shared_ptr<AdService> service;
    return service;
}

// Tells the type by rethrowing, so the pointer must hold an exception: std::rethrow_exception has
// undefined behaviour on null. Other exceptions are swallowed here and give false.
bool isUnsupportedFailure(std::exception_ptr error)
{
    try {
        std::rethrow_exception(error);
    } catch (const MissingPluginException &) {
        return true;
    } catch (...) {
    }
    return false;
}
} // namespace

const AdService::Units &AdService::testUnits()
{
    static const Units units{QStringLiteral("ca-app-pub-3940256099942544/5662855259"),
                             QStringLiteral("ca-app-pub-3940256099942544/2934735716"),
                             QStringLiteral("ca-app-pub-3940256099942544/3986624511")};
    return units;
}

AdService::AdService() : AdService(Dependencies{}) {}

// A null provider is replaced at once, so m_provider can be dereferenced without a check. Trimming
// turns a blank build setting into an empty unit, which loadAppOpenAd() treats as nothing to load.
AdService::AdService(Dependencies dependencies)
    : m_provider(dependencies.provider ? std::move(dependencies.provider) : std::make_shared<UnsupportedAdProvider>()),
      m_testDevices(std::move(dependencies.testDevices)), m_clock(Clock::orSystem(dependencies.clock)),
      m_production(dependencies.productionUnits.value_or(Units{QString::fromUtf8(BuildSettings::adUnitAppOpen).trimmed(),
                                                               QString::fromUtf8(BuildSettings::adUnitBanner).trimmed(),
                                                               QString::fromUtf8(BuildSettings::adUnitNative).trimmed()}))
{
    if (!m_testDevices)
        m_testDevices = []() -> QCoro::Task<QStringList> {
            // Lives in the coroutine frame, so it outlasts the suspended query.
            DatabaseService database;
            co_return co_await database.getTestDevices();
        };
}

AdService &AdService::instance()
{
    if (!slot())
        slot() = std::make_shared<AdService>();
    return *slot();
}

void AdService::setInstance(std::shared_ptr<AdService> service) { slot() = std::move(service); }

// The flag is set here and never cleared, so one unsupported failure from any caller stops later
// loads.
bool AdService::noteFailure(std::exception_ptr error)
{
    const bool unsupported = isUnsupportedFailure(error);
    if (unsupported)
        m_unsupported = true;
    return unsupported;
}

QCoro::Task<void> AdService::init()
{
    try {
        co_await m_provider->initialize();
    } catch (...) {
        noteFailure(std::current_exception());
        Console::print(QStringLiteral("⚠️ AdService: Failed to initialize: ") + SilentReport::describe(std::current_exception()));
        co_return;
    }
    // Runs before the first load so that the ids are in place when that ad is requested. It
    // swallows its own failures, so a failed query still lets the load go ahead unless it was an
    // unsupported one.
    co_await updateTestDevices();
    co_await loadAppOpenAd(std::nullopt);
}

void AdService::updateTestMode(bool enabled)
{
    m_isTestModeGlobal = enabled;
    Console::print(QStringLiteral("📢 AdService: Global Test Mode updated to: ") + (enabled ? QStringLiteral("true") : QStringLiteral("false")));
}

QCoro::Task<void> AdService::updateTestDevices()
{
    if (m_unsupported)
        co_return;
    try {
        const QStringList ids = co_await m_testDevices();
        Console::print(QStringLiteral("📢 AdService: Loading %1 registered test devices from DB").arg(ids.size()));
        // Reached only after the query succeeds; a failed one leaves the provider's ids as they
        // were.
        m_provider->setTestDeviceIds(ids);
    } catch (...) {
        noteFailure(std::current_exception());
        Console::print(QStringLiteral("⚠️ AdService: Failed to update test devices: ") + SilentReport::describe(std::current_exception()));
    }
}

// Bypasses noteFailure(), so an unsupported answer here gives nullopt without stopping ad loads.
QCoro::Task<std::optional<QString>> AdService::getDeviceAdvertisingId()
{
    try {
        co_return co_await m_provider->advertisingId();
    } catch (const MissingPluginException &e) {
        Console::print(QStringLiteral("⚠️ AdService: PlatformException while getting advertising ID: ") + e.message());
    } catch (const std::exception &e) {
        Console::print(QStringLiteral("⚠️ AdService: Error getting advertising ID: ") + QString::fromUtf8(e.what()));
    }
    co_return std::nullopt;
}

bool AdService::shouldShowAds(const std::optional<AppUser> &user) const
{
    if (!user)
        return true;
    switch (user->role) {
    case UserRole::viewer:
        return false;
    case UserRole::admin:
    case UserRole::internalTester:
        // For these roles one setting answers both questions: true shows ads and makes unitFor()
        // pick the test unit, false shows none.
        return user->showTestAds;
    case UserRole::guest:
    case UserRole::pending:
    case UserRole::publicTester:
        break;
    }
    return true;
}

// The anonymous check comes before the role, so an anonymous pending user gets the test unit while
// a signed-in pending one gets production. The global test mode is reached only by viewer, as the
// other roles listed return earlier.
QString AdService::unitFor(const std::optional<AppUser> &user, const QString &test, const QString &production) const
{
    if (!user || user->isAnonymous)
        return test;
    switch (user->role) {
    case UserRole::guest:
    case UserRole::publicTester:
        return test;
    case UserRole::admin:
    case UserRole::internalTester:
        return user->showTestAds ? test : production;
    case UserRole::pending:
        return production;
    case UserRole::viewer:
        break;
    }
    return m_isTestModeGlobal ? test : production;
}

QString AdService::getAppOpenAdUnitId(const std::optional<AppUser> &user) const
{
    return unitFor(user, testUnits().appOpen, m_production.appOpen);
}

QString AdService::getBannerAdUnitId(const std::optional<AppUser> &user) const
{
    return unitFor(user, testUnits().banner, m_production.banner);
}

QString AdService::getNativeAdvancedAdUnitId(const std::optional<AppUser> &user) const
{
    return unitFor(user, testUnits().native, m_production.native);
}

QCoro::Task<void> AdService::loadAppOpenAd(std::optional<AppUser> user)
{
    // One ad is held and one load runs at a time. No suspension lies between this check and
    // setting m_appOpenLoading, so a second call made during the await returns here.
    if (m_appOpenAd || m_appOpenLoading || m_unsupported)
        co_return;
    const QString unit = getAppOpenAdUnitId(user);
    if (unit.isEmpty())
        co_return;
    m_appOpenLoading = true;
    Console::print(QStringLiteral("📢 AdService: Loading App Open Ad (%1)...").arg(unit));
    std::shared_ptr<LoadedAd> ad;
    try {
        ad = co_await m_provider->loadAppOpen(unit);
    } catch (...) {
        noteFailure(std::current_exception());
        Console::print(QStringLiteral("⚠️ AdService: Failed to load App Open Ad: ") + SilentReport::describe(std::current_exception()));
    }
    // Cleared after success and failure alike; left set, it would block later loads.
    m_appOpenLoading = false;
    if (ad) {
        Console::print(QStringLiteral("📢 AdService: App Open Ad loaded successfully."));
        m_appOpenAd = std::move(ad);
    }
}

// Empties m_appOpenAd at once and delays only the destruction, so a loadAppOpenAd() right after it
// passes the held-ad check.
void AdService::releaseAppOpenAd()
{
    // The ad owns the callback that may be running now: let it go from the event loop.
    QTimer::singleShot(0, qApp, [ad = std::move(m_appOpenAd)] {});
    m_appOpenAd.reset();
}

void AdService::showAppOpenAdIfAvailable(std::optional<AppUser> user)
{
    if (!shouldShowAds(user)) {
        Console::print(QStringLiteral("📢 AdService: App Open Ad skipped (Ads disabled for user)."));
        return;
    }
    if (m_lastDismissal) {
        // Whole seconds, rounded down: 299,999 ms after a dismissal gives 299, so the ad is
        // skipped with 1s remaining; 300,000 ms gives 300 and passes.
        const qint64 elapsed = (m_clock.msecsSinceEpoch() - *m_lastDismissal) / 1000;
        if (elapsed < kAppOpenPauseSeconds) {
            Console::print(QStringLiteral("📢 AdService: App Open Ad skipped (Frequency Capped). Remaining: %1s")
                               .arg(kAppOpenPauseSeconds - elapsed));
            return;
        }
    }
    if (!m_appOpenAd) {
        Console::print(QStringLiteral("📢 AdService: App Open Ad not ready. Preloading..."));
        spawn(loadAppOpenAd(user), QStringLiteral("AdService.loadAppOpenAd"));
        return;
    }
    // A second owner keeps the ad alive until show() returns, even if the catch below resets the
    // member.
    std::shared_ptr<LoadedAd> ad = m_appOpenAd;
    LoadedAd::ShowCallbacks callbacks;
    callbacks.shown = [] { Console::print(QStringLiteral("📢 AdService: App Open Ad showed full screen.")); };
    callbacks.dismissed = [this, user] {
        Console::print(QStringLiteral("📢 AdService: App Open Ad dismissed."));
        releaseAppOpenAd();
        // Only a dismissal starts the pause; a failed show leaves the time as it was, so it does
        // not hold back the next attempt.
        m_lastDismissal = m_clock.msecsSinceEpoch();
        spawn(loadAppOpenAd(user), QStringLiteral("AdService.loadAppOpenAd"));
    };
    callbacks.failed = [this, user](const QString &error) {
        Console::print(QStringLiteral("⚠️ AdService: App Open Ad failed to show: ") + error);
        releaseAppOpenAd();
        spawn(loadAppOpenAd(user), QStringLiteral("AdService.loadAppOpenAd"));
    };
    try {
        ad->show(std::move(callbacks));
    } catch (const std::exception &e) {
        Console::print(QStringLiteral("⚠️ AdService: PlatformException during App Open Ad show: ") + QString::fromUtf8(e.what()));
        m_appOpenAd.reset();
        spawn(loadAppOpenAd(user), QStringLiteral("AdService.loadAppOpenAd"));
    }
}
