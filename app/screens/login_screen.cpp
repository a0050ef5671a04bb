/*
 * Builds the sign-in page and carries each sign-in attempt to AuthService. The buttons and the
 * e-mail form both end in one coroutine, which marks the page busy, awaits the service, turns a
 * failure into a message and frees the buttons again. The form is shown when the service uses
 * local accounts or while reviewer mode is on. That mode is switched by repeated taps on the
 * title, and turning it on also needs the access code from the settings. Both flags feed a single
 * method that sets the form's visibility and wording, so it has to run after either changes.
 */
#include "screens/login_screen.h"
#include "core/ui/l10n.h"

#include "build_settings.h"
#include "core/async.h"
#include "core/localization.h"
#include "core/ui/app_context.h"
#include "core/ui/bundled_image.h"
#include "core/ui/dialogs.h"
#include "core/ui/material_icons.h"
#include "core/ui/page_navigator.h"
#include "platform/accounts/identity_provider.h"
#include "services/auth_service.h"
#include "widgets/card_frame.h"
#include "widgets/community_card.h"
#include "widgets/page_targets.h"

#include <QDialog>
#include <QDialogButtonBox>
#include <QEvent>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QMouseEvent>
#include <QProgressBar>
#include <QPushButton>
#include <QScrollArea>
#include <QVBoxLayout>

namespace {

const QColor kLoginText(0x1f, 0x23, 0x28);
const QColor kLoginMuted(0x57, 0x60, 0x6a);
const QColor kLine(0xd0, 0xd7, 0xde);

// The key serves twice, as the translation key and as the object name, so renaming one renames the
// other. The label is made without a parent; adding it to a layout installed on a widget gives it
// its owner.
QLabel *keyLabel(const char *key, const char *builtIn, const QColor &color, bool bold = false, qreal scale = 1.0)
{
    QLabel *label = WidgetText::plain(l10n(key, builtIn), color, bold, scale);
    label->setObjectName(QString::fromLatin1(key));
    label->setAlignment(Qt::AlignHCenter);
    return label;
}

// As with keyLabel, the key is also the object name. The 22-pixel icon size is a default that a
// caller can override afterwards, as the Google button does with 24.
QPushButton *wideButton(const char *key, const char *builtIn, const QIcon &icon, QWidget *parent)
{
    auto *button = new QPushButton(icon, l10n(key, builtIn), parent);
    button->setObjectName(QString::fromLatin1(key));
    button->setIconSize(QSize(22, 22));
    button->setMinimumHeight(44);
    button->setCursor(Qt::PointingHandCursor);
    return button;
}

// A widget not hidden by hand shows with its parent: showing it while the parent is
// still hidden would lay it out (and load its fonts) once more before the first frame.
void setShown(QWidget *widget, bool shown)
{
    const QWidget *parent = widget->parentWidget();
    // Qt sets this attribute once show or hide has been called explicitly. A form that should be
    // visible from the start therefore returns here and appears with the page. A form hidden first
    // by setVisible(false) carries the attribute, so a later request to show it goes through to
    // setVisible, even under a hidden parent.
    if (shown && !widget->testAttribute(Qt::WA_WState_ExplicitShowHide) && parent && !parent->isVisible())
        return;
    widget->setVisible(shown);
}

} // namespace

// The settings compiled into the build. The invite address is trimmed but the access code is kept
// exactly as configured, so spaces around it count when an entry is compared.
LoginScreen::Settings LoginScreen::defaultSettings()
{
    Settings settings;
    settings.reviewerAccessCode = QString::fromUtf8(BuildSettings::reviewerAccessCode);
    settings.communityInviteUrl = QString::fromUtf8(BuildSettings::communityInviteUrl).trimmed();
    return settings;
}

LoginScreen::LoginScreen(AppContext &context, QWidget *parent) : LoginScreen(context, defaultSettings(), parent) {}

