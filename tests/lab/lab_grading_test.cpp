/*
 * Checks how lab answers are scored and how an AI review of the score is requested. The grading
 * tests build a lab and a map of device outputs, pass both to gradeLab and compare the report that
 * comes back. Entries of that map are keyed by node name for a running configuration and by
 * "node::command" for the output of one command. The review tests check the prompt text and then
 * run evaluateLabWithAi against a local FakePeer, which records the requests. The secure store,
 * the API address and the generator service are shared by the whole process, so what a test
 * replaces has to be undone before the next one starts.
 */
#include "core/http.h"
#include "core/secure_store.h"
#include "features/lab/services/lab_grading_service.h"
#include "services/ai_generator_service.h"
#include "services/api_key_service.h"
#include "support/console_capture.h"
#include "support/fake_peer.h"
#include "support/log_capture.h"
#include "support/test_main.h"
#include "support/wait_for.h"

#include <QScopeGuard>
#include <QTest>

namespace {

// Stored with blanks around it in aiReviewModels, expected without them in the request header, and
// searched for in the console lines, where it must not turn up.
const QString kKey = QStringLiteral("AIzaLabKey-0042");

// The word boundary closing the pattern keeps rule 1 from matching the text meant for rule 10:
// "ok1" is not found in "ok10". The index also goes into the remediation text, so a test can tell
// which rule is pending.
LabGradingRule rule(int index, qint64 points)
{
    LabGradingRule r;
    r.id = QStringLiteral("rule_%1").arg(index);
    r.targetNode = QStringLiteral("R1");
    r.checkPattern = LabCheckPattern(QStringLiteral("ok%1\\b").arg(index));
    r.remediationAction = QStringLiteral("fix %1").arg(index);
    r.points = points;
    return r;
}

// The help text is built from the command, so the description and remediation that grading derives
// from a step can be predicted exactly.
LabVerificationStep step(const QString &node, const QString &command, const QString &pattern, qint64 points = 20)
{
    LabVerificationStep s;
    s.targetNode = node;
    s.command = command;
    s.checkPattern = LabCheckPattern(pattern);
    s.remediationHelp = QStringLiteral("help for ") + command;
    s.points = points;
    return s;
}

// A reply in the shape the review reads: candidates[0].content.parts[0].text. The explicit
// Json::array calls matter, because a braced list of key and value pairs would otherwise become an
// object instead of a one-element array.
QByteArray answer(const QString &text)
{
    return dumpJson({{"candidates", Json::array({{{"content", {{"parts", Json::array({{{"text", toStd(text)}}})}}}}})}});
}

} // namespace

// Qt Test runs init and cleanup around every data row, not just around every test function, so a
// key stored for one row is gone in the next.
class LabGradingTest : public QObject {
    Q_OBJECT

    std::shared_ptr<SecureStore> m_previousStore;

    // Replaces the empty store from init with one holding the key. The store returned by
    // setInstance is dropped on purpose: m_previousStore already holds the one to restore, and
    // overwriting it here would make cleanup bring back the wrong one.
    void useKey(const QString &key)
    {
        auto store = std::make_shared<MemorySecureStore>(QMap<QString, QString>{{ApiKeyService::legacyKey, key}});
        SecureStore::setInstance(store);
    }

private Q_SLOTS:
    // setInstance hands back the store it replaces. The empty one put in its place means that a
    // test has no key unless it calls useKey.
    void init() { m_previousStore = SecureStore::setInstance(std::make_shared<MemorySecureStore>()); }
    void cleanup()
    {
        // Runs even when a failed comparison has left the test function early, so the restore
        // belongs here and not at the end of the tests.
        SecureStore::setInstance(m_previousStore);
        // The FakePeer of a review test is a local variable and already destroyed by now; its
        // address must not stay set for later tests.
        LabGradingService::setGeminiApiUrl({});
    }

