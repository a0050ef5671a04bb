#include "core/ui/markdown_fixes.h"

#include <QTextBlock>
#include <QTextCursor>
#include <QTextDocument>
#include <QTextFrame>
#include <QTextTable>
#include <algorithm>
#include <array>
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

// Where a strong emphasis opens or closes: a run of exactly two '*' or '_' left as text
// (two wide), or an edge of a span Qt already made bold (none wide, either kind).
struct Marker {
    qsizetype at;
    qsizetype width;
    QChar kind; // '*', '_', or null for an edge that may be either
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

// Whether the source escapes the marker (a backslash or a character reference): its
// literal runs may then be meant as written.
bool escapes(const QString &source, QChar marker)
{
    if (source.contains(QString(QLatin1Char('\\')) + marker))
        return true;
    const QList<QLatin1StringView> references =
        marker == QLatin1Char('*')
            ? QList<QLatin1StringView>{QLatin1StringView("&#42;"), QLatin1StringView("&#x2a;"), QLatin1StringView("&ast;"),
                                       QLatin1StringView("&midast;")}
            : QList<QLatin1StringView>{QLatin1StringView("&#95;"), QLatin1StringView("&#x5f;"), QLatin1StringView("&lowbar;"),
                                       QLatin1StringView("&underbar;")};
    return std::any_of(references.begin(), references.end(),
                       [&source](QLatin1StringView reference) { return source.contains(reference, Qt::CaseInsensitive); });
}

struct Scan {
    bool stars = true;
    bool underscores = true;
    std::vector<TextEdit> edits;
    std::vector<Span> notBold;
    std::vector<Span> bold;
};

// The runs of bold text Qt made in a block; none when the whole block is bold (a heading,
// a table's header), where no edge tells an emphasis.
std::vector<std::pair<qsizetype, qsizetype>> boldRuns(const QTextBlock &block)
{
    std::vector<std::pair<qsizetype, qsizetype>> runs;
    bool plainText = false;
    for (auto it = block.begin(); !it.atEnd(); ++it) {
        const QTextFragment fragment = it.fragment();
        if (!fragment.isValid())
            continue;
        const qsizetype from = fragment.position() - block.position();
        const qsizetype to = from + fragment.length();
        if (fragment.charFormat().fontWeight() < QFont::Bold) {
            plainText = plainText || !fragment.text().trimmed().isEmpty();
            continue;
        }
        if (!runs.empty() && runs.back().second == from)
            runs.back().second = to;
        else
            runs.emplace_back(from, to);
    }
    if (!plainText)
        runs.clear();
    return runs;
}

void scanBlock(const QTextBlock &block, const std::vector<Span> &comments, Scan &scan)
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

    std::vector<Marker> markers;
    std::vector<qsizetype> lineEnds;
    for (qsizetype i = 0; i < size; ++i) {
        const QChar c = text.at(i);
        if (c == QChar::LineSeparator)
            lineEnds.push_back(i);
        if (cell && code[size_t(i)] && !comment[size_t(i)] && c == QLatin1Char('\\') && i + 1 < size
            && text.at(i + 1) == QLatin1Char('|') && code[size_t(i + 1)]) {
            scan.edits.push_back({base + int(i), 1, QString()});
            ++i;
            continue;
        }
        if (!plain(i))
            continue;
        if (cell) {
            const qsizetype tag = breakTagAt(text, i);
            if (tag > 0 && plain(i + tag - 1)) {
                scan.edits.push_back({base + int(i), int(tag), QString(QChar::LineSeparator)});
                lineEnds.push_back(i);
                i += tag - 1;
                continue;
            }
        }
        if ((c != QLatin1Char('*') || !scan.stars) && (c != QLatin1Char('_') || !scan.underscores))
            continue;
        if (i + 1 >= size || text.at(i + 1) != c || !plain(i + 1) || (i > 0 && text.at(i - 1) == c)
            || (i + 2 < size && text.at(i + 2) == c))
            continue;
        const QChar before = i > 0 ? text.at(i - 1) : QChar(QLatin1Char(' '));
        const QChar after = i + 2 < size ? text.at(i + 2) : QChar(QLatin1Char(' '));
        const bool star = c == QLatin1Char('*');
        markers.push_back({i, 2, c, !after.isSpace() && (star || !isWordLetter(before)),
                           !before.isSpace() && (star || !isWordLetter(after))});
        ++i;
    }

