/*
 * Asks Gemini for a tutor answer through two nested loops: _rotateKeys() walks the user's keys
 * until one answers, and under each key _tutorChat() walks the model list. An attempt reads the
 * settings, collects image parts, cleans the history and then posts one body per model through
 * generateContent(). A failed model leads to the next after a pause; the last model's failure goes
 * up to the key loop, which moves to the next key or, after the last, passes it to the caller.
 * Static helpers settle model names, generation settings and the expert persona text. The shared
 * instance is created on first use and holds nothing but its dependencies.
 */
#include "services/ai_generator_service.h"

#include "build_settings.h"
#include "core/async.h"
#include "core/clock.h"
#include "core/http_client.h"
#include "core/redaction.h"
#include "core/silent_report.h"
#include "services/ai_generator_detail.h"
#include "services/ai_text_extraction.h"
#include "services/local_cache_service.h"
#include "services/log_service.h"

using namespace AiGeneratorDetail;

namespace {

// The slot is a function-local static, handed out by reference so that instance() and
// setInstance() work on the same pointer.
std::shared_ptr<AiGeneratorService> &generatorInstance()
{
    static std::shared_ptr<AiGeneratorService> service;
    return service;
}

Json inlineImagePart(const QString &mimeType, const QString &data)
{
    return Json{{"inlineData", Json{{"mimeType", toStd(mimeType)}, {"data", toStd(data)}}}};
}

// Fallback for a download whose content type names no image. The ending decides, in any letter
// case: .JPG gives image/jpeg, and an address with no known ending counts as PNG.
QString mimeTypeFromAddress(const QString &url)
{
    const QString lower = url.toLower();
    if (lower.endsWith(QLatin1String(".jpg")) || lower.endsWith(QLatin1String(".jpeg")))
        return QStringLiteral("image/jpeg");
    if (lower.endsWith(QLatin1String(".gif")))
        return QStringLiteral("image/gif");
    if (lower.endsWith(QLatin1String(".webp")))
        return QStringLiteral("image/webp");
    return QStringLiteral("image/png");
}

// A question image given inline: a data URL with exactly one marker, else bare base64.
Json inlineQuestionImage(const QString &raw)
{
    const QStringList pieces = raw.split(QStringLiteral(";base64,"));
    // With data:image/gif;base64,AAAA the pieces are data:image/gif and AAAA, sent as type
    // image/gif. Without the prefix, with no marker or with a second one, the whole string goes
    // out as PNG data.
    if (raw.startsWith(QLatin1String("data:")) && pieces.size() == 2)
        return inlineImagePart(QString(pieces[0]).remove(QStringLiteral("data:")), pieces[1].trimmed());
    return inlineImagePart(QStringLiteral("image/png"), raw.trimmed());
}

// The tutor's own picture: split at the markers, the data being the second piece.
Json customImagePart(const QString &image)
{
    // Looser than inlineQuestionImage(): the data: prefix may be absent, and text after a second
    // marker is dropped. The contains() test guarantees that pieces[1] exists, though it may be
    // empty.
    if (image.contains(QLatin1String(";base64,"))) {
        const QStringList pieces = image.split(QStringLiteral(";base64,"));
        QString type = pieces[0];
        const qsizetype at = type.indexOf(QLatin1String("data:"));
        if (at >= 0)
            type.remove(at, 5);
        return inlineImagePart(type, pieces[1].trimmed());
    }
    return inlineImagePart(QStringLiteral("image/png"), image.trimmed());
}

// Letter case counts, so callers pass lower-cased text and lower-case needles. A needle may hit
// inside a longer word: java is also found in javascript.
bool containsAny(const QString &text, std::initializer_list<const char *> needles)
{
    for (const char *needle : needles) {
        if (text.contains(QLatin1String(needle)))
            return true;
    }
    return false;
}

} // namespace

