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
    // they are no PDF, or one that needs a password; StateError "Cannot read PDFs: ..."
    // when the module is missing, before anything is read.
    explicit PdfText(const QByteArray &bytes);
    ~PdfText();
    PdfText(const PdfText &) = delete;
    PdfText &operator=(const PdfText &) = delete;

    int pageCount() const;
    // The text of the page at a 0-based index; throws FormatError for a page that
    // cannot be read.
    QString pageText(int index) const;

    // Why this machine cannot read PDFs (the module did not load); empty when it can.
    static QString moduleProblem();
    // Tests: later documents are read with the module at path (a missing file stands
    // for a machine without it); an empty path goes back to the module built beside
    // the platform library.
    static void useModule(const QString &path);

private:
    std::unique_ptr<PdfTextEngine> m_engine;
};
