/*
 * Leads from the tutor button to the tutor panel through a chain of coroutines. A click passes on
 * the question shown at that moment, a check of model and network picks the panel or the download
 * dialog, and a finished download leads back to the panel. The dialog keeps its values in one
 * shared state, which the click handler and the progress callback change and a single render
 * closure draws. Screen, button and dialog are held weakly, since each may be gone when a wait
 * ends.
 */
#include "screens/exam/exam_tutor_entry.h"

#include "controllers/exam_controller.h"
#include "core/async.h"
#include "core/silent_report.h"
#include "core/ui/app_colors.h"
#include "core/ui/app_context.h"
#include "core/ui/dialogs.h"
#include "core/ui/widget_kit.h"
#include "screens/exam_screen.h"
#include "services/connectivity.h"
#include "services/gemma_local_service.h"
#include "services/log_service.h"
#include "widgets/exam/ai_tutor_panel.h"

#include <QDialog>
#include <QDialogButtonBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QProgressBar>
#include <QPushButton>
#include <QToolButton>
#include <QVBoxLayout>

namespace {

// The download dialog's own values, shared by its handlers and the running download.
struct DownloadState {
    // A fraction from 0 to 1; a negative value marks a download that ended without success.
    double progress = 0.0;
    bool downloading = false;
    Subscription subscription;
};

} // namespace

// The screen owns this object. If it has no slot for the button, the panel can still be opened
// through the methods.
ExamTutorEntry::ExamTutorEntry(AppContext &context, ExamScreenContent *screen)
    : QObject(screen), m_context(context), m_screen(screen)
{
    setObjectName(QStringLiteral("exam_tutor_entry"));
    auto *place = screen->findChild<QWidget *>(QStringLiteral("slot_ai_tutor"));
    if (!place)
        return;
    QToolButton *button = iconButton(QStringLiteral("ai_tutor"), QStringLiteral("smart_toy"), Qt::white,
                                     QStringLiteral("AI助教"), place);
    m_button = button;
    connect(button, &QAbstractButton::clicked, this, [this] {
        // The question is read at the click, not when the check ends. Without a controller or a
        // question, _showAiTutor() returns at once.
        ExamController *controller = m_screen ? m_screen->controller() : nullptr;
        spawn(_showAiTutor(controller ? controller->currentQuestion() : std::nullopt), QStringLiteral("ExamScreen AI tutor"));
    });
    auto *layout = new QHBoxLayout(place);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->addWidget(button);
    place->setSizePolicy(QSizePolicy::Preferred, QSizePolicy::Preferred);
    place->show();
}

QCoro::Task<> ExamTutorEntry::_showAiTutor(std::optional<Question> question)
{
    QPointer<ExamTutorEntry> self(this);
    if (!question)
        co_return;
    QString failure;
    bool ready = false;
    // Busy while the check runs: a second press would open a second panel.
    QPointer<QToolButton> button(m_button);
    if (button)
        button->setEnabled(false);
    try {
        // A model this machine cannot run counts as none.
        auto checking = GemmaLocalService::instance().hasUsableModel();
        const bool hasModel = co_await checking;
        // Bounded by the online test's own limit: offline once it passes.
        auto testing = Connectivity::instance().isOnline();
        const bool online = co_await testing;
        // Either one is enough: offline with a usable model opens the panel, and only offline
        // without one leads to the download.
        ready = online || hasModel;
    } catch (...) {
        failure = SilentReport::describe(std::current_exception());
    }
    // Done before the check of self and after the catch, so the button comes back after a failed
    // check too. It has its own weak pointer and does not depend on this object.
    if (button)
        button->setEnabled(true);
    SIMTRIAL_GUARD(self);
    if (!failure.isEmpty()) {
        LogService::log(QStringLiteral("❌ [ExamScreen] Error opening AI Tutor: ") + failure);
        // A failed check says nothing about network or model, so the panel is opened rather than a
        // download offered.
        ready = true;
    }
    if (!m_screen)
        co_return;
    if (ready) {
        _openAiTutorBottomSheet(*question);
        co_return;
    }
    co_await _showGemmaDownloadDialog(*question);
}

void ExamTutorEntry::_openAiTutorBottomSheet(const Question &question, std::optional<QString> initialQuestion,
                                             std::optional<QString> customImageBase64)
{
    if (!m_screen)
        return;
    // Not awaited: the caller goes on while the sheet is open. tutorSheet() takes its arguments by
    // value, so the copy of question outlives the caller's reference.
    spawn(tutorSheet(question, std::move(initialQuestion), std::move(customImageBase64)),
          QStringLiteral("ExamScreen tutor panel"));
}

// For callers that must know when the sheet closes; voice mode awaits it to stay quiet until then.
QCoro::Task<> ExamTutorEntry::tutorSheet(Question question, std::optional<QString> initialQuestion,
                                         std::optional<QString> customImageBase64)
{
    if (!m_screen)
        co_return;
    auto opening = AiTutorPanel::open(m_screen, m_context, std::move(question), std::move(initialQuestion),
                                      std::move(customImageBase64));
    co_await opening;
}

