/*
 * Runs a lab page through grading on a clock that the test moves by hand, with fake servers in
 * place of the lab cloud and Gemini. A test builds a Fixture, chooses how the servers answer,
 * opens the page, and then presses the grade button or lets the time run out. Outputs are
 * collected first, then scored into a report, shown in a dialog, and from there optionally
 * reviewed in a bottom sheet. The secure store and the Gemini address are process-wide, so they
 * are swapped and put back around each test. Most checks poll, because collection and grading
 * finish through the event loop.
 */
#include "../lab_terminal/lab_test_util.h"
#include "core/errors.h"
#include "core/secure_store.h"
#include "core/ui/bottom_sheet.h"
#include "core/ui/result_latch.h"
#include "features/lab/services/lab_grading_service.h"
#include "lab_screen_fixture.h"
#include "services/api_key_service.h"
#include "support/fake_gemini.h"
#include "support/test_main.h"

#include <QClipboard>
#include <QDialog>
#include <QLabel>
#include <QPlainTextEdit>
#include <QProgressBar>
#include <QPushButton>
#include <QSignalSpy>
#include <QTest>
#include <QToolButton>

using namespace LabScreen;
using namespace std::chrono_literals;

namespace {

// Pages opened against this address have no lab id, so grading them sends no console command, as
// collectionWithoutLab checks. That keeps the clock and sheet tests free of collection traffic.
const QString kLocalServer = QStringLiteral("http://127.0.0.1:8000");

QString chipText(LabTerminalScreen *screen)
{
    return screen->findChild<QLabel *>(QStringLiteral("labTimeText"))->text();
}

// The look is read from a dynamic property. If the property was never set, toString() gives an
// empty string and the chip counts as not warning.
bool chipWarns(LabTerminalScreen *screen)
{
    return screen->findChild<QWidget *>(QStringLiteral("labTimeChip"))->property("tone").toString() == QStringLiteral("danger");
}

// Looks the dialog up again on each call, so QTRY_VERIFY can poll it until the report is on
// screen, and a check after closing does not hold an old pointer.
QDialog *reportDialog(LabTerminalScreen *screen) { return visibleDialog(screen, QStringLiteral("labReportDialog")); }

// Builds one step worth a fixed 20 points, so a score in these tests is twenty times the number of
// steps passed: two passes out of three give 40. Leaving out the fallback means the step has no
// second command to try.
LabVerificationStep step(const QString &node, const QString &command, const QString &pattern,
                         std::optional<QString> fallback = std::nullopt)
{
    LabVerificationStep s;
    s.targetNode = node;
    s.command = command;
    s.fallbackCommand = std::move(fallback);
    s.checkPattern = LabCheckPattern(pattern);
    s.remediationHelp = QStringLiteral("fix ") + command;
    s.points = 20;
    return s;
}

// Bodies of the console commands the cloud got, as "node: command".
QStringList consoleCommands(const FakeLabCloud &cloud)
{
    // Keeps the order of arrival, which the collection test compares exactly. Requests with
    // another action, or with none, are skipped, so the calls that start the lab do not disturb
    // the list.
    QStringList sent;
    for (const Json &body : cloud.vmRequests()) {
        if (body.value("action", "") == "send_console_command")
            sent << toQString(body.value("node_label", "")) + QStringLiteral(": ") + toQString(body.value("command", ""));
    }
    return sent;
}

} // namespace

// Holds the store that was installed before a test in m_previousStore, so that init and cleanup
// work as a pair around each test function and each data row.
class LabGradingScreenTest : public QObject {
    Q_OBJECT
    std::shared_ptr<SecureStore> m_previousStore;

private Q_SLOTS:
    void initTestCase() { LabTest::useAppStyle(); }
    // setInstance hands back the store it replaces. Keeping that value is what lets cleanup
    // restore it, even when a test has installed a further store of its own in between.
    void init() { m_previousStore = SecureStore::setInstance(std::make_shared<MemorySecureStore>()); }
    void cleanup()
    {
        SecureStore::setInstance(m_previousStore);
        // The AI tests point this address at a FakeGemini that lives on their stack and is gone by
        // now, so the setting must not outlive them.
        LabGradingService::setGeminiApiUrl({});
    }

