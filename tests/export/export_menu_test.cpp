/*
 * Drives the export menu of the practice screen from mouse click to upload, and the export run
 * beneath it, with the network replaced by a loopback peer. Where a test needs both, it builds a
 * FakeWorker first and a Session after it, so the session is destroyed while the peer still
 * stands. The test then opens the screen, waits until it has settled, picks an entry and waits for
 * the upload or the snack bar. The export account, the sleeper and the MongoDBWorkerService
 * instance are shared by all tests in the process, so whatever a test sets is put back afterwards.
 */
#include "export_test_util.h"
#include "practice/exam_session.h"

#include "core/clock.h"
#include "core/localization.h"
#include "core/secure_store.h"
#include "core/ui/app_context.h"
#include "core/ui/app_style.h"
#include "core/ui/page_navigator.h"
#include "core/ui/snack_bar.h"
#include "screens/exam_screen.h"
#include "services/mongodb_worker_service.h"
#include "services/network_service.h"
#include "services/provided_user.h"
#include "services/wrong_questions_service.h"
#include "support/fake_peer.h"
#include "support/log_capture.h"
#include "support/screen_setup.h"
#include "support/test_main.h"
#include "support/wait_for.h"
#include "widgets/exam/exam_export_menu.h"
#include "widgets/page_targets.h"

#include <QCoro/QCoroTimer>
#include <QDialog>
#include <QDir>
#include <QFile>
#include <QLabel>
#include <QMenu>
#include <QPushButton>
#include <QRegularExpression>
#include <QTest>
#include <QTextBrowser>
#include <QTimer>
#include <QVBoxLayout>

using namespace std::chrono_literals;

namespace {

// init() makes this the export account before each test, so a session signed in with it as
// administrator is offered the menu.
const QString kAccount = QStringLiteral("exporter@example.com");
const QString kExam = QStringLiteral("cisco-200-301");

// A short real pause that counts how many run at once.
class CountingSleeper : public Sleeper {
public:
    // Raised on entry and lowered after the pause. Two overlapping sleeps would bring it to 2, and
    // mostAtOnce keeps that peak after both have ended.
    int running = 0;
    int mostAtOnce = 0;
    // The durations as requested, not as slept, so a test can check the real pause length without
    // waiting for it.
    QList<std::chrono::milliseconds> asked;

    // Suspends for 5 ms whatever is asked. It has to suspend at all, because a sleep that returned
    // at once could never overlap with another and mostAtOnce would prove nothing.
    QCoro::Task<> sleep(std::chrono::milliseconds duration) override
    {
        asked.append(duration);
        mostAtOnce = std::max(mostAtOnce, ++running);
        co_await QCoro::sleepFor(5ms);
        --running;
    }
};

// Records each part it is asked for and answers a tiny PNG, one at a time or not.
class RecordingCapturer : public QuestionPartCapturer {
public:
    // Appended before anything can throw, so the failing request is in the list too, in the order
    // of the calls.
    QList<ExportPartRequest> requests;
    int running = 0;
    int mostAtOnce = 0;
    // Key of the part whose capture throws, such as "exp_en_1" for the second English chunk.
    QString failOn;

    QCoro::Task<QString> capture(Question, QString, QMap<QString, QString>, ExportPartRequest request) override
    {
        requests.append(request);
        mostAtOnce = std::max(mostAtOnce, ++running);
        co_await QCoro::sleepFor(2ms);
        // Lowered before the possible throw below, so a failed capture does not leave the count
        // one too high for the next run on the same object.
        --running;
        if (request.key == failOn)
            throw StateError(QStringLiteral("Could not capture the part \"%1\"").arg(request.key));
        co_return QStringLiteral("UE5H");
    }
};

// The worker on loopback: question lookups find nothing unless told, uploads answer
// `uploadStatus`, possibly late.
struct FakeWorker {
    FakePeer peer;
    // Status and delay are read when a request is answered, not when the handler is registered, so
    // a test may change them between two exports.
    int uploadStatus = 201;
    std::chrono::milliseconds uploadDelay{0};
    Json foundQuestion; // the document "find" answers, or null
    // The service that was installed before this one, kept so that the destructor can restore it.
    std::shared_ptr<MongoDBWorkerService> previous;

