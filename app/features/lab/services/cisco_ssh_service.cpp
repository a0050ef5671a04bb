/*
 * Keeps one SSH connection to a console server and runs a separate shell channel on it for each
 * open device. connect() ends the previous connection, logs in and runs discovery, which fills the
 * label-to-UUID table; openDeviceConsole() connects if needed and uses that table to attach.
 * _sessions maps a label to its channel, m_channels a channel to its state, and
 * _consoleControllers a label to its stream, and the three must change together. onData routes
 * incoming bytes by channel. Each co_await lets other calls run, so the coroutines check again
 * afterwards that the service, the client and their own entries still stand.
 */
#include "features/lab/services/cisco_ssh_service.h"

#include "core/async.h"
#include "core/clock.h"
#include "core/console.h"
#include "core/ecma_regex.h"
#include "platform/ssh/ssh_connection.h"

#include "build_settings.h"

#include <QStandardPaths>
#include <QStringList>

using namespace std::chrono_literals;

namespace {
const QString kTag = QStringLiteral("[CiscoSshService]");
const QString kSshDefaultLabTitle = QStringLiteral("CCNA_Lab_808");
const QByteArray kTerm = QByteArrayLiteral("xterm-256color");
const QByteArray kLineEnd = QByteArrayLiteral("\r\n");
using StreamPtr = std::shared_ptr<ConsoleStream>;

QString withoutHyphens(QString label)
{
    return label.remove(QLatin1Char('-'));
}

// A control character typed into the console server would end the line early and
// run the rest as a command of its own there.
bool hasControlCharacter(const QString &text)
{
    // A space passes, but a tab, a line feed or DEL anywhere in the text does not.
    return std::any_of(text.begin(), text.end(), [](QChar c) { return c.unicode() < 0x20 || c.unicode() == 0x7f; });
}
} // namespace

// Pairs each device label in the console listing with a UUID, from its own line or, failing that,
// from the three lines after it. A label with no UUID in reach is left out.
std::vector<DiscoveredConsole> parseConsoleList(const QString &output)
{
    // Matches whole words such as "SW1", "SW-1" or "r12" and keeps the listing's own spelling,
    // which becomes the table's key.
    static const QRegularExpression labelPattern =
        EcmaRegex::compile(QStringLiteral(R"(\b(SW-?\d+|R\d+)\b)"), {.caseInsensitive = true});
    static const QRegularExpression uuidPattern = EcmaRegex::compile(
        QStringLiteral("[0-9a-fA-F]{8}-[0-9a-fA-F]{4}-[0-9a-fA-F]{4}-[0-9a-fA-F]{4}-[0-9a-fA-F]{12}"));

    QStringList lines = output.split(QLatin1Char('\n'));
    for (QString &line : lines) {
        if (line.endsWith(QLatin1Char('\r')))
            line.chop(1);
    }
    std::vector<DiscoveredConsole> found;
    for (qsizetype at = 0; at < lines.size(); ++at) {
        const QString line = lines.at(at).trimmed();
        if (line.isEmpty() || line.startsWith(QLatin1String("consoles>")) || line.startsWith(QLatin1String("Title"))
            || line.startsWith(QLatin1String("===")))
            continue;
        const QRegularExpressionMatch label = labelPattern.match(line);
        if (!label.hasMatch())
            continue;
        const QRegularExpressionMatch uuid = uuidPattern.match(line);
        if (uuid.hasMatch()) {
            found.push_back({label.captured(1), uuid.captured(0), true});
            continue;
        }
        // The lines after this one: an equal line earlier in the list has UUIDs of its own.
        for (qsizetype next = at + 1; next <= at + 3 && next < lines.size(); ++next) {
            // The nearest UUID wins: for a label at index 4, the lines at 5, 6 and 7 are tried in
            // that order.
            const QRegularExpressionMatch adjacent = uuidPattern.match(lines.at(next));
            if (adjacent.hasMatch()) {
                found.push_back({label.captured(1), adjacent.captured(0), false});
                break;
            }
        }
    }
    return found;
}

