#include "platform/accounts/auth_client.h"

#include "core/async.h"
#include "core/console.h"
#include "core/secure_store.h"

#include <QPointer>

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

AuthClient::AuthClient(std::shared_ptr<IdentityProvider> identity, SecureStore *store, Clock *clock, QObject *parent,
                       TimerFactory *timers)
    : QObject(parent),
      m_identity(std::move(identity)),
      m_store(store),
      m_clock(Clock::orSystem(clock)),
      m_saveRetry(TimerFactory::orSystem(timers).create(this)),
      m_keptRetry(TimerFactory::orSystem(timers).create(this))
{
    m_saveRetry->setSingleShot(true);
    connect(m_saveRetry, &Timer::timeout, this, [this] { spawn(flushPending(), QStringLiteral("AuthClient store retry")); });
    m_keptRetry->setSingleShot(true);
    connect(m_keptRetry, &Timer::timeout, this, [this] {
        spawn([self = QPointer(this)]() -> QCoro::Task<> {
            if (self)
                co_await self->tryKeptSession(false);
        }, QStringLiteral("AuthClient kept session retry"));
    });
}

AuthClient::~AuthClient() = default;

const QList<std::chrono::milliseconds> &AuthClient::retryDelays()
{
    using namespace std::chrono_literals;
    static const QList<std::chrono::milliseconds> delays{10s, 30s, 60s, 120s, 300s};
    return delays;
}

namespace {
std::chrono::milliseconds delayFor(int &tries)
{
    const auto &delays = AuthClient::retryDelays();
    return delays.at(std::min<qsizetype>(tries++, delays.size() - 1));
}
} // namespace

SecureStore &AuthClient::store() const { return m_store ? *m_store : SecureStore::instance(); }

void AuthClient::setTokens(const IdentityTokens &tokens)
{
    m_idToken = tokens.idToken;
    if (!tokens.refreshToken.isEmpty())
        m_refreshToken = tokens.refreshToken;
    m_expiresAt = m_clock.msecsSinceEpoch() + tokens.expiresInSeconds * 1000;
}

void AuthClient::followStore()
{
    if (m_storeFollow.isActive())
        return;
    m_storeFollow = store().closedReason().subscribe(
        this,
        [this](const std::optional<QString> &closed) {
            if (!closed)
                onStoreOpened();
        },
        WatchReplay::NewOnly);
}

void AuthClient::onStoreOpened()
{
    if (m_pending != Pending::none)
        spawn(flushPending(), QStringLiteral("AuthClient store opened"));
    if (std::exchange(m_restoreWhenOpen, false) && !m_account)
        spawn(restoreSession(), QStringLiteral("AuthClient.restoreSession"));
}

void AuthClient::schedulePending(const QString &reason)
{
    m_pendingFailure = reason;
    followStore();
    m_saveRetry->start(delayFor(m_saveTries));
    if (!m_unsaved.value().value_or(false))
        m_unsaved.set(true);
}

QCoro::Task<bool> AuthClient::flushPending()
{
    QPointer self(this);
    const Pending what = m_pending;
    if (what == Pending::none)
        co_return true;
    const quint64 ticket = m_pendingTicket;
    const QString token = m_refreshToken;
    QString failure;
    bool keptOther = false;
    try {
        if (what == Pending::save && m_keepRemembered) {
            // A guest made while the remembered session was unknown: it goes in only
            // where no other session is remembered.
            const std::optional<QString> held = co_await store().read(QString::fromLatin1(sessionKey));
            SIMTRIAL_GUARD(self, false);
            m_rememberedUnknown = false;
            keptOther = held && !held->isEmpty() && *held != token;
        }
        if (what == Pending::save && !keptOther)
            co_await store().write(QString::fromLatin1(sessionKey), token);
        else if (what == Pending::remove)
            co_await store().remove(QString::fromLatin1(sessionKey));
    } catch (const AppError &error) {
        failure = error.message();
    }
    SIMTRIAL_GUARD(self, false);
    // Another sign-in or sign-out meanwhile has its own write under way.
    if (ticket != m_pendingTicket)
        co_return failure.isEmpty();
    if (keptOther) {
        Console::print(QStringLiteral("ℹ️ [AuthClient] The remembered account stays remembered; this guest session "
                                      "lasts until the app closes"));
    } else if (failure.isEmpty()) {
        m_rememberedUnknown = false;
        if (what == Pending::save)
            m_keepRemembered = false;
    }
    if (!failure.isEmpty()) {
        Console::print((what == Pending::save ? QStringLiteral("⚠️ [AuthClient] Session not remembered for now: ")
                                              : QStringLiteral("⚠️ [AuthClient] Sign-out not recorded for now: "))
                       + failure);
        schedulePending(failure);
        co_return false;
    }
    if (m_saveTries > 0 && !keptOther)
        Console::print(what == Pending::save ? QStringLiteral("✅ [AuthClient] Session remembered")
                                             : QStringLiteral("✅ [AuthClient] Sign-out recorded"));
    m_pending = Pending::none;
    m_saveTries = 0;
    m_saveRetry->stop();
    if (m_unsaved.value().value_or(false))
        m_unsaved.set(false);
    co_return true;
}

