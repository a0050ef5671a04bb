#include "platform/accounts/auth_client.h"

#include "core/console.h"
#include "core/secure_store.h"

bool AuthClient::isSessionRefusal(const AuthError &error)
{
    static const QStringList refusals{
        QStringLiteral("INVALID_REFRESH_TOKEN"), QStringLiteral("TOKEN_EXPIRED"),      QStringLiteral("USER_NOT_FOUND"),
        QStringLiteral("USER_DISABLED"),         QStringLiteral("INVALID_GRANT_TYPE"), QStringLiteral("MISSING_REFRESH_TOKEN"),
        QStringLiteral("INVALID_ID_TOKEN"),      QStringLiteral("USER_DELETED"),       QStringLiteral("CREDENTIAL_TOO_OLD_LOGIN_AGAIN")};
    if (error.status() == 429 || error.status() >= 500)
        return false;
    // The service may add a detail after " : ".
    const QString code = error.code().section(QStringLiteral(" : "), 0, 0).trimmed();
    return refusals.contains(code);
}

AuthClient::AuthClient(std::shared_ptr<IdentityProvider> identity, SecureStore *store, Clock *clock, QObject *parent)
    : QObject(parent), m_identity(std::move(identity)), m_store(store), m_clock(Clock::orSystem(clock))
{
}

AuthClient::~AuthClient() = default;

void AuthClient::setTokens(const IdentityTokens &tokens)
{
    m_idToken = tokens.idToken;
    if (!tokens.refreshToken.isEmpty())
        m_refreshToken = tokens.refreshToken;
    m_expiresAt = m_clock.msecsSinceEpoch() + tokens.expiresInSeconds * 1000;
}

QCoro::Task<AuthResult> AuthClient::adopt(IdentityTokens tokens)
{
    const quint64 generation = ++m_generation;
    AuthAccount account = co_await m_identity->lookup(tokens.idToken);
    // A sign-out or another sign-in meanwhile wins; a superseded session is never remembered.
    if (generation != m_generation)
        throw StateError(QStringLiteral("the sign-in was superseded"));
    SecureStore &store = m_store ? *m_store : SecureStore::instance();
    co_await store.write(QString::fromLatin1(sessionKey), tokens.refreshToken);
    if (generation != m_generation)
        throw StateError(QStringLiteral("the sign-in was superseded"));
    setTokens(tokens);
    m_account = account;
    m_state.set(m_account);
    co_return AuthResult{std::move(account), tokens.isNewUser};
}

QCoro::Task<void> AuthClient::restoreSession()
{
    const quint64 generation = m_generation;
    SecureStore &store = m_store ? *m_store : SecureStore::instance();
    std::optional<QString> remembered;
    try {
        remembered = co_await store.read(QString::fromLatin1(sessionKey));
    } catch (const AppError &error) {
        Console::print(QStringLiteral("⚠️ [AuthClient] Remembered session unreadable: ") + error.message());
    }
    bool refused = false;
    if (remembered && !remembered->isEmpty()) {
        try {
            IdentityTokens tokens = co_await m_identity->refresh(*remembered);
            AuthAccount account = co_await m_identity->lookup(tokens.idToken);
            if (generation == m_generation) {
                if (tokens.refreshToken != *remembered)
                    co_await store.write(QString::fromLatin1(sessionKey), tokens.refreshToken);
                setTokens(tokens);
                m_account = std::move(account);
                m_state.set(m_account);
                co_return;
            }
        } catch (const AuthError &error) {
            // Forgotten only when the service refuses the session itself; a busy or
            // failing service keeps it for the next try.
            refused = isSessionRefusal(error);
            Console::print((refused ? QStringLiteral("[AuthClient] Remembered session refused: ")
                                    : QStringLiteral("⚠️ [AuthClient] Remembered session not restored: "))
                           + error.code());
        } catch (const AppError &error) {
            // Not reached (offline): keep the session for the next start.
            Console::print(QStringLiteral("⚠️ [AuthClient] Remembered session not restored: ") + error.message());
        }
    }
    if (refused)
        co_await store.remove(QString::fromLatin1(sessionKey));
    if (generation == m_generation && !m_state.value())
        m_state.set(std::nullopt);
}

QCoro::Task<AuthResult> AuthClient::signInAnonymously()
{
    IdentityTokens tokens = co_await m_identity->signUpAnonymously();
    co_return co_await adopt(std::move(tokens));
}

QCoro::Task<AuthResult> AuthClient::signInWithEmailAndPassword(QString email, QString password)
{
    IdentityTokens tokens = co_await m_identity->signInWithPassword(email, password);
    co_return co_await adopt(std::move(tokens));
}

QCoro::Task<AuthResult> AuthClient::createAccountWithEmailAndPassword(QString email, QString password)
{
    IdentityTokens tokens = co_await m_identity->signUpWithPassword(email, password);
    co_return co_await adopt(std::move(tokens));
}

QCoro::Task<AuthResult> AuthClient::signInWithGoogleCredential(QString googleIdToken, QString googleAccessToken)
{
    IdentityTokens tokens = co_await m_identity->signInWithGoogle(googleIdToken, googleAccessToken);
    co_return co_await adopt(std::move(tokens));
}

QCoro::Task<std::optional<QString>> AuthClient::getIdToken(bool forceRefresh)
{
    if (!m_account)
        co_return std::nullopt;
    // Copies: GCC 12 moves from a member named in co_return, which would empty the kept token.
    if (!forceRefresh && m_clock.msecsSinceEpoch() < m_expiresAt - expiryMarginMs)
        co_return std::optional<QString>(m_idToken);
    const quint64 generation = m_generation;
    const QString uid = m_account->uid;
    IdentityTokens tokens = co_await m_identity->refresh(m_refreshToken);
    if (generation != m_generation || !m_account || m_account->uid != uid)
        co_return m_account ? std::optional<QString>(m_idToken) : std::nullopt;
    const bool rotated = !tokens.refreshToken.isEmpty() && tokens.refreshToken != m_refreshToken;
    setTokens(tokens);
    if (rotated) {
        SecureStore &store = m_store ? *m_store : SecureStore::instance();
        co_await store.write(QString::fromLatin1(sessionKey), m_refreshToken);
    }
    co_return std::optional<QString>(m_idToken);
}

QCoro::Task<void> AuthClient::signOut()
{
    ++m_generation;
    const bool wasSignedIn = m_account.has_value();
    m_account.reset();
    m_idToken.clear();
    m_refreshToken.clear();
    m_expiresAt = 0;
    if (wasSignedIn || !m_state.value())
        m_state.set(std::nullopt);
    SecureStore &store = m_store ? *m_store : SecureStore::instance();
    co_await store.remove(QString::fromLatin1(sessionKey));
}
