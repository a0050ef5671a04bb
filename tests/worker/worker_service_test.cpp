/*
 * Drives the worker client through HTTP exchanges with a loopback peer and checks both the JSON it
 * posts and how replies turn into results, exceptions and log lines. init builds a new log
 * capture, peer and client for each test function and data row. A test sets the reply with
 * answer(), runs a call to its end with Test::waitFor, then inspects lastRequest() and the
 * captured log. The parsing tests need no exchange: they pass documents straight to _parseQuestion
 * and compare the result through view(). After each run cleanup checks the log for the API key
 * before it releases the objects.
 */
#include "services/mongodb_worker_service.h"
#include "support/fake_peer.h"
#include "support/log_capture.h"
#include "support/test_main.h"
#include "support/wait_for.h"

#include <QRegularExpression>
#include <QTest>

using namespace std::chrono_literals;

namespace {

// Distinctive enough to be searched for in log output; the same bytes are expected in the request
// header.
const QByteArray kApiKey = "worker-key-0123456789";

// Returns the member names in iteration order, so comparing the whole list checks order and
// completeness at once. The expected lists are not alphabetical ("dbName" precedes "collection"),
// so they match only while Json keeps insertion order.
QStringList keysOf(const Json &object)
{
    QStringList keys;
    for (const auto &[key, value] : object.items())
        keys.append(toQString(key));
    return keys;
}

// The fields a parsed question is compared on, in stored-map form.
Json view(const Question &q)
{
    // Stays null when the optional is unset and becomes [] when it is set but empty, so a row can
    // tell the two apart. The other optional lists below follow the same rule.
    Json draggables = nullptr;
    if (q.draggables) {
        draggables = Json::array();
        // Each item becomes a two-element array such as ["d1","OSPF"], which is the form the
        // expected rows use.
        for (const auto &item : *q.draggables)
            draggables.push_back({toStd(item.id), toStd(item.content)});
    }
    Json targets = nullptr;
    if (q.targets) {
        targets = Json::array();
        for (const auto &target : *q.targets)
            targets.push_back({toStd(target.id), toStd(target.label)});
    }
    // An unset string becomes null, which keeps it distinct from one that is set but empty.
    auto opt = [](const std::optional<QString> &s) { return s ? toJson(*s) : Json(); };
    Json options = nullptr;
    if (q.options) {
        options = Json::array();
        for (const QString &o : *q.options)
            options.push_back(toStd(o));
    }
    Json images = nullptr;
    if (q.images) {
        images = Json::array();
        for (const QString &i : *q.images)
            images.push_back(toStd(i));
    }
    // Any member named in an expected row of parseQuestion_data must also be present here, because
    // the comparison looks it up in a const Json, which cannot add a missing one.
    return {{"id", q.id},
            {"examId", toStd(q.examId)},
            {"type", toStd(questionTypeName(q.type))},
            {"typeRaw", opt(q.typeRaw)},
            {"title", toStd(q.title)},
            {"options", options},
            {"correctAnswer", q.correctAnswer},
            {"draggables", draggables},
            {"targets", targets},
            {"practicalSolution", opt(q.practicalSolution)},
            {"explanationTexts", q.explanationTexts},
            {"topic", q.topic},
            {"questionNumber", q.questionNumber ? Json(*q.questionNumber) : Json()},
            {"questionImage", opt(q.questionImage)},
            {"images", images},
            {"learnEnglish", opt(q.learnEnglish)},
            {"videoUrl", opt(q.videoUrl)},
            {"isApproved", q.isApproved}};
}

} // namespace

// The worker client against a loopback worker speaking its JSON POST protocol.
class WorkerServiceTest : public QObject {
    Q_OBJECT

    std::unique_ptr<FakePeer> m_peer;
    std::unique_ptr<MongoDBWorkerService> m_service;
    std::unique_ptr<LogCapture> m_log;

