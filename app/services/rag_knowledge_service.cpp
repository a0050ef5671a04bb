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

// The pages a line ends with ("210-214, 220"), read from its end while they are pages of
// the document (a range from its first to its last): "RFC 1918, 245" names page 245.
struct PagesNamed {
    int pages = 0;        // items that are pages of the document
    int highest = 0;      // the last page named
    bool several = false; // more than one, or a range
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
        named.highest = std::max(named.highest, range->second);
        named.several = named.several || named.pages > 1 || range->first != range->second;
    }
    return named;
}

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
    for (QStringView line : QStringView(text).split(u'\n')) {
        line = line.trimmed();
        if (line.isEmpty())
            continue;
        ++shape.lines;
        const QString owned = line.toString();
        const QRegularExpressionMatch leader = EcmaRegex::match(p.leader, owned);
        if (leader.hasMatch() && hasLetter(line.first(leader.capturedStart()))) {
            ++shape.leaders;
            const QStringView page = leader.capturedView(1);
            if (!page.isEmpty())
                notePage(page.front().isDigit() ? page : QStringView(), page, false);
            continue;
        }
        const QRegularExpressionMatch lone =
            line.size() <= 8 ? EcmaRegex::match(p.lonePage, owned) : QRegularExpressionMatch();
        if (lone.hasMatch()) {
            notePage(lone.capturedView(1), lone.capturedView(2), true);
            continue;
        }
        if (line.size() > entryLength)
            continue;
        const QRegularExpressionMatch numbers = EcmaRegex::match(p.pageNumbers, owned);
        if (!numbers.hasMatch())
            continue;
        const PagesNamed named = pagesNamed(numbers.capturedView().sliced(1), lastPage);
        const bool entryShaped = hasLetter(line.first(numbers.capturedStart()));
        if (named.pages == 0) {
            shape.entriesOutside += entryShaped ? 1 : 0;
            continue;
        }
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
    }
    return shape;
}

} // namespace

PdfPageType classifyPdfPageType(const QString &pageText, int pageIndex, int pageCount)
{
    const Patterns &p = patterns();
    const QString lower = pageText.toLower();
    const qsizetype length = pageText.trimmed().size();
    if (length < 80)
        return PdfPageType::decorative;
    if (pageIndex < 40 && containedCount(frontMatterPhrases, lower) >= 2)
        return PdfPageType::frontMatter;

    // An index follows the pages it names, give or take the pages that printed page
    // numbers do not count.
    const int lastPageBefore = lastPageNamed(pageIndex + 1);
    const LineShape shape = lineShapeOf(pageText, lastPageNamed(pageCount), lastPageBefore);
    const int chapters = matches(p.chapter, lower);
    const int parts = matches(p.part, lower);
    const bool leaderPage = (shape.leaders >= 4 && shape.leaders * 5 >= shape.lines) ||
                            (shape.leaders > 1 && chapters > 1) || (parts > 1 && shape.leaders > 0);
    // Contents name pages of the document in rising order, wherever they stand (a
    // manual's chapters may number their own pages from 1); an index set with leaders
    // names pages before it in the order of its terms.
    if (leaderPage && shape.leadersNamePages()) {
        if (shape.pagesRise())
            return PdfPageType::tableOfContents;
        if (std::ranges::all_of(shape.pages, [lastPageBefore](int page) { return page <= lastPageBefore; }))
            return PdfPageType::bookIndex;
    }
    // An index: most lines are entries, they run in alphabetical order, some name several
    // pages or a range, and hardly any names a page the document lacks or one after this
    // page (a sorted list of ports or values does).
    if (shape.entries >= 6 && shape.entries * 2 >= shape.lines &&
        shape.entriesInOrder * 5 >= (shape.entries - 1) * 4 && shape.entriesWithSeveral > 0 &&
        shape.entriesOutside * 20 <= shape.entries && shape.entriesAhead * 20 <= shape.entries)
        return PdfPageType::bookIndex;

    if (pageIndex > 0.7 * pageCount && lower.contains(QStringLiteral("glossary")) &&
        matches(p.glossaryTerm, pageText) > 2)
        return PdfPageType::glossary;
    if (pageIndex > 0.8 * pageCount && length < 300 && p.appendix.match(lower).hasMatch())
        return PdfPageType::appendix;
    // Few letters make an index only where most lines are pages: tables of values,
    // addresses and command output are what the notebook is for.
    if (length > 100 && double(p.letters.count(pageText)) / double(length) < 0.15 && shape.pageLines * 2 >= shape.lines)
        return PdfPageType::bookIndex;
    return PdfPageType::content;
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
