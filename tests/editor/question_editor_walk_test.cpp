/*
 * Drives the question editor the way an administrator would, through its named widgets, and checks
 * what ends up in the backend. Each test slot builds its own EditorWorld, opens a screen in it,
 * types and presses through the editor_test_util helpers, then waits for the screen's result or
 * polls until asynchronous work has finished. One slot runs once per storage backend to show that
 * a title fix leaves a drag question's answer key meaning the same. Another lets a scripted model
 * server write a lab and follows it into the log and set-up dialogs. The last compares nothing
 * against stored pictures: it saves images for a person to look at, and skips itself unless an
 * output folder is named.
 */
#include "editor/editor_test_util.h"

#include "core/ui/app_style.h"
#include "platform/on_device/local_model_runtime.h"
#include "services/ai_generator_service.h"
#include "services/answer_checker.h"
#include "services/gemma_local_service.h"
#include "services/provided_user.h"
#include "services/question_generators.h"
#include "support/dialog_driver.h"
#include "support/fake_gemini.h"
#include "support/question_stores.h"
#include "support/test_main.h"
#include "widgets/ai_environment_setup_dialog.h"
#include "widgets/question_options_widget.h"

#include <QCheckBox>
#include <QDir>
#include <QFileDialog>
#include <QImage>
#include <QLabel>
#include <QPushButton>
#include <QScopeGuard>
#include <QTemporaryDir>

using namespace EditorTest;

namespace {

// Exam id shared by the slots that work on the fixture exam. The per-backend slot takes its exam
// from QuestionStores::examOf instead.
const QString exam = QStringLiteral("cisco-200-301");

// Writes a small one-colour PNG into dir and returns its path. The file goes when the
// QTemporaryDir does, so dir must outlive every use of the path.
QString fixturePng(const QTemporaryDir &dir)
{
    QImage image(48, 32, QImage::Format_RGB32);
    image.fill(QColor(0x1a, 0x73, 0xe8));
    const QString path = dir.filePath(QStringLiteral("topology.png"));
    image.save(path, "PNG");
    return path;
}

// Picks a file through the editor's image dialog as a user would: types its path, Enter.
void pickThroughDialog(QuestionEditorScreen *screen, const QString &path)
{
    // The step is armed before the button is pressed, so that it is already waiting when the
    // picker appears. The failure text comes from the step itself. A failed QVERIFY2 returns from
    // this helper alone, not from the test that called it, so callers check the resulting images
    // too.
    const Test::Step step = Test::whenOpen(QStringLiteral("image_picker"), Test::chooseFiles({path}, Test::Accept::enter));
    press(screen, child(screen, QStringLiteral("add_image")));
    QVERIFY2(step->wait(), qPrintable(step->failure()));
}

// An explanation generator that finishes at once with no value, whatever question, text or keys it
// is given. The screenshot slot installs it so that opening a form there asks no real generator
// for text.
class NoExplanations : public ExplanationGenerator {
public:
    QCoro::Task<std::optional<QString>> generateExplanationWithKeys(Question, QString, QStringList) override
    {
        co_return std::nullopt;
    }
};

} // namespace

