#pragma once

#include "models/app_user.h"
#include "services/provided_user.h"

#include <QObject>
#include <QString>
#include <memory>
#include <optional>

class AppContext;
class QWidget;

// Whether the signed-in user holds the administrator role, followed live on the
// provided user stream. Everything an administrator alone may do asks allowed() (or
// permits()) at the start of each write, and follows changed() to close what a demoted
// user still has open; a page that is for administrators only is marked so that the
// access gate can take it off the stack.
class AdminGuard : public QObject {
    Q_OBJECT
public:
    // Without a user stream nobody is allowed.
    AdminGuard(const AppContext &context, QObject *parent);
    AdminGuard(std::shared_ptr<ProvidedUser> user, QObject *parent);
    ~AdminGuard() override;

    bool allowed() const { return m_allowed; }
    const std::optional<AppUser> &user() const { return m_user; }
    // allowed(); a refusal is logged with what was refused.
    bool permits(const QString &action) const;
    // Whether the signed-in account's e-mail is `email` (never for an empty one).
    bool isAccount(const QString &email) const;

    static bool isAdmin(const std::optional<AppUser> &user);

    // Pages that are for administrators only.
    static void markAdminOnly(QWidget *page);
    static bool isAdminOnly(const QWidget *page);
    // Dialogs of an administrator tool on a page that others use too.
    static void markAdminDialog(QWidget *dialog);
    // Rejects every open dialog under `owner`; with adminOnly, only the marked ones.
    static void closeDialogs(QWidget *owner, bool adminOnly);

Q_SIGNALS:
    void changed(bool allowed);

private:
    void follow(std::shared_ptr<ProvidedUser> user);

    std::optional<AppUser> m_user;
    bool m_allowed = false;
    Subscription m_subscription;
};
