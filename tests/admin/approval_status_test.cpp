/*
 * Checks the approval report screen against backends that answer from memory, a local database or
 * fake servers. The first tests call the screen's static text functions with hand-built rows, and
 * the others build a screen from ReportFixture. For an admin, constructing the screen starts its
 * fetches, so data, failures and the user's role have to be set on the fixture beforehand, and
 * results are read once isRefreshing turns false. Core results are found by position: realtime
 * database, Mongo worker, PowerSync, then Supabase A. Supabase B fills a separate list with one
 * row per exam.
 */
#include "screens/approval_status_screen.h"

#include "admin_fixture.h"
#include "records/records_fixture.h"
#include "support/test_main.h"

#include <QClipboard>
#include <QLabel>
#include <QPushButton>
#include <QTabWidget>
#include <QToolButton>
#include <QTemporaryDir>

namespace {

// Both ends are included, so range(1, 500) holds 500 ids; a from above to gives an empty list.
QList<qint64> range(qint64 from, qint64 to)
{
    QList<qint64> out;
    for (qint64 i = from; i <= to; ++i)
        out << i;
    return out;
}

// The exam id is fixed, since the fixture's powerSyncQuestions ignores the exam it is asked for
// and returns the whole list.
Question syncQuestion(qint64 id, std::optional<qint64> number, bool approved)
{
    Question q;
    q.id = id;
    q.examId = QStringLiteral("mongodb-powersync-cisco-200-301");
    q.questionNumber = number;
    q.isApproved = approved;
    return q;
}

// The report's sources: a local realtime database, and the worker and sync database
// as plain answers.
struct ReportFixture : AdminFixture {
    // Declared before db because members are initialised in this order and makeLocalDatabase needs
    // the directory.
    QTemporaryDir dir;
    std::shared_ptr<LocalRealtimeDatabase> db = makeLocalDatabase(dir, QStringLiteral("report"));
    QStringList mongoAll{QStringLiteral("1"), QStringLiteral("2"), QStringLiteral("x-9")};
    // x-9 is listed as approved but is no number, so the Mongo row has three questions in total
    // and just one approved, the 2.
    QStringList mongoApproved{QStringLiteral("2"), QStringLiteral("x-9")};
    // The lambdas below read these members when they are called, so a test can still change them
    // after the fixture is built.
    bool syncReady = true;
    // Two of the three are approved: the first is reported as 7, its question number, the second
    // as 101, its id, for want of a number.
    QList<Question> syncQuestions{syncQuestion(100, 7, true), syncQuestion(101, std::nullopt, true), syncQuestion(102, 8, false)};

    ReportFixture()
    {
        ApprovalStatusSources sources;
        sources.realtime = db;
        // The lambdas keep a pointer to the fixture, so it has to outlive the screen that calls
        // them. Tests declare it first, and locals are destroyed in reverse order.
        sources.mongoAllIds = [this]() -> QCoro::Task<QStringList> { co_return mongoAll; };
        sources.mongoApprovedIds = [this]() -> QCoro::Task<QStringList> { co_return mongoApproved; };
        sources.powerSyncInitialized = [this] { return syncReady; };
        // The co_return after the throw is not reached but makes the lambda a coroutine, so the
        // error is kept in the task and comes out when it is awaited, not at the call itself.
        sources.powerSyncInitialize = []() -> QCoro::Task<void> {
            throw AppError(QStringLiteral("no instance answers"));
            co_return;
        };
        sources.powerSyncQuestions = [this](QString) -> QCoro::Task<QList<Question>> { co_return syncQuestions; };
        context.set<ApprovalStatusSources>(std::make_shared<ApprovalStatusSources>(sources));
        // The keys cover each form: q17 yields 17 and 3 yields 3, abc is approved but has no
        // number, 4 is marked false and 5 has no flag. That makes 5 in total, 3 approved and the
        // ids 3 and 17. Waiting here puts the data in place before a screen can read it.
        QCoro::waitFor(db->set(QStringLiteral("cisco-200-301"),
                               Json::parse(R"({"q17": {"isApproved": true}, "3": {"isApproved": true},
                                               "abc": {"isApproved": true}, "4": {"isApproved": false}, "5": {"title": "t"}})")));
    }
};

// The name becomes the heading and, behind "Subject ", the subject line; the colour and "cloud"
// show up in neither text report. error stays unset, so the row reports counts. The ids are not
// checked against approved, which lets a row have a count without a list.
DbApprovalResult row(const QString &examId, qint64 total, qint64 approved, QList<qint64> ids = {})
{
    DbApprovalResult r{examId, QStringLiteral("Subject ") + examId, Qt::red, QStringLiteral("cloud")};
    r.isLoading = false;
    r.totalQuestions = total;
    r.approvedCount = approved;
    r.approvedIds = std::move(ids);
    return r;
}

} // namespace

class ApprovalStatusTest : public QObject {
    Q_OBJECT

private Q_SLOTS:
    // Qt Test pairs the two functions by the _data suffix and runs compressIds once for each row.
    void compressIds_data()
    {
        QTest::addColumn<QList<qint64>>("ids");
        QTest::addColumn<QString>("text");
        // The ids arrive unsorted. In order they are 1, 2, 3, 5, 7, 8, and a run ends where the
        // next id is not one higher, which leaves 1-3, 5 and 7-8.
        QTest::newRow("runs") << QList<qint64>{8, 1, 2, 3, 5, 7} << QStringLiteral("1-3, 5, 7-8");
        QTest::newRow("single") << QList<qint64>{42} << QStringLiteral("42");
        QTest::newRow("none") << QList<qint64>{} << QStringLiteral("None");
        // The limit applies to the number of ids, not to the length of the text: 501 consecutive
        // ids would shrink to 1-501 but are only counted.
        QTest::newRow("500 listed") << range(1, 500) << QStringLiteral("1-500");
        QTest::newRow("501 counted") << range(1, 501) << QStringLiteral("501 questions (too many to list)");
        // Ids are not deduplicated. The second 2 is not one above the first, so it closes the run
        // 1-2 and opens another, which 3 extends.
        QTest::newRow("repeats start a new run") << QList<qint64>{1, 2, 2, 3} << QStringLiteral("1-2, 2-3");
    }
    void compressIds()
    {
        QFETCH(QList<qint64>, ids);
        QFETCH(QString, text);
        QCOMPARE(ApprovalStatusScreen::_compressIds(ids), text);
    }

