#include "platform/terminal/terminal.h"

#include <vterm.h>

#include <QStringList>

#include <algorithm>
#include <cstdlib>
#include <utility>

struct Terminal::Handle {
    VTerm *vt = nullptr;
    VTermScreen *screen = nullptr;
    VTermState *state = nullptr;
    ~Handle()
    {
        if (vt)
            vterm_free(vt);
    }
};

struct Terminal::Callbacks {
    static int pushLine(int cols, const VTermScreenCell *cells, void *user)
    {
        static_cast<Terminal *>(user)->pushLine(cols, cells);
        return 1;
    }
    static int popLine(int cols, VTermScreenCell *cells, void *user)
    {
        return static_cast<Terminal *>(user)->popLine(cols, cells) ? 1 : 0;
    }
    static int setTermProp(VTermProp prop, VTermValue *value, void *user)
    {
        if (prop == VTERM_PROP_CURSORVISIBLE)
            static_cast<Terminal *>(user)->m_cursorVisible = value->boolean != 0;
        return 1;
    }
    static void output(const char *bytes, size_t length, void *user)
    {
        static_cast<Terminal *>(user)->m_output.append(bytes, qsizetype(length));
    }
};

namespace {
const VTermScreenCallbacks kScreenCallbacks = {
    nullptr, nullptr, nullptr, &Terminal::Callbacks::setTermProp, nullptr, nullptr,
    &Terminal::Callbacks::pushLine, &Terminal::Callbacks::popLine,
};

VTermColor rgbColor(QRgb rgb)
{
    VTermColor color;
    vterm_color_rgb(&color, uint8_t(qRed(rgb)), uint8_t(qGreen(rgb)), uint8_t(qBlue(rgb)));
    return color;
}

VTermModifier modifiersOf(int modifiers)
{
    int result = VTERM_MOD_NONE;
    if (modifiers & Terminal::Shift)
        result |= VTERM_MOD_SHIFT;
    if (modifiers & Terminal::Alt)
        result |= VTERM_MOD_ALT;
    if (modifiers & Terminal::Ctrl)
        result |= VTERM_MOD_CTRL;
    return VTermModifier(result);
}

// The UTF-8 sequence at the start of bytes: its length and character; length 0 when
// the bytes end inside a sequence that may still turn out valid; a negative length
// -n when its first n bytes are malformed (overlong forms, surrogates and values past
// U+10FFFF included), to be shown as one U+FFFD.
struct Utf8Sequence {
    int length = 0;
    char32_t character = 0;
};

Utf8Sequence utf8SequenceAt(const uchar *bytes, qsizetype size)
{
    const uchar lead = bytes[0];
    int trailing = 0;
    char32_t character = 0;
    uchar low = 0x80;
    uchar high = 0xbf;
    if (lead >= 0xc2 && lead <= 0xdf) {
        trailing = 1;
        character = lead & 0x1f;
    } else if (lead >= 0xe0 && lead <= 0xef) {
        trailing = 2;
        character = lead & 0x0f;
        low = lead == 0xe0 ? 0xa0 : 0x80;
        high = lead == 0xed ? 0x9f : 0xbf;
    } else if (lead >= 0xf0 && lead <= 0xf4) {
        trailing = 3;
        character = lead & 0x07;
        low = lead == 0xf0 ? 0x90 : 0x80;
        high = lead == 0xf4 ? 0x8f : 0xbf;
    } else {
        return {-1, 0};
    }
    for (int i = 1; i <= trailing; ++i) {
        if (i >= size)
            return {0, 0};
        if (bytes[i] < low || bytes[i] > high)
            return {-i, 0};
        low = 0x80;
        high = 0xbf;
        character = (character << 6) | (bytes[i] & 0x3f);
    }
    return {trailing + 1, character};
}

QByteArray cursorPositionSequence(int row, int col)
{
    return "\x1b[" + QByteArray::number(row + 1) + ';' + QByteArray::number(col + 1) + 'H';
}

VTermKey vtermKey(Terminal::Key key)
{
    switch (key) {
    case Terminal::Key::Enter: return VTERM_KEY_ENTER;
    case Terminal::Key::Tab: return VTERM_KEY_TAB;
    case Terminal::Key::Backspace: return VTERM_KEY_BACKSPACE;
    case Terminal::Key::Escape: return VTERM_KEY_ESCAPE;
    case Terminal::Key::Up: return VTERM_KEY_UP;
    case Terminal::Key::Down: return VTERM_KEY_DOWN;
    case Terminal::Key::Left: return VTERM_KEY_LEFT;
    case Terminal::Key::Right: return VTERM_KEY_RIGHT;
    case Terminal::Key::Insert: return VTERM_KEY_INS;
    case Terminal::Key::Delete: return VTERM_KEY_DEL;
    case Terminal::Key::Home: return VTERM_KEY_HOME;
    case Terminal::Key::End: return VTERM_KEY_END;
    case Terminal::Key::PageUp: return VTERM_KEY_PAGEUP;
    case Terminal::Key::PageDown: return VTERM_KEY_PAGEDOWN;
    default: break;
    }
    return VTermKey(VTERM_KEY_FUNCTION(int(key) - int(Terminal::Key::F1) + 1));
}
} // namespace

