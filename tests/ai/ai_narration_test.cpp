/*
 * Runs the AI generator service against local fakes and compares its results, its log lines and
 * the requests the fakes received. Before a test function or data row runs, init swaps a memory
 * key store and a fake worker into process-wide slots, and cleanup puts the former ones back. The
 * service reaches the speech addresses through that worker, which receives the wanted address in
 * its request body. Time-dependent code gets a manual clock, so a 15-second limit is tested
 * without waiting it out. Tests that install hosted or realtime database clients clear them as
 * soon as the awaited call ends, before the checks.
 */
#include "core/clock.h"
#include "core/secure_store.h"
#include "platform/realtime_database/rest_realtime_database.h"
#include "platform/supabase_client.h"
#include "services/ai_generator_service.h"
#include "services/api_key_service.h"
#include "services/database_service.h"
#include "services/log_service.h"
#include "services/mongodb_worker_service.h"
#include "services/supabase_service.h"
#include "support/fake_gemini.h"
#include "support/fake_postgrest.h"
#include "support/fake_realtime_database.h"
#include "support/log_capture.h"
#include "support/test_main.h"
#include "support/wait_for.h"

#include <QTest>

using namespace std::chrono_literals;

namespace {

// The speech addresses are not contacted in these tests: each travels to the fake worker as the
// "url" value of a request, and speechProxy picks its answer by comparing scheme and host with
// these constants.
const QString dictVoice = QStringLiteral("http://dict.test");
const QString narrationTranslateSite = QStringLiteral("http://translate.test");
const QString voiceApi = QStringLiteral("http://voice.test");

// Seventy times " word" is 350 characters, plus the full stop, so the result is first.size() + 351
// long: 356 for "Alpha". One sentence fits into a 400-character chunk and two never do, which
// gives longText exactly one chunk per sentence.
QString sentence(const QString &first)
{
    QString text = first;
    for (int i = 0; i < 70; ++i)
        text += QStringLiteral(" word");
    return text + QLatin1Char('.');
}

// The speech services behind the worker: each answers by the spoken text. A text
// holding FAIL fails everywhere, one holding BAD gets undecodable data from the last
// service; the dictionary voice answers empty data and the translator fails for all.
FakeResponse speechProxy(const FakeRequest &request)
{
    // The worker route is the same for all services, so the target has to be read from the body.
    // Only scheme and host are compared below; path and query are left for speechLevels to check.
    const QUrl url(toQString(request.json()["url"].get<std::string>()));
    const QString host = url.scheme() + QStringLiteral("://") + url.host();
    if (host == dictVoice)
        return FakeResponse::json(Json{{"contentType", "audio/mpeg"}, {"base64", ""}});
    // Whatever is neither the dictionary nor the voice address ends here, which in these tests is
    // the translator. Its failure is what pushes the service on to the third level.
    if (host != voiceApi)
        return FakeResponse::json(Json{{"error", "blocked"}}, 500);
    // QUrlQuery leaves a plus sign as it is, while the service writes blanks as plus signs.
    // Without the replacement "Hi+there" would count as one word and the audio below would be
    // wrong.
    const QString text = QUrlQuery(url).queryItemValue(QStringLiteral("text"), QUrl::FullyDecoded).replace(QLatin1Char('+'), QLatin1Char(' '));
    if (text.contains(QLatin1String("FAIL")))
        return FakeResponse::json(Json{{"error", "no voice"}}, 502);
    if (text.contains(QLatin1String("BAD")))
        return FakeResponse::json(Json{{"contentType", "audio/mpeg"}, {"base64", "@@@"}});
    // The "audio" is just the first spoken word, so a merged result shows which chunks went in and
    // in what order. A last chunk can start with a blank; trimming first makes " Gamma word" give
    // "Gamma" and not an empty section.
    const QByteArray audio = text.trimmed().section(QLatin1Char(' '), 0, 0).toUtf8();
    return FakeResponse::json(Json{{"contentType", "audio/mpeg"}, {"base64", audio.toBase64().toStdString()}});
}

// Keeps the captured order and drops every message without the build mark, so the tests can
// address narration lines by index even when other parts of the program log in between.
QStringList narrationLines(const LogCapture &capture)
{
    QStringList lines;
    for (const QString &line : capture.messages())
        if (line.contains(QLatin1String("[Build 116]")))
            lines << line;
    return lines;
}

// The id and title are checked again after a save: saving() expects the worker filter {"id":3001}
// and looks for the title under cisco-200-301/3001. Change them together.
Question savedQuestion(const QString &examId)
{
    Question q;
    q.id = 3001;
    q.examId = examId;
    q.title = QStringLiteral("What is OSPF?");
    q.options = QStringList{QStringLiteral("A protocol"), QStringLiteral("A cable")};
    q.correctAnswer = 0;
    q.questionNumber = 1;
    return q;
}

} // namespace

