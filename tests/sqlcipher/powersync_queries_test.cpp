/*
 * Runs PowerSyncService against a real SQLCipher file and checks its reads, searches and live
 * watches, and how a question is written to a row. init() gives each test function and each data
 * row a new service and database file. Tests insert rows straight through db() and then ask the
 * service for them, so the results have passed through their stored form. Test::waitFor turns a
 * pending result into a value or a thrown error, while drainEvents() lets watches deliver.
 * Messages are checked both in the service's own log and in the console sink, which cleanup() puts
 * back.
 */
#include "powersync_test_util.h"

#include "core/console.h"
#include "platform/sqlcipher/sqlcipher_database.h"
#include "services/powersync_schema.h"
#include "services/powersync_service.h"
#include "support/test_main.h"
#include "support/wait_for.h"

#include <QEventLoop>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>

namespace {

// A database file has to be reopened with the key it was created with, so both openDatabase()
// calls in this suite share this one.
const QByteArray kQueriesKey = QByteArrayLiteral("cG93ZXJzeW5jLXF1ZXJpZXMtdGVzdC1rZXktMDAwMDE=");

} // namespace

class PowerSyncQueriesTest : public QObject {
    Q_OBJECT
private:
    // Qt Test uses one object for the whole suite, so this directory outlives the single tests and
    // their files must differ by name.
    QTemporaryDir m_dir;
    std::unique_ptr<PowerSyncService> m_service;
    QStringList m_console;
    Console::Sink m_previousSink;

    // Needs a database in the service: after setDatabase(nullptr) this would dereference null.
    SqlCipherDatabase &db() { return *m_service->database(); }

    void insert(const QString &table, const Json &row) { insertRow(db(), table, row); }
    // Columns not named in extra are left out of the row altogether, and a key in extra replaces
    // the id or exam id given before it.
    void insertQuestion(const char *id, const char *examId, Json extra = Json::object())
    {
        Json row = {{"id", id}, {"examId", examId}};
        row.update(extra);
        insert(QStringLiteral("Questions"), row);
    }
    // Matches a part of a line. Callers start the fragment with "] " to tie it to the start of the
    // message, just after the bracketed prefix.
    bool logged(const QString &fragment) const
    {
        for (const QString &line : m_service->logs())
            if (line.contains(fragment))
                return true;
        return false;
    }

private Q_SLOTS:
    void init()
    {
        QVERIFY(m_dir.isValid());
        m_console.clear();
        m_previousSink = Console::setSink([this](const QString &line) { m_console << line; });
        m_service = std::make_unique<PowerSyncService>();
        // The data tag is part of the name so that rows of one data-driven test do not share a
        // file: the "percent" row gets searchQuestionsLocalMatchesLiterallypercent.db. Without
        // data the tag is null and adds nothing.
        const QString path = m_dir.filePath(QString::fromLatin1(QTest::currentTestFunction()) +
                                            QString::fromLatin1(QTest::currentDataTag()) + QStringLiteral(".db"));
        m_service->setDatabase(PowerSyncService::openDatabase(path, kQueriesKey));
    }
    void cleanup()
    {
        // The service goes first, so anything it prints while being destroyed still reaches
        // m_console and not the restored sink.
        m_service.reset();
        Console::setSink(m_previousSink);
    }

