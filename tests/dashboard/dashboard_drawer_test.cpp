/*
 * Drives the dashboard drawer and its dialogs with real widgets, while the services behind them
 * are lambdas that count calls and fail on request. A test sets the fixture's fields, builds a
 * drawer over the fixture's host widget, clicks entries by object name, then reads the counters,
 * the snack bar and the database. Much of the work runs in coroutines, so results that arrive
 * later are polled with the QTRY macros, and plain comparisons mark what must be true at once.
 * Preferences and the current language are shared by the whole class; the fixture is new for each
 * row.
 */
#include "screens/dashboard/dashboard_dialogs.h"
#include "screens/dashboard/dashboard_drawer.h"
#include "core/ui/app_style.h"

#include "build_settings.h"
#include "core/async.h"
#include "core/clock.h"
#include "core/errors.h"
#include "core/json.h"
#include "core/locale_preference.h"
#include "core/localization.h"
#include "core/preference_store.h"
#include "core/ui/app_context.h"
#include "core/ui/page_navigator.h"
#include "core/ui/snack_bar.h"
#include "platform/realtime_database/rest_realtime_database.h"
#include "records/records_fixture.h"
#include "support/fake_realtime_database.h"
#include "widgets/exam/safe_image_widget.h"
#include "services/powersync_service.h"
#include "services/provided_user.h"
#include "support/console_capture.h"
#include "support/test_main.h"
#include "support/wait_for.h"
#include "support/dialog_driver.h"

#include <QAccessible>
#include <QAccessibleActionInterface>
#include <QApplication>
#include <QCheckBox>
#include <QDialog>
#include <QDir>
#include <QLabel>
#include <QPushButton>
#include <QRadioButton>
#include <QTemporaryDir>
#include <QBuffer>

#include <QImage>
#include <QTest>

using namespace std::chrono_literals;

namespace {

// With an empty email the account's email is not assigned at all, so it keeps its default. The
// signed-out test uses this to get a user whose email label is blank.
AppUser userWith(UserRole role, const QString &email = QStringLiteral("ann@example.org"))
{
    AppUser user;
    user.role = role;
    user.account.uid = QStringLiteral("uid-1234567890");
    if (!email.isEmpty())
        user.account.email = email;
    user.displayName = QStringLiteral("Ann");
    return user;
}

QByteArray tinyPng()
{
    QImage image(4, 4, QImage::Format_ARGB32);
    image.fill(Qt::red);
    QByteArray bytes;
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::WriteOnly);
    image.save(&buffer, "PNG");
    return bytes;
}

// QVERIFY returns from this helper only: a null widget records a failure, but the calling test
// goes on with its next line.
void click(QWidget *widget)
{
    QVERIFY(widget);
    QTest::mouseClick(widget, Qt::LeftButton, {}, widget->rect().center());
}

// The dashboard's services, recorded; a realtime-database file for the records.
struct Fixture {
    // Declared first so that the folder exists before db is made in it, and is removed only after
    // the fixture has let go of db.
    QTemporaryDir dir;
    std::shared_ptr<LocalRealtimeDatabase> db = makeLocalDatabase(dir, QStringLiteral("drawer"));
    // Works on the same db, so a test can write through the service and read the raw node back
    // through db.
    std::shared_ptr<DatabaseService> database = std::make_shared<DatabaseService>(db);
    AppContext context;
    std::shared_ptr<ProvidedUser> user = std::make_shared<ProvidedUser>();
    QWidget host;
    // The instance in use, out of 0 to 2. Only a switch that succeeds changes it; tests that play
    // a change from outside set it themselves.
    int currentIndex = 1;
    Watch<int> syncChanges; // the sync database's state changes
    QList<int> switched;
    // Empty means that the switch works; otherwise this is the message it fails with.
    // signOutFailure works the same way.
    QString switchFailure;
    int wipes = 0;
    bool wipeFails = false;
    bool indexNotSaved = false; // wiped, but the store did not take instance #0
    int signOuts = 0;
    QString signOutFailure;
    int cacheClears = 0;
    // Without a value the device has no advertising id to give.
    std::optional<QString> adId = QStringLiteral("38400000-8cf0-11bd-b23e-10b96e40000d");
    int testDeviceUpdates = 0;
    QList<QUrl> opened;

