/*
 * Turns a chat question or a studio request into a prompt, sends it to GemmaLocalService and keeps
 * the result in the notebook session. A chat question waits for the index, takes a persona and
 * matching chunks, and stores a placeholder message that the answer later replaces under the same
 * id. A studio request goes through callTool to runTool or customTool, then through generate and
 * keepOutcome into the session's artifacts. Errors of the model call become text in the answer or
 * artifact, while a failed save of an artifact is thrown. m_session is tested again after waits,
 * since it may have changed meanwhile.
 */
#include "services/notebooklm_service.h"

#include "core/ecma_regex.h"
#include "core/errors.h"
#include "core/redaction.h"
#include "core/silent_report.h"
#include "platform/wake_lock.h"
#include "services/gemma_local_service.h"
#include "services/log_service.h"

#include <QDateTime>
#include <QRegularExpression>
#include <cmath>

namespace {

// Milliseconds since the epoch as decimal digits. Message and artifact ids are a prefix, which
// tells their kinds apart, joined to this number.
QString generationNow() { return QString::number(QDateTime::currentMSecsSinceEpoch()); }

// An error as the notebook's answers quote it.
QString quotedFailure(const std::exception_ptr &error)
{
    // The result goes into the log and also into message or artifact text that is saved, so
    // secrets are taken out here, before either use.
    return QStringLiteral("Exception: ") + redactSecrets(SilentReport::describe(error));
}

// The wake lock is only a wish: where it cannot be had, the answer still comes.
QCoro::Task<void> holdScreenAwake(bool hold)
{
    // Swallows whatever instance() or the two awaits throw. askNotebook calls this outside its own
    // try block while m_generating is raised, so an exception escaping here would leave that flag
    // up.
    try {
        WakeLock &lock = WakeLock::instance();
        if (hold)
            co_await lock.enable();
        else
            co_await lock.disable();
    } catch (...) {
    }
}

// One row of the persona table, both strings in UTF-8. The persona is placed straight after "You
// are " in the system prompts, so it has to read as a role.
struct Persona {
    // Matched against lowered text, so its Latin letters are written in lower case. It is not
    // anchored and may hit anywhere in the question.
    const char *pattern;
    const char *persona;
};

// Row order is priority, because detectQueryDomain stops at the first match. A question with both
// "docker" and "python" gets the cloud persona, whose row stands before the software one. Moving a
// row changes the answers to such mixed questions.
const Persona personas[] = {
    {R"((ccna|ccnp|ccie|cisco|ospf|eigrp|bgp|vlan|stp|rstp|trunk|acl|nat|pat|dhcp|dns|snmp|syslog|route|switch|router|subnet|arp|vtp|lacp|pagp|etherchannel|hsrp|vrrp|glbp|mpls|qos|sdwan|catalyst|nexus|meraki|ise|dnac|firepower|ftd|asa|路由器|交換器|封包|子網路|連接埠|ip\s*位址|預設閘道|網路|拓撲|防火牆))",
     "CCIE Enterprise Infrastructure 首席網路架構師暨 Cisco 官方認證技術顧問"},
    {R"((aws|amazon|gcp|google\s*cloud|azure|microsoft\s*cloud|雲端|cloud|lambda|s3|ec2|vpc|iam|terraform|cloudformation|kubernetes|k8s|docker|container|eks|ecs|gke|aks|serverless|saas|paas|iaas))",
     "多雲架構首席解決方案架構師 (AWS SA-Pro + GCP PCA + Azure Expert)"},
    {R"((security|資安|網路安全|cybersecurity|滲透|pentest|soc|siem|xdr|edr|zero\s*trust|零信任|nist|iso\s*27001|cissp|ceh|oscp|encryption|加密|vpn|ipsec|ssl|tls|threat|malware|ransomware|ids|ips|waf))",
     "資訊安全首席技術官暨 CISSP/OSCP 首席資安架構師 (CISO)"},
    {R"((devops|sre|ci\/cd|cicd|jenkins|gitlab|github\s*actions|ansible|puppet|chef|prometheus|grafana|elk|監控|部署|自動化|pipeline|iac))",
     "DevOps/SRE 首席工程總監 (Principal DevOps Director)"},
    {R"((程式|programming|python|java|dart|flutter|react|typescript|javascript|golang|rust|c\+\+|swift|kotlin|api|rest|graphql|microservice|微服務|設計模式|design\s*pattern|演算法|algorithm|資料結構|oop))",
     "首席軟體架構師暨技術研發副總 (Chief Software Architect)"},
    {R"((database|資料庫|sql|nosql|postgres|mysql|mongodb|redis|elasticsearch|bigquery|snowflake|data\s*warehouse|etl|資料倉儲|data\s*lake))",
     "首席資料架構師暨資料工程總監 (Chief Data Architect)"},
    {R"((ai\b|人工智慧|machine\s*learning|深度學習|deep\s*learning|nlp|自然語言|llm|gpt|gemini|transformer|neural|神經網路|tensorflow|pytorch|模型|fine\s*tune|rag|embedding|向量))",
     "人工智慧首席科學家暨 ML 技術總監 (Chief AI Scientist)"},
    {R"((linux|unix|rhel|ubuntu|centos|shell|bash|systemd|kernel|系統管理|sysadmin|伺服器|server|虛擬化|vmware|proxmox|hypervisor))",
     "RHCE 首席系統架構師暨 IT 基礎設施總監"},
    {R"((pmp|scrum|agile|專案管理|project\s*management|sprint|kanban|itil|prince2|business|管理|策略|roi|kpi|okr))",
     "PMP/PRINCE2 首席專案管理顧問暨技術策略總監"},
};

// Entry i is compiled from personas[i], and detectQueryDomain uses the index of a match to find
// the persona. Skipping or sorting entries here would pair patterns with the wrong personas.
const QList<QRegularExpression> &personaPatterns()
{
    // A function-local static: the patterns are compiled on the first call and shared by later
    // ones. C++ guarantees a single initialisation even when threads arrive together.
    static const QList<QRegularExpression> compiled = [] {
        QList<QRegularExpression> list;
        for (const Persona &p : personas)
            list.append(EcmaRegex::compile(QString::fromUtf8(p.pattern)));
        return list;
    }();
    return compiled;
}

const QString chatPromptOpening = QStringLiteral(
    "請以頂尖資深技術顧問與金牌名師角度，針對以下主題進行詳盡、完整且具備深度技術權威的解答與剖析：\n");
// Used when at least one chunk was put into the prompt. Its rule 4 asks for marks such as [1],
// which are the numbers askNotebook gives to the chunks and to the citations.
const QString groundedRules = QStringLiteral(
    "【回答要求與準則】：\n"
    "1. 深度詳盡：全面且透徹地剖析使用者提問的核心觀念、原理架構、應用情境與關鍵技術細節。\n"
    "2. 自然流暢：切勿使用生硬制式的標籤框架（嚴禁輸出「階段一：...」、「階段二：...」等框架標籤），請依主題特性自由運用清晰的 "
    "Markdown 標題、重點條列、架構圖解、程式碼/指令範例或表格，將內容自然且完整地呈現給使用者。\n"
    "3. 實務對照：若提問涉及工程或配置，請提供實際操作步驟、指令範例或實務案例；若為觀念概念，可自然融入生動比喻以利理解。\n"
    "4. 精準引文：依據上述提供的參考資料內容，在對應段落精確標註 [1]、[2] 等引文字號。\n");
// Used when the prompt holds no chunks: in expert mode, and also in hybrid mode when the search
// found nothing. It asks for no citation marks.
const QString expertRules = QStringLiteral(
    "【回答要求與準則】：\n"
    "目前未載入特定文件切片，請直接以該領域頂尖專家的權威知識庫進行全面、透徹且深入淺出的教學與解答：\n"
    "1. 深度詳盡：全方位剖析核心原理、機制運作、優劣勢分析、常見考點與實戰避坑建議。\n"
    "2. 自然流暢：切勿使用生硬制式的標籤框架（嚴禁輸出「階段一：...」、「階段二：...」等框架標籤），請依主題特性自由運用清晰的 "
    "Markdown 標題、重點條列、實務案例或表格，靈活且完整地解答使用者問題。\n"
    "3. 實務實戰：若主題涉及網路或 IT 實作，請提供實務案例或指令教學；若為理論概念，可視情況輔以直觀比喻加深印象。\n");

// The behaviour rules travel apart from the chat history, so they apply to each question without
// taking one of the history's places. The citation rule covers both cases, with and without
// sources.
QString chatSystemPrompt(const QString &persona)
{
    return QStringLiteral("You are ") + persona +
           QStringLiteral(
               " in the NotebookLM Study Workspace.\n"
               "CRITICAL PEDAGOGICAL & BEHAVIORAL DIRECTIVES:\n"
               "1. Deliver a comprehensive, in-depth, and authoritative technical explanation tailored to the user's "
               "question.\n"
               "   - Do NOT force responses into rigid templates or artificial section labels like \"階段一：生活化通俗比喻...\", "
               "\"階段二：專業技術原理...\", \"階段三...\", etc.\n"
               "   - Organize your response organically with clean Markdown headings, bullet points, technical breakdowns, "
               "practical examples/CLI commands, or tables as best fits the topic.\n"
               "2. NEVER output introductory greetings, conversational chit-chat, role-play readiness confirmations (such as "
               "\"好的，我已準備好！\", \"我是您的顧問\", \"我的承諾：\", \"請開始您的第一個問題吧\"), or filler. START DIRECTLY WITH "
               "THE TECHNICAL EXPLANATION.\n"
               "3. Language: Always write exclusively in Taiwan Traditional Chinese (zh-TW) with standard professional "
               "terminology (路由器, 交換器, 封包, 子網路, 連接埠, IP 位址, 預設閘道, 路由表, 鏈路狀態, 鄰居關係).\n"
               "4. Citations: When reference sources are provided in the prompt, cite them accurately with [1], [2]. If "
               "reference sources are insufficient or empty, seamlessly provide the complete, authoritative answer using "
               "your deep industry expertise.\n");
}

const QString ruleLine = QString(42, QLatin1Char('='));

// Takes the place of the excerpt when no source is enabled, so that the source heading at the end
// of a studio prompt is still followed by an instruction rather than by nothing.
const QString noSourceExcerpt = QStringLiteral(
    "(目前未載入任何參考資料來源。請完全依據您身為該領域頂尖首席專家的專業知識、業界最佳實踐、官方標準規範與多年實戰經驗，"
    "為使用者提供最權威、最深入、最專業的內容。嚴禁因無參考資料而拒絕產出或敷衍回覆。)");

// Ends with the heading of the source summary, so it must be the last piece before the excerpt:
// runTool and customTool append the excerpt directly after it. `what` is UTF-8 and names the work
// to be completed.
QString insufficientRule(const char *what)
{
    return QStringLiteral("【重要】：若參考資料不足或未涵蓋使用者關注的主題，您必須以該領域首席頂尖專家的身份，"
                          "運用業界最權威的標準知識完成") +
           QString::fromUtf8(what) + QStringLiteral("。嚴禁因資料不足而拒絕產出或交出殘缺不完整的內容！\n\n【資料來源摘要】：\n");
}

} // namespace

