#pragma once

#include "core/clock.h"
#include "core/errors.h"

#include <QByteArray>
#include <QCoro/QCoroTask>
#include <QList>
#include <QString>
#include <chrono>
#include <functional>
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
    // Called when a keyring that missed its time limit answers after all, so a store
    // left closed can try again at once. Default: there is nothing late to hear.
    virtual void setLateAnswerHint(std::function<void()> hint) { Q_UNUSED(hint) }
};

// The key in a file of its own, readable by the owner only (0600). A missing or
// malformed file gets a fresh random key.
class KeyFileKeyProvider : public KeyProvider {
public:
    explicit KeyFileKeyProvider(QString path) : m_path(std::move(path)) {}
    QCoro::Task<StoreKeys> keys(bool storeExists) override;
    // The key in the file, or a fresh one written there (off the window's thread); throws
    // AppError when it cannot be written. First requests at once, of this provider or
    // another on the file, in any thread or process, make one key: each gets the key on
    // disk. The provider outlives the call.
    QCoro::Task<QByteArray> key();
    const QString &path() const { return m_path; }

    // The key stored at path, or nullopt when the file is missing, malformed or no
    // regular file.
    static std::optional<QByteArray> readKeyFile(const QString &path);

private:
    QString m_path;
};

// No secret service exists in this session at all (as opposed to one that refuses or
// does not answer in time).
class KeyringUnavailableError : public AppError { using AppError::AppError; };

// The keyring answered, but gave no key (refused, unlock cancelled, no entry for an
// existing store): asking again would put the same question to the user again, so the
// store waits for the user to ask.
class KeyringDeclinedError : public AppError { using AppError::AppError; };

// The OS keyring. read gives nullopt when there is no entry; both throw
// KeyringUnavailableError without a secret service and AppError when it refuses.
// Neither has a time limit of its own: the caller bounds the wait.
class Keyring {
public:
    virtual ~Keyring() = default;
    virtual QCoro::Task<std::optional<QByteArray>> read(QString entry) = 0;
    virtual QCoro::Task<void> write(QString entry, QByteArray secret) = 0;
};

// qtkeychain. A failure counts as "no secret service" by the library's error code
// (no backend) or, for its other errors, by the session bus's own answer: no bus, or
// no one owning or able to start the secret service or KWallet.
class QtKeychainKeyring : public Keyring {
public:
    explicit QtKeychainKeyring(QString service = QStringLiteral("simtrial")) : m_service(std::move(service)) {}
    QCoro::Task<std::optional<QByteArray>> read(QString entry) override;
    QCoro::Task<void> write(QString entry, QByteArray secret) override;

private:
    QString m_service;
};

// The key kept in the keyring, with a 0600 key file beside the store as the fallback.
// - No store file yet: any keyring failure (none there, refused, cancelled, a time-out)
//   makes the key file at once, with one console line saying why; nothing can be lost.
// - A store file on disk: the key file stands in only when it exists; otherwise the
//   keyring's failure leaves the store closed, so a passing fault never costs the
//   contents. A key file left from such a run moves into the keyring once it works.
// The keyring is waited for at most `timeout`; a read still going on then is kept, and
// its late answer is used by the next call and announced through the late-answer hint.
// Keys once had are kept for the run; a failure is not, so the store may ask again
// (it paces its retries). Callers serialise their calls (FileSecureStore does).
class KeyringKeyProvider : public KeyProvider {
public:
    KeyringKeyProvider(std::shared_ptr<Keyring> keyring, QString keyFilePath,
                       QString entry = QStringLiteral("secure-store-key"),
                       std::chrono::milliseconds timeout = std::chrono::seconds(3), TimerFactory *timers = nullptr);
    QCoro::Task<StoreKeys> keys(bool storeExists) override;
    void setLateAnswerHint(std::function<void()> hint) override;

    struct Answer {
        std::optional<QByteArray> stored;
        std::exception_ptr failure;
    };
    struct Read;

private:
    QCoro::Task<StoreKeys> fetch(bool storeExists);
    QCoro::Task<Answer> askKeyring();

    std::shared_ptr<Keyring> m_keyring;
    QString m_keyFilePath;
    QString m_entry;
    std::chrono::milliseconds m_timeout;
    TimerFactory *m_timers;
    std::shared_ptr<std::function<void()>> m_hint;
    std::shared_ptr<Read> m_read; // a read that missed its time limit and goes on
    std::optional<StoreKeys> m_keys;
};
