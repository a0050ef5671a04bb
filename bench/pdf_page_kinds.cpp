// The import's page kinds for real documents, to see what the noise filter keeps:
//   build/ci/bench/pdf_page_kinds [--pages] book.pdf ...
// prints, per file, its page count and how many pages of each kind it has (pages with
// fewer than 30 characters of text are "blank": the import skips them unread); with
// --pages, also one line per page: file, page number (from 1), kind. Each file's pages
// are judged together, as the import judges them. Two runs, on two builds, diffed by
// page, tell which pages a change of the classifier moves; --text N prints page N's
// text as the import reads it, to see what a moved page is. The set the classifier is
// measured on: every PDF under /usr/share/doc (".pdf.gz" unpacked, links to another
// file left out), and separately the English and Chinese PDFs under
// /usr/share/debian-reference; and long study guides typeset by groff
// (bench/groff_guide).
//
// --chance N asks what the filter makes of pages whose lines name pages at random, in
// each book: N tables of 8 to 13 of the book's common words (on a tenth to half of its
// pages), sorted, each with one or two random pages of the book, set behind its last
// page, as a sheet of ports or distances looks to it; N times each page the filter left
// out as an index, its terms kept and its page numbers dealt at random; and N times each
// page left out as contents, its titles shuffled and given random rising pages.
// It prints how many of each are left out (the filter's false alarms), and how many
// were tried.
//
// --range judges pages as a page range imports them rather than with the whole book:
// with --chance, each made-up, random or shuffled page as a range of that page alone
// (it reads only what its verdict needs of the rest); with --pages, each page alone as
// such a range, beside the whole book's kind (file, page, kind, kind as a range).
#include "page_kind_name.h"
#include "platform/pdf_text.h"
#include "services/rag_knowledge_service.h"

#include <QCoreApplication>
#include <QFile>
#include <QFileInfo>
#include <QMap>
#include <QRandomGenerator>
#include <QRegularExpression>
#include <QSet>
#include <QTextStream>
#include <algorithm>
#include <exception>

namespace {

bool leftOut(PdfPageType kind) { return kind == PdfPageType::tableOfContents || kind == PdfPageType::bookIndex; }

// Words of three letters or more, each page's once, by how many pages hold them.
QStringList commonWords(const QStringList &texts)
{
    static const QRegularExpression word(QStringLiteral("\\b[A-Za-z][A-Za-z0-9]{2,}\\b"));
    QHash<QString, int> pages;
    for (const QString &text : texts) {
        QSet<QString> seen;
        for (auto it = word.globalMatch(text); it.hasNext();)
            seen.insert(it.next().captured());
        for (const QString &w : std::as_const(seen))
            ++pages[w];
    }
    QStringList common;
    for (auto it = pages.cbegin(); it != pages.cend(); ++it) {
        if (it.value() * 10 >= texts.size() && it.value() * 2 <= texts.size())
            common << it.key();
    }
    std::sort(common.begin(), common.end());
    return common;
}

struct Tried {
    int leftOut = 0;
    int tried = 0;
};

// A page's kind as the import of that page alone judges it.
PdfPageType judgedAlone(const QStringList &texts, int page)
{
    return classifyPdfPages(int(texts.size()), page, page, [&texts](int i) { return texts[i]; }).first();
}

// The book's pages judged as the import judges them, with one page replaced or added:
// the whole book, or (`alone`) that page as a range of its own.
PdfPageType judgedAs(QStringList texts, int page, const QString &text, bool alone)
{
    if (page == texts.size())
        texts.append(text);
    else
        texts[page] = text;
    if (alone)
        return judgedAlone(texts, page);
    const int count = int(texts.size());
    return classifyPdfPages(count, 0, count - 1, [&texts](int i) { return texts[i]; })[page];
}

void chance(QTextStream &out, const QString &name, const QStringList &texts, const QList<PdfPageType> &judged, int trials,
            bool alone)
{
    QRandomGenerator random(20261217);
    const int count = int(texts.size());
    Tried table, index, contents;
    const QStringList common = commonWords(texts);
    for (int trial = 0; trial < trials && common.size() >= 13; ++trial) {
        QStringList rows;
        const int size = 8 + int(random.bounded(6));
        QSet<QString> labels;
        while (labels.size() < size)
            labels.insert(common[random.bounded(int(common.size()))]);
        // In order, so that the pages dealt do not follow the set's order, which changes
        // from run to run.
        QStringList sorted = labels.values();
        std::sort(sorted.begin(), sorted.end());
        for (const QString &label : std::as_const(sorted)) {
            QString row = label + QStringLiteral(", ") + QString::number(1 + random.bounded(count));
            if (rows.isEmpty() || random.bounded(3) == 0)
                row += QStringLiteral(", ") + QString::number(1 + random.bounded(count));
            rows << row;
        }
        std::sort(rows.begin(), rows.end(), [](const QString &a, const QString &b) { return a.compare(b, Qt::CaseInsensitive) < 0; });
        ++table.tried;
        table.leftOut += leftOut(judgedAs(texts, count, QStringLiteral("Reference table\n") + rows.join(u'\n'), alone)) ? 1 : 0;
    }
    static const QRegularExpression pageNumber(QStringLiteral("\\b\\d{1,4}\\b"));
    static const QRegularExpression lastNumber(QStringLiteral("(\\d{1,4})\\s*$"));
    for (int page = 0; page < count; ++page) {
        if (judged[page] == PdfPageType::bookIndex) {
            for (int trial = 0; trial < trials; ++trial) {
                // Every number a random page before this one: terms kept, pages dealt anew.
                QList<QRegularExpressionMatch> numbers;
                for (auto it = pageNumber.globalMatch(texts[page]); it.hasNext();)
                    numbers << it.next();
                QString text = texts[page];
                for (auto match = numbers.crbegin(); match != numbers.crend(); ++match)
                    text.replace(match->capturedStart(), match->capturedLength(),
                                 QString::number(1 + random.bounded(std::max(1, page))));
                ++index.tried;
                index.leftOut += leftOut(judgedAs(texts, page, text, alone)) ? 1 : 0;
            }
        } else if (judged[page] == PdfPageType::tableOfContents) {
            static const QRegularExpression letter(QStringLiteral("[A-Za-z]"));
            const QStringList lines = texts[page].split(u'\n');
            QList<int> titles; // lines with words, their pages (if any) taken off
            QList<int> numbered;
            QStringList bare = lines;
            for (qsizetype i = 0; i < lines.size(); ++i) {
                const QRegularExpressionMatch number = lastNumber.match(lines[i]);
                if (number.hasMatch()) {
                    numbered << int(i);
                    bare[i] = lines[i].left(number.capturedStart(1));
                }
                if (i > 0 && lines[i].contains(letter))
                    titles << int(i);
            }
            for (int trial = 0; trial < trials; ++trial) {
                // The titles in a random order, their pages random and rising: rising pages
                // in the book's order would follow its titles' order by themselves.
                QList<int> order = titles;
                std::shuffle(order.begin(), order.end(), random);
                QStringList dealt = bare;
                for (qsizetype i = 0; i < titles.size(); ++i)
                    dealt[titles[i]] = bare[order[i]];
                QList<int> pages;
                for (qsizetype i = 0; i < numbered.size(); ++i)
                    pages << 1 + int(random.bounded(count));
                std::sort(pages.begin(), pages.end());
                for (qsizetype i = 0; i < numbered.size(); ++i)
                    dealt[numbered[i]] += QString::number(pages[i]);
                ++contents.tried;
                contents.leftOut += leftOut(judgedAs(texts, page, dealt.join(u'\n'), alone)) ? 1 : 0;
            }
        }
    }
    out << name << (alone ? "\tchance as ranges" : "\tchance") << ": made-up index " << table.leftOut << '/' << table.tried << ", index with random pages "
        << index.leftOut << '/' << index.tried << ", contents with random pages " << contents.leftOut << '/'
        << contents.tried << Qt::endl;
}

} // namespace

