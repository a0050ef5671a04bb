#pragma once

#include <QColor>
#include <QIcon>
#include <QPixmap>
#include <QString>

class QLabel;
class QWidget;

// Icons of the Material Icons font (Debian's fonts-material-design-icons-iconfont),
// drawn by their names. The names and code points come from the font package's
// codepoints list. Without the font every icon is empty and every glyph an empty text,
// so screens still work (only without pictures).
namespace MaterialIcons {
// The font's family, or an empty text when the font is not installed.
QString family();
// The glyph of an icon name ("zoom_in"), or an empty text for an unknown name.
QString glyph(const QString &name);
bool has(const QString &name);
// The icon drawn in color at size pixels (sharp on high-density screens).
QPixmap pixmap(const QString &name, const QColor &color, int size = 24, qreal devicePixelRatio = 1.0);
QIcon icon(const QString &name, const QColor &color, int size = 24);
// A fixed-size label showing the icon; objectName is "icon_<name>".
QLabel *label(const QString &name, const QColor &color, int size = 24, QWidget *parent = nullptr);
} // namespace MaterialIcons
