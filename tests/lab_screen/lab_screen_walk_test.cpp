#include "../lab_terminal/lab_test_util.h"
#include "core/localization.h"
#include "features/lab/screens/terminal_view.h"
#include "lab_screen_fixture.h"
#include "support/dialog_driver.h"
#include "support/test_main.h"

#include <QClipboard>
#include <QCoro/QCoroTimer>
#include <QDialog>
#include <QTabBar>
#include <QTest>
#include <QTimer>
#include <QToolButton>

using namespace LabScreen;
using namespace std::chrono_literals;

namespace {

// Whether the recorded bytes ("0d 0a ...") are line-end bytes only.
bool onlyLineEnds(const QByteArray &recorded)
{
    for (const QByteArray &byte : recorded.simplified().split(' '))
        if (!byte.isEmpty() && byte != "0d" && byte != "0a")
            return false;
    return true;
}

const QString kDirectText = QStringLiteral("🟢 已啟用原生 Direct SSH 直連 (Port 22 • 零延遲真機直通)");

class QuickSleeper : public Sleeper {
public:
    QCoro::Task<> sleep(std::chrono::milliseconds duration) override { return QCoro::sleepFor(duration / 4); }
};

// Console reads of one node, in the order sent.
int consoleReads(const FakeLabCloud &cloud, const QString &nodeId)
{
    int reads = 0;
    for (const Json &body : cloud.vmRequests()) {
        if (body.value("action", "") == "get_console_log" && body.value("node_id", "") == toStd(nodeId))
            ++reads;
    }
    return reads;
}

// Direct consoles on the real sshd, at a quarter of the service's pauses.
void useSshd(Fixture &f, const SshdFixture &sshd, QuickSleeper &sleeper)
{
    f.services.sshFactory = [&f, &sshd, &sleeper](const QString &host) {
        f.sshHosts << host;
        auto service = std::make_unique<CiscoSshService>(QStringLiteral("127.0.0.1"), &sleeper);
        service->setPort(sshd.port());
        service->setCredentials({sshd.user(), {}, sshd.identityFile()});
        service->setPinnedHostKey({});
        return service;
    };
}

void clickTab(QTabBar *tabs, int index)
{
    QTest::mouseClick(tabs, Qt::LeftButton, {}, tabs->tabRect(index).center());
}

// About size bytes of running configuration, or of bare line breaks; either way
// ending at the switch's prompt.
QByteArray floodText(const QString &kind, int size)
{
    QByteArray text;
    if (kind == QLatin1String("line breaks")) {
        text = QByteArray(size, '\n');
    } else {
        for (int n = 0; text.size() < size; ++n)
            text += QStringLiteral("interface Ethernet0/%1\r\n description uplink %1\r\n switchport mode trunk\r\n")
                        .arg(n)
                        .toUtf8();
    }
    return text + "SW-1#";
}

void renderBoth(QWidget &window, const QString &name)
{
    LabTest::render(window, 1280, 800, name + QStringLiteral("_wide"));
    LabTest::render(window, 420, 800, name + QStringLiteral("_narrow"));
}

} // namespace

// A candidate at lab 808: types into a switch's terminal, moves to the other switch,
// copies its transcript, reads the tasks and leaves; once through the console proxy,
// once over SSH to a real sshd.
class LabScreenWalkTest : public QObject {
    Q_OBJECT
private Q_SLOTS:
    void initTestCase() { LabTest::useAppStyle(); }

