/*
 * Drives QuestionOptionsWidget through its cards and public calls and checks what it reports, how
 * it marks options and how drag items move between the pool and the targets. The interaction tests
 * mostly go through StoringHost, which feeds each reported answer back into setInputs, so a chain
 * of taps builds on itself. The marking tests give a bare widget a fixed answer and read
 * properties, borders and labels from its cards. Cards are found by object name, such as option_0,
 * drag_chip_o1 or drop_target_t1, and are looked up again after a change because a refresh may
 * replace them.
 */
#include "exam_test_util.h"
#include "support/test_main.h"
#include "widgets/card_frame.h"
#include "widgets/question_options_widget.h"

#include <QDragEnterEvent>
#include <QLabel>
#include <QMimeData>
#include <QSignalSpy>
#include <QTest>
#include <QTimer>
#include <QWindow>

using namespace ExamTest;

namespace {

// Stores every answer and refreshes the input with it, as the practice controller does.
struct StoringHost {
    QuestionOptionsWidget widget;
    Question question;
    Json answer;
    bool showAnswer = false;
    QList<Json> emitted;

    // The default initial value is a JSON null, which stands for a question not answered yet. The
    // widget is shown at once, so a test can click its cards straight after building the host.
    explicit StoringHost(Question q, Json initial = nullptr, bool show = false)
        : question(std::move(q)), answer(std::move(initial)), showAnswer(show)
    {
        // The callback keeps a pointer to this host, so the host must stay at the address where it
        // was built. The widget member, which cannot be copied or moved, enforces that.
        widget.setOnAnswerSelected([this](const Json &value) {
            emitted << value;
            // The value is stored before the refresh, since setInputs passes the stored answer on.
            // Taps on 2 and then 0 give [2] and then [2,0] because [2] came back to the widget
            // through here; a refresh with the old answer would undo the tap.
            answer = value;
            widget.setInputs(question, answer, showAnswer);
        });
        widget.setInputs(question, answer, showAnswer);
        widget.resize(600, 800);
        widget.show();
    }
    // Gives null when no such card exists, which the tests use to check that a chip has left the
    // pool. The pointer should not be kept across a tap that changes the answer.
    CardFrame *card(const QString &name) const { return widget.findChild<CardFrame *>(name); }
};

// Turns a border colour into a word so that a failed comparison is readable. The first match wins,
// so if two palette entries were equal the one tested earlier would name both. A colour outside
// these six comes back as its hex name and matches no expected word.
QString colourName(const QuestionOptionsWidget::Palette &p, const QColor &c)
{
    if (c == p.blue)
        return QStringLiteral("blue");
    if (c == p.green)
        return QStringLiteral("green");
    if (c == p.purple)
        return QStringLiteral("purple");
    if (c == p.red)
        return QStringLiteral("red");
    if (c == p.orange)
        return QStringLiteral("orange");
    if (c == p.neutralBorder)
        return QStringLiteral("grey");
    return c.name();
}

// Builds the payload of a drag by hand: the option id under the widget's own format and the key of
// the widget that started the drag under a second one. The caller owns the result and must keep it
// alive while events point to it.
QMimeData *dragData(const QString &optionId, const QByteArray &owner)
{
    auto *mime = new QMimeData;
    mime->setData(QuestionOptionsWidget::dragMimeType(), optionId.toUtf8());
    mime->setData(QStringLiteral("application/x-simtrial-drag-owner"), owner);
    return mime;
}

// Writes the widget's address in hexadecimal, so address 255 would read "ff". The text has to
// match the form the widget itself expects, or even its own drags would be refused.
QByteArray ownerOf(const QuestionOptionsWidget &widget)
{
    return QString::number(quintptr(&widget), 16).toUtf8();
}

} // namespace

