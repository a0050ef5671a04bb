/*
 * Runs a DiscussionWidget inside a real host window and checks what it shows, what it sends to
 * storage and what it reports back. Qt Test calls init() and cleanup() around each test row, so
 * every row gets a new host, context, user and recording backend. makeView joins these: the view
 * reaches the FakeBackend through a DatabaseService, and its change callback counts into
 * m_changes. Tests set the user's role or the failure text, drive the view by object name, then
 * compare recorded calls, snack bar text and callback count. The sync test works on a temporary
 * database in place of the recorded calls.
 */
#include "core/text_boundary.h"
#include "core/ui/app_context.h"
#include "core/ui/widget_kit.h"
#include "core/ui/page_navigator.h"
#include "core/ui/snack_bar.h"
#include "exam/exam_test_util.h"
#include "platform/sqlcipher/sqlcipher_database.h"
#include "services/database_service.h"
#include "services/powersync_service.h"
#include "services/provided_user.h"
#include "sqlcipher/powersync_test_util.h"
#include "support/console_capture.h"
#include "support/hostile_text.h"
#include "support/test_main.h"
#include "support/wait_for.h"
#include "widgets/discussion_widget.h"

#include <QDialog>
#include <QLabel>
#include <QMenu>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QTemporaryDir>
#include <QTest>
#include <QToolButton>
#include <QVBoxLayout>
#include <QCoro/QCoroSignal>
#include <ctime>

using namespace ExamTest;

namespace {

// questionWith puts questions under this exam by default; the sync test passes an id with
// "powersync-" in front instead.
const QString kDiscussionExam = QStringLiteral("cisco-200-301");
const QByteArray kKey = QByteArrayLiteral("ZGlzY3Vzc2lvbi13aWRnZXQtdGVzdC1rZXktMDAwMDE=");

// The comment operations of a backend, recorded; a failure text makes them throw.
class FakeBackend : public QuestionBackend {
public:
    // One record shape serves three operations, and the fields an operation has no value for stay
    // empty. An add fills comment and repeats its text in text, a delete fills only the ids, and
    // an update fills commentId and text.
    struct Call {
        QString op;
        qint64 questionId;
        QString commentId;
        QString text;
        Comment comment;
    };
    QList<Call> calls;
    // Read when an operation runs, not when the view is built, so a test may set it before or
    // after makeView. Empty means success.
    QString failure;

    QCoro::Task<std::optional<Question>> getQuestion(QString, QString) override { co_return std::nullopt; }
    QCoro::Task<QStringList> getQuestionKeys(QString) override { co_return QStringList{}; }
    QCoro::Task<void> saveQuestion(Question) override { co_return; }
    QCoro::Task<void> deleteQuestion(QString, qint64) override { co_return; }
    QCoro::Task<void> addComment(QString, qint64 questionId, Comment comment) override
    {
        // Recorded before fail() can throw, so a failed operation still counts as one call. The
        // failure rows of add, edit and remove rely on this when they expect a call and an error
        // together.
        calls.append({QStringLiteral("add"), questionId, QString(), comment.text, comment});
        co_await fail();
    }
    QCoro::Task<void> deleteComment(QString, qint64 questionId, QString commentId) override
    {
        calls.append({QStringLiteral("delete"), questionId, commentId, QString(), {}});
        co_await fail();
    }
    QCoro::Task<void> updateComment(QString, qint64 questionId, QString commentId, QString newText) override
    {
        calls.append({QStringLiteral("update"), questionId, commentId, newText, {}});
        co_await fail();
    }

private:
    // The throw happens inside a coroutine, so the exception is kept in the task and comes out at
    // the caller's co_await, the way a failing asynchronous store would deliver it.
    QCoro::Task<void> fail()
    {
        if (!failure.isEmpty())
            throw StateError(failure);
        // Also what makes this function a coroutine: without it the throw would leave directly
        // from the call, and the success path would return no task.
        co_return;
    }
};

// The uid decides ownership: a comment counts as the user's own when its userId equals it, which
// is why the tests use "u1" for own comments and "u2" for those of others. The anonymous flag is
// written to both the account and the user so that the two agree.
AppUser discussionUser(UserRole role, const QString &uid = QStringLiteral("u1"), bool anonymous = false, bool discuss = true)
{
    AppUser user;
    user.account.uid = uid;
    user.account.email = uid + QStringLiteral("@example.com");
    user.account.isAnonymous = anonymous;
    user.isAnonymous = anonymous;
    user.role = role;
    user.allowDiscussion = discuss;
    return user;
}

// A nullopt id gives a comment without an id, and an empty userId leaves the optional unset
// instead of holding an empty string. The fixed timestamp gives visibilityAndMenu a known time to
// compare.
Comment comment(const std::optional<QString> &id, const QString &userId, const QString &text)
{
    Comment c;
    c.id = id;
    c.authorName = QStringLiteral("Author ") + userId;
    c.text = text;
    c.timestamp = QStringLiteral("1700000000000");
    if (!userId.isEmpty())
        c.userId = userId;
    return c;
}

// The base question is a plain single choice one; only its id, exam and discussion matter here.
Question questionWith(QList<Comment> comments, qint64 id = 7, const QString &examId = kDiscussionExam)
{
    Question q = choiceQuestion(QuestionType::SINGLE_CHOICE, {QStringLiteral("a")}, Json(0), id);
    q.examId = examId;
    q.discussion = std::move(comments);
    return q;
}

} // namespace