// Narration through the worker's fetch, the live model list on the Gemini fake, and the
// range read and saves on the hosted-Postgres, worker and realtime-database fakes.
class AiNarrationTest : public QObject {
    Q_OBJECT

    std::shared_ptr<MemorySecureStore> m_store;
    // Both previous instances are kept because the setters replace a process-wide object; cleanup
    // hands them back so that one test's fakes do not leak into the next.
    std::shared_ptr<SecureStore> m_previousStore;
    std::unique_ptr<FakePeer> m_worker;
    std::shared_ptr<MongoDBWorkerService> m_previousWorker;

    // The service keeps plain pointers to the clock, so the clock must be declared before the
    // service and outlive it. Passing QString() for speech gives an optional that holds an empty
    // address, which differs from an optional with no value; emptyServiceAddress depends on that.
    AiGeneratorService makeService(ManualClock &clock, const QString &gemini = {}, std::optional<QString> speech = dictVoice)
    {
        AiGeneratorService::Dependencies deps;
        deps.sleeper = &clock;
        deps.timers = &clock;
        deps.baseUrl = gemini;
        deps.translateUrl = narrationTranslateSite;
        deps.speechServiceUrl = std::move(speech);
        deps.voiceApiUrl = voiceApi;
        return AiGeneratorService(deps);
    }

private Q_SLOTS:
    // Qt Test calls this before each test function and again before each data row, so stored keys,
    // routes and request counts start fresh for every row.
    void init()
    {
        m_store = std::make_shared<MemorySecureStore>();
        m_previousStore = SecureStore::setInstance(m_store);
        m_worker = std::make_unique<FakePeer>();
        // The peer needs its route and address before the worker service is built, since the
        // service's configuration takes the address as a string. saving() later replaces this
        // route with its own.
        m_worker->on("POST", QStringLiteral("/worker"), speechProxy);
        m_previousWorker = MongoDBWorkerService::setInstance(std::make_shared<MongoDBWorkerService>(
            MongoDBWorkerService::Config{m_worker->url(QStringLiteral("/worker")).toString(), QStringLiteral("worker-key")}));
    }
    void cleanup()
    {
        // The worker service goes back first, while the fake peer still exists; the other way
        // round, the installed service would for a moment point at an address nobody answers.
        MongoDBWorkerService::setInstance(m_previousWorker);
        m_worker.reset();
        SecureStore::setInstance(m_previousStore);
    }