// Stores a label such as "SW-1" under "SW-1" and "SW1", so either spelling finds the console. A
// later entry with the same key replaces the earlier one.
void recordConsoles(QHash<QString, QString> &table, const std::vector<DiscoveredConsole> &found)
{
    for (const DiscoveredConsole &console : found) {
        table.insert(console.label, console.uuid);
        table.insert(withoutHyphens(console.label), console.uuid);
    }
}

// Control keys and a lone space go out without a line end, which the device would take as an extra
// Return. Anything else is a command line: "show run" becomes "show run\r\n", and an empty command
// is a bare Return. The "^C" and "^Z" spellings are the ones LocalLineEditor submits.
QByteArray consoleCommandBytes(const QString &command)
{
    if (command == QLatin1String("ctrl-shift-6") || command == QLatin1String("^6") || command == QLatin1String("^^")
        || command == QString(QChar(30)))
        return QByteArray("\x1e\x1e", 2);
    if (command == QLatin1String("^C"))
        return QByteArray(1, '\x03');
    if (command == QLatin1String("^Z"))
        return QByteArray(1, '\x1a');
    if (command == QLatin1String(" "))
        return QByteArray(1, ' ');
    return command.toUtf8() + kLineEnd;
}

CiscoSshService::CiscoSshService(QString host, Sleeper *sleeper, QObject *parent)
    : QObject(parent), m_host(std::move(host)), m_pinnedHostKey(QString::fromUtf8(BuildSettings::labConsoleHostKey)),
      m_sleeper(Sleeper::orSystem(sleeper))
{
    m_credentials.username = QString::fromUtf8(BuildSettings::labAdminUser);
    if (m_credentials.username.isEmpty())
        m_credentials.username = QStringLiteral("admin");
    m_credentials.password = QString::fromUtf8(BuildSettings::labAdminPassword);
}

CiscoSshService::~CiscoSshService()
{
    // Closing the streams here tells whoever still shares one that the console has ended.
    disconnect();
}

QString CiscoSshService::defaultKnownHostsFile()
{
    return QStandardPaths::writableLocation(QStandardPaths::AppDataLocation) + QStringLiteral("/lab_known_hosts");
}

bool CiscoSshService::connected() const
{
    return _client && _client->isConnected();
}

void CiscoSshService::dropClient()
{
    if (!_client)
        return;
    SshConnection *client = _client;
    // Cleared before close(), so anything that runs during the close already sees no connection.
    _client = nullptr;
    client->close();
    // Its worker may still be inside a libssh call; destroy it from the event loop.
    client->deleteLater();
}

QCoro::Task<bool> CiscoSshService::connect()
{
    QPointer self(this);
    // Channels of an earlier connection mean nothing to the next one.
    disconnect();
    auto *client = new SshConnection(this);
    _client = client;
    // QObject::connect is spelled out because this class's own connect() hides it.
    QObject::connect(client, &SshConnection::data, this, &CiscoSshService::onData);
    QObject::connect(client, &SshConnection::channelClosed, this, &CiscoSshService::onChannelClosed);
    QObject::connect(client, &SshConnection::connectionLost, this, &CiscoSshService::onConnectionLost);

    SshLogin login;
    login.host = m_host;
    login.port = m_port;
    login.user = m_credentials.username;
    login.password = m_credentials.password;
    login.identityFile = m_credentials.identityFile;
    login.bound = m_bound;
    login.knownHostsFile = m_knownHostsFile.isEmpty() ? defaultKnownHostsFile() : m_knownHostsFile;
    login.pinnedFingerprint = m_pinnedHostKey;
    // While login waits, a disconnect() or a second connect() can replace this client. The guard
    // goes null if the object is deleted, and comparing it with _client detects a newer one.
    QPointer<SshConnection> guard(client);
    const SshResult result = co_await client->login(login);
    SIMTRIAL_GUARD(self, false);
    // Returns without dropClient(), which would close the newer connection instead of this one.
    if (!guard || guard != _client)
        co_return false;
    const QString where = m_host + QLatin1Char(':') + QString::number(m_port);
    if (!result.ok) {
        Console::print(QStringLiteral("❌ %1 SSH connection failed to %2: %3").arg(kTag, where, result.error));
        dropClient();
        co_return false;
    }
    Console::print(QStringLiteral("✅ %1 Successfully connected to CML Terminal Server at %2 as %3")
                       .arg(kTag, where, m_credentials.username));
    co_await discoverConsoles(guard);
    SIMTRIAL_GUARD(self, false);
    // Discovery problems are only logged and do not fail the connection; the result says whether
    // this client is still the current one.
    co_return guard && guard == _client;
}

