/*
 * Exercises FirebaseExamRepository in two settings. The first suite gives it a local database file
 * and an empty REST base, so no HTTP is involved; the second runs it against a loopback service,
 * where the repository sends its own shallow listing and the other calls go through
 * RestRealtimeDatabase. Both start from the same seed tree and compare results, stored data and
 * log lines. ManualClock replaces real time, which makes the pause in saveQuestion() and the
 * comment timestamps exact. Clock, database and repository are rebuilt for each test row, since
 * many tests overwrite or delete parts of the tree.
 */
#include "core/clock.h"
#include "core/http.h"
#include "platform/realtime_database/local_realtime_database.h"
#include "platform/realtime_database/rest_realtime_database.h"
#include "repositories/firebase_exam_repository.h"
#include "services/answer_checker.h"
#include "services/database_service.h"
#include "support/fake_realtime_database.h"
#include "support/log_capture.h"
#include "support/test_main.h"
#include "support/wait_for.h"

#include "stub_repository.h"
#include <QTemporaryDir>
#include <QTest>

using namespace std::chrono_literals;

namespace {
// The warning sign with its variation selector and a space. The selector is invisible in an
// editor, and messages are compared exactly, so it is spelled as an escape.
const QString warn = QStringLiteral("\u26A0\uFE0F ");

// Two exams, an index and a discussion: enough to see what an operation touches.
const QByteArray seed = R"({
  "systemConfig": {"activeQuestionProvider": "firebase"},
  "users": {"u1": {"role": "admin"}},
  "bank": {
    "q7": {"title": "seven", "isApproved": true},
    "8": {"title": "eight"},
    "q12": {"title": "twelve old"},
    "12": {"title": "twelve"},
    "abc": {"title": "letters"},
    "3": {"title": "three", "isApproved": true}
  },
  "approvedKeys": {"bank": {"q7": true, "3": true}, "other": {"1": true}},
  "other": {"1": {"title": "other one", "isApproved": true}},
  "discussions": {"bank": {"8": {"-c1": {"authorName": "Ann", "text": "hi", "timestamp": 1704067100000}}}}
})";

// Turns a question into one JSON object so that a test row can name just the members it cares
// about. It starts from toMap() and sets the raw type, the votes and the draggables in a plain
// form, the last as "id=content" strings.
Json summary(const Question &q)
{
    Json s = q.toMap();
    // A missing type is written as null and not left out, so a row can expect it explicitly.
    s["typeRaw"] = q.typeRaw ? Json(toStd(*q.typeRaw)) : Json();
    s["communityVotes"] = q.communityVotes;
    Json items = Json::array();
    for (const auto &d : q.draggables.value_or(QList<DragAndDropOption>()))
        items.push_back(toStd(d.id + QLatin1Char('=') + d.content));
    // No draggables at all gives null, which a row can tell apart from an empty list.
    s["draggables"] = q.draggables ? items : Json();
    return s;
}
} // namespace

// Runs the repository on a local database file. Each test row gets a new clock, file, repository
// and log; the folder, the file counter and the save timers last for the whole suite.
class FirebaseExamRepositoryTest : public QObject {
    Q_OBJECT

    QTemporaryDir m_dir;
    // Counts up across the suite, so no test opens a database file that an earlier one left in the
    // shared folder.
    int m_files = 0;
    // The database and the repository options hold raw pointers to this clock, so it has to
    // outlive m_db and m_repo.
    std::unique_ptr<ManualClock> m_time;
    // Nothing in the suite advances this clock, so timers the database sets on it do not fire
    // during a test.
    ManualClock m_saveTimers;
    std::shared_ptr<LocalRealtimeDatabase> m_db;
    std::unique_ptr<FirebaseExamRepository> m_repo;
    std::unique_ptr<LogCapture> m_log;

    // Opens a new file that starts with the given JSON. The database works with two clocks: m_time
    // supplies the time, m_saveTimers takes its timers.
    std::shared_ptr<LocalRealtimeDatabase> openDatabase(const QByteArray &content)
    {
        LocalRealtimeDatabase::Options options;
        options.filePath = m_dir.filePath(QStringLiteral("db-%1.json").arg(++m_files));
        options.seed = content;
        options.clock = m_time.get();
        options.timers = &m_saveTimers; // apart, so m_time holds only the repository's pause
        return std::make_shared<LocalRealtimeDatabase>(options);
    }

    // With an empty restBase the key listing is read through the database object and not over
    // HTTP. The sleeper is the clock that runs the pause before saveQuestion() reads back.
    FirebaseExamRepository::Options localOptions()
    {
        FirebaseExamRepository::Options options;
        options.restBase.clear();
        options.sleeper = m_time.get();
        return options;
    }

    // Reads the stored value itself, past the repository's mapping. A path without data gives JSON
    // null, which is why absence is checked by comparing with Json().
    Json at(const char *path) { return Test::waitFor(m_db->get(QString::fromUtf8(path))); }
    // The empty path is the root, so this copies the whole tree for a comparison of before and
    // after.
    Json everything() { return Test::waitFor(m_db->get(QString())); }

private Q_SLOTS:
    // The clock comes first because the database and the repository options take its address. Log
    // capture starts last, so lines written while setting up are not among the messages that tests
    // compare in full.
    void init()
    {
        m_time = std::make_unique<ManualClock>();
        // Lets a pause finish without the test moving the clock; saveWaitsBeforeTheReadBack()
        // turns this off to look inside the pause.
        m_time->setAutoAdvance(true);
        m_db = openDatabase(seed);
        m_repo = std::make_unique<FirebaseExamRepository>(m_db, localOptions());
        m_log = std::make_unique<LogCapture>();
    }
    // The reverse of init(): what uses the clock goes before the clock itself.
    void cleanup()
    {
        m_log.reset();
        m_repo.reset();
        m_db.reset();
        m_time.reset();
    }

    // The exam stores six keys, of which "q12" and "12" name the same question; the plain one is
    // kept. The rest are sorted by number with the q ignored, and a key without a number comes
    // last.
    void keysAreDedupedAndOrdered()
    {
        QCOMPARE(Test::waitFor(m_repo->getQuestionKeys(QStringLiteral("bank"))),
                 (QStringList{"3", "q7", "8", "12", "abc"}));
        QCOMPARE(m_log->messages(),
                 (QStringList{"🔍 [Firebase] Fetching question keys (shallow) for bank...",
                              "✅ [Firebase] Found 5 UNIQUE question keys for bank (after deduplication)"}));

        // An exam without data lists nothing.
        QVERIFY(Test::waitFor(m_repo->getQuestionKeys(QStringLiteral("empty"))).isEmpty());
        QVERIFY(m_log->contains(warn + QStringLiteral("[Firebase] No data found at path: empty")));
    }

    // The exam stores "q7" but no "7", so asking for "7" misses first and then tries the q form.
    // The id is the number in the key, and the exam id is the one passed in, since the seeded node
    // holds none.
    void plainKeyFallsBackToQForm()
    {
        const auto seven = Test::waitFor(m_repo->getQuestion(QStringLiteral("7"), QStringLiteral("bank")));
        QVERIFY(seven);
        QCOMPARE(seven->id, 7);
        QCOMPARE(seven->title, QStringLiteral("seven"));
        QCOMPARE(seven->examId, QStringLiteral("bank"));
        QVERIFY(seven->isApproved);
        QVERIFY(m_log->messages().contains(warn + QStringLiteral("[Firebase] Direct key 7 not found. Trying q7")));
        QVERIFY(m_log->messages().contains(QStringLiteral("🔍 [Firebase] Successfully read from path: bank/q7")));
        QVERIFY(m_log->messages().contains(QStringLiteral("📥 [Firebase] Loading Q7 - raw isApproved: true, parsed: true")));

        // No fallback the other way: "q8" does not find the stored "8".
        QVERIFY(!Test::waitFor(m_repo->getQuestion(QStringLiteral("q8"), QStringLiteral("bank"))));
        QCOMPARE(m_log->messages().last(), QStringLiteral("❌ [Firebase] Failed to load Question q8 at bank"));
        // The plain form wins when both exist.
        QCOMPARE(Test::waitFor(m_repo->getQuestion(QStringLiteral("12"), QStringLiteral("bank")))->title,
                 QStringLiteral("twelve"));
    }