    FakeWorker()
    {
        // The handler captures this, so the object must stay where it was built; the tests keep it
        // as a local variable for their whole run.
        peer.on("POST", QStringLiteral("/worker"), [this](const FakeRequest &request) {
            const Json body = request.json();
            const std::string action = body.value("action", "");
            // A lookup is answered with a list in both cases: an empty one for no match, or a list
            // holding the single document.
            if (action == "find")
                return FakeResponse::json(foundQuestion.is_null() ? Json::array() : Json::array({foundQuestion}));
            // A status of 300 or more sends a plain text body. That text reaches the user: 500
            // ends up in the snack bar as "Proxy Upload Failed: 500 - storage refused".
            if (action == "uploadToGithub")
                return FakeResponse::text(uploadStatus < 300 ? "{\"ok\":true}" : "storage refused", uploadStatus).after(uploadDelay);
            return FakeResponse::json({{"error", "unexpected"}}, 400);
        });
        // Installing the service globally is what routes the exports here, since neither the
        // screen tests nor the ones calling run() directly name a worker themselves.
        previous = MongoDBWorkerService::setInstance(std::make_shared<MongoDBWorkerService>(
            MongoDBWorkerService::Config{peer.url(QStringLiteral("/worker")).toString(), QStringLiteral("worker-key")}));
    }
    // Restores the earlier service even if a test has installed yet another one in the meantime,
    // as failuresShowInRed() does.
    ~FakeWorker() { MongoDBWorkerService::setInstance(previous); }

    // Picks the uploads out of the peer's request log, leaving out lookups. The list is built anew
    // on each call, so it can be polled with QTRY_COMPARE.
    QList<FakeRequest> uploads() const
    {
        QList<FakeRequest> out;
        for (const FakeRequest &request : peer.requests())
            if (request.json()["action"] == "uploadToGithub")
                out.append(request);
        return out;
    }
    static QString page(const FakeRequest &upload)
    {
        // The page travels as Base64 of its UTF-8 bytes inside the JSON payload, so both layers
        // are undone before the text can be searched.
        return QString::fromUtf8(QByteArray::fromBase64(QByteArray::fromStdString(upload.json()["payload"]["content"].get<std::string>())));
    }
};

// The practice page's session with three questions whose texts need escaping.
struct Session : ExamSession {
    explicit Session(std::optional<AppUser> signedIn, QSize size = QSize(1280, 800))
        : ExamSession(std::move(signedIn), 0, true, size)
    {
        // Ids run from 1 to 3 and the first one is shown after opening, hence the "_1.html" at the
        // end of the file names below.
        for (int id = 1; id <= 3; ++id) {
            Question question = practiceQuestion(id);
            question.title = QStringLiteral("Which <b>router</b> & switch answers question %1?").arg(id);
            question.options = QStringList{QStringLiteral("R1 & R2"), QStringLiteral("SW1")};
            question.explanation = QStringLiteral("Because R1's table says so.\nSecond line.");
            // The key list and the question map are filled with the same text ids. Tests that
            // alter a question do so through the map, before open() loads it.
            repository->keys.append(QString::number(id));
            repository->questions.insert(QString::number(id), question);
        }
    }

    ExamScreen *open(const QString &examId = kExam) { return ExamSession::open(false, examId); }
    // Loading must have ended and a question must be present. Checking only isLoading() would also
    // accept a screen that finished with nothing to export.
    bool settled() const { return screen && !screen->controller()->isLoading() && screen->controller()->currentQuestion(); }
    // Found by object name below the screen. It exists even when the user is not offered the
    // export, so a non-null result does not mean that it can be seen.
    ExamExportMenu *menu() const { return screen ? screen->findChild<ExamExportMenu *>(QStringLiteral("export_menu")) : nullptr; }
    // The slot around the menu. Its visibility is what tells whether the export is offered.
    QWidget *place() const { return screen ? screen->findChild<QWidget *>(QStringLiteral("slot_export_menu")) : nullptr; }
    // Looked up through the navigator rather than the screen, so it can still be asked after the
    // exam page has been popped.
    SnackBar *snackBar() const { return SnackBar::current(navigator); }
    bool spinnerShown() const
    {
        // Tests visibility, not existence: a progress dialog that is hidden but still a child of
        // the window does not count as shown.
        for (QDialog *dialog : window.findChildren<QDialog *>(QStringLiteral("modal_progress")))
            if (dialog->isVisible())
                return true;
        return false;
    }

