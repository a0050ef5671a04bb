/*
 * Drives the practice screen's tutor button through real widgets, while two scripted fakes decide
 * what the program learns about the network and the on-device model. ScriptedLookup answers for
 * Connectivity and HeldRuntime for GemmaLocalService; TutorSession installs both as process-wide
 * instances and takes them down again. A case therefore sets the fakes' fields before it presses
 * the button, and it ends a hanging online test by advancing the session's clock instead of
 * sleeping. Later cases cover the download's states, sharing, leaving early and repeated presses,
 * and one walks the whole app from the dashboard.
 */
#include "exam_session.h"
#include "local_app_fixture.h"

#include "core/localization.h"
#include "core/secure_store.h"
#include "core/ui/bottom_sheet.h"
#include "core/ui/page_navigator.h"
#include "core/ui/snack_bar.h"
#include "platform/share_sheet.h"
#include "screens/exam/exam_tutor_entry.h"
#include "services/connectivity.h"
#include "services/gemma_local_service.h"
#include "support/dialog_driver.h"
#include "support/screen_setup.h"
#include "support/test_main.h"
#include "widgets/card_frame.h"
#include "widgets/exam/ai_tutor_panel.h"

#include <QDialog>
#include <QDir>
#include <QFile>
#include <QLabel>
#include <QPlainTextEdit>
#include <QProgressBar>
#include <QPushButton>
#include <QTemporaryDir>
#include <QTest>
#include <QToolButton>

using namespace std::chrono_literals;

namespace {

// The connectivity test's look-up: failing, never answering, or finding an address.
class ScriptedLookup : public HostLookup {
public:
    // Read when lookup() runs, so a test can change it up to the press of the button. A value
    // other than "fail" or "hang" yields an address.
    QString mode = QStringLiteral("online");
    // What a hanging look-up waits on. TutorSession's destructor sets it, which lets the suspended
    // coroutine run to its end.
    std::shared_ptr<Watch<bool>> never = std::make_shared<Watch<bool>>();
    QCoro::Task<QList<QHostAddress>> lookup(QString) override
    {
        if (mode == QLatin1String("fail"))
            throw NetworkError(QStringLiteral("Failed host lookup"));
        if (mode == QLatin1String("hang")) {
            auto waiting = never->next();
            // Once released, a hanging look-up falls through to the address below, so it ends as a
            // late success and not as an error.
            co_await waiting;
        }
        co_return QList<QHostAddress>{QHostAddress(QStringLiteral("192.0.2.7"))};
    }
};

// A model registry whose download waits for the test: true installs, false fails.
class HeldRuntime : public OnDeviceRuntime {
public:
    // Answers both hasActiveModel() and isModelInstalled(), whichever model is asked about. A
    // successful installFromNetwork() turns it true.
    bool installed = false;
    // False stands for a device that cannot run a model even when the file is installed.
    bool infer = true;
    // The test sets this to end a held download: true lets installFromNetwork() finish, false
    // makes it throw.
    std::shared_ptr<Watch<bool>> release = std::make_shared<Watch<bool>>();
    QCoro::Task<bool> hasActiveModel() override { co_return installed; }
    QCoro::Task<bool> isModelInstalled(QString) override { co_return installed; }
    // Ignores the address and the progress callback, so nothing is fetched and no progress is
    // reported from here. Tests that need a percentage set GemmaLocalService's downloadProgress()
    // themselves.
    QCoro::Task<void> installFromNetwork(QUrl, Progress) override
    {
        auto waiting = release->next();
        const bool ok = co_await waiting;
        if (!ok)
            throw NetworkError(QStringLiteral("connection reset"));
        // Reached only after a true release, so a failed download leaves the model uninstalled.
        installed = true;
    }
    QCoro::Task<void> installFromFile(QString) override { co_return; }
    QCoro::Task<void> uninstallModel(QString) override { co_return; }
    QCoro::Task<void> clearActiveModel() override { co_return; }
    // With no co_await or co_return in its body this is a plain function, so the StateError leaves
    // the call itself instead of being kept in a task for whoever awaits it.
    QCoro::Task<std::shared_ptr<OnDeviceChat>> createChat() override { throw StateError(QStringLiteral("none")); }
    bool canInfer() const override { return infer; }
};

AppUser tutorViewer()
{
    AppUser user;
    user.role = UserRole::viewer;
    user.account.uid = QStringLiteral("uid-tutor");
    return user;
}

// A practice session whose model service and online test are the test's.
struct TutorSession : ExamSession {
    std::shared_ptr<HeldRuntime> runtime = std::make_shared<HeldRuntime>();
    std::shared_ptr<ScriptedLookup> lookup = std::make_shared<ScriptedLookup>();
    // Runs after the ExamSession base is built and before the constructor body, so the model
    // service made there already meets the in-memory store. setInstance() hands back the store it
    // replaced, which the destructor restores.
    std::shared_ptr<SecureStore> previousStore = SecureStore::setInstance(std::make_shared<MemorySecureStore>());

