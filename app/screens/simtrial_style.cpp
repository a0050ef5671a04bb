#include "screens/simtrial_style.h"

#include <QHBoxLayout>
#include <QPushButton>
#include <QWidget>

namespace SimtrialStyle {

QWidget *titleBar(QWidget *parent, const QString &objectName, QHBoxLayout *&row)
{
    auto *bar = new QWidget(parent);
    bar->setObjectName(objectName);
    bar->setStyleSheet(QStringLiteral("#%1 { background-color: #ffffff; border-bottom: 1px solid #d0d7de; }").arg(objectName));
    row = new QHBoxLayout(bar);
    row->setSpacing(8);
    return bar;
}

void fill(QPushButton *button, const QColor &color, int radius)
{
    button->setStyleSheet(QStringLiteral("QPushButton { background-color: %1; color: #ffffff; border: 1px solid %1; "
                                         "border-radius: %3px; padding: 8px 16px; font-weight: bold; }"
                                         "QPushButton:hover { background-color: %2; }")
                              .arg(color.name(), color.darker(115).name(), QString::number(radius)));
}

void flat(QPushButton *button)
{
    button->setFlat(true);
    button->setIconSize(QSize(24, 24));
    button->setStyleSheet(QStringLiteral("QPushButton { border: none; background: transparent; padding: 6px; }"
                                         "QPushButton:hover { background-color: #f0f3f6; border-radius: 6px; }"));
}

} // namespace SimtrialStyle
