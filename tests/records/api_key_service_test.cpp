/*
 * Exercises the key vault from prompt to stored list: who may add, read and delete keys, what is
 * written, and what happens when the store fails or holds damaged text. The vault is one shared
 * instance, so its store, authentication, owner and clock are replaced before each test and put
 * back afterwards. Tests change the account or the scripted answers between calls and then compare
 * the vault's replies with the raw contents of the inner store. Captured logs show that failures
 * are reported without giving away key texts.
 */
#include "records_fixture.h"

#include "platform/device_auth.h"
#include "services/api_key_service.h"
#include "support/fake_device_auth.h"
#include "support/log_capture.h"
#include "support/test_main.h"
#include "support/wait_for.h"

#include <QTest>

namespace {
// Stored as a key and then searched for in the captured console lines, which must not contain it.
const QString secret = QStringLiteral("AIzaSyDUMMYSECRET0123");
}

// The key vault over a secure store that yields on every call, with scripted device
// authentication and a switchable signed-in account.
class ApiKeyServiceTest : public QObject {
    Q_OBJECT

    std::shared_ptr<SlowSecureStore> m_store;
    // The store that was installed before the test, handed back by setInstance and reinstalled in
    // cleanup.
    std::shared_ptr<SecureStore> m_previousStore;
    std::shared_ptr<FakeDeviceAuth> m_auth;
    std::optional<QString> m_uid;
    ManualClock m_time;
    // The instance outlives each test, so anything set on it must be undone in cleanup.
    ApiKeyService &vault = ApiKeyService::instance();

    // Reads the list straight from the inner store, past the vault's owner filter and error
    // handling.
    Json storedList() const { return parseJson(m_store->inner.values().value(ApiKeyService::listKey)); }

private Q_SLOTS:
    void init()
    {
        m_store = std::make_shared<SlowSecureStore>();
        m_previousStore = SecureStore::setInstance(m_store);
        m_auth = std::make_shared<FakeDeviceAuth>();
        DeviceAuth::setInstance(m_auth);
        m_uid.reset();
        // The provider reads m_uid at the time of the call, so a test switches accounts just by
        // assigning it. No value means signed out, and keys then belong to the anonymous owner.
        ApiKeyService::setOwnerProvider([this] { return m_uid; });
        vault.setClock(&m_time);
    }
    void cleanup()
    {
        SecureStore::setInstance(m_previousStore);
        DeviceAuth::setInstance(nullptr);
        // The provider captures this object and the clock is one of its members; the shared vault
        // must not keep either after the test object is gone.
        ApiKeyService::setOwnerProvider({});
        vault.setClock(nullptr);
    }

    void linuxDefaultIsUnsupported()
    {
        UnsupportedDeviceAuth none;
        QVERIFY(!Test::waitFor(none.canCheckBiometrics()));
        QVERIFY(!Test::waitFor(none.isDeviceSupported()));
        QCOMPARE(Test::waitFor(none.authenticate(QStringLiteral("why"))), DeviceAuth::Result::Unsupported);
    }

    void authentication_data()
    {
        QTest::addColumn<bool>("supported");
        QTest::addColumn<DeviceAuth::Result>("answer");
        QTest::addColumn<int>("failure"); // 0 none, 1 missing facility, 2 other error
        QTest::addColumn<bool>("proceeds");
        // The scripted answer is a refusal, yet the action proceeds: without device support there
        // is no prompt, so the answer is not consulted.
        QTest::newRow("nothing to check with") << false << DeviceAuth::Result::Refused << 0 << true;
        QTest::newRow("granted") << true << DeviceAuth::Result::Granted << 0 << true;
        QTest::newRow("refused") << true << DeviceAuth::Result::Refused << 0 << false;
        QTest::newRow("unsupported") << true << DeviceAuth::Result::Unsupported << 0 << true;
        // In the two failing rows the scripted answer is Granted, so the exception alone decides:
        // a missing plugin lets the user through, another error blocks.
        QTest::newRow("missing facility") << true << DeviceAuth::Result::Granted << 1 << true;
        QTest::newRow("locked out") << true << DeviceAuth::Result::Granted << 2 << false;
    }
    void authentication()
    {
        QFETCH(bool, supported);
        QFETCH(DeviceAuth::Result, answer);
        QFETCH(int, failure);
        QFETCH(bool, proceeds);
        m_auth->supported = supported;
        m_auth->answer = answer;
        if (failure == 1)
            m_auth->failure = std::make_exception_ptr(MissingPluginException(QStringLiteral("authenticate"), QStringLiteral("local_auth")));
        else if (failure == 2)
            m_auth->failure = std::make_exception_ptr(AppError(QStringLiteral("PlatformException(LockedOut)")));

        QCOMPARE(Test::waitFor(vault.authenticateUser()), proceeds);
        // Compared before the add below, which may prompt again. A prompt that ends in an
        // exception is still recorded.
        QCOMPARE(m_auth->prompts, supported ? QStringList{ApiKeyService::authReason} : QStringList{});

        // Adding follows the same decision.
        bool added = true;
        try {
            Test::waitFor(vault.addMultiApiKey(secret));
        } catch (const AppError &e) {
            added = false;
            QCOMPARE(e.message(), QStringLiteral("Biometric authentication required to add secure keys."));
        }
        QCOMPARE(added, proceeds);
        // Now the prompt is refused in every row. With true, the listing asks for authentication,
        // and a refusal gives an empty list rather than an exception. Without device support
        // nothing is asked, so the one key just added is returned.
        m_auth->answer = DeviceAuth::Result::Refused;
        m_auth->failure = nullptr;
        const auto listed = Test::waitFor(vault.getUserApiKeys(true));
        QCOMPARE(listed.size(), supported ? 0 : 1);
    }

