/*
 * Runs the terminal page of one lab, from finding a server to releasing it. The constructor only
 * builds widgets; the first show event starts _loadConfig, which asks nextLabStartStep for one
 * step after another until the topology is deployed, and _initRealSsh then opens the consoles. A
 * device's input and output go over direct SSH or, if that fails or ends, through the cloud proxy,
 * whose log a timer polls. The start-up coroutines can outlive the page, so after a wait they test
 * a QPointer and m_tornDown before touching members. _tearDown runs once, from application quit or
 * the destructor, and leaves the release of lab and machine to QuitWork with copied values.
 */
#include "features/lab/screens/lab_terminal_screen.h"
#include "core/ui/widget_kit.h"
#include "core/ui/l10n.h"

#include "core/async.h"
#include "core/clock.h"
#include "core/localization.h"
#include "core/quit_work.h"
#include "core/ui/app_context.h"
#include "core/ui/material_icons.h"
#include "core/ui/page_navigator.h"
#include "features/lab/screens/console_transcript.h"
#include "features/lab/screens/lab_aux_keyboard.h"
#include "features/lab/models/lab_start_plan.h"
#include "features/lab/screens/lab_command_row.h"
#include "features/lab/screens/terminal_view.h"
#include "features/lab/services/cisco_ssh_service.h"
#include "features/lab/services/cml_api_service.h"
#include "features/lab/services/cml_vm_manager_service.h"
#include "services/log_service.h"
#include "services/provided_user.h"

#include <QCoreApplication>
#include <QDialog>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QProgressBar>
#include <QPushButton>
#include <QRegularExpression>
#include <QStackedWidget>
#include <QTabBar>
#include <QTimer>
#include <QToolButton>
#include <QVBoxLayout>

using namespace std::chrono_literals;

namespace {

// The status icon and text are amber until _labId is set and teal from then on.
const QColor kLabTerminalScreenAmber(0xb4, 0x53, 0x09);
const QColor kLabTerminalScreenTeal(0x0f, 0x76, 0x6e);
const QColor kIconColor(0x37, 0x41, 0x51);

const QString kMachineStartText =
    QStringLiteral("☁️ 正在為您動態啟動專屬雲端伺服器並初始化 Cisco 服務 (約需 30~45 秒)...");
const QString kMachineFailedText = QStringLiteral("❌ 雲端專屬伺服器動態建立失敗，請稍後重試或聯絡管理員。");
const QString kNoTopologyText = QStringLiteral("考題由雲端服務直接調度拓撲，略過前端上傳。");
const QString kDeployingText = QStringLiteral("正在將考題拓撲部署至 GCP CML Free 伺服器...");
const QString kProxyModeText = QStringLiteral("🟢 考題拓撲運行中 (已自動切換為雲端安全代理模式)");
// Also serves as the first half of _mixedStatusText, when some devices have moved to the proxy and
// others have not.
const QString kDirectModeText = QStringLiteral("🟢 已啟用原生 Direct SSH 直連 (Port 22 • 零延遲真機直通)");
// Used when a deployment result has a missing or empty title. The title goes along with console
// openings and proxied commands.
const QString kDefaultLabTitle = QStringLiteral("CCNA_Lab_808");

// Holding the shared_ptr in the coroutine's own frame keeps an injected manager alive until the
// stop has finished. A null pointer selects the shared instance.
QCoro::Task<> releaseMachine(std::shared_ptr<CmlVmManagerService> vm)
{
    CmlVmManagerService &service = vm ? *vm : CmlVmManagerService::instance();
    co_await service.stopVmOnDemand();
}

// Signs in anew, because no token is kept from the deployment. If that yields no token, neither
// request is sent and the coroutine simply ends, so releaseLab still goes on to its remaining
// step.
QCoro::Task<> stopAndDeleteLab(std::shared_ptr<CmlApiService> api, QString address, QString labId)
{
    CmlApiService &rest = api ? *api : CmlApiService::instance();
    const std::optional<QString> token = co_await rest.authenticate(address);
    if (token) {
        // The lab is stopped before it is deleted; both requests use the same token.
        co_await rest.stopLab(address, labId, *token);
        co_await rest.deleteLab(address, labId, *token);
    }
}

// Values only: it runs after the screen is gone. Leaving the page takes the lab down in
// order, then the machine; quitting has a bounded wait, so the billed machine goes
// first and a slow lab server cannot keep it running.
QCoro::Task<> releaseLab(std::shared_ptr<CmlVmManagerService> vm, std::shared_ptr<CmlApiService> api, QString address,
                         QString labId, bool quitting)
{
    if (quitting) {
        co_await releaseMachine(std::move(vm));
        co_await stopAndDeleteLab(std::move(api), std::move(address), std::move(labId));
        co_return;
    }
    co_await stopAndDeleteLab(std::move(api), std::move(address), std::move(labId));
    co_await releaseMachine(std::move(vm));
}

QCoro::Task<std::optional<CmlServerConfig>> defaultFetchCloud() { co_return co_await CmlServerConfig::fetchCloudServerConfig(); }

// The configuration is taken by value, so the object that checkHealth runs on lives in this frame
// for the whole wait.
QCoro::Task<bool> defaultHealth(CmlServerConfig config) { co_return co_await config.checkHealth(); }

// JSON null becomes "no value", the same answer the lookups give for a missing key. An empty text
// would still count as a value, which is why the console read also tests the node id with isEmpty.
std::optional<QString> entryText(const Json &value)
{
    if (value.is_null())
        return std::nullopt;
    return textOf(value);
}

} // namespace

