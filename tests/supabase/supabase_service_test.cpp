#include "services/supabase_service.h"
#include "support/fake_postgrest.h"
#include "support/log_capture.h"
#include "support/test_main.h"
#include "support/wait_for.h"

#include "core/secure_store.h"

#include <QTest>

// SupabaseService against two loopback projects (A and B) and a loopback Gemini.
class SupabaseServiceTest : public QObject {
    Q_OBJECT

    std::unique_ptr<FakePostgrest> a, b;
    std::unique_ptr<MemorySecureStore> store;

    static Json rows(int count, const QString &examId, qint64 firstId = 1)
    {
        Json out = Json::array();
        for (int i = 0; i < count; ++i)
            out.push_back({{"id", firstId + i}, {"exam_id", toStd(examId)}, {"is_approved", i % 2 == 0}});
        return out;
    }

private Q_SLOTS:
    void init()
    {
        a = std::make_unique<FakePostgrest>(QStringLiteral("key-a"));
        b = std::make_unique<FakePostgrest>(QStringLiteral("key-b"));
        store = std::make_unique<MemorySecureStore>();
        SupabaseService::setClients(
            std::make_shared<SupabaseClient>(SupabaseProject{QStringLiteral("A"), a->url(), a->anonKey()}, nullptr, store.get(),
                                             nullptr, [](const QString &l) { LogService::log(l); }),
            std::make_shared<SupabaseClient>(SupabaseProject{QStringLiteral("B"), b->url(), b->anonKey()}, nullptr, store.get()));
        SupabaseService::setGeminiApiUrl(a->url());
        SupabaseService::setApiKeyProviders({}, {});
        SupabaseService::setIdTokenProvider({});
        SupabaseService::setProfileAdminCheck({});
    }
    void cleanup()
    {
        SupabaseService::setClients(nullptr, nullptr);
        a.reset();
        b.reset();
    }

    void clientChoice_data()
    {
        QTest::addColumn<QString>("examId");
        QTest::addColumn<QString>("project");
        QTest::newRow("b prefix wins over 200-301") << QStringLiteral("supabase-b-cisco-200-301") << QStringLiteral("B");
        QTest::newRow("ccna bank") << QStringLiteral("supabase-cisco-200-301") << QStringLiteral("A");
        QTest::newRow("bare ccna") << QStringLiteral("cisco-200-301") << QStringLiteral("A");
        QTest::newRow("CCNA word") << QStringLiteral("CCNA") << QStringLiteral("B");
        QTest::newRow("secondary") << QStringLiteral("cisco-350-401") << QStringLiteral("B");
        QTest::newRow("supabase-a") << QStringLiteral("supabase-a-devnet") << QStringLiteral("A");
    }
    void clientChoice()
    {
        QFETCH(QString, examId);
        QFETCH(QString, project);
        QCOMPARE(SupabaseService().getClientForExam(examId).project().name, project);
    }

    void secondaryExam_data()
    {
        QTest::addColumn<QString>("examId");
        QTest::addColumn<bool>("secondary");
        QTest::addColumn<QString>("normalized");
        QTest::newRow("CCNA") << QStringLiteral("CCNA") << false << QStringLiteral("cisco-CCNA");
        QTest::newRow("Cisco-200-301") << QStringLiteral("Cisco-200-301") << false << QStringLiteral("cisco-200-301");
        QTest::newRow("cisco- without code") << QStringLiteral("cisco-devnet") << true << QStringLiteral("cisco-devnet");
        QTest::newRow("Supabase-350-401") << QStringLiteral("Supabase-350-401") << true << QStringLiteral("cisco-350-401");
        QTest::newRow("supabase-cisco-350-401") << QStringLiteral("supabase-cisco-350-401") << true << QStringLiteral("cisco-350-401");
        QTest::newRow("supabase-b-devnet") << QStringLiteral("supabase-b-devnet") << false << QStringLiteral("cisco-devnet");
        QTest::newRow("NS0 upper") << QStringLiteral("supabase-b-cisco-NS0-175") << true << QStringLiteral("cisco-ns0-175");
    }
    void secondaryExam()
    {
        QFETCH(QString, examId);
        QFETCH(bool, secondary);
        QFETCH(QString, normalized);
        QCOMPARE(SupabaseService::isSecondaryExam(examId), secondary);
        QCOMPARE(SupabaseService::normalizeSecondaryExamId(examId), normalized);
    }