Terminal::Terminal(int rows, int cols, int scrollbackLimit)
    : m_handle(std::make_unique<Handle>()), m_scrollbackLimit(std::max(0, scrollbackLimit))
{
    m_handle->vt = vterm_new(std::max(1, rows), std::max(MinColumns, cols));
    vterm_set_utf8(m_handle->vt, 1);
    vterm_output_set_callback(m_handle->vt, &Callbacks::output, this);
    m_handle->state = vterm_obtain_state(m_handle->vt);
    m_handle->screen = vterm_obtain_screen(m_handle->vt);
    vterm_screen_set_callbacks(m_handle->screen, &kScreenCallbacks, this);
    vterm_screen_enable_altscreen(m_handle->screen, 1);
    vterm_screen_reset(m_handle->screen, 1);
    const VTermColor fg = rgbColor(DefaultForeground);
    const VTermColor bg = rgbColor(DefaultBackground);
    vterm_state_set_default_colors(m_handle->state, &fg, &bg);
    vterm_screen_reset(m_handle->screen, 1);
}

Terminal::~Terminal() = default;

void Terminal::input(const char *bytes, qsizetype length)
{
    if (length > 0)
        vterm_input_write(m_handle->vt, bytes, size_t(length));
}

void Terminal::feed(const QByteArray &bytes)
{
    if (bytes.isEmpty())
        return;
    const QByteArray joined = m_partial.isEmpty() ? bytes : m_partial + bytes;
    m_partial.clear();
    const auto *data = reinterpret_cast<const uchar *>(joined.constData());
    const qsizetype size = joined.size();
    qsizetype start = 0; // the first byte not yet given to libvterm
    auto pass = [&](qsizetype end) {
        input(joined.constData() + start, end - start);
        start = end;
    };
    bool afterNonAscii = false;
    qsizetype i = 0;
    while (i < size) {
        const uchar byte = data[i];
        if (byte < 0x80 && m_opening == Opening::Csi) {
            // Held back until its final byte, which may change it.
            if (byte >= 0x40 && byte <= 0x7e) {
                m_opening = Opening::None;
                finishControlSequence(char(byte));
                start = ++i;
                continue;
            }
            if (byte != 0x18 && byte != 0x1a && byte != 0x1b && m_controlSequence.size() < 64) {
                m_controlSequence += char(byte);
                start = ++i;
                continue;
            }
            input(m_controlSequence.constData(), m_controlSequence.size());
            m_controlSequence.clear();
            m_opening = Opening::None;
        }
        if (m_opening == Opening::Dcs || m_opening == Opening::DcsEscape) {
            // A device control string is dropped whole, up to its end: libvterm handles
            // none but a status request, and answers one it does not know through "%.s"
            // given an int, which reads a string at a tiny address.
            const bool afterEscape = m_opening == Opening::DcsEscape;
            m_opening = Opening::Dcs;
            const Utf8Sequence sequence = byte < 0x80 ? Utf8Sequence{1, byte} : utf8SequenceAt(data + i, size - i);
            if (sequence.length == 0) {
                m_partial = joined.mid(i);
                start = i = size;
                break;
            }
            const char32_t c = sequence.character;
            const bool ends = c == 0x07 || c == 0x18 || c == 0x1a || c == 0x9c || (afterEscape && c == '\\');
            if (ends || c == 0x1b) {
                m_opening = ends ? Opening::None : Opening::DcsEscape;
                i += sequence.length;
                start = i;
                continue;
            }
            if (!afterEscape && (sequence.length < 0 || c < 0x80 || c >= 0xa0)) {
                i += std::abs(sequence.length);
                start = i;
                continue;
            }
            // Any other escape or C1 control ends the string and is obeyed.
            m_opening = Opening::None;
            if (afterEscape) {
                input("\x1b", 1);
                m_opening = Opening::Escape;
            }
        }
        if (byte < 0x80) {
            // libvterm picks one decoder for a run of text by its first byte: ASCII after
            // a non-ASCII character in the same write would escape the line-drawing set.
            if (afterNonAscii)
                pass(i);
            afterNonAscii = false;
            const Opening opening = std::exchange(m_opening, Opening::None);
            if (opening == Opening::Escape && byte == '8') {
                // DECRC puts back a cursor saved before the screen shrank, unchecked.
                pass(++i);
                keepCursorOnScreen();
                continue;
            }
            if (opening == Opening::Escape && byte == 'P') {
                // CAN ends the escape libvterm has begun.
                pass(i);
                input("\x18", 1);
                m_opening = Opening::Dcs;
                start = ++i;
                continue;
            }
            if (opening == Opening::Escape && byte == '[') {
                pass(i);
                m_controlSequence = "[";
                m_opening = Opening::Csi;
                start = ++i;
                continue;
            }
            if (byte == 0x1b)
                m_opening = Opening::Escape;
            ++i;
            continue;
        }
        if (m_opening == Opening::Csi) {
            input(m_controlSequence.constData(), m_controlSequence.size());
            m_controlSequence.clear();
        }
        m_opening = Opening::None;
        const Utf8Sequence sequence = utf8SequenceAt(data + i, size - i);
        if (sequence.length == 0) {
            pass(i);
            m_partial = joined.mid(i);
            start = i = size;
            break;
        }
        if (sequence.length < 0) {
            pass(i);
            input("\xef\xbf\xbd", 3);
            i += -sequence.length;
            start = i;
            afterNonAscii = true;
            continue;
        }
        if (sequence.character < 0xa0) {
            // In UTF-8 libvterm takes a C1 control for a character of width -1 and moves
            // the cursor left of the screen; a terminal obeys it as its ESC form.
            pass(i);
            const char escaped[2] = {0x1b, char(sequence.character - 0x40)};
            if (escaped[1] == '[') {
                input(escaped, 1);
                m_controlSequence = "[";
                m_opening = Opening::Csi;
            } else if (escaped[1] == 'P') {
                m_opening = Opening::Dcs;
            } else {
                input(escaped, 2);
            }
            i += sequence.length;
            start = i;
            afterNonAscii = false;
            continue;
        }
        i += sequence.length;
        afterNonAscii = true;
    }
    pass(size);
    vterm_screen_flush_damage(m_handle->screen);
    // Answers to the program's queries are not sent back: device consoles do not
    // ask, and on the proxy road they would be typed as a command.
    m_output.clear();
}

