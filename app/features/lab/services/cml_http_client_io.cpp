/*
 * Shared helpers for lab server requests: they build and check the address, grant a host its
 * certificate exception and turn a failure into loggable text.
 */
#include "features/lab/services/cml_http_client_io.h"

#include "core/http.h"

std::unique_ptr<HttpClient> createCmlHttpClient() { return std::make_unique<HttpClient>(); }

void allowLabServerHost(HttpClient &client, const QUrl &base)
{
    const QString host = base.host();
    // A host that already has a rule keeps it, so repeated calls change nothing.
    if (!host.isEmpty() && !client.tlsRule(host))
        client.setTlsRule(host, TlsRule::trustOnFirstUse());
}

QString trimTrailingSlashes(QString address)
{
    while (address.endsWith(QLatin1Char('/')))
        address.chop(1);
    return address;
}

QUrl labEndpoint(const QString &base, const QString &path)
{
    const QUrl url(trimTrailingSlashes(base) + path);
    const QString scheme = url.scheme().toLower();
    // The scheme alone is not enough: "http:" with no host is refused too.
    if (!url.isValid() || url.host().isEmpty() || (scheme != u"http" && scheme != u"https"))
        throw NetworkError(QStringLiteral("not an http or https address: \"%1\"").arg(redactedUrl(url)));
    return url;
}

QString describeLabError(const std::exception &error)
{
    if (const auto *app = dynamic_cast<const AppError *>(&error))
        return redactSecrets(app->message());
    return redactSecrets(QString::fromUtf8(error.what()));
}
