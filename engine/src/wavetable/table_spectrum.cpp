#include "table_spectrum.h"

#include <algorithm>
#include <cassert>
#include <cmath>

namespace quillorn::dsp::detail {

namespace {

enum Table : int { Bell, Chime, Glass, Gong, Voice, Sweep, Sync, Fold, Pulse };

constexpr int kHighestBin = 512;

// A fixed pseudo-random phase in [0, 2 pi): the k-th output of the SplitMix64
// stream that starts at the seed.
double phaseHash(uint64_t seed, uint64_t key) {
    const uint64_t u = splitMix64(seed + key * 0x9e3779b97f4a7c15ull) >> 11;
    return (static_cast<double>(u) * 0x1p-53) * 6.283185307179586;
}

// A partial's key for its phase: ratio * period truncated, sign-extended. Its bin
// is the rounded product, so the two can differ by one.
uint64_t partialKey(double ratio, int period) {
    return static_cast<uint64_t>(static_cast<int64_t>(dmath::truncToI32(ratio * period)));
}

long partialBin(double ratio, int period) { return std::lround(ratio * period); }

void addPartial(std::span<Complex> bins, long bin, double amplitude, double phase) {
    if (amplitude == 0.0 || bin < 1 || bin > kHighestBin) return;
    bins[static_cast<std::size_t>(bin)] += Complex(amplitude * dmath::cos(phase), amplitude * dmath::sin(phase));
}

// Partials of a sum of sines, each of ratio r to the pitch with a hashed phase.
void bell(std::span<Complex> bins, double x, int period) {
    struct Partial {
        double ratio, weight;
    };
    constexpr Partial kPartials[15] = {{0.5, 0.55}, {1, 0.7},    {1.2, 0.9},  {1.5, 0.4},   {2, 1},
                                       {2.5, 0.45}, {2.65, 0.5}, {3, 0.35},   {4, 0.3},     {4.2, 0.18},
                                       {5.35, 0.22}, {6, 0.12},  {6.65, 0.1}, {8, 0.08},    {9.35, 0.05}};
    for (const Partial& p : kPartials) {
        // Higher partials die away faster along the morph: weight * e^(-2.2 x ratio).
        const double a = p.weight * dmath::exp2(((x * -2.2) * p.ratio) * 1.4426950408889634);
        addPartial(bins, partialBin(p.ratio, period), a, phaseHash(11, partialKey(p.ratio, period)));
    }
}

void chime(std::span<Complex> bins, double x, int period) {
    constexpr double kRatios[6] = {1, 2.756, 5.404, 8.933, 13.344, 18.638};
    const double e = -(2.4 - 2 * x);
    for (double r : kRatios)
        addPartial(bins, partialBin(r, period), dmath::pow(r, e), phaseHash(23, partialKey(r, period)));
}

// Four modes, each with a slightly sharp twin n bins above it; fixed phases.
void glass(std::span<Complex> bins, double x) {
    const double a = x * 0.85 + 0.15;
    const double c = x * 0.7 + 0.3;
    const double modes[4] = {1, 0.5 * a, 0.28 * a, 0.14 * a};
    constexpr long kBins[8] = {48, 49, 130, 132, 247, 250, 397, 401}; // mode, twin, mode, twin, ...
    constexpr double kPhases[8] = {2.0631169668881615, 3.859025445467191, 5.285483029375745, 1.7251080396081764,
                                   4.634622275967857,  4.7581595807532215, 3.1720678472387727, 4.977703186437395};
    // The first mode always sounds at full amplitude.
    bins[kBins[0]] += Complex(dmath::cos(kPhases[0]), dmath::sin(kPhases[0]));
    addPartial(bins, kBins[1], c * modes[0], kPhases[1]);
    for (int m = 1; m < 4; ++m) {
        addPartial(bins, kBins[2 * m], modes[m], kPhases[2 * m]);
        addPartial(bins, kBins[2 * m + 1], c * modes[m], kPhases[2 * m + 1]);
    }
}

// Twenty inharmonic modes, then a band of noise-like partials that grows in
// along the morph.
void gong(std::span<Complex> bins, double x, int period) {
    constexpr double kRatios[20] = {1,     1.594, 2.136, 2.296, 2.653, 2.918, 3.156, 3.501, 3.6,   3.652,
                                    4.06,  4.154, 4.601, 4.832, 4.903, 5.131, 5.412, 5.977, 6.209, 6.528};
    const double e = -(2.6 - 2 * x);
    for (double r : kRatios)
        addPartial(bins, partialBin(r, period), dmath::pow(r, e), phaseHash(41, partialKey(r, period)));

    const double w = (x * 0.12) * x;
    for (int k = 7 * period; k <= 13 * period; k += 3) {
        const auto key = static_cast<uint64_t>(k);
        const double g = ((phaseHash(43, key) * 0.6) / 6.283185307179586) + 0.4;
        const double a = (g * w) * dmath::pow((static_cast<double>(k) / period) / 7, -1.5);
        addPartial(bins, k, a, phaseHash(47, key));
    }
}

// A 110 Hz pulse train through three formants that glide over five vowels, plus
// a fixed fourth formant at 3400 Hz.
void voice(std::span<Complex> bins, double x) {
    constexpr double kF1[5] = {300, 570, 730, 530, 270};
    constexpr double kF2[5] = {870, 840, 1090, 1840, 2290};
    constexpr double kF3[5] = {2240, 2410, 2440, 2480, 3010};
    const double t = std::clamp(x, 0.0, 1.0) * 4;
    const int i = std::min(dmath::truncToI32(t), 3);
    const double f = t - i;
    const double f1 = kF1[i] + f * (kF1[i + 1] - kF1[i]);
    const double f2 = kF2[i] + f * (kF2[i + 1] - kF2[i]);
    const double f3 = kF3[i] + f * (kF3[i + 1] - kF3[i]);
    for (int h = 1; h <= 60; ++h) {
        const double hz = 110.0 * h;
        const double s1 = (hz - f1) / 80;
        const double s2 = (hz - f2) / 100;
        const double s3 = (hz - f3) / 150;
        const double s4 = (hz - 3400) / 250;
        const double a = (0.15 / (s4 * s4 + 1) + 0.7 / (s2 * s2 + 1) + 1 / (s1 * s1 + 1) + 0.35 / (s3 * s3 + 1)) *
                         dmath::pow(h, -0.6);
        addPartial(bins, h, a, 0.0);
    }
}

// A 1/h series with a Gaussian bump (in octaves) that sweeps from harmonic 2 to 32.
void sweep(std::span<Complex> bins, double x) {
    const double c = 4 * x + 1;
    for (int h = 1; h <= 64; ++h) {
        const double d = (dmath::log2(h) - c) / 0.12;
        const double a = 0.3 / h + dmath::exp2(((-d) * d) * 1.4426950408889634);
        addPartial(bins, h, a, 0.0);
    }
}

// Harmonics 1 to 512 of a time signal of kRecipeSignal samples: forward transform,
// then a quarter turn and 2^-11 scale so that a sine in the signal comes back as
// that sine.
void fromSignal(std::span<Complex> bins, std::span<Complex> work) {
    forwardFft(work);
    for (int k = 1; k <= kHighestBin; ++k) bins[k] = work[k] * Complex(0.0, 0x1p-11);
}

// A hard-synced sawtooth: a slave ramp 2^(3x) times faster than the cycle.
void sync(std::span<Complex> bins, std::span<Complex> work, double x) {
    const double w = dmath::exp2(3 * x);
    for (int i = 0; i < static_cast<int>(kRecipeSignal); ++i) {
        const double v = (i * 0x1p-12) * w;
        work[i] = Complex(2 * (v - std::floor(v)) - 1, 0.0);
    }
    fromSignal(bins, work);
}

// A sine folded through another sine, driven harder along the morph.
void fold(std::span<Complex> bins, std::span<Complex> work, double x) {
    const double g = (9 * x + 1) * 1.5707963267948966;
    for (int i = 0; i < static_cast<int>(kRecipeSignal); ++i)
        work[i] = Complex(dmath::sin(dmath::sin((i * 0x1p-12) * 6.283185307179586) * g), 0.0);
    fromSignal(bins, work);
}

// A pulse whose width narrows from 50 % to 2 %; its partials are cosines.
void pulse(std::span<Complex> bins, double x) {
    const double w = x * -0.48 + 0.5;
    for (int n = 1; n <= kHighestBin; ++n) {
        const double a = (2 / (n * 3.141592653589793)) * dmath::sin((w * n) * 3.141592653589793);
        if (a != 0.0) bins[n] += Complex(a * 6.12323399538461e-17, a); // phase pi/2
    }
}

} // namespace

void spectrum(int table, double x, std::span<Complex> bins, std::span<Complex> work) {
    assert(bins.size() >= kSpectrumBins && work.size() >= kRecipeSignal);
    std::fill(bins.begin(), bins.begin() + kSpectrumBins, Complex{});
    const int period = TableBank::period(table);
    switch (table) {
    case Bell: bell(bins, x, period); break;
    case Chime: chime(bins, x, period); break;
    case Glass: glass(bins, x); break;
    case Gong: gong(bins, x, period); break;
    case Voice: voice(bins, x); break;
    case Sweep: sweep(bins, x); break;
    case Sync: sync(bins, work.first(kRecipeSignal), x); break;
    case Fold: fold(bins, work.first(kRecipeSignal), x); break;
    case Pulse: pulse(bins, x); break;
    default: break;
    }
}

} // namespace quillorn::dsp::detail
