/*
 * Shows the state of the lab server above a list of lab cards, lets the user change or start that
 * server, and opens a terminal page for a chosen lab. Buttons spawn coroutines that call the
 * services, write the outcome into _activeConfig, _isHealthy and the two busy flags, and then call
 * _refreshPanel, which repaints the server panel from those fields. The screen can be destroyed
 * while a coroutine is suspended, so each works on copies of the services and looks at a QPointer
 * before it touches members again. The first server check waits until the page is shown.
 */
#include "features/lab/screens/lab_hub_screen.h"
#include "core/ui/elided_label.h"
#include "core/ui/widget_kit.h"

#include "core/async.h"
#include "core/ui/app_context.h"
#include "core/ui/dialogs.h"
#include "core/ui/material_icons.h"
#include "core/ui/page_navigator.h"
#include "core/ui/result_latch.h"
#include "features/lab/services/cml_vm_manager_service.h"
#include "features/lab/services/lab_grading_service.h"

#include <QApplication>
#include <QDialog>
#include <QFrame>
#include <QHBoxLayout>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QMouseEvent>
#include <QProgressBar>
#include <QPushButton>
#include <QScrollArea>
#include <QToolButton>
#include <QVBoxLayout>

using namespace std::chrono_literals;

namespace {


const QColor kSlate(0x37, 0x41, 0x51);
const QColor kTeal(0x0f, 0x76, 0x6e);
const QColor kHubGreen(0x16, 0xa3, 0x4a);
const QColor kHubAmber(0xd9, 0x77, 0x06);
const QColor kGrey(0x9c, 0xa3, 0xaf);

// Service calls on copied values: they run on after the hub is gone.
QCoro::Task<CmlServerConfig> loadActiveWith(LabHubServices services)
{
    // A function set in LabHubServices replaces the built-in call; an empty one falls through to
    // CmlServerConfig. The three helpers below choose in the same way.
    if (services.loadActive) {
        auto load = services.loadActive();
        co_return co_await load;
    }
    co_return co_await CmlServerConfig::loadActive();
}

// Parameters are taken by value because a coroutine stores a reference as a reference, which could
// dangle once the caller has moved on.
QCoro::Task<void> saveActiveWith(LabHubServices services, CmlServerConfig config)
{
    if (services.saveActive) {
        auto save = services.saveActive(config);
        co_await save;
        co_return;
    }
    co_await CmlServerConfig::saveActive(config);
}

QCoro::Task<bool> checkHealthWith(LabHubServices services, CmlServerConfig config)
{
    if (services.checkHealth) {
        auto check = services.checkHealth(config);
        co_return co_await check;
    }
    co_return co_await config.checkHealth();
}

// An empty optional means no cloud configuration was found; _provisionCloudServer then turns to
// the default presets.
QCoro::Task<std::optional<CmlServerConfig>> fetchCloudWith(LabHubServices services)
{
    if (services.fetchCloudServerConfig) {
        auto fetch = services.fetchCloudServerConfig();
        co_return co_await fetch;
    }
    co_return co_await CmlServerConfig::fetchCloudServerConfig();
}


// Wrapping is off so that a tag stays on one line beside its neighbour.
QLabel *tag(const QString &text, QWidget *parent, const QString &objectName)
{
    QLabel *label = plainLabel(text, parent, objectName);
    label->setWordWrap(false);
    return label;
}

// A press anywhere in the dialog's parent window closes the dialog (and goes no further).
class OutsideClickCloser : public QObject {
public:
    // The dialog is the parent, so closer and filter go away with it and m_dialog can be a plain
    // pointer. The outer window has a lifetime of its own, hence the QPointer.
    OutsideClickCloser(QDialog *dialog, QWidget *outside) : QObject(dialog), m_dialog(dialog), m_outside(outside)
    {
        // Filtering on the application object catches presses on any child of the outer window
        // without a filter on each.
        qApp->installEventFilter(this);
    }

protected:
    bool eventFilter(QObject *watched, QEvent *event) override
    {
        // The type is tested first because this runs for every event the application delivers to
        // its objects in this thread.
        if (event->type() != QEvent::MouseButtonPress || !m_outside || !m_dialog->isVisible())
            return false;
        auto *widget = qobject_cast<QWidget *>(watched);
        // A press inside the dialog has the dialog as its window and passes through. So do events
        // sent to objects that are not widgets.
        if (!widget || widget->window() != m_outside)
            return false;
        // Closes as a cancel would. Swallowing the press keeps the same click from also starting a
        // lab or pressing a button underneath.
        m_dialog->reject();
        return true;
    }

private:
    QDialog *m_dialog;
    QPointer<QWidget> m_outside;
};

// A box of two lines that acts as one button: a click, Enter or Space chooses it.
class ChoiceBox : public QFrame {
public:
    ChoiceBox(const QString &head, const QString &body, std::function<void()> onChosen, QWidget *parent)
        : QFrame(parent), m_onChosen(std::move(onChosen))
    {
        // Focus by Tab as well as by click, without which keyPressEvent could not be reached from
        // the keyboard.
        setFocusPolicy(Qt::StrongFocus);
        setCursor(Qt::PointingHandCursor);
        setAccessibleName(head);
        // Makes Qt repaint the box when the pointer enters or leaves, which style sheet hover
        // rules depend on.
        setAttribute(Qt::WA_Hover);
        setProperty("role", QStringLiteral("choice_box"));
        auto *column = new QVBoxLayout(this);
        column->setContentsMargins(12, 10, 12, 10);
        column->setSpacing(4);
        QLabel *top = plainLabel(head, this);
        top->setObjectName(QStringLiteral("choice_head"));
        QLabel *under = plainLabel(body, this);
        under->setObjectName(QStringLiteral("choice_body"));
        column->addWidget(top);
        column->addWidget(under);
    }

protected:
    void mouseReleaseEvent(QMouseEvent *event) override
    {
        // Chosen on release, and only inside the box, so dragging off before letting go cancels
        // the click.
        if (event->button() == Qt::LeftButton && rect().contains(event->position().toPoint()))
            choose();
    }
    void keyPressEvent(QKeyEvent *event) override
    {
        // These keys stop here; passed on, Enter would reach the dialog and could press its
        // default button. Other keys, such as Escape, go on to the dialog.
        if (event->key() == Qt::Key_Return || event->key() == Qt::Key_Enter || event->key() == Qt::Key_Space) {
            choose();
            return;
        }
        QFrame::keyPressEvent(event);
    }

private:
    void choose()
    {
        if (m_onChosen)
            m_onChosen();
    }
    std::function<void()> m_onChosen;
};

} // namespace

