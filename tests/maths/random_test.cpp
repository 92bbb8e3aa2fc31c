#include "quillorn/dmath.h"

#include <gtest/gtest.h>

#include <cstdint>

using quillorn::Pcg32;

TEST(Pcg32, DefaultIsTheReferenceInitialiser) {
    Pcg32 seeded;
    seeded.seed(0x853c49e6748fea9bull, 0xda3e39cb94b95bdbull);
    const Pcg32 fresh;
    EXPECT_EQ(seeded.state, fresh.state);
    EXPECT_EQ(seeded.inc, fresh.inc);
    EXPECT_EQ(fresh.state, 0xea1b84321029ee21ull);
    EXPECT_EQ(fresh.inc, 0xb47c73972972b7b7ull);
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

TEST(Pcg32, UnitValues) {
    Pcg32 a, b;
    a.seed(99, 3);
    b.seed(99, 3);
    for (int i = 0; i < 10000; ++i) {
        const uint32_t u = b.nextU32();
        const float f = a.nextFloat();
        EXPECT_EQ(f, static_cast<float>(u >> 8) * 0x1p-24f);
        EXPECT_GE(f, 0.0f);
        EXPECT_LT(f, 1.0f);
    }
    for (int i = 0; i < 10000; ++i) {
        const uint32_t u = b.nextU32();
        const double d = a.nextDouble();
        EXPECT_EQ(d, static_cast<double>(u) * 0x1p-32);
        EXPECT_LT(d, 1.0);
    }
}

TEST(SplitMix64, ReferenceStream) {
    // The first two outputs of the SplitMix64 stream seeded with 0.
    constexpr uint64_t kGolden = 0x9e3779b97f4a7c15ull;
    EXPECT_EQ(quillorn::dsp::splitMix64(0 + 1 * kGolden), 0xe220a8397b1dcdafull);
    EXPECT_EQ(quillorn::dsp::splitMix64(0 + 2 * kGolden), 0x6e789e6aa1b965f4ull);
    // s - k * 0x61c8864680b583eb is the same point of the stream as s + k * golden.
    const uint64_t s = 11, k = 106;
    EXPECT_EQ(s - k * 0x61c8864680b583ebull, s + k * kGolden);
}