    // A row without questions must read 0.0% and not divide by zero, an error replaces both count
    // lines with a status line, and percentages keep one decimal, so 1 of 3 gives 33.3.
    void rowReports()
    {
        QCOMPARE(ApprovalStatusScreen::_buildSingleDbReport(row(QStringLiteral("Empty"), 0, 0)),
                 QStringLiteral("═══ Empty ═══\nSubject: Subject Empty\nApproved: 0 / 0 (0.0%)\nUnapproved: 0"));
        DbApprovalResult failed = row(QStringLiteral("Broken"), 0, 0);
        failed.error = QStringLiteral("timeout");
        QCOMPARE(ApprovalStatusScreen::_buildSingleDbReport(failed),
                 QStringLiteral("═══ Broken ═══\nSubject: Subject Broken\nStatus: Error - timeout"));
        QCOMPARE(ApprovalStatusScreen::percentText(1, 3), QStringLiteral("33.3"));
    }

    // The whole text is compared, so one changed space or line break fails. The time is passed in,
    // which keeps the clock out of the result, and its 890 milliseconds are dropped.
    void fullReportGolden()
    {
        // Unapproved is the total less the approved count, 8 - 3 = 5, and 3 / 8 gives 37.5%. The
        // ids 1, 2, 5 are compressed to 1-2, 5.
        const std::vector<DbApprovalResult> core{row(QStringLiteral("Firebase Realtime DB"), 8, 3, {1, 2, 5})};
        // Without ids the report leaves out the "Approved IDs" line, even though one question is
        // approved; the blank line after the row stays.
        const std::vector<DbApprovalResult> secondary{row(QStringLiteral("cisco-350-401"), 4, 1)};
        const QString expected = QStringLiteral(
            "╔════════════════════════════════════════╗\n"
            "║    Approval Status Full Report         ║\n"
            "║    2026-03-04 05:06:07     ║\n"
            "╚════════════════════════════════════════╝\n"
            "\n--- [1] CCNA 200-301 Core Databases ---\n"
            "═══ Firebase Realtime DB ═══\nSubject: Subject Firebase Realtime DB\nApproved: 3 / 8 (37.5%)\nUnapproved: 5\n"
            "Approved IDs: 1-2, 5\n\n"
            "\n--- [2] Supabase (B) Cisco Specialist Exams ---\n"
            "═══ cisco-350-401 ═══\nSubject: Subject cisco-350-401\nApproved: 1 / 4 (25.0%)\nUnapproved: 3\n\n");
        QCOMPARE(ApprovalStatusScreen::_buildFullReport(core, secondary, QDateTime(QDate(2026, 3, 4), QTime(5, 6, 7, 890))),
                 expected);
    }

