/*
 * Operates the question editor through its widgets, found by object name, and checks the record it
 * saves, the ids it gives to new questions and the messages and dialogs it shows. A test builds an
 * EditorWorld, opens a stored question or a blank form, presses, types or chooses, and then reads
 * the screen's accessors, the page result or the rows in the fake backend. Fake generators go into
 * the world's context before the editor is opened. Editing rows can replace widgets, so deferred
 * deletes are flushed before a control is looked up by name again.
 */
#include "editor/editor_test_util.h"

#include "core/json.h"
#include "services/question_generators.h"
#include "support/console_capture.h"
#include "support/test_main.h"

#include <QCheckBox>
#include <QDialog>
#include <QLabel>
#include <QPushButton>
#include <QRadioButton>
#include <QTemporaryDir>
#include <QToolButton>

using namespace EditorTest;

namespace {

Json json(const char *text)
{
    return parseJson(QByteArray(text));
}

// The base record for most tests: four options with index 2, EIGRP, as the answer, and topic 3. It
// has no images, explanations, lab or question number, so a test that needs one sets it.
Question stored(qint64 id, const QString &exam = QStringLiteral("CCNA"))
{
    Question q;
    q.id = id;
    q.examId = exam;
    q.title = QStringLiteral("Which protocol?");
    q.options = QStringList{QStringLiteral("OSPF"), QStringLiteral("RIP"), QStringLiteral("EIGRP"), QStringLiteral("BGP")};
    q.correctAnswer = 2;
    q.topic = 3;
    return q;
}

// Two items and two targets with only A matched to X, which leaves B and Y free for a test to use.
// The single option has no place in a drag and drop answer and is there to show that a save
// carries it along.
Question dragDrop(qint64 id = 40)
{
    Question q;
    q.id = id;
    q.examId = QStringLiteral("CCNA");
    q.type = QuestionType::DRAG_AND_DROP;
    q.title = QStringLiteral("Match them.");
    q.options = QStringList{QStringLiteral("left over")};
    q.draggables = QList<DragAndDropOption>{{QStringLiteral("A"), QStringLiteral("A")}, {QStringLiteral("B"), QStringLiteral("B")}};
    q.targets = QList<DropTarget>{{QStringLiteral("X"), QStringLiteral("X")}, {QStringLiteral("Y"), QStringLiteral("Y")}};
    q.correctAnswer = json(R"({"A": "X"})");
    return q;
}

// Answers, throws or waits as the test sets it up, and records what it was asked.
class FakeExplanations : public ExplanationGenerator {
public:
    std::optional<QString> answer = QStringLiteral("Because OSPF is a link-state protocol.");
    QString failure;
    // Language code and keys of each request, in order. A request still at the gate is not in the
    // list yet; one that goes on to throw is.
    QList<std::pair<QString, QStringList>> calls;
    Question lastRecord;
    std::shared_ptr<Watch<bool>> gate; // when set, answers only once it is set
    bool waiting = false;              // parked at the gate

    // Yields once before anything else, so the editor's busy state can be seen after the click.
    // Then it waits at the gate if there is one, records the request, and last throws or answers.
    QCoro::Task<std::optional<QString>> generateExplanationWithKeys(Question question, QString code, QStringList keys) override
    {
        co_await yieldOnce();
        // The local copy keeps the watch alive while the coroutine is suspended, even if the field
        // is changed meanwhile.
        if (const auto held = gate) {
            // Nothing suspends between setting this flag and waiting on the gate, so a test that
            // sees the flag can open the gate without being too early.
            waiting = true;
            auto opened = held->next();
            co_await opened;
        }
        calls.append({code, keys});
        lastRecord = question;
        if (!failure.isEmpty())
            throw AppError(failure);
        co_return std::optional<QString>(answer);
    }
};

// With no answer set it reports that no lab came out. The log line is written in both cases, so
// the log can be checked after a failure too.
class FakeLabs : public LabGenerator {
public:
    std::optional<PracticalLabQuestion> answer;
    QStringList logs;
    Question lastRecord;

    QCoro::Task<std::optional<PracticalLabQuestion>> generatePracticalCmlLab(Question question) override
    {
        co_await yieldOnce();
        lastRecord = question;
        logs = {QStringLiteral("[10:00:00] Trying gemini")};
        co_return std::optional<PracticalLabQuestion>(answer);
    }
    QStringList lastCmlLabLogs() const override { return logs; }
    QCoro::Task<void> showEnvironmentSetup(QWidget *) override { co_return; }
};

// Two devices and one verification step worth 50 points. The headings and messages expected below
// take their numbers from here: 2 devices, 1 check, 50 points.
PracticalLabQuestion twoRouterLab()
{
    PracticalLabQuestion lab;
    lab.devices = {QStringLiteral("R1"), QStringLiteral("R2")};
    LabVerificationStep step;
    step.targetNode = QStringLiteral("R1");
    step.command = QStringLiteral("show ip ospf neighbor");
    step.checkPattern = LabCheckPattern(QStringLiteral("FULL"));
    step.points = 50;
    lab.verificationSteps = {step};
    return lab;
}

// Presses save and gives the page's result (none when the editor stayed open).
std::optional<Question> save(EditorWorld &world, QuestionEditorScreen *screen)
{
    press(screen, child(screen, QStringLiteral("save_question")));
    const QVariant value = Test::waitFor(*world.result);
    if (!value.isValid())
        return std::nullopt;
    return value.value<Question>();
}

} // namespace

