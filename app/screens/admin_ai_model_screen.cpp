#include "screens/admin_ai_model_screen.h"

#include "core/async.h"
#include "core/ui/app_context.h"
#include "core/ui/material_icons.h"
#include "core/ui/page_navigator.h"
#include "core/ui/snack_bar.h"
#include "core/ui/widget_kit.h"
#include "screens/admin_screen_kit.h"
#include "services/admin_guard.h"
#include "services/ai_generator_service.h"
#include "services/database_service.h"
#include "services/local_cache_service.h"
#include "services/log_service.h"
#include "services/remote_config_service.h"
#include "widgets/card_frame.h"

#include <QApplication>
#include <QButtonGroup>
#include <QPainter>
#include <QStyledItemDelegate>
#include <QComboBox>
#include <QFontDatabase>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPointer>
#include <QProgressBar>
#include <QPushButton>
#include <QRadioButton>
#include <QScrollArea>
#include <QSlider>
#include <QStackedWidget>
#include <QVBoxLayout>

namespace {

const QString kCustomId = QStringLiteral("custom");

Json catalogueEntry(const char *id, const char *name, const char *desc, const char *tag)
{
    return Json{{"id", id}, {"name", name}, {"desc", desc}, {"tag", tag}};
}

QString entryText(const Json &entry, const char *field) { return toQString(entry.value(field, std::string())); }

QLabel *aiCardTitle(const QString &text, QWidget *parent)
{
    QLabel *label = plainLabel(text, parent);
    label->setProperty("role", QStringLiteral("strong"));
    return label;
}

QLabel *monoBlock(const QString &objectName, QWidget *parent)
{
    QLabel *label = plainLabel(QString(), parent, objectName);
    label->setFont(QFontDatabase::systemFont(QFontDatabase::FixedFont));
    label->setTextInteractionFlags(Qt::TextSelectableByMouse);
    return label;
}

// A row of the primary drop-down: the name in bold, the tag as a coloured badge, the
// description on one line below, each cut with an ellipsis where the row is narrow.
class ModelRowDelegate : public QStyledItemDelegate {
public:
    using QStyledItemDelegate::QStyledItemDelegate;
    static constexpr int TagRole = Qt::UserRole + 1;
    // The description as written; its tool tip is the same text made literal.
    static constexpr int DescriptionRole = Qt::UserRole + 2;

    QSize sizeHint(const QStyleOptionViewItem &option, const QModelIndex &index) const override
    {
        const QSize base = QStyledItemDelegate::sizeHint(option, index);
        return {base.width(), option.fontMetrics.height() * 2 + 14};
    }
    void paint(QPainter *painter, const QStyleOptionViewItem &option, const QModelIndex &index) const override
    {
        QStyleOptionViewItem plain = option;
        initStyleOption(&plain, index);
        plain.text.clear();
        QApplication::style()->drawControl(QStyle::CE_ItemViewItem, &plain, painter, option.widget);
        const QRect area = option.rect.adjusted(8, 5, -8, -5);
        const QString tag = index.data(TagRole).toString();
        QFont bold = option.font;
        bold.setBold(true);
        QFont small = option.font;
        small.setPointSizeF(option.font.pointSizeF() * 0.85);
        const QFontMetrics smallMetrics(small);
        const int badgeWidth = tag.isEmpty() ? 0 : smallMetrics.horizontalAdvance(tag) + 12;
        const int lineHeight = option.fontMetrics.height();
        const bool selected = option.state & QStyle::State_Selected;
        painter->save();
        painter->setFont(bold);
        painter->setPen(selected ? option.palette.highlightedText().color() : AppColors::text);
        const QString name = QFontMetrics(bold).elidedText(index.data(Qt::DisplayRole).toString(), Qt::ElideRight,
                                                           std::max(0, area.width() - badgeWidth - 8));
        painter->drawText(QRect(area.left(), area.top(), area.width() - badgeWidth - 8, lineHeight), Qt::AlignLeft | Qt::AlignVCenter, name);
        if (badgeWidth) {
            const QRect badge(area.right() - badgeWidth, area.top() + 1, badgeWidth, lineHeight - 2);
            painter->setRenderHint(QPainter::Antialiasing);
            painter->setPen(Qt::NoPen);
            painter->setBrush(AdminAiModel::tagColour(tag));
            painter->drawRoundedRect(badge, 6, 6);
            painter->setFont(small);
            painter->setPen(Qt::white);
            painter->drawText(badge, Qt::AlignCenter, tag);
        }
        painter->setFont(small);
        painter->setPen(selected ? option.palette.highlightedText().color() : AppColors::grey);
        painter->drawText(QRect(area.left(), area.top() + lineHeight + 2, area.width(), lineHeight), Qt::AlignLeft | Qt::AlignVCenter,
                          smallMetrics.elidedText(index.data(DescriptionRole).toString(), Qt::ElideRight, area.width()));
        painter->restore();
    }
};

} // namespace