    // Each row stores one raw node under a key and lists the members expected after mapping. The
    // rows cover synonyms, loosely typed values, and how type and answer are derived from the
    // options.
    void nodeMapping_data()
    {
        QTest::addColumn<QString>("key");
        QTest::addColumn<QString>("node");
        QTest::addColumn<QString>("expected"); // the members of summary() to compare

        // The null entry is dropped before positions are counted, so "C", stored at index 2, is
        // shown at 1 and the answer must be 1.
        QTest::newRow("hole in option list: index in shown options")
            << "5" << R"({"options":[{"text":"A"},null,{"text":"C","isCorrect":true}]})"
            << R"({"id":5,"type":"SINGLE_CHOICE","options":["A","C"],"correctAnswer":1,"topic":1})";
        // A map with gaps is read in key order: keys 0 and 5 become positions 0 and 1, and the
        // answer follows the new position.
        QTest::newRow("sparse option map")
            << "5" << R"({"options":{"0":"A","5":{"text":"F","isCorrect":true}},"type":"single"})"
            << R"({"options":["A","F"],"correctAnswer":1,"typeRaw":"single"})";
        // More than one correct option makes the answer a list and, as no type is stored, the type
        // multiple choice.
        QTest::newRow("two correct, no type")
            << "5" << R"({"options":[{"text":"A","isCorrect":true},{"text":"B","isCorrect":true},{"text":"C"}]})"
            << R"({"type":"MULTIPLE_CHOICE","correctAnswer":[0,1],"options":["A","B","C"]})";
        // A stored type wins over the number of correct options, yet the answer still lists both.
        QTest::newRow("two correct, type single")
            << "5" << R"({"type":"single","options":[{"text":"A","isCorrect":true},{"text":"B","isCorrect":true}]})"
            << R"({"type":"SINGLE_CHOICE","correctAnswer":[0,1]})";
        // Plain strings carry no isCorrect mark, so the stored answer is used unchanged: "1" stays
        // text, and correctAnswer wins over its synonym answer.
        QTest::newRow("plain options keep stored answer")
            << "5" << R"({"options":["x","y"],"correctAnswer":"1","answer":0})"
            << R"({"options":["x","y"],"correctAnswer":"1"})";
        QTest::newRow("answer synonym") << "5" << R"({"answer":2})" << R"({"options":null,"correctAnswer":2})";
        QTest::newRow("no answer at all") << "5" << R"({"title":"t"})" << R"({"correctAnswer":0})";
        // In an option the text "true" counts as correct. An option without text becomes an empty
        // string and not a hole, so position 0 stays valid, and the number 7 becomes text.
        QTest::newRow("option without text, isCorrect as text")
            << "5" << R"({"options":[{"isCorrect":"true"},7]})" << R"({"options":["","7"],"correctAnswer":0})";
        // The presence of drag data is enough to set the type. A mapping that does not parse gives
        // an empty map and no error, and plain draggables use their text as their id.
        QTest::newRow("drag data, mapping not JSON")
            << "5" << R"({"dragDropData":{"draggables":["a","b"],"targets":["x"],"correctMapping":"not json"}})"
            << R"({"type":"DRAG_AND_DROP","correctAnswer":{},"draggables":["a=a","b=b"]})";
        // Here the mapping is JSON inside a string and is parsed a second time; its number 1
        // becomes the text "1". Draggables are absent from the node and stay null.
        QTest::newRow("drag mapping as map and as JSON text")
            // (an ordinary literal: moc misreads escaped quotes inside raw strings)
            << "5" << "{\"type\":\"drag\",\"dragDropData\":{\"targets\":[\"x\"],\"correctMapping\":\"{\\\"x\\\":1}\"}}"
            << R"({"type":"DRAG_AND_DROP","correctAnswer":{"x":"1"},"draggables":null})";
        // The stored mapping names the item by its id i1; after loading, the answer holds the
        // item's content instead.
        QTest::newRow("drag items with ids")
            << "5" << R"({"dragDropData":{"draggables":[{"id":"i1","content":"Item"}],"correctMapping":{"t":"i1"}}})"
            << R"({"type":"DRAG_AND_DROP","draggables":["i1=Item"],"correctAnswer":{"t":"Item"}})"; // stored form names texts
        // The database gives maps keyed 1, 2, 3 back as lists; a drag map is read back whole.
        QTest::newRow("numbered drag map, as the database lists it")
            << "5" << R"({"type":"DRAG_AND_DROP","correctAnswer":{"1":"3","2":"1","3":"2"}})"
            << R"({"correctAnswer":{"1":"3","2":"1","3":"2"}})";
        // The same list form can turn up for the mapping inside dragDropData, so it has to be
        // turned back into a map there as well.
        QTest::newRow("numbered mapping, as the database lists it")
            << "5" << R"({"type":"drag","dragDropData":{"targets":["x"],"correctMapping":{"1":"x","2":"x"}}})"
            << R"({"type":"DRAG_AND_DROP","correctAnswer":{"1":"x","2":"x"}})";
        // The counterpart of the two rows above: the answer of a choice question is a genuine list
        // and must not be turned into a map.
        QTest::newRow("a choice list stays a list")
            << "5" << R"({"type":"MULTIPLE_CHOICE","correctAnswer":[0,2]})" << R"({"correctAnswer":[0,2]})";
        QTest::newRow("Simple reads as simulation, no topic is 1")
            << "5" << R"({"type":"Simple"})" << R"({"type":"SIMULATION","topic":1,"typeRaw":"Simple"})";
        QTest::newRow("practical") << "5" << R"({"type":"practical"})" << R"({"type":"SIMULATION"})";
        // This text contains several type words, so the row fixes which one takes precedence.
        QTest::newRow("SINGLE wins over other words") << "5" << R"({"type":"single-drag-sim"})"
                                                      << R"({"type":"SINGLE_CHOICE"})";
        // The literal title "EMPTY" counts as no title. questionText is then tried before
        // question.
        QTest::newRow("title EMPTY uses questionText")
            << "5" << R"({"title":"EMPTY","questionText":"Q?","question":"other"})" << R"({"title":"Q?"})";
        QTest::newRow("question as last title") << "5" << R"({"question":"Q2"})" << R"({"title":"Q2"})";
        // The id comes from the key: "q0042" loses its prefix and leading zeros and gives 42. The
        // questionNumber "12" is parsed from text into a number.
        QTest::newRow("synonyms")
            << "q0042"
            << R"({"image":"i.png","learn_english":"le","video_url":"v","questionNumber":"12","topic":4,"explanation":"e"})"
            << R"({"id":42,"questionImage":"i.png","learnEnglish":"le","videoUrl":"v","questionNumber":12,"topic":4,"explanation":"e"})";
        // When both spellings are present the camel case member is used. The key "abc" has no
        // number in it, so the id is 0.
        QTest::newRow("camel case wins")
            << "abc" << R"({"questionImage":"a","image":"b","learnEnglish":"x","learn_english":"y"})"
            << R"({"id":0,"questionImage":"a","learnEnglish":"x"})";
        // Values of an unexpected kind are converted or dropped: numbers in explanations become
        // text, while "12a" and a single image string become null. The text "true" does not count
        // as approved, unlike isCorrect in an option.
        QTest::newRow("loose values")
            << "5"
            << R"({"questionNumber":"12a","images":"one","isApproved":"true","explanationTexts":{"ja":3},"explanationText":5,"communityVotes":{"up":3}})"
            << R"({"questionNumber":null,"images":null,"isApproved":false,"explanationTexts":{"ja":"3"},"explanationText":"5","communityVotes":{"up":3}})";
        QTest::newRow("images list") << "5" << R"({"images":["a",2],"isApproved":true})"
                                     << R"({"images":["a","2"],"isApproved":true})";
    }
    // Stores the node under an exam of its own and loads it through the normal read path. Only the
    // members named in the row are compared, so a row need not spell out the whole question.
    void nodeMapping()
    {
        QFETCH(QString, key);
        QFETCH(QString, node);
        QFETCH(QString, expected);
        Test::waitFor(m_db->set(QStringLiteral("mapped/") + key, parseJson(node)));
        const auto question = Test::waitFor(m_repo->getQuestion(key, QStringLiteral("mapped")));
        QVERIFY(question);
        QCOMPARE(question->examId, QStringLiteral("mapped"));
        const Json got = summary(*question);
        const Json wanted = parseJson(expected);
        for (const auto &[member, value] : wanted.items())
            QVERIFY2(got[member] == value, qPrintable(QStringLiteral("%1: got %2").arg(toQString(member), textOf(got[member]))));
    }