    void proxyWalk()
    {
        Fixture f;
        f.useClosedSsh();
        f.cloud.commandOutputs.insert(QStringLiteral("show vlan br"),
                                      QStringLiteral("VLAN Name      Status\r\n10   STAFF     active\r\nSW-1#"));
        f.cloud.setVmAnswer(QStringLiteral("get_console_log"),
                            FakeResponse::json({{"success", true},
                                                {"log", "|1|SW-1#show vlan br\n|2|VLAN Name      Status\n"
                                                        "|3|10   STAFF     active\n|4|SW-1#\n"}}));
        LabTerminalScreen *screen = f.open(lab808());
        QTRY_COMPARE_WITH_TIMEOUT(screen->_statusText, proxyModeText, 10000);
        QVERIFY(screen->findChild<QToolButton *>(QStringLiteral("labAccessButton"))->isVisible());
        QCOMPARE(screen->_labTitle.value_or(QString()), QStringLiteral("Lab_808"));

        TerminalView *sw1 = screen->_terminals.at(QStringLiteral("SW-1"));
        QTest::mouseClick(sw1->viewport(), Qt::LeftButton);
        QTest::keyClicks(sw1, QStringLiteral("show vlan br"));
        QVERIFY(terminalText(*sw1).contains(QStringLiteral("show vlan br")));
        QTest::keyClick(sw1, Qt::Key_Return);
        QTRY_VERIFY(terminalText(*sw1).contains(QStringLiteral("10   STAFF     active")));
        QList<Json> sent;
        for (const Json &body : f.cloud.vmRequests()) {
            if (body.value("action", "") == "send_console_command")
                sent << body;
        }
        QCOMPARE(sent.size(), 1);
        QCOMPARE(sent.first()["command"], Json("show vlan br"));
        QCOMPARE(sent.first()["console_uuid"], Json("uuid-1"));
        QCOMPARE(sent.first()["lab_title"], Json("Lab_808"));
        QCOMPARE(sent.first()["node_label"], Json("SW-1"));
        QVERIFY(screen->_terminalLines.at(QStringLiteral("SW-1")).contains(QStringLiteral("10   STAFF     active")));
        QCOMPARE(screen->_prompts.at(QStringLiteral("SW-1")), QStringLiteral("SW-1#"));
        renderBoth(f.window, QStringLiteral("lab_proxy"));

        // The other switch: its console is read now, then every 2 s.
        const int before = consoleReads(f.cloud, QStringLiteral("n2"));
        clickTab(screen->_tabController, 1);
        QTRY_COMPARE(consoleReads(f.cloud, QStringLiteral("n2")), before + 1);
        QVERIFY(screen->_terminals.at(QStringLiteral("SW-2"))->hasFocus());
        const QStringList polled{"SW-1#show vlan br", "VLAN Name      Status", "10   STAFF     active", "SW-1#"};
        QTRY_COMPARE(screen->_terminalLines.at(QStringLiteral("SW-2")), polled);
        f.time.advance(2s);
        QTRY_COMPARE(consoleReads(f.cloud, QStringLiteral("n2")), before + 2);

        QTest::mouseClick(screen->findChild<QToolButton *>(QStringLiteral("labCopyLogButton")), Qt::LeftButton);
        QCOMPARE(QGuiApplication::clipboard()->text(), polled.join(u'\n'));
        QCOMPARE(SnackBar::current(f.navigator)->text(),
                 QStringLiteral("📋 已複製 [SW-2] 設備完整終端輸出 (67 字元) 至剪貼簿！"));

        QTest::mouseClick(screen->findChild<QToolButton *>(QStringLiteral("labTaskButton")), Qt::LeftButton);
        QDialog *tasks = nullptr;
        QTRY_VERIFY((tasks = screen->findChild<QDialog *>(QStringLiteral("labTaskDialog"))) && tasks->isVisible());
        LabTest::render(*tasks, 620, 560, QStringLiteral("lab_tasks"));
        QTest::keyClick(tasks, Qt::Key_Escape);
        QTRY_VERIFY(!screen->findChild<QDialog *>(QStringLiteral("labTaskDialog")));

        const int sentBefore = f.calls().size();
        QTest::mouseClick(screen->findChild<QToolButton *>(QStringLiteral("lab_back")), Qt::LeftButton);
        flushDeletes();
        QTRY_COMPARE(f.calls().mid(sentBefore),
                     (QStringList{"POST /api/v0/authenticate", "PUT /api/v0/labs/proxy-lab-1/stop",
                                  "DELETE /api/v0/labs/proxy-lab-1", "delete_student_vm"}));
        // No console read outlives the screen.
        const int reads = consoleReads(f.cloud, QStringLiteral("n2"));
        f.time.advance(10s);
        QCoreApplication::processEvents();
        QCOMPARE(consoleReads(f.cloud, QStringLiteral("n2")), reads);
    }

