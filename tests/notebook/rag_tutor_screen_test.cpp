/*
 * Drives the notebook workspace page in a window and checks what its user would see, from layout,
 * language and role-dependent actions to imports, exports, start-up and failing saves. Tests that
 * need the page build a Workspace, which installs the three process-wide services over temporary
 * or in-memory storage and creates the page through make() or open(). A test arranges its
 * conditions through the Workspace's fields, presses the real controls, then polls with the QTRY
 * macros, because much of the page's work ends on later turns of the event loop. The Markdown and
 * PDF builders are also checked directly, without a page. Leaving a test deletes the page first
 * and then removes the services it used.
 */
#include "core/async.h"
#include "core/silent_report.h"
#include "core/ui/app_context.h"
#include "core/localization.h"
#include "core/ui/bottom_sheet.h"
#include "core/ui/elided_label.h"
#include "core/ui/l10n.h"
#include "core/ui/page_navigator.h"
#include "core/ui/snack_bar.h"
#include "notebook_pdf_fixture.h"
#include "notebook_service_fixture.h"
#include "notebook_test_files.h"
#include "platform/file_picker.h"
#include "platform/share_sheet.h"
#include "screens/rag_tutor_screen.h"
#include "services/provided_user.h"
#include "services/rag_knowledge_service.h"
#include "services/wrong_questions_service.h"
#include "support/dialog_driver.h"
#include "support/log_capture.h"
#include "support/null_exam_repository.h"
#include "support/screen_setup.h"
#include "support/test_main.h"
#include "support/wrong_questions_test_store.h"
#include "utils/notebook_export.h"
#include "widgets/card_frame.h"
#include "widgets/notebooklm/notebook_chat_panel.h"
#include "widgets/notebooklm/notebook_sources_panel.h"
#include "widgets/notebooklm/notebook_studio_panel.h"
#include "widgets/notebooklm/podcast_player_widget.h"

#include <QApplication>
#include <QClipboard>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QLabel>
#include <QLineEdit>
#include <QPdfDocument>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QSemaphore>
#include <QTabWidget>
#include <QTemporaryDir>
#include <QThreadPool>
#include <QTest>
#include <QToolButton>
#include <QVBoxLayout>
#include <map>
#include <set>

using namespace NotebookTest;

namespace {

// Hands the file over as the save dialog would, recording what it was given.
class RecordingShare : public ShareSheet {
public:
    // Everything a test may ask about is recorded before the result is given, because the export
    // folder is deleted once the sharing ends and could not be inspected afterwards.
    QCoro::Task<bool> shareFile(QWidget *, QString path, QString text) override
    {
        ++calls;
        this->text = text;
        name = QFileInfo(path).fileName();
        // The inner QFileInfo yields the folder holding the file, the outer one its permissions.
        // They are sampled here, while the folder exists, so that the test can check it was closed
        // to other users.
        folderPermissions = QFileInfo(QFileInfo(path).absolutePath()).permissions();
        QFile file(path);
        if (file.open(QIODevice::ReadOnly))
            bytes = file.readAll();
        folder = QFileInfo(path).absolutePath();
        // Thrown after the recording, so a failing row can still check the name, text and bytes,
        // and calls is 1 there too.
        if (!failure.isEmpty())
            throw AppError(failure);
        // A cancelled save dialog yields false instead of an error, and the export must then stay
        // silent.
        co_return !cancel;
    }
    int calls = 0;
    QString text;
    QString name;
    QString folder;
    QFileDevice::Permissions folderPermissions;
    QByteArray bytes;
    bool cancel = false;
    // An empty string means the sharing does not fail; other text becomes the message of the
    // AppError.
    QString failure;
};

// Questions by key; listed keys fail to arrive.
class MapRepository : public NullExamRepository {
public:
    // A key leads to one of three results: listed in failing it throws, absent from questions it
    // yields no value, otherwise the question comes back. The failing list is asked first, so a
    // key in both still throws.
    QCoro::Task<std::optional<Question>> getQuestion(QString key, QString examId) override
    {
        if (failing.count(key))
            throw NetworkError(QStringLiteral("timeout for ") + key);
        const auto found = questions.find(key);
        if (found == questions.end())
            co_return std::nullopt;
        // The exam id is set on a copy, so the entry in the map keeps what the test put there.
        Question question = found->second;
        question.examId = examId;
        co_return question;
    }
    std::map<QString, Question> questions;
    std::set<QString> failing;
};

// Only the id and the title vary between the questions of a test; the options and the answer are
// fixed filler that keeps the question complete.
Question questionOf(qint64 id, const QString &title)
{
    Question question;
    question.id = id;
    question.title = title;
    question.options = QStringList{QStringLiteral("A"), QStringLiteral("B")};
    question.correctAnswer = 0;
    return question;
}

// No role means nobody is signed in, which is different from a signed-in guest. The uid is the
// same for every role, so going from admin to viewer reads as one account losing its rights.
std::optional<AppUser> userOf(std::optional<UserRole> role)
{
    if (!role)
        return std::nullopt;
    AppUser user;
    user.account.uid = QStringLiteral("u1");
    user.account.email = QStringLiteral("reader@example.com");
    user.role = *role;
    return user;
}

// Lists the title bar actions on offer, in the fixed order of the names below. A button that does
// not exist counts as hidden, so a test need not care whether the page hides an action or leaves
// it out.
QStringList visibleActions(RagTutorScreen *screen)
{
    QStringList names;
    for (const char *name : {"notebook_import_wrong_questions", "notebook_export", "notebook_ai_setup", "notebook_admin_debug"}) {
        auto *button = screen->findChild<QToolButton *>(QString::fromLatin1(name));
        // isVisibleTo asks about the button relative to the page, so the answer does not depend on
        // whether the window itself is shown.
        if (button && button->isVisibleTo(screen))
            names << QString::fromLatin1(name);
    }
    return names;
}

// The workspace in a window on local stand-ins: the notebook's files in a temporary
// home, the wrong-question store in memory, repositories by exam id and a recording share sheet.
struct Workspace {
    // Declared first and therefore destroyed last: the temporary folder outlives the window and
    // everything else below that may still refer to its files.
    NotebookWorld world;
    // Shared with the service, so that a test can change the store's behaviour after the page is
    // open.
    std::shared_ptr<TestStore> store = std::make_shared<TestStore>();
    std::shared_ptr<ProvidedUser> user = std::make_shared<ProvidedUser>();
    std::shared_ptr<RecordingShare> share = std::make_shared<RecordingShare>();
    std::map<QString, std::shared_ptr<ExamRepository>> repositories;
    // While this is not empty the factory in make() throws it for every exam id, as if no backend
    // could be had.
    QString repositoryFailure;
    QWidget window;
    AppContext context;
    // Some tests delete the page themselves. The guarded pointer then turns null, which keeps the
    // destructor from deleting it twice and lets make() or open() build another.
    QPointer<RagTutorScreen> screen;

