// AiGeneratorService: narration audio and script, the live model list, and the bulk
// reads and saves of the explanation generator.
#include "services/ai_generator_service.h"

#include "build_settings.h"
#include "core/async.h"
#include "core/http_client.h"
#include "platform/supabase_client.h"
#include "repositories/firebase_exam_repository.h"
#include "services/ai_generator_detail.h"
#include "services/ai_prompts.h"
#include "services/api_key_service.h"
#include "services/database_service.h"
#include "services/mongodb_worker_service.h"
#include "services/supabase_service.h"

#include <QFile>
#include <algorithm>

using namespace AiGeneratorDetail;

namespace {

const QString narrationTag = QStringLiteral("[AiGeneratorService][Build 116]");

// The pieces are joined with + instead of arg(), so a percent sign inside a message, for example
// in an error text, is not taken for a placeholder.
void narrationLog(const QString &sign, const QString &message)
{
    log(sign + QLatin1Char(' ') + narrationTag + QLatin1Char(' ') + message);
}

// The line feed counts as a sentence end as well, so a script without closing punctuation can
// still be cut at its line breaks. ASCII and full-width marks are treated alike.
bool isSentenceEnd(QChar c)
{
    static const QString ends = QStringLiteral(".!?。！？\n");
    return ends.contains(c);
}

// A form-encoded query component: letters, digits and - . _ ~ kept, a blank as "+".
QString formEncode(const QString &text)
{
    // A literal "%20" in the text is itself escaped first, so only blanks become "+".
    return QString::fromLatin1(QUrl::toPercentEncoding(text)).replace(QStringLiteral("%20"), QStringLiteral("+"));
}

// Removes all trailing slashes, because each path in generateAudioFallback brings its own leading
// one: "base//" followed by "/v1/voice" becomes "base/v1/voice". An empty address stays empty.
QString trimmedBase(QString address)
{
    while (address.endsWith(QLatin1Char('/')))
        address.chop(1);
    return address;
}

// Reads a field without throwing for a missing one: a value that is no object, an absent field and
// a JSON null all give an empty string, so callers need just one isEmpty() test.
QString member(const Json &object, const char *name)
{
    if (!object.is_object())
        return {};
    const auto it = object.find(name);
    return it == object.end() || it->is_null() ? QString() : textOf(*it);
}

// The first match wins, so the order of the tests matters: an id holding both "3.7" and "flash" is
// tagged LATEST, not FAST. An id that matches none of them gets GOOGLE.
QString modelTag(const QString &id)
{
    if (id.contains(QLatin1String("3.7")))
        return QStringLiteral("LATEST");
    if (id.contains(QLatin1String("pro")))
        return QStringLiteral("PRO");
    if (id.contains(QLatin1String("flash")))
        return QStringLiteral("FAST");
    if (id.contains(QLatin1String("gemma")))
        return QStringLiteral("GEMMA");
    return QStringLiteral("GOOGLE");
}

} // namespace

// An address set in m_deps wins over the build setting, even if it is an empty string. An empty
// result makes generateAudioFallback skip the level that uses it.
QString AiGeneratorService::speechServiceUrl() const
{
    return m_deps.speechServiceUrl.value_or(QString::fromUtf8(BuildSettings::speechServiceUrl));
}

QString AiGeneratorService::voiceApiUrl() const
{
    return m_deps.voiceApiUrl.value_or(QString::fromUtf8(BuildSettings::voiceApiUrl));
}

QString AiGeneratorService::silenceAudioBase64()
{
    // The resource is read once, on the first call, and the outcome is kept for the life of the
    // program. If it cannot be opened, the kept value is empty, and a failed chunk then adds no
    // bytes to the narration.
    static const QString silence = [] {
        QFile file(QStringLiteral(":/assets/audio/silence.mp3"));
        return file.open(QIODevice::ReadOnly) ? QString::fromLatin1(file.readAll().toBase64()) : QString();
    }();
    return silence;
}

