/*
 * Tests the cloud AI client at two levels. The static helpers that rewrite model names, build
 * generation settings, tidy a chat and word the expert persona are compared with tables, without a
 * server. Chat calls run whole against a scripted fake: a test scripts replies by model and key,
 * awaits the result, then reads the recorded calls for order, timing and body. Time comes from a
 * manual clock, stepped by hand or advancing by itself. Each test and data row gets its own secure
 * store, because the service reads its model names from the process-wide instance.
 */
#include "core/clock.h"
#include "core/secure_store.h"
#include "services/ai_generator_service.h"
#include "services/local_cache_service.h"
#include "support/fake_gemini.h"
#include "support/log_capture.h"
#include "support/test_main.h"
#include "support/wait_for.h"

#include <QTest>

using namespace std::chrono_literals;

namespace {

// Gives the message list the service takes, in the order of the pairs. Nothing is checked here, so
// a test can pass a conversation that opens with a model turn.
Json chat(std::initializer_list<std::pair<const char *, const char *>> turns)
{
    Json messages = Json::array();
    for (const auto &[role, text] : turns)
        messages.push_back(Json{{"role", role}, {"text", text}});
    return messages;
}

// The order tried when no model names are stored. gemini-2.5-flash stands here under its own name
// although sanitizeModelName turns it into gemini-3.6-flash: stored names go through that rewrite,
// these built-in ones do not.
const QStringList defaultModels{QStringLiteral("gemini-3.6-flash"), QStringLiteral("gemini-3.1-pro-preview"),
                                QStringLiteral("gemini-2.5-flash"), QStringLiteral("gemini-3.7-flash")};

} // namespace

// The cloud client against the Gemini fake on loopback, with fake time for the pauses
// and deadlines and the AI settings in an in-memory secure store.
class AiGeneratorServiceTest : public QObject {
    Q_OBJECT

    std::shared_ptr<MemorySecureStore> m_store;
    std::shared_ptr<SecureStore> m_previousStore;

    AiGeneratorService makeService(FakeGemini &gemini, ManualClock &clock)
    {
        // One clock drives both pauses and deadlines, so advancing it moves them together. It is
        // passed by address, which is why a test declares the clock and the fake before the
        // service and lets them outlive it.
        return AiGeneratorService({nullptr, &clock, &clock, gemini.baseUrl()});
    }

private Q_SLOTS:
    // Qt Test runs this before every test function and every data row, so model names written by
    // one row are gone in the next. setInstance hands back the store it replaces, which cleanup
    // puts in place again.
    void init()
    {
        m_store = std::make_shared<MemorySecureStore>();
        m_previousStore = SecureStore::setInstance(m_store);
    }
    void cleanup() { SecureStore::setInstance(m_previousStore); }

    // Matching ignores case and outer spaces and goes by parts of the name, so the prefix in
    // x-2.5-pro does not matter. Blank, auto and default stand for the default model. A name that
    // fits no rule is only trimmed and keeps its capitals.
    void sanitizeModelName_data()
    {
        QTest::addColumn<QString>("name");
        QTest::addColumn<QString>("result");
        QTest::newRow("2.0 flash") << " Gemini-2.0-Flash-001 " << "gemini-3.6-flash";
        QTest::newRow("1.5 flash") << "gemini-1.5-flash" << "gemini-3.6-flash";
        QTest::newRow("2.0 pro") << "gemini-2.0-pro-exp" << "gemini-3.1-pro-preview";
        QTest::newRow("1.5 pro") << "gemini-1.5-pro" << "gemini-3.1-pro-preview";
        QTest::newRow("2.5 pro") << "gemini-2.5-pro" << "gemini-3.1-pro-preview";
        QTest::newRow("2.5 flash rewritten") << "gemini-2.5-flash" << "gemini-3.6-flash";
        QTest::newRow("bare 2.5 pro") << "x-2.5-pro" << "gemini-3.1-pro-preview";
        QTest::newRow("3.6") << "models/3.6" << "gemini-3.6-flash";
        QTest::newRow("3.7 flash") << "gemini-3.7-flash-lite" << "gemini-3.7-flash";
        QTest::newRow("3.7") << "3.7" << "gemini-3.7-flash";
        QTest::newRow("3.1 pro") << "gemini-3.1-pro" << "gemini-3.1-pro-preview";
        QTest::newRow("3.1") << "v3.1" << "gemini-3.1-pro-preview";
        QTest::newRow("empty") << "   " << "gemini-3.6-flash";
        QTest::newRow("auto") << "auto" << "gemini-3.6-flash";
        QTest::newRow("default") << " DEFAULT " << "gemini-3.6-flash";
        QTest::newRow("other keeps case") << " Gemini-3.8-Flash " << "Gemini-3.8-Flash";
    }
    void sanitizeModelName()
    {
        QFETCH(QString, name);
        QFETCH(QString, result);
        QCOMPARE(AiGeneratorService::sanitizeModelName(name), result);
    }

