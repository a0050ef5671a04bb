#pragma once

#include "core/json.h"

#include <QByteArray>
#include <QHostAddress>
#include <QList>
#include <QObject>
#include <QPointer>
#include <QRegularExpression>
#include <QSslCertificate>
#include <QSslKey>
#include <QString>
#include <QUrl>
#include <QUrlQuery>
#include <chrono>
#include <deque>
#include <functional>
#include <memory>
#include <utility>
#include <vector>

class QTcpServer;
class QTcpSocket;
class FakeConnection;

// One request as the fake peer received it.
struct FakeRequest {
    QByteArray method;
    QString path;     // decoded, without the query
    QUrlQuery query;
    QByteArray target; // the raw request target
    QList<std::pair<QByteArray, QByteArray>> headers;
    QByteArray body;   // de-chunked
    QRegularExpressionMatch match; // captures of a regex route

    // First value under name, any case; empty when absent.
    QByteArray header(QByteArrayView name) const;
    bool hasHeader(QByteArrayView name) const;
    // Fully decoded query value; empty when absent.
    QString queryValue(const QString &key) const;
    QString text() const { return QString::fromUtf8(body); }
    // The body as JSON (throws FormatError on anything else): assert on this, not bytes.
    Json json() const;
};

// What the fake peer answers. Plain answers go out with Content-Length; streamed
// ones chunked, one HTTP chunk per chunk() with its delay, then end, drop or stay
// open for FakeStream pushes. Every answer closes the connection after it.
struct FakeResponse {
    using Headers = QList<std::pair<QByteArray, QByteArray>>;
    struct Chunk {
        std::chrono::milliseconds delay;
        QByteArray bytes;
    };
    enum class Kind { Plain, Streamed, Silence, Garbage, Drop };
    enum class StreamEnd { Finish, KeepOpen, Drop };

    Kind kind = Kind::Plain;
    int status = 200;
    Headers headers;
    QByteArray body;                  // Plain; the bytes themselves for Garbage
    std::vector<Chunk> chunks;        // Streamed
    StreamEnd end = StreamEnd::Finish; // Streamed
    std::chrono::milliseconds delay{0}; // before anything is sent

    static FakeResponse json(const Json &body, int status = 200);
    static FakeResponse text(const QByteArray &body, int status = 200,
                             const QByteArray &contentType = "text/plain; charset=utf-8");
    static FakeResponse empty(int status = 204);
    static FakeResponse redirect(const QUrl &location, int status = 302);
    // Chunked body from the listed chunks, then the end.
    static FakeResponse chunked(const QByteArray &contentType = "application/octet-stream", int status = 200);
    // Chunked and kept open: the test pushes through FakePeer::waitForStream().
    static FakeResponse stream(const QByteArray &contentType, int status = 200);
    static FakeResponse sse() { return stream("text/event-stream"); }
    static FakeResponse ndjson() { return stream("application/x-ndjson"); }
    // Read the request, never answer, keep the connection open.
    static FakeResponse silence();
    // Send these bytes instead of HTTP (by default bytes no HTTP parser accepts), then close.
    static FakeResponse garbage(const QByteArray &bytes = {});
    // Close the connection without a word.
    static FakeResponse drop();

    FakeResponse &withHeader(const QByteArray &name, const QByteArray &value);
    FakeResponse &after(std::chrono::milliseconds wait);
    // One more chunk, sent delay after the one before; turns a plain answer into a
    // chunked one (its body going first).
    FakeResponse &chunk(const QByteArray &bytes, std::chrono::milliseconds delay = std::chrono::milliseconds(0));
    FakeResponse &keepOpen() { end = StreamEnd::KeepOpen; return *this; }
    // After the chunks, close without the final chunk: a stream cut mid-body.
    FakeResponse &dropAtEnd() { end = StreamEnd::Drop; return *this; }
};

// An open streamed answer the test writes to as it likes.
class FakeStream : public QObject {
    Q_OBJECT
public:
    const FakeRequest &request() const { return m_request; }
    bool isOpen() const;

    // One HTTP chunk (empty bytes are skipped: an empty chunk would end the body).
    void send(const QByteArray &bytes, std::chrono::milliseconds delay = std::chrono::milliseconds(0));
    // "event: name", one "data:" line per line of data, optional "id:", blank line.
    void sendEvent(const QByteArray &event, const QByteArray &data, const QByteArray &id = {});
    void sendJsonEvent(const QByteArray &event, const Json &data) { sendEvent(event, dumpJson(data)); }
    // ": text" comment line, as keep-alives are sent.
    void sendComment(const QByteArray &text = "keep-alive");
    // One NDJSON line.
    void sendJson(const Json &value);
    // The final chunk, then close (after anything still queued).
    void finish();
    // Close mid-body (after anything still queued).
    void drop();

Q_SIGNALS:
    // The connection is gone, whichever side closed it.
    void closed();

private:
    friend class FakeConnection;
    friend class FakePeer;
    explicit FakeStream(FakeRequest request, QObject *parent) : QObject(parent), m_request(std::move(request)) {}
    FakeRequest m_request;
    QPointer<FakeConnection> m_connection;
};