    // Rules of the given points; the first `passing` of them find their text.
    void gradeByRules_data()
    {
        QTest::addColumn<QList<qint64>>("points");
        QTest::addColumn<int>("passing");
        QTest::addColumn<qint64>("percent");
        QTest::addColumn<bool>("passed");
        QTest::newRow("1 of 2 x 25") << QList<qint64>{25, 25} << 1 << qint64(50) << false;
        // 25 of 50 points is 50%, below the pass mark of 75.
        QTest::newRow("2 of 3 rounds up and fails") << QList<qint64>{25, 25, 25} << 2 << qint64(67) << false;
        QTest::newRow("3 of 4 is exactly 75") << QList<qint64>{25, 25, 25, 25} << 3 << qint64(75) << true;
        // 149 / 199 is 74.87%, which rounds to 75 and passes: the mark is held against the rounded
        // percentage, not the exact ratio.
        QTest::newRow("149 of 199 rounds to 75") << QList<qint64>{149, 50} << 1 << qint64(75) << true;
        QTest::newRow("all pass") << QList<qint64>{10, 20} << 2 << qint64(100) << true;
        // With no rules the total is 0. The percentage must then come out as 0 and the lab as
        // failed, without a division by zero.
        QTest::newRow("no checks") << QList<qint64>{} << 0 << qint64(0) << false;
        // Both rules match, so nothing is pending, yet a total of 0 points still gives 0% and no
        // pass.
        QTest::newRow("zero points") << QList<qint64>{0, 0} << 2 << qint64(0) << false;
    }
    void gradeByRules()
    {
        QFETCH(QList<qint64>, points);
        QFETCH(int, passing);
        QFETCH(qint64, percent);
        QFETCH(bool, passed);
        PracticalLabQuestion lab;
        lab.id = QStringLiteral("lab_x");
        QString config;
        qint64 earned = 0;
        qint64 total = 0;
        for (int i = 0; i < points.size(); ++i) {
            lab.gradingRules << rule(i, points[i]);
            total += points[i];
            // The first rules get their line in the configuration and the others do not, so the
            // pending ones are exactly those from index passing on. With 2 of 3 passing, the
            // configuration is "OK0" and "OK1", and rule 2 stays open.
            if (i < passing) {
                config += QStringLiteral("OK%1\n").arg(i); // patterns are case-insensitive
                earned += points[i];
            }
        }
        // Has to exist before gradeLab runs, or the summary line it prints would be missed.
        LogCapture log;
        const LabGradingReport report = LabGradingService::gradeLab({{QStringLiteral("R1"), config}}, 321, lab);
        QCOMPARE(report.earnedPoints, earned);
        QCOMPARE(report.totalPoints, total);
        QCOMPARE(report.scorePercentage(), percent);
        QCOMPARE(report.passed, passed);
        QCOMPARE(report.timeSpentSeconds, qint64(321));
        QCOMPARE(report.ruleResults.size(), points.size());
        QCOMPARE(report.pendingRemediationSteps().size(), points.size() - passing);
        // With every rule passing the pending list is empty and first() must not be called on it.
        // Otherwise rule order is kept, so the first entry belongs to the rule at index passing,
        // prefixed with its node.
        if (passing < points.size())
            QCOMPARE(report.pendingRemediationSteps().first(), QStringLiteral("[R1] fix %1").arg(passing));
        const QString line = QStringLiteral("📊 Lab [lab_x] Grading Completed. Score: %1 / %2 (%3%). Passed: %4")
                                 .arg(earned)
                                 .arg(total)
                                 .arg(percent)
                                 .arg(passed ? QStringLiteral("true") : QStringLiteral("false"));
        // Compares the whole list, so a second console line would fail the test as well as a
        // changed wording.
        QCOMPARE(log.console(), QStringList{line});
        // The console only: not the application log.
        QVERIFY(log.lines().isEmpty());
    }