QCoro::Task<AuthResult> AuthClient::adopt(IdentityTokens tokens, bool guest)
{
    QPointer self(this);
    const quint64 generation = ++m_generation;
    AuthAccount account = co_await m_identity->lookup(tokens.idToken);
    SIMTRIAL_GUARD(self, (AuthResult{std::move(account), tokens.isNewUser}));
    // A sign-out or another sign-in meanwhile wins; a superseded session is never remembered.
    if (generation != m_generation)
        throw StateError(QStringLiteral("the sign-in was superseded"));
    // A new session replaces one kept for a later try.
    m_kept.reset();
    m_keptRetry->stop();
    setTokens(tokens);
    // A chosen account replaces the remembered one; a guest never does.
    m_keepRemembered = guest && m_rememberedUnknown;
    m_pending = Pending::save;
    ++m_pendingTicket;
    // A store that cannot keep the session does not undo the sign-in: it holds for
    // this run and is written once the store opens.
    co_await flushPending();
    SIMTRIAL_GUARD(self, (AuthResult{std::move(account), tokens.isNewUser}));
    if (generation != m_generation)
        throw StateError(QStringLiteral("the sign-in was superseded"));
    m_account = account;
    m_state.set(m_account);
    co_return AuthResult{std::move(account), tokens.isNewUser};
}

QCoro::Task<std::optional<AuthResult>> AuthClient::tryKeptSession(bool rethrowUnjudged)
{
    QPointer self(this);
    if (!m_kept || m_account)
        co_return std::nullopt;
    const QString remembered = *m_kept;
    const quint64 generation = m_generation;
    m_keptRetry->stop();
    std::exception_ptr unjudged;
    bool refused = false;
    try {
        IdentityTokens tokens = co_await m_identity->refresh(remembered);
        AuthAccount account = co_await m_identity->lookup(tokens.idToken);
        SIMTRIAL_GUARD(self, std::nullopt);
        if (generation != m_generation || m_kept != remembered)
            co_return std::nullopt;
        m_kept.reset();
        m_keptTries = 0;
        setTokens(tokens);
        if (m_refreshToken != remembered) {
            m_pending = Pending::save;
            ++m_pendingTicket;
            co_await flushPending();
            SIMTRIAL_GUARD(self, std::nullopt);
            if (generation != m_generation)
                co_return std::nullopt;
        }
        m_account = account;
        m_state.set(m_account);
        co_return AuthResult{std::move(account), false};
    } catch (const AuthError &error) {
        // Forgotten only when the service refuses the session itself; a busy or
        // failing service keeps it for the next try.
        refused = isSessionRefusal(error);
        Console::print((refused ? QStringLiteral("[AuthClient] Remembered session refused: ")
                                : QStringLiteral("⚠️ [AuthClient] Remembered session not restored: "))
                       + error.code());
        if (!refused)
            unjudged = std::current_exception();
    } catch (const AppError &error) {
        // Not reached (offline): kept for the next try.
        Console::print(QStringLiteral("⚠️ [AuthClient] Remembered session not restored: ") + error.message());
        unjudged = std::current_exception();
    }
    SIMTRIAL_GUARD(self, std::nullopt);
    if (generation != m_generation || m_kept != remembered)
        co_return std::nullopt;
    if (refused) {
        m_kept.reset();
        m_keptTries = 0;
        try {
            co_await store().remove(QString::fromLatin1(sessionKey));
        } catch (const AppError &error) {
            // Refused again at the next start, and forgotten then.
            Console::print(QStringLiteral("⚠️ [AuthClient] Refused session not forgotten: ") + error.message());
        }
        co_return std::nullopt;
    }
    m_keptRetry->start(delayFor(m_keptTries));
    if (rethrowUnjudged && unjudged)
        std::rethrow_exception(unjudged);
    co_return std::nullopt;
}

