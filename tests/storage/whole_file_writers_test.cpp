// A Qt header first: moc cannot parse the standard <concepts> when it comes first.
#include <QtGlobal>

#include "core/errors.h"
#include "core/file_secure_store.h"
#include "core/key_provider.h"
#include "core/secure_store.h"
#include "core/whole_file.h"
#include "platform/accounts/local_identity_provider.h"
#include "platform/cached_remote_settings.h"
#include "platform/crash_reports.h"
#include "platform/realtime_database/local_realtime_database.h"
#include "repositories/mongo_exam_repository.h"
#include "services/mongodb_worker_service.h"
#include "services/notebook_session_store.h"
#include "services/rag_knowledge_service.h"
#include "support/fake_peer.h"
#include "support/log_capture.h"
#include "support/small_disk.h"
#include "support/test_main.h"
#include "support/wait_for.h"
#include "support/window_gaps.h"

#include <QDir>
#include <QDirIterator>
#include <QElapsedTimer>
#include <QFile>
#include <QMap>
#include <QProcess>
#include <QScopeGuard>
#include <QTemporaryDir>
#include <QTest>
#include <QTimer>

#include <functional>
#include <memory>
#include <optional>
#include <vector>
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <time.h>
#include <unistd.h>

namespace {

const QString kFullDisk = QStringLiteral("No space left on device");
// Set in the other process of WholeFileWritersTest::sweepOfAnotherProcess: the file it writes.
const char *const kSweepTarget = "SIMTRIAL_SWEEP_TARGET";

QByteArray bytesOf(const QString &path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

bool put(const QString &path, const QByteArray &bytes)
{
    QDir().mkpath(QFileInfo(path).absolutePath());
    QFile file(path);
    return file.open(QIODevice::WriteOnly) && file.write(bytes) == bytes.size() && file.flush();
}

// Every file below a folder, hidden ones too, with its bytes: a failed write leaves
// this as it was, temporary files included.
QMap<QString, QByteArray> filesUnder(const QString &root)
{
    QMap<QString, QByteArray> files;
    QDirIterator it(root, QDir::Files | QDir::Hidden | QDir::System, QDirIterator::Subdirectories);
    while (it.hasNext()) {
        const QString path = it.next();
        files.insert(QDir(root).relativeFilePath(path), bytesOf(path));
    }
    return files;
}

int permissionBitsOf(const QString &path)
{
    struct stat info{};
    return ::stat(QFile::encodeName(path).constData(), &info) == 0 ? int(info.st_mode & 07777) : -1;
}

// The text of the first line holding the fragment, or empty.
QString lineWith(const QStringList &lines, const QString &fragment)
{
    for (const QString &line : lines)
        if (line.contains(fragment))
            return line;
    return {};
}

// Settings from a "server" that always answers the same values.
class FixedRemoteSettings : public CachedRemoteSettings {
public:
    using CachedRemoteSettings::CachedRemoteSettings;
    Values values{{QStringLiteral("greeting"), QStringLiteral("hello")}};

protected:
    QCoro::Task<std::optional<Values>> fetchRemote() override { co_return values; }
};

// One writer as its caller uses it, in a folder: `before` makes the old state while the
// disk has room; `fail` makes the call that cannot be written and gives what the caller
// reported (a thrown message, or the log or console line it wrote); `after` checks that
// what the caller holds agrees with the file it kept. `success` are fragments of the
// caller's success lines, which must not appear.
struct Writer {
    std::function<void()> before;
    std::function<QString(const LogCapture &)> fail;
    std::function<void()> after = [] {};
    QStringList success;
};

template<typename F>
QString messageOf(F &&call)
{
    try {
        call();
    } catch (const AppError &e) {
        return e.message();
    }
    return {};
}

Writer writerFor(const QString &name, const QString &folder)
{
    Writer w;
    if (name == u"notebook session") {
        auto store = std::make_shared<NotebookSessionStore>(folder);
        w.before = [store] {
            NotebookSession session = NotebookSession::defaultSession();
            session.title = QStringLiteral("kept");
            QVERIFY(!store->save(session).failed());
        };
        w.fail = [store](const LogCapture &) {
            NotebookSession session = NotebookSession::defaultSession();
            session.title = QString(3000, QChar(u'新'));
            return store->save(session).text();
        };
        w.after = [store] { QCOMPARE(store->load().session->title, QStringLiteral("kept")); };
        w.success = {QStringLiteral("persisted successfully")};
    } else if (name == u"notebook chunk store") {
        auto service = std::make_shared<RagKnowledgeService>(folder);
        w.before = [service] {
            RagChunk chunk;
            chunk.id = QStringLiteral("c1");
            chunk.document = QString(3000, QChar(u'舊'));
            QCOMPARE(Test::waitFor(service->_saveCustomChunks({chunk})), QString());
            Test::waitFor(service->initialize());
            QCOMPARE(service->chunks().size(), 1);
        };
        // An empty store still takes a block.
        w.fail = [service](const LogCapture &) { return messageOf([&] { Test::waitFor(service->resetKnowledgeBase()); }); };
        w.after = [service] { QCOMPARE(service->chunks().size(), 1); };
        w.success = {QStringLiteral("Knowledge base reset")};
    } else if (name == u"key file") {
        // A key file that holds no key: the store needs a new one written.
        const QString keyPath = folder + QStringLiteral("/secure_store.key");
        const QString storePath = folder + QStringLiteral("/secure_store.bin");
        w.before = [keyPath] { QVERIFY(put(keyPath, "not a key")); };
        w.fail = [keyPath, storePath](const LogCapture &) {
            FileSecureStore store(std::make_shared<KeyFileKeyProvider>(keyPath), storePath);
            return messageOf([&] { Test::waitFor(store.write(QStringLiteral("token"), QStringLiteral("secret"))); });
        };
        // No store sealed with a key that is not on disk.
        w.after = [storePath] { QVERIFY(!QFile::exists(storePath)); };
        w.success = {QStringLiteral("✅")};
    } else if (name == u"secure store") {
        const QString keyPath = folder + QStringLiteral("/secure_store.key");
        auto store = std::make_shared<FileSecureStore>(std::make_shared<KeyFileKeyProvider>(keyPath),
                                                       folder + QStringLiteral("/secure_store.bin"));
        w.before = [store] { Test::waitFor(store->write(QStringLiteral("kept"), QStringLiteral("old"))); };
        w.fail = [store](const LogCapture &) {
            return messageOf([&] { Test::waitFor(store->write(QStringLiteral("new"), QString(3000, QChar(u'x')))); });
        };
        w.after = [store, keyPath, folder] {
            QVERIFY(!Test::waitFor(store->read(QStringLiteral("new"))));
            FileSecureStore reopened(std::make_shared<KeyFileKeyProvider>(keyPath), folder + QStringLiteral("/secure_store.bin"));
            QCOMPARE(Test::waitFor(reopened.readAll()), (QMap<QString, QString>{{QStringLiteral("kept"), QStringLiteral("old")}}));
        };
        w.success = {QStringLiteral("✅")};
    } else if (name == u"local accounts") {
        LocalIdentityProvider::Options options;
        options.filePath = folder + QStringLiteral("/local_accounts.json");
        options.iterations = 1;
        auto accounts = std::make_shared<LocalIdentityProvider>(options);
        w.before = [accounts] { Test::waitFor(accounts->createAccount(QStringLiteral("kept@example.com"), QStringLiteral("secret1"))); };
        w.fail = [accounts](const LogCapture &) {
            return messageOf([&] {
                Test::waitFor(accounts->createAccount(QStringLiteral("new@example.com"), QStringLiteral("secret2"),
                                                      QString(3000, QChar(u'n'))));
            });
        };
        w.after = [accounts] {
            QVERIFY_THROWS_EXCEPTION(AppError, Test::waitFor(accounts->signInWithPassword(QStringLiteral("new@example.com"),
                                                                                          QStringLiteral("secret2"))));
        };
    } else if (name == u"realtime database") {
        LocalRealtimeDatabase::Options options;
        options.filePath = folder + QStringLiteral("/realtime_database.json");
        options.seed = QByteArray("{}");
        auto database = std::make_shared<LocalRealtimeDatabase>(options);
        w.before = [database] {
            Test::waitFor(database->set(QStringLiteral("kept"), Json("old")));
            QVERIFY(Test::waitFor(database->flush()));
        };
        w.fail = [database](const LogCapture &log) {
            Test::waitFor(database->set(QStringLiteral("new"), Json(std::string(3000, 'n'))));
            if (Test::waitFor(database->flush()))
                return QString();
            return lineWith(log.console(), QStringLiteral("Could not save"));
        };
        w.after = [database] {
            // Still pending: the next flush tries again.
            QCOMPARE(Test::waitFor(database->get(QStringLiteral("new"))), Json(std::string(3000, 'n')));
        };
    } else if (name == u"exam cache") {
        auto peer = std::make_shared<FakePeer>();
        peer->on("POST", QStringLiteral("/worker"), [](const FakeRequest &request) {
            const Json body = request.json();
            if (body["action"] == "find")
                return FakeResponse::json(Json::array({{{"id", 17}, {"title", std::string(3000, 'q')}}}));
            if (body["action"] == "findOne")
                return FakeResponse::json(Json::object());
            return FakeResponse::json({{"acknowledged", true}});
        });
        auto worker = std::make_shared<MongoDBWorkerService>(
            MongoDBWorkerService::Config{peer->url(QStringLiteral("/worker")).toString(), QStringLiteral("k")});
        auto repository = std::make_shared<MongoExamRepository>(worker, std::make_shared<MemorySecureStore>(),
                                                                folder + QStringLiteral("/question_cache"));
        // A file no key opens: a miss, fetched from the worker and written again.
        w.before = [repository, peer] { QVERIFY(put(repository->cacheDirectory() + QStringLiteral("/17.enc"), "old")); };
        w.fail = [repository, peer](const LogCapture &log) {
            if (!Test::waitFor(repository->getQuestion(QStringLiteral("17"), QString())))
                return QStringLiteral("the worker's question did not come");
            QString line;
            const auto logged = [&] { return !(line = lineWith(log.console(), QStringLiteral("Error saving encrypted Q17"))).isEmpty(); };
            return QTest::qWaitFor(logged, 5000) ? line : QString();
        };
        w.success = {QStringLiteral("Saved encrypted")};
    } else if (name == u"settings cache") {
        const QString path = folder + QStringLiteral("/remote_settings.json");
        auto settings = std::make_shared<FixedRemoteSettings>(path);
        settings->setSettings(std::chrono::seconds(60), std::chrono::seconds(0));
        w.before = [settings, path] {
            QVERIFY(Test::waitFor(settings->fetchAndActivate()));
            QVERIFY(WholeFile::waitForTurns(path, std::chrono::seconds(5)));
        };
        w.fail = [settings, path](const LogCapture &log) {
            settings->values.insert(QStringLiteral("greeting"), QString(3000, QChar(u'h')));
            Test::waitFor(settings->fetchAndActivate());
            // Nobody waits for the cache file: its failure is told when the write ends.
            if (!WholeFile::waitForTurns(path, std::chrono::seconds(10)))
                return QString();
            QString line;
            const auto told = [&] { return !(line = lineWith(log.console(), QStringLiteral("not written"))).isEmpty(); };
            return QTest::qWaitFor(told, 5000) ? line : QString();
        };
        // The next start has the values last written.
        w.after = [path] { QCOMPARE(FixedRemoteSettings(path).stringValue(QStringLiteral("greeting")), QStringLiteral("hello")); };
    } else if (name == u"crash reports") {
        auto reports = std::make_shared<LocalCrashReports>(folder + QStringLiteral("/reports"));
        w.before = [reports] { Test::waitFor(reports->write(CrashReports::Kind::Crash, Json{{"kept", true}}, {})); };
        w.fail = [reports](const LogCapture &) {
            return messageOf([&] {
                Test::waitFor(reports->write(CrashReports::Kind::BugReport, Json{{"new", std::string(3000, 'r')}},
                                             QByteArray(3000, 'p')));
            });
        };
    }
    return w;
}

// The temporary files in a folder ("." + name + ".tmp-" + random).
QStringList temporariesIn(const QString &folder)
{
    return QDir(folder).entryList({QStringLiteral(".*.tmp-*")}, QDir::Files | QDir::Hidden | QDir::System);
}

// Sets a file's modification time `age` back from now.
bool age(const QString &path, std::chrono::seconds by)
{
    timespec now{};
    ::clock_gettime(CLOCK_REALTIME, &now);
    const timespec times[2] = {now, {now.tv_sec - by.count(), now.tv_nsec}};
    return ::utimensat(AT_FDCWD, QFile::encodeName(path).constData(), times, 0) == 0;
}

// One caller on the window's thread, as its user drives it: `act` makes the change and
// waits for what the user waits for; the change writes `file`. `awaits`: the caller's
// answer comes only once the file is written (an account, a key, a secret, a report).
struct SlowCaller {
    std::function<void()> before = [] {};
    std::function<void()> act;
    std::shared_ptr<QString> file = std::make_shared<QString>(); // known once act has run, for a report
    bool awaits = true;
};

SlowCaller slowCallerFor(const QString &name, const QString &folder)
{
    SlowCaller c;
    if (name == u"exam cache") {
        auto peer = std::make_shared<FakePeer>();
        peer->on("POST", QStringLiteral("/worker"), [](const FakeRequest &request) {
            if (request.json()["action"] == "find")
                return FakeResponse::json(Json::array({{{"id", 17}, {"title", "a question"}}}));
            return FakeResponse::json(Json::object());
        });
        auto worker = std::make_shared<MongoDBWorkerService>(
            MongoDBWorkerService::Config{peer->url(QStringLiteral("/worker")).toString(), QStringLiteral("k")});
        auto repository = std::make_shared<MongoExamRepository>(worker, std::make_shared<MemorySecureStore>(),
                                                                folder + QStringLiteral("/question_cache"));
        *c.file = repository->cacheDirectory() + QStringLiteral("/17.enc");
        c.act = [repository, peer] { QVERIFY(Test::waitFor(repository->getQuestion(QStringLiteral("q17"), QString()))); };
        c.awaits = false;
    } else if (name == u"realtime database") {
        LocalRealtimeDatabase::Options options;
        options.filePath = folder + QStringLiteral("/realtime_database.json");
        options.seed = QByteArray("{}");
        options.saveDelay = std::chrono::milliseconds(10);
        auto database = std::make_shared<LocalRealtimeDatabase>(options);
        *c.file = options.filePath;
        c.before = [database] { QVERIFY(Test::waitFor(database->flush())); };
        // The change; its save comes with the timer.
        c.act = [database] { Test::waitFor(database->set(QStringLiteral("new"), Json("value"))); };
        c.awaits = false;
    } else if (name == u"notebook chunk store") {
        auto service = std::make_shared<RagKnowledgeService>(folder);
        *c.file = service->path();
        c.act = [service] { Test::waitFor(service->resetKnowledgeBase()); };
    } else if (name == u"key file") {
        const QString keyPath = folder + QStringLiteral("/secure_store.key");
        *c.file = keyPath;
        c.act = [keyPath, folder] {
            FileSecureStore store(std::make_shared<KeyFileKeyProvider>(keyPath), folder + QStringLiteral("/secure_store.bin"));
            Test::waitFor(store.write(QStringLiteral("token"), QStringLiteral("secret")));
        };
    } else if (name == u"secure store") {
        auto store = std::make_shared<FileSecureStore>(std::make_shared<KeyFileKeyProvider>(folder + QStringLiteral("/secure_store.key")),
                                                       folder + QStringLiteral("/secure_store.bin"));
        *c.file = store->path();
        c.before = [store] { Test::waitFor(store->write(QStringLiteral("kept"), QStringLiteral("old"))); };
        c.act = [store] {
            Test::waitFor(store->write(QStringLiteral("new"), QStringLiteral("value")));
            QCOMPARE(Test::waitFor(store->read(QStringLiteral("new"))), std::optional(QStringLiteral("value")));
        };
    } else if (name == u"local accounts") {
        LocalIdentityProvider::Options options;
        options.filePath = folder + QStringLiteral("/local_accounts.json");
        options.iterations = 1;
        auto accounts = std::make_shared<LocalIdentityProvider>(options);
        *c.file = options.filePath;
        c.act = [accounts] {
            const IdentityTokens tokens =
                Test::waitFor(accounts->signUpWithPassword(QStringLiteral("new@example.com"), QStringLiteral("secret1")));
            QVERIFY(!tokens.uid.isEmpty());
        };
    } else if (name == u"settings cache") {
        auto settings = std::make_shared<FixedRemoteSettings>(folder + QStringLiteral("/remote_settings.json"));
        settings->setSettings(std::chrono::seconds(60), std::chrono::seconds(0));
        *c.file = folder + QStringLiteral("/remote_settings.json");
        c.act = [settings] { QVERIFY(Test::waitFor(settings->fetchAndActivate())); };
        c.awaits = false;
    } else if (name == u"crash reports") {
        auto reports = std::make_shared<LocalCrashReports>(folder + QStringLiteral("/reports"));
        c.act = [reports, file = c.file] {
            *file = Test::waitFor(reports->submit(CrashReports::Kind::BugReport, Json{{"new", true}})).localPath;
        };
    }
    return c;
}

QStringList writerNames()
{
    return {QStringLiteral("notebook session"), QStringLiteral("notebook chunk store"), QStringLiteral("key file"),
            QStringLiteral("secure store"),     QStringLiteral("local accounts"),       QStringLiteral("realtime database"),
            QStringLiteral("exam cache"),       QStringLiteral("settings cache"),       QStringLiteral("crash reports")};
}

} // namespace

// Every file the app keeps whole, written as a full disk fails it: the caller reports
// the failure with its cause, the old file stays byte for byte (no temporary left), no
// success is logged, and what the caller holds agrees with the file it kept.
class WholeFileWritersTest : public QObject {
    Q_OBJECT

private Q_SLOTS:
    void fullDisk_data()
    {
        QTest::addColumn<QString>("writer");
        QTest::addColumn<QString>("fault"); // "write" or "sync" through the seam, or "full tmpfs"
        for (const QString &writer : writerNames())
            for (const char *fault : {"write", "sync", "full tmpfs"})
                QTest::addRow("%s, %s", qPrintable(writer), fault) << writer << QString::fromLatin1(fault);
    }

