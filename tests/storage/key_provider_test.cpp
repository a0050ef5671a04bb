/*
 * Tests where the key of the secure store comes from, and what happens to the store when that key
 * cannot be had. A FakeKeyring in a chosen state answers KeyringKeyProvider, which can fall back
 * on a key file, and FileSecureStore seals its data with the key it is given. Later runs of the
 * program are played by building new providers and stores over the same keyring and folder, so
 * anything they find must have come from there. Time limits and retries are driven by a
 * ManualClock. The last tests let callers, threads and whole processes ask for the first key file
 * at once, for which this test program starts itself again.
 */
#include "core/aes_gcm.h"
#include "core/errors.h"
#include "core/file_secure_store.h"
#include "core/key_provider.h"
#include "core/whole_file.h"
#include "support/console_capture.h"
#include "support/fake_keyring.h"
#include "support/wait_for.h"
#include "support/test_main.h"

#include <QCoroTimer>
#include <QDir>
#include <QFile>
#include <QProcess>
#include <QScopeGuard>
#include <QSet>
#include <QTemporaryDir>
#include <QTest>
#include <QThread>

#include <cstdio>
#include <memory>
#include <vector>

#include "core/clock.h"

#include <sys/mount.h>
#include <sys/stat.h>
#include <unistd.h>

using namespace std::chrono_literals;

namespace {
using Test::FakeKeyring;
using Test::KeyringState;

// The two keys differ in every byte, so a comparison shows which place a key came from.
const QByteArray kInKeyring(32, 'K');
const QByteArray kInFile(32, 'F');
const QString kEntry = QStringLiteral("secure-store-key");
// Set in the other processes of KeyProviderTest::firstKeyOnFuseDrive: the key file they ask for.
const char *const kFirstKeyFile = "SIMTRIAL_FIRST_KEY_FILE";

// Gives the permission bits alone. A file that cannot be looked up gives 0, which fails a
// comparison with 0600.
unsigned modeOf(const QString &path)
{
    struct stat info {};
    if (::stat(QFile::encodeName(path).constData(), &info) != 0)
        return 0;
    return info.st_mode & 0777;
}
} // namespace

class KeyProviderTest : public QObject {
    Q_OBJECT
private Q_SLOTS:
    void keySource_data()
    {
        QTest::addColumn<KeyringState>("keyring");
        QTest::addColumn<bool>("keyFileBefore");
        QTest::addColumn<QString>("expectedKey"); // "keyring", "file" or "fresh"
        QTest::addColumn<bool>("keyFileAfter");
        // Counts the console lines marked [SecureStore]: one in each case that ends with a key
        // file, none where the keyring holds the key.
        QTest::addColumn<int>("warnings");

        QTest::newRow("keyring holds the key") << KeyringState::HoldsKey << false << "keyring" << false << 0;
        QTest::newRow("empty keyring gets a fresh key") << KeyringState::Empty << false << "fresh" << false << 0;
        // The key itself must stay the same while it changes place, since data may already be
        // sealed with it.
        QTest::newRow("key file moves into the keyring") << KeyringState::Empty << true << "file" << false << 0;
        // The entry is 5 bytes long, too short for a key.
        QTest::newRow("malformed keyring entry replaced") << KeyringState::HoldsShortKey << false << "fresh" << false << 0;
        QTest::newRow("no keyring, fresh key file") << KeyringState::Unavailable << false << "fresh" << true << 1;
        QTest::newRow("no keyring, key file kept") << KeyringState::Unavailable << true << "file" << true << 1;
        // With no store yet nothing can be lost: every keyring failure makes the key file.
        QTest::newRow("keyring refuses writes, fresh key file") << KeyringState::RefusesWrites << false << "fresh" << true << 1;
        QTest::newRow("keyring refuses writes, key file kept") << KeyringState::RefusesWrites << true << "file" << true << 1;
        QTest::newRow("keyring times out, fresh key file") << KeyringState::TimesOut << false << "fresh" << true << 1;
        QTest::newRow("keyring times out, key file stands in") << KeyringState::TimesOut << true << "file" << true << 1;
        QTest::newRow("unlock cancelled, fresh key file") << KeyringState::Refuses << false << "fresh" << true << 1;
        QTest::newRow("unknown error, fresh key file") << KeyringState::UnknownError << false << "fresh" << true << 1;
        QTest::newRow("access denied, fresh key file") << KeyringState::AccessDenied << false << "fresh" << true << 1;
    }
    void keySource()
    {
        QFETCH(KeyringState, keyring);
        QFETCH(bool, keyFileBefore);
        QFETCH(QString, expectedKey);
        QFETCH(bool, keyFileAfter);
        QFETCH(int, warnings);

        QTemporaryDir dir;
        const QString keyFile = dir.filePath(QStringLiteral("secure_store.key"));
        if (keyFileBefore)
            QVERIFY(!WholeFile::write(keyFile, kInFile, WholeFile::Access::OwnerOnly).failed());
        auto fake = std::make_shared<FakeKeyring>(keyring);
        if (keyring == KeyringState::HoldsKey)
            fake->entries.insert(kEntry, kInKeyring);
        if (keyring == KeyringState::HoldsShortKey)
            fake->entries.insert(kEntry, QByteArray(5, 'x'));

        ConsoleCapture console;
        KeyringKeyProvider provider(fake, keyFile, kEntry);
        // The tests pass false where there is no store yet; the next run below passes true.
        const QByteArray key = Test::waitFor(provider.keys(false)).key;
        // Asking the same provider again must not make another key, nor another warning, as the
        // count below covers both calls.
        QCOMPARE(Test::waitFor(provider.keys(false)).key, key);

        QCOMPARE(key.size(), AesGcm::kKeySize);
        // A fresh key cannot be known beforehand, so it is checked by ruling out the known ones.
        if (expectedKey == QLatin1String("keyring"))
            QCOMPARE(key, kInKeyring);
        else if (expectedKey == QLatin1String("file"))
            QCOMPARE(key, kInFile);
        else
            QVERIFY(key != kInKeyring && key != kInFile && key != QByteArray(32, '\0'));

        QCOMPARE(QFile::exists(keyFile), keyFileAfter);
        // The key must have been saved where the next run will look: in the file if there is one,
        // otherwise in the keyring.
        if (keyFileAfter) {
            QCOMPARE(KeyFileKeyProvider::readKeyFile(keyFile), std::optional(key));
            QCOMPARE(modeOf(keyFile), 0600u);
        } else {
            QCOMPARE(fake->entries.value(kEntry), key);
        }
        const QStringList lines = console.lines();
        QCOMPARE(lines.filter(QStringLiteral("[SecureStore]")).size(), warnings);
        // The warning names the key file, never the key.
        for (const QString &line : lines)
            QVERIFY(!line.toUtf8().contains(key) && !line.contains(QString::fromLatin1(key.toHex())));

        // The next run finds the same key in the same place.
        KeyringKeyProvider nextRun(fake, keyFile, kEntry);
        // This provider has given no key yet, so it must find the one the first run saved.
        QCOMPARE(Test::waitFor(nextRun.keys(true)).key, key);
    }

