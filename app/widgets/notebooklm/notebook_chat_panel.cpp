/*
 * Shows a notebook conversation as a scrolling column of bubbles and sends questions to the
 * service, which owns the messages. syncBubbles() compares those messages with m_bubbles, keeps
 * the rows whose message is unchanged and leaves the rest without a row until buildWaiting() makes
 * them, at once or in timed slices. Notifications from the service lead back to the same
 * comparison. Buttons start coroutines that check a guarded pointer before touching the panel.
 * While rows are being added, m_anchored and m_anchorGap hold the view's distance from the end of
 * the list.
 */
#include "widgets/notebooklm/notebook_chat_panel.h"

#include "core/async.h"
#include "core/localization.h"
#include "core/silent_report.h"
#include "core/text_boundary.h"
#include "core/ui/app_colors.h"
#include "core/ui/app_context.h"
#include "core/ui/bottom_sheet.h"
#include "core/ui/dialogs.h"
#include "core/ui/elided_label.h"
#include "core/ui/l10n.h"
#include "core/ui/markdown_view.h"
#include "core/ui/safe_text_document.h"
#include "core/ui/material_icons.h"
#include "core/ui/widget_kit.h"
#include "services/admin_guard.h"
#include "services/notebooklm_service.h"
#include "widgets/ai_environment_setup_dialog.h"
#include "widgets/card_frame.h"
#include "widgets/flow_layout.h"
#include "widgets/notebooklm/notebook_sheets.h"

#include <QAbstractTextDocumentLayout>
#include <QApplication>
#include <QClipboard>
#include <QDialog>
#include <QDialogButtonBox>
#include <QEasingCurve>
#include <QElapsedTimer>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QProgressBar>
#include <QPushButton>
#include <QScrollArea>
#include <QScrollBar>
#include <QTextDocument>
#include <QTimer>
#include <QToolButton>
#include <QVBoxLayout>
#include <QVariantAnimation>
#include <memory>

namespace {

constexpr double kBubbleShare = 0.88;
// A conversation with more waiting bubbles than this shows its newest kBuiltAtOnce at
// once and makes the rest in slices of about kSliceMs each.
constexpr int kFillThreshold = 8;
constexpr int kBuiltAtOnce = 2;
constexpr int kSliceMs = 6;
const QColor chatAccent{0x4f, 0x46, 0xe5};

// A bubble's Markdown: as wide as its longest line (up to the bubble's cap) and as tall
// as its text at the width it gets, so the list scrolls rather than the bubble. Its text
// is laid out once it is shown with its width, not before at a width it never has: until
// then its height is that of its unwrapped text.
class BubbleText : public MarkdownView {
public:
    explicit BubbleText(const QString &markdown, QWidget *parent) : MarkdownView(parent)
    {
        setObjectName(QStringLiteral("chat_bubble_text"));
        setFrameShape(QFrame::NoFrame);
        setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
        setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
        setSizePolicy(QSizePolicy::Preferred, QSizePolicy::Fixed);
        // Measured once, on the document as it is filled: a copy of it would load what
        // its pictures name, and Qt's copy of a lone empty list item crashes.
        setMeasuresNaturalWidth(true);
        m_pending = fillDocument(markdown);
        m_ideal = naturalWidth();
        // Rounded up, with the frame counted at both edges: with the scroll bars off, a height one
        // pixel short would leave part of the last line out of view.
        setFixedHeight(int(std::ceil(m_pending->size().height())) + 2 * frameWidth());
    }
    QSize sizeHint() const override
    {
        const QMargins margins = contentsMargins() + viewportMargins();
        // The two extra pixels are slack, so that the longest line does not wrap at exactly its
        // own width. A natural width of 200 with no margins and no frame gives a hint of 202.
        return {m_ideal + margins.left() + margins.right() + 2 * frameWidth() + 2, height()};
    }
    // A wide bubble may shrink to 80 pixels, while one whose hint is only 42 keeps 42 as its
    // minimum and is not padded out.
    QSize minimumSizeHint() const override { return {std::min(sizeHint().width(), 80), height()}; }
    bool isLaidOut() const { return !m_pending; }

protected:
    void resizeEvent(QResizeEvent *event) override
    {
        // Either this event or showEvent() can be the first to bring a usable width. Whichever
        // does attaches the document, and the other then finds m_pending empty.
        MarkdownView::resizeEvent(event);
        if (m_pending && viewport()->width() > 0)
            attach();
    }
    void showEvent(QShowEvent *event) override
    {
        MarkdownView::showEvent(event);
        if (m_pending && viewport()->width() > 0)
            attach();
    }

private:
    void attach()
    {
        // Emptied first, because attaching and setFixedHeight() can send another resize event into
        // resizeEvent(). With m_pending already null, that call cannot attach a second time.
        SafeTextDocument *filled = std::exchange(m_pending, nullptr);
        attachDocument(filled);
        const auto fit = [this] { setFixedHeight(int(std::ceil(document()->size().height())) + 2 * frameWidth()); };
        connect(document()->documentLayout(), &QAbstractTextDocumentLayout::documentSizeChanged, this, fit);
        // Called once directly as well: the document may already have its size for this width, and
        // then no signal would follow.
        fit();
    }

    int m_ideal = 0;
    QPointer<SafeTextDocument> m_pending;
};

// The match is exact, so a message with any other sender, an empty one included, is drawn as the
// user's own, on the right.
bool isAiMessage(const NotebookChatMessage &message)
{
    return message.sender == u"ai";
}

} // namespace

const QStringList &NotebookChatPanel::suggestions()
{
    // Built at the first call and kept for the life of the program, so the returned reference
    // stays valid. The constructor makes one chip per entry, in this order.
    static const QStringList all = {
        QStringLiteral("請摘要目前勾選資料來源的核心概念與架構重點"),
        QStringLiteral("這份資料有哪些最常考的盲點或容易混淆的觀念？"),
        QStringLiteral("請解釋 OSPF 的 DR/BDR 選舉規則與鄰居狀態機"),
        QStringLiteral("請用表格詳細對比 TCP 和 UDP 的差異"),
        QStringLiteral("AWS VPC 和 GCP VPC 有什麼區別？"),
        QStringLiteral("Kubernetes Pod 的生命週期是什麼？"),
        QStringLiteral("什麼是 Zero Trust 零信任安全架構？"),
        QStringLiteral("請解釋 Python 的 GIL 與多執行緒限制"),
    };
    return all;
}

