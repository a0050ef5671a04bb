/*
 * Drives the notes list and the note viewer as live widgets over HTTP against a worker on the
 * loopback, and checks what is shown, what was requested and in what order. NotesWorld holds the
 * parts one test needs: a test fills worker.files and, where it matters, the provided user, opens
 * a screen, then waits for the worker's log or the widgets to reach the expected state. The clock
 * in it decides when the pauses between date requests end. SecureScreenService and the locale are
 * shared by the whole process, so they are put back between tests or after use.
 */
#include "core/clock.h"
#include "core/http_client.h"
#include "core/localization.h"
#include "core/ui/app_context.h"
#include "core/ui/page_navigator.h"
#include "core/ui/safe_text_document.h"
#include "core/ui/snack_bar.h"
#include "notes_worker.h"
#include "platform/pdf_viewer.h"
#include "platform/url_launcher.h"
#include "screens/note_viewer_screen.h"
#include "screens/notes_list_screen.h"
#include "services/ad_service.h"
#include "services/provided_user.h"
#include "services/secure_screen_service.h"
#include "support/console_capture.h"
#include "support/hostile_text.h"
#include "support/screen_setup.h"
#include "support/test_main.h"
#include "support/test_metatypes.h"
#include "support/wait_for.h"
#include "widgets/ad_placement_widget.h"
#include "widgets/card_frame.h"
#include "widgets/enhanced_security_watermark.h"
#include "widgets/note_html_view.h"

#include <QBuffer>
#include <QDialog>
#include <QLabel>
#include <QPainter>
#include <QPdfWriter>
#include <QPushButton>
#include <QStackedWidget>
#include <QTextBlock>
#include <QTest>
#include <QToolButton>

using namespace std::chrono_literals;
using NotesTest::user;

namespace {

// Serves as the list's owner account by default and as the e-mail of the users who are to match
// it.
const QString kOwner = QStringLiteral("owner@example.com");

// Notes each address, opens nothing and answers true, so the caller takes the launch as done.
class RecordingLauncher : public UrlLauncher {
public:
    QCoro::Task<bool> launch(QUrl url) override
    {
        launched << url;
        co_return true;
    }
    QList<QUrl> launched;
};

// The screens' world: a loopback worker, a page stack with a page below, the provided
// user, a recording link launcher and fake time that runs each pause at once.
struct NotesWorld {
    // Members are destroyed in reverse order, so the navigator goes before the ads, the clock and
    // the HTTP client whose addresses its screens were given. Keep it declared after them.
    NotesWorker worker;
    HttpClient http;
    ManualClock clock;
    AdService ads;
    PageNavigator navigator;
    AppContext context{&navigator, &navigator};
    // Starts with nobody signed in; set() changes the user, also while a screen is open.
    std::shared_ptr<ProvidedUser> provided = std::make_shared<ProvidedUser>(std::optional<AppUser>());
    std::shared_ptr<RecordingLauncher> launcher = std::make_shared<RecordingLauncher>();
    ConsoleCapture console;

    NotesWorld()
    {
        http.setDefaultDeadline(5s);
        clock.setAutoAdvance(true);
        context.set<ProvidedUser>(provided);
        context.set<UrlLauncher>(launcher);
        // A plain page at the bottom keeps the stack from running empty when a screen is popped;
        // the depth is then 1.
        navigator.push(new QWidget);
        navigator.resize(1280, 800);
        // Shown because isVisible() is false for a child whose window is hidden, and several
        // checks rely on it.
        navigator.show();
    }

    // Each call builds a service for this worker's address and key; it is given a pointer to the
    // HTTP client, which must outlive it.
    GitHubNotesService service() { return GitHubNotesService({worker.url(), NotesWorker::key}, &http); }

