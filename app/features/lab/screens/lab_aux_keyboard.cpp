#include "features/lab/screens/lab_aux_keyboard.h"

#include <QEnterEvent>
#include <QHBoxLayout>
#include <QHelpEvent>
#include <QPainter>
#include <QPixmap>
#include <QScrollArea>
#include <QToolButton>
#include <QToolTip>
#include <QVBoxLayout>

#include <algorithm>

namespace {
const QColor kNeutral(0xc9, 0xd1, 0xd9);
const QColor kBreakKeyRed(0xf8, 0x71, 0x71);
const QColor kAmber(0xfb, 0xbf, 0x24);
const QColor kGreen(0x4a, 0xde, 0x80);

QIcon glyphIcon(QChar glyph, const QColor &color)
{
    const int size = 16;
    const qreal ratio = 2.0; // sharp on HiDPI screens
    QPixmap pixmap(int(size * ratio), int(size * ratio));
    pixmap.setDevicePixelRatio(ratio);
    pixmap.fill(Qt::transparent);
    QPainter painter(&pixmap);
    QFont font(QStringLiteral("Material Icons"));
    font.setPixelSize(size);
    painter.setFont(font);
    painter.setPen(color);
    painter.drawText(QRectF(0, 0, size, size), Qt::AlignCenter, QString(glyph));
    return QIcon(pixmap);
}
} // namespace

