/*
 * Runs the generation of a practical lab from end to end and checks the returned lab, the requests
 * the fake server received and the lab log. The key comes from an in-memory secure store, which a
 * test fills before it starts a run. A run asks the models in turn until one reply can be read as
 * a lab; failure gives an empty result and log entries, not an exception. The log is read through
 * a static call, and a new run replaces it. The prompt text is also checked on its own, without a
 * server.
 */
#include "core/clock.h"
#include "core/secure_store.h"
#include "services/ai_generator_service.h"
#include "services/ai_prompts.h"
#include "services/api_key_service.h"
#include "support/fake_gemini.h"
#include "support/log_capture.h"
#include "support/test_main.h"
#include "support/wait_for.h"

#include <QRegularExpression>
#include <QTest>
#include <map>

using namespace std::chrono_literals;

namespace {

// The first two models of the default order, which applies because no test here stores model
// names.
const QString firstModel = QStringLiteral("gemini-3.6-flash");
const QString secondModel = QStringLiteral("gemini-3.1-pro-preview");
const QString ownKey = QStringLiteral("AIzaSyLabKey0123456789abcdefghijklmnop"); // 39 characters

// Fills the fields the prompt prints. The id 12 and the number 34 differ, so a lab id shows which
// of them it was made from.
Question simulation()
{
    Question q;
    q.id = 12;
    q.examId = QStringLiteral("cisco-200-301");
    q.type = QuestionType::SIMULATION;
    q.title = QStringLiteral("Configure OSPF area 0 between R1 and R2.");
    q.explanation = QStringLiteral("Both routers need the network statements.");
    q.practicalSolution = QStringLiteral("router ospf 1");
    q.correctAnswer = "router ospf 1";
    q.questionNumber = 34;
    return q;
}

// The lab as a model sends it, JSON written out as text, since a reply carries its content in a
// text part. The pattern ( gives a lab whose check does not compile. Unless withContent is set,
// topologyYamlContent is absent and has to be filled from topologyYaml.
QString labAnswer(const QString &pattern = QStringLiteral("FULL"), bool withContent = false)
{
    Json lab{{"id", "ccna_lab_34"},
             {"title", "OSPF"},
             {"devices", Json::array({"R1", "R2"})},
             {"topologyYaml", "lab:\n  title: OSPF"},
             {"verificationSteps",
              Json::array({Json{{"targetNode", "R1"}, {"command", "show ip ospf neighbor"}, {"checkPattern", toStd(pattern)}}})}};
    if (withContent)
        lab["topologyYamlContent"] = "nodes: []";
    return QString::fromUtf8(dumpJson(lab));
}

// The stamp is 11 characters long: eight for the time, two brackets and a space. labMessages cuts
// off exactly that many, so both depend on the same format.
QString stamp(const ManualClock &clock)
{
    return QLatin1Char('[') + clock.now().toString(QStringLiteral("HH:mm:ss")) + QStringLiteral("] ");
}

// The lab log without its stamps.
QStringList labMessages()
{
    QStringList messages;
    for (const QString &line : AiGeneratorService::lastCmlLabLogs())
        messages << line.mid(11);
    return messages;
}

} // namespace

// Lab generation against the Gemini fake on loopback, with the log stamped by fake time.
class AiLabGenerationTest : public QObject {
    Q_OBJECT

    std::shared_ptr<MemorySecureStore> m_store;
    std::shared_ptr<SecureStore> m_previousStore;

    // Pauses, deadlines and log stamps follow one clock. The page address stays unset unless a
    // test gives one, and an empty text counts as given, which the second noKey row uses.
    static AiGeneratorService makeService(FakeGemini &gemini, ManualClock &clock, std::optional<QString> keyPage = std::nullopt)
    {
        AiGeneratorService::Dependencies deps;
        deps.sleeper = &clock;
        deps.timers = &clock;
        deps.clock = &clock;
        deps.baseUrl = gemini.baseUrl();
        deps.keyPageUrl = std::move(keyPage);
        return AiGeneratorService(deps);
    }

