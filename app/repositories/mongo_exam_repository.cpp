#include "repositories/mongo_exam_repository.h"

#include "services/log_service.h"
#include "services/mongodb_worker_service.h"

#include "core/aes_ctr.h"
#include "core/aes_gcm.h"
#include "core/async.h"
#include "core/errors.h"
#include "core/secure_store.h"
#include "core/whole_file.h"

#include <QCoro/QCoroFuture>

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QRegularExpression>
#include <QStandardPaths>

namespace {

QString describeFailure(const std::exception &error)
{
    if (const auto *app = dynamic_cast<const AppError *>(&error))
        return app->message();
    return QString::fromUtf8(error.what());
}

QString flag(bool value) { return value ? QStringLiteral("true") : QStringLiteral("false"); }

// Cache names come from question keys; only these can never leave the cache folder.
bool isCacheName(const QString &name)
{
    static const QRegularExpression pattern(QStringLiteral("^q?[0-9]+$"));
    return pattern.match(name).hasMatch();
}

// A key's id: one leading "q" dropped and the rest read as a decimal integer; a key
// that is not one stays as it is.
Json idOfKey(const QString &key)
{
    static const QRegularExpression integer(QStringLiteral("^[+-]?[0-9]+$"));
    const QString rest = key.startsWith(QLatin1Char('q')) ? key.mid(1) : key;
    bool ok = false;
    const qint64 id = integer.match(rest).hasMatch() ? rest.toLongLong(&ok) : 0;
    return ok ? Json(id) : toJson(key);
}

// The cache file of a cache name, or nullopt for a name that is not digits or "q" +
// digits. Reads use it as is: a missing folder is a missing file.
std::optional<QString> mongoCachePath(const QString &directory, const QString &name)
{
    if (!isCacheName(name))
        return std::nullopt;
    return directory + QLatin1Char('/') + name + QStringLiteral(".enc");
}

Question withExamId(Question question, const QString &examId)
{
    if (question.examId.isEmpty() && !examId.isEmpty())
        question.examId = examId;
    return question;
}

} // namespace

QString MongoExamRepository::defaultCacheDirectory()
{
    return QStandardPaths::writableLocation(QStandardPaths::DocumentsLocation) + QStringLiteral("/question_cache");
}

MongoExamRepository::MongoExamRepository(std::shared_ptr<MongoDBWorkerService> worker, std::shared_ptr<SecureStore> store,
                                         QString cacheDirectory)
    : m_worker(std::move(worker)), m_store(std::move(store)), m_cacheDirectory(std::move(cacheDirectory))
{
    if (!m_worker || !m_store)
        throw StateError(QStringLiteral("The worker repository needs the worker and the secure store"));
}

QCoro::Task<void> MongoExamRepository::_initEncryption()
{
    if (m_key)
        co_return;
    // Two first uses at once would each make a key, and files sealed with the one not
    // kept could never be read.
    auto held = co_await m_keyLock.lock();
    if (m_key)
        co_return;
    const std::optional<QString> stored = co_await m_store->read(cacheKeyName);
    if (stored) {
        const auto decoded = QByteArray::fromBase64Encoding(
            stored->toLatin1(), QByteArray::Base64UrlEncoding | QByteArray::AbortOnBase64DecodingErrors);
        if (decoded && decoded.decoded.size() == AesCtr::kKeySize) {
            m_key = decoded.decoded;
            co_return;
        }
        // The files were sealed with a key that is gone: they are of no use any more.
        LogService::log(QStringLiteral("⚠️ [Cache] Stored cache key is damaged; clearing the cache under a new key"));
        QFuture<WholeFile::Outcome> removing = WholeFile::removeFolderInTurn(m_cacheDirectory);
        co_await removing;
    }
    QByteArray key = AesGcm::randomBytes(AesCtr::kKeySize);
    co_await m_store->write(cacheKeyName, QString::fromLatin1(key.toBase64(QByteArray::Base64UrlEncoding)));
    m_key = key;
}

