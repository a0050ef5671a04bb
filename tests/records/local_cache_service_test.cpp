/*
 * Checks which value LocalCacheService returns when several sources could supply it, and what it
 * writes to the secure store. A test plants an override in an in-memory store and a record at
 * app_config/ai_settings in the database, then asks the service and compares the answer. The
 * service is a singleton that works on whatever store and default database are installed, so
 * init() exchanges both before each test row and cleanup() puts the old state back. Asynchronous
 * calls are run to completion by Test::waitFor, so the steps of a test happen strictly in the
 * order written.
 */
#include "records_fixture.h"

#include "services/database_service.h"
#include "services/local_cache_service.h"
#include "services/remote_config_service.h"
#include "support/log_capture.h"
#include "support/test_main.h"
#include "support/wait_for.h"

#include <QTest>

// Local overrides over the shared record over remote configuration (here its
// built-in defaults), in the secure store and a local database file.
class LocalCacheServiceTest : public QObject {
    Q_OBJECT

    QTemporaryDir m_dir;
    // Replaced by init() for each row and also installed as the default database, so a record
    // written through this pointer is the one the service reads.
    std::shared_ptr<LocalRealtimeDatabase> m_db;
    // Held by its concrete type so that tests can reach inner directly and switch the failure
    // flags; the service sees it only as the installed SecureStore.
    std::shared_ptr<SlowSecureStore> m_store;
    // The store that was installed before init(), kept so that the replacement does not outlive
    // the test.
    std::shared_ptr<SecureStore> m_previousStore;
    // The same object serves all tests, so isolation comes from exchanging the store and database
    // under it, not from a new service.
    LocalCacheService &cache = LocalCacheService::instance();

    // Stores the shared record from JSON text. Writing null to a realtime database removes the
    // node, so the text "null" lets a row express a missing record in the same way as a present
    // one.
    void setRecord(const QByteArray &record)
    {
        Test::waitFor(m_db->set(QStringLiteral("app_config/ai_settings"), parseJson(record)));
    }
    // Writes through inner instead of the outer store, so the value is planted without suspension
    // and regardless of failWrites. An empty optional writes nothing; the key is then absent only
    // because init() supplied a fresh store.
    void setOverride(const QString &key, const std::optional<QString> &value)
    {
        if (value)
            Test::waitFor(m_store->inner.write(key, *value));
    }

private Q_SLOTS:
    // Runs once before the first test. The expected defaults are the built-in ones, so remote
    // configuration left over from earlier use in the same process has to be dropped first.
    void initTestCase()
    {
        RemoteConfigService::resetInstance();
    }
    // QtTest calls this before each test function and, for data-driven tests, before each row, so
    // rows do not see each other's overrides or records.
    void init()
    {
        // Function name and row tag together name the file, for example
        // "modelResolution-auto_skipped". A test without rows has no tag, so its name simply ends
        // in "-".
        m_db = makeLocalDatabase(m_dir, QStringLiteral("%1-%2").arg(QString::fromLatin1(QTest::currentTestFunction()),
                                                                    QString::fromLatin1(QTest::currentDataTag()).replace(u' ', u'_')));
        DatabaseService::setDefaultDatabase(m_db);
        m_store = std::make_shared<SlowSecureStore>();
        m_previousStore = SecureStore::setInstance(m_store);
    }
    // Runs after a failed check too, since a failing QCOMPARE only returns from the test function;
    // the global store and database are restored either way.
    void cleanup()
    {
        SecureStore::setInstance(m_previousStore);
        DatabaseService::setDefaultDatabase(nullptr);
    }

    // An override that is blank, "auto" or "default" counts as no choice, and so does a record
    // that says "default". The search then moves on to the next source and ends at the remote
    // default.
    void modelResolution_data()
    {
        QTest::addColumn<std::optional<QString>>("override");
        QTest::addColumn<QByteArray>("record");
        QTest::addColumn<QString>("expected");
        using O = std::optional<QString>;
        const QString remote = RemoteConfigService::defaultModelName;
        // Both sources offer a name here. The override wins, and its surrounding spaces are
        // removed before it is returned.
        QTest::newRow("override trimmed") << O(QStringLiteral("  my-model ")) << QByteArray(R"({"gemini_model_name":"rec"})") << "my-model";
        QTest::newRow("auto skipped") << O(QStringLiteral("auto")) << QByteArray(R"({"gemini_model_name":" rec "})") << "rec";
        QTest::newRow("default skipped") << O(QStringLiteral("default")) << QByteArray("null") << remote;
        QTest::newRow("blank skipped") << O(QStringLiteral("   ")) << QByteArray(R"({"gemini_model_name":"default"})") << remote;
        QTest::newRow("record only") << O() << QByteArray(R"({"gemini_model_name":"rec"})") << "rec";
        // A record that is a bare JSON string has no members to look up. It is treated as missing
        // and does not raise an error.
        QTest::newRow("record not a map") << O() << QByteArray(R"("rec")") << remote;
        QTest::newRow("nothing") << O() << QByteArray("null") << remote;
    }
    void modelResolution()
    {
        QFETCH(std::optional<QString>, override);
        QFETCH(QByteArray, record);
        QFETCH(QString, expected);
        setOverride(LocalCacheService::modelKey, override);
        setRecord(record);
        QCOMPARE(Test::waitFor(cache.getSelectedModel()), expected);
    }

