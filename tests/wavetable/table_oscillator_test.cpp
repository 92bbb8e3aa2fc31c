#include "quillorn/dsp.h"

#include "support/allocation_counter.h"
#include "support/wavetables.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <limits>
#include <vector>

using quillorn::dsp::TableBank;
using quillorn::dsp::TableOscillator;

namespace {

enum : int32_t { kBell, kChime, kGlass, kGong, kVoice, kSweep, kSync, kFold, kPulse };

const TableBank& bank() { return quillorn::test::tableBank48k(); }

// The sample the oscillator should give, from the bank's cell at the same place.
double expectedSample(int32_t table, double position, TableBank::Bands b, double phase) {
    const auto cell = bank().read(table, position, b);
    auto at = [&](const float* frameA, const float* frameB, uint32_t n) {
        const double x = n * phase;
        const auto i = static_cast<uint32_t>(x);
        const double fr = x - i;
        const uint32_t j = (i + 1) & (n - 1);
        const double va = static_cast<double>(frameA[j] - frameA[i]) * fr + frameA[i];
        const double vb = static_cast<double>(frameB[j] - frameB[i]) * fr + frameB[i];
        return va + (vb - va) * cell.frameFraction;
    };
    const double sA = at(cell.frameALevelA, cell.frameBLevelA, cell.sizeA);
    if (!(cell.levelFraction > 0)) return sA;
    return sA + (at(cell.frameALevelB, cell.frameBLevelB, cell.sizeB) - sA) * cell.levelFraction;
}

bool sameBits(double a, double b) { return std::memcmp(&a, &b, sizeof a) == 0; }

// Magnitude of one frequency in a signal (a single DFT bin at any frequency).
double magnitudeAt(const std::vector<double>& x, double frequency, double rate) {
    double re = 0, im = 0;
    for (std::size_t t = 0; t < x.size(); ++t) {
        re += x[t] * std::cos(2 * M_PI * frequency * t / rate);
        im -= x[t] * std::sin(2 * M_PI * frequency * t / rate);
    }
    return std::hypot(re, im) / x.size();
}

} // namespace

// A fresh voice is silent until it is bound to a bank, and its morph position
// reaches the target in one step.
TEST(TableOscillator, FreshVoiceIsSilentAndFollowsItsTargetAtOnce) {
    TableOscillator osc;
    osc.targetPosition = 0.7;
    for (int i = 0; i < 10; ++i) ASSERT_EQ(osc.next(0.0), 0.0);
    EXPECT_EQ(osc.position, 0.7);
    EXPECT_EQ(osc.phase, 0.0);
}

TEST(TableOscillator, WithoutABankOutputsZeroButKeepsMoving) {
    TableOscillator osc;
    osc.increment = 0.3;
    osc.targetPosition = 1.0;
    osc.smoothing = 0.5;
    EXPECT_EQ(osc.next(0.0), 0.0);
    EXPECT_DOUBLE_EQ(osc.phase, 0.3);
    EXPECT_EQ(osc.position, 0.5);
    EXPECT_EQ(osc.next(700.0), 0.0); // cents need a bank
    EXPECT_DOUBLE_EQ(osc.phase, 0.6);
    EXPECT_EQ(osc.position, 0.75);
    osc.next(0.0);
    osc.next(0.0);
    EXPECT_NEAR(osc.phase, 0.2, 1e-15); // 1.2 minus its whole part
}

TEST(TableOscillator, SetFrequencyPlaysTheTableAtFrequencyOverPeriod) {
    struct Case {
        int32_t table;
        double frequency;
        double tableFrequency;
    };
    const Case cases[] = {{kBell, 440, 22},  {kChime, 440, 55},  {kGlass, -96, 2},     {kGong, 240, 10},
                          {kVoice, 440, 440}, {-3, 440, 22},     {12, 1000, 1000}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.table);
        TableOscillator osc;
        osc.table = c.table;
        osc.setFrequency(c.frequency, &bank(), 44100);
        EXPECT_EQ(osc.bank, &bank());
        EXPECT_EQ(osc.sampleRate, 44100.0);
        EXPECT_EQ(osc.tableFrequency, c.tableFrequency);
        EXPECT_EQ(osc.increment, c.tableFrequency / 44100);
        EXPECT_EQ(osc.bands.level, bank().bands(c.tableFrequency).level);
        EXPECT_EQ(osc.bands.fraction, bank().bands(c.tableFrequency).fraction);
    }
    TableOscillator unbound;
    unbound.setFrequency(440, nullptr, 48000);
    EXPECT_EQ(unbound.bank, nullptr);
    EXPECT_EQ(unbound.tableFrequency, 22.0); // table 0: BELL
    EXPECT_EQ(unbound.bands.level, 0u);
}

