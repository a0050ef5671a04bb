/*
 * Answers tutor questions and translations by choosing between an agent backend, a direct cloud
 * call and an on-device model, and installs and removes that model. getExplanationTutor is the
 * router: it first learns whether a usable model and a connection exist, then lets the tutor mode
 * decide which of _cloudStep and _localInference may run. Failures come back as fixed or prefixed
 * warning texts instead of exceptions, so those texts steer the control flow as well as the
 * screen. translateText sits on top and uses isRoutingFailure to keep such a text from passing as
 * a translation. A download shares its state through m_downloading and m_progress.
 */
#include "services/gemma_local_service.h"

#include "build_settings.h"
#include "core/redaction.h"
#include "core/silent_report.h"
#include "platform/on_device/local_model_runtime.h"
#include "services/adk_client_service.h"
#include "services/ai_generator_service.h"
#include "services/api_key_service.h"
#include "services/connectivity.h"
#include "services/database_service.h"
#include "services/log_service.h"

#include <QFile>
#include <QFileInfo>
#include <QStandardPaths>
#include <algorithm>

namespace {

// Returned by reference so that setInstance can replace the pointer and instance() can fill it in
// place.
std::shared_ptr<GemmaLocalService> &gemmaSharedInstance()
{
    static std::shared_ptr<GemmaLocalService> service;
    return service;
}

void gemmaLog(const QString &message) { LogService::log(message); }

// Caught errors pass through redactSecrets here before they reach a log line or, through
// quotedError, an answer on the screen.
QString gemmaLocalServiceErrorText(const std::exception_ptr &error) { return redactSecrets(SilentReport::describe(error)); }

// An error as the answers quote it: "Exception: " and the message.
QString quotedError(const std::exception_ptr &error) { return QStringLiteral("Exception: ") + gemmaLocalServiceErrorText(error); }

// Generic reason that getExplanationTutor logs and shows for a rejected cloud step. The specific
// error has by then been logged by _cloudTutorCall.
const QString cloudStepFailure = QStringLiteral("Cloud inference returned error or empty response");
// The words "API Key" in this message are among those concernsApiKeys looks for. Rewording it
// without them would stop a missing key from being reported as noKeyText.
const QString missingKeyMessage = QStringLiteral("未偵測到個人 Gemini API Key，請前往【設定】中填入您自己的 API Key。");

// Decides from the text of a failed cloud step whether to ask the user for a key. The match is a
// case-sensitive substring search, so a message from the cloud call that contains one of these
// words counts just like our own missingKeyMessage.
bool concernsApiKeys(const QString &text)
{
    // Two of the needles are not ASCII, hence the explicit UTF-8 conversion.
    for (const char *needle : {"API Key", "api_key", "API 金鑰", "找不到任何配置"}) {
        if (text.contains(QString::fromUtf8(needle)))
            return true;
    }
    return false;
}

// Judges agent answers only. The warning sign rejects an answer wherever it stands in the text,
// which is stricter than cloudAnswered; a rejection costs only a further try through the direct
// cloud call.
bool acceptable(const std::optional<QString> &answer) { return answer && !answer->contains(QStringLiteral("⚠️")); }

// Whether the direct cloud call answered: its own failure is the only text that says it
// did not, since a model's answer may well carry a warning sign.
bool cloudAnswered(const std::optional<QString> &answer)
{
    return answer && !answer->startsWith(GemmaLocalService::cloudFailedPrefix);
}

// The marker comes on top of the limit: with a limit of 250, a text of 250 characters stays as it
// is and one of 251 becomes 253 long.
QString cut(const QString &text, qsizetype limit)
{
    return text.size() > limit ? text.left(limit) + QStringLiteral("...") : text;
}

// Wraps one text as a conversation of a single user turn, the array shape that _localInference
// reads, so prompts without a history can use the same calls.
Json userMessage(const QString &text) { return Json::array({Json{{"role", "user"}, {"text", toStd(text)}}}); }

// What a message holds as text: absent or null is empty.
QString messageText(const Json &message)
{
    if (!message.is_object())
        return {};
    const auto it = message.find("text");
    return it == message.end() || it->is_null() ? QString() : textOf(*it);
}

} // namespace

GemmaLocalService::GemmaLocalService() : GemmaLocalService(Dependencies{}) {}

