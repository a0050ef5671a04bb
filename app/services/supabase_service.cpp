#include "services/supabase_service.h"

#include "core/errors.h"
#include "core/http.h"
#include "core/json_integer.h"
#include "services/log_service.h"

#include "build_settings.h"

#include <QRegularExpression>
#include <algorithm>
#include <map>

namespace {

struct Shared {
    std::shared_ptr<SupabaseClient> a;
    std::shared_ptr<SupabaseClient> b;
    SupabaseService::KeyListProvider userKeys;
    SupabaseService::KeyProvider userKey;
    SupabaseService::IdTokenProvider idToken;
    std::function<bool()> callerMayChangeAccess;
    QString geminiUrl;
    HttpClient *http = nullptr;
};

Shared &shared()
{
    static Shared s;
    return s;
}

void logLine(const QString &line)
{
    LogService::log(line);
}

std::shared_ptr<SupabaseClient> makeClient(const QString &name, const char *url, const char *key)
{
    return std::make_shared<SupabaseClient>(SupabaseProject{name, QString::fromUtf8(url), QString::fromUtf8(key)},
                                            shared().http, nullptr, nullptr, &logLine);
}

const QRegularExpression &examCodePattern()
{
    static const QRegularExpression re(QStringLiteral("(\\d{3}-\\d{3}|NS0-175)"), QRegularExpression::CaseInsensitiveOption);
    return re;
}

QString firstExamCode(const QString &examId)
{
    const auto match = examCodePattern().match(examId);
    return match.hasMatch() ? match.captured(1).toLower() : QString();
}

QString stripBackendPrefixes(QString id)
{
    for (const char *prefix : {"mongodb-powersync-", "mongodb-", "supabase-b-", "supabase-"})
        id.remove(QLatin1String(prefix));
    return id;
}

QString what(const std::exception &error)
{
    return redactSecrets(QString::fromUtf8(error.what()));
}

QString nowText(const QDateTime &now)
{
    return now.toString(QStringLiteral("yyyy-MM-ddTHH:mm:ss.zzz"));
}

// Typed readers of a row: a wrong kind throws TypeFailure, a missing or null value is none.
const Json *field(const Json &row, const char *key)
{
    const auto it = row.find(key);
    return it == row.end() || it->is_null() ? nullptr : &*it;
}

[[noreturn]] void wrongKind(const char *key, const char *expected, const Json &value)
{
    throw TypeFailure(QStringLiteral("Column %1 is %2, expected %3").arg(QLatin1String(key), jsonTypeName(value), QLatin1String(expected)));
}

std::optional<QString> optText(const Json &row, const char *key)
{
    const Json *v = field(row, key);
    if (!v)
        return std::nullopt;
    if (!v->is_string())
        wrongKind(key, "text", *v);
    return JsonRead::asString(*v);
}

std::optional<QString> looseText(const Json &row, const char *key)
{
    const Json *v = field(row, key);
    if (!v)
        return std::nullopt;
    return v->is_string() ? JsonRead::asString(*v) : textOf(*v);
}

std::optional<qint64> optInt(const Json &row, const char *key)
{
    const Json *v = field(row, key);
    if (!v)
        return std::nullopt;
    const auto n = v->is_number_integer() ? integerOf(*v) : std::nullopt;
    if (!n)
        wrongKind(key, "integer", *v);
    return *n;
}

Json supabaseOptionalText(const std::optional<QString> &value)
{
    return value ? toJson(*value) : Json();
}

// Built outside coroutines: GCC 12 rejects braced JSON with literals inside co_await.
Json flagValue(bool approved)
{
    return Json{{"is_approved", approved}};
}

Json textValue(const QString &text)
{
    return Json{{"text", toStd(text)}};
}

// Whether one of the searched columns holds the text, ignoring case.
bool rowContains(const Json &row, const QString &text)
{
    for (const char *column : {"title", "question_text", "explanation", "explanation_text"}) {
        const Json *value = row.is_object() ? field(row, column) : nullptr;
        if (value && value->is_string() && JsonRead::asString(*value).contains(text, Qt::CaseInsensitive))
            return true;
    }
    return false;
}

} // namespace

// ---- shared state ----

QCoro::Task<void> SupabaseService::initialize()
{
    if (!shared().a)
        shared().a = makeClient(QStringLiteral("A"), BuildSettings::supabaseAUrl, BuildSettings::supabaseAAnonKey);
    co_await shared().a->auth().restore();
}

void SupabaseService::setClients(std::shared_ptr<SupabaseClient> a, std::shared_ptr<SupabaseClient> b)
{
    shared().a = std::move(a);
    shared().b = std::move(b);
}

void SupabaseService::setApiKeyProviders(KeyListProvider userKeys, KeyProvider userKey)
{
    shared().userKeys = std::move(userKeys);
    shared().userKey = std::move(userKey);
}

void SupabaseService::setIdTokenProvider(IdTokenProvider provider)
{
    shared().idToken = std::move(provider);
}

void SupabaseService::setGeminiApiUrl(QString url)
{
    shared().geminiUrl = std::move(url);
}

void SupabaseService::setHttpClient(HttpClient *http)
{
    shared().http = http;
}

