/*
 * Drives the login screen and the community card with simulated taps and key presses inside an
 * AccountsWorld, which supplies the navigator, accounts, stores and launcher. Most tests push a
 * screen through showLogin(), act on child widgets found by object name, and then read the outcome
 * from the screen, the current snack bar or the signed-in user. Sign-in finishes asynchronously,
 * so results are polled with the QTRY macros. Object names and message texts are thus part of what
 * these tests fix, and renaming one in a widget breaks them.
 */
#include "accounts_world.h"
#include "core/ui/qr_widget.h"
#include "core/ui/snack_bar.h"
#include "screens/login_screen.h"
#include "support/console_capture.h"
#include "support/test_main.h"
#include "widgets/community_card.h"
#include "widgets/page_targets.h"

#include <QDialog>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QTest>

using namespace ShellTest;

namespace {

// The argument lets a test choose the reviewer code, including an empty one. The invite link is
// fixed, and the busy test expects exactly this address to be launched.
LoginScreen::Settings settings(const QString &code = QStringLiteral("Open-Sesame"))
{
    LoginScreen::Settings s;
    s.reviewerAccessCode = code;
    s.communityInviteUrl = QStringLiteral("https://line.example/ti/g2/abc");
    return s;
}

// The navigator has to be shown as well: isVisible() is true only when the ancestors are visible
// too, and many checks depend on it.
LoginScreen *showLogin(AccountsWorld &world, LoginScreen::Settings s = settings())
{
    auto *screen = new LoginScreen(world.context, std::move(s));
    world.navigator->push(screen);
    world.navigator->show();
    return screen;
}

// Sends real clicks to the title label, one after another with no delay, so the taps go through
// the same event path as a user's.
void tapTitle(LoginScreen *screen, int times)
{
    auto *title = screen->findChild<QLabel *>(QStringLiteral("login"));
    for (int i = 0; i < times; ++i)
        QTest::mouseClick(title, Qt::LeftButton);
}

// Looks for a visible dialog because a closed one may still exist as a child under the same name.
// Returns null when none is open, so it can be polled directly.
QDialog *activationDialog(LoginScreen *screen)
{
    for (auto *dialog : screen->findChildren<QDialog *>(QStringLiteral("reviewer_activation")))
        if (dialog->isVisible())
            return dialog;
    return nullptr;
}

// Gives an empty string when there is no bar, so a polled comparison keeps trying instead of
// dereferencing null.
QString snackText(AccountsWorld &world)
{
    SnackBar *bar = SnackBar::current(world.navigator);
    return bar ? bar->text() : QString();
}

// Buttons are the default type, so only other widgets need naming. Returns null if the name is not
// found, which the callers do not check.
template <typename T = QPushButton>
T *child(QWidget *parent, const char *name)
{
    return parent->findChild<T *>(QString::fromLatin1(name));
}

// A Google sign-in that waits for a browser that never answers, until cancelled.
std::shared_ptr<DesktopGoogleSignIn> waitingGoogle(ManualClock &clock, QList<QUrl> &opened)
{
    DesktopGoogleSignIn::Config config;
    config.clientId = QStringLiteral("client.apps.example");
    // Records the address and reports success, so the sign-in believes a browser has opened and
    // goes on waiting. The list is captured by reference and must outlive the returned object.
    config.openBrowser = [&opened](const QUrl &url) {
        opened << url;
        return true;
    };
    config.timers = &clock;
    return std::make_shared<DesktopGoogleSignIn>(config);
}

} // namespace

