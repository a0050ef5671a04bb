/*
 * Lays a panel of entries and a dark scrim over the dashboard, with entries that depend on the
 * user's role. rebuild() is the centre: a new user or a new language discards the entries and
 * makes them afresh, and if the drawer is showing it ends in openDrawer(). That call starts the
 * live subscriptions for the sync instance and the Cloud Run switch, which closeDrawer() and
 * rebuild() cancel. The subtitle and switch pointers are set for administrators only, so code
 * using them checks for null. Entries that lead elsewhere close the drawer first, while logging
 * out leaves it open and runs as a task of its own.
 */
#include "screens/dashboard/dashboard_drawer.h"
#include "core/ui/widget_kit.h"
#include "core/ui/l10n.h"

#include "build_settings.h"
#include "core/async.h"
#include "core/console.h"
#include "core/localization.h"
#include "core/silent_report.h"
#include "core/ui/app_context.h"
#include "core/ui/material_icons.h"
#include "core/ui/page_navigator.h"
#include "platform/url_launcher.h"
#include "screens/dashboard/dashboard_dialogs.h"
#include "services/admin_guard.h"
#include "services/database_service.h"
#include "services/powersync_service.h"
#include "services/provided_user.h"
#include "widgets/page_targets.h"
#include "widgets/exam/safe_image_widget.h"

#include <QCheckBox>
#include <QEvent>
#include <QHBoxLayout>
#include <QKeyEvent>
#include <QLayout>
#include <QLabel>
#include <QMouseEvent>
#include <QPainter>
#include <QPushButton>
#include <QScrollArea>
#include <QVBoxLayout>

namespace {

constexpr int kPanelWidth = 304;
constexpr int kScrimMargin = 56; // what stays visible of the dashboard on a narrow window

// An entry: icon, title and subtitle laid out inside a flat button, sized by that
// layout (a plain button sizes itself by its own empty text).
class DrawerEntry : public QPushButton {
public:
    using QPushButton::QPushButton;
    // Falls back to the button's own size as long as no layout has been set; addEntry() adds one
    // right after construction.
    QSize sizeHint() const override { return layout() ? layout()->sizeHint() : QPushButton::sizeHint(); }
    QSize minimumSizeHint() const override { return layout() ? layout()->minimumSize() : QPushButton::minimumSizeHint(); }
    // A long title wraps to more lines in a narrow panel, so the height has to follow the width.
    // This works together with the height-for-width flag that addEntry() sets in the size policy.
    bool hasHeightForWidth() const override { return layout() && layout()->hasHeightForWidth(); }
    int heightForWidth(int width) const override
    {
        return layout() ? layout()->totalHeightForWidth(width) : QPushButton::heightForWidth(width);
    }
};

} // namespace