    // Waits for the write to finish, so the key is in place before the generation looks for it.
    void giveKey(const QString &key) { Test::waitFor(m_store->write(ApiKeyService::legacyKey, key)); }

private Q_SLOTS:
    // Runs before each data row as well, so a key stored by one row cannot reach the next. The
    // noKey row without a key depends on that.
    void init()
    {
        m_store = std::make_shared<MemorySecureStore>();
        m_previousStore = SecureStore::setInstance(m_store);
    }
    void cleanup() { SecureStore::setInstance(m_previousStore); }

    // The first column picks the form of the question: true for the full one, false for the one
    // reduced to id and title.
    void prompt_data()
    {
        QTest::addColumn<bool>("numbered");
        QTest::addColumn<QString>("fragment");
        QTest::newRow("opening and question block") << true
            << "deployable CML Lab definition.\n\nQuestion ID: 12\nQuestion Number: 34\nOriginal Title / Scenario:\n"
               "Configure OSPF area 0 between R1 and R2.\nOfficial Explanation:\nBoth routers need the network statements.\n"
               "Practical Solution / CLI Script:\nrouter ospf 1\nCorrect Answer:\nrouter ospf 1\n\n\nCRITICAL RULES & CONSTRAINTS:\n";
        // The question number goes before the id: with both present, 34 names the lab and not 12.
        QTest::newRow("id from the number") << true
            << "(no markdown code blocks, no backticks):\n{\n  \"id\": \"ccna_lab_34\",\n  \"title\": \"Short bilingual lab title\",\n";
        QTest::newRow("id from the question id") << false << "{\n  \"id\": \"ccna_lab_12\",\n";
        // In the prompt these line breaks are a backslash and an n, hence the doubled backslashes
        // here. A real line break inside a JSON string would not be valid JSON.
        QTest::newRow("yaml with JSON line breaks") << true
            << "  \"topologyYaml\": \"lab:\\n  title: ...\\nnodes:\\n  - id: n0\\n    label: SW-1\\n    node_definition: ioll2-xe"
               "\\n    image_definition: ioll2-xe-17-18-02\\n    configuration: |\\n      hostname SW-1\\n      no ip domain lookup"
               "\\nlinks:\\n  - [n0, n1]\",\n";
        // Four backslashes here are two in the prompt and one after JSON parsing, so the pattern
        // read back contains a plain \s+.
        QTest::newRow("pattern with JSON backslashes") << true
            << "      \"checkPattern\": \"Ethernet0/1\\\\s+.*\\\\s+99\\\\s+\",\n      \"remediationHelp\"";
        QTest::newRow("closing") << true
            << "      \"points\": 25\n    }\n  ]\n}";
    }
    void prompt()
    {
        QFETCH(bool, numbered);
        QFETCH(QString, fragment);
        Question question = simulation();
        // An empty optional field loses its heading as well as its text, which the exact run of
        // lines checked further down shows.
        if (!numbered) {
            question.questionNumber.reset();
            question.explanation.clear();
            question.practicalSolution = QString();
            question.correctAnswer = nullptr;
        }
        const QString text = AiPrompts::practicalLabPrompt(question);
        QVERIFY2(text.contains(fragment), qPrintable(text));
        QVERIFY(text.startsWith(QStringLiteral("You are a Cisco Certified Network Associate (CCNA) and Cisco Modeling Labs")));
        QVERIFY(text.endsWith(QStringLiteral("\n  ]\n}")));
        if (!numbered) {
            QVERIFY(text.contains(QStringLiteral("Question ID: 12\nOriginal Title / Scenario:\nConfigure OSPF area 0 between R1 and R2.\n\n\nCRITICAL")));
        }
        // The template the model is shown is itself a lab this app reads.
        const qsizetype open = text.lastIndexOf(QStringLiteral("\n{\n"));
        // The search from the end stops at the newline before the template's brace, and adding one
        // skips it. Everything up to the end of the prompt is parsed, so text after the closing
        // brace would break this.
        const Json shown = parseJson(text.mid(open + 1));
        QCOMPARE(PracticalLabQuestion::fromMap(shown).verificationSteps.first().checkPattern.pattern(),
                 QStringLiteral("Ethernet0/1\\s+.*\\s+99\\s+"));
    }

