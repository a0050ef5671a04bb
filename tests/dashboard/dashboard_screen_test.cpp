/*
 * Drives the dashboard screen through its real widgets while the services behind it are fakes
 * whose answers, failures and delays the test sets. A fixture puts a page stack in a window,
 * registers the fakes and the signed-in user in a context, and show() pushes the screen and waits
 * for its lists to fill. The fakes read the fixture's fields when they are called, so a test can
 * change an answer halfway through, and they record calls for later checks. Manual clocks stand in
 * for slow answers: a held task goes on only when the test advances its clock. Tests therefore set
 * targets and holds first, then call show(), tap cards by object name, advance the clock and check
 * the result.
 */
#include "screens/dashboard_screen.h"

#include "core/clock.h"
#include "core/json.h"
#include "core/localization.h"
#include "core/secure_store.h"
#include "core/ui/app_context.h"
#include "core/ui/page_navigator.h"
#include "repositories/exam_repository.h"
#include "screens/dashboard/dashboard_drawer.h"
#include "services/provided_user.h"
#include "support/log_capture.h"
#include "support/null_exam_repository.h"
#include "core/ui/app_style.h"
#include "support/test_main.h"
#include "support/wait_for.h"
#include "support/dialog_driver.h"
#include "utils/exam_title_helper.h"
#include "widgets/card_frame.h"

#include <QApplication>
#include <QDialog>
#include <QDir>
#include <QLabel>
#include <QLayout>
#include <QPushButton>
#include <QTabWidget>
#include <QTest>
#include <QToolButton>

using namespace std::chrono_literals;

namespace {

// Leaves the expiry date and the anonymous flag untouched; tests that need them set them on the
// returned user. An empty allowed list means that no database filter applies.
AppUser screenUserWith(UserRole role, QStringList allowed = {})
{
    AppUser user;
    user.role = role;
    // Longer than the part the screen shows: anonymousTitleLine expects it cut to "uid-1234".
    user.account.uid = QStringLiteral("uid-1234567890");
    user.displayName = QStringLiteral("Ann");
    user.roleLabel = userRoleLabel(role);
    user.allowedDatabases = std::move(allowed);
    return user;
}

// Answers key listings, optionally only after the test's clock has moved on.
class CountingRepository : public NullExamRepository {
public:
    // Borrowed, not owned. Null answers without waiting; otherwise the clock must live until the
    // held listing has been released.
    ManualClock *hold = nullptr;
    bool fails = false;
    // One entry for each listing asked for, in order, with failed listings included.
    QStringList calls;

    QCoro::Task<QStringList> getQuestionKeys(QString examId) override
    {
        // Recorded before the wait, so a test can check which listing was asked for while the
        // answer is still held back.
        calls << QStringLiteral("all:") + examId;
        co_return co_await answer(25);
    }
    QCoro::Task<QStringList> getApprovedQuestionKeys(QString examId, std::optional<int> limit) override
    {
        // A missing limit is written as -1, which keeps it apart from a real limit in the recorded
        // text.
        calls << QStringLiteral("approved:%1:%2").arg(examId).arg(limit.value_or(-1));
        // Caps the answer at the 25 keys the fake has: a limit of 10 gives 10 keys, while no limit
        // or a limit of 40 gives 25.
        co_return co_await answer(std::min(limit.value_or(25), 25));
    }

private:
    // Shared by both listings. The wait comes before the failure check, so a held listing also
    // fails late, and the fails flag counts as it stands once the clock has moved on.
    QCoro::Task<QStringList> answer(int count)
    {
        if (hold)
            co_await hold->sleep(1s);
        if (fails)
            throw std::runtime_error("backend down");
        // The keys are just "1" to count; the tests look at how many there are, not at their text.
        QStringList keys;
        for (int i = 1; i <= count; ++i)
            keys << QString::number(i);
        co_return keys;
    }
};

// The arguments the exam page factory received for one opening, kept so that a test can compare
// them after the page is up.
struct Opened {
    QString examId;
    bool usePowerSync = false;
    QString title;
    QColor color;
};

// A dashboard on fakes: a page stack in a window, the user stream and recorded services.
struct ScreenFixture {
    AppContext context;
    QWidget window;
    // A child of the window, which deletes it; the fixture must not delete it as well.
    PageNavigator *navigator = new PageNavigator(&window);
    // Shared with the context, so setting a new value here reaches a dashboard that is already on
    // screen.
    std::shared_ptr<ProvidedUser> user = std::make_shared<ProvidedUser>();
    std::shared_ptr<CountingRepository> repository = std::make_shared<CountingRepository>();
    ManualClock clock;
    // The records the secondary source answers with. Read when the request is answered, so
    // changing them takes effect on the next refresh.
    Json secondary = Json::array();
    bool secondaryFails = false;
    // Counts requests as they start, so held and failing ones are included.
    int secondaryRequests = 0;
    // A source that answers only when this clock is advanced a second.
    ManualClock *secondaryHold = nullptr;
    int wrongCount = 0;
    TimeValidationStatus timeStatus = TimeValidationStatus::valid;
    // Counts attempts, not successes: a wipe that throws has already been counted.
    int wipes = 0;
    bool wipeFails = false;
    bool syncStarted = false;
    // A queue of failures. Each start takes the first message and throws it; once the queue is
    // empty, a start succeeds.
    QStringList syncFailures;
    int syncStarts = 0;
    // When set, starting sync waits for a second on this clock, which leaves time to look at the
    // progress dialog.
    ManualClock *syncHold = nullptr;
    QList<Opened> opened;
    // One entry per update check: true when the user asked for it, false when it ran by itself.
    QList<bool> updateChecks;
    // Fill this in before show(), which registers a copy; later changes to this field do not reach
    // the context.
    DashboardTargets targets;