// Builds the whole page at once but makes no server call; showEvent does that. _refreshPanel has
// to come last because it writes to widgets that _buildServerPanel creates.
LabHubScreen::LabHubScreen(AppContext &context, LabHubServices services, QWidget *parent)
    : QWidget(parent), _labs(LabGradingService::predefinedLabs()), m_context(context), m_services(std::move(services))
{
    setObjectName(QStringLiteral("labHubScreen"));
    auto *layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(0);
    layout->addWidget(_buildTitleBar());

    auto *scroll = new QScrollArea(this);
    scroll->setObjectName(QStringLiteral("labHubScroll"));
    // Lets the content follow the width of the viewport, so that cards and wrapped text reflow
    // with the window.
    scroll->setWidgetResizable(true);
    scroll->setFrameShape(QFrame::NoFrame);
    auto *content = new QWidget(scroll);
    content->setObjectName(QStringLiteral("labHubContent"));
    auto *column = new QVBoxLayout(content);
    column->setContentsMargins(16, 16, 16, 16);
    column->setSpacing(12);
    column->addWidget(_buildServerPanel());
    for (const PracticalLabQuestion &lab : _labs)
        column->addWidget(_buildLabCard(lab, content));
    // Takes up the spare height, which keeps the cards at the top instead of stretched.
    column->addStretch(1);
    scroll->setWidget(content);
    layout->addWidget(scroll, 1);
    _refreshPanel();
}

