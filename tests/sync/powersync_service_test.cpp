#include "sync_test_util.h"

#include "core/clock.h"
#include "core/errors.h"
#include "core/http_client.h"
#include "core/secure_store.h"
#include "platform/sqlcipher/sqlcipher_database.h"
#include "services/powersync_service.h"
#include "support/fake_device_auth.h"
#include "support/fake_peer.h"
#include "support/test_main.h"
#include "support/wait_for.h"

#include <QCoro/QCoroTimer>
#include <QFile>
#include <QPointer>
#include <QTimer>
#include <QTemporaryDir>
#include <QDir>
#include <QFileInfo>
#include <QTest>
#include <array>

using namespace std::chrono_literals;

namespace {

const QString kPartA = QStringLiteral("AAECAwQFBgcICQoLDA0ODxAREhMUFRYXGBkaGxwdHh8=");

AppUser member(bool requireBioAuth)
{
    AppUser user;
    user.account.uid = QStringLiteral("uid-1");
    user.role = UserRole::internalTester;
    user.requireBioAuth = requireBioAuth;
    return user;
}

// The secure store, closed on demand as a keyring that will not open leaves it.
class ClosableSecureStore : public MemorySecureStore {
public:
    bool closed = false;
    QCoro::Task<void> write(QString key, QString value) override
    {
        if (closed)
            throw AppError(QStringLiteral("OS keyring: unlock cancelled"));
        co_await MemorySecureStore::write(key, value);
    }
};

} // namespace

class PowerSyncServiceTest : public QObject {
    Q_OBJECT

    // Four loopback instances, a key service, a signed-in account and fake time.
    struct Fixture {
        QTemporaryDir documents;
        ManualClock time;
        HttpClient http;
        std::array<std::unique_ptr<FakeSyncService>, 4> instances;
        FakePeer keyService;
        QString secret = QStringLiteral("server-part-one");
        std::shared_ptr<ClosableSecureStore> store = std::make_shared<ClosableSecureStore>();
        FakeDeviceAuth deviceAuth;
        std::optional<AuthAccount> account = AuthAccount{};
        std::optional<AppUser> profile = member(false);
        std::optional<QString> token = QStringLiteral("id-token-xyz");
        QList<QPointer<QTimer>> pendingProfiles;
        // Which instances have an address when makeService gives addresses.
        std::array<bool, 4> configured{true, true, true, true};

        Fixture()
        {
            account->uid = QStringLiteral("uid-1");
            for (auto &instance : instances) {
                instance = std::make_unique<FakeSyncService>();
                instance->setScript(firstCheckpointScript());
            }
            keyService.on("GET", QStringLiteral("/functions/v1/get-db-secret"), [this](const FakeRequest &) {
                return FakeResponse::json(Json{{"secret", toStd(secret)}});
            });
        }

        // Lets the profile waits the service gave up on end, so their frames are freed.
        ~Fixture()
        {
            for (const QPointer<QTimer> &timer : std::as_const(pendingProfiles))
                if (timer)
                    timer->start(0);
            QTest::qWait(10);
        }

        // Modes must be set before: a refusing instance has another address.
        std::unique_ptr<PowerSyncService> makeService(bool withAddresses = true)
        {
            PowerSyncService::Config config;
            for (size_t i = 0; i < instances.size(); ++i)
                config.instanceEndpoints << (withAddresses && configured[i] ? instances[i]->endpoint() : QString());
            config.keyServiceUrl = keyService.origin();
            config.keyServiceApiKey = QStringLiteral("public-anon-key");
            config.firstStartKeyPart = QStringLiteral("first_start_placeholder");
            config.errorKeyPart = QStringLiteral("error_placeholder");
            config.exceptionKeyPart = QStringLiteral("exception_placeholder");
            config.documentsDirectory = documents.path();
            PowerSyncService::Dependencies deps;
            deps.store = store.get();
            deps.deviceAuth = &deviceAuth;
            deps.http = &http;
            deps.clock = &time;
            deps.timers = &time;
            deps.currentAccount = [this] { return account; };
            deps.currentProfile = [this] { return profile; };
            deps.nextProfile = [this]() -> QCoro::Task<std::optional<AppUser>> {
                QTimer never; // the profile never arrives (until the fixture ends)
                pendingProfiles << &never;
                never.start(24h);
                co_await never;
                co_return std::nullopt;
            };
            deps.idToken = [this]() -> QCoro::Task<std::optional<QString>> { co_return std::optional<QString>(token); };
            return std::make_unique<PowerSyncService>(config, deps);
        }

        QString stored(const char *key) const { return store->values().value(QString::fromLatin1(key)); }
        QString dbPath() const { return documents.filePath(QStringLiteral("powersync.db")); }
        int requests(int i) const { return int(instances[i]->streamRequests().size()); }
    };

