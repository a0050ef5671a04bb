#include "repositories/firebase_exam_repository.h"

#include "build_settings.h"
#include "core/console.h"
#include "core/http.h"
#include "core/silent_report.h"
#include "platform/realtime_database/realtime_database.h"
#include "repositories/exam_paths.h"
#include "repositories/question_keys.h"
#include "services/log_service.h"

#include <QRegularExpression>
#include <QUrl>
#include <algorithm>

namespace {

const QString warn = QStringLiteral("\u26A0\uFE0F ");
const QString bin = QStringLiteral("\U0001F5D1\uFE0F ");

void log(const QString &message) { LogService::log(message); }

QString failureText() { return SilentReport::describe(std::current_exception()); }

QString flagText(bool flag) { return flag ? QStringLiteral("true") : QStringLiteral("false"); }

// Segments joined by "/" (variadic: GCC mishandles initializer lists inside co_await).
template<typename... Segments>
QString path(const QString &first, const Segments &...rest)
{
    QString out = first;
    ((out += QLatin1Char('/') + rest), ...);
    return out;
}

// The database's calls are coroutines that take their arguments by value. GCC 12
// destroys some temporaries made in the argument list of a call inside co_await twice
// (the braced default query of get() among them), so the arguments are made here,
// outside any co_await.
QCoro::Task<Json> read(RealtimeDatabase &db, const QString &at) { return db.get(at, RealtimeQuery()); }
QCoro::Task<Json> read(RealtimeDatabase &db, const QString &at, const RealtimeQuery &query) { return db.get(at, query); }
QCoro::Task<Json> readShallow(RealtimeDatabase &db, const QString &at) { return db.get(at, RealtimeQuery::shallowRead()); }
QCoro::Task<void> firebaseExamRepositoryWrite(RealtimeDatabase &db, const QString &at, const Json &value) { return db.set(at, value); }
QCoro::Task<void> patch(RealtimeDatabase &db, const QString &at, const Json &changes) { return db.update(at, changes); }
QCoro::Task<void> erase(RealtimeDatabase &db, const QString &at) { return db.remove(at); }
QCoro::Task<QString> append(RealtimeDatabase &db, const QString &at, const Json &value) { return db.push(at, value); }

// A member that is there and not null; the database keeps no nulls, REST bodies may.
const Json *presentMember(const Json &map, std::string_view key)
{
    auto it = map.find(key);
    return it == map.end() || it->is_null() ? nullptr : &*it;
}

const Json *firstPresent(const Json &map, std::string_view a, std::string_view b)
{
    const Json *v = presentMember(map, a);
    return v ? v : presentMember(map, b);
}

QString requireMemberText(const Json &value, std::string_view key)
{
    if (!value.is_string())
        JsonRead::fail(value, "String", key);
    return JsonRead::asString(value);
}

std::optional<QString> optTextOf(const Json *value)
{
    return value ? std::optional<QString>(textOf(*value)) : std::nullopt;
}

// The keys of a node's children whose value passes keep. Dense numbered children come
// back from the database as a list: their keys are the positions.
template<typename Keep>
QStringList childKeys(const Json &node, Keep keep)
{
    QStringList keys;
    if (node.is_object()) {
        for (const auto &[key, value] : node.items())
            if (keep(value))
                keys.append(toQString(key));
    } else if (node.is_array()) {
        for (size_t i = 0; i < node.size(); ++i)
            if (keep(node[i]))
                keys.append(QString::number(i));
    }
    return keys;
}

QString keysText(const Json &node)
{
    if (node.is_null())
        return QStringLiteral("null");
    return QLatin1Char('[') + childKeys(node, [](const Json &) { return true; }).join(QStringLiteral(", "))
           + QLatin1Char(']');
}

QuestionType readType(const QString &text)
{
    const QString upper = text.toUpper();
    if (upper.contains(QLatin1String("SINGLE")))
        return QuestionType::SINGLE_CHOICE;
    if (upper.contains(QLatin1String("MULTIPLE")))
        return QuestionType::MULTIPLE_CHOICE;
    if (upper.contains(QLatin1String("DRAG")))
        return QuestionType::DRAG_AND_DROP;
    if (upper.contains(QLatin1String("SIM")))
        return QuestionType::SIMULATION;
    if (text.toLower() == QLatin1String("practical"))
        return QuestionType::SIMULATION;
    return QuestionType::SINGLE_CHOICE;
}

// Options stored as a list or as the database's sparse-list map. Holes are dropped,
// and a correct answer is the position in the options as shown, so it always points
// at the option that carried isCorrect.
void readOptions(const Json &node, Question &q, bool typeGiven)
{
    const Json *stored = presentMember(node, "options");
    if (!stored) {
        const Json *answer = firstPresent(node, "correctAnswer", "answer");
        q.correctAnswer = answer ? *answer : Json(0);
        return;
    }
    QStringList options;
    Json correct = Json::array();
    const auto add = [&](const Json &entry) {
        if (entry.is_object()) {
            const Json *text = presentMember(entry, "text");
            options.append(text ? textOf(*text) : QString());
            const Json *isCorrect = presentMember(entry, "isCorrect");
            if (isCorrect && isCorrect->is_boolean() && isCorrect->get<bool>())
                correct.push_back(qint64(options.size() - 1));
        } else {
            options.append(textOf(entry));
        }
    };
    if (stored->is_array()) {
        for (const Json &entry : *stored)
            if (!entry.is_null())
                add(entry);
    } else if (stored->is_object()) {
        std::vector<std::pair<qint64, const Json *>> entries;
        for (const auto &[key, value] : stored->items()) {
            bool ok = false;
            const qint64 index = toQString(key).toLongLong(&ok, 10);
            if (ok && !value.is_null())
                entries.emplace_back(index, &value);
        }
        std::stable_sort(entries.begin(), entries.end(),
                         [](const auto &a, const auto &b) { return a.first < b.first; });
        for (const auto &entry : entries)
            add(*entry.second);
    }
    q.options = options;

    if (correct.empty()) {
        const Json *answer = firstPresent(node, "correctAnswer", "answer");
        q.correctAnswer = answer ? *answer : Json(0);
    } else if (correct.size() == 1) {
        q.correctAnswer = correct.front();
        if (!typeGiven)
            q.type = QuestionType::SINGLE_CHOICE;
    } else {
        q.correctAnswer = correct;
        if (!typeGiven)
            q.type = QuestionType::MULTIPLE_CHOICE;
    }
}

// The database hands a map whose keys are small integers ("1", "2", "3", as items and
// targets numbered alike give) back as a list, holes as null: turned back into the map.
// Nothing else is: a list of lists or maps was never such a map.
std::optional<Json> mapFromSparseList(const Json &list)
{
    if (!list.is_array() || !std::all_of(list.begin(), list.end(), [](const Json &v) { return !v.is_structured(); }))
        return std::nullopt;
    Json map = Json::object();
    for (size_t i = 0; i < list.size(); ++i)
        if (!list[i].is_null())
            map[std::to_string(i)] = list[i];
    return map;
}

void readDragDrop(const Json &node, Question &q)
{
    const auto dataIt = node.find("dragDropData");
    if (dataIt == node.end() || dataIt->is_null())
        return;
    const Json &data = *dataIt;
    if (!data.is_object())
        JsonRead::fail(data, "Map<String, dynamic>", "dragDropData");

    const Json *items = presentMember(data, "draggables");
    if (items) {
        if (!items->is_array())
            JsonRead::fail(*items, "List<dynamic>", "draggables");
        QList<DragAndDropOption> list;
        for (const Json &item : *items)
            list.append(DragAndDropOption::fromJson(item));
        q.draggables = list;
    }
    if (const Json *targets = presentMember(data, "targets")) {
        if (!targets->is_array())
            JsonRead::fail(*targets, "List<dynamic>", "targets");
        QList<DropTarget> list;
        for (const Json &target : *targets)
            list.append(DropTarget::fromJson(target));
        q.targets = list;
    }
    if (const auto mapping = data.find("correctMapping"); mapping != data.end()) {
        Json answer = Json::object();
        const auto fill = [&answer](const Json &from) {
            for (const auto &[key, value] : from.items())
                answer[key] = toStd(textOf(value));
        };
        if (mapping->is_object()) {
            fill(*mapping);
        } else if (const auto fromList = mapFromSparseList(*mapping)) {
            fill(*fromList);
        } else if (mapping->is_string()) {
            try {
                const Json decoded = parseJson(JsonRead::asString(*mapping));
                if (decoded.is_object())
                    fill(decoded);
            } catch (const FormatError &) {
                // Not JSON: the mapping stays empty.
            }
        }
        q.correctAnswer = std::move(answer);
    }
    if (q.type == QuestionType::SINGLE_CHOICE && items)
        q.type = QuestionType::DRAG_AND_DROP;
}

// The id a key stands for: one leading "q" removed, 0 when the rest is not decimal.
qint64 idFromKey(const QString &key)
{
    QString digits = key;
    if (digits.startsWith(QLatin1Char('q')))
        digits.remove(0, 1);
    bool ok = false;
    const qint64 id = digits.toLongLong(&ok, 10);
    return ok ? id : 0;
}

bool allDigits(const QString &key)
{
    static const QRegularExpression digits(QStringLiteral("^[0-9]+$"));
    return digits.match(key).hasMatch();
}

Json commentNode(const Comment &comment)
{
    Json node = Json::object();
    node["authorName"] = toStd(comment.authorName);
    node["text"] = toStd(comment.text);
    node["timestamp"] = RealtimeDatabase::serverTimestamp();
    node["upvotes"] = 0;
    if (comment.userId)
        node["userId"] = toStd(*comment.userId);
    return node;
}

Comment readComment(const Json &node)
{
    Comment c;
    const Json *author = firstPresent(node, "authorName", "user");
    c.authorName = author ? textOf(*author) : QStringLiteral("Anonymous");
    const Json *text = firstPresent(node, "text", "comment");
    c.text = text ? textOf(*text) : QString();
    const Json *timestamp = presentMember(node, "timestamp");
    c.timestamp = timestamp ? textOf(*timestamp) : QString();
    c.userId = optTextOf(presentMember(node, "userId"));
    if (const Json *upvotes = presentMember(node, "upvotes"); upvotes && !upvotes->is_number_integer())
        JsonRead::fail(*upvotes, "int", "upvotes");
    return c;
}

} // namespace

