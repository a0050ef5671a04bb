#include "support/fake_peer.h"

#include <QSslConfiguration>
#include <QSslSocket>
#include <QTcpServer>
#include <QTcpSocket>
#include <QTest>
#include <QTimer>

using namespace std::chrono_literals;

// ---- FakeRequest ----

QByteArray FakeRequest::header(QByteArrayView name) const
{
    for (const auto &[n, v] : headers) {
        if (name.compare(n, Qt::CaseInsensitive) == 0)
            return v;
    }
    return {};
}

bool FakeRequest::hasHeader(QByteArrayView name) const
{
    for (const auto &[n, v] : headers) {
        if (name.compare(n, Qt::CaseInsensitive) == 0)
            return true;
    }
    return false;
}

QString FakeRequest::queryValue(const QString &key) const { return query.queryItemValue(key, QUrl::FullyDecoded); }

Json FakeRequest::json() const { return parseJson(body); }

// ---- FakeResponse ----

FakeResponse FakeResponse::json(const Json &body, int status)
{
    return text(dumpJson(body), status, "application/json; charset=utf-8");
}

FakeResponse FakeResponse::text(const QByteArray &body, int status, const QByteArray &contentType)
{
    FakeResponse r;
    r.status = status;
    r.body = body;
    r.headers.append({"Content-Type", contentType});
    return r;
}

FakeResponse FakeResponse::empty(int status)
{
    FakeResponse r;
    r.status = status;
    return r;
}

FakeResponse FakeResponse::redirect(const QUrl &location, int status)
{
    FakeResponse r = empty(status);
    r.headers.append({"Location", location.toEncoded()});
    return r;
}

FakeResponse FakeResponse::chunked(const QByteArray &contentType, int status)
{
    FakeResponse r;
    r.kind = Kind::Streamed;
    r.status = status;
    r.headers.append({"Content-Type", contentType});
    return r;
}

FakeResponse FakeResponse::stream(const QByteArray &contentType, int status)
{
    FakeResponse r = chunked(contentType, status);
    r.end = StreamEnd::KeepOpen;
    return r;
}

FakeResponse FakeResponse::silence()
{
    FakeResponse r;
    r.kind = Kind::Silence;
    return r;
}

FakeResponse FakeResponse::garbage(const QByteArray &bytes)
{
    FakeResponse r;
    r.kind = Kind::Garbage;
    static const char noise[] = "\x16\x03\x01 this is not HTTP \xff\xfe\x00\r\n\r\n";
    r.body = bytes.isEmpty() ? QByteArray(noise, sizeof(noise) - 1) : bytes;
    return r;
}

FakeResponse FakeResponse::drop()
{
    FakeResponse r;
    r.kind = Kind::Drop;
    return r;
}

FakeResponse &FakeResponse::withHeader(const QByteArray &name, const QByteArray &value)
{
    headers.append({name, value});
    return *this;
}

FakeResponse &FakeResponse::after(std::chrono::milliseconds wait)
{
    delay = wait;
    return *this;
}

FakeResponse &FakeResponse::chunk(const QByteArray &bytes, std::chrono::milliseconds wait)
{
    if (kind == Kind::Plain) {
        // A plain body becomes the first chunk.
        kind = Kind::Streamed;
        if (!body.isEmpty())
            chunks.push_back({std::chrono::milliseconds(0), body});
        body.clear();
    }
    chunks.push_back({wait, bytes});
    return *this;
}

// ---- FakeConnection: one client connection, one request, one answer ----

class FakeConnection : public QObject {
public:
    FakeConnection(FakePeer *peer, QTcpSocket *socket) : QObject(peer), m_peer(peer), m_socket(socket)
    {
        socket->setParent(this);
        m_timer.setSingleShot(true);
        connect(&m_timer, &QTimer::timeout, this, &FakeConnection::pump);
        connect(socket, &QTcpSocket::readyRead, this, &FakeConnection::onReadyRead);
        connect(socket, &QTcpSocket::disconnected, this, &FakeConnection::onGone);
        connect(socket, &QAbstractSocket::errorOccurred, this, [this](QAbstractSocket::SocketError error) {
            if (error != QAbstractSocket::RemoteHostClosedError)
                onGone();
        });
        if (socket->bytesAvailable() > 0)
            QMetaObject::invokeMethod(this, &FakeConnection::onReadyRead, Qt::QueuedConnection);
    }

