/*
 * Builds the form that sets up a timed exam and turns its source, question count and minutes into
 * a pushed SimtrialScreen. A change of user goes through didChangeDependencies to build, which
 * recreates the source cards and the count selector. A tap or slider move first changes a member
 * and then redraws from it, so the members hold the truth and the widgets only mirror it. Source
 * ids carry their backend in their text, and backendNeeded reads it for filtering, titles and
 * colours. The start button runs a coroutine that may wait for PowerSync behind a progress page
 * before it pushes the exam.
 */
#include "screens/simtrial_setup_screen.h"
#include "core/ui/l10n.h"

#include "core/async.h"
#include "core/localization.h"
#include "core/silent_report.h"
#include "core/ui/app_context.h"
#include "core/ui/material_icons.h"
#include "core/ui/page_navigator.h"
#include "screens/simtrial_screen.h"
#include "screens/simtrial_style.h"
#include "services/error_report_service.h"
#include "services/powersync_service.h"
#include "services/time_service.h"
#include "services/provided_user.h"
#include "widgets/card_frame.h"

#include <QGraphicsOpacityEffect>
#include <QHBoxLayout>
#include <QLabel>
#include <QProgressBar>
#include <QPushButton>
#include <QRadioButton>
#include <QScrollArea>
#include <QSlider>
#include <QStackedWidget>
#include <QVBoxLayout>
#include <cmath>

using namespace std::chrono_literals;

namespace {
// A reference rather than a copy: the order in which globals of different source files are
// initialized is not fixed, so a copy could be taken before its source is ready.
const QColor &kSimtrialSetupScreenText = SimtrialStyle::text;
const QColor kAmber(0xef, 0x6c, 0x00);
const QColor kOrange(0xff, 0x98, 0x00);
const QColor kSimtrialSetupScreenGreen(0x4c, 0xaf, 0x50);
const QColor kSimtrialSetupScreenTeal(0x00, 0x96, 0x88);
const QColor kSimtrialSetupScreenIndigo(0x3f, 0x51, 0xb5);
const QColor kSimtrialSetupScreenBlue(0x21, 0x96, 0xf3);
const QColor kButton(0x1a, 0x73, 0xe8);
const QString kGuestSyncRefused = QStringLiteral("訪客帳號不支援 PowerSync 加密資料庫，請先登入！");

// The top margin of 8 adds to the column's spacing of 12, so a heading stands further from the
// section above it than from its own content.
QLabel *setupHeading(const QString &text)
{
    auto *label = WidgetText::plain(text, kSimtrialSetupScreenText, true, 1.1);
    label->setContentsMargins(0, 8, 0, 0);
    return label;
}

// Maps a source id to the database name that sourcesFor looks up in allowedDatabases and that
// examTitleFor and examColorFor switch on. An id with none of the three words counts as firebase,
// as "cisco-200-301" does, so an id for a new backend needs its own test here.
QString backendNeeded(const QString &id)
{
    // Must be tested before mongodb: "mongodb-powersync-cisco-200-301" contains both words and has
    // to come out as powersync.
    if (id.contains(QLatin1String("powersync")))
        return QStringLiteral("powersync");
    if (id.contains(QLatin1String("mongodb")))
        return QStringLiteral("mongodb");
    if (id.contains(QLatin1String("supabase")))
        return QStringLiteral("supabase");
    return QStringLiteral("firebase");
}
} // namespace

