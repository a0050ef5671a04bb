/*
 * Checks that administrator rights are tested again when a page writes, not only when it opens.
 * Each data row carries an Opener that builds one page in the fixture's host, usually brings up a
 * dialog, and hands back a write to try later. demotionStopsThePage takes a snapshot of the
 * stores, runs the Opener, demotes the user, tries the write and compares the stores with the
 * snapshot. A separate test covers the reviewer record, for which the administrator role is not
 * enough.
 */
#include "admin_fixture.h"
#include "core/async.h"
#include "core/errors.h"
#include "records/records_fixture.h"
#include "screens/admin_approval_screen.h"
#include "screens/approval_status_screen.h"
#include "screens/question_editor_screen.h"
#include "screens/restricted_defaults_screen.h"
#include "screens/user_management_screen.h"
#include "services/database_service.h"
#include "support/fake_question_backend.h"
#include "support/test_main.h"
#include "support/dialog_driver.h"

#include <QCheckBox>
#include <QLabel>
#include <QPointer>
#include <QPushButton>
#include <QTemporaryDir>

namespace {

// Every administrator page's data on local stand-ins: the realtime database in a file,
// the hosted projects on loopback, the question backend in memory.
struct RightsFixture : AdminFixture {
    // Declared before `db`, whose initializer uses it; members are destroyed in reverse order, so
    // the folder outlives the fixture's hold on the database.
    QTemporaryDir dir;
    std::shared_ptr<LocalRealtimeDatabase> db = makeLocalDatabase(dir, QStringLiteral("rights"));
    std::shared_ptr<MemorySecureStore> secure = std::make_shared<MemorySecureStore>();
    // The store that was installed before this fixture, put back by the destructor.
    std::shared_ptr<SecureStore> previousStore;
    std::shared_ptr<FakeQuestionBackend> questions = std::make_shared<FakeQuestionBackend>();

    RightsFixture()
    {
        // The default database, the secure store and the backend resolver are process-wide, so
        // they are set before a page is built and undone in the destructor.
        DatabaseService::setDefaultDatabase(db);
        previousStore = SecureStore::setInstance(secure);
        DatabaseService::setDefaultBackendResolver(
            [backend = questions](const QString &) -> std::shared_ptr<QuestionBackend> { return backend; });
        // "admin-uid" is the uid adminUser() signs in with, so user management lists the
        // administrator's own card. The guest g1 gives the clean-up something to delete.
        QCoro::waitFor(db->set(QString(), Json::parse(R"({
            "users": {"admin-uid": {"email": "boss@example.org", "role": "admin"},
                      "g1": {"email": "guest_g1@guest.local", "role": "guest"}}})")));
        // The pending question that the approval row tries to approve after the demotion.
        b->tables["questions"] = Json::array({Json{{"id", 7}, {"exam_id", "cisco-350-401"}, {"title", "Q7"},
                                                   {"explanation_status", "pending"}}});
        ApprovalStatusSources sources;
        sources.mongoAllIds = []() -> QCoro::Task<QStringList> { co_return QStringList(); };
        sources.mongoApprovedIds = []() -> QCoro::Task<QStringList> { co_return QStringList(); };
        sources.powerSyncInitialized = [] { return false; };
        sources.powerSyncInitialize = []() -> QCoro::Task<void> {
            // The co_return after the throw is never reached, but it makes the lambda a coroutine:
            // the error is kept in the task and comes out where the task is awaited, not from the
            // call itself.
            throw StateError(QStringLiteral("not here"));
            co_return;
        };
        sources.powerSyncQuestions = [](QString) -> QCoro::Task<QList<Question>> { co_return QList<Question>(); };
        context.set<ApprovalStatusSources>(std::make_shared<ApprovalStatusSources>(sources));
    }
    // The body runs before the members and the AdminFixture base are destroyed, so the
    // process-wide settings let go of the database and backend first.
    ~RightsFixture()
    {
        DatabaseService::setDefaultBackendResolver({});
        SecureStore::setInstance(previousStore);
        DatabaseService::setDefaultDatabase(nullptr);
    }

    // Everything the pages below could have written.
    // Shows the page in the host, as the navigator would.
    template <typename Page>
    Page *place(Page *page)
    {
        // A widget has one layout, so it is made for the first page only. Adding the page to it
        // also makes the host its parent and owner.
        if (!host.layout())
            new QVBoxLayout(&host);
        host.layout()->addWidget(page);
        page->show();
        return page;
    }

    // Puts the whole realtime database, project B's questions and the number of questions saved in
    // the backend into one Json, so that a single comparison covers them. The backend counts by
    // size only: a newly stored question shows, its content does not.
    Json written()
    {
        Json state = QCoro::waitFor(db->get(QString()));
        state["questions"] = b->tables["questions"];
        state["saved"] = int(questions->stored.size());
        return state;
    }
    // The uid and email stay the same; only the role changes.
    void demote() { user->set(adminUser(UserRole::viewer)); }
};

// Several buttons can share a name, for instance while a row is being rebuilt, so the first
// visible one is taken. Null means none yet, which lets callers poll.
QPushButton *button(QWidget *root, const QString &name)
{
    for (QPushButton *b : root->findChildren<QPushButton *>(name))
        if (b->isVisible())
            return b;
    return nullptr;
}

// The label must be visible and not merely exist, so the host has to be shown before this can be
// true.
bool showsNotAllowed(QWidget *page)
{
    auto *label = page->findChild<QLabel *>(QStringLiteral("admin_only_not_allowed"));
    return label && label->isVisible();
}

// The page for one row, opened in the fixture's host with one of its dialogs showing;
// `write` is that page's write, tried again after the demotion.
struct Opened {
    QWidget *page = nullptr;
    // Empty for a page without a dialog; the dialog checks are then left out.
    QString dialog;
    // Called for every row, so it must hold a function even when there is nothing to write: an
    // empty std::function would throw.
    std::function<void()> write;
};
using Opener = std::function<Opened(RightsFixture &)>;

} // namespace
// Lets QTest carry an Opener in a data column; the macro has to stand outside the unnamed
// namespace.
Q_DECLARE_METATYPE(Opener)

class AdminRightsTest : public QObject {
    Q_OBJECT

private Q_SLOTS:
    void cleanup()
    {
        Test::deleteLeftDialogs();
    }

