/*
 * Checks how AdkClientService turns an agent backend's HTTP answers into chat pieces, a model list
 * and an availability flag. A test scripts routes on the FakePeer held in m_peer, builds a client
 * on that peer's origin, blocks in Test::waitFor until the coroutine ends, and then compares the
 * results, the captured log lines and the requests the peer recorded. Peer and token are shared
 * through members: init() renews both before a test or data row runs, and the token callback reads
 * m_token when it is called, so a test sets the token before it starts a request.
 */
#include "services/adk_client_service.h"
#include "support/fake_peer.h"
#include "support/self_signed_cert.h"
#include "core/http_client.h"
#include "support/log_capture.h"
#include "support/test_main.h"
#include "support/wait_for.h"

#include <QTest>

using namespace std::chrono_literals;

namespace {

// An entry ending in "*" matches any piece that starts with the rest.
void comparePieces(const QStringList &got, const QStringList &expected)
{
    // The sizes come first because the loop indexes expected with got's index. A failed QCOMPARE
    // returns from this helper only; the calling test runs on, though it is already marked as
    // failed.
    QCOMPARE(got.size(), expected.size());
    for (int i = 0; i < got.size(); ++i) {
        // The star lets a row pin the fixed start of a failure message and leave the error detail
        // open: "⚠️ ADK 後端服務連線失敗: *" accepts whatever follows the colon and blank.
        if (expected[i].endsWith(QLatin1Char('*')))
            QVERIFY2(got[i].startsWith(expected[i].chopped(1)), qPrintable(got[i]));
        else
            QCOMPARE(got[i], expected[i]);
    }
}

// Sent as the conversation in the chat calls here; requestAndHeaders() expects it back unchanged
// under "chat_history".
Json history() { return Json::parse(R"([{"role":"user","text":"What is STP?"}])"); }

} // namespace

// The agent backend client against a FakePeer speaking its three paths.
class AdkClientServiceTest : public QObject {
    Q_OBJECT

    std::unique_ptr<FakePeer> m_peer;
    // Three states matter: no value means signed out, an empty string is a token without content,
    // and other text is a usable token.
    std::optional<QString> m_token;

    // Short limits keep the silence cases quick; a stream case passes a longer one, since a
    // megabyte parsed under the sanitizers on a busy machine can outlast 300 ms.
    AdkClientService makeClient(std::chrono::milliseconds inactivity = 300ms)
    {
        // The token callback captures this, so a client built here must not be used after the test
        // object is gone.
        AdkClientService::Options options;
        options.baseUrl = m_peer->origin();
        // A copy: GCC 12 moves from members in co_return.
        options.idToken = [this]() -> QCoro::Task<std::optional<QString>> { co_return std::optional<QString>(m_token); };
        options.healthLimit = 300ms;
        options.modelsLimit = 300ms;
        options.chatInactivity = inactivity;
        return AdkClientService(options);
    }

    QStringList chat(AdkClientService &client)
    {
        // The handler appends to a local list by reference. That holds because waitFor returns
        // only once the chat is over, and both the list and the named handler live until then.
        QStringList pieces;
        AdkClientService::PieceHandler collect = [&pieces](const QString &piece) {
            pieces << piece;
            return true;
        };
        Test::waitFor(client.chatWithTutor(history(), std::nullopt, std::nullopt, QStringLiteral("s"), collect));
        return pieces;
    }

private Q_SLOTS:
    void init()
    {
        // Qt Test calls init() before each data row too, so routes and recorded requests never
        // carry over. Reading requests(...).at(0) further down depends on that.
        m_peer = std::make_unique<FakePeer>();
        m_token.reset();
    }
    void cleanup() { m_peer.reset(); }