    // Code fences around a reply are removed, with or without the word json and with or without
    // line breaks. Topology content the model left out is copied from topologyYaml, while content
    // it gave is kept.
    void succeeds_data()
    {
        QTest::addColumn<QString>("answer");
        QTest::addColumn<QString>("topology");
        QTest::newRow("json fence, yaml fills the content")
            << "  ```json\n" + labAnswer() + "\n```  " << "lab:\n  title: OSPF";
        QTest::newRow("bare fence") << "```" + labAnswer() + "```" << "lab:\n  title: OSPF";
        QTest::newRow("content given stays") << labAnswer(QStringLiteral("FULL"), true) << "nodes: []";
    }
    void succeeds()
    {
        QFETCH(QString, answer);
        QFETCH(QString, topology);
        ManualClock clock;
        FakeGemini gemini(&clock);
        gemini.script({}, {}, FakeGemini::text(answer));
        // Stored with spaces before it and a line break after it, while the request must carry the
        // bare key.
        giveKey(QStringLiteral("  ") + ownKey + QStringLiteral("\n"));
        LogCapture capture;
        AiGeneratorService service = makeService(gemini, clock);

        const auto lab = Test::waitFor(service.generatePracticalCmlLab(simulation()));
        QVERIFY(lab);
        QCOMPARE(lab->id, QStringLiteral("ccna_lab_34"));
        QCOMPARE(lab->devices, (QStringList{"R1", "R2"}));
        QCOMPARE(lab->topologyYamlContent, std::optional<QString>(topology));
        QCOMPARE(lab->verificationSteps.size(), 1);

        QCOMPARE(gemini.calledModels(), QStringList{firstModel});
        const FakeGemini::Call &call = gemini.calls().first();
        QCOMPARE(call.key, ownKey); // trimmed, in the header only
        QVERIFY(call.queryKey.isEmpty());
        QCOMPARE(call.body["contents"].size(), size_t(1));
        // The whole prompt goes out as one text in one turn, with no system text beside it.
        QCOMPARE(call.body["contents"][0]["parts"].size(), size_t(1));
        QCOMPARE(toQString(call.body["contents"][0]["parts"][0]["text"].get<std::string>()),
                 AiPrompts::practicalLabPrompt(simulation()));
        QVERIFY(!call.body.contains("systemInstruction"));
        // The lab asks for temperature 0.2 and the default token limit. The builder turns 0.2 into
        // 1.0 for this model, so the expected value is taken from the builder instead of being
        // written out.
        AiGeneratorService::GenerationOptions options;
        options.temperature = 0.2;
        QCOMPARE(call.body["generationConfig"], AiGeneratorService::buildGenerationConfig(firstModel, options));
        QCOMPARE(labMessages().last(), QStringLiteral("🎉 專屬 CML Lab 生成成功 [模型: gemini-3.6-flash]: ID=ccna_lab_34, 設備數=2, 查核步驟數=1"));
    }

