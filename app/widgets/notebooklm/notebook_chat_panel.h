#pragma once

#include "core/watch.h"
#include "models/notebook_models.h"

#include <QCoro/QCoroTask>
#include <QPointer>
#include <QWidget>
#include <functional>
#include <memory>

class AdminGuard;
class AppContext;
class BottomSheet;
class ElidedLabel;
class NotebookLMService;
class QLabel;
class QLineEdit;
class QPushButton;
class QScrollArea;
class QToolButton;
class QVariantAnimation;
class QVBoxLayout;

// The notebook workspace's chat column: the session's conversation with the tutor as
// bubbles, suggestion chips, the question field, pinning answers to the studio,
// citation details, clearing, the AI set-up and (administrators) the debug report.
// The conversation lives in the service's session; the panel keeps only its input and
// scroll position, also while hidden, and follows the session's revision: one bubble
// per message, kept by message id, so a new or changed message draws its own bubble
// and leaves the others be. Every message goes through onShowSnackBar.
// Object names: "notebook_chat_panel", "chat_mode_label", "chat_setup", "chat_debug",
// "chat_clear", "chat_messages", "chat_bubble" (property "sender"; inside it
// "chat_bubble_text", "chat_pin", "chat_setup_inline", "chat_citation"), "chat_generating",
// "chat_suggestion" (each chip), "chat_input", "chat_send".
class NotebookChatPanel : public QWidget {
    Q_OBJECT
public:
    static const QStringList &suggestions();

    // context: the signed-in user (debug button) and the AI set-up dialog.
    NotebookChatPanel(AppContext &context, std::function<void()> onSessionChanged,
                      std::function<void(QString)> onShowSnackBar, QWidget *parent = nullptr);
    ~NotebookChatPanel() override;

    // Brings the bubbles, the mode and the generating state up to the service's session.
    void refresh();
    // Whether older bubbles are still being made: a long conversation shows its newest
    // bubbles first and fills in the rest a few at a time, the window answering between.
    bool isFilling() const;
    // Closes the sheets and dialogs the panel opened (its page is leaving).
    void closeSheets();

    QCoro::Task<void> _handleSend(QString text);
    QCoro::Task<void> _pinMessage(NotebookChatMessage message);
    QCoro::Task<void> _confirmClear();
    QCoro::Task<void> _showCitationDetail(CitationReference citation);
    QCoro::Task<void> _showDebugDialog();
    QCoro::Task<void> _openSetup();

    // The pinned note's title for an answer.
    static QString pinTitle(const QString &text);
    // Whether an answer reports a missing AI configuration.
    static bool needsSetup(const QString &text);

protected:
    void resizeEvent(QResizeEvent *event) override;
    void changeEvent(QEvent *event) override;
    void showEvent(QShowEvent *event) override;

private:
    struct Bubble {
        NotebookChatMessage message;
        QWidget *row = nullptr; // none yet: waits for the fill
    };

    QWidget *_buildBubble(const NotebookChatMessage &message);
    // Whether the last message is new or changed.
    bool syncBubbles();
    // Makes the waiting bubbles, newest first: all of them when few wait, else the
    // newest few now and the rest in slices after.
    void buildWaiting();
    void buildSlice(int budgetMs);
    void scheduleSlice();
    void placeRow(qsizetype index);
    // Puts a row's focusable widgets in the Tab chain after those of the row before it.
    void chainRow(qsizetype index);
    int bubbleCap() const;
    void updateMode();
    void updateGenerating();
    void updateBubbleWidths();
    void _scrollToEnd();

    AppContext &m_context;
    std::function<void()> m_onSessionChanged;
    std::function<void(QString)> m_onShowSnackBar;
    NotebookLMService &m_service;
    AdminGuard *m_admin = nullptr;
    Subscription m_generatingSubscription;
    Subscription m_revisionSubscription;

    QLabel *m_modeIcon = nullptr;
    ElidedLabel *m_modeLabel = nullptr;
    QToolButton *m_debug = nullptr;
    QToolButton *m_clear = nullptr;
    QScrollArea *m_scroll = nullptr;
    QWidget *m_list = nullptr;
    QVBoxLayout *m_listLayout = nullptr;
    QWidget *m_messages = nullptr; // holds the bubbles' rows
    QVBoxLayout *m_bubbleLayout = nullptr;
    QList<Bubble> m_bubbles; // in the session's order
    QWidget *m_generating = nullptr;
    QList<QPushButton *> m_chips;
    QLineEdit *m_input = nullptr;
    QPushButton *m_send = nullptr;
    QPointer<QVariantAnimation> m_scrollAnimation;
    QList<QPointer<BottomSheet>> m_sheets;
    bool m_sending = false;
    bool m_sliceScheduled = false;
    // While older bubbles appear above, the view keeps its distance from the end.
    bool m_anchored = false;
    int m_anchorGap = 0;
};
