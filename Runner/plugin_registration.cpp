#include "plugin_registration.h"

#include "build_settings.h"
#include "core/file_secure_store.h"
#include "core/preference_store.h"
#include "platform/local_remote_settings.h"
#include "platform/plugin_registry.h"

#include <functional>

namespace {

struct Row {
    const char *key;
    // Null: nothing behind it on this machine yet. Registrar-only rows carry no channel.
    std::function<void(PluginRegistry &, const QString &)> build;
    bool registrarOnly = false;
};

std::shared_ptr<RemoteSettings> makeRemoteSettings()
{
    return std::make_shared<LocalRemoteSettings>();
}

const std::vector<Row> &rows()
{
    static const std::vector<Row> table = {
        {"deep_links", nullptr},
        {"audio_session", nullptr},
        {"device_info", nullptr},
        {"file_picker", nullptr},
        {"file_panels", nullptr},
        {"accounts", nullptr},
        {"cloud_core", nullptr},
        {"crash_reports", nullptr},
        {"realtime_database", nullptr},
        {"remote_settings",
         [](PluginRegistry &r, const QString &key) { r.registerPlugin<RemoteSettings>(key, makeRemoteSettings()); }},
        {"on_device_model", nullptr, true},
        {"secure_store",
         [](PluginRegistry &r, const QString &key) {
             r.registerPlugin<SecureStore>(
                 key, std::make_shared<FileSecureStore>(FileSecureStore::systemKeyProvider()));
         }},
        {"text_to_speech", nullptr},
        {"google_sign_in", nullptr},
        {"audio_player", nullptr},
        {"large_files", nullptr},
        {"device_auth", nullptr},
        {"app_version", nullptr},
        {"sync_engine", nullptr, true},
        {"share", nullptr},
        {"preferences",
         [](PluginRegistry &r, const QString &key) {
             r.registerPlugin<PreferenceStore>(key, std::make_shared<PreferenceStore>());
         }},
        {"speech_recognition", nullptr},
        {"sqlite_channels", nullptr},
        {"sqlcipher", nullptr},
        {"pdf_viewer", nullptr},
        {"url_launcher", nullptr},
        {"video_player", nullptr},
        {"wake_lock", nullptr},
        {"web_view", nullptr},
    };
    return table;
}

} // namespace

QStringList pluginKeysInOrder()
{
    QStringList keys;
    for (const Row &row : rows())
        keys << QString::fromLatin1(row.key);
    return keys;
}

void RegisterGeneratedPlugins(PluginRegistry &registry)
{
    // Order matters: later layers may look earlier ones up.
    for (const Row &row : rows()) {
        const QString key = QString::fromLatin1(row.key);
        if (row.registrarOnly)
            registry.registrarOnly(key);
        else if (row.build)
            row.build(registry, key);
        else
            registry.registerUnavailable(key);
    }
}
