/*
 * Checks how AuthService turns accounts and stored records into users, and what its sign-ins and
 * sign-outs write. Fixture connects the service to an identity fake, a file-backed local database,
 * a memory store and a hosted auth that only logs its calls. Time comes from one manual clock, so
 * device ids, expiry dates and token lifetimes can be stated as exact numbers. Wrappers around the
 * record store and the secure store make a single operation fail or count it, and pass the rest
 * on. Several tests also capture the console, to check that a failure is logged once and that
 * tokens and passwords stay out of it.
 */
#include "core/secure_store.h"
#include "identity_fake.h"
#include "platform/accounts/auth_client.h"
#include "platform/accounts/local_identity_provider.h"
#include "platform/realtime_database/local_realtime_database.h"
#include "services/auth_service.h"
#include "services/database_user_record_store.h"
#include "support/console_capture.h"
#include "support/test_main.h"
#include "support/wait_for.h"

#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>

using namespace std::chrono_literals;

namespace {

// Records what the account service asks of hosted Postgres.
struct RecordingHostedAuth : HostedAuth {
    // Set by both sign-ins and cleared by signOut(); a test may read it directly to see whether
    // the service got that far.
    bool session = false;
    // One line of text for each call, in the order of the calls, so a test can compare a whole
    // sequence. A missing optional value is written as "-": a guest's profile reads "profile
    // anonXYZ12 guest - auto".
    QStringList calls;
    bool hasSession() const override { return session; }
    std::optional<QString> currentUserId() const override
    {
        return session ? std::optional<QString>(QStringLiteral("hosted-1")) : std::nullopt;
    }
    QCoro::Task<void> signInAnonymously() override
    {
        calls << QStringLiteral("anonymous");
        session = true;
        co_return;
    }
    QCoro::Task<void> signInWithIdToken(QString idToken, std::optional<QString> accessToken) override
    {
        // Both values go into one arg() call, which fills the places in a single pass; a token
        // that itself contains "%2" would stay as it is.
        calls << QStringLiteral("idToken %1 %2").arg(idToken, accessToken.value_or(QStringLiteral("-")));
        session = true;
        co_return;
    }
    QCoro::Task<void> signOut() override
    {
        calls << QStringLiteral("signOut");
        session = false;
        co_return;
    }
    QCoro::Task<void> upsertProfile(QString uid, QString role, std::optional<QString> email, bool manual) override
    {
        // The last word shows the approval flag, which lets a test tell a role set by an
        // administrator from one given automatically.
        calls << QStringLiteral("profile %1 %2 %3 %4").arg(uid, role, email.value_or(QStringLiteral("-")), manual ? QStringLiteral("manual") : QStringLiteral("auto"));
        co_return;
    }
};

// The records as stored, except that the per-role defaults cannot be read.
struct DefaultsUnreadable : UserRecordStore {
    std::shared_ptr<UserRecordStore> inner;
    explicit DefaultsUnreadable(std::shared_ptr<UserRecordStore> records) : inner(std::move(records)) {}
    RecordStream getUserStream(QString uid) override { return inner->getUserStream(uid); }
    QCoro::Task<std::optional<Json>> getUserData(QString uid) override { return inner->getUserData(uid); }
    QCoro::Task<void> updateUserInfo(QString uid, Json changes) override { return inner->updateUserInfo(uid, changes); }
    QCoro::Task<Json> getSystemConfig() override { return inner->getSystemConfig(); }
    QCoro::Task<std::optional<Json>> getRestrictedDefaults(UserRole) override
    {
        throw NetworkError(QStringLiteral("Permission denied"), 401);
        // Not reached, but it makes the function a coroutine. The exception is then kept in the
        // task and comes out where the caller awaits it, as a failed read would, instead of
        // leaving the call itself.
        co_return std::nullopt;
    }
};

// The records as stored, counting the live record listeners opened.
struct CountingRecords : UserRecordStore {
    std::shared_ptr<UserRecordStore> inner;
    // Counts openings and is not lowered when a stream ends, so a listener that was closed and
    // opened again would count as two.
    int listeners = 0;
    explicit CountingRecords(std::shared_ptr<UserRecordStore> records) : inner(std::move(records)) {}
    RecordStream getUserStream(QString uid) override
    {
        ++listeners;
        return inner->getUserStream(uid);
    }
    QCoro::Task<std::optional<Json>> getUserData(QString uid) override { return inner->getUserData(uid); }
    QCoro::Task<void> updateUserInfo(QString uid, Json changes) override { return inner->updateUserInfo(uid, changes); }
    QCoro::Task<Json> getSystemConfig() override { return inner->getSystemConfig(); }
    QCoro::Task<std::optional<Json>> getRestrictedDefaults(UserRole role) override { return inner->getRestrictedDefaults(role); }
};

// A store whose writes all fail, as a locked keyring leaves it.
struct WriteRefusingStore : MemorySecureStore {
    QCoro::Task<void> write(QString, QString) override
    {
        // Here too the co_return below turns the throw into a task that fails when awaited.
        throw AppError(QStringLiteral("OS keyring: no answer within 3000 ms"));
        co_return;
    }
};

// Everything one test needs. The order of the members matters: they are destroyed from the last to
// the first, so the service goes before the clock and the store it holds plain pointers to.
struct Fixture {
    IdentityFake identity;
    QTemporaryDir dir;
    ManualClock clock;
    MemorySecureStore store;
    std::shared_ptr<LocalRealtimeDatabase> database;
    std::shared_ptr<UserRecordStore> records;
    std::shared_ptr<RecordingHostedAuth> hosted = std::make_shared<RecordingHostedAuth>();
    std::shared_ptr<AuthClient> auth;
    std::unique_ptr<AuthService> service;