// The list is built on the first call and lives until the program ends, so the returned reference
// stays valid. Its order is the order of the cards on the page. The id does more than identify: it
// selects the backend, marks the sync source that guests are refused, and is handed to the exam
// page.
const QList<SimtrialSource> &SimtrialSetupScreen::allSources()
{
    // Icon names as designed; the font has one style, so "_outlined"/"_rounded" draw the base icon.
    static const QList<SimtrialSource> sources = {
        {"cisco-200-301", "Cisco 200-301 FirebaseDB", "預設雲端資料庫 (Default Cloud Database)", "cloud_queue", kOrange},
        {"mongodb-cisco-200-301", "Cisco 200-301 MongoDB", "高效能 Atlas 叢集 (High-Performance Atlas Cluster)", "storage", kSimtrialSetupScreenGreen},
        {"supabase-cisco-200-301", "Cisco 200-301 Supabase (A)", "PostgreSQL 關聯式架構 (PostgreSQL Relational DB)",
         "table_chart_outlined", kSimtrialSetupScreenTeal},
        {"supabase-cisco-300-220", "Cisco 300-220 Supabase (B)", "AMSI 威脅防禦與分析 (Threat Defense & Analysis)", "security", kSimtrialSetupScreenIndigo},
        {"supabase-cisco-300-410", "Cisco 300-410 Supabase (B)", "ENARSI 高階路由服務 (Advanced Routing Services)", "router", kSimtrialSetupScreenIndigo},
        {"supabase-cisco-300-420", "Cisco 300-420 Supabase (B)", "ENSLD 高階網路設計 (ENSLD Advanced Design)", "design_services", kSimtrialSetupScreenIndigo},
        {"supabase-cisco-300-440", "Cisco 300-440 Supabase (B)", "ENCC 企業雲端連線 (Enterprise Cloud Connectivity)", "cloud_queue", kSimtrialSetupScreenIndigo},
        {"supabase-cisco-300-610", "Cisco 300-610 Supabase (B)", "DCID 資料中心架構設計 (Data Center Infrastructure Design)",
         "storage_rounded", kSimtrialSetupScreenIndigo},
        {"supabase-cisco-300-620", "Cisco 300-620 Supabase (B)", "DCACI 資料中心 ACI 設定 (Data Center ACI Config)", "developer_board",
         kSimtrialSetupScreenIndigo},
        {"supabase-cisco-350-101", "Cisco 350-101 Supabase (B)", "APPLICATION 自動化基礎 (Application Automation)", "smart_toy_outlined",
         kSimtrialSetupScreenIndigo},
        {"supabase-cisco-350-201", "Cisco 350-201 Supabase (B)", "CBRCOR 服務供應商核心 (Service Provider Core)", "cell_tower", kSimtrialSetupScreenIndigo},
        {"supabase-cisco-350-401", "Cisco 350-401 Supabase (B)", "ENCOR 企業網路核心 (Enterprise Network Core)", "hub_outlined", kSimtrialSetupScreenIndigo},
        {"supabase-cisco-350-601", "Cisco 350-601 Supabase (B)", "DCCOR 資料中心核心 (Data Center Core)", "domain", kSimtrialSetupScreenIndigo},
        {"supabase-cisco-350-701", "Cisco 350-701 Supabase (B)", "SCOR 資訊安全核心 (Security Core)", "shield_outlined", kSimtrialSetupScreenIndigo},
        {"supabase-cisco-400-007", "Cisco 400-007 Supabase (B)", "CCDE 專家級網路架構設計 (CCDE Design Expert)", "workspace_premium", kSimtrialSetupScreenIndigo},
        {"supabase-cisco-500-220", "Cisco 500-220 Supabase (B)", "ECMS 雲端 Meraki 管理 (Meraki Solutions)", "cloud_done", kSimtrialSetupScreenIndigo},
        {"mongodb-powersync-cisco-200-301", "Cisco 200-301 PowerSyncDB", "加密本地離線快取同步 (Encrypted SQLite Sync - Secure)",
         "sync_lock_outlined", kSimtrialSetupScreenBlue},
    };
    return sources;
}

// Each value here becomes a chip; its tooltip comes from a separate map in
// _buildQuestionCountSelector, where a count without an entry would get an empty one.
const QList<int> &SimtrialSetupScreen::countChoices()
{
    static const QList<int> counts = {10, 30, 50, 100};
    return counts;
}

// Decides which sources are offered and whether the sync source is refused. It is wider than
// isGuestOrSignedOut for anonymous accounts, which count here whatever their role.
bool SimtrialSetupScreen::isGuest(const std::optional<AppUser> &user)
{
    return user && (user->role == UserRole::guest || user->isAnonymous);
}

// Decides the fixed defaults and the locked question count. An anonymous account with a role other
// than guest is not included, so it gets the count chips although its sources are filtered.
bool SimtrialSetupScreen::isGuestOrSignedOut(const std::optional<AppUser> &user)
{
    return !user || user->role == UserRole::guest;
}

