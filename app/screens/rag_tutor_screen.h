#pragma once

#include "core/watch.h"

#include <QCoro/QCoroTask>
#include <QList>
#include <QPointer>
#include <QString>
#include <QWidget>
#include <functional>
#include <memory>

class AdminGuard;
class AppContext;
class BottomSheet;
class ElidedLabel;
class ExamRepository;
class NotebookChatPanel;
class NotebookLMService;
class NotebookSourcesPanel;
class NotebookStudioPanel;
class QDateTime;
class QFrame;
class QHBoxLayout;
class QLabel;
class QProgressBar;
class QStackedWidget;
class QTabWidget;
class QToolButton;
class RagKnowledgeService;
class WrongQuestionsService;

// The study-notebook workspace: the sources, chat and studio panels over the one
// notebook session, side by side from 900 pixels of width, else as three tabs with
// the chat first. The panels are made once and only move between the two layouts, so
// typed text, a running tool and an open player survive a resize. The title bar
// imports the user's wrong questions as a source, exports the session (Markdown or
// PDF, through the share sheet), opens the AI set-up and, for administrators, the
// debug report. While the notebook's saves fail, a red notice under the title bar
// says so; the sheets of the page and its panels close when the page leaves.
//
// Object names: "rag_tutor_screen", "rag_tutor_back", "notebook_badge",
// "notebook_workspace_title", "notebook_save_failed", "notebook_import_wrong_questions",
// "notebook_import_spinner", "notebook_export", "notebook_ai_setup",
// "notebook_admin_debug", "notebook_init_progress", "notebook_columns",
// "notebook_tabs", "notebook_export_sheet" ("notebook_export_markdown",
// "notebook_export_pdf"), "notebook_debug_sheet" ("notebook_debug_text",
// "notebook_debug_copy", "notebook_debug_close").
class RagTutorScreen : public QWidget {
    Q_OBJECT
public:
    static constexpr int kWideLayout = 900;
    static constexpr int kSourcesWidth = 300;
    static constexpr int kStudioWidth = 350;

    using RepositoryProvider = std::function<std::shared_ptr<ExamRepository>(const QString &examId)>;
    struct Options {
        // Empty: the shared repository factory.
        RepositoryProvider repositories;
        // Empty: the system clock (the export's time and file name).
        std::function<QDateTime()> now;
    };

    explicit RagTutorScreen(AppContext &context, QWidget *parent = nullptr);
    RagTutorScreen(AppContext &context, Options options, QWidget *parent = nullptr);
    ~RagTutorScreen() override;

    bool isInitializing() const { return m_initializing; }
    bool isImporting() const { return m_importing; }
    bool isWide() const { return m_wide; }
    NotebookSourcesPanel *sourcesPanel() const { return m_sources; }
    NotebookChatPanel *chatPanel() const { return m_chat; }
    NotebookStudioPanel *studioPanel() const { return m_studio; }

    // When the screen is still shown: a snack bar for 3 seconds (red for failures).
    void _showSnackBar(const QString &text);
    QCoro::Task<void> _importWrongQuestions();
    QCoro::Task<void> _showExportSheet();
    QCoro::Task<void> _exportMarkdown(QString markdown, QString baseName);
    QCoro::Task<void> _exportPdf(QString markdown, QString baseName);
    QCoro::Task<void> _showAdminDebugSheet();
    // The panels' callback after a change; they redraw from the service's revision.
    void _onSessionChanged();

protected:
    bool eventFilter(QObject *watched, QEvent *event) override;
    void keyPressEvent(QKeyEvent *event) override;
    void hideEvent(QHideEvent *event) override;

private:
    QWidget *buildTitleBar();
    void buildPanels();
    QCoro::Task<void> initialize();
    void placePanels(bool wide);
    void retranslate();
    void setImporting(bool importing);
    void followRights(bool admin);
    // Writes bytes into a private folder and offers the file; throws on failure.
    QCoro::Task<void> share(QByteArray bytes, QString fileName, QString text);
    void leave();
    void closeSheets();
    void showSaveFailure();
    // Still one of the navigator's pages (a popped page waits for its deletion).
    bool isOnStack() const;

    AppContext &m_context;
    Options m_options;
    NotebookLMService &m_notebook;
    RagKnowledgeService &m_legacy;
    WrongQuestionsService &m_wrongQuestions;
    AdminGuard *m_guard;

    bool m_initializing = true;
    bool m_importing = false;
    bool m_wide = false;
    bool m_placed = false;
    int m_tabIndex = 1;

    QLabel *m_title = nullptr;
    QLabel *m_saveBanner = nullptr;
    QToolButton *m_import = nullptr;
    QProgressBar *m_importSpinner = nullptr;
    QToolButton *m_export = nullptr;
    QToolButton *m_aiSetup = nullptr;
    QToolButton *m_debug = nullptr;
    QStackedWidget *m_body = nullptr;
    QWidget *m_loading = nullptr;
    QWidget *m_columns = nullptr;
    QHBoxLayout *m_columnsLayout = nullptr;
    QFrame *m_dividers[2] = {nullptr, nullptr};
    QTabWidget *m_tabs = nullptr;
    NotebookSourcesPanel *m_sources = nullptr;
    NotebookChatPanel *m_chat = nullptr;
    NotebookStudioPanel *m_studio = nullptr;
    QPointer<BottomSheet> m_debugSheet;
    QList<QPointer<BottomSheet>> m_sheets;
    Subscription m_saveFailures;
};
