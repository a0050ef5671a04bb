#include "platform/ssh/ssh_worker.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QTimer>

#include <libssh/libssh.h>

#include <map>

namespace {
using SteadyClock = std::chrono::steady_clock;

constexpr auto kPollInterval = std::chrono::milliseconds(10);
constexpr QFileDevice::Permissions kOwnerOnly = QFileDevice::ReadOwner | QFileDevice::WriteOwner;

QString fingerprintOf(ssh_key key)
{
    unsigned char *hash = nullptr;
    size_t length = 0;
    if (ssh_get_publickey_hash(key, SSH_PUBLICKEY_HASH_SHA256, &hash, &length) != SSH_OK)
        return {};
    char *text = ssh_get_fingerprint_hash(SSH_PUBLICKEY_HASH_SHA256, hash, length);
    ssh_clean_pubkey_hash(&hash);
    const QString fingerprint = QString::fromLatin1(text);
    ssh_string_free_char(text);
    return fingerprint;
}
} // namespace

// Owns the libssh session; lives on the connection's worker thread.
class LibSshWorker final : public SshWorker {
public:
    ~LibSshWorker() override { shutdown(); }

    SshResult login(const SshLogin &login) override;
    SshResult openShell(const QByteArray &term, int cols, int rows) override;
    void write(int channel, const QByteArray &bytes) override;
    void resize(int channel, int cols, int rows) override;
    void closeChannel(int channel) override;
    void shutdown() override;

private:
    SshResult fail(const QString &error)
    {
        shutdown();
        return {false, error, -1};
    }
    QString lastError() const { return QString::fromUtf8(ssh_get_error(m_session)); }
    bool setRemaining(SteadyClock::time_point deadline);
    QString verifyHost(const SshLogin &login);
    bool authenticate(const SshLogin &login);
    void pump();

    ssh_session m_session = nullptr;
    std::map<int, ssh_channel> m_channels;
    int m_nextChannel = 1;
    QTimer *m_poll = nullptr;
    std::chrono::milliseconds m_bound{12000};
};

bool LibSshWorker::setRemaining(SteadyClock::time_point deadline)
{
    const auto left = std::chrono::duration_cast<std::chrono::microseconds>(deadline - SteadyClock::now());
    if (left.count() <= 0)
        return false;
    long seconds = long(left.count() / 1000000);
    long micros = long(left.count() % 1000000);
    ssh_options_set(m_session, SSH_OPTIONS_TIMEOUT, &seconds);
    ssh_options_set(m_session, SSH_OPTIONS_TIMEOUT_USEC, &micros);
    return true;
}

SshResult LibSshWorker::login(const SshLogin &login)
{
    shutdown();
    m_bound = login.bound;
    const auto deadline = SteadyClock::now() + login.bound;
    m_session = ssh_new();
    if (!m_session)
        return fail(QStringLiteral("cannot create an SSH session"));

    int verbosity = SSH_LOG_NOLOG;
    bool processConfig = false;
    const QByteArray host = login.host.toUtf8();
    const QByteArray user = login.user.toUtf8();
    unsigned int port = unsigned(login.port);
    ssh_options_set(m_session, SSH_OPTIONS_LOG_VERBOSITY, &verbosity);
    ssh_options_set(m_session, SSH_OPTIONS_PROCESS_CONFIG, &processConfig);
    ssh_options_set(m_session, SSH_OPTIONS_HOST, host.constData());
    ssh_options_set(m_session, SSH_OPTIONS_PORT, &port);
    ssh_options_set(m_session, SSH_OPTIONS_USER, user.constData());
    // Only our own file counts: not ~/.ssh/known_hosts, not the system-wide one.
    const QByteArray knownHosts = QFile::encodeName(login.knownHostsFile.isEmpty() ? QStringLiteral("/dev/null")
                                                                                   : login.knownHostsFile);
    ssh_options_set(m_session, SSH_OPTIONS_KNOWNHOSTS, knownHosts.constData());
    ssh_options_set(m_session, SSH_OPTIONS_GLOBAL_KNOWNHOSTS, knownHosts.constData());

    if (!setRemaining(deadline))
        return fail(QStringLiteral("timed out"));
    if (ssh_connect(m_session) != SSH_OK)
        return fail(lastError());
    if (const QString error = verifyHost(login); !error.isEmpty())
        return fail(error);
    if (!setRemaining(deadline))
        return fail(QStringLiteral("timed out"));
    if (!authenticate(login))
        return fail(SteadyClock::now() >= deadline ? QStringLiteral("timed out")
                                                   : QStringLiteral("authentication failed"));

    long seconds = long(std::chrono::duration_cast<std::chrono::seconds>(m_bound).count());
    long micros = 0;
    ssh_options_set(m_session, SSH_OPTIONS_TIMEOUT, &seconds);
    ssh_options_set(m_session, SSH_OPTIONS_TIMEOUT_USEC, &micros);
    m_poll = new QTimer(this);
    connect(m_poll, &QTimer::timeout, this, &LibSshWorker::pump);
    m_poll->start(kPollInterval);
    return {true, {}, -1};
}