// The slots with a _data partner run once per row of that table. Widgets are found by object name,
// so renaming one in the view breaks these tests.
class DiscussionWidgetTest : public QObject {
    Q_OBJECT

    std::unique_ptr<QWidget> m_host;
    // Declared after m_host, so default destruction would end it first; cleanup() therefore resets
    // the two by hand in the opposite order.
    std::unique_ptr<AppContext> m_context;
    std::shared_ptr<ProvidedUser> m_user;
    std::shared_ptr<FakeBackend> m_backend;
    // Handed to the view as the receiver that goes with the change callback. It is separate from
    // the view, so it can outlive it, as callbackAfterTheViewHasGone needs.
    std::unique_ptr<QObject> m_receiver;
    std::unique_ptr<HostileText> m_hostile;
    int m_changes = 0;

    // The view becomes a child of m_host, which owns it unless a test deletes it earlier. A test
    // that needs a certain role sets m_user first. The provider holds its own shared pointer to
    // the backend, so the backend stays alive as long as the provider does.
    DiscussionWidget *makeView(const Question &question)
    {
        auto *view = new DiscussionWidget(*m_context, question, m_receiver.get(), [this] { ++m_changes; }, m_host.get());
        view->setDatabaseProvider([backend = m_backend] {
            return std::make_shared<DatabaseService>(nullptr, [backend](const QString &) {
                return std::static_pointer_cast<QuestionBackend>(backend);
            });
        });
        // Needs the layout that init() installs on the host.
        m_host->layout()->addWidget(view);
        // A child added to a host that is already on screen is not visible at once, and
        // visibilityAndMenu reads isVisible() right after this call.
        view->show();
        return view;
    }
    // Gives an empty string when no bar is up, so an expected "" in the tables means that nothing
    // was announced.
    QString snackText() const
    {
        SnackBar *bar = SnackBar::current(m_host.get());
        return bar ? bar->text() : QString();
    }
    QStringList shownTexts(DiscussionWidget *view) const
    {
        QStringList out;
        for (QLabel *label : view->findChildren<QLabel *>(QStringLiteral("comment_text")))
            out << label->text();
        return out;
    }
    // Looks for the dialog up to 100 times with 10 ms of event loop between, so about a second at
    // most. It returns null when none appears; the name must belong to a descendant of m_host.
    QDialog *waitForDialog(const QString &name)
    {
        QDialog *dialog = nullptr;
        for (int i = 0; i < 100 && !dialog; ++i) {
            dialog = m_host->findChild<QDialog *>(name);
            if (!dialog)
                QTest::qWait(10);
        }
        return dialog;
    }

private Q_SLOTS:
    void initTestCase()
    {
        m_hostile = std::make_unique<HostileText>();
        // The expected times are written for UTC+8, so the zone is fixed before any test formats
        // one. tzset() then makes the C library take up the new value; without both, results would
        // depend on the machine.
        qputenv("TZ", "Asia/Taipei");
        tzset();
    }
    void init()
    {
        m_host = std::make_unique<QWidget>();
        // The layout installs itself on the host, which then owns it, so the pointer need not be
        // kept.
        new QVBoxLayout(m_host.get());
        m_host->resize(600, 700);
        m_context = std::make_unique<AppContext>(nullptr, m_host.get());
        m_user = std::make_shared<ProvidedUser>();
        // The default user is u1 with the pending role, who may discuss but gets a menu only on
        // own comments. Tests needing other rights replace it.
        m_user->set(discussionUser(UserRole::pending));
        m_context->set<ProvidedUser>(m_user);
        m_backend = std::make_shared<FakeBackend>();
        m_receiver = std::make_unique<QObject>();
        m_changes = 0;
        m_host->show();
    }
    void cleanup()
    {
        // The host goes first because it deletes the views, and those were built on *m_context;
        // the context has to be there until they are gone.
        m_host.reset();
        m_context.reset();
    }

