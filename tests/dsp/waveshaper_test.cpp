/*
 * Tests for the two stateless shapers, BitCrusherFx and DistortionFx, whose process is const and
 * works one sample at a time. BitCrusherFx::set(bits, mix) derives a power-of-two step and the mix
 * gains, and process floors each sample onto that grid. DistortionFx reads a 4096-point curve
 * shaped by k, with a dead zone around zero and saturation at both ends, blended through the dry
 * and wet fields. The expected values are computed from the curve formulas and the step, then
 * checked for monotonicity, equal-power mixing and independence from call sizes.
 */
#include "fx_support.h"

#include <cmath>

using quillorn::dsp::BitCrusherFx;
using quillorn::dsp::DistortionFx;
using quillorn::test::Stereo;
namespace dmath = quillorn::dmath;

namespace {

// One sample through a const unit, on the left channel (the right gets its negation).
template <typename Fx>
float shapeOne(const Fx& fx, float x) {
    // The right sample gets the negated input so that both channels are exercised, but only the
    // left result is returned.
    float l = x, r = -x;
    fx.process(&l, &r, 1);
    return l;
}

Stereo sweep(int n, float lo, float hi) {
    Stereo s(n);
    for (int i = 0; i < n; ++i) {
        // A straight ramp from lo to hi in n points, with the right channel the mirror image.
        s.L[i] = lo + (hi - lo) * static_cast<float>(i) / static_cast<float>(n - 1);
        s.R[i] = -s.L[i];
    }
    return s;
}

} // namespace

// ---------------------------------------------------------------------------
// Bit crusher

TEST(BitCrusherFx, BitsGiveExactPowerOfTwoSteps) {
    struct Case {
        double bits, step;
    };
    // The step is 2^-(bits - 1): 4 bits give 2^-3 = 0.125, and 16 bits give 2^-15.
    const Case cases[] = {{1, 1.0}, {4, 0.125}, {7, 1.0 / 64}, {8, 1.0 / 128}, {16, 0x1p-15}};
    for (const Case& c : cases) {
        BitCrusherFx fx;
        fx.set(c.bits, 1.0);
        EXPECT_EQ(fx.step, c.step) << c.bits;
    }
    BitCrusherFx fx;
    fx.set(4.5, 1.0);
    // Fractional bits follow the same formula: 4.5 bits give 2^-3.5 ≈ 0.088.
    EXPECT_NEAR(fx.step, 1.0 / std::pow(2.0, 3.5), 1e-15);
    // A fresh unit is a fully wet 7-bit crusher.
    BitCrusherFx sevenBits;
    sevenBits.set(7, 1.0);
    const BitCrusherFx fresh;
    // A default-constructed unit matches set(7, 1.0) byte for byte.
    EXPECT_EQ(std::memcmp(&fresh, &sevenBits, sizeof fresh), 0);
}

TEST(BitCrusherFx, QuantisesDownToTheStep) {
    BitCrusherFx fx;
    fx.set(4, 1.0); // step 0.125
    struct Case {
        float x, expected;
    };
    // The values are floored, not rounded, so -0.3 / 0.125 = -2.4 floors to -3, which gives
    // -0.375.
    const Case cases[] = {
        {0.3f, 0.25f},    {-0.3f, -0.375f}, {0.0f, 0.0f},  {0.125f, 0.125f},
        {0.5f, 0.5f},     {-0.5f, -0.5f},
        // At and beyond the curve's ends: floor(1.000069482421875 / step) * step and
        // floor(-0.9999 / step) * step.
        {1.0f, 1.0f},     {2.0f, 1.0f},     {-1.0f, -1.0f}, {-2.0f, -1.0f},
    };
    for (const Case& c : cases) EXPECT_EQ(shapeOne(fx, c.x), c.expected) << c.x;

    // The ends with a step that does not divide them.
    fx.set(2.5, 1.0);
    // 2.5 bits give a step of 2^-1.5 ≈ 0.354; 1.00007 / 0.354 ≈ 2.83 floors to 2, giving ≈ 0.707,
    // and -0.9999 / 0.354 floors to -3, giving ≈ -1.061.
    EXPECT_EQ(shapeOne(fx, 5.0f), static_cast<float>(std::floor(1.000069482421875 / fx.step) * fx.step));
    EXPECT_EQ(shapeOne(fx, -5.0f), static_cast<float>(std::floor(-0.9999 / fx.step) * fx.step));
}

TEST(BitCrusherFx, OutputIsAStaircaseBelowTheInput) {
    BitCrusherFx fx;
    fx.set(5, 1.0); // step 1/16
    Stereo s = sweep(20001, -1.0f, 1.0f);
    const Stereo in = s;
    fx.process(s.L.data(), s.R.data(), s.frames());
    int offGrid = 0;
    for (int i = 0; i < s.frames(); ++i) {
        const double x = in.L[i], y = s.L[i];
        // Each curve point sits within 2^-15 of its input and adds 0.0001 before flooring.
        ASSERT_LE(y, x + 0.0001 + 0x1p-15) << x;
        ASSERT_GT(y, x - fx.step - 0x1p-15) << x;
        if (i > 0) ASSERT_GE(s.L[i], s.L[i - 1]) << x;
        // Counts outputs that are not multiples of the 1/16 step.
        offGrid += std::floor(y * 16) != y * 16;
    }
    // Only the narrow interpolation at each riser leaves the grid.
    EXPECT_LT(offGrid, 40);
}

