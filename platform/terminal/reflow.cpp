#include "platform/terminal/reflow.h"

#include <algorithm>
#include <iterator>
#include <utility>

namespace Reflow {

bool emptyCell(const TerminalCell &cell)
{
    return cell.text.isEmpty() && cell.width == 1;
}

bool plainEmptyCell(const TerminalCell &cell)
{
    return emptyCell(cell) && !cell.underline && !cell.strike && !cell.reverse && cell.defaultBackground;
}

void trimPlainEnd(std::vector<TerminalCell> &cells)
{
    while (!cells.empty() && plainEmptyCell(cells.back()))
        cells.pop_back();
}

namespace {
bool blankRow(const TerminalRow &row)
{
    return std::all_of(row.cells.begin(), row.cells.end(), plainEmptyCell);
}

// A spot followed through the layout: its row among the old ones and its offset in that
// row, then its offset in its line's cells, then where it is laid.
struct Follow {
    size_t row = 0;
    int offsetInRow = 0;
    int offset = -1;
    Spot at{-1, 0, false};
};
} // namespace

// As xterm.js and VTE do: a wide character never split, cells keeping their looks, the
// cursor on its character.
//
// The cursor's own line is laid out again too, although a shell redraws its line after a
// window change: a device's console keeps printing without redrawing (a configuration
// scrolling by, a debug stream), and its output must go on where it left off. A shell
// that does redraw sees its line moved, as in xterm.js and VTE.
Laid layOut(std::vector<TerminalRow> history, Screen screen, int rows, int cols)
{
    const int screenRows = int(screen.rows.size());
    const Spot at = screen.cursor;
    // Rows below the cursor up to the last one written.
    int lastRow = at.row;
    for (int row = screenRows - 1; row > at.row; --row) {
        if (!blankRow(screen.rows[size_t(row)])) {
            lastRow = row;
            break;
        }
    }
    // A spot waiting at the edge stands after its character.
    auto follow = [&](const Spot &spot) {
        const auto &cells = screen.rows[size_t(spot.row)].cells;
        const int width = spot.col < int(cells.size()) ? cells[size_t(spot.col)].width : 1;
        return Follow{history.size() + size_t(spot.row), spot.col + (spot.waiting ? std::max(1, width) : 0)};
    };
    Follow cursor = follow(at);
    std::optional<Follow> saved;
    // A saved cursor below every written row keeps its distance from the last one.
    std::optional<Spot> savedBelow;
    if (screen.saved) {
        const Spot spot{std::clamp(screen.saved->row, 0, screenRows - 1), std::max(0, screen.saved->col), screen.saved->waiting};
        if (spot.row <= lastRow)
            saved = follow(spot);
        else
            savedBelow = spot;
    }
    std::vector<TerminalRow> old = std::move(history);
    for (int row = 0; row <= lastRow; ++row) {
        TerminalRow line = std::move(screen.rows[size_t(row)]);
        trimPlainEnd(line.cells);
        old.push_back(std::move(line));
    }
    std::vector<Follow *> follows{&cursor};
    if (saved)
        follows.push_back(&*saved);

    std::vector<TerminalRow> laid;
    for (size_t first = 0; first < old.size();) {
        size_t last = first;
        while (last + 1 < old.size() && old[last].wraps)
            ++last;
        std::vector<TerminalCell> cells;
        for (Follow *f : follows)
            f->offset = -1;
        for (size_t n = first; n <= last; ++n) {
            std::vector<TerminalCell> &part = old[n].cells;
            // The blank a wide character left at the edge is no text.
            if (n < last) {
                while (!part.empty() && emptyCell(part.back()))
                    part.pop_back();
            }
            for (Follow *f : follows) {
                if (n == f->row)
                    f->offset = int(cells.size()) + f->offsetInRow;
            }
            cells.insert(cells.end(), std::make_move_iterator(part.begin()), std::make_move_iterator(part.end()));
        }
        int content = int(cells.size());
        while (content > 0 && emptyCell(cells[size_t(content - 1)]))
            --content;

        laid.emplace_back();
        int col = 0;
        for (int n = 0; n < content; ++n) {
            TerminalCell &c = cells[size_t(n)];
            if (c.width == 0)
                continue; // goes with its left half
            const int width = std::min(2, std::max(1, c.width));
            if (col + width > cols) {
                laid.back().wraps = true;
                laid.emplace_back();
                col = 0;
            }
            for (Follow *f : follows) {
                if (n == f->offset || (width == 2 && n + 1 == f->offset))
                    f->at = {int(laid.size() - 1), col + (n == f->offset ? 0 : 1), false};
            }
            laid.back().cells.push_back(std::move(c));
            if (width == 2) {
                TerminalCell half;
                if (n + 1 < content && cells[size_t(n + 1)].width == 0)
                    half = std::move(cells[size_t(n + 1)]);
                half.text.clear();
                half.width = 0;
                laid.back().cells.push_back(std::move(half));
            }
            col += width;
        }
        const int textRow = int(laid.size() - 1);
        const int textEnd = col;
        // Blanks with looks (an erased bar) after the text, as far as the row has room.
        for (int n = content; n < int(cells.size()) && col < cols; ++n, ++col)
            laid.back().cells.push_back(std::move(cells[size_t(n)]));
        for (Follow *f : follows) {
            if (f->offset < content || f->at.row >= 0)
                continue;
            // After the text: right after it, or waiting at the edge for the next character.
            const int wanted = textEnd + (f->offset - content);
            f->at = {textRow, std::min(wanted, cols - 1), wanted == cols};
            // libvterm waits on a wide character's first column.
            const auto &row = laid[size_t(textRow)].cells;
            if (f->at.waiting && int(row.size()) == cols && row.back().width == 0)
                f->at.col = cols - 2;
        }
        first = last + 1;
    }
    for (Follow *f : follows) {
        if (f->at.row < 0)
            f->at = {int(laid.size() - 1), 0, false};
    }

    // The screen ends with the last line, keeping the cursor on it; what is above goes to
    // the scrollback, and what is below the screen is lost.
    Laid out;
    const int total = int(laid.size());
    const int top = std::min(std::max(0, total - rows), cursor.at.row);
    for (int n = 0; n < top; ++n) {
        trimPlainEnd(laid[size_t(n)].cells);
        out.scrollback.push_back(std::move(laid[size_t(n)]));
    }
    for (int n = top; n < std::min(total, top + rows); ++n)
        out.screen.push_back(std::move(laid[size_t(n)]));
    // The line cut at the bottom goes on with nothing.
    if (int(out.screen.size()) == rows)
        out.screen.back().wraps = false;
    out.cursor = {cursor.at.row - top, cursor.at.col, cursor.at.waiting};
    if (saved || savedBelow) {
        Spot spot = saved ? saved->at : Spot{total - 1 + savedBelow->row - lastRow, savedBelow->col, false};
        spot.row -= top;
        if (spot.row < 0 || spot.row >= rows)
            spot = {std::clamp(spot.row, 0, rows - 1), spot.col, false};
        spot.col = std::min(spot.col, cols - 1);
        out.saved = spot;
    }
    return out;
}

} // namespace Reflow