    // The rows pin down the splitting rule: at most 400 characters are looked at, the cut falls
    // after a sentence end or line break if there is one, else after the last blank, else at 400
    // exactly. Text that already fits is taken as it stands.
    void chunks_data()
    {
        QTest::addColumn<QString>("text");
        QTest::addColumn<QStringList>("chunks");
        const QString a400(400, QLatin1Char('a'));
        QTest::newRow("400 is one chunk") << a400 << QStringList{a400};
        QTest::newRow("401 is two") << a400 + "b" << QStringList{a400, "b"};
        QTest::newRow("1000 without breaks") << QString(1000, QLatin1Char('x'))
                                             << QStringList{QString(400, 'x'), QString(400, 'x'), QString(200, 'x')};
        // 452 characters: the cut after the full stop takes 301 and leaves 151. That rest fits
        // into one chunk and is therefore not trimmed, so its leading blank stays.
        QTest::newRow("full stop before a blank, the last chunk keeps it")
            << QString(300, 'a') + ". " + QString(150, 'b') << QStringList{QString(300, 'a') + ".", " " + QString(150, 'b')};
        // 752 characters: after the first 301, 451 remain, still too many. The next window is the
        // blank plus 399 times b; trimming removes the blank, and 51 are left over.
        QTest::newRow("full stop before a blank, a middle chunk trims it")
            << QString(300, 'a') + ". " + QString(450, 'b')
            << QStringList{QString(300, 'a') + ".", QString(399, 'b'), QString(51, 'b')};
        // The line break ends the first chunk and is trimmed away. The rest is 100 + 1 + 300 = 401
        // characters, one over the limit, so it is cut again after the CJK full stop, which needs
        // no blank behind it.
        QTest::newRow("line break and CJK ends") << QString(350, 'a') + "\n" + QString(100, 'b') + "。" + QString(300, 'c')
                                                 << QStringList{QString(350, 'a'), QString(100, 'b') + "。", QString(300, 'c')};
        QTest::newRow("no sentence end: after the last blank")
            << QString(390, 'a') + " " + QString(20, 'b') << QStringList{QString(390, 'a'), QString(20, 'b')};
        // With 403 characters and no sentence end, the last blank is the third character. The
        // first cut holds three blanks, trims to nothing and must not become a chunk of its own.
        QTest::newRow("a chunk of blanks alone is dropped") << "   " + a400 << QStringList{a400};
    }
    void chunks()
    {
        QFETCH(QString, text);
        QFETCH(QStringList, chunks);
        QCOMPARE(AiGeneratorService::_splitTextIntoChunks(text), chunks);
    }

    // The three services in order for one short text: empty data, a failure, audio.
    void speechLevels()
    {
        ManualClock clock;
        LogCapture capture;
        AiGeneratorService service = makeService(clock);
        const auto audio = Test::waitFor(service.generateAudioFromTextWithKeys(QStringLiteral("Hi there (ok)?")));
        // Only the third service returns usable data, and the fake speaks just the first word, so
        // the expected result is "Hi" in base64.
        QCOMPARE(audio, std::optional<QString>(QString::fromLatin1(QByteArray("Hi").toBase64())));
        QStringList addresses;
        for (const auto &request : m_worker->requests()) {
            QCOMPARE(request.header("X-Api-Key"), QByteArray("worker-key"));
            QCOMPARE(request.json()["action"], "proxyFetch");
            addresses << toQString(request.json()["url"].get<std::string>());
        }
        // The list fixes both the order of the levels and the encoding: blanks become plus signs,
        // while brackets and the question mark are percent-encoded. The same language is sent as
        // "eng" to the first service and as "en" to the second.
        QCOMPARE(addresses, (QStringList{"http://dict.test/dictvoice?audio=Hi+there+%28ok%29%3F&le=eng",
                                         "http://translate.test/translate_tts?ie=UTF-8&q=Hi+there+%28ok%29%3F&tl=en&client=tw-ob",
                                         "http://voice.test/v1/voice?text=Hi+there+%28ok%29%3F&type=mp3"}));
        const QStringList lines = narrationLines(capture);
        // Six lines, not seven: the first level's empty data moves on to the next level without a
        // marked line of its own, whereas the second level's error is logged.
        QCOMPARE(lines.size(), 6);
        QCOMPARE(lines.mid(0, 3),
                 (QStringList{"ℹ️ [AiGeneratorService][Build 116] Routing directly to Fallback TTS for audio stability, lang: en",
                              "🧠 [AiGeneratorService][Build 116] Triggered Proxy Fallback NetEase TTS for lang: en",
                              "🧠 [AiGeneratorService][Build 116] Triggered Level 2 Proxy Fallback Google Translate TTS"}));
        QVERIFY(lines[3].startsWith(QStringLiteral("⚠️ [AiGeneratorService][Build 116] Level 2 Proxy Google TTS failed: ")));
        QCOMPARE(lines.mid(4), (QStringList{"🧠 [AiGeneratorService][Build 116] Triggered Level 3 Proxy Fallback Edge TTS",
                                            "✅ [AiGeneratorService][Build 116] Level 3 Proxy Fallback TTS succeeded"}));
    }

    // An empty service address is a logged failure of that level, not a request.
    void emptyServiceAddress()
    {
        ManualClock clock;
        LogCapture capture;
        AiGeneratorService service = makeService(clock, {}, QString());
        QVERIFY(Test::waitFor(service.generateAudioFallback(QStringLiteral("Hi"))));
        // Two requests, for the translator and the voice service. The level with the empty address
        // fails before anything is sent, and the later levels still produce audio.
        QCOMPARE(m_worker->requestCount(), 2);
        QVERIFY(capture.contains(QStringLiteral(
            "⚠️ [AiGeneratorService][Build 116] Proxy Fallback NetEase TTS failed: the build setting speechServiceUrl is empty")));
    }