    // The store of earlier runs meets each keyring answer; "kept" means the load fails
    // and the file stays as it was.
    void existingStore_data()
    {
        QTest::addColumn<KeyringState>("keyring");
        QTest::addColumn<bool>("keyFile");       // a key file holding kInFile
        QTest::addColumn<QByteArray>("sealedWith"); // empty: garbage
        QTest::addColumn<QString>("outcome");    // "opens", "kept" or "moved aside"

        QTest::newRow("keyring key opens it") << KeyringState::HoldsKey << false << kInKeyring << "opens";
        // The store was sealed with the file's key, so the keyring's key fails on it and the
        // second one has to be tried.
        QTest::newRow("key file key tried too") << KeyringState::HoldsKey << true << kInFile << "opens";
        // In the "kept" cases no key at hand opens the store. Making a new one would not help, and
        // saving with it would destroy what is there.
        QTest::newRow("timed-out keyring, no key file") << KeyringState::TimesOut << false << kInKeyring << "kept";
        QTest::newRow("cancelled unlock, no key file") << KeyringState::Refuses << false << kInKeyring << "kept";
        // The key file does not open the store, but the silent keyring may hold the key that does.
        // So the failure is no proof of damage and the file is left alone.
        QTest::newRow("timed-out keyring, other key file") << KeyringState::TimesOut << true << kInKeyring << "kept";
        QTest::newRow("timed-out keyring, its key file") << KeyringState::TimesOut << true << kInFile << "opens";
        // The keyring does answer here, but it has no entry. The store on disk shows that there
        // was a key once, so no fresh one may take its place.
        QTest::newRow("empty keyring, no key file") << KeyringState::Empty << false << kInKeyring << "kept";
        QTest::newRow("no secret service, no key file") << KeyringState::Unavailable << false << kInKeyring << "kept";
        QTest::newRow("no secret service, its key file") << KeyringState::Unavailable << true << kInFile << "opens";
        QTest::newRow("unknown error, no key file") << KeyringState::UnknownError << false << kInKeyring << "kept";
        QTest::newRow("unknown error, its key file") << KeyringState::UnknownError << true << kInFile << "opens";
        // The keyring answered, and neither its key nor the file's opens the content. No further
        // key is awaited, so the file counts as damaged and is moved aside.
        QTest::newRow("garbage under the keyring key") << KeyringState::HoldsKey << true << QByteArray() << "moved aside";
    }
    void existingStore()
    {
        QFETCH(KeyringState, keyring);
        QFETCH(bool, keyFile);
        QFETCH(QByteArray, sealedWith);
        QFETCH(QString, outcome);

        QTemporaryDir dir;
        const QString storePath = dir.filePath(QStringLiteral("secure_store.bin"));
        const QString keyFilePath = dir.filePath(QStringLiteral("secure_store.key"));
        if (sealedWith.isEmpty()) {
            QFile f(storePath);
            QVERIFY(f.open(QIODevice::WriteOnly));
            f.write(QByteArray(64, 'g'));
        } else {
            {
                // A separate keyring makes the store, so that the one under test starts in its own
                // state. The provider is given no entry name, so its default has to equal kEntry
                // for sealedWith to be the key used.
                auto seal = std::make_shared<FakeKeyring>(KeyringState::HoldsKey);
                seal->entries.insert(kEntry, sealedWith);
                FileSecureStore store(std::make_shared<KeyringKeyProvider>(seal, dir.filePath(QStringLiteral("x"))), storePath);
                Test::waitFor(store.write(QStringLiteral("wrong_questions_data"), QStringLiteral("{\"q\":1}")));
            }
        }
        if (keyFile)
            QVERIFY(!WholeFile::write(keyFilePath, kInFile, WholeFile::Access::OwnerOnly).failed());
        auto fake = std::make_shared<FakeKeyring>(keyring);
        if (keyring == KeyringState::HoldsKey)
            fake->entries.insert(kEntry, kInKeyring);
        // Taken before the store under test exists; the "kept" cases compare the file with it byte
        // for byte.
        const QByteArray before = [&] {
            QFile f(storePath);
            return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
        }();

        ConsoleCapture console;
        FileSecureStore store(std::make_shared<KeyringKeyProvider>(fake, keyFilePath, kEntry), storePath);
        // Building the store must not move anything yet; that may happen at the first use.
        const QStringList aside = [&] {
            return QDir(dir.path()).entryList({QStringLiteral("secure_store.bin.corrupt-*")}, QDir::Files);
        }();
        QVERIFY(aside.isEmpty());
        if (outcome == QLatin1String("opens")) {
            QCOMPARE(Test::waitFor(store.read(QStringLiteral("wrong_questions_data"))), std::optional(QStringLiteral("{\"q\":1}")));
            // Later saves stay readable with the same keys.
            Test::waitFor(store.write(QStringLiteral("b"), QStringLiteral("2")));
            // A new store with a new provider stands for the next run: the save above must have
            // used a key that can be found again.
            FileSecureStore again(std::make_shared<KeyringKeyProvider>(fake, keyFilePath, kEntry), storePath);
            QCOMPARE(Test::waitFor(again.read(QStringLiteral("b"))), std::optional(QStringLiteral("2")));
        } else if (outcome == QLatin1String("kept")) {
            QVERIFY_THROWS_EXCEPTION(AppError, Test::waitFor(store.read(QStringLiteral("wrong_questions_data"))));
            // A write must fail as well as a read, because it would replace content that could not
            // be read first.
            QVERIFY_THROWS_EXCEPTION(AppError, Test::waitFor(store.write(QStringLiteral("b"), QStringLiteral("2"))));
            QFile f(storePath);
            QVERIFY(f.open(QIODevice::ReadOnly));
            QCOMPARE(f.readAll(), before);
            // A refused call leaves the key places alone too: no key file appears or vanishes, and
            // no new entry is put into the keyring.
            QCOMPARE(QFile::exists(keyFilePath), keyFile);
            QVERIFY(!fake->entries.contains(kEntry) || keyring == KeyringState::HoldsKey);
        } else {
            QCOMPARE(Test::waitFor(store.readAll()), (QMap<QString, QString>()));
        }
        // Checked for each outcome, so the store that opens and the one that is kept must not have
        // left a copy aside either.
        const int movedAside =
            int(QDir(dir.path()).entryList({QStringLiteral("secure_store.bin.corrupt-*")}, QDir::Files).size());
        QCOMPARE(movedAside, outcome == QLatin1String("moved aside") ? 1 : 0);
    }