// The tests share no members: each makes its own EditorWorld on the stack. QCOMPARE and QVERIFY
// return from the test on failure, and the world's destructor still puts back the secure store and
// the backend resolver.
class QuestionEditorTest : public QObject {
    Q_OBJECT

private Q_SLOTS:
    void newQuestionStartsEmpty()
    {
        EditorWorld world;
        auto *screen = world.open(std::nullopt, QStringLiteral("CCNA"));
        QCOMPARE(child<QLabel>(screen, QStringLiteral("editor_title"))->text(), QStringLiteral("Create New Question"));
        // Each list starts with four blank rows, including the drag and drop lists that a single
        // choice question does not use.
        QCOMPARE(screen->optionTexts(), QStringList(4, QString()));
        QCOMPARE(screen->draggableTexts(), QStringList(4, QString()));
        QCOMPARE(screen->targetTexts(), QStringList(4, QString()));
        QVERIFY(screen->mappings().isEmpty());
        QCOMPARE(screen->topic(), 1);
        // The topic counts from 1 and the selector from 0, so topic 1 is entry 0.
        QCOMPARE(child<QComboBox>(screen, QStringLiteral("question_domain"))->currentIndex(), 0);
        QCOMPARE(screen->questionType(), QuestionType::SINGLE_CHOICE);
        QVERIFY(!child<QCheckBox>(screen, QStringLiteral("approved_visible_google"))->isChecked());
        QVERIFY(child(screen, QStringLiteral("no_images"))->isVisible());
        QVERIFY(child<QPlainTextEdit>(screen, QStringLiteral("question_title"))->toPlainText().isEmpty());
        QVERIFY(child<QLineEdit>(screen, QStringLiteral("question_number"))->text().isEmpty());
        // No generator is registered: no AI explanation buttons, no lab button.
        QVERIFY(!child(screen, QStringLiteral("explanation_ai_en"))->isVisible());
        // The lab button is not created at all, so the lookup gives null. The explanation button
        // above does exist and is merely hidden, which is why that check asks for visibility.
        QVERIFY(!child(screen, QStringLiteral("lab_generate")));
    }

    // Topics 0 and 7 match no domain and fall back to 1; topic 4 does and is kept, which puts the
    // selector on entry 3.
    void filling_data()
    {
        QTest::addColumn<qint64>("topic");
        QTest::addColumn<int>("domain");
        QTest::newRow("topic 0") << qint64(0) << 1;
        QTest::newRow("topic 7") << qint64(7) << 1;
        QTest::newRow("topic 4") << qint64(4) << 4;
    }
    void filling()
    {
        QFETCH(qint64, topic);
        QFETCH(int, domain);
        EditorWorld world;
        Question q = stored(5);
        q.topic = topic;
        auto *screen = world.open(q, QStringLiteral("CCNA"));
        QCOMPARE(screen->topic(), domain);
        QCOMPARE(child<QComboBox>(screen, QStringLiteral("question_domain"))->currentIndex(), domain - 1);
        QCOMPARE(child<QLabel>(screen, QStringLiteral("editor_title"))->text(), QStringLiteral("Edit Question"));
        QCOMPARE(child<QLineEdit>(screen, QStringLiteral("option_text_2"))->text(), QStringLiteral("EIGRP"));
    }

    void questionImageComesFirstOnce()
    {
        EditorWorld world;
        Question q = stored(5);
        q.images = QStringList{QStringLiteral("b.png"), QStringLiteral("c.png")};
        q.questionImage = QStringLiteral("a.png");
        auto *screen = world.open(q, QStringLiteral("CCNA"));
        // The question image is not in the list of images, so it is put in front: a, then b and c.
        QCOMPARE(screen->imageSources(), (QStringList{"a.png", "b.png", "c.png"}));
        QVERIFY(child(screen, QStringLiteral("image_tile_2")));

        // A second world replaces the process-wide store and backend of the first. It is destroyed
        // first, so the stores are put back in reverse order.
        EditorWorld again;
        q.questionImage = QStringLiteral("c.png");
        auto *second = again.open(q, QStringLiteral("CCNA"));
        // Here the question image is already in the list. It is neither added again nor moved to
        // the front.
        QCOMPARE(second->imageSources(), (QStringList{"b.png", "c.png"}));
    }

    // The shapes a stored answer can have, and what the form makes of each: the single mark, the
    // list of marks and the number of mapping rows.
    void answersFill_data()
    {
        QTest::addColumn<QString>("answer");
        QTest::addColumn<int>("index");
        QTest::addColumn<QList<int>>("indices");
        QTest::addColumn<int>("mappings");
        QTest::newRow("index") << "2" << 2 << QList<int>{2} << 0;
        // The text "1" is read as index 1, and "x" is dropped because it names no option.
        QTest::newRow("list with what names no option") << R"(["1", "x"])" << 1 << QList<int>{1} << 0;
        // A map fills the mappings and marks no option; the single index then stays at 0 while the
        // list of marks is empty.
        QTest::newRow("map") << R"({"A": "X"})" << 0 << QList<int>{} << 1;
        QTest::newRow("text") << R"("2")" << 2 << QList<int>{2} << 0;
        // Letters count from a, whatever their case: d is the fourth option, index 3.
        QTest::newRow("letter") << R"("d")" << 3 << QList<int>{3} << 0;
    }
    void answersFill()
    {
        QFETCH(QString, answer);
        QFETCH(int, index);
        QFETCH(QList<int>, indices);
        QFETCH(int, mappings);
        EditorWorld world;
        Question q = stored(5);
        q.correctAnswer = parseJson(answer);
        auto *screen = world.open(q, QStringLiteral("CCNA"));
        QCOMPARE(screen->correctIndex(), index);
        QCOMPARE(screen->correctIndices(), indices);
        QCOMPARE(screen->mappings().size(), mappings);
        if (mappings)
            QCOMPARE(screen->mappings().first(), (QuestionEditorScreen::Mapping{"A", "X"}));
    }

