/*
 * Exercises the static ErrorReportService and the CrashReports stores behind it against fakes: an
 * in-memory secure store, a manual clock, a temporary folder, and local HTTP and SNTP servers. The
 * service tests build a set of dependencies, pass it to configure(), usually call init(), then
 * drive the service and read its state, the captured console, the requests that arrived or the
 * files written. The configuration is shared by the whole process, so cleanup() has to replace it
 * before the clock it points to is destroyed. Two tests talk to the stores directly, without the
 * service.
 */
#include "core/secure_store.h"
#include "platform/crash_reports.h"
#include "platform/network_time.h"
#include "services/error_report_service.h"
#include "shell_test_util.h"
#include "support/console_capture.h"
#include "support/fake_peer.h"
#include "support/fake_sntp_server.h"
#include "support/test_main.h"
#include "support/wait_for.h"
#include "widgets/error_dialog.h"

#include <QDir>
#include <QPushButton>
#include <QTemporaryDir>
#include <QTest>

using namespace std::chrono_literals;

using namespace ShellTest;

namespace {
// Keeps the object's own iteration order and does not sort, so comparing the result with a literal
// list checks the order of the keys as well as their presence.
QStringList keysOf(const Json &object)
{
    QStringList keys;
    for (const auto &[key, value] : object.items())
        keys << toQString(key);
    return keys;
}

// Returns bare file names sorted by name. A folder that does not exist gives an empty list, just
// like a folder without a match.
QStringList reportFiles(const QString &folder, const QString &pattern)
{
    return QDir(folder).entryList({pattern}, QDir::Files, QDir::Name);
}
} // namespace

// Qt Test calls init() and cleanup() around each test function and around each data row, so rows
// share neither stored values nor report files.
class ErrorReportTest : public QObject {
    Q_OBJECT
private:
    std::unique_ptr<ShellState> m_state;
    std::unique_ptr<QTemporaryDir> m_dir;
    // Handed to the service as a raw pointer. It stays alive after cleanup() until the next init()
    // replaces it, by which time the service has been given an empty configuration.
    std::shared_ptr<MemorySecureStore> m_store;
    std::unique_ptr<ManualClock> m_clock;
    std::optional<AppUser> m_user;

    // A silent time server: the metadata falls back to the device time quickly.
    ErrorReportService::Dependencies dependencies(std::shared_ptr<CrashReports> reports)
    {
        ErrorReportService::Dependencies d;
        d.reports = std::move(reports);
        // Reads m_user at the time of the call, so a test may set the user after configure() and
        // the service still sees it.
        d.currentUser = [this] { return m_user; };
        d.store = m_store.get();
        d.networkTime = std::make_shared<NetworkTime>(QString(), NetworkTime::kDefaultPort, m_clock.get());
        // One clock serves as time source, sleeper and network time clock, so a time the service
        // reports can be compared exactly with m_clock->now(). The fixture keeps ownership.
        d.clock = m_clock.get();
        d.sleeper = m_clock.get();
        d.appVersion = QStringLiteral("1.0.0+7");
        return d;
    }

private Q_SLOTS:
    void init()
    {
        m_state = std::make_unique<ShellState>();
        m_dir = std::make_unique<QTemporaryDir>();
        m_store = std::make_shared<MemorySecureStore>();
        m_clock = std::make_unique<ManualClock>();
        m_clock->setAutoAdvance(true);
        m_user.reset();
    }
    void cleanup()
    {
        // The service would otherwise keep raw pointers to the clock and store of a finished test.
        // This has to come before m_clock.reset().
        ErrorReportService::configure({});
        m_clock.reset();
        m_state.reset();
    }

    void databaseLabels_data()
    {
        QTest::addColumn<std::optional<QString>>("examId");
        QTest::addColumn<QString>("label");
        QTest::newRow("none") << std::optional<QString>() << QStringLiteral("Firebase RealtimeDatabase");
        // The id contains both "mongodb" and "powersync". The expected label shows that the
        // powersync test has to win, so swapping the two checks in the service would break this
        // row.
        QTest::newRow("powersync first") << std::optional(QStringLiteral("mongodb-powersync-ccna")) << QStringLiteral("PowerSync DB");
        QTest::newRow("mongodb") << std::optional(QStringLiteral("mongodb-ccna")) << QStringLiteral("Mongo DB");
        QTest::newRow("supabase") << std::optional(QStringLiteral("supabase-ccna")) << QStringLiteral("Supabase DB");
        // An id with no known marker gets the same label as no id at all.
        QTest::newRow("plain") << std::optional(QStringLiteral("cisco-200-301")) << QStringLiteral("Firebase RealtimeDatabase");
    }
    void databaseLabels()
    {
        QFETCH(std::optional<QString>, examId);
        QFETCH(QString, label);
        QCOMPARE(ErrorReportService::_getActiveDatabaseType(examId), label);
    }

