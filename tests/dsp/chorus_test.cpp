#include "fx_support.h"
#include "support/wavetables.h"

#include <cmath>
#include <map>

using quillorn::dsp::ChorusFx;
using quillorn::dsp::Lfo;
using quillorn::test::Stereo;
using quillorn::test::WithLines;

namespace {

constexpr double kRate = 48000.0;
constexpr uint64_t kLength = 1024; // the pool's line length at 48 kHz
using Rig = WithLines<ChorusFx, 4>;

void process(ChorusFx& fx, Stereo& s) {
    fx.process(s.L.data(), s.R.data(), s.frames(), quillorn::test::wavetableBank48k());
}

// Sets the chorus up as a block does: sine sweeps half a cycle apart between
// delay - depth and delay + depth seconds.
void setUp(ChorusFx& fx, double rate, double delay, double depth, double feedback) {
    fx.sampleRate = kRate;
    fx.feedback = feedback;
    fx.dry = 0.0;
    fx.wet = 1.0;
    for (Lfo* lfo : {&fx.lfoLeft, &fx.lfoRight}) {
        lfo->frequency = rate;
        lfo->min = delay - depth;
        lfo->max = delay + depth;
        lfo->sampleRate = kRate;
    }
    fx.lfoRight.phaseOffset = 0.5;
}

std::map<int, float> nonZero(const std::vector<float>& x) {
    std::map<int, float> m;
    for (int i = 0; i < static_cast<int>(x.size()); ++i)
        if (x[i] != 0.0f) m[i] = x[i];
    return m;
}

} // namespace

TEST(ChorusFx, WithoutBothLinesTheAudioPassesUntouched) {
    // Lines 0 and 1 are read; neither may be read unbound.
    for (int which : {-1, 0, 1}) {
        std::vector<float> memory(kLength);
        ChorusFx fx;
        setUp(fx, 1.5, 0.005, 0.002, 0.7);
        fx.dry = 0.5;
        if (which >= 0) fx.lines[which].bind(memory.data(), kLength);
        const Stereo in = quillorn::test::noise(600);
        Stereo s = in;
        process(fx, s);
        EXPECT_EQ(s.L, in.L) << which;
        EXPECT_EQ(s.R, in.R) << which;
    }
}

TEST(ChorusFx, EachOutputIsItsInputPlusTheDelayedInput) {
    // A held delay of 200 samples and no feedback.
    Rig rig(kLength);
    setUp(rig.fx, 0.0, 200 / kRate, 0.0, 0.0);
    Stereo s(1000);
    s.L[0] = 1.0f;
    s.R[10] = -0.5f;
    process(rig.fx, s);
    EXPECT_EQ(nonZero(s.L), (std::map<int, float>{{0, 1.0f}, {200, 1.0f}}));
    EXPECT_EQ(nonZero(s.R), (std::map<int, float>{{10, -0.5f}, {210, -0.5f}}));
}

TEST(ChorusFx, LeftOutputFeedsTheRightLine129FramesLater) {
    // The left output enters the ring, leaves it 128 frames later and is added to
    // the right input in the frame after. The right output then feeds the left.
    Rig rig(kLength);
    setUp(rig.fx, 0.0, 500 / kRate, 0.0, 0.5);
    Stereo s(200);
    s.L[0] = 1.0f;
    process(rig.fx, s);
    EXPECT_EQ(nonZero(s.R), (std::map<int, float>{{129, 0.5f}}));
    EXPECT_EQ(nonZero(s.L), (std::map<int, float>{{0, 1.0f}, {129, 0.25f}}));
}

TEST(ChorusFx, DelaysStayWithinTheLine) {
    struct Case {
        double seconds;
        int frame; // where the delayed copy lands
    };
    const Case cases[] = {{0.0, 1}, {-0.01, 1}, {0.5 / kRate, 1}, {1.0, 1022}};
    for (const Case& c : cases) {
        Rig rig(kLength);
        setUp(rig.fx, 0.0, c.seconds, 0.0, 0.0);
        Stereo s(1100);
        s.L[0] = 1.0f;
        process(rig.fx, s);
        EXPECT_EQ(nonZero(s.L), (std::map<int, float>{{0, 1.0f}, {c.frame, 1.0f}})) << c.seconds;
    }
}

TEST(ChorusFx, SweptDelayFollowsTheLfo) {
    // Without feedback the right output is the right input plus the input read
    // back at the Lfo's delay, interpolated linearly.
    Rig rig(kLength);
    setUp(rig.fx, 2.0, 0.008, 0.004, 0.0);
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
            setUp(rig.fx, 1.2, 0.006, 0.003, 0.4);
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
    setUp(a.fx, 1.7, 0.01, 0.005, 0.6);
    setUp(b.fx, 1.7, 0.01, 0.005, 0.6);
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
            setUp(rig.fx, 1.5, 0.0015, 0.75 * 0.0015, feedback);
            Stereo s = quillorn::test::burstThenSilence(200000);
            process(rig.fx, s);
            return s;
        });
    }
}
