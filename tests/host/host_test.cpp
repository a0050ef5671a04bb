/*
 * Tests the host program from plugin registration to a running root window. Most tests fill a
 * PluginRegistry, either with the generated plugins or with a few chosen ones; the start-up tests
 * then pass it with a MainWindow to SimtrialApp::run and look at the window, the context and the
 * console. Others send an event to an object that throws, to see the application object turn the
 * exception into a report. Hooks, Supabase clients and the translation directory are static state,
 * so tests that change them put them back.
 */
#include "app_delegate.h"
#include "main.h"
#include "main_window.h"
#include "plugin_registration.h"
#include "platform/url_launcher.h"
#include "platform/wake_lock.h"
#include "platform/plugin_registry.h"
#include "platform/file_picker.h"
#include "platform/share_sheet.h"
#include "build_settings.h"
#include "platform/app_version.h"
#include "platform/crash_reports.h"
#include "platform/web_view.h"
#include "platform/realtime_database/local_realtime_database.h"
#include "platform/realtime_database/realtime_database.h"
#include "platform/speech/speech_engine.h"
#include "repositories/repository_factory.h"
#include "support/temp_home.h"
#include "support/wait_for.h"
#include "support/console_capture.h"
#include "support/test_main.h"

#include "core/async.h"
#include "core/localization.h"
#include "core/secure_store.h"
#include "core/silent_report.h"
#include "core/ui/app_context.h"
#include "core/ui/page_navigator.h"
#include "platform/supabase_client.h"
#include "services/error_report_service.h"
#include "services/question_generators.h"
#include "services/supabase_service.h"
#include "widgets/global_error_boundary.h"

#include <QMainWindow>
#include <QCoroTimer>
#include <QTemporaryDir>
#include <QTest>

// This program runs under the host's own application class, so its last net is tested.
std::unique_ptr<QApplication> createTestApplication(int &argc, char **argv)
{
    // QApplication keeps a reference to argc, so the count is passed on by reference, and both
    // arguments must outlive the object returned here.
    return std::make_unique<AppDelegate>(argc, argv);
}

namespace {
// Keeps what start-up reports instead of writing files.
class RecordingCrashReports : public CrashReports {
public:
    // Accepts every report and drops the attachment. Crash and silent reports go into the same
    // list in order of arrival.
    QCoro::Task<Receipt> submit(Kind kind, Json report, QByteArray) override
    {
        records.push_back({kind, std::move(report)});
        co_return Receipt{true, {}};
    }
    // Leaves out the silent records. A crash report without a reason still counts, as an empty
    // string.
    QStringList crashReasons() const
    {
        QStringList reasons;
        for (const auto &[kind, report] : records)
            if (kind == Kind::Crash)
                reasons << toQString(report.value("reason", std::string()));
        return reasons;
    }
    std::vector<std::pair<Kind, Json>> records;
};

// A keyring that cannot be opened.
class FailingSecureStore : public MemorySecureStore {
public:
    // Only reading fails; everything else is inherited from the memory store. The unreached
    // co_return keeps this a coroutine, so the error appears when the read is awaited.
    QCoro::Task<std::optional<QString>> read(QString) override
    {
        throw AppError(QStringLiteral("store locked"));
        co_return std::nullopt;
    }
};

// Names the start-up step that a data row expects to fail.
enum class FailingStep { Localization, OnDeviceModel, CloudApp, HostedPostgres };

QCoro::Task<void> failLater()
{
    // Even a sleep of zero suspends the coroutine until the event loop runs, so the exception is
    // thrown after the caller has moved on.
    co_await QCoro::sleepFor(std::chrono::milliseconds(0));
    throw StateError(QStringLiteral("async boom"));
}

class Thrower : public QObject {
public:
    // Throws only for QEvent::User, so other events sent to the object are handled as usual.
    bool event(QEvent *e) override
    {
        if (e->type() == QEvent::User)
            throw StateError(QStringLiteral("boom from a handler"));
        return QObject::event(e);
    }
};
} // namespace

// Lets QTest keep the enum in a data column. It has to stand outside the unnamed namespace,
// because the macro specialises a Qt template at global scope.
Q_DECLARE_METATYPE(FailingStep)

