#pragma once

#include <QString>
#include <QWidget>

namespace Test {

// The first visible T under root with this object name; null when none is shown.
template <typename T = QWidget>
T *visibleChild(QWidget *root, const QString &name)
{
    for (T *widget : root->findChildren<T *>(name))
        if (widget->isVisible())
            return widget;
    return nullptr;
}

} // namespace Test
