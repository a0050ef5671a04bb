/*
 * Draws the studio column of a notebook: cards that start a generation, a progress strip, a
 * podcast player and the session's artifacts. A tool card opens a sheet, the sheet's answer goes
 * to _runStudioTool, and the outcome comes back through the service's studioRun() watch to
 * onStudioRun rather than through the awaited task. refresh() rebuilds the cards from the session,
 * while the progress strip and the player slot are made once in the constructor and outlast each
 * rebuild. A sheet or a deletion can still be pending when the panel goes, so code that uses the
 * panel after such a wait checks a QPointer first.
 */
#include "widgets/notebooklm/notebook_studio_panel.h"

#include "core/async.h"
#include "core/errors.h"
#include "core/silent_report.h"
#include "core/ui/app_colors.h"
#include "core/ui/bottom_sheet.h"
#include "core/ui/elided_label.h"
#include "core/ui/l10n.h"
#include "core/ui/markdown_view.h"
#include "core/ui/material_icons.h"
#include "core/ui/widget_kit.h"
#include "platform/speech/speech_engine.h"
#include "services/notebooklm_service.h"
#include "widgets/card_frame.h"
#include "widgets/flow_layout.h"
#include "widgets/notebooklm/podcast_player_widget.h"
#include "widgets/notebooklm/notebook_panel_frame.h"
#include "widgets/notebooklm/notebook_sheets.h"

#include <QApplication>
#include <QClipboard>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QMouseEvent>
#include <QPainter>
#include <QPlainTextEdit>
#include <QProgressBar>
#include <QPushButton>
#include <QScrollArea>
#include <QToolButton>
#include <QVBoxLayout>

namespace {

// Title for a custom artifact whose title field is blank once trimmed.
const QString defaultCustomTitle = QStringLiteral("自訂學習產出");
const QColor customAccent{0xd9, 0x77, 0x06};

// Builds the row and hands the close button back through close, for the caller to connect. An
// empty icon leaves the icon out, and colour then has no effect; the custom sheet uses it that
// way.
QWidget *sheetHeader(const QString &icon, const QColor &colour, const QString &title, QWidget *parent,
                     QToolButton **close)
{
    auto *row = new QWidget(parent);
    auto *layout = new QHBoxLayout(row);
    layout->setContentsMargins(0, 0, 0, 0);
    if (!icon.isEmpty())
        layout->addWidget(MaterialIcons::label(icon, colour, 22, row));
    QLabel *text = plainLabel(title, row, QStringLiteral("studio_sheet_title"));
    text->setProperty("role", QStringLiteral("title"));
    layout->addWidget(text, 1);
    *close = iconButton(QStringLiteral("studio_sheet_close"), QStringLiteral("close"), AppColors::grey,
                        QStringLiteral("關閉"), row, 20);
    layout->addWidget(*close);
    return row;
}

// A field of fixed height for several lines of text. The hint also becomes the accessible name,
// which a caller may replace afterwards as the custom sheet does. Tab moves on to the next control
// instead of typing a tab, so the keyboard can leave the field.
QPlainTextEdit *linesField(const QString &objectName, const QString &hint, int lines, const QString &accent,
                           QWidget *parent)
{
    auto *field = new QPlainTextEdit(parent);
    field->setObjectName(objectName);
    field->setPlaceholderText(hint);
    field->setAccessibleName(hint);
    field->setTabChangesFocus(true);
    field->setProperty("accent", accent);
    // The 18 pixels come on top of the lines: with a line spacing of 16, three lines give 16 * 3 +
    // 18 = 66.
    const int height = field->fontMetrics().lineSpacing() * lines + 18;
    field->setFixedHeight(height);
    return field;
}

} // namespace

