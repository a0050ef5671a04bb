/*
 * Checks which of three places answers a tutor question (the agent backend, cloud Gemini or the
 * on-device model) and what the user reads when none can. Before each test, init() builds loopback
 * servers and fakes, and makeService() wires them into a service. A test then sets the switches
 * (online, model active, agent enabled, key stored), asks, and compares the answer, the log and
 * the number of requests that reached each server. Further tests cover the on-device prompt, the
 * registration of an old model file and translation.
 */
#include "core/clock.h"
#include "core/preference_store.h"
#include "core/secure_store.h"
#include "platform/on_device/local_model_runtime.h"
#include "services/adk_client_service.h"
#include "services/ai_generator_service.h"
#include "services/api_key_service.h"
#include "services/connectivity.h"
#include "services/gemma_local_service.h"
#include "support/fake_gemini.h"
#include "support/fake_peer.h"
#include "support/log_capture.h"
#include "support/test_main.h"
#include "support/wait_for.h"

#include <QFile>
#include <QTemporaryDir>
#include <QTest>

using namespace std::chrono_literals;

namespace {

// Offline is played as a failing lookup, which Connectivity reports as offline. The counter lets a
// test check how often the network was probed.
class FakeLookup : public HostLookup {
public:
    bool online = true;
    int lookups = 0;
    QCoro::Task<QList<QHostAddress>> lookup(QString) override
    {
        ++lookups;
        if (!online)
            throw NetworkError(QStringLiteral("Failed host lookup"));
        co_return QList<QHostAddress>{QHostAddress(QStringLiteral("192.0.2.1"))};
    }
};

// An on-device runtime that records what reaches the model.
class FakeRuntime : public OnDeviceRuntime {
public:
    struct Chat : OnDeviceChat {
        // The chat writes into its runtime through a reference, so the runtime must outlive every
        // chat it creates.
        FakeRuntime &runtime;
        explicit Chat(FakeRuntime &r) : runtime(r) {}
        QCoro::Task<void> addQueryChunk(QString text, bool isUser) override
        {
            // The role is put in front of the text, so a test can compare sender, content and
            // order as one list of strings.
            runtime.received << (isUser ? QStringLiteral("user: ") : QStringLiteral("model: ")) + text;
            co_return;
        }
        QCoro::Task<OnDeviceResponse> generateChatResponse() override
        {
            // The flag says whether the response is text. When it is false the service has to
            // report a wrong type, even though a string is present.
            co_return OnDeviceResponse{runtime.textAnswers, QStringLiteral("device answer")};
        }
    };

    bool active = false;
    bool textAnswers = true;
    QStringList installedFiles;
    QStringList received;

    QCoro::Task<bool> hasActiveModel() override { co_return active; }
    QCoro::Task<bool> isModelInstalled(QString) override { co_return false; }
    QCoro::Task<void> installFromNetwork(QUrl, Progress) override { co_return; }
    // Registering a file also makes the model active, so a chat can be created afterwards; the
    // recorded path shows which file was registered.
    QCoro::Task<void> installFromFile(QString path) override
    {
        installedFiles << path;
        active = true;
        co_return;
    }
    QCoro::Task<void> uninstallModel(QString) override { co_return; }
    QCoro::Task<void> clearActiveModel() override { co_return; }
    QCoro::Task<std::shared_ptr<OnDeviceChat>> createChat() override
    {
        // This exception's message ends up in the text the user reads, and onDeviceFailures()
        // compares it word for word.
        if (!active)
            throw StateError(QStringLiteral("No model"));
        co_return std::make_shared<Chat>(*this);
    }
};

// Roles follow the position: even indexes are the user, odd ones the model. A list with an even
// number of texts therefore ends with a model message.
Json conversationOf(const QStringList &texts)
{
    Json messages = Json::array();
    for (int i = 0; i < texts.size(); ++i)
        messages.push_back(Json{{"role", i % 2 == 0 ? "user" : "model"}, {"text", toStd(texts[i])}});
    return messages;
}

} // namespace

// The tutor routing and the on-device model with fakes for the online test, the
// runtime and the agent switch; the agent backend and Gemini are loopback fakes.
class GemmaLocalServiceTest : public QObject {
    Q_OBJECT

