/*
 * Runs the review of wrong questions from the dashboard card to the cleared state and back,
 * against a temporary database file and a secure store held in memory. Two stored mistakes are the
 * starting point; eliminating one removes it from the store, while skipping one keeps it in the
 * round. The test reads the screen's state fields next to the labels and the service, so the three
 * have to agree after a step. Shared factories, services and dashboard targets are put in place
 * before the dashboard is built, and the steps depend on each other in order.
 */
#include "simtrial_test_util.h"

#include "core/secure_store.h"
#include "core/ui/app_context.h"
#include "core/ui/page_navigator.h"
#include "platform/realtime_database/local_realtime_database.h"
#include "repositories/repository_factory.h"
#include "screens/dashboard/dashboard_services.h"
#include "screens/dashboard_screen.h"
#include "screens/wrong_questions_review_screen.h"
#include "services/provided_user.h"
#include "services/wrong_questions_service.h"
#include "support/temp_home.h"
#include "support/test_main.h"
#include "support/wait_for.h"
#include "widgets/card_frame.h"
#include "widgets/exam/question_view.h"

#include <QLabel>
#include <QPushButton>
#include <QTest>
#include <QVBoxLayout>

using namespace SimtrialTest;

// A guest works through two stored wrong questions of the bundled sample bank.
class ReviewWalkTest : public QObject {
    Q_OBJECT
private Q_SLOTS:
    void initTestCase() { setUpScreens(); }
    // Drops the global factory and service that walk() installed, before the screens are torn
    // down, so nothing of this test is left for later users of those globals.
    void cleanupTestCase()
    {
        RepositoryFactory::setShared(nullptr);
        WrongQuestionsService::setInstance(nullptr);
        tearDownScreens();
    }