    // The primary comes first, then the fallback, then the built-in models not yet listed, so none
    // appears twice. With gemini-2.5-pro and gemini-2.0-flash stored, their rewritten names lead
    // and just gemini-2.5-flash and gemini-3.7-flash are left to add.
    void modelList_data()
    {
        QTest::addColumn<QString>("primary");
        QTest::addColumn<QString>("fallback");
        QTest::addColumn<QStringList>("models");
        QTest::newRow("defaults") << QString() << QString() << defaultModels;
        QTest::newRow("old names rewritten")
            << "gemini-2.5-pro" << "gemini-2.0-flash"
            << QStringList{"gemini-3.1-pro-preview", "gemini-3.6-flash", "gemini-2.5-flash", "gemini-3.7-flash"};
        QTest::newRow("unknown names first")
            << "gemini-3.8-flash" << "Custom-Model"
            << QStringList{"gemini-3.8-flash", "Custom-Model", "gemini-3.6-flash", "gemini-2.5-flash",
                           "gemini-3.1-pro-preview", "gemini-3.7-flash"};
    }
    void modelList()
    {
        QFETCH(QString, primary);
        QFETCH(QString, fallback);
        QFETCH(QStringList, models);
        // An empty column leaves the setting absent instead of storing an empty string. Each write
        // is awaited, because the service reads the same store below.
        if (!primary.isEmpty())
            Test::waitFor(SecureStore::instance().write(LocalCacheService::modelKey, primary));
        if (!fallback.isEmpty())
            Test::waitFor(SecureStore::instance().write(LocalCacheService::fallbackModelKey, fallback));
        AiGeneratorService service;
        QCOMPARE(Test::waitFor(service.getEffectiveModelsToTry()), models);
    }

    // The model family decides which fields go out. Gemini 3.6 gets temperature 1.0 although 0.2
    // was asked for, 3.1 pro keeps 0.9, 3.8 gets none, and 2.5 takes a thinking budget in place of
    // a level.
    void generationConfig_data()
    {
        QTest::addColumn<QString>("model");
        QTest::addColumn<double>("temperature"); // negative: none given
        QTest::addColumn<QString>("config");
        QTest::newRow("thinking family forced to 1.0")
            << "gemini-3.6-flash" << 0.2 << R"({"maxOutputTokens":100,"temperature":1.0,"thinkingConfig":{"thinkingLevel":"MEDIUM"}})";
        QTest::newRow("2.5 keeps its temperature")
            << "gemini-2.5-flash" << 0.2 << R"({"maxOutputTokens":100,"thinkingConfig":{"thinkingBudget":-1},"temperature":0.2})";
        QTest::newRow("3.8 has no temperature")
            << "gemini-3.8-flash" << 0.9 << R"({"maxOutputTokens":100,"thinkingConfig":{"thinkingLevel":"MEDIUM"}})";
        QTest::newRow("3.1 pro keeps 0.9, HIGH")
            << "gemini-3.1-pro-preview" << 0.9 << R"({"maxOutputTokens":100,"temperature":0.9,"thinkingConfig":{"thinkingLevel":"HIGH"}})";
        QTest::newRow("other family, no temperature") << "gemma-2" << -1.0 << R"({"maxOutputTokens":100})";
    }
    void generationConfig()
    {
        QFETCH(QString, model);
        QFETCH(double, temperature);
        QFETCH(QString, config);
        AiGeneratorService::GenerationOptions options;
        // Zero is a temperature that can be asked for, so a negative number stands for an unset
        // option.
        if (temperature >= 0)
            options.temperature = temperature;
        options.maxTokens = 100;
        // Compared as text, so the order of the fields counts too: the 2.5 row expects temperature
        // after thinkingConfig, the 3.6 and 3.1 rows before it.
        QCOMPARE(QString::fromUtf8(dumpJson(AiGeneratorService::buildGenerationConfig(model, options))), config);
    }