// Cuts a long text into pieces of at most audioChunkLimit characters, preferring a sentence end,
// then a blank, then a hard cut. With a limit of 10, "Hi. Go now ok" has 13 characters: the full
// stop at index 2 gives "Hi.", and the 10 characters left form the last piece.
QStringList AiGeneratorService::_splitTextIntoChunks(const QString &text)
{
    QStringList chunks;
    qsizetype p = 0;
    while (text.size() - p > audioChunkLimit) {
        const QStringView window = QStringView(text).mid(p, audioChunkLimit);
        qsizetype end = -1;
        // Searches backwards, so the last sentence end in the window is used and the piece is as
        // long as possible. The mark itself stays with its sentence because end is one past it.
        for (qsizetype j = window.size() - 1; j >= 0 && end < 0; --j) {
            if (isSentenceEnd(window[j]))
                end = j + 1;
        }
        if (end < 0) {
            const qsizetype blank = window.lastIndexOf(QLatin1Char(' '));
            // A blank at index 0 is not used, since cutting there would give a piece with nothing
            // but that blank. Without a usable blank the whole window is taken.
            end = blank > 0 ? blank + 1 : audioChunkLimit;
        }
        chunks << text.mid(p, end).trimmed();
        // Advances by the untrimmed length. Counting the trimmed piece instead would leave p
        // behind and repeat characters in the next one.
        p += end;
    }
    chunks << text.mid(p);
    // A window of blanks alone trims to an empty string, and an empty chunk must not be sent to
    // the speech services.
    chunks.removeAll(QString());
    return chunks;
}

// Speaks a text of any length. Chunks are requested one after another and appended in script
// order. A chunk that fails is replaced by silence, so the rest of the narration survives; the
// result is empty only when no chunk gave usable speech.
QCoro::Task<std::optional<QString>> AiGeneratorService::generateAudioFromTextWithKeys(QString text)
{
    if (text.size() <= audioChunkLimit)
        co_return co_await _generateAudioSingleChunk(text);

    narrationLog(QStringLiteral("🧠"), QStringLiteral("Script too long (%1 chars). Splitting into chunks...").arg(text.size()));
    const QStringList chunks = _splitTextIntoChunks(text);
    const qsizetype k = chunks.size();
    narrationLog(QStringLiteral("🧠"), QStringLiteral("Split into %1 chunks.").arg(k));

    QByteArray joined;
    // The two counters differ on purpose: kept counts decoded pieces including silence, while
    // spoken counts decoded speech. With three chunks of which one failed, kept is 3 and spoken is
    // 2, provided the silence decodes.
    int kept = 0;
    int spoken = 0;
    for (qsizetype i = 0; i < k; ++i) {
        const QString &chunk = chunks[i];
        narrationLog(QStringLiteral("🧠"),
                     QStringLiteral("Generating audio for chunk %1/%2 (len: %3)...").arg(i + 1).arg(k).arg(chunk.size()));
        const std::optional<QString> audio = co_await _generateAudioSingleChunk(chunk);
        const bool said = audio && !audio->isEmpty();
        if (!said)
            narrationLog(QStringLiteral("⚠️"),
                         QStringLiteral("Chunk %1 failed. Substituting with silence audio for pipeline resilience.").arg(i + 1));
        const QString base64 = said ? *audio : silenceAudioBase64();
        // Each piece is decoded before joining, because base64 texts cannot simply be strung
        // together: padding at the end of one would land in the middle of the result. Strict
        // decoding turns a damaged piece into a skipped one instead of noise.
        const auto decoded = QByteArray::fromBase64Encoding(base64.toLatin1(), QByteArray::AbortOnBase64DecodingErrors);
        if (!decoded) {
            narrationLog(QStringLiteral("❌"), QStringLiteral("Failed to decode chunk %1 base64: Invalid base64 data").arg(i + 1));
            continue;
        }
        joined += *decoded;
        ++kept;
        if (said)
            ++spoken;
    }
    // Silence alone is no narration: the caller hears of the failure.
    if (spoken == 0) {
        narrationLog(QStringLiteral("❌"), QStringLiteral("All chunks failed to generate audio."));
        co_return std::nullopt;
    }
    narrationLog(QStringLiteral("✅"),
                 QStringLiteral("Successfully merged %1 audio chunks. Total bytes: %2").arg(kept).arg(joined.size()));
    co_return QString::fromLatin1(joined.toBase64());
}

