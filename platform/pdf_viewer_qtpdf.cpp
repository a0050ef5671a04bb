#include "platform/pdf_viewer.h"

#include <QBuffer>
#include <QPdfDocument>
#include <QPdfView>
#include <QVBoxLayout>

namespace {

class QtPdfViewer : public PdfViewer {
public:
    explicit QtPdfViewer(QWidget *parent) : PdfViewer(parent), m_document(new QPdfDocument(this)), m_view(new QPdfView(this))
    {
        setObjectName(QStringLiteral("pdf_viewer"));
        m_view->setObjectName(QStringLiteral("pdf_view"));
        m_view->setPageMode(QPdfView::PageMode::MultiPage);
        m_view->setZoomMode(QPdfView::ZoomMode::FitToWidth);
        m_view->setFrameShape(QFrame::NoFrame);
        auto *layout = new QVBoxLayout(this);
        layout->setContentsMargins(0, 0, 0, 0);
        layout->addWidget(m_view);
        setFocusProxy(m_view);
    }
    ~QtPdfViewer() override
    {
        // Closed while its buffer still exists.
        m_view->setDocument(nullptr);
        m_document->close();
    }

    bool open(const QByteArray &bytes) override
    {
        m_view->setDocument(nullptr);
        m_document->close();
        // The document reads its pages from the buffer for as long as it is open.
        m_buffer.close();
        m_buffer.setData(bytes);
        m_buffer.open(QIODevice::ReadOnly);
        m_document->load(&m_buffer);
        if (m_document->status() != QPdfDocument::Status::Ready || m_document->pageCount() < 1) {
            m_document->close();
            return false;
        }
        m_view->setDocument(m_document);
        return true;
    }

    int pageCount() const override { return m_document->status() == QPdfDocument::Status::Ready ? m_document->pageCount() : 0; }

private:
    QBuffer m_buffer;
    QPdfDocument *m_document;
    QPdfView *m_view;
};

} // namespace

extern "C" Q_DECL_EXPORT PdfViewer *simtrial_pdf_viewer_make(QWidget *parent) { return new QtPdfViewer(parent); }