QCoro::Task<void> AuthClient::restoreSession()
{
    QPointer self(this);
    const quint64 generation = m_generation;
    std::optional<QString> remembered;
    try {
        remembered = co_await store().read(QString::fromLatin1(sessionKey));
        if (self)
            m_rememberedUnknown = false;
    } catch (const AppError &error) {
        Console::print(QStringLiteral("⚠️ [AuthClient] Remembered session unreadable: ") + error.message());
        SIMTRIAL_GUARD(self);
        // Read again once the store opens, unless someone signs in before.
        m_restoreWhenOpen = true;
        m_rememberedUnknown = true;
        followStore();
    }
    SIMTRIAL_GUARD(self);
    if (remembered && !remembered->isEmpty() && generation == m_generation && !m_account) {
        m_kept = *remembered;
        m_keptTries = 0;
        co_await tryKeptSession(false);
        SIMTRIAL_GUARD(self);
    }
    if (generation == m_generation && !m_state.value())
        m_state.set(std::nullopt);
}

QCoro::Task<AuthResult> AuthClient::signInAnonymously()
{
    QPointer guard(this);
    store().askAgain();
    const bool lookedForRemembered = m_rememberedUnknown && !m_kept && !m_account;
    if (lookedForRemembered) {
        // The store was closed at start: a sign-in is the user asking for the keyring,
        // and the account it remembers comes before a new guest.
        // Read here, not by the restore that waits for the store: one reader, one outcome.
        const bool restoreWaits = std::exchange(m_restoreWhenOpen, false);
        std::optional<QString> remembered;
        bool read = false;
        try {
            remembered = co_await store().read(QString::fromLatin1(sessionKey));
            read = true;
        } catch (const AppError &error) {
            Console::print(QStringLiteral("⚠️ [AuthClient] Remembered session still unreadable: ") + error.message());
        }
        if (!guard)
            throw StateError(QStringLiteral("the sign-in was superseded"));
        if (read)
            m_rememberedUnknown = false;
        else
            m_restoreWhenOpen = restoreWaits;
        if (remembered && !remembered->isEmpty() && !m_kept && !m_account) {
            m_kept = *remembered;
            m_keptTries = 0;
        }
    }
    // A session kept from an earlier run comes first: a new guest account would
    // take its place in the store for good.
    if (m_kept) {
        QPointer self(this);
        std::optional<AuthResult> restored = co_await tryKeptSession(true);
        if (restored)
            co_return std::move(*restored);
        if (!self)
            throw StateError(QStringLiteral("the sign-in was superseded"));
    }
    // The remembered account came back meanwhile (the store opened under the read).
    if (lookedForRemembered && m_account)
        co_return AuthResult{*m_account, false};
    IdentityTokens tokens = co_await m_identity->signUpAnonymously();
    co_return co_await adopt(std::move(tokens), true);
}
QCoro::Task<AuthResult> AuthClient::signInWithEmailAndPassword(QString email, QString password)
{
    store().askAgain();
    IdentityTokens tokens = co_await m_identity->signInWithPassword(email, password);
    co_return co_await adopt(std::move(tokens), false);
}

QCoro::Task<AuthResult> AuthClient::createAccountWithEmailAndPassword(QString email, QString password)
{
    store().askAgain();
    IdentityTokens tokens = co_await m_identity->signUpWithPassword(email, password);
    co_return co_await adopt(std::move(tokens), false);
}

QCoro::Task<AuthResult> AuthClient::signInWithGoogleCredential(QString googleIdToken, QString googleAccessToken)
{
    store().askAgain();
    IdentityTokens tokens = co_await m_identity->signInWithGoogle(googleIdToken, googleAccessToken);
    co_return co_await adopt(std::move(tokens), false);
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
        m_pending = Pending::save;
        ++m_pendingTicket;
        co_await flushPending();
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
    m_kept.reset();
    m_keptRetry->stop();
    m_restoreWhenOpen = false;
    if (wasSignedIn || !m_state.value())
        m_state.set(std::nullopt);
    ++m_pendingTicket;
    if (std::exchange(m_keepRemembered, false)) {
        // This session never reached the store: what it holds belongs to another account.
        m_pending = Pending::none;
        m_saveTries = 0;
        m_saveRetry->stop();
        if (m_unsaved.value().value_or(false))
            m_unsaved.set(false);
        co_return;
    }
    m_pending = Pending::remove;
    QPointer self(this);
    const bool recorded = co_await flushPending();
    if (!recorded)
        throw AppError(self ? m_pendingFailure : QStringLiteral("signed out while closing"));
}
