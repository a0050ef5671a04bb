#pragma once

#include "core/clock.h"
#include "core/json.h"
#include "core/watch.h"
#include "models/app_user.h"
#include "platform/accounts/auth_client.h"
#include "platform/accounts/google_sign_in.h"
#include "services/hosted_auth.h"
#include "services/user_record_store.h"

#include <QObject>
#include <QPointer>
#include <deque>
#include <functional>
#include <memory>
#include <optional>

class AuthService;
class SecureStore;

// A new account was made, but the sign-in that follows did not finish; the account
// stays and can be signed in to. message() is the reason.
class AccountCreatedError : public AppError {
public:
    AccountCreatedError(QString email, QString reason) : AppError(std::move(reason)), m_email(std::move(email)) {}
    const QString &email() const noexcept { return m_email; }

private:
    QString m_email;
};

// The stream of the signed-in user: the account plus its live record, converted one
// record at a time in arrival order. none while signed out.
class AuthUserStream : public QObject {
    Q_OBJECT
public:
    ~AuthUserStream() override;
    Watch<std::optional<AppUser>> &watch() { return m_watch; }

private:
    friend class AuthService;
    explicit AuthUserStream(AuthService &service);
    void onAccount(const std::optional<AuthAccount> &account);
    void enqueue(Json record);
    QCoro::Task<void> drain();

    QPointer<AuthService> m_service;
    Watch<std::optional<AppUser>> m_watch;
    Subscription m_accountSubscription;
    UserRecordStore::RecordStream m_recordStream;
    Subscription m_recordSubscription;
    std::optional<AuthAccount> m_account;
    quint64 m_generation = 0;
    std::deque<std::pair<quint64, Json>> m_pending;
    bool m_draining = false;
};

// The single owner of the signed-in account: the user stream, the three sign-ins,
// the user record upkeep, the hosted-auth mirror, ID tokens, sign-out and the id of
// this sign-in session. Prints to the console only, never a token or password.
class AuthService : public QObject {
    Q_OBJECT
public:
    struct Dependencies {
        std::shared_ptr<AuthClient> auth;
        std::shared_ptr<GoogleSignIn> google;            // null: not configured
        std::shared_ptr<UserRecordStore> records;
        std::shared_ptr<HostedAuth> hosted;              // null: no hosted Postgres
        SecureStore *store = nullptr;                    // null: SecureStore::instance()
        Clock *clock = nullptr;
        std::optional<QString> guestEmailSuffix;         // none: the build setting, else "@guest.local"
        std::optional<QString> localAdminEmail;          // none: the build setting (empty: nobody)
        // Bug-report user registration; empty: nothing to register with.
        std::function<QCoro::Task<void>(AppUser)> registerShakeUser;
        std::function<QCoro::Task<void>()> unregisterShakeUser;
    };

    // Secure-store key prefix of the session device id, per account.
    static constexpr const char *deviceIdKeyPrefix = "auth_session_device_id_";

    explicit AuthService(Dependencies dependencies, QObject *parent = nullptr);
    ~AuthService() override;

    // The process's service; null until set by the composition root (or a test).
    static AuthService *instance();
    static void setInstance(std::shared_ptr<AuthService> service);

    // The one stream of the run, made on first use: every caller shares it and its
    // single record listener.
    std::shared_ptr<AuthUserStream> user();
    std::optional<AuthAccount> currentUser() const { return m_auth->currentUser(); }
    const std::optional<AppUser> &currentAppUser() const { return m_currentAppUser; }
    // The build setting, else "@guest.local".
    static QString builtInGuestEmailSuffix();
    // The e-mail suffix of guest records.
    const QString &guestEmailSuffix() const { return m_guestEmailSuffix; }
    // The id of this session's sign-in, restored for a remembered session.
    const std::optional<QString> &currentDeviceId() const { return m_currentDeviceId; }

    // Signs a remembered session in again and takes back its session device id.
    QCoro::Task<void> restoreSession();

    // none when the user cancelled.
    QCoro::Task<std::optional<AuthResult>> signInWithGoogle();
    QCoro::Task<AuthResult> signInWithEmail(QString email, QString password);
    QCoro::Task<AuthResult> signInAnonymously();
    // A new e-mail/password account on this machine, signed in like signInWithEmail
    // (its record starts as "pending"; the configured local administrator e-mail makes
    // it "admin"). Only with local accounts; the identity service offers no sign-up.
    // A failure once the account exists is an AccountCreatedError.
    QCoro::Task<AuthResult> createAccountWithEmail(QString email, QString password);
    // No identity service is configured: accounts live on this machine.
    bool usesLocalAccounts() const { return m_auth->usesLocalAccounts(); }
    // A sign-in is between its first call and the end of its profile upkeep; records
    // heard meanwhile may still carry the previous session's device id.
    bool profileUpkeepRunning() const { return m_upkeepRunning > 0; }

    // Creates or completes the user record and upserts the hosted profile; failures passed on.
    QCoro::Task<void> ensureUserProfile(AuthAccount account, std::optional<QString> activeDeviceId = std::nullopt);
    // The current ID token (refreshed when expired), or none; never fails.
    QCoro::Task<std::optional<QString>> getIdToken();
    // Ends the session everywhere. When this computer cannot forget the sign-in yet,
    // everything else is still done and then an AppError says so in plain words.
    QCoro::Task<void> signOut();
    // True while the sign-in in memory is not (yet) what the secure store holds.
    Watch<bool> &sessionUnsaved() { return m_auth->sessionUnsaved(); }

    // The record and account as an AppUser, with the per-role defaults merged.
    // Fails on a record whose lists or flags have other types.
    QCoro::Task<AppUser> toAppUser(Json record, AuthAccount account);

    static const QStringList &builtInDatabases();
    static const QStringList &builtInPlatforms();

Q_SIGNALS:
    void profileUpkeepChanged(bool running);

private:
    friend class AuthUserStream;
    class UpkeepScope;
    QCoro::Task<QString> startSession(const AuthAccount &account, const QString &prefix);
    QCoro::Task<void> syncSupabaseAuth(AuthAccount account);
    void registerAsTestDeviceIfNeeded(const QString &displayName);
    void publish(const AppUser &user);
    SecureStore &store() const;

    std::shared_ptr<AuthClient> m_auth;
    std::shared_ptr<GoogleSignIn> m_google;
    std::shared_ptr<UserRecordStore> m_records;
    std::shared_ptr<HostedAuth> m_hosted;
    SecureStore *m_store;
    Clock &m_clock;
    QString m_guestEmailSuffix;
    QString m_localAdminEmail;
    int m_upkeepRunning = 0;
    std::function<QCoro::Task<void>(AppUser)> m_registerShakeUser;
    std::function<QCoro::Task<void>()> m_unregisterShakeUser;
    std::optional<QString> m_currentDeviceId;
    std::optional<AppUser> m_currentAppUser;
    std::shared_ptr<AuthUserStream> m_userStream;
};
