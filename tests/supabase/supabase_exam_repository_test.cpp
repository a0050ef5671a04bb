/*
 * Runs the exam repository against two loopback projects, A and B, and checks which project is
 * addressed, which requests go out and what ends up in the tables. Before each test, fresh fakes
 * are wrapped in clients and handed to SupabaseService, from which the repository gets them
 * without constructor arguments. Tests fill B's tables, call the repository directly or through
 * DatabaseService, and then look at the tables, the request log and the captured log lines.
 * Several tests also check that A saw no request, since the exams used here belong to B.
 */
#include "repositories/supabase_exam_repository.h"
#include "services/database_service.h"
#include "support/fake_postgrest.h"
#include "support/log_capture.h"
#include "support/test_main.h"
#include "support/wait_for.h"

#include "core/errors.h"
#include "core/secure_store.h"

#include <QTest>

// The hosted-Postgres repository against a loopback project B (the secondary exams).
class SupabaseExamRepositoryTest : public QObject {
    Q_OBJECT

    std::unique_ptr<FakePostgrest> a, b;
    // Both clients hold a plain pointer to this store, so it has to outlive them.
    std::unique_ptr<MemorySecureStore> store;

    // 2,500 approved rows of cisco-350-401 in descending id order, an unapproved row
    // after every tenth, and one approved row of another exam.
    static Json approvalTable()
    {
        // Makes 2,751 rows: 2,500 approved, 250 unapproved and one of another exam. They are
        // stored in descending order so that ascending keys in the result can come only from the
        // requested order.
        Json rows = Json::array();
        for (qint64 id = 2500; id >= 1; --id) {
            rows.push_back({{"id", id}, {"exam_id", "cisco-350-401"}, {"is_approved", true}});
            // Id 10, for example, is followed by the unapproved 10010. Those ids lie above 2500,
            // so one that slipped through would change the count or the last key.
            if (id % 10 == 0)
                rows.push_back({{"id", 10000 + id}, {"exam_id", "supabase-cisco-350-401"}, {"is_approved", false}});
        }
        // Approved but of another exam, so it tests the exam filter and not the approval filter.
        rows.push_back({{"id", 9999}, {"exam_id", "cisco-300-410"}, {"is_approved", true}});
        return rows;
    }

    // Gives one entry per read of the questions table in B, in the order sent, which shows how a
    // fetch was split into pages.
    QStringList requestedLimits() const
    {
        QStringList limits;
        for (const FakeRequest &r : b->reads(QStringLiteral("questions")))
            limits << r.queryValue(QStringLiteral("limit"));
        return limits;
    }

private Q_SLOTS:
    // Qt Test calls this before each test function and each data row, so no rows, requests or
    // sessions carry over. By then cleanup has removed the former clients, which makes it fine to
    // replace the store.
    void init()
    {
        a = std::make_unique<FakePostgrest>(QStringLiteral("key-a"));
        b = std::make_unique<FakePostgrest>(QStringLiteral("key-b"));
        store = std::make_unique<MemorySecureStore>();
        SupabaseService::setClients(
            std::make_shared<SupabaseClient>(SupabaseProject{QStringLiteral("A"), a->url(), a->anonKey()}, nullptr, store.get()),
            std::make_shared<SupabaseClient>(SupabaseProject{QStringLiteral("B"), b->url(), b->anonKey()}, nullptr, store.get()));
    }
    // The clients go first because they point at the fakes' addresses and at the store. The store
    // itself stays until the next init replaces it.
    void cleanup()
    {
        SupabaseService::setClients(nullptr, nullptr);
        a.reset();
        b.reset();
    }

