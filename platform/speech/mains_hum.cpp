#include "mains_hum.h"

#include <cmath>
#include <numbers>

namespace {

constexpr double kRate = 16000;
// Below this power (of 32768²) a tone is no hum, whatever its neighbours: digital silence
// has no peaks.
constexpr double kQuietest = 1.0;

// The power of the windowed samples at one frequency (Goertzel), per sample squared.
double powerAt(const std::vector<double> &windowed, double hertz)
{
    const double w = 2 * std::numbers::pi * hertz / kRate;
    const double coefficient = 2 * std::cos(w);
    double s1 = 0, s2 = 0;
    for (const double x : windowed) {
        const double s = x + coefficient * s1 - s2;
        s2 = s1;
        s1 = s;
    }
    const double power = s1 * s1 + s2 * s2 - coefficient * s1 * s2;
    const double n = double(windowed.size());
    return power / (n * n);
}

MainsHum onGrid(const std::vector<double> &windowed, double grid)
{
    const auto stands = [&windowed, grid](double at) {
        const double peak = powerAt(windowed, at);
        const double between = (powerAt(windowed, at - grid / 2) + powerAt(windowed, at + grid / 2)) / 2;
        return peak >= kQuietest && peak >= MainsHum::peakRatio * between;
    };
    MainsHum hum;
    for (int k = 1; k <= MainsHum::checkedHarmonics; ++k)
        if (stands(k * grid))
            hum.harmonics.push_back(k * grid);
    if (int(hum.harmonics.size()) < MainsHum::leastHarmonics)
        return {};
    // The higher ones are looked for only in a hum.
    for (int k = MainsHum::checkedHarmonics + 1; k * grid <= MainsHum::highestHz; ++k)
        if (stands(k * grid))
            hum.harmonics.push_back(k * grid);
    hum.hertz = grid;
    return hum;
}

} // namespace

namespace {

MainsHum judged(const int16_t *samples, size_t count)
{
    if (count < 2)
        return {};
    // A Hann window keeps a strong tone's leakage off the frequencies between harmonics.
    std::vector<double> windowed(count);
    for (size_t i = 0; i < count; ++i)
        windowed[i] = samples[i] * (0.5 - 0.5 * std::cos(2 * std::numbers::pi * double(i) / double(count - 1)));
    const MainsHum fifty = onGrid(windowed, 50);
    const MainsHum sixty = onGrid(windowed, 60);
    // Both grids share 300 Hz and its multiples; the one with more harmonics standing is the hum.
    if (fifty.hertz > 0 && sixty.hertz > 0)
        return fifty.harmonics.size() == sixty.harmonics.size() ? MainsHum{}
               : fifty.harmonics.size() > sixty.harmonics.size() ? fifty
                                                                  : sixty;
    return fifty.hertz > 0 ? fifty : sixty;
}

} // namespace

MainsHum MainsHum::find(const int16_t *samples, size_t count)
{
    MainsHum whole = judged(samples, count);
    // A hum holds through the whole stretch; a voice's harmonics that met a grid's by
    // chance (a steady vowel) did not hold in both its halves.
    const size_t half = count / 2;
    if (whole.hertz == 0 || judged(samples, half).hertz != whole.hertz
        || judged(samples + half, count - half).hertz != whole.hertz)
        return {};
    return whole;
}