    ManualClock m_clock;
    std::unique_ptr<FakeGemini> m_gemini;
    std::unique_ptr<FakePeer> m_agent;
    std::unique_ptr<AiGeneratorService> m_generator;
    std::unique_ptr<AdkClientService> m_adk;
    std::shared_ptr<FakeLookup> m_lookup;
    std::unique_ptr<Connectivity> m_connectivity;
    std::shared_ptr<FakeRuntime> m_runtime;
    std::shared_ptr<MemorySecureStore> m_store;
    std::shared_ptr<SecureStore> m_previousStore;
    std::unique_ptr<QTemporaryDir> m_documents;
    bool m_adkEnabled = true;

    // The service receives plain pointers to the fixture's objects, so it must be gone before
    // init() replaces them for the next row; the tests keep it in a local variable for that
    // reason.
    std::unique_ptr<GemmaLocalService> makeService()
    {
        GemmaLocalService::Dependencies deps;
        deps.runtime = m_runtime;
        deps.connectivity = m_connectivity.get();
        deps.agent = m_adk.get();
        deps.generator = m_generator.get();
        // Reads the member when asked, not when the service is built, so a change to the flag
        // takes effect on an existing service as well.
        deps.isCloudRunEnabled = [this]() -> QCoro::Task<bool> { co_return m_adkEnabled; };
        deps.documentsDir = m_documents->path();
        return std::make_unique<GemmaLocalService>(deps);
    }
    // Waits for the write to finish, so the key is readable before the service is asked anything.
    void setKey(const QString &key) { Test::waitFor(m_store->write(ApiKeyService::legacyKey, key)); }

private Q_SLOTS:
    // Runs before every test function and every data row, so no row sees another's calls or keys.
    // The order matters: the generator needs the Gemini server's address, the agent client needs
    // the agent server's, and the connectivity test needs the lookup.
    void init()
    {
        m_clock.setAutoAdvance(true);
        m_gemini = std::make_unique<FakeGemini>(&m_clock);
        m_agent = std::make_unique<FakePeer>();
        m_generator = std::make_unique<AiGeneratorService>(
            AiGeneratorService::Dependencies{nullptr, &m_clock, &m_clock, m_gemini->baseUrl()});
        AdkClientService::Options options;
        options.baseUrl = m_agent->origin();
        // The agent is called without an identity token, since the loopback server asks for none.
        options.idToken = []() -> QCoro::Task<std::optional<QString>> { co_return std::nullopt; };
        m_adk = std::make_unique<AdkClientService>(options);
        m_lookup = std::make_shared<FakeLookup>();
        m_connectivity = std::make_unique<Connectivity>(m_lookup, QStringLiteral("example.org"), &m_clock);
        m_runtime = std::make_shared<FakeRuntime>();
        m_store = std::make_shared<MemorySecureStore>();
        m_previousStore = SecureStore::setInstance(m_store);
        m_documents = std::make_unique<QTemporaryDir>();
        // One test object serves all the rows, so a row that disabled the agent would otherwise
        // carry over into the next.
        m_adkEnabled = true;
    }
    // Qt Test calls this after a failed test too, so the process-wide store is restored either
    // way.
    void cleanup() { SecureStore::setInstance(m_previousStore); }