QString NotebookChatPanel::pinTitle(const QString &text)
{
    // The dots follow whatever the cut returns, so a title ends in them whether or not the text
    // was shortened.
    return QStringLiteral("研讀筆記: ") + TextBoundary::left(text, 20) + QStringLiteral("...");
}

bool NotebookChatPanel::needsSetup(const QString &text)
{
    // The offer to set up the AI hangs on the wording of the answer alone. One of these phrases
    // anywhere in the text is enough, and the match is case sensitive: "API Key" counts, "api key"
    // does not. A message reworded without them loses its setup card.
    for (const char16_t *marker : {u"API 金鑰", u"API Key", u"離線模型", u"找不到任何配置"}) {
        if (text.contains(QString::fromUtf16(marker)))
            return true;
    }
    return false;
}

NotebookChatPanel::NotebookChatPanel(AppContext &context, std::function<void()> onSessionChanged,
                                     std::function<void(QString)> onShowSnackBar, QWidget *parent)
    : QWidget(parent), m_context(context), m_onSessionChanged(std::move(onSessionChanged)),
      m_onShowSnackBar(std::move(onShowSnackBar)), m_service(NotebookLMService::instance())
{
    setObjectName(QStringLiteral("notebook_chat_panel"));
    m_admin = new AdminGuard(context, this);
    auto *outer = new QVBoxLayout(this);
    outer->setContentsMargins(0, 0, 0, 0);
    outer->setSpacing(0);

    auto *header = new QFrame(this);
    header->setObjectName(QStringLiteral("chat_header_bar"));
    auto *headerLayout = new QHBoxLayout(header);
    headerLayout->setContentsMargins(16, 8, 8, 8);
    headerLayout->setSpacing(4);
    m_modeIcon = new QLabel(header);
    m_modeIcon->setObjectName(QStringLiteral("chat_mode_icon"));
    headerLayout->addWidget(m_modeIcon);
    auto *mode = new ElidedLabel(QString(), header);
    mode->setObjectName(QStringLiteral("chat_mode_label"));
    mode->setProperty("role", QStringLiteral("strong"));
    m_modeLabel = mode;
    headerLayout->addWidget(m_modeLabel, 1);
    QToolButton *setup = iconButton(QStringLiteral("chat_setup"), QStringLiteral("settings_suggest"), chatAccent,
                                    QStringLiteral("AI 環境建置 (API 金鑰 / 離線模型)"), header);
    connect(setup, &QToolButton::clicked, this, [this] {
        // The task can outlive the panel, so it captures a QPointer and checks it instead of
        // relying on this. The other buttons here follow the same form.
        spawn([self = QPointer(this)]() -> QCoro::Task<> {
            if (self)
                co_await self->_openSetup();
        }, QStringLiteral("notebook chat setup"));
    });
    headerLayout->addWidget(setup);
    m_debug = iconButton(QStringLiteral("chat_debug"), QStringLiteral("bug_report"), AppColors::orange,
                         QStringLiteral("Admin Debug Logs"), header);
    connect(m_debug, &QToolButton::clicked, this, [this] {
        spawn([self = QPointer(this)]() -> QCoro::Task<> {
            if (self)
                co_await self->_showDebugDialog();
        }, QStringLiteral("notebook chat debug"));
    });
    headerLayout->addWidget(m_debug);
    QToolButton *clear = iconButton(QStringLiteral("chat_clear"), QStringLiteral("delete_sweep"), AppColors::grey,
                                    QStringLiteral("刪除研讀問答紀錄"), header);
    // Kept as a member because chainRow() starts the tab order of the bubbles here when the scroll
    // area itself takes no Tab focus.
    m_clear = clear;
    connect(clear, &QToolButton::clicked, this, [this] {
        spawn([self = QPointer(this)]() -> QCoro::Task<> {
            if (self)
                co_await self->_confirmClear();
        }, QStringLiteral("notebook chat clear"));
    });
    headerLayout->addWidget(clear);
    outer->addWidget(header);
    outer->addWidget(WidgetText::divider(QColor(0xd0, 0xd7, 0xde), this));

    m_scroll = new QScrollArea(this);
    m_scroll->setObjectName(QStringLiteral("chat_scroll"));
    m_scroll->setWidgetResizable(true);
    m_scroll->setFrameShape(QFrame::NoFrame);
    m_scroll->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    m_list = new QWidget;
    m_list->setObjectName(QStringLiteral("chat_messages"));
    // An opaque list scrolls by moving the pixels already drawn: each frame of a glide
    // paints only the strip that comes into view, not every visible answer again.
    m_list->setAutoFillBackground(true);
    // A list that grows by a bubble paints only what the bubble adds, not all it shows.
    m_list->setAttribute(Qt::WA_StaticContents);
    m_listLayout = new QVBoxLayout(m_list);
    m_listLayout->setContentsMargins(14, 14, 14, 14);
    m_listLayout->setSpacing(0);
    // The list grows as soon as a bubble is added, rather than squeezing the bubbles
    // into its old height until the scroll area resizes it (and painting them all again).
    m_listLayout->setSizeConstraint(QLayout::SetMinimumSize);
    m_messages = new QWidget(m_list);
    m_messages->setObjectName(QStringLiteral("chat_message_list"));
    m_messages->setAttribute(Qt::WA_StaticContents);
    // This layout holds only bubble rows, followed by one stretch. placeRow() and syncBubbles()
    // rely on that when they use a count of built rows as a layout index.
    m_bubbleLayout = new QVBoxLayout(m_messages);
    m_bubbleLayout->setContentsMargins(0, 0, 0, 0);
    m_bubbleLayout->setSpacing(16);
    m_bubbleLayout->setSizeConstraint(QLayout::SetMinimumSize);
    // Rows keep their places while the list shrinks after one is taken out.
    m_bubbleLayout->addStretch(1);
    m_listLayout->addWidget(m_messages);
    // Takes the spare height when the conversation is shorter than the viewport, so the bubbles
    // stay at the top.
    m_listLayout->addStretch(1);
    m_scroll->setWidget(m_list);
    m_scroll->viewport()->setAttribute(Qt::WA_StaticContents);
    outer->addWidget(m_scroll, 1);
    // While rows are being added the maximum grows, and the bar moves with it to keep its distance
    // from the end. With a gap of 50, a maximum that goes from 400 to 900 moves the value from 350
    // to 850, so the same text stays in view as older rows appear above it.
    connect(m_scroll->verticalScrollBar(), &QScrollBar::rangeChanged, this, [this](int, int maximum) {
        if (m_anchored)
            m_scroll->verticalScrollBar()->setValue(maximum - m_anchorGap);
    });
    // sliderMoved comes from the user's drag and not from setValue(). A drag during the fill
    // therefore sets a new gap, and the next range change does not pull the view back to the old
    // place.
    connect(m_scroll->verticalScrollBar(), &QScrollBar::sliderMoved, this, [this](int value) {
        if (m_anchored)
            m_anchorGap = m_scroll->verticalScrollBar()->maximum() - value;
    });

    m_generating = new QFrame(this);
    m_generating->setObjectName(QStringLiteral("chat_generating"));
    auto *generatingLayout = new QHBoxLayout(m_generating);
    generatingLayout->setContentsMargins(16, 6, 16, 6);
    auto *spinner = new QProgressBar(m_generating);
    spinner->setObjectName(QStringLiteral("chat_generating_spinner"));
    // An empty range turns the bar into a busy indicator without a percentage.
    spinner->setRange(0, 0);
    spinner->setTextVisible(false);
    spinner->setFixedWidth(36);
    spinner->setAccessibleName(QStringLiteral("生成中"));
    generatingLayout->addWidget(spinner);
    QLabel *generatingText = plainLabel(QStringLiteral("AI 助教正在研讀資料來源並生成附帶引文的詳解 (背景持續進行中)..."),
                                        m_generating, QStringLiteral("chat_generating_text"));
    generatingText->setProperty("role", QStringLiteral("caption"));
    generatingLayout->addWidget(generatingText, 1);
    m_generating->hide();
    outer->addWidget(m_generating);

    auto *chipScroll = new QScrollArea(this);
    chipScroll->setObjectName(QStringLiteral("chat_suggestions"));
    chipScroll->setFrameShape(QFrame::NoFrame);
    chipScroll->setWidgetResizable(true);
    chipScroll->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    chipScroll->setHorizontalScrollBarPolicy(Qt::ScrollBarAsNeeded);
    auto *chipRow = new QWidget;
    auto *chipLayout = new QHBoxLayout(chipRow);
    chipLayout->setContentsMargins(12, 6, 12, 6);
    chipLayout->setSpacing(6);
    for (const QString &suggestion : suggestions()) {
        auto *chip = new QPushButton(literalText(suggestion), chipRow);
        chip->setObjectName(QStringLiteral("chat_suggestion"));
        chip->setProperty("role", QStringLiteral("chip"));
        chip->setCursor(Qt::PointingHandCursor);
        chip->setAccessibleName(suggestion);
        connect(chip, &QPushButton::clicked, this, [this, suggestion] {
            spawn([self = QPointer(this), suggestion]() -> QCoro::Task<> {
                if (self)
                    co_await self->_handleSend(suggestion);
            }, QStringLiteral("notebook chat suggestion"));
        });
        chipLayout->addWidget(chip);
        m_chips << chip;
    }
    chipLayout->addStretch(1);
    chipScroll->setWidget(chipRow);
    // Measured after the last chip is in. The scroll bar's height is added so that the bar, when
    // the chips are wider than the panel, does not cover them.
    chipScroll->setFixedHeight(chipRow->sizeHint().height() + chipScroll->horizontalScrollBar()->sizeHint().height());
    outer->addWidget(chipScroll);

    auto *inputRow = new QFrame(this);
    inputRow->setObjectName(QStringLiteral("chat_input_row"));
    auto *inputLayout = new QHBoxLayout(inputRow);
    inputLayout->setContentsMargins(12, 6, 12, 12);
    inputLayout->setSpacing(8);
    m_input = new QLineEdit(inputRow);
    m_input->setObjectName(QStringLiteral("chat_input"));
    m_input->setPlaceholderText(QStringLiteral("向 AI 頂尖專家提問任何問題 (CCNA/CCNP/AWS/任何領域)..."));
    m_input->setAccessibleName(QStringLiteral("提問"));
    m_input->setClearButtonEnabled(false);
    connect(m_input, &QLineEdit::returnPressed, this, [this] {
        // The text is copied at the key press and passed on as an argument, because _handleSend()
        // clears the field before it waits for the answer.
        spawn([self = QPointer(this), text = m_input->text()]() -> QCoro::Task<> {
            if (self)
                co_await self->_handleSend(text);
        }, QStringLiteral("notebook chat send"));
    });
    inputLayout->addWidget(m_input, 1);
    m_send = new QPushButton(MaterialIcons::icon(QStringLiteral("send"), Qt::white, 18), QString(), inputRow);
    m_send->setObjectName(QStringLiteral("chat_send"));
    m_send->setProperty("role", QStringLiteral("filled"));
    m_send->setToolTip(QStringLiteral("送出"));
    m_send->setAccessibleName(QStringLiteral("送出"));
    connect(m_send, &QPushButton::clicked, this, [this] {
        spawn([self = QPointer(this), text = m_input->text()]() -> QCoro::Task<> {
            if (self)
                co_await self->_handleSend(text);
        }, QStringLiteral("notebook chat send"));
    });
    inputLayout->addWidget(m_send);
    outer->addWidget(inputRow);
    setTabOrder(m_input, m_send);

    // Subscribed only once the widgets exist: refresh() reads the labels, the chips, the send
    // button and the bubble layout, so a notification must not arrive before them.
    m_generatingSubscription = m_service.isGeneratingNotifier().subscribe(this, [this](bool) {
        refresh();
        _scrollToEnd();
    });
    // Also the changes made while this panel did not exist yet (an answer that came in
    // after the workspace was left and opened again) arrive here.
    m_revisionSubscription = m_service.sessionRevision().subscribe(
        this,
        [this](quint64) {
            updateMode();
            updateGenerating();
            // Scrolls only when the end of the conversation changed. A change to an older message
            // redraws that bubble and leaves the reader's position alone.
            if (syncBubbles())
                _scrollToEnd();
        },
        WatchReplay::NewOnly);
    // The guard's answer can change while the panel lives, so the button follows it here. Its
    // starting state is set separately below, and _showDebugDialog() asks the guard again before
    // it shows anything.
    connect(m_admin, &AdminGuard::changed, this, [this](bool allowed) {
        m_debug->setVisible(allowed);
        if (!allowed)
            AdminGuard::closeDialogs(this, true);
    });
    connect(&Localization::instance(), &LocalizationSignals::localeChanged, this, &NotebookChatPanel::refresh);
    m_debug->setVisible(m_admin->allowed());
    refresh();
}

