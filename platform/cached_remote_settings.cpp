#include "platform/cached_remote_settings.h"

#include "core/async.h"
#include "core/console.h"
#include "core/whole_file.h"

#include <QCoro/QCoroFuture>

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QStandardPaths>

namespace {

Json toJsonObject(const CachedRemoteSettings::Values &values)
{
    Json out = Json::object();
    for (auto it = values.cbegin(); it != values.cend(); ++it)
        out[toStd(it.key())] = toStd(it.value());
    return out;
}

CachedRemoteSettings::Values fromJsonObject(const Json &object)
{
    CachedRemoteSettings::Values out;
    for (auto it = object.begin(); it != object.end(); ++it)
        out.insert(toQString(it.key()), JsonRead::asString(it.value()));
    return out;
}

// The values stay active in memory; the file keeps the last values written, with
// their fetch time, so the next start has those and fetches again.
QCoro::Task<> tellUnwritten(QFuture<WholeFile::Outcome> writing, QString path)
{
    const WholeFile::Outcome written = co_await writing;
    if (written.failed())
        Console::print(QStringLiteral("Remote settings cache %1 not written: %2").arg(path, written.reason));
}

} // namespace

CachedRemoteSettings::CachedRemoteSettings(QString storePath)
    : m_storePath(std::move(storePath)), m_clock([] { return QDateTime::currentDateTimeUtc(); })
{
    load();
}

QString CachedRemoteSettings::defaultStorePath()
{
    return QStandardPaths::writableLocation(QStandardPaths::AppDataLocation) + QStringLiteral("/remote_settings.json");
}

void CachedRemoteSettings::setClock(Clock clock)
{
    m_clock = std::move(clock);
}

void CachedRemoteSettings::setSettings(std::chrono::seconds fetchTimeout, std::chrono::seconds minimumFetchInterval)
{
    if (fetchTimeout.count() < 0 || minimumFetchInterval.count() < 0)
        throw FormatError(QStringLiteral("Remote settings durations must not be negative"));
    m_fetchTimeout = fetchTimeout;
    m_minimumFetchInterval = minimumFetchInterval;
}

void CachedRemoteSettings::setDefaults(const Json &defaults)
{
    if (!defaults.is_object())
        throw FormatError(QStringLiteral("Remote settings defaults must be a map"));
    Values values;
    for (auto it = defaults.begin(); it != defaults.end(); ++it)
        if (!it.value().is_null())
            values.insert(toQString(it.key()), textOf(it.value()));
    m_defaults = std::move(values);
}

QCoro::Task<bool> CachedRemoteSettings::fetchAndActivate()
{
    co_await fetch();
    co_return activate();
}

QCoro::Task<bool> CachedRemoteSettings::fetch()
{
    if (m_lastFetch) {
        const qint64 elapsed = m_lastFetch->secsTo(m_clock());
        if (elapsed >= 0 && elapsed < qint64(m_minimumFetchInterval.count()))
            co_return false;
    }
    const std::optional<Values> values = co_await fetchRemote();
    if (!values)
        co_return false;
    m_lastFetch = m_clock();
    acceptFetched(*values);
    co_return true;
}

void CachedRemoteSettings::acceptFetched(const Values &values)
{
    m_fetched = values;
    save();
}

bool CachedRemoteSettings::activate()
{
    if (!m_fetched)
        return false;
    m_active = std::move(*m_fetched);
    m_fetched.reset();
    save();
    return true;
}

std::optional<QString> CachedRemoteSettings::rawValue(const QString &key) const
{
    if (auto it = m_active.constFind(key); it != m_active.cend())
        return *it;
    if (auto it = m_defaults.constFind(key); it != m_defaults.cend())
        return *it;
    return std::nullopt;
}

std::unique_ptr<RemoteSettingsSubscription> CachedRemoteSettings::subscribeToUpdates(UpdateCallback, ErrorCallback)
{
    throw AppError(QStringLiteral("Realtime updates are not supported by this configuration source"));
}

// {"lastFetchTime": ms since the epoch or null, "active": {...}, "fetched": {...} or null}
void CachedRemoteSettings::load()
{
    if (m_storePath.isEmpty())
        return;
    QFile file(m_storePath);
    if (!file.exists())
        return;
    try {
        if (!file.open(QIODevice::ReadOnly))
            throw FormatError(file.errorString());
        const Json root = parseJson(file.readAll());
        if (!root.is_object())
            throw FormatError(QStringLiteral("not a JSON object"));
        Values active;
        if (const Json *a = JsonRead::optMap(root, "active"))
            active = fromJsonObject(*a);
        std::optional<Values> fetched;
        if (const Json *f = JsonRead::optMap(root, "fetched"))
            fetched = fromJsonObject(*f);
        std::optional<QDateTime> lastFetch;
        if (const auto ms = JsonRead::optInteger(root, "lastFetchTime"))
            lastFetch = QDateTime::fromMSecsSinceEpoch(*ms, Qt::UTC);
        m_active = std::move(active);
        m_fetched = std::move(fetched);
        m_lastFetch = lastFetch;
    } catch (const AppError &e) {
        // Only a cache: start from the defaults; the next fetch rewrites it.
        Console::print(QStringLiteral("Remote settings cache %1 unreadable, ignored: %2").arg(m_storePath, e.message()));
    }
}

void CachedRemoteSettings::save() const
{
    if (m_storePath.isEmpty())
        return;
    Json root = Json::object();
    root["lastFetchTime"] = m_lastFetch ? Json(m_lastFetch->toMSecsSinceEpoch()) : Json(nullptr);
    root["active"] = toJsonObject(m_active);
    root["fetched"] = m_fetched ? toJsonObject(*m_fetched) : Json(nullptr);

    QDir().mkpath(QFileInfo(m_storePath).absolutePath());
    // Off the window's thread; nothing waits for it, and the saves of the file land in
    // the order they were made.
    spawn(tellUnwritten(WholeFile::writeInTurn(m_storePath, dumpJson(root)), m_storePath),
          QStringLiteral("remote settings cache write"));
}
