/*
 * Checks TableBank, a store of nine morphing wavetables of 64 frames each, where every frame holds
 * ten band-limited levels end to end. The helpers index bank().data directly to find a level's
 * samples, turn samples back into harmonic amplitudes and phases, and rebuild each table's
 * spectrum independently from its recipe. The tests can then compare stored data bin by bin. Other
 * tests cover bands() (frequency to level and crossfade fraction), read() (table, position and
 * bands to four frame-level pointers), picture() (a display curve), names, periods, sample-rate
 * independence and the absence of allocation in the audio-path calls.
 */
#include "quillorn/dsp.h"

#include "support/allocation_counter.h"
#include "support/wavetables.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <complex>
#include <limits>
#include <set>
#include <vector>

using quillorn::dsp::Complex;
using quillorn::dsp::TableBank;

namespace {

// The indices 0 to 8 follow the order of TableBank::names().
enum : int32_t { kBell, kChime, kGlass, kGong, kVoice, kSweep, kSync, kFold, kPulse };

const TableBank& bank() { return quillorn::test::tableBank48k(); }

std::span<const float> level(int table, int frame, int lvl) {
    // A frame's start is (table * 64 + frame) * stride floats into data, e.g. table 2 frame 5
    // starts at 133 * 4288 = 570304. A level then begins at its offset within the frame.
    const float* start = bank().data.data() + (static_cast<std::size_t>(table) * 64 + frame) * TableBank::stride;
    return {start + TableBank::offsets[lvl], TableBank::sizes[lvl]};
}

// Harmonic amplitudes of one level in the units of its partials: bin k of the
// result is A e^(i phi) for a partial A sin(k theta + phi), times the frame's scale.
std::vector<Complex> partials(std::span<const float> samples) {
    auto X = quillorn::test::forwardSpectrum(samples);
    const double n = static_cast<double>(samples.size());
    // The factor i·2/n turns the forward transform's bin into A e^(iφ) for a partial A sin(kθ +
    // φ).
    for (auto& v : X) v = v * Complex(0.0, 2.0 / n);
    // Only bins 0 to n/2 are kept; the upper half mirrors them for real input.
    X.resize(samples.size() / 2 + 1);
    return X;
}

// The fixed phase of partial key k in the stream seeded with s.
double phaseOf(uint64_t s, uint64_t k) {
    // The top 53 bits of the mixed value become a fraction in [0, 1), so the phase lies in [0,
    // 2π).
    return static_cast<double>(quillorn::dsp::splitMix64(s + k * 0x9e3779b97f4a7c15ull) >> 11) * 0x1p-53 * 2 * M_PI;
}

double angleDistance(double a, double b) {
    // std::remainder folds the difference into [-π, π], so its magnitude is the shorter way round
    // the circle.
    const double d = std::remainder(a - b, 2 * M_PI);
    return std::fabs(d);
}

// Each table's spectrum, written again from its description with the platform's
// maths: bins 0 to 512, bin h holding A e^(i phi) of harmonic h.
std::vector<Complex> referenceSpectrum(int table, double x) {
    std::vector<Complex> S(513);
    auto add = [&](long bin, double a, double phi) {
        // Zero amplitudes and bins outside 1 to 512 are dropped, so only level 0's harmonic range
        // is filled.
        if (a != 0 && bin >= 1 && bin <= 512) S[bin] += Complex(a * std::cos(phi), a * std::sin(phi));
    };
    // The key truncates ratio * period toward zero through int32, while bins are rounded. For
    // GONG, 2.653 * 24 = 63.672 gives key 63 but bin 64.
    auto key = [](double ratio, int period) { return static_cast<uint64_t>(static_cast<int64_t>(static_cast<int32_t>(ratio * period))); };
    auto fromSignal = [&](auto signal) {
        // Direct DFT of 4096 samples for bins 1 to 512, times i / 2048.
        std::vector<long double> s(4096), c(4096), sn(4096);
        for (int t = 0; t < 4096; ++t) {
            s[t] = signal(t);
            c[t] = std::cos(2 * M_PIl * t / 4096);
            sn[t] = std::sin(2 * M_PIl * t / 4096);
        }
        for (int k = 1; k <= 512; ++k) {
            long double re = 0, im = 0;
            for (int t = 0; t < 4096; ++t) {
                // (k * t) mod 4096 reuses the one table of angles for every bin; 512 * 4095 still
                // fits in an int.
                const int m = (k * t) % 4096;
                re += s[t] * c[m];
                im -= s[t] * sn[m];
            }
            // i / 2048 is i·2/4096, the same scaling partials() applies, so both spectra are in
            // partial units.
            S[k] = Complex(static_cast<double>(re), static_cast<double>(im)) * Complex(0, 1.0 / 2048);
        }
    };
    switch (table) {
    case kBell: {
        const double partials[15][2] = {{0.5, 0.55}, {1, 0.7},    {1.2, 0.9}, {1.5, 0.4},  {2, 1},
                                        {2.5, 0.45}, {2.65, 0.5}, {3, 0.35},  {4, 0.3},    {4.2, 0.18},
                                        {5.35, 0.22}, {6, 0.12},  {6.65, 0.1}, {8, 0.08},  {9.35, 0.05}};
        // Bins are the ratio times 20, rounded. Amplitudes decay faster for higher ratios as the
        // position x grows.
        for (auto& p : partials) add(std::lround(p[0] * 20), p[1] * std::exp(-2.2 * x * p[0]), phaseOf(11, key(p[0], 20)));
        break;
    }
    case kChime:
        for (double r : {1.0, 2.756, 5.404, 8.933, 13.344, 18.638})
            add(std::lround(r * 8), std::pow(r, -(2.4 - 2 * x)), phaseOf(23, key(r, 8)));
        break;
    case kGlass: {
        const double a = x * 0.85 + 0.15, c = x * 0.7 + 0.3;
        const double amps[4] = {1, 0.5 * a, 0.28 * a, 0.14 * a};
        const long bins[8] = {48, 49, 130, 132, 247, 250, 397, 401};
        const double phases[8] = {2.0631169668881615, 3.859025445467191, 5.285483029375745, 1.7251080396081764,
                                  4.634622275967857,  4.7581595807532215, 3.1720678472387727, 4.977703186437395};
        for (int m = 0; m < 4; ++m) {
            add(bins[2 * m], amps[m], phases[2 * m]);
            add(bins[2 * m + 1], c * amps[m], phases[2 * m + 1]);
        }
        break;
    }
    case kGong: {
        for (double r : {1.0, 1.594, 2.136, 2.296, 2.653, 2.918, 3.156, 3.501, 3.6, 3.652, 4.06, 4.154, 4.601, 4.832,
                         4.903, 5.131, 5.412, 5.977, 6.209, 6.528})
            add(std::lround(r * 24), std::pow(r, -(2.6 - 2 * x)), phaseOf(41, key(r, 24)));
        for (int k = 168; k <= 312; k += 3) {
            const double g = phaseOf(43, k) * 0.6 / (2 * M_PI) + 0.4;
            add(k, g * 0.12 * x * x * std::pow(k / 24.0 / 7, -1.5), phaseOf(47, k));
        }
        break;
    }
    case kVoice: {
        const double F1[5] = {300, 570, 730, 530, 270}, F2[5] = {870, 840, 1090, 1840, 2290},
                     F3[5] = {2240, 2410, 2440, 2480, 3010};
        // x is split into four segments between five formant sets. At x = 0.6, t = 2.4, so i = 2,
        // f = 0.4 and F1 = 730 + 0.4 * (530 - 730) = 650.
        const double t = std::clamp(x, 0.0, 1.0) * 4;
        // Capping i at 3 makes x = 1 use the last segment with f = 1 instead of reading past the
        // arrays.
        const int i = std::min(static_cast<int>(t), 3);
        const double f = t - i;
        auto lerp = [&](const double* F) { return F[i] + f * (F[i + 1] - F[i]); };
        auto peak = [](double hz, double centre, double width) { return 1 / (std::pow((hz - centre) / width, 2) + 1); };
        for (int h = 1; h <= 60; ++h) {
            const double hz = 110.0 * h;
            add(h,
                (0.15 * peak(hz, 3400, 250) + 0.7 * peak(hz, lerp(F2), 100) + peak(hz, lerp(F1), 80) +
                 0.35 * peak(hz, lerp(F3), 150)) *
                    std::pow(h, -0.6),
                0);
        }
        break;
    }
    case kSweep:
        for (int h = 1; h <= 64; ++h) {
            // This is a bump on log2 of the harmonic centred at 4x + 1: harmonic 2 at position 0
            // and harmonic 32 at position 1.
            const double d = (std::log2(h) - (4 * x + 1)) / 0.12;
            add(h, 0.3 / h + std::exp(-d * d), 0);
        }
        break;
    case kSync: {
        // The sync ratio w runs from 1 to 8; at x = 1/3 it is exactly 2.
        const double w = std::exp2(3 * x);
        fromSignal([w](int t) { const double v = t / 4096.0 * w; return 2 * (v - std::floor(v)) - 1; });
        break;
    }
    case kFold: {
        // The fold gain runs from π/2 at position 0 to 5π at position 1.
        const double g = (9 * x + 1) * M_PI / 2;
        fromSignal([g](int t) { return std::sin(std::sin(2 * M_PI * t / 4096) * g); });
        break;
    }
    case kPulse: {
        const double w = 0.5 - 0.48 * x;
        // Harmonic n of a pulse of width w has amplitude 2/(nπ)·sin(wnπ) at phase π/2. At w = 0.5
        // (position 0) every even harmonic vanishes.
        for (int n = 1; n <= 512; ++n) add(n, 2 / (n * M_PI) * std::sin(w * n * M_PI), M_PI / 2);
        break;
    }
    }
    return S;
}

} // namespace

