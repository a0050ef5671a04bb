#pragma once

#include "core/watch.h"
#include "repositories/exam_repository.h"

#include <QCoro/QCoroTask>
#include <QMetaType>
#include <QString>
#include <array>
#include <functional>
#include <memory>
#include <optional>

class RealtimeDatabase;

// Picks the backend that holds an exam's questions and hands out one long-lived
// repository per backend, made on first use and kept for the run. The backends are
// registered as makers: the realtime database here, the others by their own code
// (registerBackend), and tests register whatever they need.
//
// An exam whose backend has no maker is refused with NotConfiguredError rather than
// served from another backend, where it would read and write the wrong bank.
class RepositoryFactory {
public:
    enum class Backend { Firebase, Supabase, Mongo, PowerSync };
    static constexpr int backendCount = 4;

    using Maker = std::function<std::shared_ptr<ExamRepository>()>;
    // The configured provider ("activeQuestionProvider"), or nullopt when the
    // configuration does not carry one.
    using ProviderReader = std::function<QCoro::Task<std::optional<QString>>()>;
    // Starts a listener on the configured provider: the current value, then each change
    // (none: the configuration does not carry one); onEnded when the source ends it.
    // Ends with the Subscription.
    using ProviderListener = std::function<Subscription(std::function<void(const std::optional<QString> &)> onValue,
                                                        std::function<void()> onEnded)>;

    // Nothing registered; the provider reads as nothing.
    RepositoryFactory();
    // The realtime-database backend over database (searches delegated to the hosted
    // Postgres and worker makers once they are registered); the provider is read from
    // "systemConfig/activeQuestionProvider" of the same database.
    explicit RepositoryFactory(std::shared_ptr<RealtimeDatabase> database);
    ~RepositoryFactory();
    RepositoryFactory(const RepositoryFactory &) = delete;
    RepositoryFactory &operator=(const RepositoryFactory &) = delete;

    // The process-wide factory the app root sets up; StateError until it has.
    static RepositoryFactory &shared();
    static void setShared(std::shared_ptr<RepositoryFactory> factory);

    // Replaces the maker of a backend; an instance already made stays in service.
    void registerBackend(Backend backend, Maker maker);
    bool isRegistered(Backend backend) const;

    // The repository for an exam; throws NotConfiguredError when its backend has no maker.
    std::shared_ptr<ExamRepository> getRepository(const QString &examId, bool usePowerSync = false);
    // The one instance of a backend, made on first use.
    std::shared_ptr<ExamRepository> repository(Backend backend);
    Backend backendFor(const QString &examId, bool usePowerSync = false) const
    {
        return chooseBackend(examId, usePowerSync, m_provider->value);
    }

    // First match wins: sync flag or "powersync" anywhere; "mongodb-" prefix; "supabase-"
    // prefix; a secondary exam; then the configured provider ("mongodb", "supabase",
    // "powersync" exactly; anything else the realtime database).
    static Backend chooseBackend(const QString &examId, bool usePowerSync, const QString &provider);
    // Exams other than CCNA 200-301 that carry a Cisco exam code; the hosted Postgres holds them.
    static bool _isSecondarySupabaseExam(const QString &examId);
    static QString backendName(Backend backend);

    // "firebase" until set; a repository already handed out keeps serving its holder.
    const QString &questionProvider() const { return m_provider->value; }
    void setQuestionProvider(const QString &provider) { m_provider->value = provider; }
    void setProviderReader(ProviderReader reader) { m_provider->reader = std::move(reader); }
    void setProviderListener(ProviderListener listener) { m_provider->listener = std::move(listener); }
    // Reads the configured provider and keeps it when the configuration carries one.
    // A failed read is logged and keeps the current value. Returns the value in force.
    // Cheap to call often: while a listener follows the configuration its value is
    // current and nothing is read; callers arriving while a read runs share its result.
    QCoro::Task<QString> refreshQuestionProvider();
    // (Re)starts following the configured provider, so each configuration change takes
    // effect. The root calls it at start and after each sign-in, since the database
    // may refuse a signed-out listener.
    void followQuestionProvider();

private:
    struct ProviderState {
        QString value = QStringLiteral("firebase");
        ProviderReader reader;
        ProviderListener listener;
        Subscription following;
        bool heard = false; // the listener delivered and still runs
        bool reading = false;
        // The value in force after each read.
        Watch<QString> readDone;
    };

    std::array<Maker, backendCount> m_makers;
    std::array<std::shared_ptr<ExamRepository>, backendCount> m_instances;
    // Shared with reads and listeners still running when the factory goes.
    std::shared_ptr<ProviderState> m_provider = std::make_shared<ProviderState>();
};
Q_DECLARE_METATYPE(RepositoryFactory::Backend)
