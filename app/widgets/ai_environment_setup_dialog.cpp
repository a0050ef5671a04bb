/*
 * Builds and drives a non-modal dialog for the user's Gemini keys, the on-device model and the way
 * to the administrators' model screen. State flows one way: the coroutines and the KeyManager's
 * signals write the state fields, then render() copies those onto widgets that build() made once.
 * The dialog deletes itself on close and can vanish while a coroutine is suspended, so the
 * coroutines that go on to use members after a co_await take a QPointer first and pass it to
 * SIMTRIAL_GUARD. Callers normally enter through the static show(), which waits for the close.
 */
#include "widgets/ai_environment_setup_dialog.h"

#include "core/async.h"
#include "core/redaction.h"
#include "core/ui/app_colors.h"
#include "core/ui/app_context.h"
#include "core/ui/dialogs.h"
#include "core/ui/material_icons.h"
#include "core/ui/page_navigator.h"
#include "core/ui/result_latch.h"
#include "core/ui/widget_kit.h"
#include "platform/url_launcher.h"
#include "services/admin_guard.h"
#include "services/ai_generator_service.h"
#include "services/gemma_local_service.h"
#include "services/local_cache_service.h"
#include "services/remote_config_service.h"
#include "services/user_windows.h"
#include "widgets/card_frame.h"
#include "widgets/page_targets.h"

#include <QApplication>
#include <QFrame>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QMouseEvent>
#include <QProgressBar>
#include <QPushButton>
#include <QScreen>
#include <QScrollArea>
#include <QStackedWidget>
#include <QToolButton>
#include <QVBoxLayout>

namespace {

// Shared by the header icon, the section icons and the icon on each key row.
const QColor kSetupIconColour(0x90, 0xca, 0xf9);

// Text and tone stay unset until setBadge() runs from render(). Plain text matters for the active
// model badge, whose text comes from the cache or remote config and must not be read as rich text.
QLabel *setupBadge(QWidget *parent, const QString &objectName)
{
    auto *badge = new QLabel(parent);
    badge->setObjectName(objectName);
    badge->setTextFormat(Qt::PlainText);
    badge->setProperty("role", QStringLiteral("badge"));
    return badge;
}

// The tone changes while the badge is already on screen, and Qt does not re-evaluate style sheet
// selectors after a bare setProperty(), hence setStyleProperty(). An empty tone leaves the badge
// neutral. The accessible name follows the text so that a screen reader hears the current state.
void setBadge(QLabel *badge, const QString &text, const QString &tone)
{
    badge->setText(text);
    badge->setAccessibleName(text);
    setStyleProperty(badge, "tone", tone);
}

// A section: icon, numbered title and badge over its text.
QFrame *setupSection(QWidget *parent, const QString &icon, const QString &title, QLabel *badge, const QString &text,
                     QVBoxLayout *&layout)
{
    auto *frame = new QFrame(parent);
    frame->setProperty("role", QStringLiteral("dark_section"));
    // Handed back through the reference parameter, so that build() can append the section's own
    // controls below the caption.
    layout = new QVBoxLayout(frame);
    layout->setContentsMargins(14, 12, 14, 12);
    layout->setSpacing(8);
    auto *head = new QHBoxLayout;
    head->setSpacing(8);
    head->addWidget(MaterialIcons::label(icon, kSetupIconColour, 20, frame));
    auto *titleLabel = plainLabel(title, frame);
    titleLabel->setProperty("role", QStringLiteral("strong"));
    head->addWidget(titleLabel, 1);
    // build() makes the badge on the content widget because it needs the pointer before the frame
    // exists; here the frame takes it over.
    badge->setParent(frame);
    head->addWidget(badge, 0, Qt::AlignTop);
    layout->addLayout(head);
    auto *body = plainLabel(text, frame);
    body->setProperty("role", QStringLiteral("caption"));
    layout->addWidget(body);
    return frame;
}

// Error text ends up in a banner on screen, so secrets are redacted before it gets there. The
// KeyManager receives this same function, which gives key failures and loading failures the same
// treatment.
QString dialogErrorText(std::exception_ptr error) { return redactSecrets(SilentReport::describe(error)); }

} // namespace

