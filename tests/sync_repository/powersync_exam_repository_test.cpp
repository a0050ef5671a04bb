/*
 * Exercises an exam repository that writes questions to a local encrypted file and then to a
 * worker over HTTP, while comments stay in the file. init builds a new database file, a fake HTTP
 * peer and a manual clock for each run, and cleanup takes the objects down. A typical test seeds
 * rows directly through db(), runs a repository call to its end with Test::waitFor, and then
 * compares both ends: the rows in the file and the requests the peer recorded. Much of the
 * checking concerns ids, since one question may be stored under a plain number, a "q" form or an
 * id that is hashed.
 */
#include "repositories/powersync_exam_repository.h"
#include "services/database_service.h"
#include "services/mongodb_worker_service.h"
#include "services/powersync_schema.h"
#include "services/powersync_service.h"
#include "support/fake_peer.h"
#include "support/log_capture.h"
#include "support/test_main.h"
#include "support/wait_for.h"
#include "sqlcipher/powersync_test_util.h"

#include "core/clock.h"
#include "platform/sqlcipher/sql_error.h"
#include "platform/sqlcipher/sqlcipher_database.h"

#include <QRegularExpression>
#include <QTemporaryDir>
#include <QTest>

namespace {

const QByteArray kKey = QByteArrayLiteral("c3luYy1yZXBvc2l0b3J5LXRlc3Qta2V5LTAwMDAwMDE=");
// The long form of the exam id. Some tests store rows under the bare "cisco-200-301", which the
// repository accepts for the same exam, while "cisco-350-401" serves as a different exam.
const QString kExam = QStringLiteral("mongodb-powersync-cisco-200-301");

// Leaves questionNumber, isApproved and the drag lists at their defaults, which is why a first
// save stores isApproved 0 and a null dragDropData. The answer is an array of option indexes: 0
// and 2 pick OSPF and BGP.
Question makeQuestion(qint64 id, const QString &examId, const QString &title)
{
    Question q;
    q.id = id;
    q.examId = examId;
    q.type = QuestionType::MULTIPLE_CHOICE;
    q.title = title;
    q.options = QStringList{QStringLiteral("OSPF"), QStringLiteral("RIP"), QStringLiteral("BGP")};
    q.correctAnswer = Json::array({0, 2});
    q.explanation = QStringLiteral("link state");
    q.topic = 3;
    return q;
}

} // namespace

// The sync backend on a real encrypted file, with the worker on loopback.
class PowerSyncExamRepositoryTest : public QObject {
    Q_OBJECT

    QTemporaryDir m_dir;
    std::unique_ptr<LogCapture> m_log;
    std::unique_ptr<FakePeer> m_peer;
    std::shared_ptr<MongoDBWorkerService> m_worker;
    std::shared_ptr<PowerSyncService> m_service;
    std::unique_ptr<ManualClock> m_clock;
    std::unique_ptr<PowerSyncExamRepository> m_repository;
    // Counts the calls of the wipe callback that init hands to the repository.
    int m_wipes = 0;
    // Read by the peer's handler at each request, so a test can change it after init and the next
    // request sees the new status.
    int m_workerStatus = 200;

    // Looks the database up on each call. It must not be called after a test has set the service's
    // database to null, because the pointer is dereferenced unchecked.
    SqlCipherDatabase &db() { return *m_service->database(); }

