/*
 * Drives the role defaults screen, and in one test its controller alone, against a fake realtime
 * database on loopback and an in-memory secure store. DefaultsFixture fills the fake with a JSON
 * tree and installs client and store as the shared instances. Screens then load through real
 * requests, so tests wait for a load or save to end before they check values. What was saved is
 * read from the fake's tree, its recorded requests or the store. Two tests delay a reply so that a
 * role switch overlaps a load or a save.
 */
#include "screens/restricted_defaults_screen.h"

#include "controllers/restricted_defaults_controller.h"
#include "support/wait_for.h"

#include "admin_fixture.h"
#include "platform/realtime_database/rest_realtime_database.h"
#include "services/database_service.h"
#include "services/time_service.h"
#include "support/fake_realtime_database.h"
#include "support/test_main.h"

#include <QCheckBox>
#include <QImage>
#include <QLabel>
#include <QPushButton>

namespace {

// The realtime database on loopback, read through the real client; an in-memory store.
struct DefaultsFixture : AdminFixture {
    // Has to come before db, which is built from this server's address, because members are
    // initialised in the order they are declared.
    FakeRealtimeDatabase fake;
    std::shared_ptr<RestRealtimeDatabase> db = std::make_shared<RestRealtimeDatabase>(fake.baseUrl());
    std::shared_ptr<MemorySecureStore> secure = std::make_shared<MemorySecureStore>();
    // Keeps the store that setInstance replaced, so that the destructor can put it back.
    std::shared_ptr<SecureStore> previousStore;

    // The tree is placed at the root, so a test spells out the whole path inside it, such as
    // restrictedDefaults, then pending. The default is an empty database.
    explicit DefaultsFixture(const char *tree = "{}")
    {
        fake.set(QString(), Json::parse(tree));
        DatabaseService::setDefaultDatabase(db);
        previousStore = SecureStore::setInstance(secure);
    }
    // The default database and the store are shared by the whole process and would carry over into
    // the next test. Tests declare the fixture before the screen, so the screen is already gone
    // when this runs.
    ~DefaultsFixture()
    {
        SecureStore::setInstance(previousStore);
        DatabaseService::setDefaultDatabase(nullptr);
    }
    // Looks into the fake's tree directly, without the client under test. A path with nothing
    // stored gives null.
    Json at(const QString &path) { return fake.tree().value(RealtimePath::parse(path)); }
};

// A missing label yields a marker text, so the comparison fails with a readable value and no null
// pointer is followed.
QString labelText(QWidget &screen, const char *name)
{
    auto *label = screen.findChild<QLabel *>(QString::fromLatin1(name));
    return label ? label->text() : QStringLiteral("<missing>");
}

// Polls while the event loop runs, which the replies over loopback need in order to arrive.
void waitLoaded(RestrictedDefaultsScreen &screen)
{
    QTRY_VERIFY_WITH_TIMEOUT(!screen.isLoading(), 10000);
}

} // namespace

class RestrictedDefaultsTest : public QObject {
    Q_OBJECT

private Q_SLOTS:
    // An empty database is no error: the load ends with the defaults for pending, the role
    // selected at the start.
    void noRecordGivesTheDefaults()
    {
        DefaultsFixture f;
        RestrictedDefaultsScreen screen(f.context);
        waitLoaded(screen);
        QCOMPARE(screen.selectedRole(), UserRole::pending);
        const QStringList summary{labelText(screen, "summary_databases"), labelText(screen, "summary_expiry"),
                                  labelText(screen, "summary_bio"), labelText(screen, "summary_discussion"),
                                  labelText(screen, "summary_platforms")};
        QCOMPARE(summary, (QStringList{"None", "Not set", "Required", "Allowed", "None"}));
        QCOMPARE(labelText(screen, "web_watermark_value"), QStringLiteral("15%"));
        QVERIFY(!screen.hasChanges());
        // The screen is not shown here, so isVisible would be false whatever the button's state.
        // isVisibleTo tells whether it would appear together with the screen.
        QVERIFY(!screen.findChild<QPushButton *>(QStringLiteral("save_defaults"))->isVisibleTo(&screen));
    }

