/*
 * Starts the app on an in-memory secure store and local crash reports, pushes a page whose builder
 * throws, and then works through the error view that takes its place. The steps share one window
 * and one navigator, and each builds on the state the last one left: copying, opening and
 * cancelling the report form, then going back. The console is captured from before start-up, so
 * the printed error and the end of the report can both be counted.
 */
#include "main.h"
#include "main_window.h"
#include "platform/crash_reports.h"
#include "platform/plugin_registry.h"
#include "support/console_capture.h"
#include "support/dialog_driver.h"
#include "support/temp_home.h"
#include "support/test_main.h"
#include "support/wait_for.h"

#include "core/errors.h"
#include "core/localization.h"
#include "core/secure_store.h"
#include "core/silent_report.h"
#include "core/ui/app_context.h"
#include "core/ui/page_navigator.h"
#include "core/ui/snack_bar.h"
#include "services/error_report_service.h"
#include "widgets/bug_report_form.h"
#include "widgets/global_error_boundary.h"

#include <QClipboard>
#include <QGuiApplication>
#include <QLabel>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QTest>

// A page that fails to build, met as a user would: the error view in its place, its
// text copied, reported, and the way back to the first page.
class ErrorBoundaryWalkTest : public QObject {
    Q_OBJECT
private Q_SLOTS:
    void failingPageGivesWayToTheErrorView()
    {
        // Declared first and so destroyed last, after the window and the registry whose crash
        // reports are written below this home.
        TempHome home;
        ConsoleCapture console;
        PluginRegistry registry;
        registry.registerPlugin<SecureStore>(QStringLiteral("secure_store"), std::make_shared<MemorySecureStore>());
        registry.registerPlugin<CrashReports>(QStringLiteral("crash_reports"),
                                              std::make_shared<LocalCrashReports>(home.path() + QStringLiteral("/reports")));
        MainWindow window;
        Test::waitFor(SimtrialApp::run(registry, window));
        // The button and snack bar texts below are compared in English, so the locale is fixed
        // before the error view is built.
        Localization::instance().setLocale(QStringLiteral("en"));
        Test::waitFor(ErrorReportService::init());
        window.show();
        QVERIFY(QTest::qWaitForWindowExposed(&window));

        PageNavigator *navigator = SimtrialApp::context().navigator();
        QVERIFY(navigator);
        navigator->push([] { return new QLabel(QStringLiteral("an ordinary page")); });
        // The return type is spelled out because a lambda that only throws would be deduced as
        // returning void. The tags in the message show later whether it is treated as markup.
        navigator->push([]() -> QWidget * { throw StateError(QStringLiteral("page exploded <b>raw</b>")); });
        // The first page, the ordinary page and the error view make 3: the failed page still takes
        // up a place in the stack.
        QCOMPARE(navigator->depth(), 3);
        QWidget *view = navigator->currentPage();
        QVERIFY(view);
        QCOMPARE(view->objectName(), QStringLiteral("global_error_view"));
        QCOMPARE(console.matching(QStringLiteral("page exploded")).size(), 1);
        // Without this variable the loop below ends at once. With it, the view is saved at both
        // widths, and the window stays 420 wide for the rest of the test.
        const QString folder = qEnvironmentVariable("SIMTRIAL_SCREENSHOTS");
        for (int width : {1280, 420}) {
            if (folder.isEmpty())
                break;
            window.resize(width, 800);
            // Lets the event loop handle the resize and repaint before the picture is taken.
            QTest::qWait(50);
            window.grab().save(QStringLiteral("%1/error_view_%2.png").arg(folder).arg(width));
        }

        auto *details = view->findChild<QPlainTextEdit *>(QStringLiteral("error_details"));
        QVERIFY(details);
        // Had the message been read as HTML, the tags would be missing here.
        QCOMPARE(details->toPlainText(), QStringLiteral("page exploded <b>raw</b>"));
        QVERIFY(details->isReadOnly());
        // QFontInfo tells which font is really in use, while QFont would only repeat what was
        // asked for.
        QCOMPARE(QFontInfo(details->font()).fixedPitch(), true);
        auto *copy = view->findChild<QPushButton *>(QStringLiteral("copy_error"));
        auto *report = view->findChild<QPushButton *>(QStringLiteral("report_issue"));
        auto *back = view->findChild<QPushButton *>(QStringLiteral("go_back_dashboard"));
        QVERIFY(copy && report && back);
        QCOMPARE(copy->text(), QStringLiteral("Copy error"));
        QCOMPARE(back->text(), QStringLiteral("Back to dashboard"));

        // Copy: the text on the clipboard and a confirmation.
        QTest::mouseClick(copy, Qt::LeftButton);
        QCOMPARE(QGuiApplication::clipboard()->text(), QStringLiteral("page exploded <b>raw</b>"));
        QTRY_VERIFY(SnackBar::current(SimtrialApp::context().snackBarHost()));
        QCOMPARE(SnackBar::current(SimtrialApp::context().snackBarHost())->text(), QStringLiteral("Error message copied"));

        // Report: the bug report form with the error and a picture of the window.
        QTest::mouseClick(report, Qt::LeftButton);
        // The form does not have to be there when the click returns, so it is polled for up to 10
        // seconds.
        QTRY_VERIFY_WITH_TIMEOUT(ErrorReportService::openForm(), 10000);
        BugReportForm *form = ErrorReportService::openForm();
        QVERIFY(form->description().contains(QStringLiteral("page exploded")));
        QVERIFY(!form->screenshot().isNull());
        // The click on Cancel is set up first and carried out during wait(); failure() then says
        // what went wrong if it did not succeed.
        const Test::Step cancelling = Test::later(form, Test::click(QStringLiteral("Cancel")));
        QVERIFY2(cancelling->wait(), qPrintable(cancelling->failure()));
        // The report ends by putting the screen protection back.
        QTRY_COMPARE_WITH_TIMEOUT(console.matching(QStringLiteral("Restoring screenshot protection")).size(), 1, 5000);

        // Back: only the first page stays.
        QTest::mouseClick(back, Qt::LeftButton);
        // Going back takes the depth from 3 to 1, so the ordinary page beneath the error view is
        // dropped as well.
        QCOMPARE(navigator->depth(), 1);
        QVERIFY(navigator->currentPage()->objectName() == QStringLiteral("auth_wrapper"));
        window.close();
        // The hook is static and would outlive the objects of this test, so it is emptied before
        // they are destroyed.
        SilentReport::setHook({});
    }
};

SIMTRIAL_TEST_SUITE(ErrorBoundaryWalkTest);
#include "error_boundary_walk_test.moc"
