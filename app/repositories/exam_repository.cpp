#include "repositories/exam_repository.h"

QCoro::Task<QStringList> ExamRepository::getApprovedQuestionKeys(QString examId, std::optional<int> limit)
{
    const QStringList keys = co_await getQuestionKeys(examId);
    if (!limit || *limit >= keys.size())
        co_return keys;
    co_return keys.first(qMax(0, *limit));
}

QCoro::Task<QStringList> ExamRepository::getQuestionKeysStrict(QString examId)
{
    co_return co_await getQuestionKeys(examId);
}

QCoro::Task<bool> ExamRepository::hasQuestion(QString questionKey, QString examId)
{
    const std::optional<Question> found = co_await getQuestion(questionKey, examId);
    co_return found.has_value();
}