    // A comment and its author's name from other users: shown as written, nothing read.
    void hostileCommentStaysText_data() { HostileText::addRows(); }
    void hostileCommentStaysText()
    {
        QFETCH(QString, text);
        const QString data = m_hostile->fill(text);
        Comment hostile = comment(QStringLiteral("c1"), QStringLiteral("u2"), data);
        // The same text goes into the author's name, so both labels fed by other users are
        // covered.
        hostile.authorName = data;
        DiscussionWidget *view = makeView(questionWith({hostile}));
        // Painting the host into a pixmap forces layout and drawing, so whatever a label would
        // load while rendering is requested before the contacts are counted.
        m_host->grab();
        // A label lays out a bounded part of a text of megabytes.
        const QString shown = TextBoundary::elide(data, maxLabelCharacters);
        QCOMPARE(shownTexts(view), QStringList{shown});
        QCOMPARE(view->findChild<QLabel *>(QStringLiteral("comment_author"))->text(), shown);
        // A label passes if it is plain text, is empty, or does not contain the first eight
        // characters of the data. Labels with the view's own wording may thus use another format,
        // but one that carries the foreign text may not.
        for (QLabel *label : view->findChildren<QLabel *>())
            QVERIFY2(label->textFormat() == Qt::PlainText || label->text().isEmpty() || !label->text().contains(data.left(8)),
                     qPrintable(label->objectName()));
        // Leaves the event loop time for a request that starts late, since a count taken at once
        // could miss it.
        QTest::qWait(20);
        QCOMPARE(m_hostile->contacts(), 0);
    }

    // Who sees the view, and on which comments the menu stands.
    void visibilityAndMenu_data()
    {
        QTest::addColumn<int>("role");
        QTest::addColumn<bool>("anonymous");
        QTest::addColumn<bool>("discuss");
        QTest::addColumn<bool>("visible");
        QTest::addColumn<QString>("menus"); // per comment (no id, own, other): 1 with a menu
        // Read by position: the comment without an id gets no menu although u1 wrote it, c1 is
        // u1's own and gets one, and c2 belongs to u2 and gets none, hence "010". An administrator
        // also gets c2, but still not the one without an id.
        QTest::newRow("owner") << int(UserRole::pending) << false << true << true << "010";
        QTest::newRow("admin") << int(UserRole::admin) << false << true << true << "011";
        QTest::newRow("other viewer") << int(UserRole::viewer) << false << true << true << "010";
        QTest::newRow("anonymous") << int(UserRole::guest) << true << true << false << "";
        // The permission to discuss outranks the role: even an administrator without it sees no
        // content.
        QTest::newRow("no permission") << int(UserRole::admin) << false << false << false << "";
    }
    void visibilityAndMenu()
    {
        QFETCH(int, role);
        QFETCH(bool, anonymous);
        QFETCH(bool, discuss);
        QFETCH(bool, visible);
        QFETCH(QString, menus);
        m_user->set(discussionUser(UserRole(role), QStringLiteral("u1"), anonymous, discuss));
        DiscussionWidget *view = makeView(questionWith({comment(std::nullopt, QStringLiteral("u1"), QStringLiteral("no id")),
                                                        comment(QStringLiteral("c1"), QStringLiteral("u1"), QStringLiteral("own")),
                                                        comment(QStringLiteral("c2"), QStringLiteral("u2"), QStringLiteral("other"))}));
        QCOMPARE(view->findChild<QWidget *>(QStringLiteral("discussion_content"))->isVisible(), visible);
        // A hidden view has no cards to compare, and its menus column is empty.
        if (!visible)
            return;
        const QList<QWidget *> cards = view->findChildren<QWidget *>(QStringLiteral("comment_card"));
        QCOMPARE(cards.size(), 3);
        QString shown;
        // Builds a string such as "010" from the cards in child order, which must match the order
        // of the comments in the question.
        for (QWidget *card : cards)
            shown += card->findChild<QToolButton *>(QStringLiteral("comment_menu")) ? QLatin1Char('1') : QLatin1Char('0');
        QCOMPARE(shown, menus);
        // 1700000000000 ms is 22:13 UTC on 14 November 2023; eight hours on, it is 06:13 the next
        // day in the zone set by initTestCase.
        QCOMPARE(cards.at(1)->findChild<QLabel *>(QStringLiteral("comment_time"))->text(), QStringLiteral("2023-11-15 06:13"));
    }

