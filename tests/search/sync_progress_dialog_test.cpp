#include "core/clock.h"
#include "core/errors.h"
#include "core/localization.h"
#include "screens/sync_progress_dialog.h"
#include "services/database_service.h"
#include "support/console_capture.h"
#include "support/dialog_driver.h"
#include "support/test_main.h"
#include "support/wait_for.h"

#include <QLabel>
#include <QPushButton>
#include <QSet>
#include <QTest>

using namespace std::chrono_literals;
using State = SyncProgressDialog::SyncState;

namespace {

// Questions of every exam in memory behind DatabaseService: lookups and saves are
// recorded; a lookup or a save of an exam can fail, and a save can be held forever.
class FakeQuestionBackend : public QuestionBackend {
public:
    QMap<QString, QMap<QString, Question>> stored; // exam -> key -> question
    QStringList lookups;                           // "exam/key"
    QList<Question> saves;
    QSet<QString> failingLookups; // exams
    QMap<QString, QString> failingSaves; // exam -> message
    QSet<QString> heldSaves;             // exams
    std::shared_ptr<Watch<bool>> never = std::make_shared<Watch<bool>>();

    QCoro::Task<std::optional<Question>> getQuestion(QString key, QString examId) override
    {
        lookups << examId + QLatin1Char('/') + key;
        if (failingLookups.contains(examId))
            throw NetworkError(QStringLiteral("lookup failed"));
        if (!stored.value(examId).contains(key))
            co_return std::nullopt;
        co_return stored.value(examId).value(key);
    }
    QCoro::Task<QStringList> getQuestionKeys(QString) override { co_return QStringList(); }
    QCoro::Task<void> saveQuestion(Question question) override
    {
        const QString exam = question.examId;
        if (heldSaves.contains(exam)) {
            auto released = never->next();
            co_await released;
        }
        if (failingSaves.contains(exam))
            throw AppError(failingSaves.value(exam));
        saves << question;
    }
    QCoro::Task<void> deleteQuestion(QString, qint64) override { co_return; }
    QCoro::Task<void> addComment(QString, qint64, Comment) override { co_return; }
    QCoro::Task<void> deleteComment(QString, qint64, QString) override { co_return; }
    QCoro::Task<void> updateComment(QString, qint64, QString, QString) override { co_return; }
};

Question copyable(qint64 id, std::optional<qint64> number, const QString &examId = QStringLiteral("cisco-200-301"))
{
    Question question;
    question.id = id;
    question.questionNumber = number;
    question.examId = examId;
    question.title = QStringLiteral("Which protocol?");
    question.options = QStringList{QStringLiteral("OSPF"), QStringLiteral("RIP")};
    question.correctAnswer = Json(0);
    question.explanation = QStringLiteral("Because.");
    question.topic = 3;
    question.isApproved = true;
    return question;
}

struct Run {
    std::shared_ptr<FakeQuestionBackend> backend = std::make_shared<FakeQuestionBackend>();
    ManualClock time;
    QWidget parent;
    // An administrator, as the tool requires.
    std::shared_ptr<ProvidedUser> user = std::make_shared<ProvidedUser>(adminUser());
    QPointer<SyncProgressDialog> dialog;

    static AppUser adminUser()
    {
        AppUser admin;
        admin.role = UserRole::admin;
        admin.account.uid = QStringLiteral("admin-uid");
        return admin;
    }

    explicit Run(const Question &question)
    {
        parent.resize(600, 500);
        parent.show();
        DatabaseService database(nullptr, [this](const QString &) { return std::static_pointer_cast<QuestionBackend>(backend); });
        dialog = new SyncProgressDialog(question, QString(), user, database, &time, &parent);
        dialog->setAttribute(Qt::WA_DeleteOnClose);
        dialog->open();
    }
    ~Run()
    {
        // A save held forever keeps its frames, and through them this backend, alive:
        // let it end before the test does.
        backend->never->setError(std::make_exception_ptr(AppError(QStringLiteral("test over"))));
        QCoreApplication::processEvents();
        delete dialog;
    }

    QList<State> states() const
    {
        QList<State> out;
        for (const auto &task : dialog->tasks())
            out << task.state;
        return out;
    }
    QPushButton *close() const { return dialog->findChild<QPushButton *>(QStringLiteral("close")); }
};

} // namespace

class SyncProgressDialogTest : public QObject {
    Q_OBJECT
private Q_SLOTS:
    void initTestCase()
    {
        Localization::instance().load();
        Localization::instance().setLocale(QStringLiteral("en"));
    }

