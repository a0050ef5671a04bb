/*
 * Lists the user records of the realtime database and lets an administrator change them. A live
 * subscription stores the whole users node in `m_users`, and `showList()` rebuilds all cards from
 * it after each update and each change of the search text. Card buttons open dialogs; the chosen
 * change becomes a `Write` function that `writeThenTell()` runs after asking for the right again,
 * apart from guest clean-up and e-mail repair, which do both steps themselves. The cards are not
 * edited after a write: the subscription brings the new data. Coroutines hold the page through a
 * QPointer and check it after waiting.
 */
#include "screens/user_management_screen.h"
#include "core/ui/l10n.h"
#include "core/ui/widget_kit.h"

#include "build_settings.h"
#include "core/async.h"
#include "core/console.h"
#include "core/localization.h"
#include "core/ui/app_context.h"
#include "core/ui/dialogs.h"
#include "core/ui/material_icons.h"
#include "core/ui/page_navigator.h"
#include "core/ui/snack_bar.h"
#include "platform/realtime_database/realtime_database.h"
#include "screens/admin_screen_kit.h"
#include "screens/restricted_defaults_screen.h"
#include "services/admin_guard.h"
#include "services/auth_service.h"
#include "services/database_service.h"
#include "services/provided_user.h"
#include "services/time_service.h"
#include "widgets/card_frame.h"
#include "widgets/flow_layout.h"

#include <QCheckBox>
#include <QDialog>
#include <QDialogButtonBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPointer>
#include <QProgressBar>
#include <QPushButton>
#include <QScrollArea>
#include <QVBoxLayout>

namespace {


// These are the values stored in a record; the platforms dialog shows them in upper case.
const QStringList kUserPlatforms{QStringLiteral("web"), QStringLiteral("android"), QStringLiteral("ios"),
                             QStringLiteral("macos"), QStringLiteral("windows"), QStringLiteral("linux")};
// The first part is the stored id, the second the label shown. The order here is the order of the
// tick boxes.
const QList<std::pair<QString, QString>> kUserDatabases{{QStringLiteral("firebase"), QStringLiteral("FirebaseDB")},
                                                    {QStringLiteral("mongodb"), QStringLiteral("MongoDB")},
                                                    {QStringLiteral("powersync"), QStringLiteral("PowerSyncDB (SECURE)")},
                                                    {QStringLiteral("supabase"), QStringLiteral("SupaBase")}};
// The options of the role dialog, in order. A role missing from this list can still be stored and
// shown on a card, but cannot be chosen.
const QList<std::pair<QString, UserRole>> kUserRoles{{QStringLiteral("ADMIN (Full Access)"), UserRole::admin},
                                                 {QStringLiteral("INTERNAL TESTER"), UserRole::internalTester},
                                                 {QStringLiteral("PUBLIC TESTER"), UserRole::publicTester},
                                                 {QStringLiteral("VIEWER (Authorized)"), UserRole::viewer},
                                                 {QStringLiteral("PENDING (Restricted)"), UserRole::pending}};

// A missing or null address becomes "No Email", while an empty string stays empty.
// `_buildUserCard()` compares with this exact text, so both must change together. The search works
// on this result too, so typing "no em" finds records without an address.
QString emailOf(const Json &record)
{
    if (!record.contains("email") || record["email"].is_null())
        return QStringLiteral("No Email");
    return textOf(record["email"]);
}

// A record without a role counts as pending. The stored text is otherwise passed on unchecked, so
// callers must cope with unknown roles.
QString roleOf(const Json &record)
{
    if (!record.contains("role") || record["role"].is_null())
        return QStringLiteral("pending");
    return textOf(record["role"]);
}

// Only a stored boolean false switches the flag off. Missing, null, the text "false" and the
// number 0 all count as on.
bool flagOn(const Json &record, const char *key)
{
    return !(record.contains(key) && record[key].is_boolean() && !record[key].get<bool>());
}

// A dialog with a title line; the body goes into `body`, buttons into `buttons`.
QDialog *titledDialog(QWidget *parent, const QString &name, const QString &title, QVBoxLayout *&body, QDialogButtonBox *&buttons)
{
    // `body` and `buttons` are set for the caller to fill. The nested body layout stands above the
    // button box, so widgets added to it later still appear between title and buttons.
    QDialog *dialog = makeDialog(parent, name, title);
    dialog->setMinimumWidth(360);
    auto *layout = new QVBoxLayout(dialog);
    layout->setSpacing(10);
    auto *heading = AdminKit::plain(title, dialog, name + QStringLiteral("_title"), AdminKit::text, true);
    QFont font = heading->font();
    font.setPointSizeF(font.pointSizeF() * 1.15);
    heading->setFont(font);
    layout->addWidget(heading);
    body = new QVBoxLayout;
    body->setSpacing(6);
    layout->addLayout(body);
    buttons = new QDialogButtonBox(dialog);
    layout->addWidget(buttons);
    return dialog;
}

// Adds a tick box and an indented hint below it. The box is returned so that the caller can read
// its state when saving.
QCheckBox *switchRow(QWidget *parent, QVBoxLayout *layout, const QString &name, const QString &title, const QString &subtitle,
                     bool on)
{
    auto *box = new QCheckBox(literalText(title), parent);
    box->setObjectName(name);
    box->setChecked(on);
    layout->addWidget(box);
    auto *hint = AdminKit::plain(subtitle, parent, {}, AdminKit::grey);
    hint->setContentsMargins(24, 0, 0, 4);
    layout->addWidget(hint);
    return box;
}

// Ticked values in order: stored first, then newly ticked at the end.
struct OrderedSet {
    QStringList values;
    // Ticking a value already present changes nothing; unticking removes each occurrence. From
    // "web, ios", switching web off and on again gives "ios, web". Stored values that have no tick
    // box are never touched and are written back on saving.
    void set(const QString &value, bool on)
    {
        if (on && !values.contains(value))
            values << value;
        else if (!on)
            values.removeAll(value);
    }
};

} // namespace

// Pending, guest and unknown roles all fall through to the grey outline, so no stored text leaves
// a card without an icon.
UserManagementScreen::RoleLook UserManagementScreen::roleLook(const QString &role)
{
    if (role == QLatin1String("admin"))
        return {AdminKit::orange, QStringLiteral("admin_panel_settings")};
    if (role == QLatin1String("viewer"))
        return {AdminKit::blue, QStringLiteral("person")};
    if (role == QLatin1String("internalTester") || role == QLatin1String("publicTester"))
        return {AdminKit::purple, QStringLiteral("science")};
    return {AdminKit::grey, QStringLiteral("person_outline")};
}