    void routing_data()
    {
        QTest::addColumn<QString>("mode");
        QTest::addColumn<bool>("online");
        QTest::addColumn<bool>("hasModel");
        QTest::addColumn<QString>("agent"); // "disabled", "down", "ok", "warn"
        QTest::addColumn<QString>("cloud"); // "ok", "fails", "nokey", "warns" (an answer with a warning sign)
        QTest::addColumn<QString>("answer");
        QTest::addColumn<QString>("logged");
        const QString device = QStringLiteral("device answer");
        const QString cloud = QStringLiteral("answer from gemini-3.6-flash");
        const QString stepError = QStringLiteral("Exception: Cloud inference returned error or empty response");
        const QString warned = QStringLiteral("⚠️ 常見陷阱：Native VLAN 不一致會讓 CDP 報錯。\n## 1. 核心要點");
        // Forced local does not fall back: without a model it answers with a fixed text, although
        // both the agent and the cloud would work.
        QTest::newRow("local without model") << "local" << true << false << "ok" << "ok" << GemmaLocalService::noModelText << "";
        QTest::newRow("local with model") << "local" << true << true << "ok" << "ok" << device
                                          << "🧠 [GemmaLocalService] Forced Local -> Local Gemma...";
        // Forced cloud does not fall back either: offline it reports that, although a model is
        // ready on the device.
        QTest::newRow("cloud offline, model there") << "cloud" << false << true << "ok" << "ok"
                                                    << GemmaLocalService::offlineCloudText << "";
        QTest::newRow("auto offline with model") << "auto" << false << true << "ok" << "ok" << device
                                                 << "🧠 [GemmaLocalService] Offline & Has Model -> Local Gemma...";
        QTest::newRow("auto offline without model") << "auto" << false << false << "ok" << "ok"
                                                    << GemmaLocalService::offlineNoModelText << "";
        QTest::newRow("agent disabled by admin") << "auto" << true << false << "disabled" << "ok" << cloud
            << "ℹ️ [GemmaLocalService] ADK Cloud Run is disabled by admin. Skipping ADK backend...";
        QTest::newRow("agent answers") << "auto" << true << false << "ok" << "ok" << "agent answer"
                                       << "✅ [GemmaLocalService] ADK 2.0 response received successfully.";
        // The health request is answered with 503, which is enough to move on to the cloud.
        QTest::newRow("agent down: cloud") << "auto" << true << false << "down" << "ok" << cloud
                                           << "🧠 [GemmaLocalService] Online -> Trying Cloud Gemma API...";
        // The longest path: the agent's reply starts with a warning sign and is rejected, the
        // cloud call fails, and the model on the device answers last.
        QTest::newRow("agent warns, cloud fails, model answers") << "auto" << true << true << "warn" << "fails" << device
            << "🧠 [GemmaLocalService] Falling back to Local Gemma Model...";
        // The expected log text stops at the colon, because the error that follows it is not fixed
        // here; the check looks for a part of the log.
        QTest::newRow("no key, no model") << "auto" << true << false << "down" << "nokey" << GemmaLocalService::noKeyText
                                          << "⚠️ [GemmaLocalService] Cloud inference failed, checking fallback: ";
        // In "auto" the failure text ends with a hint. The forced cloud row further down expects
        // the same prefix and error without it.
        QTest::newRow("cloud fails, no model")
            << "auto" << true << false << "disabled" << "fails"
            << GemmaLocalService::cloudFailedPrefix + stepError + GemmaLocalService::cloudFailedHint << "";
        QTest::newRow("forced cloud answers") << "cloud" << true << true << "ok" << "ok" << cloud
                                              << "🧠 [GemmaLocalService] Forced Cloud -> Trying Cloud Gemma API...";
        // A model is active here, yet the missing key is reported: forced cloud does not use the
        // device as a way out.
        QTest::newRow("forced cloud without key") << "cloud" << true << true << "ok" << "nokey"
                                                  << GemmaLocalService::noKeyText << "❌ [GemmaLocalService] Forced Cloud failed: ";
        QTest::newRow("forced cloud fails") << "cloud" << true << true << "ok" << "fails"
                                            << GemmaLocalService::cloudFailedPrefix + stepError << "";
        // A warning inside a model's answer is part of the answer.
        QTest::newRow("cloud answer with a warning sign") << "auto" << true << true << "disabled" << "warns" << warned
                                                          << "🧠 [GemmaLocalService] Online -> Trying Cloud Gemma API...";
        QTest::newRow("forced cloud answer with a warning sign") << "cloud" << true << false << "ok" << "warns" << warned
                                                                << "";
    }
    void routing()
    {
        QFETCH(QString, mode);
        QFETCH(bool, online);
        QFETCH(bool, hasModel);
        QFETCH(QString, agent);
        QFETCH(QString, cloud);
        QFETCH(QString, answer);
        QFETCH(QString, logged);
        m_lookup->online = online;
        m_runtime->active = hasModel;
        m_adkEnabled = agent != QLatin1String("disabled");
        // The health status alone separates "down" (503) from the other agent states (200). The
        // chat route below is set up in every row, so skipping it is the service's own decision.
        m_agent->on("GET", "/health", FakeResponse::json(Json::object(), agent == QLatin1String("down") ? 503 : 200));
        m_agent->on("POST", "/api/v1/chat",
                    FakeResponse::chunked("text/event-stream")
                        .chunk(agent == QLatin1String("warn") ? "data: {\"text\":\"⚠️ busy\"}\n"
                                                              : "data: {\"text\":\"agent answer\"}\n"));
        // Leaving the store empty is what makes a "nokey" row.
        if (cloud != QLatin1String("nokey"))
            setKey(QStringLiteral("key-1"));
        // Without a script the Gemini server gives its default answer, which is what the "ok" rows
        // expect. A 400 makes the call fail.
        if (cloud == QLatin1String("fails"))
            m_gemini->script({}, {}, FakeGemini::status(400));
        // The server sends the expected answer itself, so the service has to hand it on unchanged,
        // warning sign included.
        if (cloud == QLatin1String("warns"))
            m_gemini->script({}, {}, FakeGemini::text(answer));
        // The capture starts before the service is made and asked, so no log line of the request
        // is missed.
        LogCapture logs;
        auto service = makeService();
        GemmaLocalService::TutorOptions options;
        options.tutorMode = mode;
        const QString got = Test::waitFor(service->getExplanationTutor(conversationOf({"Explain OSPF"}), "sys", options));
        QCOMPARE(got, answer);
        if (!logged.isEmpty())
            QVERIFY2(logs.contains(logged), qPrintable(logs.messages().join('\n')));
        // The network is probed exactly once per question, in forced local mode too.
        QCOMPARE(m_lookup->lookups, 1);
        // When the device or a fixed text answers, neither server may see a request, and that
        // includes the agent's health check.
        if (mode == QLatin1String("local") || !online) {
            QCOMPARE(m_gemini->calls().size(), 0);
            QCOMPARE(m_agent->requestCount(), 0);
        }
        // A disabled agent and the forced cloud mode must skip the agent entirely, not merely
        // ignore its reply.
        if (agent == QLatin1String("disabled") || mode == QLatin1String("cloud"))
            QCOMPARE(m_agent->requestCount(), 0);
    }

