/*
 * Builds and runs an administrator's form for the default settings of one user role at a time. The
 * values live in a RestrictedDefaultsController: each control writes through its edit call, its
 * changed signal runs refreshDynamic, and its loaded signal runs buildForm. The order matters,
 * because buildForm makes new widgets but leaves slider positions, platform ticks, the expiry card
 * and the summary to a refreshDynamic that has to come after it. Without administrator rights the
 * page stops at a notice, so the body, the form and the buttons are never made, and later methods
 * check for that. Loads, saves, date picking and device registration are coroutines that hold the
 * screen through a QPointer, since it can be deleted while they wait.
 */
#include "screens/restricted_defaults_screen.h"
#include "controllers/restricted_defaults_controller.h"
#include "core/ui/l10n.h"

#include "core/async.h"
#include "core/console.h"
#include "core/secure_store.h"
#include "core/ui/app_context.h"
#include "core/ui/material_icons.h"
#include "core/ui/page_navigator.h"
#include "core/ui/snack_bar.h"
#include "platform/realtime_database/realtime_database.h"
#include "screens/admin_screen_kit.h"
#include "services/ad_service.h"
#include "services/admin_guard.h"
#include "services/database_service.h"
#include "services/provided_user.h"
#include "services/time_service.h"
#include "widgets/card_frame.h"

#include <QApplication>
#include <QCheckBox>
#include <QClipboard>
#include <QComboBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QPointer>
#include <QProgressBar>
#include <QPushButton>
#include <QScrollArea>
#include <QSlider>
#include <QStackedWidget>
#include <QVBoxLayout>
#include <cmath>

namespace {


// The order here is the order of the role dropdown, and a dropdown index is translated back to a
// role by its position in this list. Reordering is harmless because both directions use the same
// list, but a role left out could not be chosen and would get index -1.
const QList<UserRole> kRoles{UserRole::admin, UserRole::viewer, UserRole::pending,
                             UserRole::internalTester, UserRole::publicTester, UserRole::guest};
// One row of the Database Access card. The id is what the selected databases store, and it also
// ends the object names by which refreshDynamic finds the row's check box and icon.
struct DatabaseOption {
    QString id;
    QString name;
    QString description;
    QString icon;
};
const QList<DatabaseOption> kDatabases{
    {QStringLiteral("firebase"), QStringLiteral("FirebaseDB"), QStringLiteral("Firebase Realtime Database"), QStringLiteral("local_fire_department")},
    {QStringLiteral("mongodb"), QStringLiteral("MongoDB"), QStringLiteral("MongoDB Atlas"), QStringLiteral("dns")},
    {QStringLiteral("powersync"), QStringLiteral("PowerSyncDB (SECURE)"), QStringLiteral("PowerSync with encryption"), QStringLiteral("sync_lock")},
    {QStringLiteral("supabase"), QStringLiteral("SupaBase"), QStringLiteral("Supabase PostgreSQL"), QStringLiteral("cloud")}};
// The ids stored among the selected platforms, in the order in which the form lists them. They
// also end the check boxes' object names, and in upper case they are the visible labels.
const QStringList kPlatforms{QStringLiteral("web"), QStringLiteral("android"), QStringLiteral("ios"),
                             QStringLiteral("macos"), QStringLiteral("windows"), QStringLiteral("linux")};
const QString kNoAdId = QStringLiteral("00000000-0000-0000-0000-000000000000");
const QColor kDefaultsIndigo{0x39, 0x49, 0xab};
const QColor kTeal{0x00, 0x89, 0x7b};

// An id without its own icon gets the general devices symbol, so a platform added to kPlatforms
// still has a picture before it is listed here.
QString platformIcon(const QString &id)
{
    if (id == QLatin1String("web"))
        return QStringLiteral("language");
    if (id == QLatin1String("android"))
        return QStringLiteral("phone_android");
    if (id == QLatin1String("ios"))
        return QStringLiteral("phone_iphone");
    if (id == QLatin1String("macos"))
        return QStringLiteral("desktop_mac");
    if (id == QLatin1String("windows"))
        return QStringLiteral("desktop_windows");
    if (id == QLatin1String("linux"))
        return QStringLiteral("computer");
    return QStringLiteral("devices");
}

// An id that is not in kDatabases comes back unchanged, so the summary card still shows a stored
// database that the form has no row for.
QString databaseName(const QString &id)
{
    for (const DatabaseOption &option : kDatabases)
        if (option.id == id)
            return option.name;
    return id;
}

// The subtitle is named by subtitleKey, its translation key, so that it follows a language change.
QCheckBox *switchWithSubtitle(QWidget *parent, QVBoxLayout *layout, const QString &name, const QString &icon, const QString &title,
                              const QString &subtitle, const QString &subtitleKey = {})
{
    auto *row = new QHBoxLayout;
    row->setSpacing(10);
    if (!icon.isEmpty())
        row->addWidget(MaterialIcons::label(icon, AdminKit::grey, 20, parent), 0, Qt::AlignTop);
    auto *texts = new QVBoxLayout;
    texts->setSpacing(2);
    auto *box = new QCheckBox(literalText(title), parent);
    box->setObjectName(name);
    texts->addWidget(box);
    // Without a translation key the hint is named after the switch, so "shake_enabled" gets a hint
    // called "shake_enabled_hint". With a key the hint takes that key as its name.
    auto *hint = AdminKit::plain(subtitle, parent, subtitleKey.isEmpty() ? name + QStringLiteral("_hint") : subtitleKey, AdminKit::grey);
    // The left margin sets the hint in under the switch's text rather than under its tick box; the
    // database rows use the same 22 pixels.
    hint->setContentsMargins(22, 0, 0, 0);
    texts->addWidget(hint);
    row->addLayout(texts, 1);
    layout->addLayout(row);
    return box;
}

} // namespace

// These names go into the dropdown and into the form's headings and notice. The switch has no
// default branch, so a compiler that checks enum switches can point out a role added later; a
// value outside the enum falls through to an empty string.
QString RestrictedDefaultsScreen::_getRoleDisplayName(UserRole role)
{
    switch (role) {
    case UserRole::admin:
        return QStringLiteral("Admin");
    case UserRole::viewer:
        return QStringLiteral("Viewer (Authorized)");
    case UserRole::pending:
        return QStringLiteral("Pending (Restricted)");
    case UserRole::internalTester:
        return QStringLiteral("Internal Tester");
    case UserRole::publicTester:
        return QStringLiteral("Public Tester");
    case UserRole::guest:
        return QStringLiteral("Guest");
    }
    return QString();
}

bool RestrictedDefaultsScreen::_setEquals(const QStringList &a, const QStringList &b)
{
    return RestrictedDefaultsController::setEquals(a, b);
}

