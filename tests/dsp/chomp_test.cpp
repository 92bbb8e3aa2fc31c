/*
 * Tests ChompFx, which at scheduled frames draws one random number to move the centre of a peaking
 * filter applied to both channels. jumpFrames watches the generator's state one frame at a time to
 * find where draws happen. The tests pin those draws to 128-frame boundaries and check that the
 * centre maps from the draw into 100–10100 Hz. They also check the filtering against a Biquad set
 * the same way, and that output does not depend on call sizes.
 */
#include "fx_support.h"

#include <cmath>

using quillorn::Pcg32;
using quillorn::dsp::Biquad;
using quillorn::dsp::ChompFx;
using quillorn::test::Stereo;

namespace {

constexpr double kRate = 48000.0;

// Frames at which the centre jumps (each jump draws one number), one frame per call.
std::vector<int> jumpFrames(ChompFx fx, int frames) {
    // fx is taken by value, so the caller's effect is not advanced, and calls of one frame locate
    // each jump exactly.
    std::vector<int> at;
    for (int i = 0; i < frames; ++i) {
        const uint64_t before = fx.rng.state;
        float l = 0.0f, r = 0.0f;
        fx.process(&l, &r, 1);
        if (fx.rng.state != before) at.push_back(i);
    }
    return at;
}

} // namespace

TEST(ChompFx, JumpsOnTheFirst128FrameBoundaryOfEachInterval) {
    struct Case {
        int64_t interval, nextJump;
        int frames;
        std::vector<int> jumps;
    };
    // First case traced: nextJump 624 is not a multiple of 128, so the first jump waits for 640 =
    // 5 × 128. nextJump 0 adds a jump at frame 0, and nextJump 1 waits for frame 128.
    const Case cases[] = {
        {624, 624, 2600, {640, 1280, 1920, 2560}},
        {624, 0, 2600, {0, 640, 1280, 1920, 2560}},
        {128, 300, 1000, {384, 512, 640, 768, 896}},
        {1000, 1, 2600, {128, 1152, 2176}},
    };
    for (const Case& c : cases) {
        ChompFx fx;
        fx.interval = c.interval;
        fx.nextJump = c.nextJump;
        EXPECT_EQ(jumpFrames(fx, c.frames), c.jumps) << c.interval << " " << c.nextJump;
    }
}

TEST(ChompFx, CentresComeFromTheGeneratorIn100To10100Hz) {
    ChompFx fx;
    fx.rng.seed(12345, 50187);
    fx.interval = 128;
    Pcg32 ref;
    ref.seed(12345, 50187);
    for (int jump = 0; jump < 200; ++jump) {
        float l = 0.0f, r = 0.0f;
        fx.process(&l, &r, 1);
        // A draw of 0.5 maps to lround(5000) + 100 = 5100 Hz. The one-frame call takes the jump,
        // and the 127 frames after it complete the 128-frame interval, so each pass makes one
        // draw.
        const double expected = static_cast<double>(std::lround(ref.nextFloat() * 10000.0)) + 100.0;
        ASSERT_EQ(fx.centre, expected) << jump;
        ASSERT_GE(fx.centre, 100.0);
        ASSERT_LE(fx.centre, 10100.0);
        Stereo rest(127);
        fx.process(rest.L.data(), rest.R.data(), 127);
    }
}

TEST(ChompFx, FiltersWithAPeakAtTheCentreOnBothChannels) {
    ChompFx fx;
    fx.interval = 1 << 30; // one jump, then hold
    fx.q = 2.0;
    fx.gain = 12.0;
    Stereo s = quillorn::test::noise(4000);
    const Stereo in = s;
    fx.process(s.L.data(), s.R.data(), s.frames());

    // The reference uses the centre fx chose, with the same q and gain at 48 kHz and a separate
    // copy for each channel; outputs must match bit for bit.
    Biquad l, r;
    l.set(Biquad::Peaking, fx.centre, 2.0, 12.0, kRate);
    r = l;
    for (int i = 0; i < in.frames(); ++i) {
        ASSERT_EQ(s.L[i], static_cast<float>(l.step(in.L[i]))) << i;
        ASSERT_EQ(s.R[i], static_cast<float>(r.step(in.R[i]))) << i;
    }
    // The two channels share coefficients but keep their own states.
    EXPECT_EQ(fx.right.b0, fx.left.b0);
    EXPECT_EQ(fx.right.a2, fx.left.a2);
    EXPECT_NE(fx.right.y1, fx.left.y1);
    // counter has advanced by the 4000 frames processed.
    EXPECT_EQ(fx.counter, 4000);
}

TEST(ChompFx, SameOutputWhateverTheCallSizes) {
    ChompFx a;
    a.rng.seed(99, 50187);
    a.interval = 700;
    a.nextJump = 300;
    a.q = 0.9;
    a.gain = 18;
    // b copies a after seeding and setup, so both start from the same state and draw the same
    // centres.
    ChompFx b = a;
    quillorn::test::expectSameOutputWhateverTheCallSizes(
        a, b, [](ChompFx& fx, float* L, float* R, int n) { fx.process(L, R, n); }, quillorn::test::noise(20000));
}
