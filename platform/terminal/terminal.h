#pragma once

#include "platform/terminal/escape_parser.h"
#include "platform/terminal/kept_screen.h"
#include "platform/terminal/reflow.h"
#include "platform/terminal/scrollback.h"
#include "platform/terminal/terminal_cell.h"

#include <QByteArray>
#include <QString>
#include <algorithm>
#include <functional>
#include <memory>
#include <optional>
#include <vector>

// A terminal emulator (libvterm) without a view: fed the bytes a program prints,
// it keeps the screen's cells, the cursor and the lines scrolled off the top;
// it also encodes keys the way a program behind a terminal expects them.
//
// Every byte goes through our own escape-sequence parser first; libvterm is handed only
// whole sequences it handles safely, written out anew, so a sequence split across reads
// or a resize, or one spelt in an unusual form, reads as it does in xterm.
//
// The cells are kept packed (terminal_cell.h): the scrollback's lines, and a copy of each
// screen's rows that libvterm's callbacks mark stale where they change and that a read
// brings up to date a row at a time. Entering the alternate screen keeps the normal one's
// copy as it is; a resize lays out the screen's lines and counts the scrollback's rows.
class Terminal {
public:
    enum class Key {
        Enter, Tab, Backspace, Escape, Up, Down, Left, Right, Insert, Delete, Home, End, PageUp, PageDown,
        F1, F2, F3, F4, F5, F6, F7, F8, F9, F10, F11, F12
    };
    enum Modifier { NoModifier = 0, Shift = 1, Alt = 2, Ctrl = 4 };

    static constexpr QRgb DefaultForeground = 0xff4ade80; // green
    static constexpr QRgb DefaultBackground = 0xff0d1117; // near black
    // A wide character needs two cells; libvterm cannot place one on a narrower line.
    static constexpr int MinColumns = 2;

    // The scrollback keeps `scrollbackLimit` lines, each its rows joined by their wrap marks.
    Terminal(int rows = 40, int cols = 120, int scrollbackLimit = 1000);
    ~Terminal();
    Terminal(const Terminal &) = delete;
    Terminal &operator=(const Terminal &) = delete;

    // UTF-8 bytes, any at all, split anywhere: malformed UTF-8 shows as U+FFFD, and C1
    // controls (U+0080-U+009F) act as their ESC forms.
    void feed(const QByteArray &bytes);
    void feed(const QString &text) { feed(text.toUtf8()); }
    // At least one row and MinColumns columns. As in xterm: a sequence the program left
    // unfinished goes on after it, a pending wrap stays pending, a scroll region goes
    // back to the whole screen, the cursor keeps its line (the alternate screen scrolls
    // to keep it), and lines leave and come back from the scrollback at the top. A new
    // width lays the normal screen's lines and the scrollback out again (rows joined by
    // their wrap marks), the cursor and the saved cursor staying on their characters (and a
    // line feed right after a carriage return still starting below the whole line).
    // Under the alternate screen the scrollback takes the new width at once, and the normal
    // screen is kept whole and laid out at the new size when it shows again. A resize drops
    // no line from the scrollback: its limit is applied when output adds lines.
    void resize(int rows, int cols);

    int rows() const;
    int cols() const;
    int scrollbackCount() const { return m_scrollback.rows(); }
    int scrollbackLimit() const { return m_scrollback.limit(); }
    // The lines (rows joined by their wrap marks) the scrollback holds, as its limit counts.
    int scrollbackLines() const { return m_scrollback.lines(); }
    // How many lines have left the top for good (past the scrollback's limit, or erased
    // with it): each moved every later line one place up in display order.
    qint64 droppedLines() const { return m_droppedLines; }
    // Lines in display order: the scrollback, oldest first, then the screen's rows.
    int lineCount() const { return scrollbackCount() + rows(); }
    // A line's cells as they show, read in place (past the line's end, blanks); valid
    // until the terminal is fed, resized or keys are encoded.
    RowCells row(int line) const;
    TerminalCell cell(int line, int col) const { return row(line).unpacked(col); }
    // A line's characters, trailing blanks removed.
    QString lineText(int line) const;
    // Whether the text on the line ran past the right edge onto the next line.
    bool lineWraps(int line) const;
    // The text between two cells (inclusive, in display order). Lines end in "\n",
    // except a line that wrapped: it goes on with the next one as the program wrote it.
    QString text(int fromLine, int fromCol, int toLine, int toCol) const;

