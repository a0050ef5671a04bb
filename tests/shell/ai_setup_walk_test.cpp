/*
 * Walks one signed-in administrator through real windows with simulated clicks and keys, while
 * in-memory and fake services stand in for the secure store and the Gemini server. The steps form
 * a chain: the key added in the dialog comes first, the model saved on the administrators' screen
 * then shows in the dialog's badge and in the local cache, and the same choice is read back when
 * the drawer opens that screen again. Loading is asynchronous, so most steps poll before they
 * touch a widget. The service instances are process-wide, so the test sets them before the window
 * exists and resets them at the end.
 */
#include "accounts_world.h"
#include "core/secure_store.h"
#include "platform/on_device/local_model_runtime.h"
#include "screens/admin_ai_model_screen.h"
#include "screens/ai_screens.h"
#include "screens/auth_wrapper.h"
#include "screens/dashboard/dashboard_services.h"
#include "screens/dashboard_screen.h"
#include "services/ai_generator_service.h"
#include "services/api_key_service.h"
#include "services/gemma_local_service.h"
#include "services/local_cache_service.h"
#include "support/fake_gemini.h"
#include "support/gate_window.h"
#include "support/temp_home.h"
#include "support/test_main.h"
#include "widgets/ai_environment_setup_dialog.h"

#include <QComboBox>
#include <QLabel>
#include <QLineEdit>
#include <QMainWindow>
#include <QPushButton>
#include <QRadioButton>
#include <QTest>
#include <QToolButton>

using namespace ShellTest;