// Takes the settings from the caller, so a page can be built with values other than the build's.
// The widgets are created top to bottom, the signals are connected after that, and _updateForm()
// comes last because it uses the form, its heading and both form buttons.
LoginScreen::LoginScreen(AppContext &context, Settings settings, QWidget *parent)
    : QWidget(parent), m_context(context), m_settings(std::move(settings))
{
    setObjectName(QStringLiteral("login_screen"));
    // Read once, while the page is being built. Without a service the flag keeps its initial
    // value, and a sign-in attempt then reports that accounts are not available.
    if (const AuthService *accounts = AuthService::instance())
        m_localAccounts = accounts->usesLocalAccounts();

    // Top bar: the title counts taps (the way into reviewer mode) without looking clickable.
    auto *bar = new QWidget(this);
    bar->setObjectName(QStringLiteral("login_top_bar"));
    bar->setAttribute(Qt::WA_StyledBackground);
    auto *barLayout = new QHBoxLayout(bar);
    barLayout->setContentsMargins(16, 10, 16, 10);
    m_title = WidgetText::plain(l10n("login", "Sign in"), kLoginText, true, 1.15, bar);
    m_title->setObjectName(QStringLiteral("login"));
    m_title->setWordWrap(false);
    m_title->setCursor(Qt::ArrowCursor);
    // A QLabel has no clicked signal, so the taps are picked up in eventFilter().
    m_title->installEventFilter(this);
    barLayout->addWidget(m_title);
    barLayout->addStretch();

    auto *content = new QWidget;
    content->setObjectName(QStringLiteral("login_content"));
    content->setMaximumWidth(400);
    auto *column = new QVBoxLayout(content);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(12);

    // 1-3: icon, name, invitation to sign in.
    auto *iconCard = new CardFrame(content);
    iconCard->setObjectName(QStringLiteral("app_icon"));
    iconCard->setLook(Qt::white, QColor(0xe1, 0xe4, 0xe8), 1, 24);
    auto *iconLayout = new QVBoxLayout(iconCard);
    iconLayout->setContentsMargins(12, 12, 12, 12);
    auto *icon = new QLabel(iconCard);
    icon->setFixedSize(100, 100);
    icon->setScaledContents(true);
    icon->setPixmap(bundledPng(QStringLiteral(":/assets/icon/app_icon.png")));
    iconLayout->addWidget(icon);
    column->addWidget(iconCard, 0, Qt::AlignHCenter);
    QLabel *name = WidgetText::plain(QStringLiteral("Brinmora"), kLoginText, true, 1.8, content);
    name->setObjectName(QStringLiteral("app_name"));
    name->setAlignment(Qt::AlignHCenter);
    column->addWidget(name);
    column->addWidget(keyLabel("sign_in_continue", "Sign in to continue", kLoginMuted));
    column->addSpacing(4);

    // 4: the e-mail form.
    m_form = new QWidget(content);
    m_form->setObjectName(QStringLiteral("email_form"));
    auto *form = new QVBoxLayout(m_form);
    form->setContentsMargins(0, 0, 0, 0);
    form->setSpacing(8);
    m_formHeading = keyLabel("reviewer_sign_in", "Reviewer sign-in", kLoginText, true);
    form->addWidget(m_formHeading);
    m_email = new QLineEdit(m_form);
    m_email->setObjectName(QStringLiteral("email"));
    m_email->setPlaceholderText(l10n("email", "E-mail"));
    m_email->setAccessibleName(m_email->placeholderText());
    m_email->setInputMethodHints(Qt::ImhEmailCharactersOnly | Qt::ImhNoAutoUppercase);
    form->addWidget(m_email);
    m_password = new QLineEdit(m_form);
    m_password->setObjectName(QStringLiteral("password"));
    m_password->setPlaceholderText(l10n("password", "Password"));
    m_password->setAccessibleName(m_password->placeholderText());
    m_password->setEchoMode(QLineEdit::Password);
    form->addWidget(m_password);
    auto *formButtons = new QHBoxLayout;
    formButtons->setSpacing(8);
    // Created without text: _updateForm() supplies it, because the wording depends on the mode.
    m_emailSignIn = new QPushButton(m_form);
    m_emailSignIn->setObjectName(QStringLiteral("login_as_reviewer"));
    m_emailSignIn->setDefault(true);
    m_emailSignIn->setMinimumHeight(40);
    m_createAccount = new QPushButton(literalText(l10n("create_account", "Create account")), m_form);
    m_createAccount->setObjectName(QStringLiteral("create_account"));
    m_createAccount->setMinimumHeight(40);
    formButtons->addWidget(m_emailSignIn, 1);
    formButtons->addWidget(m_createAccount, 1);
    form->addLayout(formButtons);
    form->addSpacing(4);
    form->addWidget(WidgetText::divider(kLine, m_form));
    column->addWidget(m_form);

    // 5: the community card.
    column->addWidget(new CommunityCard(m_context, CommunityCard::Kind::rules, m_settings.communityInviteUrl, content));

    // 6-9: Google, guest, notes.
    m_google = wideButton("sign_in_google", "Sign in with Google",
                          QIcon(bundledPng(QStringLiteral(":/assets/icon/google_g.png"))), content);
    m_google->setIconSize(QSize(24, 24));
    column->addWidget(m_google);
    m_guest = wideButton("continue_as_guest", "Continue as guest",
                         MaterialIcons::icon(QStringLiteral("person"), QColor(0x1a, 0x73, 0xe8), 22), content);
    m_guest->setProperty("role", QStringLiteral("outlined"));
    column->addWidget(m_guest);
    m_notes = wideButton("learning_process_notes", "Study notes",
                         MaterialIcons::icon(QStringLiteral("menu_book"), QColor(0x6a, 0x1b, 0x9a), 22), content);
    column->addWidget(m_notes);
    QLabel *notesDescription = keyLabel("learning_process_notes_desc", "Read the published study notes without signing in.",
                                        kLoginMuted, false, 0.9);
    column->addWidget(notesDescription);
    // Without a notes list registered there is nothing to open.
    if (const auto pages = m_context.get<PageTargets>(); !pages || !pages->notesList) {
        // An explicit hide keeps the widget hidden when its parent is shown later.
        m_notes->hide();
        notesDescription->hide();
    }

    // 10-11: progress while busy, a divider.
    m_progress = new QProgressBar(content);
    m_progress->setObjectName(QStringLiteral("login_progress"));
    // Equal minimum and maximum make QProgressBar a busy indicator without a percentage, as the
    // service reports no progress here.
    m_progress->setRange(0, 0);
    m_progress->setTextVisible(false);
    m_progress->hide();
    column->addWidget(m_progress);
    column->addWidget(WidgetText::divider(kLine, content));
    column->addStretch();

    // Centred, at most 400 wide, 24 from every edge, scrolling when the window is short.
    QScrollArea *scroll = WidgetText::centredScroll(content, 24, this);
    scroll->setObjectName(QStringLiteral("login_scroll"));

    auto *layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(0);
    layout->addWidget(bar);
    layout->addWidget(scroll, 1);

    // Google and guest sign-in pass an empty e-mail and password, which their branches in
    // _runSignIn() never read.
    connect(m_google, &QPushButton::clicked, this,
            [this] { spawn(_runSignIn(SignIn::google, {}, {}), QStringLiteral("LoginScreen.google")); });
    connect(m_guest, &QPushButton::clicked, this,
            [this] { spawn(_runSignIn(SignIn::guest, {}, {}), QStringLiteral("LoginScreen.guest")); });
    connect(m_emailSignIn, &QPushButton::clicked, this, [this] { _signInWithForm(SignIn::email); });
    // Enter goes through the button's click(), which does nothing on a disabled button, so it
    // cannot start a second attempt while one is running.
    connect(m_password, &QLineEdit::returnPressed, m_emailSignIn, &QPushButton::click);
    connect(m_createAccount, &QPushButton::clicked, this, [this] { _signInWithForm(SignIn::newAccount); });
    connect(m_notes, &QPushButton::clicked, this, &LoginScreen::_openNotes);

    setTabOrder(m_email, m_password);
    setTabOrder(m_password, m_emailSignIn);
    setTabOrder(m_emailSignIn, m_createAccount);
    _updateForm();
}

