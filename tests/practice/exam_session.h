/*
 * Puts the practice page on a page stack and leaves everything behind it in the test's hands.
 * Construction fills the fake repository with questions keyed from "1" upwards and shows a first
 * page; open() then builds an ExamScreen on that same repository, store and clock and pushes it.
 * The finders search the screen opened last and come back empty while there is none. A test can
 * steer the backend through the shared repository pointer, even with the page open, and read what
 * was saved with stored().
 */
#pragma once

#include "fake_exam_repository.h"

#include "core/clock.h"
#include "core/secure_store.h"
#include "core/ui/app_context.h"
#include "core/ui/page_navigator.h"
#include "screens/exam_screen.h"
#include "services/provided_user.h"
#include "services/wrong_questions_service.h"
#include "support/wait_for.h"

#include <QDialog>
#include <QPushButton>
#include <QStackedWidget>
#include <QVBoxLayout>

// A page stack in a window, the signed-in user, a backend in memory, the wrong-question
// store in memory and fake time: the practice page opens on top of a first page.
struct ExamSession {
    static inline const QString defaultExam = QStringLiteral("cisco-200-301");

    // Must stay ahead of navigator and context: members are initialised in declaration order,
    // navigator takes the window as its parent, and context takes navigator.
    QWidget window;
    PageNavigator *navigator = new PageNavigator(&window);
    AppContext context{navigator, navigator};
    std::shared_ptr<ProvidedUser> user = std::make_shared<ProvidedUser>();
    std::shared_ptr<FakeExamRepository> repository = std::make_shared<FakeExamRepository>();
    std::shared_ptr<MemorySecureStore> secureStore = std::make_shared<MemorySecureStore>();
    WrongQuestionsService wrongQuestions{secureStore};
    ManualClock time;
    // Turns null by itself when the screen is deleted, so the finders below return null instead of
    // following a dangling pointer.
    QPointer<ExamScreen> screen;
    QWidget *firstPage = new QWidget;

    explicit ExamSession(std::optional<AppUser> signedIn, int questions = 12, bool approved = true,
                         QSize size = QSize(900, 700))
    {
        window.resize(size);
        auto *layout = new QVBoxLayout(&window);
        layout->setContentsMargins(0, 0, 0, 0);
        layout->addWidget(navigator);
        context.set<ProvidedUser>(user);
        user->set(signedIn);
        // With the default of 12 the keys run from "1" to "12"; 0 leaves the backend empty. Both
        // containers must be filled, since the listing and the content are held apart.
        for (int id = 1; id <= questions; ++id) {
            repository->keys.append(QString::number(id));
            repository->questions.insert(QString::number(id), practiceQuestion(id, approved));
        }
        firstPage->setObjectName(QStringLiteral("first_page"));
        navigator->push(firstPage);
        window.show();
    }

    ExamScreen *open(bool usePowerSync = false, const QString &examId = defaultExam)
    {
        ExamScreen::Services services;
        // Both arguments are ignored, so the page gets this one repository whatever exam or
        // usePowerSync value it was opened with.
        services.repositories = [this](const QString &, bool) { return std::static_pointer_cast<ExamRepository>(repository); };
        services.wrongQuestions = &wrongQuestions;
        services.timers = &time;
        screen = new ExamScreen(context, examId, usePowerSync, QStringLiteral("200-301: CCNA"), QColor(0xFFEF6C00), services);
        navigator->push(screen);
        return screen;
    }
    ExamController &controller() const { return *screen->controller(); }
    // The test of screen comes first because controller() dereferences it; before open() this is
    // simply false, which makes it fit for polling.
    bool settled() const { return screen && !controller().isLoading(); }

    template <typename T = QWidget>
    T *find(const QString &name) const
    {
        return screen ? screen->findChild<T *>(name) : nullptr;
    }
    // The open dialog of that name (dialogs delete themselves later once closed).
    QDialog *dialog(const QString &name) const
    {
        // A closed dialog stays a child of the screen until its deferred deletion runs, so the
        // name alone could match a stale one; visibility picks the one that is open.
        for (QDialog *candidate : screen ? screen->findChildren<QDialog *>(name) : QList<QDialog *>())
            if (candidate->isVisible())
                return candidate;
        return nullptr;
    }
    QPushButton *dialogButton(const QString &dialogName, const QString &button) const
    {
        QDialog *shown = dialog(dialogName);
        return shown ? shown->findChild<QPushButton *>(button) : nullptr;
    }
    // The object name of what the practice page's body shows.
    QString shownBody() const
    {
        auto *body = find<QStackedWidget>(QStringLiteral("exam_body"));
        return body && body->currentWidget() ? body->currentWidget()->objectName() : QString();
    }

    Json stored(const QString &exam = defaultExam)
    {
        // The keys themselves are dropped; the wait only makes sure the service's read has
        // finished before the raw text is looked at.
        Test::waitFor(wrongQuestions.getWrongQuestionKeys(exam));
        const QString text = secureStore->values().value(QString::fromLatin1(WrongQuestionsService::storageKey));
        // Empty text and an exam without an entry both give an empty object, so callers can
        // compare the result without checking first.
        const Json data = text.isEmpty() ? Json::object() : parseJson(text);
        return data.contains(toStd(exam)) ? data[toStd(exam)] : Json::object();
    }
};
