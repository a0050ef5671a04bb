#include "fake_exam_repository.h"
#include "simtrial_test_util.h"

#include "controllers/simtrial_controller.h"
#include "core/clock.h"
#include "core/localization.h"
#include "core/secure_store.h"
#include "core/ui/app_context.h"
#include "core/ui/app_style.h"
#include "core/ui/page_navigator.h"
#include "core/ui/snack_bar.h"
#include "screens/simtrial_report_screen.h"
#include "screens/simtrial_screen.h"
#include "screens/simtrial_setup_screen.h"
#include "services/ad_service.h"
#include "services/powersync_service.h"
#include "services/provided_user.h"
#include "services/wrong_questions_service.h"
#include "support/test_main.h"
#include "widgets/card_frame.h"
#include "widgets/error_dialog.h"
#include "widgets/question_options_widget.h"

#include <QApplication>
#include <QLabel>
#include <QPushButton>
#include <QRadioButton>
#include <QSlider>
#include <QTextBrowser>
#include <QTest>

using namespace std::chrono_literals;
using namespace SimtrialTest;

namespace {

const QString exam = QStringLiteral("cisco-200-301");

std::optional<AppUser> userWith(UserRole role, QStringList allowed = {}, bool anonymous = false)
{
    AppUser user;
    user.role = role;
    user.allowedDatabases = std::move(allowed);
    user.isAnonymous = anonymous;
    user.account.uid = QStringLiteral("uid-7");
    return user;
}

ErrorDialog *openErrorDialog()
{
    for (QWidget *widget : QApplication::topLevelWidgets()) {
        if (auto *dialog = qobject_cast<ErrorDialog *>(widget); dialog && dialog->isVisible())
            return dialog;
    }
    return nullptr;
}

// Presses a button of the open confirmation dialog.
void answerConfirm(bool confirm)
{
    click(confirmButton(confirm));
}

void closeDialogs()
{
    for (QWidget *widget : QApplication::topLevelWidgets()) {
        if (auto *dialog = qobject_cast<QDialog *>(widget); dialog && dialog->isVisible())
            dialog->done(QDialog::Rejected);
    }
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
}

// A window with the page stack over a dashboard stand-in, the provided user, a fake
// backend, a wrong-question store in memory, fake time and a fixed random source.
struct Stage {
    QWidget window;
    PageNavigator *navigator;
    QWidget *dashboard;
    AppContext context;
    std::shared_ptr<ProvidedUser> user = std::make_shared<ProvidedUser>();
    std::shared_ptr<FakeExamRepository> repository = std::make_shared<FakeExamRepository>();
    std::shared_ptr<MemorySecureStore> secureStore = std::make_shared<MemorySecureStore>();
    WrongQuestionsService wrongQuestions{secureStore};
    ManualClock time;
    QRandomGenerator random{7};

    explicit Stage(std::optional<AppUser> signedIn, int width = 1280)
    {
        window.resize(width, 800);
        navigator = new PageNavigator(&window);
        navigator->setGeometry(0, 0, width, 800);
        dashboard = new QWidget;
        dashboard->setObjectName(QStringLiteral("dashboard"));
        navigator->push(dashboard);
        context.setNavigator(navigator);
        context.setSnackBarHost(&window);
        context.set<ProvidedUser>(user);
        if (signedIn)
            user->set(signedIn);
        else
            user->set(std::nullopt);
        window.show();
    }

    SimtrialController::Services services()
    {
        SimtrialController::Services s;
        s.repositories = [this](const QString &, bool) -> std::shared_ptr<ExamRepository> { return repository; };
        s.wrongQuestions = &wrongQuestions;
        s.timers = &time;
        s.random = &random;
        return s;
    }

    void addQuestions(int count)
    {
        for (int id = 1; id <= count; ++id) {
            repository->keys.append(QString::number(id));
            repository->questions.insert(QString::number(id), practiceQuestion(id));
        }
    }

    SimtrialSetupScreen *openSetup()
    {
        auto *setup = new SimtrialSetupScreen(context, services());
        navigator->push(setup);
        return setup;
    }

