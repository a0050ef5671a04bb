/*
 * Keeps a copy of the user from the provided stream and a flag for the administrator role, and
 * emits changed() when the flag flips. Both constructors go through follow(), which seeds the pair
 * from the stream's current value and then subscribes. A stream failure clears the user and the
 * right. The static helpers touch no guard state: they tag pages and dialogs with dynamic
 * properties, which isAdminOnly() and closeDialogs() read back.
 */
#include "services/admin_guard.h"

#include "core/console.h"
#include "core/ui/app_context.h"

#include <QDialog>
#include <QPointer>
#include <QWidget>

namespace {
constexpr const char *kAdminOnly = "adminOnly";
constexpr const char *kAdminDialog = "adminDialog";
} // namespace

AdminGuard::AdminGuard(const AppContext &context, QObject *parent) : QObject(parent)
{
    follow(context.get<ProvidedUser>());
}

AdminGuard::AdminGuard(std::shared_ptr<ProvidedUser> user, QObject *parent) : QObject(parent)
{
    follow(std::move(user));
}

AdminGuard::~AdminGuard() = default;

void AdminGuard::follow(std::shared_ptr<ProvidedUser> user)
{
    setObjectName(QStringLiteral("admin_guard"));
    if (!user)
        return;
    // The starting value is read here and the subscription takes new ones only, so construction
    // emits nothing; a listener reads allowed() once for the initial state.
    if (user->value())
        m_user = *user->value();
    m_allowed = isAdmin(m_user);
    m_subscription = user->subscribe(
        this,
        [this](const std::optional<AppUser> &next) {
            // Stored before the comparison, so user() follows a changed e-mail even when the role,
            // and with it changed(), stays quiet.
            m_user = next;
            const bool allowed = isAdmin(next);
            if (allowed == m_allowed)
                return;
            m_allowed = allowed;
            Q_EMIT changed(allowed);
        },
        // A failing stream says nothing about the user: rights end with it.
        [this](std::exception_ptr) {
            m_user.reset();
            if (!m_allowed)
                return;
            m_allowed = false;
            Q_EMIT changed(false);
        },
        WatchReplay::NewOnly);
}

bool AdminGuard::permits(const QString &action) const
{
    if (!m_allowed)
        Console::print(QStringLiteral("⛔ [AdminGuard] Refused, not an administrator: ") + action);
    return m_allowed;
}

bool AdminGuard::isAccount(const QString &email) const
{
    const QString wanted = email.trimmed();
    return !wanted.isEmpty() && m_user && m_user->email() == wanted;
}

bool AdminGuard::isAdmin(const std::optional<AppUser> &user)
{
    return user && user->role == UserRole::admin;
}

void AdminGuard::markAdminOnly(QWidget *page)
{
    if (page)
        page->setProperty(kAdminOnly, true);
}

bool AdminGuard::isAdminOnly(const QWidget *page)
{
    return page && page->property(kAdminOnly).toBool();
}

void AdminGuard::markAdminDialog(QWidget *dialog)
{
    if (dialog)
        dialog->setProperty(kAdminDialog, true);
}

void AdminGuard::closeDialogs(QWidget *owner, bool adminOnly)
{
    if (!owner)
        return;
    // Rejecting one may close or delete another (a confirmation over its tools dialog).
    QList<QPointer<QDialog>> open;
    // Prepending reverses findChildren()'s parent-first order, so a nested dialog is rejected
    // before the one that holds it.
    for (QDialog *dialog : owner->findChildren<QDialog *>())
        if (dialog->isVisible() && (!adminOnly || dialog->property(kAdminDialog).toBool()))
            open.prepend(dialog);
    for (const QPointer<QDialog> &dialog : open)
        if (dialog && dialog->isVisible())
            dialog->reject();
}
