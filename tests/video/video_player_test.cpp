/*
 * Drives the tutorial video dialog, its full-screen page and its watermark with a fake player,
 * then opens a generated sound file with the module-backed engine. init() builds a fresh window,
 * navigator, context and player factory before each test. The dialog tests open a dialog through
 * openDialog(), take the fake from the factory with last(), make it report with load() or fail(),
 * and read the effect from widgets, the log and SecureScreenService. The log, the capture
 * protection and the locale are shared by the whole process, so init() sets them back first.
 * Closing is partly asynchronous, which is why many checks poll.
 */
#include "support/console_capture.h"
#include "support/fake_video_player.h"
#include "support/test_main.h"

#include "core/localization.h"
#include "core/ui/app_context.h"
#include "core/ui/app_style.h"
#include "core/ui/page_navigator.h"
#include "services/log_service.h"
#include "services/secure_screen_service.h"
#include "widgets/tutor_video_player.h"

#include <QApplication>
#include <QDataStream>
#include <QFile>
#include <QLabel>
#include <QMainWindow>
#include <QProgressBar>
#include <QPushButton>
#include <QSignalSpy>
#include <QSlider>
#include <QTemporaryDir>
#include <QTest>
#include <QToolButton>
#include <QVBoxLayout>

namespace {

// Sixteen-bit mono PCM of silence, `milliseconds` long.
QByteArray silentWav(int milliseconds)
{
    // At 8000 samples of two bytes a second, a millisecond takes 16 bytes: 1500 ms gives 24000
    // bytes, and the count is never odd. The product is formed in 32 bits before the division, so
    // lengths beyond about 268 seconds would wrap.
    const quint32 rate = 8000;
    const quint32 dataBytes = rate * 2 * quint32(milliseconds) / 1000;
    QByteArray bytes;
    QDataStream out(&bytes, QIODevice::WriteOnly);
    // QDataStream writes big-endian by default, while the numbers in a RIFF file are
    // little-endian.
    out.setByteOrder(QDataStream::LittleEndian);
    // writeRawData puts down the four characters alone; streaming a char pointer with << would add
    // a length in front and a terminator behind.
    out.writeRawData("RIFF", 4);
    // The RIFF size leaves out its own first 8 bytes: 4 for "WAVE", 24 for the format chunk, 8 for
    // the data chunk's header, then the samples. For 1500 ms that is 24036.
    out << quint32(36 + dataBytes);
    out.writeRawData("WAVEfmt ", 8);
    // The casts set how many bytes go out, so they are part of the format: chunk size, PCM, one
    // channel, sample rate, bytes per second, bytes per sample, bits per sample.
    out << quint32(16) << quint16(1) << quint16(1) << rate << quint32(rate * 2) << quint16(2) << quint16(16);
    out.writeRawData("data", 4);
    out << dataBytes;
    // Appended behind the stream's back, so this has to follow the last write through it: the
    // stream still stands at the end of the header and would write over the samples.
    bytes.append(QByteArray(int(dataBytes), '\0'));
    return bytes;
}

} // namespace

// The tutorial video dialog and its full-screen page over a fake player: watermark,
// capture protection, states, the shared player; and the real media engine's module.
class VideoPlayerTest : public QObject {
    Q_OBJECT

    std::unique_ptr<QMainWindow> m_window;
    // Owned by m_window as its central widget, so it is never deleted here and dangles between
    // cleanup() and the next init().
    PageNavigator *m_navigator = nullptr;
    std::unique_ptr<AppContext> m_context;
    // Shared with the context, so a test can reach the fakes that the dialog had made for itself.
    std::shared_ptr<FakeVideoPlayerFactory> m_players;
    // Turns null when the dialog is destroyed; the tests wait for that to know that closing has
    // finished.
    QPointer<TutorVideoPlayer> m_dialog;