// Network work is left to showEvent. The order of construction matters: the refresh calls at the
// end use the buttons, labels and command row made further up.
LabTerminalScreen::LabTerminalScreen(AppContext &context, PracticalLabQuestion lab, int minutes,
                                     LabTerminalServices services, QWidget *parent)
    : QWidget(parent), m_context(context), m_lab(std::move(lab)), m_minutes(minutes), m_services(std::move(services))
{
    setObjectName(QStringLiteral("labTerminalScreen"));
    auto *layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(0);
    layout->addWidget(_buildTitleBar());

    // The tabs and the terminal stack are both filled from this list in the same order, so one
    // index serves all three. _selectedDevice and _onTabChanged rely on that.
    _devices = m_lab.devices;
    _tabController = new QTabBar(this);
    _tabController->setObjectName(QStringLiteral("labDeviceTabs"));
    _tabController->setExpanding(false);
    _tabController->setDrawBase(true);
    for (const QString &device : std::as_const(_devices))
        _tabController->addTab(literalText(device));
    layout->addWidget(_tabController);
    m_noDevices = new QLabel(l10n(QStringLiteral("lab_no_devices"),
                                                           QStringLiteral("This lab has no devices to connect to.")),
                             this);
    m_noDevices->setObjectName(QStringLiteral("lab_no_devices"));
    m_noDevices->setWordWrap(true);
    m_noDevices->setContentsMargins(16, 12, 16, 12);
    m_noDevices->setVisible(_devices.isEmpty());
    _tabController->setVisible(!_devices.isEmpty());
    layout->addWidget(m_noDevices);

    layout->addWidget(_buildStatusLine());
    layout->addWidget(_buildGradingRow());

    // Has to exist before the loop below, since _buildTerminal makes each view a child of it.
    m_views = new QStackedWidget(this);
    m_views->setObjectName(QStringLiteral("labTerminals"));
    for (const QString &device : std::as_const(_devices))
        m_views->addWidget(_buildTerminal(device));
    layout->addWidget(m_views, 1);

    m_auxPanel = new QWidget(this);
    m_auxPanel->setObjectName(QStringLiteral("labAuxPanel"));
    auto *auxLayout = new QVBoxLayout(m_auxPanel);
    auxLayout->setContentsMargins(0, 0, 0, 0);
    auxLayout->setSpacing(0);
    m_auxKeyboard = new LabAuxKeyboard(m_auxPanel);
    _commandController = new LabCommandRow(m_auxPanel);
    auxLayout->addWidget(m_auxKeyboard);
    auxLayout->addWidget(_commandController);
    m_auxPanel->setVisible(_showAuxKeyboard);
    layout->addWidget(m_auxPanel);
    connect(m_auxKeyboard, &LabAuxKeyboard::submitCommand, this, &LabTerminalScreen::_submitCommand);
    connect(m_auxKeyboard, &LabAuxKeyboard::editKey, this, &LabTerminalScreen::_onEditKey);
    connect(m_auxKeyboard, &LabAuxKeyboard::copyRequested, this, &LabTerminalScreen::_copyCurrentTerminalLog);
    connect(_commandController, &LabCommandRow::submitCommand, this, &LabTerminalScreen::_submitCommand);
    // Connected only after the tabs are added: QTabBar emits currentChanged for its first tab, and
    // _onTabChanged uses the terminal stack and the command row, which did not exist at that
    // point.
    connect(_tabController, &QTabBar::currentChanged, this, &LabTerminalScreen::_onTabChanged);

    const bool hasDevices = !_devices.isEmpty();
    m_copyButton->setEnabled(hasDevices);
    m_auxKeyboard->setEnabled(hasDevices);
    _commandController->setEnabled(hasDevices);

    // Shows the full time before anything counts: 90 minutes give 5400 seconds. _loadConfig starts
    // the countdown later, and only when a server is configured.
    _remainingSeconds = m_minutes * 60;
    _refreshTimeChip();
    // The window's end ends the event loop before this page is deleted: release then.
    connect(qApp, &QCoreApplication::aboutToQuit, this, [this] {
        *m_quitting = true;
        // The flag has to be set before this call, because _tearDown passes its value to
        // releaseLab, where it decides the order of release. It is a shared object, so a
        // deployment still waiting sees the change too.
        _tearDown();
    });

    // A change of user while the page is open shows or hides the log button. The subscription is
    // kept in a member so that _tearDown can cancel it.
    if (auto user = m_context.get<ProvidedUser>())
        m_userSubscription = user->subscribe(this, [this](const std::optional<AppUser> &) { _refreshElevated(); });
    _refreshElevated();
    _refreshPrompt();
    _refreshStatus();
}

// Covers leaving the page; after a quit the call returns at once. The destructor body runs before
// Qt deletes the child objects, so the timers and members that _tearDown uses are still there.
LabTerminalScreen::~LabTerminalScreen() { _tearDown(); }