// Built on the first call and kept for the whole run of the program, so the returned reference
// stays valid. The order here is the order of the cards. The label is what a card shows, while the
// title goes to the service and into the progress and result messages; the two can differ, as they
// do for the quiz and the command sheet.
const QList<NotebookStudioPanel::Tool> &NotebookStudioPanel::tools()
{
    static const QList<Tool> all = {
        {ArtifactType::studyGuide, QStringLiteral("notebook_tool_study_guide"), QStringLiteral("研讀指南"),
         QStringLiteral("notebook_tool_study_guide_desc"), QStringLiteral("核心要點、名詞對照、記憶口訣與複習清單"),
         QStringLiteral("研讀指南"), QStringLiteral("menu_book"), QColor(0x1e, 0x6f, 0xd9),
         {QStringLiteral("重點架構整理與總結"), QStringLiteral("核心考點與概念對比"), QStringLiteral("易混淆專有名詞精華"),
          QStringLiteral("實戰排錯與配置步驟")}},
        {ArtifactType::faq, QStringLiteral("notebook_tool_faq"), QStringLiteral("常考 FAQ 與避坑指南"),
         QStringLiteral("notebook_tool_faq_desc"), QStringLiteral("高頻問答、經典陷阱與解題技巧"),
         QStringLiteral("常考 FAQ 與避坑指南"), QStringLiteral("help_outline"), QColor(0xe6, 0x5c, 0x00),
         {QStringLiteral("高頻易錯陷阱題剖析"), QStringLiteral("觀念盲點與秒殺技巧"), QStringLiteral("深入原理與排錯問答")}},
        {ArtifactType::cliCheatSheet, QStringLiteral("notebook_tool_cli"), QStringLiteral("核心指令速查表"),
         QStringLiteral("notebook_tool_cli_desc"), QStringLiteral("指令語法、參數與驗證除錯對照表"),
         QStringLiteral("核心指令與速查表"), QStringLiteral("terminal"), QColor(0x2e, 0x7d, 0x32),
         {QStringLiteral("關鍵配置指令與驗證速查"), QStringLiteral("常用參數與語法表格"), QStringLiteral("故障診斷與狀態檢查指令")}},
        {ArtifactType::quiz, QStringLiteral("notebook_tool_quiz"), QStringLiteral("隨堂實戰測驗"),
         QStringLiteral("notebook_tool_quiz_desc"), QStringLiteral("5 題情境題，附正解與詳解"),
         QStringLiteral("隨堂實戰小測驗"), QStringLiteral("quiz"), QColor(0x7b, 0x1f, 0xa2),
         {QStringLiteral("5 題情境實戰題與詳解"), QStringLiteral("著重在易混淆觀念題"), QStringLiteral("難度較高的綜合應用題")}},
        {ArtifactType::audioOverview, QStringLiteral("notebook_tool_podcast"), QStringLiteral("AI 雙人 Podcast"),
         QStringLiteral("notebook_tool_podcast_desc"), QStringLiteral("兩位主持人對談導讀，可直接播放"),
         QStringLiteral("AI 雙人 Podcast 語音導讀"), QStringLiteral("podcasts"), QColor(0xc2, 0x18, 0x5b),
         {QStringLiteral("輕鬆生活化比喻導讀"), QStringLiteral("著重兩位主持人針對難點交鋒討論"), QStringLiteral("快速複習重點摘要")}},
    };
    return all;
}

// Builds the fixed parts, subscribes, then draws. The engine factory is only stored here;
// speechEngine() calls it when an engine is first wanted. The list layout receives the progress
// strip, the player slot and a stretch, in that order, and refresh() relies on the slot's position
// to place the cards.
NotebookStudioPanel::NotebookStudioPanel(std::function<void()> onSessionChanged,
                                         std::function<void(QString)> onShowSnackBar, QWidget *parent,
                                         EngineFactory engines)
    : QWidget(parent), m_onSessionChanged(std::move(onSessionChanged)), m_onShowSnackBar(std::move(onShowSnackBar)),
      m_engines(std::move(engines)), m_service(NotebookLMService::instance())
{
    setObjectName(QStringLiteral("notebook_studio_panel"));
    QFrame *header = addNotebookPanelHeader(this, QStringLiteral("studio"));
    auto *headerLayout = new QHBoxLayout(header);
    headerLayout->setContentsMargins(16, 12, 16, 12);
    headerLayout->addWidget(MaterialIcons::label(QStringLiteral("auto_awesome"), QColor(0x6d, 0x28, 0xd9), 22, header));
    m_headerText = plainLabel(QString(), header, QStringLiteral("notebook_studio_header"));
    m_headerText->setProperty("role", QStringLiteral("title"));
    headerLayout->addWidget(m_headerText, 1);
    m_listLayout = addNotebookPanelList(this, header, QStringLiteral("studio"), QMargins(14, 12, 14, 16), 10, &m_scroll);
    m_list = m_listLayout->parentWidget();

    m_progress = new QFrame(m_list);
    m_progress->setObjectName(QStringLiteral("studio_progress"));
    auto *progressLayout = new QHBoxLayout(m_progress);
    progressLayout->setContentsMargins(12, 8, 12, 8);
    auto *spinner = new QProgressBar(m_progress);
    spinner->setObjectName(QStringLiteral("studio_progress_spinner"));
    // An empty range makes Qt show a busy indicator, since a run reports no percentage.
    spinner->setRange(0, 0);
    spinner->setTextVisible(false);
    spinner->setFixedWidth(48);
    spinner->setAccessibleName(QStringLiteral("生成中"));
    progressLayout->addWidget(spinner);
    m_progressText = plainLabel(QString(), m_progress, QStringLiteral("studio_progress_text"));
    progressLayout->addWidget(m_progressText, 1);
    m_progress->hide();
    m_listLayout->addWidget(m_progress);

    // The player lives in its own slot and not among the rebuilt items, so a refresh, for example
    // after an artifact is added or deleted, does not cut off a podcast that is playing.
    m_playerSlot = new QWidget(m_list);
    m_playerSlot->setObjectName(QStringLiteral("studio_player_slot"));
    auto *slotLayout = new QVBoxLayout(m_playerSlot);
    slotLayout->setContentsMargins(0, 0, 0, 0);
    m_playerSlot->hide();
    m_listLayout->addWidget(m_playerSlot);
    // The stretch stays last and takes the spare height, which keeps the cards at the top when
    // there are few.
    m_listLayout->addStretch(1);

    // The second function tells whether the session's artifacts differ from those last drawn. A
    // session change that leaves the artifacts alone, such as switching a source off, gives no
    // reason to rebuild the cards.
    m_revisionSubscription = followNotebookSession(this, m_service, [this] { refresh(); },
                                                   [this] { return m_service.session().artifacts != m_shownArtifacts; });
    // Only runs reported from now on count: replaying one that ended earlier would open its player
    // and show its message again. A run already under way is picked up by refresh() below, through
    // updateProgress().
    m_runSubscription = m_service.studioRun().subscribe(
        this, [this](const NotebookLMService::StudioRun &run) { onStudioRun(run); }, WatchReplay::NewOnly);
    refresh();
}