    // Ids are unique per project, not per exam: the next id of 300-410 (501) is
    // another exam's row, so the new question goes above the project's largest. An
    // answer to the id check that is not a list fails the save instead of reading as
    // "free".
    void newIdsPassTheProjectsLargest_data()
    {
        QTest::addColumn<bool>("checkAnswersAList");
        QTest::newRow("project's largest") << true;
        QTest::newRow("id check answered with an object") << false;
    }
    void newIdsPassTheProjectsLargest()
    {
        QFETCH(bool, checkAnswersAList);
        // Takes the id that would come next after 500 within the exam; it is compared again later
        // to show that the save did not overwrite it.
        const Json other = {{"id", 501}, {"exam_id", "cisco-300-420"}, {"title", "Another exam's question"}};
        b->tables[QStringLiteral("questions")] = Json::array({Json{{"id", 500}, {"exam_id", "cisco-300-410"}}, other});
        if (!checkAnswersAList) {
            // Only the check for one id, sent as "eq." and a number, gets an object in place of a
            // list. Other reads are answered from the table, so the save fails at exactly that
            // step.
            b->peer().on("GET", QStringLiteral("/rest/v1/questions"), [this](const FakeRequest &request) {
                if (request.queryValue(QStringLiteral("id")).startsWith(QLatin1String("eq.")))
                    return FakeResponse::json({{"id", 501}});
                return FakeResponse::json(b->select(QStringLiteral("questions"), request));
            });
        }
        auto repository = std::make_shared<SupabaseExamRepository>();
        // The router ignores the exam id and leads each call to the same shared repository.
        DatabaseService database(nullptr, [repository](const QString &) { return routeTo(repository); });
        Question q;
        // Stands for a question that has no id yet; the save has to choose one.
        q.id = -1;
        q.examId = QStringLiteral("supabase-cisco-300-410");
        q.title = QStringLiteral("New");
        // A reference, not a copy, so the checks below see the table as it is after the save.
        const Json &rows = b->tables[QStringLiteral("questions")];
        if (!checkAnswersAList) {
            // The failed save must leave the table as it was, with two rows and the other exam's
            // question untouched.
            QVERIFY_THROWS_EXCEPTION(StateError, Test::waitFor(database.saveQuestionTo(q.examId, q)));
            QCOMPARE(rows.size(), size_t(2));
            QCOMPARE(rows[1], other);
            return;
        }
        const Question stored = Test::waitFor(database.saveQuestionTo(q.examId, q));
        // The exam's largest id is 500, so 501 is tried and found taken; the project's largest is
        // 501, so the question gets 502.
        QCOMPARE(stored.id, 502);
        QCOMPARE(rows.size(), size_t(3));
        QCOMPARE(rows[1], other);
        // The "supabase-" prefix of the exam id is dropped before the row is stored.
        QCOMPARE(rows[2]["exam_id"], Json("cisco-300-410"));
        QVERIFY(a->tables[QStringLiteral("questions")].is_null() || a->tables[QStringLiteral("questions")].empty());
    }

    // Pages hold at most 1,000 rows. A limit of 1500 asks for 1000 and then 500. Without a limit
    // the third page returns just 500 rows, and this short page ends the fetch; a limit of 3000
    // stops in the same way at 2,500 keys.
    void approvedKeysWithLimits_data()
    {
        QTest::addColumn<int>("limit"); // -1: none
        QTest::addColumn<int>("count");
        QTest::addColumn<QStringList>("pages");
        QTest::newRow("10") << 10 << 10 << QStringList{"10"};
        QTest::newRow("1500") << 1500 << 1500 << QStringList{"1000", "500"};
        QTest::newRow("none") << -1 << 2500 << QStringList{"1000", "1000", "1000"};
        QTest::newRow("more than there are") << 3000 << 2500 << QStringList{"1000", "1000", "1000"};
    }
    void approvedKeysWithLimits()
    {
        QFETCH(int, limit);
        QFETCH(int, count);
        QFETCH(QStringList, pages);
        LogCapture log;
        b->tables[QStringLiteral("questions")] = approvalTable();
        SupabaseExamRepository repository;
        const QString examId = QStringLiteral("supabase-cisco-350-401");
        // Turns the table's -1 into an absent limit, which the repository treats as "fetch all".
        const std::optional<int> max = limit < 0 ? std::nullopt : std::optional<int>(limit);
        const QStringList keys = Test::waitFor(repository.getApprovedQuestionKeys(examId, max), std::chrono::seconds(60));
        QCOMPARE(keys.size(), count);
        QCOMPARE(keys.first(), QStringLiteral("1"));
        // Approved ids run from 1 without gaps, so the last key equals the count: a limit of 1500
        // ends at "1500".
        QCOMPARE(keys.last(), QString::number(count));
        QCOMPARE(requestedLimits(), pages);
        const auto reads = b->reads(QStringLiteral("questions"));
        for (int i = 0; i < reads.size(); ++i) {
            // Offsets go up by the full page size, 0, 1000, 2000, even when the last page asks for
            // fewer rows. The fixed order by id keeps rows from being repeated or missed between
            // pages.
            QCOMPARE(reads[i].queryValue(QStringLiteral("offset")), QString::number(i * 1000));
            QCOMPARE(reads[i].queryValue(QStringLiteral("is_approved")), QStringLiteral("eq.true"));
            QCOMPARE(reads[i].queryValue(QStringLiteral("order")), QStringLiteral("id.asc.nullslast"));
        }
        QCOMPARE(a->peer().requestCount(), 0);
        // An absent limit appears in the log line as the word null.
        QVERIFY(log.messages().contains(QStringLiteral("🔍 [Supabase] Fetching approved question keys (limit: %1)...")
                                            .arg(limit < 0 ? QStringLiteral("null") : QString::number(limit))));
    }

