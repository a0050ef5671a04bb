#include "core/http.h"
#include "support/fake_peer.h"
#include "support/self_signed_cert.h"
#include "support/test_main.h"

#include <QTcpServer>
#include <QTcpSocket>
#include <QTest>
#include <QThread>
#include <future>
#include <thread>

using namespace std::chrono_literals;

namespace {

struct Outcome {
    std::optional<HttpResponse> response;
    std::exception_ptr error;

    // The message of a failure of kind E; empty (and the test fails) otherwise.
    template <typename E>
    QString failure() const
    {
        try {
            if (error)
                std::rethrow_exception(error);
        } catch (const E &e) {
            return e.message();
        } catch (const std::exception &e) {
            qWarning("unexpected failure: %s", e.what());
        }
        return {};
    }
};

QCoro::Task<Outcome> sendCaught(HttpClient &client, HttpRequest request)
{
    Outcome outcome;
    try {
        outcome.response = co_await client.send(std::move(request));
    } catch (...) {
        outcome.error = std::current_exception();
    }
    co_return outcome;
}

// QCoro::waitFor loses exceptions, so the send is wrapped.
Outcome sendNow(HttpClient &client, HttpRequest request)
{
    return QCoro::waitFor(sendCaught(client, std::move(request)));
}

quint16 closedPort()
{
    QTcpServer server;
    server.listen(QHostAddress::LocalHost, 0);
    return server.serverPort();
}

const QByteArray kSecrets[] = {"SECRET1", "SECRET2", "SECRET3"};

bool hasSecret(const QString &text)
{
    for (const QByteArray &s : kSecrets) {
        if (text.contains(QLatin1String(s)))
            return true;
    }
    return false;
}

// A request that carries each secret once, the way service clients send them.
HttpRequest secretRequest(const QUrl &base)
{
    QUrl url = base;
    url.setQuery(QStringLiteral("auth=SECRET1&key=SECRET2&print=silent"));
    return HttpRequest::get(url).withHeader("Authorization", "Bearer SECRET3");
}

// Records what a stream emits.
struct StreamLog {
    int status = 0;
    QStringList lines;
    int chunks = 0;
    bool finished = false;
    QString failed;
    bool ended = false;

    explicit StreamLog(HttpStream *stream)
    {
        QObject::connect(stream, &HttpStream::headersReceived, stream, [this](int s) { status = s; });
        QObject::connect(stream, &HttpStream::received, stream, [this](const QByteArray &) { ++chunks; });
        QObject::connect(stream, &HttpStream::line, stream, [this](const QString &l) { lines.append(l); });
        QObject::connect(stream, &HttpStream::finished, stream, [this] { finished = true; });
        QObject::connect(stream, &HttpStream::failed, stream, [this](const QString &m) { failed = m; });
        QObject::connect(stream, &HttpStream::ended, stream, [this] { ended = true; });
    }
};

} // namespace

class HttpClientTest : public QObject {
    Q_OBJECT
private Q_SLOTS:
    void jsonRoundTrip()
    {
        FakePeer peer;
        peer.on("POST", "/v1/accounts:signUp", [](const FakeRequest &r) {
            return FakeResponse::json({{"idToken", "t-1"}, {"email", r.json()["email"]}}, 201)
                .withHeader("X-Request-Id", "r-9");
        });
        HttpClient client;
        const Outcome out = sendNow(client, HttpRequest::postJson(peer.url("/v1/accounts:signUp?key=k1"),
                                                                  Json{{"email", "a@b.c"}, {"returnSecureToken", true}})
                                                .withHeader("x-goog-api-key", "k2"));
        QVERIFY(out.response);
        QCOMPARE(out.response->status, 201);
        QVERIFY(out.response->ok());
        QCOMPARE(out.response->headers.value("x-request-id"), QByteArray("r-9"));
        QCOMPARE(out.response->json()["email"], Json("a@b.c"));
        QCOMPARE(out.response->url, peer.url("/v1/accounts:signUp?key=k1"));

        const FakeRequest seen = peer.lastRequest();
        QCOMPARE(seen.method, QByteArray("POST"));
        QCOMPARE(seen.queryValue(QStringLiteral("key")), QStringLiteral("k1"));
        QCOMPARE(seen.header("X-GOOG-API-KEY"), QByteArray("k2"));
        QVERIFY(seen.header("Content-Type").startsWith("application/json"));
        QCOMPARE(seen.json(), (Json{{"email", "a@b.c"}, {"returnSecureToken", true}}));
    }

