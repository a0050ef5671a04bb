/*
 * Drives the practice screen as an administrator would, from showing an answer to reading a newly
 * generated Japanese explanation. Stores and services are swapped for test instances first, with
 * the cloud endpoint pointing at a local fake, so they must be in place before the screen is
 * built. The clicks then go through the explanation view into the generator dialog, where a key
 * and a model are set before the run starts. The result is checked in the dialog's status, in the
 * fake's record of requested models and in the view behind it.
 */
#include "search_test_util.h"

#include "core/ui/app_style.h"
#include "platform/on_device/local_model_runtime.h"
#include "screens/exam_screen.h"
#include "services/ai_generator_service.h"
#include "services/gemma_local_service.h"
#include "support/fake_gemini.h"
#include "support/practice_walk.h"
#include "support/screen_setup.h"
#include "support/test_main.h"
#include "support/visible_child.h"
#include "widgets/exam/ai_generator_dialog_content.h"
#include "widgets/exam/explanation_view.h"

#include <QApplication>
#include <QComboBox>
#include <QDialog>
#include <QLineEdit>
#include <QPushButton>
#include <QTabWidget>
#include <QTest>

using namespace SearchTest;

// An administrator on the practice page: Show Answer, the Japanese tab, "generate now";
// in the dialog a key and this device's model, then a run whose text shows in the view.
class AiGeneratorWalkTest : public QObject {
    Q_OBJECT

    static QDialog *generatorDialog()
    {
        // Searches the application's top-level windows instead of the screen's children. Hidden
        // dialogs are skipped, so the result serves both to wait for the dialog to open and, at
        // the end, for it to be gone.
        for (QWidget *w : QApplication::topLevelWidgets())
            if (auto *d = qobject_cast<QDialog *>(w); d && d->isVisible() && d->objectName() == QLatin1String("ai_generator_dialog"))
                return d;
        return nullptr;
    }

private Q_SLOTS:
    void initTestCase() { Test::setUpScreens(); }

