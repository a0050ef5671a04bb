/*
 * Takes the narrated presenter through its loading, player and error views, with a fake audio
 * player, canned script and speech answers and a clock moved by hand. init() builds these doubles
 * for each test and dependencies() passes them to the widget, so a test changes m_players->script,
 * m_script or m_audio before it calls make(). A non-empty address loads a ready track, with the
 * question's explanation as captions; an empty one makes the widget ask for a script, then for
 * speech, and play the decoded bytes. Answers arrive through the event loop, so the tests wait for
 * a view, known by its page's object name, before checking details.
 */
#include "core/clock.h"
#include "core/localization.h"
#include "core/ui/app_style.h"
#include "core/ui/result_latch.h"
#include "exam/exam_test_util.h"
#include "support/fake_audio_player.h"
#include "support/log_capture.h"
#include "support/test_main.h"
#include "widgets/exam/ai_video_generator_widget.h"

#include <QAbstractButton>
#include <QDialog>
#include <QDir>
#include <QLabel>
#include <QProgressBar>
#include <QPushButton>
#include <QScopeGuard>
#include <QSlider>
#include <QStackedWidget>
#include <QTemporaryDir>
#include <QTest>
#include <QToolButton>
#include <QVariantAnimation>
#include <QVBoxLayout>

using namespace ExamTest;
using namespace std::chrono_literals;

namespace {

using Text = std::optional<QString>;

// Nine commas and a closing full stop split this into exactly ten captions, which gives round
// numbers: over a 100 s track each one lasts 10 s.
const QString kTenCaptions = QString::fromUtf8("第一句話，第二句話，第三句話，第四句話，第五句話，"
                                               "第六句話，第七句話，第八句話，第九句話，第十句話。");

// The four options have indexes 0 to 3, which answerMarks() relies on. The explanation is what the
// presenter splits into captions when it is given a track address.
Question presenterQuestion(Json correct = Json(1), const QString &explanation = kTenCaptions)
{
    Question q = choiceQuestion(QuestionType::SINGLE_CHOICE,
                                {QStringLiteral("Hub"), QStringLiteral("Switch"), QStringLiteral("Router"),
                                 QStringLiteral("Bridge")},
                                std::move(correct), 7);
    q.explanation = explanation;
    return q;
}

// Views are told apart by the object name of the stacked widget's current page.
QString shownView(AiVideoGeneratorWidget *presenter)
{
    return presenter->findChild<QStackedWidget *>()->currentWidget()->objectName();
}

QString labelText(AiVideoGeneratorWidget *presenter, const char *name)
{
    auto *label = presenter->findChild<QLabel *>(QString::fromLatin1(name));
    return label ? label->text() : QStringLiteral("<none>");
}

} // namespace

// The narrated presenter on a fake player and a fake generation client, on manual time.
class AiVideoPresenterTest : public QObject {
    Q_OBJECT

    std::shared_ptr<FakeAudioPlayerFactory> m_players;
    // Presenters hold this clock as a plain pointer, for both timers and time, so it has to
    // outlive them; cleanup() keeps that order.
    std::unique_ptr<ManualClock> m_time;
    std::unique_ptr<LogCapture> m_log;
    std::unique_ptr<QWidget> m_host;
    // An empty optional stands for a service that gave no answer, which is distinct from an answer
    // holding an empty string.
    Text m_script;
    Text m_audio;
    int m_scriptCalls = 0;
    int m_speechCalls = 0;
    // Empty except where a test needs the temporary folder to fail.
    QString m_temporaryTemplate;

    AiVideoGeneratorWidget::Dependencies dependencies()
    {
        AiVideoGeneratorWidget::Dependencies deps;
        deps.players = m_players;
        deps.timers = m_time.get();
        deps.clock = m_time.get();
        deps.temporaryTemplate = m_temporaryTemplate;
        // The answer is read from the member when the call runs, not when the presenter is built,
        // so a test can change m_script or m_audio between a failure and its retry.
        deps.script = [this](Question) -> QCoro::Task<Text> {
            ++m_scriptCalls;
            co_return m_script;
        };
        deps.speech = [this](QString) -> QCoro::Task<Text> {
            ++m_speechCalls;
            co_return m_audio;
        };
        return deps;
    }