    static bool logged(const PowerSyncService &s, const QString &text)
    {
        for (const QString &line : s.logs())
            if (line.contains(text))
                return true;
        return false;
    }

    static void initializeOnline(PowerSyncService &service)
    {
        Test::waitFor(service.initialize());
        QVERIFY(service.isInitialized());
    }
    // Online, and the first checkpoint applied.
    static void initializeAndSync(PowerSyncService &service)
    {
        initializeOnline(service);
        QVERIFY(pumpUntil([&] { return service.syncClient() && service.syncClient()->hasSynced(); }));
    }

private Q_SLOTS:
    void initTestCase() { QStandardPaths::setTestModeEnabled(true); }

    void combinesKeyParts_data()
    {
        QTest::addColumn<QString>("partA");
        QTest::addColumn<QString>("partB");
        QTest::addColumn<QString>("key");
        QTest::newRow("ascii part B") << kPartA << "server_secret_part" << "c2RwdWF3WXRtanhueFJ-bmJlYXZmY3NlR2p_eG54akA=";
        QTest::newRow("one byte repeated") << "__________________________________________8=" << "x"
                                           << "h4eHh4eHh4eHh4eHh4eHh4eHh4eHh4eHh4eHh4eHh4c=";
        QTest::newRow("multi-byte UTF-8") << "ZGVmZ2hpamtsbW5vcHFyc3R1dnd4eXp7fH1-f4CBgoM=" << QString::fromUtf8("ключ-€")
                                          << "tN-23Lnnu-xBj-zDoMuiyKX7p_BVm_jXrMeuxFEPUwQ=";
        QTest::newRow("part B longer than 32") << "BwcHBwcHBwcHBwcHBwcHBwcHBwcHBwcHBwcHBwcHBwc=" << QString(40, QLatin1Char('a'))
                                               << "ZmZmZmZmZmZmZmZmZmZmZmZmZmZmZmZmZmZmZmZmZmY=";
    }
    void combinesKeyParts()
    {
        QFETCH(QString, partA);
        QFETCH(QString, partB);
        QFETCH(QString, key);
        const QString combined = PowerSyncService::_combineKeyParts(partA, partB);
        QCOMPARE(combined, key);
        QCOMPARE(combined.size(), 44);
    }

    void refusesUnusableKeyParts()
    {
        QVERIFY_THROWS_EXCEPTION(StateError, PowerSyncService::_combineKeyParts(kPartA, QString()));
        QVERIFY_THROWS_EXCEPTION(FormatError, PowerSyncService::_combineKeyParts(QStringLiteral("AAEC"), QStringLiteral("b")));
        QVERIFY_THROWS_EXCEPTION(FormatError, PowerSyncService::_combineKeyParts(QStringLiteral("not base64 at all!!"), QStringLiteral("b")));
    }

    void initializesOnlineAndServesSyncedRows()
    {
        Fixture f;
        auto service = f.makeService();
        initializeOnline(*service);
        QCOMPARE(f.stored(PowerSyncService::activeInstanceKey), QStringLiteral("0"));
        QCOMPARE(f.stored(PowerSyncService::keyPartBCacheKey), f.secret);
        QCOMPARE(f.stored(PowerSyncService::keyPartAKey).size(), 44);
        QVERIFY(logged(*service, QStringLiteral("Initialize sequence complete using Instance #0 (Online)")));

        const FakeRequest keyRequest = f.keyService.lastRequest();
        QCOMPARE(keyRequest.header("Authorization"), QByteArray("Bearer id-token-xyz"));
        QCOMPARE(keyRequest.header("apikey"), QByteArray("public-anon-key"));
        QCOMPARE(f.instances[0]->streamRequests().first().header("Authorization"), QByteArray("Token id-token-xyz"));

        auto watch = service->watchQuestions(QStringLiteral("exam-1"));
        QVERIFY(pumpUntil([&] { return watch->hasValue() && watch->latest().size() == 2; }));
        const QList<Question> questions = Test::waitFor(service->getQuestions(QStringLiteral("exam-1")));
        QCOMPARE(questions.size(), 2);
        QCOMPARE(questions.first().discussion.size(), 1);

        // Neither the token nor the key appears in the service's log.
        const QString key = PowerSyncService::_combineKeyParts(f.stored(PowerSyncService::keyPartAKey), f.secret);
        for (const QString &line : service->logs()) {
            QVERIFY2(!line.contains(QLatin1String("id-token-xyz")), qPrintable(line));
            QVERIFY2(!line.contains(key), qPrintable(line));
            QVERIFY2(!line.contains(f.secret), qPrintable(line));
        }
        // Already initialised: nothing new happens.
        Test::waitFor(service->initialize());
        QVERIFY(logged(*service, QStringLiteral("Already initialized.")));
        QCOMPARE(f.requests(0), 1);
    }

