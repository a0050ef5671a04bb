#include "services/update/strategies/linux_update_strategy.h"

#include "support/fake_peer.h"
#include "support/test_main.h"
#include "support/wait_for.h"

#include <QCryptographicHash>
#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QProcess>
#include <QTemporaryDir>
#include <QTest>

#include <openssl/evp.h>
#include <unistd.h>

#include <memory>

namespace {

// A small ZIP writer (stored entries) so a test can make any entry it wants,
// including hostile names and symbolic links.
struct ZipEntry {
    QString name;
    QByteArray data;
    quint32 mode = 0100644; // unix mode; 0120000 for a link, 040755 for a folder
};

} // namespace
Q_DECLARE_METATYPE(QList<ZipEntry>)
namespace {

quint32 crc32(const QByteArray &data)
{
    quint32 crc = 0xFFFFFFFFu;
    for (const char byte : data) {
        crc ^= quint8(byte);
        for (int i = 0; i < 8; ++i)
            crc = (crc >> 1) ^ (0xEDB88320u & (0u - (crc & 1u)));
    }
    return ~crc;
}

void put16(QByteArray &out, quint16 v) { out.append(char(v & 0xFF)).append(char(v >> 8)); }
void put32(QByteArray &out, quint32 v)
{
    put16(out, quint16(v & 0xFFFF));
    put16(out, quint16(v >> 16));
}

QByteArray makeZip(const QList<ZipEntry> &entries)
{
    QByteArray out;
    QByteArray central;
    for (const ZipEntry &entry : entries) {
        const QByteArray name = entry.name.toUtf8();
        const quint32 crc = crc32(entry.data);
        const quint32 offset = quint32(out.size());
        put32(out, 0x04034b50);
        put16(out, 10); put16(out, 0x0800); put16(out, 0); put16(out, 0); put16(out, 0x21);
        put32(out, crc); put32(out, quint32(entry.data.size())); put32(out, quint32(entry.data.size()));
        put16(out, quint16(name.size())); put16(out, 0);
        out.append(name).append(entry.data);

        put32(central, 0x02014b50);
        put16(central, 0x031E); put16(central, 10); put16(central, 0x0800); put16(central, 0);
        put16(central, 0); put16(central, 0x21);
        put32(central, crc); put32(central, quint32(entry.data.size())); put32(central, quint32(entry.data.size()));
        put16(central, quint16(name.size())); put16(central, 0); put16(central, 0); put16(central, 0); put16(central, 0);
        put32(central, entry.mode << 16); put32(central, offset);
        central.append(name);
    }
    const quint32 centralOffset = quint32(out.size());
    out.append(central);
    put32(out, 0x06054b50);
    put16(out, 0); put16(out, 0); put16(out, quint16(entries.size())); put16(out, quint16(entries.size()));
    put32(out, quint32(central.size())); put32(out, centralOffset); put16(out, 0);
    return out;
}

// An Ed25519 key pair made for the test.
struct SigningKey {
    std::unique_ptr<EVP_PKEY, decltype(&EVP_PKEY_free)> key{nullptr, &EVP_PKEY_free};

