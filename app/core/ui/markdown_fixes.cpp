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

// Document positions, `to` not included.
struct Span {
    int from;
    int to;
};

// One change of text at a document position.
struct TextEdit {
    int position;
    int length;
    QString replacement;
    bool comment = false;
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

qsizetype indexOutside(const QString &text, const std::vector<bool> &code, QLatin1StringView what, qsizetype from)
{
    for (qsizetype at = text.indexOf(what, from); at >= 0; at = text.indexOf(what, at + 1)) {
        if (std::none_of(code.begin() + at, code.begin() + at + what.size(), [](bool c) { return c; }))
            return at;
    }
    return -1;
}

bool inTable(const QTextBlock &block) { return QTextCursor(block).currentTable() != nullptr; }

// "<!--" to the next "-->" outside code, within one frame and never across a code block
// or between table cells; an unclosed one stays text.
std::vector<Span> findComments(const QTextDocument &document)
{
    std::vector<Span> comments;
    int open = -1;
    bool openAtStart = false;
    const QTextFrame *openFrame = nullptr;
    for (QTextBlock block = document.begin(); block.isValid(); block = block.next()) {
        if (isCodeBlock(block)) {
            open = -1;
            continue;
        }
        const QTextFrame *frame = QTextCursor(block).currentFrame();
        const bool tableCell = inTable(block);
        if (open >= 0 && (frame != openFrame || tableCell))
            open = -1;
        const QString text = block.text();
        const std::vector<bool> keep = offsetsOf(block).keep;
        qsizetype from = 0;
        qsizetype openedHere = -1;
        while (true) {
            if (open < 0) {
                const qsizetype start = indexOutside(text, keep, QLatin1StringView("<!--"), from);
                if (start < 0)
                    break;
                open = block.position() + int(start);
                openAtStart = QStringView(text).first(start).trimmed().isEmpty();
                openFrame = frame;
                openedHere = start;
                from = start + 4;
            }
            qsizetype after = -1;
            // "<!-->" and "<!--->" end where they start, as in HTML.
            if (openedHere >= 0 && QStringView(text).sliced(openedHere + 4).startsWith(u'>'))
                after = openedHere + 5;
            else if (openedHere >= 0 && QStringView(text).sliced(openedHere + 4).startsWith(u"->"))
                after = openedHere + 6;
            else if (const qsizetype end = indexOutside(text, keep, QLatin1StringView("-->"), from); end >= 0)
                after = end + 3;
            if (after < 0)
                break;
            // "a <!-- x --> b" reads "a b"; a line that starts with a comment starts after it.
            if (openAtStart) {
                while (after < text.size() && text.at(after) == QLatin1Char(' '))
                    ++after;
            } else if (openedHere > 0 && text.at(openedHere - 1) == QLatin1Char(' ') && after < text.size()
                       && text.at(after) == QLatin1Char(' ')) {
                ++after;
            }
            comments.push_back({open, block.position() + int(after)});
            open = -1;
            openedHere = -1;
            from = after;
        }
    }
    return comments;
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

// Private-use stand-ins for "**" and "__", which the reader takes for text.
constexpr char16_t kStarMark = 0xE000;
constexpr char16_t kUnderscoreMark = 0xE001;
bool isMark(QChar c) { return c == QChar(kStarMark) || c == QChar(kUnderscoreMark); }

// The source with every run of exactly two '*' or '_' that no backslash escapes written as
// two stand-ins; empty when no such run has punctuation on one side and a letter on the
// other, where the flanking rule can leave or pair one against its sense.
QString withMarks(const QString &source)
{
    if (source.contains(QChar(kStarMark)) || source.contains(QChar(kUnderscoreMark)))
        return {};
    QString marked = source;
    bool doubtful = false;
    const qsizetype size = source.size();
    for (qsizetype i = 0; i + 1 < size; ++i) {
        const QChar c = source.at(i);
        if ((c != u'*' && c != u'_') || source.at(i + 1) != c || (i + 2 < size && source.at(i + 2) == c)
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
        const QChar mark(c == u'*' ? kStarMark : kUnderscoreMark);
        marked[i] = mark;
        marked[i + 1] = mark;
        ++i;
    }
    return doubtful ? marked : QString();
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
            if (i >= read.size() || read.at(i) != c)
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

struct Scan {
    std::vector<TextEdit> edits;
    std::vector<Span> notBold;
    std::vector<Span> bold;
};

// Strong emphasis by the markers as written: the nearest opener of its kind takes a
// closer, openers between them are dropped (pairs nest and never cross), a line break
// ends every open pair, only whitespace beside a marker keeps it from opening or closing,
// and a pair holds a word ("**(**foo)" stays as written). Where this reads the block
// otherwise than Qt did, its weights and markers follow it.
void pairMarkers(const QTextBlock &block, const std::vector<Marker> &markers, const std::vector<qsizetype> &lineEnds,
                 const std::function<bool(qsizetype)> &plain, const std::function<bool(qsizetype)> &hidden, Scan &scan)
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
    // A block bold as a whole (a heading, a table's header) keeps its weight.
    std::vector<bool> wanted = read;
    if (plainText) {
        std::fill(wanted.begin(), wanted.end(), false);
        for (const auto &[open, close] : pairs)
            std::fill(wanted.begin() + open->at + open->width, wanted.begin() + close->at, true);
    }
    const int base = block.position();
    for (qsizetype i = 0; i < size;) {
        qsizetype j = i;
        while (j < size && wanted[size_t(j)] == wanted[size_t(i)] && read[size_t(j)] == read[size_t(i)])
            ++j;
        if (wanted[size_t(i)] != read[size_t(i)])
            (wanted[size_t(i)] ? scan.bold : scan.notBold).push_back({base + int(i), base + int(j)});
        i = j;
    }
    for (size_t m = 0; m < markers.size(); ++m) {
        if (paired[m] && markers[m].width > 0)
            scan.edits.push_back({base + int(markers[m].at), int(markers[m].width), QString()});
    }
}

void scanBlock(const QTextBlock &block, const QTextBlock &marked, const std::vector<Span> &comments, Scan &scan)
{
    const QString text = block.text();
    const int base = block.position();
    const qsizetype size = text.size();
    const auto [code, keep] = offsetsOf(block);
    std::vector<bool> comment(size_t(size), false);
    auto overlapping = std::lower_bound(comments.begin(), comments.end(), base,
                                        [](const Span &span, int position) { return span.to <= position; });
    for (; overlapping != comments.end() && overlapping->from < base + size; ++overlapping) {
        const qsizetype from = std::max(0, overlapping->from - base);
        const qsizetype to = std::min<qsizetype>(size, overlapping->to - base);
        std::fill(comment.begin() + from, comment.begin() + to, true);
    }
    const auto plain = [&](qsizetype i) { return !keep[size_t(i)] && !comment[size_t(i)]; };
    const bool cell = inTable(block);

    std::vector<qsizetype> lineEnds;
    for (qsizetype i = 0; i < size; ++i) {
        const QChar c = text.at(i);
        if (c == QChar::LineSeparator)
            lineEnds.push_back(i);
        if (cell && code[size_t(i)] && !comment[size_t(i)] && c == u'\\' && i + 1 < size && text.at(i + 1) == u'|'
            && code[size_t(i + 1)]) {
            scan.edits.push_back({base + int(i), 1, QString()});
            ++i;
            continue;
        }
        if (!cell || !plain(i))
            continue;
        if (const qsizetype tag = breakTagAt(text, i); tag > 0 && plain(i + tag - 1)) {
            scan.edits.push_back({base + int(i), int(tag), QString(QChar::LineSeparator)});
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
    pairMarkers(block, markers, lineEnds, plain, hidden, scan);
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

} // namespace

void MarkdownFixes::apply(QTextDocument &document, const QString &source, QTextDocument::MarkdownFeatures features)
{
    settleCodeBlocks(document);
    const std::vector<Span> comments = findComments(document);
    // The same source read once more with its markers as stand-ins tells where each one
    // stood, also those the reader took for emphasis, which the document no longer shows.
    QTextDocument markedDocument;
    if (const QString marked = withMarks(source); !marked.isEmpty()) {
        markedDocument.setMarkdown(marked, features);
        if (markedDocument.blockCount() != document.blockCount())
            markedDocument.clear();
    }
    const bool aligned = markedDocument.blockCount() == document.blockCount();
    Scan scan;
    QTextBlock marked = aligned ? markedDocument.begin() : QTextBlock();
    for (QTextBlock block = document.begin(); block.isValid(); block = block.next()) {
        if (!isCodeBlock(block))
            scanBlock(block, marked, comments, scan);
        if (marked.isValid())
            marked = marked.next();
    }
    for (const Span &span : comments)
        scan.edits.push_back({span.from, span.to - span.from, QString(), true});
    if (scan.edits.empty() && scan.bold.empty() && scan.notBold.empty())
        return;

    QTextCursor cursor(&document);
    cursor.beginEditBlock();
    const auto weigh = [&cursor](const std::vector<Span> &spans, int weight) {
        QTextCharFormat format;
        format.setFontWeight(weight);
        for (const Span &span : spans) {
            cursor.setPosition(span.from);
            cursor.setPosition(span.to, QTextCursor::KeepAnchor);
            cursor.mergeCharFormat(format);
        }
    };
    // Qt's pairs first: those re-paired here overlap them.
    weigh(scan.notBold, QFont::Normal);
    weigh(scan.bold, QFont::Bold);
    // From the end: the positions of the edits before stay valid, and none overlap.
    std::sort(scan.edits.begin(), scan.edits.end(),
              [](const TextEdit &a, const TextEdit &b) { return a.position > b.position; });
    for (const TextEdit &edit : scan.edits) {
        cursor.setPosition(edit.position);
        cursor.setPosition(edit.position + edit.length, QTextCursor::KeepAnchor);
        if (edit.replacement.isEmpty())
            cursor.removeSelectedText();
        else
            cursor.insertText(edit.replacement);
        if (edit.comment)
            dropIfEmpty(document, edit.position);
    }
    cursor.endEditBlock();
}