QList<SimtrialSource> SimtrialSetupScreen::sourcesFor(const std::optional<AppUser> &user)
{
    // No user, or a user who is neither pending nor a guest, skips the filter. The null test has
    // to come first because the rest of the condition reads through the optional.
    if (!user || !(user->role == UserRole::pending || isGuest(user)))
        return allSources();
    QList<SimtrialSource> shown;
    for (const SimtrialSource &source : allSources()) {
        // The comparison is by backend, not by source: a user allowed only "supabase" gets all the
        // Supabase entries, while "mongodb" does not bring in the MongoDB PowerSync entry, which
        // needs "powersync".
        if (user->allowedDatabases.contains(backendNeeded(source.id)))
            shown.append(source);
    }
    // Keeps the page from having no cards at all when allowedDatabases is empty or holds only
    // names that no source needs.
    return shown.isEmpty() ? allSources() : shown;
}

// The offered counts give 12, 36, 60 and 120 minutes. Rounding instead of truncating keeps a
// product that lands just below a whole number from losing a minute.
int SimtrialSetupScreen::suggestedMinutes(int count) { return int(std::lround(count * 1.2)); }

QString SimtrialSetupScreen::examTitleFor(const QString &sourceId)
{
    const QString backend = backendNeeded(sourceId);
    if (backend == QLatin1String("powersync"))
        return QStringLiteral("200-301 PowerSync 模擬考");
    if (backend == QLatin1String("mongodb"))
        return QStringLiteral("200-301 MongoDB 模擬考");
    if (backend == QLatin1String("supabase"))
        return QStringLiteral("200-301 Supabase 模擬考");
    return QStringLiteral("200-301 Firebase 模擬考");
}

// These are the exam page's accents and differ from the card colours in allSources: the Firebase
// card is drawn in kOrange, for example, while its exam uses kAmber.
QColor SimtrialSetupScreen::examColorFor(const QString &sourceId)
{
    const QString backend = backendNeeded(sourceId);
    if (backend == QLatin1String("powersync"))
        return QColor(0x1e, 0x88, 0xe5); // blue 600
    if (backend == QLatin1String("mongodb"))
        return QColor(0x38, 0x8e, 0x3c); // green 700
    if (backend == QLatin1String("supabase"))
        return QColor(0x00, 0x89, 0x7b); // teal 600
    return kAmber;                       // orange 800
}

