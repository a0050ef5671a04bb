/*
 * Keeps the full string apart from the text on show, and works out the shown, possibly cut text
 * from it whenever the string or the width changes.
 */
#include "widgets/elided_label.h"

#include <algorithm>

ElidedLabel::ElidedLabel(const QString &text, QWidget *parent) : QLabel(parent)
{
    setTextFormat(Qt::PlainText);
    setWordWrap(false);
    setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Preferred);
    setFullText(text);
}

void ElidedLabel::setFullText(const QString &text)
{
    m_full = text;
    setToolTip(text);
    // Until the layout gives it a width the whole text stands.
    setText(text);
    if (testAttribute(Qt::WA_Resized))
        relayout();
}

QSize ElidedLabel::minimumSizeHint() const
{
    // The base hint follows the text on show; a fixed 40 lets a layout make the label narrower
    // than that text.
    return QSize(40, QLabel::minimumSizeHint().height());
}

void ElidedLabel::resizeEvent(QResizeEvent *event)
{
    QLabel::resizeEvent(event);
    relayout();
}

void ElidedLabel::relayout()
{
    const int room = std::max(contentsRect().width(), 1);
    QLabel::setText(fontMetrics().horizontalAdvance(m_full) <= room ? m_full
                                                                      : fontMetrics().elidedText(m_full, Qt::ElideRight, room));
}