    void schemaHasTheColumnsInOrder()
    {
        // table_info gives one row per column in the order of declaration, so the list positions
        // below are the column positions.
        const QList<Json> columns = db().query(QStringLiteral("PRAGMA table_info(Questions)"));
        QStringList names;
        for (const Json &c : columns)
            names << textOf(c["name"]);
        QCOMPARE(names.size(), 21);
        QCOMPARE(names.first(), QStringLiteral("id"));
        QCOMPARE(names.mid(1, 3), (QStringList{"examId", "questionText", "explanation"}));
        QCOMPARE(names.last(), QStringLiteral("isApproved"));
        QCOMPARE(db().query(QStringLiteral("PRAGMA table_info(Discussions)")).size(), 7);
        // Opening again keeps the tables and their rows.
        insertQuestion("1", "E");
        // The path is copied now because db() cannot be used once the database has been taken
        // away.
        const QString path = db().path();
        m_service->setDatabase(nullptr);
        m_service->setDatabase(PowerSyncService::openDatabase(path, kQueriesKey));
        // The row written before the reopen is still there, so creating the schema again neither
        // drops nor empties the table.
        QCOMPARE(db().query(QStringLiteral("SELECT * FROM Questions")).size(), 1);
    }
    void getQuestionsKeepsTableOrderWithComments()
    {
        // The ids are in neither numeric nor alphabetical order, so the expected list can come out
        // right only by keeping the order of insertion.
        insertQuestion("b", "E", {{"title", "first"}});
        insertQuestion("10", "E", {{"title", "second"}});
        insertQuestion("other", "F");
        insertQuestion("q7", "E", {{"title", "third"}});
        insertQuestion("a", "E");
        // The first comment has the larger id and the later timestamp, yet is expected first:
        // comments are not sorted by either.
        insert(QStringLiteral("Discussions"), {{"id", "d2"}, {"questionId", "10"}, {"text", "one"}, {"timestamp", 2}});
        insert(QStringLiteral("Discussions"), {{"id", "d1"}, {"questionId", "10"}, {"text", "two"}, {"timestamp", 1}});
        // The comment names question "7" while the row is stored as "q7". Both map to 7, so the
        // comment must still find its question.
        insert(QStringLiteral("Discussions"), {{"id", "d3"}, {"questionId", "7"}, {"username", "U"}, {"text", "x"}});

        const QList<Question> questions = Test::waitFor(m_service->getQuestions(QStringLiteral("E")));
        QCOMPARE(ids(questions),
                 (QList<qint64>{RowIds::hash(QStringLiteral("b")), 10, 7, RowIds::hash(QStringLiteral("a"))}));
        QCOMPARE(questions[1].discussion.size(), 2);
        QCOMPARE(questions[1].discussion[0].text, QStringLiteral("one"));
        QCOMPARE(questions[1].discussion[1].text, QStringLiteral("two"));
        QCOMPARE(questions[2].discussion.size(), 1);
        QCOMPARE(questions[2].discussion[0].authorName, QStringLiteral("U"));
        QVERIFY(questions[0].discussion.isEmpty());

        QVERIFY(logged(QStringLiteral("] getQuestions called for: E")));
        QVERIFY(logged(QStringLiteral("] Available Tables in SQLite: [Questions, Discussions]")));
        QVERIFY(logged(QStringLiteral("] Available examIds in DB: [E, F]")));
        QVERIFY(logged(QStringLiteral("] Final Result Count: 4")));
        // A direct match must not go on to the fallback.
        QVERIFY(!logged(QStringLiteral("Trying fallback")));
        // The console gets the same message as the service's log, with the [PowerSync] tag put in
        // front.
        QVERIFY(!m_console.filter(QStringLiteral("] [PowerSync] Final Result Count: 4")).isEmpty());
    }

    void getQuestionsFallsBackToTheBareExamId()
    {
        QVERIFY(Test::waitFor(m_service->getQuestions(QStringLiteral("mongodb-powersync-cisco-200-301"))).isEmpty());
        QVERIFY(!logged(QStringLiteral("Trying fallback"))); // an empty table has nothing to fall back to

        // The rows are stored under the bare id, so the prefixed request finds nothing at first
        // and succeeds after "mongodb-powersync-" is cut off.
        insertQuestion("1", "cisco-200-301");
        insertQuestion("2", "cisco-200-301");
        const QList<Question> questions =
            Test::waitFor(m_service->getQuestions(QStringLiteral("mongodb-powersync-cisco-200-301")));
        QCOMPARE(ids(questions), (QList<qint64>{1, 2}));
        // The question carries the exam id of its row, not the longer one that was asked for.
        QCOMPARE(questions[0].examId, QStringLiteral("cisco-200-301"));
        QVERIFY(logged(QStringLiteral("] No match for mongodb-powersync-cisco-200-301. Trying fallback...")));
        QVERIFY(logged(QStringLiteral("] Trying fallback ID: cisco-200-301")));

        // The table has rows now, so the fallback is tried for "other" as well; it finds nothing,
        // and the result is an empty list, not an error.
        QVERIFY(Test::waitFor(m_service->getQuestions(QStringLiteral("mongodb-powersync-other"))).isEmpty());
        QVERIFY(logged(QStringLiteral("] No questions found for mongodb-powersync-other or fallback.")));
    }

