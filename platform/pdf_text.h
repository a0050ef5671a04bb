#pragma once

#include <QByteArray>
#include <QString>
#include <memory>

class PdfTextEngine;

// The plain text of a PDF's pages in reading order (no layout kept), read with
// poppler, the engine of pdftotext: QtPdf takes several times as long for the same
// text and holds one lock for the whole process while it does. Viewing stays on QtPdf.
// One document per thread; documents on different threads run side by side.
// poppler lives in a module beside the platform library, opened at the first read.
class PdfText {
public:
    // Reads the document held in bytes, which must outlive it. Throws FormatError when
    // they are no PDF, or one that needs a password, or when the module is missing.
    explicit PdfText(const QByteArray &bytes);
    ~PdfText();
    PdfText(const PdfText &) = delete;
    PdfText &operator=(const PdfText &) = delete;

    int pageCount() const;
    // The text of the page at a 0-based index; throws FormatError for a page that
    // cannot be read.
    QString pageText(int index) const;

private:
    std::unique_ptr<PdfTextEngine> m_engine;
};
