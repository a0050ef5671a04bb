#pragma once

#include "core/clock.h"

#include <QCoro/QCoroTask>
#include <QDateTime>
#include <QString>
#include <chrono>
#include <optional>

// Network time over SNTP (one UDP request per call), bounded by the caller's limit.
//
//     NetworkTime time;                          // host: the build setting ntpHost
//     const qint64 offset = co_await time.offset(3s);
//
// An answer counts only when it comes from the address asked, echoes our transmit
// stamp as its originate stamp, is a server reply (mode 4) of a synchronised server
// (stratum 1 to 15, leap indicator not 3) and carries a transmit stamp. Anything
// else is ignored while the limit runs, so a spoofed or stale datagram cannot move
// the clock; without a valid answer the call fails.
class NetworkTime {
public:
    static constexpr quint16 kDefaultPort = 123;

    // none: the build setting. The clock gives the device time (null: the system's).
    explicit NetworkTime(std::optional<QString> host = std::nullopt, quint16 port = kDefaultPort,
                         Clock *clock = nullptr);

    const QString &host() const { return m_host; }
    quint16 port() const { return m_port; }

    // Server time minus device time in whole milliseconds, the standard SNTP offset
    // ((receive - originate) + (transmit - arrival)) / 2. Throws NotConfiguredError at
    // once when the host is empty, NetworkError when the name does not resolve or the
    // socket fails, TimeoutError when no valid answer came within limit.
    QCoro::Task<qint64> offset(std::chrono::milliseconds limit) const;
    // The device time corrected by a fresh offset, as local time; fails as offset().
    QCoro::Task<QDateTime> now(std::chrono::milliseconds limit) const;

    // 64-bit SNTP time stamps (seconds since 1900, 32-bit fraction) to and from
    // milliseconds since the Unix epoch, for 1968 to 2104 (the seconds wrap in 2036).
    static quint64 toNtp(qint64 msecsSinceEpoch);
    static qint64 fromNtp(quint64 stamp);

private:
    QString m_host;
    quint16 m_port;
    Clock &m_clock;
};
