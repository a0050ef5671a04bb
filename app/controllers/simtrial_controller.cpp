/*
 * Draws a random sample of an exam's questions, times the attempt, collects answers and grades
 * them. The constructor starts the load, a successful load starts the timer, and the timer's ticks
 * submit the exam if the user has not. m_isSubmitted and m_disposed are the two one-way switches
 * that steps arriving late must respect. Scores are not stored: they are worked out on demand from
 * m_questions and m_userAnswers, so they follow a replaced question and stay available after
 * dispose().
 */
#include "controllers/simtrial_controller.h"

#include "core/async.h"
#include "core/quit_work.h"
#include "core/clock.h"
#include "core/errors.h"
#include "core/silent_report.h"
#include "repositories/repository_factory.h"
#include "services/answer_checker.h"
#include "services/log_service.h"
#include "services/wrong_questions_service.h"

#include <algorithm>

using namespace std::chrono_literals;

// The order is a contract: calculateDomainPerformance puts topic 1 at index 0 and topic 6 at index
// 5.
const QStringList SimtrialController::domainNames = {
    QStringLiteral("Network Fundamentals"), QStringLiteral("Network Access"),
    QStringLiteral("IP Connectivity"),      QStringLiteral("IP Services"),
    QStringLiteral("Security Fundamentals"), QStringLiteral("Automation & Programmability"),
};

// Adding half the divisor before dividing rounds to nearest: 2 of 3 gives (400 + 3) / 6 = 67. The
// test for zero avoids dividing by it.
int DomainPerformance::percent() const
{
    return totalCount > 0 ? (200 * correctCount + totalCount) / (2 * totalCount) : 0;
}

SimtrialController::SimtrialController(std::optional<AppUser> user_, QString examId_, bool usePowerSync_,
                                       int questionCount_, int timeLimitMinutes_, Services services,
                                       QObject *parent)
    : QObject(parent)
    , examId(std::move(examId_))
    , user(std::move(user_))
    , usePowerSync(usePowerSync_)
    , questionCount(questionCount_)
    , timeLimitMinutes(timeLimitMinutes_)
    , m_timeRemaining(timeLimitMinutes_ * 60)
    , m_services(std::move(services))
    , m_ownRandom(QRandomGenerator::securelySeeded())
{
    try {
        repository();
    } catch (...) {
        // The load asks again and reports the failure as its error text.
    }
    // The task runs up to its first real wait inside this constructor, so the members it uses must
    // be set by now, and its first changed() comes before a caller can connect.
    spawn(_loadAndSampleQuestions(), QStringLiteral("SimtrialController load"));
}

SimtrialController::SimtrialController(std::optional<AppUser> user_, QString examId_, bool usePowerSync_,
                                       int questionCount_, int timeLimitMinutes_, QObject *parent)
    : SimtrialController(std::move(user_), std::move(examId_), usePowerSync_, questionCount_, timeLimitMinutes_,
                         Services(), parent)
{
}

SimtrialController::~SimtrialController() { dispose(); }

// May be called repeatedly, and the destructor calls it again. The flag is set first so that a
// load or tick still under way sees it and emits nothing.
void SimtrialController::dispose()
{
    if (m_disposed)
        return;
    m_disposed = true;
    if (_timer) {
        _timer->stop();
        // dispose() may run inside the timer's own tick (time-out submits, the page goes).
        _timer->deleteLater();
    }
    disconnect(this, &SimtrialController::changed, nullptr, nullptr);
    disconnect(this, &SimtrialController::timeRemainingChanged, nullptr, nullptr);
}

void SimtrialController::notify()
{
    if (!m_disposed)
        Q_EMIT changed();
}

bool SimtrialController::isTimerRunning() const { return _timer && _timer->isActive(); }

bool SimtrialController::isGuest() const
{
    return user && (user->role == UserRole::guest || user->isAnonymous);
}

// Created on first use and then kept. When creation fails, _repository stays empty, so the next
// call tries again.
ExamRepository &SimtrialController::repository()
{
    if (!_repository) {
        _repository = m_services.repositories ? m_services.repositories(examId, usePowerSync)
                                              : RepositoryFactory::shared().getRepository(examId, usePowerSync);
        if (!_repository)
            throw StateError(QStringLiteral("No question backend for ") + examId);
    }
    return *_repository;
}

std::optional<Question> SimtrialController::currentQuestion() const
{
    if (m_currentIndex < 0 || m_currentIndex >= m_questions.size())
        return std::nullopt;
    return m_questions.at(m_currentIndex);
}