    // The services capture this fixture by address, so it has to stay where it was built for as
    // long as the dashboard may call them. Passing an empty optional gives a dashboard without a
    // signed-in user.
    explicit ScreenFixture(std::optional<AppUser> signedIn = screenUserWith(UserRole::admin))
    {
        DashboardServices services;
        services.repository = [this](const QString &) { return std::static_pointer_cast<ExamRepository>(repository); };
        services.secondaryExams = [this]() -> QCoro::Task<Json> {
            ++secondaryRequests;
            // The wait comes before the failure check, so a slow source can also be one that fails
            // in the end.
            if (secondaryHold)
                co_await secondaryHold->sleep(1s);
            if (secondaryFails)
                throw std::runtime_error("offline");
            Json records = secondary;
            co_return records;
        };
        services.wrongQuestionsCount = [this]() -> QCoro::Task<int> { co_return wrongCount; };
        services.validateTime = [this]() -> QCoro::Task<TimeValidationStatus> { co_return timeStatus; };
        services.trustedNow = [this] { return clock.now(); };
        services.clearLocalData = [this]() -> QCoro::Task<void> {
            ++wipes;
            if (wipeFails)
                throw StateError(QStringLiteral("Local data not wiped: could not delete powersync.db"));
            co_return;
        };
        services.syncInitialized = [this] { return syncStarted; };
        services.initializeSync = [this]() -> QCoro::Task<void> {
            ++syncStarts;
            if (syncHold)
                co_await syncHold->sleep(1s);
            // The message is taken out as it is thrown. With one queued failure, the first start
            // throws and the second goes through, which is what a retry test needs.
            if (!syncFailures.isEmpty())
                throw std::runtime_error(syncFailures.takeFirst().toStdString());
            // Reached only after a start that did not throw, so a failed start leaves
            // syncInitialized answering false and the next opening tries again.
            syncStarted = true;
        };
        services.examScreen = [this](const QString &id, bool sync, const QString &title, const QColor &color) {
            opened.append({id, sync, title, color});
            auto *page = new QLabel(QStringLiteral("exam page"));
            // The tests recognise the page by this name on the navigator's current page.
            page->setObjectName(QStringLiteral("exam_page"));
            return page;
        };
        services.checkForUpdate = [this](QWidget *, bool manual) -> QCoro::Task<void> {
            updateChecks << manual;
            co_return;
        };
        services.advertisingId = []() -> QCoro::Task<std::optional<QString>> { co_return std::nullopt; };
        // Time and timers share one manual clock, so the delayed update check runs only when a
        // test advances it.
        services.clock = &clock;
        services.timers = &clock;
        context.set<DashboardServices>(std::make_shared<DashboardServices>(services));
        // Starts with no targets set, the state in which the dashboard's links are disabled.
        context.set<DashboardTargets>(std::make_shared<DashboardTargets>());
        user->set(signedIn);
        context.set<ProvidedUser>(user);
        context.setNavigator(navigator);
        context.setSnackBarHost(navigator);
        window.resize(1280, 800);
        // The navigator is sized by hand to match the window. Code that resizes the window later
        // has to repeat this, as the screenshot code does.
        navigator->resize(window.size());
    }

    // Builds the dashboard, shows it and returns once the lists are there. The targets are
    // registered first because the screen is constructed from the context.
    DashboardScreen *show()
    {
        context.set<DashboardTargets>(std::make_shared<DashboardTargets>(targets));
        auto *dashboard = new DashboardScreen(context);
        navigator->push(dashboard);
        window.show();
        // As a person sees it: the lists fill after the first frame.
        const bool filled = QTest::qWaitFor([dashboard] {
            // Either widget ends the wait: the head of a filled list, or the notice shown when
            // there are no exams.
            return dashboard->findChild<QWidget *>(QStringLiteral("dashboard_head")) ||
                   dashboard->findChild<QWidget *>(QStringLiteral("no_exams_available"));
        });
        // By default qFail marks the test as failed and returns, so the dashboard is still handed
        // to the caller.
        if (!filled)
            QTest::qFail("the exam lists did not fill after the first frame", __FILE__, __LINE__);
        return dashboard;
    }

    // Searched for on every call, so it finds the dashboard even while another page lies on top of
    // it in the stack. It is null once the dashboard is gone.
    DashboardScreen *dashboard() const { return navigator->findChild<DashboardScreen *>(); }

    // Gives the exam cards of one tab by object name; "core_tab" looks inside "core_tab_list". The
    // dashboard and that list must exist.
    QStringList ids(const char *tab) const
    {
        QStringList out;
        QWidget *list = dashboard()->findChild<QWidget *>(QString::fromLatin1(tab) + QStringLiteral("_list"));
        for (auto *card : list->findChildren<CardFrame *>()) {
            const QString name = card->objectName();
            // Other cards share the list, so exam ids are picked out by their shape.
            // "mongodb-cisco-200-301" passes on the middle part, while "study_guide" and
            // "cisco_simtrial" do not, the latter having an underscore where an id has a hyphen.
            if (name.startsWith(QLatin1String("cisco-")) || name.contains(QLatin1String("-cisco-")) ||
                name.startsWith(QLatin1String("supabase-")))
                out << name;
        }
        return out;
    }

    QString countOf(const QString &examId) const
    {
        auto *card = dashboard()->findChild<CardFrame *>(examId);
        // An empty string means there is no such card, which no expected count text matches.
        return card ? card->findChild<QLabel *>(QStringLiteral("exam_count"))->text() : QString();
    }

    // Clicks a card by object name, on whichever tab it is.
    void tap(const QString &name) const
    {
        auto *card = dashboard()->findChild<QWidget *>(name);
        // A failed check returns from this helper only; the calling test runs on and is reported
        // as failed.
        QVERIFY2(card, qPrintable(name));
        QTest::mouseClick(card, Qt::LeftButton, {}, QPoint(20, 20));
    }

    QDialog *dialog(const QString &name) const
    {
        // Dialogs are top-level windows, so they are looked for across the application and not
        // under the fixture. Requiring visibility leaves out a dialog that has been closed but not
        // yet deleted.
        for (QWidget *w : QApplication::topLevelWidgets())
            if (auto *d = qobject_cast<QDialog *>(w); d && d->objectName() == name && d->isVisible())
                return d;
        return nullptr;
    }
};

Json record(const Json &id, const Json &count) { return Json{{"id", id}, {"count", count}}; }

} // namespace

// Qt Test runs each private slot as a test, and a slot ending in _data supplies the rows for the
// slot of the same name. Because the class with Q_OBJECT stands in a source file, the .moc include
// at the end is needed for it to link.
class DashboardScreenTest : public QObject {
    Q_OBJECT

private Q_SLOTS:
    // Runs before every test and every data row. Some tests switch to Chinese, and the texts
    // compared here are mostly English.
    void init() { Localization::instance().setLocale(QStringLiteral("en")); }
    void cleanup()
    {
        // ScreenFixture::dialog() searches the whole application, so a dialog left open by a
        // failed check could otherwise be found by the next test.
        Test::deleteLeftDialogs();
    }