// Goes straight to the fallback chain, so the level order in generateAudioFallback decides which
// service speaks.
QCoro::Task<std::optional<QString>> AiGeneratorService::_generateAudioSingleChunk(QString text)
{
    narrationLog(QStringLiteral("ℹ️"), QStringLiteral("Routing directly to Fallback TTS for audio stability, lang: en"));
    co_return co_await generateAudioFallback(std::move(text));
}

// Fetches through the worker's proxy and expects the audio as base64 text in the reply. A reply
// without it gives an empty result, whereas an exception from the proxy passes to
// generateAudioFallback, which logs it.
QCoro::Task<std::optional<QString>> AiGeneratorService::_fetchSpeech(QString address)
{
    const Json reply = co_await MongoDBWorkerService::instance().proxyFetch(address);
    const QString base64 = member(reply, "base64");
    if (base64.isEmpty())
        co_return std::nullopt;
    co_return base64;
}

// Tries three speech services in a fixed order and returns the first audio found. An exception at
// one level is caught and logged there, so it does not keep the next level from running. An empty
// result means that no level delivered.
QCoro::Task<std::optional<QString>> AiGeneratorService::generateAudioFallback(QString text)
{
    struct Level {
        QString base;
        QString path;   // before T
        QString suffix; // after T
        QString start, success, failure;
        QString setting;
    };
    // Encoded once for all levels. The text "a b" becomes "a+b", and the first level then requests
    // "/dictvoice?audio=a+b&le=eng" below its base address.
    const QString t = formEncode(text);
    // The entries are filled by position, so their order must follow the fields of Level. The last
    // field only names the build setting for the warning about an empty address.
    const Level levels[] = {
        {speechServiceUrl(), QStringLiteral("/dictvoice?audio="), QStringLiteral("&le=eng"),
         QStringLiteral("Triggered Proxy Fallback NetEase TTS for lang: en"), QStringLiteral("Proxy Fallback TTS succeeded"),
         QStringLiteral("Proxy Fallback NetEase TTS failed: "), QStringLiteral("speechServiceUrl")},
        {translateUrl(), QStringLiteral("/translate_tts?ie=UTF-8&q="), QStringLiteral("&tl=en&client=tw-ob"),
         QStringLiteral("Triggered Level 2 Proxy Fallback Google Translate TTS"), QStringLiteral("Level 2 Proxy Google TTS succeeded"),
         QStringLiteral("Level 2 Proxy Google TTS failed: "), QStringLiteral("translateUrl")},
        {voiceApiUrl(), QStringLiteral("/v1/voice?text="), QStringLiteral("&type=mp3"),
         QStringLiteral("Triggered Level 3 Proxy Fallback Edge TTS"), QStringLiteral("Level 3 Proxy Fallback TTS succeeded"),
         QStringLiteral("Level 3 Proxy Fallback failed: "), QStringLiteral("voiceApiUrl")},
    };
    for (const Level &level : levels) {
        narrationLog(QStringLiteral("🧠"), level.start);
        // Without this test the request would go to a bare path with no host. Skipping the level
        // names the setting to fill in and moves on at once.
        if (level.base.isEmpty()) {
            narrationLog(QStringLiteral("⚠️"), level.failure + QStringLiteral("the build setting %1 is empty").arg(level.setting));
            continue;
        }
        std::optional<QString> audio;
        try {
            audio = co_await _fetchSpeech(trimmedBase(level.base) + level.path + t + level.suffix);
        } catch (...) {
            narrationLog(QStringLiteral("⚠️"), level.failure + safeErrorText(std::current_exception()));
            continue;
        }
        if (audio) {
            narrationLog(QStringLiteral("✅"), level.success);
            co_return audio;
        }
    }
    co_return std::nullopt;
}

