/*
 * Exercises the command-line simulation part of QuestionOptionsWidget, from reading prompts in a
 * solution text to entering, counting and clearing commands. Some tests call the widget's static
 * helpers directly, others look up its children by object name. SimHost stands in for the owner:
 * it stores an emitted answer and hands it back through setInputs, so an entered command shows up
 * only after that loop has run. The answer travels as JSON that maps a device name to its list of
 * commands.
 */
#include "exam_test_util.h"
#include "support/test_main.h"
#include "widgets/card_frame.h"
#include "widgets/question_options_widget.h"

#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QTabBar>
#include <QTest>

using namespace ExamTest;

namespace {

// R2 comes before R1 so that first-appearance order and sorted order give different results. "R3#"
// stands in the middle of a sentence and must not become a device.
const char *const kPartExample = "R2(config)#router ospf 1\nR1#show ip route\nTask 1: on R3# enable OSPF";

// The callback captures this, so the host has to stay at one address for as long as its widget can
// emit.
struct SimHost {
    QuestionOptionsWidget widget;
    Question question;
    Json answer;
    bool showAnswer;
    // Emitted values in order; last() needs at least one, so tests that expect silence check
    // isEmpty() instead.
    QList<Json> emitted;

    // The default for initial is a JSON null, meaning no answer yet.
    explicit SimHost(Question q, Json initial = nullptr, bool show = false)
        : question(std::move(q)), answer(std::move(initial)), showAnswer(show)
    {
        // The refresh runs inside the widget's own callback, so the widget must cope with
        // setInputs while it is still emitting. The answer is assigned first; otherwise the
        // refresh would show the previous history.
        widget.setOnAnswerSelected([this](const Json &value) {
            emitted << value;
            answer = value;
            widget.setInputs(question, answer, showAnswer);
        });
        // The handler is already in place here, so a value emitted during the first setup would be
        // recorded too.
        widget.setInputs(question, answer, showAnswer);
        widget.resize(700, 900);
        widget.show();
    }
    // Replaces the whole line and presses Return, so the command takes the path of a real key
    // press.
    void type(const QString &text)
    {
        widget.commandLine()->setText(text);
        QTest::keyClick(widget.commandLine(), Qt::Key_Return);
    }
    // Gives an empty list when there is no tab bar, so a comparison fails instead of the loop
    // reading a null pointer.
    QStringList tabs() const
    {
        QStringList out;
        auto *bar = widget.findChild<QTabBar *>(QStringLiteral("sim_device_tabs"));
        for (int i = 0; bar && i < bar->count(); ++i)
            out << bar->tabText(i);
        return out;
    }
};

} // namespace

class SimulationInputTest : public QObject {
    Q_OBJECT
private Q_SLOTS:
    // The same devices come in two orders: tabs are sorted, while expected commands and the
    // analysis follow the solution text. Names are case-sensitive, so "r1" is kept as written and
    // sorts after the capitals.
    void devicesAndExpectedCommands()
    {
        SimHost host(simulationQuestion(QString::fromUtf8(kPartExample)));
        QCOMPARE(host.tabs(), (QStringList{"R1", "R2"}));
        const auto expected = QuestionOptionsWidget::_parseExpectedCommandsByDevice(QString::fromUtf8(kPartExample));
        QCOMPARE(int(expected.size()), 2);
        QCOMPARE(expected[0].first, QStringLiteral("R2")); // order of first appearance
        // The "(config)#" part of the prompt belongs to neither the device name nor the command.
        QCOMPARE(expected[0].second, QStringList{"router ospf 1"});
        QuestionOptionsWidget shown;
        shown.setInputs(simulationQuestion(QString::fromUtf8(kPartExample)), nullptr, true);
        QCOMPARE(labelTexts(&shown, QStringLiteral("sim_analysis_device")), (QStringList{"R2", "R1"}));

        // A prompt without a command still makes a tab; code-unit order puts "R10" before "R2".
        QCOMPARE(QuestionOptionsWidget::_extractDevices(QStringLiteral("R2#\nR10(config)# hostname x\nr1# x")),
                 (QStringList{"R10", "R2", "r1"}));
    }

    void historyFromAnswer_data()
    {
        QTest::addColumn<QString>("answer");
        QTest::addColumn<QString>("history");
        // Each known device gets a list even without an answer.
        QTest::newRow("none") << "null" << R"({"R1":[],"R2":[]})";
        // The number 3 is turned into the text "3" rather than dropped.
        QTest::newRow("plain list goes to the first tab") << R"(["enable", 3])" << R"({"R1":["enable","3"],"R2":[]})";
        // R9 has no tab but its history survives. R2 held a string, so it is removed and then
        // added again as an empty list, which is why it ends up behind R1.
        QTest::newRow("map keeps other devices, drops non-lists")
            << R"({"R9": ["x"], "R2": "show", "R1": ["a"]})" << R"({"R9":["x"],"R1":["a"],"R2":[]})";
        QTest::newRow("odd kind") << "42" << R"({"R1":[],"R2":[]})";
    }
    void historyFromAnswer()
    {
        QFETCH(QString, answer);
        QFETCH(QString, history);
        // Comparing the dumped text makes key order part of the check.
        QCOMPARE(QString::fromUtf8(dumpJson(QuestionOptionsWidget::historyFromAnswer(json(qPrintable(answer)), {"R1", "R2"}))),
                 history);
    }

