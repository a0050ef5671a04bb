#include "widgets/ad_placement_widget.h"

#include "core/async.h"
#include "core/console.h"
#include "core/silent_report.h"
#include "core/ui/app_context.h"
#include "core/ui/page_navigator.h"
#include "platform/ad_provider.h"
#include "services/ad_service.h"
#include "services/provided_user.h"

#include <QGuiApplication>
#include <QScreen>
#include <QVBoxLayout>

namespace {
constexpr int kNativeHeight = 90;
constexpr int kNativeBottomMargin = 12;
} // namespace

AdPlacementWidget::AdPlacementWidget(AppContext &, AdService *service, QWidget *parent)
    : QWidget(parent), m_service(service ? service : &AdService::instance()), m_layout(new QVBoxLayout(this))
{
    m_layout->setContentsMargins(0, 0, 0, 0);
    setFixedHeight(0);
}

AdPlacementWidget::~AdPlacementWidget() = default;

void AdPlacementWidget::follow(AppContext &context)
{
    if (auto provided = context.get<ProvidedUser>())
        m_userSubscription = provided->subscribe(this, [this](const std::optional<AppUser> &user) { onUser(user); });
    else
        onUser(std::nullopt);
}

void AdPlacementWidget::onUser(const std::optional<AppUser> &user)
{
    m_user = user;
    if (!service().shouldShowAds(user)) {
        release();
        return;
    }
    if (!m_ad && !m_loading && !service().isUnsupported())
        spawn(load(user), QStringLiteral("AdPlacementWidget.load"));
}

QCoro::Task<void> AdPlacementWidget::load(std::optional<AppUser> user)
{
    QPointer self(this);
    m_loading = true;
    std::shared_ptr<LoadedAd> ad;
    QString failure;
    try {
        ad = co_await request(std::move(user));
    } catch (...) {
        failure = SilentReport::describe(std::current_exception());
        m_service->noteFailure(std::current_exception());
    }
    SIMTRIAL_GUARD(self);
    m_loading = false;
    if (!failure.isEmpty()) {
        Console::print(failurePrefix() + failure);
        release();
        co_return;
    }
    // The user may have lost advertisements while this loaded.
    if (!ad || !service().shouldShowAds(m_user))
        co_return;
    m_ad = std::move(ad);
    m_view = m_ad->createView(this);
    present(m_view, *m_ad);
    m_loaded = true;
}

void AdPlacementWidget::release()
{
    delete m_view;
    m_view = nullptr;
    m_ad.reset();
    m_loaded = false;
    setFixedHeight(0);
}

BannerAdWidget::BannerAdWidget(AppContext &context, AdService *service, QWidget *parent)
    : AdPlacementWidget(context, service, parent)
{
    setObjectName(QStringLiteral("banner_ad"));
    follow(context);
}

QCoro::Task<std::shared_ptr<LoadedAd>> BannerAdWidget::request(std::optional<AppUser> user)
{
    const QScreen *screen = this->screen() ? this->screen() : QGuiApplication::primaryScreen();
    const int width = screen ? screen->geometry().width() : 0;
    QPointer self(this);
    AdProvider &provider = service().provider();
    const std::optional<QSize> size = co_await provider.adaptiveBannerSize(width);
    if (!size) {
        Console::print(QStringLiteral("⚠️ [BannerAdWidget] Unable to determine adaptive banner size."));
        co_return std::shared_ptr<LoadedAd>();
    }
    if (!self)
        co_return std::shared_ptr<LoadedAd>();
    const QString unit = service().getBannerAdUnitId(user);
    if (unit.isEmpty())
        co_return std::shared_ptr<LoadedAd>();
    co_return co_await provider.loadBanner(unit, *size);
}

void BannerAdWidget::present(QWidget *view, const LoadedAd &ad)
{
    view->setFixedSize(ad.size());
    placementLayout()->setContentsMargins(0, 0, 0, 0);
    placementLayout()->addWidget(view, 0, Qt::AlignCenter);
    setFixedHeight(ad.size().height());
}

NativeAdCardWidget::NativeAdCardWidget(AppContext &context, AdService *service, QWidget *parent)
    : AdPlacementWidget(context, service, parent)
{
    setObjectName(QStringLiteral("native_ad_card"));
    follow(context);
}

QCoro::Task<std::shared_ptr<LoadedAd>> NativeAdCardWidget::request(std::optional<AppUser> user)
{
    const QString unit = service().getNativeAdvancedAdUnitId(user);
    if (unit.isEmpty())
        co_return std::shared_ptr<LoadedAd>();
    AdProvider &provider = service().provider();
    co_return co_await provider.loadNative(unit);
}

void NativeAdCardWidget::present(QWidget *view, const LoadedAd &)
{
    view->setFixedHeight(kNativeHeight);
    placementLayout()->setContentsMargins(0, 0, 0, kNativeBottomMargin);
    placementLayout()->addWidget(view);
    setFixedHeight(kNativeHeight + kNativeBottomMargin);
}