    // The mark starts on row 2. Removing row 0 moves it to 1 so that it stays on EIGRP, removing
    // row 2 itself sends it to row 0, and removing row 3 leaves it alone.
    void removingSingleChoiceRows_data()
    {
        QTest::addColumn<int>("row");
        QTest::addColumn<int>("mark");
        QTest::newRow("before the mark") << 0 << 1;
        QTest::newRow("the marked row") << 2 << 0;
        QTest::newRow("after the mark") << 3 << 2;
    }
    void removingSingleChoiceRows()
    {
        QFETCH(int, row);
        QFETCH(int, mark);
        EditorWorld world;
        auto *screen = world.open(stored(5), QStringLiteral("CCNA"));
        press(screen, child(screen, QStringLiteral("option_delete_%1").arg(row)));
        // Removed widgets go by deferred delete and keep their object names until then. Without
        // the flush a lookup could still find a row that is on its way out.
        flushDeletes();
        QCOMPARE(screen->optionTexts().size(), 3);
        QCOMPARE(screen->correctIndex(), mark);
        // Checks the button as well as the accessor, so a row rebuilt with the wrong mark is
        // noticed.
        QVERIFY(child<QRadioButton>(screen, QStringLiteral("option_mark_%1").arg(mark))->isChecked());
    }

    void removingMultipleChoiceRows()
    {
        EditorWorld world;
        Question q = stored(5);
        q.type = QuestionType::MULTIPLE_CHOICE;
        q.correctAnswer = json("[1, 3]");
        auto *screen = world.open(q, QStringLiteral("CCNA"));
        press(screen, child(screen, QStringLiteral("option_delete_1")));
        flushDeletes();
        // Of the marks 1 and 3, the first goes with its row and the second moves up to 2, where
        // BGP now stands.
        QCOMPARE(screen->correctIndices(), QList<int>{2});
        QCOMPARE(child<QLineEdit>(screen, QStringLiteral("option_text_2"))->text(), QStringLiteral("BGP"));
        QVERIFY(child<QCheckBox>(screen, QStringLiteral("option_mark_2"))->isChecked());

        // Down to one row: no delete button is left.
        for (int i = 0; i < 2; ++i) {
            // Row 0 is pressed both times because the remaining rows are numbered afresh: three
            // rows become two, then one.
            press(screen, child(screen, QStringLiteral("option_delete_0")));
            flushDeletes();
        }
        QCOMPARE(screen->optionTexts().size(), 1);
        QVERIFY(!child(screen, QStringLiteral("option_delete_0")));
    }

    void switchingTypesKeepsTheRows()
    {
        EditorWorld world;
        auto *screen = world.open(stored(5), QStringLiteral("CCNA"));
        // The enum value is used as the entry's index, so the selector must list the question
        // types in enum order.
        choose(child<QComboBox>(screen, QStringLiteral("question_type")), int(QuestionType::DRAG_AND_DROP));
        QVERIFY(child(screen, QStringLiteral("drag_drop_section"))->isVisible());
        QVERIFY(!child(screen, QStringLiteral("options_card"))->isVisible());
        choose(child<QComboBox>(screen, QStringLiteral("question_type")), int(QuestionType::SINGLE_CHOICE));
        flushDeletes();
        // The options were hidden, not discarded, while drag and drop was shown: the text and the
        // mark on row 2 are back.
        QCOMPARE(child<QLineEdit>(screen, QStringLiteral("option_text_0"))->text(), QStringLiteral("OSPF"));
        QVERIFY(child<QRadioButton>(screen, QStringLiteral("option_mark_2"))->isChecked());
    }

    void renamingAMappedItemEmptiesItsSelector()
    {
        EditorWorld world;
        auto *screen = world.open(dragDrop(), QStringLiteral("CCNA"));
        auto *selector = child<QComboBox>(screen, QStringLiteral("mapping_draggable_0"));
        QCOMPARE(selector->currentText(), QStringLiteral("A"));
        typeInto(screen, child(screen, QStringLiteral("draggable_text_0")), QStringLiteral("A2"));
        flushDeletes();
        // Looked up again because renaming an item can replace the selectors, and the flush would
        // then have destroyed the one found before.
        selector = child<QComboBox>(screen, QStringLiteral("mapping_draggable_0"));
        // The mapping still names A, but the items are now A2 and B. With no match the selector
        // shows nothing, although it offers two entries.
        QCOMPARE(selector->currentIndex(), -1);
        QCOMPARE(selector->count(), 2);

        press(screen, child(screen, QStringLiteral("save_question")));
        auto *error = child<QLabel>(screen, QStringLiteral("mapping_draggable_error_0"));
        QVERIFY(error->isVisible());
        QCOMPARE(error->text(), Localization::instance().tr(QStringLiteral("select_draggable")));
        // A refused save writes nothing and leaves the editor as the current page.
        QVERIFY(world.backend->stored.empty());
        QCOMPARE(world.navigator->currentPage(), screen);

        // A new item chosen: the save goes through.
        choose(selector, 0);
        const auto saved = save(world, screen);
        QVERIFY(saved);
        // Entry 0 is the renamed item. The target was never touched and is still X.
        QCOMPARE(saved->correctAnswer, json(R"({"A2": "X"})"));
    }