QCoro::Task<void> AiEnvironmentSetupDialog::show(QWidget *parent, AppContext &context)
{
    // The parent may be a small widget deep in a page. Its window is what the dialog is centred on
    // and sized against in fitToScreen().
    QWidget *host = parent ? parent->window() : nullptr;
    auto *dialog = new AiEnvironmentSetupDialog(context, host);
    ResultLatch latch;
    // QDialog emits finished for accept and reject, but not when it is deleted while still
    // visible, for instance along with its host. The destroyed connection covers that case;
    // without it the caller would wait for ever. The latch is the context object of both
    // connections, so they end with this coroutine.
    QObject::connect(dialog, &QDialog::finished, &latch, [&latch](int result) { latch.fire(result); });
    QObject::connect(dialog, &QObject::destroyed, &latch, [&latch] { latch.fire(int(QDialog::Rejected)); });
    // Not modal: a modal dialog never hears the click outside it that closes it.
    dialog->QDialog::show();
    dialog->raise();
    dialog->activateWindow();
    co_await latch.wait();
}

// The order in the body matters: widgets first, then the signal handlers that render them, then a
// first render() showing the spinner, and last the asynchronous load. The context is kept by
// reference and must outlive the dialog.
AiEnvironmentSetupDialog::AiEnvironmentSetupDialog(AppContext &context, QWidget *parent)
    : QDialog(parent), m_context(context), m_guard(new AdminGuard(context, this)),
      m_keys(new KeyManager({QString(), QStringLiteral("新增金鑰失敗: "), QStringLiteral("刪除金鑰失敗: "),
                             QStringLiteral("🎉 成功新增 Gemini API 金鑰！"), QStringLiteral("🗑️ 已刪除金鑰。"),
                             QStringLiteral("刪除金鑰")},
                            &dialogErrorText, this))
{
    setObjectName(QStringLiteral("ai_environment_setup_dialog"));
    setAttribute(Qt::WA_DeleteOnClose);
    // It lists this user's keys: it closes with the session.
    UserWindows::mark(this);
    setWindowTitle(QStringLiteral("AI 環境建置與模型設定"));
    // Must come before the connections below: their handlers call render(), which dereferences the
    // widgets made here.
    build();
    // A press outside lands on some other window and would never reach this dialog's own handlers,
    // so the filter sits on the application. Qt drops it when the dialog is destroyed.
    qApp->installEventFilter(this);
    connect(m_guard, &AdminGuard::changed, this, [this] { render(); });
    // A key operation puts the spinner page over the form and clears both banners, so the result
    // of an earlier action does not linger beside the new one.
    connect(m_keys, &KeyManager::started, this, [this] {
        _isLoading = true;
        _errorMessage.clear();
        _successMessage.clear();
        render();
    });
    // One message serves both outcomes; ok picks the banner it goes to.
    connect(m_keys, &KeyManager::finished, this, [this](bool ok, const QString &message) {
        (ok ? _successMessage : _errorMessage) = message;
        _isLoading = false;
        render();
    });
    render();
    spawn([self = QPointer(this)]() -> QCoro::Task<> {
        if (self)
            co_await self->_loadEnvironmentStatus();
    }, QStringLiteral("AiEnvironmentSetupDialog._loadEnvironmentStatus"));
}

AiEnvironmentSetupDialog::~AiEnvironmentSetupDialog() = default;

