/*
 * Checks that writing a block's parameters configures its DSP units as expected. Each test builds
 * a fresh 48 kHz engine holding one block (World), writes parameters through configureParam, and
 * compares the block's units either with reference units configured directly or with expected
 * field values. Exact equality is used so that any difference in argument order or arithmetic
 * shows. Writes made in the block's creation tick count as fresh: no glide, and the envelope
 * settings are reset. After World::later has run a tick, changes glide and running state is kept.
 * The last tests check that configuring never allocates and that envelopeFor picks the last
 * envelope along a chain.
 */
#include "quillorn/engine.h"

#include "catalogue/param_index.h"
#include "dsp/fx_support.h"
#include "support/allocation_counter.h"
#include "support/engine_support.h"

#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <limits>
#include <string>
#include <vector>

using namespace quillorn;
using dsp::Biquad;
using gen::BlockType;
using quillorn::test::addBlock;
using quillorn::test::blockOf;
using quillorn::test::configureParam;
using quillorn::test::countAllocations;
using quillorn::test::makeEngine;
using quillorn::test::runTicks;

namespace {

// Matches the rate World's engine is made with, so reference units configured at kRate can agree
// with the engine's units bit for bit.
constexpr double kRate = 48000.0;
// Written as a parameter value to check where NaN lands: a peaking filter, a phaser depth of -20
// octaves, a table position of 0.
constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();

// Compares only the five coefficients, not the filter state, and with EXPECT_EQ, so the engine
// must reach them through the same arithmetic as the reference.
void expectSameCoefficients(const Biquad& a, const Biquad& b) {
    EXPECT_EQ(a.b0, b.b0);
    EXPECT_EQ(a.b1, b.b1);
    EXPECT_EQ(a.b2, b.b2);
    EXPECT_EQ(a.a1, b.a1);
    EXPECT_EQ(a.a2, b.a2);
}

// A reference section of Biquad type `type`, set at kRate.
Biquad biquad(int type, double f, double q, double gain) {
    Biquad b;
    b.set(type, f, q, gain, kRate);
    return b;
}

// One block of `type` in a fresh 48 kHz engine, with `params` written in the tick
// of its creation (so it is configured fresh, as a loaded patch is).
struct World {
    // Each World owns its engine, so no test's writes leak into another's.
    std::unique_ptr<Engine> e = makeEngine(48000);
    Block* b = nullptr;

    // All writes happen before any tick runs, so each one is a fresh configuration; `b` is taken
    // after them and reads each later configuration too.
    World(BlockType type, std::initializer_list<std::pair<int, double>> params = {}) {
        e->apply(addBlock(1, type));
        for (auto [i, v] : params) configureParam(*e, 1, i, v);
        b = &blockOf(*e, 1);
    }
    // Later changes are no longer fresh.
    void later() { runTicks(*e, 1); }
    // Writes parameter `param` of block 1. Whether the write counts as fresh depends only on
    // whether later() has run.
    void set(int param, double value) { configureParam(*e, 1, param, value); }
};

// Runs the same noise through two units and requires the same output.
template <typename Process>
void expectSameOutput(Process a, Process b) {
    // Both units get the same 2048 frames of noise at amplitude 0.5; y starts as an exact copy of
    // x.
    test::Stereo x = test::noise(2048, 0.5f), y = x;
    a(x.L.data(), x.R.data(), x.frames());
    b(y.L.data(), y.R.data(), y.frames());
    EXPECT_EQ(x.L, y.L);
    EXPECT_EQ(x.R, y.R);
}

} // namespace