    void generateJapaneseExplanation()
    {
        QTemporaryDir dir;
        // setInstance hands back the store it replaces, which is kept so that the end of the test
        // can put it back. The same goes for the secure store below.
        auto previousPrefs = PreferenceStore::setInstance(std::make_shared<PreferenceStore>(dir.filePath(QStringLiteral("p.ini"))));
        auto secureStore = std::make_shared<MemorySecureStore>();
        const std::shared_ptr<SecureStore> previousStore = SecureStore::setInstance(secureStore);
        FakeGemini gemini;
        AiGeneratorService::Dependencies ai;
        ai.baseUrl = gemini.baseUrl();
        AiGeneratorService::setInstance(std::make_shared<AiGeneratorService>(ai));
        GemmaLocalService::Dependencies local;
        local.runtime = std::make_shared<LocalModelRuntime>(
            LocalModelRuntime::Options{nullptr, dir.filePath(QStringLiteral("models")), nullptr, {}});
        local.documentsDir = QString();
        GemmaLocalService::setInstance(std::make_shared<GemmaLocalService>(local));

        auto repository = std::make_shared<RecordingRepository>();
        Question first = searchQuestion(1, 1, QStringLiteral("Which device forwards frames?"));
        first.examId = QStringLiteral("cisco-200-301");
        // Only this explanation is filled in, so the Japanese tab has nothing to show and offers
        // generation instead.
        first.explanation = QStringLiteral("Switches forward frames.");
        // The repository holds the key list and the question map separately; both need the entry
        // "1".
        repository->keys.append(QStringLiteral("1"));
        repository->questions.insert(QStringLiteral("1"), first);
        WrongQuestionsService wrongQuestions{secureStore};
        Test::PracticeWalk walk(repository, wrongQuestions, UserRole::admin, QStringLiteral("uid-admin"), QSize(1280, 800));
        ExamScreen *practice = walk.practice;
        ExamController &controller = *practice->controller();
        // QTRY_VERIFY keeps the event loop running while it repeats the check, which lets the
        // question finish loading before anything is clicked.
        QTRY_VERIFY(!controller.isLoading() && controller.currentQuestion());

        // 1. Show Answer, the Japanese tab: no text yet, the prompt offers generation.
        click(practice->findChild<QAbstractButton *>(QStringLiteral("show_answer")));
        ExplanationView *view = nullptr;
        // The assignment is part of the condition, so the lookup is repeated until the view exists
        // and the pointer is set once it passes.
        QTRY_VERIFY(view = practice->findChild<ExplanationView *>());
        QTRY_VERIFY(Test::visibleChild<QAbstractButton>(view, QStringLiteral("ja")));
        click(Test::visibleChild<QAbstractButton>(view, QStringLiteral("ja")));
        QTRY_VERIFY(view->showsPrompt());
        QTRY_VERIFY(Test::visibleChild<QPushButton>(view, QStringLiteral("generate_now")));
        click(Test::visibleChild<QPushButton>(view, QStringLiteral("generate_now")));
        QDialog *dialog = nullptr;
        QTRY_VERIFY(dialog = generatorDialog());

        // 2. The key tab: unlock, add a key, pick this device's model.
        auto *tabs = dialog->findChild<QTabWidget *>(QStringLiteral("ai_generator_tabs"));
        tabs->setCurrentIndex(0);
        click(dialog->findChild<QPushButton *>(QStringLiteral("unlock_keys")));
        auto *content = dialog->findChild<AiGeneratorDialogContent *>();
        // The key field is used only after the unlocking has taken effect.
        QTRY_VERIFY(content->keysUnlocked());
        QTest::keyClicks(dialog->findChild<QLineEdit *>(QStringLiteral("new_gemini_key")), QStringLiteral("AIzaSyWalk0123456789abcdef"));
        click(dialog->findChild<QPushButton *>(QStringLiteral("add_key")));
        QTRY_COMPARE(content->keys().size(), 1);
        auto *model = dialog->findChild<QComboBox *>(QStringLiteral("default_cloud_model"));
        const int flash = model->findData(QStringLiteral("gemini-3.7-flash"));
        model->setCurrentIndex(flash);
        // setCurrentIndex does not emit activated, which Qt reserves for a choice made by the
        // user, so the test emits it to stand in for that choice.
        Q_EMIT model->activated(flash);
        QTRY_COMPARE(content->selectedModel(), QStringLiteral("gemini-3.7-flash"));

        // 3. The run: the text shows in the view, and the model asked was the chosen one.
        tabs->setCurrentIndex(1);
        click(dialog->findChild<QPushButton *>(QStringLiteral("start_generation")));
        // The expected status includes the number of questions processed, here the single one in
        // the repository.
        QTRY_COMPARE(content->statusText(), QStringLiteral("生成完成！共處理 1 題。"));
        // value(0) gives an empty string if no request arrived, so the comparison fails instead of
        // reading past the end of the list.
        QCOMPARE(gemini.calledModels().value(0), QStringLiteral("gemini-3.7-flash"));
        QTRY_VERIFY(!view->showsPrompt());
        // The expected text contains the model name, which ties what the view shows to the model
        // picked in the dialog.
        QCOMPARE(view->shownText(), QStringLiteral("answer from gemini-3.7-flash"));
        // Nothing here clicks a close button: the dialog has to go away by itself after a
        // successful run.
        QTRY_VERIFY(!generatorDialog());

        // The screen is destroyed while the test services are still installed, so its teardown
        // does not meet the replaced instances.
        delete practice;
        GemmaLocalService::setInstance(nullptr);
        AiGeneratorService::setInstance(nullptr);
        SecureStore::setInstance(previousStore);
        PreferenceStore::setInstance(previousPrefs);
    }
};

SIMTRIAL_TEST_SUITE(AiGeneratorWalkTest);
#include "ai_generator_walk_test.moc"
