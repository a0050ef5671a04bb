// AiGeneratorService: explanations, the study guide, the narration script, link repair
// and merging.
#include "services/ai_generator_service.h"

#include "build_settings.h"
#include "core/clock.h"
#include "services/ai_generator_detail.h"
#include "services/ai_prompts.h"
#include "services/api_key_service.h"

#include <QStringDecoder>

using namespace AiGeneratorDetail;

// How one generator runs its model loop.
struct AiGeneratorService::ModelLoop {
    // Sent as the last part of the request, after the images.
    QString prompt;
    // When unset, the field is left out of the request body altogether.
    std::optional<QString> systemInstruction;
    GenerationOptions options;
    // False builds the images once before the loop, where a failure ends the whole call. True
    // builds them inside each attempt, where a failure counts against that model and the next one
    // is still tried.
    bool imagesPerModel = false;
    // Has an effect only while imagesPerModel is false.
    bool logImageCount = false;
    // Allows one second send to the same model after a timeout or a failure without a status. It
    // needs retryText for the log line.
    bool retryTransport = false;
    // True makes a blank answer move on to the next model. False passes it on, so that finish can
    // judge it.
    bool emptyIsNoAnswer = true;
    // Adds the reply text to the error message of a status other than 200.
    bool bodyInModelError = false;
    QString beforeText;  // %1 model
    QString retryText;   // %1 attempt, %2 model, %3 error
    QString successText; // %1 model; empty: none
    QString failureText; // %1 model, %2 error
    // Turns the answer into the result; may throw. Null: the answer itself.
    std::function<QString(const QString &answer)> finish;
};