    MongoDBWorkerService &service() { return *m_service; }
    // The reply stays in force for all later posts until the next answer() replaces it, so one
    // call can serve several requests.
    void answer(const FakeResponse &response) { m_peer->on("POST", QStringLiteral("/worker"), response); }
    // A failing QVERIFY2 returns from this helper only, so cleanup still goes on to release the
    // objects.
    void noKeyInLog()
    {
        for (const QString &line : m_log->console())
            QVERIFY2(!line.contains(QString::fromUtf8(kApiKey)), qPrintable(line));
    }

private Q_SLOTS:
    void init()
    {
        // The capture comes first so that it also sees anything logged while the peer and the
        // client are built.
        m_log = std::make_unique<LogCapture>();
        m_peer = std::make_unique<FakePeer>();
        // The peer must exist by now, since the client's address is taken from it.
        m_service = std::make_unique<MongoDBWorkerService>(
            MongoDBWorkerService::Config{m_peer->url(QStringLiteral("/worker")).toString(), QString::fromUtf8(kApiKey)});
    }
    void cleanup()
    {
        // Has to run while m_log still exists. The resets then go in reverse order of creation:
        // the client before the peer it talks to, and the log last.
        noKeyInLog();
        m_service.reset();
        m_peer.reset();
        m_log.reset();
    }

    // Runs several calls in a row and reads lastRequest() after each, so every check must come
    // before the next call replaces that request.
    void envelopeCarriesOrderedMembersAndTheKeyHeader()
    {
        answer(FakeResponse::json(Json::object()));
        Question q;
        q.id = 42;
        q.examId = QStringLiteral("mongodb-cisco-200-301");
        q.title = QStringLiteral("Which protocol?");
        Test::waitFor(service().saveQuestion(q));

        const FakeRequest request = m_peer->lastRequest();
        QCOMPARE(request.header("X-Api-Key"), kApiKey);
        QVERIFY(request.header("Content-Type").startsWith("application/json"));
        const Json body = request.json();
        // Comparing the full list also fails on an extra member, not just on a missing or
        // misplaced one.
        QCOMPARE(keysOf(body), (QStringList{"action", "dbName", "collection", "filter", "update", "document"}));
        QCOMPARE(body["action"], "updateOne");
        QCOMPARE(body["dbName"], "VERI_Rezo_Rodazi");
        QCOMPARE(body["collection"], "Questions");
        QCOMPARE(body["filter"], Json({{"id", 42}}));
        // The stored map is sent twice, under $set and as document. Comparing the copies with each
        // other also requires the same lastUpdated in both, without having to know its value.
        QCOMPARE(body["update"]["$set"], body["document"]);
        QCOMPARE(body["document"]["title"], "Which protocol?");
        QVERIFY(body["document"]["lastUpdated"].is_number_integer());
        QVERIFY(m_log->contains(QStringLiteral("✅ [Worker] Question 42 saved successfully")));

        // Ids: sort, projection and limit, in the envelope's order; documents without id skipped.
        answer(FakeResponse::json(Json::array({{{"id", 3}}, nullptr, {{"x", 1}}, {{"id", "q7"}}, {{"id", nullptr}}})));
        // Of the five entries two survive: the number 3 becomes the text "3" and "q7" stays as it
        // is. The null entry, the object without id and the one whose id is null are dropped.
        QCOMPARE(Test::waitFor(service().getApprovedQuestionIds()), (QStringList{"3", "q7"}));
        Json ids = m_peer->lastRequest().json();
        QCOMPARE(keysOf(ids), (QStringList{"action", "dbName", "collection", "filter", "sort", "projection", "limit"}));
        QCOMPARE(ids["filter"], Json({{"isApproved", true}}));
        // 10000 is the limit sent when the caller gives none; the next call passes 10 and that
        // replaces it.
        QCOMPARE(ids["limit"], 10000);
        // The result is not needed, but the wait is: lastRequest() shows this call only once the
        // exchange has taken place.
        Test::waitFor(service().getApprovedQuestionIds(10));
        QCOMPARE(m_peer->lastRequest().json()["limit"], 10);

        Test::waitFor(service().getAllQuestionIds());
        ids = m_peer->lastRequest().json();
        // Without a condition the filter member is left out entirely, not sent empty.
        QCOMPARE(keysOf(ids), (QStringList{"action", "dbName", "collection", "sort", "projection", "limit"}));

        Test::waitFor(service().updateApprovalStatus({5, 6}, false));
        // Both ids travel in a single request through $in instead of one update per question.
        QCOMPARE(m_peer->lastRequest().json()["filter"], Json({{"id", {{"$in", {5, 6}}}}}));
        QCOMPARE(m_peer->lastRequest().json()["update"], Json({{"$set", {{"isApproved", false}}}}));
        Test::waitFor(service().updateAllApprovalStatus(true));
        // An empty filter matches all documents in MongoDB, so this one update reaches the whole
        // collection.
        QCOMPARE(m_peer->lastRequest().json()["filter"], Json::object());
        Test::waitFor(service().deleteQuestion(9));
        QCOMPARE(m_peer->lastRequest().json()["action"], "deleteOne");

        // proxyFetch sends only the action and the address.
        answer(FakeResponse::json({{"base64", "iVBORw0KGgo="}}));
        const Json file = Test::waitFor(service().proxyFetch(QStringLiteral("https://example.com/a.png")));
        // The reply held only base64, so contentType is a member the client adds to the result.
        QCOMPARE(file, Json({{"contentType", "image/png"}, {"base64", "iVBORw0KGgo="}}));
        QCOMPARE(m_peer->lastRequest().json(), Json({{"action", "proxyFetch"}, {"url", "https://example.com/a.png"}}));
        QCOMPARE(m_peer->lastRequest().header("X-Api-Key"), kApiKey);
    }

