/*
 * Shows the comments on a question with a field for adding one, and lets an admin or a comment's
 * author edit and delete. The list comes from a live watch once that has delivered a value, and
 * otherwise from the question itself; watch events, user changes and setQuestion lead to
 * rebuildList, which replaces the whole list widget. Adding, editing and deleting are coroutines
 * started from clicks: they check the user's rights, copy what they need, wait for the store and
 * test that the widget still exists before touching it again. Edit and delete check the rights a
 * second time after their dialog. The owner hears of a successful change through a callback tied
 * to the life of a receiver object.
 */
#include "widgets/discussion_widget.h"
#include "core/ui/app_colors.h"
#include "core/ui/l10n.h"

#include "core/async.h"
#include "core/console.h"
#include "core/localization.h"
#include "core/silent_report.h"
#include "core/ui/app_context.h"
#include "core/ui/dialogs.h"
#include "core/ui/material_icons.h"
#include "core/ui/page_navigator.h"
#include "services/database_service.h"
#include "services/powersync_service.h"
#include "services/provided_user.h"
#include "widgets/card_frame.h"

#include <QDateTime>
#include <QDialog>
#include <QDialogButtonBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QMenu>
#include <QPlainTextEdit>
#include <QProgressBar>
#include <QPushButton>
#include <QTimeZone>
#include <QToolButton>
#include <QVBoxLayout>

namespace {

const QColor kInk(0x1f, 0x23, 0x28);
const QColor kGrey(0x75, 0x75, 0x75);
const QColor kBlue(0x1a, 0x73, 0xe8);

// Dates beyond about 275,000 years either way are out of range, as in the Markdown
// timestamps written by the other clients.
constexpr qint64 kMaxMillis = 8'640'000'000'000'000;

// The failure text of a store operation; empty when it succeeded. Holds the gateway
// until the operation ends.
QCoro::Task<QString> failureOf(std::shared_ptr<DatabaseService> gateway, QCoro::Task<void> work)
{
    // Turning whatever is thrown into text spares the callers a try block of their own; they
    // branch on whether the string is empty. Both parameters are taken by value and so live in
    // this coroutine's frame, which is what keeps the gateway alive during the wait.
    try {
        co_await std::move(work);
    } catch (...) {
        co_return SilentReport::describe(std::current_exception());
    }
    Q_UNUSED(gateway);
    co_return QString();
}

// A field whose height follows its text, from one line up to maxLines.
void fitLines(QPlainTextEdit *field, int maxLines)
{
    const auto fit = [field, maxLines] {
        const int lineHeight = field->fontMetrics().lineSpacing();
        // A plain text edit's document measures its height in lines, not pixels, and counts
        // wrapped lines. With maxLines 5, two lines give a field two lines high without a scroll
        // bar; seven give five lines and a scroll bar.
        const int needed = std::max(1, int(field->document()->size().height()));
        const int lines = std::min(needed, maxLines);
        field->setVerticalScrollBarPolicy(needed > maxLines ? Qt::ScrollBarAsNeeded : Qt::ScrollBarAlwaysOff);
        // Space around the text: with a document margin of 4 and a frame of 1 this is 8 + 2 + 10 =
        // 20, so two lines of 17 pixels make a field 54 high.
        const int margins = int(2 * field->document()->documentMargin()) + 2 * field->frameWidth() + 10;
        field->setFixedHeight(lines * lineHeight + margins);
    };
    // The field is the context object, so the raw pointer in the lambda is not used after the
    // field is gone.
    QObject::connect(field->document(), &QTextDocument::contentsChanged, field, fit);
    // The signal reports later changes alone, so the starting height is set here.
    fit();
}

} // namespace

