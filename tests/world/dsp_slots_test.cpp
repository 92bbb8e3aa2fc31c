/*
 * Tests for how blocks of pooled types claim DSP slots in their engine when they are added. Each
 * type takes the lowest free slot in order and gets -1 once its pool is full. The type's owner
 * list records the index of the block holding each slot. Delay-based units bind their lines into
 * their slot's pool memory, and a freed slot comes back cleared for its next owner. kLimits gives
 * each type's slot count in top-level and stage engines, and ownersOf picks the matching owner
 * list. Other tests cover stage slots, the seeding of noise voices and per-block generators, and
 * an add/remove cycle that must not allocate.
 */
#include "quillorn/engine.h"

#include "support/allocation_counter.h"
#include "support/engine_support.h"
#include "world/seeds.h"

#include <gtest/gtest.h>

#include <cstring>

using namespace quillorn;
using gen::BlockType;
using quillorn::test::addBlock;
using quillorn::test::applyAll;
using quillorn::test::blockOf;
using quillorn::test::countAllocations;
using quillorn::test::makeEngine;
using quillorn::test::makeStageEngine;
using quillorn::test::removeBlock;

namespace {

// Far enough apart that nothing links.
double spread(int i) { return 100.0 * i; }

// Slot capacity of one block type in each kind of engine.
struct Limit {
    BlockType type;
    int top;   // slots in a top-level engine
    int stage; // in a stage engine
};

// A stage engine gives SourceStage no slots, so every SourceStage block added there gets -1.
// PowerSoundLaser has 8 slots in both engine kinds.
const Limit kLimits[] = {
    {BlockType::FxReverb, 32, 8},       {BlockType::FxChorus, 32, 8},    {BlockType::FxStereoDelay, 16, 4},
    {BlockType::FxPitchShifter, 16, 4}, {BlockType::FxCompressor, 16, 4}, {BlockType::FxConvolver, 4, 1},
    {BlockType::PowerSoundLaser, 8, 8}, {BlockType::SourceStage, 8, 0},
};

// The pool owner list a type's slots are recorded in.
std::vector<int16_t> ownersOf(const Engine& e, BlockType type) {
    // Returns a copy of the list. Every type not named here, SourceStage in kLimits, falls to the
    // stage owner list.
    switch (type) {
    case BlockType::FxReverb: return e.reverbPool.owners;
    case BlockType::FxChorus: return e.chorusPool.owners;
    case BlockType::FxStereoDelay: return e.delayPool.owners;
    case BlockType::FxPitchShifter: return e.shifterPool.owners;
    case BlockType::FxCompressor: return e.compressorOwners;
    case BlockType::FxConvolver: return e.convolverOwners;
    case BlockType::PowerSoundLaser: return {e.listenOwners.begin(), e.listenOwners.end()};
    default: return {e.stageOwners.begin(), e.stageOwners.end()};
    }
}

} // namespace

// Ids keep rising across types, and spread(id) places each new block 100 units from the last, so
// no block links to another.
TEST(DspSlots, EachTypeTakesSlotsInOrderUntilItsPoolIsFull) {
    for (bool inStage : {false, true}) {
        auto top = makeEngine();
        auto stage = makeStageEngine(*top);
        Engine& e = inStage ? *stage : *top;
        uint32_t id = 1;
        for (const Limit& limit : kLimits) {
            SCOPED_TRACE(testing::Message() << gen::kBlocks[static_cast<int>(limit.type)].id
                                            << (inStage ? " in a stage" : ""));
            const int slots = inStage ? limit.stage : limit.top;
            // The loop runs to slots inclusive, so one block more than the pool holds is added and
            // must get -1.
            for (int i = 0; i <= slots; ++i) {
                const uint32_t blockId = id++;
                e.apply(addBlock(blockId, limit.type, spread(static_cast<int>(blockId)), 0));
                const Block& b = blockOf(e, blockId);
                EXPECT_EQ(b.dspSlot, i < slots ? i : -1) << "block " << i;
                // The owner entry holds the block's index in the engine (slotOf), not its id.
                if (i < slots) EXPECT_EQ(ownersOf(e, limit.type)[i], e.slotOf(blockId));
            }
        }
    }
}