    // Each row gives a user and the raw secondary answer, then the ids expected in the two lists,
    // in order.
    void examLists_data()
    {
        QTest::addColumn<std::optional<AppUser>>("user");
        QTest::addColumn<QString>("secondary");
        QTest::addColumn<QStringList>("core");
        QTest::addColumn<QStringList>("others");
        const QStringList all{"cisco-200-301", "mongodb-cisco-200-301", "mongodb-powersync-cisco-200-301",
                              "supabase-cisco-200-301"};
        const QString two = QStringLiteral(R"([{"id":"supabase-cisco-300-410","count":80},{"id":"supabase-cisco-350-401","count":120}])");
        // An allowed "mongodb" covers the plain mongodb exam but not the one that runs over sync,
        // although both ids begin with "mongodb-". Allowing "supabase" also lets the secondary
        // exams through.
        QTest::newRow("guest on mongodb and supabase")
            << std::optional(screenUserWith(UserRole::guest, {"mongodb", "supabase"})) << two
            << QStringList{"mongodb-cisco-200-301", "supabase-cisco-200-301"}
            << QStringList{"supabase-cisco-300-410", "supabase-cisco-350-401"};
        // The built-in exam without a database prefix is the one that belongs to "firebase"; both
        // secondary exams are filtered out.
        QTest::newRow("guest on firebase") << std::optional(screenUserWith(UserRole::guest, {"firebase"})) << two
                                           << QStringList{"cisco-200-301"} << QStringList{};
        QTest::newRow("pending with no databases sees all")
            << std::optional(screenUserWith(UserRole::pending)) << two << all
            << QStringList{"supabase-cisco-300-410", "supabase-cisco-350-401"};
        // A filter that would leave nothing is dropped, so the user sees the full list and not an
        // empty screen.
        QTest::newRow("guest whose databases match nothing sees all")
            << std::optional(screenUserWith(UserRole::guest, {"oracle"})) << QStringLiteral("[]") << all << QStringList{};
        // The reverse of the first row: "powersync" gives the sync exam alone and does not bring
        // in the plain mongodb one.
        QTest::newRow("powersync needs powersync, not mongodb")
            << std::optional(screenUserWith(UserRole::pending, {"powersync"})) << QStringLiteral("[]")
            << QStringList{"mongodb-powersync-cisco-200-301"} << QStringList{};
        // The filter depends on the role: a viewer's allowed list is not applied at all.
        QTest::newRow("viewer ignores allowed databases")
            << std::optional(screenUserWith(UserRole::viewer, {"firebase"})) << two << all
            << QStringList{"supabase-cisco-300-410", "supabase-cisco-350-401"};
        QTest::newRow("no user") << std::optional<AppUser>() << two << all
                                 << QStringList{"supabase-cisco-300-410", "supabase-cisco-350-401"};
        // A secondary record with a built-in id updates that exam's count in the core list and
        // does not appear a second time among the secondary ones.
        QTest::newRow("secondary with a built-in id keeps its place")
            << std::optional(screenUserWith(UserRole::admin))
            << QStringLiteral(R"([{"id":"supabase-cisco-200-301","count":77},{"id":"supabase-cisco-300-410","count":5}])")
            << all << QStringList{"supabase-cisco-300-410"};
        // Six records are bad: a numeric id, a count given as text, a fractional count, a bare
        // string, a missing id and an empty id. Only "supabase-ok" survives, so one bad record
        // does not cost the good ones.
        QTest::newRow("malformed records are skipped")
            << std::optional(screenUserWith(UserRole::admin))
            << QStringLiteral(R"([{"id":5,"count":3},{"id":"supabase-a","count":"3"},{"id":"supabase-b","count":2.5},)"
                              R"("junk",{"count":4},{"id":"","count":1},{"id":"supabase-ok","count":9}])")
            << all << QStringList{"supabase-ok"};
        // A null string, unlike "[]", stands for having no answer at all; the built-in exams must
        // still be there.
        QTest::newRow("request pending or failed") << std::optional(screenUserWith(UserRole::admin)) << QString() << all
                                                   << QStringList{};
    }
    void examLists()
    {
        QFETCH(std::optional<AppUser>, user);
        QFETCH(QString, secondary);
        QFETCH(QStringList, core);
        QFETCH(QStringList, others);
        // Must exist before the lists are built, as the skipped records are logged during that
        // call.
        LogCapture log;
        std::optional<Json> records;
        // isNull() is true for the default-constructed string only, so the rows with "[]" still
        // parse to an empty array.
        if (!secondary.isNull())
            records = Json::parse(secondary.toStdString());
        const auto lists = DashboardScreen::buildExamLists(user, records);
        QStringList coreIds, otherIds;
        for (const auto &e : lists.core)
            coreIds << e.id;
        for (const auto &e : lists.secondary)
            otherIds << e.id;
        QCOMPARE(coreIds, core);
        QCOMPARE(otherIds, others);
        // Holds for "supabase-ok" too, whose id does not mention the vendor.
        for (const auto &e : lists.core + lists.secondary)
            QCOMPARE(e.vendor, QStringLiteral("Cisco"));
        // Index 3 is the hosted CCNA exam, last in the fixed core order. Its count comes from the
        // record, 77, and not from the built-in number.
        if (QByteArray(QTest::currentDataTag()) == "secondary with a built-in id keeps its place")
            QCOMPARE(lists.core[3].questionCount, 77);
        if (QByteArray(QTest::currentDataTag()) == "malformed records are skipped")
            QCOMPARE(log.messages().filter(QStringLiteral("Skipped secondary exam record")).size(), 6);
    }

    // Colours are written with alpha first, as QColor::HexArgb prints them, so each begins with
    // "ff" for opaque.
    void colours_data()
    {
        QTest::addColumn<QString>("id");
        QTest::addColumn<QString>("colour");
        QTest::addColumn<QString>("icon");
        QTest::newRow("realtime database") << "cisco-200-301" << "#ffef6c00" << "storage";
        QTest::newRow("worker") << "mongodb-cisco-200-301" << "#ff388e3c" << "storage";
        // The id matches two patterns, and the sync one has to win over the "mongodb-" prefix, for
        // the colour as well as the icon.
        QTest::newRow("sync over mongodb prefix") << "mongodb-powersync-cisco-200-301" << "#ff1e88e5"
                                                  << "enhanced_encryption";
        QTest::newRow("hosted ccna") << "supabase-cisco-200-301" << "#ff00796b" << "storage";
        QTest::newRow("secondary") << "supabase-cisco-350-401" << "#ff3949ab" << "storage";
        // Without a database prefix, but not the 200-301 exam either, so it takes the same colour
        // as the secondary exams.
        QTest::newRow("other cisco code") << "cisco-300-410" << "#ff3949ab" << "storage";
        // Falls back to the colour that the unprefixed 200-301 exam has.
        QTest::newRow("not cisco") << "juniper-jncia" << "#ffef6c00" << "storage";
    }
    void colours()
    {
        QFETCH(QString, id);
        QFETCH(QString, colour);
        QFETCH(QString, icon);
        QCOMPARE(DashboardScreen::_getExamColor(id).name(QColor::HexArgb), colour);
        ScreenFixture f;
        // Ids that are not built in get a card only through the secondary source. For the built-in
        // ones this record merely changes the count.
        f.secondary = Json::array({record(id.toStdString(), 3)});
        f.show();
        // The secondary exams join after show() has returned, so their card has to be waited for.
        QTRY_VERIFY(f.dashboard()->findChild<CardFrame *>(id));
        QVERIFY(f.dashboard()->findChild<CardFrame *>(id)->findChild<QLabel *>(QStringLiteral("icon_") + icon));
    }