    // The services and the context are in place before a page can exist, since make() is called
    // later. Passing no role gives a workspace with nobody signed in.
    explicit Workspace(std::optional<UserRole> role = UserRole::viewer)
    {
        NotebookLMService::setInstance(world.service);
        RagKnowledgeService::setInstance(std::make_unique<RagKnowledgeService>(world.dir.filePath(QStringLiteral("documents"))));
        WrongQuestionsService::setInstance(std::make_unique<WrongQuestionsService>(store));
        user->set(userOf(role));
        context.set<ProvidedUser>(user);
        context.set<ShareSheet>(share);
        // Snack bars belong to the window and not to the page, so snack() can still look for one
        // after the page was deleted.
        context.setSnackBarHost(&window);
        auto *layout = new QVBoxLayout(&window);
        // Without margins the page is exactly as wide as the window, which the tests at 899 and
        // 900 pixels rely on.
        layout->setContentsMargins(0, 0, 0, 0);
    }
    ~Workspace()
    {
        // The page goes while its services are still installed. Left to the window it would be
        // destroyed only after this body, when the instances below are already null.
        delete screen.data();
        NotebookLMService::setInstance(nullptr);
        RagKnowledgeService::setInstance(nullptr);
        WrongQuestionsService::setInstance(nullptr);
    }

    // Creates the page without showing it or waiting for it. Tests that must catch the page during
    // start-up use this; the others use open().
    RagTutorScreen *make()
    {
        RagTutorScreen::Options options;
        // The fields are read when the page asks for a repository, not when it is made, so a test
        // may fill them at any time before the import. Capturing this holds because the destructor
        // deletes the page before the fields go.
        options.repositories = [this](const QString &examId) -> std::shared_ptr<ExamRepository> {
            if (!repositoryFailure.isEmpty())
                throw NotConfiguredError(repositoryFailure);
            const auto found = repositories.find(examId);
            // An exam id without an entry gets an empty repository instead of a failure, so a test
            // can store a wrong question without preparing its exam.
            return found == repositories.end() ? std::make_shared<NullExamRepository>() : found->second;
        };
        // A fixed clock makes export names and headings predictable. The milliseconds are not
        // zero, so a format that drops them is noticed: the heading must end in 05:06:07.089.
        options.now = [] { return QDateTime(QDate(2026, 3, 4), QTime(5, 6, 7, 89)); };
        screen = new RagTutorScreen(context, options, &window);
        window.layout()->addWidget(screen);
        return screen;
    }
    // Shown at width x 800 and initialised.
    RagTutorScreen *open(int width = 1280)
    {
        // A page made earlier is kept, so a test can call make(), look at the fresh page and then
        // have the same one shown here.
        if (!screen)
            make();
        window.resize(width, 800);
        window.show();
        // Gives null if the window does not appear or the start-up does not end in time. Callers
        // check the result with QVERIFY, which ends the test there instead of using a page that is
        // not ready.
        if (!QTest::qWaitForWindowExposed(&window) || !QTest::qWaitFor([this] { return !screen->isInitializing(); }))
            return nullptr;
        return screen;
    }
    // The body's width exactly (the window has no margins).
    void setWidth(int width)
    {
        // The resize and the layout work it posts are handled before returning. Callers still poll
        // isWide(), so they do not depend on the switch happening within this call.
        window.resize(width, 800);
        QTest::qWait(0);
        QCoreApplication::processEvents();
    }
    // An empty string means that no snack bar is showing, which is how tests state that nothing
    // was reported. The cast is there because the lookup takes a non-const widget.
    QString snack() const
    {
        SnackBar *bar = SnackBar::current(const_cast<QWidget *>(&window));
        return bar ? bar->text() : QString();
    }
    void addWrong(const QString &examId, const QString &key)
    {
        // Waits until the question is stored, so an import started afterwards is sure to find it.
        Test::waitFor(WrongQuestionsService::instance().addWrongQuestion(examId, key, Json()));
    }
};

} // namespace

class RagTutorScreenTest : public QObject {
    Q_OBJECT

private Q_SLOTS:
    void initTestCase() { Test::setUpScreens(); }
    void cleanupTestCase() { Test::tearDownScreens(); }

    // From 900 pixels the three panels stand side by side (300 | chat | 350); below, tabs with the chat first.
    void layoutFollowsWidth_data()
    {
        QTest::addColumn<int>("width");
        QTest::addColumn<bool>("wide");
        // Ready before: the page's start-up ends while it is made, before its layout sized it.
        QTest::addColumn<bool>("readyBefore");
        // 900 and 899 stand on the two sides of the limit, so a comparison that is off by one
        // fails in one of these rows.
        QTest::newRow("900 columns") << 900 << true << false;
        QTest::newRow("899 tabs") << 899 << false << false;
        QTest::newRow("420 tabs") << 420 << false << false;
        QTest::newRow("1280 columns, notebook ready before") << 1280 << true << true;
        QTest::newRow("420 tabs, notebook ready before") << 420 << false << true;
    }
    void layoutFollowsWidth()
    {
        QFETCH(int, width);
        QFETCH(bool, wide);
        QFETCH(bool, readyBefore);
        Workspace w;
        if (readyBefore) {
            // With both services loaded beforehand the page has nothing to wait for, so it must be
            // ready as soon as it is made. The layout is then chosen while the page has not yet
            // been given its final size.
            Test::waitFor(NotebookLMService::instance().initialize());
            Test::waitFor(RagKnowledgeService::instance().initialize());
            QVERIFY(!w.make()->isInitializing());
        }
        RagTutorScreen *screen = w.open(width);
        QVERIFY(screen);
        // A panel with too large a minimum width would push the window wider than asked, and the
        // checks below would then be testing another width.
        QCOMPARE(screen->width(), width);
        QCOMPARE(screen->isWide(), wide);
        auto *tabs = screen->findChild<QTabWidget *>(QStringLiteral("notebook_tabs"));
        QCOMPARE(tabs->isVisible(), !wide);
        QCOMPARE(screen->findChild<QWidget *>(QStringLiteral("notebook_columns"))->isVisible(), wide);
        if (wide) {
            // The side panels keep their fixed widths and the chat takes what is left: at 900
            // pixels that is at most 900 - 300 - 350 = 250.
            QCOMPARE(screen->sourcesPanel()->width(), RagTutorScreen::kSourcesWidth);
            QCOMPARE(screen->studioPanel()->width(), RagTutorScreen::kStudioWidth);
            QVERIFY(screen->chatPanel()->isVisible() && screen->sourcesPanel()->isVisible());
            QVERIFY(screen->sourcesPanel()->x() < screen->chatPanel()->x());
            QVERIFY(screen->chatPanel()->x() < screen->studioPanel()->x());
        } else {
            QCOMPARE(tabs->count(), 3);
            // The chat is the tab shown first although it stands in the middle, at index 1,
            // between sources and studio.
            QCOMPARE(tabs->currentWidget(), screen->chatPanel());
            QCOMPARE(tabs->widget(0), screen->sourcesPanel());
            QCOMPARE(tabs->widget(2), screen->studioPanel());
            QCOMPARE(tabs->tabText(1), QStringLiteral("Chat"));
        }
    }

