#include "services/powersync_service.h"

#include "services/log_service.h"

#include "core/console.h"
#include "platform/sqlcipher/sql_watch.h"
#include "platform/sqlcipher/sqlcipher_database.h"
#include "services/powersync_schema.h"

#include <QDateTime>

namespace {

// The application log's entry point for this service's lines; until the application
// log exists they go to the console.
const QString kSelectQuestions = QStringLiteral("SELECT * FROM Questions WHERE examId = ?");
const QString kSelectDiscussions = QStringLiteral("SELECT * FROM Discussions WHERE questionId = ? OR questionId = ?");

const Json *present(const Json &row, std::string_view key)
{
    const auto it = row.find(key);
    return it == row.end() || it->is_null() ? nullptr : &*it;
}

// A column as text: strings as they are, other values in their text form.
std::optional<QString> textColumn(const Json &row, std::string_view key)
{
    const Json *v = present(row, key);
    if (!v)
        return std::nullopt;
    return v->is_string() ? toQString(v->get_ref<const std::string &>()) : textOf(*v);
}

std::optional<qint64> decimalColumn(const Json &row, std::string_view key)
{
    const auto text = textColumn(row, key);
    return text ? RowIds::parseDecimal(*text) : std::nullopt;
}

bool isOne(const Json &v) { return v.is_number() && v.get<double>() == 1.0; }

// Keyword as a LIKE pattern matching itself literally ("\" escapes).
QString containsPattern(const QString &keyword)
{
    QString escaped = keyword;
    escaped.replace(QLatin1Char('\\'), QStringLiteral("\\\\"));
    escaped.replace(QLatin1Char('%'), QStringLiteral("\\%"));
    escaped.replace(QLatin1Char('_'), QStringLiteral("\\_"));
    return QLatin1Char('%') + escaped + QLatin1Char('%');
}

Json columnList(const QList<Json> &rows)
{
    Json out = Json::array();
    for (const Json &row : rows)
        out.push_back(row.empty() ? Json() : row.front());
    return out;
}

} // namespace

PowerSyncService::PowerSyncService() = default;
PowerSyncService::~PowerSyncService() = default;

std::unique_ptr<SqlCipherDatabase> PowerSyncService::openDatabase(const QString &path, const QByteArray &key)
{
    auto db = SqlCipherDatabase::open(path, key);
    createSchemaTables(*db);
    return db;
}

void PowerSyncService::setDatabase(std::unique_ptr<SqlCipherDatabase> database) { _database = std::move(database); }

void PowerSyncService::_addLog(const QString &message)
{
    const QString entry = QLatin1Char('[') + QDateTime::currentDateTime().toString(QStringLiteral("yyyy-MM-dd HH:mm:ss")) +
                          QStringLiteral("] ") + message;
    _logs.append(entry);
    Console::print(entry);
    LogService::log(QStringLiteral("[PowerSync] ") + message);
}

// --- row parsers ---

QuestionType PowerSyncService::_parseQuestionType(const std::optional<QString> &type)
{
    if (!type)
        return QuestionType::SINGLE_CHOICE;
    const QString t = type->toLower();
    if (t.contains(QLatin1String("single")))
        return QuestionType::SINGLE_CHOICE;
    if (t.contains(QLatin1String("multiple")))
        return QuestionType::MULTIPLE_CHOICE;
    if (t.contains(QLatin1String("drag")))
        return QuestionType::DRAG_AND_DROP;
    if (t.contains(QLatin1String("simulation")) || t.contains(QLatin1String("practical")))
        return QuestionType::SIMULATION;
    return QuestionType::SINGLE_CHOICE;
}

Json PowerSyncService::_decodeJsonList(const std::optional<QString> &text)
{
    try {
        Json v = parseJson(text.value_or(QStringLiteral("[]")));
        if (v.is_array())
            return v;
    } catch (const FormatError &) {
    }
    return Json::array();
}

std::optional<QStringList> PowerSyncService::_parseJsonList(const std::optional<QString> &text)
{
    if (!text)
        return std::nullopt;
    try {
        const Json v = parseJson(*text);
        if (!v.is_array())
            return std::nullopt;
        QStringList out;
        for (const Json &item : v)
            out << textOf(item);
        return out;
    } catch (const FormatError &) {
        return std::nullopt;
    }
}

