// Slider mapping in both directions: mapAutomation (position -> value, linear on
// every slider) and toSlider (value -> position, logarithmic where the row says so).
#include "quillorn/catalogue.h"
#include "quillorn/dmath.h"

#include "catalogue/slider.h"
#include "support/allocation_counter.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <string>
#include <string_view>

using namespace quillorn::gen;
using quillorn::toSlider;

namespace {

// A sentinel that shows whether a call wrote its output; the refusal tests expect it unchanged.
constexpr double kUntouched = 12345.678;
constexpr double kInf = std::numeric_limits<double>::infinity();
constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();

// findParam gives a negative index for an unknown key; the test records the failure and falls back
// to 0 so it can continue.
uint8_t index(BlockType t, std::string_view key) {
    const int i = findParam(t, key);
    EXPECT_GE(i, 0) << key;
    return static_cast<uint8_t>(i < 0 ? 0 : i);
}

// Indexes kBlocks by the enum value, so these lookups depend on the table being in BlockType
// order.
const ParamInfo& row(BlockType t, std::string_view key) {
    return kBlocks[static_cast<std::size_t>(t)].params[index(t, key)];
}

// On refusal the sentinel is returned next to the failed expectation, which makes the bad case
// easy to spot.
double mapped(BlockType t, std::string_view key, double x) {
    double out = kUntouched;
    EXPECT_TRUE(mapAutomation(t, index(t, key), x, out)) << key << " x=" << x;
    return out;
}

double position(BlockType t, std::string_view key, double value) {
    double out = kUntouched;
    EXPECT_TRUE(toSlider(row(t, key), value, out)) << key << " value=" << value;
    return out;
}

} // namespace

// Worked example for chomp rate at 0.5: s = (100 - 1) * 0.5 + 1 = 50.5, and 101 - 50.5 = 50.5. For
// emitter angle at 0.5: s = 360 * 0.5 - 180 = 0, then 0 - 90 = -90. For glide at 0: s = 0.001,
// divided by 100.
TEST(MapAutomation, WorkedRowsOfEachTransform) {
    const struct {
        BlockType type;
        std::string_view key;
        double x;
        double value;
    } cases[] = {
        {BlockType::FxChomp, "rate", 0.0, 100.0},  // SubtractFrom 1 .. 100, k 101
        {BlockType::FxChomp, "rate", 1.0, 1.0},
        {BlockType::FxChomp, "rate", 0.5, 50.5},
        {BlockType::PowerEmitter, "angle", 0.5, -90.0}, // Minus -180 .. 180, k 90: the default
        {BlockType::PowerEmitter, "angle", 0.0, -270.0},
        {BlockType::PowerEmitter, "angle", 1.0, 90.0},
        {BlockType::InputMidiController, "glide", 1.0, 1.0}, // Divide 0.001 .. 100, k 100
        {BlockType::InputMidiController, "glide", 0.0, 0.001 / 100.0},
        {BlockType::FxVolume, "gain", 0.25, -10.0}, // Identity -20 .. 20
        {BlockType::PowerCounter, "pattern", 1.0, 65535.0},
        {BlockType::PowerCounter, "pattern", 0.0, -1.0},
    };
    // Exact equality, not a tolerance: the mapping must give these values bit for bit.
    for (const auto& c : cases) EXPECT_EQ(mapped(c.type, c.key, c.x), c.value) << c.key << " x=" << c.x;
}

// Recomputes s = (max - min) * x + min and then applies the row's transform. Exact equality means
// mapAutomation must evaluate in this same order of operations.
TEST(MapAutomation, FollowsTheFormulaOnEverySliderRow) {
    for (const BlockInfo& b : kBlocks) {
        for (int i = 0; i < b.paramCount; ++i) {
            const ParamInfo& p = b.params[i];
            // None rows have no range and are refused, which a later test covers.
            if (p.transform == Transform::None) continue;
            for (double x : {0.0, 0.3, 0.5, 0.9, 1.0}) {
                const double s = (p.max - p.min) * x + p.min;
                double v = s;
                if (p.transform == Transform::SubtractFrom) v = p.k - s;
                if (p.transform == Transform::Minus) v = s - p.k;
                if (p.transform == Transform::Divide) v = s / p.k;
                double out = kUntouched;
                ASSERT_TRUE(mapAutomation(b.type, static_cast<uint8_t>(i), x, out)) << b.id << " " << p.key;
                EXPECT_EQ(out, v) << b.id << " " << p.key << " x=" << x;
            }
        }
    }
}

