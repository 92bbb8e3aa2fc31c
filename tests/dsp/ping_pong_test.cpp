/*
 * Tests for PingPongFx, run inside a WithLines rig that provides three delay lines.
 * configure(delay, feedback, mix, rate, reset) sets the target delay, the feedback and the
 * equal-power gains. A reset makes the delay jump to the target; otherwise it glides there with a
 * 50 ms one-pole. The tests follow impulses bouncing between the channels, how the delay is
 * clamped and interpolated, how the glide moves, how the feedback tail decays, and whether the
 * output is the same for any call sizes and under flush-to-zero.
 */
#include "fx_support.h"

#include <cmath>
#include <map>

using quillorn::dsp::PingPongFx;
using quillorn::test::nonZeroSamples;
using quillorn::test::Stereo;
using quillorn::test::WithLines;
namespace dmath = quillorn::dmath;

namespace {

constexpr double kRate = 48000.0;
// The line length the rigs are built with; some tests use multiples of it so longer delays fit.
constexpr uint64_t kLength = 8192;
using Rig = WithLines<PingPongFx, 3>;

void process(PingPongFx& fx, Stereo& s) { fx.process(s.L.data(), s.R.data(), s.frames()); }

} // namespace

TEST(PingPongFx, ConfigureSetsGainsGlideAndTarget) {
    PingPongFx fx;
    EXPECT_EQ(fx.delay, 0.25);
    // Without a reset only the target moves; delay keeps its start value of 0.25 s until process
    // glides it.
    fx.configure(0.1, 0.3, 0.5, kRate, false);
    EXPECT_EQ(fx.targetDelay, 0.1);
    EXPECT_EQ(fx.delay, 0.25); // glides from where it was
    EXPECT_EQ(fx.feedback, 0.3);
    EXPECT_EQ(fx.sampleRate, kRate);
    // A mix of 0.5 gives dry = wet = sin(pi/4) ≈ 0.707.
    EXPECT_EQ(fx.wet, dmath::sin(dmath::kPi * 0.25));
    EXPECT_EQ(fx.dry, fx.wet);
    // The coefficient is 1 - exp(-1/(0.05 * 48000)), so the glide covers 1 - 1/e of the gap every
    // 2400 samples.
    EXPECT_NEAR(fx.smoothing, 1.0 - std::exp(-1.0 / 2400.0), 1e-16); // 50 ms at 48 kHz
    fx.configure(0.2, 0.3, 1.0, kRate, true);
    EXPECT_EQ(fx.delay, 0.2); // jumps
    EXPECT_EQ(fx.wet, 1.0);
    EXPECT_EQ(fx.dry, 0.0);
}