LabAuxKeyboard::LabAuxKeyboard(QWidget *parent) : QWidget(parent)
{
    setObjectName(QStringLiteral("labAuxKeyboard"));
    setAttribute(Qt::WA_StyledBackground);

    auto emitCommand = [this](const QString &command) { return [this, command] { Q_EMIT submitCommand(command); }; };
    auto emitEdit = [this](int code) { return [this, code] { Q_EMIT editKey(code); }; };

    struct Row1 {
        const char *id;
        QString label;
        std::function<void()> action;
        QString tooltip;
        QColor accent;
        bool emphasised;
        char16_t icon;
    };
    const QList<Row1> row1 = {
        {"auxCtrlShift6", QStringLiteral("Ctrl+Shift+6 (中止)"), emitCommand(QStringLiteral("ctrl-shift-6")),
         QStringLiteral("【核心中止鍵】中止廣播 DNS 解析卡死 / 終止 Ping 循環 / 終止 Traceroute (Ctrl+Shift+6)"), kBreakKeyRed, true,
         0xe14b},
        {"auxCtrlC", QStringLiteral("Ctrl+C"), emitCommand(QStringLiteral("^C")),
         QStringLiteral("【中斷執行】取消當前指令輸入 / 中斷執行中操作 (Ctrl+C)"), kNeutral, false, 0xe5c9},
        {"auxCtrlZ", QStringLiteral("Ctrl+Z"), emitCommand(QStringLiteral("^Z")),
         QStringLiteral("【快速返回】結束配置模式直接返回特權模式 (Ctrl+Z / end)"), kNeutral, false, 0xe166},
        {"auxSpace", QStringLiteral("Space (翻頁)"), emitCommand(QStringLiteral(" ")),
         QStringLiteral("【分頁滾動】查看 --More-- 提示下的下一頁輸出 (空白鍵)"), kNeutral, false, 0xe256},
        {"auxReturn", QStringLiteral("↵ Return"), emitCommand(QString()),
         QStringLiteral("【發送確認】發送 Enter 換行 / 喚醒終端提示字元"), kNeutral, false, 0xe31b},
        {"auxTab", QStringLiteral("Tab (補齊)"), emitCommand(QStringLiteral("\t")),
         QStringLiteral("【自動補齊】自動補全當前未鍵入完整的 Cisco 指令 (Tab)"), kNeutral, false, 0xe31c},
        {"auxHelp", QStringLiteral("?"), emitCommand(QStringLiteral("?")),
         QStringLiteral("【語法求助】即時列出當前模式可用的思科指令與參數說明 (?)"), kNeutral, false, 0xe8fd},
        {"auxCtrlU", QStringLiteral("Ctrl+U (清行)"), emitEdit(21),
         QStringLiteral("【清除整行】清除當前輸入的所有字元 (Ctrl+U)"), kNeutral, false, 0xe0b8},
        {"auxCtrlW", QStringLiteral("Ctrl+W (刪詞)"), emitEdit(23),
         QStringLiteral("【刪除單詞】刪除游標前的一個完整英文單詞 (Ctrl+W)"), kNeutral, false, 0xe14a},
        {"auxCtrlA", QStringLiteral("Ctrl+A (行首)"), emitEdit(1),
         QStringLiteral("【移至行首】快速將游標移動到指令最前方 (Ctrl+A)"), kNeutral, false, 0xe5dc},
        {"auxCtrlE", QStringLiteral("Ctrl+E (行尾)"), emitEdit(5),
         QStringLiteral("【移至行尾】快速將游標移動到指令最後方 (Ctrl+E)"), kNeutral, false, 0xe5dd},
        {"auxCopy", QStringLiteral("📋 複製"), [this] { Q_EMIT copyRequested(); },
         QStringLiteral("【複製全文】一鍵複製當前設備所有終端文字到剪貼簿"), kNeutral, false, 0},
    };
    struct Row2 {
        const char *id;
        QString label;
        QString command;
        QString tooltip;
        QColor accent;
        bool emphasised;
    };
    const QList<Row2> row2 = {
        {"auxNoIpDomainLookup", QStringLiteral("🛡️ no ip domain-lookup"), QStringLiteral("no ip domain-lookup"),
         QStringLiteral("【全域防禦神技】停用 DNS 廣播解析，徹底杜絕打錯字卡死數分鐘！"), kAmber, true},
        {"auxTermLen0", QStringLiteral("term len 0"), QStringLiteral("terminal length 0"),
         QStringLiteral("【取消分頁】終端輸出不暫停，避免卡在 --More-- 提示"), kNeutral, false},
        {"auxShowIpIntBr", QStringLiteral("show ip int br"), QStringLiteral("show ip interface brief"),
         QStringLiteral("【檢查介面】快速列出所有連接埠 IP 與 Up/Down 狀態"), kNeutral, false},
        {"auxShowRun", QStringLiteral("show run"), QStringLiteral("show running-config"),
         QStringLiteral("【運作配置】檢視設備當前所有 Running-Config 完整配置"), kNeutral, false},
        {"auxShowIpRoute", QStringLiteral("show ip route"), QStringLiteral("show ip route"),
         QStringLiteral("【路由表】檢視 OSPF / Static / Connected 路由路徑"), kNeutral, false},
        {"auxShowVlanBr", QStringLiteral("show vlan br"), QStringLiteral("show vlan brief"),
         QStringLiteral("【VLAN 清單】查看交換器 VLAN 資料庫及各 Access Port 分配"), kNeutral, false},
        {"auxShowIntTrunk", QStringLiteral("show int trunk"), QStringLiteral("show interfaces trunk"),
         QStringLiteral("【Trunk 狀態】查看交換器 802.1Q Trunk 狀態與放行 VLAN"), kNeutral, false},
        {"auxShowCdpNei", QStringLiteral("show cdp nei"), QStringLiteral("show cdp neighbors"),
         QStringLiteral("【發現鄰居】透過 CDP 發現直連交換器與路由器連接埠"), kNeutral, false},
        {"auxConfT", QStringLiteral("conf t"), QStringLiteral("configure terminal"),
         QStringLiteral("【全域配置】進入全域配置模式 (configure terminal)"), kNeutral, false},
        {"auxEnd", QStringLiteral("end"), QStringLiteral("end"),
         QStringLiteral("【返回特權】結束配置模式返回特權模式 (EXEC #)"), kNeutral, false},
        {"auxWr", QStringLiteral("wr"), QStringLiteral("write memory"),
         QStringLiteral("【儲存設定】將配置儲存至 NVRAM (write memory / copy run start)"), kGreen, true},
    };

    auto makeRow = [this](const QString &name) {
        auto *scroll = new QScrollArea(this);
        scroll->setObjectName(name);
        scroll->setWidgetResizable(true);
        scroll->setFrameShape(QFrame::NoFrame);
        scroll->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
        scroll->setHorizontalScrollBarPolicy(Qt::ScrollBarAsNeeded);
        scroll->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
        // A click on a key must leave the keyboard focus with the terminal.
        scroll->setFocusPolicy(Qt::NoFocus);
        auto *strip = new QWidget(scroll);
        auto *layout = new QHBoxLayout(strip);
        layout->setContentsMargins(0, 0, 0, 0);
        layout->setSpacing(6);
        scroll->setWidget(strip);
        return std::pair{scroll, layout};
    };

    auto *column = new QVBoxLayout(this);
    column->setContentsMargins(8, 6, 8, 6);
    column->setSpacing(6);
    auto [scroll1, layout1] = makeRow(QStringLiteral("auxRowControl"));
    for (const Row1 &key : row1) {
        const std::optional<QColor> background =
            key.emphasised ? std::optional<QColor>(QColor(0x3b, 0x13, 0x13)) : std::nullopt;
        QAbstractButton *button = _buildMicroKeyButton(key.label, key.action, key.accent, key.tooltip, background,
                                                       key.emphasised ? std::optional<QColor>(key.accent) : std::nullopt,
                                                       key.icon ? QChar(key.icon) : QChar());
        button->setObjectName(QString::fromLatin1(key.id));
        layout1->addWidget(button);
    }
    layout1->addStretch(1);
    auto [scroll2, layout2] = makeRow(QStringLiteral("auxRowCommands"));
    for (const Row2 &key : row2) {
        std::optional<QColor> background;
        if (key.emphasised)
            background = key.accent == kAmber ? QColor(0x3a, 0x2a, 0x06) : QColor(0x0f, 0x2e, 0x1a);
        QAbstractButton *button = _buildMicroKeyButton(key.label, emitCommand(key.command), key.accent, key.tooltip,
                                                       background,
                                                       key.emphasised ? std::optional<QColor>(key.accent) : std::nullopt);
        button->setObjectName(QString::fromLatin1(key.id));
        layout2->addWidget(button);
    }
    layout2->addStretch(1);
    for (QScrollArea *scroll : {scroll1, scroll2}) {
        // Polished first, so the keys' style sheet counts in their height.
        int keyHeight = 0;
        for (QAbstractButton *key : scroll->widget()->findChildren<QAbstractButton *>()) {
            key->ensurePolished();
            keyHeight = std::max(keyHeight, key->sizeHint().height());
        }
        // One key and the thin scroll bar under it when the row overflows.
        scroll->setFixedHeight(keyHeight + 6);
        column->addWidget(scroll);
    }
}

