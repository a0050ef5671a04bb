/*
 * Reads and writes user records, configuration and switches in the realtime database, and hands
 * question and comment work to a backend chosen by exam id. Both sources are looked up at each
 * call: the object's own first, else the process-wide default. User records, system configuration
 * and the cloud switch use one converter each for single reads and live streams. A question
 * without an id is saved under a per-exam lock, with an id derived from the stored keys and
 * checked for being free.
 */
#include "services/database_service.h"

#include "core/async_mutex.h"
#include "core/clock.h"
#include "core/redaction.h"
#include "core/silent_report.h"
#include "platform/realtime_database/realtime_database.h"
#include "services/log_service.h"

#include <QRegularExpression>
#include <map>

namespace {

std::shared_ptr<RealtimeDatabase> &defaultDatabaseSlot()
{
    static std::shared_ptr<RealtimeDatabase> database;
    return database;
}

DatabaseService::BackendResolver &defaultResolverSlot()
{
    static DatabaseService::BackendResolver resolver;
    return resolver;
}

// New-id saves of one exam run one at a time in the process, so the second sees the
// first's key; the map only grows by the exams saved to in one run.
AsyncMutex &newIdLock(const QString &examId)
{
    static std::map<QString, std::unique_ptr<AsyncMutex>> locks;
    auto &slot = locks[examId];
    if (!slot)
        slot = std::make_unique<AsyncMutex>();
    return *slot;
}

// Call only inside a catch block: std::current_exception is null elsewhere, which leaves nothing
// to describe.
QString databaseServiceError() { return SilentReport::describe(std::current_exception()); }

const QString usersNode = QStringLiteral("users");
const QString systemConfigNode = QStringLiteral("systemConfig");
const QString testDevicesNode = QStringLiteral("systemConfig/testDevices");
const QString restrictedDefaultsNode = QStringLiteral("restrictedDefaults");
const QString cloudRunNode = QStringLiteral("app_config/isCloudRunEnabled");
const QString aiSettingsNode = QStringLiteral("app_config/ai_settings");

// A node that must be a map when present.
std::optional<Json> optionalMap(const Json &value)
{
    // Absent and malformed are kept apart: null gives none, while a list, text or number goes to
    // JsonRead::fail instead of passing as an empty record.
    if (value.is_null())
        return std::nullopt;
    if (!value.is_object())
        JsonRead::fail(value, "Map<String, dynamic>");
    return value;
}

Json systemConfigOf(const Json &value)
{
    // The defaults stand in only for an absent node and are not merged key by key: a stored map
    // holding just activeSettingsProvider comes back without activeQuestionProvider.
    return optionalMap(value).value_or(DatabaseService::defaultSystemConfig());
}

bool cloudRunOf(const Json &value)
{
    // A missing node counts as on. A stored value other than true reads as off: false, but also
    // the text "true" or the number 1.
    return value.is_null() || (value.is_boolean() && value.get<bool>());
}

Json textList(const QStringList &texts)
{
    Json list = Json::array();
    for (const QString &text : texts)
        list.push_back(toJson(text));
    return list;
}

// A plain function, so the default query is made and destroyed outside the caller's
// coroutine frame (GCC 12 destroys such default-argument temporaries twice there).
QCoro::Task<Json> readNode(RealtimeDatabase &database, const QString &path)
{
    return database.get(path, RealtimeQuery());
}

template<typename T>
struct LiveStream {
    Watch<T> watch;
    Subscription listener; // declared last: ends before the watch goes
};

// One database listener feeding a Watch; `map` turns each value into the stream's
// value (a throw becomes a stream error); `onError` handles the listener's end.
template<typename T, typename Map, typename OnError>
DatabaseService::Stream<T> openStream(RealtimeDatabase &database, const QString &path, Map map, OnError onError)
{
    // The callbacks capture the bare watch pointer, not `live`: live owns the listener, so a
    // shared pointer inside its callbacks would be a cycle and the listener would never end. The
    // pointer stays valid because the subscription is destroyed before the watch.
    auto live = std::make_shared<LiveStream<T>>();
    Watch<T> *watch = &live->watch;
    live->listener = database.listen(
        path, {}, nullptr,
        [watch, map](const Json &value) {
            std::optional<T> mapped;
            try {
                mapped.emplace(map(value));
            } catch (...) {
                watch->setError(std::current_exception());
                return;
            }
            watch->set(std::move(*mapped));
        },
        [watch, onError](std::exception_ptr error) { onError(*watch, error); });
    // Aliasing constructor: the caller sees a Watch pointer but shares ownership of the whole
    // LiveStream, so dropping the last copy also ends the database listener.
    return DatabaseService::Stream<T>(live, &live->watch);
}

template<typename T>
void passError(Watch<T> &watch, std::exception_ptr error)
{
    watch.setError(error);
}

} // namespace

