/*
 * Tests the lab terminal screen from start-up to release against a fake lab cloud on loopback. The
 * start-up table checks which calls are sent, in which order, and what the screen then shows; the
 * tear-down and quit tests check that the lab and its machine are given back, even when an answer
 * comes late. The others cover the transcript, device output during resizes, the locked state and
 * the dialogs. Most open the page through the Fixture, whose calls() gives the order of requests,
 * while those on text alone build a bare screen. The tests reach into the screen's own fields, so
 * renaming or retiming those fields affects them.
 */
#include "../lab_terminal/hostile_output.h"
#include "../lab_terminal/lab_test_util.h"
#include "core/localization.h"
#include "core/quit_work.h"
#include "features/lab/screens/lab_aux_keyboard.h"
#include "features/lab/screens/lab_command_row.h"
#include "features/lab/screens/terminal_view.h"
#include "lab_screen_fixture.h"
#include "support/test_main.h"

#include <QAbstractButton>
#include <QClipboard>
#include <QDialog>
#include <QLabel>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QScrollBar>
#include <QSignalSpy>
#include <QTabBar>
#include <QTest>
#include <QToolButton>
#include <cmath>

using namespace LabScreen;

namespace {

// Resizes the window until the terminal shows rows x cols, or as near as the window's
// smallest size allows; cellWidth is the view's column width in pixels.
void fitTerminalView(QWidget &window, const TerminalView &view, int rows, int cols, int cellWidth)
{
    const int lineHeight = int(std::lround(TerminalView::FontPixelSize * TerminalView::LineHeight));
    // One resize may miss, because the layout settles after the window has its new size. Each
    // round corrects by what is still missing: 3 columns short at 8 pixels a column widens the
    // window by 24, and a surplus gives a negative difference that shrinks it.
    for (int attempt = 0; attempt < 4; ++attempt) {
        if (view.rowsShown() == rows && view.columns() == cols)
            return;
        const QSize before = window.size();
        window.resize(before.width() + (cols - view.columns()) * cellWidth,
                      before.height() + (rows - view.rowsShown()) * lineHeight);
        QCoreApplication::processEvents();
        // An unchanged size means the window is at its smallest and further rounds would repeat
        // the same request. The caller gets the nearest size, so one that needs an exact size has
        // to check it.
        if (window.size() == before)
            return;
    }
}

// Gives the texts in the order findChildren returns the labels, so a test can compare a whole list
// at once and also notices a label too many.
QStringList labelTexts(QWidget *root, const QString &objectName)
{
    QStringList texts;
    for (QLabel *label : root->findChildren<QLabel *>(objectName))
        texts << label->text();
    return texts;
}

// The screen's dialog of that name once it shows, else null.
QDialog *shownDialog(LabTerminalScreen *screen, const QString &name)
{
    QDialog *found = screen->findChild<QDialog *>(name);
    return found && found->isVisible() ? found : nullptr;
}

} // namespace

// Qt Test calls a slot once per row of its _data companion, and each row builds a screen of its
// own. Rows can therefore be added or reordered without affecting one another.
class LabScreenTest : public QObject {
    Q_OBJECT
private Q_SLOTS:
    void initTestCase() { LabTest::useAppStyle(); }

