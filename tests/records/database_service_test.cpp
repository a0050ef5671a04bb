/*
 * Tests the database service on its two sides: questions, which go through a routing callback to a
 * fake backend, and settings and user records, which live in a local realtime database. A test
 * obtains a service that shares the fixture's database, backend and clock, runs an operation to
 * its end and inspects the stored data. For questions the main concern is that a generated id
 * never replaces a stored question, even with overlapping saves or a failing backend. For settings
 * it is what a missing, malformed or changed node yields, both in single reads and in streams.
 */
#include "records_fixture.h"

#include "platform/realtime_database/realtime_database.h"
#include "services/database_service.h"
#include "support/fake_question_backend.h"
#include "support/log_capture.h"
#include "support/test_main.h"
#include "support/wait_for.h"

#include <QTest>
#include <map>

namespace {

// The id -1 marks the question as new, so that saving it generates an id. An absent number is
// filled in on saving unless the caller asks to keep it empty.
Question newQuestion(const QString &examId, std::optional<qint64> number = std::nullopt)
{
    Question q;
    q.id = -1;
    q.examId = examId;
    q.title = QStringLiteral("What is OSPF?");
    q.questionNumber = number;
    return q;
}

} // namespace

class DatabaseServiceTest : public QObject {
    Q_OBJECT

    QTemporaryDir m_dir;
    std::shared_ptr<LocalRealtimeDatabase> m_db;
    std::shared_ptr<FakeQuestionBackend> m_backend;
    // The exam ids passed to the routing callback, in call order.
    QStringList m_routed;
    ManualClock m_time;

    // Each call gives a new service over the same database, backend and clock, so two of them act
    // like independent users of one bank. The callback captures this fixture, which must outlive
    // the service.
    DatabaseService service()
    {
        return DatabaseService(m_db, [this](const QString &examId) -> std::shared_ptr<QuestionBackend> {
            m_routed << examId;
            return m_backend;
        }, &m_time);
    }

private Q_SLOTS:
    void init()
    {
        // Named after the test function, so the rows of one data-driven test ask for the same
        // name. Such tests that read a database node therefore set it anew in each row.
        m_db = makeLocalDatabase(m_dir, QString::fromLatin1(QTest::currentTestFunction()));
        m_backend = std::make_shared<FakeQuestionBackend>();
        m_routed.clear();
    }

    void nextIdFollowsTheKeys_data()
    {
        QTest::addColumn<QString>("examId");
        QTest::addColumn<QStringList>("keys");
        QTest::addColumn<qint64>("expected");
        // A leading q is ignored and abc is no number, leaving 7 and 12; the larger plus one is
        // 13.
        QTest::newRow("largest numeric key plus one") << "CCNA" << QStringList{"q7", "12", "abc"} << qint64(13);
        // Without a usable key the exam code starts the range: 200-301 becomes 200301, times
        // 100000 plus 1 gives 20030100001. This exceeds 32 bits, hence qint64.
        QTest::newRow("empty CCNA bank") << "cisco-200-301" << QStringList{} << qint64(20030100001);
        QTest::newRow("non-numeric bank") << "mongodb-cisco-350-401" << QStringList{"abc", "q"} << qint64(35040100001);
        // With neither a key nor a code in the exam id, numbering starts at 10001.
        QTest::newRow("no exam code") << "CCNA" << QStringList{} << qint64(10001);
        // Zero does not count as a used id: the result is the starting value, not 1.
        QTest::newRow("only zero") << "CCNA" << QStringList{"q0", "0"} << qint64(10001);
    }
    void nextIdFollowsTheKeys()
    {
        QFETCH(QString, examId);
        QFETCH(QStringList, keys);
        QFETCH(qint64, expected);
        QCOMPARE(DatabaseService::nextQuestionId(examId, keys), expected);
    }