void SupabaseService::setProfileAdminCheck(std::function<bool()> callerMayChangeAccess)
{
    shared().callerMayChangeAccess = std::move(callerMayChangeAccess);
}

SupabaseClient &SupabaseService::_client() const { return *sharedClientA(); }

SupabaseClient &SupabaseService::clientB() const { return *sharedClientB(); }

SupabaseClient &SupabaseService::getClientForExam(const QString &examId) const { return *sharedClientForExam(examId); }

std::shared_ptr<SupabaseClient> SupabaseService::sharedClientA() const
{
    // Made once even without initialize(), so every caller shares one session.
    if (!shared().a)
        shared().a = makeClient(QStringLiteral("A"), BuildSettings::supabaseAUrl, BuildSettings::supabaseAAnonKey);
    return shared().a;
}

std::shared_ptr<SupabaseClient> SupabaseService::sharedClientB() const
{
    if (!shared().b)
        shared().b = makeClient(QStringLiteral("B"), BuildSettings::supabaseBUrl, BuildSettings::supabaseBAnonKey);
    return shared().b;
}

std::shared_ptr<SupabaseClient> SupabaseService::sharedClientForExam(const QString &examId) const
{
    if (examId.contains(QLatin1String("supabase-b")))
        return sharedClientB();
    if (examId.contains(QLatin1String("200-301")) || examId.contains(QLatin1String("supabase-a")))
        return sharedClientA();
    return sharedClientB();
}

// ---- exam ids ----

bool SupabaseService::isSecondaryExam(const QString &examId)
{
    const QString lower = examId.toLower();
    if (lower.contains(QLatin1String("200-301")) || lower == QLatin1String("ccna"))
        return false;
    if (examId.startsWith(QLatin1String("cisco-")))
        return true;
    return examCodePattern().match(examId).hasMatch();
}

QString SupabaseService::normalizeSecondaryExamId(const QString &examId)
{
    const QString code = firstExamCode(examId);
    if (!code.isEmpty())
        return QStringLiteral("cisco-") + code;
    const QString rest = stripBackendPrefixes(examId);
    return rest.startsWith(QLatin1String("cisco-")) ? rest : QStringLiteral("cisco-") + rest;
}

QStringList SupabaseService::examIdVariants(const QString &examId)
{
    const QString code = firstExamCode(examId);
    const QString bare = stripBackendPrefixes(examId);
    QStringList values;
    auto add = [&values](const QString &v) {
        if (!v.isEmpty() && !values.contains(v))
            values << v;
    };
    add(examId);
    for (const char *prefix : {"", "cisco-", "supabase-", "supabase-b-", "supabase-cisco-", "supabase-b-cisco-"})
        add(QLatin1String(prefix) + bare);
    if (!code.isEmpty())
        for (const char *prefix : {"", "cisco-", "supabase-", "supabase-b-", "supabase-cisco-", "supabase-b-cisco-"})
            add(QLatin1String(prefix) + code);
    if (bare.contains(QLatin1String("200-301")) || bare.toLower() == QLatin1String("ccna") || code == QLatin1String("200-301"))
        for (const char *v : {"CCNA", "ccna", "cisco-200-301", "supabase-cisco-200-301"})
            add(QLatin1String(v));
    return values;
}

QString SupabaseService::buildExamIdOrFilter(const QString &examId)
{
    QStringList conditions;
    for (const QString &v : examIdVariants(examId))
        conditions << Postgrest::condition(QStringLiteral("exam_id"), QStringLiteral("eq"), v);
    return conditions.join(QLatin1Char(','));
}

// ---- paging ----

QCoro::Task<Json> SupabaseService::readAllPages(std::function<PostgrestQuery()> build, std::optional<qint64> limit)
{
    Json all = Json::array();
    for (qint64 offset = 0;; offset += kPageSize) {
        qint64 wanted = kPageSize;
        if (limit) {
            if (qint64(all.size()) >= *limit)
                break;
            wanted = std::min<qint64>(kPageSize, *limit - qint64(all.size()));
        }
        PostgrestQuery query = build();
        query.range(offset, offset + wanted - 1);
        const Json page = co_await query.get();
        if (!page.is_array())
            throw FormatError(QStringLiteral("A page of rows is not a list"));
        for (const Json &row : page)
            all.push_back(row);
        if (qint64(page.size()) < wanted)
            break;
    }
    co_return all;
}

// ---- counts ----

