#include "support/question_stores.h"

#include "core/clock.h"
#include "core/errors.h"
#include "platform/realtime_database/local_realtime_database.h"
#include "platform/sqlcipher/sqlcipher_database.h"
#include "platform/supabase_client.h"
#include "repositories/firebase_exam_repository.h"
#include "repositories/mongo_exam_repository.h"
#include "repositories/powersync_exam_repository.h"
#include "repositories/supabase_exam_repository.h"
#include "services/mongodb_worker_service.h"
#include "services/powersync_service.h"
#include "services/supabase_service.h"
#include "sqlcipher/powersync_test_util.h"
#include "support/wait_for.h"

namespace {

// The realtime save's read-back pause, skipped.
class StoresNoPause : public Sleeper {
public:
    QCoro::Task<> sleep(std::chrono::milliseconds) override { co_return; }
};

StoresNoPause storesNoPause;

const QByteArray kStoresSyncKey = QByteArrayLiteral("cXVlc3Rpb24tc3RvcmVzLXRlc3Qta2V5LTAwMDAwMDE=");

} // namespace

const QList<QuestionStores::Store> &QuestionStores::all()
{
    static const QList<Store> stores{Store::Realtime, Store::Hosted, Store::SyncFile, Store::Worker, Store::WorkerCache};
    return stores;
}

QString QuestionStores::nameOf(Store store)
{
    switch (store) {
    case Store::Realtime:
        return QStringLiteral("realtime");
    case Store::Hosted:
        return QStringLiteral("hosted");
    case Store::SyncFile:
        return QStringLiteral("sync file");
    case Store::Worker:
        return QStringLiteral("worker");
    case Store::WorkerCache:
        return QStringLiteral("worker cache");
    }
    return QString();
}

QString QuestionStores::examOf(Store store)
{
    switch (store) {
    case Store::Realtime:
        return QStringLiteral("cisco-200-301");
    case Store::Hosted:
        return QStringLiteral("supabase-cisco-200-301");
    case Store::SyncFile:
        return QStringLiteral("mongodb-powersync-cisco-200-301");
    case Store::Worker:
    case Store::WorkerCache:
        return QStringLiteral("mongodb-cisco-200-301");
    }
    return QString();
}

QuestionStores::QuestionStores()
{
    LocalRealtimeDatabase::Options realtime;
    realtime.filePath = m_dir.filePath(QStringLiteral("realtime.json"));
    realtime.seed = QByteArray("{}");
    m_realtime = std::make_shared<LocalRealtimeDatabase>(std::move(realtime));
    FirebaseExamRepository::Options options;
    options.restBase.clear();
    options.sleeper = &storesNoPause;
    m_realtimeRepository = std::make_shared<FirebaseExamRepository>(m_realtime, options);

    SupabaseService::setClients(
        std::make_shared<SupabaseClient>(SupabaseProject{QStringLiteral("A"), m_projectA.url(), m_projectA.anonKey()},
                                         nullptr, &m_keys),
        std::make_shared<SupabaseClient>(SupabaseProject{QStringLiteral("B"), m_projectB.url(), m_projectB.anonKey()},
                                         nullptr, &m_keys));
    m_projectA.tables["questions"] = Json::array();
    m_hostedRepository = std::make_shared<SupabaseExamRepository>();

    m_workerClient = std::make_shared<MongoDBWorkerService>(MongoDBWorkerService::Config{m_worker.url(), m_worker.apiKey()});
    m_workerRepository = std::make_shared<MongoExamRepository>(m_workerClient, std::make_shared<MemorySecureStore>(),
                                                              m_dir.filePath(QStringLiteral("question_cache")));

    m_sync = std::make_shared<PowerSyncService>();
    m_sync->setDatabase(PowerSyncService::openDatabase(m_dir.filePath(QStringLiteral("powersync.db")), kStoresSyncKey));
    m_syncRepository = std::make_shared<PowerSyncExamRepository>(m_sync, m_workerClient, [sync = m_sync]() -> QCoro::Task<void> {
        sync->setDatabase(nullptr);
        co_return;
    });
}

QuestionStores::~QuestionStores()
{
    SupabaseService::setClients(nullptr, nullptr);
}

std::shared_ptr<ExamRepository> QuestionStores::repository(Store store) const
{
    switch (store) {
    case Store::Realtime:
        return m_realtimeRepository;
    case Store::Hosted:
        return m_hostedRepository;
    case Store::SyncFile:
        return m_syncRepository;
    case Store::Worker:
    case Store::WorkerCache:
        return m_workerRepository;
    }
    return nullptr;
}

DatabaseService::BackendResolver QuestionStores::resolver() const
{
    return [this](const QString &examId) -> std::shared_ptr<QuestionBackend> {
        for (Store store : all())
            if (examOf(store) == examId)
                return routeTo(repository(store));
        throw StateError(QStringLiteral("no store for ") + examId);
    };
}

std::optional<Question> QuestionStores::read(Store store, qint64 id)
{
    if (store == Store::Worker)
        return Test::waitFor(m_workerClient->getQuestionById(Json(id)));
    return Test::waitFor(repository(store)->getQuestion(QString::number(id), examOf(store)));
}

Question QuestionStores::roundTrip(Store store, Question question)
{
    question.examId = examOf(store);
    if (store == Store::Worker)
        Test::waitFor(m_workerClient->saveQuestion(question));
    else
        Test::waitFor(repository(store)->saveQuestion(question));
    const std::optional<Question> back = read(store, question.id);
    if (!back)
        throw StateError(QStringLiteral("question %1 was not read back from the %2").arg(question.id).arg(nameOf(store)));
    return *back;
}

void QuestionStores::seed(Store store, qint64 id, const Json &record)
{
    Json stored = record;
    switch (store) {
    case Store::Realtime:
        Test::waitFor(m_realtime->set(examOf(store) + QLatin1Char('/') + QString::number(id), stored));
        return;
    case Store::Hosted:
        stored["id"] = id;
        if (!stored.contains("exam_id"))
            stored["exam_id"] = toStd(examOf(store));
        m_projectA.tables["questions"].push_back(stored);
        return;
    case Store::SyncFile:
        stored["id"] = toStd(QString::number(id));
        if (!stored.contains("examId"))
            stored["examId"] = toStd(examOf(store));
        insertRow(*m_sync->database(), QStringLiteral("Questions"), stored);
        return;
    case Store::Worker:
    case Store::WorkerCache:
        stored["id"] = id;
        m_worker.documents.push_back(stored);
        return;
    }
}

namespace {

template<typename List>
int storesPositionOf(const List &list, const QString &id)
{
    for (int i = 0; i < list.size(); ++i)
        if (list.at(i).id == id)
            return i;
    return -1;
}

} // namespace

Json QuestionStores::carried(const Json &answer, const Question &from, const Question &to)
{
    if (!answer.is_object() || !from.targets || !from.draggables || !to.targets || !to.draggables)
        return answer;
    Json out = Json::object();
    for (auto it = answer.begin(); it != answer.end(); ++it) {
        const int target = storesPositionOf(*from.targets, toQString(it.key()));
        const int item = storesPositionOf(*from.draggables, textOf(it.value()));
        if (target < 0 || item < 0 || target >= to.targets->size() || item >= to.draggables->size())
            throw StateError(QStringLiteral("the answer names no element of the question"));
        out[toStd(to.targets->at(target).id)] = toStd(to.draggables->at(item).id);
    }
    return out;
}
