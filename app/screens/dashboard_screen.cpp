/*
 * Builds the dashboard page: a top bar, two tabs of exam cards, and the flow that opens an exam.
 * The lists are rebuilt whole from the current user and the last secondary exam records whenever
 * either changes, and the cards then correct their own numbers as answers arrive. A tapped exam
 * goes through ExamOpening, whose result leads to a page, a dialog or nothing. Slow work runs in
 * spawned coroutines, which check a QPointer before they touch the screen or a card again. Loading
 * starts after the first painted frame, or on the next event loop pass if the screen is not
 * visible.
 */
#include "screens/dashboard_screen.h"
#include "core/ui/l10n.h"
#include "core/ui/app_colors.h"
#include "core/ui/widget_kit.h"
#include "controllers/exam_opening.h"

#include "build_settings.h"
#include "core/async.h"
#include "core/clock.h"
#include "core/console.h"
#include "core/errors.h"
#include "core/localization.h"
#include "core/secure_store.h"
#include "core/silent_report.h"
#include "core/ui/app_context.h"
#include "core/ui/dialogs.h"
#include "core/ui/material_icons.h"
#include "core/ui/modal_progress.h"
#include "core/ui/page_navigator.h"
#include "platform/app_version.h"
#include "repositories/exam_repository.h"
#include "screens/dashboard/dashboard_drawer.h"
#include "screens/exam_screen.h"
#include "screens/simtrial_setup_screen.h"
#include "services/error_report_service.h"
#include "services/log_service.h"
#include "services/auth_service.h"
#include "services/provided_user.h"
#include "utils/exam_title_helper.h"
#include "widgets/ad_placement_widget.h"
#include "widgets/card_frame.h"
#include "widgets/community_card.h"
#include "widgets/unsaved_session_notice.h"

#include <QDialog>
#include <QHBoxLayout>
#include <QLabel>
#include <QLinearGradient>
#include <QPainter>
#include <QPainterPath>
#include <QPushButton>
#include <QScrollArea>
#include <QShortcut>
#include <QTabBar>
#include <QTabWidget>
#include <QTimer>
#include <QToolButton>
#include <QVBoxLayout>
#include <limits>

using namespace std::chrono_literals;

namespace {

const QColor kInk(0x1f, 0x23, 0x28);
const QColor kMuted(0x57, 0x60, 0x6a);
const QColor kBorder(0xe1, 0xe4, 0xe8);
// Returned by _getExamQuestionCount when the repository is missing or fails; the card then reads
// "1395 Questions".
const int kFallbackCount = 1395;


DashboardServices servicesOf(const AppContext &context)
{
    // A context without an entry of this type starts from an empty struct, so resolved() supplies
    // the process's own services. The outcome is stored in m_services once; an entry replaced
    // later is not noticed.
    const auto services = context.get<DashboardServices>();
    return (services ? *services : DashboardServices{}).resolved();
}

QString displayName(const std::optional<AppUser> &user)
{
    // A signed-in user with an empty name is shown the same way as no user at all.
    return user && !user->displayName.isEmpty() ? user->displayName : QStringLiteral("Guest User");
}

QLabel *label(const QString &content, const QColor &color, bool bold = false, qreal scale = 1.0, QWidget *parent = nullptr)
{
    return WidgetText::plain(content, color, bold, scale, parent);
}

QLabel *iconLabel(const QString &name, const QColor &color, int size, QWidget *parent)
{
    return MaterialIcons::label(name, color, size, parent);
}

// A small rounded tag: optional icon and a short text.
QWidget *badge(const QString &icon, const QString &content, const QColor &fg, const QColor &bg, QWidget *parent)
{
    auto *frame = new CardFrame(parent);
    frame->setLook(bg, Qt::transparent, 0, 8);
    auto *row = new QHBoxLayout(frame);
    row->setContentsMargins(8, 3, 8, 3);
    row->setSpacing(4);
    // An empty icon name leaves the caption alone in the tag, as with "Official Rules".
    if (!icon.isEmpty())
        row->addWidget(iconLabel(icon, fg, 14, frame));
    auto *caption = label(content, fg, true, 0.85, frame);
    caption->setWordWrap(false);
    row->addWidget(caption);
    // With wrapping off, the caption's size hint is one line, and the Maximum policy stops the tag
    // from growing past it, so the coloured background hugs the text.
    frame->setSizePolicy(QSizePolicy::Maximum, QSizePolicy::Fixed);
    return frame;
}

// A clickable card painted with a diagonal two-colour gradient.
class GradientCard : public CardFrame {
public:
    using CardFrame::CardFrame;
    // Colours can change while the card is on screen, as when the wrong-question count arrives, so
    // a repaint is requested here.
    void setColors(const QColor &from, const QColor &to)
    {
        m_from = from;
        m_to = to;
        update();
    }

protected:
    // Paints the whole card without calling the base class, so the fill, the rounded corners and
    // the focus mark all have to be drawn here.
    void paintEvent(QPaintEvent *) override
    {
        QPainter painter(this);
        painter.setRenderHint(QPainter::Antialiasing);
        // Built from the current rectangle at each paint, so the diagonal follows the card when it
        // is resized.
        QLinearGradient gradient(rect().topLeft(), rect().bottomRight());
        gradient.setColorAt(0, m_from);
        gradient.setColorAt(1, m_to);
        QPainterPath path;
        path.addRoundedRect(QRectF(rect()), 14, 14);
        painter.fillPath(path, gradient);
        if (hasFocus() && isClickable()) {
            painter.setPen(QPen(Qt::white, 1.5, Qt::DashLine));
            painter.drawRoundedRect(QRectF(rect()).adjusted(3, 3, -3, -3), 12, 12);
        }
    }

private:
    QColor m_from = Qt::darkBlue;
    QColor m_to = Qt::blue;
};

// The parent may be null: the cards made here get their parent when their layout is added to the
// page.
GradientCard *gradientCard(const QString &name, const QColor &from, const QColor &to, QWidget *parent)
{
    auto *card = new GradientCard(parent);
    card->setObjectName(name);
    card->setColors(from, to);
    return card;
}

void clearList(QVBoxLayout *layout)
{
    // Taking index 0 works until the layout is empty, because the remaining items move down.
    // takeAt gives up ownership of the item, so it is deleted here, while its widget is handed to
    // WidgetText::retire separately. Both exam lists hold widgets only, so widget() is not null.
    while (QLayoutItem *item = layout->takeAt(0)) {
        WidgetText::retire(item->widget());
        delete item;
    }
}

// One tab page: a refresh button above a centred scrolling column.
QWidget *tabPage(const QString &name, QVBoxLayout *&list, QWidget *parent, const std::function<void()> &onRefresh)
{
    auto *page = new QWidget(parent);
    page->setObjectName(name);
    auto *layout = new QVBoxLayout(page);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(0);
    auto *content = new QWidget(page);
    content->setObjectName(name + QStringLiteral("_list"));
    // Caps the column on wide windows; the scroll area made below centres it.
    content->setMaximumWidth(880);
    auto *column = new QVBoxLayout(content);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(0);
    auto *refreshRow = new QHBoxLayout;
    refreshRow->addStretch();
    auto *refresh = new QToolButton(content);
    refresh->setObjectName(QStringLiteral("refresh"));
    refresh->setIcon(MaterialIcons::icon(QStringLiteral("refresh"), kMuted, 20));
    refresh->setText(l10n("refresh", "Refresh"));
    refresh->setToolButtonStyle(Qt::ToolButtonTextBesideIcon);
    refresh->setAutoRaise(true);
    // Setting a button's text also sets a shortcut from an ampersand in it, so the empty sequence
    // has to come after setText to clear that.
    refresh->setShortcut(QKeySequence());
    // The page is the context object, so the connection ends with it.
    QObject::connect(refresh, &QToolButton::clicked, page, onRefresh);
    refreshRow->addWidget(refresh);
    column->addLayout(refreshRow);
    auto *items = new QWidget(content);
    // Returned through the reference parameter: the constructor passes m_coreList and
    // m_secondaryList, and rebuildLists fills them. The layout sits in a widget of its own, so
    // emptying it leaves the refresh row and the stretch in place.
    list = new QVBoxLayout(items);
    list->setContentsMargins(0, 0, 0, 0);
    list->setSpacing(12);
    column->addWidget(items);
    // Takes the spare height, so a short list stays at the top.
    column->addStretch();
    layout->addWidget(WidgetText::centredScroll(content, 16, page));
    return page;
}

} // namespace

