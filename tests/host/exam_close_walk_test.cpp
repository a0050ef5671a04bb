#include "main.h"
#include "main_window.h"
#include "plugin_registration.h"
#include "platform/plugin_registry.h"
#include "platform/realtime_database/realtime_database.h"
#include "support/console_capture.h"
#include "support/temp_home.h"
#include "support/test_main.h"
#include "support/wait_for.h"
#include "support/visible_child.h"

#include "controllers/simtrial_controller.h"
#include "controllers/wrong_questions_review_state.h"
#include "core/localization.h"
#include "core/quit_work.h"
#include "core/ui/app_context.h"
#include "core/ui/bottom_sheet.h"
#include "core/ui/page_navigator.h"
#include "screens/simtrial_screen.h"
#include "screens/simtrial_setup_screen.h"
#include "screens/wrong_questions_review_screen.h"
#include "services/wrong_questions_service.h"
#include "widgets/card_frame.h"
#include "widgets/exam/floating_question_image_button.h"
#include "widgets/exam/question_image_reference_dialog.h"
#include "widgets/question_options_widget.h"

#include <QBuffer>
#include <QDialog>
#include <QImage>
#include <QLabel>
#include <QPushButton>
#include <QTest>

namespace {

void click(QWidget *widget)
{
    QVERIFY(widget);
    QTest::mouseClick(widget, Qt::LeftButton, {}, widget->rect().center());
}

QDialog *openDialog(const QString &name)
{
    for (QWidget *widget : QApplication::topLevelWidgets()) {
        if (auto *dialog = qobject_cast<QDialog *>(widget); dialog && dialog->isVisible() && dialog->objectName() == name)
            return dialog;
    }
    return nullptr;
}

QString picture()
{
    QImage image(8, 8, QImage::Format_RGB32);
    image.fill(Qt::darkBlue);
    QByteArray bytes;
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::WriteOnly);
    image.save(&buffer, "PNG");
    return QStringLiteral("data:image/png;base64,") + QString::fromLatin1(bytes.toBase64());
}

// One start of the program on the host's own plugins and local stand-ins, in the home
// the test set: the window, signed in as a guest, on the dashboard.
struct Start {
    PluginRegistry registry;
    MainWindow window;

    Start()
    {
        RegisterGeneratedPlugins(registry);
        Test::waitFor(SimtrialApp::run(registry, window));
        Localization::instance().setLocale(QStringLiteral("en"));
        window.show();
    }

    // Through the login screen as a guest, unless the last session is restored.
    bool toDashboard()
    {
        if (!QTest::qWaitForWindowExposed(&window))
            return false;
        const bool shown = QTest::qWaitFor(
            [this] {
                return Test::visibleChild(&window, QStringLiteral("cisco_simtrial")) || Test::visibleChild(&window, QStringLiteral("continue_as_guest"));
            },
            15000);
        if (!shown)
            return false;
        if (auto *guest = Test::visibleChild<QPushButton>(&window, QStringLiteral("continue_as_guest")))
            QTest::mouseClick(guest, Qt::LeftButton);
        return QTest::qWaitFor([this] { return Test::visibleChild(&window, QStringLiteral("cisco_simtrial")) != nullptr; }, 15000);
    }

    PageNavigator *navigator() const { return SimtrialApp::context().navigator(); }
};

} // namespace

