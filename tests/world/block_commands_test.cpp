/*
 * Tests how the engine applies block commands built by the support helpers: adding, removing and
 * moving blocks, setting params and pressing. Blocks sit in a fixed table of slots, with a
 * separate active list. The tests check slot indices, the active order, serial numbers, the
 * connect, disconnect and gate events logged, chain counts and the link graph's ages. Comparing
 * worldHash before and after shows that a refused command changes nothing. The SetParam tests
 * cover per-type param counts, modulated base values, the laser's rotation base, the sample
 * reverse flag and a stage block's particle setting.
 */
#include "quillorn/engine.h"

#include "support/engine_support.h"

#include <gtest/gtest.h>

#include <vector>

using namespace quillorn;
using gen::BlockType;
using quillorn::test::addBlock;
using quillorn::test::applyAll;
using quillorn::test::blockOf;
using quillorn::test::makeEngine;
using quillorn::test::makeStageEngine;
using quillorn::test::moveBlock;
using quillorn::test::press;
using quillorn::test::removeBlock;
using quillorn::test::setParam;
using quillorn::test::worldHash;

// The first block takes slot 0 and serial 1, with createdAt 600 after three ticks. Params are
// filled from the catalogue defaults for fx.filter, zeros past the type's own. The laser starts
// with a base angle of -90.
TEST(AddBlock, FillsTheLowestFreeSlotFromTheCatalogue) {
    auto e = makeEngine();
    quillorn::test::runTicks(*e, 3);
    applyAll(*e, {addBlock(40, BlockType::FxFilter, 1.5, -2.5), addBlock(41, BlockType::PowerLaser, 50, 0)});
    const Block& f = blockOf(*e, 40);
    EXPECT_EQ(e->slotOf(40), 0);
    EXPECT_TRUE(f.inUse);
    EXPECT_EQ(f.type, BlockType::FxFilter);
    EXPECT_EQ(f.x, 1.5);
    EXPECT_EQ(f.y, -2.5);
    EXPECT_EQ(f.serial, 1u);
    EXPECT_EQ(f.createdAt, 600);
    EXPECT_TRUE(f.configured);
    EXPECT_EQ(f.changedParam, 255);
    const std::vector<double> want = {440, 0, 0, 1, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0};
    EXPECT_EQ(std::vector<double>(f.params.begin(), f.params.end()), want);

    const Block& laser = blockOf(*e, 41);
    EXPECT_EQ(laser.serial, 2u);
    EXPECT_EQ(laser.baseAngle, -90.0);
    EXPECT_EQ(e->nextSerial, 3u);
}

// Id 0, an id in use, and type values 47 and up are refused, leaving the hash and the serial
// counter unchanged. Ids 2 to 512 then fill the table to 512 blocks, and id 513 finds no slot.
TEST(AddBlock, RefusesId0TakenIdsUnknownTypesAndAFullTable) {
    auto e = makeEngine();
    e->apply(addBlock(1, BlockType::SourceTone));
    const uint64_t before = worldHash(*e);
    e->apply(addBlock(0, BlockType::FxReverb, 10, 0));
    e->apply(addBlock(1, BlockType::FxReverb, 10, 0));
    for (int type : {47, 48, 1000, 65535}) e->apply(addBlock(2, static_cast<BlockType>(type), 10, 0));
    EXPECT_EQ(worldHash(*e), before);
    EXPECT_EQ(blockOf(*e, 1).type, BlockType::SourceTone);
    EXPECT_EQ(e->nextSerial, 2u);

    for (uint32_t id = 2; id <= 512; ++id) e->apply(addBlock(id, BlockType::PowerVoid, id * 10.0, 0));
    EXPECT_EQ(e->activeCount, 512);
    e->apply(addBlock(513, BlockType::PowerVoid));
    EXPECT_EQ(e->slotOf(513), -1);
    EXPECT_EQ(e->activeCount, 512);
}