    // When the approval query fails, the error is logged and the keys are read again without that
    // filter. Only ids 21 to 25 are approved here, so getting 1 to 10 proves that the second query
    // was used.
    void approvedKeysFallBackToTheFirstKeys()
    {
        LogCapture log;
        Json rows = Json::array();
        for (qint64 id = 1; id <= 25; ++id)
            rows.push_back({{"id", id}, {"exam_id", "cisco-350-401"}, {"is_approved", id > 20}});
        b->tables[QStringLiteral("questions")] = rows;
        FakePostgrest *fake = b.get();
        b->peer().on("GET", QStringLiteral("/rest/v1/questions"), [fake](const FakeRequest &r) {
            // Rejects the reads that filter on approval, as a table without that column would, and
            // serves the rest from the rows.
            if (!r.queryValue(QStringLiteral("is_approved")).isEmpty())
                return FakeResponse::json({{"message", "column is_approved does not exist"}}, 400);
            return FakeResponse::json(fake->select(QStringLiteral("questions"), r));
        });
        SupabaseExamRepository repository;
        const QString examId = QStringLiteral("cisco-350-401");
        const std::optional<int> ten = 10;
        QStringList expected;
        for (int id = 1; id <= 10; ++id)
            expected << QString::number(id);
        // Not approved at all: the fallback does not look at approval.
        QCOMPARE(Test::waitFor(repository.getApprovedQuestionKeys(examId, ten)), expected);
        QVERIFY(log.contains(QStringLiteral("❌ [Supabase] getApprovedQuestionKeys error: ")));
        const std::optional<int> none;
        // The fallback keeps the caller's limit: ten keys above, and all 25 rows here, where there
        // is none.
        QCOMPARE(Test::waitFor(repository.getApprovedQuestionKeys(examId, none)).size(), 25);
    }

    void approvalUpdatesTakeIntegerKeysOnly()
    {
        b->tables[QStringLiteral("questions")] = Json::parse(
            "[{\"id\":3,\"exam_id\":\"cisco-350-401\",\"is_approved\":false},{\"id\":4,\"exam_id\":\"cisco-350-401\",\"is_approved\":false}]");
        SupabaseExamRepository repository;
        const QString examId = QStringLiteral("cisco-350-401");
        // Of the three keys only "3" is an integer. The others are skipped without failing the
        // call, and "q4" is not read as 4, so row 4 stays unapproved.
        Test::waitFor(repository.updateApprovalStatus(examId, {"3", "q4", "x"}, true));
        QCOMPARE(b->tables[QStringLiteral("questions")][0]["is_approved"], true);
        QCOMPARE(b->tables[QStringLiteral("questions")][1]["is_approved"], false);
        const int before = b->peer().requestCount();
        Test::waitFor(repository.updateApprovalStatus(examId, {"q4"}, true));
        // With no usable key left, nothing is sent at all.
        QCOMPARE(b->peer().requestCount(), before);
    }