    // Six messages reach the runtime as the instruction and the last four, cut.
    void onDevicePrompt()
    {
        m_runtime->active = true;
        auto service = makeService();
        // Both long texts exceed their limits: an earlier message is cut to 250 characters and the
        // last one to 1800, each followed by "...".
        const QString longEarlier(300, QLatin1Char('e'));
        const QString longLast(2000, QLatin1Char('l'));
        // The last four of the six messages are the long earlier one, the empty one, "m5" and the
        // long last one. The empty one is dropped and "m2" does not move up in its place, so three
        // messages follow the instruction. With no instruction given, the default one is used.
        const QString got = Test::waitFor(service->getExplanationTutor(
            conversationOf({"m1", "m2", longEarlier, "", "m5", longLast}), QString(), {std::nullopt, std::nullopt, "local"}));
        QCOMPARE(got, QStringLiteral("device answer"));
        QCOMPARE(m_runtime->received, (QStringList{QStringLiteral("user: System instruction: ") +
                                                       GemmaLocalService::defaultSystemInstruction,
                                                   QStringLiteral("user: ") + QString(250, QLatin1Char('e')) + "...",
                                                   "user: m5", QStringLiteral("model: ") + longLast.left(1800) + "..."}));
    }

    void explanationBackground_data()
    {
        QTest::addColumn<int>("length");
        QTest::addColumn<bool>("cut");
        QTest::newRow("300 sent whole") << 300 << false;
        QTest::newRow("301 cut") << 301 << true;
    }
    void explanationBackground()
    {
        QFETCH(int, length);
        QFETCH(bool, cut);
        m_runtime->active = true;
        Question question;
        question.title = QStringLiteral("Which protocol?");
        question.options = QStringList{"RIP", "OSPF"};
        question.correctAnswer = Json::array({1, 0});
        // Each repeated character is a single QChar but three bytes in UTF-8, so the limit of 300
        // has to be counted in characters; a cut by bytes would give a different text.
        const QString explanation(length, QChar(u'說'));
        // Both languages are present, and the expected prompt contains the zh-TW text, not the
        // English one.
        question.explanationTexts = Json{{"en", "english"}, {"zh-TW", toStd(explanation)}};
        auto service = makeService();
        // Run first to show that a single inference sends the bare instruction, without any
        // question background.
        Test::waitFor(service->runSingleOfflineInference(QStringLiteral("p"), QStringLiteral("S")));
        QCOMPARE(m_runtime->received.first(), QStringLiteral("user: System instruction: S"));
        // Both calls record into the same list, so it is emptied to make first() mean the tutor's
        // instruction below.
        m_runtime->received.clear();
        Test::waitFor(service->getExplanationTutor(conversationOf({"q"}), QStringLiteral("S"),
                                                   {std::nullopt, question, "local"}));
        // The question's data is appended to the instruction in one message: title, options one
        // per line without letters, the answer array as "[1, 0]", then the explanation. At 300
        // characters it is sent whole; at 301 it becomes the first 300 and "...".
        const QString expected = QStringLiteral("user: System instruction: S\n題目: Which protocol?\n選項:\nRIP\nOSPF\n正確答案: [1, 0]"
                                                "\n詳解背景: ") +
                                 (cut ? explanation.left(300) + "..." : explanation);
        QCOMPARE(m_runtime->received.first(), expected);
    }

