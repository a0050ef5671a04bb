#pragma once

#include "core/async_mutex.h"
#include "core/json.h"

#include <QCoro/QCoroTask>
#include <QDateTime>
#include <QList>
#include <QString>
#include <functional>
#include <optional>

class Clock;
class DeviceAuth;

// One of the user's own Gemini API keys, tagged with the account that added it.
struct GeminiApiKey {
    QString id;      // "key_" + creation time in epoch milliseconds
    QString key;     // trimmed
    QString ownerUid; // account id, or "ccna-anonymous"
    QDateTime createdAt; // local time

    // {"id", "key", "ownerUid", "createdAt"} in this order; createdAt as local ISO-8601
    // with milliseconds and no zone.
    Json toJson() const;
    // All four members required; a missing or mistyped one throws.
    static GeminiApiKey fromJson(const Json &value);

    bool operator==(const GeminiApiKey &) const = default;
};

// A key as the key lists show it: "••••••••" alone under maskThreshold characters, else
// its first `head` characters, joiner and its last 4, so that most of it stays hidden.
inline constexpr int maskThreshold = 20;
QString maskApiKey(const QString &key, int head, const QString &joiner);

// The user's own Gemini API keys, kept in the secure store in one list for every
// account on this device. Listing for display, adding and deleting are guarded by
// device authentication; generation paths read without asking. Reads never fail;
// the keys themselves never reach a log.
class ApiKeyService {
public:
    static inline const QString listKey = QStringLiteral("user_gemini_api_keys_list");
    static inline const QString legacyKey = QStringLiteral("user_gemini_api_key");
    static inline const QString anonymousOwner = QStringLiteral("ccna-anonymous");
    static inline const QString authReason = QStringLiteral("Verify identity to decrypt and access secure API Keys");

    // The signed-in account's id, or none; set by the account service at start-up.
    using OwnerProvider = std::function<std::optional<QString>()>;

    static ApiKeyService &instance();
    static void setOwnerProvider(OwnerProvider provider);
    // Tests: the creation clock (null: the system clock).
    void setClock(Clock *clock) { m_clock = clock; }

    QCoro::Task<QList<GeminiApiKey>> getUserApiKeys(bool requireUnlock = false);
    QCoro::Task<std::optional<QString>> getUserApiKey();
    // The key texts a generation tries, in order: the owner's stored keys, then the
    // single key when it is not among them.
    QCoro::Task<QStringList> getGenerationKeys();
    QCoro::Task<void> addMultiApiKey(QString key);
    QCoro::Task<void> deleteMultiApiKey(QString id);
    QCoro::Task<bool> authenticateUser();
    QString _getCurrentUid() const;

private:
    ApiKeyService() = default;

    // The whole stored list (all owners); absent or empty is an empty list.
    static QCoro::Task<QList<GeminiApiKey>> _readAll();
    static QCoro::Task<void> _writeAll(const QList<GeminiApiKey> &keys);

    Clock *m_clock = nullptr;
    // Adds and deletes read, change and write the whole list: one at a time.
    AsyncMutex m_writes;
};