// A null receiver means the callback is not tied to any object. m_hasReceiver records that at the
// start, because a QPointer also reads null once a receiver has been destroyed, and in that case
// the callback must not run.
DiscussionWidget::DiscussionWidget(AppContext &context, Question question, QObject *receiver,
                                   std::function<void()> onCommentsChanged, QWidget *parent)
    : QWidget(parent)
    , m_context(context)
    , m_question(std::move(question))
    , m_receiver(receiver)
    , m_hasReceiver(receiver != nullptr)
    , m_onCommentsChanged(std::move(onCommentsChanged))
{
    setObjectName(QStringLiteral("discussion_widget"));
    // Until the provider has a value m_user stays empty, and rebuild() then keeps the content
    // hidden.
    if (auto provided = context.get<ProvidedUser>(); provided && provided->value())
        m_user = *provided->value();

    auto *outer = new QVBoxLayout(this);
    outer->setContentsMargins(0, 0, 0, 0);
    // All visible parts sit in this inner widget, so the discussion can be hidden and shown again
    // while the outer widget stays in its place.
    m_content = new QWidget(this);
    m_content->setObjectName(QStringLiteral("discussion_content"));
    outer->addWidget(m_content);
    auto *layout = new QVBoxLayout(m_content);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(12);
    // Holds nothing but the list. Replacing the list therefore leaves the input row, and any text
    // being typed, alone.
    m_listLayout = new QVBoxLayout;
    m_listLayout->setContentsMargins(0, 0, 0, 0);
    layout->addLayout(m_listLayout);

    auto *inputRow = new QHBoxLayout;
    inputRow->setSpacing(8);
    _commentController = new QPlainTextEdit(m_content);
    _commentController->setObjectName(QStringLiteral("comment_field"));
    _commentController->setPlaceholderText(QStringLiteral("Add a comment..."));
    // Tab moves on to the send button instead of putting a tab character into the comment.
    _commentController->setTabChangesFocus(true);
    fitLines(_commentController, 5);
    inputRow->addWidget(_commentController, 1);

    m_send = new QPushButton(m_content);
    m_send->setObjectName(QStringLiteral("send_comment"));
    m_send->setToolTip(QStringLiteral("Send"));
    m_send->setAccessibleName(QStringLiteral("Send"));
    m_send->setIcon(MaterialIcons::icon(QStringLiteral("send"), Qt::white, 20));
    m_send->setIconSize(QSize(20, 20));
    m_send->setFixedSize(44, 44);
    m_send->setCursor(Qt::PointingHandCursor);
    auto *sendLayout = new QHBoxLayout(m_send);
    // The layout inside the button places the busy bar over its middle: of 44 by 44 pixels the
    // margins leave 44 - 26 = 18 by 44 - 38 = 6.
    sendLayout->setContentsMargins(13, 19, 13, 19);
    m_sendProgress = new QProgressBar(m_send);
    m_sendProgress->setObjectName(QStringLiteral("send_progress"));
    m_sendProgress->setRange(0, 0);
    m_sendProgress->setTextVisible(false);
    m_sendProgress->hide();
    sendLayout->addWidget(m_sendProgress);
    connect(m_send, &QPushButton::clicked, this, [this] { spawn(_addComment(), QStringLiteral("DiscussionWidget._addComment")); });
    inputRow->addWidget(m_send, 0, Qt::AlignBottom);
    layout->addLayout(inputRow);

    // The present user was read at the top, so the subscription asks for later values alone. A new
    // user may gain or lose sight of the discussion, hence rebuild() and not just rebuildList().
    if (auto provided = context.get<ProvidedUser>())
        m_userSubscription = provided->subscribe(
            this,
            [this](const std::optional<AppUser> &user) {
                m_user = user;
                rebuild();
            },
            WatchReplay::NewOnly);

    // The watch is set up before the first build, so a value it already holds is shown straight
    // away.
    followQuestion();
    rebuild();
}

DiscussionWidget::~DiscussionWidget() = default;

void DiscussionWidget::setQuestion(Question question)
{
    if (question == m_question)
        return;
    // Has to be worked out before m_question is overwritten. A question that differs in content
    // but keeps both ids, for instance with a new comment, keeps its running watch and just gets
    // its list rebuilt.
    const bool other = question.id != m_question.id || question.examId != m_question.examId;
    m_question = std::move(question);
    if (other)
        followQuestion();
    rebuildList();
}