AiGeneratorService::AiGeneratorService() : AiGeneratorService(Dependencies{}) {}

AiGeneratorService::AiGeneratorService(Dependencies dependencies) : m_deps(std::move(dependencies)) {}

// The service belongs to the shared pointer in the slot. setInstance() may release its last owner,
// so a reference must not be kept across a replacement.
AiGeneratorService &AiGeneratorService::instance()
{
    auto &service = generatorInstance();
    if (!service)
        service = std::make_shared<AiGeneratorService>();
    return *service;
}

void AiGeneratorService::setInstance(std::shared_ptr<AiGeneratorService> service)
{
    generatorInstance() = std::move(service);
}

HttpClient &AiGeneratorService::http() const
{
    // An injected client is borrowed, not owned, and has to outlive the service.
    return m_deps.http ? *m_deps.http : HttpClient::shared();
}

QString AiGeneratorService::baseUrl() const
{
    QString base = m_deps.baseUrl;
    if (base.isEmpty())
        base = QString::fromUtf8(BuildSettings::geminiApiUrl);
    if (base.isEmpty())
        base = publicApiUrl;
    // generateContentUrl() appends a path that begins with a slash, so a base ending in two
    // slashes loses both here and the join has exactly one.
    while (base.endsWith(QLatin1Char('/')))
        base.chop(1);
    return base;
}

QUrl AiGeneratorService::generateContentUrl(const QString &model) const
{
    // The model name comes from settings: encoded, it cannot leave its path segment.
    const QString segment = QString::fromLatin1(QUrl::toPercentEncoding(model, "-._~"));
    // A name such as a/b arrives as a%2Fb. The colon before generateContent is added after the
    // encoding and so stays a literal colon.
    return QUrl(baseUrl() + QStringLiteral("/v1beta/models/") + segment + QStringLiteral(":generateContent"));
}

// The parameters are taken by value because the coroutine may still use them after the caller's
// own objects are gone.
QCoro::Task<HttpResponse> AiGeneratorService::generateContent(QString model, QString key, Json body,
                                                              std::chrono::milliseconds deadline)
{
    HttpRequest request = HttpRequest::postJson(generateContentUrl(model), body);
    // The deadline is applied twice: on the request itself, and around the whole exchange by
    // withTimeout(), which runs on the injected timers. The key travels in a header and stays out
    // of the address.
    request.withHeader("x-goog-api-key", key.toUtf8()).withDeadline(deadline);
    auto exchange = http().send(std::move(request));
    co_return co_await withTimeout(std::move(exchange), deadline, m_deps.timers);
}

QCoro::Task<void> AiGeneratorService::pauseBeforeNextModel()
{
    co_await Sleeper::orSystem(m_deps.sleeper).sleep(pauseBetweenModels);
}

// The list is never empty and holds no name twice. Both settings are sanitized first, so a blank
// primary and a fallback of auto both become gemini-3.6-flash, and the result is just the four
// fixed names. Two different custom names in front of those give six, the upper limit.
QCoro::Task<QStringList> AiGeneratorService::getEffectiveModelsToTry()
{
    LocalCacheService &settings = LocalCacheService::instance();
    const QString primaryName = co_await settings.getSelectedModel();
    const QString fallbackName = co_await settings.getSelectedFallbackModel();
    QStringList models{sanitizeModelName(primaryName)};
    const QString fallback = sanitizeModelName(fallbackName);
    if (!models.contains(fallback))
        models << fallback;
    // These names bypass sanitizeModelName(), which would turn gemini-2.5-flash into
    // gemini-3.6-flash; that model can therefore enter the list only from here.
    for (const char *fixed : {"gemini-3.6-flash", "gemini-2.5-flash", "gemini-3.1-pro-preview", "gemini-3.7-flash"}) {
        const QString name = QString::fromLatin1(fixed);
        if (!models.contains(name))
            models << name;
    }
    co_return models;
}