    // Passing std::nullopt starts with nobody signed in. The lambdas below keep a pointer to this
    // fixture, so it has to outlive the drawer; tests declare the drawer after it, which destroys
    // the drawer first.
    explicit Fixture(std::optional<AppUser> signedIn = userWith(UserRole::admin))
    {
        DashboardServices services;
        services.currentInstanceIndex = [this] { return currentIndex; };
        services.instanceCount = [] { return 3; };
        services.switchInstance = [this](int index) -> QCoro::Task<void> {
            // Recorded before the failure check, so a failed switch is in the list too while
            // currentIndex keeps its old value. The "failure" row of instanceChoice expects {0}
            // here.
            switched << index;
            if (!switchFailure.isEmpty())
                throw std::runtime_error(switchFailure.toStdString());
            currentIndex = index;
            co_return;
        };
        services.clearLocalData = [this]() -> QCoro::Task<void> {
            // Counts attempts, not successes: a wipe that throws still makes this 1. If both flags
            // are set, wipeFails wins, because it is tested first.
            ++wipes;
            if (wipeFails)
                throw std::runtime_error("disk is read-only");
            if (indexNotSaved)
                throw InstanceIndexNotSavedError(QStringLiteral("the keyring is locked"));
            co_return;
        };
        // The listener is told that something changed, not what: the new value is dropped and has
        // to be asked again through currentInstanceIndex. Tests therefore set currentIndex before
        // they call syncChanges.set.
        services.followSync = [this](QObject *context, std::function<void()> onChange) {
            return syncChanges.subscribe(context, [onChange](const int &) { onChange(); }, WatchReplay::NewOnly);
        };
        services.repository = [](const QString &) { return std::shared_ptr<ExamRepository>(); };
        services.database = database;
        services.advertisingId = [this]() -> QCoro::Task<std::optional<QString>> { co_return std::optional<QString>(adId); };
        services.updateTestDevices = [this]() -> QCoro::Task<void> {
            ++testDeviceUpdates;
            co_return;
        };
        services.signOut = [this]() -> QCoro::Task<void> {
            // Counted before the throw, so a test that waits for this count may still be ahead of
            // the failure message and must wait for that separately.
            ++signOuts;
            if (!signOutFailure.isEmpty())
                throw AppError(signOutFailure);
            co_return;
        };
        // Only records the address and reports success; no browser is started.
        services.openUrl = [this](const QUrl &url) {
            opened << url;
            return true;
        };
        // The context gets its own copy of the services. A test that wants to replace one must
        // change the object from context.get, before it builds the drawer.
        context.set<DashboardServices>(std::make_shared<DashboardServices>(services));
        user->set(signedIn);
        context.set<ProvidedUser>(user);
        context.setSnackBarHost(&host);
        host.resize(1280, 800);
        // Shown because tests look at real visibility, such as isVisible on a switch inside the
        // drawer, which is false under a hidden parent.
        host.show();
    }

    // Gives the entries' object names in the order findChildren returns them; tests compare the
    // whole list, so the order counts too. isVisibleTo asks about hiding below the panel only, so
    // the answer does not depend on whether the window itself is shown. Check boxes are taken
    // whether or not they carry the entry role.
    QStringList visibleEntries(const DashboardDrawer &drawer) const
    {
        QStringList names;
        for (QWidget *w : drawer.panel()->findChildren<QWidget *>()) {
            if ((w->property("role").toString() == QStringLiteral("drawer_entry") || qobject_cast<QCheckBox *>(w)) && w->isVisibleTo(drawer.panel()))
                names << w->objectName();
        }
        return names;
    }
    template <typename T = QDialog>
    T *dialog(const QString &name) const
    {
        // Visible windows come first. The fallback looks among the host's children and does not
        // ask for visibility, so a closed dialog that is not yet deleted can still be found there.
        // A visible window with the right name but another type gives null.
        for (QWidget *w : QApplication::topLevelWidgets()) {
            if (w->objectName() == name && w->isVisible())
                return qobject_cast<T *>(w);
        }
        return host.findChild<T *>(name);
    }
    QString snack() const
    {
        // The const_cast is needed because this const method hands the host to a call that takes a
        // plain QWidget pointer. With no bar on screen the text is empty, so text comparisons fail
        // normally instead of reading through null.
        SnackBar *bar = SnackBar::current(const_cast<QWidget *>(&host));
        return bar ? bar->text() : QString();
    }
};

QStringList everyone()
{
    return {"dashboard", "ccna_practical_labs", "line_community_title", "introduction_video",
            "disclaimer_and_trademarks", "switch_language", "logout"};
}

QStringList withTesterEntry()
{
    // Index 2 puts the tester entry right after "ccna_practical_labs" and before
    // "line_community_title".
    QStringList names = everyone();
    names.insert(2, QStringLiteral("test_device_settings"));
    return names;
}

// The language dialog over a shown dashboard, or null when it did not open.
QDialog *openLanguageDialog(Fixture &f)
{
    f.host.show();
    // spawn does not wait for the user's choice, so the dialog has to be polled for. qWaitFor
    // keeps the event loop running meanwhile.
    spawn(DashboardDialogs::showLanguageDialog(&f.host), QStringLiteral("test"));
    if (!QTest::qWaitFor([&f] { return f.dialog(QStringLiteral("language_dialog")) != nullptr; }))
        return nullptr;
    return f.dialog(QStringLiteral("language_dialog"));
}

} // namespace

// Tests of the drawer, its title taps, the device registration and the dialogs. QTest calls each
// private slot once per row of its _data partner, with cleanup after each call.
class DashboardDrawerTest : public QObject {
    Q_OBJECT

    QTemporaryDir m_prefsDir;

private Q_SLOTS:
    void initTestCase()
    {
        // Set before any test runs, so a language chosen in a test is saved in the temporary
        // folder and not in the settings of whoever runs the tests. The one store serves all tests
        // of the class.
        PreferenceStore::setInstance(std::make_shared<PreferenceStore>(m_prefsDir.filePath(QStringLiteral("prefs.json"))));
    }
    void cleanup()
    {
        // Runs after a failed test as well, so one that returned halfway does not hand its
        // language or an open dialog to the next.
        Localization::instance().setLocale(QStringLiteral("en"));
        Test::deleteLeftDialogs();
    }