    // A keyring that held the key, then times out for a run, then answers again.
    void keyringOutageLosesNothing()
    {
        QTemporaryDir dir;
        const QString storePath = dir.filePath(QStringLiteral("secure_store.bin"));
        const QString keyFile = dir.filePath(QStringLiteral("secure_store.key"));
        // All three runs share this keyring and only its state is changed, so the key that run1
        // used is there for run3.
        auto keyring = std::make_shared<FakeKeyring>(KeyringState::HoldsKey);
        const QMap<QString, QString> saved{{QStringLiteral("ps_key_part_a"), QStringLiteral("part-a")},
                                           {QStringLiteral("wrong_questions_data"), QStringLiteral("{}")}};
        {
            FileSecureStore run1(std::make_shared<KeyringKeyProvider>(keyring, keyFile), storePath);
            for (auto it = saved.cbegin(); it != saved.cend(); ++it)
                Test::waitFor(run1.write(it.key(), it.value()));
        }
        // Read after run1 is gone, so this is the file as a finished run leaves it.
        const QByteArray afterRun1 = [&] {
            QFile f(storePath);
            return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
        }();

        keyring->state = KeyringState::TimesOut;
        {
            ConsoleCapture console;
            FileSecureStore run2(std::make_shared<KeyringKeyProvider>(keyring, keyFile), storePath);
            QVERIFY_THROWS_EXCEPTION(AppError, Test::waitFor(run2.read(QStringLiteral("ps_key_part_a"))));
            QVERIFY_THROWS_EXCEPTION(AppError, Test::waitFor(run2.write(QStringLiteral("ps_key_part_a"), QStringLiteral("x"))));
            // Even deleting everything is refused while the store cannot be opened.
            QVERIFY_THROWS_EXCEPTION(AppError, Test::waitFor(run2.deleteAll()));
        }
        QFile f(storePath);
        QVERIFY(f.open(QIODevice::ReadOnly));
        QCOMPARE(f.readAll(), afterRun1);
        // A key file made during the outage would hold another key than the one that sealed the
        // store.
        QVERIFY(!QFile::exists(keyFile));
        QVERIFY(QDir(dir.path()).entryList({QStringLiteral("secure_store.bin.corrupt-*")}, QDir::Files).isEmpty());

        keyring->state = KeyringState::HoldsKey;
        FileSecureStore run3(std::make_shared<KeyringKeyProvider>(keyring, keyFile), storePath);
        // Comparing the whole map also shows that the refused write of "x" left no trace.
        QCOMPARE(Test::waitFor(run3.readAll()), saved);
    }