    // The cursor on the screen (row 0 is the screen's top line, not the scrollback's).
    int cursorRow() const;
    int cursorCol() const;
    bool cursorVisible() const { return m_cursorVisible; }
    // No escape sequence, string or UTF-8 character is waiting for more bytes.
    bool parserIdle() const { return m_parser.idle(); }
    // Every row of the screen's packed copy that is not stale holds what libvterm holds
    // (for tests: the copy is only marked stale where libvterm reports a change).
    bool screenCopyHolds() const;

    QByteArray encodeKey(Key key, int modifiers = NoModifier);
    QByteArray encodeChar(char32_t character, int modifiers = NoModifier);

    struct Callbacks;

private:
    class Sink;
    struct Position {
        int row = 0;
        int col = 0;
        bool operator==(const Position &) const = default;
    };

    // The cursor's line as the program drew it (its rows at the width of that moment) and
    // where the program has the cursor in it, from the first re-flow after the program's
    // last output till it writes again.
    struct DrawnLine {
        std::vector<TerminalRow> rows;
        int row = 0;
        int col = 0;
        bool returned = false; // a carriage return came since the re-flow
    };

    // What goes to libvterm: printable text (held until something else comes), or a
    // control, escape or control sequence, written whole.
    void addText(char32_t character);
    void flushText();
    void writeText(const QByteArray &utf8);
    void writeRun(const char *bytes, qsizetype length);
    void wrapIfPending();
    bool waitingToWrap(Position at) const;
    qsizetype joinAtEdge(const char *bytes, qsizetype length);
    void glyphMovedAt(int startRow, int endRow, int startCol, int endCol);
    QByteArray penRendition() const;
    void insertWide(const char *bytes, qsizetype length);
    int glyphWidth(char32_t character) const;
    // libvterm gives the character no column of its own: a combining mark, a variation
    // selector, a joiner.
    bool isMark(char32_t character) const;
    void writeControl(const QByteArray &bytes, bool keepsPendingWrap = false, bool cancelsPhantom = false);
    void input(const char *bytes, qsizetype length);
    void keepOnlyRow();
    bool onlyRowScrolled(int startRow, int endRow, int startCol, int endCol) const;
    void controlSequence(const EscapeParser::ControlSequence &sequence);
    void selectGraphicRendition(const EscapeParser::ControlSequence &sequence);
    void setModes(const EscapeParser::ControlSequence &sequence, bool set);
    void scrollRegion(const EscapeParser::ControlSequence &sequence);
    void softReset();
    void eraseScrollback();
    void repeat(int count);
    void escape(const EscapeParser::Escape &escape);
    void execute(char32_t control);
    void noteCarriageReturn();
    void lineFeedFromLineEnd();
    void fullReset();

    Position cursor() const;
    void moveCursor(int row, int col);
    void keepCursorOnScreen();
    void saveCursor();
    void restoreCursor();
    void switchScreen(int mode, bool set);
    void setSize(int rows, int cols);
    Reflow::Screen takeScreen();
    void reflow(int rows, int cols);
    void markProtected(Reflow::Screen &screen);
    std::optional<DrawnLine> drawnLine(const Reflow::Screen &screen) const;
    static bool redrawsLine(const EscapeParser::ControlSequence &sequence);
    void redrawInPlace();
    void layOutAgain(Reflow::Screen screen, int rows, int cols);
    void showLaidOut(Reflow::Laid laid, int rows, int cols);
    QByteArray laidRows(const std::vector<TerminalRow> &rows, int cols);
    void withRoomPastEdge(int rows, int cols, const std::function<void()> &write);
    void blankPastEdge(int row);
    std::vector<char> &wraps() { return m_wraps[m_altScreen ? 1 : 0]; }
    const std::vector<char> &wraps() const { return m_wraps[m_altScreen ? 1 : 0]; }

    // libvterm's screen callbacks.
    void damaged(int startRow, int endRow, int startCol, int endCol);
    void moved(int destStart, int destEnd, int srcStart, int srcEnd, int startCol, int endCol);
    void pushLine(int cols, const void *cells);
    bool popLine(int cols, void *cells);
    void packRow(const void *vtermCells, int count, TerminalRow &out) const;
    void readRow(int row, TerminalRow &out) const;

    // A screen's rows as packed cells, each at the screen's width; a stale one is read
    // from libvterm again when it is read.
    struct ScreenCopy {
        std::vector<TerminalRow> rows;
        std::vector<char> stale;
        void fit(size_t count)
        {
            if (rows.size() < count) {
                rows.resize(count);
                stale.resize(count, 1);
            }
        }
        void markStale(int from, int to)
        {
            fit(size_t(std::max(0, to)));
            std::fill(stale.begin() + std::max(0, from), stale.begin() + std::max(from, to), 1);
        }
    };
    ScreenCopy &shownCopy() const { return m_copies[m_altScreen ? 1 : 0]; }
    const TerminalRow &screenRow(int row) const;
    void fitScreenCopy(bool widthChanged);
    void forgetScreenCopy();