    void entriesByRole_data()
    {
        QTest::addColumn<int>("role");
        QTest::addColumn<QStringList>("entries");
        QStringList admin = withTesterEntry();
        const QStringList adminOnly{"powersync_failover", "user_management", "community_approval", "restricted_defaults",
                                    "admin_ai_model", "adk_cloud_run_switch", "approval_status"};
        // Inserting at 2 + i keeps adminOnly in its written order; a fixed index would reverse it.
        // The seven names land at 2 to 8 and push "test_device_settings" from 2 to 9.
        for (int i = 0; i < adminOnly.size(); ++i)
            admin.insert(2 + i, adminOnly[i]);
        QTest::newRow("admin") << int(UserRole::admin) << admin;
        QTest::newRow("viewer") << int(UserRole::viewer) << everyone();
        QTest::newRow("internal tester") << int(UserRole::internalTester) << withTesterEntry();
        QTest::newRow("public tester") << int(UserRole::publicTester) << withTesterEntry();
        QTest::newRow("guest") << int(UserRole::guest) << everyone();
    }
    void entriesByRole()
    {
        QFETCH(int, role);
        QFETCH(QStringList, entries);
        Fixture f(userWith(UserRole(role)));
        DashboardDrawer drawer(f.context, &f.host);
        drawer.openDrawer();
        QCOMPARE(f.visibleEntries(drawer), entries);
        // Screens not provided yet are listed but cannot be opened.
        QVERIFY(!drawer.panel()->findChild<QPushButton *>(QStringLiteral("ccna_practical_labs"))->isEnabled());
    }

    void signedOutDrawerIsEmptyAndFollowsTheUser()
    {
        Fixture f(std::nullopt);
        DashboardDrawer drawer(f.context, &f.host);
        drawer.openDrawer();
        QVERIFY(f.visibleEntries(drawer).isEmpty());
        // The user arrives while the drawer is already open, and no new drawer is built: the
        // entries must follow the change by themselves. This user has no email, so the label must
        // still exist, with empty text.
        f.user->set(userWith(UserRole::viewer, QString()));
        QTRY_COMPARE(f.visibleEntries(drawer), everyone());
        QCOMPARE(drawer.panel()->findChild<QLabel *>(QStringLiteral("drawer_user_email"))->text(), QString());
    }

    void registeredTargetOpens()
    {
        Fixture f;
        auto targets = std::make_shared<DashboardTargets>();
        // Null until the factory below has run, and null again if the page is deleted, so the
        // later check proves both that the click made the page and that it is still alive.
        QPointer<QWidget> made;
        targets->labHub = [&made] {
            made = new QWidget;
            return made.data();
        };
        // Registered before the drawer is built. Without any targets, as in entriesByRole, the
        // same entry is disabled and a click would do nothing.
        f.context.set<DashboardTargets>(targets);
        PageNavigator navigator;
        navigator.push(new QWidget);
        f.context.setNavigator(&navigator);
        DashboardDrawer drawer(f.context, &f.host);
        drawer.openDrawer();
        click(drawer.panel()->findChild<QPushButton *>(QStringLiteral("ccna_practical_labs")));
        QVERIFY(made);
        QCOMPARE(navigator.currentPage(), made.data());
        QVERIFY(!drawer.isOpen());
    }

    void titleTaps_data()
    {
        QTest::addColumn<QList<int>>("gapsMs"); // before each tap
        QTest::addColumn<int>("opensAt");       // 1-based tap, 0: never
        // The limit is on the gap between two taps, not on the total: these six take 17.4 s
        // altogether and still open.
        QTest::newRow("six taps 2.9 s apart") << QList<int>{2900, 2900, 2900, 2900, 2900, 2900} << 6;
        QTest::newRow("3 s before the sixth restarts") << QList<int>{100, 100, 100, 100, 100, 3000} << 0;
        // The third tap comes too late and counts as the first of a new run, so taps 4 to 8 are
        // its second to sixth and the eighth opens.
        QTest::newRow("restart then six more") << QList<int>{100, 100, 3000, 100, 100, 100, 100, 100} << 8;
        // The gap restarts the run at the third tap, which leaves four counted taps at the end,
        // two short of six.
        QTest::newRow("3.9 s counts as 3 whole seconds") << QList<int>{100, 100, 3900, 100, 100, 100} << 0;
    }
    void titleTaps()
    {
        QFETCH(QList<int>, gapsMs);
        QFETCH(int, opensAt);
        ManualClock clock;
        TitleTapCounter counter(&clock);
        int opened = 0;
        for (int i = 0; i < gapsMs.size(); ++i) {
            // The manual clock moves only here, so gaps of seconds cost no real waiting. The time
            // passes before the tap, which makes the first gap harmless.
            clock.advance(std::chrono::milliseconds(gapsMs[i]));
            if (counter.tap()) {
                // Fails if a row opens twice. On opening, the counter must also be back at 0, so
                // that the next tap starts a new run.
                QCOMPARE(opened, 0);
                opened = i + 1;
                QCOMPARE(counter.count(), 0);
            }
        }
        QCOMPARE(opened, opensAt);
    }

