#include "voice_fakes.h"

#include "core/clock.h"
#include "exam/exam_test_util.h"
#include "core/localization.h"
#include "practice/exam_session.h"
#include "screens/exam/exam_voice_mode.h"
#include "services/log_service.h"
#include "services/tts_service.h"
#include "support/test_main.h"

#include <QApplication>
#include <QLabel>
#include <QTest>
#include <QToolButton>

namespace {

AppUser voiceUser()
{
    AppUser user;
    user.account.uid = QStringLiteral("v1");
    user.account.email = QStringLiteral("v1@example.com");
    user.role = UserRole::viewer;
    return user;
}

// The practice page with fake speech both ways: pauses pass at once, the restart
// guard's timers wait for the test's clock.
struct VoiceSession : ExamSession {
    std::shared_ptr<RecordingSpeech> speech = std::make_shared<RecordingSpeech>();
    std::shared_ptr<FakeRecognizer> recognizer = std::make_shared<FakeRecognizer>();
    ManualClock pauses;
    QStringList translated;

    // holdFirst: the first question's fetch waits for repository->open("1").
    explicit VoiceSession(const QString &locale = QStringLiteral("en"), bool withRecognizer = true, bool holdFirst = false)
        : ExamSession(voiceUser(), 3)
    {
        if (holdFirst)
            repository->hold(QStringLiteral("1"));
        Localization::instance().setLocale(locale);
        pauses.setAutoAdvance(true);
        ExamVoiceMode::setSleeper(&pauses);
        ExamVoiceMode::setTranslator([this](QString text, QString target) -> QCoro::Task<QString> {
            translated << text;
            co_return QStringLiteral("[%1] ").arg(target) + text;
        });
        TtsService::setInstance(std::make_shared<TtsService>(speech, &time));
        if (withRecognizer)
            context.set<SpeechRecognizer>(recognizer);
        open();
    }
    ~VoiceSession()
    {
        ExamVoiceMode::setSleeper(nullptr);
        ExamVoiceMode::setTranslator({});
        TtsService::setInstance(nullptr);
        Localization::instance().setLocale(QStringLiteral("en"));
    }
    ExamVoiceMode &voice() const { return *screen->content()->voiceMode(); }
    void toggle() const { ExamTest::click(find<QToolButton>(QStringLiteral("voice_mode"))); }
};

} // namespace

class VoiceModeTest : public QObject {
    Q_OBJECT
private Q_SLOTS:
    // The bundled texts, so that the pages show them in each language.
    void initTestCase() { Localization::instance().load(); }

    void classifiesUtterances_data()
    {
        QTest::addColumn<QString>("heard");
        QTest::addColumn<VoiceIntent>("intent");
        const VoiceIntent ignore{VoiceIntent::Kind::Ignore};
        const VoiceIntent explain{VoiceIntent::Kind::Explain};
        const VoiceIntent tutor{VoiceIntent::Kind::AskTutor};
        const auto option = [](int i) { return VoiceIntent{VoiceIntent::Kind::Option, i}; };
        QTest::newRow("option b spoken") << "option b" << option(1);
        QTest::newRow("letter alone") << "b" << option(1);
        QTest::newRow("sound-alike word is no letter") << "bee" << tutor;
        QTest::newRow("explanation is not explain") << "i want an explanation" << tutor;
        QTest::newRow("explain in a sentence") << "please explain this" << explain;
        QTest::newRow("two characters ignored") << "ok" << ignore;
        QTest::newRow("three characters ask") << "the" << tutor;
        QTest::newRow("empty") << "" << ignore;
        QTest::newRow("traditional explain") << "解釋" << explain;
        QTest::newRow("option c in Chinese") << "選項c" << option(2);
        QTest::newRow("pig sounds like d") << "豬" << option(3);
        QTest::newRow("the answer is a") << "答案是a" << option(0);
        QTest::newRow("blanks removed") << "option   d" << option(3);
        QTest::newRow("explain wins over a letter") << "explain option a" << explain;
        QTest::newRow("a before d") << "option d or option a" << option(0);
        QTest::newRow("no fifth option") << "option e" << tutor;
        QTest::newRow("japanese explain") << "かいせつ" << explain;
    }
    void classifiesUtterances()
    {
        QFETCH(QString, heard);
        QFETCH(VoiceIntent, intent);
        for (const char *locale : {"en", "ja", "zh_TW", "zh_CN"}) {
            const VoiceIntent got = classifyUtterance(heard, QString::fromLatin1(locale));
            QVERIFY2(got == intent, locale);
        }
    }