QWidget *LabTerminalScreen::_buildTitleBar()
{
    auto *bar = new QWidget(this);
    bar->setObjectName(QStringLiteral("labTitleBar"));
    bar->setAttribute(Qt::WA_StyledBackground);
    auto *row = new QHBoxLayout(bar);
    row->setContentsMargins(8, 6, 8, 6);
    row->setSpacing(4);

    auto *back = iconButton(QStringLiteral("lab_back"), QStringLiteral("arrow_back"), kIconColor,
                            l10n(QStringLiteral("lab_back"), QStringLiteral("Back")), bar);
    connect(back, &QToolButton::clicked, this, [this] {
        // Pops only while this page is the current one, so a click cannot remove a different page
        // from the navigator.
        if (PageNavigator *navigator = m_context.navigator(); navigator && navigator->currentPage() == this)
            navigator->pop();
    });
    row->addWidget(back);

    auto *titles = new QVBoxLayout;
    titles->setSpacing(0);
    m_title = new QLabel(m_lab.title, bar);
    m_title->setObjectName(QStringLiteral("labTitle"));
    m_title->setTextFormat(Qt::PlainText);
    m_title->setWordWrap(true);
    auto *domain = new QLabel(m_lab.domain, bar);
    domain->setObjectName(QStringLiteral("labDomain"));
    domain->setTextFormat(Qt::PlainText);
    domain->setWordWrap(true);
    titles->addWidget(m_title);
    titles->addWidget(domain);
    row->addLayout(titles, 1);

    // Built for every user; _refreshElevated decides whether it is visible.
    m_logButton = iconButton(QStringLiteral("labDebugLogButton"), QStringLiteral("bug_report"), kIconColor,
                             QStringLiteral("🐞 查看 CML 雲端部署完整 Debug Log (Admin 專屬)"), bar);
    connect(m_logButton, &QToolButton::clicked, this, [this] { spawn(_showDebugLogsDialog(), QStringLiteral("lab log")); });
    row->addWidget(m_logButton);

    m_timeChipPlace = new QHBoxLayout;
    m_timeChipPlace->setContentsMargins(0, 0, 0, 0);
    row->addLayout(m_timeChipPlace);
    m_timeChipPlace->addWidget(_buildTimeChip(), 0, Qt::AlignVCenter);

    m_copyButton = iconButton(QStringLiteral("labCopyLogButton"), QStringLiteral("copy_all"), kIconColor,
                              QStringLiteral("一鍵複製當前設備終端完整日誌"), bar);
    connect(m_copyButton, &QToolButton::clicked, this, &LabTerminalScreen::_copyCurrentTerminalLog);
    row->addWidget(m_copyButton);

    m_taskButton = iconButton(QStringLiteral("labTaskButton"), QStringLiteral("assignment"), kIconColor,
                              QStringLiteral("考題說明與任務清單"), bar);
    connect(m_taskButton, &QToolButton::clicked, this,
            [this] { spawn(_showTaskInstructionsDialog(), QStringLiteral("lab tasks")); });
    row->addWidget(m_taskButton);

    m_gradePlace = new QHBoxLayout;
    m_gradePlace->setContentsMargins(0, 0, 0, 0);
    row->addLayout(m_gradePlace);
    m_gradeButton = new QPushButton(QStringLiteral("提交並評分"), bar);
    m_gradeButton->setObjectName(QStringLiteral("labGradeButton"));
    m_gradeButton->setIcon(MaterialIcons::icon(QStringLiteral("fact_check"), Qt::white, 18));
    m_gradeButton->setCursor(Qt::PointingHandCursor);
    connect(m_gradeButton, &QPushButton::clicked, this,
            [this] { spawn(_triggerGrading(false), QStringLiteral("LabTerminalScreen._triggerGrading")); });
    m_gradePlace->addWidget(m_gradeButton, 0, Qt::AlignVCenter);
    return bar;
}

QWidget *LabTerminalScreen::_buildStatusLine()
{
    // The widgets here start without content: _refreshStatus fills in texts, icons and visibility,
    // and the constructor calls it once everything is built.
    m_statusLine = new QWidget(this);
    m_statusLine->setObjectName(QStringLiteral("labStatusLine"));
    m_statusLine->setAttribute(Qt::WA_StyledBackground);
    auto *row = new QHBoxLayout(m_statusLine);
    row->setContentsMargins(12, 4, 8, 4);
    row->setSpacing(8);

    m_statusSpinner = new QProgressBar(m_statusLine);
    m_statusSpinner->setObjectName(QStringLiteral("labStatusSpinner"));
    // An equal minimum and maximum of 0 makes QProgressBar show a busy animation instead of a
    // percentage.
    m_statusSpinner->setRange(0, 0);
    m_statusSpinner->setTextVisible(false);
    m_statusSpinner->setMaximumSize(40, 8);
    row->addWidget(m_statusSpinner);

    m_statusIcon = new QLabel(m_statusLine);
    m_statusIcon->setObjectName(QStringLiteral("labStatusIcon"));
    row->addWidget(m_statusIcon);

    m_statusLabel = new QLabel(m_statusLine);
    m_statusLabel->setObjectName(QStringLiteral("labStatusText"));
    m_statusLabel->setTextFormat(Qt::PlainText);
    m_statusLabel->setWordWrap(true);
    row->addWidget(m_statusLabel, 1);

    m_accessButton = new QToolButton(m_statusLine);
    m_accessButton->setObjectName(QStringLiteral("labAccessButton"));
    m_accessButton->setText(QStringLiteral("考場連線狀態"));
    m_accessButton->setIcon(MaterialIcons::icon(QStringLiteral("security"), kLabTerminalScreenTeal, 18));
    m_accessButton->setToolButtonStyle(Qt::ToolButtonTextBesideIcon);
    m_accessButton->setCursor(Qt::PointingHandCursor);
    // The role is read at the click, so a user change after the page was built counts.
    connect(m_accessButton, &QToolButton::clicked, this,
            [this] { spawn(_showSshDirectAccessDialog(_isElevated()), QStringLiteral("lab access")); });
    row->addWidget(m_accessButton);

    m_auxToggle = new QToolButton(m_statusLine);
    m_auxToggle->setObjectName(QStringLiteral("labAuxToggle"));
    m_auxToggle->setToolButtonStyle(Qt::ToolButtonTextBesideIcon);
    m_auxToggle->setCursor(Qt::PointingHandCursor);
    connect(m_auxToggle, &QToolButton::clicked, this, &LabTerminalScreen::_toggleAuxKeyboard);
    row->addWidget(m_auxToggle);
    return m_statusLine;
}

// Creates one device's view together with its per-device state: the line editor for proxy mode,
// the transcript and the open-line flag. Other methods index _terminals directly for names from
// _devices, so each device must pass through here.
TerminalView *LabTerminalScreen::_buildTerminal(const QString &device)
{
    auto *view = new TerminalView(m_views);
    view->setObjectName(QStringLiteral("labTerminal_") + device);
    _terminals[device] = view;
    _localLineBuffers[device] = LocalLineEditor();
    connect(view, &TerminalView::output, this, [this, device](const QString &text) { _onTerminalInput(device, text); });
    // A resize before the device has a session is dropped. Nothing is lost by that, because
    // _initRealSsh sends the view's current size once the console has opened.
    connect(view, &TerminalView::resized, this, [this, device](int cols, int rows) {
        if (_sshService && _sshService->hasSession(device))
            _sshService->resizeConsole(device, cols, rows);
    });
    // The banner goes to the view with carriage returns and to the transcript as separate lines.
    // The flag set below marks its last line as ended, so the first output starts a new transcript
    // line instead of being joined to the banner.
    const QStringList banner = bannerLines(device);
    view->write(banner.join(QStringLiteral("\r\n")) + QStringLiteral("\r\n\r\n"));
    _terminalLines[device] = banner;
    m_lineEnded[device] = true;
    return view;
}