QWidget *LabHubScreen::_buildTitleBar()
{
    auto *bar = new QWidget(this);
    bar->setObjectName(QStringLiteral("labHubTitleBar"));
    bar->setAttribute(Qt::WA_StyledBackground);
    auto *row = new QHBoxLayout(bar);
    row->setContentsMargins(8, 6, 8, 6);
    row->setSpacing(4);
    auto button = [bar](const QString &name, const QString &icon, const QString &tip) {
        auto *b = new QToolButton(bar);
        b->setObjectName(name);
        b->setIcon(MaterialIcons::icon(icon, kSlate, 22));
        b->setIconSize(QSize(22, 22));
        b->setToolTip(tip);
        b->setAccessibleName(tip);
        b->setAutoRaise(true);
        b->setCursor(Qt::PointingHandCursor);
        return b;
    };
    QToolButton *back = button(QStringLiteral("labHubBack"), QStringLiteral("arrow_back"), QStringLiteral("返回"));
    connect(back, &QToolButton::clicked, this, [this] {
        // Pops only while this page is on top; otherwise a late click would remove some other
        // page.
        if (PageNavigator *navigator = m_context.navigator(); navigator && navigator->currentPage() == this)
            navigator->pop();
    });
    row->addWidget(back);
    QLabel *title = plainLabel(QStringLiteral("CCNA 實作模擬題 (Simlet / Lab)"), bar, QStringLiteral("labHubTitle"));
    row->addWidget(title, 1);
    QToolButton *settings =
        button(QStringLiteral("labHubSettingsButton"), QStringLiteral("settings"), QStringLiteral("伺服器設定"));
    connect(settings, &QToolButton::clicked, this,
            [this] { spawn(_showServerSettings(), QStringLiteral("LabHubScreen._showServerSettings")); });
    row->addWidget(settings);
    QToolButton *refresh =
        button(QStringLiteral("labHubRefreshButton"), QStringLiteral("refresh"), QStringLiteral("重新整理伺服器狀態"));
    connect(refresh, &QToolButton::clicked, this,
            [this] { spawn(_checkServer(), QStringLiteral("LabHubScreen._checkServer")); });
    row->addWidget(refresh);
    return bar;
}

// Creates the widgets without their state: title, detail, icon and the provision button's text
// stay empty until _refreshPanel fills them.
QWidget *LabHubScreen::_buildServerPanel()
{
    auto *panel = new QFrame(this);
    panel->setObjectName(QStringLiteral("labHubServerPanel"));
    auto *column = new QVBoxLayout(panel);
    column->setContentsMargins(14, 12, 14, 12);
    column->setSpacing(10);

    auto *row = new QHBoxLayout;
    row->setSpacing(10);
    m_cloudIcon = new QLabel(panel);
    m_cloudIcon->setObjectName(QStringLiteral("labHubCloudIcon"));
    row->addWidget(m_cloudIcon, 0, Qt::AlignTop);
    auto *texts = new QVBoxLayout;
    texts->setSpacing(2);
    m_serverTitle = plainLabel(QString(), panel, QStringLiteral("labHubServerTitle"));
    m_serverTitle->setProperty("role", QStringLiteral("strong"));
    // _refreshPanel casts m_serverDetail back to ElidedLabel without a check, so the widget stored
    // there must stay of that type.
    auto *detail = new ElidedLabel(QString(), panel);
    detail->setObjectName(QStringLiteral("labHubServerDetail"));
    detail->setProperty("role", QStringLiteral("caption"));
    m_serverDetail = detail;
    texts->addWidget(m_serverTitle);
    texts->addWidget(m_serverDetail);
    row->addLayout(texts, 1);
    m_checkingSpinner = new QProgressBar(panel);
    m_checkingSpinner->setObjectName(QStringLiteral("labHubChecking"));
    // A range of 0 to 0 makes QProgressBar show a moving busy bar instead of a percentage.
    m_checkingSpinner->setRange(0, 0);
    m_checkingSpinner->setTextVisible(false);
    m_checkingSpinner->setFixedSize(28, 6);
    row->addWidget(m_checkingSpinner, 0, Qt::AlignVCenter);
    m_manualButton = new QPushButton(QStringLiteral("手動變更"), panel);
    m_manualButton->setObjectName(QStringLiteral("labHubManualChange"));
    m_manualButton->setFlat(true);
    m_manualButton->setCursor(Qt::PointingHandCursor);
    connect(m_manualButton, &QPushButton::clicked, this,
            [this] { spawn(_showServerSettings(), QStringLiteral("LabHubScreen._showServerSettings")); });
    row->addWidget(m_manualButton, 0, Qt::AlignVCenter);
    column->addLayout(row);

    m_provisionButton = new QPushButton(panel);
    m_provisionButton->setObjectName(QStringLiteral("labHubProvision"));
    m_provisionButton->setCursor(Qt::PointingHandCursor);
    m_provisionButton->setMinimumHeight(38);
    connect(m_provisionButton, &QPushButton::clicked, this,
            [this] { spawn(_provisionCloudServer(), QStringLiteral("LabHubScreen._provisionCloudServer")); });
    column->addWidget(m_provisionButton);
    return panel;
}

