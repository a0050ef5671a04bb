/*
 * Walks a candidate through the lab pages by clicking their real widgets, with loopback fakes
 * behind them. Two tests start from a simulation question and two from the lab hub; the longest
 * goes on through grading, the score sheet, the AI review and the release of the machine. A manual
 * clock drives the countdown, so times such as 18:25 are exact however long the real waits take.
 * Answers arrive asynchronously, so each walk waits for a status text, page or dialog before it
 * acts on it. The secure store and the Gemini address are process-wide and are put back after each
 * test.
 */
#include "../lab_terminal/lab_test_util.h"
#include "core/localization.h"
#include "core/secure_store.h"
#include "core/ui/bottom_sheet.h"
#include "lab_hub_fixture.h"
#include "models/question.h"
#include "screens/dashboard/dashboard_drawer.h"
#include "screens/dashboard/dashboard_services.h"
#include "services/api_key_service.h"
#include "support/fake_gemini.h"
#include "support/test_main.h"
#include "widgets/exam/question_view.h"
#include "widgets/page_targets.h"

#include <QClipboard>
#include <QDialog>
#include <QGuiApplication>
#include <QLabel>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QTest>
#include <QToolButton>

using namespace LabScreen;
using namespace std::chrono_literals;

namespace {

// Builds one verification step worth 20 points, so a lab with five of them is graded out of 100.
// The pattern is matched as a regular expression, which is why a literal parenthesis in it has to
// be escaped.
LabVerificationStep check(const QString &node, const QString &command, const QString &pattern, const QString &help)
{
    LabVerificationStep s;
    s.targetNode = node;
    s.command = command;
    s.checkPattern = LabCheckPattern(pattern);
    s.remediationHelp = help;
    s.points = 20;
    return s;
}

// Lab pages that questions open run on the fixture's services.
void registerOpener(Fixture &f)
{
    // Does what Fixture::open does for pages a test opens itself: same manager, API and clock, and
    // the page counted in f.opened. Without the count, the fixture's destructor would not wait for
    // this page's delete_student_vm, and that call could land in the next test's log. The opener
    // holds f by reference, so it reads the services as they are at the click, and f has to
    // outlive it.
    f.services.vmManager = f.vm;
    f.services.api = f.api;
    f.services.timers = &f.time;
    PageTargets::of(f.context).labTerminal = [&f](const PracticalLabQuestion &lab, int minutes) -> QWidget * {
        ++f.opened;
        return new LabTerminalScreen(f.context, lab, minutes, f.services);
    };
}

// Renders the same widget at 1280 and at 420 pixels wide, so a layout that holds on a desktop is
// also exercised at phone width. The suffix keeps the two results apart.
void renderReportBoth(QWidget &widget, const QString &name)
{
    LabTest::render(widget, 1280, 800, name + QStringLiteral("_wide"));
    LabTest::render(widget, 420, 800, name + QStringLiteral("_narrow"));
}

} // namespace

// A candidate works a simulation question's lab to its report, and one from the lab
// hub runs out of time.
class LabReportWalkTest : public QObject {
    Q_OBJECT
    std::shared_ptr<SecureStore> m_previousStore;

private Q_SLOTS:
    void initTestCase() { LabTest::useAppStyle(); }
    // setInstance hands back the store it replaces. Keeping that one lets a test install a further
    // store of its own, as the question walk does, and cleanup still returns to the store from
    // before the test.
    void init() { m_previousStore = SecureStore::setInstance(std::make_shared<MemorySecureStore>()); }
    void cleanup()
    {
        SecureStore::setInstance(m_previousStore);
        // The fake server lives inside one test, so its address must not stay set once that test
        // has ended.
        LabGradingService::setGeminiApiUrl({});
    }

