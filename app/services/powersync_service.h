#pragma once

#include "core/json.h"
#include "models/question.h"
#include "services/powersync_watch.h"

#include <QByteArray>
#include <QCoro/QCoroTask>
#include <QList>
#include <QString>
#include <QStringList>
#include <map>
#include <memory>
#include <optional>

class SqlCipherDatabase;

using QuestionsWatch = SyncListWatch<Question>;
using CommentsWatch = SyncListWatch<Comment>;

// Owner of the encrypted local question database and its local reads. Every read is
// empty while there is no database (not opened yet, guest, wiped); SQL errors reach
// the caller unless a read says otherwise.
class PowerSyncService {
public:
    PowerSyncService();
    ~PowerSyncService();
    PowerSyncService(const PowerSyncService &) = delete;
    PowerSyncService &operator=(const PowerSyncService &) = delete;

    // Opens the encrypted file and creates the missing tables of the schema. Errors as
    // SqlCipherDatabase::open.
    static std::unique_ptr<SqlCipherDatabase> openDatabase(const QString &path, const QByteArray &key);
    // Takes over an open database, or drops the current one (null).
    void setDatabase(std::unique_ptr<SqlCipherDatabase> database);
    SqlCipherDatabase *database() const { return _database.get(); }

    // This service's entries, "[yyyy-MM-dd HH:mm:ss] message", oldest first.
    const QStringList &logs() const { return _logs; }
    // Adds an entry to logs() and the application log ("[PowerSync] " + message).
    void _addLog(const QString &message);
    // Question id -> the row ids that map to it, as the row parser met them.
    const std::map<qint64, QStringList> &idAliases() const { return _idAliases; }

    // The exam's questions with their comments, in the order the table returns them.
    // When the exam id matches nothing but the table holds other exams, the id without
    // its "mongodb-powersync-" prefix is tried.
    QCoro::Task<QList<Question>> getQuestions(QString examId);
    QCoro::Task<QList<Comment>> getDiscussions(qint64 questionId);
    // Fresh lists after every change to "Questions" (resp. "Discussions"); without a
    // database, one empty list. A watch must not outlive this service.
    std::unique_ptr<QuestionsWatch> watchQuestions(const QString &examId);
    std::unique_ptr<CommentsWatch> watchDiscussions(qint64 questionId);
    // At most 10 maps {"id", "question_number", "title", "similarity": 1.0} whose title or
    // explanation contains the keyword literally. Failures are logged and give none.
    QCoro::Task<QList<Json>> searchQuestionsLocal(QString examId, QString keyword);
    // Questions of the exam (or its bare id) matching every filter given; the keyword,
    // trimmed, is found literally in the title, question text or either explanation.
    QCoro::Task<QList<Question>> searchQuestions(QString examId, std::optional<bool> hasImage = {},
                                                 std::optional<qint64> questionNumber = {},
                                                 std::optional<QuestionType> type = {},
                                                 std::optional<QString> keyword = {}, std::optional<qint64> topic = {});

    // Steps of the readers. A question row never fails to parse: unreadable columns
    // give their empty or absent value. The parser records the row id in idAliases().
    Question _parseQuestionRow(const Json &row, const QString &examId);
    static Comment _parseCommentRow(const Json &row);
    static QuestionType _parseQuestionType(const std::optional<QString> &type);
    // A JSON array; anything else (absent, not JSON, not an array) is an empty one.
    static Json _decodeJsonList(const std::optional<QString> &text);
    // The elements' texts; none when absent, not JSON or not an array.
    static std::optional<QStringList> _parseJsonList(const std::optional<QString> &text);
    // An object whose values are all texts; null otherwise.
    static Json _parseExplanationTexts(const std::optional<QString> &text);

private:
    QList<Question> loadQuestions(const QString &examId);
    QList<Comment> loadDiscussions(qint64 questionId);
    QList<Question> withComments(const QList<Json> &rows, const QString &examId);

    std::unique_ptr<SqlCipherDatabase> _database;
    QStringList _logs;
    std::map<qint64, QStringList> _idAliases;
};
