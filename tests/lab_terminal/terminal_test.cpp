/*
 * Checks the terminal model by itself, with no widget: bytes or text go in through feed(), and
 * cells, lines, cursor and scrollback are read back. Line numbers passed to lineText() and text()
 * start at the oldest scrollback row, so the screen comes after the scrollback. The other
 * direction is covered by encodeKey() and encodeChar(), which turn keys into the bytes for the
 * device. Longer streams come from tables in a shared header, and three tests use the same body on
 * them.
 */
#include "hostile_output.h"
#include "platform/terminal/terminal.h"
#include "support/test_main.h"

#include <QTest>
#include <algorithm>

class TerminalTest : public QObject {
    Q_OBJECT
private Q_SLOTS:
    void colours_data()
    {
        QTest::addColumn<QByteArray>("input");
        QTest::addColumn<uint>("foreground");
        QTest::addColumn<bool>("bold");
        QTest::newRow("plain text is green") << QByteArray("x") << uint(Terminal::DefaultForeground) << false;
        QTest::newRow("ANSI red") << QByteArray("\x1b[31mx") << uint(qRgb(0xe0, 0x00, 0x00)) << false;
        // Indexes from 16 up form a colour cube with six steps a side. 196 - 16 = 180 = 5 * 36 + 0
        // * 6 + 0, which is full red with no green or blue.
        QTest::newRow("256-colour index 196") << QByteArray("\x1b[38;5;196mx") << uint(qRgb(0xff, 0x00, 0x00)) << false;
        QTest::newRow("24-bit colour") << QByteArray("\x1b[38;2;1;2;3mx") << uint(qRgb(1, 2, 3)) << false;
        QTest::newRow("bold") << QByteArray("\x1b[1mx") << uint(Terminal::DefaultForeground) << true;
    }
    void colours()
    {
        QFETCH(QByteArray, input);
        QFETCH(uint, foreground);
        QFETCH(bool, bold);
        Terminal terminal(5, 20);
        terminal.feed(input);
        const TerminalCell cell = terminal.cell(0, 0);
        QCOMPARE(cell.text, QStringLiteral("x"));
        // Compared channel by channel, so a failure names the channel, and the alpha part of the
        // value plays no role.
        QCOMPARE(qRed(cell.foreground), qRed(foreground));
        QCOMPARE(qGreen(cell.foreground), qGreen(foreground));
        QCOMPARE(qBlue(cell.foreground), qBlue(foreground));
        QCOMPARE(cell.bold, bold);
    }

    void backgroundAndReverse()
    {
        Terminal terminal(2, 10);
        // The a is written before any colour is set, and the b on a blue background. The 0 in
        // "0;7" resets that blue before 7 turns reverse on for the c.
        terminal.feed(QByteArray("a\x1b[44mb\x1b[0;7mc"));
        QVERIFY(terminal.cell(0, 0).defaultBackground);
        QVERIFY(!terminal.cell(0, 1).defaultBackground);
        QVERIFY(terminal.cell(0, 2).reverse);
    }

    void longLinesWrap()
    {
        Terminal terminal(4, 10);
        // Sixteen characters on ten columns: ten fill row 0 and six go on to row 1, which leaves
        // the cursor at column 6.
        terminal.feed(QStringLiteral("0123456789abcdef"));
        QCOMPARE(terminal.lineText(0), QStringLiteral("0123456789"));
        QCOMPARE(terminal.lineText(1), QStringLiteral("abcdef"));
        QCOMPARE(terminal.cursorRow(), 1);
        QCOMPARE(terminal.cursorCol(), 6);
    }

    // A wide character sits in its first cell with width 2, and the cell after it has width 0. So
    // 中 takes columns 0 and 1, 文 takes 2 and 3, the a is at 4 and the cursor at 5. lineText() adds
    // nothing for the second halves.
    void wideCharactersTakeTwoCells()
    {
        Terminal terminal(2, 10);
        terminal.feed(QStringLiteral("中文a"));
        QCOMPARE(terminal.cell(0, 0).text, QStringLiteral("中"));
        QCOMPARE(terminal.cell(0, 0).width, 2);
        QCOMPARE(terminal.cell(0, 1).width, 0);
        QCOMPARE(terminal.cell(0, 2).text, QStringLiteral("文"));
        QCOMPARE(terminal.cell(0, 4).text, QStringLiteral("a"));
        QCOMPARE(terminal.lineText(0), QStringLiteral("中文a"));
        QCOMPARE(terminal.cursorCol(), 5);
    }

    void splitUtf8StaysWhole()
    {
        Terminal terminal(2, 10);
        // E4 B8 AD is one character, 中, cut after two bytes as a network read may do. The decoder
        // has to keep the first two bytes until the next feed.
        terminal.feed(QByteArray("\xe4\xb8"));
        terminal.feed(QByteArray("\xad!"));
        QCOMPARE(terminal.lineText(0), QStringLiteral("中!"));
    }