// New ids take the lowest free slot first (7 gets slot 1, 8 gets slot 3) but are appended to the
// active list. The survivors keep their order, which gives 0,2,4,5,1,3.
TEST(AddBlock, ReusesTheLowestFreeSlotButJoinsTheEndOfTheActiveList) {
    auto e = makeEngine();
    for (uint32_t id = 1; id <= 6; ++id) e->apply(addBlock(id, BlockType::FxVolume, id * 10.0, 0));
    e->apply(removeBlock(4)); // slot 3
    e->apply(removeBlock(2)); // slot 1
    EXPECT_EQ(e->activeCount, 4);
    e->apply(addBlock(7, BlockType::FxVolume));
    e->apply(addBlock(8, BlockType::FxVolume));
    EXPECT_EQ(e->slotOf(7), 1);
    EXPECT_EQ(e->slotOf(8), 3);
    const std::vector<uint16_t> order(e->active.begin(), e->active.begin() + e->activeCount);
    EXPECT_EQ(order, (std::vector<uint16_t>{0, 2, 4, 5, 1, 3}));
}

// Block 4 sits at x 30, beyond link range, so removing it logs nothing. Block 1, with voice 5 on,
// logs a GateOff first and then a Disconnect naming linked block 2.
TEST(RemoveBlock, LogsGateOffOnlyWithAVoiceOnThenItsDisconnects) {
    auto e = makeEngine();
    applyAll(*e, {addBlock(1, BlockType::SourceTone), addBlock(2, BlockType::FxFilter, 1, 0),
                  addBlock(3, BlockType::SourceTone, 2, 0), addBlock(4, BlockType::SourceTone, 30, 0)});
    e->clearEvents();
    e->apply(removeBlock(4)); // every voice off, no links
    EXPECT_EQ(e->eventCount, 0);

    blockOf(*e, 1).voices[5].on = 1;
    e->apply(removeBlock(1));
    ASSERT_EQ(e->eventCount, 2);
    EXPECT_EQ(e->events[0].type, Event::Type::GateOff);
    EXPECT_EQ(e->events[0].block, 1u);
    EXPECT_EQ(e->events[0].other, 0u);
    EXPECT_EQ(e->events[1].type, Event::Type::Disconnect);
    EXPECT_EQ(e->events[1].block, 1u);
    EXPECT_EQ(e->events[1].other, 2u);
    EXPECT_EQ(e->slotOf(1), -1);
    // The freed slot is reset to a default block, so its id reads 0.
    EXPECT_FALSE(e->blocks[0].inUse);
    EXPECT_EQ(e->blocks[0].id, 0u); // back to a default block

    e->apply(removeBlock(99)); // missing: nothing
    EXPECT_EQ(e->eventCount, 2);
}

// lit is a per-slot bitset on the laser. Removal clears only the removed block's bit, so bit 7
// stays set.
TEST(RemoveBlock, ClearsItsSlotFromEveryBeam) {
    auto e = makeEngine();
    applyAll(*e, {addBlock(1, BlockType::PowerLaser), addBlock(2, BlockType::SourceTone, 100, 0)});
    const int slot = e->slotOf(2);
    blockOf(*e, 1).lit.set(slot);
    blockOf(*e, 1).lit.set(7);
    e->apply(removeBlock(2));
    EXPECT_FALSE(blockOf(*e, 1).lit[slot]);
    EXPECT_TRUE(blockOf(*e, 1).lit[7]);
}