// Creates the widgets once and leaves whatever depends on state to render(). Only the key rows are
// made later, by renderKeys().
void AiEnvironmentSetupDialog::build()
{
    auto *outer = new QVBoxLayout(this);
    outer->setContentsMargins(18, 16, 18, 16);
    outer->setSpacing(10);

    auto *header = new QHBoxLayout;
    header->setSpacing(10);
    header->addWidget(MaterialIcons::label(QStringLiteral("settings"), kSetupIconColour, 26, this), 0, Qt::AlignTop);
    auto *titles = new QVBoxLayout;
    titles->setSpacing(2);
    QLabel *title = dialogTitle(QStringLiteral("AI 環境建置與模型設定"), this);
    titles->addWidget(title);
    QLabel *subtitle = plainLabel(QStringLiteral("配置雲端 Gemini API 金鑰或下載端側離線 AI 模型"), this);
    subtitle->setProperty("role", QStringLiteral("caption"));
    titles->addWidget(subtitle);
    header->addLayout(titles, 1);
    QToolButton *close = iconButton(QStringLiteral("ai_setup_close"), QStringLiteral("close"), Qt::white,
                                    QStringLiteral("關閉"), this);
    setStyleProperty(close, "tone", QStringLiteral("light"));
    connect(close, &QToolButton::clicked, this, &QDialog::reject);
    header->addWidget(close, 0, Qt::AlignTop);
    outer->addLayout(header);

    m_error = plainLabel(QString(), this, QStringLiteral("ai_setup_error"));
    m_error->setProperty("role", QStringLiteral("banner"));
    m_error->setProperty("tone", QStringLiteral("danger"));
    outer->addWidget(m_error);
    m_success = plainLabel(QString(), this, QStringLiteral("ai_setup_success"));
    m_success->setProperty("role", QStringLiteral("banner"));
    m_success->setProperty("tone", QStringLiteral("success"));
    outer->addWidget(m_success);

    m_body = new QStackedWidget(this);
    auto *spinner = new QProgressBar(m_body);
    spinner->setObjectName(QStringLiteral("ai_setup_loading"));
    // A range of 0 to 0 makes Qt draw a busy indicator instead of a percentage.
    spinner->setRange(0, 0);
    spinner->setTextVisible(false);
    spinner->setAccessibleName(QStringLiteral("Loading"));
    auto *spinnerPage = new QWidget(m_body);
    auto *spinnerLayout = new QVBoxLayout(spinnerPage);
    spinnerLayout->addStretch();
    spinnerLayout->addWidget(spinner);
    spinnerLayout->addStretch();
    // This is page 0 and the scroll area added further down becomes page 1. render() selects them
    // by these numbers, so the order of the two addWidget() calls must stay.
    m_body->addWidget(spinnerPage);

    auto *content = new QWidget;
    content->setObjectName(QStringLiteral("ai_setup_body"));
    auto *sections = new QVBoxLayout(content);
    sections->setContentsMargins(0, 0, 4, 0);
    sections->setSpacing(12);

    // 1. Keys.
    QVBoxLayout *keys = nullptr;
    m_keysBadge = setupBadge(content, QStringLiteral("keys_badge"));
    sections->addWidget(setupSection(
        content, QStringLiteral("vpn_key"), QStringLiteral("1. 雲端 Gemini API 金鑰 (優先使用)"), m_keysBadge,
        QStringLiteral("AI 助教與 NotebookLM 優先使用雲端 Gemini 3.7 Flash 進行極速即時分析。支援多金鑰自動輪詢與防限速切換。"),
        keys));
    auto *addRow = new QHBoxLayout;
    _newKeyController = new QLineEdit(content);
    _newKeyController->setObjectName(QStringLiteral("new_api_key"));
    // Shown as dots: a pasted key is a secret on a screen others may see.
    _newKeyController->setEchoMode(QLineEdit::Password);
    _newKeyController->setPlaceholderText(QStringLiteral("貼上您的 Gemini API Key (AIzaSy...)"));
    _newKeyController->setAccessibleName(QStringLiteral("貼上您的 Gemini API Key"));
    addRow->addWidget(_newKeyController, 1);
    auto *add = new QPushButton(QStringLiteral("新增金鑰"), content);
    add->setObjectName(QStringLiteral("add_api_key"));
    // Enter in the key field presses this button instead of one that closes the dialog.
    add->setDefault(true);
    m_keys->bindAdd(_newKeyController, add);
    addRow->addWidget(add);
    keys->addLayout(addRow);
    auto *link = new QPushButton(QStringLiteral("前往 Google AI Studio 免費取得官方 API 金鑰 ↗"), content);
    link->setObjectName(QStringLiteral("open_key_page"));
    link->setProperty("role", QStringLiteral("link"));
    link->setProperty("tone", QStringLiteral("light"));
    link->setCursor(Qt::PointingHandCursor);
    // Read once while building. The click handler works with this copy, so a page address
    // configured later shows up only in a newly opened dialog.
    const QString keyPage = AiGeneratorService::instance().keyPageUrl();
    // No page configured: no link that would lead nowhere.
    link->setVisible(!keyPage.isEmpty());
    connect(link, &QPushButton::clicked, this, [this, keyPage] {
        auto launcher = m_context.get<UrlLauncher>();
        if (keyPage.isEmpty() || !launcher)
            return;
        // The coroutine captures the launcher and the address but nothing of the dialog, so the
        // dialog may close while the page is still opening.
        spawn([launcher, keyPage]() -> QCoro::Task<> {
            try {
                co_await launcher->launch(QUrl(keyPage));
            } catch (...) {
                // A key page that cannot be opened is left alone.
            }
        }, QStringLiteral("AiEnvironmentSetupDialog key page"));
    });
    keys->addWidget(link, 0, Qt::AlignLeft);
    // Starts empty; renderKeys() clears and refills it on every render().
    m_keyList = new QVBoxLayout;
    m_keyList->setSpacing(6);
    keys->addLayout(m_keyList);

    // 2. The on-device model.
    QVBoxLayout *model = nullptr;
    m_modelBadge = setupBadge(content, QStringLiteral("model_badge"));
    sections->addWidget(setupSection(
        content, QStringLiteral("memory"), QStringLiteral("2. 端側離線 AI 模型 (Gemma 4 2B)"), m_modelBadge,
        QStringLiteral("當處於飛航模式、地下室無網路或雲端額度用盡時，自動無縫降級由本地端側 LiteRT-LM 引擎進行全功能離線推理。"),
        model));
    m_modelStatus = plainLabel(QString(), content, QStringLiteral("model_status"));
    model->addWidget(m_modelStatus);
    m_notAvailable = plainLabel(GemmaLocalService::noRuntimeText, content, QStringLiteral("model_not_available"));
    m_notAvailable->setProperty("role", QStringLiteral("caption"));
    model->addWidget(m_notAvailable);
    m_downloadBar = new QProgressBar(content);
    m_downloadBar->setObjectName(QStringLiteral("model_download_progress"));
    m_downloadBar->setTextVisible(false);
    m_downloadBar->setAccessibleName(QStringLiteral("下載進度"));
    model->addWidget(m_downloadBar);
    m_downloadText = plainLabel(QString(), content, QStringLiteral("model_download_text"));
    model->addWidget(m_downloadText);
    m_download = new QPushButton(QStringLiteral("一鍵下載並啟用離線模型"), content);
    m_download->setObjectName(QStringLiteral("download_model"));
    m_download->setIcon(MaterialIcons::icon(QStringLiteral("download"), AppColors::blue, 18));
    // The slot cannot await, so the work is spawned. The QPointer covers a dialog that is gone
    // before the coroutine body starts.
    connect(m_download, &QPushButton::clicked, this, [this] {
        spawn([self = QPointer(this)]() -> QCoro::Task<> {
            if (self)
                co_await self->_startModelDownload();
        }, QStringLiteral("AiEnvironmentSetupDialog._startModelDownload"));
    });
    model->addWidget(m_download);
    m_deleteModel = new QPushButton(QStringLiteral("刪除模型釋放空間"), content);
    m_deleteModel->setObjectName(QStringLiteral("delete_model"));
    m_deleteModel->setProperty("role", QStringLiteral("outlined"));
    m_deleteModel->setProperty("tone", QStringLiteral("danger"));
    connect(m_deleteModel, &QPushButton::clicked, this, [this] {
        spawn([self = QPointer(this)]() -> QCoro::Task<> {
            if (self)
                co_await self->_deleteOfflineModel();
        }, QStringLiteral("AiEnvironmentSetupDialog._deleteOfflineModel"));
    });
    model->addWidget(m_deleteModel);

    // 3. The cloud model in force.
    QVBoxLayout *cloud = nullptr;
    m_activeBadge = setupBadge(content, QStringLiteral("active_model_badge"));
    sections->addWidget(setupSection(
        content, QStringLiteral("cloud"), QStringLiteral("3. 雲端旗艦模型切換"), m_activeBadge,
        QStringLiteral("目前預設使用 Google 最新 Gemini 3.7 Flash 思考模型。您也可以點擊下方按鈕自訂切換或調整溫度參數。"),
        cloud));
    m_adminButton = new QPushButton(QStringLiteral("開啟 [AI 模型與 Remote Config 管理] 面板"), content);
    m_adminButton->setObjectName(QStringLiteral("open_admin_ai_model"));
    m_adminButton->setProperty("role", QStringLiteral("outlined"));
    connect(m_adminButton, &QPushButton::clicked, this, [this] {
        spawn([self = QPointer(this)]() -> QCoro::Task<> {
            if (self)
                co_await self->_openAdminScreen();
        }, QStringLiteral("AiEnvironmentSetupDialog._openAdminScreen"));
    });
    cloud->addWidget(m_adminButton);
    sections->addStretch();

    auto *scroll = new QScrollArea(m_body);
    scroll->setObjectName(QStringLiteral("ai_setup_scroll"));
    scroll->setWidgetResizable(true);
    scroll->setFrameShape(QFrame::NoFrame);
    scroll->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    // The scroll area takes ownership of content, which was created without a parent.
    scroll->setWidget(content);
    m_body->addWidget(scroll);
    outer->addWidget(m_body, 1);

    auto *done = new QPushButton(QStringLiteral("完成並返回"), this);
    done->setObjectName(QStringLiteral("ai_setup_done"));
    // Accept and reject both end in finished, and show() discards the result, so this button and
    // the close button have the same effect for the caller.
    connect(done, &QPushButton::clicked, this, &QDialog::accept);
    outer->addWidget(done, 0, Qt::AlignRight);

    // Chains the keyboard order from the header to the key field, its add button and the key page
    // link.
    setTabOrder(close, _newKeyController);
    setTabOrder(_newKeyController, add);
    setTabOrder(add, link);
}