bool NotebookStudioPanel::isGenerating() const { return m_service.isStudioGenerating(); }

// The run's title is read only while something is generating; an idle panel gives an empty string.
QString NotebookStudioPanel::generatingTitle() const
{
    return isGenerating() ? m_service.studioRun().value()->title : QString();
}

// Creates the engine on first use and keeps it, so the players this panel opens one after another
// share it. Without a factory the system engine is used.
std::shared_ptr<SpeechEngine> NotebookStudioPanel::speechEngine()
{
    if (!m_engine)
        m_engine = m_engines ? m_engines() : makeSystemSpeechEngine();
    return m_engine;
}

void NotebookStudioPanel::closeSheets()
{
    closeOpenedSheets(m_sheets);
}

QWidget *NotebookStudioPanel::sheetHost()
{
    return window() ? window() : this;
}

// Makes a clickable card tinted with the tool's accent: of 255, an alpha of 14 gives a fill of
// about 5 % and 90 a border of about 35 %. The card becomes a child of m_items, so m_items must be
// the new container before this is called. The caller adds the card to m_toolCards, through which
// updateProgress() enables and disables it.
CardFrame *NotebookStudioPanel::_buildToolCard(const QColor &accent, const QString &description, const QString &icon,
                                               std::function<void()> action, const QString &label,
                                               const QString &objectName)
{
    auto *card = new CardFrame(m_items);
    card->setObjectName(objectName);
    QColor border = accent;
    border.setAlpha(90);
    QColor fill = accent;
    fill.setAlpha(14);
    card->setLook(fill, border, 1, 12);
    auto *layout = new QHBoxLayout(card);
    layout->setContentsMargins(12, 10, 10, 10);
    layout->setSpacing(10);
    layout->addWidget(MaterialIcons::label(icon, accent, 24, card), 0, Qt::AlignTop);
    auto *texts = new QVBoxLayout;
    texts->setSpacing(2);
    QLabel *title = plainLabel(label, card, QStringLiteral("studio_tool_label"));
    title->setProperty("role", QStringLiteral("strong"));
    setTextColour(title, accent.darker(115));
    QLabel *desc = plainLabel(description, card, QStringLiteral("studio_tool_description"));
    desc->setProperty("role", QStringLiteral("caption"));
    texts->addWidget(title);
    texts->addWidget(desc);
    layout->addLayout(texts, 1);
    layout->addWidget(MaterialIcons::label(QStringLiteral("chevron_right"), AppColors::grey, 20, card));
    card->setAccessibleName(label + QStringLiteral(", ") + description);
    // The check at click time backs up the enabled state, which is set below and then renewed only
    // by updateProgress().
    card->setOnClick([this, action = std::move(action)] {
        if (!isGenerating())
            action();
    });
    card->setEnabled(!isGenerating());
    return card;
}