    void questionLabToReport()
    {
        // Declared before the fixture and therefore destroyed after it: the pages are gone before
        // the server they talk to. The scripted text is the reply that the review sheet has to
        // show word for word.
        FakeGemini gemini;
        gemini.script({}, {}, FakeGemini::text(QStringLiteral("Trunks are fine; fix the native VLAN.")));
        LabGradingService::setGeminiApiUrl(gemini.baseUrl());
        // Replaces the empty store from init with one that already holds an API key, since the AI
        // review further down needs one.
        SecureStore::setInstance(std::make_shared<MemorySecureStore>(
            QMap<QString, QString>{{ApiKeyService::legacyKey, QStringLiteral("AIza-walk-key")}}));

        Fixture f;
        // With SSH refused, the screen falls back to the console proxy, whose answers are the
        // commandOutputs filled in below.
        f.useClosedSsh();
        f.setRole(UserRole::viewer);
        registerOpener(f);

        PracticalLabQuestion lab = lab808();
        // Five steps of 20 points. Against the outputs below, the VLAN step and both trunk steps
        // match, while the channel and native VLAN steps do not: 3 x 20 = 60 of 100.
        lab.verificationSteps = {
            check(QStringLiteral("SW-1"), QStringLiteral("show vlan brief"), QStringLiteral("STAFF"),
                  QStringLiteral("vlan 10 / name STAFF")),
            check(QStringLiteral("SW-1"), QStringLiteral("show interfaces trunk"), QStringLiteral("trunking"),
                  QStringLiteral("switchport mode trunk")),
            check(QStringLiteral("SW-2"), QStringLiteral("show interfaces trunk"), QStringLiteral("trunking"),
                  QStringLiteral("switchport mode trunk")),
            check(QStringLiteral("SW-2"), QStringLiteral("show etherchannel summary"), QStringLiteral("Po1\\(SU\\)"),
                  QStringLiteral("channel-group 1 mode active")),
            check(QStringLiteral("SW-1"), QStringLiteral("show running-config"), QStringLiteral("native vlan 99"),
                  QStringLiteral("switchport trunk native vlan 99")),
        };
        // Outputs are stored by command and not by device, so the single trunk answer serves SW-1
        // and SW-2 alike and lets both trunk steps pass.
        f.cloud.commandOutputs.insert(QStringLiteral("show vlan brief"), QStringLiteral("10 STAFF active"));
        f.cloud.commandOutputs.insert(QStringLiteral("show interfaces trunk"), QStringLiteral("Gi0/1 on 802.1q trunking 1"));
        // SD marks a channel that is down, where the step looks for SU, one in use. The step fails
        // although the channel itself is listed.
        f.cloud.commandOutputs.insert(QStringLiteral("show etherchannel summary"), QStringLiteral("Po1(SD) LACP"));
        // An answer that lacks the wanted line, so this step fails on its content and not for want
        // of output.
        f.cloud.commandOutputs.insert(QStringLiteral("show running-config"), QStringLiteral("hostname SW\n"));

        Question question;
        question.id = 8;
        question.type = QuestionType::SIMULATION;
        question.questionNumber = 8;
        question.title = QStringLiteral("Configure the trunks between the switches.");
        // The question carries its own lab, and that lab is the one opened, with the steps set
        // above.
        question.cmlLab = lab;
        auto *host = new QuestionView(f.context);
        host->setObjectName(QStringLiteral("questionHost"));
        host->setInputs(question, 0, 1, Json(), false);
        f.navigator->push(host);
        f.window.show();

        // The view calls the opener registered above, which has to have made the terminal page the
        // current one by the time the click returns; nothing is waited for here.
        QTest::mouseClick(host->findChild<QPushButton *>(QStringLiteral("start_cml_lab_exam")), Qt::LeftButton);
        LabTerminalScreen *screen = qobject_cast<LabTerminalScreen *>(f.navigator->currentPage());
        QVERIFY(screen);
        QCOMPARE(screen->findChild<QLabel *>(QStringLiteral("labTimeText"))->text(), QStringLiteral("20:00"));
        // Grading reads device output, so the walk waits until the lab is deployed and the
        // consoles have fallen back to the proxy. Clicking earlier would find no device to ask.
        QTRY_COMPARE_WITH_TIMEOUT(screen->_statusText, proxyModeText, 10000);
        QVERIFY(f.cloud.vmActions().contains(QStringLiteral("status")));
        // 20:00 is 1200 seconds; less 95 that leaves 1105, shown as 18:25. The same 95 seconds
        // come back in the report as 1m 35s.
        f.time.advance(95s);
        QCOMPARE(screen->findChild<QLabel *>(QStringLiteral("labTimeText"))->text(), QStringLiteral("18:25"));
        renderReportBoth(f.window, QStringLiteral("lab_timer"));

        QTest::mouseClick(screen->findChild<QPushButton *>(QStringLiteral("labGradeButton")), Qt::LeftButton);
        QCOMPARE(SnackBar::current(f.navigator)->text(), LabTerminalScreen::collectingText);
        QDialog *report = nullptr;
        // The macro evaluates its expression again and again, so the assignment inside it leaves
        // report pointing at the dialog once it shows. The extra parentheses mark the assignment
        // as intended.
        QTRY_VERIFY_WITH_TIMEOUT((report = visibleDialog(screen, QStringLiteral("labReportDialog"))), 10000);
        QCOMPARE(labelText(report, QStringLiteral("labReportTitle")), QStringLiteral("⚠️ 測驗未完全通過"));
        QCOMPARE(labelText(report, QStringLiteral("labReportScore")), QStringLiteral("60%"));
        QCOMPARE(labelText(report, QStringLiteral("labReportPoints")), QStringLiteral("60 / 100"));
        QCOMPARE(labelText(report, QStringLiteral("labReportTime")), QStringLiteral("1m 35s"));
        // The candidate handed in with time left, so the notice about time running out must be
        // absent.
        QVERIFY(!report->findChild<QLabel *>(QStringLiteral("labReportTimeUp")));
        QStringList remediation;
        for (QLabel *line : report->findChildren<QLabel *>(QStringLiteral("labReportRemediationLine")))
            remediation << line->text();
        // One line per failed step, in the order of the steps: the channel first, the native VLAN
        // second. The three steps that passed add nothing.
        QCOMPARE(remediation.size(), 2);
        QVERIFY(remediation.at(0).contains(QStringLiteral("channel-group 1 mode active")));
        QVERIFY(remediation.at(1).contains(QStringLiteral("native vlan 99")));
        LabTest::render(*report, 620, 700, QStringLiteral("lab_report_wide"));
        LabTest::render(*report, 400, 700, QStringLiteral("lab_report_narrow"));
        // Undoes the narrow rendering, so the buttons clicked from here on are laid out at the
        // wide size.
        report->resize(620, 700);

        QTest::mouseClick(report->findChild<QPushButton *>(QStringLiteral("labReportCopy")), Qt::LeftButton);
        // Compares with the sheet built from the same lab and the screen's last report, then
        // checks one total line literally, so an error in the sheet builder itself cannot agree
        // with itself unnoticed.
        QCOMPARE(QGuiApplication::clipboard()->text(), LabTerminalScreen::_scoreSheet(lab, *screen->_lastReport));
        QVERIFY(QGuiApplication::clipboard()->text().contains(QStringLiteral("總得分數：60 / 100 分 (60%)")));
        QCOMPARE(SnackBar::current(f.navigator)->text(), LabTerminalScreen::sheetCopiedText);

        QTest::mouseClick(report->findChild<QPushButton *>(QStringLiteral("labReportAi")), Qt::LeftButton);
        // The sheet is looked up from the window, since it lies over the whole page and is not
        // searched for under the terminal screen.
        BottomSheet *sheet = f.window.findChild<BottomSheet *>(QStringLiteral("bottom_sheet"));
        QVERIFY(sheet);
        QPlainTextEdit *review = nullptr;
        // The review field is waited for because it appears with the reply; the call count after
        // it shows that opening the sheet asked the service once.
        QTRY_VERIFY_WITH_TIMEOUT((review = sheet->findChild<QPlainTextEdit *>(QStringLiteral("labAiReview"))), 10000);
        QCOMPARE(review->toPlainText(), QStringLiteral("Trunks are fine; fix the native VLAN."));
        QCOMPARE(gemini.calls().size(), 1);
        renderReportBoth(f.window, QStringLiteral("lab_ai_sheet"));
        QTest::mouseClick(sheet->findChild<QToolButton *>(QStringLiteral("labAiClose")), Qt::LeftButton);
        // Closing the sheet must lead back to the report. The dialog is looked up afresh and not
        // used through the earlier pointer.
        QTRY_VERIFY((report = visibleDialog(screen, QStringLiteral("labReportDialog"))));

        // Marks where the tear-down's calls begin, so the start-up and grading calls before it
        // stay out of the comparison.
        const int sentBefore = f.calls().size();
        QTest::mouseClick(report->findChild<QPushButton *>(QStringLiteral("labReportEnd")), Qt::LeftButton);
        QCOMPARE(f.navigator->currentPage(), host);
        QCOMPARE(SnackBar::current(f.navigator)->text(), LabTerminalScreen::endedText);
        // The page releases its lab when it is deleted, and that deletion is deferred. Sending it
        // now starts the release, which must stop the lab before deleting it and give up the
        // machine last.
        flushDeletes();
        QTRY_COMPARE_WITH_TIMEOUT(f.calls().mid(sentBefore),
                                  (QStringList{"POST /api/v0/authenticate", "PUT /api/v0/labs/proxy-lab-1/stop",
                                               "DELETE /api/v0/labs/proxy-lab-1", "delete_student_vm"}),
                                  10000);
    }