    // A store on disk that the keyring would not open at first: closed without asking
    // the keyring again per call, then open at the next try once the keyring answers.
    // A keyring that could not answer is tried again by a timer; one that said no only
    // when the user asks, since each try puts its question to the user again.
    void closedStoreOpensLater_data()
    {
        QTest::addColumn<KeyringState>("failure");
        // True where the keyring gave a refusal, which is repeated only on askAgain; false where
        // it gave no answer, which the timer retries.
        QTest::addColumn<bool>("declined");
        QTest::newRow("unlock cancelled") << KeyringState::Refuses << true;
        QTest::newRow("unknown error") << KeyringState::UnknownError << true;
        QTest::newRow("access denied") << KeyringState::AccessDenied << true;
        QTest::newRow("time-out") << KeyringState::TimesOut << false;
        QTest::newRow("no secret service") << KeyringState::Unavailable << false;
    }
    void closedStoreOpensLater()
    {
        QFETCH(KeyringState, failure);
        QFETCH(bool, declined);
        QTemporaryDir dir;
        const QString storePath = dir.filePath(QStringLiteral("secure_store.bin"));
        const QString keyFile = dir.filePath(QStringLiteral("secure_store.key"));
        auto keyring = std::make_shared<FakeKeyring>(KeyringState::HoldsKey);
        keyring->entries.insert(kEntry, kInKeyring);
        {
            FileSecureStore run1(std::make_shared<KeyringKeyProvider>(keyring, keyFile, kEntry), storePath);
            Test::waitFor(run1.write(QStringLiteral("wrong_questions_data"), QStringLiteral("{\"q\":1}")));
        }
        keyring->state = failure;
        // The first run asked the keyring too; from here on the count is that of the store under
        // test.
        keyring->reads = 0;

        // Time stands still until advance is called, so the 3 s limit and the retry delays cost no
        // real waiting. The provider and the store must share this clock.
        ManualClock time;
        ConsoleCapture console;
        FileSecureStore store(std::make_shared<KeyringKeyProvider>(keyring, keyFile, kEntry, 3s, &time), storePath,
                              nullptr, &time);
        // Nothing has been asked yet, so the store does not count as closed.
        QVERIFY(!store.closedReason().value()->has_value());
        QVERIFY_THROWS_EXCEPTION(AppError, Test::waitFor(store.read(QStringLiteral("wrong_questions_data"))));
        QVERIFY(store.closedReason().value()->has_value());
        QVERIFY_THROWS_EXCEPTION(AppError, Test::waitFor(store.write(QStringLiteral("b"), QStringLiteral("2"))));
        // The write after the failed read was turned down from what the store already knew,
        // without a second question to the keyring.
        QCOMPARE(keyring->reads, 1);

        // The first try comes round before the keyring is back: closed still.
        time.advance(FileSecureStore::retryDelays().at(0));
        // The delay has passed, but after a refusal no timer may ask. The short real wait gives a
        // wrong retry the chance to show itself before askAgain makes the second try.
        if (declined) {
            QTest::qWait(50);
            QCOMPARE(keyring->reads, 1);
            store.askAgain();
        }
        // Both ways lead to a second question. The keyring has not changed, so the store stays
        // closed.
        QTRY_COMPARE(keyring->reads, 2);
        QVERIFY(store.closedReason().value()->has_value());

        // The keyring is back, but the store learns of it at its next try: at the user's request,
        // or after the second of the retry delays.
        keyring->state = KeyringState::HoldsKey;
        if (declined)
            store.askAgain();
        else
            time.advance(FileSecureStore::retryDelays().at(1));
        QTRY_VERIFY(!store.closedReason().value()->has_value());
        QCOMPARE(Test::waitFor(store.read(QStringLiteral("wrong_questions_data"))), std::optional(QStringLiteral("{\"q\":1}")));
        QVERIFY(QDir(dir.path()).entryList({QStringLiteral("secure_store.bin.corrupt-*")}, QDir::Files).isEmpty());
        QVERIFY(!QFile::exists(keyFile));
        // A refusal is reported for each of the two failed tries. A keyring without an answer is
        // reported once, though it failed twice as well.
        if (declined)
            QCOMPARE(console.matching(QStringLiteral("[SecureStore] Closed until the user asks again")).size(), 2);
        else
            QCOMPARE(console.matching(QStringLiteral("[SecureStore] Closed for now")).size(), 1);
    }