    void formBodyKeepsPlusSigns()
    {
        FakePeer peer;
        peer.on("POST", "/token", FakeResponse::json({{"ok", true}}));
        HttpClient client;
        QUrlQuery form;
        form.addQueryItem(QStringLiteral("grant_type"), QStringLiteral("refresh_token"));
        form.addQueryItem(QStringLiteral("refresh_token"), QStringLiteral("a+b c&d=e"));
        QVERIFY(sendNow(client, HttpRequest::postForm(peer.url("/token"), form)).response);
        // Decoded as a form decoder does: '+' is a space.
        QByteArray body = peer.lastRequest().body;
        body.replace('+', ' ');
        const QUrlQuery decoded(QString::fromUtf8(body));
        QCOMPARE(decoded.queryItemValue(QStringLiteral("refresh_token"), QUrl::FullyDecoded), QStringLiteral("a+b c&d=e"));
    }

    void compressedBodyIsUnpacked()
    {
        FakePeer peer;
        const QByteArray json = dumpJson(Json{{"text", std::string(2000, 'x')}});
        peer.on("GET", "/packed", FakeResponse::text(qCompress(json).mid(4), 200, "application/json")
                                      .withHeader("Content-Encoding", "deflate"));
        HttpClient client;
        const Outcome out = sendNow(client, HttpRequest::get(peer.url("/packed")));
        QVERIFY(out.response);
        QCOMPARE(out.response->body, json);
    }

    void errorStatusIsReturned_data()
    {
        QTest::addColumn<int>("status");
        QTest::newRow("400") << 400;
        QTest::newRow("401") << 401;
        QTest::newRow("404") << 404;
        QTest::newRow("409") << 409;
        QTest::newRow("429") << 429;
        QTest::newRow("500") << 500;
        QTest::newRow("503") << 503;
    }
    void errorStatusIsReturned()
    {
        QFETCH(int, status);
        FakePeer peer;
        peer.on("*", "/x", FakeResponse::json({{"error", "Permission denied"}, {"password", "pw1"}}, status));
        HttpClient client;
        const Outcome out = sendNow(client, HttpRequest::get(peer.url("/x?auth=SECRET1")));
        QVERIFY(out.response);
        QCOMPARE(out.response->status, status);
        QVERIFY(!out.response->ok());
        QCOMPARE(out.response->json()["error"], Json("Permission denied"));
        try {
            out.response->requireOk();
            QFAIL("requireOk must throw");
        } catch (const NetworkError &e) {
            QCOMPARE(e.status(), status);
            QVERIFY2(e.message().startsWith(QStringLiteral("HTTP %1 from ").arg(status)), qPrintable(e.message()));
            QVERIFY(e.message().contains(QLatin1String("Permission denied")));
            QVERIFY2(!e.message().contains(QLatin1String("pw1")) && !hasSecret(e.message()), qPrintable(e.message()));
        }
    }

    void malformedJsonThrowsFormatError_data()
    {
        QTest::addColumn<QByteArray>("body");
        QTest::newRow("markup") << QByteArray("<html>oops</html>");
        // The parser's excerpt of a cut-off answer would quote the token.
        QTest::newRow("cut off") << QByteArray("{\"idToken\": \"tok-abc123");
    }
    void malformedJsonThrowsFormatError()
    {
        QFETCH(QByteArray, body);
        FakePeer peer;
        peer.on("GET", "/x", FakeResponse::text(body));
        HttpClient client;
        const Outcome out = sendNow(client, HttpRequest::get(peer.url("/x?auth=SECRET1")));
        QVERIFY(out.response);
        try {
            out.response->json();
            QFAIL("json() must throw");
        } catch (const FormatError &e) {
            QVERIFY2(e.message().startsWith(QLatin1String("Invalid JSON in the response from http://127.0.0.1:")),
                     qPrintable(e.message()));
            QVERIFY(!hasSecret(e.message()));
            QVERIFY2(!e.message().contains(QLatin1String("tok-abc123")), qPrintable(e.message()));
        }
    }

