#include "core/ui/markdown_fixes.h"

#include <QTextBlock>
#include <QTextCursor>
#include <QTextDocument>
#include <QTextFrame>
#include <QTextTable>
#include <algorithm>
#include <array>
#include <functional>
#include <vector>

namespace {

// Offsets of a block's text, `to` not included.
struct Span {
    int from;
    int to;
};

// One change of text at an offset of its block.
struct TextEdit {
    qsizetype position;
    qsizetype length;
    QString replacement;
};

// Where a "**" or "__" stood: kept as text (two wide), or taken by the reader for
// emphasis (none wide).
struct Marker {
    qsizetype at;
    qsizetype width;
    QChar kind;
    bool opens;
    bool closes;
};

bool isCodeBlock(const QTextBlock &block)
{
    const QTextBlockFormat format = block.blockFormat();
    return format.hasProperty(QTextFormat::BlockCodeFence) || format.hasProperty(QTextFormat::BlockCodeLanguage);
}

// Qt marks a code span as fixed pitch, and a code block's text by its monospace family.
bool isCodeFormat(const QTextCharFormat &format)
{
    return format.fontFixedPitch() || format.fontFamilies().toStringList().contains(QLatin1String("monospace"));
}

// Qt's reader leaves a fenced code block's format on the list items after it, while it
// reads their text as text ("2. **Step:** ..." after a command): such a block is a
// paragraph again, which wraps, and whose markers are settled like any other.
void settleCodeBlocks(QTextDocument &document)
{
    QTextCursor cursor(&document);
    for (QTextBlock block = document.begin(); block.isValid(); block = block.next()) {
        if (!isCodeBlock(block))
            continue;
        bool text = false;
        for (auto it = block.begin(); !it.atEnd() && !text; ++it)
            text = it.fragment().isValid() && !isCodeFormat(it.fragment().charFormat());
        if (!text)
            continue;
        QTextBlockFormat format = block.blockFormat();
        format.clearProperty(QTextFormat::BlockCodeFence);
        format.clearProperty(QTextFormat::BlockCodeLanguage);
        format.clearProperty(QTextFormat::BlockNonBreakableLines);
        cursor.setPosition(block.position());
        cursor.setBlockFormat(format);
    }
}

// Per offset of the block's text: whether it is code, or (keep) code or an address shown
// as a link, written as it is ("http://host/?q=**").
struct Offsets {
    std::vector<bool> code;
    std::vector<bool> keep;
};

Offsets offsetsOf(const QTextBlock &block)
{
    const size_t size = size_t(std::max(0, block.length() - 1));
    Offsets offsets{std::vector<bool>(size, false), std::vector<bool>(size, false)};
    for (auto it = block.begin(); !it.atEnd(); ++it) {
        const QTextFragment fragment = it.fragment();
        if (!fragment.isValid())
            continue;
        const QTextCharFormat format = fragment.charFormat();
        const bool code = isCodeFormat(format);
        if (!code && !(format.isAnchor() && format.anchorHref().contains(fragment.text())))
            continue;
        const size_t from = size_t(fragment.position() - block.position());
        const size_t count = std::min(size_t(fragment.length()), size - from);
        std::fill_n(offsets.keep.begin() + qsizetype(from), count, true);
        if (code)
            std::fill_n(offsets.code.begin() + qsizetype(from), count, true);
    }
    return offsets;
}

// Read in one edit, as the document was filled: Qt lays a table out again at every cell
// otherwise.
void readMarkdown(QTextDocument &document, const QString &markdown, QTextDocument::MarkdownFeatures features)
{
    QTextCursor edit(&document);
    edit.beginEditBlock();
    document.setMarkdown(markdown, features);
    edit.endEditBlock();
}

bool inTable(const QTextBlock &block) { return QTextCursor(block).currentTable() != nullptr; }

bool isLineEnd(QChar c) { return c == u'\n' || c == u'\r'; }

// Where the text of a line starts after the markers of block quotes and list items, and
// how far it is indented there.
struct LineStart {
    qsizetype content;
    qsizetype indent;
};

LineStart lineStartOf(const QString &source, qsizetype lineStart)
{
    qsizetype i = lineStart;
    const qsizetype size = source.size();
    while (true) {
        qsizetype indent = 0;
        qsizetype j = i;
        while (j < size && (source.at(j) == u' ' || source.at(j) == u'\t')) {
            indent += source.at(j) == u'\t' ? 4 - indent % 4 : 1;
            ++j;
        }
        if (indent > 3 || j >= size)
            return {j, indent};
        const QChar c = source.at(j);
        qsizetype after = -1;
        if (c == u'>') {
            after = j + 1;
        } else if ((c == u'-' || c == u'+' || c == u'*') && j + 1 < size && (source.at(j + 1) == u' ' || source.at(j + 1) == u'\t')) {
            after = j + 1;
        } else if (c.isDigit()) {
            qsizetype k = j;
            while (k < size && k - j < 9 && source.at(k).isDigit())
                ++k;
            if (k + 1 < size && (source.at(k) == u'.' || source.at(k) == u')') && (source.at(k + 1) == u' ' || source.at(k + 1) == u'\t'))
                after = k + 1;
        }
        if (after < 0)
            return {j, indent};
        // One blank after a marker belongs to it.
        if (after < size && source.at(after) == u' ')
            ++after;
        i = after;
    }
}

qsizetype fenceLength(const QString &source, qsizetype at, QChar fence)
{
    qsizetype end = at;
    while (end < source.size() && source.at(end) == fence)
        ++end;
    return end - at;
}

// A comment as CommonMark reads it in the source: `open` is its "<", `close` its last ">";
// `block` when it starts an HTML block (and may span blank lines), else it is inline.
struct SourceComment {
    qsizetype open;
    qsizetype close;
    bool block;
};

// Where an inline comment that opens at `open` closes: its text neither starts with ">" nor
// "->", holds no "--" and does not end in "-", and no blank line ends its paragraph first.
qsizetype inlineCommentClose(const QString &source, qsizetype open)
{
    const QStringView rest = QStringView(source).sliced(open + 4);
    if (rest.startsWith(u'>') || rest.startsWith(u"->"))
        return -1;
    const qsizetype dashes = source.indexOf(QLatin1StringView("--"), open + 4);
    if (dashes < 0 || dashes + 2 >= source.size() || source.at(dashes + 2) != u'>')
        return -1;
    bool lineEmpty = false;
    for (qsizetype i = open + 4; i < dashes; ++i) {
        const QChar c = source.at(i);
        if (isLineEnd(c)) {
            if (lineEmpty)
                return -1;
            lineEmpty = !(c == u'\r' && i + 1 < dashes && source.at(i + 1) == u'\n');
        } else if (c != u' ' && c != u'\t') {
            lineEmpty = false;
        }
    }
    return dashes + 2;
}

// The next place of a string at or after a position, for positions that only grow: each
// part of the text is searched once.
class NextOf {
public:
    NextOf(const QString &text, QLatin1StringView what) : m_text(text), m_what(what) {}
    qsizetype from(qsizetype at)
    {
        if (m_found != -1 && m_found < at)
            m_found = m_text.indexOf(m_what, at);
        return m_found;
    }

private:
    const QString &m_text;
    QLatin1StringView m_what;
    qsizetype m_found = -2;
};

// Where an HTML block that opens with "<!--" at `open` ends, as an HTML reader ends it:
// "<!-->" and "<!--->" right there, else at the first "-->".
qsizetype blockCommentClose(const QString &source, qsizetype open, NextOf &arrows)
{
    const QStringView rest = QStringView(source).sliced(open + 4);
    if (rest.startsWith(u'>'))
        return open + 4;
    if (rest.startsWith(u"->"))
        return open + 5;
    const qsizetype end = arrows.from(open + 4);
    return end < 0 ? -1 : end + 2;
}

// The comments of the source, line by line: none inside a fenced code block or after a
// backslash; an unclosed "<!--" is text.
std::vector<SourceComment> sourceComments(const QString &source)
{
    std::vector<SourceComment> comments;
    NextOf opens(source, QLatin1StringView("<!--"));
    NextOf arrows(source, QLatin1StringView("-->"));
    if (opens.from(0) < 0)
        return comments;
    const qsizetype size = source.size();
    QChar fence;
    qsizetype fenceSize = 0;
    qsizetype from = 0; // past the last comment, which may end inside a line
    for (qsizetype line = 0; line < size;) {
        qsizetype lineEnd = line;
        while (lineEnd < size && !isLineEnd(source.at(lineEnd)))
            ++lineEnd;
        // A line a comment began on is no fence.
        if (from <= line) {
            const LineStart start = lineStartOf(source, line);
            const QChar c = start.content < lineEnd ? source.at(start.content) : QChar();
            const qsizetype run = start.indent <= 3 && (c == u'`' || c == u'~') ? fenceLength(source, start.content, c) : 0;
            const QStringView info = run > 0 ? QStringView(source).sliced(start.content + run, lineEnd - start.content - run)
                                             : QStringView();
            if (fenceSize > 0) {
                if (c == fence && run >= fenceSize && info.trimmed().isEmpty())
                    fenceSize = 0;
                line = lineEnd + 1;
                continue;
            }
            if (run >= 3 && (c == u'~' || !info.contains(u'`'))) {
                fence = c;
                fenceSize = run;
                line = lineEnd + 1;
                continue;
            }
        }
        const LineStart start = lineStartOf(source, line);
        qsizetype next = lineEnd + 1;
        for (qsizetype at = opens.from(std::max(line, from)); at >= 0 && at < lineEnd; at = opens.from(std::max(at + 1, from))) {
            qsizetype backslashes = 0;
            while (at - backslashes > line && source.at(at - backslashes - 1) == u'\\')
                ++backslashes;
            if (backslashes % 2 == 1)
                continue;
            const bool block = at == start.content && start.indent <= 3 && from <= line;
            const qsizetype close = block ? blockCommentClose(source, at, arrows) : inlineCommentClose(source, at);
            if (close < 0)
                continue;
            comments.push_back({at, close, block});
            from = close + 1;
            if (close >= lineEnd) {
                // Go on from the line it ends in.
                next = close;
                while (!isLineEnd(source.at(next - 1)))
                    --next;
                break;
            }
        }
        line = next;
    }
    return comments;
}

// Stand-ins for the source's comment delimiters: its "<" at a block's start or inline,
// its last ">". Punctuation, as "<" and ">" are, so that the emphasis beside them is read
// alike; the text's own copies of them are read as kSpareMark.
constexpr char16_t kBlockOpenMark = 0x2E3C;
constexpr char16_t kInlineOpenMark = 0x2E3D;
constexpr char16_t kCloseMark = 0x2E3E;
constexpr char16_t kSpareMark = 0x2E3F;

bool isCommentMark(QChar c)
{
    return c == QChar(kBlockOpenMark) || c == QChar(kInlineOpenMark) || c == QChar(kCloseMark) || c == QChar(kSpareMark);
}

// Whether a character of the reading with stand-ins is what Qt read there.
bool sameReading(QChar marked, QChar read)
{
    if (marked == read)
        return marked != QChar(kBlockOpenMark) && marked != QChar(kInlineOpenMark) && marked != QChar(kCloseMark);
    if (marked == QChar(kBlockOpenMark) || marked == QChar(kInlineOpenMark))
        return read == u'<';
    if (marked == QChar(kCloseMark))
        return read == u'>';
    return marked == QChar(kSpareMark) && isCommentMark(read);
}

// A comment in the document: from the "<" in `first` to the ">" in `last`, both taken.
struct DocComment {
    QTextBlock first;
    qsizetype open;
    QTextBlock last;
    qsizetype close;
    bool block;
};

bool hasCode(const QTextBlock &block)
{
    for (auto it = block.begin(); !it.atEnd(); ++it) {
        if (it.fragment().isValid() && isCodeFormat(it.fragment().charFormat()))
            return true;
    }
    return false;
}

// The source's comments where the document shows them: found by reading the source once
// more with stand-ins for their delimiters. A comment leaves code whole, an inline one
// stays in its block, and one that starts an HTML block stays in its frame, out of tables.
std::vector<DocComment> findComments(const QTextDocument &document, const QString &source,
                                     QTextDocument::MarkdownFeatures features)
{
    std::vector<DocComment> found;
    const std::vector<SourceComment> comments = sourceComments(source);
    if (comments.empty())
        return found;
    QString marked = source;
    for (QChar &c : marked) {
        if (isCommentMark(c))
            c = QChar(kSpareMark);
    }
    for (const SourceComment &comment : comments) {
        marked[comment.open] = QChar(comment.block ? kBlockOpenMark : kInlineOpenMark);
        marked[comment.close] = QChar(kCloseMark);
    }
    QTextDocument markedDocument;
    readMarkdown(markedDocument, marked, features);
    if (markedDocument.blockCount() != document.blockCount())
        return found;

    // A stand-in where the document shows it, and how much code its block holds before it,
    // up to and with it, and in all.
    struct Mark {
        QTextBlock block;
        qsizetype at;
        char16_t kind;
        qsizetype codeBefore;
        qsizetype codeThrough;
        qsizetype code;
    };
    std::vector<Mark> marks;
    for (QTextBlock block = document.begin(), markedBlock = markedDocument.begin(); block.isValid();
         block = block.next(), markedBlock = markedBlock.next()) {
        const QString markedText = markedBlock.text();
        if (std::none_of(markedText.begin(), markedText.end(), isCommentMark))
            continue;
        const QString text = block.text();
        bool same = text.size() == markedText.size();
        for (qsizetype i = 0; same && i < text.size(); ++i)
            same = sameReading(markedText.at(i), text.at(i));
        if (!same)
            continue;
        const std::vector<bool> code = offsetsOf(block).code;
        const qsizetype first = qsizetype(marks.size());
        qsizetype codeBefore = 0;
        for (qsizetype i = 0; i < text.size(); ++i) {
            const char16_t c = markedText.at(i).unicode();
            if (c == kBlockOpenMark || c == kInlineOpenMark || c == kCloseMark)
                marks.push_back({block, i, c, codeBefore, codeBefore + (code[size_t(i)] ? 1 : 0), 0});
            codeBefore += code[size_t(i)] ? 1 : 0;
        }
        for (auto mark = marks.begin() + first; mark != marks.end(); ++mark)
            mark->code = codeBefore;
    }

    for (size_t m = 0; m + 1 < marks.size(); ++m) {
        const Mark &open = marks[m];
        const Mark &close = marks[m + 1];
        if (open.kind == kCloseMark || close.kind != kCloseMark)
            continue;
        ++m;
        const bool block = open.kind == kBlockOpenMark;
        if (open.block == close.block) {
            if (!isCodeBlock(open.block) && close.codeThrough == open.codeBefore)
                found.push_back({open.block, open.at, close.block, close.at, block});
            continue;
        }
        if (!block || open.code > open.codeBefore || close.codeThrough > 0)
            continue;
        const QTextFrame *frame = QTextCursor(open.block).currentFrame();
        bool whole = true;
        for (QTextBlock each = open.block; whole; each = each.next()) {
            const bool last = each == close.block;
            whole = each.isValid() && !isCodeBlock(each) && !inTable(each) && QTextCursor(each).currentFrame() == frame
                && (each == open.block || last || !hasCode(each));
            if (last)
                break;
        }
        if (whole)
            found.push_back({open.block, open.at, close.block, close.at, block});
    }
    return found;
}

// "<br>", "<br/>", "<br />" in any case: its length at `at`, else 0.
qsizetype breakTagAt(const QString &text, qsizetype at)
{
    if (text.at(at) != QLatin1Char('<') || at + 3 >= text.size())
        return 0;
    if (text.at(at + 1).toLower() != QLatin1Char('b') || text.at(at + 2).toLower() != QLatin1Char('r'))
        return 0;
    qsizetype i = at + 3;
    while (i < text.size() && text.at(i) == QLatin1Char(' '))
        ++i;
    if (i < text.size() && text.at(i) == QLatin1Char('/'))
        ++i;
    return i < text.size() && text.at(i) == QLatin1Char('>') ? i + 1 - at : 0;
}

// A letter or digit of a script that separates words by spaces: "__" inside such a word
// is part of a name (my__private__var), as CommonMark has it.
bool isWordLetter(QChar c) { return c.isLetterOrNumber() && c.unicode() < 0x2E80; }

bool isPunctuation(QChar c) { return c.isPunct() || c.isSymbol(); }

// Private-use stand-ins for "**" and "__", which the reader takes for text; the text's own
// copies of them are read as kSpareStand, which the reader takes alike.
constexpr char16_t kStarMark = 0xE000;
constexpr char16_t kUnderscoreMark = 0xE001;
constexpr char16_t kSpareStand = 0xE002;
bool isMark(QChar c) { return c == QChar(kStarMark) || c == QChar(kUnderscoreMark); }

// Which pairs of markers a block's second reading may change: all (where the flanking
// rule can leave or pair one against its sense), or only the weight of code inside a
// pair Qt took (its reader drops bold on a code span).
enum class Pairing { None, CodeOnly, Full };

struct MarkedSource {
    QString text;
    Pairing pairing = Pairing::None;
};

// The source with every run of exactly two '*' or '_' that no backslash escapes written as
// two stand-ins; no text when no such run has punctuation on one side and a letter on the
// other, nor the source any code span a pair may hold.
MarkedSource withMarks(const QString &source)
{
    QString marked = source;
    bool doubtful = false;
    bool any = false;
    const qsizetype size = source.size();
    for (qsizetype i = 0; i < size; ++i) {
        const QChar c = source.at(i);
        if (isMark(c) || c == QChar(kSpareStand)) {
            marked[i] = QChar(kSpareStand);
            continue;
        }
        if (i + 1 >= size || (c != u'*' && c != u'_') || source.at(i + 1) != c || (i + 2 < size && source.at(i + 2) == c)
            || (i > 0 && source.at(i - 1) == c)) {
            continue;
        }
        qsizetype backslashes = 0;
        while (i - backslashes > 0 && source.at(i - backslashes - 1) == u'\\')
            ++backslashes;
        if (backslashes % 2 == 1)
            continue;
        const QChar before = i > 0 ? source.at(i - 1) : QChar(u' ');
        const QChar after = i + 2 < size ? source.at(i + 2) : QChar(u' ');
        if (!before.isSpace() && !after.isSpace() && isPunctuation(before) != isPunctuation(after))
            doubtful = true;
        any = true;
        const QChar mark(c == u'*' ? kStarMark : kUnderscoreMark);
        marked[i] = mark;
        marked[i + 1] = mark;
        ++i;
    }
    if (doubtful)
        return {marked, Pairing::Full};
    if (any && source.contains(u'`'))
        return {marked, Pairing::CodeOnly};
    return {};
}

// The markers of a block as Qt read it, found by walking it beside the same block read with
// stand-ins: a stand-in pair the reader kept as "**" is a marker two wide, one it took for
// emphasis a marker of none. False when the two readings differ otherwise.
bool alignMarkers(const QString &read, const QString &marked, std::vector<Marker> &markers)
{
    qsizetype i = 0;
    for (qsizetype j = 0; j < marked.size();) {
        const QChar c = marked.at(j);
        if (!isMark(c)) {
            if (i >= read.size() || (read.at(i) != c && !(c == QChar(kSpareStand) && isMark(read.at(i)))))
                return false;
            ++i;
            ++j;
            continue;
        }
        if (j + 1 >= marked.size() || marked.at(j + 1) != c)
            return false;
        const QChar kind(c == QChar(kStarMark) ? u'*' : u'_');
        const QChar before = j > 0 ? marked.at(j - 1) : QChar(u' ');
        const QChar after = j + 2 < marked.size() ? marked.at(j + 2) : QChar(u' ');
        const bool star = kind == u'*';
        const bool kept = i + 1 < read.size() && read.at(i) == kind && read.at(i + 1) == kind;
        markers.push_back({i, kept ? 2 : 0, kind, !after.isSpace() && (star || !isWordLetter(before)),
                           !before.isSpace() && (star || !isWordLetter(after))});
        i += kept ? 2 : 0;
        j += 2;
    }
    return i == read.size();
}

// What one block becomes: text edits at offsets of it (none overlapping) and weights of
// runs of it.
struct Scan {
    std::vector<TextEdit> edits;
    std::vector<std::pair<Span, int>> weights;
};

// Strong emphasis by the markers as written: the nearest opener of its kind takes a
// closer, openers between them are dropped (pairs nest and never cross), a line break
// ends every open pair, only whitespace beside a marker keeps it from opening or closing,
// and a pair holds a word ("**(**foo)" stays as written). Where this reads the block
// otherwise than Qt did, its weights and markers follow it; with CodeOnly, only code
// inside a pair that Qt took turns bold.
void pairMarkers(const QTextBlock &block, const std::vector<Marker> &markers, const std::vector<qsizetype> &lineEnds,
                 const std::function<bool(qsizetype)> &plain, const std::function<bool(qsizetype)> &hidden,
                 const std::vector<bool> &code, Pairing pairing, Scan &scan)
{
    const QString text = block.text();
    const qsizetype size = text.size();
    std::vector<qsizetype> words(size_t(size) + 1, 0);
    for (qsizetype i = 0; i < size; ++i)
        words[size_t(i) + 1] = words[size_t(i)] + (text.at(i).isLetterOrNumber() ? 1 : 0);
    std::array<std::vector<const Marker *>, 2> openers;
    std::vector<bool> ignored(markers.size(), false);
    std::vector<std::pair<const Marker *, const Marker *>> pairs;
    auto nextBreak = lineEnds.begin();
    for (const Marker &marker : markers) {
        for (; nextBreak != lineEnds.end() && *nextBreak < marker.at; ++nextBreak) {
            for (auto &stack : openers)
                stack.clear();
        }
        // A run kept as text inside code, an address or a comment is no marker, and a
        // comment goes with whatever it holds.
        if (marker.width > 0 ? !plain(marker.at) : hidden(marker.at)) {
            ignored[size_t(&marker - markers.data())] = true;
            continue;
        }
        auto &stack = openers[marker.kind == u'*' ? 0 : 1];
        const Marker *partner = stack.empty() ? nullptr : stack.back();
        if (partner && words[size_t(marker.at)] == words[size_t(partner->at + partner->width)])
            partner = nullptr;
        if (marker.closes && partner) {
            pairs.emplace_back(partner, &marker);
            for (auto &each : openers) {
                while (!each.empty() && each.back()->at >= partner->at)
                    each.pop_back();
            }
            continue;
        }
        if (marker.opens)
            stack.push_back(&marker);
    }
    // A marker the reader took that pairs with nothing here says this reading is off
    // ("2**10 等於 1024，**注意**" would pair the exponent): the block stays as Qt read it.
    std::vector<bool> paired(markers.size(), false);
    for (const auto &[open, close] : pairs) {
        paired[size_t(open - markers.data())] = true;
        paired[size_t(close - markers.data())] = true;
    }
    for (size_t m = 0; m < markers.size(); ++m) {
        if (markers[m].width == 0 && !paired[m] && !ignored[m])
            return;
    }

    std::vector<bool> read(size_t(size), false);
    bool plainText = false;
    for (auto it = block.begin(); !it.atEnd(); ++it) {
        const QTextFragment fragment = it.fragment();
        if (!fragment.isValid())
            continue;
        const bool bold = fragment.charFormat().fontWeight() >= QFont::Bold;
        plainText = plainText || (!bold && !fragment.text().trimmed().isEmpty());
        std::fill_n(read.begin() + (fragment.position() - block.position()), fragment.length(), bold);
    }
    std::vector<bool> wanted = read;
    if (pairing == Pairing::CodeOnly) {
        for (const auto &[open, close] : pairs) {
            if (open->width > 0 || close->width > 0)
                continue;
            for (qsizetype i = open->at; i < close->at; ++i)
                wanted[size_t(i)] = read[size_t(i)] || code[size_t(i)];
        }
    } else if (plainText) {
        // A block bold as a whole (a heading, a table's header) keeps its weight.
        std::fill(wanted.begin(), wanted.end(), false);
        for (const auto &[open, close] : pairs)
            std::fill(wanted.begin() + open->at + open->width, wanted.begin() + close->at, true);
    }
    for (qsizetype i = 0; i < size;) {
        qsizetype j = i;
        while (j < size && wanted[size_t(j)] == wanted[size_t(i)] && read[size_t(j)] == read[size_t(i)])
            ++j;
        if (wanted[size_t(i)] != read[size_t(i)])
            scan.weights.push_back({{int(i), int(j)}, wanted[size_t(i)] ? QFont::Bold : QFont::Normal});
        i = j;
    }
    if (pairing == Pairing::CodeOnly)
        return;
    for (size_t m = 0; m < markers.size(); ++m) {
        if (paired[m] && markers[m].width > 0)
            scan.edits.push_back({markers[m].at, markers[m].width, QString()});
    }
}

void scanBlock(const QTextBlock &block, const QString &text, const Offsets &offsets, const QTextBlock &marked,
               Pairing pairing, const std::vector<Span> &comments, Scan &scan)
{
    const qsizetype size = text.size();
    const auto &[code, keep] = offsets;
    std::vector<bool> comment(size_t(size), false);
    for (const Span &span : comments)
        std::fill(comment.begin() + span.from, comment.begin() + span.to, true);
    const auto plain = [&](qsizetype i) { return !keep[size_t(i)] && !comment[size_t(i)]; };
    const bool cell = inTable(block);

    std::vector<qsizetype> lineEnds;
    for (qsizetype i = 0; i < size; ++i) {
        const QChar c = text.at(i);
        if (c == QChar::LineSeparator)
            lineEnds.push_back(i);
        if (cell && code[size_t(i)] && !comment[size_t(i)] && c == u'\\' && i + 1 < size && text.at(i + 1) == u'|'
            && code[size_t(i + 1)]) {
            scan.edits.push_back({i, 1, QString()});
            ++i;
            continue;
        }
        if (!cell || !plain(i))
            continue;
        if (const qsizetype tag = breakTagAt(text, i); tag > 0 && plain(i + tag - 1)) {
            scan.edits.push_back({i, tag, QString(QChar::LineSeparator)});
            lineEnds.push_back(i);
            i += tag - 1;
        }
    }

    if (!marked.isValid())
        return;
    const QString markedText = marked.text();
    // Runs of three and more leave bold that no marker here accounts for.
    for (const QLatin1StringView triple : {QLatin1StringView("***"), QLatin1StringView("___")}) {
        if (markedText.contains(triple))
            return;
    }
    std::vector<Marker> markers;
    if (!alignMarkers(text, markedText, markers) || markers.empty())
        return;
    // Inside a comment: between two of its characters.
    const auto hidden = [&](qsizetype at) { return at > 0 && at < size && comment[size_t(at - 1)] && comment[size_t(at)]; };
    pairMarkers(block, markers, lineEnds, plain, hidden, code, pairing, scan);
}

// The block's new text, built once: what its edits leave, each character in its format
// with the weights given.
void rebuild(QTextCursor &cursor, const QTextBlock &block, Scan &scan)
{
    const QString text = block.text();
    const qsizetype size = text.size();
    std::vector<QTextCharFormat> formats;
    std::vector<int> formatOf(size_t(size), 0);
    for (auto it = block.begin(); !it.atEnd(); ++it) {
        const QTextFragment fragment = it.fragment();
        if (!fragment.isValid())
            continue;
        const qsizetype from = fragment.position() - block.position();
        std::fill_n(formatOf.begin() + from, std::min<qsizetype>(fragment.length(), size - from), int(formats.size()));
        formats.push_back(fragment.charFormat());
    }
    if (formats.empty())
        return;
    std::vector<int> weight(size_t(size), -1);
    for (const auto &[span, value] : scan.weights)
        std::fill(weight.begin() + span.from, weight.begin() + span.to, value);

    struct Run {
        QString text;
        QTextCharFormat format;
    };
    std::vector<Run> runs;
    std::pair<int, int> runKey(-1, -1);
    const auto append = [&](QStringView piece, qsizetype at) {
        const std::pair<int, int> key(formatOf[size_t(at)], weight[size_t(at)]);
        if (runs.empty() || key != runKey) {
            QTextCharFormat format = formats[size_t(key.first)];
            if (key.second >= 0)
                format.setFontWeight(key.second);
            runKey = key;
            if (runs.empty() || runs.back().format != format)
                runs.push_back({QString(), format});
        }
        runs.back().text += piece;
    };
    std::sort(scan.edits.begin(), scan.edits.end(), [](const TextEdit &a, const TextEdit &b) { return a.position < b.position; });
    auto edit = scan.edits.cbegin();
    for (qsizetype i = 0; i < size;) {
        while (edit != scan.edits.cend() && edit->position < i)
            ++edit;
        if (edit != scan.edits.cend() && edit->position == i) {
            if (!edit->replacement.isEmpty())
                append(edit->replacement, i);
            i += std::max<qsizetype>(1, edit->length);
            continue;
        }
        append(QStringView(text).sliced(i, 1), i);
        ++i;
    }
    cursor.setPosition(block.position());
    cursor.setPosition(block.position() + int(size), QTextCursor::KeepAnchor);
    cursor.removeSelectedText();
    for (const Run &run : runs)
        cursor.insertText(run.text, run.format);
}

// A block a comment leaves empty goes with it; table cells stay.
void dropIfEmpty(QTextDocument &document, int position)
{
    const QTextBlock block = document.findBlock(position);
    if (!block.isValid() || !block.text().trimmed().isEmpty())
        return;
    QTextCursor cursor(block);
    if (block.length() > 1) {
        cursor.movePosition(QTextCursor::EndOfBlock, QTextCursor::KeepAnchor);
        cursor.removeSelectedText();
    }
    if (cursor.currentTable())
        return;
    const QTextFrame *frame = cursor.currentFrame();
    const QTextBlock previous = block.previous();
    const QTextBlock next = block.next();
    const auto neighbour = [frame](const QTextBlock &other) {
        return other.isValid() && QTextCursor(other).currentFrame() == frame && !QTextCursor(other).currentTable();
    };
    // Removing the separator on either side keeps the other block's format.
    if (neighbour(previous) && previous.position() + previous.length() == block.position()) {
        cursor.setPosition(block.position() - 1);
        cursor.setPosition(block.position(), QTextCursor::KeepAnchor);
        cursor.removeSelectedText();
    } else if (neighbour(next) && block.position() + block.length() == next.position()) {
        cursor.setPosition(next.position() - 1);
        cursor.setPosition(next.position(), QTextCursor::KeepAnchor);
        cursor.removeSelectedText();
    }
}

// What a comment takes of one block: `from` to `to`, and the blanks it leaves doubled
// (never code's).
Span commentSpan(const QString &text, const std::vector<bool> &code, qsizetype from, qsizetype to, bool startsBlock)
{
    const auto blank = [&](qsizetype at) { return at < text.size() && text.at(at) == u' ' && !code[size_t(at)]; };
    // "a <!-- x --> b" reads "a b"; a line that starts with a comment starts after it.
    if (startsBlock || QStringView(text).first(from).trimmed().isEmpty()) {
        while (blank(to))
            ++to;
    } else if (from > 0 && blank(from - 1) && blank(to)) {
        ++to;
    }
    // One that ends its block takes the blanks before it.
    while (to == text.size() && from > 0 && blank(from - 1))
        --from;
    return {int(from), int(to)};
}

} // namespace