    // Writes around the repository, so nothing reaches the worker. Columns missing from extra stay
    // null, which lets tests tell an untouched isApproved (null) from one set to 0.
    void insertQuestion(const QString &id, const QString &examId, const Json &extra = Json::object())
    {
        Json row = {{"id", toStd(id)}, {"examId", toStd(examId)}};
        row.update(extra);
        insertRow(db(), QStringLiteral("Questions"), row);
    }
    // The ids sort as text, so expected lists must be written in that order: "1230" comes before
    // "q12", and "78" before "q78". The table name is joined into the SQL because a placeholder
    // cannot stand for an identifier.
    QStringList rowIds(const QString &table = QStringLiteral("Questions"))
    {
        QStringList out;
        for (const Json &row : db().query(QStringLiteral("SELECT id FROM ") + table + QStringLiteral(" ORDER BY id")))
            out << textOf(row["id"]);
        return out;
    }
    // A missing row gives a null Json, and indexing that gives null as well. A check for a null
    // column therefore does not prove that the row exists.
    Json row(const QString &id, const QString &table = QStringLiteral("Questions"))
    {
        return db().queryFirst(QStringLiteral("SELECT * FROM ") + table + QStringLiteral(" WHERE id = ?"), {id})
            .value_or(Json());
    }
    bool serviceLogged(const QString &fragment) const
    {
        for (const QString &line : m_service->logs())
            if (line.contains(fragment))
                return true;
        return false;
    }
    // Keeps the order of the peer's request list, which newIdsAskTheWorker relies on when it takes
    // the last body as the final write.
    QList<Json> workerBodies() const
    {
        QList<Json> out;
        for (const FakeRequest &r : m_peer->requests())
            out << r.json();
        return out;
    }

private Q_SLOTS:
    // Qt Test runs this before each test function and each data row. The order matters: the
    // worker's configuration needs the peer's address, and the repository needs the service, the
    // worker and the clock.
    void init()
    {
        QVERIFY(m_dir.isValid());
        m_log = std::make_unique<LogCapture>();
        m_wipes = 0;
        m_workerStatus = 200;
        m_peer = std::make_unique<FakePeer>();
        m_peer->on("POST", QStringLiteral("/worker"), [this](const FakeRequest &) {
            if (m_workerStatus != 200)
                return FakeResponse::json({{"error", "worker down"}}, m_workerStatus);
            return FakeResponse::json({{"acknowledged", true}});
        });
        m_worker = std::make_shared<MongoDBWorkerService>(
            MongoDBWorkerService::Config{m_peer->url(QStringLiteral("/worker")).toString(), QStringLiteral("k")});
        m_service = std::make_shared<PowerSyncService>();
        // The directory lives as long as the test object, so the name joins function and data tag;
        // without the tag, the rows of one data-driven test would share a file and see each
        // other's questions. Tests without data have a null tag, which adds nothing.
        const QString path = m_dir.filePath(QString::fromLatin1(QTest::currentTestFunction()) +
                                            QString::fromLatin1(QTest::currentDataTag()) + QStringLiteral(".db"));
        m_service->setDatabase(PowerSyncService::openDatabase(path, kKey));
        m_clock = std::make_unique<ManualClock>();
        // The callback deletes no file. It counts the call and detaches the database, so whatever
        // runs after a wipe finds the service without one.
        m_repository = std::make_unique<PowerSyncExamRepository>(
            m_service, m_worker,
            [this]() -> QCoro::Task<void> {
                ++m_wipes;
                m_service->setDatabase(nullptr);
                co_return;
            },
            m_clock.get());
    }
    void cleanup()
    {
        // The repository goes first because it was given the service, the worker and a raw pointer
        // to the clock. The log capture goes last, so it still covers the teardown of the others.
        // The clock is left in place until the next init replaces it, when the old repository is
        // already gone.
        m_repository.reset();
        m_service.reset();
        m_worker.reset();
        m_peer.reset();
        m_log.reset();
    }

    void saveInsertsThenUpdates()
    {
        Question q = makeQuestion(77, kExam, QStringLiteral("Which protocol?"));
        q.questionNumber = 5;
        Test::waitFor(m_repository->saveQuestion(q));

        QCOMPARE(rowIds(), QStringList{QStringLiteral("77")});
        Json stored = row(QStringLiteral("77"));
        QCOMPARE(stored["examId"], toStd(kExam));
        QCOMPARE(stored["title"], "Which protocol?");
        QCOMPARE(stored["type"], "MULTIPLE_CHOICE");
        // Lists are kept as JSON text in one column, so the comparison is with a string and not
        // with an array; an exact match also fixes the spacing.
        QCOMPARE(stored["options"], "[\"OSPF\",\"RIP\",\"BGP\"]");
        QCOMPARE(stored["correctAnswer"], "[0,2]");
        QCOMPARE(stored["topic"], 3);
        QCOMPARE(stored["questionNumber"], 5);
        QCOMPARE(stored["isApproved"], 0);
        QVERIFY(stored["dragDropData"].is_null());
        QVERIFY(serviceLogged(QStringLiteral("] ⚠️ [PowerSync Local] No existing row found, using INSERT OR REPLACE")));
        // The read-back check belongs to the update path. An insert must not log it, while the
        // second save below must.
        QVERIFY(!serviceLogged(QStringLiteral("VERIFICATION")));

        QCOMPARE(m_peer->requestCount(), 1);
        Json body = m_peer->lastRequest().json();
        // The worker gets updateOne even for a question that is new locally. Its filter holds the
        // id as the integer 77, whereas the local row id is the text "77".
        QCOMPARE(body["action"], "updateOne");
        QCOMPARE(body["filter"], (Json{{"id", 77}}));
        QCOMPARE(body["update"]["$set"]["title"], "Which protocol?");

        // Saved again: the same row is overwritten, the worker written again.
        q.title = QStringLiteral("Which routing protocol?");
        // The second save changes the answer from an array to a single number and clears the
        // question number. The column must then become null; leaving out unset fields would keep
        // the old 5.
        q.correctAnswer = 1;
        q.questionNumber.reset();
        q.isApproved = true;
        Test::waitFor(m_repository->saveQuestion(q));
        QCOMPARE(rowIds(), QStringList{QStringLiteral("77")});
        stored = row(QStringLiteral("77"));
        QCOMPARE(stored["title"], "Which routing protocol?");
        QCOMPARE(stored["correctAnswer"], "1"); // an integer, in a text column
        QVERIFY(stored["questionNumber"].is_null());
        QCOMPARE(stored["isApproved"], 1);
        QVERIFY(serviceLogged(QStringLiteral("] 📍 [PowerSync Local] Found existing row with real ID: 77, updating all fields")));
        QVERIFY(serviceLogged(QStringLiteral("] 🔍 [PowerSync Local] VERIFICATION - Read back isApproved: 1 (Type: int)")));
        QVERIFY(serviceLogged(QStringLiteral("] ✅ [PowerSync Local] VERIFICATION PASSED - Value matches!")));
        QCOMPARE(m_peer->requestCount(), 2);
        body = m_peer->lastRequest().json();
        // The flag differs by destination: the file holds the integer 1, the worker receives a
        // JSON true.
        QCOMPARE(body["update"]["$set"]["isApproved"], true);

        // And it reads back as saved.
        const auto loaded = Test::waitFor(m_repository->getQuestion(QStringLiteral("q77"), kExam));
        // The key was "q77" though the row id is "77"; both forms lead to question 77.
        QVERIFY(loaded);
        QCOMPARE(loaded->title, q.title);
        QCOMPARE(loaded->options, q.options);
        QCOMPARE(loaded->correctAnswer, Json(1));
        QVERIFY(loaded->isApproved);
    }

