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
    // A hum is found when this many of the first eight harmonics stand out, of them this
    // many odd ones: a steady voice at twice the grid's pitch (espeak-ng's at 100 Hz) shows
    // the even ones, and with one more by chance it was taken for a hum.
    static constexpr int leastHarmonics = 5;
    static constexpr int leastOddHarmonics = 2;
    static constexpr int checkedHarmonics = 8;
    // What is judged: a quarter second at 16 kHz.
    static constexpr size_t judgedSamples = 4000;
    // Harmonics are looked for up to here.
    static constexpr double highestHz = 1000;

    // The hum in these samples (16 kHz), judged on both grids.
    static MainsHum find(const int16_t *samples, size_t count);
};
