/*
 * Checks how a practical lab is read from JSON, written back, and used to judge device output.
 * fromMap fills in defaults for absent or null fields, and refuses bad shapes with TypeFailure and
 * bad contents or sizes with FormatError; toMap writes a map that reads back as an equal lab. The
 * constants at the top are console transcripts, both good ones and near misses. builtInPatterns
 * runs patterns from predefinedLabs() over them, picked by lab, list and index, so moving a
 * built-in rule or step changes what its row checks.
 */
#include "features/lab/models/practical_lab_question.h"
#include "features/lab/models/predefined_labs.h"
#include "support/test_main.h"

#include <QTest>

namespace {

// Returns the keys in the order the map yields them. The expected lists below are not
// alphabetical, so comparing against them also checks that Json keeps insertion order.
QStringList labKeys(const Json &map)
{
    QStringList out;
    for (const auto &[k, v] : map.items())
        out << QString::fromStdString(k);
    return out;
}

// Device output as the consoles deliver it: CRLF line ends.
QString crlf(QStringList lines) { return lines.join(QStringLiteral("\r\n")) + QStringLiteral("\r\n"); }

// Holds OSPF process 1 with both networks in area 0, so it has to satisfy the process rule and the
// network rule for R1.
const QString r1Configured = crlf({
    "Building configuration...", "", "Current configuration : 1203 bytes", "!", "hostname R1", "!",
    "interface Loopback0", " ip address 1.1.1.1 255.255.255.255", "!",
    "interface Ethernet0/0", " ip address 192.168.10.1 255.255.255.0", "!",
    "router ospf 1", " network 1.1.1.1 0.0.0.0 area 0", " network 192.168.10.0 0.0.0.255 area 0", "!",
    "end", "", "R1#"});
const QString r1Bare = crlf({
    "Building configuration...", "", "Current configuration : 801 bytes", "!", "hostname R1", "!",
    "interface Ethernet0/0", " ip address 192.168.10.1 255.255.255.0", "!", "end", "", "R1#"});
// A near miss on two counts: "router ospf 10" begins with "router ospf 1", and the right network
// sits in area 1 instead of area 0.
const QString r1WrongProcessAndArea = crlf({
    "hostname R1", "!", "router ospf 10", " network 192.168.10.0 0.0.0.255 area 1", "!", "end"});
const QString r2HostBits = crlf({
    "hostname R2", "!", "router ospf 1", " network 192.168.10.2 0.0.0.255 area 0", "!", "end"});

// Both trunks carry the allowed list 56,77, but native VLAN 99 is set on Ethernet0/1 alone.
const QString sw1Configured = crlf({
    "Building configuration...", "", "Current configuration : 1532 bytes", "!", "hostname SW-1", "!",
    "interface Ethernet0/0", "!",
    "interface Ethernet0/1", " switchport trunk allowed vlan 56,77", " switchport trunk encapsulation dot1q",
    " switchport trunk native vlan 99", " switchport mode trunk", "!",
    "interface Ethernet0/2", " switchport trunk allowed vlan 56,77", " switchport trunk encapsulation dot1q",
    " switchport mode trunk", "!", "end"});
// The trunks are up but have neither an allowed list nor a native VLAN, so it is the failing
// sample for both of those rules.
const QString sw1Default = crlf({
    "hostname SW-1", "!", "interface Ethernet0/1", " switchport trunk encapsulation dot1q", " switchport mode trunk",
    "!", "interface Ethernet0/2", " switchport trunk encapsulation dot1q", " switchport mode trunk", "!", "end"});
// Output for a single interface, unlike the full configurations above: it names no host, which
// lets the SW-1 and SW-2 steps share it.
const QString sw1InterfaceRunning = crlf({
    "Building configuration...", "", "Current configuration : 174 bytes", "!", "interface Ethernet0/1",
    " switchport trunk allowed vlan 56,77", " switchport trunk encapsulation dot1q", " switchport trunk native vlan 99",
    " switchport mode trunk", "end", ""});
const QString sw1InterfaceDefault = crlf({
    "Building configuration...", "", "Current configuration : 88 bytes", "!", "interface Ethernet0/1",
    " switchport trunk encapsulation dot1q", " switchport mode trunk", "end", ""});

// The legend itself contains the word LACP, in the Hot-standby line. It heads all three summaries
// below, so a pattern that searched for that word alone would accept a switch with no channel.
const QString etherchannelLegend = crlf({
    "Flags:  D - down        P - bundled in port-channel", "        I - stand-alone s - suspended",
    "        H - Hot-standby (LACP only)", "        R - Layer3      S - Layer2", "        U - in use      f - failed to allocate aggregator",
    "", "        M - not in use, minimum links not met", "        u - unsuitable for bundling",
    "        w - waiting to be aggregated", "        d - default port", "",
    "        A - formed by Auto LAG", ""});
// By the legend, SU means a Layer2 channel in use, and P marks a port bundled into it. This is the
// state the LACP steps have to accept.
const QString sw3LacpSummary = etherchannelLegend + crlf({
    "Number of channel-groups in use: 1", "Number of aggregators:           1", "",
    "Group  Port-channel  Protocol    Ports", "------+-------------+-----------+-----------------------------------------------",
    "34     Po34(SU)        LACP      Et0/0(P)    Et0/1(P)", ""});
// Differs from the LACP summary in the protocol column alone, so a row using it fails for that
// reason and no other.
const QString sw3PagpSummary = etherchannelLegend + crlf({
    "Number of channel-groups in use: 1", "Number of aggregators:           1", "",
    "Group  Port-channel  Protocol    Ports", "------+-------------+-----------+-----------------------------------------------",
    "34     Po34(SU)        PAgP      Et0/0(P)    Et0/1(P)", ""});
const QString sw3NoChannel = etherchannelLegend + crlf({
    "Number of channel-groups in use: 0", "Number of aggregators:           0", "",
    "Group  Port-channel  Protocol    Ports", "------+-------------+-----------+-----------------------------------------------", ""});
const QString sw3PoRunning = crlf({
    "Building configuration...", "", "Current configuration : 130 bytes", "!", "interface Port-channel34",
    " switchport trunk allowed vlan 56,77", " switchport trunk encapsulation dot1q", " switchport mode trunk", "end", ""});
// Port-channel34 is a trunk here too, but without an allowed list, which on IOS means that all
// VLANs pass.
const QString sw3PoAllVlans = crlf({
    "Building configuration...", "", "Current configuration : 96 bytes", "!", "interface Port-channel34",
    " switchport trunk encapsulation dot1q", " switchport mode trunk", "end", ""});
// Both member ports join group 34 in active mode, and the allowed list sits on the port-channel
// interface rather than on the members.
const QString sw3Configured = crlf({
    "hostname SW-3", "!", "interface Port-channel34", " switchport trunk allowed vlan 56,77",
    " switchport trunk encapsulation dot1q", " switchport mode trunk", "!",
    "interface Ethernet0/0", " switchport trunk encapsulation dot1q", " switchport mode trunk",
    " channel-group 34 mode active", "!",
    "interface Ethernet0/1", " switchport trunk encapsulation dot1q", " switchport mode trunk",
    " channel-group 34 mode active", "!", "end"});
// Fails two rules at once: the members are passive, which is still LACP but not the mode asked
// for, and Port-channel34 has no allowed list.
const QString sw3Passive = crlf({
    "hostname SW-3", "!", "interface Port-channel34", " switchport trunk encapsulation dot1q", "!",
    "interface Ethernet0/0", " channel-group 34 mode passive", "!",
    "interface Ethernet0/1", " channel-group 34 mode passive", "!", "end"});

} // namespace