    // Opens the menu as a user does and picks an entry.
    void choose(const QString &entry)
    {
        ExamExportMenu *button = menu();
        QVERIFY(button && button->isVisible());
        bool picked = false;
        // The timer is armed before the click, so it fires even if opening the menu holds the
        // click in an event loop of its own. It sets picked only if the popup was really open
        // after 50 ms; otherwise the final wait in this method fails.
        QTimer::singleShot(50ms, button, [button, entry, &picked] {
            QMenu *popup = button->popup();
            if (!popup->isVisible())
                return;
            // Entries are found by object name, not by text, so the helper works in each locale
            // that screenshots() switches to.
            QAction *action = popup->findChild<QAction *>(entry);
            // Clicks the middle of the entry's rectangle inside the popup, which takes the same
            // path as a user's click instead of triggering the action directly.
            QTest::mouseClick(popup, Qt::LeftButton, {}, popup->actionGeometry(action).center());
            picked = true;
        });
        QTest::mouseClick(button, Qt::LeftButton);
        // Waits until the timer has run. This also keeps the local picked alive for the lambda,
        // which holds it by reference.
        QTRY_VERIFY(picked);
    }
};

} // namespace

// The export menu on the practice screen, driven offscreen against a loopback worker.
class ExportMenuTest : public QObject {
    Q_OBJECT
private Q_SLOTS:
    void initTestCase() { Test::setUpScreens(); }
    void init() { ExamExportMenu::setExportAccount(kAccount); }
    void cleanup()
    {
        // Both settings are static and would leak into the next test. The sleeper matters most:
        // imageExportCapturesInTurn() passes the address of a local object, which is gone once
        // that test returns. QtTest calls cleanup() after a failed test as well.
        ExamExportMenu::setExportAccount(std::nullopt);
        ExamExportMenu::setSleeper(nullptr);
    }
    void cleanupTestCase() { Test::tearDownScreens(); }

    void offeredOnScreen()
    {
        // The right address with the wrong role: a viewer must not be offered the export even when
        // signed in with the export account.
        Session session(ExportTest::user(UserRole::viewer, kAccount));
        session.open();
        QTRY_VERIFY(session.settled());
        QVERIFY(session.menu());
        QVERIFY(!session.place()->isVisible());
        // The same account as administrator: the menu appears, with its entries.
        session.user->set(ExportTest::user(UserRole::admin, kAccount));
        // Checked without waiting, so the slot has to follow a change of user at once, within the
        // call to set().
        QVERIFY(session.place()->isVisible());
        QVERIFY(session.menu()->isVisible());
        QCOMPARE(session.menu()->toolTip(), QStringLiteral("Export Options"));
        QCOMPARE(session.menu()->popup()->actions().size(), 2);
        QCOMPARE(session.menu()->popup()->actions()[0]->objectName(), QStringLiteral("high_security"));
        QCOMPARE(session.menu()->popup()->actions()[1]->objectName(), QStringLiteral("fast_light_html"));
        // The other half of the rule: an administrator with a different address loses the menu
        // again.
        session.user->set(ExportTest::user(UserRole::admin, QStringLiteral("other@example.com")));
        QVERIFY(!session.place()->isVisible());
        // With an empty export account nobody is offered the menu, not even the administrator who
        // had it a moment ago. A second session is opened to see this from the start.
        ExamExportMenu::setExportAccount(QString());
        Session unset(ExportTest::user(UserRole::admin, kAccount));
        unset.open();
        QTRY_VERIFY(unset.settled());
        QVERIFY(!unset.place()->isVisible());
    }

