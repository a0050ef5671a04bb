#include "voice_session.h"

#include "platform/speech/speech_recognizer.h"
#include "support/console_capture.h"
#include "support/test_main.h"
#include "support/wait_for.h"

#include <QDir>
#include <QFileInfo>
#include <QTemporaryDir>
#include <QTest>

#include <flite/flite.h>

extern "C" {
cst_voice *register_cmu_us_kal16(const char *voxdir);
void unregister_cmu_us_kal16(cst_voice *voice);
}

namespace {

const QString recording = QStringLiteral("/usr/share/pocketsphinx/test/data/goforward.raw");

QString moduleDirectory() { return qEnvironmentVariable("SIMTRIAL_MODULE_DIR"); }

// What one listening session reported, from start to "done".
struct Heard {
    QStringList statuses;
    QStringList partials;
    QString finalWords;
    int finals = 0;
};

Heard listenTo(const QString &audioFile)
{
    Heard heard;
    SpeechInputModule::Options options;
    options.audioFile = audioFile;
    SpeechInputModuleRecognizer recognizer(moduleDirectory(), options);
    const bool available = Test::waitFor(recognizer.initialize(
        [](const QString &) {}, [&heard](const QString &status) { heard.statuses << status; }));
    if (!available)
        return heard;
    Test::waitFor(recognizer.listen(
        [&heard](const SpeechRecognizer::Result &result) {
            if (result.isFinal) {
                heard.finalWords = result.words;
                ++heard.finals;
            } else {
                heard.partials << result.words;
            }
        },
        {}));
    if (!QTest::qWaitFor([&heard] { return heard.statuses.contains(SpeechRecognizer::done); }, 120000))
        heard.statuses << QStringLiteral("timed out");
    return heard;
}

// text as flite's 16 kHz voice says it: 16-bit mono samples after a quarter second of silence.
QByteArray synthesised(const QString &text)
{
    flite_init();
    cst_voice *voice = register_cmu_us_kal16(nullptr);
    cst_wave *wave = flite_text_to_wave(text.toUtf8().constData(), voice);
    if (wave->sample_rate != 16000)
        cst_wave_resample(wave, 16000);
    QByteArray samples(16000 / 4 * 2, '\0');
    samples.append(reinterpret_cast<const char *>(wave->samples), qsizetype(wave->num_samples) * 2);
    delete_wave(wave);
    unregister_cmu_us_kal16(voice);
    return samples;
}

} // namespace

// The pocketsphinx module on recorded audio, fed through the decoding path in place of
// the microphone.
class SpeechInputTest : public QObject {
    Q_OBJECT
private Q_SLOTS:
    void init()
    {
        if (!QFileInfo::exists(QDir(moduleDirectory()).filePath(QString::fromLatin1(SpeechInputModule::fileName))))
            QSKIP("the speech input module is not built here");
        if (!QFileInfo::exists(SpeechInputModule::Options().modelDirectory + QStringLiteral("/en-us.lm.bin")))
            QSKIP("no English speech model (pocketsphinx-en-us)");
    }

    void hearsForward()
    {
        if (!QFileInfo::exists(recording))
            QSKIP("no test recordings (pocketsphinx-testdata)");
        ConsoleCapture console;
        const Heard heard = listenTo(recording);
        QCOMPARE(heard.statuses, (QStringList{"listening", "notListening", "done"}));
        QVERIFY2(heard.finalWords.contains(QLatin1String("forward")), qPrintable(heard.finalWords));
        QCOMPARE(heard.finals, 1);
        QVERIFY(!heard.partials.isEmpty());
        // The recording ends and silence follows: the silence limit ends listening.
        QVERIFY(!console.matching(QStringLiteral("Listening ended (silence)")).isEmpty());
    }

