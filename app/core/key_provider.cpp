#include "core/key_provider.h"

#include "core/aes_gcm.h"
#include "core/async.h"
#include "core/console.h"
#include "core/errors.h"
#include "core/watch.h"
#include "core/whole_file.h"

#include <QCoro/QCoroFuture>
#include <QCoroSignal>
#include <QDBusConnection>
#include <QDBusMessage>
#include <QDBusPendingCallWatcher>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QScopeGuard>
#include <QScopedPointer>
#include <qt6keychain/keychain.h>

#include <cstring>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {
QString keychainFailure(const QKeychain::Job *job)
{
    return QStringLiteral("OS keyring: ") + job->errorString();
}

// One call to the bus daemon itself; none when it does not answer.
QCoro::Task<std::optional<QVariant>> askBus(QDBusConnection bus, QString method, QVariantList arguments)
{
    QDBusMessage message = QDBusMessage::createMethodCall(QStringLiteral("org.freedesktop.DBus"), QStringLiteral("/org/freedesktop/DBus"),
                                                          QStringLiteral("org.freedesktop.DBus"), method);
    message.setArguments(arguments);
    QDBusPendingCallWatcher watcher(bus.asyncCall(message, 2000));
    co_await qCoro(&watcher, &QDBusPendingCallWatcher::finished);
    const QDBusMessage reply = watcher.reply();
    if (reply.type() != QDBusMessage::ReplyMessage || reply.arguments().isEmpty())
        co_return std::nullopt;
    co_return reply.arguments().constFirst();
}

// Whether the session bus has someone to keep secrets: the secret service or KWallet,
// running or startable on demand. A bus that cannot say counts as having one, so a
// passing fault is not taken for a missing service.
const QStringList &secretServiceNames()
{
    static const QStringList names{QStringLiteral("org.freedesktop.secrets"), QStringLiteral("org.kde.kwalletd6"),
                                   QStringLiteral("org.kde.kwalletd5"), QStringLiteral("org.kde.kwalletd")};
    return names;
}

QCoro::Task<bool> secretServiceOnBus()
{
    QDBusConnection bus = QDBusConnection::sessionBus();
    if (!bus.isConnected())
        co_return false;
    const QString listMethod = QStringLiteral("ListActivatableNames");
    const QString ownerMethod = QStringLiteral("NameHasOwner");
    const std::optional<QVariant> activatable = co_await askBus(bus, listMethod, QVariantList());
    if (!activatable)
        co_return true;
    const QStringList startable = activatable->toStringList();
    for (const QString &name : secretServiceNames()) {
        if (startable.contains(name))
            co_return true;
        QVariantList arguments;
        arguments.append(name);
        const std::optional<QVariant> owned = co_await askBus(bus, ownerMethod, arguments);
        if (!owned || owned->toBool())
            co_return true;
    }
    co_return false;
}

// Throws the job's failure: KeyringUnavailableError when the library has no backend
// or, for its unspecific errors, when the bus has no secret service at all.
QCoro::Task<void> throwFailure(const QKeychain::Job *job)
{
    const QString failure = keychainFailure(job);
    switch (job->error()) {
    case QKeychain::NoBackendAvailable:
    case QKeychain::NotImplemented:
        throw KeyringUnavailableError(failure);
    case QKeychain::OtherError: {
        const bool serviceOnBus = co_await secretServiceOnBus();
        if (!serviceOnBus)
            throw KeyringUnavailableError(failure + QStringLiteral(" (no secret service on the session bus)"));
        break;
    }
    default: // refused, denied, cancelled
        break;
    }
    throw AppError(failure);
}

using OwnedJob = QScopedPointer<QKeychain::Job, QScopedPointerDeleteLater>;

// Starts the job and waits for its answer. The job is not left to delete itself: the
// wake-up hangs on it, and a flush of deferred deletions between its end and our
// wake-up (QTest's waits do one) would take it away and leave the caller waiting.
QCoro::Task<void> runJob(QKeychain::Job *job)
{
    // Without a session bus the answer is known: asking only costs the wait.
    if (qEnvironmentVariableIsEmpty("DBUS_SESSION_BUS_ADDRESS")) {
        delete job;
        throw KeyringUnavailableError(QStringLiteral("OS keyring: no D-Bus session"));
    }
    job->setAutoDelete(false);
    job->start();
    co_await qCoro(job, &QKeychain::Job::finished);
}

} // namespace

