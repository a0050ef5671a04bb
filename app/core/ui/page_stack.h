#pragma once

#include "core/ui/page_navigator.h"

// Whether a page is still among the navigator's pages; with no navigator, a page
// shown on its own counts as there.
inline bool isPageOnStack(const PageNavigator *navigator, const QWidget *page)
{
    if (!navigator)
        return true;
    for (int i = 0; i < navigator->depth(); ++i) {
        if (navigator->pageAt(i) == page)
            return true;
    }
    return false;
}

// Leaves the page if it is the one shown; a page under another stays.
inline void leavePage(PageNavigator *navigator, QWidget *page)
{
    if (navigator && navigator->currentPage() == page)
        navigator->pop();
}
