#include "quillorn/dsp.h"

#include "support/allocation_counter.h"
#include "support/wavetables.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <limits>
#include <vector>

using quillorn::dsp::Lfo;
using quillorn::dsp::Waveform;
using quillorn::dsp::WavetableBank;

namespace {

const Waveform kAllWaveforms[] = {Waveform::Sine, Waveform::Square, Waveform::Triangle, Waveform::Sawtooth};

std::vector<double> run(Lfo lfo, int n) {
    const WavetableBank& bank = quillorn::test::wavetableBank48k();
    std::vector<double> out(n);
    for (auto& v : out) v = lfo.next(bank);
    return out;
}

bool sameBits(double a, double b) { return std::memcmp(&a, &b, sizeof a) == 0; }

} // namespace

TEST(Lfo, DefaultsSwingFromZeroToOneOncePerSecond) {
    const Lfo lfo;
    const auto v = run(lfo, 48001);
    EXPECT_EQ(v[0], 0.5);
    EXPECT_NEAR(v[12000], 1.0, 1e-12);
    EXPECT_NEAR(v[24000], 0.5, 1e-12);
    EXPECT_NEAR(v[36000], 0.0, 1e-12);
    EXPECT_NEAR(v[48000], 0.5, 1e-9); // one cycle later
    EXPECT_EQ(*std::max_element(v.begin(), v.end()), 1.0);
    EXPECT_EQ(*std::min_element(v.begin(), v.end()), 0.0);
}

TEST(Lfo, QuarterCycleOffsetStartsAtMin) {
    Lfo lfo;
    lfo.phaseOffset = 0.25;
    lfo.min = -3;
    lfo.max = 7;
    const auto v = run(lfo, 2);
    EXPECT_EQ(v[0], -3.0); // sin(-pi/2) = -1 maps to min exactly
    EXPECT_GT(v[1], -3.0);
}

// With a rate of 1/64 cycle per frame every phase is exact, so an offset is the
// same wave shifted by whole frames, bit for bit.
TEST(Lfo, PhaseOffsetDelaysTheWave) {
    for (Waveform w : kAllWaveforms) {
        for (double offset : {0.25, 0.5, -0.125, 3.75}) {
            SCOPED_TRACE(::testing::Message() << "waveform " << int(w) << " offset " << offset);
            Lfo plain;
            plain.waveform = w;
            plain.sampleRate = 48000;
            plain.frequency = 750; // 1/64 cycle per frame
            Lfo shifted = plain;
            shifted.phaseOffset = offset;
            const auto a = run(plain, 256);
            const auto b = run(shifted, 256);
            const int lag = static_cast<int>((offset - std::floor(offset)) * 64);
            for (int i = lag; i < 256; ++i) ASSERT_TRUE(sameBits(b[i], a[i - lag])) << i;
        }
    }
}

// Stepping exactly through the samples of range 0 shows its whole swing: the wave
// peaks at +-1, mapped onto [min, max] whichever way round they are.
TEST(Lfo, OutputSpansMinToMax) {
    for (Waveform w : kAllWaveforms) {
        for (auto [lo, hi] : {std::pair{0.0, 1.0}, std::pair{-2.0, 5.0}, std::pair{1.0, -1.0}}) {
            SCOPED_TRACE(::testing::Message() << "waveform " << int(w) << " min " << lo << " max " << hi);
            Lfo lfo;
            lfo.waveform = w;
            lfo.min = lo;
            lfo.max = hi;
            lfo.sampleRate = 4096;
            lfo.frequency = 1; // one table sample per frame
            const auto v = run(lfo, 4096);
            const auto [mn, mx] = std::minmax_element(v.begin(), v.end());
            EXPECT_NEAR(*mn, std::min(lo, hi), 1e-6);
            EXPECT_NEAR(*mx, std::max(lo, hi), 1e-6);
        }
    }
}

TEST(Lfo, TableWaveformsReadTheLowerTableWithLinearInterpolation) {
    const WavetableBank& bank = quillorn::test::wavetableBank48k();
    struct Case {
        Waveform waveform;
        double frequency; // Hz
        double phase;     // cycles
    };
    const Case cases[] = {
        {Waveform::Triangle, 0.0, 0.1},        // frequency 0 reads range 0 (as 0.001 Hz)
        {Waveform::Triangle, -5.0, 0.37},      // negative: range 0 too
        {Waveform::Square, 2.0, 0.5 + 1.0 / 8192}, // halfway between two samples
        {Waveform::Sawtooth, 3000.0, 0.9},     // an audio-rate LFO reads a sparser range
        {Waveform::Sawtooth, std::numeric_limits<double>::quiet_NaN(), 0.25},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.frequency);
        Lfo lfo;
        lfo.waveform = c.waveform;
        lfo.frequency = c.frequency;
        lfo.phase = c.phase;
        const auto t = bank.lookup(c.waveform, std::max(c.frequency, 0.001)).lower;
        if (c.frequency <= 0.001) EXPECT_EQ(t.data(), bank.lookup(c.waveform, 0.0).lower.data());
        const double pos = c.phase * 4096;
        const auto i = static_cast<std::size_t>(pos);
        const double want = static_cast<double>(t[(i + 1) % 4096] - t[i]) * (pos - i) + t[i];
        EXPECT_EQ(lfo.next(bank), ((want + 1) * 1) * 0.5);
    }
}

