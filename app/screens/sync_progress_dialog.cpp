/*
 * Runs one question through a fixed list of target databases and draws one row per target. The
 * constructor settles the targets and creates an empty row holder for each, the first show event
 * starts the copy loop, and the loop changes one task at a time and calls `render()` after each
 * change. Tasks and row holders share their index, so neither list may be reordered alone. Because
 * the loop is a coroutine that can outlive the dialog, it keeps what it needs in local copies and
 * checks that the dialog exists and is still open after each wait before it touches a member.
 */
#include "screens/sync_progress_dialog.h"
#include "core/ui/app_colors.h"
#include "core/ui/widget_kit.h"
#include "core/ui/l10n.h"

#include "core/async.h"
#include "core/console.h"
#include "core/errors.h"
#include "core/localization.h"
#include "core/redaction.h"
#include "core/silent_report.h"
#include "core/ui/dialogs.h"
#include "core/ui/material_icons.h"
#include "services/admin_guard.h"
#include "utils/exam_title_helper.h"

#include <QDialogButtonBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QProgressBar>
#include <QPushButton>
#include <QTimer>
#include <QVBoxLayout>
#include <algorithm>

namespace {

// What a row shows for one state. The icon stays empty while a copy runs, because `render()` draws
// a moving bar there instead.
struct StateLook {
    QString label;
    QColor color;
    QString icon;
};

// The labels are looked up at each call, so a row drawn later uses the language in force at that
// moment.
StateLook lookOf(SyncProgressDialog::SyncState state)
{
    using S = SyncProgressDialog::SyncState;
    switch (state) {
    case S::pending:
        return {l10n(QStringLiteral("sync_status_pending"), QStringLiteral("Waiting")), QColor(0x75, 0x75, 0x75), QStringLiteral("schedule")};
    case S::syncing:
        return {l10n(QStringLiteral("sync_status_syncing"), QStringLiteral("Copying...")), QColor(0x15, 0x65, 0xc0), QString()};
    case S::success:
        return {l10n(QStringLiteral("sync_status_success"), QStringLiteral("Done")), QColor(0x2e, 0x7d, 0x32), QStringLiteral("check_circle")};
    case S::failed:
        return {l10n(QStringLiteral("sync_status_failed"), QStringLiteral("Failed")), QColor(0xc6, 0x28, 0x28), QStringLiteral("error")};
    case S::notSupported:
        return {l10n(QStringLiteral("sync_status_not_supported"), QStringLiteral("Not supported")), QColor(0xef, 0x6c, 0x00), QStringLiteral("block")};
    }
    // Reached only by a value outside the enumerators; the switch has no default, so the compiler
    // can warn when a new state lacks its case.
    return {};
}

// The service is held by the call, so a save that outlives its time limit (and the
// loop that started it) still has its gateway.
QCoro::Task<std::optional<Question>> heldGet(std::shared_ptr<DatabaseService> database, QString key, QString examId)
{
    co_return co_await database->getQuestion(std::move(key), std::move(examId));
}

// Everything is taken by value, so the coroutine frame owns the question and the service until the
// save ends, even after `withTimeout` has given up waiting.
QCoro::Task<void> heldSave(std::shared_ptr<DatabaseService> database, QString examId, Question question)
{
    co_await database->saveQuestionTo(std::move(examId), std::move(question));
}

} // namespace

