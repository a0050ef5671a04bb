#include "services/mongodb_worker_service.h"

#include "services/log_service.h"

#include "core/http.h"
#include "core/json_integer.h"

#include "build_settings.h"

#include <QDateTime>
#include <QRegularExpression>
#include <mutex>

namespace {

std::mutex g_instanceMutex;
std::shared_ptr<MongoDBWorkerService> g_instance;

// What a failure says in the log: the message the app gave it.
QString describeFailure(const std::exception &error)
{
    if (const auto *app = dynamic_cast<const AppError *>(&error))
        return app->message();
    return QString::fromUtf8(error.what());
}

QString describeFailure(std::exception_ptr error)
{
    try {
        std::rethrow_exception(error);
    } catch (const std::exception &e) {
        return describeFailure(e);
    } catch (...) {
        return QStringLiteral("unknown failure");
    }
}

// Qt words a failed name lookup "Host <name> not found".
bool isHostLookupFailure(std::exception_ptr error)
{
    try {
        std::rethrow_exception(error);
    } catch (const NetworkError &e) {
        static const QRegularExpression hostNotFound(QStringLiteral(R"(Host \S* ?not found)"));
        return e.status() == 0 && hostNotFound.match(e.message()).hasMatch();
    } catch (...) {
        return false;
    }
}

// A member that is present and not null.
const Json *workerMember(const Json &object, std::string_view key)
{
    if (!object.is_object())
        return nullptr;
    auto it = object.find(key);
    if (it == object.end() || it->is_null())
        return nullptr;
    return &*it;
}

// The first of two synonyms that is present.
const Json *workerMember(const Json &object, std::string_view key, std::string_view alternative)
{
    if (const Json *value = workerMember(object, key))
        return value;
    return workerMember(object, alternative);
}

const Json &requireList(const Json &value, std::string_view key)
{
    if (!value.is_array())
        JsonRead::fail(value, "List<dynamic>", key);
    return value;
}

std::optional<QString> optText(const Json *value, std::string_view key)
{
    if (!value)
        return std::nullopt;
    if (!value->is_string())
        JsonRead::fail(*value, "String?", key);
    return toQString(value->get_ref<const std::string &>());
}

std::optional<QString> optTextOf(const Json *value)
{
    return value ? std::optional<QString>(textOf(*value)) : std::nullopt;
}

QString textOr(const Json *value, const QString &fallback = {}) { return value ? textOf(*value) : fallback; }

// The entries of a drag-and-drop list: an object gives its id and its text from the
// first present of each pair of names; any other value gives its text for both.
template <typename Entry>
QList<Entry> workerDragEntries(const Json &list, std::string_view id, std::string_view idAlternative,
                               std::string_view text, std::string_view textAlternative)
{
    QList<Entry> entries;
    for (const Json &entry : list) {
        if (entry.is_object())
            entries.append({textOr(workerMember(entry, id, idAlternative)), textOr(workerMember(entry, text, textAlternative))});
        else
            entries.append({textOf(entry), textOf(entry)});
    }
    return entries;
}

bool isTrue(const Json *value) { return value && value->is_boolean() && value->get<bool>(); }

bool isOne(const Json *value) { return value && value->is_number() && *value == 1; }

QString trueOrFalse(bool value) { return value ? QStringLiteral("true") : QStringLiteral("false"); }

Json approvalUpdate(bool approved) { return Json{{"$set", {{"isApproved", approved}}}}; }

// Mongo reads "$regex" as PCRE; every special character stands for itself.
QString escapeRegex(const QString &text)
{
    static const QString special = QStringLiteral(R"(\^$.|?*+()[]{}-/)");
    QString out;
    out.reserve(text.size() * 2);
    for (const QChar c : text) {
        if (special.contains(c))
            out += QLatin1Char('\\');
        out += c;
    }
    return out;
}

} // namespace

MongoDBWorkerService::Config MongoDBWorkerService::buildConfig()
{
    return Config{QString::fromUtf8(BuildSettings::workerUrl), QString::fromUtf8(BuildSettings::workerApiKey)};
}

MongoDBWorkerService &MongoDBWorkerService::instance()
{
    return *shared();
}