namespace AdminAiModel {

QColor tagColour(const QString &tag)
{
    static const QHash<QString, QColor> colours{
        {QStringLiteral("purple"), QColor(0x7b, 0x1f, 0xa2)}, {QStringLiteral("blue"), QColor(0x1a, 0x73, 0xe8)},
        {QStringLiteral("teal"), QColor(0x00, 0x79, 0x6b)},   {QStringLiteral("indigo"), QColor(0x39, 0x49, 0xab)},
        {QStringLiteral("amber"), QColor(0xb4, 0x53, 0x09)},  {QStringLiteral("deep_orange"), QColor(0xe6, 0x4a, 0x19)},
        {QStringLiteral("cyan"), QColor(0x00, 0x97, 0xa7)}};
    return colours.value(tagTone(tag), QColor(0x6b, 0x72, 0x80));
}


const Json &builtInCatalogue()
{
    static const Json catalogue = Json::array({
        catalogueEntry("gemini-3.6-flash", "Gemini 3.6 Flash",
                       "【Gemini 3 系列】官方推薦最新高速多模態推理模型 (極速回傳、最新功能改進)", "RECOMMENDED"),
        catalogueEntry("gemini-3.8-flash", "Gemini 3.8 Flash",
                       "【Gemini 3 系列】Google 最新旗艦多模態推理模型 (支援 LOW/MEDIUM/HIGH 思考層級，溫度省略)",
                       "NEW / 3.8 FLASH"),
        catalogueEntry("gemini-3.7-flash", "Gemini 3.7 Flash",
                       "【Gemini 3 系列】旗艦混合思考推理模型 (Hybrid Reasoning，溫度鎖定 1.0，禁止 MINIMAL)", "LATEST"),
        catalogueEntry("gemini-3.1-pro-preview", "Gemini 3.1 Pro Preview",
                       "【Gemini 3 系列】官方推薦高強度深度考題推理與高複雜度分析模型 (預設 HIGH 思考層級)", "3.1 PRO"),
        catalogueEntry("gemini-flash-latest", "Gemini Flash Latest (自動跟隨最新 Flash)",
                       "Google 官方 Alias，永遠自動指向最新發布之 Flash 模型", "AUTO-LATEST"),
        catalogueEntry("gemini-pro-latest", "Gemini Pro Latest (自動跟隨最新 Pro)",
                       "Google 官方 Alias，永遠自動指向最新旗艦 Pro 深度推理模型", "AUTO-PRO"),
        catalogueEntry("gemini-2.5-flash", "Gemini 2.5 Flash", "【Gemini 2 系列】穩定模型 (支援 thinkingBudget Token 預算控制)",
                       "FLASH"),
        catalogueEntry("gemini-1.5-pro", "Gemini 1.5 Pro", "【Gemini 1 系列】長文本經典專業模型 (傳統架構，無思考機制)", "PRO"),
        catalogueEntry("gemini-1.5-flash", "Gemini 1.5 Flash", "【Gemini 1 系列】經典快速輕量模型 (傳統架構，無思考機制)",
                       "LEGACY"),
        catalogueEntry("gemma-2-27b-it", "Gemma 2 27B IT", "Google 開源 Gemma 大型指令微調模型", "GEMMA"),
        catalogueEntry("custom", "✍️ 自訂模型名稱 (Custom Model)", "手動輸入尚未列出的新型號名稱", "CUSTOM"),
    });
    return catalogue;
}

Json mergeLiveModels(const Json &live)
{
    Json merged = builtInCatalogue();
    if (!live.is_array())
        return merged;
    for (const Json &entry : live) {
        if (!entry.is_object())
            continue;
        const std::string id = entry.value("id", std::string());
        if (id.empty())
            continue;
        bool known = false;
        for (const Json &existing : merged)
            known = known || existing.value("id", std::string()) == id;
        if (known)
            continue;
        auto custom = std::find_if(merged.begin(), merged.end(),
                                   [](const Json &e) { return e.value("id", std::string()) == "custom"; });
        merged.insert(custom, entry);
    }
    return merged;
}

QString tagTone(const QString &tag)
{
    static const QHash<QString, QString> tones{
        {QStringLiteral("LATEST"), QStringLiteral("purple")}, {QStringLiteral("NEW"), QStringLiteral("blue")},
        {QStringLiteral("RECOMMENDED"), QStringLiteral("teal")}, {QStringLiteral("PRO"), QStringLiteral("indigo")},
        {QStringLiteral("FAST"), QStringLiteral("amber")}, {QStringLiteral("GEMMA"), QStringLiteral("deep_orange")},
        {QStringLiteral("GOOGLE"), QStringLiteral("cyan")}};
    return tones.value(tag, QStringLiteral("grey"));
}

QString temperatureText(double value) { return textOfReal(value); }

QString activeStatusText(const QString &primary, const QString &fallback, double temperature, qint64 maxTokens,
                         bool localOverride)
{
    return QStringLiteral("主要模型 (Primary):  ") + primary + QStringLiteral("\n備用模型 (Fallback): ") + fallback +
           QStringLiteral("\n微調參數 (Params):   Temp: ") + temperatureText(temperature) + QStringLiteral(", MaxTokens: ") +
           QString::number(maxTokens) + QStringLiteral("\n套用來源 (Source):   ") +
           (localOverride ? QStringLiteral("📱 本機測試覆寫 (Local Override)")
                          : QStringLiteral("🌐 全域同步 / 雲端預設 (Global / Remote Config)"));
}

QString remoteConfigStatusText(const QString &model, const QString &fallback, double temperature, qint64 maxTokens)
{
    return QStringLiteral("RC 主要基準: ") + model + QStringLiteral("\nRC 備用基準: ") + fallback +
           QStringLiteral("\nRC 參數基準: Temp: ") + temperatureText(temperature) + QStringLiteral(", MaxTokens: ") +
           QString::number(maxTokens);
}

} // namespace AdminAiModel

