/*
 * Adds administrator tools to an exam screen: a control panel, a log viewer button and a switch
 * for the AI model, each put into a named empty place that the screen offers. Button clicks start
 * coroutines that build a dialog, wait for its answer and then ask the exam controller, the sync
 * dialog or the question editor to do the work. The admin guard's change signal drives render(),
 * which shows or hides the tools and keeps a copy of the question on screen for the button
 * handlers. Since the screen, the controller or the role can change during a wait, the coroutines
 * that act afterwards check again before going on.
 */
#include "screens/exam/exam_admin_tools.h"
#include "core/ui/l10n.h"
#include "core/ui/widget_kit.h"

#include "controllers/exam_controller.h"
#include "core/async.h"
#include "core/errors.h"
#include "core/localization.h"
#include "core/silent_report.h"
#include "core/ui/app_colors.h"
#include "core/ui/app_context.h"
#include "core/ui/dialogs.h"
#include "core/ui/material_icons.h"
#include "core/ui/page_navigator.h"
#include "screens/exam_screen.h"
#include "screens/question_editor_screen.h"
#include "screens/sync_progress_dialog.h"
#include "services/admin_guard.h"
#include "services/agent_models.h"
#include "services/database_service.h"
#include "services/error_report_service.h"
#include "services/log_service.h"
#include "services/provided_user.h"
#include "utils/exam_title_helper.h"
#include "widgets/card_frame.h"

#include <QClipboard>
#include <QDialog>
#include <QDialogButtonBox>
#include <QGuiApplication>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QToolButton>
#include <QScrollArea>
#include <QVBoxLayout>

using namespace std::chrono_literals;

namespace {

const QColor kBlue(0x19, 0x76, 0xd2);
const QColor kRedAccent(0xff, 0x52, 0x52);
const QColor kIndigo(0x30, 0x3f, 0x9f);
// Passed explicitly for the approve-all, crash test and model loading messages; the other snack
// bars here leave the duration to showSnackBar.
constexpr SnackBar::Duration kToolSnackDuration = 4s;

// A filled button in the colour of what it does (the red one takes the app's look).
void paintFilled(QPushButton *button, const QColor &colour)
{
    // Red is settled by the "destructive" property alone, so it returns before the "confirm" role
    // is set. Green and orange get that role plus a tone, and a colour not named here, such as
    // kBlue, gets the role without a tone.
    if (colour == AppColors::red) {
        button->setProperty("destructive", true);
        return;
    }
    setStyleProperty(button, "role", QStringLiteral("confirm"));
    if (colour == AppColors::green)
        setStyleProperty(button, "tone", QStringLiteral("success"));
    else if (colour == AppColors::orange)
        setStyleProperty(button, "tone", QStringLiteral("warning"));
}

// A dialog over parent with a bold title, room for its content and a button row; it
// deletes itself once closed. The caller fills `content` and adds buttons to `buttons`.
struct ToolDialog {
    // These are plain pointers that own nothing. The dialog deletes itself once closed, so a
    // caller must not use any of the four after its wait on the dialog has ended.
    QDialog *dialog;
    QVBoxLayout *content;
    QDialogButtonBox *buttons;
    // Handed out so that a caller can change the heading afterwards: the sync explanation hides
    // it, and the delete-all question paints it red.
    QLabel *title;
};

// Every tool dialog but the model selector is an administrator's, closed when the role goes.
ToolDialog makeToolDialog(QWidget *parent, const QString &name, const QString &title, const QString &icon = {},
                          const QColor &iconColour = AppColors::text, bool adminTool = true)
{
    // The name becomes part of how the dialog is told apart from others, while the title serves
    // both here and as the bold heading below.
    QDialog *dialog = makeDialog(parent, name, title);
    // The mark has to be set before the dialog is shown, because the constructor's handler closes
    // administrator dialogs as soon as the guard reports that the role is gone.
    if (adminTool)
        AdminGuard::markAdminDialog(dialog);
    auto *layout = new QVBoxLayout(dialog);
    layout->setContentsMargins(20, 20, 20, 16);
    layout->setSpacing(12);
    auto *heading = new QHBoxLayout;
    heading->setSpacing(8);
    if (!icon.isEmpty())
        heading->addWidget(MaterialIcons::label(icon, iconColour, 24, dialog));
    QLabel *titleLabel = plainLabel(title, dialog, QStringLiteral("dialog_title"));
    QFont font = titleLabel->font();
    font.setBold(true);
    font.setPointSizeF(font.pointSizeF() * 1.3);
    titleLabel->setFont(font);
    heading->addWidget(titleLabel, 1);
    layout->addLayout(heading);
    auto *content = new QVBoxLayout;
    content->setSpacing(10);
    // The stretch of 1 gives spare height to the content, so the heading and the button row keep
    // their own height when the dialog grows.
    layout->addLayout(content, 1);
    auto *buttons = new QDialogButtonBox(dialog);
    layout->addWidget(buttons);
    const int width = parent ? parent->window()->width() : 480;
    // Keeps the minimum width between 280 and 460, with a margin of 32 against the parent's
    // window. A window 400 wide gives 368, one 1000 wide is capped at 460, and one 300 wide gives
    // 280 rather than 268. Without a parent the assumed 480 gives 448.
    dialog->setMinimumWidth(std::min(460, std::max(280, width - 32)));
    return {dialog, content, buttons, titleLabel};
}

// A question with "cancel" and a filled confirm button; accepted by the confirm button.
ToolDialog makeChoice(QWidget *parent, const QString &name, const QString &title, const QString &text,
                      const QString &confirmName, const QString &confirmLabel, const QColor &confirmColour)
{
    // The title has no icon here, and the dialog counts as an administrator's because adminTool
    // keeps its default of true.
    ToolDialog d = makeToolDialog(parent, name, title);
    if (!text.isEmpty())
        d.content->addWidget(plainLabel(text, d.dialog, name + QStringLiteral("_text")));
    // The names "cancel" and confirmName are also lookup keys: _showBatchApproveInput finds both
    // buttons by name to swap the default. Changing a name here means changing it there too.
    QPushButton *cancel = dialogButton(d.buttons, QStringLiteral("cancel"), l10n(QStringLiteral("cancel"), QStringLiteral("Cancel")),
                                    QDialogButtonBox::RejectRole);
    QPushButton *ok = dialogButton(d.buttons, confirmName, confirmLabel, QDialogButtonBox::AcceptRole);
    paintFilled(ok, confirmColour);
    // Enter answers with the harmless choice.
    cancel->setDefault(true);
    // The buttons are wired to the dialog itself, so the answer a caller waits for is Accepted
    // only through the confirm button or another call to accept().
    QObject::connect(cancel, &QPushButton::clicked, d.dialog, &QDialog::reject);
    QObject::connect(ok, &QPushButton::clicked, d.dialog, &QDialog::accept);
    return d;
}

// One row of a list in a dialog: icon, title over an optional subtitle, an optional
// trailing icon; the whole row is one flat button.
QPushButton *listRow(QWidget *parent, const QString &name, const QString &icon, const QColor &iconColour, const QString &title,
                     const QString &subtitle, bool boldTitle = false, const QColor &titleColour = AppColors::text,
                     const QString &trailingIcon = {})
{
    auto *row = new QPushButton(parent);
    row->setObjectName(name);
    row->setFlat(true);
    row->setCursor(Qt::PointingHandCursor);
    // The button has no text of its own, since the title sits in a child label, so a screen reader
    // needs the title given separately.
    row->setAccessibleName(title);
    setStyleProperty(row, "role", QStringLiteral("list_row"));
    auto *layout = new QHBoxLayout(row);
    layout->setContentsMargins(8, 8, 8, 8);
    layout->setSpacing(12);
    if (!icon.isEmpty())
        layout->addWidget(MaterialIcons::label(icon, iconColour, 24, row), 0, Qt::AlignVCenter);
    auto *texts = new QVBoxLayout;
    texts->setSpacing(2);
    QLabel *titleLabel = plainLabel(title, row, QStringLiteral("row_title"));
    QFont font = titleLabel->font();
    font.setBold(boldTitle);
    titleLabel->setFont(font);
    setTextColour(titleLabel, titleColour);
    texts->addWidget(titleLabel);
    // An empty subtitle gets no label at all, which keeps the row at the height of its title.
    // Otherwise the label is drawn at 0.9 of the font size, so 10 points become 9.
    if (!subtitle.isEmpty()) {
        QLabel *sub = plainLabel(subtitle, row, QStringLiteral("row_subtitle"));
        QFont small = sub->font();
        small.setPointSizeF(small.pointSizeF() * 0.9);
        sub->setFont(small);
        setTextColour(sub, AppColors::grey);
        texts->addWidget(sub);
    }
    layout->addLayout(texts, 1);
    if (!trailingIcon.isEmpty())
        layout->addWidget(MaterialIcons::label(trailingIcon, AppColors::green, 22, row), 0, Qt::AlignVCenter);
    // Labels lie on top of the button and would take the mouse events meant for it. Letting the
    // events through makes a click on the icon or text count as a click on the row. This has to
    // run after the last label was added, because it visits just those that exist now.
    for (QLabel *label : row->findChildren<QLabel *>())
        label->setAttribute(Qt::WA_TransparentForMouseEvents);
    // A button's size hint ignores its child layout; let the layout speak.
    row->setMinimumHeight(layout->sizeHint().height());
    row->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Minimum);
    return row;
}

