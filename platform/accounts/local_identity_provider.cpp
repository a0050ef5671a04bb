#include "platform/accounts/local_identity_provider.h"

#include "core/console.h"
#include "core/whole_file.h"

#include <QCoro/QCoroFuture>
#include <QtConcurrent/QtConcurrentRun>

#include <QCryptographicHash>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QStandardPaths>

#include <openssl/crypto.h>
#include <openssl/evp.h>
#include <openssl/rand.h>

namespace {

constexpr qint64 kIdTokenSeconds = 3600;

QByteArray randomBytes(int count)
{
    QByteArray bytes(count, Qt::Uninitialized);
    if (RAND_bytes(reinterpret_cast<unsigned char *>(bytes.data()), count) != 1)
        throw AppError(QStringLiteral("no secure random source"));
    return bytes;
}

QString randomToken(int bytes)
{
    return QString::fromLatin1(randomBytes(bytes).toBase64(QByteArray::Base64UrlEncoding | QByteArray::OmitTrailingEquals));
}

QByteArray pbkdf2(const QString &password, const QByteArray &salt, int iterations)
{
    const QByteArray secret = password.toUtf8();
    QByteArray out(32, Qt::Uninitialized);
    if (PKCS5_PBKDF2_HMAC(secret.constData(), int(secret.size()), reinterpret_cast<const unsigned char *>(salt.constData()),
                          int(salt.size()), iterations, EVP_sha256(), int(out.size()),
                          reinterpret_cast<unsigned char *>(out.data())) != 1)
        throw AppError(QStringLiteral("password hashing failed"));
    return out;
}

// Hundreds of thousands of rounds take a fifth of a second or more: never on the window's thread.
QCoro::Task<QByteArray> hashed(QString password, QByteArray salt, int iterations)
{
    QFuture<QByteArray> hashing = QtConcurrent::run(&pbkdf2, std::move(password), std::move(salt), iterations);
    co_return co_await hashing;
}

QString digest(const QString &token)
{
    return QString::fromLatin1(QCryptographicHash::hash(token.toUtf8(), QCryptographicHash::Sha256).toHex());
}

QString normalEmail(const QString &email) { return email.trimmed().toLower(); }

} // namespace

LocalIdentityProvider::LocalIdentityProvider() : LocalIdentityProvider(Options{}) {}

LocalIdentityProvider::LocalIdentityProvider(Options options)
    : m_options(std::move(options)), m_clock(Clock::orSystem(m_options.clock)), m_filePath(m_options.filePath)
{
    if (m_filePath.isEmpty())
        m_filePath = QDir(QStandardPaths::writableLocation(QStandardPaths::AppDataLocation)).filePath(QString::fromLatin1(fileName));
}

Json LocalIdentityProvider::load() const
{
    QFile file(m_filePath);
    if (!file.exists())
        return Json{{"accounts", Json::object()}};
    if (!file.open(QIODevice::ReadOnly))
        throw AppError(QStringLiteral("cannot read the local accounts file"));
    Json store = parseJson(file.readAll()); // a corrupt file fails loudly and is left as it is
    if (!store.is_object() || !store.contains("accounts") || !store["accounts"].is_object())
        throw FormatError(QStringLiteral("the local accounts file is damaged"));
    return store;
}

QCoro::Task<void> LocalIdentityProvider::save(Json store) const
{
    // Owner-only before the first byte: the file holds password hashes and token digests.
    // Written off the window's thread; a failed write keeps the accounts file as it was,
    // and the call that changed it fails.
    QDir().mkpath(QFileInfo(m_filePath).absolutePath());
    QFuture<WholeFile::Outcome> writing =
        WholeFile::writeInTurn(m_filePath, dumpJson(store), WholeFile::Access::OwnerOnly);
    const WholeFile::Outcome written = co_await writing;
    if (written.failed())
        throw AppError(QStringLiteral("cannot write the local accounts file: ") + written.reason);
}

QString LocalIdentityProvider::findUidByEmail(const Json &store, const QString &email) const
{
    const std::string wanted = toStd(normalEmail(email));
    for (const auto &[uid, account] : store["accounts"].items()) {
        if (account.is_object() && account.contains("email") && account["email"].is_string()
            && account["email"].get<std::string>() == wanted)
            return toQString(uid);
    }
    return {};
}

QCoro::Task<IdentityTokens> LocalIdentityProvider::issue(Json store, QString uid, bool isNewUser)
{
    IdentityTokens tokens;
    tokens.uid = uid;
    tokens.idToken = randomToken(32);
    tokens.refreshToken = randomToken(32);
    tokens.expiresInSeconds = kIdTokenSeconds;
    tokens.isNewUser = isNewUser;
    Json &account = store["accounts"][toStd(uid)];
    if (!account.contains("refreshTokens") || !account["refreshTokens"].is_array())
        account["refreshTokens"] = Json::array();
    account["refreshTokens"].push_back(toStd(digest(tokens.refreshToken)));
    // The session exists only once the file knows its refresh token.
    co_await save(std::move(store));
    m_sessions.insert(digest(tokens.idToken), Session{uid, m_clock.msecsSinceEpoch() + kIdTokenSeconds * 1000});
    co_return tokens;
}

