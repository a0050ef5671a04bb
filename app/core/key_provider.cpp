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

// Starts the job and waits for it at most timeout; throws on no answer.
QCoro::Task<void> runJob(QKeychain::Job *job, std::chrono::milliseconds timeout)
{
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

QCoro::Task<QByteArray> KeyFileKeyProvider::key()
{
    if (auto existing = readKeyFile(m_path)) {
        // An older or copied file may be wider open than it should be.
        QFile::setPermissions(m_path, kOwnerOnly);
        co_return *existing;
    }
    QByteArray fresh = AesGcm::randomBytes(AesGcm::kKeySize);
    writeKeyFile(m_path, fresh);
    co_return fresh;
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
        throw AppError(keychainFailure(job));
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
        throw AppError(keychainFailure(job));
}

KeyringKeyProvider::KeyringKeyProvider(std::shared_ptr<Keyring> keyring, QString keyFilePath, QString entry)
    : m_keyring(std::move(keyring)), m_keyFilePath(std::move(keyFilePath)), m_entry(std::move(entry))
{
}

QCoro::Task<QByteArray> KeyringKeyProvider::key()
{
    // Copies throughout: QCoro 0.8 moves out of an lvalue handed to co_return.
    if (m_key)
        co_return QByteArray(*m_key);
    QString failure;
    try {
        std::optional<QByteArray> stored = co_await m_keyring->read(m_entry);
        if (stored && stored->size() == AesGcm::kKeySize) {
            m_key = *stored;
            co_return QByteArray(*m_key);
        }
        const std::optional<QByteArray> fromFile = KeyFileKeyProvider::readKeyFile(m_keyFilePath);
        QByteArray fresh = fromFile ? *fromFile : AesGcm::randomBytes(AesGcm::kKeySize);
        co_await m_keyring->write(m_entry, fresh);
        if (fromFile)
            QFile::remove(m_keyFilePath);
        m_key = fresh;
        co_return QByteArray(*m_key);
    } catch (const AppError &e) {
        failure = e.message();
    }
    m_key = co_await KeyFileKeyProvider(m_keyFilePath).key();
    Console::print(QStringLiteral("⚠️ [SecureStore] %1; keeping the secure store key in %2 (owner-only file)")
                       .arg(failure, QDir::toNativeSeparators(m_keyFilePath)));
    co_return QByteArray(*m_key);
}