    // A link that is off stays readable on its card: the house's disabled-button
    // background once drew it white on white.
    void disabledLinkReadable()
    {
        ScreenFixture f(screenUserWith(UserRole::admin));
        DashboardScreen *d = f.show();
        // The fixture applies no style of its own, and the check below is only worth something
        // against the colours the application uses.
        d->setStyleSheet(appStyleSheet());
        QPushButton *link = nullptr;
        QTRY_VERIFY((link = d->findChild<QPushButton *>(QStringLiteral("ai_environment_setup_link"))));
        // On screen, as a person would see it: laid out in the pass after the lists filled.
        QTRY_VERIFY(link->isVisible());
        // Off because the fixture registered no target for it.
        QVERIFY(!link->isEnabled());
        QWidget *card = link->parentWidget();
        // Grabs the link's area from the card and not the link itself, so the picture includes the
        // card's background where the link does not paint over it.
        const QImage shot = card->grab(link->geometry()).toImage();
        int light = 0;
        for (int y = 0; y < shot.height(); ++y)
            for (int x = 0; x < shot.width(); ++x)
                light += QColor(shot.pixel(x, y)).lightness() > 225;
        // Fewer than a third of the pixels may be light. For an area of 200 by 30, 6000 pixels,
        // 1999 light ones pass and 2000 fail. Being a ratio, it also holds on scaled displays, and
        // an empty picture fails because 0 is not below 0.
        QVERIFY2(light * 3 < shot.width() * shot.height(), "the disabled link stands on a light background");
    }

    // The core exams show while a slow source of secondary exams is still on its way;
    // its exams join once it answers, and a failure leaves the core exams standing.
    void secondaryExamsArriveLate_data()
    {
        QTest::addColumn<bool>("fails");
        QTest::newRow("answers") << false;
        QTest::newRow("fails") << true;
    }
    void secondaryExamsArriveLate()
    {
        QFETCH(bool, fails);
        ScreenFixture f(screenUserWith(UserRole::admin));
        f.secondary = Json::array({record("supabase-cisco-300-410", 80)});
        f.secondaryFails = fails;
        ManualClock hold;
        // Set before show(), which triggers the request; a hold set later would miss it.
        f.secondaryHold = &hold;
        f.show();
        const QStringList core{"cisco-200-301", "mongodb-cisco-200-301", "mongodb-powersync-cisco-200-301",
                               "supabase-cisco-200-301"};
        // show() has returned although the source has not answered, so the core list cannot depend
        // on it.
        QCOMPARE(f.ids("core_tab"), core);
        QCOMPARE(f.ids("secondary_tab"), QStringList());
        hold.advance(1s);
        QTRY_COMPARE(f.ids("secondary_tab"), fails ? QStringList() : QStringList{"supabase-cisco-300-410"});
        QCOMPARE(f.ids("core_tab"), core);
        // The late answer fills the list by itself; neither success nor failure leads to a second
        // request.
        QCOMPARE(f.secondaryRequests, 1);
    }

    void frameAndCards()
    {
        ScreenFixture f(screenUserWith(UserRole::admin));
        f.secondary = Json::array({record("supabase-cisco-300-410", 80), record("supabase-cisco-350-401", 120)});
        DashboardScreen *d = f.show();
        QCOMPARE(d->tabs()->count(), 2);
        QCOMPARE(d->tabs()->tabText(0), QStringLiteral("CCNA 核心四大庫"));
        QCOMPARE(d->tabs()->tabText(1), QStringLiteral("Supabase (B) 專業科目"));
        // Waits because the secondary exams come from a task that may finish after the first fill.
        QTRY_COMPARE(f.ids("secondary_tab"), (QStringList{"supabase-cisco-300-410", "supabase-cisco-350-401"}));
        QCOMPARE(f.ids("core_tab"), (QStringList{"cisco-200-301", "mongodb-cisco-200-301", "mongodb-powersync-cisco-200-301",
                                                 "supabase-cisco-200-301"}));
        // The number in the banner follows the records: two here, and 0 after the failed refresh
        // below.
        QCOMPARE(d->findChild<QLabel *>(QStringLiteral("secondary_banner_line"))->text(),
                 QStringLiteral("涵蓋 CCNP ENCOR、ENARSI、SCOR、DCID 等 2 大專業證照科目"));
        // Admin card between the last exam and the study guide.
        QWidget *items = d->findChild<QWidget *>(QStringLiteral("core_tab_list"))->findChild<CardFrame *>(QStringLiteral("study_guide"))->parentWidget();
        auto *layout = items->layout();
        QStringList order;
        // Walks the layout to get the order from top to bottom as placed. It relies on every item
        // being a widget; a spacer or nested layout would give a null pointer here.
        for (int i = 0; i < layout->count(); ++i)
            order << layout->itemAt(i)->widget()->objectName();
        QCOMPARE(order, (QStringList{"dashboard_head", "cisco-200-301", "mongodb-cisco-200-301",
                                     "mongodb-powersync-cisco-200-301", "supabase-cisco-200-301", "admin_quick_actions",
                                     "study_guide"}));
        QCOMPARE(d->findChild<QLabel *>(QStringLiteral("welcome_title"))->text(), QStringLiteral("Welcome, Ann!"));
        QCOMPARE(d->findChild<QLabel *>(QStringLiteral("welcome_version"))->text(), QStringLiteral("[ Loading... ]"));
        QCOMPARE(d->findChild<QLabel *>(QStringLiteral("dashboard_user_line"))->text(), QStringLiteral("Ann  (Administrator)"));
        // Targets not registered: disabled.
        QVERIFY(!d->findChild<QPushButton *>(QStringLiteral("go_to_approval"))->isEnabled());
        // The same rule as for the buttons: without a target the card does not react to clicks.
        QVERIFY(!d->findChild<CardFrame *>(QStringLiteral("rag_tutor_card"))->isClickable());
        QVERIFY(!d->findChild<QPushButton *>(QStringLiteral("ai_environment_setup_link"))->isEnabled());
        QVERIFY(!d->findChild<CardFrame *>(QStringLiteral("wrong_questions_review"))->isClickable());

        // A new user value re-filters at once; the admin card goes.
        f.user->set(screenUserWith(UserRole::guest, {"mongodb"}));
        // Checked without waiting, so the lists have to be rebuilt within the call that sets the
        // user.
        QCOMPARE(f.ids("core_tab"), QStringList{"mongodb-cisco-200-301"});
        // findChild also finds hidden widgets, so the card must have left the dashboard and not
        // merely be hidden.
        QVERIFY(!d->findChild<QWidget *>(QStringLiteral("admin_quick_actions")));
        QVERIFY(d->findChild<QLabel *>(QStringLiteral("dashboard_user_line"))->text().endsWith(QStringLiteral("(Guest Visitor)")));

        // Secondary request fails on refresh: banner 0, built-ins stay, no message.
        f.user->set(screenUserWith(UserRole::admin));
        f.secondaryFails = true;
        // Runs the refresh to its end, so the checks that follow see the outcome of the failure
        // and not a state in between.
        Test::waitFor(d->refresh());
        // The two exams loaded earlier go away too; a failed refresh does not keep the previous
        // answer.
        QCOMPARE(f.ids("secondary_tab"), QStringList{});
        QCOMPARE(d->findChild<QLabel *>(QStringLiteral("secondary_banner_line"))->text(),
                 QStringLiteral("涵蓋 CCNP ENCOR、ENARSI、SCOR、DCID 等 0 大專業證照科目"));
        QCOMPARE(f.ids("core_tab").size(), 4);
        // F5 asks again.
        const int before = f.secondaryRequests;
        f.secondaryFails = false;
        f.window.activateWindow();
        // Key handling depends on the active window and the focus, so both are settled before F5
        // is sent.
        QVERIFY(QTest::qWaitForWindowActive(&f.window));
        d->tabs()->setFocus();
        QTest::keyClick(d->tabs(), Qt::Key_F5);
        QTRY_COMPARE(f.secondaryRequests, before + 1);
        QTRY_COMPARE(f.ids("secondary_tab").size(), 2);
    }

