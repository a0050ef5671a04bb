/*
 * Checks what a sign-in and a sign-out leave behind in two places: the user record in the realtime
 * database, and the session and profile rows in hosted Postgres. init() starts a new hosted fake
 * and registers clients for it in SupabaseService, which is shared by the whole process; the
 * hosted adapters made inside a test work through those clients. cleanup() therefore has to take
 * them out again before the fake goes. The assertions read the fakes' data and request logs as
 * well as what the service reports, and poll with QTRY where a result arrives through a stream.
 */
#include "core/secure_store.h"
#include "identity_fake.h"
#include "platform/accounts/auth_client.h"
#include "platform/realtime_database/rest_realtime_database.h"
#include "services/auth_service.h"
#include "services/database_user_record_store.h"
#include "services/supabase_hosted_auth.h"
#include "services/supabase_service.h"
#include "support/fake_postgrest.h"
#include "support/fake_realtime_database.h"
#include "support/test_main.h"
#include "support/wait_for.h"

#include <QTest>

// The account service on its real adapters: the user records through DatabaseService
// on the realtime database's REST client, the hosted auth through SupabaseService,
// both against their loopback services.
class AccountAdaptersTest : public QObject {
    Q_OBJECT

    std::unique_ptr<FakePostgrest> m_hosted;
    // Lent to the first client as a plain pointer, so it has to outlive that client. init()
    // replaces it only after cleanup() has taken the previous clients out of SupabaseService.
    std::unique_ptr<MemorySecureStore> m_hostedStore;

    // Can be called again within a test: the second call replaces the clients that init()
    // registered. With false both projects have neither address nor key.
    void useHostedProject(bool configured)
    {
        const SupabaseProject a = configured ? SupabaseProject{QStringLiteral("A"), m_hosted->url(), m_hosted->anonKey()}
                                             : SupabaseProject{QStringLiteral("A"), {}, {}};
        SupabaseService::setClients(std::make_shared<SupabaseClient>(a, nullptr, m_hostedStore.get()),
                                    std::make_shared<SupabaseClient>(SupabaseProject{QStringLiteral("B"), {}, {}}));
    }

    // Searches the fake's table directly, past the adapters. With no matching row the result is a
    // null Json, so a check on one of its fields fails the comparison.
    Json profile(const QString &id) const
    {
        for (const Json &row : m_hosted->tables[QStringLiteral("profiles")])
            if (row["id"] == toStd(id))
                return row;
        return nullptr;
    }

private Q_SLOTS:
    void init()
    {
        m_hosted = std::make_unique<FakePostgrest>();
        m_hostedStore = std::make_unique<MemorySecureStore>();
        SupabaseService::setProfileAdminCheck({});
        // Has to come last, as it takes the address and key from the fake and the pointer from the
        // store made above.
        useHostedProject(true);
    }
    void cleanup()
    {
        // The clients go before the server they point at.
        SupabaseService::setClients(nullptr, nullptr);
        m_hosted.reset();
    }