    // The rows fail at different stages: the status, the lack of text, the JSON of the reply, the
    // JSON of the lab, its shape and its regular expression. Each failure costs one model and none
    // ends the run.
    void failedModelMovesOn_data()
    {
        QTest::addColumn<QString>("first"); // what the first model answers
        QTest::addColumn<QString>("line");  // logged for it
        // The body is logged after the colon, so an empty body leaves the line ending there.
        QTest::newRow("503 with an empty body") << "503" << "⚠️ 模型 gemini-3.6-flash 回傳非 200 錯誤: ";
        QTest::newRow("no candidates") << "empty"
                                       << "⚠️ 模型 gemini-3.6-flash 回應中未找到候選生成內容 (candidates/parts 為空)";
        QTest::newRow("reply not JSON") << "html" << "⚠️ 模型 gemini-3.6-flash 處理時發生異常: ";
        // A fence is taken off a reply, but a sentence before the JSON makes it unreadable.
        QTest::newRow("prose around the JSON") << "prose" << "⚠️ 模型 gemini-3.6-flash 處理時發生異常: ";
        QTest::newRow("a JSON list") << "list" << "⚠️ 模型 gemini-3.6-flash 處理時發生異常: The lab answer is not a JSON object";
        QTest::newRow("check pattern that does not compile") << "pattern" << "⚠️ 模型 gemini-3.6-flash 處理時發生異常: ";
    }
    // The next model is asked at once; the second model's lab is the result.
    void failedModelMovesOn()
    {
        QFETCH(QString, first);
        QFETCH(QString, line);
        // The clock stands still through the whole test, so a pause between models would never
        // end. tutorChat, by contrast, waits 600 ms there.
        ManualClock clock;
        FakeGemini gemini(&clock);
        gemini.script({}, {}, FakeGemini::text(labAnswer()));
        // Looked up by the first column of the rows. A new row needs an entry here, or at()
        // throws.
        const std::map<QString, FakeResponse> replies{
            {"503", FakeGemini::status(503, "")},
            {"empty", FakeGemini::noCandidates()},
            {"html", FakeGemini::notJson()},
            {"prose", FakeGemini::text("Here is your lab:\n" + labAnswer())},
            {"list", FakeGemini::text(QStringLiteral("[1, 2]"))},
            {"pattern", FakeGemini::text(labAnswer(QStringLiteral("(")))}};
        // Set after the general reply, so the first model fails while the others can deliver the
        // lab.
        gemini.script(firstModel, {}, replies.at(first));
        giveKey(ownKey);
        LogCapture capture;
        AiGeneratorService service = makeService(gemini, clock);

        const auto lab = Test::waitFor(service.generatePracticalCmlLab(simulation()));
        QVERIFY(lab);
        QCOMPARE(lab->verificationSteps.first().checkPattern.pattern(), QStringLiteral("FULL"));
        QCOMPARE(gemini.calledModels(), (QStringList{firstModel, secondModel}));
        QCOMPARE(gemini.calls()[1].at, gemini.calls()[0].at);
        const QStringList messages = labMessages();
        // Entries are found by their distance from the start of the second attempt: the one just
        // before it announces the switch, and the one before that gives the reason. A missing
        // entry gives -1, so the check that follows also guards the two accesses.
        const qsizetype at = messages.indexOf(QStringLiteral("🤖 [嘗試 2/4] 選用推理模型: gemini-3.1-pro-preview"));
        QVERIFY2(at >= 2, qPrintable(messages.join('\n')));
        QVERIFY2(messages[at - 2].startsWith(line), qPrintable(messages[at - 2]));
        // With an empty body the line is complete, so comparing it whole would reveal anything
        // logged after the colon.
        if (first == QLatin1String("503"))
            QCOMPARE(messages[at - 2], line);
        QCOMPARE(messages[at - 1], QStringLiteral("🔄 自動切換至下一個備援模型嘗試..."));
        // The trace line appears when the last model fails to give a readable lab, not while
        // another model is left to try.
        QVERIFY(!messages.join('\n').contains(QStringLiteral("Stack trace")));
    }

