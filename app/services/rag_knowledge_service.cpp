#include "services/rag_knowledge_service.h"

#include "core/code_unit_class.h"
#include "core/ecma_regex.h"
#include "core/silent_report.h"
#include "services/log_service.h"
#include "services/networking_terms.h"
#include "services/notebook_session_store.h"

#include <QCoro/QCoroFuture>
#include <QFileInfo>
#include <QtConcurrent/QtConcurrentRun>
#include <algorithm>
#include <optional>
#include <utility>

namespace {

const QStringList frontMatterPhrases = {
    QStringLiteral("copyright"), QStringLiteral("all rights reserved"), QStringLiteral("isbn"),
    QStringLiteral("published by"), QStringLiteral("printed in"), QStringLiteral("dedication"),
    QStringLiteral("dedicated to"), QStringLiteral("about the author"), QStringLiteral("about the technical reviewer"),
    QStringLiteral("acknowledgment"), QStringLiteral("foreword"), QStringLiteral("preface"),
    QStringLiteral("introduction to this book"), QStringLiteral("how to use this book"), QStringLiteral("pearson"),
    QStringLiteral("cisco press"), QStringLiteral("credits"), QStringLiteral("compositor"),
    QStringLiteral("copy editor")};

// The patterns of the classifier and the scorer, compiled once.
struct Patterns {
    // A run of at least four dots, with or without a blank between them, to the line's
    // end or a page number there (arabic or roman, captured). Chinese and Japanese books
    // set them as ellipses or middle dots; "……" in a sentence is two, too few.
    QRegularExpression leader = EcmaRegex::compile(
        QStringLiteral("(?:[.\\u2026\\u22ef\\u00b7\\u30fb\\uff0e]\\s?){4,}\\s*(\\d{1,4}|[ivxlcdm]+)?$"),
        {.caseInsensitive = true});
    // Page numbers and ranges, separated by commas, at the end of a line.
    QRegularExpression pageNumbers = EcmaRegex::compile(
        QStringLiteral("[\\s,]\\s*\\d{1,4}(?:\\s*[\\u2013\\u2014-]\\s*\\d{1,4})?(?:\\s*,\\s*\\d{1,4}(?:\\s*[\\u2013\\u2014-]\\s*\\d{1,4})?)*$"));
    // A page number on a line of its own: contents set apart from their leaders, a footer.
    // Roman ones in lower case: "M" or "D" alone is a formula's letter or an index's heading.
    QRegularExpression lonePage = EcmaRegex::compile(QStringLiteral("^(?:(\\d{1,4})|([ivxlcdm]+))$"));
    QRegularExpression chapter = EcmaRegex::compile(QStringLiteral("chapter\\s+\\d+"), {.caseInsensitive = true});
    QRegularExpression part = EcmaRegex::compile(QStringLiteral("^part\\s+[ivxlcdm\\d]+"),
                                                 {.caseInsensitive = true, .multiline = true});
    QRegularExpression glossaryTerm =
        EcmaRegex::compile(QStringLiteral("^[A-Z][\\w\\s]+[:\\u2014\\u2013\\u2013-]\\s"), {.multiline = true});
    QRegularExpression appendix = EcmaRegex::compile(QStringLiteral("appendix\\s+[a-z]"), {.caseInsensitive = true});
    QRegularExpression sentenceEnd = EcmaRegex::compile(QStringLiteral("[.。!?]\\s"));
    QRegularExpression numberList = EcmaRegex::compile(QStringLiteral("\\b\\d{1,4}\\s*[,\\-–]\\s*\\d{1,4}"));
    CodeUnitClass letters{EcmaRegex::compile(QStringLiteral("[a-zA-Z\\u4e00-\\u9fa5]"))};
    CodeUnitClass whiteSpace{EcmaRegex::compile(QStringLiteral("\\s"))};
};

const Patterns &patterns()
{
    static const Patterns compiled;
    return compiled;
}

int matches(const QRegularExpression &pattern, const QString &text)
{
    int count = 0;
    for (auto it = pattern.globalMatch(text); it.hasNext(); it.next())
        ++count;
    return count;
}

int containedCount(const QStringList &phrases, const QString &lower)
{
    return int(std::count_if(phrases.cbegin(), phrases.cend(),
                             [&lower](const QString &phrase) { return lower.contains(phrase); }));
}

QByteArray encodeChunks(const QList<RagChunk> &chunks)
{
    Json array = Json::array();
    for (const RagChunk &chunk : chunks)
        array.push_back(chunk.toJson());
    return dumpJson(array);
}

// Runs off the event loop: only the folder crosses over.
QList<RagChunk> readChunks(const QString &folder)
{
    QList<RagChunk> chunks;
    try {
        const QString path = NotebookFiles::inDocuments(folder, QString::fromLatin1(RagKnowledgeService::fileName));
        if (!QFileInfo::exists(path))
            return chunks;
        const Json array = parseJson(NotebookFiles::readWhole(path));
        if (!array.is_array())
            JsonRead::fail(array, "List<dynamic>");
        chunks.reserve(qsizetype(array.size()));
        for (const Json &item : array)
            chunks.append(RagChunk::fromJson(item));
    } catch (...) {
        LogService::log(QStringLiteral("⚠️ [RagKnowledgeService] Mobile custom chunks load failed: ") +
                        SilentReport::describe(std::current_exception()));
        chunks.clear();
    }
    return chunks;
}

bool hasLetter(QStringView text)
{
    return std::any_of(text.begin(), text.end(), [](QChar c) { return c.isLetter(); });
}

bool hasDigit(QStringView text)
{
    return std::any_of(text.begin(), text.end(), [](QChar c) { return c.isDigit(); });
}

// The highest page a contents or index line may name: printed numbers run a little past
// the file's pages where it leaves out a cover or blank pages.
int lastPageNamed(int pageCount) { return pageCount + 2 + pageCount / 20; }

int romanValue(QStringView numeral)
{
    int value = 0;
    int previous = 0;
    for (qsizetype i = numeral.size() - 1; i >= 0; --i) {
        static constexpr std::pair<char16_t, int> digits[] = {{u'i', 1},   {u'v', 5},   {u'x', 10},  {u'l', 50},
                                                              {u'c', 100}, {u'd', 500}, {u'm', 1000}};
        const char16_t c = numeral[i].toLower().unicode();
        int digit = 0;
        for (const auto &[letter, worth] : digits)
            digit = letter == c ? worth : digit;
        value += digit < previous ? -digit : digit;
        previous = std::max(previous, digit);
    }
    return value;
}

// The share of numbers that already run in order: the longest non-decreasing run that
// skips some of them, over all. Contents read 0.95 and more (0.75 with four numbers),
// an index's pages 0.7 and less.
double shareInOrder(const QList<int> &numbers)
{
    if (numbers.isEmpty())
        return 1.0;
    QList<int> tails; // tails[k]: the smallest last number of a run of k + 1
    for (const int n : numbers) {
        const auto at = std::upper_bound(tails.begin(), tails.end(), n);
        if (at == tails.end())
            tails.append(n);
        else
            *at = n;
    }
    return double(tails.size()) / double(numbers.size());
}

// --- following a contents or index page to the pages it names ---
constexpr quint8 wordStartsLine = 1;
constexpr quint8 wordEndsLine = 2;

bool ideographic(char32_t c)
{
    return (c >= 0x2e80 && c <= 0x9fff) || (c >= 0xac00 && c <= 0xd7af) || (c >= 0xf900 && c <= 0xfaff) ||
           (c >= 0xff66 && c <= 0xff9f) || (c >= 0x20000 && c <= 0x3ffff);
}

bool joiningHyphen(QChar c) { return c == u'-' || c == u'\u2010' || c == u'\u2011'; }

bool numeralWord(const QString &word)
{
    return std::all_of(word.cbegin(), word.cend(), [](QChar c) { return c.isDigit(); });
}

bool romanNumeral(const QString &word)
{
    return !word.isEmpty() && std::all_of(word.cbegin(), word.cend(), [](QChar c) {
        return QStringView(u"ivxlcdm").contains(c);
    });
}

// "VLANs" and "VLAN", "options" and "option" are one word; "access" stays.
QString stemmed(QString word)
{
    const bool latinLetters = std::all_of(word.cbegin(), word.cend(), [](QChar c) { return c >= u'a' && c <= u'z'; });
    if (latinLetters && word.size() >= 4 && word.endsWith(u's') && !word.endsWith(QStringLiteral("ss")))
        word.chop(1);
    return word;
}

// The words of each line of a text. A word broken by a hyphen at a line's end belongs
// to the line it starts on.
QList<QStringList> wordLines(const QString &text)
{
    const QString folded = text.normalized(QString::NormalizationForm_KC).toCaseFolded();
    QList<QStringList> lines(1);
    QString word;
    bool broken = false; // the word goes on past a line break, which follows it
    const auto close = [&] {
        if (!word.isEmpty())
            lines.last().append(stemmed(word));
        word.clear();
        if (std::exchange(broken, false))
            lines.append(QStringList());
    };
    const qsizetype size = folded.size();
    for (qsizetype i = 0; i < size; ++i) {
        const QChar c = folded[i];
        char32_t code = c.unicode();
        if (c.isHighSurrogate() && i + 1 < size && folded[i + 1].isLowSurrogate())
            code = QChar::surrogateToUcs4(c, folded[i + 1]);
        if (c == u'\n') {
            close();
            lines.append(QStringList());
        } else if (ideographic(code)) {
            close();
            word += c;
            if (code > 0xffff)
                word += folded[++i];
            close();
        } else if (QChar::isLetterOrNumber(code)) {
            word += c;
            if (code > 0xffff)
                word += folded[++i];
        } else if (QChar::isMark(code) || c == u'\u00ad') {
            continue;
        } else if (joiningHyphen(c) && !word.isEmpty()) {
            // Inside a word ("IS-IS", "apt-doc"), or at a line's end before a letter: a
            // compound and a hyphenated word read alike wherever the line breaks.
            qsizetype next = i + 1;
            while (next < size && folded[next] != u'\n' && folded[next].isSpace())
                ++next;
            if (next < size && folded[next] == u'\n') {
                ++next;
                while (next < size && folded[next].isSpace() && folded[next] != u'\n')
                    ++next;
                if (next < size && folded[next].isLetter()) {
                    i = next - 1;
                    broken = true;
                    continue;
                }
            } else if (next == i + 1 && next < size && folded[next].isLetterOrNumber()) {
                continue;
            }
            close();
        } else {
            close();
        }
    }
    close();
    return lines;
}

// How many words at the start of a line number it: "3.2", "Chapter 3", "Part II",
// "Appendix B", "A.1", "第 3 章", and a caption's "Table 1.1" (lists of tables and
// figures name their captions).
qsizetype numberingLength(const QStringList &words)
{
    static const QStringList keywords = {
        QStringLiteral("chapter"), QStringLiteral("part"),   QStringLiteral("section"), QStringLiteral("appendix"),
        QStringLiteral("lesson"),  QStringLiteral("module"), QStringLiteral("unit"),    QStringLiteral("table"),
        QStringLiteral("figure"),  QStringLiteral("fig"),    QStringLiteral("example"), QStringLiteral("listing"),
        QStringLiteral("第"),      QStringLiteral("表"),     QStringLiteral("圖"),      QStringLiteral("图")};
    static const QStringList counters = {QStringLiteral("章"), QStringLiteral("節"), QStringLiteral("节"),
                                         QStringLiteral("部"), QStringLiteral("篇")};
    qsizetype at = 0;
    const qsizetype size = words.size();
    while (at < size) {
        const QString &word = words[at];
        if (numeralWord(word) || (at > 0 && counters.contains(word))) {
            ++at;
        } else if (at + 1 < size && keywords.contains(word) &&
                   (numeralWord(words[at + 1]) || romanNumeral(words[at + 1]) || words[at + 1].size() == 1)) {
            at += 2;
        } else if (at + 1 < size && word.size() == 1 && word.front().isLetter() && numeralWord(words[at + 1])) {
            at += 2;
        } else {
            break;
        }
    }
    return at;
}

// A line of a contents or index page: its title or term and the printed pages it names.
struct PdfReference {
    QString label;                      // as printed, with its numbering ("3.2 OSPF areas")
    QList<std::pair<int, int>> pages;   // printed page numbers: single pages (first == second) and ranges
    int needed = 1;                     // how many of them must hold the label for the line to check out
};

// The words of a document's pages, to follow where a contents or index page points:
// words are compared lower-case, with ligatures and wide forms unfolded, a final "s"
// dropped, and hyphens inside a word or at a line's end (hyphenation) joined, so
// titles and terms match across line breaks and typesetting. Chinese and Japanese
// characters are words of their own.
class PdfPageWords {
public:
    // How a label must stand on a page to be found there.
    enum class Where {
        heading, // filling its line or lines, after their numbering: a title heading its section
        anywhere // in the text: an index's term
    };

