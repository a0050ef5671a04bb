#include "platform/pdf_text.h"

#include "core/errors.h"
#include "platform/module_loader.h"
#include "platform/pdf_text_engine.h"

#include <QMutex>
#include <optional>

namespace {
struct Module {
    QMutex lock;
    QString path; // empty: the one beside the platform library
    std::optional<ModuleEntry<PdfTextOpenFunction>> loaded;
};

Module &pdfTextModule()
{
    static Module module;
    return module;
}

// Opened once, at the first document; the module stays loaded until exit.
ModuleEntry<PdfTextOpenFunction> pdfTextEntry()
{
    Module &module = pdfTextModule();
    const QMutexLocker locked(&module.lock);
    if (!module.loaded) {
        module.loaded.emplace();
        const QString path =
            module.path.isEmpty() ? moduleBesidePlatform(QStringLiteral(SIMTRIAL_PDF_TEXT_MODULE)) : module.path;
        module.loaded->entry =
            reinterpret_cast<PdfTextOpenFunction>(resolveModuleEntry(path, pdfTextOpenSymbol, &module.loaded->problem));
    }
    return *module.loaded;
}
} // namespace

void PdfText::useModule(const QString &path)
{
    Module &module = pdfTextModule();
    const QMutexLocker locked(&module.lock);
    module.path = path;
    module.loaded.reset();
}

QString PdfText::moduleProblem() { return pdfTextEntry().problem; }

PdfText::PdfText(const QByteArray &bytes)
{
    const ModuleEntry<PdfTextOpenFunction> module = pdfTextEntry();
    if (module.entry == nullptr)
        throw StateError(QStringLiteral("Cannot read PDFs: ") + module.problem);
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
