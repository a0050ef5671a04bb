#pragma once

#include <QByteArray>
#include <QStringList>

namespace NotebookPdf {
// A PDF with one A4 page per text, word-wrapped; Chinese is set in Noto CJK.
QByteArray make(const QStringList &pages);

// A one-page PDF with a drawing and no text, as a scanned page is to a text reader.
QByteArray pictureOnly();
// A one-page PDF encrypted with a user password nobody knows: it opens only with it.
QByteArray encrypted();
// The PDF of pages, linearised by qpdf (object streams, as web downloads are). Empty,
// with the reason in problem, when qpdf cannot run.
QByteArray linearised(const QStringList &pages, QString *problem);
// The same cut
// where its first page ends (some 70 % of four pages), as a stopped download leaves it:
// poppler opens it with every page and reads the first only. Empty, with the reason in
// problem, when qpdf cannot run.
QByteArray cutDownload(const QStringList &pages, QString *problem);

// Page texts of the kinds the import tells apart; contents and index name pages 1 to 4.
QString contentPage(int n);       // networking prose
QString chinesePage(int n);       // Chinese prose
QString frontMatterPage();        // copyright page
QString contentsPage();           // dot leaders before page numbers
QString indexPage();              // terms with page ranges and lists
} // namespace NotebookPdf
