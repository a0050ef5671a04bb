#pragma once

#include "core/ui/app_context.h"
#include "models/app_user.h"

#include <QString>
#include <QUrl>
#include <functional>
#include <memory>
#include <optional>

class QWidget;
struct PracticalLabQuestion;

// Pages that widgets and screens open but other parts of the app make: each part
// registers its maker here, in the AppContext, and the opener pushes what the maker
// returns, so widgets never know screens. A page without a maker is not offered.
struct PageTargets {
    // The in-app web page of an http(s) address; the user is the watermark's.
    std::function<QWidget *(const QUrl &url, const QString &title, const std::optional<AppUser> &user)> webPage;
    // The published study notes.
    std::function<QWidget *()> notesList;
    // The administrators' AI model page.
    std::function<QWidget *()> adminAiModel;
    // A lab's terminal page with its time limit.
    std::function<QWidget *(const PracticalLabQuestion &lab, int timeLimitMinutes)> labTerminal;

    // The context's targets, registered empty first where there are none yet.
    static PageTargets &of(AppContext &context)
    {
        auto targets = context.get<PageTargets>();
        if (!targets) {
            targets = std::make_shared<PageTargets>();
            context.set<PageTargets>(targets);
        }
        return *targets;
    }
};
