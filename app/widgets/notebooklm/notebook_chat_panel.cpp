#include "widgets/notebooklm/notebook_chat_panel.h"

#include "core/ui/app_context.h"
#include "services/admin_guard.h"
#include "services/notebooklm_service.h"

#include <QVariantAnimation>

const QStringList &NotebookChatPanel::suggestions()
{
    static const QStringList all;
    return all;
}

NotebookChatPanel::NotebookChatPanel(AppContext &context, std::function<void()> onSessionChanged,
                                     std::function<void(QString)> onShowSnackBar, QWidget *parent)
    : QWidget(parent), m_context(context), m_onSessionChanged(std::move(onSessionChanged)),
      m_onShowSnackBar(std::move(onShowSnackBar)), m_service(NotebookLMService::instance())
{
    setObjectName(QStringLiteral("notebook_chat_panel"));
}

NotebookChatPanel::~NotebookChatPanel() = default;

void NotebookChatPanel::refresh() {}
QCoro::Task<void> NotebookChatPanel::_handleSend(QString) { co_return; }
QCoro::Task<void> NotebookChatPanel::_pinMessage(NotebookChatMessage) { co_return; }
QCoro::Task<void> NotebookChatPanel::_confirmClear() { co_return; }
QCoro::Task<void> NotebookChatPanel::_showCitationDetail(CitationReference) { co_return; }
QCoro::Task<void> NotebookChatPanel::_showDebugDialog() { co_return; }
QCoro::Task<void> NotebookChatPanel::_openSetup() { co_return; }
QString NotebookChatPanel::pinTitle(const QString &text) { return text; }
bool NotebookChatPanel::needsSetup(const QString &) { return false; }
void NotebookChatPanel::resizeEvent(QResizeEvent *event) { QWidget::resizeEvent(event); }
void NotebookChatPanel::changeEvent(QEvent *event) { QWidget::changeEvent(event); }