// Qt Test runs the private slots as separate tests, in the order they are declared; the slot
// ending in _data supplies the rows for the one it is named after. A failing check returns from
// its slot early, so anything that must be undone has to hang on a destructor or scope guard.
class QuestionEditorWalkTest : public QObject {
    Q_OBJECT
private Q_SLOTS:
    // An administrator writes a new multiple-choice question for a fixture exam, adds
    // a picture, saves it, and opens the saved question again.
    void walk()
    {
        EditorWorld world;
        // Keys already taken in this exam. One is not a plain number and the other is 2, and the
        // new question is expected to be stored as number 3, the next after 2.
        world.backend->extraKeys[exam] = {QStringLiteral("q1"), QStringLiteral("2")};
        QTemporaryDir dir;
        const QString png = fixturePng(dir);

        // No question is passed, so the editor starts a new one; further down, passing the saved
        // question opens the same form for editing.
        auto *screen = world.open(std::nullopt, exam);
        QVERIFY(screen);
        typeInto(screen, child(screen, QStringLiteral("question_title")),
                 QStringLiteral("Which two are link-state routing protocols?"));
        // The domain row counts from zero while the saved topic counts from one: row 2 has to come
        // back as topic 3 below.
        choose(child<QComboBox>(screen, QStringLiteral("question_domain")), 2);
        // The enum value serves as the row index, so the combo box must list the types in enum
        // order. The reopened form is checked by the same rule.
        choose(child<QComboBox>(screen, QStringLiteral("question_type")), int(QuestionType::MULTIPLE_CHOICE));
        flushDeletes();
        QCOMPARE(child<QLabel>(screen, QStringLiteral("options_title"))->text(),
                 QStringLiteral("Options & Correct Answers (Select Checkboxes)"));
        const QStringList options = {"RIP", "OSPF", "EIGRP", "IS-IS"};
        for (int i = 0; i < options.size(); ++i)
            typeInto(screen, child(screen, QStringLiteral("option_text_%1").arg(i)), options.at(i));
        // Marks OSPF and IS-IS, the options at zero-based positions 1 and 3. The same positions
        // are stored, so the saved answer is the array [1, 3] and not the option texts.
        press(screen, child(screen, QStringLiteral("option_mark_1")));
        press(screen, child(screen, QStringLiteral("option_mark_3")));
        QCOMPARE(screen->correctIndices(), (QList<int>{1, 3}));
        press(screen, child(screen, QStringLiteral("approved_visible_google")));
        typeInto(screen, child(screen, QStringLiteral("explanation_en")), QStringLiteral("OSPF and IS-IS flood link states."));

        pickThroughDialog(screen, png);
        // Polled rather than compared once, since the image may reach the form some time after the
        // picker has closed.
        QTRY_COMPARE(screen->imageSources().size(), 1);
        // The picture is held inline as a data URL, not as a file path. A PNG file starts with the
        // bytes 89 50 4E 47, which Base64 turns into iVBOR, so this prefix shows that real PNG
        // data was encoded.
        QVERIFY(screen->imageSources().first().startsWith(QStringLiteral("data:image/png;base64,iVBOR")));
        QTRY_VERIFY(child(screen, QStringLiteral("image_tile_0")));

        press(screen, child(screen, QStringLiteral("save_question")));
        // Waits for the editor to deliver its result. The type is checked first, because
        // value<Question>() on a variant of another type would quietly give a default-constructed
        // question.
        const QVariant result = Test::waitFor(*world.result);
        QVERIFY(result.canConvert<Question>());
        const Question saved = result.value<Question>();
        QCOMPARE(saved.id, qint64(3));
        QCOMPARE(saved.questionNumber, std::optional<qint64>(3));
        QCOMPARE(saved.examId, exam);
        QCOMPARE(saved.type, QuestionType::MULTIPLE_CHOICE);
        QCOMPARE(saved.correctAnswer, Json::parse("[1, 3]"));
        QCOMPARE(saved.topic, qint64(3));
        QVERIFY(saved.isApproved);
        // The single-image field must repeat the first entry of the image list, so code reading
        // either one sees the same picture.
        QCOMPARE(saved.questionImage, saved.images->first());
        // The backend keys questions by the number as text, and the stored record must equal the
        // returned one in full.
        QCOMPARE(world.backend->stored[exam][QStringLiteral("3")], saved);
        QCOMPARE(world.snack()->text(), Localization::instance().tr(QStringLiteral("question_saved")));
        flushDeletes();

        // Opened again, the form shows what was saved.
        auto *again = world.open(saved, exam);
        QCOMPARE(child<QLabel>(again, QStringLiteral("editor_title"))->text(), QStringLiteral("Edit Question"));
        QCOMPARE(child<QPlainTextEdit>(again, QStringLiteral("question_title"))->toPlainText(),
                 QStringLiteral("Which two are link-state routing protocols?"));
        QCOMPARE(child<QLineEdit>(again, QStringLiteral("question_number"))->text(), QStringLiteral("3"));
        QCOMPARE(child<QComboBox>(again, QStringLiteral("question_domain"))->currentIndex(), 2);
        QCOMPARE(child<QComboBox>(again, QStringLiteral("question_type"))->currentIndex(), int(QuestionType::MULTIPLE_CHOICE));
        for (int i = 0; i < options.size(); ++i) {
            QCOMPARE(child<QLineEdit>(again, QStringLiteral("option_text_%1").arg(i))->text(), options.at(i));
            QCOMPARE(child<QCheckBox>(again, QStringLiteral("option_mark_%1").arg(i))->isChecked(), i == 1 || i == 3);
        }
        QVERIFY(child<QCheckBox>(again, QStringLiteral("approved_visible_google"))->isChecked());
        QCOMPARE(again->imageSources(), saved.images.value());
        QCOMPARE(child<QPlainTextEdit>(again, QStringLiteral("explanation_en"))->toPlainText(),
                 QStringLiteral("OSPF and IS-IS flood link states."));
        // Saved again unchanged: the same record under the same id.
        press(again, child(again, QStringLiteral("save_question")));
        // Compares whole records, so a load and save without edits may not alter a field or allot
        // a new number.
        QCOMPARE(Test::waitFor(*world.result).value<Question>(), saved);
    }