// --- pure helpers

QMap<QString, QString> NotebookLM::responseMode(int enabledSources, qsizetype activeChunks)
{
    // Both counts must be above zero. Two enabled sources with no indexed chunks still give expert
    // mode, as there would be nothing to quote.
    if (enabledSources > 0 && activeChunks > 0)
        return {{QStringLiteral("mode"), QStringLiteral("hybrid")}, {QStringLiteral("label"), QStringLiteral("📚+🧠 混合模式")}};
    return {{QStringLiteral("mode"), QStringLiteral("expert")}, {QStringLiteral("label"), QStringLiteral("🧠 AI 全能專家模式")}};
}

QString NotebookLM::detectQueryDomain(const QString &text)
{
    // Lowered once for all the patterns, so "OSPF" and "ospf" lead to the same persona.
    const QString lowered = text.toLower();
    const QList<QRegularExpression> &patterns = personaPatterns();
    for (qsizetype i = 0; i < patterns.size(); ++i) {
        if (patterns.at(i).match(lowered).hasMatch())
            return QString::fromUtf8(personas[i].persona);
    }
    // The general persona for text that no pattern matches, an empty one included.
    return QStringLiteral("全領域首席技術策略顧問暨跨產業數位轉型專家");
}

Json NotebookLM::chatHistory(const QList<NotebookChatMessage> &messages, const QString &placeholderId)
{
    // Pointers into the caller's list avoid copying whole messages. They hold because nothing
    // changes the list before this function returns.
    QList<const NotebookChatMessage *> kept;
    for (const NotebookChatMessage &m : messages) {
        // The welcome text is not part of the talk, and an unfinished message has no answer yet.
        // The placeholder is excluded by its id as well as by its flag.
        if (m.id != u"welcome_msg" && m.id != placeholderId && !m.isGenerating)
            kept.append(&m);
    }
    Json history = Json::array();
    // Takes the last four kept messages, oldest first. With 6 kept the loop starts at 2; with 3
    // the difference is -1 and is raised to 0. The signed type makes that comparison work.
    for (qsizetype i = std::max<qsizetype>(0, kept.size() - 4); i < kept.size(); ++i) {
        const NotebookChatMessage &m = *kept.at(i);
        // A sender other than "user" is sent as "model", which covers the "ai" messages made by
        // askNotebook.
        history.push_back(Json{{"role", m.sender == u"user" ? "user" : "model"}, {"text", toStd(m.text)}});
    }
    return history;
}

