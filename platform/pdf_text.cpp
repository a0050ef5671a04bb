#include "platform/pdf_text.h"

#include "core/errors.h"
#include "platform/module_loader.h"
#include "platform/pdf_text_engine.h"

namespace {
// Opened once, at the first document; the module stays loaded until exit.
const ModuleEntry<PdfTextOpenFunction> &pdfTextModule()
{
    static const auto module =
        moduleEntryBesidePlatform<PdfTextOpenFunction>(QStringLiteral(SIMTRIAL_PDF_TEXT_MODULE), pdfTextOpenSymbol);
    return module;
}
} // namespace

PdfText::PdfText(const QByteArray &bytes)
{
    const ModuleEntry<PdfTextOpenFunction> &module = pdfTextModule();
    if (module.entry == nullptr)
        throw FormatError(QStringLiteral("Cannot read PDFs: ") + module.problem);
    QString error;
    m_engine.reset(module.entry(bytes, error));
    if (!m_engine)
        throw FormatError(QStringLiteral("Cannot open the PDF: ") + error);
}

PdfText::~PdfText() = default;

int PdfText::pageCount() const { return m_engine->pageCount(); }

QString PdfText::pageText(int index) const
{
    QString text;
    if (!m_engine->pageText(index, text))
        throw FormatError(QStringLiteral("Cannot read page %1 of the PDF").arg(index + 1));
    return text;
}