    void fullDisk()
    {
        QFETCH(QString, writer);
        QFETCH(QString, fault);
        QTemporaryDir dir;
        // A file system of 100 KiB takes the old state; filled, it refuses any new block.
        std::unique_ptr<SmallDisk> disk;
        if (fault == u"full tmpfs") {
            disk = std::make_unique<SmallDisk>(100);
            if (!disk->mounted())
                QSKIP("mounting a small file system needs root");
        }
        const QString folder = (disk ? disk->path() : dir.path()) + QStringLiteral("/data");
        QVERIFY(QDir().mkpath(folder));
        LogCapture log;
        Writer w = writerFor(writer, folder);
        w.before();
        if (QTest::currentTestFailed())
            return;
        const QMap<QString, QByteArray> old = filesUnder(folder);
        QVERIFY(!old.isEmpty());
        const qsizetype linesBefore = log.console().size();

        std::optional<WholeFile::FaultForTests> seam;
        if (fault == u"write")
            seam.emplace(WholeFile::Step::Write);
        else if (fault == u"sync")
            seam.emplace(WholeFile::Step::Sync);
        else
            QVERIFY(disk->fill());
        const QString reported = w.fail(log);
        if (seam)
            QVERIFY(seam->hits() > 0); // the writer writes through WholeFile
        seam.reset();

        QVERIFY2(reported.contains(kFullDisk), qPrintable(QStringLiteral("reported: \"%1\"").arg(reported)));
        const QMap<QString, QByteArray> now = filesUnder(folder);
        QCOMPARE(now.keys(), old.keys());
        for (auto it = old.cbegin(); it != old.cend(); ++it)
            QVERIFY2(now.value(it.key()) == it.value(), qPrintable(it.key() + QStringLiteral(" changed")));
        const QStringList lines = log.console().mid(linesBefore);
        for (const QString &line : lines) {
            QVERIFY2(!line.contains(QStringLiteral("success"), Qt::CaseInsensitive), qPrintable(line));
            for (const QString &fragment : std::as_const(w.success))
                QVERIFY2(!line.contains(fragment), qPrintable(line));
        }
        w.after();
    }

