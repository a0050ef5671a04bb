/*
 * Checks the rules tied to a user's role: reading a role from stored JSON, its names and labels,
 * the listing order, when dated access ends, and the email of a user without one. Qt Test runs the
 * slot ending in _data first and then calls the slot of the same name once per row, where QFETCH
 * picks up the columns by name and type. The class has no fields, so slots and rows do not depend
 * on one another.
 */
#include "models/app_user.h"
#include "support/test_main.h"
#include "support/test_metatypes.h"

#include <QTest>
#include <climits>

class AppUserTest : public QObject {
    Q_OBJECT
private Q_SLOTS:
    void parseRole_data()
    {
        QTest::addColumn<QString>("stored"); // JSON text of the record's "role"; empty: missing
        // Decides what an unusable value becomes: guest for an anonymous user, pending for one
        // with an account. A recognised role wins over the flag, except that a stored pending also
        // turns into guest.
        QTest::addColumn<bool>("anonymous");
        QTest::addColumn<UserRole>("role");
        QTest::newRow("admin") << R"("admin")" << false << UserRole::admin;
        QTest::newRow("ADMIN") << R"("ADMIN")" << false << UserRole::admin;
        QTest::newRow("Viewer") << R"("Viewer")" << false << UserRole::viewer;
        QTest::newRow("internalTester") << R"("internalTester")" << false << UserRole::internalTester;
        QTest::newRow("INTERNALTESTER") << R"("INTERNALTESTER")" << false << UserRole::internalTester;
        QTest::newRow("publictester") << R"("publictester")" << true << UserRole::publicTester;
        QTest::newRow("guest on an account") << R"("guest")" << false << UserRole::guest;
        QTest::newRow("admin stays admin when anonymous") << R"("admin")" << true << UserRole::admin;
        QTest::newRow("pending") << R"("pending")" << false << UserRole::pending;
        QTest::newRow("pending anonymous") << R"("pending")" << true << UserRole::guest;
        QTest::newRow("missing") << "" << false << UserRole::pending;
        QTest::newRow("missing anonymous") << "" << true << UserRole::guest;
        QTest::newRow("null") << "null" << false << UserRole::pending;
        QTest::newRow("unknown") << R"("superuser")" << false << UserRole::pending;
        QTest::newRow("unknown anonymous") << R"("superuser")" << true << UserRole::guest;
        // The whole text has to be the role name apart from case; a prefix or a leading space is
        // not stripped, so neither of these two rows may end up as admin.
        QTest::newRow("enum-prefixed") << R"("UserRole.admin")" << false << UserRole::pending;
        QTest::newRow("padded") << R"(" admin")" << false << UserRole::pending;
        QTest::newRow("empty text") << R"("")" << false << UserRole::pending;
        QTest::newRow("number") << "1" << false << UserRole::pending;
        // A number is not used as a position: 0 is where admin stands in allUserRoles(), yet it
        // gives the fallback role.
        QTest::newRow("number anonymous") << "0" << true << UserRole::guest;
    }
    void parseRole()
    {
        QFETCH(QString, stored);
        QFETCH(bool, anonymous);
        QFETCH(UserRole, role);
        const Json value = stored.isEmpty() ? Json() : parseJson(stored);
        QCOMPARE(parseUserRole(value, anonymous), role);
        // The overload for optional text must agree with the JSON one. A number has no such form,
        // so those rows stop at the first check.
        if (value.is_string() || value.is_null())
            QCOMPARE(parseUserRole(value.is_null() ? std::nullopt : std::optional<QString>(textOf(value)), anonymous), role);
    }

    void namesAndLabels_data()
    {
        QTest::addColumn<UserRole>("role");
        QTest::addColumn<QString>("name");
        QTest::addColumn<QString>("label");
        QTest::newRow("admin") << UserRole::admin << "admin" << "Administrator";
        QTest::newRow("viewer") << UserRole::viewer << "viewer" << "Viewer";
        QTest::newRow("pending") << UserRole::pending << "pending" << "Restricted";
        QTest::newRow("internalTester") << UserRole::internalTester << "internalTester" << "Internal Tester";
        QTest::newRow("publicTester") << UserRole::publicTester << "publicTester" << "Public Tester";
        QTest::newRow("guest") << UserRole::guest << "guest" << "Guest Visitor";
    }
    void namesAndLabels()
    {
        QFETCH(UserRole, role);
        QFETCH(QString, name);
        QFETCH(QString, label);
        QCOMPARE(userRoleName(role), name);
        QCOMPARE(userRoleLabel(role), label);
        // False matters here: for an anonymous user pending reads back as guest, and that row
        // would fail.
        QCOMPARE(parseUserRole(std::optional<QString>(name), false), role); // the stored form reads back
    }

    void roleOrder()
    {
        // The order counts too, since lists compare element by element. The extra parentheses keep
        // the commas in the braces from splitting the macro's arguments.
        QCOMPARE(allUserRoles(), (QList<UserRole>{UserRole::admin, UserRole::viewer, UserRole::pending,
                                                   UserRole::internalTester, UserRole::publicTester, UserRole::guest}));
    }

    // The one expiry rule: strictly after the date, never for administrators, viewers
    // or users without a date.
    void accessExpiry_data()
    {
        QTest::addColumn<UserRole>("role");
        QTest::addColumn<int>("expiryOffsetSeconds"); // from now; INT_MIN: no expiry
        QTest::addColumn<bool>("expired");
        QTest::newRow("pending, a second ago") << UserRole::pending << -1 << true;
        QTest::newRow("pending, exactly now") << UserRole::pending << 0 << false;
        QTest::newRow("pending, tomorrow") << UserRole::pending << 86400 << false;
        QTest::newRow("pending, no date") << UserRole::pending << INT_MIN << false;
        QTest::newRow("guest, yesterday") << UserRole::guest << -86400 << true;
        QTest::newRow("internal tester, yesterday") << UserRole::internalTester << -86400 << true;
        QTest::newRow("public tester, yesterday") << UserRole::publicTester << -86400 << true;
        QTest::newRow("viewer, yesterday") << UserRole::viewer << -86400 << false;
        QTest::newRow("admin, yesterday") << UserRole::admin << -86400 << false;
    }
    void accessExpiry()
    {
        QFETCH(UserRole, role);
        QFETCH(int, expiryOffsetSeconds);
        QFETCH(bool, expired);
        // The moment is passed in rather than read from the clock, so the rows one second apart
        // give the same result on each run.
        const QDateTime now(QDate(2026, 5, 10), QTime(12, 0), Qt::UTC);
        AppUser user;
        user.role = role;
        // INT_MIN must not reach addSecs; it leaves expiryDate as AppUser sets it, which has to
        // count as no expiry.
        if (expiryOffsetSeconds != INT_MIN)
            user.expiryDate = now.addSecs(expiryOffsetSeconds);
        QCOMPARE(isAccessExpired(user, now), expired);
    }

    void emailIsNeverNone()
    {
        // No email is given here, and email() must still return text, which is then empty.
        AppUser guest{.account = {.uid = QStringLiteral("anon"), .isAnonymous = true}, .role = UserRole::guest};
        QVERIFY(guest.email().isEmpty());

        AppUser member{.account = {.uid = QStringLiteral("u1"), .email = QStringLiteral("a@b.test")}};
        QCOMPARE(member.email(), QStringLiteral("a@b.test"));
    }
};

SIMTRIAL_TEST_SUITE(AppUserTest);
#include "app_user_test.moc"