    // The presenter belongs to m_host unless a test deletes it first. The closes counter is
    // optional, but when given it must outlive the presenter, whose callback writes to it.
    AiVideoGeneratorWidget *make(const Question &question, const QString &address, int *closes = nullptr)
    {
        auto *presenter = new AiVideoGeneratorWidget(
            question,
            [closes] {
                if (closes)
                    ++*closes;
            },
            address, dependencies(), m_host.get());
        presenter->resize(1280, 800);
        presenter->show();
        return presenter;
    }

    // A presenter playing a 100 s track of the ten captions.
    AiVideoGeneratorWidget *playing(const Question &question = presenterQuestion())
    {
        AiVideoGeneratorWidget *presenter = make(question, QStringLiteral("https://media.example/a.mp3"));
        // Fake opens answer within the same turn of the event loop.
        (void)QTest::qWaitFor([presenter] { return shownView(presenter) == QLatin1String("presenter_player"); });
        return presenter;
    }

    // The cast holds because every presenter here gets its player from the fake factory.
    FakeAudioPlayer *player(AiVideoGeneratorWidget *presenter)
    {
        return static_cast<FakeAudioPlayer *>(presenter->audioPlayer());
    }

private Q_SLOTS:
    void init()
    {
        // Several tests compare English texts such as "Pause", so the locale is fixed before each
        // one.
        Localization::instance().setLocale(QStringLiteral("en"));
        m_players = std::make_shared<FakeAudioPlayerFactory>();
        m_time = std::make_unique<ManualClock>();
        m_log = std::make_unique<LogCapture>();
        m_host = std::make_unique<QWidget>();
        // Carries bold, code, heading and italic marks so that the cleaning step has something to
        // remove; generationPlaysFromAPrivateFile() checks the result.
        m_script = QStringLiteral("**Step one.** Look at the `port`.\nThen # the _layer_ answers");
        // The speech service answers in base64, so the bytes the player should receive are
        // "ID3-fake-mp3".
        m_audio = QString::fromLatin1(QByteArray("ID3-fake-mp3").toBase64());
        m_scriptCalls = m_speechCalls = 0;
        m_temporaryTemplate.clear();
    }
    void cleanup()
    {
        // Deleting the host deletes the presenters still parented to it, and that has to happen
        // while the clock, log and players they use still exist.
        m_host.reset();
        m_log.reset();
        m_time.reset();
        m_players.reset();
    }

    void captionSplit_data()
    {
        QTest::addColumn<QString>("text");
        QTest::addColumn<bool>("script");
        QTest::addColumn<QStringList>("captions");
        const QString ready = AiVideoGeneratorWidget::readyCaption;
        QTest::newRow("empty") << "" << false << QStringList{ready};
        // After trimming, each piece is empty or one character long, so nothing is left and the
        // ready caption stands in.
        QTest::newRow("blank and short pieces") << QString::fromUtf8(" 。a，\n；") << false << QStringList{ready};
        QTest::newRow("no separator") << "One long explanation without stops" << false
                                      << QStringList{"One long explanation without stops"};
        // Seven different separators, the ASCII semicolon and the line break among them, give
        // eight captions.
        QTest::newRow("every separator") << QString::fromUtf8("甲乙，丙丁。戊己！庚辛？壬癸\n子丑；寅卯;辰巳") << false
                                         << QString::fromUtf8("甲乙|丙丁|戊己|庚辛|壬癸|子丑|寅卯|辰巳").split(u'|');
        QTest::newRow("one-character pieces dropped, trimmed") << QString::fromUtf8("  好 ，  很好  ") << false
                                                               << QStringList{QString::fromUtf8("很好")};
        // The same kind of text as in the script case below, but with the flag off an ASCII full
        // stop does not split.
        QTest::newRow("explanation keeps full stops") << "Layer 4. Ports live there." << false
                                                      << QStringList{"Layer 4. Ports live there."};
        // White space must follow the full stop, so "3.5" stays in one piece while "Layer 4." ends
        // a caption.
        QTest::newRow("script splits after a full stop and white space")
            << "Layer 4. Ports live there.\nVersion 3.5 too" << true
            << QStringList{"Layer 4.", "Ports live there.", "Version 3.5 too"};
    }
    void captionSplit()
    {
        QFETCH(QString, text);
        QFETCH(bool, script);
        QFETCH(QStringList, captions);
        QCOMPARE(AiVideoGeneratorWidget::splitCaptions(text, script), captions);
        // The widget applies the non-script split to a question's explanation as soon as it is
        // built, so the captions are checked without waiting for the track to open. The script
        // split is covered by the generation test.
        if (!script) {
            AiVideoGeneratorWidget *presenter = make(presenterQuestion(Json(1), text), QStringLiteral("https://m.example/a.mp3"));
            QCOMPARE(presenter->_sentences, captions);
            QCOMPARE(presenter->_activeCaptionIndex, 0);
        }
    }

