#pragma once

#include "platform/terminal/terminal.h"

#include <QByteArray>
#include <QColor>
#include <QFile>
#include <QList>
#include <QMetaType>
#include <QStringList>
#include <QTest>
#include <optional>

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

// How one cell looks: on the line `line` of the tail, column `col`.
struct CellLook {
    int line = 0;
    int col = 0;
    std::optional<QRgb> foreground;
    std::optional<QRgb> background;
    bool underline = false;
    bool strike = false;
};

// What the terminal shows at the end, as xterm shows it: the last lines (scrollback
// included, blank lines at the end left out), the line the cursor is on, and where
// given, the lines kept in the scrollback, cells' looks, the text that copying the
// tail's lines whole gives, and whether the tail is every line.
struct Shown {
    QStringList tail;
    QString cursorLine;
    int scrollback = -1;
    QList<CellLook> looks;
    std::optional<QString> copied;
    bool whole = false;
};

} // namespace LabTest
Q_DECLARE_METATYPE(LabTest::Shown)

namespace LabTest {

inline OutputStep deviceOutput(const QByteArray &bytes)
{
    return {bytes, 0, 0};
}

inline OutputStep resizeTo(int rows, int cols)
{
    return {{}, rows, cols};
}

inline QByteArray utf8(const QString &text)
{
    return text.toUtf8();
}

inline QString wide(int count)
{
    return QString(count, QChar(0x4e2d)); // 中
}

// Device output that crashed the emulator or showed differently from xterm by how it
// was split or resized, from a 40x120 console. Every step is whole UTF-8: the lab screen
// reads the console proxy's answers as text.
inline void hostileOutputRows()
{
    QTest::addColumn<QList<OutputStep>>("steps");
    QTest::addColumn<Shown>("shown");
    auto row = [](const char *name, const QList<OutputStep> &steps, const QStringList &tail, const QString &cursorLine,
                  Shown more = {}) {
        more.tail = tail;
        more.cursorLine = cursorLine;
        QTest::newRow(name) << steps << more;
    };

    row("C1 next line at a line's start, then erase", {deviceOutput("R1#show banner\r\n\xc2\x85\x1b[KR1#")},
        {"R1#show banner", "", "R1#"}, "R1#");
    row("scroll region, then 2 rows",
        {deviceOutput("\x1b[5;10r"), resizeTo(2, 120), deviceOutput("\x1b[2JR1#\r\nR2#\r\nR3#\r\nR4#")},
        {"R1#", "R2#", "R3#", "R4#"}, "R4#");

    QByteArray thirtyLines = "\x1b[H\x1b[2J";
    QStringList firstTwenty{"R1#"};
    for (int n = 1; n <= 30; ++n) {
        thirtyLines += "line " + QByteArray::number(n) + "\r\n";
        if (n >= 2 && n <= 20)
            firstTwenty << QStringLiteral("line %1").arg(n);
    }
    row("cursor home on 30 lines, then 20 rows",
        {deviceOutput(thirtyLines + "\x1b[H"), resizeTo(20, 120), deviceOutput("R1#\x1b[K")}, firstTwenty, "R1#");

    row("a wide character on one column", {resizeTo(40, 1), deviceOutput("中")}, {"中"}, "中");

    const QStringList box{"┌──┐", "│中│", "└──┘"};
    row("line drawing in one write", {deviceOutput("\x1b(0lqqk\r\nx中x\r\nmqqj\x1b(B")}, box, "└──┘");
    row("line drawing in pieces", {deviceOutput("\x1b(0lqqk\r\nx"), deviceOutput("中"), deviceOutput("x\r\nmqqj\x1b(B")},
        box, "└──┘");
    // A re-flow writes the screen again through libvterm and then gives back the character
    // sets as the program left them, whatever else it sent (keypad modes, tab stops).
    const QStringList boxTop{"R1#", "┌──┐"};
    row("line drawing after a re-flow, the keypad in application mode before",
        {deviceOutput("R1#\x1b="), resizeTo(40, 100), deviceOutput("\r\n\x1b(0lqqk\x1b(B")}, boxTop, "┌──┐");
    row("line drawing after a re-flow, a tab stop set before",
        {deviceOutput("R1#\x1bH"), resizeTo(40, 100), deviceOutput("\r\n\x1b(0lqqk\x1b(B")}, boxTop, "┌──┐");
    row("line drawing across a re-flow, the keypad in numeric mode after it was chosen",
        {deviceOutput("R1#\x1b(0\x1b>"), resizeTo(40, 100), deviceOutput("\r\nlqqk\x1b(B")}, boxTop, "┌──┐");
    row("line drawing shifted in from G2 across a re-flow",
        {deviceOutput("R1#\x1b*0\x1bn"), resizeTo(40, 100), deviceOutput("\r\nlqqk")}, boxTop, "┌──┐");
    row("status requests, one split by a character, one across writes",
        {deviceOutput("\x1bP中$q\"p\x1b\\\x1bP$q"), deviceOutput("m\x1b\\R1#")}, {"R1#"}, "R1#");
    row("cursor saved past a screen that shrank",
        {deviceOutput("\x1b[36;100H\x1b"
                      "7"),
         resizeTo(20, 40),
         deviceOutput("\x1b"
                      "8\x1b#6\r\nR1#")},
        {"R1#"}, "R1#");

    // Sequences split by a resize, strings the console does not show, cancels, C0
    // controls inside a sequence, parameter lists of any length.
    row("a colour split by a resize", {deviceOutput("R1#ls\r\n\x1b[01;3"), resizeTo(40, 130), deviceOutput("4mdir\x1b[0m file")},
        {"R1#ls", "dir file"}, "dir file", Shown{.looks = {CellLook{1, 0, qRgb(0, 0, 0xe0)}, CellLook{1, 4, Terminal::DefaultForeground}}});
    row("a title split by a resize", {deviceOutput("R1#\x1b]0;a title"), resizeTo(40, 130), deviceOutput(" goes on\x07 ok")},
        {"R1# ok"}, "R1# ok");
    row("a status request split by a resize", {deviceOutput("R1#\x1bP1$r"), resizeTo(40, 130), deviceOutput("m\x1b\\ ok")},
        {"R1# ok"}, "R1# ok");
    row("a scroll region split by a resize",
        {deviceOutput("\x1b[H\x1b[2J\x1b[2;"), resizeTo(40, 130), deviceOutput("4rA\r\nB\r\nC\r\nD\r\nE\r\nF")},
        {"A", "D", "E", "F"}, "F");
    row("APC, PM and SOS strings", {deviceOutput("R1\x1b_apc text\x1b\\#\x1b^pm\x07text\x1b\\ \x1bXsos\x1b\\ok")}, {"R1# ok"},
        "R1# ok");
    row("CAN and SUB cancel a sequence or string", {deviceOutput("a\x1b[31\x18mb\x1b[1;\x1a""4mc\x1b]0;x\x18""d\x1bP1\x1a""e")},
        {"amb4mcde"}, "amb4mcde");
    row("forty parameters", {deviceOutput("R1#\x1b[" + QByteArray("1;").repeated(40) + "31mred\x1b[m x")}, {"R1#red x"},
        "R1#red x");
    row("a title as long as a book", {deviceOutput("\x1b]0;" + QByteArray(200000, 'x') + "\x07R1#")}, {"R1#"}, "R1#");
    row("a backspace, a delete and a wide character inside sequences",
        {deviceOutput("ab\x1b[1\x08""2Cc\r\nab\x1b[1\x7f""2Cc\r\nab\x1b[2" + utf8("中") + "Cc")},
        {"ab           c", "ab            c", "abCc"}, "abCc");
    row("modes set together, the cursor saved the SCO way",
        {deviceOutput("\x1b[?7;25l" + QByteArray(125, 'x') + "\x1b[?7h\r\nab\x1b[scd\x1b[uX")}, {QString(120, 'x'), "abXd"},
        "abXd");
    row("a soft reset, then a screen too short for the old scroll region",
        {deviceOutput("\x1b[H\x1b[2J\x1b[12;33r\x1b[5;3HR1\x1b[!p#"), resizeTo(3, 79), deviceOutput("\r\nR2#\r\nR3#\r\nR4#")},
        {"  R1#", "R2#", "R3#", "R4#"}, "R4#");
    row("a soft reset keeps the cursor and wraps again",
        {deviceOutput("\x1b[H\x1b[2J\x1b[?7l\x1b[4h\x1b[5;3Hab\x1b[!pcd" + QByteArray(120, 'x') + "\r\nR1#")},
        {"  abcd" + QString(114, 'x'), QString(6, 'x'), "R1#"}, "R1#");
    row("combining marks libvterm would make wider than the line",
        {deviceOutput("R1#a" + utf8(QString(61, QChar(0x302d))) + " " + utf8(QStringLiteral("か") + QChar(0x3099)) + "\r\nR1#")},
        {"R1#a が", "R1#"}, "R1#");

    // The repeat in every form: as xterm, it repeats the character just written, wraps
    // at the edge (leaving a wide character's lone column blank), or is ignored.
    const QByteArray edge = QByteArray(117, '1') + utf8("中");
    const QString edgeLine = QString(117, '1') + "中";
    row("repeat with an empty second parameter", {deviceOutput(edge + "\x1b[5;b|R1#")}, {edgeLine, wide(5) + "|R1#"},
        wide(5) + "|R1#");
    row("repeat with a sub-parameter", {deviceOutput(edge + "\x1b[5:1b|R1#")}, {edgeLine + "|", "R1#"}, "R1#");
    row("repeat with seventy leading zeros", {deviceOutput(edge + "\x1b[" + QByteArray(70, '0') + "5b|R1#")},
        {edgeLine, wide(5) + "|R1#"}, wide(5) + "|R1#");
    row("repeat at the right edge", {deviceOutput(QByteArray(120, 'x') + "\x1b[4bcdef")}, {QString(120, 'x'), "xxxxcdef"},
        "xxxxcdef");
    row("repeat from the last column", {deviceOutput(QByteArray(119, 'x') + "\x1b[5b|")}, {QString(120, 'x'), "xxxx|"}, "xxxx|");
    row("repeat forms read as one or ignored", {deviceOutput("ab\x1b[5 bc\x1b[?3bd\x1b[>2be\x1b[bf\x1b[0bg")}, {"abcdeeffg"},
        "abcdeeffg");
    row("repeat after anything but a character",
        {deviceOutput("ab\x1b[1m\x1b[3b.\x1b[m\r\nab\x1b[2b\x1b[2b.\r\nab\x1b[\x08""2b.")}, {"ab.", "abbb.", "abb."}, "abb.");
    row("a wide character repeated past the right edge", {deviceOutput("\x1b[H\x1b[2J中\x1b[200b\r\nR1#")},
        {wide(60), wide(60), wide(60), wide(21), "R1#"}, "R1#");
    row("repeat of the largest count", {deviceOutput("\x1b[H\x1b[2JR1#x\x1b[99999999999b\r\nR1#")},
        {QString(120, 'x'), QString(19, 'x'), "R1#"}, "R1#");

    // Resizes: a full line waiting to wrap is laid out again, the cursor after its text.
    row("a wrap pending across a widening", {deviceOutput("\x1b[H\x1b[2J" + QByteArray(120, 'x')), resizeTo(40, 130), deviceOutput("YZ")},
        {QString(120, 'x') + "YZ"}, QString(120, 'x') + "YZ", Shown{.copied = QString(120, 'x') + "YZ"});
    row("a wrap pending across a narrowing", {deviceOutput("\x1b[H\x1b[2J" + QByteArray(120, 'x')), resizeTo(40, 100), deviceOutput("YZ")},
        {QString(100, 'x'), QString(20, 'x') + "YZ"}, QString(20, 'x') + "YZ", Shown{.copied = QString(120, 'x') + "YZ"});
    row("a wrap pending on the last row", {deviceOutput("\x1b[40;1H" + QByteArray(120, 'x')), resizeTo(40, 130), deviceOutput("YZ")},
        {QString(120, 'x') + "YZ"}, QString(120, 'x') + "YZ");
    row("the cursor stays where it was", {deviceOutput("\x1b[11;51H"), resizeTo(30, 100), deviceOutput("Z")},
        {QString(50, ' ') + "Z"}, QString(50, ' ') + "Z");
    QStringList regionGone{"abcd"};
    for (int n = 0; n < 15; ++n)
        regionGone << QString();
    regionGone << "ef";
    row("a scroll region reset by a resize",
        {deviceOutput("\x1b[5;10r\x1b[20;1Hab"), resizeTo(30, 100), deviceOutput("cd\r\n" + QByteArray(15, '\n') + "ef")},
        regionGone, "ef");

    // Copy: a line the device wrapped is one line; a line that filled the width and
    // ended is its own.
    const QString entry = "    10 permit tcp 10.10.10.0 0.0.0.255 host 192.168.100.10 eq 443 log";
    row("a wrapped access list entry copies whole",
        {resizeTo(40, 50), deviceOutput("R1#show access-lists\r\nExtended IP access list 110\r\n" + utf8(entry) + "\r\nR1#")},
        {"Extended IP access list 110", entry.left(50), entry.mid(50), "R1#"}, "R1#",
        Shown{.copied = "Extended IP access list 110\n" + entry + "\nR1#"});
    row("a line that filled the width and ended", {deviceOutput("\x1b[H\x1b[2J" + QByteArray(120, '=') + "\r\nR1#")},
        {QString(120, '='), "R1#"}, "R1#", Shown{.copied = QString(120, '=') + "\nR1#"});

    // A new width lays each line out again, as xterm.js shows it: rows joined by their
    // wrap marks, a line ended by CR LF its own, the cursor on its character. (The lab
    // screen's window is at least 45 columns wide.)
    const QString ospf = "R1(config-if)# ip ospf message-digest-key 1 md5 7 0822455D0A16544541";
    row("a config line narrowed and widened back",
        {resizeTo(40, 80), deviceOutput("\x1b[H\x1b[2J" + utf8(ospf) + "\r\nR1(config-if)#"), resizeTo(40, 45), resizeTo(40, 80)},
        {ospf, "R1(config-if)#"}, "R1(config-if)#", Shown{.copied = ospf + "\nR1(config-if)#"});
    row("a line narrowed, then copied",
        {resizeTo(40, 57),
         deviceOutput("\x1b[H\x1b[2JR1#show access-lists\r\nExtended IP access list 110\r\n" + utf8(entry) + "\r\nR1#"),
         resizeTo(40, 45)},
        {"R1#show access-lists", "Extended IP access list 110", entry.left(45), entry.mid(45), "R1#"}, "R1#",
        Shown{.copied = "R1#show access-lists\nExtended IP access list 110\n" + entry + "\nR1#"});
    const QString typed = "R1#" + QString(60, 'a') + QString(31, 'b') + "XYZ" + QString(6, 'b');
    row("a wrapped line at the cursor, narrowed and widened back",
        {resizeTo(40, 90), deviceOutput("\x1b[H\x1b[2JR1#" + QByteArray(60, 'a') + QByteArray(40, 'b') + "\x1b[2;5H"),
         resizeTo(40, 45), deviceOutput("XY"), resizeTo(40, 90), deviceOutput("Z")},
        {typed.left(90), typed.mid(90)}, typed.mid(90), Shown{.copied = typed});
    QByteArray fullScreen = "\x1b[?1049h\x1b[H\x1b[2J";
    QStringList lastRows;
    for (int n = 1; n <= 39; ++n) {
        fullScreen += "row " + QByteArray::number(n) + "\r\n";
        if (n >= 21)
            lastRows << QStringLiteral("row %1").arg(n);
    }
    lastRows << " status line X";
    row("the alternate screen shrunk with the cursor on its last row",
        {deviceOutput(fullScreen + "\x1b[7m status line \x1b[m"), resizeTo(20, 120), deviceOutput("X")}, lastRows, " status line X");

    // A mark after the last column's letter joins it, in one read or the next.
    const QString accented = QString(44, 'x') + "e" + QChar(0x301);
    row("a combining mark at the right edge", {resizeTo(40, 45), deviceOutput("\x1b[H\x1b[2J" + utf8(accented) + "\r\nnext")},
        {accented, "next"}, "next", Shown{.copied = accented + "\nnext"});
    row("a combining mark at the right edge, in the next read",
        {resizeTo(40, 45), deviceOutput("\x1b[H\x1b[2J" + QByteArray(44, 'x') + "e"),
         deviceOutput(utf8(QString(QChar(0x301))) + "\r\nnext")},
        {accented, "next"}, "next", Shown{.copied = accented + "\nnext"});
    const QString joined = QString(44, 'x') + "a" + QChar(0xfe0f) + QChar(0x200d);
    row("a variation selector and a joiner at the right edge, in the next read",
        {resizeTo(40, 45), deviceOutput("\x1b[H\x1b[2J" + QByteArray(44, 'x') + "a"), deviceOutput(utf8(joined.right(2)) + "\r\nnext")},
        {joined, "next"}, "next");
    // Text at the right edge: the next character, also the first one not ASCII, starts a
    // new row; a mark joins the letter before it, and the next letter still wraps.
    row("the first character not in ASCII after a full line",
        {resizeTo(40, 45), deviceOutput("\x1b[H\x1b[2J" + QByteArray(45, 'x') + utf8("é") + "\r\nnext")},
        {QString(45, 'x'), "é", "next"}, "next", Shown{.copied = QString(45, 'x') + "é\nnext"});
    row("a combining mark at the right edge, then a letter in the same read",
        {resizeTo(40, 45), deviceOutput("\x1b[H\x1b[2J" + utf8(accented) + " ok")}, {accented, " ok"}, " ok",
        Shown{.copied = accented + " ok"});
    // A cursor waiting after a wide character in the last column stays after it: the next
    // wide character starts a new row. (xterm.js loses the first one here.)
    row("a wide character filling the line, narrowed to it and widened back",
        {resizeTo(40, 46), deviceOutput("\x1b[H\x1b[2J" + QByteArray(43, 'x') + utf8("中")), resizeTo(40, 45), resizeTo(40, 46),
         deviceOutput(utf8("文"))},
        {QString(43, 'x') + "中", "文"}, "文", Shown{.copied = QString(43, 'x') + "中文"});
    // A line end right after a line's last character wrapped onto the bottom row leaves
    // the cursor at the start of the next line, whatever the width.
    row("a line wrapped onto the bottom row ended, then the console wider",
        {resizeTo(40, 45), deviceOutput("\x1b[40;1H" + QByteArray(45, 'x') + "y\r\n"), resizeTo(40, 50), deviceOutput("R1#")},
        {QString(45, 'x') + "y", "R1#"}, "R1#");
    // libvterm joins a mark only to the character it wrote last, and goes on waiting to
    // wrap after a carriage return that leaves the cursor in place.
    const QString marked = ospf + " e" + QChar(0x301) + " ok";
    row("a combining mark after a resize (xterm.js moves the cursor off its character)",
        {resizeTo(40, 80), deviceOutput("\x1b[H\x1b[2J" + utf8(ospf) + " e"), resizeTo(40, 45),
         deviceOutput(utf8(QString(QChar(0x301))) + " ok")},
        {marked.left(45), marked.mid(45)}, marked.mid(45), Shown{.copied = marked});
    row("a combining mark after a resize left the cursor waiting at the right edge",
        {resizeTo(40, 46), deviceOutput("\x1b[H\x1b[2J" + QByteArray(44, 'x') + "e"), resizeTo(40, 45),
         deviceOutput(utf8(QString(QChar(0x301))) + " ok")},
        {accented, " ok"}, " ok", Shown{.copied = accented + " ok"});
    // A mark with nothing before it to join takes no column; the next one, after a resize
    // too, joins it.
    const QString lone = QString(QChar(0xfe0f)) + QChar(0x200b);
    row("marks alone at a line's start, the console resized between them",
        {deviceOutput("R1#\r\n" + utf8(lone.left(1))), resizeTo(40, 100), deviceOutput(utf8(lone.mid(1)) + "\r\nR2#")},
        {"R1#", lone, "R2#"}, "R2#");
    // A re-flow writes every row single width: a mark alone on the bottom row that was
    // double width stays where the line's wrap puts it.
    row("a mark alone on a line that wraps onto a double-width bottom row, the console narrower",
        {resizeTo(3, 100),
         deviceOutput("\x1b[H\x1b[2J\x1b[2;1Hxxxxxxxxxx\x1b[2;76H" + utf8(lone.left(1)) + "\x1b[3;1H\x1b#6\x1b[2;1H"),
         resizeTo(3, 50), deviceOutput("\x1b[3;1HX")},
        {"xxxxxxxxxx", "X" + QString(24, ' ') + lone.left(1)}, "X" + QString(24, ' ') + lone.left(1));
    // libvterm joins a mark to the cell it wrote last while the cursor stands right after
    // that cell, also once output has scrolled, erased or moved its character: no letter and
    // no mark comes back there.
    const QString acute(QChar(0x301));
    row("a mark after a line feed scrolled its letter up",
        {resizeTo(2, 45), deviceOutput("\x1b[H\x1b[2J\x1b[2;1Ha\r\n\x1b[C" + utf8(acute))}, {"a", " " + acute}, " " + acute);
    row("a mark after its letter's line was erased",
        {deviceOutput("\x1b[H\x1b[2Ja\x1b[2K" + utf8(acute))}, {" " + acute}, " " + acute);
    row("a mark after a deleted character moved its letter left",
        {deviceOutput("\x1b[H\x1b[2Jab\x1b[1;1H\x1b[P\x1b[1;3H" + utf8(acute))}, {"b " + acute}, "b " + acute);
    row("marks alone on lines of a one-row console",
        {resizeTo(1, 45), deviceOutput("ab\r\n" + utf8(lone.left(1)) + "\r\n" + utf8(lone.mid(1))), resizeTo(3, 45)},
        {"ab", lone.left(1), lone.mid(1)}, lone.mid(1));
    row("a line end after a wide character filling a two-column line",
        {resizeTo(2, 2), deviceOutput("\x1b[2;1H" + utf8("中") + "\r\nX")}, {"中", "X"}, "X");
    // Rows erased in the colour set for text hold no line.
    row("the screen erased in a colour, then the console narrower",
        {resizeTo(40, 80), deviceOutput("\x1b[36m\x1b[H\x1b[2J" + utf8(ospf) + "\r\nR1#"), resizeTo(40, 45)},
        {ospf.left(45), ospf.mid(45), "R1#"}, "R1#", Shown{.scrollback = 0});
    // libvterm erases a one-row screen's line where it would scroll it away.
    row("lines leaving a one-row console",
        {resizeTo(1, 45), deviceOutput(utf8(ospf) + "\r\nR1#"), resizeTo(40, 45)},
        {ospf.left(45), ospf.mid(45), "R1#"}, "R1#", Shown{.copied = ospf + "\nR1#"});
    row("insert mode with a wide character", {deviceOutput("\x1b[H\x1b[2Jabcdefgh\x1b[4h\x1b[1;3H" + utf8("中") + "\x1b[4l")},
        {"ab中cdefgh"}, "ab中cdefgh");

    // A full-screen program (less, vim, top) shows on the alternate screen. The lines under
    // it come back whole when it ends, laid out at the size of that moment, the top ones in
    // the scrollback and the cursor where it was, as xterm.js shows them.
    const QByteArray pager = "\x1b[H\x1b[2Jinterface Ethernet0/0\r\n no shutdown\r\n\x1b[7m(END)\x1b[m";
    row("a config line under a full-screen program, narrowed and widened back",
        {resizeTo(40, 80), deviceOutput("\x1b[H\x1b[2J" + utf8(ospf) + "\r\nR1(config-if)#"), deviceOutput("\x1b[?1049h" + pager),
         resizeTo(40, 45), resizeTo(40, 80), deviceOutput("\x1b[?1049l")},
        {ospf, "R1(config-if)#"}, "R1(config-if)#", Shown{.copied = ospf + "\nR1(config-if)#"});
    row("a config line under a full-screen program, narrowed",
        {resizeTo(40, 80), deviceOutput("\x1b[H\x1b[2J" + utf8(ospf) + "\r\nR1(config-if)#"), deviceOutput("\x1b[?1049h" + pager),
         resizeTo(40, 45), deviceOutput("\x1b[?1049l")},
        {ospf.left(45), ospf.mid(45), "R1(config-if)#"}, "R1(config-if)#", Shown{.copied = ospf + "\nR1(config-if)#"});
    QStringList thirtyAndPrompt;
    for (int n = 1; n <= 30; ++n)
        thirtyAndPrompt << QStringLiteral("line %1").arg(n);
    thirtyAndPrompt << "R1#show run";
    // Entered and left in the three ways programs do: 1049, 1047 with the cursor saved by
    // 1048, 47 with the cursor saved by ESC 7.
    row("lines and a prompt under a full-screen program, the console shorter",
        {resizeTo(24, 80), deviceOutput(thirtyLines + "R1#"), deviceOutput("\x1b[?1049h" + pager), resizeTo(10, 80),
         deviceOutput("\x1b[?1049l"), deviceOutput("show run")},
        thirtyAndPrompt, "R1#show run", Shown{.scrollback = 21});
    row("lines and a prompt under a full-screen program that saved the cursor with 1048, the console shorter and narrower",
        {resizeTo(24, 80), deviceOutput(thirtyLines + "R1#"), deviceOutput("\x1b[?1048h\x1b[?1047h" + pager), resizeTo(10, 45),
         deviceOutput("\x1b[?1047l\x1b[?1048l"), deviceOutput("show run")},
        thirtyAndPrompt, "R1#show run", Shown{.scrollback = 21});
    row("lines and a prompt under a full-screen program that saved the cursor with ESC 7, the console shorter and narrower",
        {resizeTo(24, 80), deviceOutput(thirtyLines + "R1#"), deviceOutput("\x1b" "7\x1b[?47h" + pager), resizeTo(10, 45),
         deviceOutput("\x1b[2J\x1b[?47l\x1b" "8"), deviceOutput("show run")},
        thirtyAndPrompt, "R1#show run", Shown{.scrollback = 21});
    // 1047 alone does not restore the cursor: it stays where the program left it.
    QStringList overwritten = thirtyAndPrompt.mid(0, 30) << "R1#";
    overwritten[25] = "Xine 26";
    row("lines and a prompt under a full-screen program that did not save the cursor, the console shorter",
        {resizeTo(24, 80), deviceOutput(thirtyLines + "R1#"), deviceOutput("\x1b[?1047h" + pager + "\x1b[5;1H"),
         resizeTo(10, 80), deviceOutput("\x1b[?1047l"), deviceOutput("X")},
        overwritten, "Xine 26", Shown{.scrollback = 21});
    // libvterm fills the cells a resize adds, on both screens, with the pen of the moment.
    row("a coloured full-screen program, the console larger",
        {resizeTo(30, 45), deviceOutput("\x1b[H\x1b[2JR1#"), deviceOutput("\x1b[?1049h\x1b[44m\x1b[H\x1b[2J menu"),
         resizeTo(40, 120), deviceOutput("\x1b[m\x1b[?1049l")},
        {"R1#"}, "R1#",
        Shown{.looks = {CellLook{0, 100, std::nullopt, Terminal::DefaultBackground},
                        CellLook{20, 40, std::nullopt, Terminal::DefaultBackground},
                        CellLook{35, 110, std::nullopt, Terminal::DefaultBackground}}});
    // The scrollback's limit counts lines: a narrow moment, which makes each line two
    // rows, keeps them all.
    QByteArray longLines = "\x1b[H\x1b[2J";
    QStringList lastLines;
    for (int n = 1; n <= 1100; ++n) {
        const QString line = QStringLiteral("%1").arg(n, 4) + entry + QStringLiteral(" (%1 matches)").arg(n * 7);
        longLines += utf8(line) + "\r\n";
        if (n > 61)
            lastLines << line;
    }
    lastLines << "R1#";
    row("a thousand lines in the scrollback, narrowed and widened back",
        {deviceOutput(longLines + "R1#"), resizeTo(40, 45), resizeTo(40, 120)}, lastLines, "R1#", Shown{.scrollback = 1000});
    // The saved cursor stays on its character, as the cursor does.
    row("a cursor saved, the console narrower, the cursor restored",
        {resizeTo(40, 80), deviceOutput("\x1b[H\x1b[2J" + utf8(ospf) + "\x1b" "7\r\nR1(config-if)#"), resizeTo(40, 45),
         deviceOutput("\x1b" "8 ok")},
        {ospf.left(45), ospf.mid(45) + " ok", "R1(config-if)#"}, ospf.mid(45) + " ok");
    // A mark right after the program ends joins the letter before the cursor, whether or not
    // the console was resized (libvterm joined it to the program's last letter, where
    // that one stood right before the cursor).
    const QString cafe = "R1#cafe" + QString(QChar(0x301)) + " ok";
    row("a combining mark right after a full-screen program ended",
        {deviceOutput("\x1b[H\x1b[2JR1#cafe"), deviceOutput("\x1b[?1049h\x1b[H\x1b[2J\x1b[1;7Hx"),
         deviceOutput("\x1b[?1049l" + utf8(QString(QChar(0x301))) + " ok")},
        {cafe}, cafe);
    // libvterm drops a mark written after the last column's character once G0 was
    // designated (every curses program's sgr0 does): a re-flow writing a mark at a row's
    // end keeps it, on the screen and in the scrollback after it.
    const QString accentAtEnd = "ab" + QString("c") + QChar(0x301);
    row("a combining mark at a row's end after a character set was designated, the console narrower",
        {resizeTo(3, 10), deviceOutput(utf8(accentAtEnd) + "\x1b(B"), resizeTo(3, 3), deviceOutput("\x1b[GX")},
        {"Xb" + accentAtEnd.mid(2)}, "Xb" + accentAtEnd.mid(2));
    const QString cafeAccent = "cafe" + QString(QChar(0x301));
    row("a combining mark at a row's end after a character set was designated, re-flowed into the scrollback",
        {resizeTo(4, 10), deviceOutput("\x1b(B" + utf8(cafeAccent) + "\r\nR1#"), resizeTo(4, 4),
         deviceOutput("\r\n1\r\n2\r\n3\r\n4")},
        {cafeAccent, "R1#", "1", "2", "3", "4"}, "4");
    // xterm restores the normal screen's saved cursor on every 1049 leave: a program that
    // sends rmcup twice (or a wrapper's tput rmcup after it) leaves the prompt where it was.
    row("the alternate screen left twice",
        {resizeTo(4, 20), deviceOutput("l1\r\nl2\r\nl3\r\nR1#"),
         deviceOutput("\x1b[?1049h\x1b[H\x1b[2Jpager\x1b[?1049h\x1b[H\x1b[2Jpager"),
         deviceOutput("\x1b[?1049l\x1b[?1049lX")},
        {"l1", "l2", "l3", "R1#X"}, "R1#X");
    // Origin mode makes a program's cursor moves count from the scroll region, never the
    // console's own: a restored cursor and a mark joined to its letter stay on their row.
    const QString accentedH = "H" + QString(QChar(0x301));
    row("a combining mark outside the scroll region in origin mode, after the alternate screen",
        {resizeTo(19, 59), deviceOutput("\x1b[H\x1b[2Ja\r\nb\r\nc"),
         deviceOutput("\x1b[8;13r\x1b[?6h\x1b[?47h\x1b[?1049lH" + utf8(QString(QChar(0x301))))},
        {accentedH, "b", "c"}, accentedH);
    row("a cursor restored in origin mode",
        {resizeTo(4, 20), deviceOutput("\x1b[H\x1b[2Jl1\r\nl2\x1b" "7\r\nl3"), deviceOutput("\x1b[2;4r\x1b[?6h\x1b" "8X")},
        {"l1", "l2X", "l3"}, "l2X");
    row("a cursor restored with its colour after a mark was joined in origin mode",
        {resizeTo(4, 20), deviceOutput("\x1b[H\x1b[2J\x1b[38;2;1;2;3m\x1b" "7\x1b[m\x1b[2;4r\x1b[?6hA\x1b[?1047h\x1b[?1047l"
                                       + utf8(QString(QChar(0x301)))),
         deviceOutput("\x1b" "8X")},
        {"X", "A" + QString(QChar(0x301))}, "X", Shown{.looks = {CellLook{0, 0, qRgb(1, 2, 3)}}});
    // Characters written protected (DECSCA) stay protected from selective erasure through a
    // re-flow, and only they: the re-flow's own writing is not, whatever the program set.
    row("protected characters, the console narrower, then a selective erase",
        {resizeTo(3, 30), deviceOutput("\x1b[1\"qKEEP\x1b[0\"qgone"), resizeTo(3, 20), deviceOutput("\x1b[?2J")}, {"KEEP"},
        "KEEP");
    row("protection on while the console narrows, then a selective erase",
        {resizeTo(3, 30), deviceOutput("\x1b[1\"qKEEP\x1b[0\"qgone\x1b[1\"q"), resizeTo(3, 20),
         deviceOutput("more\x1b[0\"q\x1b[?2J")},
        {"KEEP    more"}, "KEEP    more");
    // A single shift is for the program's next character, not the re-flow's first.
    row("a single shift, the console narrower, then its character",
        {deviceOutput("\x1b*0R1#\x1bN"), resizeTo(40, 100), deviceOutput("q|q")}, {"R1#─|q"}, "R1#─|q");

    // A resize between a line's carriage return and its line feed: the line is laid out
    // again whole and the next line starts below it, at column 0 (xterm, xterm.js and
    // libvterm give two lines too; they cut the line or leave it unlaid). Text written
    // after the carriage return instead goes where the program meant it.
    row("a carriage return, the console narrower, then the line feed",
        {resizeTo(40, 80), deviceOutput("\x1b[H\x1b[2J" + utf8(ospf) + "\r"), resizeTo(40, 45), deviceOutput("\nR1(config-if)#")},
        {ospf.left(45), ospf.mid(45), "R1(config-if)#"}, "R1(config-if)#", Shown{.copied = ospf + "\nR1(config-if)#"});
    row("a carriage return on a wrapped line, the console wider, then the line feed",
        {resizeTo(40, 45), deviceOutput("\x1b[H\x1b[2J" + utf8(ospf) + "\r"), resizeTo(40, 80), deviceOutput("\nR1(config-if)#")},
        {ospf, "R1(config-if)#"}, "R1(config-if)#", Shown{.copied = ospf + "\nR1(config-if)#"});
    const QString twoEntries = entry + " " + entry;
    row("a carriage return on a wrapped line, the console narrower, then the line feed",
        {resizeTo(40, 80), deviceOutput("\x1b[H\x1b[2J" + utf8(twoEntries) + "\r"), resizeTo(40, 45), deviceOutput("\nR1#")},
        {twoEntries.left(45), twoEntries.mid(45, 45), twoEntries.mid(90, 45), twoEntries.mid(135), "R1#"}, "R1#",
        Shown{.copied = twoEntries + "\nR1#"});
    row("a carriage return, the console narrower, wider and narrower again, then the line feed",
        {resizeTo(40, 80), deviceOutput("\x1b[H\x1b[2J" + utf8(ospf) + "\r"), resizeTo(40, 45), resizeTo(40, 120), resizeTo(40, 60),
         deviceOutput("\nR1(config-if)#")},
        {ospf.left(60), ospf.mid(60), "R1(config-if)#"}, "R1(config-if)#", Shown{.copied = ospf + "\nR1(config-if)#"});
    row("a carriage return, the console narrower and shorter, then the line feed",
        {resizeTo(40, 80), deviceOutput("\x1b[H\x1b[2J" + utf8(ospf) + "\r"), resizeTo(10, 45), deviceOutput("\nR1(config-if)#")},
        {ospf.left(45), ospf.mid(45), "R1(config-if)#"}, "R1(config-if)#", Shown{.copied = ospf + "\nR1(config-if)#"});
    row("a carriage return on the last row, the console narrower, then the line feed",
        {resizeTo(40, 80), deviceOutput("\x1b[40;1H" + utf8(ospf) + "\r"), resizeTo(40, 45), deviceOutput("\nR1(config-if)#")},
        {ospf.left(45), ospf.mid(45), "R1(config-if)#"}, "R1(config-if)#", Shown{.copied = ospf + "\nR1(config-if)#"});
    row("two carriage returns with the console narrower between them, then the line feed",
        {resizeTo(40, 45), deviceOutput("\x1b[H\x1b[2J" + utf8(ospf) + "\r"), resizeTo(40, 80), deviceOutput("\r\nR1(config-if)#")},
        {ospf, "R1(config-if)#"}, "R1(config-if)#", Shown{.copied = ospf + "\nR1(config-if)#"});
    const QString uplink = "R1(config-if)# description " + wide(9) + " uplink to SW1 Gi0/1";
    row("a carriage return on a line with wide characters, the console narrower, then the line feed",
        {resizeTo(40, 80), deviceOutput("\x1b[H\x1b[2J" + utf8(uplink) + "\r"), resizeTo(40, 45), deviceOutput("\nR1(config-if)#")},
        {"R1(config-if)# description " + wide(9), " uplink to SW1 Gi0/1", "R1(config-if)#"}, "R1(config-if)#",
        Shown{.copied = uplink + "\nR1(config-if)#"});
    const QString motd = "R1(config)# banner motd #Cafe" + QString(QChar(0x301)) + " re" + QChar(0x301) + "seau du laboratoire, acce"
                         + QChar(0x300) + "s re" + QChar(0x301) + "serve" + QChar(0x301) + "#";
    row("a carriage return on a line with combining marks, the console wider, then the line feed",
        {resizeTo(40, 45), deviceOutput("\x1b[H\x1b[2J" + utf8(motd) + "\r"), resizeTo(40, 100), deviceOutput("\nR1(config)#")},
        {motd, "R1(config)#"}, "R1(config)#", Shown{.copied = motd + "\nR1(config)#"});
    // Line ends as a network device prints them.
    const QStringList run{"R1#show run", "hostname R1", "!", "R1#"};
    row("carriage returns before each line feed", {deviceOutput("R1#show run\r\r\nhostname R1\r\r\n!\r\r\nR1#")}, run, "R1#");
    row("a carriage return after each line feed", {deviceOutput("R1#show run\n\rhostname R1\n\r!\n\rR1#")}, run, "R1#");
    row("line ends split after their carriage returns",
        {deviceOutput("R1#show run\r\r"), deviceOutput("\nhostname R1\r"), deviceOutput("\r\n!\r"), deviceOutput("\nR1#")}, run,
        "R1#");
    row("line ends split after their line feeds",
        {deviceOutput("R1#show run\n"), deviceOutput("\rhostname R1\n"), deviceOutput("\r!\n"), deviceOutput("\rR1#")}, run,
        "R1#");

    // Colours, attributes and the scrollback's erasure.
    row("xterm's 256 colours and 24-bit colours in either spelling",
        {deviceOutput("\x1b[38;5;17mA\x1b[38;5;244mB\x1b[48;5;231mC\x1b[38;2;1;2;3mD\x1b[38:5:196mE\x1b[38:2::9:8:7mF\x1b[m")},
        {"ABCDEF"}, "ABCDEF",
        Shown{.looks = {CellLook{0, 0, qRgb(0, 0, 0x5f)}, CellLook{0, 1, qRgb(0x80, 0x80, 0x80)},
                        CellLook{0, 2, std::nullopt, qRgb(0xff, 0xff, 0xff)}, CellLook{0, 3, qRgb(1, 2, 3)},
                        CellLook{0, 4, qRgb(0xff, 0, 0)}, CellLook{0, 5, qRgb(9, 8, 7)}}});
    QByteArray fifty;
    for (int n = 1; n <= 50; ++n)
        fifty += "line " + QByteArray::number(n) + "\r\n";
    row("the scrollback erased", {deviceOutput(fifty + "\x1b[H\x1b[2J\x1b[3JR1#")}, {"R1#"}, "R1#", Shown{.scrollback = 0});
    row("the scrollback erased the selective way", {deviceOutput(fifty + "\x1b[H\x1b[2J\x1b[?3JR1#")}, {"R1#"}, "R1#",
        Shown{.scrollback = 0});
    row("a full reset", {deviceOutput(fifty + "\x1b" "cR1#")}, {"R1#"}, "R1#", Shown{.scrollback = 0});
    // The scrollback shows at the console's width while a full-screen program runs.
    QByteArray sixtyEntries = "\x1b[H\x1b[2J";
    for (int n = 0; n < 60; ++n)
        sixtyEntries += utf8(entry) + "\r\n";
    row("the scrollback under a full-screen program, the console narrower",
        {resizeTo(40, 80), deviceOutput(sixtyEntries + "R1#"), deviceOutput("\x1b[?1049h" + pager), resizeTo(40, 45)},
        {entry.left(45), entry.mid(45), "interface Ethernet0/0", " no shutdown", "(END)"}, "(END)", Shown{.scrollback = 42});
    row("underlined and struck-through blanks", {deviceOutput("\x1b[4mA B\x1b[24m \x1b[9mC D\x1b[m")}, {"A B C D"}, "A B C D",
        Shown{.looks = {CellLook{0, 1, {}, {}, true, false}, CellLook{0, 3, {}, {}, false, false},
                        CellLook{0, 5, {}, {}, false, true}}});
}

// A carriage return alone, the console resized, then the line written again: the text goes
// where the carriage return left the cursor, as it would without the resize. Run through
// `Terminal` only: on the proxy road a lone carriage return is a line end.
inline void carriageReturnAloneRows()
{
    QTest::addColumn<QList<OutputStep>>("steps");
    QTest::addColumn<Shown>("shown");
    const QString ospf = "R1(config-if)# ip ospf message-digest-key 1 md5 7 0822455D0A16544541";
    QTest::newRow("a carriage return, the console narrower, then the line written again")
        << QList<OutputStep>{resizeTo(40, 80), deviceOutput("\x1b[H\x1b[2J" + utf8(ospf) + "\r"), resizeTo(40, 45),
                             deviceOutput("R2\r\nR2(config-if)#")}
        << Shown{{"R2" + ospf.mid(2, 43), ospf.mid(45), "R2(config-if)#"}, "R2(config-if)#", -1, {},
                 "R2" + ospf.mid(2) + "\nR2(config-if)#"};
    QTest::newRow("a carriage return on a wrapped line, the console wider, then its last row written again")
        << QList<OutputStep>{resizeTo(40, 45), deviceOutput("\x1b[H\x1b[2J" + utf8(ospf) + "\r"), resizeTo(40, 80),
                             deviceOutput("XYZ\r\nR1#")}
        << Shown{{ospf.left(45) + "XYZ" + ospf.mid(48), "R1#"}, "R1#", -1, {}, ospf.left(45) + "XYZ" + ospf.mid(48) + "\nR1#"};

    // A line redrawn in place after the console narrowed or widened: a progress bar written
    // again after a carriage return (erased with EL or not), a shell's redraw after SIGWINCH
    // (CR, EL, a move up by the rows it drew). Each counts the rows it drew, not those of
    // the re-flow: the line shows as it does in xterm.js, with no stale row above it and
    // nothing of it left in the next line.
    const QByteArray bar = "image.bin   45%[=========>   ]  12.3M  1.2MB/s    eta 10s";
    QTest::newRow("a wget-style bar erased and written again, the console narrower")
        << QList<OutputStep>{resizeTo(4, 80), deviceOutput("R1#copy\r\n" + bar + "\r"), resizeTo(4, 40),
                             deviceOutput("\x1b[2Kimage.bin   80%[=====>]  20.1M\r"),
                             deviceOutput("\x1b[Kimage.bin  100%[==========]  27.0M  in 22s\r\nsaved\r\nR1#")}
        << Shown{{"R1#copy", "image.bin  100%[==========]  27.0M  in 2", "2s", "saved", "R1#"}, "R1#"};
    QTest::newRow("a bar as wide as the console erased and written again, the console narrower")
        << QList<OutputStep>{resizeTo(3, 30), deviceOutput("Downloading  45% [=======>   ]\r"), resizeTo(3, 20),
                             deviceOutput("\x1b[KDownloading 46% [>]")}
        << Shown{{"Downloading 46% [>]"}, "Downloading 46% [>]"};
    const QByteArray copied = "46933312 bytes (47 MB, 45 MiB) copied, 3 s, 15.6 MB/s";
    QTest::newRow("dd's status written again after a carriage return, the console narrower")
        << QList<OutputStep>{resizeTo(4, 80), deviceOutput("\r" + copied), resizeTo(4, 50),
                             deviceOutput("\r61648448 bytes (62 MB, 59 MiB) copied, 4 s, 15.4 MB/s\r\n")}
        << Shown{{"61648448 bytes (62 MB, 59 MiB) copied, 4 s, 15.4 M", "B/s"}, "", -1, {}, {}, true};
    const QByteArray typed = "R1$ abcdefghijklmnopqrstuvwxyz0123456789ABCDEFGHIJKLMNOPQRSTUVWX";
    QTest::newRow("a shell's line redrawn after SIGWINCH, the console narrower")
        << QList<OutputStep>{resizeTo(6, 40), deviceOutput("prev\r\n" + typed), resizeTo(6, 20),
                             deviceOutput("\r\x1b[K\x1b[A" + typed + "\x1b[K")}
        << Shown{{"prev", "R1$ abcdefghijklmnop", "qrstuvwxyz0123456789", "ABCDEFGHIJKLMNOPQRST", "UVWX"}, "UVWX"};
    QTest::newRow("a shell's line redrawn after SIGWINCH, the console wider")
        << QList<OutputStep>{resizeTo(6, 20), deviceOutput("prev\r\n" + typed), resizeTo(6, 40),
                             deviceOutput("\r\x1b[K\x1b[A\x1b[A\x1b[A" + typed + "\x1b[K")}
        << Shown{{"prev", "R1$ abcdefghijklmnopqrstuvwxyz0123456789", "ABCDEFGHIJKLMNOPQRSTUVWX", "ABCDEFGHIJKLMNOPQRST"},
                 "ABCDEFGHIJKLMNOPQRSTUVWX"};
}

// A recording (recorded/record.py) as the steps that reach a terminal: its first size, then
// each read and each resize.
inline QList<OutputStep> recordedSteps(const QString &path)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return {};
    QList<OutputStep> steps;
    for (const QByteArray &line : file.readAll().split('\n')) {
        if (line.startsWith("= ")) {
            const QList<QByteArray> size = line.mid(2).split(' ');
            steps << resizeTo(size.value(0).toInt(), size.value(1).toInt());
        } else if (line.startsWith("> ")) {
            QByteArray bytes;
            const QByteArray spelt = line.mid(2);
            for (qsizetype at = 0; at < spelt.size(); ++at) {
                if (spelt[at] == '\\' && at + 3 < spelt.size() && spelt[at + 1] == 'x') {
                    bytes += char(spelt.mid(at + 2, 2).toInt(nullptr, 16));
                    at += 3;
                } else {
                    bytes += spelt[at];
                }
            }
            steps << deviceOutput(bytes);
        }
    }
    return steps;
}