QString firebaseRestBase() { return firebaseRestBase(QString::fromUtf8(BuildSettings::firebaseDatabaseUrl)); }

QString firebaseRestBase(QString setting)
{
    setting = setting.trimmed();
    while (setting.endsWith(QLatin1Char('/')))
        setting.chop(1);
    return setting;
}

FirebaseExamRepository::FirebaseExamRepository(std::shared_ptr<RealtimeDatabase> database)
    : FirebaseExamRepository(std::move(database), Options())
{
}

FirebaseExamRepository::FirebaseExamRepository(std::shared_ptr<RealtimeDatabase> database, Options options)
    : m_database(std::move(database)), m_options(std::move(options))
{
    Q_ASSERT(m_database);
}

FirebaseExamRepository::~FirebaseExamRepository() = default;

Question FirebaseExamRepository::_mapMapToQuestion(const Json &node, const QString &questionKey, const QString &examId)
{
    if (!node.is_object())
        JsonRead::fail(node, "Map<String, dynamic>");

    Question q;
    q.id = idFromKey(questionKey);
    q.examId = examId;

    const Json *type = presentMember(node, "type");
    if (type) {
        q.typeRaw = textOf(*type);
        q.type = readType(*q.typeRaw);
    }
    readOptions(node, q, type != nullptr);
    readDragDrop(node, q);
    if (q.type == QuestionType::DRAG_AND_DROP)
        if (auto map = mapFromSparseList(q.correctAnswer))
            q.correctAnswer = std::move(*map);

    if (const Json *images = presentMember(node, "images"); images && images->is_array()) {
        QStringList list;
        for (const Json &image : *images)
            list.append(textOf(image));
        q.images = list;
    }

    const Json *title = presentMember(node, "title");
    if (title && !(title->is_string() && title->get_ref<const std::string &>() == "EMPTY")) {
        q.title = requireMemberText(*title, "title");
    } else if (const Json *text = presentMember(node, "questionText")) {
        q.title = requireMemberText(*text, "questionText");
    } else if (const Json *question = presentMember(node, "question")) {
        q.title = requireMemberText(*question, "question");
    }

    if (const Json *explanation = presentMember(node, "explanation"))
        q.explanation = requireMemberText(*explanation, "explanation");

    if (const Json *topic = presentMember(node, "topic")) {
        if (!topic->is_number_integer())
            JsonRead::fail(*topic, "int", "topic");
        q.topic = JsonRead::asInteger(*topic);
    } else {
        q.topic = 1;
    }

    if (const Json *image = presentMember(node, "questionImage"))
        q.questionImage = requireMemberText(*image, "questionImage");
    else if (const Json *other = presentMember(node, "image"))
        q.questionImage = requireMemberText(*other, "image");

    // Only carried along to the next save: a malformed value is kept as stored (so a
    // save loses nothing) and never fails the question.
    if (const Json *votes = presentMember(node, "communityVotes")) {
        const bool counts = votes->is_object()
                            && std::all_of(votes->begin(), votes->end(), [](const Json &v) { return v.is_number_integer(); });
        if (!counts)
            log(warn + QStringLiteral("[Firebase] communityVotes of %1 is not a map of counts; carried as stored").arg(q.id));
        q.communityVotes = *votes;
    }

    if (const Json *number = presentMember(node, "questionNumber")) {
        bool ok = false;
        const qint64 n = textOf(*number).toLongLong(&ok, 10);
        if (ok)
            q.questionNumber = n;
    }

    q.explanationText = optTextOf(presentMember(node, "explanationText"));
    if (const Json *texts = presentMember(node, "explanationTexts"); texts && texts->is_object()) {
        Json copy = Json::object();
        for (const auto &[lang, text] : texts->items())
            copy[lang] = toStd(textOf(text));
        q.explanationTexts = std::move(copy);
    }
    q.practicalSolution = optTextOf(presentMember(node, "practicalSolution"));
    q.learnEnglish = optTextOf(firstPresent(node, "learnEnglish", "learn_english"));
    q.videoUrl = optTextOf(firstPresent(node, "videoUrl", "video_url"));
    // Not shown here, but read so that a save writes them back.
    q.videoStatus = optTextOf(firstPresent(node, "videoStatus", "video_status"));
    q.explanationStatus = optTextOf(firstPresent(node, "explanationStatus", "explanation_status"));
    q.explanationAuthorId = optTextOf(firstPresent(node, "explanationAuthorId", "explanation_author_id"));

    if (const Json *lab = firstPresent(node, "cmlLab", "cml_lab"); lab && lab->is_object())
        q.cmlLab = PracticalLabQuestion::fromMap(*lab);

    const Json *approved = presentMember(node, "isApproved");
    q.isApproved = approved && approved->is_boolean() && approved->get<bool>();
    return q;
}