    // The limit counts lines, each its rows joined by their wrap marks; and a line that
    // never ends keeps no more cells than the limit's lines of Scrollback::CellsPerLine.
    void scrollbackIsBounded_data()
    {
        QTest::addColumn<int>("cols");
        QTest::addColumn<int>("limit");
        QTest::addColumn<QByteArray>("output");
        QTest::addColumn<int>("scrollback");
        QTest::addColumn<QString>("oldest");
        QByteArray lines;
        QByteArray longLines;
        for (int i = 1; i <= 2000; ++i) {
            lines += "line " + QByteArray::number(i) + "\r\n";
            longLines += ("line " + QByteArray::number(i)).leftJustified(50, '.') + "\r\n";
        }
        // 2000 lines and the empty last one: the screen shows 1992..2000 and the cursor line.
        QTest::newRow("lines of one row") << 20 << 1000 << lines << 1000 << "line 992";
        // Three rows a line: the screen shows 1998..2000 and the cursor line.
        QTest::newRow("lines of three rows") << 20 << 1000 << longLines << 3000 << "line 998............";
        // 100000 characters make 2500 rows of 40, yet they are one line, so a limit on lines alone
        // would keep them all. The 64 rows kept are 2560 cells, within 10 times CellsPerLine.
        QTest::newRow("a line that never ends") << 40 << 10 << QByteArray(100000, 'x') << 64 << QString(40, 'x');
    }
    void scrollbackIsBounded()
    {
        QFETCH(int, cols);
        QFETCH(int, limit);
        QFETCH(QByteArray, output);
        QFETCH(int, scrollback);
        QFETCH(QString, oldest);
        Terminal terminal(10, cols, limit);
        terminal.feed(output);
        QCOMPARE(terminal.scrollbackCount(), scrollback);
        // scrollbackCount() counts rows and scrollbackLines() counts whole lines. The limit
        // applies to the lines, so the row count may be higher, as with 3000 rows for 1000 lines.
        QVERIFY(terminal.scrollbackLines() <= limit);
        QCOMPARE(terminal.lineText(0), oldest);
        QVERIFY(qint64(terminal.scrollbackCount()) * cols <= limit * Scrollback::CellsPerLine);
    }

    void resizeBringsBackScrolledLines()
    {
        Terminal terminal(3, 10);
        // Four lines on three rows push "a" into the scrollback. When a row is added, "a" returns
        // at the top instead of a blank row appearing below "d".
        terminal.feed(QByteArray("a\r\nb\r\nc\r\nd"));
        QCOMPARE(terminal.scrollbackCount(), 1);
        terminal.resize(4, 10);
        QCOMPARE(terminal.scrollbackCount(), 0);
        QCOMPARE(terminal.lineText(0), QStringLiteral("a"));
        QCOMPARE(terminal.lineText(3), QStringLiteral("d"));
    }

    // A scrolled-back line whose wide character would straddle the new right edge: it
    // starts the next row (as in xterm.js), the line still one.
    void resizeNarrowerWithWideCharacterInScrollback()
    {
        Terminal terminal(2, 10);
        // The text takes 4 + 2 * 2 = 8 of the 10 columns. At 5 columns 系 would need columns 4 and
        // 5, one too many, so it moves down whole. That makes four rows on a screen of three, and
        // one is still in the scrollback.
        terminal.feed(QStringLiteral("abcd系統\r\nx\r\ny").toUtf8());
        QCOMPARE(terminal.scrollbackCount(), 1);
        terminal.resize(3, 5);
        QCOMPARE(terminal.scrollbackCount(), 1);
        QCOMPARE(LabTest::shownLines(terminal), QStringList({"abcd", "系統", "x", "y"}));
        QVERIFY(terminal.lineWraps(0));
        // Row 0 is marked as wrapped, so copying joins it to row 1 with no line break, and the
        // unused fifth cell adds no blank.
        QCOMPARE(terminal.text(0, 0, 3, 4), QStringLiteral("abcd系統\nx\ny"));
    }

    void hostileOutput_data() { LabTest::hostileOutputRows(); }
    // Plays a list of steps into one terminal and compares the end state. The two tests below call
    // it with their own tables, which must therefore have the same columns, steps and shown.
    void hostileOutput()
    {
        QFETCH(QList<LabTest::OutputStep>, steps);
        QFETCH(LabTest::Shown, shown);
        Terminal terminal(40, 120);
        for (const LabTest::OutputStep &step : std::as_const(steps)) {
            // A step without bytes stands for a resize. The rows are taken as asked, while a width
            // under MinColumns is raised to it.
            if (step.bytes.isEmpty()) {
                terminal.resize(step.rows, step.cols);
                QCOMPARE(terminal.rows(), step.rows);
                QCOMPARE(terminal.cols(), std::max(Terminal::MinColumns, step.cols));
            } else {
                terminal.feed(step.bytes);
            }
            // Checked after each step and not just at the end, since a cursor that leaves the
            // screen could be back on it by the last step.
            QVERIFY(LabTest::cursorOnScreen(terminal));
        }
        LabTest::compareShown(terminal, shown);
        // A failed comparison inside a helper returns from the helper alone, so the test has to
        // stop itself here. The second condition guards the dereference of copied below.
        if (QTest::currentTestFailed() || !shown.copied)
            return;
        // The copied range runs from the first row of the expected tail to its last one, over the
        // full width. The end row is inclusive, hence the - 1.
        const int start = LabTest::tailStart(terminal, shown);
        QCOMPARE(terminal.text(start, 0, start + int(shown.tail.size()) - 1, terminal.cols() - 1), *shown.copied);
    }