class HostTest : public QObject {
    Q_OBJECT
private Q_SLOTS:
    void registersEveryPluginInOrder()
    {
        PluginRegistry registry;
        RegisterGeneratedPlugins(registry);
        const auto &entries = registry.registrations();
        QCOMPARE(int(entries.size()), 29);
        QStringList keys;
        for (const auto &e : entries)
            keys << e.key;
        QCOMPARE(keys, pluginKeysInOrder());
        // These positions count from 0 and do not depend on pluginKeysInOrder(), so a shift made
        // in both lists alike still shows.
        QCOMPARE(keys.indexOf(QStringLiteral("on_device_model")), 10);
        QCOMPARE(keys.indexOf(QStringLiteral("sync_engine")), 18);
    }

    void registrarOnlyEntriesLeaveNoHandler()
    {
        PluginRegistry registry;
        RegisterGeneratedPlugins(registry);
        // These keys have an entry in the registry but no service behind it, so find() succeeds
        // while isAvailable() says no.
        for (const char *key : {"on_device_model", "sync_engine"}) {
            const auto *entry = registry.find(QString::fromLatin1(key));
            QVERIFY(entry);
            QVERIFY(entry->registrarOnly);
            QVERIFY(!entry->service);
            QVERIFY(!registry.isAvailable(QString::fromLatin1(key)));
        }
    }

    void missingFacilitiesFailLikeAMissingHandler()
    {
        PluginRegistry registry;
        RegisterGeneratedPlugins(registry);
        // Unlike a registrar-only entry, this key does hold an object, yet the registry does not
        // count it as available.
        auto player = registry.get<UnavailableService>(QStringLiteral("video_player"));
        QVERIFY(player);
        QVERIFY(!registry.isAvailable(QStringLiteral("video_player")));
        try {
            // The call must throw. The method name "create" and the key "video_player" both come
            // back in the message.
            player->invoke(QStringLiteral("create"));
            QFAIL("no failure");
        } catch (const MissingPluginException &e) {
            QCOMPARE(e.message(),
                     QStringLiteral("MissingPluginException(No implementation found for method create on channel video_player)"));
        }
        // Asking for a real interface under the same key fails with the same exception type,
        // although the key is registered.
        QVERIFY_THROWS_EXCEPTION(MissingPluginException,
                                 registry.require<SecureStore>(QStringLiteral("video_player"), QStringLiteral("read")));
    }

    void realLayersAreRegistered()
    {
        PluginRegistry registry;
        RegisterGeneratedPlugins(registry);
        QVERIFY(registry.get<SecureStore>(QStringLiteral("secure_store")));
        QVERIFY(registry.isAvailable(QStringLiteral("preferences")));
        QVERIFY(registry.isAvailable(QStringLiteral("remote_settings")));
        QVERIFY(registry.get<RealtimeDatabase>(QStringLiteral("realtime_database")));
        QVERIFY(registry.get<SpeechEngine>(QStringLiteral("text_to_speech")));
        QVERIFY(registry.get<ShareSheet>(QStringLiteral("share")));
        QVERIFY(registry.get<FilePicker>(QStringLiteral("file_picker")));
        QVERIFY(registry.get<UrlLauncher>(QStringLiteral("url_launcher")));
        QVERIFY(registry.get<WakeLock>(QStringLiteral("wake_lock")));
        // For these keys only availability is checked; the typed get() calls also prove that the
        // service has the right interface.
        for (const char *key : {"accounts", "google_sign_in", "device_auth", "crash_reports", "app_version", "web_view"})
            QVERIFY2(registry.isAvailable(QString::fromLatin1(key)), key);
        // Only the app program links the web engine: here the page is the plain stand-in.
        auto web = registry.get<WebViewFactory>(QStringLiteral("web_view"));
        QVERIFY(std::dynamic_pointer_cast<PlainWebViewFactory>(web));
        QVERIFY(registry.get<CrashReports>(QStringLiteral("crash_reports")));
        // The two literals join into one before the build number is added: a version of 1.2.3 with
        // build 45 would read 1.2.3+45.
        QCOMPARE(registry.get<AppVersion>(QStringLiteral("app_version"))->text(),
                 QStringLiteral(SIMTRIAL_VERSION "+") + QString::fromUtf8(BuildSettings::appBuildNumber));
        // Asking under the wrong interface finds nothing rather than a bad cast.
        QVERIFY(!registry.get<UnavailableService>(QStringLiteral("secure_store")));
    }

