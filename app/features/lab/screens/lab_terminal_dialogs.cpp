// The lab screen's information dialogs: tasks, connection details, the device
// transcript copy and the application log.

#include "core/async.h"
#include "core/ui/app_context.h"
#include "core/ui/dialogs.h"
#include "core/ui/material_icons.h"
#include "core/ui/page_navigator.h"
#include "features/lab/screens/lab_terminal_screen.h"
#include "core/ui/widget_kit.h"
#include "features/lab/services/cml_api_service.h"
#include "services/log_service.h"

#include <QApplication>
#include <QClipboard>
#include <QDialog>
#include <QFrame>
#include <QHBoxLayout>
#include <QLabel>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QScrollArea>
#include <QTabBar>
#include <QToolButton>
#include <QVBoxLayout>

using namespace std::chrono_literals;

namespace {


// Assembles dialogs from the screen's current members, so a window shows the state at the moment
// it was opened and is not updated while it stands. The coroutines share one shape: _newDialog
// makes the window, small row and panel helpers fill a scrolling column or a text box, and
// awaitDialog suspends until a button ends the dialog. Button handlers reach back into the screen,
// for instance to switch the device tab, and the log dialog reads its result code to decide
// whether to open again. Copying a terminal needs no dialog and runs at once.
const QColor kLabTerminalDialogsTeal(0x0f, 0x76, 0x6e);
const QColor kLabTerminalDialogsSlate(0x37, 0x41, 0x51);

// A new QFrame has no frame shape of its own, so a visible border has to come from styling, for
// which objectName is the handle. The parent owns the frame.
QFrame *framedPanel(const QString &objectName, QWidget *parent)
{
    auto *frame = new QFrame(parent);
    frame->setObjectName(objectName);
    return frame;
}

// An icon followed by a text, as one row.
QHBoxLayout *iconRow(const QString &icon, const QColor &colour, QLabel *text)
{
    // The row starts without a parent. Callers must add it to a layout that belongs to a widget;
    // that step hands over the row's ownership and gives the icon label its parent widget.
    auto *row = new QHBoxLayout;
    row->setSpacing(8);
    QLabel *sign = MaterialIcons::label(icon, colour, 20);
    row->addWidget(sign, 0, Qt::AlignTop);
    row->addWidget(text, 1);
    return row;
}

// Makes the heading label first and hands it to iconRow, which sets it beside the icon. The role
// property is set before the label is shown, so styling that depends on it applies from the first
// paint.
QHBoxLayout *titleRow(const QString &icon, const QString &title, QWidget *parent)
{
    QLabel *heading = plainLabel(title, parent, QStringLiteral("dialogTitle"));
    heading->setProperty("role", QStringLiteral("title"));
    return iconRow(icon, kSlate, heading);
}

} // namespace

// The one place that passes this screen to makeDialog. The dialogs here and the grading report go
// through it, so a change to how lab dialogs are created belongs here.
QDialog *LabTerminalScreen::_newDialog(const QString &objectName, const QString &title)
{
    return makeDialog(this, objectName, title);
}

