#pragma once

// The models first: moc cannot parse <concepts>, which serial_queue.h reaches before any Qt header.
#include "models/notebook_models.h"
#include "core/serial_queue.h"

#include <QCoro/QCoroTask>
#include <QList>
#include <QMetaType>
#include <QString>
#include <functional>
#include <memory>
#include <optional>

// The kind of a PDF page; never stored.
enum class PdfPageType { content, frontMatter, tableOfContents, decorative, bookIndex, glossary, appendix };
Q_DECLARE_METATYPE(PdfPageType)

// Pure functions of the PDF import; safe on any thread. Lengths count UTF-16 units.
// The page's kind from its text, 0-based index and the document's page count, as its
// own lines tell it.
PdfPageType classifyPdfPageType(const QString &pageText, int pageIndex, int pageCount);
// The kinds of pages first to last (0-based, inclusive) of a document as the import
// keeps them: each by classifyPdfPageType, except that a page stays contents only in
// the front matter (before the body's first two pages of prose, within the first 10
// pages and tenth of the book) and an index only in the back matter (after the body's
// last two pages of prose, within as many pages of the end), and only where more than
// half of its lines are found on the pages they name (titles heading their sections,
// terms in the text) so often that chance, from how common each line's words are in the
// book, would do it less than once in 10,000 pages, under the offset between printed
// and file page numbers that the book's own page numbers tell (else a few either side
// of none and of the front matter's length). Otherwise it is content. pageText(i) gives
// page i's text ("" where it has none, nothing where it cannot be read), asked once per
// page: a range's pages, and only where one of them reads as contents or an index, the
// pages that find the front or the back matter, 32 pages spread over the book and those
// of the pages its lines name that its verdict needs. Once a page beyond the range
// cannot be read, no other page beyond it is asked for.
QList<PdfPageType> classifyPdfPages(int pageCount, int first, int last,
                                    const std::function<std::optional<QString>(int)> &pageText);
// A chunk's retrieval weight from 0 to 1: domain keywords, letters, sentences, few
// number lists, length.
double computeChunkQualityScore(const QString &text);

// The notebook's earlier chunk store, kept for installations that still hold its file
// "chroma_knowledge_base.json" (a JSON array of chunks) in the documents folder. It
// loads the chunks once, wipes a store that an older import filled with raw PDF data,
// and offers no search.
class RagKnowledgeService {
public:
    static constexpr const char *fileName = "chroma_knowledge_base.json";

    // An empty folder means the platform's documents folder, looked up on each use.
    explicit RagKnowledgeService(QString folder = {});
    RagKnowledgeService(const RagKnowledgeService &) = delete;
    RagKnowledgeService &operator=(const RagKnowledgeService &) = delete;

    // The single instance, made on first use.
    static RagKnowledgeService &instance();
    // Replaces the single instance (tests); null makes the next instance() build the
    // default again.
    static void setInstance(std::unique_ptr<RagKnowledgeService> service);

    // Loads the store once; overlapping calls wait for the first. A failure leaves the
    // store uninitialised so that the next call tries again. Never throws.
    QCoro::Task<> initialize();
    // Writes an empty store and forgets the chunks in memory. Throws StateError when the
    // empty store cannot be written: the file and the chunks in memory then stay.
    QCoro::Task<> resetKnowledgeBase();
    // Nothing records debug entries, so this is always the empty-history text.
    QString formatAllDebugLogsHistory() const;

    bool isInitialized() const { return _isInitialized; }
    const QList<RagChunk> &chunks() const { return _chunks; }
    QString path() const;

    // The stored chunks; none (logged) when the file is broken, none silently when it is
    // missing. Read off the event loop.
    QCoro::Task<QList<RagChunk>> _loadCustomChunks();
    // Replaces the file whole, atomically (WholeFile), off the window's thread; a failure
    // keeps the old file, is logged and given back ("Cannot write <path>: <reason>");
    // empty when written.
    QCoro::Task<QString> _saveCustomChunks(QList<RagChunk> chunks);
    // More than 10 of the first 50 chunks hold raw PDF data or doubled chunk ids.
    static bool _isGarbageDatabase(const QList<RagChunk> &chunks);

private:
    QCoro::Task<> _reset();

    static std::unique_ptr<RagKnowledgeService> _instance;

    QString m_folder;
    bool _isInitialized = false;
    QList<RagChunk> _chunks;
    SerialQueue m_queue;
};
