/*
 * Checks how AuthClient signs in, remembers a refresh token in a secure store, restores it at the
 * next start and forgets it on sign-out, over both the REST and the local identity provider. Most
 * tests follow one path: a provider issues tokens, AuthClient publishes the account and writes the
 * session key, and the test compares the store with the published state. A second AuthClient on
 * the same store stands for the next start of the app. ManualClock moves token expiry and retries,
 * while ConsoleCapture shows that secrets stay out of the log.
 */
#include "core/console.h"
#include "core/http.h"
#include "core/secure_store.h"
#include "platform/accounts/auth_client.h"
#include "platform/accounts/local_identity_provider.h"
#include "platform/accounts/rest_identity_provider.h"
#include "identity_fake.h"
#include "support/console_capture.h"
#include "support/fake_peer.h"
#include "support/test_main.h"
#include "support/wait_for.h"
#include "support/window_gaps.h"

#include <QCoroSignal>
#include <QElapsedTimer>
#include <QFile>
#include <QTemporaryDir>
#include <QTest>
#include <QTimer>

using namespace std::chrono_literals;

// The REST client whose account lookups wait while `held`, until open() is called.
class HeldLookupIdentity : public QObject, public IdentityProvider {
    Q_OBJECT
public:
    // Wraps any provider and passes every call straight through except lookup(), the one step that
    // can be stopped halfway.
    explicit HeldLookupIdentity(std::shared_ptr<IdentityProvider> inner) : m_inner(std::move(inner)) {}
    QCoro::Task<IdentityTokens> signUpAnonymously() override { return m_inner->signUpAnonymously(); }
    QCoro::Task<IdentityTokens> signInWithPassword(QString email, QString password) override
    {
        return m_inner->signInWithPassword(std::move(email), std::move(password));
    }
    QCoro::Task<IdentityTokens> signUpWithPassword(QString email, QString password) override
    {
        return m_inner->signUpWithPassword(std::move(email), std::move(password));
    }
    QCoro::Task<IdentityTokens> signInWithGoogle(QString id, QString access) override
    {
        return m_inner->signInWithGoogle(std::move(id), std::move(access));
    }
    QCoro::Task<IdentityTokens> refresh(QString token) override { return m_inner->refresh(std::move(token)); }
    QCoro::Task<AuthAccount> lookup(QString idToken) override
    {
        // The hold works once: it is cleared before the wait, so a second sign-in gets its lookup
        // answered while the first is still parked.
        if (held) {
            held = false;
            // Raised just before the coroutine suspends and never lowered, so a test can poll it
            // to learn that the sign-in has got this far.
            ++waiting;
            // Listens for the signal only from here on. An open() sent earlier would be lost and
            // the lookup would wait for another one.
            co_await qCoro(this, &HeldLookupIdentity::opened);
        }
        co_return co_await m_inner->lookup(idToken);
    }
    void open() { Q_EMIT opened(); }
    bool held = false;
    int waiting = 0;

Q_SIGNALS:
    void opened();

private:
    std::shared_ptr<IdentityProvider> m_inner;
};