    // These nodes are refused and not repaired: a wrong kind in topic, title, dragDropData or the
    // node itself is an error, in contrast to the loose values accepted above.
    void mappingFailuresReachTheCaller_data()
    {
        QTest::addColumn<QString>("node");
        QTest::newRow("not a map") << R"("just text")";
        QTest::newRow("topic as text") << R"({"topic":"3"})";
        QTest::newRow("title not text") << R"({"title":5})";
        QTest::newRow("drag data not a map") << R"({"dragDropData":"x"})";
    }
    // The exception must get out of getQuestion(), so that a caller can tell a damaged node from a
    // missing question, which gives an empty result.
    void mappingFailuresReachTheCaller()
    {
        QFETCH(QString, node);
        Test::waitFor(m_db->set(QStringLiteral("mapped/5"), parseJson(node)));
        QVERIFY_THROWS_EXCEPTION(TypeFailure, Test::waitFor(m_repo->getQuestion(QStringLiteral("5"), QStringLiteral("mapped"))));
    }

    // Follows comments through adding, reading, editing and deleting. They live under
    // discussions/bank/8, apart from the question node, and getQuestion() joins the two. The clock
    // moves 10 ms before each new comment, which gives the two different times.
    void discussion()
    {
        m_time->advance(10ms);
        Test::waitFor(m_repo->addComment(QStringLiteral("bank"), 8, Comment{{}, QStringLiteral("Bob"), QStringLiteral("second"), {}, QStringLiteral("u2")}));
        Comment anonymous;
        anonymous.text = QStringLiteral("third");
        m_time->advance(10ms);
        Test::waitFor(m_repo->addComment(QStringLiteral("bank"), 8, anonymous));

        auto q = Test::waitFor(m_repo->getQuestion(QStringLiteral("8"), QStringLiteral("bank")));
        QVERIFY(q);
        QCOMPARE(q->discussion.size(), 3);
        const Comment &first = q->discussion[0];
        QCOMPARE(first.id, std::optional<QString>(QStringLiteral("-c1")));
        QCOMPARE(first.authorName, QStringLiteral("Ann"));
        QCOMPARE(first.timestamp, QStringLiteral("1704067100000"));
        const Comment &bob = q->discussion[1];
        QCOMPARE(bob.authorName, QStringLiteral("Bob"));
        QCOMPARE(bob.userId, std::optional<QString>(QStringLiteral("u2")));
        // Bob's time is the clock's start plus the first 10 ms. The edit further down is stamped
        // at plus 20, because the clock moved once more before the third comment.
        QCOMPARE(bob.timestamp, QString::number(ManualClock::DefaultStart + 10));
        // A comment added without an author name comes back as "Anonymous", and its missing user
        // id is left out of the stored node too.
        QCOMPARE(q->discussion[2].authorName, QStringLiteral("Anonymous"));
        QCOMPARE(q->discussion[2].userId, std::nullopt);

        const Json stored = at("discussions/bank/8");
        // The comment's id is the key it was stored under, so it also addresses the raw node in
        // the checks below.
        const std::string bobKey = toStd(*bob.id);
        QCOMPARE(stored[bobKey]["upvotes"], Json(0));
        QVERIFY(!stored[toStd(*q->discussion[2].id)].contains("userId"));

        // An edit replaces the text and adds the two edit marks, while the other members, such as
        // the author, must survive.
        Test::waitFor(m_repo->updateComment(QStringLiteral("bank"), 8, *bob.id, QStringLiteral("edited")));
        const Json edited = at("discussions/bank/8")[bobKey];
        QCOMPARE(edited["text"], Json("edited"));
        QCOMPARE(edited["isEdited"], Json(true));
        QCOMPARE(edited["editTimestamp"], Json(ManualClock::DefaultStart + 20));
        QCOMPARE(edited["authorName"], Json("Bob"));

        Test::waitFor(m_repo->deleteComment(QStringLiteral("bank"), 8, *bob.id));
        QVERIFY(!at("discussions/bank/8").contains(bobKey));

        // A malformed comment stops the reading; the question still loads.
        Test::waitFor(m_db->set(QStringLiteral("discussions/bank/8/-c0"), Json{{"text", "x"}, {"upvotes", "many"}, {"timestamp", 1}}));
        q = Test::waitFor(m_repo->getQuestion(QStringLiteral("8"), QStringLiteral("bank")));
        QVERIFY(q);
        QVERIFY(m_log->console().filter(QStringLiteral("Error fetching global discussion: ")).size() == 1);
    }

    // The 1201 keys make two full batches of 500 and a rest of 201, so both the batch limit and a
    // short last batch are covered.
    void approvalsInBatchesWithBothIndexForms()
    {
        QStringList keys;
        // Odd numbers use the q form and even ones the plain form, so both spellings go in as
        // input.
        for (int i = 1; i <= 1201; ++i)
            keys << (i % 2 ? QStringLiteral("q%1").arg(i) : QString::number(i));
        Test::waitFor(m_repo->updateApprovalStatus(QStringLiteral("big"), keys, true));

        QStringList batches = m_log->messages().filter(QStringLiteral("[Firebase] Batch"));
        QCOMPARE(batches, (QStringList{"🔧 [Firebase] Batch updating approval status to true for 1201 questions",
                                       "✅ [Firebase] Batch 1 completed (500 items)",
                                       "✅ [Firebase] Batch 2 completed (500 items)",
                                       "✅ [Firebase] Batch 3 completed (201 items)"}));
        // The index receives both spellings of each key, whichever was given, which makes twice
        // 1201, or 2402, entries.
        const Json index = at("approvedKeys/big");
        QCOMPARE(index.size(), size_t(2 * 1201));
        // Looks at the edges: the first two items, 500 and 501 on either side of the first batch
        // limit, and the last two.
        for (int i : {1, 2, 500, 501, 1200, 1201}) {
            QCOMPARE(index[toStd(QString::number(i))], Json(true));
            QCOMPARE(index[toStd(QStringLiteral("q%1").arg(i))], Json(true));
        }
        QCOMPARE(at("big/q1201/isApproved"), Json(true));
        QCOMPARE(at("big/1200/isApproved"), Json(true));
        // The exam itself is not doubled. A flag written under the other spelling would create a
        // new node there, and the listing would show more than 1201 keys.
        QCOMPARE(Test::waitFor(m_db->get(QStringLiteral("big"), RealtimeQuery::shallowRead())).size(), size_t(1201));
    }

