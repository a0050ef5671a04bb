/*
 * Fetches web images, keeps their bytes and turns them into widgets. buildPlatformNetworkImage()
 * shows kept bytes at once, or puts up a loading page and starts loadInto(), which waits for
 * NetworkImageStore::fetch() and swaps the page for the picture or a failure box. Inside the
 * store, m_cache holds finished downloads and m_running marks the addresses under way, and the
 * fetched signal wakes those who wait for a running one. Decoding is separate and also serves
 * resource paths.
 */
#include "widgets/exam/platform_image_io.h"
#include "core/ui/widget_kit.h"
#include "core/ui/l10n.h"

#include "core/async.h"
#include "core/http_client.h"
#include "core/localization.h"
#include "core/ui/material_icons.h"
#include "core/ui/result_latch.h"
#include "widgets/exam/image_canvas.h"

#include <QBuffer>
#include <QCoreApplication>
#include <QImageReader>
#include <QLabel>
#include <QPointer>
#include <QProgressBar>
#include <QStackedLayout>
#include <QUrl>
#include <QVBoxLayout>

namespace {
// Kept image bytes, in bytes.
constexpr qsizetype kCacheBytes = 48 * 1024 * 1024;

// A store put in place through setInstance(); it is not owned here, so whoever sets it must reset
// it before destroying the store.
NetworkImageStore *g_store = nullptr;

QImage decode(QImageReader &reader, int maxWidth)
{
    if (maxWidth > 0) {
        const QSize size = reader.size();
        // Only shrinks, and keeps the proportions: 4000 by 3000 with a maxWidth of 1000 is read as
        // 1000 by 750. The 64-bit product cannot overflow, and a very flat picture keeps at least
        // one row. When the reader cannot tell the size beforehand, the picture is read unscaled.
        if (size.isValid() && size.width() > maxWidth)
            reader.setScaledSize(QSize(maxWidth, std::max(1, int(qint64(size.height()) * maxWidth / size.width()))));
    }
    reader.setAutoTransform(true);
    QImage image;
    if (!reader.read(&image))
        return {};
    return image;
}
} // namespace

NetworkImageStore::NetworkImageStore(QObject *parent) : QObject(parent)
{
    // Each entry costs its byte count, so this limits the total bytes; QCache drops the least
    // recently used entries first.
    m_cache.setMaxCost(kCacheBytes);
}

NetworkImageStore &NetworkImageStore::instance()
{
    if (g_store)
        return *g_store;
    // Made on first use with the application object as parent, so the application must exist by
    // then.
    static NetworkImageStore *builtIn = new NetworkImageStore(qApp);
    return *builtIn;
}

void NetworkImageStore::setInstance(NetworkImageStore *store)
{
    g_store = store;
}

std::optional<QByteArray> NetworkImageStore::cached(const QString &address) const
{
    // Returns a copy, since a later insert may evict and delete the cached object; QByteArray
    // shares its data, so the copy is cheap.
    if (const QByteArray *bytes = m_cache.object(address))
        return *bytes;
    return std::nullopt;
}

void NetworkImageStore::clear()
{
    // Downloads under way are not stopped and still add their bytes when they finish.
    m_cache.clear();
}

QCoro::Task<std::optional<QByteArray>> NetworkImageStore::fetch(QString address)
{
    if (auto bytes = cached(address))
        co_return bytes;
    // A QCoro task runs at once up to its first wait, so download() has marked the address before
    // a second asker can get here.
    if (m_running.contains(address)) {
        // Share the running fetch: wait for its end, then read what it kept.
        QPointer<NetworkImageStore> self(this);
        ResultLatch latch;
        // The latch is the context object of both connections, so they end with this coroutine.
        // The signal is shared by all addresses, hence the comparison.
        connect(this, &NetworkImageStore::fetched, &latch, [&latch, address](const QString &done, bool) {
            if (done == address)
                latch.fire();
        });
        // Without this a waiter would hang if the store were destroyed before the download ended.
        connect(this, &QObject::destroyed, &latch, [&latch] { latch.fire(); });
        co_await latch.wait();
        if (!self)
            co_return std::nullopt;
        co_return cached(address);
    }
    co_return co_await download(std::move(address));
}