// Positions of at most 15 chunks spread over a source, ascending and without repeats. Each is
// below chunkCount, so callers can index with them unchecked; a count of 0 gives an empty list.
QList<qsizetype> NotebookLM::samplePositions(qsizetype chunkCount)
{
    QList<qsizetype> positions;
    if (chunkCount <= 15) {
        for (qsizetype i = 0; i < chunkCount; ++i)
            positions.append(i);
        return positions;
    }
    // The step is above 1 here, so rounding down cannot give the same position twice. 30 chunks
    // give 0, 2, 4 up to 28; 16 chunks give 0 to 14. The largest is 14/15 of the count, rounded
    // down, and so stays inside the list.
    for (int j = 0; j < 15; ++j)
        positions.append(qsizetype(std::floor(double(chunkCount) / 15.0 * j)));
    return positions;
}

QString NotebookLM::titleSuffix(const std::optional<QString> &focus)
{
    // A missing focus and one of blanks are treated alike: neither adds anything to the title.
    const QString trimmed = focus.value_or(QString()).trimmed();
    if (trimmed.isEmpty())
        return {};
    // Cuts to 12 UTF-16 units and adds the dots whatever the length, so the focus "OSPF" becomes "
    // (OSPF...)".
    return QStringLiteral(" (") + trimmed.left(12) + QStringLiteral("...)");
}

// Strips one leading warning sign from a failure text, for a notice that tells the reason alone.
// Text without such a sign comes back trimmed and otherwise unchanged.
QString NotebookLM::generationFailure(const QString &text)
{
    const QString trimmed = text.trimmed();
    // The longer form of the warning sign, with its variation selector, is tried before the bare
    // one. The other way round, the bare sign would match first and leave the invisible selector
    // at the start of the reason.
    for (const char16_t *sign : {u"❌", u"⚠️", u"⚠"}) {
        const QString mark = QString::fromUtf16(sign);
        if (trimmed.startsWith(mark)) {
            const QString reason = trimmed.mid(mark.size()).trimmed();
            // A text that is nothing but the sign is returned as it is, since an empty reason
            // would look like no failure at all.
            return reason.isEmpty() ? trimmed : reason;
        }
    }
    return trimmed;
}

// Reads the line format that the podcast prompt in studioTool demands, so the speaker names there
// and here must change together. Lines not starting with a speaker's name are dropped, also when
// they continue a speech. The result is empty when no line fits.
QList<PodcastDialogueLine> NotebookLM::parsePodcastScript(const QString &text)
{
    QList<PodcastDialogueLine> script;
    for (const QString &raw : text.split(QLatin1Char('\n'))) {
        // Trimming also removes the carriage return of CRLF text and any indent before the name.
        const QString line = raw.trimmed();
        QString rest;
        PodcastDialogueLine dialogue;
        // The model may write the ASCII or the full-width colon. Each is one UTF-16 unit, so the
        // name with its colon is 5 units here and 7 for Taylor in both forms.
        if (line.startsWith(u"Alex:") || line.startsWith(u"Alex：")) {
            rest = line.mid(5).trimmed();
            dialogue = {QStringLiteral("Alex (專家)"), rest, 0.95};
        } else if (line.startsWith(u"Taylor:") || line.startsWith(u"Taylor：")) {
            rest = line.mid(7).trimmed();
            dialogue = {QStringLiteral("Taylor (學員助教)"), rest, 1.15};
        }
        // `rest` is empty for a line without a known speaker and for a name with nothing after it,
        // so this one test leaves out both.
        if (!rest.isEmpty())
            script.append(dialogue);
    }
    return script;
}

// --- chat

QMap<QString, QString> NotebookLMService::determineResponseMode() const
{
    return NotebookLM::responseMode(activeSourceCount(), m_activeChunks.size());
}