    void failsOverForwardFromTheStoredInstance()
    {
        Fixture f;
        f.store->write(QString::fromLatin1(PowerSyncService::activeInstanceKey), QStringLiteral("2"));
        f.instances[2]->setMode(FakeSyncService::Mode::Refuse);
        f.instances[3]->setMode(FakeSyncService::Mode::Refuse);
        auto service = f.makeService();
        try {
            Test::waitFor(service->initialize());
            QFAIL("initialize should fail");
        } catch (const NetworkError &e) {
            QCOMPARE(e.message(), QStringLiteral("Connection unreachable"));
        }
        QVERIFY(logged(*service, QStringLiteral("Initial targeting: Instance #2 (BACKUP)")));
        QVERIFY(logged(*service, QStringLiteral("Instance #2 failed: Connection unreachable")));
        QVERIFY(logged(*service, QStringLiteral("AUTOMATIC FAILOVER: Switching to Instance #3...")));
        QVERIFY(logged(*service, QStringLiteral("Instance #3 failed: Connection unreachable")));
        QVERIFY(service->logs().last().endsWith(QLatin1String("] CRITICAL: All 4 instances failed.")));
        QCOMPARE(f.requests(0), 0);
        QCOMPARE(f.requests(1), 0);
        QVERIFY(!service->isInitialized());
        QCOMPARE(f.stored(PowerSyncService::activeInstanceKey), QStringLiteral("2"));
    }

    void refusedPromptFailsEachInstanceInTurn()
    {
        Fixture f;
        f.profile = member(true);
        f.deviceAuth.supported = true;
        f.deviceAuth.answer = DeviceAuth::Result::Refused;
        f.store->write(QString::fromLatin1(PowerSyncService::activeInstanceKey), QStringLiteral("1"));
        auto service = f.makeService();
        QVERIFY_THROWS_EXCEPTION(StateError, Test::waitFor(service->initialize()));
        QCOMPARE(f.deviceAuth.prompts.size(), 3);
        QVERIFY(logged(*service, QStringLiteral("Instance #3 failed: Authentication failed. Database access denied.")));
        QVERIFY(!QFile::exists(f.dbPath()));
        QCOMPARE(f.requests(1) + f.requests(2) + f.requests(3), 0);

        // The same user granted: prompted once, opened.
        f.deviceAuth.answer = DeviceAuth::Result::Granted;
        f.deviceAuth.prompts.clear();
        f.store->write(QString::fromLatin1(PowerSyncService::activeInstanceKey), QStringLiteral("1"));
        initializeOnline(*service);
        QCOMPARE(f.deviceAuth.prompts, QStringList{QStringLiteral("Please authenticate to unlock the secure database")});
    }

    void profileThatNeverArrivesRequiresThePrompt()
    {
        Fixture f;
        f.profile.reset();
        f.deviceAuth.supported = true;
        f.deviceAuth.answer = DeviceAuth::Result::Refused;
        auto service = f.makeService();
        auto task = service->initialize();
        QVERIFY(pumpUntil([&] { return logged(*service, QStringLiteral("Auth: Profile not in cache")); }));
        // Each instance waits for it again, then prompts.
        for (int i = 0; i < 4; ++i) {
            QVERIFY(pumpUntil([&] { return f.time.scheduledCount() > 0; }));
            f.time.advance(3s);
        }
        QVERIFY_THROWS_EXCEPTION(StateError, Test::waitFor(task));
        QVERIFY(logged(*service, QStringLiteral("Auth: No user profile found after timeout, proceeding with caution...")));
        QCOMPARE(f.deviceAuth.prompts.size(), 4);
    }

    void guestsOpenNothing_data()
    {
        QTest::addColumn<bool>("signedIn");
        QTest::newRow("signed out") << false;
        QTest::newRow("anonymous") << true;
    }
    void guestsOpenNothing()
    {
        QFETCH(bool, signedIn);
        Fixture f;
        if (signedIn)
            f.account->isAnonymous = true;
        else
            f.account.reset();
        auto service = f.makeService();
        Test::waitFor(service->initialize());
        QVERIFY(!service->isInitialized());
        QVERIFY(!service->database());
        QVERIFY(!QFile::exists(f.dbPath()));
        QVERIFY(logged(*service, QStringLiteral("Guest detected: PowerSync restricted access. Initialization aborted.")));
        QVERIFY(Test::waitFor(service->getQuestions(QStringLiteral("exam-1"))).isEmpty());
    }