LoginScreen::~LoginScreen() = default;

// Counts releases of the left button, so both halves of a double click count as taps. Returning
// true ends the event here; everything else takes the normal path.
bool LoginScreen::eventFilter(QObject *watched, QEvent *event)
{
    if (watched == m_title && event->type() == QEvent::MouseButtonRelease
        && static_cast<QMouseEvent *>(event)->button() == Qt::LeftButton) {
        _onTitleTapped();
        return true;
    }
    return QWidget::eventFilter(watched, event);
}

// The counter has no time limit: taps add up however far apart they are, until the one that
// reaches titleTapsPerToggle resets it to 0. That tap turns reviewer mode off at once if it is on,
// and otherwise asks for the code, so a cancelled or wrong entry needs the full number of taps
// again.
void LoginScreen::_onTitleTapped()
{
    if (++m_titleTapCount < titleTapsPerToggle)
        return;
    m_titleTapCount = 0;
    if (m_reviewerMode) {
        m_reviewerMode = false;
        _updateForm();
        m_context.showSnackBar(l10n("reviewer_entry_disabled", "Reviewer entry disabled"));
        return;
    }
    spawn(_showActivationDialog(), QStringLiteral("LoginScreen.activation"));
}

// Runs as a coroutine so that the event loop goes on while the dialog is open. A right code only
// switches the form to reviewer mode; signing in still takes an e-mail and password through
// _runSignIn().
QCoro::Task<void> LoginScreen::_showActivationDialog()
{
    // The page can be destroyed while the dialog is awaited. The pointer then becomes null, and it
    // is checked before any member is used after the wait.
    QPointer self(this);
    auto *dialog = new QDialog(this);
    dialog->setObjectName(QStringLiteral("reviewer_activation"));
    dialog->setAttribute(Qt::WA_DeleteOnClose);
    dialog->setWindowTitle(l10n("reviewer_activation", "Reviewer activation"));
    setClosesOnlyThroughButtons(dialog);
    auto *layout = new QVBoxLayout(dialog);
    QLabel *prompt = WidgetText::plain(l10n("enter_activation_code", "Enter the activation code"), kLoginText);
    prompt->setObjectName(QStringLiteral("enter_activation_code"));
    layout->addWidget(prompt);
    auto *code = new QLineEdit(dialog);
    code->setObjectName(QStringLiteral("activation_code"));
    code->setPlaceholderText(l10n("activation_code", "Activation code"));
    code->setAccessibleName(code->placeholderText());
    code->setEchoMode(QLineEdit::Password);
    layout->addWidget(code);
    auto *buttons = new QDialogButtonBox(dialog);
    QPushButton *cancel = buttons->addButton(l10n("cancel", "Cancel"), QDialogButtonBox::RejectRole);
    cancel->setObjectName(QStringLiteral("cancel"));
    QPushButton *activate = buttons->addButton(l10n("activate", "Activate"), QDialogButtonBox::AcceptRole);
    activate->setObjectName(QStringLiteral("activate"));
    // As the default button of the dialog, this one is pressed by Enter in the code field.
    activate->setDefault(true);
    connect(buttons, &QDialogButtonBox::accepted, dialog, &QDialog::accept);
    connect(buttons, &QDialogButtonBox::rejected, dialog, &QDialog::reject);
    layout->addWidget(buttons);
    dialog->setMinimumWidth(320);

    // The text is fetched through a callback because the dialog deletes itself on closing, and the
    // line edit goes with it. After the wait only the returned copy may be used, not the code
    // pointer.
    auto asking = awaitDialogChoice(dialog, [code] { return code->text(); });
    const std::optional<QString> entered = co_await asking;
    SIMTRIAL_GUARD(self);
    // No value means the dialog was left without accepting, which ends quietly. An accepted but
    // empty entry does have a value and goes on to the comparison.
    if (!entered)
        co_return;
    // With no access code configured, every entry is refused, an empty one included. Otherwise the
    // match is exact: case and spaces count.
    if (!m_settings.reviewerAccessCode.isEmpty() && *entered == m_settings.reviewerAccessCode) {
        m_reviewerMode = true;
        _updateForm();
        m_context.showSnackBar(l10n("reviewer_mode_activated", "Reviewer mode activated"), SnackBar::Kind::Success);
    } else {
        m_context.showSnackBar(l10n("invalid_activation_code", "Invalid activation code"), SnackBar::Kind::Error);
    }
}