    // The message comes from the body only if that is a JSON object with an error member;
    // otherwise it is built from the status. Each row gives the status, the raw body and the
    // expected text.
    void errorMapping_data()
    {
        QTest::addColumn<int>("status");
        QTest::addColumn<QByteArray>("body");
        QTest::addColumn<QString>("error");

        QTest::newRow("json error member") << 500 << QByteArray(R"({"error":"Invalid API key"})")
                                           << QStringLiteral("Worker Error: Invalid API key");
        // An error value that is not text is still shown, written with unquoted keys.
        QTest::newRow("non-text error member") << 403 << QByteArray(R"({"error":{"code":7}})")
                                               << QStringLiteral("Worker Error: {code: 7}");
        QTest::newRow("not json") << 500 << QByteArray("<html>Bad gateway</html>")
                                  << QStringLiteral("Worker returned 500");
        QTest::newRow("object without error") << 404 << QByteArray(R"({"message":"no"})")
                                              << QStringLiteral("Worker returned 404");
        // The word "error" is here a list element, not a member name, so the status text is used.
        QTest::newRow("json list") << 502 << QByteArray(R"(["error"])") << QStringLiteral("Worker returned 502");
    }
    void errorMapping()
    {
        QFETCH(int, status);
        QFETCH(QByteArray, body);
        QFETCH(QString, error);
        answer(FakeResponse::text(body, status));
        try {
            Test::waitFor(service()._sendRequest(QStringLiteral("find")));
            QFAIL("a failed reply must throw");
        } catch (const NetworkError &e) {
            // The status is kept apart from the message: in the "Invalid API key" row the text
            // does not mention 500, yet status() must still return it.
            QCOMPARE(e.message(), error);
            QCOMPARE(e.status(), status);
        }
        // The whole log is compared, so this must precede the calls below, which add lines. The
        // first line holds the raw body and the second the mapped message, so details dropped by
        // the mapping can still be found in the log.
        QCOMPARE(m_log->messages(),
                 (QStringList{QStringLiteral("❌ Worker Error (%1): %2").arg(status).arg(QString::fromUtf8(body)),
                              QStringLiteral("❌ Exception calling Worker: ") + error}));

        // Writes pass it on after their own line; reads give their neutral result.
        QVERIFY_THROWS_EXCEPTION(NetworkError, Test::waitFor(service().deleteQuestion(1)));
        QVERIFY(m_log->contains(QStringLiteral("❌ [Worker] Error deleting question 1: ") + error));
        // A failed read looks the same to the caller as one that found nothing; only the log line
        // tells them apart.
        QVERIFY(Test::waitFor(service().getAllQuestionIds()).isEmpty());
        QVERIFY(m_log->contains(QStringLiteral("Error fetching IDs: ") + error));
        QVERIFY(!Test::waitFor(service().getQuestionById(3)));
        QVERIFY(m_log->contains(QStringLiteral("Error fetching question 3: ") + error));
        QVERIFY(Test::waitFor(service().searchQuestions(QStringLiteral("mongodb-x"))).isEmpty());
        QVERIFY(m_log->contains(QStringLiteral("❌ MongoDB searchQuestions error: ") + error));
    }