// Every unit with a setter gets the block's parameters in the setter's order:
// distinct values make a swapped pair of arguments show.
TEST(ConfigureDsp, SettersTakeTheParametersInTheirOrder) {
    using Fn = std::function<void(float*, float*, int)>;
    {
        // Indices 0 to 4 map straight onto configure's five arguments, and all values differ, so a
        // swapped pair would change the output.
        World w(BlockType::FxAutoWah, {{0, 3.0}, {1, 200.0}, {2, 0.6}, {3, 0.05}, {4, 0.4}});
        dsp::AutoWahFx ref;
        ref.configure(3.0, 200.0, 0.6, 0.05, 0.4, kRate);
        expectSameOutput<Fn>([&](float* L, float* R, int n) { w.b->wah.process(L, R, n); },
                             [&](float* L, float* R, int n) { ref.process(L, R, n); });
    }
    {
        // The phaser's parameters also arrive in index order: rate 2.5, depth 4, base 300, mix
        // 0.7.
        World w(BlockType::FxPhaser, {{0, 2.5}, {1, 4.0}, {2, 300.0}, {3, 0.7}});
        dsp::PhaserFx ref;
        ref.configure(2.5, 4.0, 300.0, 0.7, kRate, true);
        // Both sides process with the engine's own wavetable bank, so any output difference comes
        // from configuration alone.
        const dsp::WavetableBank& bank = *w.e->wavetables;
        expectSameOutput<Fn>([&](float* L, float* R, int n) { w.b->phaser.process(L, R, n, bank); },
                             [&](float* L, float* R, int n) { ref.process(L, R, n, bank); });
    }
    {
        // The crusher's setter takes its two parameters in index order.
        World w(BlockType::FxBitCrusher, {{0, 4.5}, {1, 0.3}});
        dsp::BitCrusherFx ref;
        ref.set(4.5, 0.3);
        expectSameOutput<Fn>([&](float* L, float* R, int n) { w.b->crusher.process(L, R, n); },
                             [&](float* L, float* R, int n) { ref.process(L, R, n); });
    }
    {
        // mix first, then the shift in semitones; the window size is not read.
        World w(BlockType::FxPitchShifter, {{0, 0.8}, {1, -5.0}, {2, 0.5}});
        // configure takes the shift (-5) before the mix (0.8), while index 0 holds the mix. The
        // LFO and wet/dry fields are compared rather than the output.
        dsp::PitchShiftFx ref;
        ref.configure(-5.0, 0.8, kRate, true);
        const dsp::PitchShiftFx& s = w.b->shifter;
        EXPECT_EQ(s.lfoA.frequency, ref.lfoA.frequency);
        EXPECT_EQ(s.lfoA.min, ref.lfoA.min);
        EXPECT_EQ(s.lfoB.phaseOffset, ref.lfoB.phaseOffset);
        EXPECT_EQ(s.wet, ref.wet);
        EXPECT_EQ(s.dry, ref.dry);
    }
    {
        // threshold, ratio, knee, attack, release by index; the setter takes the
        // knee before the ratio.
        World w(BlockType::FxCompressor, {{0, -30.0}, {1, 6.0}, {2, 20.0}, {3, 0.2}, {4, 0.5}});
        // Copied from the engine's master compressor, so the fields that setParams does not touch
        // match. setParams takes threshold, knee, ratio, attack, release.
        dsp::MasterCompressor ref = w.e->master;
        ref.setParams(-30.0, 20.0, 6.0, 0.2, 0.5);
        // A block's compressor lives in the engine's compressors array at its dspSlot, not in the
        // block.
        const dsp::MasterCompressor& c = w.e->compressors[w.b->dspSlot];
        EXPECT_EQ(c.linearThreshold, ref.linearThreshold);
        EXPECT_EQ(c.slope, ref.slope);
        EXPECT_EQ(c.k, ref.k);
        EXPECT_EQ(c.attackFrames, ref.attackFrames);
        EXPECT_EQ(c.kA, ref.kA);
    }
    {
        // Four sections of three parameters each (frequency, Q, gain): section s reads
        // p[3s..3s+2]. For example, section 1 is peaking at 500 Hz with Q 1.5 and gain -4.
        World w(BlockType::FxEq);
        const double p[12] = {80, 0.7, 3, 500, 1.5, -4, 2500, 3, 6, 9000, 0.9, -2};
        for (int i = 0; i < 12; ++i) w.set(i, p[i]);
        const int types[4] = {Biquad::Lowshelf, Biquad::Peaking, Biquad::Peaking, Biquad::Highshelf};
        for (int s = 0; s < 4; ++s) {
            SCOPED_TRACE(s);
            const Biquad ref = biquad(types[s], p[3 * s], p[3 * s + 1], p[3 * s + 2]);
            expectSameCoefficients(w.b->eq.left[s], ref);
            expectSameCoefficients(w.b->eq.right[s], ref);
        }
    }
}

// The type parameter is truncated toward zero and clamped to 0..3. So 2.7 gives 2 (highpass), -1
// and NaN give 0 (peaking), and 5 gives 3 (bandpass).
TEST(ConfigureDsp, FilterTypeIsTruncatedAndClamped) {
    constexpr int kFrequency = 0, kGain = 1, kType = 2, kQ = 3;
    struct Case {
        double type;
        int biquadType;
        double q, gain; // what the section is set with
        float filterGain;
    };
    // Six decibels as an amplitude factor, 10^(6/20), about 1.995. Only the bandpass case is
    // expected to carry it as filterGain.
    const float bandGain = static_cast<float>(dmath::exp10(6.0 / 20.0));
    // frequency 1000, gain 6, Q 2 throughout
    const Case cases[] = {
        {0.0, Biquad::Peaking, 2.0, 6.0, 1.0f},
        {-1.0, Biquad::Peaking, 2.0, 6.0, 1.0f},
        {1.0, Biquad::Lowpass, 6.0, 0.0, 1.0f}, // the gain slider is the resonance
        {2.7, Biquad::Highpass, 6.0, 0.0, 1.0f},
        {3.0, Biquad::Bandpass, 2.0, 6.0, bandGain},
        {5.0, Biquad::Bandpass, 2.0, 6.0, bandGain},
        {kNaN, Biquad::Peaking, 2.0, 6.0, 1.0f},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.type);
        // The type is written last, after frequency, gain and Q, all in the creation tick. For
        // lowpass and highpass, the section is expected to get the gain value 6 as its Q and a
        // gain of 0.
        World w(BlockType::FxFilter, {{kFrequency, 1000.0}, {kGain, 6.0}, {kQ, 2.0}, {kType, c.type}});
        expectSameCoefficients(w.b->filter.left[0], biquad(c.biquadType, 1000.0, c.q, c.gain));
        expectSameCoefficients(w.b->filter.right[0], biquad(c.biquadType, 1000.0, c.q, c.gain));
        EXPECT_EQ(w.b->filterGain, c.filterGain);
    }
}