QCoro::Task<Json> SupabaseService::fetchSecondaryDbExams()
{
    try {
        SupabaseClient &client = getClientForExam(QStringLiteral("cisco-300-420"));
        std::map<QString, qint64> counts;
        auto examKey = [](const Json &value) -> std::optional<QString> {
            if (!value.is_string())
                return std::nullopt;
            QString id = JsonRead::asString(value);
            if (id.isEmpty() || id == QLatin1String("CCNA"))
                return std::nullopt;
            if (!id.startsWith(QLatin1String("supabase-")))
                id.prepend(QStringLiteral("supabase-"));
            return id;
        };
        try {
            const QString procedure = QStringLiteral("get_exam_counts");
            const Json noParams = Json::object();
            const Json rows = co_await client.rpc(procedure, noParams);
            if (rows.is_array())
                for (const Json &row : rows) {
                    if (!row.is_object())
                        continue;
                    const auto id = examKey(row.value("exam_id", Json()));
                    if (!id)
                        continue;
                    const Json count = row.value("count", Json());
                    counts[*id] += integerOf(count).value_or(0);
                }
        } catch (const std::exception &error) {
            LogService::log(QStringLiteral("ℹ️ [Supabase B] RPC get_exam_counts fallback: ") + what(error));
            counts.clear();
        }
        if (counts.empty()) {
            const std::function<PostgrestQuery()> page = [&client] {
                return client.from(QStringLiteral("questions")).select(QStringLiteral("exam_id"));
            };
            const Json rows = co_await readAllPages(page);
            for (const Json &row : rows)
                if (const auto id = examKey(row.value("exam_id", Json())))
                    ++counts[*id];
        }
        Json out = Json::array();
        for (const auto &[id, count] : counts) // std::map keeps them sorted by id
            out.push_back({{"id", toStd(id)}, {"count", count}});
        co_return out;
    } catch (const std::exception &error) {
        LogService::log(QStringLiteral("❌ Exception in fetchSecondaryDbExams: ") + what(error));
        co_return Json::array();
    }
}

// ---- auth and profiles ----

std::optional<SupabaseUser> SupabaseService::currentUser() const
{
    return _client().auth().currentUser();
}

QCoro::Task<void> SupabaseService::signInWithIdToken(QString idToken, std::optional<QString> accessToken)
{
    co_await _client().auth().signInWithIdToken(std::move(idToken), std::move(accessToken));
}

QCoro::Task<void> SupabaseService::signInAnonymously()
{
    co_await _client().auth().signInAnonymously();
}

QCoro::Task<void> SupabaseService::signOut()
{
    co_await _client().auth().signOut();
}

QCoro::Task<void> SupabaseService::upsertProfileRow(QString id, std::optional<QString> email, QString role, bool isManualApproved)
{
    SupabaseClient &client = _client();
    Json row = {{"id", toStd(id)}, {"email", supabaseOptionalText(email)}, {"role", toStd(role)},
                {"is_manual_approved", isManualApproved}, {"updated_at", toStd(nowText(QDateTime::currentDateTime()))}};
    const bool mayChange = shared().callerMayChangeAccess && shared().callerMayChangeAccess();
    if (!mayChange) {
        // An existing profile keeps the role and approval an administrator gave it; a
        // sign-in only refreshes the e-mail and the time.
        const Json existing = co_await client.from(QStringLiteral("profiles"))
                                  .select(QStringLiteral("id"))
                                  .eq(QStringLiteral("id"), toJson(id))
                                  .limit(1)
                                  .get();
        if (existing.is_array() && !existing.empty()) {
            row.erase("role");
            row.erase("is_manual_approved");
        }
    }
    co_await client.from(QStringLiteral("profiles")).upsert(row, QStringLiteral("id"));
}

QCoro::Task<void> SupabaseService::upsertProfile(QString uid, QString role, std::optional<QString> email, bool isManualApproved)
{
    try {
        co_await upsertProfileRow(uid, email, role, isManualApproved);
        LogService::log(QStringLiteral("✅ [Supabase] Profile synced for Firebase UID: %1 (Role: %2)").arg(uid, role));
        const std::optional<SupabaseUser> user = currentUser();
        if (user && user->id != uid) {
            const std::optional<QString> profileEmail = user->email ? user->email : email;
            co_await upsertProfileRow(user->id, profileEmail, role, isManualApproved);
            LogService::log(QStringLiteral("✅ [Supabase] Profile synced for Supabase Auth UID: %1 (Role: %2)").arg(user->id, role));
        }
    } catch (const std::exception &error) {
        LogService::log(QStringLiteral("⚠️ [Supabase] Profile sync failed: ") + what(error));
    }
}

// ---- video ----

QCoro::Task<bool> SupabaseService::generateAiVideo(QString questionId, QString langCode)
{
    LogService::log(QStringLiteral("⏳ [Supabase] Triggering generate-ccna-video for %1 (%2)...").arg(questionId, langCode));
    try {
        std::optional<QString> token;
        if (shared().idToken)
            token = co_await shared().idToken();
        if (!token || token->isEmpty()) {
            LogService::log(QStringLiteral("❌ [Supabase] Failed to trigger video generation: Firebase ID Token is null"));
            co_return false;
        }
        const Json body = {{"questionId", toStd(questionId)}, {"langCode", toStd(langCode)}};
        std::vector<std::pair<QByteArray, QByteArray>> headers;
        headers.emplace_back("Authorization", "Bearer " + token->toUtf8());
        const HttpResponse response = co_await _client().invokeFunction(QStringLiteral("generate-ccna-video"), body, headers);
        const bool relayError = response.headers.value("x-relay-error") == "true";
        if (!response.ok() || relayError)
            throw NetworkError(QStringLiteral("HTTP %1%2: %3")
                                   .arg(response.status)
                                   .arg(relayError ? QStringLiteral(" (relay error)") : QString())
                                   .arg(redactSecrets(response.text().left(300))),
                               response.status);
        if (response.status == 200) {
            LogService::log(QStringLiteral("✅ [Supabase] Video generation triggered successfully"));
            co_return true;
        }
        QString data;
        const QByteArray type = response.headers.value("Content-Type");
        if (type.startsWith("application/json"))
            data = response.body.trimmed().isEmpty() ? QString() : textOf(response.json());
        else if (type.startsWith("application/octet-stream"))
            data = QStringLiteral("<%1 bytes>").arg(response.body.size());
        else
            data = response.text();
        LogService::log(QStringLiteral("❌ [Supabase] Video generation failed with status %1: %2").arg(response.status).arg(data));
        co_return false;
    } catch (const std::exception &error) {
        LogService::log(QStringLiteral("❌ [Supabase] Exception triggering video generation: ") + what(error));
        co_return false;
    }
}

