// A Qt header first: moc cannot parse the standard <concepts> when it comes first.
#include <QtGlobal>

#include "repositories/mongo_exam_repository.h"
#include "services/database_service.h"
#include "services/mongodb_worker_service.h"
#include "support/fake_peer.h"
#include "support/hostile_json.h"
#include "support/log_capture.h"
#include "support/test_main.h"
#include "support/wait_for.h"

#include "core/aes_ctr.h"
#include "core/quit_work.h"
#include "core/secure_store.h"
#include "core/whole_file.h"

#include <QCoroTimer>
#include <QDir>
#include <QDirIterator>
#include <QSet>
#include <functional>
#include <map>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>
#include <QTest>

namespace {

// A file that cannot be opened and an empty file both give an empty array, so callers that index
// into the result check its size or existence first.
QByteArray readFile(const QString &path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

// QVERIFY returns only from this helper, so on a failed open the calling test is marked failed but
// runs on. The single byte is no valid sealed question; such files serve only to be kept or
// deleted.
void touch(const QString &path)
{
    QFile file(path);
    QVERIFY(file.open(QIODevice::WriteOnly));
    file.write("x");
}

// Every file below a folder, relative to it.
QStringList filesUnder(const QString &root)
{
    QStringList files;
    // Hidden and system files are listed too, so a leftover temporary file shows up in the
    // comparisons whatever its name.
    QDirIterator it(root, QDir::Files | QDir::Hidden | QDir::System, QDirIterator::Subdirectories);
    while (it.hasNext())
        files.append(QDir(root).relativeFilePath(it.next()));
    // The iterator promises no order; sorting lets tests compare with a fixed list.
    files.sort();
    return files;
}

// The secure store as the keyring makes it: every call answers after a turn of the
// event loop, so two first uses of the cache overlap.
class YieldingStore : public MemorySecureStore {
public:
    QCoro::Task<std::optional<QString>> read(QString key) override
    {
        // Even a sleep of zero suspends the coroutine until the event loop runs, which gives a
        // second caller the chance to start before the first has its answer.
        co_await QCoro::sleepFor(std::chrono::milliseconds(0));
        co_return co_await MemorySecureStore::read(key);
    }
    QCoro::Task<void> write(QString key, QString value) override
    {
        co_await QCoro::sleepFor(std::chrono::milliseconds(0));
        ++writes;
        co_await MemorySecureStore::write(key, value);
    }
    // Counts writes to the store; firstUsesShareOneKey expects exactly one, the shared key.
    int writes = 0;
};

} // namespace

// The worker-backed repository and its encrypted cache, with the worker on loopback
// and the cache in a temporary documents folder.
class MongoExamRepositoryTest : public QObject {
    Q_OBJECT

    std::unique_ptr<QTemporaryDir> m_home;
    // Has to exist before m_worker, whose address is taken from it.
    std::unique_ptr<FakePeer> m_peer;
    std::shared_ptr<MongoDBWorkerService> m_worker;
    // Holds the cache key. It outlives the repositories a test makes, so a second repository finds
    // the key of the first; putting a new store here plays a device whose keyring was reset.
    std::shared_ptr<MemorySecureStore> m_store;
    // More than a check of messages: cacheWriteEnded reads these lines to learn when a background
    // write is over.
    std::unique_ptr<LogCapture> m_log;
    // The worker's collection, by id.
    std::map<qint64, Json> m_documents;