// Block 2 is the second reverb, so it gets slot 1 and its eight lines point into slot 1 of the
// reverb pool. At 48000 each line is 2048 long with mask 2047.
TEST(DspSlots, PooledUnitsBindTheirLinesToTheirSlot) {
    auto e = makeEngine();
    applyAll(*e, {addBlock(1, BlockType::FxReverb, 0, 0), addBlock(2, BlockType::FxReverb, 100, 0),
                  addBlock(3, BlockType::FxStereoDelay, 200, 0), addBlock(4, BlockType::FxChorus, 300, 0),
                  addBlock(5, BlockType::FxPitchShifter, 400, 0)});
    const Block& reverb = blockOf(*e, 2);
    ASSERT_EQ(reverb.dspSlot, 1);
    for (int line = 0; line < 8; ++line) {
        EXPECT_EQ(reverb.reverb.lines[line].data, e->reverbPool.lineOf(1, line));
        EXPECT_EQ(reverb.reverb.lines[line].length, 2048u);
        EXPECT_EQ(reverb.reverb.lines[line].mask, 2047u);
        EXPECT_EQ(reverb.reverb.lines[line].position, 0u);
    }
    const Block& delay = blockOf(*e, 3);
    for (int line = 0; line < 3; ++line) EXPECT_EQ(delay.delay.lines[line].data, e->delayPool.lineOf(0, line));
    const Block& chorus = blockOf(*e, 4);
    for (int line = 0; line < 4; ++line) EXPECT_EQ(chorus.chorus.lines[line].data, e->chorusPool.lineOf(0, line));
    const Block& shifter = blockOf(*e, 5);
    for (int line = 0; line < 4; ++line) EXPECT_EQ(shifter.shifter.lines[line].data, e->shifterPool.lineOf(0, line));
}

// Slot 1 stays with block 2 while block 1's slot 0 is freed. Block 3 then takes that lowest free
// slot and must read only zeros, not the 0.5 left in it.
TEST(DspSlots, RemovingFreesTheSlotAndTheNextOwnerStartsZeroed) {
    auto e = makeEngine();
    applyAll(*e, {addBlock(1, BlockType::FxStereoDelay, 0, 0), addBlock(2, BlockType::FxStereoDelay, 100, 0)});
    // The first owner leaves its memory full of echoes.
    Block& first = blockOf(*e, 1);
    for (dsp::DelayLine& line : first.delay.lines) std::fill_n(line.data, line.length, 0.5f);
    e->apply(removeBlock(1));
    EXPECT_EQ(e->delayPool.owners[0], -1);
    EXPECT_EQ(e->delayPool.owners[1], e->slotOf(2));

    e->apply(addBlock(3, BlockType::FxStereoDelay, 200, 0));
    const Block& next = blockOf(*e, 3);
    EXPECT_EQ(next.dspSlot, 0);
    for (const dsp::DelayLine& line : next.delay.lines)
        for (uint64_t i = 0; i < line.length; ++i) ASSERT_EQ(line.data[i], 0.0f);
}

TEST(DspSlots, ReusedCompressorsAndConvolversStartAfresh) {
    auto e = makeEngine();
    applyAll(*e, {addBlock(1, BlockType::FxCompressor, 0, 0), addBlock(2, BlockType::FxConvolver, 100, 0)});
    // Leave state behind in both.
    dsp::MasterCompressor& c = e->compressors[0];
    float l = 1.0f, r = 1.0f;
    for (int i = 0; i < 1000; ++i) c.process(l, r);
    std::vector<float> L(4096, 0.25f), R(4096, -0.25f);
    e->convolvers[0].process(*e->defaultKernel, L.data(), R.data(), 4096, 0.0, 1.0);
    blockOf(*e, 2).ownKernel = true;

    // Order matters: compressor 3 reuses slot 0, convolver 4 reuses convolver slot 0, and
    // compressor 5 takes slot 1, which has never been used and serves as the reference.
    applyAll(*e, {removeBlock(1), removeBlock(2), addBlock(3, BlockType::FxCompressor, 0, 0),
                  addBlock(4, BlockType::FxConvolver, 100, 0), addBlock(5, BlockType::FxCompressor, 200, 0)});
    EXPECT_EQ(blockOf(*e, 3).dspSlot, 0);
    ASSERT_EQ(blockOf(*e, 5).dspSlot, 1);
    // The reused slot is what a never-used slot becomes for the same block.
    EXPECT_EQ(std::memcmp(&e->compressors[0], &e->compressors[1], sizeof(e->master)), 0) << "not back to rest";
    EXPECT_EQ(blockOf(*e, 4).dspSlot, 0);
    // ownKernel was set on block 2 and must not carry over to block 4 in the same slot.
    EXPECT_FALSE(blockOf(*e, 4).ownKernel);
    const dsp::Convolver& conv = e->convolvers[0];
    EXPECT_EQ(conv.blockPos, 0);
    EXPECT_EQ(conv.tailPos, 0);
    for (const auto& ch : conv.channel)
        for (float v : ch.midIn) ASSERT_EQ(v, 0.0f);
}

