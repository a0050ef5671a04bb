#pragma once

#include "core/json.h"
#include "core/watch.h"
#include "models/app_user.h"

#include <QCoro/QCoroTask>
#include <memory>
#include <optional>

// The user records, system configuration and per-role defaults the account service
// reads and writes: the slice of DatabaseService it needs, so that the account
// service can be tested on its own.
class UserRecordStore {
public:
    // One live record: none while the node is missing, then every change. The
    // database listener ends when the last holder lets go.
    using RecordStream = std::shared_ptr<Watch<std::optional<Json>>>;

    virtual ~UserRecordStore() = default;

    // "users/" + uid; a node that is not a map arrives as an error.
    virtual RecordStream getUserStream(QString uid) = 0;
    // The record once; none when missing. A node that is not a map fails.
    virtual QCoro::Task<std::optional<Json>> getUserData(QString uid) = 0;
    // Multi-key update of the record; null values remove their keys.
    virtual QCoro::Task<void> updateUserInfo(QString uid, Json changes) = 0;
    // "systemConfig", or {"activeSettingsProvider": "firebase", "activeQuestionProvider": "firebase"} when missing.
    virtual QCoro::Task<Json> getSystemConfig() = 0;
    // "restrictedDefaults/" + role, or for pending the older flat node; none otherwise.
    virtual QCoro::Task<std::optional<Json>> getRestrictedDefaults(UserRole role) = 0;
};