    // Another client stored a drag question whose items and targets share their ids; an
    // administrator fixes its title. In every backend the placement that was right
    // before is right after (in the ids the writer stored), and the transposed one
    // stays wrong.
    void titleFixKeepsTheAnswerKey_data()
    {
        // One row per backend, named after it, so a failure report says which storage format
        // broke.
        QTest::addColumn<QuestionStores::Store>("store");
        for (const auto store : {QuestionStores::Store::Realtime, QuestionStores::Store::Hosted,
                                 QuestionStores::Store::SyncFile, QuestionStores::Store::Worker})
            QTest::newRow(qPrintable(QuestionStores::nameOf(store))) << store;
    }
    void titleFixKeepsTheAnswerKey()
    {
        QFETCH(QuestionStores::Store, store);
        // The correct pairs are Ping with ICMP, SSH with TCP 22 and HTTP with TCP 80. Items and
        // targets both use the ids 1 to 3, so a key read in the wrong direction still names ids
        // that exist and cannot be noticed from the ids alone.
        const Json items = parseJson(QStringLiteral(R"([{"id":"1","content":"Ping"},{"id":"2","content":"SSH"},{"id":"3","content":"HTTP"}])"));
        const Json targets =
            parseJson(QStringLiteral(R"([{"id":"1","label":"TCP 22"},{"id":"2","label":"TCP 80"},{"id":"3","label":"ICMP"}])"));
        // Maps item to target: 1 to 3, 2 to 1, 3 to 2. The three-way cycle matters, because its
        // inverse is a different mapping. A plain swap such as 1 to 2 and 2 to 1 is its own
        // inverse, and a transposed key would go unseen.
        const Json key = parseJson(QStringLiteral(R"({"1":"3","2":"1","3":"2"})"));
        const QString typo = QStringLiteral("Match each protocl to its port");
        Json record{{"type", "DRAG_AND_DROP"}, {"title", toStd(typo)}, {"topic", 3}};
        // Each backend gets the record in its own shape. Hosted uses snake_case names and a nested
        // object, Realtime a nested object with camelCase names, SyncFile flat fields holding JSON
        // as text, and the default branch, reached by Worker, flat fields holding real arrays and
        // objects.
        switch (store) {
        case QuestionStores::Store::Hosted:
            record["question_text"] = toStd(typo);
            record["drag_drop_data"] = {{"draggables", items}, {"targets", targets}};
            record["correct_answer"] = key;
            break;
        case QuestionStores::Store::SyncFile:
            record["dragOptions"] = dumpJson(items).toStdString();
            record["dropTargets"] = dumpJson(targets).toStdString();
            record["correctAnswer"] = dumpJson(key).toStdString();
            break;
        case QuestionStores::Store::Realtime:
            record["dragDropData"] = {{"draggables", items}, {"targets", targets}};
            record["correctAnswer"] = key;
            break;
        default:
            record["dragOptions"] = items;
            record["dropTargets"] = targets;
            record["correctAnswer"] = key;
        }
        QuestionStores stores;
        stores.seed(store, 77, record);
        const Question before = *stores.read(store, 77);
        const Json right = parseJson(QStringLiteral(R"({"3":"1","1":"2","2":"3"})")); // target -> item: Ping on ICMP, ...
        QVERIFY2(AnswerChecker::isCorrect(before, right), dumpJson(before.toMap()).constData());
        // The key itself, taken as a target-to-item placement, puts HTTP on TCP 22, Ping on TCP 80
        // and SSH on ICMP. Every pair is wrong, so accepting it would mean the direction was lost.
        QVERIFY(!AnswerChecker::isCorrect(before, key));

        EditorWorld world;
        // Must be set before the editor opens, so that the save goes to the seeded stores that are
        // read back below. The stores are declared before world and therefore outlive it.
        DatabaseService::setDefaultBackendResolver(stores.resolver());
        auto *screen = world.open(before, QuestionStores::examOf(store));
        QVERIFY(screen);
        typeInto(screen, child(screen, QStringLiteral("question_title")), QStringLiteral("Match each protocol to its port"));
        press(screen, child(screen, QStringLiteral("save_question")));
        // On failure the snack bar's text is reported, as it may say why the save did not go
        // through; the null check covers the case where none was shown.
        QVERIFY2(Test::waitFor(*world.result).isValid(), qPrintable(world.snack() ? world.snack()->text() : QString()));

        const Question after = *stores.read(store, 77);
        QCOMPARE(after.title, QStringLiteral("Match each protocol to its port"));
        // A save may give items and targets other ids, so the placement is first carried over from
        // the ids in before to those in after. Comparing with the old ids could fail although the
        // meaning was kept.
        const Json rightAfter = QuestionStores::carried(right, before, after);
        QVERIFY2(AnswerChecker::isCorrect(after, rightAfter), dumpJson(after.correctAnswer).constData());
        // The wrong placement is carried over as well; otherwise it might be rejected just for
        // naming ids that no longer exist, which would prove nothing about direction.
        QVERIFY(!AnswerChecker::isCorrect(after, QuestionStores::carried(key, before, after)));
        // A second check through the widget that shows results: each drop target must be marked
        // correct by itself, not just the answer as a whole.
        QuestionOptionsWidget marks;
        marks.setInputs(after, rightAfter, true);
        for (const DropTarget &target : *after.targets)
            QCOMPARE(marks.findChild<QWidget *>(QStringLiteral("drop_target_") + target.id)->property("result").toString(),
                     QStringLiteral("correct"));
    }

