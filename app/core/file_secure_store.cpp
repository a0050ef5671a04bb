#include "core/file_secure_store.h"

#include "core/aes_gcm.h"
#include "core/async.h"
#include "core/console.h"
#include "core/errors.h"
#include "core/json.h"
#include "core/whole_file.h"

#include <QCoro/QCoroFuture>
#include <QCoroSignal>
#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QStandardPaths>

namespace {
const QByteArray kHeader = QByteArrayLiteral("STSS\x01");
constexpr int kMinimumSize = 5 + AesGcm::kNonceSize + AesGcm::kTagSize;
} // namespace

FileSecureStore::FileSecureStore(std::shared_ptr<KeyProvider> keys, QString path, QObject *parent, TimerFactory *timers)
    : QObject(parent), m_keys(std::move(keys)), m_path(std::move(path)), m_retry(TimerFactory::orSystem(timers).create(this))
{
    m_retry->setSingleShot(true);
    connect(m_retry, &Timer::timeout, this, &FileSecureStore::retryNow);
    m_keys->setLateAnswerHint([self = QPointer(this)] {
        // Out of the keyring's call chain: the store may be mid-load.
        if (self)
            QMetaObject::invokeMethod(self, &FileSecureStore::retryNow, Qt::QueuedConnection);
    });
}

const QList<std::chrono::milliseconds> &FileSecureStore::retryDelays()
{
    using namespace std::chrono_literals;
    // A keyring slow at start usually answers within a minute or two.
    static const QList<std::chrono::milliseconds> delays{15s, 30s, 60s, 120s, 300s};
    return delays;
}

void FileSecureStore::closeFor(const QString &reason, bool declined)
{
    const bool first = !m_closed;
    m_closed = reason;
    m_awaitingUser = declined;
    // A keyring that said no is not asked again by a timer: each try would put its
    // question to the user once more.
    if (declined)
        m_retry->stop();
    else
        m_retry->start(retryDelays().at(std::min<qsizetype>(m_tries++, retryDelays().size() - 1)));
    if (first || declined)
        Console::print(declined ? QStringLiteral("⚠️ [SecureStore] Closed until the user asks again: ") + reason
                                : QStringLiteral("⚠️ [SecureStore] Closed for now, trying again later: ") + reason);
    if (first)
        m_closedReason.set(reason);
}

void FileSecureStore::askAgain()
{
    if (!m_closed || m_loading)
        return;
    retryNow();
}

void FileSecureStore::retryNow()
{
    if (m_loaded || m_loading || !m_closed)
        return;
    m_awaitingUser = false;
    m_retry->stop();
    spawn([self = QPointer(this)]() -> QCoro::Task<> {
        if (!self)
            co_return;
        try {
            co_await self->ensureLoaded();
        } catch (const AppError &) {
            // Still closed; the next try is scheduled.
        }
    }, QStringLiteral("SecureStore.retry"));
}

FileSecureStore::~FileSecureStore()
{
    AesGcm::wipe(m_key);
}

QString FileSecureStore::defaultPath()
{
    return QStandardPaths::writableLocation(QStandardPaths::AppDataLocation) + QStringLiteral("/secure_store.bin");
}

QString FileSecureStore::defaultKeyFilePath()
{
    return QStandardPaths::writableLocation(QStandardPaths::AppDataLocation) + QStringLiteral("/secure_store.key");
}

std::shared_ptr<KeyProvider> FileSecureStore::systemKeyProvider()
{
    return std::make_shared<KeyringKeyProvider>(std::make_shared<QtKeychainKeyring>(), defaultKeyFilePath());
}

QCoro::Task<void> FileSecureStore::ensureLoaded()
{
    while (!m_loaded) {
        if (m_loading) {
            co_await qCoro(this, &FileSecureStore::loadSettled);
            continue;
        }
        // Closed: no keyring question per call, only at the scheduled tries or when the
        // user asks.
        if (m_closed && (m_retry->isActive() || m_awaitingUser))
            throw AppError(*m_closed);
        m_loading = true;
        std::exception_ptr failure;
        try {
            const bool storeExists = QFileInfo::exists(m_path);
            StoreKeys keys = co_await m_keys->keys(storeExists);
            if (keys.key.size() != AesGcm::kKeySize)
                throw AppError(QStringLiteral("The secure store key has the wrong size"));
            m_values = loadFile(keys);
            m_loaded = true;
        } catch (...) {
            failure = std::current_exception();
        }
        m_loading = false;
        if (failure) {
            try {
                std::rethrow_exception(failure);
            } catch (const KeyringDeclinedError &e) {
                closeFor(e.message(), true);
            } catch (const AppError &e) {
                closeFor(e.message(), false);
            } catch (...) {
            }
        } else if (std::exchange(m_closed, std::nullopt)) {
            m_retry->stop();
            Console::print(QStringLiteral("✅ [SecureStore] Opened"));
            m_closedReason.set(std::nullopt);
        }
        Q_EMIT loadSettled();
        if (failure)
            std::rethrow_exception(failure);
    }
}

QMap<QString, QString> FileSecureStore::loadFile(const StoreKeys &keys)
{
    QFile file(m_path);
    if (!file.exists()) {
        m_key = keys.key;
        return {};
    }
    if (!file.open(QIODevice::ReadOnly))
        throw AppError(QStringLiteral("Could not read the secure store: ") + file.errorString());
    const QByteArray data = file.readAll();
    file.close();
    QList<QByteArray> candidates{keys.key};
    candidates.append(keys.others);
    for (const QByteArray &key : candidates) {
        // The key that opens the file keeps sealing it.
        if (auto values = decode(data, key)) {
            m_key = key;
            return *values;
        }
    }
    if (!keys.settled)
        throw AppError(QStringLiteral("The secure store does not open with the stand-in key; it is kept for a later run"));
    moveAside();
    m_key = keys.key;
    return {};
}