// Level l halves the samples of level l - 1 down to 64 (room for its top harmonic,
// 512 >> l, at two samples a cycle or more); the levels lie end to end in a frame.
TEST(TableBank, Layout) {
    EXPECT_EQ(TableBank::offsets[0], 0u);
    for (int l = 0; l < 10; ++l) {
        // Sizes run 2048, 1024, 512, 256, 128, then stay at 64 from level 5 on.
        EXPECT_EQ(TableBank::sizes[l], std::max(2048u >> l, 64u)) << l;
        // Each level keeps more than two samples per cycle of its top harmonic; level 9 has 64
        // samples for harmonic 1.
        EXPECT_GT(TableBank::sizes[l], 2 * (512u >> l)) << l;
    }
    for (int l = 0; l < 9; ++l) EXPECT_EQ(TableBank::offsets[l] + TableBank::sizes[l], TableBank::offsets[l + 1]);
    EXPECT_EQ(TableBank::offsets[9] + TableBank::sizes[9], TableBank::stride);
    // The level sizes sum to 2048 + 1024 + 512 + 256 + 128 + 5 * 64 = 4288.
    EXPECT_EQ(TableBank::stride, 4288u);
    // The store holds 9 tables × 64 frames × 4288 floats.
    EXPECT_EQ(bank().data.size(), std::size_t{9} * 64 * 4288);
    EXPECT_EQ(bank().nyquist, 24000.0);
}