    // Only names the folder. A test that puts a file there before the repository has written one
    // must create the folder itself.
    QString cacheDir() const { return m_home->filePath(QStringLiteral("question_cache")); }
    // The name is the id without the q prefix: both "q17" and "17" are cached as
    // question_cache/17.enc.
    QString cacheFile(const QString &name) const { return cacheDir() + QLatin1Char('/') + name + QStringLiteral(".enc"); }
    std::unique_ptr<MongoExamRepository> makeRepository()
    {
        // Each call gives a new instance over the same worker, store and folder, which is how the
        // tests play a later run of the program: what it knows of earlier reads has to come from
        // the store and the disk.
        return std::make_unique<MongoExamRepository>(m_worker, m_store, cacheDir());
    }
    // Counts over the peer's request log, so only requests since the last clearLog() are seen.
    // Tests clear the log before the step whose traffic they check.
    int requestsFor(const char *action) const
    {
        return int(std::count_if(m_peer->requests().begin(), m_peer->requests().end(),
                                 [&](const FakeRequest &r) { return r.json()["action"] == action; }));
    }
    // Reads the store's values directly, without going through a repository. With no key stored
    // the result is empty, so a test needs a first use of the cache before it can seal or open
    // files itself.
    QByteArray storedKey() const
    {
        return QByteArray::fromBase64(m_store->values().value(MongoExamRepository::cacheKeyName).toLatin1(),
                                      QByteArray::Base64UrlEncoding);
    }
    // A read returns before its cache write ends (off the window's thread): waits until
    // every write of the question's file it started has logged how it ended.
    bool cacheWriteEnded(const QString &id) const
    {
        // One snapshot of the lines per count, so both iterators belong to the same list while
        // other threads may still log.
        const auto count = [this](const std::function<bool(const QString &)> &match) {
            const QStringList lines = m_log->lines();
            return std::count_if(lines.cbegin(), lines.cend(), match);
        };
        // qWaitFor keeps the event loop running between checks, which lets pending work finish,
        // and gives false on timeout, so callers wrap this in QVERIFY.
        return QTest::qWaitFor([&] {
            // Matching the end of the line keeps ids apart: "Q17" does not match a line about
            // Q170.
            const auto started = count([&](const QString &l) { return l.endsWith(QStringLiteral("Encrypting and saving Q") + id); });
            const auto ended = count([&](const QString &l) {
                // A failed write counts as ended too. Its line goes on with the reason after the
                // colon, hence contains() here, with the colon marking the end of the id.
                return l.endsWith(QStringLiteral("Saved encrypted Q") + id) ||
                       l.contains(QStringLiteral("Error saving encrypted Q") + id + QLatin1Char(':'));
            });
            // With no write started this is 0 <= 0 and passes at once, so it proves that nothing
            // is pending, not that a file exists. After two reads that both missed, it takes two
            // endings.
            return started <= ended;
        });
    }
    Json decryptFile(const QString &path) const
    {
        // The first 16 bytes are the IV, the rest the ciphertext. first(16) requires at least that
        // many bytes, so call this only for a file known to be written.
        const QByteArray content = readFile(path);
        const auto plain = AesCtr::decryptPadded(storedKey(), content.first(16), content.mid(16));
        // A file that does not open under the stored key gives a null Json, which then fails the
        // caller's comparison.
        return plain ? parseJson(*plain) : Json();
    }

private Q_SLOTS:
    // Qt Test runs this before each test function and again for each data row, so no row sees the
    // files, key or requests of another. The log comes first to catch what the later steps write
    // to it.
    void init()
    {
        m_log = std::make_unique<LogCapture>();
        // Replacing the old QTemporaryDir deletes its folder with all that is in it; the new one
        // has no question_cache yet.
        m_home = std::make_unique<QTemporaryDir>();
        m_store = std::make_shared<MemorySecureStore>();
        m_peer = std::make_unique<FakePeer>();
        m_worker = std::make_shared<MongoDBWorkerService>(
            MongoDBWorkerService::Config{m_peer->url(QStringLiteral("/worker")).toString(), QStringLiteral("k")});
        // The two documents differ on purpose: 17 has an empty exam id and only a cover image, 18
        // has its own exam id and only an image list. That covers both ways of filling each field.
        m_documents = {
            {17, {{"id", 17}, {"examId", ""}, {"title", "Which protocol?"}, {"options", {"OSPF", "RIP"}},
                  {"correctAnswer", 0}, {"questionImage", "topology.png"}, {"isApproved", true}}},
            {18, {{"id", 18}, {"examId", "mongodb-cisco-350-401"}, {"title", "Pictured"}, {"images", {"a.png"}}}},
        };
        // The handler looks into m_documents at the time of each request, so a test can change a
        // document halfway and the next fetch sees it. A test needing other answers registers its
        // own handler for the same route.
        m_peer->on("POST", QStringLiteral("/worker"), [this](const FakeRequest &request) {
            const Json body = request.json();
            const Json &filter = body.value("filter", Json::object());
            const Json id = filter.value("id", Json());
            // A request without an integer id in its filter, such as a listing, matches no
            // document and gets an empty list from "find".
            auto found = id.is_number_integer() ? m_documents.find(id.get<qint64>()) : m_documents.end();
            const Json document = found == m_documents.end() ? Json() : found->second;
            if (body["action"] == "find")
                return FakeResponse::json(document.is_null() ? Json::array() : Json::array({document}));
            // This answer carries just the image members the document has: for 17 it is
            // {"questionImage": "topology.png"}, for 18 {"images": ["a.png"]}, and null for an
            // unknown id.
            if (body["action"] == "findOne") {
                Json images = Json::object();
                for (const char *member : {"images", "questionImage"}) {
                    if (document.is_object() && document.contains(member))
                        images[member] = document[member];
                }
                return FakeResponse::json(document.is_null() ? Json() : images);
            }
            // Updates and deletes are acknowledged but change nothing in m_documents; a test that
            // needs the worker to hold the new version edits the map itself.
            return FakeResponse::json({{"acknowledged", true}});
        });
    }
    // The order matters: background writes end first, while the log, the folder and the peer still
    // exist, then the events they queued are delivered, and only then are the objects taken down,
    // the log last.
    void cleanup()
    {
        // A cache write a read started ends here, not in the next test's log and folder.
        QVERIFY(QuitWork::finish(std::chrono::seconds(60)));
        QCoreApplication::processEvents();
        m_peer.reset();
        m_worker.reset();
        m_log.reset();
    }

    // A worker collection past one page of ids (10,001): the new id goes above its
    // largest, not above the largest of the first 10,000; an answer to the id check
    // that is not a list fails the save instead of reading as "free".
    void newIdsPassTheWholeCollection_data()
    {
        QTest::addColumn<bool>("checkAnswersAList");
        QTest::newRow("collection of 10,001") << true;
        QTest::newRow("id check answered with an object") << false;
    }
    void newIdsPassTheWholeCollection()
    {
        QFETCH(bool, checkAnswersAList);
        // 10,001 ids are one more than a page of 10,000, the smallest collection in which an
        // ascending page leaves out the largest id.
        std::map<qint64, Json> documents;
        for (qint64 id = 1; id <= 10001; ++id)
            documents[id] = {{"id", id}, {"examId", "mongodb-cisco-200-301"}};
        QList<Json> updates;
        // Takes the place of the handler from init(). It captures locals by reference, so no
        // request may still be under way when the test returns.
        m_peer->on("POST", QStringLiteral("/worker"), [&](const FakeRequest &request) {
            const Json body = request.json();
            // The one action that stores a question; its bodies are kept to check which id was
            // written, or that none was.
            if (body["action"] == "updateOne") {
                updates << body;
                return FakeResponse::json({{"acknowledged", true}});
            }
            const Json filter = body.value("filter", Json::object());
            Json found = Json::array();
            // An integer id in the filter is the check whether that id is taken: an empty list
            // means free, one element means taken. The object returned in the second row is
            // neither.
            if (filter.contains("id") && filter["id"].is_number_integer()) {
                if (!checkAnswersAList)
                    return FakeResponse::json({{"acknowledged", true}});
                if (documents.count(filter["id"].get<qint64>()))
                    found.push_back(documents[filter["id"].get<qint64>()]);
                return FakeResponse::json(found);
            }
            // A page of ids, sorted and cut as the worker's database does.
            std::vector<qint64> ids;
            // std::map iterates by ascending key, so the ids come out sorted and a descending
            // request only needs the reversal below.
            for (const auto &entry : documents)
                ids.push_back(entry.first);
            if (body.value("sort", Json::object()).value("id", 1) < 0)
                std::reverse(ids.begin(), ids.end());
            // No limit, or a limit of 0, gives the whole list. Sorted descending and cut at 10,000
            // the page holds 10001 down to 2; ascending it would hold 1 to 10000 and suggest
            // 10001, which is taken.
            const size_t limit = body.value("limit", size_t(0));
            for (qint64 id : ids) {
                if (limit && found.size() >= limit)
                    break;
                found.push_back({{"id", id}});
            }
            return FakeResponse::json(found);
        });
        std::shared_ptr<MongoExamRepository> repository = makeRepository();
        // The resolver ignores the exam id it is given, so whatever the question says, the service
        // works on this one repository.
        DatabaseService database(nullptr, [repository](const QString &) { return routeTo(repository); });
        Question q;
        // -1 marks the question as new, which makes the save look for a free id instead of
        // updating an existing one.
        q.id = -1;
        q.examId = QStringLiteral("mongodb-cisco-200-301");
        q.title = QStringLiteral("New");
        if (!checkAnswersAList) {
            // The order of the two checks counts: the save must throw, and it must do so before
            // any updateOne left for the worker.
            QVERIFY_THROWS_EXCEPTION(StateError, Test::waitFor(database.saveQuestionTo(q.examId, q)));
            QVERIFY(updates.isEmpty());
            return;
        }
        const Question stored = Test::waitFor(database.saveQuestionTo(q.examId, q));
        // The largest id is 10001, so the next is 10001 + 1 = 10002, and the id check finds no
        // document under it.
        QCOMPARE(stored.id, 10002);
        QCOMPARE(updates.size(), 1);
        // The parentheses around the Json keep the preprocessor from splitting the macro argument
        // at the comma inside the braces.
        QCOMPARE(updates[0]["filter"], (Json{{"id", 10002}}));
    }

