#include "core/ui/elided_label.h"

#include "core/text_boundary.h"
#include "core/ui/widget_kit.h"

#include <QPainter>
#include <QStyle>
#include <algorithm>

ElidedLabel::ElidedLabel(const QString &text, QWidget *parent, int minimumTextWidth)
    : QLabel(parent), m_minimumTextWidth(minimumTextWidth)
{
    setTextFormat(Qt::PlainText);
    setWordWrap(false);
    setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Preferred);
    setFullText(text);
}

void ElidedLabel::setFullText(const QString &text)
{
    m_fullText = text;
    setText(TextBoundary::elide(text, maxKeptCharacters));
    setToolTip(literalToolTip(text));
}

QString ElidedLabel::shownText() const
{
    const int room = std::max(contentsRect().width() - 2 * margin(), 1);
    return fontMetrics().elidedText(text(), Qt::ElideRight, room);
}

QSize ElidedLabel::minimumSizeHint() const
{
    return QSize(std::min(m_minimumTextWidth, fontMetrics().horizontalAdvance(text())), QLabel::minimumSizeHint().height());
}

void ElidedLabel::paintEvent(QPaintEvent *event)
{
    // The frame and any styled background as a QFrame draws them; the text cut to fit.
    QFrame::paintEvent(event);
    QPainter painter(this);
    const QRect room = contentsRect().adjusted(margin(), margin(), -margin(), -margin());
    style()->drawItemText(&painter, room, int(QStyle::visualAlignment(layoutDirection(), alignment())) | Qt::TextSingleLine,
                          palette(), isEnabled(), shownText(), foregroundRole());
}