    // Every page of the document, in order; empty where a page had no text.
    explicit PdfPageWords(const QStringList &pageTexts);

    // The most references that check out under one offset between printed and file page
    // numbers (front matter shifts them; the file may also lack a cover), the offset
    // searched from a few pages below the printed numbers to the file's last page. A
    // reference checks out where its label is found on `needed` of the pages it names;
    // `ownPage` (0-based) is never searched, as a page never names itself.
    int mostFound(const QList<PdfReference> &references, Where where, int ownPage) const;

private:
    struct Page {
        QList<int> words;
        QList<quint8> marks; // per word: starts its line after the numbering, ends its line
    };

    QList<int> labelWords(const QString &label, Where where) const;
    // 1-based file pages that hold the words, in order.
    QList<int> pagesHolding(const QList<int> &words, Where where, int ownPage) const;
    bool holds(const Page &page, const QList<int> &words, Where where) const;

    QHash<QString, int> m_ids;
    QList<QList<int>> m_pagesOf; // per word: the 0-based pages holding it, each once
    QList<Page> m_pages;
};

PdfPageWords::PdfPageWords(const QStringList &pageTexts)
{
    m_pages.reserve(pageTexts.size());
    for (const QString &text : pageTexts) {
        Page page;
        const int pageIndex = int(m_pages.size());
        for (const QStringList &line : wordLines(text)) {
            const qsizetype numbering = numberingLength(line);
            for (qsizetype i = 0; i < line.size(); ++i) {
                auto at = m_ids.find(line[i]);
                if (at == m_ids.end()) {
                    at = m_ids.insert(line[i], int(m_ids.size()));
                    m_pagesOf.append(QList<int>());
                }
                const int id = *at;
                QList<int> &pages = m_pagesOf[id];
                if (pages.isEmpty() || pages.last() != pageIndex)
                    pages.append(pageIndex);
                page.words.append(id);
                quint8 mark = i == numbering ? wordStartsLine : 0;
                mark |= i == line.size() - 1 && i >= numbering ? wordEndsLine : 0;
                page.marks.append(mark);
            }
        }
        m_pages.append(std::move(page));
    }
}

QList<int> PdfPageWords::labelWords(const QString &label, Where where) const
{
    // A section number set against its title ("11.10List of XML tools") is apart from it;
    // an index's term is its first part: "routing, static", "FDL, GNU Free ...".
    QString text = where == Where::heading ? label.trimmed() : label.section(u',', 0, 0);
    if (where == Where::heading) {
        qsizetype at = 0;
        int dots = 0;
        while (at < text.size() && (text[at].isDigit() || (text[at] == u'.' && at > 0 && text[at - 1].isDigit())))
            dots += text[at++] == u'.' ? 1 : 0;
        if (dots > 0 && at + 1 < text.size() && text[at].isLetter() && text[at + 1].isLetter())
            text.insert(at, u' ');
    }
    QStringList words;
    for (const QStringList &line : wordLines(text))
        words += line;
    if (where == Where::heading)
        words.remove(0, numberingLength(words));
    QList<int> ids;
    for (const QString &word : std::as_const(words)) {
        const auto at = m_ids.constFind(word);
        if (at == m_ids.cend())
            return {}; // a word no page holds
        ids.append(*at);
    }
    return ids;
}

bool PdfPageWords::holds(const Page &page, const QList<int> &words, Where where) const
{
    const qsizetype length = words.size();
    const qsizetype size = page.words.size();
    if (where == Where::heading) {
        for (qsizetype at = 0; at + length <= size; ++at) {
            if (page.words[at] == words.front() && (page.marks[at] & wordStartsLine) &&
                (page.marks[at + length - 1] & wordEndsLine) &&
                std::equal(words.cbegin(), words.cend(), page.words.cbegin() + at))
                return true;
        }
        return false;
    }
    // A term's words near each other, in any order: "asn1Coding program" is found in
    // "the program asn1Coding", "Supported ASN.1 types" in "the ASN.1 types supported".
    constexpr qsizetype near = 10;
    for (qsizetype at = 0; at < size; ++at) {
        if (page.words[at] != words.front())
            continue;
        const auto from = page.words.cbegin() + std::max<qsizetype>(0, at - near);
        const auto to = page.words.cbegin() + std::min(size, at + near + 1);
        if (std::all_of(words.cbegin() + 1, words.cend(), [&](int word) { return std::find(from, to, word) != to; }))
            return true;
    }
    return false;
}

QList<int> PdfPageWords::pagesHolding(const QList<int> &words, Where where, int ownPage) const
{
    QList<int> found;
    if (words.isEmpty())
        return found;
    const auto rarest = std::min_element(words.cbegin(), words.cend(), [this](int a, int b) {
        return m_pagesOf[a].size() < m_pagesOf[b].size();
    });
    for (const int page : m_pagesOf[*rarest]) {
        if (page != ownPage && holds(m_pages[page], words, where))
            found.append(page + 1);
    }
    return found;
}

int PdfPageWords::mostFound(const QList<PdfReference> &references, Where where, int ownPage) const
{
    const int pageCount = int(m_pages.size());
    // file page = printed page + offset
    const int lowest = -(2 + pageCount / 20);
    const int highest = pageCount - 1;
    const qsizetype width = highest - lowest + 1;
    if (width <= 0)
        return 0;
    QList<int> checked(width, 0);
    QList<int> itemsFound(width);
    QList<int> lastItem(width);
    for (const PdfReference &reference : references) {
        const QList<int> found = pagesHolding(labelWords(reference.label, where), where, ownPage);
        if (found.isEmpty())
            continue;
        std::fill(itemsFound.begin(), itemsFound.end(), 0);
        std::fill(lastItem.begin(), lastItem.end(), -1);
        for (qsizetype item = 0; item < reference.pages.size(); ++item) {
            const auto [first, last] = reference.pages[item];
            for (const int page : found) {
                for (int offset = std::max(lowest, page - last); offset <= std::min(highest, page - first); ++offset) {
                    int &seen = lastItem[offset - lowest];
                    if (seen != int(item)) {
                        seen = int(item);
                        ++itemsFound[offset - lowest];
                    }
                }
            }
        }
        for (qsizetype i = 0; i < width; ++i)
            checked[i] += itemsFound[i] >= reference.needed ? 1 : 0;
    }
    return *std::max_element(checked.cbegin(), checked.cend());
}

// The pages a line ends with ("210-214, 220"), read from its end while they are pages of
// the document (a range from its first to its last): "RFC 1918, 245" names page 245.
struct PagesNamed {
    int pages = 0;        // items that are pages of the document
    int highest = 0;      // the last page named
    bool several = false; // more than one, or a range
    QList<std::pair<int, int>> items; // those pages, last first
};

// "12" or "12-14" (hyphen, en or em dash, blanks around it): from and to; none otherwise.
std::optional<std::pair<int, int>> pageRangeOf(QStringView item)
{
    const auto number = [&item](qsizetype &at) {
        int value = 0;
        const qsizetype start = at;
        while (at < item.size() && at - start < 4 && item[at].isDigit())
            value = value * 10 + item[at++].digitValue();
        return at > start && (at == item.size() || !item[at].isDigit()) ? value : -1;
    };
    const auto blanks = [&item](qsizetype &at) {
        while (at < item.size() && item[at].isSpace())
            ++at;
    };
    item = item.trimmed();
    qsizetype at = 0;
    const int from = number(at);
    if (from < 0)
        return std::nullopt;
    blanks(at);
    if (at == item.size())
        return std::pair{from, from};
    if (item[at] != u'-' && item[at] != u'\u2013' && item[at] != u'\u2014')
        return std::nullopt;
    ++at;
    blanks(at);
    const int to = number(at);
    return to >= 0 && at == item.size() ? std::optional(std::pair{from, to}) : std::nullopt;
}

PagesNamed pagesNamed(QStringView list, int lastPage)
{
    PagesNamed named;
    const QList<QStringView> items = list.split(u',');
    for (auto item = items.crbegin(); item != items.crend(); ++item) {
        const std::optional<std::pair<int, int>> range = pageRangeOf(*item);
        if (!range || range->first < 1 || range->first > range->second || range->second > lastPage)
            break;
        ++named.pages;
        named.items.append(*range);
        named.highest = std::max(named.highest, range->second);
        named.several = named.several || named.pages > 1 || range->first != range->second;
    }
    return named;
}

// A title set with dot leaders and the page at its end, if any: 0 where the page
// stands on a line of its own.
struct LeaderLine {
    QString title;
    int page = 0;
    bool roman = false;
};

// What a page's lines look like. Tables of contents and indexes are told by the shape
// of most of their lines and by their numbers, never by numbers inside sentences:
// "VLANs 1002-1005", dates, "ISO-8859-1" and coordinates in code are prose. Their
// numbers are pages of the document; a table's values, ports and counters are not.
struct LineShape {
    int lines = 0;              // lines that are not blank
    int leaders = 0;            // a title, then dot leaders to the end of the line or its page number
    int entries = 0;            // short lines of a term and pages of the document: "adjacency, 210-214, 220"
    int entriesInOrder = 0;     // entries whose first character does not come before the previous entry's
    int entriesWithSeveral = 0; // entries naming several pages or a range
    int entriesOutside = 0;     // lines shaped as entries whose numbers are no pages of the document
    int entriesAhead = 0;       // entries naming a page after this one, which an index that follows its book never does
    int pageLines = 0;          // short lines, with or without a term, that end in pages of the document
    QList<int> pages;           // arabic numbers that end leaders or stand on a line of their own, in order
    QList<int> romanPages;      // the same in roman numerals
    bool pageOutside = false;   // one of those names no page of the document
    QList<LeaderLine> leaderLines;
    QList<int> lonePages;       // arabic pages on lines of their own, in order
    QList<PdfReference> entryLines; // entries: the term and the pages it names