// One card for one artifact. The play and read handlers hold their own copy of the artifact, so an
// open sheet or player does not depend on the card, which the next refresh() replaces; deletion
// needs only the id. A click on the card itself opens the same reading sheet as the read button.
CardFrame *NotebookStudioPanel::_buildArtifactCard(const StudioArtifact &artifact)
{
    auto *card = new CardFrame(m_items);
    card->setObjectName(QStringLiteral("studio_artifact"));
    card->setProperty("artifactId", artifact.id);
    card->setLook(Qt::white, QColor(0xd0, 0xd7, 0xde), 1, 10);
    auto *layout = new QVBoxLayout(card);
    layout->setContentsMargins(12, 10, 12, 8);
    layout->setSpacing(4);
    auto *top = new QHBoxLayout;
    const bool podcast = artifact.type == ArtifactType::audioOverview;
    top->addWidget(MaterialIcons::label(podcast ? QStringLiteral("podcasts") : QStringLiteral("description"),
                                        podcast ? QColor(0xc2, 0x18, 0x5b) : AppColors::blue, 20, card));
    auto *title = new ElidedLabel(artifact.title, card);
    title->setObjectName(QStringLiteral("studio_artifact_title"));
    title->setProperty("role", QStringLiteral("strong"));
    top->addWidget(title, 1);
    layout->addLayout(top);
    // The copy is changed, not the artifact. Line breaks become spaces so that the whole text
    // forms one line for the label to shorten: "a\nb" shows as "a b".
    auto *excerpt = new ElidedLabel(QString(artifact.content).replace(QLatin1Char('\n'), QLatin1Char(' ')), card);
    excerpt->setObjectName(QStringLiteral("studio_artifact_excerpt"));
    excerpt->setProperty("role", QStringLiteral("caption"));
    layout->addWidget(excerpt);

    auto *buttons = new QHBoxLayout;
    buttons->setSpacing(6);
    buttons->addStretch(1);
    const auto addButton = [&](const QString &name, const QString &text, std::function<void()> onClick) {
        auto *button = new QPushButton(literalText(text), card);
        button->setObjectName(name);
        button->setProperty("role", QStringLiteral("link"));
        button->setCursor(Qt::PointingHandCursor);
        connect(button, &QPushButton::clicked, this, std::move(onClick));
        buttons->addWidget(button);
        return button;
    };
    // Only audio overviews get a play button; they keep the read button too, which shows their
    // content as text.
    if (podcast)
        addButton(QStringLiteral("studio_artifact_play"), QStringLiteral("播放 Podcast"), [this, artifact] { openPlayer(artifact); });
    addButton(QStringLiteral("studio_artifact_read"), QStringLiteral("展開閱讀"), [this, artifact] {
        spawn([this, artifact]() -> QCoro::Task<> { co_await _showArtifactDetailModal(artifact); },
              QStringLiteral("studio reading sheet"));
    });
    QPushButton *remove = addButton(QStringLiteral("studio_artifact_delete"), QStringLiteral("刪除"),
                                    [this, id = artifact.id] { deleteArtifact(id); });
    remove->setProperty("tone", QStringLiteral("danger"));
    layout->addLayout(buttons);
    card->setAccessibleName(artifact.title);
    card->setOnClick([this, artifact] {
        spawn([this, artifact]() -> QCoro::Task<> { co_await _showArtifactDetailModal(artifact); },
              QStringLiteral("studio reading sheet"));
    });
    return card;
}

// Brings the strip and the tool cards in line with the service's state. It is called on every run
// report and at the end of every refresh(), so freshly built cards get the right state as well.
// m_toolCards must hold only the current cards, which is why refresh() empties it before filling
// it.
void NotebookStudioPanel::updateProgress()
{
    const bool running = isGenerating();
    m_progress->setVisible(running);
    m_progressText->setText(QStringLiteral("正在為您生成【") + generatingTitle() + QStringLiteral("】..."));
    for (CardFrame *card : std::as_const(m_toolCards))
        card->setEnabled(!running);
}

