/*
 * Grades a finished lab in two independent ways. gradeLab() matches patterns against the collected
 * device outputs and yields a scored report without any network access. evaluateLabWithAi() puts
 * that report, the lab and the outputs into a prompt and sends it to the Gemini API with the
 * user's own key, trying one model after another until one gives text. Both read outputs under the
 * same keys: a node name for its configuration, or "node::command" for one command's result.
 */
#include "features/lab/services/lab_grading_service.h"

#include "build_settings.h"
#include "core/console.h"
#include "core/http.h"
#include "features/lab/models/predefined_labs.h"
#include "features/lab/services/cml_http_client_io.h"
#include "services/ai_generator_service.h"
#include "services/ai_text_extraction.h"
#include "services/api_key_service.h"

using namespace std::chrono_literals;

namespace {

// Shared by the whole process; while it is empty, geminiApiUrl() uses the build setting.
QString &geminiOverride()
{
    static QString url;
    return url;
}

const QString kCutMarker = QStringLiteral("\n...[已截斷]");

// The marker comes on top of the limit: with a limit of 3000, a text of 3200 characters becomes
// its first 3000 plus the marker, while one of exactly 3000 is unchanged.
QString cut(const QString &text, qsizetype limit)
{
    return text.size() > limit ? text.left(limit) + kCutMarker : text;
}

QString stepKey(const QString &node, const QString &command) { return node + QStringLiteral("::") + command; }

} // namespace

// Derives a repeatable id from the step itself, using the 32-bit FNV-1a hash of the command's
// UTF-8 bytes, so the same node and command give the same id in every run. An empty command leaves
// the starting value: for node R1 the id is "verify_R1_2166136261".
QString LabGradingService::stepRuleId(const QString &targetNode, const QString &command)
{
    quint32 hash = 2166136261u;
    for (const char byte : command.toUtf8()) {
        // The cast keeps bytes above 127 from being sign-extended where char is signed, which
        // would make the id depend on the platform. The multiplication wraps modulo 2^32 as
        // intended for this hash.
        hash ^= quint8(byte);
        hash *= 16777619u;
    }
    return QStringLiteral("verify_") + targetNode + QLatin1Char('_') + QString::number(hash);
}

// Uses the verification steps when the lab has any and ignores its grading rules then; the rules
// apply only to a lab without steps. Each check earns its full points or none.
LabGradingReport LabGradingService::gradeLab(const LabOutputs &outputs, qint64 timeSpentSeconds,
                                             const PracticalLabQuestion &lab)
{
    LabGradingReport report;
    report.timeSpentSeconds = timeSpentSeconds;
    // The total grows for failed checks too: with steps worth 10 and 20 of which only the second
    // matches, the report shows 20 of 30.
    auto add = [&report](const LabGradingRule &rule, bool passed) {
        report.totalPoints += rule.points;
        if (passed)
            report.earnedPoints += rule.points;
        report.ruleResults.append({rule, passed});
    };
    if (!lab.verificationSteps.isEmpty()) {
        for (const LabVerificationStep &step : lab.verificationSteps) {
            const QString key = stepKey(step.targetNode, step.command);
            // The command's own output wins even when it is empty, because the test is for the
            // key. Only when the command was not recorded is the pattern tried on the node's
            // general output.
            const QString text = outputs.contains(key) ? outputs.value(key) : outputs.value(step.targetNode);
            LabGradingRule rule;
            rule.id = stepRuleId(step.targetNode, step.command);
            rule.targetNode = step.targetNode;
            rule.description = QStringLiteral("Command [") + step.command + QStringLiteral("]: ") + step.remediationHelp;
            rule.checkPattern = step.checkPattern;
            rule.remediationAction = step.remediationHelp;
            rule.points = step.points;
            add(rule, step.checkPattern.hasMatch(text));
        }
    } else {
        for (const LabGradingRule &rule : lab.gradingRules)
            add(rule, rule.checkPattern.hasMatch(outputs.value(rule.targetNode)));
    }
    // Must follow the loops, since the percentage depends on the final totals; exactly 75 passes.
    report.passed = report.scorePercentage() >= 75;
    Console::print(QStringLiteral("📊 Lab [%1] Grading Completed. Score: %2 / %3 (%4%). Passed: %5")
                       .arg(lab.id)
                       .arg(report.earnedPoints)
                       .arg(report.totalPoints)
                       .arg(report.scorePercentage())
                       .arg(report.passed ? QStringLiteral("true") : QStringLiteral("false")));
    return report;
}

