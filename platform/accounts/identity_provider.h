#pragma once

#include "core/errors.h"
#include "models/auth_account.h"

#include <QCoro/QCoroTask>
#include <QString>
#include <memory>

// A refusal by the identity service. code() is the service's own reason, e.g.
// "INVALID_LOGIN_CREDENTIALS", "TOKEN_EXPIRED"; it never carries a credential.
class AuthError : public AppError {
public:
    AuthError(QString code, int status = 0) : AppError(code), m_code(std::move(code)), m_status(status) {}
    const QString &code() const noexcept { return m_code; }
    int status() const noexcept { return m_status; }

private:
    QString m_code;
    int m_status;
};

// What a sign-in or a refresh gives: the session's tokens. Secrets: never log them.
struct IdentityTokens {
    QString uid;
    QString idToken;
    QString refreshToken;
    qint64 expiresInSeconds = 3600;
    bool isNewUser = false;
};

// The identity service as the accounts layer asks it: sign-ups, sign-ins, token
// refresh and account lookup. Failures are AuthError (refused), NetworkError or
// TimeoutError (not reached), NotConfiguredError (no such sign-in here).
class IdentityProvider {
public:
    virtual ~IdentityProvider() = default;

    virtual QCoro::Task<IdentityTokens> signUpAnonymously() = 0;
    virtual QCoro::Task<IdentityTokens> signInWithPassword(QString email, QString password) = 0;
    // A new e-mail/password account, signed in. Only the local accounts make one here.
    virtual QCoro::Task<IdentityTokens> signUpWithPassword(QString email, QString password) = 0;
    // A Google credential as the desktop sign-in returns it.
    virtual QCoro::Task<IdentityTokens> signInWithGoogle(QString googleIdToken, QString googleAccessToken) = 0;
    // A fresh ID token for a remembered session; the refresh token may change.
    virtual QCoro::Task<IdentityTokens> refresh(QString refreshToken) = 0;
    // The account behind an ID token, with its linked providers.
    virtual QCoro::Task<AuthAccount> lookup(QString idToken) = 0;

    // Accounts kept on this machine rather than by an identity service.
    virtual bool isLocal() const { return false; }
};

// The identity client for the build: the REST client when an API key is configured,
// otherwise the local accounts of this machine.
std::shared_ptr<IdentityProvider> makeIdentityProvider();
