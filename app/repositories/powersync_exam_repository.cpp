/*
 * Serves exam questions from the local synced database and carries changes to both that database
 * and the worker. Question lookups, key lists, counts, searches and live watches go through the
 * sync service, while the strict key list and the existence check ask the worker. A question or
 * approval write runs its Local method first and awaits the worker second, so an exception in the
 * local step keeps the worker from being called, and a worker failure leaves the local change in
 * place. Comments go to the local Discussions table alone. When the service has no database, the
 * Local methods return quietly and the worker call still follows.
 */
#include "repositories/powersync_exam_repository.h"

#include "services/log_service.h"
#include "services/mongodb_worker_service.h"
#include "services/powersync_schema.h"
#include "services/powersync_service.h"
#include "services/supabase_service.h"

#include "core/clock.h"
#include "core/errors.h"
#include "core/json_integer.h"
#include "platform/sqlcipher/sql_transaction.h"
#include "platform/sqlcipher/sqlcipher_database.h"

#include <QObject>
#include <QRandomGenerator>

namespace {

// Row ids and their aliases repeat across exams: a change stays within its own exam.
const QString kUpdateApproval = QStringLiteral("UPDATE Questions SET isApproved = ? WHERE id = ? AND examId = ?");

QString powerSyncFlag(bool value) { return value ? QStringLiteral("true") : QStringLiteral("false"); }

// The row's column values in the order of the statements below, id left out.
SqlParams questionParams(const Json &row)
{
    SqlParams params;
    // Placeholders are positional, so this order must match the column lists of both the INSERT
    // and the UPDATE in saveQuestionLocal. It yields 14 values; the id is added in front for the
    // INSERT and at the end for the UPDATE's WHERE. A column missing from the row becomes a JSON
    // null rather than being skipped, which would shift every later value.
    for (const char *column : {"examId", "explanation", "topic", "correctAnswer", "options", "type", "title",
                               "questionNumber", "dragDropData", "explanationTexts", "learnEnglish", "videoUrl",
                               "cmlLab", "isApproved"})
        params.push_back(SqlValue::fromJson(row.value(column, Json())));
    return params;
}

// A key as the worker's integer id: decimal digits only, and not the "new question" id.
std::optional<qint64> workerId(const QString &key)
{
    const auto id = RowIds::parseDecimal(key);
    return id && *id != -1 ? id : std::nullopt;
}

// Keeps the service's live query alive as long as the stream handed out.
struct QuestionStreamHolder {
    Watch<QList<Question>> watch;
    std::unique_ptr<QuestionsWatch> source;

    // The slots connected in watchQuestions hold a bare pointer to watch, which dies with this
    // holder, while deleteLater keeps the source alive until the event loop gets to it. Cutting
    // the connections first keeps a late signal from writing into a destroyed Watch.
    ~QuestionStreamHolder()
    {
        // The last holder may go inside one of the source's own signals.
        QObject::disconnect(source.get(), nullptr, nullptr, nullptr);
        source.release()->deleteLater();
    }
};

} // namespace

PowerSyncExamRepository::PowerSyncExamRepository(std::shared_ptr<PowerSyncService> service,
                                                 std::shared_ptr<MongoDBWorkerService> worker,
                                                 LocalDataWiper clearLocalData, Clock *clock)
    : m_service(std::move(service)), m_worker(std::move(worker)), m_clearLocalData(std::move(clearLocalData)),
      m_clock(Clock::orSystem(clock))
{
    // The members are tested, not the parameters, which have been moved from by now. As
    // construction fails without the wipe, the service or the worker, the methods below use them
    // unchecked.
    if (!m_clearLocalData)
        throw StateError(QStringLiteral("The sync repository needs the local database wipe"));
    if (!m_service || !m_worker)
        throw StateError(QStringLiteral("The sync repository needs the sync service and the worker"));
}

// --- reads ---

