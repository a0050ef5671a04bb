// The question data layer's figures: loading a 1,000-question exam through each
// backend, as a ratio to parsing the same JSON directly (measured in the same run);
// the window's longest stall while a question that is not cached yet is opened and
// written to the cache; the practice controller's next question; the longest
// event-loop stall while a first checkpoint of 5,000 rows is applied; resident
// memory with the local stand-in and the sync file open; parsing, reading and saving
// maps of 20,000 to 80,000 members.
//   build/default/bench/bench_data
//   build/default/bench/bench_data --benchmark_filter=LargeMap
//   build/default/bench/bench_data --benchmark_filter=OpenQuestion
#include <benchmark/benchmark.h>

#include "controllers/exam_controller.h"
#include "core/clock.h"
#include "core/http_client.h"
#include "core/json.h"
#include "core/secure_store.h"
#include "platform/realtime_database/local_realtime_database.h"
#include "platform/realtime_database/rest_realtime_database.h"
#include "platform/sqlcipher/sql_reader.h"
#include "platform/sqlcipher/sql_watch.h"
#include "platform/sqlcipher/sqlcipher_database.h"
#include "platform/sync/sync_connector.h"
#include "platform/sync/sync_stream_client.h"
#include "repositories/firebase_exam_repository.h"
#include "repositories/mongo_exam_repository.h"
#include "repositories/powersync_exam_repository.h"
#include "services/log_service.h"
#include "services/mongodb_worker_service.h"
#include "services/powersync_schema.h"
#include "services/powersync_service.h"
#include "core/aes_ctr.h"
#include "core/async.h"
#include "support/fake_device_auth.h"
#include "support/fake_peer.h"
#include "support/fake_realtime_database.h"
#include "support/fake_sync_service.h"
#include "support/wait_for.h"

#include <QCoreApplication>
#include <QDeadlineTimer>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QThread>
#include <QTimer>
#include <algorithm>
#include <ctime>
#include <functional>
#include <memory>
#include <tuple>
#include <utility>

