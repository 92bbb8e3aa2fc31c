/*
 * Fills, for each table and each of its morph frames, one band-limited single cycle per level, all
 * taken from the partials that detail::spectrum returns. Level 0 holds harmonics 1 to 512 in 2048
 * samples, and each later level halves the harmonic count. Frames sit at (table * kFrames + frame)
 * * stride in data, and level l starts offsets[l] into its frame. bands turns a frequency into a
 * level and a blend fraction. read hands back pointers to two neighbouring frames at two
 * neighbouring levels, and picture rebuilds full curves for display.
 */
#include "table_spectrum.h"

#include "dsp/twiddles.h"

#include <algorithm>
#include <cmath>
#include <limits>

namespace quillorn::dsp {

namespace {

constexpr std::array<std::string_view, TableBank::kTables> kNames = {"BELL",  "CHIME", "GLASS", "GONG", "VOICE",
                                                                       "SWEEP", "SYNC",  "FOLD",  "PULSE"};

// Cycles of the played pitch in one table cycle: a partial of ratio r sits at
// harmonic r * period, so inharmonic ratios land on whole bins.
constexpr std::array<int32_t, TableBank::kTables> kPeriod = {20, 8, 48, 24, 1, 1, 1, 1, 1};

constexpr uint32_t kFullSize = 2048; // level 0: harmonics 1 to 512 with room to spare

// An out-of-range table index snaps to the nearest end, so period and the frame arithmetic never
// step outside the arrays.
int clampTable(int32_t table) { return std::clamp(table, 0, TableBank::kTables - 1); }

// [0, 1]; NaN reads as 0.
double clampUnit(double x) { return x > 0.0 ? (x < 1.0 ? x : 1.0) : 0.0; }

// Writes n samples of harmonics 1 to min(h, n/2 - 1) of S (each S[k] = A e^(i phi)
// sounding as A sin(k theta + phi)), times scale, into dst. scratch holds at least
// n values.
void synth(std::span<const Complex> S, uint32_t h, uint32_t n, std::span<Complex> scratch, float* dst, double scale) {
    const std::span<Complex> x = scratch.first(n);
    std::fill(x.begin(), x.end(), Complex{});
    if (h > 0 && n > 3) {
        // Stopping at n/2 - 1 keeps bin k and its mirror n - k distinct. At n = 2048 with h = 512,
        // all 512 harmonics fit.
        const uint32_t top = std::min(h, n / 2 - 1);
        for (uint32_t k = 1; k <= top; ++k) {
            // Each bin is paired with its conjugate mirror, so the inverse transform comes out
            // real.
            x[k] = S[k] * Complex(0.0, -0.5);
            x[n - k] = std::conj(x[k]);
        }
    }
    inverseFft(x, sharedFftTwiddles());
    for (uint32_t i = 0; i < n; ++i) dst[i] = static_cast<float>(x[i].real() * scale);
}

float peakMagnitude(const float* v, uint32_t n) {
    float peak = 0.0f;
    for (uint32_t i = 0; i < n; ++i) peak = std::max(peak, std::fabs(v[i]));
    return peak;
}

// Morph position of frame f.
double framePosition(uint32_t f) { return static_cast<double>(f) / 63; }

} // namespace

TableBank::TableBank(double sampleRate) : nyquist(sampleRate * 0.5) {
    data.assign(static_cast<std::size_t>(kTables) * kFrames * stride, 0.0f);
    std::vector<Complex> S(detail::kSpectrumBins);
    std::vector<Complex> work(detail::kRecipeSignal);
    std::vector<Complex> scratch(kFullSize);

    for (int t = 0; t < kTables; ++t) {
        for (uint32_t f = 0; f < kFrames; ++f) {
            detail::spectrum(t, framePosition(f), S, work);
            float* frame = data.data() + (static_cast<std::size_t>(t) * kFrames + f) * stride;

            // Level 0 is normalised to a peak of 1; the sparser levels share its scale.
            synth(S, 512, kFullSize, scratch, frame, 1.0);
            // A silent frame keeps a scale of 1, which avoids dividing by a zero peak.
            const float peak = peakMagnitude(frame, kFullSize);
            const double scale = peak == 0.0f ? 1.0 : 1.0 / peak;
            for (uint32_t i = 0; i < kFullSize; ++i) frame[i] = static_cast<float>(frame[i] * scale);

            // Every level uses level 0's scale, so the levels stay level-matched when read blends
            // between them. Level 1 holds 256 harmonics and level 3 holds 64.
            for (int level = 1; level < kLevels; ++level)
                synth(S, 512u >> level, sizes[level], scratch, frame + offsets[level], scale);
        }
    }
}

const std::array<std::string_view, TableBank::kTables>& TableBank::names() { return kNames; }

int32_t TableBank::period(int32_t i) { return kPeriod[clampTable(i)]; }

TableBank::Bands TableBank::bands(double frequency) const {
    if (frequency > 0.0) {
        // At a sample rate of 48000 (nyquist 24000) and a frequency of 100: r = 2.133 and h =
        // 1.093, so the result is level 2 with fraction 0.093. Level 2's 128 harmonics top out at
        // 12800, below Nyquist.
        const double r = (frequency * 512) / nyquist; // top harmonic of level 0 over Nyquist
        if (r == std::numeric_limits<double>::infinity()) return {kLevels - 1, 0.0};
        if (r > 0.0) {
            const double h = dmath::log2(r);
            // For any h from -1 up, the chosen level l + 1 has its top harmonic in [nyquist/2,
            // nyquist). The fraction blends toward the next level, whose top harmonic is half as
            // high. Below -1, and for zero, negative or NaN frequencies, level 0 is used.
            if (h >= -1) {
                const double l = std::floor(h);
                if (l < 8) return {static_cast<uint32_t>(l + 1), h - l};
                return {kLevels - 1, 0.0};
            }
        }
    }
    return {0, 0.0};
}

TableBank::Cell TableBank::read(int32_t table, double position, Bands b) const {
    const double p = clampUnit(position) * 63;
    // The frame is capped at 62 so frame + 1 always exists. Position 1 gives frame 62 with
    // fraction 1, and position 0.5 gives frame 31 with fraction 0.5.
    const uint32_t frameA = std::min(dmath::truncToU32(p), 62u);
    const uint32_t levelA = std::min(b.level, 9u);
    // Both levels are capped at 9. At level 9 the two pointers coincide.
    const uint32_t levelB = std::min(b.level, 8u) + 1;
    const float* a = data.data() + (static_cast<std::size_t>(clampTable(table)) * kFrames + frameA) * stride;
    const float* next = a + stride;
    Cell c;
    c.frameALevelA = a + offsets[levelA];
    c.frameBLevelA = next + offsets[levelA];
    c.frameALevelB = a + offsets[levelB];
    c.frameBLevelB = next + offsets[levelB];
    c.sizeA = sizes[levelA];
    c.sizeB = sizes[levelB];
    c.frameFraction = p - frameA;
    c.levelFraction = b.fraction;
    return c;
}

std::vector<float> TableBank::picture(int32_t table, double position, int32_t n, double zoom) {
    std::vector<float> out;
    if (n <= 0) return out;
    const int t = clampTable(table);
    // This uses the same frame choice as read. The curves are rebuilt at full size rather than
    // read from data.
    const double p = clampUnit(position) * 63;
    const uint32_t frameA = std::min(dmath::truncToU32(p), 62u);
    const double ff = p - frameA;

    // The two frames' full curves, computed afresh, each scaled to a peak of 1.
    std::vector<Complex> S(detail::kSpectrumBins);
    std::vector<Complex> work(detail::kRecipeSignal);
    std::vector<Complex> scratch(kFullSize);
    std::vector<float> curves(2 * kFullSize);
    for (uint32_t c = 0; c < 2; ++c) {
        float* curve = curves.data() + c * kFullSize;
        detail::spectrum(t, framePosition(frameA + c), S, work);
        synth(S, 512, kFullSize, scratch, curve, 1.0);
        const float peak = peakMagnitude(curve, kFullSize);
        const double divisor = peak == 0.0f ? 1.0 : peak;
        for (uint32_t i = 0; i < kFullSize; ++i) curve[i] = static_cast<float>(curve[i] / divisor);
    }
    const float* a = curves.data();
    const float* b = curves.data() + kFullSize;

    const double z = clampUnit(zoom);
    // With n = 1 the divisor stays 1, so the single point is x = 0. For n = 3 and zoom 0.5, the
    // points read x = 0, 511.75 and 1023.5.
    const double last = static_cast<double>(std::max(n - 1, 1));
    out.resize(static_cast<std::size_t>(n));
    for (int32_t i = 0; i < n; ++i) {
        const double x = ((i / last) * z) * 2047;
        const uint32_t k = std::min(dmath::truncToU32(x), kFullSize - 1);
        // k1 is clamped, so the last point reads its own sample instead of wrapping to the start.
        const uint32_t k1 = std::min(k + 1, kFullSize - 1);
        const double fr = x - k;
        const double va = a[k] + (static_cast<double>(a[k1]) - a[k]) * fr;
        const double vb = b[k] + (static_cast<double>(b[k1]) - b[k]) * fr;
        out[static_cast<std::size_t>(i)] = static_cast<float>(va + (vb - va) * ff);
    }
    return out;
}

} // namespace quillorn::dsp