// Uses the m_database factory when one is set, and otherwise makes a new service per call. The
// caller must hold the result for as long as its operation runs.
std::shared_ptr<DatabaseService> DiscussionWidget::database() const
{
    if (m_database)
        return m_database();
    return std::make_shared<DatabaseService>();
}

void DiscussionWidget::followQuestion()
{
    // Watch and error are dropped first, so nothing from the previous question remains when the
    // new one has no watch.
    m_watch.reset();
    m_streamError.reset();
    // Exams whose id contains "powersync" are followed live; the others show the comments stored
    // in the question.
    if (!m_question.examId.contains(QLatin1String("powersync")))
        return;
    m_watch = PowerSyncService::instance().watchDiscussions(m_question.id);
    // Without a watch the widget also falls back on the question's own comments.
    if (!m_watch)
        return;
    connect(m_watch.get(), &SyncWatchBase::changed, this, [this] {
        // New data ends an earlier error, so the list takes the place of the message again.
        m_streamError.reset();
        rebuildList();
    });
    connect(m_watch.get(), &SyncWatchBase::failed, this, [this](const QString &error) {
        // The error stays until the next change arrives or another question is set.
        m_streamError = error;
        rebuildList();
    });
}

// As soon as the watch has a value it takes over completely, even when that value is an empty
// list; the question's own comments fill the time before that.
QList<Comment> DiscussionWidget::comments() const
{
    if (m_watch && m_watch->hasValue())
        return m_watch->latest();
    return m_question.discussion;
}

// Hides the whole discussion, reading included, from visitors who are not signed in, from
// anonymous accounts and from users without the discussion permission.
bool DiscussionWidget::visibleFor(const std::optional<AppUser> &user) const
{
    return user && !user->isAnonymous && user->allowDiscussion;
}

bool DiscussionWidget::isAdmin() const { return m_user && m_user->role == UserRole::admin; }

bool DiscussionWidget::mayChange(const Comment &comment) const
{
    // A comment without an id cannot be named to the store, so nobody may change it, admins
    // included.
    if (!comment.id || !visibleFor(m_user))
        return false;
    // The uid must not be empty: otherwise a comment stored with an empty user id would match an
    // account with an empty uid and count as its own.
    return isAdmin() || (comment.userId && !m_user->account.uid.isEmpty() && *comment.userId == m_user->account.uid);
}

// The check used by the actions themselves. They hold just an id, since the comment their menu was
// built from may have been replaced or removed since.
bool DiscussionWidget::mayChange(const QString &commentId) const
{
    // The user and the list are read anew: either may have changed since the menu was built.
    if (auto provided = m_context.get<ProvidedUser>()) {
        const std::optional<AppUser> now = provided->value() ? *provided->value() : std::nullopt;
        // If the provider's user differs from m_user in account or role, the answer is no, even
        // where the new user would have the right. Without a provider m_user alone decides.
        if (!now || !m_user || now->account.uid != m_user->account.uid || now->role != m_user->role)
            return false;
    }
    const QList<Comment> list = comments();
    for (const Comment &comment : list) {
        if (comment.id && *comment.id == commentId)
            return mayChange(comment);
    }
    // The comment is no longer in the list, for example because it was deleted elsewhere.
    return false;
}

void DiscussionWidget::rebuild()
{
    const bool visible = visibleFor(m_user);
    m_content->setVisible(visible);
    // While hidden, nothing is built; the list is made from current data once a permitted user
    // appears.
    if (visible)
        rebuildList();
}

