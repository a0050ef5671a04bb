#include "core/ui/accessible_scroll_area.h"

#include <QAbstractScrollArea>
#include <QAccessibleWidget>
#include <QScrollBar>

namespace {

class ScrollAreaAccessible : public QAccessibleWidget {
public:
    explicit ScrollAreaAccessible(QAbstractScrollArea *area) : QAccessibleWidget(area, QAccessible::Client) {}

    bool isValid() const override { return QAccessibleWidget::isValid() && area()->viewport(); }

    int childCount() const override { return int(parts().size()); }

    QAccessibleInterface *child(int index) const override
    {
        const QWidgetList list = parts();
        return index >= 0 && index < list.size() ? QAccessible::queryAccessibleInterface(list.at(index)) : nullptr;
    }

    int indexOfChild(const QAccessibleInterface *child) const override
    {
        if (!child || !child->object() || !child->object()->isWidgetType())
            return -1;
        return int(parts().indexOf(static_cast<QWidget *>(child->object())));
    }

    QAccessibleInterface *childAt(int x, int y) const override
    {
        if (!area() || !area()->isVisible())
            return nullptr;
        for (QWidget *part : parts()) {
            if (QRect(part->mapToGlobal(QPoint(0, 0)), part->size()).contains(x, y))
                return QAccessible::queryAccessibleInterface(part);
        }
        return nullptr;
    }

private:
    QAbstractScrollArea *area() const { return static_cast<QAbstractScrollArea *>(object()); }

    QWidgetList parts() const
    {
        QWidgetList list;
        QAbstractScrollArea *a = area();
        if (!a)
            return list;
        if (QWidget *viewport = a->viewport())
            list << viewport;
        // A bar counts in the container Qt keeps it in (not where a caller put its own).
        const auto shownIn = [](QScrollBar *bar, QLatin1StringView container) -> QWidget * {
            if (!bar || !bar->isVisible() || !bar->parentWidget())
                return nullptr;
            return bar->parentWidget()->objectName() == container ? bar->parentWidget() : nullptr;
        };
        if (QWidget *h = shownIn(a->horizontalScrollBar(), QLatin1StringView("qt_scrollarea_hcontainer")))
            list << h;
        if (QWidget *v = shownIn(a->verticalScrollBar(), QLatin1StringView("qt_scrollarea_vcontainer")))
            list << v;
        if (QWidget *corner = a->cornerWidget(); corner && corner->isVisible())
            list << corner;
        return list;
    }
};

QAccessibleInterface *scrollAreaAccessible(const QString &className, QObject *object)
{
    // Asked with each class name from the object's own up to QObject; these two are the
    // names Qt answers with its scroll-area interface, so a view that Qt gives an
    // interface of its own (asked first, with a more derived name) keeps it.
    if (className != QLatin1StringView("QScrollArea") && className != QLatin1StringView("QAbstractScrollArea"))
        return nullptr;
    if (auto *area = qobject_cast<QAbstractScrollArea *>(object))
        return new ScrollAreaAccessible(area);
    return nullptr;
}

} // namespace

void installAccessibleScrollAreas() { QAccessible::installFactory(scrollAreaAccessible); }
