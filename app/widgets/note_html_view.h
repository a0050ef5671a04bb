#pragma once

#include <QTextBrowser>
#include <functional>

// A published HTML note, read-only, at a base size of 16 pixels. Nothing in the page
// runs or is fetched: the only resources answered are pictures embedded as
// data:image/png or data:image/jpeg within the size caps (what exported pages carry);
// remote, local and other pictures are drawn as an empty frame. A link to a place in
// the page scrolls there; any other goes to the caller's handler.
class NoteHtmlView : public QTextBrowser {
    Q_OBJECT
public:
    using LinkHandler = std::function<void(const QUrl &)>;
    static constexpr int basePixelSize = 16;
    // Per picture: its bytes, and its width and height in pixels.
    static constexpr qsizetype maxPictureBytes = 8 * 1024 * 1024;
    static constexpr int maxPictureSide = 8192;

    explicit NoteHtmlView(QWidget *parent = nullptr);

    void setNoteHtml(const QString &html);
    void setLinkHandler(LinkHandler handler) { m_linkHandler = std::move(handler); }

    // The decoded picture of an allowed data address, else nothing.
    QVariant loadResource(int type, const QUrl &name) override;

private:
    void openLink(const QUrl &url);

    LinkHandler m_linkHandler;
};