AdminAiModelScreen::AdminAiModelScreen(AppContext &context, QWidget *parent)
    : QWidget(parent), m_context(context), m_guard(new AdminGuard(context, this))
{
    setObjectName(QStringLiteral("admin_ai_model_screen"));
    _availableModels = AdminAiModel::builtInCatalogue();
    auto *page = new QVBoxLayout(this);
    page->setContentsMargins(0, 0, 0, 0);
    page->setSpacing(0);
    QHBoxLayout *bar = nullptr;
    QWidget *titleBar = AdminKit::titleBar(this, QStringLiteral("admin_ai_model_bar"),
                                           QStringLiteral("🤖 AI 模型與 Remote Config 管理"), bar);
    page->addWidget(titleBar);
    AdminKit::followRights(this, m_guard, titleBar);
    if (!m_guard->allowed()) {
        // Nothing is read for anybody else.
        page->addWidget(AdminKit::notAllowed(this), 1);
        return;
    }
    m_reload = AdminKit::barAction(this, QStringLiteral("reload_ai_settings"), QStringLiteral("refresh"), QString());
    m_reload->setToolTip(QStringLiteral("重新載入設定"));
    m_reload->setAccessibleName(m_reload->toolTip());
    connect(m_reload, &QPushButton::clicked, this,
            [this] { start(&AdminAiModelScreen::_loadCurrentSettings, QStringLiteral("AdminAiModel._loadCurrentSettings")); });
    bar->addWidget(m_reload);

    m_body = new QStackedWidget(this);
    auto *spinnerPage = new QWidget(m_body);
    auto *spinnerLayout = new QVBoxLayout(spinnerPage);
    auto *spinner = new QProgressBar(spinnerPage);
    spinner->setObjectName(QStringLiteral("ai_settings_loading"));
    spinner->setRange(0, 0);
    spinner->setTextVisible(false);
    spinner->setMaximumWidth(240);
    spinner->setAccessibleName(QStringLiteral("Loading"));
    spinnerLayout->addStretch();
    spinnerLayout->addWidget(spinner, 0, Qt::AlignCenter);
    spinnerLayout->addStretch();
    m_body->addWidget(spinnerPage);
    auto *content = new QWidget;
    content->setMaximumWidth(900);
    buildForm(content);
    m_body->addWidget(WidgetText::centredScroll(content, 16, m_body));
    page->addWidget(m_body, 1);
    render();

    start(&AdminAiModelScreen::_loadCurrentSettings, QStringLiteral("AdminAiModel._loadCurrentSettings"));
    spawn([self = QPointer(this)]() -> QCoro::Task<> {
        if (self)
            co_await self->_fetchLiveModelsFromGoogle(true);
    }, QStringLiteral("AdminAiModel._fetchLiveModelsFromGoogle"));
}

