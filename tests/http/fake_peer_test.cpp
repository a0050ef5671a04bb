#include "core/http.h"
#include "support/fake_peer.h"
#include "support/test_main.h"

#include <QTcpSocket>
#include <QTest>

using namespace std::chrono_literals;

namespace {

// Sends raw bytes and reads until the peer closes.
QByteArray exchangeRaw(const FakePeer &peer, const QByteArray &bytes)
{
    QTcpSocket socket;
    socket.connectToHost(QHostAddress::LocalHost, peer.port());
    if (!socket.waitForConnected(5000))
        return {};
    socket.write(bytes);
    QByteArray reply;
    (void)QTest::qWaitFor([&] {
        reply += socket.readAll();
        return socket.state() == QAbstractSocket::UnconnectedState;
    }, 10000);
    return reply + socket.readAll();
}

HttpResponse get(HttpClient &client, const QUrl &url)
{
    return QCoro::waitFor(client.send(HttpRequest::get(url).withDeadline(10s)));
}

} // namespace

// The fake peer's own promises, beyond what the client tests lean on.
class FakePeerTest : public QObject {
    Q_OBJECT
private Q_SLOTS:
    void requestBodies_data()
    {
        QTest::addColumn<QByteArray>("raw");
        const QByteArray head = "POST /db/a.json?x=1%202 HTTP/1.1\r\nHost: h\r\nContent-Type: application/json\r\n";
        const QByteArray body = "{\"k\":[1,2.0,\"\xe6\x97\xa5\"]}";
        QTest::newRow("content length") << head + "Content-Length: " + QByteArray::number(body.size()) + "\r\n\r\n" + body;
        const QByteArray first = body.left(7), second = body.mid(7);
        QTest::newRow("chunked") << head + "Transfer-Encoding: chunked\r\n\r\n"
                + QByteArray::number(first.size(), 16) + "\r\n" + first + "\r\n"
                + QByteArray::number(second.size(), 16) + ";ext=1\r\n" + second + "\r\n"
                + "0\r\nX-Trailer: t\r\n\r\n";
    }
    void requestBodies()
    {
        QFETCH(QByteArray, raw);
        FakePeer peer;
        peer.on("POST", "/db/a.json", FakeResponse::json({{"name", "-N1"}}));
        const QByteArray reply = exchangeRaw(peer, raw);
        QVERIFY2(reply.startsWith("HTTP/1.1 200 OK\r\n"), reply.constData());
        QVERIFY(reply.endsWith("{\"name\":\"-N1\"}"));
        const FakeRequest r = peer.lastRequest();
        QCOMPARE(r.path, QStringLiteral("/db/a.json"));
        QCOMPARE(r.queryValue(QStringLiteral("x")), QStringLiteral("1 2"));
        QCOMPARE(r.json(), parseJson(QByteArray("{\"k\":[1,2.0,\"\xe6\x97\xa5\"]}")));
        QVERIFY(r.json()["k"][1].is_number_float());
    }

    void badRequestLineGets400()
    {
        FakePeer peer;
        QTest::ignoreMessage(QtWarningMsg, "FakePeer: bad request line");
        QVERIFY(exchangeRaw(peer, "NONSENSE\r\n\r\n").startsWith("HTTP/1.1 400 "));
    }

    void routing()
    {
        FakePeer peer;
        peer.onPrefix("*", "/rest/v1/", FakeResponse::json({{"route", "prefix"}}));
        peer.on("GET", "/rest/v1/items", FakeResponse::json({{"route", "exact"}}));
        peer.onRegex("PATCH", QRegularExpression(QStringLiteral("/rest/v1/items/(\\d+)")), [](const FakeRequest &r) {
            return FakeResponse::json({{"route", "regex"}, {"id", r.match.captured(1).toInt()}});
        });
        peer.on("GET", "/boom", [](const FakeRequest &) -> FakeResponse { throw FormatError(QStringLiteral("bad fixture")); });
        HttpClient client;

        QCOMPARE(get(client, peer.url("/rest/v1/items")).json()["route"], Json("exact"));
        QCOMPARE(get(client, peer.url("/rest/v1/other")).json()["route"], Json("prefix"));
        const HttpResponse patched = QCoro::waitFor(
            client.send(HttpRequest::patchJson(peer.url("/rest/v1/items/42"), Json::object())));
        QCOMPARE(patched.json(), (Json{{"route", "regex"}, {"id", 42}}));
        // The whole path must match a pattern.
        QCOMPARE(QCoro::waitFor(client.send(HttpRequest::patchJson(peer.url("/rest/v1/items/42/x"), Json::object())))
                     .json()["route"],
                 Json("prefix"));

        // A later route overrides an earlier one.
        peer.on("GET", "/rest/v1/items", FakeResponse::json({{"route", "override"}}));
        QCOMPARE(get(client, peer.url("/rest/v1/items")).json()["route"], Json("override"));

        const HttpResponse missing = get(client, peer.url("/nowhere"));
        QCOMPARE(missing.status, 404);
        QCOMPARE(missing.json()["error"], Json("no route for GET /nowhere"));
        QTest::ignoreMessage(QtWarningMsg, "FakePeer: handler for GET /boom threw: bad fixture");
        QCOMPARE(get(client, peer.url("/boom")).status, 500);

        QCOMPARE(peer.requestCount(), 7);
        QCOMPARE(peer.requests("GET", "/rest/v1/items").size(), 2);
    }

    void streamsComeInOrder()
    {
        FakePeer peer;
        peer.onPrefix("GET", "/s", FakeResponse::sse());
        HttpClient client;
        auto first = client.openStream(HttpRequest::get(peer.url("/s1")));
        QVERIFY(peer.waitForRequests(1));
        auto second = client.openStream(HttpRequest::get(peer.url("/s2")));
        FakeStream *one = peer.waitForStream();
        FakeStream *two = peer.waitForStream();
        QVERIFY(one && two);
        QCOMPARE(one->request().path, QStringLiteral("/s1"));
        QCOMPARE(two->request().path, QStringLiteral("/s2"));
        QVERIFY(!peer.waitForStream(50ms));
        QCOMPARE(peer.streams().size(), 2);

        QSignalSpy closed(two, &FakeStream::closed);
        second.reset();
        QTRY_COMPARE(closed.size(), 1);
        QVERIFY(one->isOpen());
        peer.dropAll();
        QTRY_VERIFY(!one->isOpen());
    }
};

SIMTRIAL_TEST_SUITE(FakePeerTest);
#include "fake_peer_test.moc"