// Creates the fixed parts once: title bar, progress page, rules, time card and start button. The
// source and count boxes stay empty until build fills them, which happens again on later user
// changes. Widgets made without a parent get one when they are added to a layout or set on the
// scroll area.
SimtrialSetupScreen::SimtrialSetupScreen(AppContext &context, SimtrialController::Services examServices, QWidget *parent)
    : QWidget(parent), m_context(context), m_examServices(std::move(examServices)), _dbOptions(allSources())
{
    setObjectName(QStringLiteral("simtrial_setup_screen"));
    auto *layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(0);

    QHBoxLayout *barLayout = nullptr;
    QWidget *bar = SimtrialStyle::titleBar(this, QStringLiteral("simtrial_setup_bar"), barLayout);
    barLayout->setContentsMargins(8, 8, 16, 8);
    auto *back = new QPushButton(bar);
    back->setObjectName(QStringLiteral("simtrial_setup_back"));
    back->setIcon(MaterialIcons::icon(QStringLiteral("arrow_back"), kSimtrialSetupScreenText, 24));
    SimtrialStyle::flat(back);
    back->setAccessibleName(QStringLiteral("Back"));
    connect(back, &QPushButton::clicked, this, [this] {
        // Pops only while this page is on top, so a click that arrives after another page was
        // pushed, or after this one left, does not remove the wrong page.
        if (PageNavigator *navigator = m_context.navigator(); navigator && navigator->currentPage() == this)
            navigator->pop();
    });
    barLayout->addWidget(back);
    auto *title = WidgetText::plain(QStringLiteral("CCNA 官方實際模擬考設定"), kSimtrialSetupScreenText, true, 1.2);
    title->setObjectName(QStringLiteral("simtrial_setup_title"));
    barLayout->addWidget(title, 1);
    layout->addWidget(bar);

    m_stack = new QStackedWidget(this);
    layout->addWidget(m_stack, 1);

    // Added first, so this is index 0 of the stack and the scrolling form is index 1. The
    // constructor and start switch by these numbers, so the order of the two addWidget calls
    // matters.
    auto *progressPage = new QWidget(m_stack);
    auto *progressLayout = new QVBoxLayout(progressPage);
    progressLayout->addStretch(1);
    auto *spinner = new QProgressBar(progressPage);
    spinner->setObjectName(QStringLiteral("powersync_initializing"));
    // An equal minimum and maximum put QProgressBar into its busy mode, which suits a wait of
    // unknown length.
    spinner->setRange(0, 0);
    spinner->setTextVisible(false);
    spinner->setMaximumWidth(160);
    progressLayout->addWidget(spinner, 0, Qt::AlignHCenter);
    for (const QString &line : {QStringLiteral("正在同步加密本地資料庫..."), QStringLiteral("Initializing PowerSync DB...")}) {
        auto *label = WidgetText::plain(line, kSimtrialSetupScreenText);
        label->setAlignment(Qt::AlignCenter);
        progressLayout->addWidget(label);
    }
    progressLayout->addStretch(1);
    m_stack->addWidget(progressPage);

    auto *scroll = new QScrollArea(m_stack);
    scroll->setWidgetResizable(true);
    scroll->setFrameShape(QFrame::NoFrame);
    auto *page = new QWidget;
    // Works with the stretch factors of holderLayout below: with 1000 against 1 on each side, the
    // page takes nearly the whole width until it reaches 880, and from then on the two side
    // stretches share what is left.
    page->setMaximumWidth(880);
    auto *column = new QVBoxLayout(page);
    column->setContentsMargins(16, 16, 16, 24);
    column->setSpacing(12);
    column->addWidget(_buildRulesCard());
    column->addWidget(setupHeading(QStringLiteral("1. 選擇考試題目資料庫來源 (Database Source)")));
    m_sourcesBox = new QWidget(page);
    auto *sourcesLayout = new QVBoxLayout(m_sourcesBox);
    sourcesLayout->setContentsMargins(0, 0, 0, 0);
    sourcesLayout->setSpacing(8);
    column->addWidget(m_sourcesBox);
    column->addWidget(setupHeading(QStringLiteral("2. 選擇模擬考題數量 (Question Count)")));
    m_countBox = new QWidget(page);
    auto *countLayout = new QVBoxLayout(m_countBox);
    countLayout->setContentsMargins(0, 0, 0, 0);
    column->addWidget(m_countBox);
    column->addWidget(setupHeading(QStringLiteral("3. 考試時間限制 (Exam Time Limit)")));
    column->addWidget(_buildTimeDurationSelector());
    auto *startButton = new QPushButton(QStringLiteral("開始官方模擬考試 (Start Exam)"), page);
    startButton->setObjectName(QStringLiteral("start_exam"));
    startButton->setIcon(MaterialIcons::icon(QStringLiteral("play_arrow"), Qt::white, 22));
    startButton->setMinimumHeight(48);
    SimtrialStyle::fill(startButton, kButton, 8);
    connect(startButton, &QPushButton::clicked, this, &SimtrialSetupScreen::_startSimulation);
    column->addSpacing(8);
    column->addWidget(startButton);
    column->addStretch(1);
    // Centred on wide windows, full width on narrow ones.
    auto *holder = new QWidget;
    auto *holderLayout = new QHBoxLayout(holder);
    holderLayout->setContentsMargins(0, 0, 0, 0);
    holderLayout->addStretch(1);
    holderLayout->addWidget(page, 1000);
    holderLayout->addStretch(1);
    scroll->setWidget(holder);
    m_stack->addWidget(scroll);
    m_stack->setCurrentIndex(1);

    // Stays at the end of the constructor because didChangeDependencies writes to m_sourcesBox,
    // m_countBox, m_minutes, m_slider and m_hint, which hold no valid pointers until the code
    // above has set them. When the provider has no user, or the context has no provider, the form
    // is built here as signed out.
    if (const auto provided = context.get<ProvidedUser>()) {
        m_userSubscription = provided->subscribe(this, [this](const std::optional<AppUser> &user) { didChangeDependencies(user); });
        if (!provided->value())
            didChangeDependencies(std::nullopt);
    } else {
        didChangeDependencies(std::nullopt);
    }
}