    // The cleaned list is empty or starts and ends with a user turn. Texts are trimmed and the
    // number 3 becomes the text 3. A missing or unknown role becomes user, and neighbouring user
    // turns are not merged.
    void sanitizeChatHistory_data()
    {
        QTest::addColumn<QString>("messages");
        QTest::addColumn<QString>("clean");
        QTest::newRow("model turns at both ends dropped")
            << R"([{"role":"model","text":"hi"},{"role":"user","text":" q "},{"role":"model","text":"a"},{"role":"user","text":"q2"},{"role":"model","text":"bye"}])"
            << R"([{"role":"user","text":"q"},{"role":"model","text":"a"},{"role":"user","text":"q2"}])";
        QTest::newRow("blank and missing texts dropped, odd roles are users")
            << R"([{"role":"user","text":"  "},{"role":"system"},{"role":"tool","text":3},{"text":"x"}])"
            << R"([{"role":"user","text":"3"},{"role":"user","text":"x"}])";
        QTest::newRow("only blanks") << R"([{"role":"user","text":""},{"role":"model","text":" "}])" << "[]";
    }
    void sanitizeChatHistory()
    {
        QFETCH(QString, messages);
        QFETCH(QString, clean);
        const Json input = parseJson(messages);
        QCOMPARE(QString::fromUtf8(dumpJson(AiGeneratorService::sanitizeChatHistoryForApi(input))), clean);
        // Parsed afresh for the comparison, because the function must leave the caller's
        // conversation as it was.
        QCOMPARE(input, parseJson(messages));
    }

    // Each row shows one source of the persona: the cisco exam id, the topic number, another exam
    // id, a word in the title. aws-saa-c03 becomes AWS SAA C03, upper-cased with spaces for
    // dashes. The locale picks the sentence, while the role and the field stay in English.
    void persona_data()
    {
        QTest::addColumn<QString>("examId");
        QTest::addColumn<QString>("title");
        QTest::addColumn<int>("topic");
        QTest::addColumn<QString>("locale");
        QTest::addColumn<QString>("persona");
        QTest::newRow("cisco in ja") << "cisco-200-301" << "" << 0 << "ja"
            << "あなたは Cisco Networking Solutions 分野の第一人者であり、Cisco Senior Network Expert (holding CCNA, CCNP, "
               "CCIE certifications) です。実務と指導における数十年の経験があり、Cisco enterprise routing, switching, "
               "security, and automation standards に精通しています。";
        QTest::newRow("domain 3 in en") << "" << "What is a VLAN?" << 3 << "en"
            << "You are the leading representative and a Senior Industry Representative and Expert in Domain 3 in the "
               "field of Domain 3. You possess decades of hands-on and training experience, with mastery of "
               "industry-standard fundamentals and methodologies of Domain 3.";
        QTest::newRow("exam id in zh_TW") << "aws-saa-c03" << "" << 0 << "zh_TW"
            << "您是 AWS SAA C03 Exam Domain 領域的領頭代表與 Senior Professional Expert in AWS SAA C03。您擁有數十年的實務與"
               "教學經驗，精通 core principles and best practices of AWS SAA C03。";
        QTest::newRow("kubernetes text in zh_CN") << "" << "Deploy with K8s" << 0 << "zh_CN"
            << "您是 Cloud Native & Container Orchestration 领域的领头代表与 Senior DevOps & Cloud Native Engineer。"
               "您拥有数十年的实务与教学经验，精通 Kubernetes, container orchestration, and microservices architecture patterns。";
    }
    void persona()
    {
        QFETCH(QString, examId);
        QFETCH(QString, title);
        QFETCH(int, topic);
        QFETCH(QString, locale);
        QFETCH(QString, persona);
        Question question;
        question.examId = examId;
        question.title = title;
        question.topic = topic;
        QCOMPARE(AiGeneratorService::getDynamicExpertPersona(question, locale), persona);
    }