    // The call lists only "q12", but the index holds "12" as well. Both entries must go, or the
    // question would still be found as approved under the other spelling.
    void withdrawingApprovalRemovesBothIndexForms()
    {
        // Keys with slashes in an update at the root write several deep paths at once and leave
        // their neighbours, such as q7, in place.
        Test::waitFor(m_db->update(QString(), Json{{"approvedKeys/bank/12", true}, {"approvedKeys/bank/q12", true},
                                                   {"approvedKeys/bank/abc", true}}));
        Test::waitFor(m_repo->updateApprovalStatus(QStringLiteral("bank"), {QStringLiteral("q12"), QStringLiteral("abc")}, false));
        const Json index = at("approvedKeys/bank");
        QVERIFY(!index.contains("12"));
        QVERIFY(!index.contains("q12"));
        QVERIFY(!index.contains("abc"));
        QCOMPARE(index["q7"], Json(true));
        QCOMPARE(at("bank/q12/isApproved"), Json(false));
        QCOMPARE(at("bank/12/isApproved"), Json()); // only the listed key's flag
        QCOMPARE(at("bank/abc/isApproved"), Json(false));
    }

    // The keys come from the deduplicated listing, which decides what is touched: of "12" and
    // "q12" only the plain node receives the flag.
    void updateAllUsesTheListing()
    {
        Test::waitFor(m_repo->updateAllApprovalStatus(QStringLiteral("bank"), true));
        for (const char *key : {"3", "q7", "8", "12", "abc"})
            QCOMPARE(at(("bank/" + std::string(key) + "/isApproved").c_str()), Json(true));
        QCOMPARE(at("bank/q12/isApproved"), Json()); // deduplicated away
        QVERIFY(m_log->messages().contains(QStringLiteral("🔧 [Firebase] Updating ALL questions to isApproved=true")));
    }

    // With auto-advance off the save stops at its pause, so the test can look at the state between
    // writing and reading back.
    void saveWaitsBeforeTheReadBack()
    {
        m_time->setAutoAdvance(false);
        Question q;
        q.id = 41;
        q.title = QStringLiteral("new");
        q.isApproved = true;
        auto task = m_repo->saveQuestion(q);
        // Turns the event loop until the pause is registered. One entry is sufficient proof,
        // because the database keeps its own timers on the other clock.
        QTRY_COMPARE(m_time->scheduledCount(), 1);

        // Written at once under the default exam, without null members.
        const Json stored = at("cisco-200-301/41");
        QCOMPARE(stored["title"], Json("new"));
        QCOMPARE(stored["isApproved"], Json(true));
        QVERIFY(!stored.contains("questionImage"));
        QCOMPARE(at("approvedKeys/cisco-200-301/41"), Json(true));
        QVERIFY(!m_log->contains(QStringLiteral("VERIFICATION")));

        // After 499 ms nothing may have been read back, and one more millisecond must be enough:
        // together the two steps pin the pause at 500 ms.
        m_time->advance(499ms);
        QVERIFY(!m_log->contains(QStringLiteral("VERIFICATION")));
        m_time->advance(1ms);
        Test::waitFor(task);
        QVERIFY(m_log->messages().contains(QStringLiteral("🔍 [Firebase] VERIFICATION - Read back isApproved: true (Type: bool)")));
        QCOMPARE(m_log->messages().last(), QStringLiteral("✅ [Firebase] VERIFICATION PASSED - Value matches!"));
        QVERIFY(m_log->messages().contains(QStringLiteral("📍 [Firebase] New question, using path: cisco-200-301/41 (without q prefix)")));
    }

    // Question 7 is stored as "q7". Saving looks for an existing node first and writes there, so
    // that no second copy appears under "7".
    void saveKeepsTheStoredKeyForm()
    {
        Question q;
        q.id = 7;
        q.examId = QStringLiteral("bank");
        q.title = QStringLiteral("seven again");
        Test::waitFor(m_repo->saveQuestion(q));
        QCOMPARE(at("bank/q7/title"), Json("seven again"));
        // The question built here is not approved, so the save clears the flag the seed had set,
        // and the index entry has to go with it.
        QCOMPARE(at("bank/q7/isApproved"), Json(false));
        QCOMPARE(at("bank/7"), Json());
        // The index follows the flag under the key actually used.
        QCOMPARE(at("approvedKeys/bank/q7"), Json());
        QVERIFY(m_log->messages().contains(QStringLiteral("📍 [Firebase] Question exists at path: bank/q7 (with q prefix)")));

        // A full overwrite: members the question no longer has are gone.
        Test::waitFor(m_db->set(QStringLiteral("bank/8/stale"), "x"));
        q.id = 8;
        Test::waitFor(m_repo->saveQuestion(q));
        QVERIFY(!at("bank/8").contains("stale"));
    }

    // Items with ids of their own are stored as the texts other clients read, and the
    // question read back judges the right placement right.
    void dragAnswerSurvivesTheRoundTrip()
    {
        Question q;
        q.id = 51;
        q.examId = QStringLiteral("bank");
        q.type = QuestionType::DRAG_AND_DROP;
        q.draggables = QList<DragAndDropOption>{{"d1", "OSPF"}, {"RIP", "RIP"}};
        q.targets = QList<DropTarget>{{"t1", "link-state"}, {"t2", "distance vector"}};
        // The answer maps target ids to draggable ids: t1 takes d1, and t2 takes the item whose id
        // equals its text.
        q.correctAnswer = Json{{"t1", "d1"}, {"t2", "RIP"}};
        Test::waitFor(m_repo->saveQuestion(q));
        // Only the texts are stored, so the ids d1, t1 and t2 are lost here. The saved answer must
        // therefore be expressed in texts too, or it would point at nothing after loading.
        QCOMPARE(at("bank/51/dragDropData/draggables"), Json({"OSPF", "RIP"}));
        QCOMPARE(at("bank/51/dragDropData/targets"), Json({"link-state", "distance vector"}));

        const std::optional<Question> back = Test::waitFor(m_repo->getQuestion(QStringLiteral("51"), QStringLiteral("bank")));
        QVERIFY(back);
        // The placement is given in texts, which serve as ids after loading: t1 with d1 has become
        // link-state with OSPF. The swapped placement must fail, since a check that accepts
        // anything would pass the first line too.
        QVERIFY(AnswerChecker::isCorrect(*back, Json{{"link-state", "OSPF"}, {"distance vector", "RIP"}}));
        QVERIFY(!AnswerChecker::isCorrect(*back, Json{{"link-state", "RIP"}, {"distance vector", "OSPF"}}));
    }

    // An edit of the question text keeps what the approval screens rely on.
    // Votes are only carried along: one in a form the app does not use (a list, a real)
    // neither fails the question nor is lost by an edit.
    void oddVotesAreCarriedAsStored_data()
    {
        // Each row gives votes as JSON text in a form other than a map of whole counts.
        QTest::addColumn<QString>("votes");
        QTest::newRow("a list") << "[1, 2]";
        QTest::newRow("a real") << R"({"u1": 1.0})";
        QTest::newRow("a text") << R"({"u1": "up"})";
    }
    // Loading logs the odd form but keeps the JSON as it is. Because a save overwrites the whole
    // node, votes dropped while loading would be missing from the tree at the end.
    void oddVotesAreCarriedAsStored()
    {
        QFETCH(QString, votes);
        Test::waitFor(m_db->set(QStringLiteral("bank/31"), Json{{"title", "old"}, {"communityVotes", parseJson(votes)}}));
        auto loaded = Test::waitFor(m_repo->getQuestion(QStringLiteral("31"), QStringLiteral("bank")));
        QVERIFY(loaded);
        QVERIFY(m_log->contains(QStringLiteral("communityVotes of 31 is not a map of counts")));
        Question edited = *loaded;
        edited.title = QStringLiteral("new");
        Test::waitFor(m_repo->saveQuestion(edited));
        QCOMPARE(at("bank/31")["communityVotes"], parseJson(votes));
        QCOMPARE(at("bank/31")["title"], Json("new"));
    }

