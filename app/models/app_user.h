#pragma once

#include "core/json.h"
#include "models/auth_account.h"

#include <QDateTime>
#include <QList>
#include <QMetaType>
#include <QString>
#include <QStringList>
#include <optional>

// Stored as the bare name; administrator screens list the roles in this order.
enum class UserRole { admin, viewer, pending, internalTester, publicTester, guest };
Q_DECLARE_METATYPE(UserRole)

// "admin", "viewer", "pending", "internalTester", "publicTester", "guest".
QString userRoleName(UserRole role);
// "Administrator", "Viewer", "Restricted", "Internal Tester", "Public Tester", "Guest Visitor".
QString userRoleLabel(UserRole role);
QList<UserRole> allUserRoles();
// A record's "role", compared case-insensitively. Anything else, "pending" and a missing
// value read as guest for an anonymous account and as pending otherwise.
UserRole parseUserRole(const std::optional<QString> &stored, bool isAnonymous);
// The same for a raw record value; a value that is not text counts as unknown.
UserRole parseUserRole(const Json &stored, bool isAnonymous);

// The signed-in user as every screen sees it. Built only by the account service; a change
// of the record gives a new value.
struct AppUser {
    AuthAccount account;
    QString displayName;
    UserRole role = UserRole::pending;
    std::optional<QString> photoUrl;
    QString roleLabel;
    std::optional<QDateTime> expiryDate; // none: no expiry
    std::optional<QString> activeDeviceId;
    QStringList allowedPlatforms;
    QStringList allowedDatabases;
    bool requireBioAuth = false;
    bool isGoogleLinked = false;
    bool allowDiscussion = false;
    bool isAnonymous = false;
    bool showTestAds = false;

    // The account's e-mail address, empty text when it has none.
    QString email() const { return account.email.value_or(QString()); }

    bool operator==(const AppUser &) const = default;
};
Q_DECLARE_METATYPE(std::optional<AppUser>)

// The one expiry rule (the gate, the exam opening, the timed-exam setup): access has run
// out when `now` is strictly after the user's expiry date; administrators, viewers and
// users without an expiry date never run out. `now` is the trusted clock's.
bool isAccessExpired(const AppUser &user, const QDateTime &now);
