#include "core/ui/safe_text_document.h"

#include "core/text_boundary.h"
#include "core/ui/markdown_fixes.h"
#include "core/ui/widget_kit.h"

#include <QAbstractTextDocumentLayout>
#include <QBuffer>
#include <QHash>
#include <QImageReader>
#include <QPainter>
#include <QTextBlock>
#include <QTextCursor>
#include <QTextObjectInterface>
#include <algorithm>

namespace {

QImage shownPicture(QTextDocument *document, const QTextImageFormat &format)
{
    const QVariant data = document->resource(QTextDocument::ImageResource, QUrl(format.name()));
    return data.typeId() == QMetaType::QImage ? data.value<QImage>() : QImage();
}

// Qt's own picture handler reads a file or a bundled resource by name when the document
// has no picture for it; this one draws only what the document holds.
class SafePictureHandler : public QObject, public QTextObjectInterface {
    Q_OBJECT
    Q_INTERFACES(QTextObjectInterface)
public:
    using QObject::QObject;

    QSizeF intrinsicSize(QTextDocument *document, int, const QTextFormat &format) override
    {
        const QTextImageFormat image = format.toImageFormat();
        const QImage picture = shownPicture(document, image);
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
        const QImage picture = shownPicture(document, format.toImageFormat());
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

// The few entities an alt attribute holds in practice; Qt hands the attribute over raw.
QString decodeEntities(const QString &raw)
{
    if (!raw.contains(QLatin1Char('&')))
        return raw;
    static const QHash<QString, QString> named = {
        {QStringLiteral("amp"), QStringLiteral("&")},   {QStringLiteral("lt"), QStringLiteral("<")},
        {QStringLiteral("gt"), QStringLiteral(">")},    {QStringLiteral("quot"), QStringLiteral("\"")},
        {QStringLiteral("apos"), QStringLiteral("'")},  {QStringLiteral("nbsp"), QString(QChar::Nbsp)},
    };
    QString out;
    out.reserve(raw.size());
    for (qsizetype i = 0; i < raw.size(); ++i) {
        const qsizetype end = raw.at(i) == QLatin1Char('&') ? raw.indexOf(QLatin1Char(';'), i) : -1;
        if (end > i + 1 && end - i <= 10) {
            const QString name = raw.mid(i + 1, end - i - 1);
            bool ok = false;
            uint code = 0;
            if (name.startsWith(QLatin1String("#x"), Qt::CaseInsensitive))
                code = name.mid(2).toUInt(&ok, 16);
            else if (name.startsWith(QLatin1Char('#')))
                code = name.mid(1).toUInt(&ok, 10);
            if (ok && code > 0 && code <= 0x10FFFF && !QChar::isSurrogate(code)) {
                out += QString::fromUcs4(reinterpret_cast<const char32_t *>(&code), 1);
                i = end;
                continue;
            }
            if (const auto known = named.constFind(name); known != named.cend()) {
                out += *known;
                i = end;
                continue;
            }
        }
        out += raw.at(i);
    }
    return out;
}

// One <img> tag of a page: where it ends (after its '>'), and its alt attribute as written.
struct PictureTag {
    qsizetype end = -1;
    QStringView alt;
};

// Reads the attributes of the tag whose name ends at `from` the way Qt's reader does:
// a value is quoted, or runs to a blank or '>'.
PictureTag readPictureTag(QStringView html, qsizetype from)
{
    PictureTag tag;
    qsizetype i = from;
    const auto skipBlanks = [&] {
        while (i < html.size() && html.at(i).isSpace())
            ++i;
    };
    while (true) {
        skipBlanks();
        if (i >= html.size())
            return tag;
        if (html.at(i) == QLatin1Char('>')) {
            tag.end = i + 1;
            return tag;
        }
        if (html.at(i) == QLatin1Char('/')) {
            ++i;
            continue;
        }
        const qsizetype nameStart = i;
        while (i < html.size() && !html.at(i).isSpace() && html.at(i) != QLatin1Char('=') && html.at(i) != QLatin1Char('>')
               && html.at(i) != QLatin1Char('/'))
            ++i;
        const QStringView name = html.sliced(nameStart, i - nameStart);
        skipBlanks();
        if (i >= html.size() || html.at(i) != QLatin1Char('='))
            continue;
        ++i;
        skipBlanks();
        if (i >= html.size())
            return tag;
        QStringView value;
        const QChar quote = html.at(i);
        if (quote == QLatin1Char('"') || quote == QLatin1Char('\'')) {
            const qsizetype close = html.indexOf(quote, i + 1);
            if (close < 0)
                return tag;
            value = html.sliced(i + 1, close - i - 1);
            i = close + 1;
        } else {
            const qsizetype valueStart = i;
            while (i < html.size() && !html.at(i).isSpace() && html.at(i) != QLatin1Char('>'))
                ++i;
            value = html.sliced(valueStart, i - valueStart);
        }
        if (name.compare(QLatin1String("alt"), Qt::CaseInsensitive) == 0)
            tag.alt = value;
    }
}

// The page with every <img> tag after the first maxPictures replaced by its alt text.
QString boundPictureTags(const QString &html)
{
    QString out;
    qsizetype copied = 0;
    qsizetype from = 0;
    int pictures = 0;
    while (true) {
        const qsizetype open = html.indexOf(QLatin1String("<img"), from, Qt::CaseInsensitive);
        if (open < 0)
            break;
        const qsizetype nameEnd = open + 4;
        from = nameEnd;
        if (nameEnd < html.size() && !html.at(nameEnd).isSpace() && html.at(nameEnd) != QLatin1Char('/')
            && html.at(nameEnd) != QLatin1Char('>'))
            continue;
        const PictureTag tag = readPictureTag(html, nameEnd);
        if (tag.end < 0)
            break;
        from = tag.end;
        if (++pictures <= SafeTextDocument::maxPictures)
            continue;
        if (copied == 0)
            out.reserve(html.size());
        out += QStringView(html).sliced(copied, open - copied);
        // Entities stay for Qt to read; markup in the attribute stays text.
        out += tag.alt.toString().replace(QLatin1Char('<'), QLatin1String("&lt;")).replace(QLatin1Char('>'), QLatin1String("&gt;"));
        copied = tag.end;
    }
    if (copied == 0)
        return html;
    out += QStringView(html).sliced(copied);
    return out;
}

} // namespace

SafeTextDocument::SafeTextDocument(QObject *parent) : QTextDocument(parent)
{
    // Also keeps any application-wide default provider away from this document.
    setResourceProvider([](const QUrl &) { return QVariant(); });
}

void SafeTextDocument::fillMarkdown(const QString &markdown, MarkdownFeatures features)
{
    clear();
    setUndoRedoEnabled(false);
    QTextCursor edit(this);
    edit.beginEditBlock();
    setMarkdown(markdown, features);
    edit.endEditBlock();
    // On the finished document: inside the import's edit its tables are not found yet.
    MarkdownFixes::apply(*this, markdown, features);
    settlePictures(false);
    cutLongWords();
    finishFill();
}

void SafeTextDocument::fillHtml(const QString &html)
{
    clear();
    setUndoRedoEnabled(false);
    QTextCursor edit(this);
    edit.beginEditBlock();
    setHtml(boundPictureTags(html));
    edit.endEditBlock();
    settlePictures(true);
    cutLongWords();
    finishFill();
}

void SafeTextDocument::takeSettingsOf(const QTextDocument *other)
{
    if (!other)
        return;
    setDefaultFont(other->defaultFont());
    setDocumentMargin(other->documentMargin());
    setDefaultTextOption(other->defaultTextOption());
    setIndentWidth(other->indentWidth());
    setUseDesignMetrics(other->useDesignMetrics());
    setDefaultStyleSheet(other->defaultStyleSheet());
}

QImage SafeTextDocument::allowedPicture(const QString &address, qint64 decodedBudget)
{
    if (!address.startsWith(QLatin1String("data:"), Qt::CaseInsensitive))
        return {};
    // Base64 grows the bytes by a third; a longer address is over the cap anyway.
    if (address.size() > maxPictureBytes / 3 * 4 + 1024)
        return {};
    const qsizetype comma = address.indexOf(QLatin1Char(','));
    if (comma < 0)
        return {};
    const QList<QStringView> header = QStringView(address).sliced(5, comma - 5).split(QLatin1Char(';'));
    const QStringView type = header.first().trimmed();
    QByteArray format;
    if (type.compare(QLatin1String("image/png"), Qt::CaseInsensitive) == 0)
        format = "png";
    else if (type.compare(QLatin1String("image/jpeg"), Qt::CaseInsensitive) == 0)
        format = "jpeg";
    else
        return {};
    const bool base64 = std::any_of(header.begin() + 1, header.end(), [](QStringView part) {
        return part.trimmed().compare(QLatin1String("base64"), Qt::CaseInsensitive) == 0;
    });
    const QByteArray payload = QByteArray::fromPercentEncoding(QStringView(address).sliced(comma + 1).toUtf8());
    QByteArray bytes;
    if (base64) {
        auto decoded = QByteArray::fromBase64Encoding(payload, QByteArray::AbortOnBase64DecodingErrors);
        if (!decoded)
            return {};
        bytes = *decoded;
    } else {
        bytes = payload;
    }
    if (bytes.size() > maxPictureBytes)
        return {};
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::ReadOnly);
    QImageReader reader(&buffer, format);
    reader.setDecideFormatFromContent(false);
    const QSize size = reader.size();
    if (!size.isValid() || size.width() > maxPictureSide || size.height() > maxPictureSide)
        return {};
    // Four bytes a pixel is what the picture takes once decoded, at most.
    if (qint64(size.width()) * size.height() * 4 > decodedBudget)
        return {};
    QImage picture;
    if (!reader.read(&picture) || picture.sizeInBytes() > decodedBudget)
        return {};
    return picture;
}

QVariant SafeTextDocument::loadResource(int, const QUrl &)
{
    return {};
}

void SafeTextDocument::settlePictures(bool htmlAltText)
{
    struct Spot {
        int position;
        int length;
        QTextCharFormat format;
    };
    QList<Spot> pictures;
    QList<Spot> tips;
    for (QTextBlock block = begin(); block.isValid(); block = block.next()) {
        for (auto it = block.begin(); !it.atEnd(); ++it) {
            const QTextFragment fragment = it.fragment();
            if (!fragment.isValid())
                continue;
            const QTextCharFormat format = fragment.charFormat();
            if (format.isImageFormat()) {
                for (int i = 0; i < fragment.length(); ++i)
                    pictures.append({fragment.position() + i, 1, format});
            } else if (format.hasProperty(QTextFormat::TextToolTip) && Qt::mightBeRichText(format.toolTip())) {
                // A text view shows a fragment's tool tip when hovered, as rich text if it looks like it.
                tips.append({fragment.position(), fragment.length(), format});
            }
        }
    }

    // Decided in reading order: the first pictures within the caps are shown.
    QHash<QString, QString> keyOf; // address -> the name the shown picture goes by; empty: refused
    qint64 budget = maxDecodedBytes;
    int shown = 0;
    QList<std::pair<Spot, QString>> changes; // the picture, its new name or (refused) nothing
    for (const Spot &spot : std::as_const(pictures)) {
        const QString address = spot.format.toImageFormat().name();
        QString key;
        if (shown < maxPictures) {
            if (const auto known = keyOf.constFind(address); known != keyOf.cend()) {
                key = *known;
            } else {
                const QImage picture = allowedPicture(address, budget);
                if (!picture.isNull()) {
                    budget -= picture.sizeInBytes();
                    // A short name: the layout looks the picture up by it at every paint.
                    key = QStringLiteral("picture:%1").arg(keyOf.size());
                    addResource(ImageResource, QUrl(key), picture);
                }
                keyOf.insert(address, key);
            }
        }
        if (!key.isEmpty())
            ++shown;
        changes.append({spot, key});
    }

    QTextCursor edit(this);
    edit.beginEditBlock();
    for (const Spot &spot : std::as_const(tips)) {
        QTextCharFormat format = spot.format;
        format.setToolTip(literalToolTip(format.toolTip()));
        edit.setPosition(spot.position);
        edit.setPosition(spot.position + spot.length, QTextCursor::KeepAnchor);
        edit.setCharFormat(format);
    }
    // From the end, so that the positions before stay where they were.
    for (auto change = changes.crbegin(); change != changes.crend(); ++change) {
        const auto &[spot, key] = *change;
        edit.setPosition(spot.position);
        edit.setPosition(spot.position + 1, QTextCursor::KeepAnchor);
        QTextImageFormat image = spot.format.toImageFormat();
        if (!key.isEmpty()) {
            image.setName(key);
            edit.setCharFormat(image);
            continue;
        }
        const QVariant alt = image.property(QTextFormat::ImageAltText);
        QString text = htmlAltText ? decodeEntities(alt.toString()) : alt.toString();
        text.replace(QChar::ObjectReplacementCharacter, QLatin1Char(' '));
        QTextCharFormat plain = spot.format;
        plain.setObjectType(QTextFormat::NoObject);
        plain.setFontItalic(true);
        edit.insertText(text.simplified(), plain);
    }
    edit.endEditBlock();
}

void SafeTextDocument::finishFill()
{
    // Only now: a layout present while the text changes works at every change.
    if (!m_hasHandler) {
        documentLayout()->registerHandler(QTextFormat::ImageObject, new SafePictureHandler(this));
        m_hasHandler = true;
    }
}

void SafeTextDocument::cutLongWords()
{
    struct Cut {
        int from;
        int to;
    };
    QList<Cut> cuts;
    for (QTextBlock block = begin(); block.isValid(); block = block.next()) {
        const QString text = block.text();
        if (text.size() <= maxWordCharacters)
            continue;
        qsizetype start = -1;
        for (qsizetype i = 0; i <= text.size(); ++i) {
            const bool breaks = i == text.size() || text.at(i).isSpace() || text.at(i) == QChar::ObjectReplacementCharacter;
            if (!breaks) {
                if (start < 0)
                    start = i;
                continue;
            }
            if (start >= 0 && i - start > maxWordCharacters) {
                const qsizetype keep = TextBoundary::cutBefore(text, start + maxWordCharacters);
                cuts.append({int(block.position() + keep), int(block.position() + i)});
            }
            start = -1;
        }
    }
    if (cuts.isEmpty())
        return;
    QTextCursor edit(this);
    edit.beginEditBlock();
    for (auto cut = cuts.crbegin(); cut != cuts.crend(); ++cut) {
        edit.setPosition(cut->from);
        edit.setPosition(cut->to, QTextCursor::KeepAnchor);
        edit.insertText(QString(QChar(0x2026)));
    }
    edit.endEditBlock();
}

#include "safe_text_document.moc"
