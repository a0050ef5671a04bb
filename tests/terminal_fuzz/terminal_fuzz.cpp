// Random device output through the terminal emulator: bytes that are mostly escape
// sequences, control characters and UTF-8 of every kind, fed in random chunks with
// random resizes between them. After every step the terminal must still hold:
// the cursor on the screen, every row exactly the screen's width (a wide character's
// two halves together), the scrollback within its limit (give or take the lines of a
// screen a resize pushed up), the screen's packed copy what libvterm holds where it is
// not marked stale; and after CAN the parser holds nothing. Some cases feed
// one output cut two ways, without resizes, and the two screens must be the same.
// Others write text and line ends alone, resizing the terminal between reads (between a
// line's CR and its LF too) and after them, back to the first width at the end, and run
// full-screen programs between reads
// (the alternate screen, entered and left in its three forms, resized while it shows):
// the text must read as it does where no resize came, and resizes with no output
// between them must leave every line of the scrollback. A crash or a sanitizer report
// is a failure too.
//
//   terminal_fuzz [--seed N] [--iterations N | --seconds N] [--only I] [--trace]
//
// Without --seed the seed is random; it is printed first, and a failure names the
// iteration, so `--seed S --only I` runs that case again; --trace prints each step
// (size, resizes, bytes in hex) before taking it. Without --only, the cases that failed
// once (kFailedOnce) run first.

#include "platform/terminal/terminal.h"

#include <QByteArray>
#include <QChar>
#include <QList>
#include <QString>

#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <random>
#include <string>
#include <unistd.h>

#if defined(__SANITIZE_ADDRESS__)
#include <sanitizer/common_interface_defs.h>
#endif

// Under the sanitizers, undefined behaviour stops the run like a crash does.
extern "C" const char *__ubsan_default_options()
{
    return "halt_on_error=1:print_stacktrace=1";
}

namespace {

std::uint64_t g_seed = 0;
long g_iteration = -1;
bool g_trace = false; // each step printed before it is taken

void reportCase()
{
    char line[128];
    const int length = std::snprintf(line, sizeof line, "terminal_fuzz: failed in --seed %llu --only %ld\n",
                                     static_cast<unsigned long long>(g_seed), g_iteration);
    if (length > 0)
        (void)!write(STDERR_FILENO, line, size_t(length));
}

[[maybe_unused]] void onFatalSignal(int signal)
{
    reportCase();
    std::signal(signal, SIG_DFL);
    std::raise(signal);
}

class Generator {
public:
    explicit Generator(std::uint64_t seed) : m_random(seed) {}

    int below(int bound) { return int(std::uniform_int_distribution<int>(0, bound - 1)(m_random)); }
    bool chance(int percent) { return below(100) < percent; }

    // A number as a device might spell it, or as a hostile one would.
    QByteArray number()
    {
        switch (below(8)) {
        case 0: return {};
        case 1: return QByteArray(below(80), '0') + QByteArray::number(below(10));
        case 2: return "99999999999999999999";
        case 3: return QByteArray::number(below(70000));
        default: return QByteArray::number(below(300));
        }
    }

    QByteArray parameters()
    {
        QByteArray out;
        if (chance(20))
            out += "<=>?"[below(4)];
        const int count = chance(5) ? below(60) : below(6);
        for (int i = 0; i < count; ++i) {
            if (i > 0)
                out += chance(15) ? ':' : ';';
            out += number();
        }
        return out;
    }

