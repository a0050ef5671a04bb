#include "core/http_client.h"

#include "core/errors.h"
#include "core/redaction.h"

#include <QCoreApplication>
#include <QCoro/QCoroSignal>
#include <QCryptographicHash>
#include <QMetaMethod>
#include <QNetworkReply>
#include <QNetworkRequest>
#include <QSslConfiguration>

namespace {

QPointer<HttpClient> g_builtIn;
QPointer<HttpClient> g_replacement;

bool isRedirectStatus(int status)
{
    return status == 301 || status == 302 || status == 303 || status == 307 || status == 308;
}

int defaultPort(const QUrl &url) { return url.scheme() == QLatin1String("https") ? 443 : 80; }

bool sameOrigin(const QUrl &a, const QUrl &b)
{
    return a.scheme() == b.scheme() && a.host().compare(b.host(), Qt::CaseInsensitive) == 0
        && a.port(defaultPort(a)) == b.port(defaultPort(b));
}

// Errors Qt raises for a status the peer sent; the response itself is the answer then.
bool isStatusError(QNetworkReply::NetworkError error)
{
    return (error >= QNetworkReply::ContentAccessDenied && error <= QNetworkReply::UnknownContentError
            && error != QNetworkReply::ContentReSendError)
        || error == QNetworkReply::ProtocolInvalidOperationError
        || error == QNetworkReply::ProxyAuthenticationRequiredError
        || (error >= QNetworkReply::InternalServerError && error <= QNetworkReply::UnknownServerError);
}

QString hexDigest(const QByteArray &digest) { return QString::fromLatin1(digest.toHex(':').toUpper()); }

} // namespace

// ---- TLS rules ----

TlsRule TlsRule::pin(const QString &sha256Hex)
{
    QString hex = sha256Hex.trimmed();
    hex.remove(u':');
    bool valid = hex.size() == 64;
    for (QChar c : hex)
        valid = valid && (c.isDigit() || (c.toLower() >= u'a' && c.toLower() <= u'f'));
    if (!valid)
        throw FormatError(QStringLiteral("A certificate pin must be a SHA-256 digest in hex, got \"%1\"").arg(sha256Hex));
    TlsRule rule;
    rule.pinnedSha256.append(QByteArray::fromHex(hex.toLatin1()));
    return rule;
}

TlsRule TlsRule::trust(const QSslCertificate &certificate)
{
    TlsRule rule;
    rule.pinnedSha256.append(certificate.digest(QCryptographicHash::Sha256));
    return rule;
}

TlsRule TlsRule::trustOnFirstUse()
{
    TlsRule rule;
    rule.firstUse = true;
    return rule;
}

QString tlsRefusal(const TlsRule *rule, const QSslCertificate &peer, const QList<QSslError> &errors)
{
    if (rule && rule->firstUse && rule->pinnedSha256.isEmpty())
        return peer.isNull() ? QStringLiteral("the peer sent no certificate") : QString();
    if (rule && !rule->isStrict()) {
        if (peer.isNull())
            return QStringLiteral("the peer sent no certificate to check against the pinned SHA-256");
        const QByteArray digest = peer.digest(QCryptographicHash::Sha256);
        if (rule->pinnedSha256.contains(digest))
            return {};
        if (rule->firstUse)
            return QStringLiteral("the unvalidated certificate differs from the one first accepted for this host (peer has %1)")
                .arg(hexDigest(digest));
        return QStringLiteral("the certificate does not match the pinned SHA-256 (peer has %1)").arg(hexDigest(digest));
    }
    QStringList reasons;
    for (const QSslError &e : errors)
        reasons.append(e.errorString());
    reasons.removeDuplicates();
    return reasons.join(QStringLiteral("; "));
}

// ---- HttpStream ----

HttpStream::HttpStream(HttpClient &client, HttpRequest request, Mode mode)
    : m_client(&client), m_request(std::move(request)), m_mode(mode), m_url(m_request.url)
{
    m_deadline.setSingleShot(true);
    m_idle.setSingleShot(true);
    connect(&m_deadline, &QTimer::timeout, this,
            [this] { failTimeout(QStringLiteral("no complete response within %1 ms").arg(m_deadlineLimit.count())); });
    connect(&m_idle, &QTimer::timeout, this,
            [this] { failTimeout(QStringLiteral("nothing received for %1 ms").arg(m_idleLimit.count())); });
}

HttpStream::~HttpStream()
{
    m_state = m_state == State::Running ? State::Cancelled : m_state;
    dropReply();
}