    void deadlineFiresAgainstSilentPeer()
    {
        FakePeer peer;
        peer.setMode(FakePeer::Mode::Silent);
        HttpClient client;
        const Outcome out = sendNow(client, secretRequest(peer.url("/slow")).withDeadline(100ms));
        const QString message = out.failure<TimeoutError>();
        QVERIFY2(message.startsWith(QLatin1String("GET http://127.0.0.1:")), qPrintable(message));
        QVERIFY2(message.endsWith(QLatin1String("timed out: no complete response within 100 ms")), qPrintable(message));
        QVERIFY(!hasSecret(message));
        QCOMPARE(peer.requestCount(), 1);
        // The client hung up instead of leaving the exchange running.
        QTRY_COMPARE(peer.openConnections(), 0);
    }

    void defaultDeadlineWhenNoneGiven()
    {
        FakePeer peer;
        peer.on("GET", "/slow", FakeResponse::silence());
        HttpClient client;
        client.setDefaultDeadline(80ms);
        const Outcome out = sendNow(client, HttpRequest::get(peer.url("/slow")));
        QVERIFY2(out.failure<TimeoutError>().endsWith(QLatin1String("within 80 ms")), qPrintable(out.failure<TimeoutError>()));
    }

    void inactivityLimit()
    {
        FakePeer peer;
        peer.on("GET", "/stalls", FakeResponse::chunked("text/plain").chunk("first part\n").keepOpen());
        HttpClient client;
        const Outcome out = sendNow(client, HttpRequest::get(peer.url("/stalls")).withDeadline(20s).withInactivity(150ms));
        QVERIFY2(out.failure<TimeoutError>().endsWith(QLatin1String("timed out: nothing received for 150 ms")),
                 qPrintable(out.failure<TimeoutError>()));
    }

    void dataKeepsInactivityAway()
    {
        FakePeer peer;
        FakeResponse trickle = FakeResponse::chunked("text/plain");
        for (int i = 0; i < 8; ++i)
            trickle.chunk(": keep-alive\n", 40ms);
        peer.on("GET", "/trickle", trickle);
        HttpClient client;
        // Eight gaps of 40 ms outlast the 200 ms limit only if each byte resets it.
        const Outcome out = sendNow(client, HttpRequest::get(peer.url("/trickle")).withInactivity(200ms));
        QVERIFY(out.response);
        QCOMPARE(out.response->body.count(": keep-alive\n"), 8);
    }

    void redirects_data()
    {
        QTest::addColumn<int>("policy");
        QTest::addColumn<QString>("path");
        QTest::addColumn<int>("status");
        QTest::addColumn<QString>("landedAt");
        QTest::newRow("none refuses same origin") << int(RedirectPolicy::None) << "/same" << 302 << "";
        QTest::newRow("same origin follows") << int(RedirectPolicy::SameOrigin) << "/same" << 200 << "a";
        QTest::newRow("same origin refuses other origin") << int(RedirectPolicy::SameOrigin) << "/cross" << 307 << "";
        QTest::newRow("follow same origin") << int(RedirectPolicy::Follow) << "/same" << 200 << "a";
        QTest::newRow("follow other origin") << int(RedirectPolicy::Follow) << "/cross" << 200 << "b";
        QTest::newRow("follow two hops") << int(RedirectPolicy::Follow) << "/hop" << 200 << "b";
    }
    void redirects()
    {
        QFETCH(int, policy);
        QFETCH(QString, path);
        QFETCH(int, status);
        QFETCH(QString, landedAt);
        FakePeer a, b;
        a.on("GET", "/same", FakeResponse::redirect(a.url("/target")));
        a.on("GET", "/cross", FakeResponse::redirect(b.url("/target"), 307));
        a.on("GET", "/hop", FakeResponse::redirect(QUrl(QStringLiteral("/cross")), 301));
        a.on("GET", "/target", FakeResponse::json({{"at", "a"}}));
        b.on("GET", "/target", FakeResponse::json({{"at", "b"}}));
        HttpClient client;
        const Outcome out = sendNow(client, HttpRequest::get(a.url(path)).withRedirects(RedirectPolicy(policy)));
        QVERIFY(out.response);
        QCOMPARE(out.response->status, status);
        if (landedAt.isEmpty()) {
            QVERIFY(out.response->headers.contains("Location"));
            QCOMPARE(out.response->url, a.url(path));
        } else {
            QCOMPARE(out.response->json()["at"], toJson(landedAt));
            QCOMPARE(out.response->url, (landedAt == QLatin1String("a") ? a : b).url("/target"));
        }
    }