    void longText_data()
    {
        QTest::addColumn<QStringList>("sentences");
        QTest::addColumn<QByteArray>("audio"); // S stands for the silence filler; empty: nothing
        QTest::addColumn<QString>("log");
        QTest::newRow("all spoken") << QStringList{"Alpha", "Beta", "Gamma"} << QByteArray("AlphaBetaGamma")
                                    << "✅ [AiGeneratorService][Build 116] Successfully merged 3 audio chunks. Total bytes: 14";
        // A chunk whose services all fail is replaced by the silence filler, so the position
        // between its neighbours stays filled. This differs from the next row, where data did
        // arrive but cannot be decoded and the chunk is skipped with no filler.
        QTest::newRow("a failed chunk becomes silence") << QStringList{"Alpha", "FAIL", "Gamma"} << QByteArray("AlphaSGamma")
            << "⚠️ [AiGeneratorService][Build 116] Chunk 2 failed. Substituting with silence audio for pipeline resilience.";
        QTest::newRow("undecodable chunk left out") << QStringList{"Alpha", "BAD", "Gamma"} << QByteArray("AlphaGamma")
            << "❌ [AiGeneratorService][Build 116] Failed to decode chunk 2 base64: ";
        // Filler alone does not count as a result: when no chunk yields speech, the call returns
        // no value instead of a recording of pure silence.
        QTest::newRow("nothing spoken is nothing") << QStringList{"FAIL", "FAIL", "FAIL"} << QByteArray()
                                                   << "❌ [AiGeneratorService][Build 116] All chunks failed to generate audio.";
    }
    void longText()
    {
        QFETCH(QStringList, sentences);
        QFETCH(QByteArray, audio);
        QFETCH(QString, log);
        QString text;
        // For Alpha, Beta and Gamma this gives 356 + 355 + 356 characters and three blanks, 1070
        // in all. The blank after each full stop is what lets the splitter cut there.
        for (const QString &first : sentences)
            text += sentence(first) + QLatin1Char(' ');
        ManualClock clock;
        LogCapture capture;
        AiGeneratorService service = makeService(clock);
        const auto result = Test::waitFor(service.generateAudioFromTextWithKeys(text));
        const QStringList lines = narrationLines(capture);
        QCOMPARE(lines.value(0), QStringLiteral("🧠 [AiGeneratorService][Build 116] Script too long (%1 chars). Splitting into chunks...")
                                     .arg(text.size()));
        QCOMPARE(lines.value(1), QStringLiteral("🧠 [AiGeneratorService][Build 116] Split into 3 chunks."));
        // The second chunk is a middle one, so the blank left before it is trimmed and its logged
        // length equals that of the bare sentence, for example 355 for "Beta".
        QVERIFY(lines.contains(QStringLiteral("🧠 [AiGeneratorService][Build 116] Generating audio for chunk 2/3 (len: %1)...")
                                   .arg(sentence(sentences[1]).size())));
        QVERIFY2(capture.contains(log), qPrintable(lines.join('\n')));
        if (audio.isEmpty()) {
            QCOMPARE(result, std::optional<QString>());
            return;
        }
        QVERIFY(result);
        const QByteArray silence = QByteArray::fromBase64(AiGeneratorService::silenceAudioBase64().toLatin1());
        // An empty filler would turn the expected "AlphaSGamma" into "AlphaGamma", and the
        // comparison could then pass although no silence was inserted.
        QVERIFY(!silence.isEmpty());
        // The comparison is made on decoded bytes, since base64 pieces cannot simply be joined as
        // text. S appears in the expected data only as the marker, so the replacement touches
        // nothing else.
        QCOMPARE(QByteArray::fromBase64(result->toLatin1()), QByteArray(audio).replace("S", silence));
    }