QCoro::Task<std::optional<QByteArray>> NetworkImageStore::download(QString address)
{
    QPointer<NetworkImageStore> self(this);
    m_running.insert(address, true);
    std::optional<QByteArray> result;
    const QUrl url(address);
    // An address with another scheme sends no request but still runs through the end of the
    // method, so its mark is removed and the signal is sent.
    if (url.isValid() && (url.scheme() == QLatin1String("http") || url.scheme() == QLatin1String("https"))) {
        try {
            HttpRequest request = HttpRequest::get(url);
            const HttpResponse response = co_await HttpClient::shared().send(std::move(request));
            if (response.ok() && !response.body.isEmpty())
                result = response.body;
        } catch (const AppError &) {
            // Network errors and time-outs end in the placeholder.
        }
    }
    // The store may have gone during the wait; the bytes are still returned, but no member may be
    // touched.
    if (!self)
        co_return result;
    // The order matters: waiters read the cache when the signal fires, so the mark must be gone
    // and the bytes kept before it. QCache takes ownership of the new array.
    m_running.remove(address);
    if (result)
        m_cache.insert(address, new QByteArray(*result), std::max<qsizetype>(1, result->size()));
    Q_EMIT fetched(address, result.has_value());
    co_return result;
}

namespace ImageDecode {

QImage fromBytes(const QByteArray &bytes, int maxWidth)
{
    QBuffer buffer;
    buffer.setData(bytes);
    if (!buffer.open(QIODevice::ReadOnly))
        return {};
    QImageReader reader(&buffer);
    return decode(reader, maxWidth);
}

QImage fromResource(const QString &path, int maxWidth)
{
    QImageReader reader(path);
    return decode(reader, maxWidth);
}

} // namespace ImageDecode

namespace {

QWidget *networkFailureBox()
{
    auto *box = new QWidget;
    box->setObjectName(QStringLiteral("image_load_failed"));
    box->setAttribute(Qt::WA_StyledBackground, true);
    box->setFixedHeight(100);
    auto *column = new QVBoxLayout(box);
    column->addStretch(1);
    column->addWidget(MaterialIcons::label(QStringLiteral("broken_image"), QColor(0x75, 0x75, 0x75), 32), 0, Qt::AlignHCenter);
    auto *text = new QLabel(l10n(QStringLiteral("image_load_failed"), QStringLiteral("Image failed to load")));
    text->setObjectName(QStringLiteral("image_load_failed_text"));
    text->setAlignment(Qt::AlignCenter);
    setTextColour(text, QColor(0x61, 0x61, 0x61));
    column->addWidget(text);
    column->addStretch(1);
    return box;
}

QCoro::Task<> loadInto(QPointer<QWidget> host, QString address)
{
    const std::optional<QByteArray> bytes = co_await NetworkImageStore::instance().fetch(address);
    // The widget may have been deleted while the bytes were loading.
    if (!host)
        co_return;
    const QImage image = bytes ? ImageDecode::fromBytes(*bytes, 0) : QImage();
    // Relies on buildPlatformNetworkImage() having given the host a QStackedLayout.
    auto *stack = static_cast<QStackedLayout *>(host->layout());
    QWidget *shown = image.isNull() ? networkFailureBox()
                                    : new ImageCanvas(image, ImageCanvas::Fit::Contain);
    host->setProperty("state", image.isNull() ? QStringLiteral("failed") : QStringLiteral("loaded"));
    QWidget *loading = stack->currentWidget();
    // The new page is current before the loading page leaves, so the stack is not empty in
    // between. removeWidget() does not delete, hence deleteLater().
    stack->addWidget(shown);
    stack->setCurrentWidget(shown);
    if (loading) {
        stack->removeWidget(loading);
        loading->deleteLater();
    }
    // The picture's size differs from the loading box, so the parent layout has to ask for it
    // again.
    host->updateGeometry();
}

} // namespace

QWidget *buildPlatformNetworkImage(const QString &address)
{
    auto *host = new QWidget;
    host->setObjectName(QStringLiteral("network_image"));
    host->setProperty("address", address);
    auto *stack = new QStackedLayout(host);
    stack->setContentsMargins(0, 0, 0, 0);

    if (auto bytes = NetworkImageStore::instance().cached(address)) {
        const QImage image = ImageDecode::fromBytes(*bytes, 0);
        stack->addWidget(image.isNull() ? networkFailureBox() : new ImageCanvas(image, ImageCanvas::Fit::Contain));
        host->setProperty("state", image.isNull() ? QStringLiteral("failed") : QStringLiteral("loaded"));
        return host;
    }
    auto *loading = new QWidget;
    loading->setObjectName(QStringLiteral("network_image_loading"));
    loading->setFixedHeight(100);
    auto *column = new QVBoxLayout(loading);
    auto *progress = new QProgressBar;
    // An empty range makes the bar a busy indicator without a percentage.
    progress->setRange(0, 0);
    progress->setMaximumWidth(160);
    column->addStretch(1);
    column->addWidget(progress, 0, Qt::AlignHCenter);
    column->addStretch(1);
    stack->addWidget(loading);
    // Set before the load starts, because a load that needs no waiting can finish inside the next
    // statement and its final state must not be overwritten.
    host->setProperty("state", QStringLiteral("loading"));
    spawn(loadInto(QPointer<QWidget>(host), address), QStringLiteral("network image"));
    return host;
}