    // Three steps cover the three sources of text: the command's own output, the node's
    // configuration in its place, and nothing at all. The first two pass, giving 20 + 30 of 70
    // points, which is 71% and short of the mark.
    void gradeBySteps()
    {
        PracticalLabQuestion lab;
        lab.gradingRules << rule(0, 25); // would pass, but steps take over
        lab.verificationSteps << step(QStringLiteral("SW-1"), QStringLiteral("show interfaces trunk"), QStringLiteral("Et0/1.*99"))
                              << step(QStringLiteral("SW-2"), QStringLiteral("show vlan"), QStringLiteral("VLAN0056"), 30)
                              << step(QStringLiteral("SW-3"), QStringLiteral("show etherchannel summary"), QStringLiteral("Po34"));
        const LabOutputs outputs = {
            {QStringLiteral("R1"), QStringLiteral("ok0")},
            {QStringLiteral("SW-1::show interfaces trunk"), QStringLiteral("Et0/1 on 802.1q trunking 99")},
            // No output for SW-2's command: its running configuration is checked instead.
            {QStringLiteral("SW-2"), QStringLiteral("vlan 56\n name VLAN0056")},
            // SW-3 has neither: empty text, the step fails.
        };
        ConsoleCapture console;
        const LabGradingReport report = LabGradingService::gradeLab(outputs, 10, lab);
        QCOMPARE(report.ruleResults.size(), 3);
        QCOMPARE(report.earnedPoints, qint64(50));
        QCOMPARE(report.totalPoints, qint64(70));
        QCOMPARE(report.scorePercentage(), qint64(71));
        QVERIFY(!report.passed);
        // Each step is reported as a rule made from it, with an id built from the node and a hash
        // of the command. A changed hash or prefix would change the ids.
        const LabGradingRule &first = report.ruleResults[0].rule;
        // FNV-1a 32-bit of "show interfaces trunk": the same in every run.
        QCOMPARE(first.id, QStringLiteral("verify_SW-1_2160841594"));
        QCOMPARE(first.description, QStringLiteral("Command [show interfaces trunk]: help for show interfaces trunk"));
        QCOMPARE(first.remediationAction, QStringLiteral("help for show interfaces trunk"));
        QCOMPARE(first.points, qint64(20));
        QVERIFY(report.ruleResults[0].passed && report.ruleResults[1].passed && !report.ruleResults[2].passed);
        QCOMPARE(report.pendingRemediationSteps(), QStringList{QStringLiteral("[SW-3] help for show etherchannel summary")});

        // Failing steps still rule out the rules.
        const LabGradingReport none = LabGradingService::gradeLab({{QStringLiteral("R1"), QStringLiteral("ok0")}}, 0, lab);
        // The R1 text would satisfy rule 0 and earn 25 points. A score of 0 shows that grading
        // does not fall back to the rules when the steps find nothing.
        QCOMPARE(none.earnedPoints, qint64(0));
        QVERIFY(!none.passed);
    }

    // Grades the first built-in lab with a right answer; the second is graded in
    // lab808OnDeviceOutput. Asking for the labs twice and comparing them shows that their content
    // does not change between calls.
    void builtInLabsArePassable()
    {
        const QList<PracticalLabQuestion> labs = LabGradingService::predefinedLabs();
        QCOMPARE(labs.size(), 2);
        QCOMPARE(labs, LabGradingService::predefinedLabs());
        ConsoleCapture console;
        const LabOutputs ospf = {{QStringLiteral("R1"), QStringLiteral("router ospf 1\n network 192.168.10.0 0.0.0.255 area 0")},
                                 {QStringLiteral("R2"), QStringLiteral("router ospf 1\n network 192.168.10.2 0.0.0.255 area 0")}};
        const LabGradingReport report = LabGradingService::gradeLab(ospf, 60, labs[0]);
        QCOMPARE(report.scorePercentage(), qint64(100));
        QVERIFY(report.pendingRemediationSteps().isEmpty());
    }