// Each test has its own fake, store and client; data-driven ones pair a _data() slot, which lists
// the rows, with a slot that runs once per row.
class IdentityTest : public QObject {
    Q_OBJECT
private Q_SLOTS:
    void restSignInsRememberTheSessionAndRefreshOnExpiry()
    {
        IdentityFake fake;
        MemorySecureStore store;
        ManualClock clock;
        AuthClient auth(fake.client(), &store, &clock);
        std::vector<std::optional<AuthAccount>> states;
        auto sub = auth.authStateChanges().subscribe(nullptr, [&](const std::optional<AuthAccount> &a) { states.push_back(a); });

        const AuthResult result = Test::waitFor(auth.signInAnonymously());
        QCOMPARE(result.account.uid, QStringLiteral("anon1"));
        QVERIFY(result.account.isAnonymous);
        QVERIFY(result.isNewUser);
        QCOMPARE(fake.peer.requests("POST", QStringLiteral("/v1/accounts:signUp")).first().json()["returnSecureToken"], true);
        QCOMPARE(store.values().value(QString::fromLatin1(AuthClient::sessionKey)), QStringLiteral("refresh-anon1"));
        // One state after one sign-in: subscribing delivered nothing by itself, since the state
        // was not yet settled, and the sign-in published once.
        QCOMPARE(states.size(), size_t(1));
        QCOMPARE(states.back()->uid, QStringLiteral("anon1"));

        // A valid token is handed out without asking the service.
        fake.peer.clearLog();
        // id-1 is the token issued with the sign-up itself; a refresh would have returned id-2 and
        // left a request in the log.
        QCOMPARE(Test::waitFor(auth.getIdToken()), std::optional<QString>(QStringLiteral("id-1")));
        QCOMPARE(fake.peer.requestCount(), 0);

        // Expired: refreshed with the remembered refresh token.
        clock.advance(3600s);
        QCOMPARE(Test::waitFor(auth.getIdToken()), std::optional<QString>(QStringLiteral("id-2")));
        const auto refreshes = fake.peer.requests("POST", QStringLiteral("/v1/token"));
        QCOMPARE(refreshes.size(), 1);
        QCOMPARE(QUrlQuery(refreshes.first().text()).queryItemValue(QStringLiteral("refresh_token")), QStringLiteral("refresh-anon1"));
        // Asking again still gives id-2, so the new token's life is counted from the moved clock
        // and not from the sign-in.
        QCOMPARE(Test::waitFor(auth.getIdToken()), std::optional<QString>(QStringLiteral("id-2")));

        Test::waitFor(auth.signOut());
        QVERIFY(!auth.currentUser());
        // An empty account in the last state means signed out, as told to subscribers.
        QVERIFY(!states.back());
        QVERIFY(!store.values().contains(QString::fromLatin1(AuthClient::sessionKey)));
        QCOMPARE(Test::waitFor(auth.getIdToken()), std::nullopt);
    }

    void restPasswordSignInLinksProvidersAndRefusalsKeepNoSecret()
    {
        IdentityFake fake;
        MemorySecureStore store;
        AuthClient auth(fake.client(), &store);
        const AuthResult result = Test::waitFor(auth.signInWithEmailAndPassword(QStringLiteral("rev@example.com"), QStringLiteral("s3cret-pw")));
        QCOMPARE(result.account.email, std::optional<QString>(QStringLiteral("rev@example.com")));
        QCOMPARE(result.account.providerIds, QStringList{QStringLiteral("password")});
        QVERIFY(!result.account.isAnonymous);

        // Set up after the good sign-in, so it captures only what the refused attempt writes.
        ConsoleCapture console;
        // Caught by hand rather than with the macro, because both the code and the text of the
        // error are examined.
        try {
            Test::waitFor(auth.signInWithEmailAndPassword(QStringLiteral("rev@example.com"), QStringLiteral("wrong-pw-123")));
            QFAIL("a wrong password signed in");
        } catch (const AuthError &error) {
            QCOMPARE(error.code(), QStringLiteral("INVALID_LOGIN_CREDENTIALS"));
            QVERIFY(!error.message().contains(QStringLiteral("wrong-pw-123")));
        }
        QVERIFY(console.matching(QStringLiteral("wrong-pw-123")).isEmpty());
        // A failed sign-in leaves the signed-in account as it was.
        QCOMPARE(auth.currentUser()->uid, QStringLiteral("rev1"));
    }

    // An empty expectedUid stands for nobody signed in, and an empty remembered value for a store
    // without the key.
    void restoreSession_data()
    {
        QTest::addColumn<QString>("remembered");
        QTest::addColumn<QString>("expectedUid");
        QTest::addColumn<bool>("keptInStore");
        QTest::newRow("known session") << "refresh-anon1" << "anon1" << true;
        QTest::newRow("refused session is forgotten") << "refresh-gone" << "" << false;
        QTest::newRow("nothing remembered") << "" << "" << false;
    }
    void restoreSession()
    {
        QFETCH(QString, remembered);
        QFETCH(QString, expectedUid);
        QFETCH(bool, keptInStore);
        IdentityFake fake;
        // Called only for its side effect of making refresh-anon1 known; the returned body is not
        // needed. The users entry that follows is what the lookup after the refresh will find.
        fake.tokens(QStringLiteral("anon1"), true);
        fake.users[QStringLiteral("anon1")] = Json{{"localId", "anon1"}};
        MemorySecureStore store;
        if (!remembered.isEmpty())
            Test::waitFor(store.write(QString::fromLatin1(AuthClient::sessionKey), remembered));
        AuthClient auth(fake.client(), &store);
        Test::waitFor(auth.restoreSession());
        // The value has two layers: the outer one is empty until the state is known, the inner one
        // is empty when nobody is signed in. Only the outer one has to be set here.
        QVERIFY(auth.authStateChanges().value().has_value()); // restoring always settles the state
        QCOMPARE(auth.currentUser() ? auth.currentUser()->uid : QString(), expectedUid);
        QCOMPARE(store.values().contains(QString::fromLatin1(AuthClient::sessionKey)), keptInStore);
    }