    // Minutes are not carried over into hours: 7200 s is 120 minutes and shows as 120:00. The odd
    // row checks both parts at once, since 605 = 10 × 60 + 5.
    void timerText_data()
    {
        QTest::addColumn<int>("seconds");
        QTest::addColumn<QString>("text");
        QTest::newRow("zero") << 0 << "00:00";
        QTest::newRow("one minute") << 60 << "01:00";
        QTest::newRow("warning edge") << 299 << "04:59";
        QTest::newRow("two hours") << 7200 << "120:00";
        QTest::newRow("odd") << 605 << "10:05";
    }
    void timerText()
    {
        QFETCH(int, seconds);
        QFETCH(QString, text);
        QCOMPARE(LabTerminalScreen::_formatTimer(seconds), text);
    }

    // The chip's start and its look on either side of five minutes.
    void chip_data()
    {
        QTest::addColumn<int>("minutes");
        QTest::addColumn<int>("ticks");
        QTest::addColumn<QString>("text");
        QTest::addColumn<bool>("warning");
        // A one-minute lab starts below the five-minute limit, so the chip must warn before the
        // clock has ticked at all.
        QTest::newRow("1 minute") << 1 << 0 << "01:00" << true;
        QTest::newRow("120 minutes") << 120 << 0 << "120:00" << false;
        // These two rows pin the limit as strictly below 300 s: five minutes is 300 s and looks
        // normal, and one tick later 299 s warns.
        QTest::newRow("300 s left") << 5 << 0 << "05:00" << false;
        QTest::newRow("299 s left") << 5 << 1 << "04:59" << true;
    }
    void chip()
    {
        QFETCH(int, minutes);
        QFETCH(int, ticks);
        QFETCH(QString, text);
        QFETCH(bool, warning);
        Fixture f;
        f.useServer(kLocalServer);
        LabTerminalScreen *screen = f.open(lab808(), minutes);
        // Time moves in single seconds, as on a real clock. With 0 ticks the loop does nothing and
        // the chip is checked as it was when the page opened.
        for (int i = 0; i < ticks; ++i)
            f.time.advance(1s);
        QCOMPARE(chipText(screen), text);
        QCOMPARE(chipWarns(screen), warning);
    }

    // 00:00 shows for a second; then the lab is graded with every second counted.
    void timeRunsOut()
    {
        Fixture f;
        f.useServer(kLocalServer);
        LabTerminalScreen *screen = f.open(lab808(), 1);
        // The spy must exist before the clock moves, or a signal sent during advance() would go
        // uncounted.
        QSignalSpy graded(screen, &LabTerminalScreen::graded);
        // Sixty ticks take a one-minute lab from 01:00 to 00:00 without grading it. The 61st tick
        // is the one that locks the page and starts the grading.
        f.time.advance(60s);
        QCOMPARE(chipText(screen), QStringLiteral("00:00"));
        QCOMPARE(graded.size(), 0);
        QVERIFY(!screen->_isLocked);
        f.time.advance(1s);
        QVERIFY(screen->_isLocked);
        QTRY_COMPARE(graded.size(), 1);
        // The second spent showing 00:00 is not charged: 61 s have passed, but the time spent
        // stays at the lab's full 60 s, in the page and in the report alike.
        QCOMPARE(screen->_secondsSpent, 60);
        QCOMPARE(screen->_lastReport->timeSpentSeconds, 60);
        QTRY_VERIFY(reportDialog(screen));
        QCOMPARE(labelText(reportDialog(screen), QStringLiteral("labReportTimeUp")),
                 QStringLiteral("⏰ 1 分鐘考試時間已到，系統已自動交卷評分。"));
        QCOMPARE(labelText(reportDialog(screen), QStringLiteral("labReportTime")), QStringLiteral("1m 0s"));
        // Esc does not close the report.
        QTest::keyClick(reportDialog(screen), Qt::Key_Escape);
        QVERIFY(reportDialog(screen));
    }