    void okStatusWithGarbageBodyFails()
    {
        answer(FakeResponse::text("not json"));
        // With status 200 the failure lies in the body, so the type is FormatError and not
        // NetworkError.
        QVERIFY_THROWS_EXCEPTION(FormatError, Test::waitFor(service()._sendRequest(QStringLiteral("find"))));
        QVERIFY(m_log->messages().last().startsWith(QStringLiteral("❌ Exception calling Worker: ")));
    }

    void hostLookupFailureLogsTheWorkerAddress()
    {
        // The .invalid top-level domain is reserved and does not resolve, which makes the lookup
        // fail without depending on a real host.
        const QString address = QStringLiteral("http://worker.nonexistent.invalid/api");
        MongoDBWorkerService unreachable({address, QString::fromUtf8(kApiKey)});
        QVERIFY_THROWS_EXCEPTION(NetworkError, Test::waitFor(unreachable._sendRequest(QStringLiteral("find"))));
        QCOMPARE(m_log->messages().last(),
                 QStringLiteral("❌ [Worker] 無法解析 Worker 網域 (%1)。請檢查網路連線或 Worker 網域是否有效。").arg(address));
    }

    void proxyFetchFailures()
    {
        answer(FakeResponse::text("upstream down", 502));
        try {
            Test::waitFor(service().proxyFetch(QStringLiteral("https://example.com/a.mp3")));
            QFAIL("must throw");
        } catch (const NetworkError &e) {
            // Unlike _sendRequest, proxyFetch reports just the status here; the body "upstream
            // down" does not appear in the message.
            QCOMPARE(e.message(), QStringLiteral("Proxy Fetch Failed: 502"));
        }
        QCOMPARE(m_log->messages().last(), QStringLiteral("❌ Proxy Fetch Error: Proxy Fetch Failed: 502"));

        // A worker that never answers does not hold the caller forever.
        answer(FakeResponse::silence());
        // The time limit is part of the configuration, so a second client is needed. 50ms keeps
        // the test short, and the client goes out of scope before cleanup resets the peer.
        MongoDBWorkerService limited(
            {m_peer->url(QStringLiteral("/worker")).toString(), QString::fromUtf8(kApiKey), 50ms});
        QVERIFY_THROWS_EXCEPTION(TimeoutError, Test::waitFor(limited.proxyFetch(QStringLiteral("https://example.com/a"))));
        QVERIFY(m_log->messages().last().startsWith(QStringLiteral("❌ Proxy Fetch Error: ")));
    }

