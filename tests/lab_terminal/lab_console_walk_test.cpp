/*
 * Runs one end-to-end console session: real widgets are wired to a console service, which talks to
 * a local sshd fixture that records the bytes it receives. Keystrokes and button clicks go from
 * the widgets through the service to the fixture, and the answer comes back through a subscribed
 * stream into the terminal view. The test checks both ends, the recorded bytes as hex text and the
 * text on the terminal. Order matters: the console has to be open and its initial line ends
 * received before any typing is measured.
 */
#include "core/clock.h"
#include "features/lab/screens/lab_aux_keyboard.h"
#include "features/lab/screens/lab_command_row.h"
#include "features/lab/screens/terminal_view.h"
#include "features/lab/services/cisco_ssh_service.h"
#include "lab_test_util.h"
#include "support/sshd_fixture.h"
#include "support/temp_home.h"
#include "support/test_main.h"
#include "support/wait_for.h"

#include <QAbstractButton>
#include <QCoro/QCoroTimer>
#include <QLineEdit>
#include <QTest>
#include <QVBoxLayout>

using namespace std::chrono_literals;

namespace {
class HalfSleeper : public Sleeper {
public:
    // Still waits, but half as long: 30 ms becomes 15 ms. The division is on whole milliseconds,
    // so 5 ms becomes 2 ms.
    QCoro::Task<> sleep(std::chrono::milliseconds duration) override { return QCoro::sleepFor(duration / 2); }
};

QString screenText(const TerminalView &view)
{
    QStringList lines;
    // Terminal lines are joined with newlines, so a search text that wraps across two lines is not
    // found.
    for (int line = 0; line < view.terminal().lineCount(); ++line)
        lines << view.terminal().lineText(line);
    return lines.join(QLatin1Char('\n'));
}
} // namespace

// A user at one device's console in direct mode: types into the terminal, presses
// auxiliary keys and sends from the command field, all wired to the console service
// on a real sshd the way the lab screen routes them.
class LabConsoleWalkTest : public QObject {
    Q_OBJECT
private Q_SLOTS:
    void walk()
    {
        LabTest::useAppStyle();
        TempHome home;
        SshdFixture sshd;
        QString error;
        QVERIFY2(sshd.start('a', &error), qPrintable(error));
        // Declared before the service, which takes its address, so it is destroyed after the
        // service.
        HalfSleeper sleeper;
        CiscoSshService service(QStringLiteral("127.0.0.1"), &sleeper);
        service.setPort(sshd.port());
        service.setCredentials({sshd.user(), {}, sshd.identityFile()});
        service.setPinnedHostKey({});
        const QString device = QStringLiteral("SW-1");

        QWidget page;
        auto *layout = new QVBoxLayout(&page);
        auto *view = new TerminalView(&page);
        auto *keyboard = new LabAuxKeyboard(&page);
        auto *row = new LabCommandRow(&page);
        layout->addWidget(view, 1);
        layout->addWidget(keyboard);
        layout->addWidget(row);
        row->setPrompt({}, device);

        // sendCommand adds a line end, as the later check on "end" shows, so a lone tab or
        // question mark goes raw; otherwise a tab would go out as 09 0d 0a.
        auto route = [&](const QString &command) {
            if (command == QLatin1String("\t") || command == QLatin1String("?"))
                service.sendRaw(device, command);
            else
                service.sendCommand(device, command);
            row->clearField();
        };
        connect(view, &TerminalView::output, &page, [&](const QString &text) { service.sendRaw(device, text); });
        connect(view, &TerminalView::resized, &page, [&](int cols, int rows) { service.resizeConsole(device, cols, rows); });
        connect(keyboard, &LabAuxKeyboard::submitCommand, &page, route);
        connect(row, &LabCommandRow::submitCommand, &page, route);
        // An edit key acts twice: on the command field and, as a single raw character, on the
        // device.
        connect(keyboard, &LabAuxKeyboard::editKey, &page, [&](int code) {
            row->applyEditKey(code);
            service.sendRaw(device, QString(QChar(code)));
        });

        auto stream = Test::waitFor(service.openDeviceConsole(device, {}, QStringLiteral("Lab")), 30s);
        // A failed check returns from walk(), so the stream is not dereferenced below when the
        // console did not open.
        QVERIFY(stream);
        auto subscription = stream->subscribe(view, [view](const QString &chunk) { view->write(chunk); });
        page.resize(1280, 800);
        page.show();
        QApplication::setActiveWindow(&page);
        view->setFocus();
        QTRY_VERIFY(screenText(*view).contains(QStringLiteral("TERM=xterm-256color")));
        QVERIFY(screenText(*view).contains(QStringLiteral("consoles> ")));

        // No console list here: the console opens by path, then gets its two line ends.
        const QString path = SshdFixture::nameFor(QStringLiteral("/Lab/SW-1/0"));
        QTRY_VERIFY(sshd.bytesReceived(path).endsWith("0d 0a 0d 0a"));
        // Taken only after the opening line ends have arrived; an earlier snapshot would make the
        // exact comparison below fail.
        const QByteArray before = sshd.bytesReceived(path);

        QTest::keyClicks(view, QStringLiteral("show run"));
        QTest::keyClick(view, Qt::Key_Return);
        QTest::mouseClick(keyboard->findChild<QAbstractButton *>(QStringLiteral("auxCtrlShift6")), Qt::LeftButton);
        QTest::mouseClick(keyboard->findChild<QAbstractButton *>(QStringLiteral("auxTab")), Qt::LeftButton);
        // Tab stays with the terminal.
        QTest::keyClick(view, Qt::Key_Tab);
        QVERIFY(view->hasFocus());

        // The first eight bytes are "show run" and 0d is Return. The single auxCtrlShift6 click
        // gives 1e 1e, then auxTab and the Tab key give one 09 each.
        const QByteArray typed = "73 68 6f 77 20 72 75 6e 0d 1e 1e 09 09";
        QTRY_VERIFY_WITH_TIMEOUT(sshd.bytesReceived(path).endsWith(typed), 10000);
        // The wait above matches only the tail; this equality also rules out extra bytes between
        // the snapshot and the typed input.
        QCOMPARE(sshd.bytesReceived(path), before + ' ' + typed);
        QTRY_VERIFY(screenText(*view).contains(QStringLiteral("<72><75><6e><0d><1e><1e><09><09>")));

        // A whole command from the field goes out with its line end; the field empties.
        row->field()->setFocus();
        QTest::keyClicks(row->field(), QStringLiteral("end"));
        QTest::keyClick(row->field(), Qt::Key_Return);
        QCOMPARE(row->field()->text(), QString());
        QTRY_VERIFY(sshd.bytesReceived(path).endsWith(typed + " 65 6e 64 0d 0a"));

        LabTest::render(page, 1280, 800, QStringLiteral("walk_wide"));
        LabTest::render(page, 420, 800, QStringLiteral("walk_narrow"));
        service.disconnect();
        QTRY_VERIFY(sshd.channelClosed(path));
    }
};

SIMTRIAL_TEST_SUITE(LabConsoleWalkTest);
#include "lab_console_walk_test.moc"
