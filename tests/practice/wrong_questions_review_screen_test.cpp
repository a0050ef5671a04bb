/*
 * Exercises the review of wrongly answered questions on a real screen whose entries come from JSON
 * text. ScreenReview joins an in-memory store, the service over it, a fake question source and a
 * page stack; the tests click through it and compare the visible widgets, the screen's state and
 * the JSON left in the store, which have to agree. Loading is asynchronous, so a test calls
 * settle() before it reads anything. The store's switches for deferred and failing access are
 * shared with the running service, which lets a test stop a write halfway or make it fail.
 */
#include "fake_exam_repository.h"
#include "simtrial_test_util.h"

#include "core/ui/app_context.h"
#include "core/ui/page_navigator.h"
#include "core/ui/snack_bar.h"
#include "screens/wrong_questions_review_screen.h"
#include "services/provided_user.h"
#include "services/wrong_questions_service.h"
#include "support/test_main.h"
#include "support/wait_for.h"
#include "support/wrong_questions_test_store.h"
#include "utils/exam_title_helper.h"
#include "widgets/card_frame.h"
#include "widgets/exam/explanation_view.h"
#include "widgets/exam/question_view.h"

#include <QComboBox>
#include <QKeyEvent>
#include <QLabel>
#include <QPushButton>
#include <QTest>
#include <QVBoxLayout>

using namespace SimtrialTest;

namespace {

// These ids are also the top-level keys of the JSON texts below, so the two must be changed
// together.
const QString reviewScreenExam = QStringLiteral("cisco-200-301");
const QString screenOtherExam = QStringLiteral("supabase-cisco-350-401");

// Questions 1, 2, 3 of `reviewScreenExam` (newest attempt first), and 7, 8 of `screenOtherExam`.
const QString threeQuestions = QStringLiteral(R"({"cisco-200-301": {
    "3": {"wrongCount": 1, "lastAttemptTime": 100, "userAnswer": 1},
    "2": {"wrongCount": 1, "lastAttemptTime": 200, "userAnswer": 1},
    "1": {"wrongCount": 2, "lastAttemptTime": 300, "userAnswer": null}}})");
// The second exam has the newer attempts (500 and 400 against 300 and 200), yet the review opens
// on the first, which shows that recency does not decide the exam.
const QString twoExams = QStringLiteral(R"({"cisco-200-301": {
    "1": {"wrongCount": 1, "lastAttemptTime": 300, "userAnswer": 1},
    "2": {"wrongCount": 1, "lastAttemptTime": 200, "userAnswer": 1}},
  "supabase-cisco-350-401": {
    "7": {"wrongCount": 1, "lastAttemptTime": 500, "userAnswer": 1},
    "8": {"wrongCount": 1, "lastAttemptTime": 400, "userAnswer": 1}}})");

// The review screen on a page stack over a root page, with its own store and backend.
struct ScreenReview : GuestWindow {
    // The page underneath the review; leaving the review must bring it back to the top.
    QWidget *root;
    // Shared with the service, so tests can flip its switches and read back what was written. It
    // is declared before `service` because members are initialised in declaration order and the
    // service is built from it.
    std::shared_ptr<TestStore> store;
    WrongQuestionsService service;
    std::shared_ptr<FakeExamRepository> repository = std::make_shared<FakeExamRepository>();
    // Read each time the screen asks for a repository, so a test can break one load and repair the
    // next.
    bool backendMissing = false;
    // Set in the constructor body. The screen is deleted once it is popped, so a test that closes
    // it watches it through a QPointer.
    WrongQuestionsReviewScreen *screen = nullptr;