    void redirectToOtherOriginDropsCredentials()
    {
        FakePeer a, b;
        a.on("GET", "/go", FakeResponse::redirect(a.url("/here")));
        a.on("GET", "/here", FakeResponse::redirect(b.url("/there")));
        b.on("GET", "/there", FakeResponse::json({}));
        HttpClient client;
        const Outcome out = sendNow(client, HttpRequest::get(a.url("/go"))
                                                .withHeader("Authorization", "Bearer t")
                                                .withHeader("X-Api-Key", "k")
                                                .withHeader("X-Trace", "keep"));
        QVERIFY(out.response && out.response->ok());
        QCOMPARE(a.requests("GET", "/here").value(0).header("Authorization"), QByteArray("Bearer t"));
        const FakeRequest there = b.lastRequest();
        QVERIFY(!there.hasHeader("Authorization"));
        QVERIFY(!there.hasHeader("X-Api-Key"));
        QCOMPARE(there.header("X-Trace"), QByteArray("keep"));
    }

    void redirectMethod_data()
    {
        QTest::addColumn<QByteArray>("method");
        QTest::addColumn<int>("status");
        QTest::addColumn<QByteArray>("thenMethod");
        QTest::addColumn<bool>("bodyKept");
        QTest::newRow("301 POST becomes GET") << QByteArray("POST") << 301 << QByteArray("GET") << false;
        QTest::newRow("302 POST becomes GET") << QByteArray("POST") << 302 << QByteArray("GET") << false;
        QTest::newRow("303 PUT becomes GET") << QByteArray("PUT") << 303 << QByteArray("GET") << false;
        QTest::newRow("307 POST stays") << QByteArray("POST") << 307 << QByteArray("POST") << true;
        QTest::newRow("308 PATCH stays") << QByteArray("PATCH") << 308 << QByteArray("PATCH") << true;
    }
    void redirectMethod()
    {
        QFETCH(QByteArray, method);
        QFETCH(int, status);
        QFETCH(QByteArray, thenMethod);
        QFETCH(bool, bodyKept);
        FakePeer peer;
        peer.on(method, "/submit", FakeResponse::redirect(peer.url("/result"), status));
        peer.on("*", "/result", FakeResponse::json({}));
        HttpClient client;
        QVERIFY(sendNow(client, HttpRequest::json(method, peer.url("/submit"), Json{{"n", 1}})).response);
        const FakeRequest result = peer.lastRequest();
        QCOMPARE(result.path, QStringLiteral("/result"));
        QCOMPARE(result.method, thenMethod);
        if (bodyKept)
            QCOMPARE(result.json(), (Json{{"n", 1}}));
        else
            QVERIFY(result.body.isEmpty() && !result.hasHeader("Content-Type"));
    }

    void redirectLoopStops()
    {
        FakePeer peer;
        peer.on("GET", "/loop", FakeResponse::redirect(QUrl(QStringLiteral("/loop?auth=SECRET1"))));
        HttpClient client;
        const Outcome out = sendNow(client, HttpRequest::get(peer.url("/loop")).withRedirects(RedirectPolicy::Follow, 3));
        const QString message = out.failure<NetworkError>();
        QVERIFY2(message.endsWith(QLatin1String("failed: more than 3 redirects")), qPrintable(message));
        QVERIFY(!hasSecret(message));
        QCOMPARE(peer.requestCount(), 4);
    }

    void transportFailureCarriesNoSecret_data()
    {
        QTest::addColumn<QString>("kind");
        QTest::newRow("connection refused") << "refused";
        QTest::newRow("garbage instead of HTTP") << "garbage";
        QTest::newRow("closed without answer") << "drop";
        QTest::newRow("body shorter than announced") << "short";
        QTest::newRow("chunked body cut off") << "cut";
        QTest::newRow("not an http URL") << "scheme";
    }
    void transportFailureCarriesNoSecret()
    {
        QFETCH(QString, kind);
        FakePeer peer;
        peer.on("GET", "/garbage", FakeResponse::garbage());
        peer.on("GET", "/drop", FakeResponse::drop());
        peer.on("GET", "/short", FakeResponse::text("only this").withHeader("Content-Length", "500"));
        peer.on("GET", "/cut", FakeResponse::chunked().chunk("part one", 50ms).dropAtEnd());
        QUrl url = peer.url(QLatin1Char('/') + kind);
        if (kind == QLatin1String("refused"))
            url.setPort(closedPort());
        if (kind == QLatin1String("scheme"))
            url.setScheme(QStringLiteral("ftp"));
        HttpClient client;
        const Outcome out = sendNow(client, secretRequest(url).withDeadline(10s));
        QVERIFY(!out.response);
        const QString message = out.failure<NetworkError>();
        QVERIFY2(message.contains(QLatin1String(" failed: ")), qPrintable(message));
        QVERIFY2(!hasSecret(message), qPrintable(message));
        QVERIFY2(message.contains(QLatin1String("auth=<redacted>&key=<redacted>")), qPrintable(message));
    }

