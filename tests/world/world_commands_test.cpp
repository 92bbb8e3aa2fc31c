/*
 * Checks how world-level commands act: master gain and tempo clamping and NaN handling, setting
 * the beat, re-anchoring the clock, reconfiguring synced delays, world power, logic reset, and
 * relink by id. WithStage binds a stage engine to block 1 of a main engine, so the tests can see
 * which commands reach the inner world and in what order.
 */
#include "quillorn/engine.h"

#include "support/engine_support.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

using namespace quillorn;
using gen::BlockType;
using quillorn::test::addBlock;
using quillorn::test::applyAll;
using quillorn::test::blockOf;
using quillorn::test::makeEngine;
using quillorn::test::makeStageEngine;
using quillorn::test::relink;
using quillorn::test::resetLogic;
using quillorn::test::tempo;
using quillorn::test::worldPower;
using quillorn::test::worldHash;

namespace {

constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();
constexpr double kInf = std::numeric_limits<double>::infinity();

// A main engine with one bound stage engine (block 1).
struct WithStage {
    // main must come first because members start in declaration order and makeStageEngine takes
    // *main.
    std::unique_ptr<Engine> main = makeEngine();
    std::unique_ptr<Engine> inner = makeStageEngine(*main);
    WithStage() {
        main->apply(addBlock(1, BlockType::SourceStage));
        EXPECT_TRUE(main->attachStage(1, inner.get()));
        // The inner world starts running so that the power tests can see it stop or stay on.
        inner->running = true;
    }
};

} // namespace

// Values clamp to [0,4], infinities included. The last case leaves 0, and NaN keeps that value.
TEST(SetMaster, ClampsTo0To4) {
    auto e = makeEngine();
    const double cases[][2] = {{-1, 0}, {10, 4}, {0.5, 0.5}, {4, 4}, {kInf, 4}, {-kInf, 0}};
    for (const auto& c : cases) {
        e->apply(quillorn::test::setMaster(c[0]));
        EXPECT_EQ(e->masterGain, c[1]) << c[0];
    }
    e->apply(quillorn::test::setMaster(kNaN)); // sets nothing
    EXPECT_EQ(e->masterGain, 0.0);
}

// The last case clamps -inf to 20, and NaN leaves 20 in place.
TEST(Tempo, ClampsTo20To400) {
    auto e = makeEngine();
    const double cases[][2] = {{10, 20}, {1000, 400}, {133.5, 133.5}, {-kInf, 20}};
    for (const auto& c : cases) {
        e->apply(tempo(c[0]));
        EXPECT_EQ(e->bpm, c[1]) << c[0];
    }
    e->apply(tempo(kNaN));
    EXPECT_EQ(e->bpm, 20.0);
    EXPECT_EQ(e->beat, 0.0); // x -1 leaves the beat alone
}

// The beat set is the one at the start of the next tick, counted from beat x now.
TEST(Tempo, SetsTheBeatAtTheNextTick) {
    // At 48000 the ticks fall 200 samples apart: tick 10 at 2000, the next at 2200.
    auto e = makeEngine(48000);
    quillorn::test::runTicks(*e, 10); // the tick at sample 2000 is due, not run
    e->apply(tempo(120, 4.0));
    EXPECT_EQ(e->beat, 4.0);
    quillorn::test::renderFrames(*e, 100); // tick 10 ran; the next falls at 2200
    e->apply(tempo(90, 4.0));
    // Eight hundred... no: one hundred samples past the tick at 90 bpm add 100/48000 × 1.5 =
    // 0.003125 beats to the 4.0 set.
    EXPECT_EQ(e->beat, 4.0 + 100.0 / 48000.0 * 90.0 / 60.0);
    e->apply(tempo(90, -1.0));
    EXPECT_EQ(e->beat, 4.0 + 100.0 / 48000.0 * 90.0 / 60.0);
}

