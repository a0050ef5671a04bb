#pragma once

#include "platform/terminal/terminal_cell.h"

#include <optional>
#include <vector>

// Lines laid out again at a new size: a screen's rows and the scrollback above it, each
// line its rows joined by their wrap marks. Plain cells in, plain cells out: libvterm is
// the terminal's business.
namespace Reflow {

// Nothing was written to the cell (a wide character's right half is not empty).
bool emptyCell(const TerminalCell &cell);
// An empty cell that shows nothing: a colour or weight for text it does not hold is unseen.
bool plainEmptyCell(const TerminalCell &cell);
void trimPlainEnd(std::vector<TerminalCell> &cells);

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
};

// Lines laid out at a new size.
struct Laid {
    std::vector<TerminalRow> scrollback; // above the screen, oldest first
    std::vector<TerminalRow> screen;     // from the top; the rows below them are blank
    Spot cursor;
    std::optional<Spot> saved; // on the screen's nearest row when its own left the screen
};

// The scrollback's lines and the screen's, laid out at `cols` on a screen of `rows`:
// the screen ends with the last line, keeping the cursor's line on it; the lines above
// go to the scrollback, and rows past the screen's foot are lost. The cursor and the
// saved cursor stay on their characters.
Laid layOut(std::vector<TerminalRow> history, Screen screen, int rows, int cols);

} // namespace Reflow
