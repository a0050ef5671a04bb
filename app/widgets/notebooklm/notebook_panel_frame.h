#pragma once

#include <QApplication>
#include <QFrame>
#include <QMargins>
#include <QScrollArea>
#include <QString>
#include <QVBoxLayout>
#include <QWidget>

#include "core/localization.h"
#include "core/watch.h"
#include "services/notebooklm_service.h"
#include "widgets/card_frame.h"

#include <functional>

// A notebook panel: a header bar the panel fills, a scrolled list under it, and the
// items in that list that refresh() builds anew. The header comes first so that its
// controls come first in the Tab order.
inline QFrame *addNotebookPanelHeader(QWidget *panel, const QString &prefix)
{
    auto *outer = new QVBoxLayout(panel);
    outer->setContentsMargins(0, 0, 0, 0);
    outer->setSpacing(0);
    auto *header = new QFrame(panel);
    header->setObjectName(prefix + QStringLiteral("_header_bar"));
    return header;
}

// After the header is filled: the header, what goes between, and the list under them.
inline QVBoxLayout *addNotebookPanelList(QWidget *panel, QFrame *header, const QString &prefix,
                                         const QMargins &listMargins, int listSpacing, QScrollArea **scrollArea = nullptr,
                                         QWidget *between = nullptr)
{
    auto *outer = static_cast<QVBoxLayout *>(panel->layout());
    outer->addWidget(header);
    if (between)
        outer->addWidget(between);
    auto *scroll = new QScrollArea(panel);
    scroll->setObjectName(prefix + QStringLiteral("_scroll"));
    scroll->setWidgetResizable(true);
    scroll->setFrameShape(QFrame::NoFrame);
    scroll->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    auto *list = new QWidget;
    list->setObjectName(prefix + QStringLiteral("_list"));
    auto *listLayout = new QVBoxLayout(list);
    listLayout->setContentsMargins(listMargins);
    listLayout->setSpacing(listSpacing);
    scroll->setWidget(list);
    outer->addWidget(scroll, 1);
    if (scrollArea)
        *scrollArea = scroll;
    return listLayout;
}

// Retires the shown items for an empty container in their place; gives the name of
// the control inside them that had the focus, so placePanelItems() can give it back.
inline QString renewPanelItems(QWidget *&items, QVBoxLayout *listLayout, const QString &objectName, int spacing)
{
    const QString focused = items && items->isAncestorOf(QApplication::focusWidget())
                                ? QApplication::focusWidget()->objectName()
                                : QString();
    if (items) {
        listLayout->removeWidget(items);
        WidgetText::retire(items);
    }
    items = new QWidget(listLayout->parentWidget());
    items->setObjectName(objectName);
    auto *layout = new QVBoxLayout(items);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(spacing);
    return focused;
}

inline void placePanelItems(QWidget *items, QVBoxLayout *listLayout, int index, const QString &focused)
{
    listLayout->insertWidget(index, items);
    if (!focused.isEmpty()) {
        if (auto *again = items->findChild<QWidget *>(focused))
            again->setFocus();
    }
}

// A panel is built anew in each language, and when the session changes in what it
// shows; changes elsewhere in the session leave it as it was.
inline Subscription followNotebookSession(QWidget *panel, NotebookLMService &service, std::function<void()> refresh,
                                          std::function<bool()> shownChanged)
{
    QObject::connect(&Localization::instance(), &LocalizationSignals::localeChanged, panel, refresh);
    return service.sessionRevision().subscribe(
        panel,
        [refresh, shownChanged = std::move(shownChanged)](quint64) {
            if (shownChanged())
                refresh();
        },
        WatchReplay::NewOnly);
}