    void imagesAreDeduplicatedInOrder_data()
    {
        QTest::addColumn<QByteArray>("reply");
        QTest::addColumn<QStringList>("images");
        // Marks rows where the result must be unset, which an empty images list alone could not
        // express.
        QTest::addColumn<bool>("none");
        // a.png is both the cover and the first list entry, yet appears once in the result: a.png,
        // b.png.
        QTest::newRow("cover repeated in list") << QByteArray(R"({"images":["a.png","b.png"],"questionImage":"a.png"})")
                                                << QStringList{"a.png", "b.png"} << false;
        QTest::newRow("cover only") << QByteArray(R"({"questionImage":"c.png"})") << QStringList{"c.png"} << false;
        QTest::newRow("list repeats") << QByteArray(R"({"images":["a","a","b"]})") << QStringList{"a", "b"} << false;
        QTest::newRow("neither") << QByteArray(R"({"_id":"x"})") << QStringList() << true;
        QTest::newRow("no document") << QByteArray("null") << QStringList() << true;
    }
    void imagesAreDeduplicatedInOrder()
    {
        QFETCH(QByteArray, reply);
        QFETCH(QStringList, images);
        QFETCH(bool, none);
        answer(FakeResponse::text(reply, 200, "application/json"));
        const auto result = Test::waitFor(service().getQuestionImages(17));
        QCOMPARE(!result, none);
        // Rows with no images leave the optional unset, so it must not be dereferenced there.
        if (result)
            QCOMPARE(*result, images);
        const Json body = m_peer->lastRequest().json();
        QCOMPARE(body["action"], "findOne");
        QCOMPARE(body["filter"], Json({{"id", 17}}));
        // Asks for the two image fields alone, so the rest of the question is not requested.
        QCOMPARE(body["projection"], Json({{"images", 1}, {"questionImage", 1}}));
    }