    // The log ends differently by kind of failure. An error status closes with the status entry
    // and then the logged body. An unreadable reply closes with the exception and then a trace
    // line.
    void everyModelFails_data()
    {
        QTest::addColumn<bool>("status");    // an error status, else an unreadable answer
        QTest::addColumn<QString>("before"); // the start of the line before the last
        QTest::addColumn<QString>("last");
        QTest::newRow("error status") << true << "📥 收到 API 響應: HTTP 500"
                                      << R"(⚠️ 模型 gemini-3.7-flash 回傳非 200 錯誤: {"error":{"message":"down"}})";
        QTest::newRow("unreadable answer") << false << "⚠️ 模型 gemini-3.7-flash 處理時發生異常: "
                                           << "Stack trace: FormatError";
    }
    // Nothing comes back and nothing is thrown; the last model has no switch line.
    void everyModelFails()
    {
        QFETCH(bool, status);
        QFETCH(QString, before);
        QFETCH(QString, last);
        ManualClock clock;
        FakeGemini gemini(&clock);
        gemini.script({}, {}, status ? FakeGemini::status(500, R"({"error":{"message":"down"}})")
                                     : FakeGemini::text(QStringLiteral("no lab today")));
        giveKey(ownKey);
        LogCapture capture;
        AiGeneratorService service = makeService(gemini, clock);

        std::optional<PracticalLabQuestion> lab;
        try {
            lab = Test::waitFor(service.generatePracticalCmlLab(simulation()));
        } catch (...) {
            QFAIL("the generation threw");
        }
        QVERIFY(!lab);
        QCOMPARE(gemini.calls().size(), 4);
        const QStringList messages = labMessages();
        QVERIFY2(messages[messages.size() - 2].startsWith(before), qPrintable(messages.join('\n')));
        QCOMPARE(messages.last(), last);
        QCOMPARE(messages.count(QStringLiteral("🔄 自動切換至下一個備援模型嘗試...")), 3);
    }

    // A missing key and one made of spaces lead to the same guidance, which differs only in how
    // the first step names the page.
    void noKey_data()
    {
        QTest::addColumn<QString>("stored"); // empty: none
        QTest::addColumn<QString>("keyPage");
        QTest::addColumn<QString>("step");
        // The setting is the page's full address, named as it is.
        QTest::newRow("none, full address") << QString() << QStringLiteral("https://aistudio.google.com/app/apikey")
                                            << QStringLiteral("   1. 前往 Google AI Studio ( https://aistudio.google.com/app/apikey ) 免費取得 API Key。");
        // Without a page the step names the site alone, not an empty "(  )".
        QTest::newRow("blank, empty") << QStringLiteral("   ") << QString()
                                      << QStringLiteral("   1. 前往 Google AI Studio 免費取得 API Key。");
    }
    // Exactly the start line and the six guidance lines, stamped; nothing sent or thrown.
    void noKey()
    {
        QFETCH(QString, stored);
        QFETCH(QString, keyPage);
        QFETCH(QString, step);
        // Single-digit hour, minute and second show that the stamp pads each of them to two
        // digits.
        ManualClock clock(QDateTime(QDate(2026, 3, 1), QTime(9, 5, 7)));
        FakeGemini gemini(&clock);
        if (!stored.isEmpty())
            giveKey(stored);
        LogCapture capture;
        AiGeneratorService service = makeService(gemini, clock, keyPage);
        QVERIFY(!Test::waitFor(service.generatePracticalCmlLab(simulation())));
        QCOMPARE(gemini.peer().requestCount(), 0);
        const QString at = stamp(clock);
        QCOMPARE(at, QStringLiteral("[09:05:07] "));
        // All seven lines share one stamp because the clock is not moved, and just the fifth
        // depends on the row.
        const QStringList expected{
            at + QStringLiteral("🚀 [CML LAB AI] 開始為題目 ID: 12 (題號: 34) 生成專屬實驗室"),
            at + QStringLiteral("❌ 未偵測到個人專屬 Gemini API Key。"),
            at + QStringLiteral("🔒 安全性與隱私規範: 本應用程式面向全球用戶，為維護使用者隱私與 API 配額，所有使用者均需使用自己申請之 Gemini API Key。"),
            at + QStringLiteral("💡 快速申請與設定指引:"),
            at + step,
            at + QStringLiteral("   2. 於本 App 側邊選單進入【設定】(Settings)。"),
            at + QStringLiteral("   3. 在「自訂 Gemini API Key」欄位貼上並點擊儲存，即可享有專屬 AI 服務。")};
        QCOMPARE(AiGeneratorService::lastCmlLabLogs(), expected);
        // Each entry is copied to the application log, which adds its own stamp.
        QCOMPARE(capture.messages(), expected);
    }