// Qt Test runs each private slot as a test and first calls the slot of the same name ending in
// _data, if there is one, to fill the rows. Columns are fetched by name, so the names and types in
// both slots must agree.
class QuestionOptionsTest : public QObject {
    Q_OBJECT
private Q_SLOTS:
    // Each row lists the taps in order and the JSON text expected after each one, so taps and
    // emits have the same length.
    void choiceTapsEmit_data()
    {
        QTest::addColumn<int>("type");
        QTest::addColumn<QString>("initial");
        QTest::addColumn<QList<int>>("taps");
        QTest::addColumn<QStringList>("emits");
        const int single = int(QuestionType::SINGLE_CHOICE);
        const int multiple = int(QuestionType::MULTIPLE_CHOICE);
        // From no answer, 2 gives [2] and 0 is appended to give [2,0], in tap order and not
        // sorted. The second tap on 2 removes it, leaving [0], and the second on 0 leaves an empty
        // list, not null.
        QTest::newRow("multiple: choose, add, remove, empty")
            << multiple << "null" << QList<int>{2, 0, 2, 0} << QStringList{"[2]", "[2,0]", "[0]", "[]"};
        // The stored 1 is a bare number, so option 1 does not count as chosen. If it did, the tap
        // would remove it and emit an empty list.
        QTest::newRow("multiple: an answer that is no list starts empty")
            << multiple << "1" << QList<int>{1} << QStringList{"[1]"};
        // Tapping the chosen option of a single choice does not clear it: the same index is
        // reported a second time.
        QTest::newRow("single: the chosen option again") << single << "1" << QList<int>{1, 1} << QStringList{"1", "1"};
        QTest::newRow("single: another option") << single << "0" << QList<int>{3} << QStringList{"3"};
    }
    void choiceTapsEmit()
    {
        QFETCH(int, type);
        QFETCH(QString, initial);
        QFETCH(QList<int>, taps);
        QFETCH(QStringList, emits);
        StoringHost host(choiceQuestion(QuestionType(type), {"a", "b", "c", "d"}, 0), json(qPrintable(initial)));
        // The card is found anew for each tap, because the refresh after the previous tap may have
        // replaced it.
        for (int index : taps)
            click(host.card(QStringLiteral("option_%1").arg(index)));
        QStringList got;
        // Comparing the dumped text checks order and kind together: [2,0] differs from [0,2], and
        // a number differs from the same digits in quotes.
        for (const Json &value : host.emitted)
            got << QString::fromUtf8(dumpJson(value));
        QCOMPARE(got, emits);
        // Emitted lists hold integers, never texts or reals.
        for (const Json &value : host.emitted)
            QVERIFY(value.is_number_integer() || (value.is_array() && std::all_of(value.begin(), value.end(), [](const Json &v) {
                                                      // std::all_of is true for an empty list, so the
                                                      // final [] of the first row passes as well.
                                                      return v.is_number_integer();
                                                  })));
    }

