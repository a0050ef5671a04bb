#pragma once

#include "core/async_mutex.h"
#include "repositories/exam_repository.h"

#include <QByteArray>
#include <QString>
#include <memory>
#include <optional>

class MongoDBWorkerService;
class SecureStore;

// The document-database backend: every read and write goes through the worker proxy,
// and questions read through it are kept on the device in an encrypted file cache
// (one "<id>.enc" per question: 16-byte IV, then AES-256-CTR over the PKCS7-padded
// question map) until a write through here replaces or removes them. The worker holds
// one bank, so the exam id chooses this backend but never narrows its key lists.
//
// Only keys of the form "q" + digits or digits are cached; any other key is fetched
// every time, so a key never becomes a path outside the cache folder.
class MongoExamRepository : public ExamRepository {
public:
    // Secure-store name of the cache key (base64url of 32 random bytes).
    static inline const QString cacheKeyName = QStringLiteral("bsfba_uvail_zyt");

    // "question_cache" in the documents folder.
    static QString defaultCacheDirectory();

    MongoExamRepository(std::shared_ptr<MongoDBWorkerService> worker, std::shared_ptr<SecureStore> store,
                        QString cacheDirectory = defaultCacheDirectory());

    QCoro::Task<std::optional<Question>> getQuestion(QString questionKey, QString examId) override;
    QCoro::Task<QStringList> getQuestionKeys(QString examId) override;
    QCoro::Task<QStringList> getQuestionKeysStrict(QString examId) override;
    QCoro::Task<bool> hasQuestion(QString questionKey, QString examId) override;
    QCoro::Task<QStringList> getApprovedQuestionKeys(QString examId, std::optional<int> limit = std::nullopt) override;
    QCoro::Task<void> saveQuestion(Question question) override;
    QCoro::Task<void> deleteQuestion(QString examId, qint64 questionId) override;
    QCoro::Task<void> updateApprovalStatus(QString examId, QStringList questionKeys, bool approved) override;
    QCoro::Task<void> updateAllApprovalStatus(QString examId, bool approved) override;
    // All three always fail with the disabled client's error: the worker has no comment actions.
    QCoro::Task<void> addComment(QString examId, qint64 questionId, Comment comment) override;
    QCoro::Task<void> deleteComment(QString examId, qint64 questionId, QString commentId) override;
    QCoro::Task<void> updateComment(QString examId, qint64 questionId, QString commentId, QString newText) override;
    QuestionStream watchQuestions(QString examId) override;
    // Never fails; the cache key stays.
    QCoro::Task<void> clearCache() override;
    // Clears the cache, then fails with the disabled client's error: the worker keeps
    // its documents.
    QCoro::Task<void> deleteAllQuestionsForExam(QString examId) override;
    // Straight to the worker; searches never use the cache.
    QCoro::Task<QuestionList> searchQuestions(QString examId, QuestionSearchFilter filter = {}) override;

    const QString &cacheDirectory() const { return m_cacheDirectory; }

private:
    QCoro::Task<void> _initEncryption();
    // The file of a cache name, creating the folder; nullopt for a name that is not
    // digits or "q" + digits.
    std::optional<QString> _getCacheFile(const QString &name) const;
    QCoro::Task<std::optional<Question>> _getCachedQuestion(QString id);
    // Whether the question's file holds it now; a failure is logged, never thrown, and
    // leaves the file that was there. Written on the writers' thread, in turn with the
    // other writes and removals of the file.
    QCoro::Task<bool> _saveToCache(Question question);
    // In its turn after the writes of the file asked for before. A file that cannot go
    // is served until the next clear: its failure is nothing to tell the caller.
    QCoro::Task<void> removeCacheFile(QString name) const;

    std::shared_ptr<MongoDBWorkerService> m_worker;
    std::shared_ptr<SecureStore> m_store;
    QString m_cacheDirectory;
    std::optional<QByteArray> m_key;
    AsyncMutex m_keyLock;
};