// The order inside matters: the link opener is filled in before the services are resolved, and the
// entry layout exists before the user subscription, whose callback uses it.
DashboardDrawer::DashboardDrawer(AppContext &context, QWidget *host)
    : QWidget(host), m_context(context), m_host(host)
{
    setObjectName(QStringLiteral("dashboard_drawer"));
    if (auto services = context.get<DashboardServices>())
        m_services = *services;
    // An openUrl that came with the services is kept; the launcher from the context is used only
    // where there is none.
    if (!m_services.openUrl) {
        if (auto launcher = context.get<UrlLauncher>()) {
            m_services.openUrl = [launcher](const QUrl &url) {
                spawn([launcher, url]() -> QCoro::Task<> {
                    auto launching = launcher->launch(url);
                    co_await launching;
                }, QStringLiteral("Dashboard.openUrl"));
                // Says only that the launch was started. The task runs on by itself, and its
                // outcome does not reach the caller.
                return true;
            };
        }
    }
    // Runs after the opener above is in place, so resolved() finds it already set.
    m_services = m_services.resolved();
    // Lets the drawer itself hold the focus, so that Escape works even when no entry has it.
    setFocusPolicy(Qt::StrongFocus);
    m_guard = new AdminGuard(context, this);

    m_panel = new QFrame(this);
    m_panel->setObjectName(QStringLiteral("dashboard_drawer_panel"));
    auto *panelLayout = new QVBoxLayout(m_panel);
    panelLayout->setContentsMargins(0, 0, 0, 0);
    panelLayout->setSpacing(0);
    auto *scroll = new QScrollArea(m_panel);
    scroll->setWidgetResizable(true);
    scroll->setFrameShape(QFrame::NoFrame);
    scroll->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    auto *content = new QWidget(scroll);
    content->setObjectName(QStringLiteral("dashboard_drawer_content"));
    m_entries = new QVBoxLayout(content);
    m_entries->setContentsMargins(0, 0, 0, 8);
    m_entries->setSpacing(0);
    scroll->setWidget(content);
    panelLayout->addWidget(scroll, 1);
    // The version line and its divider are in the panel's layout and not in the scrolled content,
    // so they stay at the bottom while the entries scroll.
    m_version = plainLabel(QString(), m_panel, QStringLiteral("drawer_version"));
    m_version->setWordWrap(false);
    m_version->setAlignment(Qt::AlignCenter);
    m_version->setContentsMargins(8, 8, 8, 12);
    auto *divider = new QFrame(m_panel);
    divider->setFrameShape(QFrame::HLine);
    divider->setObjectName(QStringLiteral("drawer_divider"));
    panelLayout->addWidget(divider);
    panelLayout->addWidget(m_version);

    // The drawer is not in a layout of the host, so it has to watch the host's resize events to
    // keep covering it.
    if (host)
        host->installEventFilter(this);
    // Titles are translated once, when an entry is made, so a new language needs new entries.
    connect(&Localization::instance(), &LocalizationSignals::localeChanged, this, &DashboardDrawer::rebuild);
    if (auto provided = context.get<ProvidedUser>()) {
        m_userSubscription = provided->subscribe(this, [this](const std::optional<AppUser> &user) {
            // Skips a rebuild for an unchanged user. The count tells whether rebuild() has run at
            // all: even the drawer without a user holds one stretch item, so 0 means that nothing
            // has been built yet.
            if (user == m_user && m_entries->count() > 0)
                return;
            m_user = user;
            rebuild();
        });
    }
    // Covers a context without a ProvidedUser, and a subscription that has not delivered a value
    // by now.
    if (m_entries->count() == 0)
        rebuild();
    // Without an explicit hide(), a child widget created before its parent is shown would appear
    // together with it.
    hide();
}

DashboardDrawer::~DashboardDrawer() = default;

QWidget *DashboardDrawer::panel() const { return m_panel; }

void DashboardDrawer::setVersion(const QString &version, const QString &buildNumber)
{
    // An empty version clears the line; version "1.2.0" with build "45" reads "Version: 1.2.0
    // (45)".
    m_version->setText(version.isEmpty() ? QString()
                                         : QStringLiteral("Version: %1 (%2)").arg(version, buildNumber));
}

// Also called by rebuild() on a drawer that is already showing, so it has to bear repetition: each
// subscription is started only if it is not active yet.
void DashboardDrawer::openDrawer()
{
    place();
    refreshInstanceSubtitle();
    // The instance shown stays current while the drawer is open (a failover, a switch).
    if (m_instanceSubtitle && !m_syncSubscription.isActive() && m_services.followSync)
        m_syncSubscription = m_services.followSync(this, [this] { refreshInstanceSubtitle(); });
    // The switch follows its record only while the drawer is open.
    if (m_cloudRunSwitch && !m_cloudRunSubscription.isActive()) {
        // The stream is created on the first opening that has a switch and then kept. Later
        // openings subscribe to the same one.
        if (!m_cloudRun)
            m_cloudRun = m_services.database->enableAdkCloudRunStream();
        m_cloudRunSubscription = m_cloudRun->subscribe(this, [this](const bool &enabled) {
            if (!m_cloudRunSwitch)
                return;
            // Without the blocker, a value coming from the record would emit toggled and go back
            // to the record as a write through setCloudRun().
            const QSignalBlocker quiet(m_cloudRunSwitch);
            // The switch is built disabled and becomes usable here, once there is a real value to
            // show.
            m_cloudRunSwitch->setEnabled(true);
            m_cloudRunSwitch->setChecked(enabled);
        });
    }
    show();
    raise();
    // The drawer takes the focus first. If the lookup below finds no entry, the focus stays here
    // and Escape still closes the drawer.
    setFocus(Qt::PopupFocusReason);
    if (QPushButton *first = m_panel->findChild<QPushButton *>(QStringLiteral("dashboard")))
        first->setFocus(Qt::TabFocusReason);
}

