#include "main.h"

#include "first_frame_task.h"
#include "core/async.h"
#include "core/console.h"
#include "core/locale_preference.h"
#include "core/localization.h"
#include "core/quit_work.h"
#include "core/preference_store.h"
#include "core/secure_store.h"
#include "core/ui/app_context.h"
#include "core/ui/accessible_guard.h"
#include "core/ui/accessible_scroll_area.h"
#include "core/ui/app_style.h"
#include "core/ui/font_config_warm_up.h"
#include "core/ui/page_navigator.h"
#include "features/lab/screens/lab_hub_screen.h"
#include "features/lab/screens/lab_terminal_screen.h"
#include "platform/accounts/auth_client.h"
#include "platform/accounts/google_sign_in.h"
#include "platform/accounts/identity_provider.h"
#include "platform/app_version.h"
#include "platform/audio_player.h"
#include "services/update/update_service.h"
#include "platform/crash_reports.h"
#include "platform/device_auth.h"
#include "platform/file_picker.h"
#include "platform/pdf_viewer.h"
#include "platform/image_picker.h"
#include "platform/photo_tools.h"
#include "platform/plugin_registry.h"
#include "platform/wake_lock.h"
#include "platform/realtime_database/realtime_database.h"
#include "platform/remote_settings.h"
#include "platform/share_sheet.h"
#include "platform/speech/speech_recognizer.h"
#include "platform/url_launcher.h"
#include "platform/video_player.h"
#include "platform/web_view.h"
#include "repositories/mongo_exam_repository.h"
#include "repositories/powersync_exam_repository.h"
#include "repositories/repository_factory.h"
#include "repositories/supabase_exam_repository.h"
#include "screens/admin_screens.h"
#include "screens/ai_screens.h"
#include "screens/auth_wrapper.h"
#include "screens/dashboard/dashboard_services.h"
#include "screens/dashboard_screen.h"
#include "screens/app_web_view_screen.h"
#include "screens/notes_list_screen.h"
#include "screens/obscured_blocker_screen.h"
#include "screens/rag_tutor_screen.h"
#include "screens/wrong_questions_review_screen.h"
#include "services/ad_service.h"
#include "services/adk_client_service.h"
#include "services/api_key_service.h"
#include "services/auth_service.h"
#include "services/database_service.h"
#include "services/database_user_record_store.h"
#include "services/error_report_service.h"
#include "services/mongodb_worker_service.h"
#include "services/notebooklm_service.h"
#include "services/powersync_service.h"
#include "services/provided_user.h"
#include "services/question_generators.h"
#include "services/remote_config_service.h"
#include "services/secure_screen_service.h"
#include "services/supabase_hosted_auth.h"
#include "services/supabase_service.h"
#include "services/tts_service.h"
#include "platform/speech/speech_engine.h"
#include "widgets/global_error_boundary.h"
#include "widgets/notebooklm/notebook_close_prompt.h"
#include "widgets/page_targets.h"

#include <QApplication>
#include <QLocale>
#include <QMainWindow>
#include <QTimer>
#include <QVBoxLayout>