    explicit TutorSession(QSize size = QSize(900, 700)) : ExamSession(tutorViewer(), 3, true, size)
    {
        GemmaLocalService::Dependencies deps;
        // The service shares this object with the struct, so fields changed through `runtime`
        // after construction still count; entry() relies on that.
        deps.runtime = runtime;
        deps.documentsDir = QString();
        // A loopback address keeps the service away from any real model host.
        deps.modelHubUrl = QStringLiteral("http://127.0.0.1:9/");
        GemmaLocalService::setInstance(std::make_shared<GemmaLocalService>(deps));
        // Connectivity measures its bound on the session's clock, so time.advance() can end a
        // hanging test at once. It keeps a pointer to that clock and must be gone before the
        // session is.
        Connectivity::setInstance(std::make_shared<Connectivity>(lookup, QStringLiteral("connectivity.test"), &time));
    }
    ~TutorSession()
    {
        // A look-up past its bound answers late, as a slow resolver does, so nothing
        // stays suspended after the test; the online test has given its answer by then.
        lookup->never->set(true);
        // Lets queued continuations run while the services they may use are still installed.
        QCoreApplication::processEvents();
        // The destructor body runs before the members and the base are destroyed, so the services
        // are dropped while the runtime and the clock they were given still exist.
        GemmaLocalService::setInstance(nullptr);
        Connectivity::setInstance(nullptr);
        SecureStore::setInstance(previousStore);
    }
    // Presses the button and, for a hanging look-up, moves the clock to the bound so that the
    // online test gives up. Tests that must act while the look-up is still pending click the
    // button themselves.
    void openTutor()
    {
        QTest::mouseClick(find(QStringLiteral("ai_tutor")), Qt::LeftButton);
        if (lookup->mode == QLatin1String("hang"))
            time.advance(Connectivity::limit);
    }
    // Null while no panel is open, so it serves for waiting on the panel and for checking its
    // absence.
    AiTutorPanel *panel() const { return find<AiTutorPanel>(QStringLiteral("ai_tutor_panel")); }
    // Searches only the open download dialog and gives null when the dialog or the child is
    // missing. Callers use the result directly, so they wait for the dialog first.
    template <typename T = QWidget>
    T *inDownload(const QString &name) const
    {
        QDialog *shown = dialog(QStringLiteral("gemma_download_dialog"));
        return shown ? shown->findChild<T *>(name) : nullptr;
    }
};

} // namespace

// The tutor's button on the practice screen: the panel when it can answer, else the
// on-device model's download first; and the way there from the dashboard.
class TutorEntryTest : public QObject {
    Q_OBJECT
private Q_SLOTS:
    void initTestCase() { Test::setUpScreens(); }
    void cleanupTestCase() { Test::tearDownScreens(); }