    // The walk: the export account opens an exam, exports the light page, the worker
    // receives it and the blue snack bar names the file.
    void walkExportsPurePage()
    {
        FakeWorker worker;
        Session session(ExportTest::user(UserRole::admin, kAccount));
        session.open();
        QTRY_VERIFY(session.settled());
        session.choose(QStringLiteral("fast_light_html"));
        // Waits for the request to arrive, not for the export to end. The reply is still on its
        // way then, which is why the snack bar gets a wait of its own further down.
        QTRY_COMPARE(worker.uploads().size(), 1);
        const FakeRequest upload = worker.uploads().first();
        QCOMPARE(upload.header("X-Api-Key"), QByteArray("worker-key"));
        // PURE marks the light page, followed by the exam id and the question id.
        QCOMPARE(upload.json()["payload"]["fileName"], "Q_PURE_cisco-200-301_1.html");
        const QString page = FakeWorker::page(upload);
        QVERIFY(page.contains(QLatin1String("<h1>Question #1</h1>")));
        // The title's own bold tags and ampersand must arrive as references, while the markup
        // around it stays real.
        QVERIFY(page.contains(QLatin1String("<div class=\"q-title\">Which &lt;b&gt;router&lt;/b&gt; &amp; switch answers question 1?</div>")));
        QVERIFY(page.contains(QLatin1String("<div class=\"option correct\"><div class=\"label\">A</div><div>R1 &amp; R2</div></div>")));
        QVERIFY(page.contains(QLatin1String("Because R1&#39;s table says so.\nSecond line.")));
        // The worker was asked for its copy first; it had none.
        QCOMPARE(worker.peer.requests().first().json()["action"], "find");

        QTRY_VERIFY(session.snackBar());
        SnackBar *bar = session.snackBar();
        QCOMPARE(bar->text(), QStringLiteral("✅ Pure HTML uploaded successfully: Q_PURE_cisco-200-301_1.html"));
        QCOMPARE(bar->hideTimer()->interval(), 8000);
        QVERIFY(bar->styleSheet().contains(ExamExportMenu::kPureColor.name()));
        // No notes list registered: nothing to view.
        QVERIFY(!bar->findChild<QPushButton *>(QStringLiteral("snack_bar_action")));
        QVERIFY(!session.spinnerShown());
    }

    void viewOpensNotesList()
    {
        FakeWorker worker;
        Session session(ExportTest::user(UserRole::admin, kAccount));
        // The VIEW button depends on this target being registered; walkExportsPurePage() leaves it
        // out and expects no button. It is set before the screen is opened.
        PageTargets::of(session.context).notesList = [] {
            auto *page = new QWidget;
            page->setObjectName(QStringLiteral("notes_list"));
            return page;
        };
        session.open();
        QTRY_VERIFY(session.settled());
        session.choose(QStringLiteral("fast_light_html"));
        QTRY_VERIFY(session.snackBar());
        auto *view = session.snackBar()->findChild<QPushButton *>(QStringLiteral("snack_bar_action"));
        QVERIFY(view);
        QCOMPARE(view->text(), QStringLiteral("VIEW"));
        QTest::mouseClick(view, Qt::LeftButton);
        // The page made by the factory above must now be on top, recognised by its object name.
        QCOMPARE(session.navigator->currentPage()->objectName(), QStringLiteral("notes_list"));
    }