AdminAiModelScreen::~AdminAiModelScreen() = default;

void AdminAiModelScreen::start(QCoro::Task<void> (AdminAiModelScreen::*action)(), const QString &name)
{
    spawn([self = QPointer(this), action]() -> QCoro::Task<> {
        if (self)
            co_await (self->*action)();
    }, name);
}

void AdminAiModelScreen::buildForm(QWidget *content)
{
    auto *column = new QVBoxLayout(content);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(12);

    // 1. In force on this device.
    QVBoxLayout *active = nullptr;
    column->addWidget(AdminKit::card(content, active));
    auto *activeHead = new QHBoxLayout;
    activeHead->addWidget(aiCardTitle(QStringLiteral("🟢 目前裝置實際生效 AI 參數"), content), 1);
    m_clearOverrides = new QPushButton(QStringLiteral("清除本機覆寫"), content);
    m_clearOverrides->setObjectName(QStringLiteral("clear_local_overrides"));
    connect(m_clearOverrides, &QPushButton::clicked, this,
            [this] { start(&AdminAiModelScreen::_clearLocalOverrides, QStringLiteral("AdminAiModel._clearLocalOverrides")); });
    activeHead->addWidget(m_clearOverrides);
    active->addLayout(activeHead);
    m_activeStatus = monoBlock(QStringLiteral("active_status"), content);
    active->addWidget(m_activeStatus);

    // 2. Remote configuration.
    QVBoxLayout *remote = nullptr;
    column->addWidget(AdminKit::card(content, remote));
    auto *remoteHead = new QHBoxLayout;
    remoteHead->addWidget(aiCardTitle(QStringLiteral("☁️ Firebase Remote Config 雲端基準值 (唯讀)"), content), 1);
    m_pull = new QPushButton(QStringLiteral("立即拉取"), content);
    m_pull->setObjectName(QStringLiteral("pull_remote_config"));
    connect(m_pull, &QPushButton::clicked, this, [this] {
        start(&AdminAiModelScreen::_fetchAndActivateRemoteConfig, QStringLiteral("AdminAiModel._fetchAndActivateRemoteConfig"));
    });
    remoteHead->addWidget(m_pull);
    remote->addLayout(remoteHead);
    m_remoteStatus = monoBlock(QStringLiteral("remote_config_status"), content);
    remote->addWidget(m_remoteStatus);
    QLabel *note = plainLabel(
        QStringLiteral("💡 說明：Remote Config 為雲端靜態發布基準。若您在 App 內選擇「全域同步」，將透過 RTDB 即時覆寫並優先於此基準值生效。"
                       "若欲變更此雲端範本，可使用 scripts/publish_remote_config.ps1 腳本發布。"),
        content);
    note->setProperty("role", QStringLiteral("caption"));
    remote->addWidget(note);

    // 3. Scope.
    QVBoxLayout *scope = nullptr;
    column->addWidget(AdminKit::card(content, scope));
    scope->addWidget(aiCardTitle(QStringLiteral("設定套用範圍 (Scope)"), content));
    auto *group = new QButtonGroup(content);
    const auto scopeChoice = [&](const QString &name, const QString &title, const QString &subtitle) {
        auto *radio = new QRadioButton(title, content);
        radio->setObjectName(name);
        group->addButton(radio);
        scope->addWidget(radio);
        QLabel *caption = plainLabel(subtitle, content);
        caption->setProperty("role", QStringLiteral("caption"));
        caption->setContentsMargins(24, 0, 0, 6);
        scope->addWidget(caption);
        return radio;
    };
    m_global = scopeChoice(QStringLiteral("scope_global"), QStringLiteral("🌐 全域同步設定 (廣播給所有 App 使用者)"),
                           QStringLiteral("寫入 Firebase RTDB，使所有用戶端即刻同步最新模型與參數"));
    m_local = scopeChoice(QStringLiteral("scope_local"), QStringLiteral("📱 僅限本機測試 (Local Device Test Mode)"),
                          QStringLiteral("僅覆蓋本機裝置的 AI 模型，適合管理員獨立除錯測試新模型"));
    connect(m_global, &QRadioButton::toggled, this, [this](bool on) {
        if (!m_filling)
            _isGlobalScope = on;
    });

    // 4. Primary model.
    QVBoxLayout *primary = nullptr;
    column->addWidget(AdminKit::card(content, primary));
    auto *primaryHead = new QHBoxLayout;
    primaryHead->addWidget(aiCardTitle(QStringLiteral("主要 AI 考題與助教模型 (Primary Model)"), content), 1);
    m_fetchLive = new QPushButton(QStringLiteral("從 Google 官網更新"), content);
    m_fetchLive->setObjectName(QStringLiteral("fetch_live_models"));
    connect(m_fetchLive, &QPushButton::clicked, this, [this] {
        spawn([self = QPointer(this)]() -> QCoro::Task<> {
            if (self)
                co_await self->_fetchLiveModelsFromGoogle(false);
        }, QStringLiteral("AdminAiModel._fetchLiveModelsFromGoogle"));
    });
    primaryHead->addWidget(m_fetchLive);
    primary->addLayout(primaryHead);
    m_primary = new QComboBox(content);
    m_primary->setObjectName(QStringLiteral("primary_model"));
    m_primary->setAccessibleName(QStringLiteral("Primary Model"));
    m_primary->setItemDelegate(new ModelRowDelegate(m_primary));
    primary->addWidget(m_primary);
    auto *tagRow = new QHBoxLayout;
    m_primaryTag = plainLabel(QString(), content, QStringLiteral("primary_model_tag"));
    m_primaryTag->setWordWrap(false);
    m_primaryTag->setProperty("role", QStringLiteral("badge"));
    tagRow->addWidget(m_primaryTag, 0, Qt::AlignTop);
    m_primaryDesc = plainLabel(QString(), content, QStringLiteral("primary_model_desc"));
    m_primaryDesc->setProperty("role", QStringLiteral("caption"));
    tagRow->addWidget(m_primaryDesc, 1);
    primary->addLayout(tagRow);
    _customPrimaryController = new QLineEdit(content);
    _customPrimaryController->setObjectName(QStringLiteral("custom_primary_model"));
    _customPrimaryController->setPlaceholderText(QStringLiteral("gemini-3.7-flash"));
    _customPrimaryController->setAccessibleName(QStringLiteral("輸入自訂模型名稱 (例如：gemini-4.0-ultra)"));
    _customPrimaryController->setToolTip(_customPrimaryController->accessibleName());
    primary->addWidget(_customPrimaryController);
    connect(m_primary, &QComboBox::currentIndexChanged, this, [this](int index) {
        if (m_filling || index < 0)
            return;
        _primaryModel = m_primary->itemData(index).toString();
        render();
    });

    // 5. Fallback model.
    QVBoxLayout *fallback = nullptr;
    column->addWidget(AdminKit::card(content, fallback));
    fallback->addWidget(aiCardTitle(QStringLiteral("備用降級模型 (Fallback Model)"), content));
    QLabel *fallbackNote =
        plainLabel(QStringLiteral("當主要模型遭遇 API 配額超限 (429) 或雲端故障時，App 自動無縫切換至此備用模型。"), content);
    fallbackNote->setProperty("role", QStringLiteral("caption"));
    fallback->addWidget(fallbackNote);
    m_fallback = new QComboBox(content);
    m_fallback->setObjectName(QStringLiteral("fallback_model"));
    m_fallback->setAccessibleName(QStringLiteral("Fallback Model"));
    fallback->addWidget(m_fallback);
    _customFallbackController = new QLineEdit(content);
    _customFallbackController->setObjectName(QStringLiteral("custom_fallback_model"));
    _customFallbackController->setPlaceholderText(QStringLiteral("gemini-2.5-pro"));
    _customFallbackController->setAccessibleName(QStringLiteral("輸入自訂備用模型名稱"));
    _customFallbackController->setToolTip(_customFallbackController->accessibleName());
    fallback->addWidget(_customFallbackController);
    connect(m_fallback, &QComboBox::currentIndexChanged, this, [this](int index) {
        if (m_filling || index < 0)
            return;
        _fallbackModel = m_fallback->itemData(index).toString();
        render();
    });

    // 6. Generation parameters: the sliders change the values only when moved, so a
    // loaded value outside their range stays in force until then.
    QVBoxLayout *params = nullptr;
    column->addWidget(AdminKit::card(content, params));
    params->addWidget(aiCardTitle(QStringLiteral("生成參數微調 (Generation Config)"), content));
    auto *temperatureRow = new QHBoxLayout;
    temperatureRow->addWidget(plainLabel(QStringLiteral("Temperature (多樣性溫度)"), content), 1);
    m_temperatureValue = plainLabel(QString(), content, QStringLiteral("temperature_value"));
    m_temperatureValue->setWordWrap(false);
    temperatureRow->addWidget(m_temperatureValue);
    params->addLayout(temperatureRow);
    m_temperatureSlider = new QSlider(Qt::Horizontal, content);
    m_temperatureSlider->setObjectName(QStringLiteral("temperature_slider"));
    m_temperatureSlider->setAccessibleName(QStringLiteral("Temperature"));
    m_temperatureSlider->setRange(0, 20);
    params->addWidget(m_temperatureSlider);
    connect(m_temperatureSlider, &QSlider::valueChanged, this, [this](int step) {
        if (m_filling)
            return;
        // A division keeps each step the shortest decimal it names (7 / 20.0 is 0.35; 7 * 0.05 is not).
        _temperature = step / 20.0;
        render();
    });
    auto *tokensRow = new QHBoxLayout;
    tokensRow->addWidget(plainLabel(QStringLiteral("Max Output Tokens (最大 Token 數)"), content), 1);
    m_maxTokensValue = plainLabel(QString(), content, QStringLiteral("max_tokens_value"));
    m_maxTokensValue->setWordWrap(false);
    tokensRow->addWidget(m_maxTokensValue);
    params->addLayout(tokensRow);
    m_maxTokensSlider = new QSlider(Qt::Horizontal, content);
    m_maxTokensSlider->setObjectName(QStringLiteral("max_tokens_slider"));
    m_maxTokensSlider->setAccessibleName(QStringLiteral("Max Output Tokens"));
    m_maxTokensSlider->setRange(1, 16);
    params->addWidget(m_maxTokensSlider);
    connect(m_maxTokensSlider, &QSlider::valueChanged, this, [this](int step) {
        if (m_filling)
            return;
        _maxTokens = qint64(step) * 512;
        render();
    });

    m_save = new QPushButton(QStringLiteral("套用並儲存設定"), content);
    m_save->setObjectName(QStringLiteral("save_ai_settings"));
    m_save->setDefault(true);
    m_save->setIcon(MaterialIcons::icon(QStringLiteral("save"), Qt::white, 18));
    connect(m_save, &QPushButton::clicked, this,
            [this] { start(&AdminAiModelScreen::_saveSettings, QStringLiteral("AdminAiModel._saveSettings")); });
    column->addWidget(m_save);
    column->addStretch();
    fillModelLists();
}

