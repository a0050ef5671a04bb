#include "platform/terminal/scrollback.h"

#include <iterator>
#include <utility>

bool Scrollback::push(TerminalRow row)
{
    if (m_limit == 0)
        return false;
    if (m_rows.empty() || !m_rows.back().wraps)
        ++m_lines;
    m_cells += qint64(row.cells.size());
    m_rows.push_back(std::move(row));
    return true;
}

TerminalRow Scrollback::popBack()
{
    TerminalRow row = std::move(m_rows.back());
    m_rows.pop_back();
    if (m_rows.empty() || !m_rows.back().wraps)
        --m_lines;
    m_cells -= qint64(row.cells.size());
    return row;
}

void Scrollback::popFront()
{
    const bool wraps = m_rows.front().wraps;
    m_cells -= qint64(m_rows.front().cells.size());
    m_rows.pop_front();
    // The row after a wrapped one starts what is left of its line.
    if (m_rows.empty())
        m_lines = 0;
    else if (!wraps)
        --m_lines;
}

std::vector<TerminalRow> Scrollback::takeAll()
{
    std::vector<TerminalRow> rows(std::make_move_iterator(m_rows.begin()), std::make_move_iterator(m_rows.end()));
    clear();
    return rows;
}

qint64 Scrollback::trim()
{
    qint64 dropped = 0;
    while (m_lines > m_limit) {
        bool wraps = true;
        while (wraps && !m_rows.empty()) {
            wraps = m_rows.front().wraps;
            popFront();
            ++dropped;
        }
    }
    while (!m_rows.empty() && m_cells > m_limit * CellsPerLine) {
        popFront();
        ++dropped;
    }
    return dropped;
}

qint64 Scrollback::clear()
{
    const qint64 dropped = qint64(m_rows.size());
    m_rows.clear();
    m_lines = 0;
    m_cells = 0;
    return dropped;
}