// Sets up the frame, the timer and the subscriptions with both lists still empty; no exam record
// is requested here. startLists does that later.
DashboardScreen::DashboardScreen(AppContext &context, QWidget *parent)
    : QWidget(parent), m_context(context), m_services(servicesOf(context)), m_taps(m_services.clock)
{
    setObjectName(QStringLiteral("dashboard_screen"));
    // The subscription further down reports changes only, so the user already present has to be
    // read here. Both the provider and its value can be absent.
    if (auto provided = context.get<ProvidedUser>(); provided && provided->value())
        m_user = *provided->value();
    ExamOpening::Steps steps;
    steps.validateTime = m_services.validateTime;
    steps.trustedNow = m_services.trustedNow;
    steps.clearLocalData = m_services.clearLocalData;
    steps.syncInitialized = m_services.syncInitialized;
    steps.initializeSync = m_services.initializeSync;
    // Read when the opening asks for it and not stored now, so an exam opened after a change of
    // user is judged by the new one.
    steps.currentUser = [this] { return currentUser(); };
    m_examOpening = new ExamOpening(std::move(steps), this);
    // Each change in the opening's state may start or end the busy indicator.
    connect(m_examOpening, &ExamOpening::changed, this, &DashboardScreen::followSyncStart);

    auto *layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(0);
    layout->addWidget(buildTopBar());
    layout->addWidget(new UnsavedSessionNotice(SecureStore::instance(), context.get<AuthService>().get(), this));

    m_tabs = new QTabWidget(this);
    m_tabs->setObjectName(QStringLiteral("dashboard_tabs"));
    m_tabs->setDocumentMode(true);
    // Shared by both refresh buttons and F5. Presses may overlap; the request number in refresh()
    // lets the latest one win.
    const auto refreshNow = [this] { spawn(refresh(), QStringLiteral("Dashboard.refresh")); };
    m_tabs->addTab(tabPage(QStringLiteral("core_tab"), m_coreList, m_tabs, refreshNow),
                   MaterialIcons::icon(QStringLiteral("hub"), kInk, 18), QStringLiteral("CCNA 核心四大庫"));
    m_tabs->addTab(tabPage(QStringLiteral("secondary_tab"), m_secondaryList, m_tabs, refreshNow),
                   MaterialIcons::icon(QStringLiteral("collections_bookmark"), kInk, 18),
                   QStringLiteral("Supabase (B) 專業科目"));
    layout->addWidget(m_tabs, 1);
    layout->addWidget(new BannerAdWidget(context, nullptr, this));

    auto *f5 = new QShortcut(QKeySequence(Qt::Key_F5), this);
    // F5 works while the focus is on this screen or one of its children, so it does not refresh
    // the dashboard from an unrelated window.
    f5->setContext(Qt::WidgetWithChildrenShortcut);
    connect(f5, &QShortcut::activated, this, refreshNow);

    // Prepared here but started in afterFirstFrame. Taking the factory from the services lets a
    // test supply its own timers.
    m_updateTimer = TimerFactory::orSystem(m_services.timers).create(this);
    m_updateTimer->setSingleShot(true);
    connect(m_updateTimer, &Timer::timeout, this, [this] {
        // False marks the check as automatic; the two buttons the user can press pass true.
        spawn(m_services.checkForUpdate(this, false), QStringLiteral("UpdateService.checkForUpdate"));
    });

    if (auto provided = context.get<ProvidedUser>()) {
        m_userSubscription = provided->subscribe(
            this,
            [this](const std::optional<AppUser> &user) {
                // The copy has to be replaced first, because both calls below read m_user. The
                // rebuild is needed since the role decides which exams are listed and whether the
                // administrator's card appears.
                m_user = user;
                updateTitleLine();
                rebuildLists();
            },
            WatchReplay::NewOnly);
    }
    // The lists fill after the first frame around them has been painted; a screen that
    // is not on screen by the next pass of the event loop fills then.
    QTimer::singleShot(0, this, [this] {
        // A hidden screen gets no paint event, so afterFirstFrame would not come to fill the
        // lists.
        if (!isVisible())
            startLists();
    });
}

// Defined in this file because destroying m_syncProgress needs the complete ModalProgress type,
// which is included above.
DashboardScreen::~DashboardScreen() = default;

// ---- frame ----