// Only the runtime gets its default here. The other dependencies may stay unset and are resolved
// where they are used, so building the service does not touch their singletons.
GemmaLocalService::GemmaLocalService(Dependencies dependencies) : m_deps(std::move(dependencies))
{
    // The runtime is reached directly, not through a registered plugin.
    if (!m_deps.runtime)
        m_deps.runtime = std::make_shared<LocalModelRuntime>();
}

// Creates the default service on first use and again after setInstance(nullptr). The reference
// points into the shared slot, so fetch it anew rather than keep it across a setInstance call.
GemmaLocalService &GemmaLocalService::instance()
{
    auto &service = gemmaSharedInstance();
    if (!service)
        service = std::make_shared<GemmaLocalService>();
    return *service;
}

void GemmaLocalService::setInstance(std::shared_ptr<GemmaLocalService> service) { gemmaSharedInstance() = std::move(service); }

OnDeviceRuntime &GemmaLocalService::runtime() const { return *m_deps.runtime; }

QString GemmaLocalService::legacyModelPath() const
{
    // An override that is present but empty is kept as "no folder" and does not fall back to the
    // standard location. Callers test the resulting path for emptiness before they touch a file.
    const QString dir = m_deps.documentsDir ? *m_deps.documentsDir
                                            : QStandardPaths::writableLocation(QStandardPaths::DocumentsLocation);
    return dir.isEmpty() ? QString() : dir + QLatin1Char('/') + modelFileName;
}

QUrl GemmaLocalService::downloadUrl() const
{
    QString hub = m_deps.modelHubUrl.isEmpty() ? QString::fromUtf8(BuildSettings::modelHubUrl) : m_deps.modelHubUrl;
    // modelHubPath begins with a slash, so trailing ones are dropped here: "host//" and "host"
    // give the same address. A hub made up of slashes alone ends up empty and counts as not
    // configured.
    while (hub.endsWith(QLatin1Char('/')))
        hub.chop(1);
    return hub.isEmpty() ? QUrl() : QUrl(hub + modelHubPath);
}

QCoro::Task<bool> GemmaLocalService::_isOnline()
{
    Connectivity &test = m_deps.connectivity ? *m_deps.connectivity : Connectivity::instance();
    co_return co_await test.isOnline();
}

QCoro::Task<bool> GemmaLocalService::_isCloudRunEnabled()
{
    if (m_deps.isCloudRunEnabled)
        co_return co_await m_deps.isCloudRunEnabled();
    // The local object lives in this coroutine's frame, so it outlasts the awaited query.
    DatabaseService database;
    co_return co_await database.isCloudRunEnabled();
}

// Looks for an active model, then an installed one, then a legacy file. This is more than a query:
// finding a legacy file registers it with the runtime. An error at any stage is logged and reads
// as "no model".
QCoro::Task<bool> GemmaLocalService::checkModelExists()
{
    try {
        OnDeviceRuntime &models = runtime();
        if (co_await models.hasActiveModel())
            co_return true;
        if (co_await models.isModelInstalled(modelFileName))
            co_return true;
        const QString legacy = legacyModelPath();
        const QFileInfo file(legacy);
        // The threshold is 500 × 1024 × 1024 bytes and must be exceeded, so a short or partly
        // copied file is not registered as a model.
        if (!legacy.isEmpty() && file.isFile() && file.size() > legacySizeThreshold) {
            gemmaLog(QStringLiteral("🧠 [GemmaLocalService] Legacy model file detected (%1 MB), auto-registering...")
                    .arg(double(file.size()) / (1024.0 * 1024.0), 0, 'f', 2));
            // True is returned only once registration has finished; if it throws, the handler
            // below leads to false.
            co_await models.installFromFile(legacy);
            co_return true;
        }
    } catch (...) {
        gemmaLog(QStringLiteral("⚠️ [GemmaLocalService] checkModelExists error: ") + gemmaLocalServiceErrorText(std::current_exception()));
    }
    co_return false;
}

bool GemmaLocalService::canInfer() const { return runtime().canInfer(); }

QCoro::Task<bool> GemmaLocalService::hasUsableModel()
{
    // Asked first so that a machine that cannot run models does not go on to register a legacy
    // file.
    if (!canInfer())
        co_return false;
    const bool installed = co_await checkModelExists();
    co_return installed;
}

