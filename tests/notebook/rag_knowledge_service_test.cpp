/*
 * Checks how the knowledge service loads, resets and saves its JSON file of chunks, using real
 * files in temporary folders. Most tests write a file at the service's path, run initialize() to
 * its end, then compare the chunks in memory, the bytes on disk and the captured log lines. The
 * file has to be written before the first initialize(), because later calls do not read it again.
 */
#include "services/rag_knowledge_service.h"
#include "notebook_test_files.h"
#include "support/log_capture.h"
#include "support/test_main.h"
#include "support/wait_for.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <QTest>

namespace {

// `count` chunks; the first `suspicious` of them hold the given text (or, for
// "_c0_c0", carry it in their id).
QByteArray storeOf(int count, int suspicious, const QString &mark)
{
    // Chunks are numbered from 0 and the marked ones come first, so they fall inside the sample
    // the garbage check looks at. With the "_c0_c0" mark, chunk 0 gets the id "book_p1_c0_c0_c0"
    // and its text stays clean; other marks go in front of the text, as in "%PDF-OSPF text 0".
    Json array = Json::array();
    for (int i = 0; i < count; ++i) {
        RagChunk chunk{QStringLiteral("book_p1_c%1").arg(i), QStringLiteral("OSPF text %1").arg(i),
                       QStringLiteral("book"), 1, 1.0};
        if (i < suspicious) {
            if (mark == u"_c0_c0")
                chunk.id += mark;
            else
                chunk.document = mark + chunk.document;
        }
        array.push_back(chunk.toJson());
    }
    return dumpJson(array);
}


} // namespace

// Qt Test runs the private slots as tests, and a slot ending in _data supplies the rows for the
// slot it is named after. Q_OBJECT in a .cpp file needs the .moc include at the bottom.
class RagKnowledgeServiceTest : public QObject {
    Q_OBJECT

private Q_SLOTS:
    void garbageRule_data()
    {
        // Column names and types must match the QFETCH calls in garbageRule().
        QTest::addColumn<int>("count");
        QTest::addColumn<int>("suspicious");
        QTest::addColumn<QString>("mark");
        QTest::addColumn<bool>("reset");

        // The rows sit on both sides of two limits that must both be passed: more than 5,000
        // chunks, and more than 10 suspicious ones in the sample. Here all 50 sampled chunks are
        // suspicious, yet the count of 5,000 alone prevents a reset.
        QTest::newRow("5,000 are never reset") << 5000 << 50 << "%PDF-" << false;
        QTest::newRow("5,001 with 11 raw PDF") << 5001 << 11 << "%PDF-" << true;
        QTest::newRow("5,001 with 11 compressed streams") << 5001 << 11 << "/Filter/FlateDecode" << true;
        QTest::newRow("5,001 with 11 doubled ids") << 5001 << 11 << "_c0_c0" << true;
        // The count is large enough, but 10 suspicious chunks are one short of the 11 that trigger
        // a reset.
        QTest::newRow("6,000 with 10 stay") << 6000 << 10 << "%PDF-" << false;
    }

    void garbageRule()
    {
        QFETCH(int, count);
        QFETCH(int, suspicious);
        QFETCH(QString, mark);
        QFETCH(bool, reset);
        QTemporaryDir dir;
        RagKnowledgeService service(dir.path());
        const QByteArray stored = storeOf(count, suspicious, mark);
        QVERIFY(NotebookTestFiles::write(service.path(), stored));
        // Capturing starts just before initialize(), since the reset case compares the complete
        // list of messages, order included.
        LogCapture log;
        Test::waitFor(service.initialize());
        QVERIFY(service.isInitialized());
        if (reset) {
            // A reset must reach the disk as well as memory: the file becomes an empty JSON array
            // and is not deleted.
            QCOMPARE(NotebookTestFiles::read(service.path()), QByteArray("[]"));
            QVERIFY(service.chunks().isEmpty());
            QCOMPARE(log.messages(),
                     QStringList({"📚 [RagKnowledgeService] Initializing RAG Knowledge Base from local storage...",
                                  QStringLiteral("⚠️ [RagKnowledgeService] Detected legacy corrupt/garbage chunks "
                                                 "(%1). Auto resetting DB...")
                                      .arg(count),
                                  "📚 [RagKnowledgeService] Knowledge base reset. Active chunks count: 0",
                                  "📚 [RagKnowledgeService] Loaded 0 clean chunks into memory with inverted index."}));
        } else {
            // Without a reset the file must keep its exact bytes, so loading may not rewrite it
            // even in an equivalent form.
            QCOMPARE(NotebookTestFiles::read(service.path()), stored);
            QCOMPARE(service.chunks().size(), count);
            // Chunks keep their file order, so the last of 5,000 has the id "book_p1_c4999".
            QCOMPARE(service.chunks().last().id, QStringLiteral("book_p1_c%1").arg(count - 1));
            QVERIFY(log.contains(
                QStringLiteral("📚 [RagKnowledgeService] Loaded %1 clean chunks into memory with inverted index.")
                    .arg(count)));
        }
    }