    void walk()
    {
        TempHome home;
        LocalRealtimeDatabase::Options options;
        // Lies inside the temporary home, so the run does not touch a database the user may have.
        options.filePath = home.path() + QStringLiteral("/realtime_database.json");
        RepositoryFactory::setShared(std::make_shared<RepositoryFactory>(std::make_shared<LocalRealtimeDatabase>(options)));
        // Sample question 1 is answered by option 1, question 2 by option 2.
        const QString stored = QStringLiteral(R"({"cisco-200-301": {
            "2": {"wrongCount": 1, "lastAttemptTime": 100, "userAnswer": 0},
            "1": {"wrongCount": 1, "lastAttemptTime": 200, "userAnswer": 0}}})");
        // Question 1 is written after question 2 but has the later attempt time; the review is
        // expected to open with question 1.
        auto store = std::make_shared<MemorySecureStore>(
            QMap<QString, QString>{{QString::fromLatin1(WrongQuestionsService::storageKey), stored}});
        // Installed before the dashboard is created, because its status label already depends on
        // the stored mistakes.
        WrongQuestionsService::setInstance(std::make_unique<WrongQuestionsService>(store));

        GuestWindow pages;
        QWidget &window = pages.window;
        PageNavigator *navigator = pages.navigator;
        AppContext &context = pages.context;
        // The real dashboard; only its update check, advertising id and secondary list
        // (cloud peers) are stood in for.
        auto services = std::make_shared<DashboardServices>();
        // These three finish at once with an empty result, so the dashboard neither waits for them
        // nor reaches a network through them.
        services->secondaryExams = []() -> QCoro::Task<Json> { co_return Json::array(); };
        services->checkForUpdate = [](QWidget *, bool) -> QCoro::Task<void> { co_return; };
        services->advertisingId = []() -> QCoro::Task<std::optional<QString>> { co_return std::nullopt; };
        context.set<DashboardServices>(services);
        auto targets = std::make_shared<DashboardTargets>();
        // Called when the card is clicked, long after this line. The reference stays valid because
        // the context belongs to pages, which lives until the test returns.
        targets->wrongQuestionsReview = [&context] { return new WrongQuestionsReviewScreen(context); };
        context.set<DashboardTargets>(targets);
        auto *dashboard = new DashboardScreen(context);
        navigator->push(dashboard);
        window.show();
        QVERIFY(QTest::qWaitForWindowExposed(&window));
        // Retries, as the label shows this text once the stored mistakes have been read.
        QTRY_COMPARE(labelText(dashboard, QStringLiteral("wrong_questions_status")), QStringLiteral("Active Mistakes"));

        // 1. The review card opens the review on the first stored question.
        click(dashboard->findChild<QWidget *>(QStringLiteral("wrong_questions_review")));
        QTRY_VERIFY(qobject_cast<WrongQuestionsReviewScreen *>(navigator->currentPage()));
        auto *screen = qobject_cast<WrongQuestionsReviewScreen *>(navigator->currentPage());
        const WrongQuestionsReviewState &state = screen->state();
        // Until loading ends, the question list and the error message are not worth reading. Ten
        // seconds replace the default limit of five.
        QVERIFY(QTest::qWaitFor([&] { return !state._isLoading; }, 10000));
        QCOMPARE(state._errorMessage, std::nullopt);
        QCOMPARE(state._questions.size(), 2);
        QCOMPARE(labelText(screen, QStringLiteral("eliminated_remaining_count")), QStringLiteral("Eliminated 0 · Remaining 2"));
        auto *view = screen->findChild<QuestionView *>();
        // Finds the card by name at the time of the click, so the lambda works for whichever
        // question the view shows then.
        const auto option = [&](int index) {
            click(view->findChild<CardFrame *>(QStringLiteral("option_%1").arg(index)));
        };
        // Looks the button up anew on each call and returns null for an unknown name.
        const auto button = [&](const char *name) { return screen->findChild<QPushButton *>(QLatin1String(name)); };

        // 2. The first answered right by its option, then eliminated.
        QCOMPARE(state._questions[state._reviewIndex].id, 1);
        QVERIFY(button("next_question")->isVisible());
        // Option 1 is the right answer to question 1. Before it Next is offered; after it the
        // eliminate button appears.
        option(1);
        QVERIFY(button("eliminate_wrong_question")->isVisible());
        click(button("eliminate_wrong_question"));
        // Elimination also updates the store, so the count is waited for before the label and the
        // stored keys are compared.
        QVERIFY(QTest::qWaitFor([&] { return state._eliminatedCount == 1; }));
        // One of two questions eliminated gives 50%; the skip that follows does not eliminate
        // anything.
        QCOMPARE(labelText(screen, QStringLiteral("review_progress_percent")), QStringLiteral("50%"));
        QCOMPARE(Test::waitFor(WrongQuestionsService::instance().getWrongQuestionKeys(QStringLiteral("cisco-200-301"))),
                 QStringList{"2"});

        // 3. The second answered wrongly and skipped: it comes back unanswered.
        QCOMPARE(state._questions[state._reviewIndex].id, 2);
        option(0);
        // With question 1 gone this is the last one left, so skipping leads back to the same
        // question, with its answer cleared.
        click(button("skip_question"));
        QCOMPARE(state._questions[state._reviewIndex].id, 2);
        QVERIFY(state._reviewAnswer.is_null());
        QVERIFY(button("next_question")->isVisible());
        QVERIFY(!button("skip_question")->isVisible());

        // 4. Answered right and eliminated: all cleared.
        option(2);
        // The wrong try before the skip does not stand in the way: a right answer on the second
        // visit is enough to eliminate.
        click(button("eliminate_wrong_question"));
        QVERIFY(QTest::qWaitFor([&] { return state._eliminatedCount == 2; }));
        QVERIFY(screen->findChild<QWidget *>(QStringLiteral("all_cleared_state"))->isVisible());
        QCOMPARE(labelText(screen, QStringLiteral("review_progress_percent")), QStringLiteral("100%"));
        // The exam itself has to drop out of the list once its last wrong question is gone.
        QVERIFY(Test::waitFor(WrongQuestionsService::instance().getExamsWithWrongQuestions()).isEmpty());

        // 5. Back to the dashboard.
        click(screen->findChild<QWidget *>(QStringLiteral("all_cleared_state"))
                  ->findChild<QPushButton *>(QStringLiteral("go_back_dashboard")));
        // The same dashboard object as before is expected. Its label is then retried, since it has
        // to change from Active Mistakes to Cleared.
        QCOMPARE(navigator->currentPage(), dashboard);
        QTRY_COMPARE(labelText(dashboard, QStringLiteral("wrong_questions_status")), QStringLiteral("Cleared"));
    }
};

SIMTRIAL_TEST_SUITE(ReviewWalkTest);
#include "review_walk_test.moc"
