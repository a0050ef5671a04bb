#pragma once

#include "core/json.h"

#include <QByteArray>
#include <QList>
#include <QString>
#include <QUrl>
#include <QUrlQuery>
#include <chrono>
#include <initializer_list>
#include <optional>
#include <utility>

namespace Http {
using namespace std::chrono_literals;
// What a request gets when it names no deadline: every exchange ends some time.
inline constexpr std::chrono::milliseconds kDefaultDeadline = 30s;
// What a stream gets when it names neither deadline nor inactivity limit; peers that
// hold streams open send keep-alives well inside this.
inline constexpr std::chrono::milliseconds kDefaultStreamInactivity = 90s;
inline constexpr int kDefaultMaxRedirects = 5;
} // namespace Http

// Header fields in order, looked up without regard to case.
class HttpHeaders {
public:
    using Field = std::pair<QByteArray, QByteArray>;

    HttpHeaders() = default;
    HttpHeaders(std::initializer_list<Field> fields);

    // Replaces every field of that name.
    void set(const QByteArray &name, const QByteArray &value);
    void add(const QByteArray &name, const QByteArray &value);
    void remove(QByteArrayView name);
    bool contains(QByteArrayView name) const;
    // The first value under name; empty when absent.
    QByteArray value(QByteArrayView name) const;
    QString text(QByteArrayView name) const { return QString::fromUtf8(value(name)); }

    const QList<Field> &fields() const { return m_fields; }
    bool isEmpty() const { return m_fields.isEmpty(); }
    qsizetype size() const { return m_fields.size(); }
    // "Name: value" lines with credential values replaced by "<redacted>".
    QString describe() const;

private:
    QList<Field> m_fields;
};

// Which redirects a request follows. Following to another origin drops the
// credential headers; https never follows to plain http. A redirect that is not
// followed comes back as the 3xx response.
enum class RedirectPolicy { None, SameOrigin, Follow };

// One HTTP request. Build with the helpers and chain the with* setters:
//   HttpRequest::postJson(url, body).withHeader("x-goog-api-key", key).withDeadline(10s)
struct HttpRequest {
    QByteArray method = "GET";
    QUrl url;
    HttpHeaders headers;
    QByteArray body;
    // Whole exchange, redirects included. Without one a request gets the client's
    // default deadline; a stream gets none (see inactivity).
    std::optional<std::chrono::milliseconds> deadline;
    // Longest silence (no byte either way). A stream without deadline or inactivity
    // limit gets the client's default inactivity limit.
    std::optional<std::chrono::milliseconds> inactivity;
    RedirectPolicy redirects = RedirectPolicy::Follow;
    int maxRedirects = Http::kDefaultMaxRedirects;

    static HttpRequest get(const QUrl &url);
    static HttpRequest head(const QUrl &url);
    static HttpRequest del(const QUrl &url);
    static HttpRequest post(const QUrl &url, const QByteArray &body, const QByteArray &contentType);
    static HttpRequest postJson(const QUrl &url, const Json &body);
    static HttpRequest putJson(const QUrl &url, const Json &body);
    static HttpRequest patchJson(const QUrl &url, const Json &body);
    // application/x-www-form-urlencoded, as token endpoints want.
    static HttpRequest postForm(const QUrl &url, const QUrlQuery &form);
    // method with a JSON body.
    static HttpRequest json(const QByteArray &method, const QUrl &url, const Json &body);

    HttpRequest &withHeader(const QByteArray &name, const QByteArray &value);
    HttpRequest &withDeadline(std::chrono::milliseconds limit);
    HttpRequest &withInactivity(std::chrono::milliseconds limit);
    HttpRequest &withRedirects(RedirectPolicy policy, int max = Http::kDefaultMaxRedirects);

    // "POST https://host/path?auth=<redacted> (42 bytes)" with the headers on the
    // following lines, credentials redacted: safe for logs.
    QString describe() const;
};

// One HTTP response; error statuses are responses too.
struct HttpResponse {
    int status = 0;
    HttpHeaders headers;
    QByteArray body;
    // Where the response came from, after redirects.
    QUrl url;

    bool ok() const { return status >= 200 && status < 300; }
    QString text() const { return QString::fromUtf8(body); }
    // The body as JSON; malformed JSON throws FormatError.
    Json json() const;
    // Throws NetworkError (with the status) unless the status is 2xx; the message holds
    // the start of the body, redacted.
    const HttpResponse &requireOk() const;
};

// The URL as it may be shown or logged.
QString redactedUrl(const QUrl &url);