// Has no fields: each test builds its labs afresh from JSON or predefinedLabs(), so slots and rows
// can run alone or in another order.
class PracticalLabQuestionTest : public QObject {
    Q_OBJECT
private Q_SLOTS:
    void emptyMapDefaults()
    {
        const PracticalLabQuestion lab = PracticalLabQuestion::fromMap(Json::object());
        QCOMPARE(lab.id, QStringLiteral("cml_lab"));
        QCOMPARE(lab.title, QStringLiteral("CCNA Practical Lab"));
        QCOMPARE(lab.domain, QStringLiteral("CCNA"));
        QCOMPARE(lab.description, QString());
        QCOMPARE(lab.durationMinutes, qint64(20));
        QCOMPARE(lab.devices, (QStringList{"R1", "R2"}));
        QCOMPARE(lab.nodeDefinitionType, QStringLiteral("ioll2-xe"));
        QVERIFY(lab.topologyYamlPath.isEmpty() && lab.topologyNotes.isEmpty());
        // The optional fields must be unset, not merely empty, unlike topologyYamlPath, which is
        // plain text and defaults to an empty string.
        QVERIFY(!lab.topologyYamlContent);
        QVERIFY(lab.taskInstructions.isEmpty() && lab.gradingRules.isEmpty() && lab.verificationSteps.isEmpty());
        QVERIFY(!lab.titleEnglish && !lab.originalEnglishScenario && !lab.taskInstructionsEnglish);

        const LabVerificationStep step = LabVerificationStep::fromMap(Json::object());
        QCOMPARE(step.targetNode, QStringLiteral("R1"));
        QCOMPARE(step.command, QStringLiteral("show running-config"));
        QVERIFY(!step.fallbackCommand);
        QCOMPARE(step.checkPattern.pattern(), QStringLiteral(".*"));
        QCOMPARE(step.points, qint64(20));

        const LabGradingRule rule = LabGradingRule::fromMap(Json::object());
        QCOMPARE(rule.id, QStringLiteral("rule_1"));
        QCOMPARE(rule.targetNode, QStringLiteral("R1"));
        QCOMPARE(rule.checkPattern.pattern(), QStringLiteral(".*"));
        // A rule defaults to 25 points but a step to 20, so the two defaults cannot be merged.
        QCOMPARE(rule.points, qint64(25));

        // Null reads like absence.
        const Json nulls = parseJson(QStringLiteral(
            R"({"id":null,"devices":null,"taskInstructionsEnglish":null,"titleEnglish":null,"gradingRules":null})"));
        // Compares with a default-constructed lab, so the defaults in the type and those in
        // fromMap have to change together.
        QVERIFY(PracticalLabQuestion::fromMap(nulls) == PracticalLabQuestion());
    }