    // The identity service answers the first refresh at start with trouble or a refusal;
    // only a refusal forgets the session, anything else leaves it for the next start.
    void restoreForgetsOnlyRefusedSessions_data()
    {
        // The rows fall into two groups: outages, limits and unrelated codes keep the session,
        // while codes that speak of the token, the user or the grant drop it.
        QTest::addColumn<int>("status");
        QTest::addColumn<QString>("message");
        QTest::addColumn<bool>("kept");
        QTest::newRow("503 without body") << 503 << "" << true;
        QTest::newRow("500 with a code") << 500 << "INTERNAL_ERROR" << true;
        QTest::newRow("429 too many") << 429 << "TOO_MANY_ATTEMPTS_TRY_LATER" << true;
        // Status 400 alone is not a refusal; the code in the message decides.
        QTest::newRow("400 unrelated code") << 400 << "QUOTA_EXCEEDED" << true;
        QTest::newRow("refresh token dead") << 400 << "INVALID_REFRESH_TOKEN" << false;
        QTest::newRow("token expired") << 400 << "TOKEN_EXPIRED" << false;
        QTest::newRow("user disabled") << 400 << "USER_DISABLED" << false;
        // The text after the code must not hide it: "USER_NOT_FOUND : gone" has to count as
        // USER_NOT_FOUND.
        QTest::newRow("user not found with detail") << 400 << "USER_NOT_FOUND : gone" << false;
        QTest::newRow("wrong grant type") << 400 << "INVALID_GRANT_TYPE" << false;
    }
    void restoreForgetsOnlyRefusedSessions()
    {
        QFETCH(int, status);
        QFETCH(QString, message);
        QFETCH(bool, kept);
        IdentityFake fake;
        fake.tokens(QStringLiteral("anon1"), true);
        fake.users[QStringLiteral("anon1")] = Json{{"localId", "anon1"}};
        // tokenFailures stays at 1, so only the first refresh fails and the second client below
        // meets a working service.
        fake.nextTokenFailure = std::pair(status, message);
        MemorySecureStore store({{QString::fromLatin1(AuthClient::sessionKey), QStringLiteral("refresh-anon1")}});
        {
            ConsoleCapture console;
            AuthClient auth(fake.client(), &store);
            Test::waitFor(auth.restoreSession());
            QVERIFY(!auth.currentUser());
            QVERIFY(auth.authStateChanges().value().has_value());
            QCOMPARE(store.values().contains(QString::fromLatin1(AuthClient::sessionKey)), kept);
            QVERIFY(console.matching(QStringLiteral("refresh-anon1")).isEmpty());
        }
        // The next start signs the kept session in.
        AuthClient next(fake.client(), &store);
        Test::waitFor(next.restoreSession());
        // The fake would accept refresh-anon1 again by now, so an empty uid in the refused rows
        // can only come from the key having left the store.
        QCOMPARE(next.currentUser() ? next.currentUser()->uid : QString(), kept ? QStringLiteral("anon1") : QString());
    }