// There is no shared fixture: each test builds its own world, so the tests can run in any order.
class LoginScreenTest : public QObject {
    Q_OBJECT
private Q_SLOTS:
    // Twelve taps open the dialog; the count then starts again.
    void twelveTitleTapsOpenTheActivationDialog()
    {
        AccountsWorld world({false, nullptr});
        LoginScreen *screen = showLogin(world);
        // In this world the form starts hidden, and it appears only once reviewer mode is on.
        QVERIFY(!child<QWidget>(screen, "email_form")->isVisible());
        tapTitle(screen, 11);
        // One tap short of the limit: the count has moved but nothing may open yet.
        QCOMPARE(screen->titleTapCount(), 11);
        QVERIFY(!activationDialog(screen));
        tapTitle(screen, 1);
        QTRY_VERIFY(activationDialog(screen));
        // Checked while the dialog is still open, so the count is reset by opening it and not by
        // closing it.
        QCOMPARE(screen->titleTapCount(), 0);
        QDialog *dialog = activationDialog(screen);
        // Closes only through its buttons.
        QTest::keyClick(dialog, Qt::Key_Escape);
        QVERIFY(dialog->isVisible());
        QCOMPARE(child<QLineEdit>(dialog, "activation_code")->echoMode(), QLineEdit::Password);
        QTest::mouseClick(child(dialog, "cancel"), Qt::LeftButton);
        QTRY_VERIFY(!activationDialog(screen));
        QVERIFY(!screen->isReviewerMode());

        // A leftover count would open the dialog early here, so eleven taps without one show that
        // cancelling also starts from zero.
        tapTitle(screen, 11);
        QVERIFY(!activationDialog(screen));
        tapTitle(screen, 1);
        QTRY_VERIFY(activationDialog(screen));
        QTest::mouseClick(child(activationDialog(screen), "cancel"), Qt::LeftButton);
    }

    void activationCode_data()
    {
        QTest::addColumn<QString>("setting");
        QTest::addColumn<QString>("entered");
        QTest::addColumn<bool>("activated");
        QTest::newRow("exact") << "Open-Sesame" << "Open-Sesame" << true;
        // The code is compared exactly: neither a trailing blank nor a difference in case is
        // forgiven.
        QTest::newRow("trailing blank") << "Open-Sesame" << "Open-Sesame " << false;
        QTest::newRow("other case") << "Open-Sesame" << "open-sesame" << false;
        // The entered text equals the setting here, yet it must be refused. A plain equality test
        // would let anyone in when no code is configured.
        QTest::newRow("empty setting accepts nothing") << "" << "" << false;
    }
    void activationCode()
    {
        QFETCH(QString, setting);
        QFETCH(QString, entered);
        QFETCH(bool, activated);
        AccountsWorld world({false, nullptr});
        LoginScreen *screen = showLogin(world, settings(setting));
        tapTitle(screen, 12);
        QTRY_VERIFY(activationDialog(screen));
        QDialog *dialog = activationDialog(screen);
        QTest::keyClicks(child<QLineEdit>(dialog, "activation_code"), entered);
        QTest::mouseClick(child(dialog, "activate"), Qt::LeftButton);
        // The dialog closes for a wrong code too, and the snack bar then carries the verdict.
        // Another attempt needs twelve new taps.
        QTRY_VERIFY(!activationDialog(screen));
        QTRY_COMPARE(snackText(world), activated ? QStringLiteral("Reviewer mode activated") : QStringLiteral("Invalid activation code"));
        QCOMPARE(screen->isReviewerMode(), activated);
        QCOMPARE(child<QWidget>(screen, "email_form")->isVisible(), activated);
        // The remaining checks concern leaving reviewer mode, which a refused code never entered.
        if (!activated)
            return;
        QCOMPARE(child(screen, "login_as_reviewer")->text(), QStringLiteral("Sign in as reviewer"));
        // Reviewer mode offers sign-in only. Account creation belongs to local accounts, as
        // createLocalAccount() shows.
        QVERIFY(!child(screen, "create_account")->isVisible());
        // Twelve more taps turn it off.
        tapTitle(screen, 12);
        QVERIFY(!screen->isReviewerMode());
        QVERIFY(!child<QWidget>(screen, "email_form")->isVisible());
        QCOMPARE(snackText(world), QStringLiteral("Reviewer entry disabled"));
    }