    // Ten captions over 100 s take 10 s each; before the length is known the first stays.
    void captionTiming_data()
    {
        QTest::addColumn<qint64>("position");
        QTest::addColumn<int>("index");
        QTest::newRow("start") << qint64(0) << 0;
        QTest::newRow("9.999 s") << qint64(9'999) << 0;
        // A boundary belongs to the later caption: 10,000 × 10 / 100,000 is exactly 1, while 9,999
        // still rounds down to 0.
        QTest::newRow("10.000 s") << qint64(10'000) << 1;
        QTest::newRow("55 s") << qint64(55'000) << 5;
        // Here the same sum gives 10, one past the last index, so the result has to be held at 9;
        // the next case does the same for a position beyond the track.
        QTest::newRow("end") << qint64(100'000) << 9;
        QTest::newRow("past the end") << qint64(120'000) << 9;
    }
    void captionTiming()
    {
        QFETCH(qint64, position);
        QFETCH(int, index);
        // The track opens with its length unknown, so the first half of the test sees the
        // presenter before any duration has arrived.
        m_players->script.length = 0;
        AiVideoGeneratorWidget *presenter = playing();
        QCOMPARE(shownView(presenter), QStringLiteral("presenter_player"));
        FakeAudioPlayer *fake = player(presenter);
        QCOMPARE(presenter->_sentences.size(), 10);
        fake->moveTo(position);
        QCOMPARE(presenter->_activeCaptionIndex, 0);
        // With no length to go by, the slider falls back to a range of 15 seconds.
        QCOMPARE(presenter->sliderMaximum(), 15);
        QCOMPARE(presenter->findChild<QSlider *>(QStringLiteral("presenter_slider"))->maximum(), 15);

        // The length arrives late, as its own signal, and the position is sent again so that
        // caption and slider are worked out against it.
        Q_EMIT fake->durationChanged(100'000);
        fake->moveTo(position);
        QCOMPARE(presenter->_activeCaptionIndex, index);
        QCOMPARE(presenter->sliderMaximum(), 100);
        QCOMPARE(labelText(presenter, "caption_current"), presenter->_sentences.at(index));
        // The host window is never shown, so isVisible() would be false for every child;
        // isVisibleTo() asks only about the states below the presenter. The first caption has no
        // previous one and the last has no next.
        QCOMPARE(presenter->findChild<QLabel *>(QStringLiteral("caption_previous"))->isVisibleTo(presenter), index > 0);
        QCOMPARE(presenter->findChild<QLabel *>(QStringLiteral("caption_next"))->isVisibleTo(presenter), index < 9);
        // The slider counts whole seconds and stops at the track's end: 9,999 ms shows 9, and
        // 120,000 ms shows 100.
        QCOMPARE(presenter->findChild<QSlider *>(QStringLiteral("presenter_slider"))->value(), int(std::min<qint64>(position, 100'000) / 1000));
        QCOMPARE(labelText(presenter, "presenter_duration"), QStringLiteral("01:40"));
    }

    void seekButtons_data()
    {
        QTest::addColumn<qint64>("position");
        QTest::addColumn<QString>("button");
        QTest::addColumn<qint64>("target");
        // The buttons move by 5 s and stay within the track: 3,000 − 5,000 would be negative and
        // becomes 0, and 97,000 + 5,000 would pass the end and becomes 100,000.
        QTest::newRow("back near the start") << qint64(3'000) << "seek_back" << qint64(0);
        QTest::newRow("back") << qint64(50'000) << "seek_back" << qint64(45'000);
        QTest::newRow("forward near the end") << qint64(97'000) << "seek_forward" << qint64(100'000);
        QTest::newRow("forward") << qint64(50'000) << "seek_forward" << qint64(55'000);
    }
    void seekButtons()
    {
        QFETCH(qint64, position);
        QFETCH(QString, button);
        QFETCH(qint64, target);
        AiVideoGeneratorWidget *presenter = playing();
        QCOMPARE(shownView(presenter), QStringLiteral("presenter_player"));
        FakeAudioPlayer *fake = player(presenter);
        fake->moveTo(position);
        click(presenter->findChild<QToolButton *>(button));
        QCOMPARE(fake->seeks.last(), target);
        // The presenter's own position has to follow the seek as well as the request sent to the
        // player.
        QCOMPARE(presenter->_position, target);
    }

    // The slider seeks to the chosen whole second; the play button pauses and plays, and
    // the visualiser runs only while the track plays.
    void playerControls()
    {
        AiVideoGeneratorWidget *presenter = playing();
        QCOMPARE(shownView(presenter), QStringLiteral("presenter_player"));
        FakeAudioPlayer *fake = player(presenter);
        // One play before any click: opening a track also starts it.
        QCOMPARE(fake->plays, 1);
        QVERIFY(presenter->_isPlaying);
        QVariantAnimation *visualizer = presenter->visualizer();
        QCOMPARE(visualizer->duration(), 1500);
        // A loop count of -1 makes a Qt animation repeat until it is stopped.
        QCOMPARE(visualizer->loopCount(), -1);
        QCOMPARE(visualizer->state(), QAbstractAnimation::Running);

        auto *slider = presenter->findChild<QSlider *>(QStringLiteral("presenter_slider"));
        // Drops earlier seeks so that the list compared next holds just the slider's.
        fake->seeks.clear();
        slider->setValue(42);
        QCOMPARE(fake->seeks, QList<qint64>{42'000});
        // 42 s falls in the fifth 10 s slot, which is index 4.
        QCOMPARE(presenter->_activeCaptionIndex, 4);

        auto *play = presenter->findChild<QToolButton *>(QStringLiteral("play_pause"));
        // The button is named after what a click would do, so it reads "Pause" while the track
        // plays.
        QCOMPARE(play->accessibleName(), QStringLiteral("Pause"));
        click(play);
        QCOMPARE(fake->pauses, 1);
        QVERIFY(!presenter->_isPlaying);
        QCOMPARE(visualizer->state(), QAbstractAnimation::Stopped);
        QCOMPARE(play->accessibleName(), QStringLiteral("Play"));
        click(play);
        QCOMPARE(fake->plays, 2);
        QCOMPARE(visualizer->state(), QAbstractAnimation::Running);
    }

    void answerMarks_data()
    {
        QTest::addColumn<QString>("answer");
        QTest::addColumn<QList<int>>("marked");
        // These strings are JSON text that answerMarks() parses, so the inner quotes matter: "AC"
        // in quotes is a string, while the bare 2 further down is a number.
        QTest::newRow("letters AC") << R"("AC")" << QList<int>{0, 2};
        QTest::newRow("lower-case letters") << R"("bd")" << QList<int>{1, 3};
        // Digits are zero-based indexes, so 2 marks the third option, just as the letter C would.
        QTest::newRow("number text 2") << R"("2")" << QList<int>{2};
        QTest::newRow("number 2") << "2" << QList<int>{2};
        QTest::newRow("list [1]") << "[1]" << QList<int>{1};
        QTest::newRow("list [\"1\"]") << R"(["1"])" << QList<int>{1};
        QTest::newRow("map") << R"({"t1": "o1"})" << QList<int>{};
        QTest::newRow("absent") << "null" << QList<int>{};
        // Read as every other view reads the stored answer.
        QTest::newRow("list as JSON text") << R"("[1,3]")" << QList<int>{1, 3};
        QTest::newRow("an option's own text") << R"("Bridge")" << QList<int>{3};
        // An integer 2 marks an option, but the real 2.0 does not, although the two are equal in
        // value.
        QTest::newRow("a real names no option") << "2.0" << QList<int>{};
    }
    void answerMarks()
    {
        QFETCH(QString, answer);
        QFETCH(QList<int>, marked);
        const Question question = presenterQuestion(parseJson(answer.toUtf8()));
        AiVideoGeneratorWidget *presenter = playing(question);
        QList<int> shown;
        const auto rows = presenter->findChildren<QWidget *>(QStringLiteral("presenter_option"));
        // All four options are listed whether marked or not, so a row's place in the list can
        // serve as its option index.
        QCOMPARE(rows.size(), 4);
        for (int i = 0; i < rows.size(); ++i) {
            if (rows.at(i)->property("correct").toBool())
                shown << i;
        }
        QCOMPARE(shown, marked);
    }

    void formatDuration_data()
    {
        QTest::addColumn<qint64>("ms");
        QTest::addColumn<QString>("text");
        QTest::newRow("zero") << qint64(0) << "00:00";
        // Part seconds are cut off, not rounded: 59,999 ms stays at 00:59.
        QTest::newRow("just under a minute") << qint64(59'999) << "00:59";
        QTest::newRow("65 s") << qint64(65'000) << "01:05";
        // 3,661 s is 1 h 1 min 1 s; the hour is dropped and the minutes start again from 0, which
        // leaves 01:01.
        QTest::newRow("hours are not shown") << qint64(3'661'000) << "01:01";
    }
    void formatDuration()
    {
        QFETCH(qint64, ms);
        QFETCH(QString, text);
        QCOMPARE(AiVideoGeneratorWidget::_formatDuration(ms), text);
    }

    // Generation: the script cleaned into captions, its speech written to a private file
    // that the player opens; the folder goes when the presenter closes.
    void generationPlaysFromAPrivateFile()
    {
        int closes = 0;
        AiVideoGeneratorWidget *presenter = make(presenterQuestion(), QString(), &closes);
        QTRY_COMPARE(shownView(presenter), QStringLiteral("presenter_player"));
        QCOMPARE(m_scriptCalls, 1);
        QCOMPARE(m_speechCalls, 1);
        // The line break splits as well as the full stops. Removing the "#" leaves the spaces on
        // both sides of it, hence the double space in the last caption.
        QCOMPARE(presenter->_sentences, (QStringList{"Step one.", "Look at the port.", "Then  the layer answers"}));
        QCOMPARE(presenter->_audioBytes, QByteArray("ID3-fake-mp3"));
        QCOMPARE(presenter->_statusText, QString::fromUtf8("語音生成成功，開始播放"));
        QCOMPARE(presenter->_progress, 1.0);
        FakeAudioPlayer *fake = player(presenter);
        QCOMPARE(fake->opened.size(), 1);
        QVERIFY(fake->fileExistedAtOpen);
        const QString file = fake->opened.first().toLocalFile();
        // The name carries the clock's time in it, and the manual clock has not moved from its
        // start.
        QCOMPARE(QFileInfo(file).fileName(), QStringLiteral("temp_explanation_%1.mp3").arg(ManualClock::DefaultStart));
        QVERIFY(presenter->temporaryFolder());
        QCOMPARE(QFileInfo(file).absolutePath(), QDir(presenter->temporaryFolder()->path()).absolutePath());
        QFile bytes(file);
        QVERIFY(bytes.open(QIODevice::ReadOnly));
        QCOMPARE(bytes.readAll(), QByteArray("ID3-fake-mp3"));
        // Some platforms refuse to delete a file that is still open, which would spoil the removal
        // check below.
        bytes.close();
        // The in-memory route stays unused when the file could be written.
        QVERIFY(fake->openedBytes.isEmpty());

        click(presenter->findChild<QToolButton *>(QStringLiteral("close")));
        QCOMPARE(closes, 1);
        // The close button runs the callback, which here only counts, so the test deletes the
        // presenter itself; the file and its folder have to go with it.
        delete presenter;
        QVERIFY(!QFile::exists(file));
        QVERIFY(!QFileInfo::exists(QFileInfo(file).absolutePath()));
    }

    // A folder that cannot be made: the bytes open from memory.
    void failingWriteUsesTheBuffer()
    {
        // The parent folder does not exist, and a temporary folder is created without making its
        // parents, so creation fails.
        m_temporaryTemplate = QStringLiteral("/nonexistent-simtrial-parent/narration-XXXXXX");
        AiVideoGeneratorWidget *presenter = make(presenterQuestion(), QString());
        QTRY_COMPARE(shownView(presenter), QStringLiteral("presenter_player"));
        FakeAudioPlayer *fake = player(presenter);
        QVERIFY(fake->opened.isEmpty());
        QCOMPARE(fake->openedBytes, QList<QByteArray>{QByteArray("ID3-fake-mp3")});
        QCOMPARE(fake->lastMimeType, QStringLiteral("audio/mpeg"));
        QVERIFY(m_log->contains(QStringLiteral("⚠️ [Presenter] File write fallback failed")));
        // The failed write is only logged; playback still starts, and only once.
        QCOMPARE(fake->plays, 1);
    }

    void generationErrors_data()
    {
        QTest::addColumn<Text>("script");
        QTest::addColumn<Text>("audio");
        QTest::addColumn<int>("sourceAnswer");
        QTest::addColumn<int>("bytesAnswer");
        QTest::addColumn<QString>("error");
        QTest::addColumn<int>("speechCalls");
        const Text speech = QString::fromLatin1(QByteArray("mp3").toBase64());
        QTest::newRow("no script") << Text() << speech << 0 << 0 << QString::fromUtf8("無法生成旁白腳本") << 0;
        // Once the marks are stripped nothing remains, which counts as no script: the message is
        // the same as for a missing one, and speech is not requested.
        QTest::newRow("only marks") << Text(QStringLiteral(" **##__`` ")) << speech << 0 << 0
                                    << QString::fromUtf8("無法生成旁白腳本") << 0;
        QTest::newRow("no audio") << Text(QStringLiteral("Say it.")) << Text() << 0 << 0
                                  << QString::fromUtf8("無法生成旁白音訊") << 1;
        // An answer holding an empty string fails in the same way as no answer at all.
        QTest::newRow("empty audio") << Text(QStringLiteral("Say it.")) << Text(QString()) << 0 << 0
                                     << QString::fromUtf8("無法生成旁白音訊") << 1;
        // The file is tried first and the bytes in memory after it, so the error shown comes from
        // the second attempt.
        QTest::newRow("file and memory refused") << Text(QStringLiteral("Say it.")) << speech
                                                 << int(FakeAudioPlayer::Answer::Fail)
                                                 << int(FakeAudioPlayer::Answer::Fail)
                                                 << QStringLiteral("cannot open the track: memory") << 1;
    }
    void generationErrors()
    {
        QFETCH(Text, script);
        QFETCH(Text, audio);
        QFETCH(int, sourceAnswer);
        QFETCH(int, bytesAnswer);
        QFETCH(QString, error);
        QFETCH(int, speechCalls);
        m_script = script;
        m_audio = audio;
        m_players->script.sources = FakeAudioPlayer::Answer(sourceAnswer);
        m_players->script.bytes = FakeAudioPlayer::Answer(bytesAnswer);
        AiVideoGeneratorWidget *presenter = make(presenterQuestion(), QString());
        QTRY_COMPARE(shownView(presenter), QStringLiteral("presenter_error"));
        QCOMPARE(m_speechCalls, speechCalls);
        // The panel and the status line wrap the same error in different words: the panel puts it
        // in parentheses after the advice, the status appends it to a short prefix.
        QCOMPARE(*presenter->_errorMessage,
                 QString::fromUtf8("解說生成失敗，請確認 API 金鑰有效性或網路連線。 (") + error + QLatin1Char(')'));
        QCOMPARE(presenter->_statusText, QString::fromUtf8("解說生成失敗: ") + error);
        QCOMPARE(labelText(presenter, "presenter_error_message"), *presenter->_errorMessage);
        QVERIFY(m_log->contains(QStringLiteral("❌ [Presenter] Explanation generation failed: ") + error));

        // Retry asks again; this time everything works.
        m_script = QStringLiteral("Say it.");
        m_audio = QString::fromLatin1(QByteArray("mp3").toBase64());
        // The player already exists, so its own script is reset; m_players->script was read when
        // the player was made.
        m_players->latest()->script() = FakeAudioPlayer::Script{};
        click(presenter->findChild<QPushButton *>(QStringLiteral("retry")));
        QTRY_COMPARE(shownView(presenter), QStringLiteral("presenter_player"));
        // A successful retry also clears the message left by the failed run.
        QVERIFY(!presenter->_errorMessage);
    }

    // A track that never answers fails after 15 s with the address's token removed;
    // "重新載入" loads it again.
    void silentLoadFailsAt15Seconds()
    {
        m_players->script.sources = FakeAudioPlayer::Answer::Silent;
        const QString address = QStringLiteral("https://store.example/v/a.mp3?token=SECRET123");
        AiVideoGeneratorWidget *presenter = make(presenterQuestion(), address);
        QCOMPARE(shownView(presenter), QStringLiteral("presenter_loading"));
        QCOMPARE(presenter->_statusText, QString::fromUtf8("正在載入語音音軌..."));
        QCOMPARE(presenter->findChild<QProgressBar *>(QStringLiteral("presenter_progress"))->value(), 50);
        // Stops 1 ms short of the limit. The short wait that follows lets the event loop deliver
        // anything pending, so the loading view afterwards shows that the limit had not yet been
        // reached.
        m_time->advance(14'999ms);
        QTest::qWait(10);
        QCOMPARE(shownView(presenter), QStringLiteral("presenter_loading"));
        m_time->advance(1ms);
        QTRY_COMPARE(shownView(presenter), QStringLiteral("presenter_error"));
        QVERIFY(presenter->_errorMessage->startsWith(QString::fromUtf8("載入失敗，請確認網路連線或該題目已生成影音。 (")));
        QVERIFY(m_log->contains(QStringLiteral("❌ [Presenter] Failed to load preloaded audio URL: ")));

        // A refusal that names the address shows and logs it without the token.
        FakeAudioPlayer *fake = player(presenter);
        fake->script().sources = FakeAudioPlayer::Answer::Fail;
        click(presenter->findChild<QPushButton *>(QStringLiteral("retry")));
        // The first failure already left an error, so the wait looks for the new refusal's own
        // wording and not just for the error view.
        QTRY_VERIFY(presenter->_errorMessage && presenter->_errorMessage->contains(QStringLiteral("cannot open")));
        QVERIFY(!presenter->_errorMessage->contains(QStringLiteral("SECRET123")));
        QVERIFY(!presenter->_statusText.contains(QStringLiteral("SECRET123")));
        // Searches every line captured so far, so it covers the timeout's log entry as well as the
        // refusal's.
        QVERIFY(!m_log->lines().join(u'\n').contains(QStringLiteral("SECRET123")));

        fake->script().sources = FakeAudioPlayer::Answer::Open;
        click(presenter->findChild<QPushButton *>(QStringLiteral("retry")));
        QTRY_COMPARE(shownView(presenter), QStringLiteral("presenter_player"));
        // The silent, the refused and the successful attempt are all recorded on one player, so a
        // retry reuses it.
        QCOMPARE(fake->opened.size(), 3);
        // The token is removed only from what is shown and logged; the player still gets the full
        // address.
        QCOMPARE(fake->opened.last(), QUrl(address));
        QCOMPARE(presenter->_statusText, QString::fromUtf8("載入完成，開始播放"));
    }

    // Closing while a track loads releases the player; the late failure touches nothing.
    void closingWhileLoading()
    {
        m_players->script.sources = FakeAudioPlayer::Answer::Silent;
        int closes = 0;
        AiVideoGeneratorWidget *presenter = make(presenterQuestion(), QStringLiteral("https://m.example/a.mp3"), &closes);
        // A QPointer turns null when its object is destroyed, which shows below that the player
        // went together with the presenter.
        QPointer<FakeAudioPlayer> fake = player(presenter);
        click(presenter->findChild<QPushButton *>(QStringLiteral("cancel")));
        QCOMPARE(closes, 1);
        delete presenter;
        QVERIFY(!fake);
        // The pending load ends after the widget is gone, with "released" as its error, so this
        // path may use only what outlives the presenter.
        QTRY_VERIFY(m_log->contains(QStringLiteral("❌ [Presenter] Failed to load preloaded audio URL: released")));
        // Goes past the 15 s limit to let a leftover timeout fire. No comparison follows: a
        // callback that touched the deleted presenter would show up as a crash.
        m_time->advance(20s);
        QTest::qWait(10);
    }

    // Closing while the script is being written: the run ends through its failure path
    // without asking for speech.
    void closingWhileGenerating()
    {
        // Holds the script request open until the test fires it. The coroutine refers to this
        // local, so the test has to see the run end before it returns.
        ResultLatch gate;
        AiVideoGeneratorWidget::Dependencies deps = dependencies();
        deps.script = [&gate](Question) -> QCoro::Task<Text> {
            co_await gate.wait();
            co_return QStringLiteral("Late script.");
        };
        // Built directly instead of through make(), which would use the standard dependencies
        // without the gate. The close callback is left empty.
        auto *presenter = new AiVideoGeneratorWidget(presenterQuestion(), {}, QString(), deps, m_host.get());
        QCOMPARE(shownView(presenter), QStringLiteral("presenter_loading"));
        // Generation runs inside the constructor up to its first wait, so status and progress can
        // be checked without turning the event loop.
        QCOMPARE(presenter->_statusText, QString::fromUtf8("正在利用 AI 產生影音旁白腳本 (維持至少3分鐘)..."));
        QCOMPARE(presenter->_progress, 0.3);
        // The order matters: the presenter is deleted first, so the script's answer arrives for a
        // widget that no longer exists.
        delete presenter;
        gate.fire();
        QTRY_VERIFY(m_log->contains(QStringLiteral("❌ [Presenter] Explanation generation failed: The presenter was closed")));
        QCOMPARE(m_speechCalls, 0);
    }

    // The bundled texts, and a language change followed at once.
    void texts()
    {
        Localization bundled;
        bundled.load();
        for (const QString &locale : Localization::supportedLocales())
            QVERIFY2(bundled.keys(locale).contains(QStringLiteral("ai_tutor_explanation")), qPrintable(locale));
        bundled.setLocale(QStringLiteral("en"));
        Localization::setInstance(&bundled);
        // A failed comparison returns early, so a guard withdraws the pointer to the local object.
        // It is declared after bundled and therefore runs before bundled is destroyed.
        const auto restore = qScopeGuard([] { Localization::setInstance(nullptr); });
        AiVideoGeneratorWidget *presenter = playing();
        QCOMPARE(labelText(presenter, "presenter_title"), QStringLiteral("AI Tutor Explanation"));
        QCOMPARE(presenter->findChild<QToolButton *>(QStringLiteral("close"))->accessibleName(), QStringLiteral("Close"));
        // The presenter is already open, and the new texts are compared without turning the event
        // loop, so it has to update them within this call.
        bundled.setLocale(QStringLiteral("zh_TW"));
        QCOMPARE(labelText(presenter, "presenter_title"), QString::fromUtf8("AI 助教講解"));
        QCOMPARE(presenter->findChild<QPushButton *>(QStringLiteral("cancel"))->text(), QString::fromUtf8("取消"));
        QCOMPARE(presenter->findChild<QToolButton *>(QStringLiteral("close"))->accessibleName(), QString::fromUtf8("關閉"));
        // Icon-only buttons have no text, so each button needs either a text or an accessible name
        // for a screen reader.
        for (QAbstractButton *button : presenter->findChildren<QAbstractButton *>())
            QVERIFY2(!button->accessibleName().isEmpty() || !button->text().isEmpty(), qPrintable(button->objectName()));
        QVERIFY(!presenter->findChild<QSlider *>(QStringLiteral("presenter_slider"))->accessibleName().isEmpty());
    }

    // Pictures to look at, only when SIMTRIAL_SCREENSHOTS names a folder.
    void screenshots()
    {
        const QString folder = qEnvironmentVariable("SIMTRIAL_SCREENSHOTS");
        if (folder.isEmpty())
            QSKIP("SIMTRIAL_SCREENSHOTS not set");
        applyAppStyle(*qApp);
        Localization bundled;
        bundled.load();
        Localization::setInstance(&bundled);
        const auto restore = qScopeGuard([] { Localization::setInstance(nullptr); });
        // "BD" marks two options, Switch and Bridge, to match the "Choose two" title.
        Question question = presenterQuestion(Json("BD"));
        question.title = QStringLiteral("Which two devices separate collision domains on every port? (Choose two.)");
        for (const QString &locale : {QStringLiteral("en"), QStringLiteral("zh_TW")}) {
            bundled.setLocale(locale);
            for (const int width : {1280, 420}) {
                for (const QString &state : {QStringLiteral("loading"), QStringLiteral("error"), QStringLiteral("player")}) {
                    // Chosen before the presenter is built, because its player takes the script
                    // when it is made. The silent case stays on the loading view, since nothing
                    // advances the manual clock towards the time limit.
                    m_players->script.sources = state == QLatin1String("loading") ? FakeAudioPlayer::Answer::Silent
                                                : state == QLatin1String("error") ? FakeAudioPlayer::Answer::Fail
                                                                                  : FakeAudioPlayer::Answer::Open;
                    // A new dialog for each picture; the presenter is its child and goes with it
                    // at the end of the pass.
                    QDialog dialog;
                    dialog.setObjectName(QStringLiteral("ai_video_presenter_dialog"));
                    auto *layout = new QVBoxLayout(&dialog);
                    layout->setContentsMargins(0, 0, 0, 0);
                    auto *presenter = new AiVideoGeneratorWidget(
                        question, {}, QStringLiteral("https://store.example/v/a.mp3?token=abc"), dependencies(), &dialog);
                    layout->addWidget(presenter);
                    dialog.resize(width, 800);
                    dialog.show();
                    // Gives the open or the refusal time to arrive, so that the player view is
                    // ready before its position is moved.
                    QTest::qWait(50);
                    if (state == QLatin1String("player"))
                        player(presenter)->moveTo(43'000);
                    QTest::qWait(100);
                    // Two locales, two widths and three states make twelve files, with names such
                    // as presenter_player_zh_TW_420.png.
                    dialog.grab().save(QStringLiteral("%1/presenter_%2_%3_%4.png").arg(folder, state, locale).arg(width));
                }
            }
        }
    }
};

SIMTRIAL_TEST_SUITE(AiVideoPresenterTest);
#include "ai_video_presenter_test.moc"