QCoro::Task<std::optional<QString>> SupabaseService::createSignedVideoUrl(QString urlOrPath)
{
    if (urlOrPath.isEmpty())
        co_return std::nullopt;
    QString path = urlOrPath;
    if (urlOrPath.startsWith(QLatin1String("http://")) || urlOrPath.startsWith(QLatin1String("https://"))) {
        const QUrl url(urlOrPath, QUrl::StrictMode);
        if (!url.isValid()) {
            LogService::log(QStringLiteral("⚠️ [Supabase] Failed to parse absolute video URL: ") + url.errorString());
            co_return urlOrPath;
        }
        // The hosted domain: the host of project A's address (both projects share it).
        const QString hostedHost = QUrl(_client().project().url).host();
        QStringList labels = hostedHost.split(QLatin1Char('.'));
        const bool numeric = !hostedHost.isEmpty() && hostedHost.back().isDigit();
        const QString domain = numeric || labels.size() <= 2 ? hostedHost : labels.mid(labels.size() - 2).join(QLatin1Char('.'));
        if (domain.isEmpty() || !urlOrPath.contains(domain) || !urlOrPath.contains(QLatin1String("question-videos")))
            co_return urlOrPath;
        const QStringList segments = url.path(QUrl::FullyDecoded).split(QLatin1Char('/'), Qt::SkipEmptyParts);
        const qsizetype at = segments.indexOf(QStringLiteral("question-videos"));
        if (at < 0 || at == segments.size() - 1)
            co_return urlOrPath;
        path = segments.mid(at + 1).join(QLatin1Char('/'));
    } else if (path.startsWith(QLatin1String("question-videos/"))) {
        path = path.mid(16);
    }
    try {
        LogService::log(QStringLiteral("ℹ️ [Supabase] Creating signed URL for storage path: ") + path);
        co_return co_await _client().createSignedUrl(QStringLiteral("question-videos"), path, 60);
    } catch (const std::exception &error) {
        LogService::log(QStringLiteral("❌ [Supabase] createSignedVideoUrl failed: ") + what(error));
        co_return std::nullopt;
    }
}

// ---- embeddings and semantic search ----

QCoro::Task<std::optional<QList<double>>> SupabaseService::getEmbedding(QString text)
{
    QStringList candidates;
    if (shared().userKeys) {
        try {
            for (const QString &key : co_await shared().userKeys())
                if (!key.isEmpty() && !candidates.contains(key))
                    candidates << key;
        } catch (const std::exception &error) {
            LogService::log(QStringLiteral("⚠️ [Supabase] Failed to fetch saved multi-keys: ") + what(error));
        }
    }
    if (shared().userKey) {
        try {
            const std::optional<QString> key = co_await shared().userKey();
            if (key && !key->isEmpty() && !candidates.contains(*key))
                candidates << *key;
        } catch (const std::exception &) {
            // The single key is a last resort; without it the stored keys still count.
        }
    }
    if (candidates.isEmpty()) {
        LogService::log(QStringLiteral("❌ [Supabase] getEmbedding: No user API key found"));
        co_return std::nullopt;
    }
    QString base = shared().geminiUrl.isEmpty() ? QString::fromUtf8(BuildSettings::geminiApiUrl) : shared().geminiUrl;
    if (base.isEmpty())
        base = QStringLiteral("https://generativelanguage.googleapis.com");
    while (base.endsWith(QLatin1Char('/')))
        base.chop(1);
    const QUrl url(base + QStringLiteral("/v1beta/models/gemini-embedding-001:embedContent"));
    const Json body = {{"model", "models/gemini-embedding-001"},
                       {"content", {{"parts", Json::array({{{"text", toStd(text)}}})}}},
                       {"outputDimensionality", 768}};
    HttpClient &http = shared().http ? *shared().http : HttpClient::shared();
    for (int i = 0; i < candidates.size(); ++i) {
        try {
            // The key travels in a header, never in the address.
            HttpRequest request = HttpRequest::postJson(url, body).withHeader("x-goog-api-key", candidates[i].toUtf8());
            const HttpResponse response = co_await http.send(std::move(request));
            if (response.status == 200) {
                const Json reply = response.json();
                const Json *embedding = reply.is_object() ? JsonRead::optMap(reply, "embedding") : nullptr;
                const Json *values = embedding ? JsonRead::optList(*embedding, "values") : nullptr;
                if (!values)
                    continue;
                QList<double> out;
                for (const Json &v : *values)
                    out << JsonRead::asReal(v);
                co_return out;
            }
            QString answer = redactSecrets(response.text());
            answer.replace(candidates[i], QStringLiteral("<redacted>"));
            LogService::log(QStringLiteral("❌ [Supabase] Gemini Embedding API error with key index %1: HTTP %2 - %3")
                                .arg(i)
                                .arg(response.status)
                                .arg(answer));
        } catch (const std::exception &error) {
            LogService::log(QStringLiteral("❌ [Supabase] Exception in getEmbedding with key index %1: %2").arg(i).arg(what(error)));
        }
    }
    LogService::log(QStringLiteral("❌ [Supabase] getEmbedding failed after trying all keys."));
    co_return std::nullopt;
}

