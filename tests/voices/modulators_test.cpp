#include "quillorn/engine.h"

#include "catalogue/slider.h"
#include "support/allocation_counter.h"
#include "support/engine_support.h"
#include "support/patch_support.h"

#include <gtest/gtest.h>

#include <cmath>

using namespace quillorn;
using gen::BlockType;
using quillorn::test::addBlock;
using quillorn::test::allocationsWhileTicking;
using quillorn::test::applyAll;
using quillorn::test::blockOf;
using quillorn::test::loadScenario;
using quillorn::test::makeEngine;
using quillorn::test::runTicks;
using quillorn::test::setParam;

namespace {

// fx.lfo parameters by index.
constexpr int kTargetBlock = 1, kTargetParam = 2, kShape = 3, kSync = 4, kRate = 5, kDivision = 6, kDepth = 7,
              kPhase = 8;
enum Shape { kSine = 0, kSquare = 1, kTriangle = 2, kSaw = 3 };

constexpr int kVolumeGain = 0;   // fx.volume: -20 .. 20 dB, linear slider
constexpr int kFilterFrequency = 0; // fx.filter: 20 .. 20,000 Hz, log slider
constexpr int kLaserAngle = 0;   // power.laser: an angle row

struct Lfo {
    int shape = kSine;
    double depth = 0.5;
    double rate = 1.0; // Hz, free running
    double phase = 0.0;
    bool sync = false;
    double division = 4.0;
};

// An LFO with id `id` at (x, y) aimed at parameter `param` of block `target`.
void addLfo(Engine& e, uint32_t id, double x, double y, uint32_t target, int param, Lfo l = {}) {
    applyAll(e, {addBlock(id, BlockType::FxLfo, x, y), setParam(id, kTargetBlock, target),
                 setParam(id, kTargetParam, param), setParam(id, kShape, l.shape), setParam(id, kDepth, l.depth),
                 setParam(id, kRate, l.rate), setParam(id, kPhase, l.phase), setParam(id, kSync, l.sync ? 1.0 : 0.0),
                 setParam(id, kDivision, l.division)});
}

} // namespace

// A square LFO at depth 1 swings a parameter set at its slider's middle over the
// whole range; from the top, the upper half is cut at the maximum. (60 Hz: a
// quarter cycle per tick, so the square is high for two ticks, then low.)
TEST(Modulators, DepthOneSwingsTheWholeSlider) {
    auto world = loadScenario("voices/scenarios/lfo-depth.json");
    struct Case {
        const char* key;
        double base, high, low;
    };
    const Case cases[] = {{"middle", 0.0, 20.0, -20.0}, {"top", 20.0, 20.0, 0.0}, {"quarter", -10.0, 10.0, -20.0}};
    runTicks(*world.engine, 1);
    for (const Case& c : cases) {
        EXPECT_EQ(world.block(c.key).params[kVolumeGain], c.high) << c.key;
        EXPECT_EQ(world.block(c.key).volumeGain, dmath::exp2(c.high / 6.0)) << c.key; // reconfigured
    }
    runTicks(*world.engine, 2);
    for (const Case& c : cases) {
        const Block& b = world.block(c.key);
        EXPECT_EQ(b.params[kVolumeGain], c.low) << c.key;
        EXPECT_EQ(b.modulatedMask, 1u << kVolumeGain) << c.key;
        EXPECT_EQ(b.baseValues[kVolumeGain], c.base) << c.key;
    }
}

// At 60 Hz free running an LFO moves a quarter cycle per tick; depth 1 from the
// slider's middle gives 20 dB per unit of LFO value. Shapes above 3 are saws,
// negative ones the sine.
TEST(Modulators, ShapesAtTheirQuarterPoints) {
    auto world = loadScenario("voices/scenarios/lfo-shapes.json");
    struct Case {
        const char* key;
        double values[4]; // at cycle positions 0, 1/4, 1/2 and 3/4
    };
    const Case cases[] = {
        {"sine", {0.0, 1.0, 0.0, -1.0}},     {"square", {1.0, 1.0, -1.0, -1.0}},
        {"triangle", {0.0, 1.0, 0.0, -1.0}}, {"saw", {-1.0, -0.5, 0.0, 0.5}},
        {"beyond", {-1.0, -0.5, 0.0, 0.5}},  {"negative", {0.0, 1.0, 0.0, -1.0}},
    };
    for (int t = 0; t < 4; ++t) {
        runTicks(*world.engine, 1);
        for (const Case& c : cases)
            EXPECT_NEAR(world.block(c.key).params[kVolumeGain], 20.0 * c.values[t], 1e-9) << c.key << " " << t;
    }
}

