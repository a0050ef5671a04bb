#pragma once

#include "core/json.h"
#include "core/watch.h"
#include "models/app_user.h"
#include "models/question.h"

#include <QCoro/QCoroTask>
#include <QDateTime>
#include <QString>
#include <QStringList>
#include <functional>
#include <memory>
#include <optional>

class RealtimeDatabase;
class Clock;

// What the question facade needs of the backend that holds an exam's questions; the
// signatures are those of the exam repositories, so any of them can be routed here
// through routeTo().
class QuestionBackend {
public:
    virtual ~QuestionBackend() = default;
    virtual QCoro::Task<std::optional<Question>> getQuestion(QString questionKey, QString examId) = 0;
    virtual QCoro::Task<QStringList> getQuestionKeys(QString examId) = 0;
    // Every key or a failure, never a partial list; by default the listing above.
    virtual QCoro::Task<QStringList> getQuestionKeysStrict(QString examId);
    // Whether the key or, for digits, "q" + key is stored; a failed read throws.
    virtual QCoro::Task<bool> hasQuestion(QString questionKey, QString examId);
    virtual QCoro::Task<void> saveQuestion(Question question) = 0;
    // Saved in the place `examId` names; by default where the question's own exam id does.
    virtual QCoro::Task<void> saveQuestionTo(QString examId, Question question);
    // The largest id where new ids must be unique beyond the exam; by default none.
    virtual QCoro::Task<std::optional<qint64>> largestStoredId(QString examId);
    virtual QCoro::Task<void> deleteQuestion(QString examId, qint64 questionId) = 0;
    virtual QCoro::Task<void> addComment(QString examId, qint64 questionId, Comment comment) = 0;
    virtual QCoro::Task<void> deleteComment(QString examId, qint64 questionId, QString commentId) = 0;
    virtual QCoro::Task<void> updateComment(QString examId, qint64 questionId, QString commentId, QString newText) = 0;
};

// Routes to any repository type with the same operations (the exam repositories).
template<typename Repository>
class RoutedQuestionBackend : public QuestionBackend {
public:
    explicit RoutedQuestionBackend(std::shared_ptr<Repository> repository) : m_repository(std::move(repository)) {}
    QCoro::Task<std::optional<Question>> getQuestion(QString key, QString examId) override
    {
        return m_repository->getQuestion(std::move(key), std::move(examId));
    }
    QCoro::Task<QStringList> getQuestionKeys(QString examId) override { return m_repository->getQuestionKeys(std::move(examId)); }
    QCoro::Task<QStringList> getQuestionKeysStrict(QString examId) override
    {
        return m_repository->getQuestionKeysStrict(std::move(examId));
    }
    QCoro::Task<bool> hasQuestion(QString key, QString examId) override
    {
        return m_repository->hasQuestion(std::move(key), std::move(examId));
    }
    QCoro::Task<void> saveQuestion(Question question) override { return m_repository->saveQuestion(std::move(question)); }
    QCoro::Task<void> saveQuestionTo(QString examId, Question question) override
    {
        return m_repository->saveQuestionTo(std::move(examId), std::move(question));
    }
    QCoro::Task<std::optional<qint64>> largestStoredId(QString examId) override
    {
        return m_repository->largestStoredId(std::move(examId));
    }
    QCoro::Task<void> deleteQuestion(QString examId, qint64 questionId) override
    {
        return m_repository->deleteQuestion(std::move(examId), questionId);
    }
    QCoro::Task<void> addComment(QString examId, qint64 questionId, Comment comment) override
    {
        return m_repository->addComment(std::move(examId), questionId, std::move(comment));
    }
    QCoro::Task<void> deleteComment(QString examId, qint64 questionId, QString commentId) override
    {
        return m_repository->deleteComment(std::move(examId), questionId, std::move(commentId));
    }
    QCoro::Task<void> updateComment(QString examId, qint64 questionId, QString commentId, QString newText) override
    {
        return m_repository->updateComment(std::move(examId), questionId, std::move(commentId), std::move(newText));
    }

private:
    std::shared_ptr<Repository> m_repository;
};

template<typename Repository>
std::shared_ptr<QuestionBackend> routeTo(std::shared_ptr<Repository> repository)
{
    return std::make_shared<RoutedQuestionBackend<Repository>>(std::move(repository));
}

// The gateway to the realtime database's user records, system configuration, per-role
// defaults and application configuration, and the backend-independent facade for single
// questions and comments. A light object: every instance made with the defaults is
// equivalent; the root sets the defaults once.
//
// Plain reads and writes pass database failures on; only the reads that feed settings
// (isCloudRunEnabled, the agent-backend stream, the global AI settings) fall back.
// Streams are returned at once: each opens its own database listener, which ends when
// the last holder of the returned pointer lets go.
class DatabaseService {
public:
    // The question backend of an exam (the repository factory's choice, without sync).
    using BackendResolver = std::function<std::shared_ptr<QuestionBackend>(const QString &examId)>;
    template<typename T>
    using Stream = std::shared_ptr<Watch<T>>;

