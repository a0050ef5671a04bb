// A Qt header first: moc cannot parse the standard <concepts> when it comes first.
#include <QtGlobal>

#include "platform/supabase_client.h"
#include "support/fake_postgrest.h"
#include "support/test_main.h"
#include "support/wait_for.h"

#include "core/clock.h"
#include "core/errors.h"
#include "core/http.h"
#include "core/secure_store.h"

#include <QCoroTimer>
#include <QTest>

// A secure store whose reads wait while `held`, until open() is called, as the first
// read waits for the OS keyring.
class SlowStore : public MemorySecureStore {
public:
    // A read that starts while the store is not held goes straight to the base class. A held one
    // looks the value up after the wait, so it returns what is stored at release, not what was
    // there when the call began.
    QCoro::Task<std::optional<QString>> read(QString key) override
    {
        if (held) {
            // Counts each held read once, before its first suspension, and is not lowered on
            // release. A test can therefore wait for a given count to know that a read is blocked.
            ++waiting;
            while (held) // a turn of the event loop at a time, until open()
                co_await QCoro::sleepFor(std::chrono::milliseconds(1));
        }
        co_return co_await MemorySecureStore::read(key);
    }
    // Does not resume the waiting reads itself; each one sees the change when its current 1 ms
    // sleep ends, so the event loop has to run afterwards.
    void open() { held = false; }
    // Starts out false so that a session can be saved and read without delay before a test turns
    // the wait on.
    bool held = false;
    int waiting = 0;
};

// The hosted-Postgres client against a loopback project speaking PostgREST, auth,
// functions and storage.
class SupabaseClientTest : public QObject {
    Q_OBJECT

    std::unique_ptr<SupabaseClient> make(FakePostgrest &fake, SecureStore *store = nullptr, Clock *clock = nullptr,
                                         QStringList *log = nullptr)
    {
        // Stays an empty function when no log list is passed.
        SupabaseClient::Logger logger;
        if (log)
            logger = [log](const QString &line) { log->append(line); };
        // Store and clock go in as plain pointers to the caller's locals, so tests declare them
        // before the client and they are destroyed after it.
        return std::make_unique<SupabaseClient>(SupabaseProject{QStringLiteral("A"), fake.url(), fake.anonKey()}, nullptr,
                                                store, clock, logger);
    }

private Q_SLOTS:
    // The values hold characters with a meaning in PostgREST filters or LIKE patterns: commas
    // separate conditions, parentheses group them, dots part column, operator and value, and % and
    // _ are wildcards.
    void filterValuesAreQuotedAndEscaped_data()
    {
        QTest::addColumn<QString>("value");
        QTest::newRow("plain") << QStringLiteral("cisco-350-401");
        QTest::newRow("comma and parenthesis") << QStringLiteral("a,b)c(d");
        QTest::newRow("quote and backslash") << QStringLiteral("say \"hi\" \\ there");
        QTest::newRow("dots") << QStringLiteral("x.eq.y");
        QTest::newRow("like wildcards") << QStringLiteral("50%_off");
    }
    void filterValuesAreQuotedAndEscaped()
    {
        QFETCH(QString, value);
        FakePostgrest fake;
        // Row 1 holds the value and the others are near misses. Row 3 would match if "a,b)c(d"
        // were cut at its comma, and row 4 would match "50%_off" if % and _ acted as wildcards.
        fake.tables[QStringLiteral("questions")] = Json::array({{{"id", 1}, {"exam_id", toStd(value)}},
                                                                {{"id", 2}, {"exam_id", "other"}},
                                                                {{"id", 3}, {"exam_id", "a"}},
                                                                {{"id", 4}, {"exam_id", "50 percent off"}}});
        MemorySecureStore store;
        auto client = make(fake, &store);
        // The second condition matches no row, so id 1 can come back only through the first. The
        // two are joined by a bare comma, which is why a comma inside the value has to be quoted.
        const QString filter = Postgrest::condition(QStringLiteral("exam_id"), QStringLiteral("eq"), value) + QLatin1Char(',')
                               + Postgrest::condition(QStringLiteral("exam_id"), QStringLiteral("eq"), QStringLiteral("nothing"));
        const Json byOr = Test::waitFor(client->from(QStringLiteral("questions")).select(QStringLiteral("id")).orFilter(filter).get());
        QCOMPARE(byOr, Json::array({{{"id", 1}}}));
        // The list form separates its items with commas inside parentheses, so the same value must
        // survive as one item here too.
        const Json byIn = Test::waitFor(client->from(QStringLiteral("questions")).select(QStringLiteral("id")).in(QStringLiteral("exam_id"), {toJson(value)}).get());
        QCOMPARE(byIn, Json::array({{{"id", 1}}}));
        const Json byEq = Test::waitFor(client->from(QStringLiteral("questions")).select(QStringLiteral("id")).eq(QStringLiteral("exam_id"), toJson(value)).get());
        QCOMPARE(byEq, Json::array({{{"id", 1}}}));
        // Literal text, case aside: wildcards in it match only themselves.
        const Json byIlike = Test::waitFor(client->from(QStringLiteral("questions")).select(QStringLiteral("id")).ilike(QStringLiteral("exam_id"), value.toUpper()).get());
        // The search text was upper-cased, so "50%_OFF" must find "50%_off" and still leave "50
        // percent off" out.
        QCOMPARE(byIlike, Json::array({{{"id", 1}}}));
    }

