/*
 * Shows an HTML note in a browser widget that never navigates or loads by itself. Each page is
 * filled into a new SafeTextDocument that replaces the one shown, images pass through one filter,
 * and clicked links either scroll within the page or go to the caller's handler.
 */
#include "widgets/note_html_view.h"

#include "core/silent_report.h"
#include "core/ui/safe_text_document.h"

#include <QPointer>

NoteHtmlView::NoteHtmlView(QWidget *parent) : QTextBrowser(parent)
{
    setObjectName(QStringLiteral("note_html_view"));
    setFrameShape(QFrame::NoFrame);
    setReadOnly(true);
    setOpenLinks(false);
    setOpenExternalLinks(false);
    setTextInteractionFlags(Qt::TextBrowserInteraction);
    QFont base = font();
    base.setPixelSize(basePixelSize);
    setFont(base);
    document()->setDocumentMargin(16);
    setNoteHtml(QString());
    connect(this, &QTextBrowser::anchorClicked, this, &NoteHtmlView::openLink);
}

void NoteHtmlView::setNoteHtml(const QString &html)
{
    // Filled apart and shown once: pictures of the page before stay out of this one.
    auto *filled = new SafeTextDocument(this);
    filled->takeSettingsOf(document());
    filled->fillHtml(html);
    // Guarded because setDocument() may itself delete the document it replaces. One that is still
    // alive and belongs to this view is deleted here, so repeated calls do not pile up documents.
    const QPointer<QTextDocument> previous = document();
    setDocument(filled);
    if (previous && previous->parent() == this)
        delete previous.data();
}

QVariant NoteHtmlView::loadResource(int type, const QUrl &name)
{
    if (type != QTextDocument::ImageResource)
        return {};
    const QImage picture = SafeTextDocument::allowedPicture(name.toString(QUrl::FullyEncoded));
    return picture.isNull() ? QVariant() : QVariant(picture);
}

void NoteHtmlView::openLink(const QUrl &url)
{
    // "#part2" scrolls here, while "other.html#part2" has a path and goes to the handler.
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