namespace {
AppContext g_context;
std::unique_ptr<FirstFrameTask> g_firstFrameTask;

// A failing start-up step prints its error and start-up goes on.
template <typename F>
void startStep(const char *name, F &&step)
{
    try {
        step();
    } catch (const std::exception &e) {
        Console::print(QStringLiteral("❌ [Startup] %1 failed: %2").arg(QString::fromLatin1(name), QString::fromUtf8(e.what())));
    }
}

// The realtime database's "auth=" token: none without an account or when the refresh fails.
QCoro::Task<std::optional<QString>> databaseIdToken(std::shared_ptr<AuthClient> auth, bool forceRefresh)
{
    try {
        co_return co_await auth->getIdToken(forceRefresh);
    } catch (const AppError &error) {
        Console::print(QStringLiteral("Error getting ID token: ") + error.message());
    }
    co_return std::nullopt;
}

QCoro::Task<std::optional<QString>> accountIdToken()
{
    AuthService *accounts = AuthService::instance();
    if (!accounts)
        co_return std::nullopt;
    co_return co_await accounts->getIdToken();
}

// The account service on the "accounts" and "google_sign_in" platform layers, the
// user records and the hosted auth; the services that need the signed-in account ask it.
void startAccounts(PluginRegistry &registry)
{
    auto identity = registry.get<IdentityProvider>(QStringLiteral("accounts"));
    if (!identity)
        throw NotConfiguredError(QStringLiteral("No identity provider"));
    auto auth = std::make_shared<AuthClient>(identity);
    AuthService::Dependencies dependencies;
    dependencies.auth = auth;
    dependencies.google = registry.get<GoogleSignIn>(QStringLiteral("google_sign_in"));
    dependencies.records = std::make_shared<DatabaseUserRecordStore>();
    dependencies.hosted = std::make_shared<SupabaseHostedAuth>();
    dependencies.registerShakeUser = ErrorReportService::registerShakeUser;
    dependencies.unregisterShakeUser = ErrorReportService::unregisterShakeUser;
    auto service = std::make_shared<AuthService>(std::move(dependencies));
    AuthService::setInstance(service);
    g_context.set<AuthService>(service);

    // Every screen hears the one user stream through the context's copy of it.
    auto provided = std::make_shared<ProvidedUser>();
    std::shared_ptr<AuthUserStream> stream = service->user();
    Watch<std::optional<AppUser>> *feed = &stream->watch();
    auto userFeed = std::make_shared<Subscription>(feed->subscribe(
        service.get(), [provided](const std::optional<AppUser> &user) { provided->set(user); },
        [provided](std::exception_ptr error) { provided->setError(error); }));
    g_context.set<ProvidedUser>(provided);

    // A signed-in listener may read what a signed-out one was refused.
    auto following = std::make_shared<Subscription>(auth->authStateChanges().subscribe(
        service.get(),
        [](const std::optional<AuthAccount> &account) {
            if (!account)
                return;
            try {
                RepositoryFactory::shared().followQuestionProvider();
            } catch (const StateError &) {
                // No factory: the question data step failed and said so.
            }
        },
        WatchReplay::NewOnly));

    // Owned by a static: let go while the application still exists.
    QObject::connect(qApp, &QCoreApplication::aboutToQuit, qApp, [userFeed, following] {
        userFeed->cancel();
        following->cancel();
        g_context.remove<ProvidedUser>();
        g_context.remove<AuthService>();
        AuthService::setInstance(nullptr);
    });

    ApiKeyService::setOwnerProvider([]() -> std::optional<QString> {
        const AuthService *accounts = AuthService::instance();
        const auto account = accounts ? accounts->currentUser() : std::nullopt;
        return account ? std::optional<QString>(account->uid) : std::nullopt;
    });
    SupabaseService::setIdTokenProvider(accountIdToken);
    SupabaseService::setProfileAdminCheck([] {
        const AuthService *accounts = AuthService::instance();
        return accounts && accounts->currentAppUser() && accounts->currentAppUser()->role == UserRole::admin;
    });
    if (auto database = DatabaseService::defaultDatabase())
        database->setTokenProvider([auth](bool forceRefresh) { return databaseIdToken(auth, forceRefresh); });
    spawn(service->restoreSession(), QStringLiteral("AuthService.restoreSession"));
}

} // namespace

AppContext &SimtrialApp::context() { return g_context; }

void SimtrialApp::onFirstFrame()
{
    // Once, and only after start-up registered the task.
    if (!g_firstFrameTask)
        return;
    const std::unique_ptr<FirstFrameTask> task = std::move(g_firstFrameTask);
    task->start(qApp);
}

namespace {
// The service is kept while its saves are waited for.
QCoro::Task<NotebookSaveFailure> saveNotebookAtQuit(std::shared_ptr<NotebookLMService> notebook)
{
    QCoro::Task<NotebookSaveFailure> saving = notebook->saveAtQuit();
    co_return co_await saving;
}
} // namespace

void SimtrialApp::shutdown(QMainWindow &window, std::chrono::milliseconds limit)
{
    if (QWidget *root = window.takeCentralWidget())
        delete root;
    // A notebook change whose save failed, or fails now in a save still running, gets
    // one more try (also when a termination closed the window without asking).
    if (std::shared_ptr<NotebookLMService> notebook = NotebookLMService::installed())
        QuitWork::spawn(saveNotebookAtQuit(std::move(notebook)), QStringLiteral("NotebookLMService quit save"));
    const int pending = QuitWork::pending();
    if (pending == 0)
        return;
    Console::print(QStringLiteral("⏳ [Shutdown] Waiting for %1 operation(s) to finish").arg(pending));
    if (!QuitWork::finish(limit))
        Console::print(QStringLiteral("⚠️ [Shutdown] %1 operation(s) still running after %2 ms; quitting anyway")
                           .arg(QuitWork::pending())
                           .arg(limit.count()));
}