    void storedFormAndDuplicates()
    {
        LogCapture log;
        // Keys are trimmed before they are compared and stored, so the second add is a duplicate
        // and leaves one entry.
        Test::waitFor(vault.addMultiApiKey(QStringLiteral(" k ")));
        Test::waitFor(vault.addMultiApiKey(QStringLiteral("k")));
        QVERIFY(log.contains(QStringLiteral("ℹ️ [ApiKeyService] Key already exists for this user")));
        // Duplicates are judged per owner: the same text under another account becomes a second
        // entry.
        m_uid = QStringLiteral("uid-b");
        Test::waitFor(vault.addMultiApiKey(QStringLiteral("k")));

        const Json list = storedList();
        QCOMPARE(list.size(), size_t(2));
        // The creation time is written as local time with milliseconds and no zone. Reading it
        // back as local time must give the same instant, which the last check confirms.
        const QString created = QDateTime::fromMSecsSinceEpoch(ManualClock::DefaultStart).toString(QStringLiteral("yyyy-MM-ddTHH:mm:ss.zzz"));
        QCOMPARE(list[0].dump(), Json({{"id", "key_" + std::to_string(ManualClock::DefaultStart)},
                                      {"key", "k"},
                                      {"ownerUid", "ccna-anonymous"},
                                      {"createdAt", toStd(created)}})
                                     .dump());
        QCOMPARE(list[1]["ownerUid"], Json("uid-b"));
        // Same millisecond, still an id of its own.
        QVERIFY(list[1]["id"] != list[0]["id"]);
        const auto read = GeminiApiKey::fromJson(list[0]);
        QCOMPARE(read.createdAt, QDateTime::fromMSecsSinceEpoch(ManualClock::DefaultStart));
    }

    void ownerFiltering()
    {
        Test::waitFor(vault.addMultiApiKey(QStringLiteral("anon-key")));
        m_uid = QStringLiteral("uid-a");
        m_time.advance(std::chrono::milliseconds(5));
        Test::waitFor(vault.addMultiApiKey(QStringLiteral("a-key-1")));
        m_time.advance(std::chrono::milliseconds(5));
        Test::waitFor(vault.addMultiApiKey(QStringLiteral("a-key-2")));

        auto own = Test::waitFor(vault.getUserApiKeys());
        QCOMPARE(own.size(), 2);
        QCOMPARE(own[0].key, QStringLiteral("a-key-1"));
        QCOMPARE(own[1].key, QStringLiteral("a-key-2"));
        // With several keys of its own, the account gets the one added first.
        QCOMPARE(Test::waitFor(vault.getUserApiKey()), std::optional<QString>(QStringLiteral("a-key-1")));

        // Another account's id is not deleted, whoever asks.
        m_uid.reset();
        // The id has to be fetched while signed out, since uid-a does not see the anonymous key.
        const QString anonId = Test::waitFor(vault.getUserApiKeys()).first().id;
        m_uid = QStringLiteral("uid-a");
        Test::waitFor(vault.deleteMultiApiKey(anonId));
        // The refused deletion raises no error; the list just keeps its three entries.
        QCOMPARE(storedList().size(), size_t(3));
        LogCapture log;
        Test::waitFor(vault.deleteMultiApiKey(own[0].id));
        QVERIFY(log.contains(QStringLiteral("✅ [ApiKeyService] Secure API Key %1 deleted").arg(own[0].id)));
        own = Test::waitFor(vault.getUserApiKeys());
        QCOMPARE(own.size(), 1);
        QCOMPARE(own[0].key, QStringLiteral("a-key-2"));
        m_uid.reset();
        QCOMPARE(Test::waitFor(vault.getUserApiKeys()).size(), 1);

        m_auth->supported = true;
        m_auth->answer = DeviceAuth::Result::Refused;
        // The caller is signed out and owns this key, so the refused prompt is what stops the
        // deletion, and the two remaining entries stay.
        QVERIFY_THROWS_EXCEPTION(AppError, Test::waitFor(vault.deleteMultiApiKey(anonId)));
        QCOMPARE(storedList().size(), size_t(2));
    }

