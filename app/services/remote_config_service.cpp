#include "services/remote_config_service.h"

#include "core/silent_report.h"
#include "services/log_service.h"

#include <chrono>

namespace {
std::unique_ptr<RemoteConfigService> g_remoteConfig;
RemoteConfigService::ClientProvider g_clientProvider;

QString remoteConfigError() { return SilentReport::describe(std::current_exception()); }
QString boolText(bool b) { return b ? QStringLiteral("true") : QStringLiteral("false"); }
} // namespace

RemoteConfigService::RemoteConfigService()
    : _defaults(Json::object({
          {toStd(modelNameKey), toStd(defaultModelName)},
          {toStd(fallbackModelKey), toStd(defaultFallbackModel)},
          {toStd(temperatureKey), defaultTemperature},
          {toStd(maxTokensKey), defaultMaxTokens},
      }))
{
}

RemoteConfigService::~RemoteConfigService() = default;

RemoteConfigService &RemoteConfigService::instance()
{
    if (!g_remoteConfig)
        g_remoteConfig.reset(new RemoteConfigService());
    return *g_remoteConfig;
}

void RemoteConfigService::setClientProvider(ClientProvider provider)
{
    g_clientProvider = std::move(provider);
}

void RemoteConfigService::resetInstance()
{
    g_remoteConfig.reset();
}

QCoro::Task<void> RemoteConfigService::initialize()
{
    // A call while the first is still running must not start a second set-up.
    if (_initialized || _initializing)
        co_return;
    _initializing = true;
    try {
        if (!g_clientProvider)
            throw StateError(QStringLiteral("No cloud app has been initialised"));
        _client = g_clientProvider();
        if (!_client)
            throw StateError(QStringLiteral("No cloud app has been initialised"));
        _client->setSettings(std::chrono::seconds(10), std::chrono::seconds(3600));
        _client->setDefaults(_defaults);
        const bool updated = co_await _client->fetchAndActivate();
        _initialized = true;
        LogService::log(QStringLiteral("✅ [RemoteConfigService] Initialized. Remote parameters updated: ") + boolText(updated));
        LogService::log(QStringLiteral("🧠 [RemoteConfigService] Active Model: ") + geminiModelName()
                        + QStringLiteral(", Fallback: ") + fallbackModelName() + QStringLiteral(", Temp: ")
                        + textOfReal(aiTemperature()) + QStringLiteral(", MaxTokens: ") + QString::number(aiMaxTokens()));
        _listenToRealtimeUpdates();
    } catch (...) {
        _initialized = true;
        LogService::log(QStringLiteral("⚠️ [RemoteConfigService] Failed to fetch remote config, using defaults: ") + remoteConfigError());
    }
    _initializing = false;
}

void RemoteConfigService::_listenToRealtimeUpdates()
{
    if (!_client)
        return;
    if (_updateSubscription) {
        _updateSubscription->cancel();
        _updateSubscription.reset();
    }
    try {
        _updateSubscription = _client->subscribeToUpdates(
            [this](const QStringList &updatedKeys) {
                try {
                    _client->activate();
                    LogService::log(QStringLiteral("🔄 [RemoteConfigService] Realtime config updated: {")
                                    + updatedKeys.join(QStringLiteral(", ")) + QLatin1Char('}'));
                    LogService::log(QStringLiteral("🧠 [RemoteConfigService] New Active Model: ") + geminiModelName()
                                    + QStringLiteral(", Fallback: ") + fallbackModelName());
                } catch (...) {
                    LogService::log(QStringLiteral("⚠️ [RemoteConfigService] Error activating realtime update: ") + remoteConfigError());
                }
            },
            [](const QString &error) {
                LogService::log(QStringLiteral("⚠️ [RemoteConfigService] Realtime listener error: ") + error);
            });
    } catch (...) {
        LogService::log(QStringLiteral("⚠️ [RemoteConfigService] Realtime updates not supported or failed: ") + remoteConfigError());
    }
}

QCoro::Task<bool> RemoteConfigService::fetchAndActivate()
{
    if (!_client)
        co_return false;
    // Held across the await: a reset instance must not pull the client away mid-fetch.
    const std::shared_ptr<RemoteSettings> client = _client;
    try {
        const bool updated = co_await client->fetchAndActivate();
        LogService::log(QStringLiteral("🔄 [RemoteConfigService] Manual fetchAndActivate result: ") + boolText(updated));
        co_return updated;
    } catch (...) {
        LogService::log(QStringLiteral("❌ [RemoteConfigService] Error during manual fetchAndActivate: ") + remoteConfigError());
    }
    co_return false;
}

QString RemoteConfigService::_text(const QString &key, const QString &fallback) const
{
    if (!_client)
        return fallback;
    try {
        const QString value = _client->stringValue(key).trimmed();
        return value.isEmpty() ? fallback : value;
    } catch (...) {
        return fallback;
    }
}

QString RemoteConfigService::geminiModelName() const
{
    return _text(modelNameKey, defaultModelName);
}

QString RemoteConfigService::fallbackModelName() const
{
    return _text(fallbackModelKey, defaultFallbackModel);
}

double RemoteConfigService::aiTemperature() const
{
    if (!_client)
        return defaultTemperature;
    try {
        const double value = _client->doubleValue(temperatureKey).value_or(0.0);
        return value > 0 ? value : defaultTemperature;
    } catch (...) {
        return defaultTemperature;
    }
}

qint64 RemoteConfigService::aiMaxTokens() const
{
    if (!_client)
        return defaultMaxTokens;
    try {
        const qint64 value = _client->intValue(maxTokensKey).value_or(0);
        return value > 0 ? value : defaultMaxTokens;
    } catch (...) {
        return defaultMaxTokens;
    }
}