// Cancels both subscriptions, so a hidden drawer is not updated; the next openDrawer() starts them
// again. The focus goes back to the host, because the widget that had it is now hidden.
void DashboardDrawer::closeDrawer()
{
    m_cloudRunSubscription.cancel();
    m_syncSubscription.cancel();
    hide();
    if (m_host)
        m_host->setFocus(Qt::OtherFocusReason);
}

void DashboardDrawer::place()
{
    if (!m_host)
        return;
    setGeometry(m_host->rect());
    // Leaves at least the margin free where the host is wide enough: a host of 1000 gives 304, one
    // of 320 gives 264, and one of 40 gives 0 because the negative difference is cut off.
    const int width = std::min(kPanelWidth, std::max(0, m_host->width() - kScrimMargin));
    m_panel->setGeometry(0, 0, width, m_host->height());
}

bool DashboardDrawer::eventFilter(QObject *watched, QEvent *event)
{
    // A hidden drawer needs no update, since openDrawer() places it before showing it. The event
    // is passed on, so the host still handles its own resize.
    if (watched == m_host && event->type() == QEvent::Resize && isVisible())
        place();
    return QWidget::eventFilter(watched, event);
}

// A press beside the panel closes the drawer; one on a bare spot of the panel does nothing. Both
// are accepted, because an ignored press would go on to the dashboard underneath.
void DashboardDrawer::mousePressEvent(QMouseEvent *event)
{
    if (!m_panel->geometry().contains(event->position().toPoint()))
        closeDrawer();
    event->accept();
}

void DashboardDrawer::keyPressEvent(QKeyEvent *event)
{
    // Keys that an entry does not handle travel up through its parents to the drawer, so Escape
    // closes it from there as well.
    if (event->key() == Qt::Key_Escape) {
        closeDrawer();
        return;
    }
    QWidget::keyPressEvent(event);
}

void DashboardDrawer::paintEvent(QPaintEvent *)
{
    QPainter painter(this);
    // Fills the whole drawer at about 38% black (96 of 255). The panel is a child widget and is
    // painted on top.
    painter.fillRect(rect(), QColor(0, 0, 0, 96)); // the scrim over the dashboard
}

// Makes one entry and appends it, so the order of the calls is the order on screen. The name is
// also the stem for the labels, "<name>_title" and "<name>_subtitle"; rebuild() finds the instance
// line through the latter.
QPushButton *DashboardDrawer::addEntry(const QString &name, const QString &icon, const QString &title,
                                       const QString &subtitle, bool enabled)
{
    auto *entry = new DrawerEntry(m_panel);
    entry->setObjectName(name);
    entry->setProperty("role", QStringLiteral("drawer_entry"));
    entry->setAutoDefault(false);
    entry->setCursor(Qt::PointingHandCursor);
    entry->setEnabled(enabled);
    // The title is shown by a label inside the button, whose own text is empty, so a screen reader
    // has to be given the name separately.
    entry->setAccessibleName(title);
    auto *row = new QHBoxLayout(entry);
    row->setContentsMargins(16, 10, 16, 10);
    row->setSpacing(16);
    // Picked once, from the state at creation; enabling the entry later would not choose the
    // colour again.
    const QColor iconColour = enabled ? QColor(0x57, 0x60, 0x6a) : QColor(0xb0, 0xb7, 0xbe);
    row->addWidget(MaterialIcons::label(icon, iconColour, 22, entry), 0, Qt::AlignVCenter);
    auto *texts = new QVBoxLayout;
    texts->setSpacing(2);
    QLabel *titleLabel = plainLabel(title, entry, name + QStringLiteral("_title"));
    titleLabel->setWordWrap(true);
    titleLabel->setProperty("role", QStringLiteral("drawer_title"));
    texts->addWidget(titleLabel);
    // An empty subtitle creates no label, so an entry whose subtitle is filled in later must start
    // with some text.
    if (!subtitle.isEmpty()) {
        QLabel *sub = plainLabel(subtitle, entry, name + QStringLiteral("_subtitle"));
        sub->setProperty("role", QStringLiteral("drawer_subtitle"));
        sub->setWordWrap(true);
        texts->addWidget(sub);
    }
    row->addLayout(texts, 1);
    QSizePolicy policy(QSizePolicy::Preferred, QSizePolicy::Fixed);
    // Without this flag the layout would not ask heightForWidth(), and wrapped titles could be cut
    // off.
    policy.setHeightForWidth(true);
    entry->setSizePolicy(policy);
    m_entries->addWidget(entry);
    return entry;
}

