#include "support/sshd_fixture.h"

#include <QDeadlineTimer>
#include <QDir>
#include <QFile>
#include <QHash>
#include <QRegularExpression>
#include <QTcpServer>
#include <QThread>

#include <pwd.h>
#include <signal.h>
#include <unistd.h>

namespace {
const char *const kConsoleScript = R"SH(#!/bin/sh
dir="$1"
printf 'consoles> '
while IFS= read -r line; do
  line=$(printf '%s' "$line" | tr -d '\r')
  case "$line" in
    uuid)
      printf 'server 0b5e6c1a-0000-4000-8000-00000000c0de\r\nconsoles> ' ;;
    list)
      cat "$dir/list.txt"; printf 'consoles> ' ;;
    "connect "*|"open "*)
      name=$(printf '%s' "${line#* }" | tr -c 'A-Za-z0-9-' '_')
      trap 'touch "$dir/closed.$name"; exit 0' HUP TERM
      trap 'touch "$dir/closed.$name"' EXIT
      # Raw before the notice: whoever waits for "attached" may type keys at once.
      stty raw -echo
      printf 'attached %s TERM=%s\r\n' "$line" "$TERM"
      while :; do
        b=$(dd bs=1 count=1 2>/dev/null | od -An -tx1 | tr -d ' \n')
        [ -z "$b" ] && break
        printf '%s ' "$b" >> "$dir/bytes.$name"
        case "$b" in
          21) printf 'size=%s\r\n' "$(stty size)" ;;
          7e) printf '\344\270'; sleep 0.3; printf '\255\377\r\n' ;;
          25) dd if="$dir/flood.txt" bs=4096 2>/dev/null ;;
          04) exit 0 ;;
          *) printf '<%s>' "$b" ;;
        esac
      done
      exit 0 ;;
    "") printf 'consoles> ' ;;
    *) printf 'unknown command\r\nconsoles> ' ;;
  esac
done
)SH";
} // namespace

int freeLoopbackPort()
{
    QTcpServer server;
    server.listen(QHostAddress::LocalHost, 0);
    return server.serverPort();
}

SshdFixture::SshdFixture()
{
    QString ignored;
    keygen({QStringLiteral("-t"), QStringLiteral("ed25519"), QStringLiteral("-f"), m_dir.filePath(QStringLiteral("host_a"))},
           &ignored);
    keygen({QStringLiteral("-t"), QStringLiteral("ed25519"), QStringLiteral("-f"), m_dir.filePath(QStringLiteral("host_b"))},
           &ignored);
    keygen({QStringLiteral("-t"), QStringLiteral("ed25519"), QStringLiteral("-f"), identityFile()}, &ignored);
    QFile::copy(identityFile() + QStringLiteral(".pub"), m_dir.filePath(QStringLiteral("authorized_keys")));
    QFile script(m_dir.filePath(QStringLiteral("console.sh")));
    if (script.open(QIODevice::WriteOnly))
        script.write(kConsoleScript);
    setListOutput({});
}

SshdFixture::~SshdFixture()
{
    stop();
}

bool SshdFixture::keygen(const QStringList &arguments, QString *error) const
{
    QProcess process;
    process.start(QStringLiteral("ssh-keygen"), QStringList{QStringLiteral("-q"), QStringLiteral("-N"), QString()} + arguments);
    if (!process.waitForFinished(20000) || process.exitCode() != 0) {
        if (error)
            *error = QString::fromUtf8(process.readAllStandardError());
        return false;
    }
    return true;
}

QString SshdFixture::user() const
{
    const passwd *entry = getpwuid(getuid());
    return entry ? QString::fromLocal8Bit(entry->pw_name) : QString::fromLocal8Bit(qgetenv("USER"));
}

void SshdFixture::setListOutput(const QByteArray &text)
{
    QFile file(m_dir.filePath(QStringLiteral("list.txt")));
    if (file.open(QIODevice::WriteOnly))
        file.write(text);
}

void SshdFixture::setFloodOutput(const QByteArray &text)
{
    QFile file(m_dir.filePath(QStringLiteral("flood.txt")));
    if (file.open(QIODevice::WriteOnly))
        file.write(text);
}