    // A row whose id maps to the question's id is updated in place, whatever its form;
    // the same id in another exam is not the question's row.
    void saveFindsTheExamsRow_data()
    {
        // Each row gives the id already stored, its exam, the id of the question being saved and
        // the row ids expected afterwards. A list with one entry means an update in place, a list
        // with two an added row.
        QTest::addColumn<QString>("existing");
        QTest::addColumn<QString>("existingExam");
        QTest::addColumn<qint64>("questionId");
        QTest::addColumn<QStringList>("rowsAfter");
        QTest::newRow("old key") << "q78" << kExam << qint64(78) << QStringList{"q78"};
        const QString documentId = QStringLiteral("507f1f77bcf86cd799439011");
        // A document id is not a number, so the question's id is the hash of that text. The save
        // gets just the hash and has to find the row whose id yields it.
        QTest::newRow("document id") << documentId << kExam << RowIds::hash(documentId) << QStringList{documentId};
        // All digits, but 24 of them exceed the 19 that a qint64 can hold, so this id must be
        // hashed like a document id and not parsed as a number.
        QTest::newRow("numeric 24 characters") << "123456789012345678901234" << kExam
                                               << RowIds::hash(QStringLiteral("123456789012345678901234"))
                                               << QStringList{"123456789012345678901234"};
        // Row q78 of the other exam keeps its title, and the save adds a row "78" beside it.
        QTest::newRow("other exam") << "q78" << "cisco-350-401" << qint64(78) << QStringList{"78", "q78"};
    }
    void saveFindsTheExamsRow()
    {
        QFETCH(QString, existing);
        QFETCH(QString, existingExam);
        QFETCH(qint64, questionId);
        QFETCH(QStringList, rowsAfter);
        insertQuestion(existing, existingExam, {{"title", "old"}, {"questionText", "kept"}});

        Test::waitFor(m_repository->saveQuestion(makeQuestion(questionId, kExam, QStringLiteral("new"))));
        QCOMPARE(rowIds(), rowsAfter);
        const Json old = row(existing);
        if (existingExam == kExam) {
            QCOMPARE(old["title"], "new");
            QCOMPARE(old["questionText"], "kept"); // not a column this system writes
        } else {
            QCOMPARE(old["title"], "old");
            QCOMPARE(row(QString::number(questionId))["title"], "new");
        }
        // The worker is addressed by the question's id in all cases, even where the local row is
        // keyed by a document id.
        QCOMPARE(m_peer->lastRequest().json()["filter"], (Json{{"id", questionId}}));
    }

    void deleteFindsTheRowByAlias_data()
    {
        QTest::addColumn<QString>("rowId");
        QTest::addColumn<QString>("rowExam");
        QTest::newRow("plain") << "123" << kExam;
        QTest::newRow("old key") << "q123" << kExam;
        // This row is expected to go although the delete is called with kExam, unlike a save,
        // which leaves another exam's row alone.
        QTest::newRow("another exam") << "q123" << "cisco-350-401";
    }
    void deleteFindsTheRowByAlias()
    {
        QFETCH(QString, rowId);
        QFETCH(QString, rowExam);
        // The neighbours q1234, 1230 and q12 share digits with 123. A match by prefix or substring
        // would remove some of them; just the row whose id maps exactly to 123 may go.
        insertQuestion(QStringLiteral("q1234"), kExam);
        insertQuestion(rowId, rowExam);
        insertQuestion(QStringLiteral("1230"), kExam);
        insertQuestion(QStringLiteral("q12"), kExam);

        Test::waitFor(m_repository->deleteQuestion(kExam, 123));
        QCOMPARE(rowIds(), (QStringList{"1230", "q12", "q1234"}));
        // The message names the row id that was found, such as q123, and not the requested number.
        QVERIFY(serviceLogged(QStringLiteral("] ✅ [PowerSync Local] Deleted Row: ") + rowId));
        QCOMPARE(m_peer->requestCount(), 1);
        const Json body = m_peer->lastRequest().json();
        QCOMPARE(body["action"], "deleteOne");
        QCOMPARE(body["filter"], (Json{{"id", 123}}));
    }