TEST(Lfo, PhaseStaysInTheUnitCycle) {
    const WavetableBank& bank = quillorn::test::wavetableBank48k();
    Lfo lfo;
    lfo.waveform = Waveform::Triangle;
    lfo.frequency = -37.3;
    lfo.phaseOffset = 12.6;
    for (int i = 0; i < 10000; ++i) {
        const double v = lfo.next(bank);
        ASSERT_GE(lfo.phase, 0.0);
        ASSERT_LT(lfo.phase, 1.0);
        ASSERT_GE(v, -1e-6);
        ASSERT_LE(v, 1.0 + 1e-6);
    }
}

// A setting with no finite step holds the wave where it is, and a phase or offset
// with no place in the cycle reads as 0: the output stays finite and in range, and
// the next good setting runs on from there.
TEST(Lfo, NonFiniteSettingsHoldTheWaveInRange) {
    const WavetableBank& bank = quillorn::test::wavetableBank48k();
    const double nan = std::numeric_limits<double>::quiet_NaN();
    const double inf = std::numeric_limits<double>::infinity();
    struct Case {
        const char* name;
        double frequency, phaseOffset, sampleRate, phase;
        bool holds; // the phase stays where it was (else the wave reads at 0)
    };
    const Case cases[] = {
        {"NaN frequency", nan, 0.0, 48000.0, 0.3, true},
        {"infinite frequency", inf, 0.0, 48000.0, 0.3, true},
        {"-infinite frequency", -inf, 0.0, 48000.0, 0.3, true},
        {"sample rate 0", 1.0, 0.0, 0.0, 0.3, true},
        {"NaN sample rate", 1.0, 0.0, nan, 0.3, true},
        {"infinite offset", 1.0, inf, 48000.0, 0.3, false},
        {"NaN offset", 1.0, nan, 48000.0, 0.3, false},
        {"NaN phase", 1.0, 0.0, 48000.0, nan, false},
        {"infinite phase", 1.0, 0.0, 48000.0, inf, false},
    };
    for (Waveform w : kAllWaveforms) {
        for (const Case& c : cases) {
            SCOPED_TRACE(::testing::Message() << "waveform " << int(w) << ", " << c.name);
            Lfo lfo;
            lfo.waveform = w;
            lfo.frequency = c.frequency;
            lfo.phaseOffset = c.phaseOffset;
            lfo.sampleRate = c.sampleRate;
            lfo.phase = c.phase;
            lfo.min = -2.0;
            lfo.max = 3.0;
            // The first read: at the phase less the offset, or at 0.
            Lfo at = lfo;
            at.phase = c.holds ? c.phase : 0.0;
            at.phaseOffset = c.holds ? c.phaseOffset : 0.0;
            const double first = lfo.next(bank);
            ASSERT_EQ(first, at.next(bank));
            for (int i = 0; i < 4; ++i) {
                const double v = lfo.next(bank);
                ASSERT_GE(v, -2.0 - 1e-9) << i;
                ASSERT_LE(v, 3.0 + 1e-9) << i;
                if (c.holds) {
                    ASSERT_EQ(v, first) << i;
                }
                ASSERT_GE(lfo.phase, 0.0);
                ASSERT_LT(lfo.phase, 1.0);
            }
            // Sound settings again: it runs on.
            lfo.frequency = 480.0;
            lfo.phaseOffset = 0.0;
            lfo.sampleRate = 48000.0;
            const double from = lfo.phase;
            const double v = lfo.next(bank);
            EXPECT_TRUE(std::isfinite(v));
            EXPECT_NEAR(lfo.phase, from + 0.01 - std::floor(from + 0.01), 1e-15);
        }
    }
}

TEST(Lfo, NextAllocatesNothing) {
    const WavetableBank& bank = quillorn::test::wavetableBank48k();
    for (Waveform w : kAllWaveforms) {
        Lfo lfo;
        lfo.waveform = w;
        lfo.frequency = 3.3;
        double sum = 0;
        EXPECT_EQ(quillorn::test::countAllocations([&] {
                      for (int i = 0; i < 4096; ++i) sum += lfo.next(bank);
                  }),
                  0);
        EXPECT_TRUE(std::isfinite(sum));
    }
}
