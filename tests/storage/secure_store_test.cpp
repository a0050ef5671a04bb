#include "core/aes_gcm.h"
#include "core/errors.h"
#include "core/file_secure_store.h"
#include "support/console_capture.h"
#include "support/wait_for.h"
#include "support/test_main.h"

#include <QCoroTimer>
#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <QTest>

#include <sys/stat.h>

using namespace std::chrono_literals;

namespace {
const QByteArray kKeyA(32, 'A');
const QByteArray kKeyB(32, 'B');
const QByteArray kHeader = QByteArrayLiteral("STSS\x01");

// Hands out a fixed key after a turn of the event loop, as the keyring would.
class StaticKeyProvider : public KeyProvider {
public:
    explicit StaticKeyProvider(QByteArray key) : m_key(std::move(key)) {}
    QCoro::Task<StoreKeys> keys(bool) override
    {
        co_await QCoro::sleepFor(0ms);
        ++calls;
        if (failuresLeft > 0) {
            --failuresLeft;
            throw AppError(QStringLiteral("keyring locked"));
        }
        co_return StoreKeys{m_key, {}, true}; // a copy: QCoro 0.8 moves from lvalues
    }
    int calls = 0;
    int failuresLeft = 0;

private:
    QByteArray m_key;
};

QByteArray readFile(const QString &path)
{
    QFile f(path);
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
}

void writeFile(const QString &path, const QByteArray &bytes)
{
    QFile f(path);
    QVERIFY(f.open(QIODevice::WriteOnly | QIODevice::Truncate));
    QCOMPARE(f.write(bytes), bytes.size());
}

QStringList corruptCopies(const QString &dir)
{
    return QDir(dir).entryList({QStringLiteral("secure_store.bin.corrupt-*")}, QDir::Files);
}

QByteArray sealed(const QByteArray &key, const QByteArray &payload)
{
    const QByteArray nonce = AesGcm::randomBytes(AesGcm::kNonceSize);
    return kHeader + nonce + AesGcm::encrypt(key, nonce, payload, kHeader);
}

using Values = QMap<QString, QString>;
} // namespace

class SecureStoreTest : public QObject {
    Q_OBJECT
private:
    QTemporaryDir m_dir;
    QString path() const { return m_dir.filePath(QStringLiteral("secure_store.bin")); }
    std::unique_ptr<FileSecureStore> open(const QByteArray &key) const
    {
        return std::make_unique<FileSecureStore>(std::make_shared<StaticKeyProvider>(key), path());
    }

private Q_SLOTS:
    void init()
    {
        QDir dir(m_dir.path());
        for (const QString &name : dir.entryList(QDir::Files))
            dir.remove(name);
    }

    void roundTrip_data()
    {
        QTest::addColumn<bool>("onDisk");
        QTest::newRow("file") << true;
        QTest::newRow("memory") << false;
    }
    void roundTrip()
    {
        QFETCH(bool, onDisk);
        std::shared_ptr<SecureStore> store;
        if (onDisk)
            store = open(kKeyA);
        else
            store = std::make_shared<MemorySecureStore>();

        const QString unicodeKey = QStringLiteral("鍵_キー");
        const QString unicodeValue = QStringLiteral("日本語 ✅ \u3000繁體 \"quoted\"\nnext line");
        QVERIFY(!Test::waitFor(store->read(QStringLiteral("token"))));
        Test::waitFor(store->write(QStringLiteral("token"), QStringLiteral("abc")));
        Test::waitFor(store->write(unicodeKey, unicodeValue));
        Test::waitFor(store->write(QStringLiteral("empty"), QString()));
        Test::waitFor(store->write(QStringLiteral("token"), QStringLiteral("abc2")));

        QCOMPARE(Test::waitFor(store->read(QStringLiteral("token"))), std::optional(QStringLiteral("abc2")));
        QCOMPARE(Test::waitFor(store->read(unicodeKey)), std::optional(unicodeValue));
        QCOMPARE(Test::waitFor(store->read(QStringLiteral("empty"))), std::optional(QString()));
        QVERIFY(Test::waitFor(store->containsKey(QStringLiteral("empty"))));
        QVERIFY(!Test::waitFor(store->containsKey(QStringLiteral("nothing"))));
        const Values expected{{QStringLiteral("token"), QStringLiteral("abc2")},
                              {unicodeKey, unicodeValue},
                              {QStringLiteral("empty"), QString()}};
        QCOMPARE(Test::waitFor(store->readAll()), expected);

        if (onDisk)
            QCOMPARE(Test::waitFor(open(kKeyA)->readAll()), expected);

        Test::waitFor(store->remove(QStringLiteral("token")));
        Test::waitFor(store->remove(QStringLiteral("never there")));
        QVERIFY(!Test::waitFor(store->read(QStringLiteral("token"))));
        if (onDisk)
            QVERIFY(!Test::waitFor(open(kKeyA)->containsKey(QStringLiteral("token"))));

        Test::waitFor(store->deleteAll());
        QVERIFY(Test::waitFor(store->readAll()).isEmpty());
        if (onDisk) {
            QVERIFY(!QFile::exists(path()));
            QVERIFY(Test::waitFor(open(kKeyA)->readAll()).isEmpty());
        }
    }