    SimtrialScreen *openExam(int count, int minutes = 10)
    {
        auto *page = new SimtrialScreen(context, exam, false, count, minutes, QStringLiteral("200-301 Firebase 模擬考"),
                                        QColor(Qt::darkYellow), services());
        navigator->push(page);
        return page;
    }

    template <typename T>
    T *top() const
    {
        return qobject_cast<T *>(navigator->currentPage());
    }
};

void settle(const SimtrialController &controller)
{
    QVERIFY(QTest::qWaitFor([&] { return !controller.isLoading(); }));
}

} // namespace

class SimtrialScreensTest : public QObject {
    Q_OBJECT
private Q_SLOTS:
    void initTestCase()
    {
        setUpScreens();
    }
    void cleanup() { closeDialogs(); }
    void cleanupTestCase() { tearDownScreens(); }

    void setupByUser_data()
    {
        QTest::addColumn<std::optional<AppUser>>("user");
        QTest::addColumn<int>("sources");
        QTest::addColumn<int>("count");
        QTest::addColumn<int>("minutes");
        QTest::addColumn<bool>("guestCard");
        QTest::addColumn<bool>("syncDisabled");
        QTest::newRow("viewer") << userWith(UserRole::viewer) << 17 << 50 << 60 << false << false;
        QTest::newRow("pending: firebase and supabase")
            << userWith(UserRole::pending, {"firebase", "supabase"}) << 15 << 50 << 60 << false << false;
        QTest::newRow("pending: nothing allowed shows all") << userWith(UserRole::pending) << 17 << 50 << 60 << false << false;
        QTest::newRow("guest role") << userWith(UserRole::guest) << 17 << 10 << 12 << true << true;
        QTest::newRow("guest with mongodb and powersync")
            << userWith(UserRole::guest, {"mongodb", "powersync"}) << 2 << 10 << 12 << true << true;
        QTest::newRow("signed out") << std::optional<AppUser>() << 17 << 10 << 12 << true << false;
        QTest::newRow("anonymous viewer keeps the defaults")
            << userWith(UserRole::viewer, {}, true) << 17 << 50 << 60 << false << true;
    }
    void setupByUser()
    {
        QFETCH(std::optional<AppUser>, user);
        QFETCH(int, sources);
        QFETCH(int, count);
        QFETCH(int, minutes);
        QFETCH(bool, guestCard);
        QFETCH(bool, syncDisabled);
        Stage stage(user);
        SimtrialSetupScreen *setup = stage.openSetup();
        QCOMPARE(setup->shownSources().size(), sources);
        QCOMPARE(setup->findChildren<CardFrame *>(QRegularExpression(QStringLiteral("^source_"))).size(), sources);
        QCOMPARE(setup->selectedExamId(), QStringLiteral("cisco-200-301"));
        QCOMPARE(setup->questionCount(), count);
        QCOMPARE(setup->timeLimitMinutes(), minutes);
        QCOMPARE(setup->findChild<QWidget *>(QStringLiteral("guest_count_limit")) != nullptr, guestCard);
        QCOMPARE(setup->findChild<QPushButton *>(QStringLiteral("count_30")) == nullptr, guestCard);
        auto *sync = setup->findChild<CardFrame *>(QStringLiteral("source_mongodb-powersync-cisco-200-301"));
        if (sync)
            QCOMPARE(sync->findChild<QLabel *>(QStringLiteral("source_login_required")) != nullptr, syncDisabled);
        if (sources == 15) {
            QVERIFY(!setup->findChild<QWidget *>(QStringLiteral("source_mongodb-cisco-200-301")));
            QVERIFY(setup->findChild<QWidget *>(QStringLiteral("source_cisco-200-301")));
        }
    }