QWidget *DashboardScreen::buildTopBar()
{
    auto *bar = new QWidget(this);
    bar->setObjectName(QStringLiteral("dashboard_top_bar"));
    bar->setAttribute(Qt::WA_StyledBackground);
    auto *row = new QHBoxLayout(bar);
    row->setContentsMargins(8, 6, 12, 6);
    row->setSpacing(4);

    auto *menu = iconButton(QStringLiteral("dashboard_menu"), QStringLiteral("menu"), kInk, l10n("menu", "Menu"), bar, 24);
    row->addWidget(menu);
    // The drawer is fetched at the click, which builds it the first time.
    connect(menu, &QToolButton::clicked, this, [this] { drawer()->openDrawer(); });

    auto *title = new CardFrame(bar);
    title->setObjectName(QStringLiteral("app_title"));
    title->setLook(Qt::transparent, Qt::transparent, 0, 6);
    auto *lines = new QVBoxLayout(title);
    lines->setContentsMargins(6, 2, 6, 2);
    lines->setSpacing(0);
    auto *heading = label(l10n("dashboard", "Dashboard"), kInk, true, 1.15, title);
    heading->setObjectName(QStringLiteral("dashboard_title"));
    heading->setWordWrap(false);
    m_titleLine = label(QString(), kMuted, false, 0.85, title);
    m_titleLine->setObjectName(QStringLiteral("dashboard_user_line"));
    m_titleLine->setWordWrap(false);
    lines->addWidget(heading);
    lines->addWidget(m_titleLine);
    // The title doubles as an entrance to the cache dialog. Each click goes to m_taps, and the
    // dialog opens only on the one for which tap() returns true; the others do nothing here.
    title->setOnClick([this] {
        if (m_taps.tap())
            spawn(DashboardDialogs::showClearCacheDialog(this, m_services), QStringLiteral("Dashboard._showClearCacheDialog"));
    });
    title->setSizePolicy(QSizePolicy::Preferred, QSizePolicy::Fixed);
    row->addWidget(title, 1);
    // Has to follow the creation of m_titleLine, which it fills from the user read in the
    // constructor.
    updateTitleLine();

    const auto action = [bar, row](const QString &name, const QString &icon, const QString &tip) {
        QToolButton *button = iconButton(name, icon, kInk, tip, bar);
        row->addWidget(button);
        return button;
    };
    auto *ai = action(QStringLiteral("ai_environment_setup"), QStringLiteral("smart_toy"),
                      QStringLiteral("AI 環境建置 (API 金鑰 / 離線模型)"));
    // Decided once, when the bar is built, so the set-up dialog must be registered before the
    // dashboard is made for this button to be enabled. The click looks the target up again and
    // does nothing if it has gone.
    ai->setEnabled(bool(targets().aiEnvironmentSetup));
    connect(ai, &QToolButton::clicked, this, [this] {
        if (auto show = targets().aiEnvironmentSetup)
            show(this);
    });
    auto *update = action(QStringLiteral("check_for_updates"), QStringLiteral("system_update"),
                          l10n("check_for_updates", "Check for updates"));
    connect(update, &QToolButton::clicked, this, [this] {
        spawn(m_services.checkForUpdate(this, true), QStringLiteral("UpdateService.checkForUpdate"));
    });
    auto *feedback = action(QStringLiteral("feedback_support"), QStringLiteral("feedback"),
                            l10n("feedback_support", "Feedback & Support"));
    connect(feedback, &QToolButton::clicked, this, [this] {
        ErrorReportService::CaptureOptions options;
        // The address is read at the click and left out when nobody is provided, so a report can
        // also be sent without a user.
        if (const auto user = currentUser())
            options.userEmail = user->account.email;
        spawn(ErrorReportService::captureAndSend(QStringLiteral("User feedback from Dashboard Screen"), options),
              QStringLiteral("ErrorReportService.captureAndSend"));
    });
    return bar;
}

void DashboardScreen::updateTitleLine()
{
    if (!m_titleLine)
        return;
    // An anonymous user with no display name, uid "a1b2c3d4e5f6" and role label "Guest" gives
    // "Guest User (a1b2c3d4) (Guest)": eight characters of the uid tell anonymous users apart.
    // With no user, or an empty role label, the last part reads "(Restricted)".
    QString line = displayName(m_user) + QLatin1Char(' ');
    if (m_user && m_user->isAnonymous)
        line += QLatin1Char('(') + m_user->account.uid.left(8) + QLatin1Char(')');
    const QString role = m_user && !m_user->roleLabel.isEmpty() ? m_user->roleLabel : QStringLiteral("Restricted");
    line += QStringLiteral(" (") + role + QLatin1Char(')');
    m_titleLine->setText(line);
}

bool DashboardScreen::event(QEvent *event)
{
    // The base class handles the event first, so the paint has been delivered before the flag is
    // looked at.
    const bool handled = QWidget::event(event);
    if (event->type() == QEvent::Paint && !m_firstFrame) {
        m_firstFrame = true;
        // Queued, so the widgets are built from the event loop and not from inside a paint event.
        // The flag is set beforehand, so later paints do not queue it again.
        QMetaObject::invokeMethod(this, &DashboardScreen::afterFirstFrame, Qt::QueuedConnection);
    }
    return handled;
}

void DashboardScreen::startLists()
{
    // Both the zero timer in the constructor and afterFirstFrame lead here. Whichever comes first
    // starts the fetch, and the other returns.
    if (m_listsStarted)
        return;
    m_listsStarted = true;
    // Exams kept on this machine arrive at once and the lists are built once, with them;
    // while a slower source answers, the core exams show without them.
    spawn(loadSecondaryExams(), QStringLiteral("Dashboard._dynamicSecondaryExamsFuture"));
    // True already when the fetch finished without having to wait, or when a change of user built
    // the lists earlier. Building them again would discard fresh cards and repeat every question
    // count.
    if (!m_listsBuilt)
        rebuildLists();
}

DashboardDrawer *DashboardScreen::drawer()
{
    // Made at its first opening: hidden until then, it only slowed the first frame.
    if (!m_drawer) {
        // Kept in m_drawer for later openings. The version footer is filled only when the context
        // already has an AppVersion.
        m_drawer = new DashboardDrawer(m_context, this);
        if (auto version = m_context.get<AppVersion>())
            m_drawer->setVersion(version->versionName, version->buildNumber);
        // Connected inside this branch so it happens once per drawer; connecting at each opening
        // would show several community dialogs for one press.
        connect(m_drawer, &DashboardDrawer::communityRequested, this, [this] {
            spawn(CommunityDialog::run(m_context, this, QString::fromUtf8(BuildSettings::communityInviteUrl)),
                  QStringLiteral("Dashboard._showLineCommunityDialog"));
        });
    }
    return m_drawer;
}

void DashboardScreen::afterFirstFrame()
{
    // The lists come first; the advertising id and the update check, two seconds later, do not
    // hold them up.
    startLists();
    spawn(m_adIds.registerIfNeeded(currentUser(), m_services), QStringLiteral("Dashboard._registerAdIdIfNeeded"));
    m_updateTimer->start(2s);
}

std::optional<AppUser> DashboardScreen::currentUser() const
{
    // Asks the provider afresh instead of using the copy in m_user, and turns a missing provider
    // and an empty value alike into nullopt.
    if (auto provided = m_context.get<ProvidedUser>(); provided && provided->value())
        return *provided->value();
    return std::nullopt;
}

DashboardTargets DashboardScreen::targets() const
{
    // Without an entry the struct returned has only empty functions, which the cards and buttons
    // show as disabled. It is a copy, so callers ask again at a click to see the current makers.
    const auto targets = m_context.get<DashboardTargets>();
    return targets ? *targets : DashboardTargets{};
}

void DashboardScreen::pushTarget(const std::function<QWidget *()> &make)
{
    PageNavigator *navigator = m_context.navigator();
    // An empty maker or a context without a navigator makes this a no-op, so callers can pass a
    // target without checking that it is registered.
    if (make && navigator)
        navigator->push(make);
}