    // Each row looks at one card of a four-option question. The chosen flag and the border width
    // tell apart cases that share a colour: a right option is green whether it was chosen (3.0) or
    // missed (1.5).
    void choiceMarks_data()
    {
        QTest::addColumn<int>("type");
        QTest::addColumn<QString>("answer");
        QTest::addColumn<QString>("correct");
        QTest::addColumn<bool>("show");
        QTest::addColumn<int>("index");
        QTest::addColumn<bool>("chosen");
        QTest::addColumn<QString>("border");
        QTest::addColumn<double>("width");
        QTest::addColumn<QString>("icon");
        const int single = int(QuestionType::SINGLE_CHOICE);
        const int multiple = int(QuestionType::MULTIPLE_CHOICE);
        // While the answer is hidden a right choice must not give itself away: option 1 is both
        // chosen and correct here, yet it gets the plain blue border and no icon.
        QTest::newRow("hidden, chosen") << single << "1" << "1" << false << 1 << true << "blue" << 1.5 << "";
        QTest::newRow("hidden, not chosen") << single << "1" << "1" << false << 0 << false << "grey" << 1.5 << "";
        QTest::newRow("shown, chosen and right") << single << "1" << "1" << true << 1 << true << "green" << 3.0 << "check_circle";
        QTest::newRow("shown, missed right one") << single << "0" << "1" << true << 1 << false << "green" << 1.5 << "check_circle";
        // A wrong choice is purple in choice questions, while dragMarks expects red for a wrong
        // target. Its width of 2.5 lies between the chosen right option and an untouched one.
        QTest::newRow("shown, chosen and wrong") << single << "0" << "1" << true << 0 << true << "purple" << 2.5 << "cancel";
        QTest::newRow("shown, neither") << single << "0" << "1" << true << 2 << false << "grey" << 1.5 << "";
        // Every stored form reads as the checker reads it.
        QTest::newRow("single, correct stored as text") << single << "1" << "\"1\"" << true << 1 << true << "green" << 3.0 << "check_circle";
        // The letter counts from A, so "B" is index 1, the same option as the number 1 or the list
        // [1].
        QTest::newRow("single, correct stored as a letter") << single << "1" << "\"B\"" << true << 1 << true << "green" << 3.0 << "check_circle";
        QTest::newRow("single, correct stored as list") << single << "1" << "[1]" << true << 1 << true << "green" << 3.0 << "check_circle";
        QTest::newRow("multiple, right of two") << multiple << "[0,2]" << "[0,2]" << true << 2 << true << "green" << 3.0 << "check_circle";
        // A bare 2 is no list, so nothing counts as chosen. Option 2 still belongs to the correct
        // [0,2], which makes it a missed right one with the thin green border.
        QTest::newRow("multiple, answer not a list") << multiple << "2" << "[0,2]" << true << 2 << false << "green" << 1.5 << "check_circle";
        // On the answer side the text "2" does not count as the integer 2, though on the correct
        // side texts are accepted. With the answer hidden, the card therefore looks untouched.
        QTest::newRow("multiple, list of texts chooses nothing") << multiple << "[\"2\"]" << "[2]" << false << 2 << false << "grey" << 1.5 << "";
        QTest::newRow("multiple, one right stored bare") << multiple << "[2]" << "2" << true << 2 << true << "green" << 3.0 << "check_circle";
        // The correct answer is a JSON string whose content is itself a list, so it has to be
        // parsed a second time before 2 is found in it.
        QTest::newRow("multiple, list stored as text") << multiple << "[2]" << "\"[0,2]\"" << true << 2 << true << "green" << 3.0 << "check_circle";
        // An object as the answer is treated as no choice at all, and the right option is still
        // marked.
        QTest::newRow("odd answer kind") << single << "{\"a\":1}" << "1" << true << 1 << false << "green" << 1.5 << "check_circle";
    }
    // No callback is set and the widget is not shown, so the marks have to come from setInputs
    // alone, independent of clicks.
    void choiceMarks()
    {
        QFETCH(int, type);
        QFETCH(QString, answer);
        QFETCH(QString, correct);
        QFETCH(bool, show);
        QFETCH(int, index);
        QFETCH(bool, chosen);
        QFETCH(QString, border);
        QFETCH(double, width);
        QFETCH(QString, icon);
        QuestionOptionsWidget widget;
        widget.setInputs(choiceQuestion(QuestionType(type), {"a", "b", "c", "d"}, json(qPrintable(correct))),
                         json(qPrintable(answer)), show);
        auto *card = widget.findChild<CardFrame *>(QStringLiteral("option_%1").arg(index));
        QVERIFY(card);
        QCOMPARE(card->property("chosen").toBool(), chosen);
        QCOMPARE(colourName(widget.colors(), card->border()), border);
        QCOMPARE(card->borderWidth(), width);
        // An unset property converts to an empty string, so rows that expect no icon accept both
        // an empty and an absent result.
        QCOMPARE(card->property("result").toString(), icon);
    }

    // Letters follow the position of the option, so index 3 is D, and the option text is shown as
    // typed.
    void lettersAndTexts()
    {
        QuestionOptionsWidget widget;
        widget.setInputs(choiceQuestion(QuestionType::SINGLE_CHOICE, {"<b>a</b>", "b", "c", "d"}, 0), nullptr, false);
        auto *d = widget.findChild<CardFrame *>(QStringLiteral("option_3"));
        QCOMPARE(d->findChild<QLabel *>(QStringLiteral("option_marker"))->text(), QStringLiteral("D"));
        auto *first = widget.findChild<CardFrame *>(QStringLiteral("option_0"))->findChild<QLabel *>(QStringLiteral("option_text"));
        // With the automatic text format a QLabel would take the tags in "<b>a</b>" for markup and
        // drop them from view.
        QCOMPARE(first->textFormat(), Qt::PlainText);
    }