    void cacheHitIsServedWithoutAWorkerRequest()
    {
        auto first = makeRepository();
        // The document's exam id is empty, so the one passed here is filled in. That filled-in id
        // is also what goes into the cache file, as the second run shows.
        const auto fetched = Test::waitFor(first->getQuestion(QStringLiteral("q17"), QStringLiteral("mongodb-cisco-200-301")));
        QVERIFY(fetched);
        // Without this wait the file listing below, and the second run, could come before the
        // background write has landed.
        QVERIFY(cacheWriteEnded(QStringLiteral("17")));
        QCOMPARE(fetched->title, QStringLiteral("Which protocol?"));
        QCOMPARE(fetched->examId, QStringLiteral("mongodb-cisco-200-301"));
        // Fetched without a list, so its images were looked up: the one cover image.
        QCOMPARE(fetched->images.value_or(QStringList()), QStringList{QStringLiteral("topology.png")});
        QCOMPARE(fetched->questionImage.value_or(QString()), QStringLiteral("topology.png"));
        QCOMPARE(requestsFor("find"), 1);
        QCOMPARE(requestsFor("findOne"), 1);
        // The listing starts at the home folder, not the cache folder, so a file written beside
        // the cache would be noticed as well.
        QCOMPARE(filesUnder(m_home->path()), QStringList{QStringLiteral("question_cache/17.enc")});
        QVERIFY(m_store->values().contains(MongoExamRepository::cacheKeyName));

        // A later run: same device, same store.
        m_peer->clearLog();
        auto later = makeRepository();
        // A different exam id is passed on purpose: had the caller's id won over the stored one,
        // the check on examId below would show "mongodb-other".
        const auto cached = Test::waitFor(later->getQuestion(QStringLiteral("q17"), QStringLiteral("mongodb-other")));
        QVERIFY(cached);
        QCOMPARE(m_peer->requestCount(), 0);
        QCOMPARE(cached->title, QStringLiteral("Which protocol?"));
        QCOMPARE(cached->examId, QStringLiteral("mongodb-cisco-200-301")); // a stored exam id stays
        QCOMPARE(cached->images.value_or(QStringList()), QStringList{QStringLiteral("topology.png")});
        QCOMPARE(cached->correctAnswer, Json(0));
        QVERIFY(m_log->contains(QStringLiteral("📦 [MongoDB Cache] Loaded from cache - ID: 17, isApproved: true")));

        // The plain key names the same file.
        QVERIFY(Test::waitFor(later->getQuestion(QStringLiteral("17"), QString())));
        QCOMPARE(m_peer->requestCount(), 0);
    }

    void cachedQuestionWithoutExamIdTakesTheCallers()
    {
        Question q;
        // Id 30 is not among the worker's documents, so the question can come back only from the
        // cache file.
        q.id = 30;
        q.title = QStringLiteral("Saved elsewhere");
        auto repository = makeRepository();
        // No wait for the cache is needed here: unlike a read, saveQuestion returns only once its
        // cache file is written.
        Test::waitFor(repository->saveQuestion(q));
        m_peer->clearLog();
        const auto cached = Test::waitFor(repository->getQuestion(QStringLiteral("30"), QStringLiteral("mongodb-x")));
        QVERIFY(cached);
        QCOMPARE(cached->examId, QStringLiteral("mongodb-x"));
        QCOMPARE(m_peer->requestCount(), 0);
    }

    void fileUnderAnOldKeyIsAMissThenRewritten()
    {
        // The repository is a temporary and gone after this statement; the write it started goes
        // on by itself, which is why the next line waits for it.
        Test::waitFor(makeRepository()->getQuestion(QStringLiteral("q17"), QString()));
        QVERIFY(cacheWriteEnded(QStringLiteral("17")));
        const QByteArray oldFile = readFile(cacheFile(QStringLiteral("17")));
        QVERIFY(!oldFile.isEmpty());

        // The secure store was reset: a new key is made and the old file cannot be read.
        m_store = std::make_shared<MemorySecureStore>();
        m_peer->clearLog();
        auto repository = makeRepository();
        const auto again = Test::waitFor(repository->getQuestion(QStringLiteral("q17"), QString()));
        QVERIFY(again);
        QCOMPARE(again->title, QStringLiteral("Which protocol?"));
        QCOMPARE(requestsFor("find"), 1);
        QVERIFY(m_log->contains(QStringLiteral("⚠️ [Cache] Error reading/decrypting Q17: ")));
        QVERIFY(cacheWriteEnded(QStringLiteral("17")));
        const QByteArray newFile = readFile(cacheFile(QStringLiteral("17")));
        // The IV is fresh at each write, so this shows only that the file was written again. That
        // the new key was used follows from the next check, since decryptFile takes the key from
        // the new store.
        QVERIFY(newFile != oldFile);
        QCOMPARE(decryptFile(cacheFile(QStringLiteral("17")))["title"], "Which protocol?");

        m_peer->clearLog();
        QVERIFY(Test::waitFor(makeRepository()->getQuestion(QStringLiteral("q17"), QString())));
        QCOMPARE(m_peer->requestCount(), 0);
    }

