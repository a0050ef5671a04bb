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
#include <cmath>
#include <limits>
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
// characters are words of their own. Pages are added as they are read: a page range
// knows the words of the pages it read, not the book's.
class PdfPageWords {
public:
    // How a label must stand on a page to be found there.
    enum class Where {
        heading, // filling its line or lines, after their numbering: a title heading its section
        anywhere // in the text: an index's term
    };

    explicit PdfPageWords(int pageCount) : m_pages(pageCount), m_added(pageCount, false) {}

    // A page's words, once per page; an empty text adds a page without words.
    void add(int pageIndex, const QString &text);
    bool added(int pageIndex) const { return m_added[pageIndex]; }
    int pagesAdded() const { return m_pagesAdded; }
    int pageCount() const { return int(m_pages.size()); }
    // Whether the label stands on an added page (0-based) as `where` says.
    bool holdsOn(const QString &label, Where where, int pageIndex) const;
    // The pages added (0-based) on which the label stands as `where` says, `ownPage`
    // left out (a page never names itself), in order.
    QList<int> pagesHolding(const QString &label, Where where, int ownPage) const;

private:
    struct Page {
        QList<int> words;
        QList<quint8> marks; // per word: starts its line after the numbering, ends its line
    };

    QList<int> labelWords(const QString &label, Where where) const;
    bool holds(const Page &page, const QList<int> &words, Where where) const;

    QHash<QString, int> m_ids;
    QList<QList<int>> m_pagesOf; // per word: the 0-based pages holding it, each once
    QList<Page> m_pages;
    QList<bool> m_added;
    int m_pagesAdded = 0;
};

void PdfPageWords::add(int pageIndex, const QString &text)
{
    m_added[pageIndex] = true;
    ++m_pagesAdded;
    Page &page = m_pages[pageIndex];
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

bool PdfPageWords::holdsOn(const QString &label, Where where, int pageIndex) const
{
    const QList<int> words = labelWords(label, where);
    return !words.isEmpty() && holds(m_pages[pageIndex], words, where);
}

QList<int> PdfPageWords::pagesHolding(const QString &label, Where where, int ownPage) const
{
    const QList<int> words = labelWords(label, where);
    QList<int> found;
    if (words.isEmpty())
        return found;
    const auto rarest = std::min_element(words.cbegin(), words.cend(), [this](int a, int b) {
        return m_pagesOf[a].size() < m_pagesOf[b].size();
    });
    for (const int page : m_pagesOf[*rarest]) {
        if (page != ownPage && holds(m_pages[page], words, where))
            found.append(page);
    }
    std::sort(found.begin(), found.end());
    return found;
}

// --- whether a page's references beat chance ---

// The chance that at least `wanted` of independent events happen, each with its own
// chance (the Poisson binomial tail, summed exactly).
double chanceOfAtLeast(const QList<double> &chances, int wanted)
{
    if (wanted <= 0)
        return 1.0;
    QList<double> ways(chances.size() + 1, 0.0); // ways[k]: the chance that k happen so far
    ways[0] = 1.0;
    for (qsizetype i = 0; i < chances.size(); ++i) {
        const double p = std::clamp(chances[i], 0.0, 1.0);
        for (qsizetype k = i + 1; k > 0; --k)
            ways[k] = ways[k] * (1 - p) + ways[k - 1] * p;
        ways[0] *= 1 - p;
    }
    double tail = 0;
    for (qsizetype k = wanted; k < ways.size(); ++k)
        tail += ways[k];
    return std::min(tail, 1.0);
}

// A range of pages is looked for on its first few: an index's "12-96" says little.
constexpr int widestItem = 12;

// The pages a reference names under an offset (file page = printed page + offset), one
// window per named page or range, widened by `slack` pages on either side.
std::pair<int, int> windowOf(std::pair<int, int> item, int offset, int slack)
{
    return {item.first + offset - slack, std::min(item.second, item.first + widestItem - 1) + offset + slack};
}

// A reference's chance of being found on pages drawn at random: from the share of the
// pages known that hold its label, leaving out the pages it names under any offset
// tried (there a real contents' title or an index's term stands by design), and
// counting one more page that holds it, so that a label no other page holds still has
// a chance. `lookedAt`: the part of its pages it is looked for on, with its own
// `needed` (the whole reference where none is given). `morePages`: pages still to be
// read, counted as not holding the label (the least chance they may leave it).
double chanceOf(const PdfReference &reference, PdfPageWords::Where where, int slack, const QList<int> &offsets,
                const PdfPageWords &words, int ownPage, const PdfReference *lookedAt = nullptr, int morePages = 0)
{
    QSet<int> named; // 0-based
    for (const auto &item : reference.pages) {
        for (const int offset : offsets) {
            const auto [low, high] = windowOf(item, offset, slack);
            for (int page = std::max(1, low); page <= std::min(words.pageCount(), high); ++page)
                named.insert(page - 1);
        }
    }
    const QList<int> holding = words.pagesHolding(reference.label, where, ownPage);
    const auto heldElsewhere =
        std::count_if(holding.cbegin(), holding.cend(), [&named](int page) { return !named.contains(page); });
    int elsewhere = words.pagesAdded() - (words.added(ownPage) ? 1 : 0);
    for (const int page : std::as_const(named))
        elsewhere -= words.added(page) ? 1 : 0;
    const double share = std::min(1.0, (double(heldElsewhere) + 1.0) / (std::max(elsewhere, 0) + morePages + 1.0));
    const auto pagesCovering = [](QList<std::pair<int, int>> windows) {
        std::sort(windows.begin(), windows.end());
        int covered = 0;
        int coveredTo = std::numeric_limits<int>::min();
        for (const auto &[low, high] : windows) {
            covered += std::max(0, high - std::max(low, coveredTo + 1) + 1);
            coveredTo = std::max(coveredTo, high);
        }
        return covered;
    };
    const PdfReference &looked = lookedAt ? *lookedAt : reference;
    if (looked.needed == 1) {
        // Any of its pages: the chance of the pages they cover together.
        QList<std::pair<int, int>> windows;
        for (const auto &item : looked.pages)
            windows.append(windowOf(item, 0, slack));
        return 1.0 - std::pow(1.0 - share, pagesCovering(windows));
    }
    QList<double> itemChances;
    for (const auto &item : looked.pages)
        itemChances.append(1.0 - std::pow(1.0 - share, pagesCovering({windowOf(item, 0, slack)})));
    return chanceOfAtLeast(itemChances, looked.needed);
}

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
    int furniture = 0;          // an index's letter headings and "see" lines, which name no page
    QList<int> pages;           // arabic numbers that end leaders or stand on a line of their own, in order
    QList<int> romanPages;      // the same in roman numerals
    bool pageOutside = false;   // one of those names no page of the document
    QList<LeaderLine> leaderLines;
    QList<int> lonePages;       // arabic pages on lines of their own, in order
    QList<PdfReference> entryLines; // entries: the term and the pages it names
    QList<LeaderLine> titlesBare; // numbered titles without leaders or a page: "2.1 VLANs and Trunks"
    int entryRests = 0;         // lines of pages alone that go on from an entry above them
    int proseSentences = 0;     // sentences on the lines that are no part of a list
    int proseLength = 0;

    // Prose below (or above) a list: a chapter's opening with its own contents, a note
    // under an index. The page is content, its list with it.
    bool prose() const { return proseSentences >= 2 && proseLength >= 240; }

    // The leaders end in pages of the document.
    bool leadersNamePages() const { return !pageOutside && !(pages.isEmpty() && romanPages.isEmpty()); }
    // ... and those pages rise as a book's do, roman and arabic each on their own.
    bool pagesRise() const { return shareInOrder(pages) >= 0.75 && shareInOrder(romanPages) >= 0.75; }
    // Most lines are entries (an index's letters and "see" lines and the rest of wrapped
    // entries aside), some name several pages or a range, and hardly any names a page the
    // document lacks or one after this page (a sorted list of ports or values does), in
    // whatever order the lines come: sub-entries and two columns read across break the
    // alphabet.
    bool entriesShapeAnIndex() const
    {
        return entries >= 6 && entries * 2 >= lines - furniture - entryRests && entriesWithSeveral > 0 &&
               entriesOutside * 20 <= entries && entriesAhead * 20 <= entries;
    }
};

