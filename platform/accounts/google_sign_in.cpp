#include "platform/accounts/google_sign_in.h"

#include "core/http.h"
#include "core/json.h"

#include <QCryptographicHash>
#include <QDesktopServices>
#include <QHostAddress>
#include <QRandomGenerator>
#include <QTcpServer>
#include <QTcpSocket>
#include <QUrlQuery>
#include <coroutine>

namespace {

QString randomUrlText(int bytes)
{
    QByteArray raw(bytes, Qt::Uninitialized);
    QRandomGenerator::system()->generate(reinterpret_cast<quint32 *>(raw.data()),
                                         reinterpret_cast<quint32 *>(raw.data()) + bytes / 4);
    return QString::fromLatin1(raw.toBase64(QByteArray::Base64UrlEncoding | QByteArray::OmitTrailingEquals));
}

QByteArray page(int status, const QByteArray &text)
{
    const QByteArray body = "<!doctype html><meta charset=\"utf-8\"><title>Sign-in</title><p>" + text + "</p>";
    return "HTTP/1.1 " + QByteArray::number(status) + (status == 200 ? " OK" : " Bad Request")
           + "\r\nContent-Type: text/html; charset=utf-8\r\nContent-Length: " + QByteArray::number(body.size())
           + "\r\nConnection: close\r\n\r\n" + body;
}

} // namespace

QCoro::Task<std::optional<GoogleCredential>> UnconfiguredGoogleSignIn::signIn()
{
    throw NotConfiguredError(QStringLiteral("Google sign-in is not configured"));
    co_return std::nullopt;
}

struct DesktopGoogleSignIn::Flow {
    std::unique_ptr<QTcpServer> server;
    std::unique_ptr<Timer, void (*)(Timer *)> timer{nullptr, [](Timer *t) { t->stop(); t->deleteLater(); }};
    QString state;
    QString verifier;
    QString redirectUri;
    bool settled = false;
    std::optional<QString> code;
    std::coroutine_handle<> waiter;

    struct Awaiter {
        std::shared_ptr<Flow> flow;
        bool await_ready() const noexcept { return flow->settled; }
        void await_suspend(std::coroutine_handle<> handle) noexcept { flow->waiter = handle; }
        void await_resume() const noexcept {}
    };
};

DesktopGoogleSignIn::DesktopGoogleSignIn(Config config, QObject *parent) : QObject(parent), m_config(std::move(config)) {}

DesktopGoogleSignIn::~DesktopGoogleSignIn()
{
    // A waiting coroutine must not resume into a dead object: it simply never resumes.
    if (m_flow) {
        m_flow->waiter = {};
        m_flow->server.reset();
    }
}

void DesktopGoogleSignIn::cancel() { settle(std::nullopt); }

void DesktopGoogleSignIn::settle(std::optional<QString> code)
{
    const auto flow = m_flow;
    if (!flow || flow->settled)
        return;
    flow->settled = true;
    flow->code = std::move(code);
    if (flow->timer)
        flow->timer->stop();
    // The browser's answer is written before the server goes; leave closing to the socket.
    if (flow->server)
        flow->server->close();
    Q_EMIT redirectSettled();
    if (auto waiter = std::exchange(flow->waiter, {}))
        waiter.resume();
}

void DesktopGoogleSignIn::onConnection()
{
    if (!m_flow || !m_flow->server)
        return;
    while (QTcpSocket *socket = m_flow->server->nextPendingConnection()) {
        socket->setParent(this);
        connect(socket, &QTcpSocket::disconnected, socket, &QObject::deleteLater);
        connect(socket, &QTcpSocket::readyRead, this, [this, socket] { onReadable(socket); });
    }
}

void DesktopGoogleSignIn::onReadable(QTcpSocket *socket)
{
    // Only the request line matters; a browser sends the whole head at once.
    if (!socket->canReadLine())
        return;
    const QByteArray line = socket->readLine(8192).trimmed();
    const QList<QByteArray> parts = line.split(' ');
    const auto flow = m_flow;
    if (parts.size() < 2 || parts[0] != "GET" || !flow || flow->settled) {
        socket->write(page(400, "This sign-in is no longer waiting."));
        socket->disconnectFromHost();
        return;
    }
    const QUrl target(QString::fromLatin1(parts[1]));
    const QUrlQuery query(target);
    if (target.path() != QLatin1String("/") || query.queryItemValue(QStringLiteral("state"), QUrl::FullyDecoded) != flow->state) {
        // Not our redirect (or a forged one): keep waiting for the real one.
        socket->write(page(400, "Unexpected sign-in answer."));
        socket->disconnectFromHost();
        return;
    }
    const QString code = query.queryItemValue(QStringLiteral("code"), QUrl::FullyDecoded);
    if (code.isEmpty()) {
        // "access_denied" and every other error: the user did not finish.
        socket->write(page(200, "Sign-in cancelled. You can close this window."));
        socket->disconnectFromHost();
        settle(std::nullopt);
        return;
    }
    socket->write(page(200, "Sign-in complete. You can close this window and return to the app."));
    socket->disconnectFromHost();
    settle(code);
}

