/*
 * Checks the AI texts of the app from prompt to finished answer: the wording of the prompts, the
 * rotation over keys and models, the pauses and time limits between attempts, and the repair and
 * merging of what comes back. Tests that call a model script a FakeGemini by model and key, build
 * the service with makeService(), wait for the coroutine and then read the recorded calls and log
 * lines. One ManualClock drives both the fake and the service, so call times can be compared to
 * the millisecond. It is declared before both and outlives them, because they get its address.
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

using namespace std::chrono_literals;

namespace {

// The service and the expected prompts use the same two addresses, so a test can rebuild a study
// guide prompt with AiPrompts and compare it whole.
const QString translateSite = QStringLiteral("https://translate.example");
const QString dictionarySite = QStringLiteral("https://dict.example");

// The base question for the tests. Its texts reappear literally in the prompt rows, so a change
// here changes those fragments too. The prompts print the answer as the stored number, "Correct
// Answer: 1", and not as an option letter.
Question choiceQuestion()
{
    Question q;
    q.id = 7;
    q.examId = QStringLiteral("cisco-200-301");
    q.type = QuestionType::SINGLE_CHOICE;
    q.title = QStringLiteral("Which device forwards frames?");
    q.options = QStringList{QStringLiteral("Hub"), QStringLiteral("Switch")};
    q.correctAnswer = 1;
    q.explanation = QStringLiteral("Switches forward frames.");
    return q;
}

using Generate = std::function<QCoro::Task<std::optional<QString>>(AiGeneratorService &, QStringList)>;

// The three key-rotating generators by name.
Generate generator(const QString &name, const Question &question)
{
    // The returned function owns a copy of the question. Any name other than these two selects the
    // study guide, so a misspelt name in a row would quietly test that one.
    if (name == QLatin1String("explanation"))
        return [question](AiGeneratorService &s, QStringList keys) {
            return s.generateExplanationWithKeys(question, QStringLiteral("en"), std::move(keys));
        };
    if (name == QLatin1String("language"))
        return [question](AiGeneratorService &s, QStringList keys) {
            return s.generateLanguageExplanationWithKeys(question, QStringLiteral("ja"), std::move(keys));
        };
    return [question](AiGeneratorService &s, QStringList keys) { return s.generateLearnEnglishWithKeys(question, std::move(keys)); };
}

// Has the three members the study guide is built from, and for the other two generators it is
// simply a non-empty text. One scripted answer therefore suits all of them.
const QString validGuide = QStringLiteral(R"({"grammar_analysis":"G","speedrun_tips":"S","mindmap_markdown":"M"})");

} // namespace

// Explanations, the study guide, link repair and merging, against the Gemini fake on
// loopback with fake time.
class AiGenerationTest : public QObject {
    Q_OBJECT

    std::shared_ptr<MemorySecureStore> m_store;
    // The store is global to the process, so init() keeps the one it replaces and cleanup() puts
    // it back.
    std::shared_ptr<SecureStore> m_previousStore;

    // The clock serves as both sleeper and timer source, so pauses between attempts and request
    // limits run on fake time. The options hold its address, which means the clock must outlive
    // the service.
    static AiGeneratorService makeService(FakeGemini &gemini, ManualClock &clock, QString translate = translateSite)
    {
        AiGeneratorService::Dependencies deps;
        deps.sleeper = &clock;
        deps.timers = &clock;
        deps.baseUrl = gemini.baseUrl();
        deps.translateUrl = std::move(translate);
        deps.dictionaryUrl = dictionarySite;
        return AiGeneratorService(deps);
    }

private Q_SLOTS:
    void init()
    {
        // A new in-memory store for each test or row, so a key written by one can't reach another.
        m_store = std::make_shared<MemorySecureStore>();
        m_previousStore = SecureStore::setInstance(m_store);
    }
    void cleanup() { SecureStore::setInstance(m_previousStore); }

    void prompts_data()
    {
        // The part before the slash picks the question and the part after it the text:
        // "choice/system-en" is the unchanged question with the English system instruction.
        QTest::addColumn<QString>("kind");     // which text of which question
        QTest::addColumn<QString>("fragment"); // must appear in it
        QTest::newRow("two options lettered, answer 1")
            << "choice/explanation"
            << "**Question:**\nWhich device forwards frames?\n\n**Draggable Items / Options / Reference Commands:**\n"
               "A. Hub\nB. Switch\n\nCorrect Answer: 1\n\n\n---\nPlease generate the analysis based on the information above.\n";
        QTest::newRow("rule block names answer 1")
            << "choice/system-en"
            << "\n\n[CRITICAL TRUTH & CONSISTENCY RULE]\n- The official correct answer for this question is: 1.\n"
               "- Review the correct answer and compare it with your own reasoning. If your reasoning leads to an answer or "
               "conclusion that is different from or conflicts with the official correct answer (1), you MUST append a warning "
               "section at the absolute bottom of your response in the target language:\n🚨 [警告：AI 推導答案與官方正確答案不同]\n官方正確答案為：1。";
        // Without a solution the prompt says "None" in that place rather than dropping the
        // section.
        QTest::newRow("simulation without a solution")
            << "simulation/explanation" << "**Draggable Items / Options / Reference Commands:**\nReference CLI Commands / Solution: None\n\n---";
        QTest::newRow("fr: English block in the explanation")
            << "choice/system-fr"
            << "with mastery of Cisco enterprise routing, switching, security, and automation standards. Please provide a detailed "
               "analysis for the following exam question. The explanation MUST start with: \"⚠️ [AI-generated detailed explanation.";
        // The two texts treat "fr" differently: the system instruction falls back to English, the
        // language explanation to Traditional Chinese.
        QTest::newRow("fr: Traditional Chinese language explanation")
            << "choice/language-fr"
            << "generate a detailed, comprehensive explanation in Traditional Chinese (Taiwan, zh-TW).\n\n請用繁體中文 (台灣，zh-TW) 寫作。\n\n";
        QTest::newRow("language explanation details")
            << "choice/language-fr"
            << "Question Details:\n- Question Number: 7\n- Type: SINGLE_CHOICE\n- Question Text: Which device forwards frames?\n"
               "- Options: Hub\nSwitch\n- Correct Answer: 1\n- Original Explanation (for context): Switches forward frames.\n"
               "- Drag & Drop Data (if applicable): None\n\n[CRITICAL";
        QTest::newRow("language rule names the language")
            << "choice/language-fr" << "in the target language (Traditional Chinese (Taiwan, zh-TW)):\n🚨";
        // The label shows the title with its outer blanks, while the links carry it trimmed. Here
        // é becomes %C3%A9 and ? becomes %3F, but parentheses stay as they are, unlike in links
        // that sanitizeAndFixUrls() has rewritten.
        QTest::newRow("study guide: whole sentence encoded as a URI component")
            << "awkward/guide"
            << "**【  Which (best) café? a b 】** ｜ [🔊](tts://speak?text=Which%20(best)%20caf%C3%A9%3F%20a%20b) ｜ "
               "[🌐](https://translate.example/?sl=en&tl=zh-TW&text=Which%20(best)%20caf%C3%A9%3F%20a%20b&op=translate) ｜ （發音標記";
        // "supabase-aws-saa" loses its first part and is put in capitals, giving "AWS-SAA".
        QTest::newRow("study guide: exam name without backend prefix")
            << "awkward/guide" << "* AWS-SAA 考試常用語句與變化： Common phrasing styles for this concept in AWS-SAA exams";
        QTest::newRow("study guide: non-Cisco alternative sentence") << "awkward/guide" << "**【AWS-SAA Alternative English Sentence】**";
        QTest::newRow("study guide: dictionary site")
            << "awkward/guide"
            << "[📖](https://dict.example/zht/%E8%A9%9E%E5%85%B8/%E8%8B%B1%E8%AA%9E-%E6%BC%A2%E8%AA%9E-%E7%B9%81%E9%AB%94/WORD_TEXT) right next";
        // The cleared explanation leaves its label with nothing after it. Draggables are listed as
        // a JSON array of their texts alone, so the ids "1" and "2" don't appear.
        QTest::newRow("study guide: question without answer")
            << "awkward/guide" << "- Original Explanation: \n- Drag & Drop Data: [\"a b\",\"é\"]\n\nPlease output three parts";
        QTest::newRow("study guide ends with both topic versions")
            << "awkward/guide" << "\n\nCCNA EXAM TOPICS REFERENCE:\n\n--- Cisco Solutions (200-301 CCNA) v1.1 ---\n1.0 Network Fundamentals\n";
    }
    void prompts()
    {
        QFETCH(QString, kind);
        QFETCH(QString, fragment);
        Question question = choiceQuestion();
        // "choice" rows keep the question as built. The "awkward" variant collects the hard cases
        // in one question: outer blanks, parentheses, a non-ASCII letter, no options, no
        // explanation and a prefixed exam id.
        if (kind.startsWith(QLatin1String("simulation"))) {
            question.type = QuestionType::SIMULATION;
            question.options.reset();
        } else if (kind.startsWith(QLatin1String("awkward"))) {
            question.examId = QStringLiteral("supabase-aws-saa");
            question.title = QStringLiteral("  Which (best) café? a b ");
            question.options.reset();
            question.explanation.clear();
            question.type = QuestionType::DRAG_AND_DROP;
            question.draggables = QList<DragAndDropOption>{{QStringLiteral("1"), QStringLiteral("a b")}, {QStringLiteral("2"), QStringLiteral("é")}};
        }
        // The rest after the slash may end in a language code. mid(7) cuts "system-" and mid(9)
        // cuts "language-", so "language-fr" passes "fr".
        const QString what = kind.section(QLatin1Char('/'), 1);
        QString text;
        if (what == QLatin1String("explanation"))
            text = AiPrompts::explanationPrompt(question);
        else if (what.startsWith(QLatin1String("system-")))
            text = AiPrompts::explanationSystemInstruction(question, what.mid(7));
        else if (what.startsWith(QLatin1String("language-")))
            text = AiPrompts::languageExplanationPrompt(question, what.mid(9));
        else
            text = AiPrompts::learnEnglishPrompt(question, translateSite, dictionarySite);
        // QVERIFY reports only the expression, so the whole text is printed first when the
        // fragment is missing.
        if (!text.contains(fragment))
            qWarning().noquote() << text;
        QVERIFY(text.contains(fragment));
    }

    void topics_data()
    {
        QTest::addColumn<QString>("version");
        // Counts the numbered lines, domain headings included and blank lines left out.
        QTest::addColumn<int>("lines");
        QTest::addColumn<QStringList>("domains");
        QTest::newRow("1.1") << "1.1" << 117
                             << QStringList{"1.0 Network Fundamentals", "2.0 Network Access", "3.0 IP Connectivity", "4.0 IP Services",
                                            "5.0 Security Fundamentals", "6.0 Automation and Programmability"};
        QTest::newRow("2.0") << "2.0" << 64
                             << QStringList{"1.0 Network Infrastructure and Connectivity", "2.0 Switching and Network Access",
                                            "3.0 IP Routing", "4.0 Network Services and Security",
                                            "5.0 AI, and Network Operations and Management"};
    }
    // Each domain opens with its whole-number line; one blank line between domains.
    void topics()
    {
        QFETCH(QString, version);
        QFETCH(int, lines);
        QFETCH(QStringList, domains);
        const QString text = AiPrompts::ccnaTopics(version);
        QVERIFY(text.endsWith(QLatin1Char('\n')));
        // The final line feed is cut before splitting; otherwise the list would end in an empty
        // entry, which the loop would reject as a misplaced blank line.
        const QStringList all = text.chopped(1).split(QLatin1Char('\n'));
        QStringList topicLines, domainLines;
        for (qsizetype i = 0; i < all.size(); ++i) {
            if (all[i].isEmpty()) {
                // This check must stay ahead of the next one: it returns when the blank line is
                // first or last, so all[i - 1] and all[i + 1] are in range. It also refuses two
                // blank lines in a row.
                QVERIFY2(i > 0 && i + 1 < all.size() && !all[i - 1].isEmpty(), "a lone blank line between domains");
                QVERIFY(QRegularExpression(QStringLiteral("^\\d\\.0 ")).match(all[i + 1]).hasMatch());
                continue;
            }
            // Accepts numbers such as "1.0", "1.1" and "1.1.a", followed by one blank and then
            // text. Domain lines pass as well and are picked out below.
            QVERIFY2(QRegularExpression(QStringLiteral("^\\d+\\.\\d+(\\.[a-z])? \\S")).match(all[i]).hasMatch(), qPrintable(all[i]));
            topicLines << all[i];
            if (QRegularExpression(QStringLiteral("^\\d\\.0 ")).match(all[i]).hasMatch())
                domainLines << all[i];
        }
        QCOMPARE(topicLines.size(), lines);
        QCOMPARE(domainLines, domains);
        QVERIFY(all.first() == domains.first());

        // The combined reference must hold each version's text unchanged under its own heading,
        // with 1.1 at the front and an empty line before the 2.0 heading.
        const QString reference = AiPrompts::ccnaTopicsReference();
        const QString heading = QStringLiteral("--- Cisco Solutions (200-301 CCNA) v%1 ---\n").arg(version);
        QVERIFY(reference.contains(heading + text));
        QVERIFY(reference.startsWith(QStringLiteral("CCNA EXAM TOPICS REFERENCE:\n\n--- Cisco Solutions (200-301 CCNA) v1.1 ---\n")));
        QVERIFY(reference.contains(QStringLiteral("\n\n--- Cisco Solutions (200-301 CCNA) v2.0 ---\n")));
    }

    void rotation_data()
    {
        QTest::addColumn<QString>("generator");
        // Expected lines in the order of their first appearance. Model gemini-3.6-flash opens the
        // list and gemini-3.7-flash closes it, so a failure of the latter is what ends a key. The
        // study guide has one line fewer, as no line naming the successful model is expected of
        // it.
        QTest::addColumn<QStringList>("logs");
        QTest::newRow("explanation") << "explanation"
            << QStringList{"🧠 [AiGeneratorService] Attempting explanation generation with key index 0",
                           "🧠 [AiGeneratorService] Attempting explanation with model: gemini-3.6-flash",
                           "⚠️ [AiGeneratorService] Model gemini-3.7-flash failed in generateExplanationForQuestion: RESOURCE_EXHAUSTED",
                           "⚠️ [AiGeneratorService] Key index 0 failed for explanation: RESOURCE_EXHAUSTED",
                           "ℹ️ [AiGeneratorService] Key rate limited, rolling to next key...",
                           "🧠 [AiGeneratorService] Attempting explanation generation with key index 1",
                           "✅ [AiGeneratorService] Generated explanation with model: gemini-3.6-flash",
                           "✅ [AiGeneratorService] Explanation generation succeeded using key index 1"};
        QTest::newRow("language explanation") << "language"
            << QStringList{"🧠 [AiGeneratorService] Attempting language explanation generation with key index 0 for ja",
                           "🧠 [AiGeneratorService] Sending explanation request to model: gemini-3.6-flash",
                           "⚠️ [AiGeneratorService] Model gemini-3.7-flash failed: RESOURCE_EXHAUSTED",
                           "⚠️ [AiGeneratorService] Key index 0 failed for language explanation: RESOURCE_EXHAUSTED",
                           "ℹ️ [AiGeneratorService] Key rate limited, rolling to next key...",
                           "🧠 [AiGeneratorService] Attempting language explanation generation with key index 1 for ja",
                           "✅ [AiGeneratorService] Successfully generated explanation with model: gemini-3.6-flash",
                           "✅ [AiGeneratorService] Language explanation generation succeeded using key index 1"};
        QTest::newRow("study guide") << "guide"
            << QStringList{"🧠 [AiGeneratorService] Attempting generation with key index 0",
                           "🧠 [AiGeneratorService] Attempting LearnEnglish with model: gemini-3.6-flash",
                           "⚠️ [AiGeneratorService] Model gemini-3.7-flash failed in generateLearnEnglishForQuestion: RESOURCE_EXHAUSTED",
                           "⚠️ [AiGeneratorService] Key index 0 failed: RESOURCE_EXHAUSTED",
                           "ℹ️ [AiGeneratorService] Key rate limited, rolling to next key...",
                           "🧠 [AiGeneratorService] Attempting generation with key index 1",
                           "✅ [AiGeneratorService] Generation succeeded using key index 1"};
    }
    // A rate-limited first key runs its whole model list, then the second key answers;
    // each generator sends its own settings.
    void rotation()
    {
        QFETCH(QString, generator);
        QFETCH(QStringList, logs);
        ManualClock clock;
        // With automatic advance the clock moves past each pause by itself, so the test need not
        // step through them.
        clock.setAutoAdvance(true);
        FakeGemini gemini(&clock);
        // An empty model or key in script() stands for any, so key-1 is refused on whichever model
        // is asked and key-2 is answered on the first.
        gemini.script({}, QStringLiteral("key-1"), FakeGemini::status(429, R"({"error":{"status":"RESOURCE_EXHAUSTED"}})"));
        gemini.script({}, QStringLiteral("key-2"), FakeGemini::text(validGuide));
        LogCapture capture;
        AiGeneratorService service = makeService(gemini, clock);
        const Question question = choiceQuestion();
        // The leading :: is needed because the local QString of the same name hides the function.
        // The temporary function, with its copy of the question, lives until the end of this full
        // expression and so outlasts the wait.
        const auto answer = Test::waitFor(::generator(generator, question)(service, {"key-1", "key-2"}));
        QVERIFY(answer);

        // Only expected lines are kept, in the order they were logged. Duplicates go because the
        // second key starts again with the first model and logs the same "Attempting" line;
        // removeDuplicates() keeps the first occurrence, so the order still counts.
        QStringList seen;
        for (const QString &line : capture.messages())
            if (logs.contains(line))
                seen << line;
        seen.removeDuplicates();
        QCOMPARE(seen, logs);
        // Four models refused under key-1 and one answer under key-2 make five calls. A rate limit
        // is therefore not retried on the same model.
        QCOMPARE(gemini.calls().size(), 5);
        // The key must not travel in the URL, nor show up in the console output checked below.
        for (const auto &call : gemini.calls())
            QVERIFY(call.queryKey.isEmpty());
        QVERIFY(!capture.console().join('\n').contains(QStringLiteral("key-1")));

        // The last call is the one key-2 answered. Its single content entry has no role and one
        // text part, as this question has no picture.
        const Json &body = gemini.calls().last().body;
        QCOMPARE(body["contents"].size(), size_t(1));
        QVERIFY(!body["contents"][0].contains("role"));
        const Json &parts = body["contents"][0]["parts"];
        QCOMPARE(parts.size(), size_t(1));
        const QString prompt = toQString(parts[0]["text"].get<std::string>());
        QCOMPARE(body["generationConfig"]["temperature"], 1.0); // thinking family
        // The explanation alone sends a system instruction, and its answer comes back as received.
        // The study guide asks for JSON by a schema, and its answer is turned into the finished
        // text.
        if (generator == QLatin1String("explanation")) {
            QCOMPARE(prompt, AiPrompts::explanationPrompt(question));
            QCOMPARE(toQString(body["systemInstruction"]["parts"][0]["text"].get<std::string>()),
                     AiPrompts::explanationSystemInstruction(question, QStringLiteral("en")));
            QCOMPARE(*answer, QStringLiteral(R"({"grammar_analysis":"G","speedrun_tips":"S","mindmap_markdown":"M"})"));
        } else if (generator == QLatin1String("language")) {
            QCOMPARE(prompt, AiPrompts::languageExplanationPrompt(question, QStringLiteral("ja")));
            QVERIFY(!body.contains("systemInstruction"));
        } else {
            QCOMPARE(prompt, AiPrompts::learnEnglishPrompt(question, translateSite, dictionarySite));
            QVERIFY(!body.contains("systemInstruction"));
            QCOMPARE(body["generationConfig"]["responseMimeType"], "application/json");
            QCOMPARE(body["generationConfig"]["responseSchema"], AiPrompts::learnEnglishSchema());
            QCOMPARE(*answer, AiPrompts::learnEnglishGuide("G", "S", "M"));
        }
    }

    void noKeys()
    {
        ManualClock clock;
        FakeGemini gemini(&clock);
        AiGeneratorService service = makeService(gemini, clock);
        // An empty key list must fail with the fixed message before anything is sent, whichever
        // generator is called.
        for (const QString name : {"explanation", "language", "guide"}) {
            try {
                Test::waitFor(::generator(name, choiceQuestion())(service, {}));
                QFAIL("no failure");
            } catch (const AppError &error) {
                QCOMPARE(error.message(), AiGeneratorService::noKeysMessage);
            }
        }
        QCOMPARE(gemini.peer().requestCount(), 0);
    }

    // The narration script asks for plain spoken English under the user's stored keys.
    void videoScript()
    {
        ManualClock clock;
        clock.setAutoAdvance(true);
        FakeGemini gemini(&clock);
        AiGeneratorService service = makeService(gemini, clock);
        // The store is still empty here, so the first call fails without a request. The same
        // service then succeeds once a key is written, which shows that keys are read at the time
        // of the call and not when the service is built.
        try {
            Test::waitFor(service.generateVideoScriptWithKeys(choiceQuestion()));
            QFAIL("no failure");
        } catch (const AppError &error) {
            QCOMPARE(error.message(), AiGeneratorService::noKeysMessage);
        }
        QCOMPARE(gemini.peer().requestCount(), 0);

        Test::waitFor(m_store->write(ApiKeyService::legacyKey, QStringLiteral("own-key")));
        // The blanks around the scripted answer are trimmed from the script the caller gets.
        gemini.script(QStringLiteral("gemini-3.6-flash"), {}, FakeGemini::text(QStringLiteral(" Welcome to this lesson. ")));
        QCOMPARE(Test::waitFor(service.generateVideoScriptWithKeys(choiceQuestion())),
                 std::optional<QString>(QStringLiteral("Welcome to this lesson.")));
        const auto &call = gemini.calls().last();
        QCOMPARE(call.key, QStringLiteral("own-key"));
        const QString prompt = toQString(call.body["contents"][0]["parts"][0]["text"].get<std::string>());
        QVERIFY(prompt.contains(QStringLiteral("at least three minutes")));
        QVERIFY(prompt.contains(QStringLiteral("no Markdown")));
        // Unlike the numbers in the requirements above, this block is matched as one piece, so the
        // order of question, options, answer and explanation is fixed, as are the line feeds
        // between them.
        QVERIFY(prompt.contains(QStringLiteral("Question: Which device forwards frames?\nOptions and answer:\nA. Hub\nB. Switch\n\n"
                                               "Correct Answer: 1\n\nExplanation: Switches forward frames.\n")));
    }

    void modelLoop_data()
    {
        QTest::addColumn<QString>("generator");
        QTest::addColumn<QString>("firstModel");  // what gemini-3.6-flash does
        // One word for the reply of the first model; modelLoop() turns it into a response. The
        // second model always gives the valid guide, so a row ends in success.
        QTest::addColumn<QList<int>>("gaps");     // ms between successive calls
        QTest::addColumn<QStringList>("models");  // models asked, one entry per attempt
        QTest::addColumn<QString>("log");         // a line that must be logged
        const QString first = QStringLiteral("gemini-3.6-flash");
        const QString second = QStringLiteral("gemini-3.1-pro-preview");
        // An empty answer is still a finished reply, so the next model is asked with no pause: the
        // gap is 0 ms.
        QTest::newRow("explanation: empty answer moves on at once") << "explanation" << "blank" << QList<int>{0}
            << QStringList{first, second} << "✅ [AiGeneratorService] Generated explanation with model: gemini-3.1-pro-preview";
        QTest::newRow("language: empty answer moves on at once") << "language" << "blank" << QList<int>{0}
            << QStringList{first, second} << "✅ [AiGeneratorService] Successfully generated explanation with model: gemini-3.1-pro-preview";
        // A broken connection costs the explanation only the 600 ms pause before the next model.
        QTest::newRow("explanation: no retry after a broken reply") << "explanation" << "garbage" << QList<int>{600}
            << QStringList{first, second} << "ℹ️ [AiGeneratorService] Falling back to next model: gemini-3.1-pro-preview";
        // Here the first model gets a second attempt: calls at 0, 2000 and 2600 ms give the gaps
        // 2000 and 600.
        QTest::newRow("language: a broken reply is sent again after 2 s") << "language" << "garbage" << QList<int>{2000, 600}
            << QStringList{first, first, second} << "⚠️ [AiGeneratorService] HTTP network attempt 2 for gemini-3.6-flash failed: ";
        QTest::newRow("guide: a broken reply is sent again after 2 s") << "guide" << "garbage" << QList<int>{2000, 600}
            << QStringList{first, first, second} << "⚠️ [AiGeneratorService] HTTP attempt 1 failed for gemini-3.6-flash: ";
        // The reply arrived whole and only its content is unusable, so the same model is not asked
        // again, in contrast to the row above.
        QTest::newRow("guide: not JSON moves on after 600 ms") << "guide" << "notjson" << QList<int>{600}
            << QStringList{first, second} << "⚠️ [AiGeneratorService] Model gemini-3.6-flash failed in generateLearnEnglishForQuestion: ";
        QTest::newRow("guide: a JSON list is no guide") << "guide" << "list" << QList<int>{600}
            << QStringList{first, second} << "⚠️ [AiGeneratorService] Model gemini-3.6-flash failed in generateLearnEnglishForQuestion: ";
        // The fragment leaves out the start of the line; contains() looks for it within a message.
        // The explanation logs the error body after the status.
        QTest::newRow("explanation: 400 names the body") << "explanation" << "400" << QList<int>{600}
            << QStringList{first, second}
            << "failed in generateExplanationForQuestion: Gemini API Error: 400 - {\"error\":{\"message\":\"scripted\"}}";
        QTest::newRow("language: 400 without the body") << "language" << "400" << QList<int>{600}
            << QStringList{first, second} << "⚠️ [AiGeneratorService] Model gemini-3.6-flash failed: Gemini API Error: 400";
    }
    void modelLoop()
    {
        QFETCH(QString, generator);
        QFETCH(QString, firstModel);
        QFETCH(QList<int>, gaps);
        QFETCH(QStringList, models);
        QFETCH(QString, log);
        ManualClock clock;
        clock.setAutoAdvance(true);
        FakeGemini gemini(&clock);
        // The general answer applies to any model and key. The script for gemini-3.6-flash added
        // below is the more specific one and takes precedence for that model.
        gemini.script({}, {}, FakeGemini::text(validGuide));
        // Bytes no HTTP parser takes: the connection fails before any reply. (A silent
        // close is sent again by the network stack itself when the connection was reused.)
        FakeResponse first = FakeResponse::garbage();
        // Garbage is the starting value, so a "garbage" row passes through none of these branches.
        if (firstModel == QLatin1String("blank"))
            first = FakeGemini::text(QStringLiteral("   "));
        else if (firstModel == QLatin1String("notjson"))
            first = FakeGemini::text(QStringLiteral("Here is your guide: G"));
        else if (firstModel == QLatin1String("list"))
            first = FakeGemini::text(QStringLiteral("[1, 2]"));
        else if (firstModel == QLatin1String("400"))
            first = FakeGemini::status(400);
        gemini.script(QStringLiteral("gemini-3.6-flash"), {}, first);
        LogCapture capture;
        AiGeneratorService service = makeService(gemini, clock);
        const auto answer = Test::waitFor(::generator(generator, choiceQuestion())(service, {"k"}));
        QVERIFY(answer);
        // The network stack itself sends a request again at once when the connection
        // breaks before a reply; the service's own attempts are apart in time.
        QStringList attempts;
        // A call counts as a new attempt if its fake time or its model differs from the last one
        // kept. Calls to one model at 0, 0 and 2000 ms thus become two attempts, because a resend
        // by the network stack happens at the same fake time.
        QList<qint64> times;
        for (const auto &call : gemini.calls()) {
            if (times.isEmpty() || times.last() != call.at || attempts.last() != call.model) {
                attempts << call.model;
                times << call.at;
            }
        }
        // This comparison guards the loop after it: a row lists one gap fewer than models, so once
        // the sizes agree times[i + 1] exists.
        QCOMPARE(attempts, models);
        for (qsizetype i = 0; i < gaps.size(); ++i)
            QCOMPARE(times[i + 1] - times[i], gaps[i]);
        QVERIFY2(capture.contains(log), qPrintable(capture.messages().join('\n')));
    }

    // On the last model the failure reaches the caller.
    void lastModelFailure_data()
    {
        QTest::addColumn<QString>("generator");
        QTest::addColumn<QString>("answer");
        // An empty message means that only the failure itself is checked and not its wording, as
        // for text the JSON parser rejects.
        QTest::addColumn<QString>("message");
        QTest::newRow("guide not JSON") << "guide" << "not json" << "";
        // A quoted string is valid JSON, so it gets past the parser and is refused by the later
        // check for an object.
        QTest::newRow("guide a JSON text") << "guide" << "\"text\"" << "The study guide answer is not a JSON object";
        QTest::newRow("503 everywhere") << "language" << "503" << "UNAVAILABLE";
    }
    void lastModelFailure()
    {
        QFETCH(QString, generator);
        QFETCH(QString, answer);
        QFETCH(QString, message);
        ManualClock clock;
        clock.setAutoAdvance(true);
        FakeGemini gemini(&clock);
        // The same bad answer is given for all models, so there is no later model to recover with
        // and the exception has to reach the caller.
        gemini.script({}, {}, answer == QLatin1String("503") ? FakeGemini::status(503) : FakeGemini::text(answer));
        AiGeneratorService service = makeService(gemini, clock);
        try {
            Test::waitFor(::generator(generator, choiceQuestion())(service, {"k"}));
            QFAIL("no failure");
        } catch (const AppError &error) {
            if (!message.isEmpty())
                QCOMPARE(error.message(), message);
        }
        // With one key, each of the four models is asked once; neither a 503 nor an unusable text
        // is tried again on the same model.
        QCOMPARE(gemini.calls().size(), 4);
    }

    void everyModelSilentGivesNothing()
    {
        ManualClock clock;
        clock.setAutoAdvance(true);
        FakeGemini gemini(&clock);
        // A reply without candidates is not an error, so the result is an empty optional rather
        // than an exception. The service still moves on to the second key: four models times two
        // keys make eight calls.
        gemini.script({}, {}, FakeGemini::noCandidates());
        AiGeneratorService service = makeService(gemini, clock);
        QCOMPARE(Test::waitFor(service.generateExplanationWithKeys(choiceQuestion(), "en", {"a", "b"})), std::optional<QString>());
        QCOMPARE(gemini.calls().size(), 8);
    }

    // 45 s per request on the injected timers; the explanation moves on 600 ms later.
    void silentModelTimesOut()
    {
        ManualClock clock;
        // The clock doesn't advance by itself here, because the test has to stop just short of the
        // limit.
        FakeGemini gemini(&clock);
        gemini.script(QStringLiteral("gemini-3.6-flash"), {}, FakeGemini::silence());
        LogCapture capture;
        AiGeneratorService service = makeService(gemini, clock);
        // A QCoro task starts running when it is called, so the request goes out while the test
        // keeps control. Waiting for it to reach the peer makes sure the limit is counted from
        // before the clock is moved.
        auto task = service.generateExplanationForQuestion(choiceQuestion(), QStringLiteral("en"), QStringLiteral("k"));
        QVERIFY(gemini.peer().waitForRequests(1));
        // One millisecond short of 45 s nothing may have failed yet. The short real wait lets
        // pending events run, so that an early timeout would show up in the log.
        clock.advance(44'999ms);
        QTest::qWait(20);
        QVERIFY(!capture.contains(QStringLiteral("failed in generateExplanationForQuestion")));
        clock.advance(1ms);
        // The failure has to be logged before time moves on, since the 600 ms pause begins only
        // after it. Advancing earlier could pass before there is anyone waiting.
        QTRY_VERIFY(capture.contains(
            QStringLiteral("⚠️ [AiGeneratorService] Model gemini-3.6-flash failed in generateExplanationForQuestion: ")));
        clock.advance(600ms);
        QCOMPARE(Test::waitFor(task), std::optional<QString>(QStringLiteral("answer from gemini-3.1-pro-preview")));
        // 45000 ms for the limit plus 600 ms for the pause.
        QCOMPARE(gemini.calls()[1].at - gemini.calls()[0].at, 45'600);
    }

    void guideText_data()
    {
        QTest::addColumn<QString>("answer");
        QTest::addColumn<QString>("guide");
        const QString head = QStringLiteral("⚠️ [從考題中學習英文，AI，有時可能會出錯。]\n\n### 📚 [說文解字]\n");
        // Each member is trimmed by itself before it is placed under its heading.
        QTest::newRow("all three trimmed")
            << R"({"grammar_analysis":" G\n","speedrun_tips":"S","mindmap_markdown":"M "})"
            << head + "G\n\n### ⚡ [刷題高手]\nS\n\n### 🗺️ [心智圖]\nM";
        // A missing member counts as empty text. Its heading stays, and the empty body between the
        // line feeds leaves three of them in a row.
        QTest::newRow("speedrun_tips missing") << R"({"grammar_analysis":"G","mindmap_markdown":"M"})"
                                               << head + "G\n\n### ⚡ [刷題高手]\n\n\n### 🗺️ [心智圖]\nM";
        // The links are repaired inside the finished guide. The last section is empty and the end
        // of the text is trimmed, so no line feed follows its heading.
        QTest::newRow("links repaired")
            << "{\"grammar_analysis\":\"[🔊](tts://speak?text=a b)\",\"speedrun_tips\":\"\",\"mindmap_markdown\":\"\"}"
            << head + "[🔊](tts://speak?text=a%20b)\n\n### ⚡ [刷題高手]\n\n\n### 🗺️ [心智圖]";
    }
    void guideText()
    {
        QFETCH(QString, answer);
        QFETCH(QString, guide);
        ManualClock clock;
        clock.setAutoAdvance(true);
        FakeGemini gemini(&clock);
        // Scripted for any model, so the first one asked already delivers the guide.
        gemini.script({}, {}, FakeGemini::text(answer));
        AiGeneratorService service = makeService(gemini, clock);
        QCOMPARE(Test::waitFor(service.generateLearnEnglishWithKeys(choiceQuestion(), {"k"})), std::optional<QString>(guide));
    }

    // A model's answer of 1 MB of brackets and parentheses passes every step over it
    // (text extraction, the guide, link repair, merging) in one pass each.
    void hostileAnswers_data()
    {
        QTest::addColumn<QString>("text");
        QTest::addColumn<QString>("fixed"); // after link repair; null: unchanged
        // Measured in UTF-16 units, as QString counts. An emoji takes two, so "[🔊](" has five
        // units and is repeated 209715 times.
        const int size = 1024 * 1024;
        auto repeated = [size](const QString &unit) { return unit.repeated(size / unit.size()); };
        // No link in this row is ever closed, so a search for the closing parenthesis that started
        // over at each opening would read the rest of the text again for each one. Nothing may be
        // changed.
        QTest::newRow("unclosed speech links") << repeated(QStringLiteral("[🔊](")) << QString();
        QTest::newRow("unclosed translation links, nested") << repeated(QStringLiteral("[🌐](a (")) << QString();
        QTest::newRow("nested brackets and parentheses")
            << QString(size / 4, u'[') + QString(size / 4, u'(') + QString(size / 4, u')') + QString(size / 4, u']')
            << QString();
        // Half a million levels of nesting inside one link. The parentheses balance, so the link
        // ends at the very last one, and those in between become %28 and %29.
        const QString deep = QString(size / 2, u'(') + QString(size / 2, u')');
        QTest::newRow("one link around deep nesting")
            << QStringLiteral("[🔊](tts://speak?text=") + deep + QStringLiteral(")")
            << QStringLiteral("[🔊](tts://speak?text=") + QStringLiteral("%28").repeated(size / 2)
                   + QStringLiteral("%29").repeated(size / 2) + QStringLiteral(")");
    }
    void hostileAnswers()
    {
        QFETCH(QString, text);
        QFETCH(QString, fixed);
        ManualClock clock;
        clock.setAutoAdvance(true);
        FakeGemini gemini(&clock);
        // The text is put in as a JSON value, so the service has to extract it from the reply and
        // parse it before it can build the guide.
        gemini.script({}, {}, FakeGemini::text(QString::fromUtf8(dumpJson(Json{{"grammar_analysis", toStd(text)},
                                                                              {"speedrun_tips", "S"},
                                                                              {"mindmap_markdown", "M"}}))));
        AiGeneratorService service = makeService(gemini, clock);
        const std::optional<QString> guide = Test::waitFor(service.generateLearnEnglishWithKeys(choiceQuestion(), {"k"}));
        QVERIFY(guide);
        const QString head = QStringLiteral("⚠️ [從考題中學習英文，AI，有時可能會出錯。]\n\n### 📚 [說文解字]\n");
        const QString tail = QStringLiteral("\n\n### ⚡ [刷題高手]\nS\n\n### 🗺️ [心智圖]\nM");
        // A null "fixed" means the text must come through unchanged apart from trimming. This
        // works because a default QString is null, which an empty one from a literal is not.
        QVERIFY(*guide == head + (fixed.isNull() ? text.trimmed() : fixed) + tail);
        // Merging cuts at the first guide heading, so the old sections go. The notice line stands
        // before that heading and therefore stays, followed by the rule and the new text.
        QCOMPARE(AiGeneratorService::mergeExplanations(QStringLiteral("Intro\n\n") + *guide, QStringLiteral("NEW")),
                 QStringLiteral("Intro\n\n⚠️ [從考題中學習英文，AI，有時可能會出錯。]\n\n---\n\nNEW"));
        // The raw text is merged directly as well; only the end is compared, which shows that the
        // new part was still appended.
        QVERIFY(AiGeneratorService::mergeExplanations(text, QStringLiteral("NEW")).endsWith(QStringLiteral("---\n\nNEW")));
    }

    void images_data()
    {
        QTest::addColumn<QString>("generator");
        // The first model fails and the second answers. The language explanation fetches the
        // picture inside its model loop and so needs two downloads, while the others fetch it once
        // and reuse it.
        QTest::addColumn<int>("downloads");
        QTest::newRow("explanation: once per call") << "explanation" << 1;
        QTest::newRow("language: again for every model") << "language" << 2;
        QTest::newRow("guide: once per call") << "guide" << 1;
    }
    // The first model fails; the picture goes along with both requests.
    void images()
    {
        QFETCH(QString, generator);
        QFETCH(int, downloads);
        ManualClock clock;
        clock.setAutoAdvance(true);
        FakeGemini gemini(&clock);
        gemini.peer().on("GET", "/img/q.png", FakeResponse::text("PNG", 200, "image/png"));
        // The general answer is scripted first and the 400 for gemini-3.6-flash on top of it, so a
        // generator needs exactly two models here.
        gemini.script({}, {}, FakeGemini::text(validGuide));
        gemini.script(QStringLiteral("gemini-3.6-flash"), {}, FakeGemini::status(400));
        Question question = choiceQuestion();
        // The picture is served by the fake's own peer, which lets the test count the downloads.
        question.questionImage = gemini.peer().url(QStringLiteral("/img/q.png")).toString();
        LogCapture capture;
        AiGeneratorService service = makeService(gemini, clock);
        QVERIFY(Test::waitFor(::generator(generator, question)(service, {"k"})));
        QCOMPARE(gemini.peer().requests("GET", QStringLiteral("/img/q.png")).size(), downloads);
        for (const auto &call : gemini.calls()) {
            // The picture part comes ahead of the text part in both requests. Its data is the
            // served body "PNG" in base64, and the MIME type is the one the peer sent.
            const Json &parts = call.body["contents"][0]["parts"];
            QCOMPARE(parts.size(), size_t(2));
            QCOMPARE(parts[0], Json::parse(R"({"inlineData":{"mimeType":"image/png","data":"UE5H"}})"));
            QVERIFY(parts[1].contains("text"));
        }
        // The explanation is the only generator expected to log that a picture was added.
        QCOMPARE(capture.contains(QStringLiteral("🧠 [AiGeneratorService] Added 1 image(s) to multimodal request")),
                 generator == QLatin1String("explanation"));
    }

    void sanitizeAndFixUrls_data()
    {
        QTest::addColumn<QString>("site");
        QTest::addColumn<QString>("text");
        QTest::addColumn<QString>("fixed");
        // The link ends at the parenthesis that balances its opening one, not at the first closing
        // one, so "(brief)" remains part of the text. Inside the rewritten link parentheses are
        // escaped as %28 and %29.
        QTest::newRow("blanks and a parenthesised word")
            << translateSite << "Say [🔊](tts://speak?text=show ip (brief) route) now"
            << "Say [🔊](tts://speak?text=show%20ip%20%28brief%29%20route) now";
        // Decoding first keeps %20 from turning into %2520: the text becomes "what is? it's" and
        // is then encoded once. The apostrophe is left alone.
        QTest::newRow("escapes decoded once, then encoded")
            << translateSite << "[🔊](tts://speak?text=what%20is%3F it's)" << "[🔊](tts://speak?text=what%20is%3F%20it's)";
        // All that follows the first marker is text, so a second marker is encoded along with it.
        QTest::newRow("text before the marker kept, later markers joined")
            << translateSite << "[🔊](x tts://speak?text=a tts://speak?text=b)"
            << "[🔊](x tts://speak?text=a%20tts%3A%2F%2Fspeak%3Ftext%3Db)";
        QTest::newRow("speech link without marker untouched") << translateSite << "[🔊](a b)" << "[🔊](a b)";
        // %2F is decoded to a slash and encoded again, so it can't be mistaken for a part of the
        // address. Missing parameters get the values en, zh-TW and translate.
        QTest::newRow("translation: %2F kept escaped, missing sl/tl/op filled")
            << translateSite << "[🌐](https://translate.example/?text=a%2Fb c)"
            << "[🌐](https://translate.example/?sl=en&tl=zh-TW&text=a%2Fb%20c&op=translate)";
        // The link is put together anew in the order sl, tl, text, op, whatever order it came in,
        // and the given values are kept.
        QTest::newRow("translation: given parameters kept, + is a blank")
            << translateSite << "[🌐](https://translate.example/?op=x&tl=ja&sl=fr&text=a+b(c))"
            << "[🌐](https://translate.example/?sl=fr&tl=ja&text=a%20b%28c%29&op=x)";
        QTest::newRow("translation: no text") << translateSite << "[🌐](https://translate.example/)"
                                              << "[🌐](https://translate.example/?sl=en&tl=zh-TW&text=&op=translate)";
        // Only links to the configured site are rewritten; for another host even the blank stays.
        QTest::newRow("translation elsewhere untouched") << translateSite << "[🌐](https://other.example/?text=a b)"
                                                         << "[🌐](https://other.example/?text=a b)";
        // An invalid escape leaves the whole link as it was, including the blank that would
        // otherwise be encoded. The next two rows do the same for an incomplete UTF-8 sequence and
        // a lone percent sign.
        QTest::newRow("%zz unchanged") << translateSite << "[🔊](tts://speak?text=100%zz x)" << "[🔊](tts://speak?text=100%zz x)";
        QTest::newRow("%C3 alone unchanged") << translateSite << "[🔊](tts://speak?text=caf%C3 x)" << "[🔊](tts://speak?text=caf%C3 x)";
        QTest::newRow("% at the end unchanged") << translateSite << "[🌐](https://translate.example/?text=a%)"
                                                << "[🌐](https://translate.example/?text=a%)";
        // With no site configured there is nothing to compare a translation link with, so none is
        // touched.
        QTest::newRow("empty translation site: links as they are")
            << "" << "[🌐](https://translate.example/?text=a b)" << "[🌐](https://translate.example/?text=a b)";
        QTest::newRow("dictionary links untouched") << translateSite << "[📖](https://dict.example/a b (c))"
                                                    << "[📖](https://dict.example/a b (c))";
        // The inner parenthesis opens but nothing closes, so this is not a link and remains plain
        // text.
        QTest::newRow("unmatched link stays text") << translateSite << "see [🌐](https://translate.example/?text=a (b"
                                                   << "see [🌐](https://translate.example/?text=a (b";
        QTest::newRow("empty") << translateSite << "" << "";
    }
    void sanitizeAndFixUrls()
    {
        QFETCH(QString, site);
        QFETCH(QString, text);
        QFETCH(QString, fixed);
        ManualClock clock;
        FakeGemini gemini(&clock);
        // The repair works on the text alone and the fake gets no script; it is there because
        // makeService() needs its address.
        AiGeneratorService service = makeService(gemini, clock, site);
        QCOMPARE(service.sanitizeAndFixUrls(text), fixed);
    }

    void mergeExplanations_data()
    {
        QTest::addColumn<QString>("existing");
        QTest::addColumn<QString>("merged");
        // Headings may differ in level, brackets and emoji, and each of these spellings marks the
        // start of the old guide. The blanks before "Intro text" are trimmed in the result.
        for (const char *heading : {"### 📚 [說文解字]", "### 📚 說文解字", "## 📚 [說文解字]", "### [說文解字]", "### ⚡ [刷題高手]",
                                    "### 🗺️ [心智圖]"})
            QTest::newRow(heading) << QStringLiteral("  Intro text\n\n%1\nold guide").arg(QString::fromUtf8(heading))
                                   << "Intro text\n\n---\n\nNEW";
        // Position in the text decides, not the kind of heading: the cut is made at ⚡ because it
        // comes before 📚 here, and so "x" goes too.
        QTest::newRow("the earliest heading wins") << "A\n### ⚡ [刷題高手]\nx\n### 📚 [說文解字]\ny" << "A\n\n---\n\nNEW";
        // The rule left over from an earlier merge is removed before a new one is added, so
        // repeated merging does not pile them up.
        QTest::newRow("a trailing --- is dropped") << "Intro\n\n---\n\n### 📚 [說文解字]\nold" << "Intro\n\n---\n\nNEW";
        QTest::newRow("no guide yet") << "Intro" << "Intro\n\n---\n\nNEW";
        // Without any text in front, the result starts with the rule itself and has no leading
        // blank lines.
        QTest::newRow("empty explanation") << "" << "---\n\nNEW";
    }
    void mergeExplanations()
    {
        QFETCH(QString, existing);
        QFETCH(QString, merged);
        // The new part is passed with a final line feed, which must be gone from the merged text.
        QCOMPARE(AiGeneratorService::mergeExplanations(existing, QStringLiteral("NEW\n")), merged);
    }
};

SIMTRIAL_TEST_SUITE(AiGenerationTest);
#include "ai_generation_test.moc"