    void spokenTextsPerLocale_data()
    {
        QTest::addColumn<QString>("locale");
        QTest::addColumn<bool>("translate");
        QTest::addColumn<QString>("translationVoice");
        QTest::addColumn<SpokenText>("prompt");
        QTest::addColumn<SpokenText>("explain");
        QTest::addColumn<SpokenText>("askTutor");
        QTest::addColumn<SpokenText>("selectedB");
        QTest::newRow("en") << "en" << false << "zh-CN"
                            << SpokenText{"Please say your answer, or say explain.", "en-US"}
                            << SpokenText{"Showing explanation", "en-US"} << SpokenText{"Asking AI Tutor...", "en-US"}
                            << SpokenText{"You selected option B", "en-US"};
        QTest::newRow("ja") << "ja" << true << "ja-JP" << SpokenText{"答えを言うか、解説と言ってください。", "ja-JP"}
                            << SpokenText{"解説を表示します", "ja-JP"}
                            << SpokenText{"AIチューターにお問い合わせしています...", "ja-JP"}
                            << SpokenText{"選択しました：オプション B", "ja-JP"};
        QTest::newRow("zh_TW") << "zh_TW" << true << "zh-CN" << SpokenText{"請說出您的答案，或者說解釋。", "zh-CN"}
                               << SpokenText{"正在為您顯示解析", "zh-TW"} << SpokenText{"正在為您詢問 AI 助教...", "zh-TW"}
                               << SpokenText{"您選擇了選項 B", "zh-TW"};
        QTest::newRow("zh_CN") << "zh_CN" << true << "zh-CN" << SpokenText{"請說出您的答案，或者說解釋。", "zh-CN"}
                               << SpokenText{"正在为您显示解析", "zh-CN"} << SpokenText{"正在为您询问 AI 助教...", "zh-CN"}
                               << SpokenText{"您选择了选项 B", "zh-CN"};
        QTest::newRow("en_US counts as English") << "en_US" << false << "zh-CN"
                                                 << SpokenText{"Please say your answer, or say explain.", "en-US"}
                                                 << SpokenText{"Showing explanation", "en-US"}
                                                 << SpokenText{"Asking AI Tutor...", "en-US"}
                                                 << SpokenText{"You selected option B", "en-US"};
    }
    void spokenTextsPerLocale()
    {
        QFETCH(QString, locale);
        const VoiceTexts texts = voiceTexts(locale);
        QTEST(texts.translate, "translate");
        QTEST(texts.translationVoice, "translationVoice");
        QTEST(texts.prompt, "prompt");
        QTEST(texts.explain, "explain");
        QTEST(texts.askTutor, "askTutor");
        QTEST(texts.selectedOption(QLatin1Char('B')), "selectedB");
    }

    // English: each text once, untranslated, then listening.
    void readsInEnglish()
    {
        VoiceSession session;
        QTRY_VERIFY(session.settled());
        session.toggle();
        QTRY_COMPARE(session.recognizer->listens, 1);
        QCOMPARE(session.speech->texts(),
                 (QStringList{"Voice mode activated", "Question 1", "Option A: right", "Option B: wrong",
                              "Please say your answer, or say explain."}));
        for (int i = 1; i < session.speech->lines.size(); ++i)
            QCOMPARE(session.speech->lines[i].voice, QStringLiteral("en-US"));
        QVERIFY(session.translated.isEmpty());
        QVERIFY(session.voice().isVoiceMode());
        QCOMPARE(session.voice().lastReadIndex(), std::optional<int>(0));
        QVERIFY(session.find(QStringLiteral("voice_overlay"))->isVisible());
        QVERIFY(session.voice().isListening());
    }

    // Japanese: each English text is followed by its translation in the Japanese voice.
    void readsTranslationsInJapanese()
    {
        VoiceSession session(QStringLiteral("ja"));
        QTRY_VERIFY(session.settled());
        session.toggle();
        QTRY_COMPARE(session.recognizer->listens, 1);
        QCOMPARE(session.speech->texts(),
                 (QStringList{"Voice mode activated", "Question 1", "[ja] Question 1", "Option A: right", "[ja] right",
                              "Option B: wrong", "[ja] wrong", "答えを言うか、解説と言ってください。"}));
        QCOMPARE(session.translated, (QStringList{"Question 1", "right", "wrong"}));
        for (const RecordingSpeech::Line &line : session.speech->lines.mid(1))
            QCOMPARE(line.voice, line.text.startsWith(QLatin1String("Q")) || line.text.startsWith(QLatin1String("O"))
                                     ? QStringLiteral("en-US")
                                     : QStringLiteral("ja-JP"));
    }