// The guest test comes first, so an anonymous account whose role is pending still gets the limited
// list. Pending users and public testers get approved questions without a limit, others the exam's
// full key list. Holding repo by value keeps the repository alive through the wait even if the
// controller goes.
QCoro::Task<QStringList> SimtrialController::loadKeys(std::shared_ptr<ExamRepository> repo)
{
    const QString exam = examId;
    if (isGuest()) {
        const std::optional<int> limit = guestQuestionLimit;
        auto task = repo->getApprovedQuestionKeys(exam, limit);
        co_return co_await task;
    }
    if (user && (user->role == UserRole::pending || user->role == UserRole::publicTester)) {
        const std::optional<int> noLimit;
        auto task = repo->getApprovedQuestionKeys(exam, noLimit);
        co_return co_await task;
    }
    auto task = repo->getQuestionKeys(exam);
    co_return co_await task;
}

QCoro::Task<> SimtrialController::_loadAndSampleQuestions()
{
    QPointer<SimtrialController> self(this);
    m_isLoading = true;
    m_errorMessage.reset();
    notify();

    // Breaking off during loading submits an empty exam; a load that ends after that
    // (or after dispose) must not refill the questions the report has scored.
    const auto stale = [&self] { return !self || self->m_disposed || self->m_isSubmitted; };

    std::optional<QString> error;
    QList<Question> loaded;
    bool noKeys = false;
    try {
        repository();
        const auto repo = _repository;
        const QString exam = examId;
        auto keysTask = loadKeys(repo);
        QStringList keys = co_await keysTask;
        if (stale())
            co_return;
        if (keys.isEmpty()) {
            noKeys = true;
        } else {
            QRandomGenerator &random = m_services.random ? *m_services.random : m_ownRandom;
            // Shuffling the whole list and taking its front gives a random sample that repeats no
            // list position.
            std::shuffle(keys.begin(), keys.end(), random);
            const int wanted = isGuest() ? guestQuestionLimit : questionCount;
            // With 60 wanted and 45 keys, 45 are taken; a negative count becomes 0, which ends in
            // the "Failed to load question details." text.
            const int size = std::clamp(wanted, 0, int(keys.size()));
            for (int i = 0; i < size; ++i) {
                const QString key = keys.at(i);
                auto fetch = repo->getQuestion(key, exam);
                std::optional<Question> question;
                try {
                    question = co_await fetch;
                } catch (...) {
                    // A question that cannot be fetched is left out.
                }
                // Checked after each fetch, since the controller may have gone during the wait;
                // until then the loop uses only its local copies.
                if (stale())
                    co_return;
                if (question)
                    loaded.append(std::move(*question));
            }
        }
    } catch (...) {
        const QString text = SilentReport::describe(std::current_exception());
        if (stale())
            co_return;
        error = QStringLiteral("Error loading simulation: ") + text;
        LogService::log(QStringLiteral("❌ [SimtrialController] Error loading questions: ") + text);
    }

    if (error) {
        m_errorMessage = error;
    } else if (noKeys) {
        m_errorMessage = QStringLiteral("No questions available for simulation.");
    } else if (loaded.isEmpty()) {
        m_errorMessage = QStringLiteral("Failed to load question details.");
    } else {
        m_questions = std::move(loaded);
        m_currentIndex = 0;
        // Started only once the sample is complete, so the time spent loading is not taken from
        // the exam.
        startTimer();
    }
    m_isLoading = false;
    notify();
}

// Calling it again restarts the countdown from now. The timer is created and connected once only,
// as a second connection would run tick() twice a second.
void SimtrialController::startTimer()
{
    if (m_disposed || m_isSubmitted)
        return;
    if (_timer) {
        _timer->stop();
    } else {
        _timer = TimerFactory::orSystem(m_services.timers).create(this);
        connect(_timer, &Timer::timeout, this, &SimtrialController::tick);
    }
    m_startedAt = Clock::orSystem(m_services.clock).msecsSinceEpoch();
    _timer->start(1s);
}

void SimtrialController::tick()
{
    // Whole seconds since the start, to the nearest: a tick a little early or late still
    // counts as its own second. Read from the clock, so a suspend does not stop the exam.
    const qint64 elapsed = Clock::orSystem(m_services.clock).msecsSinceEpoch() - m_startedAt;
    // An elapsed 1499 ms counts as 1 second and 1500 ms as 2. A clock set back before the start
    // counts as 0, so the display never exceeds the limit.
    const qint64 seconds = std::max<qint64>(0, (elapsed + 500) / 1000);
    const qint64 limit = qint64(timeLimitMinutes) * 60;
    const int left = int(std::max<qint64>(0, limit - seconds));
    if (left != m_timeRemaining) {
        m_timeRemaining = left;
        if (!m_disposed)
            Q_EMIT timeRemainingChanged(m_timeRemaining);
    }
    // Submitted one second after the display has reached zero.
    if (seconds > limit) {
        if (_timer)
            _timer->stop();
        submitExam();
    }
}