// The question is taken by value because the coroutine still needs it after suspending, when a
// caller's temporary would be gone. A failed model call does not throw: its text becomes the
// returned message and is stored like an answer.
QCoro::Task<NotebookChatMessage> NotebookLMService::askNotebook(QString question)
{
    LogService::log(QStringLiteral("💬 [NotebookLMService] askNotebook called with query: \"") + question +
                    QLatin1Char('"'));
    QCoro::Task<void> indexing = indexReady();
    // Comes before the mode is chosen, because determineResponseMode counts m_activeChunks.
    co_await indexing;
    const QString mode = determineResponseMode().value(QStringLiteral("mode"));
    const QString persona = _detectQueryDomain(question);
    LogService::log(QStringLiteral("🔍 [NotebookLMService] Detected mode: ") + mode + QStringLiteral(", expertPersona: \"") +
                    persona + QLatin1Char('"'));
    const QList<RagChunk> chunks = searchGroundedChunks(question, 16);
    LogService::log(QStringLiteral("📚 [NotebookLMService] Retrieved %1 chunks for query").arg(chunks.size()));

    QString references;
    QList<CitationReference> citations;
    // In expert mode the chunks found are left unused, so the prompt has no references and the
    // finished message no citations.
    if (mode != u"expert") {
        for (qsizetype i = 0; i < chunks.size(); ++i) {
            const RagChunk &chunk = chunks.at(i);
            // The label number and the citation number are both i + 1, so [2] in the answer
            // belongs to the second citation. The three values go through one arg call, which
            // replaces them in a single pass: a "%3" within a source name is not taken for a
            // placeholder. The chunk's text is appended outside it for the same reason.
            references += QStringLiteral("--- [來源標籤 #%1] ---\n出處: %2 (頁數: %3)\n內容: ")
                              .arg(QString::number(i + 1), chunk.source, QString::number(chunk.page)) +
                          chunk.document + QStringLiteral("\n\n");
            citations.append(CitationReference{i + 1, chunk.id, chunk.source, chunk.page, chunk.document, std::nullopt});
        }
    }
    QString prompt = chatPromptOpening + QLatin1Char('\n') + QStringLiteral("【使用者提問】：\n") + question +
                     QStringLiteral("\n\n");
    // Tests the references and not the mode, so hybrid mode without a hit falls back to the expert
    // rules instead of asking for citations of nothing.
    if (!references.isEmpty()) {
        prompt += QStringLiteral("【參考資料來源 (請在回答中依據內容標註 [1]、[2] 等引文字號)】：\n") + references +
                  QStringLiteral("\n\n") + groundedRules + QLatin1Char('\n');
    } else {
        prompt += expertRules + QLatin1Char('\n');
    }

    // One stamp serves both messages, giving a pair such as "msg_1700000000000_user" and
    // "msg_1700000000000_ai".
    const QString stamp = generationNow();
    const QString placeholderId = QStringLiteral("msg_") + stamp + QStringLiteral("_ai");
    Json history = Json::array();
    // Without a session the question is still asked, but nothing is stored and the prompt is the
    // whole history.
    if (m_session) {
        NotebookChatMessage asked;
        asked.id = QStringLiteral("msg_") + stamp + QStringLiteral("_user");
        asked.sender = QStringLiteral("user");
        asked.text = question;
        NotebookChatMessage placeholder;
        placeholder.id = placeholderId;
        placeholder.sender = QStringLiteral("ai");
        placeholder.text = QStringLiteral("AI 助教正在研讀資料來源並生成詳解...");
        placeholder.isGenerating = true;
        m_session->messages.append(asked);
        m_session->messages.append(placeholder);
        // Saves the question before the model starts its work. The returned failure is not looked
        // at, so an unwritable file does not stop the answer.
        QCoro::Task<NotebookSaveFailure> saving = persist();
        co_await saving;
        // The session is tested again because it may have gone while the save was awaited. The
        // question appended above counts among the four messages that chatHistory keeps.
        history = NotebookLM::chatHistory(m_session ? m_session->messages : QList<NotebookChatMessage>(), placeholderId);
    }
    // The full prompt, with references and rules, goes last as the turn to be answered. The stored
    // message holds just the user's own words.
    history.push_back(Json{{"role", "user"}, {"text", toStd(prompt)}});

    LogService::log(QStringLiteral("🚀 [NotebookLMService] Sending prompt to GemmaLocalService in background (Prompt "
                                   "length: %1)")
                        .arg(prompt.size()));
    // Lowered again in both branches at the end. The steps between either swallow their exceptions
    // or catch them; a new step that lets one escape would leave the flag up for good.
    m_generating.set(true);
    co_await holdScreenAwake(true);
    QString answer;
    try {
        QCoro::Task<QString> asking =
            GemmaLocalService::instance().getExplanationTutor(history, chatSystemPrompt(persona), GemmaLocalService::TutorOptions());
        answer = co_await asking;
        // An empty answer would show as a blank message, so it is replaced with a warning text.
        if (answer.isEmpty())
            answer = QStringLiteral("⚠️ 暫時無法取得 AI 助教的解答，請稍後重試。");
        LogService::log(QStringLiteral("✅ [NotebookLMService] AI response received (length: %1)").arg(answer.size()));
    } catch (...) {
        const QString error = quotedFailure(std::current_exception());
        LogService::log(QStringLiteral("❌ [NotebookLMService] askNotebook error: ") + error);
        answer = QStringLiteral("❌ 提問過程中發生錯誤: ") + error;
    }
    // Stands after the try block, so the wake lock is given back after an answer and after an
    // error alike. It could not be awaited inside the handler, where C++ forbids co_await.
    co_await holdScreenAwake(false);

    NotebookChatMessage finished;
    // The placeholder's id is reused so that the answer takes its place in the list.
    finished.id = placeholderId;
    finished.sender = QStringLiteral("ai");
    finished.text = answer;
    finished.citations = citations;
    finished.isGenerating = false;
    finished.timestamp = QDateTime::currentDateTime();
    if (m_session) {
        // Looked up by id, since the list may have changed while the model worked. If
        // clearChatMessages removed the placeholder, the answer is appended after the welcome
        // message.
        auto found = std::find_if(m_session->messages.begin(), m_session->messages.end(),
                                  [&placeholderId](const NotebookChatMessage &m) { return m.id == placeholderId; });
        if (found != m_session->messages.end())
            *found = finished;
        else
            m_session->messages.append(finished);
        // Stored (and the revision raised) before the flag falls: whoever sees the flag
        // fall finds the answer, also a chat panel made while the model worked.
        QCoro::Task<NotebookSaveFailure> saving = persist();
        // A QCoro task starts running when it is called, so persist() has already reached its
        // first suspension here. What remains of the save is awaited with the flag down, so a slow
        // disk does not prolong the generating state.
        m_generating.set(false);
        co_await saving;
    } else {
        m_generating.set(false);
    }
    co_return finished;
}