// Brings the form in line with the two flags. With neither set it is hidden; with local accounts
// alone it reads as the ordinary sign-in; with reviewer mode on it takes the reviewer wording,
// even on local accounts. Creating an account depends on local accounts alone, so reviewer mode
// does not reveal that button.
void LoginScreen::_updateForm()
{
    const bool show = m_reviewerMode || m_localAccounts;
    setShown(m_form, show);
    // On this machine's own accounts the form is the ordinary sign-in.
    const bool local = m_localAccounts && !m_reviewerMode;
    m_formHeading->setText(local ? l10n("local_account_sign_in", "Sign in with an account on this computer")
                                 : l10n("reviewer_sign_in", "Reviewer sign-in"));
    m_emailSignIn->setText(literalText(local ? l10n("sign_in", "Sign in") : l10n("login_as_reviewer", "Sign in as reviewer")));
    setShown(m_createAccount, m_localAccounts);
}

// The flag is what _runSignIn() and _signInWithForm() test; the disabled buttons and the progress
// bar show the same state to the user. The notes button stays usable during an attempt.
void LoginScreen::_setBusy(bool busy)
{
    m_busy = busy;
    m_google->setEnabled(!busy);
    m_guest->setEnabled(!busy);
    m_emailSignIn->setEnabled(!busy);
    m_createAccount->setEnabled(!busy);
    m_progress->setVisible(busy);
}

