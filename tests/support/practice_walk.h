#pragma once

#include "core/clock.h"
#include "core/ui/app_context.h"
#include "core/ui/page_navigator.h"
#include "repositories/exam_repository.h"
#include "screens/exam_screen.h"
#include "services/provided_user.h"
#include "services/wrong_questions_service.h"

#include <QColor>
#include <QPointer>
#include <QSize>
#include <QVBoxLayout>
#include <QWidget>
#include <memory>

namespace Test {

// Where the walks from the practice page start: a shown window with a page stack, a
// signed-in user of the given role, and the CCNA practice page over the given backend.
struct PracticeWalk {
    ManualClock time;
    QWidget window;
    PageNavigator *navigator = new PageNavigator(&window);
    AppContext context{navigator, navigator};
    QPointer<ExamScreen> practice;

    PracticeWalk(std::shared_ptr<ExamRepository> repository, WrongQuestionsService &wrongQuestions, UserRole role,
                 const QString &uid, QSize size)
    {
        window.resize(size);
        auto *layout = new QVBoxLayout(&window);
        layout->setContentsMargins(0, 0, 0, 0);
        layout->addWidget(navigator);
        auto user = std::make_shared<ProvidedUser>();
        AppUser signedIn;
        signedIn.role = role;
        signedIn.account.uid = uid;
        user->set(signedIn);
        context.set<ProvidedUser>(user);
        window.show();

        ExamScreen::Services services;
        services.repositories = [repository](const QString &, bool) { return repository; };
        services.wrongQuestions = &wrongQuestions;
        services.timers = &time;
        practice = new ExamScreen(context, QStringLiteral("cisco-200-301"), false, QStringLiteral("200-301: CCNA"),
                                  QColor(0xFFEF6C00), services);
        navigator->push(practice);
    }
    ~PracticeWalk() { delete practice; }
    PracticeWalk(const PracticeWalk &) = delete;
    PracticeWalk &operator=(const PracticeWalk &) = delete;
};

} // namespace Test