// The lab's id goes into the object names of the card and its start button, so ids must differ for
// these widgets to be told apart.
QWidget *LabHubScreen::_buildLabCard(const PracticalLabQuestion &lab, QWidget *parent)
{
    auto *card = new QFrame(parent);
    card->setObjectName(QStringLiteral("labHubCard_") + lab.id);
    card->setProperty("role", QStringLiteral("lab_card"));
    auto *column = new QVBoxLayout(card);
    column->setContentsMargins(14, 12, 14, 12);
    column->setSpacing(6);

    auto *tags = new QHBoxLayout;
    tags->setSpacing(6);
    tags->addWidget(tag(lab.domain, card, QStringLiteral("labHubDomainTag")));
    // Shows the lab's own duration only as information; the limit the terminal gets is the one
    // picked in _promptDurationAndStartLab.
    tags->addWidget(tag(QStringLiteral("限時 %1 分鐘").arg(lab.durationMinutes), card,
                        QStringLiteral("labHubDurationTag")));
    tags->addStretch(1);
    column->addLayout(tags);
    QLabel *devices = plainLabel(QStringLiteral("設備: ") + lab.devices.join(QStringLiteral(", ")), card,
                                 QStringLiteral("labHubDevices"));
    devices->setProperty("role", QStringLiteral("caption"));
    column->addWidget(devices);
    QLabel *title = plainLabel(lab.title, card, QStringLiteral("labHubLabTitle"));
    column->addWidget(title);
    column->addWidget(plainLabel(lab.description, card, QStringLiteral("labHubLabDescription")));
    QLabel *note = plainLabel(QStringLiteral("GCP CML 實機自動部署 • 支援外部 PuTTY 直連"), card);
    note->setObjectName(QStringLiteral("labHubLabNote"));
    column->addWidget(note);
    auto *start = new QPushButton(QStringLiteral("開始實機測驗"), card);
    start->setObjectName(QStringLiteral("labHubStart_") + lab.id);
    start->setIcon(MaterialIcons::icon(QStringLiteral("play_arrow"), Qt::white, 18));
    start->setCursor(Qt::PointingHandCursor);
    // The lab is captured by value, so the handler doesn't depend on the reference passed in.
    connect(start, &QPushButton::clicked, this, [this, lab] {
        spawn(_promptDurationAndStartLab(lab), QStringLiteral("LabHubScreen._promptDurationAndStartLab"));
    });
    column->addWidget(start, 0, Qt::AlignRight);
    return card;
}