// Takes the current time as an argument, so the result depends on its inputs alone. No expiry
// gives an empty text.
QString RestrictedDefaultsScreen::remainingDaysText(const std::optional<QDateTime> &expiry, const QDateTime &now)
{
    if (!expiry)
        return QString();
    // Integer division drops the fraction toward zero. An expiry 60 hours ahead gives 2 and "2
    // days remaining", one 60 hours past gives -2 and "Expired 2 days ago", and anything under 24
    // hours on either side gives 0, the "today" case.
    const qint64 days = (expiry->toMSecsSinceEpoch() - now.toMSecsSinceEpoch()) / (24LL * 3600 * 1000);
    if (days < 0)
        return QStringLiteral("Expired %1 days ago").arg(-days);
    if (days == 0)
        return QStringLiteral("Expires today");
    return QStringLiteral("%1 days remaining").arg(days);
}

RestrictedDefaultsScreen::RestrictedDefaultsScreen(AppContext &context, QWidget *parent)
    : QWidget(parent), m_context(context), m_guard(new AdminGuard(context, this))
{
    setObjectName(QStringLiteral("restricted_defaults_screen"));
    // The controller is connected before the page is built and the first load starts, so no signal
    // of that load can be missed. It is a child of the screen and is deleted with it.
    m_defaults = new RestrictedDefaultsController(this);
    connect(m_defaults, &RestrictedDefaultsController::changed, this, &RestrictedDefaultsScreen::refreshDynamic);
    connect(m_defaults, &RestrictedDefaultsController::loaded, this, &RestrictedDefaultsScreen::buildForm);
    buildPage();
    // Without rights no load is started, as buildPage has then made no body to show one in.
    if (m_guard->allowed())
        startLoad();
}

RestrictedDefaultsScreen::~RestrictedDefaultsScreen() = default;

void RestrictedDefaultsScreen::buildPage()
{
    auto *page = new QVBoxLayout(this);
    page->setContentsMargins(0, 0, 0, 0);
    page->setSpacing(0);
    // titleBar hands the bar's layout back through this pointer, and the save button is added to
    // it further down, so the call has to come first.
    QHBoxLayout *bar = nullptr;
    QWidget *titleBar = AdminKit::titleBar(this, QStringLiteral("restricted_defaults_bar"),
                                           l10n(QStringLiteral("restricted_defaults"), QStringLiteral("Restricted defaults")), bar, QStringLiteral("restricted_defaults"));
    page->addWidget(titleBar);
    // A load under way no longer applies.
    AdminKit::followRights(this, m_guard, titleBar, [this] { m_defaults->abandonLoads(); });
    // Leaving here means the save buttons, the dropdown and the body are not created.
    // refreshDynamic, placeFloatingSave and selectRole each test their own pointer or the rights
    // before they go on.
    if (!m_guard->allowed()) {
        page->addWidget(AdminKit::notAllowed(this), 1);
        return;
    }
    m_saveAction = AdminKit::barAction(this, QStringLiteral("save_action"), QStringLiteral("save"), QStringLiteral("SAVE"));
    connect(m_saveAction, &QPushButton::clicked, this, &RestrictedDefaultsScreen::startSave);
    bar->addWidget(m_saveAction);

    auto *roleRow = new QWidget(this);
    roleRow->setObjectName(QStringLiteral("role_row"));
    roleRow->setAttribute(Qt::WA_StyledBackground);
    auto *roleLayout = new QHBoxLayout(roleRow);
    roleLayout->setContentsMargins(16, 6, 16, 8);
    m_roleDropdown = new QComboBox(roleRow);
    m_roleDropdown->setObjectName(QStringLiteral("role_dropdown"));
    m_roleDropdown->setAccessibleName(QStringLiteral("Role"));
    for (UserRole role : kRoles)
        m_roleDropdown->addItem(_getRoleDisplayName(role), int(role));
    m_roleDropdown->setCurrentIndex(int(kRoles.indexOf(selectedRole())));
    // The activated signal comes from a choice by the user and not from setCurrentIndex, so
    // selectRole can set the dropdown without calling itself again. An index outside the list
    // would fall back to the pending role.
    connect(m_roleDropdown, &QComboBox::activated, this, [this](int index) { selectRole(kRoles.value(index, UserRole::pending)); });
    roleLayout->addWidget(m_roleDropdown, 1);
    page->addWidget(roleRow);

    // refreshDynamic picks the pages of this stack by number: 0 is the spinner, 1 the load error
    // with its retry button, 2 the form. The order of the three addWidget calls below must
    // therefore stay as it is.
    m_body = new QStackedWidget(this);
    auto *loading = new QWidget(m_body);
    auto *loadingLayout = new QVBoxLayout(loading);
    auto *spinner = new QProgressBar(loading);
    spinner->setObjectName(QStringLiteral("defaults_loading"));
    // Equal minimum and maximum make Qt show a busy bar without a percentage, as the length of a
    // load is not known.
    spinner->setRange(0, 0);
    spinner->setMaximumWidth(200);
    loadingLayout->addStretch();
    loadingLayout->addWidget(spinner, 0, Qt::AlignHCenter);
    loadingLayout->addStretch();
    m_body->addWidget(loading);

    auto *failed = new QWidget(m_body);
    auto *failedLayout = new QVBoxLayout(failed);
    failedLayout->addStretch();
    m_loadErrorLabel = AdminKit::plain(QString(), failed, QStringLiteral("defaults_load_error"), AdminKit::red);
    m_loadErrorLabel->setAlignment(Qt::AlignCenter);
    failedLayout->addWidget(m_loadErrorLabel);
    auto *retry = new QPushButton(literalText(l10n(QStringLiteral("retry"), QStringLiteral("Retry"))), failed);
    retry->setObjectName(QStringLiteral("retry"));
    connect(retry, &QPushButton::clicked, this, &RestrictedDefaultsScreen::startLoad);
    failedLayout->addWidget(retry, 0, Qt::AlignHCenter);
    failedLayout->addStretch();
    m_body->addWidget(failed);

    // The scroll area starts empty; buildForm puts a new form into it when a load has finished.
    m_formScroll = new QScrollArea(m_body);
    m_formScroll->setObjectName(QStringLiteral("defaults_form"));
    m_formScroll->setWidgetResizable(true);
    m_formScroll->setFrameShape(QFrame::NoFrame);
    m_body->addWidget(m_formScroll);
    page->addWidget(m_body, 1);

    // This button belongs to no layout. It is a direct child of the screen so that it can float
    // over the scrolling form, and placeFloatingSave has to position it by hand.
    m_floatingSave = new QPushButton(MaterialIcons::icon(QStringLiteral("save"), Qt::white, 20), QStringLiteral("Save Defaults"), this);
    m_floatingSave->setObjectName(QStringLiteral("save_defaults"));
    connect(m_floatingSave, &QPushButton::clicked, this, &RestrictedDefaultsScreen::startSave);
    // Brings the stack page and the save buttons into line with the controller at once, so that
    // the buttons do not show before there is something to save.
    refreshDynamic();
}

void RestrictedDefaultsScreen::resizeEvent(QResizeEvent *event)
{
    QWidget::resizeEvent(event);
    placeFloatingSave();
}

