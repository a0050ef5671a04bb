#pragma once

#include <QByteArray>
#include <QProcess>
#include <QString>
#include <QTemporaryDir>
#include <memory>

// A real OpenSSH server on a free loopback port, run as a child process from a
// temporary folder with its own host keys and configuration. Its ForceCommand is
// a sh script that plays the lab's console server:
//   - prints "consoles> " and answers "uuid" and "list" (the table in list.txt);
//   - "connect X" or "open X" prints "attached <line> TERM=<$TERM>", sets the PTY
//     raw and then reports each byte it gets as "<hh>" (and appends "hh " to
//     bytes.<name>); "!" answers "size=<rows> <cols>", "~" prints a character split
//     across two writes and one invalid UTF-8 byte, "%" prints flood.txt (see
//     setFloodOutput) in 4 KB writes; Ctrl+D (4) ends the shell;
//   - touches closed.<name> when its channel closes.
// <name> is the attach argument with every character outside [A-Za-z0-9-] made "_".
// Logins use the test's own user and a throw-away key (see identityFile()).
class SshdFixture {
public:
    SshdFixture();
    ~SshdFixture();
    SshdFixture(const SshdFixture &) = delete;
    SshdFixture &operator=(const SshdFixture &) = delete;

    // Starts sshd with host key "a" or "b"; false (and the reason) when it cannot.
    bool start(char hostKey = 'a', QString *error = nullptr);
    void stop();
    // Kills the server and every session it serves at once (SIGKILL), as a console
    // server that crashes or loses power ends: clients see the connection drop.
    void kill();

    bool isValid() const { return m_dir.isValid(); }
    int port() const { return m_port; }
    QString dir() const { return m_dir.path(); }
    QString user() const;
    QString identityFile() const { return m_dir.filePath(QStringLiteral("client_key")); }
    // "SHA256:..." of host key "a" or "b".
    QString fingerprint(char hostKey) const;
    // A known-hosts line naming this server's address with host key "a" or "b".
    QByteArray knownHostsLine(char hostKey) const;
    void setListOutput(const QByteArray &text);
    // What an attached console prints when it gets "%".
    void setFloodOutput(const QByteArray &text);

    static QString nameFor(const QString &attachArgument);
    QByteArray bytesReceived(const QString &name) const;
    bool channelClosed(const QString &name) const;

private:
    bool keygen(const QStringList &arguments, QString *error) const;

    QTemporaryDir m_dir;
    std::unique_ptr<QProcess> m_sshd;
    int m_port = 0;
    QByteArray m_log;
};

// A port on 127.0.0.1 that nothing listens on (just freed).
int freeLoopbackPort();
