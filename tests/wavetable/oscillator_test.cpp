/*
 * Checks the Oscillator by setting its public fields (bank, size, increment, phase, waveform,
 * lookup) either directly or through the local tune helper, then stepping it with next() and
 * checking both the sample returned and the phase left behind. The sample returned is read at the
 * phase before the step. The phase then advances by increment and wraps into the period by a floor
 * formula. Two tables are crossfaded by lookup.fraction. Missing or mismatched tables fall back to
 * a sine from quillorn::dmath::sin, and non-finite inputs keep the output on the wave.
 */
#include "quillorn/dsp.h"

#include "support/allocation_counter.h"
#include "support/wavetables.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <limits>
#include <vector>

using quillorn::dsp::Oscillator;
using quillorn::dsp::Waveform;
using quillorn::dsp::WavetableBank;

namespace {

// How a voice retunes its oscillator: the phase runs on.
void tune(Oscillator& osc, const WavetableBank& bank, double frequency) {
    osc.bank = &bank;
    osc.frequency = frequency;
    osc.size = bank.size;
    // Increment is table samples per output frame: with size 4096 at 48000 Hz, 440 Hz gives 4096 *
    // 440 / 48000 ≈ 37.55.
    osc.increment = bank.size * frequency / bank.sampleRate;
    // A sine leaves lookup as it was, since the sine path needs no table pair.
    if (osc.waveform != Waveform::Sine) osc.lookup = bank.lookup(osc.waveform, frequency);
}

} // namespace

// A voice that was never tuned has no bank and no increment: a sine standing at 0.
TEST(Oscillator, NeverTunedIsSilent) {
    Oscillator osc;
    // With every field defaulted, next() returns exactly 0 on every frame and never moves the
    // phase.
    for (int i = 0; i < 100; ++i) ASSERT_EQ(osc.next(), 0.0) << i;
    EXPECT_EQ(osc.phase, 0.0);
}

TEST(Oscillator, WithoutABankPlaysASineWhateverTheWaveform) {
    for (Waveform w : {Waveform::Sine, Waveform::Square, Waveform::Sawtooth}) {
        Oscillator osc;
        osc.waveform = w;
        // 1000 Hz over a 4096-sample period at 48 kHz is about 85.33 samples per frame, so 480
        // frames span exactly ten cycles.
        osc.increment = 4096 * 1000.0 / 48000;
        for (int i = 0; i < 480; ++i) {
            const double phase = osc.phase;
            const double v = osc.next();
            // Exact equality means the no-bank path must compute the sine bit for bit as phase /
            // 4096 times 2π, using the phase read before the step.
            ASSERT_EQ(v, quillorn::dmath::sin((phase / 4096) * 6.283185307179586));
            ASSERT_NEAR(v, std::sin(2 * M_PI * 1000.0 * i / 48000), 1e-9);
        }
    }
}

// Started a quarter cycle in, every waveform crosses zero upward once per cycle,
// at the start of the next cycle.
TEST(Oscillator, CompletesTheRightNumberOfCycles) {
    const WavetableBank& bank = quillorn::test::wavetableBank48k();
    struct Case {
        double frequency; // Hz
        double seconds;
        int cycles;
    };
    // The expected cycles are frequency times seconds, e.g. 1000.5 Hz for 2 s gives 2001.
    const Case cases[] = {{440, 1, 440}, {1000.5, 2, 2001}, {55, 1, 55}, {3520, 0.5, 1760}};
    for (Waveform w : {Waveform::Sine, Waveform::Square, Waveform::Triangle, Waveform::Sawtooth}) {
        for (const Case& c : cases) {
            SCOPED_TRACE(::testing::Message() << "waveform " << int(w) << " at " << c.frequency << " Hz");
            Oscillator osc;
            osc.waveform = w;
            tune(osc, bank, c.frequency);
            // A quarter cycle in is phase 1024, so the first wrap comes after three quarters of a
            // cycle. At 440 Hz for 1 s the wraps fall at 0.75, 1.75 … 439.75 cycles, which is 440
            // crossings.
            osc.phase = osc.size / 4.0;
            const int frames = static_cast<int>(c.seconds * bank.sampleRate);
            int crossings = 0;
            // The first sample only seeds previous, so a crossing is counted between consecutive
            // frames and never before the first one.
            double previous = osc.next();
            for (int i = 1; i < frames; ++i) {
                const double v = osc.next();
                if (previous < 0 && v >= 0) ++crossings;
                previous = v;
            }
            EXPECT_EQ(crossings, c.cycles);
        }
    }
}

