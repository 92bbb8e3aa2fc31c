#include "quillorn/dmath.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <cstring>
#include <limits>

namespace dmath = quillorn::dmath;

namespace {

// Distance in units in the last place between two finite doubles.
int64_t ulps(double a, double b) {
    int64_t ia, ib;
    std::memcpy(&ia, &a, 8);
    std::memcpy(&ib, &b, 8);
    if (ia < 0) ia = std::numeric_limits<int64_t>::min() - ia;
    if (ib < 0) ib = std::numeric_limits<int64_t>::min() - ib;
    return ia > ib ? ia - ib : ib - ia;
}

bool sameBits(double a, double b) { return std::memcmp(&a, &b, sizeof a) == 0; }

// Sweeps [lo, hi] in `steps` even steps and reports the largest error against a
// long-double reference, in ulps of the double result.
template <typename Ours, typename Ref>
int64_t worstUlps(Ours ours, Ref ref, double lo, double hi, int steps) {
    int64_t worst = 0;
    for (int i = 0; i <= steps; ++i) {
        const double x = lo + (hi - lo) * i / steps;
        const auto expected = static_cast<double>(ref(static_cast<long double>(x)));
        const int64_t e = ulps(ours(x), expected);
        if (e > worst) worst = e;
    }
    return worst;
}

} // namespace

TEST(Dmath, SineAndCosineExactPoints) {
    EXPECT_TRUE(sameBits(dmath::sin(0.0), 0.0));
    EXPECT_TRUE(sameBits(dmath::cos(0.0), 1.0));
    EXPECT_TRUE(sameBits(dmath::sin(dmath::kHalfPi), 1.0));
    // n = -1 takes quadrant 3.
    EXPECT_TRUE(sameBits(dmath::sin(-dmath::kHalfPi), -1.0));
    EXPECT_TRUE(sameBits(dmath::cos(dmath::kPi), -1.0));
}

TEST(Dmath, SineAndCosineAccuracy) {
    // The engine's phases and angles: a few turns either way, and oscillator
    // phases up to a few thousand radians.
    auto sinRef = [](long double x) { return std::sin(x); };
    auto cosRef = [](long double x) { return std::cos(x); };
    EXPECT_LE(worstUlps(dmath::sin, sinRef, -10.0, 10.0, 100000), 1);
    EXPECT_LE(worstUlps(dmath::cos, cosRef, -10.0, 10.0, 100000), 1);
    // Near multiples of pi the result is small and its relative error grows with
    // the argument (a single reduction step); check absolute error there.
    for (int i = -20000; i <= 20000; ++i) {
        const double x = i * 0.37;
        EXPECT_NEAR(dmath::sin(x), std::sin(static_cast<long double>(x)), 2e-15) << x;
        EXPECT_NEAR(dmath::cos(x), std::cos(static_cast<long double>(x)), 2e-15) << x;
    }
}

TEST(Dmath, Exp2OfWholeNumbersIsExact) {
    for (int k = -1074; k <= 1023; ++k) ASSERT_TRUE(sameBits(dmath::exp2(k), std::ldexp(1.0, k))) << k;
    EXPECT_TRUE(sameBits(dmath::exp2(0.0), 1.0));
}

TEST(Dmath, Exp2Accuracy) {
    auto ref = [](long double x) { return std::exp2(x); };
    EXPECT_LE(worstUlps(dmath::exp2, ref, -60.0, 60.0, 200000), 1);
    EXPECT_LE(worstUlps(dmath::exp2, ref, -1.0, 1.0, 100000), 1);
}

TEST(Dmath, Exp2IsDefinedForExtremeArguments) {
    EXPECT_EQ(dmath::exp2(1e6), std::numeric_limits<double>::infinity());
    EXPECT_EQ(dmath::exp2(5000.0), std::numeric_limits<double>::infinity());
    EXPECT_EQ(dmath::exp2(1e300), std::numeric_limits<double>::infinity());
    EXPECT_TRUE(sameBits(dmath::exp2(-1e6), 0.0));
    EXPECT_TRUE(sameBits(dmath::exp2(-1e300), 0.0));
    EXPECT_TRUE(std::isnan(dmath::exp2(std::numeric_limits<double>::quiet_NaN())));
    // Just inside the range where the clamp starts, nothing changes.
    EXPECT_EQ(dmath::exp2(1024.0), std::numeric_limits<double>::infinity());
    EXPECT_TRUE(sameBits(dmath::exp2(-1075.0), 0.0));
}

