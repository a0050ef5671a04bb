#pragma once

#include <QColor>
#include <QString>

class QHBoxLayout;
class QPushButton;
class QWidget;

// What the three timed-exam pages share of their look.
namespace SimtrialStyle {
inline const QColor green{0x2e, 0x7d, 0x32};
inline const QColor red{0xd3, 0x2f, 0x2f};
inline const QColor orange{0xef, 0x6c, 0x00};
inline const QColor grey{0x65, 0x6d, 0x76};
inline const QColor text{0x1f, 0x23, 0x28};
inline const QColor blueAccent{0x44, 0x8a, 0xff};

// A white title bar with a bottom line; its row layout comes back in `row`.
QWidget *titleBar(QWidget *parent, const QString &objectName, QHBoxLayout *&row);
// A filled button in color with white bold text.
void fill(QPushButton *button, const QColor &color, int radius = 6);
// An icon-only button without frame, for title bars.
void flat(QPushButton *button);
} // namespace SimtrialStyle
