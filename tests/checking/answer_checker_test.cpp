#include "models/question.h"
#include "services/answer_checker.h"
#include "support/test_main.h"

#include <QTest>

namespace {

Question questionFrom(const QString &map) { return Question::fromMap(parseJson(map)); }

// An empty cell is "no answer".
Json answerFrom(const QString &text) { return text.isEmpty() ? Json() : parseJson(text); }

// A simulation of n distinct commands on R1, and an answer typing the first m of them.
QString solutionOf(int n)
{
    QStringList lines;
    for (int i = 0; i < n; ++i)
        lines << QStringLiteral("R1(config)#hostname H%1").arg(i);
    return lines.join(QLatin1Char('\n'));
}
QString typedOf(int m)
{
    Json commands = Json::array();
    for (int i = 0; i < m; ++i)
        commands.push_back(toStd(QStringLiteral("HOSTNAME  h%1").arg(i)));
    return QString::fromUtf8(dumpJson(Json{{"R1", commands}}));
}
// A JSON text holding the given JSON as a string, as some backends store answers.
QString quoted(const QString &json) { return QString::fromUtf8(dumpJson(Json(toStd(json)))); }
// Broken JSON: the text without its closing bracket (spelled out whole, as the
// meta-object compiler miscounts brackets in unbalanced literals).
QString unclosed(const QString &json) { return json.chopped(1); }
QString simulation(const QString &solution)
{
    return QString::fromUtf8(dumpJson(Json{{"type", "SIMULATION"}, {"practicalSolution", toStd(solution)}}));
}

const QString ospf = QStringLiteral("R1(config)#router ospf 1\n"
                                    "R1(config-router)#network 10.0.0.0 0.0.0.255 area 0\n"
                                    "R2#show ip ospf neighbor");

} // namespace

