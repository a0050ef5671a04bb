#include "services/notebook_search_index.h"
#include "services/notebooklm_service.h"
#include "support/test_main.h"

#include <QTest>

using NotebookLM::_splitTextIntoChunks;

namespace {

// "id=document" or "id=document@quality"; a leading "-" puts the chunk in a disabled
// source. Each chunk gets its own source labelled "label <id>".
NotebookSession sessionOf(const QStringList &specs)
{
    NotebookSession session;
    for (QString spec : specs) {
        NotebookSource source;
        if (spec.startsWith(u'-')) {
            source.isEnabled = false;
            spec.remove(0, 1);
        }
        const qsizetype eq = spec.indexOf(u'=');
        RagChunk chunk;
        chunk.id = spec.left(eq);
        chunk.document = spec.mid(eq + 1);
        chunk.source = QStringLiteral("label ") + chunk.id;
        if (const qsizetype atQuality = chunk.document.lastIndexOf(u'@'); atQuality >= 0) {
            chunk.quality = chunk.document.mid(atQuality + 1).toDouble();
            chunk.document.truncate(atQuality);
        }
        source.chunks = {chunk};
        session.sources.append(source);
    }
    return session;
}

QStringList idsOf(const QList<RagChunk> &chunks)
{
    QStringList ids;
    for (const RagChunk &chunk : chunks)
        ids.append(chunk.id);
    return ids;
}

QStringList documentsOf(const QList<RagChunk> &chunks)
{
    QStringList documents;
    for (const RagChunk &chunk : chunks)
        documents.append(chunk.document);
    return documents;
}

QString repeated(QChar c, int n) { return QString(n, c); }

} // namespace

class NotebookSearchTest : public QObject {
    Q_OBJECT

private Q_SLOTS:
    void chunking_data()
    {
        QTest::addColumn<QString>("text");
        QTest::addColumn<QStringList>("documents");

        const QString a650 = repeated(u'a', 650);
        QTest::newRow("exactly 650: one chunk") << a650 << QStringList{a650};
        QTest::newRow("651: windows") << a650 + u'b' << QStringList{a650, repeated(u'a', 200) + u'b'};
        QTest::newRow("three characters") << QStringLiteral("abc") << QStringList{QStringLiteral("abc")};
        QTest::newRow("blank") << QStringLiteral(" \r\n\t ") << QStringList{};
        QTest::newRow("line ends and trim") << QStringLiteral("  one\r\ntwo\r\n ") << QStringList{"one\ntwo"};

        // The last window holds only 14 (then 15) letters after blanks.
        const QString head = repeated(u'a', 450) + repeated(u' ', 236);
        QTest::newRow("last piece of 14 dropped") << head + repeated(u'b', 14) << QStringList{repeated(u'a', 450)};
        QTest::newRow("last piece of 15 kept") << head + repeated(u'b', 15)
                                               << QStringList{repeated(u'a', 450), repeated(u'b', 15)};

        QString hard;
        for (int i = 0; i < 1300; ++i)
            hard += QChar(u'a' + i % 26);
        QTest::newRow("1300 without marks: hard cuts, second window at 450")
            << hard << QStringList{hard.mid(0, 650), hard.mid(450, 650), hard.mid(900)};

        const QString marks = repeated(u'a', 300) + u'\n' + repeated(u'a', 199) + u'。' + repeated(u'a', 300);
        QTest::newRow("line break at 300, 。 at 500: cut after 。")
            << marks << QStringList{marks.left(501), marks.mid(301)};
        const QString atMiddle = repeated(u'a', 325) + u'\n' + repeated(u'a', 400);
        QTest::newRow("a break at 325 is not past the middle")
            << atMiddle << QStringList{atMiddle.left(650), atMiddle.mid(450)};
        const QString dot = repeated(u'a', 400) + u'.' + repeated(u'a', 400);
        QTest::newRow("cut after a full stop") << dot << QStringList{dot.left(401), dot.mid(201)};

        QString chinese;
        for (int i = 0; i < 60; ++i)
            chinese += QStringLiteral("路由器依照路由表轉送封包到下一跳。");
        // 17 units a sentence: the window's last "。" is at 645.
        QTest::newRow("Chinese page") << chinese << QStringList{chinese.left(646), chinese.mid(446)};
    }

