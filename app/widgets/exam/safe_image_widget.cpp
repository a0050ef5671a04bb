/*
 * Sorts a source string into web address, asset or decoded bytes, then shows the matching picture
 * or a placeholder. The constructor and setSource() both run _processSource() and then build(),
 * which replaces the picture and its zoom badge together. Mouse, keys and badge all lead to
 * _showZoomableDialog(), which builds a second widget for the zoom view and leaves the one in
 * place alone.
 */
#include "widgets/exam/safe_image_widget.h"

#include "core/ui/material_icons.h"
#include "services/answer_checker.h"
#include "widgets/exam/image_canvas.h"
#include "widgets/exam/image_zoom_view.h"
#include "widgets/exam/platform_image_io.h"

#include <QKeyEvent>
#include <QMouseEvent>
#include <QPushButton>
#include <QVBoxLayout>
#include <algorithm>

namespace {
constexpr qreal kPlaceholderHeight = 100;

// "x.png" -> "assets/x.png"; a path that climbs out of the assets (a ".." segment)
// has no asset.
QString assetPathOf(QString text)
{
    // Dropping the slash first lets "/assets/x.png" match the prefix test below instead of getting
    // a second "assets/".
    if (text.startsWith(QLatin1Char('/')))
        text.remove(0, 1);
    if (!text.startsWith(QLatin1String("assets/")))
        text.prepend(QLatin1String("assets/"));
    // Whole segments are compared, so "a..b.png" is kept while "a/../b.png" gives an empty path.
    if (text.split(QLatin1Char('/')).contains(QLatin1String("..")))
        return {};
    return text;
}
} // namespace

// The order of the tests matters. Addresses and asset prefixes come before base64, because a path
// such as "assets/icon1" consists entirely of base64 characters and would decode to bytes. Text
// that fits no form returns a Source with no flag set, which usable() rejects.
SafeImageWidget::Source SafeImageWidget::_processSource(const QString &sourceText)
{
    Source s;
    const QString text = AnswerChecker::trimmed(sourceText);
    if (text.isEmpty())
        return s;
    if (text.startsWith(QLatin1String("http://")) || text.startsWith(QLatin1String("https://"))) {
        s.isNetwork = true;
        s.address = text;
        return s;
    }
    if (text.startsWith(QLatin1String("/assets/")) || text.startsWith(QLatin1String("assets/"))) {
        s.assetPath = assetPathOf(text);
        s.isAsset = !s.assetPath.isEmpty();
        return s;
    }
    // A data URL carries its data after the first comma: "data:image/png;base64,AAAA" leaves
    // "AAAA".
    const QString candidate = AnswerChecker::trimmed(text.contains(QLatin1Char(',')) ? text.section(QLatin1Char(','), 1, 1) : text);
    // Aborting on errors is what lets file names through to the suffix test: the dot in "x.png"
    // fails the decoding, where the default mode would skip it and return bytes.
    const auto decoded = QByteArray::fromBase64Encoding(candidate.toLatin1(), QByteArray::AbortOnBase64DecodingErrors);
    if (decoded && !decoded.decoded.isEmpty()) {
        s.isMemory = true;
        s.bytes = decoded.decoded;
        return s;
    }
    static const char *const suffixes[] = {".png", ".jpg", ".jpeg", ".webp", ".svg"};
    const bool named = text.contains(QLatin1Char('/'))
        || std::any_of(std::begin(suffixes), std::end(suffixes), [&](const char *suffix) { return text.endsWith(QLatin1String(suffix)); });
    if (named) {
        s.assetPath = assetPathOf(text);
        s.isAsset = !s.assetPath.isEmpty();
    }
    return s;
}

SafeImageWidget::SafeImageWidget(const QString &source, Options options, QWidget *parent)
    : QWidget(parent), m_options(options), m_sourceText(source), m_source(_processSource(source))
{
    setObjectName(QStringLiteral("safe_image"));
    auto *layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    // Needs the layout created above, since build() adds the picture to it.
    build();
}

void SafeImageWidget::setSource(const QString &source)
{
    if (source == m_sourceText)
        return;
    m_sourceText = source;
    m_source = _processSource(source);
    build();
}