    // The filler is MPEG audio: frame sync, layer III, and whole frames.
    void silenceIsMp3()
    {
        const QByteArray silence = QByteArray::fromBase64(AiGeneratorService::silenceAudioBase64().toLatin1());
        // The lower bound guards the two index reads below and also the remainder check, which a
        // length of zero would pass.
        QVERIFY(silence.size() >= 104);
        QCOMPARE(quint8(silence[0]), quint8(0xFF));
        // The mask drops the lowest bit, which in an MPEG header only tells whether a checksum
        // follows. Both 0xFA and 0xFB are therefore accepted as MPEG-1 Layer III.
        QCOMPARE(quint8(silence[1]) & 0xFE, 0xFA);
        QCOMPARE(silence.size() % 104, 0);
    }

    // One column serves for success and failure. If a row that should fail delivers models, the
    // joined ids do not match its message; if the first row fails, the message does not match its
    // ids.
    void catalogue_data()
    {
        QTest::addColumn<QString>("setup");
        QTest::addColumn<QString>("outcome"); // ids, or the failure message
        QTest::newRow("order and filter") << "models" << "gemini-3.7-flash,gemini-3.5-flash,gemini-2.5-pro,gemma-3-27b-it,learnlm-2";
        QTest::newRow("no key") << "nokey" << QString(AiGeneratorService::noPersonalKeyMessage);
        QTest::newRow("403") << "403" << "Google API 回應失敗 (403): {\"error\":{\"message\":\"denied\"}}";
        QTest::newRow("silence past 15 s") << "silence" << "timeout";
    }
    void catalogue()
    {
        QFETCH(QString, setup);
        QFETCH(QString, outcome);
        ManualClock clock;
        FakeGemini gemini(&clock);
        // Eight entries go in and five come out: the two that only embed are dropped, and so is
        // veo-2 although it claims generateContent. The order is deliberately mixed, and some
        // names and descriptions are absent or empty to exercise the defaults.
        gemini.models = Json::parse(R"([
            {"name": "models/gemini-2.5-pro", "displayName": "Gemini 2.5 Pro", "description": "Pro",
             "supportedGenerationMethods": ["generateContent", "countTokens"]},
            {"name": "models/gemini-3.7-flash", "supportedGenerationMethods": ["generateContent"]},
            {"name": "models/text-embedding-004", "supportedGenerationMethods": ["embedContent"]},
            {"name": "models/gemini-embedding-001", "supportedGenerationMethods": ["embedContent"]},
            {"name": "models/gemma-3-27b-it", "displayName": "", "description": "",
             "supportedGenerationMethods": ["generateContent"]},
            {"name": "models/veo-2", "supportedGenerationMethods": ["generateContent"]},
            {"name": "models/learnlm-2", "displayName": "LearnLM", "supportedGenerationMethods": ["generateContent"]},
            {"name": "models/gemini-3.5-flash", "displayName": "Gemini 3.5 Flash",
             "supportedGenerationMethods": ["generateContent"]}
        ])");
        // The key has to be in the store before the fetch starts. In the "nokey" row the store
        // stays empty, and the call must fail without contacting the peer.
        if (setup != QLatin1String("nokey"))
            Test::waitFor(m_store->write(ApiKeyService::legacyKey, QStringLiteral("list-key")));
        if (setup == QLatin1String("403"))
            gemini.peer().on("GET", QStringLiteral("/v1beta/models"),
                             FakeResponse::text(R"({"error":{"message":"denied"}})", 403, "application/json"));
        if (setup == QLatin1String("silence"))
            gemini.peer().on("GET", QStringLiteral("/v1beta/models"), FakeResponse::silence());
        LogCapture capture;
        AiGeneratorService service = makeService(clock, gemini.baseUrl());
        auto task = service.fetchLiveGoogleModels();
        if (setup == QLatin1String("silence")) {
            // The clock may move only once the request has reached the peer; otherwise the test
            // would not be measuring a request that is waiting for its answer.
            QVERIFY(gemini.peer().waitForRequests(1));
            clock.advance(14'999ms);
            // Letting the event loop run gives a timeout that fires too early the chance to finish
            // the task. At 14,999 ms it must still be pending, and the last millisecond completes
            // the 15 seconds.
            QTest::qWait(20);
            QVERIFY(!task.isReady());
            clock.advance(1ms);
        }
        try {
            const Json models = Test::waitFor(task);
            QStringList ids;
            for (const Json &entry : models)
                ids << toQString(entry["id"].get<std::string>());
            QCOMPARE(ids.join(','), outcome);
            // This model came without a display name or description: the name falls back to the id
            // and the description is built from it. Being first in the list gives it LATEST,
            // although its name also says flash, which earns the second entry FAST.
            const Json latest = {{"id", "gemini-3.7-flash"}, {"name", "gemini-3.7-flash"},
                                 {"desc", "Google 官方可用模型 (gemini-3.7-flash)"}, {"tag", "LATEST"}};
            QCOMPARE(models[0], latest);
            QCOMPARE(models[2], Json::parse(R"({"id":"gemini-2.5-pro","name":"Gemini 2.5 Pro","desc":"Pro","tag":"PRO"})"));
            QCOMPARE(models[1]["tag"], "FAST");
            QCOMPARE(models[3]["tag"], "GEMMA");
            // An empty display name is treated like an absent one, so the id is shown.
            QCOMPARE(models[3]["name"], "gemma-3-27b-it");
            QCOMPARE(models[4]["tag"], "GOOGLE");
            QVERIFY(capture.contains(QStringLiteral("🌐 [AiGeneratorService] Fetched 5 live models from Google API.")));
        } catch (const TimeoutError &) {
            QCOMPARE(outcome, QStringLiteral("timeout"));
        } catch (const AppError &error) {
            QCOMPARE(error.message(), outcome);
        }
        // The key travels in the header and must not appear in the request target. Without a
        // stored key there are no requests, and the loop has nothing to check.
        for (const auto &request : gemini.peer().requests()) {
            QCOMPARE(request.header("x-goog-api-key"), QByteArray("list-key"));
            QVERIFY(!request.target.contains("key"));
        }
        // One request even for the 403 and the timeout: a failed listing is not repeated.
        QCOMPARE(gemini.peer().requestCount(), setup == QLatin1String("nokey") ? 0 : 1);
        QVERIFY(!capture.console().join('\n').contains(QStringLiteral("list-key")));
    }