namespace {

constexpr int kQuestions = 1000;
constexpr int kCheckpointRows = 5000;
const QString kExam = QStringLiteral("bench-exam");
const QByteArray kKey = QByteArrayLiteral("AAECAwQFBgcICQoLDA0ODxAREhMUFRYXGBkaGxwdHh8=");

QString words(int index, int count)
{
    QStringList out;
    for (int i = 0; i < count; ++i)
        out << QStringLiteral("word%1").arg((index * 31 + i * 7) % 997);
    return out.join(QLatin1Char(' '));
}

// One question node as the realtime database and the worker keep it.
Json questionNode(int id)
{
    Json options = Json::array();
    for (int o = 0; o < 4; ++o)
        options.push_back(toStd(words(id + o, 8)));
    return Json{{"id", id},
                {"type", "SINGLE_CHOICE"},
                {"title", toStd(words(id, 30))},
                {"options", options},
                {"correctAnswer", id % 4},
                {"explanation", toStd(words(id * 3, 80))},
                {"topic", 1 + id % 5},
                {"questionNumber", id},
                {"isApproved", true}};
}

Json examNodes()
{
    // "q" keys: the database would read a run of plain numbers as a list.
    Json exam = Json::object();
    for (int id = 1; id <= kQuestions; ++id)
        exam["q" + std::to_string(id)] = questionNode(id);
    return exam;
}

const QString &examText()
{
    static const QString text = QString::fromUtf8(dumpJson(examNodes()));
    return text;
}

QList<Question> mapExam(const Json &exam)
{
    QList<Question> out;
    for (const auto &[key, node] : exam.items())
        out.append(FirebaseExamRepository::_mapMapToQuestion(node, toQString(key), kExam));
    return out;
}

// Mean seconds per run of the reference, set by the reference benchmark (run first).
double g_referenceSeconds = 0;

void reportRatio(benchmark::State &state, double totalSeconds)
{
    const double perRun = totalSeconds / double(state.iterations());
    state.counters["ms_per_load"] = perRun * 1e3;
    if (g_referenceSeconds > 0)
        state.counters["x_reference"] = perRun / g_referenceSeconds;
}

// Runs fn once per iteration, timing it with real time, and reports the ratio.
void timeLoads(benchmark::State &state, const std::function<void()> &fn)
{
    double total = 0;
    for (auto _ : state) {
        QElapsedTimer timer;
        timer.start();
        fn();
        const double seconds = double(timer.nsecsElapsed()) / 1e9;
        total += seconds;
        state.SetIterationTime(seconds);
    }
    reportRatio(state, total);
}

std::unique_ptr<LocalRealtimeDatabase> localDatabase(const QTemporaryDir &dir)
{
    LocalRealtimeDatabase::Options options;
    options.filePath = dir.filePath(QStringLiteral("rtdb.json"));
    options.seed = dumpJson(Json{{toStd(kExam), examNodes()}});
    return std::make_unique<LocalRealtimeDatabase>(options);
}

void insertRow(SqlCipherDatabase &db, const QString &table, const Json &row)
{
    QStringList columns;
    QStringList marks;
    SqlParams params;
    for (const auto &[column, value] : row.items()) {
        columns << toQString(column);
        marks << QStringLiteral("?");
        params.push_back(SqlValue::fromJson(value));
    }
    db.execute(QStringLiteral("INSERT INTO %1 (%2) VALUES (%3)").arg(table, columns.join(QLatin1Char(',')), marks.join(QLatin1Char(','))),
               params);
}

// A sync file holding the exam, one comment on every tenth question.
std::shared_ptr<PowerSyncService> syncFile(const QTemporaryDir &dir)
{
    auto service = std::make_shared<PowerSyncService>();
    service->setDatabase(PowerSyncService::openDatabase(dir.filePath(QStringLiteral("powersync.db")), kKey));
    SqlCipherDatabase &db = *service->database();
    db.execute(QStringLiteral("BEGIN"));
    for (int id = 1; id <= kQuestions; ++id) {
        Question q = FirebaseExamRepository::_mapMapToQuestion(questionNode(id), QString::number(id), kExam);
        insertRow(db, QStringLiteral("Questions"), questionToRow(q));
        if (id % 10 == 0)
            insertRow(db, QStringLiteral("Discussions"),
                      Json{{"id", toStd(QStringLiteral("c%1").arg(id))}, {"examId", toStd(kExam)},
                           {"questionId", toStd(QString::number(id))}, {"username", "ann"}, {"text", "a comment"},
                           {"timestamp", 5}});
    }
    db.execute(QStringLiteral("COMMIT"));
    return service;
}

qint64 residentKiB()
{
    QFile status(QStringLiteral("/proc/self/status"));
    if (!status.open(QIODevice::ReadOnly))
        return 0;
    for (const QByteArray &line : status.readAll().split('\n'))
        if (line.startsWith("VmRSS:"))
            return line.mid(6).trimmed().split(' ').value(0).toLongLong();
    return 0;
}

// Credentials for a loopback sync service.
class ScriptlessConnector : public SyncConnector {
public:
    explicit ScriptlessConnector(QString endpoint) : m_endpoint(std::move(endpoint)) {}
    QCoro::Task<std::optional<SyncCredentials>> fetchCredentials() override
    {
        co_return SyncCredentials{m_endpoint, QStringLiteral("bench-token")};
    }

private:
    QString m_endpoint;
};

bool pumpUntil(const std::function<bool()> &done, int limitMs = 60000)
{
    QDeadlineTimer deadline(limitMs);
    while (!done()) {
        if (deadline.hasExpired())
            return false;
        QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
    }
    return true;
}

// --- resident memory ---

void BM_ResidentMemory_StandInAndSyncFile(benchmark::State &state)
{
    for (auto _ : state) {
        const qint64 before = residentKiB();
        QTemporaryDir dir;
        auto database = localDatabase(dir);
        const Json exam = Test::waitFor(database->get(kExam));
        const qint64 withStandIn = residentKiB();
        auto service = syncFile(dir);
        const QList<Question> questions = Test::waitFor(service->getQuestions(kExam));
        const qint64 withBoth = residentKiB();
        state.counters["rss_before_MiB"] = double(before) / 1024;
        state.counters["stand_in_MiB"] = double(withStandIn - before) / 1024;
        state.counters["sync_file_MiB"] = double(withBoth - withStandIn) / 1024;
        state.counters["rss_total_MiB"] = double(withBoth) / 1024;
        benchmark::DoNotOptimize(exam);
        benchmark::DoNotOptimize(questions);
    }
}
BENCHMARK(BM_ResidentMemory_StandInAndSyncFile)->Iterations(1)->Unit(benchmark::kMillisecond);

// --- loading a 1,000-question exam ---

void BM_Reference_ParseJson(benchmark::State &state)
{
    const QString &text = examText();
    double total = 0;
    for (auto _ : state) {
        QElapsedTimer timer;
        timer.start();
        benchmark::DoNotOptimize(mapExam(parseJson(text)));
        const double seconds = double(timer.nsecsElapsed()) / 1e9;
        total += seconds;
        state.SetIterationTime(seconds);
    }
    g_referenceSeconds = total / double(state.iterations());
    state.counters["ms_per_load"] = g_referenceSeconds * 1e3;
}
BENCHMARK(BM_Reference_ParseJson)->UseManualTime()->Unit(benchmark::kMillisecond)->MinTime(1.0);

void BM_Load_LocalRealtimeStandIn(benchmark::State &state)
{
    QTemporaryDir dir;
    auto database = localDatabase(dir);
    timeLoads(state, [&] { benchmark::DoNotOptimize(mapExam(Test::waitFor(database->get(kExam)))); });
}
BENCHMARK(BM_Load_LocalRealtimeStandIn)->UseManualTime()->Unit(benchmark::kMillisecond)->MinTime(1.0);

void BM_Load_RestAgainstLoopbackFake(benchmark::State &state)
{
    FakeRealtimeDatabase fake;
    fake.set(kExam, examNodes());
    HttpClient http;
    RestRealtimeDatabase::Options options;
    options.http = &http;
    RestRealtimeDatabase database(fake.baseUrl(), options);
    timeLoads(state, [&] { benchmark::DoNotOptimize(mapExam(Test::waitFor(database.get(kExam)))); });
}
BENCHMARK(BM_Load_RestAgainstLoopbackFake)->UseManualTime()->Unit(benchmark::kMillisecond)->MinTime(1.0);

void BM_Load_SyncFile(benchmark::State &state)
{
    QTemporaryDir dir;
    auto service = syncFile(dir);
    timeLoads(state, [&] {
        const QList<Question> questions = Test::waitFor(service->getQuestions(kExam));
        if (questions.size() != kQuestions)
            state.SkipWithError("the sync file did not give every question");
    });
}
BENCHMARK(BM_Load_SyncFile)->UseManualTime()->Unit(benchmark::kMillisecond)->MinTime(1.0);

// The worker's answer from the exam's documents: a find by id gives the document, any
// other action nothing.
FakeResponse workerAnswer(const Json &exam, const FakeRequest &request)
{
    const Json body = request.json();
    const Json filter = body.value("filter", Json::object());
    const std::string id = "q" + textOf(filter.value("id", Json())).toStdString();
    const Json document = exam.contains(id) ? exam.at(id) : Json();
    if (body.value("action", std::string()) == "find")
        return FakeResponse::json(document.is_null() ? Json::array() : Json::array({document}));
    return FakeResponse::json(Json());
}

// The worker repository over a loopback worker holding the exam, its cache warmed by
// one load; how many requests that took.
struct WorkerWarmCache {
    explicit WorkerWarmCache(const QTemporaryDir &dir)
        : exam(examNodes()),
          worker(std::make_shared<MongoDBWorkerService>(
              MongoDBWorkerService::Config{peer.url(QStringLiteral("/worker")).toString(), QStringLiteral("k")})),
          store(std::make_shared<MemorySecureStore>()),
          repository(worker, store, dir.filePath(QStringLiteral("question_cache")))
    {
        peer.on("POST", QStringLiteral("/worker"), [this](const FakeRequest &request) { return workerAnswer(exam, request); });
        warm = loadAll();
        // Each cache write is started after its read has returned; all end before timing.
        const QDir folder(repository.cacheDirectory());
        warm = pumpUntil([&folder] { return folder.entryList(QDir::Files).size() >= kQuestions; }) && warm;
    }
    // Question by question, as the exam and practice screens load them.
    bool loadAll()
    {
        bool all = true;
        for (int id = 1; id <= kQuestions; ++id)
            all = Test::waitFor(repository.getQuestion(QString::number(id), kExam)).has_value() && all;
        return all;
    }
    QByteArray cacheKey() const
    {
        return QByteArray::fromBase64(store->values().value(MongoExamRepository::cacheKeyName).toLatin1(),
                                      QByteArray::Base64UrlEncoding);
    }

