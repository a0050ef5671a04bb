#include "models/app_user.h"

QString userRoleName(UserRole role)
{
    switch (role) {
    case UserRole::admin: return QStringLiteral("admin");
    case UserRole::viewer: return QStringLiteral("viewer");
    case UserRole::pending: return QStringLiteral("pending");
    case UserRole::internalTester: return QStringLiteral("internalTester");
    case UserRole::publicTester: return QStringLiteral("publicTester");
    case UserRole::guest: return QStringLiteral("guest");
    }
    return QStringLiteral("pending");
}

QString userRoleLabel(UserRole role)
{
    switch (role) {
    case UserRole::admin: return QStringLiteral("Administrator");
    case UserRole::viewer: return QStringLiteral("Viewer");
    case UserRole::pending: return QStringLiteral("Restricted");
    case UserRole::internalTester: return QStringLiteral("Internal Tester");
    case UserRole::publicTester: return QStringLiteral("Public Tester");
    case UserRole::guest: return QStringLiteral("Guest Visitor");
    }
    return QStringLiteral("Restricted");
}

QList<UserRole> allUserRoles()
{
    return {UserRole::admin, UserRole::viewer, UserRole::pending,
            UserRole::internalTester, UserRole::publicTester, UserRole::guest};
}

UserRole parseUserRole(const std::optional<QString> &stored, bool isAnonymous)
{
    const QString lower = stored.value_or(QString()).toLower();
    if (lower == QLatin1String("admin"))
        return UserRole::admin;
    if (lower == QLatin1String("viewer"))
        return UserRole::viewer;
    if (lower == QLatin1String("internaltester"))
        return UserRole::internalTester;
    if (lower == QLatin1String("publictester"))
        return UserRole::publicTester;
    if (lower == QLatin1String("guest"))
        return UserRole::guest;
    return isAnonymous ? UserRole::guest : UserRole::pending;
}

UserRole parseUserRole(const Json &stored, bool isAnonymous)
{
    return parseUserRole(stored.is_string() ? std::optional<QString>(JsonRead::asString(stored)) : std::nullopt,
                         isAnonymous);
}

bool isAccessExpired(const AppUser &user, const QDateTime &now)
{
    if (user.role == UserRole::admin || user.role == UserRole::viewer || !user.expiryDate)
        return false;
    return now > *user.expiryDate;
}
