/*
 * Runs the built program as a child process and judges it by its output, the libraries it has
 * mapped and its exit code. One test takes it offscreen to its first frame. The other shows it
 * over VNC on a private session bus, presses keys to get from the login page to the dashboard, and
 * then starts it again on the same home. How many presses are needed is learned beforehand by
 * running the login page inside the test process. Each child gets its environment before it
 * starts, with a temporary home in place of the user's own.
 */
#include "main.h"
#include "main_window.h"
#include "plugin_registration.h"
#include "platform/plugin_registry.h"
#include "support/private_session_bus.h"
#include "support/temp_home.h"
#include "support/test_main.h"
#include "support/time_scale.h"
#include "support/wait_for.h"

#include <QApplication>
#include <QPushButton>
#include <QFile>
#include <QProcess>
#include <QTcpServer>
#include <QTcpSocket>
#include <QTest>
#include <QtEndian>

namespace {

// The keyboard of a VNC viewer: enough of RFB (3.3 as Qt's VNC platform speaks it,
// or 3.8 without authentication) to press keys in a program shown there.
class VncKeyboard {
public:
    // Empty on success, else what failed.
    QString connectTo(quint16 port)
    {
        m_socket.connectToHost(QHostAddress::LocalHost, port);
        if (!m_socket.waitForConnected(5000))
            return QStringLiteral("no VNC server: ") + m_socket.errorString();
        // The greeting has a fixed length of 12 bytes, such as "RFB 003.008" and a line feed.
        const QByteArray version = readExactly(12);
        if (!version.startsWith("RFB "))
            return QStringLiteral("not an RFB server: ") + QString::fromLatin1(version);
        if (version.startsWith("RFB 003.003")) {
            // In 3.3 the server alone decides on the security type and sends it as a four-byte
            // number, where 1 means no authentication.
            m_socket.write("RFB 003.003\n");
            if (qFromBigEndian<quint32>(readExactly(4).constData()) != 1)
                return QStringLiteral("the server asks for authentication");
        } else {
            m_socket.write("RFB 003.008\n");
            // From 3.7 on the server sends a count byte and then that many one-byte types. The
            // client picks one, here again 1.
            const QByteArray count = readExactly(1);
            if (count.isEmpty() || !readExactly(quint8(count[0])).contains('\x01'))
                return QStringLiteral("the server offers no unauthenticated access");
            m_socket.write(QByteArray(1, '\x01'));
            // After the choice a 3.8 server sends a four-byte result, with 0 for success, even
            // when there is no authentication.
            if (qFromBigEndian<quint32>(readExactly(4).constData()) != 0)
                return QStringLiteral("the server refused the connection");
        }
        m_socket.write(QByteArray(1, '\x01')); // shared
        // Width and height take 4 bytes, the pixel format 16, and the length of the desktop name
        // the last 4, hence the offset of 20 below.
        const QByteArray init = readExactly(24);
        if (init.size() != 24)
            return QStringLiteral("no server initialisation");
        // Takes the name itself off the stream, which completes the handshake; key events may
        // follow.
        readExactly(int(qFromBigEndian<quint32>(init.constData() + 20)));
        return {};
    }
    void press(quint32 keysym, bool shift = false)
    {
        constexpr quint32 shiftKey = 0xffe1;
        // Shift goes down before the key and comes up after it, so both key events fall within it
        // and Tab arrives as Shift+Tab.
        if (shift)
            key(shiftKey, true);
        key(keysym, true);
        key(keysym, false);
        if (shift)
            key(shiftKey, false);
        // write() merely fills the socket's buffer, and no event loop runs here to empty it, so
        // the bytes are pushed out now.
        m_socket.waitForBytesWritten(1000);
    }

private:
    void key(quint32 keysym, bool down)
    {
        // An RFB key event: type 4, the down flag, two bytes of padding, then the keysym in
        // big-endian order. Tab is sent as 00 00 ff 09.
        char message[8] = {4, char(down ? 1 : 0), 0, 0};
        qToBigEndian(keysym, message + 4);
        m_socket.write(message, sizeof message);
    }
    QByteArray readExactly(int size)
    {
        QByteArray data;
        // Asks for no more than is still missing, so bytes of the next message stay in the socket.
        // The result is shorter than asked when five seconds pass without data or the connection
        // ends.
        while (data.size() < size && (m_socket.bytesAvailable() > 0 || m_socket.waitForReadyRead(5000)))
            data += m_socket.read(size - data.size());
        return data;
    }
    QTcpSocket m_socket;
};

// Keys travel as X11 keysyms, not as Qt key codes.
constexpr quint32 kTab = 0xff09;
constexpr quint32 kSpace = 0x20;

quint16 freePort()
{
    QTcpServer probe;
    // Port 0 lets the system pick a free one; the probe closes on return, so the program can
    // listen there.
    probe.listen(QHostAddress::LocalHost, 0);
    return probe.serverPort();
}

// The program's output until a line containing `text`, or the end of `limit`.
bool waitForOutput(QProcess &app, QByteArray &out, const QByteArray &text, std::chrono::milliseconds limit)
{
    QDeadlineTimer deadline(Test::scaled(limit));
    // Also stops when the program has ended, so a crash at startup does not use up the whole
    // limit.
    while (!out.contains(text) && !deadline.hasExpired() && app.state() == QProcess::Running) {
        // Short waits let the deadline and the state of the process be looked at again five times
        // a second.
        app.waitForReadyRead(200);
        // Adds to the caller's buffer, so a later call also finds text that arrived during an
        // earlier one.
        out += app.readAllStandardOutput();
    }
    return out.contains(text);
}

void dump(QProcess &app, const QByteArray &out)
{
    const QByteArray all = out + app.readAllStandardOutput() + app.readAllStandardError();
    for (const QByteArray &line : all.split('\n'))
        qInfo().noquote() << QString::fromUtf8(line);
}

} // namespace