// A local administrator sets the AI up from the dashboard: a key, then this device's
// model through the administrators' screen, which the drawer opens too.
class AiSetupWalkTest : public QObject {
    Q_OBJECT

private Q_SLOTS:
    void keyAndDeviceModelFromTheDashboard()
    {
        TempHome home;
        auto store = std::make_shared<MemorySecureStore>();
        // The call hands back the store that was in place, kept here so the last line can restore
        // it.
        const std::shared_ptr<SecureStore> previousStore = SecureStore::setInstance(store);
        FakeGemini gemini;
        // The listing names the model with a "models/" prefix, while the later steps look it up
        // and compare it as "gemini-3.7-flash".
        gemini.models = Json::array({Json{{"name", "models/gemini-3.7-flash"},
                                          {"displayName", "Gemini 3.7 Flash"},
                                          {"supportedGenerationMethods", Json::array({"generateContent"})}}});
        AiGeneratorService::Dependencies ai;
        ai.baseUrl = gemini.baseUrl();
        AiGeneratorService::setInstance(std::make_shared<AiGeneratorService>(ai));
        QTemporaryDir models;
        GemmaLocalService::Dependencies local;
        local.runtime = std::make_shared<LocalModelRuntime>(LocalModelRuntime::Options{nullptr, models.path(), nullptr, {}});
        local.documentsDir = QString();
        GemmaLocalService::setInstance(std::make_shared<GemmaLocalService>(local));

        AccountsWorld::Options options;
        // The account created below uses this same address, and the wait after it expects that
        // account to come out as an admin.
        options.localAdminEmail = QStringLiteral("admin@example.com");
        AccountsWorld world(options);
        world.feedFromAccounts();
        world.context.set<DashboardServices>(std::make_shared<DashboardServices>());
        registerAiScreens(world.context);

        Test::GateWindow gateWindow(world.context, world.navigator);
        QMainWindow &window = gateWindow.window;
        gateWindow.createAccount(*world.accounts, QStringLiteral("admin@example.com"), QStringLiteral("secret1"));
        // A failed check inside the helper returns from the helper alone, so it is asked for here;
        // otherwise the walk would go on without a signed-in user.
        if (QTest::currentTestFailed())
            return;
        // Two layers are opened before the role is read: whether the account service has spoken at
        // all, then whether it named a user.
        QTRY_VERIFY(world.provided->value() && *world.provided->value() && (*world.provided->value())->role == UserRole::admin);

        // 1. The set-up dialog from the app bar: a key.
        QTRY_VERIFY(Test::visibleChild<QToolButton>(&window, QStringLiteral("ai_environment_setup")));
        QTest::mouseClick(Test::visibleChild<QToolButton>(&window, QStringLiteral("ai_environment_setup")), Qt::LeftButton);
        AiEnvironmentSetupDialog *dialog = nullptr;
        // The assignment is meant: the macro evaluates the expression again on each poll, so the
        // pointer is filled as soon as the dialog exists.
        QTRY_VERIFY(dialog = window.findChild<AiEnvironmentSetupDialog *>());
        QTRY_VERIFY(dialog->isVisible() && !dialog->isLoading());
        QTest::keyClicks(dialog->findChild<QLineEdit *>(QStringLiteral("new_api_key")), QStringLiteral("AIzaSyWalkKey0123456789abcdef"));
        QTest::mouseClick(dialog->findChild<QPushButton *>(QStringLiteral("add_api_key")), Qt::LeftButton);
        QTRY_COMPARE(dialog->successMessage(), QStringLiteral("🎉 成功新增 Gemini API 金鑰！"));
        QCOMPARE(dialog->findChild<QLabel *>(QStringLiteral("keys_badge"))->text(), QStringLiteral("1 個已配置"));

        // 2. The administrators' screen over the dashboard; this device's model.
        QTest::mouseClick(Test::visibleChild(dialog, QStringLiteral("open_admin_ai_model")), Qt::LeftButton);
        AdminAiModelScreen *screen = nullptr;
        QTRY_VERIFY(screen = qobject_cast<AdminAiModelScreen *>(world.navigator->currentPage()));
        QTRY_VERIFY(!screen->isLoading() && !screen->isFetchingLiveModels());
        // The dialog is hidden, not destroyed, which is why the same pointer can be used again
        // once the screen has closed.
        QVERIFY(!dialog->isVisible());
        auto *localScope = Test::visibleChild<QRadioButton>(screen, QStringLiteral("scope_local"));
        // A radio button reacts on its indicator and text, not on its whole width, so the click
        // goes near the left edge; the centre of a wide button could miss.
        QTest::mouseClick(localScope, Qt::LeftButton, {}, QPoint(8, localScope->height() / 2));
        QVERIFY(!screen->isGlobalScope());
        auto *primary = Test::visibleChild<QComboBox>(screen, QStringLiteral("primary_model"));
        // The lookup goes by item data, not by the text shown. A missing model would give index -1
        // and clear the selection.
        primary->setCurrentIndex(primary->findData(QStringLiteral("gemini-3.7-flash")));
        QTest::mouseClick(Test::visibleChild(screen, QStringLiteral("save_ai_settings")), Qt::LeftButton);
        // Saving closes the page by itself; the cast gives null once another page is current.
        QTRY_VERIFY(!qobject_cast<AdminAiModelScreen *>(world.navigator->currentPage()));
        QTRY_VERIFY(dialog->isVisible() && !dialog->isLoading());
        QCOMPARE(dialog->findChild<QLabel *>(QStringLiteral("active_model_badge"))->text(), QStringLiteral("gemini-3.7-flash"));
        // The cache is read directly, so the choice is known to be stored and not merely shown in
        // the badge.
        QCOMPARE(Test::waitFor(LocalCacheService::instance().getSelectedModel()), QStringLiteral("gemini-3.7-flash"));
        // Done deletes the dialog, so a guarded pointer watches it; the raw one must not be used
        // after this.
        QPointer<AiEnvironmentSetupDialog> guard(dialog);
        QTest::mouseClick(Test::visibleChild(dialog, QStringLiteral("ai_setup_done")), Qt::LeftButton);
        QTRY_VERIFY(!guard);

        // 3. The drawer's entry opens the same screen, on this device's choice.
        QTest::mouseClick(Test::visibleChild<QToolButton>(&window, QStringLiteral("dashboard_menu")), Qt::LeftButton);
        QTRY_VERIFY(Test::visibleChild(&window, QStringLiteral("admin_ai_model")));
        QTest::mouseClick(Test::visibleChild(&window, QStringLiteral("admin_ai_model")), Qt::LeftButton);
        // The earlier screen has been popped, so the pointer is filled anew before anything is
        // read through it.
        QTRY_VERIFY(screen = qobject_cast<AdminAiModelScreen *>(world.navigator->currentPage()));
        QTRY_VERIFY(!screen->isLoading());
        QCOMPARE(screen->primaryModel(), QStringLiteral("gemini-3.7-flash"));
        QVERIFY(!screen->isGlobalScope());
        QVERIFY(screen->activeStatusText().contains(QStringLiteral("📱 本機測試覆寫 (Local Override)")));
        world.navigator->pop();

        // These instances outlive the function, but the fake server and the model directory they
        // were given are locals, so they are dropped before those go.
        GemmaLocalService::setInstance(nullptr);
        AiGeneratorService::setInstance(nullptr);
        SecureStore::setInstance(previousStore);
    }
};

SIMTRIAL_TEST_SUITE(AiSetupWalkTest);
#include "ai_setup_walk_test.moc"