    void withoutCallbackClicksDoNothing()
    {
        QuestionOptionsWidget widget;
        // The answer is 0 and the right option is 1, with the answer shown, so the card under test
        // carries a mark and still must not react.
        widget.setInputs(choiceQuestion(QuestionType::SINGLE_CHOICE, {"a", "b"}, 1), 0, true);
        widget.show();
        auto *card = widget.findChild<CardFrame *>(QStringLiteral("option_1"));
        QVERIFY(!card->isClickable());
        QCOMPARE(card->focusPolicy(), Qt::NoFocus);
        // The click goes to a card that takes none. Afterwards the pointers are compared as
        // addresses, which shows whether the card was replaced.
        click(card);
        QCOMPARE(widget.findChild<CardFrame *>(QStringLiteral("option_1")), card); // not even rebuilt

        // With a callback the shown answer does not lock the cards.
        QList<Json> got;
        // Setting the callback after setInputs is enough to make the cards clickable, with no
        // further refresh. The card is looked up again in case it was replaced.
        widget.setOnAnswerSelected([&got](const Json &v) { got << v; });
        click(widget.findChild<CardFrame *>(QStringLiteral("option_1")));
        QCOMPARE(got.size(), 1);
    }

    // The message column holds the object name of the label that takes the place of the cards, not
    // the text it displays.
    void emptyInputs_data()
    {
        QTest::addColumn<int>("type");
        QTest::addColumn<QString>("message");
        QTest::newRow("no options") << int(QuestionType::SINGLE_CHOICE) << "no_options_available";
        QTest::newRow("no options, multiple") << int(QuestionType::MULTIPLE_CHOICE) << "no_options_available";
        QTest::newRow("no drag items") << int(QuestionType::DRAG_AND_DROP) << "no_drag_drop";
    }
    void emptyInputs()
    {
        QFETCH(int, type);
        QFETCH(QString, message);
        Question q = type == int(QuestionType::DRAG_AND_DROP) ? dragQuestion() : choiceQuestion(QuestionType(type), {}, 0);
        // The list is emptied but stays present, so this covers a question that has a list of
        // items with nothing in it. The targets are left as they are.
        if (q.draggables)
            q.draggables->clear();
        QuestionOptionsWidget widget;
        widget.setInputs(q, nullptr, true);
        QVERIFY(widget.findChild<QLabel *>(message));
        QVERIFY(!widget.findChild<CardFrame *>(QStringLiteral("option_0")));
        // For the drag row the question still has its target t1, but with nothing to drag no
        // target is built.
        QVERIFY(!widget.findChild<CardFrame *>(QStringLiteral("drop_target_t1")));
    }

    // The order of pairs in the answer is part of the result, because the dumped texts are
    // compared. This relies on Json keeping keys in the order they were inserted.
    void dragPlacementKeepsOrder()
    {
        StoringHost host(dragQuestion(), json(R"({"t1": "o1", "t2": "o3"})"));
        // The pool holds the options that are not placed: o1 sits on t1 and has no chip, while o2
        // is free and has one.
        QVERIFY(!host.card(QStringLiteral("drag_chip_o1")));
        QVERIFY(host.card(QStringLiteral("drag_chip_o2")));

        // o2 replaces o1 in place; o1 goes back to the pool.
        host.widget.placeItem(QStringLiteral("t1"), QStringLiteral("o2"));
        // The value of t1 changed but its place did not: the pair is still ahead of t2.
        QCOMPARE(dumpJson(host.emitted.last()), QByteArray(R"({"t1":"o2","t2":"o3"})"));
        QVERIFY(host.card(QStringLiteral("drag_chip_o1")));
        QVERIFY(!host.card(QStringLiteral("drag_chip_o2")));
        // The target shows the text of the option, here Packet, and not its id o2.
        QCOMPARE(host.card(QStringLiteral("drop_target_t1"))->findChild<QLabel *>(QStringLiteral("placed_option"))->text(),
                 QStringLiteral("Packet"));

        // Removed and refilled goes to the end; a new pair too.
        host.widget.tapTarget(QStringLiteral("t1"));
        // With nothing selected, a tap on the filled t1 drops the whole pair instead of leaving t1
        // with an empty value.
        QCOMPARE(dumpJson(host.emitted.last()), QByteArray(R"({"t2":"o3"})"));
        host.widget.placeItem(QStringLiteral("t1"), QStringLiteral("o1"));
        host.widget.placeItem(QStringLiteral("t3"), QStringLiteral("o2"));
        // t1 was first at the start, but its pair was removed, so refilling it appends it after
        // t2, and t3 follows as a new key.
        QCOMPARE(dumpJson(host.emitted.last()), QByteArray(R"({"t2":"o3","t1":"o1","t3":"o2"})"));
    }

