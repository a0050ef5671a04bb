#pragma once

#include "core/clock.h"
#include "core/json.h"
#include "core/serial_queue.h"
#include "platform/accounts/identity_provider.h"

#include <QHash>

// Accounts kept on this machine when no identity service is configured: anonymous
// and e-mail/password accounts in one JSON file in the app data folder. Passwords
// are kept as salted PBKDF2-HMAC-SHA256 hashes and refresh tokens as SHA-256
// digests; ID tokens live in memory only. Google sign-in is not configured here.
// Changes are written off the window's thread, one after the other; the provider
// outlives the calls made on it.
class LocalIdentityProvider : public IdentityProvider {
public:
    static constexpr const char *fileName = "local_accounts.json";
    static constexpr int defaultIterations = 310000;

    struct Options {
        QString filePath; // empty: <app data>/local_accounts.json
        int iterations = defaultIterations;
        Clock *clock = nullptr;
    };

    LocalIdentityProvider();
    explicit LocalIdentityProvider(Options options);

    // Adds an e-mail/password account (the way administrators make reviewer
    // accounts here); its uid once it is in the file. Throws AuthError("EMAIL_EXISTS")
    // for a taken e-mail and AuthError("WEAK_PASSWORD") below 6 characters, AppError
    // when the file cannot be written.
    QCoro::Task<QString> createAccount(QString email, QString password, std::optional<QString> displayName = {});

    QCoro::Task<IdentityTokens> signUpAnonymously() override;
    QCoro::Task<IdentityTokens> signInWithPassword(QString email, QString password) override;
    // createAccount, then a session of the new account; fails as createAccount.
    QCoro::Task<IdentityTokens> signUpWithPassword(QString email, QString password) override;
    QCoro::Task<IdentityTokens> signInWithGoogle(QString googleIdToken, QString googleAccessToken) override;
    QCoro::Task<IdentityTokens> refresh(QString refreshToken) override;
    QCoro::Task<AuthAccount> lookup(QString idToken) override;

    bool isLocal() const override { return true; }

    const QString &filePath() const { return m_filePath; }

private:
    struct Session {
        QString uid;
        qint64 expiresAt = 0;
    };

    Json load() const;
    // Written off the window's thread; throws AppError when it was not.
    QCoro::Task<void> save(Json store) const;
    // A new session of the account, given once the store holding its refresh token is on disk.
    QCoro::Task<IdentityTokens> issue(Json store, QString uid, bool isNewUser);
    QString findUidByEmail(const Json &store, const QString &email) const;
    // The account added to `store`; its uid.
    QCoro::Task<QString> addAccount(Json &store, QString email, QString password,
                                    std::optional<QString> displayName) const;

    Options m_options;
    Clock &m_clock;
    QString m_filePath;
    QHash<QString, Session> m_sessions; // by SHA-256 of the ID token
    // Each change reads the file, changes it and writes it whole: one at a time.
    SerialQueue m_changes;
};