    void startUp_data()
    {
        QTest::addColumn<QString>("server");     // "cloud", "local" or "none"
        QTest::addColumn<QString>("vmStatus");   // answer to "status": "" default, "fail", or a vm_status
        QTest::addColumn<bool>("startFails");
        QTest::addColumn<bool>("withTopology");
        QTest::addColumn<QString>("deploy");     // the proxy's deployment answer: "full" or what it lacks
        QTest::addColumn<QStringList>("calls");  // what reached the cloud before tear-down
        QTest::addColumn<QString>("status");     // the status line once settled
        QTest::addColumn<QString>("labTitle");   // empty: no lab recorded

        // The shortest way to a lab: the machine already runs, so one status question is followed
        // by the deployment.
        const QStringList deployed{QStringLiteral("status"), QStringLiteral("deploy_dual_labs")};
        const QString noLabId = QStringLiteral("⚠️ 雲端部署提示: the lab server did not name the deployed lab");
        // A local server needs no machine, so nothing reaches the cloud, the status line stays
        // empty and no lab is recorded.
        QTest::newRow("local preset") << "local" << "" << false << true << "full" << QStringList() << "" << "";
        // A failed status answer is not the end: the screen asks the lab server itself for its
        // system information and goes on to deploy once that succeeds.
        QTest::newRow("status fails, health passes")
            << "cloud" << "fail" << false << true << "full"
            << QStringList{"status", "GET /api/v0/system_information", "deploy_dual_labs"} << proxyModeText << "Lab_808";
        QTest::newRow("running") << "cloud" << "RUNNING" << false << true << "full" << deployed << proxyModeText
                                 << "Lab_808";
        // A stopped machine is started first. The answer to the start brings the address, and the
        // deployment comes after it.
        QTest::newRow("start gives an address")
            << "cloud" << "STOPPED" << false << true << "full"
            << QStringList{"status", "create_student_vm", "deploy_dual_labs"} << proxyModeText << "Lab_808";
        // When the machine cannot be started, the deployment must not be tried: the calls end at
        // create_student_vm.
        QTest::newRow("start fails") << "cloud" << "STOPPED" << true << true << "full"
                                     << QStringList{"status", "create_student_vm"}
                                     << "❌ 雲端專屬伺服器動態建立失敗，請稍後重試或聯絡管理員。" << "";
        // A running machine with nothing to upload. The status line is empty here, unlike the next
        // row, where the machine had to be started and the notice stays on the line.
        QTest::newRow("no topology") << "cloud" << "RUNNING" << false << false << "full" << QStringList{"status"} << ""
                                     << "";
        QTest::newRow("started, no topology")
            << "cloud" << "STOPPED" << false << false << "full" << QStringList{"status", "create_student_vm"}
            << "ℹ️ 考題由雲端服務直接調度拓撲，略過前端上傳。" << "";
        // Without a title in the answer the lab still counts as deployed and is recorded under a
        // default name, since its id is enough to work with.
        QTest::newRow("deployed without title") << "cloud" << "RUNNING" << false << true << "lab_title" << deployed
                                                << proxyModeText << "CCNA_Lab_808";
        // No lab named: nothing to open, and the tear-down must not address the collection.
        QTest::newRow("deployed without lab id") << "cloud" << "RUNNING" << false << true << "lab_id" << deployed
                                                 << noLabId << "";
        // An empty id is treated like an absent one: same message, and no lab recorded.
        QTest::newRow("deployed with an empty lab id") << "cloud" << "RUNNING" << false << true << "empty lab_id"
                                                       << deployed << noLabId << "";
        QTest::newRow("not configured") << "none" << "" << false << true << "full" << QStringList()
                                        << LabTerminalScreen::notConfiguredText << "";
    }
    // Turns the row into scripted answers, opens the screen, waits until it settles, then checks
    // calls, fields and widgets together. The last part closes the page, to see that a row without
    // a lab still gives the machine back.
    void startUp()
    {
        QFETCH(QString, server);
        QFETCH(QString, vmStatus);
        QFETCH(bool, startFails);
        QFETCH(bool, withTopology);
        QFETCH(QString, deploy);
        QFETCH(QStringList, calls);
        QFETCH(QString, status);
        QFETCH(QString, labTitle);

        // The answers are scripted between making the fixture and opening the screen, because
        // start-up sends its first request as soon as the screen runs.
        Fixture f;
        f.useClosedSsh();
        if (server == u"local")
            f.useServer(QStringLiteral("http://127.0.0.1:8000"));
        else if (server == u"none")
            f.useServer(QString());
        if (vmStatus == u"fail")
            f.cloud.setVmAnswer(QStringLiteral("status"), FakeResponse::json({{"success", false}}, 500));
        else if (!vmStatus.isEmpty())
            f.cloud.setVmAnswer(QStringLiteral("status"),
                                FakeResponse::json({{"success", true}, {"vm_status", toStd(vmStatus)}}));
        if (startFails)
            f.cloud.setVmAnswer(QStringLiteral("create_student_vm"), FakeResponse::json({{"success", false}}, 503));
        // Starts from a complete answer and takes one thing away. The column holds the name of the
        // JSON key to drop, so "lab_title" removes the title; "empty lab_id" keeps the key but
        // blanks its value.
        if (deploy != u"full") {
            Json answer = {{"success", true},
                           {"lab_id", "proxy-lab-1"},
                           {"lab_title", "Lab_808"},
                           {"node_map", {{"SW-1", {{"node_id", "n1"}, {"console_uuid", "u1"}}}}}};
            if (deploy == u"empty lab_id")
                answer["lab_id"] = "";
            else
                answer.erase(toStd(deploy));
            f.cloud.setVmAnswer(QStringLiteral("deploy_dual_labs"), FakeResponse::json(answer));
        }

        LabTerminalScreen *screen = f.open(lab808(withTopology));
        // Rows with an empty status have no text to wait for, so the server configuration is the
        // first sign that start-up has got going.
        QTRY_VERIFY(screen->_serverConfig.has_value());
        if (!status.isEmpty())
            QTRY_COMPARE_WITH_TIMEOUT(screen->_statusText, status, 10000);
        // The row with a running machine and no topology leaves the status line empty, so the log
        // line is the sign that start-up reached its end.
        if (server == u"cloud" && !withTopology)
            QTRY_VERIFY(f.log.contains(QStringLiteral("ℹ️ [LabTerminal] 考題由雲端服務直接調度拓撲，略過前端上傳。")));
        QCoreApplication::processEvents();
        // Compares the whole list, so a call too many fails as surely as a missing one or a wrong
        // order.
        QCOMPARE(f.calls(), calls);
        QVERIFY(!screen->_isBusy);
        QCOMPARE(screen->_labTitle.value_or(QString()), labTitle);
        // Id and title go together: a row that expects no title must not leave an id behind
        // either, since the tear-down would act on it.
        QCOMPARE(screen->_labId.has_value(), !labTitle.isEmpty());
        // The status line shows only while there is something to say.
        QCOMPARE(screen->findChild<QWidget *>(QStringLiteral("labStatusLine"))->isVisible(), !status.isEmpty());

        if (vmStatus == u"STOPPED" && !startFails) {
            // The address from the start answer replaces the configured server, taken with https
            // and treated as a cloud machine from then on.
            QCOMPARE(screen->_serverConfig->url, QStringLiteral("https://") + f.cloud.machineIp);
            QCOMPARE(screen->_serverConfig->preset, ServerPreset::gcp);
        }
        if (!labTitle.isEmpty()) {
            // The consoles were asked for on the host of the address in use.
            QCOMPARE(f.sshHosts, QStringList{LabTerminalScreen::hostOf(screen->_serverConfig->url)});
            QCOMPARE(f.sshHosts.first(), QStringLiteral("127.0.0.2"));
        }
        // Only a lab that can run is timed.
        QCOMPARE(screen->_countdownTimer != nullptr, server != u"none");
        if (server == u"none") {
            // Every terminal says at once that nothing can start; nothing is timed or graded.
            for (const QString &device : std::as_const(screen->_devices)) {
                QVERIFY(terminalText(*screen->_terminals.at(device)).contains(LabTerminalScreen::notConfiguredText));
                QCOMPARE(screen->_terminalLines.at(device).last(), LabTerminalScreen::notConfiguredText);
            }
            QVERIFY(!screen->findChild<QWidget *>(QStringLiteral("labTimeChip"))->isVisible());
            auto *grade = screen->findChild<QPushButton *>(QStringLiteral("labGradeButton"));
            QVERIFY(!grade->isEnabled());
            // The spy is in place before the clock moves, so a hand-in caused by the time running
            // out would be counted too. Thirty minutes go well past the twenty of the lab.
            QSignalSpy graded(screen, &LabTerminalScreen::graded);
            f.time.advance(std::chrono::minutes(30));
            // Asks for grading directly, past the disabled button: the refusal has to lie in the
            // method itself and not just in the widget.
            QCoro::waitFor(screen->_triggerGrading(false));
            QCOMPARE(graded.size(), 0);
            QVERIFY(!screen->_isLocked);
            // Still the full 1200 seconds after half an hour on the clock, because no countdown
            // was started.
            QCOMPARE(screen->_remainingSeconds, 20 * 60);

            // Typing and commands say why nothing will answer.
            TerminalView *view = screen->_terminals.at(QStringLiteral("SW-1"));
            view->textInput(QStringLiteral("en"));
            screen->_submitCommand(QStringLiteral("show run"));
            QVERIFY(terminalText(*view).contains(LabTerminalScreen::notConfiguredText));
            // The text that asks for patience would promise a server that is not coming, so it
            // must not appear in this state.
            QVERIFY(!terminalText(*view).contains(QStringLiteral("請稍候")));
            QCOMPARE(screen->_terminalLines.at(QStringLiteral("SW-1")).last(), LabTerminalScreen::notConfiguredText);
        }

        // Taken after start-up has settled, so the one request added by the close can be told
        // apart. Rows with a lab send more on closing; the tear-down test checks those.
        const int before = f.cloud.peer().requestCount();
        f.navigator->pop();
        flushDeletes();
        if (labTitle.isEmpty()) {
            // Nothing deployed: the machine is released at once, also for a local server.
            QTRY_COMPARE(f.cloud.peer().requestCount(), before + 1);
            QCOMPARE(f.calls().last(), QStringLiteral("delete_student_vm"));
        }
    }