    // The picture page: every part drawn one after another, each after its pause, and
    // the green snack bar.
    void imageExportCapturesInTurn()
    {
        FakeWorker worker;
        // Stands in for the real pauses: five parts at 800 ms would take 4 seconds, but here they
        // take about 25 ms. It is declared before the session, so it outlives it.
        CountingSleeper sleeper;
        ExamExportMenu::setSleeper(&sleeper);
        Session session(ExportTest::user(UserRole::admin, kAccount), QSize(1280, 500));
        // 30 lines make two chunks, as a chunk holds 25. The low window of 500 is there for the
        // height check on the pictures.
        session.repository->questions[QStringLiteral("1")].explanation = ExportTest::lines(30);
        session.open();
        QTRY_VERIFY(session.settled());
        // Started only after the screen has settled and before the click, so it holds the export's
        // messages and not those of loading.
        LogCapture log;
        session.choose(QStringLiteral("high_security"));
        // The parts are really rendered here, so this wait gets 20 seconds instead of the default
        // 5.
        QTRY_COMPARE_WITH_TIMEOUT(worker.uploads().size(), 1, 20000);
        QCOMPARE(worker.uploads().first().json()["payload"]["fileName"], "Q_IMG_cisco-200-301_1.html");
        // header, title, options and two English chunks.
        QCOMPARE(sleeper.asked.size(), 5);
        QCOMPARE(sleeper.mostAtOnce, 1);
        for (const auto pause : sleeper.asked)
            QVERIFY(pause == 800ms);
        const QString page = FakeWorker::page(worker.uploads().first());
        QVERIFY(page.contains(QStringLiteral("English Explanation / 英文解析")));
        // Captures the Base64 between the data URL's prefix and the closing quote, so that each
        // picture can be decoded and measured.
        static const QRegularExpression picture(QStringLiteral("data:image/png;base64,([A-Za-z0-9+/=]+)\""));
        QList<QImage> pictures;
        for (auto it = picture.globalMatch(page); it.hasNext();)
            pictures.append(QImage::fromData(QByteArray::fromBase64(it.next().captured(1).toLatin1()), "PNG"));
        QCOMPARE(pictures.size(), 5);
        for (const QImage &image : pictures) {
            QVERIFY(!image.isNull());
            QCOMPARE(image.width(), 960);         // 800 at ratio 1.2
            QVERIFY(image.height() <= 600);       // within the window's 500
        }
        QVERIFY(log.contains(QStringLiteral("🔄 [Export] Pre-fetching full question data for highest quality...")));
        QVERIFY(log.contains(QStringLiteral("📸 [Export] Capturing individual parts (Optimized Chunking)...")));
        QTRY_VERIFY(session.snackBar());
        QCOMPARE(session.snackBar()->text(), QStringLiteral("✅ Successfully exported to GitHub: Q_IMG_cisco-200-301_1.html"));
        QVERIFY(session.snackBar()->styleSheet().contains(ExamExportMenu::kImageColor.name()));
    }

    // Parts are asked for strictly in turn, in plan order; a failing one ends the export.
    void capturesRunInTurn()
    {
        FakeWorker worker;
        auto capturer = std::make_shared<RecordingCapturer>();
        QuestionHtmlExport::Services services;
        // Only the capturer is replaced. The upload still goes through the shared service, which
        // is the FakeWorker.
        services.capturer = capturer;
        Question question = ExportTest::fixtureQuestion();
        question.explanation = ExportTest::lines(60);
        // Replacing the whole map drops the fixture's empty English entry. With no entry at all
        // the plain explanation is used, so its 60 lines become the English parts.
        question.explanationTexts = Json{{"ja", toStd(ExportTest::lines(26))}};
        const QString name =
            Test::waitFor(QuestionHtmlExport::run(HtmlExportFormat::image, question, kExam, services));
        QCOMPARE(name, QStringLiteral("Q_IMG_cisco-200-301_42.html"));
        // Equality of the lists covers order, keys and line ranges in one check.
        QVERIFY(capturer->requests == QuestionHtmlExport::capturePlan(question));
        // Header, title, images and options make 4, 60 English lines make 3 chunks and 26 Japanese
        // lines make 2, so 9 in all.
        QCOMPARE(capturer->requests.size(), 4 + 3 + 2);
        QCOMPARE(capturer->mostAtOnce, 1);
        QCOMPARE(FakeWorker::page(worker.uploads().first()).count(QLatin1String("<img ")), 9);

        capturer->requests.clear();
        capturer->failOn = QStringLiteral("exp_en_1");
        QVERIFY_THROWS_EXCEPTION(StateError,
                                 Test::waitFor(QuestionHtmlExport::run(HtmlExportFormat::image, question, kExam, services)));
        // The failing part is the sixth: four fixed parts, exp_en_0, then exp_en_1. Nothing after
        // it may be asked for, and the upload count stays at the 1 from the first run.
        QCOMPARE(capturer->requests.size(), 6);
        QCOMPARE(worker.uploads().size(), 1);
    }