// Fills an empty place of the screen with one widget; the place shows it from then on.
void fillPlace(QWidget *place, QWidget *widget)
{
    // A widget can hold one layout, so a place must be filled once only. Adding the widget also
    // makes it a child of the place, which then owns it; the panel relies on this because it is
    // created without a parent.
    auto *layout = new QHBoxLayout(place);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->addWidget(widget);
    place->setSizePolicy(QSizePolicy::Preferred, QSizePolicy::Preferred);
}

QWidget *placeOf(ExamScreenContent *screen, const QString &tool)
{
    // The search goes through the whole tree under the screen, so "admin_panel" finds a widget
    // named "slot_admin_panel" at any depth. The result is null when the screen has no such place,
    // and callers test for that and leave the tool out.
    return screen->findChild<QWidget *>(QStringLiteral("slot_") + tool);
}

} // namespace

// The screen is the QObject parent, so this object is destroyed with it, and the guard is in turn
// a child of this object. Neither needs to be deleted by hand.
ExamAdminTools::ExamAdminTools(AppContext &context, ExamScreenContent *screen, QString examId, TimerFactory *timers)
    : QObject(screen)
    , m_context(context)
    , m_screen(screen)
    , m_examId(std::move(examId))
    , m_timers(timers)
    , m_guard(new AdminGuard(context, this))
{
    setObjectName(QStringLiteral("exam_admin_tools"));
    // When the role is lost, open administrator dialogs are closed first and the tools are hidden
    // after that. When it is gained, render() alone is enough to show them.
    connect(m_guard, &AdminGuard::changed, this, [this](bool allowed) {
        if (!allowed)
            AdminGuard::closeDialogs(m_screen, true);
        render();
    });
    m_panelSlot = placeOf(screen, QStringLiteral("admin_panel"));
    // The panel is built even for a user who is not an administrator; render() decides whether it
    // can be seen. That way a later change of role only has to switch visibility.
    if (m_panelSlot)
        fillPlace(m_panelSlot, _buildAdminControlPanel());
    fillTitleBar();
    // Must come last: it reads the places and buttons that the steps above have set up, and gives
    // them their first visible and enabled state.
    render();
}

ExamAdminTools::~ExamAdminTools() = default;

bool ExamAdminTools::isAdmin() const
{
    // Without a screen the answer is no, whatever the guard says.
    return m_screen && m_guard->allowed();
}

// Looked up again on each call instead of being stored, so a caller resuming after a wait gets the
// screen's present controller, or null when there is none.
ExamController *ExamAdminTools::controller() const { return m_screen ? m_screen->controller() : nullptr; }

