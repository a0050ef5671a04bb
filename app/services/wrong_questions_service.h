#pragma once

#include "core/json.h"
#include "core/serial_queue.h"

#include <QCoro/QCoroTask>
#include <QString>
#include <QStringList>
#include <memory>
#include <optional>

class Clock;
class SecureStore;

// The questions answered wrongly on this device, per exam, with how often, when last
// and the answer given last. One JSON text in the secure store under
// "wrong_questions_data":
//   { examId: { questionId: {"wrongCount": n, "lastAttemptTime": ms, "userAnswer": value} } }
// An exam object is never stored empty; nothing is cached between operations.
//
// Callers fire the changes without waiting, so every operation runs through one
// serial queue in call order: each reads, changes and writes the whole store before
// the next starts. Nothing throws. Failures are logged; the changing operations
// return false when the change was not stored (the stored text is then as before)
// and true otherwise, "nothing to change" included.
class WrongQuestionsService {
public:
    static constexpr const char *storageKey = "wrong_questions_data";

    // A null store means the process's secure store, looked up on each use; a null
    // clock the system clock.
    explicit WrongQuestionsService(std::shared_ptr<SecureStore> store = nullptr, Clock *clock = nullptr);
    WrongQuestionsService(const WrongQuestionsService &) = delete;
    WrongQuestionsService &operator=(const WrongQuestionsService &) = delete;

    // The single instance, made on first use.
    static WrongQuestionsService &instance();
    // Replaces the single instance (tests); null makes the next instance() build the
    // default again. Await the old instance's operations first: they use it to the end.
    static void setInstance(std::unique_ptr<WrongQuestionsService> service);

    // One more wrong attempt: count + 1, time now, this answer (null: not answered).
    QCoro::Task<bool> addWrongQuestion(QString examId, QString questionId, Json userAnswer);
    // Forgets the question; the exam goes with its last question.
    QCoro::Task<bool> removeWrongQuestion(QString examId, QString questionId);
    // Forgets every question of the exam.
    QCoro::Task<bool> clearWrongQuestions(QString examId);
    // The exam's question ids, most recently failed first; empty on failure.
    QCoro::Task<QStringList> getWrongQuestionKeys(QString examId);
    // Exams holding at least one question, in stored order; empty on failure.
    QCoro::Task<QStringList> getExamsWithWrongQuestions();
    // Questions over all exams; 0 on failure.
    QCoro::Task<int> getGlobalWrongQuestionsCount();

private:
    // The whole store (exam id -> question id -> entry); members that are not objects
    // are dropped. Absent, empty or undecodable text reads as empty (and is replaced by
    // the next change); nullopt when the secure store itself could not be read, so that
    // a change never overwrites data it could not see.
    QCoro::Task<std::optional<Json>> _loadAllData();
    // Writes the whole store; false (logged, old text kept) when that failed.
    QCoro::Task<bool> _saveAllData(Json data);

    SecureStore &store() const;

    static std::unique_ptr<WrongQuestionsService> _instance;

    std::shared_ptr<SecureStore> m_store;
    Clock *m_clock;
    SerialQueue m_queue;
};
