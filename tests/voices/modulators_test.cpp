#include "quillorn/engine.h"

#include "catalogue/slider.h"
#include "support/allocation_counter.h"
#include "support/engine_support.h"

#include <gtest/gtest.h>

#include <cmath>

using namespace quillorn;
using gen::BlockType;
using quillorn::test::addBlock;
using quillorn::test::allocationsWhileTicking;
using quillorn::test::applyAll;
using quillorn::test::blockOf;
using quillorn::test::makeEngine;
using quillorn::test::moveBlock;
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
// whole range; from the top, the upper half is cut at the maximum.
TEST(Modulators, DepthOneSwingsTheWholeSlider) {
    struct Case {
        double base, high, low;
    };
    for (const Case c : {Case{0.0, 20.0, -20.0}, Case{20.0, 20.0, 0.0}, Case{-10.0, 10.0, -20.0}}) {
        SCOPED_TRACE(c.base);
        auto e = makeEngine();
        applyAll(*e, {addBlock(1, BlockType::FxVolume, 0, 0), setParam(1, kVolumeGain, c.base)});
        // 60 Hz: a quarter cycle per tick; the square is high for two ticks.
        addLfo(*e, 2, 3, 0, 1, kVolumeGain, {.shape = kSquare, .depth = 1.0, .rate = 60.0});
        runTicks(*e, 1);
        EXPECT_EQ(blockOf(*e, 1).params[kVolumeGain], c.high);
        EXPECT_EQ(blockOf(*e, 1).volumeGain, dmath::exp2(c.high / 6.0)); // and the block is reconfigured
        runTicks(*e, 2);
        EXPECT_EQ(blockOf(*e, 1).params[kVolumeGain], c.low);
        EXPECT_EQ(blockOf(*e, 1).modulatedMask, 1u << kVolumeGain);
        EXPECT_EQ(blockOf(*e, 1).baseValues[kVolumeGain], c.base);
    }
}

TEST(Modulators, ShapesAtTheirQuarterPoints) {
    struct Case {
        int shape;
        double values[4]; // the LFO's value at cycle positions 0, 1/4, 1/2 and 3/4
    };
    const Case cases[] = {
        {kSine, {0.0, 1.0, 0.0, -1.0}},
        {kSquare, {1.0, 1.0, -1.0, -1.0}},
        {kTriangle, {0.0, 1.0, 0.0, -1.0}},
        {kSaw, {-1.0, -0.5, 0.0, 0.5}},
        {7, {-1.0, -0.5, 0.0, 0.5}},    // anything above is a saw too
        {-3, {0.0, 1.0, 0.0, -1.0}},    // negative counts as the sine
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.shape);
        auto e = makeEngine();
        e->apply(addBlock(1, BlockType::FxVolume, 0, 0));
        // 60 Hz free running: a quarter cycle per tick; depth 1 from the middle gives
        // 20 dB per unit of LFO value.
        addLfo(*e, 2, 3, 0, 1, kVolumeGain, {.shape = c.shape, .depth = 1.0, .rate = 60.0});
        for (double v : c.values) {
            runTicks(*e, 1);
            EXPECT_NEAR(blockOf(*e, 1).params[kVolumeGain], 20.0 * v, 1e-9);
        }
    }
}

TEST(Modulators, OppositePhasesCancel) {
    auto e = makeEngine();
    applyAll(*e, {addBlock(1, BlockType::FxFilter, 0, 0), setParam(1, kFilterFrequency, 1234.0)});
    // Synced to the beat, two LFOs half a cycle apart on one parameter.
    addLfo(*e, 2, 3, 0, 1, kFilterFrequency, {.depth = 1.0, .phase = 0.0, .sync = true, .division = 1.0});
    addLfo(*e, 3, 0, 3, 1, kFilterFrequency, {.depth = 1.0, .phase = 0.5, .sync = true, .division = 1.0});
    for (int t = 0; t < 200; ++t) {
        runTicks(*e, 1);
        ASSERT_NEAR(blockOf(*e, 1).params[kFilterFrequency], 1234.0, 1e-9) << t;
    }
    EXPECT_EQ(blockOf(*e, 1).modulatedMask, 1u);
}

// A synced LFO follows the beat: one cycle per `division` beats, at least 1/16 beat.
TEST(Modulators, SyncedLfoFollowsTheBeat) {
    for (auto [division, ticksPerCycle] : {std::pair{1.0, 240}, std::pair{0.0, 15}, std::pair{-2.0, 15}}) {
        SCOPED_TRACE(division);
        auto e = makeEngine();
        e->apply(test::tempo(60.0)); // a beat is 240 ticks
        e->apply(addBlock(1, BlockType::FxVolume, 0, 0));
        addLfo(*e, 2, 3, 0, 1, kVolumeGain, {.depth = 1.0, .phase = 0.25, .sync = true, .division = division});
        for (int t = 0; t < 2 * ticksPerCycle; ++t) {
            runTicks(*e, 1);
            const double expected = 20.0 * std::sin(2.0 * M_PI * (static_cast<double>(t) / ticksPerCycle + 0.25));
            ASSERT_NEAR(blockOf(*e, 1).params[kVolumeGain], expected, 1e-6) << t;
        }
    }
}