namespace {

// The emoji takes two UTF-16 units, so each of the two link starts is 5 units long and its "("
// sits at offset 4. sanitizeAndFixUrls relies on both numbers.
const QString speechLinkStart = QStringLiteral("[🔊](");
const QString translationLinkStart = QStringLiteral("[🌐](");
const QString speechMarker = QStringLiteral("tts://speak?text=");

QString textsTrimmedBase(QString address)
{
    while (address.endsWith(QLatin1Char('/')))
        address.chop(1);
    return address;
}

// Gives 0 to 15 for a hex digit of either case, such as 11 for "B", and -1 for anything else.
int hexValue(QChar c)
{
    const char16_t u = c.unicode();
    if (u >= u'0' && u <= u'9')
        return u - u'0';
    if (u >= u'a' && u <= u'f')
        return u - u'a' + 10;
    if (u >= u'A' && u <= u'F')
        return u - u'A' + 10;
    return -1;
}

// decodeURIComponent: a "%" needs two hex digits, and the escaped bytes must be UTF-8.
QString strictPercentDecode(const QString &text)
{
    // Bytes are collected first and decoded at the end, because one character may span several
    // escapes: "%E4%B8%AD" is three bytes but the single character 中.
    QByteArray bytes;
    bytes.reserve(text.size());
    for (qsizetype i = 0; i < text.size(); ++i) {
        const QChar c = text[i];
        if (c != QLatin1Char('%')) {
            // Copy the run up to the next escape as UTF-8 (surrogate pairs kept whole).
            qsizetype end = i;
            while (end < text.size() && text[end] != QLatin1Char('%'))
                ++end;
            bytes += QStringView(text).mid(i, end - i).toUtf8();
            // The loop header adds one, which lands on the next "%" or on the end of the text.
            i = end - 1;
            continue;
        }
        // Both digits must lie inside the text, so a "%" or "%4" at the very end is malformed, not
        // read past the end.
        const int high = i + 2 < text.size() ? hexValue(text[i + 1]) : -1;
        const int low = i + 2 < text.size() ? hexValue(text[i + 2]) : -1;
        if (high < 0 || low < 0)
            throw FormatError(QStringLiteral("URI malformed"));
        // For "%41" this is 4 * 16 + 1 = 65, the letter A.
        bytes += char(high * 16 + low);
        i += 2;
    }
    // Stateless, so a sequence cut off at the end counts as an error at once instead of waiting
    // for more input.
    QStringDecoder decoder(QStringDecoder::Utf8, QStringDecoder::Flag::Stateless);
    // The conversion runs when the result is assigned to a QString, so hasError() tells something
    // only after this line.
    QString decoded = decoder.decode(bytes);
    if (decoder.hasError())
        throw FormatError(QStringLiteral("URI malformed"));
    return decoded;
}

// F: decode, encode as a URI component, and escape the parentheses that would end a
// Markdown link.
QString reencodeForLink(const QString &text)
{
    // Decoding first keeps text that is already escaped from being escaped twice: "a%20(b)"
    // becomes "a (b)" and then "a%20%28b%29", where encoding alone would have produced "%2520".
    return QString::fromLatin1(QUrl::toPercentEncoding(strictPercentDecode(text), "!*'"));
}

// Re-encodes what follows the first marker and leaves the part before it alone. A marker appearing
// again later is put back and treated as part of the spoken text.
QString repairSpeechAddress(const QString &address)
{
    const QStringList pieces = address.split(speechMarker);
    if (pieces.size() < 2)
        return address;
    return pieces.first() + speechMarker + reencodeForLink(pieces.mid(1).join(speechMarker));
}

// Builds the address anew from the configured site and four known parameters; other parameters and
// any fragment are dropped. The query "?text=a+b&tl=ja" becomes
// "/?sl=en&tl=ja&text=a%20b&op=translate". A malformed escape throws, and sanitizeAndFixUrls then
// keeps the old address.
QString repairTranslationAddress(const QString &address, const QString &translateUrl)
{
    const qsizetype queryAt = address.indexOf(QLatin1Char('?'));
    std::optional<QString> sl, tl, op, text;
    if (queryAt >= 0) {
        QString query = address.mid(queryAt + 1);
        const qsizetype fragment = query.indexOf(QLatin1Char('#'));
        if (fragment >= 0)
            query.truncate(fragment);
        for (const QString &pair : query.split(QLatin1Char('&'), Qt::SkipEmptyParts)) {
            const qsizetype eq = pair.indexOf(QLatin1Char('='));
            // The plus sign is turned into a blank before the escapes are decoded. The other way
            // round, an escaped plus, "%2B", would be lost as a blank too.
            const QString name = strictPercentDecode(QString(eq < 0 ? pair : pair.left(eq)).replace(QLatin1Char('+'), QLatin1Char(' ')));
            const QString value =
                eq < 0 ? QString() : strictPercentDecode(pair.mid(eq + 1).replace(QLatin1Char('+'), QLatin1Char(' ')));
            std::optional<QString> *slot = name == QLatin1String("sl")   ? &sl
                                           : name == QLatin1String("tl") ? &tl
                                           : name == QLatin1String("op") ? &op
                                           : name == QLatin1String("text") ? &text
                                                                           : nullptr;
            // The first occurrence of a parameter wins. One that is present without a value is
            // stored as empty, so it does not get the default used for an absent one.
            if (slot && !*slot)
                *slot = value;
        }
    }
    return textsTrimmedBase(translateUrl) + QStringLiteral("/?sl=") + sl.value_or(QStringLiteral("en")) + QStringLiteral("&tl=") +
           tl.value_or(QStringLiteral("zh-TW")) + QStringLiteral("&text=") + reencodeForLink(text.value_or(QString())) +
           QStringLiteral("&op=") + op.value_or(QStringLiteral("translate"));
}

// For each "(" of the text, the index of the ")" that brings its depth back to 0, or -1.
std::vector<qsizetype> matchingParentheses(const QString &text)
{
    std::vector<qsizetype> closeOf(size_t(text.size()), -1);
    // Holds the still unclosed "(" positions, innermost last. In "(a(b)c" the ")" at index 4
    // closes the "(" at index 2, while the one at index 0 keeps -1. A ")" with nothing open is
    // ignored.
    std::vector<qsizetype> open;
    for (qsizetype j = 0; j < text.size(); ++j) {
        if (text[j] == QLatin1Char('(')) {
            open.push_back(j);
        } else if (text[j] == QLatin1Char(')') && !open.empty()) {
            closeOf[size_t(open.back())] = j;
            open.pop_back();
        }
    }
    return closeOf;
}

// The guide from the model's JSON answer; anything but an object fails the model.
QString guideFromAnswer(const QString &answer)
{
    const Json decoded = parseJson(answer);
    if (!decoded.is_object())
        throw FormatError(QStringLiteral("The study guide answer is not a JSON object"));
    // A missing or null field becomes an empty section, so an incomplete answer still gives a
    // guide.
    const auto field = [&decoded](const char *name) {
        const auto it = decoded.find(name);
        return it == decoded.end() || it->is_null() ? QString() : textOf(*it);
    };
    return AiPrompts::learnEnglishGuide(field("grammar_analysis"), field("speedrun_tips"), field("mindmap_markdown"));
}

} // namespace

