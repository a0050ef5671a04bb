// AiGeneratorService: a practical lab for a simulation question, with its own log.
#include "services/ai_generator_service.h"

#include "core/clock.h"
#include "core/errors.h"
#include "core/redaction.h"
#include "core/silent_report.h"
#include "services/ai_prompts.h"
#include "services/api_key_service.h"
#include "services/log_service.h"

#include <cxxabi.h>
#include <cstdlib>
#include <exception>
#include <memory>
#include <typeinfo>

namespace {

// One list for the whole program, shared by all service instances. CmlLabLog appends to it,
// generatePracticalCmlLab empties it at the start of a run, and lastCmlLabLogs hands out a copy.
QStringList &cmlLabLogList()
{
    static QStringList lines;
    return lines;
}

// The failure's class name, which is what the log's "Stack trace" line can offer here.
QString cmlLabErrorType(const std::exception_ptr &error)
{
    try {
        // Throwing the stored exception again is the way to get back to its type. A null pointer
        // throws nothing and falls through to the text at the end.
        if (error)
            std::rethrow_exception(error);
    } catch (const std::exception &e) {
        // The reference is to a polymorphic base, so typeid yields the class actually thrown, not
        // std::exception.
        const char *mangled = typeid(e).name();
        int status = 0;
        // The demangled name is allocated with malloc, so the pointer must release it with
        // std::free and not delete. If demangling fails, the raw name is used.
        std::unique_ptr<char, void (*)(void *)> readable(abi::__cxa_demangle(mangled, nullptr, nullptr, &status), std::free);
        return QString::fromUtf8(status == 0 && readable ? readable.get() : mangled);
    } catch (...) {
    }
    return QStringLiteral("unknown exception");
}

// Writes time-stamped lines to the lab log and the application log; secrets never
// reach either: redacted, and the key in use replaced by its mask.
class CmlLabLog {
public:
    // Keeps a reference, so the clock must outlive the log.
    explicit CmlLabLog(Clock &clock) : m_clock(clock) {}

    // A very short key could match ordinary words; those are left to the mask line alone.
    void hideKey(const QString &key) { m_key = key.size() >= 8 ? key : QString(); }