    void directWalk()
    {
        Fixture f;
        SshdFixture sshd;
        QString error;
        QVERIFY2(sshd.start('a', &error), qPrintable(error));
        QuickSleeper sleeper;
        useSshd(f, sshd, sleeper);
        f.setRole(UserRole::admin);
        LabTerminalScreen *screen = f.open(lab808());
        QTRY_COMPARE_WITH_TIMEOUT(screen->_statusText, kDirectText, 20000);
        TerminalView *sw1 = screen->_terminals.at(QStringLiteral("SW-1"));
        QTRY_VERIFY_WITH_TIMEOUT(terminalText(*sw1).contains(QStringLiteral("attached")), 20000);
        const QString sw1Name = SshdFixture::nameFor(QStringLiteral("uuid-1"));
        const QString sw2Name = SshdFixture::nameFor(QStringLiteral("uuid-2"));
        QTRY_VERIFY_WITH_TIMEOUT(!sshd.bytesReceived(sw2Name).isEmpty(), 20000);
        QVERIFY(screen->_terminalLines.at(QStringLiteral("SW-1")).join(u'\n').contains(QStringLiteral("attached")));

        QTest::mouseClick(sw1->viewport(), Qt::LeftButton);
        QTest::keyClicks(sw1, QStringLiteral("show run"));
        QTest::keyClick(sw1, Qt::Key_Return);
        const QByteArray typed = "73 68 6f 77 20 72 75 6e 0d";
        QTRY_VERIFY_WITH_TIMEOUT(sshd.bytesReceived(sw1Name).endsWith(typed), 10000);
        // The keys once, after nothing but the console's start-up line ends. The server
        // records a byte at a time, so those may still be landing when the keys are typed:
        // no snapshot taken before typing is reliable.
        const QByteArray received = sshd.bytesReceived(sw1Name);
        QCOMPARE(received.count(typed), 1);
        QVERIFY2(onlyLineEnds(received.chopped(typed.size())), received.constData());
        QTRY_VERIFY(terminalText(*sw1).contains(QStringLiteral("<72><75><6e><0d>")));
        // Only the device's own echo: the screen wrote nothing of what was typed.
        QVERIFY(!terminalText(*sw1).contains(QStringLiteral("show run")));
        renderBoth(f.window, QStringLiteral("lab_direct"));

        const QByteArray sw2Before = sshd.bytesReceived(sw2Name);
        clickTab(screen->_tabController, 1);
        QTRY_VERIFY(sshd.bytesReceived(sw2Name).size() > sw2Before.size());
        QTRY_VERIFY(sshd.bytesReceived(sw2Name).endsWith("0d 0a"));
        // Nothing but line ends: the switch wakes the console and sends nothing typed.
        // (A line end from the console's start may still arrive after the snapshot.)
        const QByteArray sent = sshd.bytesReceived(sw2Name).mid(sw2Before.size());
        QVERIFY2(onlyLineEnds(sent), sent.constData());

        QTest::mouseClick(screen->findChild<QToolButton *>(QStringLiteral("labAccessButton")), Qt::LeftButton);
        QDialog *access = nullptr;
        QTRY_VERIFY((access = screen->findChild<QDialog *>(QStringLiteral("labAccessDialog"))) && access->isVisible());
        LabTest::render(*access, 580, 760, QStringLiteral("lab_access"));
        const Test::Step closing = Test::later(access, Test::click(QStringLiteral("關閉")));
        QTRY_VERIFY(!screen->findChild<QDialog *>(QStringLiteral("labAccessDialog")));
        QVERIFY2(closing->done(), qPrintable(closing->failure()));

        f.navigator->pop();
        flushDeletes();
        QTRY_VERIFY(sshd.channelClosed(sw1Name));
        QTRY_VERIFY(sshd.channelClosed(sw2Name));
    }