void SimtrialController::selectAnswer(Json answer)
{
    if (m_isSubmitted || m_questions.isEmpty())
        return;
    const auto question = currentQuestion();
    if (!question)
        return;
    // Inserting replaces an earlier answer to the same question, so the last choice before
    // submission counts.
    m_userAnswers.insert(question->id, std::move(answer));
    notify();
}

void SimtrialController::nextQuestion()
{
    if (m_isSubmitted)
        return;
    if (m_currentIndex < m_questions.size() - 1) {
        ++m_currentIndex;
        notify();
    }
}

// The flag is set before anything else, so a second call returns at once and a load still running
// discards its result. Unanswered questions are graded with a null answer. The store's work is
// started but not awaited, so the report can show without it.
void SimtrialController::submitExam()
{
    if (m_isSubmitted)
        return;
    m_isSubmitted = true;
    if (_timer)
        _timer->stop();

    // The store runs its operations one after another in call order.
    WrongQuestionsService &store =
        m_services.wrongQuestions ? *m_services.wrongQuestions : WrongQuestionsService::instance();
    for (const Question &question : std::as_const(m_questions)) {
        const Json answer = answerFor(question);
        const QString id = QString::number(question.id);
        if (isAnswerCorrect(question, answer))
            QuitWork::spawn(store.removeWrongQuestion(examId, id), QStringLiteral("SimtrialController record answer"));
        else
            QuitWork::spawn(store.addWrongQuestion(examId, id, answer), QStringLiteral("SimtrialController record answer"));
    }
    notify();
    LogService::log(QStringLiteral("📝 [SimtrialController] Exam submitted. Score: %1 (%2/%3)")
                        .arg(QString::number(ciscoScore()), QString::number(correctAnswersCount()),
                             QString::number(m_questions.size())));
}

// Emits nothing, so the caller has to refresh its own view. The answer given is kept, because
// answers are stored by question id.
bool SimtrialController::replaceQuestion(const Question &updated)
{
    for (Question &question : m_questions) {
        if (question.id == updated.id) {
            question = updated;
            return true;
        }
    }
    return false;
}

// The one grading rule behind the store records, the total and the domain results, which keeps
// them in agreement.
bool SimtrialController::isAnswerCorrect(const Question &question, const Json &answer)
{
    return AnswerChecker::forTimedExam(question, answer);
}

int SimtrialController::correctAnswersCount() const
{
    return int(std::count_if(m_questions.cbegin(), m_questions.cend(),
                             [this](const Question &question) { return isAnswerCorrect(question, answerFor(question)); }));
}

double SimtrialController::accuracy() const
{
    return m_questions.isEmpty() ? 0.0 : double(correctAnswersCount()) / double(m_questions.size());
}

int SimtrialController::ciscoScore() const
{
    const qint64 n = m_questions.size();
    // An empty exam gets the bottom of the scale, and the division below never sees zero. With 3
    // of 4 correct the result is 300 + (4200 + 4) / 8 = 825, exactly the passing score.
    if (n == 0)
        return 300;
    const qint64 k = correctAnswersCount();
    // 300 + round(700 k / n), halves away from zero, without floating point.
    return int(300 + (1400 * k + n) / (2 * n));
}

// Rounds as DomainPerformance::percent does: 5 of 8 gives (1000 + 8) / 16 = 63.
int SimtrialController::accuracyPercent() const
{
    const qint64 n = m_questions.size();
    if (n == 0)
        return 0;
    return int((200 * qint64(correctAnswersCount()) + n) / (2 * n));
}

QList<DomainPerformance> SimtrialController::calculateDomainPerformance() const
{
    QList<DomainPerformance> domains;
    for (const QString &name : domainNames)
        domains.append(DomainPerformance{name, 0, 0});
    for (const Question &question : m_questions) {
        // A topic outside 1 to 6, such as 0 or 9, is counted under the first domain. This keeps
        // the index valid and makes the domain totals add up to the number of questions.
        const int topic = question.topic >= 1 && question.topic <= 6 ? int(question.topic) : 1;
        DomainPerformance &domain = domains[topic - 1];
        ++domain.totalCount;
        if (isAnswerCorrect(question, answerFor(question)))
            ++domain.correctCount;
    }
    return domains;
}
