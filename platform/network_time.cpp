#include "platform/network_time.h"

#include "build_settings.h"
#include "core/errors.h"

#include <QCoro/QCoroAbstractSocket>
#include <QElapsedTimer>
#include <QNetworkDatagram>
#include <QRandomGenerator>
#include <QUdpSocket>
#include <QtEndian>
#include <algorithm>

namespace {
constexpr quint64 kUnixEpochInNtpSeconds = 2208988800ULL;
constexpr int kPacketSize = 48;
constexpr int kOriginateOffset = 24;
constexpr int kReceiveOffset = 32;
constexpr int kTransmitOffset = 40;

quint64 stampAt(const QByteArray &packet, int offset)
{
    return qFromBigEndian<quint64>(packet.constData() + offset);
}

std::chrono::milliseconds remaining(const QElapsedTimer &started, std::chrono::milliseconds limit)
{
    return std::max(std::chrono::milliseconds(0), limit - std::chrono::milliseconds(started.elapsed()));
}
} // namespace

NetworkTime::NetworkTime(std::optional<QString> host, quint16 port, Clock *clock)
    : m_host(host ? *host : QString::fromUtf8(BuildSettings::ntpHost).trimmed()), m_port(port),
      m_clock(Clock::orSystem(clock))
{
}

quint64 NetworkTime::toNtp(qint64 msecsSinceEpoch)
{
    const qint64 seconds = msecsSinceEpoch / 1000 - (msecsSinceEpoch % 1000 < 0 ? 1 : 0);
    const qint64 millis = msecsSinceEpoch - seconds * 1000;
    const quint64 fraction = (quint64(millis) << 32) / 1000;
    return (quint64(seconds + qint64(kUnixEpochInNtpSeconds)) << 32) | fraction;
}

qint64 NetworkTime::fromNtp(quint64 stamp)
{
    // 32-bit seconds wrap in 2036: a stamp without its top bit lies in the next era.
    qint64 ntpSeconds = qint64(stamp >> 32);
    if ((ntpSeconds & 0x80000000LL) == 0)
        ntpSeconds += 0x100000000LL;
    const qint64 seconds = ntpSeconds - qint64(kUnixEpochInNtpSeconds);
    const qint64 millis = qint64(((stamp & 0xFFFFFFFFULL) * 1000 + (1ULL << 31)) >> 32);
    return seconds * 1000 + millis;
}

QCoro::Task<qint64> NetworkTime::offset(std::chrono::milliseconds limit) const
{
    if (m_host.isEmpty())
        throw NotConfiguredError(QStringLiteral("No network time server configured"));
    QElapsedTimer started;
    started.start();

    QUdpSocket socket;
    auto io = qCoro(socket);
    const bool connected = co_await io.connectToHost(m_host, m_port, QIODevice::ReadWrite,
                                                     QAbstractSocket::AnyIPProtocol, limit);
    if (!connected) {
        if (socket.error() == QAbstractSocket::SocketTimeoutError || remaining(started, limit).count() == 0)
            throw TimeoutError(QStringLiteral("Network time: no connection to %1 within %2 ms").arg(m_host).arg(limit.count()));
        throw NetworkError(QStringLiteral("Network time: %1: %2").arg(m_host, socket.errorString()));
    }
    const QHostAddress server = socket.peerAddress();

    // The sub-millisecond bits of our stamp are random: an echo must be read, not guessed.
    const qint64 originate = m_clock.msecsSinceEpoch();
    const quint64 sent = (toNtp(originate) & ~quint64(0x3FFFFF)) | (QRandomGenerator::global()->generate() & 0x3FFFFF);
    QByteArray request(kPacketSize, '\0');
    request[0] = char(0x23); // leap 0, version 4, mode 3 (client)
    qToBigEndian(sent, request.data() + kTransmitOffset);
    if (socket.write(request) != kPacketSize)
        throw NetworkError(QStringLiteral("Network time: %1: %2").arg(m_host, socket.errorString()));

    while (remaining(started, limit).count() > 0) {
        if (!socket.hasPendingDatagrams()) {
            const bool ready = co_await io.waitForReadyRead(remaining(started, limit));
            if (!ready && !socket.hasPendingDatagrams())
                break;
        }
        while (socket.hasPendingDatagrams()) {
            const QNetworkDatagram datagram = socket.receiveDatagram();
            const qint64 arrival = m_clock.msecsSinceEpoch();
            const QByteArray packet = datagram.data();
            if (packet.size() < kPacketSize || !datagram.senderAddress().isEqual(server, QHostAddress::TolerantConversion) || datagram.senderPort() != m_port)
                continue;
            const int leap = quint8(packet[0]) >> 6;
            const int mode = quint8(packet[0]) & 0x7;
            const int stratum = quint8(packet[1]);
            const quint64 transmitStamp = stampAt(packet, kTransmitOffset);
            if (leap == 3 || mode != 4 || stratum < 1 || stratum > 15 || stampAt(packet, kOriginateOffset) != sent
                || transmitStamp == 0)
                continue;
            const qint64 receive = fromNtp(stampAt(packet, kReceiveOffset));
            const qint64 transmit = fromNtp(transmitStamp);
            co_return ((receive - originate) + (transmit - arrival)) / 2;
        }
    }
    throw TimeoutError(QStringLiteral("Network time: no valid answer from %1 within %2 ms").arg(m_host).arg(limit.count()));
}

QCoro::Task<QDateTime> NetworkTime::now(std::chrono::milliseconds limit) const
{
    const qint64 correction = co_await offset(limit);
    co_return QDateTime::fromMSecsSinceEpoch(m_clock.msecsSinceEpoch() + correction);
}
