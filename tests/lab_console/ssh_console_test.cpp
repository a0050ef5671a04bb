/*
 * Runs the console service against real SSH servers on the loopback address: an sshd fixture
 * shared by the tests, and a small password server for logins. A test makes a service with
 * serviceFor, waits for it to connect or to open a console, collects the stream's output, and
 * compares that with what the server side recorded and what the service logged. Opening a console
 * connects first when needed, and connecting also reads the console list. Host keys live in a
 * temporary home made anew for each test, so no test sees a key kept by another.
 */
#include "core/clock.h"
#include "features/lab/services/cisco_ssh_service.h"
#include "support/console_capture.h"
#include "support/fake_ssh_password_server.h"
#include "support/sshd_fixture.h"
#include "support/temp_home.h"
#include "support/test_main.h"
#include "support/wait_for.h"

#include <QCoro/QCoroTimer>
#include <QFile>
#include <QTcpServer>
#include <QTest>

using namespace std::chrono_literals;

namespace {
const QString kHost = QStringLiteral("127.0.0.1");
const QString kSw1Uuid = QStringLiteral("11111111-2222-3333-4444-555555555555");
const QString kR2Uuid = QStringLiteral("aaaaaaaa-bbbb-cccc-dddd-eeeeeeeeeeee");
// SW-1 has its UUID on its own line and R2 has it two lines below, so discovery has to use both
// ways of pairing.
const QByteArray kList = "Title          Node   Console UUID\n"
                         "=====================================================\n"
                         "CCNA_Lab_808   SW-1   11111111-2222-3333-4444-555555555555\n"
                         "CCNA_Lab_808   R2\n"
                         "               serial0\n"
                         "               aaaaaaaa-bbbb-cccc-dddd-eeeeeeeeeeee\n";

// The service's pauses, shortened where the test does not need them whole.
class ScaledSleeper : public Sleeper {
public:
    // A pause is divided by this: 1000 ms takes 500 ms at 2 and its full length at 1.
    int divisor = 2;
    QCoro::Task<> sleep(std::chrono::milliseconds duration) override { return QCoro::sleepFor(duration / divisor); }
};

// Everything a console stream delivered so far.
struct Collected {
    QString text;
    QStringList errors;
    bool ended = false;
    // Declared last, so it is destroyed first, before the text and the error list that the
    // callbacks write to.
    Subscription subscription;
};

// The callbacks hold a plain pointer, so the stream does not keep the result alive; the caller has
// to hold it for as long as output matters. The null context leaves the subscription as the only
// tie.
std::shared_ptr<Collected> collect(const std::shared_ptr<ConsoleStream> &stream)
{
    auto collected = std::make_shared<Collected>();
    collected->subscription = stream->subscribe(
        nullptr, [raw = collected.get()](const QString &chunk) { raw->text += chunk; },
        [raw = collected.get()](const QString &error) { raw->errors << error; },
        [raw = collected.get()] { raw->ended = true; });
    return collected;
}

// A file that cannot be opened reads as empty, so a test that needs to know a file is absent asks
// QFile::exists instead.
QByteArray readFile(const QString &path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}
} // namespace

class SshConsoleTest : public QObject {
    Q_OBJECT

    std::unique_ptr<CiscoSshService> serviceFor(const SshdFixture &sshd)
    {
        // The service comes back unconnected. The sleeper is a member of the test class and so
        // outlives the service that points to it.
        auto service = std::make_unique<CiscoSshService>(kHost, &m_sleeper);
        service->setPort(sshd.port());
        // The password is left empty: logins to this server go by the identity file.
        service->setCredentials({sshd.user(), {}, sshd.identityFile()});
        service->setKnownHostsFile(knownHosts());
        // With an empty pin the host key is judged by the known hosts file; pinnedKey() sets a pin
        // afterwards.
        service->setPinnedHostKey({});
        return service;
    }
    // Reads m_home, so it may be called only between init() and cleanup().
    QString knownHosts() const { return m_home->path() + QStringLiteral("/data/lab_known_hosts"); }

    std::unique_ptr<TempHome> m_home;
    // One server serves the whole class, so its port and host key stay the same from test to test.
    SshdFixture m_sshd;
    ScaledSleeper m_sleeper;

private Q_SLOTS:
    void initTestCase()
    {
        QString error;
        // The server presents key 'a'; key 'b' serves as the wrong one below. If this fails, Qt
        // Test runs none of the test functions.
        QVERIFY2(m_sshd.start('a', &error), qPrintable(error));
        m_sshd.setListOutput(kList);
    }
    void init()
    {
        m_home = std::make_unique<TempHome>();
        // Set again for each test, because discoveryReadsTheList() changes it and would otherwise
        // slow down the tests after it.
        m_sleeper.divisor = 2;
    }
    void cleanup() { m_home.reset(); }