    void withoutAddressesTheLocalFileServesAlone()
    {
        Fixture f;
        auto service = f.makeService(false);
        Test::waitFor(service->initialize());
        QVERIFY(service->isInitialized());
        QVERIFY(service->database());
        QVERIFY(!service->syncClient()->isActive());
        QVERIFY(logged(*service, QStringLiteral("No address configured for Instance #0: serving the local database only.")));
        QVERIFY(Test::waitFor(service->getQuestions(QStringLiteral("exam-1"))).isEmpty());
    }

    // The build settings of a fresh checkout: no addresses, no key service, no
    // placeholders. The file opens under this device's own secret, again after a restart.
    void defaultSettingsOpenTheFileAndServeWhatIsWrittenThere()
    {
        Fixture f;
        const auto makeDefault = [&] {
            PowerSyncService::Config config;
            config.instanceEndpoints = QStringList(4, QString());
            config.documentsDirectory = f.documents.path();
            PowerSyncService::Dependencies deps;
            deps.store = f.store.get();
            deps.deviceAuth = &f.deviceAuth;
            deps.http = &f.http;
            deps.clock = &f.time;
            deps.timers = &f.time;
            deps.currentAccount = [&f] { return f.account; };
            deps.currentProfile = [&f] { return f.profile; };
            deps.idToken = [&f]() -> QCoro::Task<std::optional<QString>> { co_return std::optional<QString>(f.token); };
            return std::make_unique<PowerSyncService>(config, deps);
        };
        auto service = makeDefault();
        Test::waitFor(service->initialize());
        QVERIFY(service->isInitialized());
        QCOMPARE(service->status().value()->phase, PowerSyncStatus::Phase::Initialized);
        const QString partB = f.stored(PowerSyncService::keyPartBCacheKey);
        QCOMPARE(partB.size(), 44);
        QCOMPARE(f.keyService.requestCount(), 0);
        Json row = questionRow(QStringLiteral("exam-1"), QStringLiteral("Written here"));
        service->database()->execute(QStringLiteral("INSERT INTO Questions (id, examId, title, isApproved) VALUES (?, ?, ?, ?)"),
                                     {QStringLiteral("7"), QStringLiteral("exam-1"), QStringLiteral("Written here"), 1});
        service.reset();

        auto again = makeDefault();
        Test::waitFor(again->initialize());
        QCOMPARE(f.stored(PowerSyncService::keyPartBCacheKey), partB);
        const auto question = Test::waitFor(again->getQuestion(QStringLiteral("exam-1"), 7));
        QVERIFY(question);
        QCOMPARE(question->title, QStringLiteral("Written here"));
        QVERIFY(!logged(*again, QStringLiteral("wiping the local copy")));
    }

    // An empty address among configured ones is a failed instance, not a licence to
    // run unsynced for good.
    void emptyAddressesFailOverToConfiguredOnes_data()
    {
        QTest::addColumn<QList<bool>>("configured");
        QTest::addColumn<bool>("firstRefuses");
        QTest::addColumn<int>("lands");
        QTest::newRow("first two empty") << QList<bool>{false, false, true, true} << false << 2;
        QTest::newRow("first refuses, next empty") << QList<bool>{true, false, true, false} << true << 2;
    }
    void emptyAddressesFailOverToConfiguredOnes()
    {
        QFETCH(QList<bool>, configured);
        QFETCH(bool, firstRefuses);
        QFETCH(int, lands);
        Fixture f;
        for (int i = 0; i < 4; ++i)
            f.configured[size_t(i)] = configured[i];
        if (firstRefuses)
            f.instances[0]->setMode(FakeSyncService::Mode::Refuse);
        auto service = f.makeService();
        initializeOnline(*service);
        QCOMPARE(service->currentInstanceIndex(), lands);
        QCOMPARE(service->currentEndpoint(), f.instances[size_t(lands)]->endpoint());
        QVERIFY(logged(*service, QStringLiteral("Instance #1 failed: No address configured for Instance #1")));
        QVERIFY(!logged(*service, QStringLiteral("serving the local database only")));
        QCOMPARE(service->status().value()->phase, PowerSyncStatus::Phase::Connected);
        QCOMPARE(f.stored(PowerSyncService::activeInstanceKey), QString::number(lands));
    }

    // Nothing here can prompt: a user whose record asks for the prompt still opens the
    // database; a refusal still keeps it closed (see refusedPromptFailsEachInstanceInTurn).
    void unsupportedDeviceAuthenticationOpensTheDatabase_data()
    {
        QTest::addColumn<bool>("supported");
        QTest::newRow("no facility") << false;
        QTest::newRow("facility answers unsupported") << true;
    }
    void unsupportedDeviceAuthenticationOpensTheDatabase()
    {
        QFETCH(bool, supported);
        Fixture f;
        f.profile = member(true);
        f.deviceAuth.supported = supported;
        f.deviceAuth.answer = DeviceAuth::Result::Unsupported;
        auto service = f.makeService();
        initializeOnline(*service);
        QCOMPARE(service->currentInstanceIndex(), 0);
        QVERIFY(logged(*service, QStringLiteral("Auth: Device authentication is not supported here, proceeding.")));
        QCOMPARE(f.deviceAuth.prompts.size(), supported ? 1 : 0);
    }