    void countSetsTime_data()
    {
        QTest::addColumn<int>("count");
        QTest::addColumn<int>("minutes");
        QTest::newRow("10") << 10 << 12;
        QTest::newRow("30: between two steps") << 30 << 36;
        QTest::newRow("50") << 50 << 60;
        QTest::newRow("100") << 100 << 120;
    }
    void countSetsTime()
    {
        QFETCH(int, count);
        QFETCH(int, minutes);
        Stage stage(userWith(UserRole::viewer));
        SimtrialSetupScreen *setup = stage.openSetup();
        if (count == 50)
            click(setup->findChild<QPushButton *>(QStringLiteral("count_10")));
        auto *chip = setup->findChild<QPushButton *>(QStringLiteral("count_%1").arg(count));
        click(chip);
        QCOMPARE(setup->questionCount(), count);
        QCOMPARE(setup->timeLimitMinutes(), minutes);
        QVERIFY(chip->isChecked());
        // Tapping the chosen chip again changes nothing and keeps it chosen.
        click(chip);
        QVERIFY(chip->isChecked());
        QCOMPARE(setup->findChildren<QPushButton *>(QRegularExpression(QStringLiteral("^count_")))
                     .count(),
                 4);
        QCOMPARE(setup->findChild<QSlider *>(QStringLiteral("time_slider"))->value(), minutes);
        QCOMPARE(labelText(setup, QStringLiteral("time_minutes")), QStringLiteral("%1 分鐘 (Minutes)").arg(minutes));
        QCOMPARE(labelText(setup, QStringLiteral("time_hint")),
                 QStringLiteral("建議時間：%1 分鐘 (建議每題 1.2 分鐘)").arg(minutes));
    }

    void sliderSnapsToTens()
    {
        Stage stage(userWith(UserRole::viewer));
        SimtrialSetupScreen *setup = stage.openSetup();
        click(setup->findChild<QPushButton *>(QStringLiteral("count_100")));
        auto *slider = setup->findChild<QSlider *>(QStringLiteral("time_slider"));
        slider->setFocus();
        // 120 minus ten with the keyboard, then a value between steps snaps.
        QTest::keyClick(slider, Qt::Key_Left);
        QCOMPARE(setup->timeLimitMinutes(), 110);
        slider->setValue(87);
        QCOMPARE(setup->timeLimitMinutes(), 90);
        QCOMPARE(slider->value(), 90);
        QCOMPARE(setup->questionCount(), 100);
        QCOMPARE(labelText(setup, QStringLiteral("time_hint")), QStringLiteral("建議時間：120 分鐘 (建議每題 1.2 分鐘)"));
    }

    void sourceSelection()
    {
        Stage stage(userWith(UserRole::publicTester));
        SimtrialSetupScreen *setup = stage.openSetup();
        const QString id = QStringLiteral("mongodb-powersync-cisco-200-301");
        click(setup->findChild<CardFrame *>(QStringLiteral("source_") + id));
        QCOMPARE(setup->selectedExamId(), id);
        auto *card = setup->findChild<CardFrame *>(QStringLiteral("source_") + id);
        QCOMPARE(card->borderWidth(), 2.0);
        QCOMPARE(card->border(), QColor(0x21, 0x96, 0xf3));
        QVERIFY(card->findChild<QRadioButton *>(QStringLiteral("source_radio"))->isChecked());
        auto *old = setup->findChild<CardFrame *>(QStringLiteral("source_cisco-200-301"));
        QCOMPARE(old->borderWidth(), 0.0);
        QVERIFY(!old->findChild<QRadioButton *>(QStringLiteral("source_radio"))->isChecked());
        // The radio button chooses too.
        click(old->findChild<QRadioButton *>(QStringLiteral("source_radio")));
        QCOMPARE(setup->selectedExamId(), QStringLiteral("cisco-200-301"));
    }