// Receives both the start and the end of a run, whichever panel started it. A start only updates
// the strip and the cards; an end may also open the player, tell the workspace and show a message.
void NotebookStudioPanel::onStudioRun(const NotebookLMService::StudioRun &run)
{
    updateProgress();
    if (run.running)
        return;
    // The session callback below runs outside code that may remove this panel, so the pointer is
    // checked before the snack bar member is read.
    QPointer self(this);
    // A podcast that failed has nothing to play: its text is the failure.
    if (run.artifact && run.failure.isEmpty() && run.type == ArtifactType::audioOverview)
        openPlayer(*run.artifact);
    // Depends on the artifact and not on success: a failed run can still leave an artifact behind,
    // and the workspace has to hear of that too.
    if (run.artifact && m_onSessionChanged)
        m_onSessionChanged();
    if (self && m_onShowSnackBar) {
        m_onShowSnackBar(run.failure.isEmpty()
                             ? QStringLiteral("🎉 已成功生成【") + run.title + QStringLiteral("】！")
                             : QStringLiteral("❌ 生成【") + run.title + QStringLiteral("】失敗: ") + run.failure);
    }
}

// Replaces all cards with new ones drawn from the current session. The order matters: the items
// container is renewed first because the cards are created as its children, the progress state is
// applied once the cards exist, and the filled container is placed in the list last.
void NotebookStudioPanel::refresh()
{
    m_headerText->setText(l10n(QStringLiteral("notebook_studio_header"), QStringLiteral("Studio 工作坊")));

    // Focus stays where it was when the cards are rebuilt under it.
    const QString focused = renewPanelItems(m_items, m_listLayout, QStringLiteral("studio_items"), 10);
    // The cast is unchecked, so renewPanelItems() has to give the container a QVBoxLayout.
    auto *layout = static_cast<QVBoxLayout *>(m_items->layout());
    QLabel *tools = plainLabel(QStringLiteral("⚡ 一鍵產出工具"), m_items, QStringLiteral("studio_tools_label"));
    tools->setProperty("role", QStringLiteral("strong"));
    layout->addWidget(tools);
    // These pointers belong to the previous container's cards, and updateProgress() would
    // otherwise still walk over them.
    m_toolCards.clear();
    for (const Tool &tool : NotebookStudioPanel::tools()) {
        CardFrame *card = _buildToolCard(
            tool.accent, l10n(tool.descriptionKey, tool.descriptionText), tool.icon,
            [this, tool] {
                spawn([this, tool]() -> QCoro::Task<> { co_await _showFocusPromptDialog(tool); },
                      QStringLiteral("studio focus dialog"));
            },
            l10n(tool.labelKey, tool.labelText), QStringLiteral("studio_tool_") + artifactTypeName(tool.type));
        m_toolCards << card;
        layout->addWidget(card);
    }
    CardFrame *custom = _buildToolCard(
        customAccent, QStringLiteral("自訂任意提示詞與格式（如會議簡報、比較矩陣、案例分析等）"), QStringLiteral("auto_awesome"),
        [this] {
            spawn([this]() -> QCoro::Task<> { co_await _showCustomArtifactDialog(); }, QStringLiteral("studio custom dialog"));
        },
        QStringLiteral("✨ 自訂專屬產出"), QStringLiteral("studio_tool_custom"));
    // The custom card is not part of tools(), but it joins the list so that a run disables it like
    // the others.
    m_toolCards << custom;
    layout->addWidget(custom);

    const QList<StudioArtifact> artifacts = m_service.session().artifacts;
    // Remembers what is drawn, for the session subscription to compare with. Without this the
    // comparison would go on reporting a difference after the redraw.
    m_shownArtifacts = artifacts;
    auto *pinned = new QHBoxLayout;
    pinned->setContentsMargins(0, 8, 0, 0);
    pinned->addWidget(MaterialIcons::label(QStringLiteral("push_pin"), AppColors::grey, 18, m_items));
    QLabel *pinnedText = plainLabel(l10n(QStringLiteral("notebook_pinned_notes"), QStringLiteral("釘選筆記與產出")), m_items,
                                    QStringLiteral("notebook_pinned_notes"));
    pinnedText->setProperty("role", QStringLiteral("strong"));
    pinned->addWidget(pinnedText, 1);
    QLabel *count = plainLabel(QStringLiteral("%1 份").arg(artifacts.size()), m_items, QStringLiteral("studio_artifact_count"));
    count->setWordWrap(false);
    count->setProperty("role", QStringLiteral("caption"));
    pinned->addWidget(count);
    layout->addLayout(pinned);
    if (artifacts.isEmpty()) {
        layout->addWidget(centredText(QStringLiteral("studio_empty"),
                                      QStringLiteral("尚無產出或釘選筆記\n可點擊上方按鈕生成學習指南或 Podcast！"), m_items));
    }
    for (const StudioArtifact &artifact : artifacts)
        layout->addWidget(_buildArtifactCard(artifact));
    // Shows a run that was already going when the panel was created, and sets the strip again
    // after each rebuild.
    updateProgress();
    // The cards go directly below the player slot: with the slot at index 1 they are placed at 2,
    // ahead of the closing stretch.
    placePanelItems(m_items, m_listLayout, m_listLayout->indexOf(m_playerSlot) + 1, focused);
}