// Closes the drawer even if there is no page to open. An empty function or a missing navigator
// then ends it without a message.
void DashboardDrawer::pushTarget(const std::function<QWidget *()> &make)
{
    closeDrawer();
    if (!make)
        return;
    if (PageNavigator *navigator = m_context.navigator())
        navigator->push(make);
}

// Discards the entries and builds them again for the present user and language. No entry is
// changed in place, so what an entry needs later has to be captured in its handler or held in a
// member set here.
void DashboardDrawer::rebuild()
{
    // Cancelled before the widgets go, as the callbacks write to the subtitle and the switch that
    // are about to be dropped.
    m_cloudRunSubscription.cancel();
    m_syncSubscription.cancel();
    // takeAt() passes ownership of the item to this loop but leaves the widget alone, so both have
    // to be removed. deleteLater() waits for the event loop, in case one of these widgets is still
    // handling an event.
    while (QLayoutItem *item = m_entries->takeAt(0)) {
        if (QWidget *w = item->widget())
            w->deleteLater();
        delete item;
    }
    // Both would otherwise point at widgets due for deletion. They stay null unless the
    // administrator's part below sets them.
    m_instanceSubtitle = nullptr;
    m_cloudRunSwitch = nullptr;
    // Without a user the drawer is empty.
    if (!m_user) {
        // Keeps the layout from being empty, which the constructor and the user subscription would
        // take for a drawer not built yet.
        m_entries->addStretch();
        return;
    }
    const AppUser user = *m_user;
    const bool admin = user.role == UserRole::admin;
    const auto targets = m_context.get<DashboardTargets>();
    // Gets one page maker from the targets by member pointer. Without any targets the result is an
    // empty function, and the entry given it is shown disabled.
    auto target = [&](std::function<QWidget *()> DashboardTargets::*member) -> std::function<QWidget *()> {
        return targets ? (*targets).*member : std::function<QWidget *()>();
    };
    const auto pages = m_context.get<PageTargets>();

    // Header: avatar, name and e-mail.
    auto *header = new QFrame(m_panel);
    header->setObjectName(QStringLiteral("dashboard_drawer_header"));
    auto *headerLayout = new QVBoxLayout(header);
    headerLayout->setContentsMargins(16, 20, 16, 16);
    // An address made only of spaces counts as none and gets the icon.
    if (user.photoUrl && !user.photoUrl->trimmed().isEmpty()) {
        SafeImageOptions round;
        round.fit = SafeImageOptions::Fit::Cover;
        round.height = 56;
        // Half of the 56 pixel side, which turns the square photo into a circle.
        round.cornerRadius = 28;
        auto *photo = new SafeImageWidget(*user.photoUrl, round, header);
        photo->setObjectName(QStringLiteral("drawer_user_photo"));
        photo->setFixedSize(56, 56);
        headerLayout->addWidget(photo);
    } else {
        headerLayout->addWidget(MaterialIcons::label(QStringLiteral("account_circle"), Qt::white, 56, header));
    }
    const QString name = user.displayName.isEmpty() ? QStringLiteral("Guest User") : user.displayName;
    for (QLabel *line : {plainLabel(name, header, QStringLiteral("drawer_user_name")),
                         plainLabel(user.email(), header, QStringLiteral("drawer_user_email"))}) {
        line->setWordWrap(false);
        headerLayout->addWidget(line);
    }
    m_entries->addWidget(header);

    // The dashboard is already underneath, so this entry only closes the drawer.
    connect(addEntry(QStringLiteral("dashboard"), QStringLiteral("home"), l10n(QStringLiteral("dashboard"), QStringLiteral("Dashboard")), {}),
            &QPushButton::clicked, this, &DashboardDrawer::closeDrawer);
    const auto labHub = target(&DashboardTargets::labHub);
    connect(addEntry(QStringLiteral("ccna_practical_labs"), QStringLiteral("lan"),
                     l10n(QStringLiteral("ccna_practical_labs"), QStringLiteral("CCNA practical labs")),
                     l10n(QStringLiteral("ccna_practical_labs_desc"), QStringLiteral("Configure real devices in a lab")),
                     bool(labHub)),
            &QPushButton::clicked, this, [this, labHub] { pushTarget(labHub); });

    if (admin) {
        // The subtitle is a placeholder that makes addEntry() create the label.
        // refreshInstanceSubtitle() puts in the real index when the drawer opens.
        QPushButton *failover = addEntry(QStringLiteral("powersync_failover"), QStringLiteral("dns"),
                                         l10n(QStringLiteral("powersync_failover"), QStringLiteral("Sync instance failover")),
                                         QStringLiteral("Current Instance: #0"));
        m_instanceSubtitle = failover->findChild<QLabel *>(QStringLiteral("powersync_failover_subtitle"));
        connect(failover, &QPushButton::clicked, this, [this] {
            // The drawer is closed first, and the dialog is opened over the host, so it does not
            // depend on the drawer being visible.
            closeDrawer();
            spawn(DashboardDialogs::showInstanceSelectionDialog(m_host, m_services),
                  QStringLiteral("Dashboard._showInstanceSelectionDialog"));
        });
        // One row for each page that needs no code of its own. A row without a page maker still
        // gets its entry, but disabled, and {} as subtitle leaves that label out.
        const struct {
            const char *name;
            const char *icon;
            QString title;
            QString subtitle;
            std::function<QWidget *()> make;
        } adminPages[] = {
            {"user_management", "manage_accounts", l10n(QStringLiteral("user_management"), QStringLiteral("User management")), {},
             target(&DashboardTargets::userManagement)},
            {"community_approval", "forum", QStringLiteral("Community Approval"), {}, target(&DashboardTargets::adminApproval)},
            {"restricted_defaults", "tune", l10n(QStringLiteral("restricted_defaults"), QStringLiteral("Restricted defaults")), {},
             target(&DashboardTargets::restrictedDefaults)},
            {"admin_ai_model", "smart_toy", QStringLiteral("🤖 AI 模型與 Remote Config 管理"),
             QStringLiteral("切換 Gemini 3.7 / 3.5 / 2.5 或全域廣播"), pages ? pages->adminAiModel : std::function<QWidget *()>()},
        };
        for (const auto &page : adminPages) {
            const auto &make = page.make;
            // The handler captures its own copy of the function, since the table is a local that
            // is gone by the time of a click.
            connect(addEntry(QString::fromLatin1(page.name), QString::fromLatin1(page.icon), page.title, page.subtitle, bool(make)),
                    &QPushButton::clicked, this, [this, make] { pushTarget(make); });
        }
        auto *switchRow = new QCheckBox(QStringLiteral("Enable ADK Cloud Run (AI)"), m_panel);
        switchRow->setObjectName(QStringLiteral("adk_cloud_run_switch"));
        switchRow->setContentsMargins(16, 8, 16, 8);
        // Off until the record's first value arrives.
        switchRow->setChecked(false);
        switchRow->setEnabled(false);
        m_cloudRunSwitch = switchRow;
        // Connected after the initial setChecked(), so building the switch writes nothing. From
        // here on, code that sets the switch has to block its signals, or the change is taken for
        // the user's and written.
        connect(switchRow, &QCheckBox::toggled, this, [this](bool enabled) { setCloudRun(enabled); });
        m_entries->addWidget(switchRow);
        const auto approval = target(&DashboardTargets::approvalStatus);
        connect(addEntry(QStringLiteral("approval_status"), QStringLiteral("fact_check"),
                         l10n(QStringLiteral("approval_status"), QStringLiteral("Approval status")),
                         l10n(QStringLiteral("check_approved_questions"), QStringLiteral("Check approved questions")), bool(approval)),
                &QPushButton::clicked, this, [this, approval] { pushTarget(approval); });
    }
    if (DashboardDialogs::isTesterRole(user.role)) {
        connect(addEntry(QStringLiteral("test_device_settings"), QStringLiteral("developer_mode"),
                         l10n(QStringLiteral("test_device_settings"), QStringLiteral("Test device settings")),
                         l10n(QStringLiteral("test_device_settings_desc"), QStringLiteral("See and register this device's advertising ID"))),
                &QPushButton::clicked, this, [this, user] {
                    // Uses the user copied when the entry was made. A changed user leads to a
                    // rebuild and so to a handler with a fresh copy.
                    closeDrawer();
                    spawn(DashboardDialogs::showTestDeviceInfoDialog(m_host, user, m_services),
                          QStringLiteral("Dashboard._showTestDeviceInfoDialog"));
                });
    }
    connect(addEntry(QStringLiteral("line_community_title"), QStringLiteral("groups"),
                     l10n(QStringLiteral("line_community_title"), QStringLiteral("Study community")),
                     l10n(QStringLiteral("line_community_subtitle"), QStringLiteral("Join other candidates"))),
            &QPushButton::clicked, this, [this] {
                closeDrawer();
                // The drawer only announces the request; opening the community is up to whoever is
                // connected to the signal.
                Q_EMIT communityRequested();
            });
    connect(addEntry(QStringLiteral("introduction_video"), QStringLiteral("ondemand_video"),
                     l10n(QStringLiteral("introduction_video"), QStringLiteral("Introduction video")), {}),
            &QPushButton::clicked, this, [this] {
                closeDrawer();
                // If the build settings hold no link, the entry just closes the drawer.
                const QString link = QString::fromUtf8(BuildSettings::introVideoUrl);
                if (!link.isEmpty())
                    m_services.openUrl(QUrl(link));
            });
    connect(addEntry(QStringLiteral("disclaimer_and_trademarks"), QStringLiteral("gavel"),
                     l10n(QStringLiteral("disclaimer_and_trademarks"), QStringLiteral("Disclaimer and trademarks")), {}),
            &QPushButton::clicked, this, [this] {
                closeDrawer();
                spawn(DashboardDialogs::showDisclaimerDialog(m_host), QStringLiteral("Dashboard._showDisclaimerDialog"));
            });
    connect(addEntry(QStringLiteral("switch_language"), QStringLiteral("language"),
                     l10n(QStringLiteral("switch_language"), QStringLiteral("Switch language")), {}),
            &QPushButton::clicked, this, [this] {
                closeDrawer();
                spawn(DashboardDialogs::showLanguageDialog(m_host), QStringLiteral("Dashboard._showLanguageDialog"));
            });
    connect(addEntry(QStringLiteral("logout"), QStringLiteral("logout"), l10n(QStringLiteral("logout"), QStringLiteral("Log out")), {}),
            &QPushButton::clicked, this, &DashboardDrawer::logout);
    // Takes the spare height, so the entries stay together at the top.
    m_entries->addStretch();
    // The subscriptions were cancelled at the start, so a drawer that is showing goes through
    // openDrawer() again to get them and the focus back.
    if (isVisible())
        openDrawer();
}