DatabaseService::DatabaseService(std::shared_ptr<RealtimeDatabase> database, BackendResolver backends, Clock *clock)
    : m_database(std::move(database)), m_backends(std::move(backends)), m_clock(clock)
{
}

void DatabaseService::setDefaultDatabase(std::shared_ptr<RealtimeDatabase> database)
{
    defaultDatabaseSlot() = std::move(database);
}

std::shared_ptr<RealtimeDatabase> DatabaseService::defaultDatabase()
{
    return defaultDatabaseSlot();
}

void DatabaseService::setDefaultBackendResolver(BackendResolver resolver)
{
    defaultResolverSlot() = std::move(resolver);
}

Json DatabaseService::defaultSystemConfig()
{
    return Json{{"activeSettingsProvider", "firebase"}, {"activeQuestionProvider", "firebase"}};
}

// Looked up at call time, so a default set after this object was made still counts. With neither
// database it throws: from a coroutine that reaches the caller at co_await, while getUserStream, a
// plain function, throws straight away.
RealtimeDatabase &DatabaseService::database() const
{
    if (m_database)
        return *m_database;
    if (const auto &fallback = defaultDatabaseSlot())
        return *fallback;
    throw StateError(QStringLiteral("The realtime database is not set up"));
}

std::shared_ptr<QuestionBackend> DatabaseService::backendFor(const QString &examId) const
{
    // A resolver given to the object replaces the default entirely: when it returns null for an
    // exam, the default one is not asked and NotConfiguredError follows.
    const BackendResolver &resolver = m_backends ? m_backends : defaultResolverSlot();
    std::shared_ptr<QuestionBackend> backend = resolver ? resolver(examId) : nullptr;
    if (!backend)
        throw NotConfiguredError(QStringLiteral("No question backend is set up for ") + examId);
    return backend;
}

// ---- User records ----

DatabaseService::Stream<std::optional<Json>> DatabaseService::getUserStream(const QString &uid)
{
    return openStream<std::optional<Json>>(database(), RealtimeDatabase::child(usersNode, uid), optionalMap,
                                           passError<std::optional<Json>>);
}

QCoro::Task<std::optional<Json>> DatabaseService::getUserData(QString uid)
{
    const Json value = co_await readNode(database(), RealtimeDatabase::child(usersNode, uid));
    co_return optionalMap(value);
}

QCoro::Task<void> DatabaseService::updateUserInfo(QString uid, Json data)
{
    // update writes only the keys in data and leaves the record's other fields; set would replace
    // the whole record.
    co_await database().update(RealtimeDatabase::child(usersNode, uid), std::move(data));
}

QCoro::Task<void> DatabaseService::updateUserExpiryDate(QString uid, std::optional<QDateTime> expiryDate)
{
    // No date removes the node; otherwise milliseconds since the epoch are stored, so one minute
    // past it is 60000.
    const QString path = RealtimeDatabase::child(usersNode, uid) + QStringLiteral("/expiryDate");
    if (!expiryDate)
        co_await database().remove(path);
    else
        co_await database().set(path, Json(expiryDate->toMSecsSinceEpoch()));
}

QCoro::Task<void> DatabaseService::updateUserRole(QString uid, UserRole role)
{
    Json changes = Json::object();
    changes["role"] = toStd(userRoleName(role));
    co_await database().update(RealtimeDatabase::child(usersNode, uid), std::move(changes));
}