    // A 200-301 question goes to the four backends in order, under the ids found there;
    // the close button comes only at the end.
    void copiesToTheFourTargetsInOrder()
    {
        Run run(copyable(101, 57));
        run.backend->stored[QStringLiteral("cisco-200-301")][QStringLiteral("q57")] = copyable(9057, 57);
        run.backend->stored[QStringLiteral("mongodb-cisco-200-301")][QStringLiteral("57")] = copyable(57, 57);
        run.backend->failingLookups << QStringLiteral("supabase-cisco-200-301");
        QVERIFY(run.dialog->is200301());
        QCOMPARE(run.states(), QList<State>(4, State::pending));
        QVERIFY(!run.dialog->findChild<QWidget *>(QStringLiteral("sync_supabase_b_notice")));
        QVERIFY(!run.close()->isVisible());
        QTRY_VERIFY(run.dialog->isFinished());
        QCOMPARE(run.states(), QList<State>(4, State::success));
        QVERIFY(run.close()->isVisible());

        QStringList names, targets;
        QList<qint64> ids;
        for (const auto &task : run.dialog->tasks())
            names << task.name;
        for (const Question &saved : run.backend->saves) {
            targets << saved.examId;
            ids << saved.id;
            QCOMPARE(saved.title, QStringLiteral("Which protocol?"));
            QCOMPARE(saved.topic, 3);
            QCOMPARE(saved.questionNumber, std::optional<qint64>(57));
        }
        QCOMPARE(names, (QStringList{"Firebase Realtime Database", "MongoDB API", "PowerSync Database", "Supabase Database (A)"}));
        QCOMPARE(targets, (QStringList{"cisco-200-301", "mongodb-cisco-200-301", "mongodb-powersync-cisco-200-301",
                                       "supabase-cisco-200-301"}));
        // q57 found; only 57 found; neither; a failing lookup counts as not found.
        QCOMPARE(ids, (QList<qint64>{9057, 57, 57, 57}));
        QCOMPARE(run.backend->lookups,
                 (QStringList{"cisco-200-301/q57", "mongodb-cisco-200-301/q57", "mongodb-cisco-200-301/57",
                              "mongodb-powersync-cisco-200-301/q57", "mongodb-powersync-cisco-200-301/57",
                              "supabase-cisco-200-301/q57", "supabase-cisco-200-301/57"}));
        click(run.close());
        QTRY_VERIFY(!run.dialog);
    }

    // Without a number nothing is looked up and the copy keeps the question's own id.
    void noNumberMakesNoLookups()
    {
        Run run(copyable(4321, std::nullopt));
        QTRY_VERIFY(run.dialog->isFinished());
        QVERIFY(run.backend->lookups.isEmpty());
        QCOMPARE(run.backend->saves.size(), 4);
        for (const Question &saved : run.backend->saves)
            QCOMPARE(saved.id, 4321);
    }

    // Another exam: the notice, its own Supabase (B) target, four untouched rows.
    void otherExamGoesToSupabaseB()
    {
        Run run(copyable(7, 7, QStringLiteral("cisco-300-410")));
        QVERIFY(!run.dialog->is200301());
        QVERIFY(run.dialog->findChild<QWidget *>(QStringLiteral("sync_supabase_b_notice")));
        QCOMPARE(run.dialog->tasks().first().name, QStringLiteral("Supabase (B) [300-410]"));
        QTRY_VERIFY(run.dialog->isFinished());
        QCOMPARE(run.states(), (QList<State>{State::success, State::notSupported, State::notSupported, State::notSupported,
                                             State::notSupported}));
        for (int i = 1; i < 5; ++i) {
            QVERIFY(run.dialog->tasks()[i].skip);
            QCOMPARE(run.dialog->tasks()[i].error, std::optional(QStringLiteral("Not supported")));
        }
        QCOMPARE(run.backend->saves.size(), 1);
        QCOMPARE(run.backend->saves.first().examId, QStringLiteral("cisco-300-410"));
        const QList<QLabel *> errors = run.dialog->findChildren<QLabel *>(QStringLiteral("sync_task_error"));
        QCOMPARE(errors.size(), 4);
    }

    // A save that outlasts 40 s fails that target only; the next one still runs.
    void saveTimeoutMovesOn()
    {
        ConsoleCapture console;
        Run run(copyable(1, std::nullopt));
        run.backend->heldSaves << QStringLiteral("mongodb-cisco-200-301");
        QTRY_COMPARE(run.states().value(1), State::syncing);
        run.time.advance(39s);
        QCOMPARE(run.states().value(1), State::syncing);
        QVERIFY(!run.close()->isVisible());
        run.time.advance(1s);
        QTRY_VERIFY(run.dialog->isFinished());
        QCOMPARE(run.states(), (QList<State>{State::success, State::failed, State::success, State::success}));
        QCOMPARE(run.dialog->tasks()[1].error, std::optional(QStringLiteral("Timeout (40s limit reached)")));
        QVERIFY(!console.matching(QStringLiteral("Failed to sync to MongoDB API: ")).isEmpty());
        QVERIFY(run.close()->isVisible());
    }

