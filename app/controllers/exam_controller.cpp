/*
 * Runs one exam: the list of question keys, the question shown, the answers given and the admin's
 * changes. The keys come from a single fetch or, in sync mode, from a watched list, and both ways
 * lead to _loadQuestion, which fills m_currentQuestion. Loads carry a number, and a result whose
 * number is no longer the latest is dropped. Coroutines that touch members after a wait first
 * check through a QPointer that the controller still exists. Views learn of changes through
 * notify().
 */
#include "controllers/exam_controller.h"

#include "core/async.h"
#include "core/quit_work.h"
#include "core/clock.h"
#include "core/errors.h"
#include "core/silent_report.h"
#include "controllers/explanation_language.h"
#include "controllers/load_step.h"
#include "repositories/repository_factory.h"
#include "services/admin_guard.h"
#include "services/answer_checker.h"
#include "services/database_service.h"
#include "services/log_service.h"
#include "services/wrong_questions_service.h"

#include <QSet>
#include <algorithm>

namespace {

const QString noApprovedQuestions = QStringLiteral("No approved questions available to display.");

QString failureText(std::exception_ptr failure) { return SilentReport::describe(failure); }

void logLine(const QString &message) { LogService::log(message); }

QString listText(const QStringList &items) { return u'[' + items.join(QStringLiteral(", ")) + u']'; }

QString boolText(bool value) { return value ? QStringLiteral("true") : QStringLiteral("false"); }

} // namespace

ExamController::ExamController(std::optional<AppUser> user, QString examId, bool usePowerSync, Services services,
                               QObject *parent)
    : QObject(parent)
    , m_examId(std::move(examId))
    , m_usePowerSync(usePowerSync)
    , m_user(std::move(user))
    , m_services(std::move(services))
{
    try {
        repository();
    } catch (...) {
        // The load below asks once more and shows the failure as its error text.
    }
    spawn(_loadExam(), QStringLiteral("ExamController load exam"));
}

ExamController::ExamController(std::optional<AppUser> user, QString examId, bool usePowerSync, QObject *parent)
    : ExamController(std::move(user), std::move(examId), usePowerSync, Services(), parent)
{
}

ExamController::~ExamController() { dispose(); }

// The owner may call this early; the destructor calls it again, and the flag makes that second
// call do nothing. The subscription is cancelled before its stream is released.
void ExamController::dispose()
{
    if (m_disposed)
        return;
    m_disposed = true;
    _questionsSubscription.cancel();
    stopSyncTimer();
    m_questionStream.reset();
    disconnect(this, &ExamController::changed, nullptr, nullptr);
}

// Users in these roles are given approved questions only, up to restrictedQuestionLimit; the key
// fetch, the sync list and the single question load all ask here.
bool ExamController::isRestricted() const
{
    if (!m_user)
        return false;
    const UserRole role = m_user->role;
    return role == UserRole::guest || role == UserRole::pending || role == UserRole::publicTester;
}

void ExamController::notify()
{
    if (!m_disposed)
        Q_EMIT changed();
}

// Makes the repository on first use and keeps it. A failure throws and leaves _repository empty,
// so the next call tries again.
ExamRepository &ExamController::repository()
{
    if (!_repository) {
        _repository = m_services.repositories ? m_services.repositories(m_examId, m_usePowerSync)
                                              : RepositoryFactory::shared().getRepository(m_examId, m_usePowerSync);
        if (!_repository)
            throw StateError(QStringLiteral("No question backend for ") + m_examId);
    }
    return *_repository;
}

// For coroutines: their own shared pointer keeps the backend alive across a wait, even if the
// controller is deleted meanwhile.
std::shared_ptr<ExamRepository> ExamController::heldRepository()
{
    repository();
    return _repository;
}

// Lets runLoad work on this controller's loading flag and error text. The caller picks the
// counter, m_examLoads for key lists or m_questionLoads for single questions; as they are
// separate, the question load inside an exam load does not make that exam load look overtaken.
LoadFields ExamController::loadFields(quint64 *loads)
{
    return LoadFields{this, &m_isLoading, &m_errorMessage, loads, [this] { notify(); }};
}

