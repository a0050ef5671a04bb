#include "repositories/repository_factory.h"

#include "core/errors.h"
#include "core/silent_report.h"
#include "platform/realtime_database/realtime_database.h"
#include "repositories/firebase_exam_repository.h"
#include "services/log_service.h"

#include <QRegularExpression>

namespace {
std::shared_ptr<RepositoryFactory> &sharedSlot()
{
    static std::shared_ptr<RepositoryFactory> factory;
    return factory;
}

int slotOf(RepositoryFactory::Backend backend) { return int(backend); }

QCoro::Task<std::optional<QString>> readProvider(std::shared_ptr<RealtimeDatabase> database)
{
    // Named arguments: GCC 12 mishandles get()'s braced default query inside co_await.
    const QString at = QStringLiteral("systemConfig/activeQuestionProvider");
    const RealtimeQuery plain;
    const Json value = co_await database->get(at, plain);
    if (value.is_null())
        co_return std::nullopt;
    co_return textOf(value);
}
} // namespace

RepositoryFactory::RepositoryFactory() = default;

RepositoryFactory::RepositoryFactory(std::shared_ptr<RealtimeDatabase> database)
{
    Q_ASSERT(database);
    // Searches take a fresh repository of the other backends, made by whatever maker
    // is registered at the time of the search.
    const auto freshOf = [this](Backend backend) -> FirebaseExamRepository::RepositoryMaker {
        return [this, backend]() -> std::shared_ptr<ExamRepository> {
            const Maker &maker = m_makers[slotOf(backend)];
            return maker ? maker() : nullptr;
        };
    };
    registerBackend(Backend::Firebase, [database, freshOf] {
        FirebaseExamRepository::Options options;
        options.supabaseSearch = freshOf(Backend::Supabase);
        options.mongoSearch = freshOf(Backend::Mongo);
        return std::make_shared<FirebaseExamRepository>(database, std::move(options));
    });
    m_provider->reader = [database] { return readProvider(database); };
    m_provider->listener = [database](std::function<void(const std::optional<QString> &)> onValue,
                                      std::function<void()> onEnded) {
        return database->listen(
            QStringLiteral("systemConfig/activeQuestionProvider"), RealtimeQuery(), nullptr,
            [onValue](const Json &value) { onValue(value.is_null() ? std::nullopt : std::optional<QString>(textOf(value))); },
            [onEnded](std::exception_ptr error) {
                LogService::log(QStringLiteral("\u26A0\uFE0F [RepositoryFactory] Stopped following activeQuestionProvider: ")
                                + SilentReport::describe(error));
                onEnded();
            });
    };
}

RepositoryFactory::~RepositoryFactory() = default;

RepositoryFactory &RepositoryFactory::shared()
{
    if (!sharedSlot())
        throw StateError(QStringLiteral("The repository factory has not been set up"));
    return *sharedSlot();
}

void RepositoryFactory::setShared(std::shared_ptr<RepositoryFactory> factory) { sharedSlot() = std::move(factory); }

void RepositoryFactory::registerBackend(Backend backend, Maker maker) { m_makers[slotOf(backend)] = std::move(maker); }

bool RepositoryFactory::isRegistered(Backend backend) const { return bool(m_makers[slotOf(backend)]); }

QString RepositoryFactory::backendName(Backend backend)
{
    switch (backend) {
    case Backend::Firebase: return QStringLiteral("realtime database");
    case Backend::Supabase: return QStringLiteral("hosted Postgres");
    case Backend::Mongo: return QStringLiteral("worker proxy");
    case Backend::PowerSync: return QStringLiteral("sync database");
    }
    return QStringLiteral("unknown");
}

std::shared_ptr<ExamRepository> RepositoryFactory::repository(Backend backend)
{
    auto &instance = m_instances[slotOf(backend)];
    if (instance)
        return instance;
    const Maker &maker = m_makers[slotOf(backend)];
    if (!maker)
        throw NotConfiguredError(QStringLiteral("No %1 repository is available").arg(backendName(backend)));
    instance = maker();
    if (!instance)
        throw NotConfiguredError(QStringLiteral("No %1 repository is available").arg(backendName(backend)));
    return instance;
}

std::shared_ptr<ExamRepository> RepositoryFactory::getRepository(const QString &examId, bool usePowerSync)
{
    return repository(backendFor(examId, usePowerSync));
}

bool RepositoryFactory::_isSecondarySupabaseExam(const QString &examId)
{
    const QString lower = examId.toLower();
    if (lower.contains(QLatin1String("200-301")))
        return false;
    if (lower == QLatin1String("ccna"))
        return false;
    if (examId.startsWith(QLatin1String("cisco-")))
        return true;
    static const QRegularExpression examCode(QStringLiteral("([0-9]{3}-[0-9]{3}|NS0-175)"),
                                             QRegularExpression::CaseInsensitiveOption);
    return examCode.match(examId).hasMatch();
}

RepositoryFactory::Backend RepositoryFactory::chooseBackend(const QString &examId, bool usePowerSync,
                                                            const QString &provider)
{
    if (usePowerSync || examId.contains(QLatin1String("powersync")))
        return Backend::PowerSync;
    if (examId.startsWith(QLatin1String("mongodb-")))
        return Backend::Mongo;
    if (examId.startsWith(QLatin1String("supabase-")) || _isSecondarySupabaseExam(examId))
        return Backend::Supabase;
    if (provider == QLatin1String("mongodb"))
        return Backend::Mongo;
    if (provider == QLatin1String("supabase"))
        return Backend::Supabase;
    if (provider == QLatin1String("powersync"))
        return Backend::PowerSync;
    return Backend::Firebase;
}

QCoro::Task<QString> RepositoryFactory::refreshQuestionProvider()
{
    // The state, not this: the factory may go while the read runs.
    const std::shared_ptr<ProviderState> state = m_provider;
    // Copies: QCoro 0.8 moves from any non-const lvalue given to co_return.
    if (!state->reader || (state->heard && state->following.isActive()))
        co_return QString(state->value);
    if (state->reading)
        co_return co_await state->readDone.next();
    state->reading = true;
    try {
        const ProviderReader reader = state->reader;
        if (const std::optional<QString> provider = co_await reader())
            state->value = *provider;
    } catch (...) {
        LogService::log(QStringLiteral("\u26A0\uFE0F [RepositoryFactory] Could not read activeQuestionProvider: ")
                        + SilentReport::describe(std::current_exception()));
    }
    state->reading = false;
    const QString value = state->value;
    state->readDone.set(value);
    co_return value;
}

void RepositoryFactory::followQuestionProvider()
{
    const std::shared_ptr<ProviderState> state = m_provider;
    state->following.cancel();
    state->heard = false;
    if (!state->listener)
        return;
    const std::weak_ptr<ProviderState> weak = state;
    state->following = state->listener(
        [weak](const std::optional<QString> &provider) {
            const auto alive = weak.lock();
            if (!alive)
                return;
            alive->heard = true;
            if (provider)
                alive->value = *provider;
        },
        [weak] {
            if (const auto alive = weak.lock())
                alive->heard = false;
        });
}
