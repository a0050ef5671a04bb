/*
 * Builds ResultComparisonView from a question and an answer, both written as JSON text, and reads
 * the outcome from its labels. questionFor and answerOf make the inputs, where empty text means
 * that the value is absent, and shown fetches one label. One table covers the verdict for each
 * question type, a second calls the answer formatter directly without a view, and the other tests
 * look at the headings and the command analysis of simulations. The view is complete once
 * constructed, so no refresh or event loop is needed before reading it.
 */
#include "exam_test_util.h"
#include "support/test_main.h"
#include "widgets/exam/result_comparison_view.h"

#include <QLabel>
#include <QTest>

using namespace ExamTest;

namespace {

// A question of the type with the stored correct answer (JSON text, "" for none) and,
// for simulations, the practical solution ("" for none).
Question questionFor(QuestionType type, const QByteArray &correct, const QString &solution,
                     const QStringList &options = {QStringLiteral("A"), QStringLiteral("B"), QStringLiteral("C")})
{
    Question q;
    q.id = 7;
    q.type = type;
    q.title = QStringLiteral("Q");
    // Only choice questions get options. With the default three, index 2 is the last valid one and
    // reads C, while 3 is out of range.
    if (type == QuestionType::SINGLE_CHOICE || type == QuestionType::MULTIPLE_CHOICE)
        q.options = options;
    // An empty text leaves the field unset instead of storing a parsed null.
    if (!correct.isEmpty())
        q.correctAnswer = parseJson(correct);
    if (!solution.isEmpty())
        q.practicalSolution = solution;
    return q;
}

// Empty text gives a JSON null, the mark of a question not answered. That is different from
// {"R1":[]}, an answer in which nothing was typed.
Json answerOf(const QByteArray &text) { return text.isEmpty() ? Json() : parseJson(text); }

// An absent label gives a text of its own, so a test cannot mistake it for a label that is present
// but empty.
QString shown(const QWidget &view, const char *name)
{
    const auto *label = view.findChild<QLabel *>(QString::fromLatin1(name));
    return label ? label->text() : QStringLiteral("<missing>");
}

// Two commands for one device. The prompt changes with the mode, but the name before the bracket
// is R1 in both lines, so both count for R1.
const QString ospf = QStringLiteral("R1(config)# router ospf 1\nR1(config-router)# passive-interface default");
// Five commands for one device, which allows shares finer than a half: four of them are 80 percent
// and three are 60.
const QString fiveOnR1 = QStringLiteral("R1# configure terminal\nR1(config)# hostname R1\nR1(config)# interface g0/0\n"
                                        "R1(config-if)# ip address 10.0.0.1 255.255.255.0\nR1(config-if)# no shutdown");

} // namespace