    void sseStream()
    {
        FakePeer peer;
        peer.on("GET", "/rooms.json", FakeResponse::sse());
        HttpClient client;
        auto stream = client.openStream(
            HttpRequest::get(peer.url("/rooms.json?auth=tok")).withHeader("Accept", "text/event-stream"));
        StreamLog log(stream.get());
        SseParser parser;
        std::vector<SseEvent> events;
        connect(stream.get(), &HttpStream::line, this, [&](const QString &l) {
            if (auto e = parser.feedLine(l))
                events.push_back(*e);
        });

        FakeStream *server = peer.waitForStream();
        QVERIFY(server);
        QCOMPARE(server->request().header("Accept"), QByteArray("text/event-stream"));
        QTRY_COMPARE(log.status, 200);
        QCOMPARE(stream->headers().value("content-type"), QByteArray("text/event-stream"));

        // "日" is cut between two network writes.
        server->send("event: put\ndata: {\"path\":\"/\",\"data\":\"\xe6");
        QTRY_COMPARE(log.chunks, 1);
        server->send("\x97\xa5\"}\n\n");
        QTRY_COMPARE(events.size(), size_t(1));
        QCOMPARE(events[0].event, QStringLiteral("put"));
        QCOMPARE(parseJson(events[0].data)["data"], Json("\xe6\x97\xa5"));

        server->sendComment();
        server->sendJsonEvent("patch", Json{{"path", "/a"}, {"data", {{"b", 1}}}});
        QTRY_COMPARE(events.size(), size_t(2));
        QCOMPARE(events[1].event, QStringLiteral("patch"));

        server->finish();
        QTRY_VERIFY(log.finished);
        QVERIFY(log.ended && log.failed.isEmpty());
        QCOMPARE(stream->state(), HttpStream::State::Finished);
    }

    void streamErrorStatusKeepsBody()
    {
        FakePeer peer;
        peer.on("GET", "/rooms.json", FakeResponse::json({{"error", "Permission denied"}}, 401));
        HttpClient client;
        auto stream = client.openStream(HttpRequest::get(peer.url("/rooms.json")));
        StreamLog log(stream.get());
        QTRY_VERIFY(log.ended);
        QCOMPARE(log.status, 401);
        QVERIFY(log.finished);
        // An error body is no event data.
        QCOMPARE(log.chunks, 0);
        QVERIFY(log.lines.isEmpty());
        QCOMPARE(stream->response().json()["error"], Json("Permission denied"));
    }

    void streamCutOffFails()
    {
        FakePeer peer;
        peer.on("GET", "/feed", FakeResponse::ndjson());
        HttpClient client;
        auto stream = client.openStream(HttpRequest::get(peer.url("/feed?auth=SECRET1")));
        StreamLog log(stream.get());
        FakeStream *server = peer.waitForStream();
        QVERIFY(server);
        server->sendJson(Json{{"n", 1}});
        QTRY_COMPARE(log.lines.size(), 1);
        server->send("{\"n\":");
        server->drop();
        QTRY_VERIFY(log.ended);
        QVERIFY(!log.finished);
        QCOMPARE(log.lines, QStringList{QStringLiteral("{\"n\":1}")});
        QVERIFY2(log.failed.contains(QLatin1String(" failed: ")) && !hasSecret(log.failed), qPrintable(log.failed));
        QCOMPARE(stream->state(), HttpStream::State::Failed);
        QVERIFY_THROWS_EXCEPTION(NetworkError, std::rethrow_exception(stream->error()));
    }