    if (markers.empty())
        return;
    // Emphasis Qt made counts too: its edges are where markers were taken, and a run left
    // as text may belong with one of them ("**「DR」**負責…，**「BDR」**則是" has its middle
    // pair taken for bold).
    const auto runs = boldRuns(block);
    for (const auto &[from, to] : runs) {
        for (const qsizetype edge : {from, to}) {
            const QChar before = edge > 0 ? text.at(edge - 1) : QChar(QLatin1Char(' '));
            const QChar after = edge < size ? text.at(edge) : QChar(QLatin1Char(' '));
            markers.push_back({edge, 0, QChar(), !after.isSpace(), !before.isSpace()});
        }
    }
    std::stable_sort(markers.begin(), markers.end(), [](const Marker &a, const Marker &b) {
        return a.at != b.at ? a.at < b.at : a.width < b.width;
    });

    // The nearest opener that fits takes a closer; openers between them are dropped, so
    // pairs nest and never cross. A line break ends every open pair. Only whitespace
    // beside a marker keeps it from opening or closing, and a pair made here holds a
    // word ("**(**foo)" stays as written). One stack per kind keeps this linear.
    std::vector<qsizetype> words(size_t(size) + 1, 0);
    for (qsizetype i = 0; i < size; ++i)
        words[size_t(i) + 1] = words[size_t(i)] + (text.at(i).isLetterOrNumber() ? 1 : 0);
    const auto stackOf = [](const Marker &marker) { return marker.kind.isNull() ? 2 : marker.kind == u'*' ? 0 : 1; };
    std::array<std::vector<const Marker *>, 3> openers;
    std::vector<std::pair<const Marker *, const Marker *>> pairs;
    auto nextBreak = lineEnds.begin();
    for (const Marker &marker : markers) {
        for (; nextBreak != lineEnds.end() && *nextBreak < marker.at; ++nextBreak) {
            for (auto &stack : openers)
                stack.clear();
        }
        const Marker *partner = nullptr;
        for (int kind = 0; kind < 3; ++kind) {
            const auto &stack = openers[size_t(kind)];
            const bool fits = marker.kind.isNull() || kind == 2 || kind == stackOf(marker);
            if (fits && !stack.empty() && (!partner || stack.back()->at > partner->at))
                partner = stack.back();
        }
        const bool madeHere = partner && (partner->width > 0 || marker.width > 0);
        if (madeHere && words[size_t(marker.at)] == words[size_t(partner->at + partner->width)])
            partner = nullptr;
        if (marker.closes && partner) {
            pairs.emplace_back(partner, &marker);
            for (auto &stack : openers) {
                while (!stack.empty() && stack.back()->at >= partner->at)
                    stack.pop_back();
            }
            continue;
        }
        if (marker.opens)
            openers[size_t(stackOf(marker))].push_back(&marker);
    }
    // Qt's emphasis stands as it is where no run left as text finds a partner, and where
    // an edge of it would find none: the marker taken there would be lost ("2**10").
    const auto literal = [](const Marker *marker) { return marker->width > 0; };
    qsizetype pairedEdges = 0;
    for (const auto &[open, close] : pairs)
        pairedEdges += qsizetype(!literal(open)) + qsizetype(!literal(close));
    if (pairedEdges < qsizetype(2 * runs.size())
        || std::none_of(pairs.begin(), pairs.end(),
                        [&](const auto &pair) { return literal(pair.first) || literal(pair.second); }))
        return;
    for (const auto &[from, to] : runs)
        scan.notBold.push_back({base + int(from), base + int(to)});
    for (const auto &[open, close] : pairs) {
        scan.bold.push_back({base + int(open->at + open->width), base + int(close->at)});
        for (const Marker *marker : {open, close}) {
            if (marker->width > 0)
                scan.edits.push_back({base + int(marker->at), int(marker->width), QString()});
        }
    }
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

void MarkdownFixes::apply(QTextDocument &document, const QString &source)
{
    const std::vector<Span> comments = findComments(document);
    Scan scan;
    scan.stars = !escapes(source, QLatin1Char('*'));
    scan.underscores = !escapes(source, QLatin1Char('_'));
    for (QTextBlock block = document.begin(); block.isValid(); block = block.next()) {
        if (!isCodeBlock(block))
            scanBlock(block, comments, scan);
    }
    for (const Span &span : comments)
        scan.edits.push_back({span.from, span.to - span.from, QString(), true});
    if (scan.edits.empty())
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