class ResultComparisonViewTest : public QObject {
    Q_OBJECT
private Q_SLOTS:
    // An empty correct answer, solution or answer means that there is none. A passed simulation
    // reads COMPLETED where the other types read CORRECT, but a failure has the same text for all.
    void verdict_data()
    {
        QTest::addColumn<QuestionType>("type");
        QTest::addColumn<QByteArray>("correct");
        QTest::addColumn<QString>("solution");
        QTest::addColumn<QByteArray>("answer");
        QTest::addColumn<QString>("verdict");
        const QString right = QStringLiteral("CORRECT ✅");
        const QString wrong = QStringLiteral("INCORRECT ❌");
        const QString done = QStringLiteral("COMPLETED ✅");
        const auto single = QuestionType::SINGLE_CHOICE;
        const auto multiple = QuestionType::MULTIPLE_CHOICE;
        const auto drag = QuestionType::DRAG_AND_DROP;
        const auto sim = QuestionType::SIMULATION;

        // No answer is judged wrong for a choice and a simulation alike.
        QTest::newRow("single not answered") << single << QByteArray("1") << QString() << QByteArray() << wrong;
        QTest::newRow("simulation not answered") << sim << QByteArray() << ospf << QByteArray() << wrong;
        QTest::newRow("single same index") << single << QByteArray("1") << QString() << QByteArray("1") << right;
        QTest::newRow("2 against text 2") << single << QByteArray(R"("2")") << QString() << QByteArray("2") << right;
        // The blank before the digit is ignored, so the text still reads as index 2.
        QTest::newRow("2 against text blank 2") << single << QByteArray(R"(" 2")") << QString() << QByteArray("2") << right;
        // Letters count from A whatever their case, so c is index 2.
        QTest::newRow("letter c") << single << QByteArray(R"("c")") << QString() << QByteArray("2") << right;
        QTest::newRow("single other index") << single << QByteArray("0") << QString() << QByteArray("2") << wrong;
        QTest::newRow("[2, 0] against [0, 2]") << multiple << QByteArray("[0, 2]") << QString() << QByteArray("[2, 0]") << right;
        // A bare number as the correct answer is read as a list of one.
        QTest::newRow("[0] against 0") << multiple << QByteArray("0") << QString() << QByteArray("[0]") << right;
        // The dialog's verdict is the one the answer is recorded with: against a list, a set.
        QTest::newRow("a repeat of a right option") << multiple << QByteArray("[0, 2]") << QString() << QByteArray("[0, 2, 2]") << right;
        // Both lists have two entries, but as a set [0, 0] holds just 0 and lacks 2.
        QTest::newRow("list repeats one element") << multiple << QByteArray("[0, 2]") << QString() << QByteArray("[0, 0]") << wrong;
        // A list held as text reads as the list, as the checker reads it.
        QTest::newRow("list text exact") << multiple << QByteArray(R"("[0, 2]")") << QString() << QByteArray("[0, 2]") << right;
        QTest::newRow("list text other order") << multiple << QByteArray(R"("[2, 0]")") << QString() << QByteArray("[0, 2]") << right;
        QTest::newRow("list text, one missing") << multiple << QByteArray(R"("[2, 0]")") << QString() << QByteArray("[0]") << wrong;
        QTest::newRow("drag same pairs") << drag << QByteArray(R"({"t1":"o1","t2":"o2"})") << QString()
                                         << QByteArray(R"({"t2":"o2","t1":"o1"})") << right;
        // One side maps targets to items and the other items to targets. The same pairs read
        // backwards still count as equal.
        QTest::newRow("drag inverted") << drag << QByteArray(R"({"t1":"o1","t2":"o2"})") << QString()
                                       << QByteArray(R"({"o1":"t1","o2":"t2"})") << right;
        // Names are compared without regard to case or the slash, so Gi0/1 equals gi01 and trunk
        // equals Trunk.
        QTest::newRow("drag Gi0/1 matches gi01") << drag << QByteArray(R"({"gi01":"Trunk"})") << QString()
                                                 << QByteArray(R"({"Gi0/1":"trunk"})") << right;
        QTest::newRow("drag one pair short") << drag << QByteArray(R"({"t1":"o1","t2":"o2"})") << QString()
                                             << QByteArray(R"({"t1":"o1"})") << wrong;
        // The keys and the values are the same on both sides but paired differently, so comparing
        // them separately would wrongly pass this.
        QTest::newRow("drag swapped items") << drag << QByteArray(R"({"t1":"o1","t2":"o2"})") << QString()
                                            << QByteArray(R"({"t1":"o2","t2":"o1"})") << wrong;
        // Without a solution there is nothing to compare, so an answer with no commands in it
        // counts as completed.
        QTest::newRow("simulation without solution") << sim << QByteArray() << QString() << QByteArray(R"({"R1":[]})") << done;
        // Case and extra blanks do not matter, so the typed line matches router ospf 1. That is
        // one of two commands, 50 percent, which is not enough.
        QTest::newRow("simulation 1 of 2") << sim << QByteArray() << ospf
                                           << QByteArray(R"({"R1":["  ROUTER   ospf 1 "]})") << wrong;
        QTest::newRow("simulation 2 of 2") << sim << QByteArray() << ospf
                                           << QByteArray(R"({"R1":["router ospf 1","passive-interface default"]})") << done;
        // Commands count for the device they were typed on: the right ones on R2 do nothing for
        // R1.
        QTest::newRow("simulation other device") << sim << QByteArray() << ospf
                                                 << QByteArray(R"({"R2":["router ospf 1","passive-interface default"]})") << wrong;
        // Four of five is 80 percent and passes, while three of five in the next row is 60 percent
        // and fails. The bar therefore lies above 60 and no higher than 80 percent.
        QTest::newRow("simulation 4 of 5") << sim << QByteArray() << fiveOnR1
                                           << QByteArray(R"({"R1":["configure terminal","hostname R1","interface g0/0","no shutdown"]})")
                                           << done;
        QTest::newRow("simulation 3 of 5") << sim << QByteArray() << fiveOnR1
                                           << QByteArray(R"({"R1":["configure terminal","hostname R1","no shutdown"]})") << wrong;
        // No device line: the whole text is compared, as the checker compares it.
        QTest::newRow("simulation Task-only") << sim << QByteArray() << QStringLiteral("Task 1: R1# show run\nno prompt here")
                                              << QByteArray(R"({"R1":["anything"]})") << wrong;
        // Judged against the practical solution only, never the stored correct answer.
        QTest::newRow("simulation ignores correct answer") << sim << QByteArray("\"R1(config)# router ospf 1\"") << ospf
                                                           << QByteArray(R"({"R1":[]})") << wrong;
        // The command itself is right, but a list does not say on which device it was typed.
        QTest::newRow("simulation answer not a map") << sim << QByteArray() << ospf << QByteArray(R"(["router ospf 1"])") << wrong;
    }
    void verdict()
    {
        QFETCH(QuestionType, type);
        QFETCH(QByteArray, correct);
        QFETCH(QString, solution);
        QFETCH(QByteArray, answer);
        QFETCH(QString, verdict);
        const ResultComparisonView view(questionFor(type, correct, solution), answerOf(answer));
        QCOMPARE(shown(view, "result_verdict"), verdict);
        // isCorrect() has to agree with the label, and COMPLETED counts as correct. The start of
        // the text is tested because INCORRECT also contains CORRECT.
        QCOMPARE(view.isCorrect(), !verdict.startsWith(QLatin1String("INCORRECT")));
    }