QString AiGeneratorService::translateUrl() const
{
    return m_deps.translateUrl.value_or(QString::fromUtf8(BuildSettings::translateUrl));
}

QString AiGeneratorService::dictionaryUrl() const
{
    return m_deps.dictionaryUrl.value_or(QString::fromUtf8(BuildSettings::dictionaryUrl));
}

// Trimmed, so a setting of blanks alone counts as empty and cmlLabRun leaves the address out of
// its instructions.
QString AiGeneratorService::keyPageUrl() const
{
    return m_deps.keyPageUrl.value_or(QString::fromUtf8(BuildSettings::geminiKeyPageUrl)).trimmed();
}

Sleeper &AiGeneratorService::sleeper() const { return Sleeper::orSystem(m_deps.sleeper); }

// Sends one request, at most twice. A timeout or a failure with status 0 may be repeated after a
// pause; an error that carries a status is passed on at once. Every parameter is held by value,
// since the coroutine uses them again after suspending.
QCoro::Task<HttpResponse> AiGeneratorService::_sendGeneration(QString model, QString key, Json body, bool retryTransport,
                                                             QString retryText)
{
    for (int attempt = 1;; ++attempt) {
        std::exception_ptr failure;
        try {
            // The body is passed on without a move, because a second attempt needs it again.
            co_return co_await generateContent(model, key, body, generationDeadline);
        } catch (const TimeoutError &) {
            failure = std::current_exception();
        } catch (const NetworkError &error) {
            // Only a failure before any reply is sent again; a status is an answer.
            if (error.status() != 0)
                throw;
            failure = std::current_exception();
        }
        if (!retryTransport)
            std::rethrow_exception(failure);
        // The attempt number fills the lowest placeholder, %1. Model and error then go in
        // together, so a percent sign in the model name cannot be taken for the place of the
        // error.
        log(retryText.arg(attempt).arg(model, safeErrorText(failure)));
        if (attempt == 2)
            std::rethrow_exception(failure);
        // The pause stands outside the handlers because C++ does not allow co_await inside a catch
        // block; that is also why the exception is stored in failure.
        co_await sleeper().sleep(pauseBeforeRetry);
    }
}

// Runs one prompt through the models in order and returns the first usable answer. A failing model
// is logged and followed by the next; the last one's error is thrown to the caller. The settings
// come as a shared pointer, which keeps them alive while the coroutine is suspended.
QCoro::Task<std::optional<QString>> AiGeneratorService::_runModelLoop(Question question, QString key,
                                                                      std::shared_ptr<const ModelLoop> loop)
{
    // Outside the try block below, so a failure to get the list goes straight to the caller.
    const QStringList models = co_await getEffectiveModelsToTry();
    Json images = Json::array();
    if (!loop->imagesPerModel) {
        images = co_await _buildImageParts(question);
        if (loop->logImageCount && !images.empty())
            log(QStringLiteral("🧠 [AiGeneratorService] Added %1 image(s) to multimodal request").arg(images.size()));
    }
    for (qsizetype i = 0; i < models.size(); ++i) {
        const QString &model = models[i];
        const bool last = i + 1 == models.size();
        std::exception_ptr failure;
        try {
            log(loop->beforeText.arg(model));
            if (loop->imagesPerModel)
                images = co_await _buildImageParts(question);
            // A copy, because the images may be needed for the next model while these parts are
            // moved into the body.
            Json parts = images;
            parts.push_back(textPart(loop->prompt));
            Json body = Json::object();
            body["contents"] = Json::array({Json{{"parts", std::move(parts)}}});
            if (loop->systemInstruction)
                body["systemInstruction"] = Json{{"parts", Json::array({textPart(*loop->systemInstruction)})}};
            // Depends on the model, so it is made again for each attempt.
            body["generationConfig"] = buildGenerationConfig(model, loop->options);
            const HttpResponse response =
                co_await _sendGeneration(model, key, std::move(body), loop->retryTransport, loop->retryText);
            if (response.status == 200) {
                const QString answer = extractTextFromCandidate(response.json());
                // A model without an answer is passed over with neither a failure line nor a
                // pause. If it was the last, the loop ends and the caller gets an empty result,
                // not an exception.
                if (answer.isNull() || (loop->emptyIsNoAnswer && answer.trimmed().isEmpty()))
                    continue;
                if (loop->finish)
                    co_return loop->finish(answer.trimmed());
                if (!loop->successText.isEmpty())
                    log(loop->successText.arg(model));
                co_return answer.trimmed();
            }
            const QString reply = checkModelErrorAnswer(response, model);
            QString message = QStringLiteral("Gemini API Error: %1").arg(response.status);
            if (loop->bodyInModelError)
                message += QStringLiteral(" - ") + reply;
            // Caught just below, so a bad status takes the same path as a transport failure. From
            // the last model it reaches the caller with its status number.
            throw NetworkError(message, response.status);
        } catch (...) {
            failure = std::current_exception();
        }
        log(loop->failureText.arg(model, safeErrorText(failure)));
        // Only the last model's error is passed on; those of earlier models are found in the log
        // alone. Leaving here also keeps models[i + 1] below within the list.
        if (last)
            std::rethrow_exception(failure);
        log(QStringLiteral("ℹ️ [AiGeneratorService] Falling back to next model: ") + models[i + 1]);
        // Placed after the handler for the same reason as the stored exception: co_await is not
        // allowed inside a catch block.
        co_await pauseBeforeNextModel();
    }
    co_return std::nullopt;
}