TEST(Tempo, ReanchorsTheClockToTheTransport) {
    auto e = makeEngine(48000);
    // The re-anchor puts the sync point at the current sample 2100, with tickAtSync 11 as the next
    // tick.
    quillorn::test::renderFrames(*e, 2100); // ticks 0 .. 10; the next due at 2200
    ASSERT_TRUE(e->push(addBlock(7, BlockType::FxVolume, 0, 0, 2150)));
    e->apply(tempo(120, 8.0, true));
    EXPECT_EQ(e->samplesAtSync, 2100);
    EXPECT_EQ(e->tickAtSync, 11u);
    EXPECT_EQ(e->beat, 8.0); // the next tick is due now
    // Ticks now fall at 2100, 2300, ...: the command due at 2150 waits for 2300.
    quillorn::test::renderFrames(*e, 150);
    EXPECT_EQ(e->slotOf(7), -1);
    // 51 more frames pass sample 2300, where the queued add runs and stamps createdAt.
    quillorn::test::renderFrames(*e, 51);
    EXPECT_EQ(blockOf(*e, 7).createdAt, 2300);
    // A re-anchor without a beat position (x below 0) does nothing.
    e->apply(tempo(120, -1.0, true));
    EXPECT_EQ(e->samplesAtSync, 2100);
}

// Param 3 at 1.0 on block 1 makes it the synced delay. Both blocks are marked unconfigured so that
// a reconfigure shows up as true.
TEST(Tempo, ReconfiguresSyncedDelaysOnlyWhenTheTempoChanges) {
    auto e = makeEngine();
    applyAll(*e, {addBlock(1, BlockType::FxStereoDelay), addBlock(2, BlockType::FxStereoDelay, 50, 0),
                  quillorn::test::setParam(1, 3, 1.0)});
    blockOf(*e, 1).configured = false;
    blockOf(*e, 2).configured = false;
    // 120 matches the running tempo, so no delay is reconfigured.
    e->apply(tempo(120)); // the current tempo
    EXPECT_FALSE(blockOf(*e, 1).configured);
    e->apply(tempo(97));
    EXPECT_TRUE(blockOf(*e, 1).configured);
    EXPECT_FALSE(blockOf(*e, 2).configured); // not synced
}

// The inner world already has an add queued. After the tempo reaches it, that block exists, so the
// inner queue runs before the tempo is set.
TEST(Tempo, ReachesStageEnginesAfterTheirQueuedCommands) {
    WithStage w;
    ASSERT_TRUE(w.inner->push(addBlock(3, BlockType::SourceTone)));
    w.main->apply(tempo(150, 2.0));
    EXPECT_EQ(w.inner->bpm, 150.0);
    EXPECT_EQ(w.inner->beat, 2.0);
    EXPECT_NE(w.inner->slotOf(3), -1);
}

TEST(WorldPower, OffKeepingParticlesStaysInThisWorld) {
    WithStage w;
    w.main->particleCount = 5;
    w.inner->particleCount = 6;
    // The first flag turns power off and the second keeps particles; only the main world stops.
    w.main->apply(worldPower(false, true));
    EXPECT_FALSE(w.main->running);
    EXPECT_EQ(w.main->particleCount, 5);
    EXPECT_TRUE(w.inner->running);
    EXPECT_EQ(w.inner->particleCount, 6);
}

TEST(WorldPower, OffDroppingParticlesClearsEveryWorldEvenWhenAlreadyOff) {
    WithStage w;
    w.main->apply(worldPower(false, true));
    w.main->particleCount = 5;
    w.inner->particleCount = 6;
    // Power is already off, yet dropping particles still empties both worlds and stops the inner
    // one.
    w.main->apply(worldPower(false, false));
    EXPECT_EQ(w.main->particleCount, 0);
    EXPECT_EQ(w.inner->particleCount, 0);
    EXPECT_FALSE(w.inner->running);
}

TEST(WorldPower, TurningOnRestartsLogicAndTurningOffDropsHitsAndPulses) {
    auto e = makeEngine();
    e->apply(addBlock(1, BlockType::PowerCounter));
    Block& b = blockOf(*e, 1);
    b.counterStep = 3;
    b.logicState = 1;
    b.hitCount = 2;
    b.pulseCount = 1;
    // Power is already on, so the counter keeps its step.
    e->apply(worldPower(true)); // already on: nothing
    EXPECT_EQ(b.counterStep, 3);
    // Turning off clears hits and pulses but keeps the counter's step, which is reset only when
    // power comes back on.
    e->apply(worldPower(false, true));
    EXPECT_EQ(b.hitCount, 0);
    EXPECT_EQ(b.pulseCount, 0);
    EXPECT_EQ(b.counterStep, 3);
    e->apply(worldPower(true));
    EXPECT_TRUE(e->running);
    EXPECT_EQ(b.counterStep, 0);
    EXPECT_EQ(b.logicState, 0);
}

