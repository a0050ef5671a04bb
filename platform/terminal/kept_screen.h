#pragma once

#include "platform/terminal/reflow.h"

#include <optional>
#include <utility>

// The normal screen, kept whole while the alternate screen shows.
//
// libvterm 0.1.4 resizes the hidden normal screen along with the one shown: it keeps the
// rows and columns that still fit and fills the new cells with the pen of that moment.
// Nothing writes to the normal screen while the alternate one shows, so a copy taken on
// entering stays true; when the size changed meanwhile, the normal screen is laid out
// again from that copy on leaving, never from libvterm's cut one.
class KeptScreen {
public:
    void keep(Reflow::Screen normal)
    {
        for (TerminalRow &row : normal.rows)
            Reflow::trimPlainEnd(row.cells);
        m_screen = std::move(normal);
        m_resized = false;
    }
    void resized() { m_resized = true; }
    // On leaving: the copy to lay out again, when the size changed since it was kept.
    std::optional<Reflow::Screen> leave()
    {
        std::optional<Reflow::Screen> screen;
        if (m_resized)
            screen = std::move(m_screen);
        forget();
        return screen;
    }
    void forget()
    {
        m_screen.reset();
        m_resized = false;
    }

private:
    std::optional<Reflow::Screen> m_screen;
    bool m_resized = false;
};
