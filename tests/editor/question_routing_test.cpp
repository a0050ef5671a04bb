/*
 * Saves an edited question through the real editor and checks which of three stores receives it:
 * two fake hosted projects or a file-backed realtime database. Each case seeds one project with
 * row 500, opens the question parsed from that row under the screen's exam id, changes the title
 * and saves. The resolver picks a backend from the exam id it is handed, and the rows' own ids
 * would lead to the realtime side, so the routing has to follow the screen's id. The clients and
 * the default resolver are shared through static setters, so both are in place before the editor
 * opens.
 */
#include "editor_test_util.h"

#include "platform/supabase_client.h"
#include "records/records_fixture.h"
#include "repositories/firebase_exam_repository.h"
#include "repositories/supabase_exam_repository.h"
#include "screens/sync_progress_dialog.h"
#include "services/supabase_service.h"
#include "support/fake_postgrest.h"
#include "support/test_main.h"

#include <QTemporaryDir>

using namespace EditorTest;

namespace {

// Completes at once, so pauses the realtime repository takes through its sleeper cost no test
// time.
class NoPause : public Sleeper {
public:
    QCoro::Task<> sleep(std::chrono::milliseconds) override { co_return; }
};

// A hosted exam's row as another client stored it: its exam id is one of the variants.
Json hostedRow(qint64 id, const QString &examId)
{
    // The answer is the text "2", not a number, and the later comparison with Json("2") fails if a
    // save changes its type.
    return {{"id", id},
            {"exam_id", toStd(examId)},
            {"type", "SINGLE_CHOICE"},
            {"title", "Wich protocol?"},
            {"question_text", "Wich protocol?"},
            {"options", Json::array({"OSPF", "RIP", "EIGRP"})},
            {"correct_answer", "2"},
            {"topic", 2},
            {"is_approved", true}};
}

// Gives a null value when no row has the id; a row without an id counts as id 0.
Json rowWithId(FakePostgrest &project, qint64 id)
{
    for (const Json &row : project.tables["questions"])
        if (row.value("id", qint64(0)) == id)
            return row;
    return Json();
}

// Both hosted projects on loopback and the realtime database in a file, each exam id
// routed as the app routes it: "supabase-" ids to the hosted backend, others to the
// realtime one.
struct Backends {
    // Members are destroyed in reverse order, so this struct lets go of the repositories before
    // the sleeper that one of them points to, and of the database before the folder that holds its
    // file.
    QTemporaryDir dir;
    MemorySecureStore keys;
    FakePostgrest a{QStringLiteral("key-a")};
    FakePostgrest b{QStringLiteral("key-b")};
    std::shared_ptr<LocalRealtimeDatabase> realtime = makeLocalDatabase(dir, QStringLiteral("realtime"));
    NoPause noPause;
    std::shared_ptr<FirebaseExamRepository> firebase;
    std::shared_ptr<SupabaseExamRepository> hosted = std::make_shared<SupabaseExamRepository>();

    Backends()
    {
        SupabaseService::setClients(
            std::make_shared<SupabaseClient>(SupabaseProject{QStringLiteral("A"), a.url(), a.anonKey()}, nullptr, &keys),
            std::make_shared<SupabaseClient>(SupabaseProject{QStringLiteral("B"), b.url(), b.anonKey()}, nullptr, &keys));
        FirebaseExamRepository::Options options;
        options.restBase.clear();
        options.sleeper = &noPause;
        firebase = std::make_shared<FirebaseExamRepository>(realtime, options);
        // Realtime questions under the names the hosted rows carry.
        for (const char *node : {"cisco-200-301/500", "CCNA/500", "cisco-300-410/500"})
            Test::waitFor(realtime->set(QString::fromLatin1(node), Json{{"title", "realtime question"}, {"options", {"x"}}}));
    }
    // The clients hold a pointer to keys and the addresses of the two fakes, so they are withdrawn
    // before those members go.
    ~Backends() { SupabaseService::setClients(nullptr, nullptr); }

    // The returned function captures this struct by pointer and must not be called after it is
    // gone.
    DatabaseService::BackendResolver resolver()
    {
        return [this](const QString &examId) -> std::shared_ptr<QuestionBackend> {
            if (examId.startsWith(QLatin1String("supabase-")))
                return routeTo(hosted);
            return routeTo(firebase);
        };
    }
    // Reads from the root, so comparing two results also shows a write outside the three seeded
    // nodes.
    Json realtimeTree() { return Test::waitFor(realtime->get(QString())); }
};

} // namespace

