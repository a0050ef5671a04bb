#include "search_test_util.h"

#include "core/localization.h"
#include "core/ui/app_style.h"
#include "screens/exam_screen.h"
#include "services/network_service.h"
#include "support/practice_walk.h"
#include "support/screen_setup.h"
#include "support/test_main.h"
#include "widgets/card_frame.h"
#include "widgets/exam/question_view.h"

#include <QApplication>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QTest>

using namespace SearchTest;

// From the practice page to the search page and back onto the question found.
class SearchWalkTest : public QObject {
    Q_OBJECT
private Q_SLOTS:
    void initTestCase() { Test::setUpScreens(); }

    void walk()
    {
        QTemporaryDir dir;
        auto previous = PreferenceStore::setInstance(std::make_shared<PreferenceStore>(dir.filePath(QStringLiteral("p.ini"))));
        auto repository = std::make_shared<RecordingRepository>();
        for (int id = 1; id <= 12; ++id) {
            repository->keys.append(QString::number(id));
            repository->questions.insert(QString::number(id), searchQuestion(id, id, QStringLiteral("Question %1").arg(id)));
        }
        repository->questions[QStringLiteral("9")].title = QStringLiteral("Which OSPF state comes after 2-Way?");
        repository->result = {repository->questions.value(QStringLiteral("9"))};

        auto secureStore = std::make_shared<MemorySecureStore>();
        WrongQuestionsService wrongQuestions{secureStore};
        Test::PracticeWalk walk(repository, wrongQuestions, UserRole::viewer, QStringLiteral("uid-1"), QSize(1000, 760));
        PageNavigator *navigator = walk.navigator;
        ExamScreen *practice = walk.practice;
        ExamController &controller = *practice->controller();
        QTRY_VERIFY(!controller.isLoading() && controller.currentQuestion());
        QCOMPARE(controller.currentIndex(), 0);

        // 1. Go to Question opens the search page.
        click(practice->findChild<QAbstractButton *>(QStringLiteral("go_to_question")));
        auto *search = qobject_cast<QuestionSearchScreen *>(navigator->currentPage());
        QVERIFY(search);

        // 2. Type OSPF and press Enter.
        auto *field = search->findChild<QLineEdit *>(QStringLiteral("search_text"));
        field->setFocus();
        QTest::keyClicks(field, QStringLiteral("OSPF"));
        QTest::keyClick(field, Qt::Key_Return);
        QTRY_COMPARE(search->findChildren<CardFrame *>(QStringLiteral("result_card")).size(), 1);
        QCOMPARE(repository->filters.last().keyword, std::optional(QStringLiteral("OSPF")));

        // 3. Tap the card: the practice page shows question 9.
        click(search->findChildren<CardFrame *>(QStringLiteral("result_card")).first());
        QCOMPARE(navigator->currentPage(), practice);
        QTRY_VERIFY(!controller.isLoading() && controller.currentQuestion() && controller.currentQuestion()->id == 9);
        QCOMPARE(controller.currentIndex(), 8);
        QCOMPARE(practice->findChild<QLabel *>(QStringLiteral("question_position_chip"))->text(), QStringLiteral("9 / 12"));

        // The position chip opens the search page too, restored with the last query.
        click(practice->findChild<QLabel *>(QStringLiteral("question_position_chip")));
        search = qobject_cast<QuestionSearchScreen *>(navigator->currentPage());
        QVERIFY(search);
        QCOMPARE(search->findChild<QLineEdit *>(QStringLiteral("search_text"))->text(), QStringLiteral("OSPF"));
        QTRY_COMPARE(search->findChildren<CardFrame *>(QStringLiteral("result_card")).size(), 1);
        click(search->findChild<QAbstractButton *>(QStringLiteral("question_search_back")));
        QCOMPARE(navigator->currentPage(), practice);

        delete practice;
        PreferenceStore::setInstance(previous);
    }
};

SIMTRIAL_TEST_SUITE(SearchWalkTest);
#include "search_walk_test.moc"