// 16 compressors fill the pool, so block 17 has no slot, yet both blocks start their readout at
// -100 and 0.
TEST(DspSlots, CompressorLevelReadoutStartsAtMinus100WithOrWithoutASlot) {
    auto e = makeEngine();
    for (uint32_t id = 1; id <= 17; ++id) e->apply(addBlock(id, BlockType::FxCompressor, spread(id), 0));
    EXPECT_EQ(blockOf(*e, 1).dspSlot, 0);
    EXPECT_EQ(blockOf(*e, 17).dspSlot, -1);
    for (uint32_t id : {1u, 17u}) {
        EXPECT_EQ(blockOf(*e, id).readout[0], -100.0f);
        EXPECT_EQ(blockOf(*e, id).readout[1], 0.0f);
    }
}

TEST(DspSlots, StageSlotsStartUnboundAndAreClearedOnRemoval) {
    auto e = makeEngine();
    auto inner = makeStageEngine(*e);
    e->apply(addBlock(1, BlockType::SourceStage, 0, 0));
    ASSERT_EQ(blockOf(*e, 1).dspSlot, 0);
    EXPECT_EQ(e->stages[0], nullptr);
    ASSERT_TRUE(e->attachStage(1, inner.get()));
    // A nonzero note count stands in for state left behind in the slot; it must read 0 once the
    // slot is taken again.
    e->stageNoteCount[0] = 3;
    e->apply(removeBlock(1));
    EXPECT_EQ(e->stages[0], nullptr);
    EXPECT_EQ(e->stageOwners[0], -1);

    e->apply(addBlock(2, BlockType::SourceStage, 0, 0));
    EXPECT_EQ(blockOf(*e, 2).dspSlot, 0);
    // A new owner of the slot starts unbound even though a stage was attached to the slot before.
    EXPECT_EQ(e->stages[0], nullptr);
    EXPECT_EQ(e->stageNoteCount[0], 0);
}

TEST(DspSlots, NoiseVoicesAreSeededFromIdPatchSeedAndIndex) {
    const uint64_t patchSeed = 0x1234567890abcdefull;
    auto e = makeEngine(48000, patchSeed);
    e->apply(addBlock(77, BlockType::SourceNoise, 0, 0));
    const Block& b = blockOf(*e, 77);
    for (int v = 0; v < kVoicesPerBlock; ++v) {
        Pcg32 want;
        // Each voice seed combines the block id, the patch seed and the voice index, all with one
        // shared stream argument.
        want.seed(77 + patchSeed * 0x9e3779b97f4a7c15ull + static_cast<uint64_t>(v) * 0x1000193ull,
                  0x2545f4914f6cdd1dull);
        EXPECT_EQ(b.voices[v].noiseRng.state, want.state) << v;
        EXPECT_EQ(b.voices[v].noiseRng.inc, 0x4a8be9229ed9ba3bull) << v;
    }
    // A block's own stream depends on its id only.
    auto other = makeEngine(48000, 5);
    other->apply(addBlock(77, BlockType::SourceNoise, 0, 0));
    // An engine with a different patch seed gives the same block generator, because that generator
    // is seeded from the id alone.
    EXPECT_EQ(blockOf(*other, 77).rng.state, b.rng.state);
    Pcg32 own;
    own.seed(77 ^ 0x6a1a5eedull, 77);
    EXPECT_EQ(b.rng.state, own.state);
    EXPECT_EQ(b.rng.inc, 77u * 2 + 1);
}

TEST(DspSlots, AddingAndRemovingEveryTypeAllocatesNothing) {
    auto e = makeEngine();
    // Every block type is added far apart and then removed, twice, inside the counted region;
    // slots are claimed and freed without any allocation.
    const auto count = countAllocations([&] {
        for (int round = 0; round < 2; ++round) {
            for (uint32_t t = 0; t < gen::kBlockTypeCount; ++t)
                e->apply(addBlock(t + 1, static_cast<BlockType>(t), spread(static_cast<int>(t)), 0));
            for (uint32_t t = 0; t < gen::kBlockTypeCount; ++t) e->apply(removeBlock(t + 1));
        }
    });
    EXPECT_EQ(count, 0);
    EXPECT_EQ(e->activeCount, 0);
}