    // A press of the button, then the clock running out: one grading, no time-up notice.
    void buttonAndClockGradeOnce()
    {
        Fixture f;
        f.useServer(kLocalServer);
        LabTerminalScreen *screen = f.open(lab808(), 1);
        QSignalSpy graded(screen, &LabTerminalScreen::graded);
        f.time.advance(30s);
        auto *button = screen->findChild<QPushButton *>(QStringLiteral("labGradeButton"));
        QTest::mouseClick(button, Qt::LeftButton);
        // The second press comes while the first grading is under way or already done, and must
        // not start another.
        QTest::mouseClick(button, Qt::LeftButton);
        // 30 s + 40 s goes past the one-minute limit. Had the first press not stopped the
        // countdown, the clock would grade the lab a second time here.
        f.time.advance(40s);
        QTRY_COMPARE(graded.size(), 1);
        QTRY_VERIFY(reportDialog(screen));
        // Turns the event loop for a while, so that a second grading would have time to show up.
        // Comparing at once would only repeat the count that QTRY_COMPARE has just seen.
        QTest::qWait(50);
        QCOMPARE(graded.size(), 1);
        QCOMPARE(screen->_secondsSpent, 30);
        // The chip stays where the press stopped it: 60 s less 30 s is 00:30.
        QCOMPARE(chipText(screen), QStringLiteral("00:30"));
        QVERIFY(!reportDialog(screen)->findChild<QLabel *>(QStringLiteral("labReportTimeUp")));
        // findChildren also returns hidden dialogs, so this catches a second report that was
        // created but is not visible.
        QCOMPARE(screen->findChildren<QDialog *>(QStringLiteral("labReportDialog")).size(), 1);
    }

    // Running configs device by device, then each step; an empty step output takes the
    // step's fallback, then the node's running config; a failing call falls back too.
    void collectionThroughProxy()
    {
        Fixture f;
        f.useClosedSsh();
        PracticalLabQuestion lab = lab808();
        // The three steps cover three ways to get an output: a direct answer, an empty answer
        // replaced by the step's own fallback command, and an empty answer with no fallback
        // command, which ends at the node's running config.
        lab.verificationSteps = {
            step(QStringLiteral("SW-1"), QStringLiteral("show vlan brief"), QStringLiteral("STAFF")),
            step(QStringLiteral("SW-2"), QStringLiteral("show etherchannel summary"), QStringLiteral("Po1"),
                 QStringLiteral("show etherchannel")),
            step(QStringLiteral("SW-2"), QStringLiteral("show interfaces trunk"), QStringLiteral("trunking")),
        };
        f.cloud.commandOutputs.insert(QStringLiteral("terminal length 0"), QString());
        f.cloud.commandOutputs.insert(QStringLiteral("show running-config"), QStringLiteral("hostname SW\nvlan 10"));
        f.cloud.commandOutputs.insert(QStringLiteral("show vlan brief"), QStringLiteral("10 STAFF active"));
        f.cloud.commandOutputs.insert(QStringLiteral("show etherchannel summary"), QString());
        f.cloud.commandOutputs.insert(QStringLiteral("show etherchannel"), QStringLiteral("Po1(SU) LACP"));
        f.cloud.commandOutputs.insert(QStringLiteral("show interfaces trunk"), QString());
        LabTerminalScreen *screen = f.open(lab);
        // Grading starts only once the page is in proxy mode, so the console commands go through
        // the cloud function, where the test can read them.
        QTRY_COMPARE_WITH_TIMEOUT(screen->_statusText, proxyModeText, 10000);
        QSignalSpy graded(screen, &LabTerminalScreen::graded);
        QTest::mouseClick(screen->findChild<QPushButton *>(QStringLiteral("labGradeButton")), Qt::LeftButton);
        // The bar is looked up straight after the click without polling, so the notice has to be
        // put up before the collection first waits for an answer.
        SnackBar *bar = SnackBar::current(f.navigator);
        QVERIFY(bar);
        QCOMPARE(bar->text(), LabTerminalScreen::collectingText);
        QTRY_COMPARE_WITH_TIMEOUT(graded.size(), 1, 10000);

        // Eight calls: two for each of the two devices, one for each of the three steps, and one
        // more for the fallback command. The trunk step adds no call, because it reuses the
        // running config already collected.
        QCOMPARE(consoleCommands(f.cloud),
                 QStringList({"SW-1: terminal length 0", "SW-1: show running-config", "SW-2: terminal length 0",
                              "SW-2: show running-config", "SW-1: show vlan brief", "SW-2: show etherchannel summary",
                              "SW-2: show etherchannel", "SW-2: show interfaces trunk"}));
        for (const Json &body : f.cloud.vmRequests()) {
            if (body.value("action", "") == "send_console_command") {
                QCOMPARE(toQString(body.value("lab_title", "")), QStringLiteral("Lab_808"));
                QVERIFY(body.contains("console_uuid"));
            }
        }
        // A device's running config is stored under the node name, a step's output under
        // "node::command". An output from a fallback is still filed under the step's first
        // command, so the grader finds it without knowing which command produced it.
        const LabOutputs expected = {
            {QStringLiteral("SW-1"), QStringLiteral("hostname SW\nvlan 10")},
            {QStringLiteral("SW-2"), QStringLiteral("hostname SW\nvlan 10")},
            {QStringLiteral("SW-1::show vlan brief"), QStringLiteral("10 STAFF active")},
            {QStringLiteral("SW-2::show etherchannel summary"), QStringLiteral("Po1(SU) LACP")},
            {QStringLiteral("SW-2::show interfaces trunk"), QStringLiteral("hostname SW\nvlan 10")},
        };
        QCOMPARE(screen->_lastOutputs, expected);
        // The first two steps match, 20 + 20. The trunk step is checked against the running
        // config, which does not contain "trunking", so it earns nothing.
        QCOMPARE(screen->_lastReport->earnedPoints, 40);
        QTRY_VERIFY(reportDialog(screen));
        QVERIFY(!reportDialog(screen)->findChild<QLabel *>(QStringLiteral("labReportNoOutput")));
    }

