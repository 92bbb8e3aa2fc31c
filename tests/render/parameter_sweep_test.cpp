// Every numeric parameter of every block type, set far outside its range, must
// leave the output finite and within a ceiling: a patch file, a saved state or a
// page command can carry any finite number, and what the host mixes must stay
// sound whatever the number.
//
// Each case builds one small world around the block under test: host input (a
// sine) through source.audio-in, a powered source.tone played by the computer
// keyboard, a sample on the samplers, an inner world on a stage, all within reach
// of the block at the origin so that it joins their chains. The value is set both
// in the patch (the block is configured fresh, as a loaded patch is) and later by
// a command (as the page or a host macro changes it).
#include "quillorn/engine.h"
#include "quillorn/patch.h"

#include "support/engine_support.h"
#include "support/patch_support.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cctype>
#include <string>
#include <vector>

using namespace quillorn;
using nlohmann::json;

namespace {

constexpr int kRate = 48000;
constexpr int kFrames = kRate;              // a second of audio per case: echoes come round
constexpr int kCall = 512;
constexpr double kInputLevel = 0.25;        // peaks of the host input's sine and of its noise
// The loudest any single block may make the rig: +36 dBFS. Full scale is 1; the
// loudest in-range settings (a band-pass or volume at their slider ends on the
// host sine) stay well below it, while a runaway unit passes it at once.
constexpr float kCeiling = 64.0f;

constexpr double kExtremes[] = {1e308, -1e308, 1e9, -1e9, 1e4, -1e4, -1.0, 0.0, 1e-30, -1e-30};

// A sine the samplers play: one second, stereo.
struct SampleData {
    std::vector<float> left, right;
    SampleData() : left(kRate), right(kRate) {
        for (int i = 0; i < kRate; ++i) {
            left[static_cast<std::size_t>(i)] = static_cast<float>(0.5 * std::sin(2.0 * M_PI * 220.0 * i / kRate));
            right[static_cast<std::size_t>(i)] = left[static_cast<std::size_t>(i)];
        }
    }
    SampleBuffer view() const { return {left.data(), right.data(), static_cast<uint32_t>(kRate), double(kRate)}; }
};

const SampleData& sample() {
    static const SampleData data;
    return data;
}

bool takesSample(gen::BlockType t) {
    using T = gen::BlockType;
    return t == T::SourceSample || t == T::SourceGranular || t == T::SourceRecorder || t == T::SourceSampleGen ||
           t == T::FxConvolver;
}

json rigPatch(const gen::BlockInfo& row, const json& params) {
    json x = {{"id", "x"}, {"type", row.id}, {"x", 0}, {"y", 0}, {"params", params}};
    if (row.type == gen::BlockType::FxLfo && !x["params"].contains("target")) x["params"]["target"] = "tone:fine";
    json patch = {{"seed", 3},
                  {"tempo", 120},
                  {"blocks",
                   {x,
                    {{"id", "in"}, {"type", "source.audio-in"}, {"x", -3}, {"y", 0}},
                    {{"id", "tone"}, {"type", "source.tone"}, {"x", 3}, {"y", 0}},
                    {{"id", "power"}, {"type", "power.power"}, {"x", 0}, {"y", -3}},
                    {{"id", "keys"}, {"type", "input.computer-keyboard"}, {"x", 0}, {"y", 3}}}}};
    if (row.type == gen::BlockType::SourceStage)
        patch["macros"] = {{{"block", "x"},
                            {"blocks",
                             {{{"id", "t"}, {"type", "source.tone"}, {"x", 0}, {"y", 0}},
                              {{"id", "p"}, {"type", "power.power"}, {"x", 0}, {"y", 3}}}}}};
    return patch;
}

struct Outcome {
    bool finite = true;
    float peak = 0.0f;
    double energy = 0.0; // of the finite samples
};

// Renders the rig with the block under test holding `params`, and parameter
// `param` at `value`: written into the patch, or (`later`) sent as a command after a
// few ticks.
Outcome renderRig(const gen::BlockInfo& row, json params, int param, double value, bool later) {
    const std::string key(row.params[param].key);
    if (!later) params[key] = value;
    test::World world = test::loadWorld(rigPatch(row, params), nullptr, kRate);
    Engine& e = *world.engine;
    e.applyDueCommands();
    if (takesSample(row.type)) e.attachSample(world.id("x"), sample().view());
    e.apply(test::noteOn(0, gen::BlockType::InputComputerKeyboard, 60));

    std::vector<float> in(kCall), outL(kCall), outR(kCall);
    Outcome o;
    int64_t phase = 0;
    Pcg32 noise;
    noise.seed(7, 1);
    for (int done = 0; done < kFrames; done += kCall) {
        if (later && done == kCall * 4) {
            e.applyDueCommands();
            e.apply(test::setParam(world.id("x"), param, value));
        }
        for (int i = 0; i < kCall; ++i, ++phase)
            in[static_cast<std::size_t>(i)] = static_cast<float>(
                kInputLevel * (std::sin(2.0 * M_PI * 440.0 * phase / kRate) + (2.0 * noise.nextDouble() - 1.0)));
        e.process(in.data(), in.data(), outL.data(), outR.data(), kCall);
        e.clearEvents();
        for (int i = 0; i < kCall; ++i) {
            for (float s : {outL[static_cast<std::size_t>(i)], outR[static_cast<std::size_t>(i)]}) {
                if (!std::isfinite(s)) o.finite = false;
                else {
                    o.peak = std::max(o.peak, std::fabs(s));
                    o.energy += static_cast<double>(s) * s;
                }
            }
        }
    }
    return o;
}

Outcome renderRig(const gen::BlockInfo& row, int param, double value, bool later) {
    return renderRig(row, json::object(), param, value, later);
}

} // namespace

