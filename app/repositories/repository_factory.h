#pragma once

#include "repositories/exam_repository.h"

#include <QCoro/QCoroTask>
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
        return chooseBackend(examId, usePowerSync, m_questionProvider);
    }

    // First match wins: sync flag or "powersync" anywhere; "mongodb-" prefix; "supabase-"
    // prefix; a secondary exam; then the configured provider ("mongodb", "supabase",
    // "powersync" exactly; anything else the realtime database).
    static Backend chooseBackend(const QString &examId, bool usePowerSync, const QString &provider);
    // Exams other than CCNA 200-301 that carry a Cisco exam code; the hosted Postgres holds them.
    static bool _isSecondarySupabaseExam(const QString &examId);
    static QString backendName(Backend backend);

    // "firebase" until set; a repository already handed out keeps serving its holder.
    const QString &questionProvider() const { return m_questionProvider; }
    void setQuestionProvider(const QString &provider) { m_questionProvider = provider; }
    void setProviderReader(ProviderReader reader) { m_providerReader = std::move(reader); }
    // Reads the configured provider and keeps it when the configuration carries one.
    // A failed read is logged and keeps the current value. Returns the value in force.
    QCoro::Task<QString> refreshQuestionProvider();

private:
    std::array<Maker, backendCount> m_makers;
    std::array<std::shared_ptr<ExamRepository>, backendCount> m_instances;
    QString m_questionProvider = QStringLiteral("firebase");
    ProviderReader m_providerReader;
};
