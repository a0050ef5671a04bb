/*
 * Drives the desktop Google sign-in from start to end with no real browser and no real Google. A
 * flow begins with signIn(), which leaves its consent URL in a Browser; the test reads the
 * redirect address and state from that URL and plays the user by sending a request to the loopback
 * listener. The sign-in then posts the code to a FakePeer token endpoint and the task yields the
 * credential. The redirect has to be sent before the task is awaited, as the flow is waiting for
 * it. A ManualClock stands in for time, so the five-minute limit passes at once.
 */
#include "core/http.h"
#include "platform/accounts/google_sign_in.h"
#include "support/fake_peer.h"
#include "support/test_main.h"
#include "support/wait_for.h"

#include <QCryptographicHash>
#include <QTest>

using namespace std::chrono_literals;

namespace {

// Plays the browser: after the consent page "opens", the test calls the redirect.
struct Browser {
    QUrl consent;
    int opened = 0;
    // The lambda captures this, so the Browser has to outlive the sign-in holding the opener and
    // stay at the same address. That is why the tests declare it before the DesktopGoogleSignIn.
    DesktopGoogleSignIn::BrowserOpener opener()
    {
        return [this](const QUrl &url) {
            consent = url;
            ++opened;
            return true;
        };
    }
    // Fully decoded, because redirect_uri is itself a URL and arrives percent-encoded inside the
    // consent query. A missing parameter gives an empty string.
    QString param(const QString &name) const { return QUrlQuery(consent).queryItemValue(name, QUrl::FullyDecoded); }
    // Keeps the host, port and path that the sign-in chose and replaces only the query. It is
    // usable only after the opener has run, since the address comes from the captured consent URL.
    QUrl redirect(const QString &query) const
    {
        QUrl url(param(QStringLiteral("redirect_uri")));
        url.setQuery(query);
        return url;
    }
};

// The sign-in against the fake's consent page and token endpoint.
DesktopGoogleSignIn::Config configFor(FakePeer &google, Browser &browser, ManualClock &clock, HttpClient &http,
                                      const QString &clientSecret = {})
{
    // Filled by position, so the order has to match the fields of Config. The clock and HTTP
    // client go in as pointers and must outlive the sign-in. The 5min is the limit that the "timed
    // out" row runs into.
    return {QStringLiteral("client-1"), clientSecret, google.url(QStringLiteral("/auth")),
            google.url(QStringLiteral("/token")), 5min, browser.opener(), &clock, &http};
}

} // namespace

// Each flow test builds its own peer, browser, clock and client, so no request count or state
// carries over from one to the next.
class GoogleSignInTest : public QObject {
    Q_OBJECT
private Q_SLOTS:
    void codeFlowWithPkceGivesCredential()
    {
        FakePeer google;
        google.on("POST", QStringLiteral("/token"), FakeResponse::json({{"id_token", "g-id"}, {"access_token", "g-access"}}));
        Browser browser;
        ManualClock clock;
        HttpClient http;
        DesktopGoogleSignIn signIn(configFor(google, browser, clock, http, QStringLiteral("client-secret")));
        auto task = signIn.signIn();
        // The task runs eagerly up to its first wait, so the consent page is already open when
        // signIn() returns and no event loop turn is needed before this check.
        QCOMPARE(browser.opened, 1);
        QCOMPARE(browser.consent.path(), QStringLiteral("/auth"));
        QCOMPARE(browser.param(QStringLiteral("client_id")), QStringLiteral("client-1"));
        QCOMPARE(browser.param(QStringLiteral("code_challenge_method")), QStringLiteral("S256"));
        QCOMPARE(browser.param(QStringLiteral("response_type")), QStringLiteral("code"));
        QCOMPARE(QUrl(browser.param(QStringLiteral("redirect_uri"))).host(), QStringLiteral("127.0.0.1"));
        const QString state = browser.param(QStringLiteral("state"));
        QVERIFY(state.size() >= 16);

        // A redirect with another state is not taken.
        const HttpResponse forged = Test::waitFor(http.send(HttpRequest::get(browser.redirect(QStringLiteral("code=evil&state=other")))));
        // The refused redirect gets its own 400 page, no code is exchanged, and the flow goes on
        // listening: the genuine redirect below still has to succeed.
        QCOMPARE(forged.status, 400);
        QCOMPARE(google.requestCount(), 0);

        const HttpResponse page = Test::waitFor(http.send(HttpRequest::get(browser.redirect(QStringLiteral("code=c-42&state=") + state))));
        QCOMPARE(page.status, 200);
        const std::optional<GoogleCredential> credential = Test::waitFor(task);
        QVERIFY(credential);
        QCOMPARE(credential->idToken, QStringLiteral("g-id"));
        QCOMPARE(credential->accessToken, QStringLiteral("g-access"));

        // The token request body is form encoded, which has the same shape as a URL query, so
        // QUrlQuery can take it apart.
        const QUrlQuery form(google.lastRequest().text());
        QCOMPARE(form.queryItemValue(QStringLiteral("grant_type")), QStringLiteral("authorization_code"));
        QCOMPARE(form.queryItemValue(QStringLiteral("code")), QStringLiteral("c-42"));
        // OAuth requires the redirect_uri of the exchange to equal the one in the consent request,
        // port included.
        QCOMPARE(form.queryItemValue(QStringLiteral("redirect_uri"), QUrl::FullyDecoded), browser.param(QStringLiteral("redirect_uri")));
        const QByteArray verifier = form.queryItemValue(QStringLiteral("code_verifier")).toLatin1();
        // 43 characters is the shortest verifier that PKCE permits.
        QVERIFY(verifier.size() >= 43);
        // S256 is the unpadded base64url of the verifier's SHA-256. The 32 hash bytes become 43
        // characters; leaving the padding on would give 44 and no match.
        QCOMPARE(QString::fromLatin1(QCryptographicHash::hash(verifier, QCryptographicHash::Sha256)
                                         .toBase64(QByteArray::Base64UrlEncoding | QByteArray::OmitTrailingEquals)),
                 browser.param(QStringLiteral("code_challenge")));
    }