    void newQuestionGetsIdAndNumber_data()
    {
        QTest::addColumn<QString>("examId");
        QTest::addColumn<QStringList>("keys");
        QTest::addColumn<std::optional<qint64>>("ownNumber");
        QTest::addColumn<bool>("keepNumberEmpty");
        QTest::addColumn<qint64>("id");
        QTest::addColumn<std::optional<qint64>>("number");
        using N = std::optional<qint64>;
        // A missing number is derived from the new id. The first three rows agree with the
        // remainder by 100000: 13 stays 13, 20030100001 gives 1, and 10001 stays 10001.
        QTest::newRow("q7, 12, abc") << "exam-a" << QStringList{"q7", "12", "abc"} << N() << false << qint64(13) << N(13);
        QTest::newRow("empty 200-301") << "cisco-200-301" << QStringList{} << N() << false << qint64(20030100001) << N(1);
        QTest::newRow("empty CCNA") << "CCNA" << QStringList{} << N() << false << qint64(10001) << N(10001);
        // The id still follows the keys (4 plus 1), but a number the caller supplied is not
        // replaced.
        QTest::newRow("own number kept") << "exam-a" << QStringList{"4"} << N(42) << false << qint64(5) << N(42);
        QTest::newRow("number kept empty") << "exam-a" << QStringList{"4"} << N() << true << qint64(5) << N();
    }
    void newQuestionGetsIdAndNumber()
    {
        QFETCH(QString, examId);
        QFETCH(QStringList, keys);
        QFETCH(std::optional<qint64>, ownNumber);
        QFETCH(bool, keepNumberEmpty);
        QFETCH(qint64, id);
        QFETCH(std::optional<qint64>, number);
        // These keys appear in the listing without stored questions behind them, so the bank
        // afterwards holds just the saved question.
        m_backend->extraKeys[examId] = keys;
        LogCapture log;
        // The temporary service lives until the end of this statement, and waitFor returns before
        // that, so the save does not outlive it.
        const Question returned = Test::waitFor(service().saveQuestion(newQuestion(examId, ownNumber), keepNumberEmpty));
        const auto &saved = m_backend->stored[examId];
        QCOMPARE(saved.size(), size_t(1));
        QCOMPARE(saved.begin()->second.id, id);
        QCOMPARE(saved.begin()->second.questionNumber, number);
        // The caller gets the question back with the generated values, not the one it passed in.
        QCOMPARE(returned, saved.begin()->second);
        const QString numberText = number ? QString::number(*number) : QStringLiteral("null");
        QVERIFY(log.contains(QStringLiteral("✨ [DatabaseService] Generated ID: %1, questionNumber: %2").arg(id).arg(numberText)));
    }

    void existingIdOverwrites()
    {
        Question q = newQuestion(QStringLiteral("exam-a"));
        // A question that already has an id keeps it, so both saves go to key 7 and the second
        // replaces the first.
        q.id = 7;
        Test::waitFor(service().saveQuestion(q));
        q.title = QStringLiteral("changed");
        Test::waitFor(service().saveQuestion(q));
        QCOMPARE(m_backend->stored[QStringLiteral("exam-a")].size(), size_t(1));
        QCOMPARE(m_backend->stored[QStringLiteral("exam-a")][QStringLiteral("7")].title, QStringLiteral("changed"));
    }

    void emptyExamIdRoutesToTheMainBank()
    {
        LogCapture log;
        Test::waitFor(service().saveQuestion(newQuestion(QString())));
        // One entry: the bank is chosen once, and the key listing and the save both use that
        // choice.
        QCOMPARE(m_routed, QStringList{QStringLiteral("cisco-200-301")});
        QVERIFY(log.messages().contains(QStringLiteral("📋 [DatabaseService] Question examId: \"\"")));
        QVERIFY(log.messages().contains(QStringLiteral("📋 [DatabaseService] Using repository for: cisco-200-301")));
        // The key listing was of the main bank: its code gives the id, and the question
        // is stamped with that bank.
        QVERIFY(m_backend->stored[QStringLiteral("(empty)")].empty());
        const Question &saved = m_backend->stored[QStringLiteral("cisco-200-301")].begin()->second;
        QCOMPARE(saved.id, qint64(20030100001));
        QCOMPARE(saved.examId, QStringLiteral("cisco-200-301"));
    }