    void startOpensTheExam_data()
    {
        QTest::addColumn<QString>("source");
        QTest::addColumn<QString>("title");
        QTest::addColumn<QColor>("color");
        QTest::newRow("firebase") << "cisco-200-301" << "200-301 Firebase 模擬考" << QColor(0xef, 0x6c, 0x00);
        QTest::newRow("mongodb") << "mongodb-cisco-200-301" << "200-301 MongoDB 模擬考" << QColor(0x38, 0x8e, 0x3c);
        QTest::newRow("supabase B, another code")
            << "supabase-cisco-350-401" << "200-301 Supabase 模擬考" << QColor(0x00, 0x89, 0x7b);
    }
    void startOpensTheExam()
    {
        QFETCH(QString, source);
        QFETCH(QString, title);
        QFETCH(QColor, color);
        Stage stage(userWith(UserRole::viewer));
        SimtrialSetupScreen *setup = stage.openSetup();
        click(setup->findChild<QPushButton *>(QStringLiteral("count_30")));
        setup->tapSource(source);
        click(setup->findChild<QPushButton *>(QStringLiteral("start_exam")));
        auto *page = stage.top<SimtrialScreen>();
        QVERIFY(page);
        QCOMPARE(page->examId, source);
        QCOMPARE(page->title, title);
        QCOMPARE(page->color, std::optional<QColor>(color));
        QCOMPARE(page->questionCount, 30);
        QCOMPARE(page->timeLimitMinutes, 36);
        QVERIFY(!page->usePowerSync);
        QCOMPARE(stage.navigator->depth(), 3); // the setup stays underneath
    }

    void guestAndTheSyncDatabase()
    {
        Stage stage(userWith(UserRole::viewer, {}, true));
        SimtrialSetupScreen *setup = stage.openSetup();
        const QString id = QStringLiteral("mongodb-powersync-cisco-200-301");
        click(setup->findChild<CardFrame *>(QStringLiteral("source_") + id));
        QCOMPARE(setup->selectedExamId(), QStringLiteral("cisco-200-301"));
        auto *snack = stage.window.findChild<SnackBar *>();
        QVERIFY(snack);
        QVERIFY(snack->findChild<QLabel *>() != nullptr);
        QVERIFY(stage.window.findChildren<QLabel *>().constEnd()
                != std::find_if(stage.window.findChildren<QLabel *>().constBegin(),
                                stage.window.findChildren<QLabel *>().constEnd(), [](const QLabel *label) {
                                    return label->text() == QStringLiteral("訪客帳號不支援 PowerSync 加密資料庫，請先登入！");
                                }));

        // Chosen while signed in, started as a guest: refused before any sync start.
        stage.user->set(userWith(UserRole::viewer));
        setup = stage.top<SimtrialSetupScreen>();
        setup->tapSource(id);
        stage.user->set(userWith(UserRole::viewer, {}, true));
        QCOMPARE(setup->selectedExamId(), id);
        click(setup->findChild<QPushButton *>(QStringLiteral("start_exam")));
        ErrorDialog *dialog = openErrorDialog();
        QVERIFY(dialog);
        QVERIFY(labelText(dialog, QStringLiteral("error_dialog_summary")).contains(QStringLiteral("權限不足")));
        QCOMPARE(stage.top<SimtrialSetupScreen>(), setup);
        QVERIFY(!setup->isInitializing());
    }

    void failedSyncStartKeepsTheChoices()
    {
        // No sync instances configured: initialising fails.
        auto store = std::make_shared<MemorySecureStore>();
        PowerSyncService::Dependencies deps;
        deps.store = store.get();
        deps.currentAccount = [] { return std::optional<AuthAccount>(AuthAccount{}); };
        const auto previous = PowerSyncService::setInstance(std::make_shared<PowerSyncService>(PowerSyncService::Config{}, deps));
        Stage stage(userWith(UserRole::viewer));
        SimtrialSetupScreen *setup = stage.openSetup();
        click(setup->findChild<QPushButton *>(QStringLiteral("count_100")));
        setup->tapSource(QStringLiteral("mongodb-powersync-cisco-200-301"));
        click(setup->findChild<QPushButton *>(QStringLiteral("start_exam")));
        QVERIFY(QTest::qWaitFor([&] { return openErrorDialog() != nullptr; }));
        const QString summary = labelText(openErrorDialog(), QStringLiteral("error_dialog_summary"));
        QVERIFY2(summary.contains(QStringLiteral("PowerSync")), qPrintable(summary));
        QVERIFY(!setup->isInitializing());
        QCOMPARE(stage.top<SimtrialSetupScreen>(), setup);
        QCOMPARE(setup->questionCount(), 100);
        QCOMPARE(setup->selectedExamId(), QStringLiteral("mongodb-powersync-cisco-200-301"));
        closeDialogs();
        PowerSyncService::setInstance(previous);
    }