    // Pushes a list and returns without waiting for the listing. The pointer is good until the
    // page is popped and deleted.
    NotesListScreen *openList(const QString &owner = kOwner)
    {
        NotesListScreen::Options options;
        options.service = service();
        options.sleeper = &clock;
        options.ownerAccount = owner;
        options.ads = &ads;
        auto *screen = new NotesListScreen(context, std::move(options));
        navigator.push(screen);
        return screen;
    }
    // The list once its dates are in: one date request per listed note.
    NotesListScreen *openListed(const QString &owner = kOwner)
    {
        // Waits for two things, because neither is enough alone: a request logged for each file,
        // and a date set on each note whose file has a valid one. With three files of which one is
        // undated, that is three requests and two dates. The request count must match exactly, so
        // call this once on a fresh world; it gives nullptr if the wait fails.
        NotesListScreen *screen = openList(owner);
        qsizetype dated = 0;
        for (const NotesWorker::File &file : worker.files)
            dated += QDateTime::fromString(file.date, Qt::ISODate).isValid() ? 1 : 0;
        // Counts the notes whose date has been filled in; a list that has not loaded counts as
        // empty.
        const auto arrived = [screen] {
            qsizetype count = 0;
            for (const SharedNote &note : screen->notes().value_or(QList<SharedNote>()))
                count += note->lastUpdated ? 1 : 0;
            return count;
        };
        const qsizetype listed = worker.files.size();
        if (!NotesTest::settle([&] { return screen->notes() && worker.datePaths().size() == listed && arrived() == dated; }))
            return nullptr;
        return screen;
    }
    // Builds its own note, out of the caller's reach. Left without a date, the note makes the
    // viewer ask the worker for one besides the content.
    NoteViewerScreen *openViewer(const QString &name, std::optional<QDateTime> date = std::nullopt)
    {
        auto note = std::make_shared<GitHubNote>(
            GitHubNote{name, QStringLiteral("notes/") + name, NotesWorker::rawUrl(name), std::move(date)});
        NoteViewerScreen::Options options;
        options.service = service();
        auto *screen = new NoteViewerScreen(context, note, std::move(options));
        navigator.push(screen);
        return screen;
    }
    QString snackText() const
    {
        // current() is handed a mutable pointer while this method is const, hence the cast. With
        // no bar showing the text is empty.
        SnackBar *bar = SnackBar::current(const_cast<PageNavigator *>(&navigator));
        return bar ? bar->text() : QString();
    }
};

// Items without a note_title label, such as advertising cards, are skipped, so the result lists
// the notes alone in shown order.
QStringList titles(const NotesListScreen *screen)
{
    QStringList shown;
    for (QWidget *item : screen->items())
        if (auto *title = item->findChild<QLabel *>(QStringLiteral("note_title")))
            shown << title->text();
    return shown;
}

// "N" for a note card, "A" for an advertising card, top to bottom.
QString itemKinds(const NotesListScreen *screen)
{
    QString kinds;
    for (QWidget *item : screen->items())
        kinds += qobject_cast<NativeAdCardWidget *>(item) ? QLatin1Char('A') : QLatin1Char('N');
    return kinds;
}

// Names go up while dates go down: note01 is dated 2024-05-29 and note12 2024-05-18, so sorting
// newest first keeps the order of the names. The day is 30 - i, which stays valid up to a count of
// 29.
QList<NotesWorker::File> namedFiles(int count)
{
    QList<NotesWorker::File> files;
    for (int i = 1; i <= count; ++i)
        files << NotesWorker::File{QStringLiteral("note%1.html").arg(i, 2, 10, QLatin1Char('0')),
                                   QStringLiteral("2024-05-%1T08:00:00Z").arg(30 - i, 2, 10, QLatin1Char('0')),
                                   "<p>x</p>"};
    return files;
}

QDialog *openDialog(QWidget *screen, const QString &name)
{
    // A dialog that was closed can still be a child of the screen until it is deleted, so hidden
    // ones are passed over.
    for (auto *dialog : screen->findChildren<QDialog *>(name))
        if (dialog->isVisible())
            return dialog;
    return nullptr;
}

QByteArray pngOf(const QColor &colour, QSize size)
{
    // No alpha channel, and PNG loses nothing, so the colour comes back exactly when decoded.
    QImage image(size, QImage::Format_RGB32);
    image.fill(colour);
    QByteArray bytes;
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::WriteOnly);
    image.save(&buffer, "PNG");
    return bytes;
}

QByteArray twoPagePdf()
{
    QByteArray bytes;
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::WriteOnly);
    QPdfWriter writer(&buffer);
    writer.setPageSize(QPageSize(QPageSize::A5));
    QPainter painter(&writer);
    painter.drawText(QPointF(100, 200), QStringLiteral("OSPF areas"));
    writer.newPage();
    painter.drawText(QPointF(100, 200), QStringLiteral("EIGRP metrics"));
    // Ending the painter writes the closing part of the PDF, which has to be in the buffer before
    // the bytes are returned.
    painter.end();
    return bytes;
}

// With SIMTRIAL_SCREENSHOTS set: the page stack wide and narrow, in English and Chinese.
void shoot(PageNavigator &navigator, const QString &name)
{
    const QString folder = qEnvironmentVariable("SIMTRIAL_SCREENSHOTS");
    if (folder.isEmpty())
        return;
    for (const QString &locale : {QStringLiteral("en"), QStringLiteral("zh_CN")}) {
        Localization::instance().setLocale(locale);
        for (const QSize size : {QSize(1280, 800), QSize(420, 800)}) {
            navigator.resize(size);
            // Gives the layout time to follow the new size and language before the grab.
            QTest::qWait(60);
            // Four files per call, for instance notes_list_error_zh_CN_420.png.
            navigator.grab().save(QStringLiteral("%1/%2_%3_%4.png").arg(folder, name, locale).arg(size.width()));
        }
    }
    // English and the wide size come back because the calling test may go on to compare English
    // texts, as deleteRights() does.
    Localization::instance().setLocale(QStringLiteral("en"));
    navigator.resize(1280, 800);
}

// The pictures a page shows, as their sizes, in page order.
QList<QSize> shownPictures(QTextDocument *document)
{
    QList<QSize> sizes;
    for (QTextBlock block = document->begin(); block.isValid(); block = block.next()) {
        for (auto it = block.begin(); !it.atEnd(); ++it) {
            const QTextCharFormat format = it.fragment().charFormat();
            // Text is passed over, and with it the alt text that stands in for a refused picture.
            if (!format.isImageFormat())
                continue;
            const QImage picture =
                document->resource(QTextDocument::ImageResource, QUrl(format.toImageFormat().name())).value<QImage>();
            // Neighbouring pictures with the same format share one fragment, with one character
            // for each, so the fragment's length tells how many there are.
            for (int i = 0; i < it.fragment().length(); ++i)
                sizes << picture.size();
        }
    }
    return sizes;
}

// Counts exact matches only: a pixel blended with something drawn over it does not count.
int pixelsOf(const QImage &image, const QColor &colour)
{
    int count = 0;
    for (int y = 0; y < image.height(); ++y)
        for (int x = 0; x < image.width(); ++x)
            if (image.pixelColor(x, y) == colour)
                ++count;
    return count;
}

} // namespace

// The published-notes list and viewer against a loopback worker.
class NotesScreensTest : public QObject {
    Q_OBJECT
    std::unique_ptr<HostileText> m_hostile;

private Q_SLOTS:
    void initTestCase()
    {
        // Built once for the suite and used by the rows of hostileNoteLoadsNothing().
        m_hostile = std::make_unique<HostileText>();
        Test::setUpScreens();
    }
    void cleanupTestCase() { Test::tearDownScreens(); }
    // The protection is reached through static calls and outlives a test, so one that leaves it on
    // would change the next. Resetting on both sides keeps each row independent of the one before.
    void init() { SecureScreenService::reset(); }
    void cleanup() { SecureScreenService::reset(); }

