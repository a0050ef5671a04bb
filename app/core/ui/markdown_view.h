#pragma once

#include <QTextBrowser>
#include <functional>

class SafeTextDocument;

// Shows Markdown from outside (questions, comments, AI answers) safely: raw HTML in the
// text stays text, pictures follow SafeTextDocument's rule (bounded data: pictures only,
// the alt text for the rest), and links go only to the caller's handler. Text is
// selectable. One view lays out at most maxCharacters, maxLines and maxTableBars of its
// text; "…" stands for the rest.
// Each setMarkdown gives the view a new document(): connect to it afterwards.
class MarkdownView : public QTextBrowser {
    Q_OBJECT
public:
    using LinkHandler = std::function<void(const QUrl &)>;
    // Qt's layout of long lists and tables takes time that grows with the square of
    // their length; these keep any text within about a second.
    static constexpr qsizetype maxCharacters = 100000;
    static constexpr int maxLines = 1000;
    static constexpr int maxTableBars = 4000;

    explicit MarkdownView(QWidget *parent = nullptr);

    void setMarkdown(const QString &markdown);
    QString markdownText() const { return m_markdown; }
    // Called with the link's URL on click; without a handler links do nothing.
    void setLinkHandler(LinkHandler handler) { m_linkHandler = std::move(handler); }
    // Set before setMarkdown: the width the text takes unwrapped is then measured while
    // its document is filled, and kept in naturalWidth().
    void setMeasuresNaturalWidth(bool measure) { m_measuresNaturalWidth = measure; }
    int naturalWidth() const { return m_naturalWidth; }

    QVariant loadResource(int type, const QUrl &name) override;

protected:
    // setMarkdown in two steps, for a view that attaches its text later: the document
    // filled (and, when asked, measured) but not shown, then shown.
    SafeTextDocument *fillDocument(const QString &markdown);
    void attachDocument(SafeTextDocument *filled);

private:
    void openLink(const QUrl &url);

    QString m_markdown;
    LinkHandler m_linkHandler;
    bool m_measuresNaturalWidth = false;
    int m_naturalWidth = 0;
};
