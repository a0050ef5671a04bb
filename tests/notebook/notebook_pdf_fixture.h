#pragma once

#include <QByteArray>
#include <QList>
#include <QMap>
#include <QStringList>

namespace NotebookPdf {
// A PDF with one A4 page per text, word-wrapped; Chinese is set in Noto CJK. A text
// holding a vertical tab (\v) is set in two columns, split there.
QByteArray make(const QStringList &pages);

// The same set in Courier by a plain writer of the fixture's own, for books of hundreds
// of pages: Qt's writer takes a large buffer for each page, which costs seconds per
// hundred pages under the sanitizers. Latin text only (WinAnsi, and the "fi" ligature).
QByteArray typeset(const QStringList &pages);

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

// Page texts of the kinds the import tells apart.
QString contentPage(int n);       // networking prose
QString chinesePage(int n);       // Chinese prose
QString frontMatterPage();        // copyright page
QString chapterPage(int n);       // chapter 1 or 2: headings and prose, its printed number at the foot
// Dot leaders before page numbers, and terms with page ranges and lists: the contents
// and the index of chapterPage(1) and chapterPage(2) on printed pages 1 and 2, so a
// document holding those two pages in a row, wherever they stand, has them left out.
QString contentsPage();
QString indexPage();

// A study guide as a publisher sets it, page by page: a title, a copyright and a
// dedication page, the contents, a preface and an introduction, all numbered in roman
// from the title page; then chapters of sections whose pages carry a running head and
// their printed number (1 on the first chapter's page); and a two-page index in two
// columns, its terms with the printed pages they are on (some as ranges, with a hyphen
// or an en dash), sub-entries indented under their term or set as "term, sub-term"
// lines, and "see" and "see also" lines. The prose names protocols, ports and VLANs
// throughout, and each label of a ports or a distance sheet on about a third of the
// pages. sheets puts a page's text (a table, a list) at 1-based file pages, between
// that page's running head and its number. A page's text holding a vertical tab (\v)
// is set as two columns, split there.
// How a guide is set beyond that: chapters that open with their own contents ("In this
// chapter", a leader line per section) and the first section's heading and a paragraph;
// a long index of the words of its prose, each entry naming `termPages` pages spread
// over the book, on `indexPages` pages, the last a short one; the contents set as two columns, titles with
// their leaders and the pages apart, each page's own number at the foot of its titles
// (without leaders: the titles alone).
struct GuideStyle {
    bool chapterContents = false;
    int termPages = 0; // 0: the index of the guide's terms, each with up to four pages or runs
    int indexPages = 2;
    bool contentsNumbersApart = false;
    bool contentsLeaders = true;
};

struct StudyGuide {
    QStringList pages;
    QList<qint64> contents; // 1-based file pages
    QList<qint64> index;
    QList<qint64> frontMatter; // the title, copyright and dedication pages
    int offset = 0;            // printed page p is file page p + offset
};
StudyGuide studyGuide(int pageCount, const QMap<int, QString> &sheets = {}, const GuideStyle &style = {});
} // namespace NotebookPdf
