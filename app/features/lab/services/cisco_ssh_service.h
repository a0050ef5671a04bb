#pragma once

#include "features/lab/services/console_stream.h"

#include <QByteArray>
#include <QCoro/QCoroTask>
#include <QHash>
#include <QObject>
#include <QPointer>
#include <QString>
#include <QStringDecoder>
#include <chrono>
#include <map>
#include <memory>
#include <vector>

class SshConnection;
class Sleeper;

// One console found in the console server's "list" output.
struct DiscoveredConsole {
    QString label;
    QString uuid;
    bool sameLine = true; // false: the UUID stood on one of the next lines
    bool operator==(const DiscoveredConsole &) const = default;
};

// The label/UUID pairs of the "uuid" and "list" output, in the order found.
std::vector<DiscoveredConsole> parseConsoleList(const QString &output);
// Records each pair under its label and under the label without hyphens.
void recordConsoles(QHash<QString, QString> &table, const std::vector<DiscoveredConsole> &found);
// The bytes a console command becomes: control-key forms, the space key, Return
// alone, or a line followed by "\r\n".
QByteArray consoleCommandBytes(const QString &command);

// The lab server's console server over SSH: one connection, one interactive shell
// per device attached to that device's serial console.
class CiscoSshService : public QObject {
    Q_OBJECT
public:
    struct Credentials {
        QString username;
        QString password;
        // Only tests set it (see SshLogin::identityFile).
        QString identityFile;
    };

    static constexpr int Columns = 120;
    static constexpr int Rows = 40;

    // Port 22 and the lab administrator credentials of the build settings; the
    // pauses run on `sleeper` (null: real time).
    explicit CiscoSshService(QString host, Sleeper *sleeper = nullptr, QObject *parent = nullptr);
    ~CiscoSshService() override;

    void setPort(int port) { m_port = port; }
    void setCredentials(Credentials credentials) { m_credentials = std::move(credentials); }
    void setConnectBound(std::chrono::milliseconds bound) { m_bound = bound; }
    // Defaults: "lab_known_hosts" in the app data folder; the labConsoleHostKey setting.
    void setKnownHostsFile(QString path) { m_knownHostsFile = std::move(path); }
    void setPinnedHostKey(QString fingerprint) { m_pinnedHostKey = std::move(fingerprint); }

    const QString &host() const { return m_host; }
    int port() const { return m_port; }
    const QString &username() const { return m_credentials.username; }
    const QHash<QString, QString> &consoleUuids() const { return _consoleUuids; }
    static QString defaultKnownHostsFile();

    // Connects, logs in and discovers the consoles.
    QCoro::Task<bool> connect();
    // The console's output, or null when it could not be opened.
    QCoro::Task<std::shared_ptr<ConsoleStream>> openDeviceConsole(QString label, QString consoleUuid, QString labTitle);
    void sendCommand(const QString &label, const QString &command);
    void sendRaw(const QString &label, const QString &text);
    bool hasSession(const QString &label) const { return _sessions.count(label) != 0; }
    void resizeConsole(const QString &label, int cols, int rows);
    // Closes every console and the connection; the discovered UUIDs are kept.
    void disconnect();

private:
    struct Channel {
        QString label; // empty for the discovery shell
        QStringDecoder decoder{QStringDecoder::Utf8};
        std::shared_ptr<ConsoleStream> stream;
        QString collected;
    };

    QCoro::Task<> discoverConsoles(QPointer<SshConnection> client);
    void onData(int channel, const QByteArray &bytes);
    void onChannelClosed(int channel, const QString &error);
    void onConnectionLost();
    void closeConsole(const QString &label);
    void dropClient();
    bool connected() const;

    QString m_host;
    int m_port = 22;
    Credentials m_credentials;
    std::chrono::milliseconds m_bound{12000};
    QString m_knownHostsFile;
    QString m_pinnedHostKey;
    Sleeper &m_sleeper;

    QPointer<SshConnection> _client;
    std::map<QString, int> _sessions;
    std::map<QString, std::shared_ptr<ConsoleStream>> _consoleControllers;
    QHash<QString, QString> _consoleUuids;
    std::map<int, Channel> m_channels;
};
