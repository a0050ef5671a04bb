#include "exam_test_util.h"
#include "models/answer_key.h"
#include "models/question_form.h"
#include "services/answer_checker.h"
#include "support/test_main.h"
#include "widgets/card_frame.h"
#include "widgets/exam/question_export_view.h"
#include "widgets/exam/result_comparison_view.h"
#include "widgets/question_options_widget.h"

#include <QLabel>
#include <QTest>

using namespace ExamTest;

namespace {

const QStringList kOptions{QStringLiteral("Alpha"), QStringLiteral("Bravo"), QStringLiteral("Charlie"),
                           QStringLiteral("Delta")};

struct Drag {
    QList<DragAndDropOption> items;
    QList<DropTarget> targets;
};

Drag protocols()
{
    return {{{"OSPF", "OSPF"}, {"STP", "STP"}}, {{"Layer 3", "Layer 3"}, {"Layer 2", "Layer 2"}}};
}

// Item texts that hold a target's whole name.
Drag layerNames()
{
    return {{{"Layer 2 switching", "Layer 2 switching"}, {"Layer 3 routing", "Layer 3 routing"}},
            {{"Layer 2", "Layer 2"}, {"Layer 3", "Layer 3"}}};
}

// One name is both an item and a target.
Drag sharedName()
{
    return {{{"Layer 2", "Layer 2"}, {"Network", "Network"}}, {{"Layer 2", "Layer 2"}, {"Layer 3", "Layer 3"}}};
}

// Two targets with one label, apart by their ids.
Drag twoTrunks()
{
    return {{{"i1", "VLAN 10"}, {"i2", "VLAN 20"}}, {{"t1", "Trunk"}, {"t2", "Trunk"}}};
}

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
    for (const DropTarget &t : *q.targets)
        results << widget.findChild<QWidget *>(QStringLiteral("drop_target_") + t.id)->property("result").toString();
    return results;
}

QSet<int> asSet(const QList<int> &list) { return QSet<int>(list.begin(), list.end()); }

bool allCorrect(const QStringList &results)
{
    return std::all_of(results.begin(), results.end(), [](const QString &r) { return r == QLatin1String("correct"); });
}

} // namespace

Q_DECLARE_METATYPE(std::optional<Drag>)