// Each sample reads both frames at one or two levels around the phase, exactly as
// the bank's cell describes.
TEST(TableOscillator, SampleInterpolatesFramesAndLevels) {
    struct Case {
        int32_t table;
        double position;
        TableBank::Bands bands;
        double phase;
    };
    const Case cases[] = {
        {kBell, 0.0, {0, 0.0}, 0.0},
        {kChime, 0.3, {2, 0.4}, 0.123},
        {kGlass, 1.0, {5, 0.0}, 0.999}, // position 1: frame 63 alone
        {kGong, 0.77, {8, 0.9}, 0.5},   // fades into level 9
        {kVoice, 0.5, {9, 0.3}, 0.75},  // level 9 pairs with itself
        {kSync, 0.1, {1, 0.0}, 0.9999999},
        {kPulse, 0.6, {4, 0.5}, 0.31},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(::testing::Message() << TableBank::names()[c.table] << " position " << c.position);
        TableOscillator osc;
        osc.bank = &bank();
        osc.table = c.table;
        osc.position = c.position;
        osc.targetPosition = c.position;
        osc.phase = c.phase;
        EXPECT_TRUE(sameBits(osc.sample(c.bands, 0.01), expectedSample(c.table, c.position, c.bands, c.phase)));
        EXPECT_DOUBLE_EQ(osc.phase, c.phase + 0.01 - std::trunc(c.phase + 0.01));
    }
}

TEST(TableOscillator, MorphPositionGlidesTowardTheTarget) {
    TableOscillator osc;
    osc.setFrequency(220, &bank(), 48000);
    osc.table = kSweep;
    osc.position = 0.0;
    osc.targetPosition = 1.0;
    osc.smoothing = 0.25;
    double expected = 0.0;
    for (int i = 0; i < 50; ++i) {
        const double phase = osc.phase;
        // The sample uses the position before this step.
        ASSERT_TRUE(sameBits(osc.next(0.0), expectedSample(kSweep, expected, osc.bands, phase))) << i;
        expected = (1.0 - expected) * 0.25 + expected;
        ASSERT_EQ(osc.position, expected);
    }
}

// Cents move the pitch exactly as retuning would: +1200 plays the table twice as
// fast, with the bands of the doubled frequency.
TEST(TableOscillator, CentsShiftThePitch) {
    for (double cents : {1200.0, -1200.0, 2400.0}) {
        SCOPED_TRACE(cents);
        TableOscillator shifted;
        shifted.table = kFold;
        shifted.targetPosition = shifted.position = 0.4;
        shifted.setFrequency(330, &bank(), 48000);
        TableOscillator retuned = shifted;
        retuned.setFrequency(330 * std::exp2(cents / 1200), &bank(), 48000);
        for (int i = 0; i < 2000; ++i) ASSERT_TRUE(sameBits(shifted.next(cents), retuned.next(0.0))) << i;
    }
    // A fractional offset advances the phase by 2^(cents/1200) times the increment.
    TableOscillator osc;
    osc.table = kVoice;
    osc.setFrequency(100, &bank(), 48000);
    osc.next(700);
    EXPECT_NEAR(osc.phase, 100 * std::exp2(700.0 / 1200) / 48000, 1e-15);
}

// A tone at frequency f runs through the table f / period times a second, and the
// table's fundamental partial (ratio 1) sounds at f.
TEST(TableOscillator, PlaysAtTheRequestedPitch) {
    struct Case {
        int32_t table;
        int wraps; // table cycles in one second at 440 Hz
    };
    const Case cases[] = {{kBell, 22}, {kChime, 55}, {kGlass, 9}, {kGong, 18}, {kVoice, 440}, {kPulse, 440}};
    for (const Case& c : cases) {
        SCOPED_TRACE(TableBank::names()[c.table]);
        TableOscillator osc;
        osc.table = c.table;
        osc.targetPosition = osc.position = 0.5;
        osc.setFrequency(440, &bank(), 48000);
        osc.phase = 0.5; // wraps fall mid-way between the ends of the second
        std::vector<double> out(48000);
        int wraps = 0;
        for (auto& v : out) {
            const double before = osc.phase;
            v = osc.next(0.0);
            if (osc.phase < before) ++wraps;
        }
        EXPECT_EQ(wraps, c.wraps);
        if (c.table == kChime || c.table == kGlass || c.table == kGong) {
            // Their ratio-1 partial is the strongest: compare the candidate pitches
            // on the table's harmonic grid.
            const int period = TableBank::period(c.table);
            const double at440 = magnitudeAt(out, 440, 48000);
            for (int h = 1; h <= 3 * period; ++h) {
                if (h == period) continue;
                EXPECT_LT(magnitudeAt(out, 440.0 * h / period, 48000), at440) << h;
            }
        }
    }
}