    // Keys, counts and live lists read on the reader's connection: a change the
    // window's connection has not committed is not in them.
    void keysCountsAndListsComeThroughTheReader_data()
    {
        QTest::addColumn<QString>("examId");
        QTest::addColumn<QList<qint64>>("ids");
        QTest::newRow("exam") << "exam-1" << QList<qint64>{101, 102};
        QTest::newRow("prefixed id falls back") << "mongodb-powersync-exam-1" << QList<qint64>{101, 102};
        QTest::newRow("unknown exam") << "exam-2" << QList<qint64>{};
    }
    void keysCountsAndListsComeThroughTheReader()
    {
        QFETCH(QString, examId);
        QFETCH(QList<qint64>, ids);
        Fixture f;
        auto service = f.makeService();
        initializeAndSync(*service);
        SqlCipherDatabase &window = *service->database();
        window.execute(QStringLiteral("UPDATE Questions SET isApproved = 0 WHERE id = '102'"));
        window.execute(QStringLiteral("BEGIN"));
        window.execute(QStringLiteral("INSERT INTO Questions (id, examId, title, isApproved) VALUES ('q103', 'exam-1', 'Uncommitted', 1)"));

        const auto rows = Test::waitFor(service->getQuestionIds(examId));
        QList<qint64> gotIds;
        QList<bool> approved;
        for (const auto &row : rows) {
            gotIds << row.id;
            approved << row.approved;
        }
        QCOMPARE(gotIds, ids);
        if (!ids.isEmpty()) {
            QCOMPARE(approved, (QList<bool>{true, false}));
            QCOMPARE(service->idAliases().at(101), QStringList{"101"});
        }
        const auto count = Test::waitFor(service->countQuestions(examId));
        QCOMPARE(count.total, int(ids.size()));
        QCOMPARE(count.approved, ids.isEmpty() ? 0 : 1);

        auto watch = service->watchQuestions(examId);
        QVERIFY(pumpUntil([&] { return watch->hasValue(); }));
        QCOMPARE(watch->latest().size(), examId == QLatin1String("exam-1") ? 2 : 0);
        if (examId == QLatin1String("exam-1"))
            QCOMPARE(watch->latest().first().discussion.size(), 1);
        window.execute(QStringLiteral("ROLLBACK"));
    }

    // A wipe while a read waits on the reader ends the read with nothing.
    void wipeDuringAReadGivesNothing()
    {
        Fixture f;
        auto service = f.makeService();
        initializeAndSync(*service);
        auto reading = service->getQuestionIds(QStringLiteral("exam-1"));
        Test::waitFor(service->clearLocalData());
        QCOMPARE(Test::waitFor(std::move(reading)).size(), 0);
    }

    void watchMadeBeforeInitializeFollowsWipesAndReopens()
    {
        Fixture f;
        auto service = f.makeService();
        auto watch = service->watchQuestions(QStringLiteral("exam-1"));
        QList<int> sizes;
        connect(watch.get(), &SyncWatchBase::changed, this, [&] { sizes << int(watch->latest().size()); });
        QVERIFY(pumpUntil([&] { return sizes == QList<int>{0}; }));

        initializeAndSync(*service);
        QVERIFY(pumpUntil([&] { return !sizes.isEmpty() && sizes.last() == 2; }));
        Test::waitFor(service->clearLocalData());
        QVERIFY(pumpUntil([&] { return sizes.last() == 0; }));
        initializeAndSync(*service);
        QVERIFY(pumpUntil([&] { return sizes.last() == 2; }));
        Test::waitFor(service->switchInstance(1));
        QVERIFY(pumpUntil([&] { return service->syncClient()->hasSynced() && sizes.last() == 2; }));
        QVERIFY(sizes.count(0) >= 3);
    }