// `m_examId` falls back to the exam id inside `m_question`, not inside the parameter, which has
// been moved from by then. This relies on `m_question` being declared before `m_examId` in the
// class.
SyncProgressDialog::SyncProgressDialog(Question question, QString examId, std::shared_ptr<ProvidedUser> user,
                                       DatabaseService database, TimerFactory *timers, QWidget *parent)
    : QDialog(parent), m_question(std::move(question)), m_examId(examId.isEmpty() ? m_question.examId : std::move(examId)),
      m_guard(new AdminGuard(std::move(user), this)), m_database(std::move(database)), m_timers(timers)
{
    setObjectName(QStringLiteral("sync_progress_dialog"));
    setModal(true);
    AdminGuard::markAdminDialog(this);
    // Losing the right while the dialog is open rejects it; that passes through `done()`, which
    // sets the flag the copy loop tests.
    connect(m_guard, &AdminGuard::changed, this, [this](bool allowed) {
        if (!allowed)
            reject();
    });
    _is200301 = ExamTitleHelper::isCcna200301(m_examId);
    // The list keeps its length from here on. The loop below makes one holder per task, and later
    // steps change only a task's state and error.
    _tasks = targetsFor(m_examId);

    setWindowTitle(l10n(QStringLiteral("sync_progress_title"), QStringLiteral("Copying to the other databases")));
    setMinimumWidth(400);
    auto *layout = new QVBoxLayout(this);
    layout->setContentsMargins(20, 18, 20, 14);
    layout->setSpacing(12);
    auto *title = new QLabel(l10n(QStringLiteral("sync_progress_title"), QStringLiteral("Copying to the other databases")), this);
    title->setObjectName(QStringLiteral("sync_progress_title"));
    title->setTextFormat(Qt::PlainText);
    title->setWordWrap(true);
    QFont font = title->font();
    font.setBold(true);
    font.setPointSizeF(font.pointSizeF() * 1.2);
    title->setFont(font);
    layout->addWidget(title);

    // At most five rows and a notice: the column fits without scrolling.
    auto *content = new QWidget(this);
    m_rows = new QVBoxLayout(content);
    m_rows->setContentsMargins(0, 0, 0, 0);
    m_rows->setSpacing(10);
    // For these exams `targetsFor()` returns one writable target and four unsupported ones, and
    // the notice says why.
    if (!_is200301) {
        auto *notice = new QFrame(content);
        notice->setObjectName(QStringLiteral("sync_supabase_b_notice"));
        auto *row = new QHBoxLayout(notice);
        row->setContentsMargins(10, 8, 10, 8);
        row->addWidget(MaterialIcons::label(QStringLiteral("info"), QColor(0x15, 0x65, 0xc0), 20, notice), 0, Qt::AlignTop);
        auto *text = new QLabel(l10n(QStringLiteral("sync_supabase_b_notice"), QStringLiteral("This exam lives only in Supabase (B); the other databases hold the CCNA 200-301 bank alone.")), notice);
        text->setTextFormat(Qt::PlainText);
        text->setWordWrap(true);
        setTextColour(text, AppColors::darkBlue);
        row->addWidget(text, 1);
        m_rows->addWidget(notice);
    }
    for (int i = 0; i < _tasks.size(); ++i) {
        auto *row = new QWidget(content);
        row->setObjectName(QStringLiteral("sync_task_%1").arg(i));
        // The holder's layout is made once and stays; `render()` only swaps the single widget
        // inside it.
        auto *rowLayout = new QVBoxLayout(row);
        rowLayout->setContentsMargins(0, 0, 0, 0);
        m_rows->addWidget(row);
        m_rowWidgets.append(row);
    }
    layout->addWidget(content, 1);

    auto *buttons = new QDialogButtonBox(this);
    m_close = buttons->addButton(l10n(QStringLiteral("close"), QStringLiteral("Close")), QDialogButtonBox::AcceptRole);
    m_close->setObjectName(QStringLiteral("close"));
    connect(m_close, &QPushButton::clicked, this, &QDialog::accept);
    layout->addWidget(buttons);
    // Draws the waiting rows and hides the close button, since `m_finished` is still false.
    render();
}

SyncProgressDialog::~SyncProgressDialog() = default;

QCoro::Task<> SyncProgressDialog::show(QWidget *parent, Question question, QString examId, std::shared_ptr<ProvidedUser> user,
                                       DatabaseService database, TimerFactory *timers)
{
    auto *dialog = new SyncProgressDialog(std::move(question), std::move(examId), std::move(user), std::move(database),
                                          timers, parent);
    // Nobody keeps the pointer after this function, so the dialog deletes itself when it closes.
    dialog->setAttribute(Qt::WA_DeleteOnClose);
    co_await awaitDialog(dialog);
}

// The CCNA 200-301 exam gets the four main targets, all to be copied. Any other exam gets itself
// first, then the same four marked as skipped, which makes five rows with one copy.
QList<SyncProgressDialog::Task> SyncProgressDialog::targetsFor(const QString &examId)
{
    const QList<Task> main{
        {QStringLiteral("cisco-200-301"), QStringLiteral("Firebase Realtime Database")},
        {QStringLiteral("mongodb-cisco-200-301"), QStringLiteral("MongoDB API")},
        {QStringLiteral("mongodb-powersync-cisco-200-301"), QStringLiteral("PowerSync Database")},
        {QStringLiteral("supabase-cisco-200-301"), QStringLiteral("Supabase Database (A)")},
    };
    if (ExamTitleHelper::isCcna200301(examId))
        return main;
    // Takes the part of the title before the first colon: "ABC: Some title" gives "ABC". A title
    // without a colon is used whole.
    const QString code = ExamTitleHelper::getExamTitle(examId).section(QLatin1Char(':'), 0, 0).trimmed();
    QList<Task> tasks{{examId, QStringLiteral("Supabase (B) [") + code + QLatin1Char(']')}};
    for (Task task : main) {
        task.state = SyncState::notSupported;
        task.skip = true;
        task.error = l10n(QStringLiteral("sync_status_not_supported"), QStringLiteral("Not supported"));
        tasks.append(task);
    }
    return tasks;
}

