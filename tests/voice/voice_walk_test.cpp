/*
 * Takes a newly signed-in user from the root page through the first question of the sample exam by
 * voice and on to the second, checking both what is spoken and what the controller stores. The
 * fakes go into shared places (the speech service, the sleeper, the application context) before
 * sign-in. After that the page is driven by clicks and by words reported through the fake
 * recogniser. Loading, speaking and listening finish later from the event loop, so the test waits
 * for a visible effect before it reads the state that depends on it.
 */
#include "voice_fakes.h"

#include "core/clock.h"
#include "core/localization.h"
#include "core/ui/page_navigator.h"
#include "practice/local_app_fixture.h"
#include "screens/exam/exam_voice_mode.h"
#include "services/tts_service.h"
#include "support/test_main.h"
#include "widgets/card_frame.h"

#include <QDialog>
#include <QPushButton>
#include <QToolButton>

// From the real root page: the sample exam answered by voice, with fake speech both ways.
class VoiceWalkTest : public QObject {
    Q_OBJECT
private Q_SLOTS:
    void walk()
    {
        LocalAppFixture app;
        Localization::instance().setLocale(QStringLiteral("en"));
        auto speech = std::make_shared<RecordingSpeech>();
        auto recognizer = std::make_shared<FakeRecognizer>();
        TtsService::setInstance(std::make_shared<TtsService>(speech));
        SimtrialApp::context().set<SpeechRecognizer>(recognizer);
        ManualClock pauses;
        pauses.setAutoAdvance(true);
        ExamVoiceMode::setSleeper(&pauses);
        QVERIFY(app.showAndSignInNew(QStringLiteral("voice@example.com")));

        PageNavigator *navigator = SimtrialApp::context().navigator();
        QWidget *root = navigator->currentPage();
        QTRY_VERIFY(root->findChild<CardFrame *>(QStringLiteral("cisco-200-301")));
        ExamTest::click(root->findChild<CardFrame *>(QStringLiteral("cisco-200-301")));
        QTRY_VERIFY(qobject_cast<ExamScreen *>(navigator->currentPage()));
        auto *screen = qobject_cast<ExamScreen *>(navigator->currentPage());
        ExamController &controller = *screen->controller();
        QTRY_VERIFY(!controller.isLoading() && controller.currentQuestion());
        const Question first = *controller.currentQuestion();

        // Voice mode on: the question and its options are read, then it listens.
        ExamTest::click(screen->findChild<QToolButton *>(QStringLiteral("voice_mode")));
        // The first listen comes after the reading, so the whole list of spoken texts can be
        // compared at once; a repeated or misplaced line fails too.
        QTRY_COMPARE(recognizer->listens, 1);
        QStringList expected{ExamVoiceMode::activatedText, first.title};
        const QStringList options = first.options.value_or(QStringList());
        // Letters follow the index: 0 gives "Option A: ...", 1 gives "Option B: ...". A question
        // without options adds no lines here.
        for (int i = 0; i < options.size(); ++i)
            expected << QStringLiteral("Option %1: %2").arg(QChar(u'A' + i), options[i]);
        expected << QStringLiteral("Please say your answer, or say explain.");
        QCOMPARE(speech->texts(), expected);

        // "option a", sure: the answer is stored and the result dialog shows.
        recognizer->pause(QStringLiteral("Option A"));
        QTRY_VERIFY(screen->findChild<QDialog *>(QStringLiteral("result_comparison")));
        auto *dialog = screen->findChild<QDialog *>(QStringLiteral("result_comparison"));
        QTRY_VERIFY(dialog->isVisible());
        QCOMPARE(speech->texts().last(), QStringLiteral("You selected option A"));
        // The answer is stored as a zero-based index under the first question's key, so option A
        // is 0, and it is there before the dialog is confirmed.
        QCOMPARE(controller.answers().value(controller.questionKeys().value(0)), Json(0));

        // Confirm: the next question is read.
        speech->lines.clear();
        ExamTest::click(dialog->findChild<QPushButton *>(QStringLiteral("result_comparison_button")));
        QTRY_VERIFY(controller.currentIndex() == 1 && controller.currentQuestion());
        const Question second = *controller.currentQuestion();
        QTRY_VERIFY(speech->texts().contains(QStringLiteral("Please say your answer, or say explain.")));
        QCOMPARE(speech->texts().first(), second.title);

        // Off again: said so, and listening stops.
        ExamTest::click(screen->findChild<QToolButton *>(QStringLiteral("voice_mode")));
        QTRY_COMPARE(speech->texts().last(), ExamVoiceMode::deactivatedText);
        QVERIFY(!screen->content()->isVoiceMode());
        QTRY_VERIFY(!recognizer->listening);

        // The sleeper points at a local, so it is cleared before pauses is destroyed.
        ExamVoiceMode::setSleeper(nullptr);
        TtsService::setInstance(nullptr);
        SimtrialApp::context().remove<SpeechRecognizer>();
        Test::waitFor(AuthService::instance()->signOut());
        WrongQuestionsService::setInstance(nullptr);
    }
};

SIMTRIAL_TEST_SUITE(VoiceWalkTest);
#include "voice_walk_test.moc"