    // The worker's copy replaces the question on screen only within the CCNA bank.
    void fetchedCopyWithinTheBank()
    {
        FakeWorker worker;
        // The copy has the same id as the question shown but another exam id, title and options,
        // so the page and the file name both reveal which of the two was exported.
        worker.foundQuestion = Json{{"id", 42}, {"examId", "mongodb-cisco-200-301"}, {"title", "Full text from the worker"},
                                    {"options", Json::array({"x", "y"})}, {"correctAnswer", 1}};
        QuestionHtmlExport::Services services;
        Question shown = ExportTest::fixtureQuestion();
        // The name carries the copy's exam id, not the kExam passed in, so the replacement applies
        // to the file name as well.
        QCOMPARE(Test::waitFor(QuestionHtmlExport::run(HtmlExportFormat::pure, shown, kExam, services)),
                 QStringLiteral("Q_PURE_mongodb-cisco-200-301_42.html"));
        QVERIFY(FakeWorker::page(worker.uploads().last()).contains(QLatin1String("Full text from the worker")));

        // Another exam: its own question; the worker is not asked for a copy.
        worker.peer.clearLog();
        shown.examId = QStringLiteral("cisco-350-401");
        QCOMPARE(Test::waitFor(QuestionHtmlExport::run(HtmlExportFormat::pure, shown, QStringLiteral("cisco-350-401"), services)),
                 QStringLiteral("Q_PURE_cisco-350-401_42.html"));
        for (const FakeRequest &request : worker.peer.requests())
            QVERIFY(request.json()["action"] != "find");
        QCOMPARE(worker.uploads().size(), 1);
        // The fixture's third option, present only if the question on screen was exported although
        // the worker still offers its copy.
        QVERIFY(FakeWorker::page(worker.uploads().last()).contains(QLatin1String("R4&#39;s port")));
    }

    void failuresShowInRed_data()
    {
        QTest::addColumn<QString>("examId");
        QTest::addColumn<bool>("configured");
        QTest::addColumn<int>("status");
        QTest::addColumn<QString>("text");
        QTest::newRow("upload refused") << kExam << true << 500
                                        << "❌ Export failed: Proxy Upload Failed: 500 - storage refused";
        // The status stays at 201 in this row and the next, so the failure cannot come from the
        // upload.
        QTest::newRow("worker not configured") << kExam << false << 201
                                               << "❌ Export failed: The worker proxy is not configured";
        QTest::newRow("unsafe exam id") << "cisco/../x" << true << 201
                                        << "❌ Export failed: The exam id \"cisco/../x\" cannot name a file";
    }
    void failuresShowInRed()
    {
        QFETCH(QString, examId);
        QFETCH(bool, configured);
        QFETCH(int, status);
        QFETCH(QString, text);
        FakeWorker worker;
        worker.uploadStatus = status;
        // Replaces the service the FakeWorker has just installed with one that has no address or
        // key. The FakeWorker's destructor still restores the one from before both.
        if (!configured)
            MongoDBWorkerService::setInstance(std::make_shared<MongoDBWorkerService>(MongoDBWorkerService::Config{}));
        Session session(ExportTest::user(UserRole::admin, kAccount));
        // The file name follows the question's own exam id, as fetchedCopyWithinTheBank() shows,
        // so the id is set on each question as well as passed to the screen. This has to happen
        // before open() loads them.
        for (Question &question : session.repository->questions)
            question.examId = examId;
        session.open(examId);
        QTRY_VERIFY(session.settled());
        session.choose(QStringLiteral("fast_light_html"));
        QTRY_VERIFY(session.snackBar());
        QCOMPARE(session.snackBar()->text(), text);
        QCOMPARE(session.snackBar()->kind(), SnackBar::Kind::Error);
        QCOMPARE(session.snackBar()->hideTimer()->interval(), 8000);
        QVERIFY(!session.spinnerShown());
        // These failures must stop the export before anything is sent. The refused upload is left
        // out, as it does reach the worker.
        if (status == 201)
            QCOMPARE(worker.uploads().size(), 0);
    }

    // The page closed while the upload runs: no snack bar, the upload still arrives.
    void pageClosedMeanwhile()
    {
        FakeWorker worker;
        // Keeps the reply back long enough for the spinner to be seen and the page to be popped
        // while the export is still waiting.
        worker.uploadDelay = 300ms;
        Session session(ExportTest::user(UserRole::admin, kAccount));
        session.open();
        QTRY_VERIFY(session.settled());
        session.choose(QStringLiteral("fast_light_html"));
        QTRY_VERIFY(session.spinnerShown());
        // The request must have arrived before the page is closed, otherwise the test would close
        // it at an earlier stage of the export.
        QTRY_COMPARE(worker.uploads().size(), 1);
        session.navigator->pop();
        // The pointer becomes null once the screen is destroyed, so the export's reply comes back
        // to a screen that no longer exists.
        QTRY_VERIFY(!session.screen);
        // Longer than the 300 ms delay, so the late reply has been handled by the time the absence
        // of a snack bar is checked.
        QTest::qWait(500);
        QVERIFY(!session.snackBar());
        QVERIFY(!session.spinnerShown());
    }

