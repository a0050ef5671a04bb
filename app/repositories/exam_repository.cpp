#include "repositories/exam_repository.h"

QCoro::Task<QStringList> ExamRepository::getApprovedQuestionKeys(QString examId, std::optional<int> limit)
{
    const QStringList keys = co_await getQuestionKeys(examId);
    if (!limit || *limit >= keys.size())
        co_return keys;
    co_return keys.first(qMax(0, *limit));
}

QCoro::Task<int> ExamRepository::countQuestions(QString examId, std::optional<int> approvedLimit)
{
    QStringList keys;
    if (approvedLimit) {
        auto reading = getApprovedQuestionKeys(examId, approvedLimit);
        keys = co_await reading;
    } else {
        auto reading = getQuestionKeys(examId);
        keys = co_await reading;
    }
    co_return int(keys.size());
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

QCoro::Task<void> ExamRepository::saveQuestionTo(QString, Question question)
{
    co_await saveQuestion(std::move(question));
}

QCoro::Task<std::optional<qint64>> ExamRepository::largestStoredId(QString)
{
    co_return std::nullopt;
}