    void tearDown_data()
    {
        QTest::addColumn<QString>("closeDuring"); // "", "start" or "deploy"
        QTest::addColumn<bool>("signsIn");
        QTest::addColumn<QStringList>("after");   // calls from the close on

        // The lab is stopped before it is deleted, and the machine goes last because the lab
        // server runs on it.
        const QStringList release{"POST /api/v0/authenticate", "PUT /api/v0/labs/proxy-lab-1/stop",
                                  "DELETE /api/v0/labs/proxy-lab-1", "delete_student_vm"};
        QTest::newRow("after a deployment") << "" << true << release;
        // Without a token the lab can be neither stopped nor deleted. The machine must be released
        // all the same.
        QTest::newRow("no token") << "" << false << QStringList{"POST /api/v0/authenticate", "delete_student_vm"};
        // Two releases: one when the page closes, and a second once the late answer reports a
        // machine that came up after the first.
        QTest::newRow("closed during the machine start")
            << "start" << true << QStringList{"delete_student_vm", "delete_student_vm"};
        // The close releases the machine at once, not knowing of a lab. When the deployment's
        // answer then names one, the full release follows.
        QTest::newRow("closed during the deployment") << "deploy" << true << QStringList{"delete_student_vm"} + release;
    }
    void tearDown()
    {
        QFETCH(QString, closeDuring);
        QFETCH(bool, signsIn);
        QFETCH(QStringList, after);

        Fixture f;
        f.useClosedSsh();
        // The fixture has already built its API service from the earlier password, so changing the
        // cloud's makes the sign-in fail.
        if (!signsIn)
            f.cloud.adminPassword = QStringLiteral("another password");
        if (closeDuring == u"start") {
            f.cloud.setVmAnswer(QStringLiteral("status"), FakeResponse::json({{"success", true}, {"vm_status", "STOPPED"}}));
            // A stream answer stays open until the test finishes it. The start request is
            // therefore still waiting for its reply when the page closes.
            f.cloud.setVmAnswer(QStringLiteral("create_student_vm"), FakeResponse::stream("application/json"));
        } else if (closeDuring == u"deploy") {
            f.cloud.setVmAnswer(QStringLiteral("deploy_dual_labs"), FakeResponse::stream("application/json"));
        }
        LabTerminalScreen *screen = f.open(lab808());
        // Without an early close the test waits for the running lab. Otherwise one open stream
        // shows that the request has arrived and is hanging, which is the moment to close.
        if (closeDuring.isEmpty())
            QTRY_COMPARE_WITH_TIMEOUT(screen->_statusText, proxyModeText, 10000);
        else
            QTRY_COMPARE(f.cloud.peer().streams().size(), 1);
        // The hanging request is already counted here, so the expected lists begin with the first
        // call made by the close.
        const int before = f.calls().size();

        f.navigator->pop();
        flushDeletes();
        if (!closeDuring.isEmpty()) {
            // The tear-down's release goes first; then the late answer arrives.
            QTRY_COMPARE(f.calls().size(), before + 1);
            // The answer is sent only after the page is gone, so what handles it must not depend
            // on the deleted screen.
            FakeStream *stream = f.cloud.peer().streams().first();
            if (closeDuring == u"start")
                stream->send(dumpJson({{"success", true}, {"ip", "198.51.100.9"}}));
            else
                stream->send(dumpJson({{"success", true}, {"lab_id", "proxy-lab-1"}, {"lab_title", "Lab_808"}}));
            stream->finish();
        }
        QTRY_COMPARE(f.calls().mid(before), after);
        // Nothing more follows: no console opened after the close.
        QTest::qWait(50);
        // Compared a second time after a pause, because the wait above is satisfied as soon as the
        // list matches once and would miss a call that comes later.
        QCOMPARE(f.calls().mid(before), after);
        // In the rows closed early, no console may have been asked for; the others opened theirs
        // before the close.
        QVERIFY(f.sshHosts.isEmpty() || closeDuring.isEmpty());
    }