    // Crossing 900 moves the same panels: typed text, the chosen tab and the panel objects stay.
    void resizeKeepsPanels()
    {
        Workspace w;
        RagTutorScreen *screen = w.open(1280);
        QVERIFY(screen);
        // Guarded pointers turn null if a panel is destroyed, so a panel rebuilt during the switch
        // cannot pass the comparisons below.
        QPointer<NotebookChatPanel> chat = screen->chatPanel();
        QPointer<NotebookStudioPanel> studio = screen->studioPanel();
        // A child of the chat panel, used again after both switches. It stays valid only because
        // the panel is moved and not made anew.
        auto *field = chat->findChild<QLineEdit *>(QStringLiteral("chat_input"));
        QVERIFY(field);
        field->setFocus();
        field->insert(QStringLiteral("OSPF 的 DR 怎麼選？")); // typed (keyClicks knows only ASCII)
        w.setWidth(420);
        QTRY_VERIFY(!screen->isWide());
        // The columns' widths never hold the window wide.
        QCOMPARE(screen->width(), 420);
        QCOMPARE(field->text(), QStringLiteral("OSPF 的 DR 怎麼選？"));
        auto *tabs = screen->findChild<QTabWidget *>(QStringLiteral("notebook_tabs"));
        QCOMPARE(tabs->currentWidget(), chat.data());
        // Studio is chosen because it is not the default: a page that forgot the choice would come
        // back with the chat at index 1.
        tabs->setCurrentIndex(2);
        w.setWidth(1280);
        QTRY_VERIFY(screen->isWide());
        QCOMPARE(screen->chatPanel(), chat.data());
        QCOMPARE(screen->studioPanel(), studio.data());
        QCOMPARE(field->text(), QStringLiteral("OSPF 的 DR 怎麼選？"));
        // Studio was the chosen tab, yet the chat field shows, because the columns display all
        // three panels at once.
        QVERIFY(field->isVisible());
        // Back to tabs: the tab last chosen.
        w.setWidth(899);
        QTRY_VERIFY(!screen->isWide());
        QCOMPARE(tabs->currentIndex(), 2);
    }

    // The title, the tabs and the way back follow a change of language, as a page of the stack.
    void followsLanguage()
    {
        Workspace w;
        RagTutorScreen *screen = w.open(420);
        QVERIFY(screen);
        // Declared after the workspace and so destroyed before it. Should the page go with the
        // navigator, the workspace's guarded pointer is null and its own delete does nothing.
        PageNavigator navigator;
        navigator.push(screen);
        auto *back = screen->findChild<QToolButton *>(QStringLiteral("rag_tutor_back"));
        QCOMPARE(back->toolTip(), QStringLiteral("Back"));
        Localization::instance().setLocale(QStringLiteral("zh_TW"));
        auto *tabs = screen->findChild<QTabWidget *>(QStringLiteral("notebook_tabs"));
        // The Chinese texts are collected first and compared after English is back. The locale
        // belongs to the whole process and a failing comparison returns at once, which would leave
        // the following tests in Chinese.
        const QString chat = tabs->tabText(1);
        const QString title = screen->findChild<ElidedLabel *>(QStringLiteral("notebook_workspace_title"))->fullText();
        const QString backTip = back->toolTip();
        Localization::instance().setLocale(QStringLiteral("en"));
        QCOMPARE(chat, QStringLiteral("對話"));
        QCOMPARE(title, QStringLiteral("AI 學習筆記工作區"));
        QCOMPARE(backTip, QStringLiteral("返回"));
        QCOMPARE(tabs->tabText(1), QStringLiteral("Chat"));
        QCOMPARE(back->toolTip(), QStringLiteral("Back"));
    }

    // Administrators get the debug action; others (and nobody signed in) three actions. Followed live.
    void actionsByRole_data()
    {
        QTest::addColumn<QString>("role");
        QTest::addColumn<int>("count");
        QTest::newRow("admin") << QStringLiteral("admin") << 4;
        QTest::newRow("viewer") << QStringLiteral("viewer") << 3;
        QTest::newRow("guest") << QStringLiteral("guest") << 3;
        QTest::newRow("signed out") << QString() << 3;
    }
    void actionsByRole()
    {
        QFETCH(QString, role);
        QFETCH(int, count);
        // An empty role string stands for nobody signed in; the others go through the same parser
        // as stored role names.
        Workspace w(role.isEmpty() ? std::nullopt : std::optional<UserRole>(parseUserRole(std::optional<QString>(role), false)));
        RagTutorScreen *screen = w.open();
        QVERIFY(screen);
        QCOMPARE(visibleActions(screen).size(), count);
        // The count alone would not tell which action was added, so the debug action is looked for
        // by name: present with four actions, absent with three.
        QCOMPARE(visibleActions(screen).contains(QStringLiteral("notebook_admin_debug")), count == 4);
    }

    // The debug sheet holds both reports; a demotion hides the action and closes the sheet.
    void debugSheetFollowsRights()
    {
        Workspace w(UserRole::admin);
        RagTutorScreen *screen = w.open();
        QVERIFY(screen);
        // Started without waiting, because the sheet has to stay open while the test reads it,
        // copies from it and takes the rights away.
        spawn(screen->_showAdminDebugSheet(), QStringLiteral("test"));
        QPlainTextEdit *text = nullptr;
        QTRY_VERIFY((text = w.window.findChild<QPlainTextEdit *>(QStringLiteral("notebook_debug_text"))));
        // Pictures are taken only when the environment names a folder. The width goes back to 1280
        // afterwards, so the checks that follow run on the same layout either way.
        if (const QString pictures = qEnvironmentVariable("SIMTRIAL_SCREENSHOTS"); !pictures.isEmpty()) {
            for (const int width : {1280, 420}) {
                w.setWidth(width);
                QTest::qWait(80);
                w.window.grab().save(QStringLiteral("%1/notebook_debug_%2.png").arg(pictures).arg(width));
            }
            w.setWidth(1280);
        }
        QVERIFY(text->toPlainText().contains(QStringLiteral("📚 [Legacy RAG Service History]")));
        QVERIFY(text->toPlainText().contains(QString(42, QLatin1Char('='))));
        QTest::mouseClick(w.window.findChild<QToolButton *>(QStringLiteral("notebook_debug_copy")), Qt::LeftButton);
        // The clipboard must hold the whole text of the sheet, not just a selected part.
        QCOMPARE(QApplication::clipboard()->text(), text->toPlainText());
        QCOMPARE(w.snack(), QStringLiteral("已複製 Debug Log 紀錄！"));
        // Only the provided user changes here; neither the page nor the sheet is told directly, so
        // both must be following it.
        w.user->set(userOf(UserRole::viewer));
        QTRY_VERIFY(!w.window.findChild<QPlainTextEdit *>(QStringLiteral("notebook_debug_text")));
        QCOMPARE(visibleActions(screen).size(), 3);
        // A call that still arrives is refused where it runs.
        Test::waitFor(screen->_showAdminDebugSheet());
        QVERIFY(!w.window.findChild<QPlainTextEdit *>(QStringLiteral("notebook_debug_text")));
    }

