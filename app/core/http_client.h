#pragma once

#include "core/http_request.h"
#include "core/line_reader.h"

#include <QCoro/QCoroTask>
#include <QList>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QObject>
#include <QPointer>
#include <QSslCertificate>
#include <QSslError>
#include <QTimer>
#include <exception>
#include <map>
#include <memory>

class HttpClient;

// How TLS peers of one host are judged. With no pins the check is the strict default
// (a valid chain for the host name). With pins only a leaf certificate whose SHA-256
// is listed is accepted, also when it is self-signed or names another host.
// First use: a valid chain passes as usual; the first certificate that fails
// validation is accepted and pinned by the client, and any other failing one after it
// is refused (servers that only have a self-signed certificate).
struct TlsRule {
    QList<QByteArray> pinnedSha256; // raw 32-byte digests of DER certificates
    bool firstUse = false;

    // Hex digest, with or without colons; anything else throws FormatError.
    static TlsRule pin(const QString &sha256Hex);
    static TlsRule trust(const QSslCertificate &certificate);
    static TlsRule trustOnFirstUse();
    bool isStrict() const { return pinnedSha256.isEmpty() && !firstUse; }
};

// Why a TLS peer is refused under rule (null: strict), or an empty text when it passes.
// errors are the chain's failures (empty once the handshake passed them).
QString tlsRefusal(const TlsRule *rule, const QSslCertificate &peer, const QList<QSslError> &errors);

// One streamed exchange, started by HttpClient::openStream. Signals come from the event
// loop, so connecting right after opening misses nothing. A 2xx body arrives through
// received() and, when connected, line(); any other status emits no data: its body is
// kept for response(). After finished() or failed() nothing else is emitted; cancel()
// ends it quietly. Deleting the stream, also from inside a slot, cancels it.
// A body that stops short of its Content-Length fails. Qt 6.4 can report a chunked
// HTTP/1.1 body whose peer closes mid-way as complete when the cut arrives together
// with the headers; consumers that must not lose records check their own end marker.
class HttpStream : public QObject {
    Q_OBJECT
public:
    enum class State { Running, Finished, Failed, Cancelled };

    ~HttpStream() override;

    State state() const { return m_state; }
    bool isRunning() const { return m_state == State::Running; }
    // 0 until the headers are in.
    int status() const { return m_status; }
    const HttpHeaders &headers() const { return m_headers; }
    // After redirects.
    QUrl url() const { return m_url; }
    // Status, headers and final URL; the body is only kept for a non-2xx status.
    HttpResponse response() const;
    // The NetworkError or TimeoutError that failed the stream, else null.
    std::exception_ptr error() const { return m_error; }
    QString errorText() const { return m_errorText; }
    // The transport's own error code when the reply failed (host not found, connection
    // refused, ...); NoError otherwise. Callers decide on this, never on the text.
    QNetworkReply::NetworkError transportError() const { return m_transportError; }
    // Safe to log.
    QString describe() const;

    void cancel();
    // Waits for the end; rethrows what failed the stream. Returns at once if it ended.
    QCoro::Task<void> wait();

Q_SIGNALS:
    void headersReceived(int status);
    void received(const QByteArray &bytes);
    // Each complete line of a 2xx body, without terminator; the last unterminated line
    // comes just before finished().
    void line(const QString &line);
    void finished();
    // message is redacted and says whether it was a time-out.
    void failed(const QString &message);
    // After finished(), failed() or cancel().
    void ended();

private:
    friend class HttpClient;
    enum class Mode { Stream, Collect };

    HttpStream(HttpClient &client, HttpRequest request, Mode mode);
    void start();
    void issue();
    void onMetaData();
    void onReadyRead();
    void onFinished();
    void onSslErrors(const QList<QSslError> &errors);
    void onEncrypted();
    bool followRedirect(int status);
    void readRestLater();
    void deliver(const QByteArray &bytes);
    void touch();
    void succeed();
    void fail(std::exception_ptr error, const QString &message);
    void failNetwork(const QString &reason);
    void failTimeout(const QString &reason);
    void dropReply();
    void stopTimers();
    bool keepsBody() const { return m_mode == Mode::Collect || m_errorStatus; }

    QPointer<HttpClient> m_client;
    HttpRequest m_request;
    Mode m_mode;
    QUrl m_url;
    QPointer<QNetworkReply> m_reply;
    QTimer m_deadline;
    QTimer m_idle;
    std::chrono::milliseconds m_deadlineLimit{0};
    std::chrono::milliseconds m_idleLimit{0};
    State m_state = State::Running;
    bool m_headersDone = false;
    bool m_errorStatus = false;
    bool m_readQueued = false;
    bool m_finishWaiting = false;
    int m_status = 0;
    int m_redirectCount = 0;
    qint64 m_received = 0;
    HttpHeaders m_headers;
    QByteArray m_body;
    LineReader m_lines;
    QString m_tlsRefusal;
    std::exception_ptr m_error;
    QString m_errorText;
    QNetworkReply::NetworkError m_transportError = QNetworkReply::NoError;
};

// The one way the app talks HTTP. HTTP error statuses are returned, not thrown;
// transport failures throw NetworkError and time-outs TimeoutError, with texts that
// carry no secret. Use shared() in the app; tests make their own or replace it.
class HttpClient : public QObject {
    Q_OBJECT
public:
    explicit HttpClient(QObject *parent = nullptr);
    ~HttpClient() override;

    // The process-wide client, made on first use (owned by the application object).
    static HttpClient &shared();
    // Replaces the process-wide client; null brings back the built-in one.
    static void setShared(HttpClient *client);

    // The whole response, under the request's deadline or the default one.
    QCoro::Task<HttpResponse> send(HttpRequest request);
    // A streamed response; see HttpStream. Under the request's limits, or the default
    // inactivity limit when it names none.
    std::unique_ptr<HttpStream> openStream(HttpRequest request);

    // TLS rule for a host name (as in the URL, any case); replaces an earlier one.
    void setTlsRule(const QString &host, TlsRule rule);
    void removeTlsRule(const QString &host);
    const TlsRule *tlsRule(const QString &host) const;

    void setDefaultDeadline(std::chrono::milliseconds limit) { m_defaultDeadline = limit; }
    std::chrono::milliseconds defaultDeadline() const { return m_defaultDeadline; }
    void setDefaultStreamInactivity(std::chrono::milliseconds limit) { m_defaultStreamInactivity = limit; }
    std::chrono::milliseconds defaultStreamInactivity() const { return m_defaultStreamInactivity; }

    QNetworkAccessManager &network() { return m_network; }

private:
    QNetworkAccessManager m_network;
    std::map<QString, TlsRule> m_tlsRules;
    std::chrono::milliseconds m_defaultDeadline = Http::kDefaultDeadline;
    std::chrono::milliseconds m_defaultStreamInactivity = Http::kDefaultStreamInactivity;
};