    explicit ScreenReview(const QString &text, bool failReads = false)
        : root(new QWidget)
        , store(std::make_shared<TestStore>(QMap<QString, QString>{{QString::fromLatin1(WrongQuestionsService::storageKey), text}}))
        , service(store)
    {
        // Must be set before the screen exists, or its first load could read the store
        // successfully.
        store->failReads = failReads;
        // One repository holds the questions of both exams, because the callback below returns it
        // whichever exam is asked for.
        for (qint64 id : {1, 2, 3, 7, 8})
            repository->questions.insert(QString::number(id), practiceQuestion(id));
        // Pushed first, so that popping the review has somewhere to land.
        navigator->push(root);
        // The lambda captures `this`, so the structure has to stay where it was built for as long
        // as the screen lives.
        screen = new WrongQuestionsReviewScreen(context, &service, [this](const QString &, bool) {
            if (backendMissing)
                throw NotConfiguredError(QStringLiteral("No backend for this exam"));
            // The cast makes the lambda return the interface pointer instead of the fake's own
            // type.
            return std::static_pointer_cast<ExamRepository>(repository);
        });
        navigator->push(screen);
        // Without a shown window isVisible() would be false for every child, and shows() with it.
        window.show();
    }

    WrongQuestionsReviewState &state() const { return screen->state(); }
    // Waits for the load to end, then handles the events still queued so that the widgets have
    // caught up with the state.
    void settle() const
    {
        QVERIFY(QTest::qWaitFor([this] { return !state()._isLoading; }));
        QCoreApplication::processEvents();
    }
    // A null name matches on the type alone, which is how answer() reaches the QuestionView.
    template <typename T = QWidget>
    T *find(const QString &name) const
    {
        return screen->findChild<T *>(name);
    }
    // False for a missing widget as well as a hidden one, so tests need not know which of the two
    // the screen does.
    bool shows(const QString &name) const
    {
        const QWidget *widget = find(name);
        return widget && widget->isVisible();
    }
    QString text(const QString &name) const { return labelText(screen, name); }
    // Gives -1 when the index lies past the end. An emptied list is such a case, since index 0 is
    // not below size 0.
    qint64 shownId() const
    {
        const int index = state()._reviewIndex;
        return index < state()._questions.size() ? state()._questions[index].id : -1;
    }
    // Picks option `index` of the question shown (option 0 is the right one).
    void answer(int index) const
    {
        click(find<QuestionView>(QString())->findChild<CardFrame *>(QStringLiteral("option_%1").arg(index)));
    }
    // Clicks the visible button of that name (the empty and all-cleared states share one).
    void press(const QString &name) const
    {
        // Several states can hold a button of the same name, and clicking a hidden one would test
        // nothing the user can do.
        for (QPushButton *button : screen->findChildren<QPushButton *>(name)) {
            if (button->isVisible())
                return click(button);
        }
        click(find<QPushButton>(name));
    }
    // The question ids stored for an exam; an exam without an entry gives an empty list.
    QStringList storedKeys(const QString &examId) const
    {
        QStringList keys;
        const Json data = store->json();
        // The key is checked first because operator[] on a const JSON object must not be used with
        // a missing key.
        const Json entries = data.contains(toStd(examId)) ? data[toStd(examId)] : Json::object();
        for (const auto &[key, entry] : entries.items())
            keys << toQString(key);
        // Sorted as text, so the comparison does not depend on storage order. "10" would come
        // before "2", which does not matter with the one-digit ids used here.
        keys.sort();
        return keys;
    }
    SnackBar *snackBar() const { return SnackBar::current(const_cast<QWidget *>(&window)); }
};

QString percent(const ScreenReview &review) { return review.text(QStringLiteral("review_progress_percent")); }

} // namespace

class WrongQuestionsReviewScreenTest : public QObject {
    Q_OBJECT
private Q_SLOTS:
    void initTestCase() { setUpScreens(); }
    void cleanupTestCase() { tearDownScreens(); }