    void operator()(const QString &message)
    {
        // General redaction runs first; the key in use is then replaced wherever it still appears,
        // whatever its format. Both happen before either log sees the text.
        QString text = redactSecrets(message);
        if (!m_key.isEmpty())
            text.replace(m_key, AiGeneratorService::maskKeyForLog(m_key));
        const QString entry = QLatin1Char('[') + m_clock.now().toString(QStringLiteral("HH:mm:ss")) + QStringLiteral("] ") + text;
        cmlLabLogList().append(entry);
        LogService::log(entry);
    }

private:
    Clock &m_clock;
    // Empty until hideKey() is called, and also for a key under 8 characters; no replacement is
    // made then.
    QString m_key;
};

// The answer without a Markdown code fence around it.
QString cmlLabStripFence(const QString &answer)
{
    QString text = answer.trimmed();
    // The longer fence has to be tested first. Otherwise "json" would be left in front of the
    // object and the text would not parse. For example, a fenced "{}" with the json label comes
    // out as plain "{}".
    if (text.startsWith(QLatin1String("```json")))
        text.remove(0, 7);
    else if (text.startsWith(QLatin1String("```")))
        text.remove(0, 3);
    if (text.endsWith(QLatin1String("```")))
        text.chop(3);
    return text.trimmed();
}

// Turns the model's answer into a lab. Anything thrown here is caught inside the loop of
// cmlLabRun, so an unusable answer costs that one model and the next is tried.
PracticalLabQuestion cmlLabFromAnswer(const QString &answer)
{
    Json map = parseJson(cmlLabStripFence(answer));
    if (!map.is_object())
        throw FormatError(QStringLiteral("The lab answer is not a JSON object"));
    const auto content = map.find("topologyYamlContent");
    const auto yaml = map.find("topologyYaml");
    // Some answers may use the shorter field name. It is copied over only when the expected field
    // is absent or null, so a value already there wins.
    if ((content == map.end() || content->is_null()) && yaml != map.end() && !yaml->is_null())
        map["topologyYamlContent"] = *yaml;
    // A check pattern that does not compile throws here, so it never reaches grading.
    return PracticalLabQuestion::fromMap(map);
}

// Gives the trimmed key, or nothing when it is missing, blank or unreadable. A read error is
// logged here and otherwise handled by cmlLabRun like a missing key.
QCoro::Task<std::optional<QString>> cmlLabReadKey(CmlLabLog &log)
{
    try {
        const std::optional<QString> stored = co_await ApiKeyService::instance().getUserApiKey();
        if (stored && !stored->trimmed().isEmpty())
            co_return stored->trimmed();
    } catch (...) {
        log(QStringLiteral("⚠️ 讀取使用者自訂 API Key 時發生異常: ") + SilentReport::describe(std::current_exception()));
    }
    co_return std::nullopt;
}

// Reads the key, then asks the models in order until one gives a usable lab. The log is taken by
// reference and belongs to generatePracticalCmlLab, which stays suspended until this run is done.
QCoro::Task<std::optional<PracticalLabQuestion>> cmlLabRun(AiGeneratorService &service, Question question, CmlLabLog &log)
{
    log(QStringLiteral("🚀 [CML LAB AI] 開始為題目 ID: ") + QString::number(question.id) + QStringLiteral(" (題號: ")
        + (question.questionNumber ? QString::number(*question.questionNumber) : QStringLiteral("無"))
        + QStringLiteral(") 生成專屬實驗室"));

    const std::optional<QString> key = co_await cmlLabReadKey(log);
    if (!key) {
        log(QStringLiteral("❌ 未偵測到個人專屬 Gemini API Key。"));
        log(QStringLiteral("🔒 安全性與隱私規範: 本應用程式面向全球用戶，為維護使用者隱私與 API 配額，所有使用者均需使用自己申請之 Gemini API Key。"));
        log(QStringLiteral("💡 快速申請與設定指引:"));
        // Without a configured page the step names the site alone, not an empty "(  )".
        const QString page = service.keyPageUrl();
        log(QStringLiteral("   1. 前往 Google AI Studio ")
            + (page.isEmpty() ? QString() : QStringLiteral("( ") + page + QStringLiteral(" ) "))
            + QStringLiteral("免費取得 API Key。"));
        log(QStringLiteral("   2. 於本 App 側邊選單進入【設定】(Settings)。"));
        log(QStringLiteral("   3. 在「自訂 Gemini API Key」欄位貼上並點擊儲存，即可享有專屬 AI 服務。"));
        co_return std::nullopt;
    }
    // Must come before any further line is logged, since error texts and replies from here on
    // could contain the key.
    log.hideKey(*key);
    log(QStringLiteral("🔑 成功加載 Gemini API Key [來源: 使用者個人安全金鑰 (Local Secure Storage), 遮罩: ")
        + AiGeneratorService::maskKeyForLog(*key) + QLatin1Char(']'));

    // Read outside the try block below, so a failure here ends the whole run and is logged by
    // generatePracticalCmlLab.
    const QStringList models = co_await service.getEffectiveModelsToTry();
    log(QStringLiteral("🤖 優先模型序列: ") + models.join(QStringLiteral(" ➔ ")));
    const QString prompt = AiPrompts::practicalLabPrompt(question);

    for (qsizetype i = 0; i < models.size(); ++i) {
        const QString &model = models[i];
        const bool last = i + 1 == models.size();
        log(QStringLiteral("🤖 [嘗試 %1/%2] 選用推理模型: ").arg(i + 1).arg(models.size()) + model);
        log(QStringLiteral("📡 正在發送 Google Gemini API 請求至 ") + model + QStringLiteral(" (Timeout 60s)..."));
        std::exception_ptr failure;
        try {
            // Built anew for each model, because the body is moved into the request and its
            // generation settings depend on the model.
            Json body = Json::object();
            body["contents"] = Json::array({Json{{"parts", Json::array({Json{{"text", toStd(prompt)}}})}}});
            AiGeneratorService::GenerationOptions options;
            options.temperature = 0.2;
            body["generationConfig"] = AiGeneratorService::buildGenerationConfig(model, options);
            auto exchange = service.generateContent(model, *key, std::move(body), AiGeneratorService::labRequestDeadline);
            const HttpResponse response = co_await exchange;
            log(QStringLiteral("📥 收到 API 響應: HTTP ") + QString::number(response.status));
            if (response.status == 200) {
                const QString answer = AiGeneratorService::extractTextFromCandidate(response.json());
                if (!answer.isEmpty()) {
                    log(QStringLiteral("📄 提取文本成功 (%1 字元)，正在解析 JSON...").arg(answer.size()));
                    // A parse error leaves through the catch below, so the success line and the
                    // return are reached only with a complete lab.
                    PracticalLabQuestion lab = cmlLabFromAnswer(answer);
                    log(QStringLiteral("🎉 專屬 CML Lab 生成成功 [模型: ") + model + QStringLiteral("]: ID=") + lab.id
                        + QStringLiteral(", 設備數=") + QString::number(lab.devices.size()) + QStringLiteral(", 查核步驟數=")
                        + QString::number(lab.verificationSteps.size()));
                    co_return lab;
                }
                // A 200 reply without text is no exception: failure stays null, and the loop moves
                // on to the next model.
                log(QStringLiteral("⚠️ 模型 ") + model + QStringLiteral(" 回應中未找到候選生成內容 (candidates/parts 為空)"));
            } else {
                // The reply body is logged as received by this call; CmlLabLog redacts it.
                log(QStringLiteral("⚠️ 模型 ") + model + QStringLiteral(" 回傳非 200 錯誤: ") + response.text());
            }
        } catch (...) {
            failure = std::current_exception();
        }
        if (failure) {
            log(QStringLiteral("⚠️ 模型 ") + model + QStringLiteral(" 處理時發生異常: ") + SilentReport::describe(failure));
            // The class name is logged just for the last model, where no further attempt follows
            // that could still succeed.
            if (last)
                log(QStringLiteral("Stack trace: ") + cmlLabErrorType(failure));
        }
        if (last)
            break;
        log(QStringLiteral("🔄 自動切換至下一個備援模型嘗試..."));
    }
    co_return std::nullopt;
}

} // namespace