// Width is the host's less 24, kept between 320 and 600: a host 1000 wide gives 600, one of 500
// gives 476, and one of 300 gives 320, wider than the host itself. Height is at least 560 but
// never above 85% of the available screen: with 800 available the cap is 680, and with 600
// available the cap of 510 wins over the 560.
void AiEnvironmentSetupDialog::fitToScreen()
{
    const QScreen *screen = (parentWidget() ? parentWidget()->screen() : nullptr);
    if (!screen)
        screen = QGuiApplication::primaryScreen();
    const QRect available = screen ? screen->availableGeometry() : QRect(0, 0, 1280, 800);
    const QWidget *host = parentWidget();
    const int width = std::min(600, host ? std::max(320, host->width() - 24) : 600);
    setFixedWidth(width);
    setMaximumHeight(int(available.height() * 0.85));
    resize(width, std::min(maximumHeight(), std::max(sizeHint().height(), 560)));
    // The host's centre is in its own coordinates and a top-level window moves in global ones,
    // hence mapToGlobal(). Without a host the window system chooses the position.
    if (host)
        move(host->mapToGlobal(host->rect().center()) - QPoint(width / 2, height() / 2));
}

// Fitting here rather than in the constructor means the size is worked out afresh when the dialog
// returns from the administrators' screen, by which time the host may have been resized.
void AiEnvironmentSetupDialog::showEvent(QShowEvent *event)
{
    QDialog::showEvent(event);
    fitToScreen();
}