QString ExamController::roleText() const
{
    return QStringLiteral("UserRole.") + userRoleName(m_user ? m_user->role : UserRole::pending);
}

// Reads no member after the wait, so it has no check of its own; the callers check before they use
// the keys.
QCoro::Task<QStringList> ExamController::loadKeys()
{
    const auto repo = heldRepository();
    if (isRestricted()) {
        auto task = repo->getApprovedQuestionKeys(m_examId, restrictedQuestionLimit);
        co_return co_await task;
    }
    auto task = repo->getQuestionKeys(m_examId);
    co_return co_await task;
}

QCoro::Task<> ExamController::_loadExam()
{
    return runLoad(loadFields(&m_examLoads), QString(), [this](quint64 load) -> QCoro::Task<> {
        QPointer<ExamController> self(this);
        repository();
        // In sync mode the keys come through onSyncList. This branch leaves m_isLoading alone, for
        // the first list, an error or the time-out to clear.
        if (m_usePowerSync) {
            _setupPowerSync();
            co_return;
        }
        // Both are read before the wait, because the log line after it stands ahead of the check
        // that the controller still exists.
        const bool restricted = isRestricted();
        const QString role = roleText();
        if (restricted) {
            logLine(QStringLiteral("🔍 [ExamController] %1 user - fetching approved keys (limit: %2, isAndroid: false)")
                    .arg(role)
                    .arg(restrictedQuestionLimit));
        }
        auto listing = loadKeys();
        const QStringList keys = co_await listing;
        if (restricted)
            logLine(QStringLiteral("✅ [ExamController] %1 user: %2 approved questions loaded").arg(role).arg(keys.size()));
        SIMTRIAL_GUARD(self);
        // A newer exam load has started and will set the keys; this older answer must not
        // overwrite them.
        if (load != m_examLoads)
            co_return;
        // Only a restricted user gets a message for an empty list; for others the loading simply
        // ends below.
        if (restricted && keys.isEmpty()) {
            m_isLoading = false;
            m_errorMessage = noApprovedQuestions;
            notify();
            co_return;
        }
        m_questionKeys = keys;
        if (!keys.isEmpty()) {
            auto first = _loadQuestion(0);
            co_await first;
        } else {
            m_isLoading = false;
            notify();
        }
    });
}

// Stopped at once so that no time-out follows, but deleted later, from the event loop. With the
// pointer cleared, calling this again does nothing.
void ExamController::stopSyncTimer()
{
    if (Timer *timer = _syncTimeoutTimer) {
        timer->stop();
        timer->deleteLater();
    }
    _syncTimeoutTimer.clear();
}

void ExamController::_setupPowerSync()
{
    // A retry starts over.
    _questionsSubscription.cancel();
    stopSyncTimer();

    // The timer is running before the subscription is made, so a list delivered during subscribe()
    // can already stop it.
    Timer *timer = TimerFactory::orSystem(m_services.timers).create(this);
    timer->setSingleShot(true);
    connect(timer, &Timer::timeout, this, &ExamController::onSyncTimeout);
    _syncTimeoutTimer = timer;
    timer->start(syncTimeout);

    m_questionStream = repository().watchQuestions(m_examId);
    _questionsSubscription = m_questionStream->subscribe(
        this, [this](const QList<Question> &questions) { onSyncList(questions); },
        [this](std::exception_ptr error) {
            // An error also ends the waiting, so the timer has nothing left to report.
            stopSyncTimer();
            m_errorMessage = QStringLiteral("Sync Error: ") + failureText(error);
            m_isLoading = false;
            notify();
        });
}

// Gives up the waiting only if no key has come and no error is shown. The subscription stays open,
// so a list that comes late is still taken.
void ExamController::onSyncTimeout()
{
    if (!m_questionKeys.isEmpty() || m_errorMessage)
        return;
    m_isLoading = false;
    m_errorMessage = noApprovedQuestions + QStringLiteral(" (Sync Timeout)");
    notify();
}