    // While the outputs come in one call at a time, a row names the call in hand and
    // the grade button stays disabled; the row goes once the report is made.
    void gradingShowsProgress()
    {
        Fixture f;
        f.useClosedSsh();
        PracticalLabQuestion lab = lab808();
        lab.verificationSteps = {step(QStringLiteral("SW-2"), QStringLiteral("show vlan brief"), QStringLiteral("STAFF"))};
        LabTerminalScreen *screen = f.open(lab);
        QTRY_COMPARE_WITH_TIMEOUT(screen->_statusText, proxyModeText, 10000);
        // Streamed answers stay open until the test finishes them, which holds the collection at
        // one call for as long as the checks need. This is set after proxy mode is reached, so the
        // page's start is not held up by it.
        f.cloud.setVmAnswer(QStringLiteral("send_console_command"), FakeResponse::stream("application/json"));
        QSignalSpy graded(screen, &LabTerminalScreen::graded);
        auto *button = screen->findChild<QPushButton *>(QStringLiteral("labGradeButton"));
        auto *row = screen->findChild<QWidget *>(QStringLiteral("labGradingRow"));
        QVERIFY(!row->isVisible());
        QTest::mouseClick(button, Qt::LeftButton);

        // Two calls for each of the two devices and one for the single step make the 5 that the
        // progress text counts to.
        const QStringList calls{"terminal length 0 on SW-1", "show running-config on SW-1", "terminal length 0 on SW-2",
                                "show running-config on SW-2", "show vlan brief on SW-2"};
        for (int i = 0; i < calls.size(); ++i) {
            // Exactly i + 1 streams means the next call went out after the previous answer ended,
            // and that no two calls run side by side.
            QTRY_COMPARE(f.cloud.peer().streams().size(), i + 1);
            QVERIFY(row->isVisible());
            QVERIFY(!button->isEnabled());
            QCOMPARE(labelText(screen, QStringLiteral("labGradingStep")),
                     QStringLiteral("Collecting %1 of 5: ").arg(i + 1) + calls.at(i));
            QCOMPARE(screen->findChild<QProgressBar *>(QStringLiteral("labGradingProgress"))->value(), i + 1);
            // Draws the row at a wide and a narrow window size while the first call is still held
            // open, the moment when the row is sure to be visible.
            if (i == 0) {
                LabTest::render(f.window, 1280, 800, QStringLiteral("lab_grading_progress_wide"));
                LabTest::render(f.window, 420, 800, QStringLiteral("lab_grading_progress_narrow"));
            }
            FakeStream *stream = f.cloud.peer().streams().at(i);
            // The same answer serves all five calls. It contains STAFF, so the one step passes and
            // the report ends at 20 points.
            stream->send(dumpJson({{"success", true}, {"output", "10 STAFF active"}}));
            stream->finish();
        }
        QTRY_COMPARE_WITH_TIMEOUT(graded.size(), 1, 10000);
        QVERIFY(!row->isVisible());
        // The button does not come back with the end of the progress row: a graded lab cannot be
        // graded again.
        QVERIFY(!button->isEnabled());
        QCOMPARE(screen->_lastReport->earnedPoints, 20);
    }