namespace {

// 1. The binding between the app and the host: style, and the platform layers the
// host registered.
QCoro::Task<void> ensureBinding(PluginRegistry &registry)
{
    if (auto *app = qobject_cast<QApplication *>(QCoreApplication::instance())) {
        applyAppStyle(*app);
        installAccessibleScrollAreas();
        installAccessibleGuards();
    }
    startStep("stores", [&] {
        if (auto store = registry.get<SecureStore>(QStringLiteral("secure_store")))
            SecureStore::setInstance(store);
        if (auto prefs = registry.get<PreferenceStore>(QStringLiteral("preferences")))
            PreferenceStore::setInstance(prefs);
    });
    startStep("error reports", [&] {
        ErrorReportService::Dependencies reports;
        reports.reports = registry.get<CrashReports>(QStringLiteral("crash_reports"));
        if (auto version = registry.get<AppVersion>(QStringLiteral("app_version"))) {
            reports.appVersion = version->text();
            g_context.set<AppVersion>(version);
            UpdateService::Dependencies updates;
            updates.currentVersion = [text = version->text()] { return text; };
            UpdateService::setInstance(std::make_unique<UpdateService>(std::move(updates)));
        }
        ErrorReportService::configure(std::move(reports));
        g_context.set<WebViewFactory>(registry.get<WebViewFactory>(QStringLiteral("web_view")));
        g_context.set<AudioPlayerFactory>(registry.get<AudioPlayerFactory>(QStringLiteral("audio_player")));
        g_context.set<SpeechRecognizer>(registry.get<SpeechRecognizer>(QStringLiteral("speech_recognition")));
        g_context.set<UrlLauncher>(registry.get<UrlLauncher>(QStringLiteral("url_launcher")));
        g_context.set<ShareSheet>(registry.get<ShareSheet>(QStringLiteral("share")));
        g_context.set<FilePicker>(registry.get<FilePicker>(QStringLiteral("file_picker")));
        g_context.set<PdfViewerFactory>(registry.get<PdfViewerFactory>(QStringLiteral("pdf_viewer")));
        g_context.set<ImagePicker>(registry.get<ImagePicker>(QStringLiteral("file_panels")));
        g_context.set<TextRecognizerFactory>(std::make_shared<TesseractTextRecognizerFactory>());
        g_context.set<VideoPlayerFactory>(registry.get<VideoPlayerFactory>(QStringLiteral("video_player")));
        if (auto auth = registry.get<DeviceAuth>(QStringLiteral("device_auth")))
            DeviceAuth::setInstance(auth);
        if (auto lock = registry.get<WakeLock>(QStringLiteral("wake_lock")))
            WakeLock::setInstance(lock);
    });
    co_return;
}

// 2. The saved language, else the system's; a missing text shows its key (and so the
// screen's built-in text), not English.
QCoro::Task<void> startLocalization()
{
    try {
        Localization &l10n = Localization::instance();
        l10n.setEnglishFallback(false);
        l10n.setLocale(LocalePreference::saved().value_or(Localization::localeFor(QLocale::system())));
        l10n.load();
    } catch (const std::exception &e) {
        Console::print(QStringLiteral("Localization setup error: ") + QString::fromUtf8(e.what()));
    }
    co_return;
}

// 3. No on-device model runtime exists on this platform.
QCoro::Task<void> startOnDeviceModel()
{
    Console::print(QStringLiteral("🧠 Failed to initialize Google AI Edge Gemma: ") +
                   NotConfiguredError(QStringLiteral("no on-device model runtime on this platform")).message());
    co_return;
}

// The realtime database behind the question backends.
void startQuestionData(PluginRegistry &registry)
{
    auto database = registry.get<RealtimeDatabase>(QStringLiteral("realtime_database"));
    if (!database)
        throw NotConfiguredError(QStringLiteral("No realtime database"));
    DatabaseService::setDefaultDatabase(database);
    auto factory = std::make_shared<RepositoryFactory>(database);
    factory->registerBackend(RepositoryFactory::Backend::Mongo, [] {
        return std::make_shared<MongoExamRepository>(MongoDBWorkerService::shared(), SecureStore::shared());
    });
    factory->registerBackend(RepositoryFactory::Backend::PowerSync, [] {
        std::shared_ptr<PowerSyncService> sync = PowerSyncService::shared();
        const std::weak_ptr<PowerSyncService> weak = sync;
        return std::make_shared<PowerSyncExamRepository>(sync, MongoDBWorkerService::shared(),
                                                         [weak]() -> QCoro::Task<void> {
                                                             if (auto service = weak.lock())
                                                                 co_await service->clearLocalData();
                                                         });
    });
    factory->registerBackend(RepositoryFactory::Backend::Supabase, [] { return std::make_shared<SupabaseExamRepository>(); });
    RepositoryFactory::setShared(factory);
    DatabaseService::setDefaultBackendResolver(
        [](const QString &examId) { return routeTo(RepositoryFactory::shared().getRepository(examId)); });
    // Followed from now on, and again after each sign-in (see startAccounts).
    factory->followQuestionProvider();
}

// 4. The cloud app (realtime database, accounts), then remote configuration; without
// the cloud app, remote configuration keeps its built-in defaults.
QCoro::Task<void> startCloudApp(PluginRegistry &registry)
{
    try {
        startQuestionData(registry);
        startAccounts(registry);
        auto settings = registry.get<RemoteSettings>(QStringLiteral("remote_settings"));
        RemoteConfigService::setClientProvider([settings] {
            if (!settings)
                throw NotConfiguredError(QStringLiteral("No remote settings client"));
            return settings;
        });
        co_await RemoteConfigService::instance().initialize();
    } catch (const std::exception &e) {
        Console::print(QStringLiteral("Firebase Initialization Error: ") + QString::fromUtf8(e.what()));
    }
}

// 5. Framework errors (the host's last net, pages that fail to build) keep their own
// context; everything else failed in an asynchronous task, whose name goes along in
// place of a stack trace. Reports may come from any thread; the reporter lives on the
// UI thread.
QCoro::Task<void> installErrorHooks()
{
    SilentReport::setHook([](const QString &error, const QString &context) {
        const bool framework = context.startsWith(QLatin1String("Qt Framework Error"));
        const QString reportContext = framework ? context : QStringLiteral("Asynchronous Platform Error");
        const std::optional<QString> trace = framework ? std::nullopt : std::optional<QString>(QStringLiteral("in ") + context);
        QMetaObject::invokeMethod(qApp, [error, reportContext, trace] {
            spawn(ErrorReportService::reportExceptionSilently(error, trace, reportContext),
                  QStringLiteral("ErrorReportService.reportExceptionSilently"));
        });
    });
    co_return;
}

// 6. The hosted-Postgres clients.
QCoro::Task<void> startHostedPostgres()
{
    try {
        SupabaseService::setApiKeyProviders(
            []() -> QCoro::Task<QStringList> {
                const QList<GeminiApiKey> stored = co_await ApiKeyService::instance().getUserApiKeys(false);
                QStringList keys;
                for (const GeminiApiKey &entry : stored)
                    keys << entry.key;
                co_return keys;
            },
            []() -> QCoro::Task<std::optional<QString>> { co_return co_await ApiKeyService::instance().getUserApiKey(); });
        co_await SupabaseService::initialize();
    } catch (const std::exception &e) {
        Console::print(QStringLiteral("Supabase Initialization Error: ") + QString::fromUtf8(e.what()));
    }
}

// 7. What starts after the first frame (SimtrialApp::onFirstFrame).
QCoro::Task<void> registerFirstFrameTask()
{
    auto task = std::make_unique<FirstFrameTask>();
    task->errorReports = [] { return ErrorReportService::init(); };
    task->secureScreen = [] { SecureScreenService::initialize(); };
    task->systemConfig = [] { return DatabaseService().getSystemConfigStream(); };
    task->updateTestMode = [](bool on) { AdService::instance().updateTestMode(on); };
    task->advertising = [] { return AdService::instance().init(); };
    g_firstFrameTask = std::move(task);
    co_return;
}

// 8. The root: what screens reach through the context, then the page stack inside the
// error boundary with the access gate as its first page.
QCoro::Task<void> buildRoot(PluginRegistry &registry, QMainWindow &window)
{
    window.setWindowTitle(QStringLiteral("Brinmora"));
    startStep("AI services", [&] {
        // Made and configured by the first text spoken: with speech-dispatcher not
        // running, making it blocks for up to a second.
        TtsService::instance().setEngine(registry.get<SpeechEngine>(QStringLiteral("text_to_speech")));
        // The engine's backend plugin goes while the application still exists.
        QObject::connect(qApp, &QCoreApplication::aboutToQuit, qApp, [] { TtsService::instance().setEngine(nullptr); });
        // Without an agent backend there is no model to switch to: the switch stays hidden.
        if (AdkClientService::shared()->isEnabled())
            g_context.set<AgentModels>(AdkClientService::shared());
        g_context.set<ExplanationGenerator>(std::make_shared<AiServiceExplanationGenerator>());
        g_context.set<LabGenerator>(std::make_shared<AiServiceLabGenerator>(g_context));
    });
    startStep("labs", [] {
        PageTargets::of(g_context).labTerminal = [](const PracticalLabQuestion &lab, int minutes) -> QWidget * {
            return new LabTerminalScreen(g_context, lab, minutes);
        };
    });
    startStep("dashboard screens", [] {
        auto targets = std::make_shared<DashboardTargets>();
        targets->labHub = [] { return new LabHubScreen(g_context); };
        targets->wrongQuestionsReview = [] { return new WrongQuestionsReviewScreen(g_context); };
        targets->ragTutor = [] { return new RagTutorScreen(g_context); };
        g_context.set<DashboardTargets>(targets);
        PageTargets &pages = PageTargets::of(g_context);
        pages.notesList = [] { return new NotesListScreen(g_context); };
        pages.webPage = [](const QUrl &url, const QString &title, const std::optional<AppUser> &user) -> QWidget * {
            return new AppWebViewScreen(g_context, url, title, user);
        };
        registerAdminScreens(g_context);
        registerAiScreens(g_context);
    });
    startStep("advertising", [] {
        // One app-open advertisement ready, and offered each time the app comes back.
        spawn(AdService::instance().loadAppOpenAd(std::nullopt), QStringLiteral("AdService.loadAppOpenAd"));
        QObject::connect(qApp, &QGuiApplication::applicationStateChanged, qApp, [](Qt::ApplicationState state) {
            if (state != Qt::ApplicationActive)
                return;
            const AuthService *accounts = AuthService::instance();
            AdService::instance().showAppOpenAdIfAvailable(accounts ? accounts->currentAppUser() : std::nullopt);
        });
    });
    startStep("shared objects", [] {
        g_context.set<DatabaseService>(std::make_shared<DatabaseService>());
        g_context.set<PowerSyncService>(PowerSyncService::shared());
        QObject::connect(qApp, &QCoreApplication::aboutToQuit, qApp, [] {
            g_context.remove<DatabaseService>();
            g_context.remove<PowerSyncService>();
        });
    });

    // The first page measures text: the font configuration must be there (and read once).
    FontConfigWarmUp::wait();
    auto *navigator = new PageNavigator;
    auto *boundary = new GlobalErrorBoundary(navigator);
    window.setCentralWidget(boundary);
    g_context.setNavigator(navigator);
    g_context.setSnackBarHost(boundary);
    // Closing asks while a notebook change could not be saved.
    new NotebookClosePrompt(navigator);
    // The access gate is the first page; the blocker covers it and whatever is pushed over it.
    navigator->push([navigator] {
        return new AuthWrapper(g_context, [](AppContext &context) { return new DashboardScreen(context); }, navigator->pageHost());
    });
    ObscuredBlockerScreen::cover(&window, navigator);
    co_return;
}

} // namespace

QCoro::Task<void> SimtrialApp::run(PluginRegistry &registry, QMainWindow &window)
{
    co_await ensureBinding(registry);
    co_await startLocalization();
    co_await startOnDeviceModel();
    co_await startCloudApp(registry);
    co_await installErrorHooks();
    co_await startHostedPostgres();
    co_await registerFirstFrameTask();
    co_await buildRoot(registry, window);
}