QString LabGradingService::missingKeyText()
{
    const QString page = AiGeneratorService::instance().keyPageUrl();
    // Without a key page address the parentheses are left out too, so the first step still reads
    // as a full sentence.
    return QStringList{QStringLiteral("⚠️ 未偵測到個人專屬 Gemini API Key。"), QString(),
                       QStringLiteral("🔒 安全與隱私規範：本 App 採用 Bring Your Own Key (BYOK) 架構，所有 AI 助教與評測均使用使用者自己的金鑰。"),
                       QStringLiteral("💡 設定指引："),
                       QStringLiteral("1. 前往 Google AI Studio ")
                           + (page.isEmpty() ? QString() : QStringLiteral("(") + page + QStringLiteral(") "))
                           + QStringLiteral("免費申請金鑰。"),
                       QStringLiteral("2. 於側邊選單進入【設定】(Settings) 貼上 API Key 儲存，即可啟用 AI 考官深度評析。")}
        .join(QLatin1Char('\n'));
}

// Assembles the prompt from the lab's text, the rule score and the device outputs. Long outputs
// are cut, at 3000 characters per device and 1500 per command, to bound what each adds to the
// prompt.
QString LabGradingService::buildEvaluationPrompt(const LabOutputs &outputs, const PracticalLabQuestion &lab,
                                                 const LabGradingReport &report)
{
    QString devices;
    for (const QString &node : lab.devices) {
        // A device without output is still listed, with a note, so the model can tell a missing
        // configuration from a device that is not part of the lab.
        const QString config = outputs.contains(node) ? cut(outputs.value(node), 3000) : QStringLiteral("（無設定檔）");
        devices += QStringLiteral("=== 設備: ") + node + QStringLiteral(" Running-Config ===\n") + config + QStringLiteral("\n\n");
    }
    if (!lab.verificationSteps.isEmpty()) {
        devices += QStringLiteral("=== 真機驗證指令執行結果 ===\n");
        for (const LabVerificationStep &step : lab.verificationSteps) {
            const QString key = stepKey(step.targetNode, step.command);
            // Unlike in grading, there is no fallback to the node's output, which the section
            // above already contains; a step with no output of its own is skipped.
            const QString output = outputs.value(key);
            if (output.isEmpty())
                continue;
            devices += QLatin1Char('[') + key + QStringLiteral("]\n") + cut(output, 1500) + QStringLiteral("\n\n");
        }
    }
    QString prompt = QStringLiteral("您是一位資深的 Cisco CCIE 認證考官與網路架構專家。\n"
                                    "考生剛剛在 Cisco 考場中完成了以下 CCNA 實作題，請根據考生在各設備上實際配置的 Running-Config 與驗證指令輸出，進行專業、嚴謹且富有教學意義的深度考評。\n\n"
                                    "【實作考題】: ")
        + lab.title;
    prompt += QStringLiteral("\n【所屬領域】: ") + lab.domain;
    prompt += QStringLiteral("\n【題目說明】: ") + lab.description;
    prompt += QStringLiteral("\n【考生任務清單】:\n") + lab.taskInstructions.join(QLatin1Char('\n'));
    prompt += QStringLiteral("\n\n【系統初步規則檢驗得分】: %1 / %2 (%3%) - %4")
                  .arg(report.earnedPoints)
                  .arg(report.totalPoints)
                  .arg(report.scorePercentage())
                  .arg(report.passed ? QStringLiteral("通過") : QStringLiteral("未通過"));
    prompt += QStringLiteral("\n\n【各設備實際 Running-Config 與運作狀態輸出】:\n") + devices;
    prompt += QStringLiteral(
        "\n\n請依照下列格式以台灣繁體中文 (zh-TW) 進行深度評析：\n"
        "1. 🎖️【整體考評與給分】：分析考生的操作流暢度與完成度，給出客觀成績評定與鼓勵。\n"
        "2. ✅【正確設定亮點】：詳細列出考生哪些地方設定得很好、符合思科最佳實踐 (Best Practices)。\n"
        "3. ⚠️【未通過或潛在問題分析】：若有未通過項目或配置隱患（例如：Native VLAN 不匹配、Trunk 未放行、Timer 衝突、Passive-interface 遺漏等），請以 CCIE 視角深入說明「為什麼會引發網路問題或鄰居起不來」。\n"
        "4. 🛠️【Cisco 真機標準修復指令 (Remediation CLI)】：提供可以直接在對應設備上 copy-paste 的正確 CLI 指令。\n"
        "5. 💡【CCNA 應試心法與技術總結】：針對此題考點提供實用思科技術觀念總結。\n");
    return prompt;
}