// Keeps the button 24 pixels from the right and bottom edges. On a screen of 1000 by 700 a button
// of 140 by 40 goes to x = 1000 - 140 - 24 = 836 and y = 700 - 40 - 24 = 636. It must run after a
// resize and after a text change, because both alter the result.
void RestrictedDefaultsScreen::placeFloatingSave()
{
    if (!m_floatingSave)
        return;
    m_floatingSave->adjustSize();
    m_floatingSave->move(width() - m_floatingSave->width() - 24, height() - m_floatingSave->height() - 24);
    // The button overlaps the body, so it is lifted above its sibling widgets; otherwise the form
    // could cover it.
    m_floatingSave->raise();
}

// Can be called by code as well as by the dropdown, which is why it checks the rights itself and
// moves the dropdown to match. The controller gets the role before the load starts, so the load is
// for the new role.
void RestrictedDefaultsScreen::selectRole(UserRole role)
{
    if (!m_guard->allowed())
        return;
    m_defaults->selectRole(role);
    if (m_roleDropdown)
        m_roleDropdown->setCurrentIndex(int(kRoles.indexOf(role)));
    // Unsaved edits of the previous role are dropped.
    startLoad();
}

// Runs the load without anyone waiting for it; the constructor, the retry button and a role change
// all start here. The lambda holds a QPointer and tests it first, so nothing is called on a screen
// that is already gone.
void RestrictedDefaultsScreen::startLoad()
{
    spawn([self = QPointer(this)]() -> QCoro::Task<> {
        if (self)
            co_await self->_loadDefaults();
    }, QStringLiteral("RestrictedDefaults._loadDefaults"));
}

void RestrictedDefaultsScreen::startSave()
{
    // Both save buttons end up here. The test stops a second save while one is running, a save of
    // values that a load is about to replace, and a save without changes, whatever state the
    // buttons are in.
    if (isSaving() || isLoading() || !hasChanges())
        return;
    spawn([self = QPointer(this)]() -> QCoro::Task<> {
        if (self)
            co_await self->_saveDefaults();
    }, QStringLiteral("RestrictedDefaults._saveDefaults"));
}

// Nothing is returned to the caller. The outcome reaches the screen through the controller's
// signals and loadError(), which refreshDynamic reads.
QCoro::Task<void> RestrictedDefaultsScreen::_loadDefaults()
{
    co_await m_defaults->load();
}

// The awaited result is a failure text, or nothing when the save succeeded, and it decides which
// message is shown. The rights are tested inside the callback given to the controller, not before
// the call, so that the controller can ask at the time it saves.
QCoro::Task<void> RestrictedDefaultsScreen::_saveDefaults()
{
    QPointer self(this);
    // A named task: GCC 12 destroys a temporary argument of an awaited call twice.
    auto saving = m_defaults->save([guard = QPointer<AdminGuard>(m_guard)] {
        // The guard is a child of the screen and can be deleted with it while the save is under
        // way. A vanished guard counts as a refusal, and the exception carries the usual "not
        // allowed" text.
        if (!guard || !guard->permits(QStringLiteral("role defaults save")))
            throw StateError(AdminKit::notAllowedText());
    });
    const std::optional<QString> failure = co_await saving;
    // The screen may have been deleted during the wait, in which case self is null. This has to
    // stand before m_context, the first member used after the wait.
    SIMTRIAL_GUARD(self);
    if (failure)
        m_context.showSnackBar(QStringLiteral("Error saving defaults: ") + *failure, SnackBar::Kind::Error);
    else
        m_context.showSnackBar(l10n(QStringLiteral("global_defaults_saved"), QStringLiteral("Defaults saved")), SnackBar::Kind::Success);
}

void RestrictedDefaultsScreen::_checkChanges() { m_defaults->checkChanges(); }

// Without an expiry date nothing is expired. The comparison uses the exact moment, whereas the
// remaining-days text counts whole days, so in the last 24 hours before and the first 24 hours
// after expiry the text is the same and only the colour in fillExpiry differs.
bool RestrictedDefaultsScreen::_isExpired() const
{
    return edited().expiryDate && *edited().expiryDate < TimeService::instance().now();
}

QString RestrictedDefaultsScreen::_getRemainingDays() const
{
    return remainingDaysText(edited().expiryDate, TimeService::instance().now());
}

void RestrictedDefaultsScreen::_clearExpiryDate()
{
    m_defaults->edit([](Values &v) { v.expiryDate.reset(); });
}

QCoro::Task<void> RestrictedDefaultsScreen::_pickExpiryDate()
{
    QPointer self(this);
    const QDateTime now = TimeService::instance().now();
    const QDate today = now.date();
    // With no date set the picker opens 30 days ahead, as 30 x 86400 = 2592000 seconds. The
    // selectable range runs from today to 3650 days ahead, which is 315360000 seconds. The clock
    // is read once, so all three dates come from the same moment.
    const QDate initial = edited().expiryDate ? edited().expiryDate->date() : now.addSecs(2592000).date();
    auto picking = AdminKit::pickDate(this, QStringLiteral("SELECT EXPIRY DATE FOR ALL %1 USERS").arg(_getRoleDisplayName(selectedRole()).toUpper()),
                                      initial, today, now.addSecs(315360000).date());
    const std::optional<QDate> day = co_await picking;
    SIMTRIAL_GUARD(self);
    // A picker closed without a choice leaves the stored expiry as it was.
    if (!day)
        co_return;
    m_defaults->edit([end = AdminKit::endOfDay(*day)](Values &v) { v.expiryDate = end; });
}

// Registers this device's advertising id as a test device, has the ad service update its own list,
// then reads the whole device list back to show it. The steps run in this order so that both the
// ad service and the list on screen can include the new entry.
QCoro::Task<void> RestrictedDefaultsScreen::registerThisDevice()
{
    QPointer self(this);
    const auto user = m_context.get<ProvidedUser>();
    // Stays the label when no signed-in user is available; otherwise the label is made from the
    // user's e-mail address.
    QString label = QStringLiteral("Admin (Manual)");
    if (user && user->value() && *user->value())
        label = (*user->value())->account.email.value_or(QString()) + QStringLiteral(" (admin)");
    const QString id = m_defaults->deviceAdvertisingId().value_or(QString());
    // The failure is kept as text, so the catch block only records it and the message is shown in
    // one place, after the check that the screen still exists.
    std::optional<QString> failure;
    Json devices;
    try {
        // Asked before anything is written. A refusal is thrown so that it takes the same path as
        // a database error and ends in the same kind of message.
        if (!m_guard->permits(QStringLiteral("test device registration")))
            throw StateError(AdminKit::notAllowedText());
        // From here to the end of the try block only locals and shared services are used, no
        // member of the screen, because the screen may be deleted during any of the three waits.
        // Code added between them must keep to this or check self first.
        DatabaseService database;
        auto registering = database.registerTestDevice(id, label);
        co_await registering;
        auto updating = AdService::instance().updateTestDevices();
        co_await updating;
        auto realtime = DatabaseService::defaultDatabase();
        if (!realtime)
            throw StateError(QStringLiteral("No realtime database"));
        auto reading = realtime->get(QStringLiteral("systemConfig/testDevices"));
        devices = co_await reading;
    } catch (...) {
        failure = AdminKit::errorText(std::current_exception());
    }
    SIMTRIAL_GUARD(self);
    if (failure) {
        m_context.showSnackBar(QStringLiteral("註冊失敗: ") + *failure, SnackBar::Kind::Error);
        co_return;
    }
    // If the answer is not an object, the list read earlier stays in place instead of being
    // replaced by something that cannot be listed.
    if (devices.is_object())
        m_defaults->setTestDevices(devices);
    // refreshDynamic does not touch the device card, so a new list has to be drawn from here.
    fillDevices();
    m_context.showSnackBar(QStringLiteral("註冊並套用測試裝置成功！"), SnackBar::Kind::Success, std::chrono::milliseconds(4000));
}