namespace {
// The app stylesheet colours a role's avatar and badge by this.
QString roleAccent(const QString &role)
{
    if (role == QLatin1String("admin") || role == QLatin1String("viewer"))
        return role;
    if (role == QLatin1String("internalTester") || role == QLatin1String("publicTester"))
        return QStringLiteral("tester");
    // No accent for the remaining roles, so no accent rule matches them.
    return QString();
}
} // namespace

// Either the guest role or the guest suffix is enough. The suffix must not be empty, because every
// string ends with an empty one; without that test `_deleteAllGuests()` would treat all records as
// guests.
bool UserManagementScreen::isGuestRecord(const QString &email, const QString &role, const QString &suffix)
{
    if (role == QLatin1String("guest"))
        return true;
    return !suffix.isEmpty() && email.endsWith(suffix);
}

// Accepts a list or a map and keeps only the values, so a map with the keys 0 and 2 holding "web"
// and "ios" gives "web, ios". Null and single values give an empty list.
QStringList UserManagementScreen::storedList(const Json &value)
{
    QStringList out;
    if (value.is_array() || value.is_object())
        for (const Json &element : value)
            out << textOf(element);
    return out;
}

// Dates are stored as whole milliseconds since 1970; 86400000 is the start of 2 January 1970 in
// UTC. Text, fractions and null count as no date. The result is in local time, which decides the
// day shown.
std::optional<QDateTime> UserManagementScreen::storedDate(const Json &value)
{
    if (!value.is_number_integer())
        return std::nullopt;
    return QDateTime::fromMSecsSinceEpoch(value.get<qint64>());
}

// The widgets come first, because the subscription callbacks draw into them through `showList()`.
// Without the right the constructor stops after the page frame: no database is opened and no
// subscription starts.
UserManagementScreen::UserManagementScreen(AppContext &context, QWidget *parent)
    : QWidget(parent), m_context(context), m_guard(new AdminGuard(context, this))
{
    setObjectName(QStringLiteral("user_management_screen"));
    AuthService *auth = AuthService::instance();
    // Without an authentication service the built-in suffix still separates guests from registered
    // users.
    m_guestSuffix = auth ? auth->guestEmailSuffix() : AuthService::builtInGuestEmailSuffix();
    buildPage();
    if (!m_guard->allowed())
        return;
    m_database = std::make_shared<DatabaseService>();
    m_realtime = DatabaseService::defaultDatabase();
    // A change of the signed-in user can make the reviewer button appear or vanish, so its
    // visibility is worked out again each time.
    if (const auto user = context.get<ProvidedUser>())
        m_userSubscription = user->subscribe(this, [this](const std::optional<AppUser> &) { updateReviewerAction(); });
    if (!m_realtime) {
        m_listError = QStringLiteral("No realtime database");
        showList();
        return;
    }
    // Each update replaces `m_users` as a whole and clears an earlier error. An error keeps the
    // last data, but `showList()` tests the error first and shows that instead until a new value
    // arrives.
    m_usersSubscription = m_realtime->listen(
        QStringLiteral("users"), {}, this,
        [this](const Json &value) {
            m_listError.reset();
            m_users = value;
            showList();
        },
        [this](std::exception_ptr error) {
            m_listError = AdminKit::errorText(error);
            showList();
        });
    // Draws the state reached so far, which is the loading bar as long as no value has come.
    showList();
}

UserManagementScreen::~UserManagementScreen() = default;

void UserManagementScreen::buildPage()
{
    auto *page = new QVBoxLayout(this);
    page->setContentsMargins(0, 0, 0, 0);
    page->setSpacing(0);
    // Filled in by `titleBar()`; the action buttons further down are added to this row.
    QHBoxLayout *bar = nullptr;
    QWidget *titleBar = AdminKit::titleBar(this, QStringLiteral("user_management_bar"),
                                           l10n(QStringLiteral("user_management"), QStringLiteral("User management")), bar, QStringLiteral("user_management"));
    page->addWidget(titleBar);
    // The callback ends both subscriptions, so neither redraws the page after `followRights` has
    // called it.
    AdminKit::followRights(this, m_guard, titleBar, [this] {
        m_usersSubscription.cancel();
        m_userSubscription.cancel();
    });
    // Leaves before the search field, the list and the reviewer button exist. `showList()` and
    // `updateReviewerAction()` therefore test their widgets for null.
    if (!m_guard->allowed()) {
        page->addWidget(AdminKit::notAllowed(this), 1);
        return;
    }
    m_reviewerAction = AdminKit::barAction(this, QStringLiteral("create_reviewer_account"), QStringLiteral("person_add"),
                                           QStringLiteral("Create Reviewer Account"));
    // Hidden until `updateReviewerAction()` finds the owner account signed in.
    m_reviewerAction->setVisible(false);
    connect(m_reviewerAction, &QPushButton::clicked, this, &UserManagementScreen::_showCreateReviewerDialog);
    bar->addWidget(m_reviewerAction);
    auto *defaults = AdminKit::barAction(this, QStringLiteral("open_restricted_defaults"), QStringLiteral("tune"),
                                         QStringLiteral("Restricted Defaults"));
    // The navigator is looked up at the click and may be absent; then the click does nothing. It
    // gets a function that creates the screen, not a finished widget.
    connect(defaults, &QPushButton::clicked, this, [this] {
        if (PageNavigator *navigator = m_context.navigator())
            navigator->push([this] { return new RestrictedDefaultsScreen(m_context); });
    });
    bar->addWidget(defaults);

    auto *searchRow = new QHBoxLayout;
    searchRow->setContentsMargins(16, 12, 16, 4);
    m_search = new QLineEdit(this);
    m_search->setObjectName(QStringLiteral("search_by_email"));
    m_search->setPlaceholderText(QStringLiteral("Search by Email"));
    m_search->setAccessibleName(QStringLiteral("Search by Email"));
    m_search->setClearButtonEnabled(true);
    m_search->addAction(MaterialIcons::icon(QStringLiteral("search"), AdminKit::grey, 18), QLineEdit::LeadingPosition);
    // Each keystroke filters the data already held in `m_users`; the database is not read again.
    connect(m_search, &QLineEdit::textChanged, this, [this](const QString &text) {
        m_searchText = text;
        showList();
    });
    searchRow->addWidget(m_search);
    page->addLayout(searchRow);

    // Made without a parent, because `centredScroll` below takes it over. `showList()` later uses
    // this widget as the parent of all it creates.
    auto *content = new QWidget;
    content->setObjectName(QStringLiteral("user_list"));
    content->setMaximumWidth(900);
    m_list = new QVBoxLayout(content);
    m_list->setContentsMargins(0, 0, 0, 0);
    m_list->setSpacing(10);
    page->addWidget(WidgetText::centredScroll(content, 16, this), 1);
}

// Applies the new owner to the button at once. The click handler of the reviewer dialog compares
// with the same field.
void UserManagementScreen::setReviewerOwnerAccount(const QString &email)
{
    m_reviewerOwner = email;
    updateReviewerAction();
}

