#include "core/file_secure_store.h"
#include "core/key_provider.h"
#include "platform/accounts/auth_client.h"
#include "platform/accounts/local_identity_provider.h"
#include "platform/realtime_database/local_realtime_database.h"
#include "services/auth_service.h"
#include "services/database_user_record_store.h"
#include "support/console_capture.h"
#include "support/fake_keyring.h"
#include "support/private_session_bus.h"
#include "support/test_main.h"
#include "support/wait_for.h"

#include <QDir>
#include <QFile>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QTest>

using namespace std::chrono_literals;
using Test::FakeKeyring;
using Test::KeyringState;

namespace {

const QString kSessionKey = QString::fromLatin1(AuthClient::sessionKey);

// One start of the app's account side on one home folder: the secure store with its
// key from the given keyring (or the key file), this machine's accounts and user
// records, all on one manual clock.
struct Run {
    std::shared_ptr<FileSecureStore> store;
    std::shared_ptr<AuthClient> auth;
    std::unique_ptr<AuthService> service;

    Run(const QString &home, std::shared_ptr<Keyring> keyring, ManualClock &clock)
    {
        store = std::make_shared<FileSecureStore>(
            std::make_shared<KeyringKeyProvider>(std::move(keyring), home + QStringLiteral("/secure_store.key"),
                                                 QStringLiteral("secure-store-key"), 3s, &clock),
            home + QStringLiteral("/secure_store.bin"), nullptr, &clock);
        LocalIdentityProvider::Options ids;
        ids.filePath = home + QStringLiteral("/local_accounts.json");
        ids.iterations = 1000;
        auth = std::make_shared<AuthClient>(std::make_shared<LocalIdentityProvider>(ids), store.get(), &clock, nullptr, &clock);
        LocalRealtimeDatabase::Options db;
        db.filePath = home + QStringLiteral("/realtime_database.json");
        db.seed = QByteArray("{}");
        AuthService::Dependencies d;
        d.auth = auth;
        d.records = std::make_shared<DatabaseUserRecordStore>(DatabaseService(std::make_shared<LocalRealtimeDatabase>(db)));
        d.store = store.get();
        d.clock = &clock;
        service = std::make_unique<AuthService>(std::move(d));
    }
    QString uid() const { return auth->currentUser() ? auth->currentUser()->uid : QString(); }
};

QByteArray fileBytes(const QString &path)
{
    QFile f(path);
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
}

} // namespace