    // While a sign-in runs the three sign-in buttons wait; notes and the community work.
    void busyDisablesOnlyTheSignInButtons()
    {
        // The clock and the list are declared before the sign-in and the world that use them, so
        // they are destroyed after them.
        ManualClock clock;
        QList<QUrl> opened;
        auto google = waitingGoogle(clock, opened);
        AccountsWorld world({true, google});
        // Registered before the screen is built. Without a notes list the button is hidden, as
        // googleNotConfiguredSaysSo() checks, and there would be nothing to click.
        PageTargets::of(world.context).notesList = [] {
            auto *page = new QWidget;
            page->setObjectName(QStringLiteral("notes_stand_in"));
            return page;
        };
        LoginScreen *screen = showLogin(world);
        QTest::mouseClick(child(screen, "sign_in_google"), Qt::LeftButton);
        // Once the address has been recorded the sign-in is waiting for the browser, which is the
        // state the following checks need.
        QTRY_COMPARE(opened.size(), 1);
        QVERIFY(screen->isBusy());
        QVERIFY(child<QWidget>(screen, "login_progress")->isVisible());
        // isEnabled() does not depend on visibility, so this holds for a button whether or not the
        // screen currently shows it.
        for (const char *name : {"sign_in_google", "continue_as_guest", "login_as_reviewer", "create_account"})
            QVERIFY2(!child(screen, name)->isEnabled(), name);
        QVERIFY(child(screen, "learning_process_notes")->isEnabled());

        // The community card still opens its dialog, and its join button the link.
        QTest::mouseClick(child(screen, "line_community_rules_btn"), Qt::LeftButton);
        QDialog *rules = nullptr;
        // The assignment is part of the polled condition, so the lookup is repeated on each
        // attempt until the dialog exists and is visible.
        QTRY_VERIFY((rules = screen->findChild<QDialog *>(QStringLiteral("line_community_dialog"))) && rules->isVisible());
        QVERIFY(rules->findChild<QrWidget *>(QStringLiteral("line_community_qr")));
        QTest::mouseClick(child(rules, "join_line_community_btn"), Qt::LeftButton);
        // Comparing the whole list shows that the link from the settings was launched once and
        // nothing else was.
        QTRY_COMPARE(world.launcher->launched, QList<QUrl>{QUrl(QStringLiteral("https://line.example/ti/g2/abc"))});

        // The registered notes list opens on top of the login screen.
        QTest::mouseClick(child(screen, "learning_process_notes"), Qt::LeftButton);
        QCOMPARE(world.navigator->depth(), 2);
        QCOMPARE(world.navigator->currentPage()->objectName(), QStringLiteral("notes_stand_in"));
        // The sign-in is still pending here. Going back must reveal the same screen object, not a
        // new one that has lost its busy state.
        world.navigator->pop();
        QCOMPARE(world.navigator->currentPage(), screen);

        // Cancelling the browser's sign-in leaves the screen usable.
        google->cancel();
        QTRY_VERIFY(!screen->isBusy());
        QCOMPARE(snackText(world), QStringLiteral("Google sign-in was cancelled or failed"));
        QVERIFY(child(screen, "sign_in_google")->isEnabled());
        QVERIFY(!child<QWidget>(screen, "login_progress")->isVisible());
    }

    // The e-mail form: empty fields stop before any call; the e-mail is trimmed, the password kept.
    void emailSignIn_data()
    {
        QTest::addColumn<QString>("email");
        QTest::addColumn<QString>("password");
        QTest::addColumn<QString>("snack"); // empty: signed in
        QTest::newRow("empty password") << "ann@example.com" << "" << "Please enter your e-mail and password";
        QTest::newRow("empty e-mail") << "" << " pass word " << "Please enter your e-mail and password";
        // The account is created with the password " pass word ", outer blanks included. Signing
        // in here shows that the e-mail loses its blanks and the password does not.
        QTest::newRow("blanks round the e-mail") << "  ann@example.com  " << " pass word " << "";
        // The same password without its outer blanks has to fail, which rules out trimming on
        // either side.
        QTest::newRow("password blanks are kept") << "ann@example.com" << "pass word"
                                                  << "Sign-in failed: The e-mail address or password is wrong.";
    }
    void emailSignIn()
    {
        QFETCH(QString, email);
        QFETCH(QString, password);
        QFETCH(QString, snack);
        ConsoleCapture console;
        AccountsWorld world;
        // Created directly in the identity store, before the screen exists. This does not sign
        // anyone in, so the failing rows can still expect no current user.
        Test::waitFor(world.localIdentity->createAccount(QStringLiteral("ann@example.com"), QStringLiteral(" pass word ")));
        LoginScreen *screen = showLogin(world);
        QTest::keyClicks(child<QLineEdit>(screen, "email"), email);
        QTest::keyClicks(child<QLineEdit>(screen, "password"), password);
        // Return in the password field submits the form, so no button is clicked in this test.
        QTest::keyClick(child<QLineEdit>(screen, "password"), Qt::Key_Return);
        // May already be true at once, as when an empty field stops the attempt. The outcome
        // itself is therefore polled separately below.
        QTRY_VERIFY(!screen->isBusy());
        if (snack.isEmpty()) {
            QTRY_VERIFY(world.accounts->currentUser());
            QCOMPARE(world.accounts->currentUser()->email, std::optional(QStringLiteral("ann@example.com")));
        } else {
            QTRY_COMPARE(snackText(world), snack);
            QCOMPARE(SnackBar::current(world.navigator)->kind(), SnackBar::Kind::Error);
            QVERIFY(!world.accounts->currentUser());
        }
        // No credential ever reaches the console.
        QVERIFY(console.matching(QStringLiteral("pass word")).isEmpty());
    }