// Treats each delivered list as the whole new state, not as a change to the last one: it filters
// the list for restricted users, finds the shown question again by its id, replaces the keys and
// questions, and then decides whether a question must be loaded.
void ExamController::onSyncList(const QList<Question> &delivered)
{
    QList<Question> questions = delivered;
    if (isRestricted()) {
        QList<Question> approved;
        for (const Question &question : delivered) {
            if (question.isApproved)
                approved.append(question);
        }
        logLine(QStringLiteral("🔍 [PowerSync] %1 user: total=%2, approved=%3")
                .arg(roleText())
                .arg(delivered.size())
                .arg(approved.size()));
        // Cut after the filtering, so the limit counts approved questions and not delivered ones.
        if (approved.size() > restrictedQuestionLimit)
            approved = approved.first(restrictedQuestionLimit);
        if (approved.isEmpty() && !delivered.isEmpty()) {
            logLine(QStringLiteral("⚠️ [PowerSync] No approved questions found! Showing first 3 isApproved values:"));
            for (const Question &question : delivered.first(std::min<qsizetype>(3, delivered.size())))
                logLine(QStringLiteral("  Q%1: isApproved=%2").arg(question.id).arg(boolText(question.isApproved)));
        }
        questions = approved;
    }

    QStringList keys;
    for (const Question &question : questions)
        keys.append(QString::number(question.id));
    // Keys inserted or removed before the shown question shift it: the index follows its
    // key, so answers, recording and Next keep to the question on screen. When the shown
    // question itself has left (deleted, or no longer approved for a restricted user), the
    // question now at its place (or the new last one) is shown instead, with its own answer.
    bool shownLeft = false;
    // Say the keys are 4, 7, 9 and 7 is shown at index 1. The list 2, 4, 7, 9 moves the index to
    // 2. The list 4, 9 has lost 7, so the index stays 1 and 9 is loaded. The list 4 alone clamps
    // the index to 0.
    if (m_currentQuestion) {
        const qsizetype shown = keys.indexOf(QString::number(m_currentQuestion->id));
        if (shown >= 0) {
            m_currentIndex = int(shown);
        } else {
            shownLeft = true;
            m_currentQuestion.reset();
            m_currentIndex = std::clamp(m_currentIndex, 0, std::max(0, int(keys.size()) - 1));
        }
    }
    // Replaced together, because _loadQuestion uses one index for both: a position must mean the
    // same question in each.
    m_questionKeys = keys;
    m_powerSyncQuestions = questions;

    if (!keys.isEmpty()) {
        // Lifts an earlier time-out message too.
        stopSyncTimer();
        m_errorMessage.reset();
    }
    // Nothing is on screen, either because this is the first list, which opens at its start, or
    // because the shown question has just left. The load does its own notifying.
    if (!m_currentQuestion && !keys.isEmpty()) {
        startLoad(shownLeft ? m_currentIndex : 0);
        return;
    }
    if (m_currentQuestion) {
        // The shown question stays; the count beneath it may have changed.
        notify();
        return;
    }
    // An empty list while the timer runs may only mean that the rows have not arrived yet, so the
    // loading goes on until a fuller list or the time-out.
    if (_syncTimeoutTimer && _syncTimeoutTimer->isActive())
        return;
    m_isLoading = false;
    if (m_user && m_user->role == UserRole::pending)
        m_errorMessage = noApprovedQuestions;
    else
        m_errorMessage.reset();
    notify();
}

