/*
 * Turns the stored lab server choice into a configuration and back, and asks over HTTP which
 * server is published and whether one answers. Addresses come from the build settings unless
 * setSettings has put an override in front of them. Loading goes from the preference store through
 * parseJson to fromJson and falls back to the first default preset; saving takes the same path
 * back through toJson. The two network queries turn their failures into nullopt or false, so
 * callers see an exception only from fromJson and saving.
 */
#include "features/lab/models/cml_server_config.h"

#include "build_settings.h"
#include "core/http.h"
#include "core/preference_store.h"

using namespace std::chrono_literals;

namespace {

// Function-local, so it exists from first use whatever the order of static initialization. Nothing
// here locks it: setSettings must not run while another thread reads settings().
std::optional<CmlServerConfig::Settings> &settingsOverride()
{
    static std::optional<CmlServerConfig::Settings> settings;
    return settings;
}

// A missing key and a null both give nullopt, so the caller's default applies to either; a number
// or a list fails with the key named.
std::optional<QString> optText(const Json &map, std::string_view key)
{
    const auto it = map.find(key);
    if (it == map.end() || it->is_null())
        return std::nullopt;
    if (!it->is_string())
        JsonRead::fail(*it, "String", key);
    return toQString(it->get_ref<const std::string &>());
}

bool isWebAddress(const QUrl &url)
{
    const QString scheme = url.scheme().toLower();
    return url.isValid() && !url.host().isEmpty() && (scheme == u"http" || scheme == u"https");
}

// One GET that never throws: the status, or 0 on any failure.
QCoro::Task<int> statusOf(QUrl url)
{
    if (!isWebAddress(url))
        co_return 0;
    try {
        // Redirects are not followed, so a 301 or 302 comes back as the status itself, which
        // checkHealth counts as an answer.
        HttpRequest request = HttpRequest::get(url).withDeadline(4s).withRedirects(RedirectPolicy::None);
        const HttpResponse response = co_await HttpClient::shared().send(std::move(request));
        co_return response.status;
    } catch (const std::exception &) {
        co_return 0;
    }
}

} // namespace

QString serverPresetName(ServerPreset preset)
{
    switch (preset) {
    case ServerPreset::hyperV:
        return QStringLiteral("hyperV");
    case ServerPreset::gcp:
        return QStringLiteral("gcp");
    case ServerPreset::custom:
        return QStringLiteral("custom");
    }
    // Reached only by a value outside the enum, such as one made by a cast.
    return QStringLiteral("hyperV");
}

CmlServerConfig::Settings CmlServerConfig::buildSettings()
{
    return {QString::fromUtf8(BuildSettings::labCloudServerUrl), QString::fromUtf8(BuildSettings::labDefaultServerUrl),
            QString::fromUtf8(BuildSettings::firebaseDatabaseUrl)};
}

const CmlServerConfig::Settings &CmlServerConfig::settings()
{
    static const Settings built = buildSettings();
    // While an override is set, the reference points into it, so it must not be kept across a
    // setSettings call.
    return settingsOverride() ? *settingsOverride() : built;
}

void CmlServerConfig::setSettings(std::optional<Settings> settings) { settingsOverride() = std::move(settings); }

CmlServerConfig CmlServerConfig::fromJson(const Json &map)
{
    if (!map.is_object())
        JsonRead::fail(map, "Map<String, dynamic>");
    CmlServerConfig config;
    config.name = optText(map, "name").value_or(QStringLiteral("Local Hyper-V Server"));
    config.url = optText(map, "url").value_or(settings().defaultServerUrl);
    config.token = optText(map, "token");
    config.preset = ServerPreset::hyperV;
    const auto preset = map.find("preset");
    // Unlike the texts above, a preset that is missing, unknown or no string never fails: hyperV
    // stays. The match is exact, so "GCP" also ends as hyperV.
    if (preset != map.end() && preset->is_string()) {
        for (ServerPreset candidate : {ServerPreset::hyperV, ServerPreset::gcp, ServerPreset::custom}) {
            if (toQString(preset->get_ref<const std::string &>()) == serverPresetName(candidate)) {
                config.preset = candidate;
                break;
            }
        }
    }
    return config;
}