    // Leaving the app with a lab open: the event loop ends before the page is deleted,
    // so the lab is released as the loop ends and the host waits a bounded time for it.
    // The billed machine goes first: a lab server that never answers cannot keep it.
    void quitReleasesLab_data()
    {
        QTest::addColumn<QString>("silent"); // the call that never answers; empty: none
        QTest::addColumn<QStringList>("sent"); // what reached the cloud by the end of the wait
        // The order differs from an ordinary close, where the machine goes last: here it goes
        // first, because the time left may end before the lab server has answered.
        const QStringList release{"delete_student_vm", "POST /api/v0/authenticate", "PUT /api/v0/labs/proxy-lab-1/stop",
                                  "DELETE /api/v0/labs/proxy-lab-1"};
        QTest::newRow("the cloud answers") << QString() << release;
        // The calls follow one another, so a hanging one holds back the rest: one call is out when
        // the machine release hangs, two when the sign-in does.
        QTest::newRow("the machine release hangs") << "delete_student_vm" << release.mid(0, 1);
        QTest::newRow("the lab server never answers") << "authenticate" << release.mid(0, 2);
    }
    void quitReleasesLab()
    {
        QFETCH(QString, silent);
        QFETCH(QStringList, sent);
        Fixture f;
        f.useClosedSsh();
        // Can be set before the screen opens, since start-up uses neither of these two calls and
        // so runs through as usual.
        if (silent == u"delete_student_vm")
            f.cloud.setVmAnswer(silent, FakeResponse::stream("application/json"));
        else if (silent == u"authenticate")
            f.cloud.peer().on("POST", QStringLiteral("/api/v0/authenticate"), FakeResponse::stream("application/json"));
        LabTerminalScreen *screen = f.open(lab808());
        QTRY_COMPARE_WITH_TIMEOUT(screen->_statusText, proxyModeText, 10000);
        const int before = f.calls().size();

        // Nothing left of earlier pages: their work ends first, however slow the machine.
        QVERIFY(QuitWork::finish(std::chrono::seconds(60)));
        // Emits the application's signal by name, without ending the event loop. What is connected
        // to it runs as on a real quit, and the test can go on to watch the result.
        QVERIFY(QMetaObject::invokeMethod(QCoreApplication::instance(), "aboutToQuit"));
        QCOMPARE(QuitWork::pending(), 1);
        if (silent.isEmpty()) {
            QVERIFY(QuitWork::finish(std::chrono::seconds(10)));
        } else {
            // The wait for the silent peer ends at its bound; what went first was sent.
            QTRY_COMPARE(f.cloud.peer().streams().size(), 1);
            // False means the wait reached its bound with work still open. The work itself is not
            // dropped: it stays pending and goes on when the answer comes.
            QVERIFY(!QuitWork::finish(std::chrono::milliseconds(200)));
            QCOMPARE(QuitWork::pending(), 1);
            QCOMPARE(f.calls().mid(before), sent);
            FakeStream *stream = f.cloud.peer().streams().first();
            // Each call gets the kind of answer it expects: a bare JSON string as the token for
            // the sign-in, an object for the machine release.
            stream->send(silent == u"authenticate" ? QByteArray("\"token-late\"") : dumpJson({{"success", true}}));
            stream->finish();
            QTRY_COMPARE(QuitWork::pending(), 0);
        }
        const QStringList release{"delete_student_vm", "POST /api/v0/authenticate", "PUT /api/v0/labs/proxy-lab-1/stop",
                                  "DELETE /api/v0/labs/proxy-lab-1"};
        // Whatever was held back, the complete release has been sent in the end, once and in the
        // same order.
        QCOMPARE(f.calls().mid(before), release);

        // Released once: the page's later deletion sends nothing more.
        f.navigator->pop();
        flushDeletes();
        QTest::qWait(50);
        QCOMPARE(f.calls().mid(before), release);
    }

