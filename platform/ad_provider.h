#pragma once

#include <QCoro/QCoroTask>
#include <QSize>
#include <QString>
#include <QStringList>
#include <functional>
#include <memory>
#include <optional>

class QWidget;

// One loaded advertisement. Released when the last holder lets it go.
class LoadedAd {
public:
    virtual ~LoadedAd() = default;
    // Banner and native ads: the view that shows it, owned by parent.
    virtual QWidget *createView(QWidget *parent) = 0;
    virtual QSize size() const = 0;

    // App-open ads: shown full screen; exactly one of dismissed or failed follows shown
    // (failed may also come alone).
    struct ShowCallbacks {
        std::function<void()> shown;
        std::function<void()> dismissed;
        std::function<void(const QString &error)> failed;
    };
    // Throws AppError when showing is refused outright.
    virtual void show(ShowCallbacks callbacks) = 0;
};

// What the app asks of an advertising SDK. Loads fail by throwing AppError; a platform
// without any SDK throws MissingPluginException from every call.
class AdProvider {
public:
    virtual ~AdProvider() = default;
    virtual QCoro::Task<void> initialize() = 0;
    virtual void setTestDeviceIds(const QStringList &ids) = 0;
    virtual QCoro::Task<std::optional<QString>> advertisingId() = 0;
    virtual QCoro::Task<std::shared_ptr<LoadedAd>> loadAppOpen(QString unitId) = 0;
    // The anchored adaptive banner size for a width, or none.
    virtual QCoro::Task<std::optional<QSize>> adaptiveBannerSize(int width) = 0;
    virtual QCoro::Task<std::shared_ptr<LoadedAd>> loadBanner(QString unitId, QSize size) = 0;
    virtual QCoro::Task<std::shared_ptr<LoadedAd>> loadNative(QString unitId) = 0;
};

// No advertising SDK exists for Linux: every call fails at once, honestly.
class UnsupportedAdProvider : public AdProvider {
public:
    QCoro::Task<void> initialize() override;
    void setTestDeviceIds(const QStringList &ids) override;
    QCoro::Task<std::optional<QString>> advertisingId() override;
    QCoro::Task<std::shared_ptr<LoadedAd>> loadAppOpen(QString unitId) override;
    QCoro::Task<std::optional<QSize>> adaptiveBannerSize(int width) override;
    QCoro::Task<std::shared_ptr<LoadedAd>> loadBanner(QString unitId, QSize size) override;
    QCoro::Task<std::shared_ptr<LoadedAd>> loadNative(QString unitId) override;
};