// Runs after the checkbox has already flipped, so !enabled is the value it had before. The
// sequence is: check the role, put the old value back, disable the switch, write, and then show
// the new value or keep the old one.
void DashboardDrawer::setCloudRun(bool enabled)
{
    // A rebuild during the write deletes this checkbox and makes another, so the task has to
    // follow this one and not the member.
    QPointer<QCheckBox> shown(m_cloudRunSwitch);
    if (!shown)
        return;
    // Asked at the write: the role may have gone since the switch was drawn.
    if (!m_guard->permits(QStringLiteral("Enable ADK Cloud Run (AI)"))) {
        // Without the blocker, putting the old value back would emit toggled and call this method
        // again with the opposite value.
        const QSignalBlocker quiet(shown);
        shown->setChecked(!enabled);
        m_context.showSnackBar(l10n(QStringLiteral("admin_action_not_allowed"), QStringLiteral("Only administrators can do this.")),
                               SnackBar::Kind::Error);
        return;
    }
    // The switch shows what the record holds: the old value until the write is through.
    {
        const QSignalBlocker quiet(shown);
        shown->setChecked(!enabled);
    }
    // Prevents another toggle while the write is under way; the task enables the switch again when
    // it ends.
    shown->setEnabled(false);
    spawn([self = QPointer<DashboardDrawer>(this), shown, database = m_services.database, enabled]() -> QCoro::Task<> {
        // An optional tells a failure with an empty description apart from no failure.
        std::optional<QString> failure;
        try {
            auto writing = database->setEnableAdkCloudRun(enabled);
            co_await writing;
        } catch (...) {
            failure = SilentReport::describe(std::current_exception());
        }
        // The drawer and the checkbox are checked separately, because a rebuild can remove the
        // checkbox while the drawer lives on. The write itself has finished by then either way.
        if (!self || !shown)
            co_return;
        const QSignalBlocker quiet(shown.data());
        shown->setEnabled(true);
        if (failure) {
            shown->setChecked(!enabled);
            self->m_context.showSnackBar(QStringLiteral("Enable ADK Cloud Run (AI): ") + *failure, SnackBar::Kind::Error);
            co_return;
        }
        // Written: the record holds it now (its stream corrects any later change).
        shown->setChecked(enabled);
    }, QStringLiteral("Dashboard.setEnableAdkCloudRun"));
}