QString LibSshWorker::verifyHost(const SshLogin &login)
{
    ssh_key key = nullptr;
    if (ssh_get_server_publickey(m_session, &key) != SSH_OK)
        return lastError();
    const QString fingerprint = fingerprintOf(key);
    ssh_key_free(key);
    if (fingerprint.isEmpty())
        return QStringLiteral("cannot read the host key");

    if (!login.pinnedFingerprint.isEmpty()) {
        QString pinned = login.pinnedFingerprint.trimmed();
        if (!pinned.startsWith(QLatin1String("SHA256:")))
            pinned.prepend(QLatin1String("SHA256:"));
        return pinned == fingerprint ? QString() : QStringLiteral("host key mismatch");
    }

    switch (ssh_session_is_known_server(m_session)) {
    case SSH_KNOWN_HOSTS_OK:
        return {};
    case SSH_KNOWN_HOSTS_CHANGED:
    case SSH_KNOWN_HOSTS_OTHER:
        return QStringLiteral("host key mismatch");
    case SSH_KNOWN_HOSTS_UNKNOWN:
    case SSH_KNOWN_HOSTS_NOT_FOUND: {
        if (login.knownHostsFile.isEmpty())
            return {};
        // Made owner-only before libssh appends to it.
        QDir().mkpath(QFileInfo(login.knownHostsFile).absolutePath());
        QFile file(login.knownHostsFile);
        if (!file.open(QIODevice::Append) || !file.setPermissions(kOwnerOnly))
            return QStringLiteral("cannot write %1").arg(login.knownHostsFile);
        file.close();
        if (ssh_session_update_known_hosts(m_session) != SSH_OK)
            return lastError();
        return {};
    }
    case SSH_KNOWN_HOSTS_ERROR:
        break;
    }
    return lastError();
}

bool LibSshWorker::authenticate(const SshLogin &login)
{
    if (!login.identityFile.isEmpty()) {
        ssh_key key = nullptr;
        const QByteArray path = QFile::encodeName(login.identityFile);
        if (ssh_pki_import_privkey_file(path.constData(), nullptr, nullptr, nullptr, &key) != SSH_OK)
            return false;
        const int rc = ssh_userauth_publickey(m_session, nullptr, key);
        ssh_key_free(key);
        return rc == SSH_AUTH_SUCCESS;
    }
    const QByteArray password = login.password.toUtf8();
    int rc = ssh_userauth_password(m_session, nullptr, password.constData());
    if (rc == SSH_AUTH_SUCCESS)
        return true;
    if (rc == SSH_AUTH_ERROR || !(ssh_userauth_list(m_session, nullptr) & SSH_AUTH_METHOD_INTERACTIVE))
        return false;
    // Servers that only offer keyboard-interactive get the password for every prompt.
    rc = ssh_userauth_kbdint(m_session, nullptr, nullptr);
    while (rc == SSH_AUTH_INFO) {
        const int prompts = ssh_userauth_kbdint_getnprompts(m_session);
        for (int i = 0; i < prompts; ++i)
            ssh_userauth_kbdint_setanswer(m_session, unsigned(i), password.constData());
        rc = ssh_userauth_kbdint(m_session, nullptr, nullptr);
    }
    return rc == SSH_AUTH_SUCCESS;
}

