#include "widgets/card_frame.h"

#include <QHBoxLayout>
#include <QKeyEvent>
#include <QScrollArea>
#include <QLabel>
#include <QMouseEvent>
#include <QPainter>
#include <QPainterPath>
#include <algorithm>
#include <cmath>

CardFrame::CardFrame(QWidget *parent) : QFrame(parent)
{
    setFrameShape(QFrame::NoFrame);
}

void CardFrame::setLook(const QColor &fill, const QColor &border, qreal borderWidth, qreal radius)
{
    m_fill = fill;
    m_border = border;
    m_borderWidth = borderWidth;
    m_radius = radius;
    // Children stay clear of the border.
    const int inset = int(std::ceil(borderWidth));
    setContentsMargins(inset, inset, inset, inset);
    update();
}

void CardFrame::setOnClick(std::function<void()> onClick)
{
    m_onClick = std::move(onClick);
    setFocusPolicy(m_onClick ? Qt::StrongFocus : Qt::NoFocus);
    setCursor(m_onClick ? Qt::PointingHandCursor : Qt::ArrowCursor);
}

void CardFrame::paintEvent(QPaintEvent *)
{
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    const qreal half = m_borderWidth / 2;
    const QRectF box = QRectF(rect()).adjusted(half, half, -half, -half);
    const qreal radius = std::min({m_radius, box.width() / 2, box.height() / 2});
    painter.setPen(m_borderWidth > 0 ? QPen(m_border, m_borderWidth) : QPen(Qt::NoPen));
    painter.setBrush(m_fill);
    painter.drawRoundedRect(box, radius, radius);
    if (hasFocus() && m_onClick) {
        painter.setPen(QPen(palette().color(QPalette::Highlight), 1, Qt::DashLine));
        painter.setBrush(Qt::NoBrush);
        painter.drawRoundedRect(box.adjusted(2, 2, -2, -2), radius, radius);
    }
}

void CardFrame::mousePressEvent(QMouseEvent *event)
{
    m_pressed = m_onClick && event->button() == Qt::LeftButton;
    if (m_pressed)
        event->accept();
    else
        QFrame::mousePressEvent(event);
}

void CardFrame::mouseReleaseEvent(QMouseEvent *event)
{
    const bool click = m_pressed && event->button() == Qt::LeftButton && rect().contains(event->position().toPoint());
    m_pressed = false;
    if (!click) {
        QFrame::mouseReleaseEvent(event);
        return;
    }
    event->accept();
    // The handler may rebuild the owner; a copy keeps it alive while it runs.
    const auto onClick = m_onClick;
    onClick();
}

void CardFrame::keyPressEvent(QKeyEvent *event)
{
    if (m_onClick && (event->key() == Qt::Key_Space || event->key() == Qt::Key_Return || event->key() == Qt::Key_Enter)) {
        event->accept();
        const auto onClick = m_onClick;
        onClick();
        return;
    }
    QFrame::keyPressEvent(event);
}

namespace WidgetText {

QString breakable(const QString &text)
{
    static const QString separators = QStringLiteral("/?&=,");
    QString out;
    out.reserve(text.size() + text.size() / 8);
    for (const QChar c : text) {
        out.append(c);
        if (separators.contains(c))
            out.append(QChar(0x200B));
    }
    return out;
}

QLabel *plain(const QString &text, const QColor &color, bool bold, qreal pointScale, QWidget *parent)
{
    auto *label = new QLabel(parent);
    label->setTextFormat(Qt::PlainText);
    label->setText(text);
    label->setWordWrap(true);
    QFont font = label->font();
    font.setBold(bold);
    if (pointScale != 1.0 && font.pointSizeF() > 0)
        font.setPointSizeF(font.pointSizeF() * pointScale);
    label->setFont(font);
    label->setStyleSheet(QStringLiteral("color: %1; background: transparent;").arg(color.name(QColor::HexArgb)));
    return label;
}

QFont courier(qreal pointScale)
{
    QFont font(QStringLiteral("Courier"));
    font.setStyleHint(QFont::TypeWriter);
    font.setFixedPitch(true);
    if (pointScale != 1.0 && font.pointSizeF() > 0)
        font.setPointSizeF(font.pointSizeF() * pointScale);
    return font;
}

QFont monospace(qreal pointScale)
{
    QFont font(QStringLiteral("monospace"));
    font.setStyleHint(QFont::Monospace);
    font.setFixedPitch(true);
    if (pointScale != 1.0 && font.pointSizeF() > 0)
        font.setPointSizeF(font.pointSizeF() * pointScale);
    return font;
}

QFrame *divider(const QColor &color, QWidget *parent)
{
    auto *line = new QFrame(parent);
    line->setFixedHeight(1);
    line->setStyleSheet(QStringLiteral("background-color: %1; border: none;").arg(color.name(QColor::HexArgb)));
    return line;
}

QScrollArea *centredScroll(QWidget *content, int margin, QWidget *parent)
{
    auto *scroll = new QScrollArea(parent);
    scroll->setWidgetResizable(true);
    scroll->setFrameShape(QFrame::NoFrame);
    scroll->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    // The page goes in empty: setWidget sizes what it gets, which for the content would
    // mean laying out (and styling) all of it once here and again where it is shown.
    auto *page = new QWidget;
    scroll->setWidget(page);
    auto *row = new QHBoxLayout(page);
    row->setContentsMargins(margin, margin, margin, margin);
    row->addStretch();
    row->addWidget(content, 100);
    row->addStretch();
    return scroll;
}

void retire(QWidget *widget)
{
    if (!widget)
        return;
    widget->hide();
    widget->setParent(nullptr);
    widget->deleteLater();
}

} // namespace WidgetText