    void stream_data()
    {
        // One row feeds both chat calls: "pieces" is what the handler receives one by one,
        // "complete" is the single text from chatWithTutorComplete.
        QTest::addColumn<QList<QByteArray>>("chunks");
        QTest::addColumn<QStringList>("pieces");
        QTest::addColumn<QString>("complete"); // "<none>": nothing
        const QByteArray first = "data: {\"text\":\"交換\"}\n";
        const QByteArray second = "data: {\"text\":\"機\"}\n";
        // In UTF-8 bytes the first line is 24 long and 機 starts at offset 15 of the second, so the
        // cut is 24 + 15 + 1 = 40. The chunks hold bytes 0-8, 9-39 and the rest, which leaves one
        // byte of the three-byte character in the middle chunk and two in the last.
        const QByteArray lines = first + second + "data: [DONE]\n";
        // Cut inside the second line's character, and inside the first line.
        const qsizetype cut = first.size() + second.indexOf("機") + 1;
        QTest::newRow("word split mid-line and mid-character")
            << QList<QByteArray>{lines.left(9), lines.mid(9, cut - 9), lines.mid(cut)} << QStringList{"交換", "機"}
            << "交換機";
        // A payload needs "data: " with the blank; "data:x" has none and yields no piece, like the
        // event, id and comment lines.
        QTest::newRow("event, comment and data:x lines ignored")
            << QList<QByteArray>{"event: message\n: keep-alive\ndata:x\nid: 3\ndata: {\"text\":\"ok\"}\n\n"}
            << QStringList{"ok"} << "ok";
        // Plain data is trimmed, including the carriage return, while a JSON string keeps its
        // blanks (" c "). A "text" that isn't a string is passed on as the raw payload, and an
        // object with neither known member gives nothing.
        QTest::newRow("plain data, content member, odd member")
            << QList<QByteArray>{"data:  plain words \r\n", "data: {\"content\":\" c \"}\n",
                                 "data: {\"text\":5}\ndata: {\"other\":1}\n"}
            << QStringList{"plain words", " c ", "{\"text\":5}"} << "plain words c {\"text\":5}";
        // Nothing after [DONE] counts, even when it arrives in a later chunk. Without a piece the
        // complete call returns no value rather than an empty string.
        QTest::newRow("only [DONE]") << QList<QByteArray>{"data: [DONE]\n", "data: {\"text\":\"late\"}\n"}
                                     << QStringList{} << "<none>";
        // The end of the response closes the last line, so its text is not lost.
        QTest::newRow("last line without its line feed")
            << QList<QByteArray>{"data: {\"text\":\"a\"}\ndata: {\"text\":\"b\"}"} << QStringList{"a", "b"} << "ab";
        // 1 MB of events in one chunk: each line leaves the buffer without moving the rest.
        const QByteArray event = "data: {\"text\":\"x\"}\n";
        // An event is 19 bytes, so 1048576 / 19 gives 55188 events and as many expected pieces.
        const int events = 1024 * 1024 / int(event.size());
        QTest::newRow("a megabyte of events in one chunk")
            << QList<QByteArray>{event.repeated(events)} << QStringList(events, QStringLiteral("x"))
            << QString(events, u'x');
        // The two calls differ after a failure: the stream keeps the "a" already handed out and
        // adds the failure piece, whereas the complete call returns the failure text alone.
        QTest::newRow("malformed UTF-8 fails")
            << QList<QByteArray>{"data: {\"text\":\"a\"}\n", "data: \xff\xfe\n"}
            << QStringList{"a", "⚠️ ADK 後端服務連線失敗: *"} << "⚠️ ADK 後端服務連線失敗: *";
    }
    void stream()
    {
        QFETCH(QList<QByteArray>, chunks);
        QFETCH(QStringList, pieces);
        QFETCH(QString, complete);
        FakeResponse response = FakeResponse::chunked("text/event-stream");
        for (const QByteArray &chunk : chunks)
            response.chunk(chunk, 20ms);
        // The scripted response has to serve two requests, one for the piecewise chat and one for
        // the complete call.
        m_peer->on("POST", "/api/v1/chat", response);
        LogCapture logs;
        AdkClientService client = makeClient(10s);
        comparePieces(chat(client), pieces);

        const auto whole = Test::waitFor(
            client.chatWithTutorComplete(history(), std::nullopt, std::nullopt, QStringLiteral("s")));
        if (complete == QLatin1String("<none>"))
            QVERIFY(!whole);
        else
            comparePieces({whole.value_or(QStringLiteral("<none>"))}, {complete});
    }

    void errorStatus()
    {
        // An error status is reported as ordinary chat text by both calls, without the body's
        // "denied"; the log carries the status too.
        m_peer->on("POST", "/api/v1/chat", FakeResponse::json(Json{{"error", "denied"}}, 401));
        LogCapture logs;
        AdkClientService client = makeClient();
        QCOMPARE(chat(client), QStringList{QStringLiteral("⚠️ ADK 後端服務回傳錯誤 (401)")});
        const auto whole =
            Test::waitFor(client.chatWithTutorComplete(history(), std::nullopt, std::nullopt, QStringLiteral("s")));
        QCOMPARE(whole, std::optional<QString>(QStringLiteral("⚠️ ADK 後端服務回傳錯誤 (401)")));
        QVERIFY(logs.contains(QStringLiteral("❌ [AdkClientService] Chat failed: 401")));
    }