    // The leaders end in pages of the document.
    bool leadersNamePages() const { return !pageOutside && !(pages.isEmpty() && romanPages.isEmpty()); }
    // ... and those pages rise as a book's do, roman and arabic each on their own.
    bool pagesRise() const { return shareInOrder(pages) >= 0.75 && shareInOrder(romanPages) >= 0.75; }
};

// `lastPageBefore`: the last page an index on this page may name.
LineShape lineShapeOf(const QString &text, int lastPage, int lastPageBefore)
{
    constexpr qsizetype entryLength = 60;
    const Patterns &p = patterns();
    LineShape shape;
    // A number alone on its line that is no page of the document is something else (a
    // year, a total); one that ends a leader tells the leaders are a table's.
    const auto notePage = [&shape, lastPage](QStringView arabic, QStringView roman, bool alone) {
        const int page = arabic.isEmpty() ? romanValue(roman) : arabic.toInt();
        const bool outside = page < 1 || page > lastPage;
        if (alone && outside)
            return;
        (arabic.isEmpty() ? shape.romanPages : shape.pages).append(page);
        shape.pageOutside = shape.pageOutside || outside;
    };
    QChar previousStart;
    // A numbered title that goes on to a leader line below it ("4.5 Can I use ... Can" /
    // "I use Red Hat packages ... . . . 15").
    QStringView titleBegun;
    for (QStringView line : QStringView(text).split(u'\n')) {
        line = line.trimmed();
        if (line.isEmpty())
            continue;
        ++shape.lines;
        QStringView begun = std::exchange(titleBegun, QStringView());
        const QString owned = line.toString();
        const QRegularExpressionMatch leader = EcmaRegex::match(p.leader, owned);
        if (leader.hasMatch() && hasLetter(line.first(leader.capturedStart()))) {
            ++shape.leaders;
            LeaderLine entry{line.first(leader.capturedStart()).toString()};
            if (!begun.isEmpty() && !entry.title.front().isDigit())
                entry.title = begun.toString() + u' ' + entry.title;
            const QStringView page = leader.capturedView(1);
            if (!page.isEmpty()) {
                notePage(page.front().isDigit() ? page : QStringView(), page, false);
                entry.roman = !page.front().isDigit();
                entry.page = entry.roman ? romanValue(page) : page.toInt();
            }
            shape.leaderLines.append(std::move(entry));
            continue;
        }
        const QRegularExpressionMatch lone =
            line.size() <= 8 ? EcmaRegex::match(p.lonePage, owned) : QRegularExpressionMatch();
        if (lone.hasMatch()) {
            notePage(lone.capturedView(1), lone.capturedView(2), true);
            const int page = lone.capturedView(1).toInt();
            if (page >= 1 && page <= lastPage)
                shape.lonePages.append(page);
            continue;
        }
        const QRegularExpressionMatch numbers =
            line.size() > entryLength ? QRegularExpressionMatch() : EcmaRegex::match(p.pageNumbers, owned);
        if (!numbers.hasMatch()) {
            if (line.front().isDigit() && hasLetter(line))
                titleBegun = line;
            continue;
        }
        const QStringView before = line.first(numbers.capturedStart());
        const PagesNamed named = pagesNamed(numbers.capturedView().sliced(1), lastPage);
        const bool entryShaped = hasLetter(before);
        if (named.pages == 0) {
            shape.entriesOutside += entryShaped ? 1 : 0;
            continue;
        }
        // A line of pages alone ("12, 45-47, 101"), or a term and its pages; a value
        // before the numbers ("255.255.255.0 ...... 24") makes them values too.
        if (!hasDigit(before) || pagesNamed(line, lastPage).pages == int(line.count(u',')) + 1)
            ++shape.pageLines;
        if (!entryShaped)
            continue;
        const QChar start = line.front().toCaseFolded();
        if (shape.entries > 0 && start >= previousStart)
            ++shape.entriesInOrder;
        previousStart = start;
        ++shape.entries;
        shape.entriesWithSeveral += named.several ? 1 : 0;
        shape.entriesAhead += named.highest > lastPageBefore ? 1 : 0;
        const int items = int(named.items.size());
        shape.entryLines.append({before.toString(), named.items, (items + 1) / 2});
    }
    return shape;
}

// What a page's own text says it is, and, for contents and an index, what its lines
// name: the page is one only where the pages named hold them.
struct PageJudgement {
    enum class Check { none, contents, leaderIndex, entryIndex };
    PdfPageType kind = PdfPageType::content;
    Check check = Check::none;
    LineShape shape;
};

PageJudgement judgePage(const QString &pageText, int pageIndex, int pageCount)
{
    using Check = PageJudgement::Check;
    const Patterns &p = patterns();
    const QString lower = pageText.toLower();
    const qsizetype length = pageText.trimmed().size();
    if (length < 80)
        return {PdfPageType::decorative};
    if (pageIndex < 40 && containedCount(frontMatterPhrases, lower) >= 2)
        return {PdfPageType::frontMatter};

    // An index follows the pages it names, give or take the pages that printed page
    // numbers do not count.
    const int lastPageBefore = lastPageNamed(pageIndex + 1);
    PageJudgement page{PdfPageType::content, Check::none, lineShapeOf(pageText, lastPageNamed(pageCount), lastPageBefore)};
    const LineShape &shape = page.shape;
    const int chapters = matches(p.chapter, lower);
    const int parts = matches(p.part, lower);
    const bool leaderPage = (shape.leaders >= 4 && shape.leaders * 5 >= shape.lines) ||
                            (shape.leaders > 1 && chapters > 1) || (parts > 1 && shape.leaders > 0);
    // Contents name pages of the document in rising order, wherever they stand (a
    // manual's chapters may number their own pages from 1); an index set with leaders
    // names pages before it in the order of its terms.
    if (leaderPage && shape.leadersNamePages()) {
        if (shape.pagesRise()) {
            page.kind = PdfPageType::tableOfContents;
            page.check = Check::contents;
            return page;
        }
        if (std::ranges::all_of(shape.pages, [lastPageBefore](int named) { return named <= lastPageBefore; })) {
            page.kind = PdfPageType::bookIndex;
            page.check = Check::leaderIndex;
            return page;
        }
    }
    // An index: most lines are entries, they run in alphabetical order, some name several
    // pages or a range, and hardly any names a page the document lacks or one after this
    // page (a sorted list of ports or values does).
    if (shape.entries >= 6 && shape.entries * 2 >= shape.lines &&
        shape.entriesInOrder * 5 >= (shape.entries - 1) * 4 && shape.entriesWithSeveral > 0 &&
        shape.entriesOutside * 20 <= shape.entries && shape.entriesAhead * 20 <= shape.entries) {
        page.kind = PdfPageType::bookIndex;
        page.check = Check::entryIndex;
        return page;
    }

    if (pageIndex > 0.7 * pageCount && lower.contains(QStringLiteral("glossary")) &&
        matches(p.glossaryTerm, pageText) > 2)
        page.kind = PdfPageType::glossary;
    else if (pageIndex > 0.8 * pageCount && length < 300 && p.appendix.match(lower).hasMatch())
        page.kind = PdfPageType::appendix;
    // Few letters make an index only where most lines are pages and nothing else:
    // tables of values, masks, addresses and command output are what the notebook is for.
    else if (length > 100 && double(p.letters.count(pageText)) / double(length) < 0.15 &&
             shape.pageLines * 2 >= shape.lines)
        page.kind = PdfPageType::bookIndex;
    return page;
}

// Whether most lines of a page judged contents or an index are found on the pages they
// name, under one offset between printed and file pages: a contents title heading its
// section there (or a page beside it), an index term in the text. A table whose labels
// are not where its values would point is no contents and no index.
bool referencesCheckOut(const PageJudgement &page, const PdfPageWords &words, int pageIndex)
{
    using Check = PageJudgement::Check;
    using Where = PdfPageWords::Where;
    const LineShape &shape = page.shape;
    if (page.check == Check::entryIndex)
        return words.mostFound(shape.entryLines, Where::anywhere, pageIndex) * 2 > shape.entryLines.size();
    const bool contents = page.check == Check::contents;
    const int slack = contents ? 1 : 0;
    QList<PdfReference> arabic;
    QList<PdfReference> roman;
    for (const LeaderLine &line : shape.leaderLines) {
        if (line.page > 0) {
            (line.roman ? roman : arabic).append({line.title, {{line.page - slack, line.page + slack}}});
        } else if (contents && !shape.lonePages.isEmpty()) {
            // Its page stands apart, among the numbers on lines of their own.
            PdfReference apart{line.title, {}};
            for (const int named : shape.lonePages)
                apart.pages.append({named - slack, named + slack});
            arabic.append(std::move(apart));
        }
    }
    const Where where = contents ? Where::heading : Where::anywhere;
    const int found = words.mostFound(arabic, where, pageIndex) + words.mostFound(roman, where, pageIndex);
    return found * 2 > shape.leaderLines.size();
}

} // namespace