    // A save overwrites the whole node, so a member that loading fails to pick up is erased by the
    // next edit. The test loads a question, changes nothing but the title, and checks that votes,
    // explanation status and explanation author come back unchanged.
    void editKeepsVotesAndExplanationReview()
    {
        Test::waitFor(m_db->set(QStringLiteral("bank/30"),
                                Json{{"title", "old"},
                                     {"communityVotes", {{"u1", 1}, {"u2", -1}}},
                                     {"explanationStatus", "pending"},
                                     {"explanationAuthorId", "author-9"},
                                     {"video_status", "rendering"}}));
        auto loaded = Test::waitFor(m_repo->getQuestion(QStringLiteral("30"), QStringLiteral("bank")));
        QVERIFY(loaded);
        QCOMPARE(loaded->explanationStatus, std::optional<QString>(QStringLiteral("pending")));
        QCOMPARE(loaded->explanationAuthorId, std::optional<QString>(QStringLiteral("author-9")));
        QCOMPARE(loaded->videoStatus, std::optional<QString>(QStringLiteral("rendering")));

        Question edited = *loaded;
        edited.title = QStringLiteral("new");
        Test::waitFor(m_repo->saveQuestion(edited));
        const Json stored = at("bank/30");
        QCOMPARE(stored["title"], Json("new"));
        QCOMPARE(stored["communityVotes"], (Json{{"u1", 1}, {"u2", -1}}));
        QCOMPARE(stored["explanationStatus"], Json("pending"));
        QCOMPARE(stored["explanationAuthorId"], Json("author-9"));
        // The value was stored as video_status. It is read from that spelling and written back in
        // camel case.
        QCOMPARE(stored["videoStatus"], Json("rendering"));
    }

    // Deletion takes a number, while the stored key may have either form, so it has to reach "q7"
    // as well as "8". The index entry goes with the question; question 3 stays.
    void deleteQuestionRemovesBothFormsAndIndex()
    {
        Test::waitFor(m_repo->deleteQuestion(QStringLiteral("bank"), 7));
        Test::waitFor(m_repo->deleteQuestion(QStringLiteral("bank"), 8));
        QCOMPARE(at("bank/q7"), Json());
        QCOMPARE(at("bank/8"), Json());
        QCOMPARE(at("approvedKeys/bank/q7"), Json());
        QCOMPARE(at("bank/3/title"), Json("three"));
        QCOMPARE(at("discussions/bank/8/-c1/text"), Json("hi")); // the discussion stays
        QCOMPARE(m_log->messages().last(), QStringLiteral("✅ [Firebase] Deleted Question 8 and its approved index"));
    }

    // Removes the exam's node and its branch of the index. The checks on "other" guard the shared
    // parent approvedKeys: a path one level too short would clear the index of other exams as
    // well.
    void deleteAllTouchesOnlyThatExam()
    {
        Test::waitFor(m_repo->deleteAllQuestionsForExam(QStringLiteral("bank")));
        QCOMPARE(at("bank"), Json());
        QCOMPARE(at("approvedKeys/bank"), Json());
        QCOMPARE(at("other/1/title"), Json("other one"));
        QCOMPARE(at("approvedKeys/other/1"), Json(true));
        QCOMPARE(at("discussions/bank/8/-c1/text"), Json("hi"));
        QCOMPARE(m_log->messages(), (QStringList{QStringLiteral("\U0001F5D1\uFE0F [Firebase] Deleting all questions for bank"),
                                                 QStringLiteral("✅ [Firebase] Deleted all questions for bank successfully.")}));
    }

    // Entries set to false do not count, and "12" and "q12" collapse into the plain form, which
    // leaves 3, q7 and 12. Without a limit the whole list is returned.
    void approvedKeysFromTheIndex()
    {
        Test::waitFor(m_db->update(QStringLiteral("approvedKeys/bank"), Json{{"8", false}, {"12", true}, {"q12", true}}));
        QCOMPARE(Test::waitFor(m_repo->getApprovedQuestionKeys(QStringLiteral("bank"))), (QStringList{"3", "q7", "12"}));
        QVERIFY(m_log->messages().contains(QStringLiteral("🔍 [Firebase] Fetching approved question keys for bank (limit: null)...")));

        // Dense numbered keys come back from the database as a list.
        QStringList dense;
        Json many = Json::object();
        // Keys 1 to 15 have no gaps, so in list form position 0 is a hole. The hole must not
        // become a key, and the other positions must turn back into key names.
        for (int i = 1; i <= 15; ++i) {
            many[std::to_string(i)] = true;
            dense << QString::number(i);
        }
        Test::waitFor(m_db->set(QStringLiteral("approvedKeys/dense"), many));
        // The cut comes after sorting by number. Sorted as text, "10" would stand before "2" and
        // the first ten would be different keys.
        QCOMPARE(Test::waitFor(m_repo->getApprovedQuestionKeys(QStringLiteral("dense"), 10)), dense.first(10));
        QCOMPARE(Test::waitFor(m_repo->getApprovedQuestionKeys(QStringLiteral("dense"), 4)), dense.first(4));
        QCOMPARE(Test::waitFor(m_repo->getApprovedQuestionKeys(QStringLiteral("dense"))), dense);
    }

    // With the index gone, the exam's own key listing is used and cut to the limit: 2 gives 3 and
    // q7, while 30 gives all five deduplicated keys, whatever their approval flag.
    void approvedKeysFallBackToTheListing()
    {
        Test::waitFor(m_db->remove(QStringLiteral("approvedKeys/bank")));
        QCOMPARE(Test::waitFor(m_repo->getApprovedQuestionKeys(QStringLiteral("bank"), 2)), (QStringList{"3", "q7"}));
        QVERIFY(m_log->messages().contains(
            warn + QStringLiteral("[Firebase] approvedKeys/bank is empty or doesn't exist. Falling back to REST shallow read...")));
        QCOMPARE(Test::waitFor(m_repo->getApprovedQuestionKeys(QStringLiteral("bank"), 30)).size(), 5);
        // A limit of 0 means no keys, in contrast to an absent limit, which means all of them.
        QVERIFY(Test::waitFor(m_repo->getApprovedQuestionKeys(QStringLiteral("bank"), 0)).isEmpty());
        QVERIFY(Test::waitFor(m_repo->getApprovedQuestionKeys(QStringLiteral("nothing"), 10)).isEmpty());
    }