TEST(TableBank, NamesAndPeriods) {
    const char* names[9] = {"BELL", "CHIME", "GLASS", "GONG", "VOICE", "SWEEP", "SYNC", "FOLD", "PULSE"};
    const int32_t periods[9] = {20, 8, 48, 24, 1, 1, 1, 1, 1};
    for (int i = 0; i < 9; ++i) {
        EXPECT_EQ(TableBank::names()[i], names[i]);
        EXPECT_EQ(TableBank::period(i), periods[i]);
    }
    // Out-of-range indices clamp: anything below 0, down to the int32 minimum, takes BELL's period
    // and anything above 8 takes PULSE's.
    EXPECT_EQ(TableBank::period(-3), 20);
    EXPECT_EQ(TableBank::period(12), 1);
    EXPECT_EQ(TableBank::period(std::numeric_limits<int32_t>::min()), 20);
    EXPECT_EQ(TableBank::period(std::numeric_limits<int32_t>::max()), 1);
}

TEST(TableBank, BandsForATableFrequency) {
    const double nan = std::numeric_limits<double>::quiet_NaN();
    const double inf = std::numeric_limits<double>::infinity();
    struct Case {
        double frequency; // Hz, at 48 kHz
        uint32_t level;
        double fraction;
    };
    // The cases follow h = log2(frequency / 46.875), where 46.875 = 24000 / 512 puts harmonic 512
    // at Nyquist. The level is floor(h) + 1 and the fraction is h - floor(h), clamped to level 0
    // below h = -1 and to level 9 from h = 8. For example, 140.625 Hz is h = log2 3, which gives
    // level 2 with fraction 0.585.
    const Case cases[] = {
        {0.0, 0, 0.0},        {-440.0, 0, 0.0},     {nan, 0, 0.0},       {-inf, 0, 0.0},
        {11.71875, 0, 0.0},   // h = -2: below the fade
        {23.4375, 0, 0.0},    // h = -1 exactly
        {30.0, 0, 0.35614381022527536}, // h = log2(0.64)
        {46.875, 1, 0.0},     // h = 0
        {93.75, 2, 0.0},      {140.625, 2, 0.5849625007211563},
        {6000.0, 8, 0.0},     // h = 7
        {11999.0, 8, std::log2(11999.0 / 6000)},
        {12000.0, 9, 0.0},    // h = 8
        {24000.0, 9, 0.0},    {1e300, 9, 0.0},      {inf, 9, 0.0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.frequency);
        const auto b = bank().bands(c.frequency);
        EXPECT_EQ(b.level, c.level);
        EXPECT_NEAR(b.fraction, c.fraction, 1e-12);
    }
}

