#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

// A mains hum in a room's sound: the 50 or 60 Hz of the power grid and its harmonics,
// tones that hold their exact pitch, where a voice's harmonics glide and noise has none.
struct MainsHum {
    // The grid's frequency; 0 when no hum was found.
    double hertz = 0;
    // The harmonics that stand out, in Hz, lowest first.
    std::vector<double> harmonics;

    // A harmonic stands out when its power is this many times the mean of the two
    // frequencies half-way to its neighbours.
    static constexpr double peakRatio = 10;
    // A hum is found when this many of the first eight harmonics stand out, in the whole
    // stretch and in both its halves: a steady vowel whose harmonics met a grid's by chance
    // (espeak-ng's voice at 100 Hz) did not hold through both halves.
    static constexpr int leastHarmonics = 5;
    static constexpr int checkedHarmonics = 8;
    // What is judged: a quarter second at 16 kHz.
    static constexpr size_t judgedSamples = 4000;
    // Harmonics are looked for up to here.
    static constexpr double highestHz = 1000;

    // The hum in these samples (16 kHz), judged on both grids.
    static MainsHum find(const int16_t *samples, size_t count);
};