    void formatTime_data()
    {
        QTest::addColumn<int>("seconds");
        QTest::addColumn<QString>("text");
        QTest::addColumn<QColor>("icon");
        QTest::addColumn<QColor>("textColor");
        QTest::newRow("3 hours") << 10800 << "03:00:00" << QColor(0x2e, 0x7d, 0x32) << QColor(0x2e, 0x7d, 0x32);
        QTest::newRow("300 is still green") << 300 << "00:05:00" << QColor(0x2e, 0x7d, 0x32) << QColor(0x2e, 0x7d, 0x32);
        QTest::newRow("299 odd: orange") << 299 << "00:04:59" << QColor(0xd3, 0x2f, 0x2f) << QColor(0xef, 0x6c, 0x00);
        QTest::newRow("298 even: red") << 298 << "00:04:58" << QColor(0xd3, 0x2f, 0x2f) << QColor(0xd3, 0x2f, 0x2f);
        QTest::newRow("zero") << 0 << "00:00:00" << QColor(0xd3, 0x2f, 0x2f) << QColor(0xd3, 0x2f, 0x2f);
    }
    void formatTime()
    {
        QFETCH(int, seconds);
        QFETCH(QString, text);
        QFETCH(QColor, icon);
        QFETCH(QColor, textColor);
        QCOMPARE(SimtrialScreen::_formatTime(seconds), text);
        QCOMPARE(SimtrialScreen::countdownIconColor(seconds), icon);
        QCOMPARE(SimtrialScreen::countdownTextColor(seconds), textColor);
    }

    void examPage()
    {
        Stage stage(userWith(UserRole::viewer));
        stage.addQuestions(2);
        SimtrialScreen *page = stage.openExam(2, 5);
        SimtrialController &controller = *page->controller();
        settle(controller);
        QCOMPARE(labelText(page, QStringLiteral("simtrial_position")), QStringLiteral("Question 1 of 2"));
        QCOMPARE(labelText(page, QStringLiteral("simtrial_subtitle")), QStringLiteral("模擬測驗 • FirebaseDB"));
        QCOMPARE(labelText(page, QStringLiteral("simtrial_countdown")), QStringLiteral("00:05:00"));
        QCOMPARE(labelText(page, QStringLiteral("simtrial_answer_state")), QStringLiteral("未選答 (Unanswered)"));
        auto *next = page->findChild<QPushButton *>(QStringLiteral("simtrial_next"));
        auto *submit = page->findChild<QPushButton *>(QStringLiteral("simtrial_submit"));
        QVERIFY(next->isVisible());
        QVERIFY(!submit->isVisible());
        // Only the countdown redraws on a tick.
        stage.time.advance(1s);
        QCOMPARE(labelText(page, QStringLiteral("simtrial_countdown")), QStringLiteral("00:04:59"));

        // An answer, then another: only the second stays; nothing shows the result.
        click(page->findChild<CardFrame *>(QStringLiteral("option_1")));
        click(page->findChild<CardFrame *>(QStringLiteral("option_0")));
        QCOMPARE(controller.answerFor(controller.questions()[0]), Json(0));
        QCOMPARE(labelText(page, QStringLiteral("simtrial_answer_state")), QStringLiteral("已選答 (Answered)"));
        QVERIFY(!page->findChild<QLabel *>(QStringLiteral("correct_answer_line")));
        click(next);
        QCOMPARE(labelText(page, QStringLiteral("simtrial_position")), QStringLiteral("Question 2 of 2"));
        QVERIFY(!next->isVisible());
        QVERIFY(submit->isVisible());
        QVERIFY(page->findChild<QWidget *>(QStringLiteral("web_security_wrapper")));
    }