QCoro::Task<void> NotebookLMService::saveUserNote(QString title, QString content)
{
    StudioArtifact note;
    note.id = QStringLiteral("note_") + generationNow();
    note.type = ArtifactType::pinnedNote;
    // Only an empty title gets the default; one made of blanks is kept as typed.
    note.title = title.isEmpty() ? QStringLiteral("學習自訂筆記") : title;
    note.content = content;
    note.isPinned = true;
    // storeArtifact passes over a missing session in silence, which would lose the user's note
    // without a word. Hence the check before it.
    if (!m_session)
        throw StateError(QStringLiteral("The notebook is not loaded yet"));
    co_await storeArtifact(note);
}

QCoro::Task<void> NotebookLMService::clearChatMessages()
{
    if (!m_session)
        co_return;
    // The chat is never left empty: the welcome message stays, and chatHistory leaves it out of
    // what the model sees.
    m_session->messages = {NotebookSession::welcomeMessage()};
    QCoro::Task<NotebookSaveFailure> saving = persist();
    const NotebookSaveFailure unsaved = co_await saving;
    LogService::log(QStringLiteral("🗑️ [NotebookLMService] Chat messages cleared by user."));
    // Thrown after the messages in memory have been cleared, so it means that the file was not
    // updated, not that the chat is still there.
    if (unsaved.failed())
        throw StateError(QStringLiteral("The notebook could not be saved: ") + unsaved.text());
}

QString NotebookLMService::exportAdminDebugLog() const
{
    QStringList lines{ruleLine, QStringLiteral("🐞 [NotebookLM Admin Debug Log]"), ruleLine,
                      QStringLiteral("Timestamp: ") + NotebookDates::write(QDateTime::currentDateTime()),
                      QStringLiteral("Active Sources: %1").arg(activeSourceCount()),
                      QStringLiteral("Total Chunks Indexed: %1").arg(m_activeChunks.size())};
    // Without a session the report holds just the header and the system log.
    if (m_session) {
        lines << QString() << QStringLiteral("--- Sources List (%1) ---").arg(m_session->sources.size());
        for (const NotebookSource &s : m_session->sources) {
            lines << QStringLiteral("• [") + (s.isEnabled ? QStringLiteral("ENABLED") : QStringLiteral("DISABLED")) +
                         QStringLiteral("] ") + s.title + QStringLiteral(" (%1 chunks)").arg(s.chunks.size());
        }
        lines << QString() << QStringLiteral("--- Chat History (%1 messages) ---").arg(m_session->messages.size());
        // Line breaks inside a message become spaces, so that each message takes one line of the
        // report. The replacement works on a copy and leaves the session's text alone.
        for (const NotebookChatMessage &m : m_session->messages)
            lines << QLatin1Char('[') + m.sender.toUpper() + QStringLiteral("]: ") + QString(m.text).replace(QLatin1Char('\n'), QLatin1Char(' '));
        lines << QString() << QStringLiteral("--- Generated Artifacts (%1) ---").arg(m_session->artifacts.size());
        for (const StudioArtifact &a : m_session->artifacts)
            lines << QStringLiteral("• [") + artifactTypeName(a.type) + QStringLiteral("] ") + a.title;
    }
    const QString logs = LogService::getLogs();
    lines << QString() << ruleLine << QStringLiteral("📝 [System LogService Stream]") << ruleLine
          << (logs.isEmpty() ? QStringLiteral("No System Logs recorded yet.") : logs);
    return lines.join(QLatin1Char('\n')) + QLatin1Char('\n');
}

// --- studio


namespace {

// Declared ahead of its use in the studio methods. The definition with the table follows in a
// later unnamed namespace, which within one translation unit is the same namespace.
const NotebookLMService::ToolSpec &studioTool(ArtifactType type);

} // namespace

// Builds the excerpt in one of two ways: a non-blank focus searches for up to 25 matching chunks,
// otherwise each enabled source gives up to 15 sampled ones. Three sources of 100 chunks each thus
// give 45. Each way ends in text the prompt can use, also when nothing is found.
QString NotebookLMService::_buildAggregatedSourceContext(const QList<NotebookSource> &enabledSources,
                                                         const std::optional<QString> &focus) const
{
    if (enabledSources.isEmpty())
        return noSourceExcerpt;
    const QString trimmed = focus.value_or(QString()).trimmed();
    QString excerpt;
    if (!trimmed.isEmpty()) {
        const QList<RagChunk> chunks = searchGroundedChunks(trimmed, 25);
        // Tells the model that sources are loaded but nothing matched, which differs from having
        // no source. The focus is joined on after arg has run, so a percent sign in it is left
        // alone.
        if (chunks.isEmpty()) {
            return QStringLiteral("(已載入 %1 個資料來源，但未找到與「").arg(enabledSources.size()) + trimmed +
                   QStringLiteral("」高度相關的切片。請綜合您身為該領域頂尖首席專家的專業知識與上述資料來源的整體脈絡，"
                                  "為使用者提供最完整的內容。嚴禁因檢索未命中而拒絕產出。)");
        }
        for (const RagChunk &chunk : chunks) {
            excerpt += QStringLiteral("=== 【資料來源: ") + chunk.source + QStringLiteral(" (頁數/章節: %1)】 ===\n").arg(chunk.page) +
                       chunk.document + QStringLiteral("\n\n");
        }
        return excerpt;
    }
    for (const NotebookSource &source : enabledSources) {
        excerpt += QStringLiteral("=== 【資料來源: ") + source.title + QStringLiteral("】 ===\n");
        // A source without chunks gives no positions and leaves only its heading in the excerpt.
        for (const qsizetype p : NotebookLM::samplePositions(source.chunks.size()))
            excerpt += source.chunks.at(p).document + QLatin1Char('\n');
        excerpt += QLatin1Char('\n');
    }
    return excerpt;
}