QAbstractButton *LabAuxKeyboard::_buildMicroKeyButton(const QString &label, std::function<void()> action,
                                                      const QColor &accent, const QString &tooltip,
                                                      std::optional<QColor> background, std::optional<QColor> border,
                                                      QChar icon)
{
    auto *button = new QToolButton(this);
    button->setText(label);
    button->setToolTip(tooltip);
    button->setAccessibleName(label);
    button->setFocusPolicy(Qt::NoFocus); // the terminal keeps the keyboard
    button->setCursor(Qt::PointingHandCursor);
    if (!icon.isNull()) {
        button->setIcon(glyphIcon(icon, accent));
        button->setIconSize(QSize(14, 14));
        button->setToolButtonStyle(Qt::ToolButtonTextBesideIcon);
    } else {
        button->setToolButtonStyle(Qt::ToolButtonTextOnly);
    }
    const bool emphasised = background.has_value();
    const QColor fill = background.value_or(QColor(0x21, 0x26, 0x2d));
    const QColor edge = border.value_or(QColor(0x30, 0x36, 0x3d));
    // Each key has its own colours, given where the key is made: no rule can name them all.
    button->setStyleSheet(QStringLiteral("QToolButton { color: %1; background-color: %2; border: 1px solid %3;"
                                         " border-radius: 6px; padding: 3px 8px; font-family: monospace;"
                                         " font-size: 12px; font-weight: %4; }"
                                         "QToolButton:hover { background-color: %5; }"
                                         "QToolButton:pressed { background-color: %6; }"
                                         "QToolButton:disabled { color: #484f58; border-color: #21262d; }")
                              .arg(accent.name(), fill.name(), edge.name(), emphasised ? QStringLiteral("bold")
                                                                                      : QStringLiteral("normal"),
                                   fill.lighter(130).name(), fill.lighter(160).name()));
    connect(button, &QToolButton::clicked, this, [action = std::move(action)] { action(); });
    button->installEventFilter(this);
    button->setEnabled(!m_locked);
    m_keys << button;
    return button;
}

void LabAuxKeyboard::setLocked(bool locked)
{
    m_locked = locked;
    for (QAbstractButton *key : std::as_const(m_keys))
        key->setEnabled(!locked);
}

bool LabAuxKeyboard::eventFilter(QObject *watched, QEvent *event)
{
    auto *button = qobject_cast<QAbstractButton *>(watched);
    if (!button || !m_keys.contains(button))
        return QWidget::eventFilter(watched, event);
    switch (event->type()) {
    case QEvent::Enter:
        // At once, not after the usual delay, and for 4 s.
        QToolTip::showText(static_cast<QEnterEvent *>(event)->globalPosition().toPoint(), button->toolTip(), button,
                           {}, TooltipMillis);
        return false;
    case QEvent::ToolTip:
        QToolTip::showText(static_cast<QHelpEvent *>(event)->globalPos(), button->toolTip(), button, {},
                           TooltipMillis);
        return true;
    case QEvent::Leave:
        QToolTip::hideText();
        return false;
    default:
        return false;
    }
}