    // A simulation question numbered 8 without a lab of its own opens the built-in lab 808.
    void questionNumberPicksLab()
    {
        Fixture f;
        // With a local server address the page neither asks for a machine nor deploys, which suits
        // a test about the choice of lab alone.
        f.useServer(QStringLiteral("http://127.0.0.1:8000"));
        registerOpener(f);
        Question question;
        question.type = QuestionType::SIMULATION;
        question.questionNumber = 8;
        auto *host = new QuestionView(f.context);
        host->setInputs(question, 0, 1, Json(), false);
        f.navigator->push(host);
        f.window.show();
        QTest::mouseClick(host->findChild<QPushButton *>(QStringLiteral("start_cml_lab_exam")), Qt::LeftButton);
        auto *screen = qobject_cast<LabTerminalScreen *>(f.navigator->currentPage());
        QVERIFY(screen);
        QCOMPARE(screen->lab().id, QStringLiteral("ccna_lab_808_switching_lacp"));
        QCOMPARE(screen->findChild<QLabel *>(QStringLiteral("labTimeText"))->text(), QStringLiteral("20:00"));
        // Finding the built-in lab is an ordinary opening: no message may tell the candidate that
        // something was missing.
        QVERIFY(!SnackBar::current(f.navigator));
    }

    // From the drawer to the hub, a ten-minute run of the built-in lab that runs out.
    void hubLabRunsOut()
    {
        HubFixture f;
        f.save(QStringLiteral("Active Server"), f.cloud.serverUrl());
        // Clears three of the terminal services' hooks, so that no scripted function answers for
        // the server lookup, the active server or the health check during this walk.
        f.services.terminal.fetchCloudServerConfig = {};
        f.services.terminal.loadActive = {};
        f.services.terminal.checkHealth = {};
        f.services.terminal.api = std::make_shared<CmlApiService>(
            CmlApiService::Config{f.cloud.adminUser, f.cloud.adminPassword}, &f.time);
        AppUser candidate;
        candidate.displayName = QStringLiteral("Candidate");
        candidate.role = UserRole::viewer;
        f.user->set(candidate);
        auto targets = std::make_shared<DashboardTargets>();
        // The opener below copies the services, so they have to be complete by now: a change to
        // f.services after this line would not reach the hub.
        LabHubServices services = f.services;
        AppContext *context = &f.context;
        targets->labHub = [context, services] { return new LabHubScreen(*context, services); };
        f.context.set<DashboardTargets>(targets);

        f.window.show();
        // Declared after the fixture and so destroyed before it, while the context the drawer was
        // given still exists.
        DashboardDrawer drawer(f.context, f.navigator->currentPage());
        drawer.openDrawer();
        QPushButton *entry = drawer.panel()->findChild<QPushButton *>(QStringLiteral("ccna_practical_labs"));
        QVERIFY(entry);
        // The entry has to be both enabled and visible inside the panel before it is clicked,
        // since click() does nothing on a disabled button.
        QTRY_VERIFY(entry->isEnabled() && entry->isVisibleTo(drawer.panel()));
        entry->click();
        LabHubScreen *hub = nullptr;
        QTRY_VERIFY((hub = qobject_cast<LabHubScreen *>(f.navigator->currentPage())));
        QTRY_VERIFY_WITH_TIMEOUT(settled(hub), 10000);
        QCOMPARE(panelTitle(hub), LabHubScreen::onlineTitle);
        renderReportBoth(f.window, QStringLiteral("lab_hub"));

        QTest::mouseClick(hub->findChild<QPushButton *>(QStringLiteral("labHubStart_ccna_lab_808_switching_lacp")),
                          Qt::LeftButton);
        QDialog *duration = nullptr;
        QTRY_VERIFY((duration = visibleDialog(hub, QStringLiteral("labHubDurationDialog"))));
        LabTest::render(*duration, 560, 420, QStringLiteral("lab_duration_wide"));
        LabTest::render(*duration, 400, 480, QStringLiteral("lab_duration_narrow"));
        // Picks ten minutes, which has to travel through the hub to the terminal page: its label
        // starts at 10:00 and not at the 20:00 of the question walks.
        QTest::mouseClick(duration->findChild<QWidget *>(QStringLiteral("labHubDuration_10")), Qt::LeftButton);
        LabTerminalScreen *screen = nullptr;
        QTRY_VERIFY((screen = qobject_cast<LabTerminalScreen *>(f.navigator->currentPage())));
        QCOMPARE(screen->findChild<QLabel *>(QStringLiteral("labTimeText"))->text(), QStringLiteral("10:00"));

        // The built-in lab has no topology: no lab comes up, nothing is collected.
        QTRY_VERIFY_WITH_TIMEOUT(screen->_statusText.contains(QStringLiteral("略過前端上傳"))
                                     || f.cloud.vmActions().contains(QStringLiteral("status")),
                                 10000);
        // Ten minutes are 600 seconds, so the label stands at 00:00 here. It is checked before the
        // clock moves on by one more second, and the report is waited for after that.
        f.time.advance(600s);
        QCOMPARE(screen->findChild<QLabel *>(QStringLiteral("labTimeText"))->text(), QStringLiteral("00:00"));
        f.time.advance(1s);
        QDialog *report = nullptr;
        QTRY_VERIFY_WITH_TIMEOUT((report = visibleDialog(screen, QStringLiteral("labReportDialog"))), 10000);
        QCOMPARE(labelText(report, QStringLiteral("labReportTimeUp")),
                 QStringLiteral("⏰ 10 分鐘考試時間已到，系統已自動交卷評分。"));
        QCOMPARE(labelText(report, QStringLiteral("labReportScore")), QStringLiteral("0%"));
        QCOMPARE(labelText(report, QStringLiteral("labReportNoOutput")), LabTerminalScreen::noOutputNotice);
        // The clock has moved 601 seconds in all, yet the time used reads 10m 0s: the report does
        // not go beyond the length of the run.
        QCOMPARE(labelText(report, QStringLiteral("labReportTime")), QStringLiteral("10m 0s"));
        QTest::mouseClick(report->findChild<QPushButton *>(QStringLiteral("labReportEnd")), Qt::LeftButton);
        QCOMPARE(f.navigator->currentPage(), hub);
        QCOMPARE(SnackBar::current(f.navigator)->text(), LabTerminalScreen::endedText);
    }