void DiscussionWidget::rebuildList()
{
    if (!visibleFor(m_user))
        return;
    if (m_list) {
        m_listLayout->removeWidget(m_list);
        // The old list is deleted later, not here, because a rebuild can start while an action
        // from one of its own menus is still running. m_list gets its replacement in either branch
        // below.
        WidgetText::retire(m_list);
    }
    // An error replaces the list altogether, even when comments were shown before it.
    if (m_streamError) {
        QLabel *error = WidgetText::plain(QStringLiteral("Error loading discussions: ") + *m_streamError, AppColors::red);
        error->setObjectName(QStringLiteral("discussion_error"));
        m_list = error;
    } else {
        m_list = _buildCommentList(comments(), isAdmin(), m_user);
    }
    m_listLayout->addWidget(m_list);
    // A layout already on screen shows an added widget on a later pass of the event loop; this
    // shows it at once.
    m_list->show();
}

QWidget *DiscussionWidget::_buildCommentList(const QList<Comment> &comments, bool isAdmin,
                                              const std::optional<AppUser> &user)
{
    if (comments.isEmpty()) {
        QLabel *empty = WidgetText::plain(QStringLiteral("No comments yet. Be the first to discuss!"), kGrey);
        empty->setObjectName(QStringLiteral("no_comments"));
        return empty;
    }
    auto *list = new QWidget;
    list->setObjectName(QStringLiteral("comment_list"));
    auto *layout = new QVBoxLayout(list);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(8);
    const QString uid = user ? user->account.uid : QString();
    for (const Comment &comment : comments) {
        // The same ownership rule as in mayChange, here deciding whether a menu is offered. It is
        // no permission by itself: the actions check again when they run.
        const bool own = comment.userId && !uid.isEmpty() && *comment.userId == uid;
        layout->addWidget(buildCommentCard(comment, comment.id && (isAdmin || own)));
    }
    return list;
}

// menu may be true only for a comment that has an id, since the id is dereferenced below. The list
// builder passes it that way.
QWidget *DiscussionWidget::buildCommentCard(const Comment &comment, bool menu)
{
    auto *card = new CardFrame;
    card->setObjectName(QStringLiteral("comment_card"));
    card->setLook(Qt::white, QColor(0xe1, 0xe4, 0xe8), 1, 10);
    auto *layout = new QVBoxLayout(card);
    layout->setContentsMargins(12, 8, 8, 10);
    layout->setSpacing(4);
    auto *head = new QHBoxLayout;
    head->setSpacing(8);
    QLabel *author = WidgetText::plain(comment.authorName, AppColors::darkBlue, true);
    author->setObjectName(QStringLiteral("comment_author"));
    author->setWordWrap(false);
    // Ignoring the width hint stops a long name from widening the card. The label takes what the
    // time and the menu leave, down to 40 pixels, and the rest of the name is cut off.
    author->setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Preferred);
    author->setMinimumWidth(40);
    head->addWidget(author, 1);
    QLabel *time = WidgetText::plain(_formatTimestamp(comment.timestamp), kGrey, false, 0.85);
    time->setObjectName(QStringLiteral("comment_time"));
    time->setWordWrap(false);
    head->addWidget(time);
    if (menu) {
        auto *button = new QToolButton(card);
        button->setObjectName(QStringLiteral("comment_menu"));
        button->setIcon(MaterialIcons::icon(QStringLiteral("more_vert"), kGrey, 18));
        button->setAutoRaise(true);
        button->setPopupMode(QToolButton::InstantPopup);
        button->setAccessibleName(QStringLiteral("Comment actions"));
        // setMenu does not take ownership; having the button as parent ties the menu's life to the
        // card.
        auto *popup = new QMenu(button);
        popup->setObjectName(QStringLiteral("comment_menu_popup"));
        QAction *edit = popup->addAction(MaterialIcons::icon(QStringLiteral("edit"), kInk, 18),
                                         l10n(QStringLiteral("edit"), QStringLiteral("Edit")));
        edit->setObjectName(QStringLiteral("edit"));
        QAction *remove = popup->addAction(MaterialIcons::icon(QStringLiteral("delete"), AppColors::red, 18), QStringLiteral("Delete"));
        remove->setObjectName(QStringLiteral("delete"));
        // The actions capture copies, as the comment reference is not valid beyond this build.
        const QString id = *comment.id;
        const QString text = comment.text;
        connect(edit, &QAction::triggered, this,
                [this, id, text] { spawn(_editComment(id, text), QStringLiteral("DiscussionWidget._editComment")); });
        connect(remove, &QAction::triggered, this,
                [this, id] { spawn(_deleteComment(id), QStringLiteral("DiscussionWidget._deleteComment")); });
        button->setMenu(popup);
        head->addWidget(button);
    }
    layout->addLayout(head);
    QLabel *text = WidgetText::plain(comment.text, kInk);
    text->setObjectName(QStringLiteral("comment_text"));
    layout->addWidget(text);
    return card;
}

