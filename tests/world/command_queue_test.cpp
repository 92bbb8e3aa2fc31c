/*
 * Tests for the engine's command ring, which holds 1024 waiting commands. push adds a command at
 * writeIndex and refuses it when the ring is full. applyDueCommands takes commands off at
 * readIndex in push order and stops at the first one that is not yet due. Both counters keep
 * rising past the ring size rather than resetting. Command kinds the engine does not know are
 * taken off the queue without changing the world. Neither path, through the queue or through apply
 * directly, allocates memory.
 */
#include "quillorn/engine.h"

#include "support/allocation_counter.h"
#include "support/engine_support.h"

#include <gtest/gtest.h>

#include <vector>

using namespace quillorn;
using gen::BlockType;
using quillorn::test::addBlock;
using quillorn::test::blockOf;
using quillorn::test::countAllocations;
using quillorn::test::makeEngine;
using quillorn::test::setParam;

// One addBlock plus 1023 setParams fill all 1024 slots while readIndex is still 0, so the 1025th
// push is refused and writeIndex stays at 1024.
TEST(CommandQueue, DropsThe1025thPushAndAppliesTheRestInOrder) {
    auto e = makeEngine();
    ASSERT_TRUE(e->push(addBlock(1, BlockType::FxVolume)));
    for (int i = 1; i < 1024; ++i) ASSERT_TRUE(e->push(setParam(1, 0, i))) << i;
    EXPECT_FALSE(e->push(setParam(1, 0, -1.0)));
    EXPECT_EQ(e->writeIndex.load(), 1024u);

    // Applied one by one in queue order: the last value set is the last pushed.
    e->applyDueCommands();
    // Every pushed command was consumed. The value is 1023, the last accepted push, so the refused
    // -1.0 never reached the block.
    EXPECT_EQ(e->readIndex.load(), 1024u);
    EXPECT_EQ(blockOf(*e, 1).params[0], 1023.0);
    // Freed slots take new commands.
    EXPECT_TRUE(e->push(setParam(1, 0, 5.0)));
    e->applyDueCommands();
    EXPECT_EQ(blockOf(*e, 1).params[0], 5.0);
}

TEST(CommandQueue, ACommandNotYetDueHoldsBackTheOnesBehindIt) {
    auto e = makeEngine(48000);
    // The trailing argument is the due sample: block 1 waits until sample 1000, and block 2 (-1)
    // is due at once.
    ASSERT_TRUE(e->push(addBlock(1, BlockType::FxVolume, 0, 0, 1000)));
    ASSERT_TRUE(e->push(addBlock(2, BlockType::FxVolume, 100, 0, -1)));
    quillorn::test::runTicks(*e, 5); // ticks at 0 .. 800
    EXPECT_EQ(e->slotOf(1), -1);
    // Block 2 is already due, but it sits behind block 1 and waits with it.
    EXPECT_EQ(e->slotOf(2), -1) << "applied ahead of an earlier command";
    quillorn::test::runTicks(*e, 1); // the tick at 1000
    EXPECT_EQ(blockOf(*e, 1).createdAt, 1000);
    // Both blocks take the sample at which they were applied, so block 2 also records 1000 and not
    // its push time.
    EXPECT_EQ(blockOf(*e, 2).createdAt, 1000);
    // The active list order follows the order in which the commands were applied.
    EXPECT_EQ(e->active[0], e->slotOf(1));
    EXPECT_EQ(e->active[1], e->slotOf(2));
}

TEST(CommandQueue, WrapsAroundTheRingManyTimes) {
    auto e = makeEngine();
    ASSERT_TRUE(e->push(addBlock(1, BlockType::FxVolume)));
    e->applyDueCommands();
    // Each round pushes 700 commands, fewer than the 1024 capacity, and drains them before the
    // next round, so no push is refused. Across 7000 pushes the ring wraps more than six times.
    const auto count = countAllocations([&] {
        for (int round = 0; round < 10; ++round) {
            for (int i = 0; i < 700; ++i) ASSERT_TRUE(e->push(setParam(1, 0, round * 1000 + i)));
            e->applyDueCommands();
            ASSERT_EQ(blockOf(*e, 1).params[0], round * 1000 + 699);
        }
    });
    EXPECT_EQ(count, 0);
    // The counter counts every command ever consumed, 1 + 10 × 700 = 7001, and is not reduced
    // modulo the ring size.
    EXPECT_EQ(e->readIndex.load(), 7001u);
}