QString AiGeneratorService::sanitizeModelName(const QString &name)
{
    const QString trimmed = name.trimmed();
    const QString lower = trimmed.toLower();
    static const std::pair<const char *, const char *> rules[] = {
        {"gemini-2.0-flash", "gemini-3.6-flash"}, {"gemini-1.5-flash", "gemini-3.6-flash"},
        {"gemini-2.0-pro", "gemini-3.1-pro-preview"}, {"gemini-1.5-pro", "gemini-3.1-pro-preview"},
        {"gemini-2.5-pro", "gemini-3.1-pro-preview"}, {"2.5-flash", "gemini-3.6-flash"},
        {"2.5-pro", "gemini-3.1-pro-preview"}, {"3.6-flash", "gemini-3.6-flash"},
        {"3.6", "gemini-3.6-flash"}, {"3.7-flash", "gemini-3.7-flash"},
        {"3.7", "gemini-3.7-flash"}, {"3.1-pro", "gemini-3.1-pro-preview"},
        {"3.1", "gemini-3.1-pro-preview"},
    };
    // The first needle found anywhere in the lower-cased name wins, so suffixes vanish:
    // gemini-2.5-flash-lite contains 2.5-flash and becomes gemini-3.6-flash, while
    // gemini-3.1-flash matches only 3.1 and becomes gemini-3.1-pro-preview.
    for (const auto &[needle, result] : rules) {
        if (lower.contains(QLatin1String(needle)))
            return QString::fromLatin1(result);
    }
    if (lower.isEmpty() || lower == QLatin1String("auto") || lower == QLatin1String("default"))
        return QStringLiteral("gemini-3.6-flash");
    // A name that no rule matches keeps its own letter case; buildGenerationConfig() lowers a copy
    // for its own matching.
    return trimmed;
}

Json AiGeneratorService::buildGenerationConfig(const QString &model, const GenerationOptions &options)
{
    const QString name = model.toLower();
    // Chooses the shape of thinkingConfig: these names get a thinkingLevel; among the rest,
    // gemini-2.5 names get a thinkingBudget and others nothing. The match is by substring, so a
    // family named differently needs an entry here to get a level.
    const bool thinking = containsAny(name, {"gemini-3", "flash-latest", "pro-latest", "thinking"});
    Json config = Json::object();
    // Zero or a negative limit counts as unset: the field is left out, not sent.
    if (options.maxTokens && *options.maxTokens > 0)
        config["maxOutputTokens"] = *options.maxTokens;
    if (options.responseMimeType)
        config["responseMimeType"] = toStd(*options.responseMimeType);
    if (options.responseSchema)
        config["responseSchema"] = *options.responseSchema;
    if (!thinking) {
        if (name.contains(QLatin1String("gemini-2.5")))
            config["thinkingConfig"] = Json{{"thinkingBudget", -1}};
        if (options.temperature)
            config["temperature"] = *options.temperature;
        return config;
    }
    // A temperature below 0.7 is replaced, not clamped to 0.7: 0.3 or none at all gives 1.0, while
    // 0.8 stays 0.8. Names with gemini-3.8 get no temperature field, whatever the options say.
    if (!name.contains(QLatin1String("gemini-3.8")))
        config["temperature"] = options.temperature && *options.temperature >= 0.7 ? *options.temperature : 1.0;
    config["thinkingConfig"] =
        Json{{"thinkingLevel", name.contains(QLatin1String("gemini-3.1-pro")) ? "HIGH" : "MEDIUM"}};
    return config;
}

QString AiGeneratorService::extractTextFromCandidate(const Json &response)
{
    // The leading :: picks the free function of the same name; without it the member would call
    // itself without end.
    return ::extractTextFromCandidate(response);
}