    // What a write replaces: a plain file; through a link, the file the link names (in
    // its own folder, which gets the new file; the link stays); for a link to nothing,
    // the file it names. Once renamed, a sync that cannot be made leaves the bytes
    // written, their surviving a power loss unknown and logged once per folder; a sync
    // that fails before the rename is a failure that keeps the old file.
    void targetShapes_data()
    {
        QTest::addColumn<QString>("shape");
        QTest::addColumn<QString>("failure"); // the reason given; empty: written
        QTest::addColumn<bool>("unsure");
        QTest::newRow("plain file") << QStringLiteral("plain") << QString() << false;
        QTest::newRow("link into another folder") << QStringLiteral("link") << QString() << false;
        QTest::newRow("link to nothing") << QStringLiteral("dangling") << QString() << false;
        QTest::newRow("links in a loop") << QStringLiteral("loop") << QStringLiteral("Too many levels of symbolic links")
                                         << false;
        QTest::newRow("folder without read permission") << QStringLiteral("unreadable folder") << QString() << true;
        QTest::newRow("folder that cannot be opened (seam)") << QStringLiteral("folder open fails") << QString() << true;
        QTest::newRow("file system without file sync (seam)") << QStringLiteral("file sync EINVAL") << QString() << true;
        QTest::newRow("file sync I/O error (seam)") << QStringLiteral("file sync EIO") << QStringLiteral("Input/output error")
                                                   << false;
        // The user's own nodes are never replaced by a regular file, nor written into:
        // nothing would be on disk, and a reader on the pipe would get the bytes.
        const QString pipe = QStringLiteral("is not a regular file (a named pipe)");
        QTest::newRow("a named pipe") << QStringLiteral("fifo") << pipe << false;
        QTest::newRow("link to a named pipe") << QStringLiteral("link to fifo") << pipe << false;
        // A cache kept off the disk through a link to /dev/null.
        QTest::newRow("link to a device such as /dev/null")
            << QStringLiteral("link to a device") << QStringLiteral("where the link leads, is not a regular file (a character device)")
            << false;
        QTest::newRow("a folder") << QStringLiteral("folder") << QStringLiteral("is not a regular file (a folder)") << false;
    }