    // With the name and role label both blank, the line is put together from fallbacks: "Guest
    // User", the first eight characters of the uid, and "Restricted" for the role. The welcome
    // title uses the same fallback name.
    void anonymousTitleLine()
    {
        AppUser guest = screenUserWith(UserRole::guest);
        guest.isAnonymous = true;
        guest.displayName.clear();
        guest.roleLabel.clear();
        ScreenFixture f(guest);
        DashboardScreen *d = f.show();
        QCOMPARE(d->findChild<QLabel *>(QStringLiteral("dashboard_user_line"))->text(),
                 QStringLiteral("Guest User (uid-1234) (Restricted)"));
        QCOMPARE(d->findChild<QLabel *>(QStringLiteral("welcome_title"))->text(), QStringLiteral("Welcome, Guest User!"));
    }

    void counts_data()
    {
        QTest::addColumn<int>("role");
        QTest::addColumn<QString>("call");
        QTest::addColumn<QString>("shown");
        // Restricted roles count approved questions with a limit of 10. The fake returns min(10,
        // 25) = 10 keys, hence "10 Questions".
        QTest::newRow("public tester") << int(UserRole::publicTester) << "approved:cisco-200-301:10" << "10 Questions";
        QTest::newRow("guest") << int(UserRole::guest) << "approved:cisco-200-301:10" << "10 Questions";
        QTest::newRow("pending") << int(UserRole::pending) << "approved:cisco-200-301:10" << "10 Questions";
        // Full roles list all keys without a limit, and the fake has 25 of them.
        QTest::newRow("internal tester") << int(UserRole::internalTester) << "all:cisco-200-301" << "25 Questions";
        QTest::newRow("admin") << int(UserRole::admin) << "all:cisco-200-301" << "25 Questions";
    }
    void counts()
    {
        QFETCH(int, role);
        QFETCH(QString, call);
        QFETCH(QString, shown);
        ScreenFixture f(screenUserWith(UserRole(role)));
        ManualClock hold;
        // Held before show(), so the cards can be read while the listing is still on its way.
        f.repository->hold = &hold;
        f.show();
        // The fixed count until the answer.
        QCOMPARE(f.countOf(QStringLiteral("cisco-200-301")), QStringLiteral("1395 Questions"));
        QCOMPARE(f.countOf(QStringLiteral("supabase-cisco-200-301")), QStringLiteral("1413 Questions"));
        // The request is already recorded although its answer is held back.
        QVERIFY(f.repository->calls.contains(call));
        hold.advance(1s);
        QTRY_COMPARE(f.countOf(QStringLiteral("cisco-200-301")), shown);
        // Painting asks nothing more.
        const int asked = f.repository->calls.size();
        // Paints in two ways and lets queued work run. If a card asked for its count while
        // painting, the number of recorded calls would grow with each frame.
        f.dashboard()->grab();
        f.dashboard()->repaint();
        QCoreApplication::processEvents();
        QCOMPARE(f.repository->calls.size(), asked);
    }

    // A failed listing sets the card to the fixed 1395, even for a secondary exam whose record
    // gave its own count, here 80.
    void failedCountShows1395()
    {
        LogCapture log;
        ScreenFixture f(screenUserWith(UserRole::admin));
        f.repository->fails = true;
        f.secondary = Json::array({record("supabase-cisco-300-410", 80)});
        f.show();
        QTRY_COMPARE(f.ids("secondary_tab").size(), 1);
        QTRY_COMPARE(f.countOf(QStringLiteral("supabase-cisco-300-410")), QStringLiteral("1395 Questions"));
        // The log names the exam and the cause, so one failing source can be told from another.
        QVERIFY(log.contains(QStringLiteral("⚠️ [Dashboard] Error getting question count for supabase-cisco-300-410: backend down")));
        // No factory at all counts as a failure too.
        ScreenFixture g(screenUserWith(UserRole::admin));
        // Copies the registered services and swaps a single one; the copy is then registered in
        // place of the first, before the screen is built.
        auto services = *g.context.get<DashboardServices>();
        services.repository = [](const QString &) -> std::shared_ptr<ExamRepository> {
            throw NotConfiguredError(QStringLiteral("No question factory"));
        };
        g.context.set<DashboardServices>(std::make_shared<DashboardServices>(services));
        auto *d = new DashboardScreen(g.context);
        g.navigator->push(d);
        // Here the factory itself throws, before there is a task to wait for. The message differs
        // from "backend down", so the first fixture's log lines cannot satisfy this check.
        QTRY_VERIFY(log.contains(QStringLiteral("Error getting question count for cisco-200-301: No question factory")));
        QCOMPARE(f.countOf(QStringLiteral("cisco-200-301")), QStringLiteral("1395 Questions"));
    }

    void reviewCard()
    {
        ScreenFixture f(screenUserWith(UserRole::admin));
        // Set before show(), as the card is clickable only when its target is registered.
        f.targets.wrongQuestionsReview = [] {
            auto *page = new QLabel(QStringLiteral("review"));
            page->setObjectName(QStringLiteral("review_page"));
            return page;
        };
        f.wrongCount = 3;
        DashboardScreen *d = f.show();
        QTRY_COMPARE(d->findChild<QLabel *>(QStringLiteral("wrong_questions_detail"))->text(),
                     QStringLiteral("3 questions to review"));
        QCOMPARE(d->findChild<QLabel *>(QStringLiteral("wrong_questions_status"))->text(), QStringLiteral("Active Mistakes"));
        f.tap(QStringLiteral("wrong_questions_review"));
        QTRY_COMPARE(f.navigator->currentPage()->objectName(), QStringLiteral("review_page"));
        // All eliminated while reviewing: back on the dashboard the card reads cleared.
        f.wrongCount = 0;
        // Taken before the pop, so that requests caused by coming back can be told from earlier
        // ones.
        const int asked = f.repository->calls.size();
        f.navigator->pop();
        QTRY_COMPARE(d->findChild<QLabel *>(QStringLiteral("wrong_questions_status"))->text(), QStringLiteral("Cleared"));
        QCOMPARE(d->findChild<QLabel *>(QStringLiteral("wrong_questions_detail"))->text(),
                 QStringLiteral("No wrong questions yet"));
        // Returning to the dashboard reloads the question counts as well as the review card.
        QTRY_VERIFY(f.repository->calls.size() > asked);
    }