// Builds the images once for all models and does not repeat a failed send, so one transport
// failure moves straight on to the next model. That is why retryText stays unset.
QCoro::Task<std::optional<QString>> AiGeneratorService::generateExplanationForQuestion(Question question, QString languageCode,
                                                                                       QString key)
{
    auto loop = std::make_shared<ModelLoop>();
    // Prompt and instruction must be made before the question is moved into _runModelLoop at the
    // end.
    loop->prompt = AiPrompts::explanationPrompt(question);
    loop->systemInstruction = AiPrompts::explanationSystemInstruction(question, languageCode);
    loop->options.temperature = 0.2;
    loop->logImageCount = true;
    loop->bodyInModelError = true;
    loop->beforeText = QStringLiteral("🧠 [AiGeneratorService] Attempting explanation with model: %1");
    loop->successText = QStringLiteral("✅ [AiGeneratorService] Generated explanation with model: %1");
    loop->failureText = QStringLiteral("⚠️ [AiGeneratorService] Model %1 failed in generateExplanationForQuestion: %2");
    co_return co_await _runModelLoop(std::move(question), std::move(key), std::move(loop));
}

// Differs from generateExplanationForQuestion in that the language is part of the prompt and no
// system instruction is sent. Images are rebuilt for each model, and a failed send is repeated
// once.
QCoro::Task<std::optional<QString>> AiGeneratorService::generateLanguageExplanationForQuestion(Question question,
                                                                                               QString languageCode, QString key)
{
    auto loop = std::make_shared<ModelLoop>();
    loop->prompt = AiPrompts::languageExplanationPrompt(question, languageCode);
    loop->options.temperature = 0.3;
    loop->imagesPerModel = true;
    loop->retryTransport = true;
    loop->beforeText = QStringLiteral("🧠 [AiGeneratorService] Sending explanation request to model: %1");
    loop->retryText = QStringLiteral("⚠️ [AiGeneratorService] HTTP network attempt %1 for %2 failed: %3");
    loop->successText = QStringLiteral("✅ [AiGeneratorService] Successfully generated explanation with model: %1");
    loop->failureText = QStringLiteral("⚠️ [AiGeneratorService] Model %1 failed: %2");
    co_return co_await _runModelLoop(std::move(question), std::move(key), std::move(loop));
}

// Asks for JSON in a fixed schema instead of free text, then turns the three fields into one
// Markdown guide.
QCoro::Task<std::optional<QString>> AiGeneratorService::generateLearnEnglishForQuestion(Question question, QString key)
{
    auto loop = std::make_shared<ModelLoop>();
    loop->prompt = AiPrompts::learnEnglishPrompt(question, translateUrl(), dictionaryUrl());
    loop->options.temperature = 0.2;
    loop->options.responseMimeType = QStringLiteral("application/json");
    loop->options.responseSchema = AiPrompts::learnEnglishSchema();
    loop->retryTransport = true;
    // A blank answer goes on to guideFromAnswer, which takes nothing but a JSON object, so it is
    // meant to count as a failed model and not as a silent miss.
    loop->emptyIsNoAnswer = false;
    loop->beforeText = QStringLiteral("🧠 [AiGeneratorService] Attempting LearnEnglish with model: %1");
    loop->retryText = QStringLiteral("⚠️ [AiGeneratorService] HTTP attempt %1 failed for %2: %3");
    loop->failureText = QStringLiteral("⚠️ [AiGeneratorService] Model %1 failed in generateLearnEnglishForQuestion: %2");
    // Links are repaired in the finished Markdown, after the JSON has been read. The function
    // holds this, so the service must stay alive until the loop has ended.
    loop->finish = [this](const QString &answer) { return sanitizeAndFixUrls(guideFromAnswer(answer)); };
    co_return co_await _runModelLoop(std::move(question), std::move(key), std::move(loop));
}