// Accepts milliseconds since the epoch as a decimal string, or an ISO date, and shows other text
// as it is stored. "60000" is one minute past the epoch, so its time reads 00:01 where local time
// is UTC.
QString DiscussionWidget::_formatTimestamp(const QString &timestamp)
{
    if (timestamp.isEmpty())
        return QStringLiteral("Unknown");
    const QString pattern = QStringLiteral("yyyy-MM-dd HH:mm");
    bool isNumber = false;
    // A number too large for 64 bits is not taken as one; it goes on to the ISO attempt and,
    // failing that, comes back unchanged.
    const qint64 millis = timestamp.toLongLong(&isNumber);
    if (isNumber) {
        // Both limits themselves are accepted; one millisecond beyond returns the stored text.
        if (millis > kMaxMillis || millis < -kMaxMillis) {
            Console::print(QStringLiteral("Error formatting timestamp: DateTime is outside valid range: ") + timestamp);
            return timestamp;
        }
        const QDateTime when = QDateTime::fromMSecsSinceEpoch(millis).toLocalTime();
        if (!when.isValid()) {
            Console::print(QStringLiteral("Error formatting timestamp: invalid date ") + timestamp);
            return timestamp;
        }
        // The C locale keeps digits and layout the same in every interface language.
        return QLocale::c().toString(when, pattern);
    }
    const QDateTime parsed = QDateTime::fromString(timestamp.trimmed(), Qt::ISODateWithMs);
    if (parsed.isValid())
        return QLocale::c().toString(parsed, pattern);
    return timestamp;
}

void DiscussionWidget::setSubmitting(bool submitting)
{
    _isSubmitting = submitting;
    m_send->setEnabled(!submitting);
    // The icon gives way to the busy bar, which occupies the same spot on the button.
    m_send->setIcon(submitting ? QIcon() : MaterialIcons::icon(QStringLiteral("send"), Qt::white, 20));
    m_sendProgress->setVisible(submitting);
}