    void deleteOfAnUnknownIdStillReachesTheWorker()
    {
        insertQuestion(QStringLiteral("5"), kExam);
        Test::waitFor(m_repository->deleteQuestion(kExam, 6));
        QCOMPARE(rowIds(), QStringList{QStringLiteral("5")});
        // With no matching row the message falls back to the requested key. The missing row is not
        // an error, so the call goes on to the worker.
        QVERIFY(serviceLogged(QStringLiteral("] ✅ [PowerSync Local] Deleted Row with key: 6")));
        QCOMPARE(m_peer->lastRequest().json()["filter"], (Json{{"id", 6}}));
    }

    // A local write that fails sends nothing to the worker.
    void localFailureSendsNothing_data()
    {
        QTest::addColumn<QString>("operation");
        QTest::addColumn<QString>("breakage");
        for (const char *operation : {"save", "delete", "approval", "all approval"})
            QTest::newRow(operation) << operation << "no table";
        // The other rows drop the table. Here the table is intact and the question itself cannot
        // be saved, since it has drag items and no targets.
        QTest::newRow("save, drag items without targets") << "save" << "drag";
        QTest::newRow("save, constraint") << "save" << "constraint";
        QTest::newRow("delete, constraint") << "delete" << "constraint";
        QTest::newRow("approval, constraint") << "approval" << "constraint";
        QTest::newRow("all approval, constraint") << "all approval" << "constraint";
    }
    void localFailureSendsNothing()
    {
        QFETCH(QString, operation);
        QFETCH(QString, breakage);
        // Row 1 can be changed while the triggers refuse q2. A batch over both thus shows whether
        // the change to row 1 is undone when q2 fails.
        insertQuestion(QStringLiteral("1"), kExam);
        insertQuestion(QStringLiteral("q2"), kExam);
        // Id 2 maps to row q2, so saving or deleting this question runs into the trigger on that
        // row.
        Question q = makeQuestion(2, kExam, QStringLiteral("new"));
        if (breakage == QLatin1String("no table")) {
            db().execute(QStringLiteral("DROP TABLE Questions"));
        } else if (breakage == QLatin1String("drag")) {
            q.draggables = QList<DragAndDropOption>{{QStringLiteral("a"), QStringLiteral("A")}};
        } else {
            // Row q2 refuses every change.
            for (const char *event : {"UPDATE", "DELETE", "INSERT"})
                db().execute(QStringLiteral("CREATE TRIGGER refuse_%1 BEFORE %1 ON Questions WHEN %2 = 'q2' "
                                            "BEGIN SELECT RAISE(ABORT, 'refused'); END")
                                 .arg(QString::fromLatin1(event),
                                      QString::fromLatin1(qstrcmp(event, "INSERT") == 0 ? "NEW.id" : "OLD.id")));
        }

        // Wraps the chosen operation in one callable, so a single exception check serves every
        // data row. Any name not listed falls through to the update of all approvals.
        const auto attempt = [&] {
            if (operation == QLatin1String("save"))
                Test::waitFor(m_repository->saveQuestion(q));
            else if (operation == QLatin1String("delete"))
                Test::waitFor(m_repository->deleteQuestion(kExam, 2));
            else if (operation == QLatin1String("approval"))
                Test::waitFor(m_repository->updateApprovalStatus(kExam, {QStringLiteral("1"), QStringLiteral("q2")}, true));
            else
                Test::waitFor(m_repository->updateAllApprovalStatus(kExam, true));
        };
        QVERIFY_THROWS_EXCEPTION(AppError, attempt());
        QCOMPARE(m_peer->requestCount(), 0);
        if (breakage == QLatin1String("constraint")) {
            // Nothing of a refused batch is kept.
            QCOMPARE(row(QStringLiteral("1"))["isApproved"], Json());
            // A null isApproved would also result if row 1 were gone, so the row list is compared
            // as well.
            QCOMPARE(rowIds(), (QStringList{"1", "q2"}));
        }
        if (operation == QLatin1String("delete"))
            QVERIFY(serviceLogged(QStringLiteral("] ❌ [PowerSync Local] Failed to delete question locally: ")));
    }

    void workerFailureKeepsTheLocalWrite()
    {
        m_workerStatus = 500;
        QVERIFY_THROWS_EXCEPTION(AppError, Test::waitFor(m_repository->saveQuestion(makeQuestion(9, kExam, QStringLiteral("kept")))));
        // The caller gets an exception although the row is already stored: the local write comes
        // first and is not rolled back when the worker refuses. The file can therefore be ahead of
        // the worker after a failed save.
        QCOMPARE(row(QStringLiteral("9"))["title"], "kept");
        // One request for one save means that the failed call is not repeated.
        QCOMPARE(m_peer->requestCount(), 1);
    }