QStringList LabTerminalScreen::bannerLines(const QString &device)
{
    const QString rule(64, QLatin1Char('='));
    // Only a capital R at the start makes a router: "R1" is labelled a router, while "SW1" and
    // also "r1" are labelled switches.
    const QString kind = device.startsWith(QLatin1Char('R')) ? QStringLiteral("Cisco Router (IOL-XE)")
                                                              : QStringLiteral("Cisco Switch (IOL-L2)");
    return {rule,
            QStringLiteral(" Cisco Cloud Assessment System - Dedicated Hardware Lab"),
            QStringLiteral(" Device: ") + device + QStringLiteral(" [") + kind + QLatin1Char(']'),
            QStringLiteral(" Status: 正在透過 Google Cloud 動態啟動專屬 CML 實體伺服器..."),
            rule,
            QStringLiteral("[系統訊息] 考場採用「一人一機」雲端真機直通架構，啟動時間約 30~45 秒。"),
            QStringLiteral("[系統訊息] 請靜候伺服器指派外部 IP 並啟動 Cisco 設備控制台。")};
}

QString LabTerminalScreen::hostOf(const QString &address) { return labServerHost(address); }

// An injected service takes precedence over the shared instance. The coroutines resolve this
// themselves from a copied shared_ptr, since a reference obtained here does not keep the manager
// alive across a wait.
CmlVmManagerService &LabTerminalScreen::vm() const
{
    return m_services.vmManager ? *m_services.vmManager : CmlVmManagerService::instance();
}

CmlApiService &LabTerminalScreen::api() const { return m_services.api ? *m_services.api : CmlApiService::instance(); }

TimerFactory &LabTerminalScreen::timers() const { return TimerFactory::orSystem(m_services.timers); }

void LabTerminalScreen::showEvent(QShowEvent *event)
{
    QWidget::showEvent(event);
    // Show events come again whenever the page is hidden and shown. Without this flag each of them
    // would start another configuration load and deployment.
    if (m_started)
        return;
    m_started = true;
    if (const auto device = _selectedDevice())
        _terminals[*device]->setFocus();
    spawn(_loadConfig(), QStringLiteral("LabTerminalScreen._loadConfig"));
}

// ---- start-up ----

QCoro::Task<> LabTerminalScreen::_loadConfig()
{
    // Becomes null when the page is destroyed, which can happen during any co_await below.
    QPointer self(this);
    // Copied into the coroutine frame because m_services goes away with the page, while the
    // callbacks and the manager are still in use across the waits.
    const LabTerminalServices services = m_services;
    const std::shared_ptr<CmlVmManagerService> vmHolder = services.vmManager;
    CmlVmManagerService &manager = vmHolder ? *vmHolder : CmlVmManagerService::instance();

    std::optional<CmlServerConfig> config;
    // The cloud configuration is preferred; the active one is loaded only if the cloud gives none.
    // For either source an injected function replaces the default.
    if (services.fetchCloudServerConfig) {
        auto fetch = services.fetchCloudServerConfig();
        config = co_await fetch;
    } else {
        config = co_await defaultFetchCloud();
    }
    if (!config) {
        if (services.loadActive) {
            auto load = services.loadActive();
            config = co_await load;
        } else {
            config = co_await CmlServerConfig::loadActive();
        }
    }
    // Two different endings are tested: self is null once the page is destroyed, and m_tornDown is
    // set when the application quits while the page still exists. self must come first, because
    // m_tornDown is a member of the page.
    if (!self || m_tornDown)
        co_return;
    _serverConfig = config;

    LabStartFacts facts;
    facts.serverUrl = config->url;
    // A missing topology and an empty one are treated alike.
    facts.hasTopology = !m_lab.topologyYamlContent.value_or(QString()).isEmpty();
    // Asked once ahead of the loop, so that an unconfigured lab ends here with its notice and the
    // countdown is never started for it.
    if (nextLabStartStep(facts) == LabStartStep::notConfigured) {
        _showNotConfigured();
        co_return;
    }
    // Only a lab that can run is timed.
    _startCountdown();

    // Each turn performs the step chosen from the facts known so far and records the outcome
    // there. A break leaves only the switch and leads to the next choice, so a new step that
    // continues must change a fact or it would be chosen again without end.
    for (;;) {
        switch (nextLabStartStep(facts)) {
        case LabStartStep::notConfigured:
        case LabStartStep::local:
            co_return;
        case LabStartStep::askStatus: {
            std::optional<Json> status = co_await manager.getVmStatus();
            if (!self || m_tornDown)
                co_return;
            // Set even if no status came back, which keeps "not asked yet" apart from "asked
            // without an answer".
            facts.statusAsked = true;
            facts.vmStatus = std::move(status);
            break;
        }
        case LabStartStep::checkHealth: {
            bool healthy = false;
            if (services.checkHealth) {
                auto check = services.checkHealth(*config);
                healthy = co_await check;
            } else {
                healthy = co_await defaultHealth(*config);
            }
            if (!self || m_tornDown)
                co_return;
            facts.healthy = healthy;
            break;
        }
        case LabStartStep::startMachine: {
            // The spinner stays on after the machine is up; the step that follows has to change or
            // clear it.
            _isBusy = true;
            _statusText = kMachineStartText;
            _refreshStatus();
            const std::optional<QString> address = co_await manager.startVmOnDemand();
            if (!self || m_tornDown) {
                // Torn down meanwhile: the machine that just came up is released again.
                if (address)
                    QuitWork::spawn(releaseMachine(vmHolder), QStringLiteral("lab late machine release"));
                co_return;
            }
            facts.machineStarted = address.has_value();
            if (address) {
                // The new machine replaces the configuration found earlier. The local copy feeds
                // the following steps, and the member written below gives _tearDown and the SSH
                // connection their address.
                config = CmlServerConfig{CmlServerConfig::cloudPresetName, QStringLiteral("https://") + *address,
                                         std::nullopt, ServerPreset::gcp};
                _serverConfig = config;
            }
            break;
        }
        case LabStartStep::machineFailed:
            _isBusy = false;
            _statusText = kMachineFailedText;
            _refreshStatus();
            co_return;
        case LabStartStep::noTopology:
            LogService::log(QStringLiteral("ℹ️ [LabTerminal] ") + kNoTopologyText);
            if (facts.machineStarted) {
                // Otherwise the machine-start spinner would turn for good.
                _isBusy = false;
                _statusText = QStringLiteral("ℹ️ ") + kNoTopologyText;
                _refreshStatus();
            }
            co_return;
        case LabStartStep::deploy:
            // Dereferencing the topology relies on nextLabStartStep choosing this step only when
            // hasTopology is true.
            co_await _deployToCmlCloud(config->url, *m_lab.topologyYamlContent);
            co_return;
        }
    }
}