    struct Handle;
    std::unique_ptr<Handle> m_handle;
    std::unique_ptr<Sink> m_sink;
    EscapeParser m_parser;
    Scrollback m_scrollback;
    // The normal screen's copy (moved to m_keptScreen while the alternate one shows) and the
    // alternate one's.
    mutable ScreenCopy m_copies[2];
    qint64 m_droppedLines = 0;
    bool m_cursorVisible = true;
    bool m_reverseVideo = false; // screen-wide (DECSCNM)
    QByteArray m_output;
    QByteArray m_text; // printable text not yet given to libvterm

    // Whether each screen row's text wrapped onto the next row, for the normal screen and
    // the alternate one (libvterm keeps no such mark).
    std::vector<char> m_wraps[2];
    bool m_altScreen = false;
    KeptScreen m_keptScreen;
    // Where each screen's cursor was saved (DECSC, 1048, 1049), as in xterm: libvterm keeps
    // one for both, and a re-flow would leave it on another character.
    Reflow::Spot m_savedCursors[2];
    // What libvterm's one saved cursor holds besides the position, as the program saved it:
    // this layer's own cursor moves in origin mode go through libvterm's.
    struct SavedLooks {
        QByteArray pen = QByteArrayLiteral("\x1b[0m");
        bool protecting = false;
        bool visible = true;
    };
    SavedLooks m_savedLooks;

    // Modes this layer must know of libvterm's.
    bool m_autowrap = true;
    bool m_leftRightMarginMode = false;
    bool m_originMode = false; // DECOM: the cursor's position counts from the margins
    bool m_insertMode = false;
    // The character set designated as G0 ('0' line drawing, 'A' UK, 'B' ASCII) and the set
    // shifted in (G0-G3), as libvterm has them: the two a re-flow's writing changes.
    struct Charsets {
        char g0 = 'B';
        int shift = 0;
    };
    Charsets m_charsets;
    // A single shift (SS2, SS3) waiting for the program's next character: libvterm gives it
    // to whatever character it is given next.
    char m_singleShift = 0;
    // DECSCA: the program's characters are written protected; and whether any was since the
    // last reset (only then does a re-flow look for them).
    bool m_protecting = false;
    bool m_protectionUsed = false;
    bool m_reflowing = false; // the screen is being laid out anew: libvterm's pushes are old rows
    bool m_resizing = false; // the rows libvterm pushes leave the screen, not new output
    bool m_lineFeeding = false; // LF, VT, FF, IND or NEL given to libvterm
    bool m_joinForgotten = false; // resized, or the screens switched, since libvterm last wrote a character
    // Where a carriage return left the normal screen's cursor, at the start of its line's
    // last row, with no text written since; after a re-flow, where the cursor was laid, the
    // row that line ends on now and the character's offset in it.
    struct LineStart {
        Position at;
        std::optional<int> endRow;
        int offset = -1;
    };
    std::optional<LineStart> m_lineStart;
    // The rows the last re-flow laid the cursor's line on, till a sequence that may move the
    // cursor other than by text.
    struct RowSpan {
        int first = 0;
        int last = 0;
    };
    std::optional<RowSpan> m_laidLine;
    std::optional<DrawnLine> m_drawnLine;

    // The cursor stands past the last column: the next character starts a new line.
    // libvterm's own mark, followed here; and one it cannot hold, after a resize made the
    // line wider: the wrap then happens here, before the next character.
    bool m_phantom = false;
    std::optional<Position> m_pendingWrap;

    // The last graphic character written, for the repeat sequence.
    char32_t m_lastCharacter = 0;
    int m_lastCharacterWidth = 1;
    bool m_repeatable = false;

    // While text is written: where its last glyph went, and whether the screen scrolled
    // since, to tell a wrapped line from a line end.
    bool m_writingText = false;
    Position m_previousGlyph;           // or, before the first, where the cursor stood
    std::optional<Position> m_lastGlyph; // the last one that took a cell
    bool m_scrolledSinceGlyph = false;
    // Where libvterm put its last glyph (it joins a mark to it while the cursor stands right
    // after it), and whether output has moved or erased that cell since.
    std::optional<Position> m_glyphAt;
    bool m_glyphMoved = false;
    bool m_expectVacatedRows = false;
    bool m_quietDamage = false; // damage that erases nothing (a resize, a screen switch)
    int m_pushedLines = 0;      // lines given to the scrollback since the last move
    std::optional<bool> m_poppedWraps;
};