// Sees every event of the application's main thread, so the cheap type test comes first. It closes
// the dialog on a press in a window that does not descend from it.
bool AiEnvironmentSetupDialog::eventFilter(QObject *watched, QEvent *event)
{
    if (event->type() == QEvent::MouseButtonPress && isVisible() && !m_away) {
        // Qt also delivers the press to the native QWindow object, which is no QWidget. The cast
        // yields null for it and the event passes on untouched.
        auto *widget = qobject_cast<QWidget *>(watched);
        QWidget *window = widget ? widget->window() : nullptr;
        // Its own windows (the confirmation, a drop-down's list) are inside it.
        bool inside = false;
        // Walks upwards from the clicked window. A confirmation parented to this dialog reaches it
        // and counts as inside; the host does not, since it is the dialog's parent and the walk
        // never goes down to children.
        for (QWidget *w = window; w; w = w->parentWidget())
            if (w == this)
                inside = true;
        // Popups such as menus are exempt even when they belong to another window.
        if (widget && !inside && window && window->isWindow() && !(window->windowType() == Qt::Popup)) {
            reject();
            // Swallows the press, so the click that dismisses the dialog does not also press
            // whatever lies under it.
            return true;
        }
    }
    return QDialog::eventFilter(watched, event);
}

// Copies the whole state to the widgets and may be called at any time after build(). Code that
// changes a state field has to call it, as nothing observes the fields themselves.
void AiEnvironmentSetupDialog::render()
{
    m_error->setText(_errorMessage);
    m_error->setVisible(!_errorMessage.isEmpty());
    m_success->setText(_successMessage);
    m_success->setVisible(!_successMessage.isEmpty());
    m_body->setCurrentIndex(_isLoading ? 0 : 1);

    if (keys().isEmpty())
        setBadge(m_keysBadge, QStringLiteral("未配置"), QStringLiteral("warning"));
    else
        setBadge(m_keysBadge, QStringLiteral("%1 個已配置").arg(keys().size()), QStringLiteral("success"));
    renderKeys();

    setBadge(m_modelBadge, _isModelReady ? QStringLiteral("已啟用") : QStringLiteral("未下載"),
             _isModelReady ? QStringLiteral("success") : QString());
    m_modelStatus->setText(_isModelReady ? QStringLiteral("✅ Gemma 4 (2B) 模型已就緒")
                                         : QStringLiteral("⬇️ Gemma 4 模型檔案 (%1)").arg(GemmaLocalService::modelSizeText));
    // No engine on this machine: say so instead of offering a download that could not answer.
    m_notAvailable->setVisible(!m_canInfer);
    m_downloadBar->setVisible(_isDownloading);
    m_downloadText->setVisible(_isDownloading);
    if (_isDownloading) {
        if (_downloadProgress < 0) {
            m_downloadBar->setRange(0, 0);
            m_downloadText->setText(QStringLiteral("正在連線下載伺服器..."));
        } else {
            // Progress is a fraction of 1 shown in thousandths: 0.4567 sets the bar to 456 and the
            // text to 45.7%. The last percent sign in the format has no digit after it, so arg()
            // leaves it as it is.
            m_downloadBar->setRange(0, 1000);
            m_downloadBar->setValue(int(_downloadProgress * 1000));
            m_downloadText->setText(QStringLiteral("下載進度: %1%").arg(_downloadProgress * 100, 0, 'f', 1));
        }
    }
    // A download is offered only where the engine can run the model. Deleting is offered for a
    // mere file too: with the model installed but no engine, the download button is hidden and the
    // delete button still lets the user free the space.
    m_download->setVisible(m_canInfer && !_isModelReady && !_isDownloading);
    m_deleteModel->setVisible((_isModelReady || m_modelInstalled) && !_isDownloading);

    setBadge(m_activeBadge, _activeModelName, QStringLiteral("current"));
    // AdminGuard::changed triggers render(), so the button appears or goes when the rights change
    // while the dialog is open.
    m_adminButton->setVisible(m_guard->allowed());
}