// A guest sits a timed exam with an image question, looks at the picture mid-exam,
// closes the window and submits on the way out; the next start reviews the mistakes.
class ExamCloseWalkTest : public QObject {
    Q_OBJECT
private Q_SLOTS:
    void closingMidExamKeepsTheAnswers()
    {
        qunsetenv("DBUS_SESSION_BUS_ADDRESS");
        TempHome home;
        ConsoleCapture console;
        WrongQuestionsService::setInstance(nullptr);
        QStringList wrong;
        {
            Start first;
            // An editor has given the first sample question a picture.
            auto database = first.registry.get<RealtimeDatabase>(QStringLiteral("realtime_database"));
            QVERIFY(database);
            Test::waitFor(database->set(QStringLiteral("cisco-200-301/1/questionImage"), Json(toStd(picture()))));
            QVERIFY(first.toDashboard());

            // 1. The timed exam from the dashboard: a guest's ten questions.
            click(Test::visibleChild(&first.window, QStringLiteral("cisco_simtrial")));
            QTRY_VERIFY(qobject_cast<SimtrialSetupScreen *>(first.navigator()->currentPage()));
            click(Test::visibleChild<QPushButton>(&first.window, QStringLiteral("start_exam")));
            QTRY_VERIFY(qobject_cast<SimtrialScreen *>(first.navigator()->currentPage()));
            auto *exam = qobject_cast<SimtrialScreen *>(first.navigator()->currentPage());
            const std::shared_ptr<SimtrialController> controller = exam->controller();
            QTRY_VERIFY_WITH_TIMEOUT(!controller->isLoading(), 15000);
            QCOMPARE(controller->questions().size(), 10);

            // 2. Answer, every other one wrong; the image question's sheet on the way
            // shows the answer chosen, no result and no explanation. Stop once the picture
            // was seen and half the exam is done.
            bool sawPicture = false;
            for (int i = 0; i < 10; ++i) {
                const Question question = *controller->currentQuestion();
                const int options = int(question.options.value_or(QStringList()).size());
                if (question.type == QuestionType::SINGLE_CHOICE && options > 1) {
                    const int right = question.correctAnswer.is_number_integer() ? question.correctAnswer.get<int>() : 0;
                    click(Test::visibleChild<CardFrame>(exam, QStringLiteral("option_%1").arg(i % 2 == 0 ? (right + 1) % options : right)));
                }
                if (auto *button = Test::visibleChild<FloatingQuestionImageButton>(exam, QStringLiteral("view_question_image"))) {
                    sawPicture = true;
                    click(button);
                    BottomSheet *sheet = button->sheet();
                    QVERIFY(sheet);
                    auto *reference = sheet->findChild<QuestionImageReferenceDialog *>();
                    QCOMPARE(reference->options()->userAnswer(), controller->answerFor(question));
                    QVERIFY(!reference->options()->showAnswer());
                    QVERIFY(!sheet->findChild<QWidget *>(QStringLiteral("explanation_place")));
                    QVERIFY(!Test::visibleChild(sheet, QStringLiteral("correct_answer_line")));
                    click(Test::visibleChild<QPushButton>(sheet, QStringLiteral("close_image_viewer")));
                    QTRY_VERIFY(!button->sheet());
                }
                if ((i >= 4 && sawPicture) || i == 9)
                    break;
                click(Test::visibleChild<QPushButton>(exam, QStringLiteral("simtrial_next")));
            }
            QVERIFY(sawPicture);
            QVERIFY(!controller->isSubmitted());
            for (const Question &question : controller->questions()) {
                if (!SimtrialController::isAnswerCorrect(question, controller->answerFor(question)))
                    wrong.append(QString::number(question.id));
            }
            QVERIFY(wrong.size() > 3);

            // 3. Close the window mid-exam: asked first; "keep going" stays.
            first.window.close();
            QDialog *ask = nullptr;
            QTRY_VERIFY((ask = openDialog(QStringLiteral("confirm_dialog"))) != nullptr);
            QCOMPARE(ask->findChild<QPushButton *>(QStringLiteral("confirm_dialog_cancel"))->text(), QStringLiteral("Keep going"));
            click(ask->findChild<QPushButton *>(QStringLiteral("confirm_dialog_cancel")));
            QTRY_VERIFY(!openDialog(QStringLiteral("confirm_dialog")));
            QVERIFY(first.window.isVisible());
            QVERIFY(!controller->isSubmitted());

            // 4. Again, and "submit and close": the window goes, the app quits. (A close
            // while the first question is still winding up is not asked twice.)
            QTRY_VERIFY((first.window.close(), ask = openDialog(QStringLiteral("confirm_dialog"))) != nullptr);
            QPushButton *submit = ask->findChild<QPushButton *>(QStringLiteral("confirm_dialog_confirm"));
            QCOMPARE(submit->text(), QStringLiteral("Submit and close"));
            click(submit);
            QTRY_VERIFY(!first.window.isVisible());
            QVERIFY(controller->isSubmitted());
            SimtrialApp::shutdown(first.window);
            QCOMPARE(QuitWork::pending(), 0);
        }

        // 5. The next start, on the same home: the review holds those questions.
        WrongQuestionsService::setInstance(nullptr);
        Start next;
        QVERIFY(next.toDashboard());
        click(Test::visibleChild(&next.window, QStringLiteral("wrong_questions_review")));
        QTRY_VERIFY(qobject_cast<WrongQuestionsReviewScreen *>(next.navigator()->currentPage()));
        auto *review = qobject_cast<WrongQuestionsReviewScreen *>(next.navigator()->currentPage());
        QTRY_VERIFY_WITH_TIMEOUT(!review->state()._isLoading, 15000);
        QStringList reviewed;
        for (const Question &question : review->state()._questions)
            reviewed.append(QString::number(question.id));
        reviewed.sort();
        wrong.sort();
        QCOMPARE(reviewed, wrong);
        next.window.close();
        SimtrialApp::shutdown(next.window);
    }
};

SIMTRIAL_TEST_SUITE(ExamCloseWalkTest);
#include "exam_close_walk_test.moc"