    // Dates are asked for in the listing's order, one at a time, 100 ms apart; the list
    // ends newest first with the undated notes after, reading "Unknown date".
    void datesInOrderThenSorted()
    {
        NotesWorld world;
        // With time standing still, a pause ends only when the test moves the clock, which makes
        // the gaps between requests visible.
        world.clock.setAutoAdvance(false);
        // Two of the four end without a date, one because its date is empty and one because the
        // text does not parse; both must read the same in the end.
        world.worker.files = {{QStringLiteral("older.html"), QStringLiteral("2024-01-05T09:30:00Z"), "<p>a</p>"},
                              {QStringLiteral("undated.HTML"), QString(), "<p>b</p>"},
                              {QStringLiteral("newest.pdf"), QStringLiteral("2024-03-01T10:00:00Z"), "%PDF"},
                              {QStringLiteral("bad-date.html"), QStringLiteral("yesterday"), "<p>c</p>"}};
        NotesListScreen *screen = world.openList();
        QTRY_COMPARE(world.worker.datePaths(), QStringList{QStringLiteral("notes/older.html")});
        // The changed title shows that the first date has landed, which is when the pause begins.
        QTRY_COMPARE(titles(screen).first(), QStringLiteral("older (2024-01-05 09:30)"));
        // One millisecond short of the pause: the real wait gives an early request time to show up
        // in the log.
        world.clock.advance(99ms);
        QTest::qWait(50);
        QCOMPARE(world.worker.datePaths().size(), 1);
        for (int i = 2; i <= 4; ++i) {
            // The pause starts once the previous date has landed, not when it was asked.
            QTRY_VERIFY(world.clock.scheduledCount() > 0);
            // The first round adds 1 ms to the 99 already passed; the later ones need the full
            // 100.
            world.clock.advance(i == 2 ? 1ms : 100ms);
            QTRY_COMPARE(world.worker.datePaths().size(), i);
        }
        QCOMPARE(world.worker.datePaths(), (QStringList{QStringLiteral("notes/older.html"), QStringLiteral("notes/undated.HTML"),
                                                        QStringLiteral("notes/newest.pdf"), QStringLiteral("notes/bad-date.html")}));
        // The two undated notes stay in listing order, undated before bad-date.
        QTRY_COMPARE(titles(screen), (QStringList{QStringLiteral("newest (2024-03-01 10:00)"), QStringLiteral("older (2024-01-05 09:30)"),
                                                  QStringLiteral("undated (Unknown date)"), QStringLiteral("bad-date (Unknown date)")}));
    }

    void advertisingCards_data()
    {
        QTest::addColumn<int>("count");
        QTest::addColumn<UserRole>("role");
        QTest::addColumn<QString>("kinds");
        // A card follows each full group of five notes: with 12 notes it comes after the 5th and
        // the 10th, and none after the last two. With 4 notes no group is full.
        QTest::newRow("4 notes") << 4 << UserRole::pending << "NNNN";
        QTest::newRow("5 notes") << 5 << UserRole::pending << "NNNNNA";
        QTest::newRow("12 notes") << 12 << UserRole::pending << "NNNNNANNNNNANN";
        QTest::newRow("12 notes, no advertising for viewers") << 12 << UserRole::viewer << "NNNNNNNNNNNN";
    }
    void advertisingCards()
    {
        QFETCH(int, count);
        QFETCH(UserRole, role);
        QFETCH(QString, kinds);
        NotesWorld world;
        world.provided->set(user(role, QStringLiteral("ann@example.com")));
        world.worker.files = namedFiles(count);
        NotesListScreen *screen = world.openListed();
        QVERIFY(screen);
        QCOMPARE(itemKinds(screen), kinds);
        // The notes keep their order around the cards.
        QStringList expected;
        // note03, for instance, is expected to read "note03 (2024-05-27 08:00)", following the
        // falling dates of namedFiles().
        for (int i = 1; i <= count; ++i)
            expected << QStringLiteral("note%1 (2024-05-%2 08:00)").arg(i, 2, 10, QLatin1Char('0')).arg(30 - i, 2, 10, QLatin1Char('0'));
        QCOMPARE(titles(screen), expected);
    }

    void emptyListing()
    {
        NotesWorld world;
        NotesListScreen *screen = world.openList();
        QTRY_VERIFY(!screen->isLoading());
        auto *body = screen->findChild<QStackedWidget *>();
        QCOMPARE(body->currentWidget()->objectName(), QStringLiteral("no_notes_found"));
        QCOMPARE(qobject_cast<QLabel *>(body->currentWidget())->text(), QStringLiteral("No notes found"));
        // With nothing listed there is nothing to date, so no date request may go out.
        QVERIFY(world.worker.datePaths().isEmpty());
    }

    // A failed listing shows its error with a retry that lists again.
    void listingFailure_data()
    {
        QTest::addColumn<bool>("configured");
        QTest::addColumn<int>("status");
        QTest::addColumn<QString>("text");
        // A status of 0 leaves the worker's own answer in place; this row fails for want of a
        // configuration instead.
        QTest::newRow("no worker") << false << 0 << "Error: The worker proxy is not configured";
        QTest::newRow("status 500") << true << 500 << "Error: Failed to fetch notes listing via proxy";
    }
    void listingFailure()
    {
        QFETCH(bool, configured);
        QFETCH(int, status);
        QFETCH(QString, text);
        NotesWorld world;
        world.worker.files = namedFiles(2);
        world.worker.listingStatus = status;
        // Options are filled by hand because the service varies by row; openList() would use the
        // configured one.
        NotesListScreen::Options options;
        options.service = configured ? world.service() : GitHubNotesService(GitHubNotesService::Config{}, &world.http);
        options.sleeper = &world.clock;
        auto *screen = new NotesListScreen(world.context, std::move(options));
        world.navigator.push(screen);
        QTRY_VERIFY(screen->error());
        auto *errorText = screen->findChild<QLabel *>(QStringLiteral("notes_error_text"));
        QVERIFY(errorText->isVisible());
        // Zero-width spaces (U+200B) in the label are dropped so that the message compares as
        // plain text.
        QCOMPARE(errorText->text().remove(QChar(0x200B)), text);
        // Without a worker a retry would fail in the same way, so the rest is for the status 500
        // row.
        if (!configured)
            return;
        shoot(world.navigator, QStringLiteral("notes_list_error"));
        // The worker answers normally again, so the same screen must recover through its own
        // button.
        world.worker.listingStatus = 0;
        QTest::mouseClick(screen->findChild<QPushButton *>(QStringLiteral("retry")), Qt::LeftButton);
        QTRY_COMPARE(titles(screen).size(), 2);
        QVERIFY(!screen->error());
    }

