#include "widgets/note_html_view.h"

#include "core/silent_report.h"

#include <QAbstractTextDocumentLayout>
#include <QBuffer>
#include <QImageReader>
#include <QPainter>
#include <QTextDocument>
#include <QTextObjectInterface>

namespace {

// Every resource goes through the view's own loadResource: the document's built-in
// one would also read data: addresses of any kind and local files.
class NoteDocument : public QTextDocument {
public:
    using QTextDocument::QTextDocument;

protected:
    QVariant loadResource(int type, const QUrl &name) override
    {
        if (auto *view = qobject_cast<NoteHtmlView *>(parent()))
            return view->loadResource(type, name);
        return {};
    }
};

QImage notePicture(QTextDocument *document, const QTextImageFormat &format)
{
    const QVariant data = document->resource(QTextDocument::ImageResource, QUrl(format.name()));
    return data.typeId() == QMetaType::QImage ? data.value<QImage>() : QImage();
}

// Qt's own picture handler loads a file or a bundled resource by name when the document
// has no picture for it; this one draws only what the document gave.
class NotePictureHandler : public QObject, public QTextObjectInterface {
    Q_OBJECT
    Q_INTERFACES(QTextObjectInterface)
public:
    using QObject::QObject;

    QSizeF intrinsicSize(QTextDocument *document, int, const QTextFormat &format) override
    {
        const QTextImageFormat image = format.toImageFormat();
        const QImage picture = notePicture(document, image);
        QSizeF size = picture.isNull() ? QSizeF(16, 16) : QSizeF(picture.size());
        const bool hasWidth = image.hasProperty(QTextFormat::ImageWidth) && image.width() > 0;
        const bool hasHeight = image.hasProperty(QTextFormat::ImageHeight) && image.height() > 0;
        if (hasWidth && hasHeight)
            size = QSizeF(image.width(), image.height());
        else if (hasWidth)
            size = QSizeF(image.width(), size.height() * image.width() / size.width());
        else if (hasHeight)
            size = QSizeF(size.width() * image.height() / size.height(), image.height());
        // A picture wider than the page shrinks to it.
        const qreal room = document->textWidth() - 2 * document->documentMargin();
        if (room > 0 && size.width() > room)
            size = QSizeF(room, size.height() * room / size.width());
        return size;
    }

    void drawObject(QPainter *painter, const QRectF &rect, QTextDocument *document, int, const QTextFormat &format) override
    {
        const QImage picture = notePicture(document, format.toImageFormat());
        if (!picture.isNull()) {
            painter->drawImage(rect, picture);
            return;
        }
        painter->save();
        painter->setPen(QColor(0x8c, 0x95, 0x9f));
        painter->setBrush(Qt::NoBrush);
        painter->drawRect(rect.adjusted(0.5, 0.5, -0.5, -0.5));
        painter->restore();
    }
};

// "png" or "jpeg" for a data address of that type, else empty; bytes gets its payload.
QByteArray dataPicture(const QUrl &name, QByteArray &bytes)
{
    if (name.scheme().compare(QLatin1String("data"), Qt::CaseInsensitive) != 0)
        return {};
    const QByteArray encoded = name.toEncoded();
    // Base64 grows the bytes by a third; a longer address is over the cap anyway.
    if (encoded.size() > NoteHtmlView::maxPictureBytes / 3 * 4 + 1024)
        return {};
    const qsizetype comma = encoded.indexOf(',');
    if (comma < 0)
        return {};
    const QByteArray header = encoded.mid(5, comma - 5).toLower();
    QList<QByteArray> parts = header.split(';');
    const QByteArray type = parts.takeFirst().trimmed();
    QByteArray format;
    if (type == "image/png")
        format = "png";
    else if (type == "image/jpeg")
        format = "jpeg";
    else
        return {};
    const QByteArray payload = QByteArray::fromPercentEncoding(encoded.mid(comma + 1));
    if (parts.contains("base64")) {
        auto decoded = QByteArray::fromBase64Encoding(payload, QByteArray::AbortOnBase64DecodingErrors);
        if (!decoded)
            return {};
        bytes = *decoded;
    } else {
        bytes = payload;
    }
    if (bytes.size() > NoteHtmlView::maxPictureBytes)
        return {};
    return format;
}

} // namespace

NoteHtmlView::NoteHtmlView(QWidget *parent) : QTextBrowser(parent)
{
    setObjectName(QStringLiteral("note_html_view"));
    auto *document = new NoteDocument(this);
    // Also keeps any application-wide default provider away from this document.
    document->setResourceProvider([](const QUrl &) { return QVariant(); });
    setDocument(document);
    document->documentLayout()->registerHandler(QTextFormat::ImageObject, new NotePictureHandler(document));
    document->setDocumentMargin(16);
    setFrameShape(QFrame::NoFrame);
    setReadOnly(true);
    setOpenLinks(false);
    setOpenExternalLinks(false);
    setTextInteractionFlags(Qt::TextBrowserInteraction);
    QFont base = font();
    base.setPixelSize(basePixelSize);
    setFont(base);
    connect(this, &QTextBrowser::anchorClicked, this, &NoteHtmlView::openLink);
}

void NoteHtmlView::setNoteHtml(const QString &html)
{
    // Pictures of the page before stay out of this one.
    document()->clear();
    setHtml(html);
}

QVariant NoteHtmlView::loadResource(int type, const QUrl &name)
{
    if (type != QTextDocument::ImageResource)
        return {};
    QByteArray bytes;
    const QByteArray format = dataPicture(name, bytes);
    if (format.isEmpty())
        return {};
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::ReadOnly);
    QImageReader reader(&buffer, format);
    reader.setDecideFormatFromContent(false);
    const QSize size = reader.size();
    if (!size.isValid() || size.width() > maxPictureSide || size.height() > maxPictureSide)
        return {};
    QImage picture;
    if (!reader.read(&picture))
        return {};
    // Read once per page, not at every paint.
    document()->addResource(type, name, picture);
    return picture;
}

void NoteHtmlView::openLink(const QUrl &url)
{
    if (url.isRelative() && url.path().isEmpty() && url.hasFragment()) {
        scrollToAnchor(url.fragment());
        return;
    }
    if (!m_linkHandler)
        return;
    try {
        m_linkHandler(url);
    } catch (...) {
        SilentReport::report(std::current_exception(), QStringLiteral("NoteHtmlView.link"));
    }
}

#include "note_html_view.moc"