TEST(ConfigureDsp, ReverbSetsRoomAndDampingOnlyWhenTheyChange) {
    constexpr int kDampening = 0, kRoomSize = 1, kMix = 2;
    World w(BlockType::FxReverb, {{kDampening, 0.9}, {kRoomSize, 0.3}});
    dsp::FreeverbFx ref;
    ref.configure(0.5, kRate);
    ref.setDampening(0.9);
    EXPECT_EQ(w.b->reverb.roomSize, 0.3);
    expectSameCoefficients(w.b->reverb.damping[0], ref.damping[0]);

    // From here on the writes are no longer fresh.
    w.later();
    w.set(kRoomSize, 0.6);
    EXPECT_EQ(w.b->reverb.roomSize, 0.6);
    expectSameCoefficients(w.b->reverb.damping[0], ref.damping[0]);

    // A mix change touches neither, even with the two values changed behind its back.
    w.b->params[kRoomSize] = 0.1;
    w.b->params[kDampening] = 0.2;
    w.set(kMix, 0.8);
    EXPECT_EQ(w.b->reverb.roomSize, 0.6);
    expectSameCoefficients(w.b->reverb.damping[0], ref.damping[0]);
    ref.configure(0.8, kRate);
    EXPECT_EQ(w.b->reverb.wet, ref.wet);

    // params already holds 0.2 from the direct write, yet the damping is expected to follow the
    // write to 0.2 while the room size stays at 0.6.
    w.set(kDampening, 0.2);
    ref.setDampening(0.2);
    expectSameCoefficients(w.b->reverb.damping[0], ref.damping[0]);
    EXPECT_EQ(w.b->reverb.roomSize, 0.6);
}

// With sync on, the time is beats × 60 / bpm seconds, capped at 1 s. For example, 0.125 beats at
// 240 bpm is 0.125 × 0.25 = 0.03125 s. With sync off, the seconds parameter is clamped to 0..0.5.
TEST(ConfigureDsp, StereoDelayTime) {
    constexpr int kDelayTime = 0, kSync = 3, kDelayBeats = 4;
    struct Case {
        double bpm, sync, beats, seconds, expected;
    };
    const Case cases[] = {
        {60.0, 1.0, 2.0, 0.25, 1.0},      // 2 beats at 60 bpm is capped at 1 s
        {120.0, 1.0, 0.5, 0.25, 0.25},    // half a beat at 120 bpm
        {240.0, 1.0, 0.125, 0.25, 0.03125},
        {120.0, 0.0, 0.5, 0.7, 0.5},      // free time is capped at 0.5 s ...
        {120.0, 0.0, 0.5, -0.1, 0.0},     // ... and kept at or above 0
        {120.0, 0.0, 0.5, 0.3, 0.3},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.bpm << " bpm, sync " << c.sync);
        World w(BlockType::FxStereoDelay);
        // The tempo is set on the engine before the writes, so the beats-to-seconds conversion
        // uses it.
        w.e->bpm = c.bpm;
        w.set(kDelayBeats, c.beats);
        w.set(kDelayTime, c.seconds);
        w.set(kSync, c.sync);
        EXPECT_EQ(w.b->delay.targetDelay, c.expected);
        EXPECT_EQ(w.b->delay.delay, c.expected); // fresh: no glide
    }
    // Later the delay glides toward a new time.
    World w(BlockType::FxStereoDelay, {{kDelayTime, 0.1}});
    // The block was made with 0.1 s; after a tick, 0.4 only moves the target, and delay still
    // holds 0.1 until ticks glide it.
    w.later();
    w.set(kDelayTime, 0.4);
    EXPECT_EQ(w.b->delay.targetDelay, 0.4);
    EXPECT_EQ(w.b->delay.delay, 0.1);
}