    void statusFollowsAFailover()
    {
        Fixture f;
        f.instances[0]->setMode(FakeSyncService::Mode::Refuse);
        auto service = f.makeService();
        QList<PowerSyncStatus> seen;
        auto sub = service->status().subscribe(nullptr, [&](const PowerSyncStatus &s) { seen << s; });
        initializeOnline(*service);
        QVERIFY(seen.size() >= 4);
        QCOMPARE(seen[0].phase, PowerSyncStatus::Phase::NotInitialized);
        QCOMPARE(seen[1].phase, PowerSyncStatus::Phase::Connecting);
        QCOMPARE(seen[1].instanceIndex, 0);
        QCOMPARE(seen.last().phase, PowerSyncStatus::Phase::Connected);
        QCOMPARE(seen.last().instanceIndex, 1);
        const auto connecting = std::find_if(seen.begin(), seen.end(), [](const PowerSyncStatus &s) {
            return s.phase == PowerSyncStatus::Phase::Connecting && s.instanceIndex == 1;
        });
        QVERIFY(connecting != seen.end());

        // The same stream hears the new client losing its service, and the wipe.
        FakeStream *stream = f.instances[1]->waitForStream();
        QVERIFY(stream);
        f.instances[1]->setMode(FakeSyncService::Mode::Fail);
        stream->drop();
        QVERIFY(pumpUntil([&] { return seen.last().phase == PowerSyncStatus::Phase::Offline; }));
        Test::waitFor(service->clearLocalData());
        QCOMPARE(seen.last().phase, PowerSyncStatus::Phase::NotInitialized);
    }

    void silentServiceWithSyncedCacheInitialisesOffline()
    {
        Fixture f;
        initializeAndSync(*f.makeService());

        f.instances[0]->setMode(FakeSyncService::Mode::Silent);
        auto service = f.makeService();
        auto task = service->initialize();
        QVERIFY(pumpUntil([&] { return f.requests(0) == 2; }));
        f.time.advance(29s);
        QVERIFY(!service->isInitialized());
        f.time.advance(1s);
        Test::waitFor(task);
        QVERIFY(service->isInitialized());
        QVERIFY(logged(*service, QStringLiteral("Offline Mode: Local database cache exists. Bypassing cloud sync timeout.")));
        QCOMPARE(Test::waitFor(service->getQuestions(QStringLiteral("exam-1"))).size(), 2);
        QCOMPARE(f.requests(1), 0);
    }

    void silentServiceWithoutCacheFailsOver()
    {
        Fixture f;
        f.instances[0]->setMode(FakeSyncService::Mode::Silent);
        auto service = f.makeService();
        auto task = service->initialize();
        QVERIFY(pumpUntil([&] { return f.requests(0) == 1; }));
        f.time.advance(30s);
        QVERIFY(pumpUntil([&] { return service->isInitialized(); }));
        Test::waitFor(task);
        QVERIFY(logged(*service, QStringLiteral("First-time setup: Local database cache not found.")));
        QCOMPARE(service->currentInstanceIndex(), 1);
        QCOMPARE(f.stored(PowerSyncService::activeInstanceKey), QStringLiteral("1"));
    }

    void clearLocalDataWipesAndResetsTheIndex()
    {
        Fixture f;
        f.store->write(QString::fromLatin1(PowerSyncService::activeInstanceKey), QStringLiteral("2"));
        auto service = f.makeService();
        initializeOnline(*service);
        QCOMPARE(service->currentInstanceIndex(), 2);
        QVERIFY(QFile::exists(f.dbPath()));

        Test::waitFor(service->clearLocalData(false));
        QVERIFY(!QFile::exists(f.dbPath()));
        QVERIFY(!service->database());
        QVERIFY(!service->isInitialized());
        QCOMPARE(f.stored(PowerSyncService::activeInstanceKey), QStringLiteral("2"));
        for (const char *suffix : {"", "-shm", "-wal", "-journal"})
            QVERIFY(!QFile::exists(f.dbPath() + QString::fromLatin1(suffix)));

        initializeOnline(*service);
        QCOMPARE(service->currentInstanceIndex(), 2);
        Test::waitFor(service->clearLocalData());
        QCOMPARE(f.stored(PowerSyncService::activeInstanceKey), QStringLiteral("0"));
        QCOMPARE(service->currentInstanceIndex(), 0);
        QVERIFY(logged(*service, QStringLiteral("Security Wipe Complete.")));
        // Key parts survive the wipe.
        QCOMPARE(f.stored(PowerSyncService::keyPartBCacheKey), f.secret);

        initializeOnline(*service);
        QCOMPARE(service->currentInstanceIndex(), 0);
        QCOMPARE(f.requests(0), 1);
    }

    // With the store closed the files still go: the wipe is a wipe, and only the choice
    // of instance #0, which the store could not take, is told apart.
    void wipeWithTheStoreClosedStillWipes()
    {
        Fixture f;
        f.store->write(QString::fromLatin1(PowerSyncService::activeInstanceKey), QStringLiteral("2"));
        auto service = f.makeService();
        initializeOnline(*service);
        QVERIFY(QFile::exists(f.dbPath()));
        f.store->closed = true;
        try {
            Test::waitFor(service->clearLocalData());
            QFAIL("the unsaved instance choice was not told");
        } catch (const InstanceIndexNotSavedError &error) {
            QCOMPARE(error.reason(), QStringLiteral("OS keyring: unlock cancelled"));
            QVERIFY(error.message().startsWith(QStringLiteral("Local data wiped")));
        }
        for (const char *suffix : {"", "-shm", "-wal", "-journal"})
            QVERIFY(!QFile::exists(f.dbPath() + QString::fromLatin1(suffix)));
        QVERIFY(!service->isInitialized());
        QVERIFY(logged(*service, QStringLiteral("Security Wipe Complete.")));
        QCOMPARE(service->currentInstanceIndex(), 0);
        QCOMPARE(f.stored(PowerSyncService::activeInstanceKey), QStringLiteral("2"));
    }