    ~FakeConnection() override
    {
        m_socket->disconnect(this);
        if (m_stream)
            Q_EMIT m_stream->closed();
    }

    bool isConnected() const { return !m_gone && m_socket->state() == QAbstractSocket::ConnectedState; }
    // Still taking stream output.
    bool isOpen() const { return isConnected() && !m_closing; }

    enum class Action { Write, Finish, Drop };
    void enqueue(std::chrono::milliseconds delay, QByteArray bytes, Action action)
    {
        if (!isOpen())
            return;
        if (action != Action::Write)
            m_closing = true;
        m_queue.push_back({delay, std::move(bytes), action});
        if (m_queue.size() == 1 && !m_timer.isActive())
            m_timer.start(m_queue.front().delay);
    }

    void cut() { m_socket->abort(); onGone(); }

private:
    enum class State { Head, Body, ChunkSize, ChunkData, Trailer, Answered };
    struct Out {
        std::chrono::milliseconds delay;
        QByteArray bytes;
        Action action;
    };

    void onReadyRead()
    {
        if (m_state == State::Answered) {
            m_socket->readAll();
            return;
        }
        m_buffer += m_socket->readAll();
        while (m_state != State::Answered && step()) {}
    }

    // One parsing step; false when more bytes are needed.
    bool step()
    {
        switch (m_state) {
        case State::Head: {
            const qsizetype end = m_buffer.indexOf("\r\n\r\n");
            if (end < 0)
                return false;
            const QByteArray head = m_buffer.left(end);
            m_buffer.remove(0, end + 4);
            return parseHead(head);
        }
        case State::Body:
            if (m_buffer.size() < m_contentLength)
                return false;
            m_request.body = m_buffer.left(m_contentLength);
            m_buffer.remove(0, m_contentLength);
            complete();
            return false;
        case State::ChunkSize: {
            const qsizetype end = m_buffer.indexOf("\r\n");
            if (end < 0)
                return false;
            QByteArray sizeText = m_buffer.left(end);
            m_buffer.remove(0, end + 2);
            if (const qsizetype semi = sizeText.indexOf(';'); semi >= 0)
                sizeText.truncate(semi);
            bool ok = false;
            m_chunkLeft = sizeText.trimmed().toLongLong(&ok, 16);
            if (!ok || m_chunkLeft < 0)
                return badRequest("bad chunk size");
            m_state = m_chunkLeft == 0 ? State::Trailer : State::ChunkData;
            return true;
        }
        case State::ChunkData:
            if (m_buffer.size() < m_chunkLeft + 2)
                return false;
            m_request.body += m_buffer.left(m_chunkLeft);
            m_buffer.remove(0, m_chunkLeft + 2);
            m_state = State::ChunkSize;
            return true;
        case State::Trailer: {
            const qsizetype end = m_buffer.indexOf("\r\n");
            if (end < 0)
                return false;
            const bool last = end == 0;
            m_buffer.remove(0, end + 2);
            if (last)
                complete();
            return !last;
        }
        case State::Answered:
            return false;
        }
        return false;
    }