// The visibility is a convenience only: the reviewer dialog asks the same question again before it
// writes.
void UserManagementScreen::updateReviewerAction()
{
    if (!m_reviewerAction)
        return;
    m_reviewerAction->setVisible(m_guard->isAccount(m_reviewerOwner));
}

void UserManagementScreen::showError(const QString &error)
{
    m_context.showSnackBar(QStringLiteral("Error: ") + error, SnackBar::Kind::Error);
}

// The common path for changing a record. It asks for the right, runs `write`, and then either
// shows the error and leaves `dialog` open for another try, or closes it and shows `done`.
// `dialog` may be null when the question was asked in a dialog that has already closed. `success`
// only picks the kind of message bar.
QCoro::Task<void> UserManagementScreen::writeThenTell(Write write, QPointer<QDialog> dialog, QString done, bool success)
{
    QPointer self(this);
    if (!m_guard->permits(QStringLiteral("user record write"))) {
        showError(AdminKit::notAllowedText());
        co_return;
    }
    // A local owner keeps the service alive until the write ends, even if the page is destroyed
    // meanwhile.
    const std::shared_ptr<DatabaseService> database = m_database;
    std::optional<QString> failure;
    try {
        // `write` is a parameter held by value in this frame. That matters when it is itself a
        // coroutine lambda, as in the databases dialog: its captures live in the function object,
        // which must last until the wait is over.
        auto writing = write(*database);
        co_await writing;
    } catch (...) {
        failure = AdminKit::errorText(std::current_exception());
    }
    // From here on members are used, so the page must still exist. If it has gone, the write has
    // been made or has failed without a message.
    SIMTRIAL_GUARD(self);
    if (failure) {
        showError(*failure);
        co_return;
    }
    if (dialog)
        dialog->accept();
    m_context.showSnackBar(done, success ? SnackBar::Kind::Success : SnackBar::Kind::Info);
}

// Clears the list and shows exactly one state, tested in this order: error, still loading, no
// data, wrong shape, nothing found, cards. The order matters, because each test relies on the
// earlier ones: the loop over records needs data that is present and a map.
void UserManagementScreen::showList()
{
    if (!m_list)
        return;
    AdminKit::clearLayout(m_list);
    // All new widgets belong to the list's container, so the next `clearLayout` deals with them
    // together.
    QWidget *parent = m_list->parentWidget();
    auto centred = [&](const QString &text, const QString &name, const QColor &color = AdminKit::grey) {
        auto *label = AdminKit::plain(text, parent, name, color);
        label->setAlignment(Qt::AlignCenter);
        m_list->addWidget(label);
    };
    if (m_listError) {
        centred(QStringLiteral("Error: ") + *m_listError, QStringLiteral("users_error"), AdminKit::red);
        m_list->addStretch();
        return;
    }
    // An unset optional means that no value has arrived yet. A JSON null, tested next, means that
    // the answer came and the node is empty.
    if (!m_users) {
        auto *spinner = new QProgressBar(parent);
        spinner->setObjectName(QStringLiteral("users_loading"));
        spinner->setRange(0, 0);
        spinner->setMaximumWidth(200);
        m_list->addWidget(spinner, 0, Qt::AlignHCenter);
        m_list->addStretch();
        return;
    }
    if (m_users->is_null()) {
        m_list->addWidget(MaterialIcons::label(QStringLiteral("people_outline"), AdminKit::grey, 64, parent), 0, Qt::AlignHCenter);
        centred(QStringLiteral("No users found in database."), QStringLiteral("no_users"));
        m_list->addStretch();
        return;
    }
    if (!m_users->is_object()) {
        centred(QStringLiteral("Error parsing data: the users node is a %1, not a map").arg(jsonTypeName(*m_users)),
                QStringLiteral("users_parse_error"), AdminKit::red);
        m_list->addStretch();
        return;
    }
    // Both sides are compared in lower case. An empty search text is contained in every address,
    // so it filters nothing.
    const QString needle = m_searchText.toLower();
    // The pointers lead into `m_users` and hold only until the next update replaces it. They are
    // used within this call; the cards copy what they need later.
    QList<std::pair<QString, const Json *>> guests;
    QList<std::pair<QString, const Json *>> registered;
    for (auto it = m_users->begin(); it != m_users->end(); ++it) {
        // A child that is no record cannot be shown.
        if (!it.value().is_object())
            continue;
        if (!emailOf(it.value()).toLower().contains(needle))
            continue;
        // Read again without the "No Email" placeholder, so that only a real address is compared
        // with the guest suffix.
        const QString email = it.value().contains("email") && !it.value()["email"].is_null() ? textOf(it.value()["email"]) : QString();
        const QString uid = toQString(it.key());
        if (!m_guestSuffix.isEmpty() && email.endsWith(m_guestSuffix))
            guests.append({uid, &it.value()});
        else
            registered.append({uid, &it.value()});
    }
    // Also reached with an empty search text, when the map holds no child that is a record.
    if (guests.isEmpty() && registered.isEmpty()) {
        centred(l10n(QStringLiteral("no_users_match_search"), QStringLiteral("No users match your search.")),
                QStringLiteral("no_users_match_search"));
        m_list->addStretch();
        return;
    }
    if (!guests.isEmpty()) {
        auto *header = new QWidget(parent);
        auto *row = new QHBoxLayout(header);
        row->setContentsMargins(0, 4, 0, 0);
        // The number counts the guests that pass the search. The button beside it leads to
        // `_deleteAllGuests()`, which reads the node afresh and does not look at the search text.
        row->addWidget(AdminKit::plain(QStringLiteral("Guests (%1)").arg(guests.size()), header, QStringLiteral("guests_header"),
                                       AdminKit::text, true),
                       1);
        auto *clean = new QPushButton(MaterialIcons::icon(QStringLiteral("delete_sweep"), AdminKit::red, 18),
                                      literalText(l10n(QStringLiteral("delete_guests"), QStringLiteral("Delete guests"))), header);
        clean->setObjectName(QStringLiteral("delete_guests"));
        // The page is held weakly and tested inside the coroutine, so a start after the page has
        // gone does nothing.
        connect(clean, &QPushButton::clicked, this, [self = QPointer(this)] {
            spawn([self]() -> QCoro::Task<> {
                if (self)
                    co_await self->_confirmDeleteAllGuests();
            }, QStringLiteral("UserManagement._confirmDeleteAllGuests"));
        });
        row->addWidget(clean);
        m_list->addWidget(header);
        for (const auto &[uid, record] : guests)
            m_list->addWidget(_buildUserCard(uid, *record, parent));
    }
    if (!registered.isEmpty()) {
        m_list->addWidget(AdminKit::plain(QStringLiteral("Registered Users (%1)").arg(registered.size()), parent,
                                          QStringLiteral("registered_header"), AdminKit::text, true));
        for (const auto &[uid, record] : registered)
            m_list->addWidget(_buildUserCard(uid, *record, parent));
    }
    m_list->addStretch();
}