    // Takes the fallback model through its sources one at a time. The primary override and the
    // record's gemini_model_name are present from the start to show that neither leaks in: the
    // first answer is "rec-fallback", then the override "mine" wins, and with record and override
    // both gone the built-in fallback model is left.
    void fallbackModelUsesItsOwnKeys()
    {
        setOverride(LocalCacheService::modelKey, QStringLiteral("primary"));
        setRecord(R"({"gemini_model_name":"rec","gemini_fallback_model":"rec-fallback"})");
        QCOMPARE(Test::waitFor(cache.getSelectedFallbackModel()), QStringLiteral("rec-fallback"));
        setOverride(LocalCacheService::fallbackModelKey, QStringLiteral("mine"));
        QCOMPARE(Test::waitFor(cache.getSelectedFallbackModel()), QStringLiteral("mine"));
        setRecord("null");
        Test::waitFor(m_store->inner.remove(LocalCacheService::fallbackModelKey));
        QCOMPARE(Test::waitFor(cache.getSelectedFallbackModel()), RemoteConfigService::defaultFallbackModel);
    }

    // Accepted temperatures run from 0 to 1 with both ends included. An override is text and is
    // parsed after trimming, while a record must hold a JSON number, so 0.3 in quotes is not
    // converted.
    void temperatureResolution_data()
    {
        QTest::addColumn<std::optional<QString>>("override");
        QTest::addColumn<QByteArray>("record");
        QTest::addColumn<double>("expected");
        using O = std::optional<QString>;
        QTest::newRow("override") << O(QStringLiteral(" 0.7 ")) << QByteArray(R"({"ai_temperature":0.2})") << 0.7;
        // Zero is a real choice and must not be mistaken for a missing value: the result is 0.0
        // although the record offers 0.2.
        QTest::newRow("zero accepted") << O(QStringLiteral("0")) << QByteArray(R"({"ai_temperature":0.2})") << 0.0;
        QTest::newRow("one accepted") << O(QStringLiteral("1")) << QByteArray("null") << 1.0;
        // A value out of range is dropped, not clamped: 1.5 does not become 1.0 but gives way to
        // the record's 0.2.
        QTest::newRow("1.5 falls through") << O(QStringLiteral("1.5")) << QByteArray(R"({"ai_temperature":0.2})") << 0.2;
        QTest::newRow("not a number") << O(QStringLiteral("warm")) << QByteArray(R"({"ai_temperature":1})") << 1.0;
        QTest::newRow("record out of range") << O() << QByteArray(R"({"ai_temperature":1.2})") << RemoteConfigService::defaultTemperature;
        QTest::newRow("record text") << O() << QByteArray(R"({"ai_temperature":"0.3"})") << RemoteConfigService::defaultTemperature;
    }
    void temperatureResolution()
    {
        QFETCH(std::optional<QString>, override);
        QFETCH(QByteArray, record);
        QFETCH(double, expected);
        setOverride(LocalCacheService::temperatureKey, override);
        setRecord(record);
        // QCOMPARE compares doubles with a tolerance relative to their size, so the row that
        // expects 0.0 passes only for an exact zero.
        QCOMPARE(Test::waitFor(cache.getAiTemperature()), expected);
    }

