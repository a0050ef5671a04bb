#pragma once

#include "core/json.h"
#include "core/watch.h"
#include "models/app_user.h"
#include "models/question.h"
#include "repositories/exam_repository.h"

#include <QCoro/QCoroTask>
#include <QList>
#include <QMap>
#include <QObject>
#include <QPointer>
#include <QString>
#include <QStringList>
#include <chrono>
#include <exception>
#include <functional>
#include <memory>
#include <optional>

class AdminGuard;
class DatabaseService;
struct LoadFields;
class Timer;
class TimerFactory;
class WrongQuestionsService;

// The practice of one exam: its question keys in backend order, the question on
// screen, the answers given, the reveal flag and explanation language, and the loading
// flag and error text the practice screen shows. Loads through the repository the
// factory picks for the exam (with the sync flag: a live watch of the exam's questions),
// hides unapproved questions from guests, pending users and public testers, records
// each question left or revealed in the wrong-question store, and carries out the
// administrators' approval and deletion operations. Every change ends with changed().
//
// Question loads are started without waiting and may overlap (a jump from search while
// a load runs): only the newest one applies its result. Once the controller is
// released, no callback, timer or pending load touches it.
class ExamController : public QObject {
    Q_OBJECT
public:
    // The repository of an exam, as RepositoryFactory::getRepository chooses it.
    using RepositoryProvider = std::function<std::shared_ptr<ExamRepository>(const QString &examId, bool usePowerSync)>;

    // What the controller uses besides the repository; unset members are the process
    // defaults (the shared factory, the single wrong-question store, real timers).
    struct Services {
        RepositoryProvider repositories;
        WrongQuestionsService *wrongQuestions = nullptr;
        TimerFactory *timers = nullptr;
        // Decides the administrator operations live; without one, the user given at
        // construction decides.
        QPointer<AdminGuard> adminGuard;
    };

    static constexpr int restrictedQuestionLimit = 10;
    static constexpr std::chrono::milliseconds syncTimeout{5000};

    // Takes the repository and starts _loadExam without waiting for it. Does not fail:
    // a backend that cannot be had is reported by the load as its error text.
    ExamController(std::optional<AppUser> user, QString examId, bool usePowerSync, Services services,
                   QObject *parent = nullptr);
    ExamController(std::optional<AppUser> user, QString examId, bool usePowerSync, QObject *parent = nullptr);
    ~ExamController() override;

    // Stops the sync watch and its time-out; nothing reaches the listeners after this.
    void dispose();

    const QString &examId() const { return m_examId; }
    bool usePowerSync() const { return m_usePowerSync; }
    const std::optional<AppUser> &user() const { return m_user; }
    const QStringList &questionKeys() const { return m_questionKeys; }
    int currentIndex() const { return m_currentIndex; }
    const std::optional<Question> &currentQuestion() const { return m_currentQuestion; }
    bool isLoading() const { return m_isLoading; }
    const std::optional<QString> &errorMessage() const { return m_errorMessage; }
    const QMap<QString, Json> &answers() const { return m_answers; }
    bool showAnswer() const { return m_showAnswer; }
    const QString &explanationLanguage() const { return m_explanationLanguage; }
    const std::optional<QList<Question>> &powerSyncQuestions() const { return m_powerSyncQuestions; }
    int totalQuestions() const { return int(m_questionKeys.size()); }
    // Guests, pending users and public testers see approved questions only.
    bool isRestricted() const;

    // Loads the keys (or starts the sync watch) and question 0; also the screen's retry.
    QCoro::Task<> _loadExam();
    QCoro::Task<> _loadQuestion(int index);

    void nextQuestion();
    void prevQuestion();
    void jumpToQuestion(int index);
    void setAnswer(Json value);
    void toggleShowAnswer();
    void setExplanationLanguage(const QString &code);
    void updateCurrentQuestionLocally(const Question &question);
    QCoro::Task<> refreshCurrentQuestion();
    QCoro::Task<> reloadExam(qint64 questionId);
    bool _checkIfCurrentAnswerIsCorrect() const;
    // The backend's search over this exam; its failures reach the caller.
    QCoro::Task<QList<Question>> searchQuestions(QuestionSearchFilter filter);

    // Administrators; each is refused unless the administrator role holds at its start,
    // and ignored while a load or another operation runs. Each
    // gives true only when it ran and succeeded: a failure becomes the error text, an
    // ignored call (busy, nothing to act on) changes nothing; both give false.
    QCoro::Task<bool> toggleCurrentQuestionApproval();
    QCoro::Task<bool> approveQuestionsByInput(QString text);
    QCoro::Task<bool> approveAllQuestions();
    QCoro::Task<bool> disapproveAllQuestions();
    QCoro::Task<bool> deleteCurrentQuestion(DatabaseService database);
    QCoro::Task<bool> deleteAllQuestionsForCurrentExam();

    // Positions (0-based, first mention first, no repeats, each below `count`) named by
    // an input such as "1,3,5-9" (1 is the first position).
    static QList<int> parsePositions(const QString &text, int count);

Q_SIGNALS:
    void changed();

private:
    void notify();
    void _setupPowerSync();
    void onSyncList(const QList<Question> &delivered);
    void onSyncTimeout();
    void _autoRecordWrongQuestion();
    void startLoad(int index);
    void stopSyncTimer();
    ExamRepository &repository();
    // The repository, for a caller to hold while it answers: the controller may go meanwhile.
    std::shared_ptr<ExamRepository> heldRepository();
    // This controller's fields for a load counted in `loads`.
    LoadFields loadFields(quint64 *loads);
    QString roleText() const;
    bool adminAllowed(const QString &operation) const;
    QCoro::Task<QStringList> loadKeys();
    QCoro::Task<bool> setAllApproval(bool approved);
    // An administrator's change: busy while `work` runs; then a failure is logged after
    // failureLog (where given) and shown after errorPrefix. True when it succeeded.
    QCoro::Task<bool> runOperation(QString failureLog, QString errorPrefix, std::function<QCoro::Task<>()> work);
    void replaceSyncQuestion(const Question &question);

    QString m_examId;
    bool m_usePowerSync;
    std::optional<AppUser> m_user;
    std::shared_ptr<ExamRepository> _repository;
    QStringList m_questionKeys;
    int m_currentIndex = 0;
    std::optional<Question> m_currentQuestion;
    bool m_isLoading = true;
    std::optional<QString> m_errorMessage;
    QMap<QString, Json> m_answers;
    bool m_showAnswer = false;
    QString m_explanationLanguage = QStringLiteral("en");
    std::optional<QList<Question>> m_powerSyncQuestions;
    ExamRepository::QuestionStream m_questionStream;
    Subscription _questionsSubscription;
    QPointer<Timer> _syncTimeoutTimer;

    Services m_services;
    // Bumped by every exam load and every question load: a load whose number is no
    // longer current has been overtaken and drops its result.
    quint64 m_examLoads = 0;
    quint64 m_questionLoads = 0;
    bool m_disposed = false;
};