// A page's own printed number, on a line of its own among its first or last two lines
// ("12", "- 12 -", "xiv"): the index of that line, or -1.
struct OwnNumber {
    int line = -1;
    int arabic = 0;
    int roman = 0;
};

QString romanNumeralOf(int value)
{
    static constexpr std::pair<int, const char16_t *> parts[] = {
        {1000, u"m"}, {900, u"cm"}, {500, u"d"}, {400, u"cd"}, {100, u"c"}, {90, u"xc"}, {50, u"l"},
        {40, u"xl"},  {10, u"x"},   {9, u"ix"},  {5, u"v"},    {4, u"iv"},  {1, u"i"}};
    QString numeral;
    for (const auto &[worth, letters] : parts) {
        for (; value >= worth; value -= worth)
            numeral += QString::fromUtf16(letters);
    }
    return numeral;
}

// "12", "- 12 -", "xiv" (lower case, as written: "mix" and "did" are words): the number.
OwnNumber pageNumberLine(QStringView line)
{
    OwnNumber number;
    while (!line.isEmpty() && (line.front() == u'-' || line.front() == u'\u2013' || line.front().isSpace()))
        line = line.sliced(1);
    while (!line.isEmpty() && (line.back() == u'-' || line.back() == u'\u2013' || line.back().isSpace()))
        line = line.chopped(1);
    if (line.isEmpty() || line.size() > 8)
        return number;
    if (std::all_of(line.begin(), line.end(), [](QChar c) { return c.isDigit(); })) {
        number.arabic = line.size() <= 4 ? line.toInt() : 0;
    } else if (std::all_of(line.begin(), line.end(), [](QChar c) { return QStringView(u"ivxlcdm").contains(c); })) {
        const int value = romanValue(line);
        number.roman = romanNumeralOf(value) == line ? value : 0;
    }
    return number;
}

template<typename Lines>
OwnNumber ownNumberOf(const Lines &lines)
{
    const qsizetype size = lines.size();
    // The foot first: a header's number is rarer than a footer's.
    for (const qsizetype at : {size - 1, size - 2, qsizetype(0), qsizetype(1)}) {
        if (at < 0 || at >= size)
            continue;
        OwnNumber number = pageNumberLine(lines[at]);
        // A number under a smaller one (or as large) ends a column of contents' pages
        // read apart from their titles: the page's own number breaks their rise.
        const bool inColumn = number.arabic > 0 && at > 0 && pageNumberLine(lines[at - 1]).arabic > 0 &&
                              pageNumberLine(lines[at - 1]).arabic <= number.arabic;
        if (!inColumn && (number.arabic > 0 || number.roman > 0)) {
            number.line = int(at);
            return number;
        }
    }
    return {};
}

OwnNumber ownNumberOf(const QString &text)
{
    QList<QStringView> lines;
    for (const QStringView line : QStringView(text).split(u'\n')) {
        if (!line.trimmed().isEmpty())
            lines.append(line.trimmed());
    }
    return ownNumberOf(lines);
}

bool dotsOnly(QStringView line)
{
    return std::all_of(line.begin(), line.end(), [](QChar c) { return c == u'.' || c.isSpace(); });
}

// An index's letter heading ("A") or a cross-reference ("ACL, see access list",
// "see also trunk").
bool indexFurniture(QStringView line)
{
    if (line.size() == 1)
        return line.front().isUpper();
    return line.startsWith(u"see ", Qt::CaseInsensitive) || line.contains(u", see ", Qt::CaseInsensitive) ||
           line.contains(u"(see ", Qt::CaseInsensitive);
}

// Sentences: a full stop, "!" or "?" after a word and before a blank or the end, and
// the ideographic ones.
int sentenceEnds(const QString &text)
{
    int count = 0;
    const qsizetype size = text.size();
    for (qsizetype i = 1; i < size; ++i) {
        const QChar c = text[i];
        if (c == u'\u3002' || c == u'\uff01' || c == u'\uff1f') {
            ++count;
        } else if ((c == u'.' || c == u'!' || c == u'?') && (i + 1 == size || text[i + 1].isSpace()) &&
                   (text[i - 1].isLetter() || text[i - 1] == u')' || text[i - 1] == u'"')) {
            ++count;
        }
    }
    return count;
}

// A line longer than this is prose: no contents line, index entry or pair of entries
// set side by side runs so long, and the lines below are read once, from their end.
constexpr qsizetype listLineLength = 240;
// An index's term, or a contents' title before its page, is at most this long.
constexpr qsizetype entryLength = 60;

bool leaderDot(QChar c)
{
    return c == u'.' || c == u'\u2026' || c == u'\u22ef' || c == u'\u00b7' || c == u'\u30fb' || c == u'\uff0e';
}

bool asciiDigit(QChar c) { return c >= u'0' && c <= u'9'; }

