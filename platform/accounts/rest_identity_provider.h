#pragma once

#include "platform/accounts/identity_provider.h"

#include "core/json.h"

#include <QUrl>

class HttpClient;

// The identity REST service: accounts endpoints under identityBase, token refresh
// under secureTokenBase. The API key travels in the "X-Goog-Api-Key" header.
class RestIdentityProvider : public IdentityProvider {
public:
    struct Config {
        QString apiKey;
        QUrl identityBase = QUrl(QStringLiteral("https://identitytoolkit.googleapis.com"));
        QUrl secureTokenBase = QUrl(QStringLiteral("https://securetoken.googleapis.com"));
    };

    explicit RestIdentityProvider(Config config, HttpClient *http = nullptr);

    QCoro::Task<IdentityTokens> signUpAnonymously() override;
    QCoro::Task<IdentityTokens> signInWithPassword(QString email, QString password) override;
    // Accounts of the service are made by its administrators: NotConfiguredError.
    QCoro::Task<IdentityTokens> signUpWithPassword(QString email, QString password) override;
    QCoro::Task<IdentityTokens> signInWithGoogle(QString googleIdToken, QString googleAccessToken) override;
    QCoro::Task<IdentityTokens> refresh(QString refreshToken) override;
    QCoro::Task<AuthAccount> lookup(QString idToken) override;

private:
    QCoro::Task<Json> call(QString endpoint, Json body);
    QUrl endpoint(const QUrl &base, const QString &path) const;

    Config m_config;
    HttpClient *m_http;
};