    // No lab server in this build: the hub says so, and asks nobody.
    void hubWithoutSettings()
    {
        HubFixture f(false);
        CmlServerConfig::setSettings(CmlServerConfig::Settings{});
        // A manager made from an empty configuration has no function address to call. It replaces
        // the fixture's manager before the hub opens, because the hub takes its services when it
        // is made.
        f.vm = std::make_shared<CmlVmManagerService>(CmlVmManagerService::Config{});
        f.services.vmManager = f.vm;
        LabHubScreen *hub = f.open();
        QTRY_VERIFY(settled(hub));
        QCOMPARE(panelTitle(hub), LabHubScreen::offlineTitle);
        QCOMPARE(panelDetail(hub), LabTerminalScreen::notConfiguredText);
        renderReportBoth(f.window, QStringLiteral("lab_hub_unconfigured"));
        // Asking for a machine by hand must end as the opening check did, with the same message,
        // and must not leave the hub in its provisioning state.
        QTest::mouseClick(provisionButton(hub), Qt::LeftButton);
        QTRY_VERIFY(!hub->_isProvisioning);
        QCOMPARE(SnackBar::current(f.navigator)->text(), LabTerminalScreen::notConfiguredText);
        QCOMPARE(panelDetail(hub), LabTerminalScreen::notConfiguredText);
        // The three fake servers stand for the places a request could go. Zero on each shows that
        // the message came without any network traffic.
        QCOMPARE(f.cloud.peer().requestCount(), 0);
        QCOMPARE(f.dead.requestCount(), 0);
        QCOMPARE(f.database.requestCount(), 0);
    }
};

SIMTRIAL_TEST_SUITE(LabReportWalkTest);
#include "lab_report_walk_test.moc"