// Where a title's dot leaders start and the page at their end: a run of at least four
// dots, with or without a blank between them, to the line's end or a page number there
// (arabic, or roman in either case). Chinese and Japanese books set them as ellipses or
// middle dots; "……" in a sentence is two, too few. Read from the line's end.
struct LeaderEnd {
    qsizetype start = -1; // -1: none
    QStringView page;
};

LeaderEnd leaderOf(QStringView line)
{
    const auto dotsBefore = [line](qsizetype at) -> qsizetype {
        while (at > 0 && line[at - 1].isSpace())
            --at;
        int dots = 0;
        for (;;) {
            qsizetype before = at;
            if (dots > 0 && before > 0 && line[before - 1].isSpace())
                --before; // one blank between two dots
            if (before == 0 || !leaderDot(line[before - 1]))
                break;
            at = before - 1;
            ++dots;
        }
        return dots >= 4 ? at : -1;
    };
    const qsizetype end = line.size();
    qsizetype number = end;
    while (number > 0 && asciiDigit(line[number - 1]))
        --number;
    if (number == end)
        while (number > 0 && QStringView(u"ivxlcdmIVXLCDM").contains(line[number - 1]))
            --number;
    if (number < end && (!asciiDigit(line[end - 1]) || end - number <= 4)) {
        if (const qsizetype start = dotsBefore(number); start >= 0)
            return {start, line.sliced(number)};
    }
    return {dotsBefore(end), {}};
}

// The last dots of a leader whose other dots were read as a column apart (" . ."); its
// page stands apart too.
LeaderEnd leaderRestOf(QStringView line)
{
    qsizetype at = line.size();
    int pairs = 0;
    while (at >= 2 && line[at - 1] == u'.' && line[at - 2].isSpace()) {
        at -= 2;
        ++pairs;
    }
    return {pairs >= 2 ? at : -1, {}};
}

// The index entries of a line: terms each followed by the pages of the document it
// names, after commas ("adjacency, 210-214, 220", "term, sub-term, 12", "DHCP 67, 68"),
// one or two to a line where two columns are read across. A line of pages alone goes
// on from an entry above it, not always the line above: poppler reads an index's two
// columns line by line across, so an entry's wrapped pages may stand after a line of
// the other column.
struct LineEntries {
    QList<PdfReference> entries;
    int leadingPages = 0;  // pages before the first term: the rest of an entry above
    bool endsInPages = false;
    bool outside = false;  // it ends in a number that is no page of the document
    bool open = false;     // it ends in "," or a dash: the entry goes on below
    bool digitsInTerms = false;
    bool pagesOnly = false; // no term at all
};

LineEntries entriesOf(QStringView line, int lastPage)
{
    LineEntries found;
    const QChar last = line.back();
    found.open = last == u',' || last == u'-' || last == u'\u2013';
    if (found.open)
        line.chop(1);
    const auto pageOf = [lastPage](QStringView item) -> std::optional<std::pair<int, int>> {
        const std::optional<std::pair<int, int>> range = pageRangeOf(item);
        if (range && range->first >= 1 && range->first <= range->second && range->second <= lastPage)
            return range;
        return std::nullopt;
    };
    QString term;
    QList<std::pair<int, int>> pages;
    const auto close = [&] {
        if (!term.isEmpty() && !pages.isEmpty())
            found.entries.append({term, pages, int(pages.size() + 1) / 2});
        else if (term.isEmpty())
            found.leadingPages += int(pages.size());
        term.clear();
        pages.clear();
    };
    const QList<QStringView> items = line.split(u',');
    for (qsizetype i = 0; i < items.size(); ++i) {
        QStringView item = items[i].trimmed();
        if (item.isEmpty())
            continue;
        if (const auto page = pageOf(item)) {
            pages.append(*page);
            found.endsInPages = true;
            continue;
        }
        found.endsInPages = false;
        // "DHCP 67": a term and its first page, without a comma between them.
        const qsizetype blank = item.lastIndexOf(u' ');
        std::optional<std::pair<int, int>> firstPage;
        if (blank > 0 && (i + 1 == items.size() || pageOf(items[i + 1].trimmed())))
            firstPage = pageOf(item.sliced(blank + 1));
        if (!pages.isEmpty())
            close();
        term += (term.isEmpty() ? QString() : QStringLiteral(", ")) +
                (firstPage ? item.first(blank).trimmed() : item).toString();
        if (firstPage) {
            pages.append(*firstPage);
            found.endsInPages = true;
        }
    }
    if (!found.endsInPages) {
        // A term and a number that is no page: "RFC 1918", a port, a year.
        const qsizetype blank = line.lastIndexOf(u' ');
        const QStringView tail = line.sliced(blank + 1).trimmed();
        found.outside = !tail.isEmpty() && pageRangeOf(tail.back() == u',' ? tail.chopped(1) : tail).has_value();
        found.entries.clear();
        return found;
    }
    found.pagesOnly = term.isEmpty() && found.entries.isEmpty();
    close();
    for (const PdfReference &entry : std::as_const(found.entries))
        found.digitsInTerms = found.digitsInTerms || hasDigit(entry.label);
    // A value before pages ("255.255.255.0, 24") is no term.
    found.entries.removeIf([](const PdfReference &entry) { return !hasLetter(entry.label); });
    return found;
}

// A short line that starts with a section's or chapter's number and goes on in words.
bool numberedTitle(QStringView line)
{
    if (line.size() > 2 * entryLength)
        return false;
    const QList<QStringList> lines = wordLines(line.toString());
    const QStringList &words = lines.first();
    const qsizetype numbering = numberingLength(words);
    return numbering > 0 && numbering < words.size() && std::any_of(words.cbegin() + numbering, words.cend(), hasLetter);
}