    void readsWithoutDatabaseAreEmpty()
    {
        m_service->setDatabase(nullptr);
        QVERIFY(Test::waitFor(m_service->getQuestions(QStringLiteral("E"))).isEmpty());
        QVERIFY(logged(QStringLiteral("] Error: Database is null.")));
        QVERIFY(Test::waitFor(m_service->getDiscussions(1)).isEmpty());
        QVERIFY(Test::waitFor(m_service->searchQuestionsLocal(QStringLiteral("E"), QStringLiteral("x"))).isEmpty());
        QVERIFY(Test::waitFor(m_service->searchQuestions(QStringLiteral("E"))).isEmpty());
        QVERIFY(logged(QStringLiteral("] Error: Database is null in searchQuestions.")));

        // Without a database a watch still reports once, with an empty list, so a screen waiting
        // for its first value is not left hanging.
        auto watch = m_service->watchQuestions(QStringLiteral("E"));
        QSignalSpy spy(watch.get(), &SyncWatchBase::changed);
        drainEvents();
        QCOMPARE(spy.count(), 1);
        // hasValue() tells an empty result that has arrived from one that is still pending;
        // latest() alone would look the same.
        QVERIFY(watch->hasValue());
        QVERIFY(watch->latest().isEmpty());
    }

    void sqlErrorsReachTheCaller()
    {
        // Questions can still be read here. What fails is the table of comments, and that is
        // enough to fail the whole call.
        db().execute(QStringLiteral("DROP TABLE Discussions"));
        insertQuestion("1", "E");
        QVERIFY_THROWS_EXCEPTION(SqlError, Test::waitFor(m_service->getQuestions(QStringLiteral("E"))));
        QVERIFY_THROWS_EXCEPTION(SqlError, Test::waitFor(m_service->searchQuestions(QStringLiteral("E"))));
        // The search screen's local search logs and gives nothing instead.
        db().execute(QStringLiteral("DROP TABLE Questions"));
        QVERIFY(Test::waitFor(m_service->searchQuestionsLocal(QStringLiteral("E"), QStringLiteral("x"))).isEmpty());
        QVERIFY(!m_console.filter(QStringLiteral("⚠️ [PowerSync] Local search failed: no such table: Questions")).isEmpty());
    }

    // Each keyword holds something that SQL or LIKE could read as syntax. As a wildcard, "100%"
    // would also find "1000 sure" and "a_b" would also find "axb", so rows 4 and 6 are there to
    // catch that. Matching ignores case, and the explanation is searched as well as the title.
    void searchQuestionsLocalMatchesLiterally_data()
    {
        QTest::addColumn<QString>("keyword");
        QTest::addColumn<QStringList>("expectedIds");
        QTest::newRow("quote") << "it's" << QStringList{"1"};
        QTest::newRow("double quote") << "say \"hi\"" << QStringList{"2"};
        QTest::newRow("percent") << "100%" << QStringList{"3"};
        QTest::newRow("underscore") << "a_b" << QStringList{"5"};
        QTest::newRow("backslash") << "C:\\dir" << QStringList{"7"};
        QTest::newRow("injection") << "') OR 1=1 --" << QStringList{};
        QTest::newRow("explanation") << "subnet" << QStringList{"8"};
        QTest::newRow("case") << "IT'S" << QStringList{"1"};
    }
    void searchQuestionsLocalMatchesLiterally()
    {
        QFETCH(QString, keyword);
        QFETCH(QStringList, expectedIds);
        insertQuestion("1", "E", {{"title", "it's here"}, {"questionNumber", 11}});
        insertQuestion("2", "E", {{"title", "say \"hi\""}});
        insertQuestion("3", "E", {{"title", "100% sure"}});
        insertQuestion("4", "E", {{"title", "1000 sure"}});
        insertQuestion("5", "E", {{"title", "a_b"}});
        insertQuestion("6", "E", {{"title", "axb"}});
        insertQuestion("7", "E", {{"title", "C:\\dir"}});
        insertQuestion("8", "E", {{"title", "t"}, {"explanation", "about subnets"}});
        // This row matches "it's" too but belongs to exam F, so it shows up if the search leaves
        // its exam.
        insertQuestion("9", "F", {{"title", "it's elsewhere"}});

        const QList<Json> hits = Test::waitFor(m_service->searchQuestionsLocal(QStringLiteral("E"), keyword));
        QStringList got;
        for (const Json &hit : hits)
            got << textOf(hit["id"]);
        QCOMPARE(got, expectedIds);
        // All nine rows are still there, so no keyword ran as a statement of its own.
        QCOMPARE(db().query(QStringLiteral("SELECT * FROM Questions")).size(), 9);
        // Applies to the "quote" and "case" rows, whose first hit is question 1. The comparison is
        // on text, so the key names, their order and the 1.0 form of the similarity all count.
        if (!hits.isEmpty() && got.first() == QLatin1String("1"))
            QCOMPARE(QString::fromUtf8(dumpJson(hits.first())),
                     QStringLiteral("{\"id\":\"1\",\"question_number\":11,\"title\":\"it's here\",\"similarity\":1.0}"));
    }

