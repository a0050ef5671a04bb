/*
 * Runs a table of stored answer forms against each part of the program that interprets a correct
 * answer. Each form is crossed with each store, plus one pass that skips storage. A row builds a
 * question, sends it through the matching store, adapts the row's right and wrong answers to the
 * question that came back, and then asks the readers one after another. Small helpers reduce
 * widgets to index lists or result texts so that all readers can be held against the same expected
 * values.
 */
#include "exam_test_util.h"
#include "models/answer_key.h"
#include "models/question_form.h"
#include "services/answer_checker.h"
#include "support/question_stores.h"
#include "support/test_main.h"
#include "widgets/card_frame.h"
#include "widgets/exam/ai_video_generator_widget.h"
#include "widgets/exam/question_export_view.h"
#include "widgets/exam/result_comparison_view.h"
#include "widgets/question_options_widget.h"

#include <QLabel>
#include <QTest>

using namespace ExamTest;

namespace {

// Rows refer to these by zero-based index. The initials match the option letters: "b" and "Bravo"
// both mean index 1.
const QStringList kOptions{QStringLiteral("Alpha"), QStringLiteral("Bravo"), QStringLiteral("Charlie"),
                           QStringLiteral("Delta")};

// Entries are written as id, then text. Whether a row has a Drag at all also decides which checks
// it goes through.
struct Drag {
    QList<DragAndDropOption> items;
    QList<DropTarget> targets;
};

// Ids equal texts here, so a stored name can be looked up either way.
Drag protocols()
{
    return {{{"OSPF", "OSPF"}, {"STP", "STP"}}, {{"Layer 3", "Layer 3"}, {"Layer 2", "Layer 2"}}};
}

// Item texts that hold a target's whole name.
Drag layerNames()
{
    // Names must be compared whole: a search for "Layer 2" inside the text would also hit "Layer 2
    // switching".
    return {{{"Layer 2 switching", "Layer 2 switching"}, {"Layer 3 routing", "Layer 3 routing"}},
            {{"Layer 2", "Layer 2"}, {"Layer 3", "Layer 3"}}};
}

// One name is both an item and a target.
Drag sharedName()
{
    // "Layer 2" alone does not tell the direction of a map; "Network", which is only an item, and
    // "Layer 3", which is only a target, do.
    return {{{"Layer 2", "Layer 2"}, {"Network", "Network"}}, {{"Layer 2", "Layer 2"}, {"Layer 3", "Layer 3"}}};
}

// Two targets with one label, apart by their ids.
Drag twoTrunks()
{
    // The shown text is "Trunk" for both, so a reader that goes by label would merge the two
    // targets.
    return {{{"i1", "VLAN 10"}, {"i2", "VLAN 20"}}, {{"t1", "Trunk"}, {"t2", "Trunk"}}};
}

// Items and targets numbered alike, as some clients store them.
Drag sharedIds()
{
    // Id "1" is both Ping and TCP 22, so each key and value fits either side.
    return {{{"1", "Ping"}, {"2", "SSH"}, {"3", "HTTP"}}, {{"1", "TCP 22"}, {"2", "TCP 80"}, {"3", "ICMP"}}};
}

// Ids that differ from every text.
Drag portIds()
{
    return {{{"i1", "VLAN 10"}, {"i2", "VLAN 20"}}, {{"t1", "Access port"}, {"t2", "Trunk port"}}};
}

// Fills either the placement lists or the options, never both. The stored value goes in unchanged,
// since its form is what is being tested.
Question questionOf(QuestionType type, const Json &stored, const std::optional<Drag> &drag)
{
    Question q;
    q.id = 31;
    q.examId = QStringLiteral("cisco-200-301");
    q.type = type;
    q.title = QStringLiteral("Which one?");
    q.correctAnswer = stored;
    if (drag) {
        q.draggables = drag->items;
        q.targets = drag->targets;
    } else {
        q.options = kOptions;
    }
    return q;
}

// Reads the "correct" property of the cards option_0 to option_3; a card that is not found counts
// as unmarked.
QList<int> markedCards(const QuestionOptionsWidget &widget)
{
    QList<int> marked;
    for (int i = 0; i < kOptions.size(); ++i)
        if (auto *card = widget.findChild<CardFrame *>(QStringLiteral("option_%1").arg(i)); card && card->property("correct").toBool())
            marked << i;
    return marked;
}

// The result each filled target shows, in target order ("" for an empty one).
QStringList targetResults(const QuestionOptionsWidget &widget, const Question &q)
{
    QStringList results;
    // Needs a question with targets, and the same one the widget was given, because the child
    // names are built from the target ids.
    for (const DropTarget &t : *q.targets)
        results << widget.findChild<QWidget *>(QStringLiteral("drop_target_") + t.id)->property("result").toString();
    return results;
}

// The realtime database keeps a map's members in key order, not in the order written:
// there the placements are compared whatever their order.
QString placementLines(const QString &writer, const QString &text)
{
    QStringList lines = text.split(QStringLiteral("\n\n"));
    // For the other writers the order stays part of the comparison.
    if (writer == QuestionStores::nameOf(QuestionStores::Store::Realtime))
        lines.sort();
    return lines.join(QStringLiteral("\n\n"));
}

// Drops order and duplicates, so [3, 1] and [1, 3] compare equal.
QSet<int> asSet(const QList<int> &list) { return QSet<int>(list.begin(), list.end()); }

// An empty list passes as all correct. The later check that a wrong answer is not all correct
// would then fail, so missing targets cannot go unnoticed.
bool allCorrect(const QStringList &results)
{
    return std::all_of(results.begin(), results.end(), [](const QString &r) { return r == QLatin1String("correct"); });
}

} // namespace

