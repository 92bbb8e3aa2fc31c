/*
 * Checks which block kinds link, how far a link reaches, how the connection graph stores and ages
 * links, and how chains are walked from those links. Each test builds an engine with makeEngine,
 * adds, moves, relinks or removes blocks through commands, then reads connected(), graph and
 * chains. Link age sets the depth-first order in which a chain lists its slots, so renewing or
 * removing a link changes that order and logs Connect or Disconnect events naming the changed
 * block.
 */
#include "quillorn/engine.h"

#include "support/engine_support.h"

#include <gtest/gtest.h>

#include <cmath>
#include <vector>

using namespace quillorn;
using gen::BlockType;
using quillorn::test::addBlock;
using quillorn::test::applyAll;
using quillorn::test::blockOf;
using quillorn::test::makeEngine;
using quillorn::test::moveBlock;
using quillorn::test::relink;
using quillorn::test::removeBlock;

namespace {

// One type of each kind.
constexpr BlockType kAudioSource = BlockType::SourceTone;
constexpr BlockType kPreEffect = BlockType::FxChord;
constexpr BlockType kPostEffect = BlockType::FxFilter;
constexpr BlockType kPowerSource = BlockType::PowerEmitter;
constexpr BlockType kPowerEffect = BlockType::PowerPower;
constexpr BlockType kLogic = BlockType::PowerToggle;
constexpr BlockType kVoid = BlockType::PowerVoid;
constexpr BlockType kController = BlockType::InputComputerKeyboard;
constexpr BlockType kGate = BlockType::PowerGate;
constexpr BlockType kPath = BlockType::PowerPrism;
constexpr BlockType kListener = BlockType::PowerSoundLaser;
constexpr BlockType kModulator = BlockType::FxLfo;

// Indexes the generated block table by the enum's integer value, so failure messages name both
// types.
const char* nameOf(BlockType t) { return gen::kBlocks[static_cast<int>(t)].id.data(); }

// Chains sit one after another in a single order array; a chain's slots are the chainLength
// entries starting at chainStart.
std::vector<uint16_t> chainSlots(const Engine& e, int chain) {
    const int start = e.chains.chainStart[chain];
    return {e.chains.order.begin() + start, e.chains.order.begin() + start + e.chains.chainLength[chain]};
}

} // namespace

// The two blocks sit at (0,0) and (3,4), which is 5 apart. Each case runs with the blocks added in
// both orders and is queried in both directions, so the rule must not depend on either.
TEST(LinkRule, WhichKindsLink) {
    struct Case {
        BlockType a, b;
        bool links;
    };
    const Case cases[] = {
        {kAudioSource, kPreEffect, true},    {kAudioSource, kPostEffect, true},  {kAudioSource, kPowerEffect, true},
        {kAudioSource, kLogic, true},        {kAudioSource, kController, true},  {kAudioSource, kListener, true},
        {kAudioSource, kModulator, true},    {kAudioSource, kAudioSource, false}, {kAudioSource, kPowerSource, false},
        {kAudioSource, kGate, false},        {kAudioSource, kVoid, false},        {kAudioSource, kPath, false},
        {kPowerSource, kPowerEffect, true},  {kPowerSource, kLogic, true},       {kPowerSource, kController, true},
        {kPowerSource, kPostEffect, false},  {kPowerSource, kPreEffect, false},  {kPowerSource, kListener, false},
        {kGate, kPowerEffect, true},         {kGate, kLogic, true},              {kGate, kPostEffect, false},
        {kGate, kController, false},         {kGate, kListener, false},          {kPostEffect, kPostEffect, false},
        {kPostEffect, kController, false},   {kLogic, kPowerEffect, false},      {kModulator, kModulator, true},
        {kModulator, kVoid, true},           {kModulator, kPath, true},          {kModulator, kPostEffect, true},
        {kVoid, kVoid, false},               {kPath, kPostEffect, false},        {kVoid, kPowerSource, false},
    };
    for (const Case& c : cases) {
        for (bool swapped : {false, true}) {
            auto e = makeEngine();
            applyAll(*e, {addBlock(1, swapped ? c.b : c.a, 0, 0), addBlock(2, swapped ? c.a : c.b, 3, 4)});
            EXPECT_EQ(e->connected(1, 2), c.links) << nameOf(c.a) << " / " << nameOf(c.b) << (swapped ? " (swapped)" : "");
            EXPECT_EQ(e->connected(2, 1), c.links);
        }
    }
}

