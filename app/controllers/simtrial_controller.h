#pragma once

#include "controllers/exam_controller.h"
#include "core/json.h"
#include "models/app_user.h"
#include "models/question.h"
#include "repositories/exam_repository.h"

#include <QCoro/QCoroTask>
#include <QList>
#include <QMap>
#include <QObject>
#include <QPointer>
#include <QRandomGenerator>
#include <QString>
#include <memory>
#include <optional>

class Clock;
class Timer;
class TimerFactory;
class WrongQuestionsService;

// One exam domain's result in the timed exam's report.
struct DomainPerformance {
    QString domainName;
    int correctCount = 0;
    int totalCount = 0;

    // A domain is on target with at least one question and 75 % or more correct.
    bool isOnTarget() const { return totalCount >= 1 && 4 * correctCount >= 3 * totalCount; }
    // Rounded half up on integers so 87.5 % shows as 88 %; 0 for an empty domain.
    int percent() const;
};

// One timed exam: a random sample of an exam's questions, the answers given, a
// countdown against a deadline on the clock (redrawn each second; time the machine
// spends asleep counts), one submission (by the user, by leaving or at time-out) that
// records every question in the wrong-question store, and the score on 300..1000.
//
// The exam page and its report share one instance: results stay readable after
// dispose(). Scores are integer arithmetic on k correct of n, so halves are exact.
class SimtrialController : public QObject {
    Q_OBJECT
public:
    using RepositoryProvider = ExamController::RepositoryProvider;

    // Unset members are the process defaults: the shared factory, the single
    // wrong-question store, the system clock, real timers and a freshly seeded random
    // source.
    struct Services {
        RepositoryProvider repositories;
        WrongQuestionsService *wrongQuestions = nullptr;
        Clock *clock = nullptr;
        TimerFactory *timers = nullptr;
        QRandomGenerator *random = nullptr;
    };

    static constexpr int guestQuestionLimit = 10;
    static constexpr int passingScore = 825;
    static const QStringList domainNames;

    // Takes the repository and starts _loadAndSampleQuestions without waiting for it.
    // Never fails: a backend that cannot be had becomes the load's error text.
    SimtrialController(std::optional<AppUser> user, QString examId, bool usePowerSync, int questionCount,
                       int timeLimitMinutes, Services services, QObject *parent = nullptr);
    SimtrialController(std::optional<AppUser> user, QString examId, bool usePowerSync, int questionCount,
                       int timeLimitMinutes, QObject *parent = nullptr);
    ~SimtrialController() override;

    const QString examId;
    const std::optional<AppUser> user;
    const bool usePowerSync;
    const int questionCount;
    const int timeLimitMinutes;

    const QList<Question> &questions() const { return m_questions; }
    int currentIndex() const { return m_currentIndex; }
    bool isLoading() const { return m_isLoading; }
    const std::optional<QString> &errorMessage() const { return m_errorMessage; }
    const QMap<qint64, Json> &userAnswers() const { return m_userAnswers; }
    bool isSubmitted() const { return m_isSubmitted; }
    // Seconds left; timeRemainingChanged() tells each change.
    int timeRemaining() const { return m_timeRemaining; }
    bool isTimerRunning() const;
    // A guest here: role guest or an anonymous account; no user is not a guest.
    bool isGuest() const;

    std::optional<Question> currentQuestion() const;
    // The answer stored for a question, null when it was not answered.
    Json answerFor(const Question &question) const { return m_userAnswers.value(question.id); }

    QCoro::Task<> _loadAndSampleQuestions();
    void startTimer();
    void selectAnswer(Json answer);
    void nextQuestion();
    void submitExam();
    // Puts an updated copy (a new explanation, say) in place of the first question with
    // its id, also after submission: the report's scores follow it. False when none has.
    bool replaceQuestion(const Question &updated);
    static bool isAnswerCorrect(const Question &question, const Json &answer);

    int correctAnswersCount() const;
    double accuracy() const;
    int ciscoScore() const;
    bool isPassed() const { return ciscoScore() >= passingScore; }
    // Correct share in whole percent, halves up; 0 with no questions.
    int accuracyPercent() const;
    QList<DomainPerformance> calculateDomainPerformance() const;

    // Stops the countdown and silences both signals; the results stay readable.
    void dispose();

Q_SIGNALS:
    void changed();
    void timeRemainingChanged(int seconds);

private:
    void notify();
    void tick();
    ExamRepository &repository();
    QCoro::Task<QStringList> loadKeys(std::shared_ptr<ExamRepository> repo);

    std::shared_ptr<ExamRepository> _repository;
    QList<Question> m_questions;
    int m_currentIndex = 0;
    bool m_isLoading = true;
    std::optional<QString> m_errorMessage;
    QMap<qint64, Json> m_userAnswers;
    bool m_isSubmitted = false;
    int m_timeRemaining;
    QPointer<Timer> _timer;
    // When the countdown started, on the clock.
    qint64 m_startedAt = 0;

    Services m_services;
    QRandomGenerator m_ownRandom;
    bool m_disposed = false;
};