// When no LFO reaches a parameter any more, it gets its own value back in that
// very tick; a SetParam while it is moved sets that own value.
TEST(Modulators, ReleaseRestoresTheOwnValue) {
    auto e = makeEngine();
    applyAll(*e, {addBlock(1, BlockType::FxVolume, 0, 0), setParam(1, kVolumeGain, 5.0)});
    addLfo(*e, 2, 3, 0, 1, kVolumeGain, {.shape = kSquare, .depth = 0.5, .rate = 1.0});
    runTicks(*e, 1);
    EXPECT_EQ(blockOf(*e, 1).params[kVolumeGain], 15.0);
    e->apply(setParam(1, kVolumeGain, -5.0)); // the own value, while moved
    runTicks(*e, 1);
    EXPECT_EQ(blockOf(*e, 1).params[kVolumeGain], 5.0);
    EXPECT_EQ(blockOf(*e, 1).baseValues[kVolumeGain], -5.0);

    e->apply(moveBlock(2, 50, 0)); // out of reach
    runTicks(*e, 1);
    EXPECT_EQ(blockOf(*e, 1).params[kVolumeGain], -5.0);
    EXPECT_EQ(blockOf(*e, 1).modulatedMask, 0u);
    EXPECT_EQ(blockOf(*e, 1).volumeGain, dmath::exp2(-5.0 / 6.0));
    EXPECT_EQ(blockOf(*e, 2).readout[0], 0.0f);
    EXPECT_EQ(blockOf(*e, 2).readout[1], 0.0f); // the last index stays
}

// An angle is a direction: modulated past the top of its slider it goes on from
// the bottom, and a laser's rotation starts from the moved angle.
TEST(Modulators, AnglesWrapAround) {
    auto e = makeEngine();
    // power.laser `angle`: slider -180 .. 180 over value + 90; 54 sits at 0.9.
    applyAll(*e, {addBlock(1, BlockType::PowerLaser, 0, 0), setParam(1, kLaserAngle, 54.0)});
    addLfo(*e, 2, 3, 0, 1, kLaserAngle, {.shape = kSquare, .depth = 0.6, .rate = 60.0});
    const gen::ParamInfo& row = gen::kBlocks[static_cast<int>(BlockType::PowerLaser)].params[kLaserAngle];
    double s = 0.0;
    ASSERT_TRUE(toSlider(row, 54.0, s));
    ASSERT_NEAR(s, 0.9, 1e-12);
    runTicks(*e, 1); // 0.9 + 0.3 = 1.2: round to 0.2
    const double wrapped = -180.0 + (s + 0.3 - 1.0) * 360.0 - 90.0;
    EXPECT_NEAR(blockOf(*e, 1).params[kLaserAngle], wrapped, 1e-9);
    EXPECT_EQ(blockOf(*e, 1).baseAngle, blockOf(*e, 1).params[kLaserAngle]);
    runTicks(*e, 2); // 0.9 - 0.3 = 0.6
    EXPECT_NEAR(blockOf(*e, 1).params[kLaserAngle], -180.0 + (s - 0.3) * 360.0 - 90.0, 1e-9);

    // A row that is not an angle is held at its slider's ends instead.
    applyAll(*e, {addBlock(3, BlockType::FxVolume, 100, 0), setParam(3, kVolumeGain, 16.0)});
    addLfo(*e, 4, 103, 0, 3, kVolumeGain, {.shape = kSquare, .depth = 0.6, .rate = 60.0});
    runTicks(*e, 1);
    EXPECT_EQ(blockOf(*e, 3).params[kVolumeGain], 20.0);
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
    auto e = makeEngine();
    applyAll(*e, {addBlock(7, BlockType::FxFilter, 0, 0), setParam(7, kFilterFrequency, 1000.0)});
    addLfo(*e, 2, 3, 0, 7, kFilterFrequency, {.shape = kSquare, .depth = 0.25, .rate = 1.0});
    runTicks(*e, 1);
    const Block& lfo = blockOf(*e, 2);
    EXPECT_EQ(lfo.readout[0], 7.0f);
    EXPECT_EQ(lfo.readout[1], static_cast<float>(kFilterFrequency));
    EXPECT_EQ(lfo.readout[2], static_cast<float>(blockOf(*e, 7).params[kFilterFrequency]));
    // A quarter of the log slider up from 1000 Hz: 1000 x 1000^(1/8).
    EXPECT_NEAR(blockOf(*e, 7).params[kFilterFrequency], 1000.0 * std::pow(1000.0, 0.125), 1e-6);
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
