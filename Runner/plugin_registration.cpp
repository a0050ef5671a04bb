#include "plugin_registration.h"

#include "build_settings.h"
#include "core/file_secure_store.h"
#include "core/preference_store.h"
#include "platform/local_remote_settings.h"
#include "platform/accounts/google_sign_in.h"
#include "platform/app_version.h"
#include "platform/crash_reports.h"
#include "platform/accounts/identity_provider.h"
#include "platform/device_auth.h"
#include "platform/file_picker.h"
#include "platform/plugin_registry.h"
#include "platform/realtime_database/local_realtime_database.h"
#include "platform/realtime_database/rest_realtime_database.h"
#include "platform/rest_remote_settings.h"
#include "platform/share_sheet.h"
#include "platform/speech/speech_engine.h"
#include "platform/url_launcher.h"
#include "platform/wake_lock.h"
#include "web_engine_view.h"

#include <QUuid>

#include <functional>

namespace {

struct Row {
    const char *key;
    // Null: nothing behind it on this machine yet. Registrar-only rows carry no channel.
    std::function<void(PluginRegistry &, const QString &)> build;
    bool registrarOnly = false;
};

// The REST fetch when the remote-settings service is configured, else the in-app defaults.
std::shared_ptr<RemoteSettings> makeRemoteSettings(PreferenceStore &prefs)
{
    const QString base = QString::fromUtf8(BuildSettings::remoteConfigUrl);
    if (base.isEmpty())
        return std::make_shared<LocalRemoteSettings>();
    const QString idKey = QStringLiteral("remote_settings_instance_id");
    QString instanceId = prefs.getString(idKey).value_or(QString());
    if (instanceId.isEmpty()) {
        instanceId = QUuid::createUuid().toString(QUuid::WithoutBraces);
        prefs.setString(idKey, instanceId);
    }
    return std::make_shared<RestRemoteSettings>(RestRemoteSettings::Config{
        base, QString::fromUtf8(BuildSettings::firebaseProjectId), QString::fromUtf8(BuildSettings::firebaseAppId),
        QString::fromUtf8(BuildSettings::remoteConfigApiKey).isEmpty() ? QString::fromUtf8(BuildSettings::firebaseApiKey)
                                                                      : QString::fromUtf8(BuildSettings::remoteConfigApiKey),
        instanceId});
}

// The REST client when the database address is configured, else the local file.
std::shared_ptr<RealtimeDatabase> makeRealtimeDatabase()
{
    const QString base = QString::fromUtf8(BuildSettings::firebaseDatabaseUrl);
    if (base.isEmpty())
        return std::make_shared<LocalRealtimeDatabase>();
    return std::make_shared<RestRealtimeDatabase>(QUrl(base));
}

const std::vector<Row> &rows()
{
    static const std::vector<Row> table = {
        {"deep_links", nullptr},
        {"audio_session", nullptr},
        {"device_info", nullptr},
        {"file_picker",
         [](PluginRegistry &r, const QString &key) { r.registerPlugin<FilePicker>(key, std::make_shared<DialogFilePicker>()); }},
        {"file_panels", nullptr},
        {"accounts",
         [](PluginRegistry &r, const QString &key) { r.registerPlugin<IdentityProvider>(key, makeIdentityProvider()); }},
        {"cloud_core", nullptr},
        {"crash_reports",
         [](PluginRegistry &r, const QString &key) { r.registerPlugin<CrashReports>(key, makeCrashReports()); }},
        {"realtime_database",
         [](PluginRegistry &r, const QString &key) { r.registerPlugin<RealtimeDatabase>(key, makeRealtimeDatabase()); }},
        {"remote_settings",
         [](PluginRegistry &r, const QString &key) { r.registerPlugin<RemoteSettings>(key, makeRemoteSettings(PreferenceStore::instance())); }},
        {"on_device_model", nullptr, true},
        {"secure_store",
         [](PluginRegistry &r, const QString &key) {
             r.registerPlugin<SecureStore>(
                 key, std::make_shared<FileSecureStore>(FileSecureStore::systemKeyProvider()));
         }},
        {"text_to_speech",
         [](PluginRegistry &r, const QString &key) { r.registerPlugin<SpeechEngine>(key, makeSystemSpeechEngine()); }},
        {"google_sign_in",
         [](PluginRegistry &r, const QString &key) { r.registerPlugin<GoogleSignIn>(key, makeGoogleSignIn()); }},
        {"audio_player", nullptr},
        {"large_files", nullptr},
        // No biometric or device-credential service here: an honest "unsupported".
        {"device_auth",
         [](PluginRegistry &r, const QString &key) {
             r.registerPlugin<DeviceAuth>(key, std::make_shared<UnsupportedDeviceAuth>());
         }},
        {"app_version",
         [](PluginRegistry &r, const QString &key) {
             r.registerPlugin<AppVersion>(key, std::make_shared<AppVersion>(AppVersion::ofBuild()));
         }},
        {"sync_engine", nullptr, true},
        {"share",
         [](PluginRegistry &r, const QString &key) { r.registerPlugin<ShareSheet>(key, std::make_shared<SaveDialogShareSheet>()); }},
        {"preferences",
         [](PluginRegistry &r, const QString &key) {
             r.registerPlugin<PreferenceStore>(key, std::make_shared<PreferenceStore>());
         }},
        {"speech_recognition", nullptr},
        {"sqlite_channels", nullptr},
        {"sqlcipher", nullptr},
        {"pdf_viewer", nullptr},
        {"url_launcher",
         [](PluginRegistry &r, const QString &key) {
             r.registerPlugin<UrlLauncher>(key, std::make_shared<DesktopUrlLauncher>());
         }},
        {"video_player", nullptr},
        {"wake_lock",
         [](PluginRegistry &r, const QString &key) { r.registerPlugin<WakeLock>(key, std::make_shared<DBusWakeLock>()); }},
        {"web_view",
         [](PluginRegistry &r, const QString &key) {
             std::shared_ptr<WebViewFactory> factory = makeWebEngineViewFactory();
             if (!factory)
                 factory = std::make_shared<PlainWebViewFactory>();
             r.registerPlugin<WebViewFactory>(key, factory);
         }},
    };
    return table;
}

} // namespace

// The app program defines the real one; every other program gets the plain stand-in.
__attribute__((weak)) std::shared_ptr<WebViewFactory> makeWebEngineViewFactory() { return nullptr; }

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