    // Walks through the two-tap way of placing: a chip is selected, then a target receives it. The
    // selection is the widget's own state and is not part of the answer, so it must survive or end
    // without the host storing anything.
    void tapToPlace()
    {
        StoringHost host(dragQuestion());
        // An empty target with nothing selected does nothing.
        click(host.card(QStringLiteral("drop_target_t2")));
        QVERIFY(host.emitted.isEmpty());

        click(host.card(QStringLiteral("drag_chip_o2")));
        QCOMPARE(host.widget.selectedDragItemId(), std::optional<QString>(QStringLiteral("o2")));
        QVERIFY(host.card(QStringLiteral("drag_chip_o2"))->property("selected").toBool());
        // While an option is selected, an empty target shows a hint that it can be placed there.
        QVERIFY(host.card(QStringLiteral("drop_target_t2"))->findChild<QLabel *>(QStringLiteral("place_hint")));
        QVERIFY(host.emitted.isEmpty()); // selecting makes no call
        // A second tap unselects.
        click(host.card(QStringLiteral("drag_chip_o2")));
        QVERIFY(!host.widget.selectedDragItemId());
        // Selected a third time because the tap before cleared the selection, and an empty target
        // ignores a tap without one.
        click(host.card(QStringLiteral("drag_chip_o2")));

        click(host.card(QStringLiteral("drop_target_t2")));
        QCOMPARE(dumpJson(host.emitted.last()), QByteArray(R"({"t2":"o2"})"));
        // Placing uses up the selection. If o2 stayed selected, the next tap on t2 would have two
        // possible meanings, placing and taking back.
        QVERIFY(!host.widget.selectedDragItemId());

        // A tap on a filled target takes its option back.
        click(host.card(QStringLiteral("drop_target_t2")));
        // Taking back the last option leaves an empty object, not null.
        QCOMPARE(dumpJson(host.emitted.last()), QByteArray("{}"));
        QVERIFY(host.card(QStringLiteral("drag_chip_o2")));
    }

    // The callback here only records and does not call setInputs, unlike StoringHost. The shown
    // placement must come from the answer last passed in, while the selection belongs to the
    // widget.
    void unstoredPlacementVanishesButSelectionStays()
    {
        QuestionOptionsWidget widget;
        QList<Json> got;
        widget.setOnAnswerSelected([&got](const Json &v) { got << v; });
        widget.setInputs(dragQuestion(), nullptr, false);
        widget.tapChip(QStringLiteral("o1"));
        widget.tapTarget(QStringLiteral("t1"));
        // The placement was reported once, yet the widget's input is still null, so o1 must show
        // up in the pool again.
        QCOMPARE(got.size(), 1);
        QVERIFY(widget.findChild<CardFrame *>(QStringLiteral("drag_chip_o1"))); // back in the pool
        widget.tapChip(QStringLiteral("o3"));
        // dragQuestion() builds a new object each time, so the same question is recognised by its
        // content and not by its address. Showing the answer must not drop the selection either.
        widget.setInputs(dragQuestion(), nullptr, true); // same question, answer shown
        QCOMPARE(widget.selectedDragItemId(), std::optional<QString>(QStringLiteral("o3")));
        widget.setInputs(dragQuestion(6), nullptr, false); // another question
        QVERIFY(!widget.selectedDragItemId());
    }

