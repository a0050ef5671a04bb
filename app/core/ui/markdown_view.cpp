#include "core/ui/markdown_view.h"

#include "core/silent_report.h"

#include <QAbstractTextDocumentLayout>
#include <QPainter>
#include <QTextDocument>
#include <QTextObjectInterface>

namespace {
// The document resolves resources itself (data: URLs, local files) when the view
// offers nothing; this one never resolves anything.
class NoResourceDocument : public QTextDocument {
public:
    using QTextDocument::QTextDocument;

protected:
    QVariant loadResource(int, const QUrl &) override { return {}; }
};

// Qt's own image handler reads image files straight from disk when the document has
// no resource for them; images here are drawn as an empty frame instead.
class BlockedImage : public QObject, public QTextObjectInterface {
    Q_OBJECT
    Q_INTERFACES(QTextObjectInterface)
public:
    using QObject::QObject;

    QSizeF intrinsicSize(QTextDocument *, int, const QTextFormat &) override { return {16, 16}; }
    void drawObject(QPainter *painter, const QRectF &rect, QTextDocument *, int, const QTextFormat &) override
    {
        painter->save();
        painter->setPen(QColor(0x8c, 0x95, 0x9f));
        painter->setBrush(Qt::NoBrush);
        painter->drawRect(rect.adjusted(0.5, 0.5, -0.5, -0.5));
        painter->restore();
    }
};

const auto kFeatures = QTextDocument::MarkdownFeatures(QTextDocument::MarkdownDialectGitHub
                                                       | QTextDocument::MarkdownNoHTML);
} // namespace

MarkdownView::MarkdownView(QWidget *parent) : QTextBrowser(parent)
{
    setObjectName(QStringLiteral("markdown_view"));
    auto *doc = new NoResourceDocument(this);
    // Also keeps any application-wide default provider away from this document.
    doc->setResourceProvider([](const QUrl &) { return QVariant(); });
    setDocument(doc);
    setOpenLinks(false);
    setOpenExternalLinks(false);
    setReadOnly(true);
    setTextInteractionFlags(Qt::TextBrowserInteraction);
    connect(this, &QTextBrowser::anchorClicked, this, &MarkdownView::openLink);
}

void MarkdownView::setMarkdown(const QString &markdown)
{
    m_markdown = markdown;
    QAbstractTextDocumentLayout *layout = document()->documentLayout();
    if (!dynamic_cast<BlockedImage *>(layout->handlerForObject(QTextFormat::ImageObject)))
        layout->registerHandler(QTextFormat::ImageObject, new BlockedImage(layout));
    document()->setMarkdown(markdown, kFeatures);
}

QVariant MarkdownView::loadResource(int, const QUrl &)
{
    return {};
}

void MarkdownView::openLink(const QUrl &url)
{
    if (!m_linkHandler)
        return;
    try {
        m_linkHandler(url);
    } catch (...) {
        SilentReport::report(std::current_exception(), QStringLiteral("link"));
    }
}

#include "markdown_view.moc"