    void targetShapes()
    {
        QFETCH(QString, shape);
        QFETCH(QString, failure);
        QFETCH(bool, unsure);
        QTemporaryDir dir;
        const QString home = dir.filePath(QStringLiteral("home"));
        const QString synced = dir.filePath(QStringLiteral("synced"));
        QVERIFY(QDir().mkpath(home) && QDir().mkpath(synced));
        const QString named = home + QStringLiteral("/notes.json"); // what the caller writes
        QString real = named;                                       // what holds the bytes
        QByteArray linkText;
        std::optional<WholeFile::FaultForTests> seam;
        if (shape == u"link" || shape == u"dangling" || shape == u"link to fifo") {
            real = synced + QStringLiteral("/notes.json");
            linkText = "../synced/notes.json";
            QVERIFY(::symlink(linkText.constData(), QFile::encodeName(named).constData()) == 0);
        } else if (shape == u"loop") {
            linkText = "other";
            QVERIFY(::symlink(linkText.constData(), QFile::encodeName(named).constData()) == 0);
            QVERIFY(::symlink("notes.json", QFile::encodeName(home + QStringLiteral("/other")).constData()) == 0);
        } else if (shape == u"link to a device") {
            // A node of /dev/null's own kind where root can make one: a writer that got it
            // wrong as root would replace the system's for every program.
            real = synced + QStringLiteral("/null");
            if (::mknod(QFile::encodeName(real).constData(), S_IFCHR | 0666, makedev(1, 3)) != 0) {
                if (::geteuid() == 0)
                    QSKIP("root that cannot make a device node: /dev/null is not put at risk");
                real = QStringLiteral("/dev/null"); // out of reach of this user's renames
            }
            linkText = QFile::encodeName(real);
            QVERIFY(::symlink(linkText.constData(), QFile::encodeName(named).constData()) == 0);
        }
        const bool node = shape == u"fifo" || shape == u"link to fifo" || shape == u"link to a device" || shape == u"folder";
        if (shape == u"fifo" || shape == u"link to fifo")
            QVERIFY(::mkfifo(QFile::encodeName(real).constData(), 0640) == 0);
        else if (shape == u"folder")
            QVERIFY(QDir().mkdir(real));
        else if (shape != u"dangling" && shape != u"loop" && !node)
            QVERIFY(put(real, "old"));
        if (!node && shape != u"dangling" && shape != u"loop")
            QVERIFY(::chmod(QFile::encodeName(real).constData(), 0640) == 0);
        struct stat nodeBefore{};
        QVERIFY(!node || ::stat(QFile::encodeName(real).constData(), &nodeBefore) == 0);
        if (shape == u"unreadable folder") {
            QVERIFY(::chmod(QFile::encodeName(home).constData(), 0300) == 0);
            if (const int handle = ::open(QFile::encodeName(home).constData(), O_RDONLY | O_DIRECTORY); handle >= 0) {
                ::close(handle);
                ::chmod(QFile::encodeName(home).constData(), 0700);
                QSKIP("this user opens any folder (root); the seam row stands in");
            }
        } else if (shape == u"folder open fails") {
            seam.emplace(WholeFile::Step::FolderOpen, EACCES);
        } else if (shape == u"file sync EINVAL") {
            seam.emplace(WholeFile::Step::Sync, EINVAL);
        } else if (shape == u"file sync EIO") {
            seam.emplace(WholeFile::Step::Sync, EIO);
        }

        LogCapture log;
        const WholeFile::Outcome first = WholeFile::writeInTurn(named, "new").result();
        const WholeFile::Outcome second = WholeFile::writeInTurn(named, "newer").result();
        seam.reset();
        ::chmod(QFile::encodeName(home).constData(), 0700);

        if (failure.isEmpty() || !node) {
            QCOMPARE(first.reason, failure);
            QCOMPARE(second.reason, failure);
        } else {
            QVERIFY2(first.reason.contains(failure), qPrintable(first.reason));
            QCOMPARE(second.reason, first.reason);
        }
        QCOMPARE(!first.unsure.isEmpty(), unsure);
        if (node) {
            // The same node, as it was.
            struct stat nodeAfter{};
            QVERIFY(::stat(QFile::encodeName(real).constData(), &nodeAfter) == 0);
            QCOMPARE(nodeAfter.st_ino, nodeBefore.st_ino);
            QCOMPARE(nodeAfter.st_mode, nodeBefore.st_mode);
            QCOMPARE(nodeAfter.st_rdev, nodeBefore.st_rdev);
            if (shape == u"folder")
                QCOMPARE(QDir(real).entryList(QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot), QStringList());
        } else if (failure.isEmpty()) {
            QCOMPARE(bytesOf(real), QByteArray("newer"));
        } else if (shape != u"loop") {
            QCOMPARE(bytesOf(real), QByteArray("old"));
        }
        if (shape == u"plain" || shape == u"link")
            QCOMPARE(permissionBitsOf(real), 0640);
        if (!linkText.isEmpty()) {
            QVERIFY(QFileInfo(named).isSymLink());
            QCOMPARE(QFile::encodeName(QFile::symLinkTarget(named)).endsWith(linkText.mid(linkText.lastIndexOf('/') + 1)), true);
        }
        const QString doubt = QStringLiteral("whether it would survive a power loss is unknown");
        QCOMPARE(log.console().filter(doubt).size(), unsure ? 1 : 0);
        QCOMPARE(temporariesIn(home), QStringList());
        QCOMPARE(temporariesIn(synced), QStringList());
    }

