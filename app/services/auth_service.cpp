/*
 * Turns accepted sign-ins and their realtime database records into the AppUser the app works with,
 * and keeps the database record and the hosted profile in step. Each sign-in runs in a fixed
 * order: identity layer, startSession for a device id, then ensureUserProfile, which creates or
 * completes the record and syncs the hosted side. Separately, AuthUserStream follows account
 * changes, queues the records of the current account and converts them one by one through
 * toAppUser before publishing the result. The two paths meet in the database: what a sign-in
 * writes comes back through the record stream. A generation counter drops work for an account that
 * has been left, and an upkeep counter tells listeners when sign-in work is running.
 */
#include "services/auth_service.h"

#include "build_settings.h"
#include "core/async.h"
#include "core/console.h"
#include "core/json_integer.h"
#include "core/localization.h"
#include "core/secure_store.h"
#include "core/silent_report.h"
#include "platform/realtime_database/realtime_database.h"

#include <typeinfo>

namespace {

const QString kWarn = QStringLiteral("⚠️ ");
// Seven days, 604,800,000 ms. Applied by toAppUser only when reading the defaults failed and no
// expiry was found.
constexpr qint64 kFallbackExpiryMs = 7LL * 24 * 60 * 60 * 1000;

// Returned by reference so that setInstance can replace the pointer in place. It starts out null,
// so instance() gives null until setInstance has been called.
std::shared_ptr<AuthService> &processInstance()
{
    static std::shared_ptr<AuthService> service;
    return service;
}

QString authFailureText(const std::exception_ptr &error) { return SilentReport::describe(error); }

// Rethrows to reach the exception object, since an exception_ptr cannot be inspected directly.
// typeid on the reference gives the dynamic type, not std::exception; its name is
// implementation-defined, so it is fit for a log line but not for comparisons.
QString failureType(std::exception_ptr error)
{
    try {
        std::rethrow_exception(error);
    } catch (const std::exception &e) {
        return QString::fromUtf8(typeid(e).name());
    } catch (...) {
        return QStringLiteral("unknown");
    }
}

// A list of texts, read as the realtime database hands lists back: holes (null) skipped,
// a list with holes as a map of index to value, numbers as their text. Anything else
// fails the conversion.
QStringList textList(const Json &value, const char *key)
{
    if (!value.is_array() && !value.is_object())
        JsonRead::fail(value, "list", key);
    QStringList texts;
    for (const Json &item : value) {
        if (item.is_null())
            continue;
        // A nested list or map fails the whole conversion instead of being skipped. For example
        // {"0": "web", "2": "ios"} gives "web" and "ios", while ["web", ["ios"]] fails.
        if (item.is_structured())
            JsonRead::fail(item, "text", key);
        texts.append(item.is_string() ? toQString(item.get<std::string>()) : textOf(item));
    }
    return texts;
}

// A flag stored as a bool, or as the text "true" or "false" (any case); anything else
// fails the conversion.
std::optional<bool> flagOf(const Json &record, const char *key)
{
    // None means "not set" and is kept apart from false: toAppUser fills only unset flags from the
    // defaults, so an explicit false in the record must survive.
    if (!record.is_object() || !record.contains(key) || record[key].is_null())
        return std::nullopt;
    const Json &value = record[key];
    if (value.is_boolean())
        return value.get<bool>();
    if (value.is_string()) {
        const QString text = toQString(value.get<std::string>()).trimmed().toLower();
        if (text == QLatin1String("true"))
            return true;
        if (text == QLatin1String("false"))
            return false;
    }
    // Reached by a number, a list, a map or any other text: " TRUE " has already been read as
    // true, while "yes" or 1 ends here.
    JsonRead::fail(value, "bool", key);
    return std::nullopt;
}

// A stored null counts as absent. The order of the tests matters: indexing a const Json with a key
// it lacks is undefined, so callers use this before they index.
bool present(const Json &map, const char *key) { return map.is_object() && map.contains(key) && !map[key].is_null(); }

// Integer: milliseconds since the epoch; text: an ISO date and time; other: none.
std::optional<QDateTime> expiryOf(const Json &value)
{
    // An integer that integerOf cannot deliver gives none. Unlike textList and flagOf, this
    // function reports an unreadable value as none and does not fail the conversion.
    if (value.is_number_integer()) {
        const auto ms = integerOf(value);
        return ms ? std::optional<QDateTime>(QDateTime::fromMSecsSinceEpoch(*ms)) : std::nullopt;
    }
    if (value.is_string()) {
        const QString text = toQString(value.get<std::string>()).trimmed();
        QDateTime parsed = QDateTime::fromString(text, Qt::ISODateWithMs);
        if (!parsed.isValid())
            parsed = QDateTime::fromString(text, Qt::ISODate);
        // A text with a zone is shifted to local time: midnight marked "Z" becomes 08:00 on a
        // machine at UTC+8. A text without a zone is already taken as local time.
        if (parsed.isValid())
            return parsed.toLocalTime();
    }
    return std::nullopt;
}

// Only the part before the first "@" is kept; a text without "@" comes back whole.
QString beforeAt(const QString &email) { return email.section(QLatin1Char('@'), 0, 0); }

// None for an absent or null member, otherwise its text, so a stored 5 reads as "5". Callers can
// therefore use value_or without testing the type first.
std::optional<QString> recordText(const Json &record, const char *key)
{
    if (!present(record, key))
        return std::nullopt;
    const Json &value = record[key];
    return value.is_string() ? toQString(value.get<std::string>()) : textOf(value);
}

// Absent text is written as JSON null, not as an empty string, which recordText reads back as
// none.
Json optionalText(const std::optional<QString> &text) { return text ? toJson(*text) : Json(nullptr); }

} // namespace