void LabHubScreen::showEvent(QShowEvent *event)
{
    QWidget::showEvent(event);
    // Show events come again whenever the page reappears, for example after it was hidden. The
    // flag limits the automatic check to the first; later ones come from the refresh button or a
    // saved address.
    if (m_started)
        return;
    m_started = true;
    spawn(_checkServer(), QStringLiteral("LabHubScreen._checkServer"));
}

// Derives the whole panel from _isHealthy, _activeConfig, _isChecking and _isProvisioning. Call it
// after changing any of them, since nothing else repaints the panel.
void LabHubScreen::_refreshPanel()
{
    // Before the first check has finished there is no value, and the panel shows the offline look.
    const bool healthy = _isHealthy.value_or(false);
    m_cloudIcon->setPixmap(MaterialIcons::pixmap(healthy ? QStringLiteral("cloud_done") : QStringLiteral("cloud_off"),
                                                 healthy ? kHubGreen : kGrey, 32, devicePixelRatioF()));
    m_cloudIcon->setProperty("connected", healthy);
    m_serverTitle->setText(healthy ? onlineTitle : offlineTitle);
    setTextColour(m_serverTitle, healthy ? kHubGreen : kHubAmber);
    // True only for a loaded configuration whose address is blank; while none is loaded the
    // ordinary offline text appears. In the detail line this case comes before the health result.
    const bool unconfigured = _activeConfig && _activeConfig->url.trimmed().isEmpty();
    static_cast<ElidedLabel *>(m_serverDetail)
        ->setFullText(unconfigured ? LabTerminalScreen::notConfiguredText : healthy ? onlineDetail : offlineDetail);
    m_checkingSpinner->setVisible(_isChecking);
    // The button gives its place to the busy bar while a check runs.
    m_manualButton->setVisible(!_isChecking);
    m_provisionButton->setEnabled(!_isProvisioning);
    if (_isProvisioning) {
        m_provisionButton->setText(provisioningText);
        m_provisionButton->setIcon(MaterialIcons::icon(QStringLiteral("hourglass_top"), Qt::white, 18));
    } else {
        m_provisionButton->setText(healthy ? resyncText : startText);
        m_provisionButton->setIcon(QIcon());
    }
    // An empty tone takes the success styling off again when the server is no longer healthy.
    setStyleProperty(m_provisionButton, "tone", healthy ? QStringLiteral("success") : QString());
    // Emitted on each refresh, even if nothing changed, so a receiver should read the state and
    // not count signals.
    Q_EMIT stateChanged();
}

// ---- server ----

QCoro::Task<> LabHubScreen::_checkServer()
{
    // Taken before the first co_await, while the screen is certain to exist.
    QPointer self(this);
    const LabHubServices services = m_services;
    // _isHealthy keeps its old value during the check, so the panel shows the last result beside
    // the busy bar and doesn't flash offline.
    _isChecking = true;
    _refreshPanel();
    const CmlServerConfig config = co_await loadActiveWith(services);
    const bool healthy = co_await checkHealthWith(services, config);
    // Stands after the last co_await and before the first member write. The two calls above use
    // only locals, so they can finish without the screen.
    SIMTRIAL_GUARD(self);
    _activeConfig = config;
    _isHealthy = healthy;
    _isChecking = false;
    _refreshPanel();
}

