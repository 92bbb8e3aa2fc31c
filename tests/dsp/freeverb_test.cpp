#include "fx_support.h"

#include <cmath>

using quillorn::dsp::Biquad;
using quillorn::dsp::FreeverbFx;
using quillorn::test::Stereo;
using quillorn::test::WithLines;
namespace dmath = quillorn::dmath;

namespace {

constexpr uint64_t kLength44 = 2048; // the pool's line length at 44.1 and 48 kHz
using Rig = WithLines<FreeverbFx, 8>;

void process(FreeverbFx& fx, Stereo& s) { fx.process(s.L.data(), s.R.data(), s.frames()); }

// A reverb whose filters all pass, so each comb shows as a clean delayed copy.
void makeTransparent(FreeverbFx& fx, double rate, double room) {
    fx.configure(1.0, rate);
    fx.allpassLeft = {};
    fx.allpassRight = {};
    fx.damping = {};
    fx.roomSize = room;
}

// Frames where a channel holds (nearly) 1 when a comb's echo arrives.
std::vector<int> peaks(const std::vector<float>& x, float above) {
    std::vector<int> at;
    for (int i = 0; i < static_cast<int>(x.size()); ++i)
        if (std::fabs(x[i]) > above) at.push_back(i);
    return at;
}

} // namespace

TEST(FreeverbFx, ConfigureSetsGainsAndAllpasses) {
    FreeverbFx fx;
    fx.configure(0.5, 44100.0);
    EXPECT_EQ(fx.sampleRate, 44100.0);
    EXPECT_EQ(fx.wet, dmath::sin(dmath::kPi * 0.25));
    EXPECT_EQ(fx.dry, fx.wet);
    const double freqs[] = {225, 556, 441, 341};
    for (int k = 0; k < 4; ++k) {
        // All-pass with Q 1, written out.
        const double f = freqs[k] / (44100.0 * 0.5);
        const double alpha = dmath::sin(dmath::kPi * f) * 0.5;
        const double inv = 1.0 / (alpha + 1.0);
        const double b1 = -2.0 * dmath::cos(dmath::kPi * f) * inv;
        for (const Biquad* b : {&fx.allpassLeft[k], &fx.allpassRight[k]}) {
            EXPECT_EQ(b->b0, (1.0 - alpha) * inv) << k;
            EXPECT_EQ(b->b1, b1) << k;
            EXPECT_EQ(b->b2, inv * (alpha + 1.0)) << k;
            EXPECT_EQ(b->a1, b1) << k;
            EXPECT_EQ(b->a2, (1.0 - alpha) * inv) << k;
        }
    }
    // Below 682 Hz of sample rate the 341 Hz section reaches Nyquist and passes.
    fx.configure(1.0, 600.0);
    EXPECT_EQ(fx.allpassLeft[3].b0, 1.0);
    EXPECT_EQ(fx.allpassLeft[3].a2, 0.0);
}

TEST(FreeverbFx, DampeningMapsOntoTheCutoff) {
    struct Case {
        double dampening, cutoff;
    };
    const Case cases[] = {{0.0, 100.0}, {-2.0, 100.0}, {1.0, 8000.0}, {0.25, 4050.0}};
    for (const Case& c : cases) {
        FreeverbFx fx;
        fx.configure(1.0, 48000.0);
        fx.setDampening(c.dampening);
        Biquad expected;
        expected.set(Biquad::Lowpass, c.cutoff, 0.0, 0.0, 48000.0);
        for (const Biquad& b : fx.damping) {
            EXPECT_NEAR(b.b0, expected.b0, 1e-15 * std::fabs(expected.b0)) << c.dampening;
            EXPECT_NEAR(b.a1, expected.a1, 1e-15) << c.dampening;
            EXPECT_NEAR(b.a2, expected.a2, 1e-15) << c.dampening;
        }
    }
}

TEST(FreeverbFx, EachCombReadsItsTuningBack) {
    // At 44.1 kHz the combs read exactly Freeverb's sample counts back (comb 1:
    // 1617); at 48 kHz comb 1 reads 1760.
    struct Case {
        double rate;
        bool left;
        std::vector<int> frames;
    };
    const Case cases[] = {
        {44100.0, true, {1422, 1491, 1557, 1617}},
        {44100.0, false, {1116, 1188, 1277, 1356}},
    };
    for (const Case& c : cases) {
        Rig rig(kLength44);
        makeTransparent(rig.fx, c.rate, 0.0);
        Stereo s(4000);
        (c.left ? s.L : s.R)[0] = 1.0f;
        process(rig.fx, s);
        const auto& out = c.left ? s.L : s.R;
        EXPECT_EQ(peaks(out, 1e-6f), c.frames) << c.left;
        for (int f : c.frames) EXPECT_NEAR(out[f], 1.0f, 1e-6) << f;
        EXPECT_EQ(peaks(c.left ? s.R : s.L, 0.0f), std::vector<int>{});
    }
    Rig rig(kLength44);
    makeTransparent(rig.fx, 48000.0, 0.0);
    Stereo s(2000);
    s.L[0] = 1.0f;
    process(rig.fx, s);
    EXPECT_NEAR(s.L[1760], 1.0f, 1e-6);
}