// --- the user stream ---------------------------------------------------------

AuthUserStream::AuthUserStream(AuthService &service) : m_service(&service)
{
    m_accountSubscription = service.m_auth->authStateChanges().subscribe(
        this, [this](const std::optional<AuthAccount> &account) { onAccount(account); });
}

AuthUserStream::~AuthUserStream() = default;

// Switches the stream to another account, or to none. Everything belonging to the previous account
// is dropped first, so a late record cannot be shown under the new one. Sign-out is reported at
// once, without passing through the queue.
void AuthUserStream::onAccount(const std::optional<AuthAccount> &account)
{
    if (!m_service)
        return;
    // Raised before anything else: a conversion that drain is still awaiting compares its own
    // number with this one and discards its result when they differ.
    ++m_generation;
    // Dropping the stream closes the previous account's record listener.
    m_recordSubscription.cancel();
    m_recordStream.reset();
    m_pending.clear();
    m_account = account;
    if (!account) {
        // The cached user is cleared before m_watch reports the sign-out, so that a watcher
        // looking at it finds none. The hosted sign-out is spawned and not awaited, so the report
        // does not wait for it.
        m_service->m_currentAppUser.reset();
        spawn(m_service->m_hosted->signOut(), QStringLiteral("AuthService hosted sign-out"));
        m_watch.set(std::nullopt);
        return;
    }
    // Serves both a getUserStream that throws and an error arriving later from the stream. An
    // empty record is queued, so toAppUser still builds a user from the account, the role it gets
    // without a stored one, and the defaults.
    const auto onError = [this](std::exception_ptr error) {
        Console::print(kWarn + QStringLiteral("[AuthService] User stream permission issue (expected for new guests): ")
                       + authFailureText(error));
        enqueue(Json::object());
    };
    try {
        m_recordStream = m_service->m_records->getUserStream(account->uid);
    } catch (...) {
        onError(std::current_exception());
        return;
    }
    // An account without a record yet is treated like one with an empty record, so a first-time
    // user also gets an AppUser.
    m_recordSubscription = m_recordStream->subscribe(
        this, [this](const std::optional<Json> &record) { enqueue(record.value_or(Json::object())); }, onError);
}

// Tags the record with the generation it arrived under and starts drain unless one is running; a
// running drain picks the record up in its loop. The spawned task holds a QPointer because the
// stream may be gone by the time it runs.
void AuthUserStream::enqueue(Json record)
{
    m_pending.emplace_back(m_generation, std::move(record));
    if (!m_draining)
        spawn([self = QPointer(this)]() -> QCoro::Task<> {
            if (self)
                co_await self->drain();
        }, QStringLiteral("AuthService user stream"));
}

