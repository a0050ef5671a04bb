#include "widgets/notebooklm/notebook_close_prompt.h"

#include "core/async.h"
#include "core/errors.h"
#include "core/quit_work.h"
#include "core/ui/dialogs.h"
#include "core/ui/l10n.h"
#include "services/notebooklm_service.h"

#include <QDir>

namespace {
// The service is kept while its saves are waited for, also past the bound.
QCoro::Task<NotebookSaveFailure> saveBeforeClose(std::shared_ptr<NotebookLMService> notebook)
{
    QCoro::Task<NotebookSaveFailure> saving = notebook->saveAtQuit();
    co_return co_await saving;
}
} // namespace

NotebookClosePrompt::NotebookClosePrompt(QWidget *root) : QObject(root), m_root(root)
{
    setObjectName(QStringLiteral("notebook_close_prompt"));
    ClosePrompts::add(this);
}

NotebookClosePrompt::~NotebookClosePrompt() { ClosePrompts::remove(this); }

bool NotebookClosePrompt::asksBeforeClose() const
{
    const std::shared_ptr<NotebookLMService> notebook = NotebookLMService::installed();
    // A save queued or writing may yet fail: confirmClose waits for it before it decides.
    return notebook && (notebook->isSaving() || notebook->hasUnsavedChanges());
}

QCoro::Task<bool> NotebookClosePrompt::confirmClose()
{
    QPointer<NotebookClosePrompt> self(this);
    const std::shared_ptr<NotebookLMService> notebook = NotebookLMService::installed();
    if (!notebook)
        co_return true;
    // The saves in flight end, and a failed one is tried once more, within the quit
    // work's bound; past it, what is not known to be on disk is asked about.
    NotebookSaveFailure failure;
    try {
        QCoro::Task<NotebookSaveFailure> saving = withTimeout(saveBeforeClose(notebook), QuitWork::bound);
        failure = co_await saving;
    } catch (const TimeoutError &) {
        failure.reason = l10n(QStringLiteral("notebook_save_unfinished"), QStringLiteral("the save did not finish within {0} seconds"),
                              QString::number(QuitWork::bound.count() / 1000.0));
    }
    if (!failure.failed() || !self || !m_root)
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