    void togglingOffStopsTheReading()
    {
        VoiceSession session;
        QTRY_VERIFY(session.settled());
        session.speech->hold = true;
        session.toggle();
        QTRY_VERIFY(session.speech->texts().contains(QStringLiteral("Question 1")));
        session.toggle();
        QTRY_COMPARE(session.speech->texts().last(), QStringLiteral("Voice mode deactivated"));
        session.speech->hold = false;
        session.speech->finish();
        QTest::qWait(20);
        QCOMPARE(session.speech->texts(), (QStringList{"Voice mode activated", "Question 1", "Voice mode deactivated"}));
        QCOMPARE(session.recognizer->listens, 0);
        QVERIFY(!session.find(QStringLiteral("voice_overlay"))->isVisible());
    }

    // Turned on while the question loads: it is read once it is there.
    void readsAQuestionOnceLoaded()
    {
        VoiceSession session(QStringLiteral("en"), true, true);
        QTRY_VERIFY(!session.controller().questionKeys().isEmpty());
        QVERIFY(!session.controller().currentQuestion());
        session.toggle();
        QTest::qWait(10);
        QCOMPARE(session.speech->texts(), QStringList{ExamVoiceMode::activatedText});
        session.repository->open(QStringLiteral("1"));
        QTRY_COMPARE(session.recognizer->listens, 1);
        QCOMPARE(session.speech->texts().value(1), QStringLiteral("Question 1"));
    }

    // Moving on while a question is read: the new one is read, the old one stops.
    void newerReadingStopsTheOlder()
    {
        VoiceSession session;
        QTRY_VERIFY(session.settled());
        session.speech->hold = true;
        session.toggle();
        QTRY_VERIFY(session.speech->texts().contains(QStringLiteral("Question 1")));
        session.controller().nextQuestion();
        QTRY_COMPARE(session.voice().lastReadIndex(), std::optional<int>(1));
        session.speech->hold = false;
        session.speech->finish();
        QTRY_COMPARE(session.recognizer->listens, 1);
        QCOMPARE(session.speech->texts(),
                 (QStringList{"Voice mode activated", "Question 1", "Question 2", "Option A: right", "Option B: wrong",
                              "Please say your answer, or say explain."}));
    }

    // After the end of listening, the guard waits 500 ms and looks again.
    void restartGuard_data()
    {
        QTest::addColumn<QString>("meanwhile");
        QTest::addColumn<int>("listens");
        QTest::newRow("still done") << "" << 2;
        QTest::newRow("listening again") << "listening" << 1;
        QTest::newRow("voice mode off") << "off" << 1;
        QTest::newRow("screen closed") << "closed" << 1;
    }
    void restartGuard()
    {
        QFETCH(QString, meanwhile);
        VoiceSession session;
        QTRY_VERIFY(session.settled());
        session.toggle();
        QTRY_COMPARE(session.recognizer->listens, 1);
        session.recognizer->end();
        QVERIFY(!session.voice().isListening());
        session.time.advance(std::chrono::milliseconds(499));
        QCOMPARE(session.recognizer->listens, 1);
        if (meanwhile == QLatin1String("listening")) {
            session.recognizer->listening = true;
        } else if (meanwhile == QLatin1String("off")) {
            session.toggle();
        } else if (meanwhile == QLatin1String("closed")) {
            session.navigator->pop();
            ExamTest::flushDeletes();
            QVERIFY(!session.screen);
        }
        session.time.advance(std::chrono::milliseconds(1));
        QTest::qWait(10);
        QTEST(session.recognizer->listens, "listens");
    }

    // What a heard utterance does on the page.
    void actsOnWhatItHears()
    {
        VoiceSession session;
        QTRY_VERIFY(session.settled());
        QList<QPair<Question, QString>> asked;
        connect(&session.voice(), &ExamVoiceMode::tutorRequested, this,
                [&](const Question &question, const QString &text) { asked.append({question, text}); });
        session.toggle();
        QTRY_COMPARE(session.recognizer->listens, 1);

        session.recognizer->hear(QStringLiteral("ok"), false);
        QCOMPARE(session.voice().lastWords(), QStringLiteral("ok"));
        QCOMPARE(session.find<QLabel>(QStringLiteral("voice_heard"))->text(), QStringLiteral("You said: ok"));
        QVERIFY(session.recognizer->listening);

        session.recognizer->hear(QStringLiteral("  Explain  "));
        QVERIFY(session.controller().showAnswer());
        QVERIFY(!session.recognizer->listening);
        QTRY_COMPARE(session.speech->texts().last(), QStringLiteral("Showing explanation"));

        session.recognizer->hear(QStringLiteral("what is ospf"));
        QCOMPARE(asked.size(), 1);
        QCOMPARE(asked[0].first.id, 1);
        QCOMPARE(asked[0].second, QStringLiteral("what is ospf"));
        QTRY_VERIFY(session.speech->texts().contains(QStringLiteral("Asking AI Tutor...")));
        // The screen opens the tutor over the question with what was heard.
        const auto tutorShown = [] {
            for (QWidget *widget : QApplication::allWidgets())
                if (widget->objectName() == QLatin1String("ai_tutor_panel") && widget->isVisible())
                    return true;
            return false;
        };
        QTRY_VERIFY(tutorShown());

        session.recognizer->hear(QStringLiteral("option b"));
        QTRY_VERIFY(session.dialog(QStringLiteral("result_comparison")));
        QCOMPARE(session.controller().answers().value(QStringLiteral("1")), Json(1));
        QCOMPARE(session.speech->texts().last(), QStringLiteral("You selected option B"));
    }