bool SshdFixture::start(char hostKey, QString *error)
{
    stop();
    auto fail = [error](const QString &why) {
        if (error)
            *error = why;
        return false;
    };
    if (!m_dir.isValid())
        return fail(QStringLiteral("no temporary folder"));
    if (getuid() == 0 && !QDir(QStringLiteral("/run/sshd")).exists()) {
        QDir().mkpath(QStringLiteral("/run/sshd"));
        QFile::setPermissions(QStringLiteral("/run/sshd"), QFileDevice::ReadOwner | QFileDevice::WriteOwner
                                                               | QFileDevice::ExeOwner | QFileDevice::ReadGroup
                                                               | QFileDevice::ExeGroup | QFileDevice::ReadOther
                                                               | QFileDevice::ExeOther);
    }
    const QString config = QStringLiteral(
                               "ListenAddress 127.0.0.1\n"
                               "HostKey %1/host_%2\n"
                               "PidFile none\n"
                               "AuthorizedKeysFile %1/authorized_keys\n"
                               "PubkeyAuthentication yes\n"
                               "PasswordAuthentication no\n"
                               "KbdInteractiveAuthentication no\n"
                               "UsePAM no\n"
                               "StrictModes no\n"
                               "PermitRootLogin yes\n"
                               "PrintMotd no\n"
                               "PrintLastLog no\n"
                               "AllowTcpForwarding no\n"
                               "X11Forwarding no\n"
                               "LogLevel INFO\n"
                               // bash sources ~/.bashrc for commands run by sshd unless it is
                               // nested; whatever the user's rc does must not touch the test.
                               "SetEnv SHLVL=2\n"
                               "ForceCommand sh %1/console.sh %1\n")
                               .arg(m_dir.path(), QString(QLatin1Char(hostKey)));
    QFile file(m_dir.filePath(QStringLiteral("sshd_config")));
    if (!file.open(QIODevice::WriteOnly) || file.write(config.toUtf8()) < 0)
        return fail(QStringLiteral("cannot write the configuration"));
    file.close();

    for (int attempt = 0; attempt < 5; ++attempt) {
        m_port = freeLoopbackPort();
        m_log.clear();
        m_sshd = std::make_unique<QProcess>();
        m_sshd->setProcessChannelMode(QProcess::MergedChannels);
        m_sshd->start(QStringLiteral("/usr/sbin/sshd"),
                      {QStringLiteral("-D"), QStringLiteral("-e"), QStringLiteral("-f"), file.fileName(),
                       QStringLiteral("-p"), QString::number(m_port)});
        if (!m_sshd->waitForStarted(10000))
            return fail(QStringLiteral("sshd did not start: ") + m_sshd->errorString());
        QDeadlineTimer deadline(10000);
        while (!deadline.hasExpired() && m_sshd->state() == QProcess::Running) {
            m_sshd->waitForReadyRead(100);
            m_log += m_sshd->readAll();
            if (m_log.contains("Server listening on"))
                return true;
        }
        m_log += m_sshd->readAll();
        m_sshd->kill();
        m_sshd->waitForFinished(5000);
        if (!m_log.contains("Address already in use"))
            break;
    }
    return fail(QStringLiteral("sshd did not listen: ") + QString::fromUtf8(m_log));
}

void SshdFixture::stop()
{
    if (!m_sshd)
        return;
    m_sshd->terminate();
    if (!m_sshd->waitForFinished(5000))
        m_sshd->kill();
    m_sshd->waitForFinished(5000);
    m_sshd.reset();
}

void SshdFixture::kill()
{
    if (!m_sshd)
        return;
    // The sessions are the server's descendants: collect them from /proc by parent.
    QList<qint64> doomed{m_sshd->processId()};
    QHash<qint64, QList<qint64>> children;
    for (const QString &entry : QDir(QStringLiteral("/proc")).entryList(QDir::Dirs)) {
        bool isPid = false;
        const qint64 pid = entry.toLongLong(&isPid);
        if (!isPid)
            continue;
        QFile stat(QStringLiteral("/proc/%1/stat").arg(pid));
        if (!stat.open(QIODevice::ReadOnly))
            continue;
        const QByteArray line = stat.readAll();
        // "pid (name) state ppid ...": the name may hold blanks, so read after its ")".
        const QList<QByteArray> fields = line.mid(line.lastIndexOf(')') + 2).split(' ');
        if (fields.size() > 1)
            children[fields.at(1).toLongLong()] << pid;
    }
    for (qsizetype i = 0; i < doomed.size(); ++i)
        doomed << children.value(doomed.at(i));
    for (const qint64 pid : std::as_const(doomed))
        ::kill(pid_t(pid), SIGKILL);
    m_sshd->waitForFinished(5000);
    m_sshd.reset();
}

QString SshdFixture::fingerprint(char hostKey) const
{
    QProcess process;
    process.start(QStringLiteral("ssh-keygen"),
                  {QStringLiteral("-l"), QStringLiteral("-E"), QStringLiteral("sha256"), QStringLiteral("-f"),
                   m_dir.filePath(QStringLiteral("host_%1.pub").arg(QLatin1Char(hostKey)))});
    process.waitForFinished(10000);
    const QStringList fields = QString::fromUtf8(process.readAllStandardOutput()).split(QLatin1Char(' '));
    return fields.size() > 1 ? fields.at(1) : QString();
}

QByteArray SshdFixture::knownHostsLine(char hostKey) const
{
    QFile file(m_dir.filePath(QStringLiteral("host_%1.pub").arg(QLatin1Char(hostKey))));
    if (!file.open(QIODevice::ReadOnly))
        return {};
    const QList<QByteArray> fields = file.readAll().trimmed().split(' ');
    return "[127.0.0.1]:" + QByteArray::number(m_port) + ' ' + fields.value(0) + ' ' + fields.value(1) + '\n';
}

QString SshdFixture::nameFor(const QString &attachArgument)
{
    QString name = attachArgument;
    static const QRegularExpression other(QStringLiteral("[^A-Za-z0-9-]"));
    name.replace(other, QStringLiteral("_"));
    return name;
}

QByteArray SshdFixture::bytesReceived(const QString &name) const
{
    QFile file(m_dir.filePath(QStringLiteral("bytes.") + name));
    return file.open(QIODevice::ReadOnly) ? file.readAll().trimmed() : QByteArray();
}

bool SshdFixture::channelClosed(const QString &name) const
{
    return QFile::exists(m_dir.filePath(QStringLiteral("closed.") + name));
}
