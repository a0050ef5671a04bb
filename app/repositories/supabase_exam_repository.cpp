#include "repositories/supabase_exam_repository.h"

#include "core/errors.h"
#include "core/redaction.h"
#include "services/log_service.h"

#include <QRegularExpression>
#include <algorithm>

namespace {

QString describe(const std::exception &error)
{
    if (const auto *app = dynamic_cast<const AppError *>(&error))
        return redactSecrets(app->message());
    return redactSecrets(QString::fromUtf8(error.what()));
}

// A key as a decimal integer; "q4" and "x" are not.
std::optional<qint64> decimalId(const QString &key)
{
    static const QRegularExpression integer(QStringLiteral("^[+-]?[0-9]+$"));
    if (!integer.match(key).hasMatch())
        return std::nullopt;
    bool ok = false;
    const qint64 id = key.toLongLong(&ok);
    return ok ? std::optional<qint64>(id) : std::nullopt;
}

} // namespace

QCoro::Task<std::optional<Question>> SupabaseExamRepository::getQuestion(QString questionKey, QString examId)
{
    co_return co_await m_service.getQuestion(std::move(questionKey), std::move(examId));
}

QCoro::Task<QStringList> SupabaseExamRepository::getQuestionKeys(QString examId)
{
    co_return co_await m_service.getQuestionKeys(std::move(examId));
}

QCoro::Task<QStringList> SupabaseExamRepository::getQuestionKeysStrict(QString examId)
{
    co_return co_await m_service.getQuestionKeysStrict(std::move(examId));
}

QCoro::Task<bool> SupabaseExamRepository::hasQuestion(QString questionKey, QString examId)
{
    co_return co_await m_service.hasQuestion(std::move(questionKey), std::move(examId));
}

QCoro::Task<QStringList> SupabaseExamRepository::readApprovedKeys(QString examId, std::optional<int> limit)
{
    SupabaseClient &client = m_service.getClientForExam(examId);
    const QString filter = SupabaseService::buildExamIdOrFilter(examId);
    const std::function<PostgrestQuery()> page = [&client, &filter] {
        PostgrestQuery query = client.from(QStringLiteral("questions"));
        query.select(QStringLiteral("id")).orFilter(filter).eq(QStringLiteral("is_approved"), true).order(QStringLiteral("id"));
        return query;
    };
    const std::optional<qint64> rowLimit = limit ? std::optional<qint64>(*limit) : std::nullopt;
    const Json rows = co_await SupabaseService::readAllPages(page, rowLimit);
    QStringList keys;
    for (const Json &row : rows)
        if (row.is_object() && row.contains("id") && !row["id"].is_null())
            keys << textOf(row["id"]);
    co_return keys;
}

QCoro::Task<QStringList> SupabaseExamRepository::getApprovedQuestionKeys(QString examId, std::optional<int> limit)
{
    LogService::log(QStringLiteral("🔍 [Supabase] Fetching approved question keys (limit: %1)...")
                        .arg(limit ? QString::number(*limit) : QStringLiteral("null")));
    try {
        co_return co_await readApprovedKeys(examId, limit);
    } catch (const std::exception &error) {
        LogService::log(QStringLiteral("❌ [Supabase] getApprovedQuestionKeys error: ") + describe(error));
    }
    // The interface's own answer: the first keys of the full listing.
    co_return co_await ExamRepository::getApprovedQuestionKeys(examId, limit);
}

QCoro::Task<void> SupabaseExamRepository::saveQuestion(Question question)
{
    co_await m_service.saveQuestion(std::move(question));
}

QCoro::Task<void> SupabaseExamRepository::saveQuestionTo(QString examId, Question question)
{
    co_await m_service.saveQuestion(std::move(question), std::move(examId));
}

QCoro::Task<std::optional<qint64>> SupabaseExamRepository::largestStoredId(QString examId)
{
    co_return co_await m_service.largestQuestionId(std::move(examId));
}

QCoro::Task<void> SupabaseExamRepository::deleteQuestion(QString examId, qint64 questionId)
{
    co_await m_service.deleteQuestion(std::move(examId), questionId);
}

QCoro::Task<void> SupabaseExamRepository::updateApprovalStatus(QString examId, QStringList questionKeys, bool approved)
{
    QList<qint64> ids;
    for (const QString &key : std::as_const(questionKeys))
        if (const std::optional<qint64> id = decimalId(key))
            ids << *id;
    if (ids.isEmpty())
        co_return;
    co_await m_service.updateApprovalStatus(std::move(examId), std::move(ids), approved);
}

QCoro::Task<void> SupabaseExamRepository::updateAllApprovalStatus(QString examId, bool approved)
{
    co_await m_service.updateAllApprovalStatus(std::move(examId), approved);
}

QCoro::Task<void> SupabaseExamRepository::addComment(QString examId, qint64 questionId, Comment comment)
{
    co_await m_service.addComment(std::move(examId), questionId, std::move(comment));
}

QCoro::Task<void> SupabaseExamRepository::deleteComment(QString examId, qint64, QString commentId)
{
    co_await m_service.deleteComment(std::move(examId), std::move(commentId));
}

QCoro::Task<void> SupabaseExamRepository::updateComment(QString examId, qint64, QString commentId, QString newText)
{
    co_await m_service.updateComment(std::move(examId), std::move(commentId), std::move(newText));
}

ExamRepository::QuestionStream SupabaseExamRepository::watchQuestions(QString) { return silentStream(); }

QCoro::Task<void> SupabaseExamRepository::clearCache() { co_return; }

QCoro::Task<void> SupabaseExamRepository::deleteAllQuestionsForExam(QString examId)
{
    co_await m_service.deleteAllQuestionsForExam(std::move(examId));
}

QCoro::Task<ExamRepository::QuestionList> SupabaseExamRepository::searchQuestions(QString examId, QuestionSearchFilter filter)
{
    co_return co_await m_service.searchQuestions(std::move(examId), filter.hasImage, filter.questionNumber, filter.type,
                                                 filter.keyword, filter.topic);
}
