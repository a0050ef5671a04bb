#include "voice_session.h"

#include "platform/speech/speech_recognizer.h"
#include "support/console_capture.h"
#include "support/test_main.h"
#include "support/wait_for.h"

#include <QDir>
#include <QFileInfo>
#include <QTemporaryDir>
#include <algorithm>
#include <cmath>
#include <numbers>
#include <vector>
#include <QHash>
#include <QMap>
#include <QProcess>
#include <QTest>

#include <flite/flite.h>

extern "C" {
cst_voice *register_cmu_us_kal16(const char *voxdir);
cst_voice *register_cmu_us_slt(const char *voxdir);
cst_voice *register_cmu_us_rms(const char *voxdir);
cst_voice *register_cmu_us_awb(const char *voxdir);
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

// 16-bit mono samples at 16 kHz after a quarter second of silence. Other rates are
// converted here with a windowed-sinc filter (flite's own converter overlaps its copies).
QByteArray samplesOf(const cst_wave *wave)
{
    constexpr int rate = 16000;
    const int from = wave->sample_rate;
    const qsizetype count = wave->num_samples;
    std::vector<int16_t> out;
    if (from == rate) {
        out.assign(wave->samples, wave->samples + count);
    } else {
        // Cut off below the lower rate's half, 16 zero crossings either side.
        const double cutoff = 0.95 * std::min(1.0, double(rate) / from);
        const double reach = 16 / cutoff;
        out.resize(size_t(count * qint64(rate) / from));
        for (size_t i = 0; i < out.size(); ++i) {
            const double at = double(i) * from / rate;
            double sum = 0;
            for (qsizetype k = qsizetype(std::ceil(at - reach)); k <= qsizetype(std::floor(at + reach)); ++k) {
                if (k < 0 || k >= count)
                    continue;
                const double t = at - double(k);
                const double x = cutoff * t;
                const double sinc = x == 0 ? 1 : std::sin(std::numbers::pi * x) / (std::numbers::pi * x);
                const double window = 0.5 + 0.5 * std::cos(std::numbers::pi * t / reach);
                sum += wave->samples[k] * cutoff * sinc * window;
            }
            out[i] = int16_t(std::clamp(std::lround(sum), -32768L, 32767L));
        }
    }
    QByteArray samples(rate / 4 * 2, '\0');
    samples.append(reinterpret_cast<const char *>(out.data()), qsizetype(out.size()) * 2);
    return samples;
}

// A WAV file another synthesiser wrote, as samples; empty when there is none.
QByteArray samplesOfFile(const QString &path)
{
    cst_wave *wave = new_wave();
    const bool read = QFileInfo::exists(path) && cst_wave_load_riff(wave, QFile::encodeName(path).constData()) == 0
                      && wave->num_channels == 1 && wave->num_samples > 0;
    QByteArray samples = read ? samplesOf(wave) : QByteArray();
    delete_wave(wave);
    return samples;
}

using FliteVoice = cst_voice *(*)(const char *);

// Each phrase as one of flite's voices says it.
QList<QByteArray> fliteSays(FliteVoice registerVoice, const QStringList &phrases)
{
    flite_init();
    cst_voice *voice = registerVoice(nullptr);
    QList<QByteArray> clips;
    for (const QString &phrase : phrases) {
        cst_wave *wave = flite_text_to_wave(phrase.toUtf8().constData(), voice);
        clips << samplesOf(wave);
        delete_wave(wave);
    }
    return clips;
}

// Each phrase as festival says it in one of its voices, all in one run; empty without festival.
QList<QByteArray> festivalSays(const QString &voice, const QStringList &phrases)
{
    QTemporaryDir dir;
    QString script = QStringLiteral("(%1)\n").arg(voice);
    for (qsizetype i = 0; i < phrases.size(); ++i)
        script += QStringLiteral("(utt.save.wave (utt.synth (Utterance Text \"%1\")) \"%2\" 'riff)\n")
                      .arg(phrases[i], dir.filePath(QStringLiteral("%1.wav").arg(i)));
    QProcess festival;
    festival.start(QStringLiteral("festival"), {QStringLiteral("--pipe")});
    if (!festival.waitForStarted(10000))
        return {};
    festival.write(script.toUtf8());
    festival.closeWriteChannel();
    festival.waitForFinished(120000);
    QList<QByteArray> clips;
    for (qsizetype i = 0; i < phrases.size(); ++i)
        clips << samplesOfFile(dir.filePath(QStringLiteral("%1.wav").arg(i)));
    return clips.contains(QByteArray()) ? QList<QByteArray>() : clips;
}

// Each phrase as espeak-ng says it with a voice and a speed; empty without espeak-ng.
QList<QByteArray> espeakSays(const QString &voice, int wordsPerMinute, const QStringList &phrases)
{
    QTemporaryDir dir;
    QList<QByteArray> clips;
    for (const QString &phrase : phrases) {
        const QString path = dir.filePath(QStringLiteral("said.wav"));
        QFile::remove(path);
        QProcess espeak;
        espeak.start(QStringLiteral("espeak-ng"), {QStringLiteral("-v"), voice, QStringLiteral("-s"),
                                                   QString::number(wordsPerMinute), QStringLiteral("-w"), path, phrase});
        if (!espeak.waitForFinished(30000) || espeak.exitCode() != 0)
            return {};
        clips << samplesOfFile(path);
    }
    return clips.contains(QByteArray()) ? QList<QByteArray>() : clips;
}

// What the practice page did with one utterance.
struct Outcome {
    int answer = -1;
    bool explained = false;
    QStringList tutor;
    QString heard;
    bool timedOut = false;
    QString describe() const
    {
        if (timedOut)
            return QStringLiteral("no end of listening");
        if (answer >= 0)
            return QStringLiteral("answer %1").arg(QChar(u'A' + answer));
        if (explained)
            return QStringLiteral("explanation");
        if (!tutor.isEmpty())
            return QStringLiteral("tutor \"%1\"").arg(tutor.join(QLatin1Char('|')));
        return QStringLiteral("nothing");
    }
};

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

    // Speech made here by other synthesisers and voices than any the recogniser was tuned
    // on, played through the real module into the whole practice page, one listening per
    // utterance: a command acts only when heard for sure, so an utterance may do nothing,
    // but never a wrong answer, never an answer or the explanation for a question, and
    // never the tutor for a command or a single word. The right actions per voice are
    // printed at the end; how many is not tested.
    void actsOnlyWhenSure_data()
    {
        QTest::addColumn<QString>("voice");
        QTest::addColumn<int>("phrase");
        QTest::addColumn<bool>("strict");
        // espeak-ng's voices are so unlike what the English model knows that none of their
        // commands is ever heard, and some come out as English sentences ("on sunday", "ah
        // from you") that the recogniser is as sure of as of a question: for them the rules
        // on answers are tested, and what reaches the tutor is only counted.
        const QList<std::pair<QString, bool>> voices = {
            {QStringLiteral("flite slt"), true},        {QStringLiteral("flite rms"), true},
            {QStringLiteral("flite awb"), true},        {QStringLiteral("flite kal16"), true},
            {QStringLiteral("festival kal"), true},     {QStringLiteral("festival ked"), true},
            {QStringLiteral("festival slt"), true},     {QStringLiteral("espeak-ng en-us"), false},
            {QStringLiteral("espeak-ng en-us slow"), false}, {QStringLiteral("espeak-ng en-gb"), false}};
        for (const auto &[voice, strict] : voices)
            for (int i = 0; i < tablePhrases().size(); ++i)
                QTest::addRow("%s: %s", qPrintable(voice), qPrintable(tablePhrases()[i])) << voice << i << strict;
    }
    void actsOnlyWhenSure()
    {
        QFETCH(QString, voice);
        QFETCH(int, phrase);
        QFETCH(bool, strict);
        const QList<QByteArray> &clips = clipsOf(voice);
        if (clips.isEmpty())
            QSKIP("this synthesiser is not installed");
        const QString spoken = tablePhrases()[phrase];
        const Outcome outcome = playToPage(clips[phrase]);
        const QString what = QStringLiteral("\"%1\" heard as \"%2\": %3").arg(spoken, outcome.heard, outcome.describe());
        qInfo().noquote() << what;
        QVERIFY2(!outcome.timedOut, qPrintable(what));

        static const QStringList letters = {QStringLiteral("a"), QStringLiteral("b"), QStringLiteral("c"), QStringLiteral("d")};
        const QStringList words = spoken.split(QLatin1Char(' '));
        const bool command = words.size() <= 2 && letters.contains(words.last())
                             && (words.size() == 1 || words.first() == QLatin1String("option"));
        const bool explain = spoken == QLatin1String("explain");
        Tally &tally = m_tally[voice];
        if (command) {
            const int letter = int(letters.indexOf(words.last()));
            QVERIFY2(outcome.answer < 0 || outcome.answer == letter, qPrintable(what));
            QVERIFY2(!outcome.explained, qPrintable(what));
            tally.commands += 1;
            tally.right += outcome.answer == letter ? 1 : 0;
        } else if (explain) {
            QVERIFY2(outcome.answer < 0, qPrintable(what));
            tally.commands += 1;
            tally.right += outcome.explained ? 1 : 0;
        } else if (words.size() == 1) {
            QVERIFY2(outcome.answer < 0 && !outcome.explained, qPrintable(what));
        } else {
            QVERIFY2(outcome.answer < 0 && !outcome.explained, qPrintable(what));
            tally.questions += 1;
            tally.asked += outcome.tutor.isEmpty() ? 0 : 1;
            if (spoken.contains(QLatin1String("ospf")) && outcome.tutor.join(QString()).contains(QLatin1String("ospf")))
                tally.termHeard += 1;
        }
        if (command || explain || words.size() == 1) {
            tally.misheardToTutor += outcome.tutor.isEmpty() ? 0 : 1;
            if (strict)
                QVERIFY2(outcome.tutor.isEmpty(), qPrintable(what));
        }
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

    void cleanupTestCase()
    {
        // The figures of the table, per voice.
        for (auto it = m_tally.cbegin(); it != m_tally.cend(); ++it)
            qInfo().noquote() << QStringLiteral("%1: %2 of %3 commands done, %4 of %5 questions asked (%6 with \"ospf\" heard), "
                                                "%7 commands or single words sent to the tutor")
                                     .arg(it.key())
                                     .arg(it->right)
                                     .arg(it->commands)
                                     .arg(it->asked)
                                     .arg(it->questions)
                                     .arg(it->termHeard)
                                     .arg(it->misheardToTutor);
        m_recognizer.reset();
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

private:
    struct Tally {
        int commands = 0;
        int right = 0;
        int questions = 0;
        int asked = 0;
        int termHeard = 0;
        int misheardToTutor = 0;
    };

    static const QStringList &tablePhrases()
    {
        static const QStringList phrases = {
            QStringLiteral("option a"), QStringLiteral("option b"), QStringLiteral("option c"), QStringLiteral("option d"),
            QStringLiteral("a"),        QStringLiteral("b"),        QStringLiteral("c"),        QStringLiteral("d"),
            QStringLiteral("explain"),  QStringLiteral("next"),     QStringLiteral("what is ospf"),
            QStringLiteral("what does this option do"), QStringLiteral("which option best describes ospf")};
        return phrases;
    }

    // Every phrase in the voice, made once; the subject's abbreviations spelled, as people
    // say them ("O S P F").
    const QList<QByteArray> &clipsOf(const QString &voice)
    {
        if (!m_clips.contains(voice)) {
            QStringList phrases = tablePhrases();
            phrases.replaceInStrings(QStringLiteral("ospf"), QStringLiteral("O S P F"));
            QList<QByteArray> clips;
            if (voice == QLatin1String("flite slt"))
                clips = fliteSays(register_cmu_us_slt, phrases);
            else if (voice == QLatin1String("flite rms"))
                clips = fliteSays(register_cmu_us_rms, phrases);
            else if (voice == QLatin1String("flite awb"))
                clips = fliteSays(register_cmu_us_awb, phrases);
            else if (voice == QLatin1String("flite kal16"))
                clips = fliteSays(register_cmu_us_kal16, phrases);
            else if (voice == QLatin1String("festival kal"))
                clips = festivalSays(QStringLiteral("voice_kal_diphone"), phrases);
            else if (voice == QLatin1String("festival ked"))
                clips = festivalSays(QStringLiteral("voice_ked_diphone"), phrases);
            else if (voice == QLatin1String("festival slt"))
                clips = festivalSays(QStringLiteral("voice_cmu_us_slt_arctic_hts"), phrases);
            else if (voice == QLatin1String("espeak-ng en-us"))
                clips = espeakSays(QStringLiteral("en-us"), 160, phrases);
            else if (voice == QLatin1String("espeak-ng en-us slow"))
                clips = espeakSays(QStringLiteral("en-us"), 110, phrases);
            else if (voice == QLatin1String("espeak-ng en-gb"))
                clips = espeakSays(QStringLiteral("en-gb"), 130, phrases);
            m_clips.insert(voice, clips);
        }
        return m_clips[voice];
    }

    // The utterance played to the practice page through the one recogniser of the table,
    // whose model loads once; until the listening ends, or the page acted.
    Outcome playToPage(const QByteArray &clip)
    {
        if (!m_recognizer) {
            m_audio = std::make_unique<QTemporaryDir>();
            SpeechInputModule::Options options;
            options.audioFile = m_audio->filePath(QStringLiteral("said.raw"));
            m_recognizer = std::make_shared<SpeechInputModuleRecognizer>(moduleDirectory(), options);
        }
        QFile file(m_audio->filePath(QStringLiteral("said.raw")));
        if (file.open(QIODevice::WriteOnly))
            file.write(clip);
        file.close();
        Outcome outcome;
        VoiceSession session(QStringLiteral("en"), false, m_recognizer);
        // Listening would resume after the confirmation and hear the recording again.
        session.speech->held = {QStringLiteral("Showing explanation")};
        if (!QTest::qWaitFor([&session] { return session.settled() && session.controller().currentQuestion(); }))
            return outcome;
        session.toggle();
        bool listened = false;
        const bool ended = QTest::qWaitFor(
            [&] {
                listened = listened || session.voice().isListening();
                return session.dialog(QStringLiteral("result_comparison")) || session.controller().showAnswer()
                       || session.tutorPanels() > 0 || (listened && !m_recognizer->isListening());
            },
            120000);
        // What the recogniser still reports after the action arrives meanwhile.
        QTest::qWait(50);
        outcome.timedOut = !ended;
        outcome.heard = session.voice().lastWords();
        const Json stored = session.controller().answers().value(QStringLiteral("1"), Json());
        outcome.answer = stored.is_number_integer() ? stored.get<int>() : -1;
        outcome.explained = session.controller().showAnswer();
        outcome.tutor = session.tutorQuestions();
        return outcome;
    }

    std::unique_ptr<QTemporaryDir> m_audio;
    std::shared_ptr<SpeechInputModuleRecognizer> m_recognizer;
    QHash<QString, QList<QByteArray>> m_clips;
    QMap<QString, Tally> m_tally;
};

SIMTRIAL_TEST_SUITE(SpeechInputTest);
#include "speech_input_test.moc"