    // A console that prints a lot (a long running configuration, or a flood of bare
    // line breaks) reaches the terminal and the transcript chunk by chunk, over SSH in
    // the console's 4 KB writes and through the proxy answer by answer; the transcript
    // keeps the newest 500 lines and the terminal its scroll-back.
    void floodingConsole_data()
    {
        QTest::addColumn<bool>("direct");
        QTest::addColumn<QString>("kind");
        QTest::addColumn<int>("size");
        for (const bool direct : {true, false}) {
            const char *road = direct ? "ssh" : "proxy";
            QTest::addRow("%s, 1 MB of configuration", road) << direct << QStringLiteral("configuration") << 1024 * 1024;
            QTest::addRow("%s, 300 KB of line breaks", road) << direct << QStringLiteral("line breaks") << 300 * 1024;
        }
    }
    void floodingConsole()
    {
        QFETCH(bool, direct);
        QFETCH(QString, kind);
        QFETCH(int, size);
        const QByteArray flood = floodText(kind, size);
        const QString device = QStringLiteral("SW-1");
        Fixture f;
        SshdFixture sshd;
        QuickSleeper sleeper;
        if (direct) {
            QString error;
            QVERIFY2(sshd.start('a', &error), qPrintable(error));
            sshd.setFloodOutput(flood);
            useSshd(f, sshd, sleeper);
        } else {
            f.useClosedSsh();
        }
        LabTerminalScreen *screen = f.open(lab808());
        QTRY_COMPARE_WITH_TIMEOUT(screen->_statusText, direct ? kDirectText : proxyModeText, 20000);
        TerminalView *view = screen->_terminals.at(device);
        qsizetype fed = 0;
        QTimer feeder;
        if (direct) {
            QTRY_VERIFY_WITH_TIMEOUT(terminalText(*view).contains(QStringLiteral("attached")), 20000);
            // The console's start-up line ends echo first, so the flood is the last output.
            QTRY_VERIFY_WITH_TIMEOUT(terminalText(*view).count(QStringLiteral("<0a>")) >= 2, 20000);
            QTest::qWait(300);
            QTest::mouseClick(view->viewport(), Qt::LeftButton);
            QTest::keyClicks(view, QStringLiteral("%"));
        } else {
            // On the proxy road the output comes answer after answer, the window's event
            // loop turning in between.
            connect(&feeder, &QTimer::timeout, [&] {
                screen->_appendTerminalOutput(device, QString::fromUtf8(flood.mid(fed, 4096)));
                fed += 4096;
                if (fed >= flood.size())
                    feeder.stop();
            });
            feeder.start(0);
        }
        QTRY_COMPARE_WITH_TIMEOUT(screen->_terminalLines.at(device).last(), QStringLiteral("SW-1#"), 120000);

        const QStringList lines = screen->_terminalLines.at(device);
        QCOMPARE(lines.size(), LabTerminalScreen::TranscriptLimit);
        QStringList expected = QString::fromUtf8(flood).remove(u'\r').split(u'\n');
        expected = expected.mid(expected.size() - LabTerminalScreen::TranscriptLimit);
        QCOMPARE(lines, expected);
        QCOMPARE(screen->_prompts.at(device), QStringLiteral("SW-1#"));
        QCOMPARE(view->terminal().scrollbackCount(), TerminalView::ScrollbackLines);
        QVERIFY(terminalText(*view).contains(QStringLiteral("SW-1#")));
    }