    // The import: nothing stored, fetches that fail or find nothing, and a backend that cannot be had.
    void importWrongQuestions_data()
    {
        QTest::addColumn<bool>("stored");
        QTest::addColumn<QString>("repositoryFailure");
        QTest::addColumn<bool>("beforeSession");
        QTest::addColumn<QString>("message");
        QTest::addColumn<int>("sources");
        QTest::newRow("none stored") << false << QString() << false << QStringLiteral("🎉 太棒了！您目前沒有任何模擬考錯題記錄。") << 0;
        QTest::newRow("failed fetches skipped") << true << QString() << false
                                                << QStringLiteral("📚 已成功匯入 2 題個人歷屆錯題至資料來源！") << 1;
        QTest::newRow("no backend") << true << QStringLiteral("No backend configured") << false
                                    << QStringLiteral("❌ 匯入錯題失敗: No backend configured") << 0;
        // Pressed while the session file is still being read: it waits for the session.
        QTest::newRow("before the session") << true << QString() << true
                                            << QStringLiteral("📚 已成功匯入 2 題個人歷屆錯題至資料來源！") << 1;
    }
    void importWrongQuestions()
    {
        QFETCH(bool, stored);
        QFETCH(QString, repositoryFailure);
        QFETCH(bool, beforeSession);
        QFETCH(QString, message);
        QFETCH(int, sources);
        Workspace w;
        if (stored) {
            auto first = std::make_shared<MapRepository>();
            // Four stored keys cover the outcomes: 1 and 7 are found, the fetch of 2 throws and 8
            // no longer exists. Two questions from two exams remain, so the message and the title
            // both say 2, and one failure must not stop the others.
            first->questions[QStringLiteral("1")] = questionOf(1, QStringLiteral("VLAN trunk question"));
            first->failing.insert(QStringLiteral("2"));
            auto second = std::make_shared<MapRepository>();
            second->questions[QStringLiteral("7")] = questionOf(7, QStringLiteral("OSPF cost question"));
            w.repositories[QStringLiteral("exam-a")] = first;
            w.repositories[QStringLiteral("exam-b")] = second;
            w.addWrong(QStringLiteral("exam-a"), QStringLiteral("1"));
            w.addWrong(QStringLiteral("exam-a"), QStringLiteral("2"));
            w.addWrong(QStringLiteral("exam-b"), QStringLiteral("7"));
            w.addWrong(QStringLiteral("exam-b"), QStringLiteral("8")); // no longer in the bank
        }
        w.repositoryFailure = repositoryFailure;
        RagTutorScreen *screen = nullptr;
        QThreadPool *pool = QThreadPool::globalInstance();
        QSemaphore gate;
        if (beforeSession) {
            // Every worker busy: the session file cannot be read until the import was asked for.
            for (int i = 0; i < pool->maxThreadCount(); ++i)
                pool->start([&gate] { gate.acquire(); });
            // open() would wait here for a start-up that cannot end while the workers are held, so
            // the page is made and shown by hand.
            screen = w.make();
            w.window.resize(1280, 800);
            w.window.show();
            QVERIFY(QTest::qWaitForWindowExposed(&w.window));
            QVERIFY(screen->isInitializing());
        } else {
            screen = w.open();
        }
        QVERIFY(screen);
        // A fresh notebook has no sources, so the total after the import is the row's own number.
        const int before = 0;
        auto *button = screen->findChild<QToolButton *>(QStringLiteral("notebook_import_wrong_questions"));
        QTest::mouseClick(button, Qt::LeftButton);
        if (beforeSession) {
            // Gives a wrongly early import time to finish. It must still count as running, since
            // it cannot add a source before the session is loaded.
            QTest::qWait(20);
            QVERIFY(screen->isImporting());
            // One permit for each job started above, so that every worker is freed and the session
            // file can be read.
            gate.release(pool->maxThreadCount());
        }
        QTRY_VERIFY(!screen->isImporting());
        QCOMPARE(w.snack(), message);
        // The expected kind follows from the message: texts that begin with the cross are errors,
        // the congratulation and the success are plain information.
        QCOMPARE(SnackBar::current(&w.window)->kind(),
                 message.startsWith(QStringLiteral("❌")) ? SnackBar::Kind::Error : SnackBar::Kind::Info);
        // The button must come back after a failure and after an empty import too, or the user
        // could not try again.
        QVERIFY(button->isEnabled());
        // Questions from several exams end up in a single source, so importing from two exams
        // still adds one and not two.
        QCOMPARE(int(w.world.service->session().sources.size()), before + sources);
        if (sources) {
            const NotebookSource source = w.world.service->session().sources.first();
            QCOMPARE(source.type, SourceType::wrongQuestions);
            QVERIFY(source.title.contains(QStringLiteral("(2 題)")));
        }
    }

    // While an import runs the button is disabled and shows a spinner.
    void importDisablesButton()
    {
        Workspace w;
        w.addWrong(QStringLiteral("exam-a"), QStringLiteral("1"));
        RagTutorScreen *screen = w.open();
        QVERIFY(screen);
        // Switched on only after the question is stored and the page is open, so that just the
        // import is held back. It is then still running when the click returns, and its busy state
        // can be seen.
        w.store->deferred = true;
        auto *button = screen->findChild<QToolButton *>(QStringLiteral("notebook_import_wrong_questions"));
        QTest::mouseClick(button, Qt::LeftButton);
        // Checked without polling: the button has to be disabled within the click itself, so a
        // second click cannot start another import.
        QVERIFY(screen->isImporting());
        QVERIFY(!button->isEnabled());
        QVERIFY(screen->findChild<QWidget *>(QStringLiteral("notebook_import_spinner"))->isVisible());
        QTRY_VERIFY(!screen->isImporting());
        QVERIFY(button->isEnabled());
        QVERIFY(!screen->findChild<QWidget *>(QStringLiteral("notebook_import_spinner"))->isVisible());
    }