    // Only an administrator signed in with the owner's e-mail sees the delete button, and
    // the deletion asks first; a refusal leaves the list as it was.
    void deleteRights_data()
    {
        QTest::addColumn<std::optional<AppUser>>("who");
        QTest::addColumn<QString>("owner");
        QTest::addColumn<bool>("allowed");
        // Role and e-mail are both needed, and each later row breaks at least one of them. An
        // unset owner matches nobody, not even an administrator.
        QTest::newRow("admin with the owner's e-mail") << std::optional(user(UserRole::admin, kOwner)) << kOwner << true;
        QTest::newRow("admin with another e-mail") << std::optional(user(UserRole::admin, QStringLiteral("ann@example.com")))
                                                   << kOwner << false;
        QTest::newRow("owner's e-mail, not admin") << std::optional(user(UserRole::viewer, kOwner)) << kOwner << false;
        QTest::newRow("owner unset") << std::optional(user(UserRole::admin, kOwner)) << QString() << false;
        QTest::newRow("signed out") << std::optional<AppUser>() << kOwner << false;
    }
    void deleteRights()
    {
        QFETCH(std::optional<AppUser>, who);
        QFETCH(QString, owner);
        QFETCH(bool, allowed);
        // The rule is checked by itself first, then through the buttons the screen shows.
        QCOMPARE(NotesListScreen::mayDelete(who, owner), allowed);
        NotesWorld world;
        world.provided->set(who);
        world.worker.files = namedFiles(2);
        NotesListScreen *screen = world.openListed(owner);
        QVERIFY(screen);
        // Two notes are too few for an advertising card, so each item has the button; where
        // deletion is not allowed it is hidden, not absent.
        for (QWidget *item : screen->items())
            QCOMPARE(item->findChild<QToolButton *>(QStringLiteral("delete_note"))->isVisible(), allowed);
        if (!allowed)
            return;
        shoot(world.navigator, QStringLiteral("notes_list_owner"));

        // Cancelling sends nothing.
        auto *remove = screen->items().first()->findChild<QToolButton *>(QStringLiteral("delete_note"));
        QTest::mouseClick(remove, Qt::LeftButton);
        QDialog *dialog = nullptr;
        // The dialog may open after the click has returned, so it is waited for. The pointer is
        // looked up anew for each question.
        QTRY_VERIFY((dialog = openDialog(screen, QStringLiteral("confirm_dialog"))));
        QCOMPARE(dialog->findChild<QLabel *>(QStringLiteral("confirm_dialog_text"))->text(),
                 QStringLiteral("Are you sure you want to delete note01.html? This cannot be undone."));
        QTest::mouseClick(dialog->findChild<QPushButton *>(QStringLiteral("confirm_dialog_cancel")), Qt::LeftButton);
        QTRY_VERIFY(!openDialog(screen, QStringLiteral("confirm_dialog")));
        // Time for a wrongly sent deletion to reach the worker before its log is read.
        QTest::qWait(50);
        QVERIFY(world.worker.deleted().isEmpty());

        // A refusal: red, and the list unchanged.
        world.worker.deleteStatus = 404;
        // Status and body both end up in the message shown to the user.
        world.worker.deleteBody = "Not Found";
        QTest::mouseClick(remove, Qt::LeftButton);
        QTRY_VERIFY((dialog = openDialog(screen, QStringLiteral("confirm_dialog"))));
        QTest::mouseClick(dialog->findChild<QPushButton *>(QStringLiteral("confirm_dialog_confirm")), Qt::LeftButton);
        QTRY_COMPARE(world.snackText(), QStringLiteral("Delete failed: Proxy Delete Failed: 404 - Not Found"));
        QCOMPARE(SnackBar::current(&world.navigator)->kind(), SnackBar::Kind::Error);
        QCOMPARE(titles(screen).size(), 2);
        // The progress dialog must be gone after a refusal too, or it would stay in the way of the
        // next attempt.
        QVERIFY(!openDialog(screen, QStringLiteral("modal_progress")));

        // Accepted: the note goes from the list.
        world.worker.deleteStatus = 204;
        QTest::mouseClick(remove, Qt::LeftButton);
        QTRY_VERIFY((dialog = openDialog(screen, QStringLiteral("confirm_dialog"))));
        QTest::mouseClick(dialog->findChild<QPushButton *>(QStringLiteral("confirm_dialog_confirm")), Qt::LeftButton);
        QTRY_COMPARE(world.snackText(), QStringLiteral("Successfully deleted note01.html"));
        // The worker logs refused requests as well, so the same name stands twice: once for the
        // 404, once for the 204.
        QCOMPARE(world.worker.deleted(), (QStringList{QStringLiteral("note01.html"), QStringLiteral("note01.html")}));
        QCOMPARE(titles(screen), QStringList{QStringLiteral("note02 (2024-05-28 08:00)")});
    }