// Returns false both when the download failed and when another one is already running; only the
// former sets the progress to -1.0.
QCoro::Task<bool> GemmaLocalService::downloadGemmaModel()
{
    if (m_downloading)
        co_return false;
    // No suspension lies between the test above and this line, so a second call made while the
    // first is awaiting finds the flag set.
    m_downloading = true;
    const QUrl url = downloadUrl();
    gemmaLog(QStringLiteral("🧠 [GemmaLocalService] Starting multi-platform download: ") +
        (url.isEmpty() ? QStringLiteral("(not configured)") : redactedUrl(url)));
    // Set before the address is checked, so a hub that is not configured still shows as a start,
    // 0.0, followed by a failure, -1.0.
    m_progress.set(0.0);
    std::exception_ptr failure;
    try {
        if (url.isEmpty())
            throw NotConfiguredError(QStringLiteral("The model hub address is not configured"));
        // The callback captures this, so the service must outlive the download. Clamping keeps
        // reported values within 0.0 to 1.0, which leaves -1.0 to mean failure alone: 37 gives
        // 0.37 and 104 gives 1.0. Only multiples of five are logged.
        OnDeviceRuntime::Progress progress = [this](int percent) {
            m_progress.set(std::clamp(percent / 100.0, 0.0, 1.0));
            if (percent % 5 == 0)
                gemmaLog(QStringLiteral("🧠 [GemmaLocalService] Download progress: %1%").arg(percent));
        };
        co_await runtime().installFromNetwork(url, progress);
        gemmaLog(QStringLiteral("✅ [GemmaLocalService] Model installation completed successfully on this platform!"));
        // Set explicitly, so that success ends on 1.0 whatever percentage the runtime reported
        // last. Here and on the failure path the flag is cleared after the final value is set, so
        // code run by that set still sees isDownloading() as true.
        m_progress.set(1.0);
        m_downloading = false;
        co_return true;
    } catch (...) {
        failure = std::current_exception();
    }
    gemmaLog(QStringLiteral("❌ [GemmaLocalService] Error during model installation: ") + gemmaLocalServiceErrorText(failure));
    m_progress.set(-1.0);
    m_downloading = false;
    co_return false;
}

// Runs three independent steps: uninstall, clear the active model, delete the legacy file. A
// failure in one does not stop the next, and the caller is not told of it.
QCoro::Task<void> GemmaLocalService::deleteModel()
{
    try {
        co_await runtime().uninstallModel(modelFileName);
        gemmaLog(QStringLiteral("🧠 [GemmaLocalService] Model removed from the on-device registry."));
    } catch (...) {
        gemmaLog(QStringLiteral("ℹ️ [GemmaLocalService] Note during uninstallModel: ") + gemmaLocalServiceErrorText(std::current_exception()));
    }
    try {
        co_await runtime().clearActiveModel();
    } catch (...) {
    }
    // The old file has to go as well, or the next checkModelExists would find it and register the
    // model again. Unlike there, its size does not matter here.
    const QString legacy = legacyModelPath();
    if (!legacy.isEmpty() && QFileInfo::exists(legacy)) {
        QFile file(legacy);
        if (file.remove())
            gemmaLog(QStringLiteral("🧠 [GemmaLocalService] Local model file deleted."));
        else
            gemmaLog(QStringLiteral("⚠️ [GemmaLocalService] Error deleting local file: ") + file.errorString());
    }
}