TEST(FreeverbFx, CombsRecirculateThroughTheRing) {
    // Room size 0.5: comb 1's echo returns after another 1617 + 128 frames at half
    // the level, then at a quarter.
    Rig rig(kLength44);
    makeTransparent(rig.fx, 44100.0, 0.5);
    Stereo s(6000);
    s.L[0] = 1.0f;
    process(rig.fx, s);
    EXPECT_NEAR(s.L[1617], 1.0f, 1e-6);
    EXPECT_NEAR(s.L[2 * 1617 + 128], 0.5f, 1e-6);
    EXPECT_NEAR(s.L[3 * 1617 + 256], 0.25f, 1e-6);
    EXPECT_NEAR(s.L[2 * 1557 + 128], 0.5f, 1e-6);
}

TEST(FreeverbFx, DampingLowPassesTheTail) {
    // With a 100 Hz damping cutoff the first echo of an impulse is smeared out:
    // its peak is far below 1 but its area stays near 1 per comb.
    Rig rig(kLength44);
    rig.fx.configure(1.0, 48000.0);
    rig.fx.roomSize = 0.0;
    rig.fx.setDampening(0.0);
    rig.fx.allpassLeft = {};
    Stereo s(48000);
    s.L[0] = 1.0f;
    process(rig.fx, s);
    double area = 0, peak = 0;
    for (float v : s.L) {
        area += v;
        peak = std::max(peak, std::fabs(static_cast<double>(v)));
    }
    EXPECT_NEAR(area, 4.0, 1e-3);
    EXPECT_LT(peak, 0.1);
}

TEST(FreeverbFx, TailSettlesAtExactSilence) {
    Rig rig(kLength44);
    rig.fx.configure(0.7, 48000.0);
    rig.fx.roomSize = 0.7;
    rig.fx.setDampening(0.5);
    Stereo s = quillorn::test::noise(4800);
    process(rig.fx, s);
    Stereo tail(48000 * 15); // the tail falls by about 46 dB a second
    process(rig.fx, tail);
    for (int i = tail.frames() - 4800; i < tail.frames(); ++i) {
        ASSERT_EQ(tail.L[i], 0.0f) << i;
        ASSERT_EQ(tail.R[i], 0.0f) << i;
    }
}

TEST(FreeverbFx, LargestRoomsStayBounded) {
    // Above sqrt(3)/2 the comb loops would gain at the damping's resonance and the
    // tail would grow without end (about 4e25 after 30 s at 0.95).
    for (double room : {0.87, 0.95}) {
        SCOPED_TRACE(room);
        Rig rig(kLength44);
        rig.fx.configure(1.0, 48000.0);
        rig.fx.roomSize = room;
        rig.fx.setDampening(0.5);
        Stereo s = quillorn::test::noise(4800);
        process(rig.fx, s);
        float early = 0.0f;
        for (float v : s.L) early = std::max(early, std::fabs(v));
        float late = 0.0f;
        Stereo tail(48000);
        for (int second = 0; second < 20; ++second) {
            std::fill(tail.L.begin(), tail.L.end(), 0.0f);
            std::fill(tail.R.begin(), tail.R.end(), 0.0f);
            process(rig.fx, tail);
        }
        for (int i = 0; i < tail.frames(); ++i) {
            ASSERT_TRUE(std::isfinite(tail.L[i]) && std::isfinite(tail.R[i])) << i;
            late = std::max(late, std::max(std::fabs(tail.L[i]), std::fabs(tail.R[i])));
        }
        EXPECT_LT(late, early);
    }
}

TEST(FreeverbFx, WithoutEveryLineTheAudioPassesUntouched) {
    quillorn::test::expectUntouchedWithoutEveryLine<FreeverbFx>(
        8, [](FreeverbFx& fx) { fx.configure(0.5, 48000.0); },
        [](FreeverbFx& fx, float* L, float* R, int n) { fx.process(L, R, n); });
}

TEST(FreeverbFx, EqualPowerMix) {
    const Stereo in = quillorn::test::noise(5000);
    quillorn::test::expectEqualPowerMix(
        [&](double mix) {
            Rig rig(kLength44);
            rig.fx.configure(mix, 48000.0);
            rig.fx.setDampening(0.3);
            Stereo s = in;
            process(rig.fx, s);
            return s;
        },
        in);
}

TEST(FreeverbFx, SameOutputWhateverTheCallSizes) {
    Rig a(kLength44), b(kLength44);
    for (FreeverbFx* fx : {&a.fx, &b.fx}) {
        fx->configure(0.4, 48000.0);
        fx->roomSize = 0.84;
        fx->setDampening(0.6);
    }
    quillorn::test::expectSameOutputWhateverTheCallSizes(
        a.fx, b.fx, [](FreeverbFx& fx, float* L, float* R, int n) { fx.process(L, R, n); },
        quillorn::test::noise(20000));
}