    void lastNetTurnsAThrowingHandlerIntoASilentReport()
    {
        QStringList reports;
        SilentReport::setHook([&](const QString &error, const QString &) { reports << error; });
        Thrower thrower;
        QEvent event(QEvent::User);
        // sendEvent delivers at once through the application object, so the exception has to be
        // caught there or it would come out of this call.
        QCoreApplication::sendEvent(&thrower, &event);
        // Emptied before the comparison, because a failed QCOMPARE returns at once and would leave
        // a hook that refers to a destroyed list.
        SilentReport::setHook({});
        QCOMPARE(reports, QStringList{QStringLiteral("boom from a handler")});
    }

    void entryPointBuildsTheRootInsideTheWindow()
    {
        ConsoleCapture console;
        PluginRegistry registry;
        // The secure store is the only plugin here, so start-up has to cope without the others.
        registry.registerPlugin<SecureStore>(QStringLiteral("secure_store"), std::make_shared<MemorySecureStore>());
        MainWindow window;
        Test::waitFor(SimtrialApp::run(registry, window));
        auto *navigator = window.findChild<PageNavigator *>(QStringLiteral("page_navigator"));
        QVERIFY(navigator);
        // The navigator in the context and the one in the window must be the same object, or pages
        // pushed through the context would not appear.
        QCOMPARE(SimtrialApp::context().navigator(), navigator);
        QVERIFY(window.findChild<QWidget *>(QStringLiteral("auth_wrapper")));
        QVERIFY(window.findChild<QWidget *>(QStringLiteral("obscured_blocker_screen")));
        QCOMPARE(window.size(), MainWindow::defaultSize());
        QVERIFY(!window.windowTitle().isEmpty());
        // The question editor's AI actions show only with these.
        QVERIFY(SimtrialApp::context().has<ExplanationGenerator>());
        QVERIFY(SimtrialApp::context().has<LabGenerator>());
    }

    // With no cloud configured, the entry point serves the bundled sample bank through
    // the question backends.
    void entryPointWiresQuestionDataToTheLocalDatabase()
    {
        TempHome home;
        ConsoleCapture console;
        PluginRegistry registry;
        registry.registerPlugin<SecureStore>(QStringLiteral("secure_store"), std::make_shared<MemorySecureStore>());
        registry.registerPlugin<RealtimeDatabase>(QStringLiteral("realtime_database"),
                                                  std::make_shared<LocalRealtimeDatabase>());
        MainWindow window;
        Test::waitFor(SimtrialApp::run(registry, window));
        auto repository = RepositoryFactory::shared().getRepository(QStringLiteral("cisco-200-301"));
        QVERIFY(repository);
        const QStringList keys = Test::waitFor(repository->getQuestionKeys(QStringLiteral("cisco-200-301")));
        // Besides showing that the bank was loaded, this makes sure that keys.first() below has an
        // element to return.
        QVERIFY2(keys.size() >= 30, qPrintable(keys.join(QLatin1Char(','))));
        const auto first = Test::waitFor(repository->getQuestion(keys.first(), QStringLiteral("cisco-200-301")));
        QVERIFY(first);
        QVERIFY(!first->explanation.isEmpty());
    }