// Conversions wait for the defaults read; one at a time keeps the order of records.
QCoro::Task<void> AuthUserStream::drain()
{
    QPointer self(this);
    m_draining = true;
    while (self && m_service && !m_pending.empty()) {
        // Moved out before pop_front, which destroys the queue's element. The generation travels
        // along because m_generation can change during the wait below.
        auto [generation, record] = std::move(m_pending.front());
        m_pending.pop_front();
        if (generation != m_generation || !m_account)
            continue;
        // A copy, since onAccount may replace m_account while the conversion is suspended.
        const AuthAccount account = *m_account;
        std::optional<AppUser> built;
        std::exception_ptr failure;
        try {
            built = co_await m_service->toAppUser(std::move(record), account);
        } catch (...) {
            failure = std::current_exception();
        }
        // The stream may have been destroyed during the await, so self is checked before any
        // member is read again.
        SIMTRIAL_GUARD(self);
        if (generation != m_generation || !m_service)
            continue; // the account changed meanwhile
        // A record that cannot be converted reaches the watchers as an error and does not end the
        // loop; the next queued record is still tried. The cached user stays as it was.
        if (failure) {
            m_watch.setError(failure);
            continue;
        }
        // publish comes first, so that m_currentAppUser already holds the new user when m_watch
        // reports it.
        m_service->publish(*built);
        m_watch.set(*built);
    }
    if (self)
        m_draining = false;
}

// --- the service -------------------------------------------------------------

// Marks a sign-in from its first call to the end of its profile upkeep.
class AuthService::UpkeepScope {
public:
    // Scopes may overlap, and the signal marks only the outer edges. With two sign-ins at once the
    // counter goes 0, 1, 2, 1, 0: true is emitted at the first step, false at the last, and
    // nothing in between.
    explicit UpkeepScope(AuthService &service) : m_service(&service)
    {
        if (service.m_upkeepRunning++ == 0)
            Q_EMIT service.profileUpkeepChanged(true);
    }
    ~UpkeepScope()
    {
        if (m_service && --m_service->m_upkeepRunning == 0)
            Q_EMIT m_service->profileUpkeepChanged(false);
    }
    // A copy would lower the counter twice for a single increase.
    UpkeepScope(const UpkeepScope &) = delete;
    UpkeepScope &operator=(const UpkeepScope &) = delete;

private:
    // A QPointer, because the service can be destroyed while a sign-in coroutine holding this
    // scope is suspended; the destructor then does nothing.
    QPointer<AuthService> m_service;
};

QString AuthService::builtInGuestEmailSuffix()
{
    const QString setting = QString::fromUtf8(BuildSettings::guestEmailSuffix);
    return setting.isEmpty() ? QStringLiteral("@guest.local") : setting;
}

// Google sign-in and hosted auth are optional: a null one is replaced by an unconfigured
// implementation, so the methods below call both without a null test. The identity layer and the
// records have no such replacement and must be supplied. The two Shake callbacks may be empty and
// are tested before use.
AuthService::AuthService(Dependencies d, QObject *parent)
    : QObject(parent),
      m_auth(std::move(d.auth)),
      m_google(d.google ? std::move(d.google) : std::make_shared<UnconfiguredGoogleSignIn>()),
      m_records(std::move(d.records)),
      m_hosted(d.hosted ? std::move(d.hosted) : std::make_shared<UnconfiguredHostedAuth>()),
      m_store(d.store),
      m_clock(Clock::orSystem(d.clock)),
      m_registerShakeUser(std::move(d.registerShakeUser)),
      m_unregisterShakeUser(std::move(d.unregisterShakeUser))
{
    // A suffix passed in is used as it is, even when empty; only an absent one falls back to the
    // build setting.
    if (d.guestEmailSuffix) {
        m_guestEmailSuffix = *d.guestEmailSuffix;
    } else {
        m_guestEmailSuffix = builtInGuestEmailSuffix();
    }
    // Trimmed here because createAccountWithEmail compares it with a trimmed address. An empty
    // result switches the local administrator step off.
    m_localAdminEmail = (d.localAdminEmail ? *d.localAdminEmail : QString::fromUtf8(BuildSettings::localAdminEmail)).trimmed();
}