    // All five fetches against their peers: letter keys, a non-numeric worker id, an
    // exactly full page followed by an empty one, an empty RPC answer counted from the
    // table without "CCNA".
    void fetchesEveryBackend()
    {
        ReportFixture f;
        Json rowsA = Json::array();
        // Exactly 1000 matching rows fill one page, which looks the same as a page with more
        // behind it, so a second, empty read has to end the loop. Only the ids 1 to 3 are
        // approved.
        for (int i = 1; i <= 1000; ++i)
            rowsA.push_back({{"id", i}, {"exam_id", "supabase-cisco-200-301"}, {"is_approved", i <= 3}});
        // Belongs to another exam. Without a filter on the exam the total would be 1001 and 5000
        // would join the approved ids.
        rowsA.push_back({{"id", 5000}, {"exam_id", "cisco-350-401"}, {"is_approved", true}});
        f.a->tables["questions"] = rowsA;
        // Grouped by exam, these rows give 300-410 one question and 350-401 two, one of them
        // approved. The CCNA row and the row without an exam_id form no group.
        f.b->tables["questions"] = Json::parse(R"([
            {"id": 1, "exam_id": "cisco-350-401", "is_approved": true},
            {"id": 2, "exam_id": "cisco-350-401", "is_approved": false},
            {"id": 3, "exam_id": "CCNA", "is_approved": true},
            {"id": 4, "exam_id": "cisco-300-410", "is_approved": false},
            {"id": 5, "is_approved": true}])");
        f.b->rpcOverrides["get_exam_approval_stats"] = [](const Json &) { return FakeResponse::json(Json::array()); };

        ApprovalStatusScreen screen(f.context);
        // The fetches need the event loop, which this macro keeps turning while it polls.
        QTRY_VERIFY_WITH_TIMEOUT(!screen.isRefreshing(), 10000);
        const auto &core = screen.coreResults();
        QCOMPARE(core[0].totalQuestions, 5);
        QCOMPARE(core[0].approvedCount, 3);
        // The outer parentheses keep the commas of the braced list from splitting the macro's
        // arguments.
        QCOMPARE(core[0].approvedIds, (QList<qint64>{3, 17}));
        QCOMPARE(core[1].totalQuestions, 3);
        QCOMPARE(core[1].approvedCount, 1);
        QCOMPARE(core[2].approvedIds, (QList<qint64>{7, 101}));
        QCOMPARE(core[2].approvedCount, 2);
        QCOMPARE(core[3].totalQuestions, 1000);
        QCOMPARE(core[3].approvedIds, (QList<qint64>{1, 2, 3}));
        QCOMPARE(f.a->reads(QStringLiteral("questions")).size(), 2);
        for (const auto &r : core)
            QVERIFY(!r.error);

        const auto &secondary = screen.supabaseBResults();
        QCOMPARE(secondary.size(), size_t(2));
        QCOMPARE(secondary[0].examId, QStringLiteral("cisco-300-410"));
        QCOMPARE(secondary[1].examId, QStringLiteral("cisco-350-401"));
        QCOMPARE(secondary[1].totalQuestions, 2);
        QCOMPARE(secondary[1].approvedCount, 1);
        QVERIFY(secondary[1].label.startsWith(QStringLiteral("350-401: ")));
        auto *tabs = screen.findChild<QTabWidget *>(QStringLiteral("approval_tabs"));
        QCOMPARE(tabs->tabText(1), QStringLiteral("Supabase (B) 各科目 (2)"));

        // The copied text is built from the fetched rows; 3 and 17 are not consecutive, so they
        // stay apart and form no run.
        clickWidget(screen.findChild<QPushButton *>(QStringLiteral("copy_full_report")));
        QVERIFY(QApplication::clipboard()->text().contains(QStringLiteral("Approved IDs: 3, 17")));
    }