// Shows the question at a position, from the sync list if that holds it, else fetched by its key.
// The old question is cleared and the answer hidden before the load starts, so a failed load does
// not leave the previous question under the new error.
QCoro::Task<> ExamController::_loadQuestion(int index)
{
    // An index outside the keys changes nothing. With no keys at all an index from 0 up passes,
    // and the load then finds no question, clears the error and ends the loading.
    if (index < 0 || (!m_questionKeys.isEmpty() && index >= m_questionKeys.size()))
        co_return;
    m_currentQuestion.reset();
    m_showAnswer = false;
    auto loading = runLoad(loadFields(&m_questionLoads), QStringLiteral("Failed to load question: "),
                           [this, index](quint64 load) -> QCoro::Task<> {
        QPointer<ExamController> self(this);
        // The sync list holds whole questions, so this way needs no wait.
        if (m_usePowerSync && m_powerSyncQuestions && index < m_powerSyncQuestions->size()) {
            m_currentQuestion = m_powerSyncQuestions->at(index);
            m_currentIndex = index;
        } else if (!m_questionKeys.isEmpty()) {
            const auto repo = heldRepository();
            auto task = repo->getQuestion(m_questionKeys.at(index), m_examId);
            std::optional<Question> loaded = co_await task;
            SIMTRIAL_GUARD(self);
            // Overtaken by a later load: that one shows its question and ends the loading.
            if (load != m_questionLoads)
                co_return;
            m_currentQuestion = std::move(loaded);
            // Moved only once the fetch has answered, so a failed or overtaken load leaves the
            // index where it was.
            m_currentIndex = index;
        }
        // The approval may have been withdrawn after the keys were listed, so it is checked again
        // on the question itself.
        if (m_currentQuestion && isRestricted() && !m_currentQuestion->isApproved) {
            logLine(QStringLiteral("🔒 [ExamController] %1 user: Q%2 not approved (unexpected)")
                    .arg(roleText())
                    .arg(m_currentQuestion->id));
            m_currentQuestion.reset();
            m_errorMessage = QStringLiteral("This question is no longer approved. Please refresh.");
        } else {
            m_errorMessage.reset();
        }
        if (m_currentQuestion)
            m_explanationLanguage = explanationLanguageFor(*m_currentQuestion, m_explanationLanguage);
        m_isLoading = false;
        notify();
    });
    co_await loading;
}

// Starts the load without waiting for it, so that plain functions such as nextQuestion can use it.
void ExamController::startLoad(int index) { spawn(_loadQuestion(index), QStringLiteral("ExamController load question")); }

void ExamController::nextQuestion()
{
    // Covers the empty list too: the size is signed, so 0 - 1 gives -1, and index 0 is already
    // past it.
    if (m_currentIndex >= m_questionKeys.size() - 1)
        return;
    // Must come before the load, which clears m_currentQuestion, the very question to be recorded.
    _autoRecordWrongQuestion();
    startLoad(m_currentIndex + 1);
}

void ExamController::prevQuestion()
{
    if (m_currentIndex <= 0)
        return;
    _autoRecordWrongQuestion();
    startLoad(m_currentIndex - 1);
}

QCoro::Task<QList<Question>> ExamController::searchQuestions(QuestionSearchFilter filter)
{
    repository();
    // Held here: the controller may be released while the backend answers.
    const std::shared_ptr<ExamRepository> backend = _repository;
    // Copied into the coroutine for the same reason: m_examId goes away with the controller.
    const QString examId = m_examId;
    co_return co_await backend->searchQuestions(examId, std::move(filter));
}

// The index needs no check here, as _loadQuestion ignores one outside the list; the current answer
// is recorded even then.
void ExamController::jumpToQuestion(int index)
{
    _autoRecordWrongQuestion();
    startLoad(index);
}

// Answers are kept by question key and not by position, so they stay with their question when a
// sync list shifts the keys. A second answer replaces the first.
void ExamController::setAnswer(Json value)
{
    if (m_questionKeys.isEmpty() || m_currentIndex < 0 || m_currentIndex >= m_questionKeys.size())
        return;
    m_answers.insert(m_questionKeys.at(m_currentIndex), std::move(value));
    notify();
}

void ExamController::toggleShowAnswer()
{
    m_showAnswer = !m_showAnswer;
    // Recorded on showing only, while the answer is still the user's own; hiding it again records
    // nothing.
    if (m_showAnswer)
        _autoRecordWrongQuestion();
    notify();
}

