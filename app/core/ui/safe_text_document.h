#pragma once

#include <QImage>
#include <QTextDocument>

// The one resource rule of the app's rich-text views (Markdown, notes, chat bubbles).
// The only pictures shown are data:image/png and data:image/jpeg addresses within the
// caps below, decoded once when the document is filled; nothing is ever read from a
// file, the application's resources or the network, and no style sheet or background is
// fetched. A picture that is refused shows its alt text in its place. Words longer than
// maxWordCharacters are cut.
// The views never follow a link themselves: their owner decides, and web addresses
// leave the app only as http(s), through the UrlLauncher.
class SafeTextDocument : public QTextDocument {
    Q_OBJECT
public:
    // Per picture: its encoded bytes, and its width and height in pixels.
    static constexpr qsizetype maxPictureBytes = 8 * 1024 * 1024;
    static constexpr int maxPictureSide = 8192;
    // Per document: how many pictures are shown, and their decoded bytes together.
    static constexpr int maxPictures = 200;
    static constexpr qint64 maxDecodedBytes = 64LL * 1024 * 1024;
    // A word longer than this is cut with "…": wrapping one takes time that grows with
    // the square of its length (100,000 letters hold the window for seconds).
    static constexpr qsizetype maxWordCharacters = 2000;

    explicit SafeTextDocument(QObject *parent = nullptr);

    // Each replaces the content in one edit. Fill a document before a view shows it:
    // Qt's importers lay the text out again at every insertion into a shown one.
    void fillMarkdown(const QString &markdown, MarkdownFeatures features);
    // Beyond maxPictures, <img> tags become their alt text before Qt reads the page:
    // its importer takes time that grows with the square of their number.
    void fillHtml(const QString &html);
    // The display settings a view gave its previous document.
    void takeSettingsOf(const QTextDocument *other);

    // The picture of an allowed data address within the per-picture caps, or a null
    // image; also null when its decoded size would pass decodedBudget bytes.
    static QImage allowedPicture(const QString &address, qint64 decodedBudget = maxDecodedBytes);

protected:
    // Nothing is loaded later: what the document shows was decided when it was filled.
    QVariant loadResource(int type, const QUrl &name) override;

private:
    void settlePictures(bool htmlAltText);
    void cutLongWords();
    void finishFill();

    bool m_hasHandler = false;
};
