#pragma once

#include "services/database_service.h"
#include "services/user_record_store.h"

// The account service's records on the realtime database, through DatabaseService.
class DatabaseUserRecordStore : public UserRecordStore {
public:
    // The default gateway unless a test gives one on its own database.
    explicit DatabaseUserRecordStore(DatabaseService database = DatabaseService());

    RecordStream getUserStream(QString uid) override;
    QCoro::Task<std::optional<Json>> getUserData(QString uid) override;
    QCoro::Task<void> updateUserInfo(QString uid, Json changes) override;
    QCoro::Task<Json> getSystemConfig() override;
    QCoro::Task<std::optional<Json>> getRestrictedDefaults(UserRole role) override;

private:
    DatabaseService m_database;
};