// Builds the window from m_lab and m_minutes: optional notes and scenario panels first, then one
// list of tasks from the first source that has entries. The dialog's result is ignored, because
// closing it has no further effect.
QCoro::Task<> LabTerminalScreen::_showTaskInstructionsDialog()
{
    QDialog *dialog = _newDialog(QStringLiteral("labTaskDialog"), QStringLiteral("📝 考題說明與任務具體要求"));
    auto *layout = new QVBoxLayout(dialog);
    layout->addLayout(titleRow(QStringLiteral("assignment"), QStringLiteral("📝 考題說明與任務具體要求"), dialog));

    auto *scroll = new QScrollArea(dialog);
    scroll->setObjectName(QStringLiteral("labTaskScroll"));
    // Lets the content widget follow the viewport's width, so that long task texts wrap instead of
    // running out of view.
    scroll->setWidgetResizable(true);
    scroll->setFrameShape(QFrame::NoFrame);
    auto *content = new QWidget(scroll);
    auto *column = new QVBoxLayout(content);
    column->setSpacing(10);

    if (!m_lab.topologyNotes.isEmpty()) {
        QFrame *notes = framedPanel(QStringLiteral("labTopologyNotes"), content);
        auto *inner = new QVBoxLayout(notes);
        inner->addLayout(iconRow(QStringLiteral("lan"), QColor(0x1d, 0x4e, 0xd8), plainLabel(m_lab.topologyNotes, notes)));
        column->addWidget(notes);
    }
    // The scenario is optional, so its presence is tested before it is dereferenced. A present but
    // empty text gets no panel either, which avoids a heading with nothing under it.
    if (m_lab.originalEnglishScenario && !m_lab.originalEnglishScenario->isEmpty()) {
        QFrame *scenario = framedPanel(QStringLiteral("labEnglishScenario"), content);
        auto *inner = new QVBoxLayout(scenario);
        QLabel *heading = plainLabel(QStringLiteral("Original English Scenario (考題英文原文)"), scenario);
        heading->setProperty("role", QStringLiteral("strong"));
        inner->addLayout(iconRow(QStringLiteral("translate"), QColor(0x6d, 0x28, 0xd9), heading));
        inner->addWidget(plainLabel(*m_lab.originalEnglishScenario, scenario, QStringLiteral("labScenarioText")));
        column->addWidget(scenario);
    }

    QLabel *heading = plainLabel(
        QStringLiteral("請在 %1 分鐘內依序完成以下項目 (Tasks to Complete)：").arg(m_minutes), content,
        QStringLiteral("labTaskHeading"));
    heading->setProperty("role", QStringLiteral("strong"));
    column->addWidget(heading);

    // The English instructions win if they are present and not empty, otherwise taskInstructions
    // is taken. If that list is empty too, the grading rules stand in below, so a lab without
    // written tasks still tells the candidate what is checked.
    QStringList tasks;
    if (m_lab.taskInstructionsEnglish && !m_lab.taskInstructionsEnglish->isEmpty())
        tasks = *m_lab.taskInstructionsEnglish;
    else
        tasks = m_lab.taskInstructions;
    if (!tasks.isEmpty()) {
        for (const QString &task : std::as_const(tasks)) {
            // Bullet and text are separate labels, so wrapped lines align under the text and not
            // under the bullet.
            auto *row = new QHBoxLayout;
            QLabel *bullet = plainLabel(QStringLiteral("• "), content);
            bullet->setWordWrap(false);
            bullet->setObjectName(QStringLiteral("labTaskBullet"));
            row->addWidget(bullet, 0, Qt::AlignTop);
            row->addWidget(plainLabel(task, content, QStringLiteral("labTask")), 1);
            column->addLayout(row);
        }
    } else {
        // One line per rule: node SW-1 with the description "VLAN 10 exists" gives "• [SW-1] VLAN
        // 10 exists".
        for (const LabGradingRule &rule : m_lab.gradingRules)
            column->addWidget(plainLabel(QStringLiteral("• [") + rule.targetNode + QStringLiteral("] ") + rule.description,
                                         content, QStringLiteral("labTask")));
    }
    // Takes the spare height, so a short list stays at the top instead of being spread over the
    // viewport.
    column->addStretch(1);
    scroll->setWidget(content);
    layout->addWidget(scroll, 1);

    auto *ok = new QPushButton(QStringLiteral("我知道了，開始作答"), dialog);
    ok->setObjectName(QStringLiteral("labTaskDialogClose"));
    ok->setDefault(true);
    connect(ok, &QPushButton::clicked, dialog, &QDialog::accept);
    layout->addWidget(ok, 0, Qt::AlignRight);
    // Leaves a margin inside the screen, with a floor of 320 and a ceiling of 620 by 560. A screen
    // of 500 by 400 gives 476 by 360, one of 1000 by 800 gives 620 by 560, and one 300 wide still
    // gives 320.
    dialog->resize(std::min(620, std::max(320, width() - 24)), std::min(560, std::max(320, height() - 40)));
    co_await awaitDialog(dialog);
}