PdfPageType classifyPdfPageType(const QString &pageText, int pageIndex, int pageCount)
{
    return judgePage(pageText, pageIndex, pageCount).kind;
}

QList<PdfPageType> classifyPdfPages(int pageCount, int first, int last, const std::function<QString(int)> &pageText)
{
    QList<PageJudgement> judged;
    for (int i = first; i <= last; ++i)
        judged.append(judgePage(pageText(i).trimmed(), i, pageCount));
    std::optional<PdfPageWords> words;
    QList<PdfPageType> kinds;
    for (qsizetype at = 0; at < judged.size(); ++at) {
        const PageJudgement &page = judged[at];
        PdfPageType kind = page.kind;
        if (page.check != PageJudgement::Check::none) {
            if (!words) {
                QStringList texts;
                for (int i = 0; i < pageCount; ++i)
                    texts.append(pageText(i));
                words.emplace(texts);
            }
            if (!referencesCheckOut(page, *words, first + int(at)))
                kind = PdfPageType::content;
        }
        kinds.append(kind);
    }
    return kinds;
}

double computeChunkQualityScore(const QString &text)
{
    if (text.trimmed().size() < 15)
        return 0.0;
    const Patterns &p = patterns();
    const QString lower = text.toLower();
    const double keywords = std::min(containedCount(NetworkingTerms::all(), lower) / 5.0, 1.0);
    const double letterShare = double(p.letters.count(text)) / double(text.size());
    const double letterPart = letterShare > 0.4 ? 1.0 : letterShare / 0.4;
    const double sentences = std::min(matches(p.sentenceEnd, text) / 3.0, 1.0);
    const int numberLists = matches(p.numberList, text);
    const double numberPart = numberLists <= 2 ? 1.0 : numberLists <= 5 ? 0.5 : 0.1;
    const double words = std::min(double(text.size() - p.whiteSpace.count(text)) / 200.0, 1.0);
    return 0.3 * keywords + 0.2 * letterPart + 0.2 * sentences + 0.15 * numberPart + 0.15 * words;
}