    void silenceEndsWithTheFailurePiece()
    {
        // The peer sends one event and then leaves the connection open, so only the client's 300
        // ms inactivity limit can end this chat. The piece that came before the silence is kept.
        m_peer->on("POST", "/api/v1/chat",
                   FakeResponse::chunked("text/event-stream").chunk("data: {\"text\":\"a\"}\n").keepOpen());
        LogCapture logs;
        AdkClientService client = makeClient();
        const QStringList pieces = chat(client);
        comparePieces(pieces, {"a", "⚠️ ADK 後端服務連線失敗: *"});
        QVERIFY(logs.contains(QStringLiteral("❌ [AdkClientService] Chat error: ")));
    }

    // The token goes only to an https backend.
    void requestAndHeaders_data()
    {
        QTest::addColumn<bool>("secure");
        QTest::addColumn<QString>("token"); // "<none>": signed out
        QTest::addColumn<QByteArray>("authorization");
        QTest::newRow("https, signed in") << true << "id-token" << QByteArray("Bearer id-token");
        QTest::newRow("https, signed out") << true << "<none>" << QByteArray();
        QTest::newRow("https, empty token") << true << "" << QByteArray();
        QTest::newRow("http, signed in") << false << "id-token" << QByteArray();
    }
    void requestAndHeaders()
    {
        QFETCH(bool, secure);
        QFETCH(QString, token);
        QFETCH(QByteArray, authorization);
        // An empty token is stored as a value, so that row differs from the signed-out one, where
        // m_token stays unset.
        if (token != QLatin1String("<none>"))
            m_token = token;
        const SelfSignedCert cert = SelfSignedCert::generate();
        // The https peer replaces the one from init() before any route is added, since routes
        // belong to a peer and the origin is read from it below.
        if (secure)
            m_peer = std::make_unique<FakePeer>(cert.certificate, cert.key);
        HttpClient http;
        // The certificate is self-signed, so the client accepts it only through this rule for the
        // host. The rule is set in the http rows as well, where no TLS takes place.
        http.setTlsRule(QStringLiteral("127.0.0.1"), TlsRule::trust(cert.certificate));
        m_peer->on("POST", "/api/v1/chat", FakeResponse::chunked("text/event-stream").chunk("data: [DONE]\n"));
        m_peer->on("GET", "/api/v1/models", FakeResponse::json(Json{{"models", Json::array()}}));
        AdkClientService::Options options;
        options.baseUrl = m_peer->origin();
        options.http = &http;
        options.idToken = [this]() -> QCoro::Task<std::optional<QString>> { co_return std::optional<QString>(m_token); };
        AdkClientService client(options);
        client.setSelectedModel(QStringLiteral("gemini-x"));
        // The two optional arguments are the image and then the question context, as the body
        // comparison below shows.
        Test::waitFor(client.chatWithTutorComplete(history(), QStringLiteral("aW1n"), QStringLiteral("ctx"),
                                                   QStringLiteral("Be kind.")));
        Test::waitFor(client.fetchAvailableModels());
        const FakeRequest chatRequest = m_peer->requests("POST", "/api/v1/chat").at(0);
        QCOMPARE(chatRequest.header("Authorization"), authorization);
        // Comparing values alone could not tell an absent header from one sent empty, so its
        // presence is checked separately.
        QCOMPARE(chatRequest.hasHeader("Authorization"), !authorization.isEmpty());
        QCOMPARE(chatRequest.header("Accept"), QByteArray("text/event-stream"));
        // The whole body is compared, so an extra or missing member fails too. The preferred model
        // comes from setSelectedModel(), and the locale is the client's own, as nothing here sets
        // it.
        QCOMPARE(chatRequest.json(), Json({{"chat_history", history()},
                                           {"system_instruction", "Be kind."},
                                           {"locale", "zh_TW"},
                                           {"preferred_model", "gemini-x"},
                                           {"question_context", "ctx"},
                                           {"image_base64", "aW1n"}}));
        QCOMPARE(m_peer->requests("GET", "/api/v1/models").at(0).header("Authorization"), authorization);
    }

    void health_data()
    {
        QTest::addColumn<QString>("answer");
        QTest::addColumn<bool>("available");
        QTest::newRow("200") << "200" << true;
        QTest::newRow("503") << "503" << false;
        QTest::newRow("slower than the limit") << "slow" << false;
        QTest::newRow("nothing listening") << "closed" << false;
    }
    void health()
    {
        QFETCH(QString, answer);
        QFETCH(bool, available);
        if (answer == QLatin1String("slow"))
            m_peer->on("GET", "/health", FakeResponse::json(Json{{"ok", true}}).after(2s));
        else
            m_peer->on("GET", "/health", FakeResponse::json(Json{{"ok", true}}, answer.toInt()));
        // For "closed" the origin is copied into the options before the peer is destroyed, which
        // leaves an address nobody listens on. For "slow" the answer takes 2 s against a limit of
        // 300 ms.
        LogCapture logs;
        AdkClientService::Options options;
        options.baseUrl = m_peer->origin();
        options.healthLimit = 300ms;
        if (answer == QLatin1String("closed"))
            m_peer.reset();
        AdkClientService client(options);
        QCOMPARE(Test::waitFor(client.isAdkAvailable()), available);
        // Only the two rows without a timely answer must log "unreachable"; a 503 is an answer,
        // though it still means unavailable.
        if (answer == QLatin1String("slow") || answer == QLatin1String("closed"))
            QVERIFY(logs.contains(QStringLiteral("⚠️ [AdkClientService] ADK backend unreachable: ")));
    }

