/*
 * Tests a bank of band-limited wavetables built for a given sample rate. It holds three rows
 * (square, triangle, sawtooth) of equal-size tables, and each row is split into ranges whose kept
 * harmonics shrink by a third of an octave per range. The helpers work out, from their own
 * arithmetic, the Fourier coefficients each row should hold, the top harmonic a range keeps, and
 * which range a returned span points at in the flat data. The tests compare layout, spectra and
 * lookup results against those values. A suite with one case per rate checks sizes and range
 * counts; the other tests use the shared 48 kHz bank from the support code.
 */
#include "quillorn/dsp.h"

#include "support/allocation_counter.h"
#include "support/wavetables.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <limits>
#include <ostream>
#include <vector>

using quillorn::dsp::Complex;
using quillorn::dsp::Waveform;
using quillorn::dsp::WavetableBank;

namespace {

// Fourier sine coefficients of the three rows (square, triangle, sawtooth).
double coefficient(int row, int n) {
    // u is 2/(nπ). The square has odd harmonics of 4/(nπ). The triangle has odd harmonics of
    // 8/(n²π²), negative when n mod 4 is 3. The sawtooth has every harmonic at 2/(nπ): positive on
    // odd n, negative on even n.
    const double u = 2.0 / (n * M_PI);
    switch (row) {
    case 0: return n % 2 ? 2 * u : 0.0;
    case 1: return n % 2 ? ((n % 4 == 3) ? -2 * u * u : 2 * u * u) : 0.0;
    default: return n % 2 ? u : -u;
    }
}

// Highest harmonic that range j keeps.
uint32_t topHarmonic(const WavetableBank& bank, uint32_t j) {
    // Range j keeps half * 2^(-j/3) harmonics, truncated, and never the Nyquist bin itself. At
    // size 4096, half is 2048: range 0 gives min(2048, 2047) = 2047, and range 3 gives 1024.
    const uint32_t half = bank.size / 2;
    const auto t = static_cast<uint32_t>(std::exp2(-(j / 3.0)) * half);
    return std::min(t, half - 1);
}

// Which range of a row a table span is.
uint32_t rangeOf(const WavetableBank& bank, uint32_t row, std::span<const float> t) {
    // Row r starts r*ranges*size floats into data, and range j sits j*size floats into its row, so
    // dividing the offset by size gives j. The result only means something for a span inside that
    // row.
    const std::ptrdiff_t offset = t.data() - bank.data.data() - static_cast<std::ptrdiff_t>(row * bank.ranges * bank.size);
    return static_cast<uint32_t>(offset / bank.size);
}

// One expected layout per sample rate. PrintTo makes failure messages name the case by its rate.
struct SizeCase {
    double rate;
    uint32_t size;
    uint32_t ranges;
    friend void PrintTo(const SizeCase& c, std::ostream* os) { *os << c.rate << " Hz"; }
};

class WavetableBankAtRate : public ::testing::TestWithParam<SizeCase> {};

} // namespace

// lowestFrequency must be rate/size, the frequency at which the table is read one sample per
// output sample. table(r, j) must be a full-size span starting at (r*ranges + j)*size.
TEST_P(WavetableBankAtRate, SizesAndTableOffsets) {
    const SizeCase c = GetParam();
    const WavetableBank bank(c.rate);
    EXPECT_EQ(bank.sampleRate, c.rate);
    EXPECT_EQ(bank.size, c.size);
    EXPECT_EQ(bank.ranges, c.ranges);
    EXPECT_EQ(bank.lowestFrequency, c.rate / c.size);
    ASSERT_EQ(bank.data.size(), std::size_t{3} * c.ranges * c.size);
    for (uint32_t r = 0; r < 3; ++r) {
        for (uint32_t j = 0; j < bank.ranges; ++j) {
            const auto t = bank.table(r, j);
            EXPECT_EQ(t.data(), bank.data.data() + (r * bank.ranges + j) * bank.size);
            EXPECT_EQ(t.size(), bank.size);
        }
    }
}