std::unique_ptr<RagKnowledgeService> RagKnowledgeService::_instance;

RagKnowledgeService::RagKnowledgeService(QString folder) : m_folder(std::move(folder)) {}

RagKnowledgeService &RagKnowledgeService::instance()
{
    if (!_instance)
        _instance = std::make_unique<RagKnowledgeService>();
    return *_instance;
}

void RagKnowledgeService::setInstance(std::unique_ptr<RagKnowledgeService> service)
{
    _instance = std::move(service);
}

QString RagKnowledgeService::path() const
{
    return NotebookFiles::inDocuments(m_folder, QString::fromLatin1(fileName));
}

QCoro::Task<> RagKnowledgeService::initialize()
{
    const auto turn = co_await m_queue.enter();
    if (_isInitialized)
        co_return;
    try {
        LogService::log(QStringLiteral("📚 [RagKnowledgeService] Initializing RAG Knowledge Base from local storage..."));
        _chunks = co_await _loadCustomChunks();
        if (_chunks.size() > 5000 && _isGarbageDatabase(_chunks)) {
            LogService::log(QStringLiteral("⚠️ [RagKnowledgeService] Detected legacy corrupt/garbage chunks (%1). "
                                           "Auto resetting DB...")
                                .arg(_chunks.size()));
            co_await _reset();
        }
        LogService::log(
            QStringLiteral("📚 [RagKnowledgeService] Loaded %1 clean chunks into memory with inverted index.")
                .arg(_chunks.size()));
        _isInitialized = true;
    } catch (...) {
        LogService::log(QStringLiteral("❌ [RagKnowledgeService] Initialization error: ") +
                        SilentReport::describe(std::current_exception()));
    }
}

