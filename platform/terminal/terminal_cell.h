#pragma once

#include <QRgb>
#include <QString>
#include <vector>

// One character cell as it is drawn.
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

// A row of cells, and whether its text went on in the next row (it wrapped at the right edge).
struct TerminalRow {
    std::vector<TerminalCell> cells;
    bool wraps = false;
};
