// The voice-mode press on the practice page, with the system's speech engine and the
// speech-input module as the app has them: how long the click's handler keeps the
// window's thread, and the longest stall of that thread in the two seconds after it
// (the engines being made, the module loaded, the model and the subject's words loaded,
// "Voice mode activated" handed to speech, the reading starting). The recogniser hears a
// file of silence, so that it loads its model with or without a microphone here. The
// page has drawn itself before the press. Each iteration is a fresh process, so both
// engines are made cold:
//   build/rel/bench/bench_voice
// Counters: press_ms (median click handler), stall_ms (median of each run's longest
// stall), worst_stall_ms (the longest stall of all runs).
// speech_cleaning/<kind>: the noise suppressor before the recogniser (on the decoding
// thread) on ten seconds of speech-like noise; ms_per_audio_s is its cost per second heard.
#include "core/localization.h"
#include "platform/speech/speech_engine.h"
#include "platform/speech/speech_recognizer.h"
#include "practice/exam_session.h"
#include "screens/exam/exam_voice_mode.h"
#include "services/tts_service.h"
#include "noise_suppressor.h"

#include <benchmark/benchmark.h>

#include <QApplication>
#include <QElapsedTimer>
#include <QFile>
#include <QProcess>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QTimer>
#include <QToolButton>
#include <algorithm>
#include <cmath>
#include <cstdio>
#include <functional>
#include <vector>

namespace {

constexpr int kWatchMs = 2000;

QString self;

// The longest gap between two turns of the event loop while it runs for `ms`.
double longestStallMs(int ms)
{
    QElapsedTimer clock;
    clock.start();
    qint64 last = clock.nsecsElapsed();
    qint64 longest = 0;
    QTimer tick;
    tick.setTimerType(Qt::PreciseTimer);
    QObject::connect(&tick, &QTimer::timeout, &tick, [&] {
        const qint64 now = clock.nsecsElapsed();
        longest = std::max(longest, now - last);
        last = now;
    });
    tick.start(1);
    QEventLoop loop;
    QTimer::singleShot(ms, &loop, &QEventLoop::quit);
    loop.exec();
    longest = std::max(longest, clock.nsecsElapsed() - last);
    return double(longest) / 1e6;
}

void settle(const std::function<bool()> &done, int limitMs = 10000)
{
    QElapsedTimer clock;
    clock.start();
    while (!done() && clock.elapsed() < limitMs)
        QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
}

int runPress(int argc, char **argv)
{
    QApplication app(argc, argv);
    QStandardPaths::setTestModeEnabled(true);
    Localization::instance().load();
    Localization::instance().setLocale(QStringLiteral("en"));
    TtsService::setInstance(std::make_shared<TtsService>(makeSystemSpeechEngine()));
    AppUser user;
    user.account.uid = QStringLiteral("bench");
    user.role = UserRole::viewer;
    double press = 0;
    double stall = 0;
    {
        QTemporaryDir audio;
        SpeechInputModule::Options options;
        options.audioFile = audio.filePath(QStringLiteral("silence.raw"));
        QFile silence(options.audioFile);
        if (!silence.open(QIODevice::WriteOnly) || silence.write(QByteArray(16000 * 2, '\0')) != 16000 * 2)
            return 1;
        silence.close();
        ExamSession session(user, 3);
        session.context.set<SpeechRecognizer>(
            std::make_shared<SpeechInputModuleRecognizer>(QStringLiteral(SIMTRIAL_MODULE_DIR), options));
        session.open();
        settle([&] { return session.settled() && session.controller().currentQuestion(); });
        // A person presses what the window has shown: its first drawing is not the press's.
        settle([] { return false; }, 500);
        auto *button = session.find<QToolButton>(QStringLiteral("voice_mode"));
        if (!button)
            return 1;
        QElapsedTimer clock;
        clock.start();
        button->click();
        press = double(clock.nsecsElapsed()) / 1e6;
        stall = longestStallMs(kWatchMs);
        button->click();
        settle([] { return false; }, 200);
    }
    std::printf("PRESS %.3f %.3f\n", press, stall);
    std::fflush(stdout);
    TtsService::setInstance(nullptr);
    return 0;
}

double median(QList<double> values)
{
    std::sort(values.begin(), values.end());
    return values.isEmpty() ? 0 : values.at(values.size() / 2);
}

void voice_press(benchmark::State &state)
{
    QList<double> presses;
    QList<double> stalls;
    for (auto _ : state) {
        QProcess process;
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("offscreen"));
        process.setProcessEnvironment(env);
        process.start(self, {QStringLiteral("--press")});
        process.waitForFinished(60000);
        const QByteArray out = process.readAllStandardOutput();
        const int at = out.indexOf("PRESS ");
        if (at < 0) {
            state.SkipWithError("the press run gave no figures");
            return;
        }
        const QList<QByteArray> figures = out.mid(at).split('\n').value(0).split(' ');
        presses << figures.value(1).toDouble();
        stalls << figures.value(2).toDouble();
        state.SetIterationTime(presses.last() / 1e3);
    }
    state.counters["press_ms"] = median(presses);
    state.counters["stall_ms"] = median(stalls);
    state.counters["worst_stall_ms"] = *std::max_element(stalls.cbegin(), stalls.cend());
}

void speech_cleaning(benchmark::State &state)
{
    const auto kind = NoiseSuppressor::Kind(state.range(0));
    // Ten seconds of a 60 Hz hum under a rising and falling tone with noise, each run alike.
    std::vector<int16_t> audio(160000);
    uint32_t seed = 7;
    for (size_t i = 0; i < audio.size(); ++i) {
        seed = seed * 1664525u + 1013904223u;
        const double t = double(i) / 16000;
        audio[i] = int16_t(2000 * std::sin(2 * 3.14159265 * 60 * t) + 4000 * std::sin(2 * 3.14159265 * (300 + 200 * std::sin(t)) * t)
                           + double(int(seed >> 20) - 2048));
    }
    NoiseSuppressor suppressor(kind);
    for (auto _ : state) {
        suppressor.reset();
        for (size_t at = 0; at < audio.size(); at += 1600)
            benchmark::DoNotOptimize(suppressor.process(audio.data() + at, 1600));
    }
    state.counters["ms_per_audio_s"] =
        benchmark::Counter(double(state.iterations()) / 100, benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
}

} // namespace

BENCHMARK(speech_cleaning)->Arg(int(NoiseSuppressor::Kind::Speex))->Arg(int(NoiseSuppressor::Kind::WebRtc))->Unit(benchmark::kMillisecond);
BENCHMARK(voice_press)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(7);

int main(int argc, char **argv)
{
    for (int i = 1; i < argc; ++i)
        if (qstrcmp(argv[i], "--press") == 0)
            return runPress(argc, argv);
    QCoreApplication app(argc, argv);
    self = QCoreApplication::applicationFilePath();
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