    void overlappingNewSavesGetDistinctIds()
    {
        const QString exam = QStringLiteral("exam-a");
        m_backend->extraKeys[exam] = {QStringLiteral("12")};
        // Two separate services, so taking turns within one object would not be enough. If both
        // listed the keys before either saved, each would see 12 as the largest and choose 13, and
        // one question would overwrite the other.
        DatabaseService a = service();
        DatabaseService b = service();
        auto first = a.saveQuestion(newQuestion(exam));
        auto second = b.saveQuestion(newQuestion(exam));
        Test::waitFor(first);
        Test::waitFor(second);
        const auto &saved = m_backend->stored[exam];
        QCOMPARE(saved.size(), size_t(2));
        QVERIFY(saved.count(QStringLiteral("13")) && saved.count(QStringLiteral("14")));
    }

    void fallbackIdIsNeverZero_data()
    {
        QTest::addColumn<qint64>("msecs");
        QTest::addColumn<qint64>("id");
        // The id is the time in milliseconds modulo 1000000, here the last six digits. A remainder
        // of 0 is raised to 1, as the next row shows.
        QTest::newRow("plain") << qint64(1765000123456) << qint64(123456);
        QTest::newRow("whole million") << qint64(1765000000000) << qint64(1);
        QTest::newRow("last of the range") << qint64(1765000999999) << qint64(999999);
    }
    void fallbackIdIsNeverZero()
    {
        QFETCH(qint64, msecs);
        QFETCH(qint64, id);
        QCOMPARE(DatabaseService::fallbackQuestionId(msecs), id);
    }

    // Texts made at run time live on the heap, so a question destroyed twice on the
    // fallback path shows under the address sanitizer.
    void failedListingNeverOverwrites()
    {
        const QString exam = QString::fromUtf8("exam-") + QString::number(7);
        // The clock stands still during the test, so the service arrives at the same starting
        // value.
        const qint64 fallback = m_time.msecsSinceEpoch() % 1000000;
        Question taken = newQuestion(exam);
        taken.id = fallback;
        taken.title = QString::fromUtf8("keep me, a stored question with a long title");
        m_backend->stored[exam][QString::number(fallback)] = taken;
        Question legacy = taken;
        legacy.id = fallback + 1;
        // The next id is taken too, but under the older key form with a leading q. The search has
        // to recognise both forms and move on to fallback + 2.
        m_backend->stored[exam][QStringLiteral("q") + QString::number(fallback + 1)] = legacy;
        // Only the listing fails. Single questions can still be read, which lets the service test
        // each candidate id.
        m_backend->failKeyListing = true;

        LogCapture log;
        Test::waitFor(service().saveQuestion(newQuestion(exam)));
        QVERIFY(log.contains(QStringLiteral("❌ [DatabaseService] Error generating unique ID: [firebase_database/unavailable] offline")));
        const auto &saved = m_backend->stored[exam];
        QCOMPARE(saved.at(QString::number(fallback)).title, QStringLiteral("keep me, a stored question with a long title"));
        const Question &added = saved.at(QString::number(fallback + 2));
        QCOMPARE(added.title, QStringLiteral("What is OSPF?"));
        // On this path the number is the whole id.
        QCOMPARE(added.questionNumber, std::optional<qint64>(fallback + 2));
    }

    // Neither the listing nor the check of the fallback id can be read: nothing is saved.
    void unreadableBackendFailsTheSave()
    {
        const QString exam = QString::fromUtf8("exam-") + QString::number(8);
        m_backend->failKeyListing = true;
        // Without reads the service cannot tell whether an id is free, so it must give up rather
        // than risk overwriting a question.
        m_backend->failReads = true;
        LogCapture log;
        try {
            Test::waitFor(service().saveQuestion(newQuestion(exam)));
            QFAIL("the save went through");
        } catch (const StateError &error) {
            QVERIFY2(error.message().contains(QStringLiteral("was not saved")), qPrintable(error.message()));
        }
        // Indexing creates an empty bank if there was none, so this check also works when nothing
        // was ever stored.
        QVERIFY(m_backend->stored[exam].empty());
    }

