/*
 * Drives the user management screen against a local database file and checks both what it shows
 * and what it writes back. The tests that need a screen seed the users node through UsersFixture,
 * build the screen over the fixture's context, and reach its controls by object name. Writes are
 * checked on the stored record and not on the cards. The fixture swaps two process-wide services,
 * the default database and the time service, so it is declared before the screen and goes after
 * it.
 */
#include "screens/user_management_screen.h"

#include "admin_fixture.h"
#include "records/records_fixture.h"
#include "screens/admin_screen_kit.h"
#include "services/time_service.h"
#include "support/test_main.h"
#include "support/dialog_driver.h"

#include <QCheckBox>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QTemporaryDir>

namespace {

// No time zone is given, so this is local time. The expiry dates below are derived from the same
// value, which keeps the comparison with the clock the same in any zone.
const QDateTime kNow(QDate(2026, 5, 10), QTime(12, 0, 0));

// The user records in a local database file, the trusted clock at kNow.
struct UsersFixture : AdminFixture {
    // Declared before db, whose initializer uses it. Members go in reverse order, so the folder
    // also outlasts this reference to the database.
    QTemporaryDir dir;
    std::shared_ptr<LocalRealtimeDatabase> db = makeLocalDatabase(dir, QStringLiteral("users"));
    // The time service is given the address of this clock, so the clock has to live for as long as
    // that service is the installed one.
    ManualClock clock{kNow};
    std::shared_ptr<TimeService> previousTime;

    // Takes the whole users node as JSON text. Without a second argument an administrator is
    // signed in.
    explicit UsersFixture(const char *users, std::optional<AppUser> signedIn = adminUser()) : AdminFixture(signedIn)
    {
        DatabaseService::setDefaultDatabase(db);
        TimeService::Dependencies time;
        time.clock = &clock;
        previousTime = TimeService::setInstance(std::make_shared<TimeService>(time));
        // Waits for the write to finish, so a screen built after the fixture finds the records
        // already stored.
        QCoro::waitFor(db->set(QStringLiteral("users"), Json::parse(users)));
    }
    // The body runs before the members are destroyed, so the service that points at clock is
    // replaced while clock still exists.
    ~UsersFixture()
    {
        TimeService::setInstance(previousTime);
        DatabaseService::setDefaultDatabase(nullptr);
    }
    // Reads from the database itself, so a test sees what was stored and not what a card displays.
    Json record(const QString &uid) { return QCoro::waitFor(db->get(QStringLiteral("users/") + uid)); }
};

// Finds the live card of a user, or null when there is none or the search hides it. isVisibleTo
// asks whether the card would show if the screen did, so this works although the tests never show
// the screen.
QWidget *cardOf(QWidget &screen, const QString &uid)
{
    // A card marked retired can still be a child of the screen, so matching the uid alone could
    // pick one that is no longer in use.
    for (QWidget *card : screen.findChildren<QWidget *>(QStringLiteral("user_card")))
        if (card->property("uid").toString() == uid && !card->property("retired").toBool() && card->isVisibleTo(&screen))
            return card;
    return nullptr;
}

// Null stands for a missing card as well as for a missing child of that name and type.
template <typename T>
T *inCard(QWidget &screen, const QString &uid, const QString &name)
{
    QWidget *card = cardOf(screen, uid);
    return card ? card->findChild<T *>(name) : nullptr;
}

// Runs the event loop for 30 ms. It serves the tests that expect nothing to happen, where there is
// no condition to wait for.
void settle()
{
    QTest::qWait(30);
}

} // namespace

// Qt Test runs the private slots. A slot ending in _data supplies the rows for the slot of the
// same name without that ending.
class UserManagementTest : public QObject {
    Q_OBJECT

private Q_SLOTS:
    // Runs after each row, also when a check failed and returned early. visibleDialog is asked by
    // name only, so a dialog left open could be found by a later row.
    void cleanup()
    {
        Test::deleteLeftDialogs();
    }

    void roleLooks_data()
    {
        QTest::addColumn<QString>("role");
        QTest::addColumn<QColor>("color");
        QTest::newRow("admin") << "admin" << AdminKit::orange;
        QTest::newRow("viewer") << "viewer" << AdminKit::blue;
        QTest::newRow("internal tester") << "internalTester" << AdminKit::purple;
        QTest::newRow("public tester") << "publicTester" << AdminKit::purple;
        // Role names are matched with their exact case: "ADMIN" is not "admin" and falls back to
        // grey like a role without a look of its own.
        QTest::newRow("other case") << "ADMIN" << AdminKit::grey;
        QTest::newRow("pending") << "pending" << AdminKit::grey;
        QTest::newRow("guest") << "guest" << AdminKit::grey;
    }
    void roleLooks()
    {
        QFETCH(QString, role);
        QFETCH(QColor, color);
        QCOMPARE(UserManagementScreen::roleLook(role).color, color);
    }