    // Lab 808 against what IOL switches print: "show interfaces trunk" names ports
    // "Et0/1", the running configuration "Ethernet0/1"; a right configuration passes
    // either way.
    void lab808OnDeviceOutput_data()
    {
        QTest::addColumn<QString>("sw12Trunk"); // SW-1 and SW-2 "show interfaces trunk"
        QTest::addColumn<QString>("sw12Config"); // their running configuration
        QTest::addColumn<QString>("channel");   // SW-3 and SW-4 "show etherchannel summary"
        QTest::addColumn<QString>("po34");      // SW-3 "show running-config interface Port-channel 34"
        QTest::addColumn<qint64>("score");

        // Only Et0/1 has native VLAN 99; Et0/2 stays on 1 and the answer still counts as complete.
        // Line ends are \r\n and the prompt is included, as a console delivers them.
        const QString trunkDone = QStringLiteral(
            "SW-1#show interfaces trunk\r\n\r\n"
            "Port        Mode             Encapsulation  Status        Native vlan\r\n"
            "Et0/1       on               802.1q         trunking      99\r\n"
            "Et0/2       on               802.1q         trunking      1\r\n\r\n"
            "Port        Vlans allowed on trunk\r\n"
            "Et0/1       56,77\r\n"
            "Et0/2       56,77\r\n\r\n"
            "Port        Vlans allowed and active in management domain\r\n"
            "Et0/1       56,77\r\n"
            "Et0/2       56,77\r\nSW-1#");
        // The ports are trunking here too, but with native VLAN 1 and VLANs 1-4094 allowed, so the
        // trunking status alone must not earn the points.
        const QString trunkUntouched = QStringLiteral(
            "SW-1#show interfaces trunk\r\n\r\n"
            "Port        Mode             Encapsulation  Status        Native vlan\r\n"
            "Et0/1       on               802.1q         trunking      1\r\n"
            "Et0/2       on               802.1q         trunking      1\r\n\r\n"
            "Port        Vlans allowed on trunk\r\n"
            "Et0/1       1-4094\r\n"
            "Et0/2       1-4094\r\nSW-1#");
        // The same result as trunkDone in configuration form: the long interface name, and the
        // settings spread over several lines below it instead of one table row.
        const QString configDone = QStringLiteral(
            "Building configuration...\r\n!\r\ninterface Ethernet0/1\r\n"
            " switchport trunk allowed vlan 56,77\r\n switchport trunk encapsulation dot1q\r\n"
            " switchport trunk native vlan 99\r\n switchport mode trunk\r\n!\r\n"
            "interface Ethernet0/2\r\n switchport trunk allowed vlan 56,77\r\n switchport mode trunk\r\n!\r\nend");
        const QString channelUp = QStringLiteral(
            "SW-3#show etherchannel summary\r\n"
            "Flags:  D - down        P - bundled in port-channel\r\n"
            "        H - Hot-standby (LACP only)\r\n"
            "Number of channel-groups in use: 1\r\nNumber of aggregators:           1\r\n\r\n"
            "Group  Port-channel  Protocol    Ports\r\n"
            "------+-------------+-----------+-----------------------------------------------\r\n"
            "34     Po34(SU)        LACP      Et0/0(P)    Et0/1(P)\r\n\r\nSW-3#");
        // The legend and the table heading still contain "LACP", "bundled" and "Port-channel"
        // although no group exists. A pattern satisfied by those words would give points for an
        // empty table.
        const QString channelNone = QStringLiteral(
            "SW-3#show etherchannel summary\r\n"
            "Flags:  D - down        P - bundled in port-channel\r\n"
            "        H - Hot-standby (LACP only)\r\n"
            "Number of channel-groups in use: 0\r\nNumber of aggregators:           0\r\n\r\n"
            "Group  Port-channel  Protocol    Ports\r\n"
            "------+-------------+-----------+-----------------------------------------------\r\n\r\nSW-3#");
        // The echoed command writes "Port-channel 34" with a space, the configuration
        // "Port-channel34" without one.
        const QString po34 = QStringLiteral(
            "SW-3#show running-config interface Port-channel 34\r\nBuilding configuration...\r\n\r\n"
            "Current configuration : 109 bytes\r\n!\r\ninterface Port-channel34\r\n"
            " switchport trunk allowed vlan 56,77\r\n switchport trunk encapsulation dot1q\r\n"
            " switchport mode trunk\r\nend\r\n\r\nSW-3#");

        QTest::newRow("done, short names") << trunkDone << QString() << channelUp << po34 << qint64(100);
        QTest::newRow("done, trunk read from the configuration") << QString() << configDone << channelUp << po34
                                                                << qint64(100);
        // Compared with the first row only the trunk output differs, and 40 points go. The next
        // row keeps the trunks and loses the other 60 with the channel and its interface.
        QTest::newRow("trunks untouched") << trunkUntouched << QString() << channelUp << po34 << qint64(60);
        QTest::newRow("no channel") << trunkDone << QString() << channelNone << QString() << qint64(40);
    }
    void lab808OnDeviceOutput()
    {
        QFETCH(QString, sw12Trunk);
        QFETCH(QString, sw12Config);
        QFETCH(QString, channel);
        QFETCH(QString, po34);
        QFETCH(qint64, score);

        // The lab is picked by its position in the list; the id check below stops the test if the
        // order of the built-in labs changes.
        const PracticalLabQuestion lab = LabGradingService::predefinedLabs().at(1);
        QCOMPARE(lab.id, QStringLiteral("ccna_lab_808_switching_lacp"));
        LabOutputs outputs;
        for (const QString &sw : {QStringLiteral("SW-1"), QStringLiteral("SW-2")}) {
            outputs.insert(sw, sw12Config);
            // As the grading collects it: a missing output stands on the configuration.
            outputs.insert(sw + QStringLiteral("::show interfaces trunk"), sw12Trunk.isEmpty() ? sw12Config : sw12Trunk);
        }
        // These two get no running configuration, so a missing channel output has nothing to stand
        // in for it.
        for (const QString &sw : {QStringLiteral("SW-3"), QStringLiteral("SW-4")})
            outputs.insert(sw + QStringLiteral("::show etherchannel summary"), channel);
        // Added for SW-3 alone. In the "no channel" row the entry exists but its text is empty.
        outputs.insert(QStringLiteral("SW-3::show running-config interface Port-channel 34"), po34);
        ConsoleCapture console;
        const LabGradingReport report = LabGradingService::gradeLab(outputs, 600, lab);
        QCOMPARE(report.totalPoints, qint64(100));
        QCOMPARE(report.earnedPoints, score);
        // Both partial scores, 60 and 40, lie below 75, so just the two complete rows pass.
        QCOMPARE(report.passed, score >= 75);
    }

