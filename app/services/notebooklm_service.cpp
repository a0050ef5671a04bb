/*
 * Turns source text and PDF files into RagChunk lists for the notebook. extractPdfToChunks hands a
 * request to a worker, where _extractPdfToChunksIsolate reads the requested pages, has them
 * classified when the filter is on, and passes each page with enough text to _chunksOfPdfPage.
 * That function cuts the page with _splitTextIntoChunks, which plain text sources use directly,
 * then scores the pieces and drops the weak ones. Nothing is kept between calls: request and
 * result travel by value, and failures come back as fields of the result.
 */
#include "services/notebooklm_service.h"

#include "core/errors.h"
#include "core/silent_report.h"
#include "core/text_boundary.h"
#include "services/log_service.h"
#include "services/rag_knowledge_service.h"

#include "platform/pdf_text.h"

#include <QCoro/QCoroFuture>
#include <QtConcurrent/QtConcurrentRun>
#include <algorithm>

namespace NotebookLM {

namespace {
constexpr qsizetype chunkSize = 650;
constexpr qsizetype cutAfter = 325; // a preferred cut must lie beyond this index
// Text repeated between neighbouring chunks, so that a sentence lost at one cut can still be found
// whole in the next chunk.
constexpr qsizetype overlap = 200;
constexpr qsizetype minimumAdvance = 50;
constexpr qsizetype minimumPiece = 15;
constexpr qsizetype minimumPageText = 30;
constexpr double minimumQuality = 0.25;

} // namespace

QList<RagChunk> _splitTextIntoChunks(const QString &text, const QString &sourceLabel, qint64 pageNumber)
{
    QList<RagChunk> chunks;
    QString normalized = text;
    normalized.replace(QStringLiteral("\r\n"), QStringLiteral("\n"));
    normalized = normalized.trimmed();
    if (normalized.isEmpty())
        return chunks;

    const QString idPrefix = QString(sourceLabel).replace(QLatin1Char(' '), QLatin1Char('_')) +
                             QStringLiteral("_p") + QString::number(pageNumber) + QStringLiteral("_c");
    // The number in the id is the count of chunks kept so far, so ids stay consecutive even when a
    // short piece is skipped.
    const auto add = [&](const QString &piece) {
        chunks.append(RagChunk{idPrefix + QString::number(chunks.size()), piece, sourceLabel, pageNumber, 1.0});
    };
    // Short text becomes one chunk whatever its size: minimumPiece is not applied here, so a
    // five-letter note is still kept.
    if (normalized.size() <= chunkSize) {
        add(normalized);
        return chunks;
    }

    const qsizetype length = normalized.size();
    qsizetype start = 0;
    while (true) {
        qsizetype end = std::min(start + chunkSize, length);
        if (end < length) {
            const QStringView window = QStringView(normalized).sliced(start, end - start);
            // The order of the marks is their priority, not their position. With a line break at
            // 400 and a "." at 640 the window is cut after the line break, at start + 401.
            for (const QChar mark : {QChar(u'\n'), QChar(u'。'), QChar(u'.')}) {
                const qsizetype at = window.lastIndexOf(mark);
                if (at > cutAfter) {
                    end = start + at + 1;
                    break;
                }
            }
            // A character cut in two would be saved as "?" in both chunks.
            end = TextBoundary::cutBefore(normalized, end);
        }
        const QString piece = normalized.sliced(start, end - start).trimmed();
        if (piece.size() >= minimumPiece)
            add(piece);
        if (end >= length)
            break;
        // Steps back by the overlap. A window from 0 cut at 650 is followed by one from 450; cut
        // at 401, by one from 201. The step must stay positive, or the loop would not end.
        start = TextBoundary::cutBefore(normalized, start + std::max(end - start - overlap, minimumAdvance));
    }
    return chunks;
}

bool _pageHasText(const QString &pageText) { return pageText.trimmed().size() >= minimumPageText; }

QList<RagChunk> _chunksOfPdfPage(const QString &pageText, qint64 pageIndex, const QString &fileName, PdfPageType kind)
{
    QList<RagChunk> kept;
    if (kind == PdfPageType::frontMatter || kind == PdfPageType::tableOfContents || kind == PdfPageType::decorative)
        return kept;
    const bool downWeighted =
        kind == PdfPageType::bookIndex || kind == PdfPageType::glossary || kind == PdfPageType::appendix;
    const double weight = downWeighted ? 0.2 : 1.0;
    for (RagChunk &chunk : _splitTextIntoChunks(pageText.trimmed(), fileName, pageIndex + 1)) {
        // The weight is applied before the threshold: an index, glossary or appendix chunk scoring
        // 0.9 ends at 0.18 and is dropped, while the same score on a content page passes.
        chunk.quality = computeChunkQualityScore(chunk.document) * weight;
        if (chunk.quality >= minimumQuality)
            kept.append(std::move(chunk));
    }
    return kept;
}

PdfImportResult _extractPdfToChunksIsolate(PdfImportRequest request)
{
    PdfImportResult result;
    try {
        const PdfText document(request.bytes);
        const qint64 pageCount = document.pageCount();
        // A document opens without pages when its end is missing (a download cut off
        // after the first page of a linearised file): damaged, not pictures of pages.
        if (pageCount < 1)
            throw FormatError(QStringLiteral("the document has no pages"));
        // From here pages are 0-based and both ends inclusive. In a 10-page document a request for
        // 3 to 99 becomes 2 to 9.
        const qint64 first = std::clamp<qint64>(request.startPage.value_or(1) - 1, 0, pageCount - 1);
        const qint64 last = std::clamp<qint64>(request.endPage.value_or(pageCount) - 1, 0, pageCount - 1);
        if (first > last) {
            result.failure = PdfReadFailure::emptyRange;
            return result;
        }
        result.pageCount = pageCount;
        // Every page is read once: the range first, then, only where one of its pages
        // reads as contents or an index, the pages the filter asks for (the ends of the
        // book's body, the pages named, a sample), never the whole book for a range.
        QStringList texts(pageCount);
        QList<bool> read(pageCount, false);
        QList<bool> failed(pageCount, false);
        const auto textOf = [&](int i) -> std::optional<QString> {
            // Marked before the attempt, so a page that fails is neither tried again nor listed
            // twice when the classifier asks for it later.
            if (!read[i]) {
                read[i] = true;
                try {
                    texts[i] = document.pageText(i);
                } catch (const FormatError &error) {
                    failed[i] = true;
                    // A failure outside the range, met while classifying, is not reported: the
                    // caller did not ask for that page.
                    if (i >= first && i <= last) {
                        if (result.pagesUnread.isEmpty())
                            result.detail = error.message();
                        result.pagesUnread.append(i + 1);
                    }
                }
            }
            return failed[i] ? std::nullopt : std::optional(texts[i]);
        };
        // Fills texts for the loop below, which reads it directly, and puts pagesUnread in
        // ascending order.
        for (qint64 i = first; i <= last; ++i)
            textOf(int(i));
        const QList<PdfPageType> kinds =
            request.autoFilterNoise ? classifyPdfPages(int(pageCount), int(first), int(last), textOf) : QList<PdfPageType>();
        for (qint64 i = first; i <= last; ++i) {
            const QString &text = texts[i];
            // A page that failed has left its text empty, so it is skipped here too and not
            // counted in pagesWithText.
            if (!_pageHasText(text))
                continue;
            const PdfPageType kind = request.autoFilterNoise ? kinds[i - first] : PdfPageType::content;
            ++result.pagesWithText;
            if (kind != PdfPageType::content)
                result.pagesLeftOut.append(i + 1);
            result.chunks.append(_chunksOfPdfPage(text, i, request.fileName, kind));
        }
        if (!result.pagesUnread.isEmpty()) {
            if (result.pagesUnread.size() > 1)
                result.detail += QStringLiteral(" (and %1 more)").arg(result.pagesUnread.size() - 1);
            LogService::log(QStringLiteral("❌ [NotebookLM Isolate] PDF parsing error: ") + result.detail);
        }
        // With no text at all, the range is unreadable when each of its pages failed. For indexes
        // 2 to 4 that takes three unread pages; two unread and one blank give noText.
        if (result.pagesWithText == 0)
            result.failure = result.pagesUnread.size() == last - first + 1 ? PdfReadFailure::unreadable
                                                                          : PdfReadFailure::noText;
        return result;
    } catch (const StateError &error) {
        // Raised before any document is open: this machine cannot read PDFs.
        result.failure = PdfReadFailure::moduleMissing;
        result.detail = PdfText::moduleProblem();
        LogService::log(QStringLiteral("❌ [NotebookLM Isolate] PDF parsing error: ") + error.message());
    } catch (...) {
        result.detail = SilentReport::describe(std::current_exception());
        // Once a page with text was counted, the chunks made so far are returned without a failure
        // kind; the detail still tells what stopped the work.
        if (result.pagesWithText == 0)
            result.failure = PdfReadFailure::unreadable;
        LogService::log(QStringLiteral("❌ [NotebookLM Isolate] PDF parsing error: ") + result.detail);
    }
    return result;
}

QCoro::Task<PdfImportResult> extractPdfToChunks(PdfImportRequest request)
{
    QFuture<PdfImportResult> work = QtConcurrent::run(&_extractPdfToChunksIsolate, std::move(request));
    co_return co_await work;
}

} // namespace NotebookLM
