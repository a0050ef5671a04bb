#include "platform/ad_provider.h"

#include "core/errors.h"

namespace {
const QString kChannel = QStringLiteral("advertising");

[[noreturn]] void unsupported(const char *method)
{
    throw MissingPluginException(QString::fromLatin1(method), kChannel);
}
} // namespace

QCoro::Task<void> UnsupportedAdProvider::initialize()
{
    unsupported("MobileAds#initialize");
    co_return;
}

void UnsupportedAdProvider::setTestDeviceIds(const QStringList &) { unsupported("MobileAds#updateRequestConfiguration"); }

QCoro::Task<std::optional<QString>> UnsupportedAdProvider::advertisingId()
{
    unsupported("getAdvertisingId");
    co_return std::nullopt;
}

QCoro::Task<std::shared_ptr<LoadedAd>> UnsupportedAdProvider::loadAppOpen(QString)
{
    unsupported("loadAppOpenAd");
    co_return std::shared_ptr<LoadedAd>();
}

QCoro::Task<std::optional<QSize>> UnsupportedAdProvider::adaptiveBannerSize(int)
{
    unsupported("AdSize#getAnchoredAdaptiveBannerAdSize");
    co_return std::nullopt;
}

QCoro::Task<std::shared_ptr<LoadedAd>> UnsupportedAdProvider::loadBanner(QString, QSize)
{
    unsupported("loadBannerAd");
    co_return std::shared_ptr<LoadedAd>();
}

QCoro::Task<std::shared_ptr<LoadedAd>> UnsupportedAdProvider::loadNative(QString)
{
    unsupported("loadNativeAd");
    co_return std::shared_ptr<LoadedAd>();
}