// Programs recorded under a pseudo-terminal resized while they ran (recorded/record.py),
// each shown as xterm.js shows it: wget's bar, which takes the new width on SIGWINCH; dd's
// status, written again after a carriage return each second (wider than the narrowed
// console, each one wraps there, in xterm.js too); bash's line redrawn after SIGWINCH.
inline void recordedStreamRows()
{
    QTest::addColumn<QList<OutputStep>>("steps");
    QTest::addColumn<Shown>("shown");
    QTest::newRow("wget, narrowed from 80 to 40 columns while it runs")
        << recordedSteps(":/recorded/wget-bar-narrowed.txt")
        << Shown{{"", "/dev/null     40%   1.16M   627KB/s", "/dev/null     43%   1.23M   599KB/s",
                  "/dev/null     47%   1.36M   599KB/s", "/dev/null     51%   1.48M   600KB/s",
                  "/dev/null     56%   1.61M   600KB/s", "/dev/null     60%   1.73M   598KB/s",
                  "/dev/null     64%   1.86M   600KB/s    e", "/dev/null     69%   1.98M   599KB/s    e",
                  "/dev/null     73%   2.11M   600KB/s    e", "/dev/null     78%   2.23M   600KB/s    e",
                  "/dev/null     82%   2.36M   600KB/s    e", "/dev/null     86%   2.48M   599KB/s    e",
                  "/dev/null     91%   2.61M   599KB/s    e", "/dev/null     95%   2.73M   600KB/s    e",
                  "/dev/null     99%   2.86M   600KB/s    e", "/dev/null    100%   2.86M   600KB/s    i", "n 4.9s", "",
                  "2026-12-18 00:16:10 (600 KB/s) - ‘/dev/n", "ull’ saved [3000000/3000000]"},
                 "", 8};
    QTest::newRow("dd status=progress, narrowed from 80 to 50 columns while it runs")
        << recordedSteps(":/recorded/dd-progress-narrowed.txt")
        << Shown{{"61648448 bytes (62 MB, 59 MiB) copied, 4 s, 15.4 M", "74933376 bytes (75 MB, 71 MiB) copied, 5 s, 15.0 M",
                  "89015296 bytes (89 MB, 85 MiB) copied, 6 s, 14.8 M", "B/s", "1500000+0 records in",
                  "1500000+0 records out", "96000000 bytes (96 MB, 92 MiB) copied, 6.42756 s,", "14.9 MB/s"},
                 "", 0, {}, {}, true};
    QTest::newRow("bash, a long line narrowed from 60 to 30 columns while it is typed")
        << recordedSteps(":/recorded/bash-line-narrowed.txt")
        << Shown{{"R1$ echo first line", "first line", "R1$ echo show ip interface bri", "ef | include up and a long fil",
                  "ter that wraps the line done", "bash: include: command not fou", "nd", "R1$ exit", "exit"},
                 "", 0};
    QTest::newRow("bash, a long line resized four times while it is typed")
        << recordedSteps(":/recorded/bash-line-resized-four-times.txt")
        << Shown{{"R1$ echo first line", "first line",
                  "R1$ echo show ip interface brief | include up and a long filter that w",
                  "raps the line twice over at the narrowest done", "bash: include: command not found", "R1$ exit", "exit"},
                 "", 0};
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

// The display line the tail starts on.
inline int tailStart(const Terminal &terminal, const Shown &shown)
{
    return int(shownLines(terminal).size() - shown.tail.size());
}

// Checks all of `shown` but the copied text; a failure ends the calling test function
// once it checks QTest::currentTestFailed().
inline void compareShown(const Terminal &terminal, const Shown &shown)
{
    const QStringList lines = shownLines(terminal);
    QCOMPARE(shown.whole ? lines : lines.mid(lines.size() - shown.tail.size()), shown.tail);
    QCOMPARE(cursorLineText(terminal), shown.cursorLine);
    if (shown.scrollback >= 0)
        QCOMPARE(terminal.scrollbackCount(), shown.scrollback);
    const int start = tailStart(terminal, shown);
    for (const CellLook &look : shown.looks) {
        const TerminalCell cell = terminal.cell(start + look.line, look.col);
        if (look.foreground)
            QCOMPARE(QColor(cell.foreground), QColor(*look.foreground));
        if (look.background)
            QCOMPARE(QColor(cell.background), QColor(*look.background));
        QCOMPARE(cell.underline, look.underline);
        QCOMPARE(cell.strike, look.strike);
    }
}

} // namespace LabTest