// Returns a copy, so a later run that clears the list does not change what the caller holds.
QStringList AiGeneratorService::lastCmlLabLogs() { return cmlLabLogList(); }

QString AiGeneratorService::maskKeyForLog(const QString &key)
{
    // A short key would be mostly shown by its first and last four characters.
    if (key.size() < 20)
        return QStringLiteral("***");
    // A key of 20 characters, the shortest that gets here, shows 8 of them and hides 12.
    return key.left(4) + QStringLiteral("...") + key.right(4);
}

QCoro::Task<std::optional<PracticalLabQuestion>> AiGeneratorService::generatePracticalCmlLab(Question question)
{
    // Cleared before the first line is written, so the list holds the latest run alone.
    cmlLabLogList().clear();
    CmlLabLog log(Clock::orSystem(m_deps.clock));
    try {
        // The log is a local of this coroutine and is passed by reference; awaiting the run here
        // keeps it alive for as long as the run uses it.
        auto run = cmlLabRun(*this, std::move(question), log);
        co_return co_await run;
    } catch (...) {
        // Reading the model settings is all that can still fail here; the run ends quietly.
        log(QStringLiteral("❌ [CML LAB AI] 生成流程發生異常: ") + SilentReport::describe(std::current_exception()));
    }
    co_return std::nullopt;
}