    // A keyring that answers only after the time limit: with no store yet the key file
    // serves at once; with a store on disk the store stays closed until the late
    // answer comes, and opens with it without asking again.
    void lateKeyring_data()
    {
        QTest::addColumn<bool>("storeOnDisk");
        QTest::newRow("fresh home") << false;
        QTest::newRow("store on disk") << true;
    }
    void lateKeyring()
    {
        QFETCH(bool, storeOnDisk);
        QTemporaryDir dir;
        const QString storePath = dir.filePath(QStringLiteral("secure_store.bin"));
        const QString keyFile = dir.filePath(QStringLiteral("secure_store.key"));
        auto keyring = std::make_shared<FakeKeyring>(KeyringState::HoldsKey);
        keyring->entries.insert(kEntry, kInKeyring);
        if (storeOnDisk) {
            FileSecureStore run1(std::make_shared<KeyringKeyProvider>(keyring, keyFile, kEntry), storePath);
            Test::waitFor(run1.write(QStringLiteral("a"), QStringLiteral("1")));
        }
        keyring->reads = 0;
        ManualClock time;
        // The keyring's delay runs on the same clock as the time limit, which fixes their order:
        // the limit at 3 s, the answer at 5 s.
        keyring->sleeper = &time;
        keyring->answerAfter = 5s;
        ConsoleCapture console;
        FileSecureStore store(std::make_shared<KeyringKeyProvider>(keyring, keyFile, kEntry, 3s, &time), storePath,
                              nullptr, &time);
        auto reading = store.read(QStringLiteral("a"));
        // Both timers must be set before the clock moves; otherwise advance would pass by one that
        // is not there yet.
        QTRY_COMPARE(time.scheduledCount(), 2); // the keyring's answer and the time limit
        time.advance(3s);
        if (!storeOnDisk) {
            // With no store on disk the read succeeds and finds nothing, sealed or to be sealed
            // with the key file's key.
            QCOMPARE(Test::waitFor(reading), std::nullopt);
            QVERIFY(QFile::exists(keyFile));
            QCOMPARE(console.matching(QStringLiteral("no answer within 3000 ms")).size(), 1);
            Test::waitFor(store.write(QStringLiteral("a"), QStringLiteral("2")));
            // Brings the clock to 5 s, where the late answer comes. The store already has its key,
            // so nothing more is asked.
            time.advance(2s);
            QCOMPARE(keyring->reads, 1);
            return;
        }
        // At 3 s the store on disk cannot be opened, so the waiting read ends with an error and
        // does not hang on for the answer.
        QVERIFY_THROWS_EXCEPTION(AppError, Test::waitFor(reading));
        QVERIFY(store.closedReason().value()->has_value());
        time.advance(2s);
        // At 5 s the answer to the first question arrives and opens the store. The count of 1
        // below shows that no second question was needed.
        QTRY_VERIFY(!store.closedReason().value()->has_value());
        QCOMPARE(Test::waitFor(store.read(QStringLiteral("a"))), std::optional(QStringLiteral("1")));
        QCOMPARE(keyring->reads, 1);
        // A key file would be wrong here, since the store was sealed with the keyring's key.
        QVERIFY(!QFile::exists(keyFile));
    }

    void storeWorksOnKeyFileFallback()
    {
        QTemporaryDir dir;
        const QString storePath = dir.filePath(QStringLiteral("secure_store.bin"));
        const QString keyFile = dir.filePath(QStringLiteral("secure_store.key"));
        auto keyring = std::make_shared<FakeKeyring>(KeyringState::Unavailable);
        ConsoleCapture console;
        {
            FileSecureStore store(std::make_shared<KeyringKeyProvider>(keyring, keyFile), storePath);
            Test::waitFor(store.write(QStringLiteral("a"), QStringLiteral("1")));
            Test::waitFor(store.write(QStringLiteral("b"), QStringLiteral("2")));
        }
        // Two writes but one warning. It is counted before the store is opened again, as that is a
        // new run with a provider of its own.
        QCOMPARE(console.matching(QStringLiteral("[SecureStore]")).size(), 1);
        FileSecureStore reopened(std::make_shared<KeyringKeyProvider>(keyring, keyFile), storePath);
        QCOMPARE(Test::waitFor(reopened.read(QStringLiteral("b"))), std::optional(QStringLiteral("2")));
        // The store file is as private as the key file.
        QCOMPARE(modeOf(storePath), 0600u);
    }

    void keyFileRepairs()
    {
        QTemporaryDir dir;
        const QString keyFile = dir.filePath(QStringLiteral("k"));
        {
            QFile f(keyFile);
            QVERIFY(f.open(QIODevice::WriteOnly));
            // Five bytes cannot be a key, so the provider has to put a fresh one in place of them.
            f.write("short");
        }
        KeyFileKeyProvider provider(keyFile);
        const QByteArray fresh = Test::waitFor(provider.keys(false)).key;
        QCOMPARE(fresh.size(), AesGcm::kKeySize);
        QCOMPARE(modeOf(keyFile), 0600u);

        // A good key in a file opened up by hand is kept and closed again, and the
        // console says so; a closed one is used without a word.
        QVERIFY(QFile::setPermissions(keyFile, QFile::ReadOwner | QFile::WriteOwner | QFile::ReadGroup));
        ConsoleCapture console;
        // The provider has already given this key once, yet it must still look at the file and put
        // its mode right.
        QCOMPARE(Test::waitFor(provider.keys(true)).key, fresh);
        QCOMPARE(modeOf(keyFile), 0600u);
        const QStringList told = console.matching(QStringLiteral("made it owner-only"));
        QCOMPARE(told.size(), 1);
        QVERIFY2(told.first().contains(keyFile) && told.first().contains(QStringLiteral("mode 640")), qPrintable(told.first()));
        QCOMPARE(Test::waitFor(provider.keys(true)).key, fresh);
        // The request just before found the file closed and added no line, so the total stays at
        // the one message.
        QCOMPARE(console.lines().size(), 1);
    }