std::shared_ptr<MongoDBWorkerService> MongoDBWorkerService::shared()
{
    std::lock_guard lock(g_instanceMutex);
    if (!g_instance)
        g_instance = std::make_shared<MongoDBWorkerService>(buildConfig());
    return g_instance;
}

std::shared_ptr<MongoDBWorkerService> MongoDBWorkerService::setInstance(std::shared_ptr<MongoDBWorkerService> service)
{
    std::lock_guard lock(g_instanceMutex);
    return std::exchange(g_instance, std::move(service));
}

MongoDBWorkerService::MongoDBWorkerService(Config config, HttpClient *http)
    : m_config(std::move(config)), m_http(http)
{
}

HttpClient &MongoDBWorkerService::http() const { return m_http ? *m_http : HttpClient::shared(); }

void MongoDBWorkerService::noteNotConfigured()
{
    if (std::exchange(m_notConfiguredLogged, true))
        return;
    LogService::log(QStringLiteral("⚠️ [Worker] Worker proxy not configured: no worker address or API key in this build"));
}

void MongoDBWorkerService::failNotConfigured()
{
    noteNotConfigured();
    throw NotConfiguredError(QStringLiteral("The worker proxy is not configured"));
}

QCoro::Task<Json> MongoDBWorkerService::_sendRequest(QString action, Members members)
{
    if (!isConfigured())
        failNotConfigured();

    Json body = Json::object();
    body["action"] = toStd(action);
    body["dbName"] = toStd(dbName);
    body["collection"] = toStd(collection);
    const auto put = [&body](const char *name, const auto &member) {
        if (member)
            body[name] = *member;
    };
    put("filter", members.filter);
    put("update", members.update);
    put("document", members.document);
    put("sort", members.sort);
    put("projection", members.projection);
    put("limit", members.limit);

    std::exception_ptr failure;
    try {
        const HttpResponse response = co_await http().send(
            HttpRequest::postJson(QUrl(m_config.workerUrl), body).withHeader("X-Api-Key", m_config.apiKey.toUtf8()));
        if (response.status == 200)
            co_return response.json();

        LogService::log(QStringLiteral("❌ Worker Error (%1): %2").arg(response.status).arg(redactSecrets(response.text())));
        QString error;
        try {
            const Json reply = parseJson(response.body);
            if (reply.is_object() && reply.contains("error"))
                error = QStringLiteral("Worker Error: ") + textOf(reply["error"]);
        } catch (const FormatError &) {
        }
        if (error.isEmpty())
            error = QStringLiteral("Worker returned %1").arg(response.status);
        throw NetworkError(error, response.status);
    } catch (...) {
        failure = std::current_exception();
    }
    if (isHostLookupFailure(failure)) {
        LogService::log(QStringLiteral("❌ [Worker] 無法解析 Worker 網域 (%1)。請檢查網路連線或 Worker 網域是否有效。")
                            .arg(redactedUrl(QUrl(m_config.workerUrl))));
    } else {
        LogService::log(QStringLiteral("❌ Exception calling Worker: ") + describeFailure(failure));
    }
    std::rethrow_exception(failure);
}

template <typename T>
QCoro::Task<T> MongoDBWorkerService::_readOr(T empty, QString action, Members members, QString failed,
                                             std::function<T(const Json &reply)> read)
{
    if (!isConfigured()) {
        noteNotConfigured();
        co_return empty;
    }
    try {
        const Json reply = co_await _sendRequest(std::move(action), std::move(members));
        co_return read(reply);
    } catch (const std::exception &e) {
        LogService::log(failed + describeFailure(e));
    }
    co_return empty;
}

QCoro::Task<void> MongoDBWorkerService::_change(QString action, Members members, QString done, QString failed)
{
    if (!isConfigured())
        failNotConfigured();
    try {
        co_await _sendRequest(std::move(action), std::move(members));
    } catch (const std::exception &e) {
        LogService::log(failed + describeFailure(e));
        throw;
    }
    LogService::log(done);
}

QStringList MongoDBWorkerService::idTexts(const Json &reply) const
{
    QStringList ids;
    for (const Json &document : requireList(reply, "ids")) {
        if (const Json *id = workerMember(document, "id"))
            ids.append(textOf(*id));
    }
    return ids;
}