void HttpStream::start()
{
    std::optional<std::chrono::milliseconds> deadline = m_request.deadline;
    std::optional<std::chrono::milliseconds> inactivity = m_request.inactivity;
    if (m_mode == Mode::Collect && !deadline)
        deadline = m_client->defaultDeadline();
    if (m_mode == Mode::Stream && !deadline && !inactivity)
        inactivity = m_client->defaultStreamInactivity();
    if (deadline) {
        m_deadlineLimit = *deadline;
        m_deadline.start(*deadline);
    }
    if (inactivity) {
        m_idleLimit = *inactivity;
        m_idle.start(*inactivity);
    }

    const QString scheme = m_url.scheme();
    if (!m_url.isValid() || m_url.host().isEmpty()
        || (scheme != QLatin1String("http") && scheme != QLatin1String("https"))) {
        // Failures are always reported from the event loop, never from inside the call.
        QMetaObject::invokeMethod(
            this, [this] { failNetwork(QStringLiteral("not an http(s) URL")); }, Qt::QueuedConnection);
        return;
    }
    issue();
}

void HttpStream::issue()
{
    QNetworkRequest request(m_url);
    request.setAttribute(QNetworkRequest::RedirectPolicyAttribute, QNetworkRequest::ManualRedirectPolicy);
    request.setAttribute(QNetworkRequest::CacheLoadControlAttribute, QNetworkRequest::AlwaysNetwork);
    request.setAttribute(QNetworkRequest::CacheSaveControlAttribute, false);
    for (const auto &[name, value] : m_request.headers.fields())
        request.setRawHeader(name, value);

    QNetworkAccessManager &network = m_client->network();
    const QByteArray &method = m_request.method;
    const bool bodiless = m_request.body.isEmpty()
        && (method == "GET" || method == "HEAD" || method == "DELETE" || method == "OPTIONS");
    QNetworkReply *reply = method == "HEAD" ? network.head(request)
        : bodiless                           ? network.sendCustomRequest(request, method)
                                             : network.sendCustomRequest(request, method, m_request.body);
    m_reply = reply;
    m_headersDone = false;
    m_finishWaiting = false;
    m_tlsRefusal.clear();
    connect(reply, &QNetworkReply::metaDataChanged, this, &HttpStream::onMetaData);
    connect(reply, &QNetworkReply::readyRead, this, &HttpStream::onReadyRead);
    connect(reply, &QNetworkReply::finished, this, &HttpStream::onFinished);
    connect(reply, &QNetworkReply::sslErrors, this, &HttpStream::onSslErrors);
    connect(reply, &QNetworkReply::encrypted, this, &HttpStream::onEncrypted);
    connect(reply, &QNetworkReply::uploadProgress, this, &HttpStream::touch);
    connect(reply, &QNetworkReply::downloadProgress, this, &HttpStream::touch);
    // Replies die with their client; the exchange must still end.
    connect(reply, &QObject::destroyed, this, [this] {
        m_reply = nullptr;
        failNetwork(QStringLiteral("the HTTP client was shut down"));
    });
}

void HttpStream::touch()
{
    if (m_idle.isActive())
        m_idle.start(m_idleLimit);
}

void HttpStream::onMetaData()
{
    if (m_headersDone || !m_reply || m_state != State::Running)
        return;
    const QVariant statusValue = m_reply->attribute(QNetworkRequest::HttpStatusCodeAttribute);
    if (!statusValue.isValid())
        return;
    const int status = statusValue.toInt();
    touch();
    if (isRedirectStatus(status) && followRedirect(status))
        return;

    m_headersDone = true;
    m_status = status;
    m_headers = HttpHeaders();
    for (const auto &[name, value] : m_reply->rawHeaderPairs())
        m_headers.add(name, value);
    m_errorStatus = m_mode == Mode::Stream && (status < 200 || status >= 300);
    Q_EMIT headersReceived(status);
}

bool HttpStream::followRedirect(int status)
{
    const QByteArray location = m_reply->rawHeader("Location");
    if (location.isEmpty() || m_request.redirects == RedirectPolicy::None)
        return false;
    const QUrl target = m_url.resolved(QUrl::fromEncoded(location));
    if (!target.isValid() || (target.scheme() != QLatin1String("http") && target.scheme() != QLatin1String("https")))
        return false;
    const bool sameSite = sameOrigin(m_url, target);
    if (m_request.redirects == RedirectPolicy::SameOrigin && !sameSite)
        return false;
    if (m_url.scheme() == QLatin1String("https") && target.scheme() != QLatin1String("https"))
        return false;

    if (++m_redirectCount > m_request.maxRedirects) {
        failNetwork(QStringLiteral("more than %1 redirects").arg(m_request.maxRedirects));
        return true;
    }
    if (!sameSite) {
        // Credentials were meant for the first origin only.
        HttpHeaders kept;
        for (const auto &[name, value] : m_request.headers.fields()) {
            if (!isSensitiveHeader(name))
                kept.add(name, value);
        }
        m_request.headers = kept;
    }
    const bool toGet = (status == 303 && m_request.method != "HEAD")
        || ((status == 301 || status == 302) && m_request.method == "POST");
    if (toGet) {
        m_request.method = "GET";
        m_request.body.clear();
        m_request.headers.remove("Content-Type");
        m_request.headers.remove("Content-Length");
    }
    dropReply();
    m_url = target;
    issue();
    return true;
}