    // The default address carries a query so that tests can check it reaches the player but not
    // the log. Only the latest dialog is tracked, so a test opening a second one first waits for
    // m_dialog to become null.
    TutorVideoPlayer *openDialog(const QString &url = QStringLiteral("https://cdn.example/v/lesson.webm?token=s3cr3t"),
                                 const QString &email = QStringLiteral("reader@example.com"))
    {
        m_dialog = TutorVideoPlayer::open(*m_context, m_navigator->currentPage(), url, email);
        return m_dialog;
    }
    // Searches the whole tree below root by object name and type, so a right name with the wrong T
    // also gives null. Callers use the result directly; the warning is what tells which name was
    // missing before the crash.
    template <typename T = QToolButton>
    T *control(QWidget *root, const QString &name)
    {
        auto *found = root->findChild<T *>(name);
        if (!found)
            qWarning("no control %s", qPrintable(name));
        return found;
    }

private Q_SLOTS:
    void initTestCase() { Localization::instance().load(); }
    void init()
    {
        // The texts compared below are English, and a test that fails after switching the locale
        // returns before switching it back.
        Localization::instance().setLocale(QStringLiteral("en"));
        SecureScreenService::reset();
        LogService::clear();
        m_window = std::make_unique<QMainWindow>();
        m_navigator = new PageNavigator;
        m_window->setCentralWidget(m_navigator);
        // Gives openDialog() a current page to open over, and popToFirst() a page to come back to.
        auto *first = new QWidget;
        new QVBoxLayout(first);
        m_navigator->push(first);
        m_context = std::make_unique<AppContext>(m_navigator, m_window.get());
        m_players = std::make_shared<FakeVideoPlayerFactory>();
        // Has to be set before a dialog is opened, or the dialog would not get its player from
        // this factory.
        m_context->set<VideoPlayerFactory>(m_players);
        m_window->resize(1280, 800);
        m_window->show();
        QVERIFY(QTest::qWaitForWindowExposed(m_window.get()));
    }
    void cleanup()
    {
        // A failed check returns from the test at once, possibly with the dialog open. It goes
        // first, while the window, navigator and context it was opened with still exist; the
        // context goes after the widgets for the same reason.
        if (m_dialog)
            delete m_dialog.data();
        m_window.reset();
        m_context.reset();
        SecureScreenService::reset();
    }

    void watermarkLayout_data()
    {
        QTest::addColumn<QSizeF>("area");
        QTest::addColumn<int>("copies");
        QTest::addColumn<int>("index");
        QTest::addColumn<QPointF>("topLeft");
        // The expected points fit copy i standing at (i + 1) / (copies + 1) of each side, moved 60
        // left and 20 up. Here 1248 / 4 * 3 - 60 = 876 and 300 / 4 * 3 - 20 = 205.
        QTest::newRow("dialog, third copy") << QSizeF(1248, 300) << 3 << 2 << QPointF(876, 205);
        QTest::newRow("dialog, first copy") << QSizeF(1248, 300) << 3 << 0 << QPointF(252, 55);
        QTest::newRow("full screen, fourth copy") << QSizeF(1280, 300) << 4 << 3 << QPointF(964, 220);
        // Both coordinates would fall below zero: 100 / 4 - 60 = -35 and 30 / 4 - 20 = -12.5.
        QTest::newRow("negative sits at 0") << QSizeF(100, 30) << 3 << 0 << QPointF(0, 0);
        // Unbounded, x would be 130 / 4 * 3 - 60 = 37.5; the expected 10 leaves 120 up to the
        // right edge. The height is enough for y to stay at 75 - 20 = 55.
        QTest::newRow("kept within the right edge") << QSizeF(130, 100) << 3 << 2 << QPointF(10, 55);
    }
    void watermarkLayout()
    {
        QFETCH(QSizeF, area);
        QFETCH(int, copies);
        QFETCH(int, index);
        QFETCH(QPointF, topLeft);
        const std::vector<QPointF> positions = VideoWatermark::positions(area, copies);
        // Stops the test on a wrong count, before the index below could run past the end.
        QCOMPARE(int(positions.size()), copies);
        QCOMPARE(positions[size_t(index)], topLeft);
    }

    void watermarkAlpha_data()
    {
        QTest::addColumn<double>("opacity");
        QTest::addColumn<double>("factor");
        QTest::addColumn<double>("alpha");
        QTest::newRow("dialog") << 0.2 << 1.0 << 0.2;
        QTest::newRow("full screen") << 0.4 << 1.5 << 0.6;
        // The bound applies to the product, 0.8 * 1.5 = 1.2, not to the opacity, which is below 1
        // by itself.
        QTest::newRow("above 1 counts as 1") << 0.8 << 1.5 << 1.0;
        QTest::newRow("negative") << -0.3 << 1.5 << 0.0;
    }
    void watermarkAlpha()
    {
        QFETCH(double, opacity);
        QFETCH(double, factor);
        QFETCH(double, alpha);
        // QCOMPARE allows doubles a small relative difference, so 0.4 * 1.5 need not equal 0.6 to
        // the last bit.
        QCOMPARE(VideoWatermark::alpha(opacity, factor), alpha);
    }

