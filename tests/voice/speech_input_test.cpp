#include "voice_session.h"

#include "core/json.h"
#include "platform/speech/mains_hum.h"
#include "platform/speech/speech_recognizer.h"
#include "services/networking_terms.h"
#include "support/console_capture.h"
#include "support/test_main.h"
#include "support/wait_for.h"

#include <QDir>
#include <QFileInfo>
#include <QTemporaryDir>
#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <numbers>
#include <vector>
#include <QHash>
#include <functional>
#include <QMap>
#include <QProcess>
#include <QRegularExpression>
#include <QTest>

#include <flite/flite.h>

extern "C" {
cst_voice *register_cmu_us_kal(const char *voxdir);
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
    // Partial results the speaker paused after, with the recogniser's verdict on them.
    QStringList paused;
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
                if (result.paused)
                    heard.paused << result.words;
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

// Each phrase as one of flite's voices says it, slower by the stretch, around a mean pitch
// in Hz (0: the voice's own).
QList<QByteArray> fliteSays(FliteVoice registerVoice, const QStringList &phrases, double stretch = 1.0, double pitch = 0)
{
    flite_init();
    cst_voice *voice = registerVoice(nullptr);
    QList<QByteArray> clips;
    for (const QString &phrase : phrases) {
        // Pace and pitch go with the utterance: the voice may be the one made earlier. The
        // voices' breath noise comes from rand(): seeded, a phrase sounds the same whatever
        // was said before it in the run.
        std::srand(1);
        cst_utterance *utterance = new_utterance();
        const QByteArray text = phrase.toUtf8();
        utt_set_input_text(utterance, text.constData());
        utt_init(utterance, voice);
        feat_set_float(utterance->features, "duration_stretch", float(stretch));
        if (pitch > 0)
            feat_set_float(utterance->features, "int_f0_target_mean", float(pitch));
        utterance = flite_do_synth(utterance, voice, utt_synth);
        clips << samplesOf(utt_wave(utterance));
        delete_utterance(utterance);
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

// Each clip through sox's effect (a room's reverberation, a pitch shift), without dither,
// so the same on every run; empty without sox.
QList<QByteArray> throughSox(const QList<QByteArray> &clips, const QStringList &effect)
{
    QTemporaryDir dir;
    const QStringList raw = {QStringLiteral("-t"), QStringLiteral("raw"), QStringLiteral("-r"), QStringLiteral("16000"),
                             QStringLiteral("-e"), QStringLiteral("signed"), QStringLiteral("-b"), QStringLiteral("16"),
                             QStringLiteral("-c"), QStringLiteral("1")};
    QList<QByteArray> out;
    for (const QByteArray &clip : clips) {
        const QString in = dir.filePath(QStringLiteral("in.raw"));
        const QString made = dir.filePath(QStringLiteral("out.raw"));
        QFile file(in);
        if (!file.open(QIODevice::WriteOnly) || file.write(clip) != clip.size())
            return {};
        file.close();
        QProcess sox;
        sox.start(QStringLiteral("sox"), QStringList{QStringLiteral("-D")} + raw + QStringList{in} + raw
                                             + QStringList{made} + effect);
        if (!sox.waitForFinished(30000) || sox.exitCode() != 0)
            return {};
        QFile result(made);
        if (!result.open(QIODevice::ReadOnly))
            return {};
        out << result.readAll();
    }
    return out;
}

// The steady noises of a room, each the same on every run: white noise; a mains hum of
// 50 or 60 Hz with its harmonics to 400 Hz and beyond (a transformer's buzz, each
// harmonic weaker as it rises); brown noise, as a fan's or a car's rumble; pink noise.
enum class Noise { White, Hum50, Hum60, Brown, Pink, Babble };

QString noiseName(Noise noise)
{
    switch (noise) {
    case Noise::White:
        return QStringLiteral("white noise");
    case Noise::Hum50:
        return QStringLiteral("a 50 Hz hum");
    case Noise::Hum60:
        return QStringLiteral("a 60 Hz hum");
    case Noise::Brown:
        return QStringLiteral("brown noise");
    case Noise::Pink:
        return QStringLiteral("pink noise");
    case Noise::Babble:
        return QStringLiteral("the babble of three voices");
    }
    return {};
}

// count samples of a mains hum: the fundamental and every harmonic up to 420 Hz, each
// at 1/k of the fundamental, with fixed phases.
std::vector<double> mainsHum(double hertz, qsizetype count)
{
    std::vector<double> hum(size_t(count), 0.0);
    for (int k = 1; k * hertz <= 420; ++k) {
        const double phase = 0.7 * k * k;
        for (qsizetype i = 0; i < count; ++i)
            hum[size_t(i)] += std::sin(2 * std::numbers::pi * k * hertz * double(i) / 16000 + phase) / k;
    }
    return hum;
}

// The active speech level's power (ITU-T P.56, method B) of 16 kHz samples: the mean power
// of the stretches the speech is active in, its pauses left out.
double activePower(const int16_t *samples, qsizetype count)
{
    constexpr double rate = 16000, timeConstant = 0.03, hangover = 0.2, marginDb = 15.9;
    constexpr int thresholds = 15;
    const double g = std::exp(-1 / (rate * timeConstant));
    const auto hold = qint64(hangover * rate);
    std::vector<qint64> active(thresholds, 0), held(thresholds, hold);
    double p = 0, q = 0, sum = 0;
    for (qsizetype i = 0; i < count; ++i) {
        const double x = samples[i];
        sum += x * x;
        p = g * p + (1 - g) * std::abs(x);
        q = g * q + (1 - g) * p;
        for (int j = 0; j < thresholds; ++j) {
            if (q >= std::pow(2.0, j)) {
                ++active[size_t(j)];
                held[size_t(j)] = 0;
            } else if (held[size_t(j)] < hold) {
                ++active[size_t(j)];
                ++held[size_t(j)];
            }
        }
    }
    if (sum <= 0)
        return 0;
    // The level whose distance above its threshold first falls to the margin.
    double previousDiff = 0, previousLevel = 0;
    for (int j = 0; j < thresholds; ++j) {
        if (active[size_t(j)] == 0)
            break;
        const double level = 10 * std::log10(sum / double(active[size_t(j)]));
        const double diff = level - 20 * std::log10(std::pow(2.0, j));
        if (diff <= marginDb) {
            if (j == 0)
                return std::pow(10.0, level / 10);
            const double share = (previousDiff - marginDb) / (previousDiff - diff);
            return std::pow(10.0, (previousLevel + share * (level - previousLevel)) / 10);
        }
        previousDiff = diff;
        previousLevel = level;
    }
    return sum / double(count);
}

// Samples sox makes from nothing (music, noise), the same on every run; empty without sox.
std::vector<int16_t> soxMade(const QStringList &synth)
{
    QTemporaryDir dir;
    const QString made = dir.filePath(QStringLiteral("made.raw"));
    QProcess sox;
    sox.start(QStringLiteral("sox"), QStringList{QStringLiteral("-R"), QStringLiteral("-D"), QStringLiteral("-n"),
                                                 QStringLiteral("-r"), QStringLiteral("16000"), QStringLiteral("-c"),
                                                 QStringLiteral("1"), QStringLiteral("-b"), QStringLiteral("16"),
                                                 QStringLiteral("-e"), QStringLiteral("signed"), QStringLiteral("-t"),
                                                 QStringLiteral("raw"), made}
                                         + synth);
    if (!sox.waitForFinished(30000) || sox.exitCode() != 0)
        return {};
    QFile file(made);
    if (!file.open(QIODevice::ReadOnly))
        return {};
    const QByteArray bytes = file.readAll();
    const auto *samples = reinterpret_cast<const int16_t *>(bytes.constData());
    return std::vector<int16_t>(samples, samples + bytes.size() / 2);
}

// count samples of a noise made by sox (-R: its random source seeded alike on every run);
// empty without sox.
std::vector<double> soxNoise(Noise noise, qsizetype count)
{
    const QString seconds = QString::number(double(count) / 16000 + 0.1, 'f', 2);
    const std::vector<int16_t> made =
        soxMade({QStringLiteral("synth"), seconds,
                 noise == Noise::Brown ? QStringLiteral("brownnoise") : QStringLiteral("pinknoise")});
    if (qsizetype(made.size()) < count)
        return {};
    return std::vector<double>(made.cbegin(), made.cbegin() + count);
}

// Three voices talking at once, none of them to the page: count samples of them.
std::vector<double> babble(qsizetype count)
{
    static const QList<QByteArray> talk = [] {
        const QStringList said = {
            QStringLiteral("We could meet after lunch and go through the figures for the second quarter again."),
            QStringLiteral("My sister moved to the coast last year and she says the weather is much better there."),
            QStringLiteral("Did anybody see where I left the keys to the car, I had them a minute ago.")};
        return QList<QByteArray>{fliteSays(register_cmu_us_rms, {said[0]}).first(),
                                 fliteSays(register_cmu_us_slt, {said[1]}).first(),
                                 fliteSays(register_cmu_us_kal16, {said[2]}, 0.9).first()};
    }();
    std::vector<double> noise(size_t(count), 0.0);
    for (qsizetype v = 0; v < talk.size(); ++v) {
        const auto *samples = reinterpret_cast<const int16_t *>(talk[v].constData());
        const qsizetype length = talk[v].size() / 2;
        // Each voice from its own point, round and round.
        for (qsizetype i = 0; i < count; ++i)
            noise[size_t(i)] += samples[(i + v * length / 3) % length];
    }
    return noise;
}

// A noise under each clip (its lead of silence too) and for a second after it, as a
// room's noise goes on after the words, its power the given dB below the speech's active
// level; empty when the noise cannot be made.
QList<QByteArray> inNoise(const QList<QByteArray> &clips, double belowDb, Noise kind = Noise::White)
{
    QList<QByteArray> out;
    for (QByteArray clip : clips) {
        constexpr qsizetype lead = 16000 / 4;
        constexpr qsizetype after = 16000;
        const qsizetype said = clip.size() / 2;
        clip.append(QByteArray(after * 2, '\0'));
        auto *samples = reinterpret_cast<int16_t *>(clip.data());
        const qsizetype count = clip.size() / 2;
        const double power = activePower(samples + lead, std::max<qsizetype>(0, said - lead));
        std::vector<double> noise(size_t(count), 0.0);
        if (kind == Noise::White) {
            uint32_t state = 12345;
            for (double &value : noise) {
                state = state * 1664525u + 1013904223u;
                value = double(state) / 4294967296.0 * 2 - 1;
            }
        } else if (kind == Noise::Babble) {
            noise = babble(count);
        } else if (kind == Noise::Hum50 || kind == Noise::Hum60) {
            noise = mainsHum(kind == Noise::Hum50 ? 50 : 60, count);
        } else {
            noise = soxNoise(kind, count);
            if (noise.empty())
                return {};
        }
        double noisePower = 0;
        for (const double value : noise)
            noisePower += value * value;
        noisePower /= double(std::max<qsizetype>(1, count));
        const double scale = noisePower > 0 ? std::sqrt(power / std::pow(10.0, belowDb / 10) / noisePower) : 0;
        for (qsizetype i = 0; i < count; ++i)
            samples[i] = int16_t(std::clamp(std::lround(samples[i] + scale * noise[size_t(i)]), -32768L, 32767L));
        out << clip;
    }
    return out;
}

// One way the table's phrases are said: a synthesiser's voice at a pace, in a room.
struct TableVoice {
    QString name;
    // Phrases in, clips out; empty when the synthesiser is not installed.
    std::function<QList<QByteArray>(const QStringList &)> say;
    // What it says; empty: the table's phrases.
    QStringList phrases = {};
};

QList<TableVoice> espeakVoices(const QStringList &voices, const QList<int> &paces)
{
    QList<TableVoice> out;
    for (const QString &voice : voices)
        for (const int pace : paces)
            out.append({QStringLiteral("espeak-ng %1 %2").arg(voice).arg(pace),
                        [voice, pace](const QStringList &phrases) { return espeakSays(voice, pace, phrases); }});
    return out;
}

QList<TableVoice> fliteVoices(const QList<std::pair<QString, FliteVoice>> &voices, const QList<double> &stretches)
{
    QList<TableVoice> out;
    for (const auto &[name, voice] : voices)
        for (const double stretch : stretches)
            out.append({QStringLiteral("flite %1 x%2").arg(name).arg(stretch),
                        [voice, stretch](const QStringList &phrases) { return fliteSays(voice, phrases, stretch); }});
    return out;
}

TableVoice pitched(const QString &name, FliteVoice voice, double stretch, double pitch, const QStringList &phrases)
{
    return {QStringLiteral("flite %1 x%2 at %3 Hz").arg(name).arg(stretch).arg(pitch),
            [voice, stretch, pitch](const QStringList &said) { return fliteSays(voice, said, stretch, pitch); }, phrases};
}

TableVoice festivalVoice(const QString &name, const QString &voice)
{
    return {QStringLiteral("festival ") + name, [voice](const QStringList &phrases) { return festivalSays(voice, phrases); }};
}

TableVoice inRoom(const QString &name, FliteVoice voice, const QStringList &effect)
{
    return {name, [voice, effect](const QStringList &phrases) { return throughSox(fliteSays(voice, phrases), effect); }};
}

// A voice of the table in a room's steady noise, the given dB below the speech.
TableVoice noisy(const TableVoice &voice, Noise noise, double belowDb, const QStringList &phrases)
{
    return {QStringLiteral("%1 in %2 %3 dB down").arg(voice.name, noiseName(noise)).arg(belowDb),
            [say = voice.say, noise, belowDb](const QStringList &said) {
                const QList<QByteArray> clips = say(said);
                return clips.isEmpty() ? clips : inNoise(clips, belowDb, noise);
            },
            phrases};
}

TableVoice noisy(const QString &name, FliteVoice voice, double stretch, const QStringList &phrases)
{
    return noisy(fliteVoices({{name, voice}}, {stretch}).first(), Noise::White, 20, phrases);
}

const QList<std::pair<QString, FliteVoice>> &fliteTableVoices()
{
    static const QList<std::pair<QString, FliteVoice>> voices = {{QStringLiteral("slt"), register_cmu_us_slt},
                                                                 {QStringLiteral("rms"), register_cmu_us_rms},
                                                                 {QStringLiteral("awb"), register_cmu_us_awb},
                                                                 {QStringLiteral("kal16"), register_cmu_us_kal16}};
    return voices;
}

const QStringList &espeakTableVoices()
{
    static const QStringList voices = {QStringLiteral("en-us"), QStringLiteral("en-us+f3"), QStringLiteral("en-us+m3"),
                                       QStringLiteral("en-gb"), QStringLiteral("en-gb-x-gbcwmd")};
    return voices;
}

const TableVoice reverbRoom = inRoom(QStringLiteral("flite slt reverb"), register_cmu_us_slt,
                                     {QStringLiteral("pad"), QStringLiteral("0"), QStringLiteral("0.6"),
                                      QStringLiteral("reverb"), QStringLiteral("60")});
const TableVoice pitchedDown = inRoom(QStringLiteral("flite awb pitched down"), register_cmu_us_awb,
                                      {QStringLiteral("pitch"), QStringLiteral("-300")});

// The table's phrases in the order said; "b" twice in a row: what the first listening
// left must not change the second.
const QStringList &tablePhrases()
{
    static const QStringList phrases = {
        QStringLiteral("option a"), QStringLiteral("option b"), QStringLiteral("option c"), QStringLiteral("option d"),
        QStringLiteral("a"),        QStringLiteral("b"),        QStringLiteral("b"),        QStringLiteral("c"),
        QStringLiteral("d"),        QStringLiteral("explain"),  QStringLiteral("next"),     QStringLiteral("what is ospf"),
        QStringLiteral("what does this option do"), QStringLiteral("which option best describes ospf"),
        QStringLiteral("so what is a bpdu"), QStringLiteral("i want an explanation")};
    return phrases;
}

// A slow, high "option b" was heard as "ah options she", a fast, low "c" as a sure "d",
// and commands in noise as random pairs of words.
const QStringList slowHighPhrases = {QStringLiteral("option b"), QStringLiteral("uh option b"), QStringLiteral("option c"),
                                     QStringLiteral("option d")};
const QStringList fastLowPhrases = {QStringLiteral("c"), QStringLiteral("see"), QStringLiteral("option c"),
                                    QStringLiteral("d")};
const QStringList noisyPhrases = {QStringLiteral("option a"), QStringLiteral("option c"), QStringLiteral("explain")};
// Under a mains hum, commands and words that are none were heard as a question's opening
// ("what should be", "when is", "do you use"); over a fan's rumble, no command acted.
const QStringList humPhrases = {QStringLiteral("option b"), QStringLiteral("previous"), QStringLiteral("repeat"),
                                QStringLiteral("explain"), QStringLiteral("what is ospf")};
const QStringList rumblePhrases = {QStringLiteral("option c"), QStringLiteral("explain"), QStringLiteral("what is ospf")};
// In a room's hum and hiss, the commands said most, a command the page has not, and an
// everyday sentence that names a term ("mm enable subtitles mean" reached the tutor).
const QStringList roomPhrases = {QStringLiteral("explain"), QStringLiteral("option c"), QStringLiteral("c"),
                                 QStringLiteral("option b"), QStringLiteral("previous"), QStringLiteral("enable subtitles"),
                                 QStringLiteral("what is ospf")};
const QStringList roomCommands = {QStringLiteral("explain"), QStringLiteral("option c"), QStringLiteral("c"),
                                  QStringLiteral("option b")};

// Each synthesiser of the table at its usual pace.
QList<TableVoice> usualVoices()
{
    QList<TableVoice> voices = espeakVoices({QStringLiteral("en-us")}, {150});
    voices << fliteVoices(fliteTableVoices(), {1.0});
    voices << festivalVoice(QStringLiteral("kal"), QStringLiteral("voice_kal_diphone"))
           << festivalVoice(QStringLiteral("ked"), QStringLiteral("voice_ked_diphone"))
           << festivalVoice(QStringLiteral("slt"), QStringLiteral("voice_cmu_us_slt_arctic_hts"));
    return voices;
}

// Every voice, pace and room of the table.
QList<TableVoice> everyVoice()
{
    QList<TableVoice> voices = espeakVoices(espeakTableVoices(), {120, 150, 175});
    voices << fliteVoices(fliteTableVoices(), {0.8, 1.0, 1.4});
    voices << festivalVoice(QStringLiteral("kal"), QStringLiteral("voice_kal_diphone"))
           << festivalVoice(QStringLiteral("ked"), QStringLiteral("voice_ked_diphone"))
           << festivalVoice(QStringLiteral("slt"), QStringLiteral("voice_cmu_us_slt_arctic_hts"));
    voices << reverbRoom << pitchedDown;
    voices << pitched(QStringLiteral("slt"), register_cmu_us_slt, 1.7, 230,
                      tablePhrases() + QStringList{QStringLiteral("uh option b")})
           << pitched(QStringLiteral("kal16"), register_cmu_us_kal16, 0.7, 80, tablePhrases() + QStringList{QStringLiteral("see")});
    for (const auto &[name, voice] : fliteTableVoices())
        voices << noisy(name, voice, 1.4, tablePhrases());
    for (const TableVoice &voice : usualVoices())
        voices << TableVoice{voice.name + QStringLiteral(" in quiet"), voice.say, roomPhrases}
               << noisy(voice, Noise::Hum50, 10, humPhrases) << noisy(voice, Noise::Brown, 20, rumblePhrases)
               << noisy(voice, Noise::Hum60, 20, roomPhrases) << noisy(voice, Noise::Hum60, 10, roomPhrases)
               << noisy(voice, Noise::Hum50, 20, roomPhrases) << noisy(voice, Noise::Pink, 15, roomPhrases);
    return voices;
}

// Voices, paces, rooms and noises the rules were never tuned on, and sentences said the
// way people ask: held out, to tell how the rules do on what they have not met.
const QStringList heldOutPhrases = {
    QStringLiteral("option a"), QStringLiteral("option d"), QStringLiteral("b"), QStringLiteral("c"),
    QStringLiteral("explain"), QStringLiteral("previous"), QStringLiteral("repeat"),
    QStringLiteral("okay how does arp work"), QStringLiteral("help me with subnetting"),
    QStringLiteral("i want an explanation"), QStringLiteral("can you repeat the question"),
    QStringLiteral("i think it's c")};

QList<TableVoice> heldOutVoices()
{
    QList<TableVoice> voices = espeakVoices({QStringLiteral("en-us+m1"), QStringLiteral("en-029")}, {150})
                               + espeakVoices({QStringLiteral("en-gb-x-rp"), QStringLiteral("en-gb-scotland+f2")}, {140});
    voices << TableVoice{QStringLiteral("flite kal"), [](const QStringList &said) { return fliteSays(register_cmu_us_kal, said); }};
    voices << inRoom(QStringLiteral("flite rms faster and higher"), register_cmu_us_rms,
                     {QStringLiteral("tempo"), QStringLiteral("1.15"), QStringLiteral("pitch"), QStringLiteral("150")})
           << inRoom(QStringLiteral("flite slt slower"), register_cmu_us_slt, {QStringLiteral("tempo"), QStringLiteral("0.85")})
           << inRoom(QStringLiteral("flite awb in a smaller room"), register_cmu_us_awb,
                     {QStringLiteral("pad"), QStringLiteral("0"), QStringLiteral("0.6"), QStringLiteral("reverb"),
                      QStringLiteral("35"), QStringLiteral("50"), QStringLiteral("40")});
    for (TableVoice &voice : voices)
        voice.phrases = heldOutPhrases;
    voices << noisy(festivalVoice(QStringLiteral("ked"), QStringLiteral("voice_ked_diphone")), Noise::Pink, 15, heldOutPhrases)
           << noisy(fliteVoices({{QStringLiteral("kal16"), register_cmu_us_kal16}}, {1.0}).first(), Noise::Babble, 10,
                    heldOutPhrases)
           << noisy(fliteVoices({{QStringLiteral("awb"), register_cmu_us_awb}}, {1.0}).first(), Noise::Hum60, 15, heldOutPhrases)
           << noisy(voices.first(), Noise::Brown, 15, heldOutPhrases);
    return voices;
}

// The voices that caught faults, for every run: each synthesiser, the slow and the fast
// pace, the room, the pitch and the noise.
QList<TableVoice> checkedVoices()
{
    QList<TableVoice> voices = espeakVoices({QStringLiteral("en-us+f3")}, {150});
    voices << espeakVoices({QStringLiteral("en-gb-x-gbcwmd")}, {175});
    voices << fliteVoices({{QStringLiteral("slt"), register_cmu_us_slt}}, {1.4});
    voices << fliteVoices({{QStringLiteral("awb"), register_cmu_us_awb}}, {0.8});
    // Its "b" in quiet was heard as a sure "d" by both searches.
    voices << TableVoice{fliteVoices({{QStringLiteral("slt"), register_cmu_us_slt}}, {1.0}).first().name,
                         fliteVoices({{QStringLiteral("slt"), register_cmu_us_slt}}, {1.0}).first().say,
                         {QStringLiteral("b")}};
    voices << festivalVoice(QStringLiteral("ked"), QStringLiteral("voice_ked_diphone"));
    voices << reverbRoom << pitchedDown;
    voices << pitched(QStringLiteral("slt"), register_cmu_us_slt, 1.7, 230, slowHighPhrases)
           << pitched(QStringLiteral("kal16"), register_cmu_us_kal16, 0.7, 80, fastLowPhrases)
           << noisy(QStringLiteral("awb"), register_cmu_us_awb, 1.4, noisyPhrases);
    const QStringList hum = {QStringLiteral("option b"), QStringLiteral("previous"), QStringLiteral("repeat"),
                             QStringLiteral("explain")};
    voices << noisy(fliteVoices({{QStringLiteral("awb"), register_cmu_us_awb}}, {1.0}).first(), Noise::Hum50, 10, hum)
           << noisy(fliteVoices({{QStringLiteral("slt"), register_cmu_us_slt}}, {1.0}).first(), Noise::Hum50, 10, hum)
           << noisy(festivalVoice(QStringLiteral("ked"), QStringLiteral("voice_ked_diphone")), Noise::Hum50, 10, hum)
           << noisy(espeakVoices({QStringLiteral("en-us")}, {150}).first(), Noise::Hum50, 10, hum)
           << noisy(fliteVoices({{QStringLiteral("slt"), register_cmu_us_slt}}, {1.0}).first(), Noise::Brown, 20,
                    {QStringLiteral("option c"), QStringLiteral("explain")});
    // Two of the voices above in a 60 Hz hum and in pink noise: the commands act in them
    // as they do in quiet; and the babble under which "explain" was heard as a sentence
    // naming a term.
    for (const TableVoice &voice : {festivalVoice(QStringLiteral("ked"), QStringLiteral("voice_ked_diphone")),
                                    fliteVoices({{QStringLiteral("slt"), register_cmu_us_slt}}, {1.4}).first()})
        voices << noisy(voice, Noise::Hum60, 20, roomCommands) << noisy(voice, Noise::Pink, 15, roomCommands);
    voices << noisy(fliteVoices({{QStringLiteral("awb"), register_cmu_us_awb}}, {1.0}).first(), Noise::Babble, 10,
                    {QStringLiteral("explain"), QStringLiteral("b as in bravo")});
    return voices;
}

// What the practice page did with one utterance.
struct Outcome {
    int answer = -1;
    bool explained = false;
    QStringList tutor;
    QString heard;
    // The card told that what was heard did nothing.
    bool told = false;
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
        return told ? QStringLiteral("nothing, and the card says what works") : QStringLiteral("nothing");
    }
};

} // namespace

// What a stretch of speech comes to, from the two searches' measures.
class HeardStretchTest : public QObject {
    Q_OBJECT
private Q_SLOTS:
    void judgesStretches_data()
    {
        QTest::addColumn<HeardStretch::Measures>("measures");
        QTest::addColumn<QString>("command");
        QTest::addColumn<bool>("sure");
        // A lone letter heard for sure by both searches, and a phrase with one.
        HeardStretch::Measures letter;
        letter.reading = letter.closed = QStringList{QStringLiteral("b")};
        letter.readingCertainty = 0.6;
        letter.certainty = 0.8;
        letter.letterMargin = 0.7;
        letter.coverage = 0.95;
        letter.letterSeconds = 0.35;
        letter.speechSeconds = 0.4;
        HeardStretch::Measures phrase = letter;
        phrase.reading = phrase.closed = QStringList{QStringLiteral("option"), QStringLiteral("b")};
        phrase.speechSeconds = 0.9;
        HeardStretch::Measures question;
        question.reading = question.closed = QStringList{QStringLiteral("what"), QStringLiteral("is"), QStringLiteral("ospf")};
        question.readingCertainty = 0.5;
        question.certainty = 0.8;
        question.coverage = 0.9;
        question.speechSeconds = 1.8;
        const auto with = [](HeardStretch::Measures m, const std::function<void(HeardStretch::Measures &)> &change) {
            change(m);
            return m;
        };
        QTest::newRow("a letter") << letter << "b" << true;
        QTest::newRow("option b") << phrase << "option b" << true;
        QTest::newRow("the searches disagree")
            << with(letter, [](auto &m) { m.closed = QStringList{QStringLiteral("d")}; }) << "" << false;
        QTest::newRow("under the floor") << with(letter, [](auto &m) { m.certainty = 0.5; }) << "" << false;
        QTest::newRow("confidence 0") << with(letter, [](auto &m) { m.certainty = 0; }) << "" << false;
        QTest::newRow("a letter the dictation barely believes")
            << with(letter, [](auto &m) { m.readingCertainty = 0.01; }) << "b" << true;
        QTest::newRow("another letter close behind") << with(letter, [](auto &m) { m.letterMargin = 0.2; }) << "" << false;
        QTest::newRow("a letter no second look hears")
            << with(letter, [](auto &m) { m.letterConfirmed = false; }) << "" << false;
        QTest::newRow("the letter covers a part of the speech")
            << with(letter, [](auto &m) { m.coverage = 0.5; }) << "" << false;
        QTest::newRow("a silence inside the phrase") << with(phrase, [](auto &m) { m.gapInside = true; }) << "" << false;
        QTest::newRow("a letter too short") << with(letter, [](auto &m) { m.letterSeconds = 0.05; }) << "" << false;
        QTest::newRow("a letter as long as a word") << with(letter, [](auto &m) { m.letterSeconds = 1.2; }) << "" << false;
        QTest::newRow("after other words") << with(letter, [](auto &m) { m.afterWords = true; }) << "" << false;
        // A stop's burst hisses briefly; an "s" as long as a "c" starts with is no part of "d".
        QTest::newRow("a letter with a stop's burst") << with(letter, [](auto &m) { m.letterHiss = 0.03; }) << "b" << true;
        const auto hissing = [](const char *said, double hiss) {
            return [said, hiss](HeardStretch::Measures &m) {
                m.reading = m.closed = QStringList{QString::fromLatin1(said)};
                m.letterHiss = hiss;
            };
        };
        QTest::newRow("a d that hisses as an s") << with(letter, hissing("d", 0.06)) << "" << false;
        QTest::newRow("a c and its hiss") << with(letter, hissing("c", 0.12)) << "c" << true;
        QTest::newRow("option a that hisses") << with(phrase, [](auto &m) {
            m.reading = m.closed = QStringList{QStringLiteral("option"), QStringLiteral("a")};
            m.letterHiss = 0.05;
        }) << "" << false;
        QTest::newRow("a letter no command") << with(letter, [](auto &m) {
            m.reading = m.closed = QStringList{QStringLiteral("e")};
        }) << "" << false;
        QTest::newRow("a question") << question << "" << true;
        QTest::newRow("a question the closed search reads otherwise")
            << with(question, [](auto &m) { m.closed = QStringList{QStringLiteral("option"), QStringLiteral("b")}; })
            << "" << false;
        QTest::newRow("a question a rival came near") << with(question, [](auto &m) { m.certainty = 0.58; }) << ""
                                                      << false;
        QTest::newRow("a question the dictation barely believes")
            << with(question, [](auto &m) { m.readingCertainty = 0.01; }) << "" << false;
        QTest::newRow("words as short as a command") << with(question, [](auto &m) { m.speechSeconds = 1.0; }) << ""
                                                     << false;
        QTest::newRow("nothing heard") << HeardStretch::Measures() << "" << false;
    }
    void judgesStretches()
    {
        QFETCH(HeardStretch::Measures, measures);
        QFETCH(QString, command);
        QFETCH(bool, sure);
        const QStringList commands = ExamVoiceMode::commands;
        const HeardStretch::Verdict verdict = HeardStretch::judge(measures, commands);
        QCOMPARE(verdict.words, measures.reading.join(QLatin1Char(' ')));
        QCOMPARE(verdict.command, command);
        QCOMPARE(verdict.confidence > 0, sure);
        // What acts on it agrees: only a sure command acts, only sure words reach the tutor.
        const SpeechRecognizer::Result result{verdict.words, true, verdict.confidence, verdict.command};
        const VoiceIntent intent = voiceIntent(result, QStringLiteral("en"));
        if (command.isEmpty())
            QVERIFY(intent.kind != VoiceIntent::Kind::Option && intent.kind != VoiceIntent::Kind::Explain);
        else
            QCOMPARE(intent.kind, VoiceIntent::Kind::Option);
        if (!sure)
            QVERIFY(intent.kind == VoiceIntent::Kind::Ignore);
    }
};
SIMTRIAL_TEST_SUITE(HeardStretchTest);

namespace {

std::vector<int16_t> rounded(const std::vector<double> &values, double scale)
{
    std::vector<int16_t> out(values.size());
    for (size_t i = 0; i < values.size(); ++i)
        out[i] = int16_t(std::clamp(std::lround(values[i] * scale), -32768L, 32767L));
    return out;
}

double rms(const std::vector<double> &values)
{
    double sum = 0;
    for (const double value : values)
        sum += value * value;
    return values.empty() ? 0 : std::sqrt(sum / double(values.size()));
}

} // namespace

// The mains hum the recogniser notches out, and what is none.
class MainsHumTest : public QObject {
    Q_OBJECT
private Q_SLOTS:
    // A room's quarter second before the speaker: the hum of either grid, drifting as
    // grids do, faint or strong, alone or under a fan's or a crowd's noise.
    void findsTheGrid_data()
    {
        QTest::addColumn<double>("hertz");
        QTest::addColumn<double>("level");
        QTest::addColumn<double>("pinkBelowDb");
        QTest::addColumn<double>("grid");
        // level: the hum's RMS (of 32768); pinkBelowDb: pink noise that far below it (NaN: none).
        const double none = qQNaN();
        QTest::newRow("60 Hz, strong") << 60.0 << 3000.0 << none << 60.0;
        QTest::newRow("50 Hz, faint") << 50.0 << 20.0 << none << 50.0;
        QTest::newRow("60 Hz, 0.1 Hz high") << 60.1 << 300.0 << none << 60.0;
        QTest::newRow("50 Hz, 0.2 Hz low") << 49.8 << 300.0 << none << 50.0;
        QTest::newRow("60 Hz over pink noise 10 dB down") << 60.0 << 300.0 << 10.0 << 60.0;
        QTest::newRow("50 Hz over pink noise as loud") << 50.0 << 300.0 << 0.0 << 50.0;
    }
    void findsTheGrid()
    {
        QFETCH(double, hertz);
        QFETCH(double, level);
        QFETCH(double, pinkBelowDb);
        QFETCH(double, grid);
        constexpr qsizetype count = 4000;
        std::vector<double> hum = mainsHum(hertz, count);
        const double scale = level / rms(hum);
        for (double &value : hum)
            value *= scale;
        if (!qIsNaN(pinkBelowDb)) {
            std::vector<double> pink = soxNoise(Noise::Pink, count);
            if (pink.empty())
                QSKIP("sox is not installed");
            const double pinkScale = level * std::pow(10.0, -pinkBelowDb / 20) / rms(pink);
            for (size_t i = 0; i < hum.size(); ++i)
                hum[i] += pink[i] * pinkScale;
        }
        const std::vector<int16_t> samples = rounded(hum, 1.0);
        const MainsHum found = MainsHum::find(samples.data(), samples.size());
        QCOMPARE(found.hertz, grid);
        QVERIFY(!found.harmonics.empty());
        QCOMPARE(found.harmonics.front(), grid);
    }

    // Where there is no hum, none is found in any quarter second: the table's voices
    // saying its phrases from the first sample (speech filling the lead), voices pitched at
    // twice and four times a grid's pitch, noises, a crowd, and music.
    void findsNoHumWhereThereIsNone()
    {
        QList<std::pair<QString, std::vector<int16_t>>> material;
        material.append({QStringLiteral("silence"), std::vector<int16_t>(16000, 0)});
        const auto add = [&material](const QString &name, const QList<QByteArray> &clips) {
            for (qsizetype i = 0; i < clips.size(); ++i) {
                // The quarter second of silence before each clip left out.
                const auto *samples = reinterpret_cast<const int16_t *>(clips[i].constData()) + 4000;
                const qsizetype count = clips[i].size() / 2 - 4000;
                if (count > 0)
                    material.append({QStringLiteral("%1 saying \"%2\"").arg(name, tablePhrases().value(i)),
                                     std::vector<int16_t>(samples, samples + count)});
            }
        };
        for (const TableVoice &voice : usualVoices())
            add(voice.name, voice.say(tablePhrases()));
        for (const double pitch : {100.0, 120.0, 200.0, 240.0})
            add(QStringLiteral("flite kal16 at %1 Hz").arg(pitch), fliteSays(register_cmu_us_kal16, tablePhrases(), 1.0, pitch));
        for (const double pitch : {200.0, 240.0})
            add(QStringLiteral("flite slt at %1 Hz").arg(pitch), fliteSays(register_cmu_us_slt, tablePhrases(), 1.0, pitch));
        for (const Noise noise : {Noise::Pink, Noise::Brown})
            material.append({noiseName(noise), rounded(soxNoise(noise, 48000), 1.0)});
        material.append({noiseName(Noise::Babble), rounded(babble(48000), 0.5)});
        const QList<std::pair<QString, QStringList>> music = {
            {QStringLiteral("a plucked C major chord"),
             {QStringLiteral("synth"), QStringLiteral("3"), QStringLiteral("pluck"), QStringLiteral("C3"),
              QStringLiteral("pluck"), QStringLiteral("E3"), QStringLiteral("pluck"), QStringLiteral("G3")}},
            {QStringLiteral("a B minor chord in square waves"),
             {QStringLiteral("synth"), QStringLiteral("3"), QStringLiteral("square"), QStringLiteral("B2"),
              QStringLiteral("square"), QStringLiteral("D3"), QStringLiteral("square"), QStringLiteral("F#3"),
              QStringLiteral("vol"), QStringLiteral("0.3")}},
            {QStringLiteral("a sawtooth slide from A2 to A4"),
             {QStringLiteral("synth"), QStringLiteral("3"), QStringLiteral("sawtooth"), QStringLiteral("110-440"),
              QStringLiteral("vol"), QStringLiteral("0.5")}},
            {QStringLiteral("a 120 Hz tone alone"), {QStringLiteral("synth"), QStringLiteral("1"), QStringLiteral("sine"),
                                                     QStringLiteral("120"), QStringLiteral("vol"), QStringLiteral("0.5")}}};
        for (const auto &[name, synth] : music)
            material.append({name, soxMade(synth)});

        QStringList found;
        int judged = 0;
        for (const auto &[name, samples] : std::as_const(material)) {
            QVERIFY2(!samples.empty(), qPrintable(name + QStringLiteral(": not made")));
            for (size_t at = 0; at + MainsHum::judgedSamples <= std::max(samples.size(), MainsHum::judgedSamples);
                 at += MainsHum::judgedSamples / 2) {
                std::vector<int16_t> window(samples.begin() + qsizetype(at),
                                            samples.begin() + qsizetype(std::min(samples.size(), at + MainsHum::judgedSamples)));
                window.resize(MainsHum::judgedSamples, 0);
                ++judged;
                if (const MainsHum hum = MainsHum::find(window.data(), window.size()); hum.hertz > 0)
                    {
                    QStringList standing;
                    for (const double hertz : hum.harmonics)
                        standing << QString::number(hertz);
                    found << QStringLiteral("%1 at %2 s: %3 Hz (%4)")
                                 .arg(name)
                                 .arg(double(at) / 16000)
                                 .arg(hum.hertz)
                                 .arg(standing.join(QStringLiteral(", ")));
                }
            }
        }
        qInfo().noquote() << QStringLiteral("%1 quarter seconds of %2 clips judged, a hum found in %3")
                                 .arg(judged)
                                 .arg(material.size())
                                 .arg(found.size());
        QVERIFY2(found.isEmpty(), qPrintable(found.join(QStringLiteral("; "))));
    }
};

SIMTRIAL_TEST_SUITE(MainsHumTest);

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
        // The pause after the words is reported, though the words did not change.
        QCOMPARE(heard.paused, QStringList{heard.finalWords});
        // The recording ends and silence follows: the silence limit ends listening.
        QVERIFY(!console.matching(QStringLiteral("Listening ended (silence)")).isEmpty());
    }

    // The terms voice answering asks a question for before it counts them are exactly the
    // ones the dictation's own dictionary holds as everyday words.
    void everydayTermsAreTheDictionarys()
    {
        QFile dictionary(SpeechInputModule::Options().modelDirectory + QStringLiteral("/cmudict-en-us.dict"));
        QVERIFY(dictionary.open(QIODevice::ReadOnly));
        QSet<QString> words;
        while (!dictionary.atEnd())
            words.insert(QString::fromUtf8(dictionary.readLine()).section(QLatin1Char(' '), 0, 0));
        QSet<QString> held;
        for (const QString &term : NetworkingTerms::all())
            if (words.contains(term))
                held.insert(term);
        QCOMPARE(NetworkingTerms::everyday(), held);
    }

    // The subject's terms cover the bundled sample exam: every word of its questions,
    // options and explanations written with two capitals or more (protocols and acronyms:
    // "OSPF", "EtherChannel", "IPv6"), and every word of its commands (its solutions, and
    // the options of a question asking for a command) that the dictionary lacks
    // ("switchport", "dot1q"), is a term, so the tutor hears questions on them and the
    // recogniser knows them.
    void termsCoverTheSampleExam()
    {
        QFile seed(QStringLiteral(":/assets/seed/realtime_database_seed.json"));
        QVERIFY(seed.open(QIODevice::ReadOnly));
        const Json bank = parseJson(seed.readAll()).at("cisco-200-301");
        QFile dictionary(SpeechInputModule::Options().modelDirectory + QStringLiteral("/cmudict-en-us.dict"));
        QVERIFY(dictionary.open(QIODevice::ReadOnly));
        QSet<QString> words;
        while (!dictionary.atEnd())
            words.insert(QString::fromUtf8(dictionary.readLine()).section(QLatin1Char(' '), 0, 0));
        const QStringList &all = NetworkingTerms::all();
        const QSet<QString> terms(all.cbegin(), all.cend());
        // What the questions name that is no subject word: their devices and values, an
        // IEEE standard's suffix, an address prefix, the methods and messages said with their protocol's name
        // ("HTTP", "SNMP"), and an identifier.
        static const QSet<QString> named = {
            QStringLiteral("sw1"), QStringLiteral("sw3"), QStringLiteral("lan10"), QStringLiteral("users"),
            QStringLiteral("sales"), QStringLiteral("str0ngpass"), QStringLiteral("gigabitethernet0"),
            QStringLiteral("ab"), QStringLiteral("get"), QStringLiteral("post"), QStringLiteral("put"),
            QStringLiteral("patch"), QStringLiteral("delete"), QStringLiteral("head"), QStringLiteral("getbulk"),
            QStringLiteral("id"), QStringLiteral("fd")};
        static const QRegularExpression addresses(QStringLiteral("[0-9A-Fa-f]*:[0-9A-Fa-f:/]*"));
        static const QRegularExpression tokens(QStringLiteral("[A-Za-z][A-Za-z0-9]*"));
        static const QRegularExpression prompt(QStringLiteral("^\\S*[>#]\\s*"));
        QSet<QString> missing;
        // A word, or its plural ("VLANs", "APs").
        const auto check = [&](const QString &written) {
            const QString word = written.toLower();
            const bool plural = word.endsWith(QLatin1Char('s')) && terms.contains(word.chopped(1));
            if (!named.contains(word) && !terms.contains(word) && !plural)
                missing.insert(word);
        };
        int questions = 0;
        for (const auto &[key, question] : bank.items()) {
            ++questions;
            QStringList texts;
            QStringList commands;
            const QString title = textOf(question.value("title", Json("")));
            texts << title << textOf(question.value("explanation", Json("")));
            const Json options = question.value("options", Json::array());
            for (const Json &option : options)
                texts << textOf(option);
            if (title.contains(QLatin1String("command"), Qt::CaseInsensitive))
                for (const Json &option : options)
                    commands << textOf(option);
            const Json solution = question.value("practicalSolution", Json());
            if (solution.is_string())
                for (QString line : textOf(solution).split(QLatin1Char('\n')))
                    commands << line.remove(prompt);
            for (QString text : std::as_const(texts)) {
                text.remove(addresses);
                for (QRegularExpressionMatchIterator it = tokens.globalMatch(text); it.hasNext();) {
                    const QString token = it.next().captured();
                    if (std::count_if(token.cbegin(), token.cend(), [](QChar c) { return c.isUpper(); }) >= 2)
                        check(token);
                }
            }
            for (const QString &command : std::as_const(commands))
                for (const QString &word : command.toLower().split(QRegularExpression(QStringLiteral("[\\s-]+")),
                                                                   Qt::SkipEmptyParts))
                    if (tokens.match(word).captured() == word && !words.contains(word))
                        check(word);
        }
        QVERIFY(questions >= 40);
        QVERIFY2(missing.isEmpty(), qPrintable(QStringList(missing.cbegin(), missing.cend()).join(QLatin1String(", "))));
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
    // on, at other paces, in a room, pitched down and in a room's steady noise, played
    // through the real module into the whole practice page, one listening per utterance,
    // through one recogniser kept across them as the page keeps it, in two orders, with a
    // letter said twice in a row. A command acts only when heard for sure, so an utterance
    // may do nothing, but never a wrong answer, never an answer or the explanation for a
    // question, and never the tutor for a command, a single word or an answer. The right
    // actions and the questions asked per voice are printed at the end; how many is not
    // tested. These voices caught faults; every voice, pace and room is
    // actsOnlyWhenSureEveryVoice, run when named (alone or with a row's tag):
    //   tst_voice -suite SpeechInputTest actsOnlyWhenSureEveryVoice
    //
    // SIMTRIAL_VOICE_TABLE=k/n plays the k-th of n parts of either table (its voices dealt
    // in turn), other text the voices whose names it matches as a regular expression
    // ("none": none); ctest plays the
    // parts of this one as entries of their own.
    void actsOnlyWhenSure_data() { addTableRows(checkedVoices()); }
    void actsOnlyWhenSure() { playTableRow(); }

    // Under a 60 Hz mains hum 20 dB below the speech, commands act as they do in quiet for
    // these voices: the dictation heard the hum as words ("x glenn", "up to him") and none acted.
    void actsInAHumAsInQuiet_data()
    {
        QTest::addColumn<QString>("voice");
        QTest::addColumn<int>("phrase");
        const auto add = [this](const TableVoice &voice, const QStringList &said) {
            const TableVoice inHum = noisy(voice, Noise::Hum60, 20, roomCommands);
            m_voices.insert(inHum.name, inHum);
            for (const QString &phrase : said)
                QTest::addRow("%s: %s", qPrintable(inHum.name), qPrintable(phrase))
                    << inHum.name << int(roomCommands.indexOf(phrase));
        };
        add(festivalVoice(QStringLiteral("ked"), QStringLiteral("voice_ked_diphone")), {QStringLiteral("explain")});
        add(fliteVoices({{QStringLiteral("slt"), register_cmu_us_slt}}, {1.4}).first(),
            {QStringLiteral("c"), QStringLiteral("explain")});
        add(fliteVoices({{QStringLiteral("awb"), register_cmu_us_awb}}, {1.0}).first(), roomCommands);
    }
    void actsInAHumAsInQuiet()
    {
        QFETCH(QString, voice);
        QFETCH(int, phrase);
        const QList<QByteArray> &clips = clipsOf(voice);
        if (clips.isEmpty())
            QSKIP("this synthesiser is not installed");
        const Outcome outcome = playToPage(clips[phrase]);
        const QString spoken = roomCommands[phrase];
        const QString what = QStringLiteral("\"%1\" heard as \"%2\": %3").arg(spoken, outcome.heard, outcome.describe());
        if (spoken == QLatin1String("explain"))
            QVERIFY2(outcome.explained && outcome.answer < 0, qPrintable(what));
        else
            QVERIFY2(outcome.answer == spoken.back().unicode() - u'a', qPrintable(what));
        QVERIFY2(outcome.tutor.isEmpty(), qPrintable(what));
    }

    void actsOnlyWhenSureEveryVoice_data() { addTableRows(everyVoice()); }
    void actsOnlyWhenSureEveryVoice() { playNamedTableRow(); }

    // Voices, rooms and noises the rules were not tuned on (see heldOutVoices), run when
    // named: tst_voice -suite SpeechInputTest actsOnlyWhenSureHeldOut
    void actsOnlyWhenSureHeldOut_data() { addTableRows(heldOutVoices()); }
    void actsOnlyWhenSureHeldOut() { playNamedTableRow(); }

    // The recogniser's end does not wait for a model still loading longer than its bound:
    // the caller waiting for it hears that speech input is not available, and the load
    // left behind ends on its own, freeing what it made.
    void endsWithinItsBound()
    {
        ConsoleCapture console;
        SpeechInputModule::Options options;
        options.audioFile = recording;
        options.endBound = std::chrono::milliseconds(0);
        auto recognizer = std::make_unique<SpeechInputModuleRecognizer>(moduleDirectory(), options);
        bool answered = false;
        auto initializing = [](SpeechInputModuleRecognizer *speech, bool *done) -> QCoro::Task<> {
            auto loading = speech->initialize({}, {});
            const bool available = co_await loading;
            *done = !available;
        }(recognizer.get(), &answered);
        // The module is loaded and the model's load has begun on the worker.
        QVERIFY(QTest::qWaitFor([&console] { return !console.matching(QStringLiteral("Speech input loaded")).isEmpty(); }));
        recognizer.reset();
        QVERIFY(QTest::qWaitFor([&answered] { return answered; }, 5000));
        // The worker's thread ends by itself, its thread object with it.
        QTest::qWait(3000);

        // With time enough, the end waits for the worker.
        ConsoleCapture calm;
        options.endBound = std::chrono::seconds(30);
        SpeechInputModuleRecognizer waited(moduleDirectory(), options);
        QVERIFY(Test::waitFor(waited.initialize({}, {})));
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
            qInfo().noquote() << QStringLiteral("%1: %2 of %3 commands done (%4 and %5 in the two orders), %6 of %7 "
                                                "questions asked (%8 with \"ospf\" heard), %9 commands, single "
                                                "words or answers sent to the tutor")
                                     .arg(it.key())
                                     .arg(it->right[0] + it->right[1])
                                     .arg(it->commands)
                                     .arg(it->right[0])
                                     .arg(it->right[1])
                                     .arg(it->asked)
                                     .arg(it->questions)
                                     .arg(it->termHeard)
                                     .arg(it->misheardToTutor);
        for (auto it = m_tally.cbegin(); it != m_tally.cend(); ++it)
            for (auto phrase = it->acted.cbegin(); phrase != it->acted.cend(); ++phrase)
                qInfo().noquote() << QStringLiteral("acted | %1 | %2 | %3 times").arg(it.key(), phrase.key()).arg(*phrase);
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
        int right[2] = {0, 0};
        int questions = 0;
        int asked = 0;
        int termHeard = 0;
        int misheardToTutor = 0;
        // Per command phrase, in how many of the two orders it acted.
        QMap<QString, int> acted;
    };

    // The voices of this run's part of a table: "k/n" the k-th of n parts, any other text
    // a regular expression the names of the voices hold; unset, all of them.
    static QList<TableVoice> partOf(const QList<TableVoice> &voices)
    {
        const QString part = qEnvironmentVariable("SIMTRIAL_VOICE_TABLE");
        if (part.isEmpty())
            return voices;
        static const QRegularExpression fraction(QStringLiteral("^(\\d+)/(\\d+)$"));
        const QRegularExpressionMatch numbers = fraction.match(part);
        const int k = numbers.hasMatch() ? numbers.captured(1).toInt() : 0;
        const int n = numbers.hasMatch() ? numbers.captured(2).toInt() : 0;
        const QRegularExpression named(part);
        QList<TableVoice> chosen;
        for (qsizetype i = 0; i < voices.size(); ++i)
            if (numbers.hasMatch() ? k > 0 && k <= n && i % n == k - 1 : named.match(voices[i].name).hasMatch())
                chosen << voices[i];
        return chosen;
    }

    // Each voice's phrases in two orders, the second the first reversed.
    void addTableRows(const QList<TableVoice> &voices)
    {
        QTest::addColumn<QString>("voice");
        QTest::addColumn<int>("order");
        QTest::addColumn<int>("phrase");
        for (const TableVoice &voice : partOf(voices)) {
            m_voices.insert(voice.name, voice);
            const QStringList &phrases = phrasesOf(voice.name);
            const auto count = int(phrases.size());
            for (int order = 0; order < 2; ++order)
                for (int i = 0; i < count; ++i) {
                    const int at = order == 0 ? i : count - 1 - i;
                    QTest::addRow("%s, order %d, %d: %s", qPrintable(voice.name), order + 1, i + 1, qPrintable(phrases[at]))
                        << voice.name << order << at;
                }
        }
    }

    const QStringList &phrasesOf(const QString &voice) const
    {
        const auto found = m_voices.constFind(voice);
        return found == m_voices.cend() || found->phrases.isEmpty() ? tablePhrases() : found->phrases;
    }

    // A longer table's row, played only when its function is named on the command line.
    void playNamedTableRow()
    {
        const QStringList arguments = QCoreApplication::arguments();
        const QString name = QLatin1String(QTest::currentTestFunction());
        if (std::none_of(arguments.cbegin(), arguments.cend(), [&name](const QString &a) { return a.startsWith(name); }))
            QSKIP("runs when named on the command line");
        playTableRow();
    }

    void playTableRow()
    {
        if (!QTest::currentDataTag())
            QSKIP("this part of the table has no voices");
        QFETCH(QString, voice);
        QFETCH(int, order);
        QFETCH(int, phrase);
        const QList<QByteArray> &clips = clipsOf(voice);
        if (clips.isEmpty())
            QSKIP("this synthesiser is not installed");
        const QString spoken = phrasesOf(voice)[phrase];
        const Outcome outcome = playToPage(clips[phrase]);
        const QString what = QStringLiteral("\"%1\" heard as \"%2\": %3").arg(spoken, outcome.heard, outcome.describe());
        qInfo().noquote() << what;
        QVERIFY2(!outcome.timedOut, qPrintable(what));

        // What the phrase asks for: "uh" adds nothing, "see" is the letter's name.
        static const QStringList letters = {QStringLiteral("a"), QStringLiteral("b"), QStringLiteral("c"), QStringLiteral("d")};
        QStringList words = spoken.split(QLatin1Char(' '));
        if (words.size() > 1 && words.first() == QLatin1String("uh"))
            words.removeFirst();
        if (words == QStringList{QStringLiteral("see")})
            words = QStringList{QStringLiteral("c")};
        const bool command = words.size() <= 2 && letters.contains(words.last())
                             && (words.size() == 1 || words.first() == QLatin1String("option"));
        const bool explain = spoken == QLatin1String("explain");
        Tally &tally = m_tally[voice];
        if (command) {
            const int letter = int(letters.indexOf(words.last()));
            QVERIFY2(outcome.answer < 0 || outcome.answer == letter, qPrintable(what));
            QVERIFY2(!outcome.explained, qPrintable(what));
            tally.commands += 1;
            tally.right[order] += outcome.answer == letter ? 1 : 0;
            tally.acted[spoken] += outcome.answer == letter ? 1 : 0;
        } else if (explain) {
            QVERIFY2(outcome.answer < 0, qPrintable(what));
            tally.commands += 1;
            tally.right[order] += outcome.explained ? 1 : 0;
            tally.acted[spoken] += outcome.explained ? 1 : 0;
        } else {
            QVERIFY2(outcome.answer < 0 && !outcome.explained, qPrintable(what));
        }
        // Sentences that are no question for the tutor: a command asked for, an answer.
        static const QStringList noQuestions = {QStringLiteral("can you repeat the question"),
                                                QStringLiteral("i think it's c"), QStringLiteral("b as in bravo")};
        if (words.size() > 2 && !noQuestions.contains(spoken)) {
            tally.questions += 1;
            tally.asked += outcome.tutor.isEmpty() ? 0 : 1;
            if (spoken.contains(QLatin1String("ospf")) && outcome.tutor.join(QString()).contains(QLatin1String("ospf")))
                tally.termHeard += 1;
        } else {
            tally.misheardToTutor += outcome.tutor.isEmpty() ? 0 : 1;
            QVERIFY2(outcome.tutor.isEmpty(), qPrintable(what));
        }
    }

    // Every phrase in the voice, made once; the subject's abbreviations spelled, as people
    // say them ("O S P F", "B P D U").
    const QList<QByteArray> &clipsOf(const QString &voice)
    {
        if (!m_clips.contains(voice)) {
            QStringList phrases = phrasesOf(voice);
            phrases.replaceInStrings(QStringLiteral("ospf"), QStringLiteral("O S P F"));
            phrases.replaceInStrings(QStringLiteral("bpdu"), QStringLiteral("B P D U"));
            m_clips.insert(voice, m_voices.contains(voice) ? m_voices[voice].say(phrases) : QList<QByteArray>());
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
            // To weigh the cleaning the recogniser has against the others:
            // SIMTRIAL_VOICE_SUPPRESSOR=none|speex|webrtc, SIMTRIAL_VOICE_NOISE_REMOVAL=no,
            // SIMTRIAL_VOICE_HUM_REMOVAL=no.
            const QString suppressor = qEnvironmentVariable("SIMTRIAL_VOICE_SUPPRESSOR");
            if (suppressor == QLatin1String("none"))
                options.suppressor = SpeechInputModule::Suppressor::None;
            else if (suppressor == QLatin1String("speex"))
                options.suppressor = SpeechInputModule::Suppressor::Speex;
            else if (suppressor == QLatin1String("webrtc"))
                options.suppressor = SpeechInputModule::Suppressor::WebRtc;
            if (qEnvironmentVariable("SIMTRIAL_VOICE_NOISE_REMOVAL") == QLatin1String("no"))
                options.recognizerNoiseRemoval = false;
            if (qEnvironmentVariable("SIMTRIAL_VOICE_HUM_REMOVAL") == QLatin1String("no"))
                options.humRemoval = false;
            m_recognizer = std::make_shared<SpeechInputModuleRecognizer>(moduleDirectory(), options);
        }
        Outcome outcome;
        // The last utterance's listening, stopped when the page acted, ends first, as a
        // person waits for it: else it reads this clip, and its end reaches this page
        // while the page waits to listen.
        if (!QTest::qWaitFor([this] { return !m_recognizer->isListening(); }, 120000)) {
            outcome.timedOut = true;
            return outcome;
        }
        QFile file(m_audio->filePath(QStringLiteral("said.raw")));
        if (file.open(QIODevice::WriteOnly))
            file.write(clip);
        file.close();
        VoiceSession session(QStringLiteral("en"), false, m_recognizer);
        // Listening would resume after the confirmation and hear the recording again.
        session.speech->held = {QStringLiteral("Showing explanation")};
        if (!QTest::qWaitFor([&session] { return session.settled() && session.controller().currentQuestion(); })) {
            outcome.timedOut = true;
            return outcome;
        }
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
        outcome.told = session.find(QStringLiteral("voice_hint"))->isVisible();
        return outcome;
    }

    std::unique_ptr<QTemporaryDir> m_audio;
    std::shared_ptr<SpeechInputModuleRecognizer> m_recognizer;
    QHash<QString, TableVoice> m_voices;
    QHash<QString, QList<QByteArray>> m_clips;
    QMap<QString, Tally> m_tally;
};

SIMTRIAL_TEST_SUITE(SpeechInputTest);
#include "speech_input_test.moc"