    void fileHoldsNoPlainText()
    {
        const QString secret = QStringLiteral("sk-SECRET-VALUE-12345");
        const QString unicodeSecret = QStringLiteral("パスワード秘密");
        auto store = open(kKeyA);
        Test::waitFor(store->write(QStringLiteral("gemini_api_key"), secret));
        Test::waitFor(store->write(QStringLiteral("other"), unicodeSecret));
        const QByteArray first = readFile(path());

        QVERIFY(first.startsWith(kHeader));
        for (const QString &plain : {secret, unicodeSecret, QStringLiteral("gemini_api_key")}) {
            QVERIFY2(!first.contains(plain.toUtf8()), qPrintable(plain));
            const QByteArray utf16(reinterpret_cast<const char *>(plain.utf16()), plain.size() * 2);
            QVERIFY(!first.contains(utf16));
        }
        QVERIFY(!first.contains("{\""));

        struct stat info {};
        QCOMPARE(::stat(QFile::encodeName(path()).constData(), &info), 0);
        QCOMPARE(info.st_mode & 0777, 0600u);

        // Same contents again: a new nonce, so new bytes.
        Test::waitFor(store->write(QStringLiteral("other"), unicodeSecret));
        const QByteArray second = readFile(path());
        QCOMPARE(second.size(), first.size());
        QVERIFY(second.mid(5, 12) != first.mid(5, 12));
        QVERIFY(second.mid(17) != first.mid(17));
    }

    void unreadableFileIsMovedAside_data()
    {
        QTest::addColumn<QByteArray>("openKey");
        QTest::addColumn<QString>("damage");
        QTest::newRow("wrong key") << kKeyB << "none";
        QTest::newRow("truncated") << kKeyA << "half";
        QTest::newRow("header only") << kKeyA << "header";
        QTest::newRow("flipped tag byte") << kKeyA << "flip";
        QTest::newRow("random garbage") << kKeyA << "garbage";
        QTest::newRow("empty file") << kKeyA << "empty";
        QTest::newRow("unknown version") << kKeyA << "version";
        QTest::newRow("plain JSON") << kKeyA << "plain";
        QTest::newRow("sealed list") << kKeyA << "list";
        QTest::newRow("sealed non-text value") << kKeyA << "number";
        QTest::newRow("sealed bad JSON") << kKeyA << "badjson";
    }
    void unreadableFileIsMovedAside()
    {
        QFETCH(QByteArray, openKey);
        QFETCH(QString, damage);
        Test::waitFor(open(kKeyA)->write(QStringLiteral("k"), QStringLiteral("v")));
        QByteArray bytes = readFile(path());
        if (damage == QLatin1String("half"))
            bytes.truncate(bytes.size() / 2);
        else if (damage == QLatin1String("header"))
            bytes.truncate(20);
        else if (damage == QLatin1String("flip"))
            bytes[bytes.size() - 1] = char(bytes.at(bytes.size() - 1) ^ 0x01);
        else if (damage == QLatin1String("garbage"))
            bytes = AesGcm::randomBytes(200);
        else if (damage == QLatin1String("empty"))
            bytes.clear();
        else if (damage == QLatin1String("version"))
            bytes[4] = 2;
        else if (damage == QLatin1String("plain"))
            bytes = "{\"k\":\"v\"}";
        else if (damage == QLatin1String("list"))
            bytes = sealed(kKeyA, "[\"k\",\"v\"]");
        else if (damage == QLatin1String("number"))
            bytes = sealed(kKeyA, "{\"k\":1}");
        else if (damage == QLatin1String("badjson"))
            bytes = sealed(kKeyA, "{\"k\":");
        writeFile(path(), bytes);

        ConsoleCapture console;
        auto store = open(openKey);
        QVERIFY(Test::waitFor(store->readAll()).isEmpty());
        QVERIFY(!QFile::exists(path()));
        const QStringList aside = corruptCopies(m_dir.path());
        QCOMPARE(aside.size(), 1);
        QCOMPARE(readFile(m_dir.filePath(aside.first())), bytes);
        QCOMPARE(console.matching(QStringLiteral("moved aside")).size(), 1);

        Test::waitFor(store->write(QStringLiteral("fresh"), QStringLiteral("1")));
        const Values fresh{{QStringLiteral("fresh"), QStringLiteral("1")}};
        QCOMPARE(Test::waitFor(open(openKey)->readAll()), fresh);
        QCOMPARE(corruptCopies(m_dir.path()).size(), 1);
    }