// The levels a frequency reads keep their highest harmonic at or below Nyquist.
TEST(TableBank, BandsKeepEveryPartialBelowNyquist) {
    const double nyquist = bank().nyquist;
    // Frequencies step up by 0.2% from 0.1 Hz to Nyquist.
    for (double f = 0.1; f <= nyquist; f *= 1.002) {
        const auto b = bank().bands(f);
        ASSERT_LE(b.level, 9u);
        ASSERT_GE(b.fraction, 0.0);
        ASSERT_LT(b.fraction, 1.0);
        // The top harmonic of a level, 512 >> level, times the frequency must stay at or below
        // Nyquist. While a fade is active, the next level must too.
        ASSERT_LE((512u >> b.level) * f, nyquist) << f;
        if (b.fraction > 0) ASSERT_LE((512u >> std::min(b.level + 1, 9u)) * f, nyquist) << f;
    }
}

TEST(TableBank, ReadClampsAndPairsFramesAndLevels) {
    const double nan = std::numeric_limits<double>::quiet_NaN();
    struct Case {
        int32_t table;
        double position;
        TableBank::Bands bands;
        int wantTable, frameA;
        double frameFraction;
        uint32_t levelA, levelB;
    };
    // Position times 63 gives the frame: 0.25 is 15.75, so frames 15 and 16 with fraction 0.75.
    // Frame A is capped at 62 so frame B exists, and level B is level A + 1 capped at 9. Table 12
    // clamps to PULSE, NaN position reads as 0, and level 42 clamps to 9.
    const Case cases[] = {
        {kChime, 0.0, {0, 0.0}, kChime, 0, 0.0, 0, 1},
        {kChime, 1.0, {3, 0.25}, kChime, 62, 1.0, 3, 4}, // position 1 is frame 63 alone
        {kGong, 0.5, {8, 0.5}, kGong, 31, 0.5, 8, 9},
        {kVoice, 0.25, {9, 0.0}, kVoice, 15, 0.75, 9, 9},
        {kPulse, 2.0, {42, 0.7}, kPulse, 62, 1.0, 9, 9},
        {-3, -1.0, {0, 0.0}, kBell, 0, 0.0, 0, 1},
        {12, nan, {1, 0.0}, kPulse, 0, 0.0, 1, 2},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(::testing::Message() << "table " << c.table << " position " << c.position);
        const auto cell = bank().read(c.table, c.position, c.bands);
        EXPECT_EQ(cell.frameALevelA, level(c.wantTable, c.frameA, c.levelA).data());
        EXPECT_EQ(cell.frameBLevelA, level(c.wantTable, c.frameA + 1, c.levelA).data());
        EXPECT_EQ(cell.frameALevelB, level(c.wantTable, c.frameA, c.levelB).data());
        EXPECT_EQ(cell.frameBLevelB, level(c.wantTable, c.frameA + 1, c.levelB).data());
        EXPECT_EQ(cell.sizeA, TableBank::sizes[c.levelA]);
        EXPECT_EQ(cell.sizeB, TableBank::sizes[c.levelB]);
        EXPECT_NEAR(cell.frameFraction, c.frameFraction, 1e-12);
        // levelFraction is passed through unchanged, even when both levels were clamped to 9.
        EXPECT_EQ(cell.levelFraction, c.bands.fraction);
    }
}