// Builds one card: avatar, address, role, dates and the action buttons. The handlers capture
// values and never the `record` reference, because `m_users` can be replaced while the card or a
// dialog opened from it is still in use.
QWidget *UserManagementScreen::_buildUserCard(const QString &uid, const Json &record, QWidget *parent)
{
    QVBoxLayout *layout = nullptr;
    CardFrame *card = AdminKit::card(parent, layout);
    card->setObjectName(QStringLiteral("user_card"));
    card->setProperty("uid", uid);
    const QString email = emailOf(record);
    const QString role = roleOf(record);
    const RoleLook look = roleLook(role);

    auto *top = new QHBoxLayout;
    top->setSpacing(12);
    auto *avatar = new QLabel(card);
    avatar->setObjectName(QStringLiteral("user_avatar"));
    avatar->setProperty("roleColor", look.color.name());
    avatar->setFixedSize(44, 44);
    avatar->setAlignment(Qt::AlignCenter);
    // Drawn for the page's pixel ratio, so the icon stays sharp on high-density screens.
    avatar->setPixmap(MaterialIcons::pixmap(look.icon, Qt::white, 24, devicePixelRatioF()));
    setStyleProperty(avatar, "accent", roleAccent(role));
    top->addWidget(avatar, 0, Qt::AlignTop);

    auto *texts = new QVBoxLayout;
    texts->setSpacing(4);
    // The placeholder from `emailOf()` and an empty address both count as missing and give the
    // button its warning look and edit icon.
    const bool missing = email == QLatin1String("No Email") || email.isEmpty();
    auto *emailButton = new QPushButton(card);
    emailButton->setObjectName(QStringLiteral("user_email"));
    emailButton->setText(literalText(email.isEmpty() ? QStringLiteral("Empty Email (Click to Fix)") : email));
    emailButton->setFlat(true);
    emailButton->setCursor(Qt::PointingHandCursor);
    if (missing)
        setStyleProperty(emailButton, "tone", QStringLiteral("danger"));
    if (missing)
        emailButton->setIcon(MaterialIcons::icon(QStringLiteral("edit"), AdminKit::red, 16));
    // Puts the icon after the text instead of before it.
    emailButton->setLayoutDirection(Qt::RightToLeft);
    // Only here does a click do something: it opens the repair dialog. An address made of blanks
    // alone qualifies too, because it is trimmed first.
    if (email == QLatin1String("No Email") || email.trimmed().isEmpty()) {
        connect(emailButton, &QPushButton::clicked, this, [self = QPointer(this), uid] {
            spawn([self, uid]() -> QCoro::Task<> {
                if (self)
                    co_await self->_repairUserEmail(uid);
            }, QStringLiteral("UserManagement._repairUserEmail"));
        });
    }
    auto *emailRow = new QHBoxLayout;
    emailRow->addWidget(emailButton);
    emailRow->addStretch();
    texts->addLayout(emailRow);

    auto *badgeRow = new QHBoxLayout;
    badgeRow->setSpacing(8);
    auto *badge = AdminKit::plain(role.toUpper(), card, QStringLiteral("role_badge"), look.color, true);
    badge->setWordWrap(false);
    setStyleProperty(badge, "accent", roleAccent(role));
    badgeRow->addWidget(badge);
    // A missing or unreadable date simply leaves the label out.
    const std::optional<QDateTime> created = record.contains("createdAt") ? storedDate(record["createdAt"]) : std::nullopt;
    if (created)
        badgeRow->addWidget(AdminKit::plain(QStringLiteral("Joined: ") + created->toString(QStringLiteral("MM-dd")), card,
                                            QStringLiteral("joined"), AdminKit::grey));
    badgeRow->addStretch();
    texts->addLayout(badgeRow);

    const std::optional<QDateTime> expiry = record.contains("expiryDate") ? storedDate(record["expiryDate"]) : std::nullopt;
    // An administrator gets this line only when a date is stored. Other roles always get it, with
    // "No expiry set" when there is none.
    if (expiry || role != QLatin1String("admin")) {
        // The time comes from TimeService, not straight from the system clock. A date equal to now
        // is not yet past, so the line turns red only afterwards.
        const bool past = expiry && *expiry < TimeService::instance().now();
        auto *line = AdminKit::plain(expiry ? QStringLiteral("Expires: ") + expiry->toString(QStringLiteral("yyyy-MM-dd"))
                                            : QStringLiteral("No expiry set"),
                                     card, QStringLiteral("expiry_line"), past ? AdminKit::red : AdminKit::green);
        texts->addWidget(line);
    }
    top->addLayout(texts, 1);
    layout->addLayout(top);

    // Narrow pages wrap the actions instead of squeezing them.
    auto *actionsBox = new QWidget(card);
    actionsBox->setObjectName(QStringLiteral("user_card_actions"));
    auto *actions = new FlowLayout(actionsBox, 6, 6);
    actions->setContentsMargins(0, 4, 0, 0);
    // Creates a compact button, adds it to the wrapping row and returns it, so that each caller
    // connects its own handler.
    auto action = [&](const QString &name, const QString &icon, const QString &label) {
        auto *button = new QPushButton(MaterialIcons::icon(icon, AdminKit::blue, 16), literalText(label), card);
        button->setObjectName(name);
        setStyleProperty(button, "role", QStringLiteral("compact"));
        actions->addWidget(button);
        return button;
    };
    // The handlers below keep this copy. A dialog therefore starts from the record as it was when
    // the card was built.
    const Json copy = record;
    connect(action(QStringLiteral("change_role"), QStringLiteral("badge"), QStringLiteral("Change Role")), &QPushButton::clicked, this,
            [this, uid, email, role] { _showRoleSelectionDialog(uid, email, role); });
    connect(action(QStringLiteral("manage_databases"), QStringLiteral("storage"), QStringLiteral("Manage Databases")),
            &QPushButton::clicked, this, [this, uid, email, copy] { _manageAllowedDatabases(uid, email, copy); });
    connect(action(QStringLiteral("set_expiry"), QStringLiteral("event"), QStringLiteral("Set Expiry")), &QPushButton::clicked, this,
            [self = QPointer(this), uid, email, expiry] {
                spawn([self, uid, email, expiry]() -> QCoro::Task<> {
                    if (self)
                        co_await self->_pickExpiryDate(uid, email, expiry);
                }, QStringLiteral("UserManagement._pickExpiryDate"));
            });
    QPushButton *remove = action(QStringLiteral("delete_user"), QStringLiteral("delete"), QStringLiteral("Delete"));
    // Replaces the blue icon that the helper has just set.
    remove->setIcon(MaterialIcons::icon(QStringLiteral("delete"), AdminKit::red, 16));
    connect(remove, &QPushButton::clicked, this, [self = QPointer(this), uid, email] {
        spawn([self, uid, email]() -> QCoro::Task<> {
            if (self)
                co_await self->_confirmDeleteUser(uid, email);
        }, QStringLiteral("UserManagement._confirmDeleteUser"));
    });
    // A missing entry becomes JSON null, which `storedList()` turns into an empty selection.
    const Json platforms = copy.contains("allowedPlatforms") ? copy["allowedPlatforms"] : Json();
    connect(action(QStringLiteral("manage_devices"), QStringLiteral("devices"), QStringLiteral("Manage Devices")),
            &QPushButton::clicked, this, [this, uid, email, platforms] { _manageAllowedPlatforms(uid, email, platforms); });
    layout->addWidget(actionsBox);

    // The signed-in administrator's own record without an e-mail gets it filled in.
    const auto user = m_context.get<ProvidedUser>();
    // Runs only for the signed-in user's own card and only while the address is missing or null.
    // As cards are rebuilt with each update and keystroke, `m_profileUpkeepStarted` limits this to
    // one attempt per uid while the page lives; the uid is entered before the call, so a failed
    // attempt is not repeated.
    if (user && user->value() && *user->value() && (*user->value())->account.uid == uid &&
        (!record.contains("email") || record["email"].is_null()) && !m_profileUpkeepStarted.contains(uid)) {
        m_profileUpkeepStarted.insert(uid);
        if (AuthService *auth = AuthService::instance()) {
            if (const auto account = auth->currentUser())
                spawn(auth->ensureUserProfile(*account), QStringLiteral("UserManagement.ensureUserProfile"));
        }
    }
    return card;
}

