#pragma once

#include "core/clock.h"
#include "models/app_user.h"

#include <QCoro/QCoroTask>
#include <QDateTime>
#include <QString>
#include <QStringList>
#include <functional>
#include <memory>
#include <optional>

class AdProvider;
class LoadedAd;

// Whether a user sees advertisements and from which unit; one app-open ad kept
// preloaded and shown on resume at most once every five minutes; the test devices.
// Works on an AdProvider: on this platform the honest "unsupported" one, so after the
// first "unsupported" failure nothing more is loaded in the run and nothing is shown.
class AdService {
public:
    struct Units {
        QString appOpen;
        QString banner;
        QString native;
    };
    struct Dependencies {
        std::shared_ptr<AdProvider> provider;                    // null: unsupported
        std::function<QCoro::Task<QStringList>()> testDevices;   // null: DatabaseService::getTestDevices
        Clock *clock = nullptr;
        std::optional<Units> productionUnits;                    // none: the build settings
    };

    static const Units &testUnits();
    static constexpr qint64 kAppOpenPauseSeconds = 300;

    AdService();
    explicit AdService(Dependencies dependencies);

    // The process's service, made with the defaults on first use; tests replace it.
    static AdService &instance();
    static void setInstance(std::shared_ptr<AdService> service);

    QCoro::Task<void> init();
    void updateTestMode(bool enabled);
    QCoro::Task<void> updateTestDevices();
    QCoro::Task<std::optional<QString>> getDeviceAdvertisingId();

    bool shouldShowAds(const std::optional<AppUser> &user) const;
    QString getAppOpenAdUnitId(const std::optional<AppUser> &user) const;
    QString getBannerAdUnitId(const std::optional<AppUser> &user) const;
    QString getNativeAdvancedAdUnitId(const std::optional<AppUser> &user) const;

    QCoro::Task<void> loadAppOpenAd(std::optional<AppUser> user);
    void showAppOpenAdIfAvailable(std::optional<AppUser> user);

    bool isTestModeGlobal() const { return m_isTestModeGlobal; }
    bool isAppOpenLoading() const { return m_appOpenLoading; }
    bool hasAppOpenAd() const { return bool(m_appOpenAd); }
    // An "unsupported" failure was seen: nothing more is loaded in this run.
    bool isUnsupported() const { return m_unsupported; }
    AdProvider &provider() { return *m_provider; }
    // Placements report their failures here; returns whether it was "unsupported".
    bool noteFailure(std::exception_ptr error);

private:
    void releaseAppOpenAd();
    QString unitFor(const std::optional<AppUser> &user, const QString &test, const QString &production) const;

    std::shared_ptr<AdProvider> m_provider;
    std::function<QCoro::Task<QStringList>()> m_testDevices;
    Clock &m_clock;
    Units m_production;
    bool m_isTestModeGlobal = true;
    std::shared_ptr<LoadedAd> m_appOpenAd;
    bool m_appOpenLoading = false;
    std::optional<qint64> m_lastDismissal;
    bool m_unsupported = false;
};