    // A dialog 300 high: its copies where the table puts them, clicks passing through,
    // the role's opacity read when drawn; the address logged without its query.
    void dialogPlaysWithWatermark()
    {
        ConsoleCapture console;
        // The dialog comes out 48 lower than the window, so 348 gives the height of 300 that the
        // layout table uses, and the third copy's y of 205 can be checked on the live widget.
        m_window->resize(1280, 348);
        QTest::qWait(20);
        TutorVideoPlayer *dialog = openDialog();
        QTRY_VERIFY(SecureScreenService::isProtected());
        QVERIFY(control<QProgressBar>(dialog, QStringLiteral("video_loading"))->isVisible());
        QVERIFY(control(dialog, QStringLiteral("close"))->isVisible());
        FakeVideoPlayer *player = m_players->last();
        QVERIFY(player);
        // The player needs the complete address, query included; only the log has to do without
        // it.
        QCOMPARE(player->opened, QUrl(QStringLiteral("https://cdn.example/v/lesson.webm?token=s3cr3t")));
        QVERIFY(LogService::lines().join(u'\n').contains(
            QStringLiteral("ℹ️ [TutorVideoPlayer] Initializing video controller for URL: https://cdn.example/v/lesson.webm")));
        // The check above would still pass if the logged address went on with its query, so the
        // query's absence is tested by itself.
        QVERIFY(!LogService::getLogs().contains(QStringLiteral("s3cr3t")));

        player->load();
        QVERIFY(dialog->initialised());
        QVERIFY(player->playing);
        QCOMPARE(dialog->height(), 300);
        QCOMPARE(dialog->width(), 1280 - 32);
        auto *mark = control<VideoWatermark>(dialog, QStringLiteral("video_watermark"));
        QTRY_VERIFY(mark->isVisible());
        QCOMPARE(mark->size(), dialog->size());
        QCOMPARE(VideoWatermark::positions(QSizeF(mark->size()), mark->copies())[2].y(), 205.0);
        QVERIFY(mark->testAttribute(Qt::WA_TransparentForMouseEvents));
        QCOMPARE(mark->email(), QStringLiteral("reader@example.com"));
        // Set after the watermark has been built and shown, for whichever role is current (guest
        // when there is none). A watermark that kept the opacity from its construction would fail
        // the comparison below.
        SecureScreenService::updateRoleWatermarkOpacities(SecureScreenService::currentUserRole().value().value_or(UserRole::guest),
                                                          Json{{"desktop", 0.35}});
        QCOMPARE(mark->drawnAlpha(), 0.35);

        auto *playPause = control(dialog, QStringLiteral("video_play_pause"));
        QCOMPARE(playPause->accessibleName(), QStringLiteral("Pause"));
        QTest::mouseClick(playPause, Qt::LeftButton);
        QVERIFY(!player->playing);
        QCOMPARE(playPause->accessibleName(), QStringLiteral("Play"));
        auto *progress = control<QSlider>(dialog, QStringLiteral("video_progress"));
        QCOMPARE(progress->maximum(), 90000);
        // Focus is needed for the arrow key and also fixes where the Tab walk below begins.
        progress->setFocus();
        QTest::keyClick(progress, Qt::Key_Right);
        // Reads the player's position, not the slider's, so a key press that moved the handle
        // without seeking would be caught.
        QCOMPARE(player->at, qint64(5000));
        // Tab runs along the bar: position, play, full screen, close.
        for (const char *next : {"video_play_pause", "video_full_screen", "close"}) {
            // The focused widget is asked for again on each round, because the key must go to
            // wherever the previous Tab led.
            QTest::keyClick(dialog->focusWidget(), Qt::Key_Tab);
            QCOMPARE(dialog->focusWidget()->objectName(), QString::fromLatin1(next));
        }
        for (const char *name : {"video_progress", "video_play_pause", "video_full_screen", "close"})
            QVERIFY2(!dialog->findChild<QWidget *>(QString::fromLatin1(name))->accessibleName().isEmpty(), name);

        // Protection holds until the dialog closes.
        QVERIFY(SecureScreenService::isProtected());
        // Closing destroys the player, so the raw pointer must not be used after the click; this
        // one turns null instead.
        QPointer<FakeVideoPlayer> held(player);
        QTest::mouseClick(control(dialog, QStringLiteral("close")), Qt::LeftButton);
        QTRY_VERIFY(!m_dialog);
        QVERIFY(!held);
        QTRY_VERIFY(!SecureScreenService::isProtected());
    }