// Brings what is on screen into line with the controller after each change. It updates controls
// that something else can alter: platform ticks by Select all and Clear all, sliders by Restore
// Defaults. The source dropdowns and the other switches get their state in buildForm only, so an
// edit that changes their fields from elsewhere would not show until the next load.
void RestrictedDefaultsScreen::refreshDynamic()
{
    if (!m_body)
        return;
    // Loading comes before an error, so a retry shows the spinner at once even if the last error
    // is still set.
    m_body->setCurrentIndex(isLoading() ? 0 : (loadError() ? 1 : 2));
    if (loadError())
        m_loadErrorLabel->setText(QStringLiteral("Error loading defaults: ") + *loadError());
    // No save is offered while a load runs.
    const bool offerSave = hasChanges() && !isLoading() && !loadError() && m_guard->allowed();
    for (QPushButton *button : {m_saveAction, m_floatingSave}) {
        // Visibility follows whether there is something to save, while a running save only
        // disables the buttons. They can therefore stay in view with the text "Saving...".
        button->setVisible(offerSave);
        button->setEnabled(!isSaving());
    }
    m_saveAction->setText(isSaving() ? QStringLiteral("Saving...") : QStringLiteral("SAVE"));
    m_floatingSave->setText(isSaving() ? QStringLiteral("Saving...") : QStringLiteral("Save Defaults"));
    // The new text changes the button's width, so its position is worked out again; otherwise it
    // would no longer keep its distance from the right edge.
    placeFloatingSave();
    // Before the first load there is no form, and during a load the one in the scroll area is
    // about to be replaced, so there is nothing worth updating.
    if (!m_form || isLoading())
        return;
    for (const DatabaseOption &option : kDatabases) {
        const bool on = edited().selectedDatabases.contains(option.id);
        // The controls are found by object name instead of through stored pointers, so nothing
        // here can point into a form that has been replaced. The names must match those given in
        // buildForm; a control that is not found is skipped.
        if (auto *box = m_form->findChild<QCheckBox *>(QStringLiteral("database_") + option.id)) {
            QFont font = box->font();
            font.setBold(on);
            box->setFont(font);
        }
        if (auto *icon = m_form->findChild<QLabel *>(QStringLiteral("database_icon_") + option.id))
            icon->setPixmap(MaterialIcons::pixmap(option.icon, on ? AdminKit::blue : AdminKit::grey, 22, icon->devicePixelRatioF()));
    }
    for (const QString &platform : kPlatforms) {
        if (auto *box = m_form->findChild<QCheckBox *>(QStringLiteral("platform_") + platform)) {
            // Without the blocker, setChecked would emit toggled and start another edit from
            // within the redraw.
            const QSignalBlocker block(box);
            box->setChecked(edited().selectedPlatforms.contains(platform));
            QFont font = box->font();
            font.setBold(box->isChecked());
            box->setFont(font);
        }
    }
    const std::pair<const char *, double> sliders[] = {{"android_watermark", edited().androidOpacity},
                                                        {"ios_watermark", edited().iosOpacity},
                                                        {"web_watermark", edited().webOpacity},
                                                        {"desktop_watermark", edited().desktopOpacity}};
    for (const auto &[name, value] : sliders) {
        if (auto *slider = m_form->findChild<QSlider *>(QString::fromLatin1(name))) {
            const QSignalBlocker block(slider);
            // Opacity 0 to 1 becomes a position from 0 to 20, in steps of 5 percent. A stored 0.33
            // gives 6.6 and position 7, which stands for 0.35; the blocker above keeps that
            // rounding from being written back over 0.33. NaN is replaced first, since clamp would
            // pass it through and rounding it has no defined result.
            slider->setValue(int(std::lround(std::clamp(std::isnan(value) ? 0.0 : value, 0.0, 1.0) * 20)));
        }
        // The label is worked out from the stored value, not from the slider, so 0.33 reads 33%
        // beside a slider at its 35 percent position. Infinite and NaN values show 0%, because
        // converting them to an integer is undefined.
        if (auto *label = m_form->findChild<QLabel *>(QString::fromLatin1(name) + QStringLiteral("_value")))
            label->setText(QString::number(std::isfinite(value) ? qint64(std::trunc(value * 100)) : 0) + QLatin1Char('%'));
    }
    fillExpiry();
    fillSummary();
}

// The field is passed as a pointer to a member of Values, so one function serves both provider
// dropdowns, reading the current id and writing the chosen one through the same argument.
QWidget *RestrictedDefaultsScreen::_buildSourceDropdown(QWidget *parent, const QString &name, const QString &label,
                                                        const QString &description, const QList<std::pair<QString, QString>> &options,
                                                        QString Values::*field)
{
    auto *box = new QWidget(parent);
    auto *row = new QHBoxLayout(box);
    row->setContentsMargins(0, 4, 0, 4);
    auto *texts = new QVBoxLayout;
    texts->addWidget(AdminKit::plain(label, box, {}, AdminKit::text, true));
    texts->addWidget(AdminKit::plain(description, box, {}, AdminKit::grey));
    row->addLayout(texts, 1);
    auto *combo = new QComboBox(box);
    combo->setObjectName(name);
    combo->setAccessibleName(label);
    for (const auto &[id, text] : options)
        combo->addItem(text, id);
    // A stored id that is none of the options is shown as it is and kept.
    const QString current = edited().*field;
    int index = combo->findData(current);
    // If, say, "mongodb" is stored for the settings provider, whose options are Firebase and
    // Supabase, findData returns -1 and the id is added as a third entry with index 2. Without it
    // the box would show a provider that is not the stored one.
    if (index < 0) {
        combo->addItem(current, current);
        index = combo->count() - 1;
    }
    combo->setCurrentIndex(index);
    // Only a choice by the user edits the value; selecting the current entry above does not emit
    // activated.
    connect(combo, &QComboBox::activated, this, [this, combo, field](int i) {
        m_defaults->edit([&](Values &v) {
            v.*field = combo->itemData(i).toString();
        });
    });
    row->addWidget(combo);
    return box;
}