TEST(TableBank, ReadAndBandsAllocateNothing) {
    const TableBank& built = bank(); // built outside the counted scope
    double sum = 0;
    EXPECT_EQ(quillorn::test::countAllocations([&] {
                  for (double f = 1; f < 24000; f *= 1.01) {
                      const auto b = built.bands(f);
                      // Reading one sample keeps the result of read() in use.
                      sum += built.read(kSweep, f / 24000, b).frameALevelB[0];
                  }
              }),
              0);
    EXPECT_TRUE(std::isfinite(sum));
}

TEST(TableBank, LevelZeroOfEveryFramePeaksAtOne) {
    for (int t = 0; t < 9; ++t) {
        for (int f = 0; f < 64; ++f) {
            const auto v = level(t, f, 0);
            float peak = 0;
            for (float s : v) peak = std::max(peak, std::fabs(s));
            // Level 0 of every frame is normalised so that its largest magnitude sample is 1.
            ASSERT_NEAR(peak, 1.0f, 1e-7f) << t << " " << f;
        }
    }
}

// Level L holds harmonics 1 to 512 >> L of the frame at the level-0 scale (the
// sparser levels are not normalised again), and nothing above them.
TEST(TableBank, LevelsKeepTheirHarmonicsAtTheSharedScale) {
    for (int t = 0; t < 9; ++t) {
        for (int f : {0, 31, 63}) {
            const auto full = partials(level(t, f, 0));
            for (int l = 0; l < 10; ++l) {
                SCOPED_TRACE(::testing::Message() << TableBank::names()[t] << " frame " << f << " level " << l);
                const auto got = partials(level(t, f, l));
                const uint32_t top = 512u >> l;
                double worst = 0;
                for (uint32_t k = 1; k < got.size(); ++k) {
                    // Harmonics above the level's top must be absent, and bin 0 is checked
                    // separately for a zero DC offset.
                    const Complex want = k <= top ? full[k] : Complex{};
                    worst = std::max(worst, std::abs(got[k] - want));
                }
                EXPECT_LT(worst, 2e-6);
                EXPECT_LT(std::abs(got[0]), 2e-6);
            }
        }
    }
}

// Level 9 keeps harmonic 1 alone: a sinusoid where the table has a fundamental,
// exact silence where its partials start higher (BELL, CHIME, GLASS and GONG
// begin at bins 10, 8, 48 and 24).
TEST(TableBank, LevelNineIsOneSinusoidOrSilence) {
    for (int t = 0; t < 9; ++t) {
        for (int f = 0; f < 64; ++f) {
            const auto v = level(t, f, 9);
            // Tables 0 to 3 are BELL, CHIME, GLASS and GONG.
            if (t <= kGong) {
                for (float s : v) ASSERT_EQ(s, 0.0f) << t << " " << f;
                continue;
            }
            const auto p = partials(v);
            // At positions 1/3, 2/3 and 1 the synced ramp runs exactly 2, 4 and 8
            // times per cycle: no odd harmonics, so level 9 is silent there.
            if (t == kSync && (f == 21 || f == 42 || f == 63))
                ASSERT_LT(std::abs(p[1]), 1e-6) << f;
            else
                ASSERT_GT(std::abs(p[1]), 1e-3) << t << " " << f;
            // Only harmonic 1 may sound; every higher bin must be below 1e-6.
            for (std::size_t k = 2; k < p.size(); ++k) ASSERT_LT(std::abs(p[k]), 1e-6) << t << " " << f << " " << k;
        }
    }
}

