#include "platform/local_remote_settings.h"

QCoro::Task<std::optional<CachedRemoteSettings::Values>> LocalRemoteSettings::fetchRemote()
{
    co_return std::nullopt;
}