QCoro::Task<Json> SupabaseService::semanticSearchQuestions(QString targetExamId, QList<double> queryEmbedding)
{
    try {
        Json embedding = Json::array();
        for (double v : queryEmbedding)
            embedding.push_back(v);
        const Json params = {{"query_embedding", embedding},
                             {"match_threshold", 0.3},
                             {"match_count", 10},
                             {"target_exam_id", toStd(targetExamId)}};
        const Json rows = co_await _client().rpc(QStringLiteral("match_questions"), params);
        Json out = Json::array();
        if (rows.is_array())
            for (const Json &row : rows)
                if (row.is_object())
                    out.push_back(row);
        co_return out;
    } catch (const std::exception &error) {
        LogService::log(QStringLiteral("❌ [Supabase] Exception in semanticSearchQuestions RPC: ") + what(error));
        co_return Json::array();
    }
}

// ---- question rows ----

Question SupabaseService::parseQuestion(const Json &row)
{
    if (!row.is_object())
        throw TypeFailure(QStringLiteral("A question row is %1, expected a map").arg(jsonTypeName(row)));
    Question q;
    const QString typeText = looseText(row, "type").value_or(QString()).toUpper();
    if (typeText.contains(QLatin1String("SINGLE")))
        q.type = QuestionType::SINGLE_CHOICE;
    else if (typeText.contains(QLatin1String("MULTIPLE")))
        q.type = QuestionType::MULTIPLE_CHOICE;
    else if (typeText.contains(QLatin1String("DRAG")))
        q.type = QuestionType::DRAG_AND_DROP;
    else if (typeText.contains(QLatin1String("SIM")))
        q.type = QuestionType::SIMULATION;
    else
        q.type = QuestionType::SINGLE_CHOICE;

    if (const Json *options = field(row, "options")) {
        if (!options->is_array())
            wrongKind("options", "list", *options);
        QStringList texts;
        for (const Json &o : *options) {
            if (o.is_object() && o.contains("text") && !o["text"].is_null())
                texts << (o["text"].is_string() ? JsonRead::asString(o["text"]) : textOf(o["text"]));
            else
                texts << (o.is_string() ? JsonRead::asString(o) : textOf(o));
        }
        q.options = texts;
    }
    if (const Json *dd = field(row, "drag_drop_data")) {
        if (!dd->is_object())
            wrongKind("drag_drop_data", "map", *dd);
        // Plain texts mostly; an element stored as {"id", ...} keeps its id.
        if (const Json *items = field(*dd, "draggables")) {
            if (!items->is_array())
                wrongKind("draggables", "list", *items);
            QList<DragAndDropOption> list;
            for (const Json &item : *items)
                list.append(DragAndDropOption::fromJson(item));
            q.draggables = list;
        }
        if (const Json *targets = field(*dd, "targets")) {
            if (!targets->is_array())
                wrongKind("targets", "list", *targets);
            QList<DropTarget> list;
            for (const Json &target : *targets)
                list.append(DropTarget::fromJson(target));
            q.targets = list;
        }
    }
    q.correctAnswer = row.value("correct_answer", Json());
    if (q.correctAnswer.is_string() && (q.type == QuestionType::DRAG_AND_DROP || q.type == QuestionType::SIMULATION)) {
        try {
            q.correctAnswer = parseJson(JsonRead::asString(q.correctAnswer));
        } catch (const AppError &) {
            // Not JSON: kept as the text it is.
        }
    }
    const Json *id = field(row, "id");
    const auto idValue = id && id->is_number_integer() ? integerOf(*id) : std::nullopt;
    if (!idValue)
        wrongKind("id", "integer", id ? *id : Json());
    q.id = *idValue;
    q.examId = optText(row, "exam_id").value_or(QString());
    const std::optional<QString> title = optText(row, "title");
    const std::optional<QString> questionText = looseText(row, "question_text");
    if (title && !title->isEmpty() && *title != QLatin1String("EMPTY"))
        q.title = *title;
    else if (questionText && *questionText != QLatin1String("EMPTY"))
        q.title = *questionText;
    q.questionImage = optText(row, "question_image");
    q.explanation = looseText(row, "explanation").value_or(QString());
    q.topic = optInt(row, "topic").value_or(1);
    q.questionNumber = optInt(row, "question_number");
    if (const Json *images = field(row, "images")) {
        if (!images->is_array())
            wrongKind("images", "list", *images);
        QStringList list;
        for (const Json &i : *images) {
            if (!i.is_string())
                wrongKind("images", "list of texts", *images);
            list << JsonRead::asString(i);
        }
        q.images = list;
    }
    q.explanationText = looseText(row, "explanation_text");
    q.practicalSolution = looseText(row, "practical_solution");
    q.typeRaw = looseText(row, "type_raw");
    if (const Json *texts = field(row, "explanation_texts")) {
        if (!texts->is_object())
            wrongKind("explanation_texts", "map", *texts);
        for (const auto &[lang, value] : texts->items())
            if (!value.is_string())
                wrongKind("explanation_texts", "map of texts", *texts);
        q.explanationTexts = *texts;
    }
    q.learnEnglish = looseText(row, "learn_english");
    if (!q.learnEnglish)
        q.learnEnglish = looseText(row, "learnEnglish");
    q.videoUrl = looseText(row, "video_url");
    if (!q.videoUrl)
        q.videoUrl = looseText(row, "videoUrl");
    q.explanationStatus = looseText(row, "explanation_status");
    q.explanationAuthorId = looseText(row, "explanation_author_id");
    const Json *lab = field(row, "cml_lab");
    if (!lab)
        lab = field(row, "cmlLab");
    if (lab && lab->is_object())
        q.cmlLab = PracticalLabQuestion::fromMap(*lab);
    q.isApproved = row.value("is_approved", Json()) == Json(true);
    return q;
}