// Each setting is out of range: threshold 5 clamps to 0, ratio 0.5 to 1, knee 50 to 40, attack -1
// to 0, release 0 to 0.01. The reference takes them in setParams order, with the knee before the
// ratio.
TEST(ConfigureDsp, CompressorSettingsAreClamped) {
    World w(BlockType::FxCompressor, {{0, 5.0}, {1, 0.5}, {2, 50.0}, {3, -1.0}, {4, 0.0}});
    dsp::MasterCompressor ref = w.e->master;
    ref.setParams(0.0, 40.0, 1.0, 0.0, 0.01);
    const dsp::MasterCompressor& c = w.e->compressors[w.b->dspSlot];
    EXPECT_EQ(c.linearThreshold, ref.linearThreshold);
    EXPECT_EQ(c.slope, ref.slope);
    EXPECT_EQ(c.kneeThresholdDb, ref.kneeThresholdDb);
    EXPECT_EQ(c.attackFrames, ref.attackFrames);
    EXPECT_EQ(c.kA, ref.kA);
    EXPECT_EQ(c.kE, ref.kE);
}

// Seventeen compressors are added; the seventeenth is expected to get no slot (dspSlot -1).
// Writing its threshold must then change no compressor in the array.
TEST(ConfigureDsp, CompressorWithoutASlotIsLeftAlone) {
    auto e = makeEngine();
    for (uint32_t id = 1; id <= 17; ++id) e->apply(addBlock(id, BlockType::FxCompressor, 100.0 * id, 0));
    ASSERT_EQ(blockOf(*e, 17).dspSlot, -1);
    std::vector<dsp::MasterCompressor> before(e->compressors.begin(), e->compressors.end());
    configureParam(*e, 17, 0, -50.0);
    for (std::size_t i = 0; i < before.size(); ++i) EXPECT_EQ(e->compressors[i].linearThreshold, before[i].linearThreshold);
}

// Drive scales to k = 100 × drive; for example, 0.1 gives 10. The mix is clamped to 0..1 and split
// by equal power: at 0.5, wet and dry are both sin(π/4), about 0.707.
TEST(ConfigureDsp, DistortionDriveAndEqualPowerMix) {
    struct Case {
        double drive, mix, k, wet, dry;
    };
    // sin(π/4), the equal-power gain at a mix of one half.
    const double half = dmath::sin(dmath::kPi * 0.25);
    const Case cases[] = {
        {0.5, 0.0, 50.0, 0.0, 1.0},
        {0.5, 1.0, 50.0, 1.0, 0.0},
        {1.0, 0.5, 100.0, half, half},
        {0.1, 2.0, 10.0, 1.0, 0.0}, // mix clamped
    };
    for (const Case& c : cases) {
        World w(BlockType::FxDistortion, {{0, c.drive}, {1, c.mix}});
        EXPECT_DOUBLE_EQ(w.b->distortion.k, c.k);
        EXPECT_DOUBLE_EQ(w.b->distortion.wet, c.wet);
        EXPECT_DOUBLE_EQ(w.b->distortion.dry, c.dry);
    }
}

// The factor is 2^(gain/6), not 10^(gain/20): +6 gives exactly 2, -12 gives 0.25, and +20 gives
// 2^(20/6), about 10.08.
TEST(ConfigureDsp, VolumeIsSixDecibelsPerDoubling) {
    const std::pair<double, double> cases[] = {{0.0, 1.0}, {6.0, 2.0}, {-12.0, 0.25}, {20.0, dmath::exp2(20.0 / 6.0)}};
    for (auto [gain, factor] : cases) {
        World w(BlockType::FxVolume, {{0, gain}});
        EXPECT_EQ(w.b->volumeGain, factor) << gain;
    }
}

// The local kRate here is the parameter index 0 and shadows the sample-rate constant within this
// test.
TEST(ConfigureDsp, ChopperKeepsTheMixOfItsCreationTick) {
    constexpr int kRate = 0, kDepth = 1, kSpread = 2, kWaveform = 3, kMix = 4;
    // The waveform value 1.9 is expected to give a square wave. A spread of 90 gives phase offsets
    // of 45° and 135°, 90° apart, as fractions of a turn.
    World w(BlockType::FxChopper, {{kMix, 0.0}, {kSpread, 90.0}, {kWaveform, 1.9}, {kRate, 4.0}, {kDepth, 0.6}});
    EXPECT_EQ(w.b->chopperWet, 0.0); // changed in the creation tick: still fresh
    EXPECT_EQ(w.b->chopperDry, 1.0);
    EXPECT_EQ(w.b->chopperDepth, 0.6);
    for (int ch = 0; ch < 2; ++ch) {
        const dsp::Lfo& lfo = w.b->chopperLfo[ch];
        EXPECT_EQ(lfo.frequency, 4.0);
        EXPECT_EQ(lfo.waveform, dsp::Waveform::Square);
        EXPECT_EQ(lfo.min, -1.0);
        EXPECT_EQ(lfo.max, 1.0);
    }
    EXPECT_EQ(w.b->chopperLfo[0].phaseOffset, 45.0 / 360.0);
    EXPECT_EQ(w.b->chopperLfo[1].phaseOffset, 135.0 / 360.0);

    // After a tick, a mix write is expected to leave wet 0 and dry 1; the depth still follows, and
    // the LFO phase runs on.
    w.later();
    w.b->chopperLfo[0].phase = 0.3;
    w.set(kMix, 1.0);
    w.set(kDepth, 0.2);
    EXPECT_EQ(w.b->chopperWet, 0.0);
    EXPECT_EQ(w.b->chopperDry, 1.0);
    EXPECT_EQ(w.b->chopperDepth, 0.2);
    EXPECT_EQ(w.b->chopperLfo[0].phase, 0.3);
}