Json PowerSyncService::_parseExplanationTexts(const std::optional<QString> &text)
{
    if (!text)
        return Json();
    try {
        Json v = parseJson(*text);
        if (!v.is_object())
            return Json();
        for (const auto &[language, explanation] : v.items())
            if (!explanation.is_string())
                return Json();
        return v;
    } catch (const FormatError &) {
        return Json();
    }
}

Question PowerSyncService::_parseQuestionRow(const Json &row, const QString &examId)
{
    Question q;
    const QString rowId = textColumn(row, "id").value_or(QString());
    q.id = RowIds::toQuestionId(rowId);
    if (q.id != 0 && !rowId.isEmpty()) {
        QStringList &aliases = _idAliases[q.id];
        if (!aliases.contains(rowId))
            aliases.append(rowId);
    }

    q.examId = textColumn(row, "examId").value_or(examId);
    const auto typeText = textColumn(row, "type");
    q.type = _parseQuestionType(typeText);
    q.typeRaw = typeText;

    const auto title = textColumn(row, "title");
    if (title && !title->isEmpty() && *title != QLatin1String("EMPTY"))
        q.title = *title;
    else
        q.title = textColumn(row, "questionText").value_or(QString());

    // Options, and the answer marked on them.
    QStringList options;
    Json correct = Json::array();
    const Json decoded = _decodeJsonList(textColumn(row, "options"));
    for (size_t i = 0; i < decoded.size(); ++i) {
        const Json &item = decoded[i];
        if (item.is_object()) {
            const Json *text = present(item, "text");
            options << (text ? textOf(*text) : QString());
            const Json *mark = present(item, "isCorrect");
            if (mark && ((mark->is_boolean() && mark->get<bool>()) || isOne(*mark)))
                correct.push_back(qint64(i));
        } else {
            options << textOf(item);
        }
    }
    if (!options.isEmpty())
        q.options = options;
    if (correct.size() == 1) {
        q.correctAnswer = correct.front();
    } else if (correct.size() > 1) {
        q.correctAnswer = correct;
    } else {
        const QString text = textColumn(row, "correctAnswer").value_or(QString());
        q.correctAnswer = 0;
        if (const auto n = RowIds::parseDecimal(text)) {
            q.correctAnswer = *n;
        } else if (text.startsWith(QLatin1Char('{')) || text.startsWith(QLatin1Char('['))) {
            try {
                q.correctAnswer = parseJson(text);
            } catch (const FormatError &) {
            }
        }
    }

    // Drag items and targets: the combined column first, the separate ones as fallback.
    std::optional<Json> dragDrop;
    if (const auto text = textColumn(row, "dragDropData"); text && !text->isEmpty()) {
        try {
            Json v = parseJson(*text);
            if (v.is_object())
                dragDrop = std::move(v);
        } catch (const FormatError &e) {
            _addLog(QStringLiteral("Error parsing dragDropData: ") + e.message());
        }
    }
    if (dragDrop) {
        if (const Json *items = present(*dragDrop, "draggables"); items && items->is_array()) {
            QList<DragAndDropOption> list;
            for (const Json &item : *items)
                list.append({textOf(item), textOf(item)});
            q.draggables = list;
        }
        if (const Json *targets = present(*dragDrop, "targets"); targets && targets->is_array()) {
            QList<DropTarget> list;
            for (const Json &item : *targets)
                list.append({textOf(item), textOf(item)});
            q.targets = list;
        }
        if (const Json *mapping = present(*dragDrop, "correctMapping"))
            q.correctAnswer = *mapping;
    }
    if (!q.draggables) {
        if (const auto text = textColumn(row, "dragOptions"); text && !text->isEmpty()) {
            try {
                if (const Json v = parseJson(*text); v.is_array()) {
                    QList<DragAndDropOption> list;
                    for (const Json &item : v)
                        list.append(DragAndDropOption::fromJson(item));
                    q.draggables = list;
                }
            } catch (const FormatError &e) {
                _addLog(QStringLiteral("Error parsing dragOptions: ") + e.message());
            }
        }
    }
    if (!q.targets) {
        if (const auto text = textColumn(row, "dropTargets"); text && !text->isEmpty()) {
            try {
                if (const Json v = parseJson(*text); v.is_array()) {
                    QList<DropTarget> list;
                    for (const Json &item : v)
                        list.append(DropTarget::fromJson(item));
                    q.targets = list;
                }
            } catch (const FormatError &e) {
                _addLog(QStringLiteral("Error parsing dropTargets: ") + e.message());
            }
        }
    }

    q.explanation = textColumn(row, "explanation").value_or(QString());
    q.topic = decimalColumn(row, "topic").value_or(1);
    q.questionNumber = decimalColumn(row, "questionNumber");
    q.images = _parseJsonList(textColumn(row, "images"));
    q.explanationText = textColumn(row, "explanationText");
    q.practicalSolution = textColumn(row, "practicalSolution");
    q.explanationTexts = _parseExplanationTexts(textColumn(row, "explanationTexts"));
    q.learnEnglish = textColumn(row, "learnEnglish");
    if (!q.learnEnglish)
        q.learnEnglish = textColumn(row, "learn_english");
    q.videoUrl = textColumn(row, "videoUrl");
    if (!q.videoUrl)
        q.videoUrl = textColumn(row, "video_url");

    const Json *lab = present(row, "cmlLab");
    if (!lab)
        lab = present(row, "cml_lab");
    if (lab) {
        try {
            Json map;
            if (lab->is_object())
                map = *lab;
            else if (lab->is_string() && !toQString(lab->get_ref<const std::string &>()).trimmed().isEmpty())
                map = parseJson(toQString(lab->get_ref<const std::string &>()));
            if (map.is_object())
                q.cmlLab = PracticalLabQuestion::fromMap(map);
        } catch (const AppError &) {
            // An unreadable lab leaves the question without one.
        }
    }

    if (const Json *approved = present(row, "isApproved"))
        q.isApproved = isOne(*approved) || (approved->is_boolean() && approved->get<bool>()) ||
                       (approved->is_string() && approved->get_ref<const std::string &>() == "1");
    return q;
}