    void range_data()
    {
        QTest::addColumn<int>("startNum"); // 0: not given
        QTest::addColumn<int>("endNum");
        QTest::addColumn<QList<qint64>>("numbers"); // -1: unnumbered
        QTest::newRow("both bounds") << 2 << 4 << QList<qint64>{2, 3, 4};
        // An unnumbered row satisfies no comparison, so a single bound is enough to exclude it.
        // Only the query without bounds returns it.
        QTest::newRow("end alone leaves out unnumbered rows") << 0 << 3 << QList<qint64>{1, 2, 3};
        QTest::newRow("start alone") << 4 << 0 << QList<qint64>{4, 10};
        QTest::newRow("no bounds: unnumbered last") << 0 << 0 << QList<qint64>{1, 2, 3, 4, 10, -1};
    }
    void range()
    {
        QFETCH(int, startNum);
        QFETCH(int, endNum);
        QFETCH(QList<qint64>, numbers);
        FakePostgrest a(QStringLiteral("key-a"));
        MemorySecureStore hostedStore;
        SupabaseService::setClients(
            std::make_shared<SupabaseClient>(SupabaseProject{QStringLiteral("A"), a.url(), a.anonKey()}, nullptr, &hostedStore),
            nullptr);
        Json rows = Json::array();
        // The numbers are out of order and one is null, so a sorted result cannot come from
        // insertion order. The ids run from 100 to 105, because the array's size is read before
        // each row is added.
        for (const Json &n : {Json(10), Json(3), Json(), Json(1), Json(4), Json(2)})
            rows.push_back(Json{{"id", 100 + rows.size()}, {"exam_id", "cisco-200-301"}, {"question_number", n}, {"question_text", "q"}});
        // Number 2 lies inside most of the tested ranges, so this row would show up at once if the
        // exam filter were lost.
        rows.push_back(Json{{"id", 200}, {"exam_id", "other"}, {"question_number", 2}, {"question_text", "x"}});
        a.tables["questions"] = rows;
        ManualClock clock;
        AiGeneratorService service = makeService(clock);
        const QList<Question> questions = Test::waitFor(service.fetchQuestionsForRange(
            QStringLiteral("cisco-200-301"), startNum ? std::optional<qint64>(startNum) : std::nullopt,
            endNum ? std::optional<qint64>(endNum) : std::nullopt));
        // Cleared before the checks because a failing QCOMPARE returns from the function, and the
        // client holds a pointer to the local hostedStore.
        SupabaseService::setClients(nullptr, nullptr);
        QList<qint64> got;
        for (const Question &q : questions) {
            QCOMPARE(q.examId, QStringLiteral("cisco-200-301"));
            got << q.questionNumber.value_or(-1);
        }
        QCOMPARE(got, numbers);
        const FakeRequest read = a.reads(QStringLiteral("questions")).last();
        // Ordering is requested from the server, with nulls last, and the whole row is selected.
        QCOMPARE(read.queryValue(QStringLiteral("order")), QStringLiteral("question_number.asc.nullslast"));
        QCOMPARE(read.queryValue(QStringLiteral("select")), QStringLiteral("*"));
    }