QCoro::Task<QList<Comment>> FirebaseExamRepository::_fetchDiscussion(QString examId, QString questionKey)
{
    QList<Comment> comments;
    try {
        const Json node = co_await read(*m_database, path(QStringLiteral("discussions"), examId, questionKey));
        if (node.is_object()) {
            for (const auto &[key, value] : node.items()) {
                if (!value.is_object())
                    continue;
                Comment c = readComment(value);
                c.id = toQString(key);
                comments.append(std::move(c));
            }
            std::stable_sort(comments.begin(), comments.end(),
                             [](const Comment &a, const Comment &b) { return a.timestamp.compare(b.timestamp) < 0; });
        } else if (node.is_array()) {
            for (const Json &value : node)
                if (value.is_object())
                    comments.append(readComment(value));
        }
    } catch (...) {
        Console::print(QStringLiteral("Error fetching global discussion: ") + failureText());
    }
    co_return comments;
}

QCoro::Task<std::optional<Question>> FirebaseExamRepository::getQuestion(QString questionKey, QString examId)
{
    ExamPaths::requireExamId(examId);
    ExamPaths::requireKey(questionKey, QStringLiteral("question key"));

    log(QStringLiteral("🔍 [Firebase] getQuestion called with key: %1, examId: %2").arg(questionKey, examId));
    QString nodePath = path(examId, questionKey);
    log(QStringLiteral("🔍 [Firebase] First attempt path: ") + nodePath);
    Json node = co_await read(*m_database, nodePath);

    if (node.is_null() && allDigits(questionKey)) {
        log(warn + QStringLiteral("[Firebase] Direct key %1 not found. Trying q%1").arg(questionKey));
        nodePath = path(examId, QLatin1Char('q') + questionKey);
        log(QStringLiteral("🔍 [Firebase] Second attempt path: ") + nodePath);
        node = co_await read(*m_database, nodePath);
    }

    if (node.is_null()) {
        log(QStringLiteral("❌ [Firebase] Failed to load Question %1 at %2").arg(questionKey, examId));
        co_return std::nullopt;
    }

    const Json rawApproved = node.is_object() && node.contains("isApproved") ? node["isApproved"] : Json();
    log(QStringLiteral("🔍 [Firebase] Successfully read from path: ") + nodePath);
    log(QStringLiteral("🔎 [Firebase] Raw snapshot data keys: ") + keysText(node));
    log(QStringLiteral("🔎 [Firebase] Raw snapshot isApproved field: ") + textOf(rawApproved));
    const QList<Comment> discussion = co_await _fetchDiscussion(examId, questionKey);
    log(QStringLiteral("✅ [Firebase] Loaded Question ") + questionKey);
    Question q = _mapMapToQuestion(node, questionKey, examId);
    q.discussion = discussion;
    log(QStringLiteral("📥 [Firebase] Loading Q%1 - raw isApproved: %2, parsed: %3")
            .arg(questionKey, textOf(rawApproved), flagText(q.isApproved)));
    co_return q;
}

