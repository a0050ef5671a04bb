#pragma once

#include <QRgb>
#include <QString>

#include <algorithm>
#include <array>
#include <cstdint>
#include <vector>

// One character cell as it is drawn, for a reader that wants it whole.
struct TerminalCell {
    QString text; // empty for a cell nothing was written to and for the right half of a wide character
    int width = 1; // 2 for a wide (CJK) character, 0 for its right half
    QRgb foreground = 0;
    QRgb background = 0;
    bool defaultBackground = true;
    bool bold = false;
    bool italic = false;
    bool underline = false;
    bool strike = false;
    bool reverse = false;
};

// One cell in three 32-bit words, as xterm.js keeps its buffer lines: a row is an array of
// them, so keeping, copying and laying out rows allocates per row, never per cell.
//   content: the first code point (bits 0-20), the width (21-22: 0 for a wide character's
//            right half), and whether more code points follow in the row's marks (23);
//   fg:      the foreground RGB (0-23), bold, italic, underline, strike, reverse (24-28);
//   bg:      the background RGB (0-23), the default background (24), and, while a re-flow
//            carries it, the character's protection against selective erasure (25).
// A wide character's right half carries its left half's looks.
class PackedCell {
public:
    static constexpr uint32_t CodePointMask = 0x1fffff;
    static constexpr int WidthShift = 21;
    static constexpr uint32_t HasMarks = 1u << 23;
    static constexpr uint32_t RgbMask = 0xffffff;
    static constexpr uint32_t Bold = 1u << 24;
    static constexpr uint32_t Italic = 1u << 25;
    static constexpr uint32_t Underline = 1u << 26;
    static constexpr uint32_t Strike = 1u << 27;
    static constexpr uint32_t Reverse = 1u << 28;
    static constexpr uint32_t DefaultBackground = 1u << 24;
    static constexpr uint32_t Protected = 1u << 25;

    // Nothing written, in the given colours, default background.
    static constexpr PackedCell blank(QRgb foreground, QRgb background)
    {
        PackedCell cell;
        cell.fg = foreground & RgbMask;
        cell.bg = (background & RgbMask) | DefaultBackground;
        return cell;
    }

    uint32_t content = 1u << WidthShift;
    uint32_t fg = 0;
    uint32_t bg = DefaultBackground;

    char32_t codePoint() const { return char32_t(content & CodePointMask); }
    int width() const { return int((content >> WidthShift) & 3); }
    bool hasMarks() const { return (content & HasMarks) != 0; }
    void setText(char32_t first, int width, bool marks)
    {
        content = (uint32_t(first) & CodePointMask) | (uint32_t(width & 3) << WidthShift) | (marks ? HasMarks : 0);
    }
    void setWidth(int width) { content = (content & ~(3u << WidthShift)) | (uint32_t(width & 3) << WidthShift); }

    QRgb foreground() const { return qRgb(int((fg >> 16) & 0xff), int((fg >> 8) & 0xff), int(fg & 0xff)); }
    QRgb background() const { return qRgb(int((bg >> 16) & 0xff), int((bg >> 8) & 0xff), int(bg & 0xff)); }
    bool defaultBackground() const { return (bg & DefaultBackground) != 0; }
    bool bold() const { return (fg & Bold) != 0; }
    bool italic() const { return (fg & Italic) != 0; }
    bool underline() const { return (fg & Underline) != 0; }
    bool strike() const { return (fg & Strike) != 0; }
    bool reverse() const { return (fg & Reverse) != 0; }
    bool isProtected() const { return (bg & Protected) != 0; }
    void setProtected(bool on) { bg = on ? bg | Protected : bg & ~Protected; }

    // Nothing was written to the cell (a wide character's right half is not empty).
    bool empty() const { return (content & ~HasMarks) == (1u << WidthShift); }
    // An empty cell that shows nothing: a colour or weight for text it does not hold is unseen.
    bool plainEmpty() const { return empty() && !(fg & (Underline | Strike | Reverse)) && defaultBackground(); }
    // The same looks (colours and attributes), whatever the text.
    bool sameLooks(const PackedCell &other) const { return fg == other.fg && bg == other.bg; }

    bool operator==(const PackedCell &) const = default;
};
static_assert(sizeof(PackedCell) == 12);

