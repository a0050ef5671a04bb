#include "notebook_pdf_fixture.h"
#include "platform/pdf_text.h"
#include "services/notebooklm_service.h"
#include "services/rag_knowledge_service.h"
#include "support/log_capture.h"
#include "support/test_main.h"
#include "support/wait_for.h"

#include <QSet>
#include <QTest>
#include <QTimer>

using namespace std::chrono_literals;
using NotebookLM::PdfImportRequest;

namespace {

QString padded(const QString &text, int length)
{
    QString out = text;
    while (out.size() < length)
        out += QStringLiteral(" Words of plain prose follow here.");
    return out.left(length);
}

QSet<qint64> pagesOf(const QList<RagChunk> &chunks)
{
    QSet<qint64> pages;
    for (const RagChunk &chunk : chunks)
        pages.insert(chunk.page);
    return pages;
}

QList<RagChunk> extract(PdfImportRequest request)
{
    return NotebookLM::_extractPdfToChunksIsolate(std::move(request));
}

} // namespace

class PdfImportTest : public QObject {
    Q_OBJECT

private Q_SLOTS:
    void classify_data()
    {
        QTest::addColumn<QString>("text");
        QTest::addColumn<int>("index");
        QTest::addColumn<int>("count");
        QTest::addColumn<PdfPageType>("type");

        QTest::newRow("79 characters: decorative") << padded("Text", 79) << 5 << 100 << PdfPageType::decorative;
        QTest::newRow("80 characters: content") << padded("Text", 80) << 5 << 100 << PdfPageType::content;
        QTest::newRow("blanks do not count") << "   " + padded("Text", 79) + "\n\n" << 5 << 100
                                             << PdfPageType::decorative;

        const QString front = padded("Copyright 2024. ISBN 978-0-00.", 120);
        QTest::newRow("front matter at index 39") << front << 39 << 300 << PdfPageType::frontMatter;
        QTest::newRow("not front matter at index 40") << front << 40 << 300 << PdfPageType::content;
        QTest::newRow("one phrase is not enough") << padded("Copyright 2024.", 120) << 3 << 300
                                                  << PdfPageType::content;

        const QString dots4 = "Routing ..... 12\nSwitching ..... 40\nWireless ..... 88\nSecurity .... 120\n";
        QTest::newRow("four dot leaders") << padded(dots4, 200) << 5 << 300 << PdfPageType::tableOfContents;
        const QString dots3 = "Routing ..... 12\nSwitching ..... 40\nWireless ..... 88\n";
        QTest::newRow("three dot leaders") << padded(dots3, 200) << 5 << 300 << PdfPageType::content;
        QTest::newRow("three leaders and two chapters")
            << padded("Chapter 1 Basics\nChapter 2 More\n" + dots3, 200) << 5 << 300 << PdfPageType::tableOfContents;
        QTest::newRow("two parts and a leader")
            << padded("Part I Basics\npart ii Routing\nRouting ..... 12\n", 200) << 5 << 300
            << PdfPageType::tableOfContents;

        QTest::newRow("four page ranges")
            << padded("ACL 10-12\nARP 20 – 24\nBGP 30—31\nDNS 40 - 41\n", 200) << 200 << 300 << PdfPageType::bookIndex;
        QTest::newRow("six page lists")
            << padded("a 1, 2\nb 3, 4\nc 5, 6\nd 7, 8\ne 9, 10\nf 11, 12\n", 200) << 200 << 300
            << PdfPageType::bookIndex;
        QTest::newRow("two ranges and three lists")
            << padded("a 1-2\nb 3-4\nc 5, 6\nd 7, 8\ne 9, 10\n", 200) << 200 << 300 << PdfPageType::bookIndex;
        QTest::newRow("three ranges") << padded("ACL 10-12\nARP 20-24\nBGP 30-31\n", 200) << 200 << 300
                                      << PdfPageType::content;

        const QString glossary = padded("Glossary\nAdjacency: two neighbours\nBPDU — a frame\nCost: a metric\n", 200);
        QTest::newRow("glossary past 70 percent") << glossary << 71 << 100 << PdfPageType::glossary;
        QTest::newRow("glossary at 70 percent") << glossary << 70 << 100 << PdfPageType::content;
        QTest::newRow("appendix past 80 percent") << padded("APPENDIX B Answers", 120) << 81 << 100
                                                  << PdfPageType::appendix;
        QTest::newRow("appendix at 80 percent") << padded("Appendix B Answers", 120) << 80 << 100
                                                << PdfPageType::content;
        QTest::newRow("long appendix page") << padded("Appendix B Answers", 320) << 90 << 100
                                            << PdfPageType::content;
        QTest::newRow("few letters") << "Fig 1 " + QString(110, u'#') << 5 << 100 << PdfPageType::bookIndex;
        QTest::newRow("Chinese prose") << NotebookPdf::chinesePage(1) << 5 << 100 << PdfPageType::content;
    }