class AnswerCheckerTest : public QObject {
    Q_OBJECT
private Q_SLOTS:
    void rules_data()
    {
        QTest::addColumn<QString>("question");
        QTest::addColumn<QString>("answer");
        QTest::addColumn<bool>("correct");

        // Single choice: trimmed text forms, case-sensitive.
        const auto single = [](const QString &correct) {
            return QStringLiteral(R"({"type":"SINGLE_CHOICE","correctAnswer":%1})").arg(correct);
        };
        QTest::newRow("single: index against stored text") << single(R"("0")") << "0" << true;
        QTest::newRow("single: index against padded text") << single(R"(" 2 ")") << "2" << true;
        QTest::newRow("single: unicode blanks trimmed") << single(R"("\u00a02\u3000\ufeff")") << "2" << true;
        QTest::newRow("single: index against integer") << single("1") << "1" << true;
        QTest::newRow("single: text answer") << single("1") << R"("1")" << true;
        QTest::newRow("single: a letter names its option") << single(R"("B")") << "1" << true;
        QTest::newRow("single: a list of one right option") << single("[2]") << "2" << true;
        QTest::newRow("single: 2 is not 2.0") << single("2.0") << "2" << false;
        QTest::newRow("single: letters in either case") << single(R"("C")") << R"("c")" << true;
        QTest::newRow("single: no correct answer") << R"({"type":"SINGLE_CHOICE"})" << "0" << false;
        QTest::newRow("single: no answer") << single("0") << "" << false;

        // Multiple choice: sets of trimmed text forms, or one element against a bare value.
        const auto multiple = [](const QString &correct) {
            return QStringLiteral(R"({"type":"MULTIPLE_CHOICE","correctAnswer":%1})").arg(correct);
        };
        QTest::newRow("multi: JSON text, other order") << multiple(R"("[0,2]")") << "[2, 0]" << true;
        // Against a stored list the answer is a set: repeats do not matter.
        QTest::newRow("multi: a repeated option") << multiple(R"("[0, 2]")") << "[0, 0, 2]" << true;
        QTest::newRow("multi: a repeat, spaced text") << multiple(R"("  [0, 2]")") << "[2, 0, 2]" << true;
        QTest::newRow("multi: a repeat does not make up a missing one") << multiple(R"("[0, 2]")") << "[0, 0]" << false;
        QTest::newRow("multi: spaced text") << multiple(R"("  [0, 2]")") << "[2, 0]" << true;
        QTest::newRow("multi: list correct answer") << multiple("[1, 0]") << "[0, 1]" << true;
        QTest::newRow("multi: texts against numbers") << multiple("[0, 2]") << R"(["0", " 2"])" << true;
        QTest::newRow("multi: one missing") << multiple(R"("[0, 2]")") << "[0]" << false;
        QTest::newRow("multi: one extra") << multiple(R"("[0, 2]")") << "[0, 2, 3]" << false;
        QTest::newRow("multi: integer, one element") << multiple("3") << "[3]" << true;
        QTest::newRow("multi: integer, repeated element") << multiple("3") << "[3, 3]" << false;
        QTest::newRow("multi: a repeat through its text") << multiple("[0, 2]") << R"([0, "0", 2])" << true;
        // Without a list the answer holds one option: the same one twice is two items.
        QTest::newRow("multi: option letters, a repeat") << multiple(R"("AC")") << "[0, 0, 2]" << false;
        QTest::newRow("multi: integer, two elements") << multiple("0") << "[0, 2]" << false;
        QTest::newRow("multi: answer not a list") << multiple("3") << "3" << false;
        QTest::newRow("multi: broken JSON, two elements") << multiple(quoted(unclosed("[0, 2]"))) << "[0, 2]" << false;
        QTest::newRow("multi: broken JSON names no option") << multiple(quoted(unclosed("[0]")))
            << QString::fromUtf8(dumpJson(Json::array({toStd(unclosed("[0]"))}))) << false;
        QTest::newRow("multi: JSON object text is no list") << multiple(quoted(R"({"a":1})")) << "[0]" << false;
        QTest::newRow("multi: no correct answer") << R"({"type":"MULTIPLE_CHOICE"})" << "[0]" << false;
        QTest::newRow("multi: no answer") << multiple("[0]") << "" << false;

        // Drag and drop: same size, then crossed pairing, then straight pairing.
        const auto dnd = [](const QString &correct) {
            return QStringLiteral(R"({"type":"DRAG_AND_DROP","correctAnswer":%1})").arg(correct);
        };
        const QString targetToItem = QStringLiteral(R"({"t1":"a","t2":"b"})");
        QTest::newRow("dnd: item->target stored, crossed pass") << dnd(R"({"A":"T1","B":"T2"})") << targetToItem << true;
        QTest::newRow("dnd: target->item stored, straight pass") << dnd(R"({"T-1":"A","T_2":"B"})") << targetToItem << true;
        QTest::newRow("dnd: JSON text, separators and case")
            << dnd(quoted(R"({"Gi0/1":"Access-Port"})")) << R"({"access_port":"gi 0/1"})" << true;
        QTest::newRow("dnd: JSON text after blanks") << dnd(quoted(R"( {"t1":"a","t2":"b"})")) << targetToItem << true;
        QTest::newRow("dnd: wrong pairing") << dnd(R"({"t1":"b","t2":"a"})") << targetToItem << false;
        QTest::newRow("dnd: directions do not mix") << dnd(R"({"t1":"a","t2":"b"})") << R"({"t1":"a","b":"t2"})" << false;
        QTest::newRow("dnd: more expected pairs") << dnd(R"({"A":"T1","B":"T2","C":"T3"})") << targetToItem << false;
        QTest::newRow("dnd: fewer expected pairs") << dnd(R"({"t1":"a","t2":"b"})") << R"({"t1":"a"})" << false;
        QTest::newRow("dnd: broken JSON text") << dnd(quoted(unclosed(R"({"t1":"a"})"))) << R"({"t1":"a"})" << false;
        QTest::newRow("dnd: JSON list text") << dnd(R"("[1]")") << R"({"t1":"a"})" << false;
        QTest::newRow("dnd: answer not a map") << dnd(R"({"t1":"a"})") << R"(["t1","a"])" << false;
        QTest::newRow("dnd: no correct answer") << R"({"type":"DRAG_AND_DROP"})" << targetToItem << false;
        QTest::newRow("dnd: no answer") << dnd(R"({"t1":"a"})") << "" << false;

        // Simulation: commands per device, 80 % of them typed.
        QTest::newRow("sim: 2 of 3") << simulation(ospf)
            << R"({"R1":["ROUTER  OSPF 1"," network 10.0.0.0 0.0.0.255 area 0 "],"R2":[]})" << false;
        QTest::newRow("sim: 3 of 3, any order, extras free") << simulation(ospf)
            << R"({"R2":["show ip ospf neighbor","exit"],"R1":["network 10.0.0.0 0.0.0.255 area 0","Router ospf 1"]})" << true;
        QTest::newRow("sim: device name is exact") << simulation(ospf)
            << R"({"R1":["router ospf 1","network 10.0.0.0 0.0.0.255 area 0"],"r2":["show ip ospf neighbor"]})" << false;
        QTest::newRow("sim: unicode blanks collapse") << simulation(QStringLiteral("R1#router ospf 1"))
            << R"({"R1":["router\u3000\u00a0ospf 1"]})" << true;
        QTest::newRow("sim: commands on another device") << simulation(QStringLiteral("R1#router ospf 1"))
            << R"({"R2":["router ospf 1"]})" << false;
        QTest::newRow("sim: abbreviations not expanded") << simulation(QStringLiteral("R1#configure terminal"))
            << R"({"R1":["conf t"]})" << false;
        QTest::newRow("sim: 4 of 5 is exactly 0.8") << simulation(solutionOf(5)) << typedOf(4) << true;
        QTest::newRow("sim: 3 of 5") << simulation(solutionOf(5)) << typedOf(3) << false;
        QTest::newRow("sim: 3 of 4") << simulation(solutionOf(4)) << typedOf(3) << false;
        QTest::newRow("sim: 8 of 10") << simulation(solutionOf(10)) << typedOf(8) << true;
        QTest::newRow("sim: 7 of 9") << simulation(solutionOf(9)) << typedOf(7) << false;
        QTest::newRow("sim: a repeated command counts twice")
            << simulation(QStringLiteral("R1#no shutdown\nR1#a\nR1#no shutdown\nR1#b\nR1#c"))
            << R"({"R1":["no shutdown","a","b"]})" << true;
        QTest::newRow("sim: Task lines ignored")
            << simulation(QStringLiteral("Task 2: on R1# configure OSPF\nR1#show ip int brief"))
            << R"({"R1":["show ip int brief"]})" << true;
        QTest::newRow("sim: remark after a second #")
            << simulation(QStringLiteral("SW1(config-if)# switchport mode access # note"))
            << R"({"SW1":["switchport mode access"]})" << true;
        QTest::newRow("sim: lines without device or command add nothing")
            << simulation(QStringLiteral("R1(config)#\n#exit\n  R1#hostname X  "))
            << R"({"R1":["hostname x"]})" << true;
        QTest::newRow("sim: CRLF lines") << simulation(QStringLiteral("R1#show run\r\nR1#show ip route\r\n"))
            << R"({"R1":["show run","show ip route"]})" << true;
        QTest::newRow("sim: answer not a map") << simulation(QStringLiteral("R1#show run"))
            << R"(["show run"])" << false;
        QTest::newRow("sim: non-list device entry") << simulation(QStringLiteral("R1#show run"))
            << R"({"R1":"show run"})" << false;
        QTest::newRow("sim: no # compares whole text") << simulation(QStringLiteral(" Configure Terminal\n"))
            << R"("configure terminal ")" << true;
        QTest::newRow("sim: no #, different text") << simulation(QStringLiteral("configure terminal"))
            << R"("conf t")" << false;
        QTest::newRow("sim: no #, map written as its text form") << simulation(QStringLiteral("{R1: [show run]}"))
            << R"({"R1":["show run"]})" << true;
        QTest::newRow("sim: no #, map against plain text") << simulation(QStringLiteral("show run"))
            << R"({"R1":["show run"]})" << false;
        QTest::newRow("sim: script in the correct answer")
            << R"({"type":"SIMULATION","correctAnswer":"R1#show run"})" << R"({"R1":["show run"]})" << true;
        QTest::newRow("sim: script in the correct answer, wrong command")
            << R"({"type":"SIMULATION","correctAnswer":"R1#show run"})" << R"({"R1":["show ip"]})" << false;
        QTest::newRow("sim: empty solution beats the correct answer")
            << R"({"type":"SIMULATION","practicalSolution":"","correctAnswer":"R1#show run"})" << "{}" << true;
        QTest::newRow("sim: no solution accepts any answer")
            << R"({"type":"SIMULATION","correctAnswer":[1]})" << R"("anything")" << true;
        QTest::newRow("sim: empty solution, no answer") << R"({"type":"SIMULATION"})" << "" << false;
    }
    void rules()
    {
        QFETCH(QString, question);
        QFETCH(QString, answer);
        QFETCH(bool, correct);
        QCOMPARE(AnswerChecker::isCorrect(questionFrom(question), answerFrom(answer)), correct);
    }