// Builds a chat from the instruction, the optional question and the latest turns, then asks for
// one reply. Texts are shortened on the way to keep the prompt small. Errors return as
// localFailedPrefix plus the redacted message, which isRoutingFailure recognises.
QCoro::Task<QString> GemmaLocalService::_localInference(Json conversation, QString systemInstruction,
                                                        std::optional<Question> question)
{
    std::exception_ptr failure;
    try {
        OnDeviceRuntime &models = runtime();
        const QString legacy = legacyModelPath();
        const bool hasModel = co_await models.hasActiveModel();
        // Needed because runSingleOfflineInference gets here without passing through
        // checkModelExists. No minimum size is asked for: any existing path is handed to the
        // runtime.
        if (!hasModel && !legacy.isEmpty() && QFileInfo::exists(legacy)) {
            gemmaLog(QStringLiteral("🧠 [GemmaLocalService] Registering local model: ") + legacy);
            co_await models.installFromFile(legacy);
        }
        std::shared_ptr<OnDeviceChat> chat = co_await models.createChat();

        QString instruction = systemInstruction.isEmpty() ? defaultSystemInstruction : systemInstruction;
        if (question) {
            // The question travels inside the instruction and not as a turn, so it does not use up
            // one of the four turns kept below.
            instruction += QStringLiteral("\n題目: ") + question->title + QStringLiteral("\n選項:\n") +
                           question->options.value_or(QStringList()).join(QLatin1Char('\n')) +
                           QStringLiteral("\n正確答案: ") + textOf(question->correctAnswer);
            QString background;
            const Json &texts = question->explanationTexts;
            if (texts.is_object()) {
                // Traditional Chinese is preferred to English. The first language that is present
                // and not null ends the search, and an empty text there adds no background line.
                for (const char *language : {"zh-TW", "en"}) {
                    const auto it = texts.find(language);
                    if (it != texts.end() && !it->is_null()) {
                        background = textOf(*it);
                        break;
                    }
                }
            }
            if (!background.isEmpty())
                instruction += QStringLiteral("\n詳解背景: ") + cut(background, 300);
        }
        // The instruction goes in as a chunk with the user flag set, the same flag the user's own
        // turns carry below.
        co_await chat->addQueryChunk(QStringLiteral("System instruction: ") + instruction, true);

        struct Turn {
            QString text;
            bool isUser;
        };
        std::vector<Turn> turns;
        // Anything but an array counts as an empty conversation, and the model then sees the
        // instruction alone.
        const qsizetype count = conversation.is_array() ? qsizetype(conversation.size()) : 0;
        for (qsizetype i = 0; i < count; ++i) {
            const Json &message = conversation[size_t(i)];
            // Only the exact role "user" marks a user turn; any other or missing role is taken as
            // the model's side.
            const bool isUser = message.is_object() && message.value("role", Json()) == "user";
            // The last message is what must be answered, so it keeps up to 1800 characters while
            // earlier ones keep 250. Of three messages with 2000 characters each, the first two
            // shrink to 253 and the last to 1803, markers included.
            turns.push_back({cut(messageText(message), i + 1 == count ? 1800 : 250), isUser});
        }
        // Keeps the tail, so of seven turns the first three are dropped and the one given the
        // larger limit above stays last.
        if (turns.size() > 4)
            turns.erase(turns.begin(), turns.end() - 4);
        for (size_t i = 0; i < turns.size(); ++i) {
            const bool last = i + 1 == turns.size();
            // Empty earlier turns are skipped after the four were chosen, so fewer than four may
            // be sent. The last turn is sent even when empty.
            if (!last && turns[i].text.isEmpty())
                continue;
            co_await chat->addQueryChunk(turns[i].text, turns[i].isUser);
        }
        const OnDeviceResponse response = co_await chat->generateChatResponse();
        if (!response.isText)
            co_return localNotTextText;
        co_return response.text;
    } catch (...) {
        failure = std::current_exception();
    }
    gemmaLog(QStringLiteral("❌ [GemmaLocalService] Local LiteRT-LM inference failed: ") + gemmaLocalServiceErrorText(failure));
    co_return localFailedPrefix + quotedError(failure);
}

// Goes straight to the device with no look at the mode, the connection or hasUsableModel. The
// result can therefore be a failure text, which isRoutingFailure tells apart.
QCoro::Task<QString> GemmaLocalService::runSingleOfflineInference(QString prompt, QString systemInstruction)
{
    co_return co_await _localInference(userMessage(prompt), std::move(systemInstruction), std::nullopt);
}

// A failure to read the keys gives the same empty list as having none, so _cloudTutorCall reports
// both as a missing key.
QCoro::Task<QStringList> GemmaLocalService::_collectApiKeys()
{
    QStringList keys;
    try {
        keys = co_await ApiKeyService::instance().getGenerationKeys();
    } catch (...) {
    }
    co_return keys;
}

// Yields the generator's answer, which may be empty, or a text that starts with cloudFailedPrefix.
// cloudAnswered relies on that prefix to detect failure, so both must change together.
QCoro::Task<std::optional<QString>> GemmaLocalService::_cloudTutorCall(Json conversation, QString systemInstruction,
                                                                       std::optional<Question> question,
                                                                       std::optional<QString> image)
{
    const QStringList keys = co_await _collectApiKeys();
    std::exception_ptr failure;
    try {
        // Thrown inside the try so that a missing key takes the same path as a failed call:
        // logged, then returned with the prefix.
        if (keys.isEmpty())
            throw AppError(missingKeyMessage);
        AiGeneratorService &generator = m_deps.generator ? *m_deps.generator : AiGeneratorService::instance();
        co_return co_await generator.tutorChatWithKeys(keys, std::move(conversation), std::move(image),
                                                       std::move(question), std::move(systemInstruction));
    } catch (...) {
        failure = std::current_exception();
    }
    gemmaLog(QStringLiteral("❌ [GemmaLocalService] Cloud inference failed: ") + gemmaLocalServiceErrorText(failure));
    co_return cloudFailedPrefix + quotedError(failure);
}

