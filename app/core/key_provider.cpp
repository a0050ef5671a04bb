#include "core/key_provider.h"

#include "core/aes_gcm.h"
#include "core/console.h"
#include "core/errors.h"

#include <QCoroSignal>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QSaveFile>
#include <qt6keychain/keychain.h>

namespace {
constexpr QFileDevice::Permissions kOwnerOnly = QFileDevice::ReadOwner | QFileDevice::WriteOwner;

QString keychainFailure(const QKeychain::Job *job)
{
    return QStringLiteral("OS keyring: ") + job->errorString();
}

// No secret service at all: no backend, or no D-Bus session or service to ask. A
// locked, refusing or cancelled keyring is another failure.
bool noSecretService(const QKeychain::Job *job)
{
    if (job->error() == QKeychain::NoBackendAvailable || job->error() == QKeychain::NotImplemented)
        return true;
    if (job->error() != QKeychain::OtherError)
        return false;
    // Without a session bus address the backends fail with no reason given.
    if (qEnvironmentVariableIsEmpty("DBUS_SESSION_BUS_ADDRESS"))
        return true;
    // D-Bus reasons for "nobody there", as libsecret and the KWallet path word them.
    static const char *const markers[] = {"ServiceUnknown", "org.freedesktop.secrets", "autolaunch",
                                          "DBUS_SESSION_BUS_ADDRESS", "Could not connect", "NoServer",
                                          "Disconnected", "kwalletd"};
    const QString text = job->errorString();
    for (const char *marker : markers) {
        if (text.contains(QLatin1String(marker), Qt::CaseInsensitive))
            return true;
    }
    return false;
}

[[noreturn]] void throwFailure(const QKeychain::Job *job)
{
    if (noSecretService(job))
        throw KeyringUnavailableError(keychainFailure(job));
    throw AppError(keychainFailure(job));
}

// Starts the job and waits for it at most timeout; throws on no answer.
QCoro::Task<void> runJob(QKeychain::Job *job, std::chrono::milliseconds timeout)
{
    // Without a session bus the answer is known: asking only risks the time-out on
    // a busy machine, which would close the store for the run instead.
    if (qEnvironmentVariableIsEmpty("DBUS_SESSION_BUS_ADDRESS")) {
        delete job;
        throw KeyringUnavailableError(QStringLiteral("OS keyring: no D-Bus session"));
    }
    job->setAutoDelete(true);
    job->start();
    const auto done = co_await qCoro(job, &QKeychain::Job::finished, timeout);
    if (!done)
        throw TimeoutError(QStringLiteral("OS keyring: no answer within %1 ms").arg(timeout.count()));
}
} // namespace

std::optional<QByteArray> KeyFileKeyProvider::readKeyFile(const QString &path)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return std::nullopt;
    QByteArray key = file.read(AesGcm::kKeySize + 1);
    if (key.size() != AesGcm::kKeySize) {
        AesGcm::wipe(key);
        return std::nullopt;
    }
    return key;
}

void KeyFileKeyProvider::writeKeyFile(const QString &path, const QByteArray &key)
{
    QDir().mkpath(QFileInfo(path).absolutePath());
    QSaveFile file(path);
    // Permissions go on the temporary file before the key is in it.
    if (!file.open(QIODevice::WriteOnly) || !file.setPermissions(kOwnerOnly)
        || file.write(key) != key.size() || !file.commit())
        throw AppError(QStringLiteral("Could not write the key file %1: %2").arg(path, file.errorString()));
}

QByteArray KeyFileKeyProvider::key()
{
    if (auto existing = readKeyFile(m_path)) {
        // An older or copied file may be wider open than it should be.
        QFile::setPermissions(m_path, kOwnerOnly);
        return *existing;
    }
    QByteArray fresh = AesGcm::randomBytes(AesGcm::kKeySize);
    writeKeyFile(m_path, fresh);
    return fresh;
}

QCoro::Task<StoreKeys> KeyFileKeyProvider::keys(bool storeExists)
{
    if (storeExists && !readKeyFile(m_path))
        throw AppError(QStringLiteral("No key for the existing secure store in ") + QDir::toNativeSeparators(m_path));
    co_return StoreKeys{key(), {}, true};
}