TEST(BitCrusherFx, EqualPowerMix) {
    const Stereo in = quillorn::test::noise(2000, 1.2f);
    quillorn::test::expectEqualPowerMix(
        [&](double mix) {
            BitCrusherFx fx;
            fx.set(3, mix);
            Stereo s = in;
            fx.process(s.L.data(), s.R.data(), s.frames());
            return s;
        },
        in);
}

TEST(BitCrusherFx, SameOutputWhateverTheCallSizes) {
    BitCrusherFx a;
    a.set(6.3, 0.7);
    BitCrusherFx b = a;
    quillorn::test::expectSameOutputWhateverTheCallSizes(
        a, b, [](const BitCrusherFx& fx, float* L, float* R, int n) { fx.process(L, R, n); },
        quillorn::test::noise(5000, 1.5f));
}

// ---------------------------------------------------------------------------
// Distortion

TEST(DistortionFx, WithoutDriveTheCurveIsAThirdOfItsPosition) {
    DistortionFx fx;
    // With k = 0 the curve reduces to u * 60 degrees / pi, and since degrees are pi/180 that is
    // u/3.
    fx.k = 0.0;
    for (float x = -1.0f; x <= 1.0f; x += 0.01f) {
        // The curve point position for x: its 4096 points span [-1, 2047/2048].
        const double u = (((x + 1.0) * 4095.0) * 0.5) / 2048.0 - 1.0;
        if (std::fabs(u) < 0.002) continue; // the dead zone around 0
        EXPECT_NEAR(shapeOne(fx, x), u / 3.0, 1e-6) << x;
    }
}

TEST(DistortionFx, SmallInputsFallInTheDeadZone) {
    DistortionFx fx;
    // Inputs up to about ±0.0012 give zero; 0.002 and -0.0015 already lie outside the dead zone.
    for (float x : {0.0f, 0.001f, -0.0007f, 0.0012f}) EXPECT_EQ(shapeOne(fx, x), 0.0f) << x;
    EXPECT_NE(shapeOne(fx, 0.002f), 0.0f);
    EXPECT_NE(shapeOne(fx, -0.0015f), 0.0f);
}

TEST(DistortionFx, SaturatesAtTheCurveEnds) {
    for (double k : {0.0, 65.0, 300.0}) {
        DistortionFx fx;
        fx.k = k;
        const double deg = 0.017453292519943295;
        // The curve's value at its first point, u = -1, which every input at or below -1 must
        // give.
        const auto low = static_cast<float>((-20.0 * (3.0 + k)) * deg / (k + dmath::kPi));
        // 2047/2048, the position of the curve's last point.
        const double top = 0.99951171875;
        const auto high = static_cast<float>((((top * (3.0 + k)) * 20.0) * deg) / (top * k + dmath::kPi));
        for (float x : {-1.0f, -1.5f, -1e6f}) EXPECT_EQ(shapeOne(fx, x), low) << k << " " << x;
        for (float x : {1.0f, 3.0f, 1e6f}) EXPECT_EQ(shapeOne(fx, x), high) << k << " " << x;
    }
}

TEST(DistortionFx, MoreDriveBendsHarderAndStaysMonotone) {
    Stereo soft = sweep(4001, -1.0f, 1.0f), hard = soft;
    const Stereo in = soft;
    DistortionFx a, b;
    a.k = 5;
    b.k = 200;
    a.process(soft.L.data(), soft.R.data(), soft.frames());
    b.process(hard.L.data(), hard.R.data(), hard.frames());
    for (int i = 1; i < in.frames(); ++i) {
        ASSERT_GE(soft.L[i], soft.L[i - 1]);
        ASSERT_GE(hard.L[i], hard.L[i - 1]);
    }
    // At a quarter of full scale the harder curve is much closer to its ceiling.
    const int quarter = 2500; // x = 0.25
    EXPECT_GT(hard.L[quarter] / hard.L.back(), 0.9);
    EXPECT_LT(soft.L[quarter] / soft.L.back(), 0.6);
}

TEST(DistortionFx, EqualPowerMix) {
    const Stereo in = quillorn::test::noise(2000, 1.2f);
    quillorn::test::expectEqualPowerMix(
        [&](double mix) {
            DistortionFx fx;
            // The equal-power pair is written straight into the dry and wet fields, the only mix
            // settings this unit has here.
            const auto g = quillorn::dsp::equalPowerMix(mix);
            fx.dry = g.dry;
            fx.wet = g.wet;
            Stereo s = in;
            fx.process(s.L.data(), s.R.data(), s.frames());
            return s;
        },
        in);
}

TEST(DistortionFx, SameOutputWhateverTheCallSizes) {
    DistortionFx a;
    a.k = 40;
    a.dry = 0.3;
    a.wet = 0.8;
    // The copy keeps k and both gains, so the two runs differ only in how the input is split into
    // calls.
    DistortionFx b = a;
    quillorn::test::expectSameOutputWhateverTheCallSizes(
        a, b, [](const DistortionFx& fx, float* L, float* R, int n) { fx.process(L, R, n); },
        quillorn::test::noise(5000, 1.5f));
}