    void withoutDatabaseOnlyTheWorkerIsWritten()
    {
        m_service->setDatabase(nullptr);
        Test::waitFor(m_repository->saveQuestion(makeQuestion(9, kExam, QStringLiteral("t"))));
        Test::waitFor(m_repository->deleteQuestion(kExam, 9));
        Test::waitFor(m_repository->updateApprovalStatus(kExam, {QStringLiteral("9")}, true));
        Test::waitFor(m_repository->updateAllApprovalStatus(kExam, false));
        // With no database the three comment calls below do nothing and throw nothing, as comments
        // have no other destination.
        Comment c;
        c.text = QStringLiteral("hi");
        Test::waitFor(m_repository->addComment(kExam, 9, c));
        Test::waitFor(m_repository->updateComment(kExam, 9, QStringLiteral("x"), QStringLiteral("y")));
        Test::waitFor(m_repository->deleteComment(kExam, 9, QStringLiteral("x")));
        // One request each for the save, the delete and the two approval updates; the comment
        // calls add none.
        QCOMPARE(m_peer->requestCount(), 4);
        // Reads without a database give an empty list or no question instead of throwing.
        QVERIFY(Test::waitFor(m_repository->getQuestionKeys(kExam)).isEmpty());
        QVERIFY(!Test::waitFor(m_repository->getQuestion(QStringLiteral("9"), kExam)));
    }

    void approvalUpdatesEveryAliasOfItsExamAndSendsOnlyIntegerKeys()
    {
        // Rows q5 and 5 both stand for question 5 but belong to different exams, row 7 is the
        // control that must stay untouched, and the last id contains quotes.
        insertQuestion(QStringLiteral("q5"), kExam);
        insertQuestion(QStringLiteral("5"), QStringLiteral("cisco-350-401"));
        insertQuestion(QStringLiteral("q6"), kExam);
        insertQuestion(QStringLiteral("7"), kExam);
        insertQuestion(QStringLiteral("1' OR '1'='1"), kExam);
        // The loaders record which row ids stand for question 5.
        Test::waitFor(m_service->getQuestions(kExam));
        Test::waitFor(m_service->getQuestions(QStringLiteral("cisco-350-401")));
        // The alias list for 5 mixes rows of both exams, in the order in which they were loaded.
        // An approval that trusted this list alone would change the other exam's row, so it also
        // has to restrict by exam.
        QCOMPARE(m_service->idAliases().at(5), (QStringList{"q5", "5"}));

        Test::waitFor(m_repository->updateApprovalStatus(kExam, {QStringLiteral("5"), QStringLiteral("q6")}, true));
        QCOMPARE(row(QStringLiteral("q5"))["isApproved"], 1);
        QVERIFY(row(QStringLiteral("5"))["isApproved"].is_null()); // question 5 of another exam
        QCOMPARE(row(QStringLiteral("q6"))["isApproved"], 1);
        QVERIFY(row(QStringLiteral("7"))["isApproved"].is_null());
        QVERIFY(serviceLogged(QStringLiteral("] 🔧 [PowerSync] Batch updating 2 items to isApproved=1")));
        QVERIFY(serviceLogged(QStringLiteral("] 🔍 [Verify] MappedID: q5, SetTo: 1, Value: 1")));
        QCOMPARE(m_peer->requestCount(), 1);
        const Json body = m_peer->lastRequest().json();
        QCOMPARE(body["action"], "updateMany");
        // Both keys are updated in the file, but "q6" is not an integer and is left out here, so
        // the worker hears about 5 alone.
        QCOMPARE(body["filter"], (Json{{"id", {{"$in", Json::array({5})}}}}));
        QCOMPARE(body["update"], (Json{{"$set", {{"isApproved", true}}}}));

        // Keys that are not integers (or the new-question id) stay local; a quoted key
        // matches only its own row.
        m_peer->clearLog();
        Test::waitFor(m_repository->updateApprovalStatus(
            kExam, {QStringLiteral("q7"), QStringLiteral("-1"), QStringLiteral("1' OR '1'='1")}, true));
        QCOMPARE(m_peer->requestCount(), 0);
        // Spliced into the SQL text, this key would turn into a condition that is true for every
        // row. Row 7 staying null shows that it is compared as a plain value, and also that the
        // key "q7" is not turned into 7.
        QCOMPARE(row(QStringLiteral("1' OR '1'='1"))["isApproved"], 1);
        QVERIFY(row(QStringLiteral("7"))["isApproved"].is_null());

        Test::waitFor(m_repository->updateAllApprovalStatus(kExam, false));
        // Row 7 now holds 0 where it held null before, so the update of the whole exam reaches
        // rows that were never set.
        QCOMPARE(row(QStringLiteral("7"))["isApproved"], 0);
        QVERIFY(row(QStringLiteral("5"))["isApproved"].is_null()); // another exam
        // At the worker too, only this exam's documents, by every variant of its id.
        const Json filter = m_peer->lastRequest().json()["filter"];
        // The filter has two branches, one for each spelling of the field name, examId and
        // exam_id. Both must carry the same list of ids, or documents with one spelling would be
        // missed.
        const Json variants = filter["$or"][0]["examId"]["$in"];
        QCOMPARE(filter["$or"][1]["exam_id"]["$in"], variants);
        for (const char *id : {"mongodb-powersync-cisco-200-301", "cisco-200-301", "CCNA"})
            QVERIFY2(std::find(variants.begin(), variants.end(), Json(id)) != variants.end(), id);
        QVERIFY(std::find(variants.begin(), variants.end(), Json("cisco-350-401")) == variants.end());
    }

