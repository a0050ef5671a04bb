#pragma once

#include "repositories/exam_repository.h"

#include <QCoro/QCoroTask>
#include <QString>
#include <QStringList>
#include <functional>
#include <memory>
#include <optional>

class Clock;
class MongoDBWorkerService;
class PowerSyncService;

// The backend of exams kept in the encrypted sync database. Reads come from the local
// database; writes change it first and then, since the sync connector never uploads,
// question saves, deletions and approval changes go to the worker as well. Comments
// stay local.
//
// A local write that fails reaches the caller and nothing is sent to the worker; a
// worker failure after a local write reaches the caller with the local change kept.
// While the service has no database (not opened, guest, wiped) reads are empty and
// local writes are skipped, but the worker is still written.
class PowerSyncExamRepository : public ExamRepository {
public:
    // Closes and deletes the local database and resets the instance choice; never fails.
    using LocalDataWiper = std::function<QCoro::Task<void>()>;

    // clearLocalData is required (StateError without it): a clear that silently kept
    // the data would leave questions on a device that asked to drop them. clock gives
    // the time stamps of comments (null: the system clock).
    PowerSyncExamRepository(std::shared_ptr<PowerSyncService> service, std::shared_ptr<MongoDBWorkerService> worker,
                            LocalDataWiper clearLocalData, Clock *clock = nullptr);

    // The key may carry a leading "q".
    QCoro::Task<std::optional<Question>> getQuestion(QString questionKey, QString examId) override;
    QCoro::Task<QStringList> getQuestionKeys(QString examId) override;
    // Asked of the worker, the store of record: the local file may be closed or behind
    // it. A failed request fails (a new id is then not handed out).
    QCoro::Task<QStringList> getQuestionKeysStrict(QString examId) override;
    QCoro::Task<bool> hasQuestion(QString questionKey, QString examId) override;
    QCoro::Task<QStringList> getApprovedQuestionKeys(QString examId, std::optional<int> limit = std::nullopt) override;
    QCoro::Task<int> countQuestions(QString examId, std::optional<int> approvedLimit = std::nullopt) override;
    QCoro::Task<void> saveQuestion(Question question) override;
    // Removes the first row in any exam whose id maps to questionId.
    QCoro::Task<void> deleteQuestion(QString examId, qint64 questionId) override;
    // Only keys that read as decimal integers reach the worker.
    QCoro::Task<void> updateApprovalStatus(QString examId, QStringList questionKeys, bool approved) override;
    // Locally and at the worker, only on the documents of this exam (its id variants).
    QCoro::Task<void> updateAllApprovalStatus(QString examId, bool approved) override;
    QCoro::Task<void> addComment(QString examId, qint64 questionId, Comment comment) override;
    QCoro::Task<void> deleteComment(QString examId, qint64 questionId, QString commentId) override;
    QCoro::Task<void> updateComment(QString examId, qint64 questionId, QString commentId, QString newText) override;
    // Must not outlive the service.
    QuestionStream watchQuestions(QString examId) override;
    QCoro::Task<void> clearCache() override;
    // Wipes the whole local database, every exam's rows included.
    QCoro::Task<void> deleteAllQuestionsForExam(QString examId) override;
    QCoro::Task<QuestionList> searchQuestions(QString examId, QuestionSearchFilter filter) override;
    using ExamRepository::searchQuestions;

    // The local writes. Each does nothing while the service has no database; SQL
    // errors reach the caller. Values are always bound, never put into the SQL text.

    // Updates the exam's row whose id maps to the question's id, else inserts (or
    // replaces) the row with the id as decimal text.
    void saveQuestionLocal(const Question &question);
    void deleteQuestionLocal(qint64 id);
    // One write transaction for the whole batch; a key's known row ids (see
    // PowerSyncService::idAliases) are updated besides the key itself.
    void updateApprovalStatusLocal(const QString &examId, const QStringList &keys, bool approved);
    void updateAllApprovalStatusLocal(const QString &examId, bool approved);
    // A comment without id gets generateIdForManualUsage(); one without a readable
    // time stamp gets the current time.
    void addCommentLocal(const QString &examId, qint64 questionId, const Comment &comment);
    void deleteCommentLocal(const QString &commentId);
    void updateCommentLocal(const QString &commentId, const QString &text);

    // 24 lower-case hexadecimal digits from the ordinary random source.
    static QString generateIdForManualUsage();

private:
    std::shared_ptr<PowerSyncService> m_service;
    std::shared_ptr<MongoDBWorkerService> m_worker;
    LocalDataWiper m_clearLocalData;
    Clock &m_clock;
};
