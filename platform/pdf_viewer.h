#pragma once

#include <QByteArray>
#include <QWidget>
#include <memory>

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
    // A new, empty viewer owned by parent.
    virtual PdfViewer *create(QWidget *parent) = 0;
};

// QtPdf's document in its QPdfView.
class QtPdfViewerFactory : public PdfViewerFactory {
public:
    PdfViewer *create(QWidget *parent) override;
};
