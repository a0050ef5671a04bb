/*
 * Draws one image scaled to the widget's rectangle and tells the layout how tall it wants to be.
 * Size hint, height-for-width and painting all start from naturalSize(), so they agree on the
 * image's size in logical pixels. The file also builds the placeholder box used where an image
 * cannot be decoded.
 */
#include "widgets/exam/image_canvas.h"
#include "core/ui/widget_kit.h"
#include "core/ui/l10n.h"

#include "core/localization.h"
#include "core/ui/material_icons.h"

#include <QLabel>
#include <QPainter>
#include <QPainterPath>
#include <QVBoxLayout>
#include <cmath>

ImageCanvas::ImageCanvas(QImage image, Fit fit, std::optional<qreal> height, qreal cornerRadius, QWidget *parent)
    : QWidget(parent), m_image(std::move(image)), m_fit(fit), m_height(height), m_radius(cornerRadius)
{
    setObjectName(QStringLiteral("image_canvas"));
    // A given height fixes the vertical policy and turns height-for-width off; without one the
    // layout asks heightForWidth() for the height that suits each width.
    QSizePolicy policy(QSizePolicy::Preferred, m_height ? QSizePolicy::Fixed : QSizePolicy::Preferred);
    policy.setHeightForWidth(!m_height);
    setSizePolicy(policy);
    if (m_height)
        setFixedHeight(int(std::lround(*m_height)));
}

QSizeF ImageCanvas::naturalSize() const
{
    // A null image counts as 1 by 1, which keeps the size calculations free of a zero side.
    if (m_image.isNull())
        return QSizeF(1, 1);
    // A picture's pixels are device pixels: a 2x screen shows it at half the size.
    const qreal dpr = std::max<qreal>(devicePixelRatioF(), 1.0);
    // For example, 800 image pixels at a ratio of 2 give a natural width of 400.
    return QSizeF(m_image.width() / dpr, m_image.height() / dpr);
}

QSize ImageCanvas::sizeHint() const
{
    const QSizeF natural = naturalSize();
    // The width follows the fixed height: a natural size of 400 by 200 with a height of 100 hints
    // 200 by 100.
    if (m_height)
        return QSize(int(natural.width() * *m_height / std::max<qreal>(natural.height(), 1)), int(*m_height));
    return natural.toSize();
}

int ImageCanvas::heightForWidth(int width) const
{
    const QSizeF natural = naturalSize();
    // For a natural size of 400 by 300, a width of 200 gives 150 and a width of 800 still gives
    // 300, so extra width does not make the widget taller.
    const qreal shown = std::min<qreal>(width, natural.width());
    return int(std::ceil(shown * natural.height() / std::max<qreal>(natural.width(), 1)));
}

void ImageCanvas::paintEvent(QPaintEvent *)
{
    if (m_image.isNull())
        return;
    QPainter painter(this);
    painter.setRenderHint(QPainter::SmoothPixmapTransform);
    painter.setRenderHint(QPainter::Antialiasing);
    const QSizeF natural = naturalSize();
    const QSizeF size = natural.scaled(QSizeF(rect().size()), m_fit == Fit::Contain ? Qt::KeepAspectRatio
                                                                              : Qt::KeepAspectRatioByExpanding);
    // Centres the scaled image. With 400 by 200 in a 100 by 100 widget, contain gives 100 by 50 at
    // y 25, while cover gives 200 by 100 at x -50 and loses both sides.
    const QRectF target(QPointF((width() - size.width()) / 2, (height() - size.height()) / 2), size);
    if (m_radius > 0) {
        QPainterPath clip;
        // Rounds the visible part only; in cover mode the corners of the whole target can lie
        // outside the widget, where their rounding would not be seen.
        clip.addRoundedRect(target.intersected(QRectF(rect())), m_radius, m_radius);
        painter.setClipPath(clip);
    } else {
        painter.setClipRect(rect());
    }
    painter.drawImage(target, m_image);
}

// The box has no parent yet, so the caller must put it into a layout or otherwise own it.
QWidget *buildBrokenImagePlaceholder(qreal height, bool dark)
{
    auto *box = new QWidget;
    box->setObjectName(QStringLiteral("image_load_failed"));
    box->setAttribute(Qt::WA_StyledBackground, true);
    setStyleProperty(box, "theme", dark ? QStringLiteral("dark") : QStringLiteral("light"));
    box->setFixedHeight(int(std::lround(height)));
    auto *column = new QVBoxLayout(box);
    column->setContentsMargins(4, 4, 4, 4);
    column->setSpacing(4);
    column->addStretch(1);
    const QColor faint = dark ? QColor(255, 255, 255, 120) : QColor(0, 0, 0, 110);
    column->addWidget(MaterialIcons::label(QStringLiteral("broken_image"), faint, 32), 0, Qt::AlignHCenter);
    auto *text = new QLabel(l10n(QStringLiteral("image_load_failed"), QStringLiteral("Image failed to load")));
    text->setObjectName(QStringLiteral("image_load_failed_text"));
    text->setAlignment(Qt::AlignCenter);
    QFont font = text->font();
    font.setPixelSize(11);
    text->setFont(font);
    setTextColour(text, faint);
    column->addWidget(text);
    column->addStretch(1);
    return box;
}