// Lets the test table hold and fetch this type. The macro has to stand outside the unnamed
// namespace and after Drag.
Q_DECLARE_METATYPE(std::optional<Drag>)

// Every form other clients store a correct answer in, read once and the same way by the
// checker, the answer marks, the comparison view, the editor, the export and the
// presenter; and the same again after each writer stored it and its reader read it back.
class StoredAnswerFormsTest : public QObject {
    Q_OBJECT

    std::unique_ptr<QuestionStores> m_stores;
    // Raised for each row: the stores live through the whole run, so a repeated id would meet the
    // record of an earlier row.
    qint64 m_nextId = 31;

private Q_SLOTS:
    void initTestCase() { m_stores = std::make_unique<QuestionStores>(); }
    void cleanupTestCase() { m_stores.reset(); }

    // right and wrong are user answers as JSON text. marked lists the right option indices and
    // stays empty for placements, where shown carries the expected lines instead.
    void everyReaderAgrees_data()
    {
        QTest::addColumn<QString>("writer");
        QTest::addColumn<QuestionType>("type");
        QTest::addColumn<QString>("stored");
        QTest::addColumn<std::optional<Drag>>("drag");
        QTest::addColumn<QString>("right");
        QTest::addColumn<QString>("wrong");
        QTest::addColumn<QList<int>>("marked");
        QTest::addColumn<QString>("shown");

        // This name belongs to no store, so its rows use the question exactly as built.
        QStringList writers{QStringLiteral("as stored")};
        for (QuestionStores::Store store : QuestionStores::all())
            writers << QuestionStores::nameOf(store);
        // Adds one row per writer, so a new form or a new store extends the table without further
        // changes.
        const auto form = [&writers](const char *name, QuestionType type, const QString &stored,
                                     const std::optional<Drag> &drag, const QString &right, const QString &wrong,
                                     const QList<int> &marked, const QString &shown) {
            for (const QString &writer : writers)
                QTest::addRow("%s, %s", name, qPrintable(writer))
                    << writer << type << stored << drag << right << wrong << marked << shown;
        };

        const auto single = QuestionType::SINGLE_CHOICE;
        const auto multiple = QuestionType::MULTIPLE_CHOICE;
        const auto dnd = QuestionType::DRAG_AND_DROP;
        // An empty optional makes the row a choice question.
        const std::optional<Drag> none;
        form("index", single, "2", none, "2", "1", {2}, "Charlie");
        form("index as text", single, R"("2")", none, "2", "0", {2}, "Charlie");
        // Trimmed, the text is the index 1, not the first option.
        form("spaced text", single, R"(" 1 ")", none, "1", "2", {1}, "Bravo");
        form("letter", single, R"("b")", none, "1", "2", {1}, "Bravo");
        form("option text", single, R"("Bravo")", none, "1", "2", {1}, "Bravo");
        form("list of one", single, "[3]", none, "3", "0", {3}, "Delta");
        // The right answer is given in another order; the wrong one holds just part of the options
        // and must not pass.
        form("list", multiple, "[1, 3]", none, "[3, 1]", "[1]", {1, 3}, "Bravo, Delta");
        // The wrong answer contains both right options plus index 2, so a superset fails too.
        form("list as JSON text", multiple, R"("[1,3]")", none, "[1, 3]", "[1, 2, 3]", {1, 3}, "Bravo, Delta");
        form("letters", multiple, R"(["b", "D"])", none, "[1, 3]", "[3]", {1, 3}, "Bravo, Delta");
        // No option is called "AC", so it is read letter by letter: A is 0 and C is 2.
        form("run of letters", multiple, R"("AC")", none, "[2, 0]", "[0, 1]", {0, 2}, "Alpha, Charlie");
        form("bare number, one right", multiple, "2", none, "[2]", "[2, 0]", {2}, "Charlie");
        // Index 0 is a real answer and must not be taken for a missing one.
        form("text, one right", multiple, R"("0")", none, "[0]", "[1]", {0}, "Alpha");

        // User placements are keyed by target, whichever direction the stored map has.
        const QString byTarget = R"({"Layer 3": "OSPF", "Layer 2": "STP"})";
        const QString swapped = R"({"Layer 3": "STP", "Layer 2": "OSPF"})";
        form("target to item", dnd, byTarget, protocols(), byTarget, swapped, {}, "• OSPF ➔ Layer 3\n\n• STP ➔ Layer 2");
        // Same placements with keys and values exchanged; the shown lines still read item to
        // target.
        form("item to target", dnd, R"({"OSPF": "Layer 3", "STP": "Layer 2"})", protocols(), byTarget, swapped, {},
             "• OSPF ➔ Layer 3\n\n• STP ➔ Layer 2");
        // Dumping a JSON string that itself holds JSON gives a quoted text, so the parsed value is
        // a string and not a map. STP is written first and is therefore shown first.
        form("map as JSON text", dnd, QString::fromStdString(Json(std::string(R"({"STP": "Layer 2", "OSPF": "Layer 3"})")).dump()),
             protocols(), byTarget, swapped, {}, "• STP ➔ Layer 2\n\n• OSPF ➔ Layer 3");
        form("items holding target names", dnd, R"({"Layer 2 switching": "Layer 2", "Layer 3 routing": "Layer 3"})",
             layerNames(), R"({"Layer 2": "Layer 2 switching", "Layer 3": "Layer 3 routing"})",
             R"({"Layer 2": "Layer 3 routing", "Layer 3": "Layer 2 switching"})", {},
             "• Layer 2 switching ➔ Layer 2\n\n• Layer 3 routing ➔ Layer 3");
        // Since "Network" can only be an item, the keys are items: "Layer 2" goes to the target
        // "Layer 3".
        form("a name both item and target", dnd, R"({"Layer 2": "Layer 3", "Network": "Layer 2"})", sharedName(),
             R"({"Layer 3": "Layer 2", "Layer 2": "Network"})", R"({"Layer 2": "Layer 2", "Layer 3": "Network"})", {},
             "• Layer 2 ➔ Layer 3\n\n• Network ➔ Layer 2");
        // The wrong answer leaves t2 empty, so one right placement of two is not enough.
        form("two targets, one label", dnd, R"({"i1": "t1", "i2": "t2"})", twoTrunks(), R"({"t1": "i1", "t2": "i2"})",
             R"({"t1": "i1"})", {}, "• VLAN 10 ➔ Trunk\n\n• VLAN 20 ➔ Trunk");
        // The names cannot tell the direction: read key -> value as item -> target, and the
        // transposed answer is wrong, as the marks show it.
        form("ids shared by items and targets", dnd, R"({"1": "3", "2": "1", "3": "2"})", sharedIds(),
             R"({"3": "1", "1": "2", "2": "3"})", R"({"1": "3", "2": "1", "3": "2"})", {},
             "• Ping ➔ ICMP\n\n• SSH ➔ TCP 22\n\n• HTTP ➔ TCP 80");
        // Keys are texts while values are ids. "VLAN 10" is i1 and belongs in t2, which as a user
        // answer reads "t2": "i1".
        form("item texts to target ids", dnd, R"({"VLAN 10": "t2", "VLAN 20": "t1"})", portIds(),
             R"({"t2": "i1", "t1": "i2"})", R"({"t1": "i1", "t2": "i2"})", {},
             "• VLAN 10 ➔ Trunk port\n\n• VLAN 20 ➔ Access port");
    }
    void everyReaderAgrees()
    {
        QFETCH(QString, writer);
        QFETCH(QuestionType, type);
        QFETCH(QString, stored);
        QFETCH(std::optional<Drag>, drag);
        QFETCH(QString, right);
        QFETCH(QString, wrong);
        QFETCH(QList<int>, marked);
        QFETCH(QString, shown);
        Question original = questionOf(type, parseJson(stored), drag);
        // Must come before the round trip, which stores the question under this id.
        original.id = m_nextId++;
        Question q = original;
        for (QuestionStores::Store store : QuestionStores::all())
            if (QuestionStores::nameOf(store) == writer)
                q = m_stores->roundTrip(store, original);
        QCOMPARE(q.type, type);
        // The row's answers are written in terms of the original question, so both go through
        // carried() with the original and the returned question. The checks below use the results,
        // not the raw row values.
        const Json rightAnswer = QuestionStores::carried(parseJson(right), original, q);
        const Json wrongAnswer = QuestionStores::carried(parseJson(wrong), original, q);

        // The checker.
        QVERIFY(AnswerChecker::isCorrect(q, rightAnswer));
        QVERIFY(!AnswerChecker::isCorrect(q, wrongAnswer));

        // The marks: the right options (or every filled target) show as right.
        QuestionOptionsWidget marks;
        marks.setInputs(q, rightAnswer, true);
        if (drag) {
            QVERIFY(allCorrect(targetResults(marks, q)));
            QStringList lines;
            for (QLabel *line : marks.findChildren<QLabel *>(QStringLiteral("correct_answer_text")))
                lines << line->text();
            // These labels have no bullet, so it is removed from the expected text before
            // comparing.
            QCOMPARE(placementLines(writer, lines.join(QStringLiteral("\n\n"))),
                     placementLines(writer, QString(shown).remove(QStringLiteral("• "))));
            // The same widget gets the wrong answer, so its results must change on refresh. The
            // labels were read before this.
            marks.setInputs(q, wrongAnswer, true);
            QVERIFY(!allCorrect(targetResults(marks, q)));
        } else {
            QCOMPARE(asSet(markedCards(marks)), asSet(marked));
        }

        // The comparison view; a right placement answer reads as the same placements.
        ResultComparisonView rightView(q, rightAnswer);
        QCOMPARE(rightView.isCorrect(), true);
        if (drag) {
            // The given placements are keyed by target and may come in another order than the
            // stored map, so both sides are sorted for all writers.
            QStringList given = rightView.findChild<QLabel *>(QStringLiteral("result_user_answer"))->text().split(QStringLiteral("\n\n"));
            QStringList expected = shown.split(QStringLiteral("\n\n"));
            given.sort();
            expected.sort();
            QCOMPARE(given, expected);
        }
        ResultComparisonView wrongView(q, wrongAnswer);
        QCOMPARE(wrongView.isCorrect(), false);
        // Read from the view of the wrong attempt, where the user's text and the correct text
        // differ and a mix-up would show.
        QCOMPARE(placementLines(writer, wrongView.findChild<QLabel *>(QStringLiteral("result_correct_answer"))->text()),
                 placementLines(writer, shown));

        // The editor: it reads the marks, keeps the stored value when they are left
        // alone, and writes what it read when they are touched.
        QuestionForm form = QuestionForm::read(q);
        if (drag) {
            // A JSON string has size 1 whatever it contains, so the row stored as text gets its
            // count of 2 spelled out.
            QCOMPARE(form.mappings.size(), qsizetype(q.correctAnswer.is_string() ? 2 : q.correctAnswer.size()));
        } else {
            QCOMPARE(asSet(form.correctIndices), asSet(marked));
            // The single index is the lowest marked one, such as 1 for {1, 3}. Choice rows
            // therefore need at least one marked option.
            QCOMPARE(form.correctIndex, marked.first());
        }
        // Has to run before answerTouched is set. The raw value is compared, so an answer stored
        // as the text "[1,3]" must not come back as a list.
        const Question kept = form.savedRecord(q, q.examId, q.id, q.questionNumber);
        QCOMPARE(kept.correctAnswer, q.correctAnswer);
        QCOMPARE(kept.draggables, q.draggables);
        QCOMPARE(kept.targets, q.targets);
        form.answerTouched = true;
        const Question rewritten = form.savedRecord(q, q.examId, q.id, q.questionNumber);
        // The form of the value may change now, so only its meaning is checked.
        QVERIFY(AnswerChecker::isCorrect(rewritten, rightAnswer));

        // The export and the presenter mark the same options.
        if (!drag) {
            QList<int> exported;
            QList<int> presented;
            // Each option is asked about, so one marked by mistake shows up just like one that was
            // missed.
            for (int i = 0; i < kOptions.size(); ++i) {
                if (QuestionExportView::isOptionCorrect(q, i))
                    exported << i;
                if (AiVideoGeneratorWidget::isAnswerCorrect(q, i))
                    presented << i;
            }
            QCOMPARE(asSet(exported), asSet(marked));
            QCOMPARE(asSet(presented), asSet(marked));
        }
    }
};

SIMTRIAL_TEST_SUITE(StoredAnswerFormsTest);
#include "stored_answer_forms_test.moc"
