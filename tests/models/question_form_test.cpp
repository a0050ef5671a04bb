/*
 * Exercises the editor form's logic from end to end with no widgets involved. A test builds a
 * stored question with choice() or dragDrop(), reads it into a form, edits the form, then looks at
 * savedRecord(), problems() or number(). Slots ending in _data fill a table, and Qt Test runs the
 * slot of the same name once per row. No test shares state with another, since each builds its own
 * form.
 */
#include "models/question_form.h"
#include "support/test_main.h"

#include <QTest>
#include <functional>

namespace {

// The answer is left to the caller, so the same three options can be tried with an index, a text,
// a list or a map as the stored answer.
Question choice(const Json &answer)
{
    Question q;
    q.id = 12;
    q.examId = QStringLiteral("cisco-200-301");
    // The "title fixed" row replaces this spelling, so correcting it here would leave that row
    // with no real edit.
    q.title = QStringLiteral("Wich protocol?");
    q.options = QStringList{QStringLiteral("OSPF"), QStringLiteral("RIP"), QStringLiteral("EIGRP")};
    q.correctAnswer = answer;
    q.topic = 2;
    q.explanationTexts = Json{{"en", "English"}, {"ko", "Korean"}};
    return q;
}

Question dragDrop()
{
    Question q = choice(Json{{"i1", "t1"}, {"i2", "t2"}});
    q.type = QuestionType::DRAG_AND_DROP;
    // choice() filled the options; a drag question carries items and targets in their place.
    q.options.reset();
    q.draggables = QList<DragAndDropOption>{{QStringLiteral("i1"), QStringLiteral("OSPF")}, {QStringLiteral("i2"), QStringLiteral("STP")}};
    q.targets = QList<DropTarget>{{QStringLiteral("t1"), QStringLiteral("Layer 3")}, {QStringLiteral("t2"), QStringLiteral("Layer 2")}};
    return q;
}

using Change = std::function<void(QuestionForm &)>;

} // namespace

// Lets the table hold an edit as a column. The macro specialises a Qt template, so it has to stand
// outside the anonymous namespace.
Q_DECLARE_METATYPE(Change)

// The editor's form without the screen: what it reads from a stored question and what
// it writes back.
class QuestionFormTest : public QObject {
    Q_OBJECT

private Q_SLOTS:
    void readingMarks_data()
    {
        QTest::addColumn<QString>("answer");
        QTest::addColumn<int>("index");
        QTest::addColumn<QList<int>>("indices");
        QTest::newRow("index") << "2" << 2 << QList<int>{2};
        QTest::newRow("index as text") << R"("2")" << 2 << QList<int>{2};
        // Letters count from a = 0, so "c" is index 2, the last of the three options.
        QTest::newRow("letter") << R"("c")" << 2 << QList<int>{2};
        QTest::newRow("list as text") << R"("[0, 2]")" << 0 << QList<int>{0, 2};
        // "1" is read as index 1, "x" is dropped, and 7 is dropped because only 0 to 2 exist.
        QTest::newRow("list with what names no option") << R"(["1", "x", 7])" << 1 << QList<int>{1};
        // The single index falls back to 0 here, so only the empty list shows that no answer was
        // recognised.
        QTest::newRow("nothing readable") << R"("Option two")" << 0 << QList<int>{};
    }
    void readingMarks()
    {
        QFETCH(QString, answer);
        QFETCH(int, index);
        QFETCH(QList<int>, indices);
        const QuestionForm form = QuestionForm::read(choice(parseJson(answer)));
        QCOMPARE(form.correctIndex, index);
        QCOMPARE(form.correctIndices, indices);
        QVERIFY(!form.answerTouched);
    }

    // The stored answer is written back as it was unless the marks were changed; then
    // the marks are written in the form the app stores.
    void answerWrittenOnlyWhenTouched_data()
    {
        QTest::addColumn<Change>("change");
        QTest::addColumn<QString>("saved");
        // The stored answer is the text "2"; a number 2 in its place would fail the comparison.
        QTest::newRow("title fixed") << Change([](QuestionForm &f) { f.title = QStringLiteral("Which protocol?"); })
                                     << R"("2")";
        QTest::newRow("option text fixed") << Change([](QuestionForm &f) { f.optionTexts[0] = QStringLiteral("OSPFv2"); })
                                           << R"("2")";
        QTest::newRow("other option marked") << Change([](QuestionForm &f) { f.markOption(1, true); }) << "1";
        // Marking the option that is already marked still counts as touching: the text "2" becomes
        // the number 2.
        QTest::newRow("same option marked again") << Change([](QuestionForm &f) { f.markOption(2, true); }) << "2";
        // With row 0 gone, EIGRP moves from index 2 to 1, and the mark has to follow it.
        QTest::newRow("row above removed") << Change([](QuestionForm &f) { f.removeOption(0); }) << "1";
        QTest::newRow("made multiple choice") << Change([](QuestionForm &f) { f.setType(QuestionType::MULTIPLE_CHOICE); })
                                              << "[2]";
    }
    void answerWrittenOnlyWhenTouched()
    {
        QFETCH(Change, change);
        QFETCH(QString, saved);
        const Question stored = choice(Json("2"));
        QuestionForm form = QuestionForm::read(stored);
        change(form);
        // The exam id passed in differs from the stored one, yet the record must keep the stored
        // one.
        const Question record = form.savedRecord(stored, QStringLiteral("supabase-cisco-200-301"), stored.id, std::nullopt);
        QCOMPARE(record.correctAnswer, parseJson(saved));
        QCOMPARE(record.examId, stored.examId);
    }