// Does nothing for users who are not administrators, whose drawer has no such label.
void DashboardDrawer::refreshInstanceSubtitle()
{
    if (m_instanceSubtitle)
        m_instanceSubtitle->setText(QStringLiteral("Current Instance: #%1").arg(m_services.currentInstanceIndex()));
}

// Wipes the local data first and signs out second. Both handlers around the wipe let control run
// on, so a failed wipe is reported but does not stop the sign-out.
void DashboardDrawer::logout()
{
    if (m_loggingOut)
        return;
    // Set before the task starts, so a second click during the wipe or the sign-out does not begin
    // another round.
    m_loggingOut = true;
    // The drawer stays open: the access gate replaces the dashboard once signed out.
    spawn([self = QPointer<DashboardDrawer>(this), services = m_services, context = &m_context]() -> QCoro::Task<> {
        try {
            auto wiping = services.clearLocalData();
            co_await wiping;
        } catch (const InstanceIndexNotSavedError &error) {
            // Wiped: only the instance choice stayed behind.
            Console::print(QStringLiteral("⚠️ [Dashboard] ") + error.message());
            if (self)
                self->m_context.showSnackBar(
                    l10n(QStringLiteral("local_data_wiped_index_not_saved"),
                         QStringLiteral("Local data wiped. The choice of sync instance could not be saved: {0}"), error.reason()),
                    SnackBar::Kind::Info);
        } catch (...) {
            // Signing out matters more than the wipe; the user hears that the data stayed.
            const QString error = SilentReport::describe(std::current_exception());
            Console::print(QStringLiteral("⚠️ [Dashboard] Local data wipe before logout failed: ") + error);
            if (self)
                self->m_context.showSnackBar(Localization::instance().trOr(QStringLiteral("local_data_not_wiped"),
                                                                           QStringLiteral("Local secure data could not be wiped: {0}"), error),
                                             SnackBar::Kind::Error);
        }
        QString failure;
        try {
            // Placed after the handlers and not inside them, because C++ does not allow co_await
            // in a catch block. It uses the copied services, as the drawer may be gone by now.
            auto signingOut = services.signOut();
            co_await signingOut;
        } catch (const AppError &error) {
            failure = error.message();
        }
        // Told through the window's snack bar host: the dashboard is gone by now.
        if (!failure.isEmpty())
            context->showSnackBar(failure, SnackBar::Kind::Error);
        // Makes the entry usable again where the drawer outlives the attempt, for example after a
        // sign-out that failed with an AppError.
        if (self)
            self->m_loggingOut = false;
    }, QStringLiteral("Dashboard.logout"));
}
