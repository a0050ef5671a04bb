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
} // namespace

// As xterm.js and VTE do: a wide character never split, cells keeping their looks, the
// cursor on its character.
Laid layOut(std::vector<TerminalRow> history, Screen screen, int rows, int cols)
{
    const Spot at = screen.cursor;
    // Rows below the cursor up to the last one written.
    int lastRow = at.row;
    for (int row = int(screen.rows.size()) - 1; row > at.row; --row) {
        if (!blankRow(screen.rows[size_t(row)])) {
            lastRow = row;
            break;
        }
    }
    // A cursor waiting at the edge stands after its character.
    const auto &cursorRow = screen.rows[size_t(at.row)].cells;
    const int cursorWidth = at.col < int(cursorRow.size()) ? cursorRow[size_t(at.col)].width : 1;
    const int cursorOffsetInRow = at.col + (at.waiting ? std::max(1, cursorWidth) : 0);
    std::vector<TerminalRow> old = std::move(history);
    const size_t cursorLine = old.size() + size_t(at.row);
    for (int row = 0; row <= lastRow; ++row) {
        TerminalRow line = std::move(screen.rows[size_t(row)]);
        trimPlainEnd(line.cells);
        old.push_back(std::move(line));
    }

    std::vector<TerminalRow> laid;
    Spot cursorAt{-1, 0, false};
    for (size_t first = 0; first < old.size();) {
        size_t last = first;
        while (last + 1 < old.size() && old[last].wraps)
            ++last;
        std::vector<TerminalCell> cells;
        int cursorOffset = -1;
        for (size_t n = first; n <= last; ++n) {
            std::vector<TerminalCell> &part = old[n].cells;
            // The blank a wide character left at the edge is no text.
            if (n < last) {
                while (!part.empty() && emptyCell(part.back()))
                    part.pop_back();
            }
            if (n == cursorLine)
                cursorOffset = int(cells.size()) + cursorOffsetInRow;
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
            if (n == cursorOffset || (width == 2 && n + 1 == cursorOffset))
                cursorAt = {int(laid.size() - 1), col + (n == cursorOffset ? 0 : 1), false};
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
        if (cursorOffset >= content && cursorAt.row < 0) {
            // After the text: right after it, or waiting at the edge for the next character.
            const int wanted = textEnd + (cursorOffset - content);
            cursorAt = {textRow, std::min(wanted, cols - 1), wanted == cols};
            // libvterm waits on a wide character's first column.
            const auto &row = laid[size_t(textRow)].cells;
            if (cursorAt.waiting && int(row.size()) == cols && row.back().width == 0)
                cursorAt.col = cols - 2;
        }
        first = last + 1;
    }
    if (cursorAt.row < 0)
        cursorAt = {int(laid.size() - 1), 0, false};

    // The screen ends with the last line, keeping the cursor on it; what is above goes to
    // the scrollback, and what is below the screen is lost.
    Laid out;
    const int total = int(laid.size());
    const int top = std::min(std::max(0, total - rows), cursorAt.row);
    for (int n = 0; n < top; ++n) {
        trimPlainEnd(laid[size_t(n)].cells);
        out.scrollback.push_back(std::move(laid[size_t(n)]));
    }
    for (int n = top; n < std::min(total, top + rows); ++n)
        out.screen.push_back(std::move(laid[size_t(n)]));
    // The line cut at the bottom goes on with nothing.
    if (int(out.screen.size()) == rows)
        out.screen.back().wraps = false;
    out.cursor = {cursorAt.row - top, cursorAt.col, cursorAt.waiting};
    return out;
}

} // namespace Reflow