    void emptyEmailShowsNoWatermark()
    {
        TutorVideoPlayer *dialog = openDialog(QStringLiteral("https://cdn.example/a.webm"), QString());
        // Brought to the ready state first, the one in which dialogPlaysWithWatermark sees the
        // watermark appear.
        m_players->last()->load();
        QVERIFY(!control<VideoWatermark>(dialog, QStringLiteral("video_watermark"))->isVisible());
        dialog->openFullScreen();
        QTRY_VERIFY(qobject_cast<FullScreenVideoPage *>(m_navigator->currentPage()));
        QVERIFY(!control<VideoWatermark>(m_navigator->currentPage(), QStringLiteral("video_watermark"))->isVisible());
        // Escape on the full-screen page leads back to the dialog, whereas on the dialog itself it
        // closes it.
        QTest::keyClick(m_navigator->currentPage(), Qt::Key_Escape);
        QTRY_VERIFY(dialog->isVisible());
    }

    // Closed while loading: the player goes, capture is allowed, and nothing it could
    // still say arrives.
    void closingWhileLoadingReleasesThePlayer()
    {
        TutorVideoPlayer *dialog = openDialog();
        QTRY_VERIFY(SecureScreenService::isProtected());
        QPointer<FakeVideoPlayer> player(m_players->last());
        QVERIFY(player);
        QVERIFY(!dialog->initialised());
        QTest::keyClick(dialog, Qt::Key_Escape);
        // Checked without waiting: the player has to be gone as soon as the key is handled, though
        // the dialog may take until later to be destroyed.
        QVERIFY(!player);
        QTRY_VERIFY(!m_dialog);
        QTRY_VERIFY(!SecureScreenService::isProtected());
        QVERIFY(!LogService::getLogs().contains(QStringLiteral("failed")));
    }

    // Failures: the failure text (the address's secrets kept out of the log); a refused
    // start leaves the video ready, paused, with its controls.
    void failures()
    {
        TutorVideoPlayer *dialog = openDialog();
        // The engine's own message repeats the address with its query, so the log check below
        // covers text that came from the player as well as the dialog's own.
        m_players->last()->fail(QStringLiteral("Could not open https://cdn.example/v/lesson.webm?token=s3cr3t"));
        QVERIFY(dialog->failed());
        QLabel *text = control<QLabel>(dialog, QStringLiteral("video_failed"));
        QTRY_VERIFY(text->isVisible());
        QCOMPARE(text->text(), QStringLiteral("The video cannot be played. Check that the link is valid."));
        QVERIFY(!dialog->findChild<QToolButton *>(QStringLiteral("close"))->isVisible());
        QVERIFY(LogService::getLogs().contains(QStringLiteral("❌ [TutorVideoPlayer] Video player initialization failed: ")));
        QVERIFY(!LogService::getLogs().contains(QStringLiteral("s3cr3t")));
        // The dialog stays open across the switch, so the failure text has to follow the locale
        // while it is shown.
        Localization::instance().setLocale(QStringLiteral("zh_TW"));
        QCOMPARE(text->text(), QString::fromUtf8("無法播放影片，請確認連結是否有效"));
        Localization::instance().setLocale(QStringLiteral("en"));
        dialog->reject();
        QTRY_VERIFY(!m_dialog);

        // Set on the factory before the dialog opens, because the dialog tries to start playing as
        // soon as the video is loaded.
        m_players->refusePlay = true;
        dialog = openDialog();
        FakeVideoPlayer *player = m_players->last();
        player->load();
        QVERIFY(dialog->initialised());
        QVERIFY(!dialog->failed());
        QVERIFY(!player->playing);
        QTRY_VERIFY(control(dialog, QStringLiteral("video_play_pause"))->isVisible());
        QCOMPARE(control(dialog, QStringLiteral("video_play_pause"))->accessibleName(), QStringLiteral("Play"));
        QVERIFY(LogService::getLogs().contains(QStringLiteral("⚠️ [TutorVideoPlayer] Play block or autoplay restricted: ")));
    }