QCoro::Task<> LabHubScreen::_provisionCloudServer()
{
    // Keeps a second run from starting while one is under way, whoever calls; the disabled button
    // covers only clicks.
    if (_isProvisioning)
        co_return;
    QPointer self(this);
    const LabHubServices services = m_services;
    // The shared pointer stays in the coroutine frame, so an injected manager outlives the wait
    // even if the screen and its services are gone. Without one the shared instance is used.
    const std::shared_ptr<CmlVmManagerService> vmHolder = services.vmManager;
    CmlVmManagerService &manager = vmHolder ? *vmHolder : CmlVmManagerService::instance();
    _isProvisioning = true;
    _refreshPanel();
    m_context.showSnackBar(startingNotice, SnackBar::Kind::Info, 4s);
    AppContext &context = m_context;

    const std::optional<QString> address = co_await manager.startVmOnDemand();
    // An address means the machine is up: it becomes an https URL, and the panel goes online
    // without a separate health check.
    if (address) {
        const CmlServerConfig config{CmlServerConfig::cloudPresetName, QStringLiteral("https://") + *address,
                                     std::nullopt, ServerPreset::gcp};
        // Saved before the guard, so the new address is kept even when the user has left the page
        // in the meantime.
        co_await saveActiveWith(services, config);
        SIMTRIAL_GUARD(self);
        _activeConfig = config;
        _isHealthy = true;
        _isProvisioning = false;
        _refreshPanel();
        context.showSnackBar(readyNotice, SnackBar::Kind::Success, 4s);
        co_return;
    }

    // No address came back, so an already known server is tried: first the cloud configuration,
    // then the first default preset. The preset list must not be empty, as first() requires an
    // element.
    std::optional<CmlServerConfig> fallback = co_await fetchCloudWith(services);
    if (!fallback)
        fallback = CmlServerConfig::defaultPresets().first();
    const CmlServerConfig config = *fallback;
    const bool healthy = co_await checkHealthWith(services, config);
    // Stored whatever the health result, so a server that is still booting is already the active
    // one at the next check.
    co_await saveActiveWith(services, config);
    SIMTRIAL_GUARD(self);
    _activeConfig = config;
    _isHealthy = healthy;
    _isProvisioning = false;
    _refreshPanel();
    if (healthy) {
        context.showSnackBar(connectedNotice, SnackBar::Kind::Success, 4s);
    } else if (config.url.trimmed().isEmpty()) {
        // Nothing to wait for: no server exists in this build.
        context.showSnackBar(LabTerminalScreen::notConfiguredText, SnackBar::Kind::Info, 4s);
    } else if (SnackBar *bar = context.showSnackBar(bootingNotice, SnackBar::Kind::Info, 4s)) {
        // Amber sets this waiting notice apart from the other Info messages. The pointer is tested
        // in the condition above, so without a bar the colour is skipped.
        bar->setBackground(kHubAmber);
    }
}

