#include "core/ui/close_prompt.h"

#include "core/ui/page_navigator.h"

#include <QList>
#include <algorithm>
#include <QPointer>

namespace {
ClosePrompt *promptOf(QWidget *page)
{
    auto *prompt = dynamic_cast<ClosePrompt *>(page);
    return prompt && prompt->asksBeforeClose() ? prompt : nullptr;
}

QList<ClosePrompt *> &appPrompts()
{
    static QList<ClosePrompt *> prompts;
    return prompts;
}
} // namespace

void ClosePrompts::add(ClosePrompt *prompt)
{
    if (!appPrompts().contains(prompt))
        appPrompts().append(prompt);
}

void ClosePrompts::remove(ClosePrompt *prompt) { appPrompts().removeAll(prompt); }

void ClosePrompts::closeRequestedAgain()
{
    // A copy: a prompt may remove itself meanwhile.
    const QList<ClosePrompt *> standing = appPrompts();
    for (ClosePrompt *prompt : standing) {
        if (appPrompts().contains(prompt))
            prompt->closeRequestedAgain();
    }
}

bool ClosePrompts::anyAsks(const PageNavigator &pages)
{
    for (int i = 0; i < pages.depth(); ++i) {
        if (promptOf(pages.pageAt(i)))
            return true;
    }
    return std::any_of(appPrompts().cbegin(), appPrompts().cend(),
                       [](const ClosePrompt *prompt) { return prompt->asksBeforeClose(); });
}

QCoro::Task<bool> ClosePrompts::confirm(PageNavigator &pages)
{
    QList<QPointer<QWidget>> stack;
    for (int i = pages.depth() - 1; i >= 0; --i)
        stack.append(pages.pageAt(i));
    for (const QPointer<QWidget> &page : stack) {
        // Asked in turn: a page may have gone, or stopped needing an answer, meanwhile.
        ClosePrompt *prompt = page ? promptOf(page) : nullptr;
        if (!prompt)
            continue;
        const bool close = co_await prompt->confirmClose();
        if (!close)
            co_return false;
    }
    // Asked in turn as well: one may have been removed while another asked.
    const QList<ClosePrompt *> standing = appPrompts();
    for (ClosePrompt *prompt : standing) {
        if (!appPrompts().contains(prompt) || !prompt->asksBeforeClose())
            continue;
        const bool close = co_await prompt->confirmClose();
        if (!close)
            co_return false;
    }
    co_return true;
}