    void guestRecords_data()
    {
        QTest::addColumn<QString>("email");
        QTest::addColumn<QString>("role");
        QTest::addColumn<QString>("suffix");
        QTest::addColumn<bool>("guest");
        QTest::newRow("suffix") << "guest_abcde@guest.local" << "guest" << "@guest.local" << true;
        QTest::newRow("suffix, other role") << "guest_abcde@guest.local" << "pending" << "@guest.local" << true;
        QTest::newRow("role guest") << "someone@example.com" << "guest" << "@guest.local" << true;
        // A "guest_" prefix alone does not make a guest; the address has to end in the suffix or
        // the role has to be "guest".
        QTest::newRow("guest_ prefix, registered") << "guest_x@example.com" << "pending" << "@guest.local" << false;
        QTest::newRow("empty suffix matches nothing") << "ann@example.com" << "viewer" << "" << false;
    }
    void guestRecords()
    {
        QFETCH(QString, email);
        QFETCH(QString, role);
        QFETCH(QString, suffix);
        QFETCH(bool, guest);
        QCOMPARE(UserManagementScreen::isGuestRecord(email, role, suffix), guest);
    }

    // Cards: badge, expiry line colour at and just before the trusted time, grouping.
    void cardsFollowTheRecords()
    {
        const qint64 now = kNow.toMSecsSinceEpoch();
        // Six entries, of which "weird" is a number and not an object and is therefore counted in
        // neither group. %1 is the clock's own time and %2 lies 1000 ms before it.
        const QByteArray users = QStringLiteral(R"({
            "equal": {"email": "equal@example.com", "role": "viewer", "expiryDate": %1},
            "earlier": {"email": "earlier@example.com", "role": "viewer", "expiryDate": %2},
            "boss": {"email": "boss2@example.com", "role": "admin"},
            "noRole": {"username": "x"},
            "weird": 7,
            "guest1": {"email": "guest_abcde@guest.local", "role": "guest", "createdAt": "soon"}
        })").arg(now).arg(now - 1000).toUtf8();
        UsersFixture f(users.constData());
        UserManagementScreen screen(f.context);
        screen.resize(1280, 800);
        QTRY_VERIFY(cardOf(screen, QStringLiteral("equal")));
        // An expiry date equal to the current time still counts as valid; the one a second earlier
        // is expired.
        QCOMPARE(inCard<QLabel>(screen, "equal", "expiry_line")->palette().color(QPalette::WindowText), AdminKit::green);
        QCOMPARE(inCard<QLabel>(screen, "earlier", "expiry_line")->palette().color(QPalette::WindowText), AdminKit::red);
        QVERIFY(!inCard<QLabel>(screen, "boss", "expiry_line"));
        QCOMPARE(inCard<QLabel>(screen, "noRole", "role_badge")->text(), QStringLiteral("PENDING"));
        QCOMPARE(inCard<QPushButton>(screen, "noRole", "user_email")->text(), QStringLiteral("No Email"));
        // createdAt holds the word "soon" instead of a time, so the card leaves out the joined
        // line.
        QVERIFY(!inCard<QLabel>(screen, "guest1", "joined"));
        QCOMPARE(screen.findChild<QLabel *>(QStringLiteral("guests_header"))->text(), QStringLiteral("Guests (1)"));
        // The four are equal, earlier, boss and noRole.
        QCOMPARE(screen.findChild<QLabel *>(QStringLiteral("registered_header"))->text(), QStringLiteral("Registered Users (4)"));

        // The live list follows a change of role.
        QCoro::waitFor(f.db->update(QStringLiteral("users/noRole"), Json{{"role", "viewer"}}));
        // The change reaches the screen through the event loop. The card is looked up again at
        // each attempt, so one rebuilt for the new role is found.
        QTRY_COMPARE(inCard<QLabel>(screen, "noRole", "role_badge")->text(), QStringLiteral("VIEWER"));