    void emptyList()
    {
        DiscussionWidget *view = makeView(questionWith({}));
        QVERIFY(view->findChild<QLabel *>(QStringLiteral("no_comments")));
    }

    void blanksAreNotSent()
    {
        DiscussionWidget *view = makeView(questionWith({}));
        view->findChild<QPlainTextEdit *>(QStringLiteral("comment_field"))->setPlainText(QStringLiteral("   \n  "));
        click(view->findChild<QPushButton *>(QStringLiteral("send_comment")));
        // The absence of a call gives no signal to wait for, so the test allows a short time in
        // which a wrong one could arrive.
        QTest::qWait(20);
        QVERIFY(m_backend->calls.isEmpty());
        // Refused input must also leave the form usable: not stuck in submitting, and with the
        // button enabled.
        QVERIFY(!view->isSubmitting());
        QVERIFY(view->findChild<QPushButton *>(QStringLiteral("send_comment"))->isEnabled());
    }

    void add_data()
    {
        QTest::addColumn<QString>("displayName");
        QTest::addColumn<QString>("email");
        QTest::addColumn<QString>("failure");
        QTest::addColumn<QString>("author");
        // The rows walk the order in which the author's name is chosen: display name, then e-mail,
        // then the word "Anonymous".
        QTest::newRow("display name") << "Ann" << "ann@example.com" << "" << "Ann";
        QTest::newRow("e-mail") << "" << "ann@example.com" << "" << "ann@example.com";
        QTest::newRow("neither") << "" << "" << "" << "Anonymous";
        QTest::newRow("failure") << "Ann" << "" << "store down" << "Ann";
    }
    void add()
    {
        QFETCH(QString, displayName);
        QFETCH(QString, email);
        QFETCH(QString, failure);
        QFETCH(QString, author);
        AppUser user = discussionUser(UserRole::pending);
        // An empty column becomes a missing value, so the rows test an absent name or e-mail, not
        // an empty string.
        user.account.displayName = displayName.isEmpty() ? std::nullopt : std::optional<QString>(displayName);
        user.account.email = email.isEmpty() ? std::nullopt : std::optional<QString>(email);
        m_user->set(user);
        m_backend->failure = failure;
        // Created before the click so that the error line logged during a failed send is captured.
        ConsoleCapture console;
        DiscussionWidget *view = makeView(questionWith({}));
        auto *field = view->findChild<QPlainTextEdit *>(QStringLiteral("comment_field"));
        field->setPlainText(QStringLiteral("  Why OSPF?  "));
        // Taken before the click, so the timestamp the view writes, milliseconds as text, cannot
        // be smaller.
        const qint64 before = QDateTime::currentMSecsSinceEpoch();
        click(view->findChild<QPushButton *>(QStringLiteral("send_comment")));
        // Both conditions are needed: isSubmitting() is also false before sending has begun, and
        // only the snack bar shows that it has finished.
        QTRY_VERIFY(!view->isSubmitting() && !snackText().isEmpty());
        QCOMPARE(m_backend->calls.size(), 1);
        const Comment sent = m_backend->calls.first().comment;
        QCOMPARE(sent.text, QStringLiteral("Why OSPF?"));
        QCOMPARE(sent.authorName, author);
        QCOMPARE(sent.userId, std::optional<QString>(QStringLiteral("u1")));
        // The view sends a new comment without an id.
        QVERIFY(!sent.id);
        QVERIFY(sent.timestamp.toLongLong() >= before);
        if (failure.isEmpty()) {
            QCOMPARE(field->toPlainText(), QString());
            QCOMPARE(m_changes, 1);
            QCOMPARE(snackText(), QStringLiteral("Comment added"));
        } else {
            // After a failure the field keeps the text exactly as typed, outer spaces included, so
            // the user can send again; only the sent copy was trimmed.
            QCOMPARE(field->toPlainText(), QStringLiteral("  Why OSPF?  "));
            QCOMPARE(m_changes, 0);
            QCOMPARE(snackText(), QStringLiteral("Failed to add comment: store down"));
            QCOMPARE(console.matching(QStringLiteral("Error adding comment: store down")).size(), 1);
        }
    }

