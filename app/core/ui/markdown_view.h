#pragma once

#include <QTextBrowser>
#include <functional>

// Shows Markdown from outside (questions, comments, AI answers) safely: raw HTML in the
// text stays text, nothing is ever loaded (no files, network, data: or qrc images),
// and links go only to the caller's handler. Text is selectable.
class MarkdownView : public QTextBrowser {
    Q_OBJECT
public:
    using LinkHandler = std::function<void(const QUrl &)>;

    explicit MarkdownView(QWidget *parent = nullptr);

    void setMarkdown(const QString &markdown);
    QString markdownText() const { return m_markdown; }
    // Called with the link's URL on click; without a handler links do nothing.
    void setLinkHandler(LinkHandler handler) { m_linkHandler = std::move(handler); }

    QVariant loadResource(int type, const QUrl &name) override;

private:
    void openLink(const QUrl &url);

    QString m_markdown;
    LinkHandler m_linkHandler;
};