QWidget *RestrictedDefaultsScreen::_buildWatermarkSlider(QWidget *parent, const QString &name, const QString &label, double Values::*field)
{
    auto *box = new QWidget(parent);
    auto *layout = new QVBoxLayout(box);
    layout->setContentsMargins(0, 2, 0, 2);
    auto *top = new QHBoxLayout;
    top->addWidget(AdminKit::plain(label, box), 1);
    // The percentage label is named after the slider with "_value" added, which is how
    // refreshDynamic finds the pair. It stays empty until that runs.
    auto *value = AdminKit::plain(QString(), box, name + QStringLiteral("_value"), AdminKit::blue, true);
    value->setWordWrap(false);
    top->addWidget(value);
    layout->addLayout(top);
    auto *slider = new QSlider(Qt::Horizontal, box);
    slider->setObjectName(name);
    slider->setAccessibleName(label);
    // Range and page step are set before the signal is connected, so building the slider causes no
    // edit. With a page step of 1, a click beside the handle moves it by 5 percent; Qt's default
    // of 10 would jump half the range.
    slider->setRange(0, 20);
    slider->setPageStep(1);
    connect(slider, &QSlider::valueChanged, this, [this, field](int position) {
        m_defaults->edit([&](Values &v) {
            // The reverse of the conversion in refreshDynamic: position 7 gives 7 / 20.0 = 0.35.
            // The divisor must match the range of 20 on both sides and has to be a floating-point
            // number, or the result would be cut to 0 or 1.
            v.*field = position / 20.0;
        });
    });
    layout->addWidget(slider);
    return box;
}