// ---- the exam list ----

bool DashboardScreen::mayUseDatabase(const QStringList &allowedDatabases, const QString &examId)
{
    // The default for ids that match none of the tests below. "powersync" is looked for anywhere
    // in the id and before the prefixes, so "supabase-200-301-powersync" needs "powersync",
    // "mongodb-200-301" needs "mongodb" and "cisco-350-401" needs "firebase".
    QString needed = QStringLiteral("firebase");
    if (examId.contains(QLatin1String("powersync")))
        needed = QStringLiteral("powersync");
    else if (examId.startsWith(QLatin1String("mongodb-")))
        needed = QStringLiteral("mongodb");
    else if (examId.startsWith(QLatin1String("supabase-")))
        needed = QStringLiteral("supabase");
    return allowedDatabases.contains(needed);
}

// Works in three steps: merge the secondary records into the built-in exams, filter by the user's
// databases, and split the rest over the two tabs. It reads no member of the screen, so its result
// depends on the arguments and the built-in list.
DashboardScreen::ExamLists DashboardScreen::buildExamLists(const std::optional<AppUser> &user,
                                                           const std::optional<Json> &secondary)
{
    QList<ExamMetadata> entries = ExamMetadata::builtIns();
    // No records, after a failed fetch for instance, or a reply that is not an array leaves the
    // built-in exams alone.
    if (secondary && secondary->is_array()) {
        for (const Json &record : *secondary) {
            // Looking up a key throws in the JSON library when the value is not an object. Such a
            // record becomes two nulls here and is skipped below, instead of ending the whole
            // merge.
            const Json id = record.is_object() ? record.value("id", Json()) : Json();
            const Json count = record.is_object() ? record.value("count", Json()) : Json();
            // The id must be a non-empty string and the count an integer: a count of "120" in
            // quotes or 12.5 drops that record with a log line, and the following ones are still
            // read.
            if (!id.is_string() || JsonRead::asString(id).isEmpty() || !count.is_number_integer()) {
                LogService::log(QStringLiteral("⚠️ [Dashboard] Skipped secondary exam record: ") +
                                QString::fromStdString(record.dump()));
                continue;
            }
            const qint64 stored = count.get<qint64>();
            // Clamped while still 64 bits wide, since a bare cast to int could turn a large count
            // negative: -5 becomes 0 and 3000000000 becomes 2147483647.
            const int shown = int(std::clamp<qint64>(stored, 0, std::numeric_limits<int>::max()));
            const ExamMetadata exam = ExamMetadata::of(JsonRead::asString(id), shown);
            // A record whose id is already listed replaces that entry in its place, so a built-in
            // exam gets the stored count without a second card or a new position. Of two records
            // with the same id the later one counts.
            const auto at = std::find_if(entries.begin(), entries.end(),
                                         [&](const ExamMetadata &e) { return e.id == exam.id; });
            if (at == entries.end())
                entries.append(exam);
            else
                *at = exam;
        }
    }
    // Only pending users and guests are filtered. Other roles, and a screen without a user, get
    // the merged list as it is.
    if (user && (user->role == UserRole::pending || user->role == UserRole::guest)) {
        QList<ExamMetadata> allowed;
        for (const ExamMetadata &exam : entries)
            if (mayUseDatabase(user->allowedDatabases, exam.id))
                allowed.append(exam);
        // A filter that would remove everything is not applied: a guest whose allowedDatabases
        // matches no exam sees the full list, not an empty tab.
        if (!allowed.isEmpty())
            entries = allowed;
    }
    ExamLists lists;
    for (const ExamMetadata &exam : entries)
        (ExamMetadata::isBuiltIn(exam.id) ? lists.core : lists.secondary).append(exam);
    return lists;
}

// The tests overlap, so their order matters. An id with "powersync" is blue whatever else it
// contains, then "mongodb-200-301" is green, "supabase-200-301" teal and "cisco-200-301" orange.
// "cisco-350-401" and "supabase-350-401" fall through to indigo. The exam page is given the same
// colour as the card.
QColor DashboardScreen::_getExamColor(const QString &examId)
{
    if (examId.contains(QLatin1String("powersync")))
        return QColor::fromRgba(0xFF1E88E5);
    if (examId.contains(QLatin1String("mongodb-")))
        return QColor::fromRgba(0xFF388E3C);
    if (examId.contains(QLatin1String("200-301")) && examId.contains(QLatin1String("supabase")))
        return QColor::fromRgba(0xFF00796B);
    if (!examId.contains(QLatin1String("supabase")) &&
        (!examId.startsWith(QLatin1String("cisco-")) || examId.contains(QLatin1String("200-301"))))
        return QColor::fromRgba(0xFFEF6C00);
    return QColor::fromRgba(0xFF3949AB);
}

// The arguments are taken by value because the coroutine goes on after the caller's expression has
// ended. Members are read only before the wait, so a screen destroyed meanwhile is not touched
// when the count arrives.
QCoro::Task<int> DashboardScreen::_getExamQuestionCount(std::optional<AppUser> user, QString examId)
{
    try {
        const std::shared_ptr<ExamRepository> repository = m_services.repository(examId);
        // Thrown inside the try block, so a missing repository takes the same path as a failed
        // count: a log line and the fallback number.
        if (!repository)
            throw NotConfiguredError(QStringLiteral("No question backend for ") + examId);
        // Guests, pending users and public testers pass 10 to countQuestions; other roles, and no
        // user, pass no number.
        const bool restricted = user && (user->role == UserRole::guest || user->role == UserRole::pending ||
                                         user->role == UserRole::publicTester);
        auto counting = repository->countQuestions(examId, restricted ? std::optional<int>(10) : std::nullopt);
        co_return co_await counting;
    } catch (const std::exception &error) {
        LogService::log(QStringLiteral("⚠️ [Dashboard] Error getting question count for ") + examId + QStringLiteral(": ") +
                        QString::fromUtf8(error.what()));
    }
    // Reached only after an exception, so a failed count never leaves this coroutine as an error.
    co_return kFallbackCount;
}

QCoro::Task<void> DashboardScreen::loadSecondaryExams()
{
    // The first load is an ordinary refresh, so it takes a request number and can be overtaken by
    // an early press of F5.
    auto refreshing = refresh();
    co_await refreshing;
}