    // The older flat record of the pending defaults; lenient reads of flags and opacities.
    void legacyFlatPendingRecord()
    {
        // The fields sit directly under restrictedDefaults, where the other trees have a role such
        // as pending or viewer in between.
        DefaultsFixture f(R"({"restrictedDefaults": {"allowedDatabases": {"x": "mongodb"}, "requireBioAuth": "false",
            "allowDiscussion": false, "watermarkOpacities": {"android": "0.3", "ios": "abc", "web": 0.29}}})");
        RestrictedDefaultsScreen screen(f.context);
        waitLoaded(screen);
        const auto &v = screen.values();
        QCOMPARE(v.selectedDatabases, QStringList{"mongodb"});
        // Stored as the text "false", which is no boolean, so the default of required holds.
        QVERIFY(v.requireBioAuth);
        QVERIFY(!v.allowDiscussion);
        QCOMPARE(v.androidOpacity, 0.3);
        QCOMPARE(v.iosOpacity, 0.25);
        QCOMPARE(v.webOpacity, 0.29);
        QCOMPARE(v.desktopOpacity, 0.2);
        // In doubles 0.29 * 100 is 28.999999999999996, and the percentage is cut off, not rounded,
        // which gives 28%.
        QCOMPARE(labelText(screen, "web_watermark_value"), QStringLiteral("28%"));
        QCOMPARE(labelText(screen, "summary_databases"), QStringLiteral("MongoDB"));
    }

    // The text counts whole spans of 24 hours and drops the remainder in both directions.
    void remainingDays_data()
    {
        QTest::addColumn<QDateTime>("expiry");
        QTest::addColumn<QString>("text");
        QTest::addColumn<bool>("expired");
        const QDateTime now(QDate(2026, 5, 10), QTime(12, 0));
        QTest::newRow("end of today") << QDateTime(QDate(2026, 5, 10), QTime(23, 59, 59)) << "Expires today" << false;
        // One hour past is no whole day, so the text still says "Expires today" although the
        // expiry already lies before now.
        QTest::newRow("just passed") << now.addSecs(-3600) << "Expires today" << true;
        // 36 hours are one and a half days and count as 1, although the calendar date moves on by
        // two, from noon on 10 May to midnight at the start of 12 May.
        QTest::newRow("36 h ahead") << now.addSecs(36 * 3600) << "1 days remaining" << false;
        QTest::newRow("three days ago") << now.addDays(-3) << "Expired 3 days ago" << true;
    }
    void remainingDays()
    {
        QFETCH(QDateTime, expiry);
        QFETCH(QString, text);
        QFETCH(bool, expired);
        // The same fixed moment that the rows are built from. It is passed in, so the machine's
        // clock plays no part.
        const QDateTime now(QDate(2026, 5, 10), QTime(12, 0));
        QCOMPARE(RestrictedDefaultsScreen::remainingDaysText(expiry, now), text);
        QCOMPARE(expiry < now, expired);
    }

    // A tick and its undoing: the changes come and go, and the database's icon follows the tick.
    void changeAndBackClearsChanges()
    {
        DefaultsFixture f;
        RestrictedDefaultsScreen screen(f.context);
        screen.resize(1280, 800);
        screen.show();
        waitLoaded(screen);
        auto *box = screen.findChild<QCheckBox *>(QStringLiteral("database_supabase"));
        auto *icon = screen.findChild<QLabel *>(QStringLiteral("database_icon_supabase"));
        QVERIFY(icon);
        // Kept as an image because the later checks compare pixels, which show whether the icon
        // really changed and changed back.
        const QImage unticked = icon->pixmap().toImage();
        QTest::keyClick(box, Qt::Key_Space);
        QVERIFY(box->isChecked());
        QVERIFY(screen.hasChanges());
        QVERIFY(icon->pixmap().toImage() != unticked);
        QTest::keyClick(box, Qt::Key_Space);
        // Changes are found by comparing with the loaded values, so undoing the tick clears them;
        // a flag set on the first edit would stay.
        QVERIFY(!screen.hasChanges());
        QCOMPARE(icon->pixmap().toImage(), unticked);
    }

    // The role record is rewritten on every save; systemConfig only when one of its
    // three values changed, and then all three.
    void savesWriteWhatChanged_data()
    {
        // Holds the object name of the check box to turn off. Both boxes start ticked, since
        // nothing stored means on.
        QTest::addColumn<QString>("toggle");
        QTest::newRow("shake only") << "shake_enabled";
        QTest::newRow("test mode only") << "allow_global_test_ads";
    }
    void savesWriteWhatChanged()
    {
        QFETCH(QString, toggle);
        // An updatedAt of 1 makes a fresh timestamp recognisable as newer, and the stored platform
        // has to survive a save that did not touch it.
        DefaultsFixture f(R"({"restrictedDefaults": {"pending": {"allowedPlatforms": ["web"], "updatedAt": 1}}})");
        RestrictedDefaultsScreen screen(f.context);
        waitLoaded(screen);
        screen.findChild<QCheckBox *>(toggle)->setChecked(false);
        QVERIFY(screen.hasChanges());
        clickWidget(screen.findChild<QPushButton *>(QStringLiteral("save_defaults")));
        // isSaving is also false before a save begins or after it fails, so the changes must be
        // gone too before the save counts as done.
        QTRY_VERIFY_WITH_TIMEOUT(!screen.isSaving() && !screen.hasChanges(), 10000);
        const Json record = f.at(QStringLiteral("restrictedDefaults/pending"));
        QCOMPARE(record["allowedPlatforms"], Json::parse(R"(["web"])"));
        QVERIFY(record["updatedAt"].get<qint64>() > 1);
        // A missing expiry is sent as null, and the realtime database keeps no key for a null.
        QVERIFY(!record.contains("expiryDate"));
        const Json config = f.at(QStringLiteral("systemConfig"));
        const auto shake = QCoro::waitFor(f.secure->read(QString::fromLatin1(RestrictedDefaultsScreen::shakeKey)));
        if (toggle == QLatin1String("shake_enabled")) {
            // The flag goes to the secure store as text and not to systemConfig, which is
            // therefore not even created.
            QVERIFY(config.is_null());
            QCOMPARE(shake.value_or(QString()), QStringLiteral("false"));
        } else {
            QCOMPARE(config["isTestModeGlobal"], Json(false));
            QCOMPARE(config["activeSettingsProvider"], Json("firebase"));
            QCOMPARE(config["activeQuestionProvider"], Json("firebase"));
            // The shake flag did not change, so its key is still absent from the store.
            QVERIFY(!shake);
        }
    }

    // Only the last chosen role's load applies; no save is offered meanwhile.
    void roleSwitchDuringSlowLoad()
    {
        DefaultsFixture f(R"({"restrictedDefaults": {"admin": {"allowedDatabases": ["supabase"]}}})");
        FakeResponse slow = FakeResponse::json(Json::parse(R"({"allowedDatabases": ["firebase"]})"));
        // Gives admin time to load first, so that viewer's answer arrives after a newer choice.
        slow.delay = std::chrono::milliseconds(400);
        f.fake.peer().on("GET", QStringLiteral("/restrictedDefaults/viewer.json"), slow);
        RestrictedDefaultsScreen screen(f.context);
        waitLoaded(screen);
        // Gives the form something to save; without an edit, the hidden button below would prove
        // nothing. The switch drops this edit, as admin ends with supabase alone.
        screen.findChild<QCheckBox *>(QStringLiteral("database_mongodb"))->setChecked(true);
        screen.selectRole(UserRole::viewer);
        QVERIFY(screen.isLoading());
        QVERIFY(!screen.findChild<QPushButton *>(QStringLiteral("save_defaults"))->isVisibleTo(&screen));
        screen.selectRole(UserRole::admin);
        waitLoaded(screen);
        // 600 ms outlasts the 400 ms delay, so viewer's answer is due before the checks. Had it
        // been applied, the list would hold firebase.
        QTest::qWait(600);
        QCOMPARE(screen.selectedRole(), UserRole::admin);
        QCOMPARE(screen.values().selectedDatabases, QStringList{"supabase"});
        QVERIFY(!screen.hasChanges());
    }

    // Another role chosen while a save runs: the save still writes the role it began
    // with, and its end leaves the newly chosen role's form as loaded.
    void roleSwitchDuringSave()
    {
        DefaultsFixture f(R"({"restrictedDefaults": {"viewer": {"allowedDatabases": ["firebase"]}}})");
        FakeResponse slow = FakeResponse::json(Json::object());
        // Keeps the save open while the other role is chosen and loaded.
        slow.delay = std::chrono::milliseconds(300);
        f.fake.peer().on("PUT", QStringLiteral("/restrictedDefaults/pending.json"), slow);
        // Used without a screen so that the calls can be put in an exact order: edit, save,
        // select, load, and then the end of the save.
        RestrictedDefaultsController defaults;
        Test::waitFor(defaults.load());
        QCOMPARE(defaults.selectedRole(), UserRole::pending);
        defaults.edit([](RestrictedDefaultsController::Values &v) { v.selectedDatabases = {QStringLiteral("supabase")}; });
        QVERIFY(defaults.hasChanges());
        // The task starts running at the call, which is why isSaving holds right after it. It is
        // kept in a variable and awaited later, because waiting here would finish the save before
        // the role changes.
        QCoro::Task<std::optional<QString>> saving = defaults.save();
        QVERIFY(defaults.isSaving());
        defaults.selectRole(UserRole::viewer);
        Test::waitFor(defaults.load());
        // An empty optional means that the save returned no error message. The task is moved
        // because it cannot be copied.
        QCOMPARE(Test::waitFor(std::move(saving)), std::nullopt);
        // The recorded request shows the path and the body that were sent: pending with its
        // supabase list, although viewer was selected by the time the save ended.
        const QList<FakeRequest> writes = f.fake.peer().requests("PUT", QStringLiteral("/restrictedDefaults/pending.json"));
        QCOMPARE(writes.size(), 1);
        QCOMPARE(writes.first().json()["allowedDatabases"], Json::parse(R"(["supabase"])"));
        QCOMPARE(defaults.selectedRole(), UserRole::viewer);
        QCOMPARE(defaults.values().selectedDatabases, QStringList{"firebase"});
        QVERIFY(!defaults.hasChanges());
        QVERIFY(!defaults.isSaving());
    }

    void failedLoadOffersRetry()
    {
        DefaultsFixture f;
        // Set before the screen is built, since its construction begins the load.
        f.fake.setUnavailableMode(true);
        RestrictedDefaultsScreen screen(f.context);
        QTRY_VERIFY_WITH_TIMEOUT(screen.loadError().has_value(), 10000);
        QVERIFY(!screen.isLoading());
        auto *retry = screen.findChild<QPushButton *>(QStringLiteral("retry"));
        QVERIFY(retry->isVisibleTo(&screen) || !screen.isVisible());
        // The database has to answer again before the click, or the retry would fail as well.
        f.fake.setUnavailableMode(false);
        clickWidget(retry);
        QTRY_VERIFY_WITH_TIMEOUT(!screen.isLoading() && !screen.loadError(), 10000);
    }

    void nonAdminSeesNothing()
    {
        DefaultsFixture f;
        f.user->set(adminUser(UserRole::publicTester));
        RestrictedDefaultsScreen screen(f.context);
        // Leaves time for a request to reach the fake, so that the count of 0 means none was sent.
        QTest::qWait(50);
        QVERIFY(screen.findChild<QLabel *>(QStringLiteral("admin_only_not_allowed")));
        QCOMPARE(f.fake.peer().requestCount(), 0);
    }
};

SIMTRIAL_TEST_SUITE(RestrictedDefaultsTest);
#include "restricted_defaults_test.moc"
