#pragma once

#include "platform/cached_remote_settings.h"

class HttpClient;

// The remote-settings service's REST fetch: one POST per fetch to
// <base>/v1/projects/<project>/namespaces/firebase:fetch with the project's public key
// in the x-goog-api-key header. The protocol has no push channel.
class RestRemoteSettings : public CachedRemoteSettings {
    Q_OBJECT
public:
    struct Config {
        QString baseUrl;
        QString projectId;
        QString appId;
        QString apiKey;
        // Identifies this installation to the service; kept by the caller.
        QString appInstanceId;
    };

    explicit RestRemoteSettings(Config config, QString storePath = defaultStorePath(),
                                HttpClient *http = nullptr);

protected:
    QCoro::Task<std::optional<Values>> fetchRemote() override;

private:
    Config m_config;
    HttpClient *m_http;
};