    // The function failing every command: each key falls back and grading goes on.
    void collectionWhenProxyFails()
    {
        Fixture f;
        f.useClosedSsh();
        PracticalLabQuestion lab = lab808();
        lab.verificationSteps = {step(QStringLiteral("SW-1"), QStringLiteral("show vlan brief"), QStringLiteral("STAFF"))};
        LabTerminalScreen *screen = f.open(lab);
        QTRY_COMPARE_WITH_TIMEOUT(screen->_statusText, proxyModeText, 10000);
        // The failure is switched on only after the page has reached proxy mode, and only for
        // console commands, so it hits the collection and not the start of the lab.
        f.cloud.setVmAnswer(QStringLiteral("send_console_command"), FakeResponse::json({{"error", "down"}}, 502));
        QSignalSpy graded(screen, &LabTerminalScreen::graded);
        QTest::mouseClick(screen->findChild<QPushButton *>(QStringLiteral("labGradeButton")), Qt::LeftButton);
        QTRY_COMPARE_WITH_TIMEOUT(graded.size(), 1, 10000);
        // Two calls for each of two devices plus one step make 5. A failed call therefore neither
        // stops the collection nor is sent again.
        QCOMPARE(consoleCommands(f.cloud).size(), 5);
        // The step falls back to its node's running config, but that call failed as well, so its
        // value is empty too. as_const keeps the loop from detaching the shared container.
        for (const QString &value : std::as_const(screen->_lastOutputs))
            QCOMPARE(value, QString());
        QTRY_VERIFY(reportDialog(screen));
        QCOMPARE(labelText(reportDialog(screen), QStringLiteral("labReportNoOutput")), LabTerminalScreen::noOutputNotice);
    }

    // No lab id: nothing is sent, no snack bar, and every key is empty.
    void collectionWithoutLab()
    {
        Fixture f;
        f.useServer(kLocalServer);
        PracticalLabQuestion lab = lab808();
        // This pattern matches even empty text, so the step could pass without any output. The
        // test therefore looks at the outputs and the notice and leaves the score alone.
        lab.verificationSteps = {step(QStringLiteral("SW-1"), QStringLiteral("show vlan brief"), QStringLiteral(".*"))};
        LabTerminalScreen *screen = f.open(lab);
        QSignalSpy graded(screen, &LabTerminalScreen::graded);
        QTest::mouseClick(screen->findChild<QPushButton *>(QStringLiteral("labGradeButton")), Qt::LeftButton);
        QTRY_COMPARE(graded.size(), 1);
        QVERIFY(!SnackBar::current(f.navigator));
        QVERIFY(consoleCommands(f.cloud).isEmpty());
        // The keys are made even though nothing was asked: one for each device and one for the
        // step. Whoever reads the outputs can count on finding them.
        const LabOutputs expected = {{QStringLiteral("SW-1"), QString()},
                                     {QStringLiteral("SW-2"), QString()},
                                     {QStringLiteral("SW-1::show vlan brief"), QString()}};
        QCOMPARE(screen->_lastOutputs, expected);
        QTRY_VERIFY(reportDialog(screen));
        QCOMPARE(labelText(reportDialog(screen), QStringLiteral("labReportNoOutput")), LabTerminalScreen::noOutputNotice);
    }

    // 125 s is 2 × 60 + 5. Zero keeps both parts, so the text is never empty.
    void durations()
    {
        QCOMPARE(LabTerminalScreen::shortDuration(125), QStringLiteral("2m 5s"));
        QCOMPARE(LabTerminalScreen::chineseDuration(125), QStringLiteral("2 分 5 秒"));
        QCOMPARE(LabTerminalScreen::shortDuration(0), QStringLiteral("0m 0s"));
    }

