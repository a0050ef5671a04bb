#pragma once

#include "platform/terminal/terminal.h"

#include <QByteArray>
#include <QList>
#include <QMetaType>
#include <QStringList>
#include <QTest>

namespace LabTest {

// What reaches a device's terminal: the device's bytes, or, without bytes, a resize to
// rows x cols.
struct OutputStep {
    QByteArray bytes;
    int rows = 0;
    int cols = 0;
};

} // namespace LabTest
Q_DECLARE_METATYPE(LabTest::OutputStep)
Q_DECLARE_METATYPE(QList<LabTest::OutputStep>)

namespace LabTest {

inline OutputStep deviceOutput(const QByteArray &bytes)
{
    return {bytes, 0, 0};
}

inline OutputStep resizeTo(int rows, int cols)
{
    return {{}, rows, cols};
}

// Device output that crashed the emulator or showed differently by how it was split,
// from a 40x120 console: the steps, the last lines shown (scrollback included, blank
// lines at the end left out) and the line the cursor is on.
inline void hostileOutputRows()
{
    QTest::addColumn<QList<OutputStep>>("steps");
    QTest::addColumn<QStringList>("tail");
    QTest::addColumn<QString>("cursorLine");

    QTest::newRow("C1 next line at a line's start, then erase")
        << QList{deviceOutput("R1#show banner\r\n\xc2\x85\x1b[KR1#")} << QStringList{"R1#show banner", "", "R1#"}
        << "R1#";
    QTest::newRow("scroll region, then 2 rows")
        << QList{deviceOutput("\x1b[5;10r"), resizeTo(2, 120), deviceOutput("\x1b[2JR1#\r\nR2#\r\nR3#\r\nR4#")}
        << QStringList{"R1#", "R2#", "R3#", "R4#"} << "R4#";

    QByteArray thirtyLines = "\x1b[H\x1b[2J";
    QStringList firstTwenty{"R1#"};
    for (int n = 1; n <= 30; ++n) {
        thirtyLines += "line " + QByteArray::number(n) + "\r\n";
        if (n >= 2 && n <= 20)
            firstTwenty << QStringLiteral("line %1").arg(n);
    }
    QTest::newRow("cursor home on 30 lines, then 20 rows")
        << QList{deviceOutput(thirtyLines + "\x1b[H"), resizeTo(20, 120), deviceOutput("R1#\x1b[K")} << firstTwenty
        << "R1#";

    QTest::newRow("a wide character on one column")
        << QList{resizeTo(40, 1), deviceOutput("中")} << QStringList{"中"} << "中";

    const QStringList box{"┌──┐", "│中│", "└──┘"};
    QTest::newRow("line drawing in one write") << QList{deviceOutput("\x1b(0lqqk\r\nx中x\r\nmqqj\x1b(B")} << box << "└──┘";
    QTest::newRow("line drawing in pieces")
        << QList{deviceOutput("\x1b(0lqqk\r\nx"), deviceOutput("中"), deviceOutput("x\r\nmqqj\x1b(B")} << box << "└──┘";

    QTest::newRow("a wide character repeated up to the right edge")
        << QList{deviceOutput("\x1b[H\x1b[2J中\x1b[200b\r\nR1#")} << QStringList{QString(60, QChar(0x4e2d)), "R1#"}
        << "R1#";
    QTest::newRow("status requests, one split by a character, one across writes")
        << QList{deviceOutput("\x1bP中$q\"p\x1b\\\x1bP$q"), deviceOutput("m\x1b\\R1#")} << QStringList{"R1#"} << "R1#";

    QTest::newRow("cursor saved past a screen that shrank")
        << QList{deviceOutput("\x1b[36;100H\x1b"
                              "7"),
                 resizeTo(20, 40),
                 deviceOutput("\x1b"
                              "8\x1b#6\r\nR1#")}
        << QStringList{"R1#"} << "R1#";
}

// Every line in display order, the blank ones at the end left out.
inline QStringList shownLines(const Terminal &terminal)
{
    QStringList lines;
    for (int line = 0; line < terminal.lineCount(); ++line)
        lines << terminal.lineText(line);
    while (!lines.isEmpty() && lines.last().isEmpty())
        lines.removeLast();
    return lines;
}

inline bool cursorOnScreen(const Terminal &terminal)
{
    return terminal.cursorRow() >= 0 && terminal.cursorRow() < terminal.rows() && terminal.cursorCol() >= 0
           && terminal.cursorCol() < terminal.cols();
}

inline QString cursorLineText(const Terminal &terminal)
{
    return terminal.lineText(terminal.scrollbackCount() + terminal.cursorRow());
}

} // namespace LabTest