    QByteArray utf8Character()
    {
        static const char *const samples[] = {
            "中", "文", "é", "\xcc\x81", "\xe2\x80\x8b", "\xe2\x80\x8d", "\xef\xb8\x8f", "😀", "\xef\xbf\xbd", "─", "│", "ｱ", "\xe1\x84\x80",
            "\xc2\x85", "\xc2\x9b", "\xc2\x9c", "\xc2\x9d", "\xc2\x90", "\xc2\x98", "\xc2\x9e", "\xc2\x9f",
            "\xe4\xb8", "\xed\xa0\x80", "\xc0\xaf", "\xf4\x90\x80\x80", "\xff", "\x80", "\xf0\x9f",
        };
        if (chance(30)) {
            // Any code point, surrogates and non-characters included.
            const char32_t c = char32_t(below(0x110000));
            return QString::fromUcs4(&c, 1).toUtf8();
        }
        return samples[below(int(std::size(samples)))];
    }

    QByteArray fragment()
    {
        switch (below(24)) {
        case 0: { // raw bytes
            QByteArray out;
            for (int i = below(16); i >= 0; --i)
                out += char(below(256));
            return out;
        }
        case 1:
        case 2: // text
            return QByteArray(below(chance(10) ? 400 : 30), char('a' + below(26)));
        case 3:
            return utf8Character();
        case 4: // C0 controls
            return QByteArray(1, "\r\n\b\t\x0b\x0c\x0e\x0f\x07\x00\x7f\x05"[below(12)]);
        case 5:
            return "\r\n";
        case 6:
        case 7:
        case 8: // control sequences, any final, maybe an intermediate
        {
            QByteArray out = "\x1b[" + parameters();
            if (chance(15))
                out += char(0x20 + below(16));
            if (chance(5))
                out += char(0x20 + below(16));
            out += char(0x40 + below(63));
            return out;
        }
        case 9: { // the sequences that move, erase, scroll and repeat
            static const char finals[] = "@ABCDEFGHIJKLMPSTXZ`abdefghlmrsu";
            return "\x1b[" + parameters() + finals[below(int(sizeof finals) - 1)];
        }
        case 10: // the repeat
            return "\x1b[" + number() + (chance(20) ? ";" + number() : QByteArray()) + 'b';
        case 11: { // modes
            static const int modes[] = {1, 4, 5, 6, 7, 12, 20, 25, 47, 69, 1000, 1006, 1047, 1048, 1049, 2004};
            return QByteArray(chance(80) ? "\x1b[?" : "\x1b[") + QByteArray::number(modes[below(int(std::size(modes)))])
                   + (chance(50) ? 'h' : 'l');
        }
        case 12: { // escape sequences
            static const char *const escapes[] = {"\x1b" "7", "\x1b" "8", "\x1b" "c", "\x1b" "D", "\x1b" "E", "\x1b" "M",
                                                  "\x1b" "H", "\x1b#8", "\x1b#6", "\x1b#3", "\x1b#5", "\x1b(0", "\x1b(B",
                                                  "\x1b)0", "\x0e", "\x0f", "\x1b" "N", "\x1b" "n", "\x1b=", "\x1b\\"};
            return escapes[below(int(std::size(escapes)))];
        }
        case 13: { // strings: OSC, DCS, SOS, PM, APC, some never ended
            static const char *const openers[] = {"\x1b]", "\x1bP", "\x1bX", "\x1b^", "\x1b_", "\xc2\x9d", "\xc2\x90"};
            static const char *const enders[] = {"\x07", "\x1b\\", "\xc2\x9c", "\x18", "\x1a", "\x1b[1m", ""};
            QByteArray body = QByteArray::number(below(10)) + ";";
            for (int i = below(chance(5) ? 3000 : 20); i > 0; --i)
                body += char(0x20 + below(95));
            return openers[below(int(std::size(openers)))] + body + enders[below(int(std::size(enders)))];
        }
        case 14: // cancels
            return QByteArray(1, chance(50) ? '\x18' : '\x1a');
        case 15:
            return "\x1b";
        case 16: // colours
            return "\x1b[" + QByteArray(chance(50) ? "38" : "48") + (chance(50) ? ";5;" : ":2::") + number() + ';' + number()
                   + ';' + number() + 'm';
        case 17: // a cursor somewhere, often near an edge
            return "\x1b[" + QByteArray::number(below(60)) + ';' + QByteArray::number(chance(50) ? 118 + below(30) : below(150))
                   + 'H';
        case 18: // a scroll region
            return "\x1b[" + QByteArray::number(below(50)) + ';' + QByteArray::number(below(50)) + 'r';
        case 19: // a wide character at the right edge, then a repeat
            return "\x1b[" + QByteArray::number(1 + below(40)) + ";999H" + utf8Character() + "\x1b[" + number() + 'b';
        default: { // a device's lines
            QByteArray out;
            for (int i = below(8); i >= 0; --i)
                out += "R1#show run" + QByteArray(chance(50) ? "\r\n" : chance(50) ? "\r\r\n" : "\n\r");
            return out;
        }
        }
    }

