/*
 * Checks the path from an explanation's stored track to a playing presenter, with the audio and
 * the hosted store replaced by fakes. The seed is edited before the app starts so that question 1
 * carries a track, and the registered player factory lets the test reach the player that the
 * presenter creates. Moving that player by hand then stands for playback, and the captions and the
 * position label are read back. The global Supabase clients are set for the run and cleared by a
 * scope guard.
 */
#include "core/json.h"
#include "core/secure_store.h"
#include "core/ui/page_navigator.h"
#include "exam/exam_test_util.h"
#include "local_app_fixture.h"
#include "platform/supabase_client.h"
#include "screens/exam_screen.h"
#include "services/supabase_service.h"
#include "support/fake_audio_player.h"
#include "support/fake_postgrest.h"
#include "support/test_main.h"
#include "widgets/card_frame.h"
#include "widgets/exam/ai_video_generator_widget.h"
#include "widgets/exam/explanation_view.h"

#include <QDialog>
#include <QFile>
#include <QLabel>
#include <QPushButton>
#include <QScopeGuard>
#include <QTest>
#include <QToolButton>

// A new account on the bundled sample bank opens the first question, whose explanation
// has a narrated track in the hosted store: Show Answer, play, the presenter full-screen
// with captions that follow the track, close.
class PresenterWalkTest : public QObject {
    Q_OBJECT
private Q_SLOTS:
    void walk()
    {
        // Shared between the plugin registry and the test, so that latest() below can hand out the
        // player the app created.
        auto players = std::make_shared<FakeAudioPlayerFactory>();
        LocalAppFixture app([players](LocalRealtimeDatabase::Options &database, PluginRegistry &registry) {
            QFile seedFile(QString::fromLatin1(LocalRealtimeDatabase::defaultSeedPath));
            QVERIFY(seedFile.open(QIODevice::ReadOnly));
            Json seed = parseJson(seedFile.readAll());
            // Bucket name, then file path; the same text has to come back at the end of the signed
            // address checked below.
            seed["cisco-200-301"]["1"]["videoUrl"] = "question-videos/narration-1.mp3";
            seed["cisco-200-301"]["1"]["videoStatus"] = "completed";
            // Four clauses, ended by 。, ；, ， and 。, which give the four captions counted below.
            seed["cisco-200-301"]["1"]["explanation"] =
                "連接埠號碼位於 TCP 或 UDP 標頭。\n它們屬於傳輸層；網路層只看 IP 位址，資料連結層只看 MAC 位址。";
            database.seed = dumpJson(seed);
            registry.registerPlugin<AudioPlayerFactory>(QStringLiteral("audio_player"), players);
        });
        FakePostgrest postgrest(QStringLiteral("key-a"));
        // The client gets a plain pointer to this store, so the store must be declared before the
        // guard that drops the client.
        MemorySecureStore sessions;
        SupabaseService::setClients(std::make_shared<SupabaseClient>(
                                        SupabaseProject{QStringLiteral("A"), postgrest.url(), postgrest.anonKey()},
                                        nullptr, &sessions),
                                    nullptr);
        SupabaseService::setIdTokenProvider([]() -> QCoro::Task<std::optional<QString>> { co_return QStringLiteral("fb"); });
        // Locals are destroyed in reverse order, so this runs before the session store and the
        // fake server go away, also when a check fails and returns early.
        const auto restore = qScopeGuard([] {
            SupabaseService::setClients(nullptr, nullptr);
            SupabaseService::setIdTokenProvider({});
        });

        QVERIFY(app.showAndSignInNew(QStringLiteral("listener@example.com")));
        PageNavigator *navigator = SimtrialApp::context().navigator();
        QWidget *root = navigator->currentPage();
        QTRY_VERIFY(root->findChild<CardFrame *>(QStringLiteral("cisco-200-301")));
        // Clicks near the card's top left corner; without a point, mouseClick would aim at the
        // centre.
        QTest::mouseClick(root->findChild<CardFrame *>(QStringLiteral("cisco-200-301")), Qt::LeftButton, {}, QPoint(30, 20));
        QTRY_VERIFY(qobject_cast<ExamScreen *>(navigator->currentPage()));
        auto *screen = qobject_cast<ExamScreen *>(navigator->currentPage());
        ExamController &controller = *screen->controller();
        QTRY_VERIFY(!controller.isLoading() && controller.currentQuestion());
        // The track was seeded on question 1, so the rest depends on that question being the one
        // opened.
        QCOMPARE(controller.currentQuestion()->id, qint64(1));

        // Show Answer, then the tutorial track's play button.
        reach(screen, screen->findChild<QPushButton *>(QStringLiteral("show_answer")));
        auto *view = screen->findChild<ExplanationView *>();
        QVERIFY(view);
        QTRY_VERIFY(view->isVisible());
        QPushButton *play = nullptr;
        // The button may turn up after the explanation does. isVisibleTo() asks about the button's
        // own state within the view, even if it is scrolled out of sight.
        QTRY_VERIFY((play = view->findChild<QPushButton *>(QStringLiteral("play_video"))) && play->isVisibleTo(view));
        reach(screen, play);

        // The presenter, full-screen, plays the signed address.
        QDialog *dialog = nullptr;
        QTRY_VERIFY((dialog = app.window.findChild<QDialog *>(QStringLiteral("ai_video_presenter_dialog"))));
        QVERIFY(dialog->windowState() & Qt::WindowFullScreen);
        auto *presenter = dialog->findChild<AiVideoGeneratorWidget *>();
        QVERIFY(presenter);
        QTRY_VERIFY(presenter->_isPlaying);
        // A QPointer turns null when the player is deleted, which is how the release is seen at
        // the end.
        QPointer<FakeAudioPlayer> player = players->latest();
        QVERIFY(player);
        QCOMPARE(player->opened.size(), 1);
        // path() leaves out the query, so the signature itself is not compared.
        QVERIFY(player->opened.first().path().endsWith(QLatin1String("/object/sign/question-videos/narration-1.mp3")));
        QCOMPARE(player->plays, 1);
        QCOMPARE(presenter->question.id, qint64(1));

        // The captions follow the track.
        const QStringList captions = presenter->_sentences;
        QCOMPARE(captions.size(), 4);
        auto *current = presenter->findChild<QLabel *>(QStringLiteral("caption_current"));
        QCOMPARE(current->text(), captions.first());
        // Positions are in milliseconds: 99,000 is 99 seconds, shown as 01:39 and still inside the
        // last caption.
        player->moveTo(99'000);
        QCOMPARE(current->text(), captions.last());
        QCOMPARE(presenter->findChild<QLabel *>(QStringLiteral("presenter_position"))->text(), QStringLiteral("01:39"));
        // 100,000 / 4 gives 25,000, where the second of four equal parts begins, so a boundary
        // belongs to the later caption. The move goes backwards from 99,000, so captions must
        // follow in both directions.
        player->moveTo(100'000 / int(captions.size()));
        QCOMPARE(current->text(), captions.at(1));

        // Close: the dialog goes and the player is released.
        QPointer<QDialog> open(dialog);
        ExamTest::click(presenter->findChild<QToolButton *>(QStringLiteral("close")));
        // Waits for the deletion of the dialog and not just for it to be hidden, since the player
        // is expected to be gone by then.
        QTRY_VERIFY(!open);
        QVERIFY(!player);
        QCOMPARE(navigator->currentPage(), screen);

        Test::waitFor(AuthService::instance()->signOut());
        WrongQuestionsService::setInstance(nullptr);
    }
};

SIMTRIAL_TEST_SUITE(PresenterWalkTest);
#include "presenter_walk_test.moc"
