#pragma once

#include <QByteArray>
#include <QCoro/QCoroTask>
#include <QString>
#include <chrono>
#include <memory>
#include <optional>

// Where the secure store's 32-byte key comes from. Injected into FileSecureStore so
// tests never reach the OS keyring.
class KeyProvider {
public:
    virtual ~KeyProvider() = default;
    // The key, made on first use. Throws AppError when no key can be had.
    virtual QCoro::Task<QByteArray> key() = 0;
};

// The key in a file of its own, readable by the owner only (0600). A missing or
// malformed file gets a fresh random key.
class KeyFileKeyProvider : public KeyProvider {
public:
    explicit KeyFileKeyProvider(QString path) : m_path(std::move(path)) {}
    QCoro::Task<QByteArray> key() override;
    const QString &path() const { return m_path; }

    // The key stored at path, or nullopt when the file is missing or malformed.
    static std::optional<QByteArray> readKeyFile(const QString &path);
    // Writes the key atomically with owner-only permissions; throws AppError on failure.
    static void writeKeyFile(const QString &path, const QByteArray &key);

private:
    QString m_path;
};

// The OS keyring. read gives nullopt when there is no entry; both throw AppError when
// the keyring cannot be used (no secret service, refused, no answer in time).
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

// The key kept in the keyring; without a usable keyring, in a 0600 key file beside the
// store, announced by one console warning. A key file left from a run without keyring
// is moved into the keyring once the keyring works, so the store stays readable.
// The key is fetched once and kept; callers serialise their calls (FileSecureStore does).
class KeyringKeyProvider : public KeyProvider {
public:
    KeyringKeyProvider(std::shared_ptr<Keyring> keyring, QString keyFilePath,
                       QString entry = QStringLiteral("secure-store-key"));
    QCoro::Task<QByteArray> key() override;

private:
    std::shared_ptr<Keyring> m_keyring;
    QString m_keyFilePath;
    QString m_entry;
    std::optional<QByteArray> m_key;
};
