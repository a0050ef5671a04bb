#pragma once

#include "platform/terminal/reflow.h"

#include <optional>
#include <utility>

// The normal screen, kept whole while the alternate screen shows: the terminal's packed
// copy of it, its rows moved here on entering, not read again from libvterm.
//
// libvterm 0.1.4 resizes the hidden normal screen along with the one shown: it keeps the
// rows and columns that still fit and fills the new cells with the pen of that moment.
// Nothing writes to the normal screen while the alternate one shows, so the copy taken on
// entering stays true; when the size changed meanwhile, the normal screen is laid out
// again from it on leaving, never from libvterm's cut one.
class KeptScreen {
public:
    struct Left {
        Reflow::Screen screen;
        bool resized = false;
        bool reverseVideo = false; // as it was when the screen was kept
    };

    // `reverseVideo`: the screen-wide reverse video of the moment, which libvterm applies
    // to every cell it gives.
    void keep(Reflow::Screen normal, bool reverseVideo)
    {
        m_screen = std::move(normal);
        m_resized = false;
        m_reverseVideo = reverseVideo;
    }
    void resized() { m_resized = true; }
    // On leaving: the copy, and whether the size changed since it was kept.
    std::optional<Left> leave()
    {
        std::optional<Left> left;
        if (m_screen)
            left = Left{std::move(*m_screen), m_resized, m_reverseVideo};
        forget();
        return left;
    }
    void forget()
    {
        m_screen.reset();
        m_resized = false;
    }

private:
    std::optional<Reflow::Screen> m_screen;
    bool m_resized = false;
    bool m_reverseVideo = false;
};