    // An expected object names just the members its row is about; the others go unchecked. The
    // "empty document" row is the one that pins down most of the defaults.
    void parseQuestion_data()
    {
        QTest::addColumn<QByteArray>("document");
        QTest::addColumn<QByteArray>("expected");

        // With no stored solution, simulationData is written out as compact JSON text and becomes
        // the solution. typeRaw keeps the original word although type is mapped to SIMULATION.
        QTest::newRow("practical is a simulation")
            << QByteArray(R"({"type":"practical","simulationData":{"device":"R1"}})")
            << QByteArray("{\"type\":\"SIMULATION\",\"typeRaw\":\"practical\",\"practicalSolution\":\"{\\\"device\\\":\\\"R1\\\"}\"}");
        QTest::newRow("multiple drag is drag and drop")
            << QByteArray(R"({"type":"MULTIPLE_DRAG"})") << QByteArray(R"({"type":"DRAG_AND_DROP"})");
        QTest::newRow("multiple")
            << QByteArray(R"({"type":"multiple_choice"})") << QByteArray(R"({"type":"MULTIPLE_CHOICE"})");
        // The 1 counts as true. A single correct option gives its zero-based index as a plain
        // number, here 0 for A.
        QTest::newRow("one correct option object")
            << QByteArray(R"({"options":[{"text":"A","isCorrect":1},{"text":"B"}]})")
            << QByteArray(R"({"options":["A","B"],"correctAnswer":0})");
        // Two correct options give a list of indexes, [0,1], and both spellings of the flag count.
        QTest::newRow("two correct option objects")
            << QByteArray(R"({"options":[{"text":"A","isCorrect":true},{"text":"B","is_correct":true}]})")
            << QByteArray(R"({"options":["A","B"],"correctAnswer":[0,1]})");
        // The flag on A would give 0, but the stored correct_answer of 1 takes precedence. Options
        // may mix objects, text and numbers; the 3 becomes "3".
        QTest::newRow("stored answer wins")
            << QByteArray(R"({"options":[{"text":"A","isCorrect":true},"B",3],"correct_answer":1})")
            << QByteArray(R"({"options":["A","B","3"],"correctAnswer":1})");
        QTest::newRow("id text") << QByteArray(R"({"id":"12"})") << QByteArray(R"({"id":12})");
        // An id that cannot be read as a number gives 0 instead of an exception, the same value as
        // a missing id.
        QTest::newRow("id not numeric") << QByteArray(R"({"id":"x"})") << QByteArray(R"({"id":0})");
        QTest::newRow("empty document")
            << QByteArray("{}")
            << QByteArray(R"({"id":0,"examId":"","type":"SINGLE_CHOICE","typeRaw":null,"title":"","options":null,"correctAnswer":null,"draggables":null,"targets":null,"topic":1,"questionNumber":null,"images":null,"isApproved":false,"explanationTexts":null})");
        // The literal title "EMPTY" is treated as if no title were stored, so questionText is
        // used.
        QTest::newRow("title EMPTY falls back")
            << QByteArray(R"({"title":"EMPTY","questionText":"Real text"})") << QByteArray(R"({"title":"Real text"})");
        // Two values are converted to text on the way: video_url 7 becomes "7" and the explanation
        // entry 2 becomes "2".
        QTest::newRow("snake case")
            << QByteArray(R"({"exam_id":"mongodb-x","question_text":"T","question_number":5,"question_image":"i.png","learn_english":"note","video_url":7,"is_approved":true,"explanation_texts":{"ja":"説明","n":2}})")
            << QByteArray(R"({"examId":"mongodb-x","title":"T","questionNumber":5,"questionImage":"i.png","learnEnglish":"note","videoUrl":"7","isApproved":true,"explanationTexts":{"ja":"説明","n":"2"}})");
        QTest::newRow("approved as 1") << QByteArray(R"({"isApproved":1})") << QByteArray(R"({"isApproved":true})");
        // Text does not count as approval, even "true", while the number 1 in the row above does.
        QTest::newRow("approved as text") << QByteArray(R"({"isApproved":"true"})") << QByteArray(R"({"isApproved":false})");
        // Where dragOptions exists, dragDropData is ignored as a whole, including its mapping, so
        // correctAnswer stays null. The plain text "BGP" serves as both id and content.
        QTest::newRow("drag options and targets")
            << QByteArray(R"({"dragOptions":[{"id":"d1","content":"OSPF"},"BGP"],"dropTargets":[{"id":"t1","label":"IGP"}],"dragDropData":{"draggables":["ignored"],"correctMapping":{"t1":"d1"}}})")
            << QByteArray(R"({"draggables":[["d1","OSPF"],["BGP","BGP"]],"targets":[["t1","IGP"]],"correctAnswer":null})");
        // Without dragOptions the nested data is used and its drop_locations replace the "old"
        // target. value becomes the id and text the content; a location with only a name gets an
        // empty id and that name as label.
        QTest::newRow("drag data synonyms")
            << QByteArray(R"({"dropTargets":["old"],"drag_drop_data":{"items":[{"value":"v","text":"Text"}],"drop_locations":[{"name":"Zone"}],"correctMapping":{"Zone":"v"}}})")
            << QByteArray(R"({"draggables":[["v","Text"]],"targets":[["","Zone"]],"correctAnswer":{"Zone":"v"}})");
        // A stored solution is kept and simulationData does not overwrite it.
        QTest::newRow("simulation keeps its solution")
            << QByteArray(R"({"type":"SIMULATION","practicalSolution":"R1> show run","simulationData":{"a":1}})")
            << QByteArray(R"({"practicalSolution":"R1> show run"})");
        QTest::newRow("solution snake case")
            << QByteArray(R"({"practical_solution":"R1>"})") << QByteArray(R"({"practicalSolution":"R1>"})");
    }
    void parseQuestion()
    {
        QFETCH(QByteArray, document);
        QFETCH(QByteArray, expected);
        const Json actual = view(MongoDBWorkerService::_parseQuestion(parseJson(document)));
        const Json wanted = parseJson(expected);
        // Loops over the expected members, not the parsed ones, which is what lets a row stay
        // partial. On a mismatch the output shows the member and its parsed value.
        for (const auto &[key, value] : wanted.items())
            QVERIFY2(actual[key] == value, qPrintable(toQString(key + ": " + actual[key].dump())));
    }