    // Only the writer's own temporaries of the file it writes (".notes.md.tmp-" and 13 of
    // 0-9a-z) that an earlier run left are removed, once older than WholeFile::staleAfter;
    // everything else in the folder is the user's, however it is named or aged.
    void leftTemporaries_data()
    {
        QTest::addColumn<QString>("name");
        QTest::addColumn<bool>("old");
        QTest::addColumn<bool>("kept");
        const QString own = QStringLiteral(".notes.md.tmp-0k3x9q2m7a1bz");
        QTest::newRow("the user's .notes.md.tmp-1") << QStringLiteral(".notes.md.tmp-1") << true << true;
        QTest::newRow("the user's .budget.ods.tmp-2024") << QStringLiteral(".budget.ods.tmp-2024") << true << true;
        QTest::newRow("another file's, in the writer's shape") << QStringLiteral(".budget.ods.tmp-0k3x9q2m7a1bz") << true << true;
        QTest::newRow("capitals in the random part") << QStringLiteral(".notes.md.tmp-0K3X9Q2M7A1BZ") << true << true;
        QTest::newRow("one character too many") << own + QLatin1Char('c') << true << true;
        QTest::newRow("the target's own, changed lately") << own << false << true;
        QTest::newRow("the target's own, stale") << own << true << false;
    }

