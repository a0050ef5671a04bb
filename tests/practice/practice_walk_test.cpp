/*
 * Clicks and types through a whole practice run and checks that what the controller judges, what
 * the dialogs say and what gets stored agree. One local lambda carries the run: it presses Next,
 * reads the verdict, confirms and waits for the following question, so a step has to enter its
 * answer before calling it. Nine questions pass this way, some answered and some left blank, and
 * the tenth is left by submitting the exam. The steps share one fixture and one controller, so
 * none can be reordered or run alone.
 */
#include "core/localization.h"
#include "core/ui/app_context.h"
#include "core/ui/page_navigator.h"
#include "exam/exam_test_util.h"
#include "local_app_fixture.h"
#include "screens/exam_screen.h"
#include "services/provided_user.h"
#include "support/test_main.h"
#include "widgets/card_frame.h"
#include "widgets/exam/question_view.h"
#include "widgets/question_options_widget.h"

#include <QDialog>
#include <QLabel>
#include <QLineEdit>
#include <QMainWindow>
#include <QPushButton>
#include <QScrollArea>
#include <QTest>

using namespace ExamTest;

namespace {

// Serves both as the object name of the exam's card on the root page and as the key its wrong
// questions are stored under.
const QString walkExam = QStringLiteral("cisco-200-301");

} // namespace