    // One value is tried in three fields. Where it cannot be read, the expected results split into
    // 20, 20 and 25, the fallback of each field.
    void wholeNumbers_data()
    {
        QTest::addColumn<QString>("value"); // JSON text; empty: absent
        QTest::addColumn<qint64>("minutes");
        QTest::addColumn<qint64>("stepPoints");
        QTest::addColumn<qint64>("rulePoints");
        QTest::newRow("integer") << "15" << qint64(15) << qint64(15) << qint64(15);
        QTest::newRow("text") << R"("15")" << qint64(15) << qint64(15) << qint64(15);
        QTest::newRow("padded text") << R"(" 15 ")" << qint64(15) << qint64(15) << qint64(15);
        QTest::newRow("signed text") << R"("+10")" << qint64(10) << qint64(10) << qint64(10);
        QTest::newRow("word") << R"("abc")" << qint64(20) << qint64(20) << qint64(25);
        QTest::newRow("half") << "20.5" << qint64(20) << qint64(20) << qint64(25);
        // The JSON type decides, not the value: 30.0 is a real number, so it falls back to 20
        // although it has no fraction.
        QTest::newRow("whole real") << "30.0" << qint64(20) << qint64(20) << qint64(25);
        QTest::newRow("null") << "null" << qint64(20) << qint64(20) << qint64(25);
        QTest::newRow("absent") << "" << qint64(20) << qint64(20) << qint64(25);
        QTest::newRow("bool") << "true" << qint64(20) << qint64(20) << qint64(25);
        // Text beyond the range of qint64 counts as unreadable and gives the default; it is
        // neither clamped nor wrapped. A number that can be read but lies outside the limits is
        // refused instead, as failures() shows.
        QTest::newRow("too big") << R"("99999999999999999999")" << qint64(20) << qint64(20) << qint64(25);
    }
    void wholeNumbers()
    {
        QFETCH(QString, value);
        QFETCH(qint64, minutes);
        QFETCH(qint64, stepPoints);
        QFETCH(qint64, rulePoints);
        Json lab = Json::object(), item = Json::object();
        // For the absent row the keys are left out altogether, which keeps it distinct from the
        // row that stores null.
        if (!value.isEmpty()) {
            lab["durationMinutes"] = parseJson(value);
            // Steps and rules both read "points", so one map serves for the two types.
            item["points"] = parseJson(value);
        }
        QCOMPARE(PracticalLabQuestion::fromMap(lab).durationMinutes, minutes);
        QCOMPARE(LabVerificationStep::fromMap(item).points, stepPoints);
        QCOMPARE(LabGradingRule::fromMap(item).points, rulePoints);
    }