// Returns a new widget without a parent, which the caller has to place.
QWidget *SafeImageWidget::_buildRawImage(bool forZoom) const
{
    const qreal placeholderHeight = m_options.height.value_or(kPlaceholderHeight);
    if (m_source.isNetwork)
        return buildPlatformNetworkImage(m_source.address);
    QImage image;
    if (m_source.isAsset && !m_source.assetPath.isEmpty())
        image = ImageDecode::fromResource(QStringLiteral(":/") + m_source.assetPath, forZoom ? 0 : kDecodeWidth);
    else if (m_source.isMemory && !m_source.bytes.isEmpty())
        image = ImageDecode::fromBytes(m_source.bytes, forZoom ? 0 : kDecodeWidth);
    // Covers both a source with no usable form, for which nothing was loaded, and one whose
    // decoding gave no image.
    if (image.isNull())
        return buildBrokenImagePlaceholder(placeholderHeight, m_options.dark);
    const auto fit = m_options.fit == Fit::Cover ? ImageCanvas::Fit::Cover : ImageCanvas::Fit::Contain;
    // The zoom view gets the whole picture, without the page's cropping, fixed height or rounded
    // corners.
    if (forZoom)
        return new ImageCanvas(image, ImageCanvas::Fit::Contain);
    return new ImageCanvas(image, fit, m_options.height, m_options.cornerRadius.value_or(0));
}

void SafeImageWidget::build()
{
    if (m_raw) {
        // deleteLater() waits for the event loop, so the old picture is taken out of the layout,
        // hidden and detached at once; otherwise it would linger beside the new one.
        layout()->removeWidget(m_raw);
        m_raw->hide();
        m_raw->setParent(nullptr);
        m_raw->deleteLater();
    }
    // Deleting also clears the QPointer, so m_badge stays null when the new source cannot be
    // zoomed.
    delete m_badge;
    m_raw = _buildRawImage(false);
    layout()->addWidget(m_raw);
    const bool zoomable = isZoomable();
    // Lets clicks on the picture fall through to this widget's own handlers.
    m_raw->setAttribute(Qt::WA_TransparentForMouseEvents, zoomable);
    setFocusPolicy(zoomable ? Qt::StrongFocus : Qt::NoFocus);
    setCursor(zoomable ? Qt::PointingHandCursor : Qt::ArrowCursor);
    if (zoomable) {
        auto *badge = new QPushButton(this);
        badge->setObjectName(QStringLiteral("zoom_badge"));
        badge->setIcon(MaterialIcons::icon(QStringLiteral("zoom_in"), Qt::white, 18));
        badge->setIconSize(QSize(18, 18));
        badge->setFixedSize(28, 28);
        badge->setFocusPolicy(Qt::NoFocus);
        connect(badge, &QPushButton::clicked, this, [this] { _showZoomableDialog(); });
        m_badge = badge;
        // A child added to a widget that is already visible stays hidden until shown, as happens
        // when setSource() rebuilds.
        badge->show();
        placeBadge();
    }
}

void SafeImageWidget::placeBadge()
{
    if (!m_badge)
        return;
    // Sits 6 pixels in from the bottom right corner: in a 200 by 100 widget the 28-pixel badge
    // goes to (166, 66).
    m_badge->move(width() - 6 - m_badge->width(), height() - 6 - m_badge->height());
    m_badge->raise();
}

QWidget *SafeImageWidget::_showZoomableDialog()
{
    if (!isZoomable())
        return nullptr;
    return ImageZoomView::open(this, _buildRawImage(true));
}

void SafeImageWidget::mousePressEvent(QMouseEvent *event)
{
    if (isZoomable() && event->button() == Qt::LeftButton) {
        // Accepting the press makes this widget receive the release, which is what opens the zoom
        // view.
        event->accept();
        return;
    }
    QWidget::mousePressEvent(event);
}

void SafeImageWidget::mouseReleaseEvent(QMouseEvent *event)
{
    // A release outside the widget does not open the view, so a click can be cancelled by dragging
    // away.
    if (isZoomable() && event->button() == Qt::LeftButton && rect().contains(event->position().toPoint())) {
        event->accept();
        _showZoomableDialog();
        return;
    }
    QWidget::mouseReleaseEvent(event);
}

void SafeImageWidget::keyPressEvent(QKeyEvent *event)
{
    if (isZoomable() && (event->key() == Qt::Key_Return || event->key() == Qt::Key_Enter || event->key() == Qt::Key_Space)) {
        event->accept();
        _showZoomableDialog();
        return;
    }
    QWidget::keyPressEvent(event);
}

void SafeImageWidget::resizeEvent(QResizeEvent *event)
{
    QWidget::resizeEvent(event);
    // The badge is not in the layout, so it has to be moved by hand on each resize.
    placeBadge();
}
