/*
 * Turns a role's stored defaults, the global config and this device's shake flag into one set of
 * form values, and writes edits of them back. load() passes the three sources through read() and
 * keeps the result twice: m_values is edited, m_loaded is what it is compared with. Their
 * difference gives m_hasChanges and tells save() which optional parts to write. A counter raised
 * by each load, and a guarded pointer to the controller, are checked after waits so that an
 * overtaken load does not replace newer values.
 */
#include "controllers/restricted_defaults_controller.h"

#include "core/console.h"
#include "core/errors.h"
#include "core/secure_store.h"
#include "core/silent_report.h"
#include "platform/realtime_database/realtime_database.h"
#include "services/ad_service.h"
#include "services/database_service.h"

#include <QPointer>

namespace {

// A list's elements or a map's values, as texts; anything else adds nothing.
void fillSet(QStringList &set, const Json &record, const char *key)
{
    if (!record.contains(key))
        return;
    const Json &value = record[key];
    // Iterating an object visits its values and drops the keys, so {"0": "a", "2": "b"} and ["a",
    // "b"] both add a and b; addToSet leaves out repeats.
    if (value.is_array() || value.is_object())
        for (const Json &element : value)
            RestrictedDefaultsController::addToSet(set, textOf(element));
}

// Accepts an integer of milliseconds since the epoch, the form roleRecord writes, or ISO date text
// with or without milliseconds. A missing key, null, a fractional number or unreadable text means
// no expiry, not an error.
std::optional<QDateTime> readExpiry(const Json &record)
{
    if (!record.contains("expiryDate"))
        return std::nullopt;
    const Json &value = record["expiryDate"];
    if (value.is_number_integer())
        return QDateTime::fromMSecsSinceEpoch(value.get<qint64>());
    if (value.is_string()) {
        QDateTime parsed = QDateTime::fromString(toQString(value.get<std::string>()), Qt::ISODateWithMs);
        if (!parsed.isValid())
            parsed = QDateTime::fromString(toQString(value.get<std::string>()), Qt::ISODate);
        if (parsed.isValid())
            return parsed.toLocalTime();
    }
    return std::nullopt;
}

// Only a stored boolean false switches the flag off: a missing key, null, 0 or the text "false"
// leaves it on, like the defaults in Values.
bool flagUnlessFalse(const Json &record, const char *key)
{
    return !(record.contains(key) && record[key].is_boolean() && !record[key].get<bool>());
}

// The value is read through its text form, so a numeric string counts as well as a number. A null
// map, a missing key, null or text that is no number gives the fallback.
double opacityOf(const Json *map, const char *key, double fallback)
{
    if (!map || !map->contains(key) || (*map)[key].is_null())
        return fallback;
    bool ok = false;
    const double value = textOf((*map)[key]).trimmed().toDouble(&ok);
    return ok ? value : fallback;
}

bool sameOpacity(double a, double b)
{
    // Not-a-number never equals anything, so it always counts as changed.
    return !(a != b);
}

QString errorText(std::exception_ptr error) { return SilentReport::describe(std::move(error)); }

} // namespace

RestrictedDefaultsController::RestrictedDefaultsController(QObject *parent) : QObject(parent) {}

RestrictedDefaultsController::Values RestrictedDefaultsController::read(const std::optional<Json> &record, const Json &config,
                                                                          const std::optional<QString> &shake)
{
    Values loaded;
    const bool hasRecord = record && record->is_object();
    if (hasRecord) {
        fillSet(loaded.selectedDatabases, *record, "allowedDatabases");
        fillSet(loaded.selectedPlatforms, *record, "allowedPlatforms");
        loaded.expiryDate = readExpiry(*record);
        loaded.requireBioAuth = flagUnlessFalse(*record, "requireBioAuth");
        loaded.allowDiscussion = flagUnlessFalse(*record, "allowDiscussion");
    }
    if (config.is_object()) {
        if (config.contains("activeSettingsProvider") && config["activeSettingsProvider"].is_string())
            loaded.activeSettingsProvider = toQString(config["activeSettingsProvider"].get<std::string>());
        if (config.contains("activeQuestionProvider") && config["activeQuestionProvider"].is_string())
            loaded.activeQuestionProvider = toQString(config["activeQuestionProvider"].get<std::string>());
        if (config.contains("isTestModeGlobal") && config["isTestModeGlobal"].is_boolean())
            loaded.isTestModeGlobal = config["isTestModeGlobal"].get<bool>();
    }
    const Json *opacities = hasRecord && record->contains("watermarkOpacities") && (*record)["watermarkOpacities"].is_object()
                                ? &(*record)["watermarkOpacities"]
                                : nullptr;
    loaded.androidOpacity = opacityOf(opacities, "android", 0.25);
    loaded.iosOpacity = opacityOf(opacities, "ios", 0.25);
    loaded.webOpacity = opacityOf(opacities, "web", 0.15);
    loaded.desktopOpacity = opacityOf(opacities, "desktop", 0.2);
    // An absent flag becomes empty text, which is not "false", so shaking stays on until it has
    // been switched off explicitly.
    loaded.shakeEnabled = shake.value_or(QString()) != QLatin1String("false");
    return loaded;
}