    // The card floats 16 from the sides and 100 above the bottom, whole, at both widths
    // and in both languages; the pictures are kept for a look.
    void rendersOverlay_data()
    {
        QTest::addColumn<QString>("locale");
        QTest::addColumn<int>("width");
        QTest::addColumn<QString>("status");
        QTest::newRow("en wide") << "en" << 1280 << "Listening (say your answer or \"explain\")...";
        QTest::newRow("en narrow") << "en" << 420 << "Listening (say your answer or \"explain\")...";
        QTest::newRow("zh wide") << "zh_TW" << 1280 << "語音監聽中 (請說出答案或「解釋」)...";
        QTest::newRow("zh narrow") << "zh_TW" << 420 << "語音監聽中 (請說出答案或「解釋」)...";
    }
    void rendersOverlay()
    {
        QFETCH(QString, locale);
        QFETCH(int, width);
        QFETCH(QString, status);
        VoiceSession session(locale);
        session.window.resize(width, 800);
        QTRY_VERIFY(session.settled());
        session.toggle();
        QTRY_COMPARE(session.recognizer->listens, 1);
        session.recognizer->hear(locale == QLatin1String("en") ? QStringLiteral("o") : QStringLiteral("嗯"), false);
        QCoreApplication::processEvents();
        auto *overlay = session.find(QStringLiteral("voice_overlay"));
        QWidget *content = session.screen->content();
        QVERIFY(overlay->isVisible());
        QCOMPARE(session.find<QLabel>(QStringLiteral("voice_status"))->text(), status);
        QVERIFY(session.find(QStringLiteral("voice_heard"))->isVisible());
        const QRect card = overlay->geometry();
        QCOMPARE(card.left(), 16);
        QCOMPARE(content->width() - card.right() - 1, 16);
        QCOMPARE(content->height() - card.bottom() - 1, 100);
        QVERIFY(card.height() >= overlay->minimumSizeHint().height());
        auto *button = session.find<QToolButton>(QStringLiteral("voice_mode"));
        QVERIFY(button->isVisible());
        QVERIFY(!button->accessibleName().isEmpty());
        // Pictures when asked for: SIMTRIAL_PICTURES=<folder>.
        const QString pictures = qEnvironmentVariable("SIMTRIAL_PICTURES");
        if (!pictures.isEmpty())
            QVERIFY(session.window.grab().save(QStringLiteral("%1/voice_overlay_%2_%3.png").arg(pictures, locale).arg(width)));
    }

    void followsLanguageChange()
    {
        VoiceSession session;
        QTRY_VERIFY(session.settled());
        session.toggle();
        QTRY_COMPARE(session.recognizer->listens, 1);
        session.recognizer->hear(QStringLiteral("o"), false);
        Localization::instance().setLocale(QStringLiteral("zh_CN"));
        QCOMPARE(session.find<QLabel>(QStringLiteral("voice_status"))->text(), QStringLiteral("语音监听中 (请说出答案或「解释」)..."));
        QCOMPARE(session.find<QLabel>(QStringLiteral("voice_heard"))->text(), QStringLiteral("您说了：o"));
        QCOMPARE(session.find<QToolButton>(QStringLiteral("voice_mode"))->toolTip(), QStringLiteral("语音模式"));
    }

    // Without a recogniser the question is still read; the failure is in the log.
    void readsWithoutRecognition()
    {
        LogService::clear();
        VoiceSession session(QStringLiteral("en"), false);
        QTRY_VERIFY(session.settled());
        session.toggle();
        QTRY_VERIFY(LogService::getLogs().contains(QStringLiteral("❌ [SpeechToText] Initialization failed: ")));
        QCOMPARE(session.speech->texts().last(), QStringLiteral("Please say your answer, or say explain."));
        QVERIFY(!session.voice().isSpeechAvailable());
        QCOMPARE(session.find<QLabel>(QStringLiteral("voice_status"))->text(), QStringLiteral("Getting ready to listen..."));
    }
};

SIMTRIAL_TEST_SUITE(VoiceModeTest);
#include "voice_mode_test.moc"