    void textValues()
    {
        // Values that are not text are turned into text in these fields: 5 becomes "5" and 2.0
        // keeps its decimal as "2.0".
        const QByteArray text = R"({"id":5,"title":2.0,"devices":[1,"SW-1",null],"taskInstructions":["a",{"k":1}],)"
                                R"("topologyYamlContent":"nodes: []",)"
                                R"("verificationSteps":[{"targetNode":7,"fallbackCommand":"show run","checkPattern":"OSPF"}]})";
        const Json map = parseJson(text);
        const PracticalLabQuestion lab = PracticalLabQuestion::fromMap(map);
        QCOMPARE(lab.id, QStringLiteral("5"));
        QCOMPARE(lab.title, QStringLiteral("2.0"));
        // A null inside the list stays as the text "null", so positions do not shift. That differs
        // from a null field, which reads like absence.
        QCOMPARE(lab.devices, (QStringList{"1", "SW-1", "null"}));
        // A map among the tasks is written out without quotes around its key. Device labels are
        // stricter: failures() expects a map there to be refused.
        QCOMPARE(lab.taskInstructions, (QStringList{"a", "{k: 1}"}));
        QCOMPARE(lab.topologyYamlContent, std::optional<QString>(QStringLiteral("nodes: []")));
        QCOMPARE(lab.verificationSteps.at(0).targetNode, QStringLiteral("7"));
        QCOMPARE(lab.verificationSteps.at(0).fallbackCommand, std::optional<QString>(QStringLiteral("show run")));
    }

    void nonMapRecordsAreSkipped()
    {
        // Entries that are not maps are dropped and the rest close up: "b" is the sixth entry in
        // the JSON but ends up at index 1. The list itself still has to be a list, or reading
        // fails.
        const Json map = parseJson(QStringLiteral(
            R"({"gradingRules":[1,{"id":"a"},"x",null,[],{"id":"b"}],"verificationSteps":[true,{"command":"show ip route"}]})"));
        const PracticalLabQuestion lab = PracticalLabQuestion::fromMap(map);
        QCOMPARE(lab.gradingRules.size(), 2);
        QCOMPARE(lab.gradingRules.at(0).id, QStringLiteral("a"));
        QCOMPARE(lab.gradingRules.at(1).id, QStringLiteral("b"));
        QCOMPARE(lab.verificationSteps.size(), 1);
        QCOMPARE(lab.verificationSteps.at(0).command, QStringLiteral("show ip route"));
    }