// `lastPageBefore`: the last page an index on this page may name.
LineShape lineShapeOf(const QString &text, int lastPage, int lastPageBefore)
{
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
    QList<QStringView> lines;
    int dotLines = 0;
    for (QStringView line : QStringView(text).split(u'\n')) {
        line = line.trimmed();
        if (line.isEmpty())
            continue;
        if (dotsOnly(line)) {
            ++dotLines; // a leader's dots read apart from their titles: a column of their own
            continue;
        }
        lines.append(line);
    }
    int pagesAlone = 0; // lines of pages and nothing else
    int openLines = 0;  // lines whose entry goes on below
    QString prose;      // the lines that are none of the list's
    // The page's own number is no entry's: a contents page numbered "iv" names "vii".
    const int ownLine = ownNumberOf(lines).line;
    for (qsizetype at = 0; at < lines.size(); ++at) {
        const QStringView line = lines[at];
        ++shape.lines;
        if (at == ownLine)
            continue;
        if (line.size() > listLineLength) {
            prose += line.toString() + u'\n';
            continue;
        }
        if (indexFurniture(line)) {
            ++shape.furniture;
            continue;
        }
        QStringView begun = std::exchange(titleBegun, QStringView());
        LeaderEnd leader = leaderOf(line);
        // Where the leaders' dots stand apart, a title keeps only a few of them.
        if (leader.start < 0 && dotLines >= 4)
            leader = leaderRestOf(line);
        if (leader.start >= 0 && hasLetter(line.first(leader.start))) {
            ++shape.leaders;
            LeaderLine entry{line.first(leader.start).toString()};
            if (!begun.isEmpty() && !entry.title.front().isDigit())
                entry.title = begun.toString() + u' ' + entry.title;
            const QStringView page = leader.page;
            if (!page.isEmpty()) {
                notePage(page.front().isDigit() ? page : QStringView(), page, false);
                entry.roman = !page.front().isDigit();
                entry.page = entry.roman ? romanValue(page) : page.toInt();
            }
            shape.leaderLines.append(std::move(entry));
            continue;
        }
        // A leader's last dot may stay with its page (". 992").
        QStringView bare = line;
        while (bare.size() > 1 && (bare.front() == u'.' || bare.front().isSpace()))
            bare = bare.sliced(1);
        const QRegularExpressionMatch lone =
            bare.size() <= 8 ? EcmaRegex::match(p.lonePage, bare.toString()) : QRegularExpressionMatch();
        if (lone.hasMatch()) {
            notePage(lone.capturedView(1), lone.capturedView(2), true);
            const int page = lone.capturedView(1).toInt();
            if (page >= 1 && page <= lastPage) {
                shape.lonePages.append(page);
                ++pagesAlone;
            }
            continue;
        }
        const LineEntries found = entriesOf(line, lastPage);
        openLines += found.open ? 1 : 0;
        // A title whose page stands apart; one that ends in a number ("Topic 2") reads as
        // an entry too.
        if ((!found.endsInPages || (found.entries.size() == 1 && found.leadingPages == 0)) && numberedTitle(line))
            shape.titlesBare.append({line.toString()});
        if (!found.endsInPages) {
            shape.entriesOutside += found.outside && hasLetter(line) ? 1 : 0;
            if (line.front().isDigit() && hasLetter(line))
                titleBegun = line;
            else if (!found.outside)
                prose += line.toString() + u'\n';
            continue;
        }
        // A line of pages alone ("12, 45-47, 101"), or terms and their pages; a value in
        // a term ("255.255.255.0 ...... 24") makes them values too.
        if (!found.digitsInTerms)
            ++shape.pageLines;
        if (found.entries.isEmpty()) {
            pagesAlone += found.pagesOnly ? 1 : 0;
            continue;
        }
        if (std::ranges::any_of(found.entries, [](const PdfReference &entry) { return entry.label.size() > entryLength; })) {
            prose += line.toString() + u'\n';
            continue;
        }
        for (const PdfReference &entry : found.entries) {
            const QChar start = entry.label.front().toCaseFolded();
            if (shape.entries > 0 && start >= previousStart)
                ++shape.entriesInOrder;
            previousStart = start;
            ++shape.entries;
            int highest = 0;
            for (const auto &item : entry.pages)
                highest = std::max(highest, item.second);
            shape.entriesWithSeveral += entry.pages.size() > 1 || entry.pages.first().first != entry.pages.first().second;
            shape.entriesAhead += highest > lastPageBefore ? 1 : 0;
            shape.entryLines.append(entry);
        }
        // Two entries read across two columns are one line of the page, as one is.
        shape.lines += int(found.entries.size()) - 1;
    }
    // The rest of entries that went on below are no lines of their own.
    shape.entryRests = std::min(pagesAlone, openLines);
    shape.proseSentences = sentenceEnds(prose);
    shape.proseLength = int(prose.size());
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
    // A list with prose below it is no contents or index to leave out: the prose is the
    // body's.
    bool leaderPage = !shape.prose() && ((shape.leaders >= 4 && shape.leaders * 5 >= shape.lines) ||
                                         (shape.leaders > 1 && chapters > 1) || (parts > 1 && shape.leaders > 0));
    // Contents set without leaders, their pages read as a column apart: numbered titles
    // and lone pages, at least one page for every two titles, make most of the lines.
    const auto titles = qsizetype(shape.titlesBare.size());
    if (!leaderPage && !shape.prose() && shape.leaders < 4 && titles >= 4 && shape.lonePages.size() * 2 >= titles &&
        (titles + shape.lonePages.size() + shape.leaders) * 5 >= shape.lines * 4) {
        leaderPage = true;
        page.shape.leaderLines += shape.titlesBare;
    }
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
    // An index: its entries' shape, and on its own (no book around it to tell the back
    // matter) in alphabetical order. Behind a book's body its references decide.
    if (!shape.prose() && shape.entriesShapeAnIndex()) {
        if (shape.entriesInOrder * 5 >= (shape.entries - 1) * 4)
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

// --- where a book puts its contents and index ---

// A page left out as contents or an index must have its references found more often
// than this chance allows, over all the offsets tried: one page in ten thousand whose
// lines name pages at random (a table of values, ports, distances) would be.
constexpr double chanceAllowed = 1e-4;

// How far into a book its front matter may run, and how far from its end its back matter
// may start: a few pages, and a tenth of a long book.
int aFewPages(int pageCount) { return 10 + pageCount / 10; }

// The pages of one document as the page filter reads them: each page is read once, when
// a rule needs it, so that a page range reads its own pages, the few at either end that
// tell where the book's body starts and ends, and the pages its references name.
class PdfBook {
public:
    // first to last: the pages the import reads whatever the filter needs.
    PdfBook(int pageCount, int first, int last, const std::function<std::optional<QString>(int)> &pageText)
        : m_count(pageCount), m_first(first), m_last(last), m_pageText(pageText), m_texts(pageCount),
          m_read(pageCount, false), m_judged(pageCount), m_own(pageCount), m_prose(pageCount, -1)
    {}

    int pageCount() const { return m_count; }
    int pagesRead() const { return int(m_readInOrder.size()); }

    // A page's text, read once. Once a page beyond first to last fails to read, no other
    // page beyond them is read: a damaged book is tried once per import, and its pages
    // beyond the range count as empty (a page without text is never contents or prose).
    const QString &text(int page)
    {
        if (!m_read[page] && !(m_failedBeyond && (page < m_first || page > m_last))) {
            m_read[page] = true;
            std::optional<QString> read = m_pageText(page);
            m_failedBeyond = m_failedBeyond || (!read && (page < m_first || page > m_last));
            m_texts[page] = read.value_or(QString()).trimmed();
            m_readInOrder.append(page);
            if (m_words)
                m_words->add(page, m_texts[page]);
        }
        return m_texts[page];
    }

    // Whether the page's text is known without reading it again: read, or beyond a
    // damaged book's range and so empty.
    bool known(int page) const { return m_read[page] || (m_failedBeyond && (page < m_first || page > m_last)); }
    bool allKnown() const
    {
        for (int page = 0; page < m_count; ++page) {
            if (!known(page))
                return false;
        }
        return true;
    }

    // The page's own printed number, if it shows one.
    const OwnNumber &ownNumber(int page)
    {
        if (!m_own[page])
            m_own[page] = ownNumberOf(text(page));
        return *m_own[page];
    }

    const PageJudgement &judgement(int page)
    {
        if (!m_judged[page])
            m_judged[page] = judgePage(text(page), page, m_count);
        return *m_judged[page];
    }

    // The body's prose: sentences (a title page's blurb has a few), on a page that reads
    // as nothing else, is not numbered in roman numerals, as front matter is, and is no
    // copyright notice.
    bool prose(int page)
    {
        if (m_prose[page] < 0) {
            static const QStringList notices = {QStringLiteral("copyright"), QStringLiteral("all rights reserved"),
                                                QStringLiteral("isbn")};
            const PageJudgement &judged = judgement(page);
            m_prose[page] = judged.kind == PdfPageType::content && judged.check == PageJudgement::Check::none &&
                            sentenceEnds(text(page)) >= 4 && ownNumber(page).roman == 0 &&
                            containedCount(notices, text(page).toLower()) == 0;
        }
        return m_prose[page] > 0;
    }

    // The front matter: the pages before the body's first run of prose (two pages in a
    // row), where that run starts within the first few pages; none where it does not.
    int frontEnd()
    {
        if (!m_frontEnd) {
            m_frontEnd = 0;
            const int limit = std::min(aFewPages(m_count), m_count - 1);
            for (int i = 0; i < limit; ++i) {
                if (prose(i) && prose(i + 1)) {
                    m_frontEnd = i;
                    break;
                }
            }
        }
        return *m_frontEnd;
    }

    // The back matter: the pages after the body's last run of prose, where that run ends
    // within the last few pages; none (the page count) where it does not.
    int backStart()
    {
        if (!m_backStart) {
            m_backStart = m_count;
            const int limit = std::max(1, m_count - 1 - aFewPages(m_count));
            for (int i = m_count - 1; i >= limit; --i) {
                if (prose(i) && prose(i - 1)) {
                    m_backStart = i + 1;
                    break;
                }
            }
        }
        return *m_backStart;
    }

    // Pages spread over the book, to learn what the pages read so far do not settle (the
    // printed page offset, how common a label is): the next few of at most 32 (or of a
    // short book's every page), each few spread over the whole book. False once all are
    // read.
    bool readMoreSample()
    {
        constexpr int few = 4;
        const int size = std::min(m_count, samplePages);
        if (m_sampleRead >= size)
            return false;
        for (const int end = std::min(m_sampleRead + few, size); m_sampleRead < end; ++m_sampleRead) {
            if (m_count <= samplePages) {
                text(m_sampleRead);
                continue;
            }
            int spread = 0; // the five bits reversed: each few lands all over the book
            for (int bit = 0; bit < 5; ++bit)
                spread |= ((m_sampleRead >> bit) & 1) << (4 - bit);
            text(int((2 * qint64(spread) + 1) * m_count / (2 * samplePages)));
        }
        return true;
    }
    int sampleLeft() const { return std::min(m_count, samplePages) - m_sampleRead; }

    // The words of every page read so far, and of each page read from now on.
    PdfPageWords &words()
    {
        if (!m_words) {
            m_words.emplace(m_count);
            for (const int page : std::as_const(m_readInOrder))
                m_words->add(page, m_texts[page]);
        }
        return *m_words;
    }

    // The offset between printed and file page numbers (file page = printed page +
    // offset) that the book's own page numbers tell, arabic or roman: most of the pages
    // read that carry one agree on it, two at least. Contents and index pages do not
    // count: their last lines are entries' pages.
    std::optional<int> printedOffset(bool roman)
    {
        QHash<int, int> votes;
        int voters = 0;
        for (const int page : std::as_const(m_readInOrder)) {
            if (judgement(page).check != PageJudgement::Check::none)
                continue;
            const OwnNumber own = ownNumber(page);
            const int number = roman ? own.roman : own.arabic;
            if (number > 0) {
                ++votes[page + 1 - number];
                ++voters;
            }
        }
        const auto best = std::max_element(votes.cbegin(), votes.cend());
        if (best == votes.cend() || *best < 2 || *best * 2 <= voters)
            return std::nullopt;
        return best.key();
    }

private:
    int m_count;
    int m_first;
    int m_last;
    bool m_failedBeyond = false;
    const std::function<std::optional<QString>(int)> &m_pageText;
    QStringList m_texts;
    QList<bool> m_read;
    QList<int> m_readInOrder;
    QList<std::optional<PageJudgement>> m_judged;
    QList<std::optional<OwnNumber>> m_own;
    QList<qint8> m_prose;
    std::optional<int> m_frontEnd;
    std::optional<int> m_backStart;
    static constexpr int samplePages = 32;
    int m_sampleRead = 0; // of the sample's pages
    std::optional<PdfPageWords> m_words;
};

// The offsets a page's references are followed under: the one the book's page numbers
// tell, else the one its contents checked out under, else a few pages either side of
// none (a book numbered from its cover) and of the front matter's length (a book
// numbered from its body). Never the best of every offset a long book allows: tried
// often enough, a table's labels line up with some.
QList<int> offsetsAllowed(PdfBook &book, bool roman, std::optional<int> contentsOffset)
{
    std::optional<int> printed = book.printedOffset(roman);
    while (!printed && book.readMoreSample())
        printed = book.printedOffset(roman);
    if (printed)
        return {*printed};
    if (!roman && contentsOffset)
        return {*contentsOffset};
    QList<int> offsets;
    for (int offset = -2; offset <= 3; ++offset)
        offsets.append(offset);
    const int front = roman ? 0 : book.frontEnd();
    for (int offset = front - 3; offset <= front + 3; ++offset) {
        if (!offsets.contains(offset))
            offsets.append(offset);
    }
    return offsets;
}

// References of one page followed under some offsets.
struct ReferenceGroup {
    QList<PdfReference> references;
    QList<int> offsets;
};

// How a reference is found under an offset: its label on `needed` of the pages it
// names, each named page looked at first and the pages beside it (`slack`) only where
// it is not there. Reads the pages it looks at.
enum class Found { no, beside, onNamedPages };

Found foundUnder(PdfBook &book, const PdfReference &reference, PdfPageWords::Where where, int slack, int offset,
                 int ownPage)
{
    const auto holdsOn = [&](int page) {
        if (page < 1 || page > book.pageCount() || page - 1 == ownPage)
            return false;
        book.text(page - 1);
        return book.words().holdsOn(reference.label, where, page - 1);
    };
    // Without slack the verdict is the same whatever the order the named pages are looked
    // at in: those already read cost nothing and go first.
    QList<std::pair<int, int>> named = reference.pages;
    if (slack == 0) {
        std::stable_partition(named.begin(), named.end(), [&](std::pair<int, int> item) {
            const auto [low, high] = windowOf(item, offset, 0);
            for (int page = low; page <= high; ++page) {
                if (page >= 1 && page <= book.pageCount() && !book.known(page - 1))
                    return false;
            }
            return true;
        });
    }
    int items = 0;
    bool beside = false;
    for (qsizetype at = 0; at < named.size(); ++at) {
        // Too few named pages left to reach `needed`: none of them need be read.
        if (items + (named.size() - at) < reference.needed)
            break;
        const auto [low, high] = windowOf(named[at], offset, 0);
        bool found = false;
        for (int page = low; page <= high && !found; ++page)
            found = holdsOn(page);
        for (int away = 1; away <= slack && !found; ++away) {
            found = holdsOn(low - away) || holdsOn(high + away);
            beside = beside || found;
        }
        items += found ? 1 : 0;
        if (items >= reference.needed)
            return beside ? Found::beside : Found::onNamedPages;
    }
    return Found::no;
}

// How many references fewer than the best offset an offset may find before it drops out.
constexpr int behindBest = 3;

// What each offset of each group found of the references followed so far; an offset that
// finds `behindBest` fewer than the best of its group drops out of the running.
class OffsetTally {
public:
    explicit OffsetTally(const QList<ReferenceGroup> &groups) : m_groups(groups)
    {
        for (const ReferenceGroup &group : groups) {
            m_found.append(QList<int>(group.offsets.size(), 0));
            m_onNamedPages.append(QList<int>(group.offsets.size(), 0));
            m_running.append(QList<bool>(group.offsets.size(), true));
        }
    }

    // Follows one reference of group g under each offset still in the running.
    void follow(PdfBook &book, qsizetype g, const PdfReference &reference, PdfPageWords::Where where, int slack,
                int ownPage)
    {
        const ReferenceGroup &group = m_groups[g];
        for (qsizetype o = 0; o < group.offsets.size(); ++o) {
            if (!m_running[g][o])
                continue;
            const Found found = foundUnder(book, reference, where, slack, group.offsets[o], ownPage);
            m_found[g][o] += found != Found::no ? 1 : 0;
            m_onNamedPages[g][o] += found == Found::onNamedPages ? 1 : 0;
        }
        const QList<int> &counts = m_found[g];
        const int best = *std::max_element(counts.cbegin(), counts.cend());
        for (qsizetype o = 0; o < counts.size(); ++o)
            m_running[g][o] = m_running[g][o] && counts[o] + behindBest >= best;
    }

    // Found under each group's best offset, added up.
    int mostFound() const
    {
        int found = 0;
        for (const QList<int> &counts : m_found)
            found += counts.isEmpty() ? 0 : *std::max_element(counts.cbegin(), counts.cend());
        return found;
    }

    // The first group's offset: the one that finds the most, and of those the most on the
    // very pages named; none where it found nothing.
    void noteOffsetFound(std::optional<int> *offsetFound) const
    {
        if (!offsetFound || m_found.isEmpty())
            return;
        const QList<int> &found = m_found.first();
        const QList<int> &onNamedPages = m_onNamedPages.first();
        qsizetype best = 0;
        for (qsizetype o = 1; o < found.size(); ++o) {
            if (std::pair{found[o], onNamedPages[o]} > std::pair{found[best], onNamedPages[best]})
                best = o;
        }
        if (!found.isEmpty() && found[best] > 0)
            *offsetFound = m_groups.first().offsets[best];
    }

private:
    const QList<ReferenceGroup> &m_groups;
    QList<QList<int>> m_found;
    QList<QList<int>> m_onNamedPages; // found without the slack: tells apart offsets the slack ties
    QList<QList<bool>> m_running;
};

// Whether a page's references beat chance where the book's pages are not all read (a
// page range): as below, each page a reference names counting for itself. Its pages are
// looked at one at a time, in an order that does not depend on what they hold: those
// read already first, then those that cost the fewest reads, spread over the
// references. More than half of those looked at must hold their label, and finding so
// many on pages drawn at random must be rarer than `chanceAllowed` over the offsets
// tried and every page named (the verdict may be taken at any of them), or over the
// offsets alone once all are looked at, where more than half of all hold their label.
// Each page's chance comes from the pages read when it is looked at: the range's own,
// the ends that were looked at, the pages other references name (the body's pages,
// apart from this label) and those spread over the book that were read to learn the
// printed page offset or before giving up. The verdict is taken as soon as it is sure
// or cannot be: a page range reads only the pages it needs.
bool namedPagesBeatChance(PdfBook &book, const QList<ReferenceGroup> &groups, PdfPageWords::Where where, int slack,
                          int pageIndex, std::optional<int> *offsetFound)
{
    struct Named {
        qsizetype group;
        qsizetype reference; // in its group
        PdfReference page;   // the label and one page or range it names, or all where any one will do
        double chance;       // as known before any is looked at
    };
    QList<Named> pending;
    double tries = 1;
    for (qsizetype g = 0; g < groups.size(); ++g) {
        if (groups[g].references.isEmpty())
            continue;
        for (qsizetype r = 0; r < groups[g].references.size(); ++r) {
            const PdfReference &reference = groups[g].references[r];
            // A reference found on any one of its pages (a title and the pages that may be
            // its) is looked at whole.
            const QList<std::pair<int, int>> pages = reference.needed == 1 ? QList<std::pair<int, int>>{} : reference.pages;
            for (const auto &item : pages) {
                Named named{g, r, {reference.label, {item}, 1}, 0};
                named.chance = chanceOf(reference, where, slack, groups[g].offsets, book.words(), pageIndex, &named.page);
                pending.append(std::move(named));
            }
            if (reference.needed == 1) {
                Named named{g, r, reference, 0};
                named.chance = chanceOf(reference, where, slack, groups[g].offsets, book.words(), pageIndex);
                pending.append(std::move(named));
            }
        }
        tries *= double(groups[g].offsets.size());
    }
    const auto all = int(pending.size());
    const double allowedEarly = chanceAllowed / (tries * double(std::max(all, 1)));
    const double allowed = chanceAllowed / tries;
    // The unread pages (1-based) a page named stands for, under the first offset.
    const auto unreadOf = [&](const Named &named) {
        QList<int> pages;
        for (const auto &item : named.page.pages) {
            const auto [low, high] = windowOf(item, groups[named.group].offsets.value(0), 0);
            for (int page = std::max(low, 1); page <= std::min(high, book.pageCount()); ++page) {
                if (!book.known(page - 1))
                    pages.append(page);
            }
        }
        return pages;
    };
    OffsetTally tally(groups);
    QList<QList<int>> looks; // per reference: its pages looked at
    for (const ReferenceGroup &group : groups)
        looks.append(QList<int>(group.references.size(), 0));
    QList<double> chances;   // of the pages looked at
    QList<double> remaining; // of those still to look at
    for (const Named &named : std::as_const(pending))
        remaining.append(named.chance);
    bool sure = false;
    while (!pending.isEmpty() && !sure) {
        // The next: the fewest reads, then the reference looked at the least, then the
        // pages that the most others name too, so that a read serves several.
        QList<QList<int>> unread;
        QHash<int, int> naming; // per unread page: how many of those pending name it
        for (const Named &named : std::as_const(pending)) {
            unread.append(unreadOf(named));
            for (const int page : std::as_const(unread.last()))
                ++naming[page];
        }
        qsizetype at = 0;
        std::tuple<qsizetype, int, int> cheapest{std::numeric_limits<qsizetype>::max(), 0, 0};
        for (qsizetype k = 0; k < pending.size(); ++k) {
            int shared = 0;
            for (const int page : std::as_const(unread[k]))
                shared += naming.value(page);
            const std::tuple<qsizetype, int, int> cost{unread[k].size(), looks[pending[k].group][pending[k].reference],
                                                       -shared};
            if (cost < cheapest) {
                cheapest = cost;
                at = k;
            }
        }
        const Named next = pending.takeAt(at);
        remaining.removeAt(at);
        ++looks[next.group][next.reference];
        const ReferenceGroup &group = groups[next.group];
        // Its chance from the pages read by now, which may be more than at first.
        chances.append(chanceOf(group.references[next.reference], where, slack, group.offsets, book.words(), pageIndex,
                                &next.page));
        tally.follow(book, next.group, next.page, where, slack, pageIndex);
        const int found = tally.mostFound();
        const double chance = chanceOfAtLeast(chances, found);
        sure = (found * 2 > int(chances.size()) && chance <= allowedEarly) ||
               (remaining.isEmpty() && found * 2 > all && chance <= allowed);
        // Even if every page left held its label, neither would do: on the chances known
        // so far, which shrink as more of the book is known. Unless they could not shrink
        // enough (were none of the sample's pages left to read to hold the labels), pages
        // spread over the book are read before giving up, a few at a time.
        const auto hopeless = [&](const QList<double> &left) {
            const int most = found + int(left.size());
            const double least = chanceOfAtLeast(chances + left, most);
            return least > allowed || (most * 2 <= all && least > allowedEarly);
        };
        const auto chancesLeft = [&](int morePages) {
            QList<double> left;
            for (const Named &named : std::as_const(pending)) {
                const ReferenceGroup &of = groups[named.group];
                left.append(chanceOf(of.references[named.reference], where, slack, of.offsets, book.words(), pageIndex,
                                     &named.page, morePages));
            }
            return left;
        };
        bool giveUp = !sure && hopeless(remaining);
        while (giveUp && book.sampleLeft() > 0 && !hopeless(chancesLeft(book.sampleLeft()))) {
            book.readMoreSample();
            remaining = chancesLeft(0);
            giveUp = hopeless(remaining);
        }
        if (giveUp)
            break;
    }
    tally.noteOffsetFound(offsetFound);
    return sure;
}

// Whether a page's references beat chance: more than half of its `lines` are found on
// the pages they name, under the offset (per group) that finds the most, and finding so
// many on pages drawn at random is rarer than `chanceAllowed`, multiplied by the offsets
// tried; or, before all are followed, more than half of those followed are found and
// their chance is that much rarer again for each line (the verdict may be taken at any
// of them). Each reference's chance comes from the whole book, every page of which is
// read (a whole import); otherwise the pages named decide one by one, above. The
// references are followed in turn, each under the offsets still in the running (one
// that finds three fewer than the best drops out), until the verdict is sure or cannot
// be.
bool beatChance(PdfBook &book, const QList<ReferenceGroup> &groups, PdfPageWords::Where where, int slack, int lines,
                int pageIndex, std::optional<int> *offsetFound = nullptr)
{
    if (!book.allKnown())
        return namedPagesBeatChance(book, groups, where, slack, pageIndex, offsetFound);
    struct Followed {
        qsizetype group;
        const PdfReference *reference;
        double chance;
    };
    QList<Followed> order;
    double tries = 1;
    for (qsizetype g = 0; g < groups.size(); ++g) {
        if (groups[g].references.isEmpty())
            continue;
        for (const PdfReference &reference : groups[g].references)
            order.append({g, &reference, chanceOf(reference, where, slack, groups[g].offsets, book.words(), pageIndex)});
        tries *= double(groups[g].offsets.size());
    }
    // References whose named pages were read already are followed first: in a page range
    // they cost no read; in a whole book every page is read and the order stays.
    const auto unread = [&](const Followed &followed) {
        int pages = 0;
        for (const auto &item : followed.reference->pages) {
            const auto [low, high] = windowOf(item, groups[followed.group].offsets.value(0), 0);
            for (int page = std::max(low, 1); page <= std::min(high, book.pageCount()); ++page)
                pages += book.known(page - 1) ? 0 : 1;
        }
        return pages;
    };
    std::ranges::stable_sort(order, std::less<>(), unread);
    // Taken before all are followed, the verdict may be taken at any line: each look is
    // allowed its share of the chance.
    const double allowedEarly = chanceAllowed / (tries * double(std::max(lines, 1)));
    const double allowed = chanceAllowed / tries;
    OffsetTally tally(groups);
    QList<double> chances;   // of the references followed
    QList<double> remaining; // of those still to follow
    for (const Followed &next : std::as_const(order))
        remaining.append(next.chance);
    bool sure = false;
    for (qsizetype at = 0; at < order.size() && !sure; ++at) {
        const Followed &next = order[at];
        tally.follow(book, next.group, *next.reference, where, slack, pageIndex);
        chances.append(next.chance);
        remaining.removeFirst();
        const int found = tally.mostFound();
        const double chance = chanceOfAtLeast(chances, found);
        sure = (found * 2 > int(chances.size()) && chance <= allowedEarly) ||
               (remaining.isEmpty() && found * 2 > lines && chance <= allowed);
        // Even if every reference left were found, neither would do.
        const int most = found + int(remaining.size());
        const double least = chanceOfAtLeast(chances + remaining, most);
        if (!sure && (least > allowed || (most * 2 <= lines && least > allowedEarly)))
            break;
    }
    tally.noteOffsetFound(offsetFound);
    return sure;
}

// A contents page in the front matter: its titles head the sections they name (or a page
// beside them), arabic and roman numbers each under their own offset.
bool contentsCheckOut(PdfBook &book, int pageIndex, std::optional<int> *offsetFound)
{
    const LineShape &shape = book.judgement(pageIndex).shape;
    constexpr int slack = 1;
    ReferenceGroup arabic;
    ReferenceGroup roman;
    // Pages that stand apart from their titles, on lines of their own, are read in an
    // order of their own (a column, blocks); sorted, they go with the titles in turn,
    // give or take the titles whose pages stand beside them and the lines that are no
    // leader.
    QList<int> apart = shape.lonePages;
    std::sort(apart.begin(), apart.end());
    const qsizetype titlesApart =
        std::count_if(shape.leaderLines.cbegin(), shape.leaderLines.cend(), [](const LeaderLine &line) { return line.page == 0; });
    const qsizetype spread = std::abs(apart.size() - titlesApart) + 2;
    qsizetype turn = 0;
    for (const LeaderLine &line : shape.leaderLines) {
        if (line.page > 0) {
            (line.roman ? roman : arabic).references.append({line.title, {{line.page, line.page}}});
        } else if (!apart.isEmpty()) {
            PdfReference title{line.title, {}};
            const qsizetype from = std::clamp<qsizetype>(turn - spread, 0, apart.size() - 1);
            const qsizetype to = std::clamp<qsizetype>(turn + spread, 0, apart.size() - 1);
            for (qsizetype at = from; at <= to; ++at) {
                if (at == from || apart[at] != apart[at - 1])
                    title.pages.append({apart[at], apart[at]});
            }
            arabic.references.append(std::move(title));
            ++turn;
        }
    }
    arabic.offsets = offsetsAllowed(book, false, std::nullopt);
    if (!roman.references.isEmpty())
        roman.offsets = offsetsAllowed(book, true, std::nullopt);
    return beatChance(book, {arabic, roman}, PdfPageWords::Where::heading, slack, int(shape.leaderLines.size()),
                      pageIndex, offsetFound);
}

// An index page in the back matter: its terms are in the text of the pages they name.
bool indexChecksOut(PdfBook &book, int pageIndex, std::optional<int> contentsOffset)
{
    const PageJudgement &judged = book.judgement(pageIndex);
    ReferenceGroup entries;
    if (judged.check == PageJudgement::Check::entryIndex) {
        entries.references = judged.shape.entryLines;
    } else {
        for (const LeaderLine &line : judged.shape.leaderLines) {
            if (line.page > 0 && !line.roman)
                entries.references.append({line.title, {{line.page, line.page}}});
        }
    }
    entries.offsets = offsetsAllowed(book, false, contentsOffset);
    const int lines = int(judged.check == PageJudgement::Check::entryIndex ? judged.shape.entryLines.size()
                                                                           : judged.shape.leaderLines.size());
    return beatChance(book, {entries}, PdfPageWords::Where::anywhere, 0, lines, pageIndex);
}

// A chapter's own contents at its opening: the sections it names start on its page or
// the next and end well before the book does, where a book's contents name pages behind
// the rest of the front matter, or its last pages. It is the body's first page, no front
// matter.
bool chaptersOwn(const LineShape &shape, int pageIndex, int offset, int pageCount)
{
    // The pages its leaders end in; pages on lines of their own only where none does (a
    // lone number may be the page's own, set among the contents).
    QList<int> named; // printed
    for (const LeaderLine &line : shape.leaderLines) {
        if (line.page > 0 && !line.roman)
            named.append(line.page);
    }
    if (named.isEmpty())
        named = shape.lonePages;
    if (named.isEmpty())
        return false;
    const auto [low, high] = std::ranges::minmax(named);
    return low + offset - 1 <= pageIndex + 1 && high + offset - 1 < pageCount - aFewPages(pageCount);
}

} // namespace

PdfPageType classifyPdfPageType(const QString &pageText, int pageIndex, int pageCount)
{
    return judgePage(pageText, pageIndex, pageCount).kind;
}

QList<PdfPageType> classifyPdfPages(int pageCount, int first, int last,
                                    const std::function<std::optional<QString>(int)> &pageText)
{
    using Check = PageJudgement::Check;
    PdfBook book(pageCount, first, last, pageText);
    QList<PdfPageType> kinds;
    for (int i = first; i <= last; ++i)
        kinds.append(book.judgement(i).kind);
    // Contents first: the offset they settle on is the index's.
    std::optional<int> contentsOffset;
    for (int i = first; i <= last; ++i) {
        if (book.judgement(i).check != Check::contents)
            continue;
        std::optional<int> offset;
        // A page past the first few is no front matter, whatever the pages before it hold.
        bool contents = i < aFewPages(pageCount) && i < book.frontEnd() && contentsCheckOut(book, i, &offset);
        contents = contents && !chaptersOwn(book.judgement(i).shape, i, *offset, pageCount);
        kinds[i - first] = contents ? PdfPageType::tableOfContents : PdfPageType::content;
        if (contents && !contentsOffset)
            contentsOffset = offset;
    }
    // An index stands behind the body. A page of nothing but page numbers has no terms to
    // follow: there, where it stands is all that tells.
    for (int i = first; i <= last; ++i) {
        const PageJudgement &judged = book.judgement(i);
        const bool numbersOnly = judged.check == Check::none && judged.kind == PdfPageType::bookIndex;
        if (judged.check != Check::entryIndex && judged.check != Check::leaderIndex && !numbersOnly)
            continue;
        const bool index = i >= pageCount - aFewPages(pageCount) && i >= book.backStart() &&
                           (numbersOnly || indexChecksOut(book, i, contentsOffset));
        kinds[i - first] = index ? PdfPageType::bookIndex : PdfPageType::content;
    }
    return kinds;
}

double computeChunkQualityScore(const QString &text)
{
    if (text.trimmed().size() < 15)
        return 0.0;
    const Patterns &p = patterns();
    const QString lower = text.toLower();
    const double keywords = std::min(containedCount(NetworkingTerms::pageTerms(), lower) / 5.0, 1.0);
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
