#include "platform/terminal/reflow.h"

#include <algorithm>
#include <iterator>
#include <utility>

namespace Reflow {

namespace {
bool blankRow(const TerminalRow &row)
{
    return std::all_of(row.cells.begin(), row.cells.end(), [](const PackedCell &cell) { return cell.plainEmpty(); });
}

// A spot followed through the layout: its row among the old ones and its offset in that
// row, then its offset in its line's cells, then where it is laid.
struct Follow {
    size_t row = 0;
    int offsetInRow = 0;
    int offset = -1;
    Spot at{-1, 0, false};
};

void appendCell(TerminalRow &to, const TerminalRow &from, int index)
{
    const PackedCell cell = from.cells[size_t(index)];
    if (cell.hasMarks()) {
        if (const CellMarks *marks = from.marksOf(index)) {
            to.marks.push_back(*marks);
            to.marks.back().cell = to.size();
        }
    }
    to.cells.push_back(cell);
}
} // namespace

// As xterm.js and VTE do: a wide character never split, cells keeping their looks, the
// cursor on its character.
//
// The cursor's own line is laid out again too, although a shell redraws its line after a
// window change: a device's console keeps printing without redrawing (a configuration
// scrolling by, a debug stream), and its output must go on where it left off. A shell
// that does redraw sees its line moved, as in xterm.js and VTE.
//
// Where a carriage return left the cursor at the start of its line's last row, the cursor
// follows that character, in every layout until something is written (the program may
// write the line again), and the row its line now ends on is given: a line feed from there
// is to go below the whole line, where following the character alone would drop it into a
// row the line goes on in (narrower) or leave it in the middle of a row (wider). A line
// longer from there than the screen is high puts the cursor at the start of its last row
// instead, as no row of it may be lost below the screen.
Laid layOut(Scrollback &history, Screen screen, int rows, int cols)
{
    history.setWidth(cols);
    std::vector<TerminalRow> old;
    if (std::optional<TerminalRow> open = history.takeOpen())
        old.push_back(std::move(*open));
    const size_t above = old.size();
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
        const TerminalRow &row = screen.rows[size_t(spot.row)];
        const int width = spot.col < row.size() ? row.cells[size_t(spot.col)].width() : 1;
        return Follow{above + size_t(spot.row), spot.col + (spot.waiting ? std::max(1, width) : 0)};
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
    int lineFirst = 0; // the rows the cursor's line is laid on
    int lineEnd = -1;
    for (int row = 0; row <= lastRow; ++row) {
        TerminalRow line = std::move(screen.rows[size_t(row)]);
        line.trimPlainEnd();
        old.push_back(std::move(line));
    }
    std::vector<Follow *> follows{&cursor};
    if (saved)
        follows.push_back(&*saved);
    std::optional<int> lineStart = screen.lineStart;
    // A cursor saved where the cursor stands goes where the cursor goes.
    const bool savedAtCursor = saved && saved->row == cursor.row && saved->offsetInRow == cursor.offsetInRow;

    std::vector<TerminalRow> laid;
    TerminalRow cells;
    for (size_t first = 0; first < old.size();) {
        size_t last = first;
        while (last + 1 < old.size() && old[last].wraps)
            ++last;
        cells.cells.clear();
        cells.marks.clear();
        for (Follow *f : follows)
            f->offset = -1;
        for (size_t n = first; n <= last; ++n) {
            TerminalRow &part = old[n];
            // The blank a wide character left at the edge is no text.
            const int end = n < last ? part.content() : part.size();
            for (Follow *f : follows) {
                if (n == f->row)
                    f->offset = cells.size() + f->offsetInRow;
            }
            cells.append(part, 0, end);
        }
        const int content = cells.content();
        const bool cursorLine = cursor.row >= first && cursor.row <= last;
        if (cursorLine)
            lineFirst = int(laid.size());
        if (cursorLine && lineStart) {
            if (*lineStart < 0)
                lineStart = cursor.offset;
            else
                cursor.offset = *lineStart;
            if (savedAtCursor)
                saved->offset = cursor.offset;
        }

        laid.emplace_back();
        laid.back().cells.reserve(size_t(std::min(cols, cells.size())));
        int col = 0;
        for (int n = 0; n < content; ++n) {
            const PackedCell c = cells.cells[size_t(n)];
            if (c.width() == 0)
                continue; // goes with its left half
            const int width = c.width() == 2 ? 2 : 1;
            if (col + width > cols) {
                laid.back().wraps = true;
                laid.emplace_back();
                laid.back().cells.reserve(size_t(cols));
                col = 0;
            }
            for (Follow *f : follows) {
                if (n == f->offset || (width == 2 && n + 1 == f->offset))
                    f->at = {int(laid.size() - 1), col + (n == f->offset ? 0 : 1), false};
            }
            appendCell(laid.back(), cells, n);
            if (width == 2) {
                // The right half, in its left half's looks.
                PackedCell half = c;
                half.setText(0, 0, false);
                laid.back().cells.push_back(half);
            }
            col += width;
        }
        const int textRow = int(laid.size() - 1);
        const int textEnd = col;
        // Blanks with looks (an erased bar) after the text, as far as the row has room.
        for (int n = content; n < cells.size() && col < cols; ++n, ++col)
            appendCell(laid.back(), cells, n);
        if (cursorLine)
            lineEnd = textRow;
        for (Follow *f : follows) {
            if (f->offset < content || f->at.row >= 0)
                continue;
            // After the text: right after it, or waiting at the edge for the next character.
            const int wanted = textEnd + (f->offset - content);
            f->at = {textRow, std::min(wanted, cols - 1), wanted == cols};
            // libvterm waits on a wide character's first column.
            const auto &row = laid[size_t(textRow)].cells;
            if (f->at.waiting && int(row.size()) == cols && row.back().width() == 0)
                f->at.col = cols - 2;
        }
        first = last + 1;
    }
    for (Follow *f : follows) {
        if (f->at.row < 0)
            f->at = {int(laid.size() - 1), 0, false};
    }
    if (lineStart && lineEnd - cursor.at.row >= rows) {
        cursor.at = {lineEnd, 0, false};
        if (savedAtCursor)
            saved->at = cursor.at;
    }

    // The screen ends with the last line, keeping the cursor on it; what is above goes to
    // the scrollback (or comes down from it), and what is below the screen is lost.
    Laid out;
    const qint64 historyRows = history.rows();
    const qint64 total = historyRows + qint64(laid.size());
    const qint64 top = std::min(std::max<qint64>(0, total - rows), historyRows + cursor.at.row);
    // A laid row's index plus `shift` is its row on the screen.
    const int shift = int(historyRows - top);
    if (shift > 0) {
        out.screen.resize(size_t(shift));
        for (int n = shift - 1; n >= 0; --n)
            out.screen[size_t(n)] = history.popBack();
    }
    for (int n = 0; n < -shift; ++n) {
        TerminalRow &row = laid[size_t(n)];
        row.trimPlainEnd();
        if (!history.push(std::move(row)))
            ++out.dropped;
    }
    for (int n = std::max(0, -shift); n < int(laid.size()) && int(out.screen.size()) < rows; ++n)
        out.screen.push_back(std::move(laid[size_t(n)]));
    // The line cut at the bottom goes on with nothing.
    if (int(out.screen.size()) == rows)
        out.screen.back().wraps = false;
    out.cursor = {cursor.at.row + shift, cursor.at.col, cursor.at.waiting};
    out.lineFirst = std::clamp(lineFirst + shift, 0, out.cursor.row);
    out.lineEnd = std::clamp(lineEnd + shift, out.cursor.row, rows - 1);
    if (lineStart && *lineStart >= 0)
        out.lineStart = lineStart;
    if (saved || savedBelow) {
        Spot spot = saved ? saved->at : Spot{int(laid.size()) - 1 + savedBelow->row - lastRow, savedBelow->col, false};
        spot.row += shift;
        if (spot.row < 0 || spot.row >= rows)
            spot = {std::clamp(spot.row, 0, rows - 1), spot.col, false};
        spot.col = std::min(spot.col, cols - 1);
        out.saved = spot;
    }
    return out;
}

} // namespace Reflow