    // Keys outside, models inside: 600 ms between models, no pause before the next key.
    void rateLimitedKeyRollsOver()
    {
        ManualClock clock;
        // A pause in the service now moves fake time on instead of blocking, so the chain runs
        // through at once and the pauses can still be read from the call times.
        clock.setAutoAdvance(true);
        FakeGemini gemini(&clock);
        // The empty model name scripts this reply for every model under key-1. key-2 has no
        // script, so the fake gives its usual answer, which names the model asked.
        gemini.script({}, QStringLiteral("key-1"), FakeGemini::status(429, R"({"error":{"status":"RESOURCE_EXHAUSTED"}})"));
        LogCapture logs;
        AiGeneratorService service = makeService(gemini, clock);
        const auto answer = Test::waitFor(service.tutorChatWithKeys({"key-1", "key-2"}, chat({{"user", "Why OSPF?"}}),
                                                                    std::nullopt, std::nullopt, "Be brief."));
        QCOMPARE(answer, std::optional<QString>(QStringLiteral("answer from gemini-3.6-flash")));

        const auto &calls = gemini.calls();
        QCOMPARE(gemini.calledModels(), defaultModels + QStringList{"gemini-3.6-flash"});
        QStringList keys;
        for (const auto &call : calls) {
            keys << call.key;
            QVERIFY(call.queryKey.isEmpty());
        }
        QCOMPARE(keys, (QStringList{"key-1", "key-1", "key-1", "key-1", "key-2"}));
        // Counted from the first call, key-1 is used at 0, 600, 1200 and 1800 ms, and key-2 at
        // 1800 as well.
        for (int i = 1; i < 4; ++i)
            QCOMPARE(calls[i].at - calls[i - 1].at, 600);
        QCOMPARE(calls[4].at, calls[3].at);
        // Looking for the bare word key in the request target catches a query parameter of that
        // name as well as the value of either key.
        for (const auto &request : gemini.peer().requests())
            QVERIFY(!request.target.contains("key"));
        QVERIFY(logs.contains(QStringLiteral("⚠️ [AiGeneratorService] Key index 0 failed for tutorChat: RESOURCE_EXHAUSTED")));
        QVERIFY(logs.contains(QStringLiteral("ℹ️ [AiGeneratorService] Key rate limited, rolling to next key...")));
        // The log tells keys apart by index, 0 for key-1, so the key text itself must not turn up
        // in it.
        QVERIFY(!logs.console().join('\n').contains(QStringLiteral("key-1")));

        const Json &body = calls[0].body;
        // The system text travels in its own field and does not become a turn of the conversation.
        QCOMPARE(body["contents"], Json::parse(R"([{"role":"user","parts":[{"text":"Why OSPF?"}]}])"));
        QCOMPARE(body["systemInstruction"], Json::parse(R"({"parts":[{"text":"Be brief."}]})"));
        QCOMPARE(body["generationConfig"]["maxOutputTokens"], 8192);
    }

    // The first column is a status number as text and picks the scripted reply. Overload is
    // reported by the bare word UNAVAILABLE, whether it comes from status 503 or from the body of
    // a 500. A 400 is reported with its status and raw body.
    void failures_data()
    {
        QTest::addColumn<QString>("failure");
        QTest::addColumn<QString>("message");
        QTest::newRow("400 on every model") << "400" << R"(Gemini API Error: 400 - {"error":{"message":"scripted"}})";
        QTest::newRow("503") << "503" << "UNAVAILABLE";
        QTest::newRow("body says unavailable") << "500" << "UNAVAILABLE";
    }
    // One key: the last model's failure reaches the caller.
    void failures()
    {
        QFETCH(QString, failure);
        QFETCH(QString, message);
        ManualClock clock;
        clock.setAutoAdvance(true);
        FakeGemini gemini(&clock);
        if (failure == QLatin1String("500"))
            gemini.script({}, {}, FakeGemini::status(500, R"({"error":{"status":"UNAVAILABLE"}})"));
        else
            gemini.script({}, {}, FakeGemini::status(failure.toInt()));
        LogCapture logs;
        AiGeneratorService service = makeService(gemini, clock);
        try {
            Test::waitFor(service.tutorChatWithKeys({"k"}, chat({{"user", "q"}}), std::nullopt, std::nullopt, "s"));
            // Reached when the call returns normally; without it a missing exception would go
            // unnoticed.
            QFAIL("no failure");
        } catch (const AppError &error) {
            QCOMPARE(error.message(), message);
        }
        QCOMPARE(gemini.calledModels(), defaultModels);
        if (failure == QLatin1String("400"))
            QVERIFY(logs.contains(QStringLiteral("⚠️ [AiGeneratorService] Trying fallback model: gemini-3.1-pro-preview")));
        QVERIFY(logs.contains(QStringLiteral("❌ [AiGeneratorService] Exception in tutorChat: ") + message));
    }