        auto *search = screen.findChild<QLineEdit *>(QStringLiteral("search_by_email"));
        // noRole has no stored address, so the match is on the displayed "No Email", and
        // regardless of case.
        search->setText(QStringLiteral("no em"));
        QVERIFY(cardOf(screen, "noRole") && !cardOf(screen, "equal"));
        search->setText(QStringLiteral("zzz"));
        QVERIFY(screen.findChild<QLabel *>(QStringLiteral("no_users_match_search")));
    }

    // The switch depends on the role; stored order and unlisted values are kept, new
    // ticks go last, and a list stored as a map is read from its values.
    void databasesDialog_data()
    {
        QTest::addColumn<QString>("uid");
        QTest::addColumn<QString>("switchName"); // empty: none
        QTest::newRow("viewer") << "viewer" << "require_biometric";
        // The record has no role field, yet the dialog offers the switch of a viewer.
        QTest::newRow("no role reads as viewer") << "noRole" << "require_biometric";
        QTest::newRow("admin") << "boss" << "show_test_ads";
        QTest::newRow("internal tester") << "tester" << "show_test_ads";
        QTest::newRow("other case gets none") << "loud" << "";
        QTest::newRow("pending") << "pending" << "";
    }
    void databasesDialog()
    {
        QFETCH(QString, uid);
        QFETCH(QString, switchName);
        UsersFixture f(R"({
            "viewer": {"email": "v@example.com", "role": "viewer", "allowedDatabases": {"a": "mongodb", "b": "legacy"}},
            "noRole": {"email": "n@example.com", "allowedDatabases": ["mongodb", "legacy"]},
            "boss": {"email": "b@example.com", "role": "admin", "allowedDatabases": ["mongodb", "legacy"]},
            "tester": {"email": "t@example.com", "role": "internalTester", "allowedDatabases": ["mongodb", "legacy"]},
            "loud": {"email": "l@example.com", "role": "ADMIN", "allowedDatabases": ["mongodb", "legacy"]},
            "pending": {"email": "p@example.com", "role": "pending", "allowedDatabases": ["mongodb", "legacy"]}
        })");
        UserManagementScreen screen(f.context);
        QTRY_VERIFY(cardOf(screen, uid));
        clickWidget(inCard<QPushButton>(screen, uid, "manage_databases"));
        QDialog *dialog = visibleDialog(QStringLiteral("databases_dialog"));
        QVERIFY(dialog);
        // Checks both switches in every row: the named one must exist and the other must not. With
        // no name, neither may exist.
        for (const char *name : {"require_biometric", "show_test_ads"})
            QCOMPARE(bool(dialog->findChild<QCheckBox *>(QString::fromLatin1(name))), switchName == QLatin1String(name));
        QVERIFY(dialog->findChild<QCheckBox *>(QStringLiteral("database_mongodb"))->isChecked());
        dialog->findChild<QCheckBox *>(QStringLiteral("database_firebase"))->setChecked(true);
        // Unticking makes the expected stored value false, whatever state the switch started in.
        if (!switchName.isEmpty())
            dialog->findChild<QCheckBox *>(switchName)->setChecked(false);
        clickWidget(dialog->findChild<QPushButton *>(QStringLiteral("save_upper")));
        QTRY_VERIFY(!visibleDialog(QStringLiteral("databases_dialog")));
        const Json stored = f.record(uid);
        // The stored mongodb and legacy keep their places and the newly ticked firebase is
        // appended. For the viewer, the map with keys a and b comes back as a plain list.
        QCOMPARE(stored["allowedDatabases"], Json::parse(R"(["mongodb", "legacy", "firebase"])"));
        // Only the switch that the dialog offered may write its field; the other field must not
        // appear in the record.
        if (switchName == QLatin1String("require_biometric"))
            QCOMPARE(stored["requireBioAuth"], Json(false));
        else
            QVERIFY(!stored.contains("requireBioAuth"));
        if (switchName == QLatin1String("show_test_ads"))
            QCOMPARE(stored["showTestAds"], Json(false));
        else
            QVERIFY(!stored.contains("showTestAds"));
    }

    // Deletes the suffix and role "guest" records, keeps a registered "guest_" address,
    // whatever the search text, and reports the count.
    void guestCleanUp()
    {
        // g1 qualifies by suffix and role and g2 by role alone. r1 has only the prefix and r2 has
        // neither, so both stay.
        UsersFixture f(R"({
            "g1": {"email": "guest_abcde@guest.local", "role": "guest"},
            "g2": {"email": "other@example.com", "role": "guest"},
            "r1": {"email": "guest_x@example.com", "role": "pending"},
            "r2": {"email": "ann@example.com", "role": "viewer"}
        })");
        UserManagementScreen screen(f.context);
        QTRY_VERIFY(cardOf(screen, "g1"));
        // The search leaves only r2 on screen, which shows that the deletion works from the
        // records and not from the visible cards.
        screen.findChild<QLineEdit *>(QStringLiteral("search_by_email"))->setText(QStringLiteral("ann"));
        // Waits for the whole operation, so the deletes are done before the database is read.
        QCoro::waitFor(screen._deleteAllGuests());
        const Json users = QCoro::waitFor(f.db->get(QStringLiteral("users")));
        QStringList left;
        for (auto it = users.begin(); it != users.end(); ++it)
            left << toQString(it.key());
        left.sort();
        QCOMPARE(left, (QStringList{"r1", "r2"}));
        QVERIFY(f.snack().contains(QLatin1Char('2')));
        // A second run finds no guests and must still report, this time with a count of 0.
        QCoro::waitFor(screen._deleteAllGuests());
        QVERIFY(f.snack().contains(QLatin1Char('0')));
    }

    // An address of blanks opens the repair dialog when clicked. Saving blanks again closes the
    // dialog without a write and without a message.
    void repairOfBlanksWritesNothing()
    {
        UsersFixture f(R"({"blank": {"email": "   ", "role": "viewer"}})");
        UserManagementScreen screen(f.context);
        QTRY_VERIFY(cardOf(screen, "blank"));
        clickWidget(inCard<QPushButton>(screen, "blank", "user_email"));
        QTRY_VERIFY(visibleDialog(QStringLiteral("repair_email_dialog")));
        QDialog *dialog = visibleDialog(QStringLiteral("repair_email_dialog"));
        QTest::keyClicks(dialog->findChild<QLineEdit *>(QStringLiteral("repair_email_field")), QStringLiteral("   "));
        clickWidget(dialog->findChild<QPushButton *>(QStringLiteral("save_email_upper")));
        QTRY_VERIFY(!visibleDialog(QStringLiteral("repair_email_dialog")));
        // Gives an unwanted write or message time to turn up before the checks.
        settle();
        QCOMPARE(f.record("blank"), Json::parse(R"({"email": "   ", "role": "viewer"})"));
        QVERIFY(f.snack().isEmpty());
    }

    // The reviewer's fields are merged into an existing record: email and role are replaced,
    // group, platforms and createdAt are added, and activeDeviceId survives.
    void reviewerMergeKeepsOtherFields()
    {
        UsersFixture f(R"({"rev": {"email": "old@example.com", "activeDeviceId": "d1", "role": "pending"}})");
        UserManagementScreen screen(f.context);
        screen.setReviewerOwnerAccount(QStringLiteral("boss@example.org"));
        // The dialog must be open when this call returns, since the next line looks for it without
        // waiting.
        screen._showCreateReviewerDialog();
        QDialog *dialog = visibleDialog(QStringLiteral("reviewer_dialog"));
        QVERIFY(dialog);
        QTest::keyClicks(dialog->findChild<QLineEdit *>(QStringLiteral("reviewer_email")), QStringLiteral("review@example.com"));
        // One blank field: nothing happens.
        clickWidget(dialog->findChild<QPushButton *>(QStringLiteral("assign_reviewer_power")));
        settle();
        QVERIFY(visibleDialog(QStringLiteral("reviewer_dialog")));
        // The blanks around the uid must be trimmed, or the write would miss the record stored
        // under "rev".
        QTest::keyClicks(dialog->findChild<QLineEdit *>(QStringLiteral("reviewer_uid")), QStringLiteral(" rev "));
        clickWidget(dialog->findChild<QPushButton *>(QStringLiteral("assign_reviewer_power")));
        QTRY_VERIFY(!visibleDialog(QStringLiteral("reviewer_dialog")));
        const Json stored = f.record("rev");
        QCOMPARE(stored["activeDeviceId"], Json("d1"));
        QCOMPARE(stored["email"], Json("review@example.com"));
        QCOMPARE(stored["role"], Json("viewer"));
        QCOMPARE(stored["group"], Json("gl_reviewer"));
        QCOMPARE(stored["allowedPlatforms"], Json::parse(R"(["android"])"));
        QVERIFY(stored["createdAt"].is_number_integer());
    }

    // A viewer gets the refusal label in place of both the cards and the search field, even though
    // a record exists.
    void nonAdminSeesNothing()
    {
        UsersFixture f(R"({"u": {"email": "u@example.com"}})", adminUser(UserRole::viewer));
        UserManagementScreen screen(f.context);
        settle();
        QVERIFY(screen.findChild<QLabel *>(QStringLiteral("admin_only_not_allowed")));
        QVERIFY(!cardOf(screen, "u"));
        QVERIFY(!screen.findChild<QLineEdit *>(QStringLiteral("search_by_email")));
    }
};

// The generated moc file is included below because the Q_OBJECT class is declared in a source file
// and not in a header.
SIMTRIAL_TEST_SUITE(UserManagementTest);
#include "user_management_test.moc"
