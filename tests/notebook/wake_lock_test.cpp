/*
 * Checks DBusWakeLock over a real bus: it asks the desktop to stay awake once, gives the cookie
 * back once, and tells a refusal from an absent service. initTestCase() starts a private
 * dbus-daemon and keeps its address in m_address, which both tests need. The fake screen saver
 * sits on a connection of its own and logs the calls that reach it, so the test compares bus
 * traffic as well as isHeld().
 */
#include "platform/wake_lock.h"
#include "support/test_main.h"
#include "support/wait_for.h"

#include <QDBusConnection>
#include <QDBusContext>
#include <QDBusError>
#include <QProcess>
#include <QTemporaryDir>
#include <QTest>

namespace {

// The desktop's screen saver as it answers on the bus: a cookie per inhibition,
// or a refusal when told to.
class FakeScreenSaver : public QObject, protected QDBusContext {
    Q_OBJECT
    Q_CLASSINFO("D-Bus Interface", "org.freedesktop.ScreenSaver")
public:
    QStringList calls;
    QString refusal;

public Q_SLOTS:
    uint Inhibit(const QString &application, const QString &reason)
    {
        calls << QStringLiteral("Inhibit %1 (%2)").arg(application, reason);
        // An error reply sent here replaces the normal one: Qt D-Bus then ignores the returned 42.
        if (!refusal.isEmpty())
            sendErrorReply(QDBusError::AccessDenied, refusal);
        return 42;
    }
    void UnInhibit(uint cookie) { calls << QStringLiteral("UnInhibit %1").arg(cookie); }
};

template<typename T>
void awaitLock(QCoro::Task<T> task)
{
    Test::waitFor(task);
}

} // namespace

// Against a private session bus: a real dbus-daemon on a socket in a temporary folder.
class WakeLockTest : public QObject {
    Q_OBJECT

private Q_SLOTS:
    void initTestCase()
    {
        if (!QFileInfo::exists(QStringLiteral("/usr/bin/dbus-daemon")))
            QSKIP("dbus-daemon is not installed");
        // Without forking, m_daemon stays the process to stop later; the address goes to
        // descriptor 1, standard output, where readLine() picks it up.
        m_daemon.start(QStringLiteral("/usr/bin/dbus-daemon"),
                       {QStringLiteral("--session"), QStringLiteral("--nofork"), QStringLiteral("--print-address=1"),
                        QStringLiteral("--address=unix:path=") + m_dir.filePath(QStringLiteral("bus"))});
        QVERIFY(m_daemon.waitForReadyRead(10000));
        m_address = QString::fromUtf8(m_daemon.readLine()).trimmed();
        QVERIFY(!m_address.isEmpty());
    }

    void cleanupTestCase()
    {
        m_daemon.terminate();
        m_daemon.waitForFinished(5000);
    }

    void inhibitsOnceAndReleases()
    {
        QDBusConnection host = QDBusConnection::connectToBus(m_address, QStringLiteral("screensaver"));
        FakeScreenSaver saver;
        // The object goes up before the name, so that whoever finds the service also finds the
        // object.
        QVERIFY(host.registerObject(DBusWakeLock::path, &saver, QDBusConnection::ExportAllSlots));
        QVERIFY(host.registerService(DBusWakeLock::service));
        DBusWakeLock lock(m_address, QStringLiteral("SimTrial"));

        awaitLock(lock.enable());
        // A second enable() while held must not send another Inhibit, nor a second disable()
        // another UnInhibit.
        awaitLock(lock.enable());
        QVERIFY(lock.isHeld());
        awaitLock(lock.disable());
        awaitLock(lock.disable());
        QVERIFY(!lock.isHeld());
        QCOMPARE(saver.calls, QStringList({QStringLiteral("Inhibit SimTrial (A long study task is running)"),
                                           QStringLiteral("UnInhibit 42")}));

        saver.refusal = QStringLiteral("not now");
        // MissingPluginException is caught apart from AppError, so that a refusal mistaken for a
        // missing service fails under its own message.
        try {
            awaitLock(lock.enable());
            QFAIL("a refusal passed");
        } catch (const MissingPluginException &) {
            QFAIL("a refusal read as unsupported");
        } catch (const AppError &error) {
            QVERIFY(error.message().contains(QStringLiteral("not now")));
        }
        QVERIFY(!lock.isHeld());
        // The daemon serves both tests, so the name is given up for the next one, which needs a
        // bus without it.
        host.unregisterService(DBusWakeLock::service);
        QDBusConnection::disconnectFromBus(QStringLiteral("screensaver"));
    }

    void noServiceOrNoBusIsUnsupported()
    {
        DBusWakeLock nobody(m_address);
        QVERIFY_THROWS_EXCEPTION(MissingPluginException, awaitLock(nobody.enable()));

        DBusWakeLock noBus(QStringLiteral("unix:path=") + m_dir.filePath(QStringLiteral("none")));
        QVERIFY_THROWS_EXCEPTION(MissingPluginException, awaitLock(noBus.enable()));
        // Nothing held: releasing asks nobody.
        awaitLock(noBus.disable());
    }

private:
    // Declared before m_daemon and so destroyed after it: the socket's folder outlasts the
    // process.
    QTemporaryDir m_dir;
    QProcess m_daemon;
    QString m_address;
};

SIMTRIAL_TEST_SUITE(WakeLockTest);

#include "wake_lock_test.moc"