    // The outcome text does double duty: its beginning picks the expected message, and the ending
    // "not wiped" makes the wipe fail.
    void access_data()
    {
        QTest::addColumn<int>("role");
        QTest::addColumn<int>("expiryDays"); // 0: none
        QTest::addColumn<bool>("rollback");
        QTest::addColumn<QString>("outcome"); // opened, expired, clock
        // An expiry date does not bind admins and viewers, though a clock set back does.
        QTest::newRow("admin expired opens") << int(UserRole::admin) << -3 << false << "opened";
        QTest::newRow("viewer expired opens") << int(UserRole::viewer) << -3 << false << "opened";
        QTest::newRow("pending expired") << int(UserRole::pending) << -3 << false << "expired";
        QTest::newRow("pending not yet expired") << int(UserRole::pending) << 3 << false << "opened";
        QTest::newRow("no expiry") << int(UserRole::internalTester) << 0 << false << "opened";
        QTest::newRow("clock set back, admin too") << int(UserRole::admin) << 0 << true << "clock";
        // When both apply, the expiry message is shown, and the data is still wiped just once.
        QTest::newRow("both: the expiry notice") << int(UserRole::publicTester) << -1 << true << "expired";
        QTest::newRow("expired, wipe fails") << int(UserRole::pending) << -3 << false << "expired, not wiped";
        QTest::newRow("clock set back, wipe fails") << int(UserRole::viewer) << 0 << true << "clock, not wiped";
    }
    // Taps an exam and follows the checks that come before it opens: either the page is pushed
    // with the right arguments, or the data is wiped and a notice explains why.
    void access()
    {
        QFETCH(int, role);
        QFETCH(int, expiryDays);
        QFETCH(bool, rollback);
        QFETCH(QString, outcome);
        AppUser user = screenUserWith(UserRole(role));
        ScreenFixture f(user);
        // Counted from the fixture's clock, the one the dashboard takes as trusted time, so the
        // fixture has to exist first. With -3 the date lies three days back; 0 leaves the user
        // without an expiry.
        if (expiryDays)
            user.expiryDate = f.clock.now().addDays(expiryDays);
        f.user->set(user);
        f.timeStatus = rollback ? TimeValidationStatus::rollbackDetected : TimeValidationStatus::valid;
        f.wipeFails = outcome.endsWith(QLatin1String("not wiped"));
        f.show();
        f.tap(QStringLiteral("cisco-200-301"));
        if (outcome == QLatin1String("opened")) {
            QTRY_COMPARE(f.opened.size(), 1);
            QCOMPARE(f.opened[0].examId, QStringLiteral("cisco-200-301"));
            QCOMPARE(f.opened[0].usePowerSync, false);
            QCOMPARE(f.opened[0].title, ExamTitleHelper::getExamTitle(QStringLiteral("cisco-200-301")));
            QCOMPARE(f.opened[0].color, QColor::fromRgba(0xFFEF6C00));
            QCOMPARE(f.navigator->currentPage()->objectName(), QStringLiteral("exam_page"));
            // A permitted opening must leave the local data alone.
            QCOMPARE(f.wipes, 0);
            return;
        }
        QTRY_VERIFY(f.dialog(QStringLiteral("security_violation_dialog")));
        // Exactly one attempt, also in the rows where it fails, because the fake counts before it
        // throws.
        QCOMPARE(f.wipes, 1);
        QVERIFY(f.opened.isEmpty());
        const QString body = f.dialog(QStringLiteral("security_violation_dialog"))
                                 ->findChild<QLabel *>(QStringLiteral("security_violation_text"))
                                 ->text();
        // The exact texts are compared before the prefix, so "expired, not wiped" reaches the
        // third branch and "clock, not wiped" the last. When the wipe fails, the notice has to say
        // so along with the reason.
        if (outcome == QLatin1String("expired"))
            QCOMPARE(body, QStringLiteral("Your access has expired. Local secure data has been wiped."));
        else if (outcome == QLatin1String("clock"))
            QCOMPARE(body, QStringLiteral("Device time manipulation modification detected. Local secure data has been wiped for security."));
        else if (outcome.startsWith(QLatin1String("expired")))
            QCOMPARE(body, QStringLiteral("Your access has expired. Local secure data could not be wiped: "
                                          "Local data not wiped: could not delete powersync.db"));
        else
            QCOMPARE(body, QStringLiteral("Device time manipulation modification detected. Local secure data could not be "
                                          "wiped: Local data not wiped: could not delete powersync.db"));
        // Only its button closes it.
        QDialog *dialog = f.dialog(QStringLiteral("security_violation_dialog"));
        // Escape closes an ordinary QDialog, so the notice has to refuse it expressly.
        QTest::keyClick(dialog, Qt::Key_Escape);
        QVERIFY(dialog->isVisible());
        QTest::mouseClick(dialog->findChild<QPushButton *>(QStringLiteral("ok")), Qt::LeftButton);
        QTRY_VERIFY(!f.dialog(QStringLiteral("security_violation_dialog")));
        // The opening ends only with the dialog; if the flag stayed set, later taps would be
        // ignored.
        QVERIFY(!f.dashboard()->isOpening());
    }

    void syncOpening_data()
    {
        QTest::addColumn<int>("role");
        QTest::addColumn<bool>("anonymous");
        QTest::newRow("guest") << int(UserRole::guest) << false;
        // Being anonymous is enough to be refused, whatever the role says.
        QTest::newRow("anonymous pending") << int(UserRole::pending) << true;
    }
    void syncOpening()
    {
        QFETCH(int, role);
        QFETCH(bool, anonymous);
        AppUser user = screenUserWith(UserRole(role));
        user.isAnonymous = anonymous;
        ScreenFixture f(user);
        f.show();
        f.tap(QStringLiteral("mongodb-powersync-cisco-200-301"));
        QTRY_VERIFY(f.dialog(QStringLiteral("error_dialog")));
        QDialog *error = f.dialog(QStringLiteral("error_dialog"));
        // Compares the ending only, which leaves the wording before it free to change.
        QVERIFY(error->findChild<QLabel *>(QStringLiteral("error_dialog_summary"))
                    ->text()
                    .endsWith(QStringLiteral("權限不足 (PowerSync Access Denied for Guest)")));
        // Trying again cannot help a user who lacks permission, so no retry is offered.
        QVERIFY(!error->findChild<QPushButton *>(QStringLiteral("retry_tw")));
        // The refusal comes before sync is started, and unlike an expired access it does not wipe
        // anything.
        QCOMPARE(f.syncStarts, 0);
        QCOMPARE(f.wipes, 0);
        QVERIFY(f.opened.isEmpty());
    }