QCoro::Task<GemmaLocalService::CloudStep> GemmaLocalService::_cloudStep(Json conversation, QString systemInstruction,
                                                                        std::optional<Question> question,
                                                                        std::optional<QString> image)
{
    const std::optional<QString> answer = co_await _cloudTutorCall(std::move(conversation), std::move(systemInstruction),
                                                                   std::move(question), std::move(image));
    // accepted implies that text holds a value, so callers may dereference it after testing the
    // flag alone. A rejected text is passed on for concernsApiKeys.
    co_return CloudStep{cloudAnswered(answer), answer};
}

// Default options mean "auto" mode with no question and no image. The call is virtual, so a
// subclass that overrides the three-argument form receives these calls too.
QCoro::Task<QString> GemmaLocalService::getExplanationTutor(Json conversation, QString systemInstruction)
{
    return getExplanationTutor(std::move(conversation), std::move(systemInstruction), TutorOptions{});
}

QCoro::Task<QString> GemmaLocalService::getExplanationTutor(Json conversation, QString systemInstruction,
                                                            TutorOptions options)
{
    // Both facts are gathered before the mode is looked at, because the online path also needs
    // hasModel for its last fallback.
    const bool hasModel = co_await hasUsableModel();
    const bool online = co_await _isOnline();
    // These refer into options, a by-value parameter kept in the coroutine frame, so they stay
    // valid across the awaits below.
    const QString &mode = options.tutorMode;
    const std::optional<Question> &question = options.question;

    // Forced local ignores the connection and has no cloud fallback. Any mode other than "local"
    // and "cloud" is handled as automatic.
    if (mode == QLatin1String("local")) {
        if (!hasModel)
            co_return noModelText;
        gemmaLog(QStringLiteral("🧠 [GemmaLocalService] Forced Local -> Local Gemma..."));
        co_return co_await _localInference(std::move(conversation), std::move(systemInstruction), question);
    }

    if (!online) {
        if (mode == QLatin1String("cloud"))
            co_return offlineCloudText;
        if (!hasModel)
            co_return offlineNoModelText;
        gemmaLog(QStringLiteral("🧠 [GemmaLocalService] Offline & Has Model -> Local Gemma..."));
        co_return co_await _localInference(std::move(conversation), std::move(systemInstruction), question);
    }

    const QString stepError = QStringLiteral("Exception: ") + cloudStepFailure;
    if (mode == QLatin1String("cloud")) {
        gemmaLog(QStringLiteral("🧠 [GemmaLocalService] Forced Cloud -> Trying Cloud Gemma API..."));
        const CloudStep step = co_await _cloudStep(conversation, systemInstruction, question, options.customImageBase64);
        if (step.accepted)
            co_return *step.text;
        gemmaLog(QStringLiteral("❌ [GemmaLocalService] Forced Cloud failed: ") + stepError);
        // The rejected text only selects the message: a key problem gives noKeyText, which asks
        // for a new key, and anything else the generic cloud failure.
        if (concernsApiKeys(step.text.value_or(QString())))
            co_return noKeyText;
        co_return cloudFailedPrefix + stepError;
    }

    // The agent backend is optional. A disabled switch, an unavailable agent, a rejected answer or
    // an exception all lead on to the direct cloud call after this block.
    try {
        // The administrators' switch is read first, so a disabled backend is not even probed for
        // availability.
        const bool enabled = co_await _isCloudRunEnabled();
        if (!enabled) {
            gemmaLog(QStringLiteral("ℹ️ [GemmaLocalService] ADK Cloud Run is disabled by admin. Skipping ADK backend..."));
        } else {
            AdkClientService &agent = m_deps.agent ? *m_deps.agent : AdkClientService::instance();
            const bool available = co_await agent.isAdkAvailable();
            if (available) {
                gemmaLog(QStringLiteral("🤖 [GemmaLocalService] Online -> Trying ADK 2.0 backend..."));
                std::optional<QString> context;
                if (question) {
                    context = question->title + QStringLiteral("\nOptions: ") +
                              question->options.value_or(QStringList()).join(QStringLiteral(", ")) +
                              QStringLiteral("\nCorrect: ") + textOf(question->correctAnswer);
                }
                const std::optional<QString> answer = co_await agent.chatWithTutorComplete(
                    conversation, options.customImageBase64, context, systemInstruction);
                if (acceptable(answer)) {
                    gemmaLog(QStringLiteral("✅ [GemmaLocalService] ADK 2.0 response received successfully."));
                    co_return *answer;
                }
                gemmaLog(QStringLiteral("⚠️ [GemmaLocalService] ADK 2.0 returned empty/error, falling back to direct cloud..."));
            }
        }
    } catch (...) {
        gemmaLog(QStringLiteral("⚠️ [GemmaLocalService] ADK 2.0 backend failed: %1, falling back to direct cloud...")
                .arg(gemmaLocalServiceErrorText(std::current_exception())));
    }

    gemmaLog(QStringLiteral("🧠 [GemmaLocalService] Online -> Trying Cloud Gemma API..."));
    // The conversation and instruction are copied, not moved, because the local fallback below may
    // still need them.
    const CloudStep step = co_await _cloudStep(conversation, systemInstruction, question, options.customImageBase64);
    if (step.accepted)
        co_return *step.text;
    gemmaLog(QStringLiteral("⚠️ [GemmaLocalService] Cloud inference failed, checking fallback: ") + stepError);
    // With a model present its result is final: if it fails too, the user sees the local error and
    // not the cloud one.
    if (hasModel) {
        gemmaLog(QStringLiteral("🧠 [GemmaLocalService] Falling back to Local Gemma Model..."));
        co_return co_await _localInference(std::move(conversation), std::move(systemInstruction), question);
    }
    if (concernsApiKeys(step.text.value_or(QString())))
        co_return noKeyText;
    // Only this ending adds the hint about keys and the offline model. The text still starts with
    // cloudFailedPrefix, so isRoutingFailure matches it.
    co_return cloudFailedPrefix + stepError + cloudFailedHint;
}