    void validationMessagesStandUnderTheFields()
    {
        EditorWorld world;
        auto *screen = world.open(std::nullopt, QStringLiteral("CCNA"));
        press(screen, child(screen, QStringLiteral("save_question")));
        QVERIFY(child(screen, QStringLiteral("question_title_error"))->isVisible());
        // The last of the four rows has its message too, so validation does not stop at the first
        // blank field.
        QCOMPARE(child<QLabel>(screen, QStringLiteral("option_error_3"))->text(), QStringLiteral("Please enter option text"));
        QVERIFY(world.backend->stored.empty());
        // A title of blanks passes; the option rows still fail.
        typeInto(screen, child(screen, QStringLiteral("question_title")), QStringLiteral("   "));
        press(screen, child(screen, QStringLiteral("save_question")));
        QVERIFY(!child(screen, QStringLiteral("question_title_error"))->isVisible());
        QVERIFY(child(screen, QStringLiteral("option_error_0"))->isVisible());
    }

    void savedDragAndDrop()
    {
        EditorWorld world;
        Question q = dragDrop();
        q.correctAnswer = json(R"({"A": "X"})");
        auto *screen = world.open(q, QStringLiteral("CCNA"));
        press(screen, child(screen, QStringLiteral("add_mapping")));
        flushDeletes();
        choose(child<QComboBox>(screen, QStringLiteral("mapping_target_1")), 1);
        // The new row already had A as its item, so choosing entry 1 as the target is enough to
        // give A and Y.
        QCOMPARE(screen->mappings().at(1), (QuestionEditorScreen::Mapping{"A", "Y"}));
        const auto saved = save(world, screen);
        QVERIFY(saved);
        // The answer is a map keyed by item. Rows A to X and A to Y share the key A, and the later
        // row wins.
        QCOMPARE(saved->correctAnswer, json(R"({"A": "Y"})"));
        // The options belong to the other question types, yet the save passes them through
        // unchanged.
        QCOMPARE(saved->options, QStringList{QStringLiteral("left over")});
        QCOMPARE(saved->draggables->size(), 2);
        QCOMPARE(saved->draggables->at(1), (DragAndDropOption{"B", "B"}));
        QCOMPARE(saved->targets->at(0), (DropTarget{"X", "X"}));
        // The backend files rows by exam and then by the id as text, so id 40 is found under "40".
        QCOMPARE(world.backend->stored["CCNA"]["40"], *saved);
    }

    void savedSimulationAndSwitchingAway()
    {
        EditorWorld world;
        Question q = stored(6);
        q.type = QuestionType::SIMULATION;
        q.practicalSolution = QStringLiteral("enable\nconfigure terminal");
        q.cmlLab = twoRouterLab();
        q.options = QStringList{};
        auto *screen = world.open(q, QStringLiteral("CCNA"));
        QCOMPARE(child<QLabel>(screen, QStringLiteral("lab_heading"))->text(),
                 QStringLiteral("Cisco CML 2.10 專屬實作實驗室 (已配置 2 台設備)"));
        QVERIFY(child<QLabel>(screen, QStringLiteral("lab_details"))
                    ->text()
                    .contains(QStringLiteral("• [R1] 指令: `show ip ospf neighbor` ➔ 驗證特徵: `FULL` (50分)")));
        // Builds the record without writing it or closing the page, so one editor can be examined
        // under two question types.
        const Question simulation = screen->_buildSavedRecord(6, 1);
        // The stored answer is kept: the form shows none for a simulation to change.
        QCOMPARE(simulation.correctAnswer, q.correctAnswer);
        QCOMPARE(simulation.practicalSolution, std::optional<QString>(QStringLiteral("enable\nconfigure terminal")));
        QVERIFY(simulation.cmlLab);
        QVERIFY(!simulation.draggables && !simulation.targets);

        choose(child<QComboBox>(screen, QStringLiteral("question_type")), int(QuestionType::SINGLE_CHOICE));
        const Question single = screen->_buildSavedRecord(6, 1);
        // The mark was filled from the stored answer 2 and becomes the answer once the type is
        // single choice. The solution and the lab belong to simulations and are left out of the
        // record.
        QCOMPARE(single.correctAnswer, Json(2));
        QVERIFY(!single.practicalSolution);
        QVERIFY(!single.cmlLab);
        QVERIFY(!single.draggables && !single.targets);
    }

    void removingTheLabAndTheYamlDialog()
    {
        EditorWorld world;
        Question q = stored(6);
        q.type = QuestionType::SIMULATION;
        q.cmlLab = twoRouterLab();
        auto *screen = world.open(q, QStringLiteral("CCNA"));
        press(screen, child(screen, QStringLiteral("lab_yaml")));
        QDialog *dialog = nullptr;
        // The dialog appears only after the event loop has run, so the test waits until it both
        // exists and is visible.
        QTRY_VERIFY((dialog = screen->findChild<QDialog *>(QStringLiteral("topology_yaml_dialog"))) && dialog->isVisible());
        // The lab here has no topology of its own, so the dialog shows a fixed notice in its
        // place.
        QCOMPARE(child<QPlainTextEdit>(dialog, QStringLiteral("topology_yaml_text"))->toPlainText(),
                 QStringLiteral("（拓撲由雲端資料庫直接調度，無本機資產）"));
        press(dialog, child(dialog, QStringLiteral("topology_yaml_close")));
        // Waits until the dialog is gone from the screen's children, not just closed, so that it
        // does not linger into the next steps.
        QTRY_VERIFY(!screen->findChild<QDialog *>(QStringLiteral("topology_yaml_dialog")));

        press(screen, child(screen, QStringLiteral("lab_remove")));
        flushDeletes();
        QVERIFY(!screen->cmlLab());
        QCOMPARE(child<QLabel>(screen, QStringLiteral("lab_heading"))->text(),
                 QStringLiteral("Cisco CML 2.10 專屬實作實驗室 (尚未生成)"));
    }

