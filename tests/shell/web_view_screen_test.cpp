/*
 * Checks the web page screen: whose name its watermark carries, who may go without screenshot
 * protection, how a load drives the progress bar and the refresh button, and which addresses are
 * turned away. The screen gets its web view through a factory in the AppContext, so the tests
 * supply one whose views record the requested addresses and fetch nothing. A load stays open until
 * the test calls finish(), which lets both states of the progress bar be seen. The protection of
 * SecureScreenService is reached through static calls and so is shared by the tests of this
 * process.
 */
#include "core/ui/app_context.h"
#include "core/ui/page_navigator.h"
#include "platform/web_view.h"
#include "screens/app_web_view_screen.h"
#include "services/provided_user.h"
#include "shell_test_util.h"
#include "support/console_capture.h"
#include "support/test_metatypes.h"
#include "support/test_main.h"
#include "support/wait_for.h"
#include "widgets/enhanced_security_watermark.h"

#include <QLabel>
#include <QProgressBar>
#include <QPushButton>
#include <QTest>

using namespace ShellTest;

namespace {
// Records what the screen asks of its page; the test ends each load itself.
class RecordingWebView : public WebView {
public:
    using WebView::WebView;
    // Announces the start but not the end, so the screen stays in its loading state until
    // finish().
    void load(const QUrl &url) override
    {
        m_url = url;
        loads << url;
        Q_EMIT loadStarted();
    }
    // Goes through load(), so a refresh shows up as one more entry in loads.
    void reload() override { load(m_url); }
    QUrl url() const override { return m_url; }
    void finish() { Q_EMIT loadFinished(true); }
    QList<QUrl> loads;

private:
    QUrl m_url;
};

class RecordingFactory : public WebViewFactory {
public:
    WebView *create(QWidget *parent) override
    {
        last = new RecordingWebView(parent);
        return last;
    }
    // The view gets the screen's widget as its parent and is deleted with it; the QPointer then
    // turns null instead of dangling.
    QPointer<RecordingWebView> last;
};

// Gives the empty value the exact type of the data column, which Qt Test checks for each cell; a
// bare std::nullopt has another type.
std::optional<AppUser> none() { return std::nullopt; }
} // namespace

class WebViewScreenTest : public QObject {
    Q_OBJECT
private:
    std::unique_ptr<ShellState> m_state;

private Q_SLOTS:
    // Qt Test runs init() and cleanup() around each data row too, so rows do not share this state.
    void init() { m_state = std::make_unique<ShellState>(); }
    void cleanup() { m_state.reset(); }

    void watermarkIdentity_data()
    {
        QTest::addColumn<std::optional<AppUser>>("user");
        QTest::addColumn<QString>("identity");
        QTest::newRow("e-mail") << std::optional(user(UserRole::viewer, QStringLiteral("ann@example.com"))) << QStringLiteral("ann@example.com");
        // With no e-mail the account id is next in line; the fixed name comes last, when both are
        // empty or there is no user.
        QTest::newRow("account id") << std::optional(user(UserRole::guest, {}, QStringLiteral("u-42"))) << QStringLiteral("u-42");
        QTest::newRow("nothing") << std::optional(user(UserRole::guest, {}, {})) << QStringLiteral("duda-zirozu");
        QTest::newRow("no user") << none() << QStringLiteral("duda-zirozu");
    }
    void watermarkIdentity()
    {
        QFETCH(std::optional<AppUser>, user);
        QFETCH(QString, identity);
        QCOMPARE(AppWebViewScreen::watermarkIdentity(user), identity);
    }

    void exemption_data()
    {
        QTest::addColumn<std::optional<AppUser>>("user");
        QTest::addColumn<QString>("exempt");
        QTest::addColumn<bool>("allowed");
        const QString boss = QStringLiteral("boss@example.com");
        QTest::newRow("exempt admin") << std::optional(user(UserRole::admin, boss)) << boss << true;
        QTest::newRow("other admin") << std::optional(user(UserRole::admin, QStringLiteral("ann@example.com"))) << boss << false;
        // The address matches but the role does not: an exemption needs both.
        QTest::newRow("exempt e-mail, not admin") << std::optional(user(UserRole::viewer, boss)) << boss << false;
        // An empty setting equals the empty e-mail of this admin, so a bare comparison would
        // exempt them. An unset exemption must exempt nobody.
        QTest::newRow("empty setting, admin without e-mail") << std::optional(user(UserRole::admin)) << QString() << false;
        QTest::newRow("no user") << none() << boss << false;
    }
    void exemption()
    {
        QFETCH(std::optional<AppUser>, user);
        QFETCH(QString, exempt);
        QFETCH(bool, allowed);
        QCOMPARE(AppWebViewScreen::isExempt(user, exempt), allowed);
        ConsoleCapture console;
        // Protection is switched on first, so finding it off afterwards shows that _enableSecurity
        // lifted it.
        Test::waitFor(SecureScreenService::preventScreenshots());
        Test::waitFor(AppWebViewScreen::_enableSecurity(user, exempt));
        QCOMPARE(SecureScreenService::isProtected(), !allowed);
        QCOMPARE(console.matching(QStringLiteral("is exempt from secure screen protection")).size(), allowed ? 1 : 0);
    }