QCoro::Task<void> DatabaseService::updateUserAllowedPlatforms(QString uid, QStringList platforms)
{
    co_await database().set(RealtimeDatabase::child(usersNode, uid) + QStringLiteral("/allowedPlatforms"), textList(platforms));
}

QCoro::Task<void> DatabaseService::updateUserAllowedDatabases(QString uid, QStringList databases)
{
    co_await database().set(RealtimeDatabase::child(usersNode, uid) + QStringLiteral("/allowedDatabases"), textList(databases));
}

QCoro::Task<void> DatabaseService::updateUserBioAuthRequirement(QString uid, bool required)
{
    co_await database().set(RealtimeDatabase::child(usersNode, uid) + QStringLiteral("/requireBioAuth"), Json(required));
}

QCoro::Task<void> DatabaseService::deleteUser(QString uid)
{
    co_await database().remove(RealtimeDatabase::child(usersNode, uid));
}

// ---- Configuration ----

QCoro::Task<Json> DatabaseService::getSystemConfig()
{
    const Json value = co_await readNode(database(), systemConfigNode);
    co_return systemConfigOf(value);
}

DatabaseService::Stream<Json> DatabaseService::getSystemConfigStream()
{
    return openStream<Json>(database(), systemConfigNode, systemConfigOf, passError<Json>);
}

QCoro::Task<void> DatabaseService::updateSystemConfig(Json data)
{
    co_await database().update(systemConfigNode, std::move(data));
}

QCoro::Task<std::optional<Json>> DatabaseService::getRestrictedDefaults(UserRole role)
{
    const Json own = co_await readNode(database(), RealtimeDatabase::child(restrictedDefaultsNode, userRoleName(role)));
    if (auto map = optionalMap(own))
        co_return map;
    if (role != UserRole::pending)
        co_return std::nullopt;
    // Older data keeps one flat record for restricted users directly under the node.
    const Json flat = co_await readNode(database(), restrictedDefaultsNode);
    // The same node can also hold per-role records, and a role key gives that layout away:
    // {"publicTester": {...}} yields none, while {"allowedPlatforms": [...]} is taken as the flat
    // record itself.
    if (flat.is_object() && !flat.contains("pending") && !flat.contains("publicTester"))
        co_return flat;
    co_return std::nullopt;
}

DatabaseService::Stream<std::optional<Json>> DatabaseService::getRestrictedDefaultsStream(UserRole role)
{
    // Watches the role's own node only; the flat older record is consulted by
    // getRestrictedDefaults alone, so for pending the two can differ.
    return openStream<std::optional<Json>>(database(), RealtimeDatabase::child(restrictedDefaultsNode, userRoleName(role)),
                                           optionalMap, passError<std::optional<Json>>);
}

QCoro::Task<void> DatabaseService::updateRestrictedDefaults(UserRole role, Json data)
{
    co_await database().set(RealtimeDatabase::child(restrictedDefaultsNode, userRoleName(role)), std::move(data));
}

QCoro::Task<QStringList> DatabaseService::getTestDevices()
{
    const Json devices = co_await readNode(database(), testDevicesNode);
    QStringList ids;
    if (devices.is_object()) {
        for (auto it = devices.begin(); it != devices.end(); ++it)
            ids << toQString(it.key());
    }
    co_return ids;
}

QCoro::Task<void> DatabaseService::registerTestDevice(QString deviceId, QString label)
{
    Json device = Json::object();
    device["label"] = toStd(label);
    // A placeholder the server replaces with its own time. set overwrites the entry, so
    // registering an id again renews both label and time.
    device["registeredAt"] = RealtimeDatabase::serverTimestamp();
    co_await database().set(RealtimeDatabase::child(testDevicesNode, deviceId), std::move(device));
}

QCoro::Task<bool> DatabaseService::isCloudRunEnabled()
{
    try {
        const Json value = co_await readNode(database(), cloudRunNode);
        co_return cloudRunOf(value);
    } catch (...) {
        co_return true;
    }
}

