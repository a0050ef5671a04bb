#pragma once

#include "platform/terminal/scrollback.h"
#include "platform/terminal/terminal_cell.h"

#include <QtGlobal>
#include <optional>
#include <vector>

// A screen's lines laid out again at a new size, with the scrollback above it: each line its
// rows joined by their wrap marks. Packed cells in, packed cells out: libvterm is the
// terminal's business.
namespace Reflow {

// A cell on the screen. `waiting`: the cursor there stands after the cell's character,
// the next one starting a new row (libvterm's mark stands on a wide character's first
// column).
struct Spot {
    int row = 0;
    int col = 0;
    bool waiting = false;
};

// A screen as the re-flow reads it: every row at the screen's width (or short of it by
// blanks that show nothing), with its wrap mark; the cursor, and the cursor saved for it.
struct Screen {
    std::vector<TerminalRow> rows;
    Spot cursor;
    std::optional<Spot> saved;
    // The cursor stands where a carriage return left it, at the start of its line's last
    // row: that character's offset in the cursor's line (-1: the cursor is on it).
    std::optional<int> lineStart;
};

// The screen laid out at a new size.
struct Laid {
    std::vector<TerminalRow> screen; // from the top; the rows below them are blank
    Spot cursor;
    std::optional<Spot> saved; // on the screen's nearest row when its own left the screen
    // The rows the cursor's line is laid on (those on the screen).
    int lineFirst = 0;
    int lineEnd = 0;
    // With `Screen::lineStart`: that character's offset in the cursor's line.
    std::optional<int> lineStart;
    qint64 dropped = 0; // rows that went up past a scrollback that keeps none
};

// The screen's lines laid out at `cols` on a screen of `rows`, the scrollback taken to that
// width: the screen ends with the last line, keeping the cursor's line on it; lines above
// go to the scrollback or come down from it, and rows past the screen's foot are lost. The
// cursor and the saved cursor stay on their characters.
Laid layOut(Scrollback &history, Screen screen, int rows, int cols);

} // namespace Reflow