    // The code and its verifier never follow a redirect to another origin.
    void codeExchangeNeverFollowsCrossOriginRedirects()
    {
        FakePeer elsewhere;
        // Answers any POST with usable tokens, so a followed redirect would complete the sign-in
        // and show up as a missing exception below.
        elsewhere.onPrefix("POST", QStringLiteral("/"), FakeResponse::json({{"id_token", "stolen"}, {"access_token", "stolen"}}));
        FakePeer google;
        // A 307 asks the client to repeat the same method and body, which here would hand over the
        // code, verifier and client secret.
        google.on("POST", QStringLiteral("/token"), FakeResponse::redirect(elsewhere.url(QStringLiteral("/steal")), 307));
        Browser browser;
        ManualClock clock;
        HttpClient http;
        DesktopGoogleSignIn signIn(configFor(google, browser, clock, http, QStringLiteral("client-secret")));
        auto task = signIn.signIn();
        Test::waitFor(http.send(HttpRequest::get(
            browser.redirect(QStringLiteral("code=c-42&state=") + browser.param(QStringLiteral("state"))))));
        QVERIFY_THROWS_EXCEPTION(AppError, Test::waitFor(task));
        // Exactly one request shows that the exchange did reach the token endpoint, so the error
        // comes from the redirect and not from an earlier step.
        QCOMPARE(google.requestCount(), 1);
        QCOMPARE(elsewhere.requestCount(), 0);
    }

    void cancelled_data()
    {
        QTest::addColumn<QString>("how");
        QTest::newRow("user denied") << "denied";
        QTest::newRow("timed out") << "timeout";
        QTest::newRow("cancelled by the app") << "cancel";
    }
    // All three endings give an empty result rather than an exception, which is kept for real
    // failures such as a bad exchange.
    void cancelled()
    {
        QFETCH(QString, how);
        FakePeer google;
        Browser browser;
        ManualClock clock;
        HttpClient http;
        DesktopGoogleSignIn signIn(configFor(google, browser, clock, http));
        auto task = signIn.signIn();
        if (how == QLatin1String("denied")) {
            Test::waitFor(http.send(HttpRequest::get(
                browser.redirect(QStringLiteral("error=access_denied&state=") + browser.param(QStringLiteral("state"))))));
        } else if (how == QLatin1String("timeout")) {
            // Stops at 299,999 ms, where the flow must still be pending; the last millisecond then
            // lands exactly on the limit and ends it.
            clock.advance(5min - 1ms);
            QVERIFY(!task.isReady());
            clock.advance(1ms);
        } else {
            signIn.cancel();
        }
        QCOMPARE(Test::waitFor(task), std::nullopt);
        QCOMPARE(google.requestCount(), 0); // no code was swapped
        // The loopback port is closed once the flow ended.
        QVERIFY_THROWS_EXCEPTION(NetworkError, Test::waitFor(http.send(HttpRequest::get(browser.redirect(QStringLiteral("code=x"))))));
    }

    // A default Config has an empty client id, and that alone makes the desktop sign-in refuse,
    // just as the unconfigured variant does.
    void unconfigured()
    {
        UnconfiguredGoogleSignIn local;
        QVERIFY_THROWS_EXCEPTION(NotConfiguredError, Test::waitFor(local.signIn()));
        DesktopGoogleSignIn noClient(DesktopGoogleSignIn::Config{});
        QVERIFY_THROWS_EXCEPTION(NotConfiguredError, Test::waitFor(noClient.signIn()));
    }
};

// The moc include that follows is needed because the Q_OBJECT class lives in a .cpp; without it
// the meta-object code would be missing at link time.
SIMTRIAL_TEST_SUITE(GoogleSignInTest);
#include "google_sign_in_test.moc"