QCoro::Task<std::optional<Question>> PowerSyncExamRepository::getQuestion(QString questionKey, QString examId)
{
    LogService::log(QStringLiteral("⏳ [PowerSync] Searching for Question %1 in %2").arg(questionKey, examId));
    // "q12" and "12" name the same question.
    const QString id = questionKey.startsWith(QLatin1Char('q')) ? questionKey.mid(1) : questionKey;
    // Only a key that is a question id's own decimal text names a question.
    const std::optional<qint64> number = RowIds::parseDecimal(id);
    std::optional<Question> found;
    // The round trip rejects other spellings of a number: "q007" leaves "007", which differs from
    // the printed "7", so it is reported as not found without a query.
    if (number && QString::number(*number) == id)
        found = co_await m_service->getQuestion(examId, *number);
    if (found) {
        LogService::log(QStringLiteral("✅ [PowerSync] Loaded Question %1, isApproved: %2").arg(questionKey, powerSyncFlag(found->isApproved)));
        co_return found;
    }
    LogService::log(QStringLiteral("❌ [PowerSync] Question %1 not found locally").arg(questionKey));
    co_return std::nullopt;
}

QCoro::Task<QStringList> PowerSyncExamRepository::getQuestionKeys(QString examId)
{
    LogService::log(QStringLiteral("⏳ [PowerSync] Fetching all questions for ") + examId);
    // Ids alone: mapping a whole exam into questions would hold the window.
    const QList<PowerSyncService::QuestionIdRow> questions = co_await m_service->getQuestionIds(examId);
    LogService::log(QStringLiteral("✅ [PowerSync] Found %1 questions").arg(questions.size()));
    QStringList keys;
    // Keys go out as bare digits without the "q", a form getQuestion accepts as well.
    for (const PowerSyncService::QuestionIdRow &q : questions)
        keys.append(QString::number(q.id));
    co_return keys;
}

// Returns at most one key, the largest question id the worker reports, whatever the exam: a worker
// whose largest id is 41 gives just "41", and one that reports none gives an empty list. The
// result therefore serves to find the highest id, not to list or count questions. A worker error
// is passed on to the caller instead of turning into an empty list.
QCoro::Task<QStringList> PowerSyncExamRepository::getQuestionKeysStrict(QString)
{
    const std::optional<qint64> largest = co_await m_worker->largestQuestionId();
    co_return largest ? QStringList{QString::number(*largest)} : QStringList();
}

QCoro::Task<bool> PowerSyncExamRepository::hasQuestion(QString questionKey, QString)
{
    const QString digits = questionKey.startsWith(QLatin1Char('q')) ? questionKey.mid(1) : questionKey;
    const std::optional<qint64> id = RowIds::parseDecimal(digits);
    // A numeric key is sent as an integer, so "q12" asks for 12. Any other key is sent as text
    // exactly as it came, with its leading "q" still on.
    co_return co_await m_worker->hasQuestionId(id ? Json(*id) : toJson(questionKey));
}

QCoro::Task<QStringList> PowerSyncExamRepository::getApprovedQuestionKeys(QString examId, std::optional<int> limit)
{
    LogService::log(QStringLiteral("🔍 [PowerSync] Fetching approved questions for %1 (limit: %2)")
                        .arg(examId, limit ? QString::number(*limit) : QStringLiteral("null")));
    const QList<PowerSyncService::QuestionIdRow> questions = co_await m_service->getQuestionIds(examId);
    QStringList keys;
    for (const PowerSyncService::QuestionIdRow &q : questions) {
        if (q.approved)
            keys.append(QString::number(q.id));
    }
    // The cut comes after the approval filter, so unapproved questions do not use up the limit.
    // With 5 approved keys, a limit of 2 keeps the first two, a limit of 9 keeps all five, and a
    // negative limit is raised to 0 and gives an empty list.
    if (limit && *limit < keys.size())
        keys = keys.first(qMax(0, *limit));
    // The first number is counted after the cut: 5 approved out of 9 with a limit of 2 is logged
    // as 2 out of 9.
    LogService::log(QStringLiteral("✅ [PowerSync] Found %1 approved out of %2").arg(keys.size()).arg(questions.size()));
    co_return keys;
}

