#include "platform/terminal/terminal.h"

#include <vterm.h>

#include <QStringList>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <utility>

namespace {
// libvterm's memory. A new size gives each of its two screens new cells (some 36 bytes a
// cell), the old ones freed right after. The large blocks freed are kept for the next sizes,
// each made twice as large as first asked (the room past what is asked is not touched), so that
// a window dragged larger or smaller maps fresh memory, and faults on each page of it, only
// when the screen doubled, not at every step. Kept blocks go back when output comes.
class BlockCache {
public:
    static constexpr size_t Large = 64 * 1024;
    static constexpr size_t Kept = 2;

    ~BlockCache() { release(); }
    void release()
    {
        for (Header *block : m_kept)
            std::free(block);
        m_kept.clear();
    }

    static void *allocate(size_t size, void *data) { return static_cast<BlockCache *>(data)->take(size); }
    static void free(void *pointer, void *data) { static_cast<BlockCache *>(data)->give(pointer); }

private:
    struct alignas(std::max_align_t) Header {
        size_t capacity;
    };

    void *take(size_t size)
    {
        if (size >= Large) {
            auto best = m_kept.end();
            for (auto it = m_kept.begin(); it != m_kept.end(); ++it) {
                if ((*it)->capacity >= size && (best == m_kept.end() || (*it)->capacity < (*best)->capacity))
                    best = it;
            }
            if (best != m_kept.end()) {
                Header *block = *best;
                m_kept.erase(best);
                std::memset(block + 1, 0, size);
                return block + 1;
            }
        }
        const size_t capacity = size >= Large ? 2 * size : size;
        auto *block = static_cast<Header *>(std::malloc(sizeof(Header) + capacity));
        if (!block)
            return nullptr;
        block->capacity = capacity;
        // libvterm counts on zeroed memory (the room past it stays untouched).
        std::memset(block + 1, 0, size);
        return block + 1;
    }
    void give(void *pointer)
    {
        if (!pointer)
            return;
        Header *block = static_cast<Header *>(pointer) - 1;
        if (block->capacity < Large) {
            std::free(block);
            return;
        }
        m_kept.push_back(block);
        if (m_kept.size() > Kept) {
            // The smallest goes.
            auto smallest = std::min_element(m_kept.begin(), m_kept.end(),
                                             [](const Header *a, const Header *b) { return a->capacity < b->capacity; });
            std::free(*smallest);
            m_kept.erase(smallest);
        }
    }

    std::vector<Header *> m_kept;
};

VTermAllocatorFunctions kBlockCacheFunctions = {&BlockCache::allocate, &BlockCache::free};
} // namespace

struct Terminal::Handle {
    VTerm *vt = nullptr;
    VTermScreen *screen = nullptr;
    VTermState *state = nullptr;
    // A small terminal of its own that tells how wide libvterm makes a character (0 for
    // one it joins to the character before); libvterm does not export its tables.
    VTerm *probe = nullptr;
    // A one-row screen's row before the write that may scroll it (libvterm erases the
    // only row where it would push it to the scrollback).
    std::vector<VTermScreenCell> onlyRow;
    std::vector<VTermScreenCell> rowCells; // a row read into the screen's copy
    std::vector<signed char> widths;         // the probe's answers for the first 65,536 code points
    BlockCache blocks;                       // libvterm's memory (freed after it)
    ~Handle()
    {
        if (vt)
            vterm_free(vt);
        if (probe)
            vterm_free(probe);
    }
};

class Terminal::Sink : public EscapeParser::Handler {
public:
    explicit Sink(Terminal &terminal) : m_terminal(terminal) {}
    // As in xterm, the repeat sequence repeats only a character that came right before
    // it: anything else done in ground state in between forgets that character.
    void print(char32_t character) override
    {
        // Text right after a carriage return: the program writes its line again.
        if (m_terminal.m_drawnLine && m_terminal.m_drawnLine->returned && m_terminal.m_laidLine)
            m_terminal.redrawInPlace();
        m_terminal.m_drawnLine.reset();
        if (!m_terminal.m_altScreen)
            m_terminal.m_lineStart.reset();
        m_terminal.addText(character);
        m_terminal.m_repeatable = true;
    }
    void execute(char32_t control) override
    {
        m_terminal.flushText();
        if (control != 0x0d)
            m_terminal.m_drawnLine.reset();
        m_terminal.execute(control);
        if (m_terminal.m_parser.state() == EscapeParser::State::Ground)
            m_terminal.m_repeatable = false;
    }
    void escape(const EscapeParser::Escape &escape) override
    {
        m_terminal.flushText();
        m_terminal.m_drawnLine.reset();
        m_terminal.escape(escape);
        m_terminal.m_repeatable = false;
    }
    void controlSequence(const EscapeParser::ControlSequence &sequence) override
    {
        m_terminal.flushText();
        if (m_terminal.m_drawnLine && m_terminal.m_laidLine && redrawsLine(sequence))
            m_terminal.redrawInPlace();
        // Colours leave the cursor where it is; any other sequence may move it.
        if (sequence.final != 'm' || sequence.marker != 0 || sequence.intermediateCount != 0) {
            m_terminal.m_laidLine.reset();
            m_terminal.m_drawnLine.reset();
        }
        m_terminal.controlSequence(sequence);
        m_terminal.m_repeatable = false;
    }
    void ended() override
    {
        m_terminal.flushText();
        m_terminal.m_repeatable = false;
    }

private:
    Terminal &m_terminal;
};

struct Terminal::Callbacks {
    static int damage(VTermRect rect, void *user)
    {
        static_cast<Terminal *>(user)->damaged(rect.start_row, rect.end_row, rect.start_col, rect.end_col);
        return 1;
    }
    static int moveRect(VTermRect dest, VTermRect src, void *user)
    {
        static_cast<Terminal *>(user)->moved(dest.start_row, dest.end_row, src.start_row, src.end_row, dest.start_col,
                                             dest.end_col);
        return 1;
    }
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
        auto *terminal = static_cast<Terminal *>(user);
        if (prop == VTERM_PROP_CURSORVISIBLE) {
            terminal->m_cursorVisible = value->boolean != 0;
        } else if (prop == VTERM_PROP_REVERSE) {
            terminal->m_reverseVideo = value->boolean != 0;
        } else if (prop == VTERM_PROP_ALTSCREEN) {
            terminal->m_altScreen = value->boolean != 0;
            // The alternate screen starts empty (libvterm erases it next).
            if (terminal->m_altScreen) {
                std::fill(terminal->m_wraps[1].begin(), terminal->m_wraps[1].end(), 0);
                terminal->forgetScreenCopy();
            }
        }
        return 1;
    }
    static void output(const char *bytes, size_t length, void *user)
    {
        static_cast<Terminal *>(user)->m_output.append(bytes, qsizetype(length));
    }
};

