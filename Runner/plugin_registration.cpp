#include "plugin_registration.h"

#include "platform/plugin_registry.h"

namespace {
std::shared_ptr<QObject> unavailable(const char *channel)
{
    return std::make_shared<UnavailableService>(QString::fromLatin1(channel));
}
} // namespace

void RegisterGeneratedPlugins(PluginRegistry &registry)
{
    // Order matters: later layers may look earlier ones up.
    registry.registerPlugin(QStringLiteral("deep_links"), unavailable("deep_links"));
    registry.registerPlugin(QStringLiteral("audio_session"), unavailable("audio_session"));
    registry.registerPlugin(QStringLiteral("device_info"), unavailable("device_info"));
    registry.registerPlugin(QStringLiteral("file_picker"), unavailable("file_picker"));
    registry.registerPlugin(QStringLiteral("file_panels"), unavailable("file_panels"));
    registry.registerPlugin(QStringLiteral("accounts"), unavailable("accounts"));
    registry.registerPlugin(QStringLiteral("cloud_core"), unavailable("cloud_core"));
    registry.registerPlugin(QStringLiteral("crash_reports"), unavailable("crash_reports"));
    registry.registerPlugin(QStringLiteral("realtime_database"), unavailable("realtime_database"));
    registry.registerPlugin(QStringLiteral("remote_settings"), unavailable("remote_settings"));
    registry.registrarOnly(QStringLiteral("on_device_model"));
    registry.registerPlugin(QStringLiteral("secure_store"), unavailable("secure_store"));
    registry.registerPlugin(QStringLiteral("text_to_speech"), unavailable("text_to_speech"));
    registry.registerPlugin(QStringLiteral("google_sign_in"), unavailable("google_sign_in"));
    registry.registerPlugin(QStringLiteral("audio_player"), unavailable("audio_player"));
    registry.registerPlugin(QStringLiteral("large_files"), unavailable("large_files"));
    registry.registerPlugin(QStringLiteral("device_auth"), unavailable("device_auth"));
    registry.registerPlugin(QStringLiteral("app_version"), unavailable("app_version"));
    registry.registrarOnly(QStringLiteral("sync_engine"));
    registry.registerPlugin(QStringLiteral("share"), unavailable("share"));
    registry.registerPlugin(QStringLiteral("preferences"), unavailable("preferences"));
    registry.registerPlugin(QStringLiteral("speech_recognition"), unavailable("speech_recognition"));
    registry.registerPlugin(QStringLiteral("sqlite_channels"), unavailable("sqlite_channels"));
    registry.registerPlugin(QStringLiteral("sqlcipher"), unavailable("sqlcipher"));
    registry.registerPlugin(QStringLiteral("pdf_viewer"), unavailable("pdf_viewer"));
    registry.registerPlugin(QStringLiteral("url_launcher"), unavailable("url_launcher"));
    registry.registerPlugin(QStringLiteral("video_player"), unavailable("video_player"));
    registry.registerPlugin(QStringLiteral("wake_lock"), unavailable("wake_lock"));
    registry.registerPlugin(QStringLiteral("web_view"), unavailable("web_view"));
}