QCoro::Task<void> DashboardScreen::refresh()
{
    QPointer<DashboardScreen> self(this);
    // Numbers the requests so that answers arriving out of order do no harm. If request 1 is still
    // waiting when F5 starts request 2, the counter is 2; the late answer to 1 finds 1 != 2 and is
    // dropped.
    const int request = ++m_secondaryRequest;
    // A copy in the coroutine's frame keeps the function, and whatever it captured, alive over the
    // wait even if the screen and its m_services go.
    auto fetch = m_services.secondaryExams;
    std::optional<Json> outcome;
    try {
        auto fetching = fetch();
        Json records = co_await fetching;
        // Set only on success. After a failure outcome stays empty and replaces m_secondary below,
        // so secondary exams from an earlier fetch disappear and the built-in ones remain.
        outcome = std::move(records);
    } catch (const std::exception &error) {
        LogService::log(QStringLiteral("⚠️ [Dashboard] Secondary exams unavailable: ") + QString::fromUtf8(error.what()));
    }
    // Has to stand before the first member access after the wait, the comparison with
    // m_secondaryRequest included.
    SIMTRIAL_GUARD(self);
    // A later refresh has taken over.
    if (request != m_secondaryRequest)
        co_return;
    m_secondary = std::move(outcome);
    rebuildLists();
}

void DashboardScreen::rebuildLists()
{
    // Tells startLists that a build has taken place, whichever path caused it.
    m_listsBuilt = true;
    // Both tabs are emptied before the early return below, so no card of an earlier user stays
    // behind in either.
    clearList(m_coreList);
    clearList(m_secondaryList);
    const std::optional<AppUser> user = m_user;
    const ExamLists lists = buildExamLists(user, m_secondary);
    // The head cards and the study guide are left out as well; the message is all the core tab
    // then shows.
    if (lists.isEmpty()) {
        auto *none = label(l10n("no_exams_available", "No exams available"), kMuted, false, 1.1);
        none->setObjectName(QStringLiteral("no_exams_available"));
        none->setAlignment(Qt::AlignCenter);
        m_coreList->addWidget(none);
        return;
    }

    auto *head = new QWidget;
    head->setObjectName(QStringLiteral("dashboard_head"));
    auto *headColumn = new QVBoxLayout(head);
    headColumn->setContentsMargins(0, 0, 0, 4);
    headColumn->setSpacing(12);
    headColumn->addWidget(_buildWelcomeSection(user));
    headColumn->addWidget(_buildSimtrialEntranceCard());
    headColumn->addWidget(_buildWrongQuestionsReviewCard());
    headColumn->addWidget(_buildRagTutorCard());
    m_coreList->addWidget(head);
    // Returns a handler with its own copy of the exam: the lists are local to this method and are
    // gone by the time a card is clicked.
    const auto select = [this](const ExamMetadata &exam) {
        return [this, exam] {
            startOpening(exam.id, false);
        };
    };
    for (const ExamMetadata &exam : lists.core)
        m_coreList->addWidget(_buildExamCard(user, exam, select(exam)));
    if (user && user->role == UserRole::admin)
        m_coreList->addWidget(_buildAdminQuickActions());
    m_coreList->addWidget(_buildStudyGuideSection());

    // Added even when the secondary list is empty, where it reads 0.
    m_secondaryList->addWidget(buildSecondaryBanner(int(lists.secondary.size())));
    for (const ExamMetadata &exam : lists.secondary)
        m_secondaryList->addWidget(_buildExamCard(user, exam, select(exam)));
}

QWidget *DashboardScreen::_buildExamCard(const std::optional<AppUser> &user, const ExamMetadata &exam,
                                         std::function<void()> onTap)
{
    // One colour, worked out from the id, is used for the strip, the icon, the vendor and the
    // arrow.
    const QColor color = _getExamColor(exam.id);
    auto *card = new CardFrame;
    card->setObjectName(exam.id);
    card->setLook(Qt::white, kBorder, 1, 12);
    card->setOnClick(std::move(onTap));
    auto *row = new QHBoxLayout(card);
    // No left margin, so the strip touches the card's edge; its 12 pixel corners match the radius
    // given to setLook.
    row->setContentsMargins(0, 0, 14, 0);
    row->setSpacing(14);
    auto *strip = new QFrame(card);
    strip->setObjectName(QStringLiteral("exam_color_strip"));
    strip->setFixedWidth(6);
    // The exam's own colour, with the card's rounded corners: no rule can name a colour from data.
    strip->setStyleSheet(QStringLiteral("background: %1; border-top-left-radius: 12px; border-bottom-left-radius: 12px;")
                             .arg(color.name()));
    row->addWidget(strip);

    auto *column = new QVBoxLayout;
    column->setContentsMargins(0, 12, 0, 12);
    column->setSpacing(4);
    auto *vendorRow = new QHBoxLayout;
    vendorRow->setSpacing(6);
    const QString icon = exam.id.contains(QLatin1String("powersync")) ? QStringLiteral("enhanced_encryption")
                                                                        : QStringLiteral("storage");
    auto *iconView = iconLabel(icon, color, 18, card);
    vendorRow->addWidget(iconView);
    auto *vendor = label(exam.vendor, color, true, 0.9, card);
    vendor->setObjectName(QStringLiteral("exam_vendor"));
    vendorRow->addWidget(vendor);
    vendorRow->addStretch();
    column->addLayout(vendorRow);
    auto *title = label(exam.title, kInk, true, 1.25, card);
    title->setObjectName(QStringLiteral("exam_title"));
    column->addWidget(title);
    auto *bottom = new QHBoxLayout;
    // Shows the number from the exam's record or the built-in list at once, until the coroutine
    // below replaces it with the live one.
    auto *count = label(QString::number(exam.questionCount) + QStringLiteral(" Questions"), kMuted, false, 0.95, card);
    count->setObjectName(QStringLiteral("exam_count"));
    count->setWordWrap(false);
    bottom->addWidget(count);
    bottom->addStretch();
    bottom->addWidget(iconLabel(QStringLiteral("dns"), kMuted, 16, card));
    auto *database = label(ExamTitleHelper::getExamDbLabel(exam.id), kMuted, false, 0.9, card);
    database->setObjectName(QStringLiteral("exam_database"));
    database->setWordWrap(false);
    bottom->addWidget(database);
    column->addLayout(bottom);
    row->addLayout(column, 1);
    row->addWidget(iconLabel(QStringLiteral("chevron_right"), color, 26, card));

    // A rebuild can retire this card while its count is still being read. The pointer is then null
    // and the late number is dropped; the replacement card starts a count of its own.
    QPointer<QLabel> shown(count);
    QPointer<DashboardScreen> self(this);
    // User and id are captured as copies, so the count is made for the user this card was built
    // for even if m_user changes meanwhile.
    spawn(
        [self, shown, user, id = exam.id]() -> QCoro::Task<> {
            if (!self)
                co_return;
            // The count sees to its own errors and gives the fallback number, so the label is set
            // in either case.
            auto counting = self->_getExamQuestionCount(user, id);
            const int live = co_await counting;
            if (shown)
                shown->setText(QString::number(live) + QStringLiteral(" Questions"));
        },
        QStringLiteral("Dashboard._getExamQuestionCount"));
    return card;
}