// A question read from a hosted exam is written back there, whatever exam id its row
// carries; the realtime database, where that id names another bank, stays as it was.
class QuestionRoutingTest : public QObject {
    Q_OBJECT

private Q_SLOTS:
    void rows_data()
    {
        // Each row id here is also a seeded realtime node with a question 500, so a save that
        // followed the row's id would change existing data and show up in the comparison.
        QTest::addColumn<QString>("screenExam");
        QTest::addColumn<QString>("rowExam");
        QTest::addColumn<bool>("projectB");
        QTest::newRow("200-301 row named cisco-200-301") << "supabase-cisco-200-301" << "cisco-200-301" << false;
        QTest::newRow("200-301 row named CCNA") << "supabase-cisco-200-301" << "CCNA" << false;
        QTest::newRow("secondary row named by its code") << "supabase-cisco-300-410" << "cisco-300-410" << true;
    }

    void rows()
    {
        QFETCH(QString, screenExam);
        QFETCH(QString, rowExam);
        QFETCH(bool, projectB);
        Backends backends;
        FakePostgrest &project = projectB ? backends.b : backends.a;
        FakePostgrest &otherProject = projectB ? backends.a : backends.b;
        project.tables["questions"] = Json::array({hostedRow(500, rowExam)});
        const Json realtimeBefore = backends.realtimeTree();
        const Question read = SupabaseService::parseQuestion(hostedRow(500, rowExam));
        // Parsing has to keep the row's own id, or the case would not test a mismatch between row
        // and screen.
        QCOMPARE(read.examId, rowExam);

        EditorWorld world;
        DatabaseService::setDefaultBackendResolver(backends.resolver());
        auto *screen = world.open(read, screenExam);
        typeInto(screen, child(screen, QStringLiteral("question_title")), QStringLiteral("Which protocol?"));
        press(screen, child(screen, QStringLiteral("save_question")));
        const QVariant result = Test::waitFor(*world.result);
        // On failure the editor's own snack bar text becomes the test message.
        QVERIFY2(result.isValid(), qPrintable(world.snack() ? world.snack()->text() : QString()));

        const Json row = rowWithId(project, 500);
        QCOMPARE(row["title"], Json("Which protocol?"));
        QCOMPARE(row["exam_id"], Json(toStd(rowExam)));
        QCOMPARE(row["correct_answer"], Json("2"));
        // Still one row: the save updated row 500 in place and did not insert a second one.
        QCOMPARE(project.tables["questions"].size(), size_t(1));
        // A table that nothing touched may read as null, so null and empty both count as
        // unwritten.
        QVERIFY(otherProject.tables["questions"].is_null() || otherProject.tables["questions"].empty());
        QCOMPARE(backends.realtimeTree(), realtimeBefore);

        // The copy into the screen's own exam goes there too.
        if (projectB) {
            // Puts the unedited row back, so the explanation found later can only come from the
            // sync.
            project.tables["questions"] = Json::array({hostedRow(500, rowExam)});
            Question published = read;
            published.questionNumber = 500;
            published.explanation = QStringLiteral("Published.");
            ManualClock time;
            QWidget parent;
            // This service gets the resolver directly instead of relying on the default one set
            // above.
            DatabaseService database(nullptr, backends.resolver());
            AppUser admin;
            admin.role = UserRole::admin;
            auto *dialog = new SyncProgressDialog(published, screenExam, std::make_shared<ProvidedUser>(admin), database,
                                                  &time, &parent);
            // With this attribute accept() also deletes the dialog, so its tasks are read before
            // that call.
            dialog->setAttribute(Qt::WA_DeleteOnClose);
            dialog->open();
            QTRY_VERIFY(dialog->isFinished());
            QCOMPARE(dialog->tasks().first().state, SyncProgressDialog::SyncState::success);
            QCOMPARE(rowWithId(project, 500)["explanation"], Json("Published."));
            QCOMPARE(rowWithId(project, 500)["exam_id"], Json(toStd(rowExam)));
            QCOMPARE(backends.realtimeTree(), realtimeBefore);
            dialog->accept();
        }
        // The default resolver still points at the local backends, so it is emptied before they
        // are destroyed.
        DatabaseService::setDefaultBackendResolver({});
    }
};

SIMTRIAL_TEST_SUITE(QuestionRoutingTest);
#include "question_routing_test.moc"
