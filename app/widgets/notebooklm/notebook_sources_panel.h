#pragma once

#include "core/watch.h"
#include "models/notebook_models.h"
#include "services/notebooklm_service.h"

#include <QCoro/QCoroTask>
#include <QPointer>
#include <QWidget>
#include <functional>
#include <optional>

class AppContext;
class BottomSheet;
class QLabel;
class QProgressBar;
class QPushButton;
class QToolButton;
class QVBoxLayout;

// The notebook workspace's sources column: the session's sources to enable, disable
// or remove (one by one or all), and the ways to add more: a cloud knowledge pack (a
// curated one or an address), local files (PDF with page range and noise filter,
// Markdown, text, JSON), a typed note and the built-in exam domains. The service does
// the work; the panel chooses, confirms and reports through onShowSnackBar. One file
// or pack import at a time; the panel keeps its state while hidden and redraws from
// the session's revision.
// Object names: "notebook_sources_panel", "notebook_sources_header",
// "sources_enabled_count", "notebook_add_source", "sources_batch", "sources_empty",
// "source_card" (property "sourceId"; inside it "source_enabled", "source_delete"),
// "sources_import_result" (inside it "sources_import_summary", "sources_import_left_out",
// "sources_import_failure" per file that added nothing or lost pages, "sources_import_dismiss"),
// and in the sheets and dialogs "sources_menu_<pack|files|note|domains>",
// "sources_pack_<type>", "sources_pack_custom", "pdf_import_settings",
// "custom_pack_dialog", "custom_note_dialog".
class NotebookSourcesPanel : public QWidget {
    Q_OBJECT
public:
    struct Pack {
        QString type; // passed to the service
        QString titleKey;
        QString titleText; // built-in
        QString description;
        QString badge;
    };
    static const QList<Pack> &packs();

    struct PdfImportSettings {
        std::optional<qint64> startPage;
        std::optional<qint64> endPage;
        bool autoFilterNoise = true;
    };

    // context: the file picker.
    NotebookSourcesPanel(AppContext &context, std::function<void()> onSessionChanged,
                         std::function<void(QString)> onShowSnackBar, QWidget *parent = nullptr);

    bool isImporting() const { return _isImporting; }
    // Redraws from the service's session.
    void refresh();
    // Closes the sheets and dialogs the panel opened (its page is leaving).
    void closeSheets();

    QCoro::Task<void> _showAddSourceMenu();
    QCoro::Task<void> _pickFiles();
    QCoro::Task<void> _showPackChooser();
    QCoro::Task<void> _showCustomPackDialog();
    // A curated pack by type, or (customUrl given) a pack at an address.
    QCoro::Task<void> _importPack(QString type, std::optional<QString> customUrl, std::optional<QString> customTitle);
    QCoro::Task<void> _showCustomNoteDialog();
    QCoro::Task<void> _loadDomainSources();
    // none: cancelled.
    QCoro::Task<std::optional<PdfImportSettings>> _showPdfImportSettings(int pdfCount);
    // Runs a change of the session and shows its failure; then, with redraw, tells the
    // workspace and redraws.
    void applyChange(std::function<QCoro::Task<void>()> change, QString context, bool redraw = true);
    void _setAllEnabled(bool enabled);

    // A page field's value: a whole number, or none for blank or other text.
    static std::optional<qint64> pageValue(const QString &text);
    // Why a file added nothing, as the panel says it; empty for a file that was imported.
    static QString problemText(const NotebookLMService::FileOutcome &outcome);
    // Page numbers (from 1, ascending) as the panel names them: "page 3", "pages 3, 5-7".
    static QString pagesText(const QList<qint64> &pages);

protected:
    void changeEvent(QEvent *event) override;

private:
    QWidget *_buildSourceCard(const NotebookSource &source);
    void toggleSource(const QString &id, bool enabled);
    void removeSource(const QString &id);
    void setImporting(bool importing);
    void updateHeader(const QList<NotebookSource> &sources);
    // Lists what the last file import made of the files under the header: the files
    // imported and the pages the noise filter left out, then each file that added
    // nothing, in red, with the reason. Stays until the next import or dismissal, and
    // follows a change of language.
    void showImportOutcome();
    QWidget *sheetHost();

    AppContext &m_context;
    std::function<void()> m_onSessionChanged;
    std::function<void(QString)> m_onShowSnackBar;
    NotebookLMService &m_service;
    Subscription m_revisionSubscription;
    QList<NotebookSource> m_shownSources;
    QList<QPointer<BottomSheet>> m_sheets;
    bool _isImporting = false;

    QLabel *m_title = nullptr;
    QLabel *m_count = nullptr;
    QLabel *m_description = nullptr;
    QPushButton *m_add = nullptr;
    QProgressBar *m_spinner = nullptr;
    QToolButton *m_batch = nullptr;
    QWidget *m_outcome = nullptr; // the last file import's outcome; rebuilt each time
    QToolButton *m_dismissOutcome = nullptr;
    QList<NotebookLMService::FileOutcome> m_importOutcomes; // what m_outcome shows
    QVBoxLayout *m_listLayout = nullptr;
    QWidget *m_list = nullptr;
    QWidget *m_items = nullptr; // cards or the empty state; rebuilt on refresh
};