// Starts the real program offscreen with no cloud configured, waits for its
// window's first frame, closes it and expects a clean exit.
class SmokeTest : public QObject {
    Q_OBJECT
private Q_SLOTS:
    void startsShowsWindowAndExitsCleanly()
    {
        // Declared before the process and so destroyed after it: the directory is still there
        // while the program runs.
        TempHome home;
        QProcess app;
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("offscreen"));
        env.insert(QStringLiteral("HOME"), home.path());
        env.insert(QStringLiteral("XDG_DATA_HOME"), home.path() + QStringLiteral("/data"));
        env.insert(QStringLiteral("XDG_CONFIG_HOME"), home.path() + QStringLiteral("/config"));
        // Never the developer's own keyring.
        env.remove(QStringLiteral("DBUS_SESSION_BUS_ADDRESS"));
        app.setProcessEnvironment(env);
        // Keeps error messages out of the output that is searched for the marker line.
        app.setProcessChannelMode(QProcess::SeparateChannels);
        app.start(QStringLiteral(SIMTRIAL_APP_PATH), {});
        QVERIFY2(app.waitForStarted(10000), qPrintable(app.errorString()));

        QByteArray out;
        QDeadlineTimer deadline(60000 * Test::timeScale());
        while (!out.contains("First frame painted") && !deadline.hasExpired()
               && app.state() == QProcess::Running) {
            app.waitForReadyRead(200);
            out += app.readAllStandardOutput();
        }
        if (!out.contains("First frame painted")) {
            // The whole output: a failure message is cut short.
            const QByteArray all = out + app.readAllStandardOutput() + app.readAllStandardError();
            for (const QByteArray &line : all.split('\n'))
                qInfo().noquote() << QString::fromUtf8(line);
            QFAIL(qPrintable(QStringLiteral("no first frame; the program %1 (exit code %2)")
                                 .arg(app.state() == QProcess::Running ? QStringLiteral("still runs")
                                                                       : QStringLiteral("ended"))
                                 .arg(app.exitCode())));
        }

        // Engines the first page does not use load at their first use: each one brings
        // its own libraries, all of them loaded before the first frame when linked.
        QFile maps(QStringLiteral("/proc/%1/maps").arg(app.processId()));
        // On Linux this lists the files mapped into the running process, so it has to be read
        // before the program is told to quit.
        QVERIFY(maps.open(QIODevice::ReadOnly));
        const QByteArray mapped = maps.readAll();
        // Shows that the list was really read; an empty one would pass the checks for absent
        // engines.
        QVERIFY(mapped.contains("libQt6Widgets"));
        for (const char *engine : {"libpoppler", "libQt6WebEngineCore", "libtesseract", "libpocketsphinx"})
            QVERIFY2(!mapped.contains(engine), engine);