    void commentsAndDeletesRoute()
    {
        Comment c;
        c.text = QStringLiteral("nice");
        LogCapture log;
        Test::waitFor(service().addCommentToQuestion(QStringLiteral("supabase-x"), 3, c));
        Test::waitFor(service().deleteQuestion(QStringLiteral("mongodb-y"), 9));
        QCOMPARE(m_routed, (QStringList{QStringLiteral("supabase-x"), QStringLiteral("mongodb-y")}));
        QVERIFY(m_backend->calls.contains(QStringLiteral("comment nice")));
        QVERIFY(log.contains(QStringLiteral("🚦 [DatabaseService] deleteQuestion called for ID: 9")));
        // A callback may return no backend; the service has to report that as an error instead of
        // using the null pointer.
        DatabaseService unrouted(m_db, [](const QString &) { return std::shared_ptr<QuestionBackend>(); });
        QVERIFY_THROWS_EXCEPTION(NotConfiguredError, Test::waitFor(unrouted.getQuestionKeys(QStringLiteral("x"))));
    }

    void systemConfigDefaultsWhileMissing()
    {
        DatabaseService db = service();
        QCOMPARE(Test::waitFor(db.getSystemConfig()), DatabaseService::defaultSystemConfig());
        // Comparing the text also fixes the member order, with the settings provider first.
        QCOMPARE(DatabaseService::defaultSystemConfig().dump(),
                 R"({"activeSettingsProvider":"firebase","activeQuestionProvider":"firebase"})");

        auto stream = db.getSystemConfigStream();
        // The first value of the stream is the current state, with the defaults in place of the
        // missing node.
        QCOMPARE(Test::waitFor(stream->next()), DatabaseService::defaultSystemConfig());
        // The next value is requested before the write, so the change is awaited rather than
        // looked up later.
        auto changed = stream->next();
        Test::waitFor(db.updateSystemConfig(Json{{"activeQuestionProvider", "mongodb"}}));
        // Once the node exists it is returned as stored; the defaults are not merged in for the
        // absent settings provider.
        QCOMPARE(Test::waitFor(changed), (Json{{"activeQuestionProvider", "mongodb"}}));
        QCOMPARE(Test::waitFor(db.getSystemConfig()), (Json{{"activeQuestionProvider", "mongodb"}}));
        auto removed = stream->next();
        Test::waitFor(m_db->remove(QStringLiteral("systemConfig")));
        QCOMPARE(Test::waitFor(removed), DatabaseService::defaultSystemConfig());

        // The defaults cover a missing node, not a malformed one: text in place of an object is an
        // error.
        Test::waitFor(m_db->set(QStringLiteral("systemConfig"), Json("broken")));
        QVERIFY_THROWS_EXCEPTION(TypeFailure, Test::waitFor(db.getSystemConfig()));
    }

    void restrictedDefaults_data()
    {
        QTest::addColumn<QByteArray>("node");
        QTest::addColumn<UserRole>("role");
        QTest::addColumn<QByteArray>("expected"); // "null" for none
        const QByteArray flat = R"({"allowedDatabases":["firebase"],"requireBioAuth":true})";
        // A flat node carries the restrictions directly and applies to pending users. As the
        // following rows show, a publicTester member ends that use, viewers do not get the flat
        // form, and a member named after the role is returned alone.
        QTest::newRow("pending uses flat") << flat << UserRole::pending << flat;
        QTest::newRow("flat with publicTester") << QByteArray(R"({"allowedDatabases":["a"],"publicTester":{"allowDiscussion":true}})")
                                                << UserRole::pending << QByteArray("null");
        QTest::newRow("viewer never flat") << flat << UserRole::viewer << QByteArray("null");
        QTest::newRow("own node wins") << QByteArray(R"({"allowedDatabases":["a"],"viewer":{"allowDiscussion":true}})")
                                       << UserRole::viewer << QByteArray(R"({"allowDiscussion":true})");
        QTest::newRow("missing") << QByteArray("null") << UserRole::pending << QByteArray("null");
    }
    void restrictedDefaults()
    {
        QFETCH(QByteArray, node);
        QFETCH(UserRole, role);
        QFETCH(QByteArray, expected);
        Test::waitFor(m_db->set(QStringLiteral("restrictedDefaults"), parseJson(node)));
        const auto result = Test::waitFor(service().getRestrictedDefaults(role));
        // A missing result becomes JSON null, so it can be compared with the rows that expect
        // "null".
        QCOMPARE(result.value_or(Json()), parseJson(expected));
    }

