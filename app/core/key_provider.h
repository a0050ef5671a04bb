#pragma once

#include "core/errors.h"

#include <QByteArray>
#include <QCoro/QCoroTask>
#include <QList>
#include <QString>
#include <chrono>
#include <memory>
#include <optional>

// What the secure store opens its file with.
struct StoreKeys {
    QByteArray key;           // seals every save
    QList<QByteArray> others; // also tried before a file that `key` cannot open is moved aside
    // False when the key stands in for one the keyring would not give: a file that no
    // key opens is then kept, not moved aside.
    bool settled = true;
};

// Where the secure store's 32-byte key comes from. Injected into FileSecureStore so
// tests never reach the OS keyring.
class KeyProvider {
public:
    virtual ~KeyProvider() = default;
    // The keys, a fresh one made on first use, but never while a store file is on
    // disk (storeExists): a new key would lock that file out. Throws AppError when no
    // key can be had.
    virtual QCoro::Task<StoreKeys> keys(bool storeExists) = 0;
};

// The key in a file of its own, readable by the owner only (0600). A missing or
// malformed file gets a fresh random key.
class KeyFileKeyProvider : public KeyProvider {
public:
    explicit KeyFileKeyProvider(QString path) : m_path(std::move(path)) {}
    QCoro::Task<StoreKeys> keys(bool storeExists) override;
    // The key in the file, or a fresh one written there.
    QByteArray key();
    const QString &path() const { return m_path; }

    // The key stored at path, or nullopt when the file is missing or malformed.
    static std::optional<QByteArray> readKeyFile(const QString &path);
    // Writes the key atomically with owner-only permissions; throws AppError on failure.
    static void writeKeyFile(const QString &path, const QByteArray &key);

private:
    QString m_path;
};

// No secret service exists in this session at all (as opposed to one that refuses or
// does not answer in time).
class KeyringUnavailableError : public AppError { using AppError::AppError; };

// The OS keyring. read gives nullopt when there is no entry; both throw
// KeyringUnavailableError without a secret service, AppError when it refuses and
// TimeoutError when it does not answer in time.
class Keyring {
public:
    virtual ~Keyring() = default;
    virtual QCoro::Task<std::optional<QByteArray>> read(QString entry) = 0;
    virtual QCoro::Task<void> write(QString entry, QByteArray secret) = 0;
};

// qtkeychain behind a bounded wait: a session without a secret service must not hang
// start-up. A job that answers after the limit is left to finish and delete itself.
class QtKeychainKeyring : public Keyring {
public:
    explicit QtKeychainKeyring(QString service = QStringLiteral("simtrial"),
                               std::chrono::milliseconds timeout = std::chrono::seconds(3))
        : m_service(std::move(service)), m_timeout(timeout) {}
    QCoro::Task<std::optional<QByteArray>> read(QString entry) override;
    QCoro::Task<void> write(QString entry, QByteArray secret) override;

private:
    QString m_service;
    std::chrono::milliseconds m_timeout;
};

// The key kept in the keyring. The 0600 key file beside the store stands in only when
// there is no secret service at all or when the file already exists, announced by one
// console warning; a keyring that refuses or does not answer in time otherwise leaves
// the store closed for the run, so a passing keyring fault never costs the contents.
// A key file left from a run without keyring is moved into the keyring once the
// keyring works, so the store stays readable. The outcome is fetched once and kept
// for the run; callers serialise their calls (FileSecureStore does).
class KeyringKeyProvider : public KeyProvider {
public:
    KeyringKeyProvider(std::shared_ptr<Keyring> keyring, QString keyFilePath,
                       QString entry = QStringLiteral("secure-store-key"));
    QCoro::Task<StoreKeys> keys(bool storeExists) override;

private:
    QCoro::Task<StoreKeys> fetch(bool storeExists);

    std::shared_ptr<Keyring> m_keyring;
    QString m_keyFilePath;
    QString m_entry;
    std::optional<StoreKeys> m_keys;
    std::optional<QString> m_failure;
};