DatabaseService::Stream<bool> DatabaseService::enableAdkCloudRunStream()
{
    try {
        // A listener that ends with an error publishes true instead of the error, so watchers get
        // the same value isCloudRunEnabled gives on failure.
        return openStream<bool>(database(), cloudRunNode, cloudRunOf,
                                [](Watch<bool> &watch, std::exception_ptr) { watch.set(true); });
    } catch (...) {
        // No database: the switch reads as on, like an unreadable node.
        return std::make_shared<Watch<bool>>(true);
    }
}

QCoro::Task<void> DatabaseService::setEnableAdkCloudRun(bool enabled)
{
    co_await database().set(cloudRunNode, Json(enabled));
}

QCoro::Task<std::optional<Json>> DatabaseService::getGlobalAiConfig()
{
    try {
        const Json value = co_await readNode(database(), aiSettingsNode);
        if (value.is_object())
            co_return value;
    } catch (...) {
        LogService::log(QStringLiteral("\u26A0\uFE0F [DatabaseService] Error reading global AI config: ") + databaseServiceError());
    }
    co_return std::nullopt;
}

// The fallback model comes before the primary one and both are QString, so swapped arguments
// compile unnoticed. The whole settings node is replaced: keys other than the five written here
// are lost.
QCoro::Task<void> DatabaseService::setGlobalAiConfig(QString fallbackModel, qint64 maxTokens, QString primaryModel,
                                                     double temperature)
{
    Json settings = Json::object();
    settings["gemini_model_name"] = toStd(primaryModel.trimmed());
    settings["gemini_fallback_model"] = toStd(fallbackModel.trimmed());
    settings["ai_temperature"] = temperature;
    settings["ai_max_tokens"] = maxTokens;
    settings["updated_at"] = RealtimeDatabase::serverTimestamp();
    try {
        co_await database().set(aiSettingsNode, std::move(settings));
    } catch (...) {
        LogService::log(QStringLiteral("❌ [DatabaseService] Error saving global AI config: ") + databaseServiceError());
        throw;
    }
    LogService::log(QStringLiteral("✅ [DatabaseService] Global AI configuration updated in RTDB: ") + primaryModel);
}

// ---- Questions and comments ----

QCoro::Task<std::optional<Question>> DatabaseService::getQuestion(QString questionKey, QString examId)
{
    // The temporary shared_ptr lives to the end of the full expression, so the backend stays alive
    // while the call is suspended. The forwarding methods use examId as given; an empty one is
    // replaced only in saveQuestionTo.
    co_return co_await backendFor(examId)->getQuestion(questionKey, examId);
}

QCoro::Task<QStringList> DatabaseService::getQuestionKeys(QString examId)
{
    co_return co_await backendFor(examId)->getQuestionKeys(examId);
}

// Gives one more than the largest id among the keys or, with no usable key, a first id built from
// the exam code. Keys "q12", "7" and "intro" give 13, since a leading q is dropped and unparsable
// text is ignored.
qint64 DatabaseService::nextQuestionId(const QString &examId, const QStringList &keys)
{
    qint64 largest = 0;
    for (const QString &key : keys) {
        bool ok = false;
        const qint64 value = (key.startsWith(u'q') ? key.mid(1) : key).toLongLong(&ok, 10);
        if (ok && value > largest)
            largest = value;
    }
    if (largest >= 1)
        return largest + 1;
    static const QRegularExpression examCode(QStringLiteral("(\\d{3})-(\\d{3})"));
    const auto match = examCode.match(examId);
    if (match.hasMatch()) {
        bool ok = false;
        // Two three-digit groups plus 00001 form the first id: "123-456" gives 12345600001, which
        // needs 64 bits. An exam id without such a code starts at 10001.
        const qint64 id = (match.captured(1) + match.captured(2) + QStringLiteral("00001")).toLongLong(&ok, 10);
        if (ok)
            return id;
    }
    return 10001;
}

qint64 DatabaseService::fallbackQuestionId(qint64 msecsSinceEpoch)
{
    // Keeps the last six digits of the time: 5000123456 gives 123456. An exact multiple of 1000000
    // gives 0, which becomes 1, so the result lies in 1..999999.
    const qint64 id = msecsSinceEpoch % 1000000;
    return id > 0 ? id : 1;
}