    // Targets are written as "id|label", and an empty list leaves the question without any. The
    // choice rows use the default options A, B and C.
    void formatter_data()
    {
        QTest::addColumn<QuestionType>("type");
        QTest::addColumn<QStringList>("targets"); // "id|label"
        QTest::addColumn<QByteArray>("value");
        QTest::addColumn<QString>("text");
        const auto single = QuestionType::SINGLE_CHOICE;
        const auto multiple = QuestionType::MULTIPLE_CHOICE;
        const auto drag = QuestionType::DRAG_AND_DROP;
        const auto sim = QuestionType::SIMULATION;
        const QStringList none;
        const QStringList layers{QStringLiteral("t1|Layer 4"), QStringLiteral("t2|Layer 3")};
        // A key of 51 characters against a short value, to show that length does not decide which
        // side is printed first.
        const QString longKey = QString(51, QLatin1Char('k'));

        QTest::newRow("no value") << single << none << QByteArray("null") << QStringLiteral("No Answer");
        QTest::newRow("single option") << single << none << QByteArray("1") << QStringLiteral("B");
        // A single index outside the options is printed as it is, whereas inside a multiple answer
        // such an entry becomes a question mark.
        QTest::newRow("single past the options") << single << none << QByteArray("5") << QStringLiteral("5");
        QTest::newRow("single negative") << single << none << QByteArray("-1") << QStringLiteral("-1");
        QTest::newRow("single text") << single << none << QByteArray(R"("1")") << QStringLiteral("B");
        QTest::newRow("multiple A, ?") << multiple << none << QByteArray("[0, 3]") << QStringLiteral("A, ?");
        // "2" reads as index 2 and gives C, "x" and -1 name no option and give question marks, and
        // 1 gives B. The order of the list is kept.
        QTest::newRow("multiple texts and junk") << multiple << none << QByteArray(R"(["2", "x", -1, 1])")
                                                 << QStringLiteral("C, ?, ?, B");
        // A multiple answer that is no list is printed raw: 2 and not C.
        QTest::newRow("multiple not a list") << multiple << none << QByteArray("2") << QStringLiteral("2");
        // Each key is a target here, so the pair is turned round: the value Segment is printed
        // first, and t1 becomes its label Layer 4.
        QTest::newRow("drag keyed by target id") << drag << layers << QByteArray(R"({"t1":"Segment","t2":"Packet"})")
                                                 << QStringLiteral("• Segment ➔ Layer 4\n\n• Packet ➔ Layer 3");
        QTest::newRow("drag keyed by label") << drag << layers << QByteArray(R"({"Layer 4":"Segment"})")
                                             << QStringLiteral("• Segment ➔ Layer 4");
        // The keys are items this time, so they stay on the left and the target ids among the
        // values are replaced by labels. The text comes out the same as for the map keyed by
        // target.
        QTest::newRow("drag keyed by item") << drag << layers << QByteArray(R"({"Segment":"t1","Packet":"t2"})")
                                            << QStringLiteral("• Segment ➔ Layer 4\n\n• Packet ➔ Layer 3");
        // A key holding a target's label is no target ("Layer 4 segment" is an item).
        QTest::newRow("drag key holding a label") << drag << layers << QByteArray(R"({"Layer 4 segment":"Layer 4"})")
                                                  << QStringLiteral("• Layer 4 segment ➔ Layer 4");
        QTest::newRow("drag no targets, long key") << drag << none << QByteArray(("{\"" + longKey + "\":\"short\"}").toUtf8())
                                                   << (QStringLiteral("• ") + longKey + QStringLiteral(" ➔ short"));
        QTest::newRow("drag no targets, short key") << drag << none << QByteArray(R"({"k":"v"})") << QStringLiteral("• k ➔ v");
        // An empty map is printed as {}, so the field does not look blank, whereas a simulation
        // with nothing typed gives an empty text.
        QTest::newRow("drag empty map") << drag << layers << QByteArray("{}") << QStringLiteral("{}");
        QTest::newRow("drag not a map") << drag << layers << QByteArray("[1]") << QStringLiteral("[1]");
        // R2 has no commands and gets no block, not even a heading. The blocks that remain are
        // separated by two blank lines.
        QTest::newRow("simulation device blocks") << sim << none
                                                  << QByteArray(R"({"R1":["enable","conf t"],"R2":[],"SW1":["vlan 30"]})")
                                                  << QStringLiteral("[R1]\nenable\nconf t\n\n\n[SW1]\nvlan 30");
        QTest::newRow("simulation nothing typed") << sim << none << QByteArray(R"({"R1":[]})") << QString();
        // A text is printed without its JSON quotes.
        QTest::newRow("simulation not a map") << sim << none << QByteArray(R"("show run")") << QStringLiteral("show run");
    }
    void formatter()
    {
        QFETCH(QuestionType, type);
        QFETCH(QStringList, targets);
        QFETCH(QByteArray, value);
        QFETCH(QString, text);
        // No correct answer or solution is set, because the formatter works from the type, options
        // and targets alone.
        Question q = questionFor(type, QByteArray(), QString());
        if (!targets.isEmpty()) {
            QList<DropTarget> list;
            for (const QString &target : targets)
                list.append({target.section(QLatin1Char('|'), 0, 0), target.section(QLatin1Char('|'), 1)});
            q.targets = list;
        }
        QCOMPARE(ResultComparisonView::_formatAnswerValue(parseJson(value), q), text);
    }