QCoro::Task<std::optional<QString>> AiGeneratorService::generateExplanationWithKeys(Question question, QString languageCode,
                                                                                    QStringList keys)
{
    // The question is captured by value and copied for each call, because every attempt moves its
    // own copy into the model loop. The model loop runs inside each key's attempt, so models
    // change before keys do.
    const KeyAttempt attempt = [this, question, languageCode](QString key) {
        return generateExplanationForQuestion(question, languageCode, std::move(key));
    };
    const KeyLogs logs{QStringLiteral("🧠 [AiGeneratorService] Attempting explanation generation with key index %1"),
                       QStringLiteral("✅ [AiGeneratorService] Explanation generation succeeded using key index %1"),
                       QStringLiteral("⚠️ [AiGeneratorService] Key index %1 failed for explanation: %2")};
    co_return co_await _rotateKeys(std::move(keys), logs, false, attempt);
}

QCoro::Task<std::optional<QString>> AiGeneratorService::generateLanguageExplanationWithKeys(Question question,
                                                                                            QString languageCode,
                                                                                            QStringList keys)
{
    // Both question and languageCode are kept in the function itself, so it does not depend on
    // references to this method's parameters.
    const KeyAttempt attempt = [this, question, languageCode](QString key) {
        return generateLanguageExplanationForQuestion(question, languageCode, std::move(key));
    };
    const KeyLogs logs{
        QStringLiteral("🧠 [AiGeneratorService] Attempting language explanation generation with key index %1 for ") + languageCode,
        QStringLiteral("✅ [AiGeneratorService] Language explanation generation succeeded using key index %1"),
        QStringLiteral("⚠️ [AiGeneratorService] Key index %1 failed for language explanation: %2")};
    co_return co_await _rotateKeys(std::move(keys), logs, false, attempt);
}

QCoro::Task<std::optional<QString>> AiGeneratorService::generateLearnEnglishWithKeys(Question question, QStringList keys)
{
    const KeyAttempt attempt = [this, question](QString key) { return generateLearnEnglishForQuestion(question, std::move(key)); };
    const KeyLogs logs{QStringLiteral("🧠 [AiGeneratorService] Attempting generation with key index %1"),
                       QStringLiteral("✅ [AiGeneratorService] Generation succeeded using key index %1"),
                       QStringLiteral("⚠️ [AiGeneratorService] Key index %1 failed: %2")};
    co_return co_await _rotateKeys(std::move(keys), logs, false, attempt);
}

// The narration script is plain text that comes back trimmed; generateAudioFromTextWithKeys takes
// text of any length, so no limit is applied to it here.
QCoro::Task<std::optional<QString>> AiGeneratorService::_generateVideoScriptForQuestion(Question question, QString key)
{
    auto loop = std::make_shared<ModelLoop>();
    loop->prompt = AiPrompts::videoScriptPrompt(question);
    loop->options.temperature = 0.3;
    loop->imagesPerModel = true;
    loop->retryTransport = true;
    loop->beforeText = QStringLiteral("🧠 [AiGeneratorService] Sending narration script request to model: %1");
    loop->retryText = QStringLiteral("⚠️ [AiGeneratorService] HTTP network attempt %1 for %2 failed: %3");
    loop->successText = QStringLiteral("✅ [AiGeneratorService] Generated narration script with model: %1");
    loop->failureText = QStringLiteral("⚠️ [AiGeneratorService] Model %1 failed in generateVideoScript: %2");
    co_return co_await _runModelLoop(std::move(question), std::move(key), std::move(loop));
}