// Links hold within a distance of 6. From (3,0) to (0,4) is distance 5: the link keeps its age,
// logs nothing and leaves routingChanged false. (0,7) is distance 7, so the link drops and the
// blocks form two chains. (6,0) is distance 6, which reconnects with a new age of 2.
TEST(MoveBlock, MovesAndRelinksOnlyWhenTheLinksChange) {
    auto e = makeEngine();
    applyAll(*e, {addBlock(1, BlockType::SourceTone), addBlock(2, BlockType::FxFilter, 3, 0)});
    e->clearEvents();
    e->routingChanged = false;
    e->apply(moveBlock(2, 0, 4)); // still within 6 of the source
    EXPECT_EQ(blockOf(*e, 2).x, 0.0);
    EXPECT_EQ(blockOf(*e, 2).y, 4.0);
    EXPECT_EQ(e->eventCount, 0);
    EXPECT_FALSE(e->routingChanged);
    EXPECT_EQ(e->graph.ageOf(0, 1), 1u); // the link keeps its age

    e->apply(moveBlock(2, 0, 7));
    ASSERT_EQ(e->eventCount, 1);
    EXPECT_EQ(e->events[0].type, Event::Type::Disconnect);
    EXPECT_EQ(e->events[0].block, 2u);
    EXPECT_EQ(e->events[0].other, 1u);
    EXPECT_TRUE(e->routingChanged);
    EXPECT_EQ(e->chains.chainCount, 2);

    e->apply(moveBlock(2, 6, 0));
    ASSERT_EQ(e->eventCount, 2);
    EXPECT_EQ(e->events[1].type, Event::Type::Connect);
    EXPECT_EQ(e->graph.ageOf(0, 1), 2u); // a new link, youngest

    e->apply(moveBlock(3, 1, 1)); // missing: nothing
    EXPECT_EQ(e->eventCount, 2);
}

// fx.filter has four params, so indices 4 and 200 are refused. power.void has none, so every index
// is refused, and so is a missing id. A valid set still leaves changedParam at 255.
TEST(SetParam, RefusesIndicesPastTheTypesTable) {
    auto e = makeEngine();
    applyAll(*e, {addBlock(1, BlockType::FxFilter), addBlock(2, BlockType::PowerVoid, 50, 0)});
    const uint64_t before = worldHash(*e);
    e->apply(setParam(1, 4, 5.0)); // fx.filter has 4
    e->apply(setParam(1, 200, 5.0));
    for (int p = 0; p < 16; ++p) e->apply(setParam(2, p, 5.0)); // power.void has none
    e->apply(setParam(3, 0, 5.0));                                // no such block
    EXPECT_EQ(worldHash(*e), before);
    EXPECT_EQ(blockOf(*e, 1).params[4], 0.0);

    e->apply(setParam(1, 3, 2.5));
    EXPECT_EQ(blockOf(*e, 1).params[3], 2.5);
    EXPECT_EQ(blockOf(*e, 1).changedParam, 255);
}

// Bit 2 of modulatedMask is set, so setting param 2 also writes baseValues[2]. Param 1 is not
// modulated: only params[1] changes, and its base stays 0.
TEST(SetParam, ModulatedParamsKeepTheSetValueAsTheirOwn) {
    auto e = makeEngine();
    e->apply(addBlock(1, BlockType::FxFilter));
    Block& b = blockOf(*e, 1);
    b.modulatedMask = 1u << 2;
    e->apply(setParam(1, 2, 3.0));
    e->apply(setParam(1, 1, 6.0));
    EXPECT_EQ(b.baseValues[2], 3.0);
    EXPECT_EQ(b.baseValues[1], 0.0);
    EXPECT_EQ(b.params[1], 6.0);
}

// Only param 0 of a laser moves baseAngle; param 1 leaves it at 45.
TEST(SetParam, LaserAngleMovesTheRotationBase) {
    auto e = makeEngine();
    e->apply(addBlock(1, BlockType::PowerLaser));
    e->apply(setParam(1, 0, 45.0));
    EXPECT_EQ(blockOf(*e, 1).baseAngle, 45.0);
    e->apply(setParam(1, 1, 300.0));
    EXPECT_EQ(blockOf(*e, 1).baseAngle, 45.0);
}