    // The limit lies between 19 and 20 characters. Below it nothing of the key is shown, since
    // four characters from each end would be all of a key of eight. From 20 on, the first and last
    // four remain.
    void keyMask_data()
    {
        QTest::addColumn<int>("length");
        QTest::addColumn<QString>("mask");
        QTest::newRow("8") << 8 << "***";
        QTest::newRow("19") << 19 << "***";
        QTest::newRow("20") << 20 << "AIza...0019";
        QTest::newRow("39") << 39 << "AIza...0038";
    }
    // The key shows only as its mask, even where a reply repeats it.
    void keyMask()
    {
        QFETCH(int, length);
        QFETCH(QString, mask);
        // Builds a key of exactly the wanted length: AIza, filler, then length minus one padded to
        // four digits. For 20 that is AIza, twelve x and 0019; for 8 there is no filler.
        QString key = QStringLiteral("AIza");
        while (key.size() < length - 4)
            key += QLatin1Char('x');
        key += QStringLiteral("%1").arg(length - 1, 4, 10, QLatin1Char('0'));
        QCOMPARE(key.size(), length);
        QCOMPARE(AiGeneratorService::maskKeyForLog(key), mask);

        ManualClock clock;
        FakeGemini gemini(&clock);
        gemini.script({}, {}, FakeGemini::text(labAnswer()));
        // The error body quotes the key, and error bodies are logged, so masking has to cover
        // reply text as well as the entry about the loaded key.
        gemini.script(firstModel, {}, FakeGemini::status(400, "API key " + key.toUtf8() + " not valid"));
        giveKey(key);
        LogCapture capture;
        AiGeneratorService service = makeService(gemini, clock);
        QVERIFY(Test::waitFor(service.generatePracticalCmlLab(simulation())));
        QVERIFY(labMessages().contains(
            QStringLiteral("🔑 成功加載 Gemini API Key [來源: 使用者個人安全金鑰 (Local Secure Storage), 遮罩: %1]").arg(mask)));
        const QString logged = AiGeneratorService::lastCmlLabLogs().join('\n') + capture.console().join('\n');
        QVERIFY2(!logged.contains(key), qPrintable(logged));
        // Masking applies to the log alone; the request still carries the full key.
        QCOMPARE(gemini.calls().first().key, key);
    }