// The code points after a cell's first (combining marks, variation selectors, joiners),
// kept beside the row's cells: libvterm keeps at most six a cell.
struct CellMarks {
    static constexpr int Most = 5;
    int cell = 0; // index in the row
    std::array<char32_t, Most> points{}; // unused ones 0
};

// A row of cells (or, in the scrollback, a line: its rows joined), the marks of its cells
// in order of their cells, and whether its text went on in the next row (it wrapped at
// the right edge).
struct TerminalRow {
    std::vector<PackedCell> cells;
    std::vector<CellMarks> marks;
    bool wraps = false;

    int size() const { return int(cells.size()); }
    // The marks of cell `index`, or none.
    const CellMarks *marksOf(int index) const
    {
        const auto found = std::lower_bound(marks.begin(), marks.end(), index,
                                            [](const CellMarks &m, int at) { return m.cell < at; });
        return found != marks.end() && found->cell == index ? &*found : nullptr;
    }
    // Cells [from, to) of `other` added at the end, with their marks.
    void append(const TerminalRow &other, int from, int to)
    {
        const int shift = size() - from;
        cells.insert(cells.end(), other.cells.begin() + from, other.cells.begin() + to);
        for (const CellMarks &m : other.marks) {
            if (m.cell >= from && m.cell < to) {
                marks.push_back(m);
                marks.back().cell += shift;
            }
        }
    }
    // Only the first `count` cells kept.
    void truncate(int count)
    {
        if (count >= size())
            return;
        cells.resize(size_t(std::max(0, count)));
        while (!marks.empty() && marks.back().cell >= count)
            marks.pop_back();
    }
    // The first `count` cells dropped.
    void dropFront(int count)
    {
        count = std::min(count, size());
        cells.erase(cells.begin(), cells.begin() + count);
        marks.erase(marks.begin(), std::lower_bound(marks.begin(), marks.end(), count,
                                                    [](const CellMarks &m, int at) { return m.cell < at; }));
        for (CellMarks &m : marks)
            m.cell -= count;
    }
    // The plain empty cells at the end dropped.
    void trimPlainEnd()
    {
        int end = size();
        while (end > 0 && cells[size_t(end - 1)].plainEmpty())
            --end;
        truncate(end);
    }
    // Every cell up to the last one written.
    int content() const
    {
        int end = size();
        while (end > 0 && cells[size_t(end - 1)].empty())
            --end;
        return end;
    }
};

// A row as it shows, read in place: `count` cells from `first` of a row or of a
// scrollback line; the columns past them are blank. Valid until the terminal changes.
class RowCells {
public:
    RowCells() = default;
    RowCells(const TerminalRow *source, int first, int count, bool wraps, PackedCell blank)
        : m_source(source), m_first(first), m_count(count), m_wraps(wraps), m_blank(blank)
    {
    }

    int size() const { return m_count; }
    bool wraps() const { return m_wraps; }
    // The cell in column `col`; a blank one past the row's cells.
    PackedCell at(int col) const
    {
        return col >= 0 && col < m_count ? m_source->cells[size_t(m_first + col)] : m_blank;
    }
    // The cell's characters: its first code point and its marks.
    QString text(int col) const
    {
        const PackedCell cell = at(col);
        if (cell.codePoint() == 0)
            return {};
        char32_t points[1 + CellMarks::Most] = {cell.codePoint()};
        qsizetype count = 1;
        if (cell.hasMarks() && col < m_count) {
            if (const CellMarks *marks = m_source->marksOf(m_first + col)) {
                for (const char32_t c : marks->points) {
                    if (c == 0)
                        break;
                    points[count++] = c;
                }
            }
        }
        return QString::fromUcs4(points, count);
    }
    TerminalCell unpacked(int col) const
    {
        const PackedCell cell = at(col);
        TerminalCell out;
        out.text = text(col);
        out.width = cell.width();
        out.foreground = cell.foreground();
        out.background = cell.background();
        out.defaultBackground = cell.defaultBackground();
        out.bold = cell.bold();
        out.italic = cell.italic();
        out.underline = cell.underline();
        out.strike = cell.strike();
        out.reverse = cell.reverse();
        return out;
    }

private:
    const TerminalRow *m_source = nullptr;
    int m_first = 0;
    int m_count = 0;
    bool m_wraps = false;
    PackedCell m_blank;
};
