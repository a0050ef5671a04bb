#pragma once

#include <QByteArray>
#include <QRgb>
#include <QString>
#include <deque>
#include <memory>
#include <vector>

// One character cell as it is drawn.
struct TerminalCell {
    QString text; // empty for a blank and for the right half of a wide character
    int width = 1; // 2 for a wide (CJK) character, 0 for its right half
    QRgb foreground = 0;
    QRgb background = 0;
    bool defaultBackground = true;
    bool bold = false;
    bool italic = false;
    bool underline = false;
    bool reverse = false;
};

// A terminal emulator (libvterm) without a view: fed the bytes a program prints,
// it keeps the screen's cells, the cursor and the lines scrolled off the top;
// it also encodes keys the way a program behind a terminal expects them.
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

    Terminal(int rows = 40, int cols = 120, int scrollbackLimit = 1000);
    ~Terminal();
    Terminal(const Terminal &) = delete;
    Terminal &operator=(const Terminal &) = delete;

    // UTF-8 bytes, any at all: a character split across calls stays whole, malformed
    // UTF-8 shows as U+FFFD, and C1 controls (U+0080-U+009F) act as their ESC forms.
    void feed(const QByteArray &bytes);
    void feed(const QString &text) { feed(text.toUtf8()); }
    // At least one row and MinColumns columns. Like xterm, a resize resets the scroll
    // region and keeps the cursor's line on the screen.
    void resize(int rows, int cols);

    int rows() const;
    int cols() const;
    int scrollbackCount() const { return int(m_scrollback.size()); }
    int scrollbackLimit() const { return m_scrollbackLimit; }
    // Lines in display order: the scrollback, oldest first, then the screen's rows.
    int lineCount() const { return scrollbackCount() + rows(); }
    TerminalCell cell(int line, int col) const;
    // A line's characters, trailing blanks removed.
    QString lineText(int line) const;
    // The text between two cells (inclusive, in display order), lines joined by "\n".
    QString text(int fromLine, int fromCol, int toLine, int toCol) const;

    // The cursor on the screen (row 0 is the screen's top line, not the scrollback's).
    int cursorRow() const;
    int cursorCol() const;
    bool cursorVisible() const { return m_cursorVisible; }

    QByteArray encodeKey(Key key, int modifiers = NoModifier);
    QByteArray encodeChar(char32_t character, int modifiers = NoModifier);

    struct Callbacks;

private:
    void input(const char *bytes, qsizetype length);
    void moveCursor(int row, int col);
    void keepCursorOnScreen();
    void finishControlSequence(char final);
    TerminalCell convert(const void *vtermCell) const;
    void pushLine(int cols, const void *cells);
    bool popLine(int cols, void *cells);

    struct Handle;
    std::unique_ptr<Handle> m_handle;
    std::deque<std::vector<TerminalCell>> m_scrollback;
    int m_scrollbackLimit;
    bool m_cursorVisible = true;
    QByteArray m_output;
    QByteArray m_partial; // the start of a UTF-8 sequence that the next feed may complete
    // The escape, device control string or control sequence the last bytes fed began.
    enum class Opening { None, Escape, Dcs, DcsEscape, Csi };
    Opening m_opening = Opening::None;
    QByteArray m_controlSequence; // a control sequence held back, from its "[" on
};