NotebookChatPanel::~NotebookChatPanel()
{
    // The glide moves the scroll bar, so it is stopped before the child widgets are destroyed.
    if (m_scrollAnimation)
        m_scrollAnimation->stop();
}

void NotebookChatPanel::updateMode()
{
    const int count = m_service.activeSourceCount();
    // With no active source the panel presents itself as the general expert. From one source on,
    // it shows the citation mode with the count.
    const bool expert = count < 1;
    m_modeIcon->setPixmap(MaterialIcons::pixmap(expert ? QStringLiteral("psychology") : QStringLiteral("auto_awesome"),
                                                expert ? chatAccent : AppColors::green, 20, devicePixelRatioF()));
    m_modeLabel->setFullText(expert ? QStringLiteral("🧠 AI 全能專家模式") : QStringLiteral("📚 RAG 精準引文 (%1 個)").arg(count));
}

void NotebookChatPanel::updateGenerating()
{
    // The two flags are used apart. The strip shows only what the service reports, while m_sending
    // also disables the send button and the chips in the time before the service raises its flag.
    // The input field stays enabled, so _handleSend() makes the same check again for Enter.
    const bool busy = m_service.isGenerating() || m_sending;
    m_generating->setVisible(m_service.isGenerating());
    m_send->setEnabled(!busy);
    for (QPushButton *chip : std::as_const(m_chips))
        chip->setEnabled(!busy);
}

