#include "services/user_record_store.h"

#include "core/errors.h"
#include "platform/realtime_database/realtime_database.h"

namespace {

QString userPath(const QString &uid) { return RealtimeDatabase::child(QStringLiteral("users"), uid); }

Json requireMap(Json value, const char *what)
{
    if (!value.is_object())
        throw TypeFailure(QStringLiteral("%1 is %2, not a map").arg(QLatin1String(what), jsonTypeName(value)));
    return value;
}

} // namespace

RealtimeUserRecordStore::RealtimeUserRecordStore(std::shared_ptr<RealtimeDatabase> database) : m_database(std::move(database)) {}

Subscription RealtimeUserRecordStore::watchUser(QString uid, QObject *context, RecordCallback onRecord, ErrorCallback onError)
{
    return m_database->listen(
        userPath(uid), {}, context,
        [onRecord, onError](const Json &value) {
            if (value.is_null()) {
                onRecord(std::nullopt);
            } else if (!value.is_object()) {
                if (onError)
                    onError(std::make_exception_ptr(TypeFailure(QStringLiteral("the user record is not a map"))));
            } else {
                onRecord(value);
            }
        },
        onError);
}

QCoro::Task<std::optional<Json>> RealtimeUserRecordStore::getUserData(QString uid)
{
    // Arguments as locals: GCC 12 mishandles temporaries (default arguments too) in co_await.
    const QString path = userPath(uid);
    const RealtimeQuery query;
    Json value = co_await m_database->get(path, query);
    if (value.is_null())
        co_return std::nullopt;
    co_return requireMap(std::move(value), "the user record");
}

QCoro::Task<void> RealtimeUserRecordStore::updateUserInfo(QString uid, Json changes)
{
    const QString path = userPath(uid);
    co_await m_database->update(path, std::move(changes));
}

QCoro::Task<Json> RealtimeUserRecordStore::getSystemConfig()
{
    const QString path = QStringLiteral("systemConfig");
    const RealtimeQuery query;
    Json value = co_await m_database->get(path, query);
    if (value.is_null())
        co_return Json{{"activeSettingsProvider", "firebase"}, {"activeQuestionProvider", "firebase"}};
    co_return requireMap(std::move(value), "systemConfig");
}

QCoro::Task<std::optional<Json>> RealtimeUserRecordStore::getRestrictedDefaults(UserRole role)
{
    const QString path = RealtimeDatabase::child(QStringLiteral("restrictedDefaults"), userRoleName(role));
    const RealtimeQuery query;
    Json own = co_await m_database->get(path, query);
    if (!own.is_null())
        co_return requireMap(std::move(own), "the role defaults");
    if (role == UserRole::pending) {
        // Older data keeps one flat record for everybody directly under the node.
        const QString flatPath = QStringLiteral("restrictedDefaults");
        Json flat = co_await m_database->get(flatPath, query);
        if (flat.is_object() && !flat.contains("pending") && !flat.contains("publicTester"))
            co_return flat;
    }
    co_return std::nullopt;
}
