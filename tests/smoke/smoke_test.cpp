#include "support/temp_home.h"
#include "support/test_main.h"
#include "support/time_scale.h"

#include <QProcess>
#include <QTest>

// Starts the real program offscreen with no cloud configured, waits for its
// window's first frame, closes it and expects a clean exit.
class SmokeTest : public QObject {
    Q_OBJECT
private Q_SLOTS:
    void startsShowsWindowAndExitsCleanly()
    {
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

        app.terminate(); // closes the window the way a user's close does
        QVERIFY(app.waitForFinished(30000));
        QCOMPARE(app.exitStatus(), QProcess::NormalExit);
        QCOMPARE(app.exitCode(), 0);
    }
};

SIMTRIAL_TEST_SUITE(SmokeTest);
#include "smoke_test.moc"
