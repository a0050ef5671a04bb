/*
 * Fills the dashboard's shared target record with factories for four administrator pages; a new
 * page is built on every call of a factory.
 */
#include "screens/admin_screens.h"

#include "core/ui/app_context.h"
#include "core/ui/page_navigator.h"
#include "screens/admin_approval_screen.h"
#include "screens/approval_status_screen.h"
#include "screens/dashboard/dashboard_services.h"
#include "screens/restricted_defaults_screen.h"
#include "screens/user_management_screen.h"

void registerAdminScreens(AppContext &context)
{
    // The record is created only when the context holds none, so targets set by an earlier
    // registration survive.
    auto targets = context.get<DashboardTargets>();
    if (!targets) {
        targets = std::make_shared<DashboardTargets>();
        context.set<DashboardTargets>(targets);
    }
    // The stored factories keep this pointer, so the context must outlive them.
    AppContext *shared = &context;
    targets->approvalStatus = [shared] { return new ApprovalStatusScreen(*shared); };
    targets->adminApproval = [shared] { return new AdminApprovalScreen(*shared); };
    targets->userManagement = [shared] { return new UserManagementScreen(*shared); };
    targets->restrictedDefaults = [shared] { return new RestrictedDefaultsScreen(*shared); };
}