TEST(ConfigureDsp, ChorusSweepsItsDelayAroundTheDelayTime) {
    constexpr int kChorusRate = 0, kDelayTime = 1, kDepth = 2, kFeedback = 3;
    World w(BlockType::FxChorus, {{kChorusRate, 2.0}, {kDelayTime, 4.0}, {kDepth, 0.25}, {kFeedback, 0.3}});
    const dsp::ChorusFx& c = w.b->chorus;
    EXPECT_EQ(c.feedback, 0.3);
    EXPECT_EQ(c.wet, 1.0);
    EXPECT_EQ(c.dry, 0.0);
    EXPECT_EQ(c.sampleRate, kRate);
    for (const dsp::Lfo* lfo : {&c.lfoLeft, &c.lfoRight}) {
        EXPECT_EQ(lfo->frequency, 2.0);
        EXPECT_DOUBLE_EQ(lfo->min, 0.003);
        EXPECT_DOUBLE_EQ(lfo->max, 0.005);
        EXPECT_EQ(lfo->waveform, dsp::Waveform::Sine);
    }
    EXPECT_EQ(c.lfoLeft.phaseOffset, 0.0);
    EXPECT_EQ(c.lfoRight.phaseOffset, 0.5);

    // A depth beyond the delay time bottoms out at 0; the offsets stay.
    w.later();
    // Set by hand, to show that a later depth write leaves the phase offsets alone.
    w.b->chorus.lfoRight.phaseOffset = 0.7;
    // A depth of 2 gives 4 ± 8 ms: the low end of -4 ms is held at 0, and the high end is 12 ms.
    w.set(kDepth, 2.0);
    EXPECT_EQ(c.lfoLeft.min, 0.0);
    EXPECT_DOUBLE_EQ(c.lfoLeft.max, 0.012);
    EXPECT_EQ(c.lfoRight.phaseOffset, 0.7);
}

// The phaser's depth (octaves of its sweep) goes at most 20 down: above that, the
// sweep is the unit's own for that depth, bit for bit; below it, the sweep of 20
// down. NaN reads as that edge.
TEST(ConfigureDsp, PhaserDepthGoesAtMostTwentyOctavesDown) {
    // Each case is compared with the min and max of a PhaserFx configured directly with the depth
    // in `as`: depths at or above -20 pass unchanged (even 1e6), lower ones and NaN become -20.
    constexpr int kPhaserRate = 0, kDepth = 1, kBase = 2, kMix = 3;
    auto sweepOf = [](double octaves) {
        dsp::PhaserFx fx;
        fx.configure(1.8, octaves, 400.0, 0.5, kRate, true);
        return fx.lfoLeft;
    };
    const struct {
        double depth, as;
    } cases[] = {{1.0, 1.0},    {3.2, 3.2},     {10.0, 10.0},     {-3.5, -3.5},   {14.5, 14.5}, {1e6, 1e6},
                 {-20.0, -20.0}, {-100.0, -20.0}, {-1e308, -20.0}, {kNaN, -20.0}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.depth);
        World w(BlockType::FxPhaser, {{kPhaserRate, 1.8}, {kDepth, c.depth}, {kBase, 400.0}, {kMix, 0.5}});
        const dsp::Lfo want = sweepOf(c.as);
        for (const dsp::Lfo* lfo : {&w.b->phaser.lfoLeft, &w.b->phaser.lfoRight}) {
            EXPECT_EQ(lfo->min, want.min);
            EXPECT_EQ(lfo->max, want.max);
        }
        // A later change is held the same way.
        w.later();
        w.set(kDepth, c.depth);
        EXPECT_EQ(w.b->phaser.lfoLeft.max, want.max);
    }
}