    void concurrentWritesAllSurvive()
    {
        auto keys = std::make_shared<StaticKeyProvider>(kKeyA);
        FileSecureStore store(keys, path());
        // All start before the key arrives; none may load its own copy of the map.
        auto first = store.write(QStringLiteral("a"), QStringLiteral("1"));
        auto second = store.write(QStringLiteral("b"), QStringLiteral("2"));
        auto seen = store.read(QStringLiteral("a"));
        auto third = store.write(QStringLiteral("a"), QStringLiteral("3"));
        Test::waitFor(std::move(first));
        Test::waitFor(std::move(second));
        Test::waitFor(std::move(third));
        QCOMPARE(Test::waitFor(std::move(seen)), std::optional(QStringLiteral("1")));
        QCOMPARE(keys->calls, 1);

        const Values expected{{QStringLiteral("a"), QStringLiteral("3")}, {QStringLiteral("b"), QStringLiteral("2")}};
        QCOMPARE(Test::waitFor(open(kKeyA)->readAll()), expected);
    }

    // The store as the host makes it, its key from the OS keyring behind a session bus
    // that is not there: two first reads started together both end, also when the
    // waiting flushes deferred deletions as QTest's waits do.
    void concurrentFirstReadsOfTheKeyringStoreBothEnd()
    {
        ConsoleCapture console;
        const QByteArray bus = qgetenv("DBUS_SESSION_BUS_ADDRESS");
        // An address, so the keyring is really asked; nobody listens there.
        qputenv("DBUS_SESSION_BUS_ADDRESS", "unix:path=" + QFile::encodeName(m_dir.filePath(QStringLiteral("no-bus"))));
        auto keys = std::make_shared<KeyringKeyProvider>(std::make_shared<QtKeychainKeyring>(QStringLiteral("simtrial-test")),
                                                         m_dir.filePath(QStringLiteral("secure_store.key")),
                                                         QStringLiteral("secure-store-key"), 2s);
        FileSecureStore store(keys, path());
        int ended = 0;
        // The keyring answers with an error nobody can read as "no keyring", so the
        // store stays closed: what counts is that both reads end.
        auto reading = [](FileSecureStore &store, QString key, int &ended) -> QCoro::Task<void> {
            try {
                co_await store.read(key);
            } catch (const AppError &) {
            }
            ++ended;
        };
        auto first = reading(store, QStringLiteral("a"), ended);
        auto second = reading(store, QStringLiteral("b"), ended);
        QTRY_COMPARE_WITH_TIMEOUT(ended, 2, 8000);
        if (bus.isEmpty())
            qunsetenv("DBUS_SESSION_BUS_ADDRESS");
        else
            qputenv("DBUS_SESSION_BUS_ADDRESS", bus);
    }

    void keyFailureLeavesFileAlone()
    {
        Test::waitFor(open(kKeyA)->write(QStringLiteral("k"), QStringLiteral("v")));
        const QByteArray before = readFile(path());

        auto keys = std::make_shared<StaticKeyProvider>(kKeyA);
        keys->failuresLeft = 1;
        ManualClock time;
        FileSecureStore store(keys, path(), nullptr, &time);
        QVERIFY_THROWS_EXCEPTION(AppError, Test::waitFor(store.write(QStringLiteral("x"), QStringLiteral("y"))));
        QCOMPARE(readFile(path()), before);
        QVERIFY(corruptCopies(m_dir.path()).isEmpty());
        // Closed until the next try: calls meanwhile fail at once, without asking for the key.
        QVERIFY_THROWS_EXCEPTION(AppError, Test::waitFor(store.read(QStringLiteral("k"))));
        QCOMPARE(keys->calls, 1);

        // The next try opens it with the old contents.
        time.advance(FileSecureStore::retryDelays().at(0));
        QTRY_VERIFY(!store.closedReason().value()->has_value());
        QCOMPARE(Test::waitFor(store.read(QStringLiteral("k"))), std::optional(QStringLiteral("v")));
        QCOMPARE(keys->calls, 2);
    }

    void failedSaveKeepsMemory()
    {
        auto store = open(kKeyA);
        Test::waitFor(store->write(QStringLiteral("k"), QStringLiteral("v")));
        // A directory in the file's place makes the atomic replace fail.
        QVERIFY(QFile::remove(path()));
        QVERIFY(QDir().mkdir(path()));
        QVERIFY_THROWS_EXCEPTION(AppError, Test::waitFor(store->write(QStringLiteral("k"), QStringLiteral("new"))));
        QCOMPARE(Test::waitFor(store->read(QStringLiteral("k"))), std::optional(QStringLiteral("v")));
        QVERIFY(QDir().rmdir(path()));
    }

    void processDefaultIsMemoryUnderTests()
    {
        QVERIFY(dynamic_cast<MemorySecureStore *>(&SecureStore::instance()));
        auto mine = std::make_shared<MemorySecureStore>();
        auto previous = SecureStore::setInstance(mine);
        QCOMPARE(&SecureStore::instance(), mine.get());
        SecureStore::setInstance(previous);
        QCOMPARE(&SecureStore::instance(), previous.get());
    }
};

SIMTRIAL_TEST_SUITE(SecureStoreTest);
#include "secure_store_test.moc"