    // Starts from an empty database whose file lies in the temporary directory, so nothing carries
    // over from one fixture to the next.
    explicit Fixture(std::shared_ptr<GoogleSignIn> google = nullptr, bool defaultsUnreadable = false)
    {
        LocalRealtimeDatabase::Options options;
        options.filePath = dir.filePath(QStringLiteral("db.json"));
        options.seed = QByteArray("{}");
        options.clock = &clock;
        // The database takes its timers as well as its time from the manual clock, so they follow
        // advance() and not real time.
        options.timers = &clock;
        database = std::make_shared<LocalRealtimeDatabase>(options);
        records = std::make_shared<DatabaseUserRecordStore>(DatabaseService(database));
        // The wrapping has to happen before make(), which hands the current `records` to the
        // service; a later change would not reach a service that already exists.
        if (defaultsUnreadable)
            records = std::make_shared<DefaultsUnreadable>(records);
        service = make(std::move(google));
    }

    // Builds one more service on the same identity fake, store and database, which is how a test
    // plays a restart. It also replaces `auth`, so f.auth belongs to the service made last. A
    // given serviceStore is used by the service alone: the auth client keeps `store`, so a test
    // can make one of them fail without the other.
    std::unique_ptr<AuthService> make(std::shared_ptr<GoogleSignIn> google = nullptr, SecureStore *serviceStore = nullptr)
    {
        auth = std::make_shared<AuthClient>(identity.client(), &store, &clock);
        AuthService::Dependencies d;
        d.auth = auth;
        d.google = std::move(google);
        d.records = records;
        d.hosted = hosted;
        d.store = serviceStore ? serviceStore : &store;
        d.clock = &clock;
        d.guestEmailSuffix = QStringLiteral("@guest.test");
        return std::make_unique<AuthService>(std::move(d));
    }

    // Reads the database directly, past the service, so a check sees what was really stored. A
    // path with nothing in it gives null.
    Json node(const QString &path) { return Test::waitFor(database->get(path)); }
    void put(const QString &path, const Json &value) { Test::waitFor(database->set(path, value)); }
};

// The fields a row states, from a built user.
Json summary(const AppUser &user)
{
    auto list = [](const QStringList &texts) {
        Json out = Json::array();
        for (const QString &t : texts)
            out.push_back(toStd(t));
        return out;
    };
    // These keys are the vocabulary of the "expected" column in recordToAppUser_data(). A field
    // that has no key here cannot be checked by a row.
    return Json{{"role", toStd(userRoleName(user.role))},
                {"label", toStd(user.roleLabel)},
                {"databases", list(user.allowedDatabases)},
                {"platforms", list(user.allowedPlatforms)},
                {"expiry", user.expiryDate ? Json(user.expiryDate->toMSecsSinceEpoch()) : Json(nullptr)},
                {"bio", user.requireBioAuth},
                {"discussion", user.allowDiscussion},
                {"name", toStd(user.displayName)},
                {"ads", user.showTestAds},
                {"device", user.activeDeviceId ? toJson(*user.activeDeviceId) : Json(nullptr)},
                {"google", user.isGoogleLinked}};
}

Json parseJsonText(const char *text) { return parseJson(QByteArray(text)); }

// The lists a user gets when neither the record nor the role's defaults name any. JSON arrays
// compare element by element, so the order given here is part of the check.
const char *kAll4 = R"(["powersync","firebase","mongodb","supabase"])";
const char *kAll6 = R"(["android","web","ios","macos","windows","linux"])";

} // namespace