    // Twelve rows match and ten come back, so the local search has an upper limit on its hits.
    void searchQuestionsLocalKeepsTen()
    {
        for (int i = 0; i < 12; ++i)
            insertQuestion(QByteArray::number(i).constData(), "E", {{"title", "same words"}});
        QCOMPARE(Test::waitFor(m_service->searchQuestionsLocal(QStringLiteral("E"), QStringLiteral("words"))).size(), 10);
    }

    // An empty optional means that the filter is not applied. The typed empty values below are
    // needed because each streamed value must have exactly the type of its column.
    void searchQuestionsFilters_data()
    {
        QTest::addColumn<QString>("examId");
        QTest::addColumn<std::optional<bool>>("hasImage");
        QTest::addColumn<std::optional<qint64>>("number");
        QTest::addColumn<std::optional<QuestionType>>("type");
        QTest::addColumn<std::optional<QString>>("keyword");
        QTest::addColumn<std::optional<qint64>>("topic");
        QTest::addColumn<QList<qint64>>("expected");
        const std::optional<bool> noFlag;
        const std::optional<qint64> none;
        const std::optional<QuestionType> anyType;
        const std::optional<QString> noKeyword;
        QTest::newRow("exam id") << "cisco-x" << noFlag << none << anyType << noKeyword << none << QList<qint64>{1, 2, 3, 4};
        // The stored exam id is "cisco-x"; this row and the next reach the same four questions
        // through a prefixed id.
        QTest::newRow("bare id") << "mongodb-powersync-cisco-x" << noFlag << none << anyType << noKeyword << none
                                 << QList<qint64>{1, 2, 3, 4};
        QTest::newRow("supabase bare id") << "supabase-cisco-x" << noFlag << none << anyType << noKeyword << none
                                          << QList<qint64>{1, 2, 3, 4};
        QTest::newRow("number") << "cisco-x" << noFlag << std::optional<qint64>(22) << anyType << noKeyword << none
                                << QList<qint64>{2};
        // The keyword is trimmed to "50%" and the percent sign is literal, so "50 percent" in
        // question 2 is no match. Question 3 matches by its question text, since its title is the
        // word EMPTY.
        QTest::newRow("keyword in question text") << "cisco-x" << noFlag << none << anyType
                                                  << std::optional<QString>(QStringLiteral("  50% ")) << none
                                                  << QList<qint64>{3};
        // Only explanationText of question 4 has the word, and in capitals, so this covers both
        // that column and the ignoring of case.
        QTest::newRow("keyword in ai text") << "cisco-x" << noFlag << none << anyType
                                            << std::optional<QString>(QStringLiteral("ospf")) << none
                                            << QList<qint64>{4};
        // Nothing is left after trimming, which counts as no keyword rather than as a search for
        // blanks.
        QTest::newRow("blank keyword") << "cisco-x" << noFlag << none << anyType
                                       << std::optional<QString>(QStringLiteral("  ")) << none
                                       << QList<qint64>{1, 2, 3, 4};
        QTest::newRow("type") << "cisco-x" << noFlag << none << std::optional(QuestionType::MULTIPLE_CHOICE) << noKeyword
                              << none << QList<qint64>{2, 3};
        QTest::newRow("topic") << "cisco-x" << noFlag << none << anyType << noKeyword << std::optional<qint64>(2)
                               << QList<qint64>{3};
        QTest::newRow("with images") << "cisco-x" << std::optional(true) << none << anyType << noKeyword << none
                                     << QList<qint64>{1};
        // No images means an empty list as well as no value: question 2 stores "[]", while 3 and 4
        // have no images column set.
        QTest::newRow("without images") << "cisco-x" << std::optional(false) << none << anyType << noKeyword << none
                                        << QList<qint64>{2, 3, 4};
        // The filters narrow each other: number 33, multiple choice, "50%" and topic 2 must hold
        // together, which leaves question 3.
        QTest::newRow("all together") << "cisco-x" << noFlag << std::optional<qint64>(33)
                                      << std::optional(QuestionType::MULTIPLE_CHOICE)
                                      << std::optional<QString>(QStringLiteral("50%")) << std::optional<qint64>(2)
                                      << QList<qint64>{3};
    }
    void searchQuestionsFilters()
    {
        QFETCH(QString, examId);
        QFETCH(std::optional<bool>, hasImage);
        QFETCH(std::optional<qint64>, number);
        QFETCH(std::optional<QuestionType>, type);
        QFETCH(std::optional<QString>, keyword);
        QFETCH(std::optional<qint64>, topic);
        QFETCH(QList<qint64>, expected);
        insertQuestion("1", "cisco-x", {{"questionNumber", 11}, {"type", "SINGLE_CHOICE"}, {"topic", 1},
                                        {"images", "[\"a.png\"]"}, {"title", "routing"}});
        insertQuestion("2", "cisco-x", {{"questionNumber", 22}, {"type", "MULTIPLE_CHOICE"}, {"topic", 1},
                                        {"images", "[]"}, {"title", "50 percent"}});
        insertQuestion("3", "cisco-x", {{"questionNumber", 33}, {"type", "MULTIPLE_CHOICE"}, {"topic", 2},
                                        {"title", "EMPTY"}, {"questionText", "about 50% of hosts"}});
        insertQuestion("4", "cisco-x", {{"questionNumber", 44}, {"type", "SIMULATION"}, {"topic", 3},
                                        {"explanationText", "uses OSPF"}});
        // Question 5 has "50%" in its title and an image, so it would appear in those filters'
        // results if the exam id were ignored.
        insertQuestion("5", "cisco-y", {{"questionNumber", 11}, {"title", "50% routing"}, {"images", "[\"b\"]"}});

        const QList<Question> found =
            Test::waitFor(m_service->searchQuestions(examId, hasImage, number, type, keyword, topic));
        QCOMPARE(ids(found), expected);
        QVERIFY(logged(QStringLiteral("] searchQuestions Result Count: %1").arg(expected.size())));
    }