// Guests and signed-out visitors are put back to 10 questions and 12 minutes each time this runs.
// Other users keep the present choice, which is 50 questions and 60 minutes on a fresh page, or
// the guest values if they sign in while the page is open.
void SimtrialSetupScreen::didChangeDependencies(const std::optional<AppUser> &user)
{
    m_user = user;
    if (isGuestOrSignedOut(user)) {
        _selectedExamId = QStringLiteral("cisco-200-301");
        _questionCount = 10;
        _timeLimitMinutes = 12;
    }
    build();
}

// Refills both boxes from m_user. refreshChoices has to come last, since it checks the chips that
// _buildQuestionCountSelector has just created.
void SimtrialSetupScreen::build()
{
    _dbOptions = sourcesFor(m_user);
    rebuildSources();
    for (QWidget *child : m_countBox->findChildren<QWidget *>(QString(), Qt::FindDirectChildrenOnly))
        WidgetText::retire(child);
    // The chips just retired are still in this map, and refreshChoices would call into them. For a
    // guest the map then stays empty, because the locked card has no chips, and the loop there
    // does nothing.
    m_countChips.clear();
    m_countBox->layout()->addWidget(_buildQuestionCountSelector());
    refreshChoices();
}

// Redraws the cards from _dbOptions and _selectedExamId; selection is shown only by building the
// cards anew. tapSource gets here from a click on one of these cards, so they go through
// WidgetText::retire, as a plain delete would destroy the sender inside its own signal.
void SimtrialSetupScreen::rebuildSources()
{
    for (QWidget *child : m_sourcesBox->findChildren<QWidget *>(QString(), Qt::FindDirectChildrenOnly))
        WidgetText::retire(child);
    const bool guest = isGuest(m_user);
    for (const SimtrialSource &source : std::as_const(_dbOptions))
        m_sourcesBox->layout()->addWidget(_buildDbOptionCard(source, guest));
}

// Copies the count and the minutes from the members to the chips, label, slider and hint. The hint
// follows the question count alone, so it still shows 60 for 50 questions after the user has moved
// the slider to 90.
void SimtrialSetupScreen::refreshChoices()
{
    // The chips belong to no button group, so this loop is what keeps just one of them checked.
    // setChecked does not emit clicked, so it does not lead back into _onQuestionCountChanged.
    for (auto it = m_countChips.cbegin(); it != m_countChips.cend(); ++it)
        it.value()->setChecked(it.key() == _questionCount);
    m_minutes->setText(QString::number(_timeLimitMinutes) + QStringLiteral(" 分鐘 (Minutes)"));
    // setValue emits valueChanged before it returns, and the flag makes the slider's handler
    // ignore it. Without it the suggested times would be snapped to tens: 12 would become 10 and
    // 36 would become 40.
    m_settingSlider = true;
    m_slider->setValue(_timeLimitMinutes);
    m_settingSlider = false;
    m_slider->setToolTip(QString::number(_timeLimitMinutes));
    m_hint->setText(QStringLiteral("建議時間：%1 分鐘 (建議每題 1.2 分鐘)").arg(suggestedMinutes(_questionCount)));
}

QWidget *SimtrialSetupScreen::_buildRulesCard()
{
    auto *card = new CardFrame;
    card->setObjectName(QStringLiteral("simtrial_rules"));
    card->setLook(QColor(0xff, 0xf8, 0xe1), QColor(0xff, 0xb3, 0x00), 1, 10);
    auto *layout = new QVBoxLayout(card);
    layout->setContentsMargins(16, 12, 16, 12);
    layout->setSpacing(6);
    auto *top = new QHBoxLayout;
    top->addWidget(MaterialIcons::label(QStringLiteral("warning"), kAmber, 24, card));
    top->addWidget(WidgetText::plain(QStringLiteral("Cisco CCNA 考場規則說明"), kSimtrialSetupScreenText, true, 1.05), 1);
    layout->addLayout(top);
    for (const QString &line : {QStringLiteral("• 不可回頭修改 (No Backtracking)：送出題目後無法點選上一題。"),
                                QStringLiteral("• 無即時解答 (No Immediate Feedback)：做題中不提供正確答案與解析。"),
                                QStringLiteral("• 全域倒數計時：時間結束後系統將自動強制收卷並評分。")})
        layout->addWidget(WidgetText::plain(line, kSimtrialSetupScreenText));
    return card;
}