QCoro::Task<void> DiscussionWidget::_addComment()
{
    const QString text = _commentController->toPlainText().trimmed();
    // The flag repeats what the disabled button enforces, so a second call during a running
    // submission ends here without effect.
    if (text.isEmpty() || _isSubmitting || !visibleFor(m_user))
        co_return;
    // Taken before the first wait; afterwards it is the way to learn whether this widget still
    // exists.
    QPointer<DiscussionWidget> self(this);
    setSubmitting(true);
    // A reference into m_user, which a user change may replace during the wait, so it is used
    // before the wait and not after it.
    const AuthAccount &account = m_user->account;
    Comment comment;
    comment.id.reset();
    // An empty display name counts as missing and falls through to the email, then to a fixed
    // word.
    if (account.displayName && !account.displayName->isEmpty())
        comment.authorName = *account.displayName;
    else if (account.email && !account.email->isEmpty())
        comment.authorName = *account.email;
    else
        comment.authorName = QStringLiteral("Anonymous");
    comment.text = text;
    // Written as milliseconds in decimal, the first of the forms _formatTimestamp reads.
    comment.timestamp = QString::number(QDateTime::currentMSecsSinceEpoch());
    comment.userId = account.uid;
    // Copied because setQuestion may put another question in m_question while the store is
    // working.
    const QString examId = m_question.examId;
    const qint64 questionId = m_question.id;
    std::shared_ptr<DatabaseService> gateway = database();
    auto adding = gateway->addCommentToQuestion(examId, questionId, comment);
    const QString failure = co_await failureOf(gateway, std::move(adding));
    if (!failure.isEmpty()) {
        // Logged before the guard, so the failure leaves a trace even when the widget has been
        // closed.
        Console::print(QStringLiteral("Error adding comment: ") + failure);
        SIMTRIAL_GUARD(self);
        // The text stays in the field after a failure, so the user can send it again; success
        // alone clears it.
        setSubmitting(false);
        m_context.showSnackBar(QStringLiteral("Failed to add comment: ") + failure, SnackBar::Kind::Error);
        co_return;
    }
    SIMTRIAL_GUARD(self);
    _commentController->clear();
    setSubmitting(false);
    notifyChanged(m_receiver, m_hasReceiver, m_onCommentsChanged);
    // The callback may have led the owner to destroy this widget, so existence is tested once more
    // before m_context is used.
    SIMTRIAL_GUARD(self);
    m_context.showSnackBar(l10n(QStringLiteral("comment_added"), QStringLiteral("Comment added")), SnackBar::Kind::Success);
}

void DiscussionWidget::notifyChanged(const QPointer<QObject> &receiver, bool hadReceiver,
                                     const std::function<void()> &callback)
{
    // Works from its arguments alone, so edit and delete can call it after the widget has gone. A
    // callback given without a receiver runs regardless; one whose receiver has since been
    // destroyed is skipped.
    if (callback && (receiver || !hadReceiver))
        callback();
}

QCoro::Task<void> DiscussionWidget::_editComment(QString commentId, QString currentText)
{
    // Refuses before a dialog opens when the rights or the comment have gone since the menu was
    // built.
    if (!mayChange(commentId)) {
        Console::print(QStringLiteral("Not allowed to edit comment ") + commentId);
        co_return;
    }
    QPointer<DiscussionWidget> self(this);
    auto *dialog = new QDialog(this);
    dialog->setObjectName(QStringLiteral("edit_comment"));
    dialog->setAttribute(Qt::WA_DeleteOnClose);
    const QString title = l10n(QStringLiteral("edit_comment"), QStringLiteral("Edit Comment"));
    dialog->setWindowTitle(title);
    auto *layout = new QVBoxLayout(dialog);
    layout->setContentsMargins(20, 20, 20, 16);
    layout->setSpacing(12);
    QLabel *heading = WidgetText::plain(title, kInk, true, 1.2);
    layout->addWidget(heading);
    auto *field = new QPlainTextEdit(dialog);
    field->setObjectName(QStringLiteral("edit_comment_field"));
    field->setPlainText(currentText);
    field->setTabChangesFocus(true);
    fitLines(field, 3);
    layout->addWidget(field);
    auto *buttons = new QDialogButtonBox(dialog);
    QPushButton *cancel = buttons->addButton(l10n(QStringLiteral("cancel"), QStringLiteral("Cancel")), QDialogButtonBox::RejectRole);
    cancel->setObjectName(QStringLiteral("cancel"));
    QPushButton *save = buttons->addButton(l10n(QStringLiteral("save"), QStringLiteral("Save")), QDialogButtonBox::AcceptRole);
    save->setObjectName(QStringLiteral("save"));
    save->setDefault(true);
    // The dialog and its field delete themselves on closing, so the text travels out in this
    // shared value. Save fills it; Cancel or Escape leaves it unset.
    auto result = std::make_shared<std::optional<QString>>();
    connect(cancel, &QPushButton::clicked, dialog, &QDialog::reject);
    connect(save, &QPushButton::clicked, dialog, [dialog, field, result] {
        *result = field->toPlainText().trimmed();
        dialog->accept();
    });
    layout->addWidget(buttons);
    // Between 280 and 440 wide, following the window less 32: a window of 1000 gives 440, one of
    // 400 gives 368 and one of 300 gives 280.
    dialog->setMinimumWidth(std::min(440, std::max(280, window()->width() - 32)));
    field->setFocus();
    co_await awaitDialog(dialog);
    SIMTRIAL_GUARD(self);
    const std::optional<QString> newText = *result;
    // A cancelled dialog, a blank text and an unchanged text all end here without a write. Blank
    // text does not delete the comment.
    if (!newText || newText->isEmpty() || *newText == currentText)
        co_return;
    // Asked again, because the user, the role or the comment itself may have changed while the
    // dialog was open.
    if (!mayChange(commentId)) {
        Console::print(QStringLiteral("Not allowed to edit comment ") + commentId);
        co_return;
    }
    // Copied before the wait, so a successful edit can be reported to the owner even if this
    // widget is destroyed meanwhile.
    const QPointer<QObject> receiver = m_receiver;
    const bool hadReceiver = m_hasReceiver;
    const std::function<void()> callback = m_onCommentsChanged;
    const QString examId = m_question.examId;
    const qint64 questionId = m_question.id;
    std::shared_ptr<DatabaseService> gateway = database();
    auto updating = gateway->updateComment(examId, questionId, commentId, *newText);
    const QString failure = co_await failureOf(gateway, std::move(updating));
    if (failure.isEmpty()) {
        // Runs before any test of self for that reason. The list is not touched here; the new text
        // arrives through the watch or through setQuestion.
        notifyChanged(receiver, hadReceiver, callback);
        co_return;
    }
    SIMTRIAL_GUARD(self);
    m_context.showSnackBar(QStringLiteral("Error: ") + failure, SnackBar::Kind::Error);
}