    void questionsAndCommentsGoToTheExamsProject()
    {
        LogCapture log;
        // The row belongs to 300-410, while the calls below name 350-401.
        b->tables[QStringLiteral("questions")] = Json::parse(
            "[{\"id\":42,\"exam_id\":\"cisco-300-410\",\"type\":\"single_choice\",\"title\":\"Q42\",\"options\":[\"a\",\"b\"]}]");
        SupabaseExamRepository repository;
        const QString examId = QStringLiteral("supabase-cisco-350-401");
        // The exam id picks the project only; the row of another exam is still found.
        const std::optional<Question> q = Test::waitFor(repository.getQuestion(QStringLiteral("q42"), examId));
        QVERIFY(q);
        QCOMPARE(q->title, QStringLiteral("Q42"));
        QVERIFY(q->discussion.isEmpty());
        // The leading q of "q42" is removed before the id goes into the filter.
        QCOMPARE(b->peer().lastRequest().queryValue(QStringLiteral("id")), QStringLiteral("eq.42"));
        // A missing row is no error: the result is empty and a warning is logged.
        QVERIFY(!Test::waitFor(repository.getQuestion(QStringLiteral("7"), examId)));
        QVERIFY(log.messages().contains(QStringLiteral("⚠️ Warning: Question 7 not found in DB for exam supabase-cisco-350-401")));

        Comment comment;
        comment.authorName = QStringLiteral("ann@example.com");
        comment.text = QStringLiteral("first");
        comment.timestamp = QStringLiteral("1700000000000");
        comment.userId = QStringLiteral("u1");
        Test::waitFor(repository.addComment(examId, 42, comment));
        // Refers to the live table, so the edit and the delete below show up in it without reading
        // it again.
        Json &discussions = b->tables[QStringLiteral("discussions")];
        QCOMPARE(discussions.size(), size_t(1));
        QCOMPARE(discussions[0]["exam_id"], "cisco-350-401");
        QCOMPARE(discussions[0]["user_email"], "ann@example.com");
        // The id was assigned when the row was inserted; it is turned into text because the edit
        // and delete calls take it in that form.
        const QString commentId = textOf(discussions[0]["id"]);
        Test::waitFor(repository.updateComment(examId, 42, commentId, QStringLiteral("edited")));
        QCOMPARE(discussions[0]["text"], "edited");
        Test::waitFor(repository.deleteComment(examId, 42, commentId));
        QVERIFY(b->tables[QStringLiteral("discussions")].empty());
        QCOMPARE(a->peer().requestCount(), 0);

        // Writes pass failures on.
        b->peer().on("*", QStringLiteral("/rest/v1/discussions"), FakeResponse::json({{"message", "denied"}}, 403));
        // The handler now denies every method on discussions. Unlike the approved-key read, which
        // falls back, a comment that could not be saved must throw.
        QVERIFY_THROWS_EXCEPTION(NetworkError, Test::waitFor(repository.addComment(examId, 42, comment)));
    }

    // The keyword holds parentheses, a comma and a percent sign. Row 1 matches in full, row 2 has
    // the right title but topic 3, and row 3 has the right topic but lacks the punctuation.
    void searchTakesTheFilter()
    {
        b->tables[QStringLiteral("questions")] = Json::parse(
            "[{\"id\":1,\"exam_id\":\"cisco-350-401\",\"topic\":2,\"title\":\"OSPF (area 0), 100%\"},"
            "{\"id\":2,\"exam_id\":\"cisco-350-401\",\"topic\":3,\"title\":\"OSPF (area 0), 100%\"},"
            "{\"id\":3,\"exam_id\":\"cisco-350-401\",\"topic\":2,\"title\":\"OSPF area 0 1000\"}]");
        SupabaseExamRepository repository;
        QuestionSearchFilter filter;
        filter.keyword = QStringLiteral("(area 0), 100%");
        filter.topic = 2;
        const auto found = Test::waitFor(repository.searchQuestions(QStringLiteral("supabase-cisco-350-401"), filter));
        QCOMPARE(found.size(), 1);
        QCOMPARE(found[0].id, 1);
        // Without a filter the search returns all rows of the exam, so both the keyword and the
        // topic are optional.
        QCOMPARE(Test::waitFor(repository.searchQuestions(QStringLiteral("cisco-350-401"))).size(), 3);
    }

    // Watching gives a stream object that holds no value, so callers need no null check on the
    // stream but must expect an empty value. Neither watching nor clearing the cache contacts a
    // project.
    void noLiveDataAndNoCache()
    {
        SupabaseExamRepository repository;
        const auto stream = repository.watchQuestions(QStringLiteral("cisco-350-401"));
        QVERIFY(stream);
        QVERIFY(!stream->value());
        Test::waitFor(repository.clearCache());
        QCOMPARE(a->peer().requestCount() + b->peer().requestCount(), 0);
    }
};

SIMTRIAL_TEST_SUITE(SupabaseExamRepositoryTest);
#include "supabase_exam_repository_test.moc"