void LoginScreen::showError(const QString &message) { m_context.showSnackBar(message, SnackBar::Kind::Error); }

// Rethrows the stored exception to sort it by type, so failure must not be null. Handlers are
// tried in order, which is why the one that can read an error code comes before the more general
// ones.
QString LoginScreen::failureText(std::exception_ptr failure)
{
    try {
        std::rethrow_exception(failure);
    } catch (const AuthError &error) {
        const QString code = error.code();
        if (code == QLatin1String("INVALID_EMAIL"))
            return l10n("auth_error_invalid_email", "That e-mail address is not valid.");
        if (code == QLatin1String("EMAIL_EXISTS"))
            return l10n("auth_error_email_exists", "An account with this e-mail address already exists.");
        // Compared by prefix, so a code with further text after it still matches.
        if (code.startsWith(QLatin1String("WEAK_PASSWORD")))
            return l10n("auth_error_weak_password", "The password must have at least 6 characters.");
        if (code == QLatin1String("INVALID_LOGIN_CREDENTIALS") || code == QLatin1String("INVALID_PASSWORD")
            || code == QLatin1String("EMAIL_NOT_FOUND"))
            return l10n("auth_error_invalid_login_credentials", "The e-mail address or password is wrong.");
        // A code without a wording of its own is shown as it is.
        return code;
    } catch (const AppError &error) {
        return error.message();
    } catch (const std::exception &error) {
        return QString::fromUtf8(error.what());
    } catch (...) {
        return QStringLiteral("unknown error");
    }
}

