#pragma once

#include "practice/fake_exam_repository.h"

#include "controllers/exam_controller.h"
#include "core/clock.h"
#include "core/preference_store.h"
#include "core/secure_store.h"
#include "core/ui/app_context.h"
#include "core/ui/page_navigator.h"
#include "screens/question_search_screen.h"
#include "services/provided_user.h"
#include "services/wrong_questions_service.h"

#include <QTemporaryDir>
#include <QTest>
#include <QVBoxLayout>
#include <QWidget>

namespace SearchTest {

// An exam backend in memory whose search records each filter; the first search can
// be held until the test lets it go, and every search can fail.
class RecordingRepository : public FakeExamRepository {
public:
    QList<QuestionSearchFilter> filters;
    QStringList examIds;
    QList<QuestionList> answers; // by call; later calls get `result`
    QuestionList result;
    std::shared_ptr<Watch<bool>> holdFirst;
    std::optional<QString> failWith;

    using ExamRepository::searchQuestions;
    QCoro::Task<QuestionList> searchQuestions(QString examId, QuestionSearchFilter filter) override
    {
        filters.append(filter);
        examIds.append(examId);
        const qsizetype call = filters.size();
        const QuestionList answer = call <= answers.size() ? answers[call - 1] : result;
        if (call == 1 && holdFirst) {
            auto released = holdFirst->next();
            co_await released;
        }
        if (failWith)
            throw NetworkError(*failWith);
        co_return answer;
    }
};

inline Question searchQuestion(qint64 id, std::optional<qint64> number, const QString &title)
{
    Question question = practiceQuestion(id);
    question.questionNumber = number;
    question.title = title;
    return question;
}

inline void click(QWidget *widget)
{
    QVERIFY(widget);
    QVERIFY(widget->isVisible());
    QTest::mouseClick(widget, Qt::LeftButton, {}, widget->rect().center());
}

// A page stack with a first page, a preference file of its own, a practice session
// over the recording backend (keys "1".."12"), and the search page on top once opened.
struct Harness {
    QTemporaryDir dir;
    std::shared_ptr<PreferenceStore> previousPreferences;
    std::shared_ptr<PreferenceStore> preferences;
    std::shared_ptr<RecordingRepository> repository = std::make_shared<RecordingRepository>();
    std::shared_ptr<MemorySecureStore> secureStore = std::make_shared<MemorySecureStore>();
    WrongQuestionsService wrongQuestions{secureStore};
    ManualClock time;
    QWidget window;
    PageNavigator *navigator = new PageNavigator(&window);
    AppContext context{navigator, navigator};
    std::shared_ptr<ProvidedUser> user = std::make_shared<ProvidedUser>();
    std::unique_ptr<ExamController> controller;
    QPointer<QuestionSearchScreen> screen;

    explicit Harness(const QString &examId = QStringLiteral("cisco-200-301"))
    {
        preferences = std::make_shared<PreferenceStore>(dir.filePath(QStringLiteral("preferences.ini")));
        previousPreferences = PreferenceStore::setInstance(preferences);
        window.resize(900, 700);
        auto *layout = new QVBoxLayout(&window);
        layout->setContentsMargins(0, 0, 0, 0);
        layout->addWidget(navigator);
        AppUser viewer;
        viewer.role = UserRole::viewer;
        viewer.account.uid = QStringLiteral("uid-1");
        user->set(viewer);
        context.set<ProvidedUser>(user);
        for (int id = 1; id <= 12; ++id) {
            repository->keys.append(QString::number(id));
            repository->questions.insert(QString::number(id), practiceQuestion(id));
        }
        ExamController::Services services;
        services.repositories = [this](const QString &, bool) { return std::static_pointer_cast<ExamRepository>(repository); };
        services.wrongQuestions = &wrongQuestions;
        services.timers = &time;
        controller = std::make_unique<ExamController>(viewer, examId, false, services);
        auto *first = new QWidget;
        first->setObjectName(QStringLiteral("first_page"));
        navigator->push(first);
        window.show();
    }
    ~Harness()
    {
        delete screen;
        controller->dispose();
        PreferenceStore::setInstance(previousPreferences);
    }

    QuestionSearchScreen *open()
    {
        screen = new QuestionSearchScreen(context, controller.get());
        navigator->push(screen);
        return screen;
    }
    template <typename T = QWidget>
    T *find(const QString &name) const
    {
        return screen ? screen->findChild<T *>(name) : nullptr;
    }
};

} // namespace SearchTest