QCoro::Task<> ExamTutorEntry::_showGemmaDownloadDialog(Question question)
{
    QPointer<ExamTutorEntry> self(this);
    if (!m_screen)
        co_return;
    GemmaLocalService &gemma = GemmaLocalService::instance();
    // Read once for the whole dialog: it picks the hint's text and decides in render whether the
    // start button can show at all.
    const bool usable = gemma.canInfer();
    const QString title = QStringLiteral("離線 AI 助教下載");
    QDialog *dialog = makeDialog(m_screen, QStringLiteral("gemma_download_dialog"), title, true);
    auto *layout = new QVBoxLayout(dialog);
    layout->setContentsMargins(20, 20, 20, 16);
    layout->setSpacing(12);
    layout->addWidget(dialogTitle(title, dialog));
    layout->addWidget(plainLabel(QStringLiteral("您目前處於離線狀態。要使用離線 AI 助教，需要下載 Gemma 4 模型檔案 (%1)。")
                                     .arg(GemmaLocalService::modelSizeText),
                                 dialog, QStringLiteral("gemma_download_text")));
    auto *bar = new QProgressBar(dialog);
    bar->setObjectName(QStringLiteral("gemma_download_progress"));
    bar->setAccessibleName(QStringLiteral("下載進度"));
    // A thousand steps give the bar a resolution of 0.1 percent: a progress of 0.4237 sets it to
    // 423, while the label reads 42.4%.
    bar->setRange(0, 1000);
    bar->setTextVisible(false);
    layout->addWidget(bar);
    QLabel *percent = plainLabel(QString(), dialog, QStringLiteral("gemma_download_percent"));
    layout->addWidget(percent);
    // Without an engine a download could never answer: say so instead of offering it.
    QLabel *hint = plainLabel(usable ? QStringLiteral("建議連線至 Wi-Fi 後進行下載。") : GemmaLocalService::noRuntimeText, dialog,
                              QStringLiteral("gemma_download_hint"));
    hint->setProperty("role", QStringLiteral("caption"));
    layout->addWidget(hint);
    auto *buttons = new QDialogButtonBox(dialog);
    QPushButton *cancel = dialogButton(buttons, QStringLiteral("cancel"), QStringLiteral("取消"), QDialogButtonBox::RejectRole);
    QPushButton *start =
        dialogButton(buttons, QStringLiteral("download_and_enable"), QStringLiteral("下載並啟用"), QDialogButtonBox::AcceptRole);
    start->setDefault(true);
    layout->addWidget(buttons);
    dialog->setMinimumWidth(std::min(440, std::max(280, m_screen->width() - 32)));

    auto state = std::make_shared<DownloadState>();
    // The one place where the dialog's widgets follow the state; whoever changes the state calls
    // it afterwards. The closure holds plain widget pointers, so it may run only while the dialog
    // exists.
    const auto render = [state, bar, percent, hint, cancel, start, usable] {
        bar->setVisible(state->downloading);
        bar->setValue(int(std::clamp(state->progress, 0.0, 1.0) * 1000));
        percent->setVisible(state->downloading);
        percent->setText(QStringLiteral("下載進度: %1%").arg(state->progress * 100, 0, 'f', 1));
        hint->setVisible(!state->downloading);
        cancel->setEnabled(!state->downloading);
        // Hidden without an engine, during a download and after a negative progress value.
        start->setVisible(usable && !state->downloading && state->progress >= 0);
    };
    // Sets the first view: bar and percentage hidden, hint shown.
    render();
    connect(cancel, &QPushButton::clicked, dialog, &QDialog::reject);
    QPointer<QDialog> shown(dialog);
    connect(start, &QPushButton::clicked, dialog, [self, shown, state, render, question] {
        // A second click while a download runs must not start another one.
        if (!shown || state->downloading)
            return;
        state->downloading = true;
        render();
        // One subscription while the dialog lives; the download itself goes on without it.
        state->subscription = GemmaLocalService::instance().downloadProgress().subscribe(
            shown,
            [shown, state, render](const double &value) {
                if (!shown)
                    return;
                // Subscribed for new values only: an old 1.0 or negative value delivered at the
                // start would clear downloading while the new download is still running.
                state->progress = value;
                if (value >= 1.0 || value < 0)
                    state->downloading = false;
                render();
            },
            WatchReplay::NewOnly);
        spawn(
            [self, shown, question]() -> QCoro::Task<> {
                auto downloading = GemmaLocalService::instance().downloadGemmaModel();
                const bool ok = co_await downloading;
                // After a failure the dialog stays open. If the dialog has been closed meanwhile,
                // the tutor does not open by itself, even when the download succeeded.
                if (!ok || !shown)
                    co_return;
                // Closes this dialog before the tutor panel opens over the screen.
                shown->accept();
                if (self)
                    self->_openAiTutorBottomSheet(question);
            },
            QStringLiteral("ExamScreen model download"));
    });
    co_await awaitDialog(dialog);
    // Stops the progress updates however the dialog ended. Only the local state is used after the
    // wait, so self needs no check here.
    state->subscription.cancel();
}