    void markdown_data()
    {
        QTest::addColumn<bool>("artifacts");
        QTest::addColumn<bool>("messages");
        QTest::addColumn<bool>("citations");
        QTest::addColumn<QString>("expected");
        // The expected texts are put together from three parts: the heading is there every time,
        // while the studio and chat parts appear only when the session has something for them. An
        // empty session therefore gives the heading alone.
        const QString head = QStringLiteral("# 📘 CCNA NotebookLM 學習筆記與研讀成果\n產生時間: 2026-03-04T05:06:07.089\n\n");
        const QString studio = QStringLiteral("## 🎨 Studio 產出與釘選筆記\n\n### 研讀指南\n\n**OSPF** 要點\n\n---\n\n");
        const QString chat = QStringLiteral("## 💬 研讀問答對話紀錄\n\n**👤 考生**: DR 是什麼？\n\n**🤖 AI 備考導師**: 見 [1]\n\n");
        QTest::newRow("empty session") << false << false << false << head;
        QTest::newRow("no citations") << true << true << false << head + studio + chat;
        QTest::newRow("citations") << false << true << true
                                   << head + chat + QStringLiteral("**引用出處**:\n- [1] OSPF 筆記 (頁數: 3)\n- [2] VLAN (頁數: 1)\n\n");
        // Guards against filling in values with chained arg() calls. arg() replaces the lowest
        // marker it finds, so with the title already inserted the page number 3 would land inside
        // it, giving 1003.pdf and leaving the page's own marker unfilled.
        QTest::newRow("a title holding %1") << false << true << true
                                            << head + chat + QStringLiteral("**引用出處**:\n- [1] 100%1.pdf (頁數: 3)\n- [2] VLAN (頁數: 1)\n\n");
    }
    void markdown()
    {
        QFETCH(bool, artifacts);
        QFETCH(bool, messages);
        QFETCH(bool, citations);
        QFETCH(QString, expected);
        // The row's name picks the title, so both citation rows can share the same columns.
        const QString firstTitle = QString::fromUtf8(QTest::currentDataTag()).contains(QStringLiteral("%1"))
                                       ? QStringLiteral("100%1.pdf")
                                       : QStringLiteral("OSPF 筆記");
        NotebookSession session;
        if (artifacts) {
            StudioArtifact artifact;
            artifact.title = QStringLiteral("研讀指南");
            artifact.content = QStringLiteral("**OSPF** 要點");
            session.artifacts << artifact;
        }
        if (messages) {
            // The sender is left at its default, which the expected text shows as the learner; the
            // answer sets it to ai and gets the tutor's heading.
            NotebookChatMessage asked;
            asked.text = QStringLiteral("DR 是什麼？");
            NotebookChatMessage answer;
            answer.sender = QStringLiteral("ai");
            answer.text = QStringLiteral("見 [1]");
            // The number, the title and the page reach the list of sources; the ids and the quoted
            // text do not appear in the expected output.
            if (citations)
                answer.citations = {CitationReference{1, QStringLiteral("c1"), firstTitle, 3, QStringLiteral("DR"), {}},
                                    CitationReference{2, QStringLiteral("c2"), QStringLiteral("VLAN"), 1, QStringLiteral("tag"), {}}};
            session.messages << asked << answer;
        }
        // The time is passed in and not read from the clock, which makes an exact comparison of
        // the whole text possible.
        const QString text = NotebookExport::markdown(session, QDateTime(QDate(2026, 3, 4), QTime(5, 6, 7, 89)));
        QCOMPARE(text, expected);
        QCOMPARE(text.contains(QStringLiteral("**引用出處**:")), citations);
    }

    void pdfBody()
    {
        // Traces each mark: the hash goes but its space stays, bold, code and bracket signs go and
        // leave their words, and the rule becomes an empty line. The link vanishes with its label,
        // leaving two spaces, while [1] (頁數: 2), with a space before its parenthesis, is kept.
        QCOMPARE(NotebookExport::pdfBody(QStringLiteral("# 標題\n**粗體** `code` 【重點】\n---\n見 [文件](https://x.example/a) 與 [1] (頁數: 2)")),
                 QStringLiteral(" 標題\n粗體 code 重點\n\n見  與 [1] (頁數: 2)"));
        // The name ends in the milliseconds since the epoch, here 1234, so exports made at
        // different moments do not share a name.
        QCOMPARE(NotebookExport::baseName(QDateTime::fromMSecsSinceEpoch(1234)), QStringLiteral("CCNA_NotebookLM_Notes_1234"));
    }

    // The PDF read back with QtPdf holds the Chinese text, and a long session runs onto more A4 pages.
    void pdfReadsBack()
    {
        QTemporaryDir dir;
        NotebookSession session;
        StudioArtifact artifact;
        artifact.title = QStringLiteral("研讀指南");
        QStringList lines;
        // 160 lines are more than one page can hold, which forces a page break. The line added
        // after them is looked for on the last page, which shows that nothing was cut off.
        for (int i = 0; i < 160; ++i)
            lines << QStringLiteral("第 %1 行：OSPF 區域與 DR 選舉").arg(i + 1);
        lines << QStringLiteral("最後一行：VLAN 總結");
        artifact.content = lines.join(QLatin1Char('\n'));
        session.artifacts << artifact;
        const QString markdown = NotebookExport::markdown(session, QDateTime::currentDateTime());
        const QByteArray bytes = Test::waitFor(NotebookExport::pdfInBackground(markdown));
        QVERIFY(bytes.startsWith("%PDF"));
        const QString path = dir.filePath(QStringLiteral("notes.pdf"));
        QFile file(path);
        QVERIFY(file.open(QIODevice::WriteOnly));
        file.write(bytes);
        // Closed before loading, so that buffered bytes are on disk when the document is read.
        file.close();
        QPdfDocument document;
        QCOMPARE(document.load(path), QPdfDocument::Error::None);
        QVERIFY(document.pageCount() > 1);
        // A4 is 210 x 297 mm, which at 72 points to the inch is about 595.3 x 841.9 and rounds to
        // 595 x 842.
        QCOMPARE(document.pagePointSize(0).toSize(), QSize(595, 842));
        const QString first = document.getAllText(0).text();
        QVERIFY2(first.contains(QStringLiteral("學習筆記")), qPrintable(first.left(200)));
        // PDFium reads the bold title's digits back without their text: the words suffice.
        QVERIFY(first.contains(QStringLiteral("NotebookLM Study Notes")));
        // Heading marks must be gone from the drawn text; finding them would mean that raw
        // Markdown was printed.
        QVERIFY(!first.contains(QStringLiteral("## ")));
        QVERIFY(document.getAllText(document.pageCount() - 1).text().contains(QStringLiteral("VLAN 總結")));
    }