    // A remembered session that met a 503 with an empty body at start is kept: tried
    // again with a back-off until the service answers, and taken by a guest sign-in
    // instead of a new anonymous account (which would replace it in the store).
    void keptSessionAfterAServiceOutage_data()
    {
        // Both rows end in the same place, signed in as anon1 with no account added; they differ
        // in what makes the next attempt.
        QTest::addColumn<bool>("guestSignIn");
        QTest::newRow("tried again by itself") << false;
        QTest::newRow("taken by a guest sign-in") << true;
    }
    void keptSessionAfterAServiceOutage()
    {
        QFETCH(bool, guestSignIn);
        IdentityFake fake;
        fake.tokens(QStringLiteral("anon1"), true);
        fake.users[QStringLiteral("anon1")] = Json{{"localId", "anon1"}};
        fake.nextTokenFailure = std::pair(503, QString());
        // restoreSession() uses up the first failure, and the first retry or the first guest
        // sign-in the second, so the third token request is the one that succeeds.
        fake.tokenFailures = 2;
        MemorySecureStore store({{QString::fromLatin1(AuthClient::sessionKey), QStringLiteral("refresh-anon1")}});
        ManualClock clock;
        ConsoleCapture console;
        // The same clock is passed for both purposes, so the retries wait for advance() and not
        // for real time.
        AuthClient auth(fake.client(), &store, &clock, nullptr, &clock);
        Test::waitFor(auth.restoreSession());
        QVERIFY(!auth.currentUser());
        QVERIFY(auth.hasKeptSession());
        // Taken before any guest sign-in and compared at the end: a sign-up on the way would have
        // raised it from 1 to 2.
        const qsizetype accounts = fake.users.size();

        if (guestSignIn) {
            // Still failing: no new account, the session stays.
            QVERIFY_THROWS_EXCEPTION(AuthError, Test::waitFor(auth.signInAnonymously()));
            QVERIFY(auth.hasKeptSession());
            // The failures are used up, so this call refreshes the kept session. The uid is the
            // old one and isNewUser is false, where a real sign-up would have reported a new user.
            const AuthResult result = Test::waitFor(auth.signInAnonymously());
            QCOMPARE(result.account.uid, QStringLiteral("anon1"));
            QVERIFY(!result.isNewUser);
        } else {
            clock.advance(AuthClient::retryDelays().at(0));
            // Two requests are the one from restoreSession() and the first retry. The retry goes
            // over the network, so the count is polled.
            QTRY_COMPARE(fake.peer.requestCount(), 2);
            QVERIFY(!auth.currentUser());
            // The second failure arms the next retry only once its answer is read:
            // keep moving the clock until that retry has run.
            for (int turn = 0; turn < 500 && !auth.currentUser(); ++turn) {
                clock.advance(AuthClient::retryDelays().at(1));
                QTest::qWait(10);
            }
            QVERIFY(auth.currentUser());
        }
        QCOMPARE(auth.currentUser()->uid, QStringLiteral("anon1"));
        QCOMPARE(fake.users.size(), accounts);
        QVERIFY(!auth.hasKeptSession());
        // The back-off must also leave the stored key unchanged, so that a further start could
        // still use it.
        QCOMPARE(store.values().value(QString::fromLatin1(AuthClient::sessionKey)), QStringLiteral("refresh-anon1"));
        QVERIFY(console.matching(QStringLiteral("refresh-anon1")).isEmpty());
    }

    // A sign-out that the store cannot record ends the session here, says so, and is
    // recorded at a later try, so the next start does not sign the account back in.
    void signOutTheStoreCannotRecordIsRetried()
    {
        // Only remove() is overridden. Writing still works, so the sign-in can be remembered first
        // and the refusal hits nothing but the sign-out.
        struct RemoveRefusingStore : MemorySecureStore {
            bool refuse = true;
            QCoro::Task<void> remove(QString key) override
            {
                // Thrown inside a coroutine, the error reaches whoever awaits the task and not the
                // line that called remove().
                if (refuse)
                    throw AppError(QStringLiteral("OS keyring: Access to keychain denied"));
                co_await MemorySecureStore::remove(key);
            }
        };
        IdentityFake fake;
        RemoveRefusingStore store;
        ManualClock clock;
        AuthClient auth(fake.client(), &store, &clock, nullptr, &clock);
        Test::waitFor(auth.signInAnonymously());
        QVERIFY(store.values().contains(QString::fromLatin1(AuthClient::sessionKey)));

        // The error is passed on to the caller, yet the session here has ended all the same, as
        // the next checks show.
        QVERIFY_THROWS_EXCEPTION(AppError, Test::waitFor(auth.signOut()));
        QVERIFY(!auth.currentUser());
        // The outer value is tested before it is dereferenced: the state is known, and it is
        // "nobody signed in".
        QVERIFY(auth.authStateChanges().value() && !*auth.authStateChanges().value());
        // value_or(false) makes an unset value fail here; the later check uses value_or(true) for
        // the same reason the other way round.
        QVERIFY(auth.sessionUnsaved().value().value_or(false));

        // This retry falls due while the store still refuses, so the key stays. Only then is the
        // refusal lifted, and the second, separately timed retry removes the key.
        clock.advance(AuthClient::retryDelays().at(0));
        QVERIFY(store.values().contains(QString::fromLatin1(AuthClient::sessionKey)));
        store.refuse = false;
        clock.advance(AuthClient::retryDelays().at(1));
        QTRY_VERIFY(!store.values().contains(QString::fromLatin1(AuthClient::sessionKey)));
        QVERIFY(!auth.sessionUnsaved().value().value_or(true));

        AuthClient next(fake.client(), &store);
        // The fake still knows refresh-anon1, so a key left in the store would sign the account in
        // again here.
        Test::waitFor(next.restoreSession());
        QVERIFY(!next.currentUser());
    }