    // An administrator has the model write the lab of a simulation question: the card
    // lists its devices, the log tells how it went, and the log's set-up button opens
    // the AI environment dialog.
    void labFromTheModel()
    {
        FakeGemini gemini;
        const Json answer{{"id", "ccna_lab_41"},
                          {"title", "OSPF"},
                          {"devices", Json::array({"R1", "R2"})},
                          {"topologyYaml", "lab:\n  title: OSPF"},
                          {"verificationSteps", Json::array({Json{{"targetNode", "R1"},
                                                                  {"command", "show ip ospf neighbor"},
                                                                  {"checkPattern", "FULL"}}})}};
        // The reply wraps its JSON in a Markdown code fence, as models often do, so the lab can be
        // read only if the fence is dealt with first.
        gemini.script({}, {}, FakeGemini::text(QStringLiteral("```json\n") + QString::fromUtf8(dumpJson(answer)) + QStringLiteral("\n```")));
        AiGeneratorService::Dependencies ai;
        // Sends the generator's requests to the local fake, whose recorded calls are inspected
        // further down.
        ai.baseUrl = gemini.baseUrl();
        AiGeneratorService::setInstance(std::make_shared<AiGeneratorService>(ai));
        QTemporaryDir models;
        GemmaLocalService::Dependencies local;
        local.runtime = std::make_shared<LocalModelRuntime>(LocalModelRuntime::Options{nullptr, models.path(), nullptr, {}});
        local.documentsDir = QString();
        GemmaLocalService::setInstance(std::make_shared<GemmaLocalService>(local));
        // Both services are process-wide instances, so they are reset even when a check returns
        // early. Declared after gemini and models but before world, the guard runs once the screen
        // is gone and while the fake server and model folder still exist.
        const auto restore = qScopeGuard([] {
            GemmaLocalService::setInstance(nullptr);
            AiGeneratorService::setInstance(nullptr);
        });

        EditorWorld world;
        // The generator is placed in the context before the screen opens, so the editor finds this
        // one when the button is pressed.
        world.context.set<LabGenerator>(std::make_shared<AiServiceLabGenerator>(world.context));
        world.giveKey();
        Question q;
        q.id = 41;
        q.examId = exam;
        q.type = QuestionType::SIMULATION;
        q.title = QStringLiteral("Configure OSPF area 0 between R1 and R2.");
        q.practicalSolution = QStringLiteral("router ospf 1");
        auto *screen = world.open(q, exam);
        QVERIFY(screen);
        auto *generate = child<QPushButton>(screen, QStringLiteral("lab_generate"));
        QVERIFY(generate && generate->isVisible());
        press(screen, generate);
        // Two waits, because the lab can be set before the screen has left its generating state.
        // The heading and snack bar are read after both.
        QTRY_VERIFY(screen->cmlLab().has_value());
        QTRY_VERIFY(!screen->isGeneratingLab());
        flushDeletes();
        QCOMPARE(screen->cmlLab()->id, QStringLiteral("ccna_lab_41"));
        QCOMPARE(screen->cmlLab()->topologyYamlContent, std::optional<QString>(QStringLiteral("lab:\n  title: OSPF")));
        QCOMPARE(child<QLabel>(screen, QStringLiteral("lab_heading"))->text(),
                 QStringLiteral("Cisco CML 2.10 專屬實作實驗室 (已配置 2 台設備)"));
        QCOMPARE(world.snack()->kind(), SnackBar::Kind::Success);
        // Exactly one request, so the first reply was accepted without a retry, and the prompt in
        // it must carry the question's title.
        QCOMPARE(gemini.calls().size(), 1);
        QVERIFY(toQString(gemini.calls().first().body["contents"][0]["parts"][0]["text"].get<std::string>())
                    .contains(QStringLiteral("Original Title / Scenario:\nConfigure OSPF area 0 between R1 and R2.\n")));

        press(screen, child(screen, QStringLiteral("lab_log")));
        QDialog *log = nullptr;
        // The lookup sits inside the polled expression, so it is repeated until the dialog exists
        // and is visible; a single lookup could come too early and leave log null.
        QTRY_VERIFY((log = screen->findChild<QDialog *>(QStringLiteral("cml_log_dialog"))) && log->isVisible());
        const QString text = child<QPlainTextEdit>(log, QStringLiteral("cml_log_text"))->toPlainText();
        // The counts follow from the scripted reply: two entries in devices and one in
        // verificationSteps. The match begins at a closing bracket, so whatever precedes it in the
        // log line is not compared.
        QVERIFY2(text.contains(QStringLiteral("] 🎉 專屬 CML Lab 生成成功 [模型: gemini-3.6-flash]: ID=ccna_lab_41, 設備數=2, 查核步驟數=1")),
                 qPrintable(text));
        // The log may show that a key was used, but in masked form: the mask must appear and the
        // key's own text must not.
        QVERIFY(text.contains(QStringLiteral("遮罩: ***]")));
        QVERIFY(!text.contains(QStringLiteral("AIza-test-key")));
        // For a person to look at: set SIMTRIAL_SCREENSHOTS to a folder.
        if (const QString folder = qEnvironmentVariable("SIMTRIAL_SCREENSHOTS"); !folder.isEmpty()) {
            QDir().mkpath(folder);
            for (const int width : {1280, 420}) {
                world.window.resize(width, 800);
                // The dialog is at most 640 wide: 640 beside the 1280 window, 420 beside the
                // narrow one. The short wait lets layout and painting catch up before the grab.
                log->resize(std::min(width, 640), log->sizeHint().height());
                QTest::qWait(50);
                world.window.grab().save(QStringLiteral("%1/editor_lab_%2.png").arg(folder).arg(width));
                log->grab().save(QStringLiteral("%1/editor_lab_log_%2.png").arg(folder).arg(width));
            }
        }

        press(log, child(log, QStringLiteral("cml_log_setup")));
        AiEnvironmentSetupDialog *setup = nullptr;
        // Searched for from the main window rather than from the log dialog, with the lookup again
        // inside the poll.
        QTRY_VERIFY((setup = world.window.findChild<AiEnvironmentSetupDialog *>()) && setup->isVisible());
        QTRY_VERIFY(!setup->isLoading());
        // QPointer turns null when the dialog is destroyed, while the raw pointer would be left
        // dangling. The last check thus waits for the dialog to be deleted, not merely hidden.
        QPointer<AiEnvironmentSetupDialog> guard(setup);
        QTest::mouseClick(setup->findChild<QPushButton *>(QStringLiteral("ai_setup_done")), Qt::LeftButton);
        QTRY_VERIFY(!guard);
    }