    static inline const QString fallbackExamId = QStringLiteral("cisco-200-301");

    // Null arguments use the defaults set below; a missing default throws StateError
    // on use (settings reads fall back instead).
    explicit DatabaseService(std::shared_ptr<RealtimeDatabase> database = nullptr, BackendResolver backends = {},
                             Clock *clock = nullptr);

    static void setDefaultDatabase(std::shared_ptr<RealtimeDatabase> database);
    static std::shared_ptr<RealtimeDatabase> defaultDatabase();
    static void setDefaultBackendResolver(BackendResolver resolver);

    // The value "systemConfig" reads as while the node is missing.
    static Json defaultSystemConfig();

    // User records.
    Stream<std::optional<Json>> getUserStream(const QString &uid);
    QCoro::Task<std::optional<Json>> getUserData(QString uid);
    QCoro::Task<void> updateUserInfo(QString uid, Json data);
    QCoro::Task<void> updateUserExpiryDate(QString uid, std::optional<QDateTime> expiryDate);
    QCoro::Task<void> updateUserRole(QString uid, UserRole role);
    QCoro::Task<void> updateUserAllowedPlatforms(QString uid, QStringList platforms);
    QCoro::Task<void> updateUserAllowedDatabases(QString uid, QStringList databases);
    QCoro::Task<void> updateUserBioAuthRequirement(QString uid, bool required);
    QCoro::Task<void> deleteUser(QString uid);

    // Configuration.
    QCoro::Task<Json> getSystemConfig();
    Stream<Json> getSystemConfigStream();
    QCoro::Task<void> updateSystemConfig(Json data);
    QCoro::Task<std::optional<Json>> getRestrictedDefaults(UserRole role);
    Stream<std::optional<Json>> getRestrictedDefaultsStream(UserRole role);
    QCoro::Task<void> updateRestrictedDefaults(UserRole role, Json data);
    QCoro::Task<QStringList> getTestDevices();
    QCoro::Task<void> registerTestDevice(QString deviceId, QString label);
    QCoro::Task<bool> isCloudRunEnabled();
    Stream<bool> enableAdkCloudRunStream();
    QCoro::Task<void> setEnableAdkCloudRun(bool enabled);
    QCoro::Task<std::optional<Json>> getGlobalAiConfig();
    QCoro::Task<void> setGlobalAiConfig(QString fallbackModel, qint64 maxTokens, QString primaryModel, double temperature);

    // Questions and comments, routed to the exam's backend.
    QCoro::Task<std::optional<Question>> getQuestion(QString questionKey, QString examId);
    QCoro::Task<QStringList> getQuestionKeys(QString examId);
    // Routed by the question's own exam id; see saveQuestionTo.
    QCoro::Task<Question> saveQuestion(Question question, bool keepNumberEmpty = false);
    // Routed by `examId`, the exam the caller read the question from (a screen's exam);
    // the question's own exam id is only stored. A new question (id -1) first gets the
    // next free id of that exam, under a per-exam lock so that concurrent saves never
    // share one, checked free where it will be written; without a number it also gets
    // one from that id, unless keepNumberEmpty. Returns the question as stored.
    QCoro::Task<Question> saveQuestionTo(QString examId, Question question, bool keepNumberEmpty = false);
    QCoro::Task<void> deleteQuestion(QString examId, qint64 questionId);
    QCoro::Task<void> addCommentToQuestion(QString examId, qint64 questionId, Comment comment);
    QCoro::Task<void> updateComment(QString examId, qint64 questionId, QString commentId, QString newText);
    QCoro::Task<void> deleteComment(QString examId, qint64 questionId, QString commentId);

    // The id a new question of an exam gets from the keys listed there: the largest
    // numeric key plus one, else the exam code's digits + "00001" (200-301 gives
    // 20030100001), else 10001.
    static qint64 nextQuestionId(const QString &examId, const QStringList &keys);
    // The time-based id used when the keys cannot be listed: the time in milliseconds
    // modulo 1,000,000, but never 0.
    static qint64 fallbackQuestionId(qint64 msecsSinceEpoch);

private:
    RealtimeDatabase &database() const;
    std::shared_ptr<QuestionBackend> backendFor(const QString &examId) const;
    QCoro::Task<Question> _withNewId(Question question, QString examId, QuestionBackend &backend, bool keepNumberEmpty);

    std::shared_ptr<RealtimeDatabase> m_database;
    BackendResolver m_backends;
    Clock *m_clock;
};