// Shows a player for the artifact in place of any open one, so there is at most one at a time;
// playing the same artifact again starts with a new player. The engine is passed as a function,
// which leaves it to the player when the engine gets created. The slot is shown before scrolling,
// as the player has no visible place until then.
void NotebookStudioPanel::openPlayer(const StudioArtifact &artifact)
{
    closePlayer();
    _activePodcast = artifact;
    m_player = new PodcastPlayerWidget(artifact, [this] { closePlayer(); }, m_playerSlot, [this] { return speechEngine(); });
    m_playerSlot->layout()->addWidget(m_player);
    m_playerSlot->show();
    m_scroll->ensureWidgetVisible(m_player);
}

// May be called with no player open, as openPlayer() does each time: it then only clears the state
// and hides the slot. Resetting m_player keeps a second call from retiring the same widget twice.
void NotebookStudioPanel::closePlayer()
{
    _activePodcast.reset();
    // Silenced now: the next player speaks on the same engine before this one is deleted.
    if (m_player) {
        m_player->silence();
        WidgetText::retire(m_player);
    }
    m_player = nullptr;
    m_playerSlot->hide();
}

// Deletes through the service and reports the outcome. The closure copies the id because the card
// it came from may be gone before the work ends. Success tells the workspace, while failure shows
// only the message.
void NotebookStudioPanel::deleteArtifact(const QString &id)
{
    spawn(
        [this, id, self = QPointer(this)]() -> QCoro::Task<> {
            // Stays empty on success; the code after the wait tells the two outcomes apart by that
            // alone.
            QString failure;
            try {
                QCoro::Task<void> removing = m_service.deleteArtifact(id);
                co_await removing;
            } catch (...) {
                failure = SilentReport::describe(std::current_exception());
            }
            // The panel may have been destroyed during the wait, so this comes before any use of
            // its callbacks.
            if (!self)
                co_return;
            if (!failure.isEmpty()) {
                // The card is gone from the list, yet the file still holds it.
                if (m_onShowSnackBar)
                    m_onShowSnackBar(QStringLiteral("❌ 刪除未能儲存: ") + failure);
                co_return;
            }
            if (m_onSessionChanged)
                m_onSessionChanged();
        },
        QStringLiteral("studio delete"));
}

// Hands the request to the service and returns without a result, since onStudioRun() deals with
// the outcome. The arguments are taken by value so that the coroutine owns them while it waits.
// The check is made here again because another run may have started while the sheet was open; the
// request is then dropped without a message. No focus prompt means the default generation.
QCoro::Task<void> NotebookStudioPanel::_runStudioTool(ArtifactType type, QString title, std::optional<QString> focusPrompt)
{
    // One tool at a time, also across panels: the service holds the running one, and its
    // start and end reach every panel through studioRun().
    if (isGenerating())
        co_return;
    QCoro::Task<void> running = m_service.runStudioTool(type, std::move(title), std::move(focusPrompt));
    co_await running;
}