// The result starts and ends with a user turn, or is an empty array. The turns model, user, model,
// user, model shrink to user, model, user. Neighbouring turns of the same role are not merged.
Json AiGeneratorService::sanitizeChatHistoryForApi(const Json &messages)
{
    Json clean = Json::array();
    if (messages.is_array()) {
        for (const Json &message : messages) {
            QString role = QStringLiteral("user");
            QString text;
            // An entry that is not an object, or whose text is missing, null or blank, leaves text
            // empty and is dropped below. Any role other than model counts as user.
            if (message.is_object()) {
                const auto roleIt = message.find("role");
                if (roleIt != message.end() && roleIt->is_string() && roleIt->get<std::string>() == "model")
                    role = QStringLiteral("model");
                const auto textIt = message.find("text");
                if (textIt != message.end() && !textIt->is_null())
                    text = textOf(*textIt).trimmed();
            }
            if (!text.isEmpty())
                clean.push_back(Json{{"role", toStd(role)}, {"text", toStd(text)}});
        }
    }
    // Runs after the blank turns are gone, since a blank user turn in front would otherwise hide
    // the model turn behind it. The empty() test must come first because front() needs an element.
    while (!clean.empty() && clean.front()["role"] == "model")
        clean.erase(clean.begin());
    while (!clean.empty() && clean.back()["role"] == "model")
        clean.erase(clean.end() - 1);
    return clean;
}

// The first match wins, from specific to general: a vendor named in the exam ID or title, then any
// other exam ID, then keywords in the title, then the topic number.
QString AiGeneratorService::getDynamicExpertPersona(const Question &question, const QString &locale)
{
    const QString exam = question.examId.toLower();
    const QString text = question.title.toLower();
    QString field, role, mastery;
    if (exam.contains(QLatin1String("cisco")) || containsAny(text, {"cisco", "ccna", "ccnp", "ccie"})) {
        field = QStringLiteral("Cisco Networking Solutions");
        role = QStringLiteral("Cisco Senior Network Expert (holding CCNA, CCNP, CCIE certifications)");
        mastery = QStringLiteral("Cisco enterprise routing, switching, security, and automation standards");
    } else if (exam.contains(QLatin1String("google")) || containsAny(text, {"google", "gcp"})) {
        field = QStringLiteral("Google Cloud & Product Ecosystems");
        role = QStringLiteral("Google Senior Professional Architect & Developer Expert");
        mastery = QStringLiteral("Google Cloud Platform (GCP) architecture, Google Workspace, and Android application "
                                 "design standards");
    } else if (!question.examId.isEmpty()) {
        // An ID of linux-basics turns into LINUX BASICS, which makes the field LINUX BASICS Exam
        // Domain.
        const QString x = QString(question.examId).replace(QLatin1Char('-'), QLatin1Char(' ')).toUpper();
        field = x + QStringLiteral(" Exam Domain");
        role = QStringLiteral("Senior Professional Expert in ") + x;
        mastery = QStringLiteral("core principles and best practices of ") + x;
    } else if (question.topic < 1) {
        // Reached only with an empty exam ID and a topic below 1. With topic 3 the last branch
        // writes Domain 3 and these title keywords are not looked at.
        if (containsAny(text, {"aws", "amazon"})) {
            field = QStringLiteral("AWS Cloud Solutions");
            role = QStringLiteral("AWS Certified Solutions Architect & DevOps Professional");
            mastery = QStringLiteral("AWS cloud infrastructure, security, and global architecture standards");
        } else if (containsAny(text, {"kubernetes", "k8s", "docker"})) {
            field = QStringLiteral("Cloud Native & Container Orchestration");
            role = QStringLiteral("Senior DevOps & Cloud Native Engineer");
            mastery = QStringLiteral("Kubernetes, container orchestration, and microservices architecture patterns");
        } else if (containsAny(text, {"python", "java", "javascript", "c++"})) {
            field = QStringLiteral("Software Engineering & Programming");
            role = QStringLiteral("Senior Software Engineering Architect");
            mastery = QStringLiteral("best programming practices, clean code, design patterns, and algorithmic efficiency");
        } else {
            field = QStringLiteral("IT and Technical Certification");
            role = QStringLiteral("Professional Senior Industry Expert");
            mastery = QStringLiteral("relevant professional standards");
        }
    } else {
        field = QStringLiteral("Domain ") + QString::number(question.topic);
        role = QStringLiteral("Senior Industry Representative and Expert in ") + field;
        mastery = QStringLiteral("industry-standard fundamentals and methodologies of ") + field;
    }

    // The Taiwan forms must be tested before the bare zh prefix, which matches them too. Other zh
    // locales, zh_CN for one, get the simplified text.
    if (locale.startsWith(QLatin1String("zh_TW")) || locale.startsWith(QLatin1String("zh-TW")))
        return QStringLiteral("您是 %1 領域的領頭代表與 %2。您擁有數十年的實務與教學經驗，精通 %3。").arg(field, role, mastery);
    if (locale.startsWith(QLatin1String("zh")))
        return QStringLiteral("您是 %1 领域的领头代表与 %2。您拥有数十年的实务与教学经验，精通 %3。").arg(field, role, mastery);
    if (locale.startsWith(QLatin1String("ja")))
        return QStringLiteral("あなたは %1 分野の第一人者であり、%2 です。実務と指導における数十年の経験があり、%3 に精通しています。")
            .arg(field, role, mastery);
    // The three-argument arg() fills the places in one pass, so a percent sign inside an exam ID
    // is not taken for a place marker. Here %2 stands before %1, yet the arguments keep the order
    // used for the other languages.
    return QStringLiteral("You are the leading representative and a %2 in the field of %1. You possess decades of "
                          "hands-on and training experience, with mastery of %3.")
        .arg(field, role, mastery);
}