    // The limits are 3000 characters for a configuration and 1500 for a command output. Text of
    // exactly that length stays whole; one character more is cut and marked.
    void promptCuts_data()
    {
        QTest::addColumn<int>("configLength");
        QTest::addColumn<int>("outputLength");
        QTest::addColumn<bool>("configCut");
        QTest::addColumn<bool>("outputCut");
        QTest::newRow("at the limits") << 3000 << 1500 << false << false;
        QTest::newRow("one past") << 3001 << 1501 << true << true;
    }
    void promptCuts()
    {
        QFETCH(int, configLength);
        QFETCH(int, outputLength);
        QFETCH(bool, configCut);
        QFETCH(bool, outputCut);
        PracticalLabQuestion lab;
        lab.title = QStringLiteral("T");
        lab.devices = {QStringLiteral("R1"), QStringLiteral("R2")};
        lab.verificationSteps << step(QStringLiteral("R1"), QStringLiteral("show ip ospf neighbor"), QStringLiteral("FULL"))
                              << step(QStringLiteral("R2"), QStringLiteral("show clock"), QStringLiteral("x"));
        // The last character occurs nowhere else in the prompt, so finding it means the text was
        // kept whole. At length 3001 it sits just behind the 3000 characters kept, and a cut one
        // character too late would let it through.
        const QString config = QString(configLength - 1, u'c') + u'§';
        const QString output = QString(outputLength - 1, u'o') + u'¤';
        const LabOutputs outputs = {{QStringLiteral("R1"), config}, {QStringLiteral("R1::show ip ospf neighbor"), output}};
        LabGradingReport report;
        // Filled in by hand: the prompt takes its score from the report it is given, here 20 of 40
        // or 50%, and does not grade the outputs again.
        report.earnedPoints = 20;
        report.totalPoints = 40;
        const QString prompt = LabGradingService::buildEvaluationPrompt(outputs, lab, report);
        const QString marker = QStringLiteral("\n...[已截斷]");
        // The blank line after the text belongs to the check. Without it, an uncut text wrongly
        // followed by the marker would still be found.
        QVERIFY(prompt.contains((configCut ? config.left(3000) + marker : config) + QStringLiteral("\n\n")));
        QVERIFY(prompt.contains((outputCut ? output.left(1500) + marker : output) + QStringLiteral("\n\n")));
        QCOMPARE(prompt.contains(u'§'), !configCut);
        QCOMPARE(prompt.contains(u'¤'), !outputCut);
        // R2 is a device of the lab without a configuration. It keeps its section, with a
        // placeholder, whereas a step without output is dropped entirely.
        QVERIFY(prompt.contains(QStringLiteral("=== 設備: R2 Running-Config ===\n（無設定檔）\n\n")));
        QVERIFY(prompt.contains(QStringLiteral("=== 真機驗證指令執行結果 ===\n[R1::show ip ospf neighbor]\n")));
        // A step without output is left out.
        QVERIFY(!prompt.contains(QStringLiteral("[R2::show clock]")));
        QVERIFY(prompt.contains(QStringLiteral("【系統初步規則檢驗得分】: 20 / 40 (50%) - 未通過")));
        QVERIFY(prompt.startsWith(QStringLiteral("您是一位資深的 Cisco CCIE 認證考官與網路架構專家。\n")));
        QVERIFY(prompt.endsWith(QStringLiteral("針對此題考點提供實用思科技術觀念總結。\n")));
    }