    void edit_data()
    {
        QTest::addColumn<QString>("typed");
        QTest::addColumn<bool>("save");
        QTest::addColumn<QString>("failure");
        // Says whether the update reaches the backend, not whether it succeeds, so the failure row
        // has true here.
        QTest::addColumn<bool>("stored");
        QTest::addColumn<QString>("snack");
        QTest::newRow("changed") << "new text" << true << "" << true << "";
        // Trimmed, "  old text " equals the stored "old text", so there is nothing to update. The
        // blank row likewise trims to nothing and is dropped.
        QTest::newRow("unchanged") << "  old text " << true << "" << false << "";
        QTest::newRow("emptied") << "   " << true << "" << false << "";
        QTest::newRow("cancelled") << "new text" << false << "" << false << "";
        QTest::newRow("failure") << "new text" << true << "not available" << true << "Error: not available";
    }
    void edit()
    {
        QFETCH(QString, typed);
        QFETCH(bool, save);
        QFETCH(QString, failure);
        QFETCH(bool, stored);
        QFETCH(QString, snack);
        m_backend->failure = failure;
        DiscussionWidget *view = makeView(questionWith({comment(QStringLiteral("c1"), QStringLiteral("u1"), QStringLiteral("old text"))}));
        auto *menu = view->findChild<QToolButton *>(QStringLiteral("comment_menu"));
        QVERIFY(menu);
        // Triggers the action without opening the menu on screen. The edit then waits on its
        // dialog while control comes back here, so the test can fill the dialog in.
        menu->menu()->findChild<QAction *>(QStringLiteral("edit"))->trigger();
        QDialog *dialog = waitForDialog(QStringLiteral("edit_comment"));
        QVERIFY(dialog);
        auto *field = dialog->findChild<QPlainTextEdit *>(QStringLiteral("edit_comment_field"));
        QCOMPARE(field->toPlainText(), QStringLiteral("old text"));
        field->setPlainText(typed);
        click(dialog->findChild<QPushButton *>(save ? QStringLiteral("save") : QStringLiteral("cancel")));
        // A fixed wait, because the unchanged, emptied and cancelled rows end without a call or a
        // snack bar to wait for.
        QTest::qWait(30);
        QCOMPARE(m_backend->calls.size(), stored ? 1 : 0);
        if (stored) {
            QCOMPARE(m_backend->calls.first().op, QStringLiteral("update"));
            QCOMPARE(m_backend->calls.first().commentId, QStringLiteral("c1"));
            QCOMPARE(m_backend->calls.first().text, QStringLiteral("new text"));
        }
        // The host is told of a change only when the update went through; a recorded call that
        // failed leaves the count at 0.
        QCOMPARE(m_changes, stored && failure.isEmpty() ? 1 : 0);
        // A successful edit is silent, unlike a successful add or delete, so only the failure row
        // expects text.
        QCOMPARE(snackText(), snack);
    }

