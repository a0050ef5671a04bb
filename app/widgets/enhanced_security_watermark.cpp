/*
 * Draws a see-through overlay of identity labels, noise strokes and confidentiality marks over a
 * parent widget. The work has two stages: rebuild() picks random positions into m_layout and drops
 * m_drawn, and the next paintEvent() renders that layout through draw() into m_drawn, from which
 * later paints copy. Role and opacity notifications, the arrival of the IP and a new parent size
 * all go through rebuild(). Label text and opacity are not part of the layout but read in draw(),
 * so a change to either shows only once m_drawn has been dropped.
 */
#include "widgets/enhanced_security_watermark.h"

#include "core/async.h"
#include "services/network_service.h"
#include "services/secure_screen_service.h"

#include <QEvent>
#include <QFontMetricsF>
#include <QPaintEvent>
#include <QPainter>
#include <QRandomGenerator>
#include <algorithm>
#include <cmath>
#include <numbers>

namespace {
constexpr double kNoiseOpacity = 0.05;
constexpr double kJitter = 20;
constexpr double kLetterSpacing = 1.5;
constexpr double kLineHeight = 1.1;
constexpr double kMarkSize = 20;

QFont labelFont(double pointSize, bool heaviest)
{
    QFont font;
    // The size is used as pixels, and Qt rejects a pixel size of zero or less.
    font.setPixelSize(std::max(1, qRound(pointSize)));
    font.setWeight(heaviest ? QFont::Black : QFont::Bold);
    return font;
}
} // namespace

EnhancedSecurityWatermark::EnhancedSecurityWatermark(QWidget *parent, Settings settings, RandomSource random)
    : QWidget(parent), m_settings(std::move(settings)), m_random(std::move(random))
{
    setObjectName(QStringLiteral("security_watermark"));
    setAttribute(Qt::WA_TransparentForMouseEvents);
    setAttribute(Qt::WA_NoSystemBackground);
    setFocusPolicy(Qt::NoFocus);
    if (!m_random)
        m_random = [] { return QRandomGenerator::global()->generateDouble(); };
    // rebuild() divides by both numbers, so a zero or negative setting becomes 1.
    m_settings.rows = std::max(1, m_settings.rows);
    m_settings.columns = std::max(1, m_settings.columns);
    if (parent) {
        parent->installEventFilter(this);
        setGeometry(parent->rect());
    }
    raise();
    // The first event is the current value: skip it, the constructor lays out below.
    m_roleSubscription = SecureScreenService::currentUserRole().subscribe(
        this, [this](const UserRole &) { rebuild(); }, WatchReplay::NewOnly);
    m_opacitySubscription = SecureScreenService::watermarkOpacities().subscribe(
        this, [this](const Json &) { rebuild(); }, WatchReplay::NewOnly);
    rebuild();
    spawn(loadIdentity(), QStringLiteral("EnhancedSecurityWatermark.loadIdentity"));
}

QCoro::Task<void> EnhancedSecurityWatermark::loadIdentity()
{
    // The widget may be destroyed while the request is pending; self turns null then, so members
    // are touched only after the guard.
    QPointer self(this);
    const QString ip = co_await NetworkService::getPublicIp();
    SIMTRIAL_GUARD(self);
    m_ipText = ip;
    // The time is read once, after the address; later rebuilds repeat it rather than advance it.
    m_gmtText = NetworkService::getGmtTimestamp();
    rebuild();
}

QString EnhancedSecurityWatermark::labelText() const
{
    return m_settings.identity + QLatin1Char('\n') + m_ipText + QLatin1Char('\n') + m_gmtText;
}

double EnhancedSecurityWatermark::labelOpacity() const
{
    const double opacity = m_settings.opacity.value_or(SecureScreenService::getWatermarkOpacity());
    // NaN would pass through the clamp, so a non-finite value hides the labels instead.
    return std::isfinite(opacity) ? std::clamp(opacity, 0.0, 1.0) : 0.0;
}

// Takes its random numbers in a fixed order: three per stroke, four per label, two per mark, so
// 268 with the default 8 by 4 grid. A source that replays a sequence gives the same layout only
// while that order stands.
void EnhancedSecurityWatermark::rebuild()
{
    const double width = this->width();
    const double height = this->height();
    Layout next;
    next.strokes.reserve(kStrokeCount);
    for (int i = 0; i < kStrokeCount; ++i) {
        const double strokeHeight = m_random() * 50;
        const double left = m_random() * width;
        const double top = m_random() * height;
        next.strokes.emplace_back(left, top, 2, strokeHeight);
    }
    const int count = m_settings.rows * m_settings.columns;
    next.labels.reserve(size_t(count));
    for (int i = 0; i < count; ++i) {
        // Cells fill row by row: with 4 columns, label 13 is row 3, column 1. On an 800 by 400
        // widget with 8 rows its corner is (200, 150), moved by up to 10 pixels each way.
        const int row = i / m_settings.columns;
        const int column = i % m_settings.columns;
        Label label;
        const double left = width / m_settings.columns * column + (m_random() - 0.5) * kJitter;
        const double top = height / m_settings.rows * row + (m_random() - 0.5) * kJitter;
        label.topLeft = QPointF(left, top);
        label.fontSize = m_settings.fontSize + m_random() * 2;
        // A base tilt of 22.5 degrees anticlockwise, varied by up to about 5.7 degrees either way.
        label.rotation = (m_random() - 0.5) * 0.2 - std::numbers::pi / 8;
        next.labels.push_back(label);
    }
    next.marks.reserve(kMarkCount);
    for (int i = 0; i < kMarkCount; ++i) {
        const double left = m_random() * width;
        const double top = m_random() * height;
        next.marks.emplace_back(left, top);
    }
    m_layout = std::move(next);
    // An opacity change leaves the size alone, so paintEvent() would keep the old drawing if it
    // were not cleared here.
    m_drawn = QPixmap();
    m_builtSize = size();
    ++m_rebuilds;
    update();
}