    void failures_data()
    {
        QTest::addColumn<QString>("map");
        // True where a list field holds something else or the lab itself is not a map. Bad entries
        // inside a list, broken patterns and exceeded limits give the other error.
        QTest::addColumn<bool>("typeFailure"); // else the lab's FormatError
        QTest::newRow("devices text") << R"({"devices":"R1"})" << true;
        QTest::newRow("tasks map") << R"({"taskInstructions":{"a":1}})" << true;
        QTest::newRow("english tasks number") << R"({"taskInstructionsEnglish":5})" << true;
        QTest::newRow("rules text") << R"({"gradingRules":"none"})" << true;
        QTest::newRow("steps map") << R"({"verificationSteps":{"0":{}}})" << true;
        QTest::newRow("not a map") << R"("lab")" << true;
        // Neither this pattern nor the next one compiles: here a group is left open, there a star
        // has nothing before it to repeat.
        QTest::newRow("rule pattern") << "{\"gradingRules\":[{\"checkPattern\":\"router(ospf\"}]}" << false;
        QTest::newRow("step pattern") << R"({"verificationSteps":[{"checkPattern":"*abc"}]})" << false;
        // Absurd grading input: refused before anything walks over it.
        QTest::newRow("a real number for a device") << R"({"devices":["SW-1",-3e10]})" << false;
        QTest::newRow("a map for a device") << R"({"devices":[{"a":{"b":{"c":1}}}]})" << false;
        QTest::newRow("a list for a device") << R"({"devices":[["R1"]]})" << false;
        // One character past the 64 that bounds() still reads for a target node.
        QTest::newRow("a long device label") << QStringLiteral(R"({"devices":["%1"]})").arg(QString(65, u'R')) << false;
        // The 32 copies bring their own commas and the last "R1" closes the list, which makes 33
        // devices, one more than bounds() accepts.
        QTest::newRow("33 devices")
            << QStringLiteral(R"({"devices":[%1"R1"]})").arg(QStringLiteral("\"R1\",").repeated(32)) << false;
        QTest::newRow("a map for a target node") << R"({"gradingRules":[{"targetNode":{"n":1}}]})" << false;
        QTest::newRow("a list for a command") << R"({"verificationSteps":[{"command":["show","run"]}]})" << false;
        QTest::newRow("a map for a fallback command")
            << R"({"verificationSteps":[{"fallbackCommand":{"x":[]}}]})" << false;
        // The number fits in qint64, so it is read and then refused for its range; it does not
        // fall back to 20 as an unreadable value would.
        QTest::newRow("minutes below zero") << R"({"durationMinutes":-30000000000})" << false;
        // Zero is refused for minutes, even as text, while zero points are accepted in bounds().
        QTest::newRow("no minutes") << R"({"durationMinutes":"0"})" << false;
        // Seven days of 1440 minutes; a single day is the most that bounds() reads.
        QTest::newRow("a week of minutes") << R"({"durationMinutes":10080})" << false;
        QTest::newRow("points below zero") << R"({"gradingRules":[{"points":-5}]})" << false;
        QTest::newRow("absurd points") << R"({"verificationSteps":[{"points":"1000000000000"}]})" << false;
        // 100 copies plus the closing {} make 101 rules. Empty maps are valid rules by themselves,
        // so the count is what fails.
        QTest::newRow("101 rules")
            << QStringLiteral(R"({"gradingRules":[%1{}]})").arg(QStringLiteral("{},").repeated(100)) << false;
        // Patterns an administrator or a model wrote: long ones cost seconds to compile.
        QTest::newRow("\\S hundreds of times")
            << QStringLiteral("{\"gradingRules\":[{\"checkPattern\":\"%1\"}]}").arg(QStringLiteral("\\\\S").repeated(600))
            << false;
        // C++ and JSON each remove one layer of backslashes. The 600 copies above arrive as \S,
        // 1200 characters in all, and the 200 copies here as [\S\s], six characters each, for 1200
        // more than the text around them. Both go past the 1000 characters that bounds() reads.
        QTest::newRow("a long mixed pattern")
            << QStringLiteral("{\"verificationSteps\":[{\"checkPattern\":\".a{2,3}?|b{,2}.|[^\\\\s..]..a{2%1\"}]}")
                   .arg(QStringLiteral("[\\\\S\\\\s]").repeated(200))
            << false;
    }
    void failures()
    {
        QFETCH(QString, map);
        QFETCH(bool, typeFailure);
        // Parsed outside the macros below, so a row with malformed JSON is not mistaken for the
        // failure it expects from fromMap.
        const Json value = parseJson(map);
        if (typeFailure)
            QVERIFY_THROWS_EXCEPTION(TypeFailure, PracticalLabQuestion::fromMap(value));
        else
            QVERIFY_THROWS_EXCEPTION(FormatError, PracticalLabQuestion::fromMap(value));
    }