    // The results are listed for t1, t2 and t3 in that order, and an empty text means no mark. The
    // lines are the correct pairs as the widget spells them out, item text first and target label
    // second.
    void dragMarks_data()
    {
        QTest::addColumn<QString>("correct");
        QTest::addColumn<QString>("answer");
        QTest::addColumn<QStringList>("results"); // t1, t2, t3
        QTest::addColumn<QStringList>("lines");
        const QStringList lines{QString::fromUtf8("Segment ➔ Layer 4"), QString::fromUtf8("Packet ➔ Layer 3")};
        // o1 belongs on t1 and is there, so t1 is correct. t2 expects o2 but holds o3 and is
        // wrong. t3 is empty and nothing is expected on it, so it gets no mark.
        QTest::newRow("option to target") << R"({"o1": "t1", "o2": "t2"})" << R"({"t1": "o1", "t2": "o3"})"
                                          << QStringList{"correct", "wrong", ""} << lines;
        QTest::newRow("target to option, as the sample bank stores it")
            << R"({"t1": "o1", "t2": "o2"})" << R"({"t1": "o1", "t2": "o3"})" << QStringList{"correct", "wrong", ""} << lines;
        // The key is the label of t1 and not its id, and it must still lead to t1.
        QTest::newRow("keyed by target label") << R"({"Layer 4": "o1"})" << R"({"t1": "o1"})" << QStringList{"correct", "", ""}
                                               << QStringList{QString::fromUtf8("Segment ➔ Layer 4")};
        // t2 expects o2 and is empty, which is told apart from holding a wrong option.
        QTest::newRow("empty target that should be filled") << R"({"o1": "t1", "o2": "t2"})" << R"({"t1": "o1"})"
                                                            << QStringList{"correct", "missing", ""} << lines;
        // o2 appears in no correct pair, so t3 is wrong for holding it, and t1 is missing because
        // o1 was not placed.
        QTest::newRow("option on no expected target") << R"({"o1": "t1"})" << R"({"t3": "o2"})"
                                                      << QStringList{"missing", "", "wrong"}
                                                      << QStringList{QString::fromUtf8("Segment ➔ Layer 4")};
        // Without a map there is nothing to judge by: even the filled t1 gets no mark and no lines
        // are shown.
        QTest::newRow("correct answer not a map") << R"("t1")" << R"({"t1": "o1"})" << QStringList{"", "", ""} << QStringList{};
        QTest::newRow("map held as text") << "\"{\\\"o1\\\": \\\"t1\\\"}\"" << R"({"t1": "o1"})" << QStringList{"correct", "", ""}
                                          << QStringList{QString::fromUtf8("Segment ➔ Layer 4")};
        // The value 1 matches no target, so o1 is wrong wherever it lies. The line falls back to
        // the raw value, and no target is reported as missing.
        QTest::newRow("a value naming no target") << R"({"o1": 1})" << R"({"t1": "o1"})" << QStringList{"wrong", "", ""}
                                                  << QStringList{QString::fromUtf8("Segment ➔ 1")};
    }
    void dragMarks()
    {
        QFETCH(QString, correct);
        QFETCH(QString, answer);
        QFETCH(QStringList, results);
        QFETCH(QStringList, lines);
        Question q = dragQuestion();
        q.correctAnswer = json(qPrintable(correct));
        QuestionOptionsWidget widget;
        widget.setInputs(q, json(qPrintable(answer)), true);
        QStringList got;
        // The order of this list has to match the order of the results column.
        for (const QString id : {"t1", "t2", "t3"})
            got << widget.findChild<CardFrame *>(QStringLiteral("drop_target_") + id)->property("result").toString();
        QCOMPARE(got, results);
        QCOMPARE(labelTexts(&widget, QStringLiteral("correct_answer_text")), lines);
        const auto &p = widget.colors();
        // The comparison of results above has already passed here, so results[0] is also what t1
        // carries, and the border can be derived from it. Correct is green, wrong red, missing
        // orange and no mark the neutral border.
        const QColor expected = results[0] == "correct" ? p.green : results[0] == "wrong" ? p.red
                                                               : results[0] == "missing" ? p.orange : p.neutralBorder;
        QCOMPARE(widget.findChild<CardFrame *>(QStringLiteral("drop_target_t1"))->border(), expected);
    }

    // Stored correct answers may name an option with an underscore in place of a slash or a dot:
    // Gi0/1 is keyed as Gi0_1 and Fa0.2 as Fa0_2.
    void aliasOfSlashedOptionIds()
    {
        Question q = dragQuestion();
        q.draggables = QList<DragAndDropOption>{{QStringLiteral("Gi0/1"), QStringLiteral("Gi0/1")},
                                                {QStringLiteral("Fa0.2"), QStringLiteral("Fa0.2")}};
        q.correctAnswer = json(R"({"Gi0_1": "t1", "Fa0_2": "t2"})");
        QuestionOptionsWidget widget;
        widget.setInputs(q, json(R"({"t1": "Gi0/1", "t2": "Fa0.2"})"), true);
        QCOMPARE(widget.findChild<CardFrame *>(QStringLiteral("drop_target_t1"))->property("result").toString(), QStringLiteral("correct"));
        QCOMPARE(widget.findChild<CardFrame *>(QStringLiteral("drop_target_t2"))->property("result").toString(), QStringLiteral("correct"));
        // The alias must not make every target right: Gi0_1 is assigned to t1, so the same option
        // on t2 is wrong.
        widget.setInputs(q, json(R"({"t2": "Gi0/1"})"), true);
        QCOMPARE(widget.findChild<CardFrame *>(QStringLiteral("drop_target_t2"))->property("result").toString(), QStringLiteral("wrong"));
    }

