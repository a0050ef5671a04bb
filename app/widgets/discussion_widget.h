#pragma once

#include "core/watch.h"
#include "models/app_user.h"
#include "models/question.h"

#include <QCoro/QCoroTask>
#include <QList>
#include <QPointer>
#include <QString>
#include <QWidget>
#include <functional>
#include <memory>
#include <optional>

class AppContext;
class DatabaseService;
class QLabel;
class QPlainTextEdit;
class QProgressBar;
class QPushButton;
class QVBoxLayout;
class SyncWatchBase;
template <typename T>
class SyncListWatch;

// The comment thread under a question: the comments (for synced exams the database's
// live list), adding one, and editing or deleting one's own comments (administrators:
// any). Empty for no user, an anonymous one, or one without discussion permission.
// After a stored change it calls onCommentsChanged so the host reloads its question;
// after an edit or a delete that call is made even when the view has gone, as long as
// the receiver given with it still lives.
// Object names: "discussion_content", "comment_list", "no_comments", "comment_card"
// (each with "comment_author", "comment_time", "comment_text", "comment_menu"),
// "discussion_error", "comment_field", "send_comment"; dialog "edit_comment"
// ("edit_comment_field", "cancel", "save").
class DiscussionWidget : public QWidget {
    Q_OBJECT
public:
    using DatabaseProvider = std::function<std::shared_ptr<DatabaseService>()>;

    DiscussionWidget(AppContext &context, Question question, QObject *receiver, std::function<void()> onCommentsChanged,
                     QWidget *parent = nullptr);
    ~DiscussionWidget() override;

    // A new copy of the question; another id follows that question's live list.
    void setQuestion(Question question);
    const Question &question() const { return m_question; }
    // Tests hand in their own gateway; by default one is made for each action.
    void setDatabaseProvider(DatabaseProvider provider) { m_database = std::move(provider); }

    // The comments shown now, and whether the user counts as administrator.
    QList<Comment> comments() const;
    bool isSubmitting() const { return _isSubmitting; }

    static QString _formatTimestamp(const QString &timestamp);

    QCoro::Task<void> _addComment();
    QCoro::Task<void> _editComment(QString commentId, QString currentText);
    QCoro::Task<void> _deleteComment(QString commentId);

private:
    bool visibleFor(const std::optional<AppUser> &user) const;
    bool isAdmin() const;
    // Whether the signed-in user may change a comment of that id now.
    bool mayChange(const QString &commentId) const;
    bool mayChange(const Comment &comment) const;
    void followQuestion();
    void rebuild();
    void rebuildList();
    QWidget *_buildCommentList(const QList<Comment> &comments, bool isAdmin, const std::optional<AppUser> &user);
    QWidget *buildCommentCard(const Comment &comment, bool menu);
    void setSubmitting(bool submitting);
    // Static: it runs after the view may be gone, so it must not be called through it.
    static void notifyChanged(const QPointer<QObject> &receiver, bool hadReceiver, const std::function<void()> &callback);
    std::shared_ptr<DatabaseService> database() const;

    AppContext &m_context;
    Question m_question;
    QPointer<QObject> m_receiver;
    bool m_hasReceiver = false;
    std::function<void()> m_onCommentsChanged;
    DatabaseProvider m_database;

    std::optional<AppUser> m_user;
    Subscription m_userSubscription;
    std::unique_ptr<SyncListWatch<Comment>> m_watch;
    std::optional<QString> m_streamError;

    bool _isSubmitting = false;

    QWidget *m_content = nullptr;
    QVBoxLayout *m_listLayout = nullptr;
    QPointer<QWidget> m_list;
    QPlainTextEdit *_commentController = nullptr;
    QPushButton *m_send = nullptr;
    QProgressBar *m_sendProgress = nullptr;
};