    // The largest values a lab may hold still read.
    void bounds()
    {
        // Six characters times 166 is 996, and "end" makes 999. The x added to the rule below
        // brings the pattern to exactly 1000.
        const QString pattern = QStringLiteral("[\\S\\s]").repeated(166) + QStringLiteral("end");
        QCOMPARE(pattern.size(), 999);
        Json map = Json::object();
        map["durationMinutes"] = 1440;
        map["devices"] = Json::array();
        for (int n = 0; n < 32; ++n)
            map["devices"].push_back(toStd(QStringLiteral("R%1").arg(n)));
        map["gradingRules"] = Json::array({Json{{"points", 0}, {"checkPattern", toStd(pattern + QLatin1Char('x'))}}});
        // Points given as text go through the same upper limit as a JSON integer, here at 10000.
        map["verificationSteps"] = Json::array({Json{{"points", "10000"}, {"targetNode", toStd(QString(64, u'R'))}}});
        const PracticalLabQuestion lab = PracticalLabQuestion::fromMap(map);
        QCOMPARE(lab.durationMinutes, qint64(1440));
        QCOMPARE(lab.devices.size(), 32);
        QCOMPARE(lab.gradingRules.at(0).points, qint64(0));
        // Each of the 166 classes takes one character, then "end" follows, and the final x of the
        // pattern meets X because matching ignores case.
        QVERIFY(lab.gradingRules.at(0).checkPattern.hasMatch(QStringLiteral("x").repeated(166) + QStringLiteral("endX")));
        QCOMPARE(lab.verificationSteps.at(0).points, qint64(10000));
    }

    void toMapKeys()
    {
        // Index 1 is the switching lab. It has both steps and rules, so element 0 exists in each
        // list; the OSPF lab has no steps.
        const PracticalLabQuestion lab = predefinedLabs().at(1);
        const Json m = lab.toMap();
        QCOMPARE(labKeys(m), (QStringList{"id", "title", "domain", "description", "durationMinutes", "devices",
                                       "nodeDefinitionType", "topologyYamlPath", "topologyYamlContent",
                                       "taskInstructions", "topologyNotes", "gradingRules", "verificationSteps",
                                       "titleEnglish", "originalEnglishScenario", "taskInstructionsEnglish"}));
        QVERIFY(m["durationMinutes"].is_number_integer());
        // An unset optional is written as null and its key is kept. Reading treats null like
        // absence, so the field comes back unset.
        QVERIFY(m["topologyYamlContent"].is_null());
        QCOMPARE(labKeys(m["verificationSteps"][0]),
                 (QStringList{"targetNode", "command", "fallbackCommand", "checkPattern", "remediationHelp", "points"}));
        QCOMPARE(labKeys(m["gradingRules"][0]),
                 (QStringList{"id", "targetNode", "description", "checkPattern", "remediationAction", "points"}));
        const Json firstPattern = m["verificationSteps"][0]["checkPattern"];
        // The pattern is stored as its source text. It accepts either 99 or 56,77 after the
        // interface name, and [\s\S]*? lets the search cross line ends.
        QCOMPARE(firstPattern, Json("(?:Ethernet|Et)0/1\\b[\\s\\S]*?(99|56,77)"));

        const Json plain = PracticalLabQuestion().toMap();
        QCOMPARE(labKeys(plain).size(), 16);
        for (const char *key : {"topologyYamlContent", "titleEnglish", "originalEnglishScenario", "taskInstructionsEnglish"})
            QVERIFY2(plain[key].is_null(), key);
        QVERIFY(LabVerificationStep().toMap()["fallbackCommand"].is_null());
    }

    void roundTrip_data()
    {
        QTest::addColumn<int>("which"); // built-in lab index, or -1 for a lab of defaults
        QTest::newRow("defaults") << -1;
        QTest::newRow("ospf") << 0;
        QTest::newRow("switching") << 1;
    }
    void roundTrip()
    {
        QFETCH(int, which);
        const PracticalLabQuestion lab = which < 0 ? PracticalLabQuestion() : predefinedLabs().at(which);
        // Goes through JSON text and not just the Json value, so escaping in patterns and the form
        // of numbers are covered as well.
        const PracticalLabQuestion back = PracticalLabQuestion::fromMap(parseJson(dumpJson(lab.toMap())));
        QVERIFY(back == lab);
        QCOMPARE(back.taskInstructionsEnglish.has_value(), lab.taskInstructionsEnglish.has_value());
        QCOMPARE(back.topologyYamlContent.has_value(), lab.topologyYamlContent.has_value());
        // Comparing the dumped text also catches a changed key order or number format.
        QCOMPARE(dumpJson(back.toMap()), dumpJson(lab.toMap()));
    }

