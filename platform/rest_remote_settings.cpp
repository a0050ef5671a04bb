#include "platform/rest_remote_settings.h"

#include "core/http.h"

#include <QLocale>

RestRemoteSettings::RestRemoteSettings(Config config, QString storePath, HttpClient *http)
    : CachedRemoteSettings(std::move(storePath)), m_config(std::move(config)), m_http(http)
{
}

QCoro::Task<std::optional<RestRemoteSettings::Values>> RestRemoteSettings::fetchRemote()
{
    QString base = m_config.baseUrl;
    while (base.endsWith(QLatin1Char('/')))
        base.chop(1);
    const QUrl url(base + QStringLiteral("/v1/projects/")
                   + QString::fromUtf8(QUrl::toPercentEncoding(m_config.projectId))
                   + QStringLiteral("/namespaces/firebase:fetch"));
    const Json body = {
        {"appInstanceId", toStd(m_config.appInstanceId)},
        {"appId", toStd(m_config.appId)},
        {"languageCode", toStd(QLocale::system().name().replace(QLatin1Char('_'), QLatin1Char('-')))},
        {"platformVersion", "linux"},
    };
    HttpRequest request = HttpRequest::postJson(url, body)
                              .withHeader("x-goog-api-key", m_config.apiKey.toUtf8())
                              .withDeadline(std::chrono::duration_cast<std::chrono::milliseconds>(fetchTimeout()));
    HttpClient &http = m_http ? *m_http : HttpClient::shared();
    const HttpResponse response = co_await http.send(std::move(request));
    response.requireOk();
    const Json reply = response.json();
    if (!reply.is_object())
        throw FormatError(QStringLiteral("Remote settings answered something that is not an object"));

    const QString state = reply.contains("state") && reply["state"].is_string() ? JsonRead::asString(reply["state"]) : QString();
    if (state == QLatin1String("NO_TEMPLATE") || state == QLatin1String("EMPTY_CONFIG"))
        co_return Values{};
    const Json *entries = JsonRead::optMap(reply, "entries");
    if (!entries) {
        // NO_CHANGE carries no entries: nothing new to activate.
        co_return std::nullopt;
    }
    Values values;
    for (const auto &[key, value] : entries->items())
        values.insert(toQString(key), textOf(value));
    co_return values;
}
