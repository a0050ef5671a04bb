/*
 * Turns a partly filled set of dashboard services into a usable one. A member that already holds
 * something is kept, and an empty one gets a default that mostly forwards to one of the app's
 * singletons. Those defaults look their service up when they are called, not when they are filled
 * in. The clock, the timer factory and the exam page maker stay as they were, so code using them
 * has to cope with empty ones.
 */
#include "screens/dashboard/dashboard_services.h"

#include "repositories/repository_factory.h"
#include "services/update/update_service.h"
#include "services/wrong_questions_service.h"
#include "services/supabase_service.h"
#include "services/ad_service.h"
#include "services/auth_service.h"
#include "services/database_service.h"
#include "services/powersync_service.h"

#include <QDesktopServices>

DashboardServices DashboardServices::resolved() const
{
    // Filling a copy leaves the caller's struct with its gaps, so one fake can be mixed with real
    // services.
    DashboardServices s = *this;
    if (!s.currentInstanceIndex)
        s.currentInstanceIndex = [] { return PowerSyncService::instance().currentInstanceIndex(); };
    if (!s.instanceCount)
        s.instanceCount = [] { return int(PowerSyncService::instance().instanceEndpoints().size()); };
    if (!s.switchInstance)
        s.switchInstance = [](int index) -> QCoro::Task<void> {
            // The handle and the task are locals of the coroutine, so both last until the switch
            // has finished.
            const auto service = PowerSyncService::shared();
            auto switching = service->switchInstance(index);
            co_await switching;
        };
    if (!s.clearLocalData)
        s.clearLocalData = []() -> QCoro::Task<void> {
            const auto service = PowerSyncService::shared();
            auto wiping = service->clearLocalData();
            co_await wiping;
        };
    if (!s.followSync)
        s.followSync = [](QObject *context, std::function<void()> onChange) {
            // The status value is dropped and the present state is not replayed; a listener reads
            // what it needs itself.
            return PowerSyncService::instance().status().subscribe(
                context, [onChange](const PowerSyncStatus &) { onChange(); }, WatchReplay::NewOnly);
        };
    if (!s.repository)
        s.repository = [](const QString &examId) { return RepositoryFactory::shared().getRepository(examId); };
    // Made here and not at first use, so each call without a database creates a new one, which
    // copies of the result then share.
    if (!s.database)
        s.database = std::make_shared<DatabaseService>();
    if (!s.advertisingId)
        s.advertisingId = [] { return AdService::instance().getDeviceAdvertisingId(); };
    if (!s.updateTestDevices)
        s.updateTestDevices = [] { return AdService::instance().updateTestDevices(); };
    if (!s.signOut)
        s.signOut = []() -> QCoro::Task<void> {
            // Without an authentication service there is nothing to sign out of, and the task
            // simply completes.
            if (AuthService *auth = AuthService::instance()) {
                auto signingOut = auth->signOut();
                co_await signingOut;
            }
        };
    if (!s.openUrl)
        s.openUrl = [](const QUrl &url) { return url.isValid() && QDesktopServices::openUrl(url); };
    if (!s.secondaryExams)
        s.secondaryExams = []() -> QCoro::Task<Json> {
            // The gateway lives in the coroutine's frame, so it outlasts the request awaited
            // below.
            SupabaseService gateway;
            auto request = gateway.fetchSecondaryDbExams();
            co_return co_await request;
        };
    if (!s.wrongQuestionsCount)
        s.wrongQuestionsCount = [] { return WrongQuestionsService::instance().getGlobalWrongQuestionsCount(); };
    if (!s.validateTime)
        s.validateTime = [] { return TimeService::instance().validateTime(); };
    if (!s.trustedNow)
        s.trustedNow = [] { return TimeService::instance().now(); };
    if (!s.syncInitialized)
        s.syncInitialized = [] { return PowerSyncService::instance().isInitialized(); };
    if (!s.initializeSync)
        s.initializeSync = []() -> QCoro::Task<void> {
            const auto service = PowerSyncService::shared();
            auto starting = service->initialize();
            co_await starting;
        };
    if (!s.checkForUpdate)
        s.checkForUpdate = [](QWidget *context, bool manual) { return UpdateService::instance().checkForUpdate(context, manual); };
    return s;
}