    void classify()
    {
        QFETCH(QString, text);
        QFETCH(int, index);
        QFETCH(int, count);
        QFETCH(PdfPageType, type);
        QCOMPARE(classifyPdfPageType(text, index, count), type);
    }

    void score_data()
    {
        QTest::addColumn<QString>("text");
        QTest::addColumn<double>("score");

        QTest::newRow("14 after trimming") << "   abcdefghijklmn   " << 0.0;
        // keywords 0, letters 1, sentences 0, numbers 1, 15 non-blank units
        QTest::newRow("15 letters") << "abcdefghijklmno" << 0.2 + 0.15 + 0.15 * 15 / 200.0;
        // six keywords (ospf holds spf): the full 0.3
        QTest::newRow("five keywords or more") << "router switch firewall vlan ospf"
                                               << 0.3 + 0.2 + 0.15 + 0.15 * 28 / 200.0;
        // 4 letters of 19; three number ranges; 13 non-blank
        QTest::newRow("three number lists") << "a 1-2 b 3-4 c 5-6 d" << 0.2 * (4 / 19.0 / 0.4) + 0.15 * 0.5 +
                                                                          0.15 * 13 / 200.0;
        QTest::newRow("six number lists") << "a 1-2 b 3-4 c 5-6 d 7,8 9, 10 11 -12"
                                          << 0.2 * (4 / 36.0 / 0.4) + 0.15 * 0.1 + 0.15 * 25 / 200.0;
        QTest::newRow("sentence ends") << "One. Two! Three? Four。 end" << 0.2 + 0.2 + 0.15 + 0.15 * 22 / 200.0;
        QTest::newRow("Chinese letters") << "路由器會依照路由表轉送封包。交換器則學習位址。"
                                         << 0.2 + 0.15 + 0.15 * 23 / 200.0;
    }

    void score()
    {
        QFETCH(QString, text);
        QFETCH(double, score);
        QVERIFY2(qAbs(computeChunkQualityScore(text) - score) < 1e-9,
                 qPrintable(QString::number(computeChunkQualityScore(text), 'g', 12)));
    }

    void pageRange_data()
    {
        QTest::addColumn<std::optional<qint64>>("start");
        QTest::addColumn<std::optional<qint64>>("end");
        QTest::addColumn<QList<qint64>>("pages");

        using P = std::optional<qint64>;
        QTest::newRow("whole document") << P() << P() << QList<qint64>{1, 2, 3, 4, 5, 6};
        QTest::newRow("0 to beyond the end") << P(0) << P(99) << QList<qint64>{1, 2, 3, 4, 5, 6};
        QTest::newRow("2 to 4") << P(2) << P(4) << QList<qint64>{2, 3, 4};
        QTest::newRow("5 to 3: nothing") << P(5) << P(3) << QList<qint64>{};
        QTest::newRow("start beyond the end: last page") << P(9) << P() << QList<qint64>{6};
        QTest::newRow("end 0: first page") << P() << P(0) << QList<qint64>{1};
    }

    void pageRange()
    {
        QFETCH(std::optional<qint64>, start);
        QFETCH(std::optional<qint64>, end);
        QFETCH(QList<qint64>, pages);
        QStringList texts;
        for (int n = 1; n <= 6; ++n)
            texts << NotebookPdf::contentPage(n);
        LogCapture log;
        const QList<RagChunk> chunks = extract({NotebookPdf::make(texts), "my book.pdf", start, end, true});
        QList<qint64> seen;
        for (const RagChunk &chunk : chunks) {
            if (seen.isEmpty() || seen.last() != chunk.page)
                seen.append(chunk.page);
            QCOMPARE(chunk.source, QStringLiteral("my book.pdf"));
            QVERIFY(chunk.id.startsWith(QStringLiteral("my_book.pdf_p%1_c").arg(chunk.page)));
            QVERIFY(chunk.quality >= 0.25 && chunk.quality <= 1.0);
        }
        QCOMPARE(seen, pages);
        QVERIFY(log.lines().isEmpty());
    }

