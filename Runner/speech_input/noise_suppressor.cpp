#include "noise_suppressor.h"

#include "platform/speech/mains_hum.h"

#include <speex/speex_preprocess.h>
#include <webrtc/modules/audio_processing/include/audio_processing.h>

#include <algorithm>
#include <cmath>
#include <numbers>
#include <vector>

namespace {

constexpr int kCleaningRate = 16000;
// The high-pass stage before speexdsp, which has none: a second-order Butterworth at
// 100 Hz takes off a 50 or 60 Hz hum's fundamental; the recogniser's features start at
// 133 Hz.
constexpr double kHighPassHz = 100;
// Each harmonic of a mains hum found in the listening's lead is taken out by a notch this
// wide (its -3 dB band, in Hz): wide enough for the grid's drift at the eighth harmonic and
// to settle within a few tens of milliseconds of the lead.
constexpr double kNotchWidthHz = 10;
// How far speexdsp may pull noise down, in dB (its own default is -15).
constexpr int kSpeexSuppressDb = -30;

// One biquad section, direct form I.
struct Biquad {
    double b0 = 1, b1 = 0, b2 = 0, a1 = 0, a2 = 0;
    double x1 = 0, x2 = 0, y1 = 0, y2 = 0;

    // A second-order Butterworth high-pass at kHighPassHz.
    static Biquad highPass()
    {
        Biquad f;
        const double w = 2 * std::numbers::pi * kHighPassHz / kCleaningRate;
        const double alpha = std::sin(w) / (2 / std::numbers::sqrt2);
        const double cosw = std::cos(w);
        const double a0 = 1 + alpha;
        f.b0 = (1 + cosw) / 2 / a0;
        f.b1 = -(1 + cosw) / a0;
        f.b2 = (1 + cosw) / 2 / a0;
        f.a1 = -2 * cosw / a0;
        f.a2 = (1 - alpha) / a0;
        return f;
    }
    // A notch at one frequency: zeros on the unit circle there, poles just inside it; unit
    // gain far from it.
    static Biquad notch(double hertz)
    {
        Biquad f;
        const double w = 2 * std::numbers::pi * hertz / kCleaningRate;
        const double r = 1 - std::numbers::pi * kNotchWidthHz / kCleaningRate;
        const double cosw = std::cos(w);
        f.a1 = -2 * r * cosw;
        f.a2 = r * r;
        // The gain at half the sampling rate made one.
        const double gain = (1 - f.a1 + f.a2) / (2 + 2 * cosw);
        f.b0 = gain;
        f.b1 = -2 * cosw * gain;
        f.b2 = gain;
        return f;
    }
    double step(double x)
    {
        const double y = b0 * x + b1 * x1 + b2 * x2 - a1 * y1 - a2 * y2;
        x2 = x1;
        x1 = x;
        y2 = y1;
        y1 = y;
        return y;
    }
};

int16_t clamped(double value) { return int16_t(std::clamp(std::lround(value), -32768L, 32767L)); }

} // namespace

struct NoiseSuppressor::Engine {
    SpeexPreprocessState *speex = nullptr;
    Biquad highPass = Biquad::highPass();
    webrtc::AudioProcessing *webrtc = nullptr;
    std::vector<Biquad> notches;

    // The high-pass stage before speexdsp, or alone without a suppressor.
    bool highPassStage = false;

    Engine(Kind kind, bool withHighPass)
        : highPassStage(withHighPass && kind != Kind::WebRtc)
    {
        if (kind == Kind::Speex) {
            speex = speex_preprocess_state_init(int(frameSamples), kCleaningRate);
            int on = 1, off = 0, level = kSpeexSuppressDb;
            speex_preprocess_ctl(speex, SPEEX_PREPROCESS_SET_DENOISE, &on);
            speex_preprocess_ctl(speex, SPEEX_PREPROCESS_SET_NOISE_SUPPRESS, &level);
            // Gain and dereverberation would change what the recogniser's own measures read.
            speex_preprocess_ctl(speex, SPEEX_PREPROCESS_SET_AGC, &off);
            speex_preprocess_ctl(speex, SPEEX_PREPROCESS_SET_DEREVERB, &off);
            speex_preprocess_ctl(speex, SPEEX_PREPROCESS_SET_VAD, &off);
        } else if (kind == Kind::WebRtc) {
            webrtc = webrtc::AudioProcessing::Create();
            webrtc->high_pass_filter()->Enable(withHighPass);
            webrtc->noise_suppression()->set_level(webrtc::NoiseSuppression::kHigh);
            webrtc->noise_suppression()->Enable(true);
        }
    }
    ~Engine()
    {
        if (speex)
            speex_preprocess_state_destroy(speex);
        delete webrtc;
    }

    void run(int16_t *frame)
    {
        if (!notches.empty())
            for (size_t i = 0; i < frameSamples; ++i) {
                double value = frame[i];
                for (Biquad &notch : notches)
                    value = notch.step(value);
                frame[i] = clamped(value);
            }
        if (highPassStage)
            for (size_t i = 0; i < frameSamples; ++i)
                frame[i] = clamped(highPass.step(frame[i]));
        if (speex) {
            speex_preprocess_run(speex, frame);
        } else if (webrtc) {
            float buffer[frameSamples];
            for (size_t i = 0; i < frameSamples; ++i)
                buffer[i] = float(frame[i]) / 32768.0f;
            float *channel = buffer;
            if (webrtc->ProcessStream(&channel, frameSamples, kCleaningRate, webrtc::AudioProcessing::kMono, kCleaningRate,
                                      webrtc::AudioProcessing::kMono, &channel)
                != webrtc::AudioProcessing::kNoError)
                return;
            for (size_t i = 0; i < frameSamples; ++i)
                frame[i] = clamped(double(buffer[i]) * 32768.0);
        }
    }
};

NoiseSuppressor::NoiseSuppressor(Kind kind, bool removeHum)
    : m_kind(kind)
    , m_removeHum(removeHum)
{
    reset();
}

NoiseSuppressor::~NoiseSuppressor() = default;

void NoiseSuppressor::reset()
{
    m_engine = m_kind == Kind::None ? nullptr : std::make_unique<Engine>(m_kind, true);
    m_secondEngine = std::make_unique<Engine>(m_kind, m_kind == Kind::None);
    m_held.clear();
    m_second.clear();
    m_humJudged = !m_engine || !m_removeHum;
    m_hum = 0;
}

std::vector<int16_t> NoiseSuppressor::process(const int16_t *samples, size_t count)
{
    m_second.clear();
    m_held.insert(m_held.end(), samples, samples + count);
    // The lead is held until it can be judged: the hum must be out before the
    // suppressor learns the room, or it learns the hum's harmonics as the room's floor.
    if (!m_humJudged) {
        if (m_held.size() < leadSamples)
            return {};
        const MainsHum hum = MainsHum::find(m_held.data(), leadSamples);
        for (const double hertz : hum.harmonics) {
            m_engine->notches.push_back(Biquad::notch(hertz));
            m_secondEngine->notches.push_back(Biquad::notch(hertz));
        }
        m_hum = hum.hertz;
        m_humJudged = true;
    }
    const size_t whole = m_held.size() / frameSamples * frameSamples;
    std::vector<int16_t> out(m_held.begin(), m_held.begin() + std::ptrdiff_t(whole));
    m_held.erase(m_held.begin(), m_held.begin() + std::ptrdiff_t(whole));
    m_second = out;
    for (size_t at = 0; at < out.size(); at += frameSamples) {
        if (m_engine)
            m_engine->run(out.data() + at);
        m_secondEngine->run(m_second.data() + at);
    }
    return out;
}