    // The exact sheet of a failed lab with remediation.
    void scoreSheet()
    {
        PracticalLabQuestion lab = lab808();
        LabGradingReport report;
        report.earnedPoints = 20;
        report.totalPoints = 40;
        report.timeSpentSeconds = 125;
        LabGradingRule vlan;
        vlan.targetNode = QStringLiteral("SW-1");
        vlan.description = QStringLiteral("VLAN 10 exists");
        vlan.points = 20;
        vlan.remediationAction = QStringLiteral("vlan 10");
        // Starts as a copy of the first rule and so keeps its 20 points; only the node, the
        // description and the remedy are replaced.
        LabGradingRule trunk = vlan;
        trunk.targetNode = QStringLiteral("SW-2");
        trunk.description = QStringLiteral("Trunk is up");
        trunk.remediationAction = QStringLiteral("switchport mode trunk");
        // Only the failed rule has a remedy pending. The passed one has a remedy text too, but
        // must not appear under the guidance heading. The 20 points of 40 give the 50% in the
        // sheet.
        report.ruleResults = {{vlan, true}, {trunk, false}};
        // The remedy line is taken from the report, so this test fixes the layout of the sheet and
        // not the wording of a remedy. value(0) gives an empty string for an empty list, and the
        // size check below makes sure that there is one entry.
        const QString expected = QStringLiteral("========================================\n"
                                                "  思科實作考題測驗成績單 (Cisco Cloud Lab)\n"
                                                "========================================\n"
                                                "考題名稱：VLAN and trunk lab 808\n"
                                                "所屬領域：Network Access\n"
                                                "測驗結果：❌ 未通過 (FAIL)\n"
                                                "總得分數：20 / 40 分 (50%)\n"
                                                "花費時間：2 分 5 秒\n"
                                                "----------------------------------------\n"
                                                "評分項目檢驗結果：\n"
                                                "• [SW-1] VLAN 10 exists -> ✅ 通過 (20/20分)\n"
                                                "• [SW-2] Trunk is up -> ❌ 未通過 (0/20分)\n"
                                                "----------------------------------------\n"
                                                "💡 補救指引：\n"
                                                "• ")
                                 + report.pendingRemediationSteps().value(0)
                                 + QStringLiteral("\n========================================\n");
        QCOMPARE(report.pendingRemediationSteps().size(), 1);
        QCOMPARE(LabTerminalScreen::_scoreSheet(lab, report), expected);
    }

    // The review comes from Gemini under the user's key; a raised failure shows in red.
    void aiSheet_data()
    {
        QTest::addColumn<QString>("mode"); // "gemini", "empty", "throws"
        QTest::addColumn<QString>("shown");
        QTest::newRow("gemini") << "gemini" << "Solid trunk work.";
        QTest::newRow("empty review") << "empty" << "無評析結果";
        QTest::newRow("failure") << "throws" << "評估時發生異常: model exploded";
    }
    void aiSheet()
    {
        QFETCH(QString, mode);
        QFETCH(QString, shown);
        FakeGemini gemini;
        gemini.script({}, {}, FakeGemini::text(QStringLiteral("Solid trunk work.")));
        LabGradingService::setGeminiApiUrl(gemini.baseUrl());
        // Replaces the store that init put in, so the key is there before the page opens. cleanup
        // still restores the store from before the test, since m_previousStore is not touched.
        SecureStore::setInstance(std::make_shared<MemorySecureStore>(
            QMap<QString, QString>{{ApiKeyService::legacyKey, QStringLiteral("AIza-test-key")}}));
        Fixture f;
        f.useServer(kLocalServer);
        // In "gemini" mode the evaluator is left as it was, so the request really travels to the
        // fake server. The other two modes replace it and need no server.
        if (mode == u"empty")
            f.services.evaluateWithAi = [](LabOutputs, PracticalLabQuestion, LabGradingReport) { return ready(QString()); };
        if (mode == u"throws")
            f.services.evaluateWithAi = [](LabOutputs, PracticalLabQuestion, LabGradingReport) -> QCoro::Task<QString> {
                // The lambda contains no co_await or co_return, so it is a plain function and
                // throws during the call itself, before any task exists. The page has to guard the
                // call as well as the wait for its result.
                throw NetworkError(QStringLiteral("model exploded"));
            };
        LabTerminalScreen *screen = f.open(lab808());
        QTest::mouseClick(screen->findChild<QPushButton *>(QStringLiteral("labGradeButton")), Qt::LeftButton);
        QTRY_VERIFY(reportDialog(screen));
        QDialog *report = reportDialog(screen);
        QTest::mouseClick(report->findChild<QPushButton *>(QStringLiteral("labReportAi")), Qt::LeftButton);
        // The sheet is searched for under the window rather than the page, and without polling, so
        // it must open during the click.
        auto *sheet = f.window.findChild<BottomSheet *>(QStringLiteral("bottom_sheet"));
        QVERIFY(sheet);
        QCOMPARE(sheet->heightFraction(), 0.8);
        QCOMPARE(labelText(sheet, QStringLiteral("labAiTitle")), QStringLiteral("🤖 Cisco CCIE 考官 AI 深度評析"));
        if (mode == u"throws") {
            QTRY_VERIFY(sheet->findChild<QLabel *>(QStringLiteral("labAiError")));
            QCOMPARE(labelText(sheet, QStringLiteral("labAiError")), shown);
        } else {
            QTRY_VERIFY(sheet->findChild<QPlainTextEdit *>(QStringLiteral("labAiReview")));
            QCOMPARE(sheet->findChild<QPlainTextEdit *>(QStringLiteral("labAiReview"))->toPlainText(), shown);
        }
        // Only the untouched evaluator reaches the fake server; a call in the other modes would
        // mean that the replacement was bypassed.
        QCOMPARE(gemini.calls().size(), mode == u"gemini" ? 1 : 0);
        if (mode == u"gemini")
            QCOMPARE(gemini.calls().first().key, QStringLiteral("AIza-test-key"));
        // The grip drags between half and 95 % of the height.
        QWidget *grip = sheet->findChild<QWidget *>(QStringLiteral("labAiSheetGrip"));
        // Takes a height in the sheet's coordinates and turns it into the grip's own, as a mouse
        // event expects. The move carries a held left button, and sendEvent delivers it at once,
        // so the new height can be read on the next line.
        const auto drag = [&](int y) {
            const QPoint local = grip->mapFrom(sheet, QPoint(10, y));
            QMouseEvent move(QEvent::MouseMove, local, grip->mapToGlobal(local), Qt::NoButton, Qt::LeftButton, {});
            QCoreApplication::sendEvent(grip, &move);
        };
        // The top edge asks for more than the sheet may take, so the height stops at 0.95. The
        // drag to just above the bottom edge asks for too little and stops at 0.5.
        drag(0);
        QCOMPARE(sheet->heightFraction(), 0.95);
        drag(sheet->height() - 10);
        QCOMPARE(sheet->heightFraction(), 0.5);
        // Closing the sheet brings the report back.
        QTest::mouseClick(sheet->findChild<QToolButton *>(QStringLiteral("labAiClose")), Qt::LeftButton);
        QTRY_VERIFY(reportDialog(screen));
    }