    SigningKey()
    {
        EVP_PKEY *made = nullptr;
        EVP_PKEY_CTX *context = EVP_PKEY_CTX_new_id(EVP_PKEY_ED25519, nullptr);
        EVP_PKEY_keygen_init(context);
        EVP_PKEY_keygen(context, &made);
        EVP_PKEY_CTX_free(context);
        key.reset(made);
    }
    QString publicKey() const
    {
        QByteArray raw(32, 0);
        size_t size = 32;
        EVP_PKEY_get_raw_public_key(key.get(), reinterpret_cast<unsigned char *>(raw.data()), &size);
        return QString::fromLatin1(raw.toBase64());
    }
    QString sign(const QByteArray &archive) const
    {
        const QByteArray digest = QCryptographicHash::hash(archive, QCryptographicHash::Sha256);
        QByteArray signature(64, 0);
        size_t size = 64;
        EVP_MD_CTX *context = EVP_MD_CTX_new();
        EVP_DigestSignInit(context, nullptr, nullptr, nullptr, key.get());
        EVP_DigestSign(context, reinterpret_cast<unsigned char *>(signature.data()), &size,
                       reinterpret_cast<const unsigned char *>(digest.constData()), size_t(digest.size()));
        EVP_MD_CTX_free(context);
        return QString::fromLatin1(signature.toBase64());
    }
};

QByteArray snapshot(const QString &dir)
{
    QByteArray all;
    QDirIterator it(dir, QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden, QDirIterator::Subdirectories);
    QStringList paths;
    while (it.hasNext())
        paths.append(it.next());
    paths.sort();
    for (const QString &path : paths) {
        QFile file(path);
        all += path.toUtf8() + '\n';
        if (file.open(QIODevice::ReadOnly))
            all += file.readAll();
    }
    return all;
}

void writeFile(const QString &path, const QByteArray &data)
{
    QDir().mkpath(QFileInfo(path).absolutePath());
    QFile file(path);
    QVERIFY(file.open(QIODevice::WriteOnly));
    file.write(data);
}

QList<ZipEntry> goodRelease()
{
    return {{QStringLiteral("Simtrial/"), {}, 040755},
            {QStringLiteral("Simtrial/.simtrial-install"), "release\n"},
            {QStringLiteral("Simtrial/simtrial_app"), "#!/bin/sh\nexit 0\n", 0100755},
            {QStringLiteral("Simtrial/lib/libApp.so"), "new library"}};
}

// An installed copy, the site serving one archive, and recorders for what the
// strategy would launch.
struct Install {
    QTemporaryDir root;
    QString dir = root.filePath(QStringLiteral("Simtrial"));
    QString temp = root.filePath(QStringLiteral("tmp"));
    FakePeer site;
    SigningKey signer;
    QList<QUrl> opened;
    QList<QStringList> started;
    int quits = 0;

    Install()
    {
        writeFile(dir + QStringLiteral("/.simtrial-install"), "installed\n");
        writeFile(dir + QStringLiteral("/simtrial_app"), "old app");
        QDir().mkpath(temp);
    }

    LinuxUpdateStrategy strategy(const QString &publicKey)
    {
        LinuxUpdateStrategy::Dependencies d;
        d.siteUrl = site.origin();
        d.publicKey = publicKey;
        d.installDir = dir;
        d.pid = 4242;
        d.tempRoot = temp;
        d.openUrl = [this](const QUrl &url) { opened.append(url); return true; };
        d.startDetached = [this](const QString &program, const QStringList &arguments) {
            started.append(QStringList{program} + arguments);
            return true;
        };
        d.quit = [this] { ++quits; };
        return LinuxUpdateStrategy(std::move(d));
    }

    PlatformUpdateInfo serve(const QByteArray &archive, std::optional<QString> signature,
                             std::optional<QString> filename = std::nullopt)
    {
        site.on("GET", QStringLiteral("/release.zip"),
                FakeResponse::text(archive, 200, "application/zip").withHeader("Content-Length", QByteArray::number(archive.size())));
        PlatformUpdateInfo info;
        info.downloadUrl = site.url(QStringLiteral("/release.zip")).toString();
        info.signature = std::move(signature);
        info.filename = std::move(filename);
        return info;
    }
};

} // namespace

class LinuxUpdateStrategyTest : public QObject {
    Q_OBJECT
private Q_SLOTS:
    void goodArchiveStartsTheSwap()
    {
        Install install;
        const QByteArray archive = makeZip(goodRelease());
        const QByteArray before = snapshot(install.dir);
        auto strategy = install.strategy(install.signer.publicKey());
        QList<double> progress;
        const auto outcome = Test::waitFor(strategy.executeUpdate(
            install.serve(archive, install.signer.sign(archive), QStringLiteral("../escape.zip")),
            [&](double value) { progress.append(value); }));

        QCOMPARE(outcome, UpdateStrategy::Outcome::Restarting);
        QVERIFY(install.opened.isEmpty());
        QCOMPARE(install.quits, 1);
        QCOMPARE(install.started.size(), 1);
        const QStringList call = install.started.first();
        QCOMPARE(call.value(0), QStringLiteral("/bin/bash"));
        QVERIFY(call.value(1).endsWith(QStringLiteral("/apply_linux_update.sh")));
        // Owner only.
        QCOMPARE(int(QFileInfo(call.value(1)).permissions() & 0x7077), 0x7000);
        QCOMPARE(call.value(2), QStringLiteral("4242"));
        QCOMPARE(call.value(3), QFileInfo(install.dir).canonicalFilePath());
        QVERIFY(QFileInfo::exists(call.value(4) + QStringLiteral("/simtrial_app")));
        QVERIFY(QFileInfo::exists(call.value(4) + QStringLiteral("/lib/libApp.so")));
        QVERIFY(call.value(4).startsWith(install.root.path()));
        QCOMPARE(call.value(5), QFileInfo(install.dir).canonicalFilePath() + QStringLiteral(".old-4242"));
        // The install itself is only touched by the script, after the app has quit.
        QCOMPARE(snapshot(install.dir), before);
        // A name from the manifest never leaves the private folder.
        QVERIFY(!QFileInfo::exists(install.root.filePath(QStringLiteral("escape.zip"))));
        QVERIFY(!progress.isEmpty());
        QCOMPARE(progress.last(), 1.0);
    }