// Opens the address dialog and stays suspended until it closes. The two buttons do their work in
// coroutines of their own, so the dialog's result code isn't used.
QCoro::Task<> LabHubScreen::_showServerSettings()
{
    QPointer self(this);
    const LabHubServices services = m_services;
    const QString cloudAddress = CmlServerConfig::settings().cloudServerUrl;
    QDialog *dialog = makeDialog(this, QStringLiteral("labHubServerDialog"), QStringLiteral("🌐 雲端實作伺服器設定"));
    // The minimum width follows the window between 300 and 460: a window of 400 gives 360, one of
    // 320 gives 300, and one of 1000 gives 460.
    dialog->setMinimumWidth(std::min(460, std::max(300, window()->width() - 40)));
    auto *layout = new QVBoxLayout(dialog);
    QLabel *title = plainLabel(QStringLiteral("🌐 雲端實作伺服器設定"), dialog, QStringLiteral("dialogTitle"));
    title->setProperty("role", QStringLiteral("title"));
    layout->addWidget(title);
    layout->addWidget(plainLabel(QStringLiteral("輸入專屬雲端伺服器或閘道網址："), dialog));
    QLabel *fieldLabel = plainLabel(QStringLiteral("Cloud Server / Gateway URL"), dialog);
    fieldLabel->setProperty("role", QStringLiteral("caption"));
    layout->addWidget(fieldLabel);
    auto *field = new QLineEdit(dialog);
    field->setObjectName(QStringLiteral("labHubServerUrl"));
    field->setPlaceholderText(cloudAddress);
    // Starts from the active address, even a blank one; the preset cloud address is filled in only
    // while no configuration has been loaded.
    field->setText(_activeConfig ? _activeConfig->url : cloudAddress);
    fieldLabel->setBuddy(field);
    layout->addWidget(field);
    auto *actions = new QHBoxLayout;
    actions->addStretch(1);
    auto *test = new QPushButton(QStringLiteral("⚡ 測試連線"), dialog);
    test->setObjectName(QStringLiteral("labHubTestConnection"));
    // Push buttons in a dialog are auto-default; switching it off here leaves Enter to the save
    // button.
    test->setAutoDefault(false);
    auto *save = new QPushButton(QStringLiteral("儲存"), dialog);
    save->setObjectName(QStringLiteral("labHubSave"));
    save->setDefault(true);
    actions->addWidget(test);
    actions->addWidget(save);
    layout->addLayout(actions);

    AppContext &context = m_context;
    QPointer<QDialog> shown(dialog);
    // Tries the typed address without saving it or changing the panel. The context is captured by
    // reference and so has to outlive the dialog and a running test.
    connect(test, &QPushButton::clicked, dialog, [services, field, shown, &context] {
        const CmlServerConfig candidate{QStringLiteral("Custom"), field->text().trimmed(), std::nullopt,
                                        ServerPreset::hyperV};
        // The lambda captures nothing and gets its values as parameters, which are copied into the
        // coroutine frame. Captures would live in the closure, a temporary that is gone after the
        // first suspension.
        spawn(
            [](LabHubServices services, CmlServerConfig candidate, QPointer<QDialog> shown,
               AppContext *context) -> QCoro::Task<> {
                const bool healthy = co_await checkHealthWith(services, candidate);
                // If the dialog was closed during the test, its result is dropped without a
                // notice.
                if (!shown)
                    co_return;
                if (healthy)
                    context->showSnackBar(testOkNotice, SnackBar::Kind::Success);
                else
                    context->showSnackBar(testFailedNotice, SnackBar::Kind::Error);
            }(services, candidate, shown, &context),
            QStringLiteral("LabHubScreen test connection"));
    });
    // Saves first and closes afterwards, so the dialog stays open until the address is stored. A
    // blank field is saved as an empty address, which the panel then reports as not configured.
    connect(save, &QPushButton::clicked, dialog, [this, services, field, shown] {
        const CmlServerConfig config{QStringLiteral("Active Server"), field->text().trimmed(), std::nullopt,
                                     ServerPreset::hyperV};
        // The save can outlast the screen, so the coroutine gets a guarded pointer instead of
        // this.
        QPointer<LabHubScreen> hub(this);
        spawn(
            [](LabHubServices services, CmlServerConfig config, QPointer<QDialog> shown,
               QPointer<LabHubScreen> hub) -> QCoro::Task<> {
                co_await saveActiveWith(services, config);
                if (hub)
                    hub->_activeConfig = config;
                if (shown)
                    shown->accept();
                if (hub) {
                    // Loads the configuration again and repaints the panel. It runs after
                    // accept(), so closing the dialog doesn't wait for the health call.
                    auto check = hub->_checkServer();
                    co_await check;
                }
            }(services, config, shown, hub),
            QStringLiteral("LabHubScreen save server"));
    });

    // Not a leak: the dialog owns the closer.
    new OutsideClickCloser(dialog, window());
    // Lives in the coroutine frame and is also the context object of both connections, so they end
    // with it.
    ResultLatch latch;
    connect(dialog, &QDialog::finished, &latch, [&latch](int result) { latch.fire(result); });
    // Covers a dialog deleted without finishing, for instance together with its parent; the wait
    // below would otherwise have nothing to end it.
    connect(dialog, &QObject::destroyed, &latch, [&latch] { latch.fire(int(QDialog::Rejected)); });
    // Not modal: a press outside must reach the closer.
    dialog->setWindowModality(Qt::NonModal);
    dialog->show();
    field->setFocus();
    co_await latch.wait();
}

// ---- labs ----

