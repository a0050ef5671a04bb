#include "services/api_key_service.h"

#include "core/clock.h"
#include "core/secure_store.h"
#include "core/silent_report.h"
#include "platform/device_auth.h"
#include "services/log_service.h"

#include <algorithm>

namespace {

QString currentError() { return SilentReport::describe(std::current_exception()); }

ApiKeyService::OwnerProvider &ownerProvider()
{
    static ApiKeyService::OwnerProvider provider;
    return provider;
}

QString isoLocal(const QDateTime &time)
{
    return time.toLocalTime().toString(QStringLiteral("yyyy-MM-ddTHH:mm:ss.zzz"));
}

} // namespace

Json GeminiApiKey::toJson() const
{
    return Json{{"id", toStd(id)}, {"key", toStd(key)}, {"ownerUid", toStd(ownerUid)}, {"createdAt", toStd(isoLocal(createdAt))}};
}

GeminiApiKey GeminiApiKey::fromJson(const Json &value)
{
    GeminiApiKey result;
    result.id = JsonRead::string(value, "id");
    result.key = JsonRead::string(value, "key");
    result.ownerUid = JsonRead::string(value, "ownerUid");
    const QString created = JsonRead::string(value, "createdAt");
    result.createdAt = QDateTime::fromString(created, Qt::ISODateWithMs);
    if (!result.createdAt.isValid())
        throw FormatError(QStringLiteral("FormatException: Invalid date format in 'createdAt'"));
    result.createdAt = result.createdAt.toLocalTime();
    return result;
}

ApiKeyService &ApiKeyService::instance()
{
    static ApiKeyService _instance;
    return _instance;
}

void ApiKeyService::setOwnerProvider(OwnerProvider provider)
{
    ownerProvider() = std::move(provider);
}

QString ApiKeyService::_getCurrentUid() const
{
    try {
        if (const auto &provider = ownerProvider()) {
            const auto uid = provider();
            if (uid && !uid->isEmpty())
                return *uid;
        }
    } catch (...) {
    }
    return anonymousOwner;
}

QCoro::Task<bool> ApiKeyService::authenticateUser()
{
    try {
        DeviceAuth &auth = DeviceAuth::instance();
        const bool canCheck = co_await auth.canCheckBiometrics();
        const bool supported = co_await auth.isDeviceSupported();
        DeviceAuth::Result result = DeviceAuth::Result::Unsupported;
        if (canCheck || supported)
            result = co_await auth.authenticate(authReason);
        switch (result) {
        case DeviceAuth::Result::Granted:
            co_return true;
        case DeviceAuth::Result::Refused:
            co_return false;
        case DeviceAuth::Result::Unsupported:
            break;
        }
        LogService::log(QStringLiteral("ℹ️ [ApiKeyService] Biometrics not supported on this device, skipping auth"));
        co_return true;
    } catch (const MissingPluginException &) {
        LogService::log(QStringLiteral("⚠️ [ApiKeyService] Biometric authentication failed: ") + currentError());
        LogService::log(QStringLiteral("ℹ️ [ApiKeyService] Missing plugin implementation, treating as authenticated for compatibility/testing"));
        co_return true;
    } catch (...) {
        // Only a missing facility lets the user through; any other failure refuses.
        LogService::log(QStringLiteral("⚠️ [ApiKeyService] Biometric authentication failed: ") + currentError());
        co_return false;
    }
}

QCoro::Task<QList<GeminiApiKey>> ApiKeyService::_readAll()
{
    const auto stored = co_await SecureStore::instance().read(listKey);
    QList<GeminiApiKey> keys;
    if (!stored || stored->isEmpty())
        co_return keys;
    Json list;
    try {
        list = parseJson(*stored);
    } catch (const FormatError &) {
        // The parser quotes the text it stopped at, which may be part of a key.
        throw FormatError(QStringLiteral("FormatException: the stored key list is not valid JSON"));
    }
    if (!list.is_array())
        JsonRead::fail(list, "List<dynamic>");
    for (const Json &element : list)
        keys.append(GeminiApiKey::fromJson(element));
    co_return keys;
}

QCoro::Task<void> ApiKeyService::_writeAll(const QList<GeminiApiKey> &keys)
{
    Json list = Json::array();
    for (const GeminiApiKey &key : keys)
        list.push_back(key.toJson());
    co_await SecureStore::instance().write(listKey, QString::fromUtf8(dumpJson(list)));
}