    void refusedArchivesOpenTheDownloadPage_data()
    {
        QTest::addColumn<QList<ZipEntry>>("entries");
        QTest::addColumn<int>("signing"); // 0 right key, 1 other key, 2 none
        QTest::newRow("wrong key") << goodRelease() << 1;
        QTest::newRow("no signature") << goodRelease() << 2;
        QTest::newRow("parent part") << (goodRelease() << ZipEntry{QStringLiteral("Simtrial/../../x"), "evil"}) << 0;
        QTest::newRow("absolute name") << (goodRelease() << ZipEntry{QStringLiteral("/tmp/abs"), "evil"}) << 0;
        QTest::newRow("backslash") << (goodRelease() << ZipEntry{QStringLiteral("Simtrial\\..\\x"), "evil"}) << 0;
        QTest::newRow("symbolic link") << (goodRelease() << ZipEntry{QStringLiteral("Simtrial/lib/link"), "/etc", 0120777})
                                       << 0;
        QTest::newRow("no release folder") << QList<ZipEntry>{{QStringLiteral("readme.txt"), "hello"}} << 0;
        QTest::newRow("not a zip") << QList<ZipEntry>() << 0;
    }
    void refusedArchivesOpenTheDownloadPage()
    {
        QFETCH(QList<ZipEntry>, entries);
        QFETCH(int, signing);
        Install install;
        const QByteArray archive = entries.isEmpty() ? QByteArray("<html>not found</html>") : makeZip(entries);
        const QByteArray before = snapshot(install.root.path());
        SigningKey other;
        const std::optional<QString> signature =
            signing == 2 ? std::nullopt : std::optional<QString>((signing == 0 ? install.signer : other).sign(archive));
        auto strategy = install.strategy(install.signer.publicKey());

        const auto outcome = Test::waitFor(strategy.executeUpdate(install.serve(archive, signature), {}));

        QCOMPARE(outcome, UpdateStrategy::Outcome::DownloadPageOpened);
        QCOMPARE(install.opened, QList<QUrl>{QUrl(install.site.origin() + QStringLiteral("/download/"))});
        QVERIFY(install.started.isEmpty());
        QCOMPARE(install.quits, 0);
        QCOMPARE(snapshot(install.root.path()), before);
    }

    void ineligibleInstalls_data()
    {
        QTest::addColumn<int>("what");
        QTest::newRow("no marker") << 0;
        QTest::newRow("no public key") << 1;
        QTest::newRow("no download address") << 2;
        QTest::newRow("read-only folder") << 3;
    }
    void ineligibleInstalls()
    {
        QFETCH(int, what);
        if (what == 3 && geteuid() == 0)
            QSKIP("root may write to any folder");
        Install install;
        if (what == 0)
            QFile::remove(install.dir + QStringLiteral("/.simtrial-install"));
        if (what == 3)
            QFile::setPermissions(install.dir, QFileDevice::ReadOwner | QFileDevice::ExeOwner);
        const QByteArray archive = makeZip(goodRelease());
        PlatformUpdateInfo info = install.serve(archive, install.signer.sign(archive));
        if (what == 2)
            info.downloadUrl.reset();
        auto strategy = install.strategy(what == 1 ? QString() : install.signer.publicKey());
        const auto outcome = Test::waitFor(strategy.executeUpdate(info, {}));
        QFile::setPermissions(install.dir, QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner);
        QCOMPARE(outcome, UpdateStrategy::Outcome::DownloadPageOpened);
        QCOMPARE(install.site.requestCount(), 0);
        QVERIFY(install.started.isEmpty());
    }