    // Each row is refused for another reason: nothing at all, an IV without ciphertext, 20 bytes
    // of ciphertext where a multiple of 16 is needed, and last two whole blocks of noise that pass
    // the length check and must fail at the padding or the JSON parse.
    void corruptFilesAreMisses_data()
    {
        QTest::addColumn<QByteArray>("content");
        QTest::newRow("empty") << QByteArray();
        QTest::newRow("iv only") << QByteArray(16, 'i');
        QTest::newRow("not a block multiple") << QByteArray(16 + 20, 'x');
        QTest::newRow("random blocks") << QByteArray::fromHex("00112233445566778899aabbccddeeff"
                                                              "0f1e2d3c4b5a69788796a5b4c3d2e1f0"
                                                              "deadbeefdeadbeefdeadbeefdeadbeef");
    }
    void corruptFilesAreMisses()
    {
        QFETCH(QByteArray, content);
        // No read has happened yet, so neither the folder nor a key exists; the key is made during
        // the read under test.
        QVERIFY(QDir().mkpath(cacheDir()));
        QFile file(cacheFile(QStringLiteral("17")));
        QVERIFY(file.open(QIODevice::WriteOnly));
        file.write(content);
        // Closing flushes the bytes to disk before the repository reads the file.
        file.close();
        const auto q = Test::waitFor(makeRepository()->getQuestion(QStringLiteral("17"), QString()));
        QVERIFY(q);
        QCOMPARE(requestsFor("find"), 1);
        QVERIFY(m_log->contains(QStringLiteral("⚠️ [Cache] Error reading/decrypting Q17: ")));
        QVERIFY(cacheWriteEnded(QStringLiteral("17")));
        // The miss also repairs the cache: the bad file is replaced by one that opens with the
        // stored key.
        QCOMPARE(decryptFile(cacheFile(QStringLiteral("17")))["id"], 17);
    }