    // Local accounts: the form is always there, with account creation beside sign-in.
    void createLocalAccount_data()
    {
        QTest::addColumn<QString>("email");
        QTest::addColumn<QString>("password");
        QTest::addColumn<QString>("snack"); // empty: created and signed in
        QTest::newRow("new") << "bo@example.com" << "secret1" << "";
        // Collides with the account that the test creates first for each row. The other rows use
        // different addresses and are not affected by it.
        QTest::newRow("taken") << "ann@example.com" << "secret1"
                               << "The account could not be created: An account with this e-mail address already exists.";
        // Five characters, one fewer than the six the message asks for.
        QTest::newRow("weak") << "bo@example.com" << "12345"
                              << "The account could not be created: The password must have at least 6 characters.";
        QTest::newRow("no address") << "bo" << "secret1"
                                    << "The account could not be created: That e-mail address is not valid.";
    }
    void createLocalAccount()
    {
        QFETCH(QString, email);
        QFETCH(QString, password);
        QFETCH(QString, snack);
        ConsoleCapture console;
        AccountsWorld world;
        Test::waitFor(world.localIdentity->createAccount(QStringLiteral("ann@example.com"), QStringLiteral("secret1")));
        LoginScreen *screen = showLogin(world);
        // The form shows without any title taps here, unlike in the worlds where the twelve-tap
        // entry guards it.
        QVERIFY(child<QWidget>(screen, "email_form")->isVisible());
        QCOMPARE(child(screen, "login_as_reviewer")->text(), QStringLiteral("Sign in"));
        QVERIFY(child(screen, "create_account")->isVisible());
        QTest::keyClicks(child<QLineEdit>(screen, "email"), email);
        QTest::keyClicks(child<QLineEdit>(screen, "password"), password);
        QTest::mouseClick(child(screen, "create_account"), Qt::LeftButton);
        QTRY_VERIFY(!screen->isBusy());
        if (snack.isEmpty()) {
            QTRY_VERIFY(world.accounts->currentUser());
            // Creating an account also writes a user record, stored under the new uid. A new
            // account starts as "pending" and gets no rights from the form.
            const Json record = Test::waitFor(world.database->get(QStringLiteral("users/") + world.accounts->currentUser()->uid));
            QCOMPARE(record["role"], "pending");
            // Only the prefix is compared, because the rest of the device id is not fixed by this
            // test.
            QVERIFY(toQString(record["activeDeviceId"]).startsWith(QStringLiteral("reviewer_")));
        } else {
            QTRY_COMPARE(snackText(world), snack);
            QVERIFY(!world.accounts->currentUser());
        }
    }