std::optional<QMap<QString, QString>> FileSecureStore::decode(const QByteArray &data, const QByteArray &key) const
{
    if (key.size() != AesGcm::kKeySize || data.size() < kMinimumSize || !data.startsWith(kHeader))
        return std::nullopt;
    std::optional<QByteArray> plain = AesGcm::decrypt(
        key, data.mid(kHeader.size(), AesGcm::kNonceSize), data.mid(kHeader.size() + AesGcm::kNonceSize), kHeader);
    if (!plain)
        return std::nullopt;
    QMap<QString, QString> values;
    bool ok = true;
    try {
        const Json map = parseJson(*plain);
        if (!map.is_object())
            ok = false;
        for (auto it = map.begin(); ok && it != map.end(); ++it) {
            if (!it.value().is_string())
                ok = false;
            else
                values.insert(toQString(it.key()), toQString(it.value().get_ref<const std::string &>()));
        }
    } catch (const std::exception &) {
        ok = false;
    }
    AesGcm::wipe(*plain);
    if (!ok)
        return std::nullopt;
    return values;
}

void FileSecureStore::moveAside()
{
    const QString stamp = QDateTime::currentDateTimeUtc().toString(QStringLiteral("yyyyMMdd-HHmmsszzz"));
    QString target = m_path + QStringLiteral(".corrupt-") + stamp;
    for (int n = 2; QFile::exists(target); ++n)
        target = m_path + QStringLiteral(".corrupt-") + stamp + QLatin1Char('-') + QString::number(n);
    if (QFile::rename(m_path, target)) {
        Console::print(QStringLiteral("⚠️ [SecureStore] Unreadable secure store moved aside to ")
                       + QDir::toNativeSeparators(target));
    } else {
        Console::print(QStringLiteral("⚠️ [SecureStore] Unreadable secure store %1 could not be moved aside; "
                                      "the next write replaces it")
                           .arg(QDir::toNativeSeparators(m_path)));
    }
}

QFuture<WholeFile::Outcome> FileSecureStore::save(const QMap<QString, QString> &values)
{
    Json map = Json::object();
    for (auto it = values.cbegin(); it != values.cend(); ++it)
        map[toStd(it.key())] = toStd(it.value());
    QByteArray plain = dumpJson(map);
    const QByteArray nonce = AesGcm::randomBytes(AesGcm::kNonceSize);
    const QByteArray sealed = AesGcm::encrypt(m_key, nonce, plain, kHeader);
    AesGcm::wipe(plain);
    QDir().mkpath(QFileInfo(m_path).absolutePath());
    // Owner-only from the first byte, written off the window's thread.
    return WholeFile::writeInTurn(m_path, kHeader + nonce + sealed, WholeFile::Access::OwnerOnly);
}

QCoro::Task<void> FileSecureStore::change(Edit edit)
{
    co_await ensureLoaded();
    const QPointer self(this);
    // One change at a time, each from the map the one before it left.
    const auto turn = co_await m_changes.enter();
    if (!self)
        throw AppError(QStringLiteral("The secure store was closed"));
    QMap<QString, QString> next = m_values;
    if (!edit(next))
        co_return;
    QFuture<WholeFile::Outcome> writing = save(next);
    const WholeFile::Outcome written = co_await writing;
    // A failed write keeps the file the map in memory came from, and the change is not taken.
    if (written.failed())
        throw AppError(QStringLiteral("Could not save the secure store: ") + written.reason);
    if (self)
        self->m_values = std::move(next);
}

QCoro::Task<void> FileSecureStore::settled()
{
    co_await ensureLoaded();
    // Reads see the changes asked for before them once those are on disk (or refused).
    if (m_changes.busy()) {
        const auto turn = co_await m_changes.enter();
    }
}

QCoro::Task<std::optional<QString>> FileSecureStore::read(QString key)
{
    co_await settled();
    const auto it = m_values.constFind(key);
    if (it == m_values.cend())
        co_return std::nullopt;
    co_return QString(*it);
}

QCoro::Task<void> FileSecureStore::write(QString key, QString value)
{
    const Edit edit = [key, value](QMap<QString, QString> &values) {
        values.insert(key, value);
        return true;
    };
    QCoro::Task<void> changing = change(edit);
    co_await changing;
}

QCoro::Task<void> FileSecureStore::remove(QString key)
{
    const Edit edit = [key](QMap<QString, QString> &values) { return values.remove(key) > 0; };
    QCoro::Task<void> changing = change(edit);
    co_await changing;
}

QCoro::Task<QMap<QString, QString>> FileSecureStore::readAll()
{
    co_await settled();
    // A copy: QCoro 0.8 moves out of an lvalue handed to co_return.
    co_return QMap<QString, QString>(m_values);
}

QCoro::Task<bool> FileSecureStore::containsKey(QString key)
{
    co_await settled();
    co_return m_values.contains(key);
}

QCoro::Task<void> FileSecureStore::deleteAll()
{
    co_await ensureLoaded();
    const QPointer self(this);
    const auto turn = co_await m_changes.enter();
    if (!self)
        throw AppError(QStringLiteral("The secure store was closed"));
    QFuture<WholeFile::Outcome> removing = WholeFile::removeInTurn(m_path);
    const WholeFile::Outcome removed = co_await removing;
    if (removed.failed())
        throw AppError(QStringLiteral("Could not delete the secure store: ") + removed.reason);
    if (self)
        self->m_values.clear();
}