QCoro::Task<> CiscoSshService::discoverConsoles(QPointer<SshConnection> client)
{
    QPointer self(this);
    auto warn = [](const QString &error) {
        Console::print(QStringLiteral("⚠️ %1 Console UUID discovery encountered non-critical error: %2").arg(kTag, error));
    };
    const SshResult shell = co_await client->openShell(kTerm, Columns, Rows);
    SIMTRIAL_GUARD(self);
    if (!client) {
        warn(QStringLiteral("connection closed"));
        co_return;
    }
    if (!shell.ok) {
        warn(shell.error);
        co_return;
    }
    // An entry without a stream makes onData gather the text in collected. Without any entry, the
    // shell's output would be dropped.
    m_channels.try_emplace(shell.channel);
    const int id = shell.channel;

    // The waits are fixed and no prompt is looked for, so the listing is whatever has arrived when
    // they end, 2200 ms in all.
    co_await m_sleeper.sleep(600ms);
    SIMTRIAL_GUARD(self);
    if (client)
        client->write(id, QByteArrayLiteral("uuid") + kLineEnd);
    co_await m_sleeper.sleep(400ms);
    SIMTRIAL_GUARD(self);
    if (client)
        client->write(id, QByteArrayLiteral("list") + kLineEnd);
    co_await m_sleeper.sleep(1200ms);
    SIMTRIAL_GUARD(self);
    QString output;
    // Taking the text and erasing the entry ends the collecting, so later data for this channel is
    // ignored. The entry is still here if the channel closed early, because onChannelClosed leaves
    // it in place.
    if (const auto it = m_channels.find(id); it != m_channels.end()) {
        output = it->second.collected;
        m_channels.erase(it);
    }
    if (client)
        client->closeChannel(id);

    Console::print(QStringLiteral("📋 %1 Raw list output:\n").arg(kTag) + output);
    const std::vector<DiscoveredConsole> found = parseConsoleList(output);
    for (const DiscoveredConsole &console : found) {
        Console::print(QStringLiteral("🎯 %1 Discovered console UUID %2: %3 -> %4")
                           .arg(kTag, console.sameLine ? QStringLiteral("on same line") : QStringLiteral("in adjacent line"),
                                console.label, console.uuid));
    }
    recordConsoles(_consoleUuids, found);
    QStringList entries;
    for (auto it = _consoleUuids.cbegin(); it != _consoleUuids.cend(); ++it)
        entries << it.key() + QStringLiteral(": ") + it.value();
    // QHash has no fixed order, so the entries are sorted for a steady log. The total counts keys,
    // so a hyphenated label adds two.
    entries.sort();
    Console::print(QStringLiteral("📋 %1 Total discovered console UUIDs: %2 (%3)")
                       .arg(kTag)
                       .arg(_consoleUuids.size())
                       .arg(entries.join(QStringLiteral(", "))));
}