// Final state for this page: start-up ends here, and _notConfigured makes later typing or commands
// answer with the same text instead of the waiting notices.
void LabTerminalScreen::_showNotConfigured()
{
    _notConfigured = true;
    _statusText = notConfiguredText;
    _refreshStatus();
    m_timeChip->setVisible(false);
    m_gradeButton->setEnabled(false);
    for (const QString &device : std::as_const(_devices))
        _writeNotice(device, QStringLiteral("\r\n") + notConfiguredText + QStringLiteral("\r\n"));
}

QCoro::Task<> LabTerminalScreen::_deployToCmlCloud(QString address, QString topology)
{
    QPointer self(this);
    const std::shared_ptr<CmlVmManagerService> vmHolder = m_services.vmManager;
    const std::shared_ptr<CmlApiService> apiHolder = m_services.api;
    // Holding the shared flag itself, not a copy of its value, lets the code after the wait learn
    // whether the application began to quit in the meantime, even if the page is already gone.
    const std::shared_ptr<bool> quitting = m_quitting;
    CmlApiService &rest = apiHolder ? *apiHolder : CmlApiService::instance();
    _isBusy = true;
    _statusText = kDeployingText;
    _refreshStatus();

    const CmlDeploymentResult result = co_await rest.deployAndStartLab(address, topology);
    // An empty id names no lab: a release would address the whole collection.
    const std::optional<QString> labId =
        result.labId && !result.labId->isEmpty() ? result.labId : std::optional<QString>();
    if (!self || m_tornDown) {
        // Torn down meanwhile: the lab that just came up goes too, then the machine.
        if (result.success && labId)
            QuitWork::spawn(releaseLab(vmHolder, apiHolder, address, *labId, *quitting), QStringLiteral("lab late release"));
        co_return;
    }
    _isBusy = false;
    // A success without a lab id is handled as a failure, since there would be nothing to address
    // for consoles or release. It gets its own message; a plain failure without a message falls
    // back to the general text below.
    if (!result.success || !labId) {
        QString error = result.errorMessage.value_or(QString());
        if (result.success)
            error = Localization::instance().trOr(QStringLiteral("lab_deploy_no_lab_id"),
                                                  QStringLiteral("the lab server did not name the deployed lab"));
        _statusText = QStringLiteral("⚠️ 雲端部署提示: ")
                      + (error.isEmpty() ? QStringLiteral("伺服器正在部署中，請稍候重試") : error);
        _refreshStatus();
        co_return;
    }
    // From here on the lab counts as deployed: the status line turns teal and offers the access
    // button, input goes to a console instead of being answered with a notice, and _tearDown
    // releases the lab as well as the machine.
    _labId = labId;
    _labTitle = result.title && !result.title->isEmpty() ? *result.title : kDefaultLabTitle;
    // Must be in place before _initRealSsh, which looks up each device's console id in it.
    _nodeMap = result.nodeMap;
    _refreshStatus();
    co_await _initRealSsh(hostOf(_serverConfig ? _serverConfig->url : address));
}

// ---- tear-down ----

void LabTerminalScreen::_tearDown()
{
    if (m_tornDown)
        return;
    // Set before anything is closed: waiting coroutines see it and stop, and _onDirectConsoleEnded
    // returns early, so consoles ending because of the disconnect below do not start the proxy
    // fallback.
    m_tornDown = true;
    for (Timer *timer : {_pollTimer, _countdownTimer}) {
        if (timer)
            timer->stop();
    }
    _pollTimer = nullptr;
    _countdownTimer = nullptr;
    // Dropped before the service disconnects, so that closing the connection does not call back
    // into a page that is being taken down.
    m_consoleSubscriptions.clear();
    m_userSubscription.cancel();
    if (_sshService) {
        _sshService->disconnect();
        _sshService.reset();
    }
    // Both the id and the address are needed to reach the lab. If a deployment is still under way
    // there is no id yet, so only the machine is released here and _deployToCmlCloud releases the
    // lab when its answer arrives.
    if (_labId && _serverConfig)
        QuitWork::spawn(releaseLab(m_services.vmManager, m_services.api, _serverConfig->url, *_labId, *m_quitting),
                        QStringLiteral("lab tear-down"));
    else
        QuitWork::spawn(releaseMachine(m_services.vmManager), QStringLiteral("lab tear-down"));
}

// ---- status line ----

void LabTerminalScreen::_refreshStatus()
{
    // The whole line is derived from _isBusy, _statusText, _labId and _showAuxKeyboard, so code
    // that changes one of them has to call this method for the change to show.
    const bool deployed = _labId.has_value();
    m_statusLine->setVisible(_isBusy || !_statusText.isEmpty());
    // Spinner and icon take turns: exactly one of them is enabled for display at a time.
    m_statusSpinner->setVisible(_isBusy);
    m_statusIcon->setVisible(!_isBusy);
    const QColor colour = deployed ? kLabTerminalScreenTeal : kLabTerminalScreenAmber;
    m_statusIcon->setPixmap(MaterialIcons::pixmap(deployed ? QStringLiteral("cloud_done") : QStringLiteral("info"),
                                                  colour, 18, devicePixelRatioF()));
    m_statusLabel->setText(_statusText);
    setTextColour(m_statusLabel, colour);
    m_accessButton->setVisible(deployed);
    m_auxToggle->setText(_showAuxKeyboard ? QStringLiteral("收合輔助鍵盤") : QStringLiteral("展開輔助鍵盤"));
    m_auxToggle->setIcon(MaterialIcons::icon(_showAuxKeyboard ? QStringLiteral("keyboard_hide") : QStringLiteral("keyboard"),
                                             kIconColor, 18));
    Q_EMIT statusChanged();
}

