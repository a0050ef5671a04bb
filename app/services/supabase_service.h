#pragma once

#include "models/question.h"
#include "platform/supabase_client.h"

#include <QCoro/QCoroTask>
#include <QDateTime>
#include <QList>
#include <QString>
#include <QStringList>
#include <functional>
#include <memory>
#include <optional>

class HttpClient;

// The gateway to the two hosted-Postgres projects: A (auth, profiles, the CCNA bank,
// the video function and bucket, semantic search) and B (every other Cisco exam).
// Instances hold nothing; the two clients are shared by all of them.
class SupabaseService {
public:
    // Stored cloud-model keys, then the single key (ApiKeyService's two reads).
    using KeyListProvider = std::function<QCoro::Task<QStringList>()>;
    using KeyProvider = std::function<QCoro::Task<std::optional<QString>>()>;
    // The signed-in account's Firebase ID token, or none.
    using IdTokenProvider = std::function<QCoro::Task<std::optional<QString>>()>;

    // Makes client A once from the build settings; later calls do nothing.
    static QCoro::Task<void> initialize();
    // Replaces both clients (tests; also lets the host inject its HTTP client). Null
    // brings back the build-settings clients on next use.
    static void setClients(std::shared_ptr<SupabaseClient> a, std::shared_ptr<SupabaseClient> b);
    static void setApiKeyProviders(KeyListProvider userKeys, KeyProvider userKey);
    static void setIdTokenProvider(IdTokenProvider provider);
    // Gemini's base address; empty gives the public endpoint.
    static void setGeminiApiUrl(QString url);
    static void setHttpClient(HttpClient *http);
    // Whether the signed-in caller may change roles and manual approval of existing
    // profiles (administrators). Without it, upsertProfile leaves both as stored.
    static void setProfileAdminCheck(std::function<bool()> callerMayChangeAccess);

    SupabaseClient &_client() const;
    SupabaseClient &clientB() const;
    SupabaseClient &getClientForExam(const QString &examId) const;
    // The same clients, held: a read that outlives a screen keeps its client even when
    // setClients replaces it meanwhile.
    std::shared_ptr<SupabaseClient> sharedClientA() const;
    std::shared_ptr<SupabaseClient> sharedClientB() const;
    std::shared_ptr<SupabaseClient> sharedClientForExam(const QString &examId) const;

    static bool isSecondaryExam(const QString &examId);
    static QString normalizeSecondaryExamId(const QString &examId);
    // The exam_id values rows of one exam may carry, in order, without repeats.
    static QStringList examIdVariants(const QString &examId);
    // Those values as an or-filter over exam_id, each value quoted.
    static QString buildExamIdOrFilter(const QString &examId);

    // [{"id": "supabase-<exam>", "count": n}], sorted by id.
    QCoro::Task<Json> fetchSecondaryDbExams();

    std::optional<SupabaseUser> currentUser() const;
    QCoro::Task<void> signInWithIdToken(QString idToken, std::optional<QString> accessToken = std::nullopt);
    QCoro::Task<void> signInAnonymously();
    QCoro::Task<void> signOut();
    QCoro::Task<void> upsertProfile(QString uid, QString role, std::optional<QString> email = std::nullopt,
                                    bool isManualApproved = false);

    QCoro::Task<bool> generateAiVideo(QString questionId, QString langCode);
    QCoro::Task<std::optional<QString>> createSignedVideoUrl(QString urlOrPath);
    QCoro::Task<std::optional<QList<double>>> getEmbedding(QString text);
    QCoro::Task<Json> semanticSearchQuestions(QString targetExamId, QList<double> queryEmbedding);

    // Question rows.
    QCoro::Task<std::optional<Question>> getQuestion(QString key, QString examId);
    QCoro::Task<QStringList> getQuestionKeys(QString examId);
    // The same listing and lookup, passing failures on instead of answering empty.
    QCoro::Task<QStringList> getQuestionKeysStrict(QString examId);
    QCoro::Task<bool> hasQuestion(QString key, QString examId);
    // Upserted on the project of `examId` (the exam the question was read from), else of
    // the question's own exam id; the row's `exam_id` comes from the question's own.
    QCoro::Task<void> saveQuestion(Question question, QString examId = QString());
    // The largest `id` in the exam's project (ids are unique per project); a failed
    // read throws.
    QCoro::Task<std::optional<qint64>> largestQuestionId(QString examId);
    // Sets only `explanation_status` (and `is_approved`, when given) of the row with
    // that id, on the project of `examId`.
    QCoro::Task<void> updateExplanationStatus(QString examId, qint64 questionId, QString status,
                                              std::optional<bool> approved = std::nullopt);
    QCoro::Task<void> deleteQuestion(QString examId, qint64 questionId);
    QCoro::Task<void> updateApprovalStatus(QString examId, QList<qint64> ids, bool approved);
    QCoro::Task<void> updateAllApprovalStatus(QString examId, bool approved);
    QCoro::Task<void> deleteAllQuestionsForExam(QString examId);
    QCoro::Task<void> addComment(QString examId, qint64 questionId, Comment comment);
    QCoro::Task<void> deleteComment(QString examId, QString commentId);
    QCoro::Task<void> updateComment(QString examId, QString commentId, QString newText);
    QCoro::Task<QList<Question>> searchQuestions(QString examId, std::optional<bool> hasImage = std::nullopt,
                                                 std::optional<qint64> questionNumber = std::nullopt,
                                                 std::optional<QuestionType> type = std::nullopt,
                                                 std::optional<QString> keyword = std::nullopt,
                                                 std::optional<qint64> topic = std::nullopt);

    // A questions row as read; throws TypeFailure on a value of the wrong kind.
    static Question parseQuestion(const Json &row);
    // The row saveQuestion writes, stamped with now.
    static Json questionRow(const Question &question, const QDateTime &now = QDateTime::currentDateTime());

    // Reads pages of 1000 (offset 0, 1000, ...) until a short page, or until `limit` rows
    // (the last page then asks only for what is missing); build makes the query for one
    // page. Pass a named std::function, not a lambda temporary: GCC 12 destroys such a
    // temporary twice when the call sits inside co_await.
    static constexpr qint64 kPageSize = 1000;
    static QCoro::Task<Json> readAllPages(std::function<PostgrestQuery()> build, std::optional<qint64> limit);
    static QCoro::Task<Json> readAllPages(std::function<PostgrestQuery()> build)
    {
        return readAllPages(std::move(build), std::nullopt);
    }

private:
    QCoro::Task<void> upsertProfileRow(QString id, std::optional<QString> email, QString role, bool isManualApproved);
};