// Each option writes as soon as it is clicked; there is no separate save step, and the button box
// stays empty. The dialog closes through `writeThenTell()` once the write has succeeded.
void UserManagementScreen::_showRoleSelectionDialog(const QString &uid, const QString &email, const QString &currentRole)
{
    QVBoxLayout *body = nullptr;
    QDialogButtonBox *buttons = nullptr;
    QDialog *dialog = titledDialog(this, QStringLiteral("role_dialog"), QStringLiteral("Change Role for ") + email, body, buttons);
    QPointer<QDialog> shown(dialog);
    for (const auto &[label, role] : kUserRoles) {
        // The present role is ticked and disabled. If the stored role is not in `kUserRoles`, for
        // instance "guest", no option is ticked and all can be chosen.
        const bool current = userRoleName(role) == currentRole;
        auto *option = new QPushButton(MaterialIcons::icon(current ? QStringLiteral("radio_button_checked")
                                                                   : QStringLiteral("radio_button_unchecked"),
                                                           current ? AdminKit::grey : AdminKit::blue, 20),
                                       literalText(label), dialog);
        option->setObjectName(QStringLiteral("role_option_") + userRoleName(role));
        option->setEnabled(!current);
        setStyleProperty(option, "role", QStringLiteral("choice"));
        body->addWidget(option);
        // The dialog is held weakly, because the user may close it while the write is running;
        // `writeThenTell()` then only shows the message.
        connect(option, &QPushButton::clicked, this, [self = QPointer(this), shown, uid, role] {
            spawn([self, shown, uid, role]() -> QCoro::Task<> {
                if (!self)
                    co_return;
                Write write = [uid, role](DatabaseService &database) { return database.updateUserRole(uid, role); };
                auto writing = self->writeThenTell(std::move(write), shown, QStringLiteral("Updated role to ") + userRoleName(role), false);
                co_await writing;
            }, QStringLiteral("UserManagement.updateUserRole"));
        });
    }
    dialog->open();
}

// Edits the database list and, depending on the role, one extra switch. A viewer gets the
// biometric switch, an administrator or internal tester the one for test ads, and other roles
// neither.
void UserManagementScreen::_manageAllowedDatabases(const QString &uid, const QString &email, const Json &record)
{
    QVBoxLayout *body = nullptr;
    QDialogButtonBox *buttons = nullptr;
    QDialog *dialog = titledDialog(this, QStringLiteral("databases_dialog"), QStringLiteral("Database Access: ") + email, body, buttons);
    QPointer<QDialog> shown(dialog);
    // Shared ownership, because the handlers run after this function has returned.
    auto selected = std::make_shared<OrderedSet>();
    selected->values = storedList(record.contains("allowedDatabases") ? record["allowedDatabases"] : Json());
    // The databases dialog alone reads a missing role as a viewer's.
    const QString role = record.contains("role") && !record["role"].is_null() ? textOf(record["role"]) : QStringLiteral("viewer");
    for (const auto &[id, label] : kUserDatabases) {
        auto *box = new QCheckBox(literalText(label), dialog);
        box->setObjectName(QStringLiteral("database_") + id);
        // Set before the signal is connected, so filling in the stored state does not pass through
        // `OrderedSet` and cannot change its order.
        box->setChecked(selected->values.contains(id));
        connect(box, &QCheckBox::toggled, dialog, [selected, id](bool on) { selected->set(id, on); });
        body->addWidget(box);
    }
    QCheckBox *bio = nullptr;
    QCheckBox *testAds = nullptr;
    if (role == QLatin1String("viewer"))
        bio = switchRow(dialog, body, QStringLiteral("require_biometric"), l10n(QStringLiteral("require_biometric"), QStringLiteral("Require biometric")),
                        l10n(QStringLiteral("only_powersync"), QStringLiteral("Only applies to PowerSync")), flagOn(record, "requireBioAuth"));
    else if (role == QLatin1String("admin") || role == QLatin1String("internalTester"))
        testAds = switchRow(dialog, body, QStringLiteral("show_test_ads"), l10n(QStringLiteral("show_test_ads"), QStringLiteral("Show test ads")),
                            l10n(QStringLiteral("enable_disable_test_ads"), QStringLiteral("Enable or disable test ads")),
                            flagOn(record, "showTestAds"));
    connect(dialogButton(buttons, QStringLiteral("cancel_upper"), l10n(QStringLiteral("cancel_upper"), QStringLiteral("CANCEL")), QDialogButtonBox::RejectRole), &QPushButton::clicked, dialog,
            &QDialog::reject);
    QPushButton *save = dialogButton(buttons, QStringLiteral("save_upper"), l10n(QStringLiteral("save_upper"), QStringLiteral("SAVE")), QDialogButtonBox::AcceptRole);
    save->setDefault(true);
    QPointer<QCheckBox> bioBox(bio);
    QPointer<QCheckBox> adsBox(testAds);
    // `hasBio` and `hasAds` record whether a switch was offered at all. An empty pointer alone
    // could also mean that the box has been destroyed.
    connect(save, &QPushButton::clicked, this, [self = QPointer(this), shown, uid, selected, bioBox, adsBox, hasBio = bool(bio),
                                                hasAds = bool(testAds)] {
        const bool bioOn = bioBox && bioBox->isChecked();
        const bool adsOn = adsBox && adsBox->isChecked();
        // The list and both states are copied at the click, so ticks changed while the write is
        // running do not alter it.
        spawn([self, shown, uid, list = selected->values, hasBio, hasAds, bioOn, adsOn]() -> QCoro::Task<> {
            if (!self)
                co_return;
            // Up to two writes, one after the other. If the first throws, the second is not tried;
            // if the second throws, the first stays written and the dialog stays open, so saving
            // again repeats both.
            Write write = [uid, list, hasBio, hasAds, bioOn, adsOn](DatabaseService &database) -> QCoro::Task<void> {
                auto writing = database.updateUserAllowedDatabases(uid, list);
                co_await writing;
                // Written only when the switch was on show; otherwise the false standing in for
                // "no switch" would be stored for roles that never saw it.
                if (hasBio) {
                    auto bioWrite = database.updateUserBioAuthRequirement(uid, bioOn);
                    co_await bioWrite;
                }
                if (hasAds) {
                    Json fields = {{"showTestAds", adsOn}};
                    auto adsWrite = database.updateUserInfo(uid, fields);
                    co_await adsWrite;
                }
            };
            auto writing = self->writeThenTell(
                std::move(write), shown,
                l10n(QStringLiteral("updated_settings_successfully"), QStringLiteral("Settings updated")));
            co_await writing;
        }, QStringLiteral("UserManagement.updateUserAllowedDatabases"));
    });
    dialog->open();
}

