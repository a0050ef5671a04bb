/*
 * Lists the explanations marked pending in one exam's hosted project and lets an administrator
 * approve or reject them singly or all at once. Button handlers start coroutines through spawn;
 * these read or write through SupabaseService, then change m_pending and call showList, which
 * rebuilds the whole body from m_pending and m_loading. Since each await lets other events run, a
 * coroutine holds a QPointer to the page and checks it before touching members again.
 * m_loadGeneration decides which load may apply its result, and m_loadedKey keeps writes tied to
 * the project that the list came from.
 */
#include "screens/admin_approval_screen.h"
#include "core/ui/l10n.h"

#include "core/async.h"
#include "core/localization.h"
#include "core/ui/app_context.h"
#include "core/ui/dialogs.h"
#include "core/ui/material_icons.h"
#include "core/ui/page_navigator.h"
#include "core/ui/snack_bar.h"
#include "platform/supabase_client.h"
#include "screens/admin_screen_kit.h"
#include "services/admin_guard.h"
#include "services/log_service.h"
#include "services/supabase_service.h"
#include "widgets/card_frame.h"

#include <QComboBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QPointer>
#include <QProgressBar>
#include <QPushButton>
#include <QScrollArea>
#include <QToolButton>
#include <QVBoxLayout>

namespace {

// Selector label and exam key, in display order. A key can't be built from its label: 200-301 has
// "supabase-b-cisco-" in front, the others "supabase-cisco-". The initial m_key has to be among
// these keys, or findData in the constructor returns -1 and nothing is selected.
const QList<std::pair<QString, QString>> kExamKeys{
    {QStringLiteral("200-301 Supabase (B)"), QStringLiteral("supabase-b-cisco-200-301")},
    {QStringLiteral("300-220 Supabase (B)"), QStringLiteral("supabase-cisco-300-220")},
    {QStringLiteral("300-410 Supabase (B)"), QStringLiteral("supabase-cisco-300-410")},
    {QStringLiteral("300-420 Supabase (B)"), QStringLiteral("supabase-cisco-300-420")},
    {QStringLiteral("300-440 Supabase (B)"), QStringLiteral("supabase-cisco-300-440")},
    {QStringLiteral("300-610 Supabase (B)"), QStringLiteral("supabase-cisco-300-610")},
    {QStringLiteral("300-620 Supabase (B)"), QStringLiteral("supabase-cisco-300-620")},
    {QStringLiteral("350-101 Supabase (B)"), QStringLiteral("supabase-cisco-350-101")},
    {QStringLiteral("350-201 Supabase (B)"), QStringLiteral("supabase-cisco-350-201")},
    {QStringLiteral("350-401 Supabase (B)"), QStringLiteral("supabase-cisco-350-401")},
    {QStringLiteral("350-601 Supabase (B)"), QStringLiteral("supabase-cisco-350-601")},
    {QStringLiteral("350-701 Supabase (B)"), QStringLiteral("supabase-cisco-350-701")},
    {QStringLiteral("400-007 Supabase (B)"), QStringLiteral("supabase-cisco-400-007")},
    {QStringLiteral("500-220 Supabase (B)"), QStringLiteral("supabase-cisco-500-220")}};

} // namespace