// Makes the whole form anew after each load. The role's name is written into the headings and the
// notice here, so a change of role relies on this rebuild to correct them. The host layouts for
// expiry, devices and summary are pointed at the new form along the way, and the old form is
// removed only at the end.
void RestrictedDefaultsScreen::buildForm()
{
    const QString role = _getRoleDisplayName(selectedRole());
    auto *form = new QWidget;
    form->setObjectName(QStringLiteral("defaults_form_content"));
    auto *outer = new QHBoxLayout(form);
    outer->setContentsMargins(16, 12, 16, 12);
    auto *column = new QWidget(form);
    column->setMaximumWidth(860);
    auto *layout = new QVBoxLayout(column);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(8);
    column->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Preferred);
    // The column takes nearly all the width up to its maximum of 860 pixels, after which the two
    // stretches share the rest and centre it. At 1100 pixels, 1068 remain inside the margins,
    // leaving about 104 on each side.
    outer->addStretch(1);
    outer->addWidget(column, 100);
    outer->addStretch(1);

    // Each call of AdminKit::card sets this pointer to the inner layout of the card it makes.
    // Whatever is added to box goes into the most recent card, so moving a card call also moves
    // the rows that follow it.
    QVBoxLayout *box = nullptr;
    CardFrame *notice = AdminKit::card(column, box);
    notice->setLook(QColor(0xe8, 0xf0, 0xfe), QColor(0x1a, 0x73, 0xe8), 1, 10);
    auto *noticeRow = new QHBoxLayout;
    noticeRow->addWidget(MaterialIcons::label(QStringLiteral("info"), AdminKit::blue, 22, notice), 0, Qt::AlignTop);
    noticeRow->addWidget(AdminKit::plain(QStringLiteral("These settings apply to ALL %1 users as defaults. Individual user settings will take "
                                                        "priority over these defaults.").arg(role),
                                         notice, QStringLiteral("defaults_notice")),
                         1);
    box->addLayout(noticeRow);
    layout->addWidget(notice);

    layout->addWidget(AdminKit::sectionHeader(column, QStringLiteral("Global System Configuration"),
                                              QStringLiteral("Control which services drive the app in real-time"), QStringLiteral("public"),
                                              kDefaultsIndigo));
    CardFrame *global = AdminKit::card(column, box);
    box->addWidget(_buildSourceDropdown(global, QStringLiteral("active_settings_provider"), QStringLiteral("Active Settings Provider"),
                                        QStringLiteral("Where should App fetch default configs?"),
                                        {{QStringLiteral("firebase"), QStringLiteral("Firebase RTDB")},
                                         {QStringLiteral("supabase"), QStringLiteral("Supabase (Production)")}},
                                        &Values::activeSettingsProvider));
    box->addWidget(_buildSourceDropdown(global, QStringLiteral("active_question_provider"), QStringLiteral("Active Question Provider"),
                                        QStringLiteral("Where do exam questions come from?"),
                                        {{QStringLiteral("firebase"), QStringLiteral("Firebase")},
                                         {QStringLiteral("mongodb"), QStringLiteral("MongoDB")},
                                         {QStringLiteral("supabase"), QStringLiteral("Supabase")},
                                         {QStringLiteral("powersync"), QStringLiteral("PowerSync (Offline)")}},
                                        &Values::activeQuestionProvider));
    QCheckBox *testAds = switchWithSubtitle(global, box, QStringLiteral("allow_global_test_ads"), QStringLiteral("ads_click"),
                                            l10n(QStringLiteral("allow_global_test_ads"), QStringLiteral("Global test ads")),
                                            l10n(QStringLiteral("test_ads_info"), QStringLiteral("Every device gets test advertising units")),
                                            QStringLiteral("test_ads_info"));
    // The state is set before the signal is connected, here and for the other switches, so filling
    // in a loaded value is not taken for an edit by the user.
    testAds->setChecked(edited().isTestModeGlobal);
    connect(testAds, &QCheckBox::toggled, this, [this](bool on) {
        // The inner lambda borrows its surroundings by reference, as the other edits in this form
        // do. It is valid only while this handler runs, so edit has to call it before returning
        // and must not keep it.
        m_defaults->edit([&](Values &v) {
            v.isTestModeGlobal = on;
        });
    });
    layout->addWidget(global);

    // Created without a parent and handed to the section header below, which places it beside the
    // heading.
    auto *restore = new QPushButton(QStringLiteral("Restore Defaults"));
    restore->setObjectName(QStringLiteral("restore_watermark_defaults"));
    restore->setFlat(true);
    connect(restore, &QPushButton::clicked, this, [this] {
        // All four opacities change in one edit, so the form goes from the old set to the new one
        // in a single step. The values fall on slider positions: 0.25 is 5, 0.15 is 3 and 0.2 is
        // 4. They remain unsaved until a save button is pressed, as the message says.
        m_defaults->edit([&](Values &v) {
            v.androidOpacity = 0.25;
            v.iosOpacity = 0.25;
            v.webOpacity = 0.15;
            v.desktopOpacity = 0.2;
        });
        m_context.showSnackBar(QStringLiteral("Watermark opacities reset to default values. Don't forget to Save."), SnackBar::Kind::Info,
                               std::chrono::milliseconds(2000));
    });
    layout->addWidget(AdminKit::sectionHeader(column, QStringLiteral("%1 Watermark Opacities").arg(role),
                                              QStringLiteral("Control dynamic screenshot watermark strength per platform"),
                                              QStringLiteral("branding_watermark"), kTeal, restore));
    CardFrame *watermark = AdminKit::card(column, box);
    box->addWidget(_buildWatermarkSlider(watermark, QStringLiteral("android_watermark"), QStringLiteral("Android Watermark"), &Values::androidOpacity));
    box->addWidget(_buildWatermarkSlider(watermark, QStringLiteral("ios_watermark"), QStringLiteral("iOS Watermark"), &Values::iosOpacity));
    box->addWidget(_buildWatermarkSlider(watermark, QStringLiteral("web_watermark"), QStringLiteral("Web / PWA Watermark"), &Values::webOpacity));
    box->addWidget(_buildWatermarkSlider(watermark, QStringLiteral("desktop_watermark"), QStringLiteral("Desktop (Win/Mac/Linux) Watermark"),
                                         &Values::desktopOpacity));
    layout->addWidget(watermark);

    layout->addWidget(AdminKit::sectionHeader(column, QStringLiteral("Database Access"),
                                              QStringLiteral("Select which databases %1 users can access by default").arg(role),
                                              QStringLiteral("storage"), AdminKit::blue));
    CardFrame *databases = AdminKit::card(column, box);
    for (const DatabaseOption &option : kDatabases) {
        auto *row = new QHBoxLayout;
        // The tick is set here once, and afterwards the box holds its own state; refreshDynamic
        // only adjusts its weight and the icon's colour.
        const bool on = edited().selectedDatabases.contains(option.id);
        QLabel *icon = MaterialIcons::label(option.icon, on ? AdminKit::blue : AdminKit::grey, 22, databases);
        icon->setObjectName(QStringLiteral("database_icon_") + option.id);
        row->addWidget(icon, 0, Qt::AlignTop);
        auto *texts = new QVBoxLayout;
        texts->setSpacing(0);
        auto *check = new QCheckBox(literalText(option.name), databases);
        check->setObjectName(QStringLiteral("database_") + option.id);
        check->setChecked(on);
        connect(check, &QCheckBox::toggled, this, [this, id = option.id](bool ticked) {
            m_defaults->edit([&](Values &v) {
                // The selection is a list used as a set. removeAll takes out repeated entries too,
                // so an id stored twice is gone after one untick.
                if (ticked)
                    RestrictedDefaultsController::addToSet(v.selectedDatabases, id);
                else
                    v.selectedDatabases.removeAll(id);
            });
        });
        texts->addWidget(check);
        auto *hint = AdminKit::plain(option.description, databases, {}, AdminKit::grey);
        hint->setContentsMargins(22, 0, 0, 0);
        texts->addWidget(hint);
        row->addLayout(texts, 1);
        box->addLayout(row);
    }
    box->addWidget(WidgetText::divider(QColor(0xd0, 0xd7, 0xde), databases));
    QCheckBox *bio = switchWithSubtitle(databases, box, QStringLiteral("require_biometric"), QStringLiteral("fingerprint"),
                                        l10n(QStringLiteral("require_biometric"), QStringLiteral("Require biometric")),
                                        l10n(QStringLiteral("only_powersync"), QStringLiteral("Only for the PowerSync database")),
                                            QStringLiteral("only_powersync"));
    bio->setChecked(edited().requireBioAuth);
    connect(bio, &QCheckBox::toggled, this, [this](bool on) {
        m_defaults->edit([&](Values &v) {
            v.requireBioAuth = on;
        });
    });
    QCheckBox *discussion = switchWithSubtitle(databases, box, QStringLiteral("discussion_access"), QStringLiteral("forum"),
                                               l10n(QStringLiteral("discussion_access"), QStringLiteral("Discussion access")),
                                               l10n(QStringLiteral("allow_access_discussions"), QStringLiteral("Allow access to discussions")),
                                            QStringLiteral("allow_access_discussions"));
    discussion->setChecked(edited().allowDiscussion);
    connect(discussion, &QCheckBox::toggled, this, [this](bool on) {
        m_defaults->edit([&](Values &v) {
            v.allowDiscussion = on;
        });
    });
    layout->addWidget(databases);

    layout->addWidget(AdminKit::sectionHeader(column, QStringLiteral("Expiry Date"),
                                              QStringLiteral("Set a default expiry date for %1 users").arg(role), QStringLiteral("event"),
                                              AdminKit::orange));
    CardFrame *expiry = AdminKit::card(column, box);
    expiry->setObjectName(QStringLiteral("expiry_card"));
    // Only the empty card is made here. fillExpiry fills this layout on each refresh, because its
    // text and buttons depend on whether a date is set.
    m_expiryHost = box;
    layout->addWidget(expiry);

    layout->addWidget(AdminKit::sectionHeader(column, QStringLiteral("Allowed Platforms"),
                                              QStringLiteral("Select which platforms %1 users can access by default").arg(role),
                                              QStringLiteral("devices"), AdminKit::purple));
    CardFrame *platforms = AdminKit::card(column, box);
    auto *platformButtons = new QHBoxLayout;
    auto *all = new QPushButton(literalText(l10n(QStringLiteral("select_all"), QStringLiteral("Select all"))), platforms);
    all->setObjectName(QStringLiteral("select_all"));
    connect(all, &QPushButton::clicked, this, [this] {
        // Goes through the known platforms and adds them to what is there, so a stored id without
        // a row stays selected. Clear all empties the list completely, such ids included.
        m_defaults->edit([&](Values &v) {
            for (const QString &platform : kPlatforms)
                RestrictedDefaultsController::addToSet(v.selectedPlatforms, platform);
        });
    });
    auto *none = new QPushButton(literalText(l10n(QStringLiteral("clear_all"), QStringLiteral("Clear all"))), platforms);
    none->setObjectName(QStringLiteral("clear_all"));
    connect(none, &QPushButton::clicked, this, [this] {
        m_defaults->edit([&](Values &v) {
            v.selectedPlatforms.clear();
        });
    });
    platformButtons->addWidget(all);
    platformButtons->addWidget(none);
    platformButtons->addStretch();
    box->addLayout(platformButtons);
    for (const QString &platform : kPlatforms) {
        auto *row = new QHBoxLayout;
        row->addWidget(MaterialIcons::label(platformIcon(platform), AdminKit::grey, 20, platforms));
        auto *check = new QCheckBox(literalText(platform.toUpper()), platforms);
        check->setObjectName(QStringLiteral("platform_") + platform);
        // These boxes get no initial tick here; refreshDynamic sets it with signals blocked.
        connect(check, &QCheckBox::toggled, this, [this, platform](bool ticked) {
            m_defaults->edit([&](Values &v) {
                if (ticked)
                    RestrictedDefaultsController::addToSet(v.selectedPlatforms, platform);
                else
                    v.selectedPlatforms.removeAll(platform);
            });
        });
        row->addWidget(check, 1);
        box->addLayout(row);
    }
    layout->addWidget(platforms);

    layout->addWidget(AdminKit::sectionHeader(column, QStringLiteral("Local Admin Configuration"),
                                              QStringLiteral("Settings that only apply to this device"), QStringLiteral("phonelink_setup"),
                                              AdminKit::grey));
    CardFrame *local = AdminKit::card(column, box);
    QCheckBox *shake = switchWithSubtitle(local, box, QStringLiteral("shake_enabled"), QStringLiteral("vibration"),
                                          QStringLiteral("啟用搖一搖錯誤回報 (Shake SDK)"),
                                          QStringLiteral("關閉後將不會因搖晃裝置而跳出 Shake 錯誤回報視窗。"));
    shake->setChecked(edited().shakeEnabled);
    connect(shake, &QCheckBox::toggled, this, [this](bool on) {
        m_defaults->edit([&](Values &v) {
            v.shakeEnabled = on;
        });
    });
    box->addWidget(AdminKit::plain(QStringLiteral("本機廣告識別碼 (Advertising ID / GAID)"), local, {}, AdminKit::grey));
    auto *adId = AdminKit::plain(m_defaults->deviceAdvertisingId().value_or(QStringLiteral("無法取得廣告 ID (可能已被限制或在 Web 上)")), local,
                                 QStringLiteral("advertising_id"));
    adId->setFont(WidgetText::monospace());
    adId->setTextInteractionFlags(Qt::TextSelectableByMouse);
    box->addWidget(adId);
    // Here a missing id becomes an empty text for the test below, while the label above shows a
    // readable notice in its place.
    const QString id = m_defaults->deviceAdvertisingId().value_or(QString());
    // Copying and registering are offered only for an id that is neither empty nor equal to
    // kNoAdId, so registerThisDevice is not reached from this form without a usable id.
    if (!id.isEmpty() && id != kNoAdId) {
        auto *buttons = new QHBoxLayout;
        auto *copy = new QPushButton(MaterialIcons::icon(QStringLiteral("copy"), AdminKit::blue, 18), QStringLiteral("複製"), local);
        copy->setObjectName(QStringLiteral("copy_advertising_id"));
        // The id is captured by value, as the local variable ends with buildForm while the button
        // lives on.
        connect(copy, &QPushButton::clicked, this, [this, id] {
            QApplication::clipboard()->setText(id);
            m_context.showSnackBar(QStringLiteral("已複製廣告識別碼到剪貼簿！"), SnackBar::Kind::Info, std::chrono::milliseconds(4000));
        });
        auto *registerButton = new QPushButton(MaterialIcons::icon(QStringLiteral("app_registration"), AdminKit::blue, 18),
                                               QStringLiteral("註冊此設備"), local);
        registerButton->setObjectName(QStringLiteral("register_device"));
        // The click handler passes its own QPointer on to the coroutine, which tests it again when
        // it starts.
        connect(registerButton, &QPushButton::clicked, this, [self = QPointer(this)] {
            spawn([self]() -> QCoro::Task<> {
                if (self)
                    co_await self->registerThisDevice();
            }, QStringLiteral("RestrictedDefaults.registerTestDevice"));
        });
        buttons->addWidget(copy);
        buttons->addWidget(registerButton);
        buttons->addStretch();
        box->addLayout(buttons);
    }
    layout->addWidget(local);

    layout->addWidget(AdminKit::sectionHeader(column, QStringLiteral("已註冊測試裝置 (AdMob Test Devices)"),
                                              QStringLiteral("Firebase 中所有已註冊的廣告 ID 測試設備"), QStringLiteral("phonelink_ring"),
                                              AdminKit::green));
    CardFrame *devices = AdminKit::card(column, box);
    m_deviceHost = box;
    layout->addWidget(devices);

    auto *summaryHolder = new QWidget(column);
    m_summaryHost = new QVBoxLayout(summaryHolder);
    m_summaryHost->setContentsMargins(0, 12, 0, 0);
    layout->addWidget(summaryHolder);
    // Room for the floating button.
    layout->addSpacing(80);
    layout->addStretch();

    // setWidget would delete the widget already in the scroll area. Taking it out first hands it
    // to this code, which passes it to WidgetText::retire instead. The first load finds nothing to
    // take.
    QWidget *old = m_formScroll->takeWidget();
    if (old)
        WidgetText::retire(old);
    // From here on refreshDynamic looks up controls in the new form. Until this line m_form still
    // names the old one, so a refresh must not run in the middle of the build.
    m_form = form;
    m_formScroll->setWidget(form);
    // The device card is drawn here because refreshDynamic leaves it out. The expiry and summary
    // hosts are still empty at this point.
    fillDevices();
}