QCoro::Task<QString> LocalIdentityProvider::addAccount(Json &store, QString email, QString password,
                                                       std::optional<QString> displayName) const
{
    if (normalEmail(email).isEmpty() || !normalEmail(email).contains(QLatin1Char('@')))
        throw AuthError(QStringLiteral("INVALID_EMAIL"));
    if (!findUidByEmail(store, email).isEmpty())
        throw AuthError(QStringLiteral("EMAIL_EXISTS"));
    if (password.size() < 6)
        throw AuthError(QStringLiteral("WEAK_PASSWORD"));
    const QString uid = randomToken(21);
    const QByteArray salt = randomBytes(16);
    const int iterations = m_options.iterations;
    QCoro::Task<QByteArray> hashing = hashed(password, salt, iterations);
    const QByteArray hash = co_await hashing;
    Json account{{"email", toStd(normalEmail(email))},
                 {"anonymous", false},
                 {"salt", salt.toBase64().toStdString()},
                 {"iterations", iterations},
                 {"hash", hash.toBase64().toStdString()},
                 {"createdAt", m_clock.msecsSinceEpoch()},
                 {"refreshTokens", Json::array()}};
    if (displayName)
        account["displayName"] = toStd(*displayName);
    store["accounts"][toStd(uid)] = std::move(account);
    co_return uid;
}

QCoro::Task<QString> LocalIdentityProvider::createAccount(QString email, QString password, std::optional<QString> displayName)
{
    const auto turn = co_await m_changes.enter();
    Json store = load();
    QCoro::Task<QString> adding = addAccount(store, email, password, displayName);
    const QString uid = co_await adding;
    co_await save(std::move(store));
    co_return uid;
}

QCoro::Task<IdentityTokens> LocalIdentityProvider::signUpAnonymously()
{
    const auto turn = co_await m_changes.enter();
    Json store = load();
    const QString uid = randomToken(21);
    store["accounts"][toStd(uid)] = Json{{"anonymous", true}, {"createdAt", m_clock.msecsSinceEpoch()}, {"refreshTokens", Json::array()}};
    co_return co_await issue(std::move(store), uid, true);
}

QCoro::Task<IdentityTokens> LocalIdentityProvider::signInWithPassword(QString email, QString password)
{
    const auto turn = co_await m_changes.enter();
    Json store = load();
    const QString uid = findUidByEmail(store, email);
    // One answer for an unknown e-mail and a wrong password, as the service gives.
    if (uid.isEmpty())
        throw AuthError(QStringLiteral("INVALID_LOGIN_CREDENTIALS"), 400);
    const Json &account = store["accounts"][toStd(uid)];
    const QByteArray salt = QByteArray::fromBase64(JsonRead::string(account, "salt").toLatin1());
    const QByteArray expected = QByteArray::fromBase64(JsonRead::string(account, "hash").toLatin1());
    QCoro::Task<QByteArray> hashing = hashed(password, salt, int(JsonRead::integer(account, "iterations")));
    const QByteArray actual = co_await hashing;
    if (actual.size() != expected.size() || CRYPTO_memcmp(actual.constData(), expected.constData(), size_t(actual.size())) != 0)
        throw AuthError(QStringLiteral("INVALID_LOGIN_CREDENTIALS"), 400);
    co_return co_await issue(std::move(store), uid, false);
}

QCoro::Task<IdentityTokens> LocalIdentityProvider::signUpWithPassword(QString email, QString password)
{
    // The account and its first session in one write: a session is never issued for an
    // account that is not in the file.
    const auto turn = co_await m_changes.enter();
    Json store = load();
    QCoro::Task<QString> adding = addAccount(store, email, password, std::nullopt);
    const QString uid = co_await adding;
    co_return co_await issue(std::move(store), uid, true);
}

QCoro::Task<IdentityTokens> LocalIdentityProvider::signInWithGoogle(QString, QString)
{
    throw NotConfiguredError(QStringLiteral("Google sign-in is not configured"));
    co_return IdentityTokens{};
}

QCoro::Task<IdentityTokens> LocalIdentityProvider::refresh(QString refreshToken)
{
    Json store = load();
    const std::string wanted = toStd(digest(refreshToken));
    for (const auto &[uid, account] : store["accounts"].items()) {
        const Json *tokens = account.is_object() ? JsonRead::optList(account, "refreshTokens") : nullptr;
        if (!tokens)
            continue;
        for (const Json &token : *tokens) {
            if (token.is_string() && token.get<std::string>() == wanted) {
                IdentityTokens fresh;
                fresh.uid = toQString(uid);
                fresh.idToken = randomToken(32);
                fresh.refreshToken = refreshToken;
                fresh.expiresInSeconds = kIdTokenSeconds;
                m_sessions.insert(digest(fresh.idToken), Session{fresh.uid, m_clock.msecsSinceEpoch() + kIdTokenSeconds * 1000});
                co_return fresh;
            }
        }
    }
    throw AuthError(QStringLiteral("INVALID_REFRESH_TOKEN"), 400);
}

QCoro::Task<AuthAccount> LocalIdentityProvider::lookup(QString idToken)
{
    const auto session = m_sessions.constFind(digest(idToken));
    if (session == m_sessions.constEnd())
        throw AuthError(QStringLiteral("INVALID_ID_TOKEN"), 400);
    if (session->expiresAt <= m_clock.msecsSinceEpoch())
        throw AuthError(QStringLiteral("TOKEN_EXPIRED"), 400);
    const Json store = load();
    const Json *account = JsonRead::optMap(store["accounts"], toStd(session->uid));
    if (!account)
        throw AuthError(QStringLiteral("USER_NOT_FOUND"), 400);
    AuthAccount result;
    result.uid = session->uid;
    result.email = JsonRead::optString(*account, "email");
    result.displayName = JsonRead::optString(*account, "displayName");
    result.isAnonymous = JsonRead::optBoolean(*account, "anonymous").value_or(false);
    if (!result.isAnonymous)
        result.providerIds.append(QStringLiteral("password"));
    co_return result;
}
