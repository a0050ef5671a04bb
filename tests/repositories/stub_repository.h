#pragma once

#include "repositories/exam_repository.h"

#include <functional>

// A repository that answers from a fixed key list and a search function, standing in
// for backends whose own code is not part of this program.
class StubRepository : public ExamRepository {
public:
    QStringList keys;
    std::function<QuestionList(const QString &examId, const QuestionSearchFilter &filter)> search;
    QStringList searchedExams;

    QCoro::Task<std::optional<Question>> getQuestion(QString, QString) override { co_return std::nullopt; }
    QCoro::Task<QStringList> getQuestionKeys(QString) override { co_return keys; }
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
    QCoro::Task<QuestionList> searchQuestions(QString examId, QuestionSearchFilter filter) override
    {
        searchedExams.append(examId);
        co_return search ? search(examId, filter) : QuestionList();
    }
};
