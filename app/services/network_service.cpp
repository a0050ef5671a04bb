/*
 * Asks an echo address over HTTP for the IP and formats the UTC time, reading address and clock
 * from replaceable globals on each call.
 */
#include "services/network_service.h"

#include "build_settings.h"
#include "core/http_client.h"

namespace {
std::optional<QString> g_url;
// Not owned: a clock set here must stay alive until another one, or null, replaces it.
Clock *g_clock = nullptr;

const QString kUnknownIp = QStringLiteral("Unknown IP");
} // namespace

void NetworkService::setPublicIpUrl(std::optional<QString> url) { g_url = std::move(url); }

void NetworkService::setClock(Clock *clock) { g_clock = clock; }

QCoro::Task<QString> NetworkService::getPublicIp()
{
    // An override holding an empty text still wins over the build setting, so no request is sent.
    const QString url = g_url ? *g_url : QString::fromUtf8(BuildSettings::publicIpUrl);
    if (url.isEmpty())
        co_return kUnknownIp;
    try {
        const HttpResponse response = co_await HttpClient::shared().send(HttpRequest::get(QUrl(url)));
        if (response.status == 200)
            co_return QString::fromUtf8(response.body);
    } catch (const std::exception &) {
        // Silence, refusal or garbage: the watermark shows it does not know.
    }
    co_return kUnknownIp;
}

QString NetworkService::getGmtTimestamp()
{
    const QDateTime utc = QDateTime::fromMSecsSinceEpoch(Clock::orSystem(g_clock).msecsSinceEpoch(), Qt::UTC);
    return utc.toString(QStringLiteral("yyyy-MM-dd HH:mm:ss")) + QStringLiteral(" GMT");
}
