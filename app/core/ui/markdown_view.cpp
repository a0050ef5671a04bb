#include "core/ui/markdown_view.h"

#include "core/silent_report.h"
#include "core/text_boundary.h"
#include "core/ui/safe_text_document.h"

#include <QPointer>
#include <QTextBlock>
#include <QTextLayout>
#include <cmath>

namespace {

const auto kFeatures = QTextDocument::MarkdownFeatures(QTextDocument::MarkdownDialectGitHub
                                                       | QTextDocument::MarkdownNoHTML);

bool endsLine(const QString &text, qsizetype at)
{
    const QChar c = text.at(at);
    return c == QLatin1Char('\n') || (c == QLatin1Char('\r') && (at + 1 == text.size() || text.at(at + 1) != QLatin1Char('\n')));
}

// The part of a text that one view lays out, cut after a whole line where it can be.
QString shownMarkdown(const QString &markdown)
{
    qsizetype lines = 0;
    qsizetype bars = 0;
    qsizetype lineStart = 0;
    qsizetype cut = -1;
    for (qsizetype i = 0; i < markdown.size(); ++i) {
        if (i >= MarkdownView::maxCharacters) {
            // A line that began far back is cut inside.
            cut = lineStart > MarkdownView::maxCharacters / 2 ? lineStart
                                                              : TextBoundary::cutBefore(markdown, MarkdownView::maxCharacters);
            break;
        }
        if (markdown.at(i) == QLatin1Char('|') && ++bars > MarkdownView::maxTableBars) {
            // A table ends after its last whole row.
            cut = lineStart > 0 ? lineStart : i;
            break;
        }
        if (endsLine(markdown, i)) {
            lineStart = i + 1;
            if (++lines >= MarkdownView::maxLines) {
                cut = lineStart;
                break;
            }
        }
    }
    if (cut < 0 || cut >= markdown.size())
        return markdown;
    return markdown.left(cut) + QStringLiteral("\n\n…");
}

} // namespace

MarkdownView::MarkdownView(QWidget *parent) : QTextBrowser(parent)
{
    setObjectName(QStringLiteral("markdown_view"));
    setOpenLinks(false);
    setOpenExternalLinks(false);
    setReadOnly(true);
    setTextInteractionFlags(Qt::TextBrowserInteraction);
    connect(this, &QTextBrowser::anchorClicked, this, &MarkdownView::openLink);
}

void MarkdownView::setMarkdown(const QString &markdown)
{
    attachDocument(fillDocument(markdown));
}

SafeTextDocument *MarkdownView::fillDocument(const QString &markdown)
{
    m_markdown = markdown;
    auto *filled = new SafeTextDocument(this);
    filled->takeSettingsOf(document());
    // No layout while it is filled: the view lays it out at its own width when it is
    // attached, and a first layout at no width would be thrown away.
    filled->setPageSize(QSizeF(0, 0));
    filled->fillMarkdown(shownMarkdown(markdown), kFeatures);
    // Each paint would otherwise shape the lines it draws again: Qt keeps only their
    // breaks after a layout.
    for (QTextBlock block = filled->begin(); block.isValid(); block = block.next())
        block.layout()->setCacheEnabled(true);
    if (m_measuresNaturalWidth) {
        // Measured before the view gives the document its width.
        filled->setTextWidth(-1);
        m_naturalWidth = int(std::ceil(filled->idealWidth()));
    }
    return filled;
}

void MarkdownView::attachDocument(SafeTextDocument *filled)
{
    const QPointer<QTextDocument> previous = document();
    setDocument(filled);
    // The view deletes only a document its own text control made; later, since this
    // may run while Qt walks the view's children (a show or a resize).
    if (previous && previous != filled && previous->parent() == this)
        previous->deleteLater();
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