// Builds one card in its selected, plain or login-required form. The look is fixed at creation, so
// a changed selection or user needs rebuildSources.
QWidget *SimtrialSetupScreen::_buildDbOptionCard(const SimtrialSource &source, bool guest)
{
    const bool disabled = guest && source.id.contains(QLatin1String("powersync"));
    const bool selected = _selectedExamId == source.id;
    const QColor dim = palette().color(QPalette::PlaceholderText);
    auto *card = new CardFrame;
    card->setObjectName(QStringLiteral("source_") + source.id);
    card->setAccessibleName(source.title);
    card->setLook(Qt::white, selected ? source.color : QColor(Qt::transparent), selected ? 2 : 0, 10);
    auto *row = new QHBoxLayout(card);
    row->setContentsMargins(14, 10, 14, 10);
    row->setSpacing(12);
    QString icon = source.icon;
    auto *iconLabel = MaterialIcons::label(icon, selected ? source.color : dim, 28, card);
    iconLabel->setObjectName(QStringLiteral("source_icon"));
    row->addWidget(iconLabel);
    auto *texts = new QVBoxLayout;
    texts->setSpacing(2);
    auto *title = new QLabel(source.title, card);
    title->setObjectName(QStringLiteral("source_title"));
    title->setTextFormat(Qt::PlainText);
    title->setWordWrap(true);
    auto *subtitle = new QLabel(source.subtitle, card);
    subtitle->setTextFormat(Qt::PlainText);
    subtitle->setWordWrap(true);
    subtitle->setObjectName(QStringLiteral("source_subtitle"));
    texts->addWidget(title);
    texts->addWidget(subtitle);
    row->addLayout(texts, 1);
    // Copied for the click handlers, which run long after the source reference has ended and may
    // outlast the list it came from.
    const QString id = source.id;
    // A guest's sync card is faded and has a label in place of the radio button, but it is not
    // disabled as a widget: the click handler set below still reaches tapSource, which explains
    // the refusal.
    if (disabled) {
        auto *chip = new QLabel(QStringLiteral("需要登入"), card);
        chip->setObjectName(QStringLiteral("source_login_required"));
        row->addWidget(chip);
        auto *effect = new QGraphicsOpacityEffect(card);
        effect->setOpacity(0.4);
        card->setGraphicsEffect(effect);
    } else {
        auto *radio = new QRadioButton(card);
        radio->setObjectName(QStringLiteral("source_radio"));
        radio->setAccessibleName(source.title);
        radio->setChecked(selected);
        radio->setFocusPolicy(Qt::NoFocus); // the card itself takes focus
        // Each radio button is alone in its card, so Qt's automatic exclusivity, which works among
        // siblings, does not uncheck the others. The rebuild in tapSource does that.
        connect(radio, &QRadioButton::clicked, this, [this, id] { tapSource(id); });
        row->addWidget(radio);
    }
    card->setOnClick([this, id] { tapSource(id); });
    return card;
}

void SimtrialSetupScreen::tapSource(const QString &sourceId)
{
    // Repeats the condition that dims the card, so the refusal holds for any caller and
    // _selectedExamId keeps its former value.
    if (isGuest(m_user) && sourceId.contains(QLatin1String("powersync"))) {
        m_context.showSnackBar(kGuestSyncRefused, SnackBar::Kind::Info, 4s);
        rebuildSources(); // the radio a click may have checked goes back
        return;
    }
    _selectedExamId = sourceId;
    rebuildSources();
}