SshResult LibSshWorker::openShell(const QByteArray &term, int cols, int rows)
{
    if (!m_session || !ssh_is_connected(m_session))
        return {false, QStringLiteral("not connected"), -1};
    ssh_channel channel = ssh_channel_new(m_session);
    if (!channel)
        return {false, lastError(), -1};
    if (ssh_channel_open_session(channel) != SSH_OK || ssh_channel_request_pty_size(channel, term.constData(), cols, rows) != SSH_OK
        || ssh_channel_request_shell(channel) != SSH_OK) {
        const QString error = lastError();
        ssh_channel_free(channel);
        return {false, error, -1};
    }
    const int id = m_nextChannel++;
    m_channels.emplace(id, channel);
    return {true, {}, id};
}

void LibSshWorker::write(int channel, const QByteArray &bytes)
{
    const auto it = m_channels.find(channel);
    if (it == m_channels.end() || bytes.isEmpty())
        return;
    ssh_channel_write(it->second, bytes.constData(), uint32_t(bytes.size()));
}

void LibSshWorker::resize(int channel, int cols, int rows)
{
    const auto it = m_channels.find(channel);
    if (it != m_channels.end())
        ssh_channel_change_pty_size(it->second, cols, rows);
}

void LibSshWorker::closeChannel(int channel)
{
    const auto it = m_channels.find(channel);
    if (it == m_channels.end())
        return;
    ssh_channel_close(it->second);
    ssh_channel_free(it->second);
    m_channels.erase(it);
}

void LibSshWorker::shutdown()
{
    delete m_poll;
    m_poll = nullptr;
    for (auto &[id, channel] : m_channels) {
        ssh_channel_close(channel);
        ssh_channel_free(channel);
    }
    m_channels.clear();
    if (m_session) {
        ssh_disconnect(m_session);
        ssh_free(m_session);
        m_session = nullptr;
    }
}

void LibSshWorker::pump()
{
    if (!m_session)
        return;
    char buffer[16384];
    QString failure;
    for (auto it = m_channels.begin(); it != m_channels.end();) {
        const int id = it->first;
        ssh_channel channel = it->second;
        QByteArray received;
        QString error;
        bool ended = false;
        for (;;) {
            const int n = ssh_channel_read_nonblocking(channel, buffer, sizeof buffer, 0);
            if (n > 0) {
                received.append(buffer, n);
                continue;
            }
            if (n == SSH_ERROR) {
                error = lastError();
                failure = error;
                ended = true;
            } else if (n == SSH_EOF || ssh_channel_is_closed(channel) || ssh_channel_is_eof(channel)) {
                ended = true;
            }
            break;
        }
        if (!received.isEmpty())
            Q_EMIT data(id, received);
        if (ended) {
            ssh_channel_close(channel);
            ssh_channel_free(channel);
            it = m_channels.erase(it);
            Q_EMIT channelClosed(id, error);
        } else {
            ++it;
        }
    }
    if (!ssh_is_connected(m_session)) {
        if (failure.isEmpty())
            failure = QStringLiteral("connection closed");
        for (const auto &[id, channel] : m_channels)
            Q_EMIT channelClosed(id, failure);
        shutdown();
        Q_EMIT connectionLost(failure);
    }
}

extern "C" Q_DECL_EXPORT SshWorker *simtrial_ssh_worker_make()
{
    return new LibSshWorker;
}