TEST(MapAutomation, StaysLinearOnLogScaleRows) {
    // Host automation moves log-scale parameters linearly across their range.
    EXPECT_EQ(mapped(BlockType::FxFilter, "frequency", 0.5), 10010.0);
    EXPECT_EQ(mapped(BlockType::FxFilter, "frequency", 0.0), 20.0);
    EXPECT_EQ(mapped(BlockType::FxFilter, "frequency", 1.0), 20000.0);
    EXPECT_EQ(mapped(BlockType::FxLfo, "rate", 0.5), (20.0 - 0.02) * 0.5 + 0.02);
}

// Positions below 0, including -inf and -0.0, must give the same value as 0. Positions above 1,
// including +inf, must give the value at 1, never inf or NaN.
TEST(MapAutomation, PositionsOutsideZeroToOneClamp) {
    const struct {
        BlockType type;
        std::string_view key;
    } rows[] = {{BlockType::FxChomp, "rate"},
                {BlockType::PowerEmitter, "angle"},
                {BlockType::InputMidiController, "glide"},
                {BlockType::FxFilter, "frequency"},
                {BlockType::FxReverb, "roomSize"}};
    for (const auto& r : rows) {
        const double atZero = mapped(r.type, r.key, 0.0);
        const double atOne = mapped(r.type, r.key, 1.0);
        EXPECT_EQ(mapped(r.type, r.key, -0.5), atZero) << r.key;
        EXPECT_EQ(mapped(r.type, r.key, -kInf), atZero) << r.key;
        EXPECT_EQ(mapped(r.type, r.key, -0.0), atZero) << r.key;
        EXPECT_EQ(mapped(r.type, r.key, 2.0), atOne) << r.key;
        EXPECT_EQ(mapped(r.type, r.key, kInf), atOne) << r.key;
    }
}

TEST(MapAutomation, RefusesWithoutTouchingTheOutput) {
    const struct {
        BlockType type;
        int param;
        double x;
        const char* why;
    } cases[] = {
        {BlockType::FxFilter, 4, 0.5, "index equal to the count"},
        {BlockType::FxFilter, 255, 0.5, "largest index"},
        {BlockType::PowerVoid, 0, 0.5, "type without parameters"},
        {BlockType::InputStageIn, 0, 0.5, "type without parameters"},
        {BlockType::FxEq, 0, 0.5, "None row"},
        {BlockType::SourceTone, 0, 0.5, "None row"},
        {BlockType::SourceSample, 4, 0.5, "None row that the page keeps as null"},
        {BlockType::FxFilter, 0, kNaN, "NaN position"},
        {static_cast<BlockType>(47), 0, 0.5, "type past the table"},
        {static_cast<BlockType>(0xffff), 0, 0.5, "type past the table"},
    };
    for (const auto& c : cases) {
        double out = kUntouched;
        // The index is narrowed to uint8_t, so 255 is the largest index a caller can pass.
        EXPECT_FALSE(mapAutomation(c.type, static_cast<uint8_t>(c.param), c.x, out)) << c.why;
        EXPECT_EQ(out, kUntouched) << c.why;
    }
}

// toSlider first finds s from the value by undoing the transform, then gives (s - min) / (max -
// min). For rate 13: s = 88 and (88 - 1) / 99 = 87 / 99.
TEST(ToSlider, WorkedRowsOfEachTransform) {
    // SubtractFrom: s = 101 - v.
    EXPECT_EQ(position(BlockType::FxChomp, "rate", 100.0), 0.0);
    EXPECT_EQ(position(BlockType::FxChomp, "rate", 1.0), 1.0);
    EXPECT_EQ(position(BlockType::FxChomp, "rate", 13.0), 87.0 / 99.0);
    // Minus: s = v + 90; the default -90 sits in the middle.
    EXPECT_EQ(position(BlockType::PowerEmitter, "angle", -90.0), 0.5);
    // Divide: s = v * 100; the default 0.05 lies at s = 5.
    const double glide = position(BlockType::InputMidiController, "glide", 0.05);
    EXPECT_DOUBLE_EQ(glide, (5 - 0.001) / 99.999);
    // Besides being close, the result must match exactly this order of operations.
    EXPECT_EQ(glide, (0.05 * 100.0 - 0.001) / (100.0 - 0.001));
    // Identity.
    EXPECT_EQ(position(BlockType::FxVolume, "gain", 10.0), 0.75);
}

