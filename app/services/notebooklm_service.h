#pragma once

#include "models/notebook_models.h"

#include <QByteArray>
#include <QCoro/QCoroTask>
#include <QList>
#include <QString>
#include <optional>

namespace NotebookLM {

// Cuts source text into overlapping chunks of at most 650 UTF-16 units, preferring to
// cut after a line break, "。" or "." past the window's middle. Ids are the label with
// blanks as "_", then "_p<page>_c<n>"; quality 1.0.
QList<RagChunk> _splitTextIntoChunks(const QString &text, const QString &sourceLabel, qint64 pageNumber = 1);

// One PDF file to turn into chunks. Pages are 1-based and inclusive; none reads from
// the first or to the last page.
struct PdfImportRequest {
    QByteArray bytes;
    QString fileName; // the chunks' source label
    std::optional<qint64> startPage;
    std::optional<qint64> endPage;
    bool autoFilterNoise = true;
};

// Extracts, classifies, chunks and scores the pages; keeps chunks of quality 0.25 and
// more, in page order. Runs on any thread and shares nothing. A failure (no PDF, an
// encrypted or page-less document) is logged and ends the work with the chunks kept
// so far; it never throws.
QList<RagChunk> _extractPdfToChunksIsolate(PdfImportRequest request);

// The same on a worker thread, awaited without blocking the event loop.
QCoro::Task<QList<RagChunk>> extractPdfToChunks(PdfImportRequest request);

} // namespace NotebookLM