    // A sign-in overtaken by a sign-out or another sign-in while it waited for the
    // account lookup leaves no refresh token behind.
    void supersededSignInRemembersNothing_data()
    {
        // Both rows park the first sign-in at its lookup and then let something newer win.
        QTest::addColumn<bool>("signOutMeanwhile");
        QTest::newRow("sign-out meanwhile") << true;
        QTest::newRow("second sign-in meanwhile") << false;
    }
    void supersededSignInRemembersNothing()
    {
        QFETCH(bool, signOutMeanwhile);
        IdentityFake fake;
        MemorySecureStore store;
        auto identity = std::make_shared<HeldLookupIdentity>(fake.client());
        // Set before the sign-in starts, as the hold is looked at only when lookup() begins.
        identity->held = true;
        AuthClient auth(identity, &store);
        auto first = auth.signInAnonymously();
        // Once one lookup is waiting, the first sign-in already has its tokens from the service
        // but has not finished, which is the moment where it could still write a stale refresh
        // token.
        QVERIFY(QTest::qWaitFor([&] { return identity->waiting == 1; }));
        if (signOutMeanwhile) {
            Test::waitFor(auth.signOut());
        } else {
            // This sign-in passes the lookup at once, as the hold was used up by the first one.
            const AuthResult second =
                Test::waitFor(auth.signInWithEmailAndPassword(QStringLiteral("rev@example.com"), QStringLiteral("s3cret-pw")));
            QCOMPARE(second.account.uid, QStringLiteral("rev1"));
        }
        // Lets the older sign-in go on after the newer action is complete; it has to notice that
        // it was overtaken and end in a StateError.
        identity->open();
        QVERIFY_THROWS_EXCEPTION(StateError, Test::waitFor(std::move(first)));
        const QString remembered = store.values().value(QString::fromLatin1(AuthClient::sessionKey));
        // In the second row the store must hold refresh-rev1: the late finisher may neither write
        // refresh-anon1 over it nor clear it.
        QCOMPARE(remembered, signOutMeanwhile ? QString() : QStringLiteral("refresh-rev1"));
        QCOMPARE(auth.currentUser() ? auth.currentUser()->uid : QString(), signOutMeanwhile ? QString() : QStringLiteral("rev1"));
    }

    // A redirect to another origin would carry the password or refresh token there.
    void credentialsNeverFollowCrossOriginRedirects_data()
    {
        // 307 and 308 are the two redirects that keep the method and body, so following either
        // would resend the secret.
        QTest::addColumn<bool>("refresh");
        QTest::addColumn<int>("status");
        QTest::newRow("password sign-in, 307") << false << 307;
        QTest::newRow("password sign-in, 308") << false << 308;
        QTest::newRow("token refresh, 307") << true << 307;
        QTest::newRow("token refresh, 308") << true << 308;
    }
    void credentialsNeverFollowCrossOriginRedirects()
    {
        QFETCH(bool, refresh);
        QFETCH(int, status);
        FakePeer elsewhere;
        // Answers every POST, so a followed redirect would be counted here instead of failing to
        // connect.
        elsewhere.onPrefix("POST", QStringLiteral("/"), FakeResponse::json(Json::object()));
        FakePeer service;
        // Another port: another origin.
        service.onPrefix("POST", QStringLiteral("/"), FakeResponse::redirect(elsewhere.url(QStringLiteral("/steal")), status));
        // The provider is used directly, without AuthClient, so the result shows its own handling
        // of redirects.
        RestIdentityProvider identity(RestIdentityProvider::Config{QStringLiteral("test-key"), service.url(), service.url()});
        if (refresh)
            QVERIFY_THROWS_EXCEPTION(AppError, Test::waitFor(identity.refresh(QStringLiteral("refresh-secret"))));
        else
            QVERIFY_THROWS_EXCEPTION(AppError, Test::waitFor(identity.signInWithPassword(QStringLiteral("a@b.c"), QStringLiteral("pw-secret"))));
        // One request to the service proves that the redirect was really received before the call
        // failed.
        QCOMPARE(service.requestCount(), 1);
        QCOMPARE(elsewhere.requestCount(), 0);
    }