DatabaseService ExamAdminTools::database() const
{
    // A service provided through the context takes precedence; a default-constructed one is used
    // only when none was provided.
    if (auto provided = m_context.get<DatabaseService>())
        return *provided;
    return DatabaseService();
}

// May be null once the screen is gone; the width calculations for the dialogs allow for that.
QWidget *ExamAdminTools::dialogParent() const { return m_screen.data(); }

void ExamAdminTools::fillTitleBar()
{
    m_logSlot = placeOf(m_screen, QStringLiteral("log_viewer"));
    if (m_logSlot) {
        QToolButton *logs = iconButton(QStringLiteral("log_viewer"), QStringLiteral("bug_report"), Qt::white,
                                       l10n(QStringLiteral("debug_logs"), QStringLiteral("Debug Logs")), m_logSlot);
        // The click only starts the coroutine and returns at once. The label passed to spawn names
        // the task.
        connect(logs, &QAbstractButton::clicked, this, [this] { spawn(_showLogs(), QStringLiteral("ExamScreen logs")); });
        fillPlace(m_logSlot, logs);
    }

    // The model switch exists only with an agent backend, and shows while its flag is on.
    m_models = m_context.get<AgentModels>();
    m_modelSlot = placeOf(m_screen, QStringLiteral("ai_model_switch"));
    // Both the models and the place are needed. Leaving here also skips the subscription below, so
    // the flag stays unset and renderModelSwitch() keeps an existing place hidden.
    if (!m_models || !m_modelSlot)
        return;
    QToolButton *models = iconButton(QStringLiteral("ai_model_switch"), QStringLiteral("swap_horiz"), Qt::white,
                                     QStringLiteral("切換 AI 模型"), m_modelSlot);
    connect(models, &QAbstractButton::clicked, this, [this] { spawn(_showModelSelector(), QStringLiteral("ExamScreen models")); });
    fillPlace(m_modelSlot, models);
    // The source and its subscription are both stored in members, so they last beyond this
    // function and later changes of the flag still reach the handler.
    m_cloudRun = database().enableAdkCloudRunStream();
    m_cloudRunSubscription = m_cloudRun->subscribe(this, [this](const bool &enabled) {
        m_cloudRunEnabled = enabled;
        renderModelSwitch();
    });
}

void ExamAdminTools::renderModelSwitch()
{
    // The flag has no value until the subscription first delivers one, and value_or(false) treats
    // that as off. The switch therefore stays hidden until the flag is known to be on. Being an
    // administrator plays no part here, unlike for the log button and the panel.
    if (m_modelSlot)
        m_modelSlot->setVisible(m_models && m_cloudRunEnabled.value_or(false));
}

QWidget *ExamAdminTools::_buildAdminControlPanel()
{
    // Created without a parent on purpose of the caller: fillPlace() adds it to the place's
    // layout, and that gives it its parent.
    m_panel = new QFrame;
    m_panel->setObjectName(QStringLiteral("admin_control_panel"));
    auto *row = new QHBoxLayout(m_panel);
    row->setContentsMargins(8, 2, 8, 2);
    row->setSpacing(0);

    QLabel *label = plainLabel(l10n(QStringLiteral("admin_tools"), QStringLiteral("Admin Tools")), m_panel, QStringLiteral("admin_tools"));
    label->setWordWrap(false);
    QFont bold = label->font();
    bold.setBold(true);
    label->setFont(bold);
    setTextColour(label, QColor(0x1f, 0x23, 0x28));

    // Builds one icon-only button. The key is used twice, as the object name and as the
    // translation key of the tooltip, and the tooltip also becomes the accessible name because the
    // button shows no text.
    const auto tool = [this](const QString &key, const QString &fallback, const QString &icon, const QColor &colour) {
        auto *button = new QPushButton(MaterialIcons::icon(icon, colour, 22), QString(), m_panel);
        button->setObjectName(key);
        button->setIconSize(QSize(22, 22));
        button->setToolTip(l10n(key, fallback));
        button->setAccessibleName(button->toolTip());
        button->setFlat(true);
        button->setCursor(Qt::PointingHandCursor);
        setStyleProperty(button, "role", QStringLiteral("panel_tool"));
        return button;
    };
    QPushButton *add = tool(QStringLiteral("add_new_question"), QStringLiteral("Add New Question"), QStringLiteral("add"), kBlue);
    m_edit = tool(QStringLiteral("edit_current_question"), QStringLiteral("Edit Current Question"), QStringLiteral("edit"), kBlue);
    m_approval = tool(QStringLiteral("toggle_approval_status"), QStringLiteral("Toggle Approval Status"), QStringLiteral("verified"), AppColors::grey);
    QPushButton *tools = tool(QStringLiteral("admin_approval_tools"), QStringLiteral("Approval Tools"),
                              QStringLiteral("check_circle"), AppColors::green);
    m_sync = tool(QStringLiteral("sync_to_other_dbs"), QStringLiteral("Sync to other databases"), QStringLiteral("cloud_sync"), kIndigo);
    m_delete = tool(QStringLiteral("delete_current_question"), QStringLiteral("Delete Current Question"), QStringLiteral("delete"), AppColors::red);
    setStyleProperty(m_delete, "tone", QStringLiteral("danger"));
    // Only the hosted-Postgres exams can be copied to the other databases.
    if (!m_examId.contains(QLatin1String("supabase"))) {
        // Deleting the button takes it out of the panel, and the null pointer then stands for "no
        // sync for this exam". The loop below, the connection of its click and render() all test
        // for it, so new uses of m_sync need the same test.
        delete m_sync;
        m_sync = nullptr;
    }

    row->addWidget(label);
    for (QPushButton *button : {add, m_edit, m_approval, tools, m_sync, m_delete}) {
        if (!button)
            continue;
        // A stretch before each button spreads the buttons evenly over the free width, with the
        // label at the left edge. A missing sync button is skipped together with its stretch, so
        // it leaves no gap.
        row->addStretch(1);
        row->addWidget(button);
    }

    connect(add, &QPushButton::clicked, this, [this] { spawn(_navigateToQuestionEditor(), QStringLiteral("ExamScreen add question")); });
    // The handlers read m_panelQuestion when the click comes, so they act on the question of the
    // latest render() and not on the one present when the panel was built. The test covers the
    // time when no question is loaded.
    connect(m_edit, &QPushButton::clicked, this, [this] {
        if (m_panelQuestion)
            spawn(_navigateToQuestionEditor(m_panelQuestion), QStringLiteral("ExamScreen edit question"));
    });
    // The one panel button that acts without a dialog: the controller toggles its own current
    // question, so the stored copy is not needed.
    connect(m_approval, &QPushButton::clicked, this, [this] {
        if (ExamController *exam = controller())
            spawn(exam->toggleCurrentQuestionApproval(), QStringLiteral("ExamController.toggleCurrentQuestionApproval"));
    });
    connect(tools, &QPushButton::clicked, this, [this] { spawn(_showAdminToolsDialog(), QStringLiteral("ExamScreen approval tools")); });
    if (m_sync)
        connect(m_sync, &QPushButton::clicked, this, [this] {
            if (m_panelQuestion)
                spawn(_showSyncConfirmDialog(*m_panelQuestion), QStringLiteral("ExamScreen sync question"));
        });
    // Only the id is passed on. The delete dialog uses it to check, after the answer, that the
    // same question is still on screen.
    connect(m_delete, &QPushButton::clicked, this, [this] {
        if (m_panelQuestion)
            spawn(_showDeleteConfirmDialog(m_panelQuestion->id), QStringLiteral("ExamScreen delete question"));
    });
    return m_panel;
}