// The default just forwards; a backend whose listing can come back partial has to override it and
// throw, because _withNewId derives ids from this list.
QCoro::Task<QStringList> QuestionBackend::getQuestionKeysStrict(QString examId)
{
    co_return co_await getQuestionKeys(examId);
}

// The route is dropped by default, so such a backend has only question.examId to file by;
// DatabaseService::saveQuestionTo fills that in when it is empty.
QCoro::Task<void> QuestionBackend::saveQuestionTo(QString, Question question)
{
    co_await saveQuestion(std::move(question));
}

QCoro::Task<std::optional<qint64>> QuestionBackend::largestStoredId(QString)
{
    co_return std::nullopt;
}

// Looks for both key spellings that nextQuestionId understands: "42" is tried as it is, then as
// "q42". A failing getQuestion passes through, so false means nothing was found, not that a read
// failed.
QCoro::Task<bool> QuestionBackend::hasQuestion(QString questionKey, QString examId)
{
    // Named locals only: GCC 12 destroys a temporary of a co_await inside ?: twice.
    const std::optional<Question> plain = co_await getQuestion(questionKey, examId);
    if (plain)
        co_return true;
    bool digits = !questionKey.isEmpty();
    for (const QChar c : questionKey)
        digits = digits && c.isDigit();
    if (!digits)
        co_return false;
    const QString legacyKey = QStringLiteral("q") + questionKey;
    const std::optional<Question> legacy = co_await getQuestion(legacyKey, examId);
    co_return legacy.has_value();
}

namespace {

// Whether a question is stored under the id where the new one will be written; a read
// that fails fails the save rather than risk an overwrite.
QCoro::Task<bool> idTaken(QuestionBackend &backend, qint64 id, QString examId)
{
    const QString key = QString::number(id);
    std::exception_ptr readFailure;
    bool taken = true;
    try {
        taken = co_await backend.hasQuestion(key, examId);
    } catch (...) {
        readFailure = std::current_exception();
    }
    if (readFailure) {
        const QString reason = redactSecrets(SilentReport::describe(readFailure));
        LogService::log(QStringLiteral("❌ [DatabaseService] Could not check question id %1: %2").arg(key, reason));
        throw StateError(QStringLiteral("The question was not saved: the questions of %1 could not be read to find "
                                        "a free id (%2)")
                             .arg(examId, reason));
    }
    co_return taken;
}

} // namespace

// Chooses and fills in an id but does not store the question: the caller must hold the exam's
// newIdLock until the write is done, and keep the backend alive. A failed listing or largest-id
// read is survived; a failed idTaken check ends the save.
QCoro::Task<Question> DatabaseService::_withNewId(Question question, QString examId, QuestionBackend &backend,
                                                  bool keepNumberEmpty)
{
    LogService::log(QStringLiteral("✨ [DatabaseService] Generating a new unique ID for question..."));
    std::optional<qint64> listed;
    try {
        // A partial listing (an index fallback, a failed read) could hand out a stored id.
        const QStringList keys = co_await backend.getQuestionKeysStrict(examId);
        listed = nextQuestionId(examId, keys);
    } catch (...) {
        LogService::log(QStringLiteral("❌ [DatabaseService] Error generating unique ID: ") + redactSecrets(databaseServiceError()));
    }

    // Where ids are unique beyond the exam (a project, a collection), another exam may
    // hold the next id: the new one goes above the largest stored.
    qint64 id = listed.value_or(fallbackQuestionId(Clock::orSystem(m_clock).msecsSinceEpoch()));
    const bool firstTaken = co_await idTaken(backend, id, examId);
    if (firstTaken) {
        std::optional<qint64> largest;
        try {
            largest = co_await backend.largestStoredId(examId);
        } catch (...) {
            LogService::log(QStringLiteral("❌ [DatabaseService] Could not read the largest question id: ")
                            + redactSecrets(databaseServiceError()));
        }
        // With id 43 taken and 900 the largest stored, 901 is next. With no usable largest it is
        // 44 or, for a time-based id, the next in its range: 999999 % 999999 + 1 wraps to 1.
        if (largest && *largest >= id)
            id = *largest + 1;
        else
            id = listed ? id + 1 : id % 999999 + 1;
        // Step past taken ids rather than overwrite one.
        for (int attempt = 0;; ++attempt) {
            const bool taken = co_await idTaken(backend, id, examId);
            if (!taken)
                break;
            // The jump above the largest id is checked like any other candidate. After 1001 taken
            // candidates in a row the save fails instead of probing on.
            if (attempt >= 1000)
                throw StateError(QStringLiteral("No free question id found in ") + examId);
            id = listed ? id + 1 : id % 999999 + 1; // the time-based id stays within 1..999999
        }
    }
    question.id = id;
    // A number already set is kept. Otherwise a listed id gives its last five digits, 12345600001
    // becoming question 1, while a time-based id is used whole.
    if (!question.questionNumber && !keepNumberEmpty)
        question.questionNumber = listed ? id % 100000 : id;
    const QString number = question.questionNumber ? QString::number(*question.questionNumber) : QStringLiteral("null");
    LogService::log(QStringLiteral("✨ [DatabaseService] Generated ID: %1, questionNumber: %2").arg(id).arg(number));
    co_return question;
}