// Tests for the service, each on a Fixture of its own, so that they can run in any order.
class AuthServiceTest : public QObject {
    Q_OBJECT
private Q_SLOTS:
    // Each row gives a stored record, the kind of account and extra database nodes, then the
    // fields to expect. Together the rows fix the order of precedence: a value in the record wins,
    // then the defaults for the role, then the built-in fallback.
    void recordToAppUser_data()
    {
        QTest::addColumn<QString>("record");
        QTest::addColumn<bool>("anonymous");
        QTest::addColumn<QString>("database"); // extra nodes: {"systemConfig": ..., "restrictedDefaults": ...}
        QTest::addColumn<QString>("expected"); // the fields that matter for the row
        const QString all = QStringLiteral(R"("databases":%1,"platforms":%2)").arg(QLatin1String(kAll4), QLatin1String(kAll6));

        // The role is read without regard to case, and an anonymous account that is still pending
        // counts as a guest.
        QTest::newRow("anonymous PENDING reads guest")
            << R"({"role":"PENDING"})" << true << "{}"
            << QStringLiteral(R"({"role":"guest","label":"Guest Visitor",%1,"expiry":null,"bio":true,"discussion":false,"name":"Guest User","ads":true,"device":null})").arg(all);
        QTest::newRow("account pending stays pending, name from record e-mail")
            << R"({"role":"pending","email":"ann@x.org"})" << false << "{}"
            << QStringLiteral(R"({"role":"pending","label":"Restricted",%1,"expiry":null,"discussion":true,"name":"ann"})").arg(all);
        QTest::newRow("name from account e-mail")
            << R"({})" << false << "{}" << R"({"role":"pending","name":"zed"})";
        // The account is anonymous, yet a role other than pending stands as written. The flags are
        // false here because their fallbacks would be true, which proves that the record was read.
        QTest::newRow("Admin in any case, record flags")
            << R"({"role":"Admin","displayName":"Boss","allowDiscussion":false,"requireBioAuth":false,"showTestAds":false,"activeDeviceId":"device_1"})"
            << true << "{}"
            << R"({"role":"admin","label":"Administrator","bio":false,"discussion":false,"name":"Boss","ads":false,"device":"device_1"})";
        QTest::newRow("INTERNALTESTER") << R"({"role":"INTERNALTESTER"})" << false << "{}" << R"({"role":"internalTester","label":"Internal Tester"})";
        // An expiry given as a number is taken as milliseconds since the epoch, and here comes
        // back unchanged.
        QTest::newRow("record lists and integer expiry")
            << R"({"role":"viewer","allowedDatabases":["firebase"],"allowedPlatforms":["linux"],"expiryDate":1735689600000})" << false << "{}"
            << R"({"role":"viewer","databases":["firebase"],"platforms":["linux"],"expiry":1735689600000})";
        // The same date field may hold ISO text: noon UTC on 1 March 2025 is 1740830400000 ms.
        QTest::newRow("text expiry") << R"({"expiryDate":"2025-03-01T12:00:00Z"})" << false << "{}" << R"({"expiry":1740830400000})";
        // Text that cannot be read as a date counts as no expiry and does not fail the conversion,
        // unlike a list or flag of the wrong type.
        QTest::newRow("text that is no date") << R"({"expiryDate":"soon"})" << false << "{}" << R"({"expiry":null})";
        const char *publicDefaults = R"({"restrictedDefaults":{"publicTester":{"allowedDatabases":["supabase"],"allowedPlatforms":["web"],"expiryDate":1735689600000,"requireBioAuth":false,"allowDiscussion":false}}})";
        QTest::newRow("role defaults fill the gaps")
            << R"({"role":"publicTester"})" << false << publicDefaults
            << R"({"role":"publicTester","databases":["supabase"],"platforms":["web"],"expiry":1735689600000,"bio":false,"discussion":false})";
        // Precedence works field by field: the databases and both flags come from the record,
        // while the platforms, which it leaves out, still come from the defaults.
        QTest::newRow("record beats defaults")
            << R"({"role":"publicTester","allowedDatabases":["mongodb"],"requireBioAuth":true,"allowDiscussion":true})" << false << publicDefaults
            << R"({"databases":["mongodb"],"platforms":["web"],"bio":true,"discussion":true})";
        // Here the settings lie directly under restrictedDefaults instead of under a role name.
        // That form applies to pending users; the next row shows that a viewer does not get it.
        QTest::newRow("flat defaults serve pending")
            << R"({})" << false << R"({"restrictedDefaults":{"allowedDatabases":["firebase"]}})" << R"({"role":"pending","databases":["firebase"]})";
        QTest::newRow("flat defaults not for viewer")
            << R"({"role":"viewer"})" << false << R"({"restrictedDefaults":{"allowedDatabases":["firebase"]}})"
            << QStringLiteral(R"({%1})").arg(QStringLiteral(R"("databases":%1)").arg(QLatin1String(kAll4)));
        // Defaults for pending are there, but the settings are said to live with another provider,
        // so they are not used: the lists are the full ones and there is no expiry.
        QTest::newRow("other settings provider reads no defaults")
            << R"({})" << false << R"({"systemConfig":{"activeSettingsProvider":"supabase"},"restrictedDefaults":{"pending":{"allowedDatabases":["firebase"]}}})"
            << QStringLiteral(R"({%1,"expiry":null})").arg(all);
        // Both the record and the guest defaults allow discussion, and the result is still false:
        // for a guest the role decides, not the settings.
        QTest::newRow("guest never discusses")
            << R"({"allowDiscussion":true})" << true << R"({"restrictedDefaults":{"guest":{"allowDiscussion":true}}})" << R"({"role":"guest","discussion":false})";
        // As the realtime database hands back a list after an element was deleted.
        QTest::newRow("list with a hole") << R"({"allowedPlatforms":[null,"linux","web"]})" << false << "{}"
                                          << R"({"platforms":["linux","web"]})";
        // The database can also return a sparse list as a map from index to value. The values are
        // taken and nulls dropped, so {"0":"firebase","2":null} gives just "firebase".
        QTest::newRow("list as a map") << R"({"allowedPlatforms":{"1":"linux"},"allowedDatabases":{"0":"firebase","2":null}})" << false
                                       << "{}" << R"({"platforms":["linux"],"databases":["firebase"]})";
        // Text flags are read without regard to case or surrounding spaces: "TRUE" is true and "
        // false " is false.
        QTest::newRow("flags as texts") << R"({"requireBioAuth":"false","allowDiscussion":"TRUE","showTestAds":" false "})" << false
                                        << "{}" << R"({"bio":false,"discussion":true,"ads":false})";
        // The expiry is null although the role is viewer: the defaults could be read and simply
        // name no date, so the seven-day fallback of the next row does not apply.
        QTest::newRow("defaults with holes and text flags")
            << R"({"role":"viewer"})" << false
            << R"({"restrictedDefaults":{"viewer":{"allowedPlatforms":[null,"linux"],"requireBioAuth":"false"}}})"
            << R"({"platforms":["linux"],"bio":false,"expiry":null})";
        // Text where a list belongs makes the whole set of defaults unusable, and the conversion
        // goes on without it. The full lists apply, and a viewer then gets a limited time: the
        // clock's start plus 7 x 86400000 = 604800000 ms.
        QTest::newRow("defaults of the wrong type fall back, 7 days")
            << R"({"role":"viewer"})" << false << R"({"restrictedDefaults":{"viewer":{"allowedDatabases":"firebase"}}})"
            << QStringLiteral(R"({%1,"expiry":%2})").arg(all).arg(ManualClock::DefaultStart + 7LL * 86400000);
    }
    void recordToAppUser()
    {
        QFETCH(QString, record);
        QFETCH(bool, anonymous);
        QFETCH(QString, database);
        QFETCH(QString, expected);
        Fixture f;
        // Needs a name of its own, because items() only refers to the value; a temporary could be
        // gone before the loop body runs.
        const Json nodes = parseJson(database);
        for (const auto &[key, value] : nodes.items())
            f.put(toQString(key), value);
        AuthAccount account{QStringLiteral("u1"), anonymous ? std::nullopt : std::optional<QString>(QStringLiteral("zed@example.com")),
                            std::nullopt, std::nullopt, anonymous, {}};
        const AppUser user = Test::waitFor(f.service->toAppUser(parseJson(record), account));
        const Json actual = summary(user);
        const Json wanted = parseJson(expected);
        // Walks the expected keys only, so a row may leave out what it does not care about. The
        // keys it does use must be among those that summary() writes.
        for (const auto &[key, value] : wanted.items())
            QVERIFY2(actual[key] == value, qPrintable(QStringLiteral("%1: %2").arg(toQString(key), QString::fromUtf8(dumpJson(actual[key])))));
    }