TEST(ToSlider, LogScaleRows) {
    // The log position is log2(v / min) / log2(max / min). For 440 Hz: 440 / 20 = 22, and 20000 /
    // 20 = 1000. Exactness is checked against dmath::log2, while std::log2 only has to agree
    // within 1e-15.
    const double expected = quillorn::dmath::log2(22.0) / quillorn::dmath::log2(1000.0);
    EXPECT_EQ(position(BlockType::FxFilter, "frequency", 440.0), expected);
    EXPECT_NEAR(expected, std::log2(22.0) / std::log2(1000.0), 1e-15);
    EXPECT_EQ(position(BlockType::FxFilter, "frequency", 20.0), 0.0);
    EXPECT_EQ(position(BlockType::FxFilter, "frequency", 20000.0), 1.0);
    // 632 / 20 = 31.6.
    EXPECT_EQ(position(BlockType::FxFilter, "frequency", 632.0), quillorn::dmath::log2(31.6) / quillorn::dmath::log2(1000.0));

    // At or below min a log slider gives 0; above max it runs past 1.
    for (double v : {0.02, 0.01, 0.0, -5.0, -kInf})
        EXPECT_EQ(position(BlockType::FxLfo, "rate", v), 0.0) << v;
    // LFO rate spans 0.02 to 20, a ratio of 1000. So 2.0 gives log2(100) / log2(1000) = 2/3, and
    // 200 gives 4/3, past the slider end.
    EXPECT_EQ(position(BlockType::FxLfo, "rate", 20.0), 1.0);
    EXPECT_NEAR(position(BlockType::FxLfo, "rate", 2.0), 2.0 / 3.0, 1e-15);
    EXPECT_NEAR(position(BlockType::FxLfo, "rate", 200.0), 4.0 / 3.0, 1e-15);
}

TEST(ToSlider, LinearPositionsAreNotClamped) {
    EXPECT_EQ(position(BlockType::FxVolume, "gain", 30.0), 1.25);
    EXPECT_EQ(position(BlockType::FxVolume, "gain", -30.0), -0.25);
    // Worked: s = 101 - 199 = -98, and (-98 - 1) / 99 = -1.
    EXPECT_EQ(position(BlockType::FxChomp, "rate", 199.0), -1.0); // s = -98
    // Angle 180 gives s = 270, and (270 + 180) / 360 = 1.25.
    EXPECT_GT(position(BlockType::PowerEmitter, "angle", 180.0), 1.0);
}

TEST(ToSlider, RefusesRowsWithoutARange) {
    auto refused = [](const ParamInfo& p, double value) {
        double out = kUntouched;
        const bool ok = toSlider(p, value, out);
        return !ok && out == kUntouched;
    };
    EXPECT_TRUE(refused(row(BlockType::FxEq, "frequency_1"), 50.0));
    EXPECT_TRUE(refused(row(BlockType::SourceTone, "waveform"), 2.0));
    // Every None row has min = max = 0 and is refused.
    for (const BlockInfo& b : kBlocks)
        for (int i = 0; i < b.paramCount; ++i)
            if (b.params[i].transform == Transform::None) EXPECT_TRUE(refused(b.params[i], 0.0)) << b.id;

    // A made-up row checks the range guard: refusal when min equals max, when min is above max,
    // and when min is NaN.
    ParamInfo p{.key = "x", .transform = Transform::Identity, .min = 5.0, .max = 5.0};
    EXPECT_TRUE(refused(p, 5.0));
    p.max = 4.0;
    EXPECT_TRUE(refused(p, 5.0));
    p.min = kNaN;
    EXPECT_TRUE(refused(p, 5.0));
}