int main(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
    QStringList paths = app.arguments().mid(1);
    const bool perPage = paths.removeAll(QStringLiteral("--pages")) > 0;
    const bool ranges = paths.removeAll(QStringLiteral("--range")) > 0;
    int trials = 0;
    if (const qsizetype at = paths.indexOf(QStringLiteral("--chance")); at >= 0 && at + 1 < paths.size()) {
        trials = paths[at + 1].toInt();
        paths.remove(at, 2);
    }
    int textOf = 0;
    if (const qsizetype at = paths.indexOf(QStringLiteral("--text")); at >= 0 && at + 1 < paths.size()) {
        textOf = paths[at + 1].toInt();
        paths.remove(at, 2);
    }
    QTextStream out(stdout);
    int failures = 0;
    for (const QString &path : paths) {
        QFile file(path);
        if (!file.open(QIODevice::ReadOnly)) {
            out << path << "\tcannot read: " << file.errorString() << Qt::endl;
            ++failures;
            continue;
        }
        const QByteArray bytes = file.readAll();
        const QString name = QFileInfo(path).fileName();
        try {
            const PdfText document(bytes);
            const int count = document.pageCount();
            QStringList texts;
            for (int i = 0; i < count; ++i)
                texts.append(document.pageText(i));
            if (textOf > 0) {
                out << texts.value(textOf - 1) << Qt::endl;
                continue;
            }
            const QList<PdfPageType> judged =
                count > 0 ? classifyPdfPages(count, 0, count - 1, [&texts](int i) { return texts[i]; }) : QList<PdfPageType>();
            QMap<QString, int> kinds;
            for (int i = 0; i < count; ++i) {
                const QString kind = texts[i].trimmed().size() < 30 ? QStringLiteral("blank")
                                                                    : QString::fromLatin1(pageKindName(judged[i]));
                ++kinds[kind];
                if (perPage && ranges)
                    out << name << '\t' << i + 1 << '\t' << kind << '\t'
                        << (kind == QStringLiteral("blank") ? kind : QString::fromLatin1(pageKindName(judgedAlone(texts, i))))
                        << Qt::endl;
                else if (perPage)
                    out << name << '\t' << i + 1 << '\t' << kind << Qt::endl;
            }
            if (trials > 0)
                chance(out, name, texts, judged, trials, ranges);
            out << name << "\tpages " << count;
            for (auto it = kinds.cbegin(); it != kinds.cend(); ++it)
                out << '\t' << it.key() << ' ' << it.value();
            out << Qt::endl;
        } catch (const std::exception &error) {
            out << name << "\tcannot read: " << error.what() << Qt::endl;
            ++failures;
        }
    }
    return failures == 0 ? 0 : 1;
}
