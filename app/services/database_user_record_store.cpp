/*
 * Passes each account-record call on to the DatabaseService held by value, so that callers depend
 * only on the record interface; nothing is cached, changed or caught on the way, so a failure in
 * the gateway reaches whoever awaits the call.
 */
#include "services/database_user_record_store.h"

DatabaseUserRecordStore::DatabaseUserRecordStore(DatabaseService database) : m_database(std::move(database)) {}

UserRecordStore::RecordStream DatabaseUserRecordStore::getUserStream(QString uid) { return m_database.getUserStream(uid); }

QCoro::Task<std::optional<Json>> DatabaseUserRecordStore::getUserData(QString uid)
{
    co_return co_await m_database.getUserData(std::move(uid));
}

QCoro::Task<void> DatabaseUserRecordStore::updateUserInfo(QString uid, Json changes)
{
    co_await m_database.updateUserInfo(std::move(uid), std::move(changes));
}

QCoro::Task<Json> DatabaseUserRecordStore::getSystemConfig() { co_return co_await m_database.getSystemConfig(); }

QCoro::Task<std::optional<Json>> DatabaseUserRecordStore::getRestrictedDefaults(UserRole role)
{
    co_return co_await m_database.getRestrictedDefaults(role);
}