QCoro::Task<int> PowerSyncExamRepository::countQuestions(QString examId, std::optional<int> approvedLimit)
{
    const PowerSyncService::QuestionCount count = co_await m_service->countQuestions(examId);
    // Without a limit the unapproved questions count too; with one, approved questions alone do.
    // For 40 questions of which 25 are approved, no limit gives 40, a limit of 10 gives 10, 30
    // gives 25, and -1 gives 0.
    if (!approvedLimit)
        co_return count.total;
    co_return qMin(count.approved, qMax(0, *approvedLimit));
}

ExamRepository::QuestionStream PowerSyncExamRepository::watchQuestions(QString examId)
{
    auto holder = std::make_shared<QuestionStreamHolder>();
    holder->source = m_service->watchQuestions(examId);
    // The slots capture bare pointers on purpose. Capturing the shared holder would make the
    // source own a slot that owns the source, and neither would ever be freed.
    Watch<QList<Question>> *watch = &holder->watch;
    QuestionsWatch *source = holder->source.get();
    // The signal is only a notice; the slot fetches the current list from the source and publishes
    // it to the stream.
    QObject::connect(source, &SyncWatchBase::changed, source, [watch, source] { watch->set(source->latest()); });
    QObject::connect(source, &SyncWatchBase::failed, source, [watch](const QString &error) {
        watch->setError(std::make_exception_ptr(StateError(error)));
    });
    // The stream shares ownership of the holder while pointing at the watch inside it, so the live
    // query ends when the last copy of the stream is gone.
    return QuestionStream(holder, watch);
}

QCoro::Task<ExamRepository::QuestionList> PowerSyncExamRepository::searchQuestions(QString examId,
                                                                                   QuestionSearchFilter filter)
{
    co_return co_await m_service->searchQuestions(examId, filter.hasImage, filter.questionNumber, filter.type,
                                                 filter.keyword, filter.topic);
}

// --- writes: local first, then the worker ---

QCoro::Task<void> PowerSyncExamRepository::saveQuestion(Question question)
{
    saveQuestionLocal(question);
    co_await m_worker->saveQuestion(question);
}

QCoro::Task<void> PowerSyncExamRepository::deleteQuestion(QString, qint64 questionId)
{
    deleteQuestionLocal(questionId);
    co_await m_worker->deleteQuestion(questionId);
}

QCoro::Task<void> PowerSyncExamRepository::updateApprovalStatus(QString examId, QStringList questionKeys, bool approved)
{
    updateApprovalStatusLocal(examId, questionKeys, approved);
    QList<qint64> ids;
    for (const QString &key : questionKeys) {
        // A key such as "q12" is not decimal and is left out of the worker's batch, although the
        // local update above has already tried it as a row id. If no key is left, the worker is
        // not called at all.
        if (const auto id = workerId(key))
            ids.append(*id);
    }
    if (!ids.isEmpty())
        co_await m_worker->updateApprovalStatus(ids, approved);
}

QCoro::Task<void> PowerSyncExamRepository::updateAllApprovalStatus(QString examId, bool approved)
{
    updateAllApprovalStatusLocal(examId, approved);
    // The local update matches the exam id exactly as given, while the worker receives the list of
    // variants derived from it.
    co_await m_worker->updateAllApprovalStatus(approved, SupabaseService::examIdVariants(examId));
}

QCoro::Task<void> PowerSyncExamRepository::addComment(QString examId, qint64 questionId, Comment comment)
{
    addCommentLocal(examId, questionId, comment);
    // The co_return is what makes this body a coroutine. An exception from the local write is then
    // kept in the task and reaches the caller when it awaits, as with the methods that call the
    // worker.
    co_return;
}

QCoro::Task<void> PowerSyncExamRepository::deleteComment(QString, qint64, QString commentId)
{
    deleteCommentLocal(commentId);
    co_return;
}

