// The benchmark patches (bench/patches), played as the render tool and the
// WebAssembly build play them, render two seconds after warm-up without one
// allocation: a dense world, 288 voices, 4096 particles, eight stage worlds.
#include "quillorn/player.h"

#include "support/allocation_counter.h"
#include "support/patch_support.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <string>
#include <vector>

namespace {

using quillorn::test::countAllocations;

struct Case {
    const char* patch;
    const char* script; // or null
};

class BenchmarkPatch : public testing::TestWithParam<Case> {};

TEST_P(BenchmarkPatch, RendersTwoSecondsWithoutAllocating) {
    const Case c = GetParam();
    const nlohmann::json document = quillorn::test::fixtureJson(std::string("../bench/patches/") + c.patch);
    nlohmann::json script;
    if (c.script != nullptr) script = quillorn::test::fixtureJson(std::string("../bench/patches/") + c.script);
    quillorn::patch::Player player;
    std::string error;
    ASSERT_TRUE(player.load(document, c.script != nullptr ? &script : nullptr, 48000, error)) << error;

    // Warm-up first: 48000 / 512 leaves 93 calls (47616 frames), just under one second at 48 kHz,
    // so that set-up work happens before the count starts.
    constexpr unsigned kCall = 512;
    std::vector<float> left(kCall), right(kCall);
    for (int i = 0; i < 48000 / static_cast<int>(kCall); ++i) player.process(nullptr, nullptr, left.data(), right.data(), kCall);
    EXPECT_EQ(countAllocations([&] {
                  // The measured span is 2 * 48000 / 512 = 187 calls, or 95744 frames.
                  for (int i = 0; i < 2 * 48000 / static_cast<int>(kCall); ++i)
                      player.process(nullptr, nullptr, left.data(), right.data(), kCall);
              }),
              0);
    // Only the left buffer of the last 512-frame call is checked, so a patch that falls silent
    // before the end fails here.
    float peak = 0.0f;
    for (float v : left) peak = std::max(peak, std::abs(v));
    EXPECT_GT(peak, 0.0f) << c.patch << " is silent";
}

INSTANTIATE_TEST_SUITE_P(Patches, BenchmarkPatch,
                         testing::Values(Case{"dense-typical.quillorn", nullptr}, Case{"poly.quillorn", "poly.script.json"},
                                         Case{"particles-max.quillorn", nullptr}, Case{"stages.quillorn", nullptr}),
                         [](const testing::TestParamInfo<Case>& info) {
                             // The test name is the patch file name up to its first dot, with
                             // hyphens turned into underscores, since test names allow only
                             // letters, digits and underscores: "dense-typical.quillorn" becomes
                             // "dense_typical".
                             std::string name = info.param.patch;
                             name = name.substr(0, name.find('.'));
                             for (char& ch : name)
                                 if (ch == '-') ch = '_';
                             return name;
                         });

} // namespace