    void labelsFollowTheType()
    {
        const ResultComparisonView unanswered(questionFor(QuestionType::SINGLE_CHOICE, "2", QString()), Json());
        // A missing user answer and a missing correct answer have different texts: Not Answered
        // here, and No Answer in the second case below.
        QCOMPARE(shown(unanswered, "result_user_answer"), QStringLiteral("Not Answered"));
        QCOMPARE(shown(unanswered, "result_correct_answer"), QStringLiteral("C"));
        QVERIFY(labelTexts(&unanswered, QString()).contains(QStringLiteral("Your Choice")));
        QVERIFY(labelTexts(&unanswered, QString()).contains(QStringLiteral("Correct Answer")));
        QVERIFY(!unanswered.findChild<QLabel *>(QStringLiteral("result_analysis_heading")));

        const ResultComparisonView missing(questionFor(QuestionType::SINGLE_CHOICE, QByteArray(), QString()), answerOf("0"));
        QCOMPARE(shown(missing, "result_correct_answer"), QStringLiteral("No Answer"));

        const ResultComparisonView noSolution(questionFor(QuestionType::SIMULATION, QByteArray(), QString()),
                                              answerOf(R"({"R1":["enable"]})"));
        // Without a solution a placeholder stands in its field and there is no analysis, but the
        // typed commands are still listed under their device.
        QCOMPARE(shown(noSolution, "result_correct_answer"), QStringLiteral("No solution"));
        QCOMPARE(shown(noSolution, "result_user_answer"), QStringLiteral("[R1]\nenable"));
        QVERIFY(labelTexts(&noSolution, QString()).contains(QStringLiteral("Your Configuration")));
        QVERIFY(labelTexts(&noSolution, QString()).contains(QStringLiteral("Standard Solution")));
        QVERIFY(!noSolution.findChild<QLabel *>(QStringLiteral("result_analysis_heading")));
    }

