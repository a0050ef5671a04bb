#pragma once

#include "platform/speech/speech_recognizer.h"

#include <cstdint>
#include <memory>
#include <vector>

// A noise suppressor made for speech, before the recogniser: a high-pass stage takes off
// the mains hum's fundamental and the rumble below the voice, and the suppressor removes
// the steady noise it learns from the pauses (a hum's harmonics, a fan, hiss). It works on
// frames of 10 ms; what is left of a call waits for the next. One listening at a time.
class NoiseSuppressor {
public:
    using Kind = SpeechInputModule::Suppressor;
    static constexpr size_t frameSamples = 160;

    explicit NoiseSuppressor(Kind kind);
    ~NoiseSuppressor();
    NoiseSuppressor(const NoiseSuppressor &) = delete;
    NoiseSuppressor &operator=(const NoiseSuppressor &) = delete;

    // Forgets the noise learnt and the samples held: each listening starts alike.
    void reset();
    // The whole frames of these samples and the ones held, cleaned.
    std::vector<int16_t> process(const int16_t *samples, size_t count);

private:
    struct Engine;
    Kind m_kind;
    std::unique_ptr<Engine> m_engine;
    std::vector<int16_t> m_held;
};