    void dragAndDropKeepsItsIds()
    {
        const Question stored = dragDrop();
        QuestionForm form = QuestionForm::read(stored);
        // Ids are resolved to texts for the screen: i1 to t1 becomes OSPF to Layer 3.
        QCOMPARE(form.mappings, (QList<QuestionForm::Mapping>{{"OSPF", "Layer 3"}, {"STP", "Layer 2"}}));
        QCOMPARE(form.draggableTexts, (QStringList{"OSPF", "STP"}));
        QVERIFY(!form.problems().any());
        const Question kept = form.savedRecord(stored, stored.examId, stored.id, std::nullopt);
        QCOMPARE(kept.draggables, stored.draggables);
        QCOMPARE(kept.targets, stored.targets);
        QCOMPARE(kept.correctAnswer, stored.correctAnswer);

        // A renamed item: new texts, and the mapping must name it again.
        form.draggableTexts[1] = QStringLiteral("RSTP");
        // Mapping row 1 still says STP, which no item is called any more, so that row is reported.
        QCOMPARE(form.problems().mappingItems, QList<int>{1});
        form.setMapping(1, true, QStringLiteral("RSTP"));
        const Question renamed = form.savedRecord(stored, stored.examId, stored.id, std::nullopt);
        // One changed item text is enough for all items to take their texts as ids, OSPF included.
        QCOMPARE(*renamed.draggables, (QList<DragAndDropOption>{{"OSPF", "OSPF"}, {"RSTP", "RSTP"}}));
        QCOMPARE(renamed.targets, stored.targets);
        // The targets keep t1 and t2, but the rewritten answer names texts on both sides.
        QCOMPARE(renamed.correctAnswer, (Json{{"OSPF", "Layer 3"}, {"RSTP", "Layer 2"}}));
    }

    void explanationLanguagesTheFormDoesNotList()
    {
        const Question stored = choice(Json(2));
        QuestionForm form = QuestionForm::read(stored);
        QCOMPARE(form.explanations.value(QStringLiteral("en")), QStringLiteral("English"));
        // An emptied language is left out of the record, not saved as an empty text.
        form.explanations[QStringLiteral("en")].clear();
        form.explanations[QStringLiteral("ja")] = QStringLiteral("Japanese");
        const Question record = form.savedRecord(stored, stored.examId, stored.id, std::nullopt);
        QCOMPARE(record.explanationTexts, (Json{{"ko", "Korean"}, {"ja", "Japanese"}}));
        form.explanations[QStringLiteral("ja")].clear();
        // Korean comes from the record given to savedRecord(), not from the form's memory, so
        // without it nothing is left and the result is null, not an empty map.
        Question withoutKorean = stored;
        withoutKorean.explanationTexts = Json{{"en", "English"}};
        QVERIFY(form.savedRecord(withoutKorean, stored.examId, stored.id, std::nullopt).explanationTexts.is_null());
    }

    void numbers_data()
    {
        QTest::addColumn<QString>("typed");
        QTest::addColumn<std::optional<qint64>>("number");
        QTest::addColumn<bool>("keepEmpty");
        // A blank field keeps the stored number 9, while unreadable text gives no number and sets
        // keepEmpty.
        QTest::newRow("left empty") << "" << std::optional<qint64>(9) << false;
        QTest::newRow("typed") << " 55 " << std::optional<qint64>(55) << false;
        QTest::newRow("not a number") << "abc" << std::optional<qint64>() << true;
    }
    void numbers()
    {
        QFETCH(QString, typed);
        QFETCH(std::optional<qint64>, number);
        QFETCH(bool, keepEmpty);
        Question stored = choice(Json(2));
        stored.questionNumber = 9;
        QuestionForm form = QuestionForm::read(stored);
        form.numberText = typed;
        QCOMPARE(form.number(stored).value, number);
        QCOMPARE(form.number(stored).keepEmpty, keepEmpty);
    }

    void problems()
    {
        // With no question to read, the form starts with four blank option rows, and each is
        // reported.
        QuestionForm form = QuestionForm::read(std::nullopt);
        QuestionForm::Problems found = form.problems();
        QVERIFY(found.title);
        QCOMPARE(found.options, (QList<int>{0, 1, 2, 3}));
        QVERIFY(form.lacksOptions());
        // One space is enough for a title, whereas an option made of spaces counts as blank.
        form.title = QStringLiteral(" ");
        form.optionTexts = {QStringLiteral("A"), QStringLiteral("  ")};
        found = form.problems();
        QVERIFY(!found.title);
        QCOMPARE(found.options, QList<int>{1});
        QVERIFY(!form.lacksOptions());
        // The blank option in row 1 no longer matters, as a simulation needs no options.
        form.setType(QuestionType::SIMULATION);
        QVERIFY(!form.problems().any());
    }
};

SIMTRIAL_TEST_SUITE(QuestionFormTest);
#include "question_form_test.moc"
