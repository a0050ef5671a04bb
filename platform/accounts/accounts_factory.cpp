#include "platform/accounts/google_sign_in.h"
#include "platform/accounts/identity_provider.h"
#include "platform/accounts/local_identity_provider.h"
#include "platform/accounts/rest_identity_provider.h"

#include "build_settings.h"

std::shared_ptr<IdentityProvider> makeIdentityProvider()
{
    const QString apiKey = QString::fromUtf8(BuildSettings::firebaseApiKey);
    if (apiKey.isEmpty())
        return std::make_shared<LocalIdentityProvider>();
    RestIdentityProvider::Config config;
    config.apiKey = apiKey;
    if (const QString base = QString::fromUtf8(BuildSettings::identityBaseUrl); !base.isEmpty())
        config.identityBase = QUrl(base);
    if (const QString base = QString::fromUtf8(BuildSettings::secureTokenBaseUrl); !base.isEmpty())
        config.secureTokenBase = QUrl(base);
    return std::make_shared<RestIdentityProvider>(config);
}

std::shared_ptr<GoogleSignIn> makeGoogleSignIn()
{
    // Google accounts only exist with the identity service behind them.
    const QString clientId = QString::fromUtf8(BuildSettings::googleOAuthClientId);
    if (QString::fromUtf8(BuildSettings::firebaseApiKey).isEmpty() || clientId.isEmpty())
        return std::make_shared<UnconfiguredGoogleSignIn>();
    DesktopGoogleSignIn::Config config;
    config.clientId = clientId;
    config.clientSecret = QString::fromUtf8(BuildSettings::googleOAuthClientSecret);
    return std::make_shared<DesktopGoogleSignIn>(config);
}