    void reportOpensOnce_data()
    {
        QTest::addColumn<QString>("way");
        QTest::newRow("submit") << "submit";
        QTest::newRow("exit") << "exit";
        QTest::newRow("time-out") << "timeout";
        QTest::newRow("exit while loading") << "loading";
    }
    void reportOpensOnce()
    {
        QFETCH(QString, way);
        Stage stage(userWith(UserRole::viewer));
        stage.addQuestions(1);
        if (way == QLatin1String("loading"))
            stage.repository->hold(QStringLiteral("1"));
        auto *setup = stage.openSetup();
        SimtrialScreen *page = stage.openExam(1, 1);
        const std::shared_ptr<SimtrialController> controller = page->controller();
        if (way == QLatin1String("loading"))
            QVERIFY(QTest::qWaitFor([&] { return !stage.repository->fetched.isEmpty(); }));
        else
            settle(*controller);

        if (way == QLatin1String("submit")) {
            auto *submit = page->findChild<QPushButton *>(QStringLiteral("simtrial_submit"));
            QVERIFY(submit->isVisible()); // one question: the first is the last
            click(submit);
            answerConfirm(false);
            QCOMPARE(stage.top<SimtrialScreen>(), page);
            click(submit);
            answerConfirm(true);
        } else if (way == QLatin1String("timeout")) {
            stage.time.advance(61s);
        } else {
            click(page->findChild<QPushButton *>(QStringLiteral("simtrial_exit")));
            answerConfirm(false);
            QCOMPARE(stage.top<SimtrialScreen>(), page);
            click(page->findChild<QPushButton *>(QStringLiteral("simtrial_exit")));
            answerConfirm(true);
        }
        QVERIFY(QTest::qWaitFor([&] { return stage.top<SimtrialReportScreen>() != nullptr; }));
        auto *report = stage.top<SimtrialReportScreen>();
        QCOMPARE(report->controller(), controller);
        QVERIFY(controller->isSubmitted());
        // A later way does nothing: still one report, over the setup.
        stage.time.advance(120s);
        controller->submitExam();
        QCoreApplication::processEvents();
        QCOMPARE(stage.navigator->depth(), 3);
        QCOMPARE(stage.navigator->pageAt(1), setup);
        QCOMPARE(stage.top<SimtrialReportScreen>(), report);

        if (way == QLatin1String("loading")) {
            stage.repository->open(QStringLiteral("1"));
            QTest::qWait(10);
            QVERIFY(controller->questions().isEmpty());
            QCOMPARE(labelText(report, QStringLiteral("simtrial_verdict")), QStringLiteral("FAIL (未通過)"));
            QCOMPARE(labelText(report, QStringLiteral("simtrial_score")), QStringLiteral("300"));
            QCOMPARE(labelText(report, QStringLiteral("simtrial_correct_count")), QStringLiteral("0 / 0"));
            QCOMPARE(labelText(report, QStringLiteral("simtrial_accuracy")), QStringLiteral("0%"));
            QVERIFY(!report->findChild<QWidget *>(QStringLiteral("review_tile_0")));
        }
        // The exam page is gone: its controller is stopped, its results remain.
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
        QVERIFY(!controller->isTimerRunning());
        QCOMPARE(controller->ciscoScore(), 300);

        click(report->findChild<QPushButton *>(QStringLiteral("return_to_dashboard")));
        QCOMPARE(stage.navigator->depth(), 1);
        QCOMPARE(stage.navigator->currentPage(), stage.dashboard);
    }