Comment PowerSyncService::_parseCommentRow(const Json &row)
{
    Comment c;
    c.id = textColumn(row, "id");
    c.authorName = textColumn(row, "username").value_or(QStringLiteral("Anonymous"));
    c.text = textColumn(row, "text").value_or(QString());
    c.timestamp = textColumn(row, "timestamp").value_or(QString());
    c.userId = textColumn(row, "userId");
    return c;
}

// --- reads ---

QList<Comment> PowerSyncService::loadDiscussions(qint64 questionId)
{
    if (!_database)
        return {};
    QList<Comment> out;
    for (const Json &row : _database->query(kSelectDiscussions, {QString::number(questionId), questionId}))
        out.append(_parseCommentRow(row));
    return out;
}

QList<Question> PowerSyncService::withComments(const QList<Json> &rows, const QString &examId)
{
    QList<Question> out;
    out.reserve(rows.size());
    for (const Json &row : rows) {
        Question q = _parseQuestionRow(row, examId);
        q.discussion = loadDiscussions(q.id);
        out.append(std::move(q));
    }
    return out;
}

QList<Question> PowerSyncService::loadQuestions(const QString &examId)
{
    _addLog(QStringLiteral("getQuestions called for: ") + examId);
    if (!_database) {
        _addLog(QStringLiteral("Error: Database is null."));
        return {};
    }
    const Json tables = columnList(_database->query(QStringLiteral("SELECT name FROM sqlite_master WHERE type='table'")));
    _addLog(QStringLiteral("Available Tables in SQLite: ") + textOf(tables));
    const Json examIds = columnList(_database->query(QStringLiteral("SELECT DISTINCT examId FROM Questions")));
    _addLog(QStringLiteral("Available examIds in DB: ") + textOf(examIds));

    QList<Json> rows = _database->query(kSelectQuestions, {examId});
    if (rows.isEmpty() && !examIds.empty()) {
        _addLog(QStringLiteral("No match for ") + examId + QStringLiteral(". Trying fallback..."));
        const QString fallback = QString(examId).remove(QStringLiteral("mongodb-powersync-"));
        _addLog(QStringLiteral("Trying fallback ID: ") + fallback);
        rows = _database->query(kSelectQuestions, {fallback});
        if (rows.isEmpty())
            _addLog(QStringLiteral("No questions found for ") + examId + QStringLiteral(" or fallback."));
    }
    _addLog(QStringLiteral("Final Result Count: ") + QString::number(rows.size()));
    return withComments(rows, examId);
}

QCoro::Task<QList<Question>> PowerSyncService::getQuestions(QString examId) { co_return loadQuestions(examId); }

QCoro::Task<QList<Comment>> PowerSyncService::getDiscussions(qint64 questionId) { co_return loadDiscussions(questionId); }