    // Google without an identity service, guest failures: the failure text in the snack bar.
    void googleNotConfiguredSaysSo()
    {
        ConsoleCapture console;
        AccountsWorld world;
        LoginScreen *screen = showLogin(world);
        // No notes list registered either: nothing offers to open one.
        QVERIFY(child(screen, "learning_process_notes")->isHidden());
        QVERIFY(child<QLabel>(screen, "learning_process_notes_desc")->isHidden());
        QTest::mouseClick(child(screen, "sign_in_google"), Qt::LeftButton);
        // Only the prefix and the key words are checked, which leaves the rest of the failure text
        // free to change.
        QTRY_VERIFY(snackText(world).startsWith(QStringLiteral("Login failed: ")));
        QVERIFY(snackText(world).contains(QStringLiteral("not configured")));
        QVERIFY(!screen->isBusy());
    }

    // A result arriving after the screen went away is dropped.
    void lateResultAfterTheScreenIsGone()
    {
        ConsoleCapture console;
        AccountsWorld world;
        // A guarded pointer, because the test deletes the screen itself while the navigator may
        // still refer to other pages.
        QPointer<LoginScreen> screen = showLogin(world);
        // Stops the guest sign-in at its write to the store. That gives a fixed point, reached
        // once isHolding() is true, at which the screen can be deleted mid-operation.
        world.authStore.holdNextWrite();
        QTest::mouseClick(child(screen, "continue_as_guest"), Qt::LeftButton);
        QTRY_VERIFY(world.authStore.isHolding());
        QVERIFY(screen->isBusy());
        delete screen.data();
        // A store that cannot keep the session does not fail the sign-in: it ends signed
        // in, and nothing is shown for the screen that is gone.
        world.authStore.writeFailure = QStringLiteral("keyring locked");
        world.authStore.release();
        QTRY_VERIFY(world.accounts->currentUser());
        QVERIFY(!console.matching(QStringLiteral("Session not remembered for now: keyring locked")).isEmpty());
        // With no screen left, neither the success nor the failed write may put up a bar.
        QVERIFY(!SnackBar::current(world.navigator));
    }

    // The community link is left out when none is configured; a failing launch says so.
    void communityLink()
    {
        AccountsWorld world;
        LoginScreen::Settings none = settings();
        none.communityInviteUrl.clear();
        // Never pushed or shown: the checks ask whether the child widgets exist at all, not
        // whether they are visible.
        CommunityCard bare(world.context, CommunityCard::Kind::invitation, QString());
        QVERIFY(!bare.findChild<QrWidget *>());
        QVERIFY(!bare.findChild<QPushButton *>(QStringLiteral("join_line_community_btn")));

        auto *card = new CommunityCard(world.context, CommunityCard::Kind::invitation, QStringLiteral("https://line.example/x"));
        world.navigator->push(card);
        auto *qr = card->findChild<QrWidget *>(QStringLiteral("line_community_qr"));
        QVERIFY(qr);
        QCOMPARE(qr->size(), QSize(140, 140));
        QCOMPARE(qr->eyeColor(), Community::green());
        // The launcher's own text must appear after the fixed prefix, so the user sees the reason
        // and not just that the launch failed.
        world.launcher->failure = QStringLiteral("no handler for line:");
        QTest::mouseClick(card->findChild<QPushButton *>(QStringLiteral("join_line_community_btn")), Qt::LeftButton);
        QTRY_COMPARE(snackText(world), QStringLiteral("Could not launch LINE: no handler for line:"));
        // A launcher that merely declines shows nothing.
        SnackBar::current(world.navigator)->dismiss();
        world.launcher->failure.clear();
        // Now the launcher refuses without giving a failure text, which must stay quiet.
        world.launcher->opens = false;
        QTest::mouseClick(card->findChild<QPushButton *>(QStringLiteral("join_line_community_btn")), Qt::LeftButton);
        // The failed launch was recorded as well, so the second click makes two. Waiting for it
        // ensures the launcher was asked before the absence of a bar is judged.
        QTRY_COMPARE(world.launcher->launched.size(), 2);
        // Accepts a bar that still exists but is hidden, since the one dismissed above may not
        // have been deleted yet.
        QVERIFY(!SnackBar::current(world.navigator) || !SnackBar::current(world.navigator)->isVisible());
    }
};

SIMTRIAL_TEST_SUITE(LoginScreenTest);
#include "login_screen_test.moc"