void Terminal::finishControlSequence(char final)
{
    QByteArray sequence = std::exchange(m_controlSequence, {}) + final;
    const QByteArray count = sequence.mid(1, sequence.size() - 2);
    if (final == 'b' && std::all_of(count.begin(), count.end(), [](char c) { return c >= '0' && c <= '9'; })) {
        // libvterm repeats a wide character up to the right edge and writes its second
        // half past the line: the repeat stops a column short of the edge.
        VTermPos pos;
        vterm_state_get_cursorpos(m_handle->state, &pos);
        const int room = cols() - pos.col - 1;
        if (room <= 0)
            return;
        bool fits = false;
        const int asked = count.toInt(&fits);
        sequence = "[" + QByteArray::number(fits ? std::clamp(asked, 1, room) : room) + 'b';
    }
    input(sequence.constData(), sequence.size());
    // Modes 1048 and 1049 put back a cursor saved before the screen shrank, unchecked.
    if (final == 'l' || final == 'u')
        keepCursorOnScreen();
}

void Terminal::moveCursor(int row, int col)
{
    const QByteArray sequence = cursorPositionSequence(row, col);
    input(sequence.constData(), sequence.size());
}

void Terminal::keepCursorOnScreen()
{
    VTermPos pos;
    vterm_state_get_cursorpos(m_handle->state, &pos);
    const int row = std::clamp(pos.row, 0, rows() - 1);
    const int col = std::clamp(pos.col, 0, cols() - 1);
    if (row != pos.row || col != pos.col)
        moveCursor(row, col);
}