    // Each row gives a keyword, a text and whether the text counts as containing the keyword. The
    // false rows are texts that would match if the special character kept its wildcard meaning.
    void likePatternMatchesLiterally_data()
    {
        QTest::addColumn<QString>("keyword");
        QTest::addColumn<QString>("text");
        QTest::addColumn<bool>("matches");
        QTest::newRow("percent is literal") << QStringLiteral("100%") << QStringLiteral("uses 100% of links") << true;
        QTest::newRow("percent no wildcard") << QStringLiteral("1%0") << QStringLiteral("1 and 0") << false;
        QTest::newRow("underscore is literal") << QStringLiteral("a_b") << QStringLiteral("axb") << false;
        QTest::newRow("backslash is literal") << QStringLiteral("C:\\x") << QStringLiteral("path C:\\x here") << true;
        QTest::newRow("case folded") << QStringLiteral("OSPF") << QStringLiteral("about ospf areas") << true;
        // PostgREST accepts * as another spelling of %, so an asterisk passed on unchanged would
        // span "-long-" and match.
        QTest::newRow("asterisk spans one character") << QStringLiteral("a*b") << QStringLiteral("a-long-b") << false;
    }
    void likePatternMatchesLiterally()
    {
        QFETCH(QString, keyword);
        QFETCH(QString, text);
        QFETCH(bool, matches);
        // Checks the pattern builder directly against the fake's LIKE matcher; no client or
        // request is involved.
        QCOMPARE(FakePostgrest::likeMatches(Postgrest::containsPattern(keyword), text), matches);
    }