    bool parseHead(const QByteArray &head)
    {
        const QList<QByteArray> lines = head.split('\n');
        const QList<QByteArray> requestLine = lines.value(0).trimmed().split(' ');
        if (requestLine.size() != 3 || !requestLine[2].startsWith("HTTP/1."))
            return badRequest("bad request line");
        m_request.method = requestLine[0];
        m_request.target = requestLine[1];
        for (qsizetype i = 1; i < lines.size(); ++i) {
            const QByteArray line = lines[i].trimmed();
            const qsizetype colon = line.indexOf(':');
            if (colon <= 0)
                return badRequest("bad header line");
            m_request.headers.append({line.left(colon).trimmed(), line.mid(colon + 1).trimmed()});
        }
        const qsizetype q = m_request.target.indexOf('?');
        const QByteArray rawPath = q < 0 ? m_request.target : m_request.target.left(q);
        m_request.path = QUrl::fromPercentEncoding(rawPath);
        if (q >= 0)
            m_request.query = QUrlQuery(QString::fromUtf8(m_request.target.mid(q + 1)));

        if (m_request.header("Expect").compare("100-continue", Qt::CaseInsensitive) == 0)
            m_socket->write("HTTP/1.1 100 Continue\r\n\r\n");
        if (m_request.header("Transfer-Encoding").toLower().contains("chunked")) {
            m_state = State::ChunkSize;
            return true;
        }
        bool ok = true;
        const QByteArray length = m_request.header("Content-Length");
        m_contentLength = length.isEmpty() ? 0 : length.trimmed().toLongLong(&ok);
        if (!ok || m_contentLength < 0)
            return badRequest("bad Content-Length");
        if (m_contentLength == 0) {
            complete();
            return false;
        }
        m_state = State::Body;
        return true;
    }

    bool badRequest(const char *why)
    {
        qWarning("FakePeer: %s", why);
        m_state = State::Answered;
        FakeResponse r = FakeResponse::text(QByteArray("bad request: ") + why, 400);
        respondNow(r);
        return false;
    }

    void complete()
    {
        m_state = State::Answered;
        if (!m_peer)
            return;
        QPointer<FakeConnection> self(this);
        FakeResponse response = m_peer->answer(m_request);
        if (!self)
            return;
        if (response.delay > 0ms)
            QTimer::singleShot(response.delay, this, [this, response] { respondNow(response); });
        else
            respondNow(response);
    }

    static QByteArray reason(int status)
    {
        switch (status) {
        case 200: return "OK";
        case 201: return "Created";
        case 204: return "No Content";
        case 301: return "Moved Permanently";
        case 302: return "Found";
        case 303: return "See Other";
        case 304: return "Not Modified";
        case 307: return "Temporary Redirect";
        case 308: return "Permanent Redirect";
        case 400: return "Bad Request";
        case 401: return "Unauthorized";
        case 403: return "Forbidden";
        case 404: return "Not Found";
        case 409: return "Conflict";
        case 412: return "Precondition Failed";
        case 429: return "Too Many Requests";
        case 500: return "Internal Server Error";
        case 503: return "Service Unavailable";
        default: return "Status";
        }
    }

    void respondNow(const FakeResponse &r)
    {
        if (m_gone)
            return;
        switch (r.kind) {
        case FakeResponse::Kind::Silence:
            return;
        case FakeResponse::Kind::Drop:
            m_closing = true;
            m_socket->disconnectFromHost();
            return;
        case FakeResponse::Kind::Garbage:
            m_closing = true;
            m_socket->write(r.body);
            m_socket->disconnectFromHost();
            return;
        case FakeResponse::Kind::Plain:
        case FakeResponse::Kind::Streamed:
            break;
        }

        QByteArray head = "HTTP/1.1 " + QByteArray::number(r.status) + ' ' + reason(r.status) + "\r\n";
        auto has = [&](QByteArrayView name) {
            for (const auto &[n, v] : r.headers) {
                if (name.compare(n, Qt::CaseInsensitive) == 0)
                    return true;
            }
            return false;
        };
        for (const auto &[n, v] : r.headers)
            head += n + ": " + v + "\r\n";
        head += "Connection: close\r\n";

        if (r.kind == FakeResponse::Kind::Plain) {
            const bool bodiless = m_request.method == "HEAD" || r.status == 204 || r.status == 304 || r.status < 200;
            if (!has("Content-Length") && r.status != 204 && r.status != 304 && r.status >= 200)
                head += "Content-Length: " + QByteArray::number(r.body.size()) + "\r\n";
            m_socket->write(head + "\r\n");
            if (!bodiless)
                m_socket->write(r.body);
            m_closing = true;
            m_socket->disconnectFromHost();
            return;
        }

        if (!has("Cache-Control"))
            head += "Cache-Control: no-cache\r\n";
        head += "Transfer-Encoding: chunked\r\n\r\n";
        m_socket->write(head);
        for (const FakeResponse::Chunk &c : r.chunks) {
            if (!c.bytes.isEmpty() || c.delay > 0ms)
                enqueue(c.delay, c.bytes, Action::Write);
        }
        switch (r.end) {
        case FakeResponse::StreamEnd::Finish:
            enqueue(0ms, {}, Action::Finish);
            break;
        case FakeResponse::StreamEnd::Drop:
            enqueue(0ms, {}, Action::Drop);
            break;
        case FakeResponse::StreamEnd::KeepOpen:
            if (m_peer) {
                m_stream = new FakeStream(m_request, m_peer);
                m_stream->m_connection = this;
                m_peer->streamStarted(m_stream);
            }
            break;
        }
    }

