#include "controllers/wrong_questions_review_state.h"

#include "core/async.h"
#include "core/errors.h"
#include "core/silent_report.h"
#include "controllers/explanation_language.h"
#include "controllers/load_step.h"
#include "repositories/repository_factory.h"
#include "services/log_service.h"
#include "services/wrong_questions_service.h"

#include <QPointer>

WrongQuestionsReviewState::WrongQuestionsReviewState(WrongQuestionsService *service, RepositoryProvider repositories,
                                                     QObject *parent)
    : QObject(parent)
    , _service(service ? service : &WrongQuestionsService::instance())
    , m_repositories(std::move(repositories))
{
}

LoadFields WrongQuestionsReviewState::loadFields(quint64 *loads)
{
    return LoadFields{this, &_isLoading, &_errorMessage, loads, [this] { Q_EMIT changed(); }};
}

QCoro::Task<> WrongQuestionsReviewState::_loadAvailableExams()
{
    // The list of exams is no exam load: none overtakes it.
    return runLoad(loadFields(nullptr), QStringLiteral("Failed to load exams: "), [this](quint64) -> QCoro::Task<> {
        QPointer<WrongQuestionsReviewState> self(this);
        auto listing = _service->getExamsWithWrongQuestions();
        const QStringList exams = co_await listing;
        SIMTRIAL_GUARD(self);
        _availableExams = exams;
        if (!exams.isEmpty())
            _selectedExamId = exams.first();
        if (!_selectedExamId) {
            _isLoading = false;
            Q_EMIT changed();
            co_return;
        }
        Q_EMIT changed();
        auto load = _loadWrongQuestionsForExam(*_selectedExamId);
        co_await load;
    });
}

QCoro::Task<> WrongQuestionsReviewState::_loadWrongQuestionsForExam(QString examId)
{
    _questions.clear();
    _reviewIndex = 0;
    _reviewAnswer = Json();
    _showExplanation = false;
    _eliminatedCount = 0;
    _initialWrongTotal = 0;
    return runLoad(loadFields(&m_examLoads), QStringLiteral("Failed to load wrong questions: "),
                   [this, examId](quint64 load) -> QCoro::Task<> {
        QPointer<WrongQuestionsReviewState> self(this);
        auto listing = _service->getWrongQuestionKeys(examId);
        const QStringList keys = co_await listing;
        SIMTRIAL_GUARD(self);
        if (load != m_examLoads)
            co_return;
        const bool usePowerSync = examId.contains(QStringLiteral("powersync"));
        const std::shared_ptr<ExamRepository> repository = m_repositories
                                                               ? m_repositories(examId, usePowerSync)
                                                               : RepositoryFactory::shared().getRepository(examId, usePowerSync);
        if (!repository)
            throw StateError(QStringLiteral("No question backend for ") + examId);

        QList<Question> questions;
        for (const QString &key : keys) {
            std::optional<Question> question;
            std::exception_ptr skipped;
            try {
                auto fetch = repository->getQuestion(key, examId);
                question = co_await fetch;
            } catch (...) {
                skipped = std::current_exception();
            }
            SIMTRIAL_GUARD(self);
            // The user picked another exam meanwhile: that load fills the review.
            if (load != m_examLoads)
                co_return;
            if (skipped) {
                LogService::log(QStringLiteral("⚠️ [WrongQuestionsReviewScreen] Skip loading question %1 due to error: %2")
                                    .arg(key, SilentReport::describe(skipped)));
            } else if (!question) {
                LogService::log(QStringLiteral("⚠️ [WrongQuestionsReviewScreen] Question %1 returned null, skipping "
                                               "display without deleting.")
                                    .arg(key));
            } else {
                questions.append(std::move(*question));
            }
        }
        _questions = questions;
        _initialWrongTotal = int(questions.size());
        _isLoading = false;
        if (!questions.isEmpty())
            _updateLanguageSetting(questions.first());
        Q_EMIT changed();
    });
}

void WrongQuestionsReviewState::_updateLanguageSetting(const Question &question)
{
    _explanationLanguage = explanationLanguageFor(question, _explanationLanguage);
    Q_EMIT changed();
}