    // A failing backend marks only its own row; the RPC's answer is used when it has rows.
    void failuresStayInTheirRow()
    {
        ReportFixture f;
        // With this off, the fixture's powerSyncInitialize can only throw, and the row shows the
        // screen's own message, not the thrown text.
        f.syncReady = false;
        f.a->peer().on("GET", QStringLiteral("/rest/v1/questions"), FakeResponse::json({{"message", "down"}}, 500));
        f.b->tables["questions"] = Json::parse(R"([
            {"id": 1, "exam_id": "cisco-350-401", "is_approved": true},
            {"id": 3, "exam_id": "CCNA", "is_approved": true}])");
        ApprovalStatusScreen screen(f.context);
        QTRY_VERIFY_WITH_TIMEOUT(!screen.isRefreshing(), 10000);
        const auto &core = screen.coreResults();
        QCOMPARE(core[2].error.value_or(QString()), QStringLiteral("PowerSync 尚未初始化，請先開啟一次 PowerSync 考題。"));
        QVERIFY(core[3].error);
        QVERIFY(!core[0].error && !core[1].error);
        QCOMPARE(screen.supabaseBResults().size(), size_t(1));
        QCOMPARE(screen.supabaseBResults()[0].approvedCount, 1);
    }

    // RPC failure falls back to the table; a failing table shows the error view, whose
    // retry runs the secondary fetch again.
    void secondaryFallbackAndRetry()
    {
        ReportFixture f;
        f.b->rpcOverrides["get_exam_approval_stats"] = [](const Json &) {
            return FakeResponse::json({{"message", "no such function"}}, 404);
        };
        // Both routes have to fail for the error view: after the 404 alone, the table would still
        // supply the counts.
        f.b->peer().on("GET", QStringLiteral("/rest/v1/questions"), FakeResponse::json({{"message", "table down"}}, 500));
        ApprovalStatusScreen screen(f.context);
        QTRY_VERIFY_WITH_TIMEOUT(!screen.isRefreshing(), 10000);
        QVERIFY(screen.supabaseBError());
        auto *error = screen.findChild<QLabel *>(QStringLiteral("secondary_error"));
        QVERIFY(error);
        QVERIFY(error->text().startsWith(QStringLiteral("載入 Supabase (B) 失敗:\n")));

        // A second server takes over as B, since the first one still has its scripted failures.
        FakePostgrest fresh(QStringLiteral("key-b"));
        fresh.tables["questions"] = Json::parse(R"([{"id": 1, "exam_id": "cisco-350-401", "is_approved": false}])");
        // Both clients are replaced together, so A is rebuilt with its old address and key. The
        // screen is already alive, so the retry succeeds only if it looks the client up again and
        // does not keep the one it started with.
        SupabaseService::setClients(
            std::make_shared<SupabaseClient>(SupabaseProject{QStringLiteral("A"), f.a->url(), f.a->anonKey()}, nullptr, &f.store),
            std::make_shared<SupabaseClient>(SupabaseProject{QStringLiteral("B"), fresh.url(), fresh.anonKey()}, nullptr, &f.store));
        clickWidget(screen.findChild<QPushButton *>(QStringLiteral("retry")));
        // The row count is part of the condition so that the wait cannot end when the error is
        // cleared but no rows have arrived.
        QTRY_VERIFY_WITH_TIMEOUT(!screen.supabaseBError() && screen.supabaseBResults().size() == 1, 10000);
        QCOMPARE(screen.supabaseBResults()[0].totalQuestions, 1);
    }

    void nonAdminSeesNothing()
    {
        ReportFixture f;
        // Has to precede the screen, whose construction would otherwise start the fetches for an
        // admin.
        f.user->set(adminUser(UserRole::viewer));
        ApprovalStatusScreen screen(f.context);
        QVERIFY(screen.findChild<QLabel *>(QStringLiteral("admin_only_not_allowed")));
        // Turns the event loop for a moment, so that a request, had one been sent, could reach a
        // fake server and be counted.
        QTest::qWait(50);
        QCOMPARE(f.a->peer().requestCount(), 0);
        QCOMPARE(f.b->peer().requestCount(), 0);
    }

    // Step 0 opens the lists of approved numbers, step 1 shows the Supabase B tab, and step 2 has
    // PowerSync and Supabase A failing next to rows that loaded.
    void screenshots()
    {
        adminScreenshots<ReportFixture>(QStringLiteral("approval_status"), 3, [](ReportFixture &f, int step) -> QWidget * {
            f.b->tables["questions"] = Json::parse(R"([
                {"id": 1, "exam_id": "cisco-350-401", "is_approved": true},
                {"id": 2, "exam_id": "cisco-300-410", "is_approved": false}])");
            if (step == 2)
                f.a->peer().on("GET", QStringLiteral("/rest/v1/questions"), FakeResponse::json({{"message", "down"}}, 500));
            f.syncReady = step != 2;
            // Created after the tables and failures are set. The host widget is its parent and
            // therefore deletes it.
            auto *screen = new ApprovalStatusScreen(f.context, &f.host);
            f.host.layout()->addWidget(screen);
            // On a timeout no widget is returned, so a half-loaded screen is not passed on as a
            // result.
            if (!QTest::qWaitFor([screen] { return !screen->isRefreshing(); }, 10000))
                return nullptr;
            if (step == 0)
                for (auto *toggle : screen->findChildren<QToolButton *>(QStringLiteral("approved_numbers_toggle")))
                    toggle->setChecked(true);
            if (step == 1)
                screen->findChild<QTabWidget *>(QStringLiteral("approval_tabs"))->setCurrentIndex(1);
            return screen;
        });
    }
};

SIMTRIAL_TEST_SUITE(ApprovalStatusTest);
#include "approval_status_test.moc"