    void enteringCommands()
    {
        SimHost host(simulationQuestion(QStringLiteral("R1(config)# router ospf 1\nR2# show ip route")));
        // Blank input trims to nothing and must not emit.
        host.type(QStringLiteral("   "));
        QVERIFY(host.emitted.isEmpty());

        // Outer spaces go, but the inner run of spaces and the capitals are stored as typed.
        host.type(QStringLiteral("  Show   IP Route  "));
        QCOMPARE(dumpJson(host.emitted.last()), QByteArray(R"({"R1":["Show   IP Route"],"R2":[]})"));
        QVERIFY(host.widget.commandLine()->text().isEmpty());
        QCOMPARE(labelTexts(&host.widget, QStringLiteral("sim_history_line")), QStringList{"Show   IP Route"});

        // The send button does the same on the selected device.
        host.widget.selectDevice(1);
        host.widget.commandLine()->setText(QStringLiteral("show ip route"));
        click(host.widget.findChild<QPushButton *>(QStringLiteral("sim_send")));
        // R1's command is still there because the host fed the first answer back before the second
        // was entered.
        QCOMPARE(dumpJson(host.emitted.last()), QByteArray(R"({"R1":["Show   IP Route"],"R2":["show ip route"]})"));
        QCOMPARE(host.widget.selectedDeviceIndex(), 1); // entering does not move the tab

        // Expected on R1 but typed on R2 does not count; R2's typed in another case does.
        const auto match = QuestionOptionsWidget::matchOf(host.answer, host.question.practicalSolution.value());
        // One command is expected per device, hence a total of 2. R2 has its "show ip route";
        // "router ospf 1" was never entered on R1.
        QCOMPARE(match.matched, 1);
        QCOMPARE(match.total, 2);
    }

    // Percentages round to the nearest whole number: 1/3 is 33, 2/3 is 67.
    void match_data()
    {
        QTest::addColumn<QString>("solution");
        QTest::addColumn<QString>("history");
        QTest::addColumn<QString>("text");
        QTest::addColumn<QString>("colour");
        const QString three = QStringLiteral("R1#a\nR1#b\nR1#c");
        const QString five = QStringLiteral("R1#a\nR1#b\nR1#c\nR1#d\nR1#e");
        QTest::newRow("1 of 3") << three << R"({"R1":["a"]})" << "Match: 33% (1/3 commands)" << "red";
        // "B " counts as "b", so case and outer spaces do not matter.
        QTest::newRow("2 of 3") << three << R"({"R1":["a","B "]})" << "Match: 67% (2/3 commands)" << "orange";
        // The extra "zz" neither adds to the score nor lowers it.
        QTest::newRow("4 of 5") << five << R"({"R1":["a","b","c","d","zz"]})" << "Match: 80% (4/5 commands)" << "green";
        // With nothing expected there is no ratio to compute; the result is defined as 100%.
        QTest::newRow("no device lines") << QStringLiteral("just text") << "{}" << "Match: 100% (0/0 commands)" << "green";
    }
    void match()
    {
        QFETCH(QString, solution);
        QFETCH(QString, history);
        QFETCH(QString, text);
        QFETCH(QString, colour);
        QuestionOptionsWidget widget;
        // The last argument must be true, since the comparison card exists only while the answer
        // is shown.
        widget.setInputs(simulationQuestion(solution), json(qPrintable(history)), true);
        QCOMPARE(widget.findChild<QLabel *>(QStringLiteral("sim_match"))->text(), text);
        // Colours come from the widget's own palette, so no fixed values are assumed.
        const auto &p = widget.colors();
        const QColor expected = colour == "red" ? p.red : colour == "orange" ? p.orange : p.green;
        QCOMPARE(widget.findChild<CardFrame *>(QStringLiteral("sim_comparison"))->border(), expected);
    }

    void solutionShownOnlyWithAnswer()
    {
        QuestionOptionsWidget widget;
        Question q = simulationQuestion(QStringLiteral("R1#a"));
        widget.setInputs(q, nullptr, false);
        QVERIFY(!widget.findChild<QWidget *>(QStringLiteral("sim_comparison")));
        // Without a solution the comparison stays away even when answers are shown, and a single
        // "CLI" tab takes the place of device tabs.
        q.practicalSolution.reset();
        widget.setInputs(q, nullptr, true);
        QVERIFY(!widget.findChild<QWidget *>(QStringLiteral("sim_comparison")));
        QCOMPARE(widget.findChild<QTabBar *>(QStringLiteral("sim_device_tabs"))->tabText(0), QStringLiteral("CLI"));
    }