namespace {
const VTermScreenCallbacks kScreenCallbacks = {
    &Terminal::Callbacks::damage, &Terminal::Callbacks::moveRect, nullptr, &Terminal::Callbacks::setTermProp,
    nullptr, nullptr, &Terminal::Callbacks::pushLine, &Terminal::Callbacks::popLine,
};

// libvterm decodes a text write on the stack, four bytes a byte.
constexpr qsizetype kTextWriteLimit = 4096;

// Origin mode off, and the margins the whole screen (libvterm reads "CSI s" as the side
// margins' always); each sends the cursor home.
const QByteArray kResetMargins = QByteArrayLiteral("\x1b[?6l\x1b[r\x1b[s");

VTermColor rgbColor(QRgb rgb)
{
    VTermColor color;
    vterm_color_rgb(&color, uint8_t(qRed(rgb)), uint8_t(qGreen(rgb)), uint8_t(qBlue(rgb)));
    return color;
}

// xterm's colours 16-255: a 6x6x6 cube, then 24 greys.
QRgb xtermColor(int index)
{
    if (index >= 232) {
        const int grey = 8 + 10 * (index - 232);
        return qRgb(grey, grey, grey);
    }
    static constexpr int levels[6] = {0, 95, 135, 175, 215, 255};
    const int cube = index - 16;
    return qRgb(levels[cube / 36], levels[cube / 6 % 6], levels[cube % 6]);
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

void appendUtf8(QByteArray &out, char32_t c)
{
    if (c < 0x80) {
        out += char(c);
    } else if (c < 0x800) {
        out += char(0xc0 | (c >> 6));
        out += char(0x80 | (c & 0x3f));
    } else if (c < 0x10000) {
        out += char(0xe0 | (c >> 12));
        out += char(0x80 | ((c >> 6) & 0x3f));
        out += char(0x80 | (c & 0x3f));
    } else {
        out += char(0xf0 | (c >> 18));
        out += char(0x80 | ((c >> 12) & 0x3f));
        out += char(0x80 | ((c >> 6) & 0x3f));
        out += char(0x80 | (c & 0x3f));
    }
}

// A control sequence as libvterm is given it: decimal parameters, none left out but
// trailing missing ones.
QByteArray csi(char marker, std::initializer_list<int> parameters, char intermediate, char final)
{
    QByteArray out = "\x1b[";
    if (marker)
        out += marker;
    bool first = true;
    for (const int value : parameters) {
        if (!first)
            out += ';';
        first = false;
        if (value != EscapeParser::ControlSequence::Missing)
            out += QByteArray::number(value);
    }
    while (out.endsWith(';'))
        out.chop(1);
    if (intermediate)
        out += intermediate;
    out += final;
    return out;
}

QByteArray cursorPositionSequence(int row, int col)
{
    return csi(0, {row + 1, col + 1}, 0, 'H');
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

// The SGR parameters libvterm reads as we mean them; the rest (faint, conceal, fonts,
// overline...) it would ignore or misread.
bool plainRendition(int value)
{
    return (value >= 0 && value <= 9 && value != 2 && value != 6 && value != 8) || (value >= 21 && value <= 29 && value != 26 && value != 28)
           || (value >= 30 && value <= 37) || value == 39 || (value >= 40 && value <= 47) || value == 49
           || (value >= 90 && value <= 97) || (value >= 100 && value <= 107);
}
} // namespace

Terminal::Terminal(int rows, int cols, int scrollbackLimit)
    : m_handle(std::make_unique<Handle>()), m_sink(std::make_unique<Sink>(*this)),
      m_scrollback(scrollbackLimit, std::max(MinColumns, cols))
{
    rows = std::max(1, rows);
    cols = std::max(MinColumns, cols);
    m_wraps[0].assign(size_t(rows), 0);
    m_wraps[1].assign(size_t(rows), 0);
    m_handle->vt = vterm_new_with_allocator(rows, cols, &kBlockCacheFunctions, &m_handle->blocks);
    vterm_set_utf8(m_handle->vt, 1);
    vterm_output_set_callback(m_handle->vt, &Callbacks::output, this);
    m_handle->state = vterm_obtain_state(m_handle->vt);
    m_handle->screen = vterm_obtain_screen(m_handle->vt);
    vterm_screen_set_callbacks(m_handle->screen, &kScreenCallbacks, this);
    vterm_screen_enable_altscreen(m_handle->screen, 1);
    const VTermColor fg = rgbColor(DefaultForeground);
    const VTermColor bg = rgbColor(DefaultBackground);
    vterm_state_set_default_colors(m_handle->state, &fg, &bg);
    vterm_screen_reset(m_handle->screen, 1);
    forgetScreenCopy();
}

Terminal::~Terminal() = default;

void Terminal::input(const char *bytes, qsizetype length)
{
    if (length <= 0)
        return;
    keepOnlyRow();
    vterm_input_write(m_handle->vt, bytes, size_t(length));
}

void Terminal::keepOnlyRow()
{
    if (rows() != 1 || m_altScreen)
        return;
    const int width = cols();
    m_handle->onlyRow.resize(size_t(width));
    for (int col = 0; col < width; ++col)
        vterm_screen_get_cell(m_handle->screen, VTermPos{0, col}, &m_handle->onlyRow[size_t(col)]);
}

// A line feed or a wrap on a one-row screen: the row goes to the scrollback, as on a
// taller one.
bool Terminal::onlyRowScrolled(int startRow, int endRow, int startCol, int endCol) const
{
    const int width = cols();
    if (rows() != 1 || m_altScreen || !(m_writingText || m_lineFeeding) || startRow != 0 || endRow < 1 || startCol != 0
        || endCol < width || int(m_handle->onlyRow.size()) != width)
        return false;
    VTermScreenCell cell;
    for (int col = 0; col < width; ++col) {
        if (vterm_screen_get_cell(m_handle->screen, VTermPos{0, col}, &cell) && cell.chars[0] != 0)
            return false;
    }
    return true;
}

void Terminal::feed(const QByteArray &bytes)
{
    if (bytes.isEmpty())
        return;
    m_handle->blocks.release();
    m_parser.feed(bytes, *m_sink);
    flushText();
    vterm_screen_flush_damage(m_handle->screen);
    // Answers to the program's queries are not sent back: device consoles do not
    // ask, and on the proxy road they would be typed as a command.
    m_output.clear();
}

Terminal::Position Terminal::cursor() const
{
    VTermPos pos;
    vterm_state_get_cursorpos(m_handle->state, &pos);
    return {pos.row, pos.col};
}

// ---- text ----

void Terminal::addText(char32_t character)
{
    // libvterm gives these combining marks two columns of their own on top of their base
    // character's, and writes a glyph wider than the line past the row's end. The kana
    // sound marks join a kana before them in the same output (as xterm shows them); the
    // rest are left out.
    if ((character >= 0x302a && character <= 0x302f) || character == 0x3099 || character == 0x309a) {
        qsizetype last = m_text.size() - 1;
        while (last > 0 && (uchar(m_text[last]) & 0xc0) == 0x80)
            --last;
        if (last < 0 || character < 0x3099)
            return;
        const QString pair = QString::fromUtf8(m_text.mid(last)) + QChar(char16_t(character));
        const QString composed = pair.normalized(QString::NormalizationForm_C);
        if (composed.size() == 1) {
            m_text.truncate(last);
            m_text += composed.toUtf8();
        }
        return;
    }
    appendUtf8(m_text, character);
    if (m_text.size() >= kTextWriteLimit)
        flushText();
}

void Terminal::flushText()
{
    if (m_text.isEmpty())
        return;
    writeText(std::exchange(m_text, {}));
}

void Terminal::writeText(const QByteArray &utf8)
{
    const Position before = cursor();
    m_writingText = true;
    m_lastGlyph.reset();
    m_previousGlyph = before;
    m_scrolledSinceGlyph = false;
    m_expectVacatedRows = false;
    // libvterm picks one decoder for a whole write by its first byte: ASCII after a
    // character outside it would escape a line-drawing set, so such runs go apart.
    qsizetype start = 0;
    const qsizetype size = utf8.size();
    while (start < size) {
        qsizetype end = start;
        const bool ascii = uchar(utf8[start]) < 0x80;
        while (end < size && end - start < kTextWriteLimit && (uchar(utf8[end]) < 0x80) == ascii)
            ++end;
        // Not inside a character.
        while (end < size && (uchar(utf8[end]) & 0xc0) == 0x80)
            ++end;
        writeRun(utf8.constData() + start, end - start);
        // libvterm gave a single shift to the run's first character.
        m_singleShift = 0;
        start = end;
    }
    m_writingText = false;
    const Position after = cursor();
    m_lastCharacter = 0;
    if (m_lastGlyph) {
        m_joinForgotten = false;
        m_phantom = m_autowrap && after == *m_lastGlyph;
        VTermScreenCell cell;
        if (vterm_screen_get_cell(m_handle->screen, VTermPos{m_lastGlyph->row, m_lastGlyph->col}, &cell)
            && cell.chars[0] != 0 && cell.chars[0] != uint32_t(-1)) {
            m_lastCharacter = cell.chars[0];
            m_lastCharacterWidth = std::max(1, int(cell.width));
        }
    } else if (after != before) {
        m_phantom = false;
    }
}

void Terminal::wrapIfPending()
{
    if (!m_pendingWrap)
        return;
    // The wrap a resize left pending happens now, as libvterm would have done it.
    if (*m_pendingWrap == cursor() && m_autowrap)
        input("\x1b" "E", 2);
    m_pendingWrap.reset();
}

namespace {
char32_t firstCharacter(const char *bytes, qsizetype length, qsizetype *used)
{
    const uchar lead = uchar(bytes[0]);
    const qsizetype size = lead >= 0xf0 ? 4 : lead >= 0xe0 ? 3 : lead >= 0xc0 ? 2 : 1;
    *used = std::min(size, length);
    const QList<uint> points = QString::fromUtf8(bytes, *used).toUcs4();
    return points.isEmpty() ? 0 : char32_t(points.first());
}
} // namespace

bool Terminal::isMark(char32_t character) const
{
    return character >= 0x80 && character != char32_t(-1) && glyphWidth(character) == 0;
}

int Terminal::glyphWidth(char32_t character) const
{
    if (character < 0x80)
        return 1;
    signed char *known = nullptr;
    if (character < 0x10000) {
        if (m_handle->widths.empty())
            m_handle->widths.assign(0x10000, -1);
        known = &m_handle->widths[character];
        if (*known >= 0)
            return *known;
    }
    if (!m_handle->probe) {
        m_handle->probe = vterm_new(1, 8);
        vterm_set_utf8(m_handle->probe, 1);
        // Without its state, libvterm reads the first write as nothing.
        vterm_obtain_state(m_handle->probe);
    }
    QByteArray bytes = "\x1b[H";
    appendUtf8(bytes, character);
    vterm_input_write(m_handle->probe, bytes.constData(), size_t(bytes.size()));
    VTermPos pos;
    vterm_state_get_cursorpos(vterm_obtain_state(m_handle->probe), &pos);
    if (known)
        *known = static_cast<signed char>(pos.col);
    return pos.col;
}

// The cursor stands on the last column's character, the next one starting a new line.
bool Terminal::waitingToWrap(Position at) const
{
    if (m_pendingWrap && *m_pendingWrap == at)
        return true;
    // While text is written, libvterm's mark follows its last glyph.
    return m_autowrap && (m_writingText && m_lastGlyph ? *m_lastGlyph == at : m_phantom);
}

// One run of text for libvterm, mended where libvterm would place it wrong.
void Terminal::writeRun(const char *bytes, qsizetype length)
{
    const bool glyphMoved = std::exchange(m_glyphMoved, false);
    if (uchar(bytes[0]) >= 0x80) {
        const qsizetype joined = joinAtEdge(bytes, length);
        bytes += joined;
        length -= joined;
        if (length == 0)
            return;
        // libvterm would join a mark to its last glyph's cell also where output has moved or
        // erased that glyph since: a blank in the columns that go again, written first, leaves
        // the mark on its own, as where nothing moved.
        qsizetype used = 0;
        const Position at = cursor();
        if (joined == 0 && glyphMoved && !waitingToWrap(at) && isMark(firstCharacter(bytes, length, &used))) {
            withRoomPastEdge(rows(), cols(), [&] {
                blankPastEdge(at.row);
                moveCursor(at.row, at.col);
            });
        }
    }
    // Marks joined at the edge leave the wrap to the next character, in this run or a
    // later one.
    wrapIfPending();
    if (m_insertMode && uchar(bytes[0]) >= 0x80) {
        insertWide(bytes, length);
        return;
    }
    input(bytes, length);
}

namespace {
QByteArray colourParameters(const VTermColor &colour, bool foreground)
{
    if (foreground ? VTERM_COLOR_IS_DEFAULT_FG(&colour) : VTERM_COLOR_IS_DEFAULT_BG(&colour))
        return foreground ? "39" : "49";
    const QByteArray lead = foreground ? "38" : "48";
    if (VTERM_COLOR_IS_INDEXED(&colour))
        return lead + ";5;" + QByteArray::number(colour.indexed.idx);
    return lead + ";2;" + QByteArray::number(colour.rgb.red) + ';' + QByteArray::number(colour.rgb.green) + ';'
           + QByteArray::number(colour.rgb.blue);
}

// The SGR sequence that sets these looks, for libvterm.
QByteArray rendition(bool bold, int underline, bool italic, bool blink, bool reverse, bool strike, int font,
                     const VTermColor &foreground, const VTermColor &background)
{
    QByteArray out = "\x1b[0";
    if (bold)
        out += ";1";
    if (underline == VTERM_UNDERLINE_SINGLE)
        out += ";4";
    else if (underline == VTERM_UNDERLINE_DOUBLE)
        out += ";21";
    else if (underline == VTERM_UNDERLINE_CURLY)
        out += ";4:3";
    if (italic)
        out += ";3";
    if (blink)
        out += ";5";
    if (reverse)
        out += ";7";
    if (strike)
        out += ";9";
    if (font > 0 && font < 10)
        out += ';' + QByteArray::number(10 + font);
    return out + ';' + colourParameters(foreground, true) + ';' + colourParameters(background, false) + 'm';
}
} // namespace

QByteArray Terminal::penRendition() const
{
    VTermValue bold, underline, italic, blink, reverse, strike, font, foreground, background;
    const VTermState *state = m_handle->state;
    vterm_state_get_penattr(state, VTERM_ATTR_BOLD, &bold);
    vterm_state_get_penattr(state, VTERM_ATTR_UNDERLINE, &underline);
    vterm_state_get_penattr(state, VTERM_ATTR_ITALIC, &italic);
    vterm_state_get_penattr(state, VTERM_ATTR_BLINK, &blink);
    vterm_state_get_penattr(state, VTERM_ATTR_REVERSE, &reverse);
    vterm_state_get_penattr(state, VTERM_ATTR_STRIKE, &strike);
    vterm_state_get_penattr(state, VTERM_ATTR_FONT, &font);
    vterm_state_get_penattr(state, VTERM_ATTR_FOREGROUND, &foreground);
    vterm_state_get_penattr(state, VTERM_ATTR_BACKGROUND, &background);
    return rendition(bold.boolean, underline.number, italic.boolean, blink.boolean, reverse.boolean, strike.boolean,
                     font.number, foreground.color, background.color);
}

// libvterm joins a mark written apart from its character (in another write, or, once G0
// was designated, in another piece of the same write: it decodes ASCII and the rest
// apart) only while the cursor stands right after that character, never after one in the
// last column, where the cursor waits to wrap. Writes that may put a mark there go onto a
// screen two columns wider for the moment (room after the last column); the columns added
// go again after, and libvterm's damage meanwhile erases nothing.
void Terminal::withRoomPastEdge(int rows, int cols, const std::function<void()> &write)
{
    const bool quiet = std::exchange(m_quietDamage, true);
    vterm_set_size(m_handle->vt, rows, cols + 2);
    write();
    vterm_set_size(m_handle->vt, rows, cols);
    m_quietDamage = quiet;
}

// Inside withRoomPastEdge: a blank in the last of the columns that go again.
void Terminal::blankPastEdge(int row)
{
    moveCursor(row, cols() - 1);
    input(" ", 1);
}

// Marks (combining, variation selectors, joiners) at the start of a write join the
// character before them as libvterm joins them within a write: also when that character
// took the last column (libvterm would wrap first and show them on a line of their own),
// and after a resize (libvterm joins a mark only to the character it wrote last).
qsizetype Terminal::joinAtEdge(const char *bytes, qsizetype length)
{
    qsizetype marks = 0;
    while (marks < length) {
        qsizetype used = 0;
        const char32_t c = firstCharacter(bytes + marks, length - marks, &used);
        if (!isMark(c))
            break;
        marks += used;
    }
    const Position at = cursor();
    const bool waiting = waitingToWrap(at);
    if (marks == 0 || (!waiting && !m_joinForgotten))
        return 0;
    VTermScreenCell cell;
    // A mark with nothing to join took no column: the cursor stayed on it, and a mark
    // after it joins it.
    const bool onLoneMark =
        !waiting && vterm_screen_get_cell(m_handle->screen, VTermPos{at.row, at.col}, &cell) && isMark(cell.chars[0]);
    if (!waiting && !onLoneMark && at.col == 0)
        return 0;
    Position glyph = waiting || onLoneMark ? at : Position{at.row, at.col - 1};
    if (vterm_screen_get_cell(m_handle->screen, VTermPos{glyph.row, glyph.col}, &cell) && cell.chars[0] == uint32_t(-1)
        && glyph.col > 0)
        glyph.col -= 1; // the right half of a wide character
    if (!vterm_screen_get_cell(m_handle->screen, VTermPos{glyph.row, glyph.col}, &cell) || cell.chars[0] == 0
        || cell.chars[0] == uint32_t(-1))
        return 0;
    // The character is written again with its marks, its looks and the new marks, on a
    // line two columns wider for a moment (room after the last column).
    // Its looks go first: in origin mode any control sequence would move the cursor into
    // the margins (the one after puts the pen back; the cursor goes back after it).
    QByteArray looks = rendition(cell.attrs.bold, cell.attrs.underline, cell.attrs.italic, cell.attrs.blink,
                                 cell.attrs.reverse, cell.attrs.strike, cell.attrs.font, cell.fg, cell.bg);
    QByteArray again;
    for (int i = 0; i < VTERM_MAX_CHARS_PER_CELL && cell.chars[i]; ++i)
        appendUtf8(again, cell.chars[i]);
    again.append(bytes, marks);
    again += penRendition();
    if (m_insertMode) {
        looks = "\x1b[4l" + looks;
        again += "\x1b[4h";
    }
    // Only the glyph's row changes: the columns added for a moment go again.
    ScreenCopy &copy = shownCopy();
    copy.fit(size_t(rows()));
    const std::vector<char> stale = copy.stale;
    const int width = cols();
    withRoomPastEdge(rows(), width, [&] {
        // A single shift is for the marks, not the character written again: a blank in the
        // columns that go takes it. A mark written again first would join the character
        // libvterm wrote last if the cursor stood right after it; after the blank it cannot.
        if (std::exchange(m_singleShift, 0) != 0 || isMark(cell.chars[0]))
            blankPastEdge(glyph.row);
        input(looks.constData(), looks.size());
        moveCursor(glyph.row, glyph.col);
        input(again.constData(), again.size());
    });
    copy.stale = stale;
    copy.markStale(glyph.row, glyph.row + 1);
    moveCursor(at.row, at.col);
    if (waiting)
        m_pendingWrap = at;
    m_joinForgotten = false;
    m_glyphAt = glyph;
    return marks;
}

// libvterm's insert mode makes room for one column, also for a wide character.
void Terminal::insertWide(const char *bytes, qsizetype length)
{
    qsizetype from = 0;
    for (qsizetype at = 0; at < length;) {
        qsizetype used = 0;
        const char32_t c = firstCharacter(bytes + at, length - at, &used);
        if (glyphWidth(c) == 2) {
            input(bytes + from, at - from);
            from = at;
            const Position here = cursor();
            if (!waitingToWrap(here) && here.col + 2 <= cols()) {
                const bool writing = std::exchange(m_writingText, false);
                input("\x1b[@", 3);
                m_writingText = writing;
            }
        }
        at += used;
    }
    input(bytes + from, length - from);
}

void Terminal::repeat(int count)
{
    if (!m_repeatable || m_lastCharacter == 0)
        return;
    // The screen looks the same after any count of whole rows more than a screenful:
    // a huge count is cut to that, keeping where on its row the last one lands.
    const int perRow = std::max(1, cols() / m_lastCharacterWidth);
    const int enough = (rows() + 2) * perRow;
    if (count > enough)
        count = enough + (count - enough) % perRow;
    QByteArray one;
    appendUtf8(one, m_lastCharacter);
    writeText(one.repeated(count));
}

// ---- controls and sequences ----

void Terminal::writeControl(const QByteArray &bytes, bool keepsPendingWrap, bool cancelsPhantom)
{
    const Position before = cursor();
    input(bytes.constData(), bytes.size());
    const Position after = cursor();
    if (after != before || cancelsPhantom)
        m_phantom = false;
    if (m_pendingWrap && (!keepsPendingWrap || after != *m_pendingWrap))
        m_pendingWrap.reset();
}

// A carriage return at the start of a line's last row, a re-flow, then a line feed from
// there (also after a full-screen program that put the cursor back): the line feed goes
// from the start of the row the line ends on now, as it would have without the re-flow.
// Text written first goes at the cursor's character, as the program meant it; a line feed
// after it, from a row the re-flow made part of a longer line (the program wrote them as
// one), goes from that line's last row.
void Terminal::noteCarriageReturn()
{
    if (m_altScreen)
        return;
    const Position at = cursor();
    if (m_lineStart && m_lineStart->at == at)
        return;
    m_lineStart.reset();
    if (wraps()[size_t(at.row)] == 0)
        m_lineStart = LineStart{at, std::nullopt};
}

void Terminal::lineFeedFromLineEnd()
{
    if (m_altScreen)
        return;
    const Position at = cursor();
    if (m_lineStart && m_lineStart->endRow && at == m_lineStart->at)
        moveCursor(*m_lineStart->endRow, 0);
    else if (m_laidLine && at.row >= m_laidLine->first && at.row < m_laidLine->last && !waitingToWrap(at))
        moveCursor(m_laidLine->last, at.col);
    m_lineStart.reset();
    m_laidLine.reset();
}

void Terminal::execute(char32_t control)
{
    switch (control) {
    case 0x0a: // LF
    case 0x0b: // VT
    case 0x0c: // FF
        lineFeedFromLineEnd();
        m_lineFeeding = true;
        writeControl(QByteArray(1, char(control)));
        m_lineFeeding = false;
        return;
    case 0x0d: // CR
        if (m_drawnLine) {
            m_drawnLine->col = 0;
            m_drawnLine->returned = true;
        }
        // libvterm goes on waiting to wrap where CR leaves the cursor in place (after a
        // wide character filling a two-column line); xterm does not.
        if (m_phantom && cursor().col == 0)
            input("\x1b[C", 3);
        writeControl(QByteArray(1, char(control)), false, true);
        noteCarriageReturn();
        return;
    case 0x08: // BS
    case 0x09: // HT
        writeControl(QByteArray(1, char(control)));
        return;
    case 0x0e: // SO
    case 0x0f: // SI
        m_charsets.shift = control == 0x0e ? 1 : 0;
        writeControl(QByteArray(1, char(control)), true);
        return;
    case 0x84: // IND
    case 0x85: // NEL
        lineFeedFromLineEnd();
        m_lineFeeding = true;
        writeControl(QByteArray("\x1b") + char(control - 0x40));
        m_lineFeeding = false;
        return;
    case 0x8d: // RI
        m_laidLine.reset();
        writeControl(QByteArray("\x1b") + char(control - 0x40));
        return;
    case 0x8e: // SS2
    case 0x8f: // SS3
        m_singleShift = char(control - 0x40);
        writeControl(QByteArray("\x1b") + m_singleShift, true);
        return;
    case 0x88: // HTS
        writeControl(QByteArray("\x1b") + char(control - 0x40), true);
        return;
    default:
        // BEL and the rest: nothing to show.
        return;
    }
}

void Terminal::escape(const EscapeParser::Escape &escape)
{
    const char final = escape.final;
    if (escape.intermediateCount != 0 || (final != 'D' && final != 'E'))
        m_laidLine.reset();
    if (escape.intermediateCount > 1)
        return;
    const QByteArray sequence = QByteArray("\x1b") + QByteArray(escape.intermediates.data(), escape.intermediateCount) + final;
    if (escape.intermediateCount == 0) {
        switch (final) {
        case '7': // DECSC
            saveCursor();
            writeControl(sequence, true);
            return;
        case 'N': // SS2
        case 'O': // SS3
            m_singleShift = final;
            writeControl(sequence, true);
            return;
        case '=': // DECKPAM
        case '>': // DECKPNM
        case 'H': // HTS
        case '|': // LS3R
        case '}': // LS2R
        case '~': // LS1R
            writeControl(sequence, true);
            return;
        case 'n': // LS2
        case 'o': // LS3
            m_charsets.shift = final == 'n' ? 2 : 3;
            writeControl(sequence, true);
            return;
        case '8': // DECRC
            writeControl(sequence, false, true);
            restoreCursor();
            return;
        case 'D': // IND
        case 'E': // NEL
            lineFeedFromLineEnd();
            m_lineFeeding = true;
            writeControl(sequence);
            m_lineFeeding = false;
            return;
        case 'M': // RI
            writeControl(sequence);
            return;
        case 'c':
            fullReset();
            return;
        default:
            return;
        }
    }
    const char intermediate = escape.intermediates[0];
    if (intermediate == '#' && final == '8') {
        // DECALN: xterm also resets the margins and homes the cursor.
        writeControl(kResetMargins);
        m_originMode = false;
        writeControl(sequence);
        writeControl("\x1b[H", false, true);
    } else if (intermediate == '#' && (final == '3' || final == '4' || final == '5' || final == '6')) {
        writeControl(sequence);
    } else if (intermediate >= '(' && intermediate <= '+') { // designate a character set
        // The sets libvterm knows: DEC line drawing, UK, ASCII.
        if (intermediate == '(' && (final == '0' || final == 'A' || final == 'B'))
            m_charsets.g0 = final;
        writeControl(sequence, true);
    }
}

void Terminal::fullReset()
{
    // libvterm's reset forgets the alternate screen without leaving it.
    if (m_altScreen) {
        m_quietDamage = true;
        input("\x1b[?1047l", 8);
        m_quietDamage = false;
    }
    m_keptScreen.forget();
    forgetScreenCopy();
    m_lineStart.reset();
    m_laidLine.reset();
    m_drawnLine.reset();
    m_savedCursors[0] = m_savedCursors[1] = {};
    m_savedLooks = {};
    m_originMode = false;
    m_charsets = {};
    m_singleShift = 0;
    m_protecting = m_protectionUsed = false;
    input("\x1b" "c", 2);
    // As in xterm and xterm.js, the lines scrolled off go too.
    eraseScrollback();
    m_autowrap = true;
    m_leftRightMarginMode = false;
    m_insertMode = false;
    m_phantom = false;
    m_pendingWrap.reset();
    for (auto &wraps : m_wraps)
        std::fill(wraps.begin(), wraps.end(), 0);
}

void Terminal::controlSequence(const EscapeParser::ControlSequence &s)
{
    using Sequence = EscapeParser::ControlSequence;
    // xterm reads sub-parameters in SGR alone and ignores any other sequence with them.
    const bool plain = s.marker == 0 && s.intermediateCount == 0;
    if (s.intermediateCount > 1 || (s.hasSubParameters && !(plain && s.final == 'm')))
        return;
    const int count1 = s.value(0, Sequence::Missing);
    if (plain) {
        switch (s.final) {
        case '@': // ICH
        case 'I': // CHT
        case 'L': // IL
        case 'M': // DL
        case 'P': // DCH
        case 'S': // SU
        case 'X': // ECH
        case 'Z': // CBT
        case 'g': // TBC
            writeControl(csi(0, {count1}, 0, s.final));
            return;
        case 'T': // SD; with more parameters, xterm's mouse highlighting
            if (s.count <= 1)
                writeControl(csi(0, {count1}, 0, s.final));
            return;
        case 'A': // CUU
        case 'B': // CUD
        case 'C': // CUF
        case 'D': // CUB
        case 'E': // CNL
        case 'F': // CPL
        case 'G': // CHA
        case '`': // HPA
        case 'a': // HPR
        case 'd': // VPA
        case 'e': // VPR
            writeControl(csi(0, {count1}, 0, s.final), false, true);
            return;
        case 'H': // CUP
        case 'f': // HVP
            writeControl(csi(0, {count1, s.count > 1 ? s.values[1] : Sequence::Missing}, 0, 'H'), false, true);
            return;
        case 'J': // ED
            if (count1 == 3)
                eraseScrollback();
            else if (s.value(0, 0) <= 2)
                writeControl(csi(0, {count1}, 0, 'J'));
            return;
        case 'K': // EL
            if (s.value(0, 0) <= 2)
                writeControl(csi(0, {count1}, 0, 'K'));
            return;
        case 'b': // REP
            repeat(std::max(1, s.value(0, 1)));
            return;
        case 'h':
        case 'l':
            setModes(s, s.final == 'h');
            return;
        case 'm':
            selectGraphicRendition(s);
            return;
        case 'r':
            scrollRegion(s);
            return;
        case 's':
            if (m_leftRightMarginMode) {
                scrollRegion(s);
            } else {
                // Without side margins this is the SCO save: libvterm would set margins
                // and move the cursor home.
                saveCursor();
                writeControl("\x1b" "7", true);
            }
            return;
        case 'u': // SCO restore
            writeControl("\x1b" "8", false, true);
            restoreCursor();
            return;
        default:
            // Queries (their answers go nowhere), window operations, printing, and what
            // xterm does not do.
            return;
        }
    }
    if (s.marker == '?' && s.intermediateCount == 0) {
        if (s.final == 'h' || s.final == 'l')
            setModes(s, s.final == 'h');
        else if (s.final == 'J' && count1 == 3) // xterm's selective erase of the saved lines: all of them
            eraseScrollback();
        else if ((s.final == 'J' || s.final == 'K') && s.value(0, 0) <= 2) // DECSED, DECSEL
            writeControl(csi('?', {count1}, 0, s.final));
        return;
    }
    if (s.marker != 0 || s.intermediateCount != 1)
        return;
    const char intermediate = s.intermediates[0];
    if ((intermediate == ' ' || intermediate == '"') && s.final == 'q') { // DECSCUSR, DECSCA
        if (intermediate == '"') {
            const int value = s.value(0, 0);
            if (value == 1)
                m_protecting = m_protectionUsed = true;
            else if (value == 0 || value == 2)
                m_protecting = false;
        }
        writeControl(csi(0, {count1}, intermediate, 'q'), true);
    } else if (intermediate == '!' && s.final == 'p') {
        softReset();
    } else if (intermediate == '\'' && (s.final == '}' || s.final == '~')) { // DECIC, DECDC
        writeControl(csi(0, {count1}, '\'', s.final));
    }
}

void Terminal::setModes(const EscapeParser::ControlSequence &s, bool set)
{
    // libvterm reads only a sequence's first mode: each goes on its own.
    for (int i = 0; i < s.count; ++i) {
        int mode = s.values[size_t(i)];
        if (mode == EscapeParser::ControlSequence::Missing)
            continue;
        const char final = set ? 'h' : 'l';
        if (s.marker == 0) {
            if (mode == 4 || mode == 20) // IRM, LNM
                writeControl(csi(0, {mode}, 0, final), true);
            if (mode == 4)
                m_insertMode = set;
            continue;
        }
        switch (mode) {
        case 47:
        case 1047:
        case 1049:
            switchScreen(mode, set);
            break;
        case 5: // reverse video
            // A redraw of the whole screen, not an erasure: the rows keep their wraps.
            m_quietDamage = true;
            writeControl(csi('?', {mode}, 0, final), true);
            m_quietDamage = false;
            break;
        case 6: // origin mode
            m_originMode = set;
            writeControl(csi('?', {mode}, 0, final), false, true);
            break;
        case 7: // autowrap
            m_autowrap = set;
            writeControl(csi('?', {mode}, 0, final), true);
            break;
        case 69: // side margins
            m_leftRightMarginMode = set;
            writeControl(csi('?', {mode}, 0, final), true);
            break;
        case 1048: // save or restore the cursor
            if (set)
                saveCursor();
            writeControl(csi('?', {mode}, 0, final), set, !set);
            if (!set)
                restoreCursor();
            break;
        case 1:
        case 12:
        case 25:
        case 1000:
        case 1002:
        case 1003:
        case 1004:
        case 1005:
        case 1006:
        case 1015:
        case 2004:
            writeControl(csi('?', {mode}, 0, final), true);
            break;
        default:
            break;
        }
    }
}

void Terminal::scrollRegion(const EscapeParser::ControlSequence &s)
{
    // As xterm: zero or a missing value is the screen's edge, a region of one line or
    // less is ignored, and setting one moves the cursor home.
    const bool vertical = s.final == 'r';
    const int size = vertical ? rows() : cols();
    const int from = std::max(1, s.value(0, 1));
    const int to = std::min(size, s.value(1, 0) > 0 ? s.value(1, 0) : size);
    if (from >= to)
        return;
    writeControl(csi(0, {from, to}, 0, s.final), false, true);
}

// DECSTR, which libvterm reads as a sequence it does not know: xterm's soft reset, the
// cursor left where it is.
void Terminal::softReset()
{
    const Position at = cursor();
    QByteArray reset = kResetMargins;
    m_originMode = false;
    reset += "\x1b[4l\x1b[?7h\x1b[?25h\x1b[?1l\x1b>\x1b[0m\x1b[0\"q\x1b(B\x1b)B\x0f";
    m_charsets = {};
    m_protecting = false;
    reset += "\x1b" "7"; // the saved cursor: home, with the pen just reset
    reset += cursorPositionSequence(at.row, at.col);
    writeControl(reset, false, true);
    m_savedCursors[m_altScreen ? 1 : 0] = {};
    m_savedLooks = {};
    m_autowrap = true;
    m_insertMode = false;
}

void Terminal::selectGraphicRendition(const EscapeParser::ControlSequence &s)
{
    using Sequence = EscapeParser::ControlSequence;
    // Each attribute as a group of parameters libvterm reads right: colours in their
    // semicolon form and in range, underline styles as plain underline.
    std::vector<std::vector<int>> groups;
    auto colour = [&groups](int selector, const std::vector<int> &parts) {
        auto byte = [](int v) { return v == Sequence::Missing ? 0 : v; };
        if (parts.size() >= 2 && parts[0] == 5 && parts[1] != Sequence::Missing && parts[1] <= 255) {
            groups.push_back({selector, 5, parts[1]});
        } else if (parts.size() >= 4 && parts[0] == 2) {
            const size_t at = parts.size() >= 5 ? 2 : 1; // after an optional colour space
            const int r = byte(parts[at]), g = byte(parts[at + 1]), b = byte(parts[at + 2]);
            if (r <= 255 && g <= 255 && b <= 255)
                groups.push_back({selector, 2, r, g, b});
        }
    };
    int i = 0;
    if (s.count == 0)
        groups.push_back({0});
    while (i < s.count) {
        const int value = s.values[size_t(i)] == Sequence::Missing ? 0 : s.values[size_t(i)];
        int next = i + 1;
        std::vector<int> subs;
        while (next < s.count && s.subParameter[size_t(next)])
            subs.push_back(s.values[size_t(next++)]);
        if (value == 38 || value == 48 || value == 58) {
            if (subs.empty()) {
                // 38;5;n or 38;2;r;g;b
                const int kind = next < s.count ? s.values[size_t(next)] : Sequence::Missing;
                const int length = kind == 5 ? 2 : kind == 2 ? 4 : 0;
                for (int k = 0; k < length && next < s.count; ++k)
                    subs.push_back(s.values[size_t(next++)]);
            }
            if (value != 58) // underline colour: libvterm has none
                colour(value, subs);
        } else if (!subs.empty()) {
            if (value == 4 && subs[0] != Sequence::Missing)
                groups.push_back({subs[0] == 0 ? 24 : 4});
        } else if (plainRendition(value)) {
            groups.push_back({value});
        }
        i = next;
    }
    // libvterm keeps sixteen parameters a sequence.
    QByteArray out;
    int used = 0;
    auto flush = [&] {
        if (used > 0)
            writeControl("\x1b[" + out + 'm', true);
        out.clear();
        used = 0;
    };
    for (const auto &group : groups) {
        if (used + int(group.size()) > 16)
            flush();
        for (const int v : group) {
            if (used++ > 0)
                out += ';';
            out += QByteArray::number(v);
        }
    }
    flush();
}

void Terminal::moveCursor(int row, int col)
{
    QByteArray sequence = cursorPositionSequence(row, col);
    // Origin mode would count the position from the margins and keep the cursor within
    // them, where libvterm's restore may have put it outside: the position goes in with
    // origin mode off and comes back through the saved cursor (setting the mode homes it).
    // That takes libvterm's saved cursor; restoreCursor() keeps the program's looks itself.
    if (m_originMode)
        sequence = "\x1b[?6l" + sequence + "\x1b" "7\x1b[?6h\x1b" "8";
    input(sequence.constData(), sequence.size());
    m_phantom = false;
}

void Terminal::keepCursorOnScreen()
{
    const Position at = cursor();
    const int row = std::clamp(at.row, 0, rows() - 1);
    const int col = std::clamp(at.col, 0, cols() - 1);
    if (row != at.row || col != at.col)
        moveCursor(row, col);
}

// xterm saves the cursor of each screen apart, with its wait to wrap.
void Terminal::saveCursor()
{
    const Position at = cursor();
    m_savedCursors[m_altScreen ? 1 : 0] = {at.row, at.col, waitingToWrap(at)};
    m_savedLooks = {penRendition(), m_protecting, m_cursorVisible};
}

// After libvterm's own restore: the pen, protection and visibility saved last (libvterm's
// saved cursor may hold this layer's own moves' since), and the position this screen
// saved, which may lie past a screen that shrank since.
void Terminal::restoreCursor()
{
    const Reflow::Spot saved = m_savedCursors[m_altScreen ? 1 : 0];
    QByteArray looks = m_savedLooks.pen;
    looks += m_savedLooks.protecting ? "\x1b[1\"q" : "\x1b[0\"q";
    looks += m_savedLooks.visible ? "\x1b[?25h" : "\x1b[?25l";
    input(looks.constData(), looks.size());
    m_protecting = m_savedLooks.protecting;
    const Position at{std::clamp(saved.row, 0, rows() - 1), std::clamp(saved.col, 0, cols() - 1)};
    moveCursor(at.row, at.col);
    if (saved.waiting && m_autowrap && at.row == saved.row && at.col == saved.col)
        m_pendingWrap = at;
}

// The alternate screen, as xterm's 47, 1047 and 1049: 1049 also saves the cursor on the
// way in and restores the normal screen's on the way out; 47 and 1047 leave the cursor
// where the alternate screen had it.
void Terminal::switchScreen(int mode, bool set)
{
    if (set && mode == 1049)
        saveCursor();
    // The copy's rows, brought up to date where output changed them since the last read.
    if (set && !m_altScreen)
        m_keptScreen.keep(takeScreen(), m_reverseVideo);
    const bool wasAlternate = m_altScreen;
    const Position alternateAt = cursor();
    // Redraws of the whole screen, not erasures: the rows keep their wraps.
    m_quietDamage = true;
    writeControl(csi('?', {mode == 47 ? 1047 : mode}, 0, set ? 'h' : 'l'));
    m_quietDamage = false;
    // libvterm would join a mark to the character it wrote last, on the other screen.
    m_joinForgotten = true;
    m_drawnLine.reset();
    if (set)
        return;
    // xterm restores the normal screen's saved cursor on every 1049 leave, also when the
    // normal screen already shows (a second rmcup).
    bool laidOut = false;
    if (wasAlternate && !m_altScreen) {
        std::optional<KeptScreen::Left> kept = m_keptScreen.leave();
        laidOut = kept && kept->resized;
        if (laidOut) {
            layOutAgain(std::move(kept->screen), rows(), cols());
        } else if (kept && int(kept->screen.rows.size()) == rows() && kept->reverseVideo == m_reverseVideo) {
            // libvterm's normal screen is as it was: the copy is true again.
            ScreenCopy &copy = m_copies[0];
            copy.rows = std::move(kept->screen.rows);
            copy.stale.assign(copy.rows.size(), 0);
        } else {
            forgetScreenCopy();
        }
    }
    if (mode == 1049)
        restoreCursor();
    else if (laidOut)
        moveCursor(std::min(alternateAt.row, rows() - 1), std::min(alternateAt.col, cols() - 1));
}

void Terminal::eraseScrollback()
{
    m_droppedLines += m_scrollback.clear();
}

// ---- resize ----

void Terminal::resize(int rows, int cols)
{
    rows = std::max(1, rows);
    cols = std::max(MinColumns, cols);
    const int oldCols = this->cols();
    if (rows == this->rows() && cols == oldCols)
        return;
    flushText();
    // Between a carriage return and what follows it, the line is laid out at the new height
    // too (a shorter screen would cut the rows of the line below the cursor).
    if (m_lineStart && !m_altScreen && rows != this->rows()) {
        reflow(rows, cols);
        m_joinForgotten = true;
        vterm_screen_flush_damage(m_handle->screen);
        return;
    }
    if (rows != this->rows())
        setSize(rows, oldCols);
    if (cols != oldCols) {
        if (m_altScreen) {
            // The alternate screen is not laid out again; a row cut short no longer goes
            // on with the next. The scrollback shows at the new width meanwhile.
            setSize(rows, cols);
            if (cols < oldCols)
                std::fill(m_wraps[1].begin(), m_wraps[1].end(), 0);
            m_scrollback.setWidth(cols);
        } else {
            reflow(rows, cols);
        }
    }
    if (m_altScreen)
        m_keptScreen.resized();
    m_joinForgotten = true;
    vterm_screen_flush_damage(m_handle->screen);
}

void Terminal::setSize(int rows, int cols)
{
    const int oldRows = this->rows();
    const Position at = cursor();
    const bool wrapPending = m_phantom || (m_pendingWrap && *m_pendingWrap == at);
    m_pendingWrap.reset();
    // libvterm keeps a scroll region that no longer fits, and its next scroll would move
    // a negative length; xterm resets the margins and origin mode on a resize. (The cursor
    // they send home goes back at once: no move shows.)
    QByteArray before = kResetMargins;
    m_originMode = false;
    // xterm keeps the top of the screen and the cursor's line: lines below the cursor
    // that no longer fit are lost, where libvterm would push the top ones away for them
    // (and, on the alternate screen, drop the cursor's line).
    int row = at.row;
    if (rows < oldRows) {
        const int from = std::max(rows, at.row + 1);
        if (from < oldRows) {
            before += cursorPositionSequence(from, 0) + "\x1b[J";
            // The line cut there is no longer continued.
            wraps()[size_t(from - 1)] = 0;
        }
        if (m_altScreen && at.row >= rows) {
            before += csi(0, {at.row - rows + 1}, 0, 'S');
            row = rows - 1;
        }
    }
    input(before.constData(), before.size());
    moveCursor(row, at.col);

    const int oldCols = this->cols();
    m_quietDamage = true;
    m_resizing = true;
    // The rows libvterm pushes are the screen's from the top.
    m_pushedLines = 0;
    vterm_set_size(m_handle->vt, rows, cols);
    m_resizing = false;
    m_quietDamage = false;
    fitScreenCopy(cols != oldCols);
    for (auto &marks : m_wraps)
        marks.resize(size_t(rows), 0);
    // A line back from the scrollback onto a one-row screen replaced the row, unmoved.
    if (m_poppedWraps)
        wraps()[0] = *std::exchange(m_poppedWraps, std::nullopt) ? 1 : 0;

    const Position now = cursor();
    // The saved cursor moves with the lines, as xterm moves it; so do the re-flowed line's rows.
    m_savedCursors[m_altScreen ? 1 : 0].row += now.row - at.row;
    if (m_laidLine && !m_altScreen) {
        m_laidLine->first = std::max(0, m_laidLine->first + now.row - at.row);
        m_laidLine->last = std::min(rows - 1, m_laidLine->last + now.row - at.row);
        if (m_laidLine->last < m_laidLine->first)
            m_laidLine.reset();
    }
    if (wrapPending) {
        // libvterm moves a cursor waiting to wrap onto a widened line's new column; xterm
        // keeps it waiting where it was.
        const Position waiting{std::min(now.row, rows - 1), std::min(at.col, cols - 1)};
        moveCursor(waiting.row, waiting.col);
        m_pendingWrap = waiting;
    }
    keepCursorOnScreen();
}

// The screen's rows at its width, their wrap marks and the cursor, as a re-flow reads them:
// the copy's rows, moved out (the copy is made again from what takes their place).
Reflow::Screen Terminal::takeScreen()
{
    Reflow::Screen screen;
    const Position at = cursor();
    screen.cursor = {at.row, at.col, waitingToWrap(at)};
    const int count = rows();
    for (int row = 0; row < count; ++row)
        (void)screenRow(row);
    ScreenCopy &copy = shownCopy();
    screen.rows = std::move(copy.rows);
    screen.rows.resize(size_t(count));
    for (int row = 0; row < count; ++row)
        screen.rows[size_t(row)].wraps = wraps()[size_t(row)] != 0;
    copy.rows.clear();
    copy.stale.clear();
    return screen;
}

// The scrollback's and the screen's lines laid out again at the new width.
void Terminal::reflow(int newRows, int newCols)
{
    Reflow::Screen screen = takeScreen();
    if (m_protectionUsed)
        markProtected(screen);
    if (!m_drawnLine)
        m_drawnLine = drawnLine(screen);
    layOutAgain(std::move(screen), newRows, newCols);
}

// The cursor's line as it shows before a re-flow, when it starts on the screen.
std::optional<Terminal::DrawnLine> Terminal::drawnLine(const Reflow::Screen &screen) const
{
    const int at = screen.cursor.row;
    int first = at;
    while (first > 0 && screen.rows[size_t(first - 1)].wraps)
        --first;
    if (first == 0 && m_scrollback.open())
        return std::nullopt;
    int last = at;
    while (last + 1 < int(screen.rows.size()) && screen.rows[size_t(last)].wraps)
        ++last;
    DrawnLine line;
    line.rows.assign(screen.rows.begin() + first, screen.rows.begin() + last + 1);
    line.rows.back().wraps = false;
    line.row = at - first;
    line.col = screen.cursor.col;
    return line;
}

// What a program that redraws its line sends first on it (bash after its carriage return,
// a progress bar before its text): an erasure of the line.
bool Terminal::redrawsLine(const EscapeParser::ControlSequence &s)
{
    return s.marker == 0 && s.intermediateCount == 0 && s.final == 'K' && (s.value(0, 0) == 0 || s.value(0, 0) == 2);
}

// A program that redraws its line after a window change (a shell, a progress bar) counts
// its rows as it drew them, where the re-flow laid the line out again: its erasure of the
// line, or text right after a carriage return, gives the line back its drawn rows, cut at
// the new width, with the cursor where the program has it, as xterm and xterm.js show the
// cursor's line (they do not lay it out again). Output that goes on without redrawing (a
// device's console: more text, or a line end) keeps the line laid out.
void Terminal::redrawInPlace()
{
    DrawnLine drawn = std::move(*m_drawnLine);
    m_drawnLine.reset();
    const RowSpan span = *m_laidLine;
    const Position at = cursor();
    if (m_altScreen || at.row < span.first || at.row > span.last)
        return;
    const int height = rows();
    const int width = cols();
    Reflow::Screen screen = takeScreen();
    if (m_protectionUsed)
        markProtected(screen);
    // The line's rows in the scrollback go with the rest of it.
    if (span.first == 0 && m_scrollback.open())
        (void)m_scrollback.takeOpen();
    for (TerminalRow &row : drawn.rows) {
        row.truncate(width);
        // A wide character cut in half is gone.
        if (row.size() == width && row.cells.back().width() == 2)
            row.cells.back().setText(0, 1, false);
    }
    std::vector<TerminalRow> &shown = screen.rows;
    shown.erase(shown.begin() + span.first, shown.begin() + span.last + 1);
    shown.insert(shown.begin() + span.first, std::make_move_iterator(drawn.rows.begin()),
                 std::make_move_iterator(drawn.rows.end()));
    int cursorRow = span.first + drawn.row;
    // Rows past the foot: blank ones below the cursor go, else the top ones go up.
    auto blank = [](const TerminalRow &row) {
        return std::all_of(row.cells.begin(), row.cells.end(), [](const PackedCell &cell) { return cell.plainEmpty(); });
    };
    while (int(shown.size()) > height) {
        if (int(shown.size()) - 1 > cursorRow && blank(shown.back())) {
            shown.pop_back();
            continue;
        }
        TerminalRow top = std::move(shown.front());
        shown.erase(shown.begin());
        top.trimPlainEnd();
        if (!m_scrollback.push(std::move(top)))
            ++m_droppedLines;
        --cursorRow;
    }
    m_droppedLines += m_scrollback.trim();
    Reflow::Laid laid;
    laid.screen = std::move(shown);
    laid.cursor = {std::max(0, cursorRow), std::min(drawn.col, width - 1), false};
    m_lineStart.reset();
    m_laidLine.reset();
    showLaidOut(std::move(laid), height, width);
}

// libvterm does not tell which cells are protected (DECSCA): a selective erase of the whole
// screen, which the re-flow writes anew next, leaves exactly those.
void Terminal::markProtected(Reflow::Screen &screen)
{
    const QByteArray pen = penRendition();
    static const QByteArray erase = QByteArrayLiteral("\x1b[0m\x1b[?2J");
    m_quietDamage = true;
    input(erase.constData(), erase.size());
    TerminalRow fresh;
    for (int row = 0; row < int(screen.rows.size()); ++row) {
        readRow(row, fresh);
        std::vector<PackedCell> &cells = screen.rows[size_t(row)].cells;
        for (int col = 0; col < std::min(fresh.size(), int(cells.size())); ++col) {
            PackedCell &cell = cells[size_t(col)];
            cell.setProtected(!cell.empty() && fresh.cells[size_t(col)] == cell);
        }
    }
    input(pen.constData(), pen.size());
    m_quietDamage = false;
}

// The scrollback's lines and these of the normal screen, laid out at the screen's height
// and this width. Nothing leaves the scrollback: a narrow moment would drop lines that
// widening again cannot bring back.
void Terminal::layOutAgain(Reflow::Screen screen, int newRows, int newCols)
{
    m_pendingWrap.reset();
    screen.saved = m_savedCursors[0];
    // The cursor still where the carriage return left it (or put back there).
    if (m_lineStart && m_lineStart->at == Position{screen.cursor.row, screen.cursor.col})
        screen.lineStart = m_lineStart->offset;
    m_lineStart.reset();
    Reflow::Laid laid = Reflow::layOut(m_scrollback, std::move(screen), newRows, newCols);
    m_droppedLines += laid.dropped;
    if (laid.lineStart)
        m_lineStart = LineStart{Position{laid.cursor.row, laid.cursor.col}, laid.lineEnd, *laid.lineStart};
    m_laidLine = RowSpan{laid.lineFirst, laid.lineEnd};
    m_savedCursors[0] = laid.saved.value_or(Reflow::Spot{});
    showLaidOut(std::move(laid), newRows, newCols);
}

namespace {
// A row's last character carries marks.
bool markAtEdge(const std::vector<TerminalRow> &rows, int cols)
{
    for (const TerminalRow &row : rows) {
        const int last = std::min(row.size(), cols) - 1;
        if (last < 0)
            continue;
        const PackedCell cell = row.cells[size_t(last)];
        const int glyph = cell.width() == 0 && last > 0 ? last - 1 : last;
        if (row.cells[size_t(glyph)].hasMarks())
            return true;
    }
    return false;
}
} // namespace

// Lines laid out at a new size onto libvterm's screen; they are the screen's copy then.
void Terminal::showLaidOut(Reflow::Laid laid, int rows, int newCols)
{
    std::vector<char> marks(size_t(rows), 0);
    for (size_t row = 0; row < laid.screen.size(); ++row)
        marks[row] = laid.screen[row].wraps ? 1 : 0;
    // As on any resize, the margins go (libvterm would keep a region past a shrunk screen).
    input(kResetMargins.constData(), kResetMargins.size());
    m_originMode = false;
    // libvterm's rows at the new size are old ones, cut or moved: every row is written anew.
    m_reflowing = true;
    laid.screen.resize(size_t(rows));
    const QByteArray written = laidRows(laid.screen, newCols);
    if (markAtEdge(laid.screen, newCols)) {
        withRoomPastEdge(rows, newCols, [&] { input(written.constData(), written.size()); });
    } else {
        m_quietDamage = true;
        vterm_set_size(m_handle->vt, rows, newCols);
        input(written.constData(), written.size());
        m_quietDamage = false;
    }
    m_reflowing = false;
    m_poppedWraps.reset();
    m_glyphAt.reset(); // the rows' own, written again
    if (m_protectionUsed) {
        // libvterm's cells do not tell it, nor does the copy of them.
        for (TerminalRow &row : laid.screen) {
            for (PackedCell &cell : row.cells)
                cell.setProtected(false);
        }
    }
    ScreenCopy &copy = shownCopy();
    copy.rows = std::move(laid.screen);
    copy.stale.assign(size_t(rows), 0);

    for (auto &screenMarks : m_wraps)
        screenMarks.assign(size_t(rows), 0);
    wraps() = std::move(marks);
    moveCursor(laid.cursor.row, laid.cursor.col);
    if (laid.cursor.waiting && m_autowrap)
        m_pendingWrap = Position{laid.cursor.row, laid.cursor.col};
}

namespace {
// The cell's background for libvterm: its colour, and whether it is the default one.
VTermColor cellBackground(const PackedCell &cell)
{
    VTermColor background = rgbColor(cell.background());
    if (cell.defaultBackground())
        background.type |= VTERM_COLOR_DEFAULT_BG;
    return background;
}

// The SGR sequence that gives a cell its looks, on a screen shown in reverse video or not.
QByteArray cellRendition(const PackedCell &cell, bool reverseVideo)
{
    return rendition(cell.bold(), cell.underline() ? VTERM_UNDERLINE_SINGLE : VTERM_UNDERLINE_OFF, cell.italic(), false,
                     cell.reverse() != reverseVideo, cell.strike(), 0, rgbColor(cell.foreground()), cellBackground(cell));
}
} // namespace

// Rows written onto libvterm's screen as a program prints them, each cell's characters in
// its looks and an empty cell erased in them, in one pass: libvterm takes whole rows only
// from its scrollback as its screen grows, moving every row down for each. What the program
// set stays: the pen, insert mode and the character sets are as they were after.
QByteArray Terminal::laidRows(const std::vector<TerminalRow> &rows, int cols)
{
    const QByteArray pen = penRendition();
    const PackedCell blank = PackedCell::blank(DefaultForeground, DefaultBackground);
    QByteArray out;
    out.reserve(qsizetype(rows.size()) * (cols + 64));
    if (m_insertMode)
        out += "\x1b[4l";
    const bool plainCharsets = m_charsets.shift == 0 && m_charsets.g0 == 'B';
    if (!plainCharsets)
        out += "\x1b(B\x0f";
    auto appendText = [&out](const TerminalRow &row, int i) {
        appendUtf8(out, row.cells[size_t(i)].codePoint());
        if (!row.cells[size_t(i)].hasMarks())
            return;
        if (const CellMarks *marks = row.marksOf(i)) {
            for (const char32_t c : marks->points) {
                if (c == 0)
                    break;
                appendUtf8(out, c);
            }
        }
    };
    // Every row single width (a double-width one takes half the columns). A cell whose first
    // character is a mark (libvterm keeps one it had nothing to join to) goes first, where no
    // character was just written before it, which libvterm would join it to: after one at
    // the screen's last column, which the rows overwrite.
    auto alone = [this](const PackedCell &cell) { return isMark(cell.codePoint()); };
    // Characters protected as they were written (DECSCA), the rest not, whatever the
    // program set for its next ones.
    bool protecting = m_protecting;
    auto protect = [&](bool on) {
        if (on != protecting)
            out += on ? "\x1b[1\"q" : "\x1b[0\"q";
        protecting = on;
    };
    // Before the blank: on a row still double width it would land mid-row, where a mark
    // written next joins it.
    for (int r = 0; r < int(rows.size()); ++r)
        out += cursorPositionSequence(r, 0) + "\x1b#5";
    // The blank also takes a single shift the program sent for its next character.
    out += cursorPositionSequence(int(rows.size()) - 1, cols - 1) + "\x1b[0m ";
    for (int r = 0; r < int(rows.size()); ++r) {
        const TerminalRow &row = rows[size_t(r)];
        for (int i = 0; i < std::min(row.size(), cols); ++i) {
            if (!alone(row.cells[size_t(i)]))
                continue;
            out += cursorPositionSequence(r, i) + cellRendition(row.cells[size_t(i)], m_reverseVideo);
            protect(row.cells[size_t(i)].isProtected());
            appendText(row, i);
        }
    }
    for (int r = 0; r < int(rows.size()); ++r) {
        const TerminalRow &row = rows[size_t(r)];
        out += cursorPositionSequence(r, 0);
        std::optional<PackedCell> looks;
        int col = 0;
        for (int i = 0; i < row.size() && col < cols;) {
            const PackedCell cell = row.cells[size_t(i)];
            if (cell.width() == 0) { // written with its left half
                ++i;
                ++col;
                continue;
            }
            if (!looks || !looks->sameLooks(cell)) {
                out += cellRendition(cell, m_reverseVideo);
                looks = cell;
            }
            if (cell.codePoint() == 0) {
                // Erased cells, as many as follow in the same looks.
                int count = 1;
                while (i + count < row.size() && col + count < cols && row.cells[size_t(i + count)].empty()
                       && row.cells[size_t(i + count)].sameLooks(cell))
                    ++count;
                out += csi(0, {count}, 0, 'X') + csi(0, {count}, 0, 'C');
                i += count;
                col += count;
                continue;
            }
            if (alone(cell)) {
                out += "\x1b[C"; // written already
            } else {
                protect(cell.isProtected());
                appendText(row, i);
            }
            ++i;
            ++col;
        }
        // The rest of the row blank, in the default looks.
        if (col < cols)
            out += cellRendition(blank, m_reverseVideo) + "\x1b[K";
    }
    if (!plainCharsets) {
        out += QByteArray("\x1b(") + m_charsets.g0;
        static const char *const shifts[] = {"\x0f", "\x0e", "\x1bn", "\x1bo"};
        out += shifts[m_charsets.shift & 3];
    }
    if (m_insertMode)
        out += "\x1b[4h";
    protect(m_protecting);
    if (m_singleShift)
        out += QByteArray("\x1b") + m_singleShift;
    out += pen;
    return out;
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

// ---- screen callbacks: which rows wrap, which rows of the copy are stale ----

void Terminal::damaged(int startRow, int endRow, int startCol, int endCol)
{
    shownCopy().markStale(startRow, endRow);
    if (m_quietDamage)
        return;
    if (onlyRowScrolled(startRow, endRow, startCol, endCol)) {
        std::vector<char> &rowWraps = wraps();
        rowWraps[0] = m_writingText ? 1 : 0;
        m_pushedLines = 0;
        pushLine(cols(), m_handle->onlyRow.data());
        m_pushedLines = 0;
        rowWraps[0] = 0;
    }
    keepOnlyRow();
    std::vector<char> &rowWraps = wraps();
    auto clear = [&](int from, int to) {
        for (int row = std::max(0, from); row < std::min(to, int(rowWraps.size())); ++row)
            rowWraps[size_t(row)] = 0;
    };
    const int width = cols();
    if (!m_writingText) {
        glyphMovedAt(startRow, endRow, startCol, endCol);
        // An erasure up to the right edge: the line ends there now. The first row erased
        // whole (or left blank by a scroll down) no longer goes on with the scrollback's
        // last line.
        if (endCol >= width) {
            clear(startRow, endRow);
            if (startRow == 0 && startCol == 0 && !m_altScreen && !m_lineFeeding)
                m_scrollback.close();
        }
        return;
    }
    const bool wholeRow = startCol == 0 && endCol >= width;
    if (endRow - startRow != 1 || (wholeRow && (m_expectVacatedRows || width > 2))) {
        // The new rows of a scroll.
        m_expectVacatedRows = false;
        clear(startRow, endRow);
        return;
    }
    // A glyph. Text moves to the next line only by wrapping, so a glyph at the start of
    // the line below the previous one (or of the same line, once it scrolled up) means
    // the line above it wrapped.
    if (startCol == 0 && startRow >= 1
        && (startRow == m_previousGlyph.row + 1 || (startRow == m_previousGlyph.row && m_scrolledSinceGlyph))
        && startRow - 1 < int(rowWraps.size()))
        rowWraps[size_t(startRow - 1)] = 1;
    m_previousGlyph = {startRow, startCol};
    m_glyphAt = m_previousGlyph;
    m_scrolledSinceGlyph = false;
    if (endCol > startCol)
        m_lastGlyph = Position{startRow, startCol};
}

void Terminal::moved(int destStart, int destEnd, int srcStart, int srcEnd, int startCol, int endCol)
{
    const int shift = destStart - srcStart;
    const bool wholeRows = startCol == 0 && endCol >= cols();
    // The copy's rows move along (libvterm damages nothing it moved); a move within rows
    // (inserted or deleted characters, side margins) makes them stale.
    ScreenCopy &copy = shownCopy();
    copy.fit(size_t(std::max({destEnd, srcEnd, 0})));
    if (shift != 0 && wholeRows) {
        const int from = std::min(destStart, srcStart);
        const int to = std::max(destEnd, srcEnd);
        const int middle = shift < 0 ? srcStart : srcEnd;
        std::rotate(copy.rows.begin() + from, copy.rows.begin() + middle, copy.rows.begin() + to);
        std::rotate(copy.stale.begin() + from, copy.stale.begin() + middle, copy.stale.begin() + to);
        // The rows left behind are erased next.
        copy.markStale(shift < 0 ? destEnd : srcStart, shift < 0 ? srcEnd : destStart);
    } else {
        copy.markStale(destStart, destEnd);
    }
    if (!m_writingText && !m_quietDamage)
        glyphMovedAt(std::min(destStart, srcStart), std::max(destEnd, srcEnd), startCol, endCol);
    if (shift == 0)
        return;
    // Output scrolled the lines the marks are about.
    if (!m_quietDamage && !m_altScreen) {
        m_lineStart.reset();
        m_laidLine.reset();
    }
    m_pushedLines = 0;
    if (m_writingText) {
        m_scrolledSinceGlyph = true;
        m_expectVacatedRows = true;
    }
    // Lines that move whole take their marks along; part of a line (side margins) is no
    // line's end.
    if (!wholeRows)
        return;
    std::vector<char> &rowWraps = wraps();
    const size_t needed = size_t(std::max({destEnd, srcEnd, 0}));
    if (rowWraps.size() < needed)
        rowWraps.resize(needed, 0);
    std::vector<char> moving(rowWraps.begin() + srcStart, rowWraps.begin() + srcEnd);
    std::copy(moving.begin(), moving.end(), rowWraps.begin() + destStart);
    // The rows left behind are new.
    const int vacatedFrom = shift < 0 ? destEnd : srcStart;
    const int vacatedTo = shift < 0 ? srcEnd : destStart;
    std::fill(rowWraps.begin() + vacatedFrom, rowWraps.begin() + vacatedTo, 0);
    if (m_poppedWraps && srcStart == 0 && destStart == 1)
        rowWraps[0] = *std::exchange(m_poppedWraps, std::nullopt) ? 1 : 0;
}

// Output other than text changed these cells: libvterm's last glyph may be gone from its own.
void Terminal::glyphMovedAt(int startRow, int endRow, int startCol, int endCol)
{
    if (m_glyphAt && m_glyphAt->row >= startRow && m_glyphAt->row < endRow && m_glyphAt->col >= startCol
        && m_glyphAt->col < endCol)
        m_glyphMoved = true;
}

// ---- the screen's copy ----

// libvterm's cells of a row, packed. A right half takes its left half's looks. As in xterm,
// a wide character is whole or gone: a right half whose left half was overwritten or moved
// away (libvterm leaves it behind) is a blank, and so is a left half whose right half was
// overwritten or cut away; the character that overwrote a left half takes one column
// (libvterm reads it as two wide while the right half stays).
void Terminal::packRow(const void *vtermCells, int count, TerminalRow &out) const
{
    const auto *cells = static_cast<const VTermScreenCell *>(vtermCells);
    out.cells.resize(size_t(count));
    out.marks.clear();
    auto rgb = [this](VTermColor color) {
        if (VTERM_COLOR_IS_INDEXED(&color) && color.indexed.idx >= 16)
            return xtermColor(color.indexed.idx);
        vterm_screen_convert_color_to_rgb(m_handle->screen, &color);
        return qRgb(color.rgb.red, color.rgb.green, color.rgb.blue);
    };
    for (int i = 0; i < count; ++i) {
        const VTermScreenCell &cell = cells[i];
        PackedCell &packed = out.cells[size_t(i)];
        if (cell.chars[0] == uint32_t(-1) && i > 0 && out.cells[size_t(i - 1)].width() == 2) {
            packed = out.cells[size_t(i - 1)];
            packed.setText(0, 0, false);
            continue;
        }
        packed.fg = (rgb(cell.fg) & PackedCell::RgbMask) | (cell.attrs.bold ? PackedCell::Bold : 0)
                    | (cell.attrs.italic ? PackedCell::Italic : 0)
                    | (cell.attrs.underline != VTERM_UNDERLINE_OFF ? PackedCell::Underline : 0)
                    | (cell.attrs.strike ? PackedCell::Strike : 0) | (cell.attrs.reverse ? PackedCell::Reverse : 0);
        packed.bg = (rgb(cell.bg) & PackedCell::RgbMask)
                    | (VTERM_COLOR_IS_DEFAULT_BG(&cell.bg) ? PackedCell::DefaultBackground : 0);
        if (cell.chars[0] == uint32_t(-1)) {
            packed.setText(0, 1, false);
            continue;
        }
        CellMarks marks;
        marks.cell = i;
        int more = 0;
        // libvterm ends a cell's characters with the first 0: past it, nothing is written.
        while (cell.chars[0] != 0 && more < CellMarks::Most && cell.chars[more + 1] != 0) {
            marks.points[size_t(more)] = cell.chars[more + 1];
            ++more;
        }
        const bool wideGlyph = cell.chars[0] >= 0x1100 && glyphWidth(cell.chars[0]) == 2;
        if (wideGlyph && cell.width != 2) {
            packed.setText(0, 1, false);
            continue;
        }
        packed.setText(cell.chars[0], wideGlyph ? 2 : 1, more > 0);
        if (more > 0)
            out.marks.push_back(marks);
    }
}

void Terminal::readRow(int row, TerminalRow &out) const
{
    const int width = cols();
    std::vector<VTermScreenCell> &cells = m_handle->rowCells;
    cells.resize(size_t(width));
    for (int col = 0; col < width; ++col)
        vterm_screen_get_cell(m_handle->screen, VTermPos{row, col}, &cells[size_t(col)]);
    packRow(cells.data(), width, out);
}

// A row of the screen shown, read again from libvterm where it changed.
const TerminalRow &Terminal::screenRow(int row) const
{
    ScreenCopy &copy = shownCopy();
    copy.fit(size_t(row + 1));
    if (copy.stale[size_t(row)]) {
        readRow(row, copy.rows[size_t(row)]);
        copy.stale[size_t(row)] = 0;
    }
    return copy.rows[size_t(row)];
}

// After libvterm's size changed: rows added at the foot are stale, rows past it go; a new
// width (cells cut, or added in the pen of the moment) leaves every row stale.
void Terminal::fitScreenCopy(bool widthChanged)
{
    ScreenCopy &copy = shownCopy();
    const size_t count = size_t(rows());
    copy.fit(count);
    copy.rows.resize(count);
    copy.stale.resize(count);
    if (widthChanged)
        std::fill(copy.stale.begin(), copy.stale.end(), 1);
}

// The copy of the screen shown, to be read again whole.
void Terminal::forgetScreenCopy()
{
    ScreenCopy &copy = shownCopy();
    copy.rows.resize(size_t(rows()));
    copy.stale.assign(size_t(rows()), 1);
}

bool Terminal::screenCopyHolds() const
{
    const ScreenCopy &copy = shownCopy();
    TerminalRow fresh;
    const PackedCell blank = PackedCell::blank(DefaultForeground, DefaultBackground);
    for (int row = 0; row < rows(); ++row) {
        if (size_t(row) >= copy.rows.size() || copy.stale[size_t(row)])
            continue;
        const TerminalRow &kept = copy.rows[size_t(row)];
        readRow(row, fresh);
        for (int col = 0; col < fresh.size(); ++col) {
            const PackedCell keptCell = col < kept.size() ? kept.cells[size_t(col)] : blank;
            if (!(keptCell == fresh.cells[size_t(col)]))
                return false;
            if (keptCell.hasMarks()) {
                const CellMarks *a = kept.marksOf(col);
                const CellMarks *b = fresh.marksOf(col);
                if (!a || !b || a->points != b->points)
                    return false;
            }
        }
    }
    return true;
}

// ---- scrollback ----

void Terminal::pushLine(int cols, const void *cells)
{
    const std::vector<char> &rowWraps = wraps();
    const bool lineWraps = m_pushedLines < int(rowWraps.size()) && rowWraps[size_t(m_pushedLines)];
    ++m_pushedLines;
    if (m_reflowing)
        return;
    if (m_scrollback.limit() == 0) {
        ++m_droppedLines;
        return;
    }
    const auto *vcells = static_cast<const VTermScreenCell *>(cells);
    // Trailing blanks are not kept: a row gives the same blank past its end, and a
    // screenful of empty lines then costs next to nothing.
    auto plainBlank = [](const VTermScreenCell &c) {
        return c.chars[0] == 0 && c.width == 1 && !c.attrs.bold && !c.attrs.italic && !c.attrs.underline
               && !c.attrs.strike && !c.attrs.reverse && VTERM_COLOR_IS_DEFAULT_FG(&c.fg) && VTERM_COLOR_IS_DEFAULT_BG(&c.bg);
    };
    int used = cols;
    while (used > 0 && plainBlank(vcells[used - 1]))
        --used;
    TerminalRow line;
    line.wraps = lineWraps;
    packRow(cells, used, line);
    m_scrollback.push(std::move(line));
    // Rows a resize pushes come back when the screen grows again.
    if (!m_resizing)
        m_droppedLines += m_scrollback.trim();
}

bool Terminal::popLine(int cols, void *cells)
{
    if (m_reflowing || m_scrollback.empty())
        return false;
    const TerminalRow popped = m_scrollback.popBack();
    const TerminalRow *line = &popped;
    m_poppedWraps = line->wraps;
    auto *vcells = static_cast<VTermScreenCell *>(cells);
    const PackedCell blank = PackedCell::blank(DefaultForeground, DefaultBackground);
    for (int i = 0; i < cols; ++i) {
        VTermScreenCell &out = vcells[i];
        out = VTermScreenCell{};
        const PackedCell in = i < line->size() ? line->cells[size_t(i)] : blank;
        // A wide character no longer fitting at the right edge of a narrower terminal
        // would make libvterm mark a cell past the end of the row: it becomes a blank.
        const bool clipped = in.width() > 1 && i + in.width() > cols;
        if (in.width() == 0) {
            out.chars[0] = uint32_t(-1);
        } else if (!clipped) {
            out.chars[0] = in.codePoint();
            if (in.hasMarks()) {
                if (const CellMarks *marks = line->marksOf(i))
                    std::copy(marks->points.begin(), marks->points.end(), out.chars + 1);
            }
        }
        out.width = char(clipped ? 1 : std::max(1, in.width()));
        out.attrs.bold = in.bold();
        out.attrs.italic = in.italic();
        out.attrs.underline = in.underline() ? VTERM_UNDERLINE_SINGLE : VTERM_UNDERLINE_OFF;
        out.attrs.strike = in.strike();
        out.attrs.reverse = in.reverse();
        out.fg = rgbColor(in.foreground());
        out.bg = cellBackground(in);
    }
    return true;
}

// ---- reading ----

RowCells Terminal::row(int line) const
{
    const PackedCell blank = PackedCell::blank(DefaultForeground, DefaultBackground);
    const int history = scrollbackCount();
    if (line < 0 || line >= lineCount())
        return RowCells(nullptr, 0, 0, false, blank);
    if (line < history)
        return m_scrollback.row(line, blank);
    const TerminalRow &row = screenRow(line - history);
    const std::vector<char> &rowWraps = wraps();
    const bool rowWrapsOn = line - history < int(rowWraps.size()) && rowWraps[size_t(line - history)];
    return RowCells(&row, 0, std::min(row.size(), cols()), rowWrapsOn, blank);
}

bool Terminal::lineWraps(int line) const
{
    // The scrollback's open line goes on in the normal screen, kept under the alternate one.
    if (m_altScreen && line == scrollbackCount() - 1)
        return false;
    return row(line).wraps();
}

QString Terminal::lineText(int line) const
{
    return text(line, 0, line, cols() - 1);
}

QString Terminal::text(int fromLine, int fromCol, int toLine, int toCol) const
{
    if (toLine < fromLine || (toLine == fromLine && toCol < fromCol)) {
        std::swap(fromLine, toLine);
        std::swap(fromCol, toCol);
    }
    QString out;
    const int width = cols();
    for (int line = fromLine; line <= toLine; ++line) {
        const int first = line == fromLine ? fromCol : 0;
        const int last = line == toLine ? toCol : width - 1;
        const RowCells cells = row(line);
        QString piece;
        qsizetype written = 0; // up to the last cell something was written to
        for (int col = std::max(0, first); col <= std::min(last, width - 1); ++col) {
            const PackedCell c = cells.at(col);
            if (c.width() == 0)
                continue;
            if (c.codePoint() == 0) {
                piece += QLatin1Char(' ');
                continue;
            }
            piece += cells.text(col);
            written = piece.size();
        }
        // A wrapped line goes on with the next as written, its own blanks included.
        if (line < toLine && last == width - 1 && lineWraps(line)) {
            out += piece.left(written);
            continue;
        }
        while (piece.endsWith(QLatin1Char(' ')))
            piece.chop(1);
        out += piece;
        if (line < toLine)
            out += QLatin1Char('\n');
    }
    return out;
}

int Terminal::cursorRow() const
{
    return cursor().row;
}

int Terminal::cursorCol() const
{
    return cursor().col;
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