void LabTerminalScreen::_toggleAuxKeyboard()
{
    _showAuxKeyboard = !_showAuxKeyboard;
    m_auxPanel->setVisible(_showAuxKeyboard);
    _refreshStatus();
}

bool LabTerminalScreen::_isElevated() const
{
    const auto user = m_context.get<ProvidedUser>();
    // Three layers can be empty: the provider in the context, its value, and the user inside that
    // value. Each of them means not elevated.
    if (!user || !user->value() || !*user->value())
        return false;
    const UserRole role = (*user->value())->role;
    return role == UserRole::admin || role == UserRole::internalTester;
}

void LabTerminalScreen::_refreshElevated() { m_logButton->setVisible(_isElevated()); }

void LabTerminalScreen::_refreshPrompt()
{
    const auto device = _selectedDevice();
    if (!device)
        return;
    const auto prompt = _prompts.find(*device);
    // A device whose prompt has not been seen yet passes an empty prompt. Using find above avoids
    // adding an entry just by asking.
    _commandController->setPrompt(prompt == _prompts.end() ? QString() : prompt->second, *device);
}

void LabTerminalScreen::_setLocked(bool locked)
{
    // The flag is kept in addition to locking the two widgets, because text typed into a terminal
    // view bypasses them; the input handlers test it themselves.
    _isLocked = locked;
    _commandController->setLocked(locked);
    m_auxKeyboard->setLocked(locked);
}

// ---- devices ----

std::optional<QString> LabTerminalScreen::_selectedDevice() const
{
    // The index is -1 when there are no tabs, so a lab without devices yields no selection and the
    // callers return early.
    const int index = _tabController ? _tabController->currentIndex() : -1;
    if (index < 0 || index >= _devices.size())
        return std::nullopt;
    return _devices.at(index);
}

std::optional<QString> LabTerminalScreen::_consoleIdOf(const QString &device) const
{
    if (!_nodeMap || !_nodeMap->is_object())
        return std::nullopt;
    const auto entry = _nodeMap->find(toStd(device));
    // Only an object entry can hold a console id. For an entry that is a bare node id the answer
    // is "none".
    if (entry == _nodeMap->end() || !entry->is_object())
        return std::nullopt;
    const auto uuid = entry->find("console_uuid");
    return uuid == entry->end() ? std::nullopt : entryText(*uuid);
}

std::optional<QString> LabTerminalScreen::_nodeIdOf(const QString &device) const
{
    if (!_nodeMap || !_nodeMap->is_object())
        return std::nullopt;
    const auto entry = _nodeMap->find(toStd(device));
    if (entry == _nodeMap->end())
        return std::nullopt;
    // The node map may have two shapes: {"R1": "n0"} and {"R1": {"node_id": "n0"}} both give "n0"
    // for R1.
    if (!entry->is_object())
        return entryText(*entry);
    const auto node = entry->find("node_id");
    return node == entry->end() ? std::nullopt : entryText(*node);
}

void LabTerminalScreen::_onTabChanged(int index)
{
    // QTabBar reports -1 when no tab is current.
    if (index < 0 || index >= _devices.size())
        return;
    const QString device = _devices.at(index);
    m_views->setCurrentIndex(index);
    _refreshPrompt();
    spawn(_fetchCurrentDeviceConsoleOnce(), QStringLiteral("lab console read"));
    _terminals[device]->setFocus();
    // A bare line end makes the device print its prompt again, so the newly shown console does not
    // look idle.
    if (_isDirectMode())
        _sshService->sendRaw(device, QStringLiteral("\r\n"));
}

// ---- consoles ----

QCoro::Task<> LabTerminalScreen::_initRealSsh(QString host)
{
    QPointer self(this);
    _statusText = QStringLiteral("正在建立原生 Direct SSH 直連通道 (") + host + QStringLiteral(":22)...");
    _refreshStatus();
    // Held in a local until connect has returned, so the page's other methods find no service
    // while the connection is still being made.
    std::unique_ptr<CiscoSshService> service =
        m_services.sshFactory ? m_services.sshFactory(host) : std::make_unique<CiscoSshService>(host);
    const bool connected = co_await service->connect();
    if (!self || m_tornDown) {
        // Torn down meanwhile: the connection that just opened is closed again.
        service->disconnect();
        co_return;
    }
    // A failed connection is not an error for the user: _isDirectSsh stays false, and all devices
    // work through the proxy with polling.
    if (!connected) {
        _statusText = kProxyModeText;
        _refreshStatus();
        _startRealConsolePolling();
        co_return;
    }
    _sshService = std::move(service);
    _isDirectSsh = true;
    _statusText = kDirectModeText;
    _refreshStatus();

    const QStringList devices = _devices;
    for (const QString &device : devices) {
        // Read again on every turn, because the wait further down gives other code time to reset
        // the service or to leave direct mode.
        CiscoSshService *ssh = _sshService.get();
        if (!ssh || !_isDirectSsh)
            co_return;
        // An unknown console id is passed as an empty string, alongside the device name and the
        // lab title.
        const QString uuid = _consoleIdOf(device).value_or(QString());
        const QString title = _labTitle.value_or(QString());
        const std::shared_ptr<ConsoleStream> stream = co_await ssh->openDeviceConsole(device, uuid, title);
        if (!self || m_tornDown)
            co_return;
        if (!stream) {
            // A console that cannot be opened is treated like one that closed: this device moves
            // to the proxy and the loop carries on with the next.
            _onDirectConsoleEnded(device);
            continue;
        }
        // Stored per device, so that one console's subscription can be dropped while the others go
        // on.
        m_consoleSubscriptions[device] = stream->subscribe(
            this,
            [this, device](const QString &chunk) {
                if (const auto view = _terminals.find(device); view != _terminals.end())
                    view->second->write(chunk);
                // The raw chunk has already been written to the view above. This call adds it to
                // the transcript and picks up the prompt, and leaves the view alone for a direct
                // device.
                _appendTerminalOutput(device, chunk);
            },
            [device](const QString &error) {
                // An error is only logged; moving to the proxy is left to the end callback below.
                LogService::log(QStringLiteral("⚠️ [LabTerminal] Direct SSH console of %1 failed: %2").arg(device, error));
            },
            [this, device] { _onDirectConsoleEnded(device); });
        // The console opened at the service's size; the device learns the view's now.
        if (const auto view = _terminals.find(device); view != _terminals.end() && _sshService)
            _sshService->resizeConsole(device, view->second->columns(), view->second->rowsShown());
    }
}

