#pragma once

#include "core/json.h"

#include <QCoro/QCoroTask>
#include <QList>
#include <QString>
#include <optional>

// What kind of lab server a configuration names; stored by name.
enum class ServerPreset { hyperV, gcp, custom };

QString serverPresetName(ServerPreset preset);

// The lab server in use: a per-user cloud machine, a typed-in server or one on this
// machine. The active one lives in the preference store under "cml_server_config".
struct CmlServerConfig {
    QString name;
    QString url; // base address with scheme, no path
    std::optional<QString> token; // carried through storage only
    ServerPreset preset = ServerPreset::hyperV;

    // The addresses the class works with; tests replace them.
    struct Settings {
        QString cloudServerUrl;   // the operators' cloud lab server (https)
        QString defaultServerUrl; // used when a stored configuration lacks "url"
        QString databaseUrl;      // realtime database REST base
    };
    static Settings buildSettings();
    static const Settings &settings();
    // Replaces the settings; nullopt brings back the build settings.
    static void setSettings(std::optional<Settings> settings);

    static inline const QString preferenceKey = QStringLiteral("cml_server_config");
    static inline const QString cloudPresetName = QStringLiteral("GCP 雲端專屬實作伺服器 (一人一機)");

    // A name, url or token of another kind than text throws TypeFailure.
    static CmlServerConfig fromJson(const Json &map);
    // {"name", "url", "token", "preset"}; token null when absent.
    Json toJson() const;
    // The cloud preset, then the loopback one; a new list each call.
    static QList<CmlServerConfig> defaultPresets();

    // The stored configuration, or the cloud preset when none can be read. Never throws.
    static QCoro::Task<CmlServerConfig> loadActive();
    // Store failures pass to the caller.
    static QCoro::Task<void> saveActive(CmlServerConfig config);
    // The operators' published cloud server, or nullopt. Never throws.
    static QCoro::Task<std::optional<CmlServerConfig>> fetchCloudServerConfig();
    // Whether the server answers (see the .cpp); never throws, sends nothing for an
    // address that is not http or https.
    QCoro::Task<bool> checkHealth() const;

    bool operator==(const CmlServerConfig &) const = default;
};