void AdminAiModelScreen::fillModelLists()
{
    m_filling = true;
    m_primary->clear();
    m_fallback->clear();
    for (const Json &entry : _availableModels) {
        const QString id = entryText(entry, "id");
        const QString name = entryText(entry, "name");
        m_primary->addItem(name, id);
        m_primary->setItemData(m_primary->count() - 1, entryText(entry, "desc"), ModelRowDelegate::DescriptionRole);
        m_primary->setItemData(m_primary->count() - 1, literalToolTip(entryText(entry, "desc")), Qt::ToolTipRole);
        m_primary->setItemData(m_primary->count() - 1, entryText(entry, "tag"), ModelRowDelegate::TagRole);
        m_fallback->addItem(name, id);
    }
    m_filling = false;
    render();
}

void AdminAiModelScreen::render()
{
    if (!m_body)
        return;
    m_filling = true;
    m_body->setCurrentIndex(_isLoading ? 0 : 1);
    m_reload->setEnabled(!_isLoading && !_isSaving);
    m_clearOverrides->setVisible(_hasLocalOverrides);
    m_clearOverrides->setEnabled(!_isSaving);
    m_activeStatus->setText(_activeStatusText);
    m_pull->setEnabled(!_isSaving);
    m_remoteStatus->setText(_remoteConfigStatusText);
    (_isGlobalScope ? m_global : m_local)->setChecked(true);
    m_fetchLive->setText(_isFetchingLiveModels ? QStringLiteral("查詢中...") : QStringLiteral("從 Google 官網更新"));
    m_fetchLive->setEnabled(!_isFetchingLiveModels);
    m_primary->setCurrentIndex(m_primary->findData(_primaryModel));
    m_fallback->setCurrentIndex(m_fallback->findData(_fallbackModel));
    _customPrimaryController->setVisible(_primaryModel == kCustomId);
    _customFallbackController->setVisible(_fallbackModel == kCustomId);
    QString tag;
    QString desc;
    for (const Json &entry : _availableModels)
        if (entryText(entry, "id") == _primaryModel) {
            tag = entryText(entry, "tag");
            desc = entryText(entry, "desc");
        }
    m_primaryTag->setText(tag);
    m_primaryTag->setVisible(!tag.isEmpty());
    setStyleProperty(m_primaryTag, "tone", AdminAiModel::tagTone(tag));
    m_primaryDesc->setText(desc);
    m_temperatureValue->setText(QString::number(_temperature, 'f', 2));
    m_temperatureSlider->setValue(int(std::lround(std::clamp(_temperature, 0.0, 1.0) * 20)));
    m_maxTokensValue->setText(QString::number(_maxTokens));
    m_maxTokensSlider->setValue(int(std::clamp<qint64>((_maxTokens + 256) / 512, 1, 16)));
    m_save->setEnabled(!_isSaving);
    m_save->setText(_isSaving ? QStringLiteral("正在儲存...") : QStringLiteral("套用並儲存設定"));
    m_filling = false;
}