    void remove_data()
    {
        QTest::addColumn<bool>("yes");
        QTest::addColumn<QString>("failure");
        QTest::addColumn<QString>("snack");
        QTest::newRow("yes") << true << "" << "Comment deleted";
        QTest::newRow("no") << false << "" << "";
        QTest::newRow("failure") << true << "not available" << "Error: not available";
    }
    void remove()
    {
        QFETCH(bool, yes);
        QFETCH(QString, failure);
        QFETCH(QString, snack);
        m_backend->failure = failure;
        // The comment belongs to u2, so the default pending user would get no menu on it and the
        // lookup below would return null.
        m_user->set(discussionUser(UserRole::admin));
        DiscussionWidget *view = makeView(questionWith({comment(QStringLiteral("c2"), QStringLiteral("u2"), QStringLiteral("theirs"))}));
        view->findChild<QToolButton *>(QStringLiteral("comment_menu"))->menu()->findChild<QAction *>(QStringLiteral("delete"))->trigger();
        QDialog *dialog = waitForDialog(QStringLiteral("confirm_dialog"));
        QVERIFY(dialog);
        click(dialog->findChild<QPushButton *>(yes ? QStringLiteral("confirm_dialog_confirm") : QStringLiteral("confirm_dialog_cancel")));
        QTest::qWait(30);
        // Declining in the dialog must stop before the backend is reached; a failing delete is
        // still recorded as one call.
        QCOMPARE(m_backend->calls.size(), yes ? 1 : 0);
        QCOMPARE(m_changes, yes && failure.isEmpty() ? 1 : 0);
        QCOMPARE(snackText(), snack);
    }

    // The view goes while the store works: the host still hears of the change, but
    // only while it is there itself.
    void callbackAfterTheViewHasGone()
    {
        DiscussionWidget *view = makeView(questionWith({comment(QStringLiteral("c1"), QStringLiteral("u1"), QStringLiteral("x"))}));
        // A plain object used as a switch: the slow delete sleeps until its name changes, so the
        // test chooses the moment at which the store finishes.
        auto gate = std::make_shared<QObject>();
        view->setDatabaseProvider([this, gate] {
            class Slow : public FakeBackend {
            public:
                // Shares ownership of the gate, so the object being waited on lives as long as the
                // backend.
                std::shared_ptr<QObject> gate;
                QCoro::Task<void> deleteComment(QString, qint64, QString) override
                {
                    // Suspends until the signal fires. It records nothing, so this test judges by
                    // m_changes alone.
                    co_await qCoro(gate.get(), &QObject::objectNameChanged);
                }
            };
            auto slow = std::make_shared<Slow>();
            slow->gate = gate;
            return std::make_shared<DatabaseService>(nullptr, [slow](const QString &) {
                return std::static_pointer_cast<QuestionBackend>(slow);
            });
        });
        view->findChild<QToolButton *>(QStringLiteral("comment_menu"))->menu()->findChild<QAction *>(QStringLiteral("delete"))->trigger();
        QDialog *dialog = waitForDialog(QStringLiteral("confirm_dialog"));
        click(dialog->findChild<QPushButton *>(QStringLiteral("confirm_dialog_confirm")));
        // Lets the confirmed delete run as far as the gate. Were the name set before that, the
        // signal would pass unheard and the delete would never finish.
        QTest::qWait(10);
        // Deletes the view in the middle of its own operation; what runs after the gate opens must
        // not depend on it.
        delete view;
        gate->setObjectName(QStringLiteral("go"));
        // m_receiver is still alive here, so the callback is due exactly once although the view is
        // gone.
        QTRY_COMPARE(m_changes, 1);
    }

    // The menu was built for an administrator; the user changed since: refused.
    void changedUserIsRefused()
    {
        m_user->set(discussionUser(UserRole::admin));
        DiscussionWidget *view = makeView(questionWith({comment(QStringLiteral("c2"), QStringLiteral("u2"), QStringLiteral("theirs"))}));
        // Confirms that the menu was offered, so the later refusal comes from the change of user
        // and not from a missing right at the start.
        QVERIFY(view->findChild<QToolButton *>(QStringLiteral("comment_menu")));
        m_user->set(discussionUser(UserRole::pending));
        ConsoleCapture console;
        // Called directly instead of through the menu, so the refusal has to come from the
        // methods' own check at the time of the call. Both tasks must end without opening a
        // dialog, or waiting for them here would hang on an answer nobody gives.
        Test::waitFor(view->_deleteComment(QStringLiteral("c2")));
        Test::waitFor(view->_editComment(QStringLiteral("c2"), QStringLiteral("theirs")));
        QVERIFY(!m_host->findChild<QDialog *>());
        QVERIFY(m_backend->calls.isEmpty());
        // One line for the delete and one for the edit.
        QCOMPARE(console.matching(QStringLiteral("Not allowed")).size(), 2);
    }