// Rebuilds the card's content from nothing on each refresh, since the rows and the number of
// buttons differ with and without a date. Before the first form there is no host and nothing is
// done.
void RestrictedDefaultsScreen::fillExpiry()
{
    if (!m_expiryHost)
        return;
    AdminKit::clearLayout(m_expiryHost);
    QWidget *card = m_expiryHost->parentWidget();
    auto *row = new QHBoxLayout;
    row->setSpacing(12);
    if (!edited().expiryDate) {
        row->addWidget(MaterialIcons::label(QStringLiteral("event_busy"), AdminKit::grey, 24, card));
        row->addWidget(AdminKit::plain(QStringLiteral("No expiry date set"), card, QStringLiteral("expiry_text"), AdminKit::grey), 1);
    } else {
        row->addWidget(MaterialIcons::label(QStringLiteral("event_available"), AdminKit::green, 24, card), 0, Qt::AlignTop);
        auto *texts = new QVBoxLayout;
        texts->addWidget(AdminKit::plain(edited().expiryDate->toString(QStringLiteral("yyyy-MM-dd")), card, QStringLiteral("expiry_text"),
                                         AdminKit::text, true));
        texts->addWidget(AdminKit::plain(_getRemainingDays(), card, QStringLiteral("expiry_remaining"),
                                         _isExpired() ? AdminKit::red : AdminKit::green));
        row->addLayout(texts, 1);
    }
    auto *buttons = new QHBoxLayout;
    auto *pick = new QPushButton(literalText(edited().expiryDate ? QStringLiteral("Change Date") : QStringLiteral("Set Date")), card);
    pick->setObjectName(QStringLiteral("pick_expiry"));
    connect(pick, &QPushButton::clicked, this, [self = QPointer(this)] {
        spawn([self]() -> QCoro::Task<> {
            if (self)
                co_await self->_pickExpiryDate();
        }, QStringLiteral("RestrictedDefaults._pickExpiryDate"));
    });
    buttons->addWidget(pick);
    if (edited().expiryDate) {
        auto *clear = new QPushButton(literalText(l10n(QStringLiteral("clear"), QStringLiteral("Clear"))), card);
        clear->setObjectName(QStringLiteral("clear_expiry"));
        // Carries the translation key of the button's text. The button is made again on each
        // refresh, so the property has to be set again with it.
        clear->setProperty("trKey", QStringLiteral("clear"));
        connect(clear, &QPushButton::clicked, this, [this] { _clearExpiryDate(); });
        buttons->addWidget(clear);
    }
    buttons->addStretch();
    // Both rows sit in one holder widget, so the host layout has a single item to add here and to
    // clear the next time.
    auto *holder = new QWidget(card);
    auto *holderLayout = new QVBoxLayout(holder);
    holderLayout->setContentsMargins(0, 0, 0, 0);
    holderLayout->addLayout(row);
    holderLayout->addLayout(buttons);
    m_expiryHost->addWidget(holder);
}