// Every form other clients store a correct answer in, read once and the same way by the
// checker, the answer marks, the comparison view, the editor and the export.
class StoredAnswerFormsTest : public QObject {
    Q_OBJECT

private Q_SLOTS:
    void everyReaderAgrees_data()
    {
        QTest::addColumn<QuestionType>("type");
        QTest::addColumn<QString>("stored");
        QTest::addColumn<std::optional<Drag>>("drag");
        QTest::addColumn<QString>("right");
        QTest::addColumn<QString>("wrong");
        QTest::addColumn<QList<int>>("marked");
        QTest::addColumn<QString>("shown");

        const auto single = QuestionType::SINGLE_CHOICE;
        const auto multiple = QuestionType::MULTIPLE_CHOICE;
        const auto dnd = QuestionType::DRAG_AND_DROP;
        const std::optional<Drag> none;
        QTest::newRow("index") << single << "2" << none << "2" << "1" << QList<int>{2} << "Charlie";
        QTest::newRow("index as text") << single << R"("2")" << none << "2" << "0" << QList<int>{2} << "Charlie";
        QTest::newRow("spaced text") << single << R"(" 1 ")" << none << "1" << "2" << QList<int>{1} << "Bravo";
        QTest::newRow("letter") << single << R"("b")" << none << "1" << "2" << QList<int>{1} << "Bravo";
        QTest::newRow("list of one") << single << "[3]" << none << "3" << "0" << QList<int>{3} << "Delta";
        QTest::newRow("list") << multiple << "[1, 3]" << none << "[3, 1]" << "[1]" << QList<int>{1, 3} << "Bravo, Delta";
        QTest::newRow("list as JSON text") << multiple << R"("[1,3]")" << none << "[1, 3]" << "[1, 2, 3]"
                                           << QList<int>{1, 3} << "Bravo, Delta";
        QTest::newRow("letters") << multiple << R"(["b", "D"])" << none << "[1, 3]" << "[3]" << QList<int>{1, 3}
                                 << "Bravo, Delta";
        QTest::newRow("bare number, one right") << multiple << "2" << none << "[2]" << "[2, 0]" << QList<int>{2} << "Charlie";
        QTest::newRow("text, one right") << multiple << R"("0")" << none << "[0]" << "[1]" << QList<int>{0} << "Alpha";

        const QString byTarget = R"({"Layer 3": "OSPF", "Layer 2": "STP"})";
        const QString swapped = R"({"Layer 3": "STP", "Layer 2": "OSPF"})";
        QTest::newRow("target to item") << dnd << byTarget << std::optional(protocols()) << byTarget << swapped << QList<int>{}
                                        << "• OSPF ➔ Layer 3\n\n• STP ➔ Layer 2";
        QTest::newRow("item to target") << dnd << R"({"OSPF": "Layer 3", "STP": "Layer 2"})" << std::optional(protocols())
                                        << byTarget << swapped << QList<int>{} << "• OSPF ➔ Layer 3\n\n• STP ➔ Layer 2";
        QTest::newRow("map as JSON text") << dnd << QString::fromStdString(Json(std::string(R"({"STP": "Layer 2", "OSPF": "Layer 3"})")).dump())
                                          << std::optional(protocols()) << byTarget << swapped << QList<int>{}
                                          << "• STP ➔ Layer 2\n\n• OSPF ➔ Layer 3";
        QTest::newRow("items holding target names")
            << dnd << R"({"Layer 2 switching": "Layer 2", "Layer 3 routing": "Layer 3"})" << std::optional(layerNames())
            << R"({"Layer 2": "Layer 2 switching", "Layer 3": "Layer 3 routing"})"
            << R"({"Layer 2": "Layer 3 routing", "Layer 3": "Layer 2 switching"})" << QList<int>{}
            << "• Layer 2 switching ➔ Layer 2\n\n• Layer 3 routing ➔ Layer 3";
        QTest::newRow("a name both item and target")
            << dnd << R"({"Layer 2": "Layer 3", "Network": "Layer 2"})" << std::optional(sharedName())
            << R"({"Layer 3": "Layer 2", "Layer 2": "Network"})" << R"({"Layer 2": "Layer 2", "Layer 3": "Network"})"
            << QList<int>{} << "• Layer 2 ➔ Layer 3\n\n• Network ➔ Layer 2";
        QTest::newRow("two targets, one label")
            << dnd << R"({"i1": "t1", "i2": "t2"})" << std::optional(twoTrunks()) << R"({"t1": "i1", "t2": "i2"})"
            << R"({"t1": "i1"})" << QList<int>{} << "• VLAN 10 ➔ Trunk\n\n• VLAN 20 ➔ Trunk";
    }
    void everyReaderAgrees()
    {
        QFETCH(QuestionType, type);
        QFETCH(QString, stored);
        QFETCH(std::optional<Drag>, drag);
        QFETCH(QString, right);
        QFETCH(QString, wrong);
        QFETCH(QList<int>, marked);
        QFETCH(QString, shown);
        const Question q = questionOf(type, parseJson(stored), drag);
        const Json rightAnswer = parseJson(right);
        const Json wrongAnswer = parseJson(wrong);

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
            QCOMPARE(lines.join(QStringLiteral("\n\n")), QString(shown).remove(QStringLiteral("• ")));
            marks.setInputs(q, wrongAnswer, true);
            QVERIFY(!allCorrect(targetResults(marks, q)));
        } else {
            QCOMPARE(asSet(markedCards(marks)), asSet(marked));
        }

        // The comparison view.
        QCOMPARE(ResultComparisonView(q, rightAnswer).isCorrect(), true);
        ResultComparisonView wrongView(q, wrongAnswer);
        QCOMPARE(wrongView.isCorrect(), false);
        QCOMPARE(wrongView.findChild<QLabel *>(QStringLiteral("result_correct_answer"))->text(), shown);

        // The editor: it reads the marks, keeps the stored value when they are left
        // alone, and writes what it read when they are touched.
        QuestionForm form = QuestionForm::read(q);
        if (drag) {
            QCOMPARE(form.mappings.size(), qsizetype(q.correctAnswer.is_string() ? 2 : q.correctAnswer.size()));
        } else {
            QCOMPARE(asSet(form.correctIndices), asSet(marked));
            QCOMPARE(form.correctIndex, marked.first());
        }
        const Question kept = form.savedRecord(q, q.examId, q.id, q.questionNumber);
        QCOMPARE(kept.correctAnswer, q.correctAnswer);
        QCOMPARE(kept.draggables, q.draggables);
        QCOMPARE(kept.targets, q.targets);
        form.answerTouched = true;
        const Question rewritten = form.savedRecord(q, q.examId, q.id, q.questionNumber);
        QVERIFY(AnswerChecker::isCorrect(rewritten, rightAnswer));

        // The export marks the same options.
        if (!drag) {
            QList<int> exported;
            for (int i = 0; i < kOptions.size(); ++i)
                if (QuestionExportView::isOptionCorrect(q, i))
                    exported << i;
            QCOMPARE(asSet(exported), asSet(marked));
        }
    }
};

SIMTRIAL_TEST_SUITE(StoredAnswerFormsTest);
#include "stored_answer_forms_test.moc"
