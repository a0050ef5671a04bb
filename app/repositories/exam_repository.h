#pragma once

#include "core/watch.h"
#include "models/question.h"
#include "models/question_search_filter.h"

#include <QCoro/QCoroTask>
#include <QList>
#include <QString>
#include <QStringList>
#include <memory>
#include <optional>

// The questions of an exam as every caller sees them, whichever backend holds them.
// Question keys are texts (the decimal id, or "q" + id in older realtime data);
// operations that take a question id take the integer. Which operations swallow
// failures and which pass them on is each backend's own rule; every key listing
// answers an empty list, not a failure, for an exam without data.
class ExamRepository {
public:
    using QuestionList = QList<Question>;
    using QuestionStream = std::shared_ptr<Watch<QuestionList>>;

    virtual ~ExamRepository() = default;

    // The question with its discussion, or nullopt when it does not exist.
    virtual QCoro::Task<std::optional<Question>> getQuestion(QString questionKey, QString examId) = 0;
    // Every question of the exam once, in the backend's order.
    virtual QCoro::Task<QStringList> getQuestionKeys(QString examId) = 0;
    // The keys a new id must lie above, or a failure: never the empty or partial list a
    // failed read leaves getQuestionKeys with. Every key of the exam, or, where ids are
    // unique in a wider store (the worker's collection), that store's largest id. This
    // default serves backends whose listing passes failures on.
    virtual QCoro::Task<QStringList> getQuestionKeysStrict(QString examId);
    // Whether a question is stored under the key (or, for digits, "q" + key); a read
    // that fails throws. This default serves backends whose getQuestion passes failures on.
    virtual QCoro::Task<bool> hasQuestion(QString questionKey, QString examId);
    // Keys of approved questions, at most `limit` when given. This default is for
    // backends without an approval index: it takes the first keys of the full listing
    // and does not look at approval at all.
    virtual QCoro::Task<QStringList> getApprovedQuestionKeys(QString examId, std::optional<int> limit = std::nullopt);
    // How many keys getQuestionKeys gives, or with approvedLimit getApprovedQuestionKeys
    // with that limit. This default counts those lists; a backend that can count
    // without listing does.
    virtual QCoro::Task<int> countQuestions(QString examId, std::optional<int> approvedLimit = std::nullopt);
    // Creates the question or overwrites it completely, in the place its own exam id names.
    virtual QCoro::Task<void> saveQuestion(Question question) = 0;
    // The same, in the place `examId` names: the exam the caller read the question from.
    // The question's own exam id (rows of one exam carry several variants) is kept as a
    // stored field only. This default serves backends whose place does not depend on it.
    virtual QCoro::Task<void> saveQuestionTo(QString examId, Question question);
    // The largest question id stored where ids must be unique beyond the exam (a hosted
    // project, the worker's collection); nullopt where ids are per exam or none is
    // stored. A failed read throws. New ids are taken above it.
    virtual QCoro::Task<std::optional<qint64>> largestStoredId(QString examId);
    virtual QCoro::Task<void> deleteQuestion(QString examId, qint64 questionId) = 0;
    virtual QCoro::Task<void> updateApprovalStatus(QString examId, QStringList questionKeys, bool approved) = 0;
    virtual QCoro::Task<void> updateAllApprovalStatus(QString examId, bool approved) = 0;
    // Appends the comment to the question's discussion.
    virtual QCoro::Task<void> addComment(QString examId, qint64 questionId, Comment comment) = 0;
    virtual QCoro::Task<void> deleteComment(QString examId, qint64 questionId, QString commentId) = 0;
    virtual QCoro::Task<void> updateComment(QString examId, qint64 questionId, QString commentId, QString newText) = 0;
    // The exam's complete question list, again whenever it changes. Backends without
    // live data give a stream that never delivers.
    virtual QuestionStream watchQuestions(QString examId) = 0;
    // Drops whatever the backend keeps locally; nothing for backends without a cache.
    virtual QCoro::Task<void> clearCache() = 0;
    virtual QCoro::Task<void> deleteAllQuestionsForExam(QString examId) = 0;
    // May answer questions of a related exam id where the backend delegates.
    virtual QCoro::Task<QuestionList> searchQuestions(QString examId, QuestionSearchFilter filter) = 0;
    // Without filters. An overload, not a default argument: GCC 12 destroys a braced
    // default argument of a call inside co_await twice.
    QCoro::Task<QuestionList> searchQuestions(const QString &examId)
    {
        const QuestionSearchFilter none;
        return searchQuestions(examId, none);
    }

protected:
    // A stream that never delivers a list.
    static QuestionStream silentStream() { return std::make_shared<Watch<QuestionList>>(); }
};
