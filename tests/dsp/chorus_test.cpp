#include "fx_support.h"
#include "support/wavetables.h"

#include <cmath>
#include <map>

using quillorn::dsp::ChorusFx;
using quillorn::dsp::Lfo;
using quillorn::dsp::Waveform;
using quillorn::test::nonZeroSamples;
using quillorn::test::Stereo;
using quillorn::test::WithLines;

namespace {

constexpr double kRate = 48000.0;
constexpr uint64_t kLength = 1024; // the pool's line length at 48 kHz
using Rig = WithLines<ChorusFx, 4>;

void process(ChorusFx& fx, Stereo& s) {
    fx.process(s.L.data(), s.R.data(), s.frames(), quillorn::test::wavetableBank48k());
}

} // namespace

TEST(ChorusFx, ConfigureSetsTheSweepAsABlockDoes) {
    ChorusFx fx;
    fx.lfoLeft.phase = 0.3;
    fx.lfoLeft.waveform = Waveform::Square;
    fx.dry = 0.7;
    fx.configure(1.5, 8.0, 0.25, 0.6, 44100, true);
    EXPECT_EQ(fx.sampleRate, 44100.0);
    EXPECT_EQ(fx.feedback, 0.6);
    EXPECT_EQ(fx.dry, 0.0); // always fully wet
    EXPECT_EQ(fx.wet, 1.0);
    for (const Lfo* lfo : {&fx.lfoLeft, &fx.lfoRight}) {
        EXPECT_EQ(lfo->frequency, 1.5);
        EXPECT_NEAR(lfo->min, 0.006, 1e-15); // 8 ms less a quarter of it
        EXPECT_NEAR(lfo->max, 0.010, 1e-15);
        EXPECT_EQ(lfo->sampleRate, 44100.0);
        EXPECT_EQ(lfo->waveform, Waveform::Sine);
    }
    EXPECT_EQ(fx.lfoLeft.phaseOffset, 0.0);
    EXPECT_EQ(fx.lfoRight.phaseOffset, 0.5);
    EXPECT_EQ(fx.lfoLeft.phase, 0.3); // phases run on

    // A depth beyond the delay sweeps down to 0, not below. Without reset the shapes,
    // offsets and the Lfo rates stay.
    fx.lfoRight.phaseOffset = 0.1;
    fx.configure(3.0, 2.0, 1.5, 0.2, 48000, false);
    EXPECT_EQ(fx.lfoRight.min, 0.0);
    EXPECT_NEAR(fx.lfoRight.max, 0.005, 1e-15);
    EXPECT_EQ(fx.lfoRight.frequency, 3.0);
    EXPECT_EQ(fx.lfoRight.phaseOffset, 0.1);
    EXPECT_EQ(fx.lfoRight.sampleRate, 44100.0);
    EXPECT_EQ(fx.sampleRate, 48000.0);
}

TEST(ChorusFx, WithoutBothLinesTheAudioPassesUntouched) {
    quillorn::test::expectUntouchedWithoutEveryLine<ChorusFx>(
        2,
        [](ChorusFx& fx) {
            fx.configure(1.5, 5.0, 0.4, 0.7, kRate, true);
            fx.dry = 0.5;
        },
        [](ChorusFx& fx, float* L, float* R, int n) { fx.process(L, R, n, quillorn::test::wavetableBank48k()); });
}

TEST(ChorusFx, EachOutputIsItsInputPlusTheDelayedInput) {
    // A held delay of 200 samples and no feedback.
    Rig rig(kLength);
    rig.fx.configure(0.0, 200 / 48.0, 0.0, 0.0, kRate, true);
    Stereo s(1000);
    s.L[0] = 1.0f;
    s.R[10] = -0.5f;
    process(rig.fx, s);
    EXPECT_EQ(nonZeroSamples(s.L), (std::map<int, float>{{0, 1.0f}, {200, 1.0f}}));
    EXPECT_EQ(nonZeroSamples(s.R), (std::map<int, float>{{10, -0.5f}, {210, -0.5f}}));
}