void AdminAiModelScreen::_setPrimaryModelValue(const QString &id)
{
    for (const Json &entry : _availableModels)
        if (entryText(entry, "id") == id) {
            _primaryModel = id;
            return;
        }
    _primaryModel = kCustomId;
    _customPrimaryController->setText(id);
}

void AdminAiModelScreen::_setFallbackModelValue(const QString &id)
{
    for (const Json &entry : _availableModels)
        if (entryText(entry, "id") == id) {
            _fallbackModel = id;
            return;
        }
    _fallbackModel = kCustomId;
    _customFallbackController->setText(id);
}

void AdminAiModelScreen::_updateActiveStatus(const QString &primary, const QString &fallback, qint64 maxTokens,
                                             double temperature)
{
    _activeStatusText = AdminAiModel::activeStatusText(primary, fallback, temperature, maxTokens, _hasLocalOverrides);
}

void AdminAiModelScreen::_updateRemoteConfigStatus()
{
    const RemoteConfigService &remote = RemoteConfigService::instance();
    _remoteConfigStatusText = AdminAiModel::remoteConfigStatusText(remote.geminiModelName(), remote.fallbackModelName(),
                                                                   remote.aiTemperature(), remote.aiMaxTokens());
}

QCoro::Task<void> AdminAiModelScreen::_loadCurrentSettings()
{
    QPointer self(this);
    _isLoading = true;
    render();
    try {
        LocalCacheService &cache = LocalCacheService::instance();
        const bool overrides = co_await cache.hasLocalAiOverrides();
        SIMTRIAL_GUARD(self);
        _hasLocalOverrides = overrides;
        const QString primary = co_await cache.getSelectedModel();
        const QString fallback = co_await cache.getSelectedFallbackModel();
        const double temperature = co_await cache.getAiTemperature();
        const qint64 maxTokens = co_await cache.getAiMaxTokens();
        SIMTRIAL_GUARD(self);
        _setPrimaryModelValue(primary);
        _setFallbackModelValue(fallback);
        _temperature = temperature;
        _maxTokens = maxTokens;
        _isGlobalScope = !_hasLocalOverrides;
        _updateActiveStatus(primary, fallback, maxTokens, temperature);
        _updateRemoteConfigStatus();
    } catch (...) {
        const QString error = AdminKit::errorText(std::current_exception());
        LogService::log(QStringLiteral("⚠️ [AdminAiModelScreen] Error loading settings: ") + error);
    }
    SIMTRIAL_GUARD(self);
    _isLoading = false;
    render();
}