    // New ids come from the worker, the store of record: the local file may be closed,
    // or one question behind it. When the worker cannot be asked, the save fails.
    void newIdsAskTheWorker_data()
    {
        QTest::addColumn<QString>("local");
        QTest::newRow("file closed") << "closed";
        QTest::newRow("file behind the worker") << "behind";
        QTest::newRow("worker down") << "down";
    }
    void newIdsAskTheWorker()
    {
        QFETCH(QString, local);
        // The file's highest id is 700 while the worker also has 701. Counting from the file would
        // give 701, which is taken. The row goes in before the database is detached, because db()
        // needs it.
        insertQuestion(QStringLiteral("700"), kExam);
        if (local == QLatin1String("closed"))
            m_service->setDatabase(nullptr);
        const QList<qint64> atWorker{700, 701};
        // Acts as a small worker: a find by integer id answers whether that id exists, any other
        // find returns 701, and other actions are acknowledged. It captures locals by reference,
        // so it is valid just for this test; the next init builds a new peer.
        m_peer->on("POST", QStringLiteral("/worker"), [&](const FakeRequest &request) {
            if (local == QLatin1String("down"))
                return FakeResponse::json({{"error", "worker down"}}, 503);
            const Json body = request.json();
            const Json filter = body.value("filter", Json::object());
            if (body["action"] != "find")
                return FakeResponse::json({{"acknowledged", true}});
            if (filter.contains("id") && filter["id"].is_number_integer())
                return FakeResponse::json(atWorker.contains(filter["id"].get<qint64>()) ? Json::array({Json{{"id", filter["id"]}}})
                                                                                        : Json::array());
            return FakeResponse::json(Json::array({Json{{"id", 701}}}));
        });
        // The router lambda needs shared ownership, so the repository moves out of the unique
        // pointer. m_repository is null from here on, and the reset in cleanup has nothing left to
        // do.
        auto repository = std::shared_ptr<PowerSyncExamRepository>(m_repository.release());
        DatabaseService database(nullptr, [repository](const QString &) { return routeTo(repository); });
        // The id -1 marks a question that has no id yet.
        Question q = makeQuestion(-1, kExam, QStringLiteral("New"));
        if (local == QLatin1String("down")) {
            QVERIFY_THROWS_EXCEPTION(StateError, Test::waitFor(database.saveQuestionTo(kExam, q)));
            // Requests may have been made before the failure, but each must be a find: without an
            // answer about ids nothing may be written.
            for (const Json &body : workerBodies())
                QCOMPARE(body["action"], Json("find"));
            return;
        }
        const Question stored = Test::waitFor(database.saveQuestionTo(kExam, q));
        // One past the worker's 701, with the file closed as well as with it one question behind.
        QCOMPARE(stored.id, 702);
        QCOMPARE(workerBodies().last()["action"], Json("updateOne"));
        QCOMPARE(workerBodies().last()["filter"], (Json{{"id", 702}}));
    }

    void commentsStayLocal()
    {
        // This comment has neither id nor timestamp, so the repository has to make the id and take
        // the time from the clock. The second one brings both.
        Comment first;
        first.authorName = QStringLiteral("O'Brien");
        // Quotes, a percent sign and a whole SQL statement in the text must come back unchanged,
        // and the table must still be there for the second comment.
        first.text = QStringLiteral("100% sure'); DROP TABLE Discussions; --");
        first.userId = QStringLiteral("u1");
        Test::waitFor(m_repository->addComment(kExam, 42, first));
        Comment second;
        second.id = QStringLiteral("c2");
        second.timestamp = QStringLiteral("1700000000000");
        Test::waitFor(m_repository->addComment(kExam, 42, second));

        const QStringList ids = rowIds(QStringLiteral("Discussions"));
        QCOMPARE(ids.size(), 2);
        // The made id is not known in advance and may sort before or after "c2", so the one that
        // is not "c2" is picked.
        const QString madeId = ids.first() == QLatin1String("c2") ? ids.last() : ids.first();
        QVERIFY(QRegularExpression(QStringLiteral("^[0-9a-f]{24}$")).match(madeId).hasMatch());
        Json stored = row(madeId, QStringLiteral("Discussions"));
        QCOMPARE(stored["text"], toStd(first.text));
        QCOMPARE(stored["username"], "O'Brien");
        QCOMPARE(stored["questionId"], "42");
        QCOMPARE(stored["examId"], toStd(kExam));
        QCOMPARE(stored["timestamp"], ManualClock::DefaultStart);
        // The timestamp was given as text and is stored as an integer.
        QCOMPARE(row(QStringLiteral("c2"), QStringLiteral("Discussions"))["timestamp"], 1700000000000);
        // An unset user id becomes null in the table, not an empty string.
        QVERIFY(row(QStringLiteral("c2"), QStringLiteral("Discussions"))["userId"].is_null());

        // A given id that is taken is refused, not overwritten.
        QVERIFY_THROWS_EXCEPTION(SqlError, Test::waitFor(m_repository->addComment(kExam, 42, second)));

        // Editing a comment also renews its timestamp: five seconds on the clock show up as 5000
        // more, so the column counts milliseconds.
        m_clock->advance(std::chrono::seconds(5));
        Test::waitFor(m_repository->updateComment(kExam, 42, QStringLiteral("c2"), QStringLiteral("it's \"new\"")));
        stored = row(QStringLiteral("c2"), QStringLiteral("Discussions"));
        QCOMPARE(stored["text"], "it's \"new\"");
        QCOMPARE(stored["timestamp"], ManualClock::DefaultStart + 5000);

        Test::waitFor(m_repository->deleteComment(kExam, 42, madeId));
        QCOMPARE(rowIds(QStringLiteral("Discussions")), QStringList{QStringLiteral("c2")});
        QCOMPARE(m_peer->requestCount(), 0);
    }