    const Json exam;
    FakePeer peer;
    std::shared_ptr<MongoDBWorkerService> worker;
    std::shared_ptr<MemorySecureStore> store;
    MongoExamRepository repository;
    bool warm = false;
};

void BM_Load_WorkerWarmCache(benchmark::State &state)
{
    QTemporaryDir dir;
    WorkerWarmCache cache(dir);
    if (!cache.warm)
        state.SkipWithError("a question was not found");
    const int requests = cache.peer.requestCount();
    timeLoads(state, [&] {
        if (!cache.loadAll())
            state.SkipWithError("a question was not found");
    });
    if (cache.peer.requestCount() != requests)
        state.SkipWithError("the warm cache still asked the worker");
}
BENCHMARK(BM_Load_WorkerWarmCache)->UseManualTime()->Unit(benchmark::kMillisecond)->MinTime(1.0);

// The warm load's stages done one after another as the repository does them, each
// over the whole exam: opening and reading the files, deciphering, decoding the maps
// into questions, and the log line each hit writes. What the sum leaves out of the
// load above is the repository's own bookkeeping and the coroutine per question.
void BM_Load_WorkerWarmCacheStages(benchmark::State &state)
{
    QTemporaryDir dir;
    WorkerWarmCache cache(dir);
    const QByteArray key = cache.cacheKey();
    const QString folder = cache.repository.cacheDirectory();
    double files = 0, decipher = 0, decode = 0, log = 0;
    for (auto _ : state) {
        QElapsedTimer timer;
        timer.start();
        QList<QByteArray> contents;
        for (int id = 1; id <= kQuestions; ++id) {
            QFile file(folder + QStringLiteral("/%1.enc").arg(id));
            if (!file.open(QIODevice::ReadOnly | QIODevice::Unbuffered))
                state.SkipWithError("a cache file is missing");
            contents.append(file.read(file.size()));
        }
        const double read = double(timer.nsecsElapsed()) / 1e9;
        timer.restart();
        QList<QByteArray> plains;
        for (const QByteArray &content : contents)
            plains.append(AesCtr::decryptPadded(key, content.first(AesCtr::kBlockSize), content.mid(AesCtr::kBlockSize))
                              .value_or(QByteArray()));
        const double deciphered = double(timer.nsecsElapsed()) / 1e9;
        timer.restart();
        QList<Question> questions;
        for (const QByteArray &plain : plains)
            questions.append(Question::fromMap(parseJson(plain)));
        const double decoded = double(timer.nsecsElapsed()) / 1e9;
        timer.restart();
        for (const Question &q : questions)
            LogService::log(QStringLiteral("📦 [MongoDB Cache] Loaded from cache - ID: %1, isApproved: %2")
                                .arg(q.id)
                                .arg(q.isApproved ? QStringLiteral("true") : QStringLiteral("false")));
        const double logged = double(timer.nsecsElapsed()) / 1e9;
        files += read;
        decipher += deciphered;
        decode += decoded;
        log += logged;
        state.SetIterationTime(read + deciphered + decoded + logged);
        if (questions.size() != kQuestions)
            state.SkipWithError("a stage lost a question");
    }
    const double runs = double(state.iterations());
    reportRatio(state, files + decipher + decode + log);
    if (g_referenceSeconds > 0) {
        state.counters["files_x"] = files / runs / g_referenceSeconds;
        state.counters["decipher_x"] = decipher / runs / g_referenceSeconds;
        state.counters["decode_x"] = decode / runs / g_referenceSeconds;
        state.counters["log_x"] = log / runs / g_referenceSeconds;
    }
}
BENCHMARK(BM_Load_WorkerWarmCacheStages)->UseManualTime()->Unit(benchmark::kMillisecond)->MinTime(1.0);

// --- opening a question that is not cached yet: fetched, then written to the cache ---

// A fake peer on a thread of its own: it answers while the window's thread is busy, as a
// real peer would, instead of waiting for the loop that is measured, and the window's
// thread carries only the app's side of the exchange. `make` runs on the peer's thread
// and gives the peer and its address.
template<typename Peer>
class PeerOnItsThread {
public:
    using Made = std::pair<std::unique_ptr<Peer>, QString>;
    explicit PeerOnItsThread(const std::function<Made()> &make)
    {
        m_thread.start();
        m_context.moveToThread(&m_thread);
        QMetaObject::invokeMethod(
            &m_context, [this, &make] { std::tie(m_peer, m_address) = make(); }, Qt::BlockingQueuedConnection);
    }
    ~PeerOnItsThread()
    {
        QMetaObject::invokeMethod(&m_context, [this] { m_peer.reset(); }, Qt::BlockingQueuedConnection);
        m_thread.quit();
        m_thread.wait();
    }
    const QString &address() const { return m_address; }

private:
    QThread m_thread;
    QObject m_context;
    std::unique_ptr<Peer> m_peer;
    QString m_address;
};

// The worker holding the exam.
PeerOnItsThread<FakePeer>::Made examWorker()
{
    auto peer = std::make_unique<FakePeer>();
    peer->on("POST", QStringLiteral("/worker"),
             [exam = examNodes()](const FakeRequest &request) { return workerAnswer(exam, request); });
    QString address = peer->url(QStringLiteral("/worker")).toString();
    return {std::move(peer), address};
}

// Each run opens a question the cache does not hold yet, as the practice screen does,
// and waits until its cache file is on disk (the cache folder is on the disk the
// temporary folder is on). A timer asking for every turn of the window's loop gives
// the longest the window froze in that time (stall_ms: median and worst of the runs);
// open_ms is the wait for the question itself.
void BM_OpenQuestion_CachedOnWrite(benchmark::State &state)
{
    QTemporaryDir dir;
    PeerOnItsThread<FakePeer> peer(&examWorker);
    auto worker = std::make_shared<MongoDBWorkerService>(MongoDBWorkerService::Config{peer.address(), QStringLiteral("k")});
    MongoExamRepository repository(worker, std::make_shared<MemorySecureStore>(), dir.filePath(QStringLiteral("question_cache")));
    // The first use makes the cache key; that is not what is measured.
    if (!Test::waitFor(repository.getQuestion(QStringLiteral("1"), kExam)))
        state.SkipWithError("the worker did not answer");
    int id = 1;
    QList<double> stalls;
    QList<double> opens;
    for (auto _ : state) {
        id = id % kQuestions + 1;
        const QString file = repository.cacheDirectory() + QStringLiteral("/%1.enc").arg(id);
        QFile::remove(file);
        QElapsedTimer sinceTick;
        double longest = 0;
        QTimer tick;
        tick.setInterval(0);
        QObject::connect(&tick, &QTimer::timeout, [&] {
            longest = std::max(longest, double(sinceTick.nsecsElapsed()) / 1e6);
            sinceTick.restart();
        });
        QElapsedTimer total;
        total.start();
        sinceTick.start();
        tick.start();
        const std::optional<Question> question = Test::waitFor(repository.getQuestion(QString::number(id), kExam));
        const double opened = double(total.nsecsElapsed()) / 1e6;
        if (!question || !pumpUntil([&] { return QFileInfo::exists(file); }))
            state.SkipWithError("the question was not opened and cached");
        // The tick after the last piece of work ends the gap it was in.
        QCoreApplication::processEvents();
        longest = std::max(longest, double(sinceTick.nsecsElapsed()) / 1e6);
        tick.stop();
        state.SetIterationTime(double(total.nsecsElapsed()) / 1e9);
        stalls << longest;
        opens << opened;
    }
    std::sort(stalls.begin(), stalls.end());
    std::sort(opens.begin(), opens.end());
    if (!stalls.isEmpty()) {
        state.counters["median_stall_ms"] = stalls.at(stalls.size() / 2);
        state.counters["worst_stall_ms"] = stalls.last();
        state.counters["median_open_ms"] = opens.at(opens.size() / 2);
    }
}
BENCHMARK(BM_OpenQuestion_CachedOnWrite)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(200);

// --- the practice controller's next question on a loaded 1,000-question exam ---

void nextQuestions(benchmark::State &state, std::shared_ptr<ExamRepository> repository)
{
    AppUser admin;
    admin.role = UserRole::admin;
    admin.account.uid = QStringLiteral("bench");
    ExamController::Services services;
    services.repositories = [repository](const QString &, bool) { return repository; };
    ExamController controller(admin, kExam, false, services);
    if (!pumpUntil([&] { return !controller.isLoading() && controller.currentQuestion(); })) {
        state.SkipWithError("the exam did not load");
        return;
    }
    if (controller.totalQuestions() != kQuestions) {
        state.SkipWithError("the exam did not list every question");
        return;
    }
    for (auto _ : state) {
        if (controller.currentIndex() == kQuestions - 1) {
            state.PauseTiming();
            controller.jumpToQuestion(0);
            pumpUntil([&] { return !controller.isLoading() && controller.currentIndex() == 0; });
            state.ResumeTiming();
        }
        const int next = controller.currentIndex() + 1;
        QElapsedTimer timer;
        timer.start();
        controller.nextQuestion();
        pumpUntil([&] {
            return !controller.isLoading() && controller.currentIndex() == next && controller.currentQuestion();
        });
        state.SetIterationTime(double(timer.nsecsElapsed()) / 1e9);
    }
}

void BM_ExamControllerNext_SyncFile(benchmark::State &state)
{
    QTemporaryDir dir;
    auto service = syncFile(dir);
    auto worker = std::make_shared<MongoDBWorkerService>(MongoDBWorkerService::Config{QString(), QString()});
    auto repository = std::make_shared<PowerSyncExamRepository>(service, worker, []() -> QCoro::Task<void> { co_return; });
    nextQuestions(state, repository);
}
BENCHMARK(BM_ExamControllerNext_SyncFile)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(500);

void BM_ExamControllerNext_LocalRealtimeStandIn(benchmark::State &state)
{
    QTemporaryDir dir;
    std::shared_ptr<RealtimeDatabase> database = localDatabase(dir);
    FirebaseExamRepository::Options options;
    options.restBase.clear();
    nextQuestions(state, std::make_shared<FirebaseExamRepository>(database, options));
}
BENCHMARK(BM_ExamControllerNext_LocalRealtimeStandIn)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(500);

// --- the longest event-loop stall while a first checkpoint is applied ---

// CPU time this thread has used, in milliseconds: set against a stall's length, it
// tells the thread's own work from waiting for a core on a loaded machine.
double threadCpuMs()
{
    timespec ts{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &ts);
    return double(ts.tv_sec) * 1e3 + double(ts.tv_nsec) / 1e6;
}

// The sync service as the app makes it, signed in and pointed at one instance.
struct SyncServiceSetUp {
    QTemporaryDir documents;
    HttpClient http;
    MemorySecureStore store;
    FakeDeviceAuth deviceAuth;
    std::unique_ptr<PowerSyncService> service;