    // Pictures for a person to look at: set SIMTRIAL_SCREENSHOTS to a folder.
    void screenshots()
    {
        const QString folder = qEnvironmentVariable("SIMTRIAL_SCREENSHOTS");
        if (folder.isEmpty())
            QSKIP("SIMTRIAL_SCREENSHOTS not set");
        QDir().mkpath(folder);
        for (const QString locale : {"en", "zh_CN"}) {
            // Set before the session is built, so the screen is created in this language.
            Localization::instance().setLocale(locale);
            for (const QSize size : {QSize(1280, 800), QSize(420, 800)}) {
                FakeWorker worker;
                Session session(ExportTest::user(UserRole::admin, kAccount), size);
                session.open();
                QTRY_VERIFY(session.settled());
                // Gives names such as export_en_1280_menu.png below the chosen folder, one set for
                // each language and width.
                const QString name = QStringLiteral("%1/export_%2_%3").arg(folder, locale).arg(size.width());
                ExamExportMenu *button = session.menu();
                // Armed before the click for the same reason as in choose(). It takes its pictures
                // while the menu is open and then closes it, so that choose() can open it again.
                QTimer::singleShot(100ms, button, [button, &session, name] {
                    session.window.grab().save(name + QStringLiteral("_bar.png"));
                    button->popup()->grab().save(name + QStringLiteral("_menu.png"));
                    button->popup()->close();
                });
                QTest::mouseClick(button, Qt::LeftButton);
                session.choose(QStringLiteral("fast_light_html"));
                QTRY_VERIFY(session.snackBar());
                session.window.grab().save(name + QStringLiteral("_done.png"));
                if (locale == QLatin1String("en") && size.width() == 1280) {
                    // The delay holds the spinner on screen long enough to be found and grabbed;
                    // the picture above needed none.
                    worker.uploadDelay = 400ms;
                    session.choose(QStringLiteral("fast_light_html"));
                    QTRY_VERIFY(session.spinnerShown());
                    for (QDialog *dialog : session.window.findChildren<QDialog *>(QStringLiteral("modal_progress")))
                        if (dialog->isVisible())
                            dialog->grab().save(folder + QStringLiteral("/spinner.png"));
                    // Lets the second export finish before the session and the worker leave scope
                    // at the end of this round.
                    QTRY_VERIFY(!session.spinnerShown());
                    QTextBrowser browser;
                    browser.resize(900, 1100);
                    browser.setHtml(QuestionHtmlExport::buildPurePage(ExportTest::fixtureQuestion(), {}, 2026));
                    browser.grab().save(folder + QStringLiteral("/pure_page.png"));
                    // QTextBrowser knows only part of HTML and CSS, so the page is also saved as a
                    // file for a real browser.
                    QFile html(folder + QStringLiteral("/pure_page.html"));
                    if (html.open(QIODevice::WriteOnly))
                        html.write(QuestionHtmlExport::buildPurePage(ExportTest::fixtureQuestion(), {}, 2026).toUtf8());
                    Question question = ExportTest::fixtureQuestion();
                    // Without images the plan has no images part, which suits the empty image map
                    // given to the view. That leaves six pictures: header, title, options and one
                    // for each of the three explanations.
                    question.images.reset();
                    for (const ExportPartRequest &part : QuestionHtmlExport::capturePlan(question)) {
                        QuestionExportView view(question, QuestionHtmlExport::rightsNotice(2026), {}, part.part, part.firstLine,
                                                part.endLine);
                        ViewPartCapturer::render(view, session.window.size()).save(folder + QStringLiteral("/part_") + part.key
                                                                                   + QStringLiteral(".png"));
                    }
                }
            }
        }
        // The locale is shared by the whole process, and other tests compare English texts.
        Localization::instance().setLocale(QStringLiteral("en"));
    }
};

// The class is declared in a source file rather than a header, so its meta-object code has to be
// included after it.
SIMTRIAL_TEST_SUITE(ExportMenuTest);
#include "export_menu_test.moc"
