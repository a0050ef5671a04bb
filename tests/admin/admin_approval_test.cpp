/*
 * Tests the approval screen against the hosted projects that AdminFixture fakes on loopback. Most
 * tests fill the "questions" table of project B, build the screen, wait until it stops loading,
 * then call its coroutines or click its buttons. The outcome is read from the stored rows or the
 * recorded PATCH bodies, from the snack bar text and from the screen's own pending list. The table
 * has to be filled before the screen is built, because no test asks for the load itself.
 */
#include "screens/admin_approval_screen.h"

#include "admin_fixture.h"
#include "support/test_main.h"
#include "support/dialog_driver.h"

#include <QLabel>
#include <QPushButton>
#include <QToolButton>

namespace {

// The explanation status is pending whatever `approved` says: the flag sets only is_approved, so a
// test can tell the two columns apart.
Json pendingRow(qint64 id, bool approved = false)
{
    return {{"id", id},
            {"exam_id", "cisco-350-401"},
            {"title", "Question " + std::to_string(id)},
            {"explanation_text", "Why " + std::to_string(id)},
            {"explanation_status", "pending"},
            {"is_approved", approved}};
}

void loaded(AdminApprovalScreen &screen)
{
    // The macro runs the event loop while it polls, which is what lets the loopback replies
    // arrive.
    QTRY_VERIFY_WITH_TIMEOUT(!screen.isLoading(), 10000);
}

// Returns a copy of the first row with that id, or a null Json when there is none, so a comparison
// with an expected object then fails.
Json storedRow(FakePostgrest &fake, qint64 id)
{
    for (const Json &row : fake.tables["questions"])
        if (row.value("id", qint64(0)) == id)
            return row;
    return Json();
}

} // namespace

class AdminApprovalTest : public QObject {
    Q_OBJECT

private Q_SLOTS:
    void cleanup()
    {
        // Runs after a failed test too, so a dialog it left open is not found by name in the next
        // one.
        Test::deleteLeftDialogs();
    }

    void approveKeepsTheApprovalFlag()
    {
        AdminFixture f;
        // Row 8 is already approved but its explanation is pending, and it is listed all the same:
        // the list goes by explanation_status.
        f.b->tables["questions"] = Json::array({pendingRow(7), pendingRow(8, true)});
        AdminApprovalScreen screen(f.context);
        loaded(screen);
        QCOMPARE(screen.chosenKey(), QStringLiteral("supabase-cisco-300-420"));
        QCOMPARE(screen.pendingQuestions().size(), 2);
        QCoro::waitFor(screen._approveQuestion(screen.pendingQuestions().at(0)));
        QCOMPARE(screen.pendingQuestions().size(), 1);
        const Json row = storedRow(*f.b, 7);
        QCOMPARE(row["explanation_status"], Json("approved"));
        // Approving one question leaves is_approved as it was; approving all of them sets it to
        // true.
        QCOMPARE(row["is_approved"], Json(false));
        QCOMPARE(f.snack(), QStringLiteral("Explanation Approved!"));
    }

    void failedRejectShowsItsMessage()
    {
        AdminFixture f;
        f.b->tables["questions"] = Json::array({pendingRow(7)});
        AdminApprovalScreen screen(f.context);
        loaded(screen);
        // Set after the load, so only the write made by the decision meets the 500.
        f.b->peer().on("PATCH", QStringLiteral("/rest/v1/questions"), FakeResponse::json({{"message", "denied"}}, 500));
        QCoro::waitFor(screen._rejectQuestion(screen.pendingQuestions().at(0)));
        QVERIFY(f.snack().startsWith(QStringLiteral("Error rejecting question: ")));
        QCOMPARE(screen.pendingQuestions().size(), 1);
    }

    void equalIdsBothGo()
    {
        AdminFixture f;
        // The list drops questions by id, not by position: rejecting the second entry removes both
        // 7s, so three entries become one, the 9.
        f.b->tables["questions"] = Json::array({pendingRow(7), pendingRow(7), pendingRow(9)});
        AdminApprovalScreen screen(f.context);
        loaded(screen);
        QCOMPARE(screen.pendingQuestions().size(), 3);
        QCoro::waitFor(screen._rejectQuestion(screen.pendingQuestions().at(1)));
        QCOMPARE(screen.pendingQuestions().size(), 1);
        QCOMPARE(screen.pendingQuestions().at(0).id, 9);
    }

    // The third of five saves fails: two were sent approved, all five stay listed.
    void approveAllStopsAtTheFirstFailure()
    {
        AdminFixture f;
        Json rows = Json::array();
        for (int id = 1; id <= 5; ++id)
            rows.push_back(pendingRow(id));
        f.b->tables["questions"] = rows;
        AdminApprovalScreen screen(f.context);
        loaded(screen);
        QList<Json> sent;
        // Records each body before answering. The third gets a 500, so a count of exactly 3 later
        // shows that no fourth save was tried.
        f.b->peer().on("PATCH", QStringLiteral("/rest/v1/questions"), [&sent](const FakeRequest &request) {
            sent << request.json();
            if (sent.size() == 3)
                return FakeResponse::json({{"message", "quota"}}, 500);
            return FakeResponse::json(Json::array(), 200);
        });
        clickWidget(screen.findChild<QPushButton *>(QStringLiteral("approve_all")));
        QPushButton *yes = nullptr;
        // Polls because the dialog may appear some time after the click; `yes` stays null until
        // both the dialog and its button exist.
        QTRY_VERIFY((yes = visibleDialog(QStringLiteral("confirm_dialog")) ? visibleDialog(QStringLiteral("confirm_dialog"))->findChild<QPushButton *>(
                                                                                  QStringLiteral("confirm_dialog_confirm"))
                                                                            : nullptr));
        clickWidget(yes);
        QTRY_VERIFY_WITH_TIMEOUT(f.snack().startsWith(QStringLiteral("Error approving questions: ")), 10000);
        // The error text can show while the screen is still loading, so the list is counted only
        // after that ends.
        loaded(screen);
        QCOMPARE(sent.size(), 3);
        for (int i = 0; i < 2; ++i)
            QCOMPARE(sent[i], (Json{{"explanation_status", "approved"}, {"is_approved", true}}));
        QCOMPARE(screen.pendingQuestions().size(), 5);
    }