    void examIdFilterList_data()
    {
        QTest::addColumn<QString>("examId");
        QTest::addColumn<QStringList>("values");
        QTest::newRow("ccna bank") << QStringLiteral("supabase-cisco-200-301")
                                   << QStringList{"supabase-cisco-200-301", "cisco-200-301", "cisco-cisco-200-301",
                                                  "supabase-b-cisco-200-301", "supabase-cisco-cisco-200-301",
                                                  "supabase-b-cisco-cisco-200-301", "200-301", "supabase-200-301",
                                                  "supabase-b-200-301", "CCNA", "ccna"};
        QTest::newRow("CCNA") << QStringLiteral("CCNA")
                              << QStringList{"CCNA", "cisco-CCNA", "supabase-CCNA", "supabase-b-CCNA", "supabase-cisco-CCNA",
                                             "supabase-b-cisco-CCNA", "ccna", "cisco-200-301", "supabase-cisco-200-301"};
    }
    void examIdFilterList()
    {
        QFETCH(QString, examId);
        QFETCH(QStringList, values);
        QCOMPARE(SupabaseService::examIdVariants(examId), values);
        QStringList parsed;
        for (const auto &c : FakePostgrest::parseList(SupabaseService::buildExamIdOrFilter(examId))) {
            QCOMPARE(c.column, QStringLiteral("exam_id"));
            QCOMPARE(c.op, QStringLiteral("eq"));
            parsed << c.value;
        }
        QCOMPARE(parsed, values);
    }

    void examCountsThroughTheRpc()
    {
        b->tables[QStringLiteral("questions")] = Json::array({{{"id", 1}, {"exam_id", "cisco-350-401"}},
                                                              {{"id", 2}, {"exam_id", "supabase-cisco-300-410"}},
                                                              {{"id", 3}, {"exam_id", "supabase-cisco-300-410"}},
                                                              {{"id", 4}, {"exam_id", "CCNA"}}});
        const Json exams = Test::waitFor(SupabaseService().fetchSecondaryDbExams());
        QCOMPARE(exams, Json::parse("[{\"id\":\"supabase-cisco-300-410\",\"count\":2},{\"id\":\"supabase-cisco-350-401\",\"count\":1}]"));
        QCOMPARE(b->reads(QStringLiteral("questions")).size(), 0);
    }

    void examCountsFallBackToPagingAt1000Rows()
    {
        LogCapture log;
        b->tables[QStringLiteral("questions")] = rows(1000, QStringLiteral("cisco-350-401"));
        b->rpcOverrides[QStringLiteral("get_exam_counts")] = [](const Json &) {
            return FakeResponse::json({{"message", "function missing"}}, 404);
        };
        const Json exams = Test::waitFor(SupabaseService().fetchSecondaryDbExams());
        QCOMPARE(exams, Json::parse("[{\"id\":\"supabase-cisco-350-401\",\"count\":1000}]"));
        const auto reads = b->reads(QStringLiteral("questions"));
        QCOMPARE(reads.size(), 2); // the second page is empty
        QCOMPARE(reads[1].queryValue(QStringLiteral("offset")), QStringLiteral("1000"));
        QVERIFY(log.contains(QStringLiteral("ℹ️ [Supabase B] RPC get_exam_counts fallback: ")));

        // An empty procedure answer also counts by reading.
        b->rpcOverrides[QStringLiteral("get_exam_counts")] = [](const Json &) { return FakeResponse::json(Json::array()); };
        QCOMPARE(Test::waitFor(SupabaseService().fetchSecondaryDbExams()), exams);
    }

