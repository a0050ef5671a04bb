#pragma once

#include "core/secure_store.h"
#include "models/question.h"
#include "services/database_service.h"
#include "support/fake_postgrest.h"
#include "support/fake_worker.h"

#include <QList>
#include <QMetaType>
#include <QTemporaryDir>
#include <memory>

class ExamRepository;
class LocalRealtimeDatabase;
class MongoDBWorkerService;
class PowerSyncService;

// Every place a question is stored, each on its real engine or behind a loopback peer
// that speaks its protocol: the realtime database in a local file, hosted project A,
// the sync database in an encrypted file (writing through to the worker), the worker's
// documents, and the worker repository's encrypted question cache. Each is reached
// through the repository the app routes its exam id to.
class QuestionStores {
public:
    enum class Store { Realtime, Hosted, SyncFile, Worker, WorkerCache };
    static const QList<Store> &all();
    static QString nameOf(Store store);
    // An exam id the app routes to the store.
    static QString examOf(Store store);

    QuestionStores();
    ~QuestionStores();
    QuestionStores(const QuestionStores &) = delete;
    QuestionStores &operator=(const QuestionStores &) = delete;

    std::shared_ptr<ExamRepository> repository(Store store) const;
    // Routes each exam id to its store, as the app's factory does.
    DatabaseService::BackendResolver resolver() const;

    // Saves through the store's writer (under its exam id) and reads the question back
    // through its reader.
    Question roundTrip(Store store, Question question);
    // What a reader of the store gets for the id (the worker's document itself for
    // Worker, the cache first for WorkerCache).
    std::optional<Question> read(Store store, qint64 id);
    // A record as another client of the store wrote it: a realtime node, a hosted row,
    // a sync row (JSON columns as text), a worker document (also for WorkerCache).
    void seed(Store store, qint64 id, const Json &record);

    // A drag-and-drop answer (target id -> item id) in the ids of `from`, given in the
    // ids of `to`: the same targets and items by position, as a writer that stores the
    // elements by their texts renames them.
    static Json carried(const Json &answer, const Question &from, const Question &to);

    FakePostgrest &hosted() { return m_projectA; }
    FakeWorker &worker() { return m_worker; }

private:
    QTemporaryDir m_dir;
    MemorySecureStore m_keys;
    FakePostgrest m_projectA{QStringLiteral("key-a")};
    FakePostgrest m_projectB{QStringLiteral("key-b")};
    FakeWorker m_worker;
    std::shared_ptr<LocalRealtimeDatabase> m_realtime;
    std::shared_ptr<MongoDBWorkerService> m_workerClient;
    std::shared_ptr<PowerSyncService> m_sync;
    std::shared_ptr<ExamRepository> m_realtimeRepository;
    std::shared_ptr<ExamRepository> m_hostedRepository;
    std::shared_ptr<ExamRepository> m_syncRepository;
    std::shared_ptr<ExamRepository> m_workerRepository;
};

Q_DECLARE_METATYPE(QuestionStores::Store)