// For callers that want the text alone. Whether the generation failed is dropped, so a failure can
// be told only from the text itself.
QCoro::Task<QString> NotebookLMService::_callAiGenerator(QString prompt, QString role, std::optional<QString> focus)
{
    QCoro::Task<Generated> generating = generate(std::move(prompt), std::move(role), std::move(focus));
    Generated generated = co_await generating;
    co_return std::move(generated.text);
}

// Reports a failed model call through `failed` and a readable text instead of throwing, so that
// the caller can store the text and still tell the user of the failure.
QCoro::Task<NotebookLMService::Generated> NotebookLMService::generate(QString prompt, QString role,
                                                                      std::optional<QString> focus)
{
    // A focus that is present decides the persona by itself. Without one the whole prompt is
    // searched, including the source excerpt, so the sources' subject can choose the persona.
    const QString persona = _detectQueryDomain(focus ? *focus : prompt);
    // A single user turn: studio requests do not carry the chat's earlier messages.
    const Json history = Json::array({Json{{"role", "user"}, {"text", toStd(prompt)}}});
    const QString system =
        QStringLiteral("You are ") + persona + QStringLiteral(" acting as ") + role +
        QStringLiteral(
            " in the NotebookLM Study Workspace. Immediately output the complete requested artifact content in "
            "structured Markdown. NEVER output introductory greetings, role-playing acknowledgments (e.g. \"好的，我將為您生成\"), "
            "or confirmations. START DIRECTLY WITH THE CONTENT. Always respond in high quality Taiwan Traditional Chinese "
            "(zh-TW) using standard professional terminology (路由器, 交換器, 封包, 子網路, 連接埠, IP 位址, 預設閘道).");
    Generated generated;
    try {
        QCoro::Task<QString> asking =
            GemmaLocalService::instance().getExplanationTutor(history, system, GemmaLocalService::TutorOptions());
        generated.text = co_await asking;
        if (generated.text.isEmpty()) {
            generated.text = QStringLiteral("⚠️ AI 生成產出失敗，請稍後重試。");
            generated.failed = true;
        } else {
            // The service can also hand back a routing failure as ordinary text. It is kept as the
            // content but marked, so that it does not pass for a finished artifact.
            generated.failed = GemmaLocalService::isRoutingFailure(generated.text);
        }
    } catch (...) {
        const QString error = quotedFailure(std::current_exception());
        LogService::log(QStringLiteral("❌ [NotebookLMService] _callAiGenerator failed: ") + error);
        generated.text = QStringLiteral("❌ 生成過程發生錯誤: ") + error;
        generated.failed = true;
    }
    co_return generated;
}

// The newest artifact goes to the front of the list. It is already there when persistOrThrow runs,
// so an exception from here concerns the saving. Without a session the artifact is returned
// unstored.
QCoro::Task<StudioArtifact> NotebookLMService::storeArtifact(StudioArtifact artifact)
{
    if (m_session) {
        m_session->artifacts.prepend(artifact);
        co_await persistOrThrow();
    }
    co_return artifact;
}

// `tool` is a reference that must outlive several suspensions. It does, because studioTool returns
// rows of a static table; a temporary ToolSpec would dangle after the first wait.
QCoro::Task<NotebookLMService::StudioOutcome> NotebookLMService::runTool(const ToolSpec &tool,
                                                                         std::optional<QString> focus)
{
    QCoro::Task<void> indexing = indexReady();
    co_await indexing;
    const QString excerpt = _buildAggregatedSourceContext(enabledSources(), focus);
    const QString trimmed = focus.value_or(QString()).trimmed();
    QString prompt = QString::fromUtf8(tool.opening);
    // A blank focus adds no focus lines, in step with the excerpt, which is then sampled rather
    // than searched.
    if (!trimmed.isEmpty())
        prompt += QString::fromUtf8(tool.focusBefore) + trimmed + QString::fromUtf8(tool.focusAfter);
    // The rules end with the source heading, so the excerpt has to follow them at once.
    prompt += tool.rules + excerpt + QLatin1Char('\n');
    QCoro::Task<Generated> calling = generate(prompt, QString::fromUtf8(tool.role), focus);
    const Generated generated = co_await calling;

    StudioArtifact artifact;
    artifact.id = QString::fromUtf8(tool.idPrefix) + generationNow();
    artifact.type = tool.type;
    artifact.title = QString::fromUtf8(tool.title) + NotebookLM::titleSuffix(focus);
    artifact.content = generated.text;
    artifact.isPinned = true;
    if (tool.type == ArtifactType::audioOverview) {
        const QList<PodcastDialogueLine> script = NotebookLM::parsePodcastScript(generated.text);
        // When no line could be read as dialogue, podcastScript stays unset and the raw text is
        // still kept as the content.
        if (!script.isEmpty())
            artifact.podcastScript = script;
    }
    co_return co_await keepOutcome(std::move(artifact), generated);
}

// A failed generation is stored too, with its error text as the content. The failure is set beside
// it, so the outcome can carry an artifact and a reason at once.
QCoro::Task<NotebookLMService::StudioOutcome> NotebookLMService::keepOutcome(StudioArtifact artifact,
                                                                             Generated generated)
{
    QCoro::Task<StudioArtifact> storing = storeArtifact(std::move(artifact));
    StudioOutcome outcome;
    outcome.artifact = co_await storing;
    if (generated.failed)
        outcome.failure = NotebookLM::generationFailure(generated.text);
    co_return outcome;
}