QCoro::Task<QStringList> MongoDBWorkerService::_questionIds(std::optional<Json> filter, qint64 limit, QString failed)
{
    Members members;
    members.filter = std::move(filter);
    members.sort = Json{{"id", 1}};
    members.projection = Json{{"id", 1}};
    members.limit = limit;
    return _readOr<QStringList>({}, QStringLiteral("find"), std::move(members), std::move(failed),
                                [this](const Json &reply) { return idTexts(reply); });
}

QCoro::Task<QStringList> MongoDBWorkerService::getAllQuestionIds()
{
    return _questionIds(std::nullopt, 10000, QStringLiteral("Error fetching IDs: "));
}

QCoro::Task<std::optional<qint64>> MongoDBWorkerService::largestQuestionId()
{
    if (!isConfigured())
        failNotConfigured();
    // One document, not a page of ids: a page would end silently at its limit.
    Members members;
    members.filter = Json{{"id", {{"$type", "number"}}}};
    members.sort = Json{{"id", -1}};
    members.projection = Json{{"id", 1}};
    members.limit = 1;
    const Json reply = co_await _sendRequest(QStringLiteral("find"), std::move(members));
    std::optional<qint64> largest;
    for (const Json &document : requireList(reply, "ids")) {
        const Json *id = workerMember(document, "id");
        if (!id)
            continue;
        if (!id->is_number_integer())
            throw FormatError(QStringLiteral("The worker answered a question id that is not an integer: ") + textOf(*id));
        largest = std::max(largest.value_or(id->get<qint64>()), id->get<qint64>());
    }
    co_return largest;
}

QCoro::Task<bool> MongoDBWorkerService::hasQuestionId(Json id)
{
    if (!isConfigured())
        failNotConfigured();
    Members members;
    members.filter = Json{{"id", id}};
    members.projection = Json{{"id", 1}};
    members.limit = 1;
    const Json reply = co_await _sendRequest(QStringLiteral("find"), std::move(members));
    // Anything but a list is no answer: read as "free", it would let a save overwrite.
    const Json &documents = requireList(reply, "ids");
    co_return !documents.empty() && !documents.front().is_null();
}

QCoro::Task<QStringList> MongoDBWorkerService::getApprovedQuestionIds(qint64 limit)
{
    return _questionIds(Json{{"isApproved", true}}, limit, QStringLiteral("Error fetching approved IDs: "));
}

QCoro::Task<std::optional<Question>> MongoDBWorkerService::getQuestionById(Json id)
{
    Members members;
    members.filter = Json{{"id", id}};
    members.limit = 1;
    return _readOr<std::optional<Question>>(
        std::nullopt, QStringLiteral("find"), std::move(members),
        QStringLiteral("Error fetching question %1: ").arg(textOf(id)), [](const Json &reply) -> std::optional<Question> {
            if (reply.is_array() && !reply.empty() && !reply.front().is_null())
                return _parseQuestion(reply.front());
            return std::nullopt;
        });
}

QCoro::Task<std::optional<QStringList>> MongoDBWorkerService::getQuestionImages(Json id)
{
    Members members;
    members.filter = Json{{"id", id}};
    members.projection = Json{{"images", 1}, {"questionImage", 1}};
    return _readOr<std::optional<QStringList>>(
        std::nullopt, QStringLiteral("findOne"), std::move(members),
        QStringLiteral("Error fetching images for %1: ").arg(textOf(id)), [](const Json &reply) -> std::optional<QStringList> {
        if (reply.is_null())
            return std::nullopt;
        QStringList images;
        if (const Json *list = workerMember(reply, "images")) {
            for (const Json &image : requireList(*list, "images")) {
                const QString text = textOf(image);
                if (!images.contains(text))
                    images.append(text);
            }
        }
        if (const Json *image = workerMember(reply, "questionImage")) {
            const QString text = textOf(*image);
            if (!images.contains(text))
                images.append(text);
        }
        if (images.isEmpty())
            return std::nullopt;
        return images;
    });
}

