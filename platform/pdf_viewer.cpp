#include "platform/pdf_viewer.h"

#include "core/errors.h"
#include "platform/module_loader.h"

QtPdfViewerFactory::QtPdfViewerFactory() : QtPdfViewerFactory(moduleBesidePlatform(QStringLiteral(SIMTRIAL_PDF_VIEWER_MODULE))) {}

QtPdfViewerFactory::QtPdfViewerFactory(QString modulePath) : m_modulePath(std::move(modulePath)) {}

PdfViewer *QtPdfViewerFactory::create(QWidget *parent)
{
    // Tried once; the module stays loaded until exit.
    if (!m_make)
        m_make = reinterpret_cast<PdfViewerMakeFunction>(resolveModuleEntry(m_modulePath, pdfViewerMakeSymbol, &m_problem));
    if (*m_make == nullptr)
        throw FormatError(QStringLiteral("Cannot show PDFs: ") + m_problem);
    return (*m_make)(parent);
}