void LabTerminalScreen::_onDirectConsoleEnded(const QString &device)
{
    // Makes the move happen once per device and ignores endings during tear-down or after direct
    // mode has ended altogether.
    if (m_tornDown || !_isDirectSsh || m_proxyDevices.count(device))
        return;
    // Called from inside the stream's own delivery: only let the subscription go later.
    if (auto subscription = m_consoleSubscriptions.extract(device))
        QTimer::singleShot(0, this, [held = std::make_shared<Subscription>(std::move(subscription.mapped()))] {});
    // Has to come before the count below, which must include this device.
    m_proxyDevices.insert(device);
    LogService::log(QStringLiteral("⚠️ [LabTerminal] Direct SSH console of %1 closed; using the console proxy").arg(device));
    _writeNotice(device, QStringLiteral("\r\n[Cisco Cloud Lab] ")
                             + Localization::instance().trOr(QStringLiteral("lab_direct_console_closed"),
                                                             QStringLiteral("⚠️ The direct SSH console of %1 closed: "
                                                                            "commands now go through the cloud proxy."),
                                                             device)
                             + QStringLiteral("\r\n"));
    // With devices R1 and R2, R1 closing gives 1 of 2, so direct mode stays on and the mixed text
    // names R1. When R2 closes too it is 2 of 2, and the page switches to proxy mode as a whole.
    if (_proxiedDevices().size() == _devices.size()) {
        _isDirectSsh = false;
        _statusText = kProxyModeText;
    } else {
        _statusText = _mixedStatusText();
    }
    _refreshStatus();
    // One timer serves all proxied devices, because each tick reads whichever device is selected.
    // A second device moving over therefore needs no new timer.
    if (!_pollTimer)
        _startRealConsolePolling();
}

QStringList LabTerminalScreen::_proxiedDevices() const
{
    QStringList onProxy;
    // Goes through _devices instead of the set, so the names appear in tab order.
    for (const QString &name : std::as_const(_devices)) {
        if (m_proxyDevices.count(name))
            onProxy << name;
    }
    return onProxy;
}

QString LabTerminalScreen::_mixedStatusText() const
{
    return kDirectModeText + QStringLiteral(" · ")
           + Localization::instance().trOr(QStringLiteral("lab_devices_on_proxy"), QStringLiteral("through the cloud proxy: %1"),
                                           _proxiedDevices().join(QStringLiteral(", ")));
}

void LabTerminalScreen::changeEvent(QEvent *event)
{
    QWidget::changeEvent(event);
    // The one status composed from a translation: the devices that moved to the proxy.
    if (event->type() == QEvent::LanguageChange && _isDirectSsh && !m_proxyDevices.empty() && !m_tornDown) {
        _statusText = _mixedStatusText();
        _refreshStatus();
    }
}

void LabTerminalScreen::_startRealConsolePolling()
{
    // A repeated call replaces the running timer, so two of them never poll side by side.
    if (_pollTimer) {
        _pollTimer->stop();
        _pollTimer->deleteLater();
    }
    auto readOnce = [this] {
        // A device still on its direct console shows that console, not the proxy's log.
        if (const auto device = _selectedDevice(); device && !_isDirectFor(*device))
            spawn(_fetchCurrentDeviceConsoleOnce(), QStringLiteral("lab console read"));
    };
    // Reads at once, so the first log does not have to wait for the two-second interval.
    readOnce();
    _pollTimer = timers().create(this);
    connect(_pollTimer, &Timer::timeout, this, readOnce);
    _pollTimer->start(2s);
}

QCoro::Task<> LabTerminalScreen::_fetchCurrentDeviceConsoleOnce()
{
    // Each missing piece, whether lab, selected device or node id, ends the read quietly; the next
    // tick or tab change tries again.
    if (!_labId || !_nodeMap)
        co_return;
    // Fixed before the wait: if the user changes tabs while the log is on its way, the result is
    // still stored under the device it was read for.
    const auto device = _selectedDevice();
    if (!device)
        co_return;
    const auto nodeId = _nodeIdOf(*device);
    if (!nodeId || nodeId->isEmpty())
        co_return;
    QPointer self(this);
    const std::shared_ptr<CmlVmManagerService> vmHolder = m_services.vmManager;
    CmlVmManagerService &manager = vmHolder ? *vmHolder : CmlVmManagerService::instance();
    const std::optional<QString> log = co_await manager.getConsoleLogViaProxy(*_labId, *nodeId);
    SIMTRIAL_GUARD(self);
    if (!log || log->trimmed().isEmpty())
        co_return;
    // Removes a line-number prefix, so "|12|R1#show clock" becomes "R1#show clock". Being static,
    // the expression is compiled only once.
    static const QRegularExpression lineNumber(QStringLiteral("^\\|[0-9]+\\|"));
    QStringList lines = log->split(QLatin1Char('\n'));
    for (QString &line : lines)
        line.remove(lineNumber);
    const QString text = lines.join(QLatin1Char('\n')).trimmed();
    if (text.isEmpty())
        co_return;
    const QString last = ConsoleTranscript::lastPrompt(text);
    // A log without a recognisable prompt leaves the earlier prompt in place.
    if (!last.isEmpty())
        _prompts[*device] = last;
    // Built from empty and then put in place of the stored transcript, so repeated polls do not
    // pile up the same lines. The banner and earlier notices give way to the log.
    QStringList transcript;
    bool ended = true;
    ConsoleTranscript::append(transcript, ended, text, TranscriptLimit, TranscriptLineLimit);
    _terminalLines[*device] = transcript;
    // The log ends at the device's prompt: its next output continues that line. (A line
    // end the last output left open stays open: it belongs to the terminal's stream.)
    m_lineEnded[*device] = false;
    _refreshPrompt();
}