TEST(ToSlider, LogFlagNeedsAPositiveMin) {
    // With min at or below 0 a log slider has no defined scale; it reads linearly.
    ParamInfo p{.key = "x", .transform = Transform::Identity, .min = 0.0, .max = 10.0, .logScale = 1};
    double out = kUntouched;
    ASSERT_TRUE(toSlider(p, 2.5, out));
    EXPECT_EQ(out, 0.25);
    p.min = -10.0;
    ASSERT_TRUE(toSlider(p, 0.0, out));
    EXPECT_EQ(out, 0.5);
}

// Linear rows must invert each other within 1e-12 at each sampled position.
TEST(SliderMapping, LinearRowsRoundTrip) {
    for (const BlockInfo& b : kBlocks) {
        for (int i = 0; i < b.paramCount; ++i) {
            const ParamInfo& p = b.params[i];
            if (p.transform == Transform::None || p.logScale) continue;
            for (double x : {0.0, 0.125, 0.5, 0.75, 1.0}) {
                double v = 0.0, back = kUntouched;
                ASSERT_TRUE(mapAutomation(b.type, static_cast<uint8_t>(i), x, v));
                ASSERT_TRUE(toSlider(p, v, back));
                EXPECT_NEAR(back, x, 1e-12) << b.id << " " << p.key;
            }
        }
    }
}

TEST(SliderMapping, LogRowsAreDeliberatelyNotInverse) {
    // Automation drives a log-scale parameter linearly while the slider shows it on
    // a log scale, so the two do not round-trip. Changing either is a decision.
    double v = 0.0, back = 0.0;
    // Parameter 0 of FxFilter is frequency. Automation at 0.5 gives 10010 Hz, which the log slider
    // shows at log2(500.5) / log2(1000), about 0.8998.
    ASSERT_TRUE(mapAutomation(BlockType::FxFilter, 0, 0.5, v));
    ASSERT_TRUE(toSlider(row(BlockType::FxFilter, "frequency"), v, back));
    EXPECT_EQ(back, quillorn::dmath::log2(10010.0 / 20.0) / quillorn::dmath::log2(1000.0));
    EXPECT_NEAR(back, 0.8998, 1e-4);

    // The LFO rate at 0.5 is 10.01, and 10.01 / 0.02 is the same 500.5 ratio, so it gives the same
    // position.
    ASSERT_TRUE(mapAutomation(BlockType::FxLfo, index(BlockType::FxLfo, "rate"), 0.5, v));
    ASSERT_TRUE(toSlider(row(BlockType::FxLfo, "rate"), v, back));
    EXPECT_NEAR(back, 0.8998, 1e-4);
}

TEST(SliderMapping, EveryNumericDefaultLiesOnItsSlider) {
    for (const BlockInfo& b : kBlocks) {
        for (int i = 0; i < b.paramCount; ++i) {
            const ParamInfo& p = b.params[i];
            if (p.transform == Transform::None) continue;
            double pos = kUntouched;
            // Each numeric default must convert and land inside [0, 1].
            ASSERT_TRUE(toSlider(p, p.defaultValue, pos));
            EXPECT_GE(pos, 0.0) << b.id << " " << p.key;
            EXPECT_LE(pos, 1.0) << b.id << " " << p.key;
        }
    }
}

TEST(SliderMapping, AllocatesNothing) {
    double sum = 0.0;
    const ParamInfo& freq = row(BlockType::FxFilter, "frequency");
    // countAllocations counts heap allocations made while the lambda runs. Both mappings run for
    // 101 positions and must allocate nothing.
    EXPECT_EQ(quillorn::test::countAllocations([&] {
                  for (int i = 0; i <= 100; ++i) {
                      double v = 0.0, pos = 0.0;
                      if (mapAutomation(BlockType::FxFilter, 0, i * 0.01, v) && toSlider(freq, v, pos)) sum += pos;
                  }
              }),
              0);
    // A positive sum shows the calls really succeeded, so the zero count is not trivial.
    EXPECT_GT(sum, 0.0);
}
