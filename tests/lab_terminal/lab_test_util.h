#pragma once

#include "core/ui/app_style.h"

#include <QApplication>
#include <QDir>
#include <QString>
#include <QWidget>

namespace LabTest {
// Renders a widget at the given size; saved only when SIMTRIAL_SCREENSHOTS names a folder.
inline QImage render(QWidget &widget, int width, int height, const QString &name)
{
    widget.resize(width, height);
    widget.show();
    QApplication::processEvents();
    const QImage image = widget.grab().toImage();
    const QString folder = qEnvironmentVariable("SIMTRIAL_SCREENSHOTS");
    if (!folder.isEmpty()) {
        QDir().mkpath(folder);
        image.save(folder + QLatin1Char('/') + name + QStringLiteral(".png"));
    }
    return image;
}

inline void useAppStyle()
{
    applyAppStyle(*qobject_cast<QApplication *>(QCoreApplication::instance()));
}
} // namespace LabTest