    // The limit must be above zero, so 0 means no choice here, unlike the temperature, where it is
    // valid. A quoted number is again accepted as an override but not in the record.
    void maxTokensResolution_data()
    {
        QTest::addColumn<std::optional<QString>>("override");
        QTest::addColumn<QByteArray>("record");
        QTest::addColumn<qint64>("expected");
        using O = std::optional<QString>;
        QTest::newRow("override") << O(QStringLiteral(" 100 ")) << QByteArray(R"({"ai_max_tokens":2048})") << qint64(100);
        // Two steps in one row: the override 0 is rejected, and the record's 2048.9 is then cut to
        // 2048, not rounded up to 2049.
        QTest::newRow("zero falls through, real cut") << O(QStringLiteral("0")) << QByteArray(R"({"ai_max_tokens":2048.9})") << qint64(2048);
        QTest::newRow("record zero") << O() << QByteArray(R"({"ai_max_tokens":0})") << RemoteConfigService::defaultMaxTokens;
        QTest::newRow("record text") << O() << QByteArray(R"({"ai_max_tokens":"4096"})") << RemoteConfigService::defaultMaxTokens;
    }
    void maxTokensResolution()
    {
        QFETCH(std::optional<QString>, override);
        QFETCH(QByteArray, record);
        QFETCH(qint64, expected);
        setOverride(LocalCacheService::maxTokensKey, override);
        setRecord(record);
        QCOMPARE(Test::waitFor(cache.getAiMaxTokens()), expected);
    }

    // Ties the writing side to the reading side: the cache must find what DatabaseService stored,
    // under the path and member names DatabaseService chose. No override is set, so the answers
    // come from that record.
    void sharedRecordWrittenThroughDatabaseApplies()
    {
        DatabaseService db;
        Test::waitFor(db.setGlobalAiConfig(QStringLiteral("fb"), 1024, QStringLiteral("gemini-shared"), 1.0));
        QCOMPARE(Test::waitFor(cache.getSelectedModel()), QStringLiteral("gemini-shared"));
        QCOMPARE(Test::waitFor(cache.getAiTemperature()), 1.0);
        QCOMPARE(Test::waitFor(cache.getAiMaxTokens()), qint64(1024));
    }

    // The store holds only strings, so each save formats its value. A whole temperature keeps one
    // decimal, 1 becoming "1.0", while a token limit stays a plain integer.
    void overridesAreWrittenAsText()
    {
        LogCapture log;
        Test::waitFor(cache.saveAiTemperature(1));
        Test::waitFor(cache.saveAiMaxTokens(512));
        // The name is trimmed for storage, but the log line checked below carries the text as it
        // was given, spaces included.
        Test::waitFor(cache.saveSelectedModel(QStringLiteral(" gemini-x ")));
        QCOMPARE(m_store->inner.values().value(LocalCacheService::temperatureKey), QStringLiteral("1.0"));
        QCOMPARE(m_store->inner.values().value(LocalCacheService::maxTokensKey), QStringLiteral("512"));
        QCOMPARE(m_store->inner.values().value(LocalCacheService::modelKey), QStringLiteral("gemini-x"));
        QVERIFY(log.messages().contains(QStringLiteral("✅ [LocalCacheService] Saved AI temperature: 1.0")));
        QVERIFY(log.messages().contains(QStringLiteral("✅ [LocalCacheService] Saved selected model:  gemini-x ")));
        Test::waitFor(cache.saveAiTemperature(0.7));
        QCOMPARE(m_store->inner.values().value(LocalCacheService::temperatureKey), QStringLiteral("0.7"));
    }

    // The flag tells whether an override is stored, not whether it has an effect: "auto" sets it
    // although the model still resolves to the record's "rec".
    void overridesFlagAndClearing()
    {
        setOverride(LocalCacheService::modelKey, QStringLiteral("auto"));
        setRecord(R"({"gemini_model_name":"rec"})");
        QVERIFY(Test::waitFor(cache.hasLocalAiOverrides()));
        QCOMPARE(Test::waitFor(cache.getSelectedModel()), QStringLiteral("rec"));
        // Adds a second kind of override, so that clearing is shown to remove more than the model
        // key.
        Test::waitFor(cache.saveAiMaxTokens(5));
        LogCapture log;
        Test::waitFor(cache.clearLocalAiOverrides());
        QVERIFY(m_store->inner.values().isEmpty());
        QVERIFY(!Test::waitFor(cache.hasLocalAiOverrides()));
        QVERIFY(log.contains(QStringLiteral("🧹 [LocalCacheService] Cleared local AI model overrides")));
    }

