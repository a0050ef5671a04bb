#pragma once

#include "core/watch.h"
#include "models/app_user.h"

#include <QCoro/QCoroTask>
#include <QWidget>
#include <memory>
#include <optional>

class AdService;
class AppContext;
class LoadedAd;
class QVBoxLayout;

// One advertisement in a screen, following the provided user: loaded while the user
// gets advertisements, emptied and released as soon as they do not. Takes no space
// unless an ad is loaded. BannerAdWidget and NativeAdCardWidget say what to load.
class AdPlacementWidget : public QWidget {
    Q_OBJECT
public:
    ~AdPlacementWidget() override;

    bool isLoaded() const { return m_loaded; }
    const std::shared_ptr<LoadedAd> &ad() const { return m_ad; }

protected:
    // service null: AdService::instance().
    AdPlacementWidget(AppContext &context, AdService *service, QWidget *parent);
    // Starts following the provided user; called by the subclass's constructor.
    void follow(AppContext &context);

    AdService &service() const { return *m_service; }
    QVBoxLayout *placementLayout() const { return m_layout; }
    // The ad for this user, or null when there is nothing to show (printed by the subclass).
    virtual QCoro::Task<std::shared_ptr<LoadedAd>> request(std::optional<AppUser> user) = 0;
    virtual QString failurePrefix() const = 0;
    // Lays out the ad's view inside the placement.
    virtual void present(QWidget *view, const LoadedAd &ad) = 0;

private:
    void onUser(const std::optional<AppUser> &user);
    QCoro::Task<void> load(std::optional<AppUser> user);
    void release();

    AdService *m_service;
    QVBoxLayout *m_layout;
    Subscription m_userSubscription;
    std::optional<AppUser> m_user;
    std::shared_ptr<LoadedAd> m_ad;
    QWidget *m_view = nullptr;
    bool m_loaded = false;
    bool m_loading = false;
};

// An adaptive banner at the foot of a screen.
class BannerAdWidget : public AdPlacementWidget {
    Q_OBJECT
public:
    explicit BannerAdWidget(AppContext &context, AdService *service = nullptr, QWidget *parent = nullptr);

protected:
    QCoro::Task<std::shared_ptr<LoadedAd>> request(std::optional<AppUser> user) override;
    QString failurePrefix() const override { return QStringLiteral("❌ [BannerAdWidget] BannerAd failed to load: "); }
    void present(QWidget *view, const LoadedAd &ad) override;
};

// A small native card inside a list: 90 high with a bottom margin of 12.
class NativeAdCardWidget : public AdPlacementWidget {
    Q_OBJECT
public:
    explicit NativeAdCardWidget(AppContext &context, AdService *service = nullptr, QWidget *parent = nullptr);

protected:
    QCoro::Task<std::shared_ptr<LoadedAd>> request(std::optional<AppUser> user) override;
    QString failurePrefix() const override { return QStringLiteral("❌ [NativeAdCardWidget] NativeAd failed to load: "); }
    void present(QWidget *view, const LoadedAd &ad) override;
};