TEST(ChorusFx, LeftOutputFeedsTheRightLine129FramesLater) {
    // The left output enters the ring, leaves it 128 frames later and is added to
    // the right input in the frame after. The right output then feeds the left.
    Rig rig(kLength);
    rig.fx.configure(0.0, 500 / 48.0, 0.0, 0.25, kRate, true);
    Stereo s(200);
    s.L[0] = 1.0f;
    process(rig.fx, s);
    EXPECT_EQ(nonZeroSamples(s.R), (std::map<int, float>{{129, 0.25f}}));
    EXPECT_EQ(nonZeroSamples(s.L), (std::map<int, float>{{0, 1.0f}, {129, 0.0625f}}));
}

TEST(ChorusFx, DelaysStayWithinTheLine) {
    struct Case {
        double seconds;
        int frame; // where the delayed copy lands
    };
    const Case cases[] = {{0.0, 1}, {-0.01, 1}, {0.5 / kRate, 1}, {1.0, 1022}};
    for (const Case& c : cases) {
        Rig rig(kLength);
        rig.fx.configure(0.0, c.seconds * 1000.0, 0.0, 0.0, kRate, true);
        Stereo s(1100);
        s.L[0] = 1.0f;
        process(rig.fx, s);
        EXPECT_EQ(nonZeroSamples(s.L), (std::map<int, float>{{0, 1.0f}, {c.frame, 1.0f}})) << c.seconds;
    }
}

TEST(ChorusFx, SweptDelayFollowsTheLfo) {
    // Without feedback the right output is the right input plus the input read
    // back at the Lfo's delay, interpolated linearly.
    Rig rig(kLength);
    rig.fx.configure(2.0, 8.0, 0.5, 0.0, kRate, true);
    Lfo sweep = rig.fx.lfoRight;
    Stereo s(24000);
    for (int i = 0; i < s.frames(); ++i) s.R[i] = static_cast<float>(std::sin(i * 0.03) + 0.3 * std::sin(i * 0.17));
    const Stereo in = s;
    process(rig.fx, s);
    const auto& bank = quillorn::test::wavetableBank48k();
    for (int i = 0; i < s.frames(); ++i) {
        const double d = std::max(1.0, sweep.next(bank) * kRate);
        const double p = i - d;
        const int j = static_cast<int>(std::floor(p));
        const double fr = p - j;
        const double a = j >= 0 ? in.R[j] : 0.0, b = j + 1 >= 0 ? in.R[j + 1] : 0.0;
        ASSERT_NEAR(s.R[i], in.R[i] + a + (b - a) * fr, 2e-6) << i;
    }
}

TEST(ChorusFx, EqualPowerMixOfItsGains) {
    // A block keeps the chorus fully wet; the gains still mix as any unit's.
    const Stereo in = quillorn::test::noise(3000);
    quillorn::test::expectEqualPowerMix(
        [&](double mix) {
            Rig rig(kLength);
            rig.fx.configure(1.2, 6.0, 0.5, 0.4, kRate, true);
            const auto g = quillorn::dsp::equalPowerMix(mix);
            rig.fx.dry = g.dry;
            rig.fx.wet = g.wet;
            Stereo s = in;
            process(rig.fx, s);
            return s;
        },
        in);
}

TEST(ChorusFx, SameOutputWhateverTheCallSizes) {
    Rig a(kLength), b(kLength);
    a.fx.configure(1.7, 10.0, 0.5, 0.6, kRate, true);
    b.fx.configure(1.7, 10.0, 0.5, 0.6, kRate, true);
    const auto& bank = quillorn::test::wavetableBank48k();
    quillorn::test::expectSameOutputWhateverTheCallSizes(
        a.fx, b.fx, [&](ChorusFx& fx, float* L, float* R, int n) { fx.process(L, R, n, bank); },
        quillorn::test::noise(20000));
}

TEST(ChorusFx, SameOutputUnderFlushToZero) {
    // The feedback loop through the ring decays to exact zero instead of through
    // subnormals.
    for (double feedback : {0.4, 0.496}) {
        quillorn::test::expectSameUnderFlushToZero([feedback] {
            Rig rig(kLength);
            rig.fx.configure(1.5, 1.5, 0.75, feedback, kRate, true); // the block's defaults
            Stereo s = quillorn::test::burstThenSilence(200000);
            process(rig.fx, s);
            return s;
        });
    }
}