    // Exam ids and keys become parts of a database path, so a bad one could address another
    // branch. The rows cover the empty id, reserved top-level branches, slashes that would add a
    // level, and characters that database keys may not contain. The key column is a question key
    // or a comment id, depending on the operation, and stays empty where none is needed.
    void pathRulesRefuseBeforeTouchingData_data()
    {
        QTest::addColumn<QString>("operation");
        QTest::addColumn<QString>("examId");
        QTest::addColumn<QString>("key");
        const QString ok = QStringLiteral("bank");
        QTest::newRow("list the root") << "keys" << "" << "";
        QTest::newRow("list users") << "keys" << "users" << "";
        QTest::newRow("approved keys of systemConfig") << "approved" << "systemConfig" << "";
        // An empty exam id would make the path the root, and deleting that would remove the whole
        // database.
        QTest::newRow("delete all of the root") << "deleteAll" << "" << "";
        QTest::newRow("delete all of approvedKeys") << "deleteAll" << "approvedKeys" << "";
        QTest::newRow("delete all of discussions") << "deleteAll" << "discussions" << "";
        QTest::newRow("delete all through a path") << "deleteAll" << "bank/q7" << "";
        QTest::newRow("delete restrictedDefaults question") << "delete" << "restrictedDefaults" << "";
        QTest::newRow("read with slash in key") << "get" << ok << "7/title";
        QTest::newRow("read with empty key") << "get" << ok << "";
        QTest::newRow("read from app_config") << "get" << "app_config" << "7";
        QTest::newRow("save into secure_rag_config") << "save" << "secure_rag_config" << "";
        // The runner puts the valid key 3 in front of this one. Writing while still checking keys
        // would leave a trace such as approvedKeys/bank/q3, so all keys have to be checked first.
        QTest::newRow("approve a key with a dot") << "approve" << ok << "a.b";
        QTest::newRow("approve all of users") << "approveAll" << "users" << "";
        QTest::newRow("comment on exam with hash") << "comment" << "a#b" << "";
        QTest::newRow("delete comment with empty id") << "deleteComment" << ok << "";
        QTest::newRow("edit comment with bracket") << "editComment" << ok << "c[1]";
        QTest::newRow("control character") << "keys" << "bank\t" << "";
    }
    // The whole tree is compared before and after, so a refusal that comes only after a partial
    // write fails the test as well.
    void pathRulesRefuseBeforeTouchingData()
    {
        QFETCH(QString, operation);
        QFETCH(QString, examId);
        QFETCH(QString, key);
        const Json before = everything();
        // Picks the call by its name in the row. For an unknown name QFAIL leaves only this
        // lambda, but the missing exception then fails the test too.
        const auto run = [&]() {
            FirebaseExamRepository &r = *m_repo;
            if (operation == QLatin1String("keys"))
                Test::waitFor(r.getQuestionKeys(examId));
            else if (operation == QLatin1String("approved"))
                Test::waitFor(r.getApprovedQuestionKeys(examId, 10));
            else if (operation == QLatin1String("deleteAll"))
                Test::waitFor(r.deleteAllQuestionsForExam(examId));
            else if (operation == QLatin1String("delete"))
                Test::waitFor(r.deleteQuestion(examId, 1));
            else if (operation == QLatin1String("get"))
                Test::waitFor(r.getQuestion(key, examId));
            else if (operation == QLatin1String("save")) {
                Question q;
                q.examId = examId;
                Test::waitFor(r.saveQuestion(q));
            } else if (operation == QLatin1String("approve"))
                Test::waitFor(r.updateApprovalStatus(examId, {QStringLiteral("3"), key}, true));
            else if (operation == QLatin1String("approveAll"))
                Test::waitFor(r.updateAllApprovalStatus(examId, false));
            else if (operation == QLatin1String("comment"))
                Test::waitFor(r.addComment(examId, 1, Comment()));
            else if (operation == QLatin1String("deleteComment"))
                Test::waitFor(r.deleteComment(examId, 8, key));
            else if (operation == QLatin1String("editComment"))
                Test::waitFor(r.updateComment(examId, 8, key, QStringLiteral("x")));
            else
                QFAIL("unknown operation");
        };
        QVERIFY_THROWS_EXCEPTION(FormatError, run());
        QCOMPARE(everything(), before);
    }

    // The search is passed to Supabase first and to MongoDB when that throws. Both stubs record
    // the exam id they were asked for, which shows that the backend prefix has been removed by
    // then.
    void searchIsDelegated()
    {
        auto supabase = std::make_shared<StubRepository>();
        supabase->search = [](const QString &, const QuestionSearchFilter &) -> ExamRepository::QuestionList {
            throw NetworkError(QStringLiteral("supabase down"));
        };
        auto mongo = std::make_shared<StubRepository>();
        // Receives the filter as it arrives at the second backend, to show that the failed first
        // attempt has not changed it.
        QuestionSearchFilter seen;
        mongo->search = [&seen](const QString &exam, const QuestionSearchFilter &filter) {
            seen = filter;
            Question q;
            q.examId = exam;
            return ExamRepository::QuestionList{q, q};
        };
        auto options = localOptions();
        // The functions hand out the same stub object each time, so replacing mongo->search
        // further down also affects the repository that is already built.
        options.supabaseSearch = [supabase] { return supabase; };
        options.mongoSearch = [mongo] { return mongo; };
        FirebaseExamRepository repo(m_db, options);

        const auto found = Test::waitFor(repo.searchQuestions(QStringLiteral("mongodb-powersync-cisco-200-301"),
                                                              {.hasImage = true, .keyword = QStringLiteral("ospf"), .topic = 3}));
        QCOMPARE(found.size(), 2);
        QCOMPARE(supabase->searchedExams, QStringList{QStringLiteral("cisco-200-301")});
        QCOMPARE(mongo->searchedExams, QStringList{QStringLiteral("cisco-200-301")});
        QCOMPARE(seen.keyword, std::optional<QString>(QStringLiteral("ospf")));
        QCOMPARE(seen.topic, std::optional<qint64>(3));
        QCOMPARE(seen.hasImage, std::optional<bool>(true));
        QCOMPARE(m_log->messages(),
                 (QStringList{"🔍 [Firebase] Federated search fallback invoked (Supabase primary)...",
                              warn + QStringLiteral("[Firebase] Supabase fallback failed: supabase down. Trying MongoDB..."),
                              "✅ [Firebase] MongoDB fallback returned 2 results"}));

        // Now both backends throw. The caller gets an empty list and the log a line with the last
        // error, but no exception comes out.
        mongo->search = [](const QString &, const QuestionSearchFilter &) -> ExamRepository::QuestionList {
            throw NetworkError(QStringLiteral("worker down"));
        };
        QVERIFY(Test::waitFor(repo.searchQuestions(QStringLiteral("cisco-200-301"))).isEmpty());
        QCOMPARE(m_log->messages().last(), QStringLiteral("❌ [Firebase] All search fallbacks failed: worker down"));
    }

    // watchQuestions() must still return a stream object, though one that holds no value, and
    // clearCache() must leave the stored questions alone.
    void watchAndCacheDoNothing()
    {
        auto stream = m_repo->watchQuestions(QStringLiteral("bank"));
        QVERIFY(stream);
        QVERIFY(!stream->value());
        Test::waitFor(m_repo->clearCache());
        QCOMPARE(at("bank/3/title"), Json("three"));
    }
};

// Over the service's REST interface: the repository's own shallow listing and the REST
// client for everything else, both against the loopback database service.
class FirebaseRestListingTest : public QObject {
    Q_OBJECT

    std::unique_ptr<ManualClock> m_time;
    // From the clock down to the repository, the members stand in order of dependence, since the
    // later ones point to the earlier ones.
    std::unique_ptr<FakeRealtimeDatabase> m_service;
    // Used by m_db and m_repo through raw pointers, so it has to outlive both.
    std::unique_ptr<HttpClient> m_http;
    std::shared_ptr<RestRealtimeDatabase> m_db;
    std::unique_ptr<FirebaseExamRepository> m_repo;
    std::unique_ptr<LogCapture> m_log;
    // The value the service demands in init(); cleanup() looks for its middle part in the captured
    // output.
    static inline const QString token = QStringLiteral("eyJ.secret-id-token.sig");

    // Questions 1..40 approved and indexed, 41 not approved; the shallow read of the
    // exam answers 503.
    void seedBigBank()
    {
        Json bank = Json::object();
        Json approved = Json::object();
        for (int i = 1; i <= 40; ++i) {
            bank[std::to_string(i)] = Json{{"title", "question " + std::to_string(i)}, {"isApproved", true}};
            approved[std::to_string(i)] = true;
        }
        // The one question the index does not know, so a listing built from the index shows 40 of
        // 41 questions.
        bank["41"] = Json{{"title", "unapproved 41"}, {"isApproved", false}};
        m_service->set(QStringLiteral("big"), bank);
        m_service->set(QStringLiteral("approvedKeys/big"), approved);
        // Replaces the answer for this one path only. Single questions and the index lie under
        // other paths and are still served from the tree, so just the listing is disturbed.
        m_service->peer().on("GET", QStringLiteral("/big.json"), FakeResponse::json(Json{{"error", "busy"}}, 503));
    }