TEST(Oscillator, CrossfadesTheTwoTablesLinearly) {
    const WavetableBank& bank = quillorn::test::wavetableBank48k();
    Oscillator osc;
    osc.bank = &bank;
    osc.size = bank.size;
    osc.waveform = Waveform::Sawtooth;
    osc.lookup.lower = bank.table(2, 5);
    osc.lookup.upper = bank.table(2, 6);
    osc.lookup.fraction = 0.25;
    osc.phase = 1000.75;
    osc.increment = 3000.5; // wraps past the end
    const auto lo = bank.table(2, 5);
    const auto hi = bank.table(2, 6);
    // Phase 1000.75 reads index 1000 with 0.75 of the way to 1001 in each table; the two results
    // are then mixed a quarter of the way toward the upper table.
    const double vLo = static_cast<double>(lo[1001] - lo[1000]) * 0.75 + lo[1000];
    const double vHi = static_cast<double>(hi[1001] - hi[1000]) * 0.75 + hi[1000];
    EXPECT_EQ(osc.next(), vLo + (vHi - vLo) * 0.25);
    // 1000.75 + 3000.5 = 4001.25 stays below 4096, so this step does not wrap.
    EXPECT_EQ(osc.phase, 4001.25);
    osc.next();
    // 4001.25 + 3000.5 = 7001.75 passes the end and wraps to 2905.75.
    EXPECT_EQ(osc.phase, 4001.25 + 3000.5 - 4096);
    // The last sample interpolates toward the first.
    osc.phase = 4095.5;
    const double wrapLo = static_cast<double>(lo[0] - lo[4095]) * 0.5 + lo[4095];
    const double wrapHi = static_cast<double>(hi[0] - hi[4095]) * 0.5 + hi[4095];
    EXPECT_EQ(osc.next(), wrapLo + (wrapHi - wrapLo) * 0.25);
}

TEST(Oscillator, PhaseStaysInsideTheTable) {
    const WavetableBank& bank = quillorn::test::wavetableBank48k();
    // Negative frequencies and ones far past Nyquist are included: 1e7 Hz gives about 853333 table
    // samples per frame, many periods in one step.
    for (double frequency : {-440.0, 23999.0, 1e7, -1e7}) {
        Oscillator osc;
        osc.waveform = Waveform::Square;
        tune(osc, bank, frequency);
        for (int i = 0; i < 5000; ++i) {
            osc.next();
            ASSERT_GE(osc.phase, 0.0);
            ASSERT_LE(osc.phase, 4096.0); // 4096 only by rounding; the index is masked
        }
    }
}

// The phase after each frame is exactly phase + increment wrapped by
// p - floor(p / size) * size, whatever the increment's size and sign.
TEST(Oscillator, PhaseWrapsByTheFloorFormula) {
    // Signed zeros and ±1e-300 test the rounding edge. From start 0, -1e-300 gives floor(p / 4096)
    // = -1, and p + 4096 rounds to exactly 4096.
    for (double increment : {37.13, -37.13, 4095.9999, 4096.0, 5000.25, -9000.5, 1e-300, -1e-300, 0.0, -0.0, 3e9}) {
        for (double start : {0.0, -0.0, 4095.0, 1.5}) {
            SCOPED_TRACE(::testing::Message() << "increment " << increment << " start " << start);
            Oscillator osc;
            osc.waveform = Waveform::Sine;
            osc.phase = start;
            osc.increment = increment;
            double want = start;
            for (int i = 0; i < 300; ++i) {
                osc.next();
                const double p = want + increment;
                want = p - std::floor(p / 4096) * 4096;
                // Comparing bytes tells -0.0 from 0.0, which ASSERT_EQ would treat as equal.
                ASSERT_EQ(std::memcmp(&osc.phase, &want, sizeof want), 0) << i << ": " << osc.phase << " vs " << want;
            }
        }
    }
}