    void models_data()
    {
        QTest::addColumn<int>("status");
        QTest::addColumn<QByteArray>("body");
        QTest::addColumn<int>("returned");
        QTest::addColumn<int>("kept"); // agentModels afterwards
        // "returned" is the result of the fetch, "kept" the size of the stored list afterwards. A
        // stored size of 0 shows that an empty list was accepted, and 1 that the earlier list
        // survived a failure.
        QTest::newRow("two models") << 200 << QByteArray(R"({"models":[{"id":"a","description":"A"},{"id":"b"}]})") << 2 << 2;
        QTest::newRow("no models member") << 200 << QByteArray("{}") << 0 << 0;
        QTest::newRow("null models") << 200 << QByteArray(R"({"models":null})") << 0 << 0;
        QTest::newRow("500 keeps the old list") << 500 << QByteArray("{}") << 0 << 1;
        // One bad element rejects the whole answer: the valid "a" is not returned and the old list
        // stays.
        QTest::newRow("element not a map") << 200 << QByteArray(R"({"models":[{"id":"a"},"b"]})") << 0 << 1;
        QTest::newRow("not JSON") << 200 << QByteArray("<html>") << 0 << 1;
        QTest::newRow("not a map") << 200 << QByteArray("[]") << 0 << 1;
    }
    void models()
    {
        QFETCH(int, status);
        QFETCH(QByteArray, body);
        QFETCH(int, returned);
        QFETCH(int, kept);
        m_peer->on("GET", "/api/v1/models", FakeResponse::json(Json::parse(R"({"models":[{"id":"old"}]})")));
        AdkClientService client = makeClient();
        // This first fetch fills the list with "old", so that a later failure has something to
        // keep. The second on() for the same route then takes the place of the first answer.
        QCOMPARE(Test::waitFor(client.fetchAvailableModels()).size(), 1);
        m_peer->on("GET", "/api/v1/models", FakeResponse::text(body, status, "application/json"));
        LogCapture logs;
        QCOMPARE(Test::waitFor(client.fetchAvailableModels()).size(), returned);
        QCOMPARE(client.agentModels().size(), kept);
        // The log tells an accepted empty list from a failed one. The 500 row meets neither
        // condition, so its log is not checked.
        if (status == 200 && returned == 0 && kept == 0)
            QVERIFY(logs.contains(QStringLiteral("🤖 [AdkClientService] Loaded 0 available models")));
        if (kept == 1 && status == 200)
            QVERIFY(logs.contains(QStringLiteral("⚠️ [AdkClientService] Failed to fetch models: ")));
    }

    // No address: the backend is off and nothing is ever sent.
    void offWithoutAnAddress()
    {
        m_peer->on("GET", "/health", FakeResponse::json(Json{{"ok", true}}));
        bool asked = false;
        AdkClientService::Options options;
        options.baseUrl = QString();
        // The callback records that it was called, which proves that the client doesn't even ask
        // for a token while it is off.
        options.idToken = [&asked]() -> QCoro::Task<std::optional<QString>> {
            asked = true;
            co_return std::optional<QString>(QStringLiteral("t"));
        };
        AdkClientService client(options);
        QVERIFY(!client.isEnabled());
        QVERIFY(!Test::waitFor(client.isAdkAvailable()));
        QVERIFY(Test::waitFor(client.fetchAvailableModels()).isEmpty());
        // A chat still hands over a warning piece when the backend is off, so the caller isn't
        // left with silence.
        QVERIFY(chat(client).value(0).startsWith(QStringLiteral("⚠️")));
        QVERIFY(!asked);
        QCOMPARE(m_peer->requestCount(), 0);
        // The default model, since this client never had setSelectedModel() called.
        QCOMPARE(client.selectedModel(), QStringLiteral("gemini-2.5-flash"));
    }
};

// The moc output is included below because a Q_OBJECT class defined in a .cpp file needs its
// generated code in the same translation unit.
SIMTRIAL_TEST_SUITE(AdkClientServiceTest);
#include "adk_client_service_test.moc"