    void patternsFollowEcmaScript_data()
    {
        QTest::addColumn<QString>("pattern");
        QTest::addColumn<QString>("text");
        QTest::addColumn<bool>("match");
        QTest::newRow("case-insensitive") << "OSPF" << "router ospf 1" << true;
        // In ECMAScript, without the multiline flag, $ matches at the very end of the text alone.
        // Perl-style engines by default also match it before a final line feed, which would turn
        // this row true.
        QTest::newRow("dollar only at the very end") << R"(ospf 1$)" << "router ospf 1\n" << false;
        // The text starts with "!", so ^ does not reach the second line. A lab pattern therefore
        // cannot use ^ to mean the start of a configuration line.
        QTest::newRow("caret only at the start") << R"(^router)" << "!\r\nrouter ospf 1" << false;
        // The dot excludes the carriage return as well as the line feed. After "ospf 1" comes \r,
        // so nothing is left for it to match.
        QTest::newRow("dot stops at CR") << R"(ospf 1.)" << "router ospf 1\r\n" << false;
        QTest::newRow("class spans lines") << R"(ospf[\s\S]*?network)" << "ospf 1\r\n network" << true;
        // In "10" the 1 is followed by another word character, so \b fails there. This is how a
        // pattern tells process 1 from process 10.
        QTest::newRow("word boundary") << R"(ospf\s+1\b)" << "router ospf 10" << false;
    }
    void patternsFollowEcmaScript()
    {
        QFETCH(QString, pattern);
        QFETCH(QString, text);
        QFETCH(bool, match);
        QCOMPARE(LabCheckPattern(pattern).hasMatch(text), match);
    }

    void predefinedLabsContent()
    {
        const QList<PracticalLabQuestion> labs = predefinedLabs();
        QCOMPARE(labs.size(), 2);
        // Two calls must give equal labs.
        QVERIFY(labs == predefinedLabs());

        const PracticalLabQuestion &ospf = labs.at(0);
        QCOMPARE(ospf.id, QStringLiteral("ccna_lab_01_ospf_iol"));
        QCOMPARE(ospf.devices, (QStringList{"R1", "R2", "SW1"}));
        QCOMPARE(ospf.nodeDefinitionType, QStringLiteral("iol-xe"));
        QCOMPARE(ospf.taskInstructions.size(), 4);
        QVERIFY(ospf.verificationSteps.isEmpty());
        QVERIFY(!ospf.titleEnglish && !ospf.taskInstructionsEnglish && !ospf.topologyYamlContent);
        // The points of the OSPF lab are summed over its rules, as it has no steps; for the
        // switching lab below the steps have to reach 100.
        qint64 total = 0;
        for (const auto &r : ospf.gradingRules)
            total += r.points;
        QCOMPARE(total, qint64(100));

        const PracticalLabQuestion &sw = labs.at(1);
        QCOMPARE(sw.id, QStringLiteral("ccna_lab_808_switching_lacp"));
        QCOMPARE(sw.devices, (QStringList{"SW-1", "SW-2", "SW-3", "SW-4"}));
        QCOMPARE(sw.nodeDefinitionType, QStringLiteral("ioll2-xe"));
        QCOMPARE(sw.taskInstructions.size(), 5);
        QCOMPARE(sw.taskInstructionsEnglish->size(), 5);
        // Two line feeds, so the scenario has three lines.
        QCOMPARE(sw.originalEnglishScenario->count(QLatin1Char('\n')), 2);
        QCOMPARE(sw.gradingRules.size(), 5);
        // The rules for SW-1 and SW-2 share one pattern, which is why builtInPatterns can try both
        // on the same transcript.
        QCOMPARE(sw.gradingRules.at(1).checkPattern, sw.gradingRules.at(0).checkPattern);
        total = 0;
        for (const auto &s : sw.verificationSteps)
            total += s.points;
        QCOMPARE(total, qint64(100));
        QCOMPARE(sw.verificationSteps.at(4).fallbackCommand, std::optional<QString>(QStringLiteral("show interfaces trunk")));
    }