    void leftTemporaries()
    {
        using namespace std::chrono_literals;
        QFETCH(QString, name);
        QFETCH(bool, old);
        QFETCH(bool, kept);
        QTemporaryDir dir;
        const QString left = dir.filePath(name);
        QVERIFY(put(left, "the user's"));
        const auto staleAfter = std::chrono::duration_cast<std::chrono::seconds>(WholeFile::staleAfter);
        QVERIFY(age(left, old ? staleAfter + 60s : 60s));
        LogCapture log;
        QVERIFY(!WholeFile::writeInTurn(dir.filePath(QStringLiteral("notes.md")), "new").result().failed());
        QCOMPARE(QFileInfo::exists(left), kept);
        if (kept)
            QCOMPARE(bytesOf(left), QByteArray("the user's"));
        QCOMPARE(log.console().filter(QStringLiteral("🧹")).size(), kept ? 0 : 1);
    }

    // A temporary this process is still writing is never taken, however old it looks;
    // one left alone for being recent is removed once it has turned stale.
    void ownTemporariesInFlight()
    {
        using namespace std::chrono_literals;
        QTemporaryDir dir;
        const QString folder = dir.path();
        const auto file = [&](const char *name) { return folder + QLatin1Char('/') + QLatin1String(name); };
        const QString turning = file(".a.json.tmp-00000000000q0"); // stale two seconds from now
        QVERIFY(put(turning, "left"));
        const auto staleAfter = std::chrono::duration_cast<std::chrono::seconds>(WholeFile::staleAfter);
        QVERIFY(age(turning, staleAfter - 2s));
        QElapsedTimer sinceAged;
        sinceAged.start();

        // A write that stalls keeps its own temporary file open meanwhile.
        QFuture<WholeFile::Outcome> writingA;
        QString own;
        {
            WholeFile::FaultForTests slow(4s, QStringLiteral("a.json"));
            writingA = WholeFile::writeInTurn(file("a.json"), "a");
            QVERIFY(QTest::qWaitFor([&] {
                QStringList names = temporariesIn(folder);
                names.removeAll(QFileInfo(turning).fileName());
                own = names.isEmpty() ? QString() : file(qPrintable(names.first()));
                return !own.isEmpty() && slow.hits() > 0;
            }));
        }
        QVERIFY(QFileInfo::exists(turning));
        QVERIFY(age(own, staleAfter + 60s));

        // The same file written again meanwhile, not in turn: it looks again.
        QTest::qWait(int(std::max<qint64>(0, 2500 - sinceAged.elapsed())));
        QVERIFY(!WholeFile::write(file("a.json"), "b").failed());
        QVERIFY(!QFileInfo::exists(turning));
        QVERIFY(QFileInfo::exists(own));

        QVERIFY(!writingA.result().failed());
        QCOMPARE(temporariesIn(folder), QStringList());
    }

    // A create on a file system with neither a rename that keeps what is there nor hard
    // links (a FUSE drive; the seam answers as it does) renames under a lock beside the
    // file. A failure names its cause and the call that had it.
    void createWithoutNoReplace_data()
    {
        QTest::addColumn<int>("linkError");
        QTest::addColumn<bool>("fileThere");
        QTest::addColumn<QString>("reason"); // empty: created
        QTest::newRow("links refused as read-only (FUSE)") << EROFS << false << QString();
        QTest::newRow("links not permitted") << EPERM << false << QString();
        QTest::newRow("links refused, a file there") << EROFS << true << QStringLiteral("File exists");
        QTest::newRow("the link fails") << EIO << false << QStringLiteral("Input/output error (link)");
    }

    void createWithoutNoReplace()
    {
        QFETCH(int, linkError);
        QFETCH(bool, fileThere);
        QFETCH(QString, reason);
        QTemporaryDir dir;
        const QString target = dir.filePath(QStringLiteral("secure_store.key"));
        if (fileThere)
            QVERIFY(put(target, "theirs"));
        WholeFile::FaultForTests fs(WholeFile::Step::NoReplace, linkError);
        const WholeFile::Outcome made = WholeFile::create(target, "ours", WholeFile::Access::OwnerOnly);
        QCOMPARE(made.reason, reason);
        QCOMPARE(fs.hits(), fileThere ? 0 : 1);
        QCOMPARE(bytesOf(target), QByteArray(fileThere ? "theirs" : reason.isEmpty() ? "ours" : ""));
        QCOMPARE(temporariesIn(dir.path()), QStringList());
    }

