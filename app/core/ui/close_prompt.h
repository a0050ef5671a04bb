#pragma once

#include <QCoro/QCoroTask>

class PageNavigator;

// A page that asks before the window closes over it, because closing would cut off
// what the user is doing (a running exam).
class ClosePrompt {
public:
    virtual ~ClosePrompt() = default;
    // Whether closing now needs the user's word.
    virtual bool asksBeforeClose() const = 0;
    // Asks; true lets the window close, once the page has kept what must be kept.
    virtual QCoro::Task<bool> confirmClose() = 0;
};

namespace ClosePrompts {
// Whether a page on the stack asks before the window closes.
bool anyAsks(const PageNavigator &pages);
// Asks those pages, the top one first; false once one keeps the window open.
QCoro::Task<bool> confirm(PageNavigator &pages);
} // namespace ClosePrompts