    void shakeFlag_data()
    {
        QTest::addColumn<std::optional<QString>>("stored");
        QTest::addColumn<bool>("enabled");
        // Shaking is on by default: a missing value counts as enabled, and only the exact
        // lower-case text "false" turns it off. "False" therefore leaves it on.
        QTest::newRow("missing") << std::optional<QString>() << true;
        QTest::newRow("false") << std::optional(QStringLiteral("false")) << false;
        QTest::newRow("False") << std::optional(QStringLiteral("False")) << true;
    }
    void shakeFlag()
    {
        QFETCH(std::optional<QString>, stored);
        QFETCH(bool, enabled);
        // The "missing" row writes nothing, so the key is really absent and not just empty. The
        // write has to finish before init(), since the flag is checked straight after it.
        if (stored)
            Test::waitFor(m_store->write(QStringLiteral("admin_shake_enabled"), *stored));
        ErrorReportService::configure(dependencies(std::make_shared<LocalCrashReports>(m_dir->path())));
        // Capturing starts before init() because the lines checked below are printed while it
        // runs.
        ConsoleCapture console;
        Test::waitFor(ErrorReportService::init());
        QCOMPARE(ErrorReportService::isShakeEnabled(), enabled);
        // value(0) gives an empty string when no line matched, so a missing message fails the
        // comparison instead of reading past the end of the list.
        QCOMPARE(console.matching(QStringLiteral("🔑 [Shake] Shake on shake device event set to: ")).value(0),
                 QStringLiteral("🔑 [Shake] Shake on shake device event set to: ") + (enabled ? "true" : "false"));
        QVERIFY(!console.matching(QStringLiteral("Shake SDK initialized successfully.")).isEmpty());
    }

    void formFollowsTheRole()
    {
        ErrorReportService::configure(dependencies(std::make_shared<LocalCrashReports>(m_dir->path())));
        Test::waitFor(ErrorReportService::init());
        // Started in the non-administrator shape.
        QVERIFY(!ErrorReportService::formComponents()->contains(QStringLiteral("attachments")));
        QVERIFY(!ErrorReportService::formComponents()->contains(QStringLiteral("inspect")));
        // Taken after init(), so that the later checks count only the writes caused by role
        // changes, however many the start itself needed.
        const int writes = ErrorReportService::formWriteCount();

        ConsoleCapture console;
        Test::waitFor(ErrorReportService::registerShakeUser(user(UserRole::admin, QStringLiteral("boss@example.com"))));
        // Counts the components instead of testing for presence, so adding one twice would fail
        // too.
        QCOMPARE(ErrorReportService::formComponents()->count(QStringLiteral("attachments")), 1);
        QCOMPARE(ErrorReportService::formComponents()->count(QStringLiteral("inspect")), 1);
        QCOMPARE(ErrorReportService::formWriteCount(), writes + 1);
        QCOMPARE(ErrorReportService::registeredUser()["metadata"]["role"], "Administrator");
        QCOMPARE(console.matching(QStringLiteral("🔑 [Shake] User registered: uid-1 (Administrator)")).size(), 1);
        // The form already has the administrator's shape, so asking for it again must not write
        // it. The count stays at writes + 1.
        Test::waitFor(ErrorReportService::configureShakeFormForRole(UserRole::admin));
        QCOMPARE(ErrorReportService::formWriteCount(), writes + 1);
        // One message comes from the registration and one from the direct call: the line is
        // printed even when the form needed no write.
        QCOMPARE(console.matching(QStringLiteral("restored for Admin user")).size(), 2);

        // No role is treated like a non-administrator: the attachments go again, which costs one
        // more write and brings the count to writes + 2.
        Test::waitFor(ErrorReportService::configureShakeFormForRole(std::nullopt));
        QVERIFY(!ErrorReportService::formComponents()->contains(QStringLiteral("attachments")));
        QCOMPARE(ErrorReportService::formWriteCount(), writes + 2);

        // This user is built without an e-mail address, and the metadata then holds the text
        // "unknown" instead of null or a missing key.
        Test::waitFor(ErrorReportService::registerShakeUser(user(UserRole::guest)));
        QCOMPARE(ErrorReportService::registeredUser()["metadata"]["email"], "unknown");
        Test::waitFor(ErrorReportService::unregisterShakeUser());
        QVERIFY(ErrorReportService::registeredUser().is_null());
    }

