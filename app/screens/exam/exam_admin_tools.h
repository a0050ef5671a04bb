#pragma once

#include "core/watch.h"
#include "models/question.h"

#include <QCoro/QCoroTask>
#include <QObject>
#include <QPointer>
#include <QString>
#include <memory>
#include <optional>

class AdminGuard;
class AgentModels;
class AppContext;
class DatabaseService;
class ExamController;
class ExamScreenContent;
class QDialog;
class QFrame;
class QLabel;
class QPushButton;
class QWidget;
class TimerFactory;

// The administrators' tools of the practice screen: the control panel in the bottom
// area, the approval tools and their dialogs, the editor round trip, the log viewer
// in the title bar, and the agent backend's model selector. Fills the places the
// screen leaves for them ("slot_admin_panel", "slot_log_viewer", "slot_ai_model_switch")
// and lives as long as the screen; render() follows the controller and the user.
//
// An operation's snack bar shows only when the operation succeeded; a failure is the
// controller's error text, which the screen shows in its error view.
//
// Object names: panel "admin_control_panel" with "admin_tools" and the buttons
// "add_new_question", "edit_current_question", "toggle_approval_status",
// "admin_approval_tools", "sync_to_other_dbs", "delete_current_question"; title bar
// "log_viewer", "ai_model_switch". Dialogs are named by their title key:
// "delete_question", "sync_question", "sync_reason_title", "admin_approval_tools" (rows
// "approve_all_exam_questions", "disapprove_all", "batch_approve_questions",
// "delete_all_exam_questions", "crash_report_test"), "confirm_global_approve",
// "confirm_global_disapprove", "batch_approve" (field "batch_approve_input"),
// "confirm_delete_all_exam_questions_title" (text "delete_all_target"), "debug_logs"
// (text "debug_logs_text"), "model_selector" (rows "model_<id>"); their buttons by key
// ("cancel", "delete", "sync", "close", "do_it", "approve", "clear", "copy").
class ExamAdminTools : public QObject {
    Q_OBJECT
public:
    ExamAdminTools(AppContext &context, ExamScreenContent *screen, QString examId, TimerFactory *timers = nullptr);
    ~ExamAdminTools() override;

    // Shows what the signed-in user may use, with the controller's present state.
    void render();

    QWidget *_buildAdminControlPanel();
    QCoro::Task<> _showDeleteConfirmDialog(qint64 questionId);
    QCoro::Task<> _showSyncConfirmDialog(Question question);
    QCoro::Task<> _showAdminToolsDialog();
    QCoro::Task<> _showBatchApproveInput();
    QCoro::Task<> _showDeleteAllExamQuestionsDialog();
    QCoro::Task<> _navigateToQuestionEditor(std::optional<Question> question = std::nullopt);
    QCoro::Task<> _showLogs();
    QCoro::Task<> _showModelSelector();

    static inline const QString crashTestMessage = QStringLiteral("Firebase Crashlytics Activation Test - Handled Exception");
    static inline const QString crashTestContext = QStringLiteral("Crashlytics Activation Trigger");

private:
    bool isAdmin() const;
    ExamController *controller() const;
    DatabaseService database() const;
    QWidget *dialogParent() const;
    QCoro::Task<> setAllApproval(QPointer<QDialog> tools, bool approved);
    void triggerCrashReportTest(QDialog *tools);
    void fillTitleBar();
    void renderModelSwitch();

    AppContext &m_context;
    QPointer<ExamScreenContent> m_screen;
    QString m_examId;
    TimerFactory *m_timers;
    AdminGuard *m_guard;
    std::optional<Question> m_panelQuestion;

    QPointer<QWidget> m_panelSlot;
    QPointer<QWidget> m_logSlot;
    QPointer<QWidget> m_modelSlot;
    QFrame *m_panel = nullptr;
    QPushButton *m_edit = nullptr;
    QPushButton *m_approval = nullptr;
    QPushButton *m_sync = nullptr;
    QPushButton *m_delete = nullptr;

    std::shared_ptr<AgentModels> m_models;
    std::shared_ptr<Watch<bool>> m_cloudRun;
    Subscription m_cloudRunSubscription;
    std::optional<bool> m_cloudRunEnabled;
};