    void logoutSignsOutEvenIfTheWipeFails_data()
    {
        QTest::addColumn<bool>("wipeFails");
        QTest::addColumn<bool>("indexNotSaved");
        QTest::addColumn<QString>("signOutFailure");
        QTest::newRow("wipe works") << false << false << QString();
        QTest::newRow("wipe fails") << true << false << QString();
        QTest::newRow("wiped, instance choice not saved") << false << true << QString();
        QTest::newRow("the session cannot be forgotten")
            << false << false << QStringLiteral("Signed out, but this device could not forget the session");
    }
    void logoutSignsOutEvenIfTheWipeFails()
    {
        QFETCH(bool, wipeFails);
        QFETCH(bool, indexNotSaved);
        QFETCH(QString, signOutFailure);
        Fixture f;
        f.wipeFails = wipeFails;
        f.indexNotSaved = indexNotSaved;
        f.signOutFailure = signOutFailure;
        // Made before the click, since it has to be in place when the failed wipe is logged.
        ConsoleCapture console;
        DashboardDrawer drawer(f.context, &f.host);
        drawer.openDrawer();
        click(drawer.panel()->findChild<QPushButton *>(QStringLiteral("logout")));
        QTRY_COMPARE(f.signOuts, 1);
        // Not waited for: the wipe must already have been tried by the time the sign-out is
        // counted. The same holds for its message, which is read from the snack bar without
        // waiting.
        QCOMPARE(f.wipes, 1);
        // Only a wipe that really failed is logged this way. A wipe whose instance choice could
        // not be saved counts as done and leaves no such line.
        QCOMPARE(console.matching(QStringLiteral("wipe before logout failed")).size(), wipeFails ? 1 : 0);
        // The user hears that the data stayed, or that the session did.
        QCOMPARE(f.snack().contains(QLatin1String("could not be wiped: disk is read-only")), wipeFails);
        // A wipe that happened is never told as failed; the instance choice is told apart.
        if (indexNotSaved) {
            QCOMPARE(f.snack(), QStringLiteral("Local data wiped. The choice of sync instance could not be saved: "
                                               "the keyring is locked"));
            QCOMPARE(SnackBar::current(&f.host)->kind(), SnackBar::Kind::Info);
        }
        if (!signOutFailure.isEmpty()) {
            // The sign-out error comes after the sign-out was counted, so this message is waited
            // for.
            QTRY_COMPARE(f.snack(), signOutFailure);
            QCOMPARE(SnackBar::current(&f.host)->kind(), SnackBar::Kind::Error);
        }
    }

    // The cache clear ends in what happened: cleared, or why not.
    void cacheClearOutcome_data()
    {
        QTest::addColumn<bool>("wipeFails");
        QTest::addColumn<bool>("indexNotSaved");
        QTest::addColumn<QString>("snack");
        QTest::addColumn<SnackBar::Kind>("kind");
        QTest::newRow("cleared") << false << false << QStringLiteral("Cache cleared") << SnackBar::Kind::Success;
        QTest::newRow("the wipe fails") << true << false << QStringLiteral("The cache could not be cleared: disk is read-only")
                                        << SnackBar::Kind::Error;
        // A partial success is told as Info, neither Success nor Error: the data is gone and only
        // the saved choice of instance is missing. The text is the same one that the logout test
        // expects.
        QTest::newRow("cleared, instance choice not saved")
            << false << true
            << QStringLiteral("Local data wiped. The choice of sync instance could not be saved: the keyring is locked")
            << SnackBar::Kind::Info;
    }
    void cacheClearOutcome()
    {
        QFETCH(bool, wipeFails);
        QFETCH(bool, indexNotSaved);
        QFETCH(QString, snack);
        QFETCH(SnackBar::Kind, kind);
        Fixture f;
        f.wipeFails = wipeFails;
        f.indexNotSaved = indexNotSaved;
        // Opened directly, without a drawer, with the services from the fixture's context.
        spawn(DashboardDialogs::showClearCacheDialog(&f.host, *f.context.get<DashboardServices>()),
              QStringLiteral("cache clear"));
        QTRY_VERIFY(f.dialog(QStringLiteral("clear_cache_dialog")));
        click(f.dialog(QStringLiteral("clear_cache_dialog"))->findChild<QPushButton *>(QStringLiteral("clear")));
        QTRY_COMPARE(f.wipes, 1);
        // The wipe is counted when it starts and the snack bar follows its outcome, so the two are
        // waited for one after the other.
        QTRY_COMPARE(f.snack(), snack);
        QCOMPARE(SnackBar::current(&f.host)->kind(), kind);
    }

    void instanceChoice_data()
    {
        QTest::addColumn<int>("choice");
        QTest::addColumn<QString>("failure");
        QTest::addColumn<QString>("snack");
        // Instance 1 is already in use and already checked. Clicking it must still call the
        // switch, so code that listens only for a change of the checked state would miss this row.
        QTest::newRow("the current one still switches") << 1 << "" << "Switched to Instance #1";
        QTest::newRow("another") << 2 << "" << "Switched to Instance #2";
        QTest::newRow("failure") << 0 << "no route to host" << "Switch failed: no route to host";
    }
    void instanceChoice()
    {
        QFETCH(int, choice);
        QFETCH(QString, failure);
        QFETCH(QString, snack);
        Fixture f;
        f.switchFailure = failure;
        DashboardDrawer drawer(f.context, &f.host);
        drawer.openDrawer();
        // The subtitle is read before anything is clicked and must show the index from the
        // service, not a default of 0.
        QCOMPARE(drawer.panel()->findChild<QLabel *>(QStringLiteral("powersync_failover_subtitle"))->text(),
                 QStringLiteral("Current Instance: #1"));
        click(drawer.panel()->findChild<QPushButton *>(QStringLiteral("powersync_failover")));
        QTRY_VERIFY(f.dialog(QStringLiteral("instance_dialog")));
        QDialog *dialog = f.dialog(QStringLiteral("instance_dialog"));
        QCOMPARE(dialog->findChild<QRadioButton *>(QStringLiteral("instance_0"))->text(), QStringLiteral("Instance #0 (Primary)"));
        QCOMPARE(dialog->findChild<QRadioButton *>(QStringLiteral("instance_2"))->text(), QStringLiteral("Instance #2 "));
        QVERIFY(dialog->findChild<QRadioButton *>(QStringLiteral("instance_1"))->isChecked());
        // On the indicator: a radio button takes clicks on its indicator and text only.
        auto *radio = dialog->findChild<QRadioButton *>(QStringLiteral("instance_%1").arg(choice));
        QTest::mouseClick(radio, Qt::LeftButton, {}, QPoint(8, radio->height() / 2));
        // No confirming button is pressed: the click on the radio button alone has to start the
        // switch.
        QTRY_COMPARE(f.snack(), snack);
        QCOMPARE(f.switched, QList<int>{choice});
    }

