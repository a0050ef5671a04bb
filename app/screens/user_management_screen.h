#pragma once

#include "build_settings.h"

#include "core/json.h"
#include "core/watch.h"
#include "models/app_user.h"

#include <QColor>
#include <QCoro/QCoroTask>
#include <QDateTime>
#include <QSet>
#include <QString>
#include <QStringList>
#include <QPointer>
#include <QWidget>
#include <functional>
#include <memory>
#include <optional>

class AdminGuard;
class AppContext;
class DatabaseService;
class QDialog;
class QLineEdit;
class QPushButton;
class QVBoxLayout;
class RealtimeDatabase;

// The administrators' live view of every user record: filter by e-mail, guests and
// registered users, and per record role, databases, platforms, expiry, deletion and
// e-mail repair; the guest clean-up, the role defaults page and the reviewer record.
class UserManagementScreen : public QWidget {
    Q_OBJECT
public:
    explicit UserManagementScreen(AppContext &context, QWidget *parent = nullptr);
    ~UserManagementScreen() override;

    struct RoleLook {
        QColor color;
        QString icon;
    };
    // By the stored role text, compared exactly.
    static RoleLook roleLook(const QString &role);
    // Whether the clean-up deletes a record: role exactly "guest", or an e-mail ending
    // with the suffix (an empty suffix matches nothing).
    static bool isGuestRecord(const QString &email, const QString &role, const QString &suffix);
    // The stored value of a list field as texts: a list's elements or a map's values.
    static QStringList storedList(const Json &value);
    // Integer milliseconds as local time; none for anything else.
    static std::optional<QDateTime> storedDate(const Json &value);

    QString guestEmailSuffix() const { return m_guestSuffix; }
    QCoro::Task<void> _deleteAllGuests();
    // Offered in the bar to the owner account only.
    void _showCreateReviewerDialog();
    // The one account that may create reviewer accounts (a build setting; none when empty).
    void setReviewerOwnerAccount(const QString &email);

private:
    void buildPage();
    void showList();
    QWidget *_buildUserCard(const QString &uid, const Json &record, QWidget *parent);
    void _showRoleSelectionDialog(const QString &uid, const QString &email, const QString &currentRole);
    void _manageAllowedDatabases(const QString &uid, const QString &email, const Json &record);
    void _manageAllowedPlatforms(const QString &uid, const QString &email, const Json &stored);
    QCoro::Task<void> _pickExpiryDate(QString uid, QString email, std::optional<QDateTime> current);
    QCoro::Task<void> _confirmDeleteUser(QString uid, QString email);
    QCoro::Task<void> _confirmDeleteAllGuests();
    QCoro::Task<void> _repairUserEmail(QString uid);
    void updateReviewerAction();
    void showError(const QString &error);
    // Runs one write of the user record: a failure shows "Error: …" and leaves the
    // dialog open; success closes the dialog (where one is given) and shows `done`.
    using Write = std::function<QCoro::Task<void>(DatabaseService &)>;
    QCoro::Task<void> writeThenTell(Write write, QPointer<QDialog> dialog, QString done, bool success = true);

    AppContext &m_context;
    AdminGuard *m_guard;
    std::shared_ptr<DatabaseService> m_database;
    std::shared_ptr<RealtimeDatabase> m_realtime;
    QString m_guestSuffix;
    QString m_searchText;
    Subscription m_usersSubscription;
    Subscription m_userSubscription;
    // The latest event of the users node: none while the first is awaited.
    std::optional<Json> m_users;
    std::optional<QString> m_listError;
    QSet<QString> m_profileUpkeepStarted;

    QLineEdit *m_search = nullptr;
    QPushButton *m_reviewerAction = nullptr;
    QString m_reviewerOwner = QString::fromUtf8(BuildSettings::reviewerOwnerAccount);
    QVBoxLayout *m_list = nullptr;
};