QCoro::Task<std::optional<QString>> FirebaseExamRepository::idToken()
{
    const auto &provider = m_database->tokenProvider();
    if (!provider)
        co_return std::nullopt;
    try {
        co_return co_await provider(false);
    } catch (...) {
        log(warn + QStringLiteral("[Firebase] Failed to get user ID token: ") + failureText());
    }
    co_return std::nullopt;
}

namespace {
// The keys of a shallow read; a body that is not a map lists nothing.
QStringList keysFromShallow(const Json &body, const QString &examId)
{
    if (body.is_null()) {
        log(warn + QStringLiteral("[Firebase] No data found at path: ") + examId);
        return {};
    }
    QStringList keys;
    if (body.is_object())
        keys = QuestionKeys::dedupeAndOrder(childKeys(body, [](const Json &) { return true; }));
    log(QStringLiteral("✅ [Firebase] Found %1 UNIQUE question keys for %2 (after deduplication)")
            .arg(keys.size())
            .arg(examId));
    return keys;
}
} // namespace

QCoro::Task<std::optional<QStringList>> FirebaseExamRepository::shallowKeysOverRest(QString examId)
{
    const std::optional<QString> token = co_await idToken();
    QString url = m_options.restBase + QLatin1Char('/') + ExamPaths::urlSegment(examId)
                  + QStringLiteral(".json?shallow=true");
    if (token && !token->isEmpty())
        url += QStringLiteral("&auth=") + ExamPaths::urlSegment(*token);

    HttpClient &http = m_options.http ? *m_options.http : HttpClient::shared();
    const HttpRequest request = HttpRequest::get(QUrl::fromEncoded(url.toUtf8()));
    const HttpResponse response = co_await http.send(request);
    if (response.status != 200) {
        log(QStringLiteral("❌ [Firebase] Shallow read HTTP %1: %2")
                .arg(response.status)
                .arg(redactSecrets(response.text().left(200))));
        co_return std::nullopt;
    }
    co_return keysFromShallow(response.json(), examId);
}