// Builds the title bar first, then the body only if the guard allows it. The order matters at the
// end: startLoad calls showList, which needs m_approveAllAction and m_list to exist.
AdminApprovalScreen::AdminApprovalScreen(AppContext &context, QWidget *parent)
    : QWidget(parent), m_context(context), m_guard(new AdminGuard(context, this))
{
    setObjectName(QStringLiteral("admin_approval_screen"));
    auto *page = new QVBoxLayout(this);
    page->setContentsMargins(0, 0, 0, 0);
    page->setSpacing(0);
    QHBoxLayout *bar = nullptr;
    QWidget *titleBar = AdminKit::titleBar(this, QStringLiteral("admin_approval_bar"), QStringLiteral("Community Approval"), bar);
    page->addWidget(titleBar);
    // A load under way no longer applies.
    AdminKit::followRights(this, m_guard, titleBar, [this] { ++m_loadGeneration; });
    // Without the right, the page holds only the title bar and the refusal text. m_keys,
    // m_approveAllAction and m_list stay null and no load starts; a later change of rights doesn't
    // build the body.
    if (!m_guard->allowed()) {
        page->addWidget(AdminKit::notAllowed(this), 1);
        return;
    }
    m_keys = new QComboBox(this);
    m_keys->setObjectName(QStringLiteral("exam_key_selector"));
    m_keys->setAccessibleName(QStringLiteral("Exam"));
    for (const auto &[label, key] : kExamKeys)
        m_keys->addItem(label, key);
    // The entry is found by key, not by position: the initial 300-420 key gives index 3.
    m_keys->setCurrentIndex(m_keys->findData(m_key));
    // activated comes only from a user's choice, not from setCurrentIndex, and it also comes when
    // the current entry is picked again, which then works as a reload.
    connect(m_keys, &QComboBox::activated, this, [this](int index) {
        m_key = m_keys->itemData(index).toString();
        startLoad();
    });
    bar->addWidget(m_keys);
    // The empty label makes this an icon-only button, but barAction also uses the label as tooltip
    // and accessible name, so both are set again below.
    m_approveAllAction = AdminKit::barAction(this, QStringLiteral("approve_all_action"), QStringLiteral("done_all"), QString());
    m_approveAllAction->setToolTip(l10n(QStringLiteral("approve_all"), QStringLiteral("Approve all")));
    m_approveAllAction->setAccessibleName(m_approveAllAction->toolTip());
    // The coroutine gets a QPointer rather than the bare this, and tests it as it starts, because
    // a spawned task isn't tied to the page's lifetime.
    connect(m_approveAllAction, &QPushButton::clicked, this, [self = QPointer(this)] {
        spawn([self]() -> QCoro::Task<> {
            if (self)
                co_await self->_approveAllPendingQuestions();
        }, QStringLiteral("AdminApproval._approveAllPendingQuestions"));
    });
    bar->addWidget(m_approveAllAction);
    auto *refresh = AdminKit::barAction(this, QStringLiteral("refresh"), QStringLiteral("refresh"), QString());
    refresh->setToolTip(QStringLiteral("Refresh"));
    refresh->setAccessibleName(refresh->toolTip());
    connect(refresh, &QPushButton::clicked, this, &AdminApprovalScreen::startLoad);
    bar->addWidget(refresh);

    auto *content = new QWidget;
    content->setObjectName(QStringLiteral("pending_list"));
    content->setMaximumWidth(900);
    // This layout stays for the life of the body; showList empties and refills it rather than
    // replacing it.
    m_list = new QVBoxLayout(content);
    m_list->setContentsMargins(0, 0, 0, 0);
    m_list->setSpacing(10);
    page->addWidget(WidgetText::centredScroll(content, 16, this), 1);
    startLoad();
}

AdminApprovalScreen::~AdminApprovalScreen() = default;

// Starts a load without waiting for one already running. Overlapping loads are allowed, because
// _fetchPendingQuestions drops the result of any but the newest.
void AdminApprovalScreen::startLoad()
{
    spawn([self = QPointer(this)]() -> QCoro::Task<> {
        if (self)
            co_await self->_fetchPendingQuestions();
    }, QStringLiteral("AdminApproval._fetchPendingQuestions"));
}