QWidget *DashboardScreen::_buildWelcomeSection(const std::optional<AppUser> &user)
{
    auto *section = new QWidget;
    section->setObjectName(QStringLiteral("welcome_section"));
    auto *column = new QVBoxLayout(section);
    column->setContentsMargins(2, 4, 2, 0);
    column->setSpacing(4);
    auto *welcome = label(QStringLiteral("Welcome, ") + displayName(user) + QStringLiteral("!"), kInk, true, 1.5, section);
    welcome->setObjectName(QStringLiteral("welcome_title"));
    column->addWidget(welcome);
    auto *row = new QHBoxLayout;
    row->setSpacing(8);
    // Stays on the card when the context has no AppVersion; it is looked up again at the next
    // rebuild.
    QString version = QStringLiteral("Loading...");
    if (auto app = m_context.get<AppVersion>())
        version = QStringLiteral("Version ") + app->versionName + QStringLiteral(" Build ") + app->buildNumber;
    auto *versionLine = label(QStringLiteral("[ ") + version + QStringLiteral(" ]"), kMuted, false, 0.9, section);
    versionLine->setObjectName(QStringLiteral("welcome_version"));
    versionLine->setWordWrap(false);
    row->addWidget(versionLine);
    auto *link = new QToolButton(section);
    link->setObjectName(QStringLiteral("check_for_updates_link"));
    link->setIcon(MaterialIcons::icon(QStringLiteral("sync"), AppColors::lightBlue, 16));
    link->setText(l10n("check_for_updates", "Check for updates"));
    link->setToolButtonStyle(Qt::ToolButtonTextBesideIcon);
    link->setAutoRaise(true);
    link->setCursor(Qt::PointingHandCursor);
    setTextColour(link, AppColors::lightBlue);
    connect(link, &QToolButton::clicked, this, [this] {
        // The same manual check as the button in the top bar.
        spawn(m_services.checkForUpdate(this, true), QStringLiteral("UpdateService.checkForUpdate"));
    });
    row->addWidget(link);
    row->addStretch();
    column->addLayout(row);
    return section;
}

QWidget *DashboardScreen::_buildSimtrialEntranceCard()
{
    auto *card = gradientCard(QStringLiteral("cisco_simtrial"), QColor(0x0D, 0x47, 0xA1), QColor(0x19, 0x76, 0xD2), nullptr);
    // Passes a function and not a finished page, so no set-up screen is built when the context has
    // no navigator.
    card->setOnClick([this] { pushTarget([this] { return new SimtrialSetupScreen(m_context); }); });
    auto *row = new QHBoxLayout(card);
    row->setContentsMargins(18, 16, 18, 16);
    auto *column = new QVBoxLayout;
    column->setSpacing(6);
    auto *tags = new QHBoxLayout;
    tags->setSpacing(8);
    tags->addWidget(badge(QStringLiteral("timer"), l10n("exam_simulation", "Exam Simulation"), Qt::white,
                          QColor(255, 255, 255, 50), card));
    tags->addWidget(badge(QString(), l10n("official_rules", "Official Rules"), QColor(0x0D, 0x47, 0xA1),
                          QColor(0xFF, 0xD5, 0x4F), card));
    tags->addStretch();
    column->addLayout(tags);
    auto *title = label(l10n("cisco_simtrial", "Cisco Simtrial"), Qt::white, true, 1.4, card);
    title->setObjectName(QStringLiteral("cisco_simtrial_title"));
    column->addWidget(title);
    column->addWidget(label(l10n("cisco_simtrial_desc", "A timed full-length practice exam under the official rules, scored from 300 to 1000."),
                            QColor(0xE3, 0xF2, 0xFD), false, 0.95, card));
    row->addLayout(column, 1);
    row->addWidget(iconLabel(QStringLiteral("arrow_forward"), Qt::white, 26, card));
    return card;
}

QWidget *DashboardScreen::_buildWrongQuestionsReviewCard()
{
    // Starts in grey; show() below sets the colours that fit the count.
    auto *card = gradientCard(QStringLiteral("wrong_questions_review"), QColor(0x9E, 0x9E, 0x9E), QColor(0xBD, 0xBD, 0xBD),
                              nullptr);
    const auto make = targets().wrongQuestionsReview;
    // The handler is set only when the review page has a maker. Otherwise the card is not
    // clickable, and the title and detail are disabled further down to show it.
    if (make)
        card->setOnClick([this] { spawn(_navigateToWrongQuestionsReview(), QStringLiteral("Dashboard._navigateToWrongQuestionsReview")); });
    auto *row = new QHBoxLayout(card);
    row->setContentsMargins(18, 16, 18, 16);
    auto *column = new QVBoxLayout;
    column->setSpacing(6);
    auto *tags = new QHBoxLayout;
    tags->setSpacing(8);
    tags->addWidget(badge(QStringLiteral("psychology"), l10n("identify_weakness", "Identify Weakness"), Qt::white,
                          QColor(255, 255, 255, 50), card));
    auto *status = label(QString(), Qt::white, true, 0.85, card);
    status->setObjectName(QStringLiteral("wrong_questions_status"));
    status->setWordWrap(false);
    tags->addWidget(status);
    tags->addStretch();
    column->addLayout(tags);
    auto *title = label(l10n("wrong_questions_review", "Wrong Questions Review"), Qt::white, true, 1.3, card);
    title->setObjectName(QStringLiteral("wrong_questions_review_title"));
    column->addWidget(title);
    auto *detail = label(QString(), QColor(255, 255, 255, 230), false, 0.95, card);
    detail->setObjectName(QStringLiteral("wrong_questions_detail"));
    column->addWidget(detail);
    row->addLayout(column, 1);
    row->addWidget(iconLabel(QStringLiteral("play_circle_filled"), Qt::white, 34, card));
    if (!make) {
        title->setEnabled(false);
        detail->setEnabled(false);
    }

    // Puts the card into one of two states. A count of 3 gives "Active Mistakes", the number to
    // review and a purple to pink gradient; 0 gives "Cleared" and grey. The raw count is also kept
    // as a property. The captured pointers are plain ones, so the card must still exist at each
    // call.
    const auto show = [card, status, detail](int count) {
        const bool active = count > 0;
        status->setText(active ? l10n("active_mistakes", "Active Mistakes") : l10n("cleared", "Cleared"));
        detail->setText(active ? l10n(QStringLiteral("wrong_questions_count"), QStringLiteral("{0} questions to review"), count)
                               : l10n("no_wrong_questions", "No wrong questions yet"));
        card->setColors(active ? QColor(0x8E, 0x24, 0xAA) : QColor(0x75, 0x75, 0x75),
                        active ? QColor(0xEC, 0x40, 0x7A) : QColor(0x9E, 0x9E, 0x9E));
        card->setProperty("wrongCount", count);
    };
    // Gives the card its texts straight away; if the count cannot be read, it stays in this state.
    show(0);
    QPointer<GradientCard> alive(card);
    spawn(
        [alive, show, count = m_services.wrongQuestionsCount]() -> QCoro::Task<> {
            auto reading = count();
            const int stored = co_await reading;
            // The labels are children of the card, so checking the card covers all three pointers
            // that show() uses.
            if (alive)
                show(stored);
        },
        QStringLiteral("WrongQuestionsService.getGlobalWrongQuestionsCount"));
    return card;
}