// Lists the models that the user's own key can reach, filtered to those able to generate text
// content and sorted for display. It throws when there is no key or the status is not 200; an
// answer without a model array gives an empty list.
QCoro::Task<Json> AiGeneratorService::fetchLiveGoogleModels()
{
    std::optional<QString> key;
    try {
        key = co_await ApiKeyService::instance().getUserApiKey();
    } catch (...) {
        // A failed read of the stored key is treated like a missing one, so the user gets the same
        // message in both cases.
        key.reset();
    }
    if (!key || key->trimmed().isEmpty())
        throw AppError(noPersonalKeyMessage);

    HttpRequest request = HttpRequest::get(QUrl(baseUrl() + QStringLiteral("/v1beta/models")));
    // The key travels in a header, which keeps it out of the address.
    request.withHeader("x-goog-api-key", key->trimmed().toUtf8()).withDeadline(modelListDeadline);
    auto exchange = http().send(std::move(request));
    const HttpResponse response = co_await withTimeout(std::move(exchange), modelListDeadline, m_deps.timers);
    // The reply is redacted before it enters the error text, because that text may end up in a log
    // or on screen. The status goes along as a number for callers that need to tell failures
    // apart.
    if (response.status != 200)
        throw NetworkError(QStringLiteral("Google API 回應失敗 (%1): %2").arg(response.status).arg(redactSecrets(response.text())),
                           response.status);

    const Json answer = response.json();
    Json entries = Json::array();
    const Json *models = answer.is_object() && answer.contains("models") ? &answer["models"] : nullptr;
    if (models && models->is_array()) {
        for (const Json &model : *models) {
            const Json methods = model.is_object() && model.contains("supportedGenerationMethods")
                                     ? model["supportedGenerationMethods"]
                                     : Json::array();
            const bool generates = methods.is_array() && std::any_of(methods.begin(), methods.end(), [](const Json &m) {
                                       return m.is_string() && m.get<std::string>() == "generateContent";
                                   });
            // Entries that do not list generateContent are left out. A missing or malformed method
            // list counts as not generating.
            if (!generates)
                continue;
            QString id = member(model, "name");
            // The listing prefixes its names, and the 7 characters of "models/" are cut so that
            // "models/gemini-2.5-pro" is shown and stored as "gemini-2.5-pro".
            if (id.startsWith(QLatin1String("models/")))
                id.remove(0, 7);
            if (!id.startsWith(QLatin1String("gemini-")) && !id.startsWith(QLatin1String("gemma-")) &&
                !id.startsWith(QLatin1String("learnlm-")))
                continue;
            const QString name = member(model, "displayName");
            const QString description = member(model, "description");
            entries.push_back(Json{{"id", toStd(id)},
                                   {"name", toStd(name.isEmpty() ? id : name)},
                                   {"desc", toStd(description.isEmpty() ? QStringLiteral("Google 官方可用模型 (%1)").arg(id) : description)},
                                   {"tag", toStd(modelTag(id))}});
        }
    }
    // The version families rank first, in the order 3.7, 3.5, 2.5; within one family, and for all
    // other ids, the id decides alphabetically. So "gemini-3.5-flash" comes before
    // "gemini-2.5-pro", and "gemma-3" follows both.
    std::stable_sort(entries.begin(), entries.end(), [](const Json &a, const Json &b) {
        const QString x = toQString(a["id"].get<std::string>());
        const QString y = toQString(b["id"].get<std::string>());
        for (const char *family : {"3.7", "3.5", "2.5"}) {
            const bool xHas = x.contains(QLatin1String(family));
            const bool yHas = y.contains(QLatin1String(family));
            if (xHas != yHas)
                return xHas;
        }
        return x < y;
    });
    log(QStringLiteral("🌐 [AiGeneratorService] Fetched %1 live models from Google API.").arg(entries.size()));
    co_return entries;
}