// Called by buildForm and after a registration. The list comes from the database and its entries
// can have any shape, so each part is tested before it is read.
void RestrictedDefaultsScreen::fillDevices()
{
    if (!m_deviceHost)
        return;
    AdminKit::clearLayout(m_deviceHost);
    QWidget *card = m_deviceHost->parentWidget();
    auto *holder = new QWidget(card);
    auto *layout = new QVBoxLayout(holder);
    layout->setContentsMargins(0, 0, 0, 0);
    // A missing list, any value that is not an object and an empty object all lead to the same "no
    // devices" text.
    if (!m_defaults->testDevices().is_object() || m_defaults->testDevices().empty()) {
        auto *empty = AdminKit::plain(QStringLiteral("目前尚無註冊的測試裝置。\n測試人員登入時會自動於此處註冊。"), holder,
                                      QStringLiteral("no_test_devices"), AdminKit::grey);
        empty->setAlignment(Qt::AlignCenter);
        layout->addWidget(empty);
    } else {
        bool first = true;
        for (auto it = m_defaults->testDevices().begin(); it != m_defaults->testDevices().end(); ++it) {
            if (!first)
                layout->addWidget(WidgetText::divider(QColor(0xe1, 0xe4, 0xe8), holder));
            first = false;
            const QString id = toQString(it.key());
            const Json &device = it.value();
            QString label = QStringLiteral("Unknown Device");
            // An entry that is not an object, or whose label is absent or null, keeps "Unknown
            // Device" and is still listed with its id, so it can be copied.
            if (device.is_object() && device.contains("label") && !device["label"].is_null())
                label = textOf(device["label"]);
            QString time = QStringLiteral("N/A");
            // The number is taken as milliseconds since the epoch and shown in local time. It is
            // read as a double, which accepts both whole and fractional JSON numbers, then cut to
            // an integer. Anything that is not a number leaves "N/A".
            if (device.is_object() && device.contains("registeredAt") && device["registeredAt"].is_number())
                time = QDateTime::fromMSecsSinceEpoch(qint64(device["registeredAt"].get<double>())).toString(QStringLiteral("yyyy-MM-dd HH:mm"));
            auto *row = new QHBoxLayout;
            auto *texts = new QVBoxLayout;
            texts->setSpacing(2);
            texts->addWidget(AdminKit::plain(label, holder, QStringLiteral("test_device_label"), AdminKit::text, true));
            auto *idLabel = AdminKit::plain(QStringLiteral("ID: ") + id, holder, QStringLiteral("test_device_id"), AdminKit::grey);
            idLabel->setFont(WidgetText::monospace(0.9));
            texts->addWidget(idLabel);
            texts->addWidget(AdminKit::plain(QStringLiteral("註冊時間: ") + time, holder, QStringLiteral("test_device_time"), AdminKit::grey));
            row->addLayout(texts, 1);
            auto *copy = new QPushButton(MaterialIcons::icon(QStringLiteral("copy"), AdminKit::blue, 18), QString(), holder);
            copy->setObjectName(QStringLiteral("copy_test_device"));
            copy->setToolTip(QStringLiteral("複製"));
            copy->setAccessibleName(QStringLiteral("複製 ") + label);
            copy->setFlat(true);
            // The id and label are copied into the handler, because both are locals of this loop
            // pass and a later registration can replace the list they came from.
            connect(copy, &QPushButton::clicked, this, [this, id, label] {
                QApplication::clipboard()->setText(id);
                m_context.showSnackBar(QStringLiteral("已複製 %1 的廣告 ID").arg(label));
            });
            row->addWidget(copy, 0, Qt::AlignVCenter);
            layout->addLayout(row);
        }
    }
    m_deviceHost->addWidget(holder);
}

// Shows the values as edited, saved or not, because it reads the same edited() set as the
// controls. An id without a row in the form still appears: a database by its raw id, a platform in
// upper case.
QWidget *RestrictedDefaultsScreen::_buildSummaryCard(QWidget *parent)
{
    QVBoxLayout *box = nullptr;
    CardFrame *card = AdminKit::card(parent, box);
    card->setObjectName(QStringLiteral("summary_card"));
    card->setLook(QColor(0xf1, 0xf8, 0xe9), QColor(0x2e, 0x7d, 0x32), 1, 10);
    box->addWidget(AdminKit::plain(QStringLiteral("Current Defaults Summary"), card, {}, AdminKit::text, true));
    QStringList databases;
    for (const QString &id : edited().selectedDatabases)
        databases << databaseName(id);
    QStringList platforms;
    for (const QString &id : edited().selectedPlatforms)
        platforms << id.toUpper();
    // Keeps a line's object name, icon, label, value and colour together, so the loop below can
    // lay out all the lines in the same way.
    struct Row {
        const char *name;
        QString icon;
        QString label;
        QString value;
        QColor color;
    };
    const Row rows[] = {
        {"summary_databases", QStringLiteral("storage"), QStringLiteral("Databases"),
         databases.isEmpty() ? QStringLiteral("None") : databases.join(QStringLiteral(", ")), AdminKit::blue},
        {"summary_expiry", QStringLiteral("event"), QStringLiteral("Expiry"),
         edited().expiryDate ? edited().expiryDate->toString(QStringLiteral("yyyy-MM-dd")) : QStringLiteral("Not set"), AdminKit::orange},
        {"summary_bio", QStringLiteral("fingerprint"), QStringLiteral("Bio Auth"),
         edited().requireBioAuth ? QStringLiteral("Required") : QStringLiteral("Not Required"), AdminKit::purple},
        {"summary_discussion", QStringLiteral("forum"), QStringLiteral("Discussion"),
         edited().allowDiscussion ? QStringLiteral("Allowed") : QStringLiteral("Denied"), AdminKit::green},
        {"summary_platforms", QStringLiteral("devices"), QStringLiteral("Platforms"),
         platforms.isEmpty() ? QStringLiteral("None") : platforms.join(QStringLiteral(", ")), AdminKit::grey},
    };
    for (const Row &row : rows) {
        auto *line = new QHBoxLayout;
        line->addWidget(MaterialIcons::label(row.icon, row.color, 18, card), 0, Qt::AlignTop);
        line->addWidget(AdminKit::plain(row.label + QStringLiteral(": "), card, {}, AdminKit::text, true), 0, Qt::AlignTop);
        line->addWidget(AdminKit::plain(row.value, card, QString::fromLatin1(row.name)), 1);
        box->addLayout(line);
    }
    return card;
}

// Replaces the old card with a new one on each refresh instead of updating its labels. The host
// exists only once a form has been built, so an earlier call does nothing.
void RestrictedDefaultsScreen::fillSummary()
{
    if (!m_summaryHost)
        return;
    AdminKit::clearLayout(m_summaryHost);
    m_summaryHost->addWidget(_buildSummaryCard(m_summaryHost->parentWidget()));
}