    void metadataInOrderWithTimeFallback()
    {
        FakeSntpServer silent;
        silent.setMode(FakeSntpServer::Mode::Silent);
        // Kept in a variable because the second half reuses it, changing only the time source.
        auto d = dependencies(std::make_shared<LocalCrashReports>(m_dir->path()));
        d.networkTime = std::make_shared<NetworkTime>(QStringLiteral("127.0.0.1"), silent.port(), m_clock.get());
        d.networkTimeLimit = 300ms;
        ErrorReportService::configure(d);
        Test::waitFor(ErrorReportService::init());
        ConsoleCapture console;
        Test::waitFor(ErrorReportService::updateMetadata(QStringLiteral("supabase-x"), QStringLiteral("q7"),
                                                         QStringLiteral("7"), QStringLiteral("ann@example.com")));
        const Json metadata = ErrorReportService::metadata();
        // The list comparison fixes the order of the eight keys, with the four optional ones
        // first.
        QCOMPARE(keysOf(metadata), (QStringList{"user_email", "exam_id", "question_id", "question_number", "server_time",
                                                "device_info", "app_version", "active_database"}));
        // The suffix marks a time that did not come from the server. The comparison needs the
        // clock to read the same now as when the fallback was taken.
        QCOMPARE(toQString(metadata["server_time"]),
                 m_clock->now().toString(Qt::ISODateWithMs) + QStringLiteral(" (Fallback to Device Time)"));
        QCOMPARE(metadata["device_info"], "Unknown Device");
        QCOMPARE(metadata["app_version"], "1.0.0+7");
        // The label is derived from the exam id passed above: "supabase-x" selects the Supabase
        // one.
        QCOMPARE(metadata["active_database"], "Supabase DB");
        QCOMPARE(console.matching(QStringLiteral("NTP Server Time fetch timeout, fallback to device time: ")).size(), 1);

        // A server that answers gives its time; optional keys given as none stay out.
        FakeSntpServer server;
        // Five seconds ahead of the device clock, so the two sources cannot be confused: with the
        // clock at 12:00:00.000 the metadata must say 12:00:05.000, without a suffix.
        server.setServerTime([this] { return m_clock->msecsSinceEpoch() + 5000; });
        d.networkTime = std::make_shared<NetworkTime>(QStringLiteral("127.0.0.1"), server.port(), m_clock.get());
        ErrorReportService::configure(d);
        Test::waitFor(ErrorReportService::init());
        Test::waitFor(ErrorReportService::updateMetadata(std::nullopt, std::nullopt, std::nullopt, std::nullopt));
        // The exact key list also shows that the exam, question and e-mail values of the first
        // update do not survive into this one.
        QCOMPARE(keysOf(ErrorReportService::metadata()),
                 (QStringList{"server_time", "device_info", "app_version", "active_database"}));
        QCOMPARE(toQString(ErrorReportService::metadata()["server_time"]),
                 m_clock->now().addMSecs(5000).toString(Qt::ISODateWithMs));
    }