    void pump()
    {
        while (!m_queue.empty()) {
            Out out = std::move(m_queue.front());
            m_queue.pop_front();
            if (m_gone)
                return;
            switch (out.action) {
            case Action::Write:
                if (!out.bytes.isEmpty())
                    m_socket->write(QByteArray::number(out.bytes.size(), 16) + "\r\n" + out.bytes + "\r\n");
                break;
            case Action::Finish:
                m_socket->write("0\r\n\r\n");
                m_socket->disconnectFromHost();
                return;
            case Action::Drop:
                m_socket->disconnectFromHost();
                return;
            }
            // Each chunk leaves on its own so a reader sees the boundaries.
            m_socket->flush();
            if (!m_queue.empty() && m_queue.front().delay > 0ms) {
                m_timer.start(m_queue.front().delay);
                return;
            }
            if (!m_queue.empty()) {
                m_timer.start(0);
                return;
            }
        }
    }

    void onGone()
    {
        if (m_gone)
            return;
        m_gone = true;
        m_queue.clear();
        m_timer.stop();
        if (m_stream)
            Q_EMIT m_stream->closed();
        m_stream = nullptr;
        deleteLater();
    }

    QPointer<FakePeer> m_peer;
    QTcpSocket *m_socket;
    State m_state = State::Head;
    QByteArray m_buffer;
    FakeRequest m_request;
    qint64 m_contentLength = 0;
    qint64 m_chunkLeft = 0;
    std::deque<Out> m_queue;
    QTimer m_timer;
    bool m_closing = false;
    bool m_gone = false;
    QPointer<FakeStream> m_stream;
};

// ---- FakeStream ----

bool FakeStream::isOpen() const { return m_connection && m_connection->isOpen(); }

void FakeStream::send(const QByteArray &bytes, std::chrono::milliseconds delay)
{
    if (m_connection && !bytes.isEmpty())
        m_connection->enqueue(delay, bytes, FakeConnection::Action::Write);
}

void FakeStream::sendEvent(const QByteArray &event, const QByteArray &data, const QByteArray &id)
{
    QByteArray text;
    if (!event.isEmpty())
        text += "event: " + event + '\n';
    if (!id.isEmpty())
        text += "id: " + id + '\n';
    for (const QByteArray &line : data.split('\n'))
        text += "data: " + line + '\n';
    send(text + '\n');
}

void FakeStream::sendComment(const QByteArray &text) { send(": " + text + "\n"); }

void FakeStream::sendJson(const Json &value) { send(dumpJson(value) + '\n'); }

void FakeStream::finish()
{
    if (m_connection)
        m_connection->enqueue(0ms, {}, FakeConnection::Action::Finish);
}

void FakeStream::drop()
{
    if (m_connection)
        m_connection->enqueue(0ms, {}, FakeConnection::Action::Drop);
}