    // Fields without a control must come from the loaded question; a save that built its record
    // from the form alone would lose them. The question belongs to CCNA but is opened under
    // another exam, so the two exam ids can be told apart.
    void savedRecordKeepsWhatTheFormDoesNotShow()
    {
        EditorWorld world;
        Question q = stored(9);
        q.communityVotes = json(R"({"1": 3})");
        q.typeRaw = QStringLiteral("single");
        q.videoStatus = QStringLiteral("generating");
        q.explanationStatus = QStringLiteral("pending");
        q.explanationAuthorId = QStringLiteral("uid-7");
        q.questionNumber = 9;
        q.discussion = {Comment{QStringLiteral("c1"), QStringLiteral("Ann"), QStringLiteral("Nice"), QStringLiteral("1"), {}}};
        auto *screen = world.open(q, QStringLiteral("other-exam"));
        // Clearing the number keeps the old one.
        typeInto(screen, child(screen, QStringLiteral("question_number")), QString());
        const auto saved = save(world, screen);
        QVERIFY(saved);
        QCOMPARE(saved->communityVotes, q.communityVotes);
        QCOMPARE(saved->typeRaw, q.typeRaw);
        QCOMPARE(saved->videoStatus, q.videoStatus);
        QCOMPARE(saved->explanationStatus, q.explanationStatus);
        QCOMPARE(saved->explanationAuthorId, q.explanationAuthorId);
        QCOMPARE(saved->discussion, q.discussion);
        QCOMPARE(saved->questionNumber, std::optional<qint64>(9));
        // Written back to the exam the editor was opened for; the row keeps its own exam id.
        QCOMPARE(saved->examId, QStringLiteral("CCNA"));
        QCOMPARE(world.backend->stored["other-exam"].at(QStringLiteral("9")), *saved);
        QVERIFY(world.backend->stored["CCNA"].empty());
        // No images: no image fields; an empty English note stays empty text.
        QVERIFY(!saved->questionImage && !saved->images);
        // The loaded question had no English note, and the save turns that into empty text. The
        // video address and the explanation text stay unset instead.
        QCOMPARE(saved->learnEnglish, std::optional<QString>(QString()));
        QVERIFY(!saved->videoUrl && !saved->explanationText);
        QVERIFY(saved->explanationTexts.is_null());
    }

    // How a new question gets its id from the exam and the keys already there, and how the typed
    // number affects the question number but not the id.
    void allocation_data()
    {
        QTest::addColumn<QString>("exam");
        QTest::addColumn<QStringList>("keys");
        QTest::addColumn<QString>("typed");
        QTest::addColumn<qint64>("id");
        QTest::addColumn<std::optional<qint64>>("number");
        using N = std::optional<qint64>;
        // The digits of the exam name are followed by a five-digit counter: 200301 and 00001 give
        // 20030100001. The question number is the counter alone, 1.
        QTest::newRow("empty 200-301") << "cisco-200-301" << QStringList{} << "" << qint64(20030100001) << N(1);
        QTest::newRow("empty secondary") << "supabase-cisco-300-420" << QStringList{} << "" << qint64(30042000001) << N(1);
        // The name has no exam digits, so ids start at 10001 and the question number is the whole
        // id.
        QTest::newRow("CCNA") << "CCNA" << QStringList{} << "" << qint64(10001) << N(10001);
        // "q12" counts as 12 and "draft" as no number. The highest is 12, so the next id is 13.
        QTest::newRow("q12, 7, draft") << "CCNA" << QStringList{"q12", "7", "draft"} << "" << qint64(13) << N(13);
        QTest::newRow("typed 55") << "CCNA" << QStringList{} << "55" << qint64(10001) << N(55);
        // Text that is not a number leaves the question number unset; it does not fall back to the
        // id as an empty field does.
        QTest::newRow("typed abc") << "CCNA" << QStringList{} << "abc" << qint64(10001) << N();
    }
    void allocation()
    {
        QFETCH(QString, exam);
        QFETCH(QStringList, keys);
        QFETCH(QString, typed);
        QFETCH(qint64, id);
        QFETCH(std::optional<qint64>, number);
        EditorWorld world;
        world.backend->extraKeys[exam] = keys;
        auto *screen = world.open(std::nullopt, exam);
        typeInto(screen, child(screen, QStringLiteral("question_title")), QStringLiteral("What is a VLAN?"));
        typeInto(screen, child(screen, QStringLiteral("question_number")), typed);
        // Blank option rows would stop the save, so row 1 is deleted until row 0 alone is left.
        // Four rows need three deletions, which bounds the loop.
        for (int i = 0; i < 3 && child(screen, QStringLiteral("option_delete_1")); ++i) {
            press(screen, child(screen, QStringLiteral("option_delete_1")));
            flushDeletes();
        }
        QCOMPARE(screen->optionTexts().size(), 1);
        typeInto(screen, child(screen, QStringLiteral("option_text_0")), QStringLiteral("A broadcast domain"));
        // Started after the form is filled, so the captured lines come from the save.
        ConsoleCapture console;
        const auto saved = save(world, screen);
        QVERIFY(saved);
        QCOMPARE(saved->id, id);
        QCOMPARE(saved->questionNumber, number);
        QCOMPARE(world.backend->stored[exam][QString::number(id)], *saved);
        // The line is logged before an id has been allocated, so a new question shows as -1 there
        // and not with its final id.
        QVERIFY(console.lines().contains(QStringLiteral("🎯 [QuestionEditor] Saving question with ID: -1")));
        QCOMPARE(world.snack()->text(), Localization::instance().tr(QStringLiteral("question_saved")));
    }