// Returns text to show in every case handled here: the evaluation, the help on setting up a key,
// or the notice that all models failed. The arguments are taken by value because the coroutine may
// outlive the caller's objects while it is suspended.
QCoro::Task<QString> LabGradingService::evaluateLabWithAi(LabOutputs outputs, PracticalLabQuestion lab,
                                                          LabGradingReport report)
{
    QString key;
    try {
        key = (co_await ApiKeyService::instance().getUserApiKey()).value_or(QString()).trimmed();
    } catch (const std::exception &) {
        // A key store that cannot be read is treated like a missing key, so the user gets the
        // setup instructions.
        key.clear();
    }
    if (key.isEmpty())
        co_return missingKeyText();

    const QString prompt = buildEvaluationPrompt(outputs, lab, report);
    // The arrays are spelled out because braces alone could turn a list of pairs into an object:
    // "contents" holds one object, whose "parts" holds one object with the prompt.
    const Json body = {{"contents", Json::array({{{"parts", Json::array({{{"text", toStd(prompt)}}})}}})},
                       {"generationConfig", {{"temperature", 0.7}, {"maxOutputTokens", 4096}}}};
    const QString base = geminiApiUrl();
    // The models are tried in list order and each gets its own 45 seconds, so the longest wait
    // grows with the list. Another status, an exception or an empty text moves on to the next
    // model.
    for (const QString &model : evaluationModels) {
        try {
            const QUrl url(base + QStringLiteral("/v1beta/models/") + model + QStringLiteral(":generateContent"));
            // The key travels in a header, so it never sits in an address that gets logged.
            HttpRequest request = HttpRequest::postJson(url, body).withHeader("x-goog-api-key", key.toUtf8()).withDeadline(45s);
            const HttpResponse response = co_await HttpClient::shared().send(std::move(request));
            if (response.status != 200)
                continue;
            const Json answer = response.json();
            if (!answer.is_object())
                throw FormatError(QStringLiteral("the answer is %1, not a JSON object").arg(jsonTypeName(answer)));
            const QString text = extractTextFromCandidate(answer);
            if (!text.isEmpty())
                co_return text;
        } catch (const std::exception &error) {
            QString reason = describeLabError(error);
            // The general redaction need not recognise this key, so its exact text is replaced as
            // well. The key cannot be empty here, which matters because replacing an empty string
            // would insert the marker throughout the message.
            reason.replace(key, kRedacted);
            Console::print(QStringLiteral("Gemini Lab Evaluation attempt failed on ") + model + QStringLiteral(": ") + reason);
        }
    }
    co_return allModelsFailedText;
}

QList<PracticalLabQuestion> LabGradingService::predefinedLabs() { return ::predefinedLabs(); }

// Affects requests started afterwards, since evaluateLabWithAi() reads the address once before its
// loop. An empty text restores the build setting.
void LabGradingService::setGeminiApiUrl(QString url) { geminiOverride() = std::move(url); }

// Picks the first address that is not empty: the override, the build setting, then the public
// endpoint.
QString LabGradingService::geminiApiUrl()
{
    QString base = geminiOverride().isEmpty() ? QString::fromUtf8(BuildSettings::geminiApiUrl) : geminiOverride();
    if (base.isEmpty())
        base = QStringLiteral("https://generativelanguage.googleapis.com");
    // The request path starts with "/", so trailing slashes are removed to avoid a double one.
    while (base.endsWith(QLatin1Char('/')))
        base.chop(1);
    return base;
}
