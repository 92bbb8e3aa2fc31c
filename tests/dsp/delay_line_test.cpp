#include "quillorn/dsp.h"

#include <gtest/gtest.h>

#include <limits>
#include <vector>

using quillorn::dsp::DelayLine;

TEST(DelayLine, BindClearsTheLentRingAndStartsAtZero) {
    std::vector<float> memory(16, 3.0f);
    DelayLine line;
    EXPECT_FALSE(line.bound());
    line.position = 77;
    line.bind(memory.data(), 16);
    EXPECT_TRUE(line.bound());
    EXPECT_EQ(line.data, memory.data());
    EXPECT_EQ(line.length, 16u);
    EXPECT_EQ(line.mask, 15u);
    EXPECT_EQ(line.position, 0u);
    EXPECT_EQ(memory, std::vector<float>(16, 0.0f));

    line.unbind();
    EXPECT_FALSE(line.bound());
    EXPECT_EQ(line.data, nullptr);
    EXPECT_EQ(line.length, 0u);

    // Nothing to lend leaves the line unbound and the memory alone.
    memory.assign(16, 3.0f);
    line.bind(nullptr, 16);
    EXPECT_FALSE(line.bound());
    line.bind(memory.data(), 0);
    EXPECT_FALSE(line.bound());
    EXPECT_EQ(memory, std::vector<float>(16, 3.0f));
}

TEST(DelayLine, DelaysBelowOneSampleReadOneAndLongOnesStopShortOfTheRing) {
    std::vector<float> memory(1024);
    DelayLine line;
    line.bind(memory.data(), 1024);
    const double nan = std::numeric_limits<double>::quiet_NaN();
    struct Case {
        double d, expected;
    };
    const Case cases[] = {{0.0, 1.0}, {-5.0, 1.0}, {0.999, 1.0}, {1.0, 1.0}, {17.25, 17.25},
                          {1022.0, 1022.0}, {1022.5, 1022.0}, {1e300, 1022.0}, {nan, 1022.0}};
    for (const Case& c : cases) EXPECT_EQ(line.clampDelay(c.d), c.expected) << c.d;
}

TEST(DelayLine, ReadsInterpolateAndWrapAroundTheRing) {
    std::vector<float> memory(8);
    DelayLine line;
    line.bind(memory.data(), 8);
    for (int i = 0; i < 8; ++i) memory[i] = static_cast<float>(10 * i);

    EXPECT_EQ(line.readAt(2.0), 20.0f);
    EXPECT_EQ(line.readAt(2.25), 22.5f);
    EXPECT_EQ(line.readAt(7.5), 35.0f);           // between the last slot and the first
    EXPECT_EQ(line.readAt(8.0 * 1000 + 3.5), 35.0f); // whole ring lengths wrap away
    EXPECT_EQ(line.readAt(4294967296.0 + 1.0), 10.0f); // beyond the 32-bit counter

    // Behind the write counter: 1 sample back is the slot written last.
    line.position = 13; // next write goes to slot 5
    EXPECT_EQ(line.readBehind(line.position, 1.0), 40.0f);
    EXPECT_EQ(line.readBehind(line.position, 2.5), 25.0f);
    EXPECT_EQ(line.readBehind(0u, 1.0), 70.0f); // the counter at 0 reads the ring's end
}

TEST(DelayLine, ReadsBelowTheFlushThresholdAreZero) {
    std::vector<float> memory(4);
    DelayLine line;
    line.bind(memory.data(), 4);
    memory[1] = 1e-30f;
    memory[2] = -2e-30f;
    EXPECT_EQ(line.readAt(1.0), 1e-30f);
    EXPECT_EQ(line.readAt(1e-9), 0.0f); // 1e-39: would be subnormal
    EXPECT_EQ(line.readAt(0.5), 0.0f);         // 5e-31
    EXPECT_EQ(line.readAt(1.5), 0.0f);         // -5e-31
    EXPECT_EQ(line.readAt(2.0), -2e-30f);
    EXPECT_EQ(line.readAt(1.875), static_cast<float>(1e-30f + (-2e-30f - 1e-30f) * 0.875)); // -1.625e-30
}