    // Both saves are started before either is waited for. If each merely took the highest key, 12,
    // and added one, both would use 13 and one question would overwrite the other.
    void twoEditorsSavingAtOnceGetDifferentIds()
    {
        EditorWorld world;
        // All four rows get text, since a blank one would fail validation and no save would take
        // place.
        const auto fill = [](QuestionEditorScreen *screen, const QString &title) {
            typeInto(screen, child(screen, QStringLiteral("question_title")), title);
            for (int i = 0; i < 4; ++i)
                typeInto(screen, child(screen, QStringLiteral("option_text_%1").arg(i)), QStringLiteral("option %1").arg(i));
        };
        world.backend->extraKeys["CCNA"] = {QStringLiteral("12")};
        auto *first = world.open(std::nullopt, QStringLiteral("CCNA"));
        fill(first, QStringLiteral("first"));
        auto *second = world.open(std::nullopt, QStringLiteral("CCNA"));
        fill(second, QStringLiteral("second"));
        // Called directly because the second page covers the first, whose save button can then not
        // be clicked.
        auto firstSave = first->_saveQuestion();
        auto secondSave = second->_saveQuestion();
        Test::waitFor(firstSave);
        Test::waitFor(secondSave);
        const auto &saved = world.backend->stored["CCNA"];
        // The key 12 is only announced by the backend and is not a stored row, so just the two new
        // questions are counted.
        QCOMPARE(saved.size(), size_t(2));
        QCOMPARE(saved.at(QStringLiteral("13")).title, QStringLiteral("first"));
        QCOMPARE(saved.at(QStringLiteral("14")).title, QStringLiteral("second"));
    }

    void failingSaveKeepsTheEditorOpen()
    {
        EditorWorld world;
        world.backend->failSaves = true;
        auto *screen = world.open(stored(5), QStringLiteral("CCNA"));
        typeInto(screen, child(screen, QStringLiteral("question_title")), QStringLiteral("Changed title"));
        press(screen, child(screen, QStringLiteral("save_question")));
        // The save fails after the click has returned, so the message has to be waited for.
        QTRY_VERIFY(world.snack() && world.snack()->kind() == SnackBar::Kind::Error);
        QCOMPARE(world.snack()->text(), QStringLiteral("Permission denied"));
        QCOMPARE(world.navigator->currentPage(), screen);
        // The typed text must survive the failure, so that the user can try again without entering
        // it a second time.
        QCOMPARE(child<QPlainTextEdit>(screen, QStringLiteral("question_title"))->toPlainText(), QStringLiteral("Changed title"));
        // A progress dialog that has been deleted and one that is merely hidden both count as
        // gone. It is looked up from the window because it need not be a child of the screen.
        QTRY_VERIFY(!screen->window()->findChild<QDialog *>(QStringLiteral("modal_progress")) ||
                    !screen->window()->findChild<QDialog *>(QStringLiteral("modal_progress"))->isVisible());
    }

    void backLeavesWithoutResult()
    {
        EditorWorld world;
        auto *screen = world.open(stored(5), QStringLiteral("CCNA"));
        press(screen, child(screen, QStringLiteral("editor_back")));
        // The page ends with an invalid value, which a caller can tell from a saved question.
        QVERIFY(!Test::waitFor(*world.result).isValid());
        QVERIFY(world.backend->stored.empty());
    }

    void videoNeedsAKey()
    {
        EditorWorld world;
        auto *screen = world.open(stored(5), QStringLiteral("CCNA"));
        press(screen, child(screen, QStringLiteral("video_generate")));
        QTRY_VERIFY(world.snack());
        QCOMPARE(world.snack()->text(), QuestionEditorScreen::noKeyMessage);
        // The key is looked for before the choice is offered, so without one the dialog does not
        // open.
        QVERIFY(!screen->findChild<QDialog *>(QStringLiteral("video_choice")));
    }

    // The standard version ends at the platform notice even for a stored question, while the high
    // quality one asks for a saved question first. The number is the button's position in the
    // choice dialog.
    void videoChoices_data()
    {
        QTest::addColumn<bool>("newQuestion");
        QTest::addColumn<int>("button");
        QTest::addColumn<QString>("dialog");
        QTest::addColumn<QString>("title");
        QTest::newRow("standard") << false << 0 << "video_platform_limit" << "平台限制";
        QTest::newRow("hq on a new question") << true << 1 << "video_not_saved" << "提示";
    }
    void videoChoices()
    {
        QFETCH(bool, newQuestion);
        QFETCH(int, button);
        QFETCH(QString, dialog);
        QFETCH(QString, title);
        EditorWorld world;
        world.giveKey();
        auto *screen = world.open(newQuestion ? std::nullopt : std::optional(stored(5)), QStringLiteral("CCNA"));
        press(screen, child(screen, QStringLiteral("video_generate")));
        QDialog *choice = nullptr;
        QTRY_VERIFY((choice = screen->findChild<QDialog *>(QStringLiteral("video_choice"))) && choice->isVisible());
        QCOMPARE(child<QPushButton>(choice, QStringLiteral("video_choice_button_0"))->text(), QStringLiteral("標準版"));
        press(choice, child(choice, QStringLiteral("video_choice_button_%1").arg(button)));
        QDialog *shown = nullptr;
        QTRY_VERIFY((shown = screen->findChild<QDialog *>(dialog)) && shown->isVisible());
        // The parts of a dialog are named after it: "video_not_saved" has the title
        // "video_not_saved_title" and the button "video_not_saved_button_0".
        QCOMPARE(child<QLabel>(shown, dialog + QStringLiteral("_title"))->text(), title);
        press(shown, child(shown, dialog + QStringLiteral("_button_0")));
        QTRY_VERIFY(!screen->findChild<QDialog *>(dialog));
        QVERIFY(!screen->isGeneratingVideo());
    }