// The strings are taken by value because the coroutine uses them after it suspends, when a
// caller's temporaries may be gone.
QCoro::Task<std::shared_ptr<ConsoleStream>> CiscoSshService::openDeviceConsole(QString label, QString consoleUuid,
                                                                                QString labTitle)
{
    QPointer self(this);
    if (!connected()) {
        const bool ok = co_await connect();
        SIMTRIAL_GUARD(self, StreamPtr());
        if (!ok)
            co_return StreamPtr();
    }
    auto failed = [&label](const QString &error) {
        Console::print(QStringLiteral("❌ %1 Failed to open console for %2: %3").arg(kTag, label, error));
    };

    // The caller's UUID comes first, then the label as given, then the label without hyphens:
    // "SW-1" still finds a console listed as "SW1". If none is found, the path is used.
    QString uuid = consoleUuid;
    if (uuid.isEmpty())
        uuid = _consoleUuids.value(label);
    if (uuid.isEmpty())
        uuid = _consoleUuids.value(withoutHyphens(label));
    const QString title = labTitle.isEmpty() ? kSshDefaultLabTitle : labTitle;
    const QString path = QStringLiteral("/") + title + QLatin1Char('/') + label + QStringLiteral("/0");
    // Only the text that will actually be sent is checked: the UUID when there is one, otherwise
    // the path.
    if (hasControlCharacter(uuid.isEmpty() ? path : uuid)) {
        failed(QStringLiteral("the console name holds a control character"));
        co_return StreamPtr();
    }

    // Two shells feeding one terminal would interleave: the earlier one ends here.
    closeConsole(label);
    auto stream = std::make_shared<ConsoleStream>();
    // Registered before the shell is requested, so that a second open of this label during the
    // wait finds the stream, closes it and puts its own in place.
    _consoleControllers[label] = stream;
    // A later open of the same node may replace this one while it waits.
    auto current = [this, &label, &stream] {
        const auto it = _consoleControllers.find(label);
        return it != _consoleControllers.end() && it->second == stream;
    };
    QPointer<SshConnection> client = _client;
    if (!client) {
        stream->close();
        _consoleControllers.erase(label);
        failed(QStringLiteral("not connected"));
        co_return StreamPtr();
    }
    const SshResult shell = co_await client->openShell(kTerm, Columns, Rows);
    SIMTRIAL_GUARD(self, StreamPtr());
    // A shell may have opened and its client gone since. The label is erased only while it still
    // holds this stream; otherwise that would remove the newer open's entry.
    if (!shell.ok || !client) {
        if (current())
            _consoleControllers.erase(label);
        stream->close();
        failed(shell.ok ? QStringLiteral("connection closed") : shell.error);
        co_return StreamPtr();
    }
    const int id = shell.channel;
    // The newer open already closed this stream through closeConsole, but it could not know this
    // channel, so the channel is closed here.
    if (!current()) {
        client->closeChannel(id);
        failed(QStringLiteral("opened again meanwhile"));
        co_return StreamPtr();
    }
    // From here onData passes this channel's output to the stream, including what the console
    // server prints before the device is attached.
    Channel &channel = m_channels[id];
    channel.label = label;
    channel.stream = stream;
    _sessions[label] = id;

    co_await m_sleeper.sleep(800ms);
    SIMTRIAL_GUARD(self, StreamPtr());
    QByteArray attach;
    if (!uuid.isEmpty()) {
        Console::print(QStringLiteral("🚀 %1 Connecting to node %2 via UUID: %3").arg(kTag, label, uuid));
        attach = QByteArrayLiteral("connect ") + uuid.toUtf8();
    } else {
        Console::print(
            QStringLiteral("🚀 %1 Connecting to node %2 via unquoted path: open %3").arg(kTag, label, path));
        attach = QByteArrayLiteral("open ") + path.toUtf8();
    }
    if (client)
        client->write(id, attach + kLineEnd);
    co_await m_sleeper.sleep(1000ms);
    SIMTRIAL_GUARD(self, StreamPtr());
    // A bare line end is sent twice, 1000 ms after the attach command and again 500 ms later,
    // since a console usually prints its prompt only after a Return.
    if (client)
        client->write(id, kLineEnd);
    co_await m_sleeper.sleep(500ms);
    SIMTRIAL_GUARD(self, StreamPtr());
    if (client)
        client->write(id, kLineEnd);
    // If the channel was lost during the waits, the caller still gets the stream, already closed,
    // rather than null.
    co_return stream;
}