// Signing in on a desktop whose keyring is missing, refuses, fails or is slow.
class KeyringSignInTest : public QObject {
    Q_OBJECT
private Q_SLOTS:
    // Each way a keyring fails: with no store on disk a guest signs in and is still
    // signed in at the next start; with a store on disk nothing in it is lost, and it
    // opens (with the remembered session) once the keyring answers again. A late
    // keyring answers after 10 s, past the 3 s limit. One that said no (refused,
    // cancelled, an error) is not asked again by a timer, each try would prompt the
    // user once more, but when the user signs in.
    void keyringFailures_data()
    {
        QTest::addColumn<bool>("storeOnDisk");
        QTest::addColumn<KeyringState>("failure");
        QTest::addColumn<int>("answersAfter"); // seconds; 0: at once
        const std::pair<const char *, std::pair<KeyringState, int>> failures[] = {
            {"unknown error", {KeyringState::UnknownError, 0}},
            {"refused", {KeyringState::AccessDenied, 0}},
            {"unlock cancelled", {KeyringState::Refuses, 0}},
            {"time-out", {KeyringState::Empty, 10}},
            {"no provider", {KeyringState::Unavailable, 0}},
        };
        for (const bool onDisk : {false, true}) {
            for (const auto &[name, failure] : failures)
                QTest::addRow("%s, %s", onDisk ? "store on disk" : "fresh home", name)
                    << onDisk << failure.first << failure.second;
        }
    }
    void keyringFailures()
    {
        QFETCH(bool, storeOnDisk);
        QFETCH(KeyringState, failure);
        QFETCH(int, answersAfter);
        QTemporaryDir home;
        ManualClock clock;
        auto keyring = std::make_shared<FakeKeyring>(KeyringState::Empty);
        QString earlier;
        if (storeOnDisk) {
            Run first(home.path(), keyring, clock);
            Test::waitFor(first.service->restoreSession());
            earlier = Test::waitFor(first.service->signInAnonymously()).account.uid;
            Test::waitFor(first.store->write(QStringLiteral("wrong_questions_data"), QStringLiteral("{\"q7\":1}")));
        }
        const QByteArray sealed = fileBytes(home.filePath(QStringLiteral("secure_store.bin")));
        keyring->state = failure;
        if (answersAfter > 0) {
            keyring->sleeper = &clock;
            keyring->answerAfter = std::chrono::seconds(answersAfter);
        }

        // A start: the remembered session read, past the keyring's time limit if late.
        const auto start = [&](Run &run) {
            auto starting = run.service->restoreSession();
            if (answersAfter > 0 && !starting.isReady()) {
                QTRY_VERIFY(clock.scheduledCount() >= 2);
                clock.advance(3s);
            }
            Test::waitFor(starting);
            QVERIFY(run.auth->authStateChanges().value().has_value());
        };
        ConsoleCapture console;
        std::optional<Run> run;
        run.emplace(home.path(), keyring, clock);
        start(*run);

        if (!storeOnDisk) {
            // The key file at once, said in one line; the guest signs in and is kept.
            QVERIFY(!run->store->closedReason().value()->has_value());
            QVERIFY(QFile::exists(home.filePath(QStringLiteral("secure_store.key"))));
            QCOMPARE(console.matching(QStringLiteral("keeping the secure store key in")).size(), 1);
            const QString uid = Test::waitFor(run->service->signInAnonymously()).account.uid;
            QVERIFY(!run->auth->sessionUnsaved().value().value_or(true));
            QVERIFY(Test::waitFor(run->store->containsKey(kSessionKey)));
            run.emplace(home.path(), keyring, clock);
            start(*run);
            QCOMPARE(run->uid(), uid);
            if (answersAfter > 0) {
                // The late answers land after the key file took over: nothing changes.
                clock.advance(std::chrono::seconds(answersAfter));
                QTRY_COMPARE(keyring->reads, 2);
                QCOMPARE(run->uid(), uid);
                QVERIFY(!run->store->closedReason().value()->has_value());
                QVERIFY(QFile::exists(home.filePath(QStringLiteral("secure_store.key"))));
            }
            return;
        }

        // Closed for now: signed out, the file as it was, nothing moved aside.
        QCOMPARE(run->uid(), QString());
        QVERIFY(run->store->closedReason().value()->has_value());
        QCOMPARE(fileBytes(home.filePath(QStringLiteral("secure_store.bin"))), sealed);
        QVERIFY(QDir(home.path()).entryList({QStringLiteral("*.corrupt-*")}, QDir::Files).isEmpty());
        QVERIFY(!QFile::exists(home.filePath(QStringLiteral("secure_store.key"))));

        // The keyring answers again: its late answer, at the user's sign-in after a
        // refusal, or at the store's next try.
        const bool declined = failure == KeyringState::UnknownError || failure == KeyringState::AccessDenied ||
                              failure == KeyringState::Refuses;
        if (answersAfter > 0) {
            clock.advance(std::chrono::seconds(answersAfter) - 3s);
        } else if (declined) {
            const int asked = keyring->reads;
            for (const auto delay : FileSecureStore::retryDelays())
                clock.advance(delay);
            clock.advance(std::chrono::minutes(30));
            QTest::qWait(20);
            QCOMPARE(keyring->reads, asked);
            QVERIFY(run->store->closedReason().value()->has_value());
            keyring->state = KeyringState::Empty;
            QCOMPARE(Test::waitFor(run->service->signInAnonymously()).account.uid, earlier);
            QCOMPARE(keyring->reads, asked + 1);
        } else {
            keyring->state = KeyringState::Empty;
            clock.advance(FileSecureStore::retryDelays().at(0));
        }
        QTRY_COMPARE(run->uid(), earlier);
        QVERIFY(!run->store->closedReason().value()->has_value());
        QCOMPARE(Test::waitFor(run->store->read(QStringLiteral("wrong_questions_data"))),
                 std::optional(QStringLiteral("{\"q7\":1}")));
    }

    // A keyring that answers only at 10 s while a store is on disk: a guest sign-in in
    // the meantime waits its 3 s for the keyring, succeeds, says it is not remembered,
    // and is written once the keyring answers, so the next start finds it.
    void guestSignsInWhileTheKeyringIsLate()
    {
        QTemporaryDir home;
        ManualClock clock;
        auto keyring = std::make_shared<FakeKeyring>(KeyringState::Empty);
        {
            Run first(home.path(), keyring, clock);
            Test::waitFor(first.store->write(QStringLiteral("api_key"), QStringLiteral("k")));
        }
        keyring->sleeper = &clock;
        keyring->answerAfter = 10s;
        ConsoleCapture console;
        Run run(home.path(), keyring, clock);
        auto starting = run.service->restoreSession();
        QTRY_VERIFY(clock.scheduledCount() >= 2);
        clock.advance(3s);
        Test::waitFor(starting);
        QVERIFY(run.store->closedReason().value()->has_value());

        auto signing = run.service->signInAnonymously();
        QTRY_VERIFY(clock.scheduledCount() >= 2);
        clock.advance(3s);
        const QString uid = Test::waitFor(signing).account.uid;
        QCOMPARE(run.uid(), uid);
        QVERIFY(run.service->sessionUnsaved().value().value_or(false));
        QVERIFY(console.matching(QStringLiteral("Session not remembered for now")).size() >= 1);

        clock.advance(4s);
        QTRY_VERIFY(!run.service->sessionUnsaved().value().value_or(true));
        QCOMPARE(Test::waitFor(run.store->read(QStringLiteral("api_key"))), std::optional(QStringLiteral("k")));
        QVERIFY(Test::waitFor(run.store->containsKey(kSessionKey)));

        keyring->answerAfter = 0s;
        Run next(home.path(), keyring, clock);
        Test::waitFor(next.service->restoreSession());
        QCOMPARE(next.uid(), uid);
    }

