#include "quillorn/dmath.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>

using quillorn::Pcg32;

TEST(Pcg32, DefaultIsTheReferenceInitialiser) {
    Pcg32 seeded;
    seeded.seed(0x853c49e6748fea9bull, 0xda3e39cb94b95bdbull);
    const Pcg32 fresh;
    EXPECT_EQ(seeded.state, fresh.state);
    EXPECT_EQ(seeded.inc, fresh.inc);
}

TEST(Pcg32, ReferenceSequence) {
    // The PCG32 reference demo's first outputs for seed(42, 54).
    Pcg32 g;
    g.seed(42u, 54u);
    const uint32_t expected[] = {0xa15c02b7, 0x7b47f409, 0xba1d3330, 0x83d2f293, 0xbfa4784b, 0xcbed606e};
    for (uint32_t e : expected) EXPECT_EQ(g.nextU32(), e);
}

TEST(Pcg32, EqualSeedsGiveEqualStreamsAndIncIsOdd) {
    Pcg32 a, b, c;
    a.seed(7, 1234);
    b.seed(7, 1234);
    c.seed(7, 1235);
    EXPECT_EQ(a.inc & 1u, 1u);
    bool cDiffers = false;
    for (int i = 0; i < 1000; ++i) {
        const uint32_t va = a.nextU32();
        EXPECT_EQ(va, b.nextU32());
        cDiffers |= va != c.nextU32();
    }
    EXPECT_TRUE(cDiffers);
}

// Unit values keep the top 24 (float) or all 32 (double) bits of the next output,
// so they lie in [0, 1) on a grid of 2^-24 or 2^-32. Checked where the output is
// known: the reference demo's first output, and the states whose next output is 0
// and all ones.
TEST(Pcg32, UnitValues) {
    struct Case {
        const char* name;
        uint64_t state, inc;
        float f;
        double d;
    };
    const Case cases[] = {
        // seed(42, 54) leaves this state; its first output is 0xa15c02b7.
        {"reference", 0, 0, 0xa15c02p-24f, 0xa15c02b7p-32},
        {"output 0", 0, 1, 0.0f, 0.0},
        // Bits 41 to 58 set: the xorshift gives 32 ones, the rotation is 0.
        {"output 0xffffffff", 0x07fffe0000000000ull, 1, 1.0f - 0x1p-24f, 1.0 - 0x1p-32},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Pcg32 a, b;
        if (c.inc == 0) {
            a.seed(42u, 54u);
        } else {
            a.state = c.state;
            a.inc = c.inc;
        }
        b = a;
        EXPECT_EQ(a.nextFloat(), c.f);
        EXPECT_EQ(b.nextDouble(), c.d);
        EXPECT_EQ(a.state, b.state); // each takes one output
    }

    // Over a long run: inside [0, 1), on the grid, and uniform in 16 bins.
    Pcg32 g;
    g.seed(99, 3);
    int floatBins[16] = {}, doubleBins[16] = {};
    for (int i = 0; i < 32000; ++i) {
        const float f = g.nextFloat();
        const double d = g.nextDouble();
        ASSERT_GE(f, 0.0f);
        ASSERT_LT(f, 1.0f);
        ASSERT_EQ(f * 0x1p24f, std::floor(f * 0x1p24f));
        ASSERT_GE(d, 0.0);
        ASSERT_LT(d, 1.0);
        ASSERT_EQ(d * 0x1p32, std::floor(d * 0x1p32));
        ++floatBins[static_cast<int>(f * 16)];
        ++doubleBins[static_cast<int>(d * 16)];
    }
    for (int k = 0; k < 16; ++k) {
        EXPECT_NEAR(floatBins[k], 2000, 200) << k;
        EXPECT_NEAR(doubleBins[k], 2000, 200) << k;
    }
}

TEST(SplitMix64, ReferenceStream) {
    // The first two outputs of the SplitMix64 stream seeded with 0.
    constexpr uint64_t kGolden = 0x9e3779b97f4a7c15ull;
    EXPECT_EQ(quillorn::dsp::splitMix64(0 + 1 * kGolden), 0xe220a8397b1dcdafull);
    EXPECT_EQ(quillorn::dsp::splitMix64(0 + 2 * kGolden), 0x6e789e6aa1b965f4ull);
}