// A rate of 2 ms is expected to give an interval of 4 ms, 192 frames at 48 kHz, and a first jump
// at 96 frames. The generator's increment is 2 × 50187 + 1, odd, as PCG increments are.
TEST(ConfigureDsp, ChompStartsItsScheduleFromTheRate) {
    constexpr int kRateParam = 0, kQ = 1, kGain = 2;
    World w(BlockType::FxChomp, {{kRateParam, 2.0}, {kQ, 1.5}, {kGain, 9.0}});
    const dsp::ChompFx& c = w.b->chomp;
    EXPECT_EQ(c.interval, 4 * 48);  // 4 ms at least
    EXPECT_EQ(c.nextJump, 2 * 48);  // the first jump after the rate itself
    EXPECT_EQ(c.centre, 99.0);
    EXPECT_EQ(c.counter, 0);
    EXPECT_EQ(c.q, 1.5);
    EXPECT_EQ(c.gain, 9.0);
    expectSameCoefficients(c.left, biquad(Biquad::Peaking, 99.0, 1.5, 9.0));
    expectSameCoefficients(c.right, c.left);
    Pcg32 ref;
    ref.seed(w.e->seed * 0x9e3779b97f4a7c15ull + 1, 50187);
    EXPECT_EQ(c.rng.state, ref.state);
    EXPECT_EQ(c.rng.inc, 100375u);

    // Later: the schedule and the centre run on; the interval and filter follow.
    w.later();
    // The centre and counter are set by hand after the tick. The later rate write must keep them
    // and the next jump, while the interval becomes 20 × 48 = 960 frames and the filter is rebuilt
    // at the 5000 Hz centre.
    w.b->chomp.centre = 5000.0;
    w.b->chomp.counter = 77;
    const int64_t nextJump = c.nextJump;
    w.set(kRateParam, 20.0);
    EXPECT_EQ(c.interval, 20 * 48);
    EXPECT_EQ(c.counter, 77);
    EXPECT_EQ(c.nextJump, nextJump);
    expectSameCoefficients(c.left, biquad(Biquad::Peaking, 5000.0, 1.5, 9.0));
}

// Scuzz reads index 0 as depth and 1 as rate; vibrato reads 0 as rate and 1 as depth. Vibrato's
// index 2 picks the waveform: 3.5 gives sawtooth, -2 gives sine.
TEST(ConfigureDsp, PitchLfosOfScuzzAndVibrato) {
    struct Case {
        BlockType type;
        double p0, p1, p2; // by index
        double frequency, depth;
        dsp::Waveform waveform;
    };
    const Case cases[] = {
        {BlockType::FxScuzz, 2000.0, 300.0, 0.0, 300.0, 2000.0, dsp::Waveform::Sine},  // depth, rate
        {BlockType::FxVibrato, 5.0, 40.0, 3.5, 5.0, 40.0, dsp::Waveform::Sawtooth},   // rate, depth
        {BlockType::FxVibrato, 5.0, 40.0, -2.0, 5.0, 40.0, dsp::Waveform::Sine},
    };
    for (const Case& c : cases) {
        World w(c.type);
        // Set before the writes: the phase must survive configuration, while the offset is
        // expected to be reset to 0.
        w.b->pitchLfo.phase = 0.4;
        w.b->pitchLfo.phaseOffset = 0.2;
        w.set(0, c.p0);
        w.set(1, c.p1);
        w.set(2, c.p2);
        const dsp::Lfo& lfo = w.b->pitchLfo;
        EXPECT_EQ(lfo.frequency, c.frequency);
        EXPECT_EQ(lfo.min, -c.depth);
        EXPECT_EQ(lfo.max, c.depth);
        EXPECT_EQ(lfo.waveform, c.waveform);
        EXPECT_EQ(lfo.sampleRate, kRate);
        EXPECT_EQ(lfo.phaseOffset, 0.0);
        EXPECT_EQ(lfo.phase, 0.4); // runs on
    }
}

// The band is rounded (1.6 gives 2) and clamped to 3 (7 acts as 3). Band 1 is two lowpasses at 250
// Hz, band 2 a highpass at 250 Hz then a lowpass at 2500 Hz, and band 3 two highpasses at 2500 Hz.
TEST(ConfigureDsp, SoundLaserListenBands) {
    constexpr int kBand = paramIndex(BlockType::PowerSoundLaser, "band");
    struct Case {
        double band;
        int first, second;
        double firstHz, secondHz;
    };
    const Case cases[] = {
        {1.0, Biquad::Lowpass, Biquad::Lowpass, 250.0, 250.0},
        {1.6, Biquad::Highpass, Biquad::Lowpass, 250.0, 2500.0}, // rounded to 2
        {3.0, Biquad::Highpass, Biquad::Highpass, 2500.0, 2500.0},
        {7.0, Biquad::Highpass, Biquad::Highpass, 2500.0, 2500.0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.band);
        World w(BlockType::PowerSoundLaser, {{kBand, c.band}});
        expectSameCoefficients(w.b->eq.left[0], biquad(c.first, c.firstHz, 0.0, 0.0));
        expectSameCoefficients(w.b->eq.left[1], biquad(c.second, c.secondHz, 0.0, 0.0));
        // Band 0 leaves both filters as they were.
        w.set(kBand, 0.0);
        expectSameCoefficients(w.b->eq.left[0], biquad(c.first, c.firstHz, 0.0, 0.0));
        expectSameCoefficients(w.b->eq.left[1], biquad(c.second, c.secondHz, 0.0, 0.0));
    }
    // With no band written, the first section stays default-constructed.
    World w(BlockType::PowerSoundLaser);
    expectSameCoefficients(w.b->eq.left[0], Biquad{});
}