    void questionKeysArePagedBy1000()
    {
        LogCapture log;
        Json table = rows(2500, QStringLiteral("cisco-350-401"));
        std::reverse(table.begin(), table.end());
        table.push_back({{"id", 9999}, {"exam_id", "cisco-300-410"}});
        b->tables[QStringLiteral("questions")] = table;
        const QStringList keys = Test::waitFor(SupabaseService().getQuestionKeys(QStringLiteral("supabase-cisco-350-401")));
        QCOMPARE(keys.size(), 2500);
        QCOMPARE(keys.first(), QStringLiteral("1"));
        QCOMPARE(keys.last(), QStringLiteral("2500"));
        const auto reads = b->reads(QStringLiteral("questions"));
        QCOMPARE(reads.size(), 3);
        QCOMPARE(reads[2].queryValue(QStringLiteral("offset")), QStringLiteral("2000"));
        QVERIFY(log.messages().contains(QStringLiteral("✅ [Supabase] Found 2500 real IDs.")));

        QCOMPARE(Test::waitFor(SupabaseService().getQuestionKeys(QStringLiteral("cisco-999-999"))), QStringList());
        QVERIFY(log.messages().contains(QStringLiteral("❌ Error: No questions found for \"cisco-999-999\".")));
    }

    void secondaryExamRowMapping()
    {
        Question q;
        q.id = 7;
        q.examId = QStringLiteral("supabase-cisco-350-401");
        q.type = QuestionType::DRAG_AND_DROP;
        q.questionNumber = 7;
        q.draggables = QList<DragAndDropOption>{{QStringLiteral("d1"), QStringLiteral("OSPF")}};
        q.correctAnswer = Json{{"t1", "OSPF"}};
        Test::waitFor(SupabaseService().saveQuestion(q));
        QCOMPARE(a->peer().requestCount(), 0);
        const Json row = b->tables[QStringLiteral("questions")][0];
        QCOMPARE(row["exam_id"], "cisco-350-401");
        QCOMPARE(row["question_text"], "Question #7");
        QCOMPARE(row["type"], "DRAG_AND_DROP");
        QCOMPARE(row["drag_drop_data"], (Json{{"draggables", {"OSPF"}}, {"targets", nullptr}}));
        QCOMPARE(row["question_image"], nullptr);
        QCOMPARE(row["correct_answer"], (Json{{"t1", "OSPF"}}));
        QVERIFY(!row.contains("type_raw"));
        QVERIFY(QDateTime::fromString(JsonRead::asString(row["last_updated"]), Qt::ISODateWithMs).isValid());

        // Merge: columns not sent survive a second save.
        b->tables[QStringLiteral("questions")][0]["type_raw"] = "dnd";
        q.title = QStringLiteral("Match");
        Test::waitFor(SupabaseService().saveQuestion(q));
        QCOMPARE(b->tables[QStringLiteral("questions")].size(), size_t(1));
        QCOMPARE(b->tables[QStringLiteral("questions")][0]["type_raw"], "dnd");
        QCOMPARE(b->tables[QStringLiteral("questions")][0]["question_text"], "Match");
    }

    void parseQuestionRows_data()
    {
        QTest::addColumn<QString>("row");
        QTest::addColumn<bool>("fails");
        QTest::addColumn<QString>("type");
        QTest::addColumn<QString>("title");
        QTest::addColumn<qint64>("topic");
        QTest::addColumn<QString>("answer");
        QTest::newRow("multiple lower case") << "{\"id\":1,\"type\":\"multiple_choice\",\"title\":\"T\"}" << false << "MULTIPLE_CHOICE" << "T" << qint64(1) << "null";
        QTest::newRow("single wins over drag") << "{\"id\":1,\"type\":\"SINGLE_DRAG\",\"topic\":3}" << false << "SINGLE_CHOICE" << "" << qint64(3) << "null";
        QTest::newRow("SIMPLE is simulation") << "{\"id\":1,\"type\":\"SIMPLE\"}" << false << "SIMULATION" << "" << qint64(1) << "null";
        QTest::newRow("json text on drag row") << "{\"id\":1,\"type\":\"DRAG_AND_DROP\",\"correct_answer\":\"{\\\"a\\\":\\\"b\\\"}\"}" << false << "DRAG_AND_DROP" << "" << qint64(1) << "{\"a\":\"b\"}";
        QTest::newRow("json text on single row") << "{\"id\":1,\"type\":\"SINGLE_CHOICE\",\"correct_answer\":\"{\\\"a\\\":1}\"}" << false << "SINGLE_CHOICE" << "" << qint64(1) << "\"{\\\"a\\\":1}\"";
        QTest::newRow("EMPTY title falls back") << "{\"id\":1,\"title\":\"EMPTY\",\"question_text\":\"Q?\"}" << false << "SINGLE_CHOICE" << "Q?" << qint64(1) << "null";
        QTest::newRow("text id fails") << "{\"id\":\"1\"}" << true << "" << "" << qint64(0) << "";
        QTest::newRow("real topic fails") << "{\"id\":1,\"topic\":1.5}" << true << "" << "" << qint64(0) << "";
        QTest::newRow("options not a list") << "{\"id\":1,\"options\":\"a\"}" << true << "" << "" << qint64(0) << "";
        QTest::newRow("images with a number") << "{\"id\":1,\"images\":[\"a\",2]}" << true << "" << "" << qint64(0) << "";
        QTest::newRow("drag data not a map") << "{\"id\":1,\"drag_drop_data\":[]}" << true << "" << "" << qint64(0) << "";
    }
    void parseQuestionRows()
    {
        QFETCH(QString, row);
        QFETCH(bool, fails);
        const Json value = parseJson(row);
        if (fails) {
            QVERIFY_THROWS_EXCEPTION(TypeFailure, SupabaseService::parseQuestion(value));
            return;
        }
        QFETCH(QString, type);
        QFETCH(QString, title);
        QFETCH(qint64, topic);
        QFETCH(QString, answer);
        const Question q = SupabaseService::parseQuestion(value);
        QCOMPARE(questionTypeName(q.type), type);
        QCOMPARE(q.title, title);
        QCOMPARE(q.topic, topic);
        QCOMPARE(q.correctAnswer, parseJson(answer));
    }