    // A key file of another user is not used, whatever it holds: its owner may have put
    // the key there or may read what it seals. The request fails and says why, the file
    // stays as it is, and the secure store seals nothing.
    void keyFileOfAnotherUser_data()
    {
        QTest::addColumn<QByteArray>("content");
        QTest::addColumn<QString>("provider");
        // Each content is tried by both ways to the key file: straight from its provider, and as
        // the fallback of a keyring that is missing. That makes four rows.
        for (const char *provider : {"key file", "keyring missing"}) {
            QTest::addRow("a key, %s", provider) << kInFile << QString::fromLatin1(provider);
            QTest::addRow("no key in it, %s", provider) << QByteArray("short") << QString::fromLatin1(provider);
        }
    }
    void keyFileOfAnotherUser()
    {
        QFETCH(QByteArray, content);
        QFETCH(QString, provider);
        // Any user id other than the one running the test will do.
        constexpr uid_t other = 4242;
        QTemporaryDir dir;
        const QString keyFile = dir.filePath(QStringLiteral("secure_store.key"));
        const QString storePath = dir.filePath(QStringLiteral("secure_store.bin"));
        QVERIFY(!WholeFile::write(keyFile, content, WholeFile::Access::OwnerOnly).failed());
        // Where this succeeds the test has the rights of root, which can read the file whatever
        // its mode. So the refusal below must come from looking at the owner, not from a failed
        // read.
        if (::chown(QFile::encodeName(keyFile).constData(), other, other) != 0)
            QSKIP("giving a file to another user needs root");
        std::shared_ptr<KeyProvider> keys;
        if (provider == u"key file")
            keys = std::make_shared<KeyFileKeyProvider>(keyFile);
        else
            keys = std::make_shared<KeyringKeyProvider>(std::make_shared<FakeKeyring>(KeyringState::Unavailable), keyFile);
        // Gives the message of an AppError, or an empty text if the call went through. An empty
        // result therefore means that nothing was refused.
        const auto refusal = [](auto &&call) {
            try {
                call();
            } catch (const AppError &error) {
                return error.message();
            }
            return QString();
        };
        const QString refused = refusal([&] { Test::waitFor(keys->keys(false)); });
        QVERIFY2(refused.contains(QStringLiteral("belongs to another user (uid 4242)")) && refused.contains(keyFile),
                 qPrintable(refused));
        const QString noStore = refusal([&] {
            FileSecureStore store(keys, storePath);
            Test::waitFor(store.write(QStringLiteral("token"), QStringLiteral("secret")));
        });
        QVERIFY2(!noStore.isEmpty(), "the store sealed a write");
        // The write must fail before a store file comes into being.
        QVERIFY(!QFileInfo::exists(storePath));
        struct stat info {};
        QVERIFY(::stat(QFile::encodeName(keyFile).constData(), &info) == 0);
        // A replaced file would belong to the user running the test, so the old owner shows that
        // it was left in place.
        QCOMPARE(info.st_uid, other);
        QFile file(keyFile);
        QVERIFY(file.open(QIODevice::ReadOnly));
        QCOMPARE(file.readAll(), content);
    }

    // A key file that is a named pipe is neither read (which would wait for a writer)
    // nor replaced: the request fails and says why.
    void keyFileThatIsAPipe()
    {
        QTemporaryDir dir;
        const QString keyFile = dir.filePath(QStringLiteral("secure_store.key"));
        QVERIFY(::mkfifo(QFile::encodeName(keyFile).constData(), 0600) == 0);
        KeyFileKeyProvider provider(keyFile);
        try {
            Test::waitFor(provider.key());
            QFAIL("a key was given that is not on disk");
        } catch (const AppError &error) {
            QVERIFY2(error.message().contains(QStringLiteral("is not a regular file (a named pipe)")), qPrintable(error.message()));
        }
        // Still there and still no regular file, so the pipe was not replaced by a key file.
        QVERIFY(QFileInfo(keyFile).exists() && !QFileInfo(keyFile).isFile());
    }