void ExamAdminTools::render()
{
    const bool admin = isAdmin();
    // The visibility of the three places is settled before the early return below, because it must
    // also be updated when the user is not an administrator.
    if (m_logSlot)
        m_logSlot->setVisible(admin);
    renderModelSwitch();
    if (m_panelSlot)
        m_panelSlot->setVisible(admin);
    ExamController *exam = controller();
    if (!admin || !exam || !m_panel)
        return;
    // Takes a copy of the current question, which the edit, sync and delete handlers use. It is as
    // fresh as the last call to render() made while the user was an administrator, so a change of
    // question has to be followed by another call.
    m_panelQuestion = exam->currentQuestion();
    const bool loaded = m_panelQuestion.has_value();
    // These four act on the question on screen and are disabled without one. Adding a question and
    // the approval tools work on the exam as a whole and stay enabled.
    for (QPushButton *button : {m_edit, m_approval, m_sync, m_delete})
        if (button)
            button->setEnabled(loaded);
    // Testing loaded first keeps the empty optional from being read; with no question the icon
    // shows the grey, unapproved state.
    const bool approved = loaded && m_panelQuestion->isApproved;
    m_approval->setProperty("approved", approved);
    m_approval->setIcon(MaterialIcons::icon(approved ? QStringLiteral("verified") : QStringLiteral("verified_outlined"),
                                            approved ? AppColors::green : AppColors::grey, 22));
}

QCoro::Task<> ExamAdminTools::_showDeleteConfirmDialog(qint64 questionId)
{
    // A coroutine can outlive the object it was started on. The QPointer turns null when this
    // object is destroyed, and the guard after each wait checks it before any member is used
    // again.
    QPointer<ExamAdminTools> self(this);
    ToolDialog d = makeChoice(
        dialogParent(), QStringLiteral("delete_question"), l10n(QStringLiteral("delete_question"), QStringLiteral("Delete Question")),
        l10n(QStringLiteral("confirm_delete_question_msg"), QStringLiteral("Delete question {0}? This cannot be undone."),
             QString::number(questionId)),
        QStringLiteral("delete"), l10n(QStringLiteral("delete"), QStringLiteral("Delete")), AppColors::red);
    const int answer = co_await awaitDialog(d.dialog);
    SIMTRIAL_GUARD(self);
    // Fetched after the wait, since the screen may have changed its controller, or lost it, while
    // the dialog was open.
    QPointer<ExamController> exam(controller());
    if (answer != QDialog::Accepted || !exam)
        co_return;
    // The dialog named a question; another one on screen by now is not deleted.
    if (!exam->currentQuestion() || exam->currentQuestion()->id != questionId) {
        // Example: the dialog asked about question 41 and the screen has moved on to 42. The ids
        // differ, so this message appears and the function ends. Without the check,
        // deleteCurrentQuestion() would remove 42, because it works on whatever is current.
        m_context.showSnackBar(l10n(QStringLiteral("question_changed_not_deleted"),
                                    QStringLiteral("The question on screen changed; nothing was deleted.")),
                               SnackBar::Kind::Error);
        co_return;
    }
    auto removal = exam->deleteCurrentQuestion(database());
    const bool deleted = co_await removal;
    SIMTRIAL_GUARD(self);
    if (deleted)
        m_context.showSnackBar(l10n(QStringLiteral("question_deleted_success"), QStringLiteral("Question deleted")),
                               SnackBar::Kind::Success);
}