// Asks for an optional focus, then runs the tool. Three answers are possible: closing the sheet
// gives an invalid result and runs nothing, the default button gives an empty focus, and the apply
// button gives the trimmed text. Applying a blank field therefore does the same as the default
// button.
QCoro::Task<void> NotebookStudioPanel::_showFocusPromptDialog(const Tool &tool)
{
    const Tool chosen = tool; // the caller's copy may go while the sheet is open
    auto *content = new QWidget;
    content->setObjectName(QStringLiteral("studio_focus_sheet"));
    auto *layout = new QVBoxLayout(content);
    layout->setContentsMargins(20, 16, 20, 20);
    layout->setSpacing(10);
    QToolButton *close = nullptr;
    layout->addWidget(sheetHeader(chosen.icon, chosen.accent, QStringLiteral("自訂聚焦生成：") + chosen.title, content, &close));
    layout->addWidget(plainLabel(QStringLiteral("您可以輸入任何主題的自訂提示詞 (不限 CCNA，支援任何領域)，AI 將以該領域頂尖專家身份為您生成："),
                                 content, QStringLiteral("studio_focus_intro")));
    QPlainTextEdit *field = linesField(QStringLiteral("studio_focus_field"),
                                       QStringLiteral("例：OSPF 故障排錯步驟 / AWS S3 權限設計 / Python 設計模式..."), 3,
                                       artifactTypeName(chosen.type), content);
    if (!chosen.suggestions.isEmpty()) {
        auto *chips = new QWidget(content);
        chips->setObjectName(QStringLiteral("studio_focus_chips"));
        auto *flow = new FlowLayout(chips, 6, 6);
        for (const QString &suggestion : chosen.suggestions) {
            auto *chip = new QPushButton(literalText(suggestion), chips);
            chip->setObjectName(QStringLiteral("studio_focus_chip"));
            chip->setProperty("role", QStringLiteral("chip"));
            chip->setCursor(Qt::PointingHandCursor);
            // A suggestion replaces whatever was typed and leaves the cursor in the field, so it
            // can still be edited before applying; it does not start the run.
            connect(chip, &QPushButton::clicked, field, [field, suggestion] {
                field->setPlainText(suggestion);
                field->setFocus();
            });
            flow->addWidget(chip);
        }
        layout->addWidget(chips);
    }
    layout->addWidget(field);
    auto *buttons = new QHBoxLayout;
    auto *plain = new QPushButton(QStringLiteral("⚡ 一鍵預設生成"), content);
    plain->setObjectName(QStringLiteral("studio_focus_default"));
    auto *focused = new QPushButton(QStringLiteral("🎯 套用聚焦生成"), content);
    focused->setObjectName(QStringLiteral("studio_focus_apply"));
    focused->setDefault(true);
    buttons->addWidget(plain, 1);
    buttons->addWidget(focused, 1);
    layout->addLayout(buttons);

    // The sheet is looked up at click time because it is created only after these connections are
    // made. Closing without a value leaves the result invalid, which means cancelled.
    connect(close, &QToolButton::clicked, content, [content] { BottomSheet::of(content)->closeWith(); });
    // An empty focus is still sent inside a map: the result is then valid, which sets "generate
    // with defaults" apart from "closed".
    connect(plain, &QPushButton::clicked, content,
            [content] { BottomSheet::of(content)->closeWith(QVariantMap{{QStringLiteral("focus"), QString()}}); });
    connect(focused, &QPushButton::clicked, content, [content, field] {
        BottomSheet::of(content)->closeWith(QVariantMap{{QStringLiteral("focus"), field->toPlainText().trimmed()}});
    });
    QPointer self(this);
    auto *sheet = new BottomSheet(sheetHost(), content);
    // Registered so that closeSheets() can close it when the page leaves.
    m_sheets.append(sheet);
    field->setFocus();
    const QVariant result = co_await sheet->result();
    // Ends here if the panel went away while the sheet was open or nothing was chosen; the members
    // are used only below this point.
    if (!self || !result.isValid())
        co_return;
    const QString focus = result.toMap().value(QStringLiteral("focus")).toString();
    // Blank becomes no prompt at all: " OSPF " arrives here as "OSPF" and is passed on, while "  "
    // arrives empty and becomes nullopt.
    QCoro::Task<void> running = _runStudioTool(chosen.type, chosen.title,
                                               focus.isEmpty() ? std::nullopt : std::optional<QString>(focus));
    co_await running;
}