Json RestrictedDefaultsController::roleRecord(const Values &values, qint64 updatedAt)
{
    Json record = Json::object();
    record["allowedDatabases"] = toJson(values.selectedDatabases);
    record["allowedPlatforms"] = toJson(values.selectedPlatforms);
    record["requireBioAuth"] = values.requireBioAuth;
    record["allowDiscussion"] = values.allowDiscussion;
    record["watermarkOpacities"] = {{"android", values.androidOpacity},
                                    {"ios", values.iosOpacity},
                                    {"web", values.webOpacity},
                                    {"desktop", values.desktopOpacity}};
    record["updatedAt"] = updatedAt;
    // Without an expiry the key is still written, as null, and readExpiry turns that null back
    // into no expiry.
    record["expiryDate"] = values.expiryDate ? Json(values.expiryDate->toMSecsSinceEpoch()) : Json();
    return record;
}

void RestrictedDefaultsController::addToSet(QStringList &set, const QString &value)
{
    if (!set.contains(value))
        set << value;
}

// Order is ignored: [a, b] equals [b, a]. With equal sizes, looking in one direction is enough as
// long as neither list holds a value twice, which addToSet ensures for lists built through it.
bool RestrictedDefaultsController::setEquals(const QStringList &a, const QStringList &b)
{
    if (a.size() != b.size())
        return false;
    for (const QString &value : b)
        if (!a.contains(value))
            return false;
    return true;
}

// Separate from differs() because save() asks this alone before writing the global config; a field
// added here must also go into the config built there.
bool RestrictedDefaultsController::configDiffers(const Values &a, const Values &b)
{
    return a.activeSettingsProvider != b.activeSettingsProvider || a.activeQuestionProvider != b.activeQuestionProvider ||
           a.isTestModeGlobal != b.isTestModeGlobal;
}

bool RestrictedDefaultsController::differs(const Values &a, const Values &b)
{
    // Dates are compared as milliseconds, the precision roleRecord writes. Two missing dates are
    // equal; a missing one differs from a set one.
    const auto ms = [](const std::optional<QDateTime> &d) { return d ? std::optional<qint64>(d->toMSecsSinceEpoch()) : std::nullopt; };
    return !setEquals(a.selectedDatabases, b.selectedDatabases) || !setEquals(a.selectedPlatforms, b.selectedPlatforms) ||
           ms(a.expiryDate) != ms(b.expiryDate) || a.requireBioAuth != b.requireBioAuth || a.allowDiscussion != b.allowDiscussion ||
           configDiffers(a, b) || a.shakeEnabled != b.shakeEnabled || !sameOpacity(a.androidOpacity, b.androidOpacity) ||
           !sameOpacity(a.iosOpacity, b.iosOpacity) || !sameOpacity(a.webOpacity, b.webOpacity) ||
           !sameOpacity(a.desktopOpacity, b.desktopOpacity);
}

void RestrictedDefaultsController::setTestDevices(const Json &devices)
{
    m_testDevices = devices.is_object() ? devices : Json::object();
    Q_EMIT changed();
}

// Stores the role and tells watchers; the values remain those last loaded until a load() started
// afterwards applies.
void RestrictedDefaultsController::selectRole(UserRole role)
{
    m_role = role;
    Q_EMIT changed();
}

// Compares afresh on each call, so putting a value back to what was loaded clears the flag again.
void RestrictedDefaultsController::checkChanges()
{
    m_hasChanges = differs(m_values, m_loaded);
    Q_EMIT changed();
}

