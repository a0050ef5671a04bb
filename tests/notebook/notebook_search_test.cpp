/*
 * Checks how page text is cut into chunks and how a query then finds and ranks those chunks. Short
 * specs become a session through sessionOf(), the index is rebuilt from it, and results are
 * compared by chunk id or by position among the enabled chunks. Splitting, term extraction, the
 * term index and scoring each have their own table of cases, so a wrong search result can be
 * traced to one stage. A seeded random test then compares the index with plainSearch(), a slow
 * scan that spells out the candidate, ordering and fallback rules. An index has to be rebuilt
 * after its session is made, since search() answers from what rebuild() took in.
 */
#include "services/notebook_search_index.h"
#include "services/notebooklm_service.h"
#include "support/test_main.h"

#include <QRegularExpression>
#include <QTest>

#include <algorithm>
#include <random>

using NotebookLM::_splitTextIntoChunks;

namespace {

// "id=document" or "id=document@quality"; a leading "-" puts the chunk in a disabled
// source. Each chunk gets its own source labelled "label <id>".
NotebookSession sessionOf(const QStringList &specs)
{
    // The label holds the word "label" and the chunk's id, so a query for either hits the index
    // through the label alone. Several cases use this to tell finding a chunk from scoring it,
    // because the score looks at the document only.
    NotebookSession session;
    // Taken by value because the leading "-" is cut off the spec before the rest is parsed.
    for (QString spec : specs) {
        NotebookSource source;
        if (spec.startsWith(u'-')) {
            source.isEnabled = false;
            spec.remove(0, 1);
        }
        // The first "=" splits the spec, so a document may hold further ones. In "-c1=router" the
        // "-" is already gone here, which leaves the id "c1".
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

// The search done plainly: a chunk is a candidate when its lower-cased document and
// label, joined by a blank, hold a term as a piece between delimiters or as a pair of
// neighbouring Chinese characters; every chunk is when none is. Candidates are scored
// by counting each term in the lower-cased document.
QStringList plainSearch(const NotebookSession &session, const QString &query, int topK)
{
    // A line break is not among the delimiters, so "alpha\nbeta" stays one piece. The full-width
    // comma and full stop are not either.
    static const QRegularExpression delimiter(QStringLiteral("[ \\t\u3000,.?？!！()（）:：/\\\\_\\-]"));
    // Everything outside this range is removed before pairs are formed, so characters separated by
    // blanks, Latin letters or marks become neighbours: "路x由" yields the pair "路由".
    static const QRegularExpression notChinese(QStringLiteral("[^\\x{4e00}-\\x{9fa5}]"));
    QList<RagChunk> chunks;
    for (const NotebookSource &source : session.sources) {
        if (source.isEnabled)
            chunks.append(source.chunks);
    }
    // Terms and raw scores come from NotebookSearchIndex here as well, so agreement with the index
    // covers the choice of candidates, their order and the cut at topK. The queryTerms() and
    // scores() cases pin the shared parts with literal values.
    const QStringList terms = NotebookSearchIndex::queryTerms(query);
    // The size is clamped at both ends because first() requires a length between 0 and the list's
    // size.
    const auto firstTopK = [&] { return idsOf(chunks.first(std::min<qsizetype>(std::max(topK, 0), chunks.size()))); };
    if (chunks.isEmpty())
        return {};
    if (terms.isEmpty())
        return firstTopK();
    // Candidates are gathered term by term, and within a term in list order. This order decides
    // ties later, so swapping the two loops would change the expected results.
    QList<int> candidates;
    for (const QString &term : terms) {
        for (int p = 0; p < chunks.size(); ++p) {
            const QString text = chunks[p].document.toLower() + u' ' + chunks[p].source.toLower();
            QStringList indexed = text.split(delimiter);
            // Pairs are taken over document and label together, so the last Chinese character of
            // the document pairs with the first one of the label.
            const QString chinese = QString(text).remove(notChinese);
            for (qsizetype i = 1; i < chinese.size(); ++i)
                indexed.append(chinese.mid(i - 1, 2));
            if (indexed.contains(term) && !candidates.contains(p))
                candidates.append(p);
        }
    }
    // This fallback is what lets "rout" find "routing": with no indexed hit for any term, every
    // chunk is scored by substring. One indexed hit is enough to keep it from running.
    if (candidates.isEmpty()) {
        for (int p = 0; p < chunks.size(); ++p)
            candidates.append(p);
    }
    QList<std::pair<double, int>> scored;
    for (const int p : candidates) {
        // The weight applies to the whole raw score, so quality 0 removes a chunk however often
        // the terms occur in it.
        const double score = NotebookSearchIndex::rawScore(chunks[p].document.toLower(), terms) * chunks[p].quality;
        if (score > 0)
            scored.append({score, p});
    }
    // Reached when candidates were found through a label or a split Chinese pair only, or have
    // quality 0. The answer is then the first chunks in list order, not an empty list.
    if (scored.isEmpty())
        return firstTopK();
    // The sort has to be stable: equal scores keep the order in which the candidates were found.
    std::stable_sort(scored.begin(), scored.end(), [](const auto &a, const auto &b) { return a.first > b.first; });
    QStringList ids;
    for (qsizetype i = 0; i < std::min<qsizetype>(topK, scored.size()); ++i)
        ids.append(chunks[scored[i].second].id);
    return ids;
}

} // namespace

// Qt Test runs a slot named X_data() first and then calls X() once for each row it added; a slot
// without a data function runs once. The class is declared in a .cpp file, so its moc output is
// included at the end of the file.
class NotebookSearchTest : public QObject {
    Q_OBJECT

private Q_SLOTS:
    void chunking_data()
    {
        QTest::addColumn<QString>("text");
        QTest::addColumn<QStringList>("documents");

        const QString a650 = repeated(u'a', 650);
        QTest::newRow("exactly 650: one chunk") << a650 << QStringList{a650};
        // A window is at most 650 units and the next one starts 200 before the previous end. With
        // 651 units the second window starts at 450 and holds 200 letters and the "b".
        QTest::newRow("651: windows") << a650 + u'b' << QStringList{a650, repeated(u'a', 200) + u'b'};
        QTest::newRow("three characters") << QStringLiteral("abc") << QStringList{QStringLiteral("abc")};
        QTest::newRow("blank") << QStringLiteral(" \r\n\t ") << QStringList{};
        QTest::newRow("line ends and trim") << QStringLiteral("  one\r\ntwo\r\n ") << QStringList{"one\ntwo"};

        // The last window holds only 14 (then 15) letters after blanks.
        const QString head = repeated(u'a', 450) + repeated(u' ', 236);
        // The first window ends at 650, within the blanks, and trims to its 450 letters. The
        // second starts at 450 and trims to 14 letters, below the 15 that a last window needs to
        // be kept. A text that fits one chunk has no such minimum, as the "abc" row shows.
        QTest::newRow("last piece of 14 dropped") << head + repeated(u'b', 14) << QStringList{repeated(u'a', 450)};
        QTest::newRow("last piece of 15 kept") << head + repeated(u'b', 15)
                                               << QStringList{repeated(u'a', 450), repeated(u'b', 15)};

        QString hard;
        for (int i = 0; i < 1300; ++i)
            hard += QChar(u'a' + i % 26);
        // The windows start at 0, 450 and 900; the last holds the remaining 400 units. The running
        // alphabet makes a window that is off by one visible, which a single repeated letter would
        // not.
        QTest::newRow("1300 without marks: hard cuts, second window at 450")
            << hard << QStringList{hard.mid(0, 650), hard.mid(450, 650), hard.mid(900)};

        // Only a mark beyond the middle of the window, 325, can end it. The line break at 300 is
        // too early, so the cut falls after the mark at 500, at 501, and the next window starts at
        // 501 - 200 = 301.
        const QString marks = repeated(u'a', 300) + u'\n' + repeated(u'a', 199) + u'。' + repeated(u'a', 300);
        QTest::newRow("line break at 300, 。 at 500: cut after 。")
            << marks << QStringList{marks.left(501), marks.mid(301)};
        // The boundary case of that rule: a break exactly at 325 does not count, so the window
        // runs to its full 650 units.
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

        // A window never ends or starts between the halves of a character.
        const QString emojiAtEnd = repeated(u'a', 649) + QStringLiteral("😀") + repeated(u'b', 700);
        QTest::newRow("emoji across the hard cut")
            << emojiAtEnd << QStringList{emojiAtEnd.left(649), emojiAtEnd.mid(449, 650), emojiAtEnd.mid(899)};
        // Here the first cut at 650 is fine, but the next start, 450, is the second half of the
        // emoji. The start moves back to 449, which makes the overlap 201 units.
        const QString emojiAtStart = repeated(u'a', 449) + QStringLiteral("😀") + repeated(u'b', 900);
        QTest::newRow("emoji where the next window starts")
            << emojiAtStart << QStringList{emojiAtStart.left(650), emojiAtStart.mid(449, 650), emojiAtStart.mid(899)};
        // Thumb and skin tone are two code points in four units, 647 to 650. The cut moves back to
        // 647, before the whole cluster, not just to the nearest code point at 649.
        const QString thumb = repeated(u'a', 647) + QStringLiteral("👍🏽") + repeated(u'b', 700);
        QTest::newRow("emoji with its skin tone across the cut")
            << thumb << QStringList{thumb.left(647), thumb.mid(447, 650), thumb.mid(897)};
    }

    void chunking()
    {
        QFETCH(QString, text);
        QFETCH(QStringList, documents);
        const QList<RagChunk> chunks = _splitTextIntoChunks(text, QStringLiteral("book.pdf"), 7);
        QCOMPARE(documentsOf(chunks), documents);
        for (int n = 0; n < chunks.size(); ++n) {
            // Chunk numbers start at 0 within the page, while the page number is used as given.
            QCOMPARE(chunks[n].id, QStringLiteral("book.pdf_p7_c%1").arg(n));
            QCOMPARE(chunks[n].source, QStringLiteral("book.pdf"));
            QCOMPARE(chunks[n].page, 7);
            QCOMPARE(chunks[n].quality, 1.0);
        }
    }

    // Blanks become underscores in the id and the colon stays; the source keeps the label
    // unchanged. Without a page argument the page is 1.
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
        // The "0" after the underscore is a piece of one unit, so it gives no term.
        QTest::newRow("lower-cased, repeats once") << "OSPF ospf? Area_0" << QStringList{"ospf", "area"};
        QTest::newRow("tab splits, line break does not") << "alpha\tbeta gamma\ndelta"
                                                        << QStringList{"alpha", "beta", "gamma\ndelta"};
        QTest::newRow("Chinese word and pairs") << "路由器" << QStringList{"路由器", "路由", "由器"};
        // Each character alone is too short to be a term, but the blank is dropped before pairing,
        // so the pair remains.
        QTest::newRow("Chinese pair across a blank") << "路 由" << QStringList{"路由"};
        // The closing sigma is expected as σ, not as the word-final form ς.
        QTest::newRow("lower-cased piece by piece") << "ÀB-ΣΑΣ CD" << QStringList{"àb", "σασ", "cd"};
        // The length is judged after lower-casing: one unit becomes an "i" and a combining dot,
        // which is long enough for a term.
        QTest::newRow("one unit that lowers to two") << "İ" << QStringList{"i\u0307"};
        QTest::newRow("full-width marks") << "VLAN（802.1Q）：設定" << QStringList{"vlan", "802", "1q", "設定"};
        QStringList words, first20;
        for (int i = 1; i <= 30; ++i)
            words << QStringLiteral("w%1").arg(i, 2, 10, QLatin1Char('0'));
        first20 = words.first(20);
        QTest::newRow("30 words: first 20") << words.join(u' ') << first20;
        QStringList repeated;
        for (const QString &word : words)
            repeated << word << word.toUpper() << QStringLiteral("w01");
        // Repeats are dropped before the limit is applied. If they counted, the first 20 pieces
        // would yield only the first seven words.
        QTest::newRow("repeats leave room for 20 distinct") << repeated.join(u' ') << first20;
        // Whole pieces come before pairs. The Chinese word takes the twentieth place, so its pairs
        // 交換 and 換器 are left out.
        QTest::newRow("Chinese pairs after 19 words fill the 20th")
            << words.first(19).join(u' ') + QStringLiteral(" 交換器") << words.first(19) + QStringList{"交換器"};
        // The run has 22 characters and so 21 pairs. The whole run takes one place and 19 pairs
        // fill the rest; 酉戌 and 戌亥 are left out.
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
        // Positions in the term index refer to this list of enabled chunks, not to the session.
        // With c1 disabled, c2 is at position 1.
        QCOMPARE(idsOf(index.activeChunks()), QStringList({"c0", "c2"}));
        QCOMPARE(index.terms().value(QStringLiteral("router")), QList<int>{0});
        // The "x" between the two characters does not keep them from being indexed as a pair.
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
        // A term found in a document scores 10 plus 2 for each occurrence, so c2 has 14 and c1 has
        // 12.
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
        // Both chunks are candidates through their labels, but both documents score 0, so the
        // answer is the first topK in order.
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
        // The tab separates "alpha" in c0, while in c1 the line break leaves "alpha\nbeta" as one
        // word. Since c0 is an indexed hit, c1 is not scored although it contains the text.
        QTest::newRow("tab-joined words are terms") << tabAndLine << "alpha" << 16 << QStringList{"c0"};
        QTest::newRow("line-joined words are one term") << tabAndLine << "alpha\nbeta" << 16 << QStringList{"c1"};
        QTest::newRow("a disabled source adds nothing")
            << QStringList{"-c0=ospf area", "c1=vlan"} << "ospf" << 16 << QStringList{"c1"};
        QTest::newRow("topK 0") << three << "ospf" << 0 << QStringList{};

        // No term is an indexed word, yet each occurs inside one.
        QTest::newRow("no hit as a word: substring of a word")
            << QStringList{"c0=switching", "c1=routing tables"} << "rout" << 16 << QStringList{"c1"};
        QTest::newRow("no hit as a word: upper case both sides")
            << QStringList{"c0=Switching", "c1=Routing"} << "ROUT" << 16 << QStringList{"c1"};
        QTest::newRow("no hit as a word: across a line break")
            << QStringList{"c0=alpha beta", "c1=alpha\nbeta"} << "pha\nbe" << 16 << QStringList{"c1"};
        // In c1 the term occurs in "routing" and in "rerouted", giving 10 + 2 x 2 = 14 against 12
        // for c0.
        QTest::newRow("no hit as a word: occurrences add over words")
            << QStringList{"c0=routers", "c1=routing, rerouted"} << "rout" << 16 << QStringList{"c1", "c0"};
        QTest::newRow("no hit as a word: non-overlapping inside a word")
            << QStringList{"c0=aaa", "c1=aaaa"} << "aa" << 16 << QStringList{"c1", "c0"};
        QTest::newRow("no hit as a word: ties in list order")
            << QStringList{"c0=xrouter", "c1=ospf", "c2=routers", "c3=routerx"} << "router" << 16
            << QStringList{"c0", "c2", "c3"};
        QTest::newRow("no hit as a word: inside a Chinese run")
            << QStringList{"c0=交換器學習位址", "c1=路由器依照路由表轉送封包"} << "依照" << 16 << QStringList{"c1"};
        // No document holds the whole term, so nothing scores and the list order is returned. This
        // guards against a lookup by letter pairs that does not confirm the full match.
        QTest::newRow("no hit: every pair is there, the term is not")
            << QStringList{"c0=abc", "c1=bcd"} << "abcd" << 16 << QStringList{"c0", "c1"};
        QTest::newRow("no hit: only in a label, which is not scored")
            << QStringList{"c0=alpha", "c1=labeled"} << "labe" << 16 << QStringList{"c1"};
        QTest::newRow("no hit: a repeated piece counts each time")
            << QStringList{"c0=ospf", "c1=ospf, ospf. ospf"} << "ospf" << 16 << QStringList{"c1", "c0"};
        // By substring c0 would win with 14 against 12, but the exact word in c1 stops the
        // fallback, so c0 is not considered.
        QTest::newRow("an indexed word keeps the other chunks out")
            << QStringList{"c0=routers routing", "c1=rout"} << "rout" << 16 << QStringList{"c1"};
        // Both documents score 12 for "alpha". The term "c1" comes first in the query and finds
        // chunk c1 through its label, so that chunk is the earlier candidate and wins the tie.
        QTest::newRow("a label term comes first among equals")
            << QStringList{"c0=alpha", "c1=beta alpha"} << "c1 alpha" << 16 << QStringList{"c1", "c0"};
        QTest::newRow("Chinese pair counts each occurrence")
            << QStringList{"c0=封包路由器", "c1=路由器依照路由表"} << "路由" << 16 << QStringList{"c1", "c0"};
        // The pair makes c1 a candidate, but its document holds "路 由" and not "路由", so it scores 0
        // and the first chunks are returned.
        QTest::newRow("Chinese pair split by a blank does not score")
            << QStringList{"c0=交換器", "c1=路 由"} << "路由" << 16 << QStringList{"c0", "c1"};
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

    // Seeded sessions and queries from small pieces that nest, repeat and meet across
    // delimiters, line breaks, labels and Chinese runs: the index finds what a plain scan finds.
    void matchesPlainScan_data()
    {
        QTest::addColumn<QStringList>("pieces");
        QTest::addColumn<int>("seed");

        // "İ" grows by one unit when lower-cased, so offsets taken before and after lowering
        // differ in documents that hold it.
        const QStringList latin{"ro", "ut", "er", "rout", "Router", "ROUTING", "ospf", "a", "aa", "label",
                                "İ", "Straße", " ", " ", ", ", "-", "\n", "_"};
        const QStringList chinese{"路", "由", "器", "路由", "交換器", "封包", "表", " ", "，", "。", "\n", "a"};
        QTest::newRow("Latin") << latin << 1;
        QTest::newRow("Chinese") << chinese << 2;
        QTest::newRow("mixed") << latin + chinese << 3;
    }

    void matchesPlainScan()
    {
        QFETCH(QStringList, pieces);
        QFETCH(int, seed);
        // A fixed seed repeats the same run with one standard library; the distributions may draw
        // other values with another, so a failing case may not reproduce there.
        std::mt19937 rng{quint32(seed)};
        // Joins 0 to `most` random pieces without a separator, so pieces merge into longer words,
        // and empty documents, labels and queries occur too.
        const auto pick = [&](int most) {
            QString text;
            for (int n = std::uniform_int_distribution<int>(0, most)(rng); n > 0; --n)
                text += pieces[std::uniform_int_distribution<int>(0, int(pieces.size()) - 1)(rng)];
            return text;
        };
        const QList<double> qualities{0.0, 0.5, 1.0, 2.0};
        NotebookSession session;
        for (int s = 0; s < 4; ++s) {
            NotebookSource source;
            // The third source is disabled, so 36 of the 48 chunks are searchable and positions
            // after it differ from the order in the session.
            source.isEnabled = s != 2;
            for (int c = 0; c < 12; ++c) {
                // The elements of a braced list are evaluated left to right, so the document, the
                // label and the quality are drawn in a fixed order. Reordering these draws changes
                // the whole generated session.
                source.chunks.append(RagChunk{QStringLiteral("s%1c%2").arg(s).arg(c), pick(14), pick(3), 1,
                                              qualities[std::uniform_int_distribution<int>(0, 3)(rng)]});
            }
            session.sources.append(source);
        }
        NotebookSearchIndex index;
        index.rebuild(session);
        for (int q = 0; q < 300; ++q) {
            const QString query = pick(6);
            // Runs through 16, 1, 2, 3 and 4, so both short cuts and longer result lists are
            // compared.
            const int topK = q % 5 ? q % 5 : 16;
            QCOMPARE(idsOf(index.search(query, topK)), plainSearch(session, query, topK));
        }
    }

    void indexedTerms_data()
    {
        QTest::addColumn<QStringList>("chunks");
        QTest::addColumn<QString>("term");
        QTest::addColumn<QList<int>>("positions");

        QTest::newRow("word, any case") << QStringList{"c0=ospf area", "c1=vlan", "c2=OSPF"} << "ospf"
                                        << QList<int>{0, 2};
        QTest::newRow("a repeated word once") << QStringList{"c0=ospf ospf, ospf"} << "ospf" << QList<int>{0};
        QTest::newRow("label words") << QStringList{"c0=alpha", "c1=beta"} << "label" << QList<int>{0, 1};
        QTest::newRow("in one document and another's label") << QStringList{"c0=c1 text", "c1=text"} << "c1"
                                                             << QList<int>{0, 1};
        // The first chunk's text is "路 label 由": the document ends and the label's Chinese begins
        // with the two halves of the pair.
        QTest::newRow("Chinese pair from document to label") << QStringList{"由=路", "c1=路"} << "路由"
                                                             << QList<int>{0};
        QTest::newRow("one-unit pieces are not terms") << QStringList{"c0=a b c"} << "a" << QList<int>{};
        QTest::newRow("a word is not its substrings") << QStringList{"c0=routing"} << "rout" << QList<int>{};
        // The enabled chunk takes position 0, as disabled chunks get no position.
        QTest::newRow("a disabled source adds nothing") << QStringList{"-c0=ospf", "c1=ospf"} << "ospf"
                                                        << QList<int>{0};
    }

    void indexedTerms()
    {
        QFETCH(QStringList, chunks);
        QFETCH(QString, term);
        QFETCH(QList<int>, positions);
        NotebookSearchIndex index;
        index.rebuild(sessionOf(chunks));
        // value() gives an empty list for an absent term, which is how the rows expecting no
        // positions pass.
        QCOMPARE(index.terms().value(term), positions);
    }

    void scores_data()
    {
        QTest::addColumn<QString>("document");
        QTest::addColumn<QStringList>("terms");
        QTest::addColumn<int>("score");

        // One term found once gives 10 + 2 = 12, and a second term adds its own 12. In "aaaa" the
        // term "aa" counts at 0 and 2 but not at 1, so that row gives 10 + 2 x 2 = 14.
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