    void streamInactivity_data()
    {
        QTest::addColumn<bool>("clientDefault");
        QTest::newRow("given limit") << false;
        QTest::newRow("client default") << true;
    }
    void streamInactivity()
    {
        QFETCH(bool, clientDefault);
        FakePeer peer;
        peer.on("GET", "/events", FakeResponse::sse());
        HttpClient client;
        HttpRequest request = HttpRequest::get(peer.url("/events"));
        if (clientDefault)
            client.setDefaultStreamInactivity(500ms);
        else
            request.withInactivity(500ms);
        auto stream = client.openStream(request);
        StreamLog log(stream.get());
        FakeStream *server = peer.waitForStream();
        QVERIFY(server);
        // Keep-alives hold the stream well past the limit...
        for (int i = 0; i < 6; ++i) {
            server->sendComment();
            QTest::qWait(120);
        }
        QVERIFY(log.failed.isEmpty());
        // ...silence ends it.
        QTRY_VERIFY(log.ended);
        QVERIFY2(log.failed.endsWith(QLatin1String("timed out: nothing received for 500 ms")), qPrintable(log.failed));
        QVERIFY_THROWS_EXCEPTION(TimeoutError, std::rethrow_exception(stream->error()));
        QTRY_VERIFY(!server->isOpen());
    }

    void streamCancelIsQuiet()
    {
        FakePeer peer;
        peer.on("GET", "/events", FakeResponse::sse());
        HttpClient client;
        auto stream = client.openStream(HttpRequest::get(peer.url("/events")));
        StreamLog log(stream.get());
        FakeStream *server = peer.waitForStream();
        QVERIFY(server);
        QTRY_COMPARE(log.status, 200);
        stream->cancel();
        QVERIFY(log.ended);
        server->sendEvent("put", "late");
        QTRY_VERIFY(!server->isOpen());
        QVERIFY(!log.finished && log.failed.isEmpty() && log.lines.isEmpty());
        QCOMPARE(stream->state(), HttpStream::State::Cancelled);
    }

    void streamEndsWhenClientGoes()
    {
        FakePeer peer;
        peer.on("GET", "/events", FakeResponse::sse());
        auto client = std::make_unique<HttpClient>();
        auto stream = client->openStream(HttpRequest::get(peer.url("/events")));
        StreamLog log(stream.get());
        QVERIFY(peer.waitForStream());
        QTRY_COMPARE(log.status, 200);
        client.reset();
        QVERIFY(log.ended);
        QVERIFY2(log.failed.endsWith(QLatin1String("failed: the HTTP client was shut down")), qPrintable(log.failed));
    }

    void streamDeletedFromItsOwnSlot()
    {
        FakePeer peer;
        peer.on("GET", "/events", FakeResponse::chunked("text/plain").chunk("one\ntwo\nthree\n"));
        HttpClient client;
        auto stream = client.openStream(HttpRequest::get(peer.url("/events")));
        QStringList seen;
        connect(stream.get(), &HttpStream::line, this, [&](const QString &l) {
            seen.append(l);
            stream.reset();
        });
        QTRY_VERIFY(!stream);
        QCOMPARE(seen, QStringList{QStringLiteral("one")});
        QTRY_COMPARE(peer.openConnections(), 0);
    }

    // A body that piles up while the window is busy (a fast peer, megabytes) is handed
    // on in slices, a turn of the event loop each, and ends after its last byte.
    void burstIsHandedOnInSlices_data()
    {
        QTest::addColumn<bool>("cancelAfterFirst");
        QTest::newRow("whole body") << false;
        QTest::newRow("cancelled after the first slice") << true;
    }