// Rebuilds the rows from scratch. Clearing first is what keeps repeated render() calls from
// stacking duplicates, and an empty key list simply leaves no rows.
void AiEnvironmentSetupDialog::renderKeys()
{
    WidgetText::clearLayout(m_keyList);
    for (const GeminiApiKey &key : keys()) {
        auto *row = new QFrame;
        row->setObjectName(QStringLiteral("api_key_row"));
        row->setProperty("role", QStringLiteral("dark_row"));
        auto *layout = new QHBoxLayout(row);
        layout->setContentsMargins(10, 6, 6, 6);
        layout->addWidget(MaterialIcons::label(QStringLiteral("vpn_key"), kSetupIconColour, 18, row));
        auto *texts = new QVBoxLayout;
        texts->setSpacing(0);
        // The label gets only the masked form; the full key is not put into any widget of the row.
        QLabel *masked = plainLabel(maskApiKey(key.key, 6, QStringLiteral("••••••••")), row, QStringLiteral("api_key_masked"));
        masked->setProperty("role", QStringLiteral("strong"));
        texts->addWidget(masked);
        QLabel *created = plainLabel(QStringLiteral("建立時間: ") + key.createdAt.date().toString(Qt::ISODate), row,
                                     QStringLiteral("api_key_created"));
        created->setProperty("role", QStringLiteral("caption"));
        texts->addWidget(created);
        layout->addLayout(texts, 1);
        // The button is tied to the key's id, not to its position, because the rows are recreated
        // on every render.
        layout->addWidget(m_keys->removeButton(QStringLiteral("delete_api_key"), key.id, row));
        m_keyList->addWidget(row);
    }
}