// Checks run from the most specific to the general: the timeout by its type, then known phrases,
// then the cleaned text. The seconds in the timeout text are written by hand and must follow
// `kStepLimit`.
QString SyncProgressDialog::_formatError(std::exception_ptr error)
{
    try {
        std::rethrow_exception(error);
    } catch (const TimeoutError &) {
        return QStringLiteral("Timeout (40s limit reached)");
    } catch (...) {
    }
    // Secrets are masked before anything else, so every text returned below comes from the masked
    // string.
    QString text = redactSecrets(SilentReport::describe(error));
    if (text.contains(QLatin1String("network-request-failed")))
        return QStringLiteral("Network auth error / request failed");
    if (text.contains(QLatin1String("Database is null")))
        return QStringLiteral("Database instance is null/offline");
    // Cuts the first such prefix: "Exception: no route" becomes "no route". The next test then
    // drops one bare "Exception" if the text still holds it.
    if (const qsizetype at = text.indexOf(QLatin1String("Exception: ")); at >= 0)
        text.remove(at, 11);
    if (const qsizetype at = text.indexOf(QLatin1String("Exception")); at >= 0)
        text.remove(at, 9);
    return text;
}

// Accept, reject and the window's own close control all end here. The flag is set before the base
// call, so code that reacts to the closing already sees it. It is needed besides the pointer
// check, because a closed dialog is deleted later, not at once.
void SyncProgressDialog::done(int result)
{
    m_closed = true;
    QDialog::done(result);
}

void SyncProgressDialog::showEvent(QShowEvent *event)
{
    QDialog::showEvent(event);
    // A widget can get several show events, for instance when it is hidden and shown again; the
    // copy must start only once.
    if (m_started)
        return;
    m_started = true;
    // After the first frame.
    QTimer::singleShot(0, this, [this] { spawn(_startSync(), QStringLiteral("SyncProgressDialog")); });
}

// After the wait only locals are used, so the dialog may be destroyed while the lookup is still
// running. The caller checks for that itself.
QCoro::Task<std::optional<Question>> SyncProgressDialog::lookUp(QString key, QString examId)
{
    auto database = std::make_shared<DatabaseService>(m_database);
    TimerFactory *timers = m_timers;
    std::optional<Question> found;
    try {
        found = co_await withTimeout(heldGet(database, std::move(key), std::move(examId)), kStepLimit, timers);
    } catch (...) {
        // A failed or late lookup counts as not found.
        found.reset();
    }
    co_return found;
}