    void explanationNeedsAKey()
    {
        EditorWorld world;
        auto generator = std::make_shared<FakeExplanations>();
        world.context.set<ExplanationGenerator>(generator);
        auto *screen = world.open(stored(5), QStringLiteral("CCNA"));
        QVERIFY(child(screen, QStringLiteral("explanation_ai_ja"))->isVisible());
        press(screen, child(screen, QStringLiteral("explanation_ai_ja")));
        QTRY_VERIFY(world.snack());
        QCOMPARE(world.snack()->text(), QuestionEditorScreen::noKeyMessage);
        // The request ends by itself when there is no key. If the busy mark stayed, the button
        // would not come back for another try.
        QTRY_VERIFY(!screen->isGeneratingExplanation(QStringLiteral("ja")));
        QVERIFY(child(screen, QStringLiteral("explanation_ai_ja"))->isVisible());
        QVERIFY(generator->calls.isEmpty());
    }

    // An empty failure means the generator does not throw. A message about exhausted quota gets
    // its own wording, other failures are quoted as they are, and an empty answer is treated as a
    // failure.
    void explanationResults_data()
    {
        QTest::addColumn<QString>("failure");
        QTest::addColumn<bool>("empty");
        QTest::addColumn<QString>("message");
        QTest::addColumn<bool>("filled");
        QTest::newRow("generated") << "" << false << "已成功自動產生 Japanese 解析！" << true;
        QTest::newRow("quota") << "RESOURCE_EXHAUSTED" << false << "Gemini API 配額暫時用盡 (429)，請稍候再試或更換 API Key" << false;
        QTest::newRow("other failure") << "UNAVAILABLE" << false << "AI 解析產生失敗: UNAVAILABLE" << false;
        QTest::newRow("empty answer") << "" << true << "AI 解析產生失敗: AI 回傳空結果" << false;
    }
    void explanationResults()
    {
        QFETCH(QString, failure);
        QFETCH(bool, empty);
        QFETCH(QString, message);
        QFETCH(bool, filled);
        EditorWorld world;
        world.giveKey();
        auto generator = std::make_shared<FakeExplanations>();
        generator->failure = failure;
        // The answer is still a value, only without text, so this covers a reply that came but
        // says nothing.
        if (empty)
            generator->answer = QString();
        world.context.set<ExplanationGenerator>(generator);
        Question q = stored(5);
        // The old text shows whether a failed request leaves the field alone; a success replaces
        // it.
        q.explanationTexts = json(R"({"ja": "old"})");
        auto *screen = world.open(q, QStringLiteral("CCNA"));
        press(screen, child(screen, QStringLiteral("explanation_ai_ja")));
        // Checked before the event loop turns again: the generator yields before it answers, so
        // the request cannot have finished yet.
        QVERIFY(screen->isGeneratingExplanation(QStringLiteral("ja")));
        QVERIFY(child(screen, QStringLiteral("explanation_spinner_ja"))->isVisible());
        QTRY_VERIFY(!screen->isGeneratingExplanation(QStringLiteral("ja")));
        QCOMPARE(world.snack()->text(), message);
        QCOMPARE(child<QPlainTextEdit>(screen, QStringLiteral("explanation_ja"))->toPlainText(),
                 filled ? *generator->answer : QStringLiteral("old"));
        QCOMPARE(generator->calls.size(), 1);
        QCOMPARE(generator->calls.first(), (std::pair<QString, QStringList>{"ja", {"AIza-test-key"}}));
        // The record for an explanation: every option row trimmed, no explanations of its own.
        QCOMPARE(generator->lastRecord.options->size(), 4);
        QVERIFY(generator->lastRecord.explanationTexts.is_null());
        // The answer is passed as the index 2 from the form, along with all four options.
        QCOMPARE(generator->lastRecord.correctAnswer, Json(2));
    }

    void lateExplanationChangesNothing()
    {
        EditorWorld world;
        world.giveKey();
        auto generator = std::make_shared<FakeExplanations>();
        generator->gate = std::make_shared<Watch<bool>>();
        world.context.set<ExplanationGenerator>(generator);
        auto *screen = world.open(stored(5), QStringLiteral("CCNA"));
        press(screen, child(screen, QStringLiteral("explanation_ai_en")));
        // Opening the gate before the request reaches it would leave it waiting for good.
        QTRY_VERIFY(generator->waiting);
        // Leaves while the request is parked, then waits for the page's result and flushes the
        // deletes. After that the screen may be destroyed, so the test no longer uses its pointer.
        press(screen, child(screen, QStringLiteral("editor_back")));
        Test::waitFor(*world.result);
        flushDeletes();
        generator->gate->set(true);
        // The generator does finish after the page has closed; without this check the missing
        // message could simply mean that the request never went on.
        QTRY_COMPARE(generator->calls.size(), 1);
        // Gives the editor's side of the request time to run after the answer, so a late message
        // would have appeared before the next check.
        QTest::qWait(20);
        QVERIFY(!world.snack());
    }

