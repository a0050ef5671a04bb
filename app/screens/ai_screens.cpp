/*
 * Connects three openers for AI screens: a factory for the model page, a detached task for the
 * set-up dialog, and a function that shows the key settings from the search page.
 */
#include "screens/ai_screens.h"

#include "core/async.h"
#include "core/ui/app_context.h"
#include "screens/admin_ai_model_screen.h"
#include "screens/dashboard/dashboard_services.h"
#include "screens/question_search_screen.h"
#include "widgets/ai_environment_setup_dialog.h"
#include "widgets/exam/ai_generator_dialog_content.h"
#include "widgets/page_targets.h"

void registerAiScreens(AppContext &context)
{
    // Takes over an existing record, so registering these screens leaves targets already set on it
    // in place.
    auto targets = context.get<DashboardTargets>();
    if (!targets) {
        targets = std::make_shared<DashboardTargets>();
        context.set<DashboardTargets>(targets);
    }
    AppContext *shared = &context;
    PageTargets::of(context).adminAiModel = [shared] { return new AdminAiModelScreen(*shared); };
    targets->aiEnvironmentSetup = [shared](QWidget *over) {
        spawn(AiEnvironmentSetupDialog::show(over, *shared), QStringLiteral("AiEnvironmentSetupDialog.show"));
    };
    // The opener is set on the class and captures nothing, so it depends on no context or page.
    QuestionSearchScreen::setKeySettingsOpener(
        [](QWidget *parent, bool isAdmin, std::optional<AppUser> user) -> QCoro::Task<> {
            AiGeneratorRun::Settings settings;
            settings.isAdmin = isAdmin;
            settings.currentUser = std::move(user);
            // Question updates are deliberately ignored when the dialog is opened from here.
            settings.onQuestionUpdated = [](const Question &) {};
            auto opening = AiGeneratorDialogContent::open(parent, std::move(settings));
            co_await opening;
        });
}