    void signInWritesThroughAndSignOutClosesTheRecordListener()
    {
        ManualClock clock;
        IdentityFake identity;
        FakeRealtimeDatabase realtime(&clock);
        RestRealtimeDatabase::Options options;
        options.sleeper = &clock;
        auto rest = std::make_shared<RestRealtimeDatabase>(realtime.baseUrl(), options);
        MemorySecureStore store;
        AuthService::Dependencies d;
        d.auth = std::make_shared<AuthClient>(identity.client(), &store, &clock);
        d.records = std::make_shared<DatabaseUserRecordStore>(DatabaseService(rest));
        d.hosted = std::make_shared<SupabaseHostedAuth>();
        d.store = &store;
        d.clock = &clock;
        d.guestEmailSuffix = QStringLiteral("@guest.test");
        // The service gets plain pointers to the clock and the store, so both are declared before
        // it and outlive it.
        AuthService accounts(std::move(d));

        auto stream = accounts.user();
        std::optional<AppUser> latest;
        // Subscribed before the sign-in, so the callback also hears the first record.
        auto sub = stream->watch().subscribe(nullptr, [&](const std::optional<AppUser> &user) { latest = user; });
        Test::waitFor(accounts.signInAnonymously());

        const Json record = realtime.tree().value({"users", "anon1"});
        QCOMPARE(record["role"], "guest");
        // The address is "guest_", the first five characters of the user id and the configured
        // suffix; "anon1" has just five, so it appears whole.
        QCOMPARE(record["email"], "guest_anon1@guest.test");
        QCOMPARE(record["activeDeviceId"], toStd(QStringLiteral("guest_%1").arg(ManualClock::DefaultStart)));
        // The record comes back through the listener after the sign-in has returned, hence the
        // polling.
        QTRY_VERIFY(latest && latest->activeDeviceId == accounts.currentDeviceId());
        QCOMPARE(latest->role, UserRole::guest);
        QCOMPARE(realtime.openStreams().size(), 1);

        // The hosted side: an anonymous session, and a profile for both user ids.
        const SupabaseHostedAuth hosted;
        // This adapter is new, yet it sees the session the service opened, because the session
        // belongs to the registered client and not to the adapter.
        QVERIFY(hosted.hasSession());
        QCOMPARE(hosted.currentUserId(), std::optional<QString>(QStringLiteral("anon-1")));
        QCOMPARE(profile(QStringLiteral("anon1"))["role"], "guest");
        QCOMPARE(profile(QStringLiteral("anon-1"))["role"], "guest");

        // An administrator's change reaches the stream through the live listener.
        realtime.update(QStringLiteral("users/anon1"), Json{{"role", "viewer"}});
        QTRY_VERIFY(latest && latest->role == UserRole::viewer);

        Test::waitFor(accounts.signOut());
        QTRY_VERIFY(!latest);
        // The listener notices that nobody follows it any more at its next event.
        realtime.sendToAll("keep-alive", nullptr);
        QTRY_COMPARE(realtime.openStreams().size(), 0);
        QVERIFY(!hosted.hasSession());
        // The logout request goes out without the sign-out waiting for it.
        QTRY_COMPARE(m_hosted->peer().requests("POST", QStringLiteral("/auth/v1/logout")).size(), 1);
    }

    void hostedAuthCallsThrough()
    {
        SupabaseHostedAuth hosted;
        QVERIFY(!hosted.hasSession());
        QCOMPARE(hosted.currentUserId(), std::nullopt);
        // The fake derives the user id from the token, so "tok" becomes "hosted-tok" below.
        Test::waitFor(hosted.signInWithIdToken(QStringLiteral("tok"), QStringLiteral("acc")));
        QCOMPARE(hosted.currentUserId(), std::optional<QString>(QStringLiteral("hosted-tok")));
        const Json body = m_hosted->peer().lastRequest().json();
        QCOMPARE(body["id_token"], "tok");
        QCOMPARE(body["access_token"], "acc");

        Test::waitFor(hosted.upsertProfile(QStringLiteral("fb-1"), QStringLiteral("pending"), QStringLiteral("a@b.c"), false));
        QCOMPARE(profile(QStringLiteral("fb-1"))["email"], "a@b.c");
        QCOMPARE(profile(QStringLiteral("fb-1"))["role"], "pending");

        Test::waitFor(hosted.signOut());
        QVERIFY(!hosted.hasSession());
    }

    void withoutHostedProjectTheSignInsDoNothing()
    {
        useHostedProject(false);
        SupabaseHostedAuth hosted;
        Test::waitFor(hosted.signInWithIdToken(QStringLiteral("tok"), std::nullopt));
        Test::waitFor(hosted.signInAnonymously());
        QVERIFY(!hosted.hasSession());
        // Having no session would not be enough: the request count shows that the calls did not
        // even try the fake, which is still running.
        QCOMPARE(m_hosted->peer().requestCount(), 0);
    }
};

SIMTRIAL_TEST_SUITE(AccountAdaptersTest);
#include "account_adapters_test.moc"