    // What a warm read finds in the file's place: a file as earlier versions sealed it is
    // served; anything else is a miss that refetches, and a readable file is written.
    void cacheFileStatesOnRead_data()
    {
        // "served" means the title comes from the file and no find is sent; "logged" means the
        // read error is reported, which a file that simply is not there does not cause;
        // "rewritten" means a readable file stands there afterwards.
        QTest::addColumn<QString>("state");
        QTest::addColumn<bool>("served");
        QTest::addColumn<bool>("logged");
        QTest::addColumn<bool>("rewritten");
        QTest::newRow("sealed by an earlier version") << "earlier" << true << false << false;
        QTest::newRow("no cache folder yet") << "no folder" << false << false << true;
        QTest::newRow("cut inside a block") << "truncated" << false << true << true;
        QTest::newRow("last byte changed") << "flipped" << false << true << true;
        QTest::newRow("sealed under another key") << "other key" << false << true << true;
        QTest::newRow("a folder in its place") << "folder" << false << true << false;
    }
    void cacheFileStatesOnRead()
    {
        QFETCH(QString, state);
        QFETCH(bool, served);
        QFETCH(bool, logged);
        QFETCH(bool, rewritten);
        // The key is made by a first use; the layout is the documented one: IV, then
        // AES-256-CTR over the PKCS7-padded map of the question.
        QVERIFY(!Test::waitFor(makeRepository()->getQuestion(QStringLiteral("99"), QString())));
        Question earlier;
        earlier.id = 17;
        earlier.examId = QStringLiteral("mongodb-cisco-200-301");
        // The title differs from the worker's, which is how the check below tells the source of
        // the answer.
        earlier.title = QStringLiteral("Sealed earlier");
        earlier.options = QStringList{QStringLiteral("a"), QStringLiteral("b")};
        // A fixed IV will do for reading, since the reader takes it from the first 16 bytes of the
        // file.
        const QByteArray iv = QByteArray::fromHex("000102030405060708090a0b0c0d0e0f");
        const QByteArray key = state == QStringLiteral("other key") ? QByteArray(32, 'o') : storedKey();
        QByteArray content = iv + AesCtr::encryptPadded(key, iv, dumpJson(earlier.toMap()));
        // The ciphertext was a multiple of 16 bytes long; five fewer and it ends inside a block.
        if (state == QStringLiteral("truncated"))
            content.chop(5);
        // In counter mode a changed ciphertext byte changes just the same bits of the same
        // plaintext byte, here the pad length. That is 1 to 16, and XOR with 0x55 always lifts it
        // above 16 (1 becomes 84, 16 becomes 69), so the padding check refuses it in every run.
        if (state == QStringLiteral("flipped"))
            content.back() = char(content.back() ^ 0x55);
        if (state == QStringLiteral("no folder")) {
            // removeRecursively() also returns true for a folder that is already gone, which is
            // the normal case here.
            QVERIFY(QDir(cacheDir()).removeRecursively());
        } else if (state == QStringLiteral("folder")) {
            QVERIFY(QDir().mkpath(cacheFile(QStringLiteral("17"))));
        } else {
            // Reads never make the folder; a miss of 99 above left none.
            QVERIFY(QDir().mkpath(cacheDir()));
            // The QFile goes out of scope at the end of this branch, which closes and flushes it
            // before the read.
            QFile file(cacheFile(QStringLiteral("17")));
            QVERIFY(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
            file.write(content);
        }
        // Drops the find sent for 99, so the count below is about question 17 alone.
        m_peer->clearLog();

        const auto q = Test::waitFor(makeRepository()->getQuestion(QStringLiteral("q17"), QString()));
        QVERIFY(q);
        QCOMPARE(q->title, served ? QStringLiteral("Sealed earlier") : QStringLiteral("Which protocol?"));
        QCOMPARE(requestsFor("find"), served ? 0 : 1);
        QCOMPARE(m_log->contains(QStringLiteral("⚠️ [Cache] Error reading/decrypting Q17: ")), logged);
        if (rewritten) {
            // Polls the file itself. The size check comes first because decryptFile needs at least
            // the 16 bytes of the IV, and the file may not be there yet.
            QVERIFY(QTest::qWaitFor([&] {
                const QString path = cacheFile(QStringLiteral("17"));
                return readFile(path).size() > 16 && decryptFile(path)["title"] == "Which protocol?";
            }));
            m_peer->clearLog();
            QCOMPARE(Test::waitFor(makeRepository()->getQuestion(QStringLiteral("17"), QString()))->title,
                     QStringLiteral("Which protocol?"));
            QCOMPARE(m_peer->requestCount(), 0);
        }
        // The write that follows the miss must not remove or replace a folder standing in the
        // file's place.
        if (state == QStringLiteral("folder"))
            QVERIFY(QFileInfo(cacheFile(QStringLiteral("17"))).isDir());
    }

    // A cache file whose question holds hostile numbers is a miss served by the worker,
    // or a question without them; never a crash.
    void hostileCachedQuestions_data() { HostileJson::addRows(); }
    void hostileCachedQuestions()
    {
        QFETCH(QByteArray, value);
        QFETCH(bool, parses);
        // This first read makes the key and the folder that the hand-made file below depends on.
        QVERIFY(Test::waitFor(makeRepository()->getQuestion(QStringLiteral("17"), QString())));
        QVERIFY(cacheWriteEnded(QStringLiteral("17")));
        // Joined as raw text, because building it through Json could refuse or alter the very
        // values under test. The same value goes into three number fields.
        const QByteArray plain = "{\"id\":" + value + ",\"topic\":" + value + ",\"questionNumber\":" + value
                                 + ",\"title\":\"Cached\"}";
        const QByteArray iv(16, 'v');
        QFile file(cacheFile(QStringLiteral("17")));
        QVERIFY(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
        file.write(iv + AesCtr::encryptPadded(storedKey(), iv, plain));
        file.close();
        m_peer->clearLog();
        const auto q = Test::waitFor(makeRepository()->getQuestion(QStringLiteral("17"), QString()));
        QVERIFY(q);
        // Text that parses but holds no usable number still gives a question: the id falls back to
        // 0, the question number stays unset, and the title is kept. Text that does not parse is a
        // miss, with the worker asked once.
        if (parses) {
            QCOMPARE(q->title, QStringLiteral("Cached"));
            QCOMPARE(q->id, 0);
            QVERIFY(!q->questionNumber);
            QCOMPARE(requestsFor("find"), 0);
        } else {
            QCOMPARE(q->title, QStringLiteral("Which protocol?"));
            QCOMPARE(requestsFor("find"), 1);
            QVERIFY(m_log->contains(QStringLiteral("⚠️ [Cache] Error reading/decrypting Q17: FormatException")));
        }
    }

    void fileLayoutIsIvThenBlocksWithAFreshIv()
    {
        auto repository = makeRepository();
        Question q;
        q.id = 40;
        q.examId = QStringLiteral("mongodb-cisco-200-301");
        // Non-ASCII text makes the character count differ from the byte count; the sizes below are
        // compared in bytes of the dumped map.
        q.title = QStringLiteral("日本語 and text");
        q.options = QStringList{QStringLiteral("a"), QStringLiteral("b")};
        QSet<QByteArray> ivs;
        // The same question is sealed three times under one key. Counter mode with a repeated IV
        // would repeat the keystream, and two files XORed would give the XOR of their texts, so
        // each write needs its own IV.
        for (int round = 0; round < 3; ++round) {
            Test::waitFor(repository->saveQuestion(q));
            const QByteArray content = readFile(cacheFile(QStringLiteral("40")));
            const QByteArray plain = dumpJson(q.toMap());
            QCOMPARE((content.size() - 16) % 16, 0);
            // PKCS7 always adds 1 to 16 bytes.
            QVERIFY(content.size() - 16 > plain.size());
            // A 100-byte map takes 12 pad bytes and gives 112; a 112-byte map takes a whole extra
            // block and gives 128, which is the upper bound.
            QVERIFY(content.size() - 16 <= plain.size() + 16);
            ivs.insert(content.first(16));
            QCOMPARE(decryptFile(cacheFile(QStringLiteral("40"))), q.toMap());
        }
        // The set drops duplicates, so a single repeated IV would leave fewer than three.
        QCOMPARE(ivs.size(), 3);
        QCOMPARE(storedKey().size(), 32);
        QCOMPARE(filesUnder(cacheDir()), QStringList{QStringLiteral("40.enc")}); // no temporary left behind
    }

    // NIST SP 800-38A F.5.5 (CTR-AES256.Encrypt): the IV is the first counter block.
    void counterModeMatchesTheStandardAndPaddingIsStrict()
    {
        const QByteArray key = QByteArray::fromHex("603deb1015ca71be2b73aef0857d77811f352c073b6108d72d9810a30914dff4");
        const QByteArray iv = QByteArray::fromHex("f0f1f2f3f4f5f6f7f8f9fafbfcfdfeff");
        const QByteArray plain = QByteArray::fromHex("6bc1bee22e409f96e93d7e117393172aae2d8a571e03ac9c9eb76fac45af8e51"
                                                     "30c81c46a35ce411e5fbc1191a0a52eff69f2445df4f9b17ad2b417be66c3710");
        const QByteArray expected = QByteArray::fromHex("601ec313775789a5b7a7f504bbf3d228f443e3ca4d62b59aca84e990cacaf5c5"
                                                        "2b0930daa23de94ce87017ba2d84988ddfc9c58db67aada613c2dd08457941a6");
        const QByteArray sealed = AesCtr::encryptPadded(key, iv, plain);
        // The plaintext is 64 bytes, already a multiple of 16, so a full block of padding follows:
        // 64 + 16 = 80. The standard's vector has no padding, hence only the first 64 bytes are
        // compared.
        QCOMPARE(sealed.size(), 80);
        QCOMPARE(sealed.first(64), expected);
        QCOMPARE(AesCtr::decryptPadded(key, iv, sealed).value_or(QByteArray()), plain);

        QByteArray wrongKey = key;
        wrongKey[0] = char(wrongKey[0] ^ 1);
        // A wrong key is noticed only through the padding, which noise can pass by chance. Key, IV
        // and text are fixed here, so the outcome is the same in every run.
        QVERIFY(!AesCtr::decryptPadded(wrongKey, iv, sealed));
        // Padding bytes that disagree, a zero pad and a pad above 16 are all refused.
        for (const QByteArray &tail : {QByteArray("\x01\x02", 2), QByteArray(1, '\0'), QByteArray(1, char(17))}) {
            // Fills the fourth block by hand. The first tail gives fourteen 2s, then 1, 2: the
            // last byte asks for two 2s but finds a 1 before it. The other two give fifteen 1s
            // followed by 0 or 17.
            QByteArray padded = plain.first(48) + QByteArray(16 - tail.size(), char(tail.size() == 2 ? 2 : 1)) + tail;
            // encryptPadded adds a good block of its own; cutting at 64 removes it, so the
            // hand-made block is the last one. In counter mode the earlier bytes do not depend on
            // what follows, so the cut leaves a proper ciphertext.
            QVERIFY(!AesCtr::decryptPadded(key, iv, AesCtr::encryptPadded(key, iv, padded).first(64)));
        }
        // Neither a length off the block size nor an empty input can come from encryptPadded,
        // whose output is at least one block long.
        QVERIFY(!AesCtr::decryptPadded(key, iv, sealed.first(79)));
        QVERIFY(!AesCtr::decryptPadded(key, iv, QByteArray()));
    }

    void keysThatAreNotDigitsNeverTouchFiles_data()
    {
        QTest::addColumn<QString>("key");
        QTest::newRow("parent") << QStringLiteral("../17");
        // With the q dropped and the suffix added, the path would lead from the cache folder to
        // outside.enc in the home folder, the file the test puts there.
        QTest::newRow("q then parent") << QStringLiteral("q17/../../outside");
        QTest::newRow("absolute") << QStringLiteral("/tmp/17");
        QTest::newRow("dot dot") << QStringLiteral("..");
        QTest::newRow("negative") << QStringLiteral("q-17");
        QTest::newRow("suffix") << QStringLiteral("17.enc");
        // Unicode counts these as digits, and QChar::isDigit() accepts them, so the key check has
        // to be limited to 0 to 9.
        QTest::newRow("unicode digits") << QStringLiteral("١٧");
        QTest::newRow("empty") << QString();
    }
    void keysThatAreNotDigitsNeverTouchFiles()
    {
        QFETCH(QString, key);
        touch(m_home->filePath(QStringLiteral("outside.enc")));
        auto repository = makeRepository();
        // Two rounds, because a first read that had cached anything would let the second one do
        // without a find.
        for (int round = 0; round < 2; ++round)
            Test::waitFor(repository->getQuestion(key, QString()));
        // Fetched every time, nothing written or read from a file.
        QCOMPARE(requestsFor("find"), 2);
        QVERIFY(!m_log->contains(QStringLiteral("[Cache]")));
        // The untouched file is the only one in the whole home folder, so no key created a file
        // inside the cache or outside it.
        QCOMPARE(filesUnder(m_home->path()), QStringList{QStringLiteral("outside.enc")});

        // A good key stands beside the bad ones, so the update does go ahead; the bad ones must be
        // skipped when cache files are deleted. "../outside" would name outside.enc as seen from
        // the cache folder.
        Test::waitFor(repository->updateApprovalStatus(QString(), {QStringLiteral("5"), key, QStringLiteral("../outside")}, true));
        QVERIFY(QFile::exists(m_home->filePath(QStringLiteral("outside.enc"))));
    }

    void approvalUpdatesNumericKeysAndDropsTheirFiles()
    {
        QVERIFY(QDir().mkpath(cacheDir()));
        // The second file is really named q6.enc, matching the key given below letter for letter.
        for (const char *name : {"5", "q6", "7"})
            touch(cacheFile(QString::fromLatin1(name)));
        auto repository = makeRepository();
        Test::waitFor(repository->updateApprovalStatus(QString(), {QStringLiteral("5"), QStringLiteral("q6")}, true));
        const Json body = m_peer->lastRequest().json();
        QCOMPARE(body["action"], "updateMany");
        // Unlike getQuestion, this call does not read "q6" as 6: only 5 is sent to the worker. The
        // file of that name goes all the same, as the next check shows.
        QCOMPARE(body["filter"], Json({{"id", {{"$in", {5}}}}}));
        QCOMPARE(filesUnder(cacheDir()), QStringList{QStringLiteral("7.enc")});

        // No numeric key: nothing at all happens.
        m_peer->clearLog();
        Test::waitFor(repository->updateApprovalStatus(QString(), {QStringLiteral("q7")}, true));
        QCOMPARE(m_peer->requestCount(), 0);

        Test::waitFor(repository->updateAllApprovalStatus(QString(), false));
        // An empty filter matches every document, so every cached copy is out of date and the
        // whole folder goes.
        QCOMPARE(m_peer->lastRequest().json()["filter"], Json::object());
        QVERIFY(!QDir(cacheDir()).exists());
    }

    void failedWorkerWritesLeaveTheCacheAlone()
    {
        auto repository = makeRepository();
        Test::waitFor(repository->getQuestion(QStringLiteral("17"), QString()));
        // The file must be complete before its bytes are taken as the reference.
        QVERIFY(cacheWriteEnded(QStringLiteral("17")));
        const QByteArray before = readFile(cacheFile(QStringLiteral("17")));
        // From here on every request gets a 500, reads as well as writes.
        m_peer->on("POST", QStringLiteral("/worker"), FakeResponse::json({{"error", "write refused"}}, 500));

        Question changed = MongoDBWorkerService::_parseQuestion(m_documents[17]);
        changed.title = QStringLiteral("Changed");
        // The worker is asked first and the cache touched only after it agrees, so the exception
        // leaves the file as it was.
        QVERIFY_THROWS_EXCEPTION(NetworkError, Test::waitFor(repository->saveQuestion(changed)));
        QVERIFY_THROWS_EXCEPTION(NetworkError, Test::waitFor(repository->deleteQuestion(QString(), 17)));
        QVERIFY_THROWS_EXCEPTION(NetworkError,
                                 Test::waitFor(repository->updateApprovalStatus(QString(), {QStringLiteral("17")}, true)));
        // Compares bytes, not content: even the same question sealed again would differ through
        // its fresh IV, so equality proves that nothing was written.
        QCOMPARE(readFile(cacheFile(QStringLiteral("17"))), before);

        // Reads swallow the failure.
        QVERIFY(Test::waitFor(repository->getQuestionKeys(QString())).isEmpty());
        // 99 has no cache file, so this read does reach the failing worker and answers with no
        // question instead of throwing.
        QVERIFY(!Test::waitFor(repository->getQuestion(QStringLiteral("99"), QString())));
    }

    // A question saved at the worker whose cache file cannot take it (a full disk) is
    // not served from the file of the version before: the next read asks the worker.
    void savedQuestionTheCacheCannotTakeIsFetchedAgain()
    {
        auto repository = makeRepository();
        Test::waitFor(repository->getQuestion(QStringLiteral("17"), QString()));
        QVERIFY(cacheWriteEnded(QStringLiteral("17")));
        QVERIFY(QFile::exists(cacheFile(QStringLiteral("17"))));
        Question changed = MongoDBWorkerService::_parseQuestion(m_documents[17]);
        changed.title = QStringLiteral("Changed");
        {
            // The fault acts while this object lives, so the scope ends it before the next read.
            // One hit shows that the save did try to write the file, and tried once.
            WholeFile::FaultForTests full(WholeFile::Step::Write);
            // Does not throw: the worker has the question, and a cache that cannot take it is only
            // logged.
            Test::waitFor(repository->saveQuestion(changed));
            QCOMPARE(full.hits(), 1);
        }
        QVERIFY(m_log->contains(QStringLiteral("⚠️ [Cache] Error saving encrypted Q17: Cannot write ")));
        QVERIFY(!QFile::exists(cacheFile(QStringLiteral("17"))));
        m_documents[17]["title"] = "Changed";
        // The first read's find is still in the log, so the next one is checked as a difference.
        const int finds = requestsFor("find");
        const std::optional<Question> read = Test::waitFor(repository->getQuestion(QStringLiteral("17"), QString()));
        QVERIFY(read);
        QCOMPARE(read->title, QStringLiteral("Changed"));
        QCOMPARE(requestsFor("find"), finds + 1);
    }

    void deletesAndClears()
    {
        auto repository = makeRepository();
        Test::waitFor(repository->getQuestion(QStringLiteral("17"), QString()));
        Test::waitFor(repository->getQuestion(QStringLiteral("18"), QString()));
        QVERIFY(cacheWriteEnded(QStringLiteral("17")) && cacheWriteEnded(QStringLiteral("18")));
        QCOMPARE(filesUnder(cacheDir()), (QStringList{QStringLiteral("17.enc"), QStringLiteral("18.enc")}));

        Test::waitFor(repository->deleteQuestion(QString(), 17));
        QCOMPARE(m_peer->lastRequest().json()["filter"], Json({{"id", 17}}));
        QCOMPARE(filesUnder(cacheDir()), QStringList{QStringLiteral("18.enc")});

        // The worker keeps its documents; only the cache goes, and its key stays.
        m_peer->clearLog();
        const QString key = m_store->values().value(MongoExamRepository::cacheKeyName);
        // Written out instead of using the macro because the message is checked too. The call
        // clears the cache and still throws, so the folder is checked after the catch.
        try {
            Test::waitFor(repository->deleteAllQuestionsForExam(QStringLiteral("mongodb-x")));
            QFAIL("deleting the worker's questions reported success");
        } catch (const StateError &error) {
            QCOMPARE(error.message(), MongoService::disabledMessage);
        }
        QCOMPARE(m_peer->requestCount(), 0);
        QVERIFY(!QDir(cacheDir()).exists());
        // The key survives a clear, so files written later are sealed with the same one.
        QCOMPARE(m_store->values().value(MongoExamRepository::cacheKeyName), key);
        Test::waitFor(repository->clearCache());
        QVERIFY(m_log->contains(QStringLiteral("ℹ️ [Cache] No cache found to clear.")));
    }

    // Writes of a question's file asked for before a clear (on a slow disk, the second
    // behind the first) land before it: no file of theirs is left after it, also once the
    // next question opened has made the folder again.
    void clearComesAfterTheWritesAskedBefore()
    {
        using namespace std::chrono_literals;
        auto repository = makeRepository();
        {
            // Delays only writes to this file by half a second, long enough for the second read
            // and the clear to arrive while the first write is still running.
            WholeFile::FaultForTests slow(500ms, QStringLiteral("17.enc"));
            QVERIFY(Test::waitFor(repository->getQuestion(QStringLiteral("17"), QString())));
            // Makes sure the first write has reached the delay; otherwise the clear might come
            // before there is anything to wait for.
            QVERIFY(QTest::qWaitFor([&] { return slow.hits() > 0; }));
            // Not in the cache yet: fetched again, and written again after the first.
            QVERIFY(Test::waitFor(repository->getQuestion(QStringLiteral("17"), QString())));
            QCOMPARE(requestsFor("find"), 2);
            // Called while the delay is still in force, with one write running and one behind it.
            // It must let both land and only then remove the folder.
            Test::waitFor(repository->clearCache());
        }
        QVERIFY(!QDir(cacheDir()).exists());
        QVERIFY(m_log->contains(QStringLiteral("✅ [Cache] Cache cleared successfully.")));
        // Makes the folder again on purpose: a late write of 17 that would have failed for want of
        // a folder could now leave its file.
        QVERIFY(Test::waitFor(repository->getQuestion(QStringLiteral("18"), QString())));
        QVERIFY(cacheWriteEnded(QStringLiteral("17")) && cacheWriteEnded(QStringLiteral("18")));
        // Waits for writes still queued for this path, so the listing below cannot be right merely
        // because it came too early.
        QVERIFY(WholeFile::waitForTurns(cacheFile(QStringLiteral("17")), 10s));
        QCOMPARE(filesUnder(cacheDir()), QStringList{QStringLiteral("18.enc")});
    }

    // Two questions fetched at once on a fresh device make one cache key, and both
    // files open with it in the next run.
    void firstUsesShareOneKey()
    {
        // A store of its own, not m_store, so storedKey() and decryptFile() do not apply here; the
        // second run checks the files by reading them.
        auto store = std::make_shared<YieldingStore>();
        {
            MongoExamRepository repository(m_worker, store, cacheDir());
            // A QCoro task starts running when it is called, so both reads are under way before
            // either is awaited.
            auto first = repository.getQuestion(QStringLiteral("17"), QString());
            auto second = repository.getQuestion(QStringLiteral("18"), QString());
            QVERIFY(Test::waitFor(std::move(first)));
            QVERIFY(Test::waitFor(std::move(second)));
            QVERIFY(cacheWriteEnded(QStringLiteral("17")) && cacheWriteEnded(QStringLiteral("18")));
        }
        // Had each read made its own key, the later write would have replaced the earlier key, and
        // one of the two files could not be opened in the next run.
        QCOMPARE(store->writes, 1);
        m_peer->clearLog();
        MongoExamRepository nextRun(m_worker, store, cacheDir());
        QVERIFY(Test::waitFor(nextRun.getQuestion(QStringLiteral("17"), QString())));
        QVERIFY(Test::waitFor(nextRun.getQuestion(QStringLiteral("18"), QString())));
        QCOMPARE(m_peer->requestCount(), 0);
    }

    // A damaged stored key is replaced, and the files sealed with the lost key go.
    void damagedCacheKeyIsReplacedAndTheCacheCleared_data()
    {
        QTest::addColumn<QString>("stored");
        QTest::newRow("not base64url") << QStringLiteral("not a key!");
        // Decodes without error but to 16 bytes, where the cache key has 32, so the length has to
        // be checked as well.
        QTest::newRow("too short") << QString::fromLatin1(QByteArray(16, 'k').toBase64(QByteArray::Base64UrlEncoding));
        QTest::newRow("empty") << QString();
    }
    void damagedCacheKeyIsReplacedAndTheCacheCleared()
    {
        QFETCH(QString, stored);
        Test::waitFor(m_store->write(MongoExamRepository::cacheKeyName, stored));
        QVERIFY(QDir().mkpath(cacheDir()));
        // Takes the part of a file sealed with the lost key; nothing can open it any more, so it
        // has to go along with the key.
        touch(cacheFile(QStringLiteral("99")));
        auto repository = makeRepository();
        const auto question = Test::waitFor(repository->getQuestion(QStringLiteral("17"), QString()));
        QVERIFY(question);
        QCOMPARE(storedKey().size(), 32);
        // Waits for both effects at once: 99.enc is gone and 17.enc, written in the background,
        // has arrived. The order matters to the repository, as clearing after the write would take
        // the new file too.
        QVERIFY(QTest::qWaitFor([&] { return filesUnder(cacheDir()) == QStringList{QStringLiteral("17.enc")}; }));
        QCOMPARE(decryptFile(cacheFile(QStringLiteral("17")))["title"], "Which protocol?");
    }

    // The worker answers 503 to everything: a new question cannot be given a free id,
    // so the save fails and nothing is written.
    void newQuestionOnAWorkerInTroubleIsNotSaved()
    {
        m_peer->clearRoutes();
        m_peer->on("POST", QStringLiteral("/worker"), FakeResponse::json(Json{{"error", "busy"}}, 503));
        std::shared_ptr<MongoExamRepository> repository = makeRepository();
        DatabaseService database(nullptr, [repository](const QString &) { return routeTo(repository); });
        Question q;
        q.id = -1;
        q.examId = QStringLiteral("mongodb-cisco-200-301");
        q.title = QStringLiteral("New one");
        try {
            Test::waitFor(database.saveQuestion(q));
            QFAIL("the save reported success");
        } catch (const StateError &error) {
            QVERIFY2(error.message().contains(QStringLiteral("was not saved")), qPrintable(error.message()));
        }
        // Checks the requests as well as the exception: no store was even attempted.
        QCOMPARE(requestsFor("updateOne"), 0);
        QVERIFY(requestsFor("find") >= 2); // the listing, then the check of the fallback id
    }

    void keyListsAndComments()
    {
        m_peer->on("POST", QStringLiteral("/worker"), FakeResponse::json(Json::array({{{"id", 1}}, {{"id", 2}}})));
        auto repository = makeRepository();
        // The integer ids come back as strings, in the order the worker sent them.
        QCOMPARE(Test::waitFor(repository->getQuestionKeys(QStringLiteral("mongodb-a"))), (QStringList{"1", "2"}));
        QVERIFY(!m_peer->lastRequest().json().contains("filter")); // one bank: the exam id is not sent
        Test::waitFor(repository->getApprovedQuestionKeys(QStringLiteral("mongodb-a"), 10));
        QCOMPARE(m_peer->lastRequest().json()["limit"], 10);
        Test::waitFor(repository->getApprovedQuestionKeys(QStringLiteral("mongodb-a")));
        // Without a limit from the caller, 10000 is sent, so the request is never unbounded.
        QCOMPARE(m_peer->lastRequest().json()["limit"], 10000);

        // No comment action exists at the worker: edits and deletions fail like adding.
        m_peer->clearLog();
        QVERIFY_THROWS_EXCEPTION(StateError, Test::waitFor(repository->deleteComment(QString(), 1, QStringLiteral("c"))));
        QVERIFY_THROWS_EXCEPTION(StateError,
                                 Test::waitFor(repository->updateComment(QString(), 1, QStringLiteral("c"), QStringLiteral("t"))));
        // Both calls are refused on this side, before any request is sent.
        QCOMPARE(m_peer->requestCount(), 0);
        QVERIFY_THROWS_EXCEPTION(StateError, Test::waitFor(repository->addComment(QString(), 1, Comment())));
        // A fresh watch holds no value until questions have been published to it.
        QVERIFY(!repository->watchQuestions(QStringLiteral("mongodb-a"))->value());
    }
};

// The .moc file has to be included after the class: a Q_OBJECT class declared in a .cpp file gets
// its meta-object code only that way, and the link fails without it.
SIMTRIAL_TEST_SUITE(MongoExamRepositoryTest);
#include "mongo_exam_repository_test.moc"