void HttpStream::onReadyRead()
{
    if (!m_headersDone)
        onMetaData();
    if (!m_headersDone || !m_reply || m_state != State::Running)
        return;
    // A burst of megabytes (a fast peer, a busy window) is handed on a slice per turn
    // of the event loop, so no single turn copies and cuts all of it.
    constexpr qint64 slice = 256 * 1024;
    const QByteArray bytes = m_reply->read(slice);
    if (m_reply->bytesAvailable() > 0)
        readRestLater();
    if (bytes.isEmpty())
        return;
    m_received += bytes.size();
    touch();
    if (keepsBody()) {
        m_body += bytes;
        return;
    }
    QPointer<HttpStream> self(this);
    deliver(bytes);
    // Time spent on our side handing the slice out is no silence of the peer.
    if (self)
        touch();
}

void HttpStream::readRestLater()
{
    if (m_readQueued)
        return;
    m_readQueued = true;
    QMetaObject::invokeMethod(
        this,
        [this] {
            m_readQueued = false;
            QPointer<HttpStream> self(this);
            onReadyRead();
            // A reply that finished meanwhile ends once its last slice is out.
            if (self && m_finishWaiting && m_reply && m_reply->bytesAvailable() == 0) {
                m_finishWaiting = false;
                onFinished();
            }
        },
        Qt::QueuedConnection);
}

void HttpStream::deliver(const QByteArray &bytes)
{
    QPointer<HttpStream> self(this);
    Q_EMIT received(bytes);
    if (!self || m_state != State::Running)
        return;
    // Binary downloads do not pay for line cutting.
    static const QMetaMethod lineSignal = QMetaMethod::fromSignal(&HttpStream::line);
    if (!isSignalConnected(lineSignal))
        return;
    for (const QString &text : m_lines.feed(bytes)) {
        Q_EMIT line(text);
        if (!self || m_state != State::Running)
            return;
    }
}

void HttpStream::onFinished()
{
    if (!m_headersDone)
        onMetaData();
    if (!m_reply || m_state != State::Running)
        return;
    QPointer<HttpStream> self(this);
    onReadyRead();
    if (!self || !m_reply || m_state != State::Running)
        return;
    if (m_headersDone && m_reply->bytesAvailable() > 0) {
        // The rest goes out a slice per turn first; the last slice ends the stream.
        m_finishWaiting = true;
        readRestLater();
        return;
    }

    const QNetworkReply::NetworkError error = m_reply->error();
    if (!m_tlsRefusal.isEmpty())
        return failNetwork(QStringLiteral("TLS certificate refused: ") + m_tlsRefusal);
    if (!m_headersDone || (error != QNetworkReply::NoError && !isStatusError(error))) {
        m_transportError = error;
        return failNetwork(m_reply->errorString());
    }
    succeed();
}

void HttpStream::succeed()
{
    // Qt may report a body cut short by a closing peer as complete; the announced
    // length tells. (Decompressed bodies have another length, so they are not checked.)
    const QByteArray announced = m_headers.value("Content-Length");
    if (!announced.isEmpty() && !m_headers.contains("Content-Encoding") && m_request.method != "HEAD"
        && m_status != 204 && m_status != 304) {
        bool ok = false;
        const qint64 length = announced.trimmed().toLongLong(&ok);
        if (ok && length != m_received)
            return failNetwork(QStringLiteral("the connection closed after %1 of %2 bytes").arg(m_received).arg(length));
    }
    QPointer<HttpStream> self(this);
    if (!keepsBody()) {
        if (auto last = m_lines.finish()) {
            static const QMetaMethod lineSignal = QMetaMethod::fromSignal(&HttpStream::line);
            if (isSignalConnected(lineSignal)) {
                Q_EMIT line(*last);
                if (!self || m_state != State::Running)
                    return;
            }
        }
    }
    m_state = State::Finished;
    stopTimers();
    dropReply();
    Q_EMIT finished();
    if (!self)
        return;
    Q_EMIT ended();
}

