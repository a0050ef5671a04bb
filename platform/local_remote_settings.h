#pragma once

#include "platform/cached_remote_settings.h"

// The stand-in when no remote settings service is configured: the in-app defaults
// are the values; nothing is ever fetched or kept on disk, and nothing is pushed.
class LocalRemoteSettings : public CachedRemoteSettings {
    Q_OBJECT
public:
    LocalRemoteSettings() : CachedRemoteSettings(QString()) {}

protected:
    QCoro::Task<std::optional<Values>> fetchRemote() override;
};
