#pragma once

#include <QCoro/QCoroTask>

class PageNavigator;

// Something that asks before the window closes, because closing would cut off what the
// user is doing (a page: a running exam) or lose what is not yet kept (the app: a
// notebook change whose save failed).
class ClosePrompt {
public:
    virtual ~ClosePrompt() = default;
    // Whether closing now needs the user's word.
    virtual bool asksBeforeClose() const = 0;
    // Asks; true lets the window close, once the page has kept what must be kept.
    virtual QCoro::Task<bool> confirmClose() = 0;
    // The user asked to close again while confirmClose runs: a prompt that is still
    // waiting quietly may show what it waits for now.
    virtual void closeRequestedAgain() {}
};

namespace ClosePrompts {
// Prompts of the whole app rather than of a page, asked after the pages while they are
// registered (a prompt removes itself before it goes).
void add(ClosePrompt *prompt);
void remove(ClosePrompt *prompt);
// Whether a page on the stack, or a prompt of the app, asks before the window closes.
bool anyAsks(const PageNavigator &pages);
// Asks those pages, the top one first, then the app's prompts; false once one keeps
// the window open.
QCoro::Task<bool> confirm(PageNavigator &pages);
// Tells the app's prompts that the user asked to close again while confirm runs.
void closeRequestedAgain();
} // namespace ClosePrompts