    // Pictures of the form for a person to look at: set SIMTRIAL_SCREENSHOTS to a folder.
    void screenshots()
    {
        const QString folder = qEnvironmentVariable("SIMTRIAL_SCREENSHOTS");
        if (folder.isEmpty())
            QSKIP("SIMTRIAL_SCREENSHOTS not set");
        QDir().mkpath(folder);
        qApp->setStyleSheet(appStyleSheet());
        Localization::instance().load();
        QTemporaryDir dir;
        const QString png = fixturePng(dir);
        for (const QString locale : {"en", "zh_CN"}) {
            for (const QSize size : {QSize(1280, 800), QSize(420, 800)}) {
                // A fresh world for each locale, size and type, so no picture depends on what an
                // earlier form left behind.
                for (QuestionType type : allQuestionTypes()) {
                    EditorWorld world;
                    // Set after the world is built and before its screen opens, so the form is
                    // created in this locale. The second world below follows the same order.
                    Localization::instance().setLocale(locale);
                    world.context.set<ExplanationGenerator>(std::make_shared<NoExplanations>());
                    auto user = std::make_shared<ProvidedUser>();
                    AppUser admin;
                    admin.displayName = QStringLiteral("Ada Admin");
                    admin.role = UserRole::admin;
                    admin.roleLabel = QStringLiteral("Administrator");
                    user->set(admin);
                    world.context.set<ProvidedUser>(user);
                    Question q;
                    q.id = 7;
                    q.examId = exam;
                    q.type = type;
                    q.title = QStringLiteral("Which command shows the OSPF neighbours of a router and their states?");
                    q.options = QStringList{"show ip ospf neighbor", "show ip route", "show running-config", "show vlan brief"};
                    q.draggables = QList<DragAndDropOption>{{"Bits", "Bits"}, {"Frame", "Frame"}};
                    q.targets = QList<DropTarget>{{"Layer 1", "Layer 1"}, {"Layer 2", "Layer 2"}};
                    // The answer's shape depends on the type: a drag question needs an
                    // item-to-target object, here Bits on Layer 1, while the others get 0, which
                    // for the option types is the first option.
                    q.correctAnswer = type == QuestionType::DRAG_AND_DROP ? Json::parse(R"({"Bits": "Layer 1"})") : Json(0);
                    q.practicalSolution = QStringLiteral("enable\nconfigure terminal\nrouter ospf 1");
                    if (type == QuestionType::SIMULATION) {
                        PracticalLabQuestion lab;
                        lab.taskInstructionsEnglish = QStringList{"Enable OSPF area 0 on R1 and R2."};
                        q.cmlLab = lab;
                    }
                    auto *screen = world.open(q, exam);
                    world.window.resize(size);
                    // Hands the file straight to the screen; the picker dialog is already
                    // exercised in walk().
                    screen->_addImageFile(png);
                    QTest::qWait(50);
                    // The type's enum value, the locale and the width keep the names apart, for
                    // example editor_0_zh_CN_420 for the type with value 0.
                    const QString name = QStringLiteral("%1/editor_%2_%3_%4").arg(folder).arg(int(type)).arg(locale).arg(size.width());
                    world.window.grab().save(name + QStringLiteral(".png"));
                    // The window picture ends at 800 pixels in height, so the form is also grabbed
                    // by itself at its own size.
                    auto *form = child(screen, QStringLiteral("editor_form"));
                    form->grab().save(name + QStringLiteral("_form.png"));
                    if (type != QuestionType::SINGLE_CHOICE)
                        continue;
                    // The question before renaming an option the stored answer names by its text.
                    EditorWorld asking;
                    Localization::instance().setLocale(locale);
                    Question named = q;
                    // Here the answer is stored as the text of option 1 instead of an index.
                    // Renaming that option to "show ip route ospf" leaves the stored text matching
                    // no option, so saving has to ask first.
                    named.correctAnswer = Json("show ip route");
                    auto *again = asking.open(named, exam);
                    asking.window.resize(size);
                    typeInto(again, child(again, QStringLiteral("option_text_1")), QStringLiteral("show ip route ospf"));
                    press(again, child(again, QStringLiteral("save_question")));
                    QDialog *dialog = nullptr;
                    QTRY_VERIFY((dialog = again->findChild<QDialog *>(QStringLiteral("confirm_dialog"))));
                    QTest::qWait(50);
                    dialog->grab().save(name + QStringLiteral("_renamed_answer.png"));
                    // Cancelling closes the question before its world goes out of scope at the end
                    // of this pass.
                    press(dialog, child(dialog, QStringLiteral("confirm_dialog_cancel")));
                }
            }
        }
        // The locale belongs to a process-wide instance, so it is put back to English for whatever
        // runs next.
        Localization::instance().setLocale(QStringLiteral("en"));
    }
};

// The moc include below is needed because a Q_OBJECT class is defined in a .cpp file: the
// generated code must be compiled where the full class is visible.
SIMTRIAL_TEST_SUITE(QuestionEditorWalkTest);

#include "question_editor_walk_test.moc"