void NotebookChatPanel::refresh()
{
    updateMode();
    updateGenerating();
    // The result is dropped: callers of refresh() that want the end in view call _scrollToEnd()
    // themselves.
    syncBubbles();
}

// Makes m_bubbles follow the service's messages with as little redrawing as possible. A message
// equal to an old entry takes over its row; any other gets an entry with a null row. From old A,
// B, C to new A, B2, C, D, where B2 has B's id, A and C keep their rows, B's row is retired, and
// B2 and D wait to be built. Returns true when the last message is new or redrawn, or when another
// one is now last.
bool NotebookChatPanel::syncBubbles()
{
    const QList<NotebookChatMessage> messages = m_service.session().messages;
    const QString lastBefore = m_bubbles.isEmpty() ? QString() : m_bubbles.last().message.id;
    // Focus stays where it was when the bubble under it is drawn again.
    QWidget *focus = QApplication::focusWidget();
    // Noted as message id and object name before any row is retired, because the focused widget
    // can disappear together with its row.
    QString focusedId;
    QString focusedName;
    for (const Bubble &bubble : std::as_const(m_bubbles)) {
        if (focus && bubble.row && bubble.row->isAncestorOf(focus)) {
            focusedId = bubble.message.id;
            focusedName = focus->objectName();
        }
    }

    const QList<Bubble> old = std::exchange(m_bubbles, {});
    // Each id maps to a list of old positions, since ids may repeat. Together with kept, this
    // gives every old row to one message at most: of two messages with the same id, the first
    // takes the first old row and the second the next one, so they never share a widget.
    QHash<QString, QList<qsizetype>> byId;
    for (qsizetype i = 0; i < old.size(); ++i)
        byId[old.at(i).message.id].append(i);
    std::vector<bool> kept(size_t(old.size()), false);
    bool lastChanged = false;
    for (qsizetype i = 0; i < messages.size(); ++i) {
        const NotebookChatMessage &message = messages.at(i);
        qsizetype match = -1;
        for (const qsizetype j : byId.value(message.id)) {
            if (!kept[size_t(j)]) {
                match = j;
                break;
            }
        }
        if (match >= 0 && old.at(match).message == message) {
            kept[size_t(match)] = true;
            m_bubbles.append(old.at(match));
            continue;
        }
        // New, or grown (the placeholder's answer): this bubble alone is drawn.
        m_bubbles.append(Bubble{message, nullptr});
        if (i == messages.size() - 1)
            lastChanged = true;
    }
    for (qsizetype j = 0; j < old.size(); ++j) {
        if (!kept[size_t(j)] && old.at(j).row)
            WidgetText::retire(old.at(j).row);
    }
    // at counts built rows only, as waiting entries have no place in the layout. A row already at
    // its index is left alone, so a message added at the end moves none of the others.
    int at = 0;
    for (const Bubble &bubble : std::as_const(m_bubbles)) {
        if (!bubble.row)
            continue;
        QLayoutItem *item = m_bubbleLayout->itemAt(at);
        if (!item || item->widget() != bubble.row) {
            m_bubbleLayout->removeWidget(bubble.row);
            m_bubbleLayout->insertWidget(at, bubble.row);
        }
        ++at;
    }
    // Comes before focus is given back, because the widget to focus may be in a row that is made
    // just now.
    buildWaiting();
    if (!focusedId.isEmpty() && !focusedName.isEmpty()) {
        for (const Bubble &bubble : std::as_const(m_bubbles)) {
            if (bubble.message.id == focusedId && bubble.row && !bubble.row->isAncestorOf(focus)) {
                // The search can find nothing: a redrawn message that is still being written, for
                // instance, has no pin button. Focus is then not moved.
                if (QWidget *refocus = bubble.row->findChild<QWidget *>(focusedName))
                    refocus->setFocus();
                break;
            }
        }
    }
    const QString lastAfter = m_bubbles.isEmpty() ? QString() : m_bubbles.last().message.id;
    return lastChanged || lastAfter != lastBefore;
}

bool NotebookChatPanel::isFilling() const
{
    // A null row is the only mark of a bubble still to be made, so there is no separate counter to
    // keep in step with the list.
    return std::any_of(m_bubbles.cbegin(), m_bubbles.cend(), [](const Bubble &bubble) { return !bubble.row; });
}