QCoro::Task<void> PowerSyncExamRepository::updateComment(QString, qint64, QString commentId, QString newText)
{
    updateCommentLocal(commentId, newText);
    co_return;
}

QCoro::Task<void> PowerSyncExamRepository::clearCache()
{
    co_await m_clearLocalData();
}

// The exam id is used for the log line alone. The wipe takes no argument, so this clears the same
// local data as clearCache, and the worker is not asked to delete anything.
QCoro::Task<void> PowerSyncExamRepository::deleteAllQuestionsForExam(QString examId)
{
    LogService::log(QStringLiteral("🗑️ [PowerSync] deleteAllQuestionsForExam called for ") + examId);
    co_await m_clearLocalData();
}

// --- local writes ---

void PowerSyncExamRepository::saveQuestionLocal(const Question &question)
{
    SqlCipherDatabase *db = m_service->database();
    if (!db)
        return;
    const int approved = question.isApproved ? 1 : 0;
    m_service->_addLog(QStringLiteral("🔧 [PowerSync Local] Starting saveQuestionLocal for ID: %1").arg(question.id));
    m_service->_addLog(QStringLiteral("📋 [PowerSync Local] isApproved value from Question object: ") +
                      powerSyncFlag(question.isApproved));
    m_service->_addLog(QStringLiteral("📦 [PowerSync Local] Converting isApproved boolean to integer: %1").arg(approved));

    // Built first: a question that cannot become a row writes nothing.
    const Json row = questionToRow(question);

    // A row's id text need not be the question's number, so the row cannot be found with a plain
    // WHERE id = ?. Each id of the exam is mapped back to a question id instead, and the first
    // match is kept in its stored form for the UPDATE.
    std::optional<QString> rowId;
    for (const Json &candidate :
         db->query(QStringLiteral("SELECT id FROM Questions WHERE examId = ?"), {question.examId})) {
        const QString id = candidate["id"].is_null() ? QString() : textOf(candidate["id"]);
        if (RowIds::toQuestionId(id) == question.id) {
            rowId = id;
            break;
        }
    }

    SqlParams params = questionParams(row);
    // Inserting is right only when no row maps to the question; otherwise a second row under
    // another id could stand beside the existing one.
    if (!rowId) {
        m_service->_addLog(QStringLiteral("⚠️ [PowerSync Local] No existing row found, using INSERT OR REPLACE"));
        params.insert(params.begin(), SqlValue::fromJson(row["id"]));
        db->execute(QStringLiteral("INSERT OR REPLACE INTO Questions (id, examId, explanation, topic, correctAnswer, "
                                   "options, type, title, questionNumber, dragDropData, explanationTexts, learnEnglish, "
                                   "videoUrl, cmlLab, isApproved) VALUES (?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?)"),
                    params);
        m_service->_addLog(QStringLiteral("✅ [PowerSync Local] Question saved with all fields: %1").arg(question.id));
        return;
    }

    m_service->_addLog(QStringLiteral("📍 [PowerSync Local] Found existing row with real ID: %1, updating all fields")
                          .arg(*rowId));
    // The id fills the last placeholder, the one in WHERE, after the 14 column values. The row
    // keeps the id it was found under.
    params.push_back(*rowId);
    db->execute(QStringLiteral("UPDATE Questions SET examId = ?, explanation = ?, topic = ?, correctAnswer = ?, "
                               "options = ?, type = ?, title = ?, questionNumber = ?, dragDropData = ?, "
                               "explanationTexts = ?, learnEnglish = ?, videoUrl = ?, cmlLab = ?, isApproved = ? "
                               "WHERE id = ?"),
                params);
    m_service->_addLog(QStringLiteral("✅ [PowerSync Local] Updated all fields for existing row: ") + *rowId);

    // The update is done; a failing read-back is only worth a line in the log.
    try {
        const auto back = db->queryFirst(QStringLiteral("SELECT isApproved FROM Questions WHERE id = ?"), {*rowId});
        if (back) {
            const Json &value = (*back)["isApproved"];
            m_service->_addLog(QStringLiteral("🔍 [PowerSync Local] VERIFICATION - Read back isApproved: %1 (Type: %2)")
                                  .arg(textOf(value), jsonTypeName(value)));
            // Only a JSON integer passes: a stored text "1" is logged as a failure even when 1 was
            // expected. The outcome changes nothing but the log.
            if (value.is_number_integer() && integerOf(value) == approved)
                m_service->_addLog(QStringLiteral("✅ [PowerSync Local] VERIFICATION PASSED - Value matches!"));
            else
                m_service->_addLog(QStringLiteral("❌ [PowerSync Local] VERIFICATION FAILED - Expected: %1, Got: %2")
                                      .arg(approved)
                                      .arg(textOf(value)));
        }
    } catch (const AppError &e) {
        m_service->_addLog(QStringLiteral("⚠️ [PowerSync Local] Verification read failed: ") + e.message());
    }
}