std::optional<QString> MongoExamRepository::_getCacheFile(const QString &name) const
{
    std::optional<QString> path = mongoCachePath(m_cacheDirectory, name);
    if (path && !QDir().mkpath(m_cacheDirectory))
        throw StateError(QStringLiteral("Cannot create the cache folder %1").arg(m_cacheDirectory));
    return path;
}

QCoro::Task<std::optional<Question>> MongoExamRepository::_getCachedQuestion(QString id)
{
    try {
        co_await _initEncryption();
        const std::optional<QString> path = mongoCachePath(m_cacheDirectory, id);
        if (!path)
            co_return std::nullopt;
        // A hit is one open, one read and one close: system calls, not decoding, were
        // most of a warm question's time. The existence check waits for a failed open.
        QFile file(*path);
        if (!file.open(QIODevice::ReadOnly | QIODevice::Unbuffered)) {
            if (!QFileInfo::exists(*path))
                co_return std::nullopt;
            throw StateError(QStringLiteral("Cannot read %1: %2").arg(*path, file.errorString()));
        }
        const QByteArray content = file.read(file.size());
        if (file.error() != QFileDevice::NoError)
            throw StateError(QStringLiteral("Cannot read %1: %2").arg(*path, file.errorString()));
        if (content.size() < AesCtr::kBlockSize)
            throw FormatError(QStringLiteral("The cache file is too short"));
        const auto plain =
            AesCtr::decryptPadded(*m_key, content.first(AesCtr::kBlockSize), content.mid(AesCtr::kBlockSize));
        if (!plain)
            throw FormatError(QStringLiteral("Invalid or corrupted pad block"));
        co_return Question::fromMap(parseJson(*plain));
    } catch (const std::exception &e) {
        LogService::log(QStringLiteral("⚠️ [Cache] Error reading/decrypting Q%1: %2").arg(id, describeFailure(e)));
    }
    co_return std::nullopt;
}

QCoro::Task<bool> MongoExamRepository::_saveToCache(Question question)
{
    const QString id = QString::number(question.id);
    try {
        co_await _initEncryption();
        const std::optional<QString> path = _getCacheFile(id);
        if (!path)
            co_return true;
        const QByteArray iv = AesGcm::randomBytes(AesCtr::kBlockSize);
        const QByteArray content = iv + AesCtr::encryptPadded(*m_key, iv, dumpJson(question.toMap()));
        // Written aside and renamed, off the window's thread and after the writes of
        // this file asked for earlier: a reader never sees half a file, and a failed
        // write leaves the file that was there.
        QFuture<WholeFile::Outcome> writing = WholeFile::writeInTurn(*path, content);
        const WholeFile::Outcome written = co_await writing;
        if (written.failed())
            throw StateError(QStringLiteral("Cannot write %1: %2").arg(*path, written.reason));
        LogService::log(QStringLiteral("💾 [Cache] Saved encrypted Q%1").arg(id));
        co_return true;
    } catch (const std::exception &e) {
        LogService::log(QStringLiteral("⚠️ [Cache] Error saving encrypted Q%1: %2").arg(id, describeFailure(e)));
    }
    co_return false;
}

QCoro::Task<void> MongoExamRepository::removeCacheFile(QString name) const
{
    // After the writes of the file asked for before, so none of them brings it back.
    const std::optional<QString> path = mongoCachePath(m_cacheDirectory, name);
    if (!path)
        co_return;
    QFuture<WholeFile::Outcome> removing = WholeFile::removeInTurn(*path);
    co_await removing;
}

