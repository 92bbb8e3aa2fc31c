// Source voices played the way a user plays them: notes from a controller and a
// press, in worlds loaded from scenario files, heard at the engine's output.
#include "quillorn/engine.h"

#include "support/engine_support.h"
#include "support/patch_support.h"

#include <gtest/gtest.h>

#include <cmath>
#include <vector>

using namespace quillorn;
using quillorn::test::loadScenario;
using quillorn::test::renderFrames;

namespace {

constexpr double kVoiceGain = 0.31498026247371824;
constexpr double kMasterGain = 0.25;

// 48 kHz without the master compressor: the output is the mix times the master gain.
EngineConfig plain() {
    EngineConfig config;
    config.sampleRate = 48000;
    config.masterCompressor = false;
    return config;
}

// Mean spacing of upward zero crossings in [from, to), in frames.
double meanPeriod(const std::vector<float>& x, int from, int to) {
    int first = -1, last = -1, count = 0;
    for (int i = from + 1; i < to; ++i) {
        if (x[i - 1] < 0.0f && x[i] >= 0.0f) {
            if (first < 0) first = i;
            last = i;
            ++count;
        }
    }
    return count > 1 ? static_cast<double>(last - first) / (count - 1) : 0.0;
}

float peak(const std::vector<float>& x, int from, int to) {
    float p = 0.0f;
    for (int i = from; i < to; ++i) p = std::max(p, std::fabs(x[i]));
    return p;
}

} // namespace

// A controller's A4 plays 440 Hz at the sustain level of the default envelope, and
// its release (10 ms) ends the sound.
TEST(Playing, ANotePlaysItsPitchAndItsReleaseEndsIt) {
    auto world = loadScenario("voices/scenarios/keyboard-tone.json", plain());
    // Note on at frame 0, off at 36000.
    const auto out = renderFrames(*world.engine, 40000);
    EXPECT_NEAR(meanPeriod(out.left, 2000, 35000), 48000.0 / 440.0, 0.05);
    // After the 10 ms attack and the 0.5 s decay the level holds at the sustain
    // level 0.5.
    EXPECT_NEAR(peak(out.left, 30000, 36000), 0.5 * kVoiceGain * kMasterGain, 1e-5);
    EXPECT_GT(peak(out.left, 36000, 36200), 0.0f);
    EXPECT_EQ(peak(out.left, 36000 + 481, 40000), 0.0f);
    EXPECT_EQ(out.left, out.right);
}

// A pressed tone sounds its power voice: 261.6 Hz moved by its transpose.
TEST(Playing, APressSoundsThePowerVoice) {
    auto world = loadScenario("voices/scenarios/pressed-tone.json", plain());
    world.engine->apply(test::press(world.id("tone"), true));
    const auto out = renderFrames(*world.engine, 20000);
    EXPECT_NEAR(meanPeriod(out.left, 1000, 20000), 48000.0 / 523.2, 0.05); // an octave up
    EXPECT_GT(peak(out.left, 1000, 20000), 0.1f * kVoiceGain * kMasterGain);
}

// A note plays a looping sample from its start through its loop, at the level of
// the chain's envelope; the note's end releases it over that envelope's release.
TEST(Playing, ALoopingSampleLoopsUntilItsRelease) {
    // At 48 kHz: region 0 .. 480 frames, loop 192 .. 384; note 60 reads at rate 1;
    // envelope 0 / 0 / 1 / 0.1 s. Note on at frame 1000, off at 3400.
    auto world = loadScenario("voices/scenarios/sample-loop.json", plain());
    std::vector<float> ramp(480);
    for (int j = 0; j < 480; ++j) ramp[j] = static_cast<float>(j) / 1024.0f;
    ASSERT_TRUE(world.engine->attachSample(world.id("sample"), SampleBuffer{ramp.data(), nullptr, 480, 48000.0}));
    const auto out = renderFrames(*world.engine, 9000);

    auto expected = [&](int k, double level) { // k frames after the note started
        const int position = k < 384 ? k : 192 + (k - 384) % 192;
        return static_cast<float>(static_cast<float>(ramp[position] * level * kVoiceGain * 1.0) * kMasterGain);
    };
    for (int i = 0; i < 1000; ++i) ASSERT_EQ(out.left[i], 0.0f) << i;
    for (int k = 0; k < 2400; ++k) ASSERT_EQ(out.left[1000 + k], expected(k, 1.0)) << k;
    // The release falls by 1 / 4800 a frame from level 1.
    for (int k = 0; k < 4799; ++k) {
        const double level = 1.0 - (k + 1) / 4800.0;
        ASSERT_NEAR(out.left[3400 + k], expected(2400 + k, level), 1e-6) << k;
    }
    EXPECT_EQ(peak(out.left, 3400 + 4801, 9000), 0.0f);
}