void ExamController::setExplanationLanguage(const QString &code)
{
    m_explanationLanguage = code;
    notify();
}

// Takes the edited question only while the same one is on screen, so an edit that ends after the
// user has moved on does not replace another question.
void ExamController::updateCurrentQuestionLocally(const Question &question)
{
    if (!m_currentQuestion || m_currentQuestion->id != question.id)
        return;
    m_currentQuestion = question;
    notify();
}

// Without a stored answer the checker gets a default Json, and without a question a null pointer;
// it has to judge both cases.
bool ExamController::_checkIfCurrentAnswerIsCorrect() const
{
    Json stored;
    if (m_currentIndex >= 0 && m_currentIndex < m_questionKeys.size())
        stored = m_answers.value(m_questionKeys.at(m_currentIndex));
    return AnswerChecker::forPractice(m_currentQuestion ? &*m_currentQuestion : nullptr, stored);
}

// Brings the store of wrong questions in line with the answer as it stands now: a correct one
// takes the question out, otherwise it is put in with the answer given. Neither is waited for, so
// moving on does not depend on the store.
void ExamController::_autoRecordWrongQuestion()
{
    if (!m_currentQuestion)
        return;
    WrongQuestionsService &store =
        m_services.wrongQuestions ? *m_services.wrongQuestions : WrongQuestionsService::instance();
    const QString questionId = QString::number(m_currentQuestion->id);
    if (_checkIfCurrentAnswerIsCorrect()) {
        QuitWork::spawn(store.removeWrongQuestion(m_examId, questionId), QStringLiteral("ExamController record answer"));
        return;
    }
    Json answer;
    if (m_currentIndex >= 0 && m_currentIndex < m_questionKeys.size())
        answer = m_answers.value(m_questionKeys.at(m_currentIndex));
    QuitWork::spawn(store.addWrongQuestion(m_examId, questionId, answer), QStringLiteral("ExamController record answer"));
}

// Keeps the held sync list in step with a change made here, so that leaving the question and
// coming back shows the changed one.
void ExamController::replaceSyncQuestion(const Question &question)
{
    if (!m_powerSyncQuestions)
        return;
    for (Question &listed : *m_powerSyncQuestions) {
        if (listed.id == question.id)
            listed = question;
    }
}

// Fetches the shown question again in place. It neither raises the loading flag nor clears the
// question, and a failure is only logged, so the old text stays on screen meanwhile and after an
// error.
QCoro::Task<> ExamController::refreshCurrentQuestion()
{
    if (m_currentIndex < 0 || m_questionKeys.isEmpty() || m_currentIndex >= m_questionKeys.size())
        co_return;
    QPointer<ExamController> self(this);
    // The index, key and load count are noted before the wait and must all still match after it.
    // The later value(index) is used rather than at(), because a shortened list may no longer
    // reach that far.
    const int index = m_currentIndex;
    const QString key = m_questionKeys.at(index);
    const quint64 loads = m_questionLoads;
    logLine(QStringLiteral("🔄 [ExamController] refreshCurrentQuestion - key: %1, index: %2").arg(key, QString::number(index)));
    try {
        const auto repo = heldRepository();
        auto task = repo->getQuestion(key, m_examId);
        const std::optional<Question> fresh = co_await task;
        SIMTRIAL_GUARD(self);
        if (!fresh)
            co_return;
        logLine(QStringLiteral("🔄 [ExamController] Fresh question loaded - isApproved: ") + boolText(fresh->isApproved));
        // A question load started meanwhile shows another question or will; a sync list
        // may have moved the keys.
        if (loads != m_questionLoads || m_currentIndex != index || m_questionKeys.value(index) != key)
            co_return;
        m_currentQuestion = fresh;
        if (m_powerSyncQuestions) {
            for (Question &listed : *m_powerSyncQuestions) {
                if (QString::number(listed.id) == key)
                    listed = *fresh;
            }
        }
        notify();
    } catch (...) {
        logLine(QStringLiteral("❌ [ExamController] refreshCurrentQuestion error: ") + failureText(std::current_exception()));
    }
}