    void rangeErrorIsEmpty()
    {
        FakePostgrest a(QStringLiteral("key-a"));
        MemorySecureStore hostedStore;
        // The client's key differs from the one the fake expects, so the read is refused. The
        // table does hold a matching row, which means an empty list can come only from the
        // failure.
        SupabaseService::setClients(
            std::make_shared<SupabaseClient>(SupabaseProject{QStringLiteral("A"), a.url(), QStringLiteral("wrong")}, nullptr, &hostedStore),
            nullptr);
        a.tables["questions"] = Json::parse(R"([{"id":1,"exam_id":"e","question_number":1}])");
        ManualClock clock;
        LogCapture capture;
        AiGeneratorService service = makeService(clock);
        QVERIFY(Test::waitFor(service.fetchQuestionsForRange(QStringLiteral("e"))).isEmpty());
        SupabaseService::setClients(nullptr, nullptr);
        QVERIFY(capture.contains(QStringLiteral("❌ [AiGeneratorService] Error fetching questions for range: ")));
    }

    // The expected lines are prefixes, given in the order they must appear; several stop right
    // after [FAILED] because the error detail behind it is not fixed here.
    void saving_data()
    {
        QTest::addColumn<QString>("examId");
        QTest::addColumn<bool>("workerFails");
        QTest::addColumn<QStringList>("lines");
        // Databases the caller lets the save reach, asked before each (-1: never asked).
        QTest::addColumn<int>("allowed");
        QTest::newRow("hosted-Postgres exam: only there")
            << "supabase-cisco-200-301" << false
            << QStringList{"🔄 [AiGeneratorService] Syncing generated explanation to all databases...", "      - Supabase: [OK]",
                           "      - Skipping MongoDB and Firebase for supabase exams"}
            << -1;
        QTest::newRow("a failing worker, the realtime write still runs")
            << "cisco-200-301" << true
            << QStringList{"🔄 [AiGeneratorService] Syncing generated explanation to all databases...", "      - Supabase: [OK]",
                           "      - MongoDB:  [FAILED] ", "      - Firebase: [OK]"}
            << -1;
        QTest::newRow("every backend") << "cisco-200-301" << false
            << QStringList{"🔄 [AiGeneratorService] Syncing generated explanation to all databases...", "      - Supabase: [OK]",
                           "      - MongoDB:  [OK]", "      - Firebase: [OK]"}
            << -1;
        QTest::newRow("the caller says no after the first database") << "cisco-200-301" << false
            << QStringList{"🔄 [AiGeneratorService] Syncing generated explanation to all databases...", "      - Supabase: [OK]",
                           "⛔ [AiGeneratorService] Saving stopped before the next database"}
            << 1;
    }
    void saving()
    {
        QFETCH(QString, examId);
        QFETCH(bool, workerFails);
        QFETCH(QStringList, lines);
        QFETCH(int, allowed);
        FakePostgrest a(QStringLiteral("key-a")), b(QStringLiteral("key-b"));
        MemorySecureStore hostedStore;
        SupabaseService::setClients(
            std::make_shared<SupabaseClient>(SupabaseProject{QStringLiteral("A"), a.url(), a.anonKey()}, nullptr, &hostedStore),
            std::make_shared<SupabaseClient>(SupabaseProject{QStringLiteral("B"), b.url(), b.anonKey()}, nullptr, &hostedStore));
        // The speech route has to go first: saves use the same worker path but expect an update
        // result or an error.
        m_worker->clearRoutes();
        m_worker->on("POST", QStringLiteral("/worker"),
                     workerFails ? FakeResponse::json(Json{{"error", "down"}}, 500) : FakeResponse::json(Json{{"modifiedCount", 1}}));
        ManualClock clock;
        // Nothing in this test moves the clock by hand, so it is set to advance by itself for code
        // that sleeps on it.
        clock.setAutoAdvance(true);
        FakeRealtimeDatabase realtime(&clock);
        RestRealtimeDatabase::Options options;
        options.sleeper = &clock;
        DatabaseService::setDefaultDatabase(std::make_shared<RestRealtimeDatabase>(realtime.baseUrl(), options));
        LogCapture capture;
        AiGeneratorService service = makeService(clock);
        int asked = 0;
        std::function<bool(Question &)> beforeEach;
        // With -1 the function stays empty and the save runs unasked. With allowed = 1 the first
        // call counts to 1 and agrees, the second counts to 2 and refuses, so just the first
        // database is written.
        if (allowed >= 0)
            beforeEach = [&](Question &copy) {
                copy.explanationStatus = QStringLiteral("approved");
                return ++asked <= allowed;
            };
        Test::waitFor(service.syncToAllDatabases(savedQuestion(examId), beforeEach));
        // The database object points at the local clock and fake, so it must leave the global slot
        // before they are destroyed.
        DatabaseService::setDefaultDatabase(nullptr);
        SupabaseService::setClients(nullptr, nullptr);

        // Collects the expected prefixes in the order they were logged. A missing, repeated or
        // misplaced line makes the lists differ, while unrelated messages are ignored.
        QStringList seen;
        for (const QString &line : capture.messages())
            for (const QString &expected : lines)
                if (line.startsWith(expected))
                    seen << expected;
        QCOMPARE(seen, lines);
        // The test does not care which of the two hosted projects takes the row, only that
        // together they hold exactly one. The table may not exist on the other project, hence the
        // count check.
        const size_t hostedRows = (a.tables.count("questions") ? a.tables["questions"].size() : 0) +
                                  (b.tables.count("questions") ? b.tables["questions"].size() : 0);
        QCOMPARE(hostedRows, size_t(1));
        if (allowed >= 0) {
            // What the caller stamped is what was written.
            const Json &rows = a.tables.count("questions") && !a.tables["questions"].empty() ? a.tables["questions"]
                                                                                               : b.tables["questions"];
            QCOMPARE(rows[0]["explanation_status"], "approved");
        }
        // True when the save is expected to get past the hosted database: the exam id lacks the
        // "supabase" prefix and the caller did not stop after the first. A failing worker still
        // counts, because it is asked once and the realtime write follows.
        const bool everywhere = !examId.startsWith(QLatin1String("supabase")) && (allowed < 0 || allowed > 1);
        QCOMPARE(m_worker->requestCount(), everywhere ? 1 : 0);
        if (everywhere)
            QCOMPARE(m_worker->lastRequest().json()["filter"], Json::parse(R"({"id":3001})"));
        const Json stored = realtime.tree().value(RealtimePath::parse(QStringLiteral("cisco-200-301/3001/title")));
        // The title in the saved question is never null, so a null here means that no write
        // reached this path.
        QCOMPARE(stored.is_null(), !everywhere);
        QCOMPARE(realtime.peer().requestCount() > 0, everywhere);
    }

    // Without the realtime database the other saves still run, and the failure is a line.
    void savingWithoutRealtimeDatabase()
    {
        // No hosted clients are installed here either, so two backends fail. Both failures must
        // end up as log lines, and the awaited call must still return normally.
        DatabaseService::setDefaultDatabase(nullptr);
        ManualClock clock;
        LogCapture capture;
        AiGeneratorService service = makeService(clock);
        Test::waitFor(service.syncToAllDatabases(savedQuestion(QStringLiteral("cisco-200-301"))));
        QVERIFY(capture.contains(QStringLiteral("      - Firebase: [FAILED] The realtime database is not set up")));
        QVERIFY(capture.contains(QStringLiteral("      - Supabase: [FAILED] ")));
    }
};

// The test class is declared in a source file, so the moc output included below is what supplies
// the code behind Q_OBJECT and the slots that Qt Test calls by name.
SIMTRIAL_TEST_SUITE(AiNarrationTest);
#include "ai_narration_test.moc"