    void appendOutput_data()
    {
        QTest::addColumn<QStringList>("chunks");
        QTest::addColumn<QStringList>("tail"); // the transcript's last lines
        QTest::addColumn<int>("count");        // transcript length; -1: banner plus tail
        QTest::addColumn<QString>("prompt");

        QString many;
        for (int n = 1; n <= 600; ++n)
            many += QStringLiteral("line %1\r\n").arg(n);
        QTest::newRow("600 lines keep the last 500")
            << QStringList{many} << QStringList{"line 101", "line 102"} << 500 << "";
        // Both lines begin with a prompt, and the later one, R1(config-if)#, is the one kept.
        QTest::newRow("last prompt wins")
            << QStringList{"R1(config)#interface g0/0\r\nR1(config-if)#"}
            << QStringList{"R1(config)#interface g0/0", "R1(config-if)#"} << -1 << "R1(config-if)#";
        // The first chunk ends in the middle of a word. It must be joined with the second into one
        // line, and the prompt is the part up to the #, without the command.
        QTest::newRow("a line over two chunks") << QStringList{"R1#show ver", "sion\r\nCisco IOS\r\n"}
                                                << QStringList{"R1#show version", "Cisco IOS"} << -1 << "R1#";
        // A carriage return alone also ends a line, so this gives three lines and not one
        // overwritten line.
        QTest::newRow("lone carriage returns") << QStringList{"abc\rdef\r", "ghi"} << QStringList{"abc", "def", "ghi"}
                                               << -1 << "";
        // The line feed that opens the second chunk belongs to the carriage return that closed the
        // first. Taken as a line end of its own, it would leave an empty line between abc and def.
        QTest::newRow("line end split after its CR")
            << QStringList{"abc\r", "\ndef"} << QStringList{"abc", "def"} << -1 << "";
        // Empty output adds nothing, not even a blank line: the transcript stays at the 7 banner
        // lines.
        QTest::newRow("empty chunk") << QStringList{QString()} << QStringList() << 7 << "";
    }
    // Feeds the chunks straight into a bare screen that is never pushed on a navigator, then
    // compares three results: the transcript, the remembered prompt and the text in the terminal.
    void appendOutput()
    {
        QFETCH(QStringList, chunks);
        QFETCH(QStringList, tail);
        QFETCH(int, count);
        QFETCH(QString, prompt);

        AppContext context;
        PracticalLabQuestion lab;
        lab.devices = {QStringLiteral("R1")};
        LabTerminalScreen screen(context, lab, 20);
        const QString device = QStringLiteral("R1");
        for (const QString &chunk : chunks)
            screen._appendTerminalOutput(device, chunk);
        const QStringList lines = screen._terminalLines.at(device);
        // In the capped row the banner has been pushed out, so tail is compared with the first two
        // lines kept, and the newest line is checked separately.
        if (count == 500) {
            QCOMPARE(lines.size(), 500);
            QCOMPARE(lines.mid(0, 2), tail);
            QCOMPARE(lines.last(), QStringLiteral("line 600"));
        } else {
            // For -1 the length is the banner plus the tail: the row split over two chunks gives 7
            // + 2 = 9.
            const int expected = count < 0 ? 7 + int(tail.size()) : count;
            QCOMPARE(lines.size(), expected);
            QCOMPARE(lines.mid(0, 7), LabTerminalScreen::bannerLines(device));
            QCOMPARE(lines.mid(7), tail);
        }
        const auto found = screen._prompts.find(device);
        // A device that has shown no prompt has no entry in the map, which counts as an empty
        // prompt here.
        QCOMPARE(found == screen._prompts.end() ? QString() : found->second, prompt);
        // In the terminal every line end became "\r\n": each line on its own row.
        const QString shown = terminalText(*screen._terminals.at(device));
        for (const QString &line : std::as_const(tail))
            QVERIFY2(shown.contains(line), qPrintable(line));
    }