void MarkdownFixes::apply(QTextDocument &document, const QString &source, QTextDocument::MarkdownFeatures features)
{
    settleCodeBlocks(document);
    const std::vector<DocComment> comments = findComments(document, source, features);
    // The same source read once more with its markers as stand-ins tells where each one
    // stood, also those the reader took for emphasis, which the document no longer shows.
    const MarkedSource marks = withMarks(source);
    QTextDocument markedDocument;
    if (marks.pairing != Pairing::None) {
        readMarkdown(markedDocument, marks.text, features);
        if (markedDocument.blockCount() != document.blockCount())
            markedDocument.clear();
    }
    const bool aligned = marks.pairing != Pairing::None && markedDocument.blockCount() == document.blockCount();

    std::vector<std::pair<QTextBlock, Scan>> changes;
    std::vector<QTextBlock> emptied;
    auto comment = comments.cbegin();
    QTextBlock marked = aligned ? markedDocument.begin() : QTextBlock();
    for (QTextBlock block = document.begin(); block.isValid(); block = block.next()) {
        const QString text = block.text();
        const Offsets offsets = offsetsOf(block);
        // Comments in this block: whole, or the part of one that starts, goes on or ends here.
        std::vector<Span> spans;
        for (; comment != comments.cend() && comment->first.position() <= block.position(); ++comment) {
            const bool first = comment->first == block;
            const bool last = comment->last == block;
            if (emptied.empty() || emptied.back() != block)
                emptied.push_back(block);
            if (first && last) {
                spans.push_back(commentSpan(text, offsets.code, comment->open, comment->close + 1, false));
                continue;
            }
            if (last) {
                spans.push_back(commentSpan(text, offsets.code, 0, comment->close + 1, true));
                continue;
            }
            // It goes on in the next block, and takes the blanks before it.
            qsizetype from = first ? comment->open : 0;
            while (from > 0 && text.at(from - 1) == u' ' && !offsets.code[size_t(from - 1)])
                --from;
            spans.push_back({int(from), int(text.size())});
            break;
        }
        Scan scan;
        for (const Span &span : spans)
            scan.edits.push_back({span.from, span.to - span.from, QString()});
        if (!isCodeBlock(block))
            scanBlock(block, text, offsets, marked, marks.pairing, spans, scan);
        if (!scan.edits.empty() || !scan.weights.empty())
            changes.emplace_back(block, std::move(scan));
        if (marked.isValid())
            marked = marked.next();
    }
    if (changes.empty())
        return;

    QTextCursor cursor(&document);
    cursor.beginEditBlock();
    for (auto &[block, scan] : changes)
        rebuild(cursor, block, scan);
    // From the end: the blocks before stay where they are.
    for (auto block = emptied.crbegin(); block != emptied.crend(); ++block) {
        if (block->isValid())
            dropIfEmpty(document, block->position());
    }
    cursor.endEditBlock();
}