    // A record is treated more strictly than the defaults: a value of the wrong type raises
    // TypeFailure instead of giving way to a fallback. "yes" fails as well, since it is text but
    // neither true nor false.
    void recordOfWrongTypesFailsTheConversion()
    {
        Fixture f;
        AuthAccount account{QStringLiteral("u1"), {}, {}, {}, true, {}};
        QVERIFY_THROWS_EXCEPTION(TypeFailure, Test::waitFor(f.service->toAppUser(parseJsonText(R"({"allowedDatabases":"firebase"})"), account)));
        QVERIFY_THROWS_EXCEPTION(TypeFailure, Test::waitFor(f.service->toAppUser(parseJsonText(R"({"requireBioAuth":"yes"})"), account)));
    }

    void failedDefaultsReadGivesFallbacks()
    {
        // The second argument makes the read of the role's defaults throw, while the other reads
        // and writes still work.
        Fixture f(nullptr, true);
        ConsoleCapture console;
        AuthAccount account{QStringLiteral("u1"), QStringLiteral("a@b.c"), {}, {}, false, {}};
        const AppUser user = Test::waitFor(f.service->toAppUser(parseJsonText(R"({"role":"viewer","allowedPlatforms":["linux"]})"), account));
        // The failed read costs only what the record leaves open. The databases fall back to the
        // full list, the platforms stay as recorded, and the expiry is seven days from the clock's
        // time.
        QCOMPARE(summary(user)["databases"], parseJsonText(kAll4));
        QCOMPARE(summary(user)["platforms"], parseJsonText(R"(["linux"])"));
        QCOMPARE(user.expiryDate, QDateTime::fromMSecsSinceEpoch(ManualClock::DefaultStart + 7LL * 86400000));
        QCOMPARE(console.matching(QStringLiteral("[AuthService] 合併全域預設設定時發生錯誤: ")).size(), 1);
    }

