#pragma once

#include "core/watch.h"
#include "models/notebook_models.h"
#include "services/notebooklm_service.h"

#include <QCoro/QCoroTask>
#include <QPointer>
#include <QWidget>
#include <functional>
#include <memory>
#include <optional>

class BottomSheet;
class CardFrame;
class NotebookLMService;
class PodcastPlayerWidget;
class QLabel;
class QScrollArea;
class QVBoxLayout;
class SpeechEngine;

// The notebook workspace's studio column: one-click study outputs from the enabled
// sources (each with an optional focus), a custom output, and every artefact of the
// session to read, copy, play (podcasts) or delete. One tool runs at a time, in the
// service: a panel made while one runs shows it running and reports its end. The
// panel redraws from the session's revision and keeps its state while hidden. One
// speech engine serves its players, made at the first play. Every message goes through
// onShowSnackBar.
// Object names: "notebook_studio_panel", "notebook_studio_header", "studio_progress",
// "studio_tool_<type>" (studyGuide, faq, cliCheatSheet, quiz, audioOverview, custom),
// "notebook_pinned_notes", "studio_artifact_count", "studio_empty", "studio_artifact"
// (each card, with "studio_artifact_play", "studio_artifact_read", "studio_artifact_delete").
class NotebookStudioPanel : public QWidget {
    Q_OBJECT
public:
    // Makes the players' speech engine, once, at the first play; null: the system's,
    // on a thread of its own.
    using EngineFactory = std::function<std::shared_ptr<SpeechEngine>()>;
    // An engine factory the app context may name (tests); the workspace passes it on.
    struct SpeechEngines {
        EngineFactory make;
    };

    struct Tool {
        ArtifactType type;
        QString labelKey;
        QString labelText; // built-in
        QString descriptionKey;
        QString descriptionText;
        QString title; // as messages name it
        QString icon;
        QColor accent;
        QStringList suggestions;
    };
    static const QList<Tool> &tools();

    NotebookStudioPanel(std::function<void()> onSessionChanged, std::function<void(QString)> onShowSnackBar,
                        QWidget *parent = nullptr, EngineFactory engines = {});

    // The service's running tool.
    bool isGenerating() const;
    QString generatingTitle() const;
    PodcastPlayerWidget *player() const { return m_player; }
    // Redraws from the service's session.
    void refresh();
    // Closes the sheets the panel opened (its page is leaving).
    void closeSheets();

    QCoro::Task<void> _runStudioTool(ArtifactType type, QString title, std::optional<QString> focusPrompt);
    QCoro::Task<void> _showFocusPromptDialog(const Tool &tool);
    QCoro::Task<void> _showCustomArtifactDialog();
    QCoro::Task<void> _showArtifactDetailModal(StudioArtifact artifact);

private:
    CardFrame *_buildToolCard(const QColor &accent, const QString &description, const QString &icon,
                              std::function<void()> action, const QString &label, const QString &objectName);
    CardFrame *_buildArtifactCard(const StudioArtifact &artifact);
    void openPlayer(const StudioArtifact &artifact);
    void closePlayer();
    void deleteArtifact(const QString &id);
    void updateProgress();
    void onStudioRun(const NotebookLMService::StudioRun &run);
    std::shared_ptr<SpeechEngine> speechEngine();
    QWidget *sheetHost();

    std::function<void()> m_onSessionChanged;
    std::function<void(QString)> m_onShowSnackBar;
    EngineFactory m_engines;
    NotebookLMService &m_service;
    std::shared_ptr<SpeechEngine> m_engine;
    Subscription m_revisionSubscription;
    Subscription m_runSubscription;
    std::optional<StudioArtifact> _activePodcast;
    QList<StudioArtifact> m_shownArtifacts;
    QList<QPointer<BottomSheet>> m_sheets;

    QLabel *m_headerText = nullptr;
    QScrollArea *m_scroll = nullptr;
    QWidget *m_list = nullptr;
    QVBoxLayout *m_listLayout = nullptr;
    QWidget *m_progress = nullptr;
    QLabel *m_progressText = nullptr;
    QWidget *m_playerSlot = nullptr;
    QPointer<PodcastPlayerWidget> m_player;
    QWidget *m_items = nullptr; // tools, pinned row and artefact cards; rebuilt on refresh
    QList<CardFrame *> m_toolCards;
};