TEST(Modulators, OppositePhasesCancel) {
    // Synced to the beat, two LFOs half a cycle apart on one parameter.
    auto world = loadScenario("voices/scenarios/lfo-cancel.json");
    for (int t = 0; t < 200; ++t) {
        runTicks(*world.engine, 1);
        ASSERT_NEAR(world.block("filter").params[kFilterFrequency], 1234.0, 1e-9) << t;
    }
    EXPECT_EQ(world.block("filter").modulatedMask, 1u);
}

// A synced LFO follows the beat: one cycle per `division` beats, at least 1/16
// beat. At 60 bpm a beat is 240 ticks.
TEST(Modulators, SyncedLfoFollowsTheBeat) {
    auto world = loadScenario("voices/scenarios/lfo-sync.json");
    struct Case {
        const char* key;
        int ticksPerCycle;
    };
    const Case cases[] = {{"beat", 240}, {"zero", 15}, {"negative", 15}};
    for (int t = 0; t < 480; ++t) {
        runTicks(*world.engine, 1);
        for (const Case& c : cases) {
            const double expected = 20.0 * std::sin(2.0 * M_PI * (static_cast<double>(t) / c.ticksPerCycle + 0.25));
            ASSERT_NEAR(world.block(c.key).params[kVolumeGain], expected, 1e-6) << c.key << " " << t;
        }
    }
}

// When no LFO reaches a parameter any more, it gets its own value back in that
// very tick; a SetParam while it is moved sets that own value.
TEST(Modulators, ReleaseRestoresTheOwnValue) {
    // Gain 5 moved up by a quarter of the slider; at tick 1 the own value becomes
    // -5; at tick 2 the LFO moves out of reach.
    auto world = loadScenario("voices/scenarios/lfo-release.json");
    runTicks(*world.engine, 1);
    EXPECT_EQ(world.block("volume").params[kVolumeGain], 15.0);
    runTicks(*world.engine, 1);
    EXPECT_EQ(world.block("volume").params[kVolumeGain], 5.0);
    EXPECT_EQ(world.block("volume").baseValues[kVolumeGain], -5.0);

    runTicks(*world.engine, 1);
    const Block& volume = world.block("volume");
    EXPECT_EQ(volume.params[kVolumeGain], -5.0);
    EXPECT_EQ(volume.modulatedMask, 0u);
    EXPECT_EQ(volume.volumeGain, dmath::exp2(-5.0 / 6.0));
    EXPECT_EQ(world.block("lfo").readout[0], 0.0f);
}

// An angle is a direction: modulated past the top of its slider it goes on from
// the bottom, and a laser's rotation starts from the moved angle. Other rows are
// held at their slider's ends.
TEST(Modulators, AnglesWrapAround) {
    // power.laser `angle`: slider -180 .. 180 over value + 90; 54 sits at 0.9.
    auto world = loadScenario("voices/scenarios/lfo-angle.json");
    const gen::ParamInfo& row = gen::kBlocks[static_cast<int>(BlockType::PowerLaser)].params[kLaserAngle];
    double s = 0.0;
    ASSERT_TRUE(toSlider(row, 54.0, s));
    ASSERT_NEAR(s, 0.9, 1e-12);
    runTicks(*world.engine, 1); // 0.9 + 0.3 = 1.2: round to 0.2
    const Block& laser = world.block("laser");
    EXPECT_NEAR(laser.params[kLaserAngle], -180.0 + (s + 0.3 - 1.0) * 360.0 - 90.0, 1e-9);
    EXPECT_EQ(laser.baseAngle, laser.params[kLaserAngle]);
    EXPECT_EQ(world.block("volume").params[kVolumeGain], 20.0); // 0.9 + 0.3 held at 1
    runTicks(*world.engine, 2); // 0.9 - 0.3 = 0.6
    EXPECT_NEAR(laser.params[kLaserAngle], -180.0 + (s - 0.3) * 360.0 - 90.0, 1e-9);
    EXPECT_NEAR(world.block("volume").params[kVolumeGain], 4.0, 1e-9);
}