// Block 2 is exactly 6 from the source and block 4 is 6 below it, and both link. Block 3 is the
// next double past 6 and does not link, so the reach test includes its edge.
TEST(LinkRule, TheCatchmentEdgeIsIncluded) {
    auto e = makeEngine();
    applyAll(*e, {addBlock(1, kAudioSource, 0, 0), addBlock(2, kPostEffect, 6, 0),
                  addBlock(3, kPostEffect, 0, std::nextafter(6.0, 7.0)), addBlock(4, kPostEffect, 0, -6)});
    EXPECT_TRUE(e->connected(1, 2));
    EXPECT_FALSE(e->connected(1, 3));
    EXPECT_TRUE(e->connected(1, 4));
    // A modulator reaches anything within its own catchment, however small the other's.
    applyAll(*e, {addBlock(5, kModulator, 100, 0), addBlock(6, kVoid, 106, 0), addBlock(7, kPowerSource, 100, 6.01)});
    EXPECT_TRUE(e->connected(5, 6));
    EXPECT_FALSE(e->connected(5, 7));
}

// Slots 0 and 1 hold the two added blocks and slot 2 was never filled. A block paired with itself
// is refused, and id 0 or a repeated id never reports a link.
TEST(LinkRule, ShouldConnectRefusesOneSlotAndFreeSlots) {
    auto e = makeEngine();
    applyAll(*e, {addBlock(1, kModulator), addBlock(2, kModulator)});
    EXPECT_FALSE(ConnectionGraph::shouldConnect(e->blocks[0], e->blocks[0]));
    EXPECT_TRUE(ConnectionGraph::shouldConnect(e->blocks[0], e->blocks[1]));
    EXPECT_FALSE(ConnectionGraph::shouldConnect(e->blocks[0], e->blocks[2]));
    EXPECT_EQ(e->connected(1, 1), false);
    EXPECT_EQ(e->connected(1, 0), false);
}

// Trace: link(3,1) takes age 1, stored at age[1][3]; link(2,5) takes 2; touch(1,3) renews the link
// to 3. The touches of an unlinked pair and of a slot with itself return false and leave
// ageCounter at 3. Unlinking zeroes the age, and clear() resets the counter.
TEST(ConnectionGraph, AgesGrowWithEveryNewOrRenewedLink) {
    ConnectionGraph g;
    g.link(3, 1, true);
    g.link(2, 5, true);
    EXPECT_EQ(g.ageOf(1, 3), 1u);
    EXPECT_EQ(g.age[1][3], 1u);
    EXPECT_EQ(g.age[3][1], 0u); // kept at [low][high]
    EXPECT_TRUE(g.linked(3, 1) && g.linked(1, 3));
    EXPECT_TRUE(g.touch(1, 3));
    EXPECT_EQ(g.ageOf(3, 1), 3u);
    EXPECT_FALSE(g.touch(1, 2));
    EXPECT_FALSE(g.touch(3, 3));
    EXPECT_EQ(g.ageCounter, 3u);
    g.link(1, 3, false);
    EXPECT_FALSE(g.linked(1, 3) || g.linked(3, 1));
    EXPECT_EQ(g.ageOf(1, 3), 0u);
    g.clear();
    EXPECT_FALSE(g.linked(2, 5));
    EXPECT_EQ(g.ageCounter, 0u);
}

// Eighty blocks of seven kinds go at Pcg32-drawn positions in a 30 by 30 square. Rebuilding from
// scratch must give exactly the link set that the incremental adds built.
TEST(ConnectionGraph, RebuildAllMatchesTheIncrementalLinksInPairOrder) {
    auto e = makeEngine();
    Pcg32 rng;
    const BlockType types[] = {kAudioSource, kPostEffect, kLogic, kModulator, kPowerSource, kGate, kController};
    for (uint32_t id = 1; id <= 80; ++id) {
        const double x = rng.nextDouble() * 30.0;
        const double y = rng.nextDouble() * 30.0;
        e->apply(addBlock(id, types[id % 7], x, y));
    }
    ConnectionGraph fresh;
    fresh.rebuildAll(e->blocks);
    for (int a = 0; a < 80; ++a)
        for (int b = 0; b < 80; ++b) ASSERT_EQ(fresh.linked(a, b), e->graph.linked(a, b)) << a << " " << b;
    // In rebuildAll the ages follow the pair order.
    uint32_t last = 0;
    // Ages must rise strictly over the pairs a < b in order, so rebuildAll numbers links in that
    // pair order.
    for (int a = 0; a < 80; ++a)
        for (int b = a + 1; b < 80; ++b)
            if (fresh.linked(a, b)) {
                EXPECT_GT(fresh.ageOf(a, b), last);
                last = fresh.ageOf(a, b);
            }
}