TEST(Dmath, Log2) {
    for (int k = -1074; k <= 1023; ++k) ASSERT_TRUE(sameBits(dmath::log2(std::ldexp(1.0, k)), k)) << k;
    auto ref = [](long double x) { return std::log2(x); };
    EXPECT_LE(worstUlps(dmath::log2, ref, 1.5, 1e6, 200000), 2);
    EXPECT_LE(worstUlps(dmath::log2, ref, 1e-9, 0.9, 200000), 3);
    // Close to 1 the result is tiny: absolute error.
    for (double x = 0.9; x < 1.1; x += 1e-4)
        EXPECT_NEAR(dmath::log2(x), std::log2(static_cast<long double>(x)), 1e-16) << x;
}

TEST(Dmath, Pow) {
    EXPECT_TRUE(sameBits(dmath::pow(0.0, 3.0), 0.0));
    EXPECT_TRUE(sameBits(dmath::pow(-2.0, 2.0), 0.0));
    EXPECT_TRUE(sameBits(dmath::pow(0.0, 0.0), 0.0));
    EXPECT_TRUE(sameBits(dmath::pow(std::numeric_limits<double>::quiet_NaN(), 1.0), 0.0));
    for (double a : {1e-300, 0.001, 0.5, 1.0, 2.0, 3.7, 1e10, 1e300})
        EXPECT_TRUE(sameBits(dmath::pow(a, 0.0), 1.0)) << a;
    for (double a : {0.01, 0.3, 2.756, 13.344}) {
        for (double b : {-2.6, -1.5, -0.6, 0.5, 2.0, 3.0}) {
            const double expected = std::pow(a, b);
            EXPECT_NEAR(dmath::pow(a, b), expected, 8e-16 * std::fabs(expected)) << a << "^" << b;
        }
    }
}

TEST(Dmath, Exp10AndDecibels) {
    EXPECT_NEAR(dmath::exp10(2.0), 100.0, 1e-13);
    EXPECT_NEAR(dmath::exp10(-3.0), 0.001, 1e-18);
    // 6 dB as a gain, in the form callers write it.
    EXPECT_NEAR(dmath::exp2((6.0 * 0.05) * dmath::kLog2Of10), 1.9952623149688795, 1e-15);
}

TEST(Dmath, Asin) {
    EXPECT_TRUE(sameBits(dmath::asin(1.0), dmath::kHalfPi));
    EXPECT_TRUE(sameBits(dmath::asin(5.0), dmath::kHalfPi));
    EXPECT_TRUE(sameBits(dmath::asin(-1.0), -dmath::kHalfPi));
    EXPECT_TRUE(sameBits(dmath::asin(0.0), 0.0));
    // 0.5 takes the Newton branch, just above it the half-angle branch; both accurate.
    for (double x : {0.5, 0.5000001, 0.1, 0.3, 0.7, 0.99, 0.999999, -0.25, -0.75}) {
        EXPECT_LE(ulps(dmath::asin(x), static_cast<double>(std::asin(static_cast<long double>(x)))), 2) << x;
    }
    EXPECT_TRUE(sameBits(dmath::asin(-0.3), -dmath::asin(0.3)));
}

TEST(Dmath, DefinedIntegerConversions) {
    const double nan = std::numeric_limits<double>::quiet_NaN();
    const double inf = std::numeric_limits<double>::infinity();
    struct Case {
        double v;
        int32_t i32;
        uint32_t u32;
        int64_t i64;
    };
    const Case cases[] = {
        {0.0, 0, 0, 0},
        {-0.9, 0, 0, 0},
        {2.9, 2, 2, 2},
        {-2.9, -2, 0, -2},
        {nan, 0, 0, 0},
        {inf, INT32_MAX, UINT32_MAX, INT64_MAX},
        {-inf, INT32_MIN, 0, INT64_MIN},
        {2147483647.9, INT32_MAX, 2147483647u, 2147483647},
        {2147483648.0, INT32_MAX, 2147483648u, 2147483648ll},
        {-2147483648.9, INT32_MIN, 0, -2147483648ll},
        {-2147483649.0, INT32_MIN, 0, -2147483649ll},
        {4294967295.5, INT32_MAX, UINT32_MAX, 4294967295ll},
        {4294967296.0, INT32_MAX, UINT32_MAX, 4294967296ll},
        {1e300, INT32_MAX, UINT32_MAX, INT64_MAX},
        {-1e300, INT32_MIN, 0, INT64_MIN},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(dmath::truncToI32(c.v), c.i32) << c.v;
        EXPECT_EQ(dmath::truncToU32(c.v), c.u32) << c.v;
        EXPECT_EQ(dmath::truncToI64(c.v), c.i64) << c.v;
    }
}