// The question is taken by value, so the coroutine keeps its own copy. A render() during the wait
// may replace m_panelQuestion without changing what is copied.
QCoro::Task<> ExamAdminTools::_showSyncConfirmDialog(Question question)
{
    QPointer<ExamAdminTools> self(this);
    // The exam the screen was opened for: the row's own exam id may be another variant.
    const QString examId = m_examId.isEmpty() ? question.examId : m_examId;
    // Any exam other than CCNA 200-301 ends in this branch, which explains why and returns without
    // copying. The sync button may still be present for such an exam, because the panel decides by
    // the text "supabase" in the exam id and not by this test.
    if (!ExamTitleHelper::isCcna200301(examId)) {
        ToolDialog d = makeToolDialog(dialogParent(), QStringLiteral("sync_reason_title"), QString());
        // This dialog shows a large icon with a centred heading under it, so the usual heading row
        // is hidden. The title is passed empty and set on the window afterwards, from where the
        // heading label takes its text.
        d.title->hide();
        d.dialog->setWindowTitle(l10n(QStringLiteral("sync_reason_title"), QStringLiteral("Why can't this be synced?")));
        d.content->addWidget(MaterialIcons::label(QStringLiteral("info"), kIndigo, 36, d.dialog), 0, Qt::AlignHCenter);
        QLabel *title = plainLabel(d.dialog->windowTitle(), d.dialog, QStringLiteral("sync_reason_heading"));
        title->setAlignment(Qt::AlignHCenter);
        d.content->addWidget(title);
        auto *box = new QFrame(d.dialog);
        box->setObjectName(QStringLiteral("sync_reason_box"));
        auto *boxRow = new QHBoxLayout(box);
        boxRow->setContentsMargins(12, 10, 12, 10);
        boxRow->setSpacing(10);
        boxRow->addWidget(MaterialIcons::label(QStringLiteral("folder"), kIndigo, 22, box), 0, Qt::AlignTop);
        QLabel *subject = plainLabel(l10n(QStringLiteral("sync_reason_subject"), QStringLiteral("Subject")) + QStringLiteral(": ")
                                        + ExamTitleHelper::getExamTitle(examId) + QStringLiteral("\n(Supabase B)"),
                                    box, QStringLiteral("sync_reason_subject"));
        setTextColour(subject, QColor(0x1f, 0x23, 0x28));
        boxRow->addWidget(subject, 1);
        d.content->addWidget(box);
        QLabel *description = plainLabel(l10n(QStringLiteral("sync_reason_db_desc"), QStringLiteral("This subject lives only in Supabase B.")),
                                        d.dialog, QStringLiteral("sync_reason_db_desc"));
        d.content->addWidget(description);
        d.content->addWidget(plainLabel(l10n(QStringLiteral("sync_reason_detail"),
                                            QStringLiteral("Only CCNA 200-301 questions are kept in every database.")),
                                       d.dialog, QStringLiteral("sync_reason_detail")));
        QLabel *safety = plainLabel(l10n(QStringLiteral("sync_reason_safety"),
                                        QStringLiteral("Nothing was copied, so no other database was changed.")),
                                   d.dialog, QStringLiteral("sync_reason_safety"));
        QFont small = safety->font();
        small.setItalic(true);
        small.setPointSizeF(small.pointSizeF() * 0.9);
        safety->setFont(small);
        setTextColour(safety, QColor(0x65, 0x6d, 0x76));
        d.content->addWidget(safety);
        QPushButton *close = dialogButton(d.buttons, QStringLiteral("close"), l10n(QStringLiteral("close"), QStringLiteral("Close")),
                                       QDialogButtonBox::AcceptRole);
        close->setDefault(true);
        connect(close, &QPushButton::clicked, d.dialog, &QDialog::accept);
        // No guard is needed after this wait, because nothing of this object is used before
        // returning.
        co_await awaitDialog(d.dialog);
        co_return;
    }

    // The message uses the number the user knows, when there is one. A question with number 12 and
    // id 9041 is called "12"; without a number it is called "9041".
    const QString number = question.questionNumber ? QString::number(*question.questionNumber) : QString::number(question.id);
    ToolDialog d = makeChoice(dialogParent(), QStringLiteral("sync_question"), l10n(QStringLiteral("sync_question"), QStringLiteral("Sync Question")),
                              l10n(QStringLiteral("confirm_sync_question_msg"),
                                   QStringLiteral("Copy question {0} to the other databases?"), number),
                              QStringLiteral("sync"), l10n(QStringLiteral("sync"), QStringLiteral("Sync")), kBlue);
    const int answer = co_await awaitDialog(d.dialog);
    SIMTRIAL_GUARD(self);
    // The permission is asked for again after the dialog, since the role may have changed while it
    // was open and the copy writes to other databases.
    if (answer != QDialog::Accepted || !m_guard->permits(QStringLiteral("copy to the other databases")))
        co_return;
    auto copying = SyncProgressDialog::show(dialogParent(), question, examId, m_context.get<ProvidedUser>(), database(), m_timers);
    co_await copying;
    SIMTRIAL_GUARD(self);
    QPointer<ExamController> exam(controller());
    if (!exam)
        co_return;
    // Brings the question on screen up to date once the progress dialog has finished, using the
    // controller as it is now.
    auto refresh = exam->refreshCurrentQuestion();
    co_await refresh;
}