    void firstUseKeepsTheHostKey()
    {
        ConsoleCapture console;
        auto service = serviceFor(m_sshd);
        QVERIFY(Test::waitFor(service->connect(), 20s));
        QVERIFY(!console.matching(QStringLiteral("✅ [CiscoSshService] Successfully connected to CML Terminal Server at "
                                                 "127.0.0.1:%1 as %2")
                                      .arg(m_sshd.port())
                                      .arg(m_sshd.user()))
                     .isEmpty());
        const QByteArray kept = readFile(knownHosts());
        // The address is in brackets with its port, the known hosts form for a port other than 22,
        // so servers on other ports of the same host keep separate entries.
        QVERIFY2(kept.startsWith("[127.0.0.1]:" + QByteArray::number(m_sshd.port()) + " ssh-ed25519 "), kept.constData());
        // The mask covers every right of group and others; the comparison with an empty set means
        // that only the owner may have access.
        const QFileDevice::Permissions others = QFileDevice::ReadGroup | QFileDevice::WriteGroup | QFileDevice::ExeGroup
            | QFileDevice::ReadOther | QFileDevice::WriteOther | QFileDevice::ExeOther;
        QCOMPARE(QFile::permissions(knownHosts()) & others, QFileDevice::Permissions());
        service->disconnect();

        // The kept key lets the next connection in, and the file stays as it was.
        QVERIFY(Test::waitFor(service->connect(), 20s));
        QCOMPARE(readFile(knownHosts()), kept);
    }

    void anotherKeyOnTheAddressFails()
    {
        QFile file(knownHosts());
        QVERIFY(file.open(QIODevice::WriteOnly));
        // Puts key 'b' on record for this address while the server will present 'a', which is how
        // a changed server key looks to the service.
        file.write(m_sshd.knownHostsLine('b'));
        file.close();
        const QByteArray before = readFile(knownHosts());
        ConsoleCapture console;
        auto service = serviceFor(m_sshd);
        QVERIFY(!Test::waitFor(service->connect(), 20s));
        QVERIFY(!console.matching(QStringLiteral("❌ [CiscoSshService] SSH connection failed to 127.0.0.1:%1: host key mismatch")
                                      .arg(m_sshd.port()))
                     .isEmpty());
        // A mismatch must leave the file alone: replacing the entry would let the next attempt in
        // with the unknown key.
        QCOMPARE(readFile(knownHosts()), before);
    }

    void pinnedKey_data()
    {
        QTest::addColumn<char>("key");
        QTest::addColumn<bool>("connects");
        QTest::newRow("the server's key") << 'a' << true;
        QTest::newRow("another key") << 'b' << false;
    }
    void pinnedKey()
    {
        QFETCH(char, key);
        QFETCH(bool, connects);
        auto service = serviceFor(m_sshd);
        service->setPinnedHostKey(m_sshd.fingerprint(key));
        // Makes sure the fixture really gave a fingerprint. An empty one would mean no pin, and
        // the row with the right key would then connect for the wrong reason.
        QVERIFY(m_sshd.fingerprint(key).startsWith(QLatin1String("SHA256:")));
        QCOMPARE(Test::waitFor(service->connect(), 20s), connects);
        // A pinned key replaces trust on first use: nothing is written.
        QVERIFY(!QFile::exists(knownHosts()));
    }

    void discoveryReadsTheList()
    {
        // Discovery waits for the list by the clock alone: give a busy machine the whole pause.
        m_sleeper.divisor = 1;
        ConsoleCapture console;
        auto service = serviceFor(m_sshd);
        QVERIFY(Test::waitFor(service->connect(), 20s));
        // Two consoles make three entries, because SW-1 is also entered as SW1; the total in the
        // log counts entries, hence 3.
        QHash<QString, QString> expected{{QStringLiteral("SW-1"), kSw1Uuid},
                                         {QStringLiteral("SW1"), kSw1Uuid},
                                         {QStringLiteral("R2"), kR2Uuid}};
        QCOMPARE(service->consoleUuids(), expected);
        QVERIFY(!console.matching(QStringLiteral("📋 [CiscoSshService] Raw list output:\n")).isEmpty());
        QVERIFY(!console.matching(QStringLiteral("🎯 [CiscoSshService] Discovered console UUID on same line: SW-1 -> ") + kSw1Uuid)
                     .isEmpty());
        QVERIFY(!console.matching(QStringLiteral("🎯 [CiscoSshService] Discovered console UUID in adjacent line: R2 -> ") + kR2Uuid)
                     .isEmpty());
        QVERIFY(!console.matching(QStringLiteral("📋 [CiscoSshService] Total discovered console UUIDs: 3 (")).isEmpty());
        service->disconnect();
        // Disconnecting closes the consoles but keeps the table of discovered UUIDs.
        QCOMPARE(service->consoleUuids(), expected);
    }