    // Text a device prints with no cursor movement: characters of every width, marks,
    // colours, and line ends.
    QByteArray plainText()
    {
        switch (below(8)) {
        case 0: return "\r\n";
        case 1: return "\x1b[" + QByteArray::number(30 + below(8)) + (chance(50) ? ";1m" : "m");
        case 2: {
            QByteArray out;
            for (int i = below(6); i >= 0; --i) {
                const QByteArray c = utf8Character();
                // Controls, C1 controls and broken UTF-8 move the cursor or are not text.
                const QList<uint> points = QString::fromUtf8(c).toUcs4();
                if (points.size() == 1 && points[0] >= 0xa0 && points[0] != 0xfffd)
                    out += c;
            }
            return out;
        }
        case 3: return QByteArray(below(3), ' ') + "R1#show ip interface brief" + QByteArray(below(3), ' ');
        case 4: return QByteArray(below(3) * 40, '-');
        default: {
            QByteArray out;
            for (int i = below(chance(10) ? 300 : 40); i >= 0; --i)
                out += char(chance(15) ? ' ' : 'a' + below(26));
            return out;
        }
        }
    }

    // What a full-screen program prints on the alternate screen: it moves the cursor,
    // colours, erases and scrolls a region, and gives the margins back before it ends.
    QByteArray fullScreenOutput()
    {
        QByteArray out;
        for (int i = below(12); i >= 0; --i) {
            switch (below(7)) {
            case 0: out += "\x1b[" + QByteArray::number(1 + below(50)) + ';' + QByteArray::number(1 + below(150)) + 'H'; break;
            case 1: out += "\x1b[" + QByteArray::number(40 + below(8)) + 'm'; break;
            case 2: out += "\x1b[" + QByteArray(1, "012"[below(3)]) + (chance(50) ? 'J' : 'K'); break;
            case 3: out += "\x1b[" + QByteArray::number(1 + below(10)) + ';' + QByteArray::number(2 + below(40)) + "r\n\n\n"; break;
            case 4: out += "\x1b" "7\x1b[H\x1b" "8"; break; // its own saved cursor
            default: out += plainText(); break;
            }
        }
        return out + "\x1b[r";
    }

private:
    std::mt19937_64 m_random;
};

int g_failures = 0;
// The most rows a case asks for: a resize keeps the lines it pushes up past the
// scrollback's limit until output adds lines.
constexpr int kTallest = 60;

void fail(const char *what, const Terminal &terminal, int step)
{
    ++g_failures;
    std::fprintf(stderr, "terminal_fuzz: %s at step %d (screen %dx%d, cursor %d,%d, scrollback %d)\n", what, step,
                 terminal.rows(), terminal.cols(), terminal.cursorRow(), terminal.cursorCol(), terminal.scrollbackCount());
    reportCase();
}

bool cursorOnScreen(const Terminal &terminal)
{
    return terminal.cursorRow() >= 0 && terminal.cursorRow() < terminal.rows() && terminal.cursorCol() >= 0
           && terminal.cursorCol() < terminal.cols();
}

// Every screen row fills the width exactly: a wide character's right half follows it,
// and nothing else is a right half.
bool rowsWhole(const Terminal &terminal)
{
    for (int row = 0; row < terminal.rows(); ++row) {
        const int line = terminal.scrollbackCount() + row;
        int width = 0;
        for (int col = 0; col < terminal.cols(); ++col) {
            const TerminalCell cell = terminal.cell(line, col);
            const bool rightHalf = col > 0 && terminal.cell(line, col - 1).width == 2;
            if ((cell.width == 0) != rightHalf || cell.width > 2) {
                std::fprintf(stderr, "terminal_fuzz: row %d, column %d: width %d\n", row, col, cell.width);
                return false;
            }
            width += cell.width;
        }
        if (width != terminal.cols()) {
            std::fprintf(stderr, "terminal_fuzz: row %d is %d columns wide\n", row, width);
            return false;
        }
    }
    return true;
}

// The output with every combining character (as libvterm's table has them: marks,
// format characters, Hangul vowels and finals) made an 'x'. libvterm joins one to the
// character before it only in the same write, or while the cursor has not waited at
// the right edge since, so a cut just before one can change the screen.
QByteArray withoutCombining(const QByteArray &bytes)
{
    QByteArray out;
    out.reserve(bytes.size());
    for (qsizetype at = 0; at < bytes.size();) {
        const uchar lead = uchar(bytes[at]);
        const int length = lead >= 0xf0 ? 4 : lead >= 0xe0 ? 3 : lead >= 0xc0 ? 2 : 1;
        const QString decoded = QString::fromUtf8(bytes.mid(at, length));
        const QList<uint> points = decoded.toUcs4();
        if (length > 1 && points.size() == 1 && points[0] != 0xfffd) {
            const char32_t c = points[0];
            const auto category = QChar::category(c);
            if (category == QChar::Mark_NonSpacing || category == QChar::Mark_Enclosing || category == QChar::Mark_SpacingCombining
                || category == QChar::Other_Format || (c >= 0x1160 && c <= 0x11ff) || (c >= 0xd7b0 && c <= 0xd7ff)) {
                out += 'x';
                at += length;
                continue;
            }
            out += bytes.mid(at, length);
            at += length;
            continue;
        }
        out += bytes[at];
        ++at;
    }
    return out;
}

// Everything shown, and the cursor, the same in both.
bool sameScreens(const Terminal &a, const Terminal &b)
{
    if (a.lineCount() != b.lineCount() || a.scrollbackCount() != b.scrollbackCount() || a.cursorRow() != b.cursorRow()
        || a.cursorCol() != b.cursorCol() || a.cursorVisible() != b.cursorVisible())
        return false;
    for (int line = 0; line < a.lineCount(); ++line) {
        if (a.lineWraps(line) != b.lineWraps(line))
            return false;
        for (int col = 0; col < a.cols(); ++col) {
            const TerminalCell x = a.cell(line, col);
            const TerminalCell y = b.cell(line, col);
            if (x.text != y.text || x.width != y.width || x.foreground != y.foreground || x.background != y.background
                || x.defaultBackground != y.defaultBackground || x.bold != y.bold || x.italic != y.italic
                || x.underline != y.underline || x.strike != y.strike || x.reverse != y.reverse) {
                std::fprintf(stderr, "terminal_fuzz: line %d, column %d differs\n", line, col);
                return false;
            }
        }
    }
    return true;
}

// The same output cut two ways shows the same: the parser holds whatever a cut leaves
// unfinished.
void runCutsCase(Generator &random)
{
    const int rows = 1 + random.below(40);
    const int cols = 1 + random.below(130);
    const int history = random.below(200);
    QByteArray stream;
    for (int i = 10 + random.below(120); i > 0; --i)
        stream += random.fragment();
    stream = withoutCombining(stream);
    Terminal whole(rows, cols, history);
    Terminal cut(rows, cols, history);
    if (g_trace)
        std::fprintf(stderr, "new %d %d %d\n", rows, cols, history);
    qsizetype at = 0;
    while (at < stream.size()) {
        const qsizetype length = random.chance(50) ? 1 + random.below(3) : 1 + random.below(200);
        if (g_trace)
            std::fprintf(stderr, "feed %s\n", stream.mid(at, length).toHex().constData());
        cut.feed(stream.mid(at, length));
        at += length;
    }
    for (at = 0; at < stream.size(); at += 4096)
        whole.feed(stream.mid(at, 4096));
    if (!sameScreens(whole, cut))
        fail("the screen depends on where the output was cut", cut, 0);
    if (!whole.screenCopyHolds() || !cut.screenCopyHolds())
        fail("the screen's copy differs from libvterm's cells", cut, 0);
}

QString allText(const Terminal &terminal)
{
    QString text = terminal.text(0, 0, terminal.lineCount() - 1, terminal.cols() - 1);
    while (text.endsWith(QLatin1Char('\n')))
        text.chop(1);
    return text;
}

// Text without cursor movement reads the same after any resizes that end at the first
// width, also where full-screen programs ran between them: a new width lays the lines out
// again, never cutting or joining them, and the normal screen under the alternate one is
// kept whole. Resizes alone drop nothing from the scrollback, whatever its limit.
void runResizesCase(Generator &random)
{
    const int rows = 1 + random.below(40);
    const int cols = Terminal::MinColumns + random.below(130);
    const int limit = random.chance(50) ? 1000000 : 1 + random.below(60);
    Terminal still(rows, cols, limit);
    Terminal resized(rows, cols, limit);
    if (g_trace)
        std::fprintf(stderr, "new %d %d %d\n", rows, cols, limit);
    QByteArray stream;
    for (int i = 1 + random.below(80); i > 0; --i)
        stream += random.plainText();
    int step = 0;
    auto feed = [&](const QByteArray &chunk) {
        if (g_trace)
            std::fprintf(stderr, "feed %s\n", chunk.toHex().constData());
        still.feed(chunk);
        resized.feed(chunk);
    };
    auto resizeSomehow = [&] {
        const int newRows = 1 + random.below(50);
        const int newCols = random.chance(20) ? Terminal::MinColumns + random.below(3) : Terminal::MinColumns + random.below(160);
        if (g_trace)
            std::fprintf(stderr, "resize %d %d\n", newRows, newCols);
        resized.resize(newRows, newCols);
        if (!rowsWhole(resized))
            fail("a row not the screen's width after a resize", resized, step);
        if (!resized.screenCopyHolds())
            fail("the screen's copy differs from libvterm's cells after a resize", resized, step);
    };
    // A full-screen program, in one of the three ways to the alternate screen and back
    // (each leaves the cursor where it was), resized while it shows.
    auto fullScreen = [&] {
        static const char *const ways[][2] = {{"\x1b[?1049h", "\x1b[?1049l"},
                                              {"\x1b[?1048h\x1b[?1047h", "\x1b[?1047l\x1b[?1048l"},
                                              {"\x1b" "7\x1b[?47h", "\x1b[2J\x1b[?47l\x1b" "8"}};
        const auto &way = ways[random.below(3)];
        feed(way[0]);
        for (int i = random.below(4); i > 0; --i) {
            feed(random.fullScreenOutput());
            if (random.chance(60))
                resizeSomehow();
        }
        feed(way[1]);
    };
    for (qsizetype at = 0; at < stream.size(); ++step) {
        const qsizetype length = random.chance(30) ? 1 + random.below(4) : 1 + random.below(300);
        const QByteArray chunk = stream.mid(at, length);
        feed(chunk);
        at += length;
        // Between CR and LF too: the line feed still starts a line below the whole line.
        if (random.chance(chunk.endsWith('\r') ? 60 : 20))
            resizeSomehow();
        if (random.chance(8))
            fullScreen();
    }
    // What the scrollback and the screen hold now stays, resized or not.
    const QString before = allText(resized);
    const int beforeLine = resized.scrollbackCount() + resized.cursorRow();
    const int beforeCol = resized.cursorCol();
    const int beforeRows = resized.rows();
    const int beforeCols = resized.cols();
    for (int i = random.below(4); i > 0; --i) {
        if (random.chance(30))
            fullScreen();
        else
            resizeSomehow();
    }
    if (g_trace)
        std::fprintf(stderr, "resize %d %d\n", beforeRows, beforeCols);
    resized.resize(beforeRows, beforeCols);
    if (allText(resized) != before) {
        std::fprintf(stderr, "terminal_fuzz: read\n%s\nbefore the resizes\n%s\n", allText(resized).toUtf8().constData(),
                     before.toUtf8().constData());
        fail("resizes alone changed the text", resized, step);
    } else if (resized.scrollbackCount() + resized.cursorRow() != beforeLine || resized.cursorCol() != beforeCol) {
        fail("resizes alone moved the cursor off its character", resized, step);
    }
    if (g_trace)
        std::fprintf(stderr, "resize %d %d\n", rows, cols);
    resized.resize(rows, cols);
    // Past the limit, the lines kept depend on the width the output came at.
    if (still.droppedLines() > 0 || resized.droppedLines() > 0)
        return;
    const QString expected = allText(still);
    const QString got = allText(resized);
    if (got != expected) {
        std::fprintf(stderr, "terminal_fuzz: read\n%s\nwhere no resize came\n%s\n", got.toUtf8().constData(),
                     expected.toUtf8().constData());
        fail("a resize changed the text", resized, step);
    } else if (still.scrollbackCount() + still.cursorRow() != resized.scrollbackCount() + resized.cursorRow()
               || still.cursorCol() != resized.cursorCol()) {
        fail("a resize moved the cursor off its character", resized, step);
    }
}

void runCase(std::uint64_t seed, long iteration)
{
    g_iteration = iteration;
    Generator random(seed * 0x9e3779b97f4a7c15ULL + std::uint64_t(iteration));
    if (random.chance(25)) {
        runCutsCase(random);
        return;
    }
    if (random.chance(20)) {
        runResizesCase(random);
        return;
    }
    Terminal terminal(1 + random.below(50), 1 + random.below(140), random.below(4) == 0 ? 0 : random.below(300));
    if (g_trace)
        std::fprintf(stderr, "new %d %d %d\n", terminal.rows(), terminal.cols(), terminal.scrollbackLimit());
    QByteArray stream;
    for (int i = 20 + random.below(200); i > 0; --i)
        stream += random.fragment();
    int step = 0;
    qsizetype at = 0;
    while (at < stream.size()) {
        ++step;
        if (random.chance(12)) {
            const int rows = random.chance(20) ? 1 + random.below(3) : 1 + random.below(kTallest);
            const int cols = random.chance(20) ? 1 + random.below(3) : 1 + random.below(160);
            if (g_trace)
                std::fprintf(stderr, "resize %d %d\n", rows, cols);
            terminal.resize(rows, cols);
            if (terminal.rows() != std::max(1, rows) || terminal.cols() != std::max(Terminal::MinColumns, cols))
                fail("the size asked for was not taken", terminal, step);
        }
        const qsizetype length = random.chance(30) ? 1 + random.below(4) : 1 + random.below(600);
        if (g_trace)
            std::fprintf(stderr, "feed %s\n", stream.mid(at, length).toHex().constData());
        terminal.feed(stream.mid(at, length));
        at += length;
        if (!cursorOnScreen(terminal))
            fail("cursor off the screen", terminal, step);
        if (terminal.scrollbackLines() > terminal.scrollbackLimit() + kTallest)
            fail("scrollback past its limit", terminal, step);
        if (random.chance(15) && !rowsWhole(terminal))
            fail("a row not the screen's width", terminal, step);
        // Every step; the draw that once chose the steps stays, so that a seed runs the same case.
        (void)random.chance(15);
        if (!terminal.screenCopyHolds())
            fail("the screen's copy differs from libvterm's cells", terminal, step);
        if (random.chance(5)) {
            if (g_trace)
                std::fprintf(stderr, "feed 18\n");
            terminal.feed(QByteArray("\x18"));
            if (!terminal.parserIdle())
                fail("the parser held a sequence after CAN", terminal, step);
        }
        if (random.chance(3)) {
            const int last = terminal.lineCount() - 1;
            (void)terminal.text(random.below(last + 1), random.below(terminal.cols()), last, terminal.cols() - 1);
        }
    }
    terminal.feed(QByteArray("\x18"));
    if (!terminal.parserIdle())
        fail("the parser held a sequence after CAN", terminal, step);
    if (!rowsWhole(terminal))
        fail("a row not the screen's width", terminal, step);
}

// Cases that failed once, each a seed and an iteration, run before the random ones.
struct KnownCase {
    std::uint64_t seed;
    long iteration;
};
constexpr KnownCase kFailedOnce[] = {
    {909090901, 35363}, // a mark at a row's end after a character set was designated, re-flowed
    {4186955425209848459u, 12539}, // a mark joined outside the scroll region in origin mode
    {14203249773986874784u, 4402}, // a re-flow's first blank on a row still double width
    {762402638515350460u, 53735},
    {10622022142224134794u, 42290},
    {8198466079410344046u, 20211}, // a mark alone at a line's start, then another after a resize
    {4580401484337830714u, 32487},
    {15294528522299292473u, 22305}, // a mark after a line feed scrolled libvterm's last glyph away
};

} // namespace