    void testDevicesAreTheIds()
    {
        DatabaseService db = service();
        QCOMPARE(Test::waitFor(db.getTestDevices()), QStringList());
        Test::waitFor(db.registerTestDevice(QStringLiteral("ad-1"), QStringLiteral("Pixel")));
        Test::waitFor(db.registerTestDevice(QStringLiteral("ad-2"), QStringLiteral("iPad")));
        QCOMPARE(Test::waitFor(db.getTestDevices()), (QStringList{QStringLiteral("ad-1"), QStringLiteral("ad-2")}));
        // The device id is the key of the node, and the label and registration time are stored
        // beneath it.
        const Json device = Test::waitFor(m_db->get(QStringLiteral("systemConfig/testDevices/ad-2")));
        QCOMPARE(device["label"], Json("iPad"));
        QVERIFY(device["registeredAt"].is_number_integer());
    }

    void cloudRunSwitch_data()
    {
        QTest::addColumn<QByteArray>("value");
        QTest::addColumn<bool>("expected");
        // A missing switch means enabled. A stored value has to be the boolean true; the text
        // "true" counts as disabled.
        QTest::newRow("missing") << QByteArray("null") << true;
        QTest::newRow("true") << QByteArray("true") << true;
        QTest::newRow("false") << QByteArray("false") << false;
        QTest::newRow("text true") << QByteArray(R"("true")") << false;
    }
    void cloudRunSwitch()
    {
        QFETCH(QByteArray, value);
        QFETCH(bool, expected);
        Test::waitFor(m_db->set(QStringLiteral("app_config/isCloudRunEnabled"), parseJson(value)));
        DatabaseService db = service();
        QCOMPARE(Test::waitFor(db.isCloudRunEnabled()), expected);
        auto stream = db.enableAdkCloudRunStream();
        // The stream must apply the same rule as the single read.
        QCOMPARE(Test::waitFor(stream->next()), expected);
    }

    void settingsReadsWithoutDatabaseFallBack()
    {
        // Neither a database nor a routing callback: the switch falls back to enabled, and the AI
        // settings are logged and reported as absent. The system configuration has no such
        // fallback and throws.
        DatabaseService none(std::shared_ptr<RealtimeDatabase>(), {});
        QVERIFY(Test::waitFor(none.isCloudRunEnabled()));
        // Read without waiting: the stream already has its value when it is returned.
        QCOMPARE(none.enableAdkCloudRunStream()->value(), std::optional<bool>(true));
        LogCapture log;
        QCOMPARE(Test::waitFor(none.getGlobalAiConfig()), std::optional<Json>());
        QVERIFY(log.contains(QStringLiteral("\u26A0\uFE0F [DatabaseService] Error reading global AI config: ")));
        QVERIFY_THROWS_EXCEPTION(StateError, Test::waitFor(none.getSystemConfig()));
    }

