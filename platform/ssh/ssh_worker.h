#pragma once

#include "platform/ssh/ssh_connection.h"

#include <QObject>

// The contract between SshConnection and the module that holds libssh. libssh and what
// it brings (Kerberos and its helpers) stay out of the program's start: the module is
// opened at the first connection. A worker lives on the connection's own thread.
class SshWorker : public QObject {
    Q_OBJECT
public:
    ~SshWorker() override = default;

    virtual SshResult login(const SshLogin &login) = 0;
    virtual SshResult openShell(const QByteArray &term, int cols, int rows) = 0;
    virtual void write(int channel, const QByteArray &bytes) = 0;
    virtual void resize(int channel, int cols, int rows) = 0;
    virtual void closeChannel(int channel) = 0;
    virtual void shutdown() = 0;

Q_SIGNALS:
    void data(int channel, QByteArray bytes);
    void channelClosed(int channel, QString error);
    void connectionLost(QString error);
};

using SshWorkerMakeFunction = SshWorker *(*)();
inline constexpr char sshWorkerMakeSymbol[] = "simtrial_ssh_worker_make";