    // An administrator demoted to viewer while a page and one of its dialogs are open:
    // the dialog closes, the page says it is not allowed, and its writes do nothing.
    void demotionStopsThePage_data()
    {
        QTest::addColumn<Opener>("open");
        QTest::newRow("user management, own role") << Opener([](RightsFixture &f) {
            auto *page = f.place(new UserManagementScreen(f.context));
            QPushButton *change = nullptr;
            (void)QTest::qWaitFor([&] {
                // Looks for the administrator's own card and passes over those marked retired,
                // whose button would belong to an outdated card.
                for (QWidget *card : page->findChildren<QWidget *>(QStringLiteral("user_card")))
                    if (card->property("uid") == QStringLiteral("admin-uid") && !card->property("retired").toBool())
                        change = card->findChild<QPushButton *>(QStringLiteral("change_role"));
                return change != nullptr;
            }, 5000);
            // An Opener returns a value, so it cannot use QVERIFY, which returns without one. A
            // button that was not found shows up later as the missing dialog.
            if (change)
                change->click();
            // The option is pressed after the demotion, before its dialog is gone.
            QPointer<QPushButton> option = visibleDialog(QStringLiteral("role_dialog"))
                                               ? visibleDialog(QStringLiteral("role_dialog"))
                                                     ->findChild<QPushButton *>(QStringLiteral("role_option_pending"))
                                               : nullptr;
            // The QPointer turns null once the dialog and its button are deleted, so a late press
            // is skipped instead of touching freed memory.
            return Opened{page, QStringLiteral("role_dialog"), [option] {
                              if (option)
                                  option->click();
                          }};
        });
        QTest::newRow("user management, guest clean-up") << Opener([](RightsFixture &f) {
            auto *page = f.place(new UserManagementScreen(f.context));
            QPushButton *guests = nullptr;
            (void)QTest::qWaitFor([&] { return (guests = button(page, QStringLiteral("delete_guests"))) != nullptr; }, 5000);
            if (guests)
                guests->click();
            // Calls the deletion directly, past the confirmation, so the check is tested in the
            // method that deletes; g1 must survive.
            return Opened{page, QStringLiteral("confirm_dialog"), [page] { QCoro::waitFor(page->_deleteAllGuests()); }};
        });
        QTest::newRow("role defaults, save") << Opener([](RightsFixture &f) {
            auto *page = f.place(new RestrictedDefaultsScreen(f.context));
            (void)QTest::qWaitFor([page] { return !page->isLoading(); }, 10000);
            // Changes the form before the demotion, so that the save tried later has an edit to
            // write.
            if (auto *firebase = page->findChild<QCheckBox *>(QStringLiteral("database_firebase")))
                firebase->click();
            // The expiry row is rebuilt after an edit; its new button shows at the next turn.
            QPushButton *pick = nullptr;
            (void)QTest::qWaitFor([&] { return (pick = button(page, QStringLiteral("pick_expiry"))) != nullptr; }, 5000);
            if (pick)
                pick->click();
            return Opened{page, QStringLiteral("date_picker_dialog"), [page] { QCoro::waitFor(page->_saveDefaults()); }};
        });
        QTest::newRow("community approval, approve all") << Opener([](RightsFixture &f) {
            auto *page = f.place(new AdminApprovalScreen(f.context));
            (void)QTest::qWaitFor([page] { return !page->isLoading(); }, 10000);
            QPushButton *all = nullptr;
            (void)QTest::qWaitFor([&] { return (all = button(page, QStringLiteral("approve_all"))) != nullptr; }, 5000);
            if (all)
                all->click();
            return Opened{page, QStringLiteral("confirm_dialog"), [page] {
                              // The list may be empty after the demotion; then there is nothing to
                              // approve.
                              const QList<Question> pending = page->pendingQuestions();
                              if (!pending.isEmpty())
                                  QCoro::waitFor(page->_approveQuestion(pending.first()));
                          }};
        });
        QTest::newRow("approval report") << Opener([](RightsFixture &f) {
            auto *page = f.place(new ApprovalStatusScreen(f.context));
            // The report has no dialog and no write here, so this row checks only the message.
            return Opened{page, QString(), [] {}};
        });
        QTest::newRow("question editor, save") << Opener([](RightsFixture &f) {
            Question question;
            question.id = 5;
            question.examId = QStringLiteral("cisco-200-301");
            question.title = QStringLiteral("Which layer?");
            question.options = QStringList{QStringLiteral("One"), QStringLiteral("Two")};
            question.correctAnswer = 0;
            auto *page = f.place(new QuestionEditorScreen(f.context, question, question.examId));
            // Started without waiting, so the Opener can return while the dialog is up.
            spawn([page = QPointer(page)]() -> QCoro::Task<> {
                if (page)
                    co_await page->_showCmlDebugLogDialog();
            }, QStringLiteral("test.cmlLog"));
            return Opened{page, QStringLiteral("cml_log_dialog"), [page] { QCoro::waitFor(page->_saveQuestion()); }};
        });
    }
    void demotionStopsThePage()
    {
        QFETCH(Opener, open);
        RightsFixture f;
        // Shown before the page is opened, because isVisible() on buttons and labels is false
        // while the window is hidden.
        f.host.show();
        QVERIFY(QTest::qWaitForWindowExposed(&f.host));
        QTest::qWait(30);
        // Taken before the page opens, so a write made merely by opening it would fail the
        // comparison as well.
        const Json before = f.written();
        const Opened opened = open(f);
        QVERIFY(opened.page);
        QTest::qWait(30);
        // Without this, a page that refused from the start would pass the checks below.
        QVERIFY(!showsNotAllowed(opened.page));
        if (!opened.dialog.isEmpty())
            QTRY_VERIFY(visibleDialog(opened.dialog));

        f.demote();
        // Not polled: no events run between the demotion and this line, so the page and its dialog
        // must react within the call that changes the user.
        QVERIFY(showsNotAllowed(opened.page));
        if (!opened.dialog.isEmpty())
            QVERIFY(!visibleDialog(opened.dialog));
        opened.write();
        // Gives a write that was started but not awaited time to land before the comparison.
        QTest::qWait(50);
        QCOMPARE(f.written(), before);
        // Rights coming back do not bring the old page back: it is reopened from the drawer.
        f.user->set(adminUser());
        QVERIFY(showsNotAllowed(opened.page));
    }

