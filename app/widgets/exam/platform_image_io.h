#pragma once

#include <QByteArray>
#include <QCache>
#include <QHash>
#include <QImage>
#include <QObject>
#include <QPointer>
#include <QSize>
#include <QString>
#include <QCoro/QCoroTask>
#include <optional>

class QWidget;

// The bytes of web images, fetched through the HTTP facade once per address: later
// askers get the kept bytes, and askers while a fetch runs share it. Failures are not
// kept, so a later view tries again.
class NetworkImageStore : public QObject {
    Q_OBJECT
public:
    explicit NetworkImageStore(QObject *parent = nullptr);

    static NetworkImageStore &instance();
    // Tests put their own in place (null restores the default).
    static void setInstance(NetworkImageStore *store);

    // The image bytes of address, or nullopt on a network error, a time-out or a
    // status other than 2xx.
    QCoro::Task<std::optional<QByteArray>> fetch(QString address);
    // Bytes already kept for address.
    std::optional<QByteArray> cached(const QString &address) const;
    void clear();

Q_SIGNALS:
    void fetched(const QString &address, bool ok);

private:
    QCoro::Task<std::optional<QByteArray>> download(QString address);

    QCache<QString, QByteArray> m_cache;
    QHash<QString, bool> m_running;
};

namespace ImageDecode {
// Decodes image bytes, at most maxWidth pixels wide when maxWidth > 0 (the picture is
// scaled down while it is read). A null image when the bytes are no picture or the
// picture is over Qt's allocation limit.
QImage fromBytes(const QByteArray &bytes, int maxWidth);
// The same for a Qt resource path (":/assets/...").
QImage fromResource(const QString &path, int maxWidth);
} // namespace ImageDecode

// The web image of address: a 100-pixel box with a progress bar while loading, then
// the picture (fit contain, natural size at most), or on failure a 100-pixel light grey
// box with a broken-image icon and "image_load_failed".
// Object names: "network_image" with "network_image_loading" or "image_load_failed".
QWidget *buildPlatformNetworkImage(const QString &address);
