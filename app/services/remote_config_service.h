#pragma once

#include "core/json.h"
#include "platform/remote_settings.h"

#include <QCoro/QCoroTask>
#include <QString>
#include <functional>
#include <memory>

// The four AI generation settings from the remote settings service, with built-in
// defaults. Initialised once at start-up; follows pushed updates; never throws to
// its callers.
class RemoteConfigService {
public:
    // The remote settings client of the default cloud app; throws when the cloud
    // app is not available.
    using ClientProvider = std::function<std::shared_ptr<RemoteSettings>()>;

    static inline const QString modelNameKey = QStringLiteral("gemini_model_name");
    static inline const QString fallbackModelKey = QStringLiteral("gemini_fallback_model");
    static inline const QString temperatureKey = QStringLiteral("ai_temperature");
    static inline const QString maxTokensKey = QStringLiteral("ai_max_tokens");
    static inline const QString defaultModelName = QStringLiteral("gemini-3.6-flash");
    static inline const QString defaultFallbackModel = QStringLiteral("gemini-3.1-pro-preview");
    static constexpr double defaultTemperature = 0.4;
    static constexpr qint64 defaultMaxTokens = 8192;

    static RemoteConfigService &instance();
    // Set by start-up before initialize(); tests install fakes.
    static void setClientProvider(ClientProvider provider);
    // Drops the instance so the next instance() starts uninitialised.
    static void resetInstance();

    RemoteConfigService(const RemoteConfigService &) = delete;
    RemoteConfigService &operator=(const RemoteConfigService &) = delete;
    ~RemoteConfigService();

    QCoro::Task<void> initialize();
    QCoro::Task<bool> fetchAndActivate();

    QString geminiModelName() const;
    QString fallbackModelName() const;
    double aiTemperature() const;
    qint64 aiMaxTokens() const;

    bool isInitialized() const { return _initialized; }

private:
    RemoteConfigService(); // _internal

    void _listenToRealtimeUpdates();
    QString _text(const QString &key, const QString &fallback) const;

    std::shared_ptr<RemoteSettings> _client;
    bool _initialized = false;
    bool _initializing = false;
    Json _defaults;
    std::unique_ptr<RemoteSettingsSubscription> _updateSubscription;
};
