#pragma once

#include <QByteArray>
#include <QString>

// The contract between PdfText and the module that holds poppler. poppler and the
// libraries it brings (some fifteen) stay out of the program's start: the module is
// opened at the first PDF read.
class PdfTextEngine {
public:
    virtual ~PdfTextEngine() = default;
    virtual int pageCount() const = 0;
    // False for a page that cannot be read.
    virtual bool pageText(int index, QString &text) const = 0;
};

// Opens the document held in bytes, which must outlive it; null with the reason in
// error when they are no PDF or one that needs a password.
using PdfTextOpenFunction = PdfTextEngine *(*)(const QByteArray &bytes, QString &error);
inline constexpr char pdfTextOpenSymbol[] = "simtrial_pdf_text_open";