// A picture that cannot be fetched is skipped, not fatal: a status other than 200 or an exception
// gives no part, and the question goes out without it.
QCoro::Task<std::optional<Json>> AiGeneratorService::_downloadAndBuildImagePart(QString url)
{
    try {
        auto request = HttpRequest::get(QUrl(url)).withDeadline(imageDownloadDeadline);
        auto exchange = http().send(std::move(request));
        const HttpResponse response = co_await withTimeout(std::move(exchange), imageDownloadDeadline, m_deps.timers);
        if (response.status != 200)
            co_return std::nullopt;
        const QString contentType = response.headers.text("content-type");
        // The server's type wins when it names an image; a missing or generic one, such as
        // application/octet-stream, leaves the choice to the address's ending.
        const QString type = contentType.startsWith(QLatin1String("image/")) ? contentType : mimeTypeFromAddress(url);
        co_return inlineImagePart(type, QString::fromLatin1(response.body.toBase64()));
    } catch (...) {
        log(QStringLiteral("⚠️ [AiGeneratorService] Error downloading image URL (%1): %2")
                .arg(redactedUrl(QUrl(url)), redactSecrets(errorText(std::current_exception()))));
    }
    co_return std::nullopt;
}

QCoro::Task<Json> AiGeneratorService::_buildImageParts(Question question)
{
    Json parts = Json::array();
    QStringList sources;
    if (question.questionImage)
        sources << *question.questionImage;
    if (question.images)
        sources << *question.images;
    // Sources are handled one after another, the main image first, which fixes the order of the
    // parts. Each download may use its full 15 seconds, so three dead addresses can hold the chat
    // back for about 45. An address listed twice is fetched and sent twice.
    for (const QString &source : sources) {
        if (source.isEmpty())
            continue;
        if (source.startsWith(QLatin1String("http://")) || source.startsWith(QLatin1String("https://"))) {
            auto part = co_await _downloadAndBuildImagePart(source);
            if (part)
                parts.push_back(std::move(*part));
        } else {
            parts.push_back(inlineQuestionImage(source));
        }
    }
    co_return parts;
}