    void dropsComeOnlyFromThisInput()
    {
        StoringHost host(dragQuestion());
        QuestionOptionsWidget other;
        auto *target = host.card(QStringLiteral("drop_target_t1"));
        const QPoint at = target->rect().center();

        // The option id is valid for this question and only the owner differs, so a refusal can
        // come from nothing but the owner key.
        std::unique_ptr<QMimeData> foreign(dragData(QStringLiteral("o1"), ownerOf(other)));
        QDragEnterEvent refused(at, Qt::MoveAction, foreign.get(), Qt::LeftButton, {});
        QApplication::sendEvent(target, &refused);
        QVERIFY(!refused.isAccepted());

        // This payload serves both the enter and the drop event. The events do not take it over,
        // so it has to live until both have been delivered.
        std::unique_ptr<QMimeData> own(dragData(QStringLiteral("o1"), ownerOf(host.widget)));
        // The fill is read before the enter event, since that event is what tints the target.
        const QColor plain = target->fill();
        QDragEnterEvent enter(at, Qt::MoveAction, own.get(), Qt::LeftButton, {});
        QApplication::sendEvent(target, &enter);
        QVERIFY(enter.isAccepted());
        QVERIFY(target->fill() != plain); // tinted while hovered
        QDropEvent drop(QPointF(at), Qt::MoveAction, own.get(), Qt::LeftButton, {});
        QApplication::sendEvent(target, &drop);
        // Placed from the event loop, not inside the drop.
        QVERIFY(host.emitted.isEmpty());
        // Runs the event loop until the placement arrives or the wait times out. The host then
        // refreshes the widget, which may replace the target, so the target pointer is not used
        // after this point.
        QTRY_COMPARE(host.emitted.size(), 1);
        QCOMPARE(dumpJson(host.emitted.last()), QByteArray(R"({"t1":"o1"})"));
    }

    // Pressing and moving a chip starts a real QDrag (the offscreen platform ends it at
    // once, unplaced): nothing is emitted and the chip is whole again afterwards.
    void dragStartLeavesChipWhole()
    {
        StoringHost host(dragQuestion());
        // Waits for the window to be on screen, so that the press starts from a mapped window and
        // windowHandle() below has a window to return.
        QVERIFY(QTest::qWaitForWindowExposed(&host.widget));
        // A QPointer turns null if the chip is deleted, which makes the later check of chip
        // meaningful after a drag that might rebuild the pool.
        QPointer<CardFrame> chip = host.card(QStringLiteral("drag_chip_o2"));
        const QPoint start = chip->rect().center();
        QTest::mousePress(chip, Qt::LeftButton, {}, start);
        // Should the platform run a drag loop, a release ends it.
        QWindow *window = host.widget.windowHandle();
        // The timer is started before the move, because a drag may run its own event loop inside
        // sendEvent and not return until it ends. With the window as context, the timer is dropped
        // if the window goes first.
        QTimer::singleShot(200, window, [window] { QTest::mouseRelease(window, Qt::LeftButton, {}, QPoint(1, 1)); });
        // A move of 40 pixels is well past Qt's default drag distance of 10. The left button is
        // passed as held and not as the cause of the event, as in a real move.
        QMouseEvent move(QEvent::MouseMove, QPointF(start + QPoint(40, 0)), chip->mapToGlobal(QPointF(start + QPoint(40, 0))),
                         Qt::NoButton, Qt::LeftButton, {});
        QApplication::sendEvent(chip, &move);
        QVERIFY(chip);
        QVERIFY(!chip->graphicsEffect());
        QVERIFY(host.emitted.isEmpty());
        QVERIFY(!host.widget.selectedDragItemId()); // a drag is no tap
    }
};

SIMTRIAL_TEST_SUITE(QuestionOptionsTest);
#include "question_options_test.moc"