    void silentReportReachesTheEndpoints()
    {
        FakePeer peer;
        peer.on("POST", QStringLiteral("/crash"), FakeResponse::json(Json::object()));
        peer.on("POST", QStringLiteral("/bug"), FakeResponse::json(Json::object()));
        // The local store writes to m_dir, where reports go if an endpoint fails. The last check
        // of this test relies on that folder staying empty.
        auto reports = std::make_shared<EndpointCrashReports>(
            EndpointCrashReports::Config{peer.url(QStringLiteral("/crash")), peer.url(QStringLiteral("/bug")), QStringLiteral("k-55")},
            std::make_shared<LocalCrashReports>(m_dir->path()));
        ErrorReportService::configure(dependencies(reports));
        Test::waitFor(ErrorReportService::init());
        ConsoleCapture console;
        // The text carries a token in its query string, and no stack is given. One call has to
        // produce both a crash record and a bug report, each without the token's value.
        Test::waitFor(ErrorReportService::reportExceptionSilently(QStringLiteral("GET /x?token=s3cret failed"), std::nullopt,
                                                                  QStringLiteral("Crashlytics Activation Trigger")));
        QCOMPARE(console.matching(QStringLiteral("Silent error reported to Crashlytics & Shake.")).size(), 1);

        const auto crash = peer.requests("POST", QStringLiteral("/crash"));
        QCOMPARE(crash.size(), 1);
        const Json record = crash.first().json();
        QCOMPARE(record["type"], "crash");
        QCOMPARE(record["reason"], "Crashlytics Activation Trigger");
        // A missing stack is null in the crash record, while the bug report below spells it out as
        // "No stacktrace".
        QVERIFY(record["stack"].is_null());
        QVERIFY(!toQString(record["error"]).contains(QStringLiteral("s3cret")));

        const auto silent = peer.requests("POST", QStringLiteral("/bug"));
        QCOMPARE(silent.size(), 1);
        QCOMPARE(silent.first().header("X-Api-Key"), QByteArray("k-55"));
        const Json body = silent.first().json();
        QCOMPARE(body["type"], "silent_report");
        const QString description = toQString(body["description"]);
        // The path and the parameter's name must survive, so only the value after "token=" may be
        // replaced.
        QVERIFY(description.startsWith(QStringLiteral("Silent Exception Report:\nGET /x?token=")));
        QVERIFY(!description.contains(QStringLiteral("s3cret")));
        QVERIFY(description.endsWith(QStringLiteral("\n\nContext:\nCrashlytics Activation Trigger\n\nStack:\nNo stacktrace")));
        QVERIFY(reportFiles(m_dir->path(), QStringLiteral("*")).isEmpty());
    }

    void reportsWithoutAnEndpointBecomeFiles_data()
    {
        QTest::addColumn<int>("endpoint"); // 0: none configured, 1: answers 500, 2: silent
        QTest::newRow("no settings") << 0;
        QTest::newRow("500") << 1;
        QTest::newRow("silent") << 2;
    }
    void reportsWithoutAnEndpointBecomeFiles()
    {
        QFETCH(int, endpoint);
        FakePeer peer;
        // With endpoint 0 this route is set up too, but nothing is pointed at it.
        peer.on("POST", QStringLiteral("/bug"), endpoint == 2 ? FakeResponse::silence() : FakeResponse::text("down", 500));
        // The "reports" folder is not created here, so submit() has to create it before it can
        // write.
        auto local = std::make_shared<LocalCrashReports>(m_dir->path() + QStringLiteral("/reports"));
        std::shared_ptr<CrashReports> reports = local;
        // Cases 1 and 2 wrap the local store, so they pass only if the endpoint store hands over a
        // report it could not deliver. Case 0 uses the local store alone.
        if (endpoint != 0)
            reports = std::make_shared<EndpointCrashReports>(
                EndpointCrashReports::Config{QUrl(), peer.url(QStringLiteral("/bug")), QString()}, local);
        const Json report = {{"type", "bug_report"}, {"description", "d"}};
        const auto receipt = Test::waitFor(reports->submit(CrashReports::Kind::BugReport, report, QByteArray("\x89PNG")));
        QVERIFY(!receipt.sent);
        QVERIFY(receipt.localPath.endsWith(QStringLiteral(".json")));
        QFile file(receipt.localPath);
        QVERIFY(file.open(QIODevice::ReadOnly));
        // The file holds exactly the submitted object, with nothing added or dropped.
        QCOMPARE(parseJson(file.readAll()), report);
        // Dropping the five characters of ".json" leaves the base name, so "a.json" is expected
        // beside "a.png". The attachment is found through the report's name.
        QVERIFY(QFile::exists(receipt.localPath.chopped(5) + QStringLiteral(".png")));
    }