// Fetches the keys anew and shows the question with the given id wherever it now stands, for
// instance after the list has changed around it.
QCoro::Task<> ExamController::reloadExam(qint64 questionId)
{
    return runLoad(loadFields(&m_examLoads), QStringLiteral("Failed to reload exam: "),
                   [this, questionId](quint64 load) -> QCoro::Task<> {
        QPointer<ExamController> self(this);
        auto task = loadKeys();
        const QStringList keys = co_await task;
        SIMTRIAL_GUARD(self);
        if (load != m_examLoads)
            co_return;
        m_questionKeys = keys;
        if (!keys.isEmpty()) {
            // An id that is not in the list gives -1, which the max below turns into 0, the first
            // question.
            const int position = int(keys.indexOf(QString::number(questionId)));
            auto shown = _loadQuestion(std::max(position, 0));
            co_await shown;
        } else {
            m_currentQuestion.reset();
            m_isLoading = false;
            notify();
        }
    });
}

// The common frame of the admin operations: it raises the loading flag, runs the work, turns an
// exception into the error text and returns whether the work succeeded. The callers refuse to
// start while m_isLoading is set, which keeps two operations from overlapping.
QCoro::Task<bool> ExamController::runOperation(QString failureLog, QString errorPrefix, std::function<QCoro::Task<>()> work)
{
    QPointer<ExamController> self(this);
    m_isLoading = true;
    notify();
    auto running = failureOf(std::move(work));
    const Caught outcome = co_await running;
    const std::exception_ptr failure = outcome.failure;
    // Logged ahead of the check below, so a failure is on record even if the controller has gone;
    // nothing here reads a member.
    if (failure && !failureLog.isEmpty())
        logLine(failureLog + failureText(failure));
    // If the controller has gone the answer is false, even though the work itself may have been
    // done.
    SIMTRIAL_GUARD(self, false);
    if (failure)
        m_errorMessage = errorPrefix + failureText(failure);
    m_isLoading = false;
    notify();
    co_return !failure;
}

// A guard given in the services decides alone, and it is told the operation's name; without one
// the user decides.
bool ExamController::adminAllowed(const QString &operation) const
{
    if (m_services.adminGuard)
        return m_services.adminGuard->permits(operation);
    return AdminGuard::isAdmin(m_user);
}

QCoro::Task<bool> ExamController::toggleCurrentQuestionApproval()
{
    if (m_isLoading || !m_currentQuestion || !adminAllowed(QStringLiteral("approval toggle")))
        co_return false;
    // A copy, because another question may be on screen by the time the backend answers; the new
    // status is worked out from it once.
    const Question shown = *m_currentQuestion;
    const bool approved = !shown.isApproved;
    auto toggling = runOperation(QStringLiteral("❌ [ExamController] Failed to toggle approval status: "),
                                 QStringLiteral("Failed to update approval status: "),
                                 [this, shown, approved]() -> QCoro::Task<> {
        QPointer<ExamController> self(this);
        const auto repo = heldRepository();
        auto task = repo->updateApprovalStatus(m_examId, {QString::number(shown.id)}, approved);
        co_await task;
        logLine(QStringLiteral("✅ [ExamController] Toggled approval status to %1 for Q%2").arg(boolText(approved)).arg(shown.id));
        SIMTRIAL_GUARD(self);
        QuestionPatch patch;
        patch.isApproved = approved;
        const Question updated = shown.copyWith(patch);
        // The user may have moved on during the update, so the screen changes only if it still
        // shows this question. The copy in the sync list is changed either way.
        if (m_currentQuestion && m_currentQuestion->id == shown.id)
            m_currentQuestion = updated;
        replaceSyncQuestion(updated);
    });
    co_return co_await toggling;
}