// Gathers keys, model file, engine and selected model into locals, then publishes them together.
// If one of the awaits throws, the earlier state stays as it was and only the error banner is
// added. Both outcomes clear _isLoading; otherwise the spinner page would stay up.
QCoro::Task<void> AiEnvironmentSetupDialog::_loadEnvironmentStatus()
{
    QPointer self(this);
    _isLoading = true;
    _errorMessage.clear();
    render();
    try {
        auto listing = ApiKeyService::instance().getUserApiKeys(false);
        const QList<GeminiApiKey> keys = co_await listing;
        GemmaLocalService &gemma = GemmaLocalService::instance();
        const bool installed = co_await gemma.checkModelExists();
        const bool canInfer = gemma.canInfer();
        const QString model = co_await LocalCacheService::instance().getSelectedModel();
        SIMTRIAL_GUARD(self);
        // keys() reads from the KeyManager, so the list has to be stored there before render()
        // counts and draws it.
        m_keys->setKeys(keys);
        m_modelInstalled = installed;
        m_canInfer = canInfer;
        // A file without an engine is not ready: installed true and canInfer false give the "not
        // downloaded" badge, while m_modelInstalled keeps the delete button available.
        _isModelReady = installed && canInfer;
        // The user's own choice wins; an empty one falls back to the name from remote config.
        _activeModelName = model.isEmpty() ? RemoteConfigService::instance().geminiModelName() : model;
        _isLoading = false;
    } catch (...) {
        const QString error = dialogErrorText(std::current_exception());
        SIMTRIAL_GUARD(self);
        _errorMessage = QStringLiteral("載入環境資訊失敗: ") + error;
        _isLoading = false;
    }
    render();
}

QCoro::Task<void> AiEnvironmentSetupDialog::_addNewApiKey()
{
    co_await m_keys->add(_newKeyController);
}