    // The rows follow one rule: the panel opens when the device is online, or when a model is both
    // installed and able to run. "fail" with installed = true and infer = false meets neither
    // half, so the download dialog is expected. A look-up past its bound counts as offline, just
    // like a failed one.
    void entry_data()
    {
        QTest::addColumn<QString>("lookup");
        QTest::addColumn<bool>("installed");
        QTest::addColumn<bool>("infer");
        QTest::addColumn<bool>("panel");
        QTest::newRow("online, no model") << "online" << false << true << true;
        QTest::newRow("lookup fails, a model") << "fail" << true << true << true;
        QTest::newRow("lookup fails, no model") << "fail" << false << true << false;
        QTest::newRow("lookup past its bound, no model") << "hang" << false << true << false;
        QTest::newRow("offline, a model that cannot run") << "fail" << true << false << false;
    }
    void entry()
    {
        QFETCH(QString, lookup);
        QFETCH(bool, installed);
        QFETCH(bool, infer);
        QFETCH(bool, panel);
        TutorSession session;
        // The session is already built here, but nothing has asked the fakes yet; the choice falls
        // after the button is pressed.
        session.lookup->mode = lookup;
        session.runtime->installed = installed;
        session.runtime->infer = infer;
        session.open();
        // Questions load asynchronously, so the button is pressed only once the screen is at rest
        // with a question to talk about.
        QTRY_VERIFY(session.settled() && session.controller().currentQuestion());
        session.openTutor();
        if (panel) {
            QTRY_VERIFY(session.panel());
            BottomSheet *sheet = BottomSheet::of(session.panel());
            QVERIFY(sheet);
            QCOMPARE(sheet->heightFraction(), std::optional<double>(0.8));
            // Exactly one of the two may appear, so each branch also checks that the other is
            // absent.
            QVERIFY(!session.dialog(QStringLiteral("gemma_download_dialog")));
            return;
        }
        QTRY_VERIFY(session.dialog(QStringLiteral("gemma_download_dialog")));
        QVERIFY(!session.panel());
        // The hint explains the dialog's state: advice on the connection when a download would
        // help, or the missing-runtime text when the model could not run anyway.
        QCOMPARE(session.inDownload<QLabel>(QStringLiteral("gemma_download_hint"))->text(),
                 infer ? QStringLiteral("建議連線至 Wi-Fi 後進行下載。") : GemmaLocalService::noRuntimeText);
        // One size for the one model, as the set-up dialog names it.
        QCOMPARE(session.inDownload<QLabel>(QStringLiteral("gemma_download_text"))->text(),
                 QStringLiteral("您目前處於離線狀態。要使用離線 AI 助教，需要下載 Gemma 4 模型檔案 (約 1.0 GB)。"));
        // A model that cannot run is not worth fetching, so with infer = false the download button
        // is hidden and "cancel" is the only way on.
        QCOMPARE(session.inDownload(QStringLiteral("download_and_enable"))->isVisible(), infer);
        QVERIFY(session.inDownload(QStringLiteral("cancel"))->isEnabled());
        QVERIFY(!session.inDownload(QStringLiteral("gemma_download_percent"))->isVisible());
        // Only its buttons close it.
        QTest::keyClick(session.dialog(QStringLiteral("gemma_download_dialog")), Qt::Key_Escape);
        QVERIFY(session.dialog(QStringLiteral("gemma_download_dialog")));
        QTest::mouseClick(session.inDownload(QStringLiteral("cancel")), Qt::LeftButton);
        QTRY_VERIFY(!session.dialog(QStringLiteral("gemma_download_dialog")));
        QVERIFY(!session.panel());
    }