QCoro::Task<bool> ExamController::setAllApproval(bool approved)
{
    if (m_isLoading || !adminAllowed(approved ? QStringLiteral("approve all") : QStringLiteral("disapprove all")))
        co_return false;
    auto setting = runOperation(approved ? QStringLiteral("❌ [Admin] Failed to approve all: ")
                                         : QStringLiteral("❌ [Admin] Failed to disapprove all: "),
                                QStringLiteral("Operation failed: "), [this, approved]() -> QCoro::Task<> {
        QPointer<ExamController> self(this);
        const auto repo = heldRepository();
        auto task = repo->updateAllApprovalStatus(m_examId, approved);
        co_await task;
        logLine(approved ? QStringLiteral("✅ [Admin] All questions approved.")
                     : QStringLiteral("✅ [Admin] All questions disapproved."));
        SIMTRIAL_GUARD(self);
        // The shown question is a copy with the old status, so it is fetched again.
        // refreshCurrentQuestion keeps its errors to itself, so a failed refresh does not make the
        // finished update count as failed.
        if (m_currentQuestion) {
            auto refresh = refreshCurrentQuestion();
            co_await refresh;
        }
    });
    co_return co_await setting;
}

QCoro::Task<bool> ExamController::approveAllQuestions()
{
    logLine(QStringLiteral("🔧 [Admin] Request to approve ALL questions for ") + m_examId);
    return setAllApproval(true);
}

QCoro::Task<bool> ExamController::disapproveAllQuestions()
{
    logLine(QStringLiteral("🔧 [Admin] Request to disapprove ALL questions"));
    return setAllApproval(false);
}

// Turns typed numbers, counted from 1, into positions counted from 0, in the order written and
// without repeats. With count 5, "3, 1-2, 2" gives 2, 0, 1. Parts that are neither a number nor a
// simple range are skipped, so an empty result means that nothing usable was typed.
QList<int> ExamController::parsePositions(const QString &text, int count)
{
    QList<int> positions;
    QSet<int> seen;
    const auto add = [&](qint64 position) {
        // Compared as a 64-bit value first, so the casts to int below cannot cut a large number
        // down to a valid position.
        if (position < 0 || position >= count || seen.contains(int(position)))
            return;
        seen.insert(int(position));
        positions.append(int(position));
    };
    for (const QString &rawPart : text.split(u',')) {
        const QString part = rawPart.trimmed();
        if (part.isEmpty())
            continue;
        bool ok = false;
        if (!part.contains(u'-')) {
            const qint64 number = part.toLongLong(&ok);
            if (ok)
                add(number - 1);
            continue;
        }
        // A minus sign counts as a dash too: "-3" splits into an empty piece and "3" and is
        // skipped, since the empty piece is no number. "1-2-3" gives three pieces and is skipped
        // as well.
        const QStringList pieces = part.split(u'-');
        if (pieces.size() != 2)
            continue;
        bool endOk = false;
        const qint64 start = pieces.at(0).trimmed().toLongLong(&ok);
        const qint64 end = pieces.at(1).trimmed().toLongLong(&endOk);
        if (!ok || !endOk)
            continue;
        // Only positions that exist can be kept, so a huge range walks no further.
        const qint64 from = std::max<qint64>(start - 1, 0);
        // With count 5, "4-900" gives from 3 and to 4, so two positions. A reversed range such as
        // "5-2" gives from 4 and to 1, and the loop does not run.
        const qint64 to = std::min<qint64>(end - 1, qint64(count) - 1);
        for (qint64 position = from; position <= to; ++position)
            add(position);
    }
    return positions;
}