// A new (pending) account on the bundled sample bank, through the real root page, the
// local accounts and the local realtime database, practises the first ten questions.
class PracticeWalkTest : public QObject {
    Q_OBJECT
private Q_SLOTS:
    void walk()
    {
        LocalAppFixture app;
        Localization::instance().setLocale(QStringLiteral("en"));
        QVERIFY(app.showAndSignInNew(QStringLiteral("walker@example.com")));
        QCOMPARE(LocalAppFixture::user().role, UserRole::pending);

        // 1. The sample exam from the root page.
        PageNavigator *navigator = SimtrialApp::context().navigator();
        // Kept to the end, where submitting has to bring back this same widget and not a new root
        // page.
        QWidget *root = navigator->currentPage();
        // The access gate shows the start page once it has checked the new user.
        QTRY_VERIFY(root->findChild<CardFrame *>(walkExam));
        ExamTest::click(root->findChild<CardFrame *>(walkExam));
        QTRY_VERIFY(qobject_cast<ExamScreen *>(navigator->currentPage()));
        auto *screen = qobject_cast<ExamScreen *>(navigator->currentPage());
        ExamController &controller = *screen->controller();
        QTRY_VERIFY(!controller.isLoading() && controller.currentQuestion());
        // Numeric order is expected: sorted as text, 10 would come straight after 1.
        QCOMPARE(controller.questionKeys(), (QStringList{"1", "2", "3", "4", "5", "6", "7", "8", "9", "10"}));
        QuestionView *view = screen->findChild<QuestionView *>();

        // Next, the verdict, Confirm: the following question is shown.
        const auto next = [&](const QString &verdict) {
            // Read before the click, since Confirm moves the index and the wait below compares
            // against the old value.
            const int from = controller.currentIndex();
            reach(screen, screen->findChild<QPushButton *>(QStringLiteral("next_question")));
            QDialog *dialog = screen->findChild<QDialog *>(QStringLiteral("result_comparison"));
            QVERIFY(dialog && dialog->isVisible());
            QCOMPARE(dialog->findChild<QLabel *>(QStringLiteral("result_verdict"))->text(), verdict);
            ExamTest::click(dialog->findChild<QPushButton *>(QStringLiteral("result_comparison_button")));
            // The index alone is not enough to wait for: the callers go on to read
            // currentQuestion(), which has to be loaded by then.
            QTRY_VERIFY(controller.currentIndex() == from + 1 && !controller.isLoading() && controller.currentQuestion());
            // A closed dialog still waiting for deletion would answer to the same object name in
            // the next round's findChild.
            flushDeletes();
        };
        const QString right = QStringLiteral("CORRECT ✅");
        const QString wrong = QStringLiteral("INCORRECT ❌");

        // 2. The single choice right, the multiple choice too.
        QCOMPARE(controller.currentQuestion()->type, QuestionType::SINGLE_CHOICE);
        reach(screen, view->findChild<CardFrame *>(QStringLiteral("option_1")));
        next(right);
        // Nothing is selected on question 2, and a blank question gets the same verdict as a wrong
        // one.
        next(wrong);
        QCOMPARE(controller.currentQuestion()->type, QuestionType::MULTIPLE_CHOICE);
        reach(screen, view->findChild<CardFrame *>(QStringLiteral("option_2")));
        // Option 2 is picked before option 0 and the answer still counts as right, so the order of
        // the picks does not matter.
        reach(screen, view->findChild<CardFrame *>(QStringLiteral("option_0")));
        next(right);
        next(wrong);

        // 3. Drag items placed by tapping; the simulation's commands typed.
        QCOMPARE(controller.currentQuestion()->type, QuestionType::DRAG_AND_DROP);
        // A pair turns into two object names, such as drag_chip_Bits and drop_target_Layer 1; the
        // chip is tapped first, then its target.
        const std::pair<const char *, const char *> placements[] = {
            {"Bits", "Layer 1"}, {"Frame", "Layer 2"}, {"Packet", "Layer 3"}, {"Segment", "Layer 4"}};
        for (const auto &[item, target] : placements) {
            reach(screen, view->findChild<CardFrame *>(QStringLiteral("drag_chip_") + QLatin1String(item)));
            reach(screen, view->findChild<CardFrame *>(QStringLiteral("drop_target_") + QLatin1String(target)));
        }
        next(right);
        next(wrong);
        next(wrong);
        QCOMPARE(controller.currentQuestion()->type, QuestionType::SIMULATION);
        QLineEdit *line = view->optionsWidget()->commandLine();
        reach(screen, line);
        for (const char *command : {"enable", "configure terminal", "router ospf 1", "router-id 1.1.1.1",
                                    "network 10.0.12.0 0.0.0.3 area 0", "network 192.168.1.0 0.0.0.255 area 0", "end"}) {
            QTest::keyClicks(line, QString::fromLatin1(command));
            // Return enters the command; without it the next one would be typed onto the same
            // line.
            QTest::keyClick(line, Qt::Key_Return);
        }
        // 4. Each Next shows the verdict and Confirm moves on.
        next(QStringLiteral("COMPLETED ✅"));
        next(wrong);
        // Nine calls of the lambda from index 0 end at index 9, the tenth question, where Next is
        // no longer offered.
        QCOMPARE(controller.currentIndex(), 9);

        // 5. Exactly the questions left wrong or unanswered are stored.
        QStringList stored = Test::waitFor(WrongQuestionsService::instance().getWrongQuestionKeys(walkExam));
        // The order in storage is not part of the check. Sorting as text is enough because the
        // expected keys have one digit each.
        stored.sort();
        QCOMPARE(stored, (QStringList{"2", "4", "6", "7", "9"}));

        // 6. Submit Exam, confirm: back on the root page, nothing more recorded.
        QVERIFY(!screen->findChild<QPushButton *>(QStringLiteral("next_question"))->isVisible());
        reach(screen, screen->findChild<QPushButton *>(QStringLiteral("submit_exam")));
        auto *submit = screen->findChild<QDialog *>(QStringLiteral("submit_exam_dialog"));
        QVERIFY(submit && submit->isVisible());
        ExamTest::click(submit->findChild<QPushButton *>(QStringLiteral("confirm_submit")));
        QTRY_COMPARE(navigator->currentPage(), root);
        stored = Test::waitFor(WrongQuestionsService::instance().getWrongQuestionKeys(walkExam));
        // Question 10 was left blank but never went through Next, so submitting has to leave the
        // count at five.
        QCOMPARE(stored.size(), 5);

        // Signing out happens while the fixture is still alive. The service instance is global and
        // would otherwise outlast this test.
        Test::waitFor(AuthService::instance()->signOut());
        WrongQuestionsService::setInstance(nullptr);
    }
};

SIMTRIAL_TEST_SUITE(PracticeWalkTest);
#include "practice_walk_test.moc"