    // A `shown` of -1 means that no question is on display. A store that cannot be read must look
    // the same as one without entries, although its text holds three.
    void whatShows_data()
    {
        QTest::addColumn<QString>("storeText");
        QTest::addColumn<bool>("failReads");
        QTest::addColumn<QString>("page");
        QTest::addColumn<bool>("selector");
        QTest::addColumn<bool>("clearAction");
        QTest::addColumn<qint64>("shown");

        QTest::newRow("no entries") << QString() << false << "review_empty_state" << false << false << qint64(-1);
        QTest::newRow("unreadable store") << threeQuestions << true << "review_empty_state" << false << false << qint64(-1);
        QTest::newRow("one exam") << threeQuestions << false << "active_review_section" << false << true << qint64(1);
        // Only this row has a choice to offer, so the exam selector appears here and stays hidden
        // for a single exam.
        QTest::newRow("two exams") << twoExams << false << "active_review_section" << true << true << qint64(1);
    }
    void whatShows()
    {
        QFETCH(QString, storeText);
        QFETCH(bool, failReads);
        QFETCH(QString, page);
        QFETCH(bool, selector);
        QFETCH(bool, clearAction);
        QFETCH(qint64, shown);
        ScreenReview review(storeText, failReads);
        review.settle();
        QVERIFY(review.shows(page));
        QCOMPARE(review.shows(QStringLiteral("exam_selector")), selector);
        QCOMPARE(review.shows(QStringLiteral("clear_wrong_questions")), clearAction);
        QCOMPARE(review.shownId(), shown);
        if (review.shows(QStringLiteral("exam_selector"))) {
            // Inside this block `selector` is the combo box and hides the bool of the same name
            // from the data row.
            auto *selector = review.find<QComboBox>(QStringLiteral("exam_selector"));
            QCOMPARE(selector->count(), 2);
            QCOMPARE(selector->currentText(), ExamTitleHelper::getExamTitle(reviewScreenExam));
        }
        if (page == QLatin1String("active_review_section")) {
            QCOMPARE(percent(review), QStringLiteral("0%"));
            // At the start everything remains: 3 for the single exam, 2 for the first of two.
            QCOMPARE(review.text(QStringLiteral("eliminated_remaining_count")),
                     QStringLiteral("Eliminated 0 · Remaining %1").arg(review.state()._questions.size()));
        }
        // The empty page's button must really leave the review and uncover the root page.
        if (page == QLatin1String("review_empty_state")) {
            review.press(QStringLiteral("go_back_dashboard"));
            QCOMPARE(review.navigator->currentPage(), review.root);
        }
    }

    void missingBackendShowsTheErrorAndRetries()
    {
        ScreenReview review(threeQuestions);
        review.backendMissing = true;
        // The flag can be set only after the constructor has run, so the test starts another load
        // itself and waits for that one to fail.
        Test::waitFor(review.state()._loadAvailableExams());
        QVERIFY(review.shows(QStringLiteral("review_error_view")));
        // The text shown is a fixed prefix followed by the exception's own message.
        QCOMPARE(review.text(QStringLiteral("review_error_text")),
                 QStringLiteral("Failed to load wrong questions: No backend for this exam"));
        QVERIFY(!review.shows(QStringLiteral("clear_wrong_questions")));

        review.backendMissing = false;
        // Retrying runs the load again with the backend back in place, and the error view has to
        // give way to the questions.
        review.press(QStringLiteral("retry"));
        review.settle();
        QVERIFY(review.shows(QStringLiteral("active_review_section")));
        QCOMPARE(review.shownId(), 1);
    }

    void choosingAnotherExamLoadsIt()
    {
        ScreenReview review(twoExams);
        review.settle();
        auto *selector = review.find<QComboBox>(QStringLiteral("exam_selector"));
        QCOMPARE(selector->itemText(1), ExamTitleHelper::getExamTitle(screenOtherExam));
        selector->setCurrentIndex(1);
        // Setting the index from code does not emit activated(), which Qt keeps for choices made
        // by the user, so the test emits it by hand.
        Q_EMIT selector->activated(1);
        review.settle();
        QCOMPARE(review.state()._selectedExamId, screenOtherExam);
        QCOMPARE(review.shownId(), 7);
        QCOMPARE(review.text(QStringLiteral("initial_wrong_total")), QStringLiteral("Wrong questions at start: 2"));
    }