QCoro::Task<std::optional<QByteArray>> QtKeychainKeyring::read(QString entry)
{
    auto *job = new QKeychain::ReadPasswordJob(m_service);
    job->setKey(entry);
    job->setInsecureFallback(false);
    co_await runJob(job, m_timeout);
    // The job is deleted later on the event loop, so it is still valid here.
    if (job->error() == QKeychain::EntryNotFound)
        co_return std::nullopt;
    if (job->error() != QKeychain::NoError)
        throwFailure(job);
    co_return job->binaryData();
}

QCoro::Task<void> QtKeychainKeyring::write(QString entry, QByteArray secret)
{
    auto *job = new QKeychain::WritePasswordJob(m_service);
    job->setKey(entry);
    job->setInsecureFallback(false);
    job->setBinaryData(secret);
    co_await runJob(job, m_timeout);
    if (job->error() != QKeychain::NoError)
        throwFailure(job);
}

KeyringKeyProvider::KeyringKeyProvider(std::shared_ptr<Keyring> keyring, QString keyFilePath, QString entry)
    : m_keyring(std::move(keyring)), m_keyFilePath(std::move(keyFilePath)), m_entry(std::move(entry))
{
}

QCoro::Task<StoreKeys> KeyringKeyProvider::keys(bool storeExists)
{
    // Copies throughout: QCoro 0.8 moves out of an lvalue handed to co_return.
    if (m_keys)
        co_return StoreKeys(*m_keys);
    if (m_failure)
        throw AppError(*m_failure);
    std::optional<StoreKeys> fetched;
    try {
        fetched = co_await fetch(storeExists);
    } catch (const AppError &e) {
        // Asked once per run: a keyring that did not answer is not waited for again.
        m_failure = e.message();
    }
    if (!fetched)
        throw AppError(*m_failure);
    m_keys = fetched;
    co_return StoreKeys(*m_keys);
}

QCoro::Task<StoreKeys> KeyringKeyProvider::fetch(bool storeExists)
{
    const std::optional<QByteArray> fromFile = KeyFileKeyProvider::readKeyFile(m_keyFilePath);
    QString failure;
    bool unavailable = false;
    std::optional<QByteArray> stored;
    bool answered = false;
    try {
        stored = co_await m_keyring->read(m_entry);
        answered = true;
    } catch (const KeyringUnavailableError &e) {
        failure = e.message();
        unavailable = true;
    } catch (const AppError &e) {
        failure = e.message();
    }

    if (answered && stored && stored->size() == AesGcm::kKeySize) {
        StoreKeys keys{*stored, {}, true};
        // A key file beside it may have sealed the store in a run without keyring.
        if (fromFile && *fromFile != *stored)
            keys.others.append(*fromFile);
        co_return keys;
    }
    if (answered) {
        // The keyring works but holds no usable key.
        if (!fromFile && storeExists)
            throw AppError(QStringLiteral("The OS keyring holds no key for the existing secure store"));
        const QByteArray key = fromFile ? *fromFile : AesGcm::randomBytes(AesGcm::kKeySize);
        bool moved = false;
        try {
            co_await m_keyring->write(m_entry, key);
            moved = true;
        } catch (const AppError &e) {
            failure = e.message();
        }
        if (moved) {
            if (fromFile)
                QFile::remove(m_keyFilePath);
            co_return StoreKeys{key, {}, true};
        }
        if (!fromFile)
            throw AppError(failure);
        // The key file stays the key's home until the keyring takes it.
    } else if (!fromFile) {
        if (!unavailable || storeExists)
            throw AppError(failure + QStringLiteral("; the secure store stays closed for this run"));
    }

    const QByteArray key = KeyFileKeyProvider(m_keyFilePath).key();
    Console::print(QStringLiteral("⚠️ [SecureStore] %1; keeping the secure store key in %2 (owner-only file)")
                       .arg(failure, QDir::toNativeSeparators(m_keyFilePath)));
    // Without any secret service the key file is where the key lives; otherwise it
    // only stands in for a keyring that may hold another key.
    co_return StoreKeys{key, {}, answered || unavailable};
}