AuthService::~AuthService() = default;

AuthService *AuthService::instance() { return processInstance().get(); }
void AuthService::setInstance(std::shared_ptr<AuthService> service) { processInstance() = std::move(service); }

// This list and the platform list below are the last resort in toAppUser, used when neither the
// record nor the role's defaults name an entry.
const QStringList &AuthService::builtInDatabases()
{
    static const QStringList list{QStringLiteral("powersync"), QStringLiteral("firebase"), QStringLiteral("mongodb"),
                                  QStringLiteral("supabase")};
    return list;
}

const QStringList &AuthService::builtInPlatforms()
{
    static const QStringList list{QStringLiteral("android"), QStringLiteral("web"),     QStringLiteral("ios"),
                                  QStringLiteral("macos"),   QStringLiteral("windows"), QStringLiteral("linux")};
    return list;
}

SecureStore &AuthService::store() const { return m_store ? *m_store : SecureStore::instance(); }

// The stream is made on the first call and then shared, so several callers do not convert the same
// record several times. Account changes are not followed, and no AppUser is published, until
// someone has asked for it.
std::shared_ptr<AuthUserStream> AuthService::user()
{
    if (!m_userStream)
        m_userStream = std::shared_ptr<AuthUserStream>(new AuthUserStream(*this));
    return m_userStream;
}

void AuthService::publish(const AppUser &user)
{
    m_currentAppUser = user;
    // The task captures copies of the callback and the user, so a later publish cannot change what
    // it registers. It is not awaited; the user is current whether or not the registration
    // succeeds.
    if (m_registerShakeUser)
        spawn([register_ = m_registerShakeUser, user]() { return register_(user); }, QStringLiteral("AuthService shake user"));
}

// Each setting is taken from the record first, then from the defaults of the role, then from a
// built-in value. A mistyped list or flag in the record throws to the caller, which here is drain,
// because those reads stand outside the try; trouble with the defaults is caught and only logged.
QCoro::Task<AppUser> AuthService::toAppUser(Json record, AuthAccount account)
{
    if (!record.is_object())
        record = Json::object();
    AppUser user;
    const UserRole role = parseUserRole(present(record, "role") ? record["role"] : Json(nullptr), account.isAnonymous);
    QStringList databases = present(record, "allowedDatabases") ? textList(record["allowedDatabases"], "allowedDatabases") : QStringList();
    QStringList platforms = present(record, "allowedPlatforms") ? textList(record["allowedPlatforms"], "allowedPlatforms") : QStringList();
    std::optional<QDateTime> expiry = present(record, "expiryDate") ? expiryOf(record["expiryDate"]) : std::nullopt;
    std::optional<bool> requireBioAuth = flagOf(record, "requireBioAuth");
    std::optional<bool> allowDiscussion = flagOf(record, "allowDiscussion");
    const std::optional<bool> showTestAds = flagOf(record, "showTestAds");

    std::exception_ptr mergeFailure;
    try {
        const Json config = co_await m_records->getSystemConfig();
        // Without the setting the provider counts as "firebase". Any other provider skips the
        // role's defaults, leaving the record and the built-in values.
        const QString provider = recordText(config, "activeSettingsProvider").value_or(QStringLiteral("firebase"));
        if (provider == QLatin1String("firebase")) {
            const std::optional<Json> defaults = co_await m_records->getRestrictedDefaults(role);
            if (defaults && defaults->is_object()) {
                // Defaults only fill gaps and are not merged entry by entry: a record allowing
                // "web" keeps just "web" even if the defaults list "ios" and "linux". A list
                // holding nothing but nulls counts as a gap.
                if (databases.isEmpty() && present(*defaults, "allowedDatabases"))
                    databases = textList((*defaults)["allowedDatabases"], "allowedDatabases");
                if (platforms.isEmpty() && present(*defaults, "allowedPlatforms"))
                    platforms = textList((*defaults)["allowedPlatforms"], "allowedPlatforms");
                if (!expiry && present(*defaults, "expiryDate"))
                    expiry = expiryOf((*defaults)["expiryDate"]);
                if (!requireBioAuth)
                    requireBioAuth = flagOf(*defaults, "requireBioAuth");
                if (!allowDiscussion)
                    allowDiscussion = flagOf(*defaults, "allowDiscussion");
            }
        }
    } catch (...) {
        // Values copied before the throw stay in place: if the default requireBioAuth is mistyped,
        // default databases and platforms taken over earlier are still used.
        mergeFailure = std::current_exception();
    }
    if (mergeFailure) {
        Console::print(kWarn + QStringLiteral("[AuthService] 合併全域預設設定時發生錯誤: ") + authFailureText(mergeFailure));
        // The temporary expiry applies only after a failure. When the defaults were read and
        // simply name no expiry, the user has none.
        if (!expiry)
            expiry = QDateTime::fromMSecsSinceEpoch(m_clock.msecsSinceEpoch() + kFallbackExpiryMs);
    }
    // Must follow the merge; filled in earlier, the built-in lists would keep the role's defaults
    // from being used.
    if (platforms.isEmpty())
        platforms = builtInPlatforms();
    if (databases.isEmpty())
        databases = builtInDatabases();

    user.account = account;
    user.role = role;
    user.roleLabel = userRoleLabel(role);
    user.allowedDatabases = databases;
    user.allowedPlatforms = platforms;
    user.expiryDate = expiry;
    // An unset flag counts as true. Discussion is the exception for guests: it is off for that
    // role even when the record says true.
    user.requireBioAuth = requireBioAuth.value_or(true);
    user.allowDiscussion = role != UserRole::guest && allowDiscussion.value_or(true);
    user.activeDeviceId = recordText(record, "activeDeviceId");
    user.isGoogleLinked = account.providerIds.contains(QStringLiteral("google.com"));
    user.showTestAds = showTestAds.value_or(true);
    // The first source found wins: the record's name, the account's name, the part before "@" of
    // the record's email, then that of the account's email, and last a fixed name.
    if (auto name = recordText(record, "displayName"))
        user.displayName = *name;
    else if (account.displayName)
        user.displayName = *account.displayName;
    else if (auto email = recordText(record, "email"))
        user.displayName = beforeAt(*email);
    else if (account.email)
        user.displayName = beforeAt(*account.email);
    else
        user.displayName = QStringLiteral("Guest User");
    user.photoUrl = account.photoUrl;
    user.isAnonymous = account.isAnonymous;
    co_return user;
}