    // Full screen shares the player: clicks toggle the controls (faded, then deaf), and
    // leaving keeps the video playing with the dialog's button on pause.
    void leavingFullScreenKeepsPlaying()
    {
        TutorVideoPlayer *dialog = openDialog();
        FakeVideoPlayer *player = m_players->last();
        player->load();
        QVERIFY(player->playing);
        QTRY_VERIFY(control(dialog, QStringLiteral("video_full_screen"))->isVisible());
        QTest::mouseClick(control(dialog, QStringLiteral("video_full_screen")), Qt::LeftButton);
        FullScreenVideoPage *page = nullptr;
        // The assignment is repeated on each poll, so page holds the full-screen page once the
        // check passes; the inner parentheses keep it one deliberate expression.
        QTRY_VERIFY((page = qobject_cast<FullScreenVideoPage *>(m_navigator->currentPage())));
        // Hidden, not destroyed: the dialog pointer stays valid and is used again after full
        // screen ends.
        QTRY_VERIFY(!dialog->isVisible());
        QTRY_VERIFY(page->isVisible());
        QVERIFY(SecureScreenService::isProtected());
        auto *mark = control<VideoWatermark>(page, QStringLiteral("video_watermark"));
        QCOMPARE(mark->copies(), 4);
        QCOMPARE(mark->size(), page->size());
        QCOMPARE(control<QPushButton>(page, QStringLiteral("back"))->pos(), QPoint(16, 8));

        QVERIFY(page->controlsVisible());
        QTest::mouseClick(page, Qt::LeftButton, {}, page->rect().center());
        // The flag flips with the click itself, while the opacity fades over time and therefore
        // has to be polled.
        QVERIFY(!page->controlsVisible());
        QTRY_COMPARE(page->controlsOpacity(), 0.0);
        // A click where the hidden exit button lies reaches the page, not the button.
        auto *exit = control(page, QStringLiteral("video_exit_full_screen"));
        const QPoint onExit = exit->mapTo(page, exit->rect().center());
        // QTest::mouseClick delivers to the widget it is given without looking at what lies under
        // the point. childAt does that lookup, and so shows that the faded button no longer takes
        // the mouse.
        QCOMPARE(page->childAt(onExit), page->findChild<VideoSurface *>());
        QTest::mouseClick(page->findChild<VideoSurface *>(), Qt::LeftButton, {}, onExit);
        QVERIFY(page->controlsVisible());
        QTRY_COMPARE(page->controlsOpacity(), 1.0);
        QCOMPARE(control(page, QStringLiteral("video_play_pause"))->accessibleName(), QStringLiteral("Pause"));

        QTest::mouseClick(exit, Qt::LeftButton);
        QTRY_VERIFY(!qobject_cast<FullScreenVideoPage *>(m_navigator->currentPage()));
        QTRY_VERIFY(dialog->isVisible());
        QVERIFY(player->playing);
        // One player in total: full screen took over the dialog's player and leaving it handed the
        // same one back, with no second load.
        QCOMPARE(m_players->made.size(), size_t(1));
        QCOMPARE(control(dialog, QStringLiteral("video_play_pause"))->accessibleName(), QStringLiteral("Pause"));
        QVERIFY(SecureScreenService::isProtected());
        dialog->reject();
        QTRY_VERIFY(!SecureScreenService::isProtected());
    }

    // The pages going from under the full-screen page take the video with them.
    void leavingThePagesClosesTheVideo()
    {
        TutorVideoPlayer *dialog = openDialog();
        QPointer<FakeVideoPlayer> player(m_players->last());
        player->load();
        dialog->openFullScreen();
        QTRY_VERIFY(qobject_cast<FullScreenVideoPage *>(m_navigator->currentPage()));
        // Removes the full-screen page without going through its exit, while the dialog is hidden;
        // the dialog must close and not come back on the first page.
        m_navigator->popToFirst();
        QTRY_VERIFY(!m_dialog);
        QVERIFY(!player);
        QTRY_VERIFY(!SecureScreenService::isProtected());
    }

