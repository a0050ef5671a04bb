/*
 * Walks through the real screens by mouse clicks while a scripted model server and a local
 * database answer behind them. The service singletons are replaced first, then the fixture starts
 * the app, question 1 is overwritten with a simulation, and the signed-in account is raised to
 * administrator through the database. Control then passes from the dashboard card to the exam
 * screen, to the question editor and to its log dialog, and the scripted lab is checked in the
 * last two.
 */
#include "core/json.h"
#include "core/secure_store.h"
#include "core/ui/app_context.h"
#include "core/ui/page_navigator.h"
#include "exam/exam_test_util.h"
#include "local_app_fixture.h"
#include "platform/on_device/local_model_runtime.h"
#include "screens/exam_screen.h"
#include "screens/question_editor_screen.h"
#include "services/ai_generator_service.h"
#include "services/api_key_service.h"
#include "services/gemma_local_service.h"
#include "support/dialog_driver.h"
#include "support/fake_gemini.h"
#include "support/test_main.h"
#include "widgets/card_frame.h"

#include <QDialog>
#include <QLabel>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QScopeGuard>
#include <QTemporaryDir>
#include <QTest>

// From the dashboard, an administrator edits the simulation question in front of them
// and has the model write its lab: the lab card names the devices, and the log says how
// the generation went.
class LabGenerationWalkTest : public QObject {
    Q_OBJECT
private Q_SLOTS:
    void adminGeneratesALab()
    {
        FakeGemini gemini;
        // The three devices here are what the editor's list, the 3 in the heading and the count in
        // the log are compared with.
        const Json lab{{"title", "OSPF between two routers"},
                       {"devices", Json::array({"R1", "R2", "SW1"})},
                       {"topologyYaml", "lab:\n  title: OSPF"},
                       {"verificationSteps",
                        Json::array({Json{{"targetNode", "R1"}, {"command", "show ip ospf neighbor"}, {"checkPattern", "FULL"}}})}};
        // The lab comes wrapped in a Markdown code fence, so the walk passes only if the generator
        // gets the JSON out of the fence.
        gemini.script({}, {}, FakeGemini::text(QStringLiteral("```json\n") + QString::fromUtf8(dumpJson(lab)) +
                                              QStringLiteral("\n```")));
        AiGeneratorService::Dependencies ai;
        ai.baseUrl = gemini.baseUrl();
        AiGeneratorService::setInstance(std::make_shared<AiGeneratorService>(ai));
        QTemporaryDir models;
        GemmaLocalService::Dependencies local;
        // The model folder is a new temporary one, so model files on the machine running the test
        // play no part.
        local.runtime = std::make_shared<LocalModelRuntime>(LocalModelRuntime::Options{nullptr, models.path(), nullptr, {}});
        local.documentsDir = QString();
        GemmaLocalService::setInstance(std::make_shared<GemmaLocalService>(local));
        // Declared before the app, so it runs after the fixture is destroyed, and also when a
        // failed check returns early. The fake server and the model folder were declared earlier
        // and outlive it.
        const auto restore = qScopeGuard([] {
            GemmaLocalService::setInstance(nullptr);
            AiGeneratorService::setInstance(nullptr);
        });

        LocalAppFixture app;
        auto database = app.registry.get<RealtimeDatabase>(QStringLiteral("realtime_database"));
        // The sample's first question becomes a simulation, so it is the one shown.
        Json simulation = Test::waitFor(database->get(QStringLiteral("cisco-200-301/8")));
        QVERIFY(simulation.is_object());
        // The copied record still carries the id of question 8; it has to agree with the new key.
        if (simulation.contains("id"))
            simulation["id"] = 1;
        // Without this a lab stored with the sample could satisfy the later check before anything
        // was generated.
        simulation.erase("cmlLab");
        Test::waitFor(database->set(QStringLiteral("cisco-200-301/1"), simulation));
        QVERIFY(app.showAndSignInNew(QStringLiteral("admin.one@example.com")));
        const QString uid = LocalAppFixture::user().account.uid;
        // The uid exists only after sign-in, so the role is written now; the next line waits until
        // the change has reached the provided user.
        Test::waitFor(database->set(QStringLiteral("users/%1/role").arg(uid), Json("admin")));
        QTRY_COMPARE(LocalAppFixture::user().role, UserRole::admin);
        Test::waitFor(app.secureStore->write(ApiKeyService::legacyKey, QStringLiteral("AIza-walk-key")));

        PageNavigator *navigator = SimtrialApp::context().navigator();
        QWidget *root = navigator->currentPage();
        QTRY_VERIFY(root->findChild<CardFrame *>(QStringLiteral("cisco-200-301")));
        QTest::mouseClick(root->findChild<CardFrame *>(QStringLiteral("cisco-200-301")), Qt::LeftButton, {}, QPoint(30, 20));
        ExamScreen *screen = nullptr;
        // The assignment sits inside the macro so that each poll looks up the current page again.
        QTRY_VERIFY((screen = qobject_cast<ExamScreen *>(navigator->currentPage())));
        QTRY_VERIFY(!screen->controller()->isLoading() && screen->controller()->currentQuestion());
        QCOMPARE(screen->controller()->currentQuestion()->type, QuestionType::SIMULATION);

        QWidget *edit = nullptr;
        QTRY_VERIFY((edit = screen->findChild<QWidget *>(QStringLiteral("edit_current_question"))));
        reach(screen, edit);
        QuestionEditorScreen *editor = nullptr;
        QTRY_VERIFY((editor = qobject_cast<QuestionEditorScreen *>(navigator->currentPage())));
        QPushButton *generate = nullptr;
        QTRY_VERIFY((generate = editor->findChild<QPushButton *>(QStringLiteral("lab_generate"))) && generate->isVisible());
        ExamTest::click(generate);
        QTRY_VERIFY(editor->cmlLab().has_value());
        QTRY_VERIFY(!editor->isGeneratingLab());
        QCOMPARE(editor->cmlLab()->devices, (QStringList{"R1", "R2", "SW1"}));
        QLabel *heading = nullptr;
        QTRY_VERIFY((heading = editor->findChild<QLabel *>(QStringLiteral("lab_heading"))));
        QCOMPARE(heading->text(), QStringLiteral("Cisco CML 2.10 專屬實作實驗室 (已配置 3 台設備)"));
        // One request in total: a silent retry or a second generation would fail here.
        QCOMPARE(gemini.calls().size(), 1);

        QWidget *logButton = nullptr;
        QTRY_VERIFY((logButton = editor->findChild<QWidget *>(QStringLiteral("lab_log"))));
        ExamTest::click(logButton);
        QDialog *log = nullptr;
        QTRY_VERIFY((log = editor->findChild<QDialog *>(QStringLiteral("cml_log_dialog"))) && log->isVisible());
        const QString text = log->findChild<QPlainTextEdit *>(QStringLiteral("cml_log_text"))->toPlainText();
        QVERIFY2(text.contains(QStringLiteral("🎉 專屬 CML Lab 生成成功")), qPrintable(text));
        QVERIFY(text.contains(QStringLiteral("設備數=3")));
        // The key stored before the walk must not turn up in the log shown to the user.
        QVERIFY(!text.contains(QStringLiteral("AIza-walk-key")));
        const Test::Step closing = Test::later(log, Test::click(QStringLiteral("關閉")));
        QVERIFY2(closing->wait(), qPrintable(closing->failure()));

        Test::waitFor(AuthService::instance()->signOut());
        WrongQuestionsService::setInstance(nullptr);
    }
};

SIMTRIAL_TEST_SUITE(LabGenerationWalkTest);
#include "lab_generation_walk_test.moc"