// The whole spectrum of each table, recovered from level 0, matches the recipe
// up to the frame's scale.
TEST(TableBank, FramesFollowTheirRecipes) {
    for (int t = 0; t < 9; ++t) {
        for (int f : {0, 17, 40, 63}) {
            SCOPED_TRACE(::testing::Message() << TableBank::names()[t] << " frame " << f);
            const auto want = referenceSpectrum(t, f / 63.0);
            const auto got = partials(level(t, f, 0));
            // The stored frames are rescaled to peak 1, so the scale is taken from the reference's
            // strongest bin and applied to every other bin.
            std::size_t strongest = 1;
            for (std::size_t k = 1; k <= 512; ++k)
                if (std::abs(want[k]) > std::abs(want[strongest])) strongest = k;
            const double scale = std::abs(got[strongest]) / std::abs(want[strongest]);
            double worst = 0;
            for (std::size_t k = 1; k <= 512; ++k) worst = std::max(worst, std::abs(got[k] / scale - want[k]));
            // The tolerance is relative to the strongest partial, so quiet tables are held to the
            // same precision.
            EXPECT_LT(worst, 1e-5 * std::abs(want[strongest]));
        }
    }
}

// CHIME's fundamental sits at bin 8 with amplitude 1 at every position; its fifth
// partial (13.344 * 8 = 106.75) sounds at bin 107 with the phase of key 106.
TEST(TableBank, ChimePartialsTakeTheirPhaseFromTheTruncatedKey) {
    const double ratios[6] = {1, 2.756, 5.404, 8.933, 13.344, 18.638};
    const long bins[6] = {8, 22, 43, 71, 107, 149};
    const uint64_t keys[6] = {8, 22, 43, 71, 106, 149};
    for (int f : {0, 20, 63}) {
        SCOPED_TRACE(f);
        const double e = -(2.4 - 2 * (f / 63.0));
        const auto got = partials(level(kChime, f, 0));
        // Dividing by the bin-8 magnitude removes the frame's normalisation, since CHIME's
        // fundamental has amplitude 1 at every position.
        const double scale = std::abs(got[8]); // amplitude 1 at bin 8
        std::set<long> present;
        for (long k = 1; k <= 512; ++k)
            if (std::abs(got[k]) > 1e-5 * scale) present.insert(k);
        EXPECT_EQ(present, std::set<long>(std::begin(bins), std::end(bins)));
        for (int i = 0; i < 6; ++i) {
            EXPECT_NEAR(std::abs(got[bins[i]]) / scale, std::pow(ratios[i], e), 1e-5);
            EXPECT_LT(angleDistance(std::arg(got[bins[i]]), phaseOf(23, keys[i])), 1e-4) << bins[i];
        }
        // Bin 107 must miss the phase of its own bin's key by more than 0.01 rad, which confirms
        // the truncated key 106 was used.
        EXPECT_GT(angleDistance(std::arg(got[107]), phaseOf(23, 107)), 1e-2);
    }
}

// GONG's noise band: 49 bins, 168 to 312 in steps of 3, absent at position 0.
TEST(TableBank, GongNoiseBandGrowsInAlongTheMorph) {
    auto band = [](int f) {
        const auto got = partials(level(kGong, f, 0));
        // Bin 24 is GONG's first partial, ratio 1 times period 24.
        const double scale = std::abs(got[24]); // the fundamental, amplitude 1
        std::vector<long> bins;
        for (long k = 160; k <= 512; ++k)
            if (std::abs(got[k]) > 1e-6 * scale) bins.push_back(k);
        return std::pair{bins, got};
    };
    // At frame 0 the position is 0, so the x² factor silences the whole band.
    EXPECT_TRUE(band(0).first.empty());
    const auto [bins, got] = band(63);
    // 168 to 312 in steps of 3 gives (312 - 168) / 3 + 1 = 49 bins.
    ASSERT_EQ(bins.size(), 49u);
    const double scale = std::abs(got[24]);
    for (std::size_t i = 0; i < bins.size(); ++i) {
        const long k = 168 + 3 * static_cast<long>(i);
        ASSERT_EQ(bins[i], k);
        // g lies in [0.4, 1.0) because the phase divided by 2π lies in [0, 1).
        const double g = phaseOf(43, k) * 0.6 / (2 * M_PI) + 0.4;
        EXPECT_NEAR(std::abs(got[k]) / scale, g * 0.12 * std::pow(k / 24.0 / 7, -1.5), 1e-5);
        EXPECT_LT(angleDistance(std::arg(got[k]), phaseOf(47, k)), 1e-3);
    }
}