// Lists the devices with a way to switch between them, then shows one of two panels: the details
// for an outside terminal client if elevated is set and a device is selected, otherwise a general
// notice. The caller decides who counts as elevated; nothing here checks it again.
QCoro::Task<> LabTerminalScreen::_showSshDirectAccessDialog(bool elevated)
{
    // Read once, so that the highlighted card and the command further down speak of the same
    // device.
    const std::optional<QString> selected = _selectedDevice();
    QDialog *dialog = _newDialog(QStringLiteral("labAccessDialog"), QStringLiteral("🔒 官方安全考場直連狀態"));
    dialog->resize(580, std::min(720, std::max(360, height() - 40)));
    auto *outer = new QVBoxLayout(dialog);
    outer->addLayout(titleRow(QStringLiteral("shield"), QStringLiteral("🔒 官方安全考場直連狀態"), dialog));
    auto *scroll = new QScrollArea(dialog);
    scroll->setWidgetResizable(true);
    scroll->setFrameShape(QFrame::NoFrame);
    auto *content = new QWidget(scroll);
    auto *column = new QVBoxLayout(content);
    column->setSpacing(10);

    QFrame *header = framedPanel(QStringLiteral("labAccessHeader"), content);
    auto *headerText = new QVBoxLayout;
    QLabel *headline = plainLabel(QStringLiteral("🔒 思科官方考場級安全直連架構 (零密碼 • 零洩漏)"), header);
    headline->setProperty("role", QStringLiteral("strong"));
    headerText->addWidget(headline);
    headerText->addWidget(plainLabel(QStringLiteral("🟢 專屬雲端實驗室運行中 (一人一機 • 設備連線安全託管)"), header));
    auto *headerRow = new QHBoxLayout(header);
    headerRow->addWidget(MaterialIcons::label(QStringLiteral("shield"), kLabTerminalDialogsTeal, 28), 0, Qt::AlignTop);
    headerRow->addLayout(headerText, 1);
    column->addWidget(header);

    column->addWidget(plainLabel(QStringLiteral("💡 本系統採用 Cisco 官方考場標準的 Web-SSH / Console 安全代理架構："), content));

    for (int index = 0; index < _devices.size(); ++index) {
        const QString device = _devices.at(index);
        // The kind is judged by the name alone: R1 is shown as a router, SW-1 and whatever else
        // does not start with a capital R as a switch.
        const bool router = device.startsWith(QLatin1Char('R'));
        // An empty optional is unequal to every name, so with no device selected no card is
        // current and each one gets a switch button.
        const bool current = selected == device;
        QFrame *card = framedPanel(QStringLiteral("labDeviceCard_") + QString::number(index), content);
        card->setProperty("role", QStringLiteral("device_card"));
        if (current)
            card->setProperty("tone", QStringLiteral("current"));
        card->setProperty("device", device);
        card->setProperty("current", current);
        auto *row = new QHBoxLayout(card);
        row->addWidget(MaterialIcons::label(router ? QStringLiteral("router") : QStringLiteral("device_hub"),
                                            current ? kLabTerminalDialogsTeal : kLabTerminalDialogsSlate, 24));
        auto *texts = new QVBoxLayout;
        QLabel *name = plainLabel(device + QStringLiteral(" (")
                                      + (router ? QStringLiteral("Cisco IOL-XE 路由器") : QStringLiteral("Cisco IOL-L2 交換器"))
                                      + QLatin1Char(')'),
                                  card);
        name->setProperty("role", QStringLiteral("strong"));
        texts->addWidget(name);
        texts->addWidget(plainLabel(QStringLiteral("設備狀態：已就緒 (真機控制台串流已連通)"), card));
        row->addLayout(texts, 1);
        if (current) {
            QLabel *badge = plainLabel(QStringLiteral("正在操作"), card, QStringLiteral("labCurrentBadge"));
            badge->setWordWrap(false);
            row->addWidget(badge);
        } else {
            auto *choose = new QPushButton(QStringLiteral("切換至此設備"), card);
            choose->setObjectName(QStringLiteral("labSwitchDevice"));
            // The index into _devices is used directly as the tab index, so tabs and _devices must
            // keep the same order. The dialog closes after the switch because its cards still mark
            // the previous device as current.
            connect(choose, &QPushButton::clicked, dialog, [this, dialog, index] {
                _tabController->setCurrentIndex(index);
                dialog->accept();
            });
            row->addWidget(choose);
        }
        column->addWidget(card);
    }

    // selected is dereferenced throughout this branch, so the test for it must stay beside the one
    // for elevated.
    if (elevated && selected) {
        // Without a server configuration hostOf gets an empty string, so the panel can be built
        // before a server is known.
        const QString host = hostOf(_serverConfig ? _serverConfig->url : QString());
        const QString account = CmlApiService::buildConfig().adminUser;
        const std::optional<QString> consoleId = _consoleIdOf(*selected);
        // A known console id gives "connect <id>". Otherwise the console is addressed by its path:
        // lab title "Lab A" and device SW-1 give open "/Lab A/SW-1/0", with quotes because a title
        // may contain spaces.
        const QString command = consoleId ? QStringLiteral("connect ") + *consoleId
                                          : QStringLiteral("open \"/") + _labTitle.value_or(QString())
                                                + QLatin1Char('/') + *selected + QStringLiteral("/0\"");
        QFrame *panel = framedPanel(QStringLiteral("labOutsideClientPanel"), content);
        auto *inner = new QVBoxLayout(panel);
        auto *head = new QHBoxLayout;
        head->addWidget(MaterialIcons::label(QStringLiteral("terminal"), kLabTerminalDialogsSlate, 20));
        QLabel *title = plainLabel(QStringLiteral("💻 外部 PuTTY / SecureCRT 直連資訊 (管理員專屬)："), panel);
        title->setProperty("role", QStringLiteral("strong"));
        head->addWidget(title, 1);
        auto *copy = new QToolButton(panel);
        copy->setObjectName(QStringLiteral("labCopyPutty"));
        copy->setIcon(MaterialIcons::icon(QStringLiteral("content_copy"), kLabTerminalDialogsSlate, 18));
        copy->setToolTip(QStringLiteral("一鍵複製 PuTTY 連線指令"));
        copy->setAccessibleName(copy->toolTip());
        copy->setAutoRaise(true);
        // Host, account and command are captured by value, so the copied text matches what the
        // panel shows even if the selected device changes later.
        connect(copy, &QToolButton::clicked, this, [this, host, account, command] {
            QGuiApplication::clipboard()->setText(QStringList{QStringLiteral("Host: ") + host, QStringLiteral("Port: 22"),
                                                              QStringLiteral("Username: ") + account,
                                                              QStringLiteral("Direct Command: ") + command}
                                                      .join(QLatin1Char('\n')));
            m_context.showSnackBar(QStringLiteral("已複製 PuTTY 連線資訊到剪貼簿！"), SnackBar::Kind::Success, 2s);
        });
        head->addWidget(copy);
        inner->addLayout(head);
        inner->addWidget(plainLabel(QStringLiteral("• 伺服器 IP (Host)：") + host, panel, QStringLiteral("labOutsideHost")));
        inner->addWidget(plainLabel(QStringLiteral("• 終端埠號 (Port)：22 (SSH)"), panel));
        inner->addWidget(plainLabel(QStringLiteral("• 登入帳號 (Username)：") + account, panel));
        QLabel *box = plainLabel(QStringLiteral("連上後於 consoles> 輸入直連當前設備 (") + *selected + QStringLiteral(")：\n")
                                     + command,
                                 panel, QStringLiteral("labOutsideCommand"));
        // Lets the user mark the command with the mouse, as an alternative to the copy button,
        // which takes all four lines.
        box->setTextInteractionFlags(Qt::TextSelectableByMouse);
        inner->addWidget(box);
        // The note speaks of connecting by id, so it is left out when the command above fell back
        // to the title path.
        if (consoleId)
            inner->addWidget(plainLabel(QStringLiteral("UUID 直連 100% 穩定，可免除標題跳脫字元問題。"), panel,
                                        QStringLiteral("labUuidNote")));
        inner->addWidget(plainLabel(QStringLiteral("※ 跳出控制台請按組合鍵：Ctrl + ]"), panel));
        column->addWidget(panel);
    } else {
        QFrame *panel = framedPanel(QStringLiteral("labSafetyPanel"), content);
        auto *inner = new QVBoxLayout(panel);
        inner->addWidget(plainLabel(
            QStringLiteral("🛡️ 考場安全防護已啟動：雲端連線與真機認證由系統全自動託管，全程零洩漏。"), panel));
        column->addWidget(panel);
    }

    // Shown in both cases, since the built-in terminal works the same way whichever panel stands
    // above.
    QFrame *guide = framedPanel(QStringLiteral("labGuidePanel"), content);
    auto *guideColumn = new QVBoxLayout(guide);
    QLabel *guideTitle = plainLabel(QStringLiteral("無痛作答指引 (完全無需外部軟體與密碼)："), guide);
    guideTitle->setProperty("role", QStringLiteral("strong"));
    guideColumn->addWidget(guideTitle);
    guideColumn->addWidget(plainLabel(
        QStringLiteral("1. 直接在下方內建終端機點擊輸入框，即可開始敲擊 Cisco 原廠指令。\n"
                       "2. 點擊頂部分頁（如 [SW-1]、[SW-2]）可隨時無縫切換不同設備。\n"
                       "3. 鍵盤完整支援原生快速鍵：↵ Return 換行喚醒、Tab 自動補齊、? 語法查詢、Ctrl+C 中斷信號。\n"
                       "4. 所有安全認證與雲端資源均由後台全自動託管，全程免安裝任何外部軟體。"),
        guide));
    column->addWidget(guide);
    column->addStretch(1);
    scroll->setWidget(content);
    outer->addWidget(scroll, 1);

    auto *close = new QPushButton(QStringLiteral("關閉"), dialog);
    close->setObjectName(QStringLiteral("labAccessDialogClose"));
    close->setDefault(true);
    // Closing rejects and switching a device accepts, but both merely end the wait below; the
    // result is not read.
    connect(close, &QPushButton::clicked, dialog, &QDialog::reject);
    outer->addWidget(close, 0, Qt::AlignRight);
    co_await awaitDialog(dialog);
}