    void reportHeader_data()
    {
        QTest::addColumn<int>("count");
        QTest::addColumn<int>("correct");
        QTest::addColumn<QString>("verdict");
        QTest::addColumn<int>("score");
        QTest::addColumn<QString>("accuracy");
        QTest::newRow("0 of 0") << 0 << 0 << "FAIL (未通過)" << 300 << "0%";
        QTest::newRow("10, none") << 10 << 0 << "FAIL (未通過)" << 300 << "0%";
        QTest::newRow("8, 1") << 8 << 1 << "FAIL (未通過)" << 388 << "13%";
        QTest::newRow("8, 3") << 8 << 3 << "FAIL (未通過)" << 563 << "38%";
        QTest::newRow("8, 7") << 8 << 7 << "PASS (通過)" << 913 << "88%";
        QTest::newRow("40, 7") << 40 << 7 << "FAIL (未通過)" << 423 << "18%";
        QTest::newRow("40, 23") << 40 << 23 << "FAIL (未通過)" << 703 << "58%";
        QTest::newRow("3, 2") << 3 << 2 << "FAIL (未通過)" << 767 << "67%";
        QTest::newRow("100, 74") << 100 << 74 << "FAIL (未通過)" << 818 << "74%";
        QTest::newRow("100, 75") << 100 << 75 << "PASS (通過)" << 825 << "75%";
        QTest::newRow("4, 3") << 4 << 3 << "PASS (通過)" << 825 << "75%";
        QTest::newRow("10, all") << 10 << 10 << "PASS (通過)" << 1000 << "100%";
    }
    void reportHeader()
    {
        QFETCH(int, count);
        QFETCH(int, correct);
        QFETCH(QString, verdict);
        QFETCH(int, score);
        QFETCH(QString, accuracy);
        Stage stage(userWith(UserRole::viewer));
        stage.addQuestions(count);
        auto controller = std::make_shared<SimtrialController>(userWith(UserRole::viewer), exam, false, std::max(count, 1),
                                                               120, stage.services());
        settle(*controller);
        for (int i = 0; i < count; ++i) {
            controller->selectAnswer(Json(i < correct ? 0 : 1));
            controller->nextQuestion();
        }
        controller->submitExam();
        auto *report = new SimtrialReportScreen(stage.context, controller, std::nullopt);
        stage.navigator->push(report);
        QCOMPARE(labelText(report, QStringLiteral("simtrial_verdict")), verdict);
        QCOMPARE(labelText(report, QStringLiteral("simtrial_score")), QString::number(score));
        QCOMPARE(labelText(report, QStringLiteral("simtrial_correct_count")), QStringLiteral("%1 / %2").arg(correct).arg(count));
        QCOMPARE(labelText(report, QStringLiteral("simtrial_accuracy")), accuracy);
        QCOMPARE(report->findChildren<QWidget *>(QRegularExpression(QStringLiteral("^domain_\\d$"))).size(), 6);
        QCOMPARE(report->findChildren<CardFrame *>(QRegularExpression(QStringLiteral("^review_tile_"))).size(), count);
    }

    void reportDomainsAndStatuses()
    {
        Stage stage(userWith(UserRole::viewer));
        // 1-4 topic 0 or 9 (fundamentals), 5-7 topic 3.
        for (int id = 1; id <= 7; ++id) {
            Question question = practiceQuestion(id);
            question.topic = id <= 2 ? 0 : id <= 4 ? 9 : 3;
            stage.repository->keys.append(QString::number(id));
            stage.repository->questions.insert(QString::number(id), question);
        }
        auto controller = std::make_shared<SimtrialController>(userWith(UserRole::viewer), exam, false, 7, 60, stage.services());
        settle(*controller);
        // Right: 1, 2, 3, 5, 6; 4 wrong; 7 unanswered.
        QMap<qint64, int> status; // 0 correct, 1 wrong, 2 unanswered
        for (int i = 0; i < 7; ++i) {
            const qint64 id = controller->currentQuestion()->id;
            if (id == 4)
                controller->selectAnswer(Json(1));
            else if (id != 7)
                controller->selectAnswer(Json(0));
            status.insert(i, id == 4 ? 1 : id == 7 ? 2 : 0);
            controller->nextQuestion();
        }
        controller->submitExam();
        auto *report = new SimtrialReportScreen(stage.context, controller, std::nullopt);
        stage.navigator->push(report);

        auto share = [&](int domain) {
            return report->findChild<QWidget *>(QStringLiteral("domain_%1").arg(domain))->findChild<QLabel *>(QStringLiteral("domain_share"));
        };
        QCOMPARE(share(0)->text(), QStringLiteral("75% (3/4)"));
        QVERIFY(share(0)->styleSheet().contains(QColor(0x2e, 0x7d, 0x32).name(QColor::HexArgb)));
        QCOMPARE(share(2)->text(), QStringLiteral("67% (2/3)"));
        QVERIFY(share(2)->styleSheet().contains(QColor(0xef, 0x6c, 0x00).name(QColor::HexArgb)));
        QCOMPARE(share(1)->text(), QStringLiteral("0% (0/0)"));
        QVERIFY(share(1)->styleSheet().contains(QColor(0xef, 0x6c, 0x00).name(QColor::HexArgb)));

        const QStringList texts = {QStringLiteral("答對 (Correct)"), QStringLiteral("答錯 (Incorrect)"),
                                   QStringLiteral("未選答 (Unanswered)")};
        for (int i = 0; i < 7; ++i) {
            auto *tile = report->findChild<CardFrame *>(QStringLiteral("review_tile_%1").arg(i));
            QCOMPARE(labelText(tile, QStringLiteral("review_status")), texts.at(status.value(i)));
            QVERIFY(!tile->findChild<QWidget *>(QStringLiteral("review_body")));
        }
        // Opening a tile shows the answer with its solution, unchangeable.
        click(report->findChild<CardFrame *>(QStringLiteral("review_tile_0"))->findChild<CardFrame *>(QStringLiteral("review_header")));
        auto *body = report->findChild<CardFrame *>(QStringLiteral("review_tile_0"))->findChild<QWidget *>(QStringLiteral("review_body"));
        QVERIFY(body);
        auto *options = body->findChild<QuestionOptionsWidget *>();
        QVERIFY(options && options->showAnswer());
        QCOMPARE(labelText(body, QStringLiteral("review_type")), QStringLiteral("SINGLE_CHOICE"));
    }