    // These fields are not converted: a value of the wrong kind throws TypeFailure. Even the
    // numeric text "3" is refused for topic, whereas the id "12" is accepted in
    // parseQuestion_data.
    void parseQuestionRefusesWrongKinds_data()
    {
        QTest::addColumn<QByteArray>("document");
        QTest::newRow("options") << QByteArray(R"({"options":"A"})");
        QTest::newRow("images") << QByteArray(R"({"images":{"a":1}})");
        QTest::newRow("dragOptions") << QByteArray(R"({"dragOptions":"x"})");
        QTest::newRow("dropTargets") << QByteArray(R"({"dropTargets":1})");
        QTest::newRow("examId") << QByteArray(R"({"examId":5})");
        QTest::newRow("title") << QByteArray(R"({"title":5})");
        QTest::newRow("explanation") << QByteArray(R"({"explanation":[]})");
        QTest::newRow("topic text") << QByteArray(R"({"topic":"3"})");
        QTest::newRow("questionNumber text") << QByteArray(R"({"questionNumber":"12"})");
        QTest::newRow("questionImage") << QByteArray(R"({"questionImage":1})");
        QTest::newRow("explanationText") << QByteArray(R"({"explanationText":{}})");
        QTest::newRow("practicalSolution") << QByteArray(R"({"practicalSolution":3})");
    }
    void parseQuestionRefusesWrongKinds()
    {
        QFETCH(QByteArray, document);
        QVERIFY_THROWS_EXCEPTION(TypeFailure, MongoDBWorkerService::_parseQuestion(parseJson(document)));
    }

    void getQuestionByIdParsesTheFirstDocument()
    {
        answer(FakeResponse::json(Json::array({{{"id", 17}, {"title", "T"}, {"isApproved", true}}})));
        const auto q = Test::waitFor(service().getQuestionById(17));
        QVERIFY(q);
        QCOMPARE(q->id, 17);
        QCOMPARE(m_peer->lastRequest().json()["filter"], Json({{"id", 17}}));
        QCOMPARE(m_peer->lastRequest().json()["limit"], 1);

        answer(FakeResponse::json(Json::array()));
        // An id may also be text; it goes into the filter unchanged. An empty reply list gives an
        // unset result, not an exception.
        QVERIFY(!Test::waitFor(service().getQuestionById(Json("abc"))));
        QCOMPARE(m_peer->lastRequest().json()["filter"], Json({{"id", "abc"}}));
    }