    // First requests for one key file at once make one key, whoever asks: each caller
    // gets the key that is on disk. Every write of the file stalls a while, so that the
    // requests overlap. Through a link to the folder the file has a second name, whose
    // writes are not in turn with the first's, as another process's are not.
    void firstRequestsAtOnceMakeOneKey_data()
    {
        QTest::addColumn<QString>("callers");
        QTest::addColumn<bool>("noKeyInFile"); // a file with no key in it is there before
        // The file system offers neither a rename that keeps what is there nor hard links.
        QTest::addColumn<bool>("noNoReplace");
        // Two by two by four choices make 16 rows.
        for (const bool noNoReplace : {false, true})
            for (const bool noKeyInFile : {false, true})
                for (const char *callers : {"two providers", "one provider twice", "two threads", "two names of the file"})
                    QTest::addRow("%s, %s%s", callers, noKeyInFile ? "a file without a key" : "no file",
                                  noNoReplace ? ", no no-overwrite rename nor links" : "")
                        << QString::fromLatin1(callers) << noKeyInFile << noNoReplace;
    }
    void firstRequestsAtOnceMakeOneKey()
    {
        QFETCH(QString, callers);
        QFETCH(bool, noKeyInFile);
        QFETCH(bool, noNoReplace);
        QTemporaryDir dir;
        const QString keyFile = dir.filePath(QStringLiteral("secure_store.key"));
        if (noKeyInFile)
            QVERIFY(!WholeFile::write(keyFile, "not a key").failed());
        QString otherName = keyFile;
        if (callers == u"two names of the file") {
            // The link points at the folder it lies in, so linked/secure_store.key is the same
            // file under another path.
            QVERIFY(QFile::link(dir.path(), dir.filePath(QStringLiteral("linked"))));
            otherName = dir.filePath(QStringLiteral("linked/secure_store.key"));
        }
        KeyFileKeyProvider first(keyFile);
        KeyFileKeyProvider second(otherName);
        // One provider is asked twice, or a second one is asked. The second has the same path,
        // except where the linked name is tested.
        KeyFileKeyProvider &asked = callers == u"one provider twice" ? first : second;
        QByteArray keys[2];
        // Set after the file without a key was written, so hits counts the writes made for the
        // requests and not the preparation. It works until the end of the test.
        WholeFile::FaultForTests slow(300ms, QStringLiteral("secure_store.key"));
        if (noNoReplace)
            slow.refuseNoReplace(EROFS);
        if (callers == u"two threads") {
            // Each thread writes its own element of keys, and the thread is waited for before
            // either is compared.
            std::unique_ptr<QThread> thread(QThread::create([&] { keys[1] = Test::waitFor(asked.key()); }));
            thread->start();
            keys[0] = Test::waitFor(first.key());
            QVERIFY(thread->wait(QDeadlineTimer(10000)));
        } else {
            // A QCoro task starts running when it is called, so both requests are under way before
            // the first is waited for.
            QCoro::Task<QByteArray> one = first.key();
            QCoro::Task<QByteArray> other = asked.key();
            keys[0] = Test::waitFor(one);
            keys[1] = Test::waitFor(other);
        }
        QCOMPARE(keys[0].size(), AesGcm::kKeySize);
        QCOMPARE(keys[1], keys[0]);
        // Two equal keys are not enough: the one on disk must be the same, or the next run would
        // find another.
        QCOMPARE(KeyFileKeyProvider::readKeyFile(keyFile), std::optional(keys[0]));
        QCOMPARE(modeOf(keyFile), 0600u);
        // One write; under two names the second may write its own file, which is not
        // renamed over the first's.
        if (callers != u"two names of the file")
            QCOMPARE(slow.hits(), 1);
        // The full listing, hidden files included, also shows that no temporary file is left over.
        // The linked folder is not a file and so does not appear.
        QStringList files{QStringLiteral("secure_store.key")};
        // There the no-overwrite rename is made under the lock of a file beside.
        if (noNoReplace && !noKeyInFile)
            files.prepend(QStringLiteral(".secure_store.key.lock"));
        QCOMPARE(QDir(dir.path()).entryList(QDir::Files | QDir::Hidden), files);
    }