// A loopback HTTP/1.1 server that stands in for a cloud service in tests: routes,
// canned and streamed answers, silence and garbage, and a log of what came in.
//   FakePeer peer;
//   peer.on("POST", "/v1/accounts:signUp", [](const FakeRequest &r) {
//       return FakeResponse::json({{"idToken", "t"}, {"email", r.json()["email"]}});
//   });
//   ... client.send(HttpRequest::postJson(peer.url("/v1/accounts:signUp"), body)) ...
//   QCOMPARE(peer.lastRequest().json()["returnSecureToken"], true);
class FakePeer : public QObject {
    Q_OBJECT
public:
    using Handler = std::function<FakeResponse(const FakeRequest &)>;
    // Peer-wide behaviour that overrides the routes.
    enum class Mode { Normal, Silent, Garbage };

    // Listens on 127.0.0.1 at a free port right away.
    explicit FakePeer(QObject *parent = nullptr);
    // The same on another loopback address, e.g. 127.0.0.2 for a peer that must not
    // look local to the client.
    explicit FakePeer(const QHostAddress &address, QObject *parent = nullptr);
    // The same over TLS with this certificate (see SelfSignedCert).
    FakePeer(const QSslCertificate &certificate, const QSslKey &key, QObject *parent = nullptr);
    FakePeer(const QHostAddress &address, const QSslCertificate &certificate, const QSslKey &key,
             QObject *parent = nullptr);
    ~FakePeer() override;

    quint16 port() const;
    // "http://127.0.0.1:<port>" (https with TLS; the listen address) followed by pathAndQuery.
    QUrl url(const QString &pathAndQuery = QStringLiteral("/")) const;
    QString origin() const;

    // Routes; method "*" takes any method. The route added last that matches wins,
    // so a test can override a general route. Unmatched requests get 404 with JSON
    // {"error": "no route for METHOD path"} and are logged like the rest.
    void on(const QByteArray &method, const QString &path, Handler handler);
    void on(const QByteArray &method, const QString &path, const FakeResponse &response);
    void onPrefix(const QByteArray &method, const QString &prefix, Handler handler);
    void onPrefix(const QByteArray &method, const QString &prefix, const FakeResponse &response);
    // The pattern must match the whole path; captures are in FakeRequest::match.
    void onRegex(const QByteArray &method, const QRegularExpression &pattern, Handler handler);
    void clearRoutes();

    void setMode(Mode mode) { m_mode = mode; }
    Mode mode() const { return m_mode; }

    // The log, oldest first.
    const QList<FakeRequest> &requests() const { return m_log; }
    QList<FakeRequest> requests(const QByteArray &method, const QString &path) const;
    // The newest request; an empty one (and a test warning) when none came.
    FakeRequest lastRequest() const;
    int requestCount() const { return int(m_log.size()); }
    void clearLog() { m_log.clear(); }
    // Spins the event loop until count requests are logged in total.
    bool waitForRequests(int count, std::chrono::milliseconds timeout = std::chrono::seconds(10));

    // Kept-open streams in the order they opened; each returned once. Null on time-out.
    FakeStream *waitForStream(std::chrono::milliseconds timeout = std::chrono::seconds(10));
    // Every kept-open stream so far (closed ones too); they live as long as the peer.
    QList<FakeStream *> streams() const;
    // Connections accepted so far, and those still open (a client that gave up has closed its).
    int connectionCount() const { return m_connectionCount; }
    int openConnections() const;
    // Cuts every open connection.
    void dropAll();

Q_SIGNALS:
    void requestReceived(const FakeRequest &request);
    void streamOpened(FakeStream *stream);

private:
    friend class FakeConnection;
    struct Route {
        QByteArray method;
        enum class Match { Exact, Prefix, Regex } match;
        QString path;
        QRegularExpression pattern;
        Handler handler;
    };

    void listen();
    void onNewConnection();
    FakeResponse answer(FakeRequest &request);
    void streamStarted(FakeStream *stream);

    std::unique_ptr<QTcpServer> m_server;
    QHostAddress m_address{QHostAddress::LocalHost};
    bool m_tls = false;
    Mode m_mode = Mode::Normal;
    std::vector<Route> m_routes;
    QList<FakeRequest> m_log;
    QList<QPointer<FakeStream>> m_streams;
    std::deque<QPointer<FakeStream>> m_unclaimed;
    QList<QPointer<FakeConnection>> m_connections;
    int m_connectionCount = 0;
};