    void anonymousSignInsWriteTheRecordOnceThenOnlyTheDevice()
    {
        Fixture f;
        // Gives both sign-ins the same user id, so that the second one meets the record written by
        // the first. Being longer than five characters, it also shows the cut in the guest
        // address: "anonX".
        f.identity.fixedAnonymousUid = QStringLiteral("anonXYZ12");
        ConsoleCapture console;
        const AuthResult first = Test::waitFor(f.service->signInAnonymously());
        QCOMPARE(first.account.uid, QStringLiteral("anonXYZ12"));
        const QString firstId = QStringLiteral("guest_%1").arg(ManualClock::DefaultStart);
        const Json record = f.node(QStringLiteral("users/anonXYZ12"));
        // The count proves that nothing was written beyond the five fields checked below.
        QCOMPARE(record.size(), size_t(5));
        QCOMPARE(record["email"], "guest_anonX@guest.test");
        QCOMPARE(record["displayName"], "Guest User");
        QCOMPARE(record["role"], "guest");
        QCOMPARE(record["createdAt"], ManualClock::DefaultStart); // the database's own time
        QCOMPARE(record["activeDeviceId"], toStd(firstId));
        QCOMPARE(f.service->currentDeviceId(), std::optional<QString>(firstId));
        // The whole sequence is compared: the profile is sent before the hosted session is opened
        // and again once it is open. The address is "-", so the one in the record is not passed on
        // to the hosted side.
        QCOMPARE(f.hosted->calls, (QStringList{QStringLiteral("profile anonXYZ12 guest - auto"), QStringLiteral("anonymous"),
                                               QStringLiteral("profile anonXYZ12 guest - auto")}));

        // An administrator approves the guest; the next sign-in must not undo that.
        Test::waitFor(f.database->update(QStringLiteral("users/anonXYZ12"), Json{{"role", "viewer"}, {"is_manual_approved", true}}));
        // Moves the time in the next device id by 5000 ms. Without it both ids would be the same
        // and the last part of this test could not tell them apart.
        f.clock.advance(5s);
        Test::waitFor(f.service->signInAnonymously());
        const QString secondId = QStringLiteral("guest_%1").arg(ManualClock::DefaultStart + 5000);
        // Starts from the first record and changes just the administrator's two fields and the
        // device id. The loop below thus also proves that createdAt, the name and the address were
        // left alone.
        Json expected = record;
        expected["role"] = "viewer";
        expected["is_manual_approved"] = true;
        expected["activeDeviceId"] = toStd(secondId);
        const Json after = f.node(QStringLiteral("users/anonXYZ12"));
        QCOMPARE(after.size(), expected.size());
        for (const auto &[key, value] : expected.items())
            QCOMPARE(after[key], value);
        // The approved role and the approval flag are passed on to the hosted profile; sending
        // "guest" again would undo them there.
        QVERIFY(f.hosted->calls.contains(QStringLiteral("profile anonXYZ12 viewer - manual")));

        // Tokens never reach the console.
        for (const QString &line : console.lines())
            QVERIFY2(!line.contains(QStringLiteral("refresh-")) && !line.contains(QStringLiteral("id-")), qPrintable(line));

        // After a restart the remembered session keeps its device id.
        auto restarted = f.make();
        // make() reused the store and gave f.auth a new client, so both the account and the device
        // id can only come from what the earlier service saved. The id has to be the second one,
        // not one made for this start.
        Test::waitFor(restarted->restoreSession());
        QCOMPARE(f.auth->currentUser()->uid, QStringLiteral("anonXYZ12"));
        QCOMPARE(restarted->currentDeviceId(), std::optional<QString>(secondId));
    }

    void deviceIdNotKeptStillSignsIn()
    {
        Fixture f;
        WriteRefusingStore refusing;
        // Only the service gets the refusing store. The auth client can still save its session, so
        // the single failure here is the write of the device id.
        auto service = f.make(nullptr, &refusing);
        ConsoleCapture console;
        const AuthResult result = Test::waitFor(service->signInAnonymously());
        const QString id = QStringLiteral("guest_%1").arg(ManualClock::DefaultStart);
        QCOMPARE(service->currentDeviceId(), std::optional<QString>(id));
        // The id is in use and stored in the user record although it could not be kept on this
        // computer; the only trace of the failure is one console line.
        QCOMPARE(f.node(QStringLiteral("users/") + result.account.uid)["activeDeviceId"], toStd(id));
        QCOMPARE(console.matching(QStringLiteral("Session device id not kept")).size(), 1);
    }

    // A sign-out the store cannot record still signs out of everything, then says in
    // plain words that the next start may sign the user in again.
    void signOutNotForgottenIsTold()
    {
        // Writes still work, so the sign-in is saved normally and the trouble begins only when the
        // sign-out tries to remove it.
        struct RemoveRefusingStore : MemorySecureStore {
            QCoro::Task<void> remove(QString) override
            {
                throw AppError(QStringLiteral("OS keyring: Access to keychain denied"));
                co_return;
            }
        };
        Fixture f;
        RemoveRefusingStore refusing;
        // Unlike in deviceIdNotKeptStillSignsIn(), the auth client uses the refusing store too,
        // because the saved session is what cannot be removed.
        f.auth = std::make_shared<AuthClient>(f.identity.client(), &refusing, &f.clock, nullptr, &f.clock);
        AuthService::Dependencies d;
        d.auth = f.auth;
        d.records = f.records;
        d.hosted = f.hosted;
        d.store = &refusing;
        d.clock = &f.clock;
        AuthService service(std::move(d));
        Test::waitFor(service.signInAnonymously());
        QVERIFY(f.hosted->session);
        QString told;
        // Caught by hand because the message itself is checked. If nothing were thrown, `told`
        // would stay empty and the check below would fail.
        try {
            Test::waitFor(service.signOut());
        } catch (const AppError &error) {
            told = error.message();
        }
        QVERIFY2(told.startsWith(QStringLiteral("You are signed out, but this computer could not forget the sign-in yet "
                                                "(OS keyring: Access to keychain denied)")),
                 qPrintable(told));
        // The error comes after the work, not instead of it: the account is gone, the hosted side
        // was signed out, and sessionUnsaved() reports that the store still disagrees.
        QVERIFY(!service.currentUser());
        QVERIFY(f.hosted->calls.contains(QStringLiteral("signOut")));
        QVERIFY(service.sessionUnsaved().value().value_or(false));
    }

