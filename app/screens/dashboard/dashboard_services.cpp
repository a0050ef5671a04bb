#include "screens/dashboard/dashboard_services.h"

#include "repositories/repository_factory.h"
#include "services/ad_service.h"
#include "services/auth_service.h"
#include "services/database_service.h"
#include "services/powersync_service.h"

#include <QDesktopServices>

DashboardServices DashboardServices::resolved() const
{
    DashboardServices s = *this;
    if (!s.currentInstanceIndex)
        s.currentInstanceIndex = [] { return PowerSyncService::instance().currentInstanceIndex(); };
    if (!s.instanceCount)
        s.instanceCount = [] { return int(PowerSyncService::instance().instanceEndpoints().size()); };
    if (!s.switchInstance)
        s.switchInstance = [](int index) -> QCoro::Task<void> {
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
    if (!s.repository)
        s.repository = [](const QString &examId) { return RepositoryFactory::shared().getRepository(examId); };
    if (!s.database)
        s.database = std::make_shared<DatabaseService>();
    if (!s.advertisingId)
        s.advertisingId = [] { return AdService::instance().getDeviceAdvertisingId(); };
    if (!s.updateTestDevices)
        s.updateTestDevices = [] { return AdService::instance().updateTestDevices(); };
    if (!s.signOut)
        s.signOut = []() -> QCoro::Task<void> {
            if (AuthService *auth = AuthService::instance()) {
                auto signingOut = auth->signOut();
                co_await signingOut;
            }
        };
    if (!s.openUrl)
        s.openUrl = [](const QUrl &url) { return url.isValid() && QDesktopServices::openUrl(url); };
    return s;
}
