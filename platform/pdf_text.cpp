#include "platform/pdf_text.h"

#include "core/errors.h"

#include <poppler-document.h>
#include <poppler-global.h>
#include <poppler-page.h>

#include <climits>
#include <mutex>

namespace {
// Poppler prints what it finds wrong in a file on stderr; the caller reports the
// failure that matters itself.
void quietPopplerErrors()
{
    static std::once_flag once;
    std::call_once(once, [] { poppler::set_debug_error_function([](const std::string &, void *) {}, nullptr); });
}
} // namespace

PdfText::PdfText(const QByteArray &bytes)
{
    quietPopplerErrors();
    if (bytes.size() > INT_MAX)
        throw FormatError(QStringLiteral("Cannot open the PDF: the file is too large"));
    m_document.reset(poppler::document::load_from_raw_data(bytes.constData(), int(bytes.size())));
    if (!m_document)
        throw FormatError(QStringLiteral("Cannot open the PDF: invalid file format"));
    if (m_document->is_locked())
        throw FormatError(QStringLiteral("Cannot open the PDF: the document is password protected"));
}

PdfText::~PdfText() = default;

int PdfText::pageCount() const { return m_document->pages(); }

QString PdfText::pageText(int index) const
{
    const std::unique_ptr<poppler::page> page(m_document->create_page(index));
    if (!page)
        throw FormatError(QStringLiteral("Cannot read page %1 of the PDF").arg(index + 1));
    const poppler::ustring text = page->text(poppler::rectf(), poppler::page::non_raw_non_physical_layout);
    return QString::fromUtf16(reinterpret_cast<const char16_t *>(text.data()), qsizetype(text.size()));
}