    // The switch is off until the record's first value; an absent record reads as on.
    void cloudRunSwitchFollowsTheRecord()
    {
        // The fixture's database starts without this record, so the checked state below comes from
        // the record being absent, not from a stored true.
        Fixture f;
        DashboardDrawer drawer(f.context, &f.host);
        drawer.openDrawer();
        auto *sw = drawer.panel()->findChild<QCheckBox *>(QStringLiteral("adk_cloud_run_switch"));
        // The switch becomes usable only when the first value has arrived. Checking or clicking it
        // earlier would test the waiting state.
        QTRY_VERIFY(sw->isEnabled());
        QVERIFY(sw->isChecked());
        click(sw);
        // Each poll reads the record again, so the check passes as soon as the write has landed.
        QTRY_VERIFY(!Test::waitFor(f.database->isCloudRunEnabled()));
        QVERIFY(!sw->isChecked());
    }

    // The header shows the account photo when there is one; the instance stays current
    // while the drawer is open.
    void headerPhotoAndCurrentInstance()
    {
        AppUser withPhoto = userWith(UserRole::admin);
        // A data address carries the picture inside itself, so the photo needs no network.
        withPhoto.photoUrl = QStringLiteral("data:image/png;base64,") + QString::fromLatin1(tinyPng().toBase64());
        Fixture f(withPhoto);
        DashboardDrawer drawer(f.context, &f.host);
        drawer.openDrawer();
        QVERIFY(drawer.panel()->findChild<SafeImageWidget *>(QStringLiteral("drawer_user_photo")));
        QVERIFY(!drawer.panel()->findChild<QLabel *>(QStringLiteral("icon_account_circle")));
        auto *subtitle = drawer.panel()->findChild<QLabel *>(QStringLiteral("powersync_failover_subtitle"));
        QCOMPARE(subtitle->text(), QStringLiteral("Current Instance: #1"));
        // The index first, then the signal: the drawer asks for the index while it handles the
        // signal, and in the other order it would read 1 again. The label is compared without
        // waiting, so it must change within the call.
        f.currentIndex = 2;
        f.syncChanges.set(2);
        QCOMPARE(subtitle->text(), QStringLiteral("Current Instance: #2"));
        drawer.closeDrawer();
        // A closed drawer does not follow changes: the label keeps #2 although the index is now 0.
        // Opening it again reads the index afresh and shows #0.
        f.currentIndex = 0;
        f.syncChanges.set(0);
        QCOMPARE(subtitle->text(), QStringLiteral("Current Instance: #2"));
        drawer.openDrawer();
        QCOMPARE(subtitle->text(), QStringLiteral("Current Instance: #0"));

        // The same administrator without a photo: the header must change from the picture back to
        // the icon while the drawer stays open.
        f.user->set(userWith(UserRole::admin));
        QTRY_VERIFY(drawer.panel()->findChild<QLabel *>(QStringLiteral("icon_account_circle")));
    }

    // Rights asked at the write: an administrator's toggle is written; once the user's
    // rights are unknown (the user stream failed) the same toggle writes nothing and
    // springs back with a red refusal.
    void cloudRunSwitchAsksAtTheWrite_data()
    {
        QTest::addColumn<bool>("streamFails");
        QTest::newRow("administrator") << false;
        QTest::newRow("rights unknown") << true;
    }
    void cloudRunSwitchAsksAtTheWrite()
    {
        QFETCH(bool, streamFails);
        Fixture f;
        // Stores true explicitly, so both rows start from a written value and a write of false can
        // be told from no write.
        Test::waitFor(f.database->setEnableAdkCloudRun(true));
        DashboardDrawer drawer(f.context, &f.host);
        drawer.openDrawer();
        auto *sw = drawer.panel()->findChild<QCheckBox *>(QStringLiteral("adk_cloud_run_switch"));
        QTRY_VERIFY(sw->isEnabled());
        QVERIFY(sw->isChecked());
        if (streamFails)
            f.user->setError(std::make_exception_ptr(AppError(QStringLiteral("permission denied"))));
        // After the failed stream the switch must still be on screen; otherwise the click below
        // would hit nothing and the refusal would go untested.
        QVERIFY(sw->isVisible());
        click(sw);
        if (streamFails) {
            // Checked straight after the click: the refusal is decided within the click itself,
            // without asking the database.
            QVERIFY(sw->isChecked());
            QCOMPARE(f.snack(), QStringLiteral("Only administrators can do this."));
            QCOMPARE(SnackBar::current(&f.host)->kind(), SnackBar::Kind::Error);
            // Gives a write that was wrongly started time to land before the record is read;
            // without the pause the old value could be read too early.
            QTest::qWait(20);
            QVERIFY(Test::waitFor(f.database->isCloudRunEnabled()));
        } else {
            QTRY_VERIFY(!Test::waitFor(f.database->isCloudRunEnabled()));
            QVERIFY(!sw->isChecked());
        }
    }