QCoro::Task<void> DiscussionWidget::_deleteComment(QString commentId)
{
    if (!mayChange(commentId)) {
        Console::print(QStringLiteral("Not allowed to delete comment ") + commentId);
        co_return;
    }
    QPointer<DiscussionWidget> self(this);
    // The question suspends this coroutine while the rest of the window lives on, so existence and
    // rights are both tested again afterwards.
    const bool yes = co_await confirm(this, l10n(QStringLiteral("delete_comment"), QStringLiteral("Delete Comment")),
                                      l10n(QStringLiteral("confirm_delete_comment"),
                                           QStringLiteral("Are you sure you want to delete this comment?")),
                                      QStringLiteral("Delete"), l10n(QStringLiteral("cancel"), QStringLiteral("Cancel")),
                                      true);
    SIMTRIAL_GUARD(self);
    if (!yes)
        co_return;
    if (!mayChange(commentId)) {
        Console::print(QStringLiteral("Not allowed to delete comment ") + commentId);
        co_return;
    }
    AppContext &context = m_context;
    // As in _editComment, the owner's callback has to outlast this widget.
    const QPointer<QObject> receiver = m_receiver;
    const bool hadReceiver = m_hasReceiver;
    const std::function<void()> callback = m_onCommentsChanged;
    const QString examId = m_question.examId;
    const qint64 questionId = m_question.id;
    std::shared_ptr<DatabaseService> gateway = database();
    auto deleting = gateway->deleteComment(examId, questionId, commentId);
    const QString failure = co_await failureOf(gateway, std::move(deleting));
    if (failure.isEmpty()) {
        // The owner is told first and in any case; the message to the user follows if the callback
        // has left this widget in existence.
        notifyChanged(receiver, hadReceiver, callback);
        SIMTRIAL_GUARD(self);
        context.showSnackBar(l10n(QStringLiteral("comment_deleted"), QStringLiteral("Comment deleted")),
                             SnackBar::Kind::Success);
        co_return;
    }
    SIMTRIAL_GUARD(self);
    context.showSnackBar(QStringLiteral("Error: ") + failure, SnackBar::Kind::Error);
}
