#pragma once

#include <QByteArray>
#include <QString>
#include <QWidget>
#include <memory>
#include <optional>

// A PDF document shown in place, its pages one under the other, fitted to the width.
// Made by a PdfViewerFactory, so screens never name the PDF library.
class PdfViewer : public QWidget {
    Q_OBJECT
public:
    using QWidget::QWidget;
    // Shows the document held in bytes; false, showing nothing, when they are no PDF
    // that can be opened (damaged, encrypted, empty).
    virtual bool open(const QByteArray &bytes) = 0;
    virtual int pageCount() const = 0;
};

class PdfViewerFactory {
public:
    virtual ~PdfViewerFactory() = default;
    // A new, empty viewer owned by parent. Throws FormatError when no viewer can be made.
    virtual PdfViewer *create(QWidget *parent) = 0;
};

// The entry of the module that holds QtPdf's viewer.
using PdfViewerMakeFunction = PdfViewer *(*)(QWidget *parent);
inline constexpr char pdfViewerMakeSymbol[] = "simtrial_pdf_viewer_make";

// QtPdf's document in its QPdfView. QtPdf and its widgets cost a start some 100 ms of
// loading, so they live in a module, by default the one beside the platform library,
// opened at the first create().
class QtPdfViewerFactory : public PdfViewerFactory {
public:
    QtPdfViewerFactory();
    explicit QtPdfViewerFactory(QString modulePath);
    PdfViewer *create(QWidget *parent) override;

private:
    QString m_modulePath;
    std::optional<PdfViewerMakeFunction> m_make;
    QString m_problem;
};