    // When the store refuses reads, the service acts as if no override existed: the record's model
    // and token limit still apply, the flag is false and a local text is absent.
    void storeFailuresGiveNeutralResults()
    {
        setOverride(LocalCacheService::modelKey, QStringLiteral("mine"));
        setRecord(R"({"gemini_model_name":"rec","ai_max_tokens":77})");
        // The failure flags are set after the override "mine" is planted, so the override exists
        // and is passed over only because reading it throws.
        m_store->failReads = true;
        m_store->failWrites = true;
        LogCapture log;
        QCOMPARE(Test::waitFor(cache.getSelectedModel()), QStringLiteral("rec"));
        QVERIFY(log.contains(QStringLiteral("❌ [LocalCacheService] Error reading selected model: PlatformException(read failed)")));
        QCOMPARE(Test::waitFor(cache.getAiMaxTokens()), qint64(77));
        QVERIFY(!Test::waitFor(cache.hasLocalAiOverrides()));
        QCOMPARE(Test::waitFor(cache.getLocalLearnEnglish(QStringLiteral("e"), 1)), std::optional<QString>());
        // Override writes swallow; text writes pass the failure on.
        Test::waitFor(cache.saveSelectedModel(QStringLiteral("x")));
        Test::waitFor(cache.clearLocalAiOverrides());
        QVERIFY(log.contains(QStringLiteral("❌ [LocalCacheService] Error saving selected model: PlatformException(write failed)")));
        QVERIFY_THROWS_EXCEPTION(AppError, Test::waitFor(cache.saveLocalLearnEnglish(QStringLiteral("e"), 1, QStringLiteral("t"))));
        QVERIFY_THROWS_EXCEPTION(AppError, Test::waitFor(cache.saveLocalLangExplanation(QStringLiteral("e"), 1, QStringLiteral("ja"), QStringLiteral("t"))));
    }

    // The backend prefix is taken off the exam id before the key is built, so a text saved under
    // one prefix is found under another or under none. The key consists of a fixed start, the bare
    // exam id, the question number and, for explanations, the language.
    void localTextsAreSharedAcrossBackendPrefixes()
    {
        LogCapture log;
        Test::waitFor(cache.saveLocalLearnEnglish(QStringLiteral("mongodb-powersync-cisco-200-301"), 5, QStringLiteral("  note  ")));
        QCOMPARE(Test::waitFor(cache.getLocalLearnEnglish(QStringLiteral("cisco-200-301"), 5)), std::optional<QString>(QStringLiteral("note")));
        QVERIFY(m_store->inner.values().contains(QStringLiteral("local_learn_english_cisco-200-301_5")));
        QVERIFY(log.contains(QStringLiteral("✅ [LocalCacheService] Saved local English learning explanation for Q5")));

        Test::waitFor(cache.saveLocalLangExplanation(QStringLiteral("supabase-cisco-200-301"), 5, QStringLiteral("zh-TW"), QStringLiteral(" text ")));
        QCOMPARE(Test::waitFor(cache.getLocalLangExplanation(QStringLiteral("mongodb-cisco-200-301"), 5, QStringLiteral("zh-TW"))),
                 std::optional<QString>(QStringLiteral("text")));
        QVERIFY(m_store->inner.values().contains(QStringLiteral("local_lang_explanation_cisco-200-301_5_zh-TW")));

        // Texts of the exam id are never read as placeholders.
        Test::waitFor(cache.saveLocalLangExplanation(QStringLiteral("exam%2%3"), 7, QStringLiteral("ja"), QStringLiteral("t")));
        // If the key were filled in by successive replacements, the "%2" and "%3" inside the exam
        // id would be taken for later arguments. They must appear in the key literally.
        QVERIFY(m_store->inner.values().contains(QStringLiteral("local_lang_explanation_exam%2%3_7_ja")));
        Test::waitFor(cache.saveLocalLearnEnglish(QStringLiteral("exam%2"), 7, QStringLiteral("n")));
        QVERIFY(m_store->inner.values().contains(QStringLiteral("local_learn_english_exam%2_7")));
        // Saving an empty text removes the entry. These two have to go for the check of an empty
        // store at the end to hold.
        Test::waitFor(cache.saveLocalLangExplanation(QStringLiteral("exam%2%3"), 7, QStringLiteral("ja"), QString()));
        Test::waitFor(cache.saveLocalLearnEnglish(QStringLiteral("exam%2"), 7, QString()));

        // The blank check comes after trimming, so three spaces delete the note and do not store a
        // blank one.
        Test::waitFor(cache.saveLocalLearnEnglish(QStringLiteral("cisco-200-301"), 5, QStringLiteral("   ")));
        QCOMPARE(Test::waitFor(cache.getLocalLearnEnglish(QStringLiteral("cisco-200-301"), 5)), std::optional<QString>());
        Test::waitFor(cache.saveLocalLangExplanation(QStringLiteral("cisco-200-301"), 5, QStringLiteral("zh-TW"), QString()));
        // Also shows that removal builds the same keys as saving: an entry left under another
        // spelling would be found here.
        QVERIFY(m_store->inner.values().isEmpty());
    }
};

SIMTRIAL_TEST_SUITE(LocalCacheServiceTest);
#include "local_cache_service_test.moc"