QCoro::Task<QStringList> FirebaseExamRepository::getQuestionKeys(QString examId)
{
    ExamPaths::requireExamId(examId);
    log(QStringLiteral("🔍 [Firebase] Fetching question keys (shallow) for %1...").arg(examId));
    std::optional<QStringList> keys;
    try {
        if (m_options.restBase.isEmpty())
            keys = keysFromShallow(co_await readShallow(*m_database, examId), examId);
        else
            keys = co_await shallowKeysOverRest(examId);
    } catch (...) {
        log(QStringLiteral("❌ [Firebase] getQuestionKeys error: ") + failureText());
    }
    if (keys)
        co_return *keys;
    co_return co_await _getQuestionKeysFallback(examId);
}

QCoro::Task<QStringList> FirebaseExamRepository::getQuestionKeysStrict(QString examId)
{
    ExamPaths::requireExamId(examId);
    if (m_options.restBase.isEmpty()) {
        const Json body = co_await readShallow(*m_database, examId);
        co_return keysFromShallow(body, examId);
    }
    const std::optional<QStringList> keys = co_await shallowKeysOverRest(examId);
    if (!keys)
        throw NetworkError(QStringLiteral("The question keys of %1 could not be read").arg(examId));
    co_return *keys;
}

QCoro::Task<QStringList> FirebaseExamRepository::_getQuestionKeysFallback(QString examId)
{
    log(warn + QStringLiteral("[Firebase] Using lightweight approvedKeys fallback for question keys..."));
    try {
        const Json node = co_await read(*m_database, path(QStringLiteral("approvedKeys"), examId));
        if (node.is_null())
            co_return QStringList();
        const QStringList keys =
            QuestionKeys::dedupeAndOrder(childKeys(node, [](const Json &v) { return !v.is_null(); }));
        log(QStringLiteral("✅ [Firebase] Lightweight fallback found %1 keys").arg(keys.size()));
        co_return keys;
    } catch (...) {
        log(QStringLiteral("❌ [Firebase] Fallback getQuestionKeys error: ") + failureText());
    }
    co_return QStringList();
}