// Every range holds exactly the partials of its row up to its top harmonic, all
// scaled by the one factor that brings the row's range 0 to a peak of 1; above the
// top there is nothing but float rounding. The top is low enough that no frequency
// that reads the range puts a partial above Nyquist.
TEST_P(WavetableBankAtRate, RangesAreBandLimitedAndShareTheRowScale) {
    const SizeCase c = GetParam();
    const WavetableBank bank(c.rate);
    const uint32_t n = bank.size;
    const uint32_t half = n / 2;
    const double nyquist = c.rate / 2;
    const double tol = 1e-4; // in transform units, where the fundamental is ~n/2 * 0.6

    for (uint32_t r = 0; r < 3; ++r) {
        SCOPED_TRACE(::testing::Message() << "row " << r);
        const auto full = bank.table(r, 0);
        float peak = 0;
        for (float v : full) peak = std::max(peak, std::fabs(v));
        EXPECT_NEAR(peak, 1.0f, 1e-7f);

        // For a real signal with sine coefficient b, the forward transform puts -i*b*n/2 in bin 1.
        // Dividing bin 1's magnitude by coefficient*half therefore gives the one factor applied to
        // the whole row.
        const double scale = std::abs(quillorn::test::forwardSpectrum(full)[1]) / (coefficient(r, 1) * half);
        for (uint32_t j = 0; j < bank.ranges; ++j) {
            SCOPED_TRACE(::testing::Message() << "range " << j);
            const uint32_t top = topHarmonic(bank, j);
            const auto X = quillorn::test::forwardSpectrum(bank.table(r, j));
            // No range may carry a DC offset.
            EXPECT_LT(std::abs(X[0]), tol);
            double worst = 0;
            uint32_t highestAudible = 0;
            // Bins up to top must match the scaled coefficient, and bins above top must be near
            // zero. highestAudible records the last bin with any energy, for the Nyquist check
            // below.
            for (uint32_t k = 1; k <= half; ++k) {
                const Complex want = k <= top ? Complex(0.0, -coefficient(r, static_cast<int>(k)) * scale * half) : Complex{};
                worst = std::max(worst, std::abs(X[k] - want));
                if (std::abs(X[k]) > tol) highestAudible = k;
            }
            EXPECT_LT(worst, tol);
            // The frequencies that read range j (as its lower table) lie below
            // lowestFrequency * 2^(j/3).
            EXPECT_LE(highestAudible * bank.lowestFrequency * std::exp2(j / 3.0), nyquist * (1 + 1e-12));
        }
    }
    // At 48 kHz, range 35 keeps trunc(2048 * 2^(-35/3)), about 0.63, so 0 harmonics. Each listed
    // case has enough ranges for its last one to be empty.
    EXPECT_EQ(topHarmonic(bank, bank.ranges - 1), 0u); // the last range is silent
}

// Rates up to 24000 give 2048-sample tables, up to 88200 give 4096, and above that 16384. The
// range count in each case is 3*log2(size/2) + 3. Test names are the integer rates.
INSTANTIATE_TEST_SUITE_P(Rates, WavetableBankAtRate,
                         ::testing::Values(SizeCase{22050, 2048, 33}, SizeCase{24000, 2048, 33}, SizeCase{24001, 4096, 36},
                                           SizeCase{44100, 4096, 36}, SizeCase{48000, 4096, 36}, SizeCase{88200, 4096, 36},
                                           SizeCase{88201, 16384, 42}, SizeCase{96000, 16384, 42}),
                         [](const auto& info) { return std::to_string(static_cast<int>(info.param.rate)); });

TEST(WavetableBank, HarmonicCountsAt48k) {
    const WavetableBank& bank = quillorn::test::wavetableBank48k();
    // The sawtooth's partials are all strong enough to count from its spectrum.
    auto counted = [&](uint32_t j) {
        // Reports the highest bin above 1e-3. The sawtooth is used because it has every harmonic,
        // odd and even.
        const auto X = quillorn::test::forwardSpectrum(bank.table(2, j));
        uint32_t top = 0;
        for (uint32_t k = 1; k <= bank.size / 2; ++k)
            if (std::abs(X[k]) > 1e-3) top = k;
        return top;
    };
    EXPECT_EQ(counted(0), 2047u);
    EXPECT_EQ(counted(1), 1625u); // trunc(2^(-1/3) * 2048)
    EXPECT_EQ(counted(3), 1024u);
    EXPECT_EQ(counted(6), 512u);
    // Range 33 keeps trunc(2048 * 2^-11) = 1 harmonic, and ranges 34 and 35 keep none.
    EXPECT_EQ(counted(33), 1u);
    EXPECT_EQ(counted(34), 0u);
    EXPECT_EQ(counted(35), 0u);
    // The last square range must hold exact zeros, not just a near-silent spectrum.
    for (float v : bank.table(0, 35)) ASSERT_EQ(v, 0.0f);
}