Json CmlServerConfig::toJson() const
{
    // A missing token is written as null, which optText reads back as nullopt, so a round trip
    // keeps the configuration equal.
    return {{"name", toStd(name)}, {"url", toStd(url)}, {"token", token ? Json(toStd(*token)) : Json()},
            {"preset", toStd(serverPresetName(preset))}};
}

QList<CmlServerConfig> CmlServerConfig::defaultPresets()
{
    // The order matters: loadActive takes the first entry as its fallback.
    return {{cloudPresetName, settings().cloudServerUrl, std::nullopt, ServerPreset::gcp},
            {QStringLiteral("本機離線模擬 (Localhost)"), QStringLiteral("http://127.0.0.1:8000"), std::nullopt,
             ServerPreset::hyperV}};
}

QCoro::Task<CmlServerConfig> CmlServerConfig::loadActive()
{
    try {
        const std::optional<QString> stored = PreferenceStore::instance().getString(preferenceKey);
        if (stored) {
            const Json value = parseJson(*stored);
            if (value.is_object())
                co_return fromJson(value);
        }
    } catch (const std::exception &) {
        // Unreadable: the cloud preset stands in until the next save replaces it.
    }
    co_return defaultPresets().first();
}

QCoro::Task<void> CmlServerConfig::saveActive(CmlServerConfig config)
{
    PreferenceStore::instance().setString(preferenceKey, QString::fromUtf8(dumpJson(config.toJson())));
    co_return;
}

QCoro::Task<std::optional<CmlServerConfig>> CmlServerConfig::fetchCloudServerConfig()
{
    QString base = settings().databaseUrl;
    // Keeps the join below to one slash, however many the setting ends with. An empty setting
    // leaves a bare path, which the check below turns away.
    while (base.endsWith(QLatin1Char('/')))
        base.chop(1);
    const QUrl url(base + QStringLiteral("/systemConfig/cml_server.json"));
    if (base.isEmpty() || !isWebAddress(url))
        co_return std::nullopt;
    try {
        HttpRequest request = HttpRequest::get(url).withDeadline(5s);
        const HttpResponse response = co_await HttpClient::shared().send(std::move(request));
        // The database answers 200 with the body null for a path that holds nothing, so the status
        // alone does not prove a record.
        if (response.status != 200 || response.body.trimmed() == "null")
            co_return std::nullopt;
        const Json record = response.json();
        if (!record.is_object())
            co_return std::nullopt;
        const auto address = record.find("url");
        if (address == record.end() || !address->is_string())
            co_return std::nullopt;
        const auto ip = record.find("ip");
        // The ip is only shown in the name; without one the parentheses stay empty and the
        // configuration is still returned.
        const QString shown = ip == record.end() || ip->is_null() ? QString() : textOf(*ip);
        co_return CmlServerConfig{QStringLiteral("GCP 專屬雲端伺服器 (") + shown + QLatin1Char(')'),
                                  toQString(address->get_ref<const std::string &>()), std::nullopt, ServerPreset::gcp};
    } catch (const std::exception &) {
        co_return std::nullopt;
    }
}

// Probes one after the other, each with its own 4 s deadline, so a silent server can take about 8
// s to give false.
QCoro::Task<bool> CmlServerConfig::checkHealth() const
{
    // Copied before the first suspension: the caller's object may not outlive the wait.
    const QString address = url;
    if (address.isEmpty())
        co_return false;
    // Appended to the address as stored, so a trailing "/" doubles.
    const int info = co_await statusOf(QUrl(address + QStringLiteral("/api/v0/system_information")));
    if (info == 200)
        co_return true;
    // Any other first result, even 0 for a timeout, leads here: a server that answers 404 above
    // but 302 at its base address counts as healthy.
    const int root = co_await statusOf(QUrl(address));
    co_return root == 200 || root == 301 || root == 302;
}