    // The option -1 stands for not answering. Each state of the answer has its own button: go on,
    // eliminate after a right answer, or skip after a wrong one.
    void barFollowsTheAnswer_data()
    {
        QTest::addColumn<int>("option");
        QTest::addColumn<QString>("button");
        QTest::newRow("none") << -1 << "next_question";
        QTest::newRow("correct") << 0 << "eliminate_wrong_question";
        QTest::newRow("wrong") << 1 << "skip_question";
    }
    void barFollowsTheAnswer()
    {
        QFETCH(int, option);
        QFETCH(QString, button);
        ScreenReview review(threeQuestions);
        review.settle();
        if (option >= 0)
            review.answer(option);
        // All three names are checked in each row, so the expected button has to be the only one
        // of them visible.
        for (const QString &name : {QStringLiteral("next_question"), QStringLiteral("eliminate_wrong_question"),
                                   QStringLiteral("skip_question")})
            QCOMPARE(review.shows(name), name == button);

        // The bar's button and the card's toggle share one flag.
        QVERIFY(review.shows(QStringLiteral("check_answer_explanation")));
        QVERIFY(!review.shows(QStringLiteral("explanation_section")));
        review.press(QStringLiteral("check_answer_explanation"));
        QVERIFY(review.shows(QStringLiteral("hide_explanation")));
        QVERIFY(!review.shows(QStringLiteral("check_answer_explanation")));
        QVERIFY(review.shows(QStringLiteral("explanation_section")));
        // The view shows the review's language and hands a tab choice back to it.
        auto *explanation = review.find<ExplanationView>(QStringLiteral("explanation_view"));
        QVERIFY(explanation && explanation->isVisible());
        QCOMPARE(explanation->language(), QStringLiteral("en"));
        QCOMPARE(explanation->question().id, 1);
        // Looks for the language inside the row of chips, so another widget named "ja" elsewhere
        // in the view cannot be hit.
        click(explanation->findChild<QWidget *>(QStringLiteral("explanation_chips"))->findChild<QWidget *>(QStringLiteral("ja")));
        QCOMPARE(review.state()._explanationLanguage, QStringLiteral("ja"));
        QCOMPARE(explanation->language(), QStringLiteral("ja"));
        // This is the card's own toggle. It closes what the bar's button opened, and the bar has
        // to follow.
        click(review.find<QPushButton>(QStringLiteral("show_answer")));
        QVERIFY(!review.state()._showExplanation);
        QVERIFY(review.shows(QStringLiteral("check_answer_explanation")));
        QVERIFY(!review.shows(QStringLiteral("explanation_section")));
        // Answering, even wrongly, and reading the explanation are not recorded; only eliminating
        // or clearing changes the store.
        QCOMPARE(review.store->writes, 0);
    }

