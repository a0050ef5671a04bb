#pragma once

#include "core/clock.h"
#include "core/watch.h"
#include "models/auth_account.h"
#include "platform/accounts/identity_provider.h"

#include <QList>
#include <QObject>
#include <chrono>
#include <memory>
#include <optional>

class SecureStore;

// What a sign-in gives the caller.
struct AuthResult {
    AuthAccount account;
    bool isNewUser = false;
};

// The signed-in account of this app: sign-ins, the account-state stream, ID tokens
// refreshed when they expire, sign-out. The session's refresh token is remembered in
// the secure store, so a restart signs the same account in again (restoreSession).
//
// The store never blocks a sign-in: a session it cannot keep holds for this run and
// is written once the store opens (or at a later try); a sign-out it cannot record is
// retried the same way. sessionUnsaved() says whether the store is behind. A
// remembered session that the service could not judge is kept and tried again with a
// back-off; a guest sign-in tries it before making a new account. A guest made while
// the store was closed at start never replaces the session the store remembers: once
// the store opens and holds one, the guest lasts for this run only.
class AuthClient : public QObject {
    Q_OBJECT
public:
    // Secure-store key of the remembered session.
    static constexpr const char *sessionKey = "auth_session_refresh_token";
    // An ID token this close to its expiry counts as expired.
    static constexpr qint64 expiryMarginMs = 60 * 1000;

    explicit AuthClient(std::shared_ptr<IdentityProvider> identity, SecureStore *store = nullptr,
                        Clock *clock = nullptr, QObject *parent = nullptr, TimerFactory *timers = nullptr);

    // Waits between tries of the store write, and of a kept session; the last repeats.
    static const QList<std::chrono::milliseconds> &retryDelays();
    ~AuthClient() override;

    // The account after every change; none while signed out. The first value is set
    // by restoreSession() or the first sign-in.
    Watch<std::optional<AuthAccount>> &authStateChanges() { return m_state; }
    const std::optional<AuthAccount> &currentUser() const { return m_account; }

    // Signs the remembered session in again; a session the service refuses is
    // forgotten, one it could not judge (5xx, 429, time-out, offline) is kept.
    // Always ends with an account state (none when nothing was restored).
    QCoro::Task<void> restoreSession();
    // Whether the service refused the session itself (dead, expired or unknown).
    static bool isSessionRefusal(const AuthError &error);

    QCoro::Task<AuthResult> signInAnonymously();
    QCoro::Task<AuthResult> signInWithEmailAndPassword(QString email, QString password);
    // A new e-mail/password account, signed in (local accounts only).
    QCoro::Task<AuthResult> createAccountWithEmailAndPassword(QString email, QString password);
    QCoro::Task<AuthResult> signInWithGoogleCredential(QString googleIdToken, QString googleAccessToken);

    // The current ID token, refreshed first when it has expired or when forced;
    // none without an account. Refresh failures throw.
    QCoro::Task<std::optional<QString>> getIdToken(bool forceRefresh = false);

    // Accounts kept on this machine (no identity service configured).
    bool usesLocalAccounts() const { return m_identity->isLocal(); }

    // Forgets the session here and in the secure store. The session ends here in any
    // case; when the store cannot forget it yet, this throws the store's reason after
    // scheduling retries (until one succeeds the next start may sign it in again).
    QCoro::Task<void> signOut();

    // True while what the store holds is behind this run: a session it could not keep,
    // or a sign-out it could not record yet.
    Watch<bool> &sessionUnsaved() { return m_unsaved; }
    // A remembered session waits for the service to judge it.
    bool hasKeptSession() const { return m_kept.has_value(); }

private:
    enum class Pending { none, save, remove };

    // guest: an anonymous account made here, which never replaces a remembered one.
    QCoro::Task<AuthResult> adopt(IdentityTokens tokens, bool guest);
    void setTokens(const IdentityTokens &tokens);
    SecureStore &store() const;
    // Writes what the store lacks now; false when it still cannot.
    QCoro::Task<bool> flushPending();
    void schedulePending(const QString &reason);
    void followStore();
    void onStoreOpened();
    // Tries the kept session: the account, or none when forgotten or not judged.
    QCoro::Task<std::optional<AuthResult>> tryKeptSession(bool rethrowUnjudged);
    void scheduleKeptSession();

    std::shared_ptr<IdentityProvider> m_identity;
    SecureStore *m_store;
    Clock &m_clock;
    Timer *m_saveRetry;
    Timer *m_keptRetry;
    int m_saveTries = 0;
    int m_keptTries = 0;
    Pending m_pending = Pending::none;
    quint64 m_pendingTicket = 0; // bumped by every new pending write
    QString m_pendingFailure;
    bool m_restoreWhenOpen = false;
    // The store could not be read at start and has not been since.
    bool m_rememberedUnknown = false;
    // The session in memory is a guest made meanwhile: written only where the store
    // remembers no other session.
    bool m_keepRemembered = false;
    std::optional<QString> m_kept; // a remembered refresh token not judged yet
    Watch<bool> m_unsaved{false};
    Subscription m_storeFollow;
    Watch<std::optional<AuthAccount>> m_state;
    std::optional<AuthAccount> m_account;
    QString m_idToken;
    QString m_refreshToken;
    qint64 m_expiresAt = 0;
    quint64 m_generation = 0; // bumped by every sign-in and sign-out
};