    void builtInPatterns_data()
    {
        QTest::addColumn<int>("lab");
        // Chooses the list that index counts in: verificationSteps when true, gradingRules when
        // false.
        QTest::addColumn<bool>("isStep");
        QTest::addColumn<int>("index");
        QTest::addColumn<QString>("output");
        QTest::addColumn<bool>("match");

        QTest::newRow("R1 process") << 0 << false << 0 << r1Configured << true;
        QTest::newRow("R1 process missing") << 0 << false << 0 << r1Bare << false;
        QTest::newRow("R1 process 10") << 0 << false << 0 << r1WrongProcessAndArea << false;
        QTest::newRow("R1 network") << 0 << false << 1 << r1Configured << true;
        QTest::newRow("R1 network missing") << 0 << false << 1 << r1Bare << false;
        // The transcript holds the right network and wildcard, so only the area can make this row
        // fail.
        QTest::newRow("R1 network area 1") << 0 << false << 1 << r1WrongProcessAndArea << false;
        QTest::newRow("R2 process") << 0 << false << 2 << r2HostBits << true;
        QTest::newRow("R2 network by host address") << 0 << false << 3 << r2HostBits << true;

        QTest::newRow("SW-1 interface trunk") << 1 << true << 0 << sw1InterfaceRunning << true;
        QTest::newRow("SW-1 interface untouched") << 1 << true << 0 << sw1InterfaceDefault << false;
        QTest::newRow("SW-2 interface trunk") << 1 << true << 1 << sw1InterfaceRunning << true;
        QTest::newRow("SW-3 LACP summary") << 1 << true << 2 << sw3LacpSummary << true;
        QTest::newRow("SW-3 PAgP summary") << 1 << true << 2 << sw3PagpSummary << false;
        // The legend and the table header are present but no group line, so the LACP in the legend
        // must not be enough.
        QTest::newRow("SW-3 no channel") << 1 << true << 2 << sw3NoChannel << false;
        QTest::newRow("SW-4 LACP summary") << 1 << true << 3 << sw3LacpSummary << true;
        QTest::newRow("SW-3 Po34 allowed") << 1 << true << 4 << sw3PoRunning << true;
        QTest::newRow("SW-3 Po34 all vlans") << 1 << true << 4 << sw3PoAllVlans << false;

        QTest::newRow("SW-1 allowed vlans") << 1 << false << 0 << sw1Configured << true;
        QTest::newRow("SW-1 allowed vlans default") << 1 << false << 0 << sw1Default << false;
        QTest::newRow("SW-2 allowed vlans") << 1 << false << 1 << sw1Configured << true;
        QTest::newRow("SW-1 native vlan") << 1 << false << 2 << sw1Configured << true;
        QTest::newRow("SW-1 native vlan default") << 1 << false << 2 << sw1Default << false;
        QTest::newRow("SW-3 channel-group active") << 1 << false << 3 << sw3Configured << true;
        // Passive mode on both members has to fail, although a passive port can also form an LACP
        // channel.
        QTest::newRow("SW-3 channel-group passive") << 1 << false << 3 << sw3Passive << false;
        QTest::newRow("SW-3 Po34 vlans") << 1 << false << 4 << sw3Configured << true;
        QTest::newRow("SW-3 Po34 vlans missing") << 1 << false << 4 << sw3Passive << false;
    }
    void builtInPatterns()
    {
        QFETCH(int, lab);
        QFETCH(bool, isStep);
        QFETCH(int, index);
        QFETCH(QString, output);
        QFETCH(bool, match);
        // The lab is kept in l so that p, a reference into one of its lists, stays valid until the
        // match below.
        const PracticalLabQuestion l = predefinedLabs().at(lab);
        const LabCheckPattern &p = isStep ? l.verificationSteps.at(index).checkPattern : l.gradingRules.at(index).checkPattern;
        // Guards the samples themselves: with bare line feeds, patterns could pass here and still
        // behave differently on CRLF console output.
        QVERIFY(output.contains(QStringLiteral("\r\n")));
        QCOMPARE(p.hasMatch(output), match);
    }
};

SIMTRIAL_TEST_SUITE(PracticalLabQuestionTest);
#include "practical_lab_question_test.moc"
