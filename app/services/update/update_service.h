#pragma once

#include "services/update/strategies/update_strategy.h"
#include "services/update/update_manifest.h"

#include <QCoro/QCoroTask>
#include <QString>
#include <chrono>
#include <functional>
#include <memory>
#include <optional>

class Clock;
class HttpClient;
class QWidget;

// The app's self-update check against its hosting site's version manifest.
class UpdateService {
public:
    struct Dependencies {
        HttpClient *http = nullptr;      // null: the shared client
        Clock *clock = nullptr;          // null: the system clock
        QString siteUrl;                 // empty: the hosting-site build setting
        // The running version "x.y.z+build"; empty or unset: the fallback version.
        std::function<QString()> currentVersion;
        std::chrono::milliseconds manifestTimeout{10000};
        QString installDir;              // empty: the running executable's folder
    };

    static constexpr const char *fallbackVersion = "1.0.0+294";

    UpdateService();
    explicit UpdateService(Dependencies dependencies);

    static UpdateService &instance();
    static void setInstance(std::unique_ptr<UpdateService> service);

    // Fetches the manifest and compares; never fails (a failure is logged and gives
    // UpdateCheckResult::error()).
    QCoro::Task<UpdateCheckResult> checkUpdate(QString localeKey);

    // The check the screens start: a newer release opens UpdateDialog over context and
    // this waits until it closes. Automatic checks run at most once per
    // automaticInterval; no check starts while one runs, its dialog included. A manual
    // check tells the user it runs and when nothing newer exists. The first check of a
    // run first says (red) when the last update's swap failed and the old version runs.
    QCoro::Task<> checkForUpdate(QWidget *context, bool manual);
    bool isCheckRunning() const { return m_checkRunning; }
    static constexpr std::chrono::seconds automaticInterval{300};

    // Downloads and installs through this platform's strategy; download failures are
    // passed on.
    QCoro::Task<UpdateStrategy::Outcome> executeUpdate(PlatformUpdateInfo info, UpdateStrategy::Progress onProgress);
    // Tests put their own strategy here; null: chosen again on next use.
    void setStrategy(std::unique_ptr<UpdateStrategy> strategy) { m_strategy = std::move(strategy); }

    AppVersionInfo currentVersion() const;
    QString siteUrl() const;

private:
    UpdateStrategy &_resolveStrategy();

    Dependencies m_dependencies;
    std::unique_ptr<UpdateStrategy> m_strategy;
    bool m_checkRunning = false;
    bool m_failedUpdateTold = false;
    std::optional<qint64> m_lastCheckStart; // ms since the epoch
};