    void burstIsHandedOnInSlices()
    {
        QFETCH(bool, cancelAfterFirst);
        QByteArray body;
        for (int i = 0; body.size() < 3 * 1024 * 1024; ++i)
            body += QByteArray::number(i) + ',';
        // The peer writes from a thread of its own, so the body arrives while this one sleeps.
        std::promise<quint16> listening;
        std::thread peer([&body, &listening] {
            QTcpServer server;
            server.listen(QHostAddress::LocalHost, 0);
            listening.set_value(server.serverPort());
            if (!server.waitForNewConnection(10000))
                return;
            QTcpSocket *socket = server.nextPendingConnection();
            QByteArray request;
            while (!request.contains("\r\n\r\n") && socket->waitForReadyRead(10000))
                request += socket->readAll();
            socket->write("HTTP/1.1 200 OK\r\nContent-Type: application/octet-stream\r\nContent-Length: "
                          + QByteArray::number(body.size()) + "\r\nConnection: close\r\n\r\n" + body);
            while (socket->bytesToWrite() > 0 && socket->waitForBytesWritten(10000)) {
            }
            socket->disconnectFromHost();
            if (socket->state() != QAbstractSocket::UnconnectedState)
                socket->waitForDisconnected(10000);
        });
        const quint16 port = listening.get_future().get();

        HttpClient client;
        auto stream = client.openStream(HttpRequest::get(QUrl(QStringLiteral("http://127.0.0.1:%1/big").arg(port))));
        StreamLog log(stream.get());
        connect(stream.get(), &HttpStream::headersReceived, this, [] { QThread::msleep(300); });
        QByteArray got;
        qsizetype largest = 0;
        qsizetype gotAtFinish = -1;
        int endings = 0;
        connect(stream.get(), &HttpStream::received, this, [&](const QByteArray &bytes) {
            got += bytes;
            largest = std::max(largest, bytes.size());
            if (cancelAfterFirst)
                stream->cancel();
        });
        connect(stream.get(), &HttpStream::finished, this, [&] { gotAtFinish = got.size(); });
        connect(stream.get(), &HttpStream::ended, this, [&] { ++endings; });
        QTRY_VERIFY_WITH_TIMEOUT(log.ended, 20000);
        peer.join();

        QVERIFY2(largest <= 256 * 1024, QByteArray::number(largest).constData());
        QCOMPARE(got, body.left(got.size()));
        if (cancelAfterFirst) {
            QCOMPARE(log.chunks, 1);
            QCOMPARE(stream->state(), HttpStream::State::Cancelled);
            QVERIFY(!log.finished);
        } else {
            QVERIFY(log.chunks > 1);
            QCOMPARE(got.size(), body.size());
            QCOMPARE(gotAtFinish, body.size());
            QCOMPARE(stream->state(), HttpStream::State::Finished);
        }
        QTest::qWait(50);
        QCOMPARE(endings, 1);
    }

    void ndjsonStreamKeepsLastLine()
    {
        FakePeer peer;
        peer.on("GET", "/sync", FakeResponse::chunked("application/x-ndjson")
                                     .chunk("{\"a\":1}\n{\"b\":")
                                     .chunk("2}\r\n\n{\"c\":\"\xe6\x97", 20ms)
                                     .chunk("\xa5\"}", 20ms));
        HttpClient client;
        auto stream = client.openStream(HttpRequest::get(peer.url("/sync")));
        NdjsonReader reader;
        std::vector<Json> rows;
        bool finishedAfterRows = false;
        connect(stream.get(), &HttpStream::line, this, [&](const QString &l) {
            if (auto v = reader.feedLine(l))
                rows.push_back(*v);
        });
        connect(stream.get(), &HttpStream::finished, this, [&] { finishedAfterRows = rows.size() == 3; });
        QCoro::waitFor(stream->wait());
        QVERIFY(finishedAfterRows);
        QCOMPARE(rows[2]["c"], Json("\xe6\x97\xa5"));
    }

    void tls_data()
    {
        QTest::addColumn<QString>("rule");
        QTest::addColumn<QString>("refusal");
        QTest::newRow("strict refuses self-signed") << "none" << "self-signed";
        QTest::newRow("pinned certificate accepted") << "pin" << "";
        QTest::newRow("pin given as hex accepted") << "hex" << "";
        QTest::newRow("other pin refused") << "other" << "does not match the pinned SHA-256";
        QTest::newRow("rule for another host") << "elsewhere" << "self-signed";
    }
    void tls()
    {
        QFETCH(QString, rule);
        QFETCH(QString, refusal);
        const SelfSignedCert cert = SelfSignedCert::generate();
        FakePeer peer(cert.certificate, cert.key);
        peer.on("GET", "/x", FakeResponse::json({{"secure", true}}));
        HttpClient client;
        const QString host = QStringLiteral("127.0.0.1");
        if (rule == QLatin1String("pin"))
            client.setTlsRule(host, TlsRule::trust(cert.certificate));
        else if (rule == QLatin1String("hex"))
            client.setTlsRule(host, TlsRule::pin(cert.sha256Hex().toLower()));
        else if (rule == QLatin1String("other"))
            client.setTlsRule(host, TlsRule::trust(SelfSignedCert::generate().certificate));
        else if (rule == QLatin1String("elsewhere"))
            client.setTlsRule(QStringLiteral("localhost"), TlsRule::trust(cert.certificate));

        const Outcome out = sendNow(client, secretRequest(peer.url("/x")).withDeadline(10s));
        if (refusal.isEmpty()) {
            QVERIFY2(out.response, qPrintable(out.failure<NetworkError>()));
            QCOMPARE(out.response->json()["secure"], Json(true));
            QCOMPARE(peer.lastRequest().header("Authorization"), QByteArray("Bearer SECRET3"));
        } else {
            const QString message = out.failure<NetworkError>();
            QVERIFY2(message.contains(QLatin1String("failed: TLS certificate refused: "))
                         && message.contains(refusal, Qt::CaseInsensitive),
                     qPrintable(message));
            QVERIFY(!hasSecret(message));
            // Nothing was sent to a peer that failed the check.
            QCOMPARE(peer.requestCount(), 0);
        }
    }