// The identity layer has to restore first, since currentUser supplies the uid in the store key.
// That key is the one startSession writes, so the device id of the last sign-in returns after a
// restart. An AppError from the store is logged and leaves the session restored.
QCoro::Task<void> AuthService::restoreSession()
{
    co_await m_auth->restoreSession();
    if (const auto account = m_auth->currentUser()) {
        try {
            m_currentDeviceId = co_await store().read(QString::fromLatin1(deviceIdKeyPrefix) + account->uid);
        } catch (const AppError &error) {
            Console::print(kWarn + QStringLiteral("[AuthService] Session device id unreadable: ") + error.message());
        }
    }
}

// The id is the prefix plus the clock in milliseconds, such as "device_1700000000000". It is set
// in memory before the write, so it holds for this run even if the store fails. Callers pass the
// returned id to ensureUserProfile, so the record and this device carry the same value.
QCoro::Task<QString> AuthService::startSession(const AuthAccount &account, const QString &prefix)
{
    const QString id = prefix + QString::number(m_clock.msecsSinceEpoch());
    m_currentDeviceId = id;
    // Kept per account so that the one-device check still holds after a restart; the
    // service has accepted the sign-in, so a store that cannot keep it does not undo it.
    try {
        co_await store().write(QString::fromLatin1(deviceIdKeyPrefix) + account.uid, id);
    } catch (const AppError &error) {
        Console::print(kWarn + QStringLiteral("[AuthService] Session device id not kept: ") + error.message());
    }
    co_return id;
}