bool EnhancedSecurityWatermark::eventFilter(QObject *watched, QEvent *event)
{
    if (watched == parentWidget()) {
        if (event->type() == QEvent::Resize) {
            setGeometry(parentWidget()->rect());
            if (size() != m_builtSize)
                rebuild();
        } else if (event->type() == QEvent::ChildAdded || event->type() == QEvent::ChildPolished) {
            // Content added after the overlay must not cover it.
            raise();
        }
    }
    return QWidget::eventFilter(watched, event);
}

void EnhancedSecurityWatermark::draw(QPainter &painter) const
{
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setRenderHint(QPainter::TextAntialiasing);
    const QColor grey(Qt::gray);

    painter.setOpacity(kNoiseOpacity);
    for (const QRectF &stroke : m_layout.strokes)
        painter.fillRect(stroke, grey);

    const QStringList lines = labelText().split(QLatin1Char('\n'));
    painter.setOpacity(labelOpacity());
    painter.setPen(grey);
    for (const Label &label : m_layout.labels) {
        QFont font = labelFont(label.fontSize, true);
        // Set before the metrics are made, so that the box width includes the spacing.
        font.setLetterSpacing(QFont::AbsoluteSpacing, kLetterSpacing);
        painter.setFont(font);
        const QFontMetricsF metrics(font);
        const double lineHeight = label.fontSize * kLineHeight;
        double boxWidth = 0;
        for (const QString &line : lines)
            boxWidth = std::max(boxWidth, metrics.horizontalAdvance(line));
        const QSizeF box(boxWidth, lineHeight * double(lines.size()));
        painter.save();
        // With the origin at the box centre the rotation turns about it, and the line rectangles
        // are relative to it: at size 10, three lines of height 11 start at -16.5, -5.5 and 5.5.
        painter.translate(label.topLeft + QPointF(box.width() / 2, box.height() / 2));
        painter.rotate(label.rotation * 180 / std::numbers::pi);
        for (int i = 0; i < lines.size(); ++i) {
            const QRectF lineRect(-box.width() / 2, -box.height() / 2 + lineHeight * i, box.width(), lineHeight);
            painter.drawText(lineRect, Qt::AlignCenter | Qt::TextDontClip, lines[i]);
        }
        painter.restore();
    }

    painter.setOpacity(kNoiseOpacity);
    QFont markFont = labelFont(kMarkSize, false);
    painter.setFont(markFont);
    const QFontMetricsF markMetrics(markFont);
    const QSizeF markBox(markMetrics.horizontalAdvance(confidentialText()), markMetrics.height());
    for (const QPointF &mark : m_layout.marks) {
        painter.save();
        painter.translate(mark + QPointF(markBox.width() / 2, markBox.height() / 2));
        painter.rotate(45);
        painter.drawText(QRectF(QPointF(-markBox.width() / 2, -markBox.height() / 2), markBox), Qt::AlignCenter,
                         confidentialText());
        painter.restore();
    }
}

void EnhancedSecurityWatermark::paintEvent(QPaintEvent *event)
{
    // Drawn once per layout and reused: the page under it repaints often (a button, the
    // voice card), and shaping some hundred rotated texts each time kept the window's
    // thread for tens of milliseconds.
    const qreal ratio = devicePixelRatioF();
    if (m_drawn.isNull() || m_drawn.size() != size() * ratio || m_drawn.devicePixelRatio() != ratio) {
        m_drawn = QPixmap(size() * ratio);
        m_drawn.setDevicePixelRatio(ratio);
        // A new pixmap has undefined content until it is filled.
        m_drawn.fill(Qt::transparent);
        QPainter drawing(&m_drawn);
        draw(drawing);
    }
    QPainter painter(this);
    const QRect area = event->rect();
    // The source rectangle is in the pixmap's device pixels: at ratio 2, an area of 50 by 20 at
    // (10, 10) is copied from 100 by 40 at (20, 20).
    painter.drawPixmap(area, m_drawn, QRectF(QPointF(area.topLeft()) * ratio, QSizeF(area.size()) * ratio));
}