// The id is taken by value because a coroutine can outlive the caller's string.
QCoro::Task<void> AiEnvironmentSetupDialog::_deleteApiKey(QString keyId)
{
    co_await m_keys->remove(std::move(keyId));
}

// Sets the flag that hides the download and delete buttons and shows the progress bar, follows the
// service's progress while awaiting the download, then turns its boolean result into state and a
// banner.
QCoro::Task<void> AiEnvironmentSetupDialog::_startModelDownload()
{
    QPointer self(this);
    _isDownloading = true;
    _downloadProgress = 0;
    _errorMessage.clear();
    _successMessage.clear();
    render();
    // The subscription below is made before the download starts, so early progress is not missed,
    // and takes new values only, so a figure left from a previous download is not shown.
    GemmaLocalService &gemma = GemmaLocalService::instance();
    // Failure arrives as -1 and as the download's own false below.
    m_progress = gemma.downloadProgress().subscribe(this, [this](const double &value) {
        // Negative values would switch the bar to its connecting state, and values arriving after
        // the flag is cleared would redraw a finished download; both are dropped.
        if (value < 0 || !_isDownloading)
            return;
        _downloadProgress = value;
        render();
    }, WatchReplay::NewOnly);
    const bool ok = co_await gemma.downloadGemmaModel();
    SIMTRIAL_GUARD(self);
    m_progress.cancel();
    _isDownloading = false;
    // A successful download still does not count as ready on a machine without the engine.
    _isModelReady = ok && m_canInfer;
    // A failed download does not forget a file already known to be there: true with ok false stays
    // true.
    m_modelInstalled = m_modelInstalled || ok;
    if (ok)
        _successMessage = QStringLiteral("🎉 離線 AI 模型下載並啟用成功！");
    else
        _errorMessage = QStringLiteral("模型下載失敗，請檢查網路連線。");
    render();
}

QCoro::Task<void> AiEnvironmentSetupDialog::_deleteOfflineModel()
{
    QPointer self(this);
    const bool yes = co_await confirm(this, QStringLiteral("確認刪除離線模型"),
                                      QStringLiteral("確定要刪除離線 Gemma 4 模型以釋放儲存空間嗎？"),
                                      QStringLiteral("確認刪除"), QStringLiteral("取消"), true);
    // The dialog may have been closed while the question was open, so it is checked before going
    // on, and once more after the deletion.
    SIMTRIAL_GUARD(self);
    if (!yes)
        co_return;
    co_await GemmaLocalService::instance().deleteModel();
    SIMTRIAL_GUARD(self);
    // Reloads instead of resetting flags by hand, so the badge and buttons reflect what the
    // service finds after the deletion.
    co_await _loadEnvironmentStatus();
}

// Hides the dialog, waits for the pushed page to close, then shows the dialog again with fresh
// data. Without a navigator, permission or page target it returns before hiding anything.
QCoro::Task<void> AiEnvironmentSetupDialog::_openAdminScreen()
{
    QPointer self(this);
    PageNavigator *navigator = m_context.navigator();
    // The right is checked again at the click, since it may have been withdrawn since the button
    // was drawn.
    if (!navigator || !m_guard->permits(QStringLiteral("open the AI model screen")))
        co_return;
    const auto pages = m_context.get<PageTargets>();
    if (!pages || !pages->adminAiModel)
        co_return;
    // The page opens in the main window under this dialog: step aside until it closes.
    m_away = true;
    // hide() does not emit finished, so the dialog survives and the caller of show() keeps
    // waiting. Closing it here would delete it.
    hide();
    auto page = navigator->pushForResult(pages->adminAiModel);
    co_await page;
    SIMTRIAL_GUARD(self);
    m_away = false;
    // Closed meanwhile with the session: it does not come back.
    if (UserWindows::wasClosed(this))
        co_return;
    // The qualified name is needed because the static show(parent, context) of this class hides
    // the inherited one.
    QDialog::show();
    raise();
    // The administrators' screen may have changed the model in force, so the status is read again.
    co_await _loadEnvironmentStatus();
}