QCoro::Task<std::optional<GoogleCredential>> DesktopGoogleSignIn::signIn()
{
    if (m_config.clientId.isEmpty())
        throw NotConfiguredError(QStringLiteral("Google sign-in is not configured"));
    cancel();

    auto flow = std::make_shared<Flow>();
    m_flow = flow;
    flow->server = std::make_unique<QTcpServer>();
    if (!flow->server->listen(QHostAddress::LocalHost, 0))
        throw NetworkError(QStringLiteral("cannot open the loopback port for Google sign-in"));
    connect(flow->server.get(), &QTcpServer::newConnection, this, &DesktopGoogleSignIn::onConnection);
    flow->state = randomUrlText(24);
    flow->verifier = randomUrlText(48);
    flow->redirectUri = QStringLiteral("http://127.0.0.1:%1/").arg(flow->server->serverPort());
    const QByteArray challenge = QCryptographicHash::hash(flow->verifier.toLatin1(), QCryptographicHash::Sha256)
                                     .toBase64(QByteArray::Base64UrlEncoding | QByteArray::OmitTrailingEquals);

    QUrl consent = m_config.authorizationEndpoint;
    QUrlQuery query;
    query.addQueryItem(QStringLiteral("client_id"), m_config.clientId);
    query.addQueryItem(QStringLiteral("redirect_uri"), flow->redirectUri);
    query.addQueryItem(QStringLiteral("response_type"), QStringLiteral("code"));
    query.addQueryItem(QStringLiteral("scope"), QStringLiteral("openid email profile"));
    query.addQueryItem(QStringLiteral("state"), flow->state);
    query.addQueryItem(QStringLiteral("code_challenge"), QString::fromLatin1(challenge));
    query.addQueryItem(QStringLiteral("code_challenge_method"), QStringLiteral("S256"));
    consent.setQuery(query);

    flow->timer.reset(TimerFactory::orSystem(m_config.timers).create());
    flow->timer->setSingleShot(true);
    connect(flow->timer.get(), &Timer::timeout, this, [this, weak = std::weak_ptr(flow)] {
        if (weak.lock() == m_flow)
            settle(std::nullopt);
    });
    flow->timer->start(m_config.timeout);

    const bool opened = m_config.openBrowser ? m_config.openBrowser(consent) : QDesktopServices::openUrl(consent);
    if (!opened) {
        settle(std::nullopt);
        throw StateError(QStringLiteral("could not open the system browser for Google sign-in"));
    }

    // A named awaiter: GCC 12 destroys a braced temporary inside co_await twice, which
    // dropped one reference too many and freed the flow under m_flow.
    Flow::Awaiter redirect{flow};
    co_await redirect;
    if (!flow->code)
        co_return std::nullopt;

    QUrlQuery form;
    form.addQueryItem(QStringLiteral("grant_type"), QStringLiteral("authorization_code"));
    form.addQueryItem(QStringLiteral("code"), *flow->code);
    form.addQueryItem(QStringLiteral("code_verifier"), flow->verifier);
    form.addQueryItem(QStringLiteral("redirect_uri"), flow->redirectUri);
    form.addQueryItem(QStringLiteral("client_id"), m_config.clientId);
    if (!m_config.clientSecret.isEmpty())
        form.addQueryItem(QStringLiteral("client_secret"), m_config.clientSecret);
    HttpClient &http = m_config.http ? *m_config.http : HttpClient::shared();
    // The code and its verifier never follow a redirect to another origin.
    HttpRequest request = HttpRequest::postForm(m_config.tokenEndpoint, form);
    request.withRedirects(RedirectPolicy::SameOrigin);
    const HttpResponse response = co_await http.send(std::move(request));
    if (!response.ok()) {
        QString reason;
        try {
            reason = JsonRead::optString(response.json(), "error").value_or(QString());
        } catch (const AppError &) {
        }
        throw NetworkError(QStringLiteral("Google sign-in failed: %1").arg(reason.isEmpty() ? QString::number(response.status) : redactSecrets(reason)),
                           response.status);
    }
    const Json body = response.json();
    GoogleCredential credential;
    credential.idToken = JsonRead::optString(body, "id_token").value_or(QString());
    credential.accessToken = JsonRead::optString(body, "access_token").value_or(QString());
    // No tokens counts as not signed in, like a cancelled dialog.
    if (credential.idToken.isEmpty() && credential.accessToken.isEmpty())
        co_return std::nullopt;
    co_return credential;
}