TEST(Modulators, OnlyValidLinkedTargetsAreMoved) {
    struct Case {
        const char* what;
        double x;          // of the LFO; the volume sits at 0
        double target;     // targetBlock
        double param;      // targetParam
    };
    const Case cases[] = {
        {"not linked", 20.0, 1, kVolumeGain},
        {"no block", 3.0, 0, kVolumeGain},
        {"a missing block", 3.0, 99, kVolumeGain},
        {"negative id", 3.0, -1, kVolumeGain},
        {"itself", 3.0, 2, kDepth},
        {"param past the type's count", 3.0, 1, 1},
        {"param past 31", 3.0, 1, 40},
        {"negative param", 3.0, 1, -1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        auto e = makeEngine();
        e->apply(addBlock(1, BlockType::FxVolume, 0, 0));
        addLfo(*e, 2, c.x, 0, 0, 0, {.shape = kSquare, .depth = 1.0});
        applyAll(*e, {setParam(2, kTargetBlock, c.target), setParam(2, kTargetParam, c.param)});
        runTicks(*e, 3);
        EXPECT_EQ(blockOf(*e, 1).params[kVolumeGain], 0.0);
        EXPECT_EQ(blockOf(*e, 1).modulatedMask, 0u);
        EXPECT_EQ(blockOf(*e, 2).params[kDepth], 1.0);
        EXPECT_EQ(blockOf(*e, 2).readout[0], 0.0f);
    }
    // A parameter without a slider is no target either (fx.eq has none).
    auto e = makeEngine();
    e->apply(addBlock(1, BlockType::FxEq, 0, 0));
    addLfo(*e, 2, 3, 0, 1, 0, {.shape = kSquare, .depth = 1.0});
    runTicks(*e, 2);
    EXPECT_EQ(blockOf(*e, 1).params[0], 50.0);
    EXPECT_EQ(blockOf(*e, 2).readout[0], 0.0f);
}

TEST(Modulators, ReadoutsShowTargetParameterAndValue) {
    auto world = loadScenario("voices/scenarios/lfo-readout.json");
    runTicks(*world.engine, 1);
    const Block& lfo = world.block("lfo");
    const Block& filter = world.block("filter");
    EXPECT_EQ(lfo.readout[0], static_cast<float>(filter.id));
    EXPECT_EQ(lfo.readout[1], static_cast<float>(kFilterFrequency));
    EXPECT_EQ(lfo.readout[2], static_cast<float>(filter.params[kFilterFrequency]));
    // A quarter of the log slider up from 1000 Hz: 1000 x 1000^(1/8).
    EXPECT_NEAR(filter.params[kFilterFrequency], 1000.0 * std::pow(1000.0, 0.125), 1e-6);
}

// Free running, the phase moves by rate / 240 per tick (the rate held to 0.001 ..
// 100 Hz), also while nothing is linked.
TEST(Modulators, FreePhaseRunsAtTheRate) {
    for (auto [rate, step] : {std::pair{24.0, 0.1}, std::pair{500.0, 100.0 / 240.0}, std::pair{0.0, 0.001 / 240.0}}) {
        auto e = makeEngine();
        addLfo(*e, 2, 3, 0, 0, 0, {.rate = rate});
        runTicks(*e, 1);
        EXPECT_NEAR(blockOf(*e, 2).lfoPhase, step, 1e-12) << rate;
        runTicks(*e, 2);
        EXPECT_NEAR(blockOf(*e, 2).lfoPhase, std::fmod(3 * step, 1.0), 1e-12) << rate;
    }
}

// Beyond 64 (target, parameter) pairs in one tick the extra pairs are not moved,
// and a pair that was moved is released.
TEST(Modulators, MoreThanSixtyFourPairsAreSkipped) {
    auto e = makeEngine();
    for (uint32_t k = 1; k <= 65; ++k) {
        const double x = 100.0 * k;
        applyAll(*e, {addBlock(1000 + k, BlockType::FxVolume, x, 0), setParam(1000 + k, kVolumeGain, 0.0)});
        // The first 64 start without a target; the 65th is the only pair.
        addLfo(*e, k, x + 3, 0, k == 65 ? 1000 + k : 0, kVolumeGain, {.shape = kSquare, .depth = 1.0});
    }
    runTicks(*e, 1);
    EXPECT_EQ(blockOf(*e, 1065).params[kVolumeGain], 20.0);

    for (uint32_t k = 1; k <= 64; ++k) e->apply(setParam(k, kTargetBlock, 1000 + k));
    runTicks(*e, 1);
    for (uint32_t k = 1; k <= 64; ++k) ASSERT_EQ(blockOf(*e, 1000 + k).params[kVolumeGain], 20.0) << k;
    EXPECT_EQ(blockOf(*e, 1065).params[kVolumeGain], 0.0);
    EXPECT_EQ(blockOf(*e, 1065).modulatedMask, 0u);
    EXPECT_EQ(blockOf(*e, 65).readout[0], 1065.0f); // it still reaches its target
}

TEST(Modulators, TickingAllocatesNothing) {
    auto e = makeEngine();
    for (uint32_t k = 1; k <= 70; ++k) {
        const double x = 100.0 * k;
        e->apply(addBlock(1000 + k, k % 2 ? BlockType::FxFilter : BlockType::PowerLaser, x, 0));
        addLfo(*e, k, x + 3, 0, 1000 + k, 0, {.shape = static_cast<int>(k % 4), .depth = 0.7, .rate = 3.0 + k});
    }
    runTicks(*e, 1);
    EXPECT_EQ(allocationsWhileTicking(*e, 240), 0);
}