// Works like the databases dialog, without the extra switches: `stored` fills the selection, the
// ticks change it, and saving replaces the whole list.
void UserManagementScreen::_manageAllowedPlatforms(const QString &uid, const QString &email, const Json &stored)
{
    QVBoxLayout *body = nullptr;
    QDialogButtonBox *buttons = nullptr;
    QDialog *dialog = titledDialog(this, QStringLiteral("platforms_dialog"), QStringLiteral("Allowed Platforms for ") + email, body, buttons);
    QPointer<QDialog> shown(dialog);
    auto selected = std::make_shared<OrderedSet>();
    // Platforms that are stored but not offered below stay in the selection and are saved again.
    selected->values = storedList(stored);
    for (const QString &platform : kUserPlatforms) {
        auto *box = new QCheckBox(literalText(platform.toUpper()), dialog);
        box->setObjectName(QStringLiteral("platform_") + platform);
        box->setChecked(selected->values.contains(platform));
        connect(box, &QCheckBox::toggled, dialog, [selected, platform](bool on) { selected->set(platform, on); });
        body->addWidget(box);
    }
    connect(dialogButton(buttons, QStringLiteral("cancel_upper"), l10n(QStringLiteral("cancel_upper"), QStringLiteral("CANCEL")), QDialogButtonBox::RejectRole), &QPushButton::clicked, dialog,
            &QDialog::reject);
    QPushButton *save = dialogButton(buttons, QStringLiteral("save_upper"), l10n(QStringLiteral("save_upper"), QStringLiteral("SAVE")), QDialogButtonBox::AcceptRole);
    save->setDefault(true);
    connect(save, &QPushButton::clicked, this, [self = QPointer(this), shown, uid, selected] {
        // The selection is copied at the click, so the write is independent of later ticks.
        spawn([self, shown, uid, list = selected->values]() -> QCoro::Task<> {
            if (!self)
                co_return;
            Write write = [uid, list](DatabaseService &database) { return database.updateUserAllowedPlatforms(uid, list); };
            auto writing = self->writeThenTell(
                std::move(write), shown,
                l10n(QStringLiteral("updated_allowed_platforms"), QStringLiteral("Allowed platforms updated")));
            co_await writing;
        }, QStringLiteral("UserManagement.updateUserAllowedPlatforms"));
    });
    dialog->open();
}

// Runs two dialogs in a row: the first offers clearing or choosing, the second picks the day. The
// parameters are taken by value, because the card that supplied them may be rebuilt while either
// dialog is open.
QCoro::Task<void> UserManagementScreen::_pickExpiryDate(QString uid, QString email, std::optional<QDateTime> current)
{
    QPointer self(this);
    QVBoxLayout *body = nullptr;
    QDialogButtonBox *buttons = nullptr;
    QDialog *dialog = titledDialog(this, QStringLiteral("expiry_dialog"), l10n(QStringLiteral("expiry_setting_title"), QStringLiteral("Access expiry")),
                                 body, buttons);
    auto *user = new QLabel(dialog);
    user->setTextFormat(Qt::PlainText);
    user->setText(QStringLiteral("User: ") + email);
    body->addWidget(user);
    body->addWidget(AdminKit::plain(l10n(QStringLiteral("current_expiry"), QStringLiteral("Current expiry")) + QStringLiteral(": ") +
                                        (current ? current->toString(QStringLiteral("yyyy-MM-dd"))
                                                 : l10n(QStringLiteral("no_expiry"), QStringLiteral("No expiry"))),
                                    dialog, QStringLiteral("current_expiry")));
    // QDialog uses 0 for rejected and 1 for accepted, so the two own results start at 2 and cannot
    // be mistaken for them.
    constexpr int kNoExpiry = 2;
    constexpr int kChooseDate = 3;
    connect(dialogButton(buttons, QStringLiteral("cancel"), l10n(QStringLiteral("cancel"), QStringLiteral("Cancel")), QDialogButtonBox::RejectRole), &QPushButton::clicked, dialog,
            &QDialog::reject);
    QPushButton *clear = dialogButton(buttons, QStringLiteral("no_expiry_set"), l10n(QStringLiteral("no_expiry_set"), QStringLiteral("No expiry")), QDialogButtonBox::ResetRole);
    connect(clear, &QPushButton::clicked, dialog, [dialog] { dialog->done(kNoExpiry); });
    QPushButton *choose = dialogButton(buttons, QStringLiteral("choose_date"), l10n(QStringLiteral("choose_date"), QStringLiteral("Choose date")), QDialogButtonBox::AcceptRole);
    choose->setDefault(true);
    connect(choose, &QPushButton::clicked, dialog, [dialog] { dialog->done(kChooseDate); });
    // Ends with the number passed to `done()`. Cancel gives 0 and matches neither of the two
    // branches below.
    auto waiting = awaitDialog(dialog);
    const int result = co_await waiting;
    SIMTRIAL_GUARD(self);
    if (result == kNoExpiry) {
        Write write = [uid](DatabaseService &database) { return database.updateUserExpiryDate(uid, std::nullopt); };
        // No dialog is passed, because the one that asked has already closed.
        auto writing = writeThenTell(std::move(write), nullptr,
                                     l10n(QStringLiteral("clear_expiry_success"),
                                                                   QStringLiteral("Expiry cleared for {0}"), email));
        co_await writing;
        co_return;
    }
    if (result != kChooseDate)
        co_return;
    const QDate today = TimeService::instance().now().date();
    // Without a stored expiry the picker opens six days ahead, so on 1 March it shows 7 March. The
    // range allowed runs from 365 days back to 3650 days ahead.
    const QDate initial = current ? current->date() : today.addDays(6);
    auto picking = AdminKit::pickDate(this, QStringLiteral("SELECT EXPIRY DATE FOR ") + email, initial, today.addDays(-365),
                                      today.addDays(3650));
    const std::optional<QDate> day = co_await picking;
    SIMTRIAL_GUARD(self);
    // Leaving the date picker without a day changes nothing; the stored expiry stays.
    if (!day)
        co_return;
    Write write = [uid, until = AdminKit::endOfDay(*day)](DatabaseService &database) {
        return database.updateUserExpiryDate(uid, until);
    };
    auto writing = writeThenTell(std::move(write), nullptr,
                                 QStringLiteral("Updated access for ") + email + QStringLiteral(" until ") +
                                     day->toString(QStringLiteral("yyyy-MM-dd")));
    co_await writing;
}