    // The right is checked again when the deletion runs: lost while the question is open,
    // nothing is sent.
    void rightLostWhileAsking()
    {
        NotesWorld world;
        world.provided->set(user(UserRole::admin, kOwner));
        world.worker.files = namedFiles(1);
        NotesListScreen *screen = world.openListed();
        QVERIFY(screen);
        QTest::mouseClick(screen->items().first()->findChild<QToolButton *>(QStringLiteral("delete_note")), Qt::LeftButton);
        QDialog *dialog = nullptr;
        QTRY_VERIFY((dialog = openDialog(screen, QStringLiteral("confirm_dialog"))));
        // The role changes under the open question; the e-mail still matches, so the role alone
        // takes the right away.
        world.provided->set(user(UserRole::viewer, kOwner));
        // Checked without waiting: the buttons have to follow the user by the time set() returns.
        QVERIFY(!screen->items().first()->findChild<QToolButton *>(QStringLiteral("delete_note"))->isVisible());
        // The question is still open and can be confirmed, so the refusal has to come from the
        // check made after it.
        QTest::mouseClick(dialog->findChild<QPushButton *>(QStringLiteral("confirm_dialog_confirm")), Qt::LeftButton);
        QTRY_COMPARE(world.snackText(), QStringLiteral("Delete failed: only the notes' owner may delete notes"));
        QVERIFY(world.worker.deleted().isEmpty());
    }

    // Leaving the list stops the dates before the next request; a list closed while its
    // listing is on the way is left alone.
    void closingStopsTheDates()
    {
        NotesWorld world;
        // The held clock keeps the list from going past the pause after its first request.
        world.clock.setAutoAdvance(false);
        world.worker.files = namedFiles(3);
        world.openList();
        QTRY_COMPARE(world.worker.datePaths().size(), 1);
        world.navigator.pop();
        // Carries out pending deleteLater() calls now, so that a page left for deletion is gone
        // before the clock moves.
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
        // Ten pauses' worth of time: were the dates still running, the next request would follow.
        world.clock.advance(1s);
        QTest::qWait(100);
        QCOMPARE(world.worker.datePaths().size(), 1);

        // Long enough for the page to be popped between the request's arrival and its answer.
        world.worker.listingDelay = 150ms;
        world.worker.peer.clearLog();
        world.openList();
        // Waits until the worker has the request, so the page is closed while the answer is due
        // and not before the call is made.
        QTRY_COMPARE(world.worker.peer.requestCount(), 1);
        world.navigator.pop();
        // This console line shows that the answer did come in although the page was closed;
        // without it the check below could pass simply because nothing had happened yet.
        QTRY_VERIFY(!world.console.matching(QStringLiteral("📦 [NotesListScreen] Successfully received 3 notes")).isEmpty());
        QTest::qWait(50);
        // Just the listing itself; a date request would add an entry.
        QCOMPARE(world.worker.actions(), QStringList{QStringLiteral("proxyGithubApi")});
        QCOMPARE(world.navigator.depth(), 1);
    }

    // A note whose date is known is opened without a date request; the date the viewer
    // finds goes into the shared note, and the list sorts by it.
    void viewerSharesTheNote()
    {
        NotesWorld world;
        // The worker has a before b, but b is newer and so stands first once the dates are in.
        world.worker.files = {{QStringLiteral("a.html"), QStringLiteral("2024-02-01T00:00:00Z"), "<p>A</p>"},
                              {QStringLiteral("b.html"), QStringLiteral("2024-04-01T00:00:00Z"), "<p>B</p>"}};
        NotesListScreen *screen = world.openListed();
        QVERIFY(screen);
        // Drops the requests made by the list, so that the log holds the viewer's alone.
        world.worker.peer.clearLog();
        auto *card = qobject_cast<CardFrame *>(screen->items().first());
        QVERIFY(card);
        QTest::keyClick(card, Qt::Key_Return);
        auto *viewer = qobject_cast<NoteViewerScreen *>(world.navigator.currentPage());
        QVERIFY(viewer);
        QTRY_VERIFY(!viewer->isLoading());
        QCOMPARE(world.worker.actions(), QStringList{QStringLiteral("proxyFetch")});
        QCOMPARE(viewer->htmlView()->toPlainText(), QStringLiteral("B"));
        QTest::keyClick(viewer, Qt::Key_Escape);
        QCOMPARE(world.navigator.currentPage(), screen);

        // Undated until the viewer finds the date.
        auto note = std::make_shared<GitHubNote>(GitHubNote{QStringLiteral("c.html"), QStringLiteral("notes/c.html"),
                                                            NotesWorker::rawUrl(QStringLiteral("c.html")), std::nullopt});
        // Added after the listing, so the list on screen does not hold this note; the viewer gets
        // it straight from the test.
        world.worker.files << NotesWorker::File{QStringLiteral("c.html"), QStringLiteral("2024-06-01T12:00:00Z"), "<p>C</p>"};
        QVERIFY(screen->notes());
        world.worker.peer.clearLog();
        NoteViewerScreen::Options options;
        options.service = world.service();
        // Made by hand and not through openViewer(), because the test keeps its own pointer to the
        // note to see the date written into it.
        auto *other = new NoteViewerScreen(world.context, note, std::move(options));
        world.navigator.push(other);
        QTRY_VERIFY(!other->isLoading());
        QCOMPARE(note->lastUpdated, QDateTime::fromString(QStringLiteral("2024-06-01T12:00:00Z"), Qt::ISODate).toLocalTime());
        QCOMPARE(world.worker.datePaths(), QStringList{QStringLiteral("notes/c.html")});
    }