void NotebookChatPanel::buildWaiting()
{
    // A hidden panel waits for its width: a bubble laid out now would be laid out again.
    if (!isVisible())
        return;
    const auto waiting = std::count_if(m_bubbles.cbegin(), m_bubbles.cend(), [](const Bubble &bubble) { return !bubble.row; });
    if (waiting == 0)
        return;
    // Eight waiting bubbles or fewer are made in this one call. With 30, the newest 2 are made
    // here, so the end of the conversation appears at once, and the other 28 are left to the
    // slices.
    if (waiting <= kFillThreshold) {
        buildSlice(-1);
        return;
    }
    int built = 0;
    for (qsizetype i = m_bubbles.size() - 1; i >= 0 && built < kBuiltAtOnce; --i) {
        if (m_bubbles.at(i).row)
            continue;
        placeRow(i);
        ++built;
    }
    scheduleSlice();
}

// Works in two modes. A negative budget makes all waiting rows from top to bottom before it
// returns. Otherwise rows are made from the newest to the oldest until budgetMs is used up, and
// another slice is scheduled for the rest.
void NotebookChatPanel::buildSlice(int budgetMs)
{
    QElapsedTimer spent;
    spent.start();
    QScrollBar *bar = m_scroll->verticalScrollBar();
    // The gap is measured only when a fill begins. Later slices keep it, since the scroll bar's
    // range and drag handlers maintain it from then on. A view resting at the very end has a gap
    // of 0 and stays there.
    if (!m_anchored) {
        m_anchorGap = bar->maximum() - bar->value();
        m_anchored = true;
    }
    // After this loop no row is missing, so the timed loop below passes over every entry and never
    // compares the clock with the negative budget.
    if (budgetMs < 0) {
        for (qsizetype i = 0; i < m_bubbles.size(); ++i) {
            if (!m_bubbles.at(i).row)
                placeRow(i);
        }
    }
    for (qsizetype i = m_bubbles.size() - 1; i >= 0; --i) {
        if (m_bubbles.at(i).row)
            continue;
        // The clock is read between rows, not within one, so a single long bubble can run past the
        // budget.
        if (spent.elapsed() >= budgetMs) {
            scheduleSlice();
            return;
        }
        placeRow(i);
    }
    // Until the list has taken its new height.
    QTimer::singleShot(100, this, [this] {
        // New messages may have started another fill during the 100 ms. Its waiting rows keep the
        // anchor in place, and the end of that fill sets this timer again.
        if (!isFilling())
            m_anchored = false;
    });
}

void NotebookChatPanel::scheduleSlice()
{
    // One pending slice is enough, as it continues with whatever is waiting when it runs. Without
    // the flag, each sync during a fill would start a second chain of slices.
    if (m_sliceScheduled)
        return;
    m_sliceScheduled = true;
    // A timer of 0 ms goes back through the event loop, which lets input and painting in between
    // slices.
    QTimer::singleShot(0, this, [this] {
        m_sliceScheduled = false;
        // If the panel was hidden in the meantime the chain ends here, and showEvent() starts it
        // again through buildWaiting().
        if (isVisible())
            buildSlice(kSliceMs);
    });
}

// Makes the row of one waiting entry and fits it into the layout, the sibling order and the tab
// chain, none of which can be left to creation order. The layout index is the number of built rows
// before it: if only entries 8 and 9 of ten have rows, entry 7 goes to place 0, ahead of both.
void NotebookChatPanel::placeRow(qsizetype index)
{
    Bubble &bubble = m_bubbles[index];
    bubble.row = _buildBubble(bubble.message);
    int at = 0;
    for (qsizetype i = 0; i < index; ++i) {
        if (m_bubbles.at(i).row)
            ++at;
    }
    // The rows stay in the conversation's order among the list's children too (what
    // screen readers walk), whichever was made first.
    for (qsizetype i = index + 1; i < m_bubbles.size(); ++i) {
        if (QWidget *next = m_bubbles.at(i).row) {
            bubble.row->stackUnder(next);
            break;
        }
    }
    // At the list's width before it is shown: its text is then laid out once, at the
    // width it keeps.
    bubble.row->resize(m_scroll->viewport()->width() - m_listLayout->contentsMargins().left()
                           - m_listLayout->contentsMargins().right(),
                       bubble.row->sizeHint().height());
    // Run by hand so that the children take their sizes from the row's width now; otherwise they
    // would keep their initial geometry until the layout's own later pass.
    bubble.row->layout()->activate();
    m_bubbleLayout->insertWidget(at, bubble.row);
    chainRow(index);
}

void NotebookChatPanel::chainRow(qsizetype index)
{
    const auto tabbable = [](const QWidget *row) {
        QList<QWidget *> found;
        for (QWidget *widget : row->findChildren<QWidget *>()) {
            // A widget with a focus proxy hands its focus to another widget, so it is no stop of
            // its own in the chain.
            if ((widget->focusPolicy() & Qt::TabFocus) && !widget->focusProxy())
                found.append(widget);
        }
        return found;
    };
    // Qt's chain follows creation order, and older rows are made after newer ones and
    // after the input: the row goes right after the last focusable widget above it,
    // which keeps it before the next row and before the chips, input and send.
    QWidget *previous = (m_scroll->focusPolicy() & Qt::TabFocus) ? static_cast<QWidget *>(m_scroll) : m_clear;
    // Built rows without a focusable widget are passed over. If none above has one, previous
    // remains the scroll area or the header's clear button.
    for (qsizetype i = index - 1; i >= 0; --i) {
        if (!m_bubbles.at(i).row)
            continue;
        const QList<QWidget *> above = tabbable(m_bubbles.at(i).row);
        if (!above.isEmpty()) {
            previous = above.last();
            break;
        }
    }
    // previous moves along with each step, so the row's widgets follow one another in the order
    // found. Chaining them all to the same widget would reverse them.
    for (QWidget *widget : tabbable(m_bubbles.at(index).row)) {
        QWidget::setTabOrder(previous, widget);
        previous = widget;
    }
}

