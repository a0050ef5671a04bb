#pragma once

#include "core/json.h"
#include "core/watch.h"
#include "models/app_user.h"

#include <QCoro/QCoroTask>
#include <QObject>
#include <exception>
#include <functional>
#include <memory>
#include <optional>

class RealtimeDatabase;

// The user records, system configuration and per-role defaults the account service
// reads and writes. DatabaseService offers the same calls; this slice keeps the
// account service testable on its own.
class UserRecordStore {
public:
    using RecordCallback = std::function<void(const std::optional<Json> &record)>;
    using ErrorCallback = std::function<void(std::exception_ptr error)>;

    virtual ~UserRecordStore() = default;

    // "users/" + uid now and after every change; none while the node is missing.
    [[nodiscard]] virtual Subscription watchUser(QString uid, QObject *context, RecordCallback onRecord,
                                                 ErrorCallback onError) = 0;
    // The record once; none when missing. A node that is not a map fails.
    virtual QCoro::Task<std::optional<Json>> getUserData(QString uid) = 0;
    // Multi-key update of the record; null values remove their keys.
    virtual QCoro::Task<void> updateUserInfo(QString uid, Json changes) = 0;
    // "systemConfig", or {"activeSettingsProvider": "firebase", "activeQuestionProvider": "firebase"} when missing.
    virtual QCoro::Task<Json> getSystemConfig() = 0;
    // "restrictedDefaults/" + role, or for pending the older flat node; none otherwise.
    virtual QCoro::Task<std::optional<Json>> getRestrictedDefaults(UserRole role) = 0;
};

// The same on the realtime database.
class RealtimeUserRecordStore : public UserRecordStore {
public:
    explicit RealtimeUserRecordStore(std::shared_ptr<RealtimeDatabase> database);

    Subscription watchUser(QString uid, QObject *context, RecordCallback onRecord, ErrorCallback onError) override;
    QCoro::Task<std::optional<Json>> getUserData(QString uid) override;
    QCoro::Task<void> updateUserInfo(QString uid, Json changes) override;
    QCoro::Task<Json> getSystemConfig() override;
    QCoro::Task<std::optional<Json>> getRestrictedDefaults(UserRole role) override;

private:
    std::shared_ptr<RealtimeDatabase> m_database;
};