    // Device output that crashed the emulator, answered by the console proxy to the
    // Return key while the user resizes the window.
    void hostileOutput_data() { LabTest::hostileOutputRows(); }
    // Plays a row's steps, where one without bytes is a resize and the others are output. After
    // each step the cursor must lie inside the grid; the final screen, and for some rows the
    // copied text, is compared at the end.
    void hostileOutput()
    {
        QFETCH(QList<LabTest::OutputStep>, steps);
        QFETCH(LabTest::Shown, shown);
        Fixture f;
        f.useClosedSsh();
        LabTerminalScreen *screen = f.open(lab808());
        QTRY_COMPARE_WITH_TIMEOUT(screen->_statusText, proxyModeText, 10000);
        // The Return key sits on the auxiliary keyboard, which has to be opened before a mouse
        // click can reach it.
        QTest::mouseClick(screen->findChild<QToolButton *>(QStringLiteral("labAuxToggle")), Qt::LeftButton);
        auto *returnKey = screen->findChild<QAbstractButton *>(QStringLiteral("auxReturn"));
        QVERIFY(returnKey && returnKey->isVisible());
        TerminalView *view = screen->_terminals.at(QStringLiteral("SW-1"));
        const int cellWidth = view->viewport()->width() / view->columns();
        fitTerminalView(f.window, *view, 40, 120, cellWidth);
        // fitTerminalView settles for the nearest size, so the exact start of 40 by 120 is checked
        // before the steps build on it.
        QCOMPARE(view->rowsShown(), 40);
        QCOMPARE(view->columns(), 120);

        for (const LabTest::OutputStep &step : std::as_const(steps)) {
            if (step.bytes.isEmpty()) {
                fitTerminalView(f.window, *view, step.rows, step.cols, cellWidth);
            } else {
                // The Return key sends a command without text, so the step's bytes are stored as
                // the answer to exactly that.
                f.cloud.commandOutputs.insert(QString(), QString::fromUtf8(step.bytes));
                QTest::mouseClick(returnKey, Qt::LeftButton);
                // The next step may resize or replace the answer, so the current one has to be
                // through first.
                QTRY_VERIFY(!screen->_isCommandPending);
            }
            QVERIFY(LabTest::cursorOnScreen(view->terminal()));
        }
        LabTest::compareShown(view->terminal(), shown);
        // A failed comparison inside the helper returns from the helper alone, so the failure is
        // asked for here before going on. Rows without an expected copy end at this point too.
        if (QTest::currentTestFailed() || !shown.copied)
            return;
        // Copied the way a person does: a drag over the lines, then Ctrl+Shift+C.
        const int start = LabTest::tailStart(view->terminal(), shown);
        // The scroll bar's value is the first line on view. Subtracting it turns a line number of
        // the whole buffer into a row of the viewport.
        const int top = view->verticalScrollBar()->value();
        const int lineHeight = view->viewport()->height() / view->rowsShown();
        // Aims one pixel into the column and at the middle of the row, away from the edges where
        // rounding could pick a neighbour. With rows 20 pixels high, the third row on view gives 2
        // x 20 + 10 = 50.
        auto at = [&](int line, int col) { return QPoint(col * cellWidth + 1, (line - top) * lineHeight + lineHeight / 2); };
        const QPoint from = at(start, 0);
        const QPoint to = at(start + int(shown.tail.size()) - 1, view->columns() - 1);
        QTest::mousePress(view->viewport(), Qt::LeftButton, {}, from);
        // Built by hand so that it names the left button as held down while no button caused the
        // event: that is how a view tells a drag from a plain move.
        QMouseEvent move(QEvent::MouseMove, QPointF(to), view->viewport()->mapToGlobal(QPointF(to)), Qt::NoButton,
                         Qt::LeftButton, Qt::NoModifier);
        QApplication::sendEvent(view->viewport(), &move);
        QTest::mouseRelease(view->viewport(), Qt::LeftButton, {}, to);
        QTest::keyClick(view, Qt::Key_C, Qt::ControlModifier | Qt::ShiftModifier);
        QCOMPARE(QGuiApplication::clipboard()->text(), *shown.copied);
    }

    void banners()
    {
        AppContext context;
        PracticalLabQuestion lab;
        lab.devices = {QStringLiteral("SW-1"), QStringLiteral("R1")};
        LabTerminalScreen screen(context, lab, 20);
        // The third banner line names the kind of device. SW-1 is shown as a switch and R1 as a
        // router, although the lab gives nothing but their names.
        QCOMPARE(screen._terminalLines.at(QStringLiteral("SW-1")).at(2),
                 QStringLiteral(" Device: SW-1 [Cisco Switch (IOL-L2)]"));
        QCOMPARE(screen._terminalLines.at(QStringLiteral("R1")).at(2), QStringLiteral(" Device: R1 [Cisco Router (IOL-XE)]"));
        QCOMPARE(screen._terminalLines.at(QStringLiteral("R1")).first(), QString(64, QLatin1Char('=')));
        QVERIFY(terminalText(*screen._terminals.at(QStringLiteral("R1"))).contains(QStringLiteral("請靜候伺服器指派外部 IP")));
    }

    // Input before the server is ready must be answered with a notice, while input on a locked
    // screen must leave no trace.
    void notReadyAndLocked()
    {
        AppContext context;
        LabTerminalScreen screen(context, lab808(), 20);
        TerminalView *view = screen._terminals.at(QStringLiteral("SW-1"));
        view->textInput(QStringLiteral("s"));
        QVERIFY(terminalText(*view).contains(QStringLiteral("伺服器與真實設備開機中")));
        // Counted after the typed key, so the one line added below belongs to the auxiliary key,
        // whose notice is also kept in the transcript.
        const int before = screen._terminalLines.at(QStringLiteral("SW-1")).size();
        screen.findChild<LabAuxKeyboard *>()->keys().first()->click();
        QCOMPARE(terminalText(*view).count(QStringLiteral("專屬雲端伺服器正在啟動部署中")), 1);
        QCOMPARE(screen._terminalLines.at(QStringLiteral("SW-1")).size(), before + 1);

        // Compares the whole terminal text before and after, so neither an echo nor a notice may
        // appear. Typing and commands are tried separately because they come in by different
        // methods.
        screen._setLocked(true);
        const QString shown = terminalText(*view);
        view->textInput(QStringLiteral("x"));
        screen._submitCommand(QStringLiteral("show run"));
        QCOMPARE(terminalText(*view), shown);
        QVERIFY(!screen._commandController->field()->isEnabled());
    }