void HttpStream::onSslErrors(const QList<QSslError> &errors)
{
    if (!m_reply || !m_client)
        return;
    QSslCertificate peer = m_reply->sslConfiguration().peerCertificate();
    if (peer.isNull() && !errors.isEmpty())
        peer = errors.first().certificate();
    const TlsRule *rule = m_client->tlsRule(m_url.host());
    const QString refusal = tlsRefusal(rule, peer, errors);
    if (!refusal.isEmpty()) {
        m_tlsRefusal = refusal;
        return;
    }
    if (rule && rule->firstUse && rule->pinnedSha256.isEmpty()) {
        // The first unvalidated certificate of this host; later ones must be this one.
        TlsRule pinned = *rule;
        pinned.pinnedSha256.append(peer.digest(QCryptographicHash::Sha256));
        m_client->setTlsRule(m_url.host(), std::move(pinned));
    }
    m_reply->ignoreSslErrors(errors);
}

void HttpStream::onEncrypted()
{
    if (!m_reply || !m_client)
        return;
    const TlsRule *rule = m_client->tlsRule(m_url.host());
    // A chain that validates passes a first-use rule as it would a strict one.
    if (!rule || rule->isStrict() || rule->firstUse)
        return;
    // A chain that validates must still be the pinned certificate.
    const QString refusal = tlsRefusal(rule, m_reply->sslConfiguration().peerCertificate(), {});
    if (!refusal.isEmpty())
        failNetwork(QStringLiteral("TLS certificate refused: ") + refusal);
}

void HttpStream::failNetwork(const QString &reason)
{
    const QString message = QStringLiteral("%1 failed: %2").arg(describe(), redactSecrets(reason));
    fail(std::make_exception_ptr(NetworkError(message)), message);
}

void HttpStream::failTimeout(const QString &reason)
{
    const QString message = QStringLiteral("%1 timed out: %2").arg(describe(), reason);
    fail(std::make_exception_ptr(TimeoutError(message)), message);
}

void HttpStream::fail(std::exception_ptr error, const QString &message)
{
    if (m_state != State::Running)
        return;
    m_state = State::Failed;
    m_error = std::move(error);
    m_errorText = message;
    stopTimers();
    dropReply();
    QPointer<HttpStream> self(this);
    Q_EMIT failed(message);
    if (!self)
        return;
    Q_EMIT ended();
}

void HttpStream::cancel()
{
    if (m_state != State::Running)
        return;
    m_state = State::Cancelled;
    stopTimers();
    dropReply();
    Q_EMIT ended();
}

QCoro::Task<void> HttpStream::wait()
{
    if (m_state == State::Running)
        co_await qCoro(this, &HttpStream::ended);
    if (m_error)
        std::rethrow_exception(m_error);
}

void HttpStream::dropReply()
{
    if (!m_reply)
        return;
    QNetworkReply *reply = m_reply;
    m_reply = nullptr;
    disconnect(reply, nullptr, this, nullptr);
    if (reply->isRunning())
        reply->abort();
    reply->deleteLater();
}

void HttpStream::stopTimers()
{
    m_deadline.stop();
    m_idle.stop();
}

HttpResponse HttpStream::response() const
{
    HttpResponse r;
    r.status = m_status;
    r.headers = m_headers;
    r.body = m_body;
    r.url = m_url;
    return r;
}

QString HttpStream::describe() const
{
    return QString::fromLatin1(m_request.method) + u' ' + redactedUrl(m_url);
}

// ---- HttpClient ----

HttpClient::HttpClient(QObject *parent) : QObject(parent)
{
    // Redirects are ours to judge (origins, credentials, limits).
    m_network.setRedirectPolicy(QNetworkRequest::ManualRedirectPolicy);
}

HttpClient::~HttpClient() = default;

HttpClient &HttpClient::shared()
{
    if (g_replacement)
        return *g_replacement;
    if (!g_builtIn)
        g_builtIn = new HttpClient(QCoreApplication::instance());
    return *g_builtIn;
}

void HttpClient::setShared(HttpClient *client) { g_replacement = client; }

QCoro::Task<HttpResponse> HttpClient::send(HttpRequest request)
{
    HttpStream exchange(*this, std::move(request), HttpStream::Mode::Collect);
    exchange.start();
    co_await exchange.wait();
    co_return exchange.response();
}

std::unique_ptr<HttpStream> HttpClient::openStream(HttpRequest request)
{
    std::unique_ptr<HttpStream> stream(new HttpStream(*this, std::move(request), HttpStream::Mode::Stream));
    stream->start();
    return stream;
}

void HttpClient::setTlsRule(const QString &host, TlsRule rule) { m_tlsRules[host.toLower()] = std::move(rule); }

void HttpClient::removeTlsRule(const QString &host) { m_tlsRules.erase(host.toLower()); }

const TlsRule *HttpClient::tlsRule(const QString &host) const
{
    auto it = m_tlsRules.find(host.toLower());
    return it == m_tlsRules.end() ? nullptr : &it->second;
}
