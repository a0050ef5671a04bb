#pragma once

#include "platform/terminal/terminal_cell.h"

#include <QtGlobal>
#include <algorithm>
#include <deque>
#include <optional>
#include <vector>

// The lines that left the top of the normal screen, oldest first, each kept whole (its
// rows joined by their wrap marks) and shown as rows at the terminal's width. A new width
// counts each line's rows again and lays out none: the rows are found when they are read.
// The last line may go on in the screen's first row (it is open). The limit counts lines,
// so a new width keeps every line; and cells, so that one line that never ends cannot fill
// the memory.
class Scrollback {
public:
    // As many cells as `limit` lines of this many columns.
    static constexpr qint64 CellsPerLine = 256;

    Scrollback(int limit, int width) : m_limit(std::max(0, limit)), m_width(std::max(1, width)) {}

    int limit() const { return m_limit; }
    int width() const { return m_width; }
    int rows() const { return m_lines.empty() ? 0 : int(m_lines.back().first + m_lines.back().rowCount - m_lines.front().first); }
    int lines() const { return int(m_lines.size()); }
    bool empty() const { return m_lines.empty(); }
    // The last line goes on in the screen's first row.
    bool open() const { return !m_lines.empty() && m_lines.back().text.wraps; }
    // The row `row` (0: the oldest) at the width; `blank` past its cells. Its wrap mark says
    // whether the line goes on in the next row (the last row of an open line: on the screen).
    RowCells row(int row, PackedCell blank) const;

    // Each line's rows counted at `cols`.
    void setWidth(int cols);
    // Adds a row at the bottom (a line open before goes on with it), past the limit too;
    // false where the limit is no rows.
    bool push(TerminalRow row);
    // The last row; the line it ended goes on on the screen.
    TerminalRow popBack();
    // The open line's cells, taken out.
    std::optional<TerminalRow> takeOpen();
    // The open line goes on with nothing: what continued it is gone.
    void close();
    // Drops the oldest lines (and, for one line too long, its first rows) past the limit;
    // returns how many rows left.
    qint64 trim();
    qint64 clear();

private:
    struct Line {
        TerminalRow text; // its cells from `begin`; text.wraps: it is open
        int begin = 0;    // cells before it were dropped (a line longer than the cell cap)
        int laid = 0;     // its rows hold the cells up to this one (an open line's all)
        int rowCount = 1;
        qint64 first = 0; // the number its first row has in the scrollback's count
        std::vector<int> starts; // a line with wide characters: its rows' first cells
        int walked = 0;          // ... counted up to this cell,
        int column = 0;          // ... which ended in this column of the last row

        bool wide() const { return !starts.empty(); }
    };

    void count(Line &line) const;
    void extend(Line &line, int from) const;
    void walk(Line &line) const;
    int rowStart(const Line &line, int row) const;
    int rowEnd(const Line &line, int row) const;
    void dropFirstRow();

    std::deque<Line> m_lines;
    int m_limit;
    int m_width;
    qint64 m_cells = 0;
};