TEST(TableBank, PictureIsTheNormalisedFrameMixedAndZoomed) {
    // At a frame's own position with n = 2048 and full zoom: that frame's level 0.
    for (int t : {kBell, kGlass, kSync}) {
        for (int f : {0, 30, 63}) {
            // With n equal to level 0's 2048 samples and position exactly f / 63, no frame mixing
            // or resampling takes place.
            const auto pic = TableBank::picture(t, f / 63.0, 2048, 1.0);
            ASSERT_EQ(pic.size(), 2048u);
            const auto want = level(t, f, 0);
            for (int i = 0; i < 2048; ++i) ASSERT_NEAR(pic[i], want[i], 2e-7) << t << " " << f << " " << i;
        }
    }
    // Between frames: the two frames mixed; zoomed: the start of the cycle,
    // read linearly.
    const double position = 10.25 / 63;
    const auto pic = TableBank::picture(kFold, position, 100, 0.5);
    ASSERT_EQ(pic.size(), 100u);
    const auto a = level(kFold, 10, 0);
    const auto b = level(kFold, 11, 0);
    for (int i = 0; i < 100; ++i) {
        // Zoom 0.5 spreads half the cycle over 100 points: point i reads index i / 99 · 0.5 ·
        // 2047, so the last point is 1023.5. Position 10.25 / 63 mixes frames 10 and 11 at 0.25.
        const double x = i / 99.0 * 0.5 * 2047;
        const auto k = static_cast<std::size_t>(x);
        auto at = [&](std::span<const float> c) { return c[k] + (c[std::min<std::size_t>(k + 1, 2047)] - c[k]) * (x - k); };
        EXPECT_NEAR(pic[i], at(a) + (at(b) - at(a)) * 0.25, 1e-6) << i;
    }
}

TEST(TableBank, PictureEdgeCases) {
    // A count of zero or less gives an empty picture.
    EXPECT_TRUE(TableBank::picture(kBell, 0.5, 0, 1.0).empty());
    EXPECT_TRUE(TableBank::picture(kBell, 0.5, -4, 1.0).empty());
    // One point: the start of the curve.
    const auto one = TableBank::picture(kPulse, 0.0, 1, 1.0);
    ASSERT_EQ(one.size(), 1u);
    EXPECT_NEAR(one[0], level(kPulse, 0, 0)[0], 2e-7);
    // Zoom 0 repeats the first sample; the table and position are clamped.
    for (float v : TableBank::picture(kVoice, 0.0, 8, -1.0)) EXPECT_EQ(v, TableBank::picture(kVoice, 0.0, 1, 1.0)[0]);
    // Zoom 2 matches zoom 1, so zoom is clamped at both ends.
    EXPECT_EQ(TableBank::picture(-3, -1.0, 64, 2.0), TableBank::picture(kBell, 0.0, 64, 1.0));
    EXPECT_EQ(TableBank::picture(12, 7.0, 64, 1.0), TableBank::picture(kPulse, 1.0, 64, 1.0));
    EXPECT_EQ(TableBank::picture(kGong, std::numeric_limits<double>::quiet_NaN(), 64, 1.0),
              TableBank::picture(kGong, 0.0, 64, 1.0));
}

// The contents do not depend on the sample rate; only nyquist does.
TEST(TableBank, ContentsDoNotDependOnTheSampleRate) {
    const TableBank other(22050.0);
    EXPECT_EQ(other.nyquist, 11025.0);
    // A bank built for 22050 Hz holds the same samples bit for bit; only nyquist follows the rate.
    EXPECT_TRUE(other.data == bank().data);
}