    void chunking()
    {
        QFETCH(QString, text);
        QFETCH(QStringList, documents);
        const QList<RagChunk> chunks = _splitTextIntoChunks(text, QStringLiteral("book.pdf"), 7);
        QCOMPARE(documentsOf(chunks), documents);
        for (int n = 0; n < chunks.size(); ++n) {
            QCOMPARE(chunks[n].id, QStringLiteral("book.pdf_p7_c%1").arg(n));
            QCOMPARE(chunks[n].source, QStringLiteral("book.pdf"));
            QCOMPARE(chunks[n].page, 7);
            QCOMPARE(chunks[n].quality, 1.0);
        }
    }

    void chunkIdsKeepAllButBlanks()
    {
        const QList<RagChunk> chunks =
            _splitTextIntoChunks(QStringLiteral("text"), QStringLiteral("CCNA Domain 1: Network Fundamentals"));
        QCOMPARE(chunks.size(), 1);
        QCOMPARE(chunks[0].id, QStringLiteral("CCNA_Domain_1:_Network_Fundamentals_p1_c0"));
        QCOMPARE(chunks[0].source, QStringLiteral("CCNA Domain 1: Network Fundamentals"));
        QCOMPARE(chunks[0].page, 1);
    }

    void queryTerms_data()
    {
        QTest::addColumn<QString>("query");
        QTest::addColumn<QStringList>("terms");

        QTest::newRow("one letter") << "a" << QStringList{};
        QTest::newRow("delimiters only") << "?? -- (:) ：" << QStringList{};
        QTest::newRow("lower-cased, repeats once") << "OSPF ospf? Area_0" << QStringList{"ospf", "area"};
        QTest::newRow("tab splits, line break does not") << "alpha\tbeta gamma\ndelta"
                                                        << QStringList{"alpha", "beta", "gamma\ndelta"};
        QTest::newRow("Chinese word and pairs") << "路由器" << QStringList{"路由器", "路由", "由器"};
        QTest::newRow("Chinese pair across a blank") << "路 由" << QStringList{"路由"};
        QTest::newRow("full-width marks") << "VLAN（802.1Q）：設定" << QStringList{"vlan", "802", "1q", "設定"};
        QStringList words, first20;
        for (int i = 1; i <= 30; ++i)
            words << QStringLiteral("w%1").arg(i, 2, 10, QLatin1Char('0'));
        first20 = words.first(20);
        QTest::newRow("30 words: first 20") << words.join(u' ') << first20;
        QStringList repeated;
        for (const QString &word : words)
            repeated << word << word.toUpper() << QStringLiteral("w01");
        QTest::newRow("repeats leave room for 20 distinct") << repeated.join(u' ') << first20;
        QTest::newRow("Chinese pairs after 19 words fill the 20th")
            << words.first(19).join(u' ') + QStringLiteral(" 交換器") << words.first(19) + QStringList{"交換器"};
        QTest::newRow("pairs stop at 20")
            << QStringLiteral("甲乙丙丁戊己庚辛壬癸子丑寅卯辰巳午未申酉戌亥")
            << QStringList{"甲乙丙丁戊己庚辛壬癸子丑寅卯辰巳午未申酉戌亥", "甲乙", "乙丙", "丙丁", "丁戊",
                           "戊己", "己庚", "庚辛", "辛壬", "壬癸", "癸子", "子丑", "丑寅", "寅卯", "卯辰",
                           "辰巳", "巳午", "午未", "未申", "申酉"};
    }

    void queryTerms()
    {
        QFETCH(QString, query);
        QFETCH(QStringList, terms);
        QCOMPARE(NotebookSearchIndex::queryTerms(query), terms);
    }

    void index()
    {
        NotebookSearchIndex index;
        const NotebookSession session = sessionOf({"c0=Router router, 路x由", "-c1=router", "c2=switch"});
        index.rebuild(session);
        QCOMPARE(idsOf(index.activeChunks()), QStringList({"c0", "c2"}));
        QCOMPARE(index.terms().value(QStringLiteral("router")), QList<int>{0});
        QCOMPARE(index.terms().value(QStringLiteral("路由")), QList<int>{0});
        // The source label is indexed too.
        QCOMPARE(index.terms().value(QStringLiteral("label")), QList<int>({0, 1}));
        QCOMPARE(index.terms().value(QStringLiteral("c2")), QList<int>{1});

        index.clear();
        QVERIFY(index.activeChunks().isEmpty() && index.terms().isEmpty());
        QVERIFY(index.search(QStringLiteral("router"), 16).isEmpty());
    }