    // Refused by the database's rules: the switch never shows the unwritten value, and
    // says so in red.
    void refusedCloudRunWriteSpringsBack()
    {
        Fixture f;
        FakeRealtimeDatabase fake;
        fake.set(QStringLiteral("app_config/isCloudRunEnabled"), Json(true));
        fake.setWritesRefused(true);
        // Replaces the database in the services object that the context hands out. This has to
        // happen before the drawer is built, so that the drawer reads and writes through the fake
        // server.
        f.context.get<DashboardServices>()->database =
            std::make_shared<DatabaseService>(std::make_shared<RestRealtimeDatabase>(fake.baseUrl()));
        DashboardDrawer drawer(f.context, &f.host);
        drawer.openDrawer();
        auto *sw = drawer.panel()->findChild<QCheckBox *>(QStringLiteral("adk_cloud_run_switch"));
        QTRY_VERIFY(sw->isEnabled());
        QVERIFY(sw->isChecked());
        click(sw);
        // While the write is under way the switch keeps the old value and is disabled. It becomes
        // enabled again when the answer is in, which is what the next wait relies on.
        QVERIFY(sw->isChecked());
        QVERIFY(!sw->isEnabled());
        QTRY_VERIFY(sw->isEnabled());
        QVERIFY(sw->isChecked());
        SnackBar *bar = SnackBar::current(&f.host);
        QVERIFY(bar);
        QCOMPARE(bar->kind(), SnackBar::Kind::Error);
        QVERIFY2(bar->text().contains(QLatin1String("permission"), Qt::CaseInsensitive), qPrintable(bar->text()));
        // The server's own tree is read, not the switch, to prove that the refused value was not
        // stored.
        QCOMPARE(fake.tree().value(RealtimePath::parse(QStringLiteral("app_config/isCloudRunEnabled"))), Json(true));
    }

    void adIdAutoRegistration_data()
    {
        QTest::addColumn<int>("role");
        QTest::addColumn<QString>("id");
        QTest::addColumn<bool>("registered");
        QTest::newRow("internal tester") << int(UserRole::internalTester) << "38400000-8cf0-11bd-b23e-10b96e40000d" << true;
        QTest::newRow("all zeros") << int(UserRole::internalTester) << "00000000-0000-0000-0000-000000000000" << false;
        // An administrator may register, so here only the absent id stops it. The viewer row is
        // the reverse: an id is there, but the role does not qualify.
        QTest::newRow("no id") << int(UserRole::admin) << "" << false;
        QTest::newRow("viewer") << int(UserRole::viewer) << "38400000-8cf0-11bd-b23e-10b96e40000d" << false;
    }
    void adIdAutoRegistration()
    {
        QFETCH(int, role);
        QFETCH(QString, id);
        QFETCH(bool, registered);
        Fixture f;
        // The empty text in the table stands for a device that gives no id, which is not the same
        // as an id that is empty.
        f.adId = id.isEmpty() ? std::nullopt : std::optional<QString>(id);
        ConsoleCapture console;
        AdIdRegistrar registrar;
        // A copy, but its lambdas still point to the fixture, so the changed adId below reaches
        // the second call.
        const DashboardServices services = *f.context.get<DashboardServices>();
        Test::waitFor(registrar.registerIfNeeded(userWith(UserRole(role)), services));
        QCOMPARE(Test::waitFor(f.database->getTestDevices()).contains(id), registered);
        // The device list is refreshed only after a registration; a skipped one leaves the count
        // at 0.
        QCOMPARE(f.testDeviceUpdates, registered ? 1 : 0);
        if (registered)
            QVERIFY(console.matching(QStringLiteral("🔑 [AdIdAutoRegister] Successfully auto-registered device")).size() == 1);
        // Once per dashboard, whatever happened.
        f.adId = QStringLiteral("other-id");
        // The same registrar is asked again with a new id. It must refuse even in the rows where
        // the first call registered nothing: the attempt is what counts, not its success.
        Test::waitFor(registrar.registerIfNeeded(userWith(UserRole(role)), services));
        QVERIFY(!Test::waitFor(f.database->getTestDevices()).contains(QStringLiteral("other-id")));
    }