Json SupabaseService::questionRow(const Question &q, const QDateTime &now)
{
    QString questionText = q.title;
    if (questionText.isEmpty())
        questionText = q.explanation;
    if (questionText.isEmpty())
        questionText = QStringLiteral("Question #") + QString::number(q.questionNumber.value_or(q.id));
    auto textListJson = [](const std::optional<QStringList> &list) {
        if (!list)
            return Json();
        Json out = Json::array();
        for (const QString &s : *list)
            out.push_back(toStd(s));
        return out;
    };
    Json row = Json::object();
    row["id"] = q.id;
    row["exam_id"] = toStd(isSecondaryExam(q.examId) ? normalizeSecondaryExamId(q.examId) : q.examId);
    row["type"] = toStd(questionTypeName(q.type));
    row["title"] = toStd(q.title);
    row["question_text"] = toStd(questionText);
    row["explanation"] = toStd(q.explanation);
    row["topic"] = q.topic;
    row["correct_answer"] = q.storedCorrectAnswer();
    row["options"] = textListJson(q.options);
    row["question_image"] = supabaseOptionalText(q.questionImage);
    row["question_number"] = q.questionNumber ? Json(*q.questionNumber) : Json();
    row["images"] = textListJson(q.images);
    row["explanation_text"] = supabaseOptionalText(q.explanationText);
    row["explanation_texts"] = q.explanationTexts;
    row["learn_english"] = supabaseOptionalText(q.learnEnglish);
    row["practical_solution"] = supabaseOptionalText(q.practicalSolution);
    row["video_url"] = supabaseOptionalText(q.videoUrl);
    row["is_approved"] = q.isApproved;
    row["explanation_status"] = supabaseOptionalText(q.explanationStatus);
    row["explanation_author_id"] = supabaseOptionalText(q.explanationAuthorId);
    row["cml_lab"] = q.cmlLab ? q.cmlLab->toMap() : Json();
    row["last_updated"] = toStd(nowText(now));
    if (q.type == QuestionType::DRAG_AND_DROP) {
        const Json draggables = q.draggables ? q.storedDraggables() : Json();
        const Json targets = q.targets ? q.storedTargets() : Json();
        row["drag_drop_data"] = {{"draggables", draggables}, {"targets", targets}};
    }
    return row;
}

// ---- question operations ----

QCoro::Task<std::optional<Question>> SupabaseService::getQuestion(QString key, QString examId)
{
    QString idText = key.startsWith(QLatin1Char('q')) ? key.mid(1) : key;
    bool isInt = false;
    const qint64 id = idText.toLongLong(&isInt);
    const Json idValue = isInt ? Json(id) : toJson(idText);
    try {
        const Json rows = co_await getClientForExam(examId).from(QStringLiteral("questions")).select(QStringLiteral("*")).eq(QStringLiteral("id"), idValue).limit(1).get();
        if (!rows.is_array() || rows.empty()) {
            LogService::log(QStringLiteral("⚠️ Warning: Question %1 not found in DB for exam %2").arg(idText, examId));
            co_return std::nullopt;
        }
        co_return parseQuestion(rows[0]);
    } catch (const std::exception &error) {
        LogService::log(QStringLiteral("❌ Exception in getQuestion: ") + what(error));
        co_return std::nullopt;
    }
}

QCoro::Task<QStringList> SupabaseService::getQuestionKeysStrict(QString examId)
{
    SupabaseClient &client = getClientForExam(examId);
    const QString filter = buildExamIdOrFilter(examId);
    // A named maker: GCC 12 destroys a lambda temporary given to a coroutine inside
    // co_await twice, and the copy in the maker then outlives the filter's data.
    const std::function<PostgrestQuery()> page = [&client, filter] {
        return client.from(QStringLiteral("questions")).select(QStringLiteral("id")).orFilter(filter).order(QStringLiteral("id"));
    };
    const Json rows = co_await readAllPages(page);
    QStringList keys;
    for (const Json &row : rows)
        if (row.is_object() && row.contains("id") && !row["id"].is_null())
            keys << textOf(row["id"]);
    co_return keys;
}