    void onDeviceFailures()
    {
        LogCapture logs;
        // No model is active yet, so creating the chat throws. The user's text carries the error
        // with "Exception: " before it, while the log has the bare message.
        auto service = makeService();
        QCOMPARE(Test::waitFor(service->runSingleOfflineInference("p", "s")),
                 QStringLiteral("⚠️ 本地 AI 推理失敗。錯誤: Exception: No model"));
        QVERIFY(logs.contains(QStringLiteral("❌ [GemmaLocalService] Local LiteRT-LM inference failed: No model")));
        m_runtime->active = true;
        // Now a chat can be created but its response is not text, which gets a message of its own
        // and not the general failure.
        m_runtime->textAnswers = false;
        QCOMPARE(Test::waitFor(service->runSingleOfflineInference("p", "s")), QStringLiteral("⚠️ 本地 AI 回傳了非文字類型。"));

        QTemporaryDir dir;
        // The runtime below keeps a pointer to these preferences and works in the temporary
        // folder, so both are declared first and destroyed after it.
        PreferenceStore prefs(dir.filePath(QStringLiteral("prefs.ini")));
        auto local = std::make_shared<LocalModelRuntime>(LocalModelRuntime::Options{&prefs, dir.path(), nullptr, 60s});
        QFile model(dir.filePath(QStringLiteral("m.litertlm")));
        QVERIFY(model.open(QIODevice::WriteOnly));
        model.close();
        // Registering the empty file succeeds, so the failure that follows comes from running the
        // model and not from finding it.
        Test::waitFor(local->installFromFile(model.fileName()));
        GemmaLocalService::Dependencies deps;
        deps.runtime = local;
        deps.documentsDir = QString();
        GemmaLocalService real(deps);
        QCOMPARE(Test::waitFor(real.runSingleOfflineInference("p", "s")),
                 QStringLiteral("⚠️ 本地 AI 推理失敗。錯誤: Exception: On-device inference is not available on this system"));
    }

    void legacyFile_data()
    {
        QTest::addColumn<qint64>("size");
        QTest::addColumn<bool>("registered");
        // 500 × 1024 × 1024 is 524,288,000 bytes. A file of exactly that size is not taken for a
        // model; one byte more is.
        QTest::newRow("exactly 500 MiB") << qint64(524'288'000) << false;
        QTest::newRow("one byte more") << qint64(524'288'001) << true;
    }
    void legacyFile()
    {
        QFETCH(qint64, size);
        QFETCH(bool, registered);
        auto service = makeService();
        // The path is asked from the service, so the file lies exactly where the check will look
        // for it.
        QFile legacy(service->legacyModelPath());
        QVERIFY(legacy.open(QIODevice::WriteOnly));
        QVERIFY(legacy.resize(size)); // sparse
        legacy.close();
        LogCapture logs;
        // The check does more than look: when the runtime has no model, it registers a large
        // enough old file and then reports true. The log rounds the size to two decimals, so the
        // extra byte still reads as 500.00 MB.
        QCOMPARE(Test::waitFor(service->checkModelExists()), registered);
        QCOMPARE(m_runtime->installedFiles, registered ? QStringList{legacy.fileName()} : QStringList{});
        if (registered)
            QVERIFY(logs.contains(QStringLiteral("🧠 [GemmaLocalService] Legacy model file detected (500.00 MB), auto-registering...")));
    }

    void translation_data()
    {
        QTest::addColumn<QString>("locale");
        QTest::addColumn<QString>("language");
        // An English locale asks for Traditional Chinese, not for English.
        QTest::newRow("en") << "en" << "Traditional Chinese (Taiwan)";
        QTest::newRow("ja") << "ja_JP" << "Japanese";
        QTest::newRow("zh_CN") << "zh_CN" << "Simplified Chinese";
    }
    void translation()
    {
        QFETCH(QString, locale);
        QFETCH(QString, language);
        setKey(QStringLiteral("key-1"));
        // The blanks around the answer must be trimmed from the translation that is returned.
        m_gemini->script({}, {}, FakeGemini::text(QStringLiteral("  翻譯  ")));
        auto service = makeService();
        QCOMPARE(Test::waitFor(service->translateText(QStringLiteral("Router"), locale)), QStringLiteral("翻譯"));
        const Json &body = m_gemini->calls().at(0).body;
        // The fixed rules travel in the system instruction, while the target language and the text
        // go into the user prompt, with the text at its very end.
        QCOMPARE(body["systemInstruction"]["parts"][0]["text"], GemmaLocalService::translationSystemText.toStdString());
        const QString prompt = toQString(body["contents"][0]["parts"][0]["text"].get<std::string>());
        QVERIFY(prompt.startsWith(QStringLiteral("Please translate the following IT exam text into ") + language + "."));
        QVERIFY(prompt.endsWith(QStringLiteral("Text to translate:\nRouter")));
    }