    void analysisMarksEachExpectedCommand()
    {
        // Adds a task heading, a command with a trailing remark and a line without a prompt, to
        // show which lines of a solution turn into expected commands.
        const QString solution = ospf + QStringLiteral("\nTask 2: verify\nR2# show ip ospf neighbor # check it\nno prompt");
        const ResultComparisonView view(questionFor(QuestionType::SIMULATION, QByteArray(), solution),
                                        answerOf(R"({"R1":["Router  OSPF 1","extra"],"R3":["x"]})"));
        // The solution itself is shown whole, including the lines that the analysis leaves out.
        QCOMPARE(shown(view, "result_correct_answer"), solution);
        QVERIFY(view.findChild<QLabel *>(QStringLiteral("result_analysis_heading")));
        // The devices come from the solution, in its order. R3 occurs only in the answer and gets
        // no heading.
        QCOMPARE(labelTexts(&view, QStringLiteral("result_analysis_device")), (QStringList{"R1", "R2"}));
        const QList<QLabel *> rows = view.findChildren<QLabel *>(QStringLiteral("result_analysis_command"));
        QStringList texts;
        QList<bool> matched;
        // Texts and flags are gathered in step, so entry n of both lists belongs to the same row.
        for (const QLabel *row : rows) {
            texts << row->text();
            matched << row->property("matched").toBool();
        }
        // The prompt and the remark after the second # are cut off, so the last line becomes show
        // ip ospf neighbor. The task line and the line without a prompt yield no command.
        QCOMPARE(texts, (QStringList{"router ospf 1", "passive-interface default", "show ip ospf neighbor"}));
        // "Router  OSPF 1" matches the first command despite its case and double blank. The other
        // two were not typed, and the surplus "extra" gets no row.
        QCOMPARE(matched, (QList<bool>{true, false, false}));
    }

    void taskOnlySolutionHasAnEmptyAnalysis()
    {
        // The line contains a # like a prompt, but what stands before it is a task heading, so it
        // must not be read as a device called Task 1.
        const ResultComparisonView view(questionFor(QuestionType::SIMULATION, QByteArray(), QStringLiteral("Task 1# do it")),
                                        answerOf(R"({})"));
        // No device line: judged as the checker judges it, by the whole text.
        QCOMPARE(shown(view, "result_verdict"), QStringLiteral("INCORRECT ❌"));
        // The heading depends on there being a solution, not on commands found in it, so it
        // appears here above an empty list.
        QVERIFY(view.findChild<QLabel *>(QStringLiteral("result_analysis_heading")));
        QVERIFY(view.findChildren<QLabel *>(QStringLiteral("result_analysis_command")).isEmpty());
    }
};

SIMTRIAL_TEST_SUITE(ResultComparisonViewTest);
#include "result_comparison_view_test.moc"
