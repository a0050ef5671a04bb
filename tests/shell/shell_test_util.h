#pragma once

#include "core/http_client.h"
#include "services/network_service.h"
#include "services/secure_screen_service.h"

#include <chrono>

namespace ShellTest {
// The shell's process-wide state back to the start, with no IP echo configured and
// a client whose default deadline is short, so a silent peer ends the test quickly.
class ShellState {
public:
    explicit ShellState(std::chrono::milliseconds deadline = std::chrono::milliseconds(500))
    {
        m_http.setDefaultDeadline(deadline);
        HttpClient::setShared(&m_http);
        NetworkService::setPublicIpUrl(QString());
        SecureScreenService::reset();
        SecureScreenService::initialize();
    }
    ~ShellState()
    {
        HttpClient::setShared(nullptr);
        NetworkService::setPublicIpUrl(std::nullopt);
        NetworkService::setClock(nullptr);
        SecureScreenService::reset();
    }
    ShellState(const ShellState &) = delete;
    ShellState &operator=(const ShellState &) = delete;

private:
    HttpClient m_http;
};
} // namespace ShellTest

#include "models/app_user.h"

namespace ShellTest {
inline AppUser user(UserRole role, const QString &email = {}, const QString &uid = QStringLiteral("uid-1"))
{
    AppUser u;
    u.account.uid = uid;
    if (!email.isEmpty())
        u.account.email = email;
    u.role = role;
    u.roleLabel = userRoleLabel(role);
    u.displayName = QStringLiteral("Ann");
    u.showTestAds = true;
    return u;
}
} // namespace ShellTest
