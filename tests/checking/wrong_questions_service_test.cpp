#include "core/async.h"
#include "core/clock.h"
#include "core/quit_work.h"
#include "core/secure_store.h"
#include "services/wrong_questions_service.h"
#include "support/log_capture.h"
#include "support/test_main.h"
#include "support/wait_for.h"
#include "support/wrong_questions_test_store.h"

#include <QCoro/QCoroTimer>
#include <QTest>

using namespace std::chrono_literals;

namespace {

const QString key = QStringLiteral("wrong_questions_data");
const QString exam = QStringLiteral("cisco-200-301");

// Time that stands still until set.
class SetClock : public Clock {
public:
    explicit SetClock(qint64 now) : now(now) {}
    qint64 msecsSinceEpoch() const override { return now; }
    qint64 now;
};

std::shared_ptr<TestStore> storeWith(const QString &text)
{
    return std::make_shared<TestStore>(QMap<QString, QString>{{key, text}});
}

} // namespace

class WrongQuestionsServiceTest : public QObject {
    Q_OBJECT
private Q_SLOTS:
    void threeAddsCountAndKeepTheLast()
    {
        auto store = std::make_shared<TestStore>();
        SetClock clock(1000);
        WrongQuestionsService service(store, &clock);
        LogCapture log;

        QVERIFY(Test::waitFor(service.addWrongQuestion(exam, QStringLiteral("17"), Json(1))));
        clock.now = 2000;
        QVERIFY(Test::waitFor(service.addWrongQuestion(exam, QStringLiteral("17"), Json::array({0, 2}))));
        clock.now = 3000;
        QVERIFY(Test::waitFor(service.addWrongQuestion(exam, QStringLiteral("17"), Json{{"t1", "a"}})));
        QVERIFY(Test::waitFor(service.addWrongQuestion(QStringLiteral("other"), QStringLiteral("5"), Json())));

        QCOMPARE(store->json(), parseJson(QStringLiteral(R"({
            "cisco-200-301": {"17": {"wrongCount": 3, "lastAttemptTime": 3000, "userAnswer": {"t1": "a"}}},
            "other": {"5": {"wrongCount": 1, "lastAttemptTime": 3000, "userAnswer": null}}})")));
        QVERIFY(store->json()["other"]["5"].contains("userAnswer"));
        QCOMPARE(Test::waitFor(service.getGlobalWrongQuestionsCount()), 2);
        QVERIFY(log.messages().contains(
            QStringLiteral("📌 [WrongQuestionsService] Added wrong question 17 for exam cisco-200-301")));
    }

    void keysComeNewestFirst()
    {
        auto store = std::make_shared<TestStore>();
        SetClock clock(1000);
        WrongQuestionsService service(store, &clock);
        Test::waitFor(service.addWrongQuestion(exam, QStringLiteral("1"), Json(0)));
        clock.now = 3000;
        Test::waitFor(service.addWrongQuestion(exam, QStringLiteral("3"), Json(0)));
        clock.now = 2000;
        Test::waitFor(service.addWrongQuestion(exam, QStringLiteral("2"), Json(0)));

        QCOMPARE(Test::waitFor(service.getWrongQuestionKeys(exam)),
                 (QStringList{QStringLiteral("3"), QStringLiteral("2"), QStringLiteral("1")}));
        QCOMPARE(Test::waitFor(service.getWrongQuestionKeys(QStringLiteral("absent"))), QStringList());
    }

    void removingTheLastQuestionRemovesTheExam()
    {
        auto store = storeWith(QStringLiteral(R"({"a":{"1":{"wrongCount":1,"lastAttemptTime":5,"userAnswer":0}},)"
                                              R"("b":{"2":{"wrongCount":2,"lastAttemptTime":6,"userAnswer":[1]},)"
                                              R"("3":{"wrongCount":1,"lastAttemptTime":7,"userAnswer":null}}})"));
        WrongQuestionsService service(store);
        QCOMPARE(Test::waitFor(service.getExamsWithWrongQuestions()), (QStringList{QStringLiteral("a"), QStringLiteral("b")}));
        QCOMPARE(Test::waitFor(service.getGlobalWrongQuestionsCount()), 3);

        QVERIFY(Test::waitFor(service.removeWrongQuestion(QStringLiteral("a"), QStringLiteral("1"))));
        QCOMPARE(Test::waitFor(service.getExamsWithWrongQuestions()), QStringList{QStringLiteral("b")});
        QCOMPARE(Test::waitFor(service.getGlobalWrongQuestionsCount()), 2);
        QVERIFY(!store->json().contains("a"));
        QCOMPARE(store->writes, 1);

        // Nothing to remove: nothing written.
        QVERIFY(Test::waitFor(service.removeWrongQuestion(QStringLiteral("b"), QStringLiteral("99"))));
        QVERIFY(Test::waitFor(service.removeWrongQuestion(QStringLiteral("absent"), QStringLiteral("2"))));
        QVERIFY(Test::waitFor(service.clearWrongQuestions(QStringLiteral("absent"))));
        QCOMPARE(store->writes, 1);

        QVERIFY(Test::waitFor(service.clearWrongQuestions(QStringLiteral("b"))));
        QCOMPARE(store->json(), Json::object());
        QCOMPARE(Test::waitFor(service.getExamsWithWrongQuestions()), QStringList());
    }

    void undecodableStoreReadsAsEmpty_data()
    {
        QTest::addColumn<QString>("text");
        QTest::addColumn<QStringList>("exams");
        QTest::addColumn<QString>("logged");
        QTest::newRow("empty text") << QString() << QStringList() << QString();
        QTest::newRow("malformed JSON") << QStringLiteral("{\"a\": {\"1\": ") << QStringList()
                                        << QStringLiteral("Error loading data: FormatException");
        QTest::newRow("list at the top") << QStringLiteral(R"([{"a": {}}])") << QStringList()
                                         << QStringLiteral("Error loading data: type 'List<dynamic>'");
        QTest::newRow("a number") << QStringLiteral("42") << QStringList() << QStringLiteral("Error loading data: type 'int'");
        QTest::newRow("one exam a number")
            << QStringLiteral(R"({"a": 5, "b": {"7": {"wrongCount": 1, "lastAttemptTime": 1, "userAnswer": 0}}})")
            << QStringList{QStringLiteral("b")} << QString();
    }
    void undecodableStoreReadsAsEmpty()
    {
        QFETCH(QString, text);
        QFETCH(QStringList, exams);
        QFETCH(QString, logged);
        auto store = storeWith(text);
        SetClock clock(500);
        WrongQuestionsService service(store, &clock);
        LogCapture log;

        QCOMPARE(Test::waitFor(service.getExamsWithWrongQuestions()), exams);
        QCOMPARE(Test::waitFor(service.getGlobalWrongQuestionsCount()), int(exams.size()));
        if (!logged.isEmpty())
            QVERIFY2(log.contains(QStringLiteral("❌ [WrongQuestionsService] ") + logged), qPrintable(log.lines().join(QLatin1Char('\n'))));

        // The next change writes a sound store: what could be read plus the change.
        QVERIFY(Test::waitFor(service.addWrongQuestion(QStringLiteral("c"), QStringLiteral("1"), Json(2))));
        QStringList after = exams;
        after << QStringLiteral("c");
        QCOMPARE(Test::waitFor(service.getExamsWithWrongQuestions()), after);
        QCOMPARE(store->json()["c"], parseJson(QStringLiteral(R"({"1":{"wrongCount":1,"lastAttemptTime":500,"userAnswer":2}})")));
    }

    // Callers fire changes without waiting; each must see the one before it.
    void interleavedChangesAllTakeEffect()
    {
        auto store = storeWith(QStringLiteral(R"({"e":{"1":{"wrongCount":1,"lastAttemptTime":1,"userAnswer":0}}})"));
        store->deferred = true;
        WrongQuestionsService service(store);

        auto add = service.addWrongQuestion(QStringLiteral("e"), QStringLiteral("2"), Json(1));
        auto remove = service.removeWrongQuestion(QStringLiteral("e"), QStringLiteral("1"));
        auto addAgain = service.addWrongQuestion(QStringLiteral("e"), QStringLiteral("2"), Json(3));
        auto addOther = service.addWrongQuestion(QStringLiteral("f"), QStringLiteral("9"), Json());
        auto count = service.getGlobalWrongQuestionsCount();
        QVERIFY(Test::waitFor(addOther));
        QVERIFY(Test::waitFor(remove));
        QVERIFY(Test::waitFor(add));
        QVERIFY(Test::waitFor(addAgain));
        QCOMPARE(Test::waitFor(count), 2);

        const Json data = store->json();
        QCOMPARE(data.size(), size_t(2));
        QVERIFY(!data["e"].contains("1"));
        QCOMPARE(data["e"]["2"]["wrongCount"], Json(2));
        QCOMPARE(data["e"]["2"]["userAnswer"], Json(3));
        QVERIFY(data["f"].contains("9"));
    }

    // Changes nobody waits for (as the controllers fire them, through QuitWork) still
    // reach the store when the app quits: the quit wait runs the queue to its end, but
    // not beyond its limit.
    void quitFinishesQueuedChanges()
    {
        auto store = storeWith(QStringLiteral(R"({"e":{"1":{"wrongCount":1,"lastAttemptTime":1,"userAnswer":0}}})"));
        store->deferred = true;
        QTimer gate;
        gate.setSingleShot(true);
        store->writeGate = &gate;
        WrongQuestionsService service(store);
        // Work an earlier test left ends first: the counts below are this test's.
        QVERIFY(QuitWork::finish(60s));

        QuitWork::spawn(service.addWrongQuestion(QStringLiteral("e"), QStringLiteral("2"), Json(1)), QStringLiteral("add"));
        QuitWork::spawn(service.removeWrongQuestion(QStringLiteral("e"), QStringLiteral("1")), QStringLiteral("remove"));
        QuitWork::spawn(service.addWrongQuestion(QStringLiteral("f"), QStringLiteral("9"), Json()), QStringLiteral("add"));
        QuitWork::spawn(service.clearWrongQuestions(QStringLiteral("none")), QStringLiteral("clear"));
        QCOMPARE(QuitWork::pending(), 4);

        // The keyring does not answer: the wait gives up at its limit, the work stays held.
        QVERIFY(!QuitWork::finish(50ms));
        QCOMPARE(QuitWork::pending(), 4);
        QCOMPARE(store->writes, 0);

        store->writeGate = nullptr;
        gate.start(0);
        QVERIFY(QuitWork::finish(10s));
        QCOMPARE(QuitWork::pending(), 0);
        QCOMPARE(store->writes, 3);
        const Json data = store->json();
        QCOMPARE(data.size(), size_t(2));
        QCOMPARE(data["e"].size(), size_t(1));
        QCOMPARE(data["e"]["2"]["userAnswer"], Json(1));
        QCOMPARE(data["f"]["9"]["userAnswer"], Json());
        // Nothing held: no loop runs.
        QVERIFY(QuitWork::finish(0ms));
    }

    void failedSaveKeepsTheOldText()
    {
        const QString before = QStringLiteral(R"({"e":{"1":{"wrongCount":1,"lastAttemptTime":1,"userAnswer":0}}})");
        auto store = storeWith(before);
        store->deferred = true;
        store->failWrites = true;
        WrongQuestionsService service(store);
        LogCapture log;

        QVERIFY(!Test::waitFor(service.addWrongQuestion(QStringLiteral("e"), QStringLiteral("2"), Json(1))));
        QVERIFY(!Test::waitFor(service.removeWrongQuestion(QStringLiteral("e"), QStringLiteral("1"))));
        QVERIFY(!Test::waitFor(service.clearWrongQuestions(QStringLiteral("e"))));
        QCOMPARE(store->text(), before);
        QVERIFY(log.contains(QStringLiteral("❌ [WrongQuestionsService] Error saving data: disk full")));
        QVERIFY(!log.contains(QStringLiteral("📌")));

        // The queue goes on after failures.
        store->failWrites = false;
        QVERIFY(Test::waitFor(service.removeWrongQuestion(QStringLiteral("e"), QStringLiteral("1"))));
        QCOMPARE(store->json(), Json::object());
    }

    // A store that cannot be read (a locked keyring) is not replaced by one new entry.
    void unreadableStoreIsNotOverwritten()
    {
        const QString before = QStringLiteral(R"({"e":{"1":{"wrongCount":4,"lastAttemptTime":1,"userAnswer":0}}})");
        auto store = storeWith(before);
        store->failReads = true;
        WrongQuestionsService service(store);
        LogCapture log;

        QVERIFY(!Test::waitFor(service.addWrongQuestion(QStringLiteral("e"), QStringLiteral("2"), Json(1))));
        QVERIFY(!Test::waitFor(service.removeWrongQuestion(QStringLiteral("e"), QStringLiteral("1"))));
        QCOMPARE(Test::waitFor(service.getWrongQuestionKeys(QStringLiteral("e"))), QStringList());
        QCOMPARE(Test::waitFor(service.getGlobalWrongQuestionsCount()), 0);
        QCOMPARE(store->writes, 0);
        QCOMPARE(store->text(), before);
        QVERIFY(log.contains(QStringLiteral("❌ [WrongQuestionsService] Error loading data: keyring locked")));
    }
};

SIMTRIAL_TEST_SUITE(WrongQuestionsServiceTest);
#include "wrong_questions_service_test.moc"