// Returns either the locked card for guests and signed-out visitors or a row of chips. Only the
// second fills m_countChips, which build has emptied beforehand.
QWidget *SimtrialSetupScreen::_buildQuestionCountSelector()
{
    if (isGuestOrSignedOut(m_user)) {
        auto *card = new CardFrame;
        card->setObjectName(QStringLiteral("guest_count_limit"));
        card->setLook(QColor(0xf6, 0xf8, 0xfa), QColor(0xd0, 0xd7, 0xde), 1, 10);
        auto *row = new QHBoxLayout(card);
        row->setContentsMargins(14, 12, 14, 12);
        row->setSpacing(12);
        row->addWidget(MaterialIcons::label(QStringLiteral("lock"), palette().color(QPalette::PlaceholderText), 24, card));
        auto *texts = new QVBoxLayout;
        texts->addWidget(WidgetText::plain(QStringLiteral("訪客帳號限制為 10 題 (Guest mode limited to 10 questions)"), kSimtrialSetupScreenText, true));
        texts->addWidget(WidgetText::plain(QStringLiteral("請登入正式帳號以選擇更多題目。"), palette().color(QPalette::PlaceholderText)));
        row->addLayout(texts, 1);
        return card;
    }
    static const QMap<int, QString> tips = {{10, QStringLiteral("10 題 (快速體驗)")},
                                            {30, QStringLiteral("30 題 (精簡模擬)")},
                                            {50, QStringLiteral("50 題 (半套模擬)")},
                                            {100, QStringLiteral("100 題 (官方全真)")}};
    auto *box = new QWidget;
    auto *row = new QHBoxLayout(box);
    row->setContentsMargins(0, 0, 0, 0);
    row->setSpacing(8);
    for (const int count : countChoices()) {
        auto *chip = new QPushButton(literalText(QString::number(count) + QStringLiteral("題")), box);
        chip->setObjectName(QStringLiteral("count_%1").arg(count));
        // Qt toggles a checkable button on each click, even one already checked;
        // _onQuestionCountChanged puts the right state back through refreshChoices.
        chip->setCheckable(true);
        chip->setToolTip(tips.value(count));
        chip->setMinimumHeight(36);
        chip->setProperty("role", QStringLiteral("count_chip"));
        connect(chip, &QPushButton::clicked, this, [this, count] { _onQuestionCountChanged(count); });
        m_countChips.insert(count, chip);
        row->addWidget(chip, 1);
    }
    return box;
}

void SimtrialSetupScreen::_onQuestionCountChanged(int count)
{
    // Only a different count replaces the time. Going from 50 to 100 sets 120 minutes, but if the
    // user then picks 90 on the slider and clicks 100 again, the 90 stays.
    if (count != _questionCount) {
        _questionCount = count;
        _timeLimitMinutes = suggestedMinutes(count);
    }
    // Also restores the check a click on the chosen chip took away.
    refreshChoices();
}

// Runs once, from the constructor, and sets m_minutes, m_slider and m_hint. They start without
// text or a meaningful value; the first refreshChoices supplies both.
QWidget *SimtrialSetupScreen::_buildTimeDurationSelector()
{
    auto *card = new CardFrame;
    card->setObjectName(QStringLiteral("simtrial_time"));
    card->setLook(Qt::white, QColor(0xd0, 0xd7, 0xde), 1, 10);
    auto *layout = new QVBoxLayout(card);
    layout->setContentsMargins(16, 12, 16, 12);
    auto *row = new QHBoxLayout;
    auto *label = WidgetText::plain(QStringLiteral("設定考試時長："), kSimtrialSetupScreenText);
    label->setWordWrap(false);
    row->addWidget(label);
    row->addStretch(1);
    m_minutes = WidgetText::plain(QString(), kButton, true, 1.1);
    m_minutes->setObjectName(QStringLiteral("time_minutes"));
    m_minutes->setWordWrap(false);
    row->addWidget(m_minutes);
    layout->addLayout(row);
    m_slider = new QSlider(Qt::Horizontal, card);
    m_slider->setObjectName(QStringLiteral("time_slider"));
    m_slider->setAccessibleName(QStringLiteral("設定考試時長"));
    m_slider->setRange(10, 180);
    m_slider->setSingleStep(10);
    m_slider->setPageStep(10);
    m_slider->setTickInterval(10);
    m_slider->setTickPosition(QSlider::TicksBelow);
    // Connected after setRange on purpose: raising the minimum to 10 moves the slider from its
    // initial 0 and emits valueChanged, which would reach refreshChoices before m_hint exists.
    connect(m_slider, &QSlider::valueChanged, this, [this](int value) {
        if (m_settingSlider)
            return;
        // Moved by the user: 17 steps of ten.
        const int snapped = int(std::lround(value / 10.0)) * 10;
        // The snapped value goes to the member, and refreshChoices moves the handle to it.
        // Dragging to 44 gives 40 and to 45 gives 50, as lround rounds halves up here. From a
        // suggested 12, one arrow step reaches 22 and settles on 20.
        _timeLimitMinutes = std::clamp(snapped, 10, 180);
        refreshChoices();
    });
    layout->addWidget(m_slider);
    m_hint = WidgetText::plain(QString(), palette().color(QPalette::PlaceholderText), false, 0.9);
    m_hint->setObjectName(QStringLiteral("time_hint"));
    layout->addWidget(m_hint);
    return card;
}

