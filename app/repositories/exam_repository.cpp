#include "repositories/exam_repository.h"

QCoro::Task<QStringList> ExamRepository::getApprovedQuestionKeys(QString examId, std::optional<int> limit)
{
    const QStringList keys = co_await getQuestionKeys(examId);
    if (!limit || *limit >= keys.size())
        co_return keys;
    co_return keys.first(qMax(0, *limit));
}
