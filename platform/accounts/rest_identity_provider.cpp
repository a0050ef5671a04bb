#include "platform/accounts/rest_identity_provider.h"

#include "core/http.h"

#include <QUrlQuery>

namespace {

// The service answers {"error": {"code": 400, "message": "EMAIL_NOT_FOUND"}}; a
// message may carry a detail after " : ", which is kept.
[[noreturn]] void throwRefusal(const HttpResponse &response)
{
    QString code;
    try {
        const Json body = response.json();
        if (const Json *error = body.is_object() ? JsonRead::optMap(body, "error") : nullptr)
            code = JsonRead::optString(*error, "message").value_or(QString());
    } catch (const AppError &) {
    }
    if (code.isEmpty())
        code = QStringLiteral("HTTP %1").arg(response.status);
    throw AuthError(redactSecrets(code), response.status);
}

IdentityTokens tokensFrom(const Json &body)
{
    IdentityTokens tokens;
    tokens.uid = JsonRead::optString(body, "localId").value_or(QString());
    tokens.idToken = JsonRead::optString(body, "idToken").value_or(QString());
    tokens.refreshToken = JsonRead::optString(body, "refreshToken").value_or(QString());
    // expiresIn comes as decimal text.
    if (const auto expires = JsonRead::optString(body, "expiresIn"))
        tokens.expiresInSeconds = expires->toLongLong();
    tokens.isNewUser = body.contains("isNewUser") && body["isNewUser"].is_boolean() && body["isNewUser"].get<bool>();
    if (tokens.idToken.isEmpty() || tokens.uid.isEmpty())
        throw FormatError(QStringLiteral("identity service answered without an account or token"));
    return tokens;
}

} // namespace

RestIdentityProvider::RestIdentityProvider(Config config, HttpClient *http)
    : m_config(std::move(config)), m_http(http)
{
}

QUrl RestIdentityProvider::endpoint(const QUrl &base, const QString &path) const
{
    QUrl url = base;
    QString basePath = url.path();
    while (basePath.endsWith(QLatin1Char('/')))
        basePath.chop(1);
    url.setPath(basePath + path);
    return url;
}

QCoro::Task<Json> RestIdentityProvider::call(QString path, Json body)
{
    HttpClient &http = m_http ? *m_http : HttpClient::shared();
    auto request = HttpRequest::postJson(endpoint(m_config.identityBase, path), body);
    // The body holds passwords and tokens: it never follows a redirect to another origin.
    request.withHeader("X-Goog-Api-Key", m_config.apiKey.toUtf8()).withRedirects(RedirectPolicy::SameOrigin);
    const HttpResponse response = co_await http.send(std::move(request));
    if (!response.ok())
        throwRefusal(response);
    co_return response.json();
}

QCoro::Task<IdentityTokens> RestIdentityProvider::signUpAnonymously()
{
    Json request = Json::object();
    request["returnSecureToken"] = true;
    const Json body = co_await call(QString::fromLatin1("/v1/accounts:signUp"), std::move(request));
    IdentityTokens tokens = tokensFrom(body);
    tokens.isNewUser = true;
    co_return tokens;
}

QCoro::Task<IdentityTokens> RestIdentityProvider::signInWithPassword(QString email, QString password)
{
    Json request = Json::object();
    request["email"] = toStd(email);
    request["password"] = toStd(password);
    request["returnSecureToken"] = true;
    const Json body = co_await call(QString::fromLatin1("/v1/accounts:signInWithPassword"), std::move(request));
    co_return tokensFrom(body);
}

QCoro::Task<IdentityTokens> RestIdentityProvider::signUpWithPassword(QString, QString)
{
    throw NotConfiguredError(QStringLiteral("Account sign-up is not offered by the identity service"));
    co_return IdentityTokens{};
}

QCoro::Task<IdentityTokens> RestIdentityProvider::signInWithGoogle(QString googleIdToken, QString googleAccessToken)
{
    QUrlQuery post;
    post.addQueryItem(QStringLiteral("id_token"), googleIdToken);
    post.addQueryItem(QStringLiteral("access_token"), googleAccessToken);
    post.addQueryItem(QStringLiteral("providerId"), QStringLiteral("google.com"));
    Json request = Json::object();
    request["postBody"] = toStd(post.toString(QUrl::FullyEncoded));
    request["requestUri"] = "http://localhost";
    request["returnIdpCredential"] = true;
    request["returnSecureToken"] = true;
    const Json body = co_await call(QString::fromLatin1("/v1/accounts:signInWithIdp"), std::move(request));
    co_return tokensFrom(body);
}

QCoro::Task<IdentityTokens> RestIdentityProvider::refresh(QString refreshToken)
{
    HttpClient &http = m_http ? *m_http : HttpClient::shared();
    QUrlQuery form;
    form.addQueryItem(QStringLiteral("grant_type"), QStringLiteral("refresh_token"));
    form.addQueryItem(QStringLiteral("refresh_token"), refreshToken);
    auto request = HttpRequest::postForm(endpoint(m_config.secureTokenBase, QStringLiteral("/v1/token")), form);
    request.withHeader("X-Goog-Api-Key", m_config.apiKey.toUtf8()).withRedirects(RedirectPolicy::SameOrigin);
    const HttpResponse response = co_await http.send(std::move(request));
    if (!response.ok())
        throwRefusal(response);
    const Json body = response.json();
    IdentityTokens tokens;
    tokens.uid = JsonRead::optString(body, "user_id").value_or(QString());
    tokens.idToken = JsonRead::optString(body, "id_token").value_or(QString());
    tokens.refreshToken = JsonRead::optString(body, "refresh_token").value_or(refreshToken);
    if (const auto expires = JsonRead::optString(body, "expires_in"))
        tokens.expiresInSeconds = expires->toLongLong();
    if (tokens.idToken.isEmpty() || tokens.uid.isEmpty())
        throw FormatError(QStringLiteral("token service answered without an account or token"));
    co_return tokens;
}

QCoro::Task<AuthAccount> RestIdentityProvider::lookup(QString idToken)
{
    Json request = Json::object();
    request["idToken"] = toStd(idToken);
    const Json body = co_await call(QString::fromLatin1("/v1/accounts:lookup"), std::move(request));
    const Json *users = JsonRead::optList(body, "users");
    if (!users || users->empty() || !(*users)[0].is_object())
        throw AuthError(QStringLiteral("USER_NOT_FOUND"));
    const Json &user = (*users)[0];
    AuthAccount account;
    account.uid = JsonRead::string(user, "localId");
    account.email = JsonRead::optString(user, "email");
    account.displayName = JsonRead::optString(user, "displayName");
    account.photoUrl = JsonRead::optString(user, "photoUrl");
    if (const Json *providers = JsonRead::optList(user, "providerUserInfo")) {
        for (const Json &provider : *providers) {
            if (provider.is_object())
                if (const auto id = JsonRead::optString(provider, "providerId"))
                    account.providerIds.append(*id);
        }
    }
    // An anonymous account is one with no linked provider and no e-mail.
    account.isAnonymous = account.providerIds.isEmpty() && !account.email;
    co_return account;
}