TEST(CommandQueue, UnknownKindsChangeNothing) {
    auto e = makeEngine();
    quillorn::test::applyAll(*e, {addBlock(1, BlockType::SourceTone), addBlock(2, BlockType::FxFilter, 2, 0)});
    const uint64_t before = quillorn::test::worldHash(*e);
    std::vector<Command> unknown;
    for (int kind : {13, 14, 100, 255}) {
        Command c = addBlock(3, BlockType::FxFilter, 1, 0);
        // 13, 14, 100 and 255 are cast into Command::Type, so they are not kinds the engine knows.
        c.type = static_cast<Command::Type>(kind);
        c.id = 1;
        unknown.push_back(c);
    }
    for (const Command& c : unknown) e->apply(c);
    EXPECT_EQ(quillorn::test::worldHash(*e), before);
    // Through the queue they are taken off it, and change nothing else.
    for (const Command& c : unknown) ASSERT_TRUE(e->push(c));
    e->applyDueCommands();
    // All four unknown commands were consumed; none was left in the ring.
    EXPECT_EQ(e->readIndex.load(), unknown.size());
    e->readIndex.store(0);
    e->writeIndex.store(0);
    EXPECT_EQ(quillorn::test::worldHash(*e), before);
}

// Every kind of command, in a crowded world where every add, move and removal
// changes links, through the queue and at once: nothing allocates.
TEST(CommandQueue, ApplyingEveryKindAllocatesNothing) {
    auto e = makeEngine();
    auto inner = quillorn::test::makeStageEngine(*e);
    // gen::kBlockTypeCount is the number of block types; block t gets id t + 1.
    const uint32_t types = static_cast<uint32_t>(gen::kBlockTypeCount);
    const auto count = countAllocations([&] {
        for (int round = 0; round < 3; ++round) {
            for (uint32_t t = 0; t < types; ++t)
                ASSERT_TRUE(e->push(addBlock(t + 1, static_cast<BlockType>(t), (t % 7) * 1.5, (t / 7) * 1.5)));
            e->applyDueCommands();
            // The stage is attached only in round 0; in later rounds the SourceStage slot stays
            // unbound.
            if (round == 0) ASSERT_TRUE(e->attachStage(8, inner.get())); // source.stage has id 8
            for (uint32_t t = 0; t < types; ++t) {
                e->apply(quillorn::test::moveBlock(t + 1, (t % 5) * 2.0, (t / 5) * 2.0));
                // (t * 7) % types + 1 relinks each block to another existing id.
                e->apply(quillorn::test::relink(t + 1, (t * 7) % types + 1));
                for (int p = 0; p < 16; ++p) e->apply(setParam(t + 1, p, p * 0.5));
                e->apply(quillorn::test::press(t + 1, true));
            }
            quillorn::test::applyAll(*e, {quillorn::test::tempo(133, 2.0, true), quillorn::test::setMaster(0.7),
                                          quillorn::test::worldPower(false), quillorn::test::worldPower(true),
                                          quillorn::test::resetLogic(0), quillorn::test::resetLogic(5),
                                          quillorn::test::noteOn(0, BlockType::InputComputerKeyboard, 60),
                                          quillorn::test::noteOff(0, BlockType::InputComputerKeyboard, 60)});
            // Removals go through the queue, so both paths are covered within one counted run.
            for (uint32_t t = 0; t < types; ++t) ASSERT_TRUE(e->push(quillorn::test::removeBlock(t + 1)));
            e->applyDueCommands();
            e->clearEvents();
        }
    });
    EXPECT_EQ(count, 0);
    EXPECT_EQ(e->activeCount, 0);
    // Removing the SourceStage block also cleared the stage pointer that was attached in round 0.
    EXPECT_EQ(e->stages[0], nullptr);
}