    void syncFailureThenRetry()
    {
        ScreenFixture f(screenUserWith(UserRole::internalTester));
        // One queued failure: the first start throws, and the retry finds the queue empty and
        // succeeds.
        f.syncFailures << QStringLiteral("all instances failed");
        ManualClock hold;
        f.syncHold = &hold;
        DashboardScreen *d = f.show();
        // A double click, another tap and then a tap on a different exam all arrive while the
        // first start is held. Only one start may result, and the other exam must not open either.
        QTest::mouseDClick(d->findChild<QWidget *>(QStringLiteral("mongodb-powersync-cisco-200-301")), Qt::LeftButton, {},
                           QPoint(20, 20));
        f.tap(QStringLiteral("mongodb-powersync-cisco-200-301"));
        QTRY_VERIFY(f.dialog(QStringLiteral("modal_progress")));
        f.tap(QStringLiteral("cisco-200-301"));
        QCOMPARE(f.syncStarts, 1);
        hold.advance(1s);
        QTRY_VERIFY(f.dialog(QStringLiteral("error_dialog")));
        QVERIFY(!f.dialog(QStringLiteral("modal_progress")));
        QDialog *error = f.dialog(QStringLiteral("error_dialog"));
        QVERIFY(error->findChild<QLabel *>(QStringLiteral("error_dialog_summary"))
                    ->text()
                    .endsWith(QStringLiteral("PowerSync Initialization (Exam: mongodb-powersync-cisco-200-301)")));
        QVERIFY(f.opened.isEmpty());
        // Released although the error dialog is still open.
        QVERIFY(!d->isOpening());
        // Retry: the sync step only, with a fresh progress indicator.
        QTest::mouseClick(error->findChild<QPushButton *>(QStringLiteral("retry_tw")), Qt::LeftButton);
        QTRY_VERIFY(f.dialog(QStringLiteral("modal_progress")));
        // The second start is counted before its wait, so this already holds while the progress
        // dialog is up.
        QCOMPARE(f.syncStarts, 2);
        // The retry sleeps anew from the clock's present time, so it needs a second advance of its
        // own.
        hold.advance(1s);
        QTRY_COMPARE(f.opened.size(), 1);
        QCOMPARE(f.opened[0].examId, QStringLiteral("mongodb-powersync-cisco-200-301"));
        QVERIFY(f.opened[0].usePowerSync);
        QCOMPARE(f.opened[0].color, QColor::fromRgba(0xFF1E88E5));
        QVERIFY(!f.dialog(QStringLiteral("modal_progress")));
        // Started now: the next opening skips the start.
        f.navigator->pop();
        f.tap(QStringLiteral("mongodb-powersync-cisco-200-301"));
        QTRY_COMPARE(f.opened.size(), 2);
        // The fake reports sync as running after the successful retry, so the count stays at 2.
        QCOMPARE(f.syncStarts, 2);
    }

    void doubleClickOpensOnce()
    {
        ScreenFixture f(screenUserWith(UserRole::admin));
        ManualClock hold;
        auto services = *f.context.get<DashboardServices>();
        // Holds the time check, so the second and third taps fall into the access check of the
        // first. The service has to be replaced before show().
        services.validateTime = [&hold]() -> QCoro::Task<TimeValidationStatus> {
            co_await hold.sleep(1s);
            co_return TimeValidationStatus::valid;
        };
        f.context.set<DashboardServices>(std::make_shared<DashboardServices>(services));
        f.show();
        f.tap(QStringLiteral("cisco-200-301"));
        f.tap(QStringLiteral("cisco-200-301"));
        f.tap(QStringLiteral("mongodb-cisco-200-301"));
        hold.advance(1s);
        QTRY_COMPARE(f.opened.size(), 1);
        // Gives a wrongly queued second opening the chance to appear before the count is checked
        // again.
        QCoreApplication::processEvents();
        QCOMPARE(f.opened.size(), 1);
        // The dashboard and one exam page.
        QCOMPARE(f.navigator->depth(), 2);
    }

    void timedExamAndTargets()
    {
        ScreenFixture f(screenUserWith(UserRole::admin));
        int aiShown = 0;
        f.targets.approvalStatus = [] {
            auto *page = new QLabel;
            page->setObjectName(QStringLiteral("approval_page"));
            return page;
        };
        f.targets.ragTutor = [] {
            auto *page = new QLabel;
            page->setObjectName(QStringLiteral("rag_page"));
            return page;
        };
        // Unlike the other targets it returns no page: it is handed a widget and shows itself, so
        // the depth of the stack stays at 1.
        f.targets.aiEnvironmentSetup = [&aiShown](QWidget *) { ++aiShown; };
        DashboardScreen *d = f.show();
        QTest::mouseClick(d->findChild<QPushButton *>(QStringLiteral("go_to_approval")), Qt::LeftButton);
        QCOMPARE(f.navigator->currentPage()->objectName(), QStringLiteral("approval_page"));
        f.navigator->pop();
        QTest::mouseClick(d->findChild<QPushButton *>(QStringLiteral("ai_environment_setup_link")), Qt::LeftButton);
        QCOMPARE(aiShown, 1);
        QCOMPARE(f.navigator->depth(), 1);
        f.tap(QStringLiteral("rag_tutor_card"));
        QCOMPARE(f.navigator->currentPage()->objectName(), QStringLiteral("rag_page"));
        f.navigator->pop();
        // The toolbar button is a second way to the same target.
        QTest::mouseClick(d->findChild<QToolButton *>(QStringLiteral("ai_environment_setup")), Qt::LeftButton);
        QCOMPARE(aiShown, 2);
        // The timed exam: no access check.
        f.timeStatus = TimeValidationStatus::rollbackDetected;
        // With the clock reported as set back, an ordinary exam would end in a wipe and a notice.
        // This card leads straight to its setup screen.
        f.tap(QStringLiteral("cisco_simtrial"));
        QCOMPARE(f.navigator->currentPage()->objectName(), QStringLiteral("simtrial_setup_screen"));
        QCOMPARE(f.wipes, 0);
    }