    // A sheet closed before its answer: the late answer touches nothing.
    void aiSheetClosedEarly()
    {
        FakeGemini gemini;
        gemini.script({}, {}, FakeGemini::silence());
        LabGradingService::setGeminiApiUrl(gemini.baseUrl());
        SecureStore::setInstance(std::make_shared<MemorySecureStore>(
            QMap<QString, QString>{{ApiKeyService::legacyKey, QStringLiteral("AIza-test-key")}}));
        Fixture f;
        f.useServer(kLocalServer);
        auto gate = std::make_shared<ResultLatch>();
        // The evaluator stays suspended until the test fires the gate, so the test decides that
        // the answer comes after the sheet has closed.
        f.services.evaluateWithAi = [gate](LabOutputs, PracticalLabQuestion, LabGradingReport) -> QCoro::Task<QString> {
            co_await gate->wait();
            co_return QStringLiteral("late");
        };
        LabTerminalScreen *screen = f.open(lab808());
        QTest::mouseClick(screen->findChild<QPushButton *>(QStringLiteral("labGradeButton")), Qt::LeftButton);
        QTRY_VERIFY(reportDialog(screen));
        QTest::mouseClick(reportDialog(screen)->findChild<QPushButton *>(QStringLiteral("labReportAi")), Qt::LeftButton);
        auto *sheet = f.window.findChild<BottomSheet *>(QStringLiteral("bottom_sheet"));
        QVERIFY(sheet);
        QCOMPARE(labelText(sheet, QStringLiteral("labAiWaiting")), LabTerminalScreen::aiWaitingText);
        QTest::mouseClick(sheet->findChild<QToolButton *>(QStringLiteral("labAiClose")), Qt::LeftButton);
        // Waits until the sheet is gone from the window before the answer is released; otherwise
        // the answer could still find it open.
        QTRY_VERIFY(!f.window.findChild<BottomSheet *>(QStringLiteral("bottom_sheet")));
        gate->fire();
        // Gives the resumed evaluator time to deliver its text. An access to the closed sheet
        // would happen during this wait.
        QTest::qWait(20);
        QTRY_VERIFY(reportDialog(screen));
    }
};

// The class is declared in a .cpp file, so the moc output has to be included after it for its
// slots to be known to the test runner.
SIMTRIAL_TEST_SUITE(LabGradingScreenTest);
#include "lab_grading_screen_test.moc"
