#include "fx_support.h"

#include <cmath>

using quillorn::dsp::AutoWahFx;
using quillorn::dsp::Biquad;
using quillorn::test::Stereo;
namespace dmath = quillorn::dmath;

namespace {

constexpr double kRate = 48000.0;

void process(AutoWahFx& fx, Stereo& s) { fx.process(s.L.data(), s.R.data(), s.frames()); }

Biquad lowpassAt(double frequency, double resonanceDb) {
    Biquad b;
    b.set(Biquad::Lowpass, frequency, resonanceDb, 0.0, kRate);
    return b;
}

void expectCoefficients(const Biquad& b, const Biquad& expected, double tolerance) {
    EXPECT_NEAR(b.b0, expected.b0, tolerance);
    EXPECT_NEAR(b.b1, expected.b1, tolerance);
    EXPECT_NEAR(b.b2, expected.b2, tolerance);
    EXPECT_NEAR(b.a1, expected.a1, tolerance);
    EXPECT_NEAR(b.a2, expected.a2, tolerance);
}

// The sweep frequency of the last frame, read back from the peaking section.
void expectSweepAt(const AutoWahFx& fx, double frequency, double tolerance) {
    Biquad peak;
    peak.set(Biquad::Peaking, frequency, 1.0, 30.0, kRate);
    expectCoefficients(fx.peakLeft, peak, tolerance);
    expectCoefficients(fx.peakRight, peak, tolerance);
    const Biquad lp = lowpassAt(frequency, 2.0);
    for (const Biquad& b : fx.lowpassLeft) expectCoefficients(b, lp, tolerance);
    for (const Biquad& b : fx.lowpassRight) expectCoefficients(b, lp, tolerance);
}

} // namespace

// The follower's low-pass is a heavily damped smoother (resonance -100 dB) and the
// sweep's three low-passes resonate by +2 dB: bit for bit what Biquad::set makes of
// those decibels at the same frequencies.
TEST(AutoWahFx, LowPassResonancesAreTheirDecibels) {
    AutoWahFx fx;
    fx.configure(4, 300, 1.0, 0.01, 0.002, kRate); // attack 100 Hz, release 500 Hz
    // At rest the follower runs halfway between its two rates.
    float l = 0.0f, r = 0.0f;
    fx.process(&l, &r, 1);
    expectCoefficients(fx.followerLeft, lowpassAt(300, -100.0), 0.0);

    // Full scale with rates above Nyquist holds the sweep at its top, 4800 Hz.
    AutoWahFx loud;
    loud.configure(4, 300, 1.0, 1e-6, 1e-6, kRate);
    Stereo s(16);
    std::fill(s.L.begin(), s.L.end(), 1.0f);
    std::fill(s.R.begin(), s.R.end(), -1.0f);
    process(loud, s);
    for (const Biquad& b : loud.lowpassLeft) expectCoefficients(b, lowpassAt(4800, 2.0), 0.0);
}

TEST(AutoWahFx, ConfigureDerivesRatesRangeAndBoost) {
    struct Case {
        double octaves, base, attack, release, rate;
        double attackRate, releaseRate, maxFrequency;
    };
    const Case cases[] = {
        {6, 100, 0.01, 0.5, 48000, 100, 2, 6400},
        {10, 100, 0.01, 0.5, 48000, 100, 2, 24000}, // capped at Nyquist
        {2, 300, 0, -1, 48000, 1e6, 1e6, 1200},     // at least 1 us
        {1, 50, 1000, 2, 44100, 128 / 44100.0, 0.5, 100}, // never slower than 128 frames
    };
    for (const Case& c : cases) {
        AutoWahFx fx;
        fx.configure(c.octaves, c.base, 0.25, c.attack, c.release, c.rate);
        EXPECT_EQ(fx.sampleRate, c.rate);
        EXPECT_EQ(fx.inputBoost, 3.1748021039363996);
        EXPECT_EQ(fx.attackRate, c.attackRate);
        EXPECT_EQ(fx.releaseRate, c.releaseRate);
        EXPECT_EQ(fx.minFrequency, c.base);
        EXPECT_EQ(fx.maxFrequency, c.maxFrequency);
        EXPECT_EQ(fx.wet, dmath::sin((dmath::kPi * 0.25) * 0.5));
        EXPECT_EQ(fx.dry, dmath::sin(((1 - 0.25) * dmath::kPi) * 0.5));
    }
}

TEST(AutoWahFx, SilenceSettlesTheSweepJustAboveItsMinimum) {
    // The square-root curve read at 0 interpolates between its two middle points,
    // both sqrt(1/8191).
    AutoWahFx fx;
    fx.configure(5, 200, 1.0, 0.01, 0.05, kRate);
    Stereo s(1000);
    process(fx, s);
    EXPECT_EQ(s.L, std::vector<float>(1000, 0.0f));
    EXPECT_EQ(s.R, std::vector<float>(1000, 0.0f));
    expectSweepAt(fx, 200 + std::sqrt(1.0 / 8191) * (6400 - 200), 1e-12);
}