// ---- FakePeer ----

namespace {

// Hands out connections as soon as they arrive; the handshake runs on and the
// connection sees decrypted bytes only.
class TlsServer : public QTcpServer {
public:
    explicit TlsServer(QSslConfiguration config) : m_config(std::move(config)) {}

protected:
    void incomingConnection(qintptr descriptor) override
    {
        auto *socket = new QSslSocket(this);
        if (!socket->setSocketDescriptor(descriptor)) {
            delete socket;
            return;
        }
        socket->setSslConfiguration(m_config);
        // A client that refuses the certificate just goes away.
        connect(socket, &QSslSocket::sslErrors, socket, [socket](const QList<QSslError> &) { socket->ignoreSslErrors(); });
        socket->startServerEncryption();
        addPendingConnection(socket);
    }

private:
    QSslConfiguration m_config;
};

} // namespace

FakePeer::FakePeer(QObject *parent) : FakePeer(QHostAddress(QHostAddress::LocalHost), parent) {}

FakePeer::FakePeer(const QHostAddress &address, QObject *parent)
    : QObject(parent), m_server(std::make_unique<QTcpServer>()), m_address(address)
{
    listen();
}

FakePeer::FakePeer(const QSslCertificate &certificate, const QSslKey &key, QObject *parent)
    : FakePeer(QHostAddress(QHostAddress::LocalHost), certificate, key, parent)
{
}

FakePeer::FakePeer(const QHostAddress &address, const QSslCertificate &certificate, const QSslKey &key, QObject *parent)
    : QObject(parent), m_address(address), m_tls(true)
{
    QSslConfiguration config = QSslConfiguration::defaultConfiguration();
    config.setLocalCertificate(certificate);
    config.setPrivateKey(key);
    config.setPeerVerifyMode(QSslSocket::VerifyNone);
    m_server = std::make_unique<TlsServer>(config);
    listen();
}

FakePeer::~FakePeer()
{
    m_server->close();
    for (const QPointer<FakeConnection> &c : std::as_const(m_connections))
        delete c.data();
}

void FakePeer::listen()
{
    connect(m_server.get(), &QTcpServer::newConnection, this, &FakePeer::onNewConnection);
    if (!m_server->listen(m_address, 0))
        qFatal("FakePeer: cannot listen on %s: %s", qPrintable(m_address.toString()), qPrintable(m_server->errorString()));
}

void FakePeer::onNewConnection()
{
    while (QTcpSocket *socket = m_server->nextPendingConnection()) {
        ++m_connectionCount;
        m_connections.removeIf([](const QPointer<FakeConnection> &c) { return c.isNull(); });
        m_connections.append(new FakeConnection(this, socket));
    }
}

quint16 FakePeer::port() const { return m_server->serverPort(); }

QString FakePeer::origin() const
{
    return QStringLiteral("%1://%2:%3")
        .arg(m_tls ? QStringLiteral("https") : QStringLiteral("http"), m_address.toString())
        .arg(port());
}

QUrl FakePeer::url(const QString &pathAndQuery) const
{
    QString tail = pathAndQuery;
    if (!tail.startsWith(u'/'))
        tail.prepend(u'/');
    return QUrl(origin() + tail);
}

void FakePeer::on(const QByteArray &method, const QString &path, Handler handler)
{
    m_routes.push_back({method, Route::Match::Exact, path, {}, std::move(handler)});
}

void FakePeer::on(const QByteArray &method, const QString &path, const FakeResponse &response)
{
    on(method, path, [response](const FakeRequest &) { return response; });
}

void FakePeer::onPrefix(const QByteArray &method, const QString &prefix, Handler handler)
{
    m_routes.push_back({method, Route::Match::Prefix, prefix, {}, std::move(handler)});
}

void FakePeer::onPrefix(const QByteArray &method, const QString &prefix, const FakeResponse &response)
{
    onPrefix(method, prefix, [response](const FakeRequest &) { return response; });
}

