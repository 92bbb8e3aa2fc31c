/*
 * Checks the equal-power dry/wet gains and the tiny-value flush. The expected dry and wet values
 * are built with the library's own sin, so each is compared bit for bit: exact 1 and 0 at the ends
 * and for mixes outside [0, 1], and dry² + wet² within 1e-15 of 1 in between. flushTiny is
 * expected to store magnitudes below 1e-30 as zero in both its double and float forms, keep 1e-30
 * itself, and pass NaN through.
 */
#include "quillorn/dmath.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

using quillorn::dsp::equalPowerMix;
using quillorn::dsp::flushTiny;
namespace dmath = quillorn::dmath;

TEST(EqualPowerMix, EndsAreExactBypasses) {
    struct Case {
        double mix, dry, wet;
    };
    const double s45 = dmath::sin(dmath::kPi * 0.5 * 0.5);
    // The near-end rows show that only the exact ends snap: at mix 0.0005 dry is still sin((1 −
    // mix)·π/2) while wet is exactly 0, and at 0.9995 dry is exactly 0 while wet is sin(π·mix/2).
    const Case cases[] = {
        {0.0, 1.0, 0.0},
        {1.0, 0.0, 1.0},
        {0.5, s45, s45},
        {0.0005, dmath::sin(((1.0 - 0.0005) * dmath::kPi) * 0.5), 0.0},
        {0.9995, 0.0, dmath::sin((dmath::kPi * 0.9995) * 0.5)},
        {-3.0, 1.0, 0.0},
        {7.0, 0.0, 1.0},
    };
    for (const Case& c : cases) {
        const auto g = equalPowerMix(c.mix);
        EXPECT_EQ(g.dry, c.dry) << c.mix;
        EXPECT_EQ(g.wet, c.wet) << c.mix;
    }
    EXPECT_NEAR(s45, std::sqrt(0.5), 2.3e-16);
}

TEST(EqualPowerMix, KeepsPower) {
    for (double m = 0.01; m < 0.99; m += 0.01) {
        const auto g = equalPowerMix(m);
        EXPECT_NEAR(g.dry * g.dry + g.wet * g.wet, 1.0, 1e-15) << m;
    }
}

TEST(FlushTiny, StoresTinyValuesAsZero) {
    EXPECT_EQ(flushTiny(1e-31), 0.0);
    EXPECT_EQ(flushTiny(-9.9e-31), 0.0);
    EXPECT_EQ(flushTiny(std::numeric_limits<double>::denorm_min()), 0.0);
    EXPECT_EQ(flushTiny(1e-30), 1e-30);
    EXPECT_EQ(flushTiny(-0.25), -0.25);
    EXPECT_TRUE(std::isnan(flushTiny(std::numeric_limits<double>::quiet_NaN())));
    // The float form compares in single precision.
    EXPECT_EQ(flushTiny(1e-31f), 0.0f);
    EXPECT_EQ(flushTiny(std::numeric_limits<float>::denorm_min()), 0.0f);
    EXPECT_EQ(flushTiny(2e-30f), 2e-30f);
    EXPECT_TRUE(std::isnan(flushTiny(std::numeric_limits<float>::quiet_NaN())));
}
