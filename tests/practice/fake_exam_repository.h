/*
 * Answers the practice page from two containers, one for the order of keys and one for the
 * questions, which the write methods change in place. Some calls are recorded for later checks,
 * and gates and failure switches let a test delay or break them. Writes never reach the live
 * stream by themselves: a test that wants the page to see a change there has to set it on stream.
 */
#pragma once

#include "core/errors.h"
#include "support/null_exam_repository.h"

#include <QMap>
#include <QSet>
#include <memory>

// A question backend in memory: keys in listing order, questions by key, a live
// stream the test feeds, and gates that hold a question fetch until the test opens them.
class FakeExamRepository : public NullExamRepository {
public:
    // Independent of questions: a key listed here without an entry there is still offered, and
    // fetching it yields no question.
    QStringList keys;
    QMap<QString, Question> questions;
    // Affects getQuestion alone, and is checked after the gate, so a held fetch can still be made
    // to fail before it is opened.
    QSet<QString> failingKeys;
    bool failWrites = false; // deletions and approval changes throw
    QMap<QString, std::shared_ptr<Watch<bool>>> gates;
    QuestionStream stream = std::make_shared<Watch<QuestionList>>();

    // The limit of the latest getApprovedQuestionKeys call; empty both before the first call and
    // after one without a limit.
    std::optional<int> approvedLimit;
    QList<QStringList> approvals; // keys of each updateApprovalStatus call
    // Filled as each fetch starts, so it includes repeated, held and failing ones.
    QStringList fetched;

    // Makes the fetch of `key` wait until open(key).
    void hold(const QString &key) { gates.insert(key, std::make_shared<Watch<bool>>()); }
    // Call only for a held key, as take() gives a null pointer for others. The gate is removed
    // before it fires, so later fetches of the key run straight through.
    void open(const QString &key) { gates.take(key)->set(true); }

    QCoro::Task<std::optional<Question>> getQuestion(QString key, QString) override
    {
        fetched.append(key);
        // This local pointer keeps the gate alive while the fetch is suspended, since open() takes
        // it out of the map.
        if (const auto gate = gates.value(key)) {
            auto opened = gate->next();
            co_await opened;
        }
        if (failingKeys.contains(key))
            throw NetworkError(QStringLiteral("backend unreachable"));
        if (!questions.contains(key))
            co_return std::nullopt;
        co_return Question(questions.value(key));
    }
    QCoro::Task<QStringList> getQuestionKeys(QString) override { co_return QStringList(keys); }
    QCoro::Task<QStringList> getApprovedQuestionKeys(QString, std::optional<int> limit) override
    {
        approvedLimit = limit;
        QStringList approved;
        for (const QString &key : keys) {
            // The limit counts approved keys, not listed ones: with "1", "3" and "5" approved and
            // a limit of 2 the result is "1" and "3". A limit of 0 gives none.
            if (questions.value(key).isApproved && (!limit || approved.size() < *limit))
                approved.append(key);
        }
        co_return approved;
    }
    QCoro::Task<void> saveQuestion(Question question) override
    {
        const QString key = QString::number(question.id);
        // Saving a known id replaces the question but keeps its place in the listing; a new id
        // goes to the end.
        if (!keys.contains(key))
            keys.append(key);
        questions.insert(key, question);
        co_return;
    }
    QCoro::Task<void> deleteQuestion(QString, qint64 questionId) override
    {
        // Comes before any change, so a refused deletion leaves both containers as they were.
        failIfAsked();
        keys.removeAll(QString::number(questionId));
        questions.remove(QString::number(questionId));
        co_return;
    }
    QCoro::Task<void> updateApprovalStatus(QString, QStringList questionKeys, bool approved) override
    {
        failIfAsked();
        approvals.append(questionKeys);
        // Unknown keys are skipped because operator[] would insert a default question for them.
        // They still appear in approvals.
        for (const QString &key : questionKeys)
            if (questions.contains(key))
                questions[key].isApproved = approved;
        co_return;
    }
    QCoro::Task<void> updateAllApprovalStatus(QString, bool approved) override
    {
        failIfAsked();
        for (Question &question : questions)
            question.isApproved = approved;
        co_return;
    }
    QuestionStream watchQuestions(QString) override { return stream; }
    QCoro::Task<void> deleteAllQuestionsForExam(QString) override
    {
        failIfAsked();
        keys.clear();
        questions.clear();
        co_return;
    }

private:
    // Called inside coroutines, so the error travels in the task and surfaces where it is awaited,
    // not at the call.
    void failIfAsked() const
    {
        if (failWrites)
            throw NetworkError(QStringLiteral("Permission denied"));
    }
};

// A single-choice question whose correct answer is option 0.
inline Question practiceQuestion(qint64 id, bool approved = true)
{
    Question question;
    question.id = id;
    // The same id as ExamSession::defaultExam; change the two together.
    question.examId = QStringLiteral("cisco-200-301");
    question.title = QStringLiteral("Question %1").arg(id);
    question.options = QStringList{QStringLiteral("right"), QStringLiteral("wrong")};
    question.correctAnswer = Json(0);
    question.isApproved = approved;
    return question;
}
