/*
 * Answers UDP requests with a 48-byte SNTP reply, altered as the current mode asks. Mode and
 * server time are read per datagram, so a change applies from the next one handled.
 */
#include "support/fake_sntp_server.h"

#include "platform/network_time.h"

#include <QDateTime>
#include <QNetworkDatagram>
#include <QUdpSocket>
#include <QtEndian>

FakeSntpServer::FakeSntpServer(QObject *parent)
    : QObject(parent), m_socket(std::make_unique<QUdpSocket>()), m_otherSocket(std::make_unique<QUdpSocket>()),
      m_serverTime([] { return QDateTime::currentMSecsSinceEpoch(); })
{
    // Port 0 lets the system pick a free port; two bound sockets get different ones, which
    // OtherPort relies on.
    m_socket->bind(QHostAddress::LocalHost, 0);
    m_otherSocket->bind(QHostAddress::LocalHost, 0);
    connect(m_socket.get(), &QUdpSocket::readyRead, this, &FakeSntpServer::onReadyRead);
}

FakeSntpServer::~FakeSntpServer() = default;

quint16 FakeSntpServer::port() const { return m_socket->localPort(); }

void FakeSntpServer::onReadyRead()
{
    while (m_socket->hasPendingDatagrams()) {
        const QNetworkDatagram request = m_socket->receiveDatagram();
        // Counted before the filter, so unanswered requests are included.
        ++m_requests;
        if (m_mode == Mode::Silent || request.data().size() < 48)
            continue;
        const quint64 now = NetworkTime::toNtp(m_serverTime());
        QByteArray answer(48, '\0');
        const int leap = m_mode == Mode::Alarm ? 3 : 0;
        const int mode = m_mode == Mode::ClientMode ? 3 : 4;
        // Leap takes the top 2 bits, version 4 the next 3, mode the last 3: normally 0x24, with
        // Alarm 0xE4.
        answer[0] = char((leap << 6) | (4 << 3) | mode);
        answer[1] = char(m_mode == Mode::Unsynchronised ? 0 : 2);
        // The client's transmit stamp, bytes 40 to 47, returns at offset 24; WrongEcho flips only
        // its lowest bit.
        quint64 originate = qFromBigEndian<quint64>(request.data().constData() + 40);
        if (m_mode == Mode::WrongEcho)
            originate ^= 1;
        qToBigEndian(originate, answer.data() + 24);
        qToBigEndian(now, answer.data() + 32);
        qToBigEndian(now, answer.data() + 40);
        if (m_mode == Mode::Short)
            answer.truncate(20);
        QUdpSocket &from = m_mode == Mode::OtherPort ? *m_otherSocket : *m_socket;
        from.writeDatagram(answer, request.senderAddress(), quint16(request.senderPort()));
    }
}