std::unique_ptr<QuestionsWatch> PowerSyncService::watchQuestions(const QString &examId)
{
    if (!_database)
        return std::make_unique<QuestionsWatch>(nullptr, nullptr);
    auto query = std::make_unique<SqlWatch>(_database.get(), kSelectQuestions, SqlParams{examId},
                                            QStringList{QStringLiteral("Questions")});
    return std::make_unique<QuestionsWatch>(
        std::move(query), [this, examId](const QList<Json> &rows) { return withComments(rows, examId); });
}

std::unique_ptr<CommentsWatch> PowerSyncService::watchDiscussions(qint64 questionId)
{
    if (!_database)
        return std::make_unique<CommentsWatch>(nullptr, nullptr);
    auto query = std::make_unique<SqlWatch>(_database.get(), kSelectDiscussions,
                                            SqlParams{QString::number(questionId), questionId},
                                            QStringList{QStringLiteral("Discussions")});
    return std::make_unique<CommentsWatch>(std::move(query), [](const QList<Json> &rows) {
        QList<Comment> out;
        for (const Json &row : rows)
            out.append(_parseCommentRow(row));
        return out;
    });
}

QCoro::Task<QList<Json>> PowerSyncService::searchQuestionsLocal(QString examId, QString keyword)
{
    if (!_database)
        co_return QList<Json>{};
    QList<Json> out;
    try {
        const QString pattern = containsPattern(keyword);
        const QList<Json> rows = _database->query(
            QStringLiteral("SELECT id, questionNumber, title FROM Questions WHERE examId = ? AND "
                           "(title LIKE ? ESCAPE '\\' OR explanation LIKE ? ESCAPE '\\') LIMIT 10"),
            {examId, pattern, pattern});
        for (const Json &row : rows) {
            const Json *number = present(row, "questionNumber");
            if (!number)
                number = present(row, "question_number");
            Json hit = Json::object();
            hit["id"] = row.value("id", Json());
            hit["question_number"] = number ? *number : Json();
            hit["title"] = row.value("title", Json());
            hit["similarity"] = 1.0;
            out.append(std::move(hit));
        }
    } catch (const AppError &e) {
        LogService::log(QStringLiteral("⚠️ [PowerSync] Local search failed: ") + e.message());
        co_return QList<Json>{};
    }
    co_return out;
}

QCoro::Task<QList<Question>> PowerSyncService::searchQuestions(QString examId, std::optional<bool> hasImage,
                                                               std::optional<qint64> questionNumber,
                                                               std::optional<QuestionType> type,
                                                               std::optional<QString> keyword, std::optional<qint64> topic)
{
    _addLog(QStringLiteral("searchQuestions called for: ") + examId);
    if (!_database) {
        _addLog(QStringLiteral("Error: Database is null in searchQuestions."));
        co_return QList<Question>{};
    }
    const QString bareId = QString(examId)
                               .remove(QStringLiteral("mongodb-powersync-"))
                               .remove(QStringLiteral("mongodb-"))
                               .remove(QStringLiteral("supabase-"));

    QStringList conditions{QStringLiteral("(examId = ? OR examId = ?)")};
    SqlParams params{examId, bareId};
    if (questionNumber) {
        conditions << QStringLiteral("questionNumber = ?");
        params.emplace_back(*questionNumber);
    }
    if (keyword && !keyword->trimmed().isEmpty()) {
        conditions << QStringLiteral("(title LIKE ? ESCAPE '\\' OR questionText LIKE ? ESCAPE '\\' OR "
                                     "explanation LIKE ? ESCAPE '\\' OR explanationText LIKE ? ESCAPE '\\')");
        const QString pattern = containsPattern(keyword->trimmed());
        params.insert(params.end(), 4, SqlValue(pattern));
    }
    if (type) {
        conditions << QStringLiteral("type = ?");
        params.emplace_back(questionTypeName(*type));
    }
    if (topic) {
        conditions << QStringLiteral("topic = ?");
        params.emplace_back(*topic);
    }
    const QList<Json> rows =
        _database->query(QStringLiteral("SELECT * FROM Questions WHERE ") + conditions.join(QStringLiteral(" AND ")), params);

    QList<Question> out;
    for (Question &q : withComments(rows, examId)) {
        if (hasImage) {
            const bool withImage = (q.questionImage && !q.questionImage->isEmpty()) || (q.images && !q.images->isEmpty());
            if (withImage != *hasImage)
                continue;
        }
        out.append(std::move(q));
    }
    _addLog(QStringLiteral("searchQuestions Result Count: ") + QString::number(out.size()));
    co_return out;
}
