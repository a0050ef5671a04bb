/*
 * Keeps the history as whole lines and works out their rows from the current width. Cells before a
 * line's `begin` are already dropped, `laid` is where the cells that take up rows end, and
 * `starts` records row starts only where wide characters make them irregular. `push` and `popBack`
 * work at the newest end, `trim` at the oldest, and `setWidth` lays every line out again. Whatever
 * changes a line must keep its row count, its `first` and the shared `m_cells` in step. `push`
 * applies no size limit itself; `trim` does.
 */
#include "platform/terminal/scrollback.h"

#include <utility>

namespace {
// Cells dropped from a line's front are let go of once they are this many and half of it.
constexpr int kCompactAfter = 4096;

bool anyWide(const TerminalRow &text, int from, int to)
{
    for (int i = from; i < to; ++i) {
        if (text.cells[size_t(i)].width() == 2)
            return true;
    }
    return false;
}
} // namespace

// A line's rows as a re-flow lays them: a wide character never split (it starts the next
// row, leaving the last column blank), its right half with it.
void Scrollback::walk(Line &line) const
{
    // Goes on from `walked` and `column`, so added cells cost no second pass over the old ones.
    // The line's first start must already be recorded. At width 5, a wide character after four
    // narrow ones would need columns 4 and 5, so a row starts at it.
    for (int i = line.walked; i < line.laid; ++i) {
        const int width = line.text.cells[size_t(i)].width();
        if (width == 0)
            continue; // goes with its left half
        const int columns = width == 2 ? 2 : 1;
        // Without the check for column 0, a wide character at width 1 would leave an empty row
        // before it.
        if (line.column > 0 && line.column + columns > m_width) {
            line.starts.push_back(i);
            line.column = 0;
        }
        line.column += columns;
    }
    line.walked = std::max(line.walked, line.laid);
    line.rowCount = int(line.starts.size());
}

void Scrollback::count(Line &line) const
{
    // A line that goes on is laid in full, a finished one up to its content, so blanks after the
    // text add no rows. Content may end before `begin` once front rows are gone, hence the
    // maximum.
    line.laid = line.text.wraps ? line.text.size() : std::max(line.begin, line.text.content());
    line.starts.clear();
    if (anyWide(line.text, line.begin, line.laid)) {
        line.starts.push_back(line.begin);
        line.walked = line.begin;
        line.column = 0;
        walk(line);
    } else {
        // Rounded up, and an empty line still takes one row: 161 cells at width 80 make 3 rows.
        line.rowCount = std::max(1, (line.laid - line.begin + m_width - 1) / m_width);
    }
}

// After cells from `from` on were added to the line.
void Scrollback::extend(Line &line, int from) const
{
    const int laid = line.text.wraps ? line.text.size() : std::max(line.begin, line.text.content());
    // Two cases need a full count: the first wide character in a line so far laid by division, and
    // an end that has moved back behind cells already walked.
    if ((!line.wide() && anyWide(line.text, from, laid)) || (line.wide() && laid < line.walked)) {
        count(line);
        return;
    }
    line.laid = laid;
    if (line.wide())
        walk(line);
    else
        line.rowCount = std::max(1, (line.laid - line.begin + m_width - 1) / m_width);
}

// The result is an index into the line's text, dropped cells included: with `begin` at 160 and
// width 80, row 2 starts at 320.
int Scrollback::rowStart(const Line &line, int row) const
{
    return line.wide() ? line.starts[size_t(row)] : line.begin + row * m_width;
}

// Past the row's last cell: the next row's first, or, for the last row, as far as the width
// reaches (blanks with looks after the text).
int Scrollback::rowEnd(const Line &line, int row) const
{
    if (row + 1 < line.rowCount)
        return rowStart(line, row + 1);
    return std::min(line.text.size(), rowStart(line, row) + m_width);
}

RowCells Scrollback::row(int row, PackedCell blank) const
{
    // `first` keeps growing as front rows are dropped, so rows are counted from the front line's
    // value. With lines at 10, 13 and 14, row 2 is target 12, the third row of the line at 10.
    // There must be at least one line.
    const qint64 target = m_lines.front().first + row;
    auto found = std::upper_bound(m_lines.begin(), m_lines.end(), target,
                                  [](qint64 value, const Line &line) { return value < line.first; });
    const Line &line = *std::prev(found);
    const int k = int(target - line.first);
    const int start = rowStart(line, k);
    const bool wraps = k + 1 < line.rowCount || line.text.wraps;
    return RowCells(&line.text, start, std::max(0, rowEnd(line, k) - start), wraps, blank);
}

void Scrollback::setWidth(int cols)
{
    // The width is a divisor in the row counts, so it may not be 0.
    cols = std::max(1, cols);
    if (cols == m_width)
        return;
    m_width = cols;
    qint64 first = 0;
    for (Line &line : m_lines) {
        count(line);
        line.first = first;
        first += line.rowCount;
    }
}