QCoro::Task<QStringList> FirebaseExamRepository::getApprovedQuestionKeys(QString examId, std::optional<int> limit)
{
    ExamPaths::requireExamId(examId);
    log(QStringLiteral("🔍 [Firebase] Fetching approved question keys for %1 (limit: %2)...")
            .arg(examId, limit ? QString::number(*limit) : QStringLiteral("null")));
    const QString indexPath = path(QStringLiteral("approvedKeys"), examId);
    try {
        RealtimeQuery query;
        if (limit)
            query.orderByKey().limitToFirst(*limit);
        const Json node = co_await read(*m_database, indexPath, query);
        if (!node.is_null() && !node.empty()) {
            const QStringList keys = QuestionKeys::dedupeAndOrder(
                childKeys(node, [](const Json &v) { return v.is_boolean() && v.get<bool>(); }));
            log(QStringLiteral("✅ [Firebase] Successfully found %1 approved keys via approvedKeys node").arg(keys.size()));
            co_return keys;
        }
        log(warn + QStringLiteral("[Firebase] %1 is empty or doesn't exist. Falling back to REST shallow read...")
                       .arg(indexPath));
    } catch (...) {
        log(warn + QStringLiteral("[Firebase] Failed to fetch via approvedKeys node: %1. Falling back to REST shallow read...")
                       .arg(failureText()));
    }

    try {
        const QStringList keys = co_await getQuestionKeys(examId);
        if (limit && *limit < keys.size())
            co_return keys.first(qMax(0, *limit));
        co_return keys;
    } catch (...) {
        log(QStringLiteral("❌ [Firebase] Safe fallback getApprovedQuestionKeys error: ") + failureText());
    }
    co_return QStringList();
}

QCoro::Task<void> FirebaseExamRepository::saveQuestion(Question question)
{
    const QString examId = question.examId;
    co_await saveQuestionTo(examId, std::move(question));
}

QCoro::Task<void> FirebaseExamRepository::saveQuestionTo(QString routeExamId, Question question)
{
    const QString examId = routeExamId.isEmpty() ? defaultExamId : routeExamId;
    ExamPaths::requireExamId(examId);
    const QString id = QString::number(question.id);
    log(QStringLiteral("🔧 [Firebase] Starting saveQuestion for ID: ") + id);
    log(QStringLiteral("📋 [Firebase] isApproved value from Question object: ") + flagText(question.isApproved));

    QString key = id;
    if (!(co_await readShallow(*m_database, path(examId, id))).is_null()) {
        log(QStringLiteral("📍 [Firebase] Question exists at path: %1/%2 (without q prefix)").arg(examId, key));
    } else if (const QString qKey = QLatin1Char('q') + id;
               !(co_await readShallow(*m_database, path(examId, qKey))).is_null()) {
        key = qKey;
        log(QStringLiteral("📍 [Firebase] Question exists at path: %1/%2 (with q prefix)").arg(examId, key));
    } else {
        log(QStringLiteral("📍 [Firebase] New question, using path: %1/%2 (without q prefix)").arg(examId, key));
    }

    Json data = question.toMap();
    // Carried through the save, so an edit keeps the community's votes.
    data["communityVotes"] = question.communityVotes;
    const Json approvedBefore = data["isApproved"];
    log(QStringLiteral("📦 [Firebase] Data before removeWhere: isApproved=") + textOf(approvedBefore));
    for (auto it = data.begin(); it != data.end();) {
        if (it->is_null())
            it = data.erase(it);
        else
            ++it;
    }
    const bool approved = approvedBefore.is_boolean() && approvedBefore.get<bool>();
    data["isApproved"] = approved;
    log(QStringLiteral("📦 [Firebase] Data after removeWhere: isApproved=") + flagText(approved));

    const QString nodePath = path(examId, key);
    QStringList keys;
    for (const auto &item : data.items())
        keys.append(toQString(item.key()));
    log(QStringLiteral("📤 [Firebase] Saving to path: ") + nodePath);
    log(QStringLiteral("📋 [Firebase] Full data object keys being saved: [") + keys.join(QStringLiteral(", "))
        + QLatin1Char(']'));
    log(QStringLiteral("📋 [Firebase] Full data object (first 500 chars): ") + textOf(data).left(500));

    co_await firebaseExamRepositoryWrite(*m_database, nodePath, data);
    log(QStringLiteral("✅ [Firebase] Saved Question %1 to %2").arg(key, examId));
    log(QStringLiteral("✅ [Firebase] Final isApproved value saved: ") + flagText(approved));

    try {
        const QString indexPath = path(QStringLiteral("approvedKeys"), examId, key);
        if (approved)
            co_await firebaseExamRepositoryWrite(*m_database, indexPath, Json(true));
        else
            co_await erase(*m_database, indexPath);
        log(QStringLiteral("✅ [Firebase] Synced approvedKeys for %1: isApproved=%2").arg(key, flagText(approved)));
    } catch (...) {
        log(warn + QStringLiteral("[Firebase] Failed to sync approvedKeys in saveQuestion: ") + failureText());
    }

    // The read-back only reports what the database kept; it never changes data or fails the save.
    try {
        co_await Sleeper::orSystem(m_options.sleeper).sleep(readBackDelay);
        const Json stored = co_await read(*m_database, nodePath);
        log(QStringLiteral("🔎 [Firebase] VERIFICATION snapshot keys: ") + keysText(stored));
        if (stored.is_object()) {
            const Json readBack = stored.contains("isApproved") ? stored["isApproved"] : Json();
            log(QStringLiteral("🔍 [Firebase] VERIFICATION - Read back isApproved: %1 (Type: %2)")
                    .arg(textOf(readBack), jsonTypeName(readBack)));
            if (readBack == Json(approved))
                log(QStringLiteral("✅ [Firebase] VERIFICATION PASSED - Value matches!"));
            else
                log(QStringLiteral("❌ [Firebase] VERIFICATION FAILED - Expected: %1, Got: %2")
                        .arg(flagText(approved), textOf(readBack)));
        }
    } catch (...) {
        log(warn + QStringLiteral("[Firebase] Verification read failed: ") + failureText());
    }
}