    // A sign-up whose account is made but whose sign-in does not finish never says
    // the account could not be created.
    void createdAccountIsNeverReportedAsNotCreated()
    {
        // Refuses only the writing of records, so the failure strikes after the identity provider
        // has made the account and before the sign-in is complete.
        struct ProfileRefusingRecords : UserRecordStore {
            std::shared_ptr<UserRecordStore> inner;
            explicit ProfileRefusingRecords(std::shared_ptr<UserRecordStore> records) : inner(std::move(records)) {}
            RecordStream getUserStream(QString uid) override { return inner->getUserStream(uid); }
            QCoro::Task<std::optional<Json>> getUserData(QString uid) override { return inner->getUserData(uid); }
            QCoro::Task<void> updateUserInfo(QString, Json) override
            {
                throw NetworkError(QStringLiteral("Permission denied"), 401);
                co_return;
            }
            QCoro::Task<Json> getSystemConfig() override { return inner->getSystemConfig(); }
            QCoro::Task<std::optional<Json>> getRestrictedDefaults(UserRole role) override
            {
                return inner->getRestrictedDefaults(role);
            }
        };
        Fixture f;
        ConsoleCapture console;
        auto local = std::make_shared<LocalIdentityProvider>(
            LocalIdentityProvider::Options{f.dir.filePath(QStringLiteral("accounts.json")), 1000, &f.clock});
        AuthService::Dependencies d;
        d.auth = std::make_shared<AuthClient>(local, &f.store, &f.clock);
        d.records = std::make_shared<ProfileRefusingRecords>(f.records);
        d.hosted = f.hosted;
        d.store = &f.store;
        d.clock = &f.clock;
        AuthService service(std::move(d));
        try {
            // The address is typed with a capital and comes back in lower case in the error, which
            // is also the form used to sign in at the end.
            Test::waitFor(service.createAccountWithEmail(QStringLiteral("Bo@example.com"), QStringLiteral("secret1")));
            // Reached only when nothing was thrown. An exception of another type is not caught
            // here and fails the test as well.
            QFAIL("the sign-up should have failed");
        } catch (const AccountCreatedError &error) {
            // The type of the error says that the account exists, while its message keeps the
            // reason the record could not be written.
            QCOMPARE(error.email(), QStringLiteral("bo@example.com"));
            QCOMPARE(error.message(), QStringLiteral("Permission denied"));
        }
        // The account is there: signing in with it works.
        QCOMPARE(Test::waitFor(local->signInWithPassword(QStringLiteral("bo@example.com"), QStringLiteral("secret1"))).isNewUser,
                 false);
    }

    void ensureUserProfileWithoutDeviceId()
    {
        Fixture f;
        // Called without a sign-in before it, so the service has no device id yet and the record
        // gets the fixed text "session_initial" in its place.
        Test::waitFor(f.service->ensureUserProfile(AuthAccount{QStringLiteral("acct1"), QStringLiteral("p@q.r"), std::nullopt, {}, false, {}}));
        const Json record = f.node(QStringLiteral("users/acct1"));
        QCOMPARE(record["activeDeviceId"], "session_initial");
        QCOMPARE(record["role"], "pending");
        QCOMPARE(record["email"], "p@q.r");
        QVERIFY(!record.contains("displayName")); // none removes the key
    }

    void googleSignInMakesAPendingAccount()
    {
        // Answers at once with fixed credentials. Their texts come up again below, where the
        // hosted sign-in must have received the same two values.
        struct Granted : GoogleSignIn {
            QCoro::Task<std::optional<GoogleCredential>> signIn() override { co_return GoogleCredential{QStringLiteral("g-id"), QStringLiteral("g-access")}; }
            QCoro::Task<void> signOut() override { co_return; }
        };
        Fixture f(std::make_shared<Granted>());
        const std::optional<AuthResult> result = Test::waitFor(f.service->signInWithGoogle());
        QVERIFY(result);
        const Json record = f.node(QStringLiteral("users/goog1"));
        QCOMPARE(record["role"], "pending");
        QCOMPARE(record["email"], "ann@example.com");
        QCOMPARE(record["displayName"], "Ann");
        // The prefix depends on the way of signing in: "device_" here, "guest_" for an anonymous
        // sign-in and "reviewer_" for e-mail. The number is the clock's time in milliseconds.
        QCOMPARE(record["activeDeviceId"], toStd(QStringLiteral("device_%1").arg(ManualClock::DefaultStart)));
        // The hosted sign-in gets the tokens from Google's dialog, not those of the identity
        // service, and here it is the last call made.
        QCOMPARE(f.hosted->calls.last(), QStringLiteral("idToken g-id g-access"));
        // The link to Google and the photo are not in the stored record; they come from the
        // account, which is why the conversion takes both.
        const AppUser user = Test::waitFor(f.service->toAppUser(record, result->account));
        QVERIFY(user.isGoogleLinked);
        QCOMPARE(user.photoUrl, std::optional<QString>(QStringLiteral("https://example.com/ann.png")));
    }