// The user is passed by value, so the coroutine holds its own copy instead of a reference to a
// member that may change or go away while it waits.
void SimtrialSetupScreen::_startSimulation() { spawn(start(m_user), QStringLiteral("SimtrialSetupScreen start")); }

// Checks access, prepares PowerSync if the source needs it, then pushes the exam page. Each
// refusal or failure shows a dialog and ends with the form still in place, so the user can choose
// again.
QCoro::Task<void> SimtrialSetupScreen::start(std::optional<AppUser> user)
{
    // The page may be destroyed while the coroutine is suspended. The QPointer then turns null,
    // whereas this would dangle, so it is tested after the wait before any member is touched.
    QPointer<SimtrialSetupScreen> self(this);
    // Access that ran out while the app was open ends here too, as at the exam cards.
    if (user && isAccessExpired(*user, TimeService::instance().now())) {
        const Localization &l10n = Localization::instance();
        ErrorReportService::showErrorDialog(this, l10n.trOr(QStringLiteral("access_denied"), QStringLiteral("Access Denied")),
                                            l10n.trOr(QStringLiteral("access_expired"), QStringLiteral("Your access has expired.")));
        co_return;
    }
    const bool usePowerSync = _selectedExamId.contains(QLatin1String("powersync"));
    if (usePowerSync) {
        // Needed besides the test in tapSource: the sync source may have been chosen before the
        // user changed, and didChangeDependencies does not reset the choice for an anonymous
        // account whose role is not guest.
        if (isGuest(user)) {
            ErrorReportService::showErrorDialog(this, QStringLiteral("權限不足 (PowerSync Access Denied for Guest)"),
                                                QStringLiteral("PowerSyncDB 需要登入正式帳號才能使用。訪客模式僅支援 Firebase/MongoDB 基礎庫。"));
            co_return;
        }
        _isInitializing = true;
        // Swapping the form for the progress page also takes the start button out of reach, so a
        // second start cannot be clicked during the wait.
        m_stack->setCurrentIndex(0);
        // Held as a shared pointer in the coroutine's frame, so the service outlives the suspended
        // initialize call even if other owners let go of it.
        const std::shared_ptr<PowerSyncService> sync = PowerSyncService::shared();
        QString failure;
        if (!sync->isInitialized()) {
            try {
                co_await sync->initialize();
            } catch (...) {
                failure = SilentReport::describe(std::current_exception());
                // An empty string means success further down, so an exception without a
                // description needs some text or the exam would open on a database that failed to
                // start.
                if (failure.isEmpty())
                    failure = QStringLiteral("unknown error");
            }
        }
        if (!self)
            co_return;
        // Restores the form before the failure is looked at, so both outcomes leave the progress
        // page. After a success this also means the form is what the user finds when returning
        // from the exam.
        _isInitializing = false;
        m_stack->setCurrentIndex(1);
        if (!failure.isEmpty()) {
            ErrorReportService::showErrorDialog(this, QStringLiteral("PowerSync Initialization for Simtrial"),
                                                QStringLiteral("PowerSync 初始化失敗: ") + failure);
            co_return;
        }
    }
    PageNavigator *navigator = m_context.navigator();
    if (!navigator)
        co_return;
    // The factory captures by reference, usePowerSync included, so it has to run before this
    // coroutine ends. m_examServices is passed as a copy, which leaves the page's own set intact
    // for another exam started later.
    navigator->push([&] {
        return new SimtrialScreen(m_context, _selectedExamId, usePowerSync, _questionCount, _timeLimitMinutes,
                                  examTitleFor(_selectedExamId), examColorFor(_selectedExamId), m_examServices);
    });
}