    void noDevices()
    {
        Fixture f;
        PracticalLabQuestion lab = lab808();
        lab.devices.clear();
        f.useClosedSsh();
        LabTerminalScreen *screen = f.open(lab);
        QVERIFY(screen->findChild<QLabel *>(QStringLiteral("lab_no_devices"))->isVisible());
        QVERIFY(!screen->_tabController->isVisible());
        QVERIFY(!screen->findChild<QToolButton *>(QStringLiteral("labCopyLogButton"))->isEnabled());
        // With no device there is no current terminal to send to or copy from. Both calls have to
        // return quietly, and start-up still goes on to its normal end.
        screen->_submitCommand(QStringLiteral("show run"));
        screen->_copyCurrentTerminalLog();
        QTRY_COMPARE_WITH_TIMEOUT(screen->_statusText, proxyModeText, 10000);
    }

    void taskDialog_data()
    {
        QTest::addColumn<bool>("english");
        QTest::addColumn<bool>("chinese");
        QTest::addColumn<QStringList>("tasks");
        // The bullet is a label of its own, so one task gives two entries. The fallback to grading
        // rules puts bullet, device and description into a single label.
        QTest::newRow("English tasks win") << true << true << QStringList{"• ", "Create VLAN 10 on SW-1"};
        QTest::newRow("Chinese tasks") << false << true << QStringList{"• ", "在 SW-1 建立 VLAN 10", "• ", "設定 Trunk"};
        QTest::newRow("rules without tasks") << false << false << QStringList{"• [SW-1] VLAN 10 exists"};
    }
    void taskDialog()
    {
        QFETCH(bool, english);
        QFETCH(bool, chinese);
        QFETCH(QStringList, tasks);
        Fixture f;
        f.useServer(QStringLiteral("http://127.0.0.1:8000"));
        PracticalLabQuestion lab = lab808();
        if (english)
            lab.taskInstructionsEnglish = QStringList{QStringLiteral("Create VLAN 10 on SW-1")};
        if (!chinese)
            lab.taskInstructions.clear();
        // The rule is present in every row, but shows up just where both task lists are missing.
        // In the other two it must stay out of the dialog.
        LabGradingRule rule;
        rule.targetNode = QStringLiteral("SW-1");
        rule.description = QStringLiteral("VLAN 10 exists");
        lab.gradingRules = {rule};
        // Ten minutes in place of the default twenty, so the heading proves that it takes its
        // number from this run.
        LabTerminalScreen *screen = f.open(lab, 10);
        QTest::mouseClick(screen->findChild<QToolButton *>(QStringLiteral("labTaskButton")), Qt::LeftButton);
        QDialog *dialog = nullptr;
        QTRY_VERIFY((dialog = shownDialog(screen, QStringLiteral("labTaskDialog"))));
        QCOMPARE(labelTexts(dialog, QStringLiteral("labTaskHeading")),
                 QStringList{"請在 10 分鐘內依序完成以下項目 (Tasks to Complete)："});
        QStringList shown;
        for (QLabel *label : dialog->findChildren<QLabel *>()) {
            // Picks task labels by name and bullets by their text, which leaves headings and notes
            // out and keeps the order on the page.
            if (label->objectName() == u"labTask" || label->text() == u"• ")
                shown << label->text();
        }
        QCOMPARE(shown, tasks);
        QVERIFY(dialog->findChild<QWidget *>(QStringLiteral("labTopologyNotes")));
        QTest::keyClick(dialog, Qt::Key_Return);
        // findChild also finds hidden dialogs, so this waits until the dialog has been destroyed
        // and not merely closed.
        QTRY_VERIFY(!screen->findChild<QDialog *>(QStringLiteral("labTaskDialog")));
    }

