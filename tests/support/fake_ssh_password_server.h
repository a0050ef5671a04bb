#pragma once

#include <QString>
#include <atomic>
#include <thread>

// A minimal SSH server (libssh) on loopback that only checks password logins
// against one user and password; it refuses channels. For the password path,
// which a non-root sshd cannot check.
class FakeSshPasswordServer {
public:
    FakeSshPasswordServer(QString user, QString password);
    ~FakeSshPasswordServer();
    FakeSshPasswordServer(const FakeSshPasswordServer &) = delete;
    FakeSshPasswordServer &operator=(const FakeSshPasswordServer &) = delete;

    int port() const { return m_port; }
    int acceptedLogins() const { return m_accepted; }
    int refusedLogins() const { return m_refused; }

private:
    void run();
    void serve(void *session);

    QString m_user;
    QString m_password;
    void *m_bind = nullptr;
    int m_port = 0;
    std::atomic<bool> m_stop{false};
    std::atomic<int> m_accepted{0};
    std::atomic<int> m_refused{0};
    std::thread m_thread;
};