    // Another running copy writing the same file sweeps while this one's write of it
    // stalls in its sync for longer than a temporary is left alone: the temporary is
    // locked while it is written, so the sweep leaves it, and both writes land.
    void sweepOfAnotherProcess()
    {
        using namespace std::chrono_literals;
        if (qEnvironmentVariableIsSet(kSweepTarget))
            QSKIP("this is the other process");
        QTemporaryDir dir;
        const QString target = dir.filePath(QStringLiteral("a.json"));
        QFuture<WholeFile::Outcome> writing;
        QString own;
        {
            // Long enough for any start of the other process; let go once it has swept.
            WholeFile::FaultForTests slow(120s, QStringLiteral("a.json"));
            const auto letGo = qScopeGuard([&slow] { slow.letStallsGo(); });
            writing = WholeFile::writeInTurn(target, "ours");
            QVERIFY(QTest::qWaitFor([&] { return slow.hits() > 0 && !temporariesIn(dir.path()).isEmpty(); }));
            own = dir.filePath(temporariesIn(dir.path()).first());
            const auto staleAfter = std::chrono::duration_cast<std::chrono::seconds>(WholeFile::staleAfter);
            QVERIFY(age(own, staleAfter + 60s));

            QProcess other;
            QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
            env.insert(QString::fromLatin1(kSweepTarget), target);
            other.setProcessEnvironment(env);
            other.setProcessChannelMode(QProcess::MergedChannels);
            other.start(QCoreApplication::applicationFilePath(),
                        {QStringLiteral("-suite"), QStringLiteral("WholeFileWritersTest"), QStringLiteral("writeAsTheOtherProcess")});
            QVERIFY(other.waitForFinished(120000));
            const QByteArray log = other.readAll();
            QVERIFY2(other.exitStatus() == QProcess::NormalExit && other.exitCode() == 0, log.right(2000).constData());
            QVERIFY2(log.contains("PASS   : WholeFileWritersTest::writeAsTheOtherProcess"), log.right(2000).constData());
            QCOMPARE(bytesOf(target), QByteArray("theirs"));
            QVERIFY2(QFileInfo::exists(own), "the other process swept a temporary being written");
        }
        const WholeFile::Outcome written = writing.result();
        QVERIFY2(!written.failed(), qPrintable(written.reason));
        QCOMPARE(bytesOf(target), QByteArray("ours"));
        QCOMPARE(temporariesIn(dir.path()), QStringList());
    }

    // The other process of sweepOfAnotherProcess: one write of the file, which sweeps first.
    void writeAsTheOtherProcess()
    {
        const QString target = qEnvironmentVariable(kSweepTarget);
        if (target.isEmpty())
            QSKIP("run by sweepOfAnotherProcess as another process");
        const WholeFile::Outcome written = WholeFile::write(target, "theirs");
        QVERIFY2(!written.failed(), qPrintable(written.reason));
    }

    // A write asked for after a folder's removal lands after it: it waits for the removal
    // (and for the writes asked for before it, which the removal takes), the folder is made
    // again for it, and what it reported is on disk. Writes stall at their sync, so that
    // they overlap the removal.
    void writeAfterFolderRemoval_data()
    {
        QTest::addColumn<bool>("earlier");  // a write of 17.enc, stalled, asked for before the removal
        QTest::addColumn<QString>("later"); // the file written after the removal was asked for
        QTest::newRow("a write before, another file after") << true << QStringLiteral("18.enc");
        QTest::newRow("a write before, the same file after") << true << QStringLiteral("17.enc");
        QTest::newRow("nothing queued before") << false << QStringLiteral("18.enc");
    }

    void writeAfterFolderRemoval()
    {
        using namespace std::chrono_literals;
        QFETCH(bool, earlier);
        QFETCH(QString, later);
        QTemporaryDir dir;
        const QString cache = dir.filePath(QStringLiteral("cache"));
        QVERIFY(put(cache + QStringLiteral("/old.enc"), "old"));
        const QString stalled = earlier ? QStringLiteral("17.enc") : later;
        WholeFile::FaultForTests slow(earlier ? 1000ms : 500ms, stalled);
        std::optional<QFuture<WholeFile::Outcome>> before;
        if (earlier)
            before = WholeFile::writeInTurn(cache + QStringLiteral("/17.enc"), "before");
        QFuture<WholeFile::Outcome> removing = WholeFile::removeFolderInTurn(cache);
        QMap<QString, QByteArray> expected;
        const QFuture<WholeFile::Outcome> after = WholeFile::writeInTurn(cache + QLatin1Char('/') + later, "after");
        expected.insert(later, "after");
        if (before)
            QVERIFY2(!before->result().failed(), qPrintable(before->result().reason));
        QVERIFY2(!removing.result().failed(), qPrintable(removing.result().reason));
        // With nothing before it, the removal may be over before the write is asked for:
        // the folder is then gone, as anyone's removal leaves it, and the write says so.
        if (!earlier && after.result().failed()) {
            QCOMPARE(after.result().reason, QStringLiteral("No such file or directory"));
            expected.clear();
        } else {
            QVERIFY2(!after.result().failed(), qPrintable(after.result().reason));
        }
        QVERIFY(WholeFile::waitForTurns(cache, 10s));
        QCOMPARE(filesUnder(cache), expected);
    }