    void accessDialog_data()
    {
        // The role travels through the table as an int and is turned back into UserRole in the
        // test.
        QTest::addColumn<int>("role");
        QTest::addColumn<bool>("withUuid");
        QTest::addColumn<QString>("command"); // empty: no outside-client panel
        QTest::newRow("viewer") << int(UserRole::viewer) << true << "";
        QTest::newRow("administrator, console id") << int(UserRole::admin) << true << "connect uuid-r2";
        QTest::newRow("internal tester, no console id")
            << int(UserRole::internalTester) << false << "open \"/Lab_808/R2/0\"";
    }
    void accessDialog()
    {
        QFETCH(int, role);
        QFETCH(bool, withUuid);
        QFETCH(QString, command);
        Fixture f;
        f.useServer(QStringLiteral("http://127.0.0.1:8000"));
        f.setRole(UserRole(role));
        PracticalLabQuestion lab = lab808();
        lab.devices = {QStringLiteral("R1"), QStringLiteral("R2")};
        LabTerminalScreen *screen = f.open(lab);
        QCOMPARE(screen->findChild<QToolButton *>(QStringLiteral("labDebugLogButton"))->isVisible(), !command.isEmpty());
        // Sets by hand what a deployment would have recorded, so the dialog can be tested without
        // running one. The local server used above keeps start-up from asking for a machine.
        screen->_serverConfig = CmlServerConfig{QStringLiteral("s"), f.cloud.serverUrl(), std::nullopt, ServerPreset::gcp};
        screen->_labId = QStringLiteral("lab-1");
        screen->_labTitle = QStringLiteral("Lab_808");
        Json r2 = withUuid ? Json{{"node_id", "n2"}, {"console_uuid", "uuid-r2"}} : Json{{"node_id", "n2"}};
        screen->_nodeMap = Json{{"R1", {{"node_id", "n1"}, {"console_uuid", "uuid-r1"}}}, {"R2", r2}};
        // Makes R2 the current device, so the badge and the direct command must follow the tab and
        // not simply take the first device.
        screen->_tabController->setCurrentIndex(1);

        // Shown once a lab is deployed; the fields were set by hand here.
        screen->findChild<QToolButton *>(QStringLiteral("labAccessButton"))->click();
        QDialog *dialog = nullptr;
        QTRY_VERIFY((dialog = shownDialog(screen, QStringLiteral("labAccessDialog"))));
        QCOMPARE(dialog->width(), 580);
        QWidget *r1 = dialog->findChild<QWidget *>(QStringLiteral("labDeviceCard_0"));
        QWidget *r2Card = dialog->findChild<QWidget *>(QStringLiteral("labDeviceCard_1"));
        QVERIFY(r2Card->findChild<QLabel *>(QStringLiteral("labCurrentBadge")));
        QVERIFY(!r1->findChild<QLabel *>(QStringLiteral("labCurrentBadge")));
        // The current device offers no button to switch to itself.
        QVERIFY(!r2Card->findChild<QPushButton *>(QStringLiteral("labSwitchDevice")));

        auto *panel = dialog->findChild<QWidget *>(QStringLiteral("labOutsideClientPanel"));
        QCOMPARE(panel != nullptr, !command.isEmpty());
        // Exactly one of the two panels is there: connection details for the administrator and the
        // internal tester, the safety notice for the viewer.
        QCOMPARE(dialog->findChild<QWidget *>(QStringLiteral("labSafetyPanel")) != nullptr, command.isEmpty());
        if (panel) {
            QCOMPARE(labelTexts(panel, QStringLiteral("labOutsideHost")), QStringList{"• 伺服器 IP (Host)：127.0.0.2"});
            QCOMPARE(labelTexts(panel, QStringLiteral("labOutsideCommand")),
                     QStringList{"連上後於 consoles> 輸入直連當前設備 (R2)：\n" + command});
            QCOMPARE(panel->findChild<QLabel *>(QStringLiteral("labUuidNote")) != nullptr, withUuid);
            // The copied text holds host, port, user name and command, and must match as a whole.
            // A password slipping into it would fail here.
            panel->findChild<QToolButton *>(QStringLiteral("labCopyPutty"))->click();
            QCOMPARE(QGuiApplication::clipboard()->text(),
                     "Host: 127.0.0.2\nPort: 22\nUsername: " + CmlApiService::buildConfig().adminUser
                         + "\nDirect Command: " + command);
            QCOMPARE(SnackBar::current(f.navigator)->text(), QStringLiteral("已複製 PuTTY 連線資訊到剪貼簿！"));
        }
        // The lab server's password shows nowhere.
        for (QLabel *label : dialog->findChildren<QLabel *>())
            QVERIFY(!label->text().contains(f.cloud.adminPassword));

        // Switching from a card does two things: it selects that device's tab and closes the
        // dialog.
        r1->findChild<QPushButton *>(QStringLiteral("labSwitchDevice"))->click();
        QCOMPARE(screen->_tabController->currentIndex(), 0);
        QTRY_VERIFY(!screen->findChild<QDialog *>(QStringLiteral("labAccessDialog")));
    }

    void debugLogDialog()
    {
        Fixture f;
        f.useServer(QStringLiteral("http://127.0.0.1:8000"));
        f.setRole(UserRole::admin);
        LabTerminalScreen *screen = f.open(lab808());
        LogService::log(QStringLiteral("deploy step one"));
        QTest::mouseClick(screen->findChild<QToolButton *>(QStringLiteral("labDebugLogButton")), Qt::LeftButton);
        QDialog *dialog = nullptr;
        QTRY_VERIFY((dialog = shownDialog(screen, QStringLiteral("labDebugLogDialog"))));
        auto *text = dialog->findChild<QPlainTextEdit *>(QStringLiteral("labDebugLogText"));
        QVERIFY(text->toPlainText().contains(QStringLiteral("deploy step one")));
        dialog->findChild<QPushButton *>(QStringLiteral("labCopyLog"))->click();
        QCOMPARE(QGuiApplication::clipboard()->text(), LogService::getLogs());

        // Clearing the log replaces the dialog with a new one. The guarded pointer turns null when
        // the old dialog is destroyed, where the plain pointer would be left dangling.
        QPointer<QDialog> first(dialog);
        dialog->findChild<QPushButton *>(QStringLiteral("labClearLog"))->click();
        QTRY_VERIFY(!first);
        QTRY_VERIFY((dialog = shownDialog(screen, QStringLiteral("labDebugLogDialog"))));
        // The new dialog shows a notice in place of an empty page, and the check after it makes
        // sure that the log itself was emptied too.
        QCOMPARE(dialog->findChild<QPlainTextEdit *>(QStringLiteral("labDebugLogText"))->toPlainText(),
                 QStringLiteral("目前尚無偵錯日誌紀錄"));
        QVERIFY(LogService::getLogs().isEmpty());
        dialog->findChild<QPushButton *>(QStringLiteral("labDebugLogClose"))->click();
        QTRY_VERIFY(!screen->findChild<QDialog *>(QStringLiteral("labDebugLogDialog")));
    }
};

SIMTRIAL_TEST_SUITE(LabScreenTest);
#include "lab_screen_test.moc"