    void silenceEndsListening()
    {
        QTemporaryDir dir;
        const QString path = dir.filePath(QStringLiteral("silence.raw"));
        QFile file(path);
        QVERIFY(file.open(QIODevice::WriteOnly));
        file.write(QByteArray(9 * 16000 * 2, '\0'));
        file.close();
        ConsoleCapture console;
        const Heard heard = listenTo(path);
        QCOMPARE(heard.statuses, (QStringList{"listening", "notListening", "done"}));
        QVERIFY(heard.finalWords.isEmpty());
        QVERIFY(!console.matching(QStringLiteral("Listening ended (silence) after 8.0 s of audio")).isEmpty());
    }

    // The practice page listening through the real recogniser to synthesised speech:
    // its guesses change as the words come ("op", "option", "op should", "option b"),
    // and the final result comes again after the stop. One action, never the tutor.
    void answersSynthesisedSpeech_data()
    {
        QTest::addColumn<QString>("spoken");
        QTest::addColumn<int>("answer");
        QTest::addColumn<bool>("explained");
        QTest::newRow("option b") << "option b" << 1 << false;
        QTest::newRow("explain") << "explain" << -1 << true;
    }
    void answersSynthesisedSpeech()
    {
        QFETCH(QString, spoken);
        QFETCH(int, answer);
        QFETCH(bool, explained);
        QTemporaryDir dir;
        const QString path = dir.filePath(QStringLiteral("spoken.raw"));
        QFile file(path);
        QVERIFY(file.open(QIODevice::WriteOnly));
        file.write(synthesised(spoken));
        file.close();
        SpeechInputModule::Options options;
        options.audioFile = path;
        auto recognizer = std::make_shared<SpeechInputModuleRecognizer>(moduleDirectory(), options);
        VoiceSession session(QStringLiteral("en"), false, recognizer);
        // Listening would resume after the confirmation and hear the recording again.
        session.speech->held = {QStringLiteral("Showing explanation")};
        QTRY_VERIFY(session.settled() && session.controller().currentQuestion());
        session.toggle();
        if (answer >= 0)
            QTRY_VERIFY_WITH_TIMEOUT(session.dialog(QStringLiteral("result_comparison")), 60000);
        else
            QTRY_VERIFY_WITH_TIMEOUT(session.said(QStringLiteral("Showing explanation")) == 1, 60000);
        // The stop's final result has come and gone.
        QTRY_VERIFY_WITH_TIMEOUT(!recognizer->isListening(), 30000);
        QTest::qWait(50);
        QCOMPARE(session.controller().answers().value(QStringLiteral("1"), Json()), answer < 0 ? Json() : Json(answer));
        QCOMPARE(session.controller().showAnswer(), explained);
        QCOMPARE(session.said(QStringLiteral("You selected option B")), answer < 0 ? 0 : 1);
        QCOMPARE(session.said(QStringLiteral("Asking AI Tutor...")), 0);
        QCOMPARE(session.tutorPanels(), 0);
        QCOMPARE(session.spokenWhileListening(), QStringList());
    }

    void missingModuleIsUnavailable()
    {
        ConsoleCapture console;
        QTemporaryDir empty;
        SpeechInputModuleRecognizer recognizer(empty.path());
        QVERIFY(!Test::waitFor(recognizer.initialize({}, {})));
        QVERIFY(!recognizer.isListening());
        QVERIFY(!console.matching(QStringLiteral("⚠️ [SpeechInput] No speech input")).isEmpty());
    }

    void missingModelIsUnavailable()
    {
        ConsoleCapture console;
        QTemporaryDir empty;
        SpeechInputModule::Options options;
        options.modelDirectory = empty.path();
        options.audioFile = recording;
        SpeechInputModuleRecognizer recognizer(moduleDirectory(), options);
        QVERIFY(!Test::waitFor(recognizer.initialize({}, {})));
        QVERIFY(!console.matching(QStringLiteral("no speech model at")).isEmpty());
    }
};

SIMTRIAL_TEST_SUITE(SpeechInputTest);
#include "speech_input_test.moc"