    // A direct console that ends (its shell exits, or the whole console server dies)
    // hands its device to the console proxy and says so, instead of swallowing keys.
    void directConsoleDrops_data()
    {
        QTest::addColumn<bool>("serverDies");
        QTest::newRow("the console ends") << false;
        QTest::newRow("the server is killed") << true;
    }
    void directConsoleDrops()
    {
        QFETCH(bool, serverDies);
        Fixture f;
        SshdFixture sshd;
        QString error;
        QVERIFY2(sshd.start('a', &error), qPrintable(error));
        QuickSleeper sleeper;
        useSshd(f, sshd, sleeper);
        f.cloud.commandOutputs.insert(QStringLiteral("show clock"), QStringLiteral("*10:00:00.000 UTC Mon\r\nSW-1#"));
        // Console reads bring nothing, so the transcript shows what the screen wrote.
        f.cloud.setVmAnswer(QStringLiteral("get_console_log"), FakeResponse::json({{"success", true}, {"log", ""}}));
        LabTerminalScreen *screen = f.open(lab808());
        QTRY_COMPARE_WITH_TIMEOUT(screen->_statusText, kDirectText, 20000);
        TerminalView *sw1 = screen->_terminals.at(QStringLiteral("SW-1"));
        const QString sw2Name = SshdFixture::nameFor(QStringLiteral("uuid-2"));
        QTRY_VERIFY_WITH_TIMEOUT(terminalText(*sw1).contains(QStringLiteral("attached")), 20000);
        TerminalView *sw2 = screen->_terminals.at(QStringLiteral("SW-2"));
        QTRY_VERIFY_WITH_TIMEOUT(terminalText(*sw2).contains(QStringLiteral("attached")), 20000);
        // Its start-up line ends are in before anything is typed there.
        QTRY_VERIFY_WITH_TIMEOUT(sshd.bytesReceived(sw2Name).count(' ') >= 3, 20000);

        // The console learnt the view's size as it opened, not at some later resize.
        QVERIFY(sw1->columns() != CiscoSshService::Columns || sw1->rowsShown() != CiscoSshService::Rows);
        QTest::mouseClick(sw1->viewport(), Qt::LeftButton);
        QTest::keyClick(sw1, Qt::Key_Exclam, Qt::ShiftModifier);
        QTRY_VERIFY(terminalText(*sw1).contains(QStringLiteral("size=%1 %2").arg(sw1->rowsShown()).arg(sw1->columns())));

        if (serverDies)
            sshd.kill();
        else
            QTest::keyClick(sw1, Qt::Key_D, Qt::ControlModifier); // the device's shell ends
        const QString notice = QStringLiteral("The direct SSH console of SW-1 closed");
        QTRY_VERIFY_WITH_TIMEOUT(terminalText(*sw1).contains(notice), 10000);
        QVERIFY(screen->_terminalLines.at(QStringLiteral("SW-1")).last().contains(notice));
        QTRY_COMPARE(screen->_statusText,
                     serverDies ? proxyModeText : kDirectText + QStringLiteral(" · through the cloud proxy: SW-1"));
        if (!serverDies) {
            // The status follows a change of language.
            Localization::instance().load();
            Localization::instance().setLocale(QStringLiteral("ja"));
            QEvent change(QEvent::LanguageChange);
            QCoreApplication::sendEvent(screen, &change);
            QCOMPARE(screen->_statusText, kDirectText + QStringLiteral(" · クラウドプロキシ経由: SW-1"));
            Localization::instance().setLocale(QStringLiteral("en"));
            QCoreApplication::sendEvent(screen, &change);
        }

        // SW-1's keys now reach the device through the proxy: echoed here, sent as a line.
        QTest::keyClicks(sw1, QStringLiteral("show clock"));
        QTest::keyClick(sw1, Qt::Key_Return);
        QTRY_VERIFY(terminalText(*sw1).contains(QStringLiteral("*10:00:00.000 UTC Mon")));
        QList<Json> sent;
        for (const Json &body : f.cloud.vmRequests()) {
            if (body.value("action", "") == "send_console_command")
                sent << body;
        }
        QCOMPARE(sent.size(), 1);
        QCOMPARE(sent.first()["command"], Json("show clock"));
        QCOMPARE(sent.first()["node_label"], Json("SW-1"));
        renderBoth(f.window, serverDies ? QStringLiteral("lab_direct_lost") : QStringLiteral("lab_direct_console_ended"));

        if (!serverDies) {
            // The other switch keeps its direct console.
            clickTab(screen->_tabController, 1);
            QTest::keyClicks(sw2, QStringLiteral("x"));
            QTRY_VERIFY(sshd.bytesReceived(sw2Name).endsWith("78"));
        }
        f.navigator->pop();
        flushDeletes();
    }

    // Not a check: pictures of the screen for a person to look at (SIMTRIAL_SCREENSHOTS).
    void looks_data()
    {
        QTest::addColumn<QString>("locale");
        QTest::newRow("en") << "en";
        QTest::newRow("zh_CN") << "zh_CN";
    }
    void looks()
    {
        QFETCH(QString, locale);
        if (qEnvironmentVariableIsEmpty("SIMTRIAL_SCREENSHOTS"))
            QSKIP("pictures only on request");
        Localization::instance().load();
        Localization::instance().setLocale(locale);
        Fixture f;
        f.useServer(QString());
        f.setRole(UserRole::admin);
        LabTerminalScreen *screen = f.open(lab808());
        QTRY_COMPARE(screen->_statusText, LabTerminalScreen::notConfiguredText);
        screen->findChild<QToolButton *>(QStringLiteral("labAuxToggle"))->click();
        renderBoth(f.window, QStringLiteral("lab_unconfigured_") + locale);
        PracticalLabQuestion empty = lab808();
        empty.devices.clear();
        f.open(empty);
        renderBoth(f.window, QStringLiteral("lab_no_devices_") + locale);
        Localization::instance().setLocale(QStringLiteral("en"));
    }
};

SIMTRIAL_TEST_SUITE(LabScreenWalkTest);
#include "lab_screen_walk_test.moc"