    void readsByKey()
    {
        insertQuestion(QStringLiteral("q42"), kExam, {{"isApproved", 1}});
        insertQuestion(QStringLiteral("7"), kExam);
        insertQuestion(QStringLiteral("8"), kExam, {{"isApproved", 1}});
        insertQuestion(QStringLiteral("9"), kExam, {{"isApproved", 1}});
        // Approved, but in another exam, so its key must appear in none of the lists below.
        insertQuestion(QStringLiteral("abc"), QStringLiteral("other"), {{"isApproved", 1}});

        const auto q = Test::waitFor(m_repository->getQuestion(QStringLiteral("q42"), kExam));
        QVERIFY(q);
        QCOMPARE(q->id, 42);
        QVERIFY(m_log->contains(QStringLiteral("✅ [PowerSync] Loaded Question q42, isApproved: true")));
        QVERIFY(!Test::waitFor(m_repository->getQuestion(QStringLiteral("43"), kExam)));
        QVERIFY(m_log->contains(QStringLiteral("❌ [PowerSync] Question 43 not found locally")));

        // The lists hold question ids and not row ids: row q42 comes back as "42".
        QCOMPARE(Test::waitFor(m_repository->getQuestionKeys(kExam)), (QStringList{"42", "7", "8", "9"}));
        QCOMPARE(Test::waitFor(m_repository->getApprovedQuestionKeys(kExam)), (QStringList{"42", "8", "9"}));
        QVERIFY(m_log->contains(QStringLiteral("(limit: null)")));
        QCOMPARE(Test::waitFor(m_repository->getApprovedQuestionKeys(kExam, 10)), (QStringList{"42", "8", "9"}));
        QCOMPARE(Test::waitFor(m_repository->getApprovedQuestionKeys(kExam, 2)), (QStringList{"42", "8"}));
        // The message counts what is left after the limit: three of the four questions are
        // approved, but a limit of 2 reports 2.
        QVERIFY(m_log->contains(QStringLiteral("✅ [PowerSync] Found 2 approved out of 4")));
        // A negative limit gives nothing, whereas leaving the limit out gives everything. SQLite
        // itself reads LIMIT -1 as no limit, so the value must not simply be passed on.
        QCOMPARE(Test::waitFor(m_repository->getApprovedQuestionKeys(kExam, -1)), QStringList());
    }

    // One question is read on its own, whatever form its row id takes.
    void readsOneQuestionWhateverItsRowId_data()
    {
        QTest::addColumn<QString>("rowId");
        QTest::addColumn<QString>("rowExam");
        QTest::addColumn<QString>("key");
        QTest::addColumn<qint64>("found"); // 0: none
        QTest::newRow("plain") << "12" << kExam << "12" << qint64(12);
        QTest::newRow("q form, q key") << "q12" << kExam << "q12" << qint64(12);
        // "abc" is no number, so its question id is the hash 756227931, and that number is the key
        // to ask with.
        QTest::newRow("hashed") << "abc" << kExam << "756227931" << qint64(756227931);
        // The row id is read as a number, so "0012" becomes 12. The key gets no such treatment: in
        // the next case "012" does not find row 12.
        QTest::newRow("leading zeros") << "0012" << kExam << "12" << qint64(12);
        QTest::newRow("key not a plain number") << "12" << kExam << "012" << qint64(0);
        // The row carries the bare exam id, yet a question asked for under the long id must find
        // it.
        QTest::newRow("bare exam id fallback") << "12" << "cisco-200-301" << "12" << qint64(12);
        QTest::newRow("other exam") << "12" << "cisco-350-401" << "12" << qint64(0);
    }
    void readsOneQuestionWhateverItsRowId()
    {
        QFETCH(QString, rowId);
        QFETCH(QString, rowExam);
        QFETCH(QString, key);
        QFETCH(qint64, found);
        insertQuestion(rowId, rowExam, {{"title", "the one"}});
        // Row 99 stands next to the wanted one, so returning just any question of the exam would
        // fail. In the fallback case it is left out, and the file then has no row under kExam.
        if (rowExam != QLatin1String("cisco-200-301"))
            insertQuestion(QStringLiteral("99"), kExam);
        // The comment points to the question id and not to the row id: for row "abc" it holds
        // 756227931, for "0012" it holds 12. Finding it shows that the discussion is looked up by
        // the mapped id.
        insertRow(db(), QStringLiteral("Discussions"),
                  Json{{"id", "c1"}, {"questionId", toStd(QString::number(found))}, {"text", "hi"}});
        const auto q = Test::waitFor(m_repository->getQuestion(key, kExam));
        if (!found) {
            QVERIFY(!q);
            return;
        }
        QVERIFY(q);
        QCOMPARE(q->id, found);
        QCOMPARE(q->title, QStringLiteral("the one"));
        QCOMPARE(q->discussion.size(), 1);
        QCOMPARE(q->discussion.first().text, QStringLiteral("hi"));
    }