void Terminal::resize(int rows, int cols)
{
    rows = std::max(1, rows);
    cols = std::max(MinColumns, cols);
    const int oldRows = this->rows();
    if (rows == oldRows && cols == this->cols())
        return;
    VTermPos cursor;
    vterm_state_get_cursorpos(m_handle->state, &cursor);
    // What follows must be read as sequences of their own: CAN ends any sequence the
    // program left unfinished. libvterm keeps a scroll region that no longer fits, and
    // its next scroll moves a negative length; the region is reset to the whole screen
    // (as xterm does on a resize), which homes the cursor, so the cursor goes back.
    QByteArray sequences = "\x18\x1b[r";
    // libvterm keeps the lowest text on the screen even when that lifts the cursor's own
    // line above it; the lines too far below the cursor to stay are cleared first, so the
    // cursor's line stays, as in xterm.
    if (cursor.row + rows < oldRows)
        sequences += cursorPositionSequence(cursor.row + rows, 0) + "\x1b[J";
    sequences += cursorPositionSequence(cursor.row, cursor.col);
    input(sequences.constData(), sequences.size());
    m_opening = Opening::None;
    m_controlSequence.clear();
    vterm_set_size(m_handle->vt, rows, cols);
    keepCursorOnScreen();
    vterm_screen_flush_damage(m_handle->screen);
}

int Terminal::rows() const
{
    int rows = 0, cols = 0;
    vterm_get_size(m_handle->vt, &rows, &cols);
    return rows;
}

int Terminal::cols() const
{
    int rows = 0, cols = 0;
    vterm_get_size(m_handle->vt, &rows, &cols);
    return cols;
}

TerminalCell Terminal::convert(const void *vtermCell) const
{
    const auto &cell = *static_cast<const VTermScreenCell *>(vtermCell);
    TerminalCell out;
    if (cell.chars[0] == uint32_t(-1)) {
        out.width = 0;
    } else {
        out.width = cell.width;
        for (int i = 0; i < VTERM_MAX_CHARS_PER_CELL && cell.chars[i]; ++i) {
            const char32_t ch = cell.chars[i];
            out.text += QString::fromUcs4(&ch, 1);
        }
    }
    VTermColor fg = cell.fg;
    VTermColor bg = cell.bg;
    out.defaultBackground = VTERM_COLOR_IS_DEFAULT_BG(&bg);
    vterm_screen_convert_color_to_rgb(m_handle->screen, &fg);
    vterm_screen_convert_color_to_rgb(m_handle->screen, &bg);
    out.foreground = qRgb(fg.rgb.red, fg.rgb.green, fg.rgb.blue);
    out.background = qRgb(bg.rgb.red, bg.rgb.green, bg.rgb.blue);
    out.bold = cell.attrs.bold;
    out.italic = cell.attrs.italic;
    out.underline = cell.attrs.underline != VTERM_UNDERLINE_OFF;
    out.reverse = cell.attrs.reverse;
    return out;
}

void Terminal::pushLine(int cols, const void *cells)
{
    if (m_scrollbackLimit == 0)
        return;
    const auto *vcells = static_cast<const VTermScreenCell *>(cells);
    // Trailing blanks are not kept: cell() gives the same blank past a line's end, and
    // a screenful of empty lines then costs next to nothing.
    auto plainBlank = [](const VTermScreenCell &c) {
        return c.chars[0] == 0 && c.width == 1 && !c.attrs.bold && !c.attrs.italic && !c.attrs.underline
               && !c.attrs.reverse && VTERM_COLOR_IS_DEFAULT_FG(&c.fg) && VTERM_COLOR_IS_DEFAULT_BG(&c.bg);
    };
    int used = cols;
    while (used > 0 && plainBlank(vcells[used - 1]))
        --used;
    std::vector<TerminalCell> line;
    line.reserve(size_t(used));
    for (int i = 0; i < used; ++i)
        line.push_back(convert(&vcells[i]));
    m_scrollback.push_back(std::move(line));
    while (int(m_scrollback.size()) > m_scrollbackLimit)
        m_scrollback.pop_front();
}