QCoro::Task<> RagKnowledgeService::resetKnowledgeBase()
{
    const auto turn = co_await m_queue.enter();
    co_await _reset();
}

QCoro::Task<> RagKnowledgeService::_reset()
{
    // The chunks in memory go only once the file no longer holds them.
    const QString failure = co_await _saveCustomChunks({});
    if (!failure.isEmpty())
        throw StateError(QStringLiteral("The knowledge base could not be reset: ") + failure);
    _chunks.clear();
    LogService::log(QStringLiteral("📚 [RagKnowledgeService] Knowledge base reset. Active chunks count: 0"));
}

QString RagKnowledgeService::formatAllDebugLogsHistory() const
{
    return QStringLiteral("No Debug Logs recorded yet.");
}

QCoro::Task<QList<RagChunk>> RagKnowledgeService::_loadCustomChunks()
{
    QFuture<QList<RagChunk>> reading = QtConcurrent::run(&readChunks, m_folder);
    co_return co_await reading;
}

QCoro::Task<QString> RagKnowledgeService::_saveCustomChunks(QList<RagChunk> chunks)
{
    QString failure;
    try {
        const QString file = path();
        // Encoded and written off the window's thread.
        QFuture<QByteArray> encoding = QtConcurrent::run(&encodeChunks, std::move(chunks));
        const QByteArray content = co_await encoding;
        QCoro::Task<void> writing = NotebookFiles::writeWholeInTurn(file, content);
        co_await writing;
        co_return failure;
    } catch (...) {
        failure = SilentReport::describe(std::current_exception());
    }
    LogService::log(QStringLiteral("❌ [RagKnowledgeService] Mobile custom chunks save failed: ") + failure);
    co_return failure;
}

bool RagKnowledgeService::_isGarbageDatabase(const QList<RagChunk> &chunks)
{
    if (chunks.isEmpty())
        return false;
    const qsizetype sample = std::min<qsizetype>(chunks.size(), 50);
    const auto suspicious = std::count_if(chunks.cbegin(), chunks.cbegin() + sample, [](const RagChunk &chunk) {
        return chunk.document.contains(QStringLiteral("%PDF-")) ||
               chunk.document.contains(QStringLiteral("/Filter/FlateDecode")) ||
               chunk.id.contains(QStringLiteral("_c0_c0"));
    });
    return suspicious > 10;
}
