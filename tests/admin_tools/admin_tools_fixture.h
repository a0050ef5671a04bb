/*
 * Sets up the practice page over questions in memory for a user of a chosen role, with shortcuts
 * to its dialogs, buttons and snack bar. The page and DatabaseService share one repository, so a
 * write through either shows in both. The page has to be opened before its tools are asked for.
 */
#pragma once

#include "core/clock.h"
#include "core/secure_store.h"
#include "core/ui/app_context.h"
#include "core/ui/page_navigator.h"
#include "core/ui/snack_bar.h"
#include "practice/exam_session.h"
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
        // An empty fetch leaves the held list as it was.
        if (!onFetch.isEmpty())
            held = onFetch;
        co_return onFetch;
    }
    QString selectedModel() const override { return selected; }
    void setSelectedModel(const QString &model) override { selected = model; }
};

// The practice page over the exam's questions in memory, which DatabaseService also
// reaches; the questions start unapproved.
struct ToolsWorld : ExamSession {
    explicit ToolsWorld(std::optional<AppUser> signedIn = userWith(UserRole::admin), int questions = 5,
                        QSize size = QSize(1280, 800))
        : ExamSession(std::move(signedIn), questions, false, size)
    {
        // Captured by value, so the route function does not refer to this object.
        const auto backend = repository;
        context.set<DatabaseService>(
            std::make_shared<DatabaseService>(nullptr, [backend](const QString &) { return routeTo(backend); }));
    }

    // Moves the questions to the requested exam before the page loads them.
    ExamScreen *open(const QString &examId = defaultExam)
    {
        for (Question &question : repository->questions)
            question.examId = examId;
        return ExamSession::open(false, examId);
    }
    ExamAdminTools *tools() const { return screen->findChild<ExamAdminTools *>(); }
    QPushButton *button(const QString &dialogName, const QString &name) const { return dialogButton(dialogName, name); }
    // Empty both when there is no bar and when it is hidden.
    QString snack() const
    {
        SnackBar *bar = SnackBar::current(navigator);
        return bar && bar->isVisible() ? bar->text() : QString();
    }
};

// A failed check returns from this function only: the click is skipped and the caller goes on.
inline void press(QWidget *widget)
{
    QVERIFY2(widget, "control not found");
    QVERIFY2(widget->isVisible(), qPrintable(widget->objectName()));
    QVERIFY2(widget->isEnabled(), qPrintable(widget->objectName()));
    QTest::mouseClick(widget, Qt::LeftButton, {}, widget->rect().center());
}

// Carries out pending deleteLater calls at once, without waiting for the event loop.
inline void flushDeletes()
{
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
}

} // namespace AdminTools