    void watermarkIdentity_data()
    {
        QTest::addColumn<std::optional<AppUser>>("who");
        QTest::addColumn<QString>("identity");
        // The e-mail wins, then the account id, then the word Guest, which also stands for nobody
        // signed in.
        QTest::newRow("e-mail") << std::optional(user(UserRole::viewer, QStringLiteral("ann@example.com"))) << "ann@example.com";
        QTest::newRow("account id") << std::optional(user(UserRole::guest, {}, QStringLiteral("u-42"))) << "u-42";
        QTest::newRow("neither") << std::optional(user(UserRole::guest, {}, {})) << "Guest";
        QTest::newRow("no account") << std::optional<AppUser>() << "Guest";
    }
    void watermarkIdentity()
    {
        QFETCH(std::optional<AppUser>, who);
        QFETCH(QString, identity);
        QCOMPARE(NoteViewerScreen::watermarkIdentity(who), identity);
        NotesWorld world;
        world.provided->set(who);
        world.worker.files = {{QStringLiteral("w.html"), QString(), "<p>w</p>"}};
        NoteViewerScreen *viewer = world.openViewer(QStringLiteral("w.html"));
        // The line break is part of the match, so the identity has to fill the first line and not
        // just begin it.
        QVERIFY(viewer->watermark()->labelText().startsWith(identity + QLatin1Char('\n')));
        QVERIFY(viewer->watermark()->isVisible());
        // The watermark covers the viewer's whole area, not just the note, and is there without
        // waiting for the content.
        QCOMPARE(viewer->watermark()->geometry(), viewer->rect());
    }

    // Capture is blocked while a note is open and goes back to what it was after.
    void protection_data()
    {
        QTest::addColumn<bool>("before");
        QTest::newRow("off before") << false;
        QTest::newRow("on before") << true;
    }
    void protection()
    {
        QFETCH(bool, before);
        // Turned on before the viewer opens, so closing the note must leave the protection on and
        // not simply switch it off.
        if (before)
            Test::waitFor(SecureScreenService::preventScreenshots());
        NotesWorld world;
        world.worker.files = {{QStringLiteral("p.html"), QString(), "<p>p</p>"}};
        world.openViewer(QStringLiteral("p.html"));
        QTRY_VERIFY(SecureScreenService::isProtected());
        world.navigator.pop();
        // Deletes the popped page now, so that whatever its destruction undoes is under way before
        // the state is compared.
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
        QTRY_COMPARE(SecureScreenService::isProtected(), before);
    }

    // No script runs and nothing remote loads; an embedded PNG shows; only web links
    // leave the app, through the launcher.
    void htmlNote()
    {
        NotesWorld world;
        // A fetch set off by the page would be counted here; the stylesheet and the first picture
        // point at this peer.
        FakePeer remote;
        const QByteArray png = pngOf(QColor(255, 0, 0), QSize(60, 30));
        // The first two arguments are addresses on the peer, the third is the embedded picture,
        // the only one of the three that may be shown.
        const QString html = QStringLiteral(
                                 "<html><head><script>document.title = 'hijacked';</script>"
                                 "<link rel=\"stylesheet\" href=\"%1\"></head><body>"
                                 "<h1>Subnetting</h1><p>Borrow bits from the host part.</p>"
                                 "<img src=\"%2\"><img src=\"%3\">"
                                 "<script>alert('x')</script>"
                                 "<p><a href=\"https://example.com/more\">more</a> <a href=\"file:///etc/passwd\">file</a></p>"
                                 "</body></html>")
                                 .arg(remote.url(QStringLiteral("/style.css")).toString(),
                                      remote.url(QStringLiteral("/remote.png")).toString(),
                                      QStringLiteral("data:image/png;base64,") + QString::fromLatin1(png.toBase64()));
        world.worker.files = {{QStringLiteral("Subnets.HTML"), QString(), html.toUtf8()}};
        NoteViewerScreen *viewer = world.openViewer(QStringLiteral("Subnets.HTML"));
        QTRY_VERIFY(!viewer->isLoading());
        // The upper-case extension is cut from the title as well, and still leads to the HTML
        // view.
        QCOMPARE(viewer->findChild<QLabel *>(QStringLiteral("note_title"))->text(), QStringLiteral("Subnets"));
        NoteHtmlView *view = viewer->htmlView();
        QVERIFY(view && view->isVisible());
        QVERIFY(view->isReadOnly());
        QCOMPARE(view->font().pixelSize(), NoteHtmlView::basePixelSize);
        const QString text = view->toPlainText();
        QVERIFY2(text.contains(QStringLiteral("Borrow bits")), qPrintable(text));
        QVERIFY2(!text.contains(QStringLiteral("alert")) && !text.contains(QStringLiteral("hijacked")), qPrintable(text));

        // Drawn: the embedded picture is there, and the remote peer heard nothing.
        const QImage drawn = viewer->grab().toImage();
        // The picture has 60 x 30 = 1,800 pixels, and more than 900 must come out pure red. The
        // watermark lies over the page, so asking for all of them would be too strict.
        QVERIFY(pixelsOf(drawn, QColor(255, 0, 0)) > 60 * 30 / 2);
        // Gives a late request time to arrive before the peer is asked.
        QTest::qWait(50);
        QCOMPARE(remote.requestCount(), 0);

        // The signal is emitted directly, which tests the viewer's handling of an address without
        // having to hit a link with the mouse.
        Q_EMIT view->anchorClicked(QUrl(QStringLiteral("https://example.com/more")));
        Q_EMIT view->anchorClicked(QUrl(QStringLiteral("file:///etc/passwd")));
        Q_EMIT view->anchorClicked(QUrl(QStringLiteral("javascript:alert(1)")));
        QTRY_COMPARE(world.launcher->launched, QList<QUrl>{QUrl(QStringLiteral("https://example.com/more"))});
        // The file address did not reach the launcher either; the bar shows the last refusal, that
        // of the script address.
        QCOMPARE(world.snackText(), QStringLiteral("This address cannot be opened: javascript:alert(1)"));
    }