void PowerSyncExamRepository::deleteQuestionLocal(qint64 id)
{
    SqlCipherDatabase *db = m_service->database();
    if (!db)
        return;
    m_service->_addLog(QStringLiteral("🔧 [PowerSync Local] Deleting Question for ID: %1").arg(id));
    try {
        std::optional<QString> rowId;
        // As in saveQuestionLocal, ids are compared after mapping them to question ids, and the
        // row's own text is then used for the delete.
        for (const Json &candidate : db->query(QStringLiteral("SELECT id FROM Questions"))) {
            const QString text = candidate["id"].is_null() ? QString() : textOf(candidate["id"]);
            if (RowIds::toQuestionId(text) == id) {
                rowId = text;
                break;
            }
        }
        const QString sql = QStringLiteral("DELETE FROM Questions WHERE id = ?");
        if (rowId) {
            db->execute(sql, {*rowId});
            m_service->_addLog(QStringLiteral("✅ [PowerSync Local] Deleted Row: ") + *rowId);
        } else {
            // With no mapped row, the number's decimal text is tried as the row id. A DELETE that
            // matches nothing is not an error.
            db->execute(sql, {QString::number(id)});
            m_service->_addLog(QStringLiteral("✅ [PowerSync Local] Deleted Row with key: %1").arg(id));
        }
    } catch (const AppError &e) {
        m_service->_addLog(QStringLiteral("❌ [PowerSync Local] Failed to delete question locally: ") + e.message());
        // Rethrowing matters to deleteQuestion: it stops there, and the worker keeps its document
        // when the local delete fails.
        throw;
    }
}

void PowerSyncExamRepository::updateApprovalStatusLocal(const QString &examId, const QStringList &keys, bool approved)
{
    SqlCipherDatabase *db = m_service->database();
    if (!db)
        return;
    const int value = approved ? 1 : 0;
    m_service->_addLog(
        QStringLiteral("🔧 [PowerSync] Batch updating %1 items to isApproved=%2").arg(keys.size()).arg(value));
    // Checking costs up to two more queries per alias, so it is done for batches of up to 20 keys
    // and skipped for larger ones.
    const bool verify = keys.size() <= 20;

    // One transaction spans the whole batch, so the keys change together at the commit below.
    SqlTransaction transaction(*db);
    for (const QString &key : keys) {
        const std::optional<qint64> id = RowIds::parseDecimal(key);
        QStringList aliases;
        // Only a decimal key can have aliases, the other row ids under which the service knows the
        // question. Any other key goes straight to the update by its own text.
        if (id) {
            const auto found = m_service->idAliases().find(*id);
            if (found != m_service->idAliases().end())
                aliases = found->second;
        }
        if (aliases.isEmpty()) {
            db->execute(kUpdateApproval, {value, key, examId});
        } else {
            for (const QString &alias : aliases) {
                db->execute(kUpdateApproval, {value, alias, examId});
                if (!verify)
                    continue;
                const auto count =
                    db->queryFirst(QStringLiteral("SELECT count(*) as c FROM Questions WHERE id = ? AND examId = ?"), {alias, examId});
                const Json c = count ? (*count)["c"] : Json();
                // The count may arrive as a number or as text, so both forms of zero are tested.
                if (c == 0 || c == "0") {
                    m_service->_addLog(QStringLiteral("❌ [Verify] MappedID: %1 NOT FOUND").arg(alias));
                } else if (const auto row = db->queryFirst(
                               QStringLiteral("SELECT id, isApproved FROM Questions WHERE id = ? AND examId = ?"), {alias, examId})) {
                    m_service->_addLog(QStringLiteral("🔍 [Verify] MappedID: %1, SetTo: %2, Value: %3")
                                          .arg(alias, QString::number(value), textOf((*row)["isApproved"])));
                }
            }
        }
        // This runs with or without aliases. Key "12" with no aliases is updated as the text "12"
        // and then as the integer 12; with two aliases, those two are updated and then the integer
        // 12. Hitting the same row twice is harmless because the same value is set.
        if (id)
            db->execute(kUpdateApproval, {value, *id, examId});
    }
    transaction.commit();
}