QCoro::Task<> LabHubScreen::_promptDurationAndStartLab(PracticalLabQuestion lab)
{
    // The lab is a by-value parameter, so it stays valid during the wait however long the dialog
    // is open.
    QPointer self(this);
    QDialog *dialog = makeDialog(this, QStringLiteral("labHubDurationDialog"), QStringLiteral("⏱️ 選擇測驗作答限時"));
    dialog->setMinimumWidth(std::min(520, std::max(300, window()->width() - 40)));
    auto *layout = new QVBoxLayout(dialog);
    layout->setSpacing(10);
    auto *heading = new QHBoxLayout;
    heading->addWidget(MaterialIcons::label(QStringLiteral("timer"), kTeal, 24, dialog));
    QLabel *title = plainLabel(QStringLiteral("⏱️ 選擇測驗作答限時"), dialog, QStringLiteral("dialogTitle"));
    title->setProperty("role", QStringLiteral("title"));
    heading->addWidget(title, 1);
    layout->addLayout(heading);
    layout->addWidget(plainLabel(
        QStringLiteral("即將為您建立專屬 CML Free 2.10 雲端伺服器 (一人一機 • 真實 Cisco 設備)。"), dialog));
    QLabel *ask = plainLabel(QStringLiteral("請選擇本次實作測驗時限："), dialog);
    ask->setProperty("role", QStringLiteral("strong"));
    layout->addWidget(ask);

    // Stays in the coroutine frame, where the boxes write to it by reference while this function
    // is suspended. Zero means nothing was chosen.
    int chosen = 0;
    // The array order is the order on screen. Each minutes value is also the limit handed to the
    // terminal and the end of the box's object name, as in labHubDuration_10.
    const struct {
        int minutes;
        QString head;
        QString body;
    } choices[] = {
        {10, QStringLiteral("⚡ 10 分鐘 (強烈建議 • CCNA 真實考場節奏)"),
         QStringLiteral("嚴格訓練 Cisco CLI 盲打與直覺反應速度，最貼近認證實試規範。")},
        {20, QStringLiteral("🕰️ 20 分鐘 (標準作答 • 從容驗證)"),
         QStringLiteral("充足時間進行拓撲排查、show 指令逐項驗證與細緻調試。")},
    };
    for (const auto &choice : choices) {
        const int minutes = choice.minutes;
        auto *box = new ChoiceBox(
            choice.head, choice.body,
            [dialog, &chosen, minutes] {
                // Set before accept(), because closing the dialog can resume the code that reads
                // it.
                chosen = minutes;
                dialog->accept();
            },
            dialog);
        box->setObjectName(QStringLiteral("labHubDuration_%1").arg(choice.minutes));
        layout->addWidget(box);
    }
    auto *cancel = new QPushButton(QStringLiteral("取消"), dialog);
    cancel->setObjectName(QStringLiteral("labHubDurationCancel"));
    // Keeps Enter from cancelling by way of the dialog's default button.
    cancel->setAutoDefault(false);
    connect(cancel, &QPushButton::clicked, dialog, &QDialog::reject);
    layout->addWidget(cancel, 0, Qt::AlignRight);

    const int result = co_await awaitDialog(dialog);
    SIMTRIAL_GUARD(self);
    // Cancel and Escape end with Rejected, so they start nothing; the test for a positive number
    // also rules out an accept without a choice.
    if (result == QDialog::Accepted && chosen > 0)
        _startLabWithDuration(lab, chosen);
}

// Opens the terminal page with the chosen limit, or does nothing when the context has no
// navigator.
void LabHubScreen::_startLabWithDuration(const PracticalLabQuestion &lab, int minutes)
{
    PageNavigator *navigator = m_context.navigator();
    if (!navigator)
        return;
    // The factory captures by reference, and those references hold only until this function
    // returns, so it must be called within push and not kept for later.
    navigator->push([&] { return new LabTerminalScreen(m_context, lab, minutes, m_services.terminal); });
}
