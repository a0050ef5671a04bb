#pragma once

#include "repositories/exam_repository.h"

// A question backend that holds nothing and writes nowhere; test repositories derive
// from it and override only what their test reads.
class NullExamRepository : public ExamRepository {
public:
    QCoro::Task<std::optional<Question>> getQuestion(QString, QString) override { co_return std::nullopt; }
    QCoro::Task<QStringList> getQuestionKeys(QString) override { co_return QStringList(); }
    QCoro::Task<void> saveQuestion(Question) override { co_return; }
    QCoro::Task<void> deleteQuestion(QString, qint64) override { co_return; }
    QCoro::Task<void> updateApprovalStatus(QString, QStringList, bool) override { co_return; }
    QCoro::Task<void> updateAllApprovalStatus(QString, bool) override { co_return; }
    QCoro::Task<void> addComment(QString, qint64, Comment) override { co_return; }
    QCoro::Task<void> deleteComment(QString, qint64, QString) override { co_return; }
    QCoro::Task<void> updateComment(QString, qint64, QString, QString) override { co_return; }
    QuestionStream watchQuestions(QString) override { return silentStream(); }
    QCoro::Task<void> clearCache() override { co_return; }
    QCoro::Task<void> deleteAllQuestionsForExam(QString) override { co_return; }
    using ExamRepository::searchQuestions;
    QCoro::Task<QuestionList> searchQuestions(QString, QuestionSearchFilter) override { co_return QuestionList(); }
};