    void optionsAndDragDataAreRead()
    {
        const Question q = SupabaseService::parseQuestion(parseJson(QStringLiteral(
            "{\"id\":5,\"exam_id\":\"cisco-350-401\",\"options\":[{\"text\":\"A\"},\"B\",3],\"drag_drop_data\":{\"draggables\":[\"x\"],\"targets\":[\"t\"]},\"is_approved\":\"true\"}")));
        QCOMPARE(*q.options, (QStringList{"A", "B", "3"}));
        QCOMPARE(q.draggables->first().id, QStringLiteral("x"));
        QCOMPARE(q.targets->first().label, QStringLiteral("t"));
        QVERIFY(!q.isApproved); // only the boolean true approves
    }

    void keywordIsMatchedLiterally_data()
    {
        QTest::addColumn<QString>("keyword");
        QTest::addColumn<QList<qint64>>("ids");
        QTest::newRow("comma") << QStringLiteral("a,b") << QList<qint64>{1};
        QTest::newRow("parenthesis") << QStringLiteral("f(x") << QList<qint64>{2};
        QTest::newRow("percent") << QStringLiteral("50%") << QList<qint64>{3};
        QTest::newRow("case and trim") << QStringLiteral("  OSPF ") << QList<qint64>{4};
        QTest::newRow("asterisk") << QStringLiteral("ip *") << QList<qint64>{7};
    }
    void keywordIsMatchedLiterally()
    {
        QFETCH(QString, keyword);
        QFETCH(QList<qint64>, ids);
        b->tables[QStringLiteral("questions")] = Json::parse("[\n            {\"id\":1,\"exam_id\":\"cisco-350-401\",\"title\":\"pick a,b now\"},\n            {\"id\":2,\"exam_id\":\"cisco-350-401\",\"explanation\":\"call f(x) here\"},\n            {\"id\":3,\"exam_id\":\"cisco-350-401\",\"question_text\":\"50% loss\"},\n            {\"id\":4,\"exam_id\":\"cisco-350-401\",\"explanation_text\":\"ospf areas\"},\n            {\"id\":5,\"exam_id\":\"cisco-350-401\",\"title\":\"ab f x 50 50x loss\"},\n            {\"id\":6,\"exam_id\":\"cisco-300-410\",\"title\":\"ospf a,b f(x 50%\"},\n            {\"id\":7,\"exam_id\":\"cisco-350-401\",\"title\":\"show ip * routes\"},\n            {\"id\":8,\"exam_id\":\"cisco-350-401\",\"title\":\"show ip x routes\"}]");
        const QList<Question> found = Test::waitFor(SupabaseService().searchQuestions(QStringLiteral("cisco-350-401"), std::nullopt,
                                                                                      std::nullopt, std::nullopt, keyword));
        QList<qint64> got;
        for (const Question &q : found)
            got << q.id;
        QCOMPARE(got, ids);
    }