// Asks first and deletes only on a clear yes. The right is not tested here, because
// `writeThenTell()` does so after the question, when it may have changed.
QCoro::Task<void> UserManagementScreen::_confirmDeleteUser(QString uid, QString email)
{
    QPointer self(this);
    auto asking = confirm(this, l10n(QStringLiteral("confirm_delete"), QStringLiteral("Confirm delete")),
                          QStringLiteral("Are you sure you want to delete the user records for ") + email +
                              QStringLiteral("? This will reset their access to \"pending\"."),
                          l10n(QStringLiteral("delete_upper"), QStringLiteral("DELETE")),
                          l10n(QStringLiteral("cancel_upper"), QStringLiteral("CANCEL")), true);
    const bool yes = co_await asking;
    SIMTRIAL_GUARD(self);
    if (!yes)
        co_return;
    Write remove = [uid](DatabaseService &database) { return database.deleteUser(uid); };
    auto removing = writeThenTell(std::move(remove), nullptr, QStringLiteral("Deleted database record for ") + email, false);
    co_await removing;
}

QCoro::Task<void> UserManagementScreen::_confirmDeleteAllGuests()
{
    QPointer self(this);
    auto asking = confirm(this, l10n(QStringLiteral("confirm_delete_guests"), QStringLiteral("Delete all guests?")),
                          QStringLiteral("Are you sure you want to delete all guest records from the database? This cannot be undone."),
                          l10n(QStringLiteral("delete_all_upper"), QStringLiteral("DELETE ALL")),
                          l10n(QStringLiteral("cancel_upper"), QStringLiteral("CANCEL")), true);
    // The page can vanish while the question is open, so it is checked before the clean-up is
    // started on it.
    const bool yes = co_await asking;
    SIMTRIAL_GUARD(self);
    if (yes)
        co_await _deleteAllGuests();
}

// Deletes the guest records one by one, outside `writeThenTell()`, because there are many writes
// and one message at the end. Everything the loop needs is copied to locals first, so it can run
// on without the page's members.
QCoro::Task<void> UserManagementScreen::_deleteAllGuests()
{
    QPointer self(this);
    // The guard is a child of the page and dies with it. The check below then throws, so leaving
    // the page stops the clean-up before the next deletion.
    QPointer<AdminGuard> guard(m_guard);
    auto realtime = m_realtime;
    auto database = m_database;
    const QString suffix = m_guestSuffix;
    std::optional<QString> failure;
    int count = 0;
    bool nothing = false;
    const auto refuseWithoutRights = [guard] {
        if (!guard || !guard->permits(QStringLiteral("guest clean-up")))
            throw StateError(AdminKit::notAllowedText());
    };
    try {
        // Asked once before the node is read and again before each deletion, so a right lost
        // midway stops the rest.
        refuseWithoutRights();
        if (!realtime)
            throw StateError(QStringLiteral("No realtime database"));
        // A fresh read instead of `m_users`, so the decision rests on the node's present content.
        auto reading = realtime->get(QStringLiteral("users"));
        const Json users = co_await reading;
        if (users.is_null()) {
            nothing = true;
        } else {
            if (!users.is_object())
                throw FormatError(QStringLiteral("The users node is not a map"));
            for (auto it = users.begin(); it != users.end(); ++it) {
                const Json &record = it.value();
                // One malformed record ends the run with an error. Records already deleted stay
                // deleted; the rest are left as they are.
                if (!record.is_object())
                    throw FormatError(QStringLiteral("The record %1 is not a map").arg(toQString(it.key())));
                // The plain address without the "No Email" placeholder, as the suffix test needs.
                // The role still comes from `roleOf()`, where a missing one reads as pending and
                // so not as guest.
                const QString email = record.contains("email") && !record["email"].is_null() ? textOf(record["email"]) : QString();
                if (!isGuestRecord(email, roleOf(record), suffix))
                    continue;
                refuseWithoutRights();
                auto removing = database->deleteUser(toQString(it.key()));
                co_await removing;
                ++count;
            }
        }
    } catch (...) {
        failure = AdminKit::errorText(std::current_exception());
    }
    SIMTRIAL_GUARD(self);
    // An empty node ends without any message. A map without guests is different: it reports zero
    // deleted records.
    if (nothing)
        co_return;
    if (failure) {
        m_context.showSnackBar(QStringLiteral("Error deleting guests: ") + *failure, SnackBar::Kind::Error);
        co_return;
    }
    // Stays up for eight seconds, as the result can come long after the click.
    m_context.showSnackBar(l10n(QStringLiteral("guest_delete_tip"), QStringLiteral("Deleted {0} guest records"), count),
                           SnackBar::Kind::Success, std::chrono::milliseconds(8000));
}