QWidget *DashboardScreen::_buildRagTutorCard()
{
    const DashboardTargets known = targets();
    auto *card = gradientCard(QStringLiteral("rag_tutor_card"), QColor(0x00, 0x69, 0x5C), QColor(0x26, 0xA6, 0x9A), nullptr);
    // Whether the card is clickable is settled at each rebuild, while the click looks the maker up
    // again.
    if (known.ragTutor)
        card->setOnClick([this] { pushTarget(targets().ragTutor); });
    auto *column = new QVBoxLayout(card);
    column->setContentsMargins(18, 16, 18, 16);
    column->setSpacing(6);
    auto *tags = new QHBoxLayout;
    tags->setSpacing(8);
    tags->addWidget(badge(QStringLiteral("auto_awesome"), QStringLiteral("AI RAG"), Qt::white, QColor(255, 255, 255, 50), card));
    tags->addWidget(badge(QString(), QStringLiteral("NEW FEATURE"), QColor(0x00, 0x4D, 0x40), QColor(0xA7, 0xFF, 0xEB), card));
    tags->addStretch();
    column->addLayout(tags);
    auto *title = label(l10n("rag_tutor_card_title", "AI Study Notebook"), Qt::white, true, 1.3, card);
    title->setObjectName(QStringLiteral("rag_tutor_card_title"));
    column->addWidget(title);
    auto *description = label(l10n("rag_tutor_card_desc", "Import your own sources and ask questions answered from them."),
                              QColor(0xE0, 0xF2, 0xF1), false, 0.95, card);
    column->addWidget(description);
    if (!known.ragTutor) {
        title->setEnabled(false);
        description->setEnabled(false);
    }
    auto *link = new QPushButton(QStringLiteral("⚙️ AI 環境建置 (API 金鑰 / 離線模型)"), card);
    link->setObjectName(QStringLiteral("ai_environment_setup_link"));
    link->setFlat(true);
    link->setCursor(Qt::PointingHandCursor);
    link->setProperty("role", QStringLiteral("link"));
    link->setProperty("tone", QStringLiteral("light"));
    // Independent of the tutor page: the set-up link can work on a card whose own click is
    // disabled, and the other way round.
    link->setEnabled(bool(known.aiEnvironmentSetup));
    connect(link, &QPushButton::clicked, this, [this] {
        if (auto show = targets().aiEnvironmentSetup)
            show(this);
    });
    column->addWidget(link, 0, Qt::AlignLeft);
    return card;
}

QWidget *DashboardScreen::_buildAdminQuickActions()
{
    auto *card = new CardFrame;
    card->setObjectName(QStringLiteral("admin_quick_actions"));
    card->setLook(QColor(0xFF, 0xF8, 0xE1), QColor(0xFF, 0xCA, 0x28), 1, 12);
    auto *column = new QVBoxLayout(card);
    column->setContentsMargins(16, 14, 16, 14);
    column->setSpacing(10);
    auto *row = new QHBoxLayout;
    row->addWidget(iconLabel(QStringLiteral("admin_panel_settings"), QColor(0xE6, 0x51, 0x00), 22, card));
    row->addWidget(label(l10n("admin_quick_actions", "Admin Quick Actions"), kInk, true, 1.1, card), 1);
    column->addLayout(row);
    auto *approval = new QPushButton(literalText(l10n("go_to_approval", "Go to Approval Status")), card);
    approval->setObjectName(QStringLiteral("go_to_approval"));
    // Looked up at each rebuild, so a page registered later enables the button the next time the
    // lists are built.
    approval->setEnabled(bool(targets().approvalStatus));
    connect(approval, &QPushButton::clicked, this, [this] { pushTarget(targets().approvalStatus); });
    column->addWidget(approval);
    return card;
}

QWidget *DashboardScreen::_buildStudyGuideSection()
{
    auto *card = new CardFrame;
    card->setObjectName(QStringLiteral("study_guide"));
    card->setLook(Qt::white, kBorder, 1, 12);
    auto *column = new QVBoxLayout(card);
    column->setContentsMargins(18, 16, 18, 16);
    column->setSpacing(8);
    auto *row = new QHBoxLayout;
    row->addWidget(iconLabel(QStringLiteral("lightbulb"), QColor(0xF9, 0xA8, 0x25), 22, card));
    row->addWidget(label(QStringLiteral("CCNA 200-301 Preparation Guide"), kInk, true, 1.15, card), 1);
    column->addLayout(row);
    column->addWidget(label(QStringLiteral("To successfully pass the CCNA exam, we recommend focusing on these key areas:"), kInk,
                            true, 1.0, card));
    for (const char *line :
         {"Network Fundamentals: Master IPv4/IPv6 addressing, subnetting, and basic switching concepts.",
          "IP Connectivity: Understand OSPFv2, routing tables, and gateway redundancy protocols.",
          "Security Fundamentals: Learn about VPNs, ACLs, Layer 2 security, and wireless security.",
          "Automation & Programmability: Familiarize yourself with REST APIs, JSON, and controller-based networking."})
        column->addWidget(label(QStringLiteral("• ") + QString::fromUtf8(line), kMuted, false, 1.0, card));
    // Separates the exam topics above, which are fixed English text, from the usage tip below,
    // which is translated.
    column->addWidget(WidgetText::divider(kBorder, card));
    column->addWidget(label(l10n("platform_usage_tips_desc",
                                 "Practise a little every day, review your wrong questions, and sit a timed exam before the real one."),
                            kMuted, false, 0.95, card));
    return card;
}

QWidget *DashboardScreen::buildSecondaryBanner(int count)
{
    auto *card = gradientCard(QStringLiteral("secondary_banner"), QColor(0x28, 0x35, 0x93), QColor(0x39, 0x49, 0xAB), nullptr);
    auto *column = new QVBoxLayout(card);
    column->setContentsMargins(18, 16, 18, 16);
    column->setSpacing(6);
    column->addWidget(label(QStringLiteral("Cisco 專業認證進階題庫"), Qt::white, true, 1.3, card));
    // The number is the length of the filtered list, so a guest sees how many secondary exams they
    // are shown: 4 exams give "等 4 大專業證照科目".
    auto *line = label(QStringLiteral("涵蓋 CCNP ENCOR、ENARSI、SCOR、DCID 等 ") + QString::number(count) +
                           QStringLiteral(" 大專業證照科目"),
                       QColor(0xE8, 0xEA, 0xF6), false, 0.95, card);
    line->setObjectName(QStringLiteral("secondary_banner_line"));
    column->addWidget(line);
    return card;
}

// ---- opening ----