TEST(ConfigureDsp, VoiceSettingsOfEverySourceVoice) {
    struct Case {
        BlockType type;
        int param;
        double value;
        std::function<void(const Voice&)> check;
    };
    // Tone waveform 3.9 and 9 both give sawtooth and -1 gives sine. Noise colour is truncated and
    // clamped to 0..2. The table index is rounded and clamped to 8 (7.5 gives 8, 2.49 gives 2).
    // Position is clamped to 0..1, with NaN read as 0.
    const Case cases[] = {
        {BlockType::SourceTone, 0, 3.9, [](const Voice& v) { EXPECT_EQ(v.oscillator.waveform, dsp::Waveform::Sawtooth); }},
        {BlockType::SourceTone, 0, 9.0, [](const Voice& v) { EXPECT_EQ(v.oscillator.waveform, dsp::Waveform::Sawtooth); }},
        {BlockType::SourceTone, 0, -1.0, [](const Voice& v) { EXPECT_EQ(v.oscillator.waveform, dsp::Waveform::Sine); }},
        {BlockType::SourceNoise, 1, 1.7, [](const Voice& v) { EXPECT_EQ(v.noiseColour, 1); }},
        {BlockType::SourceNoise, 1, 5.0, [](const Voice& v) { EXPECT_EQ(v.noiseColour, 2); }},
        {BlockType::SourceNoise, 1, -0.5, [](const Voice& v) { EXPECT_EQ(v.noiseColour, 0); }},
        {BlockType::SourceWavetable, 0, 7.5, [](const Voice& v) { EXPECT_EQ(v.tableOscillator.table, 8); }},
        {BlockType::SourceWavetable, 0, 9.0, [](const Voice& v) { EXPECT_EQ(v.tableOscillator.table, 8); }},
        {BlockType::SourceWavetable, 0, 2.49, [](const Voice& v) { EXPECT_EQ(v.tableOscillator.table, 2); }},
        {BlockType::SourceWavetable, 1, 0.3,
         [](const Voice& v) {
             EXPECT_EQ(v.tableOscillator.targetPosition, 0.3);
             EXPECT_EQ(v.tableOscillator.position, 0.3); // fresh: the morph starts there
         }},
        {BlockType::SourceWavetable, 1, 1.5, [](const Voice& v) { EXPECT_EQ(v.tableOscillator.targetPosition, 1.0); }},
        {BlockType::SourceWavetable, 1, kNaN, [](const Voice& v) { EXPECT_EQ(v.tableOscillator.targetPosition, 0.0); }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << gen::kBlocks[static_cast<int>(c.type)].id << " p" << c.param << " = " << c.value);
        World w(c.type, {{c.param, c.value}});
        // The check runs on every voice, so a setting applied to voice 0 alone would fail.
        for (const Voice& v : w.b->voices) c.check(v); // all nine, monophonic or not
    }
    World w(BlockType::SourceWavetable);
    // The morph smoothing comes from the engine's smoothCoef, checked on the last voice.
    EXPECT_EQ(w.b->voices[8].tableOscillator.smoothing, w.e->smoothCoef);
}

TEST(ConfigureDsp, WavetablePositionMovesOnlyTheTargetLater) {
    // Made at position 0.2. After a tick, 0.9 moves only the target; the position stays 0.2 until
    // the morph runs.
    World w(BlockType::SourceWavetable, {{1, 0.2}});
    w.later();
    w.set(1, 0.9);
    for (const Voice& v : w.b->voices) {
        EXPECT_EQ(v.tableOscillator.targetPosition, 0.9);
        EXPECT_EQ(v.tableOscillator.position, 0.2);
    }
}