QCoro::Task<> ExamAdminTools::_showAdminToolsDialog()
{
    QPointer<ExamAdminTools> self(this);
    ToolDialog d = makeToolDialog(dialogParent(), QStringLiteral("admin_approval_tools"),
                                  l10n(QStringLiteral("admin_approval_tools"), QStringLiteral("Approval Tools")));
    // The click handlers below take this pointer by value. It turns null when the dialog deletes
    // itself, so they can test whether it still exists.
    QPointer<QDialog> tools(d.dialog);
    auto *list = new QWidget;
    auto *rows = new QVBoxLayout(list);
    rows->setContentsMargins(0, 0, 0, 0);
    rows->setSpacing(0);
    // Puts a divider before each row but the first, so five rows get four dividers, and returns
    // the row so that its click can be connected below.
    const auto addRow = [&](QPushButton *row) {
        if (rows->count() > 0)
            rows->addWidget(WidgetText::divider(QColor(0xd0, 0xd7, 0xde), list));
        rows->addWidget(row);
        return row;
    };
    QPushButton *approveAll = addRow(listRow(list, QStringLiteral("approve_all_exam_questions"), QStringLiteral("done_all"), AppColors::green,
                                             l10n(QStringLiteral("approve_all_exam_questions"), QStringLiteral("Approve all questions")),
                                             QStringLiteral("將本科目的所有題目狀態設為【已核准】。")));
    QPushButton *disapproveAll = addRow(listRow(list, QStringLiteral("disapprove_all"), QStringLiteral("close"), AppColors::orange,
                                                l10n(QStringLiteral("disapprove_all"), QStringLiteral("Disapprove all")),
                                                l10n(QStringLiteral("set_isapproved_false"), QStringLiteral("Set every question to not approved"))));
    QPushButton *batch = addRow(listRow(list, QStringLiteral("batch_approve_questions"), QStringLiteral("check"), kBlue,
                                        l10n(QStringLiteral("batch_approve_questions"), QStringLiteral("Batch approve questions")),
                                        l10n(QStringLiteral("enter_range"), QStringLiteral("Enter question numbers or ranges"))));
    QPushButton *deleteAll = addRow(listRow(list, QStringLiteral("delete_all_exam_questions"), QStringLiteral("delete_forever"), AppColors::red,
                                            l10n(QStringLiteral("delete_all_exam_questions"), QStringLiteral("Delete all questions of this exam")),
                                            QStringLiteral("⚠️ 永久刪除此科目在資料庫中的所有考題"), true, AppColors::red));
    QPushButton *crashTest = addRow(listRow(list, QStringLiteral("crash_report_test"), QStringLiteral("bug_report"), kRedAccent,
                                            QStringLiteral("觸發測試錯誤 (啟用 Crashlytics)"),
                                            QStringLiteral("傳送首筆測試錯誤至 Firebase，用以自動開通 Crashlytics 儀表板")));
    auto *scroll = new QScrollArea(d.dialog);
    scroll->setFrameShape(QFrame::NoFrame);
    scroll->setWidgetResizable(true);
    scroll->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    scroll->setWidget(list);
    // The list is shown in full up to a height of 420 and scrolls beyond that: a list 300 high
    // gives 304, one 600 high gives 420. The 4 extra pixels leave a little room around the list.
    scroll->setMinimumHeight(std::min(list->sizeHint().height() + 4, 420));
    d.content->addWidget(scroll);
    QPushButton *close = dialogButton(d.buttons, QStringLiteral("close"), l10n(QStringLiteral("close"), QStringLiteral("Close")),
                                   QDialogButtonBox::RejectRole);
    connect(close, &QPushButton::clicked, d.dialog, &QDialog::reject);

    // The tools dialog stays open under the confirmation for these two, so that cancelling returns
    // to the list. The batch and delete-all rows below close it first and open their own dialog
    // over the screen.
    connect(approveAll, &QPushButton::clicked, this,
            [this, tools] { spawn(setAllApproval(tools, true), QStringLiteral("ExamScreen approve all")); });
    connect(disapproveAll, &QPushButton::clicked, this,
            [this, tools] { spawn(setAllApproval(tools, false), QStringLiteral("ExamScreen disapprove all")); });
    connect(batch, &QPushButton::clicked, this, [this, tools] {
        if (tools)
            tools->accept();
        spawn(_showBatchApproveInput(), QStringLiteral("ExamScreen batch approve"));
    });
    connect(deleteAll, &QPushButton::clicked, this, [this, tools] {
        if (tools)
            tools->accept();
        spawn(_showDeleteAllExamQuestionsDialog(), QStringLiteral("ExamScreen delete all"));
    });
    connect(crashTest, &QPushButton::clicked, this, [this, tools] { triggerCrashReportTest(tools); });

    co_await awaitDialog(d.dialog);
}

QCoro::Task<> ExamAdminTools::setAllApproval(QPointer<QDialog> tools, bool approved)
{
    QPointer<ExamAdminTools> self(this);
    // The key names the dialog as well as its translated title, so approving and disapproving give
    // two dialogs with different names.
    const QString key = approved ? QStringLiteral("confirm_global_approve") : QStringLiteral("confirm_global_disapprove");
    const QString title = approved ? l10n(key, QStringLiteral("Approve everything?")) : l10n(key, QStringLiteral("Disapprove everything?"));
    const QString text = approved
        ? l10n(QStringLiteral("approve_all_warning"), QStringLiteral("Every question of this exam will be approved."))
        : l10n(QStringLiteral("unapprove_all_warning"), QStringLiteral("Every question of this exam will be set to not approved."));
    // The confirmation opens over the tools dialog while that exists, and over the screen
    // otherwise.
    QWidget *parent = tools ? static_cast<QWidget *>(tools.data()) : dialogParent();
    ToolDialog d = makeChoice(parent, key, title, text, QStringLiteral("do_it"), l10n(QStringLiteral("do_it"), QStringLiteral("Do it")),
                              approved ? AppColors::green : AppColors::orange);
    const int answer = co_await awaitDialog(d.dialog);
    SIMTRIAL_GUARD(self);
    // Only from an open tools dialog: it may have been closed meanwhile.
    if (answer != QDialog::Accepted || !tools || !tools->isVisible())
        co_return;
    // Closed before the work starts, so the exam screen is in view while the controller updates
    // the questions.
    tools->accept();
    QPointer<ExamController> exam(controller());
    if (!exam)
        co_return;
    bool done = false;
    if (approved) {
        auto approving = exam->approveAllQuestions();
        done = co_await approving;
    } else {
        auto disapproving = exam->disapproveAllQuestions();
        done = co_await disapproving;
    }
    SIMTRIAL_GUARD(self);
    // When the controller reports that it was not done, no success message is shown.
    if (!done)
        co_return;
    SnackBar *bar = m_context.showSnackBar(approved ? QStringLiteral("已成功核准本科目的所有題目！")
                                                    : QStringLiteral("已成功取消核准本科目的所有題目！"),
                                           SnackBar::Kind::Success, kToolSnackDuration);
    // The colour matches the confirm button that was pressed. The snack bar pointer can be null,
    // hence the test.
    if (bar)
        bar->setBackground(approved ? AppColors::green : AppColors::orange);
}

void ExamAdminTools::triggerCrashReportTest(QDialog *tools)
{
    if (tools)
        tools->accept();
    // The error is really thrown and caught, because std::current_exception() has something to
    // return only while an exception is being handled. The description is therefore made inside
    // the handler, before the reporting task is started.
    try {
        throw StateError(crashTestMessage);
    } catch (const StateError &) {
        // No stack trace exists for a C++ exception; the place it came from stands in.
        spawn(ErrorReportService::reportExceptionSilently(SilentReport::describe(std::current_exception()),
                                                          QStringLiteral("in ExamAdminTools._showAdminToolsDialog"),
                                                          crashTestContext),
              QStringLiteral("ErrorReportService.reportExceptionSilently"));
    }
    m_context.showSnackBar(QStringLiteral("已成功發送測試錯誤！請稍候 1-2 分鐘再重新整理 Firebase 控制台。"), SnackBar::Kind::Success,
                           kToolSnackDuration);
}