    void noKeys()
    {
        AiGeneratorService service;
        try {
            Test::waitFor(service.tutorChatWithKeys({}, chat({{"user", "q"}}), std::nullopt, std::nullopt, "s"));
            QFAIL("no failure");
        } catch (const AppError &error) {
            QCOMPARE(error.message(), AiGeneratorService::noKeysMessage);
        }
    }

    // The kind of bad reply decides how far the call falls back. A body that is not JSON costs one
    // model, so key-1 goes on with the next. A reply without usable text costs the whole key: the
    // other three models of key-1 are skipped and key-2 starts at the first model. Blank text
    // counts as a reply and comes back as an empty string.
    void badAnswers_data()
    {
        QTest::addColumn<QString>("answer"); // what key-1's first model answers
        QTest::addColumn<bool>("wholeKey");  // scripted on every model of key-1
        QTest::addColumn<QStringList>("calls");
        QTest::addColumn<QString>("result");
        QTest::newRow("not JSON: next model") << "notjson" << false
            << QStringList{"key-1 gemini-3.6-flash", "key-1 gemini-3.1-pro-preview"} << "answer from gemini-3.1-pro-preview";
        QTest::newRow("no candidates: next key") << "nocandidates" << false
            << QStringList{"key-1 gemini-3.6-flash", "key-2 gemini-3.6-flash"} << "answer from gemini-3.6-flash";
        QTest::newRow("parts not maps: next key") << "oddparts" << false
            << QStringList{"key-1 gemini-3.6-flash", "key-2 gemini-3.6-flash"} << "answer from gemini-3.6-flash";
        QTest::newRow("blank text is an answer") << "blank" << false << QStringList{"key-1 gemini-3.6-flash"} << "";
    }
    void badAnswers()
    {
        QFETCH(QString, answer);
        QFETCH(QStringList, calls);
        QFETCH(QString, result);
        ManualClock clock;
        clock.setAutoAdvance(true);
        FakeGemini gemini(&clock);
        FakeResponse scripted = FakeGemini::notJson();
        if (answer == QLatin1String("nocandidates"))
            scripted = FakeGemini::noCandidates();
        else if (answer == QLatin1String("oddparts"))
            scripted = FakeResponse::json(Json::parse(R"({"candidates":[{"content":{"parts":["x",3]}}]})"));
        else if (answer == QLatin1String("blank"))
            scripted = FakeGemini::text(QStringLiteral("  "));
        // The same model still answers normally under key-2, which the rows that change keys rely
        // on.
        gemini.script(QStringLiteral("gemini-3.6-flash"), QStringLiteral("key-1"), scripted);
        LogCapture logs;
        AiGeneratorService service = makeService(gemini, clock);
        const auto got = Test::waitFor(
            service.tutorChatWithKeys({"key-1", "key-2"}, chat({{"user", "q"}}), std::nullopt, std::nullopt, "s"));
        // An empty string is a result too, so presence is checked apart from the text.
        QVERIFY(got);
        QCOMPARE(*got, result);
        QStringList made;
        for (const auto &call : gemini.calls())
            made << call.key + QLatin1Char(' ') + call.model;
        QCOMPARE(made, calls);
    }