    void aiReviewWithoutKey_data()
    {
        QTest::addColumn<QString>("key");
        QTest::addColumn<QString>("keyPage");
        QTest::addColumn<QString>("step");
        // A null key leaves the empty store from init in place. The second row stores a key of
        // blanks, which must count as no key, and has no page address, so the brackets around it
        // disappear from the text as well.
        QTest::newRow("none, full address") << QString() << QStringLiteral("https://aistudio.google.com/app/apikey")
                                            << QStringLiteral("\n1. 前往 Google AI Studio (https://aistudio.google.com/app/apikey) 免費申請金鑰。\n");
        QTest::newRow("blank, empty") << QStringLiteral("   ") << QString()
                                      << QStringLiteral("\n1. 前往 Google AI Studio 免費申請金鑰。\n");
    }
    void aiReviewWithoutKey()
    {
        QFETCH(QString, key);
        QFETCH(QString, keyPage);
        QFETCH(QString, step);
        // Tests for null rather than empty, which separates "nothing stored" from a stored value.
        if (!key.isNull())
            useKey(key);
        AiGeneratorService::Dependencies deps;
        deps.keyPageUrl = keyPage;
        AiGeneratorService::setInstance(std::make_shared<AiGeneratorService>(deps));
        // The replaced service would outlive this test if a failing check returned early; the
        // guard resets it on every way out.
        const auto restore = qScopeGuard([] { AiGeneratorService::setInstance(nullptr); });
        FakePeer gemini;
        // The peer has no replies prepared. It is there so that a request sent despite the missing
        // key would be counted, and the count must be 0.
        LabGradingService::setGeminiApiUrl(gemini.origin());
        const QString text = Test::waitFor(LabGradingService::evaluateLabWithAi({}, PracticalLabQuestion(), {}));
        QCOMPARE(text, LabGradingService::missingKeyText());
        QVERIFY(text.startsWith(QStringLiteral("⚠️ 未偵測到個人專屬 Gemini API Key。\n\n🔒")));
        QVERIFY2(text.contains(step), qPrintable(text));
        QCOMPARE(gemini.requestCount(), 0);
    }