// Builds the complete row but does not put it in the bubble layout; placeRow() does that once the
// row has its size. Which parts appear depends on the message: pin button, setup card and citation
// chips are each left out when they do not apply.
QWidget *NotebookChatPanel::_buildBubble(const NotebookChatMessage &message)
{
    const bool ai = isAiMessage(message);
    auto *row = new QWidget(m_messages);
    row->setObjectName(QStringLiteral("chat_bubble_row"));
    row->setProperty("messageId", message.id);
    auto *rowLayout = new QHBoxLayout(row);
    rowLayout->setContentsMargins(0, 0, 0, 0);
    rowLayout->setSpacing(0);

    auto *bubble = new CardFrame(row);
    // updateBubbleWidths() finds the card by this name among the row's direct children, so the
    // name and that nesting have to stay as they are there.
    bubble->setObjectName(QStringLiteral("chat_bubble"));
    bubble->setProperty("sender", message.sender);
    bubble->setMaximumWidth(bubbleCap());
    bubble->setLook(ai ? Qt::white : QColor(0xee, 0xf2, 0xff), ai ? QColor(0xd0, 0xd7, 0xde) : QColor(0xc7, 0xd2, 0xfe), 1, 14);
    bubble->setSizePolicy(QSizePolicy::Preferred, QSizePolicy::Preferred);
    auto *layout = new QVBoxLayout(bubble);
    layout->setContentsMargins(12, 8, 12, 10);
    layout->setSpacing(6);

    auto *head = new QHBoxLayout;
    head->setSpacing(6);
    head->addWidget(MaterialIcons::label(ai ? QStringLiteral("smart_toy") : QStringLiteral("person"),
                                         ai ? chatAccent : AppColors::grey, 18, bubble));
    QLabel *who = plainLabel(ai ? QStringLiteral("AI 智能助教") : QStringLiteral("您"), bubble, QStringLiteral("chat_bubble_sender"));
    who->setWordWrap(false);
    who->setProperty("role", QStringLiteral("caption"));
    head->addWidget(who);
    head->addStretch(1);
    // A message still being written is not pinned: its text is a placeholder.
    if (ai && !message.text.isEmpty() && !message.isGenerating) {
        QToolButton *pin = iconButton(QStringLiteral("chat_pin"), QStringLiteral("push_pin"), AppColors::grey,
                                      QStringLiteral("釘選至個人筆記板"), bubble, 18);
        // The message is captured by value, because syncBubbles() can replace the entry in
        // m_bubbles while a click on this row is still being handled.
        connect(pin, &QToolButton::clicked, this, [this, message] {
            spawn([self = QPointer(this), message]() -> QCoro::Task<> {
                if (self)
                    co_await self->_pinMessage(message);
            }, QStringLiteral("notebook chat pin"));
        });
        head->addWidget(pin);
    }
    layout->addLayout(head);

    auto *text = new BubbleText(message.text, bubble);
    text->setAccessibleName(ai ? QStringLiteral("AI 智能助教") : QStringLiteral("您"));
    layout->addWidget(text);

    if (ai && needsSetup(message.text)) {
        // A card rather than a push button: its long text wraps in a narrow bubble.
        auto *setup = new CardFrame(bubble);
        setup->setObjectName(QStringLiteral("chat_setup_inline"));
        setup->setLook(QColor(0xee, 0xf2, 0xff), chatAccent, 1, 8);
        auto *setupLayout = new QHBoxLayout(setup);
        setupLayout->setContentsMargins(10, 6, 10, 6);
        const QString label = QStringLiteral("⚙️ 點此建置 AI 環境 (輸入 API 金鑰 / 下載離線模型)");
        QLabel *setupText = plainLabel(label, setup, QStringLiteral("chat_setup_inline_text"));
        setTextColour(setupText, chatAccent);
        setupLayout->addWidget(setupText, 1);
        setup->setAccessibleName(label);
        setup->setCursor(Qt::PointingHandCursor);
        setup->setOnClick([this] {
            spawn([self = QPointer(this)]() -> QCoro::Task<> {
                if (self)
                    co_await self->_openSetup();
            }, QStringLiteral("notebook chat setup"));
        });
        layout->addWidget(setup);
    }

    if (!message.citations.isEmpty()) {
        layout->addWidget(WidgetText::divider(QColor(0xd0, 0xd7, 0xde), bubble));
        auto *chips = new QWidget(bubble);
        chips->setObjectName(QStringLiteral("chat_citations"));
        auto *flow = new FlowLayout(chips, 6, 6);
        for (const CitationReference &citation : message.citations) {
            auto *chip = new CardFrame(chips);
            chip->setObjectName(QStringLiteral("chat_citation"));
            chip->setProperty("citationIndex", citation.citationIndex);
            chip->setLook(QColor(0xf1, 0xf5, 0xf9), QColor(0xcb, 0xd5, 0xe1), 1, 12);
            auto *chipLayout = new QHBoxLayout(chip);
            chipLayout->setContentsMargins(4, 3, 10, 3);
            chipLayout->setSpacing(6);
            QLabel *index = plainLabel(QString::number(citation.citationIndex), chip, QStringLiteral("chat_citation_index"));
            index->setWordWrap(false);
            index->setProperty("role", QStringLiteral("badge"));
            index->setAlignment(Qt::AlignCenter);
            chipLayout->addWidget(index);
            auto *title = new ElidedLabel(citation.sourceTitle, chip);
            title->setObjectName(QStringLiteral("chat_citation_title"));
            title->setProperty("role", QStringLiteral("caption"));
            title->setSizePolicy(QSizePolicy::Preferred, QSizePolicy::Preferred);
            // Long titles are cut at this width, so one source cannot fill the whole bubble. The
            // chip's accessible name carries the title in full.
            title->setMaximumWidth(220);
            chipLayout->addWidget(title);
            chip->setAccessibleName(QStringLiteral("[%1] ").arg(citation.citationIndex) + citation.sourceTitle);
            chip->setCursor(Qt::PointingHandCursor);
            chip->setOnClick([this, citation] {
                spawn([self = QPointer(this), citation]() -> QCoro::Task<> {
                    if (self)
                        co_await self->_showCitationDetail(citation);
                }, QStringLiteral("notebook citation"));
            });
            flow->addWidget(chip);
        }
        layout->addWidget(chips);
    }

    // The stretch takes the width the bubble does not need. Placed after an answer it keeps the
    // answer at the left; placed before a question it pushes the question to the right.
    if (ai) {
        rowLayout->addWidget(bubble);
        rowLayout->addStretch(1);
    } else {
        rowLayout->addStretch(1);
        rowLayout->addWidget(bubble);
    }
    // As tall as its bubble, always: a list that waits for its new height while a row is
    // added would otherwise squeeze and stretch every row, and paint them all again. A
    // row whose height follows its width (wrapped chips, the set-up card) keeps the
    // layout's own measure.
    if (!rowLayout->hasHeightForWidth())
        row->setSizePolicy(QSizePolicy::Preferred, QSizePolicy::Fixed);
    return row;
}