void CiscoSshService::sendCommand(const QString &label, const QString &command)
{
    const auto it = _sessions.find(label);
    if (it == _sessions.end() || !_client)
        return;
    _client->write(it->second, consoleCommandBytes(command));
}

// Sends the text exactly as given, with no line end and no caret forms, unlike sendCommand. Text
// for a label without an open session is dropped.
void CiscoSshService::sendRaw(const QString &label, const QString &text)
{
    const auto it = _sessions.find(label);
    if (it == _sessions.end() || !_client)
        return;
    _client->write(it->second, text.toUtf8());
}

void CiscoSshService::resizeConsole(const QString &label, int cols, int rows)
{
    const auto it = _sessions.find(label);
    if (it == _sessions.end() || !_client || cols < 1 || rows < 1)
        return;
    _client->resize(it->second, cols, rows);
}

// The two lookups are separate because a console that is still opening has a stream but no session
// yet.
void CiscoSshService::closeConsole(const QString &label)
{
    if (const auto it = _sessions.find(label); it != _sessions.end()) {
        if (_client)
            _client->closeChannel(it->second);
        m_channels.erase(it->second);
        _sessions.erase(it);
    }
    if (const auto it = _consoleControllers.find(label); it != _consoleControllers.end()) {
        // The copy keeps the stream alive once its map entry is gone. Closing it last means code
        // that reacts to the close finds the label already free.
        const auto stream = it->second;
        _consoleControllers.erase(it);
        stream->close();
    }
}

void CiscoSshService::disconnect()
{
    // Channels are closed while the client still exists; dropClient() comes last.
    if (_client) {
        for (const auto &[label, id] : _sessions)
            _client->closeChannel(id);
    }
    _sessions.clear();
    m_channels.clear();
    // The map is emptied before any stream closes, so code reacting to a close can change it
    // without disturbing this loop.
    const auto streams = std::exchange(_consoleControllers, {});
    for (const auto &[label, stream] : streams)
        stream->close();
    dropClient();
}

void CiscoSshService::onData(int channel, const QByteArray &bytes)
{
    const auto it = m_channels.find(channel);
    if (it == m_channels.end())
        return;
    Channel &state = it->second;
    // Each channel has its own decoder, so a UTF-8 character split across two packets is not mixed
    // with another channel's bytes.
    const QString text = state.decoder.decode(bytes);
    if (!state.stream) {
        state.collected += text;
        return;
    }
    // The copy holds the stream through add(), even if a listener closes the console and erases
    // this channel's entry.
    const auto stream = state.stream;
    stream->add(text);
}

void CiscoSshService::onChannelClosed(int channel, const QString &error)
{
    const auto it = m_channels.find(channel);
    if (it == m_channels.end())
        return;
    // Label and stream are copied out because the entry is erased before they are used.
    const QString label = it->second.label;
    const auto stream = it->second.stream;
    // The discovery shell keeps what it collected until discovery reads it.
    if (!stream)
        return;
    m_channels.erase(it);
    // The label may already belong to a newer console, so its session and stream are removed only
    // if they are the ones that closed.
    if (const auto session = _sessions.find(label); session != _sessions.end() && session->second == channel)
        _sessions.erase(session);
    if (const auto controller = _consoleControllers.find(label);
        controller != _consoleControllers.end() && controller->second == stream)
        _consoleControllers.erase(controller);
    // The error goes in before the close, so a reader learns the reason ahead of the end.
    if (!error.isEmpty())
        stream->addError(error);
    stream->close();
}

void CiscoSshService::onConnectionLost()
{
    // The worker reported every channel closed before this; what is left is the client.
    dropClient();
}