    void pictureResources_data()
    {
        QTest::addColumn<QString>("address");
        QTest::addColumn<QSize>("size");
        const QByteArray png = pngOf(Qt::blue, QSize(8, 4));
        QByteArray jpeg;
        {
            QBuffer buffer(&jpeg);
            buffer.open(QIODevice::WriteOnly);
            QImage(5, 5, QImage::Format_RGB32).save(&buffer, "JPEG");
        }
        QByteArray gif = QByteArray::fromBase64("R0lGODlhAQABAAAAACw=");
        // A size of 0 x 0 stands for a refused picture, since an empty QImage has that size.
        QTest::newRow("PNG") << QStringLiteral("data:image/png;base64,") + QString::fromLatin1(png.toBase64()) << QSize(8, 4);
        QTest::newRow("JPEG") << QStringLiteral("data:image/jpeg;base64,") + QString::fromLatin1(jpeg.toBase64()) << QSize(5, 5);
        // The bytes have to match the declared type: a good PNG is refused under the name of a
        // JPEG.
        QTest::newRow("PNG bytes called JPEG") << QStringLiteral("data:image/jpeg;base64,") + QString::fromLatin1(png.toBase64()) << QSize(0, 0);
        QTest::newRow("GIF") << QStringLiteral("data:image/gif;base64,") + QString::fromLatin1(gif.toBase64()) << QSize(0, 0);
        QTest::newRow("SVG") << QStringLiteral("data:image/svg+xml,<svg xmlns='http://www.w3.org/2000/svg'/>") << QSize(0, 0);
        // The three bytes over the limit are counted on the raw data, before base64 makes the
        // address about a third longer.
        QTest::newRow("over the byte cap")
            << QStringLiteral("data:image/png;base64,") + QString::fromLatin1(QByteArray(SafeTextDocument::maxPictureBytes + 3, 'A').toBase64())
            << QSize(0, 0);
        // Addresses that are not embedded data are refused, whether on the web, on disk or in the
        // program's own resources.
        QTest::newRow("web") << QStringLiteral("https://example.com/a.png") << QSize(0, 0);
        QTest::newRow("local file") << QStringLiteral("file:///usr/share/pixmaps/debian-logo.png") << QSize(0, 0);
        QTest::newRow("bundled") << QStringLiteral("qrc:/assets/icon/google_g.png") << QSize(0, 0);
    }
    void pictureResources()
    {
        QFETCH(QString, address);
        QFETCH(QSize, size);
        NoteHtmlView view;
        const QVariant picture = view.loadResource(QTextDocument::ImageResource, QUrl(address));
        QCOMPARE(picture.value<QImage>().size(), size);
        // Nothing but pictures is ever answered.
        QVERIFY(!view.loadResource(QTextDocument::StyleSheetResource, QUrl(address)).isValid());
        // In a page too (a page with megabytes of address only costs time).
        if (address.size() > 100000)
            return;
        // The address is set between double quotes; the SVG row uses single quotes inside, so the
        // attribute stays whole.
        view.setNoteHtml(QStringLiteral("<img src=\"%1\" alt=\"refused\">").arg(address));
        const QList<QSize> shown = shownPictures(view.document());
        // A picture shown once gives one size; a refused one leaves no image in the document and
        // so an empty list.
        QCOMPARE(shown, size.isEmpty() ? QList<QSize>() : QList<QSize>{size});
        // A refused picture leaves its alt text.
        QCOMPARE(view.toPlainText(), size.isEmpty() ? QStringLiteral("refused") : QString(QChar::ObjectReplacementCharacter));
    }

    // A page shows at most SafeTextDocument::maxPictures pictures and maxDecodedBytes of
    // them decoded; every later one shows its alt text.
    void pictureBounds_data()
    {
        QTest::addColumn<int>("count");
        QTest::addColumn<QSize>("size");
        QTest::addColumn<int>("shown");
        // One more than the limit, to catch the first picture that is left out.
        QTest::newRow("201 small pictures") << SafeTextDocument::maxPictures + 1 << QSize(4, 4) << SafeTextDocument::maxPictures;
        QTest::newRow("4,000 small pictures") << 4000 << QSize(4, 4) << SafeTextDocument::maxPictures;
        // 16 MB each once decoded.
        QTest::newRow("five large pictures") << 5 << QSize(2048, 2048) << 4;
    }
    // Checks the limits on number and on decoded size. A 2048 x 2048 picture takes 4 bytes a
    // pixel, 16,777,216 bytes in all; four make 64 MiB and fit, while a fifth would bring 80 MiB
    // and must be left out.
    void pictureBounds()
    {
        QFETCH(int, count);
        QFETCH(QSize, size);
        QFETCH(int, shown);
        QString html;
        // Red and green carry the number, so colours differ for each i below 65,536: i = 300 gives
        // red 44 and green 1. The brackets in the alt text keep [p1] from being found inside
        // [p10].
        for (int i = 0; i < count; ++i) {
            // Each its own picture (one used twice is decoded once), apart from the next.
            const QByteArray png = pngOf(QColor::fromRgb(i % 256, i / 256, 7), size);
            html += QStringLiteral("<img src=\"data:image/png;base64,%1\" alt=\"[p%2]\"> ")
                        .arg(QString::fromLatin1(png.toBase64()))
                        .arg(i);
        }
        NoteHtmlView view;
        view.setNoteHtml(html);
        // The number of pictures kept must match the limit exactly, each at its full size.
        QCOMPARE(shownPictures(view.document()), QList<QSize>(shown, size));
        const QString text = view.toPlainText();
        // Three points mark the border: the last shown picture has no alt text, while the first
        // left out and the last of the page have theirs. With 4,000 pictures and a limit of 200,
        // those are p199, p200 and p3999.
        QVERIFY2(!text.contains(QStringLiteral("[p%1]").arg(shown - 1)), qPrintable(text.left(200)));
        QVERIFY(text.contains(QStringLiteral("[p%1]").arg(shown)));
        QVERIFY(text.contains(QStringLiteral("[p%1]").arg(count - 1)));
    }