// Takes the running task by value, so this coroutine's frame owns it until it is finished. The
// failure is dropped: callers of the generate methods find it only in the artifact's content.
QCoro::Task<StudioArtifact> NotebookLMService::artifactOf(QCoro::Task<StudioOutcome> run)
{
    StudioOutcome outcome = co_await run;
    co_return std::move(outcome.artifact);
}

// A plain function, like the generate methods after it: it starts the run and hands on the task
// without awaiting it. The static table row passed to runTool stays valid after this returns.
QCoro::Task<StudioArtifact> NotebookLMService::generateStudyGuide(std::optional<QString> focus)
{
    return artifactOf(runTool(studioTool(ArtifactType::studyGuide), std::move(focus)));
}

QCoro::Task<StudioArtifact> NotebookLMService::generateFaqAndTraps(std::optional<QString> focus)
{
    return artifactOf(runTool(studioTool(ArtifactType::faq), std::move(focus)));
}

QCoro::Task<StudioArtifact> NotebookLMService::generateCliCheatSheet(std::optional<QString> focus)
{
    return artifactOf(runTool(studioTool(ArtifactType::cliCheatSheet), std::move(focus)));
}

QCoro::Task<StudioArtifact> NotebookLMService::generatePracticeQuiz(std::optional<QString> focus)
{
    return artifactOf(runTool(studioTool(ArtifactType::quiz), std::move(focus)));
}

QCoro::Task<StudioArtifact> NotebookLMService::generatePodcastAudioOverview(std::optional<QString> focus)
{
    return artifactOf(runTool(studioTool(ArtifactType::audioOverview), std::move(focus)));
}

QCoro::Task<StudioArtifact> NotebookLMService::generateCustomArtifact(QString instructions, QString title)
{
    return artifactOf(customTool(std::move(instructions), std::move(title)));
}

QCoro::Task<NotebookLMService::StudioOutcome> NotebookLMService::customTool(QString instructions, QString title)
{
    QCoro::Task<void> indexing = indexReady();
    co_await indexing;
    const QString trimmedTitle = title.trimmed();
    // Title and instructions together steer both the search and the persona. If both are blank
    // this is a single space, which the excerpt builder trims away before sampling the sources
    // instead.
    const QString focus = title + QLatin1Char(' ') + instructions;
    const QString excerpt = _buildAggregatedSourceContext(enabledSources(), focus);
    // The user's instructions stand before the format rules and the excerpt, and insufficientRule
    // comes last because its heading introduces the excerpt.
    const QString prompt =
        QStringLiteral("請根據以下資料來源，按照使用者的具體指示生成【") + trimmedTitle +
        QStringLiteral("】。\n\n【使用者的具體要求與格式指示】：\n") + instructions.trimmed() +
        QStringLiteral("\n\n【格式要求】：\n- 使用台灣繁體中文 (zh-TW) 與標準專業術語。\n"
                       "- 善用 Markdown 標題、清單、強調語法，若涉及數據或多項對比請使用 Markdown 表格。\n\n") +
        insufficientRule("使用者的具體要求") + excerpt + QLatin1Char('\n');
    QCoro::Task<Generated> calling = generate(prompt, QStringLiteral("全能學習助理專家"), focus);
    const Generated generated = co_await calling;

    StudioArtifact artifact;
    artifact.id = QStringLiteral("custom_") + generationNow();
    artifact.type = ArtifactType::custom;
    // A blank title gets a default name here, though the prompt above keeps the empty one between
    // its brackets.
    artifact.title = QStringLiteral("✨ ") + (trimmedTitle.isEmpty() ? QStringLiteral("自訂學習產出") : trimmedTitle);
    artifact.content = generated.text;
    artifact.isPinned = true;
    co_return co_await keepOutcome(std::move(artifact), generated);
}

// An id that matches nothing removes nothing, and the save follows all the same.
QCoro::Task<void> NotebookLMService::deleteArtifact(QString artifactId)
{
    if (m_session)
        m_session->artifacts.removeIf([&artifactId](const StudioArtifact &a) { return a.id == artifactId; });
    co_await persistOrThrow();
}

QCoro::Task<NotebookLMService::StudioOutcome> NotebookLMService::callTool(ArtifactType type, QString title,
                                                                          std::optional<QString> focus)
{
    // Without a default branch, compilers can warn when a new ArtifactType is not handled here.
    // The first five have a row in studioTool; the last two have none and fall through to
    // customTool.
    switch (type) {
    case ArtifactType::studyGuide:
    case ArtifactType::faq:
    case ArtifactType::cliCheatSheet:
    case ArtifactType::quiz:
    case ArtifactType::audioOverview:
        return runTool(studioTool(type), std::move(focus));
    case ArtifactType::custom:
    case ArtifactType::pinnedNote:
        break;
    }
    // For a custom request the focus serves as the instructions. The default text replaces an
    // absent focus, not one that is present but empty.
    return customTool(focus.value_or(QStringLiteral("請根據資料來源進行重點歸納與結構化統整。")), std::move(title));
}

QCoro::Task<void> NotebookLMService::runStudioTool(ArtifactType type, QString title, std::optional<QString> focus)
{
    // One studio run at a time: a second request ends here without an error and leaves the running
    // one undisturbed.
    if (isStudioGenerating())
        co_return;
    StudioRun run;
    run.running = true;
    run.type = type;
    run.title = title;
    // Publishes a run with neither artifact nor failure, which also clears the result of the run
    // before. `run` is then reused for the end state, so its type and title stay the same.
    m_studio.set(run);
    run.running = false;
    try {
        // Inside the try because callTool is no coroutine: an exception from studioTool would come
        // straight from this call, before there is a task to await.
        QCoro::Task<StudioOutcome> calling = callTool(type, title, std::move(focus));
        StudioOutcome outcome = co_await calling;
        run.artifact = std::move(outcome.artifact);
        // May be set together with the artifact, when the model failed but its text was stored.
        // After an exception there is a failure and no artifact.
        run.failure = std::move(outcome.failure);
    } catch (...) {
        run.failure = QStringLiteral("Exception: ") + redactSecrets(SilentReport::describe(std::current_exception()));
    }
    // Reached on success and on failure alike, so the running state ends either way.
    m_studio.set(run);
}