    // The real media engine through its module: a WAV made here opens and tells its length.
    void realEngineReportsTheLength()
    {
        ConsoleCapture console;
        ModuleVideoPlayerFactory factory{QStringLiteral(SIMTRIAL_VIDEO_MODULE_DIR)};
        std::unique_ptr<VideoPlayer> player = factory.create();
        QVERIFY2(console.matching(QStringLiteral("Media engine loaded")).size() == 1, qPrintable(console.lines().join(u'\n')));
        QTemporaryDir dir;
        const QString path = dir.filePath(QStringLiteral("tone.wav"));
        QFile file(path);
        QVERIFY(file.open(QIODevice::WriteOnly));
        file.write(silentWav(1500));
        file.close();
        // Both spies are attached before open(), so a signal sent from within it is not missed.
        QSignalSpy ready(player.get(), &VideoPlayer::ready);
        QSignalSpy failed(player.get(), &VideoPlayer::errorOccurred);
        player->open(QUrl::fromLocalFile(path));
        QTRY_VERIFY_WITH_TIMEOUT(!ready.isEmpty() || !failed.isEmpty(), 20000);
        // An error before ready is taken as a machine without a media back end and skips the test
        // instead of failing it.
        if (ready.isEmpty())
            QSKIP(qPrintable(QStringLiteral("No media back end here: ") + failed.first().first().toString()));
        // The length may become known later than ready, so it gets a wait of its own. Anything
        // from 1400 to 1600 ms is accepted below.
        QTRY_VERIFY_WITH_TIMEOUT(player->duration() > 0, 10000);
        QVERIFY2(qAbs(player->duration() - 1500) <= 100, qPrintable(QString::number(player->duration())));
        // Locals are destroyed in reverse order, so without this the player would outlive the
        // folder that holds its open file.
        player.reset();
    }

    void missingEngineFailsToOpen()
    {
        ConsoleCapture console;
        QTemporaryDir dir;
        ModuleVideoPlayerFactory factory{dir.path()};
        std::unique_ptr<VideoPlayer> first = factory.create();
        std::unique_ptr<VideoPlayer> second = factory.create();
        // Both create() calls return a usable player object, but the missing module is reported
        // once per factory, not once per player.
        QCOMPARE(console.matching(QStringLiteral("No media engine")).size(), 1);
        QSignalSpy failed(first.get(), &VideoPlayer::errorOccurred);
        first->open(QUrl(QStringLiteral("https://cdn.example/a.webm")));
        // wait() counts only signals that arrive after it is called, so the error has to come
        // through the event loop and not from inside open().
        QVERIFY(failed.wait());
        QVERIFY(failed.first().first().toString().startsWith(QStringLiteral("No media engine")));
    }

    // Pictures to look at, only when SIMTRIAL_SCREENSHOTS names a folder.
    void screenshots()
    {
        const QString folder = qEnvironmentVariable("SIMTRIAL_SCREENSHOTS");
        if (folder.isEmpty())
            QSKIP("SIMTRIAL_SCREENSHOTS not set");
        applyAppStyle(*qApp);
        for (const QString &locale : {QStringLiteral("en"), QStringLiteral("zh_TW")}) {
            Localization::instance().setLocale(locale);
            for (const int width : {1280, 420}) {
                m_window->resize(width, 800);
                QTest::qWait(30);
                // Gives names such as video_dialog_en_1280.png. The folder has to exist already,
                // since saving a picture does not create it.
                const QString suffix = QStringLiteral("%1_%2.png").arg(locale).arg(width);
                TutorVideoPlayer *dialog = openDialog();
                QTest::qWait(50);
                dialog->grab().save(folder + QStringLiteral("/video_loading_") + suffix);
                m_players->last()->load();
                QTest::qWait(50);
                dialog->grab().save(folder + QStringLiteral("/video_dialog_") + suffix);
                dialog->openFullScreen();
                QTRY_VERIFY(qobject_cast<FullScreenVideoPage *>(m_navigator->currentPage()));
                QTest::qWait(50);
                // Grabs the window because the full-screen page lives in the navigator and the
                // dialog is hidden by now.
                m_window->grab().save(folder + QStringLiteral("/video_full_screen_") + suffix);
                QTest::keyClick(m_navigator->currentPage(), Qt::Key_Escape);
                QTRY_VERIFY(dialog->isVisible());
                dialog->reject();
                QTRY_VERIFY(!m_dialog);
                dialog = openDialog();
                m_players->last()->fail(QStringLiteral("no"));
                QTest::qWait(50);
                dialog->grab().save(folder + QStringLiteral("/video_failed_") + suffix);
                dialog->reject();
                QTRY_VERIFY(!m_dialog);
            }
        }
        // The style was applied to the whole application and would otherwise stay on for tests
        // that run later in this process.
        qApp->setStyleSheet(QString());
        Localization::instance().setLocale(QStringLiteral("en"));
    }
};

// The generated file included below needs the complete class, so it has to stay after it.
SIMTRIAL_TEST_SUITE(VideoPlayerTest);
#include "video_player_test.moc"
