// Built as its own module, never into the platform library: see pdf_text_engine.h.
#include "platform/pdf_text_engine.h"

#include <poppler-document.h>
#include <poppler-global.h>
#include <poppler-page.h>

#include <climits>
#include <memory>

namespace {
class PopplerText final : public PdfTextEngine {
public:
    explicit PopplerText(std::unique_ptr<poppler::document> document) : m_document(std::move(document)) {}
    int pageCount() const override { return m_document->pages(); }
    bool pageText(int index, QString &text) const override
    {
        const std::unique_ptr<poppler::page> page(m_document->create_page(index));
        if (!page)
            return false;
        const poppler::ustring utf16 = page->text(poppler::rectf(), poppler::page::non_raw_non_physical_layout);
        text = QString::fromUtf16(reinterpret_cast<const char16_t *>(utf16.data()), qsizetype(utf16.size()));
        return true;
    }

private:
    std::unique_ptr<poppler::document> m_document;
};
} // namespace

extern "C" __attribute__((visibility("default"))) PdfTextEngine *simtrial_pdf_text_open(const QByteArray &bytes,
                                                                                        QString &error)
{
    // Poppler prints what it finds wrong in a file on stderr; the caller reports the
    // failure that matters itself.
    static const bool quiet = [] {
        poppler::set_debug_error_function([](const std::string &, void *) {}, nullptr);
        return true;
    }();
    (void)quiet;
    if (bytes.size() > INT_MAX) {
        error = QStringLiteral("the file is too large");
        return nullptr;
    }
    std::unique_ptr<poppler::document> document(poppler::document::load_from_raw_data(bytes.constData(), int(bytes.size())));
    if (!document) {
        error = QStringLiteral("invalid file format");
        return nullptr;
    }
    if (document->is_locked()) {
        error = QStringLiteral("the document is password protected");
        return nullptr;
    }
    return new PopplerText(std::move(document));
}
