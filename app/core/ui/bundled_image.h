#pragma once

#include <QPixmap>
#include <QString>

// A PNG picture from the bundle (a resource path), or a null pixmap when it cannot be
// read. Read as PNG outright: a reader left to guess the format first loads every
// image format plug-in to ask whether it knows the file, a cost the first page pays.
QPixmap bundledPng(const QString &path);