QCoro::Task<QList<GeminiApiKey>> ApiKeyService::getUserApiKeys(bool requireUnlock)
{
    bool unlocked = true;
    if (requireUnlock)
        unlocked = co_await authenticateUser();
    if (!unlocked) {
        LogService::log(QStringLiteral("❌ [ApiKeyService] Biometric authentication rejected"));
        co_return QList<GeminiApiKey>{};
    }
    try {
        const QList<GeminiApiKey> all = co_await _readAll();
        const QString owner = _getCurrentUid();
        QList<GeminiApiKey> own;
        for (const GeminiApiKey &key : all) {
            if (key.ownerUid == owner)
                own.append(key);
        }
        co_return own;
    } catch (...) {
        LogService::log(QStringLiteral("❌ [ApiKeyService] Error reading user API keys: ") + currentError());
        co_return QList<GeminiApiKey>{};
    }
}

QCoro::Task<std::optional<QString>> ApiKeyService::getUserApiKey()
{
    const QList<GeminiApiKey> own = co_await getUserApiKeys(false);
    if (!own.isEmpty())
        co_return own.first().key;
    try {
        const auto legacy = co_await SecureStore::instance().read(legacyKey);
        if (legacy && !legacy->isEmpty())
            co_return legacy;
    } catch (...) {
        LogService::log(QStringLiteral("❌ [ApiKeyService] Error reading legacy/fallback user API key: ") + currentError());
    }
    co_return std::nullopt;
}

QCoro::Task<QStringList> ApiKeyService::getGenerationKeys()
{
    QStringList keys;
    for (const GeminiApiKey &entry : co_await getUserApiKeys(false))
        keys << entry.key;
    const std::optional<QString> single = co_await getUserApiKey();
    if (single && !single->isEmpty() && !keys.contains(*single))
        keys << *single;
    co_return keys;
}

QCoro::Task<void> ApiKeyService::addMultiApiKey(QString key)
{
    const QString trimmed = key.trimmed();
    if (trimmed.isEmpty())
        co_return;
    try {
        const bool unlocked = co_await authenticateUser();
        if (!unlocked)
            throw StateError(QStringLiteral("Biometric authentication required to add secure keys."));
        auto held = co_await m_writes.lock();
        // An unreadable list throws here, so it is never replaced by a fresh one.
        QList<GeminiApiKey> all = co_await _readAll();
        const QString owner = _getCurrentUid();
        const bool exists = std::any_of(all.cbegin(), all.cend(), [&](const GeminiApiKey &stored) {
            return stored.key == trimmed && stored.ownerUid == owner;
        });
        if (exists) {
            LogService::log(QStringLiteral("ℹ️ [ApiKeyService] Key already exists for this user"));
            co_return;
        }
        const QDateTime now = Clock::orSystem(m_clock).now();
        // Ids identify the entry to delete: two keys added in the same millisecond
        // must not share one.
        qint64 stamp = now.toMSecsSinceEpoch();
        const auto taken = [&](qint64 candidate) {
            const QString id = QStringLiteral("key_") + QString::number(candidate);
            return std::any_of(all.cbegin(), all.cend(), [&](const GeminiApiKey &stored) { return stored.id == id; });
        };
        while (taken(stamp))
            ++stamp;
        all.append(GeminiApiKey{QStringLiteral("key_") + QString::number(stamp), trimmed, owner, now});
        co_await _writeAll(all);
        LogService::log(QStringLiteral("✅ [ApiKeyService] Secure API Key added successfully"));
    } catch (...) {
        LogService::log(QStringLiteral("❌ [ApiKeyService] Error adding secure API key: ") + currentError());
        throw;
    }
}

QCoro::Task<void> ApiKeyService::deleteMultiApiKey(QString id)
{
    try {
        const bool unlocked = co_await authenticateUser();
        if (!unlocked)
            throw StateError(QStringLiteral("Biometric authentication required to delete secure keys."));
        auto held = co_await m_writes.lock();
        const auto stored = co_await SecureStore::instance().read(listKey);
        if (!stored || stored->isEmpty())
            co_return;
        QList<GeminiApiKey> all = co_await _readAll();
        // Other accounts' keys on this device are not this user's to remove.
        const QString owner = _getCurrentUid();
        all.removeIf([&](const GeminiApiKey &key) { return key.id == id && key.ownerUid == owner; });
        co_await _writeAll(all);
        LogService::log(QStringLiteral("✅ [ApiKeyService] Secure API Key %1 deleted").arg(id));
    } catch (...) {
        LogService::log(QStringLiteral("❌ [ApiKeyService] Error deleting secure API key: ") + currentError());
        throw;
    }
}

QString maskApiKey(const QString &key, int head, const QString &joiner)
{
    static const QString dots = QStringLiteral("••••••••");
    if (key.size() < maskThreshold)
        return dots;
    return key.left(head) + joiner + key.right(4);
}