    // Export through the sheet: a private folder, the share text, cancel is no error, failures named.
    void exportThroughShareSheet_data()
    {
        // The entry is the object name of the card in the export sheet. An empty message means
        // that no snack bar may appear, which covers success and cancelling alike.
        QTest::addColumn<QString>("entry");
        QTest::addColumn<bool>("cancel");
        QTest::addColumn<QString>("failure");
        QTest::addColumn<QString>("message");
        QTest::newRow("markdown") << QStringLiteral("notebook_export_markdown") << false << QString() << QString();
        QTest::newRow("markdown cancelled") << QStringLiteral("notebook_export_markdown") << true << QString() << QString();
        QTest::newRow("markdown fails") << QStringLiteral("notebook_export_markdown") << false << QStringLiteral("disk full")
                                        << QStringLiteral("Markdown 匯出失敗: disk full");
        QTest::newRow("pdf") << QStringLiteral("notebook_export_pdf") << false << QString() << QString();
        QTest::newRow("pdf fails") << QStringLiteral("notebook_export_pdf") << false << QStringLiteral("disk full")
                                   << QStringLiteral("PDF 匯出失敗: disk full");
    }
    void exportThroughShareSheet()
    {
        QFETCH(QString, entry);
        QFETCH(bool, cancel);
        QFETCH(QString, failure);
        QFETCH(QString, message);
        Workspace w;
        w.share->cancel = cancel;
        w.share->failure = failure;
        RagTutorScreen *screen = w.open();
        QVERIFY(screen);
        QTest::mouseClick(screen->findChild<QToolButton *>(QStringLiteral("notebook_export")), Qt::LeftButton);
        CardFrame *choice = nullptr;
        // The sheet opens after the click has returned, so its card is polled for before the key
        // is sent.
        QTRY_VERIFY((choice = w.window.findChild<CardFrame *>(entry)));
        QTest::keyClick(choice, Qt::Key_Return);
        // Counts the attempt that throws as well, so the same wait serves all rows.
        QTRY_COMPARE(w.share->calls, 1);
        const bool pdf = entry.endsWith(QStringLiteral("pdf"));
        // The expected name uses the moment fixed in make(), turned into milliseconds in the same
        // local time zone.
        QCOMPARE(w.share->name, QStringLiteral("CCNA_NotebookLM_Notes_%1.%2")
                                    .arg(QDateTime(QDate(2026, 3, 4), QTime(5, 6, 7, 89)).toMSecsSinceEpoch())
                                    .arg(pdf ? QStringLiteral("pdf") : QStringLiteral("md")));
        QVERIFY(w.share->text.startsWith(pdf ? QStringLiteral("分享 CCNA PDF 學習筆記: CCNA_NotebookLM_Notes_")
                                             : QStringLiteral("分享 CCNA NotebookLM 學習筆記: CCNA_NotebookLM_Notes_")));
        // Masks out everything but the rights of group and others, and requires that nothing
        // remains. The owner's rights are left unjudged.
        QCOMPARE(w.share->folderPermissions & (QFileDevice::ReadGroup | QFileDevice::ReadOther | QFileDevice::WriteGroup
                                               | QFileDevice::WriteOther | QFileDevice::ExeGroup | QFileDevice::ExeOther),
                 QFileDevice::Permissions());
        // The folder must be removed whether the sharing succeeded, was cancelled or threw, so no
        // copy of the notes is left behind.
        QVERIFY(!QDir(w.share->folder).exists());
        if (pdf)
            QVERIFY(w.share->bytes.startsWith("%PDF"));
        else
            QVERIFY(QString::fromUtf8(w.share->bytes).startsWith(QStringLiteral("# 📘 CCNA NotebookLM 學習筆記與研讀成果\n")));
        // The absence of a snack bar cannot be polled for, so an unwanted one gets a moment to
        // show up before the text is compared.
        QTest::qWait(20);
        QCOMPARE(w.snack(), message);
        if (!message.isEmpty())
            QCOMPARE(SnackBar::current(&w.window)->kind(), SnackBar::Kind::Error);
    }

    // The export saved where the user says, through Qt's own save dialog answered by a
    // click on "Save" or by Enter: the Markdown holds the notes, the PDF opens in QtPdf.
    void exportSavedToChosenPath_data()
    {
        QTest::addColumn<QString>("format");
        QTest::addColumn<Test::Accept>("how");
        QTest::newRow("markdown, a click") << "md" << Test::Accept::click;
        QTest::newRow("markdown, Enter") << "md" << Test::Accept::enter;
        QTest::newRow("pdf, a click") << "pdf" << Test::Accept::click;
        QTest::newRow("pdf, Enter") << "pdf" << Test::Accept::enter;
    }
    void exportSavedToChosenPath()
    {
        QFETCH(QString, format);
        QFETCH(Test::Accept, how);
        Workspace w;
        // Takes the place of the recording share sheet set by the constructor, before the page is
        // made, so the page meets the real dialog.
        w.context.set<ShareSheet>(std::make_shared<SaveDialogShareSheet>());
        RagTutorScreen *screen = w.open();
        QVERIFY(screen);
        QTemporaryDir folder;
        const QString target = folder.filePath(QStringLiteral("my notes.") + format);
        // Prepared before the click that leads to the dialog and waited for further down. The path
        // is typed into the dialog by this step while the page waits for an answer.
        const Test::Step save = Test::whenOpen(QStringLiteral("share_save_dialog"), Test::chooseFiles({target}, how));
        QTest::mouseClick(screen->findChild<QToolButton *>(QStringLiteral("notebook_export")), Qt::LeftButton);
        CardFrame *choice = nullptr;
        QTRY_VERIFY((choice = w.window.findChild<CardFrame *>(format == u"md" ? QStringLiteral("notebook_export_markdown")
                                                                              : QStringLiteral("notebook_export_pdf"))));
        QTest::keyClick(choice, Qt::Key_Return);
        QVERIFY2(save->wait(), qPrintable(save->failure()));
        // A PDF drawn and written: the wait ends with it, far above its time under the sanitizers.
        QTRY_VERIFY_WITH_TIMEOUT(QFileInfo(target).size() > 0, 60000);
        if (format == u"md") {
            // The size can pass zero before the last byte is written, so the content is polled
            // instead of being read once.
            QTRY_VERIFY(QString::fromUtf8(NotebookTestFiles::read(target)).startsWith(QStringLiteral("# 📘 CCNA NotebookLM 學習筆記與研讀成果\n")));
        } else {
            QPdfDocument document;
            QTRY_COMPARE(document.load(target), QPdfDocument::Error::None);
            QVERIFY(document.pageCount() >= 1);
            QVERIFY(document.getAllText(0).text().contains(QStringLiteral("NotebookLM Study Notes")));
        }
        // A successful save says nothing; any text here would be a failure notice.
        QCOMPARE(w.snack(), QString());
    }

