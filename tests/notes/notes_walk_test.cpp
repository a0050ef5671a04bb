/*
 * Drives the real window through the published notes: list, one note, back to the list, back to
 * login. A NotesWorker holding two files answers the requests, reached through a
 * MongoDBWorkerService installed for the test. A user is signed in and out first, so the walk
 * starts at the login screen with nobody signed in. Each step then needs the page the step before
 * left open, and finds it as the navigator's current page.
 */
#include "core/localization.h"
#include "core/ui/app_context.h"
#include "core/ui/page_navigator.h"
#include "main.h"
#include "notes_worker.h"
#include "practice/local_app_fixture.h"
#include "screens/login_screen.h"
#include "screens/note_viewer_screen.h"
#include "screens/notes_list_screen.h"
#include "services/mongodb_worker_service.h"
#include "support/screen_setup.h"
#include "support/test_main.h"
#include "widgets/card_frame.h"
#include "widgets/note_html_view.h"

#include <QLabel>
#include <QPushButton>
#include <QTest>
#include <QToolButton>

namespace {

PageNavigator *walkNavigator() { return SimtrialApp::context().navigator(); }

// Returns null while no login screen is visible, so a caller can poll it; a hidden instance in the
// window is passed over.
LoginScreen *shownLogin(QWidget &window)
{
    for (LoginScreen *screen : window.findChildren<LoginScreen *>())
        if (screen->isVisible())
            return screen;
    return nullptr;
}

// With SIMTRIAL_SCREENSHOTS set: the window at a wide and a narrow size, in English and Chinese.
void shoot(QMainWindow &window, const QString &name)
{
    const QString folder = qEnvironmentVariable("SIMTRIAL_SCREENSHOTS");
    if (folder.isEmpty())
        return;
    // Put back at the end, so the rest of the walk runs at the size it had. The locale is not
    // remembered: it ends as English whatever it was.
    const QSize before = window.size();
    for (const QString &locale : {QStringLiteral("en"), QStringLiteral("zh_TW")}) {
        Localization::instance().setLocale(locale);
        for (const QSize size : {QSize(1280, 800), QSize(420, 800)}) {
            window.resize(size);
            // Turns the event loop, so that the new size and language are laid out before the
            // window is grabbed.
            QTest::qWait(60);
            // The first arg() fills three places at once and the second fills the width, giving
            // for example notes_list_zh_TW_420.png.
            window.grab().save(QStringLiteral("%1/%2_%3_%4.png").arg(folder, name, locale).arg(size.width()));
        }
    }
    Localization::instance().setLocale(QStringLiteral("en"));
    window.resize(before);
    QTest::qWait(30);
}

} // namespace

// From the login screen of the real app: the notes button opens the published notes,
// an HTML note shows, and back leads home.
class NotesWalkTest : public QObject {
    Q_OBJECT
private Q_SLOTS:
    void initTestCase() { Test::setUpScreens(); }
    void cleanupTestCase()
    {
        // The worker was local to walk() and is gone by now, so the service that holds its URL
        // must not stay installed.
        MongoDBWorkerService::setInstance(nullptr);
        Test::tearDownScreens();
    }

    void walk()
    {
        // Declared before the app fixture, so it is destroyed after it and the peer outlives the
        // window that sends it requests.
        NotesWorker worker;
        // The upper-case extension checks that a title loses its ending in either case: OSPF.PDF
        // must show as OSPF.
        worker.files = {{QStringLiteral("vlan-trunking.html"), QStringLiteral("2024-04-02T07:15:00Z"),
                         QByteArray("<h1>VLAN trunking</h1><p>802.1Q tags every frame but the native VLAN's.</p>")},
                        {QStringLiteral("OSPF.PDF"), QStringLiteral("2024-03-01T09:00:00Z"), QByteArray("%PDF-1.4")}};
        MongoDBWorkerService::setInstance(
            std::make_shared<MongoDBWorkerService>(MongoDBWorkerService::Config{worker.url(), NotesWorker::key}));
        LocalAppFixture app;
        QVERIFY(app.showAndSignInNew(QStringLiteral("walker@example.com")));
        Test::waitFor(AuthService::instance()->signOut());

        // 1. The login screen's notes button opens the list; the dates arrive.
        LoginScreen *login = nullptr;
        // The inner parentheses make the assignment a single condition: login is looked up again
        // on each try until it is not null.
        QTRY_VERIFY((login = shownLogin(app.window)));
        auto *notesButton = login->findChild<QPushButton *>(QStringLiteral("learning_process_notes"));
        QVERIFY(notesButton && notesButton->isVisible());
        QTest::mouseClick(notesButton, Qt::LeftButton);
        NotesListScreen *list = nullptr;
        QTRY_VERIFY((list = qobject_cast<NotesListScreen *>(walkNavigator()->currentPage())));
        QTRY_COMPARE(worker.datePaths().size(), 2);
        QStringList titles;
        // The lambda runs anew on each try, so titles is cleared first. Rows may exist before
        // their dates do, and the comparison holds once both dates are in, cut to the minute.
        QTRY_VERIFY(([&] {
            titles.clear();
            for (QWidget *item : list->items())
                titles << item->findChild<QLabel *>(QStringLiteral("note_title"))->text();
            return titles == QStringList{QStringLiteral("vlan-trunking (2024-04-02 07:15)"), QStringLiteral("OSPF (2024-03-01 09:00)")};
        }()));
        // The button has to exist in the row, as it is dereferenced here, but stays hidden while
        // nobody is signed in.
        QVERIFY(!list->items().first()->findChild<QToolButton *>(QStringLiteral("delete_note"))->isVisible());
        shoot(app.window, QStringLiteral("notes_list"));

        // 2. The HTML note shows, with its date known: only its content is fetched.
        const qsizetype asked = worker.peer.requestCount();
        QTest::mouseClick(list->items().first(), Qt::LeftButton);
        NoteViewerScreen *viewer = nullptr;
        QTRY_VERIFY((viewer = qobject_cast<NoteViewerScreen *>(walkNavigator()->currentPage())));
        QTRY_VERIFY(!viewer->isLoading());
        QVERIFY(viewer->htmlView()->isVisible());
        QVERIFY(viewer->htmlView()->toPlainText().contains(QStringLiteral("802.1Q tags every frame")));
        // Exactly one request since the click, the content fetch; asking for the date again would
        // make it two.
        QCOMPARE(worker.peer.requestCount(), asked + 1);
        QVERIFY(SecureScreenService::isProtected());
        shoot(app.window, QStringLiteral("note_viewer"));

        // 3. Back to the list, and back to the login screen.
        QTest::mouseClick(viewer->findChild<QToolButton *>(QStringLiteral("note_back")), Qt::LeftButton);
        // Compares pointers: the very list page opened earlier must be current again, not a new
        // one.
        QCOMPARE(walkNavigator()->currentPage(), list);
        // Polled, since the protection may be lifted a little after the page has changed.
        QTRY_VERIFY(!SecureScreenService::isProtected());
        QTest::keyClick(list, Qt::Key_Escape);
        QTRY_VERIFY(login->isVisible());
        // A depth of one means that both notes pages have left the navigator's stack.
        QCOMPARE(walkNavigator()->depth(), 1);
    }
};

SIMTRIAL_TEST_SUITE(NotesWalkTest);
#include "notes_walk_test.moc"
