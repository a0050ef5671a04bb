#pragma once

#include "support/null_exam_repository.h"

#include <functional>

// A repository that answers from a fixed key list and a search function, standing in
// for backends whose own code is not part of this program.
class StubRepository : public NullExamRepository {
public:
    QStringList keys;
    std::function<QuestionList(const QString &examId, const QuestionSearchFilter &filter)> search;
    QStringList searchedExams;

    QCoro::Task<QStringList> getQuestionKeys(QString) override { co_return keys; }
    using ExamRepository::searchQuestions;
    QCoro::Task<QuestionList> searchQuestions(QString examId, QuestionSearchFilter filter) override
    {
        searchedExams.append(examId);
        co_return search ? search(examId, filter) : QuestionList();
    }
};