    // On a FUSE drive without hard links and without rename flags, four processes that
    // ask for the first key at once make one key, which each of them gets. Skipped
    // where no FUSE passthrough can be mounted (it needs python3-fusepy, /dev/fuse and
    // the right to mount).
    void firstKeyOnFuseDrive_data()
    {
        QTest::addColumn<QByteArray>("before"); // the key file's content before; null: no file
        // A null array and an empty one have the same length, but isNull tells them apart: the
        // first writes no file, the second writes an empty one.
        QTest::newRow("no file") << QByteArray();
        QTest::newRow("an empty file") << QByteArray("");
    }
    void firstKeyOnFuseDrive()
    {
        QFETCH(QByteArray, before);
        // Keeps a started process from starting further ones.
        if (qEnvironmentVariableIsSet(kFirstKeyFile))
            QSKIP("this is one of the other processes");
        const QString passthrough = qEnvironmentVariable("SIMTRIAL_FUSE_PASSTHROUGH");
        if (passthrough.isEmpty() || !QFileInfo::exists(QStringLiteral("/usr/bin/python3")))
            QSKIP("no FUSE passthrough: run through ctest, with /usr/bin/python3 and python3-fusepy");
        QTemporaryDir dir;
        // The script shows the folder backing at mounted, so files made there go through FUSE.
        const QString backing = dir.filePath(QStringLiteral("backing"));
        const QString mounted = dir.filePath(QStringLiteral("mounted"));
        QVERIFY(QDir().mkpath(backing) && QDir().mkpath(mounted));
        QProcess drive;
        // The script's error output is merged in, so that the reason can be shown when the test is
        // skipped.
        drive.setProcessChannelMode(QProcess::MergedChannels);
        drive.start(QStringLiteral("/usr/bin/python3"), {passthrough, backing, mounted});
        const auto isMounted = [&] {
            QFile mounts(QStringLiteral("/proc/self/mounts"));
            // The space before the path and " fuse" after it make the whole mount point match, and
            // not a longer path that contains it.
            return mounts.open(QIODevice::ReadOnly) && mounts.readAll().contains(" " + QFile::encodeName(mounted) + " fuse");
        };
        // Declared after dir and drive, so it runs before either is destroyed, also when a check
        // fails or the test is skipped. The folder must be unmounted before it is deleted.
        // MNT_DETACH works even while something still has a file open there.
        const auto unmount = qScopeGuard([&] {
            ::umount2(QFile::encodeName(mounted).constData(), MNT_DETACH);
            if (!drive.waitForFinished(10000))
                drive.kill();
            drive.waitForFinished(10000);
        });
        // Also ends when the script stops by itself, so a missing module leads to a skip at once
        // and not after 20 s.
        const bool settled = QTest::qWaitFor([&] { return isMounted() || drive.state() == QProcess::NotRunning; }, 20000);
        if (!settled || !isMounted())
            QSKIP(qPrintable(QStringLiteral("the FUSE passthrough could not be mounted: ") +
                             QString::fromLocal8Bit(drive.readAll().right(500))));

        const QString keyFile = mounted + QStringLiteral("/secure_store.key");
        if (!before.isNull())
            QVERIFY(!WholeFile::write(keyFile, before).failed());
        // The four wait at a start line until all of them are there.
        const QString start = dir.filePath(QStringLiteral("start"));
        // Held by pointer because a QProcess can be neither copied nor moved. The list comes after
        // the unmount guard, so on a failed check the processes are ended before the drive is
        // taken away.
        std::vector<std::unique_ptr<QProcess>> callers;
        for (int i = 0; i < 4; ++i) {
            auto &caller = callers.emplace_back(std::make_unique<QProcess>());
            QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
            // The three names tell the process which key file to ask for, which file to wait for
            // and which file to create when ready. The last two lie outside the mounted folder and
            // so stay out of the listing at the end.
            env.insert(QString::fromLatin1(kFirstKeyFile), keyFile);
            env.insert(QStringLiteral("SIMTRIAL_START_LINE"), start);
            env.insert(QStringLiteral("SIMTRIAL_READY"), dir.filePath(QStringLiteral("ready-%1").arg(i)));
            caller->setProcessEnvironment(env);
            caller->setProcessChannelMode(QProcess::MergedChannels);
            // Starts this same program with one test function, firstKeyAsAnotherProcess.
            caller->start(QCoreApplication::applicationFilePath(),
                          {QStringLiteral("-suite"), QStringLiteral("KeyProviderTest"), QStringLiteral("firstKeyAsAnotherProcess")});
        }
        // Starting a process can take longer than making a key. Without this wait the first one
        // could be done before the last has begun, and nothing would overlap.
        QVERIFY(QTest::qWaitFor(
            [&] {
                for (int i = 0; i < 4; ++i)
                    if (!QFileInfo::exists(dir.filePath(QStringLiteral("ready-%1").arg(i))))
                        return false;
                return true;
            },
            120000));
        // Opening for writing creates the file, and its being there is the signal; nothing is
        // written to it.
        QVERIFY(QFile(start).open(QIODevice::WriteOnly));
        QSet<QByteArray> keys;
        for (auto &caller : callers) {
            QVERIFY(caller->waitForFinished(120000));
            const QByteArray log = caller->readAll();
            // The end of the process's own output is shown on failure, since its checks are
            // reported there and not here.
            QVERIFY2(caller->exitStatus() == QProcess::NormalExit && caller->exitCode() == 0, log.right(2000).constData());
            const qsizetype at = log.indexOf("first key: ");
            QVERIFY2(at >= 0, log.right(2000).constData());
            // "first key: " has 11 characters, so the hex digits begin at at + 11. Two digits make
            // a byte, so 64 digits give a key of 32. The text must stay the same as the one
            // printed by firstKeyAsAnotherProcess.
            keys.insert(QByteArray::fromHex(log.mid(at + 11, 2 * AesGcm::kKeySize)));
        }
        // Equal keys fall together in the set, so one entry means that all four processes got the
        // same key.
        QCOMPARE(keys.size(), 1);
        const QByteArray key = *keys.cbegin();
        QCOMPARE(key.size(), AesGcm::kKeySize);
        QCOMPARE(KeyFileKeyProvider::readKeyFile(keyFile), std::optional(key));
        QCOMPARE(modeOf(keyFile), 0600u);
        QStringList files{QStringLiteral("secure_store.key")};
        // The lock file is expected where the key file was made from nothing, and it stays there
        // afterwards. Its leading dot sorts it first.
        if (before.isNull())
            files.prepend(QStringLiteral(".secure_store.key.lock"));
        QCOMPARE(QDir(mounted).entryList(QDir::Files | QDir::Hidden), files);
    }

    // One of the processes of firstKeyOnFuseDrive.
    void firstKeyAsAnotherProcess()
    {
        const QString keyFile = qEnvironmentVariable(kFirstKeyFile);
        // In an ordinary run of the suite the variable is not set, and there is nothing to do.
        if (keyFile.isEmpty())
            QSKIP("run by firstKeyOnFuseDrive as another process");
        // Tells the waiting test that this process has come as far as the start line.
        QVERIFY(QFile(qEnvironmentVariable("SIMTRIAL_READY")).open(QIODevice::WriteOnly));
        const QString start = qEnvironmentVariable("SIMTRIAL_START_LINE");
        // Looks every 2 ms, so that the processes set off close together. There is no time limit
        // here; the process that started this one has its own.
        while (!QFileInfo::exists(start))
            QThread::msleep(2);
        KeyFileKeyProvider provider(keyFile);
        const QByteArray key = Test::waitFor(provider.key());
        // The only way the key gets back to the test that started this process, which searches the
        // output for this line.
        std::printf("first key: %s\n", key.toHex().constData());
        // Output into a pipe is buffered, so the line is pushed out here and does not depend on
        // how the process ends.
        std::fflush(stdout);
    }
};

SIMTRIAL_TEST_SUITE(KeyProviderTest);
#include "key_provider_test.moc"