QCoro::Task<void> MongoDBWorkerService::saveQuestion(Question question)
{
    Json document = question.toMap();
    document["lastUpdated"] = QDateTime::currentMSecsSinceEpoch();
    Members members;
    members.filter = Json{{"id", question.id}};
    members.update = Json{{"$set", document}};
    members.document = document;
    return _change(QStringLiteral("updateOne"), std::move(members),
                   QStringLiteral("✅ [Worker] Question %1 saved successfully").arg(question.id),
                   QStringLiteral("❌ [Worker] Error saving question %1: ").arg(question.id));
}

QCoro::Task<void> MongoDBWorkerService::updateApprovalStatus(QList<qint64> ids, bool approved)
{
    Json idList = Json::array();
    for (qint64 id : ids)
        idList.push_back(id);
    Members members;
    members.filter = Json{{"id", {{"$in", idList}}}};
    members.update = approvalUpdate(approved);
    return _change(QStringLiteral("updateMany"), std::move(members),
                   QStringLiteral("✅ [Worker] Batch update approval status to %1 completed").arg(trueOrFalse(approved)),
                   QStringLiteral("❌ [Worker] Error in batch update: "));
}

QCoro::Task<void> MongoDBWorkerService::updateAllApprovalStatus(bool approved, QStringList examIds)
{
    Json ids = Json::array();
    for (const QString &id : examIds)
        ids.push_back(toStd(id));
    Members members;
    members.filter = Json{{"$or", Json::array({Json{{"examId", {{"$in", ids}}}}, Json{{"exam_id", {{"$in", ids}}}}})}};
    members.update = approvalUpdate(approved);
    return _change(QStringLiteral("updateMany"), std::move(members),
                   QStringLiteral("✅ [Worker] Approval status of %1 set to %2").arg(examIds.value(0), trueOrFalse(approved)),
                   QStringLiteral("❌ [Worker] Error in exam-wide update: "));
}

QCoro::Task<void> MongoDBWorkerService::updateAllApprovalStatus(bool approved)
{
    Members members;
    members.filter = Json::object();
    members.update = approvalUpdate(approved);
    return _change(QStringLiteral("updateMany"), std::move(members),
                   QStringLiteral("✅ [Worker] Global update approval status to %1 completed").arg(trueOrFalse(approved)),
                   QStringLiteral("❌ [Worker] Error in global update: "));
}

QCoro::Task<void> MongoDBWorkerService::deleteQuestion(qint64 id)
{
    Members members;
    members.filter = Json{{"id", id}};
    return _change(QStringLiteral("deleteOne"), std::move(members),
                   QStringLiteral("✅ [Worker] Question %1 deleted successfully").arg(id),
                   QStringLiteral("❌ [Worker] Error deleting question %1: ").arg(id));
}

Json MongoDBWorkerService::searchFilter(const QString &examId, std::optional<qint64> questionNumber,
                                        std::optional<QuestionType> type, const std::optional<QString> &keyword,
                                        std::optional<qint64> topic)
{
    QString bare = examId;
    bare.replace(QStringLiteral("mongodb-powersync-"), QString());
    bare.replace(QStringLiteral("mongodb-"), QString());
    bare.replace(QStringLiteral("supabase-"), QString());

    Json conditions = Json::array();
    conditions.push_back(Json{{"$or", Json::array({Json{{"examId", toStd(examId)}}, Json{{"examId", toStd(bare)}},
                                               Json{{"exam_id", toStd(examId)}}, Json{{"exam_id", toStd(bare)}},
                                               Json{{"examId", {{"$exists", false}}}}})}});
    if (questionNumber) {
        conditions.push_back(
            Json{{"$or", Json::array({Json{{"questionNumber", *questionNumber}}, Json{{"question_number", *questionNumber}}})}});
    }
    if (keyword && !keyword->trimmed().isEmpty()) {
        const Json match = {{"$regex", toStd(escapeRegex(keyword->trimmed()))}, {"$options", "i"}};
        conditions.push_back(Json{{"$or", Json::array({Json{{"title", match}}, Json{{"questionText", match}},
                                                   Json{{"explanation", match}}, Json{{"explanationText", match}}})}});
    }
    if (type)
        conditions.push_back(Json{{"type", toStd(questionTypeName(*type))}});
    if (topic)
        conditions.push_back(Json{{"topic", *topic}});
    return Json{{"$and", conditions}};
}