QCoro::Task<bool> ExamController::approveQuestionsByInput(QString text)
{
    logLine(QStringLiteral("🔧 [Admin] Request to approve questions: \"") + text + u'"');
    if (m_isLoading || text.trimmed().isEmpty() || !adminAllowed(QStringLiteral("approve by numbers")))
        co_return false;
    // The empty log text means that runOperation shows a failure of this operation but does not
    // log it.
    auto approving = runOperation(QString(), QStringLiteral("Operation failed: "), [this, text]() -> QCoro::Task<> {
        QPointer<ExamController> self(this);
        const QList<int> positions = parsePositions(text, int(m_questionKeys.size()));
        if (positions.isEmpty()) {
            logLine(QStringLiteral("⚠️ [Admin] No valid question indices found."));
            // Thrown so that runOperation turns it into the error text and a false result, as it
            // does with a backend failure.
            throw FormatError(QStringLiteral("Invalid question range (Total questions: %1)").arg(m_questionKeys.size()));
        }
        // Each position is a valid index, since it was checked against the size of this same list
        // and nothing has been waited for since.
        QStringList keys;
        for (int position : positions)
            keys.append(m_questionKeys.at(position));
        logLine(QStringLiteral("🔧 [Admin] Approving %1 questions: %2").arg(keys.size()).arg(listText(keys)));
        const auto repo = heldRepository();
        auto task = repo->updateApprovalStatus(m_examId, keys, true);
        co_await task;
        logLine(QStringLiteral("✅ [Admin] Approved successfully."));
        SIMTRIAL_GUARD(self);
        if (m_currentQuestion && positions.contains(m_currentIndex)) {
            auto refresh = refreshCurrentQuestion();
            co_await refresh;
        }
    });
    co_return co_await approving;
}

QCoro::Task<bool> ExamController::deleteCurrentQuestion(DatabaseService database)
{
    if (m_isLoading || !m_currentQuestion || !adminAllowed(QStringLiteral("delete question")))
        co_return false;
    // Taken before the wait, as both the question and the index may change while the deletion
    // runs.
    const qint64 questionId = m_currentQuestion->id;
    const int oldIndex = m_currentIndex;
    auto deleting = runOperation(QStringLiteral("❌ [ExamController] Failed to delete question: "),
                                 QStringLiteral("Failed to delete question: "),
                                 [this, database, questionId, oldIndex]() mutable -> QCoro::Task<> {
        QPointer<ExamController> self(this);
        auto removal = database.deleteQuestion(m_examId, questionId);
        co_await removal;
        logLine(QStringLiteral("🗑️ [ExamController] Deleted question ID: %1").arg(questionId));
        SIMTRIAL_GUARD(self);
        auto listing = loadKeys();
        const QStringList keys = co_await listing;
        SIMTRIAL_GUARD(self);
        m_questionKeys = keys;
        if (!keys.isEmpty()) {
            // The next question has moved up to the old index, so staying there shows it. After
            // deleting the last of 5, at index 4, four keys are left and min(4, 3) steps back to
            // 3.
            const int position = std::max(0, std::min(oldIndex, int(keys.size()) - 1));
            auto shown = _loadQuestion(position);
            co_await shown;
        } else {
            m_currentQuestion.reset();
        }
    });
    co_return co_await deleting;
}

QCoro::Task<bool> ExamController::deleteAllQuestionsForCurrentExam()
{
    if (m_isLoading || !adminAllowed(QStringLiteral("delete all questions")))
        co_return false;
    auto deleting = runOperation(QStringLiteral("❌ [ExamController] Failed to delete all questions: "),
                                 QStringLiteral("Failed to delete all questions: "), [this]() -> QCoro::Task<> {
        QPointer<ExamController> self(this);
        // A copy, because the log line after the wait comes before the check that the controller
        // still exists.
        const QString exam = m_examId;
        const auto repo = heldRepository();
        auto task = repo->deleteAllQuestionsForExam(exam);
        co_await task;
        logLine(QStringLiteral("🗑️ [ExamController] All questions deleted for ") + exam);
        SIMTRIAL_GUARD(self);
        // Emptied here without asking the backend again, and only once the deletion has succeeded:
        // an exception above skips these lines and leaves the exam as it was.
        m_questionKeys.clear();
        m_powerSyncQuestions = QList<Question>();
        m_currentQuestion.reset();
        m_currentIndex = 0;
    });
    co_return co_await deleting;
}