    void writesUpsertMergesUpdateAndDelete()
    {
        FakePostgrest fake;
        // The topic is left out of the upsert body below, so its value of 2 shows whether the
        // stored row was merged or replaced.
        fake.tables[QStringLiteral("questions")] = Json::array({{{"id", 1}, {"title", "old"}, {"topic", 2}}});
        MemorySecureStore store;
        auto client = make(fake, &store);
        Test::waitFor(client->from(QStringLiteral("questions")).upsert(Json{{"id", 1}, {"title", "new"}}));
        QCOMPARE(fake.peer().lastRequest().header("Prefer").contains("resolution=merge-duplicates"), true);
        QCOMPARE(fake.tables[QStringLiteral("questions")][0], (Json{{"id", 1}, {"title", "new"}, {"topic", 2}}));

        // The filter is set before the write and limits the update to id 1; the title from the
        // upsert is not part of this body.
        Test::waitFor(client->from(QStringLiteral("questions")).eq(QStringLiteral("id"), 1).update(Json{{"topic", 5}}));
        QCOMPARE(fake.tables[QStringLiteral("questions")][0]["topic"], 5);

        Test::waitFor(client->from(QStringLiteral("questions")).eq(QStringLiteral("id"), 1).remove());
        QVERIFY(fake.tables[QStringLiteral("questions")].empty());
        // Nobody has signed in, so the anon key serves both as the apikey and as the bearer token
        // on all the writes above.
        for (const FakeRequest &r : fake.peer().requests()) {
            QCOMPARE(r.header("apikey"), QByteArray("anon-key"));
            QCOMPARE(r.header("Authorization"), QByteArray("Bearer anon-key"));
        }
    }

    // Covers a failed function call and a failed insert. Both must surface as NetworkError and not
    // as an empty result.
    void serverErrorsReachTheCaller()
    {
        FakePostgrest fake;
        MemorySecureStore store;
        auto client = make(fake, &store);
        QVERIFY_THROWS_EXCEPTION(NetworkError, Test::waitFor(client->rpc(QStringLiteral("no_such_function"))));
        fake.tables[QStringLiteral("t")] = Json::array({{{"id", 1}}});
        // Id 1 is already taken. An insert fails on that, while an upsert of the same id would
        // merge into the row.
        QVERIFY_THROWS_EXCEPTION(NetworkError, Test::waitFor(client->from(QStringLiteral("t")).insert(Json{{"id", 1}})));
    }

    // A project without address and key answers reads with empty results, so callers can go on,
    // but writes and sign-ins throw because their effect would otherwise be lost silently.
    void notConfiguredGivesNeutralReadsAndLogsOnce()
    {
        QStringList log;
        SupabaseClient client(SupabaseProject{QStringLiteral("B"), {}, {}}, nullptr, nullptr, nullptr,
                              [&log](const QString &line) { log << line; });
        QCOMPARE(Test::waitFor(client.from(QStringLiteral("questions")).get()), Json::array());
        QCOMPARE(Test::waitFor(client.rpc(QStringLiteral("get_exam_counts"))), Json());
        QCOMPARE(Test::waitFor(client.from(QStringLiteral("questions")).get()), Json::array());
        // Three calls have been made by now, and the list must hold exactly one line. The
        // comparison comes before the throwing calls, so it covers the reads alone.
        QCOMPARE(log, QStringList{QStringLiteral("ℹ️ [Supabase] Project B not configured")});
        QVERIFY_THROWS_EXCEPTION(NotConfiguredError, Test::waitFor(client.from(QStringLiteral("q")).upsert(Json::object())));
        QVERIFY_THROWS_EXCEPTION(NotConfiguredError, Test::waitFor(client.auth().signInAnonymously()));
        QVERIFY(!client.auth().currentUser());
    }