    void timestamps_data()
    {
        QTest::addColumn<QString>("input");
        QTest::addColumn<QString>("shown");
        QTest::addColumn<bool>("logged");
        QTest::newRow("empty") << "" << "Unknown" << false;
        // A number counts as milliseconds since 1970 and is shown in local time, here UTC+8.
        QTest::newRow("milliseconds") << "1700000000000" << "2023-11-15 06:13" << false;
        QTest::newRow("iso utc") << "2024-03-01T10:20:30Z" << "2024-03-01 10:20" << false;
        // ISO text keeps the clock time as written: 10:20 stays 10:20 whether the text ends in Z,
        // in +02:00 or in no zone at all. Converting to local time would show 18:20 for the UTC
        // row.
        QTest::newRow("iso offset") << "2024-03-01T10:20:30+02:00" << "2024-03-01 10:20" << false;
        QTest::newRow("iso local") << "2024-03-01T10:20:30.123" << "2024-03-01 10:20" << false;
        // Text that is neither a number nor a date is shown unchanged and is not treated as an
        // error.
        QTest::newRow("text") << "yesterday" << "yesterday" << false;
        // This value still fits a signed 64-bit integer, whose limit is about 9.22e18, so it is
        // read as a number but lies beyond any date that can be shown. The raw text comes back and
        // the error is logged.
        QTest::newRow("out of range") << "9000000000000000000" << "9000000000000000000" << true;
    }
    void timestamps()
    {
        QFETCH(QString, input);
        QFETCH(QString, shown);
        QFETCH(bool, logged);
        ConsoleCapture console;
        QCOMPARE(DiscussionWidget::_formatTimestamp(input), shown);
        QCOMPARE(console.matching(QStringLiteral("Error formatting timestamp: ")).size(), logged ? 1 : 0);
    }

    // Synced exams follow the database's live list, and a new question's list.
    void syncWatchFollowsRowsAndQuestion()
    {
        // Declared before the service, so it is destroyed after it and the directory outlasts that
        // reference to the database.
        QTemporaryDir dir;
        auto service = std::make_shared<PowerSyncService>();
        service->setDatabase(PowerSyncService::openDatabase(dir.filePath(QStringLiteral("d.db")), kKey));
        // The service is a process-wide instance; the earlier one is kept so that the end of the
        // test can put it back for the tests that follow.
        auto previous = PowerSyncService::setInstance(service);
        const QString exam = QStringLiteral("powersync-cisco-200-301");
        DiscussionWidget *view =
            makeView(questionWith({comment(QStringLiteral("q"), QStringLiteral("u1"), QStringLiteral("carried"))}, 7, exam));
        // Until the list arrives, the question's own comments.
        QCOMPARE(shownTexts(view), QStringList{QStringLiteral("carried")});
        // The database has no rows for question 7 yet, so its first list is empty and replaces the
        // carried comment; the two sources are not merged.
        QTRY_COMPARE(view->findChildren<QLabel *>(QStringLiteral("no_comments")).size(), 1);
        // Inserted while the view is open: it must appear without any call to the view.
        insertRow(*service->database(), QStringLiteral("Discussions"),
                  Json{{"id", "c1"}, {"questionId", "7"}, {"text", "from another device"}, {"userId", "u9"}});
        QTRY_COMPARE(shownTexts(view), QStringList{QStringLiteral("from another device")});
        // Stored before the view turns to question 8, so it has to come from the new question's
        // first list and not from a later change.
        insertRow(*service->database(), QStringLiteral("Discussions"),
                  Json{{"id", "c2"}, {"questionId", "8"}, {"text", "on eight"}});
        // The new question carries no comments, so "on eight" can only come from the database, and
        // the row of question 7 must disappear.
        view->setQuestion(questionWith({}, 8, exam));
        QTRY_COMPARE(shownTexts(view), QStringList{QStringLiteral("on eight")});
        // The view goes before the instance is swapped back, so its watch ends while its own
        // service is still in place.
        delete view;
        PowerSyncService::setInstance(previous);
    }
};

// Q_OBJECT stands in a .cpp file here, so the generated moc code is included below, after the
// complete class.
SIMTRIAL_TEST_SUITE(DiscussionWidgetTest);
#include "discussion_widget_test.moc"