QCoro::Task<void> AdminAiModelScreen::_fetchLiveModelsFromGoogle(bool quiet)
{
    QPointer self(this);
    _isFetchingLiveModels = true;
    render();
    try {
        auto fetching = AiGeneratorService::instance().fetchLiveGoogleModels();
        const Json live = co_await fetching;
        SIMTRIAL_GUARD(self);
        if (live.is_array() && !live.empty()) {
            _availableModels = AdminAiModel::mergeLiveModels(live);
            fillModelLists();
            if (!quiet)
                m_context.showSnackBar(
                    QStringLiteral("🌐 成功從 Google 即時取得 %1 個最新可用 AI 模型！").arg(live.size()), SnackBar::Kind::Success);
        }
    } catch (...) {
        const QString error = AdminKit::errorText(std::current_exception());
        LogService::log(QStringLiteral("⚠️ [AdminAiModelScreen] Error fetching live Google models: ") + error);
        if (!quiet && self)
            m_context.showSnackBar(QStringLiteral("⚠️ 無法自動從 Google 取得即時模型: ") + error +
                                       QStringLiteral("\n(仍可使用手動輸入自訂模型)"),
                                   SnackBar::Kind::Info);
    }
    SIMTRIAL_GUARD(self);
    _isFetchingLiveModels = false;
    render();
}