// One case per block type (so that CTest runs them side by side): every numeric
// parameter of the type at every extreme value, set both ways.
class ParameterSweep : public testing::TestWithParam<std::size_t> {};

TEST_P(ParameterSweep, ExtremeValuesGiveFiniteOutputUnderTheCeiling) {
    const gen::BlockInfo& row = gen::kBlocks[GetParam()];
    for (int p = 0; p < row.paramCount; ++p) {
        if (!row.params[p].isNumber) continue;
        for (double v : kExtremes) {
            for (bool later : {false, true}) {
                const Outcome o = renderRig(row, p, v, later);
                EXPECT_TRUE(o.finite && o.peak <= kCeiling)
                    << row.id << "." << row.params[p].key << " = " << v << (later ? " by command" : " in the patch")
                    << ": " << (o.finite ? "peak " + std::to_string(o.peak) : std::string("a sample that is not finite"));
            }
        }
    }
}

INSTANTIATE_TEST_SUITE_P(EveryType, ParameterSweep, testing::Range<std::size_t>(0, gen::kBlockTypeCount),
                         [](const testing::TestParamInfo<std::size_t>& info) {
                             std::string name;
                             for (char c : gen::kBlocks[info.param].id) name += std::isalnum(static_cast<unsigned char>(c)) ? c : '_';
                             return name;
                         });

// Values far outside one parameter's range that do harm only with another
// parameter at an end of its slider: each case sets that other parameter too and
// keeps the ceiling of every other case.
TEST(ParameterSweepRows, ExtremesWithOtherParametersAtTheirEnds) {
    struct Row {
        gen::BlockType type;
        const char* key;
        std::vector<double> values;
        json others; // the other parameters of the block under test
    };
    // The phaser's sweep from its lowest base, at its fastest, down more octaves than
    // a double keeps below the base: it reaches 0 Hz exactly, where the sections pass
    // the signal, once a cycle.
    const Row rows[] = {
        {gen::BlockType::FxPhaser, "depth", {-100.0, -1e4, -1e308, -60.0, -21.0}, {{"baseFrequency", 10}, {"rate", 10}}},
        {gen::BlockType::FxPhaser, "depth", {-100.0, -1e308}, {{"baseFrequency", 2000}, {"rate", 10}, {"mix", 1}}},
    };
    for (const Row& r : rows) {
        const gen::BlockInfo& row = gen::kBlocks[static_cast<std::size_t>(r.type)];
        const int p = gen::findParam(r.type, r.key);
        for (double v : r.values) {
            for (bool later : {false, true}) {
                const Outcome o = renderRig(row, r.others, p, v, later);
                EXPECT_TRUE(o.finite && o.peak <= kCeiling)
                    << row.id << "." << r.key << " = " << v << " with " << r.others.dump()
                    << (later ? " by command" : " in the patch") << ": "
                    << (o.finite ? "peak " + std::to_string(o.peak) : std::string("a sample that is not finite"));
            }
        }
    }
}

// The rig reaches the block under test: an effect shapes the host input and the
// tone, a sampler plays its sample, a stage its inner world.
TEST(ParameterSweepRig, TheBlockUnderTestIsHeard) {
    struct Case {
        gen::BlockType type;
        const char* key;
        double quiet, loud; // the output holds more energy with `loud`
    };
    const Case cases[] = {{gen::BlockType::FxVolume, "gain", -20.0, 6.0},
                          {gen::BlockType::SourceRecorder, "volume", -40.0, 20.0},
                          {gen::BlockType::SourceStage, "gain", 0.0, 4.0}};
    for (const Case& c : cases) {
        const gen::BlockInfo& row = gen::kBlocks[static_cast<std::size_t>(c.type)];
        const int p = gen::findParam(c.type, c.key);
        const Outcome quiet = renderRig(row, p, c.quiet, false);
        const Outcome loud = renderRig(row, p, c.loud, false);
        EXPECT_GT(loud.energy, 1.05 * quiet.energy) << row.id;
    }
}
