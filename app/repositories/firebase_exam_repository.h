#pragma once

#include "core/clock.h"
#include "repositories/exam_repository.h"

#include <QString>
#include <chrono>
#include <functional>
#include <memory>

class HttpClient;
class RealtimeDatabase;

// The REST base address of the realtime database from the build settings, without
// trailing "/"; empty when the local stand-in serves.
QString firebaseRestBase();
// A configured address as the key listing uses it: trailing "/" dropped.
QString firebaseRestBase(QString setting);

// Questions in the realtime JSON database: one node per question under the exam id
// ("<exam>/<key>"), an index of approved keys ("approvedKeys/<exam>/<key>": true) and
// the discussions in their own tree ("discussions/<exam>/<question>/<push key>").
// Keys are listed with a shallow read so that listing never downloads questions;
// searching is handed to the hosted-Postgres backend, then the worker backend.
// Nothing is cached. Exam ids, keys and comment ids are checked (ExamPaths) before
// anything is read or written.
class FirebaseExamRepository : public ExamRepository {
public:
    // Makes a fresh repository of another backend; empty when that backend is absent.
    using RepositoryMaker = std::function<std::shared_ptr<ExamRepository>()>;

    struct Options {
        // Scheme and host of the same database, no trailing slash. Empty: keys are
        // listed through the database's own shallow read.
        QString restBase = firebaseRestBase();
        HttpClient *http = nullptr;   // null: the shared client
        Sleeper *sleeper = nullptr;   // the pause before the save's read-back
        RepositoryMaker supabaseSearch;
        RepositoryMaker mongoSearch;
    };

    static constexpr std::chrono::milliseconds readBackDelay{500};
    static constexpr int approvalBatchSize = 500;
    // Exam id used when a saved question has none.
    static inline const QString defaultExamId = QStringLiteral("cisco-200-301");

    explicit FirebaseExamRepository(std::shared_ptr<RealtimeDatabase> database);
    FirebaseExamRepository(std::shared_ptr<RealtimeDatabase> database, Options options);
    ~FirebaseExamRepository() override;

    QCoro::Task<std::optional<Question>> getQuestion(QString questionKey, QString examId) override;
    QCoro::Task<QStringList> getQuestionKeys(QString examId) override;
    // The shallow read alone, without the approved-key fallback, which lists only part.
    QCoro::Task<QStringList> getQuestionKeysStrict(QString examId) override;
    QCoro::Task<QStringList> getApprovedQuestionKeys(QString examId, std::optional<int> limit = std::nullopt) override;
    QCoro::Task<void> saveQuestion(Question question) override;
    // Under examId + "/" + key; the question's own exam id is only a stored field.
    QCoro::Task<void> saveQuestionTo(QString examId, Question question) override;
    QCoro::Task<void> deleteQuestion(QString examId, qint64 questionId) override;
    QCoro::Task<void> updateApprovalStatus(QString examId, QStringList questionKeys, bool approved) override;
    QCoro::Task<void> updateAllApprovalStatus(QString examId, bool approved) override;
    QCoro::Task<void> addComment(QString examId, qint64 questionId, Comment comment) override;
    QCoro::Task<void> deleteComment(QString examId, qint64 questionId, QString commentId) override;
    QCoro::Task<void> updateComment(QString examId, qint64 questionId, QString commentId, QString newText) override;
    QuestionStream watchQuestions(QString examId) override;
    QCoro::Task<void> clearCache() override;
    QCoro::Task<void> deleteAllQuestionsForExam(QString examId) override;
    QCoro::Task<QuestionList> searchQuestions(QString examId, QuestionSearchFilter filter) override;
    using ExamRepository::searchQuestions;

    // A stored question node as a Question; the id comes from the key. Throws
    // TypeFailure for a node that is not a map or a field of the wrong kind.
    static Question _mapMapToQuestion(const Json &node, const QString &questionKey, const QString &examId);

    RealtimeDatabase &database() const { return *m_database; }

private:
    QCoro::Task<QList<Comment>> _fetchDiscussion(QString examId, QString questionKey);
    QCoro::Task<QStringList> _getQuestionKeysFallback(QString examId);
    // nullopt when the service answered another status than 200 (logged).
    QCoro::Task<std::optional<QStringList>> shallowKeysOverRest(QString examId);
    QCoro::Task<std::optional<QString>> idToken();
    static QCoro::Task<QuestionList> searchWith(RepositoryMaker maker, QString backend, QString examId,
                                                QuestionSearchFilter filter);

    std::shared_ptr<RealtimeDatabase> m_database;
    Options m_options;
};
