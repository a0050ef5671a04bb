/*
 * Tests the practice-exam screens as real widgets, from setup through the running exam to the
 * report, by clicking named child widgets and comparing labels, colours and page depth. Each test
 * builds a Stage, which owns the window, page stack, user, in-memory stores, manual clock and
 * seeded random source, and hands these to the controllers through services(). An exam page and
 * its report share one controller, so answers given on the first show up in the scores of the
 * second. Loading, prompts and store writes finish asynchronously: tests settle a controller
 * before touching questions and finish pending quit work before reading the wrong-question store.
 */
#include "fake_exam_repository.h"
#include "simtrial_test_util.h"

#include "controllers/simtrial_controller.h"
#include "core/async.h"
#include "core/clock.h"
#include "core/quit_work.h"
#include "core/ui/bottom_sheet.h"
#include "core/ui/close_prompt.h"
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
#include "services/time_service.h"
#include "support/test_main.h"
#include "widgets/card_frame.h"
#include "core/ui/elided_label.h"
#include "widgets/error_dialog.h"
#include "widgets/exam/explanation_view.h"
#include "widgets/exam/floating_question_image_button.h"
#include "widgets/exam/question_image_reference_dialog.h"
#include "widgets/question_options_widget.h"

#include <QApplication>
#include <QBuffer>
#include <QImage>
#include <QLabel>
#include <QPushButton>
#include <QRadioButton>
#include <QScrollArea>
#include <QSlider>
#include <QTextBrowser>
#include <QTest>

using namespace std::chrono_literals;
using namespace SimtrialTest;

namespace {

// Serves both as the exam the pages open and as the key under which recordedWrong() looks up its
// entry. The setup screen also preselects this id, which several tests rely on.
const QString kScreenExam = QStringLiteral("cisco-200-301");

// Returns an optional so the result can go straight into a Stage or a data column, where an empty
// optional means signed out. The value is present whatever the arguments, so dereferencing it is
// valid. Role and anonymity are set separately, because a viewer can also be anonymous.
std::optional<AppUser> userWith(UserRole role, QStringList allowed = {}, bool anonymous = false)
{
    AppUser user;
    user.role = role;
    user.allowedDatabases = std::move(allowed);
    user.isAnonymous = anonymous;
    user.account.uid = QStringLiteral("uid-7");
    return user;
}

// Searches the application's top-level windows, since the dialog need not be a child of the stage
// window. Gives nullptr when none is visible, so it can also serve as a wait condition.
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
    SimtrialTest::click(confirmButton(confirm));
}

// Rejects whatever dialogs are still visible, so one left open by a test that returned early is
// not found by the next test's lookup.
void closeDialogs()
{
    for (QWidget *widget : QApplication::topLevelWidgets()) {
        if (auto *dialog = qobject_cast<QDialog *>(widget); dialog && dialog->isVisible())
            dialog->done(QDialog::Rejected);
    }
    // Deferred deletions normally wait for an event loop to come round; delivering them here
    // destroys the dialogs before the caller goes on.
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
}

// A window with the page stack over a dashboard stand-in, the provided user, a fake
// backend, a wrong-question store in memory, fake time and a fixed random source.
struct Stage {
    // Declared first and so destroyed last, after the services below it. That is why the
    // destructor deletes the page stack by hand instead of leaving it to this parent.
    QWidget window;
    PageNavigator *navigator;
    QWidget *dashboard;
    AppContext context;
    std::shared_ptr<ProvidedUser> user = std::make_shared<ProvidedUser>();
    std::shared_ptr<FakeExamRepository> repository = std::make_shared<FakeExamRepository>();
    // Must stay above wrongQuestions, which takes it in its initialiser; members are built in
    // declaration order. Tests also read it directly to see what was written.
    std::shared_ptr<MemorySecureStore> secureStore = std::make_shared<MemorySecureStore>();
    WrongQuestionsService wrongQuestions{secureStore};
    // Used both as clock and as timer source, so one advance() moves the time and the countdown
    // together without real waiting.
    ManualClock time;
    // A fixed seed makes runs repeatable. Tests still look questions up by id where the position
    // matters, instead of assuming a particular order.
    QRandomGenerator random{7};

    // Builds a page stack holding only the dashboard, so depth is 1 here, 2 with a setup and 3
    // with an exam above that. The width matters to the tests of narrow layouts.
    explicit Stage(std::optional<AppUser> signedIn, int width = 1280)
    {
        window.resize(width, 800);
        navigator = new PageNavigator(&window);
        // No layout manages the navigator, so its size is set by hand and a test that resizes the
        // window must set it again.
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
        // A child widget counts as visible only when its ancestors are shown, so the isVisible()
        // checks in the tests depend on this call.
        window.show();
    }
    // The pages go first: an exam page taken away records its questions in the store.
    ~Stage()
    {
        // Left to the window, the pages would be destroyed after the store, clock and random
        // source they still point to.
        delete navigator;
        // Removing a page can start a write to the store; this gives it up to five seconds to
        // finish while the store still exists.
        QuitWork::finish(5s);
    }

    // Hands out raw pointers to this Stage's members, so a controller may not use them after the
    // Stage is gone. Tests that hold a controller themselves declare it after the Stage, which
    // destroys it first.
    SimtrialController::Services services()
    {
        SimtrialController::Services s;
        // Ignores the exam id and the sync flag: whichever source a page asks for, it gets the
        // same fake repository, and the tests can fill that one beforehand.
        s.repositories = [this](const QString &, bool) -> std::shared_ptr<ExamRepository> { return repository; };
        s.wrongQuestions = &wrongQuestions;
        s.clock = &time;
        s.timers = &time;
        s.random = &random;
        return s;
    }

    // Adds ids 1 to count, each both in the key list and in the question map under the same text
    // key. Zero adds nothing, which gives the empty exam. The tests treat option 0 of these
    // questions as right and option 1 as wrong.
    void addQuestions(int count)
    {
        for (int id = 1; id <= count; ++id) {
            repository->keys.append(QString::number(id));
            repository->questions.insert(QString::number(id), practiceQuestion(id));
        }
    }

    // Pushes a setup page with the Stage's services. Called before openExam() it becomes page 1,
    // under the exam at page 2.
    SimtrialSetupScreen *openSetup()
    {
        auto *setup = new SimtrialSetupScreen(context, services());
        navigator->push(setup);
        return setup;
    }

    // Goes straight to the exam without the setup's access checks, with sync off. Loading is still
    // under way on return, so callers settle the controller before reading its questions.
    SimtrialScreen *openExam(int count, int minutes = 10)
    {
        auto *page = new SimtrialScreen(context, kScreenExam, false, count, minutes, QStringLiteral("200-301 Firebase 模擬考"),
                                        QColor(Qt::darkYellow), services());
        navigator->push(page);
        return page;
    }

    // Gives nullptr when the current page is of another type, so one call answers both which kind
    // of page is on top and whether it is the very page a test opened.
    template <typename T>
    T *top() const
    {
        return qobject_cast<T *>(navigator->currentPage());
    }
};

