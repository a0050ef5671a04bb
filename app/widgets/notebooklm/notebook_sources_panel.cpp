#include "widgets/notebooklm/notebook_sources_panel.h"

#include "core/ui/app_context.h"
#include "services/notebooklm_service.h"

const QList<NotebookSourcesPanel::Pack> &NotebookSourcesPanel::packs()
{
    static const QList<Pack> all;
    return all;
}

NotebookSourcesPanel::NotebookSourcesPanel(AppContext &context, std::function<void()> onSessionChanged,
                                           std::function<void(QString)> onShowSnackBar, QWidget *parent)
    : QWidget(parent), m_context(context), m_onSessionChanged(std::move(onSessionChanged)),
      m_onShowSnackBar(std::move(onShowSnackBar)), m_service(NotebookLMService::instance())
{
    setObjectName(QStringLiteral("notebook_sources_panel"));
}

void NotebookSourcesPanel::refresh() {}
QCoro::Task<void> NotebookSourcesPanel::_showAddSourceMenu() { co_return; }
QCoro::Task<void> NotebookSourcesPanel::_pickFiles() { co_return; }
QCoro::Task<void> NotebookSourcesPanel::_showPackChooser() { co_return; }
QCoro::Task<void> NotebookSourcesPanel::_showCustomPackDialog() { co_return; }
QCoro::Task<void> NotebookSourcesPanel::_importPack(QString, std::optional<QString>, std::optional<QString>) { co_return; }
QCoro::Task<void> NotebookSourcesPanel::_showCustomNoteDialog() { co_return; }
QCoro::Task<void> NotebookSourcesPanel::_loadDomainSources() { co_return; }
QCoro::Task<std::optional<NotebookSourcesPanel::PdfImportSettings>> NotebookSourcesPanel::_showPdfImportSettings(int)
{
    co_return std::nullopt;
}
void NotebookSourcesPanel::_setAllEnabled(bool) {}
std::optional<qint64> NotebookSourcesPanel::pageValue(const QString &) { return std::nullopt; }
void NotebookSourcesPanel::changeEvent(QEvent *event) { QWidget::changeEvent(event); }
