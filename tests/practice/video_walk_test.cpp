/*
 * Runs one long walk through the whole app, with local fakes for the storage project that signs
 * addresses and for the video player. The fakes and the video entries are put in place before
 * sign-in, because the screens opened afterwards read them. The walk then goes from the dashboard
 * card to the answer, its explanation and the video dialog, and waits at each step for the next
 * widget. The services it replaced are process-wide, so the end of the test signs out and clears
 * them.
 */
#include "core/secure_store.h"
#include "core/ui/app_context.h"
#include "core/ui/page_navigator.h"
#include "exam/exam_test_util.h"
#include "local_app_fixture.h"
#include "platform/supabase_client.h"
#include "screens/exam_screen.h"
#include "services/secure_screen_service.h"
#include "services/supabase_service.h"
#include "support/fake_postgrest.h"
#include "support/fake_video_player.h"
#include "support/test_main.h"
#include "widgets/card_frame.h"
#include "widgets/exam/explanation_view.h"
#include "widgets/tutor_video_player.h"

#include <QApplication>
#include <QPushButton>
#include <QTest>

// A reader of the bundled sample bank plays a question's tutorial video: the address is
// signed by the hosted project, the ".webm" opens the video dialog with their e-mail over
// the picture, and closing it lets screenshots be taken again.
class VideoWalkTest : public QObject {
    Q_OBJECT
private Q_SLOTS:
    void webmOpensTheVideoDialog()
    {
        LocalAppFixture app;
        FakePostgrest postgrest(QStringLiteral("key-a"));
        // Handed to the client as a plain pointer, so the clients have to be cleared before this
        // local goes out of scope.
        MemorySecureStore sessions;
        SupabaseService::setClients(std::make_shared<SupabaseClient>(
                                        SupabaseProject{QStringLiteral("A"), postgrest.url(), postgrest.anonKey()},
                                        nullptr, &sessions),
                                    nullptr);
        // A fixed token takes the place of the signed-in user's real one.
        SupabaseService::setIdTokenProvider([]() -> QCoro::Task<std::optional<QString>> { co_return QStringLiteral("fb"); });
        auto players = std::make_shared<FakeVideoPlayerFactory>();
        SimtrialApp::context().set<VideoPlayerFactory>(players);
        // Every sample question gets the same video, so whichever comes first has it.
        auto database = app.registry.get<RealtimeDatabase>(QStringLiteral("realtime_database"));
        Json videos = Json::object();
        for (int id = 1; id <= 40; ++id)
            videos[QStringLiteral("%1/videoUrl").arg(id).toStdString()] = "question-videos/lesson-1.WEBM";
        // The write must be finished before the app loads the questions.
        Test::waitFor(database->update(QStringLiteral("cisco-200-301"), videos));

        QVERIFY(app.showAndSignInNew(QStringLiteral("viewer.one@example.com")));
        PageNavigator *navigator = SimtrialApp::context().navigator();
        QWidget *root = navigator->currentPage();
        QTRY_VERIFY(root->findChild<CardFrame *>(QStringLiteral("cisco-200-301")));
        // Aims near the card's top left corner instead of the centre that mouseClick() uses by
        // default.
        QTest::mouseClick(root->findChild<CardFrame *>(QStringLiteral("cisco-200-301")), Qt::LeftButton, {}, QPoint(30, 20));
        ExamScreen *screen = nullptr;
        // The retry repeats the assignment, so `screen` is set by the attempt that finds the exam
        // page.
        QTRY_VERIFY((screen = qobject_cast<ExamScreen *>(navigator->currentPage())));
        QTRY_VERIFY(!screen->controller()->isLoading() && screen->controller()->currentQuestion());

        reach(screen, screen->findChild<QPushButton *>(QStringLiteral("show_answer")));
        ExplanationView *view = nullptr;
        QTRY_VERIFY((view = screen->findChild<ExplanationView *>()));
        QTRY_VERIFY(view->isVisible());
        QPushButton *play = nullptr;
        QTRY_VERIFY((play = view->findChild<QPushButton *>(QStringLiteral("play_video"))) && play->isVisible());
        // Closing gives back the protection the video found.
        const bool protectedBefore = SecureScreenService::isProtected();
        reach(screen, play);

        TutorVideoPlayer *dialog = nullptr;
        QTRY_VERIFY((dialog = app.window.findChild<TutorVideoPlayer *>()));
        QPointer<TutorVideoPlayer> open(dialog);
        FakeVideoPlayer *player = players->last();
        QVERIFY(player);
        // The path shows that the address went through signing, and the token in the query came
        // back from the fake server.
        QCOMPARE(player->opened.path(), QStringLiteral("/storage/v1/object/sign/question-videos/lesson-1.WEBM"));
        QVERIFY(player->opened.query().contains(QStringLiteral("token=")));
        QTRY_VERIFY(SecureScreenService::isProtected());
        // The test plays the part of the media backend: the watermark and playback are checked
        // only after the load is reported.
        player->load();
        auto *mark = dialog->findChild<VideoWatermark *>(QStringLiteral("video_watermark"));
        QVERIFY(mark);
        QTRY_VERIFY(mark->isVisible());
        QCOMPARE(mark->email(), QStringLiteral("viewer.one@example.com"));
        QVERIFY(player->playing);

        QTest::mouseClick(dialog->findChild<QToolButton *>(QStringLiteral("close")), Qt::LeftButton);
        QTRY_VERIFY(!open);
        QTRY_COMPARE(SecureScreenService::isProtected(), protectedBefore);
        // The player ends with its dialog, so `player` must not be used from here on.
        QVERIFY(!players->last());
        QCOMPARE(navigator->currentPage(), screen);

        // Signs out while the services are still installed, then takes them away.
        Test::waitFor(AuthService::instance()->signOut());
        WrongQuestionsService::setInstance(nullptr);
        SupabaseService::setClients(nullptr, nullptr);
        SupabaseService::setIdTokenProvider({});
    }
};

SIMTRIAL_TEST_SUITE(VideoWalkTest);
#include "video_walk_test.moc"
