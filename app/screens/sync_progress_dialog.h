#pragma once

#include "models/question.h"
#include "services/database_service.h"
#include "services/provided_user.h"

#include <QCoro/QCoroTask>
#include <QDialog>
#include <QList>
#include <QString>
#include <chrono>
#include <exception>
#include <optional>

class AdminGuard;
class QLabel;
class QPushButton;
class QVBoxLayout;
class TimerFactory;

// Copies one question into the other backends of its exam, one target after another,
// and shows how each copy went. The copy starts after the dialog is first shown; the
// close button appears once every target has been processed. Closing it earlier stops
// the loop at its next step (a copy already sent may still be written).
//
// It is an administrator's tool: each copy asks the signed-in user's role before it is
// written, and the dialog closes when the role goes.
//
// Object names: "sync_progress_dialog", "sync_progress_title", "sync_supabase_b_notice",
// per target "sync_task_<n>" holding "sync_task_mark", "sync_task_name",
// "sync_task_state" and "sync_task_error"; the button "close".
class SyncProgressDialog : public QDialog {
    Q_OBJECT
public:
    enum class SyncState { pending, syncing, success, failed, notSupported };

    struct Task {
        QString id;   // the target exam id; the copy is routed by it
        QString name; // the label shown
        SyncState state = SyncState::pending;
        std::optional<QString> error;
        bool skip = false;
    };

    // Each lookup and the save wait at most this long; the work itself is not cancelled.
    static constexpr std::chrono::milliseconds kStepLimit{40000};

    // examId is the exam the screen was opened for (the question's own when empty): it
    // picks the targets, and the copy into it goes back where the question was read.
    // user: the signed-in user, followed live (null: nobody may copy).
    SyncProgressDialog(Question question, QString examId, std::shared_ptr<ProvidedUser> user,
                       DatabaseService database = DatabaseService(), TimerFactory *timers = nullptr,
                       QWidget *parent = nullptr);
    ~SyncProgressDialog() override;

    // Opens the dialog modally over parent (deleted once closed) and completes when it
    // has closed.
    static QCoro::Task<> show(QWidget *parent, Question question, QString examId, std::shared_ptr<ProvidedUser> user,
                              DatabaseService database = DatabaseService(), TimerFactory *timers = nullptr);

    bool is200301() const { return _is200301; }
    const QList<Task> &tasks() const { return _tasks; }
    bool isFinished() const { return m_finished; }

    // The targets for a question of that exam, in the order processed.
    static QList<Task> targetsFor(const QString &examId);
    // The text shown for a failed copy.
    static QString _formatError(std::exception_ptr error);

    void done(int result) override;

Q_SIGNALS:
    // After each change of a target's state, and once at the end.
    void progressed();

protected:
    void showEvent(QShowEvent *event) override;

private:
    QCoro::Task<> _startSync();
    QCoro::Task<std::optional<Question>> lookUp(QString key, QString examId);
    bool closed() const { return m_closed; }
    void render();

    Question m_question;
    QString m_examId;
    AdminGuard *m_guard;
    DatabaseService m_database;
    TimerFactory *m_timers;
    bool _is200301 = false;
    QList<Task> _tasks;
    bool m_finished = false;
    bool m_started = false;
    bool m_closed = false;

    QVBoxLayout *m_rows = nullptr;
    QList<QWidget *> m_rowWidgets;
    QPushButton *m_close = nullptr;
};