// Reads the pending rows of the chosen exam and replaces the list with them. Example: load 1 is
// waiting when the user picks another exam, which starts load 2. When load 1 returns it finds 1 !=
// 2 and leaves the list and the loading flag alone, whichever answer arrives first.
QCoro::Task<void> AdminApprovalScreen::_fetchPendingQuestions()
{
    QPointer self(this);
    // Only the newest load applies its list and clears the flag.
    const quint64 generation = ++m_loadGeneration;
    m_loading = true;
    showList();
    std::optional<QString> failure;
    QList<Question> loaded;
    // Copied because the selector can change m_key during the await; m_loadedKey must name the
    // project that was really queried.
    const QString queried = m_key;
    try {
        const std::shared_ptr<SupabaseClient> client = SupabaseService().sharedClientForExam(queried);
        PostgrestQuery query = client->from(QStringLiteral("questions"));
        query.select(QStringLiteral("*")).eq(QStringLiteral("explanation_status"), Json("pending"));
        auto reading = query.get();
        // A reply that isn't an array leaves loaded empty, which then shows as no pending
        // explanations.
        const Json rows = co_await reading;
        // The hosted rows' own reader: options stored as {"text": ...}, an empty title
        // and a missing topic read as every other hosted screen reads them.
        if (rows.is_array())
            for (const Json &row : rows)
                loaded.append(SupabaseService::parseQuestion(row));
    } catch (...) {
        failure = AdminKit::errorText(std::current_exception());
    }
    // Logged before the page and generation checks, so a failure is recorded even when the page
    // has closed or a newer load has taken over. The snack bar below appears only for the newest
    // load.
    if (failure)
        LogService::log(QStringLiteral("❌ Failed to fetch pending questions: ") + *failure);
    SIMTRIAL_GUARD(self);
    // Returns without clearing m_loading: the newer load has set it and will clear it. Losing the
    // administrator role also raises the generation, so a load ending after that stops here.
    if (generation != m_loadGeneration)
        co_return;
    if (failure) {
        m_context.showSnackBar(QStringLiteral("Error fetching questions: ") + *failure, SnackBar::Kind::Error);
    } else {
        // List and key change together, and only on success. After a failed load the earlier list
        // stays, still paired with the key of the project it was read from.
        m_pending = loaded;
        m_loadedKey = queried;
    }
    m_loading = false;
    showList();
}

QCoro::Task<void> AdminApprovalScreen::_approveQuestion(Question question)
{
    co_await decide(std::move(question), true);
}

QCoro::Task<void> AdminApprovalScreen::_rejectQuestion(Question question)
{
    co_await decide(std::move(question), false);
}

// Shared path of approve and reject. The question is taken by value so that it lives in the
// coroutine through the save, even if m_pending is replaced or the card that started it is
// deleted.
QCoro::Task<void> AdminApprovalScreen::decide(Question question, bool approve)
{
    QPointer self(this);
    // Only the decision is written, to the project the list was read from: the rest of
    // the row stays as stored.
    const QString project = m_loadedKey;
    std::optional<QString> failure;
    try {
        // Rights are asked for again at the moment of writing, since they may have changed after
        // the card was drawn. Throwing sends a refusal through the same logging and message path
        // as a failed save.
        if (!m_guard->permits(QStringLiteral("explanation decision")))
            throw StateError(AdminKit::notAllowedText());
        SupabaseService service;
        auto saving = service.updateExplanationStatus(project, question.id,
                                                      approve ? QStringLiteral("approved") : QStringLiteral("rejected"));
        co_await saving;
    } catch (...) {
        failure = AdminKit::errorText(std::current_exception());
    }
    // After a failure the entry stays in m_pending and its card stays on screen, so the decision
    // can be tried again.
    if (failure) {
        LogService::log((approve ? QStringLiteral("❌ Failed to approve question: ") : QStringLiteral("❌ Failed to reject question: ")) +
                        *failure);
        SIMTRIAL_GUARD(self);
        m_context.showSnackBar((approve ? QStringLiteral("Error approving question: ") : QStringLiteral("Error rejecting question: ")) +
                                   *failure,
                               SnackBar::Kind::Error);
        co_return;
    }
    SIMTRIAL_GUARD(self);
    const qint64 id = question.id;
    // The entry goes only after the save has succeeded. It is found by id; if it is no longer
    // listed, nothing is removed. The redraw that follows also updates the count in the header.
    m_pending.removeIf([id](const Question &q) { return q.id == id; });
    showList();
    m_context.showSnackBar(approve ? QStringLiteral("Explanation Approved!") : QStringLiteral("Explanation Rejected"),
                           approve ? SnackBar::Kind::Success : SnackBar::Kind::Info, std::chrono::milliseconds(4000));
}

