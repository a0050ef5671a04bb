#pragma once

#include <QString>
#include <QUrl>
#include <exception>
#include <memory>

class HttpClient;

// The HTTP client for lab servers: the platform's certificate validation, except
// that for the host of a lab server address the request is made for (see
// allowLabServerHost) the first certificate that fails validation is accepted and
// pinned for the run. Other hosts are validated as usual.
std::unique_ptr<HttpClient> createCmlHttpClient();
// Gives the host of base the first-use exception on client, once per host.
void allowLabServerHost(HttpClient &client, const QUrl &base);

// The address with every trailing "/" removed.
QString trimTrailingSlashes(QString address);
// base (trailing "/" removed) + path; throws NetworkError for an address that is not
// http or https with a host, so nothing is requested from it.
QUrl labEndpoint(const QString &base, const QString &path);

// A failure's message as it may be logged: secrets removed.
QString describeLabError(const std::exception &error);