int NotebookChatPanel::bubbleCap() const
{
    // Measured on the window, not on the panel. A window 1000 pixels wide gives 880; one of 130
    // would give 114 and is raised to 120.
    return std::max(120, int(window()->width() * kBubbleShare));
}

void NotebookChatPanel::updateBubbleWidths()
{
    const int cap = bubbleCap();
    for (const Bubble &bubble : std::as_const(m_bubbles)) {
        // Entries still waiting need nothing here, since _buildBubble() reads bubbleCap() when
        // their turn comes.
        if (!bubble.row)
            continue;
        if (auto *card = bubble.row->findChild<QWidget *>(QStringLiteral("chat_bubble"), Qt::FindDirectChildrenOnly))
            card->setMaximumWidth(cap);
    }
}

void NotebookChatPanel::closeSheets()
{
    // Citation sheets are opened on the window rather than on this panel, so they are kept in
    // m_sheets and closed from there, apart from the panel's dialogs.
    closeOpenedSheets(m_sheets);
    rejectOpenDialogs(this);
}

void NotebookChatPanel::resizeEvent(QResizeEvent *event)
{
    QWidget::resizeEvent(event);
    updateBubbleWidths();
}

void NotebookChatPanel::showEvent(QShowEvent *event)
{
    QWidget::showEvent(event);
    // Picks up the messages that arrived while the panel was hidden, and a fill that stopped
    // because it was.
    buildWaiting();
}

void NotebookChatPanel::changeEvent(QEvent *event)
{
    QWidget::changeEvent(event);
    // Moving between the workspace's layouts changes the window the cap is measured on.
    if (event->type() == QEvent::ParentChange)
        updateBubbleWidths();
}

void NotebookChatPanel::_scrollToEnd()
{
    // After the next frame: the new bubbles have their heights by then.
    QTimer::singleShot(0, this, [this] {
        QScrollBar *bar = m_scroll->verticalScrollBar();
        // Two glides would both set the bar's value on every frame, so a running one is stopped
        // before the next begins from where the bar is now.
        if (m_scrollAnimation)
            m_scrollAnimation->stop();
        auto *glide = new QVariantAnimation(this);
        m_scrollAnimation = glide;
        glide->setDuration(300);
        glide->setEasingCurve(QEasingCurve::OutCubic);
        glide->setStartValue(0.0);
        glide->setEndValue(1.0);
        const int from = bar->value();
        // Follows the end even when a bubble still grows during the glide.
        connect(glide, &QVariantAnimation::valueChanged, bar, [bar, from](const QVariant &value) {
            const double t = value.toDouble();
            // The maximum is read anew at each step. From 200 with a maximum of 1000, the half-way
            // value is 600; if the list has grown to 1400 by then, it is 800. At t = 1 the result
            // is exactly the current maximum.
            bar->setValue(from + int(std::lround((bar->maximum() - from) * t)));
        });
        glide->start(QAbstractAnimation::DeleteWhenStopped);
    });
}

QCoro::Task<void> NotebookChatPanel::_handleSend(QString text)
{
    const QString question = text.trimmed();
    if (question.isEmpty())
        co_return;
    // The service raises its flag only after it has stored the question: until then
    // this panel's own send is what keeps a second one out.
    if (m_service.isGenerating() || m_sending)
        co_return;
    // Set before the first co_await, so a second Enter or chip click is turned away at once. The
    // catch below swallows failures, so success and failure both reach the line that clears it.
    m_sending = true;
    m_input->clear();
    m_input->clearFocus();
    updateGenerating();
    _scrollToEnd();
    QPointer self(this);
    QString failure;
    try {
        QCoro::Task<NotebookChatMessage> asking = m_service.askNotebook(question);
        co_await asking;
    } catch (...) {
        failure = SilentReport::describe(std::current_exception());
    }
    // The panel can be closed while the answer is on its way. From here on its members are used
    // only if it still exists.
    if (!self)
        co_return;
    m_sending = false;
    if (!failure.isEmpty() && m_onShowSnackBar)
        m_onShowSnackBar(QStringLiteral("❌ 發問失敗: ") + failure);
    // Checked again because the callback runs the owner's code, which may close the panel.
    if (!self)
        co_return;
    refresh();
    _scrollToEnd();
}

// The message is taken by value: the coroutine reads its text after the caller's lambda may have
// finished.
QCoro::Task<void> NotebookChatPanel::_pinMessage(NotebookChatMessage message)
{
    QPointer self(this);
    QString failure;
    try {
        QCoro::Task<void> saving = m_service.saveUserNote(pinTitle(message.text), message.text);
        co_await saving;
    } catch (...) {
        failure = SilentReport::describe(std::current_exception());
    }
    if (!self)
        co_return;
    // A failed save stops here, so the owner is not told of a change to the session that did not
    // take place.
    if (!failure.isEmpty()) {
        if (m_onShowSnackBar)
            m_onShowSnackBar(QStringLiteral("❌ 釘選失敗: ") + failure);
        co_return;
    }
    if (m_onSessionChanged)
        m_onSessionChanged();
    // m_onSessionChanged() may rebuild the surroundings and take this panel with it, so the
    // pointer is tested once more before the success line.
    if (self && m_onShowSnackBar)
        m_onShowSnackBar(QStringLiteral("📌 已成功釘選至 Studio 筆記板！"));
}

QCoro::Task<void> NotebookChatPanel::_confirmClear()
{
    QPointer self(this);
    QCoro::Task<bool> asking = confirm(this, QStringLiteral("清除紀錄"), QStringLiteral("確定要刪除所有的研讀問答紀錄嗎？此動作無法復原。"),
                                       QStringLiteral("確定刪除"), QStringLiteral("取消"), true);
    const bool yes = co_await asking;
    // The question can stay open longer than the panel lives, and then nothing is deleted, just as
    // when the user cancels.
    if (!self || !yes)
        co_return;
    QString failure;
    try {
        QCoro::Task<void> clearing = m_service.clearChatMessages();
        co_await clearing;
    } catch (...) {
        failure = SilentReport::describe(std::current_exception());
    }
    if (!self)
        co_return;
    if (m_onShowSnackBar)
        m_onShowSnackBar(failure.isEmpty() ? QStringLiteral("🗑️ 問答紀錄已清除") : QStringLiteral("❌ 清除失敗: ") + failure);
    // Runs after a failure too, so the bubbles show what the service still holds rather than what
    // was asked for.
    if (self)
        refresh();
}