// Handles the targets strictly in turn: mark as syncing, look up an existing row, ask for the
// right, save, record the outcome. A failed target does not stop the ones after it.
QCoro::Task<> SyncProgressDialog::_startSync()
{
    QPointer self(this);
    const Question question = m_question;
    auto database = std::make_shared<DatabaseService>(m_database);
    TimerFactory *timers = m_timers;
    for (int i = 0; i < _tasks.size(); ++i) {
        // Unsupported targets keep the state and text they got in `targetsFor()`.
        if (_tasks[i].skip)
            continue;
        if (closed())
            co_return;
        _tasks[i].state = SyncState::syncing;
        render();
        // Copied out of the list because both are used after waits, and the failure log below runs
        // before the check that the dialog still exists.
        const QString target = _tasks[i].id;
        const QString name = _tasks[i].name;

        std::optional<Question> found;
        // A question without a number cannot be looked up and goes out under its own id.
        if (question.questionNumber) {
            const QString number = QString::number(*question.questionNumber);
            // Two key forms are tried, number 12 first as "q12" and then as "12". The second
            // lookup runs only if the first found nothing, so a target can cost two time limits
            // before its save begins.
            found = co_await lookUp(QStringLiteral("q") + number, target);
            SIMTRIAL_GUARD(self);
            if (!found) {
                found = co_await lookUp(number, target);
                SIMTRIAL_GUARD(self);
            }
        }
        if (closed())
            co_return;

        // Asked at the write: a demotion during the lookups stops the copies left.
        if (!m_guard->permits(QStringLiteral("copy to ") + name)) {
            reject();
            co_return;
        }
        // A fresh copy per target, so an id or exam id taken over from one target never reaches
        // the next.
        Question copy = question;
        // The existing row's id wins, so the copy goes out under the id the target already uses.
        // With id 7 and number 12, a row found with id 305 gives 305, no row gives 12, and a
        // question without a number keeps 7.
        copy.id = found ? found->id : question.questionNumber.value_or(question.id);
        // Into the screen's own exam the row keeps its exam id; elsewhere it takes the target's.
        if (target != m_examId)
            copy.examId = target;
        // The error is kept past the catch so that it is logged from locals first, even if the
        // dialog has gone; only then are the row and its text updated.
        std::exception_ptr failure;
        try {
            co_await withTimeout(heldSave(database, target, std::move(copy)), kStepLimit, timers);
        } catch (...) {
            failure = std::current_exception();
        }
        if (failure)
            Console::print(QStringLiteral("Failed to sync to ") + name + QStringLiteral(": ") +
                           redactSecrets(SilentReport::describe(failure)));
        SIMTRIAL_GUARD(self);
        if (closed())
            co_return;
        if (failure) {
            _tasks[i].state = SyncState::failed;
            _tasks[i].error = _formatError(failure);
        } else {
            _tasks[i].state = SyncState::success;
        }
        render();
    }
    // Set only after a full pass; each early return leaves it false. This last `render()` brings
    // up the close button.
    m_finished = true;
    render();
}

// Draws all rows from `_tasks` on every call, so a state change needs no update code of its own.
// It also sets the close button and the window height, and signals last, when the widgets already
// match the tasks.
void SyncProgressDialog::render()
{
    for (int i = 0; i < _tasks.size() && i < m_rowWidgets.size(); ++i) {
        QWidget *holder = m_rowWidgets[i];
        // Rebuilt whole: a layout replaced on a shown widget would leave its children hidden.
        qDeleteAll(holder->findChildren<QWidget *>(QString(), Qt::FindDirectChildrenOnly));
        auto *row = new QWidget(holder);
        const Task &task = _tasks[i];
        const StateLook look = lookOf(task.state);
        auto *line = new QHBoxLayout(row);
        line->setContentsMargins(0, 0, 0, 0);
        line->setSpacing(10);
        QWidget *mark = nullptr;
        if (task.state == SyncState::syncing) {
            auto *spinner = new QProgressBar(row);
            // An empty range makes the bar a busy indicator without a percentage.
            spinner->setRange(0, 0);
            spinner->setTextVisible(false);
            spinner->setFixedSize(20, 8);
            mark = spinner;
        } else {
            mark = MaterialIcons::label(look.icon, look.color, 20, row);
        }
        mark->setObjectName(QStringLiteral("sync_task_mark"));
        mark->setProperty("state", int(task.state));
        line->addWidget(mark, 0, Qt::AlignTop | Qt::AlignHCenter);
        auto *column = new QVBoxLayout;
        column->setSpacing(2);
        auto *name = new QLabel(task.name, row);
        name->setObjectName(QStringLiteral("sync_task_name"));
        name->setTextFormat(Qt::PlainText);
        QFont bold = name->font();
        bold.setBold(true);
        name->setFont(bold);
        column->addWidget(name);
        auto *state = new QLabel(look.label, row);
        state->setObjectName(QStringLiteral("sync_task_state"));
        state->setTextFormat(Qt::PlainText);
        setTextColour(state, look.color);
        column->addWidget(state);
        if ((task.state == SyncState::failed || task.state == SyncState::notSupported) && task.error) {
            auto *error = new QLabel(*task.error, row);
            error->setObjectName(QStringLiteral("sync_task_error"));
            error->setTextFormat(Qt::PlainText);
            error->setWordWrap(true);
            if (task.state == SyncState::notSupported)
                setStyleProperty(error, "tone", QStringLiteral("warning"));
            column->addWidget(error);
        }
        line->addLayout(column, 1);
        // A child added to a visible widget starts hidden, and hidden widgets count for nothing in
        // a layout's size hint. Hence the explicit show before the height is compared below.
        holder->layout()->addWidget(row);
        row->show();
    }
    m_close->setVisible(m_finished);
    // Error lines make rows taller.
    if (isVisible() && sizeHint().height() > height())
        resize(width(), std::min(sizeHint().height(), 640));
    Q_EMIT progressed();
}