void PowerSyncExamRepository::updateAllApprovalStatusLocal(const QString &examId, bool approved)
{
    SqlCipherDatabase *db = m_service->database();
    if (!db)
        return;
    const int value = approved ? 1 : 0;
    m_service->_addLog(QStringLiteral("🔧 [PowerSync] Updating ALL items for %1 to isApproved=%2").arg(examId, QString::number(value)));
    db->execute(QStringLiteral("UPDATE Questions SET isApproved = ? WHERE examId = ?"), {value, examId});
}

void PowerSyncExamRepository::addCommentLocal(const QString &examId, qint64 questionId, const Comment &comment)
{
    SqlCipherDatabase *db = m_service->database();
    if (!db)
        return;
    // An id the comment already carries is kept, so later edits and deletes by that id find the
    // row.
    const QString id = comment.id ? *comment.id : generateIdForManualUsage();
    // The timestamp arrives as text and is kept only if it is a decimal number, such as
    // "1700000000000". Other text is replaced by the current time in milliseconds.
    const qint64 timestamp = RowIds::parseDecimal(comment.timestamp).value_or(m_clock.msecsSinceEpoch());
    db->execute(QStringLiteral("INSERT INTO Discussions (id, examId, questionId, userId, username, text, timestamp) "
                               "VALUES (?, ?, ?, ?, ?, ?, ?)"),
                {id, examId, QString::number(questionId), comment.userId, comment.authorName, comment.text, timestamp});
    m_service->_addLog(QStringLiteral("Local comment added for question %1").arg(questionId));
}

void PowerSyncExamRepository::deleteCommentLocal(const QString &commentId)
{
    SqlCipherDatabase *db = m_service->database();
    if (!db)
        return;
    db->execute(QStringLiteral("DELETE FROM Discussions WHERE id = ?"), {commentId});
    m_service->_addLog(QStringLiteral("Local comment deleted: ") + commentId);
}

void PowerSyncExamRepository::updateCommentLocal(const QString &commentId, const QString &text)
{
    SqlCipherDatabase *db = m_service->database();
    if (!db)
        return;
    // An edit also moves the timestamp to the present, so the row no longer tells when the comment
    // was first written.
    db->execute(QStringLiteral("UPDATE Discussions SET text = ?, timestamp = ? WHERE id = ?"),
                {text, m_clock.msecsSinceEpoch(), commentId});
    m_service->_addLog(QStringLiteral("Local comment updated: ") + commentId);
}

// Builds 24 random hex digits, 96 bits in all. Uniqueness rests on chance, as no lookup is made
// for an id already in use.
QString PowerSyncExamRepository::generateIdForManualUsage()
{
    static const char digits[] = "0123456789abcdef";
    QString id;
    id.reserve(24);
    for (int i = 0; i < 24; ++i)
        id.append(QLatin1Char(digits[QRandomGenerator::global()->bounded(16)]));
    return id;
}
