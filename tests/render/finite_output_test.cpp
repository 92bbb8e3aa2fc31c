#include "quillorn/finite_output.h"

#include "support/allocation_counter.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <cstring>
#include <limits>
#include <vector>

namespace {

using Limits = std::numeric_limits<float>;

uint32_t bitsOf(float v) {
    uint32_t b;
    std::memcpy(&b, &v, sizeof b);
    return b;
}

} // namespace

// Non-finite samples become 0; every finite one keeps its bits, whatever its size
// or sign, however many surround it.
TEST(FiniteOutput, OnlyInfinitiesAndNaNsBecomeZero) {
    struct Case {
        float in;
        float out;
    };
    const Case cases[] = {
        {Limits::quiet_NaN(), 0.0f},     {-Limits::quiet_NaN(), 0.0f},   {Limits::signaling_NaN(), 0.0f},
        {Limits::infinity(), 0.0f},      {-Limits::infinity(), 0.0f},    {0.0f, 0.0f},
        {-0.0f, -0.0f},                  {Limits::denorm_min(), Limits::denorm_min()},
        {-Limits::min(), -Limits::min()}, {Limits::max(), Limits::max()}, {Limits::lowest(), Limits::lowest()},
        {0.25f, 0.25f},                  {-1.0f, -1.0f},                 {3e38f, 3e38f},
    };
    // Each case at every position of a run longer than a vector register, among
    // finite neighbours that must not move.
    for (const Case& c : cases) {
        for (std::size_t at = 0; at < 37; ++at) {
            std::vector<float> samples(37);
            for (std::size_t i = 0; i < samples.size(); ++i) samples[i] = 0.01f * static_cast<float>(i) - 0.1f;
            const std::vector<float> before = samples;
            samples[at] = c.in;
            quillorn::silenceNonFinite(samples.data(), samples.size());
            for (std::size_t i = 0; i < samples.size(); ++i)
                EXPECT_EQ(bitsOf(samples[i]), bitsOf(i == at ? c.out : before[i])) << "case " << c.in << " at " << at;
        }
    }
}

TEST(FiniteOutput, AllocatesNothingAndTakesAnEmptyRun) {
    std::vector<float> samples(4096, Limits::quiet_NaN());
    EXPECT_EQ(quillorn::test::countAllocations([&] { quillorn::silenceNonFinite(samples.data(), samples.size()); }), 0);
    for (float s : samples) EXPECT_EQ(bitsOf(s), 0u);
    quillorn::silenceNonFinite(nullptr, 0);
}