void FakePeer::onRegex(const QByteArray &method, const QRegularExpression &pattern, Handler handler)
{
    const QRegularExpression whole(QRegularExpression::anchoredPattern(pattern.pattern()), pattern.patternOptions());
    m_routes.push_back({method, Route::Match::Regex, {}, whole, std::move(handler)});
}

void FakePeer::clearRoutes() { m_routes.clear(); }

FakeResponse FakePeer::answer(FakeRequest &request)
{
    const Handler *handler = nullptr;
    for (auto it = m_routes.rbegin(); it != m_routes.rend() && !handler; ++it) {
        if (it->method != "*" && it->method != request.method)
            continue;
        switch (it->match) {
        case Route::Match::Exact:
            if (request.path == it->path)
                handler = &it->handler;
            break;
        case Route::Match::Prefix:
            if (request.path.startsWith(it->path))
                handler = &it->handler;
            break;
        case Route::Match::Regex:
            if (QRegularExpressionMatch m = it->pattern.match(request.path); m.hasMatch()) {
                request.match = m;
                handler = &it->handler;
            }
            break;
        }
    }
    m_log.append(request);
    QPointer<FakePeer> self(this);
    Q_EMIT requestReceived(request);
    if (!self)
        return FakeResponse::drop();

    if (m_mode == Mode::Silent)
        return FakeResponse::silence();
    if (m_mode == Mode::Garbage)
        return FakeResponse::garbage();
    if (!handler) {
        const QString message = QStringLiteral("no route for %1 %2").arg(QString::fromLatin1(request.method), request.path);
        return FakeResponse::json(Json{{"error", toStd(message)}}, 404);
    }
    // Copy: a handler may add routes, which moves the vector.
    const Handler call = *handler;
    try {
        return call(request);
    } catch (const std::exception &e) {
        qWarning("FakePeer: handler for %s %s threw: %s", request.method.constData(), qPrintable(request.path), e.what());
        return FakeResponse::json(Json{{"error", e.what()}}, 500);
    }
}

void FakePeer::streamStarted(FakeStream *stream)
{
    m_streams.append(stream);
    m_unclaimed.push_back(stream);
    Q_EMIT streamOpened(stream);
}

QList<FakeRequest> FakePeer::requests(const QByteArray &method, const QString &path) const
{
    QList<FakeRequest> out;
    for (const FakeRequest &r : m_log) {
        if ((method == "*" || r.method == method) && r.path == path)
            out.append(r);
    }
    return out;
}

FakeRequest FakePeer::lastRequest() const
{
    if (m_log.isEmpty()) {
        qWarning("FakePeer: no request has come in");
        return {};
    }
    return m_log.last();
}

bool FakePeer::waitForRequests(int count, std::chrono::milliseconds timeout)
{
    return QTest::qWaitFor([&] { return m_log.size() >= count; }, int(timeout.count()));
}

FakeStream *FakePeer::waitForStream(std::chrono::milliseconds timeout)
{
    auto ready = [&] {
        while (!m_unclaimed.empty() && m_unclaimed.front().isNull())
            m_unclaimed.pop_front();
        return !m_unclaimed.empty();
    };
    if (!QTest::qWaitFor(ready, int(timeout.count())))
        return nullptr;
    FakeStream *stream = m_unclaimed.front();
    m_unclaimed.pop_front();
    return stream;
}

QList<FakeStream *> FakePeer::streams() const
{
    QList<FakeStream *> out;
    for (const QPointer<FakeStream> &s : m_streams) {
        if (s)
            out.append(s);
    }
    return out;
}

int FakePeer::openConnections() const
{
    int open = 0;
    for (const QPointer<FakeConnection> &c : m_connections)
        open += c && c->isConnected() ? 1 : 0;
    return open;
}

void FakePeer::dropAll()
{
    for (const QPointer<FakeConnection> &c : std::as_const(m_connections)) {
        if (c)
            c->cut();
    }
}