    void eligibility()
    {
        QVERIFY(!LinuxUpdateStrategy::isEligibleInstall(QStringLiteral("/usr/bin")));
        QVERIFY(!LinuxUpdateStrategy::isEligibleInstall(QString()));
        Install install;
        QVERIFY(LinuxUpdateStrategy::isEligibleInstall(install.dir));
    }

    void failedDownloadLeavesNothing()
    {
        Install install;
        install.site.on("GET", QStringLiteral("/release.zip"), FakeResponse::drop());
        PlatformUpdateInfo info;
        info.downloadUrl = install.site.url(QStringLiteral("/release.zip")).toString();
        info.signature = QStringLiteral("c2ln");
        auto strategy = install.strategy(install.signer.publicKey());
        bool failed = false;
        try {
            Test::waitFor(strategy.executeUpdate(info, {}));
        } catch (const std::exception &) {
            failed = true;
        }
        QVERIFY(failed);
        QVERIFY(QDir(install.temp).isEmpty(QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden));
        QVERIFY(install.started.isEmpty());
    }

    void scriptSwapsOrRestores_data()
    {
        QTest::addColumn<bool>("newExists");
        QTest::newRow("swap") << true;
        QTest::newRow("failing swap restores") << false;
    }
    void scriptSwapsOrRestores()
    {
        QFETCH(bool, newExists);
        QTemporaryDir root;
        const QString install = root.filePath(QStringLiteral("app dir"));
        const QString fresh = root.filePath(QStringLiteral("staging/new $(touch pwned)"));
        const QString backup = install + QStringLiteral(".old");
        const QString marker = root.filePath(QStringLiteral("started"));
        const QString oldMarker = root.filePath(QStringLiteral("old started"));
        writeFile(install + QStringLiteral("/version"), "old");
        writeFile(install + QStringLiteral("/simtrial_app"), "#!/bin/sh\ntouch \"" + oldMarker.toUtf8() + "\"\n");
        QFile::setPermissions(install + QStringLiteral("/simtrial_app"),
                              QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner);
        if (newExists) {
            writeFile(fresh + QStringLiteral("/version"), "new");
            writeFile(fresh + QStringLiteral("/simtrial_app"),
                      "#!/bin/sh\ntouch \"" + marker.toUtf8() + "\"\n");
            QFile::setPermissions(fresh + QStringLiteral("/simtrial_app"),
                                  QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner);
        }
        const QString script = root.filePath(QStringLiteral("apply_linux_update.sh"));
        writeFile(script, LinuxUpdateStrategy::scriptText());

        QProcess bash;
        // A pid that is certainly gone: a finished child of ours.
        QProcess gone;
        gone.start(QStringLiteral("/bin/true"));
        QVERIFY(gone.waitForFinished());
        const qint64 deadPid = gone.processId() ? gone.processId() : 999999;
        bash.start(QStringLiteral("/bin/bash"), {script, QString::number(deadPid), install, fresh, backup,
                                                  root.filePath(QStringLiteral("staging"))});
        QVERIFY(bash.waitForFinished(20000));

        QFile version(install + QStringLiteral("/version"));
        QVERIFY(version.open(QIODevice::ReadOnly));
        QCOMPARE(version.readAll(), newExists ? QByteArray("new") : QByteArray("old"));
        QCOMPARE(bash.exitCode(), newExists ? 0 : 1);
        QVERIFY(!QFileInfo::exists(backup));
        QVERIFY(!QFileInfo::exists(root.filePath(QStringLiteral("staging"))));
        QVERIFY(!QFileInfo::exists(root.filePath(QStringLiteral("pwned"))));
        QVERIFY(!QFileInfo::exists(QDir::current().filePath(QStringLiteral("pwned"))));
        // An app runs again either way; a failed swap leaves the note for its next start.
        QTRY_VERIFY_WITH_TIMEOUT(QFileInfo::exists(newExists ? marker : oldMarker), 10000);
        QCOMPARE(LinuxUpdateStrategy::takeFailedUpdateNote(install), !newExists);
        QVERIFY(!LinuxUpdateStrategy::takeFailedUpdateNote(install));
    }
};

SIMTRIAL_TEST_SUITE(LinuxUpdateStrategyTest);
#include "linux_update_strategy_test.moc"
