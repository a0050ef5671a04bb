#pragma once

#include "core/clock.h"
#include "core/secure_store.h"
#include "core/ui/app_context.h"
#include "core/ui/page_navigator.h"
#include "core/ui/snack_bar.h"
#include "practice/fake_exam_repository.h"
#include "screens/exam/exam_admin_tools.h"
#include "screens/exam_screen.h"
#include "services/agent_models.h"
#include "services/database_service.h"
#include "services/provided_user.h"
#include "services/wrong_questions_service.h"

#include <QApplication>
#include <QDialog>
#include <QPushButton>
#include <QStackedWidget>
#include <QTest>
#include <QVBoxLayout>

namespace AdminTools {

inline AppUser userWith(UserRole role)
{
    AppUser user;
    user.role = role;
    user.account.uid = QStringLiteral("admin-uid");
    user.account.email = QStringLiteral("boss@example.org");
    return user;
}

// The agent backend's model list as the test sets it; fetching hands out `onFetch`.
class FakeAgentModels : public AgentModels {
public:
    QList<Json> held;
    QList<Json> onFetch;
    QString selected;
    int fetches = 0;

    QList<Json> agentModels() const override { return held; }
    QCoro::Task<QList<Json>> fetchAvailableModels() override
    {
        ++fetches;
        if (!onFetch.isEmpty())
            held = onFetch;
        co_return onFetch;
    }
    QString selectedModel() const override { return selected; }
    void setSelectedModel(const QString &model) override { selected = model; }
};

// A page stack in a window with a first page, the signed-in user, the exam's questions
// in memory behind both the controller and DatabaseService, and fake time.
struct ToolsWorld {
    QWidget window;
    PageNavigator *navigator = new PageNavigator(&window);
    AppContext context{navigator, navigator};
    std::shared_ptr<ProvidedUser> user = std::make_shared<ProvidedUser>();
    std::shared_ptr<FakeExamRepository> repository = std::make_shared<FakeExamRepository>();
    std::shared_ptr<MemorySecureStore> secureStore = std::make_shared<MemorySecureStore>();
    WrongQuestionsService wrongQuestions{secureStore};
    ManualClock time;
    QPointer<ExamScreen> screen;
    QWidget *firstPage = new QWidget;

    explicit ToolsWorld(std::optional<AppUser> signedIn = userWith(UserRole::admin), int questions = 5,
                        QSize size = QSize(1280, 800))
    {
        window.resize(size);
        auto *layout = new QVBoxLayout(&window);
        layout->setContentsMargins(0, 0, 0, 0);
        layout->addWidget(navigator);
        context.set<ProvidedUser>(user);
        user->set(signedIn);
        for (int id = 1; id <= questions; ++id) {
            repository->keys.append(QString::number(id));
            repository->questions.insert(QString::number(id), practiceQuestion(id, false));
        }
        const auto backend = repository;
        context.set<DatabaseService>(
            std::make_shared<DatabaseService>(nullptr, [backend](const QString &) { return routeTo(backend); }));
        navigator->push(firstPage);
        window.show();
    }

    ExamScreen *open(const QString &examId = QStringLiteral("cisco-200-301"))
    {
        for (Question &question : repository->questions)
            question.examId = examId;
        ExamScreen::Services services;
        services.repositories = [this](const QString &, bool) { return std::static_pointer_cast<ExamRepository>(repository); };
        services.wrongQuestions = &wrongQuestions;
        services.timers = &time;
        screen = new ExamScreen(context, examId, false, QStringLiteral("200-301: CCNA"), QColor(0xFFEF6C00), services);
        navigator->push(screen);
        return screen;
    }
    ExamController &controller() const { return *screen->controller(); }
    bool settled() const { return screen && !controller().isLoading(); }
    ExamAdminTools *tools() const { return screen->findChild<ExamAdminTools *>(); }

    template<typename T = QWidget>
    T *find(const QString &name) const
    {
        return screen ? screen->findChild<T *>(name) : nullptr;
    }
    QDialog *dialog(const QString &name) const
    {
        for (QDialog *candidate : screen ? screen->findChildren<QDialog *>(name) : QList<QDialog *>())
            if (candidate->isVisible())
                return candidate;
        return nullptr;
    }
    QPushButton *button(const QString &dialogName, const QString &name) const
    {
        QDialog *shown = dialog(dialogName);
        return shown ? shown->findChild<QPushButton *>(name) : nullptr;
    }
    QString snack() const
    {
        SnackBar *bar = SnackBar::current(navigator);
        return bar && bar->isVisible() ? bar->text() : QString();
    }
    QString shownBody() const
    {
        auto *body = find<QStackedWidget>(QStringLiteral("exam_body"));
        return body && body->currentWidget() ? body->currentWidget()->objectName() : QString();
    }
};

inline void press(QWidget *widget)
{
    QVERIFY2(widget, "control not found");
    QVERIFY2(widget->isVisible(), qPrintable(widget->objectName()));
    QVERIFY2(widget->isEnabled(), qPrintable(widget->objectName()));
    QTest::mouseClick(widget, Qt::LeftButton, {}, widget->rect().center());
}

inline void flushDeletes()
{
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
}

} // namespace AdminTools