    // An all-zero id is not registered at the first frame but can be from the dialog.
    void testDeviceDialogRegistersAnyId()
    {
        Fixture f(userWith(UserRole::internalTester));
        f.adId = QStringLiteral("00000000-0000-0000-0000-000000000000");
        DashboardDrawer drawer(f.context, &f.host);
        drawer.openDrawer();
        click(drawer.panel()->findChild<QPushButton *>(QStringLiteral("test_device_settings")));
        QTRY_VERIFY(f.dialog<TestDeviceInfoDialog>(QStringLiteral("test_device_dialog")));
        auto *dialog = f.dialog<TestDeviceInfoDialog>(QStringLiteral("test_device_dialog"));
        // The dialog opens before it knows the id, so the label is read only after loading has
        // ended.
        QTRY_VERIFY(!dialog->isLoading());
        QCOMPARE(dialog->findChild<QLabel *>(QStringLiteral("test_device_ad_id"))->text(), *f.adId);
        click(dialog->findChild<QPushButton *>(QStringLiteral("re_register")));
        QTRY_COMPARE(f.testDeviceUpdates, 1);
        const QStringList devices = Test::waitFor(f.database->getTestDevices());
        QCOMPARE(devices, QStringList{*f.adId});
        const Json node = Test::waitFor(f.db->get(QStringLiteral("systemConfig/testDevices/") + *f.adId));
        QCOMPARE(toQString(node.value("label", std::string())), QStringLiteral("ann@example.org (internalTester)"));
    }

    // A user opens the drawer, leaves it with Esc and with a click beside it, switches
    // the language, and the choice is kept for the next start.
    void walk()
    {
        Fixture f;
        DashboardDrawer drawer(f.context, &f.host);
        drawer.setVersion(QStringLiteral("1.4.2"), QStringLiteral("301"));
        drawer.openDrawer();
        QVERIFY(drawer.isOpen());
        QCOMPARE(drawer.panel()->findChild<QLabel *>(QStringLiteral("drawer_version"))->text(), QStringLiteral("Version: 1.4.2 (301)"));
        // Sent to the drawer itself and not to the panel, as is the click beside it below.
        QTest::keyClick(&drawer, Qt::Key_Escape);
        QVERIFY(!drawer.isOpen());

        drawer.openDrawer();
        // In the drawer's own coordinates: inside the 1280 x 800 host, but to the side of the
        // panel.
        QTest::mouseClick(&drawer, Qt::LeftButton, {}, QPoint(1000, 400));
        QVERIFY(!drawer.isOpen());

        drawer.openDrawer();
        click(drawer.panel()->findChild<QPushButton *>(QStringLiteral("switch_language")));
        // The drawer must be closed as soon as the click returns, while the dialog may appear
        // later and is waited for.
        QVERIFY(!drawer.isOpen());
        QTRY_VERIFY(f.dialog(QStringLiteral("language_dialog")));
        click(f.dialog(QStringLiteral("language_dialog"))->findChild<QPushButton *>(QStringLiteral("japanese")));
        QCOMPARE(Localization::instance().locale(), QStringLiteral("ja"));
        // Reads the preference store set in initTestCase: the language must be saved as well as
        // applied.
        QCOMPARE(LocalePreference::saved(), QStringLiteral("ja"));

        drawer.openDrawer();
        click(drawer.panel()->findChild<QPushButton *>(QStringLiteral("introduction_video")));
        // The address is a build setting and may be empty. Then the click must open nothing, and
        // the expected list is empty.
        const QString link = QString::fromUtf8(BuildSettings::introVideoUrl);
        QCOMPARE(f.opened, link.isEmpty() ? QList<QUrl>{} : QList<QUrl>{QUrl(link)});
    }

    // A keyboard user (or a screen reader's) moves over every language before choosing:
    // moving never chooses, and Space chooses the one with the focus.
    void languageDialogByKeys_data()
    {
        QTest::addColumn<int>("key");
        QTest::newRow("Tab") << int(Qt::Key_Tab);
        QTest::newRow("Shift+Tab") << int(Qt::Key_Backtab);
        QTest::newRow("Down") << int(Qt::Key_Down);
        QTest::newRow("Up") << int(Qt::Key_Up);
    }
    void languageDialogByKeys()
    {
        QFETCH(int, key);
        Fixture f;
        // A guarded pointer, because a dialog that closes may be deleted; the loop and the last
        // check then see null instead of a dangling pointer.
        QPointer<QDialog> dialog = openLanguageDialog(f);
        QVERIFY(dialog);
        // Focus exists only in an active window: without this, focusWidget can stay null and the
        // keys have nowhere to go.
        dialog->activateWindow();
        QVERIFY(QTest::qWaitForWindowActive(dialog));
        QTRY_VERIFY(QApplication::focusWidget());
        QSet<QString> reached{QApplication::focusWidget()->objectName()};
        // Eight moves are twice the number of languages, which leaves room for other stops on the
        // way round. The entry that had the focus at the start is already in the set.
        for (int i = 0; i < 8 && dialog; ++i) {
            QTest::keyClick(QApplication::focusWidget(), Qt::Key(key));
            // Lets a close that was only queued take effect now, so that the check on the next
            // line notices it.
            QCoreApplication::processEvents();
            QVERIFY2(dialog && dialog->isVisible(), "a move closed the dialog");
            reached << QApplication::focusWidget()->objectName();
        }
        QCOMPARE(Localization::instance().locale(), QStringLiteral("en"));
        for (const char *entry : {"english", "japanese", "traditional_chinese", "simplified_chinese"})
            QVERIFY2(reached.contains(QString::fromLatin1(entry)), entry);

        // Goes on with the same key until the wanted entry has the focus. It ends because the
        // check above has shown that this key reaches the entry.
        while (QApplication::focusWidget()->objectName() != QStringLiteral("simplified_chinese"))
            QTest::keyClick(QApplication::focusWidget(), Qt::Key(key));
        QTest::keyClick(QApplication::focusWidget(), Qt::Key_Space);
        QCOMPARE(Localization::instance().locale(), QStringLiteral("zh_CN"));
        QTRY_VERIFY(!dialog || !dialog->isVisible());
    }