    void watchQuestionsEmitsAfterInsert()
    {
        // The first value comes from the event loop and not from watchQuestions() itself, which
        // leaves time to attach the spy.
        insertQuestion("1", "E");
        auto watch = m_service->watchQuestions(QStringLiteral("E"));
        QSignalSpy spy(watch.get(), &SyncWatchBase::changed);
        drainEvents();
        QCOMPARE(spy.count(), 1);
        QCOMPARE(ids(watch->latest()), (QList<qint64>{1}));

        // Four writes happen before the event loop runs again. The new value must hold both new
        // questions of E and the comment on question 2, and leave out the question of the other
        // exam.
        insertQuestion("2", "E");
        insertQuestion("3", "E");
        insertQuestion("4", "OTHER");
        insert(QStringLiteral("Discussions"), {{"id", "d"}, {"questionId", "2"}, {"text", "c"}});
        drainEvents();
        QCOMPARE(spy.count(), 2); // the burst is one re-run
        QCOMPARE(ids(watch->latest()), (QList<qint64>{1, 2, 3}));
        QCOMPARE(watch->latest()[1].discussion.size(), 1);

        // A delete through the same database wakes the watch just as an insert does.
        db().execute(QStringLiteral("DELETE FROM Questions WHERE id = ?"), {"1"});
        drainEvents();
        QCOMPARE(spy.count(), 3);
        QCOMPARE(ids(watch->latest()), (QList<qint64>{2, 3}));

        watch.reset();
        insertQuestion("5", "E");
        drainEvents(); // a dropped watch is gone quietly
    }

    void watchDiscussionsFollowsItsQuestion()
    {
        // No question 9 is stored: a watch on comments needs nothing but the question id.
        auto watch = m_service->watchDiscussions(9);
        QSignalSpy spy(watch.get(), &SyncWatchBase::changed);
        drainEvents();
        QCOMPARE(spy.count(), 1);
        QVERIFY(watch->latest().isEmpty());
        insert(QStringLiteral("Discussions"), {{"id", "d1"}, {"questionId", "9"}, {"text", "nine"}});
        // Question id "90" begins with "9", so this row would slip in if ids were compared by
        // prefix.
        insert(QStringLiteral("Discussions"), {{"id", "d2"}, {"questionId", "90"}, {"text", "ninety"}});
        drainEvents();
        QCOMPARE(spy.count(), 2);
        QCOMPARE(watch->latest().size(), 1);
        QCOMPARE(watch->latest()[0].text, QStringLiteral("nine"));
    }