    explicit SyncServiceSetUp(const QString &endpoint)
    {
        PowerSyncService::Config config;
        config.instanceEndpoints = {endpoint};
        config.firstStartKeyPart = QStringLiteral("bench_first_start");
        config.errorKeyPart = QStringLiteral("bench_error");
        config.exceptionKeyPart = QStringLiteral("bench_exception");
        config.documentsDirectory = documents.path();
        PowerSyncService::Dependencies deps;
        deps.store = &store;
        deps.deviceAuth = &deviceAuth;
        deps.http = &http;
        deps.currentAccount = [] {
            AuthAccount account;
            account.uid = QStringLiteral("bench");
            return std::optional<AuthAccount>(account);
        };
        deps.currentProfile = [] {
            AppUser admin;
            admin.role = UserRole::admin;
            admin.account.uid = QStringLiteral("bench");
            return std::optional<AppUser>(admin);
        };
        deps.idToken = []() -> QCoro::Task<std::optional<QString>> { co_return QStringLiteral("bench-token"); };
        service = std::make_unique<PowerSyncService>(config, deps);
    }
};

// The old live list: its rows read on the reader thread, then parsed with their
// comments in one turn of the window's thread.
QList<Question> mapOnWindowThread(PowerSyncService &service, SqlCipherDatabase &db, const QList<Json> &rows)
{
    QList<Question> out;
    QStringList ids;
    for (const Json &row : rows) {
        out.append(service._parseQuestionRow(row, kExam));
        ids << QString::number(out.constLast().id);
    }
    for (qsizetype from = 0; from < ids.size(); from += 200) {
        const QStringList batch = ids.mid(from, 200);
        SqlParams params;
        for (const QString &id : batch)
            params.emplace_back(id);
        db.query(QStringLiteral("SELECT * FROM Discussions WHERE questionId IN (") +
                     QStringList(batch.size(), QStringLiteral("?")).join(QLatin1Char(',')) + QLatin1Char(')'),
                 params);
    }
    return out;
}

void BM_FirstCheckpointStall(benchmark::State &state)
{
    const int mode = int(state.range(0));
    QList<Json> ops;
    qint64 sum = 0;
    for (int i = 1; i <= kCheckpointRows; ++i) {
        Question q = FirebaseExamRepository::_mapMapToQuestion(questionNode(i), QString::number(i), kExam);
        Json row = questionToRow(q);
        row.erase("id");
        ops.append(FakeSyncService::put(i, QStringLiteral("Questions"), QString::number(i), row, i));
        sum += i;
    }
    const QList<Json> script{
        FakeSyncService::checkpoint(kCheckpointRows, {{QStringLiteral("questions"), qint64(quint32(sum))}}),
        FakeSyncService::data(QStringLiteral("questions"), ops), FakeSyncService::checkpointComplete(kCheckpointRows)};
    // A burst arrives while the window's thread is busy.
    PeerOnItsThread<FakeSyncService> peer([&script] {
        auto service = std::make_unique<FakeSyncService>();
        service->setScript(script);
        QString endpoint = service->endpoint();
        return PeerOnItsThread<FakeSyncService>::Made{std::move(service), endpoint};
    });
    QList<double> longestPerRun;
    double worstCpu = 0;
    int run = 0;
    for (auto _ : state) {
        QTemporaryDir dir;
        const QString path = dir.filePath(QStringLiteral("run%1.db").arg(++run));
        HttpClient http;
        std::unique_ptr<SqlCipherDatabase> db;
        std::unique_ptr<SyncStreamClient> client;
        std::unique_ptr<SqlReader> reader;
        std::unique_ptr<SqlWatch> watch;
        std::unique_ptr<SyncServiceSetUp> app;
        std::unique_ptr<QuestionsWatch> questions;
        std::unique_ptr<PowerSyncService> mapper;
        qsizetype mapped = 0;
        if (mode <= 4) {
            db = PowerSyncService::openDatabase(path, kKey);
            SyncStreamClient::Options options;
            options.http = &http;
            if (mode >= 1)
                options.openWriter = [path] { return SqlCipherDatabase::open(path, kKey); };
            client = std::make_unique<SyncStreamClient>(*db, syncedColumns(), options);
            // A screen showing the exam re-reads its questions once the checkpoint is in.
            reader = std::make_unique<SqlReader>([path] { return SqlCipherDatabase::open(path, kKey); });
            if (mode >= 2)
                watch = std::make_unique<SqlWatch>(db.get(), mode == 3 ? nullptr : reader.get(),
                                                   QStringLiteral("SELECT * FROM Questions WHERE examId = ?"),
                                                   SqlParams{kExam}, QStringList{QStringLiteral("Questions")});
            if (mode == 4) {
                mapper = std::make_unique<PowerSyncService>();
                QObject::connect(watch.get(), &SqlWatch::changed, watch.get(), [&] {
                    mapped = mapOnWindowThread(*mapper, *db, watch->rows()).size();
                });
            }
        } else {
            app = std::make_unique<SyncServiceSetUp>(peer.address());
            questions = app->service->watchQuestions(kExam);
        }

        // A timer asking for every turn of the loop: the widest gap between two of its
        // ticks is the longest the window would have frozen. The app's own case counts
        // from the database's opening on (opening derives the key once, before any sync).
        QElapsedTimer sinceTick;
        double longest = 0;
        double longestCpu = 0;
        double cpuAtTick = threadCpuMs();
        bool open = mode <= 4;
        QTimer tick;
        tick.setInterval(0);
        QObject::connect(&tick, &QTimer::timeout, [&] {
            const double gap = double(sinceTick.nsecsElapsed()) / 1e6;
            const double cpu = threadCpuMs();
            if (!open) {
                open = app->service->database() != nullptr;
            } else if (gap > longest) {
                longest = gap;
                longestCpu = cpu - cpuAtTick;
            }
            cpuAtTick = cpu;
            sinceTick.restart();
        });
        QElapsedTimer total;
        total.start();
        sinceTick.start();
        tick.start();
        std::function<bool()> done;
        if (app) {
            spawn(app->service->initialize(), QStringLiteral("bench initialize"));
            done = [&] { return questions->latest().size() == kCheckpointRows; };
        } else {
            client->connectWith(std::make_shared<ScriptlessConnector>(peer.address()));
            done = [&] {
                return client->hasSynced() && (!watch || watch->rows().size() == kCheckpointRows) &&
                       (mode != 4 || mapped == kCheckpointRows);
            };
        }
        if (!pumpUntil(done))
            state.SkipWithError("the checkpoint was not applied");
        tick.stop();
        if (client)
            client->disconnectSync();
        state.SetIterationTime(double(total.nsecsElapsed()) / 1e9);
        if (longestPerRun.isEmpty() || longest > *std::max_element(longestPerRun.begin(), longestPerRun.end()))
            worstCpu = longestCpu;
        longestPerRun << longest;
        questions.reset();
        if (app && app->service->syncClient())
            app->service->syncClient()->disconnectSync();
    }
    // Each run's longest stall: the median shows the usual case, the worst the tail;
    // worst_stall_cpu_ms is the part of the worst one this thread spent working.
    std::sort(longestPerRun.begin(), longestPerRun.end());
    if (!longestPerRun.isEmpty()) {
        state.counters["median_stall_ms"] = longestPerRun.at(longestPerRun.size() / 2);
        state.counters["worst_stall_ms"] = longestPerRun.last();
        state.counters["worst_stall_cpu_ms"] = worstCpu;
    }
}
// Argument 0: applied on the caller's connection; 1: on a writer thread (as the app
// does); 2: on a writer thread while a live query shows the exam's questions, read on a
// reader thread; 3: the same live query read on the caller's connection; 4: as 2, its
// rows turned into questions with their comments on the window's thread (the app's
// live list until it mapped them on the reader thread); 5: the app's own path, the sync
// service signed in and its live list of the exam, mapped on the reader thread.
BENCHMARK(BM_FirstCheckpointStall)->DenseRange(0, 5)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(9);

// --- maps with many members (a node with tens of thousands of children) ---
// Arg: members. 80,000 members are about 1 MB of JSON; each step should take time in
// proportion to the members (the fitted complexity is printed as BigO).

QByteArray largeMapText(int members)
{
    QByteArray text = "{";
    for (int i = 0; i < members; ++i)
        text += "\"m" + QByteArray::number(i * 7919 % members) + "\":" + QByteArray::number(i) + ",";
    text.back() = '}';
    return text;
}

void BM_LargeMap_Parse(benchmark::State &state)
{
    const QByteArray text = largeMapText(int(state.range(0)));
    for (auto _ : state)
        benchmark::DoNotOptimize(parseJson(text));
    state.SetComplexityN(state.range(0));
    state.SetBytesProcessed(qint64(state.iterations()) * text.size());
}
BENCHMARK(BM_LargeMap_Parse)->Arg(20000)->Arg(40000)->Arg(80000)->Unit(benchmark::kMillisecond)->Complexity(benchmark::oN);

std::unique_ptr<LocalRealtimeDatabase> largeMapDatabase(const QTemporaryDir &dir, int members)
{
    LocalRealtimeDatabase::Options options;
    options.filePath = dir.filePath(QStringLiteral("large.json"));
    options.seed = "{\"big\":" + largeMapText(members) + "}";
    options.saveDelay = std::chrono::hours(1);
    return std::make_unique<LocalRealtimeDatabase>(options);
}

void BM_LargeMap_Read(benchmark::State &state)
{
    QTemporaryDir dir;
    auto database = largeMapDatabase(dir, int(state.range(0)));
    for (auto _ : state)
        benchmark::DoNotOptimize(Test::waitFor(database->get(QStringLiteral("big"))));
    state.SetComplexityN(state.range(0));
}
BENCHMARK(BM_LargeMap_Read)->Arg(20000)->Arg(40000)->Arg(80000)->Unit(benchmark::kMillisecond)->Complexity(benchmark::oN);

void BM_LargeMap_ShallowRead(benchmark::State &state)
{
    QTemporaryDir dir;
    auto database = largeMapDatabase(dir, int(state.range(0)));
    for (auto _ : state)
        benchmark::DoNotOptimize(Test::waitFor(database->get(QStringLiteral("big"), RealtimeQuery::shallowRead())));
    state.SetComplexityN(state.range(0));
}
BENCHMARK(BM_LargeMap_ShallowRead)->Arg(20000)->Arg(40000)->Arg(80000)->Unit(benchmark::kMillisecond)->Complexity(benchmark::oN);

void BM_LargeMap_Save(benchmark::State &state)
{
    QTemporaryDir dir;
    auto database = largeMapDatabase(dir, int(state.range(0)));
    int round = 0;
    for (auto _ : state) {
        state.PauseTiming();
        Test::waitFor(database->set(QStringLiteral("round"), ++round));
        state.ResumeTiming();
        benchmark::DoNotOptimize(Test::waitFor(database->flush()));
    }
    state.SetComplexityN(state.range(0));
}
BENCHMARK(BM_LargeMap_Save)->Arg(20000)->Arg(40000)->Arg(80000)->Unit(benchmark::kMillisecond)->Complexity(benchmark::oN);

} // namespace

int main(int argc, char **argv)
{
    QStandardPaths::setTestModeEnabled(true);
    QCoreApplication app(argc, argv);
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