    void openConsole_data()
    {
        QTest::addColumn<QString>("label");
        QTest::addColumn<QString>("uuid");
        QTest::addColumn<QString>("title");
        QTest::addColumn<QString>("attach");
        // The attach column is the command the terminal server should get. A known UUID gives
        // "connect" with that UUID; without one the console is opened by path, made of the lab
        // title, the label and 0.
        QTest::newRow("discovered UUID") << QStringLiteral("SW-1") << QString() << QStringLiteral("Lab")
                                         << QStringLiteral("connect ") + kSw1Uuid;
        // R9 is not in the list, so the command can only come from the UUID the caller passed.
        QTest::newRow("given UUID") << QStringLiteral("R9") << QStringLiteral("99999999-8888-7777-6666-555555555555")
                                    << QStringLiteral("Lab")
                                    << QStringLiteral("connect 99999999-8888-7777-6666-555555555555");
        // SW-3 is not in the list either, and the empty title falls back to CCNA_Lab_808.
        QTest::newRow("by path, default title") << QStringLiteral("SW-3") << QString() << QString()
                                                << QStringLiteral("open /CCNA_Lab_808/SW-3/0");
        QTest::newRow("by path, lab title") << QStringLiteral("R4") << QString() << QStringLiteral("OSPF_Lab")
                                            << QStringLiteral("open /OSPF_Lab/R4/0");
    }
    void openConsole()
    {
        QFETCH(QString, label);
        QFETCH(QString, uuid);
        QFETCH(QString, title);
        QFETCH(QString, attach);
        ConsoleCapture console;
        auto service = serviceFor(m_sshd);
        // Not connected yet: opening connects and discovers first.
        auto stream = Test::waitFor(service->openDeviceConsole(label, uuid, title), 30s);
        QVERIFY(stream);
        QVERIFY(service->hasSession(label));
        // The fixture keeps its records by what was attached to: the part after the first blank,
        // for example /OSPF_Lab/R4/0 from "open /OSPF_Lab/R4/0".
        const QString name = SshdFixture::nameFor(attach.section(QLatin1Char(' '), 1));
        // Once the server has attached and read the line ends, let its output arrive unheard.
        QTRY_VERIFY(!m_sshd.bytesReceived(name).isEmpty());
        QTest::qWait(300);
        const auto output = collect(stream);
        // What the server printed before anyone listened is delivered at once.
        QVERIFY2(output->text.contains(QStringLiteral("consoles> ")), qPrintable(output->text));
        QVERIFY2(output->text.contains(QStringLiteral("attached %1 TERM=xterm-256color").arg(attach)),
                 qPrintable(output->text));
        // "connect " is eight characters long, so mid(8) leaves the bare UUID; for a path the log
        // shows the whole command.
        const QString how = attach.startsWith(QLatin1String("connect")) ? QStringLiteral("via UUID: ") + attach.mid(8)
                                                                        : QStringLiteral("via unquoted path: ") + attach;
        QVERIFY(!console.matching(QStringLiteral("🚀 [CiscoSshService] Connecting to node %1 %2").arg(label, how)).isEmpty());

        // The stream has ended and the session is gone as soon as this returns, so both are
        // checked directly. The server notices the closed channel in its own time, so that check
        // waits.
        service->disconnect();
        QVERIFY(output->ended);
        QVERIFY(!service->hasSession(label));
        QTRY_VERIFY(m_sshd.channelClosed(name));
    }

    void commandsReachTheConsoleAsBytes()
    {
        auto service = serviceFor(m_sshd);
        auto stream = Test::waitFor(service->openDeviceConsole(QStringLiteral("SW-1"), {}, {}), 30s);
        QVERIFY(stream);
        const auto output = collect(stream);
        for (const QString &command : {QStringLiteral("ctrl-shift-6"), QStringLiteral("^C"), QStringLiteral("^Z"),
                                       QStringLiteral(" "), QString(), QStringLiteral("sh")})
            service->sendCommand(QStringLiteral("SW-1"), command);
        service->sendRaw(QStringLiteral("SW-1"), QStringLiteral("\t?中"));
        // Nothing for a node without a console.
        service->sendCommand(QStringLiteral("R7"), QStringLiteral("reload"));
        // In order: 1e 1e for ctrl-shift-6, 03 for ^C, 1a for ^Z, 20 for the blank, 0d 0a for the
        // empty command, 73 68 0d 0a for "sh". The raw text follows as 09 3f e4 b8 ad, with no
        // line end added.
        const QByteArray expected = "1e 1e 03 1a 20 0d 0a 73 68 0d 0a 09 3f e4 b8 ad";
        const QString name = SshdFixture::nameFor(kSw1Uuid);
        // Only the end is compared, because line ends sent while the console was being opened come
        // first in the record.
        QTRY_VERIFY_WITH_TIMEOUT(m_sshd.bytesReceived(name).endsWith(expected), 10000);
        QTRY_VERIFY(output->text.contains(QStringLiteral("<e4><b8><ad>")));
        service->disconnect();
    }