// False means that no history is kept and the row is lost. A row joins the last line while that
// one is open; otherwise it starts a line.
bool Scrollback::push(TerminalRow row)
{
    if (m_limit == 0)
        return false;
    const bool joins = open();
    if (!joins) {
        const qint64 first = m_lines.empty() ? 0 : m_lines.back().first + m_lines.back().rowCount;
        m_lines.emplace_back();
        m_lines.back().first = first;
    }
    Line &line = m_lines.back();
    const int from = line.text.size();
    if (line.text.cells.empty())
        line.text = std::move(row);
    else
        line.text.append(row, 0, row.size());
    line.text.wraps = row.wraps;
    // The blank a wide character left at the edge is no text: the line goes on after it.
    if (line.text.wraps)
        line.text.truncate(std::max(from, line.text.content()));
    // Counted after the blank is cut. The cut stops at `from`, so cells of earlier rows stay and
    // the sum cannot shrink here.
    m_cells += line.text.size() - from;
    if (joins)
        extend(line, from);
    else
        count(line);
    return true;
}

// Needs at least one line. With 200 cells at width 80 it returns the 40 from cell 160 on and
// leaves a line of 160 cells in 2 rows.
TerminalRow Scrollback::popBack()
{
    Line &line = m_lines.back();
    const int last = line.rowCount - 1;
    const int start = rowStart(line, last);
    TerminalRow out;
    out.append(line.text, start, rowEnd(line, last));
    out.wraps = line.text.wraps;
    if (last == 0) {
        m_cells -= line.text.size() - line.begin;
        m_lines.pop_back();
        return out;
    }
    m_cells -= line.text.size() - start;
    line.text.truncate(start);
    // What remains goes on in the row handed out, so pushing that row back joins them again.
    line.text.wraps = true;
    line.laid = start;
    line.rowCount = last;
    if (line.wide()) {
        line.starts.pop_back();
        line.walked = start;
        // The columns used on the row that is now last, so that a later `walk` can continue there;
        // the popped start must be gone first.
        line.column = start - line.starts.back();
    }
    return out;
}

// Hands over the whole unfinished line as one long row, whatever the width, so that the rows
// following it can be joined to it.
std::optional<TerminalRow> Scrollback::takeOpen()
{
    if (!open())
        return std::nullopt;
    Line &line = m_lines.back();
    TerminalRow out;
    // The text can be moved whole only while no dropped cells stand at its front.
    if (line.begin == 0)
        out = std::move(line.text);
    else
        out.append(line.text, line.begin, line.text.size());
    out.wraps = true;
    m_cells -= out.size();
    m_lines.pop_back();
    return out;
}

void Scrollback::close()
{
    if (!open())
        return;
    m_lines.back().text.wraps = false;
    // As a finished line, it no longer lays the blanks after its text, so it may have fewer rows.
    count(m_lines.back());
}

// Moves `begin` on instead of erasing cells, and raises `first`, so the later lines keep their
// numbers.
void Scrollback::dropFirstRow()
{
    Line &line = m_lines.front();
    if (line.rowCount == 1) {
        m_cells -= line.text.size() - line.begin;
        m_lines.pop_front();
        return;
    }
    const int next = rowStart(line, 1);
    m_cells -= next - line.begin;
    line.begin = next;
    if (line.wide())
        line.starts.erase(line.starts.begin());
    ++line.first;
    --line.rowCount;
    // Erasing waits until it frees at least half the text: a line of 10000 cells at width 80 is
    // compacted when `begin` reaches 5040. The indices into the text then move back by the same
    // amount.
    if (line.begin >= kCompactAfter && line.begin * 2 >= line.text.size()) {
        const int dropped = line.begin;
        line.text.dropFront(dropped);
        for (int &start : line.starts)
            start -= dropped;
        line.walked -= dropped;
        line.laid -= dropped;
        line.begin = 0;
    }
}

// Returns the number of rows dropped. Whole lines go first, until the line limit holds.
qint64 Scrollback::trim()
{
    qint64 dropped = 0;
    while (int(m_lines.size()) > m_limit) {
        const Line &line = m_lines.front();
        dropped += line.rowCount;
        m_cells -= line.text.size() - line.begin;
        m_lines.pop_front();
    }
    // The cell limit takes single rows, so one very long line loses its oldest rows and keeps the
    // rest.
    while (!m_lines.empty() && m_cells > m_limit * CellsPerLine) {
        dropFirstRow();
        ++dropped;
    }
    return dropped;
}

qint64 Scrollback::clear()
{
    // Read before the lines go, as the caller is told how many rows were lost.
    const qint64 dropped = rows();
    m_lines.clear();
    m_cells = 0;
    return dropped;
}