    // The store closed at start (the keyring late, or its unlock cancelled), a guest
    // signs in meanwhile, then the store opens: the account remembered before stays the
    // remembered one. The guest lasts for this run, and its sign-out forgets nothing of
    // the other account, which the next start signs in again.
    void guestWhileClosedKeepsTheRememberedAccount_data()
    {
        QTest::addColumn<KeyringState>("failure");
        QTest::addColumn<int>("answersAfter"); // seconds; 0: at once
        QTest::newRow("late keyring") << KeyringState::Empty << 10;
        QTest::newRow("unlock cancelled") << KeyringState::Refuses << 0;
    }
    void guestWhileClosedKeepsTheRememberedAccount()
    {
        QFETCH(KeyringState, failure);
        QFETCH(int, answersAfter);
        QTemporaryDir home;
        ManualClock clock;
        auto keyring = std::make_shared<FakeKeyring>(KeyringState::Empty);
        QString first;
        {
            Run run(home.path(), keyring, clock);
            Test::waitFor(run.service->restoreSession());
            first = Test::waitFor(run.service->signInAnonymously()).account.uid;
        }
        keyring->state = failure;
        if (answersAfter > 0) {
            keyring->sleeper = &clock;
            keyring->answerAfter = std::chrono::seconds(answersAfter);
        }
        Run run(home.path(), keyring, clock);
        auto starting = run.service->restoreSession();
        if (answersAfter > 0) {
            QTRY_VERIFY(clock.scheduledCount() >= 2);
            clock.advance(3s);
        }
        Test::waitFor(starting);
        QVERIFY(run.store->closedReason().value()->has_value());
        QCOMPARE(run.uid(), QString());

        // The guest button asks the keyring again; it is still late, or refused again.
        auto signing = run.service->signInAnonymously();
        if (answersAfter > 0) {
            QTRY_VERIFY(clock.scheduledCount() >= 2);
            clock.advance(3s);
        }
        const QString guest = Test::waitFor(signing).account.uid;
        QVERIFY(!guest.isEmpty());
        QVERIFY(guest != first);
        QVERIFY(run.store->closedReason().value()->has_value());

        // The store opens: the late answer, or the notice's retry once unlocked.
        if (answersAfter > 0) {
            clock.advance(std::chrono::seconds(answersAfter) - 6s);
        } else {
            keyring->state = KeyringState::Empty;
            run.store->askAgain();
        }
        QTRY_VERIFY(!run.store->closedReason().value()->has_value());
        QTRY_VERIFY(!run.service->sessionUnsaved().value().value_or(true));
        QCOMPARE(run.uid(), guest);
        Test::waitFor(run.service->signOut());
        QVERIFY(Test::waitFor(run.store->containsKey(kSessionKey)));

        keyring->answerAfter = 0s;
        Run next(home.path(), keyring, clock);
        Test::waitFor(next.service->restoreSession());
        QCOMPARE(next.uid(), first);
    }

    // The real keyring client on a session bus of our own with no secret service on
    // it: the failure reads as "no secret service", a guest signs in on a fresh home,
    // and a restart on the same home is still signed in.
    void realKeychainWithoutSecretService()
    {
        PrivateSessionBus bus;
        if (bus.address().isEmpty())
            QFAIL(qPrintable(bus.failure()));
        const SessionBusAddress onTheBus(bus.address());
        QTemporaryDir home;

        auto keyring = std::make_shared<QtKeychainKeyring>(QStringLiteral("simtrial-test"));
        QVERIFY_THROWS_EXCEPTION(KeyringUnavailableError, Test::waitFor(keyring->read(QStringLiteral("probe"))));

        ManualClock clock;
        ConsoleCapture console;
        QString uid;
        {
            Run run(home.path(), keyring, clock);
            Test::waitFor(run.service->restoreSession());
            uid = Test::waitFor(run.service->signInAnonymously()).account.uid;
            QVERIFY(!run.service->sessionUnsaved().value().value_or(true));
        }
        QCOMPARE(console.matching(QStringLiteral("keeping the secure store key in")).size(), 1);
        Run again(home.path(), keyring, clock);
        Test::waitFor(again.service->restoreSession());
        QCOMPARE(again.uid(), uid);
    }
};

SIMTRIAL_TEST_SUITE(KeyringSignInTest);
#include "keyring_sign_in_test.moc"