namespace {

const NotebookLMService::ToolSpec &studioTool(ArtifactType type)
{
    using Tool = NotebookLMService::ToolSpec;
    // Built on the first call and kept until the program ends, which is what lets runTool hold a
    // reference to a row while it waits. Each row's rules end with insufficientRule, whose heading
    // must stand directly before the excerpt.
    static const std::vector<Tool> tools = {
        {ArtifactType::studyGuide, "study_guide_", "📘 研讀指南 (Study Guide)", "研讀指南生成專家",
         "請根據以下資料來源，為使用者生成一份高規格的【備考研讀指南 (Study Guide)】。\n",
         "\n【使用者特別指定聚焦重點】：", "\n請務必依據此聚焦方向重點展開！\n",
         QStringLiteral("\n包含：\n1. 🎯 本單元核心要點與關鍵主題結構分析\n"
                        "2. 🔑 重要專有名詞對照表 (Glossary: 英文名詞 / 台灣繁體中文 / 核心定義)\n"
                        "3. 💡 必背記憶口訣、判斷原則與運作流程清單\n"
                        "4. ⚠️ 高頻易混淆概念深度對比 (使用 Markdown 表格進行比較)\n"
                        "5. 🛠️ 實戰重點複習清單 (Checklist)\n\n") +
             insufficientRule("整份研讀指南的產出")},
        {ArtifactType::faq, "faq_", "❓ 常考 FAQ 與避坑指南", "避坑指南與 FAQ 生成專家",
         "請根據以下資料來源，提煉並生成【常考 FAQ 與避坑指南】。\n", "\n【使用者特別指定聚焦重點】：",
         "\n請務必依據此聚焦方向提煉常見問題與陷阱！\n",
         QStringLiteral("\n包含：\n1. ❓ Top 5 最常遇到的關鍵問題與解答 (Q&A 形式，以白話與專業原理雙重解答)\n"
                        "2. 🕳️ 3 大經典陷阱題與常見錯誤盲點剖析\n"
                        "3. 🚨 秒殺判斷口訣與實用應試解題技巧\n\n") +
             insufficientRule("整份避坑指南的產出")},
        {ArtifactType::cliCheatSheet, "cli_", "💻 核心指令與速查表", "核心指令與技術矩陣速查專家",
         "請根據以下資料來源，彙整出一份實用的【核心指令與技術速查表 (Cheat Sheet)】。\n",
         "\n【使用者特別指定聚焦重點】：", "\n請務必依據此聚焦方向整理相關指令與關鍵對照表！\n",
         QStringLiteral("\n格式要求使用 Markdown 表格呈現（包含清晰欄位如：模式/類別、指令語法/核心概念、參數說明、驗證與除錯指令/關鍵範例）：\n"
                        "| 模式/類別 | 語法 / 關鍵概念 | 說明與作用 | 驗證與除錯 / 備註 |\n|---|---|---|---|\n\n"
                        "請涵蓋資料來源中最關鍵的操作指令、配置參數、或重要技術對照。\n\n") +
             insufficientRule("整份速查表的產出")},
        {ArtifactType::quiz, "quiz_", "📝 隨堂實戰測驗 (5 題與詳解)", "命題專家與測驗出題助手",
         "請根據以下資料來源，為使用者出 5 題高品質的【隨堂實戰測驗題】。\n", "\n【使用者特別指定出題聚焦重點】：",
         "\n請務必針對此主題範圍進行命題！\n",
         QStringLiteral("\n每題必須包含：\n- 【題目描述】 (清晰的情境考題)\n- 【選項】 (A, B, C, D)\n- 【正確答案】\n"
                        "- 【詳細解析】 (說明為何該選項正確，以及其他錯誤選項為何錯誤，並附帶核心觀念原理)\n\n") +
             insufficientRule("所有測驗題目的產出")},
        {ArtifactType::audioOverview, "podcast_", "🎙️ AI 雙人 Podcast 語音導讀", "AI 雙人 Podcast 劇本作家",
         "請根據以下資料來源，生成一段生動活潑、如同 Google NotebookLM 的【AI 雙人對談 Podcast 劇本 (Audio Overview)】。\n",
         "\n【使用者特別指定討論主題】：", "\n請兩位主持人重點針對此主題展開深入對談！\n",
         QStringLiteral("\n角色設定：\n"
                        "- Alex (專家主持人)：資深領域架構專家，語氣專業、自信、善於用生動比喻說明複雜架構與原理。\n"
                        "- Taylor (助教/學員主持人)：充滿好奇心、代表學習者發問、常抓出容易混淆的細節、盲點與實務挑戰。\n\n"
                        "要求：\n1. 輸出格式必須為嚴格的對話逐字稿，每一行必須以 `Alex: ` 或 `Taylor: ` 開頭。\n"
                        "2. 對話內容生動有趣，穿插生活化比喻，讓複雜概念變得淺顯易懂。\n"
                        "3. 深入討論資料來源中的核心考點、技術原理與常見誤區，總長度約 8~14 輪對話。\n"
                        "4. 全部使用台灣繁體中文與台灣標準專業術語。\n\n") +
             insufficientRule("整份 Podcast 劇本的產出")},
    };
    for (const Tool &tool : tools) {
        if (tool.type == type)
            return tool;
    }
    // Reached for types without a row, such as custom and pinnedNote. callTool keeps those away,
    // so this guards against a new caller or a type added without its row.
    throw StateError(QStringLiteral("No studio tool for %1").arg(artifactTypeName(type)));
}

} // namespace