    // Models in order; a failing status or an empty answer moves on, errors are
    // printed without the key, the first text wins.
    void aiReviewModels_data()
    {
        QTest::addColumn<QList<int>>("statuses"); // per model; 0: a body that is not JSON, -1: an empty answer
        QTest::addColumn<QString>("result");
        QTest::addColumn<int>("requests");
        QTest::addColumn<int>("printedFailures");
        // Printed failures are not the same as failed attempts. A 500, a 429 and an empty answer
        // move on without a failure line; just the body that is not JSON prints one. So "all fail"
        // makes three requests and prints one line.
        QTest::newRow("first model answers") << QList<int>{200} << "review" << 1 << 0;
        QTest::newRow("500 then an answer") << QList<int>{500, 200} << "review" << 2 << 0;
        QTest::newRow("garbage, empty, answer") << QList<int>{0, -1, 200} << "review" << 3 << 1;
        QTest::newRow("all fail") << QList<int>{500, 429, 0} << LabGradingService::allModelsFailedText << 3 << 1;
    }
    void aiReviewModels()
    {
        QFETCH(QList<int>, statuses);
        QFETCH(QString, result);
        QFETCH(int, requests);
        QFETCH(int, printedFailures);
        // The blanks must be trimmed before use, since the header is compared with the bare key.
        useKey(QStringLiteral("  ") + kKey + QStringLiteral(" "));
        FakePeer gemini;
        // The trailing slash must not end up doubled in the request: the paths compared below
        // start with a single one.
        LabGradingService::setGeminiApiUrl(gemini.origin() + QStringLiteral("/"));
        // Status i belongs to model i, so a row may not list more statuses than there are
        // evaluation models. Models past the end of a row get no reply prepared, and the request
        // count shows that they were not asked.
        for (int i = 0; i < statuses.size(); ++i) {
            const QString path = QStringLiteral("/v1beta/models/%1:generateContent").arg(LabGradingService::evaluationModels[i]);
            const int status = statuses[i];
            // Sent with status 200, so the failure arises in reading the body. The body contains
            // the key, and an error message quoting it would carry the key into the console lines
            // checked at the end.
            if (status == 0)
                gemini.on("POST", path, FakeResponse::text("<html>key=" + kKey.toUtf8() + "</html>", 200, "text/html"));
            else if (status == -1)
                gemini.on("POST", path, FakeResponse::json({{"candidates", Json::array()}}));
            else if (status == 200)
                gemini.on("POST", path, FakeResponse::text(answer(QStringLiteral("  review ")), 200, "application/json"));
            else
                gemini.on("POST", path, FakeResponse::json({{"error", {{"code", status}}}}, status));
        }
        PracticalLabQuestion lab = LabGradingService::predefinedLabs().first();
        const LabOutputs outputs = {{QStringLiteral("R1"), QStringLiteral("router ospf 1")}};
        LabGradingReport report;
        ConsoleCapture console;
        const QString text = Test::waitFor(LabGradingService::evaluateLabWithAi(outputs, lab, report));
        QCOMPARE(text, result);
        QCOMPARE(gemini.requestCount(), requests);
        for (int i = 0; i < requests; ++i) {
            const FakeRequest &request = gemini.requests()[i];
            QCOMPARE(request.path, QStringLiteral("/v1beta/models/%1:generateContent").arg(LabGradingService::evaluationModels[i]));
            // The trimmed key in the header, never in the address.
            QCOMPARE(request.header("x-goog-api-key"), kKey.toUtf8());
            QVERIFY(request.query.isEmpty());
            const Json body = request.json();
            // Compared as a whole object, so an added or missing generation setting fails the test
            // too.
            QCOMPARE(body["generationConfig"], Json({{"temperature", 0.7}, {"maxOutputTokens", 4096}}));
            // The prompt is rebuilt from the same outputs, lab and report, so its wording is
            // checked in promptCuts and here just that it arrives unchanged, for each model asked.
            QCOMPARE(toQString(body["contents"][0]["parts"][0]["text"].get<std::string>()),
                     LabGradingService::buildEvaluationPrompt(outputs, lab, report));
        }
        const QStringList failures = console.matching(QStringLiteral("Gemini Lab Evaluation attempt failed on "));
        QCOMPARE(failures.size(), printedFailures);
        // Goes through all captured lines, not just the failure lines counted above.
        for (const QString &line : console.lines())
            QVERIFY2(!line.contains(kKey), qPrintable(line));
    }
};

// The .moc include has to come after the class: Q_OBJECT is used in a .cpp file here, and the
// generated code needs the full class definition.
SIMTRIAL_TEST_SUITE(LabGradingTest);
#include "lab_grading_test.moc"
