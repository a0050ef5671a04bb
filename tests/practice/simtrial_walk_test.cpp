/*
 * Drives a guest through a whole timed exam by clicking real widgets: dashboard card, setup,
 * questions, submit dialog, report, and back. The walk first installs the process-wide repository
 * factory and wrong-questions service, then builds the window, and each later step depends on the
 * page the previous click left current. While answering, it keeps its own count of correct answers
 * and afterwards compares the report's score, verdict and count with it.
 */
#include "simtrial_test_util.h"

#include "controllers/simtrial_controller.h"
#include "core/localization.h"
#include "core/secure_store.h"
#include "core/ui/app_context.h"
#include "core/ui/app_style.h"
#include "core/ui/page_navigator.h"
#include "platform/realtime_database/local_realtime_database.h"
#include "repositories/repository_factory.h"
#include "screens/simtrial_report_screen.h"
#include "screens/simtrial_screen.h"
#include "screens/simtrial_setup_screen.h"
#include "services/ad_service.h"
#include "services/provided_user.h"
#include "services/wrong_questions_service.h"
#include "support/test_main.h"
#include "widgets/card_frame.h"

#include <QApplication>
#include <QLabel>
#include <QPushButton>
#include <QRadioButton>
#include <QTemporaryDir>
#include <QTest>
#include <QVBoxLayout>

using namespace SimtrialTest;

namespace {

// Accepts the index as a JSON integer or as text, so 2 and "2" both give 2. Other JSON types give
// -1, which matches no option.
int optionIndex(const Json &value)
{
    if (value.is_number_integer())
        return value.get<int>();
    if (value.is_string())
        return toQString(value.get<std::string>()).toInt();
    return -1;
}

// The dashboard's timed-exam entry, as the dashboard will show it.
class DashboardStandIn : public QWidget {
public:
    explicit DashboardStandIn(AppContext &context)
    {
        setObjectName(QStringLiteral("dashboard"));
        auto *layout = new QVBoxLayout(this);
        auto *card = new CardFrame(this);
        card->setObjectName(QStringLiteral("simtrial_entry_card"));
        // The card has no content of its own, so the minimum height gives the click, aimed at its
        // centre, something to hit.
        card->setMinimumHeight(60);
        // The context is captured by reference and must still exist whenever the card is clicked.
        card->setOnClick([&context] { context.navigator()->push(new SimtrialSetupScreen(context)); });
        layout->addWidget(card);
        layout->addStretch(1);
    }
};

} // namespace

// A guest sits a timed exam over the bundled sample bank, from the dashboard back to it.
class SimtrialWalkTest : public QObject {
    Q_OBJECT
private Q_SLOTS:
    void initTestCase()
    {
        setUpScreens();
    }
    void cleanupTestCase()
    {
        // Both were installed by walk() and would otherwise outlive it through their static
        // holders.
        RepositoryFactory::setShared(nullptr);
        WrongQuestionsService::setInstance(nullptr);
        tearDownScreens();
    }