    // Here no HTTP answer comes at all, unlike the outage rows that return a status. A failed
    // connection says nothing about the token, so the session has to stay.
    void restoreKeepsSessionWhenServiceUnreachable()
    {
        MemorySecureStore store({{QString::fromLatin1(AuthClient::sessionKey), QStringLiteral("refresh-x")}});
        std::unique_ptr<FakePeer> peer = std::make_unique<FakePeer>();
        // The address is read while the peer still lives; destroying the peer then frees the port
        // and connections to it fail.
        const QUrl gone = peer->url();
        peer.reset(); // nothing listens there any more
        ConsoleCapture console;
        AuthClient auth(std::make_shared<RestIdentityProvider>(RestIdentityProvider::Config{QStringLiteral("k"), gone, gone}), &store);
        Test::waitFor(auth.restoreSession());
        QVERIFY(!auth.currentUser());
        QCOMPARE(store.values().value(QString::fromLatin1(AuthClient::sessionKey)), QStringLiteral("refresh-x"));
        QVERIFY(console.matching(QStringLiteral("refresh-x")).isEmpty());
    }

    void localAccountsHashPasswordsAndSurviveRestart()
    {
        QTemporaryDir dir;
        const QString path = dir.filePath(QStringLiteral("local_accounts.json"));
        MemorySecureStore store;
        QString uid;
        {
            // 1000 rounds instead of the default keep the hashing short, as its strength is not
            // the subject here. The account file is the only thing that the later provider shares
            // with this one.
            auto local = std::make_shared<LocalIdentityProvider>(LocalIdentityProvider::Options{path, 1000, nullptr});
            // Made with capitals and signed in to in lower case: addresses are compared without
            // regard to case, and the account reports the lower-case form.
            uid = Test::waitFor(local->createAccount(QStringLiteral("Rev@Example.com"), QStringLiteral("correct horse")));
            AuthClient auth(local, &store);
            const AuthResult result = Test::waitFor(auth.signInWithEmailAndPassword(QStringLiteral("rev@example.com"), QStringLiteral("correct horse")));
            QCOMPARE(result.account.uid, uid);
            QCOMPARE(result.account.email, std::optional<QString>(QStringLiteral("rev@example.com")));
            QVERIFY(!result.account.isAnonymous);

            // One password differs only in the case of its last letter and the other is empty;
            // both must get the same code as any wrong password.
            for (const QString &wrong : {QStringLiteral("correct horsE"), QString()}) {
                try {
                    Test::waitFor(auth.signInWithEmailAndPassword(QStringLiteral("rev@example.com"), wrong));
                    QFAIL("a wrong password signed in");
                } catch (const AuthError &error) {
                    QCOMPARE(error.code(), QStringLiteral("INVALID_LOGIN_CREDENTIALS"));
                }
            }
            // The address differs from the first only in case, so it counts as taken even with
            // another password.
            QVERIFY_THROWS_EXCEPTION(AuthError, Test::waitFor(local->createAccount(QStringLiteral("rev@example.com"), QStringLiteral("another1"))));
            // Local accounts have no Google sign-in, and the provider says so with an error of its
            // own kind rather than refusing the credential.
            QVERIFY_THROWS_EXCEPTION(NotConfiguredError, Test::waitFor(auth.signInWithGoogleCredential(QStringLiteral("a"), QStringLiteral("b"))));
        }
        QFile file(path);
        QVERIFY(file.open(QIODevice::ReadOnly));
        const QByteArray stored = file.readAll();
        QVERIFY(!stored.contains("correct horse"));
        // An empty remembered token would fail this check too, because every byte array contains
        // the empty one; so it also needs a session to have been stored.
        QVERIFY(!stored.contains(store.values().value(QString::fromLatin1(AuthClient::sessionKey)).toUtf8()));
        // Masks out the group and other read bits and expects neither, so only the owner can read
        // the account file.
        QCOMPARE(file.permissions() & (QFileDevice::ReadOther | QFileDevice::ReadGroup), QFileDevice::Permissions());

        // A new process: the remembered session signs the same account in again.
        AuthClient again(std::make_shared<LocalIdentityProvider>(LocalIdentityProvider::Options{path, 1000, nullptr}), &store);
        Test::waitFor(again.restoreSession());
        QVERIFY(again.currentUser());
        QCOMPARE(again.currentUser()->uid, uid);
        // Restoring must give a usable id token as well as an account.
        QVERIFY(Test::waitFor(again.getIdToken()).has_value());
    }