    void globalAiConfigIsReplacedWhole()
    {
        DatabaseService db = service();
        // The old member would survive a merge, so its absence later shows that the node was
        // replaced.
        Test::waitFor(m_db->set(QStringLiteral("app_config/ai_settings"), Json{{"stale", 1}}));
        LogCapture log;
        // The first text is stored as the fallback model and the third as the main one. Both are
        // trimmed for storage, while the log line keeps the spaces as passed.
        Test::waitFor(db.setGlobalAiConfig(QStringLiteral(" gemini-2.5-pro "), 2048, QStringLiteral(" gemini-x "), 1.0));
        QVERIFY(log.messages().contains(QStringLiteral("✅ [DatabaseService] Global AI configuration updated in RTDB:  gemini-x ")));
        const auto stored = Test::waitFor(db.getGlobalAiConfig());
        QVERIFY(stored);
        QCOMPARE((*stored)["gemini_model_name"], Json("gemini-x"));
        QCOMPARE((*stored)["gemini_fallback_model"], Json("gemini-2.5-pro"));
        // A whole number such as 1.0 must remain a floating-point value in the stored JSON.
        QVERIFY((*stored)["ai_temperature"].is_number_float());
        QCOMPARE((*stored)["ai_max_tokens"], Json(2048));
        QVERIFY((*stored)["updated_at"].is_number_integer());
        QVERIFY(!stored->contains("stale"));

        // Unlike the system configuration, a malformed node here gives no value instead of an
        // exception.
        Test::waitFor(m_db->set(QStringLiteral("app_config/ai_settings"), Json("text")));
        QCOMPARE(Test::waitFor(db.getGlobalAiConfig()), std::optional<Json>());
    }

    void userRecords()
    {
        DatabaseService db = service();
        const QString uid = QStringLiteral("u1");
        QCOMPARE(Test::waitFor(db.getUserData(uid)), std::optional<Json>());
        auto stream = db.getUserStream(uid);
        // A missing user is delivered as an empty value, so a listener gets an answer at once.
        QCOMPARE(Test::waitFor(stream->next()), std::optional<Json>());

        auto changed = stream->next();
        Test::waitFor(db.updateUserInfo(uid, Json{{"email", "a@b.c"}, {"displayName", "A"}}));
        QCOMPARE(Test::waitFor(changed).value_or(Json())["email"], Json("a@b.c"));
        // Each update touches its own member. The display name written first must still be there
        // afterwards, which a replacement of the whole record would have removed.
        Test::waitFor(db.updateUserRole(uid, UserRole::internalTester));
        Test::waitFor(db.updateUserAllowedDatabases(uid, {QStringLiteral("firebase"), QStringLiteral("mongodb")}));
        Test::waitFor(db.updateUserBioAuthRequirement(uid, true));
        const QDateTime expiry = QDateTime::fromMSecsSinceEpoch(1767225600000);
        Test::waitFor(db.updateUserExpiryDate(uid, expiry));
        Json record = Test::waitFor(db.getUserData(uid)).value_or(Json());
        QCOMPARE(record["displayName"], Json("A"));
        QCOMPARE(record["role"], Json("internalTester"));
        QCOMPARE(record["allowedDatabases"], (Json{"firebase", "mongodb"}));
        QCOMPARE(record["requireBioAuth"], Json(true));
        // The expiry is stored as milliseconds since the epoch, the same number the date was built
        // from.
        QCOMPARE(record["expiryDate"], Json(1767225600000));

        // Clearing the expiry removes the member, so the record does not contain it even as null.
        Test::waitFor(db.updateUserExpiryDate(uid, std::nullopt));
        record = Test::waitFor(db.getUserData(uid)).value_or(Json());
        QVERIFY(!record.contains("expiryDate"));

        // A record that is not an object is an error, whereas a missing or deleted one gives no
        // value.
        Test::waitFor(m_db->set(QStringLiteral("users/u2"), Json(5)));
        QVERIFY_THROWS_EXCEPTION(TypeFailure, Test::waitFor(db.getUserData(QStringLiteral("u2"))));
        Test::waitFor(db.deleteUser(uid));
        QCOMPARE(Test::waitFor(db.getUserData(uid)), std::optional<Json>());
    }
};

SIMTRIAL_TEST_SUITE(DatabaseServiceTest);
#include "database_service_test.moc"