    void quickChips()
    {
        QCOMPARE(QuestionOptionsWidget::quickCommands({}),
                 (QStringList{"configure terminal", "enable", "end", "exit", "show running-config", "write memory"}));
        // Commands are trimmed and sorted by code unit, so the capital R precedes "configure
        // terminal".
        QCOMPARE(QuestionOptionsWidget::quickCommands({" Router ospf 1 ", "enable"}).mid(0, 3),
                 (QStringList{"Router ospf 1", "configure terminal", "enable"}));

        // Commands from the solution become chips although the answer is not shown.
        SimHost host(simulationQuestion(QStringLiteral("R1# ip routing")));
        QStringList chips;
        for (auto *chip : host.widget.findChildren<QPushButton *>(QStringLiteral("sim_quick_command")))
            chips << chip->text();
        QCOMPARE(chips.first(), QStringLiteral("configure terminal"));
        QVERIFY(chips.contains(QStringLiteral("ip routing")));
        // A chip fills the line without entering it.
        click(host.widget.findChildren<QPushButton *>(QStringLiteral("sim_quick_command")).at(1));
        QCOMPARE(host.widget.commandLine()->text(), QStringLiteral("enable"));
        // The cursor sits behind the six letters of "enable", ready for more typing.
        QCOMPARE(host.widget.commandLine()->cursorPosition(), 6);
        QVERIFY(host.emitted.isEmpty());
    }

    void clearHistory()
    {
        SimHost host(simulationQuestion(QString()), json(R"(["enable"])"), true);
        QCOMPARE(labelTexts(&host.widget, QStringLiteral("sim_history_line")), QStringList{"enable"});
        click(host.widget.findChild<QPushButton *>(QStringLiteral("sim_clear_history")));
        // Clearing emits the device with an empty list, not a null answer.
        QCOMPARE(dumpJson(host.emitted.last()), QByteArray(R"({"CLI":[]})"));
        QCOMPARE(QuestionOptionsWidget::_formatUserHistory(host.answer), QStringLiteral("No commands entered."));
        QVERIFY(host.widget.findChild<QLabel *>(QStringLiteral("sim_history_hint")));
    }

    void formatUserHistory()
    {
        // R2 has no commands and gets no heading; two blank lines part the remaining blocks.
        QCOMPARE(QuestionOptionsWidget::_formatUserHistory(json(R"({"R1":["a","b"],"R2":[],"R3":["c"]})")),
                 QStringLiteral("[R1]\na\nb\n\n\n[R3]\nc"));
        QCOMPARE(QuestionOptionsWidget::_formatUserHistory(json("{}")), QStringLiteral("No commands entered."));
    }

    void stateAcrossRefreshes()
    {
        SimHost host(simulationQuestion(QStringLiteral("A#x\nB#y\nC#z")));
        host.widget.selectDevice(2);
        host.widget.commandLine()->setText(QStringLiteral("half typed"));
        // Kept to prove that refreshes reuse this object; a rebuilt line edit would lose the
        // half-typed text.
        QLineEdit *line = host.widget.commandLine();

        host.widget.setInputs(host.question, host.answer, true);
        QCOMPARE(host.widget.commandLine(), line); // one line edit for good
        QCOMPARE(line->text(), QStringLiteral("half typed"));
        QCOMPARE(host.widget.selectedDeviceIndex(), 2);
        QCOMPARE(host.widget.findChild<QLabel *>(QStringLiteral("sim_terminal_title"))->text(), QStringLiteral("C - CLI Simulator"));

        // Fewer devices: the last tab; a new question also empties the line.
        Question next = simulationQuestion(QStringLiteral("A#x"), 99);
        // The host's copy has to change as well, or its callback would bring the old question back
        // on the next emit.
        host.question = next;
        host.widget.setInputs(next, nullptr, false);
        // Index 2 no longer exists with one device, so the selection is clamped to 0.
        QCOMPARE(host.widget.selectedDeviceIndex(), 0);
        QVERIFY(line->text().isEmpty());
    }

    void tabBarScrollsFromFourDevices_data()
    {
        QTest::addColumn<QString>("solution");
        QTest::addColumn<bool>("scrolls");
        QTest::newRow("three") << "A#x\nB#x\nC#x" << false;
        QTest::newRow("five") << "A#x\nB#x\nC#x\nD#x\nE#x" << true;
    }
    void tabBarScrollsFromFourDevices()
    {
        QFETCH(QString, solution);
        QFETCH(bool, scrolls);
        QuestionOptionsWidget widget;
        widget.setInputs(simulationQuestion(solution), nullptr, false);
        auto *bar = widget.findChild<QTabBar *>(QStringLiteral("sim_device_tabs"));
        // The two settings exclude each other: a few tabs stretch over the width, many keep their
        // size and scroll.
        QCOMPARE(bar->usesScrollButtons(), scrolls);
        QCOMPARE(bar->expanding(), !scrolls);
    }
};

SIMTRIAL_TEST_SUITE(SimulationInputTest);
#include "simulation_input_test.moc"
