#include "core/http_request.h"

#include "core/redaction.h"

HttpHeaders::HttpHeaders(std::initializer_list<Field> fields) : m_fields(fields) {}

void HttpHeaders::set(const QByteArray &name, const QByteArray &value)
{
    remove(name);
    m_fields.append({name, value});
}

void HttpHeaders::add(const QByteArray &name, const QByteArray &value) { m_fields.append({name, value}); }

void HttpHeaders::remove(QByteArrayView name)
{
    m_fields.removeIf([&](const Field &f) { return name.compare(f.first, Qt::CaseInsensitive) == 0; });
}

bool HttpHeaders::contains(QByteArrayView name) const
{
    for (const Field &f : m_fields) {
        if (name.compare(f.first, Qt::CaseInsensitive) == 0)
            return true;
    }
    return false;
}

QByteArray HttpHeaders::value(QByteArrayView name) const
{
    for (const Field &f : m_fields) {
        if (name.compare(f.first, Qt::CaseInsensitive) == 0)
            return f.second;
    }
    return {};
}

QString HttpHeaders::describe() const
{
    QStringList lines;
    for (const Field &f : m_fields) {
        const QString value = isSensitiveHeader(f.first) ? QString(kRedacted) : redactSecrets(QString::fromUtf8(f.second));
        lines.append(QString::fromUtf8(f.first) + QStringLiteral(": ") + value);
    }
    return lines.join(u'\n');
}

HttpRequest HttpRequest::get(const QUrl &url)
{
    HttpRequest r;
    r.url = url;
    return r;
}

HttpRequest HttpRequest::head(const QUrl &url)
{
    HttpRequest r = get(url);
    r.method = "HEAD";
    return r;
}

HttpRequest HttpRequest::del(const QUrl &url)
{
    HttpRequest r = get(url);
    r.method = "DELETE";
    return r;
}

HttpRequest HttpRequest::post(const QUrl &url, const QByteArray &body, const QByteArray &contentType)
{
    HttpRequest r = get(url);
    r.method = "POST";
    r.body = body;
    r.headers.set("Content-Type", contentType);
    return r;
}

HttpRequest HttpRequest::json(const QByteArray &method, const QUrl &url, const Json &body)
{
    HttpRequest r = post(url, dumpJson(body), "application/json");
    r.method = method;
    return r;
}

HttpRequest HttpRequest::postJson(const QUrl &url, const Json &body) { return json("POST", url, body); }
HttpRequest HttpRequest::putJson(const QUrl &url, const Json &body) { return json("PUT", url, body); }
HttpRequest HttpRequest::patchJson(const QUrl &url, const Json &body) { return json("PATCH", url, body); }

HttpRequest HttpRequest::postForm(const QUrl &url, const QUrlQuery &form)
{
    // QUrlQuery leaves '+' alone, which a form decoder reads as a space.
    QByteArray body = form.query(QUrl::FullyEncoded).toUtf8();
    body.replace('+', "%2B");
    return post(url, body, "application/x-www-form-urlencoded");
}

HttpRequest &HttpRequest::withHeader(const QByteArray &name, const QByteArray &value)
{
    headers.set(name, value);
    return *this;
}

HttpRequest &HttpRequest::withDeadline(std::chrono::milliseconds limit)
{
    deadline = limit;
    return *this;
}

HttpRequest &HttpRequest::withInactivity(std::chrono::milliseconds limit)
{
    inactivity = limit;
    return *this;
}

HttpRequest &HttpRequest::withRedirects(RedirectPolicy policy, int max)
{
    redirects = policy;
    maxRedirects = max;
    return *this;
}

QString HttpRequest::describe() const
{
    QString text = QString::fromLatin1(method) + u' ' + redactedUrl(url);
    if (!body.isEmpty())
        text += QStringLiteral(" (%1 bytes)").arg(body.size());
    if (!headers.isEmpty())
        text += u'\n' + headers.describe();
    return text;
}

Json HttpResponse::json() const
{
    try {
        return parseJson(body);
    } catch (const FormatError &e) {
        // The parser quotes what it last read, which in a cut-off answer can be a token
        // or a key; the position is enough.
        QString reason = e.message();
        if (const qsizetype excerpt = reason.indexOf(QLatin1String("; last read:")); excerpt >= 0)
            reason.truncate(excerpt);
        throw FormatError(QStringLiteral("Invalid JSON in the response from %1: %2")
                              .arg(redactedUrl(url), redactSecrets(reason)));
    }
}

const HttpResponse &HttpResponse::requireOk() const
{
    if (ok())
        return *this;
    QString excerpt = QString::fromUtf8(body.left(300)).simplified();
    if (body.size() > 300)
        excerpt += QStringLiteral("...");
    QString message = QStringLiteral("HTTP %1 from %2").arg(status).arg(redactedUrl(url));
    if (!excerpt.isEmpty())
        message += QStringLiteral(": ") + redactSecrets(excerpt);
    throw NetworkError(message, status);
}

QString redactedUrl(const QUrl &url)
{
    return redactSecrets(url.toString());
}