    // The steps build on each other: sign in, restore in a second client, refresh, sign out. The
    // fake numbers its tokens, so access-1 is the session from the sign-in and access-2 the
    // refreshed one.
    void sessionIsKeptInTheSecureStoreAndRefreshedBeforeExpiry()
    {
        FakePostgrest fake;
        MemorySecureStore store;
        // Time moves only when the test advances it, which makes the refresh below repeatable
        // without real waiting.
        ManualClock clock;
        auto client = make(fake, &store, &clock);
        Test::waitFor(client->auth().signInWithIdToken(QStringLiteral("google-id"), QStringLiteral("google-access")));
        const Json signIn = fake.peer().lastRequest().json();
        QCOMPARE(signIn, (Json{{"provider", "google"}, {"id_token", "google-id"}, {"access_token", "google-access"}}));
        QCOMPARE(client->auth().currentUser()->id, QStringLiteral("hosted-google-id"));
        const QString stored = store.values().value(client->auth().storeKey());
        QVERIFY(stored.contains(QStringLiteral("access-1")));

        // A second client (the next run) picks the session up from the store.
        auto next = make(fake, &store, &clock);
        // This client was never signed in; it has to load the stored session before sending, or
        // the request would carry the anon key.
        Test::waitFor(next->from(QStringLiteral("questions")).get());
        QCOMPARE(fake.peer().lastRequest().header("Authorization"), QByteArray("Bearer access-1"));

        // Moves 3570 seconds on, 30 short of a full hour. The next read must refresh first and
        // then go out with the new token.
        clock.advance(std::chrono::seconds(3600 - 30));
        Test::waitFor(next->from(QStringLiteral("questions")).get());
        // The entry before the last one is the refresh, since the read itself is the last request.
        QCOMPARE(fake.peer().requests()[fake.peer().requestCount() - 2].queryValue(QStringLiteral("grant_type")),
                 QStringLiteral("refresh_token"));
        QCOMPARE(fake.peer().lastRequest().header("Authorization"), QByteArray("Bearer access-2"));
        // The refreshed session must be written back as well, or the next run would restore
        // access-1.
        QVERIFY(store.values().value(next->auth().storeKey()).contains(QStringLiteral("access-2")));

        // The logout request still needs the token of the session it ends; after it, both the
        // stored entry and the user in memory must be gone.
        Test::waitFor(next->auth().signOut());
        QCOMPARE(fake.peer().lastRequest().path, QStringLiteral("/auth/v1/logout"));
        QCOMPARE(fake.peer().lastRequest().header("Authorization"), QByteArray("Bearer access-2"));
        QVERIFY(!store.values().contains(next->auth().storeKey()));
        QVERIFY(!next->auth().currentUser());
    }

    // The stored session is still being read (keyring wait) when a request and a
    // sign-in come: the request waits, the sign-in's session is the one that stays.
    void restoreNeverReplacesANewerSession()
    {
        FakePostgrest fake;
        SlowStore store;
        {
            // The inner scope destroys this client, but the session it saved stays in the store
            // for the later one to restore.
            auto earlier = make(fake, &store);
            Test::waitFor(earlier->auth().signInAnonymously());
        }
        // The temporary client serves only to give the store key, which is the same for clients of
        // one project.
        const QString stored = store.values().value(make(fake, &store)->auth().storeKey());
        QVERIFY(stored.contains(QStringLiteral("access-1")));
        // Drops the requests made so far, so that the count of reads below starts from zero.
        fake.peer().clearLog();

        // Set before the client exists, so that none of its store reads can finish early.
        store.held = true;
        auto client = make(fake, &store);
        auto request = client->from(QStringLiteral("questions")).get();
        // Waits until the first request is blocked in the store; without this the sign-in could
        // run before the restore had begun.
        QVERIFY(QTest::qWaitFor([&] { return store.waiting == 1; }));
        auto second = client->from(QStringLiteral("questions")).get();
        // Completes while the store is still held, so a sign-in must not wait for the restore.
        Test::waitFor(client->auth().signInWithIdToken(QStringLiteral("google-id")));
        // Only now can the old access-1 session arrive, later than the newer one. This is the
        // order that must not overwrite it.
        store.open();
        Test::waitFor(std::move(request));
        Test::waitFor(std::move(second));
        // Both reads began before the sign-in, yet both must carry access-2, because the token is
        // chosen after the wait.
        QCOMPARE(fake.peer().requests(QByteArray("GET"), QStringLiteral("/rest/v1/questions")).size(), 2);
        for (const FakeRequest &r : fake.peer().requests(QByteArray("GET"), QStringLiteral("/rest/v1/questions")))
            QCOMPARE(r.header("Authorization"), QByteArray("Bearer access-2"));
        QCOMPARE(client->auth().currentUser()->id, QStringLiteral("hosted-google-id"));
        // The store has to keep the newer session too, not just the client's memory.
        QVERIFY(store.values().value(client->auth().storeKey()).contains(QStringLiteral("access-2")));
    }