    void workingThrough_data()
    {
        QTest::addColumn<QStringList>("steps");
        QTest::addColumn<qint64>("shown");
        QTest::addColumn<int>("eliminated");
        QTest::addColumn<QStringList>("stored");

        // The list is 1, 2, 3. Two steps forward lead to 3, and skipping from the last place wraps
        // round to 1 without removing anything.
        QTest::newRow("skipping the third shows the first")
            << QStringList{"next", "next", "wrong", "skip"} << qint64(1) << 0 << QStringList{"1", "2", "3"};
        // Removing 3 at index 2 leaves 1 and 2, so the index has to fall back to 1, where question
        // 2 is.
        QTest::newRow("eliminating the last shows the new last")
            << QStringList{"next", "next", "right", "eliminate"} << qint64(2) << 1 << QStringList{"1", "2"};
        // Removing 1 at index 0 leaves 2 and 3. The index stays at 0 and now points at question 2,
        // so nothing is passed over.
        QTest::newRow("eliminating the first shows the next")
            << QStringList{"right", "eliminate"} << qint64(2) << 1 << QStringList{"2", "3"};
        // The same button works through 1, 2 and 3 in turn, since each removal moves the next
        // question to the front.
        QTest::newRow("eliminating all clears the exam")
            << QStringList{"right", "eliminate", "right", "eliminate", "right", "eliminate"} << qint64(-1) << 3
            << QStringList{};
    }
    void workingThrough()
    {
        QFETCH(QStringList, steps);
        QFETCH(qint64, shown);
        QFETCH(int, eliminated);
        QFETCH(QStringList, stored);
        ScreenReview review(threeQuestions);
        // With deferred writes a removal is still under way when press() returns, hence the wait
        // after each "eliminate".
        review.store->deferred = true;
        review.settle();
        for (const QString &step : steps) {
            if (step == QLatin1String("right") || step == QLatin1String("wrong")) {
                review.answer(step == QLatin1String("right") ? 0 : 1);
                // The checks at the end of the loop expect a fresh question, which does not hold
                // just after an answer.
                continue;
            }
            const int before = review.state()._eliminatedCount;
            // The step is the start of the button's name: "skip" becomes "skip_question" and
            // "eliminate" becomes "eliminate_wrong_question".
            review.press(step + (step == QLatin1String("eliminate") ? QStringLiteral("_wrong_question")
                                                                    : QStringLiteral("_question")));
            if (step == QLatin1String("eliminate"))
                QVERIFY(QTest::qWaitFor([&] { return review.state()._eliminatedCount == before + 1; }));
            // Moving on by any of the buttons drops the answer and the open explanation, so
            // neither shows up on the next question.
            QVERIFY(review.state()._reviewAnswer.is_null());
            QVERIFY(!review.state()._showExplanation);
        }
        QCOMPARE(review.shownId(), shown);
        QCOMPARE(review.state()._eliminatedCount, eliminated);
        QCOMPARE(review.storedKeys(reviewScreenExam), stored);
        // The starting total stays at 3 while questions go, so it can serve as the base for the
        // progress: one elimination reads "Eliminated 1 · Remaining 2".
        QCOMPARE(review.state()._initialWrongTotal, 3);
        QCOMPARE(review.text(QStringLiteral("eliminated_remaining_count")),
                 QStringLiteral("Eliminated %1 · Remaining %2").arg(eliminated).arg(3 - eliminated));
        if (shown >= 0) {
            QVERIFY(review.shows(QStringLiteral("active_review_section")));
            QCOMPARE(review.find<QuestionView>(QString())->findChild<QLabel *>(QStringLiteral("question_title"))->text().contains(
                         QStringLiteral("Question %1").arg(shown)),
                     true);
        } else {
            QVERIFY(review.shows(QStringLiteral("all_cleared_state")));
            QVERIFY(!review.shows(QStringLiteral("clear_wrong_questions")));
            QCOMPARE(percent(review), QStringLiteral("100%"));
            // Removing the last question takes the exam's key out of the store as well, instead of
            // leaving an empty entry.
            QVERIFY(!review.store->json().contains(toStd(reviewScreenExam)));
            review.press(QStringLiteral("go_back_dashboard"));
            QCOMPARE(review.navigator->currentPage(), review.root);
        }
        if (eliminated > 0) {
            QVERIFY(review.snackBar());
            QCOMPARE(review.snackBar()->kind(), SnackBar::Kind::Success);
            QCOMPARE(review.snackBar()->text(), QStringLiteral("Question eliminated from your review"));
            QCOMPARE(review.snackBar()->hideTimer()->interval(), 2000);
        }
    }