    // "Import local files" through Qt's own open dialog: a text file and a PDF chosen
    // together become two sources, and the count follows.
    void importLocalFilesThroughDialog_data()
    {
        QTest::addColumn<Test::Accept>("how");
        QTest::newRow("opened by a click") << Test::Accept::click;
        QTest::newRow("opened by Enter") << Test::Accept::enter;
    }
    void importLocalFilesThroughDialog()
    {
        QFETCH(Test::Accept, how);
        Workspace w;
        // Set before the page is opened, so that adding files goes through Qt's dialog and not
        // through a picker answered by the test.
        w.context.set<FilePicker>(std::make_shared<DialogFilePicker>());
        RagTutorScreen *screen = w.open();
        QVERIFY(screen);
        QTemporaryDir folder;
        const QString text = folder.filePath(QStringLiteral("ospf notes.txt"));
        const QString pdf = folder.filePath(QStringLiteral("guide.pdf"));
        QVERIFY(NotebookTestFiles::write(text, "OSPF elects a designated router on broadcast segments.\n"));
        QVERIFY(NotebookTestFiles::write(pdf, NotebookPdf::make({NotebookPdf::contentPage(1)})));
        // Two dialogs follow one another: the file choice, then the PDF settings that the chosen
        // PDF brings up. Both answers are prepared beforehand and waited for in that order.
        const Test::Step pick = Test::whenOpen(QStringLiteral("file_picker_dialog"), Test::chooseFiles({text, pdf}, how));
        const Test::Step start = Test::whenOpen(QStringLiteral("pdf_import_settings"), Test::click(QStringLiteral("Start import")));
        QTest::mouseClick(screen->sourcesPanel()->findChild<QPushButton *>(QStringLiteral("notebook_add_source")), Qt::LeftButton);
        CardFrame *files = nullptr;
        QTRY_VERIFY((files = w.window.findChild<CardFrame *>(QStringLiteral("sources_menu_files"))));
        QTest::keyClick(files, Qt::Key_Return);
        QVERIFY2(pick->wait(), qPrintable(pick->failure()));
        QVERIFY2(start->wait(), qPrintable(start->failure()));
        // A PDF read and indexed: the wait ends with it, far above its time under the sanitizers.
        QTRY_COMPARE_WITH_TIMEOUT(int(w.world.service->session().sources.size()), 2, 60000);
        QStringList titles;
        // How many pieces the files are cut into is left to the indexing. The test adds up what
        // the session holds and expects the message to report that sum together with the two
        // files.
        qint64 chunks = 0;
        for (const NotebookSource &source : w.world.service->session().sources) {
            titles << source.title;
            chunks += source.chunkCount;
        }
        // Polled, because the sources are in the session before the message has to be on screen.
        QTRY_COMPARE(w.snack(), l10n(QStringLiteral("pdf_import_high_quality_chunks"), QString(), 2, chunks));
        // Sorted, because the order in which the two files arrive is not part of what is checked.
        titles.sort();
        QCOMPARE(titles, (QStringList{QStringLiteral("guide.pdf"), QStringLiteral("ospf notes.txt")}));
        QCOMPARE(screen->sourcesPanel()->findChildren<CardFrame *>(QStringLiteral("source_card")).size(), 2);
        // Both files must come in enabled, so the learner can ask about them without another step.
        QCOMPARE(screen->sourcesPanel()->findChild<QLabel *>(QStringLiteral("sources_enabled_count"))->text(),
                 QStringLiteral("2 / 2 enabled"));
    }

    // A sheet open when the page goes (signed out elsewhere) goes with it, exporting nothing.
    void sheetsGoWithScreen()
    {
        Workspace w;
        RagTutorScreen *screen = w.open();
        QVERIFY(screen);
        QTest::mouseClick(screen->findChild<QToolButton *>(QStringLiteral("notebook_export")), Qt::LeftButton);
        QTRY_VERIFY(w.window.findChild<BottomSheet *>());
        // The export is waiting for a choice at this moment, so its coroutine loses the page in
        // the middle of its work.
        delete screen;
        // Looked for from the window and not from the page, so a sheet that outlived the page
        // would be found.
        QTRY_VERIFY(!w.window.findChild<BottomSheet *>());
        QCOMPARE(w.share->calls, 0);
    }

    // Closed while the services load: nothing is redrawn, nothing reported.
    void closingDuringInit()
    {
        Workspace w;
        QStringList reports;
        SilentReport::setHook([&reports](const QString &error, const QString &) { reports << error; });
        // Every worker busy: the session file cannot be read until the test lets it.
        QThreadPool *pool = QThreadPool::globalInstance();
        QSemaphore gate;
        for (int i = 0; i < pool->maxThreadCount(); ++i)
            pool->start([&gate] { gate.acquire(); });
        // Made without open(), which would wait for a start-up that is being held back on purpose.
        RagTutorScreen *screen = w.make();
        w.window.show();
        QTest::qWait(20);
        QVERIFY(screen->isInitializing());
        delete screen;
        gate.release(pool->maxThreadCount());
        // The service goes on loading without its page. Waiting for the session makes sure that
        // the moment in which a late answer could reach the deleted page has come.
        QTRY_VERIFY(w.world.service->hasSession());
        QTest::qWait(50);
        // Taken away before the comparisons, because the hook refers to the local list and a
        // failing comparison leaves the function at once.
        SilentReport::setHook({});
        QCOMPARE(reports, QStringList());
        QCOMPARE(w.snack(), QString());
    }

    // An unreadable session file: after start-up a red snack bar names the copy kept aside.
    void brokenSessionNamed()
    {
        Workspace w;
        // The broken file has to be there before the page opens, since the session is read during
        // start-up. Its folder does not have to exist yet, so it is created first.
        QVERIFY(QDir().mkpath(QFileInfo(w.world.sessionPath()).absolutePath()));
        QVERIFY(NotebookTestFiles::write(w.world.sessionPath(), "{ not json"));
        RagTutorScreen *screen = w.open();
        QVERIFY(screen);
        const QString kept = w.world.service->brokenSessionFile();
        QVERIFY(!kept.isEmpty());
        QVERIFY(QFileInfo::exists(kept));
        // The path is compared in the platform's own notation, the form in which the user is shown
        // it.
        QTRY_VERIFY(w.snack().contains(QDir::toNativeSeparators(kept)));
        QCOMPARE(SnackBar::current(&w.window)->kind(), SnackBar::Kind::Error);
        // Told once: the workspace opened again says nothing more of it.
        SnackBar::current(&w.window)->dismiss();
        delete screen;
        // The service is the same instance and still remembers the broken file, so silence here
        // means the page does not repeat what was already told. With the old bar dismissed, a new
        // one would be noticed.
        screen = w.make();
        QTRY_VERIFY(!screen->isInitializing());
        QTest::qWait(20);
        QCOMPARE(w.snack(), QString());
    }

