#include "core/ui/bundled_image.h"

#include <QImageReader>

QPixmap bundledPng(const QString &path)
{
    QImageReader reader(path, "png");
    reader.setAutoDetectImageFormat(false);
    return QPixmap::fromImage(reader.read());
}