// Two sources sharing one effect: the first-added source, its effects oldest link
// first, and through the shared effect the second source and its own effects.
TEST(Chains, WalkDepthFirstAlongTheOldestLinks) {
    auto e = makeEngine();
    applyAll(*e, {addBlock(1, kAudioSource, 0, 0), addBlock(2, kPostEffect, 0, 3), addBlock(3, kPostEffect, 5, 0),
                  addBlock(4, kAudioSource, 10, 0), addBlock(5, kPostEffect, 10, 3), addBlock(6, kPowerSource, 50, 0),
                  addBlock(7, kController, 1, 1), addBlock(8, kVoid, 80, 0)});
    const auto slot = [&](uint32_t id) { return static_cast<uint16_t>(e->slotOf(id)); };
    // Blocks 1 to 5 form one linked group: effect 3 at (5,0) reaches source 4 at (10,0). The lone
    // power source 6 and void 8 each form a one-slot chain, while controller 7 links to 1 but
    // stays out of every chain.
    ASSERT_EQ(e->chains.chainCount, 3);
    EXPECT_EQ(chainSlots(*e, 0), (std::vector<uint16_t>{slot(1), slot(2), slot(3), slot(4), slot(5)}));
    EXPECT_EQ(chainSlots(*e, 1), (std::vector<uint16_t>{slot(6)}));
    EXPECT_EQ(chainSlots(*e, 2), (std::vector<uint16_t>{slot(8)}));
    for (uint32_t id : {1u, 2u, 3u, 4u, 5u}) EXPECT_EQ(e->chains.chainOf[slot(id)], 0);
    EXPECT_EQ(e->chains.chainOf[slot(7)], -1); // controllers never enter a chain
    EXPECT_TRUE(e->connected(7, 1));

    // Renewing the link to the first effect makes it the youngest: walked last.
    e->apply(relink(2, 1));
    // After the renewal, effect 3 is older than 2, so the walk goes through 3 into source 4 and
    // its effect 5 before it comes back to 2.
    EXPECT_EQ(chainSlots(*e, 0), (std::vector<uint16_t>{slot(1), slot(3), slot(4), slot(5), slot(2)}));

    // Removing the shared effect splits the chain.
    e->apply(removeBlock(3));
    // Four chains remain: {1,2}, {4,5}, and the single-slot chains of 6 and 8.
    ASSERT_EQ(e->chains.chainCount, 4);
    EXPECT_EQ(chainSlots(*e, 0), (std::vector<uint16_t>{slot(1), slot(2)}));
    EXPECT_EQ(chainSlots(*e, 1), (std::vector<uint16_t>{slot(4), slot(5)}));
}

// Block 3 is 30 from block 1, so neither direction of that relink names a link, and a block cannot
// relink itself. routingChanged is cleared first so that only these relinks could set it.
TEST(Chains, RelinkOfUnlinkedBlocksChangesNothing) {
    auto e = makeEngine();
    applyAll(*e, {addBlock(1, kAudioSource, 0, 0), addBlock(2, kPostEffect, 3, 0), addBlock(3, kPostEffect, 30, 0)});
    e->routingChanged = false;
    const uint64_t before = quillorn::test::worldHash(*e);
    const Chains chainsBefore = e->chains;
    e->apply(relink(1, 3));
    e->apply(relink(3, 1));
    e->apply(relink(1, 1));
    EXPECT_EQ(quillorn::test::worldHash(*e), before);
    EXPECT_EQ(e->chains.order, chainsBefore.order);
    EXPECT_FALSE(e->routingChanged);
}

// The sources are 8 apart and do not link. The effect at x 4 is 4 from each, so adding it logs two
// Connect events, each with block 3 and the other set to a source.
TEST(Topology, ConnectAndDisconnectEventsNameTheChangedBlock) {
    auto e = makeEngine();
    applyAll(*e, {addBlock(1, kAudioSource, 0, 0), addBlock(2, kAudioSource, 8, 0)});
    EXPECT_EQ(e->eventCount, 0);
    e->apply(addBlock(3, kPostEffect, 4, 0)); // between the two
    ASSERT_EQ(e->eventCount, 2);
    for (int i = 0; i < 2; ++i) {
        EXPECT_EQ(e->events[i].type, Event::Type::Connect);
        EXPECT_EQ(e->events[i].block, 3u);
        EXPECT_EQ(e->events[i].other, i + 1u); // in active-list order
    }
    e->clearEvents();
    e->apply(moveBlock(1, 0, 0)); // nowhere new
    EXPECT_EQ(e->eventCount, 0);
    // At x -3 the source is 7 from the effect, past the reach of 6, so one Disconnect is logged
    // that names the moved block first.
    e->apply(moveBlock(1, -3, 0)); // out of reach of the effect
    ASSERT_EQ(e->eventCount, 1);
    EXPECT_EQ(e->events[0].type, Event::Type::Disconnect);
    EXPECT_EQ(e->events[0].block, 1u);
    EXPECT_EQ(e->events[0].other, 3u);
    e->clearEvents();
    // Only source 2 was still linked, so removing the effect logs a single Disconnect.
    e->apply(removeBlock(3));
    ASSERT_EQ(e->eventCount, 1);
    EXPECT_EQ(e->events[0].type, Event::Type::Disconnect);
    EXPECT_EQ(e->events[0].block, 3u);
    EXPECT_EQ(e->events[0].other, 2u);
}
