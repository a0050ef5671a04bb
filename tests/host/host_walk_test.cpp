#include "main.h"
#include "support/wait_for.h"
#include "main_window.h"
#include "plugin_registration.h"
#include "platform/plugin_registry.h"
#include "support/console_capture.h"
#include "support/temp_home.h"
#include "support/test_main.h"
#include "support/visible_child.h"

#include "controllers/exam_controller.h"
#include "core/localization.h"
#include "core/ui/app_context.h"
#include "core/ui/page_navigator.h"
#include "models/question.h"
#include "screens/exam_screen.h"
#include "widgets/card_frame.h"

#include <QLabel>
#include <QPushButton>
#include <QTest>

// The program as a newcomer meets it, in this process on the host's own plugins and
// local stand-ins: the login screen, in as a guest, the exam list, the first question.
class HostWalkTest : public QObject {
    Q_OBJECT
private Q_SLOTS:
    void guestOpensTheSampleExam()
    {
        qunsetenv("DBUS_SESSION_BUS_ADDRESS");
        TempHome home;
        ConsoleCapture console;
        PluginRegistry registry;
        RegisterGeneratedPlugins(registry);
        MainWindow window;
        Test::waitFor(SimtrialApp::run(registry, window));
        QObject::connect(&window, &MainWindow::firstFramePainted, &window, [] { SimtrialApp::onFirstFrame(); });
        Localization::instance().setLocale(QStringLiteral("en"));
        window.show();
        QVERIFY(QTest::qWaitForWindowExposed(&window));
        QCOMPARE(window.windowTitle(), QStringLiteral("Brinmora"));

        // 1. The login screen.
        QTRY_VERIFY_WITH_TIMEOUT(Test::visibleChild<QPushButton>(&window, QStringLiteral("continue_as_guest")), 15000);
        // 2. In as a guest.
        QTest::mouseClick(Test::visibleChild<QPushButton>(&window, QStringLiteral("continue_as_guest")), Qt::LeftButton);
        // 3. The exam list: a guest counts approved questions, at most ten.
        QTRY_VERIFY_WITH_TIMEOUT(Test::visibleChild<CardFrame>(&window, QStringLiteral("cisco-200-301")), 15000);
        auto *card = Test::visibleChild<CardFrame>(&window, QStringLiteral("cisco-200-301"));
        QTRY_COMPARE_WITH_TIMEOUT(card->findChild<QLabel *>(QStringLiteral("exam_count"))->text(),
                                  QStringLiteral("10 Questions"), 15000);
        // 4. The practice screen on question 1 of the sample bank.
        QTest::mouseClick(card, Qt::LeftButton, {}, QPoint(30, 20));
        PageNavigator *navigator = SimtrialApp::context().navigator();
        QTRY_VERIFY_WITH_TIMEOUT(qobject_cast<ExamScreen *>(navigator->currentPage()), 15000);
        auto *screen = qobject_cast<ExamScreen *>(navigator->currentPage());
        ExamController *controller = screen->controller();
        QTRY_VERIFY_WITH_TIMEOUT(!controller->isLoading() && controller->currentQuestion(), 15000);
        QCOMPARE(controller->currentIndex(), 0);
        QCOMPARE(controller->questionKeys().value(0), QStringLiteral("1"));
        QCOMPARE(controller->currentQuestion()->id, 1);
        QVERIFY(!controller->usePowerSync());
        QVERIFY(console.matching(QStringLiteral("Failed to initialize Google AI Edge Gemma")).size() == 1);
        window.close();
    }
};

SIMTRIAL_TEST_SUITE(HostWalkTest);
#include "host_walk_test.moc"