QCoro::Task<bool> SupabaseService::hasQuestion(QString key, QString examId)
{
    const QString idText = key.startsWith(QLatin1Char('q')) ? key.mid(1) : key;
    bool isInt = false;
    const qint64 id = idText.toLongLong(&isInt);
    const Json idValue = isInt ? Json(id) : toJson(idText);
    const Json rows = co_await getClientForExam(examId).from(QStringLiteral("questions")).select(QStringLiteral("id")).eq(QStringLiteral("id"), idValue).limit(1).get();
    // Anything but a list is no answer: read as "free", it would let a save overwrite.
    if (!rows.is_array())
        JsonRead::fail(rows, "List<dynamic>", "questions");
    co_return !rows.empty();
}

QCoro::Task<QStringList> SupabaseService::getQuestionKeys(QString examId)
{
    LogService::log(QStringLiteral("⏳ [Supabase] Fetching ALL IDs for ") + examId);
    try {
        const QStringList keys = co_await getQuestionKeysStrict(examId);
        if (keys.isEmpty()) {
            LogService::log(QStringLiteral("❌ Error: No questions found for \"%1\".").arg(examId));
            co_return QStringList();
        }
        LogService::log(QStringLiteral("✅ [Supabase] Found %1 real IDs.").arg(keys.size()));
        co_return keys;
    } catch (const std::exception &error) {
        LogService::log(QStringLiteral("❌ Exception in getQuestionKeys: ") + what(error));
        co_return QStringList();
    }
}

QCoro::Task<std::optional<qint64>> SupabaseService::largestQuestionId(QString examId)
{
    const Json rows = co_await getClientForExam(examId)
                          .from(QStringLiteral("questions"))
                          .select(QStringLiteral("id"))
                          .order(QStringLiteral("id"), false)
                          .limit(1)
                          .get();
    if (!rows.is_array())
        throw FormatError(QStringLiteral("The question ids could not be read: the answer is not a list"));
    if (rows.empty())
        co_return std::nullopt;
    const Json id = rows.front().is_object() ? rows.front().value("id", Json()) : Json();
    if (!id.is_number_integer())
        throw FormatError(QStringLiteral("The question ids could not be read: ") + textOf(rows.front()));
    co_return id.get<qint64>();
}

QCoro::Task<void> SupabaseService::updateExplanationStatus(QString examId, qint64 questionId, QString status,
                                                          std::optional<bool> approved)
{
    Json values = Json::object();
    values["explanation_status"] = toStd(status);
    if (approved)
        values["is_approved"] = *approved;
    const Json updated = co_await getClientForExam(examId)
                             .from(QStringLiteral("questions"))
                             .eq(QStringLiteral("id"), questionId)
                             .update(std::move(values));
    LogService::log(QStringLiteral("✅ [Supabase] Explanation of question %1 set to %2").arg(questionId).arg(status));
    Q_UNUSED(updated);
}

QCoro::Task<void> SupabaseService::saveQuestion(Question question, QString examId)
{
    LogService::log(QStringLiteral("🔧 [Supabase] Starting saveQuestion for ID: %1").arg(question.id));
    try {
        const Json row = questionRow(question);
        co_await getClientForExam(examId.isEmpty() ? question.examId : examId)
            .from(QStringLiteral("questions"))
            .upsert(row, QStringLiteral("id"));
        LogService::log(QStringLiteral("✅ [Supabase] Saved Question %1 for exam %2").arg(question.id).arg(JsonRead::asString(row["exam_id"])));
    } catch (const std::exception &error) {
        LogService::log(QStringLiteral("❌ [Supabase] Failed to save Question: ") + what(error));
        throw;
    }
}

QCoro::Task<void> SupabaseService::deleteQuestion(QString examId, qint64 questionId)
{
    LogService::log(QStringLiteral("🔧 [Supabase] Starting deleteQuestion for ID: %1").arg(questionId));
    try {
        co_await getClientForExam(examId).from(QStringLiteral("questions")).eq(QStringLiteral("id"), questionId).remove();
        LogService::log(QStringLiteral("✅ [Supabase] Deleted Question %1").arg(questionId));
    } catch (const std::exception &error) {
        LogService::log(QStringLiteral("❌ [Supabase] Failed to delete Question: ") + what(error));
        throw;
    }
}

QCoro::Task<void> SupabaseService::updateApprovalStatus(QString examId, QList<qint64> ids, bool approved)
{
    const QString flag = approved ? QStringLiteral("true") : QStringLiteral("false");
    LogService::log(QStringLiteral("🔧 [Supabase] Batch updating %1 items to isApproved=%2 for %3").arg(ids.size()).arg(flag, examId));
    try {
        std::vector<Json> values;
        for (qint64 id : ids)
            values.emplace_back(id);
        co_await getClientForExam(examId).from(QStringLiteral("questions")).in(QStringLiteral("id"), values).update(flagValue(approved));
        LogService::log(QStringLiteral("✅ [Supabase] Batch update completed."));
    } catch (const std::exception &error) {
        LogService::log(QStringLiteral("❌ [Supabase] Batch update failed: ") + what(error));
        throw;
    }
}