    void legacyKeyFallback()
    {
        Test::waitFor(m_store->inner.write(ApiKeyService::legacyKey, QStringLiteral("legacy")));
        m_uid = QStringLiteral("uid-a");
        Test::waitFor(vault.addMultiApiKey(QStringLiteral("theirs")));
        m_uid = QStringLiteral("uid-b");
        // The list holds a key, but it belongs to uid-a; only the single-key read falls back to
        // the legacy entry.
        QCOMPARE(Test::waitFor(vault.getUserApiKeys()).size(), 0);
        QCOMPARE(Test::waitFor(vault.getUserApiKey()), std::optional<QString>(QStringLiteral("legacy")));
        // An empty legacy entry counts as no key.
        Test::waitFor(m_store->inner.write(ApiKeyService::legacyKey, QString()));
        QCOMPARE(Test::waitFor(vault.getUserApiKey()), std::optional<QString>());
        // A failed read is logged and also gives no key, so the caller sees no exception.
        m_store->failReads = true;
        LogCapture log;
        QCOMPARE(Test::waitFor(vault.getUserApiKey()), std::optional<QString>());
        QVERIFY(log.contains(QStringLiteral("❌ [ApiKeyService] Error reading legacy/fallback user API key: PlatformException(read failed)")));
    }

    void concurrentAddsBothSurvive()
    {
        // All three calls start before any is awaited. Each works on the same stored list, and the
        // store yields in between, so without taking turns one add could write back a list that
        // lacks the other's key. The deletion names an unknown id and must not disturb either.
        auto first = vault.addMultiApiKey(QStringLiteral("key-one"));
        auto second = vault.addMultiApiKey(QStringLiteral("key-two"));
        auto third = vault.deleteMultiApiKey(QStringLiteral("key_0"));
        Test::waitFor(first);
        Test::waitFor(second);
        Test::waitFor(third);
        const auto keys = Test::waitFor(vault.getUserApiKeys());
        QCOMPARE(keys.size(), 2);
        QCOMPARE(keys[0].key, QStringLiteral("key-one"));
        QCOMPARE(keys[1].key, QStringLiteral("key-two"));
    }

    void unreadableListIsKeptAndNotLogged_data()
    {
        // Each damaged text contains the secret, so an error message that quoted its input would
        // expose it in the log.
        QTest::addColumn<QString>("stored");
        QTest::newRow("not JSON") << QStringLiteral("[{\"id\":\"key_1\",\"key\":\"") + secret;
        QTest::newRow("element lacks a member") << QStringLiteral("[{\"id\":\"key_1\",\"key\":\"") + secret + QStringLiteral("\"}]");
        QTest::newRow("not a list") << QStringLiteral("{\"key\":\"") + secret + QStringLiteral("\"}");
    }
    void unreadableListIsKeptAndNotLogged()
    {
        QFETCH(QString, stored);
        Test::waitFor(m_store->inner.write(ApiKeyService::listKey, stored));
        LogCapture log;
        QCOMPARE(Test::waitFor(vault.getUserApiKeys()).size(), 0);
        QVERIFY(log.contains(QStringLiteral("❌ [ApiKeyService] Error reading user API keys: ")));
        // Reading tolerates a damaged list, but adding and deleting must fail: writing a new list
        // here would destroy the keys still in the old text. The stored text is therefore expected
        // unchanged.
        QVERIFY_THROWS_EXCEPTION(AppError, Test::waitFor(vault.addMultiApiKey(QStringLiteral("new-key"))));
        QVERIFY(log.contains(QStringLiteral("❌ [ApiKeyService] Error adding secure API key: ")));
        QVERIFY_THROWS_EXCEPTION(AppError, Test::waitFor(vault.deleteMultiApiKey(QStringLiteral("key_1"))));
        QCOMPARE(m_store->inner.values().value(ApiKeyService::listKey), stored);
        for (const QString &line : log.console())
            QVERIFY2(!line.contains(secret) && !line.contains(QStringLiteral("new-key")), qPrintable(line));
    }

    void storeFailuresGiveNeutralResults()
    {
        Test::waitFor(vault.addMultiApiKey(secret));
        m_store->failReads = true;
        LogCapture log;
        QCOMPARE(Test::waitFor(vault.getUserApiKeys(true)).size(), 0);
        QCOMPARE(Test::waitFor(vault.getUserApiKey()), std::optional<QString>());
        m_store->failReads = false;
        m_store->failWrites = true;
        QVERIFY_THROWS_EXCEPTION(AppError, Test::waitFor(vault.addMultiApiKey(QStringLiteral("other"))));
        // After the failed write the vault still reports just the first key, so the rejected one
        // is not kept in memory either.
        QCOMPARE(Test::waitFor(vault.getUserApiKeys()).size(), 1);
        for (const QString &line : log.console())
            QVERIFY2(!line.contains(secret), qPrintable(line));
    }

    void blankKeyDoesNothing()
    {
        // Support is switched on so that a prompt would be recorded. A blank key has to return
        // before the prompt and before any write.
        m_auth->supported = true;
        Test::waitFor(vault.addMultiApiKey(QStringLiteral("   ")));
        QVERIFY(m_auth->prompts.isEmpty());
        QVERIFY(!m_store->inner.values().contains(ApiKeyService::listKey));
    }
};

SIMTRIAL_TEST_SUITE(ApiKeyServiceTest);
#include "api_key_service_test.moc"