QCoro::Task<void> AdminAiModelScreen::_fetchAndActivateRemoteConfig()
{
    QPointer self(this);
    if (_isSaving || !m_guard->permits(QStringLiteral("pull remote configuration")))
        co_return;
    _isSaving = true;
    render();
    try {
        const bool changed = co_await RemoteConfigService::instance().fetchAndActivate();
        SIMTRIAL_GUARD(self);
        _updateRemoteConfigStatus();
        m_context.showSnackBar(changed ? QStringLiteral("✅ 已成功從 Firebase Remote Config 取得最新參數並啟用！")
                                       : QStringLiteral("ℹ️ 目前已是最新 Remote Config 設定 (無變更)。"),
                               changed ? SnackBar::Kind::Success : SnackBar::Kind::Info);
    } catch (...) {
        const QString error = AdminKit::errorText(std::current_exception());
        SIMTRIAL_GUARD(self);
        m_context.showSnackBar(QStringLiteral("❌ 拉取失敗: ") + error, SnackBar::Kind::Error);
    }
    SIMTRIAL_GUARD(self);
    _isSaving = false;
    render();
}

QCoro::Task<void> AdminAiModelScreen::_saveSettings()
{
    QPointer self(this);
    if (_isSaving)
        co_return;
    const QString primary = _primaryModel == kCustomId ? _customPrimaryController->text().trimmed() : _primaryModel;
    const QString fallback = _fallbackModel == kCustomId ? _customFallbackController->text().trimmed() : _fallbackModel;
    if (primary.isEmpty()) {
        m_context.showSnackBar(QStringLiteral("請輸入有效的主要模型名稱"), SnackBar::Kind::Error, std::chrono::seconds(4));
        co_return;
    }
    if (!m_guard->permits(QStringLiteral("save the AI settings")))
        co_return;
    _isSaving = true;
    render();
    const bool global = _isGlobalScope;
    const double temperature = _temperature;
    const qint64 maxTokens = _maxTokens;
    try {
        LocalCacheService &cache = LocalCacheService::instance();
        if (global) {
            DatabaseService database;
            co_await database.setGlobalAiConfig(fallback.isEmpty() ? QStringLiteral("gemini-2.5-pro") : fallback, maxTokens,
                                                primary, temperature);
            co_await cache.clearLocalAiOverrides();
        } else {
            co_await cache.saveSelectedModel(primary);
            co_await cache.saveSelectedFallbackModel(fallback);
            co_await cache.saveAiTemperature(temperature);
            co_await cache.saveAiMaxTokens(maxTokens);
        }
        SIMTRIAL_GUARD(self);
        m_context.showSnackBar(global ? QStringLiteral("✅ 已成功更新全域 AI 模型 (%1 / %2) 與參數設定！").arg(primary, fallback)
                                      : QStringLiteral("✅ 已成功套用本機 AI 測試模型 (%1 / %2)！").arg(primary, fallback),
                               SnackBar::Kind::Success);
        _isSaving = false;
        if (PageNavigator *navigator = m_context.navigator(); navigator && navigator->currentPage() == this)
            navigator->pop();
        co_return;
    } catch (...) {
        const QString error = AdminKit::errorText(std::current_exception());
        SIMTRIAL_GUARD(self);
        m_context.showSnackBar(QStringLiteral("❌ 儲存失敗: ") + error, SnackBar::Kind::Error);
    }
    SIMTRIAL_GUARD(self);
    _isSaving = false;
    render();
}

QCoro::Task<void> AdminAiModelScreen::_clearLocalOverrides()
{
    QPointer self(this);
    if (_isSaving || !m_guard->permits(QStringLiteral("clear the local AI overrides")))
        co_return;
    _isSaving = true;
    render();
    bool cleared = false;
    try {
        co_await LocalCacheService::instance().clearLocalAiOverrides();
        cleared = true;
        SIMTRIAL_GUARD(self);
        m_context.showSnackBar(QStringLiteral("🧹 已清除本機測試覆寫，裝置將自動遵循全域/Remote Config 設定！"),
                               SnackBar::Kind::Info, std::chrono::seconds(4));
    } catch (...) {
        const QString error = AdminKit::errorText(std::current_exception());
        SIMTRIAL_GUARD(self);
        m_context.showSnackBar(QStringLiteral("❌ 清除失敗: ") + error, SnackBar::Kind::Error);
    }
    SIMTRIAL_GUARD(self);
    _isSaving = false;
    render();
    if (cleared)
        co_await _loadCurrentSettings();
}