QCoro::Task<void> SupabaseService::updateAllApprovalStatus(QString examId, bool approved)
{
    LogService::log(QStringLiteral("🔧 [Supabase] Updating ALL items for %1 to isApproved=%2").arg(examId, approved ? QStringLiteral("true") : QStringLiteral("false")));
    try {
        co_await getClientForExam(examId).from(QStringLiteral("questions")).orFilter(buildExamIdOrFilter(examId)).update(flagValue(approved));
        LogService::log(QStringLiteral("✅ [Supabase] Global update completed."));
    } catch (const std::exception &error) {
        LogService::log(QStringLiteral("❌ [Supabase] Global update failed: ") + what(error));
        throw;
    }
}

QCoro::Task<void> SupabaseService::deleteAllQuestionsForExam(QString examId)
{
    LogService::log(QStringLiteral("🗑️ [Supabase] Deleting ALL questions for ") + examId);
    try {
        co_await getClientForExam(examId).from(QStringLiteral("questions")).orFilter(buildExamIdOrFilter(examId)).remove();
        LogService::log(QStringLiteral("✅ [Supabase] Deleted all questions for %1 successfully.").arg(examId));
    } catch (const std::exception &error) {
        LogService::log(QStringLiteral("❌ [Supabase] Failed to delete all questions for %1: %2").arg(examId, what(error)));
        throw;
    }
}

QCoro::Task<void> SupabaseService::addComment(QString examId, qint64 questionId, Comment comment)
{
    try {
        const QString written = isSecondaryExam(examId) ? normalizeSecondaryExamId(examId) : examId;
        Json row = Json::object();
        row["exam_id"] = toStd(written);
        row["question_id"] = questionId;
        row["user_id"] = supabaseOptionalText(comment.userId);
        row["user_email"] = toStd(comment.authorName);
        row["text"] = toStd(comment.text);
        row["timestamp"] = toStd(comment.timestamp);
        co_await getClientForExam(examId).from(QStringLiteral("discussions")).insert(row);
        LogService::log(QStringLiteral("✅ [Supabase] Comment added for question %1 (%2)").arg(questionId).arg(written));
    } catch (const std::exception &error) {
        LogService::log(QStringLiteral("❌ [Supabase] Error adding comment: ") + what(error));
        throw;
    }
}

QCoro::Task<void> SupabaseService::deleteComment(QString examId, QString commentId)
{
    try {
        co_await getClientForExam(examId).from(QStringLiteral("discussions")).eq(QStringLiteral("id"), toJson(commentId)).remove();
        LogService::log(QStringLiteral("✅ [Supabase] Comment %1 deleted").arg(commentId));
    } catch (const std::exception &error) {
        LogService::log(QStringLiteral("❌ [Supabase] Error deleting comment: ") + what(error));
        throw;
    }
}

QCoro::Task<void> SupabaseService::updateComment(QString examId, QString commentId, QString newText)
{
    try {
        co_await getClientForExam(examId).from(QStringLiteral("discussions")).eq(QStringLiteral("id"), toJson(commentId)).update(textValue(newText));
        LogService::log(QStringLiteral("✅ [Supabase] Comment %1 updated").arg(commentId));
    } catch (const std::exception &error) {
        LogService::log(QStringLiteral("❌ [Supabase] Error updating comment: ") + what(error));
        throw;
    }
}

QCoro::Task<QList<Question>> SupabaseService::searchQuestions(QString examId, std::optional<bool> withImage,
                                                              std::optional<qint64> questionNumber, std::optional<QuestionType> type,
                                                              std::optional<QString> keyword, std::optional<qint64> topic)
{
    try {
        PostgrestQuery query = getClientForExam(examId).from(QStringLiteral("questions"));
        query.select(QStringLiteral("*")).orFilter(buildExamIdOrFilter(examId));
        if (questionNumber)
            query.eq(QStringLiteral("question_number"), *questionNumber);
        const QString needle = keyword ? keyword->trimmed() : QString();
        if (!needle.isEmpty()) {
            // A second or-group must be an and-member: PostgREST allows one "or" key.
            const QString pattern = Postgrest::containsPattern(needle);
            QStringList any;
            for (const char *column : {"title", "question_text", "explanation", "explanation_text"})
                any << Postgrest::condition(QLatin1String(column), QStringLiteral("ilike"), pattern);
            query.andFilter(QStringLiteral("or(") + any.join(QLatin1Char(',')) + QLatin1Char(')'));
        }
        if (type)
            query.eq(QStringLiteral("type"), toJson(questionTypeName(*type)));
        if (topic)
            query.eq(QStringLiteral("topic"), *topic);
        query.limit(500);
        const Json rows = co_await query.get();
        QList<Question> out;
        // The pattern of a keyword with * also matches other characters there.
        const bool recheck = needle.contains(QLatin1Char('*'));
        for (const Json &row : rows) {
            if (recheck && !rowContains(row, needle))
                continue;
            Question q = parseQuestion(row);
            if (!withImage || q.hasAnyImage() == *withImage)
                out << std::move(q);
        }
        co_return out;
    } catch (const std::exception &error) {
        LogService::log(QStringLiteral("❌ Exception in Supabase searchQuestions: ") + what(error));
        co_return QList<Question>();
    }
}