    // A companion that cannot be deleted (here a folder in its place, which stops root
    // as a read-only folder stops a user) fails the wipe for the caller.
    void wipeThatLeavesAFileFails()
    {
        Fixture f;
        auto service = f.makeService();
        initializeOnline(*service);
        const QString journal = f.dbPath() + QStringLiteral("-journal");
        QVERIFY(QDir().mkpath(journal + QStringLiteral("/held")));
        QVERIFY_THROWS_EXCEPTION(StateError, Test::waitFor(service->clearLocalData()));
        QVERIFY(QFileInfo::exists(journal));
        QVERIFY(logged(*service, QStringLiteral("Error wiping data: could not delete ")));
        QVERIFY(!logged(*service, QStringLiteral("Security Wipe Complete.")));
    }

    void switchInstanceOutOfRangeDoesNothing_data()
    {
        QTest::addColumn<int>("index");
        QTest::newRow("count") << 4;
        QTest::newRow("negative") << -1;
    }
    void switchInstanceOutOfRangeDoesNothing()
    {
        QFETCH(int, index);
        Fixture f;
        auto service = f.makeService();
        initializeOnline(*service);
        const QStringList logs = service->logs();
        Test::waitFor(service->switchInstance(index));
        QCOMPARE(service->logs(), logs);
        QVERIFY(service->isInitialized());
        QVERIFY(service->database());
        QCOMPARE(service->currentInstanceIndex(), 0);
        QCOMPARE(f.stored(PowerSyncService::activeInstanceKey), QStringLiteral("0"));
    }

    void switchInstanceWipesAndInitialisesThere()
    {
        Fixture f;
        auto service = f.makeService();
        initializeOnline(*service);
        Test::waitFor(service->switchInstance(3));
        QVERIFY(service->isInitialized());
        QCOMPARE(service->currentInstanceIndex(), 3);
        QCOMPARE(service->currentEndpoint(), f.instances[3]->endpoint());
        QCOMPARE(f.stored(PowerSyncService::activeInstanceKey), QStringLiteral("3"));
        QCOMPARE(f.requests(3), 1);
        // The fresh copy downloaded everything again.
        QCOMPARE(f.instances[3]->streamRequests().first().json()["buckets"], Json::array());
        QVERIFY(pumpUntil([&] { return service->syncClient()->hasSynced(); }));

        f.instances[2]->setMode(FakeSyncService::Mode::Refuse);
        f.instances[3]->setMode(FakeSyncService::Mode::Refuse);
        auto other = f.makeService();
        initializeOnline(*other); // instance 3 of the new addresses refuses, but the cache has synced
        QVERIFY(logged(*other, QStringLiteral("Offline Mode")));
        QVERIFY_THROWS_EXCEPTION(NetworkError, Test::waitFor(other->switchInstance(2)));
        QVERIFY(logged(*other, QStringLiteral("Switch failed to initialize: Connection unreachable")));
    }

    void fileUnderAnOldKeyIsWipedOnceAndRecreated()
    {
        Fixture f;
        initializeAndSync(*f.makeService());

        f.secret = QStringLiteral("server-part-two");
        auto service = f.makeService();
        initializeAndSync(*service);
        int wipes = 0;
        for (const QString &line : service->logs())
            wipes += line.contains(QLatin1String("wiping the local copy")) ? 1 : 0;
        QCOMPARE(wipes, 1);
        QCOMPARE(service->currentInstanceIndex(), 0);
        // The new copy started from nothing and synced again.
        QCOMPARE(f.instances[0]->streamRequests().last().json()["buckets"], Json::array());
        QCOMPARE(Test::waitFor(service->getQuestions(QStringLiteral("exam-1"))).size(), 2);
        // And it opens under the new key.
        QVERIFY(SqlCipherDatabase::open(f.dbPath(), PowerSyncService::_combineKeyParts(
                                                       f.stored(PowerSyncService::keyPartAKey), f.secret).toUtf8()));
    }