QCoro::Task<std::optional<QString>> AiGeneratorService::generateVideoScriptWithKeys(Question question)
{
    // The keys are read here and not passed in by the caller, as in the other methods of this
    // kind. An exception from reading them goes to the caller, before any model is asked.
    const QStringList keys = co_await ApiKeyService::instance().getGenerationKeys();
    const KeyAttempt attempt = [this, question](QString key) { return _generateVideoScriptForQuestion(question, std::move(key)); };
    const KeyLogs logs{QStringLiteral("🧠 [AiGeneratorService] Attempting narration script generation with key index %1"),
                       QStringLiteral("✅ [AiGeneratorService] Narration script generation succeeded using key index %1"),
                       QStringLiteral("⚠️ [AiGeneratorService] Key index %1 failed for narration script: %2")};
    co_return co_await _rotateKeys(keys, logs, false, attempt);
}

// Walks the text once and repairs the addresses of speech and translation links; everything else
// is copied unchanged. An address that cannot be repaired stays as it was, so this step does not
// lose an answer.
QString AiGeneratorService::sanitizeAndFixUrls(const QString &text) const
{
    if (text.isEmpty())
        return text;
    const QString site = translateUrl();
    // Without a translation site every address would "contain" its empty host.
    const QString siteHost = site.isEmpty() ? QString() : QUrl(site).host();
    // Each "(" with its matching ")", found in one pass: a search from every link start
    // to the end of the text would make an answer of unclosed links quadratic.
    const std::vector<qsizetype> closeOf = matchingParentheses(text);
    QString out;
    out.reserve(text.size());
    qsizetype i = 0;
    while (i < text.size()) {
        // Near the end of the text the view is shorter than 5 units and so matches neither link
        // start; no extra length test is needed.
        const QStringView next = QStringView(text).mid(i, 5);
        const bool speech = next == speechLinkStart;
        if (!speech && next != translationLinkStart) {
            out += text[i++];
            continue;
        }
        // In "[🔊](x(1))" the link starts at 0, its "(" is at 4 and the matching ")" at 9, so the
        // address is the 4 units "x(1)". Taking the first ")" would cut it short.
        const qsizetype open = i + 4;
        const qsizetype close = closeOf[size_t(open)];
        // For an unclosed link just the "[" is copied. The scan goes on from the next unit, so a
        // complete link further on is still found.
        if (close < 0) {
            out += text[i++];
            continue;
        }
        QString address = text.mid(open + 1, close - open - 1);
        try {
            // A speech link is touched only if it has the marker, a translation link only if it
            // names the configured host. Links to other places keep their addresses.
            if (speech && address.contains(speechMarker))
                address = repairSpeechAddress(address);
            else if (!speech && !siteHost.isEmpty() && address.contains(siteHost))
                address = repairTranslationAddress(address, site);
        } catch (const std::exception &) {
            // A malformed escape: the address stays as the model wrote it.
        }
        out += (speech ? speechLinkStart : translationLinkStart) + address + QLatin1Char(')');
        // Continues behind the closing parenthesis, so the address just written is not scanned
        // again.
        i = close + 1;
    }
    return out;
}

// Replaces the generated sections of an explanation. Text before the first known heading is kept,
// everything from there on is dropped, and the addition follows a separator line. Without a known
// heading the whole existing text is kept.
QString AiGeneratorService::mergeExplanations(const QString &existing, const QString &addition)
{
    static const QStringList headings{QStringLiteral("### 📚 [說文解字]"), QStringLiteral("### 📚 說文解字"),
                                      QStringLiteral("## 📚 [說文解字]"),  QStringLiteral("### [說文解字]"),
                                      QStringLiteral("### ⚡ [刷題高手]"), QStringLiteral("### 🗺️ [心智圖]")};
    const QString text = existing.trimmed();
    qsizetype cut = text.size();
    for (const QString &heading : headings) {
        const qsizetype at = text.indexOf(heading);
        // The smallest position wins, so the order of the headings in the list does not matter.
        if (at >= 0)
            cut = std::min(cut, at);
    }
    QString kept = text.left(cut).trimmed();
    // Removes the separator left by an earlier merge, so repeated merges do not pile them up:
    // "Intro", a separator and an old section, merged with "New", give "Intro", one separator and
    // "New".
    if (kept.endsWith(QLatin1String("---")))
        kept = kept.chopped(3).trimmed();
    // If nothing was kept, trimming removes the leading line breaks but not the dashes, so the
    // result starts with the separator.
    return (kept + QStringLiteral("\n\n---\n\n") + addition).trimmed();
}