    // First use: the first unvalidated certificate of a host is taken and pinned; a
    // different one on that host afterwards is refused; other hosts stay strict.
    void tlsFirstUse()
    {
        const SelfSignedCert first = SelfSignedCert::generate();
        const SelfSignedCert changed = SelfSignedCert::generate();
        FakePeer peer(first.certificate, first.key);
        FakePeer impostor(changed.certificate, changed.key);
        peer.on("GET", "/x", FakeResponse::json({{"n", 1}}));
        impostor.on("GET", "/x", FakeResponse::json({{"n", 2}}));
        HttpClient client;
        client.setTlsRule(QStringLiteral("127.0.0.1"), TlsRule::trustOnFirstUse());

        for (int round = 0; round < 2; ++round) {
            const Outcome out = sendNow(client, HttpRequest::get(peer.url("/x")).withDeadline(10s));
            QVERIFY2(out.response, qPrintable(out.failure<NetworkError>()));
            QCOMPARE(out.response->json()["n"], Json(1));
        }
        QCOMPARE(client.tlsRule(QStringLiteral("127.0.0.1"))->pinnedSha256, QList<QByteArray>{first.sha256()});

        const Outcome swapped = sendNow(client, HttpRequest::get(impostor.url("/x")).withDeadline(10s));
        QVERIFY(swapped.failure<NetworkError>().contains(QLatin1String("differs from the one first accepted")));
        QCOMPARE(impostor.requestCount(), 0);

        const TlsRule fresh = TlsRule::trustOnFirstUse();
        QVERIFY(!fresh.isStrict());
        QVERIFY(tlsRefusal(&fresh, first.certificate, {}).isEmpty());
        QVERIFY(!tlsRefusal(&fresh, QSslCertificate(), {}).isEmpty());
    }

    void tlsDecision()
    {
        const SelfSignedCert mine = SelfSignedCert::generate();
        const SelfSignedCert other = SelfSignedCert::generate();
        const QList<QSslError> selfSigned{QSslError(QSslError::SelfSignedCertificate, mine.certificate)};
        const TlsRule pinned = TlsRule::trust(mine.certificate);

        QVERIFY(tlsRefusal(nullptr, mine.certificate, {}).isEmpty());
        QVERIFY(!tlsRefusal(nullptr, mine.certificate, selfSigned).isEmpty());
        const TlsRule strict;
        QVERIFY(!tlsRefusal(&strict, mine.certificate, selfSigned).isEmpty());
        QVERIFY(tlsRefusal(&pinned, mine.certificate, selfSigned).isEmpty());
        // A chain that validates is still not the pinned certificate.
        QVERIFY(tlsRefusal(&pinned, other.certificate, {}).contains(QLatin1String("does not match")));
        QVERIFY(!tlsRefusal(&pinned, QSslCertificate(), {}).isEmpty());

        QCOMPARE(TlsRule::pin(mine.sha256Hex()).pinnedSha256, QList<QByteArray>{mine.sha256()});
        QCOMPARE(TlsRule::pin(QString::fromLatin1(mine.sha256().toHex())).pinnedSha256, QList<QByteArray>{mine.sha256()});
        QVERIFY_THROWS_EXCEPTION(FormatError, TlsRule::pin(QStringLiteral("AB:CD")));
        QVERIFY_THROWS_EXCEPTION(FormatError, TlsRule::pin(QString(64, u'g')));
    }

    void sharedClientCanBeReplaced()
    {
        HttpClient &builtIn = HttpClient::shared();
        QCOMPARE(&HttpClient::shared(), &builtIn);
        {
            HttpClient replacement;
            HttpClient::setShared(&replacement);
            QCOMPARE(&HttpClient::shared(), &replacement);
            HttpClient::setShared(nullptr);
        }
        QCOMPARE(&HttpClient::shared(), &builtIn);
    }
};

SIMTRIAL_TEST_SUITE(HttpClientTest);
#include "http_client_test.moc"