    // Texts that try to make the note viewer read a file or the network.
    void hostileNoteLoadsNothing_data() { HostileText::addRows(); }
    void hostileNoteLoadsNothing()
    {
        QFETCH(QString, text);
        NoteHtmlView view;
        view.resize(600, 400);
        view.setNoteHtml(m_hostile->fill(text));
        // Shown, exposed and grabbed, because a view may ask for a resource only when it lays out
        // or paints the page.
        view.show();
        QVERIFY(QTest::qWaitForWindowExposed(&view));
        view.grab();
        QVERIFY(shownPictures(view.document()).isEmpty());
        QTest::qWait(20);
        QCOMPARE(m_hostile->contacts(), 0);
    }

    // A PDF note opens in the PDF viewer; one that is no PDF, one shown without the viewer's
    // module, or text that is not UTF-8, or a refused fetch shows its error with a retry.
    void pdfAndFailures_data()
    {
        QTest::addColumn<QString>("name");
        QTest::addColumn<QByteArray>("content");
        QTest::addColumn<int>("status");
        QTest::addColumn<QString>("viewerModule");
        QTest::addColumn<QString>("error");
        QTest::newRow("PDF, upper-case extension") << "Routing.PDF" << twoPagePdf() << 200 << QString() << QString();
        QTest::newRow("not a PDF") << "broken.pdf" << QByteArray("<html>no</html>") << 200 << QString()
                                   << "Error: The PDF document cannot be opened";
        // A good PDF with a module path that leads nowhere, so the failure comes from loading the
        // module. The expected text is just the beginning of the message.
        QTest::newRow("viewer module missing") << "Routing.pdf" << twoPagePdf() << 200 << "/nonexistent/libpdf_viewer.so"
                                               << "Error: Cannot show PDFs: ";
        // Byte C3 opens a two-byte UTF-8 sequence, but 28, an opening bracket, cannot continue it.
        QTest::newRow("malformed UTF-8") << "bytes.html" << QByteArray("<p>\xC3\x28</p>") << 200 << QString()
                                         << "Error: The note is not valid UTF-8";
        // The one row whose failure can go away: once the status is 200, the same content is shown
        // on retry.
        QTest::newRow("fetch refused") << "gone.html" << QByteArray("<p>x</p>") << 500 << QString()
                                       << "Error: Proxy Fetch failed: 500";
    }
    void pdfAndFailures()
    {
        QFETCH(QString, name);
        QFETCH(QByteArray, content);
        QFETCH(int, status);
        QFETCH(QString, viewerModule);
        QFETCH(QString, error);
        NotesWorld world;
        world.worker.files = {{name, QString(), content}};
        world.worker.contentStatus = status;
        // Only the row with a module path replaces the factory, and it does so before the viewer
        // is opened.
        if (!viewerModule.isEmpty())
            world.context.set<PdfViewerFactory>(std::make_shared<QtPdfViewerFactory>(viewerModule));
        NoteViewerScreen *viewer = world.openViewer(name);
        QTRY_VERIFY(!viewer->isLoading());
        auto *errorText = viewer->findChild<QLabel *>(QStringLiteral("note_error_text"));
        // The good PDF ends in this branch, as there is no error to retry.
        if (error.isEmpty()) {
            QVERIFY(!viewer->error());
            QCOMPARE(viewer->findChild<QLabel *>(QStringLiteral("note_title"))->text(), QStringLiteral("Routing"));
            QVERIFY(viewer->pdfViewer() && viewer->pdfViewer()->isVisible());
            QCOMPARE(viewer->pdfViewer()->pageCount(), 2);
            QVERIFY(!viewer->htmlView());
            shoot(world.navigator, QStringLiteral("note_viewer_pdf"));
            return;
        }
        QVERIFY(errorText->isVisible());
        const QString shown = errorText->text().remove(QChar(0x200B));
        if (viewerModule.isEmpty())
            QCOMPARE(shown, error);
        else // The loader's reason follows, naming the module.
            QVERIFY2(shown.startsWith(error) && shown.contains(viewerModule), qPrintable(shown));
        // Retry asks again.
        world.worker.peer.clearLog();
        // From here the worker answers 200 for each row. That mends the refused fetch; the other
        // failing rows had 200 before and fail again for the same reason, hence the comparison
        // with the row's own status below.
        world.worker.contentStatus = 200;
        QTest::mouseClick(viewer->findChild<QPushButton *>(QStringLiteral("retry")), Qt::LeftButton);
        QTRY_VERIFY(!viewer->isLoading());
        // One click makes exactly one content request; the log was cleared just before it.
        QCOMPARE(world.worker.actions().count(QStringLiteral("proxyFetch")), 1);
        QCOMPARE(bool(viewer->error()), status == 200);
    }

    // A viewer closed while its content is on the way is left alone.
    void viewerClosedMidWait()
    {
        NotesWorld world;
        // Holds the content back long enough for the viewer to be closed first.
        world.worker.contentDelay = 150ms;
        world.worker.files = {{QStringLiteral("slow.html"), QStringLiteral("2024-01-01T00:00:00Z"), "<p>slow</p>"}};
        world.openViewer(QStringLiteral("slow.html"));
        // openViewer() gives the note no date, so two requests go out, for the date and for the
        // content; both must have reached the worker before the page is closed.
        QTRY_COMPARE(world.worker.actions().size(), 2);
        world.navigator.pop();
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
        // Once no connection is left open, neither answer can still come in.
        QTRY_VERIFY(world.worker.peer.openConnections() == 0);
        QTest::qWait(50);
        QCOMPARE(world.navigator.depth(), 1);
        // An error about a page that is gone must not appear on the one below.
        QVERIFY(world.snackText().isEmpty());
    }
};

// A class with Q_OBJECT in a .cpp file needs its generated .moc file included after the class is
// complete, as the next line does.
SIMTRIAL_TEST_SUITE(NotesScreensTest);
#include "notes_screens_test.moc"