QCoro::Task<void> FirebaseExamRepository::deleteQuestion(QString examId, qint64 questionId)
{
    ExamPaths::requireExamId(examId);
    const QString id = QString::number(questionId);
    log(QStringLiteral("🔧 [Firebase] Starting deleteQuestion for ID: ") + id);
    const QString qId = QLatin1Char('q') + id;
    const QString index = QStringLiteral("approvedKeys");
    std::exception_ptr failure;
    try {
        co_await erase(*m_database, path(examId, id));
        co_await erase(*m_database, path(examId, qId));
        co_await erase(*m_database, path(index, examId, id));
        co_await erase(*m_database, path(index, examId, qId));
        log(QStringLiteral("✅ [Firebase] Deleted Question %1 and its approved index").arg(id));
    } catch (...) {
        failure = std::current_exception();
    }
    if (failure) {
        log(QStringLiteral("❌ [Firebase] Failed to delete Question %1: %2").arg(id, SilentReport::describe(failure)));
        std::rethrow_exception(failure);
    }
}

QCoro::Task<void> FirebaseExamRepository::updateApprovalStatus(QString examId, QStringList questionKeys, bool approved)
{
    ExamPaths::requireExamId(examId);
    for (const QString &key : questionKeys)
        ExamPaths::requireKey(key, QStringLiteral("question key"));

    log(QStringLiteral("🔧 [Firebase] Batch updating approval status to %1 for %2 questions")
            .arg(flagText(approved))
            .arg(questionKeys.size()));
    const Json indexValue = approved ? Json(true) : Json();
    const std::string exam = toStd(examId);
    int batchNumber = 0;
    for (qsizetype start = 0; start < questionKeys.size(); start += approvalBatchSize) {
        const QStringList batch = questionKeys.mid(start, approvalBatchSize);
        ++batchNumber;
        Json flags = Json::object();
        Json index = Json::object();
        for (const QString &key : batch) {
            const std::string k = toStd(key);
            flags[exam + '/' + k + "/isApproved"] = approved;
            const QString n = QuestionKeys::number(key);
            if (n.isEmpty()) {
                index["approvedKeys/" + exam + '/' + k] = indexValue;
            } else {
                index["approvedKeys/" + exam + '/' + toStd(n)] = indexValue;
                index["approvedKeys/" + exam + "/q" + toStd(n)] = indexValue;
            }
        }
        std::exception_ptr failure;
        try {
            co_await patch(*m_database, QString(), flags);
            co_await patch(*m_database, QString(), index);
        } catch (...) {
            failure = std::current_exception();
        }
        if (failure) {
            log(QStringLiteral("❌ [Firebase] Batch update failed: ") + SilentReport::describe(failure));
            std::rethrow_exception(failure);
        }
        log(QStringLiteral("✅ [Firebase] Batch %1 completed (%2 items)").arg(batchNumber).arg(batch.size()));
    }
}

QCoro::Task<void> FirebaseExamRepository::updateAllApprovalStatus(QString examId, bool approved)
{
    ExamPaths::requireExamId(examId);
    log(QStringLiteral("🔧 [Firebase] Updating ALL questions to isApproved=") + flagText(approved));
    // The full listing or a failure: the approved-key fallback would leave the rest as they were.
    const QStringList keys = co_await getQuestionKeysStrict(examId);
    co_await updateApprovalStatus(examId, keys, approved);
}

