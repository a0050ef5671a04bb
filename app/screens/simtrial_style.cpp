/*
 * Builds the title bar, filled button and icon button the pages share, partly through inline style
 * sheets and partly through the `role` property, which style sheet rules can select on.
 */
#include "screens/simtrial_style.h"

#include <QHBoxLayout>
#include <QPushButton>
#include <QWidget>

namespace SimtrialStyle {

QWidget *titleBar(QWidget *parent, const QString &objectName, QHBoxLayout *&row)
{
    auto *bar = new QWidget(parent);
    bar->setObjectName(objectName);
    bar->setProperty("role", QStringLiteral("top_bar"));
    row = new QHBoxLayout(bar);
    row->setSpacing(8);
    return bar;
}

// The hover shade divides the colour's HSV value by 1.15, so 230 becomes 200. `name()` writes
// `#rrggbb`, so any alpha is dropped.
void fill(QPushButton *button, const QColor &color, int radius)
{
    // Often the exam's own colour: no rule can name a colour from data.
    button->setStyleSheet(QStringLiteral("QPushButton { background-color: %1; color: #ffffff; border: 1px solid %1; "
                                         "border-radius: %3px; padding: 8px 16px; font-weight: bold; }"
                                         "QPushButton:hover { background-color: %2; }")
                              .arg(color.name(), color.darker(115).name(), QString::number(radius)));
}

void flat(QPushButton *button)
{
    button->setFlat(true);
    button->setIconSize(QSize(24, 24));
    button->setProperty("role", QStringLiteral("flat"));
}

} // namespace SimtrialStyle