// The inner world starts in the opposite state to the stage block's sounding flag, and attaching
// sets running to match it.
TEST(WorldPower, AttachingAStageFollowsTheStageBlocksGate) {
    for (bool sounding : {false, true}) {
        auto e = makeEngine();
        e->apply(addBlock(1, BlockType::SourceStage));
        blockOf(*e, 1).sounding = sounding ? 1 : 0;
        auto inner = makeStageEngine(*e);
        inner->running = !sounding;
        ASSERT_TRUE(e->attachStage(1, inner.get()));
        EXPECT_EQ(inner->running, sounding);
    }
}

TEST(Reset, Id0ClearsEveryWorldsParticles) {
    WithStage w;
    w.main->particleCount = 5;
    w.inner->particleCount = 6;
    w.main->apply(resetLogic(0));
    EXPECT_EQ(w.main->particleCount, 0);
    EXPECT_EQ(w.inner->particleCount, 0);
}

TEST(Reset, ABlockRestartsItsLogic) {
    auto e = makeEngine();
    applyAll(*e, {addBlock(1, BlockType::PowerCounter), addBlock(2, BlockType::PowerChance, 50, 0)});
    for (uint32_t id : {1u, 2u}) {
        blockOf(*e, id).counterStep = 5;
        blockOf(*e, id).logicState = 1;
    }
    e->particleCount = 3;
    const uint64_t before = worldHash(*e);
    // Id 9 names no block, so the world hash must not change.
    e->apply(resetLogic(9)); // missing
    EXPECT_EQ(worldHash(*e), before);
    // Only block 1 restarts, block 2 keeps its step, and the particles stay.
    e->apply(resetLogic(1));
    EXPECT_EQ(blockOf(*e, 1).counterStep, 0);
    EXPECT_EQ(blockOf(*e, 1).logicState, 0);
    EXPECT_EQ(blockOf(*e, 2).counterStep, 5);
    EXPECT_EQ(e->particleCount, 3);
}

// The filter at (1,0) is added before the reverb at (0,1), so its link is older and it is walked
// first.
TEST(Relink, RenewsALinkAndRebuildsTheChains) {
    auto e = makeEngine();
    applyAll(*e, {addBlock(1, BlockType::SourceTone), addBlock(2, BlockType::FxFilter, 1, 0),
                  addBlock(3, BlockType::FxReverb, 0, 1)});
    EXPECT_EQ(e->chains.order[1], e->slotOf(2));
    e->clearEvents();
    e->routingChanged = false;
    e->apply(relink(1, 2));
    EXPECT_GT(e->graph.ageOf(e->slotOf(1), e->slotOf(2)), e->graph.ageOf(e->slotOf(1), e->slotOf(3)));
    EXPECT_EQ(e->chains.order[1], e->slotOf(3)); // now the older link is walked first
    EXPECT_EQ(e->chains.order[2], e->slotOf(2));
    // A relink marks the routing changed but logs no Connect or Disconnect.
    EXPECT_TRUE(e->routingChanged);
    EXPECT_EQ(e->eventCount, 0);
}

TEST(Relink, NamesNoBlockWithAValueThatIsNoId) {
    auto e = makeEngine();
    applyAll(*e, {addBlock(1, BlockType::SourceTone), addBlock(2, BlockType::FxFilter, 1, 0),
                  addBlock(3, BlockType::FxFilter, 40, 0)});
    e->routingChanged = false;
    const uint64_t before = worldHash(*e);
    // Every value here fails to name a linked block. Wrapping 4294967298 modulo 2^32 would give 2,
    // a linked id, yet nothing may change; 0.9 cuts to 0, block 3 is 40 away and unlinked, and 7
    // is no block.
    for (double v : {kNaN, kInf, -kInf, -2.0, 4294967298.0, 4294967296.0, 0.0, 0.9, 3.0, 7.0}) {
        Command c = relink(1, 0);
        c.value = v;
        e->apply(c);
        EXPECT_EQ(worldHash(*e), before) << v;
    }
    // The only link made so far is 1–2, so the counter stays at 1.
    EXPECT_EQ(e->graph.ageCounter, 1u);
    // A fraction is cut to the id below it.
    Command c = relink(1, 0);
    c.value = 2.75;
    e->apply(c);
    // 2.75 cuts to id 2 and renews the 1–2 link, so the counter goes to 2.
    EXPECT_EQ(e->graph.ageCounter, 2u);
}