    // While downloading only the progress shows; success opens the panel, failure leaves "取消".
    void download_data()
    {
        QTest::addColumn<bool>("succeeds");
        QTest::newRow("success") << true;
        QTest::newRow("failure") << false;
    }
    void download()
    {
        QFETCH(bool, succeeds);
        TutorSession session;
        // Offline and without a model, which is the combination that leads to the download dialog.
        session.lookup->mode = QStringLiteral("fail");
        session.open();
        QTRY_VERIFY(session.settled() && session.controller().currentQuestion());
        session.openTutor();
        QTRY_VERIFY(session.dialog(QStringLiteral("gemma_download_dialog")));
        // QPointer turns null when the dialog is destroyed, so the waits below can test for its
        // end without touching a dead object.
        QPointer<QDialog> dialog(session.dialog(QStringLiteral("gemma_download_dialog")));
        QTest::mouseClick(session.inDownload(QStringLiteral("download_and_enable")), Qt::LeftButton);
        // Checked without a retry: the dialog must already be in its downloading state when the
        // click returns, which leaves no moment for a cancel or a second download.
        QVERIFY(!session.inDownload(QStringLiteral("cancel"))->isEnabled());
        QVERIFY(!session.inDownload(QStringLiteral("download_and_enable"))->isVisible());
        QVERIFY(!session.inDownload(QStringLiteral("gemma_download_hint"))->isVisible());
        // The label rounds to one decimal while the bar counts whole thousandths and cuts the
        // rest: 0.4567 gives "45.7%" and 456, not 457.
        GemmaLocalService::instance().downloadProgress().set(0.4567);
        QCOMPARE(session.inDownload<QLabel>(QStringLiteral("gemma_download_percent"))->text(), QStringLiteral("下載進度: 45.7%"));
        QVERIFY(session.inDownload<QLabel>(QStringLiteral("gemma_download_percent"))->isVisible());
        QCOMPARE(session.inDownload<QProgressBar>(QStringLiteral("gemma_download_progress"))->value(), 456);

        // Ends the held installFromNetwork(), and with it the downloading state.
        session.runtime->release->set(succeeds);
        if (succeeds) {
            QTRY_VERIFY(!dialog);
            QTRY_VERIFY(session.panel());
            return;
        }
        // The failure reaches the dialog asynchronously. Once "cancel" is enabled again the other
        // widgets have settled too, so they are checked without waiting. The download button stays
        // hidden, so this dialog offers no second attempt.
        QTRY_VERIFY(session.inDownload(QStringLiteral("cancel"))->isEnabled());
        QVERIFY(!session.inDownload(QStringLiteral("download_and_enable"))->isVisible());
        QVERIFY(session.inDownload(QStringLiteral("gemma_download_hint"))->isVisible());
        QVERIFY(!session.inDownload(QStringLiteral("gemma_download_percent"))->isVisible());
        QVERIFY(!session.panel());
        QTest::mouseClick(session.inDownload(QStringLiteral("cancel")), Qt::LeftButton);
        QTRY_VERIFY(!dialog);
        QVERIFY(!session.panel());
    }

    // Closing the practice page while the online test waits opens nothing.
    void pageGoneWhileTesting()
    {
        TutorSession session;
        session.lookup->mode = QStringLiteral("hang");
        session.open();
        QTRY_VERIFY(session.settled() && session.controller().currentQuestion());
        // Clicks directly because openTutor() would advance the clock at once and finish the
        // online test before the page is closed.
        QTest::mouseClick(session.find(QStringLiteral("ai_tutor")), Qt::LeftButton);
        session.navigator->pop();
        // The page has to be gone before the clock moves, or the answer would still find it open.
        QTRY_VERIFY(!session.screen);
        session.time.advance(Connectivity::limit);
        // An absence cannot be waited for, since the check would pass at once. This pause gives
        // the late answer time to open something it should not.
        QTest::qWait(10);
        // The search starts at the window because the screen itself no longer exists.
        QVERIFY(!session.window.findChild<QDialog *>(QStringLiteral("gemma_download_dialog")));
        QVERIFY(!session.window.findChild<AiTutorPanel *>());
    }