QCoro::Task<void> FirebaseExamRepository::addComment(QString examId, qint64 questionId, Comment comment)
{
    ExamPaths::requireExamId(examId);
    co_await append(*m_database, path(QStringLiteral("discussions"), examId, QString::number(questionId)),
                              commentNode(comment));
}

QCoro::Task<void> FirebaseExamRepository::deleteComment(QString examId, qint64 questionId, QString commentId)
{
    ExamPaths::requireExamId(examId);
    ExamPaths::requireKey(commentId, QStringLiteral("comment id"));
    co_await erase(*m_database, path(QStringLiteral("discussions"), examId, QString::number(questionId), commentId));
}

QCoro::Task<void> FirebaseExamRepository::updateComment(QString examId, qint64 questionId, QString commentId,
                                                        QString newText)
{
    ExamPaths::requireExamId(examId);
    ExamPaths::requireKey(commentId, QStringLiteral("comment id"));
    Json changes = Json::object();
    changes["text"] = toStd(newText);
    changes["isEdited"] = true;
    changes["editTimestamp"] = RealtimeDatabase::serverTimestamp();
    co_await patch(*m_database, path(QStringLiteral("discussions"), examId, QString::number(questionId), commentId),
                                changes);
}

ExamRepository::QuestionStream FirebaseExamRepository::watchQuestions(QString)
{
    return silentStream();
}

QCoro::Task<void> FirebaseExamRepository::clearCache()
{
    co_return;
}

QCoro::Task<void> FirebaseExamRepository::deleteAllQuestionsForExam(QString examId)
{
    ExamPaths::requireExamId(examId);
    log(bin + QStringLiteral("[Firebase] Deleting all questions for ") + examId);
    std::exception_ptr failure;
    try {
        co_await erase(*m_database, examId);
        co_await erase(*m_database, path(QStringLiteral("approvedKeys"), examId));
        log(QStringLiteral("✅ [Firebase] Deleted all questions for %1 successfully.").arg(examId));
    } catch (...) {
        failure = std::current_exception();
    }
    if (failure) {
        log(QStringLiteral("❌ [Firebase] Failed to delete all questions for %1: %2")
                .arg(examId, SilentReport::describe(failure)));
        std::rethrow_exception(failure);
    }
}

QCoro::Task<ExamRepository::QuestionList> FirebaseExamRepository::searchWith(RepositoryMaker maker, QString backend,
                                                                             QString examId, QuestionSearchFilter filter)
{
    if (!maker)
        throw NotConfiguredError(QStringLiteral("%1 search is not available").arg(backend));
    const std::shared_ptr<ExamRepository> repository = maker();
    if (!repository)
        throw NotConfiguredError(QStringLiteral("%1 search is not available").arg(backend));
    co_return co_await repository->searchQuestions(examId, filter);
}

QCoro::Task<ExamRepository::QuestionList> FirebaseExamRepository::searchQuestions(QString examId,
                                                                                  QuestionSearchFilter filter)
{
    log(QStringLiteral("🔍 [Firebase] Federated search fallback invoked (Supabase primary)..."));
    QString normalized = examId;
    normalized.remove(QStringLiteral("mongodb-powersync-"));
    normalized.remove(QStringLiteral("mongodb-"));
    normalized.remove(QStringLiteral("supabase-"));

    const QString supabase = QStringLiteral("Supabase");
    const QString mongo = QStringLiteral("MongoDB");
    std::exception_ptr failure;
    try {
        const QuestionList found =
            co_await searchWith(m_options.supabaseSearch, supabase, normalized, filter);
        log(QStringLiteral("✅ [Firebase] Supabase fallback returned %1 results").arg(found.size()));
        co_return found;
    } catch (...) {
        failure = std::current_exception();
    }
    log(warn + QStringLiteral("[Firebase] Supabase fallback failed: %1. Trying MongoDB...")
                   .arg(SilentReport::describe(failure)));
    try {
        const QuestionList found =
            co_await searchWith(m_options.mongoSearch, mongo, normalized, filter);
        log(QStringLiteral("✅ [Firebase] MongoDB fallback returned %1 results").arg(found.size()));
        co_return found;
    } catch (...) {
        log(QStringLiteral("❌ [Firebase] All search fallbacks failed: ") + failureText());
    }
    co_return QuestionList();
}