QCoro::Task<Question> DatabaseService::saveQuestion(Question question, bool keepNumberEmpty)
{
    const QString examId = question.examId;
    co_return co_await saveQuestionTo(examId, std::move(question), keepNumberEmpty);
}

QCoro::Task<Question> DatabaseService::saveQuestionTo(QString routeExamId, Question question, bool keepNumberEmpty)
{
    const QString examId = routeExamId.isEmpty() ? fallbackExamId : routeExamId;
    LogService::log(QStringLiteral("🚦 [DatabaseService] saveQuestion called"));
    LogService::log(QStringLiteral("📋 [DatabaseService] Question examId: \"") + question.examId + u'"');
    LogService::log(QStringLiteral("📋 [DatabaseService] Using repository for: ") + examId);
    LogService::log(QStringLiteral("📋 [DatabaseService] Question isApproved: ")
                    + (question.isApproved ? QStringLiteral("true") : QStringLiteral("false")));
    // Held in a local for the whole save, since _withNewId takes the backend by reference across
    // several suspensions.
    const auto backend = backendFor(examId);
    // Stamped with the exam it is routed to, so every backend files it there.
    if (question.examId.isEmpty())
        question.examId = examId;
    // -1 marks a question without an id. Any other id is written as given, without the lock or a
    // check for an existing question.
    if (question.id != -1) {
        co_await backend->saveQuestionTo(examId, question);
        co_return question;
    }
    // Held until the coroutine returns, so it covers both choosing the id and writing it. Released
    // in between, a second save could list the keys before the first is stored, and both would
    // get, say, 43.
    auto held = co_await newIdLock(examId).lock();
    Question stored = co_await _withNewId(std::move(question), examId, *backend, keepNumberEmpty);
    co_await backend->saveQuestionTo(examId, stored);
    co_return stored;
}

QCoro::Task<void> DatabaseService::deleteQuestion(QString examId, qint64 questionId)
{
    LogService::log(QStringLiteral("🚦 [DatabaseService] deleteQuestion called for ID: ") + QString::number(questionId));
    co_await backendFor(examId)->deleteQuestion(examId, questionId);
}

QCoro::Task<void> DatabaseService::addCommentToQuestion(QString examId, qint64 questionId, Comment comment)
{
    // examId must name the exam the question was saved under, because it picks the backend before
    // the comment is added; the same holds for updating and deleting one.
    co_await backendFor(examId)->addComment(examId, questionId, std::move(comment));
}

QCoro::Task<void> DatabaseService::updateComment(QString examId, qint64 questionId, QString commentId, QString newText)
{
    co_await backendFor(examId)->updateComment(examId, questionId, std::move(commentId), std::move(newText));
}

QCoro::Task<void> DatabaseService::deleteComment(QString examId, qint64 questionId, QString commentId)
{
    co_await backendFor(examId)->deleteComment(examId, questionId, std::move(commentId));
}