void LabTerminalScreen::_appendTerminalOutput(const QString &device, const QString &text)
{
    if (text.isEmpty() || !_terminals.count(device))
        return;
    // The per-device state is passed in so that a line end left open by one piece of output can be
    // completed by the next.
    const QString lineText = ConsoleTranscript::unifyLineEnds(text, m_lineEnds[device]);
    // A direct device's view already has the raw chunk, and writing it here would show it twice.
    // For proxied output each line feed gains a carriage return, since a line feed alone moves the
    // cursor down without returning it to the first column.
    if (!_isDirectFor(device))
        _terminals[device]->write(QString(lineText).replace(QLatin1Char('\n'), QStringLiteral("\r\n")));

    // The flag tells whether the last stored line is finished or still open, so output arriving in
    // pieces can continue a line.
    ConsoleTranscript::append(_terminalLines[device], m_lineEnded[device], lineText, TranscriptLimit,
                              TranscriptLineLimit);

    const QString last = ConsoleTranscript::lastPrompt(text);
    if (!last.isEmpty()) {
        _prompts[device] = last;
        // Output may arrive for a device in the background. Its prompt is remembered, but the
        // command row is refreshed only for the selected device.
        if (_selectedDevice() == device)
            _refreshPrompt();
    }
}

// ---- input ----

void LabTerminalScreen::_onTerminalInput(const QString &device, const QString &text)
{
    if (_isLocked)
        return;
    // Keystrokes go out unchanged and without local echo, because the remote console echoes them
    // itself.
    if (_isDirectFor(device)) {
        _sshService->sendRaw(device, text);
        return;
    }
    if (!_labId) {
        const QString notice = _notConfigured ? QStringLiteral("\r\n") + notConfiguredText + QStringLiteral("\r\n")
                                              : waitingNotice;
        // Written to the view only, unlike _writeNotice, so typing ahead does not fill the
        // transcript with one notice per keystroke.
        _terminals[device]->write(notice);
        return;
    }
    _handleLocalTerminalInput(device, text);
}

void LabTerminalScreen::_writeNotice(const QString &device, const QString &notice)
{
    const auto view = _terminals.find(device);
    if (view == _terminals.end())
        return;
    view->second->write(notice);
    QStringList &lines = _terminalLines[device];
    // The surrounding line breaks matter only to the view, so the transcript keeps the trimmed
    // notice as one finished entry.
    lines << notice.trimmed();
    m_lineEnded[device] = true;
    // Drops the oldest lines first: with a limit of 100, a list of 103 would lose its first 3.
    if (lines.size() > TranscriptLimit)
        lines.erase(lines.begin(), lines.end() - TranscriptLimit);
}

void LabTerminalScreen::_handleLocalTerminalInput(const QString &device, const QString &text)
{
    // The proxy takes whole commands, so keystrokes are edited locally. The editor returns what to
    // echo and the commands completed by this input, which can be none or several, as with pasted
    // lines.
    const LocalLineEditor::Result result = _localLineBuffers[device].input(text);
    if (!result.echo.isEmpty())
        _terminals[device]->write(result.echo);
    for (const QString &command : result.submitted)
        _submitCommand(command);
}

void LabTerminalScreen::_submitCommand(const QString &command)
{
    if (_isLocked)
        return;
    const auto device = _selectedDevice();
    if (!device)
        return;
    if (_isDirectMode()) {
        // Tab and ? ask a Cisco command line for completion or help on the line being typed, so
        // they are sent as bare characters instead of as commands.
        if (command == QLatin1String("\t") || command == QLatin1String("?"))
            _sshService->sendRaw(*device, command);
        else
            _sshService->sendCommand(*device, command);
        _commandController->clearField();
        return;
    }
    if (!_labId) {
        // Tells a lab that has no server apart from one that is still starting. The command is not
        // queued: the field is cleared and it has to be entered again later.
        _writeNotice(*device, _notConfigured ? QStringLiteral("\r\n") + notConfiguredText + QStringLiteral("\r\n")
                                             : notReadyNotice);
        _commandController->clearField();
        return;
    }
    _commandController->clearField();
    // Marked as pending before the coroutine is spawned. A QCoro task runs at once up to its first
    // suspension, so marking it afterwards could leave the row pending if the command had already
    // finished.
    _isCommandPending = true;
    _commandController->setPending(true);
    spawn(_sendViaProxy(command, *device), QStringLiteral("lab proxy command"));
}

QCoro::Task<> LabTerminalScreen::_sendViaProxy(QString command, QString device)
{
    QPointer self(this);
    const std::shared_ptr<CmlVmManagerService> vmHolder = m_services.vmManager;
    CmlVmManagerService &manager = vmHolder ? *vmHolder : CmlVmManagerService::instance();
    // Console id and title are taken before the wait, so the command is sent with the values in
    // force when it was submitted.
    const std::optional<QString> consoleId = _consoleIdOf(device);
    const QString title = _labTitle.value_or(QString());
    const std::optional<QString> output = co_await manager.sendConsoleCommandViaProxy(command, consoleId, title, device);
    SIMTRIAL_GUARD(self);
    // Cleared before the output is looked at, so a command that brings back nothing also frees the
    // command row.
    _isCommandPending = false;
    _commandController->setPending(false);
    if (output && !output->isEmpty())
        _appendTerminalOutput(device, *output);
    // Reads the log right after the command instead of waiting for the next poll.
    co_await _fetchCurrentDeviceConsoleOnce();
}

void LabTerminalScreen::_onEditKey(int code)
{
    if (_isLocked)
        return;
    // The key edits the command field in both modes. In direct mode it also goes to the device as
    // the single character with that code, so code 3 is sent as Ctrl+C.
    _commandController->applyEditKey(code);
    if (const auto device = _selectedDevice(); device && _isDirectMode())
        _sshService->sendRaw(*device, QString(QChar(code)));
}