QCoro::Task<std::optional<QString>> AiGeneratorService::tutorChat(QString key, Json messages,
                                                                  std::optional<QString> customImage,
                                                                  std::optional<Question> question,
                                                                  QString systemInstruction)
{
    // The logged text is redacted, but the exception goes on unchanged, so whoever shows its text
    // has to redact it again, as _rotateKeys() does.
    try {
        co_return co_await _tutorChat(std::move(key), std::move(messages), std::move(customImage), std::move(question),
                                      std::move(systemInstruction));
    } catch (...) {
        log(QStringLiteral("❌ [AiGeneratorService] Exception in tutorChat: ") +
            redactSecrets(errorText(std::current_exception())));
        throw;
    }
}

QCoro::Task<std::optional<QString>> AiGeneratorService::_tutorChat(QString key, Json messages,
                                                                   std::optional<QString> customImage,
                                                                   std::optional<Question> question,
                                                                   QString systemInstruction)
{
    LocalCacheService &settings = LocalCacheService::instance();
    const double temperature = co_await settings.getAiTemperature();
    const qint64 maxTokens = co_await settings.getAiMaxTokens();
    const QStringList models = co_await getEffectiveModelsToTry();

    Json imageParts = Json::array();
    // The custom picture replaces the question's images: with both given, only the custom one is
    // sent. An empty string counts as no picture.
    if (customImage && !customImage->isEmpty()) {
        imageParts.push_back(customImagePart(*customImage));
        log(QStringLiteral("🧠 [AiGeneratorService] Multimodal: Added custom search image to cloud AI tutor request"));
    } else if (question) {
        imageParts = co_await _buildImageParts(*question);
        if (!imageParts.empty())
            log(QStringLiteral("🧠 [AiGeneratorService] Multimodal: Added %1 question image(s) to cloud AI tutor request")
                    .arg(imageParts.size()));
    }

    Json contents = Json::array();
    bool imagesPlaced = false;
    // The cleaned history begins with a user turn, so that turn carries the images right after its
    // text; the flag keeps later user turns from repeating them. The contents are built once and
    // copied into each model's body.
    for (const Json &message : sanitizeChatHistoryForApi(messages)) {
        Json parts = Json::array({Json{{"text", message["text"]}}});
        if (!imagesPlaced && message["role"] == "user") {
            for (const Json &image : imageParts)
                parts.push_back(image);
            imagesPlaced = true;
        }
        contents.push_back(Json{{"role", message["role"]}, {"parts", std::move(parts)}});
    }

    // With four models, a key that fails on all of them costs four requests and three pauses, 1.8
    // seconds of waiting, before the failure reaches the key loop. Each request may itself run up
    // to the 180-second deadline.
    for (qsizetype i = 0; i < models.size(); ++i) {
        const QString &model = models[i];
        const bool last = i + 1 == models.size();
        // C++ forbids co_await inside a catch handler, so the exception is carried out in this
        // variable and the pause happens after the handler.
        std::exception_ptr failure;
        try {
            Json body = Json::object();
            body["contents"] = contents;
            body["systemInstruction"] = Json{{"parts", Json::array({textPart(systemInstruction)})}};
            // Built anew for each model because the same temperature and limit give different
            // settings by name. The braces follow the field order of GenerationOptions.
            body["generationConfig"] = buildGenerationConfig(model, {temperature, maxTokens, std::nullopt, std::nullopt});
            const HttpResponse response = co_await generateContent(model, key, std::move(body), tutorChatDeadline);
            if (response.status == 200) {
                const QString text = extractTextFromCandidate(response.json());
                // A null text ends the model loop with no answer instead of trying the next model;
                // the key loop then moves to the next key. A text that is empty but not null is
                // returned as an answer.
                if (text.isNull())
                    co_return std::nullopt;
                co_return text;
            }
            // Throws on 429 or 503, or when the reply names either condition, and so goes to the
            // catch below. Other statuses come back here with the redacted body.
            const QString answer = checkModelErrorAnswer(response, model);
            // This throw also lands in the catch below, which logs it and lets it out as the last
            // model's failure. The body is filled in by the second arg(), so percent signs in it
            // are left alone.
            if (last)
                throw NetworkError(QStringLiteral("Gemini API Error: %1 - %2").arg(response.status).arg(answer),
                                   response.status);
            log(QStringLiteral("⚠️ [AiGeneratorService] Trying fallback model: ") + models[i + 1]);
            co_await pauseBeforeNextModel();
            continue;
        } catch (...) {
            failure = std::current_exception();
        }
        log(QStringLiteral("⚠️ [AiGeneratorService] Model %1 failed in tutorChat: %2")
                .arg(model, redactSecrets(errorText(failure))));
        // Must stay ahead of the next log line: for the last model, models[i + 1] would be out of
        // range.
        if (last)
            std::rethrow_exception(failure);
        log(QStringLiteral("ℹ️ [AiGeneratorService] Falling back to next model: ") + models[i + 1]);
        co_await pauseBeforeNextModel();
    }
    co_return std::nullopt;
}