// Joins the stored lines of the selected device and replaces the clipboard's text with them. With
// no device selected it returns early and leaves the clipboard as it was.
void LabTerminalScreen::_copyCurrentTerminalLog()
{
    const auto device = _selectedDevice();
    if (!device)
        return;
    // A device that has no stored lines yet is not an error: the text is empty, the clipboard is
    // set to it and the message reports 0 characters.
    const auto lines = _terminalLines.find(*device);
    const QString text = lines == _terminalLines.end() ? QString() : lines->second.join(QLatin1Char('\n'));
    QGuiApplication::clipboard()->setText(text);
    // size() counts UTF-16 units including the joining line breaks: the lines "ab" and "cd" are
    // reported as 5, and an emoji counts as 2.
    m_context.showSnackBar(QStringLiteral("📋 已複製 [") + *device + QStringLiteral("] 設備完整終端輸出 (")
                               + QString::number(text.size()) + QStringLiteral(" 字元) 至剪貼簿！"),
                           SnackBar::Kind::Success, 2s);
}

// Shows a snapshot of the log and, after a clear, opens itself again with what the log holds by
// then.
QCoro::Task<> LabTerminalScreen::_showDebugLogsDialog()
{
    QPointer self(this);
    // The text box and the copy button share this one copy, so entries logged while the dialog is
    // open appear in neither.
    const QString logs = LogService::getLogs();
    QDialog *dialog = _newDialog(QStringLiteral("labDebugLogDialog"), QStringLiteral("🐞 實作考場雲端部署 Debug Log"));
    auto *layout = new QVBoxLayout(dialog);
    layout->addLayout(titleRow(QStringLiteral("bug_report"), QStringLiteral("🐞 實作考場雲端部署 Debug Log"), dialog));
    auto *box = new QPlainTextEdit(dialog);
    box->setObjectName(QStringLiteral("labDebugLogText"));
    box->setReadOnly(true);
    box->setFixedHeight(450);
    // The placeholder goes to the box alone; the copy button still copies logs, which is empty in
    // that case.
    box->setPlainText(logs.isEmpty() ? QStringLiteral("目前尚無偵錯日誌紀錄") : logs);
    layout->addWidget(box, 1);

    auto *buttons = new QHBoxLayout;
    auto *clear = new QPushButton(QStringLiteral("清除日誌"), dialog);
    clear->setObjectName(QStringLiteral("labClearLog"));
    clear->setProperty("tone", QStringLiteral("danger"));
    auto *copy = new QPushButton(QStringLiteral("📋 一鍵複製完整 Log"), dialog);
    copy->setObjectName(QStringLiteral("labCopyLog"));
    auto *close = new QPushButton(QStringLiteral("關閉"), dialog);
    close->setObjectName(QStringLiteral("labDebugLogClose"));
    close->setDefault(true);
    buttons->addStretch(1);
    buttons->addWidget(clear);
    buttons->addWidget(copy);
    buttons->addWidget(close);
    layout->addLayout(buttons);

    // Must differ from QDialog::Rejected (0) and QDialog::Accepted (1), so that the code after the
    // wait can tell a clear from a plain close.
    constexpr int Cleared = 2;
    connect(clear, &QPushButton::clicked, dialog, [dialog] {
        LogService::clear();
        dialog->done(Cleared);
    });
    connect(copy, &QPushButton::clicked, this, [this, logs] {
        QGuiApplication::clipboard()->setText(logs);
        m_context.showSnackBar(QStringLiteral("已複製全部 Debug Log 到剪貼簿！可直接貼上回報分析。"),
                               SnackBar::Kind::Success, 3s);
    });
    connect(close, &QPushButton::clicked, dialog, &QDialog::reject);
    dialog->resize(std::min(720, std::max(340, width() - 24)), 600);
    const int result = co_await awaitDialog(dialog);
    // The screen may have been destroyed while the dialog was open, so this check must come before
    // the call below, which uses members.
    SIMTRIAL_GUARD(self);
    // The first dialog is finished by now. This coroutine stays suspended until the reopened one
    // ends, so repeated clears nest one level each.
    if (result == Cleared)
        co_await _showDebugLogsDialog();
}