namespace {
[[noreturn]] void refuseOwner(const QString &path, uid_t owner)
{
    throw AppError(QStringLiteral("The key file %1 belongs to another user (uid %2), not to this one (uid %3); it is not used")
                       .arg(QDir::toNativeSeparators(path))
                       .arg(owner)
                       .arg(::geteuid()));
}
} // namespace

std::optional<QByteArray> KeyFileKeyProvider::readKeyFile(const QString &path)
{
    const QByteArray name = QFile::encodeName(path);
    // Not blocking: a pipe would hold the reader until someone writes into it.
    const int handle = ::open(name.constData(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
    if (handle < 0) {
        // Another user's file that this one may not even read is still another user's.
        struct stat info{};
        if (::stat(name.constData(), &info) == 0 && S_ISREG(info.st_mode) && info.st_uid != ::geteuid())
            refuseOwner(path, info.st_uid);
        return std::nullopt;
    }
    const auto closing = qScopeGuard([handle] { ::close(handle); });
    struct stat info{};
    if (::fstat(handle, &info) != 0 || !S_ISREG(info.st_mode))
        return std::nullopt;
    // Whoever owns the file may have put their key there, or read ours: nothing is sealed
    // with it. The owner is checked, not the access: root may read any file.
    if (info.st_uid != ::geteuid())
        refuseOwner(path, info.st_uid);
    QByteArray key(AesGcm::kKeySize + 1, Qt::Uninitialized);
    qsizetype got = 0;
    while (got < key.size()) {
        const ssize_t count = ::read(handle, key.data() + got, size_t(key.size() - got));
        if (count < 0 && errno == EINTR)
            continue;
        if (count <= 0)
            break;
        got += count;
    }
    if (got != AesGcm::kKeySize) {
        AesGcm::wipe(key);
        return std::nullopt;
    }
    if ((info.st_mode & 077) != 0) {
        // An older or copied file may be wider open than it should be: closed before use.
        if (::fchmod(handle, 0600) != 0) {
            const int error = errno;
            AesGcm::wipe(key);
            throw AppError(QStringLiteral("The key file %1 is open to other users (mode %2) and cannot be made owner-only: %3")
                               .arg(QDir::toNativeSeparators(path), QString::number(info.st_mode & 0777, 8),
                                    QString::fromLocal8Bit(std::strerror(error))));
        }
        Console::print(QStringLiteral("⚠️ [SecureStore] The key file %1 was open to other users (mode %2); made it owner-only (600)")
                           .arg(QDir::toNativeSeparators(path), QString::number(info.st_mode & 0777, 8)));
    }
    key.truncate(got);
    return key;
}

namespace {
// Makes the key file, on a writer's thread in the file's turn, and gives in `key` the key
// that is on disk: one made meanwhile by another request, provider or process is taken,
// never replaced, so every caller ends with the same key.
WholeFile::Outcome makeOwnKeyFile(const QString &path, QByteArray &key);

WholeFile::Outcome makeKeyFile(const QString &path, QByteArray &key)
{
    // A file of another user that turned up meanwhile is refused as the caller's read refuses it.
    try {
        return makeOwnKeyFile(path, key);
    } catch (const AppError &refused) {
        return {refused.message(), {}};
    }
}

WholeFile::Outcome makeOwnKeyFile(const QString &path, QByteArray &key)
{
    // A request that queued behind another finds that one's key.
    if (auto made = KeyFileKeyProvider::readKeyFile(path)) {
        key = *made;
        return {};
    }
    const QByteArray name = QFile::encodeName(path);
    // A file with no key in it is replaced under its lock, which another process making
    // the key waits for, then reads what was made; where no file is, only a new file is made.
    struct stat info{};
    const bool present = ::stat(name.constData(), &info) == 0;
    // Only a regular file is opened to be locked: a device's open may act, and the write refuses it anyway.
    const int held = present && S_ISREG(info.st_mode) ? ::open(name.constData(), O_RDONLY | O_CLOEXEC | O_NONBLOCK) : -1;
    if (held >= 0) {
        while (::flock(held, LOCK_EX) != 0 && errno == EINTR) {
        }
    }
    WholeFile::Outcome written;
    if (auto made = KeyFileKeyProvider::readKeyFile(path)) {
        key = *made;
    } else {
        QByteArray fresh = AesGcm::randomBytes(AesGcm::kKeySize);
        // Owner-only from the temporary file's creation, before the key is in it.
        written = present ? WholeFile::write(path, fresh, WholeFile::Access::OwnerOnly)
                          : WholeFile::create(path, fresh, WholeFile::Access::OwnerOnly);
        AesGcm::wipe(fresh);
    }
    if (held >= 0)
        ::close(held);
    if (!key.isEmpty())
        return {};
    // Ours, or the one another process made first.
    if (auto onDisk = KeyFileKeyProvider::readKeyFile(path)) {
        key = *onDisk;
        return {};
    }
    if (written.failed())
        return written;
    return {QStringLiteral("the file holds no key after it was written"), {}};
}
} // namespace

QCoro::Task<QByteArray> KeyFileKeyProvider::key()
{
    if (auto existing = readKeyFile(m_path))
        co_return *existing;
    // Off the window's thread; the key is used only once it is on disk. Requests for one
    // file share its turns, so the first makes the key and the others read it.
    const QString path = m_path;
    QDir().mkpath(QFileInfo(path).absolutePath());
    auto made = std::make_shared<QByteArray>();
    QFuture<WholeFile::Outcome> making = WholeFile::inTurn(path, [path, made] { return makeKeyFile(path, *made); });
    const WholeFile::Outcome outcome = co_await making;
    if (outcome.failed())
        throw AppError(QStringLiteral("Could not write the key file %1: %2").arg(path, outcome.reason));
    co_return *made;
}

QCoro::Task<StoreKeys> KeyFileKeyProvider::keys(bool storeExists)
{
    if (storeExists && !readKeyFile(m_path))
        throw AppError(QStringLiteral("No key for the existing secure store in ") + QDir::toNativeSeparators(m_path));
    QCoro::Task<QByteArray> reading = key();
    const QByteArray found = co_await reading;
    co_return StoreKeys{found, {}, true};
}

QCoro::Task<std::optional<QByteArray>> QtKeychainKeyring::read(QString entry)
{
    auto *job = new QKeychain::ReadPasswordJob(m_service);
    job->setKey(entry);
    job->setInsecureFallback(false);
    co_await runJob(job);
    const OwnedJob owned(job);
    if (job->error() == QKeychain::EntryNotFound)
        co_return std::nullopt;
    if (job->error() != QKeychain::NoError)
        co_await throwFailure(job);
    co_return job->binaryData();
}

QCoro::Task<void> QtKeychainKeyring::write(QString entry, QByteArray secret)
{
    auto *job = new QKeychain::WritePasswordJob(m_service);
    job->setKey(entry);
    job->setInsecureFallback(false);
    job->setBinaryData(secret);
    co_await runJob(job);
    const OwnedJob owned(job);
    if (job->error() != QKeychain::NoError)
        co_await throwFailure(job);
}

// A keyring read that may outlive the wait for it: the answer lands here whenever it comes.
struct KeyringKeyProvider::Read {
    Watch<Answer> answer;
    std::shared_ptr<std::function<void()>> hint;
    bool late = false; // the wait for it ran out
};

namespace {
QCoro::Task<void> runRead(std::shared_ptr<Keyring> keyring, QString entry, std::shared_ptr<KeyringKeyProvider::Read> read)
{
    KeyringKeyProvider::Answer answer;
    try {
        answer.stored = co_await keyring->read(entry);
    } catch (...) {
        answer.failure = std::current_exception();
    }
    read->answer.set(answer);
    if (read->late && read->hint && *read->hint)
        (*read->hint)();
}
} // namespace

KeyringKeyProvider::KeyringKeyProvider(std::shared_ptr<Keyring> keyring, QString keyFilePath, QString entry,
                                       std::chrono::milliseconds timeout, TimerFactory *timers)
    : m_keyring(std::move(keyring)),
      m_keyFilePath(std::move(keyFilePath)),
      m_entry(std::move(entry)),
      m_timeout(timeout),
      m_timers(timers),
      m_hint(std::make_shared<std::function<void()>>())
{
}

void KeyringKeyProvider::setLateAnswerHint(std::function<void()> hint)
{
    *m_hint = std::move(hint);
}

QCoro::Task<StoreKeys> KeyringKeyProvider::keys(bool storeExists)
{
    // Copies throughout: QCoro 0.8 moves out of an lvalue handed to co_return.
    if (m_keys)
        co_return StoreKeys(*m_keys);
    StoreKeys fetched = co_await fetch(storeExists);
    m_keys = fetched;
    co_return fetched;
}

// The keyring's answer, waited for at most the time limit; a read that missed it
// earlier is not asked again but waited for (its answer may be in already).
QCoro::Task<KeyringKeyProvider::Answer> KeyringKeyProvider::askKeyring()
{
    if (!m_read) {
        m_read = std::make_shared<Read>();
        m_read->hint = m_hint;
        spawn(runRead(m_keyring, m_entry, m_read), QStringLiteral("SecureStore keyring read"));
    }
    const std::shared_ptr<Read> read = m_read;
    if (!read->answer.value()) {
        try {
            co_await withTimeout(read->answer.next(), m_timeout, m_timers);
        } catch (const TimeoutError &) {
            read->late = true;
            co_return Answer{std::nullopt, std::make_exception_ptr(TimeoutError(
                                               QStringLiteral("OS keyring: no answer within %1 ms").arg(m_timeout.count())))};
        }
    }
    if (m_read == read)
        m_read.reset();
    co_return Answer(*read->answer.value());
}

QCoro::Task<StoreKeys> KeyringKeyProvider::fetch(bool storeExists)
{
    std::optional<QByteArray> fromFile;
    std::exception_ptr refusedFile; // a key file that is not to be used (another user's)
    try {
        fromFile = KeyFileKeyProvider::readKeyFile(m_keyFilePath);
    } catch (const AppError &) {
        refusedFile = std::current_exception();
    }
    QString failure;
    bool unavailable = false;
    bool answered = false;
    bool declined = false;
    const Answer answer = co_await askKeyring();
    const std::optional<QByteArray> stored = answer.stored;
    try {
        if (answer.failure)
            std::rethrow_exception(answer.failure);
        answered = true;
    } catch (const KeyringUnavailableError &e) {
        failure = e.message();
        unavailable = true;
    } catch (const TimeoutError &e) {
        failure = e.message();
    } catch (const AppError &e) {
        failure = e.message();
        declined = true;
    }

    if (answered && stored && stored->size() == AesGcm::kKeySize) {
        StoreKeys keys{*stored, {}, true};
        // A key file beside it may have sealed the store in a run without keyring.
        if (fromFile && *fromFile != *stored)
            keys.others.append(*fromFile);
        co_return keys;
    }
    // Without the keyring's key, the refused file would be the key's only home.
    if (refusedFile)
        std::rethrow_exception(refusedFile);
    if (answered) {
        // The keyring works but holds no usable key.
        if (!fromFile && storeExists)
            throw KeyringDeclinedError(QStringLiteral("The OS keyring holds no key for the existing secure store"));
        const QByteArray key = fromFile ? *fromFile : AesGcm::randomBytes(AesGcm::kKeySize);
        bool moved = false;
        try {
            co_await withTimeout(m_keyring->write(m_entry, key), m_timeout, m_timers);
            moved = true;
        } catch (const AppError &e) {
            failure = e.message();
        }
        if (moved) {
            if (fromFile)
                QFile::remove(m_keyFilePath);
            co_return StoreKeys{key, {}, true};
        }
        // The key file stays the key's home until the keyring takes it.
    } else if (!fromFile && storeExists) {
        const QString closed = failure + QStringLiteral("; the secure store stays closed for now");
        if (declined)
            throw KeyringDeclinedError(closed);
        throw AppError(closed);
    }

    KeyFileKeyProvider keyFile(m_keyFilePath);
    QCoro::Task<QByteArray> reading = keyFile.key();
    const QByteArray key = co_await reading;
    Console::print(QStringLiteral("⚠️ [SecureStore] %1; keeping the secure store key in %2 (owner-only file)")
                       .arg(failure, QDir::toNativeSeparators(m_keyFilePath)));
    // The key file is the key's home when there is no secret service or no store
    // yet; otherwise it only stands in for a keyring that may hold another key.
    co_return StoreKeys{key, {}, answered || unavailable || !storeExists};
}