    // Each caller on the window's thread hands its write to the writers' thread: while a
    // disk takes 2 s to sync, the window's event loop turns as often as it does at idle
    // (its longest gap measured the same way, in the same row), and the caller's answer
    // waits for the write only where its user waits for the file. A caller that kept a
    // step of 300 ms on the window's thread fails here.
    void slowDisk_data()
    {
        QTest::addColumn<QString>("writer");
        for (const QString &writer : writerNames())
            if (writer != u"notebook session") // saved on a worker already (NotebookLMServiceTest)
                QTest::newRow(qPrintable(writer)) << writer;
    }

    void slowDisk()
    {
        QFETCH(QString, writer);
        using namespace std::chrono_literals;
        constexpr std::chrono::milliseconds stall = 2s;
        QTemporaryDir dir;
        const QString folder = dir.filePath(QStringLiteral("data"));
        QVERIFY(QDir().mkpath(folder));
        SlowCaller caller = slowCallerFor(writer, folder);
        caller.before();
        if (QTest::currentTestFailed())
            return;

        Test::WindowGaps idle;
        QTest::qWait(1000);
        const qint64 idleGap = idle.stop();
        // What this machine's load alone does to the window, with room for the caller's
        // own small steps (encoding, sealing); never as much as a 300 ms step.
        const qint64 allowed = std::min<qint64>(idleGap + 150, 250);
        if (idleGap > 100)
            QSKIP(qPrintable(QStringLiteral("the idle window's thread stood still for %1 ms: too loaded to judge").arg(idleGap)));

        WholeFile::FaultForTests slow(stall, caller.file->isEmpty() ? QString() : QFileInfo(*caller.file).fileName());
        Test::WindowGaps busy;
        caller.act();
        if (QTest::currentTestFailed())
            return;
        const auto written = [&] { return slow.hits() > 0 && WholeFile::waitForTurns(*caller.file, 0ms); };
        QCOMPARE(written(), caller.awaits);
        QVERIFY(QTest::qWaitFor(written, 10000));
        const qint64 longest = busy.stop();
        QVERIFY2(longest < allowed, qPrintable(QStringLiteral("the window's thread stood still for %1 ms (%2 ms at idle)")
                                                   .arg(longest)
                                                   .arg(idleGap)));
        QVERIFY(QFileInfo::exists(*caller.file));
        QCOMPARE(temporariesIn(QFileInfo(*caller.file).absolutePath()), QStringList());
    }

    // A stalled disk (a hung share holding one folder) holds the writes into that folder
    // only: with as many of its files stalled as a folder writes at once, or more, a
    // write into another folder (the accounts, the secure store) lands at once, and the
    // stalled files all land once the disk answers. Prints how long the other write took.
    void stalledFolderHoldsNoOtherFolder_data()
    {
        QTest::addColumn<int>("stalled");
        QTest::newRow("four stalled files") << 4;
        QTest::newRow("five: one waits for its folder") << 5;
    }

    void stalledFolderHoldsNoOtherFolder()
    {
        using namespace std::chrono_literals;
        QFETCH(int, stalled);
        constexpr std::chrono::milliseconds stall = 2s;
        QTemporaryDir dir;
        const QString share = dir.filePath(QStringLiteral("share"));
        const QString local = dir.filePath(QStringLiteral("local"));
        QVERIFY(QDir().mkpath(share) && QDir().mkpath(local));
        std::vector<QFuture<WholeFile::Outcome>> held;
        {
            WholeFile::FaultForTests slow(stall, QString(), share);
            for (int i = 0; i < stalled; ++i)
                held.push_back(WholeFile::writeInTurn(share + QStringLiteral("/notes-%1.md").arg(i), "held"));
            QVERIFY(QTest::qWaitFor([&] { return slow.hits() >= std::min(stalled, 4); }));
            QElapsedTimer landing;
            landing.start();
            const WholeFile::Outcome other = WholeFile::writeInTurn(local + QStringLiteral("/local_accounts.json"), "local").result();
            const qint64 took = landing.elapsed();
            qInfo("%d files stalled in one folder: a write into another folder landed in %lld ms", stalled, took);
            QVERIFY(!other.failed());
            QVERIFY2(took < stall.count() / 2, qPrintable(QStringLiteral("it waited %1 ms").arg(took)));
            QCOMPARE(bytesOf(local + QStringLiteral("/local_accounts.json")), QByteArray("local"));
        }
        for (int i = 0; i < stalled; ++i) {
            QVERIFY(!held[size_t(i)].result().failed());
            QCOMPARE(bytesOf(share + QStringLiteral("/notes-%1.md").arg(i)), QByteArray("held"));
        }
    }

    // The key file and the secure store are owner-only from their first byte; a file the
    // app keeps for itself takes the umask, and one it replaces keeps its permissions.
    void permissions()
    {
        QTemporaryDir dir;
        const QString secret = dir.filePath(QStringLiteral("secret"));
        QVERIFY(!WholeFile::write(secret, "key", WholeFile::Access::OwnerOnly).failed());
        QCOMPARE(permissionBitsOf(secret), 0600);
        const QString plain = dir.filePath(QStringLiteral("plain"));
        QVERIFY(!WholeFile::write(plain, "a").failed());
        QVERIFY(::chmod(QFile::encodeName(plain).constData(), 0640) == 0);
        QVERIFY(!WholeFile::write(plain, "b").failed());
        QCOMPARE(bytesOf(plain), QByteArray("b"));
        QCOMPARE(permissionBitsOf(plain), 0640);
        QCOMPARE(QDir(dir.path()).entryList(QDir::Files | QDir::Hidden).size(), 2);
    }
};

SIMTRIAL_TEST_SUITE(WholeFileWritersTest);

#include "whole_file_writers_test.moc"
