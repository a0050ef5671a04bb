#include "platform/speech/speech_recognizer.h"
#include "support/console_capture.h"
#include "support/test_main.h"
#include "support/wait_for.h"

#include <QDir>
#include <QFileInfo>
#include <QTemporaryDir>
#include <QTest>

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