    // Rows as other clients store them: option objects, an empty title beside the
    // question text, no topic, a 200-301 exam id that names the other project. A decision
    // changes only the status columns of the row read, in the project it was read from.
    void decisionsWriteOnlyTheStatus()
    {
        AdminFixture f;
        Json row = {{"id", 7},
                    {"exam_id", "cisco-200-301"},
                    {"title", ""},
                    {"question_text", "Which protocol?"},
                    {"options", Json::array({Json{{"text", "OSPF"}}, Json{{"text", "RIP"}}})},
                    {"correct_answer", "1"},
                    {"explanation_text", "Because."},
                    {"explanation_status", "pending"},
                    {"is_approved", false}};
        // A second row that differs only in its id. It stays pending through the single approval
        // and is left for the approve-all step.
        Json other = row;
        other["id"] = 8;
        f.b->tables["questions"] = Json::array({row, other});
        // The same id 7 in project A. A write sent by exam id instead of by the project read from
        // would land on this row.
        const Json bankRow = {{"id", 7}, {"exam_id", "cisco-200-301"}, {"title", "The CCNA bank's own question 7"}};
        f.a->tables["questions"] = Json::array({bankRow});
        AdminApprovalScreen screen(f.context);
        loaded(screen);
        // The screen holds the parsed form, with options as plain strings and the question text in
        // place of the empty title. Neither may be written back.
        QCOMPARE(screen.pendingQuestions().at(0).options, (QStringList{"OSPF", "RIP"}));
        QCOMPARE(screen.pendingQuestions().at(0).title, QStringLiteral("Which protocol?"));

        QCoro::waitFor(screen._approveQuestion(screen.pendingQuestions().at(0)));
        // The expected row is the seeded one with a single column changed, so comparing whole rows
        // also catches any other column that was rewritten.
        Json approved = row;
        approved["explanation_status"] = "approved";
        QCOMPARE(storedRow(*f.b, 7), approved);
        QCOMPARE(f.a->tables["questions"], Json::array({bankRow}));

        clickWidget(screen.findChild<QPushButton *>(QStringLiteral("approve_all")));
        QPushButton *yes = nullptr;
        QTRY_VERIFY((yes = visibleDialog(QStringLiteral("confirm_dialog")) ? visibleDialog(QStringLiteral("confirm_dialog"))->findChild<QPushButton *>(
                                                                                  QStringLiteral("confirm_dialog_confirm"))
                                                                            : nullptr));
        clickWidget(yes);
        QTRY_VERIFY(screen.pendingQuestions().isEmpty());
        Json all = other;
        all["explanation_status"] = "approved";
        all["is_approved"] = true;
        QCOMPARE(storedRow(*f.b, 8), all);
        // Row 7 had left the list before approve all ran, so its is_approved is still false.
        QCOMPARE(storedRow(*f.b, 7), approved);
        QCOMPARE(f.a->tables["questions"], Json::array({bankRow}));
        // Also catches a PATCH that reached project A but changed nothing there, which comparing
        // the table would miss.
        QVERIFY(f.a->peer().requests("PATCH", QStringLiteral("/rest/v1/questions")).isEmpty());
    }

    void nonAdminSeesNothing()
    {
        AdminFixture f(adminUser(UserRole::viewer));
        AdminApprovalScreen screen(f.context);
        // A fixed wait, since there is no event to wait for: a load started by mistake gets time
        // to send its request before the count.
        QTest::qWait(50);
        QVERIFY(screen.findChild<QLabel *>(QStringLiteral("admin_only_not_allowed")));
        QCOMPARE(f.b->peer().requestCount(), 0);
    }

    void screenshots()
    {
        // Step 0 pictures three cards, the first with long and mixed-script text to show wrapping;
        // step 1 pictures the empty list. A load that times out returns null, and that picture is
        // skipped.
        adminScreenshots(QStringLiteral("admin_approval"), 2, [](AdminFixture &f, int step) -> QWidget * {
            Json first = pendingRow(7);
            first["question_number"] = 12;
            first["explanation_author_id"] = "author-uid-with-a-rather-long-identifier-0123456789";
            first["title"] = "Which protocol elects a root bridge on a switched network with redundant links?";
            first["explanation_text"] = "STP elects the root bridge by the lowest bridge ID; 生成树协议按最小桥 ID 选举根桥。";
            f.b->tables["questions"] = step == 0 ? Json::array({first, pendingRow(8), pendingRow(9)}) : Json::array();
            auto *screen = new AdminApprovalScreen(f.context, &f.host);
            f.host.layout()->addWidget(screen);
            if (!QTest::qWaitFor([screen] { return !screen->isLoading(); }, 10000))
                return nullptr;
            // Opens one card; in step 1 there is no card and so no toggle to find.
            if (auto *toggle = screen->findChild<QToolButton *>(QStringLiteral("pending_card_toggle")))
                toggle->setChecked(true);
            return screen;
        });
    }
};

SIMTRIAL_TEST_SUITE(AdminApprovalTest);
#include "admin_approval_test.moc"
