#pragma once

#include "core/clock.h"

#include <QCoro/QCoroTask>
#include <QString>
#include <optional>

// The public IP address and the GMT time stamp the watermark shows.
class NetworkService {
public:
    NetworkService() = delete;

    // The IP echo service's answer (status 200, body as it came), else "Unknown IP".
    // No address configured: "Unknown IP" without a request. Never fails.
    static QCoro::Task<QString> getPublicIp();
    // The present time in UTC, "2025-03-07 04:05:06 GMT".
    static QString getGmtTimestamp();

    // Tests: the echo address (none: the build setting) and the clock (null: the system's).
    static void setPublicIpUrl(std::optional<QString> url);
    static void setClock(Clock *clock);
};