// Flipping `reverse` restarts the held voices from the start of the region; setting
// it to what it already is does not.
TEST(SetParam, ReverseRestartsHeldSampleVoicesOnlyWhenItFlips) {
    struct Case {
        double from, to;
        bool restarts;
    };
    // A flip means zero to nonzero or nonzero to zero, so 0 to 2 restarts and 3 to 2 does not. A
    // restart puts voice 0 at 0.25 s * 24000 = 6000 frames, playing, in stage 1.
    const Case cases[] = {{0, 0, false}, {0, 1, true}, {1, 1, false}, {1, 0, true}, {0, 2, true}, {3, 2, false}};
    std::vector<float> data(48000, 0.1f);
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.from << " -> " << c.to);
        auto e = makeEngine();
        e->apply(addBlock(1, BlockType::SourceSample));
        ASSERT_TRUE(e->attachSample(1, SampleBuffer{data.data(), nullptr, 48000, 24000}));
        e->apply(setParam(1, 2, c.from));
        e->apply(setParam(1, 3, 0.25)); // startPosition, s
        Block& b = blockOf(*e, 1);
        b.voices[0].on = 1;
        b.voices[0].samplePosition = 777;
        b.voices[0].samplePlaying = 0;
        b.voices[0].envelopeStage = 3;
        // Voice 1 is not held, so its position must stay at 555 in every case.
        b.voices[1].samplePosition = 555; // off: never restarted
        e->apply(setParam(1, 2, c.to));
        EXPECT_EQ(b.voices[0].samplePosition, c.restarts ? 0.25 * 24000 : 777);
        EXPECT_EQ(b.voices[0].samplePlaying, c.restarts ? 1 : 0);
        EXPECT_EQ(b.voices[0].envelopeStage, c.restarts ? 1 : 3);
        EXPECT_EQ(b.voices[1].samplePosition, 555);
    }
    // Without sample frames nothing restarts.
    auto e = makeEngine();
    e->apply(addBlock(1, BlockType::SourceRecorder));
    blockOf(*e, 1).voices[0].on = 1;
    e->apply(setParam(1, 2, 1));
    EXPECT_EQ(blockOf(*e, 1).voices[0].envelopeStage, 0);
}

// Param 1 keeps or drops the inner world's particles. Dropping first applies the inner engine's
// queued commands, which is why block 5 appears, and then clears the particles. This happens only
// while the stage block is not sounding.
TEST(SetParam, KeepParticlesActsAtOnceOnAStoppedStageWorld) {
    auto e = makeEngine();
    e->apply(addBlock(1, BlockType::SourceStage));
    auto inner = makeStageEngine(*e);
    ASSERT_TRUE(e->attachStage(1, inner.get()));
    EXPECT_FALSE(inner->running); // the stage block is not sounding

    inner->particleCount = 3;
    e->apply(setParam(1, 1, 1.0)); // keep them
    EXPECT_EQ(inner->particleCount, 3);
    // Its queued commands are applied first.
    ASSERT_TRUE(inner->push(addBlock(5, BlockType::SourceTone)));
    e->apply(setParam(1, 1, 0.0)); // drop them
    EXPECT_EQ(inner->particleCount, 0);
    EXPECT_NE(inner->slotOf(5), -1);

    // A sounding stage block leaves its running world alone.
    inner->particleCount = 4;
    blockOf(*e, 1).sounding = 1;
    e->apply(setParam(1, 1, 0.0));
    EXPECT_EQ(inner->particleCount, 4);
}

// Press sets pressHold on the noise source and the emitter, but not on a reverb or a toggle. A
// held source counts as powered, and releasing it clears the hold.
TEST(Press, HoldsAudioAndPowerSourcesOnly) {
    auto e = makeEngine();
    applyAll(*e, {addBlock(1, BlockType::SourceNoise), addBlock(2, BlockType::PowerEmitter, 50, 0),
                  addBlock(3, BlockType::FxReverb, 100, 0), addBlock(4, BlockType::PowerToggle, 150, 0)});
    for (uint32_t id = 1; id <= 4; ++id) e->apply(press(id, true));
    EXPECT_EQ(blockOf(*e, 1).pressHold, 1);
    EXPECT_EQ(blockOf(*e, 2).pressHold, 1);
    EXPECT_EQ(blockOf(*e, 3).pressHold, 0);
    EXPECT_EQ(blockOf(*e, 4).pressHold, 0);
    EXPECT_TRUE(Engine::isPowered(blockOf(*e, 1)));
    e->apply(press(1, false));
    EXPECT_EQ(blockOf(*e, 1).pressHold, 0);
}