// Spins the event loop until loading ends, within the default wait of QTest. QVERIFY returns only
// from this helper when it fails, so the caller carries on with the test already marked as failed.
void settle(const SimtrialController &controller)
{
    QVERIFY(QTest::qWaitFor([&] { return !controller.isLoading(); }));
}

// A small picture as a data address, as questions carry them.
QString pictureSource()
{
    // Four by four pixels are enough for a valid picture, and encoding it into the address spares
    // the tests any file or network access.
    QImage image(4, 4, QImage::Format_RGB32);
    image.fill(Qt::darkCyan);
    QByteArray bytes;
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::WriteOnly);
    image.save(&buffer, "PNG");
    return QStringLiteral("data:image/png;base64,") + QString::fromLatin1(bytes.toBase64());
}

// The wrong-question record of the exam once every pending change has landed.
Json recordedWrong(Stage &stage)
{
    // Reading before this could miss a record still being written, which would look the same as
    // nothing having been recorded.
    QuitWork::finish(5s);
    const QString text = stage.secureStore->values().value(QString::fromLatin1(WrongQuestionsService::storageKey));
    const Json data = text.isEmpty() ? Json::object() : parseJson(text);
    // An empty store and a store without this exam both come back as an empty object, so callers
    // need a single comparison for "nothing recorded".
    return data.contains(toStd(kScreenExam)) ? data[toStd(kScreenExam)] : Json::object();
}

} // namespace

// A slot with a matching _data slot runs once per row, and each run builds its own Stage, so no
// answers or records carry over. Slots return at the first failed check.
class SimtrialScreensTest : public QObject {
    Q_OBJECT
private Q_SLOTS:
    void initTestCase()
    {
        setUpScreens();
    }
    // Runs after each data row as well as after plain tests, which keeps a dialog from one row out
    // of the next.
    void cleanup() { closeDialogs(); }
    void cleanupTestCase() { tearDownScreens(); }

    // Sources is the number of cards offered, guestCard whether the limited-count card replaces
    // the larger counts, and syncDisabled whether the sync card asks for a login. The last two
    // vary separately, as the signed-out and anonymous rows show.
    void setupByUser_data()
    {
        QTest::addColumn<std::optional<AppUser>>("user");
        QTest::addColumn<int>("sources");
        QTest::addColumn<int>("count");
        QTest::addColumn<int>("minutes");
        QTest::addColumn<bool>("guestCard");
        QTest::addColumn<bool>("syncDisabled");
        QTest::newRow("viewer") << userWith(UserRole::viewer) << 17 << 50 << 60 << false << false;
        // Two permissions narrow the list from 17 to 15. The time and count defaults stay those of
        // a full user.
        QTest::newRow("pending: firebase and supabase")
            << userWith(UserRole::pending, {"firebase", "supabase"}) << 15 << 50 << 60 << false << false;
        // An empty list of permissions means no restriction, not no access.
        QTest::newRow("pending: nothing allowed shows all") << userWith(UserRole::pending) << 17 << 50 << 60 << false << false;
        QTest::newRow("guest role") << userWith(UserRole::guest) << 17 << 10 << 12 << true << true;
        // Permissions narrow a guest's list too, here to two cards, while the guest limits of 10
        // questions and 12 minutes remain.
        QTest::newRow("guest with mongodb and powersync")
            << userWith(UserRole::guest, {"mongodb", "powersync"}) << 2 << 10 << 12 << true << true;
        // No user at all gets the guest limits, yet the sync card shows no login note; that note
        // is expected for a user who is present but a guest.
        QTest::newRow("signed out") << std::optional<AppUser>() << 17 << 10 << 12 << true << false;
        // Being anonymous blocks the sync source without bringing the guest limits: 50 questions
        // in 60 minutes stay, only the card changes.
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
        // Compares the widgets on screen with the model's list above. Other children, such as the
        // radio buttons, also have names starting with "source_", so restricting the search to
        // CardFrame is what makes the count right.
        QCOMPARE(setup->findChildren<CardFrame *>(QRegularExpression(QStringLiteral("^source_"))).size(), sources);
        QCOMPARE(setup->selectedExamId(), QStringLiteral("cisco-200-301"));
        QCOMPARE(setup->questionCount(), count);
        QCOMPARE(setup->timeLimitMinutes(), minutes);
        QCOMPARE(setup->findChild<QWidget *>(QStringLiteral("guest_count_limit")) != nullptr, guestCard);
        // The chip for 30 is missing exactly when the guest card is there, so both checks share
        // one column.
        QCOMPARE(setup->findChild<QPushButton *>(QStringLiteral("count_30")) == nullptr, guestCard);
        auto *sync = setup->findChild<CardFrame *>(QStringLiteral("source_mongodb-powersync-cisco-200-301"));
        // Some rows do not offer this card; for them the syncDisabled column has no effect.
        if (sync)
            QCOMPARE(sync->findChild<QLabel *>(QStringLiteral("source_login_required")) != nullptr, syncDisabled);
        // Only the row with Firebase and Supabase has 15 sources. It proves that the right cards
        // went, not merely that the number fits.
        if (sources == 15) {
            QVERIFY(!setup->findChild<QWidget *>(QStringLiteral("source_mongodb-cisco-200-301")));
            QVERIFY(setup->findChild<QWidget *>(QStringLiteral("source_cisco-200-301")));
        }
    }