        app.terminate(); // closes the window the way a user's close does
        QVERIFY(app.waitForFinished(30000));
        // Checked apart from the exit code, because a crash is reported through the status.
        QCOMPARE(app.exitStatus(), QProcess::NormalExit);
        QCOMPARE(app.exitCode(), 0);
    }

    // A desktop whose session bus has no secret service: the program, shown through
    // Qt's VNC platform, is driven by keyboard from the login screen to the dashboard
    // as a guest; started again on the same home it goes straight to the dashboard.
    void guestReachesTheDashboardWithoutASecretService()
    {
        // Comes before the private bus and the children, since it runs the program in this process
        // and changes its environment. 0 and -1 both fail the next check.
        const int backtabs = backtabsToGuestButton();
        QVERIFY(backtabs > 0);
        PrivateSessionBus bus;
        if (bus.address().isEmpty())
            QFAIL(qPrintable(bus.failure()));
        TempHome home;
        // The home outlives both rounds, so the second start finds what the first one saved; the
        // port, process and output buffer are new each time.
        for (const bool again : {false, true}) {
            const quint16 port = freePort();
            QProcess app;
            QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
            env.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("vnc:size=1280x800:port=%1").arg(port));
            env.insert(QStringLiteral("HOME"), home.path());
            env.insert(QStringLiteral("XDG_DATA_HOME"), home.path() + QStringLiteral("/data"));
            env.insert(QStringLiteral("XDG_CONFIG_HOME"), home.path() + QStringLiteral("/config"));
            // Replaces whatever the environment held, so the child talks to the private bus and
            // not to the desktop's.
            env.insert(QStringLiteral("DBUS_SESSION_BUS_ADDRESS"), QString::fromLatin1(bus.address()));
            app.setProcessEnvironment(env);
            app.setProcessChannelMode(QProcess::SeparateChannels);
            app.start(QStringLiteral(SIMTRIAL_APP_PATH), {});
            QVERIFY2(app.waitForStarted(10000), qPrintable(app.errorString()));
            QByteArray out;
            if (!again) {
                // Keys are sent after this line appears, because presses before the login page is
                // up would not reach its button.
                if (!waitForOutput(app, out, "Showing the login page", std::chrono::seconds(60))) {
                    dump(app, out);
                    QFAIL("no login page");
                }
                // Lives for this block alone; press() has waited for its bytes to be written by
                // the time the connection closes.
                VncKeyboard keyboard;
                const QString failure = keyboard.connectTo(port);
                QVERIFY2(failure.isEmpty(), qPrintable(failure));
                for (int i = 0; i < backtabs; ++i)
                    keyboard.press(kTab, true);
                // Space activates the button that has the focus.
                keyboard.press(kSpace);
            }
            // In the second round nothing is pressed, so a program that stopped at the login page
            // again would run into this limit.
            if (!waitForOutput(app, out, "Showing the dashboard page", std::chrono::seconds(60))) {
                dump(app, out);
                QFAIL(again ? "the restart did not reach the dashboard" : "the guest did not reach the dashboard");
            }
            QVERIFY(!out.contains("Guest login failed"));
            app.terminate();
            QVERIFY(app.waitForFinished(30000));
            // Printed before the comparison, which returns on failure and would leave the output
            // unseen.
            if (app.exitCode() != 0)
                dump(app, out);
            QCOMPARE(app.exitCode(), 0);
        }
    }

private:
    // How many Shift+Tab presses lead from the login screen's first focus to the guest
    // button, learned from the same program run in this process.
    static int backtabsToGuestButton()
    {
        // Without a bus address this run does not turn to the desktop's keyring either. The
        // variable stays unset for the rest of the test process.
        qunsetenv("DBUS_SESSION_BUS_ADDRESS");
        TempHome home;
        PluginRegistry registry;
        RegisterGeneratedPlugins(registry);
        MainWindow window;
        Test::waitFor(SimtrialApp::run(registry, window));
        window.show();
        // The application has no focus widget before one of its windows is active, so counting
        // cannot start earlier.
        if (!QTest::qWaitForWindowActive(&window))
            return -1;
        QPushButton *guest = nullptr;
        QDeadlineTimer deadline(Test::scaled(std::chrono::seconds(15)));
        while (!deadline.hasExpired()) {
            // The search covers the whole window, hidden pages included, so just a visible button
            // of that name counts.
            for (QPushButton *button : window.findChildren<QPushButton *>(QStringLiteral("continue_as_guest")))
                if (button->isVisible())
                    guest = button;
            if (guest)
                break;
            // Runs the event loop meanwhile, so that the login page can be built and shown.
            QTest::qWait(20);
        }
        if (!guest)
            return -1;
        int presses = 0;
        // The limit of 50 ends the loop when the button is not in the tab order.
        while (QApplication::focusWidget() != guest && presses < 50) {
            // With nothing focused the key goes to the window, which can then move the focus to a
            // first widget.
            QWidget *target = QApplication::focusWidget() ? QApplication::focusWidget() : &window;
            QTest::keyClick(target, Qt::Key_Tab, Qt::ShiftModifier);
            ++presses;
        }
        // Taken before the window closes, as closing it changes the focus.
        const bool reached = QApplication::focusWidget() == guest;
        window.close();
        return reached ? presses : -1;
    }
};

SIMTRIAL_TEST_SUITE(SmokeTest);
#include "smoke_test.moc"