TEST(WavetableBank, SweptFrequenciesNeverReadAPartialAboveNyquist) {
    const WavetableBank& bank = quillorn::test::wavetableBank48k();
    const double nyquist = bank.sampleRate / 2;
    // Sweeps from 0.5 Hz to past twice the sample rate in steps of 0.3%. Both tables a lookup
    // returns must keep every partial below Nyquist; a range with no harmonics is exempt.
    for (double f = 0.5; f < 4 * nyquist; f *= 1.003) {
        const auto k = bank.lookup(Waveform::Sawtooth, f);
        for (auto t : {k.lower, k.upper}) {
            const uint32_t range = rangeOf(bank, 2, t);
            ASSERT_LT(range, bank.ranges);
            const uint32_t top = topHarmonic(bank, range);
            if (top > 0) ASSERT_LT(top * f, nyquist) << f;
        }
    }
}

TEST(WavetableBank, LookupRangesAndFractions) {
    const WavetableBank& bank = quillorn::test::wavetableBank48k();
    const double lowest = bank.lowestFrequency;
    const double inf = std::numeric_limits<double>::infinity();
    struct Case {
        double frequency;
        uint32_t lower, upper;
        double fraction;
    };
    // The expected ranges follow p = 3*log2(|f|/lowest) + 1. lower is floor(p) clamped to
    // 0..ranges-1, fraction is p's fractional part, and upper is lower+1 except at the last range.
    // Zero, NaN and tiny frequencies land in range 0.
    const Case cases[] = {
        {0.0, 0, 1, 0.0},
        {-0.0, 0, 1, 0.0},
        {lowest / 2, 0, 1, 0.0}, // p = -2, clamped
        {lowest, 1, 2, 0.0},     // p = 1 exactly
        {-lowest, 1, 2, 0.0},    // magnitude
        {lowest * 2, 4, 5, 0.0}, // one octave = three ranges
        {lowest * 4, 7, 8, 0.0},
        {lowest * std::exp2(1.5 / 3), 2, 3, 0.5},
        {24000.0, 34, 35, 0.0},  // 2^11 lowest
        {1e9, 35, 35, 0.0},      // clamped to the last range, which pairs with itself
        {inf, 35, 35, 0.0},
        {-inf, 35, 35, 0.0},
        {std::numeric_limits<double>::quiet_NaN(), 0, 1, 0.0},
        {1e-300, 0, 1, 0.0},
        {std::numeric_limits<double>::denorm_min(), 0, 1, 0.0},
    };
    // Every case reads row 1, so the ranges are recovered against the triangle's block of data.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.frequency);
        const auto k = bank.lookup(Waveform::Triangle, c.frequency);
        EXPECT_EQ(rangeOf(bank, 1, k.lower), c.lower);
        EXPECT_EQ(rangeOf(bank, 1, k.upper), c.upper);
        EXPECT_NEAR(k.fraction, c.fraction, 1e-12);
        EXPECT_EQ(k.lower.size(), bank.size);
        EXPECT_EQ(k.upper.size(), bank.size);
    }
}

TEST(WavetableBank, LookupRowFollowsTheWaveform) {
    const WavetableBank& bank = quillorn::test::wavetableBank48k();
    struct Case {
        Waveform waveform;
        uint32_t row;
    };
    // Square and triangle map to rows 0 and 1. Sawtooth, sine and an out-of-range enum value all
    // map to row 2.
    const Case cases[] = {{Waveform::Square, 0},
                          {Waveform::Triangle, 1},
                          {Waveform::Sawtooth, 2},
                          {Waveform::Sine, 2},
                          {static_cast<Waveform>(9), 2}};
    for (const Case& c : cases) {
        const auto k = bank.lookup(c.waveform, 440.0);
        EXPECT_EQ(k.lower.data(), bank.table(c.row, rangeOf(bank, c.row, k.lower)).data());
        // The lower span must lie inside the expected row's block, not merely match some table.
        EXPECT_GE(k.lower.data(), bank.data.data() + c.row * bank.ranges * bank.size);
        EXPECT_LT(k.lower.data(), bank.data.data() + (c.row + 1) * bank.ranges * bank.size);
    }
}

TEST(WavetableBank, LookupAllocatesNothing) {
    const WavetableBank& bank = quillorn::test::wavetableBank48k();
    double sum = 0;
    // Covers 1 Hz to 30 kHz in 1% steps. The positive sum shows the lookups returned real
    // fractions.
    EXPECT_EQ(quillorn::test::countAllocations([&] {
                  for (double f = 1; f < 30000; f *= 1.01) sum += bank.lookup(Waveform::Square, f).fraction;
              }),
              0);
    EXPECT_GT(sum, 0);
}