    void clearing_data()
    {
        QTest::addColumn<QString>("answer");
        QTest::newRow("cancel") << "cancel";
        QTest::newRow("escape") << "escape";
        QTest::newRow("clear") << "clear";
    }
    void clearing()
    {
        QFETCH(QString, answer);
        ScreenReview review(twoExams);
        review.settle();
        // Kept as raw text, so a dismissed dialog is shown to leave the store unchanged to the
        // letter.
        const QString before = review.store->text();
        review.press(QStringLiteral("clear_wrong_questions"));
        QPushButton *cancel = confirmButton(false);
        QVERIFY(cancel);
        QDialog *dialog = openDialog(QStringLiteral("confirm_dialog"));
        QCOMPARE(dialog->windowTitle(), QStringLiteral("Clear wrong questions"));
        if (answer == QLatin1String("cancel"))
            click(cancel);
        else if (answer == QLatin1String("escape"))
        {
            // A press alone: the dialog is gone before a release could reach it.
            QKeyEvent escape(QEvent::KeyPress, Qt::Key_Escape, Qt::NoModifier);
            QApplication::sendEvent(dialog, &escape);
        }
        else
            click(confirmButton(true));
        // The dialog has to be gone before the outcome is read, because clearing starts only after
        // it was answered.
        QVERIFY(QTest::qWaitFor([] { return !openDialog(QStringLiteral("confirm_dialog")); }));
        review.settle();

        auto *selector = review.find<QComboBox>(QStringLiteral("exam_selector"));
        QVERIFY(review.shows(QStringLiteral("exam_selector")));
        // The cleared exam stays in the selector although it has no entries left, and it stays the
        // chosen one.
        QCOMPARE(selector->count(), 2);
        QCOMPARE(selector->currentText(), ExamTitleHelper::getExamTitle(reviewScreenExam));
        if (answer != QLatin1String("clear")) {
            QCOMPARE(review.store->text(), before);
            QCOMPARE(review.shownId(), 1);
            QVERIFY(review.shows(QStringLiteral("active_review_section")));
            return;
        }
        QVERIFY(!review.store->json().contains(toStd(reviewScreenExam)));
        // Clearing concerns the chosen exam alone; the other keeps both its questions.
        QCOMPARE(review.storedKeys(screenOtherExam), (QStringList{"7", "8"}));
        QVERIFY(review.shows(QStringLiteral("all_cleared_state")));
        QVERIFY(!review.shows(QStringLiteral("clear_wrong_questions")));
        // Clearing resets the starting total to 0, whereas working through the questions leaves it
        // as it was.
        QCOMPARE(review.state()._initialWrongTotal, 0);
    }

    // A write that fails is told on red; the question and the counters stay.
    void failingWritesKeepTheQuestion()
    {
        ScreenReview review(threeQuestions);
        review.settle();
        // Switched on after the first load, so the questions are there and only the removal can
        // fail.
        review.store->failWrites = true;
        review.answer(0);
        review.press(QStringLiteral("eliminate_wrong_question"));
        // The removal flag falls on failure too. If it stayed up, later removals would be blocked.
        QVERIFY(QTest::qWaitFor([&] { return !review.screen->isRemoving(); }));
        QVERIFY(review.snackBar());
        QCOMPARE(review.snackBar()->kind(), SnackBar::Kind::Error);
        QCOMPARE(review.snackBar()->text(), QStringLiteral("Could not remove the question; it stays in your review."));
        QCOMPARE(review.shownId(), 1);
        QCOMPARE(review.state()._questions.size(), 3);
        QCOMPARE(review.state()._eliminatedCount, 0);
        QCOMPARE(percent(review), QStringLiteral("0%"));
        QCOMPARE(review.storedKeys(reviewScreenExam), (QStringList{"1", "2", "3"}));

        review.press(QStringLiteral("clear_wrong_questions"));
        click(confirmButton(true));
        // The message of the first failure may still be on screen, so the wait looks for the new
        // text and not just for a snack bar.
        QVERIFY(QTest::qWaitFor([&] { return review.snackBar() && review.snackBar()->text().startsWith("Could not clear"); }));
        QCOMPARE(review.snackBar()->kind(), SnackBar::Kind::Error);
        review.settle();
        // Checked again after the second failure: a refused clear must not empty the list on
        // screen either.
        QCOMPARE(review.state()._questions.size(), 3);
        QVERIFY(review.shows(QStringLiteral("active_review_section")));
    }