QCoro::Task<std::optional<AuthResult>> AuthService::signInWithGoogle()
{
    std::exception_ptr failure;
    std::optional<AuthResult> result;
    try {
        const std::optional<GoogleCredential> credential = co_await m_google->signIn();
        // No credential, or one with both tokens empty, returns none and is not an error. This
        // happens before the upkeep scope opens, so listeners see no upkeep for it.
        if (!credential || (credential->idToken.isEmpty() && credential->accessToken.isEmpty()))
            co_return std::nullopt;
        // Lives inside the try block, so it is closed, and the end of upkeep signalled, before a
        // failure is logged and rethrown to the caller.
        const UpkeepScope upkeep(*this);
        result = co_await m_auth->signInWithGoogleCredential(credential->idToken, credential->accessToken);
        const QString deviceId = co_await startSession(result->account, QStringLiteral("device_"));
        co_await ensureUserProfile(result->account, deviceId);
        // The hosted side is signed in by id token; with only an access token this step is
        // skipped. A throw here is logged and rethrown like one from the earlier steps.
        if (!credential->idToken.isEmpty())
            co_await m_hosted->signInWithIdToken(credential->idToken, credential->accessToken);
    } catch (...) {
        failure = std::current_exception();
    }
    if (failure) {
        Console::print(QStringLiteral("Google Sign-In Error: ") + authFailureText(failure));
        std::rethrow_exception(failure);
    }
    co_return result;
}

// Differs from the Google path in the session prefix and in leaving the hosted sign-in to
// ensureUserProfile. The optional is dereferenced at the end only after the failure check, when it
// is sure to be filled.
QCoro::Task<AuthResult> AuthService::signInWithEmail(QString email, QString password)
{
    std::exception_ptr failure;
    std::optional<AuthResult> result;
    try {
        const UpkeepScope upkeep(*this);
        result = co_await m_auth->signInWithEmailAndPassword(email, password);
        const QString deviceId = co_await startSession(result->account, QStringLiteral("reviewer_"));
        co_await ensureUserProfile(result->account, deviceId);
    } catch (...) {
        failure = std::current_exception();
    }
    if (failure) {
        Console::print(QStringLiteral("Email Sign-In Error: ") + authFailureText(failure));
        std::rethrow_exception(failure);
    }
    co_return *result;
}

// The anonymous account gets the role "guest" and a made-up email in ensureUserProfile if it has
// no record yet.
QCoro::Task<AuthResult> AuthService::signInAnonymously()
{
    std::exception_ptr failure;
    std::optional<AuthResult> result;
    try {
        const UpkeepScope upkeep(*this);
        result = co_await m_auth->signInAnonymously();
        const QString deviceId = co_await startSession(result->account, QStringLiteral("guest_"));
        co_await ensureUserProfile(result->account, deviceId);
    } catch (...) {
        failure = std::current_exception();
    }
    if (failure) {
        Console::print(QStringLiteral("Anonymous Sign-In Error: ") + authFailureText(failure));
        std::rethrow_exception(failure);
    }
    co_return *result;
}

QCoro::Task<AuthResult> AuthService::createAccountWithEmail(QString email, QString password)
{
    std::exception_ptr failure;
    std::optional<AuthResult> result;
    bool created = false;
    try {
        const UpkeepScope upkeep(*this);
        result = co_await m_auth->createAccountWithEmailAndPassword(email, password);
        // Set as soon as the identity layer has returned, so the error handling below can tell a
        // refused account from one that exists but whose setup failed.
        created = true;
        const QString deviceId = co_await startSession(result->account, QStringLiteral("reviewer_"));
        co_await ensureUserProfile(result->account, deviceId);
        // Only a record made just now, and only on this machine's own accounts.
        const QString madeFor = result->account.email.value_or(QString()).trimmed();
        // Runs after ensureUserProfile because that gives a new record the role "pending", which
        // this write replaces. The test for an empty setting is essential: without it, an account
        // with no email would match an unset administrator address, as both are empty texts.
        if (usesLocalAccounts() && result->isNewUser && !m_localAdminEmail.isEmpty()
            && madeFor.compare(m_localAdminEmail, Qt::CaseInsensitive) == 0) {
            Json role = Json::object();
            role["role"] = "admin";
            co_await m_records->updateUserInfo(result->account.uid, role);
            Console::print(QStringLiteral("✅ [AuthService] Local administrator account created: ") + madeFor);
        }
    } catch (...) {
        failure = std::current_exception();
    }
    if (failure) {
        Console::print(QStringLiteral("Email Sign-Up Error: ") + authFailureText(failure));
        // Never "could not be created" for an account that exists.
        if (created)
            throw AccountCreatedError(result->account.email.value_or(email.trimmed()), authFailureText(failure));
        std::rethrow_exception(failure);
    }
    co_return *result;
}