    // The three callers differ only when there is nothing to check.
    void callers()
    {
        const Question q = questionFrom(QStringLiteral(R"({"type":"SINGLE_CHOICE","correctAnswer":1})"));
        const Question openSim = questionFrom(QStringLiteral(R"({"type":"SIMULATION"})"));
        const Json right = 1;
        const Json wrong = 0;

        QVERIFY(AnswerChecker::forPractice(nullptr, Json()));
        QVERIFY(AnswerChecker::forPractice(nullptr, wrong));
        QVERIFY(!AnswerChecker::forPractice(&q, Json()));
        QVERIFY(!AnswerChecker::forPractice(&openSim, Json()));
        QVERIFY(AnswerChecker::forPractice(&q, right));
        QVERIFY(!AnswerChecker::forPractice(&q, wrong));

        QVERIFY(!AnswerChecker::forReview(nullptr, right));
        QVERIFY(!AnswerChecker::forReview(&q, Json()));
        QVERIFY(!AnswerChecker::forReview(&openSim, Json()));
        QVERIFY(AnswerChecker::forReview(&q, right));
        QVERIFY(!AnswerChecker::forReview(&q, wrong));

        QVERIFY(!AnswerChecker::forTimedExam(q, Json()));
        QVERIFY(!AnswerChecker::forTimedExam(openSim, Json()));
        QVERIFY(AnswerChecker::forTimedExam(q, right));
        QVERIFY(!AnswerChecker::forTimedExam(q, wrong));
    }