int main(int argc, char **argv)
{
    std::uint64_t seed = std::random_device{}() | (std::uint64_t(std::random_device{}()) << 32);
    long iterations = -1;
    long only = -1;
    double seconds = 0;
    for (int i = 1; i < argc; ++i) {
        const std::string option = argv[i];
        if (option == "--trace") {
            g_trace = true;
            continue;
        }
        if (i + 1 == argc)
            break;
        ++i;
        const char *value = argv[i];
        if (option == "--seed")
            seed = std::strtoull(value, nullptr, 10);
        else if (option == "--iterations")
            iterations = std::strtol(value, nullptr, 10);
        else if (option == "--seconds")
            seconds = std::strtod(value, nullptr);
        else if (option == "--only")
            only = std::strtol(value, nullptr, 10);
    }
    if (iterations < 0 && seconds <= 0)
        iterations = 1000;
    g_seed = seed;
    std::printf("terminal_fuzz: --seed %llu\n", static_cast<unsigned long long>(seed));
    std::fflush(stdout);
#if defined(__SANITIZE_ADDRESS__)
    // The sanitizer reports a crash itself, then names the case.
    __sanitizer_set_death_callback(reportCase);
#else
    std::signal(SIGSEGV, onFatalSignal);
    std::signal(SIGABRT, onFatalSignal);
    std::signal(SIGFPE, onFatalSignal);
#endif

    const auto start = std::chrono::steady_clock::now();
    long done = 0;
    if (only >= 0) {
        runCase(seed, only);
        done = 1;
    } else {
        for (const KnownCase &known : kFailedOnce) {
            g_seed = known.seed;
            runCase(known.seed, known.iteration);
        }
        g_seed = seed;
        for (long i = 0; iterations < 0 || i < iterations; ++i) {
            if (seconds > 0 && std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count() >= seconds)
                break;
            runCase(seed, i);
            ++done;
            if (g_failures > 20)
                break;
        }
    }
    const double took = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    std::printf("terminal_fuzz: %ld cases in %.1f s, %d failures\n", done, took, g_failures);
    return g_failures == 0 ? 0 : 1;
}