    // Whether a translation came back is the call's outcome: a warning sign in the text
    // translated stays in its translation, and a call that failed keeps the text.
    void translationIsTheCallsOutcome_data()
    {
        QTest::addColumn<bool>("fails");
        QTest::addColumn<QString>("text");
        QTest::addColumn<QString>("expected");
        QTest::newRow("a warning sign translated") << false << "⚠️ Native VLAN mismatch" << "⚠️ Native VLAN 不一致";
        QTest::newRow("the call fails") << true << "⚠️ Native VLAN mismatch" << "⚠️ Native VLAN mismatch";
    }
    void translationIsTheCallsOutcome()
    {
        QFETCH(bool, fails);
        QFETCH(QString, text);
        QFETCH(QString, expected);
        // The key is needed in both rows: without it the cloud call could not be the thing whose
        // outcome is tested.
        setKey(QStringLiteral("key-1"));
        if (fails)
            m_gemini->script({}, {}, FakeGemini::status(400));
        else
            m_gemini->script({}, {}, FakeGemini::text(QStringLiteral("⚠️ Native VLAN 不一致")));
        auto service = makeService();
        QCOMPARE(Test::waitFor(service->translateText(text, QStringLiteral("zh_TW"))), expected);
    }

    // With no network and no active model, nothing can translate, so the caller gets its own text
    // back instead of an error message, and the cloud is not tried.
    void translationOfflineWithoutModelKeepsTheText()
    {
        m_lookup->online = false;
        auto service = makeService();
        QCOMPARE(Test::waitFor(service->translateText(QStringLiteral("Switch"), QStringLiteral("ja"))),
                 QStringLiteral("Switch"));
        QCOMPARE(m_gemini->calls().size(), 0);
    }

    // A model registered on this machine's runtime, which has no inference engine,
    // counts as none: "auto" without a key reports the missing key, not a local failure.
    void registeredModelThatCannotInferIsNone()
    {
        PreferenceStore prefs(m_documents->filePath(QStringLiteral("prefs.ini")));
        const QString file = m_documents->filePath(GemmaLocalService::modelFileName);
        QFile model(file);
        QVERIFY(model.open(QIODevice::WriteOnly));
        // A few bytes are enough, because this runtime registers a file without running it.
        model.write("weights");
        model.close();
        auto runtime = std::make_shared<LocalModelRuntime>(
            LocalModelRuntime::Options{&prefs, m_documents->filePath(QStringLiteral("models")), nullptr, {}});
        Test::waitFor(runtime->installFromFile(file));
        m_agent->on("GET", "/health", FakeResponse::json(Json::object(), 503));
        GemmaLocalService::Dependencies deps;
        deps.runtime = runtime;
        deps.connectivity = m_connectivity.get();
        deps.agent = m_adk.get();
        deps.generator = m_generator.get();
        // The agent is switched off, so the answer depends on the cloud and on whether the model
        // counts as usable.
        deps.isCloudRunEnabled = []() -> QCoro::Task<bool> { co_return false; };
        deps.documentsDir = QString();
        GemmaLocalService service(deps);
        // The three checks separate existing from usable: the model is registered, the runtime
        // cannot run it, and so it must not be offered as a fallback.
        QVERIFY(Test::waitFor(service.checkModelExists()));
        QVERIFY(!service.canInfer());
        QVERIFY(!Test::waitFor(service.hasUsableModel()));
        // No key was stored in this test, so the cloud step fails. Were the registered model still
        // counted, the user would read a local inference error in place of the missing-key text.
        GemmaLocalService::TutorOptions options;
        QCOMPARE(Test::waitFor(service.getExplanationTutor(conversationOf({"Explain OSPF"}), "sys", options)),
                 GemmaLocalService::noKeyText);
    }
};

SIMTRIAL_TEST_SUITE(GemmaLocalServiceTest);
#include "gemma_local_service_test.moc"
