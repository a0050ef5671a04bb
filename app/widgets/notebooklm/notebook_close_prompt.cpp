#include "widgets/notebooklm/notebook_close_prompt.h"

#include "core/async.h"
#include "core/clock.h"
#include "core/errors.h"
#include "core/quit_work.h"
#include "core/silent_report.h"
#include "core/watch.h"
#include "core/ui/dialogs.h"
#include "core/ui/l10n.h"
#include "core/ui/modal_progress.h"
#include "services/notebooklm_service.h"

#include <QDir>

namespace {
using CloseSaveOutcome = Watch<NotebookSaveFailure>;

// The service is kept while its saves are waited for, however long the close asks
// meanwhile; the outcome is published once they end.
QCoro::Task<> saveForClose(std::shared_ptr<NotebookLMService> notebook, std::shared_ptr<CloseSaveOutcome> outcome)
{
    NotebookSaveFailure failure;
    try {
        QCoro::Task<NotebookSaveFailure> saving = notebook->saveAtQuit();
        failure = co_await saving;
    } catch (...) {
        failure.reason = SilentReport::describe(std::current_exception());
    }
    outcome->set(failure);
}

// Whether the outcome is there within the bound.
QCoro::Task<bool> outcomeWithin(std::shared_ptr<CloseSaveOutcome> outcome, std::chrono::milliseconds bound,
                                TimerFactory *timers)
{
    if (outcome->value())
        co_return true;
    try {
        QCoro::Task<NotebookSaveFailure> ending = withTimeout(outcome->next(), bound, timers);
        co_await ending;
    } catch (const TimeoutError &) {
        co_return false;
    }
    co_return true;
}

// Past the bound with the save still running: true to close now, false to wait on. The
// save's end answers it too, as waiting on: what it came to decides.
QCoro::Task<bool> askWhileStillSaving(QWidget *parent, std::shared_ptr<CloseSaveOutcome> outcome)
{
    QDialog *ask = makeConfirmDialog(
        parent, l10n(QStringLiteral("notebook_still_saving_title"), QStringLiteral("Notebook still saving")),
        l10n(QStringLiteral("notebook_still_saving_text"),
             QStringLiteral("Your latest notebook changes are still being saved. This save is taking longer than usual, "
                            "but it has not failed.\n\nKeep waiting, and the app closes once the save is done; or close "
                            "now, and these changes are lost if the save does not finish.")),
        l10n(QStringLiteral("notebook_still_saving_close"), QStringLiteral("Close now")),
        l10n(QStringLiteral("notebook_still_saving_wait"), QStringLiteral("Keep waiting")), true);
    auto answeredBySave = std::make_shared<bool>(false);
    const QPointer<QDialog> question(ask);
    const Subscription ending = outcome->subscribe(
        ask,
        [question, answeredBySave](const NotebookSaveFailure &) {
            *answeredBySave = true;
            if (question)
                question->done(QDialog::Rejected);
        },
        WatchReplay::NewOnly);
    QCoro::Task<int> answering = awaitDialog(ask);
    const int answer = co_await answering;
    co_return answer == QDialog::Accepted && !*answeredBySave;
}
} // namespace

NotebookClosePrompt::NotebookClosePrompt(QWidget *root, TimerFactory *timers)
    : QObject(root), m_root(root), m_timers(timers), m_progressTimer(TimerFactory::orSystem(timers).create(this))
{
    setObjectName(QStringLiteral("notebook_close_prompt"));
    m_progressTimer->setSingleShot(true);
    connect(m_progressTimer, &Timer::timeout, this, [this] {
        if (m_waiting)
            showProgress();
    });
    ClosePrompts::add(this);
}

NotebookClosePrompt::~NotebookClosePrompt() { ClosePrompts::remove(this); }

bool NotebookClosePrompt::asksBeforeClose() const
{
    const std::shared_ptr<NotebookLMService> notebook = NotebookLMService::installed();
    // A save queued or writing may yet fail: confirmClose waits for it before it decides.
    return notebook && (notebook->isSaving() || notebook->hasUnsavedChanges());
}

void NotebookClosePrompt::closeRequestedAgain()
{
    if (m_waiting)
        showProgress();
}

void NotebookClosePrompt::showProgress()
{
    m_progressTimer->stop();
    if (m_progress || !m_root)
        return;
    m_progress = std::make_unique<ModalProgress>(m_root->window(),
                                                 l10n(QStringLiteral("notebook_saving"), QStringLiteral("Saving notebook…")));
}

void NotebookClosePrompt::hideProgress()
{
    m_progressTimer->stop();
    m_progress.reset();
}

QCoro::Task<bool> NotebookClosePrompt::confirmClose()
{
    QPointer<NotebookClosePrompt> self(this);
    const std::shared_ptr<NotebookLMService> notebook = NotebookLMService::installed();
    if (!notebook)
        co_return true;
    // The saves in flight end, and a failed one is tried once more; meanwhile the user
    // sees what the close waits for, and past each bound decides whether to wait on.
    auto outcome = std::make_shared<CloseSaveOutcome>();
    spawn(saveForClose(notebook, outcome), QStringLiteral("NotebookClosePrompt save"));
    m_waiting = !outcome->value();
    if (m_waiting)
        m_progressTimer->start(progressAfter);
    while (!outcome->value()) {
        QCoro::Task<bool> waiting = outcomeWithin(outcome, QuitWork::bound, m_timers);
        const bool ended = co_await waiting;
        if (!self || !m_root)
            co_return true;
        if (ended)
            break;
        m_waiting = false;
        hideProgress();
        QCoro::Task<bool> asking = askWhileStillSaving(m_root->window(), outcome);
        const bool closeNow = co_await asking;
        if (!self || !m_root || closeNow)
            co_return true;
        if (outcome->value())
            break;
        // Told to wait on: the wait is shown at once, the user knows what it is for.
        m_waiting = true;
        showProgress();
    }
    m_waiting = false;
    hideProgress();
    const NotebookSaveFailure failure = *outcome->value();
    if (!failure.failed())
        co_return true;
    // The place alone on its line, easy to read and copy; the reason does not repeat it.
    const QString place =
        failure.place.isEmpty()
            ? l10n(QStringLiteral("notebook_documents_folder"), QStringLiteral("the documents folder"))
            : QDir::toNativeSeparators(failure.place);
    QCoro::Task<bool> asking = confirm(
        m_root->window(), l10n(QStringLiteral("notebook_unsaved_close_title"), QStringLiteral("Notebook changes not saved")),
        l10n(QStringLiteral("notebook_unsaved_close_text"),
             QStringLiteral("Your latest notebook changes could not be written to:\n{0}\n\nReason: {1}\n\nKeep the app "
                            "open to free some space or fix the folder, or close and lose these changes."),
             place, failure.reason),
        l10n(QStringLiteral("notebook_unsaved_close_quit"), QStringLiteral("Close without saving")),
        l10n(QStringLiteral("notebook_unsaved_close_keep"), QStringLiteral("Keep the app open")), true);
    co_return co_await asking;
}