    void pageLoadsWithTitleProgressAndRefresh()
    {
        auto factory = std::make_shared<RecordingFactory>();
        auto provided = std::make_shared<ProvidedUser>(std::optional(user(UserRole::viewer, QStringLiteral("ann@example.com"))));
        PageNavigator navigator;
        AppContext context(&navigator, &navigator);
        context.set<WebViewFactory>(factory);
        context.set<ProvidedUser>(provided);
        // A page underneath, so that closing the screen leaves a depth of 1.
        navigator.push(new QWidget);
        // Tags in the title must appear as typed; the plain text format checked below keeps the
        // label from rendering them.
        const QString title = QStringLiteral("<b>Video</b>");
        auto *screen = new AppWebViewScreen(context, QUrl(QStringLiteral("https://example.com/v")), title);
        navigator.push(screen);
        navigator.resize(800, 600);
        navigator.show();
        // isVisible() is true only when the parent widgets are shown as well, so the checks on the
        // progress bar need the window up.
        QVERIFY(QTest::qWaitForWindowExposed(&navigator));

        QVERIFY(factory->last);
        QCOMPARE(factory->last->loads, QList<QUrl>{QUrl(QStringLiteral("https://example.com/v"))});
        auto *progress = screen->findChild<QProgressBar *>(QStringLiteral("web_progress"));
        QVERIFY(progress->isVisible());
        factory->last->finish();
        QVERIFY(!progress->isVisible());
        auto *titleLabel = screen->findChild<QLabel *>(QStringLiteral("web_title"));
        QCOMPARE(titleLabel->textFormat(), Qt::PlainText);
        QCOMPARE(titleLabel->text(), title);
        // The provided user names the watermark when the page was opened without one.
        QVERIFY(screen->watermark()->labelText().startsWith(QStringLiteral("ann@example.com\n")));
        QVERIFY(SecureScreenService::isProtected());

        QTest::mouseClick(screen->findChild<QPushButton *>(QStringLiteral("web_refresh")), Qt::LeftButton);
        // The opening load and the refresh make two; the new loadStarted brings the progress bar
        // back.
        QCOMPARE(factory->last->loads.size(), 2);
        QVERIFY(progress->isVisible());

        QTest::mouseClick(screen->findChild<QPushButton *>(QStringLiteral("web_close")), Qt::LeftButton);
        QCOMPARE(navigator.depth(), 1);
        // Leaving the page keeps the protection as it was.
        QVERIFY(SecureScreenService::isProtected());
    }

    void onlyWebAddressesLoad_data()
    {
        QTest::addColumn<QString>("address");
        QTest::newRow("file") << QStringLiteral("file:///etc/passwd");
        QTest::newRow("javascript") << QStringLiteral("javascript:alert(1)");
        // The scheme is accepted but there is no host to go to.
        QTest::newRow("no host") << QStringLiteral("https://");
        QTest::newRow("relative") << QStringLiteral("example.com/page");
    }
    void onlyWebAddressesLoad()
    {
        QFETCH(QString, address);
        auto factory = std::make_shared<RecordingFactory>();
        // Neither a navigator nor a provided user is set, so the watermark at the end has to use
        // the fixed name.
        AppContext context;
        context.set<WebViewFactory>(factory);
        AppWebViewScreen screen(context, QUrl(address), QStringLiteral("t"));
        screen.resize(420, 600);
        screen.show();
        // The view is created even for a refused address; what must not happen is a load.
        QVERIFY(factory->last->loads.isEmpty());
        auto *error = screen.findChild<QLabel *>(QStringLiteral("web_invalid_address"));
        QVERIFY(error->isVisible());
        QCOMPARE(error->textFormat(), Qt::PlainText);
        // No load began, so none will finish: a loading state set here would never end.
        QVERIFY(!screen.isLoading());
        QVERIFY(screen.watermark()->labelText().startsWith(QStringLiteral("duda-zirozu\n")));
    }
};

SIMTRIAL_TEST_SUITE(WebViewScreenTest);
#include "web_view_screen_test.moc"