TEST(AutoWahFx, FollowerRateDependsOnTheEnvelopeMovement) {
    // Attack 0.01 s (100 Hz), release 0.002 s (500 Hz). The follower compares the
    // rectified input with its own output of 128 frames ago.
    struct Case {
        const char* name;
        float ringValue, input;
        double rate;
    };
    const Case cases[] = {
        {"at rest: halfway between the two", 0.0f, 0.0f, 300},
        {"rising: release rate", 0.0f, 0.25f, 500},
        {"falling: attack rate", 0.5f, 0.0f, 100},
        {"slightly falling: attack rate", 0.00006f, 0.0f, 100},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        AutoWahFx fx;
        fx.configure(3, 400, 1.0, 0.01, 0.002, kRate);
        fx.ringLeft[0] = fx.ringRight[0] = c.ringValue;
        float l = c.input, r = -c.input;
        fx.process(&l, &r, 1);
        const Biquad expected = lowpassAt(c.rate, -100.0);
        expectCoefficients(fx.followerLeft, expected, 1e-18);
        expectCoefficients(fx.followerRight, expected, 1e-18);
        EXPECT_EQ(fx.ringLeftIndex, 1u);
        EXPECT_EQ(fx.ringLeft[0], static_cast<float>(fx.followerLeft.y1));
    }
}

TEST(AutoWahFx, LoudnessSweepsTheFilterUp) {
    // With rates above Nyquist the follower passes the rectified input straight
    // through, so the sweep tracks the level at once.
    struct Case {
        float level;
        double frequency; // 200 Hz plus 5 octaves on a square-root law
    };
    const double boost = 3.1748021039363996;
    const Case cases[] = {
        {0.5f, 6400},                                          // boosted past 1: the top
        {0.1f, 200 + std::sqrt(0.1f * boost) * 6200},
        {0.02f, 200 + std::sqrt(0.02f * boost) * 6200},
    };
    for (const Case& c : cases) {
        AutoWahFx fx;
        fx.configure(5, 200, 1.0, 1e-6, 1e-6, kRate);
        Stereo s(64);
        for (int i = 0; i < 64; ++i) {
            s.L[i] = i % 2 ? c.level : -c.level;
            s.R[i] = c.level;
        }
        process(fx, s);
        expectSweepAt(fx, c.frequency, 2e-6);
    }
}

TEST(AutoWahFx, WetPathIsThreeLowPassesAndAPeakAtTheSweep) {
    // A full-scale input holds the sweep at the top, so the wet signal must equal
    // the same four sections run over the input at that frequency.
    AutoWahFx fx;
    fx.configure(4, 300, 1.0, 1e-6, 1e-6, kRate);
    Stereo s = quillorn::test::noise(3000);
    for (int i = 0; i < s.frames(); ++i) {
        s.L[i] = std::copysign(0.4f + 0.6f * std::fabs(s.L[i]), s.L[i]);
        s.R[i] = std::copysign(0.4f + 0.6f * std::fabs(s.R[i]), s.R[i]);
    }
    Stereo expected = s;
    Biquad chain[4];
    chain[0] = chain[1] = chain[2] = lowpassAt(4800, 2.0);
    chain[3].set(Biquad::Peaking, 4800, 1.0, 30.0, kRate);
    Biquad left[4] = {chain[0], chain[1], chain[2], chain[3]};
    Biquad right[4] = {chain[0], chain[1], chain[2], chain[3]};
    for (int i = 0; i < s.frames(); ++i)
        for (int k = 0; k < 4; ++k) {
            expected.L[i] = static_cast<float>(left[k].step(expected.L[i]));
            expected.R[i] = static_cast<float>(right[k].step(expected.R[i]));
        }
    process(fx, s);
    EXPECT_EQ(s.L, expected.L);
    EXPECT_EQ(s.R, expected.R);
}

TEST(AutoWahFx, EqualPowerMix) {
    const Stereo in = quillorn::test::noise(4000, 0.3f);
    quillorn::test::expectEqualPowerMix(
        [&](double mix) {
            AutoWahFx fx;
            fx.configure(4, 150, mix, 0.001, 0.0001, kRate);
            Stereo s = in;
            process(fx, s);
            return s;
        },
        in);
}

TEST(AutoWahFx, SameOutputWhateverTheCallSizes) {
    AutoWahFx a;
    a.configure(5, 120, 0.8, 0.0005, 0.0002, kRate);
    AutoWahFx b = a;
    Stereo in = quillorn::test::noise(12000, 0.5f);
    for (int i = 0; i < in.frames(); ++i) { // a swelling envelope
        const float env = static_cast<float>(0.5 + 0.5 * std::sin(i * 0.002));
        in.L[i] *= env;
        in.R[i] *= env;
    }
    quillorn::test::expectSameOutputWhateverTheCallSizes(
        a, b, [](AutoWahFx& fx, float* L, float* R, int n) { fx.process(L, R, n); }, in);
}