    // The reviewer record is the owner account's alone, checked where it is written.
    void reviewerNeedsTheOwnerAccount()
    {
        // The signed-in user is an administrator but not the owner account, so the attempt must be
        // refused.
        RightsFixture f;
        UserManagementScreen screen(f.context);
        screen._showCreateReviewerDialog();
        QDialog *dialog = visibleDialog(QStringLiteral("reviewer_dialog"));
        QVERIFY(dialog);
        QTest::keyClicks(dialog->findChild<QLineEdit *>(QStringLiteral("reviewer_email")), QStringLiteral("review@example.com"));
        QTest::keyClicks(dialog->findChild<QLineEdit *>(QStringLiteral("reviewer_uid")), QStringLiteral("rev"));
        clickWidget(dialog->findChild<QPushButton *>(QStringLiteral("assign_reviewer_power")));
        QTRY_VERIFY(f.snack().contains(QLatin1String("owner")));
        // The refusal keeps the dialog open, and users/rev reads as null because nothing was
        // stored under the uid typed above.
        QVERIFY(visibleDialog(QStringLiteral("reviewer_dialog")));
        QCOMPARE(QCoro::waitFor(f.db->get(QStringLiteral("users/rev"))), Json());
    }
};

SIMTRIAL_TEST_SUITE(AdminRightsTest);
#include "admin_rights_test.moc"
