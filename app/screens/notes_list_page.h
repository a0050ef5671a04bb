#pragma once

#include <QWidget>
#include <functional>

class AppContext;

// Where the published-notes list registers itself in the AppContext, so screens that
// offer "view the notes" can open it: context.set<NotesListPage>(...). Unregistered,
// those screens offer nothing.
struct NotesListPage {
    std::function<QWidget *(AppContext &)> make;
};
