#pragma once

#include <QByteArray>
#include <QCoro/QCoroTask>
#include <QFuture>
#include <QObject>
#include <QString>
#include <chrono>
#include <functional>

class QThread;
class SshWorker;

// What one login needs. The password is only handed to libssh, never logged.
struct SshLogin {
    QString host;
    int port = 22;
    QString user;
    QString password;
    // A private key file used instead of the password. Only tests set it: a
    // non-root sshd cannot check passwords, and tests must not add accounts.
    QString identityFile;
    // Covers the TCP connect, the handshake and the login together.
    std::chrono::milliseconds bound{12000};
    // Trust on first use: an unknown host's key is written here, a changed one fails.
    QString knownHostsFile;
    // "SHA256:..." of the expected host key; when set it replaces the known-hosts file.
    QString pinnedFingerprint;
};

struct SshResult {
    bool ok = false;
    QString error;
    int channel = -1;
};

// One SSH connection whose libssh calls run on a worker thread of its own, so a
// slow or silent server never blocks the UI. Interactive shells are channels,
// known by number; their output arrives as `data` on the owner's thread.
class SshConnection : public QObject {
    Q_OBJECT
public:
    explicit SshConnection(QObject *parent = nullptr);
    ~SshConnection() override;

    // Connects, checks the host key and logs in. Never reads ~/.ssh/config.
    QCoro::Task<SshResult> login(SshLogin login);
    // A shell with a pseudo-terminal of type `term`, cols x rows.
    QCoro::Task<SshResult> openShell(QByteArray term, int cols, int rows);
    void write(int channel, QByteArray bytes);
    void resize(int channel, int cols, int rows);
    void closeChannel(int channel);
    // Closes every channel and the connection.
    void close();
    bool isConnected() const { return m_connected; }

Q_SIGNALS:
    void data(int channel, QByteArray bytes);
    // The server closed the channel or the read failed (error then not empty).
    void channelClosed(int channel, QString error);
    void connectionLost(QString error);

private:
    QFuture<SshResult> post(std::function<SshResult(SshWorker &)> call);
    void postOneWay(std::function<void(SshWorker &)> call);

    QThread *m_thread = nullptr;
    SshWorker *m_worker = nullptr;
    bool m_connected = false;
};