    void garbageSample()
    {
        QVERIFY(!RagKnowledgeService::_isGarbageDatabase({}));
        // Sixty chunks are enough here because the 5,000 limit is not part of _isGarbageDatabase()
        // itself.
        QList<RagChunk> chunks(60, RagChunk{QStringLiteral("x"), QStringLiteral("text"), QStringLiteral("s"), 1, 1.0});
        // Suspicious chunks after the first 50 do not count.
        for (int i = 40; i < 60; ++i)
            chunks[i].document = QStringLiteral("%PDF-1.7");
        // Of the 20 marked chunks, only indexes 40 to 49 lie in the sample, which gives 10 and
        // stays within the limit.
        QVERIFY(!RagKnowledgeService::_isGarbageDatabase(chunks));
        // Index 0 is the eleventh suspicious chunk in the sample and tips the result.
        chunks[0].document = QStringLiteral("%PDF-1.7");
        QVERIFY(RagKnowledgeService::_isGarbageDatabase(chunks));
    }

    void missingFileGivesNoChunks()
    {
        QTemporaryDir dir;
        RagKnowledgeService service(dir.path());
        LogCapture log;
        Test::waitFor(service.initialize());
        QVERIFY(service.isInitialized());
        QVERIFY(service.chunks().isEmpty());
        // A missing file is a normal first start, so it must log neither a warning nor an error.
        for (const QString &line : log.messages())
            QVERIFY2(!line.startsWith(QStringLiteral("⚠️")) && !line.startsWith(QStringLiteral("❌")), qPrintable(line));
        // Loading must not create the file either.
        QVERIFY(!QFile::exists(service.path()));
        QCOMPARE(service.formatAllDebugLogsHistory(), QStringLiteral("No Debug Logs recorded yet."));
    }

    void brokenFileIsLeftAlone_data()
    {
        QTest::addColumn<QByteArray>("content");
        // The rows fail at different stages: text that does not parse, valid JSON that is not an
        // array, and an array whose chunk has a string where page needs a number.
        QTest::newRow("bad JSON") << QByteArray("[{\"id\":");
        QTest::newRow("object at the top") << QByteArray("{}");
        QTest::newRow("wrong kind inside") << QByteArray(R"([{"page":"one"}])");
    }

    void brokenFileIsLeftAlone()
    {
        QFETCH(QByteArray, content);
        QTemporaryDir dir;
        RagKnowledgeService service(dir.path());
        QVERIFY(NotebookTestFiles::write(service.path(), content));
        LogCapture log;
        Test::waitFor(service.initialize());
        // A failed load still counts as initialized, with no chunks.
        QVERIFY(service.isInitialized());
        QVERIFY(service.chunks().isEmpty());
        QVERIFY(log.contains(QStringLiteral("⚠️ [RagKnowledgeService] Mobile custom chunks load failed: ")));
        // The unreadable content stays on disk byte for byte; only the garbage rule may replace a
        // stored file.
        QCOMPARE(NotebookTestFiles::read(service.path()), content);
    }

    void initializeReadsOnce()
    {
        QTemporaryDir dir;
        RagKnowledgeService service(dir.path());
        QVERIFY(NotebookTestFiles::write(service.path(), storeOf(3, 0, {})));
        LogCapture log;
        // Two overlapping calls and a later one: one read.
        auto first = service.initialize();
        // Called before the first call has been waited for, so it must share that load and not
        // start its own.
        auto second = service.initialize();
        Test::waitFor(first);
        Test::waitFor(second);
        // The file now holds 7 chunks, so a second read would show up as a size other than 3.
        QVERIFY(NotebookTestFiles::write(service.path(), storeOf(7, 0, {})));
        Test::waitFor(service.initialize());
        QCOMPARE(service.chunks().size(), 3);
        QCOMPARE(log.messages().count(
                     QStringLiteral("📚 [RagKnowledgeService] Initializing RAG Knowledge Base from local storage...")),
                 1);
    }

    void resetAndFailedSave()
    {
        QTemporaryDir dir;
        RagKnowledgeService service(dir.path());
        QVERIFY(NotebookTestFiles::write(service.path(), storeOf(3, 0, {})));
        Test::waitFor(service.initialize());
        // Created after loading so that the exact comparison below sees only the reset message.
        LogCapture log;
        Test::waitFor(service.resetKnowledgeBase());
        QCOMPARE(NotebookTestFiles::read(service.path()), QByteArray("[]"));
        QVERIFY(service.chunks().isEmpty());
        QCOMPARE(log.messages(), QStringList{"📚 [RagKnowledgeService] Knowledge base reset. Active chunks count: 0"});

        // A plain file where the folder should be: the save fails, is logged, and returns.
        const QString notAFolder = QDir(dir.path()).filePath(QStringLiteral("documents"));
        QVERIFY(NotebookTestFiles::write(notAFolder, "x"));
        RagKnowledgeService blocked(notAFolder);
        Test::waitFor(blocked._saveCustomChunks({RagChunk{}}));
        QVERIFY(log.contains(QStringLiteral("❌ [RagKnowledgeService] Mobile custom chunks save failed: ")));
    }

    void singleInstance()
    {
        QTemporaryDir dir;
        auto replacement = std::make_unique<RagKnowledgeService>(dir.path());
        // The raw pointer is taken before the move, which leaves the unique_ptr empty.
        RagKnowledgeService *raw = replacement.get();
        RagKnowledgeService::setInstance(std::move(replacement));
        QCOMPARE(&RagKnowledgeService::instance(), raw);
        // Clears the instance while the temporary folder it was built on still exists.
        RagKnowledgeService::setInstance(nullptr);
    }
};

SIMTRIAL_TEST_SUITE(RagKnowledgeServiceTest);

#include "rag_knowledge_service_test.moc"