// Runs in two stages. The role's record, the config and the flag succeed or fail together and
// decide the form; the advertising ID and the test devices follow, and a failure there is only
// logged.
QCoro::Task<void> RestrictedDefaultsController::load()
{
    QPointer self(this);
    // Only the load of the role chosen last applies.
    const quint64 generation = ++m_generation;
    const UserRole role = m_role;
    m_loading = true;
    m_loadError.reset();
    Q_EMIT changed();

    Values fresh;
    std::optional<QString> failure;
    try {
        DatabaseService database;
        auto readingRecord = database.getRestrictedDefaults(role);
        const std::optional<Json> record = co_await readingRecord;
        auto readingConfig = database.getSystemConfig();
        const Json config = co_await readingConfig;
        auto readingShake = SecureStore::instance().read(QString::fromLatin1(shakeKey));
        const std::optional<QString> shake = co_await readingShake;
        fresh = read(record, config, shake);
    } catch (...) {
        failure = errorText(std::current_exception());
    }
    // The guarded pointer is tested first, because m_generation cannot be read once the controller
    // is gone. An overtaken load also leaves m_loading and the error text untouched.
    if (!self || generation != m_generation)
        co_return;
    if (failure) {
        m_loadError = failure;
        m_loading = false;
        Q_EMIT changed();
        co_return;
    }
    m_values = fresh;
    m_loaded = fresh;
    m_hasChanges = false;

    std::optional<QString> id;
    try {
        auto readingId = AdService::instance().getDeviceAdvertisingId();
        id = co_await readingId;
    } catch (...) {
        Console::print(QStringLiteral("Error loading device advertising ID: ") + errorText(std::current_exception()));
    }
    // Only the controller's existence is tested here: the ID belongs to the device, not to a role,
    // so even an overtaken load may store it.
    if (!self)
        co_return;
    m_deviceAdvertisingId = id;
    Json devices = Json::object();
    try {
        auto realtime = DatabaseService::defaultDatabase();
        if (!realtime)
            throw StateError(QStringLiteral("No realtime database"));
        // Awaited as a named task: GCC 12 destroys the query argument's temporary twice otherwise.
        auto readingDevices = realtime->get(QStringLiteral("systemConfig/testDevices"));
        devices = co_await readingDevices;
    } catch (...) {
        Console::print(QStringLiteral("Error loading registered test devices: ") + errorText(std::current_exception()));
    }
    if (!self || generation != m_generation)
        co_return;
    m_testDevices = devices.is_object() ? devices : Json::object();
    m_loading = false;
    Q_EMIT loaded();
    Q_EMIT changed();
}

// Works from copies taken before the first wait, so edits or a role change during the save do not
// alter what is written. The writes are separate: if a later one fails, earlier ones stay written,
// m_loaded is not moved and the changes still count as unsaved.
QCoro::Task<std::optional<QString>> RestrictedDefaultsController::save(std::function<void()> checkRights)
{
    QPointer self(this);
    m_saving = true;
    Q_EMIT changed();
    // What is saved is the role and the form as they are now; the answer applies to the
    // form only if no other load started meanwhile.
    const quint64 generation = m_generation;
    const UserRole role = m_role;
    const Values values = m_values;
    const Values loaded = m_loaded;
    std::optional<QString> failure;
    // Run again before each write because rights may change during a wait; what it throws lands in
    // the catch below and becomes the returned text.
    const auto check = [&checkRights] {
        if (checkRights)
            checkRights();
    };
    try {
        check();
        DatabaseService database;
        auto writingDefaults = database.updateRestrictedDefaults(role, roleRecord(values, QDateTime::currentMSecsSinceEpoch()));
        co_await writingDefaults;
        if (configDiffers(values, loaded)) {
            const Json config = {{"activeSettingsProvider", toStd(values.activeSettingsProvider)},
                                 {"activeQuestionProvider", toStd(values.activeQuestionProvider)},
                                 {"isTestModeGlobal", values.isTestModeGlobal},
                                 {"updatedAt", QDateTime::currentMSecsSinceEpoch()}};
            check();
            auto writingConfig = database.updateSystemConfig(config);
            co_await writingConfig;
        }
        if (values.shakeEnabled != loaded.shakeEnabled) {
            const QString flag = values.shakeEnabled ? QStringLiteral("true") : QStringLiteral("false");
            check();
            auto writingShake = SecureStore::instance().write(QString::fromLatin1(shakeKey), flag);
            co_await writingShake;
            // This platform's report service has no shake: the stored flag is what counts.
            Console::print(QStringLiteral("🔑 [Shake] Shake on shake event dynamically toggled to: ") + flag);
        }
    } catch (...) {
        failure = errorText(std::current_exception());
    }
    if (!self)
        co_return failure;
    // m_loaded takes the saved copy, not m_values: if allowDiscussion was flipped while the save
    // ran, the form still differs and m_hasChanges stays true. After a new load or another role,
    // m_loaded describes other data and is left alone.
    if (!failure && generation == m_generation && role == m_role) {
        m_loaded = values;
        m_hasChanges = differs(m_values, m_loaded);
    }
    m_saving = false;
    Q_EMIT changed();
    co_return failure;
}
