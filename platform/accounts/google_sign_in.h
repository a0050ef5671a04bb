#pragma once

#include "core/clock.h"

#include <QCoro/QCoroTask>
#include <QObject>
#include <QPointer>
#include <QString>
#include <QUrl>
#include <chrono>
#include <functional>
#include <memory>
#include <optional>

class HttpClient;
class QTcpServer;
class QTcpSocket;

// What a finished Google sign-in hands on. Secrets: never log them.
struct GoogleCredential {
    QString idToken;
    QString accessToken;
};

// The Google sign-in dialog. none means the user cancelled (or let it time out);
// other failures throw. NotConfiguredError where Google sign-in is not set up.
class GoogleSignIn {
public:
    virtual ~GoogleSignIn() = default;
    virtual QCoro::Task<std::optional<GoogleCredential>> signIn() = 0;
    virtual QCoro::Task<void> signOut() = 0;
};

// Google sign-in reports that it is not configured (the local stand-in).
class UnconfiguredGoogleSignIn : public GoogleSignIn {
public:
    QCoro::Task<std::optional<GoogleCredential>> signIn() override;
    QCoro::Task<void> signOut() override { co_return; }
};

// Google sign-in on the desktop: opens the system browser on the consent page and
// takes the answer on a loopback redirect (OAuth code flow with PKCE S256 and a
// checked state), then swaps the code for the tokens.
class DesktopGoogleSignIn : public QObject, public GoogleSignIn {
    Q_OBJECT
public:
    using BrowserOpener = std::function<bool(const QUrl &url)>;

    struct Config {
        QString clientId;
        QString clientSecret; // desktop clients carry one; it is not a real secret but is never logged
        QUrl authorizationEndpoint = QUrl(QStringLiteral("https://accounts.google.com/o/oauth2/v2/auth"));
        QUrl tokenEndpoint = QUrl(QStringLiteral("https://oauth2.googleapis.com/token"));
        std::chrono::milliseconds timeout = std::chrono::minutes(5);
        BrowserOpener openBrowser; // empty: QDesktopServices::openUrl
        TimerFactory *timers = nullptr;
        HttpClient *http = nullptr;
    };

    explicit DesktopGoogleSignIn(Config config, QObject *parent = nullptr);
    ~DesktopGoogleSignIn() override;

    // One flow at a time: a second call while one waits cancels the first.
    QCoro::Task<std::optional<GoogleCredential>> signIn() override;
    // Nothing is kept after a sign-in, so there is nothing to forget.
    QCoro::Task<void> signOut() override { co_return; }
    // Ends a waiting flow as cancelled.
    void cancel();

Q_SIGNALS:
    // The flow ended waiting for the browser: with a code, cancelled, or timed out.
    void redirectSettled();

private:
    struct Flow;
    void onConnection();
    void onReadable(QTcpSocket *socket);
    void settle(std::optional<QString> code);

    Config m_config;
    std::shared_ptr<Flow> m_flow;
};

// The Google sign-in for the build: the desktop flow when a client id is configured.
std::shared_ptr<GoogleSignIn> makeGoogleSignIn();