    void keyPartFallsBackToCacheThenPlaceholders_data()
    {
        QTest::addColumn<int>("status");
        QTest::addColumn<QByteArray>("body");
        QTest::addColumn<QString>("cached");
        QTest::addColumn<QString>("partB");
        QTest::newRow("error status") << 500 << QByteArray("{}") << QString() << "error_placeholder";
        QTest::newRow("error status, cached") << 403 << QByteArray("{}") << "cached-part" << "cached-part";
        QTest::newRow("no secret") << 200 << QByteArray("{\"secret\": 5}") << QString() << "exception_placeholder";
        QTest::newRow("not JSON, cached") << 200 << QByteArray("<html>") << "cached-part" << "cached-part";
        QTest::newRow("cut off, cached") << 200 << QByteArray("{\"secret\": \"leaky-part") << "cached-part" << "cached-part";
        QTest::newRow("empty secret, cached") << 200 << QByteArray("{\"secret\": \"\"}") << "cached-part" << "cached-part";
        QTest::newRow("empty secret") << 200 << QByteArray("{\"secret\": \"\"}") << QString() << "exception_placeholder";
    }
    void keyPartFallsBackToCacheThenPlaceholders()
    {
        QFETCH(int, status);
        QFETCH(QByteArray, body);
        QFETCH(QString, cached);
        QFETCH(QString, partB);
        Fixture f;
        f.keyService.clearRoutes();
        f.keyService.on("GET", QStringLiteral("/functions/v1/get-db-secret"),
                        FakeResponse::text(body, status, "application/json"));
        f.store->write(QString::fromLatin1(PowerSyncService::keyPartAKey), kPartA);
        if (!cached.isEmpty())
            f.store->write(QString::fromLatin1(PowerSyncService::keyPartBCacheKey), cached);
        auto service = f.makeService();
        initializeOnline(*service);
        QVERIFY(SqlCipherDatabase::open(f.dbPath(), PowerSyncService::_combineKeyParts(kPartA, partB).toUtf8()));
        QCOMPARE(f.stored(PowerSyncService::keyPartBCacheKey), cached);
        QVERIFY(!logged(*service, QStringLiteral("leaky-part")));
    }

    // The ID token is a text made at run time (on the heap), as a real one is: handed out
    // once and intact, never destroyed twice.
    void connectorHandsOutTheIdToken_data()
    {
        QTest::addColumn<bool>("hasSource");
        QTest::addColumn<bool>("hasToken");
        QTest::newRow("token") << true << true;
        QTest::newRow("signed out") << true << false;
        QTest::newRow("no source") << false << false;
    }
    void connectorHandsOutTheIdToken()
    {
        QFETCH(bool, hasSource);
        QFETCH(bool, hasToken);
        const QString token = QString::fromUtf8("eyJ-id-token-").repeated(8);
        PowerSyncConnector::TokenSource source;
        if (hasSource)
            source = [token, hasToken]() -> QCoro::Task<std::optional<QString>> {
                co_await QCoro::sleepFor(0ms);
                if (!hasToken)
                    co_return std::nullopt;
                co_return QString(token);
            };
        PowerSyncConnector connector(QString::fromUtf8("https://sync.example/") + QString::number(1), source);
        for (int i = 0; i < 2; ++i) {
            const std::optional<SyncCredentials> credentials = Test::waitFor(connector.fetchCredentials());
            QCOMPARE(credentials.has_value(), hasToken);
            if (credentials) {
                QCOMPARE(credentials->token, token);
                QCOMPARE(credentials->endpoint, QStringLiteral("https://sync.example/1"));
            }
        }
    }

    void withoutTokenTheFirstStartPartIsUsedAndNothingConnects()
    {
        Fixture f;
        f.token.reset();
        f.store->write(QString::fromLatin1(PowerSyncService::keyPartAKey), kPartA);
        auto service = f.makeService();
        auto task = service->initialize();
        QVERIFY(pumpUntil([&] { return logged(*service, QStringLiteral("Waiting for heartbeat")); }));
        QVERIFY(logged(*service, QStringLiteral("Fetch Key Part B: No Firebase token. Using cached version if available.")));
        const QString key = PowerSyncService::_combineKeyParts(kPartA, QStringLiteral("first_start_placeholder"));
        QVERIFY(SqlCipherDatabase::open(f.dbPath(), key.toUtf8()));
        for (int i = 0; i < 4 && !logged(*service, QStringLiteral("CRITICAL")); ++i) {
            f.time.advance(30s);
            pumpUntil([&] { return logged(*service, QStringLiteral("Instance #%1 failed").arg(i)); });
        }
        QVERIFY_THROWS_EXCEPTION(TimeoutError, Test::waitFor(task));
        QCOMPARE(f.keyService.requestCount(), 0);
        QCOMPARE(f.requests(0) + f.requests(1) + f.requests(2) + f.requests(3), 0);
    }
};

SIMTRIAL_TEST_SUITE(PowerSyncServiceTest);
#include "powersync_service_test.moc"
