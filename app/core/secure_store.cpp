#include "core/secure_store.h"

#include "core/file_secure_store.h"

#include <QStandardPaths>

namespace {
std::shared_ptr<SecureStore> &currentSecureStore()
{
    static std::shared_ptr<SecureStore> store;
    return store;
}
} // namespace

SecureStore &SecureStore::instance()
{
    return *shared();
}

std::shared_ptr<SecureStore> SecureStore::shared()
{
    std::shared_ptr<SecureStore> &store = currentSecureStore();
    if (!store) {
        if (QStandardPaths::isTestModeEnabled())
            store = std::make_shared<MemorySecureStore>();
        else
            store = std::make_shared<FileSecureStore>(FileSecureStore::systemKeyProvider());
    }
    return store;
}

std::shared_ptr<SecureStore> SecureStore::setInstance(std::shared_ptr<SecureStore> store)
{
    std::swap(currentSecureStore(), store);
    return store;
}

QCoro::Task<std::optional<QString>> MemorySecureStore::read(QString key)
{
    const auto it = m_values.constFind(key);
    if (it == m_values.cend())
        co_return std::nullopt;
    co_return QString(*it);
}

QCoro::Task<void> MemorySecureStore::write(QString key, QString value)
{
    m_values.insert(key, value);
    co_return;
}

QCoro::Task<void> MemorySecureStore::remove(QString key)
{
    m_values.remove(key);
    co_return;
}

QCoro::Task<QMap<QString, QString>> MemorySecureStore::readAll()
{
    // A copy: QCoro 0.8 moves out of an lvalue handed to co_return.
    co_return QMap<QString, QString>(m_values);
}

QCoro::Task<bool> MemorySecureStore::containsKey(QString key)
{
    co_return m_values.contains(key);
}

QCoro::Task<void> MemorySecureStore::deleteAll()
{
    m_values.clear();
    co_return;
}