QCoro::Task<QList<Question>> MongoDBWorkerService::searchQuestions(QString examId, QuestionSearchFilter filter)
{
    Members members;
    members.filter = searchFilter(examId, filter.questionNumber, filter.type, filter.keyword, filter.topic);
    members.limit = 500;
    return _readOr<QList<Question>>({}, QStringLiteral("find"), std::move(members),
                                    QStringLiteral("❌ MongoDB searchQuestions error: "),
                                    [hasImage = filter.hasImage](const Json &reply) {
        QList<Question> questions;
        for (const Json &document : requireList(reply, "documents")) {
            Question question = _parseQuestion(document);
            if (!hasImage || question.hasAnyImage() == *hasImage)
                questions.append(std::move(question));
        }
        return questions;
    });
}

QCoro::Task<Json> MongoDBWorkerService::proxyFetch(QString url)
{
    if (!isConfigured())
        failNotConfigured();
    try {
        const Json body = {{"action", "proxyFetch"}, {"url", toStd(url)}};
        const HttpResponse response = co_await http().send(HttpRequest::postJson(QUrl(m_config.workerUrl), body)
                                                               .withHeader("X-Api-Key", m_config.apiKey.toUtf8())
                                                               .withDeadline(m_config.proxyFetchDeadline));
        if (response.status != 200)
            throw NetworkError(QStringLiteral("Proxy Fetch Failed: %1").arg(response.status), response.status);
        const Json reply = response.json();
        if (!reply.is_object())
            JsonRead::fail(reply, "Map<String, dynamic>");
        co_return Json{{"contentType", toStd(textOr(workerMember(reply, "contentType"), QStringLiteral("image/png")))},
                       {"base64", toStd(textOr(workerMember(reply, "base64")))}};
    } catch (const std::exception &e) {
        LogService::log(QStringLiteral("❌ Proxy Fetch Error: ") + describeFailure(e));
        throw;
    }
}

