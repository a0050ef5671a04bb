#include "core/aes_gcm.h"
#include "core/errors.h"
#include "core/file_secure_store.h"
#include "core/key_provider.h"
#include "support/console_capture.h"
#include "support/wait_for.h"
#include "support/test_main.h"

#include <QCoroTimer>
#include <QFile>
#include <QTemporaryDir>
#include <QTest>

#include <sys/stat.h>

using namespace std::chrono_literals;

namespace {
enum class KeyringState { Unavailable, Empty, HoldsKey, HoldsShortKey, RefusesWrites };

// The OS keyring as the provider sees it, answering after a turn of the event loop.
class FakeKeyring : public Keyring {
public:
    explicit FakeKeyring(KeyringState state) : state(state) {}
    QCoro::Task<std::optional<QByteArray>> read(QString entry) override
    {
        co_await QCoro::sleepFor(0ms);
        if (state == KeyringState::Unavailable)
            throw AppError(QStringLiteral("OS keyring: no secret service"));
        const auto it = entries.constFind(entry);
        if (it == entries.cend())
            co_return std::nullopt;
        co_return QByteArray(*it);
    }
    QCoro::Task<void> write(QString entry, QByteArray secret) override
    {
        co_await QCoro::sleepFor(0ms);
        if (state == KeyringState::Unavailable || state == KeyringState::RefusesWrites)
            throw AppError(QStringLiteral("OS keyring: access denied"));
        entries.insert(entry, secret);
    }
    KeyringState state;
    QHash<QString, QByteArray> entries;
};

const QByteArray kInKeyring(32, 'K');
const QByteArray kInFile(32, 'F');
const QString kEntry = QStringLiteral("secure-store-key");

unsigned modeOf(const QString &path)
{
    struct stat info {};
    if (::stat(QFile::encodeName(path).constData(), &info) != 0)
        return 0;
    return info.st_mode & 0777;
}
} // namespace

Q_DECLARE_METATYPE(KeyringState)

class KeyProviderTest : public QObject {
    Q_OBJECT
private Q_SLOTS:
    void keySource_data()
    {
        QTest::addColumn<KeyringState>("keyring");
        QTest::addColumn<bool>("keyFileBefore");
        QTest::addColumn<QString>("expectedKey"); // "keyring", "file" or "fresh"
        QTest::addColumn<bool>("keyFileAfter");
        QTest::addColumn<int>("warnings");

        QTest::newRow("keyring holds the key") << KeyringState::HoldsKey << false << "keyring" << false << 0;
        QTest::newRow("empty keyring gets a fresh key") << KeyringState::Empty << false << "fresh" << false << 0;
        QTest::newRow("key file moves into the keyring") << KeyringState::Empty << true << "file" << false << 0;
        QTest::newRow("malformed keyring entry replaced") << KeyringState::HoldsShortKey << false << "fresh" << false << 0;
        QTest::newRow("no keyring, fresh key file") << KeyringState::Unavailable << false << "fresh" << true << 1;
        QTest::newRow("no keyring, key file kept") << KeyringState::Unavailable << true << "file" << true << 1;
        QTest::newRow("keyring refuses writes") << KeyringState::RefusesWrites << false << "fresh" << true << 1;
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
            KeyFileKeyProvider::writeKeyFile(keyFile, kInFile);
        auto fake = std::make_shared<FakeKeyring>(keyring);
        if (keyring == KeyringState::HoldsKey)
            fake->entries.insert(kEntry, kInKeyring);
        if (keyring == KeyringState::HoldsShortKey)
            fake->entries.insert(kEntry, QByteArray(5, 'x'));

        ConsoleCapture console;
        KeyringKeyProvider provider(fake, keyFile, kEntry);
        const QByteArray key = Test::waitFor(provider.key());
        QCOMPARE(Test::waitFor(provider.key()), key);

        QCOMPARE(key.size(), AesGcm::kKeySize);
        if (expectedKey == QLatin1String("keyring"))
            QCOMPARE(key, kInKeyring);
        else if (expectedKey == QLatin1String("file"))
            QCOMPARE(key, kInFile);
        else
            QVERIFY(key != kInKeyring && key != kInFile && key != QByteArray(32, '\0'));

        QCOMPARE(QFile::exists(keyFile), keyFileAfter);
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
        QCOMPARE(Test::waitFor(nextRun.key()), key);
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
        QCOMPARE(console.matching(QStringLiteral("[SecureStore]")).size(), 1);
        FileSecureStore reopened(std::make_shared<KeyringKeyProvider>(keyring, keyFile), storePath);
        QCOMPARE(Test::waitFor(reopened.read(QStringLiteral("b"))), std::optional(QStringLiteral("2")));
        QCOMPARE(modeOf(storePath), 0600u);
    }

    void keyFileRepairs()
    {
        QTemporaryDir dir;
        const QString keyFile = dir.filePath(QStringLiteral("k"));
        {
            QFile f(keyFile);
            QVERIFY(f.open(QIODevice::WriteOnly));
            f.write("short");
        }
        KeyFileKeyProvider provider(keyFile);
        const QByteArray fresh = Test::waitFor(provider.key());
        QCOMPARE(fresh.size(), AesGcm::kKeySize);
        QCOMPARE(modeOf(keyFile), 0600u);

        // A good key in a file opened up by hand is kept and closed again.
        QVERIFY(QFile::setPermissions(keyFile, QFile::ReadOwner | QFile::WriteOwner | QFile::ReadOther));
        QCOMPARE(Test::waitFor(provider.key()), fresh);
        QCOMPARE(modeOf(keyFile), 0600u);
    }
};

SIMTRIAL_TEST_SUITE(KeyProviderTest);
#include "key_provider_test.moc"