    void searchFiltersImagesAfterTheQuery()
    {
        b->tables[QStringLiteral("questions")] = Json::parse("[\n            {\"id\":1,\"exam_id\":\"cisco-350-401\",\"question_image\":\"a.png\",\"type\":\"SINGLE_CHOICE\"},\n            {\"id\":2,\"exam_id\":\"cisco-350-401\",\"images\":[],\"question_image\":\"\",\"type\":\"SINGLE_CHOICE\"},\n            {\"id\":3,\"exam_id\":\"cisco-350-401\",\"images\":[\"b.png\"],\"type\":\"SINGLE_CHOICE\"}]");
        const QList<Question> found = Test::waitFor(SupabaseService().searchQuestions(QStringLiteral("cisco-350-401"), false));
        QCOMPARE(found.size(), 1);
        QCOMPARE(found[0].id, 2);
        QCOMPARE(b->peer().lastRequest().queryValue(QStringLiteral("limit")), QStringLiteral("500"));
    }

    void embeddingRotatesKeysInTheHeader()
    {
        LogCapture log;
        Json embedding = Json::array();
        for (int i = 0; i < 768; ++i)
            embedding.push_back(0.5);
        a->embeddingByKey[QStringLiteral("k-no-values")] = FakeResponse::json({{"other", 1}});
        a->embeddingByKey[QStringLiteral("k-good")] = FakeResponse::json({{"embedding", {{"values", embedding}}}});
        SupabaseService::setApiKeyProviders(
            []() -> QCoro::Task<QStringList> { co_return QStringList{"k-bad", "k-no-values", "k-bad", "k-good"}; },
            []() -> QCoro::Task<std::optional<QString>> { co_return QStringLiteral("k-bad"); });
        const auto values = Test::waitFor(SupabaseService().getEmbedding(QStringLiteral("what is ospf")));
        QVERIFY(values);
        QCOMPARE(values->size(), 768);
        const auto calls = a->peer().requests("POST", QStringLiteral("/v1beta/models/gemini-embedding-001:embedContent"));
        QStringList keysTried;
        for (const FakeRequest &r : calls) {
            keysTried << QString::fromUtf8(r.header("x-goog-api-key"));
            QVERIFY(!r.target.contains("key="));
            QCOMPARE(r.json()["outputDimensionality"], 768);
        }
        QCOMPARE(keysTried, (QStringList{"k-bad", "k-no-values", "k-good"}));
        QVERIFY(log.contains(QStringLiteral("Gemini Embedding API error with key index 0: HTTP 400")));
        QVERIFY(!log.lines().join(QLatin1Char('\n')).contains(QStringLiteral("k-bad")));

        SupabaseService::setApiKeyProviders({}, {});
        QVERIFY(!Test::waitFor(SupabaseService().getEmbedding(QStringLiteral("x"))));
        QVERIFY(log.messages().contains(QStringLiteral("❌ [Supabase] getEmbedding: No user API key found")));
    }

    void signedVideoUrls_data()
    {
        QTest::addColumn<QString>("input");
        QTest::addColumn<QString>("expected"); // {A} stands for project A's address; empty = none
        QTest::newRow("other host") << "https://cdn.example.org/question-videos/a.mp4" << "https://cdn.example.org/question-videos/a.mp4";
        QTest::newRow("storage path") << "question-videos/a/b.mp4" << "{A}/storage/v1/object/sign/question-videos/a/b.mp4?token=signed-60";
        QTest::newRow("bare path") << "x.mp4" << "{A}/storage/v1/object/sign/question-videos/x.mp4?token=signed-60";
        QTest::newRow("hosted address") << "{A}/storage/v1/object/public/question-videos/c/d.mp4" << "{A}/storage/v1/object/sign/question-videos/c/d.mp4?token=signed-60";
        QTest::newRow("ends in bucket") << "{A}/storage/v1/object/public/question-videos" << "{A}/storage/v1/object/public/question-videos";
        QTest::newRow("empty") << "" << "";
    }
    void signedVideoUrls()
    {
        QFETCH(QString, input);
        QFETCH(QString, expected);
        input.replace(QStringLiteral("{A}"), a->url());
        expected.replace(QStringLiteral("{A}"), a->url());
        const auto url = Test::waitFor(SupabaseService().createSignedVideoUrl(input));
        QCOMPARE(url.value_or(QString()), expected);
    }