    void walk()
    {
        // A fresh directory means no stored data from an earlier run. Declared before the window,
        // it is destroyed after the pages.
        QTemporaryDir dir;
        LocalRealtimeDatabase::Options options;
        options.filePath = dir.filePath(QStringLiteral("realtime_database.json"));
        auto database = std::make_shared<LocalRealtimeDatabase>(options);
        RepositoryFactory::setShared(std::make_shared<RepositoryFactory>(database));
        auto store = std::make_shared<MemorySecureStore>();
        WrongQuestionsService::setInstance(std::make_unique<WrongQuestionsService>(store));

        GuestWindow pages;
        QWidget &window = pages.window;
        PageNavigator *navigator = pages.navigator;
        AppContext &context = pages.context;
        auto *dashboard = new DashboardStandIn(context);
        navigator->push(dashboard);
        window.show();
        QVERIFY(QTest::qWaitForWindowExposed(&window));

        // 1. The dashboard card opens the setup: 10 questions, 12 minutes, FirebaseDB.
        SimtrialTest::click(dashboard->findChild<CardFrame *>(QStringLiteral("simtrial_entry_card")));
        auto *setup = qobject_cast<SimtrialSetupScreen *>(navigator->currentPage());
        QVERIFY(setup);
        QVERIFY(setup->findChild<QWidget *>(QStringLiteral("guest_count_limit"))->isVisible());
        QCOMPARE(labelText(setup, QStringLiteral("time_minutes")), QStringLiteral("12 分鐘 (Minutes)"));
        QVERIFY(setup->findChild<CardFrame *>(QStringLiteral("source_cisco-200-301"))
                    ->findChild<QRadioButton *>(QStringLiteral("source_radio"))
                    ->isChecked());

        // 2. Start; answer each question: an option, then Next.
        SimtrialTest::click(setup->findChild<QPushButton *>(QStringLiteral("start_exam")));
        auto *exam = qobject_cast<SimtrialScreen *>(navigator->currentPage());
        QVERIFY(exam);
        // Sharing ownership keeps the controller usable here even if the exam page goes away.
        const std::shared_ptr<SimtrialController> controller = exam->controller();
        // Questions load asynchronously; reading them before loading ends could give an empty
        // list.
        QVERIFY(QTest::qWaitFor([&] { return !controller->isLoading(); }, 10000));
        QCOMPARE(controller->errorMessage(), std::nullopt);
        const int total = int(controller->questions().size());
        QCOMPARE(total, 10);
        int correct = 0;
        for (int i = 0; i < total; ++i) {
            QCOMPARE(labelText(exam, QStringLiteral("simtrial_position")), QStringLiteral("Question %1 of %2").arg(i + 1).arg(total));
            // A copy, so the later clicks cannot change the question being checked.
            const Question question = *controller->currentQuestion();
            const int options = int(question.options.value_or(QStringList()).size());
            // With a single option, the "wrong" pick below would wrap back to the right one.
            // Questions that fit neither branch stay unanswered and add nothing to the count.
            if (question.type == QuestionType::SINGLE_CHOICE && options > 1) {
                // The modulo keeps the wrong pick in range: with four options and right = 3, an
                // odd i picks 0.
                const int right = optionIndex(question.correctAnswer);
                // Every other one deliberately wrong.
                const int chosen = i % 2 == 0 ? right : (right + 1) % options;
                SimtrialTest::click(exam->findChild<CardFrame *>(QStringLiteral("option_%1").arg(chosen)));
                correct += chosen == right ? 1 : 0;
            } else if (question.type == QuestionType::MULTIPLE_CHOICE && options > 0) {
                // Only option 0 is picked, so this counts as correct only when the answer is
                // exactly [0]; [0, 2] counts as wrong.
                SimtrialTest::click(exam->findChild<CardFrame *>(QStringLiteral("option_0")));
                correct += question.correctAnswer == Json::array({0}) ? 1 : 0;
            }
            // The last question is left on screen, and the exam is submitted from there.
            if (i + 1 < total)
                SimtrialTest::click(exam->findChild<QPushButton *>(QStringLiteral("simtrial_next")));
        }

        // 3. Submit, then confirm.
        SimtrialTest::click(exam->findChild<QPushButton *>(QStringLiteral("simtrial_submit")));
        QPushButton *confirm = confirmButton(true);
        QVERIFY(confirm);
        QCOMPARE(confirm->text(), QStringLiteral("確定交卷"));
        SimtrialTest::click(confirm);

        // 4. The report's verdict and score match the answers given.
        QVERIFY(QTest::qWaitFor([&] { return qobject_cast<SimtrialReportScreen *>(navigator->currentPage()) != nullptr; }));
        auto *report = qobject_cast<SimtrialReportScreen *>(navigator->currentPage());
        // Integer form of 300 + 700 * correct / total, rounded to nearest by adding half the
        // divisor. For 7 of 10: (9800 + 10) / 20 = 490, giving 790, a fail; 8 of 10 gives 860, a
        // pass.
        const int score = 300 + (1400 * correct + total) / (2 * total);
        QCOMPARE(labelText(report, QStringLiteral("simtrial_score")), QString::number(score));
        QCOMPARE(labelText(report, QStringLiteral("simtrial_verdict")),
                 score >= 825 ? QStringLiteral("PASS (通過)") : QStringLiteral("FAIL (未通過)"));
        QCOMPARE(labelText(report, QStringLiteral("simtrial_correct_count")), QStringLiteral("%1 / %2").arg(correct).arg(total));
        // Dashboard, setup, exam and report have each been current, yet the depth is three: the
        // report does not stack on top of the exam.
        QCOMPARE(navigator->depth(), 3);

        // 5. Back to the dashboard.
        SimtrialTest::click(report->findChild<QPushButton *>(QStringLiteral("return_to_dashboard")));
        QCOMPARE(navigator->depth(), 1);
        // Compares pointers, so it must be the original dashboard and not a new one.
        QCOMPARE(navigator->currentPage(), dashboard);
        // Without one correct answer, the score checks would also hold for an exam that registered
        // no answers.
        QVERIFY(correct > 0);
    }
};

SIMTRIAL_TEST_SUITE(SimtrialWalkTest);
#include "simtrial_walk_test.moc"
