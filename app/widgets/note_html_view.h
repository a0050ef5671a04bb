#pragma once

#include <QTextBrowser>
#include <functional>

// A published HTML note, read-only, at a base size of 16 pixels. Nothing in the page
// runs or is fetched: pictures follow SafeTextDocument's rule (data:image/png and
// data:image/jpeg within its caps, what exported pages carry; the alt text for the
// rest). A link to a place in the page scrolls there; any other goes to the caller's
// handler.
class NoteHtmlView : public QTextBrowser {
    Q_OBJECT
public:
    using LinkHandler = std::function<void(const QUrl &)>;
    static constexpr int basePixelSize = 16;

    explicit NoteHtmlView(QWidget *parent = nullptr);

    void setNoteHtml(const QString &html);
    void setLinkHandler(LinkHandler handler) { m_linkHandler = std::move(handler); }

    // The decoded picture of an allowed data address, else nothing.
    QVariant loadResource(int type, const QUrl &name) override;

private:
    void openLink(const QUrl &url);

    LinkHandler m_linkHandler;
};