// Collects only what the record lacks and writes it in one update, then passes the role to the
// hosted side. A failure is held back until the closing re-read has run and is then rethrown.
// Without an activeDeviceId, an existing record keeps the device it has.
QCoro::Task<void> AuthService::ensureUserProfile(AuthAccount account, std::optional<QString> activeDeviceId)
{
    std::exception_ptr failure;
    try {
        Console::print(QStringLiteral("=================================================="));
        Console::print(QStringLiteral("[AuthService] ensureUserProfile: ") + account.uid);
        const std::optional<Json> record = co_await m_records->getUserData(account.uid);
        Console::print(QStringLiteral("[AuthService] Current record: ") + (record ? QString::fromUtf8(dumpJson(*record)) : QStringLiteral("null")));

        Json updates = Json::object();
        const auto recordEmail = record ? recordText(*record, "email") : std::nullopt;
        // A blank email counts as missing. The display name is filled under the same condition,
        // and either may be written as null if the account has none.
        if (!account.isAnonymous && (!record || !recordEmail || recordEmail->trimmed().isEmpty())) {
            updates["email"] = optionalText(account.email);
            updates["displayName"] = optionalText(account.displayName);
        }
        if (account.isAnonymous && !record) {
            // Uses the first five characters of the uid: "a1B2c3d4" gives "guest_a1B2c" followed
            // by the suffix.
            updates["email"] = toStd(QStringLiteral("guest_") + account.uid.left(5) + m_guestEmailSuffix);
            updates["displayName"] = "Guest User";
        }
        // The role is set only when the record is created. For an existing record it is left out,
        // in keeping with database rules that let users update their own record but not its role.
        if (!record) {
            updates["role"] = account.isAnonymous ? "guest" : "pending";
            updates["createdAt"] = RealtimeDatabase::serverTimestamp();
            updates["activeDeviceId"] = toStd(activeDeviceId.value_or(QStringLiteral("session_initial")));
        } else if (activeDeviceId) {
            updates["activeDeviceId"] = toStd(*activeDeviceId);
        }

        if (updates.empty()) {
            Console::print(QStringLiteral("✅ [AuthService] User profile is up to date, no update needed."));
        } else {
            co_await m_records->updateUserInfo(account.uid, updates);
            Console::print(QStringLiteral("✅ [AuthService] User profile updated: ") + QString::fromUtf8(dumpJson(updates)));
        }

        // Role for the hosted profile: the stored one, else the one just written, else "pending",
        // which also covers an existing record without a role.
        QString role = QStringLiteral("pending");
        if (record && present(*record, "role"))
            role = *recordText(*record, "role");
        else if (updates.contains("role"))
            role = toQString(updates["role"].get<std::string>());
        // Only a JSON true counts; the text "true" does not.
        const bool manual = record && record->contains("is_manual_approved") && (*record)["is_manual_approved"] == true;
        co_await m_hosted->upsertProfile(account.uid, role, account.email, manual);
        // Comes after the update so that it reads the finished record. It handles its own errors,
        // so a failed sync does not fail the sign-in.
        co_await syncSupabaseAuth(account);
    } catch (...) {
        failure = std::current_exception();
    }
    if (failure) {
        const QString text = authFailureText(failure);
        Console::print(QStringLiteral("❌ [AuthService] ensureUserProfile failed: ") + text + QStringLiteral(" (")
                       + failureType(failure) + QStringLiteral(")"));
        if (text.contains(QStringLiteral("permission-denied")) || text.contains(QStringLiteral("PERMISSION_DENIED")))
            Console::print(QStringLiteral("❌ [AuthService] The database rules refused the write: they must let a user "
                                          "update their own record without changing its \"role\"."));
    }

    try {
        // Read again so that a role written above is seen, and done even after a failure. Roles
        // are compared in lower case, so "internalTester" matches.
        const std::optional<Json> after = co_await m_records->getUserData(account.uid);
        const QString role = after ? recordText(*after, "role").value_or(QString()).toLower() : QString();
        if (role == QLatin1String("admin") || role == QLatin1String("internaltester") || role == QLatin1String("publictester"))
            registerAsTestDeviceIfNeeded(recordText(*after, "displayName").value_or(QStringLiteral("Tester")));
    } catch (const AppError &error) {
        Console::print(kWarn + QStringLiteral("[AuthService] Record re-read failed: ") + error.message());
    }
    if (failure)
        std::rethrow_exception(failure);
}