    void cancelledGoogleSignInWritesNothing()
    {
        // A clock for the dialog alone, so letting it time out does not move the time of the rest
        // of the fixture.
        ManualClock dialogTime;
        // The function that should open the browser only reports success, so no answer arrives and
        // the wait can end only through the two-minute limit.
        auto google = std::make_shared<DesktopGoogleSignIn>(DesktopGoogleSignIn::Config{
            QStringLiteral("client"), {}, QUrl(QStringLiteral("http://127.0.0.1:9/auth")), QUrl(QStringLiteral("http://127.0.0.1:9/token")),
            2min, [](const QUrl &) { return true; }, &dialogTime, nullptr});
        Fixture f(google);
        // The task starts running when it is called and waits for the dialog. It has to be waiting
        // before the clock moves, or the limit would be counted from the later time.
        auto task = f.service->signInWithGoogle();
        dialogTime.advance(2min);
        QCOMPARE(Test::waitFor(task), std::nullopt);
        // Giving up is not an error: the result is empty, and neither the identity service, the
        // database, the store nor the hosted side was touched.
        QCOMPARE(f.identity.peer.requestCount(), 0);
        QVERIFY(f.node(QStringLiteral("users")).is_null());
        QVERIFY(!f.service->currentDeviceId());
        QVERIFY(f.store.values().isEmpty());
        QVERIFY(f.hosted->calls.isEmpty());
    }

    void tokenIsRefreshedOnExpiry()
    {
        Fixture f;
        Test::waitFor(f.service->signInAnonymously());
        const std::optional<QString> first = Test::waitFor(f.service->getIdToken());
        QVERIFY(first);
        // Drops the requests of the sign-in from the log, so the zero below speaks for the second
        // getIdToken() alone: it returned the token already held.
        f.identity.peer.clearLog();
        QCOMPARE(Test::waitFor(f.service->getIdToken()), first);
        QCOMPARE(f.identity.peer.requestCount(), 0);

        // One hour takes the token past its lifetime, so the next call has to fetch another, with
        // exactly one request.
        f.clock.advance(1h);
        const std::optional<QString> fresh = Test::waitFor(f.service->getIdToken());
        QVERIFY(fresh && fresh != first);
        QCOMPARE(f.identity.peer.requests("POST", QStringLiteral("/v1/token")).size(), 1);

        // A refused refresh gives none and prints no token.
        f.identity.refreshToUid.clear();
        f.clock.advance(1h);
        ConsoleCapture console;
        // The caller gets an empty result and no exception; the reason goes to the console as an
        // error code.
        QCOMPARE(Test::waitFor(f.service->getIdToken()), std::nullopt);
        QCOMPARE(console.matching(QStringLiteral("Error getting ID token: INVALID_REFRESH_TOKEN")).size(), 1);
        QVERIFY(console.matching(QStringLiteral("refresh-")).isEmpty());
    }

    // On this machine's own accounts a new account signs in as "pending"; the configured
    // administrator e-mail makes its account "admin" when it is made.
    void createLocalAccount_data()
    {
        QTest::addColumn<QString>("adminEmail");
        QTest::addColumn<QString>("email");
        QTest::addColumn<QString>("role");
        QTest::newRow("ordinary account") << "boss@example.com" << "bo@example.com" << "pending";
        // The two addresses differ only in case and still match, so the comparison ignores it.
        QTest::newRow("administrator e-mail") << "boss@example.com" << "Boss@Example.com" << "admin";
        QTest::newRow("no administrator set") << "" << "boss@example.com" << "pending";
    }
    void createLocalAccount()
    {
        QFETCH(QString, adminEmail);
        QFETCH(QString, email);
        QFETCH(QString, role);
        Fixture f;
        ConsoleCapture console;
        // Accounts are kept in a file inside the fixture's temporary directory, so each row starts
        // without any and its sign-up is the first one.
        auto local = std::make_shared<LocalIdentityProvider>(
            LocalIdentityProvider::Options{f.dir.filePath(QStringLiteral("accounts.json")), 1000, &f.clock});
        AuthService::Dependencies d;
        d.auth = std::make_shared<AuthClient>(local, &f.store, &f.clock);
        d.records = f.records;
        d.hosted = f.hosted;
        d.store = &f.store;
        d.clock = &f.clock;
        d.localAdminEmail = adminEmail;
        AuthService service(std::move(d));
        QVERIFY(service.usesLocalAccounts());
        // Has to be listening before the sign-up, as both signals have been sent by the time that
        // returns.
        QSignalSpy upkeep(&service, &AuthService::profileUpkeepChanged);

        const AuthResult result = Test::waitFor(service.createAccountWithEmail(email, QStringLiteral("secret1")));
        QVERIFY(result.isNewUser);
        const Json record = f.node(QStringLiteral("users/") + result.account.uid);
        QCOMPARE(record["role"], toStd(role));
        QCOMPARE(record["email"], toStd(email.toLower()));
        QCOMPARE(record["activeDeviceId"], toStd(*service.currentDeviceId()));
        QVERIFY(service.currentDeviceId()->startsWith(QStringLiteral("reviewer_")));
        // One change to true when the work on the profile begins and one to false when it ends, so
        // a listener that follows the signal is not left showing work in progress.
        QCOMPARE(upkeep.size(), 2);
        QCOMPARE(upkeep.at(0).at(0).toBool(), true);
        QCOMPARE(upkeep.at(1).at(0).toBool(), false);
        QVERIFY(!service.profileUpkeepRunning());

        // Made once: a second sign-up with the same e-mail is refused and changes nothing.
        QVERIFY_THROWS_EXCEPTION(AuthError, Test::waitFor(service.createAccountWithEmail(email, QStringLiteral("secret2"))));
        // The attempt is logged by its code alone. "secret" is part of both passwords, so the next
        // check covers the first sign-up as well as the refused one.
        QCOMPARE(console.matching(QStringLiteral("Email Sign-Up Error: EMAIL_EXISTS")).size(), 1);
        QVERIFY(console.matching(QStringLiteral("secret")).isEmpty());
        QCOMPARE(f.node(QStringLiteral("users/") + result.account.uid)["role"], toStd(role));
    }