    // While saves fail the red notice stays, through every failing save (a question
    // and its answer); the first save that works takes it away, and a new failure
    // brings it back.
    void saveFailureStaysWhileSavesFail()
    {
        Workspace w;
        RagTutorScreen *screen = w.open();
        QVERIFY(screen);
        auto *notice = screen->findChild<QLabel *>(QStringLiteral("notebook_save_failed"));
        // The label exists from the start and is only hidden, so the pointer stays good for the
        // whole test.
        QVERIFY(notice);
        QVERIFY(!notice->isVisible());
        // Formats the message with a marker in place of the error and keeps what stands before it.
        // The check then covers the translated wording without depending on the system's own error
        // text.
        const QString prefix = l10n(QStringLiteral("notebook_save_failed"), QString(), QStringLiteral("@@"))
                                   .section(QStringLiteral("@@"), 0, 0);
        int saves = 0;
        // NewOnly leaves out the value held at the time of subscribing, so the count starts with
        // the first save the test causes.
        auto counting = w.world.service->saveError().subscribe(nullptr, [&saves](const QString &) { ++saves; },
                                                               WatchReplay::NewOnly);
        // Root writes anywhere: a folder where the file goes stops the save for everyone.
        const QString blocker = w.world.sessionPath() + QStringLiteral("/blocked");
        QVERIFY(QDir().mkpath(blocker));
        auto *input = screen->chatPanel()->findChild<QLineEdit *>(QStringLiteral("chat_input"));
        input->setText(QStringLiteral("OSPF?"));
        QTest::keyClick(input, Qt::Key_Return);
        QTRY_VERIFY(notice->isVisible());
        QVERIFY2(notice->text().startsWith(prefix), qPrintable(notice->text()));
        // The notice carries text from outside the translations, such as a path or a system error,
        // and plain text keeps signs like < from being read as markup.
        QCOMPARE(notice->textFormat(), Qt::PlainText);
        QTRY_COMPARE(saves, 2); // the question, then the answer
        QCOMPARE(w.world.service->session().messages.last().text, QStringLiteral("answer"));
        // The second failure must not take the notice away, so it gets a moment to do so before
        // the check.
        QTest::qWait(20);
        QVERIFY(notice->isVisible());

        // Clears the way, so the next save can write a file where the folder stood.
        QVERIFY(QDir(w.world.sessionPath()).removeRecursively());
        Test::waitFor(w.world.service->saveSession());
        QTRY_VERIFY(!notice->isVisible());
        // The successful save left a file at this path, and mkpath cannot create a folder where a
        // file of the same name exists. It has to go before the blocker is put back.
        QVERIFY(QFile::remove(w.world.sessionPath()));
        QVERIFY(QDir().mkpath(blocker));
        Test::waitFor(w.world.service->saveSession());
        QTRY_VERIFY(notice->isVisible());
        // Told in the language chosen now, too.
        Localization::instance().setLocale(QStringLiteral("zh_TW"));
        QVERIFY2(notice->text().startsWith(QStringLiteral("筆記本無法儲存")), qPrintable(notice->text()));
        Localization::instance().setLocale(QStringLiteral("en"));
    }

    // The notice of failing saves, wide and narrow, in English and Chinese: whole, under
    // the title bar (SIMTRIAL_SCREENSHOTS=<folder> keeps the pictures).
    void saveNoticeLooks_data()
    {
        addLookRows();
    }

    void saveNoticeLooks()
    {
        QFETCH(QString, locale);
        QFETCH(int, width);
        Workspace w;
        // Set before the page is made, so the notice is laid out in this language from the
        // beginning.
        Localization::instance().setLocale(locale);
        RagTutorScreen *screen = w.open(width);
        QVERIFY(screen);
        // Creates a folder at the path of the session file, which makes the save on the next line
        // fail.
        QVERIFY(QDir().mkpath(w.world.sessionPath() + QStringLiteral("/blocked")));
        Test::waitFor(w.world.service->saveSession());
        auto *notice = screen->findChild<QLabel *>(QStringLiteral("notebook_save_failed"));
        QTRY_VERIFY(notice->isVisible());
        QTest::qWait(50);
        // heightForWidth gives the height the wrapped text needs at this width; a smaller label
        // would cut off its last lines.
        QVERIFY2(notice->height() >= notice->heightForWidth(notice->width()), qPrintable(notice->text()));
        QVERIFY(notice->geometry().right() <= screen->width());
        // bottom() is the last row of pixels inside the bar, so a notice directly beneath it
        // passes and one that covers more than that row does not.
        QVERIFY(notice->y() >= screen->findChild<QWidget *>(QStringLiteral("notebook_title_bar"))->geometry().bottom());
        if (const QString pictures = qEnvironmentVariable("SIMTRIAL_SCREENSHOTS"); !pictures.isEmpty())
            w.window.grab().save(QStringLiteral("%1/notebook_save_notice_%2_%3.png").arg(pictures, locale).arg(width));
        Localization::instance().setLocale(QStringLiteral("en"));
    }

    // The sheets the panels opened go when the page leaves (a reroute hides it at once,
    // and deletes it later): none stays over the next page.
    void panelSheetsGoWithThePage_data()
    {
        QTest::addColumn<QString>("panel");
        QTest::addColumn<QString>("opener");
        QTest::newRow("studio focus") << "studio" << "studio_tool_quiz";
        QTest::newRow("add source") << "sources" << "notebook_add_source";
    }
    void panelSheetsGoWithThePage()
    {
        QFETCH(QString, panel);
        QFETCH(QString, opener);
        Workspace w;
        RagTutorScreen *screen = w.open();
        QVERIFY(screen);
        // The cast gives both branches the common type QWidget *, without which the two panel
        // types could not stand in one conditional expression.
        QWidget *host = panel == u"studio" ? static_cast<QWidget *>(screen->studioPanel()) : screen->sourcesPanel();
        QWidget *control = host->findChild<QWidget *>(opener);
        QVERIFY(control);
        // The two openers are different kinds of control: a card is pressed through its own
        // click(), anything else gets a mouse click.
        if (auto *card = qobject_cast<CardFrame *>(control))
            card->click();
        else
            QTest::mouseClick(control, Qt::LeftButton);
        QTRY_VERIFY(w.window.findChild<BottomSheet *>());
        // Hidden and not deleted, as in the time between leaving a page and its removal. A sheet
        // that waited for the page's destruction would still be open here.
        screen->hide();
        QTRY_VERIFY(!w.window.findChild<BottomSheet *>());
    }
};

SIMTRIAL_TEST_SUITE(RagTutorScreenTest);

#include "rag_tutor_screen_test.moc"
