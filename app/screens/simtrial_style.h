#pragma once

#include "core/ui/app_colors.h"

#include <QColor>
#include <QString>

class QHBoxLayout;
class QPushButton;
class QWidget;

// What the three timed-exam pages share of their look.
namespace SimtrialStyle {
using AppColors::green;
using AppColors::grey;
using AppColors::orange;
using AppColors::red;
using AppColors::text;
inline const QColor blueAccent{0x44, 0x8a, 0xff};

// A white title bar with a bottom line; its row layout comes back in `row`.
QWidget *titleBar(QWidget *parent, const QString &objectName, QHBoxLayout *&row);
// A filled button in color with white bold text.
void fill(QPushButton *button, const QColor &color, int radius = 6);
// An icon-only button without frame, for title bars.
void flat(QPushButton *button);
} // namespace SimtrialStyle