bool Terminal::popLine(int cols, void *cells)
{
    if (m_scrollback.empty())
        return false;
    auto *vcells = static_cast<VTermScreenCell *>(cells);
    const std::vector<TerminalCell> line = std::move(m_scrollback.back());
    m_scrollback.pop_back();
    for (int i = 0; i < cols; ++i) {
        VTermScreenCell &out = vcells[i];
        out = VTermScreenCell{};
        const TerminalCell blank{};
        const TerminalCell &in = i < int(line.size()) ? line[size_t(i)] : blank;
        // A wide character no longer fitting at the right edge of a narrower terminal
        // would make libvterm mark a cell past the end of the row: it becomes a blank.
        const bool clipped = in.width > 1 && i + in.width > cols;
        if (in.width == 0) {
            out.chars[0] = uint32_t(-1);
        } else if (!clipped) {
            const auto ucs = in.text.toUcs4();
            for (int c = 0; c < std::min<int>(int(ucs.size()), VTERM_MAX_CHARS_PER_CELL); ++c)
                out.chars[c] = ucs[c];
        }
        out.width = char(clipped ? 1 : std::max(1, in.width));
        out.attrs.bold = in.bold;
        out.attrs.italic = in.italic;
        out.attrs.underline = in.underline ? VTERM_UNDERLINE_SINGLE : VTERM_UNDERLINE_OFF;
        out.attrs.reverse = in.reverse;
        if (i < int(line.size())) {
            out.fg = rgbColor(in.foreground);
            out.bg = rgbColor(in.background);
        } else {
            out.fg = rgbColor(DefaultForeground);
            out.bg = rgbColor(DefaultBackground);
        }
        if (in.defaultBackground)
            out.bg.type |= VTERM_COLOR_DEFAULT_BG;
    }
    return true;
}

TerminalCell Terminal::cell(int line, int col) const
{
    const int history = scrollbackCount();
    if (line < 0 || col < 0 || line >= lineCount() || col >= cols()) {
        TerminalCell blank;
        blank.foreground = DefaultForeground;
        blank.background = DefaultBackground;
        return blank;
    }
    if (line < history) {
        const auto &stored = m_scrollback[size_t(line)];
        if (col < int(stored.size()))
            return stored[size_t(col)];
        TerminalCell blank;
        blank.foreground = DefaultForeground;
        blank.background = DefaultBackground;
        return blank;
    }
    VTermScreenCell vcell;
    vterm_screen_get_cell(m_handle->screen, VTermPos{line - history, col}, &vcell);
    return convert(&vcell);
}

QString Terminal::lineText(int line) const
{
    QString text;
    const int width = cols();
    for (int col = 0; col < width; ++col) {
        const TerminalCell c = cell(line, col);
        if (c.width == 0)
            continue;
        text += c.text.isEmpty() ? QStringLiteral(" ") : c.text;
    }
    while (text.endsWith(QLatin1Char(' ')))
        text.chop(1);
    return text;
}

QString Terminal::text(int fromLine, int fromCol, int toLine, int toCol) const
{
    if (toLine < fromLine || (toLine == fromLine && toCol < fromCol)) {
        std::swap(fromLine, toLine);
        std::swap(fromCol, toCol);
    }
    QStringList lines;
    const int width = cols();
    for (int line = fromLine; line <= toLine; ++line) {
        const int first = line == fromLine ? fromCol : 0;
        const int last = line == toLine ? toCol : width - 1;
        QString piece;
        for (int col = std::max(0, first); col <= std::min(last, width - 1); ++col) {
            const TerminalCell c = cell(line, col);
            if (c.width == 0)
                continue;
            piece += c.text.isEmpty() ? QStringLiteral(" ") : c.text;
        }
        while (piece.endsWith(QLatin1Char(' ')))
            piece.chop(1);
        lines << piece;
    }
    return lines.join(QLatin1Char('\n'));
}

int Terminal::cursorRow() const
{
    VTermPos pos;
    vterm_state_get_cursorpos(m_handle->state, &pos);
    return pos.row;
}

int Terminal::cursorCol() const
{
    VTermPos pos;
    vterm_state_get_cursorpos(m_handle->state, &pos);
    return pos.col;
}

QByteArray Terminal::encodeKey(Key key, int modifiers)
{
    m_output.clear();
    vterm_keyboard_key(m_handle->vt, vtermKey(key), modifiersOf(modifiers));
    return std::exchange(m_output, {});
}

QByteArray Terminal::encodeChar(char32_t character, int modifiers)
{
    m_output.clear();
    vterm_keyboard_unichar(m_handle->vt, uint32_t(character), modifiersOf(modifiers));
    return std::exchange(m_output, {});
}