    void searchSendsEscapedKeywordAndFiltersImages()
    {
        // Question 1 has a cover, 2 has an empty list and 3 has one listed image, so 1 and 3 count
        // as having images.
        answer(FakeResponse::json(Json::array({{{"id", 1}, {"questionImage", "a.png"}},
                                               {{"id", 2}, {"images", Json::array()}},
                                               {{"id", 3}, {"images", {"b.png"}}}})));
        // The keyword has outer spaces, an unclosed parenthesis and a dot, to exercise both
        // trimming and escaping.
        const QuestionSearchFilter filter{.hasImage = true,
                                          .questionNumber = 12,
                                          .type = QuestionType::MULTIPLE_CHOICE,
                                          .keyword = QStringLiteral("  show ip (int.  "),
                                          .topic = 2};
        const auto withImages =
            Test::waitFor(service().searchQuestions(QStringLiteral("mongodb-powersync-cisco-200-301"), filter));
        // The selection by image happens on the reply: none of the five conditions sent below
        // concerns images.
        QCOMPARE(withImages.size(), 2);
        QCOMPARE(withImages[0].id, 1);
        QCOMPARE(withImages[1].id, 3);

        const Json body = m_peer->lastRequest().json();
        QCOMPARE(body["limit"], 500);
        const Json &conditions = body["filter"]["$and"];
        QCOMPARE(conditions.size(), size_t(5));
        // The exam is looked up with and without its "mongodb-powersync-" prefix, under both field
        // spellings. The last alternative also admits documents that have no examId at all.
        QCOMPARE(conditions[0]["$or"],
                 Json::array({{{"examId", "mongodb-powersync-cisco-200-301"}}, {{"examId", "cisco-200-301"}},
                              {{"exam_id", "mongodb-powersync-cisco-200-301"}}, {{"exam_id", "cisco-200-301"}},
                              {{"examId", {{"$exists", false}}}}}));
        QCOMPARE(conditions[1]["$or"], Json::array({{{"questionNumber", 12}}, {{"question_number", 12}}}));
        QCOMPARE(conditions[3], Json({{"type", "MULTIPLE_CHOICE"}}));
        QCOMPARE(conditions[4], Json({{"topic", 2}}));
        const Json &keyword = conditions[2]["$or"];
        QCOMPARE(keyword.size(), size_t(4));
        QCOMPARE(keyword[0]["title"]["$options"], "i");
        // The pattern matches the keyword literally, without regard to case.
        const QRegularExpression pattern(toQString(keyword[0]["title"]["$regex"].get<std::string>()),
                                         QRegularExpression::CaseInsensitiveOption);
        // An unescaped "(" would leave a group open and make the pattern invalid.
        QVERIFY(pattern.isValid());
        // Only one space follows "INT." here, so this would not match if the keyword's two
        // trailing spaces had been kept.
        QVERIFY(pattern.match(QStringLiteral("R1# SHOW IP (INT. brief")).hasMatch());
        // Would match if the special characters had been turned into wildcards.
        QVERIFY(!pattern.match(QStringLiteral("show ip xintx brief")).hasMatch());
        // Would match if the parenthesis had been dropped and the dot left as a wildcard.
        QVERIFY(!pattern.match(QStringLiteral("show ip int brief")).hasMatch());

        // The three documents from above are still the reply. With hasImage false only question 2
        // remains, since an empty list counts as no image.
        const auto without = Test::waitFor(service().searchQuestions(QStringLiteral("x"), {.hasImage = false}));
        QCOMPARE(without.size(), 1);
        QCOMPARE(without[0].id, 2);
        // Just the exam condition is left, as the image choice adds nothing to the filter.
        QCOMPARE(m_peer->lastRequest().json()["filter"]["$and"].size(), size_t(1));
    }

    void notConfiguredGivesNeutralResultsAndOneLine()
    {
        MongoDBWorkerService off({QString(), QString()});
        QVERIFY(!off.isConfigured());
        QVERIFY(Test::waitFor(off.getAllQuestionIds()).isEmpty());
        QVERIFY(Test::waitFor(off.getApprovedQuestionIds()).isEmpty());
        QVERIFY(!Test::waitFor(off.getQuestionById(1)));
        QVERIFY(Test::waitFor(off.searchQuestions(QStringLiteral("mongodb-x"))).isEmpty());
        // Reads hide the missing configuration behind empty results, but a save must throw, or the
        // caller would take the question as stored.
        QVERIFY_THROWS_EXCEPTION(NotConfiguredError, Test::waitFor(off.saveQuestion(Question())));
        QVERIFY_THROWS_EXCEPTION(NotConfiguredError, Test::waitFor(off.proxyFetch(QStringLiteral("https://a"))));
        // Six calls were made on this client, yet the notice is logged once and not per call.
        QCOMPARE(m_log->messages().size(), 1);
        QVERIFY(m_log->messages().first().contains(QStringLiteral("not configured")));
        QCOMPARE(m_peer->requestCount(), 0);
    }

    void directClientIsDisabled()
    {
        try {
            // The exception may come from obtaining the instance or from the call itself; the try
            // block covers both.
            Test::waitFor(MongoService::_instance().addComment(QStringLiteral("mongodb-x"), 1, Comment()));
            QFAIL("must throw");
        } catch (const AppError &e) {
            QCOMPARE(e.message(),
                     QStringLiteral("Direct MongoDB connection is disabled for security. Use WorkerService instead."));
        }
    }
};

// The Q_OBJECT class is defined in a .cpp file, so the generated moc file has to be included after
// it for the slots to be found.
SIMTRIAL_TEST_SUITE(WorkerServiceTest);
#include "worker_service_test.moc"