    // Writes a question to a row, checks the exact row, then stores it and reads it back. The ids
    // of draggables and targets do not survive this, because dragDropData keeps just their texts.
    void questionRowRoundTrip()
    {
        Question q;
        q.id = 42;
        q.examId = QStringLiteral("E");
        q.type = QuestionType::DRAG_AND_DROP;
        q.title = QStringLiteral("Match it");
        q.options = QStringList{"o1", "o2"};
        // Ids and texts differ in case on purpose, so the checks below can tell which of the two
        // was written.
        q.draggables = QList<DragAndDropOption>{{"a", "A"}, {"b", "B"}};
        q.targets = QList<DropTarget>{{"t", "T"}};
        // The answer maps target text to draggable text. It is written twice: as correctAnswer and
        // as correctMapping inside dragDropData.
        q.correctAnswer = Json{{"T", "A"}};
        q.explanation = QStringLiteral("because");
        q.topic = 4;
        q.questionNumber = 7;
        q.explanationTexts = Json{{"ja", "J"}};
        q.learnEnglish = QStringLiteral("L");
        q.isApproved = true;
        const Json row = questionToRow(q);
        QStringList keys;
        for (const auto &[key, value] : row.items())
            keys << QString::fromStdString(key);
        QCOMPARE(keys.join(QLatin1Char(',')),
                 QStringLiteral("id,examId,explanation,topic,correctAnswer,options,type,title,questionNumber,"
                                "dragDropData,explanationTexts,learnEnglish,videoUrl,cmlLab,isApproved"));
        // Lists and maps are stored as JSON text, the flag as 1, and unset fields as null under
        // their column names. The numeric id 42 becomes the text "42".
        const Json expected = {{"id", "42"}, {"examId", "E"}, {"explanation", "because"}, {"topic", 4},
                               {"correctAnswer", "{\"T\":\"A\"}"}, {"options", "[\"o1\",\"o2\"]"},
                               {"type", "DRAG_AND_DROP"}, {"title", "Match it"}, {"questionNumber", 7},
                               {"dragDropData", "{\"draggables\":[\"A\",\"B\"],\"targets\":[\"T\"],\"correctMapping\":{\"T\":\"A\"}}"},
                               {"explanationTexts", "{\"ja\":\"J\"}"}, {"learnEnglish", "L"}, {"videoUrl", nullptr},
                               {"cmlLab", nullptr}, {"isApproved", 1}};
        // Comparing the dumped text also checks the order of the columns, which a comparison by
        // value could pass over.
        QCOMPARE(QString::fromUtf8(dumpJson(row)), QString::fromUtf8(dumpJson(expected)));

        insert(QStringLiteral("Questions"), row);
        // value(0) gives a default question if the list is empty, so the checks below fail in the
        // normal way instead of reading past the end.
        const Question back = Test::waitFor(m_service->getQuestions(QStringLiteral("E"))).value(0);
        QCOMPARE(back.id, 42);
        // field() shows each entry as id=text. The draggable written as a/A comes back as A=A, its
        // text now serving as its id.
        QCOMPARE(field(back, QStringLiteral("draggables")), QStringLiteral("A=A|B=B"));
        QCOMPARE(field(back, QStringLiteral("targets")), QStringLiteral("T=T"));
        QCOMPARE(field(back, QStringLiteral("correctAnswer")), QStringLiteral("{\"T\":\"A\"}"));
        QCOMPARE(field(back, QStringLiteral("questionNumber")), QStringLiteral("7"));
        QCOMPARE(back.type, QuestionType::DRAG_AND_DROP);
        QVERIFY(back.isApproved);

        // Without draggables and targets there is no drag data to write, and a plain answer index
        // stays a number instead of becoming JSON text.
        q.draggables.reset();
        q.targets.reset();
        q.correctAnswer = 3;
        QCOMPARE(questionToRow(q)["correctAnswer"], Json(3));
        QVERIFY(questionToRow(q)["dragDropData"].is_null());

        q.draggables = QList<DragAndDropOption>{{"a", "A"}};
        // The answer is still 3, which is no mapping from targets to draggables, so the question
        // is refused rather than stored with a broken mapping.
        QVERIFY_THROWS_EXCEPTION(FormatError, questionToRow(q));
    }
};

SIMTRIAL_TEST_SUITE(PowerSyncQueriesTest);
#include "powersync_queries_test.moc"