    void searchPassesTheFiltersOn()
    {
        // Row 1 alone meets both conditions. If the percent sign acted as a wildcard, "100%" would
        // match "1000 OSPF" in row 2 as well; row 3 has the text but the wrong topic.
        insertQuestion(QStringLiteral("1"), QStringLiteral("cisco-200-301"), {{"title", "it's 100% OSPF"}, {"topic", 2}});
        insertQuestion(QStringLiteral("2"), QStringLiteral("cisco-200-301"), {{"title", "it's 1000 OSPF"}, {"topic", 2}});
        insertQuestion(QStringLiteral("3"), QStringLiteral("cisco-200-301"), {{"title", "it's 100% RIP"}, {"topic", 1}});
        QuestionSearchFilter filter;
        filter.keyword = QStringLiteral("it's 100%");
        filter.topic = 2;
        const auto found = Test::waitFor(m_repository->searchQuestions(kExam, filter));
        QCOMPARE(found.size(), 1);
        QCOMPARE(found.first().id, 1);
        // Without a filter all three come back, although they are stored under the bare exam id
        // and asked for under the long one.
        QCOMPARE(Test::waitFor(m_repository->searchQuestions(kExam)).size(), 3);
    }

    void watchFollowsLocalWrites()
    {
        auto stream = m_repository->watchQuestions(kExam);
        QList<QList<qint64>> seen;
        // The callback fills seen by reference. seen is declared before the subscription and so
        // outlives it.
        const auto subscription = stream->subscribe(nullptr, [&](const QList<Question> &questions) {
            QList<qint64> idList;
            for (const Question &q : questions)
                idList << q.id;
            seen << idList;
        });
        // Updates arrive through the event loop, so each step drains it before looking. The first
        // result is an empty list, delivered before any write.
        drainEvents();
        QCOMPARE(seen, QList<QList<qint64>>{QList<qint64>()});

        Test::waitFor(m_repository->saveQuestion(makeQuestion(3, kExam, QStringLiteral("t"))));
        drainEvents();
        QCOMPARE(seen.last(), (QList<qint64>{3}));
        Test::waitFor(m_repository->deleteQuestion(kExam, 3));
        drainEvents();
        QCOMPARE(seen.last(), QList<qint64>());
        // The start, the save and the delete give one result each; a write that notified twice
        // would raise the count.
        QCOMPARE(seen.size(), 3);
        stream.reset();
        // The stream is gone while the subscription object still exists, so this insert must add
        // nothing to seen.
        insertQuestion(QStringLiteral("4"), kExam);
        drainEvents(); // a dropped stream ends quietly
        QCOMPARE(seen.size(), 3);
    }

    void clearingWipesTheWholeDatabase()
    {
        Test::waitFor(m_repository->clearCache());
        QCOMPARE(m_wipes, 1);
        // The first wipe has already detached the database, so this call also has to work without
        // one. It names an exam, but goes through the same callback that clears everything.
        Test::waitFor(m_repository->deleteAllQuestionsForExam(kExam));
        QCOMPARE(m_wipes, 2);
        QVERIFY(m_log->contains(QStringLiteral("🗑️ [PowerSync] deleteAllQuestionsForExam called for ") + kExam));
        QCOMPARE(m_peer->requestCount(), 0);
        // A repository without a wipe callback is refused at construction, not at the first
        // clearing.
        QVERIFY_THROWS_EXCEPTION(StateError, PowerSyncExamRepository(m_service, m_worker, nullptr));
    }

    void madeIdsAreHex()
    {
        // Called without a repository object. Two calls are compared because the pattern alone
        // would also accept a constant.
        const QString a = PowerSyncExamRepository::generateIdForManualUsage();
        QVERIFY(QRegularExpression(QStringLiteral("^[0-9a-f]{24}$")).match(a).hasMatch());
        QVERIFY(a != PowerSyncExamRepository::generateIdForManualUsage());
    }
};

// The .moc include below is needed because the Q_OBJECT class is defined in a .cpp file and not in
// a header.
SIMTRIAL_TEST_SUITE(PowerSyncExamRepositoryTest);
#include "powersync_exam_repository_test.moc"