QCoro::Task<void> NotebookChatPanel::_showCitationDetail(CitationReference citation)
{
    auto *content = new QWidget;
    content->setObjectName(QStringLiteral("chat_citation_sheet"));
    auto *layout = new QVBoxLayout(content);
    layout->setContentsMargins(20, 16, 20, 20);
    layout->setSpacing(8);
    auto *head = new QHBoxLayout;
    QLabel *badge = plainLabel(QStringLiteral("引文 [%1]").arg(citation.citationIndex), content, QStringLiteral("chat_citation_badge"));
    badge->setWordWrap(false);
    badge->setProperty("role", QStringLiteral("badge"));
    head->addWidget(badge);
    auto *title = new ElidedLabel(citation.sourceTitle, content);
    title->setObjectName(QStringLiteral("chat_citation_source"));
    title->setProperty("role", QStringLiteral("strong"));
    head->addWidget(title, 1);
    QToolButton *copy = iconButton(QStringLiteral("chat_citation_copy"), QStringLiteral("content_copy"), AppColors::blue,
                                   QStringLiteral("複製引文"), content, 20);
    head->addWidget(copy);
    layout->addLayout(head);
    QLabel *page = plainLabel(QStringLiteral("出處頁碼: 第 %1 頁").arg(citation.pageNumber), content, QStringLiteral("chat_citation_page"));
    page->setProperty("role", QStringLiteral("caption"));
    layout->addWidget(page);
    layout->addWidget(WidgetText::divider(QColor(0xd0, 0xd7, 0xde), content));
    auto *snippet = new QPlainTextEdit(content);
    snippet->setObjectName(QStringLiteral("chat_citation_snippet"));
    snippet->setReadOnly(true);
    snippet->setPlainText(citation.snippet);
    snippet->setAccessibleName(QStringLiteral("引文內容"));
    snippet->setTabChangesFocus(true);
    // Keeps about six lines of the excerpt visible however short the sheet is; the rest scrolls
    // inside the field.
    snippet->setMinimumHeight(snippet->fontMetrics().lineSpacing() * 6);
    layout->addWidget(snippet, 1);

    QPointer self(this);
    // content is the connection's context, so the slot goes away with the sheet. The panel is a
    // separate matter: it can be gone while the sheet is still open, which is why self is tested
    // before the callback. The snippet is captured as a copy for the same reason.
    connect(copy, &QToolButton::clicked, content, [this, self, content, text = citation.snippet] {
        QApplication::clipboard()->setText(text);
        BottomSheet::of(content)->closeWith();
        if (self && m_onShowSnackBar)
            m_onShowSnackBar(QStringLiteral("📋 已複製引文段落到剪貼簿！"));
    });
    auto *sheet = new BottomSheet(window() ? window() : this, content);
    // Recorded before the wait below, so closeSheets() can close the sheet while this coroutine is
    // suspended.
    m_sheets.append(sheet);
    copy->setFocus();
    // Suspended until the sheet closes. Nothing of the panel is used afterwards, so no check of
    // self is needed here.
    co_await sheet->result();
}

QCoro::Task<void> NotebookChatPanel::_showDebugDialog()
{
    // Asked at the click and not only through the button's visibility, so a task already started
    // when the right is withdrawn shows no log.
    if (!m_admin->permits(QStringLiteral("notebook debug report")))
        co_return;
    QDialog *dialog = makeDialog(this, QStringLiteral("chat_debug_dialog"), QStringLiteral("Admin Debug Logs (NotebookLM)"));
    // Marked before the dialog is awaited, so AdminGuard::closeDialogs() can recognise it if the
    // right is lost while it is open.
    AdminGuard::markAdminDialog(dialog);
    auto *layout = new QVBoxLayout(dialog);
    layout->addWidget(dialogTitle(QStringLiteral("Admin Debug Logs (NotebookLM)"), dialog));
    auto *report = new QPlainTextEdit(dialog);
    report->setObjectName(QStringLiteral("chat_debug_report"));
    report->setReadOnly(true);
    report->setFont(WidgetText::monospace(0.9));
    // The log is read once, at opening. Entries written later do not appear, and the copy button
    // takes the text as shown.
    report->setPlainText(m_service.exportAdminDebugLog());
    report->setAccessibleName(QStringLiteral("Admin Debug Logs"));
    report->setTabChangesFocus(true);
    report->setFixedHeight(400);
    report->setMinimumWidth(360);
    layout->addWidget(report);
    auto *buttons = new QDialogButtonBox(dialog);
    QPushButton *copy = dialogButton(buttons, QStringLiteral("chat_debug_copy"), QStringLiteral("全部複製"), QDialogButtonBox::ActionRole);
    QPushButton *close = dialogButton(buttons, QStringLiteral("chat_debug_close"), QStringLiteral("關閉"), QDialogButtonBox::RejectRole);
    // Enter closes the dialog instead of replacing what is on the clipboard.
    close->setDefault(true);
    QPointer self(this);
    connect(copy, &QPushButton::clicked, dialog, [this, self, report] {
        QApplication::clipboard()->setText(report->toPlainText());
        if (self && m_onShowSnackBar)
            m_onShowSnackBar(QStringLiteral("📋 已複製 Admin Debug Logs"));
    });
    connect(buttons, &QDialogButtonBox::rejected, dialog, &QDialog::reject);
    layout->addWidget(buttons);
    QCoro::Task<int> waiting = awaitDialog(dialog);
    co_await waiting;
}

// Shared by the header button and the setup card inside a bubble. It uses no member after the
// wait, so the panel may go while the dialog is open.
QCoro::Task<void> NotebookChatPanel::_openSetup()
{
    QCoro::Task<void> showing = AiEnvironmentSetupDialog::show(this, m_context);
    co_await showing;
}