// A frequency with no finite increment holds the phase; a phase written from
// outside the period is wrapped into it (NaN and infinities read as 0). The output
// stays a sample of the wave.
TEST(Oscillator, NonFiniteInputsStayInsideTheWave) {
    const WavetableBank& bank = quillorn::test::wavetableBank48k();
    const double nan = std::numeric_limits<double>::quiet_NaN();
    const double inf = std::numeric_limits<double>::infinity();
    for (Waveform w : {Waveform::Sine, Waveform::Triangle}) {
        SCOPED_TRACE(static_cast<int>(w));
        for (double frequency : {nan, inf, -inf}) {
            SCOPED_TRACE(frequency);
            Oscillator osc;
            osc.waveform = w;
            // A NaN or infinite frequency makes tune compute a non-finite increment.
            tune(osc, bank, frequency);
            osc.phase = 1000.5;
            // A copy with increment 0 gives the sample expected at phase 1000.5 while the phase is
            // held.
            Oscillator held = osc;
            held.increment = 0.0;
            const double expected = held.next();
            for (int i = 0; i < 4; ++i) ASSERT_EQ(osc.next(), expected) << i;
            EXPECT_EQ(osc.phase, 1000.5);
            tune(osc, bank, 440.0); // runs on from there
            osc.next();
            // After retuning to 440 Hz, one step moves the phase from 1000.5 by 4096 * 440 / 48000
            // ≈ 37.55.
            EXPECT_NEAR(osc.phase, 1000.5 + 4096 * 440.0 / 48000, 1e-9);
        }
        struct Case {
            double phase, readsAt;
        };
        // Each case pairs a written phase with the phase whose sample it must reproduce. -1.5
        // wraps to 4094.5 and 4097.25 to 1.25, while NaN, infinities and 1e300 read as 0.
        const Case cases[] = {{nan, 0.0}, {inf, 0.0}, {-inf, 0.0}, {1e300, 0.0}, {-1.5, 4094.5}, {4097.25, 1.25}};
        for (const Case& c : cases) {
            SCOPED_TRACE(c.phase);
            Oscillator osc;
            osc.waveform = w;
            tune(osc, bank, 440);
            Oscillator at = osc;
            osc.phase = c.phase;
            at.phase = c.readsAt;
            ASSERT_EQ(osc.next(), at.next());
            // Besides the sample, the advanced phase must match, so the stepping also starts from
            // the wrapped value.
            EXPECT_EQ(osc.phase, at.phase);
        }
    }
}

// Tables that do not hold `size` samples are never read: the voice plays the sine
// instead, and a size of 0 plays silence.
TEST(Oscillator, MismatchedTablesAreNotRead) {
    const WavetableBank& bank = quillorn::test::wavetableBank48k();
    const WavetableBank small(22050.0); // tables of 2048 samples
    struct Case {
        const char* name;
        uint32_t size;
        WavetableBank::Lookup lookup;
    };
    // Each case pairs a size with tables of a different length, or with none. The expected
    // fallback divides the phase by that size.
    const Case cases[] = {
        {"size past the tables", 8192, bank.lookup(Waveform::Square, 440)},
        {"tables shorter than size", 4096, small.lookup(Waveform::Square, 440)},
        {"one table short", 4096, {bank.lookup(Waveform::Square, 440).lower, small.lookup(Waveform::Square, 440).upper, 0.5}},
        {"no tables", 4096, {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Oscillator osc;
        osc.waveform = Waveform::Square;
        osc.bank = &bank;
        osc.size = c.size;
        osc.lookup = c.lookup;
        osc.increment = c.size * 440.0 / 48000;
        for (int i = 0; i < 2000; ++i) {
            const double phase = osc.phase;
            // The sample must equal the sine of phase / size, so no table sample is mixed in.
            ASSERT_EQ(osc.next(), quillorn::dmath::sin((phase / c.size) * 6.283185307179586)) << i;
        }
    }
    // Size 0 has no period to wrap into. The expected output is 0, and the phase stays at 2
    // despite the increment of 3.
    Oscillator none;
    none.bank = &bank;
    none.size = 0;
    none.increment = 3.0;
    none.phase = 2.0;
    EXPECT_EQ(none.next(), 0.0);
    EXPECT_EQ(none.phase, 2.0);
}

TEST(Oscillator, NextAllocatesNothing) {
    const WavetableBank& bank = quillorn::test::wavetableBank48k();
    for (Waveform w : {Waveform::Sine, Waveform::Triangle}) {
        Oscillator osc;
        osc.waveform = w;
        tune(osc, bank, 261.6);
        double sum = 0;
        // countAllocations runs the lambda and returns how many allocations it made; 4096 frames
        // cover at least one full cycle at 261.6 Hz.
        EXPECT_EQ(quillorn::test::countAllocations([&] {
                      for (int i = 0; i < 4096; ++i) sum += osc.next();
                  }),
                  0);
        // Summing and checking the result keeps the loop's output in use and confirms every sample
        // was finite.
        EXPECT_TRUE(std::isfinite(sum));
    }
}