    // Picks the shallow reads out of all requests the service received, so tests can count and
    // inspect listings apart from the REST client's other traffic.
    QList<FakeRequest> listings() const
    {
        QList<FakeRequest> out;
        for (const FakeRequest &r : m_service->peer().requests())
            if (r.queryValue(QStringLiteral("shallow")) == QLatin1String("true"))
                out.append(r);
        return out;
    }

private Q_SLOTS:
    // Puts the seed tree behind a service that demands the token. The provider on the database
    // client supplies it, and the repository's own listing has to carry it as well. The service
    // starts first because its address goes into both clients.
    void init()
    {
        m_time = std::make_unique<ManualClock>();
        m_time->setAutoAdvance(true);
        m_service = std::make_unique<FakeRealtimeDatabase>(m_time.get());
        m_service->tree().load(parseJson(seed));
        m_service->requireToken(token);
        m_http = std::make_unique<HttpClient>();
        RestRealtimeDatabase::Options dbOptions;
        dbOptions.http = m_http.get();
        dbOptions.sleeper = m_time.get();
        m_db = std::make_shared<RestRealtimeDatabase>(m_service->baseUrl(), dbOptions);
        m_db->setTokenProvider([](bool) -> QCoro::Task<std::optional<QString>> { co_return token; });
        FirebaseExamRepository::Options repoOptions;
        // A base that is not empty makes the repository send its shallow listing over HTTP itself.
        repoOptions.restBase = m_service->baseUrl().toString();
        repoOptions.http = m_http.get();
        repoOptions.sleeper = m_time.get();
        m_repo = std::make_unique<FirebaseExamRepository>(m_db, repoOptions);
        m_log = std::make_unique<LogCapture>();
    }
    // Searches the log before releasing it, so the token rule is checked after each test of the
    // suite, including those that provoke errors. The objects then go in the reverse order of
    // init().
    void cleanup()
    {
        // The token travels in URLs only and never reaches a log line.
        for (const QString &line : m_log->console())
            QVERIFY2(!line.contains(QStringLiteral("secret-id-token")), qPrintable(line));
        m_log.reset();
        m_repo.reset();
        m_db.reset();
        m_http.reset();
        m_service.reset();
        m_time.reset();
    }

    // Gives the same keys as the local file does, but from a single shallow GET, which returns the
    // key names without the question bodies.
    void shallowReadWithToken()
    {
        QCOMPARE(Test::waitFor(m_repo->getQuestionKeys(QStringLiteral("bank"))),
                 (QStringList{"3", "q7", "8", "12", "abc"}));
        QCOMPARE(listings().size(), 1);
        const FakeRequest request = listings().first();
        QCOMPARE(request.method, QByteArray("GET"));
        QCOMPARE(request.path, QStringLiteral("/bank.json"));
        QCOMPARE(request.queryValue(QStringLiteral("auth")), token);
        // These two are shallow and auth; the listing may add no further parameter.
        QCOMPARE(request.query.queryItems().size(), 2);
        QCOMPARE(m_log->messages().last(),
                 QStringLiteral("✅ [Firebase] Found 5 UNIQUE question keys for bank (after deduplication)"));
    }

    // The space becomes %20 and é the two UTF-8 bytes %C3%A9. A provider without a token makes the
    // auth parameter disappear altogether; it is not sent empty.
    void examIdIsPercentEncodedAndTokenOptional()
    {
        // The service has to stop demanding a token first, or the request without one would be
        // refused.
        m_service->requireToken(std::nullopt);
        m_db->setTokenProvider([](bool) -> QCoro::Task<std::optional<QString>> { co_return std::nullopt; });
        m_service->set(QStringLiteral("my exam \u00e9/1"), Json{{"title", "one"}});
        QCOMPARE(Test::waitFor(m_repo->getQuestionKeys(QStringLiteral("my exam \u00e9"))), QStringList{"1"});
        QCOMPARE(listings().first().target, QByteArray("/my%20exam%20%C3%A9.json?shallow=true"));
    }

    // A provider that throws is treated like one that has no token: a warning is logged and the
    // listing goes out without auth.
    void tokenFailureListsWithoutToken()
    {
        m_service->requireToken(std::nullopt);
        m_db->setTokenProvider([](bool) -> QCoro::Task<std::optional<QString>> {
            throw StateError(QStringLiteral("token service down"));
            // Not reached, but its presence makes the lambda a coroutine. The exception then
            // travels in the returned task and surfaces when that is awaited, not at the call
            // itself.
            co_return std::nullopt;
        });
        QCOMPARE(Test::waitFor(m_repo->getQuestionKeys(QStringLiteral("other"))), QStringList{"1"});
        QVERIFY(listings().first().queryValue(QStringLiteral("auth")).isEmpty());
        QVERIFY(m_log->messages().contains(warn + QStringLiteral("[Firebase] Failed to get user ID token: token service down")));
    }

    // Rules that refuse the exam node but allow the index: the index lists the keys.
    void unauthorizedFallsBackToTheIndex()
    {
        const Json refusal{{"error", "Permission denied"}};
        m_service->peer().on("GET", QStringLiteral("/bank.json"), FakeResponse::json(refusal, 401));
        m_service->peer().on("GET", QStringLiteral("/noindex.json"), FakeResponse::json(refusal, 401));
        // These are the two entries of the seeded index. 8, 12 and abc are missing because the
        // index lists approved questions only.
        QCOMPARE(Test::waitFor(m_repo->getQuestionKeys(QStringLiteral("bank"))), (QStringList{"3", "q7"}));
        QCOMPARE(m_log->messages(),
                 (QStringList{"🔍 [Firebase] Fetching question keys (shallow) for bank...",
                              "❌ [Firebase] Shallow read HTTP 401: {\"error\":\"Permission denied\"}",
                              warn + QStringLiteral("[Firebase] Using lightweight approvedKeys fallback for question keys..."),
                              "✅ [Firebase] Lightweight fallback found 2 keys"}));

        // Without an index nothing is listed.
        QVERIFY(Test::waitFor(m_repo->getQuestionKeys(QStringLiteral("noindex"))).isEmpty());
    }

    // The base is joined with a path that begins with "/", so a slash left at its end would be
    // doubled. All trailing slashes go, not just one, and an empty setting stays empty.
    void restBaseDropsTrailingSlashes_data()
    {
        QTest::addColumn<QString>("setting");
        QTest::addColumn<QString>("base");
        QTest::newRow("plain") << "https://db.example" << "https://db.example";
        QTest::newRow("one slash") << "https://db.example/" << "https://db.example";
        QTest::newRow("two slashes") << "https://db.example//" << "https://db.example";
        QTest::newRow("empty") << "" << "";
    }
    void restBaseDropsTrailingSlashes()
    {
        QFETCH(QString, setting);
        QFETCH(QString, base);
        QCOMPARE(firebaseRestBase(setting), base);
    }

    // The configured address ends in "/": the listing still asks for "/bank.json".
    void addressWithTrailingSlashListsTheExam()
    {
        // The base is part of the options given at construction, so this needs a second
        // repository; it shares the database and the HTTP client with the first.
        FirebaseExamRepository::Options options;
        options.restBase = firebaseRestBase(m_service->baseUrl().toString() + QLatin1Char('/'));
        options.http = m_http.get();
        options.sleeper = m_time.get();
        FirebaseExamRepository repo(m_db, options);
        QCOMPARE(Test::waitFor(repo.getQuestionKeys(QStringLiteral("bank"))), (QStringList{"3", "q7", "8", "12", "abc"}));
        QCOMPARE(listings().first().path, QStringLiteral("/bank.json"));
    }

    // The shallow read is refused for a while, so the listing falls back to the approved
    // keys 1..40: approving everything must fail rather than leave 41 as it was.
    void approveAllFailsOnThePartialListing()
    {
        seedBigBank();
        // Establishes the premise: the listing falls back without an error, and the 40 keys alone
        // do not show that one is missing.
        QCOMPARE(Test::waitFor(m_repo->getQuestionKeys(QStringLiteral("big"))).size(), 40);
        // The update must tell a full listing from a fallback one and refuse the latter. Question
        // 41 then keeps both its flag and its absence from the index.
        QVERIFY_THROWS_EXCEPTION(AppError, Test::waitFor(m_repo->updateAllApprovalStatus(QStringLiteral("big"), true)));
        QCOMPARE(m_service->tree().value({"big", "41", "isApproved"}), Json(false));
        QCOMPARE(m_service->tree().value({"approvedKeys", "big", "41"}), Json());
    }