    void parseExpectedKeepsDevicesAndRepeats()
    {
        const auto expected = AnswerChecker::parseExpected(QStringLiteral(
            "R1(config-if)#ip address 10.0.0.1 255.255.255.0\r\n"
            "SW1#show vlan brief\n"
            "R1#ip address 10.0.0.1 255.255.255.0\n"
            "Task 2: on R1# configure OSPF\n"
            " SW1(config-if)# switchport mode access # note\n"
            "R1(config)#\n"
            "#exit"));
        const AnswerChecker::ExpectedCommands want{
            {QStringLiteral("R1"),
             {QStringLiteral("ip address 10.0.0.1 255.255.255.0"), QStringLiteral("ip address 10.0.0.1 255.255.255.0")}},
            {QStringLiteral("SW1"), {QStringLiteral("show vlan brief"), QStringLiteral("switchport mode access")}},
        };
        QCOMPARE(expected, want);
    }

    void normalForms()
    {
        QCOMPARE(AnswerChecker::normalize(Json("Gi 0/1")), QStringLiteral("gi01"));
        QCOMPARE(AnswerChecker::normalize(Json("Target_A")), QStringLiteral("targeta"));
        QCOMPARE(AnswerChecker::normalize(Json("ip-route.\u00a0x")), QStringLiteral("iproutex"));
        QCOMPARE(AnswerChecker::normalize(Json(2)), QStringLiteral("2"));
        QCOMPARE(AnswerChecker::normalizeCmd(QStringLiteral("  IP Address\t  10.0.0.1 \r")),
                 QStringLiteral("ip address 10.0.0.1"));
    }
};

SIMTRIAL_TEST_SUITE(AnswerCheckerTest);
#include "answer_checker_test.moc"