    void search_data()
    {
        QTest::addColumn<QStringList>("chunks");
        QTest::addColumn<QString>("query");
        QTest::addColumn<int>("topK");
        QTest::addColumn<QStringList>("expected");

        const QStringList three{"c0=vlan trunk", "c1=ospf area", "c2=ospf ospf"};
        QTest::newRow("no term: first topK") << three << "a" << 2 << QStringList{"c0", "c1"};
        QTest::newRow("delimiters only: first topK") << three << " ?!-_ " << 16 << QStringList{"c0", "c1", "c2"};
        QTest::newRow("no hit: first topK in order") << three << "eigrp" << 2 << QStringList{"c0", "c1"};
        QTest::newRow("more occurrences rank higher") << three << "ospf" << 16 << QStringList{"c2", "c1"};
        QTest::newRow("topK cuts") << three << "ospf" << 1 << QStringList{"c2"};
        QTest::newRow("two terms beat one") << QStringList{"c0=vlan only", "c1=vlan and trunk"} << "vlan trunk"
                                            << 16 << QStringList{"c1", "c0"};
        QTest::newRow("substring: plural matches")
            << QStringList{"c0=ospf basics", "c1=routers forward packets"} << "router" << 16 << QStringList{"c1"};
        QTest::newRow("quality weighs: 20 x 0.5 below 12")
            << QStringList{"c0=ospf ospf ospf ospf ospf@0.5", "c1=ospf"} << "ospf" << 16 << QStringList{"c1", "c0"};
        QTest::newRow("quality 0 drops")
            << QStringList{"c0=ospf@0", "c1=ospf area"} << "ospf" << 16 << QStringList{"c1"};
        QTest::newRow("label counts for the index, not the score")
            << QStringList{"c0=alpha", "c1=beta"} << "label" << 16 << QStringList{"c0", "c1"};
        QTest::newRow("only the first 20 terms count")
            << QStringList{"c0=w01 text", "c1=w25 text"}
            << "w01 w02 w03 w04 w05 w06 w07 w08 w09 w10 w11 w12 w13 w14 w15 w16 w17 w18 w19 w20 w21 w22 w23 w24 "
               "w25 w26 w27 w28 w29 w30"
            << 16 << QStringList{"c0"};
        QTest::newRow("Chinese pair across a blank")
            << QStringList{"c0=交換器學習位址", "c1=路由器查表"} << "路 由" << 16 << QStringList{"c1"};
        const QStringList tabAndLine{"c0=alpha\tbeta", "c1=alpha\nbeta"};
        QTest::newRow("tab-joined words are terms") << tabAndLine << "alpha" << 16 << QStringList{"c0"};
        QTest::newRow("line-joined words are one term") << tabAndLine << "alpha\nbeta" << 16 << QStringList{"c1"};
        QTest::newRow("a disabled source adds nothing")
            << QStringList{"-c0=ospf area", "c1=vlan"} << "ospf" << 16 << QStringList{"c1"};
        QTest::newRow("topK 0") << three << "ospf" << 0 << QStringList{};
    }

    void search()
    {
        QFETCH(QStringList, chunks);
        QFETCH(QString, query);
        QFETCH(int, topK);
        QFETCH(QStringList, expected);
        NotebookSearchIndex index;
        index.rebuild(sessionOf(chunks));
        QCOMPARE(idsOf(index.search(query, topK)), expected);
    }

    void scores_data()
    {
        QTest::addColumn<QString>("document");
        QTest::addColumn<QStringList>("terms");
        QTest::addColumn<int>("score");

        QTest::newRow("one term once") << "ospf area" << QStringList{"ospf"} << 12;
        QTest::newRow("two terms once each") << "ospf area" << QStringList{"ospf", "area"} << 24;
        QTest::newRow("non-overlapping count") << "aaaa" << QStringList{"aa"} << 14;
        QTest::newRow("absent term adds nothing") << "ospf" << QStringList{"ospf", "bgp"} << 12;
        QTest::newRow("substring") << "routers" << QStringList{"router"} << 12;
    }

    void scores()
    {
        QFETCH(QString, document);
        QFETCH(QStringList, terms);
        QFETCH(int, score);
        QCOMPARE(NotebookSearchIndex::rawScore(document, terms), score);
    }
};

SIMTRIAL_TEST_SUITE(NotebookSearchTest);

#include "notebook_search_test.moc"