QCoro::Task<std::optional<Question>> MongoExamRepository::getQuestion(QString questionKey, QString examId)
{
    const Json id = idOfKey(questionKey);
    const QString idText = textOf(id);
    const bool cacheable = isCacheName(questionKey);
    try {
        if (cacheable) {
            if (auto cached = co_await _getCachedQuestion(idText)) {
                LogService::log(QStringLiteral("📦 [MongoDB Cache] Loaded from cache - ID: %1, isApproved: %2")
                                    .arg(idText, flag(cached->isApproved)));
                co_return withExamId(std::move(*cached), examId);
            }
        }

        LogService::log(QStringLiteral("⏳ [Highest Security] Fetching Q%1 via Proxy...").arg(questionKey));
        std::optional<Question> fetched = co_await m_worker->getQuestionById(id);
        if (!fetched)
            co_return std::nullopt;
        Question question = std::move(*fetched);
        LogService::log(QStringLiteral("📥 [Proxy] Received Q%1, Approved: %2").arg(idText, flag(question.isApproved)));

        if (!question.images || question.images->isEmpty()) {
            try {
                const auto images = co_await m_worker->getQuestionImages(id);
                if (images && !images->isEmpty()) {
                    question.images = *images;
                    question.questionImage = images->first();
                }
            } catch (const std::exception &) {
                // The question is still worth showing without its pictures.
            }
        }
        question = withExamId(std::move(question), examId);

        if (cacheable) {
            // The reader does not wait for the file; _saveToCache never throws.
            LogService::log(QStringLiteral("💾 [Cache] Encrypting and saving Q%1").arg(idText));
            spawn(_saveToCache(question), QStringLiteral("question cache write"));
        }
        co_return question;
    } catch (const std::exception &e) {
        LogService::log(QStringLiteral("❌ [Proxy] Error fetching Q%1: %2").arg(questionKey, describeFailure(e)));
    }
    co_return std::nullopt;
}

QCoro::Task<QStringList> MongoExamRepository::getQuestionKeys(QString)
{
    LogService::log(QStringLiteral("🔍 [Highest Security] Routing question keys fetch via Proxy..."));
    try {
        co_return co_await m_worker->getAllQuestionIds();
    } catch (const std::exception &e) {
        LogService::log(QStringLiteral("❌ [Proxy] getQuestionKeys error: ") + describeFailure(e));
    }
    co_return QStringList();
}

QCoro::Task<QStringList> MongoExamRepository::getQuestionKeysStrict(QString)
{
    // Ids are unique in the whole collection: its largest is what a new id must pass.
    const std::optional<qint64> largest = co_await m_worker->largestQuestionId();
    co_return largest ? QStringList{QString::number(*largest)} : QStringList();
}

QCoro::Task<bool> MongoExamRepository::hasQuestion(QString questionKey, QString)
{
    // Asked of the worker, not the cache: the cache may miss a question saved elsewhere.
    co_return co_await m_worker->hasQuestionId(idOfKey(questionKey));
}

QCoro::Task<QStringList> MongoExamRepository::getApprovedQuestionKeys(QString, std::optional<int> limit)
{
    LogService::log(QStringLiteral("🔍 [Highest Security] Routing approved keys fetch via Proxy..."));
    try {
        // The worker's own default when no limit is given.
        const qint64 max = limit ? qint64(*limit) : qint64(10000);
        QStringList keys = co_await m_worker->getApprovedQuestionIds(max);
        co_return keys;
    } catch (const std::exception &e) {
        LogService::log(QStringLiteral("❌ [Proxy] getApprovedQuestionKeys error: ") + describeFailure(e));
    }
    co_return QStringList();
}

QCoro::Task<void> MongoExamRepository::saveQuestion(Question question)
{
    LogService::log(QStringLiteral("📤 [Highest Security] Saving Q%1 via Proxy...").arg(question.id));
    co_await m_worker->saveQuestion(question);
    // The worker has the question; a cache file that could not take it would serve the
    // version before this save, so it goes and the next read asks the worker.
    const bool cached = co_await _saveToCache(question);
    if (!cached)
        co_await removeCacheFile(QString::number(question.id));
}