// Approves the listed questions one after another after a confirmation. The first failure ends the
// run; updates already saved are not rolled back.
QCoro::Task<void> AdminApprovalScreen::_approveAllPendingQuestions()
{
    QPointer self(this);
    if (m_pending.isEmpty()) {
        m_context.showSnackBar(l10n(QStringLiteral("no_pending_to_approve"), QStringLiteral("Nothing to approve")));
        co_return;
    }
    auto asking = confirm(this, l10n(QStringLiteral("approve_all_pending_title"), QStringLiteral("Approve all?")),
                          l10n(QStringLiteral("approve_all_pending_confirm"),
                                                        QStringLiteral("Approve all {0} pending explanations?"), m_pending.size()),
                          l10n(QStringLiteral("approve_all"), QStringLiteral("Approve all")),
                          l10n(QStringLiteral("cancel"), QStringLiteral("Cancel")));
    const bool yes = co_await asking;
    SIMTRIAL_GUARD(self);
    if (!yes)
        co_return;
    // The loading flag serves as a busy flag here too: showList replaces the cards with the
    // spinner, so no single decision can be clicked, and disables the approve-all action.
    m_loading = true;
    showList();
    // The loop runs over copies of the list and its key, because m_pending and m_loadedKey are
    // members that other handlers can change during each await.
    const QList<Question> snapshot = m_pending;
    const QString project = m_loadedKey;
    std::optional<QString> failure;
    int saved = 0;
    try {
        SupabaseService service;
        for (const Question &question : snapshot) {
            // Checked before each save, not once for the batch. With five questions and the role
            // lost during the third save, that save finishes, saved becomes 3, and the throw comes
            // before the fourth. self is tested first so that m_guard isn't reached through a
            // deleted page.
            if (!self || !m_guard->permits(QStringLiteral("approve all explanations")))
                throw StateError(AdminKit::notAllowedText());
            auto saving = service.updateExplanationStatus(project, question.id, QStringLiteral("approved"), true);
            co_await saving;
            ++saved;
        }
    } catch (...) {
        failure = AdminKit::errorText(std::current_exception());
    }
    if (failure)
        LogService::log(QStringLiteral("❌ Failed to batch approve questions: ") + *failure);
    SIMTRIAL_GUARD(self);
    if (failure) {
        m_context.showSnackBar(QStringLiteral("Error approving questions: ") + *failure, SnackBar::Kind::Error);
    } else {
        // Reached only when the loop ran to its end, so saved equals the size of the snapshot.
        m_pending.clear();
        m_context.showSnackBar(l10n(QStringLiteral("approve_all_success"), QStringLiteral("Approved {0} explanations"), saved),
                               SnackBar::Kind::Success);
    }
    m_loading = false;
    showList();
}