    void reportLanguagesAndUpdates()
    {
        Question question = practiceQuestion(1);
        question.explanationTexts = Json::object({{"ja", "日本語の解説"}, {"zh-TW", "中文解析"}});
        QCOMPARE(SimtrialReportScreen::tileLanguage(question, std::nullopt), QStringLiteral("ja"));
        QCOMPARE(SimtrialReportScreen::tileLanguage(question, QStringLiteral("zh-TW")), QStringLiteral("zh-TW"));
        QCOMPARE(SimtrialReportScreen::tileLanguage(practiceQuestion(2), std::nullopt), QStringLiteral("en"));

        Stage stage(userWith(UserRole::viewer));
        stage.repository->keys = {QStringLiteral("1")};
        stage.repository->questions.insert(QStringLiteral("1"), question);
        auto controller = std::make_shared<SimtrialController>(userWith(UserRole::viewer), exam, false, 1, 60, stage.services());
        settle(*controller);
        controller->selectAnswer(Json(1));
        controller->submitExam();
        auto *report = new SimtrialReportScreen(stage.context, controller, std::nullopt);
        stage.navigator->push(report);
        report->setExpanded(0, true);
        auto explanation = [&] {
            return report->findChild<QWidget *>(QStringLiteral("review_explanation"))->findChild<QTextBrowser *>(QStringLiteral("explanation_text"));
        };
        QVERIFY(explanation()->toPlainText().contains(QStringLiteral("日本語")));
        click(report->findChild<QPushButton *>(QStringLiteral("explanation_language_zh-TW")));
        QCOMPARE(report->selectedLanguages().value(1), QStringLiteral("zh-TW"));
        QVERIFY(explanation()->toPlainText().contains(QStringLiteral("中文")));

        // An updated question replaces its first copy: scores follow.
        QCOMPARE(controller->ciscoScore(), 300);
        Question updated = controller->questions().first();
        updated.correctAnswer = Json(1);
        report->_onQuestionUpdated(updated);
        QCOMPARE(controller->ciscoScore(), 1000);
        QCOMPARE(labelText(report, QStringLiteral("simtrial_verdict")), QStringLiteral("PASS (通過)"));
        Question stranger = practiceQuestion(99);
        report->_onQuestionUpdated(stranger);
        QCOMPARE(controller->questions().size(), 1);
    }
};

SIMTRIAL_TEST_SUITE(SimtrialScreensTest);
#include "simtrial_screens_test.moc"