    void unwritableFolderFails()
    {
        // A plain file stands where a parent folder is needed, so creating the folder fails
        // without relying on permissions, which a privileged user could bypass.
        QFile blocker(m_dir->path() + QStringLiteral("/file"));
        QVERIFY(blocker.open(QIODevice::WriteOnly));
        LocalCrashReports reports(blocker.fileName() + QStringLiteral("/reports"));
        QVERIFY_THROWS_EXCEPTION(AppError, Test::waitFor(reports.submit(CrashReports::Kind::Crash, Json::object())));
    }

    // Nothing started: each operation prints its own failure, the crash record still goes
    // out, and a non-administrator ends with protection on.
    void unstartedReporterFailsSoftly()
    {
        ErrorReportService::configure(dependencies(std::make_shared<LocalCrashReports>(m_dir->path())));
        // Set after configure(), which works because the currentUser callback looks at m_user on
        // each call.
        m_user = user(UserRole::pending);
        ConsoleCapture console;
        Test::waitFor(ErrorReportService::registerShakeUser(*m_user));
        Test::waitFor(ErrorReportService::unregisterShakeUser());
        Test::waitFor(ErrorReportService::updateMetadata(std::nullopt, std::nullopt, std::nullopt, std::nullopt));
        Test::waitFor(ErrorReportService::reportExceptionSilently(QStringLiteral("e"), QStringLiteral("#0 main"), QStringLiteral("c")));
        Test::waitFor(ErrorReportService::captureAndSend(QStringLiteral("User feedback from Exam Screen")));
        // The last message has no direct call in this test: role configuration runs as part of one
        // of the operations above. On failure QVERIFY2 prints the text that was not found.
        for (const char *text : {"Failed to register Shake user: ", "Failed to unregister Shake user: ",
                                 "Failed to update Shake metadata: ", "Failed to send silent report: ",
                                 "Error reporting failed: ", "Failed to configure Shake form for role: "})
            QVERIFY2(!console.matching(QString::fromUtf8(text)).isEmpty(), text);
        // Exactly one crash file, although two reporting calls ran: the silent report leaves its
        // crash record even though its other half failed.
        QCOMPARE(reportFiles(m_dir->path(), QStringLiteral("crash-*.json")).size(), 1);
        QVERIFY(reportFiles(m_dir->path(), QStringLiteral("silent_report-*")).isEmpty());
        QVERIFY(SecureScreenService::isProtected());
        QVERIFY(!ErrorReportService::openForm());
    }

    void errorDialogActions_data()
    {
        QTest::addColumn<bool>("withRetry");
        QTest::addColumn<QStringList>("buttons");
        // Object names in the order findChildren() returns them. An empty callback must leave out
        // the retry button altogether, not just disable it.
        QTest::newRow("three") << false << QStringList{"close", "copy_error_tw", "report_now"};
        QTest::newRow("four") << true << QStringList{"close", "copy_error_tw", "report_now", "retry_tw"};
    }
    void errorDialogActions()
    {
        QFETCH(bool, withRetry);
        QFETCH(QStringList, buttons);
        QWidget screen;
        screen.resize(600, 400);
        screen.show();
        int retried = 0;
        ErrorReportService::showErrorDialog(&screen, QStringLiteral("Sync failed"), QStringLiteral("detail"),
                                            withRetry ? std::function<void()>([&] { ++retried; }) : std::function<void()>());
        // The pointer turns null if the dialog deletes itself on closing, so the checks after the
        // click or key accept a deleted dialog as well as a hidden one.
        QPointer<ErrorDialog> dialog = screen.findChild<ErrorDialog *>();
        QVERIFY(dialog && dialog->isVisible());
        QStringList names;
        for (auto *button : dialog->findChildren<QPushButton *>())
            names << button->objectName();
        QCOMPARE(names, buttons);
        if (withRetry) {
            // One click must both run the callback, exactly once, and close the dialog.
            QTest::mouseClick(dialog->findChild<QPushButton *>(QStringLiteral("retry_tw")), Qt::LeftButton);
            QCOMPARE(retried, 1);
            QVERIFY(!dialog || !dialog->isVisible());
        } else {
            // Esc stands for a tap outside.
            QTest::keyClick(dialog, Qt::Key_Escape);
            QVERIFY(!dialog || !dialog->isVisible());
        }
    }
};

// The moc output is included after this line because the Q_OBJECT class is defined in a .cpp file
// and not in a header.
SIMTRIAL_TEST_SUITE(ErrorReportTest);
#include "error_report_test.moc"