    void signingFailureGivesNone()
    {
        LogCapture log;
        a->peer().on("POST", QStringLiteral("/storage/v1/object/sign/question-videos/x.mp4"), FakeResponse::json({{"error", "no"}}, 400));
        QVERIFY(!Test::waitFor(SupabaseService().createSignedVideoUrl(QStringLiteral("x.mp4"))));
        QVERIFY(log.contains(QStringLiteral("❌ [Supabase] createSignedVideoUrl failed: ")));
    }

    void videoFunction_data()
    {
        QTest::addColumn<int>("status");
        QTest::addColumn<bool>("relayError");
        QTest::addColumn<bool>("started");
        QTest::newRow("200") << 200 << false << true;
        QTest::newRow("202") << 202 << false << false;
        QTest::newRow("relay error") << 200 << true << false;
        QTest::newRow("500") << 500 << false << false;
    }
    void videoFunction()
    {
        QFETCH(int, status);
        QFETCH(bool, relayError);
        QFETCH(bool, started);
        a->videoFunction = [=](const FakeRequest &) {
            FakeResponse r = FakeResponse::json({{"ok", true}}, status);
            if (relayError)
                r.withHeader("x-relay-error", "true");
            return r;
        };
        SupabaseService::setIdTokenProvider([]() -> QCoro::Task<std::optional<QString>> { co_return QStringLiteral("fb-token"); });
        QCOMPARE(Test::waitFor(SupabaseService().generateAiVideo(QStringLiteral("42"), QStringLiteral("zh-TW"))), started);
        const FakeRequest r = a->peer().lastRequest();
        QCOMPARE(r.header("Authorization"), QByteArray("Bearer fb-token"));
        QCOMPARE(r.json(), (Json{{"questionId", "42"}, {"langCode", "zh-TW"}}));
    }

    void profileKeepsRoleOfAnExistingRow()
    {
        a->tables[QStringLiteral("profiles")] = Json::parse("[{\"id\":\"u1\",\"role\":\"viewer\",\"is_manual_approved\":false}]");
        Test::waitFor(SupabaseService().upsertProfile(QStringLiteral("u1"), QStringLiteral("admin"), QStringLiteral("u@x"), true));
        QCOMPARE(a->tables[QStringLiteral("profiles")][0]["role"], "viewer");
        QCOMPARE(a->tables[QStringLiteral("profiles")][0]["is_manual_approved"], false);
        QCOMPARE(a->tables[QStringLiteral("profiles")][0]["email"], "u@x");

        // A new profile gets what the caller sends; so does an administrator's change.
        Test::waitFor(SupabaseService().upsertProfile(QStringLiteral("u2"), QStringLiteral("pending")));
        QCOMPARE(a->tables[QStringLiteral("profiles")][1]["role"], "pending");
        SupabaseService::setProfileAdminCheck([] { return true; });
        Test::waitFor(SupabaseService().upsertProfile(QStringLiteral("u1"), QStringLiteral("admin"), std::nullopt, true));
        QCOMPARE(a->tables[QStringLiteral("profiles")][0]["role"], "admin");
    }

    void profileAlsoForTheHostedUser()
    {
        LogCapture log;
        Test::waitFor(SupabaseService().signInWithIdToken(QStringLiteral("tok")));
        Test::waitFor(SupabaseService().upsertProfile(QStringLiteral("hosted-tok"), QStringLiteral("user")));
        QCOMPARE(a->tables[QStringLiteral("profiles")].size(), size_t(1));
        Test::waitFor(SupabaseService().upsertProfile(QStringLiteral("fb-1"), QStringLiteral("user")));
        QCOMPARE(a->tables[QStringLiteral("profiles")].size(), size_t(2));
        QVERIFY(log.messages().contains(QStringLiteral("✅ [Supabase] Profile synced for Supabase Auth UID: hosted-tok (Role: user)")));
    }
};

SIMTRIAL_TEST_SUITE(SupabaseServiceTest);
#include "supabase_service_test.moc"