    // The tutor's share button saves the chat where the user says, through Qt's own save
    // dialog; a copy that cannot be written keeps the file already there and says why.
    void shareToChosenPath_data()
    {
        QTest::addColumn<QString>("how");
        QTest::addColumn<bool>("copyFails");
        QTest::newRow("saved by a click") << "click" << false;
        QTest::newRow("saved by Enter") << "enter" << false;
        QTest::newRow("copy fails over an old file") << "enter" << true;
    }
    void shareToChosenPath()
    {
        QFETCH(QString, how);
        QFETCH(bool, copyFails);
        TutorSession session;
        // With this share sheet an export asks for a path through a save dialog, which the steps
        // below answer.
        session.context.set<ShareSheet>(std::make_shared<SaveDialogShareSheet>());
        session.open();
        QTRY_VERIFY(session.settled() && session.controller().currentQuestion());
        session.openTutor();
        QTRY_VERIFY(session.panel() && session.panel()->isVisible());
        auto *input = session.panel()->findChild<QPlainTextEdit *>(QStringLiteral("tutor_input"));
        QTest::keyClicks(input, QStringLiteral("Why does a switch flood unknown frames?"));
        QTest::keyClick(input, Qt::Key_Return);
        // Waits for the exchange to be complete, so the export is compared with a finished chat.
        QTRY_COMPARE(session.panel()->messages().size(), 3u);

        QTemporaryDir folder;
        const QString target = folder.filePath(QStringLiteral("tutor chat.md"));
        if (copyFails) {
            QFile old(target);
            QVERIFY(old.open(QIODevice::WriteOnly));
            old.write("earlier notes");
            old.close();
            // A folder already bears the name of the part file beside the target, so the copy
            // cannot be written there and the save fails before the old file is replaced.
            QVERIFY(QDir(folder.path()).mkdir(QStringLiteral(".tutor chat.md.part")));
        }
        // Both steps are prepared before the click: a dialog that runs its own event loop would
        // keep the lines after the click from being reached until it closes.
        const Test::Step save = Test::whenOpen(QStringLiteral("share_save_dialog"),
                                               Test::chooseFiles({target}, how == u"click" ? Test::Accept::click : Test::Accept::enter));
        // The overwrite question comes up only when the target exists, so there is a second step
        // only in the failing row.
        const Test::Step replace = copyFails ? Test::whenOpen(QStringLiteral("QMessageBox"), Test::click(QStringLiteral("Yes"))) : nullptr;
        QTest::mouseClick(session.panel()->findChild<QToolButton *>(QStringLiteral("tutor_export")), Qt::LeftButton);
        QVERIFY2(save->wait(), qPrintable(save->failure()));
        if (replace)
            QVERIFY2(replace->wait(), qPrintable(replace->failure()));

        QFile saved(target);
        if (copyFails) {
            QTRY_VERIFY(SnackBar::current(session.navigator));
            QVERIFY2(SnackBar::current(session.navigator)->text().startsWith(QStringLiteral("匯出失敗: Could not save the file to ")),
                     qPrintable(SnackBar::current(session.navigator)->text()));
            QCOMPARE(SnackBar::current(session.navigator)->kind(), SnackBar::Kind::Error);
            // The user agreed to overwrite, yet the old bytes must survive because the new copy
            // never became complete.
            QVERIFY(saved.open(QIODevice::ReadOnly));
            QCOMPARE(saved.readAll(), QByteArray("earlier notes"));
            return;
        }
        QTRY_VERIFY(saved.exists());
        QVERIFY(saved.open(QIODevice::ReadOnly));
        const QString text = QString::fromUtf8(saved.readAll());
        QVERIFY(text.startsWith(QStringLiteral("# AI 助教學習筆記 (")));
        // Every message of the chat must be found in the file, whatever layout surrounds it.
        for (const Json &message : session.panel()->messages())
            QVERIFY2(text.contains(toQString(message["text"].get<std::string>())), qPrintable(text));
    }

    // The button is busy while the online test runs: a second press opens no second panel.
    void busyWhileTesting()
    {
        TutorSession session;
        session.lookup->mode = QStringLiteral("hang");
        // With a usable model installed, the timed-out online test still ends in the panel instead
        // of the download dialog.
        session.runtime->installed = true;
        session.open();
        QTRY_VERIFY(session.settled() && session.controller().currentQuestion());
        QWidget *button = session.find(QStringLiteral("ai_tutor"));
        QTest::mouseClick(button, Qt::LeftButton);
        // Checked right after the click: a button disabled any later would leave a gap for the
        // second press.
        QVERIFY(!button->isEnabled());
        QTest::mouseClick(button, Qt::LeftButton);
        session.time.advance(Connectivity::limit);
        QTRY_VERIFY(session.panel());
        // A second panel could arrive later than the first, so it gets a moment to appear before
        // the panels are counted.
        QTest::qWait(20);
        QCOMPARE(session.screen->findChildren<AiTutorPanel *>().size(), 1);
        QTest::keyClick(BottomSheet::of(session.panel()), Qt::Key_Escape);
        QTRY_VERIFY(!session.panel());
        // The busy state must end with the attempt, or the tutor could be opened only once per
        // page.
        QVERIFY(button->isEnabled());
    }