// Both bounds are inclusive and optional; leaving one out opens the range on that side. A failure
// is logged and gives an empty list, which the caller cannot tell from a range without questions.
QCoro::Task<QList<Question>> AiGeneratorService::fetchQuestionsForRange(QString examId, std::optional<qint64> startNum,
                                                                        std::optional<qint64> endNum)
{
    QList<Question> questions;
    try {
        PostgrestQuery query = SupabaseService()._client().from(QStringLiteral("questions"));
        query.select(QStringLiteral("*")).eq(QStringLiteral("exam_id"), toJson(examId));
        if (startNum)
            query.gte(QStringLiteral("question_number"), Json(*startNum));
        if (endNum)
            query.lte(QStringLiteral("question_number"), Json(*endNum));
        query.order(QStringLiteral("question_number"), true, false);
        const Json rows = co_await query.get();
        if (rows.is_array()) {
            for (const Json &row : rows)
                questions << SupabaseService::parseQuestion(row);
        }
    } catch (...) {
        log(QStringLiteral("❌ [AiGeneratorService] Error fetching questions for range: ") + safeErrorText(std::current_exception()));
        // Rows parsed before the failure are dropped too, so a caller never works on part of a
        // range.
        questions.clear();
    }
    co_return questions;
}

// Saves to up to three databases in turn. A failed save is logged and does not stop the next one,
// and nothing is thrown for it. The question is held by value, because it must stay alive across
// the awaits.
QCoro::Task<void> AiGeneratorService::syncToAllDatabases(Question question, std::function<bool(Question &)> beforeEach)
{
    log(QStringLiteral("🔄 [AiGeneratorService] Syncing generated explanation to all databases..."));
    // Asked before each database. The callback receives the question by reference, so a change it
    // makes is part of that save and of the later ones; returning false ends the saving but undoes
    // nothing already written.
    const auto mayGoOn = [&] {
        if (!beforeEach || beforeEach(question))
            return true;
        log(QStringLiteral("⛔ [AiGeneratorService] Saving stopped before the next database"));
        return false;
    };
    if (!mayGoOn())
        co_return;
    try {
        co_await SupabaseService().saveQuestion(question);
        log(QStringLiteral("      - Supabase: [OK]"));
    } catch (...) {
        log(QStringLiteral("      - Supabase: [FAILED] ") + safeErrorText(std::current_exception()));
    }
    // An exam whose id contains "supabase" is saved to the first database alone. This test runs
    // before the next question to beforeEach, so the callback is asked just once for such exams.
    if (question.examId.contains(QLatin1String("supabase"))) {
        log(QStringLiteral("      - Skipping MongoDB and Firebase for supabase exams"));
        co_return;
    }
    if (!mayGoOn())
        co_return;
    try {
        co_await MongoDBWorkerService::instance().saveQuestion(question);
        log(QStringLiteral("      - MongoDB:  [OK]"));
    } catch (...) {
        log(QStringLiteral("      - MongoDB:  [FAILED] ") + safeErrorText(std::current_exception()));
    }
    if (!mayGoOn())
        co_return;
    try {
        std::shared_ptr<RealtimeDatabase> database = DatabaseService::defaultDatabase();
        // Thrown inside the try block, so a missing database is logged as a failed Firebase save
        // like any other error.
        if (!database)
            throw StateError(QStringLiteral("The realtime database is not set up"));
        FirebaseExamRepository::Options options;
        options.http = m_deps.http;
        options.sleeper = m_deps.sleeper;
        FirebaseExamRepository repository(std::move(database), std::move(options));
        co_await repository.saveQuestion(question);
        log(QStringLiteral("      - Firebase: [OK]"));
    } catch (...) {
        log(QStringLiteral("      - Firebase: [FAILED] ") + safeErrorText(std::current_exception()));
    }
}
