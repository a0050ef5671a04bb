#pragma once

#include "core/secure_store.h"
#include "exam/exam_test_util.h"
#include "main.h"
#include "platform/accounts/identity_provider.h"
#include "platform/accounts/local_identity_provider.h"
#include "platform/plugin_registry.h"
#include "platform/realtime_database/local_realtime_database.h"
#include "platform/realtime_database/realtime_database.h"
#include "screens/exam_screen.h"
#include "services/auth_service.h"
#include "services/network_service.h"
#include "services/provided_user.h"
#include "services/wrong_questions_service.h"
#include "support/console_capture.h"
#include "support/temp_home.h"
#include "support/wait_for.h"

#include <QMainWindow>
#include <QScrollArea>
#include <QTest>
#include <functional>
#include <memory>

// The real root page in a window, on the local stand-ins: local accounts and a local
// realtime database in a temporary home, the secure store in memory.
struct LocalAppFixture {
    TempHome home;
    ConsoleCapture console;
    std::shared_ptr<MemorySecureStore> secureStore = std::make_shared<MemorySecureStore>();
    std::shared_ptr<LocalIdentityProvider> accounts;
    PluginRegistry registry;
    QMainWindow window;

    // A walk may change the database's seed and add platform layers before the app starts.
    using Setup = std::function<void(LocalRealtimeDatabase::Options &, PluginRegistry &)>;

    explicit LocalAppFixture(const Setup &setup = {})
    {
        NetworkService::setPublicIpUrl(QString());
        accounts = std::make_shared<LocalIdentityProvider>(
            LocalIdentityProvider::Options{home.path() + QStringLiteral("/accounts.json"), 1000, nullptr});
        LocalRealtimeDatabase::Options databaseOptions;
        databaseOptions.filePath = home.path() + QStringLiteral("/database.json");
        if (setup)
            setup(databaseOptions, registry);
        registry.registerPlugin<SecureStore>(QStringLiteral("secure_store"), secureStore);
        registry.registerPlugin<IdentityProvider>(QStringLiteral("accounts"), accounts);
        registry.registerPlugin<RealtimeDatabase>(QStringLiteral("realtime_database"),
                                                  std::make_shared<LocalRealtimeDatabase>(databaseOptions));
        Test::waitFor(SimtrialApp::run(registry, window));
    }

    // Shows the window at 1280x800 and signs a new (pending) account in; false when the
    // window never showed or the user never arrived.
    bool showAndSignInNew(const QString &email)
    {
        window.resize(1280, 800);
        window.show();
        if (!QTest::qWaitForWindowExposed(&window))
            return false;
        WrongQuestionsService::setInstance(nullptr);
        Test::waitFor(accounts->createAccount(email, QStringLiteral("walk-pass-1")));
        Test::waitFor(AuthService::instance()->signInWithEmail(email, QStringLiteral("walk-pass-1")));
        auto provided = SimtrialApp::context().get<ProvidedUser>();
        return QTest::qWaitFor([provided] { return provided->value() && provided->value()->has_value(); });
    }

    static const AppUser &user() { return **SimtrialApp::context().get<ProvidedUser>()->value(); }
};

// Scrolls the control into view on the practice page and clicks it.
inline void reach(ExamScreen *screen, QWidget *control)
{
    QVERIFY(control);
    if (auto *scroll = screen->findChild<QScrollArea *>(QStringLiteral("question_scroll")))
        scroll->ensureWidgetVisible(control);
    QVERIFY(control->isVisible());
    ExamTest::click(control);
}