    // Closing early stops the loop at its next step.
    void closingEarlyStops()
    {
        Run run(copyable(1, std::nullopt));
        run.backend->heldSaves << QStringLiteral("cisco-200-301");
        QTRY_COMPARE(run.states().value(0), State::syncing);
        const Test::Step closing = Test::later(run.dialog, Test::press(Qt::Key_Escape));
        QVERIFY2(closing->wait(), qPrintable(closing->failure()));
        run.time.advance(40s);
        QTest::qWait(10);
        QVERIFY(run.backend->saves.isEmpty());
        QTRY_VERIFY(!run.dialog);
    }

    void formatError_data()
    {
        QTest::addColumn<QString>("kind");
        QTest::addColumn<QString>("message");
        QTest::addColumn<QString>("shown");
        QTest::newRow("timeout") << "timeout" << "late" << "Timeout (40s limit reached)";
        QTest::newRow("exception prefix") << "app" << "Exception: boom" << "boom";
        QTest::newRow("plain") << "app" << "boom" << "boom";
        QTest::newRow("inner word") << "app" << "SocketException while saving" << "Socket while saving";
        QTest::newRow("network") << "network" << "[firebase_auth/network-request-failed] x" << "Network auth error / request failed";
        QTest::newRow("null database") << "app" << "Database is null" << "Database instance is null/offline";
        QTest::newRow("secret") << "app" << "POST https://h/x?key=abc123 failed" << "POST https://h/x?key=<redacted> failed";
    }
    void formatError()
    {
        QFETCH(QString, kind);
        QFETCH(QString, message);
        QFETCH(QString, shown);
        std::exception_ptr error;
        if (kind == QLatin1String("timeout"))
            error = std::make_exception_ptr(TimeoutError(message));
        else if (kind == QLatin1String("network"))
            error = std::make_exception_ptr(NetworkError(message));
        else
            error = std::make_exception_ptr(AppError(message));
        QCOMPARE(SyncProgressDialog::_formatError(error), shown);
    }

    // A failed save shows its text under the target.
    void failedSaveShowsItsText()
    {
        Run run(copyable(1, std::nullopt));
        run.backend->failingSaves.insert(QStringLiteral("mongodb-powersync-cisco-200-301"), QStringLiteral("Exception: boom"));
        QTRY_VERIFY(run.dialog->isFinished());
        QCOMPARE(run.states(), (QList<State>{State::success, State::success, State::failed, State::success}));
        const QLabel *error = run.dialog->findChild<QWidget *>(QStringLiteral("sync_task_2"))->findChild<QLabel *>(
            QStringLiteral("sync_task_error"));
        QVERIFY(error);
        QCOMPARE(error->text(), QStringLiteral("boom"));
    }

    void pictures()
    {
        const QString folder = qEnvironmentVariable("SIMTRIAL_SCREENSHOTS");
        if (folder.isEmpty())
            QSKIP("pictures only on request");
        for (const QString &locale : {QStringLiteral("en"), QStringLiteral("zh_CN")}) {
            Localization::instance().setLocale(locale);
            Run main(copyable(1, 5));
            main.backend->failingSaves.insert(QStringLiteral("mongodb-cisco-200-301"), QStringLiteral("Exception: connection refused"));
            main.backend->heldSaves << QStringLiteral("supabase-cisco-200-301");
            QTRY_COMPARE(main.states().value(3), State::syncing);
            main.dialog->grab().save(QStringLiteral("%1/sync_main_%2.png").arg(folder, locale));
            Run other(copyable(1, 5, QStringLiteral("cisco-300-410")));
            QTRY_VERIFY(other.dialog->isFinished());
            other.dialog->grab().save(QStringLiteral("%1/sync_other_%2.png").arg(folder, locale));
        }
        Localization::instance().setLocale(QStringLiteral("en"));
    }

private:
    static void click(QWidget *widget)
    {
        QVERIFY(widget && widget->isVisible());
        QTest::mouseClick(widget, Qt::LeftButton, {}, widget->rect().center());
    }
};

SIMTRIAL_TEST_SUITE(SyncProgressDialogTest);
#include "sync_progress_dialog_test.moc"