    void carriageReturnAlone_data() { LabTest::carriageReturnAloneRows(); }
    void carriageReturnAlone() { hostileOutput(); }

    void recordedStreams_data() { LabTest::recordedStreamRows(); }
    void recordedStreams() { hostileOutput(); }

    // Malformed UTF-8 shows one U+FFFD per broken piece, wherever a write ends, and a
    // C1 control spelt in UTF-8 acts as its ESC form (here CSI: bold).
    void malformedUtf8AndC1()
    {
        Terminal terminal(2, 40);
        // The cut character is followed by b, so its two bytes form one broken piece. In the next
        // write ED A0 80, C0 AF, F4 90 80 80 and FF give 3 + 2 + 4 + 1 = 10 marks, one for each
        // byte.
        terminal.feed(QByteArray("a\xe4\xb8"));
        terminal.feed(QByteArray("b\xed\xa0\x80\xc0\xaf\xf4\x90\x80\x80\xff|\xe4"));
        // The literal is split because the 1 is a hex digit and would be read as part of \x9b. C2
        // 9B is the control U+009B, so "1m" after it turns bold on for the B.
        terminal.feed(QByteArray("\xb8\xad\xc2\x9b"
                                 "1mB"));
        QCOMPARE(terminal.lineText(0), QStringLiteral("a\uFFFDb") + QString(10, QChar(0xfffd)) + QStringLiteral("|中B"));
        QVERIFY(terminal.cell(0, terminal.cursorCol() - 1).bold);
    }

    // A key of -1 means that the character column is used; otherwise the character is ignored.
    void keys_data()
    {
        QTest::addColumn<int>("key");
        QTest::addColumn<int>("character");
        QTest::addColumn<int>("modifiers");
        QTest::addColumn<QByteArray>("bytes");
        QTest::newRow("a") << -1 << int('a') << int(Terminal::NoModifier) << QByteArray("a");
        QTest::newRow("Enter") << int(Terminal::Key::Enter) << 0 << int(Terminal::NoModifier) << QByteArray("\r");
        // Ctrl keeps the low five bits of the character: c is 0x63 and gives 0x03, and ^ is 0x5e
        // and gives 0x1e.
        QTest::newRow("Ctrl+C") << -1 << int('c') << int(Terminal::Ctrl) << QByteArray("\x03");
        QTest::newRow("Ctrl+Z") << -1 << int('z') << int(Terminal::Ctrl) << QByteArray("\x1a");
        QTest::newRow("Ctrl+^") << -1 << int('^') << int(Terminal::Ctrl) << QByteArray("\x1e");
        QTest::newRow("Up") << int(Terminal::Key::Up) << 0 << int(Terminal::NoModifier) << QByteArray("\x1b[A");
        QTest::newRow("Backspace") << int(Terminal::Key::Backspace) << 0 << int(Terminal::NoModifier) << QByteArray("\x7f");
        QTest::newRow("Tab") << int(Terminal::Key::Tab) << 0 << int(Terminal::NoModifier) << QByteArray("\t");
        QTest::newRow("Shift+Tab") << int(Terminal::Key::Tab) << 0 << int(Terminal::Shift) << QByteArray("\x1b[Z");
    }
    void keys()
    {
        QFETCH(int, key);
        QFETCH(int, character);
        QFETCH(int, modifiers);
        QFETCH(QByteArray, bytes);
        Terminal terminal;
        const QByteArray out = key >= 0 ? terminal.encodeKey(Terminal::Key(key), modifiers)
                                        : terminal.encodeChar(char32_t(character), modifiers);
        QCOMPARE(out, bytes);
    }

    void repliesToQueriesAreNotTyped()
    {
        Terminal terminal;
        // The two sequences ask for the cursor position and the terminal type, which a terminal
        // normally answers with bytes of its own. Such an answer must not end up in front of the
        // next typed key.
        terminal.feed(QByteArray("\x1b[6n\x1b[c"));
        QCOMPARE(terminal.encodeChar(U'x'), QByteArray("x"));
    }
};

SIMTRIAL_TEST_SUITE(TerminalTest);
#include "terminal_test.moc"