// Asks for a title and instructions and runs them as a custom artifact. The instructions are
// required and the title is optional. It follows the same pattern as the focus dialog: the widgets
// are wired first, the sheet is awaited, and the panel is checked before it is used.
QCoro::Task<void> NotebookStudioPanel::_showCustomArtifactDialog()
{
    auto *content = new QWidget;
    content->setObjectName(QStringLiteral("studio_custom_sheet"));
    auto *layout = new QVBoxLayout(content);
    layout->setContentsMargins(20, 16, 20, 20);
    layout->setSpacing(10);
    QToolButton *close = nullptr;
    layout->addWidget(sheetHeader(QString(), customAccent, QStringLiteral("✨ 建立自訂專屬產出 (Custom Artifact)"), content, &close));
    layout->addWidget(plainLabel(QStringLiteral("如同 Google NotebookLM，您可以指示 AI 依據已選資料來源生成任何形式的產出（如會議簡報大綱、比較矩陣表、案例分析等）："),
                                 content, QStringLiteral("studio_custom_intro")));
    QLabel *titleLabel = plainLabel(QStringLiteral("產出主題 / 標題"), content, QStringLiteral("studio_custom_title_label"));
    titleLabel->setProperty("role", QStringLiteral("strong"));
    layout->addWidget(titleLabel);
    auto *title = new QLineEdit(content);
    title->setObjectName(QStringLiteral("studio_custom_title"));
    title->setPlaceholderText(QStringLiteral("例：核心架構技術比較矩陣表"));
    title->setAccessibleName(QStringLiteral("產出主題 / 標題"));
    titleLabel->setBuddy(title);
    layout->addWidget(title);
    QLabel *instructionsLabel =
        plainLabel(QStringLiteral("具體產出指示與格式要求"), content, QStringLiteral("studio_custom_instructions_label"));
    instructionsLabel->setProperty("role", QStringLiteral("strong"));
    layout->addWidget(instructionsLabel);
    QPlainTextEdit *instructions = linesField(QStringLiteral("studio_custom_instructions"),
                                              QStringLiteral("例：請使用 Markdown 表格，列出各技術的優缺點、適用場景與配置指令範例..."), 4,
                                              QStringLiteral("custom"), content);
    instructions->setAccessibleName(QStringLiteral("具體產出指示與格式要求"));
    layout->addWidget(instructions);
    auto *start = new QPushButton(QStringLiteral("🚀 開始生成專屬產出"), content);
    start->setObjectName(QStringLiteral("studio_custom_start"));
    start->setDefault(true);
    layout->addWidget(start);
    // Enter in the title field acts as the start button, so it meets the same check and does
    // nothing while the instructions are blank.
    connect(title, &QLineEdit::returnPressed, start, &QPushButton::click);
    connect(close, &QToolButton::clicked, content, [content] { BottomSheet::of(content)->closeWith(); });
    connect(start, &QPushButton::clicked, content, [content, title, instructions] {
        const QString text = instructions->toPlainText().trimmed();
        if (text.isEmpty())
            return; // refused silently: the sheet stays open
        // A title of spaces only counts as none: "  " gives the default title, " Plan " gives
        // "Plan".
        const QString name = title->text().trimmed();
        BottomSheet::of(content)->closeWith(QVariantMap{{QStringLiteral("title"), name.isEmpty() ? defaultCustomTitle : name},
                                                        {QStringLiteral("instructions"), text}});
    });
    QPointer self(this);
    auto *sheet = new BottomSheet(sheetHost(), content);
    m_sheets.append(sheet);
    title->setFocus();
    const QVariant result = co_await sheet->result();
    if (!self || !result.isValid())
        co_return;
    const QVariantMap chosen = result.toMap();
    // The instructions travel in the focus prompt's place. They are never empty here, because the
    // start button refuses blank text and any other way of closing ends above.
    QCoro::Task<void> running = _runStudioTool(ArtifactType::custom, chosen.value(QStringLiteral("title")).toString(),
                                               chosen.value(QStringLiteral("instructions")).toString());
    co_await running;
}

// Shows an artifact's content as Markdown, with buttons to copy and to close. The artifact is
// taken by value, so the coroutine holds it for as long as the sheet is open, even if it is
// deleted from the session meanwhile.
QCoro::Task<void> NotebookStudioPanel::_showArtifactDetailModal(StudioArtifact artifact)
{
    auto *content = new QWidget;
    content->setObjectName(QStringLiteral("studio_read_sheet"));
    auto *layout = new QVBoxLayout(content);
    layout->setContentsMargins(16, 4, 16, 16);
    layout->setSpacing(8);
    layout->addWidget(new NotebookSheetGrip(QStringLiteral("studio_read_grip"), content));
    auto *title = new ElidedLabel(artifact.title, content);
    title->setObjectName(QStringLiteral("studio_read_title"));
    const auto [copy, close] = addNotebookSheetHead(layout, title, QStringLiteral("studio_read"),
                                                    QStringLiteral("content_copy"), QStringLiteral("複製內容"));
    auto *view = new MarkdownView(content);
    view->setObjectName(QStringLiteral("studio_read_content"));
    view->setMarkdown(artifact.content);
    layout->addWidget(view, 1);

    QPointer self(this);
    connect(close, &QToolButton::clicked, content, [content] { BottomSheet::of(content)->closeWith(); });
    // Copies the raw Markdown source, not the rendered text, and then closes the sheet. The sheet
    // is hosted by the window and not by this panel, hence the check of self before the message.
    connect(copy, &QToolButton::clicked, content, [this, self, content, text = artifact.content] {
        QApplication::clipboard()->setText(text);
        BottomSheet::of(content)->closeWith();
        if (self && m_onShowSnackBar)
            m_onShowSnackBar(QStringLiteral("📋 已複製內容到剪貼簿！"));
    });
    auto *sheet = new BottomSheet(sheetHost(), content);
    m_sheets.append(sheet);
    sheet->setHeightFraction(0.85);
    view->setFocus();
    // The result is ignored, as reading changes nothing in the session; nothing of the panel is
    // used after the wait, so no check follows.
    co_await sheet->result();
}
