#pragma once

#include "core/watch.h"

#include <QCoro/QCoroTask>
#include <QMap>
#include <QString>
#include <memory>
#include <optional>

// The keychain-backed key-value store for settings and secrets. Asynchronous because
// the first use may wait for the OS keyring. Failures throw AppError.
class SecureStore {
public:
    virtual ~SecureStore() = default;

    virtual QCoro::Task<std::optional<QString>> read(QString key) = 0;
    virtual QCoro::Task<void> write(QString key, QString value) = 0;
    virtual QCoro::Task<void> remove(QString key) = 0;
    virtual QCoro::Task<QMap<QString, QString>> readAll() = 0;
    virtual QCoro::Task<bool> containsKey(QString key) = 0;
    virtual QCoro::Task<void> deleteAll() = 0;

    // Why the store is closed for now (its key could not be had), or none while it is
    // open or not yet tried. A closed store tries again by itself (unless the keyring
    // declined) and sets none once it opens, so a caller holding something to keep can
    // write it then.
    Watch<std::optional<QString>> &closedReason() { return m_closedReason; }
    // The user asks for the keyring again (a sign-in, a retry button): a closed store
    // tries to open now, its keyring question included.
    virtual void askAgain() {}

    // The process's store: a FileSecureStore in the app data folder with its key in the
    // OS keyring; under QStandardPaths test mode a MemorySecureStore, so a test that
    // forgets to set one never reaches the keyring or the user's data.
    static SecureStore &instance();
    // The same, for holders that must keep it alive across a setInstance.
    static std::shared_ptr<SecureStore> shared();
    // Replaces the process's store (tests); null restores the default. Returns the previous one.
    static std::shared_ptr<SecureStore> setInstance(std::shared_ptr<SecureStore> store);

protected:
    Watch<std::optional<QString>> m_closedReason{std::nullopt};
};

// Kept in memory only; for tests.
class MemorySecureStore : public SecureStore {
public:
    MemorySecureStore() = default;
    explicit MemorySecureStore(QMap<QString, QString> values) : m_values(std::move(values)) {}

    QCoro::Task<std::optional<QString>> read(QString key) override;
    QCoro::Task<void> write(QString key, QString value) override;
    QCoro::Task<void> remove(QString key) override;
    QCoro::Task<QMap<QString, QString>> readAll() override;
    QCoro::Task<bool> containsKey(QString key) override;
    QCoro::Task<void> deleteAll() override;

    const QMap<QString, QString> &values() const { return m_values; }

private:
    QMap<QString, QString> m_values;
};