QCoro::Task<std::optional<QString>> AiGeneratorService::tutorChatWithKeys(QStringList keys, Json messages,
                                                                          std::optional<QString> customImage,
                                                                          std::optional<Question> question,
                                                                          QString systemInstruction)
{
    // The lambda is no coroutine itself: it copies its captures into tutorChat()'s parameters and
    // returns the task, so each key starts with the full history. It holds a plain this, so the
    // service must outlive the rotation.
    const KeyAttempt attempt = [this, messages, customImage, question, systemInstruction](QString key) {
        return tutorChat(std::move(key), messages, customImage, question, systemInstruction);
    };
    // Empty attempt and success texts switch those log lines off; only failures are logged for the
    // chat.
    const KeyLogs logs{{}, {}, QStringLiteral("⚠️ [AiGeneratorService] Key index %1 failed for tutorChat: %2")};
    co_return co_await _rotateKeys(std::move(keys), logs, true, attempt);
}

// Stops at the first answer. A key that throws or gives none leads to the next. A throw from the
// last key reaches the caller, but if the last key merely gives none, the result is none even when
// earlier keys threw.
QCoro::Task<std::optional<QString>> AiGeneratorService::_rotateKeys(QStringList keys, KeyLogs logs, bool emptyIsAnswer,
                                                                    KeyAttempt attempt)
{
    if (keys.isEmpty())
        throw AppError(noKeysMessage);
    for (qsizetype i = 0; i < keys.size(); ++i) {
        if (!logs.attempt.isEmpty())
            log(logs.attempt.arg(i));
        try {
            auto answer = co_await attempt(keys[i]);
            // With emptyIsAnswer, as the tutor chat asks, a present but empty text ends the
            // rotation; without it, such a text is passed over like a missing one.
            if (answer && (emptyIsAnswer || !answer->isEmpty())) {
                if (!logs.success.isEmpty())
                    log(logs.success.arg(i));
                co_return answer;
            }
        } catch (...) {
            const QString error = safeErrorText(std::current_exception());
            // The number is filled in first and the error last, so percent signs in the error stay
            // as they are. Keys appear by index, counted from 0, not by value.
            log(logs.failure.arg(i).arg(error));
            // This test affects the log alone: any failure moves on to the next key, rate limit or
            // not.
            if (error.contains(QLatin1String("RESOURCE_EXHAUSTED")) || error.contains(QLatin1String("429")))
                log(QStringLiteral("ℹ️ [AiGeneratorService] Key rate limited, rolling to next key..."));
            // The bare throw passes on the original exception with its type intact, not the
            // redacted text.
            if (i + 1 == keys.size())
                throw;
        }
    }
    co_return std::nullopt;
}