// Asks for an address and stores it in the record, logging each step to the console between two
// rules. Every way out prints the closing rule, so the log blocks stay separate.
QCoro::Task<void> UserManagementScreen::_repairUserEmail(QString uid)
{
    QPointer self(this);
    const QString rule(40, QLatin1Char('='));
    Console::print(rule);
    Console::print(QStringLiteral("UserManagement: 開始手動修復 Email [UID: ") + uid + QStringLiteral("]"));
    QVBoxLayout *body = nullptr;
    QDialogButtonBox *buttons = nullptr;
    QDialog *dialog = titledDialog(this, QStringLiteral("repair_email_dialog"), l10n(QStringLiteral("repair_user_email"), QStringLiteral("Repair e-mail")),
                                 body, buttons);
    body->addWidget(AdminKit::plain(l10n(QStringLiteral("record_no_email"), QStringLiteral("This record has no e-mail address.")), dialog));
    auto *field = new QLineEdit(dialog);
    field->setObjectName(QStringLiteral("repair_email_field"));
    field->setPlaceholderText(QStringLiteral("user@example.com"));
    field->setAccessibleName(QStringLiteral("Email Address"));
    body->addWidget(AdminKit::plain(QStringLiteral("Email Address"), dialog, {}, AdminKit::grey));
    body->addWidget(field);
    connect(dialogButton(buttons, QStringLiteral("cancel_upper"), l10n(QStringLiteral("cancel_upper"), QStringLiteral("CANCEL")), QDialogButtonBox::RejectRole), &QPushButton::clicked, dialog,
            &QDialog::reject);
    QPushButton *save = dialogButton(buttons, QStringLiteral("save_email_upper"), l10n(QStringLiteral("save_email_upper"), QStringLiteral("SAVE EMAIL")), QDialogButtonBox::AcceptRole);
    save->setDefault(true);
    connect(save, &QPushButton::clicked, dialog, &QDialog::accept);
    QString typed;
    // The text is taken in the callback as the dialog closes, so `field` is not touched after the
    // wait. The reference to `typed` holds, because this frame lives until the wait is over.
    auto waiting = awaitDialog(dialog, [&typed, field](int) { typed = field->text(); });
    const int result = co_await waiting;
    Console::print(QStringLiteral("使用者確認結果: ") + (result == QDialog::Accepted ? QStringLiteral("true") : QStringLiteral("null")) +
                   QStringLiteral(", 輸入內容: ") + typed);
    const QString email = typed.trimmed();
    // A cancelled dialog, an address of nothing but blanks and a page that has gone all end here.
    // The last test also makes the use of members below possible.
    if (result != QDialog::Accepted || email.isEmpty() || !self) {
        Console::print(QStringLiteral("操作已取消或輸入為空"));
        Console::print(rule);
        co_return;
    }
    Console::print(QStringLiteral("準備更新 Email: ") + email);
    auto database = m_database;
    std::optional<QString> failure;
    try {
        // Thrown inside the try block, so a missing right is logged and reported just like a
        // failed write.
        if (!m_guard->permits(QStringLiteral("e-mail repair")))
            throw StateError(AdminKit::notAllowedText());
        // Only the address field is passed to the update.
        Json fields = {{"email", toStd(email)}};
        auto writing = database->updateUserInfo(uid, fields);
        co_await writing;
        Console::print(QStringLiteral("✓ Email 更新成功"));
    } catch (...) {
        failure = AdminKit::errorText(std::current_exception());
        Console::print(QStringLiteral("✗ Email 更新失敗: ") + *failure);
    }
    Console::print(rule);
    // Checked after the log lines, which need only locals; the message bar needs the page.
    SIMTRIAL_GUARD(self);
    if (failure)
        m_context.showSnackBar(QStringLiteral("Error updating email: ") + *failure, SnackBar::Kind::Error);
    else
        m_context.showSnackBar(QStringLiteral("Email updated successfully: ") + email, SnackBar::Kind::Success);
}

// Collects an address and a uid and writes a ready-made reviewer record under that uid. It creates
// no sign-in account, which is why the steps shown ask for that first.
void UserManagementScreen::_showCreateReviewerDialog()
{
    QVBoxLayout *body = nullptr;
    QDialogButtonBox *buttons = nullptr;
    QDialog *dialog = titledDialog(this, QStringLiteral("reviewer_dialog"),
                                 l10n(QStringLiteral("create_reviewer_profile"), QStringLiteral("Create reviewer profile")), body, buttons);
    QPointer<QDialog> shown(dialog);
    auto *steps = AdminKit::plain(QStringLiteral("1. Go to Firebase Auth Console and create the Email user first.\n"
                                                 "2. Copy the UID and paste it below."),
                                  dialog, {}, AdminKit::grey);
    QFont small = steps->font();
    small.setPointSizeF(small.pointSizeF() * 0.85);
    steps->setFont(small);
    body->addWidget(steps);
    auto *emailField = new QLineEdit(dialog);
    emailField->setObjectName(QStringLiteral("reviewer_email"));
    emailField->setPlaceholderText(QStringLiteral("Reviewer Email"));
    body->addWidget(emailField);
    auto *uidField = new QLineEdit(dialog);
    uidField->setObjectName(QStringLiteral("reviewer_uid"));
    uidField->setPlaceholderText(QStringLiteral("Reviewer UID (from Auth)"));
    body->addWidget(uidField);
    connect(dialogButton(buttons, QStringLiteral("cancel"), l10n(QStringLiteral("cancel"), QStringLiteral("Cancel")), QDialogButtonBox::RejectRole), &QPushButton::clicked, dialog,
            &QDialog::reject);
    QPushButton *assign = dialogButton(buttons, QStringLiteral("assign_reviewer_power"), l10n(QStringLiteral("assign_reviewer_power"), QStringLiteral("Assign reviewer")), QDialogButtonBox::AcceptRole);
    assign->setDefault(true);
    // The fields can be captured as plain pointers: they belong to the same dialog as the button,
    // so a click cannot come after they are gone. Their text is read before the coroutine starts.
    connect(assign, &QPushButton::clicked, this, [self = QPointer(this), shown, emailField, uidField] {
        const QString email = emailField->text().trimmed();
        const QString uid = uidField->text().trimmed();
        // If either value is blank the click does nothing, and the dialog stays open for
        // completion.
        if (email.isEmpty() || uid.isEmpty())
            return;
        spawn([self, shown, email, uid]() -> QCoro::Task<> {
            if (!self)
                co_return;
            // The owner account alone creates reviewers, whatever the bar showed.
            if (!self->m_guard->isAccount(self->m_reviewerOwner)) {
                self->showError(QStringLiteral("Only the owner account can create reviewer accounts."));
                co_return;
            }
            Write write = [email, uid](DatabaseService &database) {
                // The record gets the viewer role, one platform and all four database ids from
                // `kUserDatabases`; a database added there must be added here too. The creation
                // time is a server placeholder that the database replaces when it writes, so the
                // local clock plays no part.
                Json fields = {{"email", toStd(email)},
                               {"username", "Google Reviewer"},
                               {"role", "viewer"},
                               {"group", "gl_reviewer"},
                               {"allowedPlatforms", Json::array({"android"})},
                               {"allowedDatabases", Json::array({"firebase", "mongodb", "powersync", "supabase"})},
                               {"createdAt", RealtimeDatabase::serverTimestamp()}};
                return database.updateUserInfo(uid, fields);
            };
            auto writing = self->writeThenTell(
                std::move(write), shown,
                l10n(QStringLiteral("reviewer_profile_created"), QStringLiteral("Reviewer profile created")));
            co_await writing;
        }, QStringLiteral("UserManagement.createReviewer"));
    });
    dialog->open();
}
