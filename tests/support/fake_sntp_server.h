#pragma once

#include <QMetaType>
#include <QObject>
#include <functional>
#include <memory>

class QUdpSocket;

// A loopback SNTP server for tests: answers each client request as a real server
// does, or misbehaves in one chosen way. Listens on 127.0.0.1 at a free port.
//   FakeSntpServer server;
//   server.setServerTime([] { return serverMsecs; });
//   NetworkTime time(QStringLiteral("127.0.0.1"), server.port(), &clock);
class FakeSntpServer : public QObject {
    Q_OBJECT
public:
    enum class Mode {
        Normal,
        Silent,         // reads, never answers
        WrongEcho,      // originate stamp is not the client's transmit stamp
        ClientMode,     // mode 3 instead of 4
        Unsynchronised, // stratum 0
        Alarm,          // leap indicator 3
        Short,          // a 20-byte answer
        OtherPort,      // the right answer, sent from another port
    };

    explicit FakeSntpServer(QObject *parent = nullptr);
    ~FakeSntpServer() override;

    quint16 port() const;
    void setMode(Mode mode) { m_mode = mode; }
    // Milliseconds since the epoch the server reports (default: the real clock).
    void setServerTime(std::function<qint64()> msecs) { m_serverTime = std::move(msecs); }
    int requestCount() const { return m_requests; }

private:
    void onReadyRead();

    std::unique_ptr<QUdpSocket> m_socket;
    std::unique_ptr<QUdpSocket> m_otherSocket;
    Mode m_mode = Mode::Normal;
    std::function<qint64()> m_serverTime;
    int m_requests = 0;
};
Q_DECLARE_METATYPE(FakeSntpServer::Mode)