void DashboardScreen::startOpening(const QString &examId, bool retrySync)
{
    // One opening at a time: a second tap while the clock check or the sync start runs
    // would push two pages or start the sync database twice.
    if (m_examOpening->isBusy())
        return;
    QPointer<DashboardScreen> self(this);
    QPointer<ExamOpening> opening(m_examOpening);
    spawn(
        [self, opening, examId, retrySync]() -> QCoro::Task<> {
            // The cards pass false and go through open(); the retry offered after a failed sync
            // start passes true and goes through retrySync(). Both report their result in the same
            // form, so one method can show either.
            auto running = retrySync ? opening->retrySync(examId) : opening->open(examId);
            const ExamOpening::Result result = co_await running;
            // The clock check and the sync start can take a while, and the screen may have been
            // closed by then; its dialogs and pages need it as their parent or source.
            SIMTRIAL_GUARD(self);
            self->showOpening(examId, result);
        },
        retrySync ? QStringLiteral("Dashboard._navigateToPowerSyncExam") : QStringLiteral("Dashboard._handleExamSelection"));
}

// Turns the result into what the user sees. Each outcome returns from its own case and there is no
// default, so a new one needs a case here or it passes without any sign.
void DashboardScreen::showOpening(const QString &examId, const ExamOpening::Result &result)
{
    switch (result.outcome) {
    case ExamOpening::Outcome::Open:
        openExamScreen(examId, result.usePowerSync);
        return;
    case ExamOpening::Outcome::Busy:
        // Another opening is already running and will show its own result.
        return;
    case ExamOpening::Outcome::ClockSetBack:
    case ExamOpening::Outcome::AccessExpired:
        // Both cases share one dialog, and the flag picks the wording. The error text is passed
        // along because here it stands for a wipe that failed; it is empty when the wipe worked.
        showSecurityViolation(result.outcome == ExamOpening::Outcome::AccessExpired, result.error);
        return;
    case ExamOpening::Outcome::GuestRefused:
        // Shown without a retry handler, unlike the failed sync start below.
        ErrorReportService::showErrorDialog(
            this, QStringLiteral("權限不足 (PowerSync Access Denied for Guest)"),
            QStringLiteral("PowerSyncDB 需要登入正式帳號才能使用。訪客模式僅支援 Firebase/MongoDB 基礎庫。"));
        return;
    case ExamOpening::Outcome::SyncFailed: {
        // The dialog keeps the handler and may call it after the screen has gone, hence the
        // guarded pointer. A retry ends in this method again, so a second failure shows the dialog
        // once more with the new error.
        QPointer<DashboardScreen> self(this);
        ErrorReportService::showErrorDialog(
            this, QStringLiteral("PowerSync Initialization (Exam: ") + examId + QLatin1Char(')'), result.error, [self, examId] {
                if (self)
                    self->startOpening(examId, true);
            });
        return;
    }
    }
}

void DashboardScreen::showSecurityViolation(bool expired, const QString &wipeFailure)
{
    QDialog *dialog = makeDialog(this, QStringLiteral("security_violation_dialog"),
                                 l10n("security_violation_detected", "Security Violation Detected"), true);
    auto *column = new QVBoxLayout(dialog);
    column->setContentsMargins(24, 20, 24, 16);
    column->setSpacing(12);
    auto *title = label(l10n("security_violation_detected", "Security Violation Detected"), QColor(0xC6, 0x28, 0x28), true,
                        1.2, dialog);
    column->addWidget(title);
    // The text for a wipe that succeeded; it is replaced below when wipeFailure is not empty.
    QString body = expired ? l10n("access_expired_data_wiped", "Your access has expired. Local secure data has been wiped.")
                           : QStringLiteral("Device time manipulation modification detected. Local secure data "
                                            "has been wiped for security.");
    if (!wipeFailure.isEmpty()) {
        // Never a wipe claimed that did not happen.
        const QString reason = expired ? l10n("access_expired", "Your access has expired.")
                                       : QStringLiteral("Device time manipulation modification detected.");
        // With the English texts, an expired access and the failure "disk busy" give "Your access
        // has expired. Local secure data could not be wiped: disk busy".
        body = reason + u' ' + l10n("local_data_not_wiped", "Local secure data could not be wiped: {0}", wipeFailure);
    }
    auto *message = label(body, kInk, false, 1.0, dialog);
    message->setObjectName(QStringLiteral("security_violation_text"));
    column->addWidget(message);
    auto *ok = new QPushButton(literalText(l10n("ok", "OK")), dialog);
    ok->setObjectName(QStringLiteral("ok"));
    // Enter closes the dialog as well.
    ok->setDefault(true);
    connect(ok, &QPushButton::clicked, dialog, &QDialog::accept);
    column->addWidget(ok, 0, Qt::AlignRight);
    dialog->setMinimumWidth(360);
    // open() returns at once, so the caller goes on while the dialog is still showing; nothing
    // placed after this call may rely on it having been read.
    dialog->open();
}

// Called on every change of the opening, so it has to bear repetition: a second call during the
// same start keeps the existing indicator, and a call when no start is running destroys it or does
// nothing.
void DashboardScreen::followSyncStart()
{
    // The sync database's start shows a busy indicator for as long as it runs.
    if (m_examOpening->isStartingSync() && !m_syncProgress)
        m_syncProgress = std::make_unique<ModalProgress>(this, QString());
    else if (!m_examOpening->isStartingSync())
        m_syncProgress.reset();
}

QCoro::Task<void> DashboardScreen::_navigateToWrongQuestionsReview()
{
    const auto make = targets().wrongQuestionsReview;
    PageNavigator *navigator = m_context.navigator();
    // Checked again although the card is clickable only with a maker, since the target is looked
    // up afresh and the navigator can be absent.
    if (!make || !navigator)
        co_return;
    QPointer<DashboardScreen> self(this);
    auto reviewing = navigator->pushForResult(make);
    // Resumes when the review page has delivered its result, which is when the stored count may
    // have changed.
    co_await reviewing;
    SIMTRIAL_GUARD(self);
    // Builds new cards, so the wrong-question count and the question counts are read again.
    rebuildLists();
}

void DashboardScreen::openExamScreen(const QString &examId, bool usePowerSync)
{
    const QString title = ExamTitleHelper::getExamTitle(examId);
    // Worked out by the same function as the card's colour, so the page and the card match.
    const QColor color = _getExamColor(examId);
    PageNavigator *navigator = m_context.navigator();
    if (!navigator)
        return;
    // Captures the locals by reference, so push() has to call this function before it returns; a
    // navigator that kept it for later would need copies.
    navigator->push([&]() -> QWidget * {
        // resolved() leaves this maker empty, so the real ExamScreen is used unless the context
        // supplies a replacement.
        return m_services.examScreen ? m_services.examScreen(examId, usePowerSync, title, color)
                                     : new ExamScreen(m_context, examId, usePowerSync, title, color);
    });
}
