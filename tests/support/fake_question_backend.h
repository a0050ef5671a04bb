#pragma once

#include "core/errors.h"
#include "services/database_service.h"

#include <QCoro/QCoroTimer>
#include <QStringList>
#include <map>

// Lets other coroutines run before going on, as a real store or peer would.
inline QCoro::Task<> yieldOnce()
{
    co_await QCoro::sleepFor(std::chrono::milliseconds(1));
}

// The question storage of every exam in memory, keyed by the stored key text; reads,
// listings and saves yield first, so overlapping saves interleave as against a peer.
// A save is filed under the exam it is routed to, its own exam id only stored.
class FakeQuestionBackend : public QuestionBackend {
public:
    std::map<QString, QStringList> extraKeys; // keys listed besides the saved ones
    // A question without an exam id is kept under "(empty)".
    std::map<QString, std::map<QString, Question>> stored;
    bool failKeyListing = false;
    bool failReads = false;
    bool failSaves = false;
    QStringList calls; // "get <key>", "comment <text>"

    QCoro::Task<std::optional<Question>> getQuestion(QString key, QString examId) override
    {
        calls << QStringLiteral("get ") + key;
        co_await yieldOnce();
        if (failReads)
            throw NetworkError(QStringLiteral("HTTP 503"), 503);
        const auto &exam = stored[examId];
        const auto it = exam.find(key);
        co_return it == exam.end() ? std::nullopt : std::optional(it->second);
    }
    QCoro::Task<QStringList> getQuestionKeys(QString examId) override
    {
        co_await yieldOnce();
        if (failKeyListing)
            throw AppError(QStringLiteral("[firebase_database/unavailable] offline"));
        QStringList keys = extraKeys[examId];
        for (const auto &entry : stored[examId])
            keys << entry.first;
        co_return keys;
    }
    QCoro::Task<void> saveQuestion(Question question) override
    {
        const QString examId = question.examId;
        co_await saveQuestionTo(examId, std::move(question));
    }
    QCoro::Task<void> saveQuestionTo(QString examId, Question question) override
    {
        co_await yieldOnce();
        if (failSaves)
            throw NetworkError(QStringLiteral("Permission denied"), 401);
        stored[examId.isEmpty() ? QStringLiteral("(empty)") : examId][QString::number(question.id)] = question;
    }
    QCoro::Task<void> deleteQuestion(QString examId, qint64 id) override
    {
        stored[examId].erase(QString::number(id));
        co_return;
    }
    QCoro::Task<void> addComment(QString, qint64, Comment comment) override
    {
        calls << QStringLiteral("comment ") + comment.text;
        co_return;
    }
    QCoro::Task<void> deleteComment(QString, qint64, QString) override { co_return; }
    QCoro::Task<void> updateComment(QString, qint64, QString, QString) override { co_return; }
};