    // Password hashing takes a noticeable while at its real strength: the window's thread
    // keeps turning while an account is made and signed in to.
    void localPasswordHashingLeavesTheWindowFree()
    {
        QTemporaryDir dir;
        // Four times the default rounds: most of a second or more each, where one frame is 16 ms.
        auto local = std::make_shared<LocalIdentityProvider>(LocalIdentityProvider::Options{
            dir.filePath(QStringLiteral("local_accounts.json")), LocalIdentityProvider::defaultIterations * 4, nullptr});
        // Started before the gap measurement, so the total covers at least the whole span in which
        // gaps are recorded.
        QElapsedTimer all;
        all.start();
        Test::WindowGaps gaps;
        const QString uid = Test::waitFor(local->createAccount(QStringLiteral("slow@example.com"), QStringLiteral("correct horse")));
        QCOMPARE(Test::waitFor(local->signInWithPassword(QStringLiteral("slow@example.com"), QStringLiteral("correct horse"))).uid, uid);
        const qint64 longest = gaps.stop();
        // The two hashes share the time about equally, so one run on this thread would block for
        // roughly half of it. With 2000 ms in all, the limit is 500 ms and a blocking hash would
        // take about 1000.
        QVERIFY2(longest < all.elapsed() / 4,
                 qPrintable(QStringLiteral("the window's thread stood still for %1 of %2 ms").arg(longest).arg(all.elapsed())));
    }

    void localAnonymousAccountsAreDistinctAndTokensExpire()
    {
        QTemporaryDir dir;
        ManualClock clock;
        MemorySecureStore store;
        // Provider and client share one clock, so a token runs out for both of them at the same
        // moment.
        auto local = std::make_shared<LocalIdentityProvider>(
            LocalIdentityProvider::Options{dir.filePath(QStringLiteral("a.json")), 1000, &clock});
        AuthClient auth(local, &store, &clock);
        const AuthResult first = Test::waitFor(auth.signInAnonymously());
        QVERIFY(first.account.isAnonymous);
        QVERIFY(first.isNewUser);
        QVERIFY(!first.account.email);
        // Dereferenced without a check, which holds because an account is signed in at this point.
        const QString token = *Test::waitFor(auth.getIdToken());
        // One second past the hour that a local token is good for; the provider itself then
        // refuses it, whatever the client thinks.
        clock.advance(3601s);
        QVERIFY_THROWS_EXCEPTION(AuthError, Test::waitFor(local->lookup(token)));
        // The client sees the expiry by its own clock and refreshes first, so the caller gets a
        // new token for the same account and no error.
        const QString fresh = *Test::waitFor(auth.getIdToken());
        QVERIFY(fresh != token);
        QCOMPARE(Test::waitFor(local->lookup(fresh)).uid, first.account.uid);
        // A guest sign-in while a guest is already signed in makes another account; reuse is for a
        // kept session that could not yet be restored.
        const AuthResult second = Test::waitFor(auth.signInAnonymously());
        QVERIFY(second.account.uid != first.account.uid);
    }
};

// As with any Q_OBJECT class defined in a .cpp, the moc output has to be included after the class,
// signals of HeldLookupIdentity included.
SIMTRIAL_TEST_SUITE(IdentityTest);
#include "identity_test.moc"