    // Choosing the language in use again, however it is chosen, closes the dialog and
    // changes nothing; the entry never ends unchecked.
    void languageDialogCurrentEntryCloses_data()
    {
        QTest::addColumn<QString>("how");
        QTest::newRow("click") << QStringLiteral("click");
        QTest::newRow("Space") << QStringLiteral("Space");
        // The row carries the name of the accessibility action itself, which is later passed to
        // doAction.
        QTest::newRow("reader's toggle") << QAccessibleActionInterface::toggleAction();
    }
    void languageDialogCurrentEntryCloses()
    {
        QFETCH(QString, how);
        Fixture f;
        QPointer<QDialog> dialog = openLanguageDialog(f);
        QVERIFY(dialog);
        // Guarded as well, since the button goes when its dialog is deleted. It must start
        // checked, or the test would not be choosing the language in use.
        QPointer<QPushButton> english = dialog->findChild<QPushButton *>(QStringLiteral("english"));
        QVERIFY(english && english->isChecked());
        if (how == QStringLiteral("click")) {
            click(english);
        } else if (how == QStringLiteral("Space")) {
            english->setFocus();
            QTest::keyClick(english, Qt::Key_Space);
        } else {
            // Takes the way of a screen reader: the action is run through the accessible
            // interface, with no mouse or key event. The entry must offer the toggle by name
            // before it is called.
            QAccessibleInterface *entry = QAccessible::queryAccessibleInterface(english);
            QVERIFY(entry && entry->actionInterface());
            QVERIFY(entry->actionInterface()->actionNames().contains(how));
            entry->actionInterface()->doAction(how);
        }
        QTRY_VERIFY2(!dialog || !dialog->isVisible(), "the dialog stayed open");
        // Activating a checked button would normally uncheck it. Here it must either be gone with
        // the dialog or still be checked.
        QVERIFY(!english || english->isChecked());
        QCOMPARE(Localization::instance().locale(), QStringLiteral("en"));
    }

    // Pictures for a person to look at: set SIMTRIAL_SCREENSHOTS to a folder.
    void screenshots()
    {
        const QString folder = qEnvironmentVariable("SIMTRIAL_SCREENSHOTS");
        if (folder.isEmpty())
            QSKIP("SIMTRIAL_SCREENSHOTS not set");
        QDir().mkpath(folder);
        // The app's own look, as the window shows it.
        applyAppStyle(*qApp);
        Localization::instance().load();
        for (const QString locale : {"en", "zh_CN"}) {
            Localization::instance().setLocale(locale);
            // One wide and one narrow window. Each picture gets a new fixture and drawer, so
            // nothing carries over from the size before.
            for (const QSize size : {QSize(1280, 800), QSize(420, 800)}) {
                Fixture f;
                f.host.resize(size);
                DashboardDrawer drawer(f.context, &f.host);
                drawer.setVersion(QStringLiteral("1.4.2"), QStringLiteral("301"));
                drawer.openDrawer();
                QTest::qWait(50);
                // The first call fills %1 and %2 and the second fills %3, giving names such as
                // "drawer_en_1280".
                const QString name = QStringLiteral("%1/drawer_%2_%3").arg(folder, locale).arg(size.width());
                f.host.grab().save(name + QStringLiteral(".png"));
            }
            Fixture f(userWith(UserRole::internalTester));
            // Each name is both the object name to wait for and the start of the file name, so it
            // must match the name the dialog gives itself. The cache dialog gets empty services,
            // as it is only shown and its button is not pressed.
            const std::pair<const char *, std::function<void(Fixture &)>> dialogs[] = {
                {"clear_cache_dialog", [](Fixture &x) { spawn(DashboardDialogs::showClearCacheDialog(&x.host, {}), QStringLiteral("shot")); }},
                {"instance_dialog", [](Fixture &x) { spawn(DashboardDialogs::showInstanceSelectionDialog(&x.host, *x.context.get<DashboardServices>()), QStringLiteral("shot")); }},
                {"language_dialog", [](Fixture &x) { spawn(DashboardDialogs::showLanguageDialog(&x.host), QStringLiteral("shot")); }},
                {"disclaimer_dialog", [](Fixture &x) { spawn(DashboardDialogs::showDisclaimerDialog(&x.host), QStringLiteral("shot")); }},
                {"test_device_dialog", [](Fixture &x) { spawn(DashboardDialogs::showTestDeviceInfoDialog(&x.host, userWith(UserRole::internalTester), *x.context.get<DashboardServices>()), QStringLiteral("shot")); }},
            };
            for (const auto &[name, open] : dialogs) {
                open(f);
                QTRY_VERIFY(f.dialog(QString::fromLatin1(name)));
                QDialog *dialog = f.dialog(QString::fromLatin1(name));
                // Gives the dialog a moment to lay itself out and paint before the picture is
                // taken.
                QTest::qWait(50);
                dialog->grab().save(QStringLiteral("%1/%2_%3.png").arg(folder, QString::fromLatin1(name), locale));
                dialog->reject();
                // Deletes at once what was marked for later deletion, so no closed dialog is left
                // under the host when the next one opens.
                QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
            }
        }
        Localization::instance().setLocale(QStringLiteral("en"));
    }

};

SIMTRIAL_TEST_SUITE(DashboardDrawerTest);
#include "dashboard_drawer_test.moc"