    // Every step that fails prints its line once; start-up goes on and the root appears.
    void failingStartUpStepPrintsAndGoesOn_data()
    {
        QTest::addColumn<FailingStep>("step");
        QTest::addColumn<QString>("line");
        QTest::newRow("localization") << FailingStep::Localization << QStringLiteral("Localization setup error: Translations not loaded");
        // Nothing is broken on purpose for this row: the registry simply has no on-device model.
        // The expected text stops before the reason, since matching() also finds longer lines.
        QTest::newRow("on-device model") << FailingStep::OnDeviceModel
                                         << QStringLiteral("🧠 Failed to initialize Google AI Edge Gemma: ");
        QTest::newRow("cloud app") << FailingStep::CloudApp
                                   << QStringLiteral("Firebase Initialization Error: No realtime database");
        QTest::newRow("hosted Postgres") << FailingStep::HostedPostgres
                                         << QStringLiteral("Supabase Initialization Error: store locked");
    }
    void failingStartUpStepPrintsAndGoesOn()
    {
        QFETCH(FailingStep, step);
        QFETCH(QString, line);
        TempHome home;
        ConsoleCapture console;
        // An empty directory, so the localization row finds no translations in it.
        QTemporaryDir noTranslations;
        PluginRegistry registry;
        std::shared_ptr<SecureStore> store = std::make_shared<MemorySecureStore>();
        if (step == FailingStep::Localization)
            Localization::setDefaultDirectory(noTranslations.path());
        // The client gets a bare pointer to the failing store, which the local shared pointer
        // keeps alive until the clients are cleared after start-up.
        if (step == FailingStep::HostedPostgres) {
            store = std::make_shared<FailingSecureStore>();
            SupabaseService::setClients(
                std::make_shared<SupabaseClient>(SupabaseProject{QStringLiteral("A"), QStringLiteral("http://127.0.0.1:9"),
                                                                 QStringLiteral("anon")},
                                                 nullptr, store.get()),
                nullptr);
        }
        registry.registerPlugin<SecureStore>(QStringLiteral("secure_store"), store);
        // The cloud row fails because the database is left out; the other rows get a local one.
        if (step != FailingStep::CloudApp)
            registry.registerPlugin<RealtimeDatabase>(QStringLiteral("realtime_database"),
                                                      std::make_shared<LocalRealtimeDatabase>());
        MainWindow window;
        Test::waitFor(SimtrialApp::run(registry, window));
        // The shared state is put back before the checks, because a failing check leaves the
        // function. The translations are loaded again since the localization row ran without them.
        Localization::setDefaultDirectory({});
        Localization::instance().load();
        SupabaseService::setClients(nullptr, nullptr);

        QCOMPARE(console.matching(line).size(), 1);
        // The error boundary is the root of the window, so finding it shows that start-up reached
        // its end despite the failed step.
        QVERIFY(qobject_cast<GlobalErrorBoundary *>(window.centralWidget()));
        QVERIFY(window.findChild<QWidget *>(QStringLiteral("auth_wrapper")));
        QCOMPARE(window.windowTitle(), QStringLiteral("Brinmora"));
    }

    // After start-up, a framework error and an asynchronous one each become one silent
    // report under its own context; the asynchronous one is not printed as well.
    void errorHooksReportOnceUnderTheirContexts()
    {
        ConsoleCapture console;
        // The test keeps its own pointer so that it can read the records after the registry has
        // been given the object.
        auto reports = std::make_shared<RecordingCrashReports>();
        PluginRegistry registry;
        registry.registerPlugin<SecureStore>(QStringLiteral("secure_store"), std::make_shared<MemorySecureStore>());
        registry.registerPlugin<CrashReports>(QStringLiteral("crash_reports"), reports);
        MainWindow window;
        Test::waitFor(SimtrialApp::run(registry, window));
        Test::waitFor(ErrorReportService::init());

        Thrower thrower;
        QEvent event(QEvent::User);
        QCoreApplication::sendEvent(&thrower, &event);
        // The name given here is not the one reported: the crash reason expected below is
        // "Asynchronous Platform Error".
        spawn(failLater(), QStringLiteral("HostTest.failLater"));
        // The second error needs the event loop to run, so the count is polled and not compared at
        // once.
        QTRY_COMPARE(reports->crashReasons().size(), 2);
        QTRY_COMPARE(console.matching(QStringLiteral("Silent error reported")).size(), 2);
        // The order is fixed: the handler throws during sendEvent, the coroutine only later from
        // its timer.
        QCOMPARE(reports->crashReasons(), (QStringList{QString::fromLatin1(AppDelegate::frameworkErrorContext),
                                                       QStringLiteral("Asynchronous Platform Error")}));
        int silent = 0;
        for (const auto &[kind, report] : reports->records)
            silent += kind == CrashReports::Kind::Silent;
        // Each error leaves two records, one of kind Crash and one of kind Silent, so two errors
        // give two of each.
        QCOMPARE(silent, 2);
        QCOMPARE(console.matching(QStringLiteral("boom from a handler")).size(), 1);
        QVERIFY(console.matching(QStringLiteral("async boom")).isEmpty());
        SilentReport::setHook({});
    }
};

SIMTRIAL_TEST_SUITE(HostTest);
#include "host_test.moc"