    // The time follows from the count at 1.2 minutes a question: 10 gives 12, 30 gives 36, 100
    // gives 120. At 36 the value lies between the slider's steps of ten and must not be rounded.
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
        // A viewer starts at 50, so clicking that chip at once would prove nothing. Choosing 10
        // first makes the click on 50 a real change.
        if (count == 50)
            SimtrialTest::click(setup->findChild<QPushButton *>(QStringLiteral("count_10")));
        auto *chip = setup->findChild<QPushButton *>(QStringLiteral("count_%1").arg(count));
        SimtrialTest::click(chip);
        QCOMPARE(setup->questionCount(), count);
        QCOMPARE(setup->timeLimitMinutes(), minutes);
        QVERIFY(chip->isChecked());
        // Tapping the chosen chip again changes nothing and keeps it chosen.
        SimtrialTest::click(chip);
        QVERIFY(chip->isChecked());
        // Still four chips after the clicks.
        QCOMPARE(setup->findChildren<QPushButton *>(QRegularExpression(QStringLiteral("^count_")))
                     .count(),
                 4);
        // For 30 questions the slider itself has to stand at 36, so its snapping applies to values
        // the user sets and not to the one derived from the count.
        QCOMPARE(setup->findChild<QSlider *>(QStringLiteral("time_slider"))->value(), minutes);
        QCOMPARE(labelText(setup, QStringLiteral("time_minutes")), QStringLiteral("%1 分鐘 (Minutes)").arg(minutes));
        QCOMPARE(labelText(setup, QStringLiteral("time_hint")),
                 QStringLiteral("建議時間：%1 分鐘 (建議每題 1.2 分鐘)").arg(minutes));
    }

    void sliderSnapsToTens()
    {
        Stage stage(userWith(UserRole::viewer));
        SimtrialSetupScreen *setup = stage.openSetup();
        // Sets the time to 120, a multiple of ten, as the starting point for the steps below.
        SimtrialTest::click(setup->findChild<QPushButton *>(QStringLiteral("count_100")));
        auto *slider = setup->findChild<QSlider *>(QStringLiteral("time_slider"));
        slider->setFocus();
        // 120 minus ten with the keyboard, then a value between steps snaps.
        QTest::keyClick(slider, Qt::Key_Left);
        QCOMPARE(setup->timeLimitMinutes(), 110);
        // 87 is closest to 90. Both the setup's value and the handle must end there, or the screen
        // would show a time other than the one used.
        slider->setValue(87);
        QCOMPARE(setup->timeLimitMinutes(), 90);
        QCOMPARE(slider->value(), 90);
        QCOMPARE(setup->questionCount(), 100);
        // The suggestion depends on the count alone: 100 questions at 1.2 minutes remain 120
        // although the chosen time is now 90.
        QCOMPARE(labelText(setup, QStringLiteral("time_hint")), QStringLiteral("建議時間：120 分鐘 (建議每題 1.2 分鐘)"));
    }

    // Selection has to show in three places at once: the stored id, the card's frame and the radio
    // button. The former card must lose its frame and its mark, so exactly one of the two looks
    // chosen.
    void sourceSelection()
    {
        Stage stage(userWith(UserRole::publicTester));
        SimtrialSetupScreen *setup = stage.openSetup();
        const QString id = QStringLiteral("mongodb-powersync-cisco-200-301");
        SimtrialTest::click(setup->findChild<CardFrame *>(QStringLiteral("source_") + id));
        QCOMPARE(setup->selectedExamId(), id);
        auto *card = setup->findChild<CardFrame *>(QStringLiteral("source_") + id);
        QCOMPARE(card->borderWidth(), 2.0);
        QCOMPARE(card->border(), QColor(0x21, 0x96, 0xf3));
        QVERIFY(card->findChild<QRadioButton *>(QStringLiteral("source_radio"))->isChecked());
        auto *old = setup->findChild<CardFrame *>(QStringLiteral("source_cisco-200-301"));
        QCOMPARE(old->borderWidth(), 0.0);
        QVERIFY(!old->findChild<QRadioButton *>(QStringLiteral("source_radio"))->isChecked());
        // The radio button chooses too.
        SimtrialTest::click(old->findChild<QRadioButton *>(QStringLiteral("source_radio")));
        QCOMPARE(setup->selectedExamId(), QStringLiteral("cisco-200-301"));
    }

    // Each row ties a source to the title and colour its exam page receives. Both come from the
    // backend behind the source.
    void startOpensTheExam_data()
    {
        QTest::addColumn<QString>("source");
        QTest::addColumn<QString>("title");
        QTest::addColumn<QColor>("color");
        QTest::newRow("firebase") << "cisco-200-301" << "200-301 Firebase 模擬考" << QColor(0xef, 0x6c, 0x00);
        QTest::newRow("mongodb") << "mongodb-cisco-200-301" << "200-301 MongoDB 模擬考" << QColor(0x38, 0x8e, 0x3c);
        // The source id carries another exam code, yet the expected title still says 200-301, so
        // the title cannot be built from the id.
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
        // Moves away from the default of 50, so the 30 questions and 36 minutes found on the exam
        // page must have come from the setup's choices.
        SimtrialTest::click(setup->findChild<QPushButton *>(QStringLiteral("count_30")));
        // Calls the tap handler directly, which works for a card that is outside the visible part
        // of the list.
        setup->tapSource(source);
        SimtrialTest::click(setup->findChild<QPushButton *>(QStringLiteral("start_exam")));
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

    // Access that runs out while the setup is open ends at "start", as at the exam cards.
    void expiryIsCheckedAtStart_data()
    {
        QTest::addColumn<int>("daysLeft");
        QTest::addColumn<bool>("opens");
        QTest::newRow("ran out yesterday") << -1 << false;
        QTest::newRow("runs out tomorrow") << 1 << true;
    }
    // A tester whose access ends yesterday or tomorrow presses start. In both rows the setup
    // itself opens; only the start is refused or let through.
    void expiryIsCheckedAtStart()
    {
        QFETCH(int, daysLeft);
        QFETCH(bool, opens);
        AppUser user = *userWith(UserRole::publicTester);
        // Reckoned from TimeService and not from the Stage's manual clock, which has no part in
        // this check. A whole day either way keeps the result clear of the moment the test runs.
        user.expiryDate = TimeService::instance().now().addDays(daysLeft);
        Stage stage(user);
        SimtrialSetupScreen *setup = stage.openSetup();
        SimtrialTest::click(setup->findChild<QPushButton *>(QStringLiteral("start_exam")));
        if (opens) {
            QVERIFY(stage.top<SimtrialScreen>());
            return;
        }
        ErrorDialog *dialog = openErrorDialog();
        QVERIFY(dialog);
        // Looked up with the same key and fallback instead of fixed text, so the comparison holds
        // in whatever language is active.
        const QString denied = Localization::instance().trOr(QStringLiteral("access_denied"), QStringLiteral("Access Denied"));
        QVERIFY2(labelText(dialog, QStringLiteral("error_dialog_summary")).contains(denied),
                 qPrintable(labelText(dialog, QStringLiteral("error_dialog_summary"))));
        // The refusal leaves the same setup page on top, with nothing pushed over it.
        QCOMPARE(stage.top<SimtrialSetupScreen>(), setup);
    }

    // Checks the guest rule at two points: when the source is tapped, and again at start for a
    // user who became a guest in between. The role is viewer throughout; only the anonymous flag
    // changes.
    void guestAndTheSyncDatabase()
    {
        Stage stage(userWith(UserRole::viewer, {}, true));
        SimtrialSetupScreen *setup = stage.openSetup();
        const QString id = QStringLiteral("mongodb-powersync-cisco-200-301");
        SimtrialTest::click(setup->findChild<CardFrame *>(QStringLiteral("source_") + id));
        // The tap is refused, so the selection stays at the preselected source.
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
        // Becoming a guest does not undo a choice already made. The check at start is therefore
        // the one that has to catch it.
        QCOMPARE(setup->selectedExamId(), id);
        SimtrialTest::click(setup->findChild<QPushButton *>(QStringLiteral("start_exam")));
        ErrorDialog *dialog = openErrorDialog();
        QVERIFY(dialog);
        QVERIFY(labelText(dialog, QStringLiteral("error_dialog_summary")).contains(QStringLiteral("權限不足")));
        QCOMPARE(stage.top<SimtrialSetupScreen>(), setup);
        // A refusal must not leave the page in its busy state.
        QVERIFY(!setup->isInitializing());
    }

    // Swaps the process-wide sync service for one that cannot start, then checks that the setup
    // page stays open with count and source unchanged. Both are set away from their defaults, so a
    // reset page would be noticed.
    void failedSyncStartKeepsTheChoices()
    {
        // No sync instances configured: initialising fails.
        auto store = std::make_shared<MemorySecureStore>();
        PowerSyncService::Dependencies deps;
        // A raw pointer: the store has to outlive the service, which the shared pointer in this
        // function ensures while the replacement is installed.
        deps.store = store.get();
        // The optional holds a default account and is not empty, so the service sees someone
        // signed in.
        deps.currentAccount = [] { return std::optional<AuthAccount>(AuthAccount{}); };
        // Keeps the former instance, because the service is shared by the whole process and later
        // tests expect the original.
        const auto previous = PowerSyncService::setInstance(std::make_shared<PowerSyncService>(PowerSyncService::Config{}, deps));
        Stage stage(userWith(UserRole::viewer));
        SimtrialSetupScreen *setup = stage.openSetup();
        SimtrialTest::click(setup->findChild<QPushButton *>(QStringLiteral("count_100")));
        setup->tapSource(QStringLiteral("mongodb-powersync-cisco-200-301"));
        SimtrialTest::click(setup->findChild<QPushButton *>(QStringLiteral("start_exam")));
        // The start runs asynchronously, so the dialog appears some time after the click returns.
        QVERIFY(QTest::qWaitFor([&] { return openErrorDialog() != nullptr; }));
        const QString summary = labelText(openErrorDialog(), QStringLiteral("error_dialog_summary"));
        QVERIFY2(summary.contains(QStringLiteral("PowerSync")), qPrintable(summary));
        // Once the failure is reported the page is no longer initialising.
        QVERIFY(!setup->isInitializing());
        QCOMPARE(stage.top<SimtrialSetupScreen>(), setup);
        QCOMPARE(setup->questionCount(), 100);
        QCOMPARE(setup->selectedExamId(), QStringLiteral("mongodb-powersync-cisco-200-301"));
        // Takes the dialog away before the service it reports on is replaced.
        closeDialogs();
        PowerSyncService::setInstance(previous);
    }

    // The limit lies at 300 seconds. From there up, icon and digits are green; below it the icon
    // is steadily red, while the digits alternate by parity, orange at 299 and red at 298. Zero is
    // even and so ends on red.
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
    // Calls static functions only, so it needs neither a Stage nor a running exam.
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
        // Five minutes are 300 seconds, so the countdown starts at 00:05:00 and the first tick
        // leaves it at 00:04:59.
        SimtrialScreen *page = stage.openExam(2, 5);
        SimtrialController &controller = *page->controller();
        // The position, subtitle and answer state below describe a loaded question, so loading has
        // to be over first.
        settle(controller);
        QCOMPARE(labelText(page, QStringLiteral("simtrial_position")), QStringLiteral("Question 1 of 2"));
        QCOMPARE(labelText(page, QStringLiteral("simtrial_subtitle")), QStringLiteral("模擬測驗 • FirebaseDB"));
        QCOMPARE(labelText(page, QStringLiteral("simtrial_countdown")), QStringLiteral("00:05:00"));
        QCOMPARE(labelText(page, QStringLiteral("simtrial_answer_state")), QStringLiteral("未選答 (Unanswered)"));
        auto *next = page->findChild<QPushButton *>(QStringLiteral("simtrial_next"));
        auto *submit = page->findChild<QPushButton *>(QStringLiteral("simtrial_submit"));
        // Next and submit take turns: next shows while a question follows, submit on the last one.
        // The same pair is checked again after moving to question 2.
        QVERIFY(next->isVisible());
        QVERIFY(!submit->isVisible());
        // Only the countdown redraws on a tick.
        stage.time.advance(1s);
        QCOMPARE(labelText(page, QStringLiteral("simtrial_countdown")), QStringLiteral("00:04:59"));

        // An answer, then another: only the second stays; nothing shows the result.
        SimtrialTest::click(page->findChild<CardFrame *>(QStringLiteral("option_1")));
        SimtrialTest::click(page->findChild<CardFrame *>(QStringLiteral("option_0")));
        // The stored answer is the option's index as a plain number. 0 here means the second click
        // replaced the 1 from the first.
        QCOMPARE(controller.answerFor(controller.questions()[0]), Json(0));
        QCOMPARE(labelText(page, QStringLiteral("simtrial_answer_state")), QStringLiteral("已選答 (Answered)"));
        QVERIFY(!page->findChild<QLabel *>(QStringLiteral("correct_answer_line")));
        SimtrialTest::click(next);
        QCOMPARE(labelText(page, QStringLiteral("simtrial_position")), QStringLiteral("Question 2 of 2"));
        QVERIFY(!next->isVisible());
        QVERIFY(submit->isVisible());
        QVERIFY(page->findChild<QWidget *>(QStringLiteral("web_security_wrapper")));
    }

    // The image sheet during the exam: the answer chosen now, no results, no
    // explanation; it goes when the time runs out.
    void imageSheetDuringTheExam()
    {
        Stage stage(userWith(UserRole::viewer));
        // The question carries both an image and an explanation: the image makes the button
        // appear, and the explanation gives the sheet something it could wrongly reveal.
        Question question = practiceQuestion(1);
        question.questionImage = pictureSource();
        question.explanation = QStringLiteral("Option 0 is right because ...");
        stage.repository->keys = {QStringLiteral("1")};
        stage.repository->questions.insert(QStringLiteral("1"), question);
        // One question and one minute, so 61 seconds of manual time are enough to run out.
        SimtrialScreen *page = stage.openExam(1, 1);
        settle(*page->controller());

        // Answered after the question first showed.
        SimtrialTest::click(page->findChild<CardFrame *>(QStringLiteral("option_1")));
        auto *button = page->findChild<FloatingQuestionImageButton *>(QStringLiteral("view_question_image"));
        SimtrialTest::click(button);
        BottomSheet *sheet = button->sheet();
        QVERIFY(sheet);
        auto *dialog = sheet->findChild<QuestionImageReferenceDialog *>();
        // The sheet has its own options widget, so the answer clicked on the page must have been
        // passed on to it.
        QCOMPARE(dialog->options()->userAnswer(), Json(1));
        QVERIFY(!dialog->options()->showAnswer());
        QVERIFY(!sheet->findChild<QWidget *>(QStringLiteral("explanation_place")));
        QVERIFY(!sheet->findChild<QLabel *>(QStringLiteral("correct_answer_line")));
        // Goes through the labels themselves as well, which would catch the explanation appearing
        // under a widget name the checks above do not know.
        for (const QLabel *label : sheet->findChildren<QLabel *>())
            QVERIFY2(!label->text().contains(QStringLiteral("Explanation")) && !label->text().contains(question.explanation),
                     qPrintable(label->text()));

        // Time runs out with the sheet open: the report shows, the sheet is gone.
        QPointer<BottomSheet> open = sheet;
        // One second past the 60 allowed, which ends the exam without a click.
        stage.time.advance(61s);
        QVERIFY(QTest::qWaitFor([&] { return stage.top<SimtrialReportScreen>() != nullptr; }));
        // Either state will do at this moment: the sheet may be closed with its deletion still
        // pending, or already deleted, which the QPointer shows as null. The next line waits for
        // the deletion itself.
        QVERIFY(!open || open->isClosed());
        QVERIFY(QTest::qWaitFor([&] { return !open; }));
    }

    // However the window or the gate takes the page away mid-exam, the answers count.
    void leavingMidExam_data()
    {
        // Way names how the page is left and recorded tells whether that ends the exam. The one
        // column drives the checks on submission, on the close prompt's answer and on the store.
        QTest::addColumn<QString>("way");
        QTest::addColumn<bool>("recorded");
        QTest::newRow("close: submit and close") << "submit" << true;
        QTest::newRow("close: keep going") << "keep" << false;
        QTest::newRow("close: Esc keeps going") << "escape" << false;
        QTest::newRow("taken away (the gate reroutes)") << "reroute" << true;
    }
    void leavingMidExam()
    {
        QFETCH(QString, way);
        QFETCH(bool, recorded);
        Stage stage(userWith(UserRole::viewer));
        stage.addQuestions(3);
        SimtrialScreen *page = stage.openExam(3, 10);
        // Holds its own share of the controller, because the reroute row destroys the page and the
        // checks afterwards still ask the controller.
        const std::shared_ptr<SimtrialController> controller = page->controller();
        settle(*controller);
        // With a loaded exam under way, closing the window has to ask first.
        QVERIFY(ClosePrompts::anyAsks(*stage.navigator));
        // The first question right, the second wrong, the third never reached.
        const qint64 first = controller->questions()[0].id;
        // Remembered as ids, since the store is keyed by question id and the order in the exam is
        // the controller's choice.
        const qint64 second = controller->questions()[1].id;
        const qint64 third = controller->questions()[2].id;
        SimtrialTest::click(page->findChild<CardFrame *>(QStringLiteral("option_0")));
        SimtrialTest::click(page->findChild<QPushButton *>(QStringLiteral("simtrial_next")));
        SimtrialTest::click(page->findChild<CardFrame *>(QStringLiteral("option_1")));

        // Stays empty while the prompt is open, so the test can tell "not answered yet" from
        // "answered no".
        std::optional<bool> closes;
        if (way == QLatin1String("reroute")) {
            stage.navigator->popToFirst();
            // The page may only be marked for deletion after the pop; delivering the deletion now
            // lets its clean-up run before the store is read.
            QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
        } else {
            // The coroutine writes through references to locals of this function, so the function
            // has to wait for the answer below before it can leave normally.
            spawn([&]() -> QCoro::Task<> { closes = co_await ClosePrompts::confirm(*stage.navigator); }, QStringLiteral("close"));
            QDialog *dialog = nullptr;
            QVERIFY(QTest::qWaitFor([&] { return (dialog = openDialog(QStringLiteral("confirm_dialog"))) != nullptr; }));
            QCOMPARE(labelText(dialog, QStringLiteral("confirm_dialog_text")),
                     QStringLiteral("Closing the app submits the exam: your answers so far are scored and recorded, and "
                                    "unanswered questions count as wrong."));
            // Escape goes to the dialog itself and must count as declining, the same as pressing
            // the other button.
            if (way == QLatin1String("escape"))
                QTest::keyClick(dialog, Qt::Key_Escape);
            else
                answerConfirm(way == QLatin1String("submit"));
            QVERIFY(QTest::qWaitFor([&] { return closes.has_value(); }));
            QCOMPARE(*closes, recorded);
        }
        QCOMPARE(controller->isSubmitted(), recorded);
        // The prompt is still needed only where the exam goes on. After submission, or with the
        // page gone, there is nothing left to ask about.
        QCOMPARE(ClosePrompts::anyAsks(*stage.navigator), !recorded && way != QLatin1String("reroute"));
        const Json wrong = recordedWrong(stage);
        // Declining leaves everything as it was: an empty record, a running timer and the same
        // page on top.
        if (!recorded) {
            QCOMPARE(wrong, Json::object());
            QVERIFY(controller->isTimerRunning());
            QCOMPARE(stage.top<SimtrialScreen>(), page);
            return;
        }
        // The question answered right is left out of the record; the wrong one is stored with the
        // option chosen.
        QVERIFY(!wrong.contains(QString::number(first).toStdString()));
        QCOMPARE(wrong[QString::number(second).toStdString()]["userAnswer"], Json(1));
        // A question never reached is recorded too, with null as its answer, which tells it apart
        // from one answered with option 0.
        QCOMPARE(wrong[QString::number(third).toStdString()]["userAnswer"], Json());
    }

    // A narrow window: the title bar's two lines are cut with an ellipsis, not clipped.
    void narrowTitleIsElided()
    {
        // 420 pixels are too narrow for the title below, which forces the shortening.
        Stage stage(userWith(UserRole::viewer), 420);
        stage.addQuestions(1);
        const QString title = QStringLiteral("200-301 Firebase 模擬考 — CCNA full-length practice under exam rules");
        // Built directly and not through openExam(), because the test needs its own title. No
        // colour is given.
        auto *page = new SimtrialScreen(stage.context, kScreenExam, false, 1, 10, title, std::nullopt, stage.services());
        stage.navigator->push(page);
        settle(*page->controller());
        auto *label = page->findChild<ElidedLabel *>(QStringLiteral("simtrial_title"));
        // The label knows its width only after layout, so the test waits for a shortened text
        // before examining it.
        QVERIFY(QTest::qWaitFor([&] { return label->width() > 0 && label->shownText() != title; }));
        // 0x2026 is the single ellipsis character, not three dots. Together with the width check
        // below it shows that the text was shortened to fit and not cut off at the edge.
        QVERIFY(label->shownText().endsWith(QChar(0x2026)));
        QVERIFY(label->fontMetrics().horizontalAdvance(label->shownText()) <= label->contentsRect().width());
        // Shortening affects only what is drawn; the full title remains in the label and in its
        // tooltip.
        QCOMPARE(label->fullText(), title);
        QCOMPARE(label->toolTip(), title);
        // Room again: the whole title.
        stage.window.resize(1280, 800);
        // The navigator does not follow the window's size on its own, so without this the label
        // would stay narrow.
        stage.navigator->setGeometry(0, 0, 1280, 800);
        QVERIFY(QTest::qWaitFor([&] { return label->text() == title; }));
    }

    // Four ways to end an exam, each expected to lead to one report in place of the exam page. The
    // loading row ends it before its only question has arrived.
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
        // Keeps question 1 from being delivered until open() is called, so the exam stays in its
        // loading phase as long as the test needs.
        if (way == QLatin1String("loading"))
            stage.repository->hold(QStringLiteral("1"));
        // Puts a setup under the exam, so the later depth check can tell replacing the exam page
        // from stacking a report on it.
        auto *setup = stage.openSetup();
        SimtrialScreen *page = stage.openExam(1, 1);
        const std::shared_ptr<SimtrialController> controller = page->controller();
        if (way == QLatin1String("loading")) {
            // Waits until the fetch has really begun; otherwise the exit could come before any
            // loading and miss the case.
            QVERIFY(QTest::qWaitFor([&] { return !stage.repository->fetched.isEmpty(); }));
            QVERIFY(!ClosePrompts::anyAsks(*stage.navigator)); // nothing to lose yet
        } else {
            settle(*controller);
        }

        if (way == QLatin1String("submit")) {
            auto *submit = page->findChild<QPushButton *>(QStringLiteral("simtrial_submit"));
            QVERIFY(submit->isVisible()); // one question: the first is the last
            SimtrialTest::click(submit);
            // Declining first shows that the button alone ends nothing and that it works a second
            // time.
            answerConfirm(false);
            QCOMPARE(stage.top<SimtrialScreen>(), page);
            SimtrialTest::click(submit);
            answerConfirm(true);
        } else if (way == QLatin1String("timeout")) {
            stage.time.advance(61s);
        } else {
            // Handles both the exit row and the loading row, so the exit button has to ask for
            // confirmation even while questions are still loading.
            SimtrialTest::click(page->findChild<QPushButton *>(QStringLiteral("simtrial_exit")));
            answerConfirm(false);
            QCOMPARE(stage.top<SimtrialScreen>(), page);
            SimtrialTest::click(page->findChild<QPushButton *>(QStringLiteral("simtrial_exit")));
            answerConfirm(true);
        }
        QVERIFY(QTest::qWaitFor([&] { return stage.top<SimtrialReportScreen>() != nullptr; }));
        auto *report = stage.top<SimtrialReportScreen>();
        // The report works on the same controller, not on a copy of the results.
        QCOMPARE(report->controller(), controller);
        QVERIFY(controller->isSubmitted());
        // A later way does nothing: still one report, over the setup.
        stage.time.advance(120s);
        controller->submitExam();
        // Gives a wrongly queued second report the chance to appear before the pages are counted.
        QCoreApplication::processEvents();
        // Dashboard, setup and report make three. Had the exam page stayed underneath, the depth
        // would be 4.
        QCOMPARE(stage.navigator->depth(), 3);
        QCOMPARE(stage.navigator->pageAt(1), setup);
        QCOMPARE(stage.top<SimtrialReportScreen>(), report);

        if (way == QLatin1String("loading")) {
            // Lets the held question arrive after the exam has ended. It must not be added, or the
            // finished report would change under the user.
            stage.repository->open(QStringLiteral("1"));
            QTest::qWait(10);
            QVERIFY(controller->questions().isEmpty());
            QCOMPARE(labelText(report, QStringLiteral("simtrial_verdict")), QStringLiteral("FAIL (未通過)"));
            QCOMPARE(labelText(report, QStringLiteral("simtrial_score")), QStringLiteral("300"));
            // With no questions loaded the report shows 0 of 0, the base score of 300 and 0%, so
            // the empty total must not be divided by.
            QCOMPARE(labelText(report, QStringLiteral("simtrial_correct_count")), QStringLiteral("0 / 0"));
            QCOMPARE(labelText(report, QStringLiteral("simtrial_accuracy")), QStringLiteral("0%"));
            QVERIFY(!report->findChild<QWidget *>(QStringLiteral("review_tile_0")));
        }
        // The exam page is gone: its controller is stopped, its results remain.
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
        QVERIFY(!controller->isTimerRunning());
        // No row answers the one question, so zero right gives 300 in each of them, whether the
        // question was loaded or not.
        QCOMPARE(controller->ciscoScore(), 300);

        // Goes back past the setup as well, right down to the dashboard.
        SimtrialTest::click(report->findChild<QPushButton *>(QStringLiteral("return_to_dashboard")));
        QCOMPARE(stage.navigator->depth(), 1);
        QCOMPARE(stage.navigator->currentPage(), stage.dashboard);
    }

    // The score is 300 plus 700 times the share of right answers, rounded with halves going up: 1
    // of 8 gives 387.5 and so 388, and 12.5% becomes 13%. Several rows sit on such halves, for
    // instance 7 of 40 with 422.5 and 17.5%.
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
        // This row and the next enclose the pass mark: 74 right give 818 and fail, 75 give 825 and
        // pass.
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
        // Asks for at least one question even in the row with none. The repository is empty there,
        // so the controller still ends up with no questions.
        auto controller = std::make_shared<SimtrialController>(userWith(UserRole::viewer), kScreenExam, false, std::max(count, 1),
                                                               120, stage.services());
        settle(*controller);
        // Answers the first questions right and the rest wrong. The order does not matter, as
        // option 0 is the right one for each of them.
        for (int i = 0; i < count; ++i) {
            controller->selectAnswer(Json(i < correct ? 0 : 1));
            controller->nextQuestion();
        }
        controller->submitExam();
        // Builds the report straight from the controller without an exam page, so the row tests
        // only how results are shown.
        auto *report = new SimtrialReportScreen(stage.context, controller, std::nullopt);
        stage.navigator->push(report);
        QCOMPARE(labelText(report, QStringLiteral("simtrial_verdict")), verdict);
        QCOMPARE(labelText(report, QStringLiteral("simtrial_score")), QString::number(score));
        QCOMPARE(labelText(report, QStringLiteral("simtrial_correct_count")), QStringLiteral("%1 / %2").arg(correct).arg(count));
        QCOMPARE(labelText(report, QStringLiteral("simtrial_accuracy")), accuracy);
        // The anchored pattern takes a single digit, which leaves out inner widgets such as
        // domain_share. Six domains are listed whatever the exam contained, even for 0 questions.
        QCOMPARE(report->findChildren<QWidget *>(QRegularExpression(QStringLiteral("^domain_\\d$"))).size(), 6);
        QCOMPARE(report->findChildren<CardFrame *>(QRegularExpression(QStringLiteral("^review_tile_"))).size(), count);
    }

    void reportDomainsAndStatuses()
    {
        Stage stage(userWith(UserRole::viewer));
        // 1-4 topic 0 or 9 (fundamentals), 5-7 topic 3.
        for (int id = 1; id <= 7; ++id) {
            Question question = practiceQuestion(id);
            // Gives ids 1 and 2 topic 0, ids 3 and 4 topic 9, and ids 5 to 7 topic 3. Topics 0 and
            // 9 are expected to be counted together in domain 0.
            question.topic = id <= 2 ? 0 : id <= 4 ? 9 : 3;
            stage.repository->keys.append(QString::number(id));
            stage.repository->questions.insert(QString::number(id), question);
        }
        auto controller = std::make_shared<SimtrialController>(userWith(UserRole::viewer), kScreenExam, false, 7, 60, stage.services());
        settle(*controller);
        // Right: 1, 2, 3, 5, 6; 4 wrong; 7 unanswered.
        QMap<qint64, int> status; // 0 correct, 1 wrong, 2 unanswered
        for (int i = 0; i < 7; ++i) {
            // What to answer depends on the question's id, because the controller decides the
            // order in which the questions come.
            const qint64 id = controller->currentQuestion()->id;
            if (id == 4)
                controller->selectAnswer(Json(1));
            else if (id != 7)
                controller->selectAnswer(Json(0));
            // Stored by position and not by id, since the report numbers its tiles by position.
            status.insert(i, id == 4 ? 1 : id == 7 ? 2 : 0);
            controller->nextQuestion();
        }
        controller->submitExam();
        auto *report = new SimtrialReportScreen(stage.context, controller, std::nullopt);
        stage.navigator->push(report);

        // Each domain row contains a label of the same name, so the row has to be found first and
        // the label inside it.
        auto share = [&](int domain) {
            return report->findChild<QWidget *>(QStringLiteral("domain_%1").arg(domain))->findChild<QLabel *>(QStringLiteral("domain_share"));
        };
        // Ids 1 to 4 form this domain and only 4 was wrong: 3 of 4 is 75%, shown in green.
        QCOMPARE(share(0)->text(), QStringLiteral("75% (3/4)"));
        QCOMPARE(share(0)->palette().color(QPalette::WindowText), QColor(0x2e, 0x7d, 0x32));
        // Topic 3 appears as domain 2. Id 7 was left open and counts against it, so 2 of 3 gives
        // 67% in orange.
        QCOMPARE(share(2)->text(), QStringLiteral("67% (2/3)"));
        QCOMPARE(share(2)->palette().color(QPalette::WindowText), QColor(0xef, 0x6c, 0x00));
        // A domain without questions shows 0% of nothing, in the same orange as one below the
        // green mark.
        QCOMPARE(share(1)->text(), QStringLiteral("0% (0/0)"));
        QCOMPARE(share(1)->palette().color(QPalette::WindowText), QColor(0xef, 0x6c, 0x00));

        const QStringList texts = {QStringLiteral("答對 (Correct)"), QStringLiteral("答錯 (Incorrect)"),
                                   QStringLiteral("未選答 (Unanswered)")};
        for (int i = 0; i < 7; ++i) {
            auto *tile = report->findChild<CardFrame *>(QStringLiteral("review_tile_%1").arg(i));
            QCOMPARE(labelText(tile, QStringLiteral("review_status")), texts.at(status.value(i)));
            // A closed tile has no body widget at all; it is built when the tile opens.
            QVERIFY(!tile->findChild<QWidget *>(QStringLiteral("review_body")));
        }
        // Opening a tile shows the answer with its solution, unchangeable.
        SimtrialTest::click(report->findChild<CardFrame *>(QStringLiteral("review_tile_0"))->findChild<CardFrame *>(QStringLiteral("review_header")));
        auto *body = report->findChild<CardFrame *>(QStringLiteral("review_tile_0"))->findChild<QWidget *>(QStringLiteral("review_body"));
        QVERIFY(body);
        auto *options = body->findChild<QuestionOptionsWidget *>();
        QVERIFY(options && options->showAnswer());
        QCOMPARE(labelText(body, QStringLiteral("review_type")), QStringLiteral("SINGLE_CHOICE"));
    }

    // Follows one report through language choice, opening and closing tiles, and a changed
    // question. QPointers to existing widgets show whether they survive: they turn null if the
    // report rebuilds instead of updating in place.
    void reportLanguagesAndUpdates()
    {
        Question question = practiceQuestion(1);
        question.explanationTexts = Json::object({{"ja", "日本語の解説"}, {"zh-TW", "中文解析"}});
        // Without a choice, a question with Japanese and Chinese texts opens in Japanese. An
        // explicit choice wins over that, and a question without such texts falls back to English.
        QCOMPARE(SimtrialReportScreen::tileLanguage(question, std::nullopt), QStringLiteral("ja"));
        QCOMPARE(SimtrialReportScreen::tileLanguage(question, QStringLiteral("zh-TW")), QStringLiteral("zh-TW"));
        QCOMPARE(SimtrialReportScreen::tileLanguage(practiceQuestion(2), std::nullopt), QStringLiteral("en"));

        Stage stage(userWith(UserRole::viewer));
        stage.repository->keys = {QStringLiteral("1"), QStringLiteral("2")};
        stage.repository->questions.insert(QStringLiteral("1"), question);
        stage.repository->questions.insert(QStringLiteral("2"), practiceQuestion(2));
        auto controller = std::make_shared<SimtrialController>(userWith(UserRole::viewer), kScreenExam, false, 2, 60, stage.services());
        settle(*controller);
        for (int i = 0; i < 2; ++i) {
            // Both questions are answered wrong, so the score stands at 300 until the update
            // further down.
            controller->selectAnswer(Json(1));
            controller->nextQuestion();
        }
        controller->submitExam();
        auto *report = new SimtrialReportScreen(stage.context, controller, std::nullopt);
        stage.navigator->push(report);
        // Finds where question 1 ended up; with two questions the other one is at 1 - first.
        const int first = controller->questions().at(0).id == 1 ? 0 : 1;
        auto tile = [&](int index) { return report->findChild<CardFrame *>(QStringLiteral("review_tile_%1").arg(index)); };
        // Looks the view up anew on each call, because closing a tile destroys it. Comparing the
        // result with a stored pointer then shows whether it is still the same object.
        auto view = [&] { return tile(first)->findChild<ExplanationView *>(); };
        QPointer<QWidget> header = report->findChild<QWidget *>(QStringLiteral("simtrial_score_header"));
        QPointer<QWidget> otherTile = tile(1 - first);

        // Opening a tile builds its body with the explanation view; nothing else is redrawn.
        SimtrialTest::click(tile(first)->findChild<CardFrame *>(QStringLiteral("review_header")));
        QVERIFY(view());
        QCOMPARE(view()->language(), QStringLiteral("ja"));
        QVERIFY(view()->shownText().contains(QStringLiteral("日本語")));
        QVERIFY(view()->findChild<QWidget *>(QStringLiteral("explanation_chips")));
        // The score header is still alive and the second tile still closed, so opening one tile
        // left the rest of the report alone.
        QVERIFY(header && otherTile && !otherTile->findChild<QWidget *>(QStringLiteral("review_body")));

        // A language chip switches this view in place; the choice is kept for the question.
        QPointer<ExplanationView> shown = view();
        // The chips are named by their language code.
        SimtrialTest::click(view()->findChild<QPushButton *>(QStringLiteral("zh-TW")));
        // The choice is kept in the report under the question's id, here 1, and not under the
        // tile's position.
        QCOMPARE(report->selectedLanguages().value(1), QStringLiteral("zh-TW"));
        QCOMPARE(view(), shown.data());
        QCOMPARE(view()->language(), QStringLiteral("zh-TW"));
        QVERIFY(view()->shownText().contains(QStringLiteral("中文")));
        QVERIFY(header);
        // Closing and opening it again keeps the choice.
        report->setExpanded(first, false);
        // Closing removes the view and the language it held, so the choice seen after reopening
        // must come from the report.
        QVERIFY(!tile(first)->findChild<QWidget *>(QStringLiteral("review_body")));
        report->setExpanded(first, true);
        QCOMPARE(view()->language(), QStringLiteral("zh-TW"));

        // Another tile opens on its own; the first stays as it is.
        shown = view();
        // Opened through the method instead of a click; the view in the first tile must remain the
        // same object.
        report->setExpanded(1 - first, true);
        QVERIFY(otherTile->findChild<ExplanationView *>());
        QCOMPARE(view(), shown.data());
        QVERIFY(header);

        // An updated question replaces its first copy: scores, domains and its tile follow.
        QCOMPARE(controller->ciscoScore(), 300);
        Question updated = controller->questions().at(first);
        // Makes the option already chosen the right one. One of two is now right, and 300 plus
        // half of 700 is the 650 expected below.
        updated.correctAnswer = Json(1);
        report->_onQuestionUpdated(updated);
        QCOMPARE(controller->ciscoScore(), 650);
        QCOMPARE(labelText(report, QStringLiteral("simtrial_correct_count")), QStringLiteral("1 / 2"));
        QCOMPARE(labelText(tile(first), QStringLiteral("review_status")), QStringLiteral("答對 (Correct)"));
        QCOMPARE(labelText(otherTile, QStringLiteral("review_status")), QStringLiteral("答錯 (Incorrect)"));
        // The open view is kept and receives the new question, so the reader's tile neither closes
        // nor loses its language.
        QCOMPARE(view(), shown.data());
        QCOMPARE(view()->question().correctAnswer, Json(1));
        // No question in this exam has id 99, so the update has to be ignored and not appended.
        Question stranger = practiceQuestion(99);
        report->_onQuestionUpdated(stranger);
        QCOMPARE(controller->questions().size(), 2);
    }

    // Writes pictures for looking at by eye: exam, image sheet, close prompt and report, for two
    // languages and two widths, 16 files in all. It runs only when the environment variable names
    // a folder, which must already exist because saving does not create it.
    void screenshots()
    {
        const QString folder = qEnvironmentVariable("SIMTRIAL_SCREENSHOTS");
        if (folder.isEmpty())
            QSKIP("SIMTRIAL_SCREENSHOTS not set");
        for (const char *locale : {"en", "zh_TW"}) {
            // The language is set for the whole application before the Stage is built, so its
            // pages are created with the right texts.
            Localization::instance().setLocale(QString::fromLatin1(locale));
            for (const int width : {1280, 420}) {
                // The first arg() call fills folder and language, the second the width, giving for
                // example simtrial_zh_TW_420 as the start of the file name.
                const QString tag = QStringLiteral("%1/simtrial_%2_%3").arg(folder, QString::fromLatin1(locale)).arg(width);
                Stage stage(userWith(UserRole::viewer), width);
                Question question = practiceQuestion(1);
                question.questionImage = pictureSource();
                question.title = QStringLiteral("Which switch becomes the root bridge of the topology shown?");
                question.explanationTexts = Json::object({{"en", "The lowest bridge ID wins."}, {"zh-TW", "橋接器 ID 最小者成為根橋。"}});
                stage.repository->keys = {QStringLiteral("1"), QStringLiteral("2")};
                stage.repository->questions.insert(QStringLiteral("1"), question);
                stage.repository->questions.insert(QStringLiteral("2"), practiceQuestion(2));
                // Seeds again in each pass, so the question order does not differ between
                // languages and widths.
                stage.random.seed(1);
                SimtrialScreen *page = new SimtrialScreen(stage.context, kScreenExam, false, 2, 10,
                                                          QStringLiteral("200-301 Firebase 模擬考 — full-length practice"),
                                                          QColor(0xef, 0x6c, 0x00), stage.services());
                stage.navigator->push(page);
                settle(*page->controller());
                // Only question 1 has the picture, so if it came second the page moves on to it
                // before the image button is needed.
                if (page->controller()->currentQuestion()->id != 1)
                    SimtrialTest::click(page->findChild<QPushButton *>(QStringLiteral("simtrial_next")));
                SimtrialTest::click(page->findChild<CardFrame *>(QStringLiteral("option_1")));
                // Lets layout and painting finish, since grab() captures the widgets as they are
                // at that moment.
                QTest::qWait(50);
                stage.window.grab().save(tag + QStringLiteral("_exam.png"));
                auto *button = page->findChild<FloatingQuestionImageButton *>(QStringLiteral("view_question_image"));
                SimtrialTest::click(button);
                QTest::qWait(100);
                stage.window.grab().save(tag + QStringLiteral("_sheet.png"));
                // The sheet goes first, so that it does not lie over the page when the close
                // prompt is asked for.
                button->closeSheet();
                bool closes = false;
                spawn([&]() -> QCoro::Task<> { closes = co_await ClosePrompts::confirm(*stage.navigator); }, QStringLiteral("close"));
                QDialog *dialog = nullptr;
                QVERIFY(QTest::qWaitFor([&] { return (dialog = openDialog(QStringLiteral("confirm_dialog"))) != nullptr; }));
                QTest::qWait(50);
                // The prompt is a window of its own, so grabbing the stage window would not
                // include it.
                dialog->grab().save(tag + QStringLiteral("_close.png"));
                // Agreeing submits the exam, which gives the report below final results to show.
                answerConfirm(true);
                QVERIFY(QTest::qWaitFor([&] { return closes; }));
                auto *report = new SimtrialReportScreen(stage.context, page->controller(), QColor(0xef, 0x6c, 0x00));
                stage.navigator->push(report);
                // Opens the tile of the question that has explanation texts, wherever it stands in
                // the order.
                const int first = page->controller()->questions().at(0).id == 1 ? 0 : 1;
                report->setExpanded(first, true);
                QTest::qWait(50);
                // The opened tile can lie below the visible part of the report; scrolling to it
                // brings it into the picture.
                report->findChild<QScrollArea *>()->ensureWidgetVisible(
                    report->findChild<QWidget *>(QStringLiteral("review_tile_%1").arg(first)), 0, 0);
                QTest::qWait(50);
                stage.window.grab().save(tag + QStringLiteral("_report.png"));
            }
        }
        // The language outlives this test, and other tests compare English text.
        Localization::instance().setLocale(QStringLiteral("en"));
    }
};

// The class declares Q_OBJECT in a source file, so its generated meta-object code is included
// right after, where the full class is known.
SIMTRIAL_TEST_SUITE(SimtrialScreensTest);
#include "simtrial_screens_test.moc"