    // The 180 s deadline runs on the injected timers; the next model follows 600 ms later.
    void silentModelTimesOut()
    {
        ManualClock clock;
        FakeGemini gemini(&clock);
        gemini.script(QStringLiteral("gemini-3.6-flash"), {}, FakeGemini::silence());
        LogCapture logs;
        AiGeneratorService service = makeService(gemini, clock);
        auto task = service.tutorChat(QStringLiteral("k"), chat({{"user", "q"}}), std::nullopt, std::nullopt, "s");
        // The request must have reached the fake before time moves, otherwise the deadline might
        // not be running yet and the steps below would not add up to it.
        QVERIFY(gemini.peer().waitForRequests(1));
        clock.advance(179'999ms);
        // A short real wait lets the event loop deliver whatever is due, so a timeout one
        // millisecond early would show in the log.
        QTest::qWait(20);
        QVERIFY(!logs.contains(QStringLiteral("failed in tutorChat")));
        clock.advance(1ms);
        QTRY_VERIFY(logs.contains(QStringLiteral("⚠️ [AiGeneratorService] Model gemini-3.6-flash failed in tutorChat: ")));
        // The failure is logged, but the second model is not asked until the clock has moved
        // through the pause.
        QCOMPARE(gemini.peer().requestCount(), 1);
        clock.advance(600ms);
        QCOMPARE(Test::waitFor(task), std::optional<QString>(QStringLiteral("answer from gemini-3.1-pro-preview")));
        // 180,000 ms up to the timeout plus the 600 ms pause.
        QCOMPARE(gemini.calls()[1].at - gemini.calls()[0].at, 180'600);
    }

    // A custom image replaces the question's own. Without one, the question image comes first and
    // the others follow in order: the empty entry is skipped, and the address is fetched, its
    // bytes PNG becoming UE5H in base64. Outer spaces around the data are trimmed.
    void images_data()
    {
        QTest::addColumn<QString>("customImage");
        QTest::addColumn<QString>("parts"); // the first user turn's parts
        const QString twoMarkers = QStringLiteral("data:image/png;base64,AAA;base64,BBB");
        QTest::newRow("custom image alone, after the text")
            << "data:image/jpeg;base64, QUJD "
            << R"([{"text":"q1"},{"inlineData":{"mimeType":"image/jpeg","data":"QUJD"}}])";
        QTest::newRow("custom image with two markers: split at the first")
            << twoMarkers << R"([{"text":"q1"},{"inlineData":{"mimeType":"image/png","data":"AAA"}}])";
        QTest::newRow("question images, the two-marker one whole")
            << QString()
            << R"([{"text":"q1"},{"inlineData":{"mimeType":"image/png","data":"data:image/png;base64,AAA;base64,BBB"}},)"
               R"({"inlineData":{"mimeType":"image/gif","data":"R0lG"}},{"inlineData":{"mimeType":"image/png","data":"UE5H"}}])";
    }
    void images()
    {
        QFETCH(QString, customImage);
        QFETCH(QString, parts);
        ManualClock clock;
        clock.setAutoAdvance(true);
        FakeGemini gemini(&clock);
        // Served under a type that is not an image type; the part is still expected as image/png.
        gemini.peer().on("GET", "/img/a.png", FakeResponse::text("PNG", 200, "application/octet-stream"));
        Question question;
        question.questionImage = QStringLiteral("data:image/png;base64,AAA;base64,BBB");
        question.images = QStringList{QStringLiteral("data:image/gif;base64, R0lG "), QString(),
                                      gemini.peer().url(QStringLiteral("/img/a.png")).toString()};
        AiGeneratorService service = makeService(gemini, clock);
        // Stays unset for the row without a custom image, so that the question's images are used.
        std::optional<QString> image;
        if (!customImage.isEmpty())
            image = customImage;
        // The opening model turn is dropped, so four turns become three and q1 leads. The images
        // join that first user turn, while q2 carries text alone.
        const Json conversation = chat({{"model", "Hello"}, {"user", "q1"}, {"model", "a1"}, {"user", "q2"}});
        Test::waitFor(service.tutorChat(QStringLiteral("k"), conversation, image, question, "s"));
        const Json contents = gemini.calls().at(0).body["contents"];
        QCOMPARE(contents.size(), size_t(3));
        QCOMPARE(contents[0]["parts"], parseJson(parts));
        QCOMPARE(contents[1], Json::parse(R"({"role":"model","parts":[{"text":"a1"}]})"));
        QCOMPARE(contents[2], Json::parse(R"({"role":"user","parts":[{"text":"q2"}]})"));
    }
};

// The class uses Q_OBJECT inside a source file, so the .moc include has to follow its definition.
SIMTRIAL_TEST_SUITE(AiGeneratorServiceTest);
#include "ai_generator_service_test.moc"