    // The identity service offers no sign-up: refused here, nothing sent.
    void cloudAccountsOfferNoSignUp()
    {
        Fixture f;
        ConsoleCapture console;
        QVERIFY(!f.service->usesLocalAccounts());
        // The error is NotConfiguredError, not AuthError, as the refusal comes from the service
        // itself. The checks below confirm that no request went out, nobody is signed in and no
        // work on a profile is left running.
        QVERIFY_THROWS_EXCEPTION(NotConfiguredError, Test::waitFor(f.service->createAccountWithEmail(
                                                         QStringLiteral("bo@example.com"), QStringLiteral("secret1"))));
        QCOMPARE(f.identity.peer.requestCount(), 0);
        QVERIFY(!f.service->currentUser());
        QVERIFY(!f.service->profileUpkeepRunning());
    }

    void emailSignInFailureReachesTheCallerWithoutThePassword()
    {
        Fixture f;
        ConsoleCapture console;
        // The fake knows no such account and answers with a refusal, which reaches the caller as
        // AuthError.
        QVERIFY_THROWS_EXCEPTION(AuthError, Test::waitFor(f.service->signInWithEmail(QStringLiteral("rev@example.com"), QStringLiteral("hunter2-pw"))));
        QCOMPARE(console.matching(QStringLiteral("Email Sign-In Error: INVALID_LOGIN_CREDENTIALS")).size(), 1);
        QVERIFY(console.matching(QStringLiteral("hunter2-pw")).isEmpty());
        // A failed sign-in must not leave a device id behind, since no record would carry it.
        QVERIFY(!f.service->currentDeviceId());
    }

    void userCallersShareOneStreamAndListener()
    {
        Fixture f;
        auto counting = std::make_shared<CountingRecords>(f.records);
        f.records = counting;
        // The service built by the fixture still holds the old records, so a new one has to be
        // made after the swap for the counter to see anything.
        f.service = f.make();
        const auto first = f.service->user();
        const auto second = f.service->user();
        // The same object, not just equal values; this is what lets two subscribers share one
        // record listener.
        QCOMPARE(first.get(), second.get());
        std::optional<AppUser> heardFirst;
        std::optional<AppUser> heardSecond;
        auto subFirst = first->watch().subscribe(nullptr, [&](const std::optional<AppUser> &u) { heardFirst = u; });
        auto subSecond = second->watch().subscribe(nullptr, [&](const std::optional<AppUser> &u) { heardSecond = u; });
        Test::waitFor(f.service->signInAnonymously());
        // Waits for both subscribers, and for the record that carries the device id, since an
        // earlier value may arrive first.
        QTRY_VERIFY(heardFirst && heardSecond && heardFirst->activeDeviceId == f.service->currentDeviceId());
        QCOMPARE(heardFirst, heardSecond);
        // Checked last, when both have received a user: a listener for each subscriber would make
        // this two.
        QCOMPARE(counting->listeners, 1);
    }

    void userStreamFollowsAccountAndRecord()
    {
        Fixture f;
        auto stream = f.service->user();
        // Keeps each value that arrives. The checks look at the last one, because the number of
        // steps in between is not fixed.
        std::vector<std::optional<AppUser>> seen;
        auto sub = stream->watch().subscribe(nullptr, [&](const std::optional<AppUser> &u) { seen.push_back(u); });
        Test::waitFor(f.service->signInAnonymously());
        QTRY_VERIFY(!seen.empty() && seen.back() && seen.back()->activeDeviceId == f.service->currentDeviceId());
        QCOMPARE(seen.back()->role, UserRole::guest);
        // The stream and the direct getter must agree, as callers may use either.
        QCOMPARE(f.service->currentAppUser(), seen.back());

        // Written past the service, as a change made elsewhere would be. The new role and its
        // label arrive without another sign-in.
        Test::waitFor(f.database->update(QStringLiteral("users/anon1"), Json{{"role", "viewer"}}));
        QTRY_VERIFY(seen.back() && seen.back()->role == UserRole::viewer);
        QCOMPARE(seen.back()->roleLabel, QStringLiteral("Viewer"));

        Test::waitFor(f.service->signOut());
        // The sign-out is announced as an empty user, so a subscriber learns of it on the same
        // path as of a change.
        QTRY_VERIFY(!seen.back());
        QVERIFY(!f.service->currentAppUser());
        QVERIFY(f.hosted->calls.contains(QStringLiteral("signOut")));
        // The saved session has to be gone from the store too, or restoreSession() could sign the
        // user in again at the next start.
        QVERIFY(!f.store.values().contains(QString::fromLatin1(AuthClient::sessionKey)));
    }
};

SIMTRIAL_TEST_SUITE(AuthServiceTest);
#include "auth_service_test.moc"