// A fresh configuration sets every voice's envelope to 0.01, 0.5, 0.5, 0.01 and its rate to the
// engine's rate. It leaves the running level and stage alone, and a later write touches neither.
TEST(ConfigureDsp, FreshConfigurationResetsTheEnvelopeSettingsOnly) {
    for (BlockType type : {BlockType::SourceTone, BlockType::SourceGranular, BlockType::SourceNoise,
                           BlockType::SourceRecorder, BlockType::SourceSample, BlockType::SourceSampleGen,
                           BlockType::SourceWavetable}) {
        SCOPED_TRACE(gen::kBlocks[static_cast<int>(type)].id);
        World w(type);
        for (const Voice& v : w.b->voices) {
            EXPECT_EQ(v.envelope, (std::array<double, 4>{0.01, 0.5, 0.5, 0.01}));
            EXPECT_EQ(v.envelopeRate, kRate); // 48,000 by default too, so also at 44.1 kHz below
        }
        w.b->voices[4].envelope = {2.0, 1.0, 0.2, 3.0};
        w.b->voices[4].envelopeLevel = 0.7;
        w.b->voices[4].envelopeStage = 3;
        // Writing back the value the parameter already holds still counts as a configuration, and
        // it is still fresh.
        w.set(0, w.b->params[0]); // still the creation tick
        EXPECT_EQ(w.b->voices[4].envelope[0], 0.01);
        EXPECT_EQ(w.b->voices[4].envelopeLevel, 0.7); // level and stage run on
        EXPECT_EQ(w.b->voices[4].envelopeStage, 3);
        w.later();
        w.b->voices[4].envelope = {2.0, 1.0, 0.2, 3.0};
        w.set(0, w.b->params[0]);
        EXPECT_EQ(w.b->voices[4].envelope[0], 2.0); // a later change leaves them
    }
    // A 44.1 kHz engine shows that envelopeRate follows the engine and not a default of 48,000.
    auto e = makeEngine(44100);
    e->apply(addBlock(1, BlockType::SourceTone));
    EXPECT_EQ(blockOf(*e, 1).voices[8].envelopeRate, 44100.0);
}

TEST(ConfigureDsp, EveryTypeConfiguresWithoutAllocating) {
    auto e = makeEngine();
    // One block of each type, spread 100 units apart; the tick that follows completes every
    // creation before the count starts.
    for (uint32_t t = 0; t < gen::kBlockTypeCount; ++t)
        e->apply(addBlock(t + 1, static_cast<BlockType>(t), 100.0 * t, 0));
    runTicks(*e, 1);
    const int64_t allocations = countAllocations([&] {
        for (uint32_t t = 0; t < gen::kBlockTypeCount; ++t) {
            const gen::BlockInfo& info = gen::kBlocks[t];
            // Every parameter of every type is moved off its default by 0.5, so each setter runs
            // inside the allocation count.
            for (int i = 0; i < info.paramCount; ++i) configureParam(*e, t + 1, i, info.params[i].defaultValue + 0.5);
        }
    });
    EXPECT_EQ(allocations, 0);
}

TEST(EnvelopeFor, TheLastEnvelopeAlongTheChainWins) {
    auto e = makeEngine();
    // Adds an envelope block at (x, y) and writes attack, decay, sustain and release as indices 0
    // to 3.
    auto envelope = [&](uint32_t id, double x, double y, double a, double d, double s, double r) {
        e->apply(addBlock(id, BlockType::FxEnvelope, x, y));
        for (int i = 0; i < 4; ++i) configureParam(*e, id, i, std::array{a, d, s, r}[i]);
    };
    e->apply(addBlock(1, BlockType::SourceTone, 0, 0));
    envelope(2, 3, 0, 0.2, 0.3, 0.4, 0.5);  // linked first: walked first
    envelope(3, 0, 3, 1.0, 2.0, -1.0, 9.0); // no clamps
    e->apply(addBlock(4, BlockType::FxLfo, 0, -3)); // linked, but in no chain

    // Block 3, walked after block 2, wins with its values taken unclamped: sustain -1, release 9.
    const Adsr fromChain = e->envelopeFor(e->slotOf(1));
    EXPECT_EQ(fromChain.attack, 1.0);
    EXPECT_EQ(fromChain.decay, 2.0);
    EXPECT_EQ(fromChain.sustain, -1.0);
    EXPECT_EQ(fromChain.release, 9.0);
    EXPECT_EQ(e->envelopeFor(e->slotOf(2)).attack, 1.0); // any slot of the chain

    // The LFO's slot and slots outside the table (negative, kMaxBlocks, 300) all get the defaults
    // 0.01, 0.5, 0.5, 0.01.
    for (int slot : {e->slotOf(4), -1, kMaxBlocks, 300}) {
        const Adsr d = e->envelopeFor(slot);
        EXPECT_EQ(d.attack, 0.01);
        EXPECT_EQ(d.decay, 0.5);
        EXPECT_EQ(d.sustain, 0.5);
        EXPECT_EQ(d.release, 0.01);
    }
    e->apply(test::removeBlock(3));
    // With block 3 gone, block 2 is the last envelope in the chain, so its attack of 0.2 applies.
    EXPECT_EQ(e->envelopeFor(e->slotOf(1)).attack, 0.2);
}