    void noiseFilter()
    {
        const QByteArray pdf = NotebookPdf::make({NotebookPdf::frontMatterPage(), NotebookPdf::contentsPage(),
                                                  NotebookPdf::contentPage(3), "Figure 4: a small caption line.",
                                                  NotebookPdf::indexPage(), NotebookPdf::chinesePage(6), "tiny"});
        const QList<RagChunk> filtered = extract({pdf, "book.pdf", {}, {}, true});
        QCOMPARE(pagesOf(filtered), QSet<qint64>({3, 6}));

        // Off: no page is dropped for its kind, though every chunk still needs 0.25;
        // the 4-character page is still too short.
        const QList<RagChunk> all = extract({pdf, "book.pdf", {}, {}, false});
        const QSet<qint64> pages = pagesOf(all);
        QVERIFY2(pages.contains(QSet<qint64>{1, 3, 4, 6}), qPrintable(QString::number(pages.size())));
        QVERIFY(!pages.contains(7));
        for (const RagChunk &chunk : all)
            QCOMPARE(chunk.quality, computeChunkQualityScore(chunk.document));
    }

    // The per-page step does all the work after extraction: the bench splits the
    // import's time there.
    void importIsItsPagesInOrder()
    {
        const QByteArray pdf = NotebookPdf::make({NotebookPdf::frontMatterPage(), NotebookPdf::contentPage(2),
                                                  NotebookPdf::indexPage(), NotebookPdf::chinesePage(4)});
        const PdfText document(pdf);
        QList<RagChunk> pages;
        for (int i = 0; i < document.pageCount(); ++i)
            pages.append(NotebookLM::_chunksOfPdfPage(document.pageText(i), i, document.pageCount(), "book.pdf", true));
        const QList<RagChunk> imported = extract({pdf, "book.pdf", {}, {}, true});
        QCOMPARE(pagesOf(imported), QSet<qint64>({2, 4}));
        QCOMPARE(imported, pages);
    }

    void chineseTextReadsBack()
    {
        const QList<RagChunk> chunks =
            extract({NotebookPdf::make({NotebookPdf::chinesePage(1)}), "中文.pdf", {}, {}, true});
        QVERIFY(!chunks.isEmpty());
        QVERIFY(chunks.first().document.contains(QStringLiteral("路由器依照路由表轉送封包")));
    }

    void badBytes_data()
    {
        QTest::addColumn<QByteArray>("bytes");
        QTest::newRow("not a PDF") << QByteArray("hello, this is plain text and no PDF at all");
        QTest::newRow("empty") << QByteArray();
        QTest::newRow("PDF header only") << QByteArray("%PDF-1.4\n%%EOF\n");
    }

    void badBytes()
    {
        QFETCH(QByteArray, bytes);
        LogCapture log;
        QVERIFY(extract({bytes, "bad.pdf", {}, {}, true}).isEmpty());
        QCOMPARE(log.messages().size(), 1);
        QVERIFY2(log.messages().first().startsWith(QStringLiteral("❌ [NotebookLM Isolate] PDF parsing error: ")),
                 qPrintable(log.messages().first()));
    }

    void importLeavesTheEventLoopFree()
    {
        QStringList texts;
        for (int n = 1; n <= 200; ++n)
            texts << (n % 2 ? NotebookPdf::contentPage(n) : NotebookPdf::chinesePage(n));
        const QByteArray pdf = NotebookPdf::make(texts);
        int ticks = 0;
        QTimer timer;
        timer.setInterval(1ms);
        connect(&timer, &QTimer::timeout, this, [&ticks] { ++ticks; });
        timer.start();
        const QList<RagChunk> chunks =
            Test::waitFor(NotebookLM::extractPdfToChunks({pdf, "big.pdf", {}, {}, true}), 60s);
        QCOMPARE(pagesOf(chunks).size(), 200);
        QVERIFY2(ticks >= 5, qPrintable(QString::number(ticks)));
    }
};

SIMTRIAL_TEST_SUITE(PdfImportTest);

#include "pdf_import_test.moc"