    void splitAndInvalidUtf8()
    {
        auto service = serviceFor(m_sshd);
        auto stream = Test::waitFor(service->openDeviceConsole(QStringLiteral("SW-1"), {}, {}), 30s);
        QVERIFY(stream);
        const auto output = collect(stream);
        service->sendRaw(QStringLiteral("SW-1"), QStringLiteral("~"));
        // The reply has to decode to one whole character and one replacement sign. A character cut
        // between two chunks comes out right only if its first bytes are kept until the rest
        // arrive; decoding each chunk alone would give extra replacement signs.
        QTRY_VERIFY_WITH_TIMEOUT(output->text.contains(QStringLiteral("中\uFFFD\r\n")), 10000);
        service->disconnect();
    }

    void resizeShowsInTheTerminalSize()
    {
        auto service = serviceFor(m_sshd);
        auto stream = Test::waitFor(service->openDeviceConsole(QStringLiteral("R2"), {}, {}), 30s);
        QVERIFY(stream);
        const auto output = collect(stream);
        service->sendRaw(QStringLiteral("R2"), QStringLiteral("!"));
        // A console starts with 40 rows and 120 columns, and the server reports the rows first.
        QTRY_VERIFY(output->text.contains(QStringLiteral("size=40 120")));
        // The arguments are columns, then rows, so 100 and 30 come back as "size=30 100".
        service->resizeConsole(QStringLiteral("R2"), 100, 30);
        service->sendRaw(QStringLiteral("R2"), QStringLiteral("!"));
        QTRY_VERIFY2(output->text.contains(QStringLiteral("size=30 100")), qPrintable(output->text));
        service->disconnect();
    }

    void reopeningClosesTheEarlierConsole()
    {
        auto service = serviceFor(m_sshd);
        auto first = Test::waitFor(service->openDeviceConsole(QStringLiteral("SW-5"), {}, {}), 30s);
        QVERIFY(first);
        const auto firstOutput = collect(first);
        // SW-5 is not in the list, so it is opened by path, and the record has the same name for
        // both consoles.
        const QString name = SshdFixture::nameFor(QStringLiteral("/CCNA_Lab_808/SW-5/0"));
        auto second = Test::waitFor(service->openDeviceConsole(QStringLiteral("SW-5"), {}, {}), 30s);
        QVERIFY(second);
        // Checked without waiting: the first stream has to be ended by the time the second open
        // returns, so that one label never has two live consoles.
        QVERIFY(firstOutput->ended);
        QTRY_VERIFY(m_sshd.channelClosed(name));
        const auto secondOutput = collect(second);
        service->sendRaw(QStringLiteral("SW-5"), QStringLiteral("!"));
        QTRY_VERIFY(secondOutput->text.contains(QStringLiteral("size=40 120")));
        // The reply to "!" went to the second stream only; the first collector is still subscribed
        // but gets nothing more.
        QVERIFY(!firstOutput->text.contains(QStringLiteral("size=")));
        service->disconnect();
    }

    void serverClosingTheChannelEndsTheStream()
    {
        auto service = serviceFor(m_sshd);
        auto stream = Test::waitFor(service->openDeviceConsole(QStringLiteral("R2"), {}, {}), 30s);
        QVERIFY(stream);
        const auto output = collect(stream);
        // Character 4 is Ctrl-D, on which the server's side ends the session. The service has to
        // drop the session by itself, without a call to disconnect().
        service->sendRaw(QStringLiteral("R2"), QString(QChar(4)));
        QTRY_VERIFY(output->ended);
        QVERIFY(!service->hasSession(QStringLiteral("R2")));
        // Sending to a label whose console has gone is allowed and does nothing, the same as for a
        // node that never had one.
        service->sendCommand(QStringLiteral("R2"), QStringLiteral("ignored"));
        service->disconnect();
    }