Question MongoDBWorkerService::_parseQuestion(const Json &doc)
{
    if (!doc.is_object())
        JsonRead::fail(doc, "Map<String, dynamic>");

    Question q;
    const Json *typeValue = workerMember(doc, "type");
    const QString typeText = textOr(typeValue, QStringLiteral("SINGLE_CHOICE")).toUpper();
    if (typeText.contains(QLatin1String("SIMULATION")) || typeText.contains(QLatin1String("PRACTICAL")))
        q.type = QuestionType::SIMULATION;
    else if (typeText.contains(QLatin1String("DRAG")))
        q.type = QuestionType::DRAG_AND_DROP;
    else if (typeText.contains(QLatin1String("MULTIPLE")))
        q.type = QuestionType::MULTIPLE_CHOICE;
    else
        q.type = QuestionType::SINGLE_CHOICE;

    QList<qint64> correctIndices;
    if (const Json *options = workerMember(doc, "options")) {
        QStringList texts;
        qint64 index = 0;
        for (const Json &option : requireList(*options, "options")) {
            if (option.is_object()) {
                texts.append(textOr(workerMember(option, "text")));
                if (isTrue(workerMember(option, "isCorrect")) || isOne(workerMember(option, "isCorrect"))
                    || isTrue(workerMember(option, "is_correct")))
                    correctIndices.append(index);
            } else {
                texts.append(textOf(option));
            }
            ++index;
        }
        q.options = texts;
    }

    if (const Json *answer = workerMember(doc, "correctAnswer", "correct_answer")) {
        q.correctAnswer = *answer;
    } else if (correctIndices.size() == 1) {
        q.correctAnswer = correctIndices.front();
    } else if (correctIndices.size() > 1) {
        q.correctAnswer = Json::array();
        for (qint64 index : correctIndices)
            q.correctAnswer.push_back(index);
    }

    const Json *dragOptions = workerMember(doc, "dragOptions");
    if (dragOptions)
        q.draggables = workerDragEntries<DragAndDropOption>(requireList(*dragOptions, "dragOptions"), "id", "id", "content", "content");
    if (const Json *dropTargets = workerMember(doc, "dropTargets"))
        q.targets = workerDragEntries<DropTarget>(requireList(*dropTargets, "dropTargets"), "id", "id", "label", "label");
    const Json *dragData = workerMember(doc, "dragDropData", "drag_drop_data");
    if (!dragOptions && dragData && dragData->is_object()) {
        const Json *items = workerMember(*dragData, "draggables");
        if (!items)
            items = workerMember(*dragData, "options", "items");
        if (items && items->is_array())
            q.draggables = workerDragEntries<DragAndDropOption>(*items, "id", "value", "content", "text");
        const Json *zones = workerMember(*dragData, "targets");
        if (!zones)
            zones = workerMember(*dragData, "dropTargets", "drop_locations");
        if (zones && zones->is_array())
            q.targets = workerDragEntries<DropTarget>(*zones, "id", "id", "label", "name");
        if (q.correctAnswer.is_null()) {
            if (const Json *mapping = workerMember(*dragData, "correctMapping"))
                q.correctAnswer = *mapping;
        }
    }

    std::optional<QString> practicalSolution;
    const Json *solution = workerMember(doc, "practicalSolution");
    if (q.type == QuestionType::SIMULATION && (!solution || textOf(*solution).isEmpty())) {
        if (const Json *simulation = workerMember(doc, "simulationData", "simulation_data"))
            practicalSolution = QString::fromUtf8(dumpJson(*simulation));
    }
    if (!practicalSolution)
        practicalSolution = optText(workerMember(doc, "practicalSolution", "practical_solution"), "practicalSolution");
    q.practicalSolution = practicalSolution;

    if (const Json *texts = workerMember(doc, "explanationTexts", "explanation_texts"); texts && texts->is_object()) {
        Json map = Json::object();
        for (const auto &[language, text] : texts->items())
            map[language] = toStd(textOf(text));
        q.explanationTexts = map;
    }

    const Json *id = workerMember(doc, "id");
    if (id && id->is_number_integer()) {
        q.id = integerOf(*id).value_or(0);
    } else {
        bool ok = false;
        const qint64 parsed = textOr(id, QStringLiteral("null")).toLongLong(&ok);
        q.id = ok ? parsed : 0;
    }

    q.examId = optText(workerMember(doc, "examId", "exam_id"), "examId").value_or(QString());
    const Json *title = workerMember(doc, "title");
    if (!title || (title->is_string() && title->get_ref<const std::string &>() == "EMPTY"))
        q.title = optText(workerMember(doc, "questionText", "question_text"), "questionText").value_or(QString());
    else
        q.title = *optText(title, "title");
    q.explanation = optText(workerMember(doc, "explanation"), "explanation").value_or(QString());
    if (const Json *topic = workerMember(doc, "topic")) {
        if (!topic->is_number_integer())
            JsonRead::fail(*topic, "int?", "topic");
        q.topic = JsonRead::asInteger(*topic);
    } else {
        q.topic = 1;
    }

    q.questionImage = optText(workerMember(doc, "questionImage", "question_image"), "questionImage");
    if (const Json *number = workerMember(doc, "questionNumber", "question_number")) {
        if (!number->is_number_integer())
            JsonRead::fail(*number, "int?", "questionNumber");
        q.questionNumber = JsonRead::asInteger(*number);
    }
    if (const Json *images = workerMember(doc, "images")) {
        QStringList texts;
        for (const Json &image : requireList(*images, "images"))
            texts.append(textOf(image));
        q.images = texts;
    }
    q.explanationText = optText(workerMember(doc, "explanationText", "explanation_text"), "explanationText");
    q.typeRaw = optTextOf(typeValue);
    q.learnEnglish = optTextOf(workerMember(doc, "learnEnglish", "learn_english"));
    q.videoUrl = optTextOf(workerMember(doc, "videoUrl", "video_url"));
    q.isApproved = isTrue(workerMember(doc, "isApproved")) || isTrue(workerMember(doc, "is_approved")) || isOne(workerMember(doc, "isApproved"));
    return q;
}

MongoService &MongoService::_instance()
{
    static MongoService service;
    return service;
}

QCoro::Task<void> MongoService::connect()
{
    throw StateError(disabledMessage);
    co_return;
}

QCoro::Task<void> MongoService::addComment(QString, qint64, Comment)
{
    co_await connect();
}
