/*
 * Checks how the review state turns stored wrong answers into a list of questions to show. Each
 * test builds a Review, which joins a memory store, the real service, a fake repository and the
 * state, then fills the repository and waits for a load. The outcome is read from the state's own
 * fields, the keys the repository was asked for and the log. Loads are asynchronous, and one test
 * lets two of them overlap.
 */
#include "fake_exam_repository.h"

#include "core/secure_store.h"
#include "controllers/wrong_questions_review_state.h"
#include "services/wrong_questions_service.h"
#include "support/log_capture.h"
#include "support/test_main.h"
#include "support/wait_for.h"

#include <QTest>

namespace {

// The second id is the tail of the first, so matching on part of an id would mix up the two exams.
const QString syncExam = QStringLiteral("mongodb-powersync-cisco-200-301");
const QString otherExam = QStringLiteral("cisco-200-301");

// The store as the wrong-question service writes it.
QString storeText()
{
    // Attempt times 400, 300, 200 and 100 belong to questions 2, 1, 4 and 3, so the order by time
    // differs from the key order. The other exam has the newest attempt (500) and comes first
    // alphabetically, yet the exam list is expected in the order written here.
    return QStringLiteral("{\"%1\": {"
                          "\"1\": {\"wrongCount\": 1, \"lastAttemptTime\": 300, \"userAnswer\": 1},"
                          "\"2\": {\"wrongCount\": 2, \"lastAttemptTime\": 400, \"userAnswer\": null},"
                          "\"3\": {\"wrongCount\": 1, \"lastAttemptTime\": 100, \"userAnswer\": 1},"
                          "\"4\": {\"wrongCount\": 1, \"lastAttemptTime\": 200, \"userAnswer\": 1}},"
                          "\"%2\": {\"9\": {\"wrongCount\": 1, \"lastAttemptTime\": 500, \"userAnswer\": 0}}}")
        .arg(syncExam, otherExam);
}

// Members are built in this order: the service needs the store, and the state needs the service.
// The callback given to the state captures this object, so a Review must stay where it was built.
struct Review {
    std::shared_ptr<MemorySecureStore> secureStore;
    WrongQuestionsService service;
    std::shared_ptr<FakeExamRepository> repository = std::make_shared<FakeExamRepository>();
    QList<std::pair<QString, bool>> requested;
    WrongQuestionsReviewState state;

    explicit Review(const QString &text)
        : secureStore(std::make_shared<MemorySecureStore>(
              QMap<QString, QString>{{QString::fromLatin1(WrongQuestionsService::storageKey), text}}))
        , service(secureStore)
        , state(&service, [this](const QString &examId, bool sync) {
            requested.append({examId, sync});
            return std::static_pointer_cast<ExamRepository>(repository);
        })
    {
    }
};

QList<qint64> ids(const QList<Question> &questions)
{
    QList<qint64> result;
    for (const Question &question : questions)
        result.append(question.id);
    return result;
}

} // namespace

class WrongQuestionsReviewTest : public QObject {
    Q_OBJECT
private Q_SLOTS:
    void loadsTheFirstExamSkippingMissingQuestions()
    {
        LogCapture log;
        Review review(storeText());
        Question withChinese = practiceQuestion(1);
        withChinese.explanationTexts = Json{{"zh-TW", "說明"}, {"ja", "説明"}};
        review.repository->questions.insert(QStringLiteral("1"), withChinese);
        review.repository->questions.insert(QStringLiteral("3"), practiceQuestion(3, false));
        // Question 4 is present as well as failing, so its absence from the result comes from the
        // fetch error, not from a missing entry.
        review.repository->failingKeys.insert(QStringLiteral("4"));
        review.repository->questions.insert(QStringLiteral("4"), practiceQuestion(4));

        Test::waitFor(review.state._loadAvailableExams());

        const auto &state = review.state;
        QCOMPARE(state._availableExams, (QStringList{syncExam, otherExam}));
        QCOMPARE(state._selectedExamId, syncExam);
        QCOMPARE(review.requested, (QList<std::pair<QString, bool>>{{syncExam, true}}));
        // Newest wrong attempt first: 2 (missing), 1, 4 (failing), 3 (unapproved, still shown).
        QCOMPARE(review.repository->fetched, (QStringList{"2", "1", "4", "3"}));
        QCOMPARE(ids(state._questions), (QList<qint64>{1, 3}));
        // Counts the two questions shown, not the four stored.
        QCOMPARE(state._initialWrongTotal, 2);
        QVERIFY(!state._isLoading);
        QCOMPARE(state._errorMessage, std::nullopt);
        QCOMPARE(state._explanationLanguage, QStringLiteral("zh-TW"));
        QVERIFY(log.messages().contains(QStringLiteral(
            "⚠️ [WrongQuestionsReviewScreen] Question 2 returned null, skipping display without deleting.")));
        QVERIFY(log.messages().contains(QStringLiteral(
            "⚠️ [WrongQuestionsReviewScreen] Skip loading question 4 due to error: backend unreachable")));
        // Skipped questions stay stored.
        QCOMPARE(Test::waitFor(review.service.getWrongQuestionKeys(syncExam)), (QStringList{"2", "1", "4", "3"}));
    }

    void emptyStoreSelectsNothing()
    {
        Review review(QString{});
        Test::waitFor(review.state._loadAvailableExams());
        QVERIFY(review.state._availableExams.isEmpty());
        QCOMPARE(review.state._selectedExamId, std::nullopt);
        QVERIFY(!review.state._isLoading);
        QVERIFY(review.requested.isEmpty());
    }

    void laterExamChoiceWins()
    {
        Review review(storeText());
        review.repository->questions.insert(QStringLiteral("1"), practiceQuestion(1));
        review.repository->questions.insert(QStringLiteral("9"), practiceQuestion(9));
        // Question 2 is the first one fetched for this exam, so the earlier load stalls there
        // until the key is opened.
        review.repository->hold(QStringLiteral("2"));

        auto first = review.state._loadWrongQuestionsForExam(syncExam);
        Test::waitFor(review.state._loadWrongQuestionsForExam(otherExam));
        QCOMPARE(ids(review.state._questions), QList<qint64>{9});

        review.repository->open(QStringLiteral("2"));
        Test::waitFor(first);
        // The late load would have put question 1 here; its result must be dropped because another
        // exam was chosen meanwhile.
        QCOMPARE(ids(review.state._questions), QList<qint64>{9});
        QCOMPARE(review.state._initialWrongTotal, 1);
        QVERIFY(!review.state._isLoading);
    }
};

SIMTRIAL_TEST_SUITE(WrongQuestionsReviewTest);
#include "wrong_questions_review_test.moc"