TEST(PingPongFx, EchoesBounceBetweenTheChannels) {
    // d = 0.0625 s * 48 kHz = 3000 samples; feedback 0.5. The left output reaches
    // the right line through the 128-frame ring.
    constexpr int d = 3000;
    struct Case {
        const char* name;
        bool left;
        std::map<int, float> expectL, expectR;
    };
    const Case cases[] = {
        {"left impulse", true,
         {{d, 1.0f}, {3 * d + 128, 0.25f}, {5 * d + 256, 0.0625f}},
         {{2 * d + 128, 0.5f}, {4 * d + 256, 0.125f}}},
        {"right impulse", false,
         {{3 * d, 0.5f}, {5 * d + 128, 0.125f}},
         {{2 * d, 1.0f}, {4 * d + 128, 0.25f}}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Rig rig(kLength * 2);
        rig.fx.configure(0.0625, 0.5, 1.0, kRate, true);
        Stereo s(5 * d + 300);
        (c.left ? s.L : s.R)[0] = 1.0f;
        process(rig.fx, s);
        EXPECT_EQ(nonZeroSamples(s.L), c.expectL);
        EXPECT_EQ(nonZeroSamples(s.R), c.expectR);
    }
}

TEST(PingPongFx, DelaysBelowOneSampleReadOneSample) {
    // A delay of zero, of one microsecond and a negative one all read one sample back: the left
    // impulse comes out one frame later, and the right one two frames later.
    for (double seconds : {0.0, 1e-6, -0.5}) {
        Rig rig(kLength);
        rig.fx.configure(seconds, 0.0, 1.0, kRate, true);
        Stereo s(8);
        s.L[0] = 1.0f;
        s.R[3] = 1.0f;
        process(rig.fx, s);
        EXPECT_EQ(nonZeroSamples(s.L), (std::map<int, float>{{1, 1.0f}})) << seconds;
        EXPECT_EQ(nonZeroSamples(s.R), (std::map<int, float>{{5, 1.0f}})) << seconds;
    }
}

TEST(PingPongFx, DelaysLongerThanTheLineStopShortOfIt) {
    Rig rig(1024);
    // The delay is clamped short of the line's end, so the impulse comes out at frame 1022 instead
    // of 48000.
    rig.fx.configure(1.0, 0.0, 1.0, kRate, true); // 48000 samples into a 1024-float ring
    Stereo s(1100);
    s.L[0] = 1.0f;
    process(rig.fx, s);
    EXPECT_EQ(nonZeroSamples(s.L), (std::map<int, float>{{1022, 1.0f}}));
}

TEST(PingPongFx, FractionalDelaysInterpolate) {
    Rig rig(kLength);
    // A delay of 100.25 samples splits the impulse linearly: 0.75 at frame 100 and 0.25 at frame
    // 101.
    rig.fx.configure(100.25 / kRate, 0.0, 1.0, kRate, true);
    Stereo s(200);
    s.L[0] = 1.0f;
    process(rig.fx, s);
    EXPECT_NEAR(s.L[100], 0.75f, 1e-6);
    EXPECT_NEAR(s.L[101], 0.25f, 1e-6);
}

TEST(PingPongFx, DelayGlidesWithA50msTimeConstant) {
    Rig rig(kLength * 8);
    rig.fx.configure(0.05, 0.0, 1.0, kRate, true);
    rig.fx.configure(0.15, 0.0, 1.0, kRate, false);
    Stereo s(2400); // one time constant
    process(rig.fx, s);
    // After one time constant the delay has gone 1 - 1/e of the way from 0.05 to 0.15: 0.15 -
    // 0.1/e ≈ 0.1132 s.
    EXPECT_NEAR(rig.fx.delay, 0.15 - 0.1 * std::exp(-1.0), 2e-6);
    Stereo more(48000);
    process(rig.fx, more);
    EXPECT_NEAR(rig.fx.delay, 0.15, 1e-9);
}

TEST(PingPongFx, FeedbackDecaysToExactSilence) {
    Rig rig(kLength);
    rig.fx.configure(0.01, 0.9, 1.0, kRate, true);
    Stereo s = quillorn::test::noise(4800);
    process(rig.fx, s);
    // 1.5 million silent frames give the 0.9 feedback room to decay; both the output and every
    // sample of the rig's memory must then be exactly zero.
    Stereo tail(1500000);
    process(rig.fx, tail);
    for (int i = tail.frames() - 1000; i < tail.frames(); ++i) {
        ASSERT_EQ(tail.L[i], 0.0f);
        ASSERT_EQ(tail.R[i], 0.0f);
    }
    for (float v : rig.memory) ASSERT_EQ(v, 0.0f);
}

TEST(PingPongFx, WithoutEveryLineTheAudioPassesUntouched) {
    // Binding only some of the lines must not make the unit read an unbound one.
    quillorn::test::expectUntouchedWithoutEveryLine<PingPongFx>(
        3, [](PingPongFx& fx) { fx.configure(0.01, 0.5, 0.5, kRate, true); },
        [](PingPongFx& fx, float* L, float* R, int n) { fx.process(L, R, n); });
}

TEST(PingPongFx, EqualPowerMix) {
    const Stereo in = quillorn::test::noise(6000);
    quillorn::test::expectEqualPowerMix(
        [&](double mix) {
            Rig rig(kLength);
            rig.fx.configure(0.02, 0.6, mix, kRate, true);
            Stereo s = in;
            process(rig.fx, s);
            return s;
        },
        in);
}

TEST(PingPongFx, SameOutputWhateverTheCallSizes) {
    Rig a(kLength), b(kLength);
    for (PingPongFx* fx : {&a.fx, &b.fx}) {
        fx->configure(0.03, 0.7, 0.6, kRate, true);
        // The second configure, without a reset, leaves both units gliding from 0.03 to 0.1 s
        // while the test runs.
        fx->configure(0.1, 0.7, 0.6, kRate, false); // glide during the run
    }
    quillorn::test::expectSameOutputWhateverTheCallSizes(
        a.fx, b.fx, [](PingPongFx& fx, float* L, float* R, int n) { fx.process(L, R, n); },
        quillorn::test::noise(20000));
}

TEST(PingPongFx, SameOutputUnderFlushToZero) {
    // A gliding delay reads its decaying echoes at every fraction of a sample,
    // including ones so close to a zero neighbour that the read is subnormal.
    quillorn::test::expectSameUnderFlushToZero([] {
        // The 0.31 s target needs a larger memory, and the long glide reads the echoes at every
        // fractional offset.
        Rig rig(65536);
        rig.fx.configure(0.05, 0.7, 0.5, kRate, true);
        rig.fx.configure(0.31, 0.7, 0.5, kRate, false);
        Stereo s(200000);
        quillorn::Pcg32 rng;
        for (int i = 0; i < 2400; ++i) {
            s.L[i] = rng.nextFloat() * 2 - 1;
            s.R[i] = rng.nextFloat() * 2 - 1;
        }
        process(rig.fx, s);
        return s;
    });
}