// Fields written out of range by an owner read the nearest place inside the bank:
// the table and morph position clamped (NaN as 0), the phase wrapped into its cycle
// (NaN and infinities as 0).
TEST(TableOscillator, OutOfRangeFieldsReadInsideTheBank) {
    const double nan = std::numeric_limits<double>::quiet_NaN();
    const double inf = std::numeric_limits<double>::infinity();
    struct PhaseCase {
        double phase, readsAt;
    };
    const PhaseCase phases[] = {{0.25, 0.25}, {1.25, 0.25}, {-5.5, 0.5}, {nan, 0.0}, {inf, 0.0}, {-inf, 0.0}, {1e300, 0.0}};
    struct PositionCase {
        double position, readsAt;
    };
    const PositionCase positions[] = {{0.2, 0.2}, {nan, 0.0}, {-2.0, 0.0}, {9.0, 1.0}};
    const TableBank::Bands bands{3, 0.5};
    for (const PhaseCase& ph : phases) {
        for (const PositionCase& pos : positions) {
            SCOPED_TRACE(::testing::Message() << "phase " << ph.phase << " position " << pos.position);
            TableOscillator osc;
            osc.bank = &bank();
            osc.table = 99; // reads the last table
            osc.phase = ph.phase;
            osc.position = pos.position;
            osc.targetPosition = pos.position;
            ASSERT_TRUE(sameBits(osc.sample(bands, 0.01), expectedSample(kPulse, pos.readsAt, bands, ph.readsAt)));
            ASSERT_EQ(osc.phase, ph.readsAt + 0.01);
        }
    }
}

// Settings with no finite step (a NaN or infinite frequency, NaN cents, a rate of
// 0) hold the phase; the next good setting runs on from there.
TEST(TableOscillator, NonFiniteStepsHoldThePhase) {
    const double nan = std::numeric_limits<double>::quiet_NaN();
    const double inf = std::numeric_limits<double>::infinity();
    struct Case {
        const char* name;
        double frequency, rate, cents;
    };
    const Case cases[] = {
        {"NaN frequency", nan, 48000, 0}, {"infinite frequency", inf, 48000, 0}, {"NaN cents", 440, 48000, nan},
        {"infinite cents", 440, 48000, inf}, {"rate 0", 440, 0, 0}, {"NaN rate", 440, nan, 0}, {"negative rate", 440, -48000, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        TableOscillator osc;
        osc.table = kVoice;
        osc.position = osc.targetPosition = 0.3;
        osc.setFrequency(220, &bank(), 48000);
        for (int i = 0; i < 100; ++i) osc.next(0.0);
        const double phase = osc.phase;
        osc.setFrequency(c.frequency, &bank(), c.rate);
        EXPECT_EQ(osc.sampleRate, 48000.0); // a bad rate keeps the one it had
        for (int i = 0; i < 10; ++i) ASSERT_TRUE(std::isfinite(osc.next(c.cents))) << i;
        if (c.rate == 48000.0 || !std::isfinite(c.frequency)) {
            EXPECT_EQ(osc.phase, phase);
        }
        osc.setFrequency(220, &bank(), 48000);
        const double from = osc.phase;
        osc.next(0.0);
        EXPECT_NEAR(osc.phase, from + 220.0 / 48000, 1e-15);
    }
}

TEST(TableOscillator, NextAllocatesNothing) {
    TableOscillator osc;
    osc.table = kGong;
    osc.targetPosition = 0.8;
    osc.smoothing = 0.001;
    osc.setFrequency(300, &bank(), 48000);
    double sum = 0;
    EXPECT_EQ(quillorn::test::countAllocations([&] {
                  for (int i = 0; i < 4096; ++i) sum += osc.next(0.0) + osc.next(-37.5);
              }),
              0);
    EXPECT_TRUE(std::isfinite(sum));
}