void AuthService::registerAsTestDeviceIfNeeded(const QString &)
{
    // Advertising test devices exist only on the mobile platforms.
}

// Opens a hosted session if there is none, then stores the role under it. Every exception is
// caught and logged, so callers cannot tell from the outcome whether the sync worked.
QCoro::Task<void> AuthService::syncSupabaseAuth(AuthAccount account)
{
    std::exception_ptr failure;
    try {
        if (!m_hosted->hasSession()) {
            Console::print(QStringLiteral("⏳ [AuthService] 同步 Firebase 使用者至 Supabase Auth..."));
            if (account.isAnonymous) {
                co_await m_hosted->signInAnonymously();
            } else if (account.email) {
                // An account that is neither anonymous nor has an email starts no hosted sign-in,
                // and neither does a missing token. The step below then depends on whether a
                // hosted user id exists.
                const std::optional<QString> token = co_await getIdToken();
                if (token)
                    co_await m_hosted->signInWithIdToken(*token, std::nullopt);
            }
        }
        if (const std::optional<QString> hostedId = m_hosted->currentUserId()) {
            const std::optional<Json> record = co_await m_records->getUserData(account.uid);
            if (record) {
                const QString role = recordText(*record, "role").value_or(QStringLiteral("pending"));
                const bool manual = record->contains("is_manual_approved") && (*record)["is_manual_approved"] == true;
                co_await m_hosted->upsertProfile(account.uid, role, account.email, manual);
                Console::print(QStringLiteral("✅ [AuthService] Supabase Auth UID 同步角色 Profile 成功 (") + *hostedId
                               + QStringLiteral(" -> ") + role + QStringLiteral(")"));
            }
        }
    } catch (...) {
        failure = std::current_exception();
    }
    if (failure)
        Console::print(kWarn + QStringLiteral("[AuthService] Supabase Auth 同步失敗 (可能尚未設定 OAuth): ") + authFailureText(failure));
}

// A failure is logged and becomes none, so callers test for a token and need not catch.
QCoro::Task<std::optional<QString>> AuthService::getIdToken()
{
    try {
        co_return co_await m_auth->getIdToken(false);
    } catch (const AppError &error) {
        // Failure texts of the identity layer carry codes, never the tokens.
        Console::print(QStringLiteral("Error getting ID token: ") + error.message());
    } catch (const std::exception &error) {
        Console::print(QStringLiteral("Error getting ID token: ") + QString::fromUtf8(error.what()));
    }
    co_return std::nullopt;
}

// Each sign-out step is tried in turn. A Google error is only logged, and an AppError from the
// identity layer is kept until the end, so that neither stops the hosted sign-out or the Shake
// callback; the kept one is then thrown as a message for the user. A throw from the hosted
// sign-out is not caught here and ends the method.
QCoro::Task<void> AuthService::signOut()
{
    try {
        co_await m_google->signOut();
    } catch (const std::exception &error) {
        Console::print(QStringLiteral("Error signing out from Google: ") + QString::fromUtf8(error.what()));
    }
    QString notForgotten;
    try {
        co_await m_auth->signOut();
    } catch (const AppError &error) {
        // Signed out here all the same; the account layer keeps trying to forget it.
        notForgotten = error.message();
        Console::print(kWarn + QStringLiteral("[AuthService] Signed out, but the sign-in is not forgotten yet: ") + notForgotten);
    }
    co_await m_hosted->signOut();
    if (m_unregisterShakeUser)
        co_await m_unregisterShakeUser();
    if (!notForgotten.isEmpty())
        throw AppError(Localization::instance().trOr(
            QStringLiteral("sign_out_not_forgotten"),
            QStringLiteral("You are signed out, but this computer could not forget the sign-in yet ({0}). The app keeps "
                           "trying; until it succeeds, the next start may sign you in again."),
            notForgotten));
}