    void updateChecksAfterFirstFrame()
    {
        ScreenFixture f(screenUserWith(UserRole::admin));
        DashboardScreen *d = f.show();
        QVERIFY(QTest::qWaitForWindowExposed(&f.window));
        // Waits until the delayed check is on the clock; advancing earlier would not count towards
        // its two seconds. The exact 1 also shows that nothing else is scheduled there.
        QTRY_COMPARE(f.clock.scheduledCount(), 1);
        // One millisecond short of the delay: 1999 ms must not trigger the check, and the 1 ms
        // that follows makes up the full 2000.
        f.clock.advance(1999ms);
        QVERIFY(f.updateChecks.isEmpty());
        f.clock.advance(1ms);
        QCOMPARE(f.updateChecks, QList<bool>{false});
        QTest::mouseClick(d->findChild<QToolButton *>(QStringLiteral("check_for_updates")), Qt::LeftButton);
        QTest::mouseClick(d->findChild<QToolButton *>(QStringLiteral("check_for_updates_link")), Qt::LeftButton);
        // The automatic check passes false, while both buttons pass true.
        QCOMPARE(f.updateChecks, (QList<bool>{false, true, true}));
        // Gone before its 2 s: no check.
        ScreenFixture g(screenUserWith(UserRole::admin));
        g.show();
        QTRY_COMPARE(g.clock.scheduledCount(), 1);
        g.navigator->replace(new QLabel);
        // Carries out pending deleteLater() calls at once, so the dashboard is really destroyed
        // before the clock moves past its delay.
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
        g.clock.advance(5s);
        QVERIFY(g.updateChecks.isEmpty());
    }

    // While the secure store is closed the dashboard says, in the chosen language, that
    // the sign-in will not be remembered, with a button that asks the keyring again;
    // the notice goes once the store opens.
    void unsavedSignInNotice()
    {
        // Lets the test open and close the store at will. Asking again is only counted and does
        // not open it, so the notice stays until setClosed receives an empty reason.
        struct ClosableStore : MemorySecureStore {
            int asked = 0;
            void setClosed(std::optional<QString> reason) { m_closedReason.set(std::move(reason)); }
            void askAgain() override { ++asked; }
        };
        auto store = std::make_shared<ClosableStore>();
        const auto previous = SecureStore::setInstance(store);
        Localization texts;
        texts.load();
        Localization *previousTexts = Localization::setInstance(&texts);
        // Puts the shared instances back even when a failed check returns early. Declared after
        // the texts and before the fixture, it runs once the dashboard is gone but while the texts
        // still exist, so the global never points to a destroyed object.
        const auto restore = qScopeGuard([&] {
            SecureStore::setInstance(previous);
            Localization::setInstance(previousTexts);
        });
        store->setClosed(QStringLiteral("OS keyring: Unknown error"));
        // Needed although init() sets the locale too: that call went to the instance that has been
        // replaced here.
        Localization::instance().setLocale(QStringLiteral("en"));
        ScreenFixture f;
        f.show();
        auto *notice = f.dashboard()->findChild<QWidget *>(QStringLiteral("sign_in_not_remembered"));
        QVERIFY(notice);
        QTRY_VERIFY(notice->isVisible());
        auto *text = notice->findChild<QLabel *>(QStringLiteral("sign_in_not_remembered_text"));
        QVERIFY(text->text().startsWith(QStringLiteral("Your sign-in will not be remembered")));
        // The technical reason stays out of the text the user reads.
        QVERIFY(!text->text().contains(QStringLiteral("Unknown error")));
        // A screen reader announces the same words that are shown.
        QCOMPARE(notice->accessibleName(), text->text());
        auto *tryAgain = notice->findChild<QPushButton *>(QStringLiteral("keyring_try_again"));
        QVERIFY(tryAgain && tryAgain->isVisible());
        QCOMPARE(tryAgain->accessibleName(), QStringLiteral("Try the keyring again"));
        QTest::mouseClick(tryAgain, Qt::LeftButton);
        QCOMPARE(store->asked, 1);

        Localization::instance().setLocale(QStringLiteral("zh_CN"));
        // The same label and button are read again, so the switch has to change the existing
        // widgets in place.
        QVERIFY(text->text().startsWith(QStringLiteral("您的登录状态不会被记住")));
        QCOMPARE(tryAgain->text(), QStringLiteral("重新尝试打开密钥环"));
        if (const QString folder = qEnvironmentVariable("SIMTRIAL_SCREENSHOTS"); !folder.isEmpty()) {
            QDir().mkpath(folder);
            // Applied only for the pictures, after the checks of the texts above.
            applyAppStyle(*qApp);
            for (const QString &locale : {QStringLiteral("en"), QStringLiteral("zh_CN")}) {
                Localization::instance().setLocale(locale);
                for (const int width : {1280, 420}) {
                    f.window.resize(width, 800);
                    f.navigator->resize(f.window.size());
                    // Lets layout and painting catch up with the new size before the window is
                    // grabbed.
                    QTest::qWait(100);
                    f.window.grab().save(QStringLiteral("%1/dashboard_unsaved_%2_%3.png").arg(folder, locale).arg(width));
                }
            }
        }

        store->setClosed(std::nullopt);
        // No waiting here: the notice must go in the same call that reports the store as open.
        QVERIFY(!notice->isVisible());
    }

    // Pictures for a person to look at (SIMTRIAL_SCREENSHOTS).
    void screenshots()
    {
        const QString folder = qEnvironmentVariable("SIMTRIAL_SCREENSHOTS");
        // Without a folder there is nowhere to save, so the test counts as skipped and not as
        // passed.
        if (folder.isEmpty())
            QSKIP("SIMTRIAL_SCREENSHOTS not set");
        QDir().mkpath(folder);
        Localization::instance().load();
        for (const QString &locale : {QStringLiteral("en"), QStringLiteral("zh_CN")}) {
            Localization::instance().setLocale(locale);
            ScreenFixture f(screenUserWith(UserRole::admin));
            f.wrongCount = 4;
            f.secondary = Json::array({record("supabase-cisco-300-410", 80), record("supabase-cisco-350-401", 120)});
            DashboardScreen *d = f.show();
            // A wide and a narrow window for each language, with one picture per tab.
            for (const int width : {1280, 420}) {
                f.window.resize(width, 800);
                f.navigator->resize(f.window.size());
                QTest::qWait(100);
                f.window.grab().save(QStringLiteral("%1/dashboard_%2_%3.png").arg(folder, locale).arg(width));
                d->tabs()->setCurrentIndex(1);
                QTest::qWait(50);
                f.window.grab().save(QStringLiteral("%1/dashboard_second_%2_%3.png").arg(folder, locale).arg(width));
                // Back to the first tab, so the next width begins with the same view.
                d->tabs()->setCurrentIndex(0);
            }
        }
        Localization::instance().setLocale(QStringLiteral("en"));
    }
};

SIMTRIAL_TEST_SUITE(DashboardScreenTest);
#include "dashboard_screen_test.moc"