    void doubleClickEliminatesOne()
    {
        ScreenReview review(threeQuestions);
        // Keeps the first removal pending, so that the second click falls into it.
        review.store->deferred = true;
        review.settle();
        review.answer(0);
        auto *eliminate = review.find<QPushButton>(QStringLiteral("eliminate_wrong_question"));
        // Both clicks go to the same widget with no wait in between. A second removal would take
        // question 2 as well, since it moves into the place of question 1.
        QTest::mouseClick(eliminate, Qt::LeftButton);
        QTest::mouseClick(eliminate, Qt::LeftButton);
        QVERIFY(QTest::qWaitFor([&] { return !review.screen->isRemoving(); }));
        // Time for a wrongly accepted second removal to finish before the counts are taken.
        QTest::qWait(20);
        QCOMPARE(review.state()._eliminatedCount, 1);
        QCOMPARE(review.state()._questions.size(), 2);
        QCOMPARE(review.shownId(), 2);
        QCOMPARE(review.storedKeys(reviewScreenExam), (QStringList{"2", "3"}));
    }

    void switchingExamsDuringTheWriteKeepsTheNewList()
    {
        ScreenReview review(twoExams);
        review.store->deferred = true;
        review.settle();
        review.answer(0);
        review.press(QStringLiteral("eliminate_wrong_question"));
        // Makes sure that the write is still waiting; otherwise the switch below would not overlap
        // with it.
        QVERIFY(review.screen->isRemoving());
        auto *selector = review.find<QComboBox>(QStringLiteral("exam_selector"));
        selector->setCurrentIndex(1);
        Q_EMIT selector->activated(1);
        // Two things run at once, the old exam's removal and the new exam's load, and both have to
        // end before the state is compared.
        QVERIFY(QTest::qWaitFor([&] { return !review.screen->isRemoving() && !review.state()._isLoading; }));
        QTest::qWait(20);
        QCOMPARE(review.state()._selectedExamId, screenOtherExam);
        QCOMPARE(review.state()._questions.size(), 2);
        // The late removal belongs to the exam that was left, so it must not count towards the new
        // list or shorten it.
        QCOMPARE(review.state()._eliminatedCount, 0);
        QCOMPARE(review.shownId(), 7);
        // The write itself still goes through: question 1 leaves the store even though its exam is
        // no longer shown.
        QCOMPARE(review.storedKeys(reviewScreenExam), QStringList{"2"});
        QCOMPARE(review.storedKeys(screenOtherExam), (QStringList{"7", "8"}));
    }

    // Closed while the removal waits: the store still gets the write, the page nothing.
    void closingDuringTheRemoval()
    {
        ScreenReview review(threeQuestions);
        review.store->deferred = true;
        review.settle();
        review.answer(0);
        review.press(QStringLiteral("eliminate_wrong_question"));
        // Guards the pointer, since the pop leads to the screen's deletion while the removal is
        // pending.
        QPointer<WrongQuestionsReviewScreen> screen(review.screen);
        review.navigator->pop();
        QVERIFY(QTest::qWaitFor([&] { return !screen; }));
        // The screen is gone, so the store is the only place left where the end of the removal can
        // be seen.
        QVERIFY(QTest::qWaitFor([&] { return review.storedKeys(reviewScreenExam) == QStringList{"2", "3"}; }));
        // A success message here would mean that the removal went on to report to a page already
        // closed.
        QCOMPARE(review.snackBar(), nullptr);
    }
};

SIMTRIAL_TEST_SUITE(WrongQuestionsReviewScreenTest);
#include "wrong_questions_review_screen_test.moc"