    // The same listing trouble while a new question is saved through the facade: the
    // time-based id lands on 41, is found taken, and the question goes to 42.
    void newQuestionNeverOverwritesWhenTheListingFails()
    {
        seedBigBank();
        FirebaseExamRepository::Options options;
        options.restBase = m_service->baseUrl().toString();
        options.http = m_http.get();
        options.sleeper = m_time.get();
        auto repo = std::make_shared<FirebaseExamRepository>(m_db, options);
        // The value ends in 41 after several zeros, which makes the time-based id come out as 41,
        // the number already taken.
        ManualClock idClock(1704067000041);
        // Routes to the same repository whatever text the facade passes in, so the listing trouble
        // cannot be avoided by another backend.
        DatabaseService database(m_db, [repo](const QString &) { return routeTo(repo); }, &idClock);
        Question q;
        // Marks a question that has no number yet, so the facade has to choose one.
        q.id = -1;
        q.examId = QStringLiteral("big");
        q.title = QString::fromUtf8("A new question about ") + QStringLiteral("OSPF areas");
        Test::waitFor(database.saveQuestion(q));
        // The listing lacks 41, so the clash can be seen only by looking for the question itself
        // before writing. A choice based on the listing alone would have replaced this title.
        QCOMPARE(m_service->tree().value({"big", "41", "title"}), Json("unapproved 41"));
        QCOMPARE(m_service->tree().value({"big", "42", "title"}), Json("A new question about OSPF areas"));
        QCOMPARE(m_service->tree().value({"big", "42", "examId"}), Json("big"));
    }

    // A token the service refuses everywhere: the fallback fails too and lists nothing.
    void badTokenListsNothing()
    {
        // This mode refuses the listing as well as the index read of the fallback, so two errors
        // are logged. The caller still gets an empty list and no exception.
        m_service->setBadTokenMode(true);
        QVERIFY(Test::waitFor(m_repo->getQuestionKeys(QStringLiteral("bank"))).isEmpty());
        QVERIFY(m_log->contains(QStringLiteral("❌ [Firebase] Shallow read HTTP 401: ")));
        QVERIFY(m_log->contains(QStringLiteral("❌ [Firebase] Fallback getQuestionKeys error: ")));
        QVERIFY(Test::waitFor(m_repo->getApprovedQuestionKeys(QStringLiteral("bank"), 10)).isEmpty());
    }

    // A body that is not JSON fails in parsing, while an error status is reported with its number
    // and body. The log texts differ, but both cases lead to the index.
    void brokenAnswersFallBack_data()
    {
        QTest::addColumn<int>("status");
        QTest::addColumn<QByteArray>("body");
        QTest::addColumn<QString>("logged");
        QTest::newRow("not JSON") << 200 << QByteArray("<html>") << "❌ [Firebase] getQuestionKeys error: ";
        QTest::newRow("server error") << 503 << QByteArray("busy") << "❌ [Firebase] Shallow read HTTP 503: busy";
    }
    // Getting just 3 and q7 shows that the fallback ran, since the full listing has five keys.
    void brokenAnswersFallBack()
    {
        QFETCH(int, status);
        QFETCH(QByteArray, body);
        QFETCH(QString, logged);
        m_service->peer().on("GET", QStringLiteral("/bank.json"), FakeResponse::text(body, status));
        QCOMPARE(Test::waitFor(m_repo->getQuestionKeys(QStringLiteral("bank"))), (QStringList{"3", "q7"}));
        QVERIFY(m_log->contains(logged));
    }

    // The connection is dropped without an answer, so there is no status to log and the failure is
    // reported like a parsing error. Only the exam's own path is affected; the index can still be
    // read.
    void unreachableServiceFallsBack()
    {
        m_service->peer().on("GET", QStringLiteral("/bank.json"), FakeResponse::drop());
        QCOMPARE(Test::waitFor(m_repo->getQuestionKeys(QStringLiteral("bank"))), (QStringList{"3", "q7"}));
        QVERIFY(m_log->contains(QStringLiteral("❌ [Firebase] getQuestionKeys error: ")));
    }

    // A missing exam is answered with null, and a node that holds a plain number has no children.
    // Both give no keys, but the log tells them apart.
    void nullAndLeafBodies()
    {
        m_service->set(QStringLiteral("leaf"), Json(5));
        QVERIFY(Test::waitFor(m_repo->getQuestionKeys(QStringLiteral("none"))).isEmpty());
        QCOMPARE(m_log->messages().last(), warn + QStringLiteral("[Firebase] No data found at path: none"));
        QVERIFY(Test::waitFor(m_repo->getQuestionKeys(QStringLiteral("leaf"))).isEmpty());
        QCOMPARE(m_log->messages().last(),
                 QStringLiteral("✅ [Firebase] Found 0 UNIQUE question keys for leaf (after deduplication)"));
        // Two calls make two shallow reads: an empty result does not cause the listing to be asked
        // for again.
        QCOMPARE(listings().size(), 2);
    }

    // The whole life of a question through the REST client.
    void roundTrip()
    {
        Question q;
        q.id = 7;
        q.examId = QStringLiteral("bank");
        q.title = QStringLiteral("seven, edited");
        q.options = QStringList{QStringLiteral("a"), QStringLiteral("b")};
        q.correctAnswer = 1;
        // The seed holds this question as "q7", so the save has to find that form over HTTP as
        // well and write there.
        Test::waitFor(m_repo->saveQuestion(q));
        QCOMPARE(m_service->tree().value({"bank", "q7", "title"}), Json("seven, edited"));
        QCOMPARE(m_log->messages().last(), QStringLiteral("✅ [Firebase] VERIFICATION PASSED - Value matches!"));

        Test::waitFor(m_repo->updateAllApprovalStatus(QStringLiteral("bank"), true));
        // Each of the four numbered keys is entered in both spellings, while abc has no number and
        // gets a single entry: 4 times 2 plus 1 makes 9.
        QCOMPARE(m_service->tree().value({"approvedKeys", "bank"}),
                 (Json{{"3", true}, {"7", true}, {"8", true}, {"12", true}, {"abc", true},
                       {"q12", true}, {"q3", true}, {"q7", true}, {"q8", true}}));
        Test::waitFor(m_repo->addComment(QStringLiteral("bank"), 7, Comment{{}, QStringLiteral("Eve"), QStringLiteral("why b?"), {}, {}}));

        const auto read = Test::waitFor(m_repo->getQuestion(QStringLiteral("7"), QStringLiteral("bank")));
        QVERIFY(read);
        QCOMPARE(read->title, QStringLiteral("seven, edited"));
        QCOMPARE(read->correctAnswer, Json(1));
        // The question was saved without approval, so this flag comes from
        // updateAllApprovalStatus() above, which sets it in the node as well as in the index.
        QVERIFY(read->isApproved);
        QCOMPARE(read->discussion.size(), 1);
        // The clock has not moved since the comment was added, so its current time is also the
        // comment's time.
        QCOMPARE(read->discussion[0].timestamp, QString::number(m_time->msecsSinceEpoch()));

        // Deleting by number must again reach the node under "q7" and take its index entry with
        // it.
        Test::waitFor(m_repo->deleteQuestion(QStringLiteral("bank"), 7));
        QCOMPARE(m_service->tree().value({"bank", "q7"}), Json());
        QCOMPARE(m_service->tree().value({"approvedKeys", "bank", "q7"}), Json());
    }
};

SIMTRIAL_TEST_SUITE(FirebaseExamRepositoryTest);
SIMTRIAL_TEST_SUITE(FirebaseRestListingTest);

#include "firebase_exam_repository_test.moc"
