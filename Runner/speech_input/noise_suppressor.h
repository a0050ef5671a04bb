#pragma once

#include "platform/speech/mains_hum.h"
#include "platform/speech/speech_recognizer.h"

#include <cstdint>
#include <memory>
#include <vector>

// A noise suppressor made for speech, before the recogniser: a high-pass stage takes off
// the rumble below the voice, and the suppressor removes the steady noise it learns from
// the pauses (a fan, hiss). A mains hum found in the listening's first quarter second is
// notched out harmonic by harmonic first: the suppressors left enough of one for the
// recogniser to hear every command as other words. It works on frames of 10 ms; what is
// left of a call waits for the next. One listening at a time.
//
// Each frame is also cleaned a second way, with the high-pass stage toggled (none with a
// suppressor, one without), for a second opinion on letters: which of "b", "d" and "p"
// the recogniser hears can move with the front end.
class NoiseSuppressor {
public:
    using Kind = SpeechInputModule::Suppressor;
    static constexpr size_t frameSamples = 160;
    // The lead the hum is judged on.
    static constexpr size_t leadSamples = MainsHum::judgedSamples;

    explicit NoiseSuppressor(Kind kind, bool removeHum = true);
    ~NoiseSuppressor();
    NoiseSuppressor(const NoiseSuppressor &) = delete;
    NoiseSuppressor &operator=(const NoiseSuppressor &) = delete;

    // Forgets the noise learnt and the samples held: each listening starts alike.
    void reset();
    // The whole frames of these samples and the ones held, cleaned.
    std::vector<int16_t> process(const int16_t *samples, size_t count);
    // The frames the last process() returned, cleaned the second way.
    const std::vector<int16_t> &second() const { return m_second; }
    // The grid frequency of the hum this listening's lead held; 0 for none (or not yet judged).
    double hum() const { return m_hum; }

private:
    struct Engine;
    Kind m_kind;
    bool m_removeHum = true;
    std::unique_ptr<Engine> m_engine;
    std::unique_ptr<Engine> m_secondEngine;
    std::vector<int16_t> m_held;
    std::vector<int16_t> m_second;
    bool m_humJudged = true;
    double m_hum = 0;
};