QCoro::Task<> ExamAdminTools::_showBatchApproveInput()
{
    QPointer<ExamAdminTools> self(this);
    ToolDialog d = makeChoice(dialogParent(), QStringLiteral("batch_approve"), l10n(QStringLiteral("batch_approve"), QStringLiteral("Batch Approve")),
                              l10n(QStringLiteral("enter_question_numbers"), QStringLiteral("Enter the question numbers to approve:")),
                              QStringLiteral("approve"), l10n(QStringLiteral("approve"), QStringLiteral("Approve")), kBlue);
    // Created after makeChoice(), so the field comes below the explanatory text in the content
    // layout.
    auto *field = new QLineEdit(d.dialog);
    field->setObjectName(QStringLiteral("batch_approve_input"));
    field->setPlaceholderText(QStringLiteral("e.g. 1,3,10-20"));
    d.content->addWidget(field);
    // Typing then Enter approves.
    d.dialog->findChild<QPushButton *>(QStringLiteral("cancel"))->setDefault(false);
    // Reverses the rule of makeChoice(), where Enter cancels. Only one button should be the
    // default, so "cancel" gives it up first.
    d.dialog->findChild<QPushButton *>(QStringLiteral("approve"))->setDefault(true);
    field->setFocus();
    // The text comes back as the value of the wait, so the field, a child of the dialog, is not
    // touched after the dialog has closed. No value means there is no answer to act on, and the
    // function ends without approving anything.
    auto asking = awaitDialogChoice(d.dialog, [field] { return field->text(); });
    const std::optional<QString> text = co_await asking;
    SIMTRIAL_GUARD(self);
    QPointer<ExamController> exam(controller());
    if (!text || !exam)
        co_return;
    // Started without waiting: the controller's loading state shows the progress.
    spawn(exam->approveQuestionsByInput(*text), QStringLiteral("ExamController.approveQuestionsByInput"));
}

QCoro::Task<> ExamAdminTools::_showDeleteAllExamQuestionsDialog()
{
    QPointer<ExamAdminTools> self(this);
    QPointer<ExamController> exam(controller());
    // Used for the message only. With no controller the dialog shows 0, and the check after the
    // answer stops the deletion.
    const int count = exam ? exam->totalQuestions() : 0;
    ToolDialog d = makeChoice(dialogParent(), QStringLiteral("confirm_delete_all_exam_questions_title"),
                              l10n(QStringLiteral("confirm_delete_all_exam_questions_title"), QStringLiteral("Delete ALL questions?")),
                              l10n(QStringLiteral("confirm_delete_all_exam_questions_msg"),
                                   QStringLiteral("Every question of this exam will be deleted from its database. This cannot be undone.")),
                              QStringLiteral("delete"), l10n(QStringLiteral("delete"), QStringLiteral("Delete")), AppColors::red);
    setTextColour(d.title, AppColors::red);
    auto *box = new QFrame(d.dialog);
    box->setObjectName(QStringLiteral("delete_all_box"));
    auto *boxRow = new QHBoxLayout(box);
    boxRow->setContentsMargins(12, 10, 12, 10);
    boxRow->setSpacing(10);
    boxRow->addWidget(MaterialIcons::label(QStringLiteral("warning"), AppColors::red, 24, box), 0, Qt::AlignTop);
    // Shows the exam id and the number of questions as they were when the dialog opened, so the
    // administrator can see what is about to be deleted.
    QLabel *target = plainLabel(QStringLiteral("目標科目: ") + m_examId + QStringLiteral("\n目前題數: ") + QString::number(count)
                                   + QStringLiteral(" 題"),
                               box, QStringLiteral("delete_all_target"));
    boxRow->addWidget(target, 1);
    d.content->addWidget(box);
    const int answer = co_await awaitDialog(d.dialog);
    SIMTRIAL_GUARD(self);
    // Read again after the wait: the controller found before the dialog served only for the count
    // and may have been replaced since.
    exam = controller();
    if (answer != QDialog::Accepted || !exam)
        co_return;
    auto removal = exam->deleteAllQuestionsForCurrentExam();
    const bool deleted = co_await removal;
    SIMTRIAL_GUARD(self);
    // On failure the function stops here, so the screen stays open and no success message appears.
    if (!deleted)
        co_return;
    m_context.showSnackBar(l10n(QStringLiteral("delete_all_exam_questions_success"), QStringLiteral("All questions of this exam were deleted")),
                           SnackBar::Kind::Error);
    // The exam has no questions left to show, so the screen is left once the message has been
    // handed to the context. The test is needed because the screen may already be gone.
    if (m_screen)
        m_screen->leave();
}

// An empty question, as the add button leaves it, opens the editor for a new one; the edit button
// passes the question to change. It is taken by value and moved on into the editor.
QCoro::Task<> ExamAdminTools::_navigateToQuestionEditor(std::optional<Question> question)
{
    QPointer<ExamAdminTools> self(this);
    PageNavigator *navigator = m_context.navigator();
    // The permission is checked before the editor is created, so a refused request builds nothing.
    if (!navigator || !m_guard->permits(QStringLiteral("question editor")))
        co_return;
    auto editing = navigator->pushForResultAs<Question>(new QuestionEditorScreen(m_context, std::move(question), m_examId));
    const std::optional<Question> saved = co_await editing;
    SIMTRIAL_GUARD(self);
    QPointer<ExamController> exam(controller());
    if (!exam)
        co_return;
    // Without a saved question, only the one on screen is refreshed. After a save the whole exam
    // is reloaded with the saved question's id, because a new question changes the list itself.
    if (!saved) {
        auto refresh = exam->refreshCurrentQuestion();
        co_await refresh;
        co_return;
    }
    auto reload = exam->reloadExam(saved->id);
    co_await reload;
}