    void labGeneration_data()
    {
        QTest::addColumn<bool>("succeeds");
        QTest::newRow("lab") << true;
        QTest::newRow("no lab") << false;
    }
    void labGeneration()
    {
        QFETCH(bool, succeeds);
        EditorWorld world;
        auto labs = std::make_shared<FakeLabs>();
        if (succeeds)
            labs->answer = twoRouterLab();
        world.context.set<LabGenerator>(labs);
        Question q = stored(6);
        q.type = QuestionType::SIMULATION;
        q.practicalSolution = QStringLiteral("enable");
        q.cmlLab = twoRouterLab(); // a failed generation leaves no lab attached
        // One switch instead of two routers, so the old lab cannot be mistaken for a generated one
        // in the heading.
        q.cmlLab->devices = {QStringLiteral("SW1")};
        auto *screen = world.open(q, QStringLiteral("CCNA"));
        QVERIFY(!child(screen, QStringLiteral("lab_log")));
        press(screen, child(screen, QStringLiteral("lab_generate")));
        // Starting a generation can rebuild the lab section; the flush removes the old button, so
        // the lookups below find the one with the busy text.
        flushDeletes();
        QVERIFY(screen->isGeneratingLab());
        QCOMPARE(child<QPushButton>(screen, QStringLiteral("lab_generate"))->text(), QStringLiteral("生成中..."));
        QVERIFY(!child<QPushButton>(screen, QStringLiteral("lab_generate"))->isEnabled());
        QTRY_VERIFY(!screen->isGeneratingLab());
        flushDeletes();
        // The generator is given the solution text as the answer, not the stored index 2.
        QCOMPARE(labs->lastRecord.correctAnswer, Json("enable"));
        QCOMPARE(labs->lastRecord.type, QuestionType::SIMULATION);
        QVERIFY(child(screen, QStringLiteral("lab_log")));
        if (succeeds) {
            QCOMPARE(child<QLabel>(screen, QStringLiteral("lab_heading"))->text(),
                     QStringLiteral("Cisco CML 2.10 專屬實作實驗室 (已配置 2 台設備)"));
            // The names and the count come from the generated lab: devices R1 and R2 and its
            // single verification step.
            QCOMPARE(world.snack()->text(), QStringLiteral("🎉 成功生成專屬 CML LAB！包含 R1, R2 及 1 項查核指令。"));
            QCOMPARE(world.snack()->kind(), SnackBar::Kind::Success);
        } else {
            // The old lab is dropped as well, so the heading says that none has been generated.
            QCOMPARE(child<QLabel>(screen, QStringLiteral("lab_heading"))->text(),
                     QStringLiteral("Cisco CML 2.10 專屬實作實驗室 (尚未生成)"));
            QCOMPARE(world.snack()->kind(), SnackBar::Kind::Error);
            QDialog *log = nullptr;
            // After a failure the log opens without a click and shows the line the generator left
            // behind.
            QTRY_VERIFY((log = screen->findChild<QDialog *>(QStringLiteral("cml_log_dialog"))) && log->isVisible());
            QCOMPARE(child<QPlainTextEdit>(log, QStringLiteral("cml_log_text"))->toPlainText(),
                     QStringLiteral("[10:00:00] Trying gemini"));
            press(log, child(log, QStringLiteral("cml_log_close")));
            QTRY_VERIFY(!screen->findChild<QDialog *>(QStringLiteral("cml_log_dialog")));
        }
    }

    void unreadableImageChangesNothing()
    {
        EditorWorld world;
        auto *screen = world.open(std::nullopt, QStringLiteral("CCNA"));
        // A file that cannot be read is reported by the return value and a message, and the list
        // of images stays as it was.
        QVERIFY(!screen->_addImageFile(QStringLiteral("/nonexistent/picture.jpg")));
        QVERIFY(screen->imageSources().isEmpty());
        QVERIFY(world.snack()->text().startsWith(QStringLiteral("Error picking image: ")));
        QCOMPARE(world.snack()->kind(), SnackBar::Kind::Error);

        // Any picture is labelled PNG, its bytes unchanged.
        QTemporaryDir dir;
        QFile jpeg(dir.filePath(QStringLiteral("photo.jpg")));
        QVERIFY(jpeg.open(QIODevice::WriteOnly));
        // The length is given because the bytes are not text: four leading bytes and the eleven
        // characters of " jpeg bytes" make 15. The space after the last escape also ends it.
        jpeg.write(QByteArray("\xff\xd8\xff\xe0 jpeg bytes", 15));
        // Closing writes the buffered bytes to disk, so the editor does not read an empty file.
        jpeg.close();
        QVERIFY(screen->_addImageFile(jpeg.fileName()));
        QCOMPARE(screen->imageSources(),
                 QStringList{QStringLiteral("data:image/png;base64,") + QString::fromLatin1(QByteArray("\xff\xd8\xff\xe0 jpeg bytes", 15).toBase64())});
        // Removing the image empties the list again, which shows that a picture just added can be
        // taken out before any save.
        press(screen, child(screen, QStringLiteral("image_remove_0")));
        flushDeletes();
        QVERIFY(screen->imageSources().isEmpty());
    }
};

SIMTRIAL_TEST_SUITE(QuestionEditorTest);

#include "question_editor_test.moc"