    // From the dashboard's card to the tutor over the first question, on the local stand-ins.
    void walk()
    {
        LocalAppFixture app;
        Localization::instance().setLocale(QStringLiteral("en"));
        auto lookup = std::make_shared<ScriptedLookup>();
        // No clock is passed here: the look-up keeps its "online" mode and answers directly, so
        // there is no bound to run out.
        Connectivity::setInstance(std::make_shared<Connectivity>(lookup, QStringLiteral("connectivity.test")));
        QVERIFY(app.showAndSignInNew(QStringLiteral("tutor-walker@example.com")));
        PageNavigator *navigator = SimtrialApp::context().navigator();
        QWidget *root = navigator->currentPage();
        QTRY_VERIFY(root->findChild<CardFrame *>(QStringLiteral("cisco-200-301")));
        ExamTest::click(root->findChild<CardFrame *>(QStringLiteral("cisco-200-301")));
        QTRY_VERIFY(qobject_cast<ExamScreen *>(navigator->currentPage()));
        auto *screen = qobject_cast<ExamScreen *>(navigator->currentPage());
        QTRY_VERIFY(!screen->controller()->isLoading() && screen->controller()->currentQuestion());

        ExamTest::click(screen->findChild<QWidget *>(QStringLiteral("ai_tutor")));
        AiTutorPanel *panel = nullptr;
        // QTRY_VERIFY evaluates its expression again on each attempt, so the assignment leaves the
        // pointer from the attempt that succeeded.
        QTRY_VERIFY(panel = screen->findChild<AiTutorPanel *>(QStringLiteral("ai_tutor_panel")));
        QTRY_VERIFY(panel->isVisible());
        BottomSheet *sheet = BottomSheet::of(panel);
        // The sheet belongs to the exam screen's content and not to the window, and the question
        // stays visible while it is open.
        QCOMPARE(sheet->parentWidget(), screen->content());
        QVERIFY(screen->findChild<QWidget *>(QStringLiteral("question_column"))->isVisible());
        QTest::keyClick(sheet, Qt::Key_Escape);
        QTRY_VERIFY(!screen->findChild<AiTutorPanel *>());
        // The instance is process-wide, so it is cleared to keep this look-up out of later tests.
        Connectivity::setInstance(nullptr);
    }

    // Pictures for a person to look at: set SIMTRIAL_SCREENSHOTS to a folder.
    void screenshots()
    {
        const QString folder = qEnvironmentVariable("SIMTRIAL_SCREENSHOTS");
        if (folder.isEmpty())
            QSKIP("SIMTRIAL_SCREENSHOTS not set");
        // Two locales, two widths and five pictures each make 20 files, with names such as
        // tutor_en_1280_page.png.
        for (const char *locale : {"en", "zh_TW"}) {
            Localization::instance().setLocale(QString::fromLatin1(locale));
            for (const int width : {1280, 420}) {
                const QString tag = QStringLiteral("%1/tutor_%2_%3").arg(folder, QString::fromLatin1(locale)).arg(width);
                // Built anew in each round, after the locale is set, so its widgets start in that
                // language and no download state carries over.
                TutorSession session(QSize(width, 800));
                session.lookup->mode = QStringLiteral("fail");
                session.open();
                QTRY_VERIFY(session.settled() && session.controller().currentQuestion());
                QTest::qWait(50);
                session.window.grab().save(tag + QStringLiteral("_page.png"));
                QTest::mouseClick(session.find(QStringLiteral("photo_search")), Qt::LeftButton);
                QTRY_VERIFY(session.dialog(QStringLiteral("photo_search_dialog")));
                QTest::qWait(50);
                session.dialog(QStringLiteral("photo_search_dialog"))->grab().save(tag + QStringLiteral("_photo.png"));
                // Closed before the tutor button is pressed, so the next dialog is not opened on
                // top of this one.
                session.dialog(QStringLiteral("photo_search_dialog"))->reject();
                session.openTutor();
                QTRY_VERIFY(session.dialog(QStringLiteral("gemma_download_dialog")));
                QTest::qWait(50);
                session.dialog(QStringLiteral("gemma_download_dialog"))->grab().save(tag + QStringLiteral("_download.png"));
                QTest::mouseClick(session.inDownload(QStringLiteral("download_and_enable")), Qt::LeftButton);
                GemmaLocalService::instance().downloadProgress().set(0.4567);
                QTest::qWait(50);
                session.dialog(QStringLiteral("gemma_download_dialog"))->grab().save(tag + QStringLiteral("_downloading.png"));
                session.runtime->release->set(true);
                QTRY_VERIFY(session.panel());
                QTest::qWait(100);
                session.window.grab().save(tag + QStringLiteral("_sheet.png"));
            }
        }
        // The locale is process-wide and the last round left it at zh_TW.
        Localization::instance().setLocale(QStringLiteral("en"));
    }
};

SIMTRIAL_TEST_SUITE(TutorEntryTest);
#include "tutor_entry_test.moc"