    // The whole log of a run whose first model stays silent: the request is dropped at
    // 60 s and the next model asked at that moment; every entry carries its own time.
    void entriesAndTheirTimes()
    {
        // Half a minute before midnight, so the 60 s deadline carries the stamps into the next
        // day, from 23:59:30 to 00:00:30.
        ManualClock clock(QDateTime(QDate(2026, 3, 1), QTime(23, 59, 30)));
        FakeGemini gemini(&clock);
        gemini.script({}, {}, FakeGemini::text(labAnswer()));
        gemini.script(firstModel, {}, FakeGemini::silence());
        giveKey(ownKey);
        LogCapture capture;
        AiGeneratorService service = makeService(gemini, clock);
        Question question = simulation();
        question.questionNumber.reset();

        auto task = service.generatePracticalCmlLab(question);
        // The deadline has to be running before the clock moves, and the request's arrival at the
        // fake shows that the run has got that far.
        QVERIFY(gemini.peer().waitForRequests(1));
        const QString before = stamp(clock);
        clock.advance(59'999ms);
        // Real time for the event loop: with 59,999 ms gone, a deadline that came too early would
        // show up as a second request.
        QTest::qWait(20);
        QCOMPARE(gemini.peer().requestCount(), 1);
        clock.advance(1ms);
        // The run finishes without another step of the clock, so nothing after the deadline waits
        // on fake time.
        const auto lab = Test::waitFor(task);
        QVERIFY(lab);
        const QString after = stamp(clock);
        QCOMPARE(before, QStringLiteral("[23:59:30] "));
        QCOMPARE(after, QStringLiteral("[00:00:30] "));
        QCOMPARE(gemini.calls()[1].at - gemini.calls()[0].at, 60'000);

        // Five entries bear the time before the deadline and seven the time after it. An entry is
        // stamped when it is written, so the line about sending the silent request keeps the early
        // time.
        const QStringList expected{
            before + QStringLiteral("🚀 [CML LAB AI] 開始為題目 ID: 12 (題號: 無) 生成專屬實驗室"),
            before + QStringLiteral("🔑 成功加載 Gemini API Key [來源: 使用者個人安全金鑰 (Local Secure Storage), 遮罩: AIza...mnop]"),
            before + QStringLiteral("🤖 優先模型序列: gemini-3.6-flash ➔ gemini-3.1-pro-preview ➔ gemini-2.5-flash ➔ gemini-3.7-flash"),
            before + QStringLiteral("🤖 [嘗試 1/4] 選用推理模型: gemini-3.6-flash"),
            before + QStringLiteral("📡 正在發送 Google Gemini API 請求至 gemini-3.6-flash (Timeout 60s)..."),
            after + QStringLiteral("⚠️ 模型 gemini-3.6-flash 處理時發生異常: Timed out after 60000 ms"),
            after + QStringLiteral("🔄 自動切換至下一個備援模型嘗試..."),
            after + QStringLiteral("🤖 [嘗試 2/4] 選用推理模型: gemini-3.1-pro-preview"),
            after + QStringLiteral("📡 正在發送 Google Gemini API 請求至 gemini-3.1-pro-preview (Timeout 60s)..."),
            after + QStringLiteral("📥 收到 API 響應: HTTP 200"),
            after + QStringLiteral("📄 提取文本成功 (%1 字元)，正在解析 JSON...").arg(labAnswer().size()),
            after + QStringLiteral("🎉 專屬 CML Lab 生成成功 [模型: gemini-3.1-pro-preview]: ID=ccna_lab_34, 設備數=2, 查核步驟數=1")};
        QCOMPARE(AiGeneratorService::lastCmlLabLogs(), expected);
        // The application log is reduced to the entries that begin with a stamp, so other messages
        // captured during the run do not disturb the comparison.
        QCOMPARE(capture.messages().filter(QRegularExpression(QStringLiteral("^\\[\\d\\d:"))), expected);
        // A question without a number asks for the id made from its own id.
        const QString prompt = toQString(gemini.calls().first().body["contents"][0]["parts"][0]["text"].get<std::string>());
        QVERIFY(prompt.contains(QStringLiteral("\"id\": \"ccna_lab_12\"")));

        // The next run starts a fresh log.
        gemini.clearScripts();
        // Without its key the second run ends at the guidance and sends nothing to a model.
        Test::waitFor(m_store->remove(ApiKeyService::legacyKey));
        QVERIFY(!Test::waitFor(service.generatePracticalCmlLab(question)));
        // The twelve entries of the first run are gone; what is left is the start line and the six
        // lines of guidance.
        QCOMPARE(AiGeneratorService::lastCmlLabLogs().size(), 7);
    }
};

// As the class uses Q_OBJECT in a source file, the .moc include must come after its definition.
SIMTRIAL_TEST_SUITE(AiLabGenerationTest);

#include "ai_lab_generation_test.moc"