// Redraws the body as one of three states: spinner while loading, a notice when nothing is
// pending, otherwise a header and one card for each question. Everything is rebuilt on each call,
// so cards that were open come back closed.
void AdminApprovalScreen::showList()
{
    // m_list is null when the body was never built. It is created after m_approveAllAction, so
    // this one test covers both.
    if (!m_list)
        return;
    m_approveAllAction->setEnabled(!m_loading && !m_pending.isEmpty());
    AdminKit::clearLayout(m_list);
    QWidget *parent = m_list->parentWidget();
    if (m_loading) {
        auto *spinner = new QProgressBar(parent);
        spinner->setObjectName(QStringLiteral("approval_loading"));
        // An equal minimum and maximum of 0 turns the bar into a busy indicator without a
        // percentage.
        spinner->setRange(0, 0);
        spinner->setMaximumWidth(200);
        m_list->addWidget(spinner, 0, Qt::AlignHCenter);
        m_list->addStretch();
        return;
    }
    if (m_pending.isEmpty()) {
        auto *empty = AdminKit::plain(QStringLiteral("No pending explanations."), parent, QStringLiteral("no_pending"), AdminKit::grey);
        empty->setAlignment(Qt::AlignCenter);
        m_list->addWidget(empty);
        m_list->addStretch();
        return;
    }
    auto *header = new QHBoxLayout;
    header->addWidget(AdminKit::plain(QStringLiteral("待審核題數：%1").arg(m_pending.size()), parent, QStringLiteral("pending_count"),
                                      AdminKit::text, true),
                      1);
    auto *all = new QPushButton(literalText(l10n(QStringLiteral("approve_all"), QStringLiteral("Approve all"))), parent);
    all->setObjectName(QStringLiteral("approve_all"));
    // Forwards to the bar action instead of starting the task itself, so both buttons share one
    // handler and a disabled bar action blocks this one as well.
    connect(all, &QPushButton::clicked, m_approveAllAction, &QPushButton::click);
    header->addWidget(all);
    auto *headerBox = new QWidget(parent);
    headerBox->setLayout(header);
    m_list->addWidget(headerBox);
    for (const Question &question : m_pending) {
        QVBoxLayout *box = nullptr;
        CardFrame *card = AdminKit::card(parent, box);
        card->setObjectName(QStringLiteral("pending_card"));
        card->setProperty("questionId", question.id);
        auto *toggle = new QToolButton(card);
        toggle->setObjectName(QStringLiteral("pending_card_toggle"));
        // Questions without a number are shown by id: number 15 gives "Question #15", while no
        // number and id 812 gives "Question #812".
        toggle->setText(QStringLiteral("Question #") + QString::number(question.questionNumber.value_or(question.id)));
        toggle->setCheckable(true);
        toggle->setArrowType(Qt::RightArrow);
        toggle->setToolButtonStyle(Qt::ToolButtonTextBesideIcon);
        box->addWidget(toggle);
        box->addWidget(AdminKit::plain(QStringLiteral("Author: ") + question.explanationAuthorId.value_or(QStringLiteral("Unknown")), card,
                                       QStringLiteral("pending_author"), AdminKit::grey));
        auto *details = new QWidget(card);
        details->setObjectName(QStringLiteral("pending_details"));
        auto *detailLayout = new QVBoxLayout(details);
        detailLayout->setContentsMargins(0, 4, 0, 0);
        detailLayout->addWidget(AdminKit::plain(QStringLiteral("Question:"), details, {}, AdminKit::text, true));
        detailLayout->addWidget(AdminKit::plain(question.title, details, QStringLiteral("pending_question")));
        detailLayout->addWidget(AdminKit::plain(QStringLiteral("Pending Explanation:"), details, {}, AdminKit::text, true));
        // The separate explanation text is preferred; the question's own explanation field is
        // shown only when that text is absent.
        detailLayout->addWidget(AdminKit::plain(question.explanationText.value_or(question.explanation), details,
                                                QStringLiteral("pending_explanation")));
        auto *buttons = new QHBoxLayout;
        buttons->addStretch();
        auto *reject = new QPushButton(QStringLiteral("Reject"), details);
        reject->setObjectName(QStringLiteral("reject"));
        auto *approve = new QPushButton(QStringLiteral("Approve"), details);
        approve->setObjectName(QStringLiteral("approve"));
        buttons->addWidget(reject);
        buttons->addWidget(approve);
        detailLayout->addLayout(buttons);
        // Hidden explicitly, so that showing the card doesn't show the details with it; only the
        // toggle opens them.
        details->setVisible(false);
        box->addWidget(details);
        connect(toggle, &QToolButton::toggled, details, [details, toggle](bool open) {
            details->setVisible(open);
            toggle->setArrowType(open ? Qt::DownArrow : Qt::RightArrow);
        });
        // The handler keeps its own copy of the question, because the loop variable refers into
        // m_pending, which can change before the click.
        connect(approve, &QPushButton::clicked, this, [self = QPointer(this), question] {
            spawn([self, question]() -> QCoro::Task<> {
                if (self)
                    co_await self->_approveQuestion(question);
            }, QStringLiteral("AdminApproval._approveQuestion"));
        });
        connect(reject, &QPushButton::clicked, this, [self = QPointer(this), question] {
            spawn([self, question]() -> QCoro::Task<> {
                if (self)
                    co_await self->_rejectQuestion(question);
            }, QStringLiteral("AdminApproval._rejectQuestion"));
        });
        m_list->addWidget(card);
    }
    m_list->addStretch();
}