    void controlCharactersNeverReachTheServer_data()
    {
        QTest::addColumn<QString>("label");
        QTest::addColumn<QString>("title");
        // SW-8 has no UUID, so label and title would both become part of the "open" command, where
        // a line break would turn "reload" into a command of its own.
        QTest::newRow("label") << QStringLiteral("SW-8\r\nreload") << QStringLiteral("Lab");
        QTest::newRow("lab title") << QStringLiteral("SW-8") << QStringLiteral("Lab\nreload");
    }
    void controlCharactersNeverReachTheServer()
    {
        QFETCH(QString, label);
        QFETCH(QString, title);
        ConsoleCapture console;
        auto service = serviceFor(m_sshd);
        QVERIFY(!Test::waitFor(service->openDeviceConsole(label, {}, title), 30s));
        QVERIFY(!service->hasSession(label));
        QVERIFY(!console.matching(QStringLiteral("❌ [CiscoSshService] Failed to open console for ")).isEmpty());
        // The rocket line is logged when a node is being attached, as openConsole() checks; its
        // absence shows that the refusal came before that.
        QVERIFY(console.matching(QStringLiteral("🚀")).isEmpty());
        service->disconnect();
    }

    void unreachableServers_data()
    {
        QTest::addColumn<bool>("silent");
        QTest::newRow("refused port") << false;
        QTest::newRow("silent server hits the bound") << true;
    }
    void unreachableServers()
    {
        QFETCH(bool, silent);
        // Declared outside the if, so that it goes on listening until the test ends.
        QTcpServer quiet;
        int port = freeLoopbackPort();
        if (silent) {
            // The system completes the TCP connection for a listening socket, but nothing here
            // ever sends an SSH greeting, so only the connect bound can end the attempt.
            QVERIFY(quiet.listen(QHostAddress::LocalHost, 0));
            port = quiet.serverPort();
        }
        ConsoleCapture console;
        CiscoSshService service(kHost, &m_sleeper);
        service.setPort(port);
        service.setKnownHostsFile(knownHosts());
        // Far below the 10 s the test waits, so a service that ignored the bound would run into
        // the test's own limit.
        service.setConnectBound(400ms);
        QVERIFY(!Test::waitFor(service.connect(), 10s));
        QVERIFY(!console.matching(QStringLiteral("❌ [CiscoSshService] SSH connection failed to 127.0.0.1:%1: ").arg(port))
                     .isEmpty());
        // Opening a console tries to connect again, fails the same way and gives a null stream.
        QVERIFY(!Test::waitFor(service.openDeviceConsole(QStringLiteral("R1"), {}, {}), 10s));
        // Neither case gets as far as a host key, so there is nothing to keep.
        QVERIFY(!QFile::exists(knownHosts()));
    }

    void passwordLogin_data()
    {
        QTest::addColumn<QString>("password");
        QTest::addColumn<bool>("connects");
        QTest::newRow("right password") << QStringLiteral("s3cret-Pass") << true;
        QTest::newRow("wrong password") << QStringLiteral("guess-Pass") << false;
    }
    void passwordLogin()
    {
        QFETCH(QString, password);
        QFETCH(bool, connects);
        FakeSshPasswordServer server(QStringLiteral("admin"), QStringLiteral("s3cret-Pass"));
        QVERIFY(server.port() > 0);
        ConsoleCapture console;
        CiscoSshService service(kHost, &m_sleeper);
        service.setPort(server.port());
        // The members are user, password and identity file; leaving the last one empty makes the
        // login depend on the password alone.
        service.setCredentials({QStringLiteral("admin"), password, {}});
        service.setKnownHostsFile(knownHosts());
        QCOMPARE(Test::waitFor(service.connect(), 20s), connects);
        // Asks the server as well: the service's result could be wrong on its own, but a login
        // counted here was really accepted.
        QCOMPARE(server.acceptedLogins(), connects ? 1 : 0);
        if (!connects) {
            QVERIFY(!console.matching(QStringLiteral("❌ [CiscoSshService] SSH connection failed to 127.0.0.1:%1: ")
                                          .arg(server.port()))
                         .isEmpty());
        } else {
            // The fake refuses shells: discovery fails, the connection still counts.
            QVERIFY(!console.matching(QStringLiteral("⚠️ [CiscoSshService] Console UUID discovery encountered non-critical error: "))
                         .isEmpty());
        }
        // Checked for both rows: neither a password that worked nor one that was refused may show
        // up in the log.
        QVERIFY(console.matching(password).isEmpty());
        service.disconnect();
    }
};

SIMTRIAL_TEST_SUITE(SshConsoleTest);
#include "ssh_console_test.moc"
