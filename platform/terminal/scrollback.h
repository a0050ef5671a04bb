#pragma once

#include "platform/terminal/terminal_cell.h"

#include <QtGlobal>
#include <algorithm>
#include <deque>
#include <vector>

// The rows that left the top of the normal screen, oldest first. Its limit counts lines
// (rows joined by their wrap marks), so a new width, which changes how many rows a line
// takes, keeps every line; and its cells, so that one line that never ends cannot fill
// the memory.
class Scrollback {
public:
    // As many cells as `limit` lines of this many columns.
    static constexpr qint64 CellsPerLine = 256;

    explicit Scrollback(int limit) : m_limit(std::max(0, limit)) {}

    int limit() const { return m_limit; }
    int rows() const { return int(m_rows.size()); }
    int lines() const { return m_lines; }
    bool empty() const { return m_rows.empty(); }
    const TerminalRow &operator[](size_t row) const { return m_rows[row]; }

    // Adds a row at the bottom, past the limit too; false where the limit is no rows.
    bool push(TerminalRow row);
    TerminalRow popBack();
    std::vector<TerminalRow> takeAll();
    // Drops the oldest lines (and, for one line too long, its first rows) past the limit;
    // returns how many rows left.
    qint64 trim();
    qint64 clear();

private:
    void popFront();

    std::deque<TerminalRow> m_rows;
    int m_limit;
    int m_lines = 0; // rows that start a line
    qint64 m_cells = 0;
};