bool GemmaLocalService::isRoutingFailure(const QString &text)
{
    // Fixed texts are compared whole, while the two prefixes below are matched at the start
    // because error details follow them. A new failure text of the router must be added here, or
    // translateText would return it as a translation.
    for (const QString *whole : {&noModelText, &noKeyText, &offlineCloudText, &offlineNoModelText, &localNotTextText}) {
        if (text == *whole)
            return true;
    }
    return text.startsWith(cloudFailedPrefix) || text.startsWith(localFailedPrefix);
}

// Tries the direct cloud call, then the router, and finally returns the input unchanged, so a
// caller cannot tell a failed translation from a text that needed none.
QCoro::Task<QString> GemmaLocalService::translateText(QString text, QString locale)
{
    QString target = QStringLiteral("Traditional Chinese (Taiwan)");
    // Matched as substrings, so "ja_JP" selects Japanese. Locales that match neither test keep
    // Traditional Chinese.
    if (locale.contains(QLatin1String("ja")))
        target = QStringLiteral("Japanese");
    else if (locale.contains(QLatin1String("zh_CN")))
        target = QStringLiteral("Simplified Chinese");
    const QString prompt = QStringLiteral("Please translate the following IT exam text into ") + target +
                           QStringLiteral(". Respond only with the translation, do not include any other explanations, "
                                          "notes, or markdown quotes. Text to translate:\n") +
                           text;

    const bool online = co_await _isOnline();
    if (online) {
        try {
            const std::optional<QString> answer =
                co_await _cloudTutorCall(userMessage(prompt), translationSystemText, std::nullopt, std::nullopt);
            if (cloudAnswered(answer))
                co_return answer->trimmed();
        } catch (...) {
            gemmaLog(QStringLiteral("❌ [GemmaLocalService] Online translation error: ") + gemmaLocalServiceErrorText(std::current_exception()));
        }
    }
    // The router is tried only when a usable model could answer at its end. In automatic mode it
    // may still go through the agent and the cloud again before it reaches that model.
    const bool hasModel = co_await hasUsableModel();
    if (hasModel) {
        try {
            const TutorOptions automatic;
            const QString answer = co_await getExplanationTutor(userMessage(prompt), translationSystemText, automatic);
            // Tests for the router's own failure texts and not for the warning sign, so a
            // translation that happens to contain the sign is kept.
            if (!isRoutingFailure(answer))
                co_return answer.trimmed();
        } catch (...) {
            gemmaLog(QStringLiteral("❌ [GemmaLocalService] Offline translation error: ") + gemmaLocalServiceErrorText(std::current_exception()));
        }
    }
    co_return text;
}