QCoro::Task<> ExamAdminTools::_showLogs()
{
    // Read once, so the text shown and the text copied are the same even if more is logged while
    // the dialog is open.
    const QString logs = LogService::getLogs();
    ToolDialog d = makeToolDialog(dialogParent(), QStringLiteral("debug_logs"), l10n(QStringLiteral("debug_logs"), QStringLiteral("Debug Logs")),
                                  QStringLiteral("bug_report"), AppColors::red);
    auto *text = new QPlainTextEdit(d.dialog);
    text->setObjectName(QStringLiteral("debug_logs_text"));
    text->setReadOnly(true);
    text->setTextInteractionFlags(Qt::TextSelectableByMouse | Qt::TextSelectableByKeyboard);
    text->setPlainText(logs);
    text->setFixedHeight(300);
    text->setLineWrapMode(QPlainTextEdit::WidgetWidth);
    d.content->addWidget(text);
    QPushButton *clear = dialogButton(d.buttons, QStringLiteral("clear"), l10n(QStringLiteral("clear"), QStringLiteral("Clear")),
                                   QDialogButtonBox::DestructiveRole);
    QPushButton *copy = dialogButton(d.buttons, QStringLiteral("copy"), l10n(QStringLiteral("copy"), QStringLiteral("Copy")),
                                  QDialogButtonBox::ActionRole);
    copy->setDefault(true);
    QDialog *dialog = d.dialog;
    // Closes the dialog after clearing, since the text on display would no longer match the log.
    // The copy button, by contrast, leaves it open.
    connect(clear, &QPushButton::clicked, dialog, [dialog] {
        LogService::clear();
        dialog->accept();
    });
    connect(copy, &QPushButton::clicked, this, [this, logs] {
        QGuiApplication::clipboard()->setText(logs);
        m_context.showSnackBar(l10n(QStringLiteral("logs_copied_short"), QStringLiteral("Logs copied")));
    });
    // Replaces the minimum set by makeToolDialog() with a wider limit, as log lines are long. A
    // window 500 wide gives 468, one 1000 wide gives 640, and without a parent it is 640.
    dialog->setMinimumWidth(std::min(640, std::max(280, dialogParent() ? dialogParent()->window()->width() - 32 : 640)));
    co_await awaitDialog(dialog);
}

QCoro::Task<> ExamAdminTools::_showModelSelector()
{
    QPointer<ExamAdminTools> self(this);
    // A shared pointer of its own keeps the models alive through the waits below, whatever happens
    // to the member.
    const std::shared_ptr<AgentModels> models = m_models;
    if (!models)
        co_return;
    // Models are fetched only while the list is empty, so later openings show the list already
    // held without waiting.
    if (models->agentModels().isEmpty()) {
        m_context.showSnackBar(QStringLiteral("載入模型中..."), SnackBar::Kind::Info, kToolSnackDuration);
        auto fetching = models->fetchAvailableModels();
        co_await fetching;
        SIMTRIAL_GUARD(self);
    }
    const QList<Json> list = models->agentModels();
    // Still empty after the fetch means there is nothing to choose from, so a message takes the
    // place of an empty dialog.
    if (list.isEmpty()) {
        m_context.showSnackBar(QStringLiteral("⚠️ 無法取得可用模型 (請確認網路或 ADK 服務)"), SnackBar::Kind::Error, kToolSnackDuration);
        co_return;
    }

    ToolDialog d = makeToolDialog(dialogParent(), QStringLiteral("model_selector"), QStringLiteral("選擇 AI 模型 (ADK 2.0)"), {},
                                  AppColors::text, false);
    auto *rowsWidget = new QWidget;
    auto *rows = new QVBoxLayout(rowsWidget);
    rows->setContentsMargins(0, 0, 0, 0);
    rows->setSpacing(2);
    const QString selected = models->selectedModel();
    QPointer<QDialog> dialog(d.dialog);
    for (const Json &model : list) {
        // Entries that are not objects, or have no usable id, are skipped and the rest are still
        // listed. The order matters: the type is tested first, then whether the key exists, and
        // only then is it read, because a missing key cannot be added to a const value. The
        // description below is read the same way, and left empty when absent.
        if (!model.is_object() || !model.contains("id") || model["id"].is_null())
            continue;
        const QString id = textOf(model["id"]);
        const QString description =
            model.contains("description") && !model["description"].is_null() ? textOf(model["description"]) : QString();
        if (id.isEmpty())
            continue;
        // The model in use is marked twice, by a bold title and by a check at the end of the row.
        const bool current = id == selected;
        QPushButton *row = listRow(rowsWidget, QStringLiteral("model_") + id, QString(), AppColors::text, id, description, current, AppColors::text,
                                   current ? QStringLiteral("check") : QString());
        rows->addWidget(row);
        // The handler holds its own copies of the shared pointer and the id, since the loop's
        // variables are gone by the time of the click. The choice is stored before the dialog
        // closes, and the dialog pointer is tested because the dialog deletes itself.
        connect(row, &QPushButton::clicked, this, [this, models, id, dialog] {
            models->setSelectedModel(id);
            if (dialog)
                dialog->accept();
            m_context.showSnackBar(QStringLiteral("已切換至 ") + id + QStringLiteral(" 模型"));
            render();
        });
    }
    // Keeps a short list at the top instead of spreading the rows over the height of the scroll
    // area.
    rows->addStretch();
    auto *scroll = new QScrollArea(d.dialog);
    scroll->setFrameShape(QFrame::NoFrame);
    scroll->setWidgetResizable(true);
    scroll->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    scroll->setWidget(rowsWidget);
    // The same rule as in the approval tools with a lower limit: rows 200 high give 204, and
    // anything above 356 is held at 360 and scrolls.
    scroll->setMinimumHeight(std::min(rowsWidget->sizeHint().height() + 4, 360));
    d.content->addWidget(scroll);
    QPushButton *close = dialogButton(d.buttons, QStringLiteral("close"), QStringLiteral("關閉"), QDialogButtonBox::RejectRole);
    connect(close, &QPushButton::clicked, d.dialog, &QDialog::reject);
    co_await awaitDialog(d.dialog);
}