    void anonymousSignUpStartsASession()
    {
        FakePostgrest fake;
        MemorySecureStore store;
        auto client = make(fake, &store);
        Test::waitFor(client->auth().signInAnonymously());
        QVERIFY(client->auth().currentUser()->isAnonymous);
        // An anonymous session is created through the sign-up endpoint, without any credentials
        // from the caller.
        QCOMPARE(fake.peer().lastRequest().path, QStringLiteral("/auth/v1/signup"));
    }

    // A caller's Authorization header takes the place of the default bearer, while the project's
    // apikey is still sent beside it.
    void functionHeadersReplaceTheBearer()
    {
        FakePostgrest fake;
        MemorySecureStore store;
        auto client = make(fake, &store);
        const HttpResponse response = Test::waitFor(client->invokeFunction(
            QStringLiteral("generate-ccna-video"), Json{{"questionId", "7"}}, {{"Authorization", "Bearer firebase-token"}}));
        QCOMPARE(response.status, 200);
        const FakeRequest r = fake.peer().lastRequest();
        QCOMPARE(r.header("Authorization"), QByteArray("Bearer firebase-token"));
        QCOMPARE(r.header("apikey"), QByteArray("anon-key"));
        QCOMPARE(r.json(), (Json{{"questionId", "7"}}));
    }

    // Each row has "." or ".." as a whole segment. Resolved, "question-videos/a/../../b.mp4"
    // becomes "b.mp4", which lies outside the bucket.
    void storagePathsStayInTheirBucket_data()
    {
        QTest::addColumn<QString>("bucket");
        QTest::addColumn<QString>("path");
        QTest::newRow("parent segment") << "question-videos" << "../private/key.pem";
        QTest::newRow("inner parent segment") << "question-videos" << "a/../../b.mp4";
        QTest::newRow("dot segment") << "question-videos" << "./a.mp4";
        QTest::newRow("dot bucket") << ".." << "a.mp4";
    }
    void storagePathsStayInTheirBucket()
    {
        QFETCH(QString, bucket);
        QFETCH(QString, path);
        FakePostgrest fake;
        MemorySecureStore store;
        auto client = make(fake, &store);
        QVERIFY_THROWS_EXCEPTION(FormatError, Test::waitFor(client->createSignedUrl(bucket, path, 60)));
        // The error must be raised before anything is sent, so the fake has seen no request.
        QCOMPARE(fake.peer().requestCount(), 0);
        // Dots inside a name are plain text.
        Test::waitFor(client->createSignedUrl(QStringLiteral("question-videos"), QStringLiteral("a/..b/c..mp4"), 60));
        // Segments are compared whole, so "..b" and "c..mp4" pass and arrive unchanged.
        QCOMPARE(fake.peer().lastRequest().path, QStringLiteral("/storage/v1/object/sign/question-videos/a/..b/c..mp4"));
    }

    void storageSigningGivesAFullAddress()
    {
        FakePostgrest fake;
        MemorySecureStore store;
        auto client = make(fake, &store);
        const QString url = Test::waitFor(client->createSignedUrl(QStringLiteral("question-videos"), QStringLiteral("a/b c.mp4"), 60));
        // The result starts with the project's address, so it can be used as it is. The 60 seconds
        // asked for reappear in the fake's token as signed-60, and the space in the name is kept.
        QCOMPARE(url, fake.url() + QStringLiteral("/storage/v1/object/sign/question-videos/a/b c.mp4?token=signed-60"));
        QCOMPARE(fake.peer().lastRequest().path, QStringLiteral("/storage/v1/object/sign/question-videos/a/b c.mp4"));
    }
};

// The moc include after this is needed because the Q_OBJECT class is defined in a source file, not
// in a header.
SIMTRIAL_TEST_SUITE(SupabaseClientTest);
#include "supabase_client_test.moc"
