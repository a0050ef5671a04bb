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
#include "page_kind_name.h"
#include "platform/pdf_text.h"
#include "services/rag_knowledge_service.h"

#include <QCoreApplication>
#include <QFile>
#include <QFileInfo>
#include <QMap>
#include <QTextStream>
#include <exception>

int main(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
    QStringList paths = app.arguments().mid(1);
    const bool perPage = paths.removeAll(QStringLiteral("--pages")) > 0;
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
                if (perPage)
                    out << name << '\t' << i + 1 << '\t' << kind << Qt::endl;
            }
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