// The single path for all four kinds of sign-in. E-mail and password are taken by value because
// the coroutine outlives the call that started it, and so later edits in the fields do not affect
// a running attempt. Success shows no message and opens no page here; it only ends the busy state.
QCoro::Task<void> LoginScreen::_runSignIn(SignIn kind, QString email, QString password)
{
    if (m_busy)
        co_return;
    QPointer self(this);
    AuthService *accounts = AuthService::instance();
    _setBusy(true);
    bool cancelled = false;
    std::exception_ptr failure;
    try {
        // Thrown inside the try block so that a missing service is reported by the same code as a
        // failed attempt, and the busy state still ends.
        if (!accounts)
            throw NotConfiguredError(QStringLiteral("Accounts are not available"));
        switch (kind) {
        case SignIn::google: {
            const std::optional<AuthResult> result = co_await accounts->signInWithGoogle();
            // A missing result is not an exception: it gets its own message below and leaves
            // failure null.
            cancelled = !result;
            break;
        }
        case SignIn::guest:
            co_await accounts->signInAnonymously();
            break;
        case SignIn::email:
            co_await accounts->signInWithEmail(email, password);
            break;
        case SignIn::newAccount:
            co_await accounts->createAccountWithEmail(email, password);
            break;
        }
    } catch (...) {
        // Stored rather than handled on the spot, so that success and failure both pass the check
        // below that the page still exists before any member is touched.
        failure = std::current_exception();
    }
    SIMTRIAL_GUARD(self);
    if (cancelled)
        showError(l10n("google_signin_failed", "Google sign-in was cancelled or failed"));
    if (failure) {
        const QString reason = failureText(failure);
        switch (kind) {
        case SignIn::google:
            showError(l10n("login_failed", "Login failed: {0}", reason));
            break;
        case SignIn::guest:
            showError(l10n("guest_login_failed", "Guest login failed: {0}", reason));
            break;
        case SignIn::email:
            showError(l10n("reviewer_login_failed", "Sign-in failed: {0}", reason));
            break;
        case SignIn::newAccount:
            // The text in reason no longer tells the exception's type, so the failure is rethrown
            // to single out an account that was created but not signed in. That user is told to
            // sign in instead of creating the account again. The break in this handler leaves the
            // switch; other types fall through the empty handler to the general message.
            try {
                std::rethrow_exception(failure);
            } catch (const AccountCreatedError &kept) {
                showError(l10n("create_account_incomplete",
                               "The account {0} was created, but signing in with it did not finish: {1}. Sign in with it "
                               "to try again.",
                               kept.email(), reason));
                break;
            } catch (...) {
            }
            showError(l10n("create_account_failed", "The account could not be created: {0}", reason));
            break;
        }
    }
    _setBusy(false);
}

void LoginScreen::_signInWithForm(SignIn kind)
{
    // An empty field stops here, before busy.
    if (m_busy)
        return;
    // Checked here because the Google and guest paths share _runSignIn() and have no fields to
    // fill.
    if (m_email->text().isEmpty() || m_password->text().isEmpty()) {
        showError(l10n("enter_email_password", "Please enter your e-mail and password"));
        return;
    }
    // The address loses spaces around it, such as those from pasting, while the password is passed
    // exactly as typed because spaces can belong to it.
    spawn(_runSignIn(kind, m_email->text().trimmed(), m_password->text()), QStringLiteral("LoginScreen.signIn"));
}

// Looks the target up again at the time of the click instead of keeping what the constructor
// found, and does nothing if the navigator or the notes list is absent.
void LoginScreen::_openNotes()
{
    PageNavigator *navigator = m_context.navigator();
    if (!navigator)
        return;
    const std::shared_ptr<PageTargets> pages = m_context.get<PageTargets>();
    if (pages && pages->notesList)
        navigator->push(pages->notesList);
}
