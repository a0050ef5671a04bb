#include "services/update/update_service.h"
#include "core/ui/l10n.h"

#include "build_settings.h"
#include "core/clock.h"
#include "core/http_client.h"
#include "core/localization.h"
#include "core/ui/dialogs.h"
#include "core/ui/snack_bar.h"
#include "core/silent_report.h"
#include "services/log_service.h"
#include "services/update/strategies/linux_update_strategy.h"
#include "services/update/update_dialog.h"

#include <QPointer>
#include <utility>

using namespace std::chrono_literals;

namespace {
std::unique_ptr<UpdateService> &slot()
{
    static std::unique_ptr<UpdateService> service;
    return service;
}

QString flag(bool value) { return value ? QStringLiteral("true") : QStringLiteral("false"); }
} // namespace

UpdateService::UpdateService() : UpdateService(Dependencies()) {}

UpdateService::UpdateService(Dependencies dependencies) : m_dependencies(std::move(dependencies)) {}

UpdateService &UpdateService::instance()
{
    if (!slot())
        slot() = std::make_unique<UpdateService>();
    return *slot();
}

void UpdateService::setInstance(std::unique_ptr<UpdateService> service) { slot() = std::move(service); }

QString UpdateService::siteUrl() const
{
    QString url = m_dependencies.siteUrl.isEmpty() ? QString::fromUtf8(BuildSettings::hostingSiteUrl)
                                                   : m_dependencies.siteUrl;
    while (url.endsWith(u'/'))
        url.chop(1);
    return url;
}

AppVersionInfo UpdateService::currentVersion() const
{
    const QString version = m_dependencies.currentVersion ? m_dependencies.currentVersion() : QString();
    return AppVersionInfo::parse(version.trimmed().isEmpty() ? QString::fromLatin1(fallbackVersion) : version);
}

QCoro::Task<UpdateCheckResult> UpdateService::checkUpdate(QString localeKey)
{
    const AppVersionInfo current = currentVersion();
    try {
        const QString site = siteUrl();
        if (site.isEmpty())
            throw NotConfiguredError(QStringLiteral("No hosting site is configured"));
        const qint64 now = Clock::orSystem(m_dependencies.clock).msecsSinceEpoch();
        HttpRequest request =
            HttpRequest::get(QUrl(site + QStringLiteral("/download/version.json?t=") + QString::number(now)))
                .withDeadline(m_dependencies.manifestTimeout);
        HttpClient &http = m_dependencies.http ? *m_dependencies.http : HttpClient::shared();
        auto send = http.send(std::move(request));
        const HttpResponse response = co_await send;
        if (response.status != 200)
            co_return UpdateCheckResult::error(current);

        const UpdateManifest manifest = UpdateManifest::fromJson(response.json());
        UpdateCheckResult result;
        result.currentVersion = current;
        result.latestVersion = manifest.latestVersion;
        result.isUpdateAvailable = manifest.latestVersion.isNewerThan(current);
        result.isForceUpdate = current.isOlderThan(manifest.minRequiredVersion);
        result.releaseNote = manifest.getReleaseNote(localeKey);
        const QString platform = QString::fromLatin1(UpdateManifest::platformKey);
        if (manifest.platforms.contains(platform))
            result.platformInfo = manifest.platforms.value(platform);
        LogService::log(QStringLiteral("🔄 [UpdateService] Current: %1, Latest: %2, Platform: %3, HasUpdate: %4, Force: %5")
                            .arg(current.version, result.latestVersion.version, platform,
                                 flag(result.isUpdateAvailable), flag(result.isForceUpdate)));
        co_return result;
    } catch (...) {
        LogService::log(QStringLiteral("⚠️ [UpdateService] Failed to check for update: ") +
                        SilentReport::describe(std::current_exception()));
    }
    co_return UpdateCheckResult::error();
}

UpdateStrategy &UpdateService::_resolveStrategy()
{
    if (!m_strategy) {
        LinuxUpdateStrategy::Dependencies dependencies;
        dependencies.http = m_dependencies.http;
        dependencies.installDir = m_dependencies.installDir;
        dependencies.siteUrl = siteUrl();
        dependencies.publicKey = QString::fromUtf8(BuildSettings::updatePublicKey);
        m_strategy = std::make_unique<LinuxUpdateStrategy>(std::move(dependencies));
    }
    return *m_strategy;
}

QCoro::Task<UpdateStrategy::Outcome> UpdateService::executeUpdate(PlatformUpdateInfo info,
                                                                  UpdateStrategy::Progress onProgress)
{
    auto update = _resolveStrategy().executeUpdate(std::move(info), std::move(onProgress));
    co_return co_await update;
}

QCoro::Task<> UpdateService::checkForUpdate(QWidget *context, bool manual)
{
    if (!std::exchange(m_failedUpdateTold, true) && context && LinuxUpdateStrategy::takeFailedUpdateNote(m_dependencies.installDir)) {
        LogService::log(QStringLiteral("⚠️ [UpdateService] The last update could not be installed; the previous version runs"));
        SnackBar::show(context,
                       Localization::instance().trOr(QStringLiteral("update_failed_restored"),
                                                     QStringLiteral("The update could not be installed. The previous version was "
                                                                    "started again.")),
                       SnackBar::Kind::Error);
    }
    if (m_checkRunning)
        co_return;
    const qint64 now = Clock::orSystem(m_dependencies.clock).msecsSinceEpoch();
    if (!manual && m_lastCheckStart &&
        now - *m_lastCheckStart < std::chrono::milliseconds(automaticInterval).count())
        co_return;
    m_checkRunning = true;
    m_lastCheckStart = now;
    // Cleared however the check ends, a throw included.
    struct RunningMark {
        bool &running;
        ~RunningMark() { running = false; }
    } mark{m_checkRunning};

    QPointer<QWidget> screen(context);
    if (manual && screen)
        SnackBar::show(screen, l10n(QStringLiteral("checking_for_updates"), QStringLiteral("Checking for updates…")),
                       SnackBar::Kind::Info, 2s);
    const QString locale = Localization::instance().locale();
    const QString localeKey = locale.contains(u'_') ? locale : locale + u'_';
    auto check = checkUpdate(localeKey);
    const UpdateCheckResult result = co_await check;
    if (!screen)
        co_return;
    if (result.isUpdateAvailable) {
        auto *dialog = new UpdateDialog(screen, result, *this);
        dialog->setAttribute(Qt::WA_DeleteOnClose);
        auto closed = awaitDialog(dialog);
        co_await closed;
    } else if (manual) {
        SnackBar::show(screen, l10n(QStringLiteral("already_latest_version"),
                                         QStringLiteral("You are using the latest version.")));
    }
}
