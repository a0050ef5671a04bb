/*
 * Drives the error dialog and the bug report form with real clicks and keys in a shown window,
 * then reads the report back from a temporary folder. ErrorReportService gets its store, clock,
 * network time and user from the test through configure(), which must run before init() and the
 * first dialog. Results that arrive later are polled with the QTRY macros. A made-up token in the
 * error text is followed to show where it may appear and where it may not.
 */
#include "core/secure_store.h"
#include "core/ui/page_navigator.h"
#include "core/ui/snack_bar.h"
#include "platform/crash_reports.h"
#include "platform/network_time.h"
#include "services/error_report_service.h"
#include "shell_test_util.h"
#include "support/test_main.h"
#include "support/wait_for.h"
#include "widgets/bug_report_form.h"
#include "widgets/error_dialog.h"

#include <QApplication>
#include <QClipboard>
#include <QDir>
#include <QLabel>
#include <QMainWindow>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QTemporaryDir>
#include <QTest>

using namespace ShellTest;

// A signed-in non-administrator meets an error, copies it, reports it with a few
// words of their own, and the report lands as files in the data folder.
class ShellWalkTest : public QObject {
    Q_OBJECT
private Q_SLOTS:
    void reportAnErrorFromTheDialog()
    {
        // Declared before the window, as are the clock and store, so they are destroyed after the
        // widgets that may still use them.
        ShellState state;
        QTemporaryDir data;
        ManualClock clock;
        clock.setAutoAdvance(true);
        MemorySecureStore store;

        QMainWindow window;
        auto *navigator = new PageNavigator(&window);
        window.setCentralWidget(navigator);
        auto *page = new QLabel(QStringLiteral("Practice page"));
        page->setAlignment(Qt::AlignCenter);
        navigator->push(page);
        window.resize(1280, 800);
        window.show();
        QVERIFY(QTest::qWaitForWindowExposed(&window));

        ErrorReportService::Dependencies d;
        d.reports = std::make_shared<LocalCrashReports>(data.path() + QStringLiteral("/reports"));
        d.currentUser = [] { return std::optional(user(UserRole::pending, QStringLiteral("ann@example.com"))); };
        d.store = &store;
        // With an empty host the time lookup fails at once, so the walk needs no server.
        d.networkTime = std::make_shared<NetworkTime>(QString(), NetworkTime::kDefaultPort, &clock);
        d.clock = &clock;
        // One manual clock tells the time and also acts as the sleeper, so both follow the same
        // time.
        d.sleeper = &clock;
        d.appVersion = QStringLiteral("1.0.0+7");
        d.window = [&window] { return &window; };
        ErrorReportService::configure(d);
        Test::waitFor(ErrorReportService::init());
        // Turned on before the report is made so that the end of the walk can check it is still
        // on.
        Test::waitFor(SecureScreenService::preventScreenshots());

        const QString detail = QStringLiteral("Sync failed: GET /v1?token=s3cret");
        ErrorReportService::showErrorDialog(page, QStringLiteral("Could not open the exam"), detail);
        auto *dialog = window.findChild<ErrorDialog *>();
        QVERIFY(dialog);
        QTRY_VERIFY(dialog->isVisible());

        QTest::mouseClick(dialog->findChild<QPushButton *>(QStringLiteral("copy_error_tw")), Qt::LeftButton);
        // The clipboard gets the full text, token included; only the written report must leave it
        // out.
        QCOMPARE(QGuiApplication::clipboard()->text(), detail);
        QVERIFY(SnackBar::current(navigator));
        QCOMPARE(SnackBar::current(navigator)->text(), QStringLiteral("Error message copied"));
        // Copying must not close the dialog, because the report button is clicked next.
        QVERIFY(dialog->isVisible());

        QTest::mouseClick(dialog->findChild<QPushButton *>(QStringLiteral("report_now")), Qt::LeftButton);
        QTRY_VERIFY(ErrorReportService::openForm());
        BugReportForm *form = ErrorReportService::openForm();
        QTRY_VERIFY(form->isVisible());
        // A pending user gets neither the file picker nor the inspect button, but a screenshot is
        // attached all the same.
        QVERIFY(!form->findChild<QPushButton *>(QStringLiteral("bug_report_add_files")));
        QVERIFY(!form->findChild<QPushButton *>(QStringLiteral("bug_report_inspect")));
        QVERIFY(!form->screenshot().isNull());
        auto *description = form->findChild<QPlainTextEdit *>(QStringLiteral("bug_report_description"));
        QCOMPARE(description->toPlainText(), detail);
        // Typed keys go in at the cursor. Without this move the words could land before the error
        // text and the endsWith check below would fail.
        description->moveCursor(QTextCursor::End);
        QTest::keyClicks(description, QStringLiteral(" It happened after I tapped Next."));
        QTest::mouseClick(form->findChild<QPushButton *>(QStringLiteral("bug_report_send")), Qt::LeftButton);

        const QString folder = data.path() + QStringLiteral("/reports");
        QTRY_COMPARE(QDir(folder).entryList({QStringLiteral("*.json")}, QDir::Files).size(), 1);
        const QString name = QDir(folder).entryList({QStringLiteral("*.json")}, QDir::Files).first();
        QVERIFY(name.startsWith(QStringLiteral("bug_report-")));
        // chopped(5) removes ".json", so the picture must share the report's base name. It is
        // checked without polling, so it has to exist by the time the .json is seen.
        QVERIFY(QFile::exists(folder + QLatin1Char('/') + name.chopped(5) + QStringLiteral(".png")));
        QFile file(folder + QLatin1Char('/') + name);
        QVERIFY(file.open(QIODevice::ReadOnly));
        const Json report = parseJson(file.readAll());
        QStringList keys;
        for (const auto &[key, value] : report["metadata"].items())
            keys << toQString(key);
        // The order counts as well: the keys are not alphabetical, so Json has to keep them as
        // they were inserted.
        QCOMPARE(keys, (QStringList{"server_time", "device_info", "app_version", "active_database"}));
        const QString text = toQString(report["description"]);
        QVERIFY(text.endsWith(QStringLiteral(" It happened after I tapped Next.")));
        QVERIFY(!text.contains(QStringLiteral("s3cret")));
        // The user is null in the file even though currentUser supplies one.
        QCOMPARE(report["user"], Json());

        // The files are written, yet the person is told that sending failed. The bar may not exist
        // yet, hence the null test before text().
        QTRY_VERIFY(SnackBar::current(navigator)
                    && SnackBar::current(navigator)->text().contains(QStringLiteral("could not be sent")));
        QVERIFY(SecureScreenService::isProtected());
        // Drops the pointers to the local store, clock and window before they go out of scope.
        ErrorReportService::configure({});
    }
};

SIMTRIAL_TEST_SUITE(ShellWalkTest);
#include "shell_walk_test.moc"