QCoro::Task<void> MongoExamRepository::deleteQuestion(QString, qint64 questionId)
{
    LogService::log(QStringLiteral("📤 [Highest Security] Deleting Q%1 via Proxy...").arg(questionId));
    co_await m_worker->deleteQuestion(questionId);
    co_await removeCacheFile(QString::number(questionId));
}

QCoro::Task<void> MongoExamRepository::updateApprovalStatus(QString, QStringList questionKeys, bool approved)
{
    static const QRegularExpression integer(QStringLiteral("^[+-]?[0-9]+$"));
    QList<qint64> ids;
    for (const QString &key : questionKeys) {
        bool ok = false;
        const qint64 id = integer.match(key).hasMatch() ? key.toLongLong(&ok) : 0;
        if (ok)
            ids.append(id);
    }
    if (ids.isEmpty())
        co_return;
    LogService::log(QStringLiteral("📤 [Highest Security] Updating approval status via Proxy..."));
    co_await m_worker->updateApprovalStatus(ids, approved);
    for (const QString &key : questionKeys)
        co_await removeCacheFile(key);
}

QCoro::Task<void> MongoExamRepository::updateAllApprovalStatus(QString, bool approved)
{
    LogService::log(QStringLiteral("📤 [Highest Security] Global update via Proxy..."));
    co_await m_worker->updateAllApprovalStatus(approved);
    co_await clearCache();
}

QCoro::Task<void> MongoExamRepository::addComment(QString examId, qint64 questionId, Comment comment)
{
    co_await MongoService::_instance().addComment(examId, questionId, comment);
}

// The worker has no comment actions: the change did not happen, and the caller hears so.
QCoro::Task<void> MongoExamRepository::deleteComment(QString, qint64, QString)
{
    LogService::log(QStringLiteral("⚠️ [Worker] deleteComment not implemented yet"));
    co_await MongoService::_instance().connect();
}

QCoro::Task<void> MongoExamRepository::updateComment(QString, qint64, QString, QString)
{
    LogService::log(QStringLiteral("⚠️ [Worker] updateComment not implemented yet"));
    co_await MongoService::_instance().connect();
}

ExamRepository::QuestionStream MongoExamRepository::watchQuestions(QString) { return silentStream(); }

QCoro::Task<void> MongoExamRepository::clearCache()
{
    try {
        QDir dir(m_cacheDirectory);
        if (!dir.exists()) {
            LogService::log(QStringLiteral("ℹ️ [Cache] No cache found to clear."));
            co_return;
        }
        LogService::log(QStringLiteral("🧹 [Cache] Clearing local cache at ") + m_cacheDirectory);
        // Each file in its turn: a write asked for before the clear never lands after it.
        QFuture<WholeFile::Outcome> removing = WholeFile::removeFolderInTurn(m_cacheDirectory);
        const WholeFile::Outcome removed = co_await removing;
        if (removed.failed())
            throw StateError(QStringLiteral("Cannot remove everything in %1: %2").arg(m_cacheDirectory, removed.reason));
        LogService::log(QStringLiteral("✅ [Cache] Cache cleared successfully."));
    } catch (const std::exception &e) {
        LogService::log(QStringLiteral("❌ [Cache] Error clearing cache: ") + describeFailure(e));
    }
}

QCoro::Task<void> MongoExamRepository::deleteAllQuestionsForExam(QString examId)
{
    LogService::log(QStringLiteral("🗑️ [Mongo] deleteAllQuestionsForExam called for ") + examId);
    co_await clearCache();
    // Nothing is deleted at the worker, so this is no success.
    co_await MongoService::_instance().connect();
}

QCoro::Task<ExamRepository::QuestionList> MongoExamRepository::searchQuestions(QString examId,
                                                                               QuestionSearchFilter filter)
{
    co_return co_await m_worker->searchQuestions(examId, filter);
}
