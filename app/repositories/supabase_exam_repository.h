#pragma once

#include "repositories/exam_repository.h"
#include "services/supabase_service.h"

#include <optional>

// The hosted-Postgres backend: every operation goes to SupabaseService, which picks
// the project by exam id and matches an exam's rows under all its exam-id variants.
// Questions read here never carry a discussion; comments only go to the server.
// Listings and searches log failures and answer empty; writes log and pass them on.
class SupabaseExamRepository : public ExamRepository {
public:
    SupabaseExamRepository() = default;
    explicit SupabaseExamRepository(SupabaseService service) : m_service(service) {}

    QCoro::Task<std::optional<Question>> getQuestion(QString questionKey, QString examId) override;
    QCoro::Task<QStringList> getQuestionKeys(QString examId) override;
    QCoro::Task<QStringList> getQuestionKeysStrict(QString examId) override;
    QCoro::Task<bool> hasQuestion(QString questionKey, QString examId) override;
    // Reads approved ids itself, in pages of at most 1000 and never more than limit
    // asks for; on a failure it answers as the interface's default does.
    QCoro::Task<QStringList> getApprovedQuestionKeys(QString examId, std::optional<int> limit = std::nullopt) override;
    QCoro::Task<void> saveQuestion(Question question) override;
    // On the project of examId; the row keeps the question's own exam id.
    QCoro::Task<void> saveQuestionTo(QString examId, Question question) override;
    // Ids are unique per project: the project's largest.
    QCoro::Task<std::optional<qint64>> largestStoredId(QString examId) override;
    QCoro::Task<void> deleteQuestion(QString examId, qint64 questionId) override;
    // Keys that are not decimal integers ("q4", "x") are dropped; none left: nothing sent.
    QCoro::Task<void> updateApprovalStatus(QString examId, QStringList questionKeys, bool approved) override;
    QCoro::Task<void> updateAllApprovalStatus(QString examId, bool approved) override;
    QCoro::Task<void> addComment(QString examId, qint64 questionId, Comment comment) override;
    QCoro::Task<void> deleteComment(QString examId, qint64 questionId, QString commentId) override;
    QCoro::Task<void> updateComment(QString examId, qint64 questionId, QString commentId, QString newText) override;
    QuestionStream watchQuestions(QString examId) override;
    QCoro::Task<void> clearCache() override;
    QCoro::Task<void> deleteAllQuestionsForExam(QString examId) override;
    QCoro::Task<QuestionList> searchQuestions(QString examId, QuestionSearchFilter filter) override;
    using ExamRepository::searchQuestions;

    const SupabaseService &service() const { return m_service; }

private:
    QCoro::Task<QStringList> readApprovedKeys(QString examId, std::optional<int> limit);

    SupabaseService m_service;
};
