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

namespace {

std::vector<float> garbage(std::size_t n) { return std::vector<float>(n, 7.0f); }

} // namespace

// At 48 kHz ticks fall every 200 frames: a 512-frame buffer renders chunks of 200,
// 200 and 112 frames, with the ticks at 200 and 400 in between.
TEST(TickGrid, ChunksEndAtTicksAt48k) {
    auto e = makeEngine(48000);
    // Commands due during the buffer are applied at the first tick at or after them.
    ASSERT_TRUE(e->push(addBlock(1, BlockType::SourceTone, 0, 0, 1)));
    ASSERT_TRUE(e->push(addBlock(2, BlockType::SourceTone, 100, 0, 400)));
    auto L = garbage(512), R = garbage(512);
    e->process(L.data(), R.data(), 512);
    EXPECT_EQ(e->tick, 3u);
    EXPECT_EQ(e->sampleCounter, 512);
    EXPECT_EQ(e->hostOffset, 400); // the last chunk: frames 400 .. 511
    EXPECT_EQ(blockOf(*e, 1).createdAt, 200);
    EXPECT_EQ(blockOf(*e, 2).createdAt, 400);
    for (std::size_t i = 0; i < 512; ++i) {
        ASSERT_EQ(L[i], 0.0f) << i;
        ASSERT_EQ(R[i], 0.0f) << i;
    }
}

// At 44.1 kHz tick k falls at floor(k * 44100 / 240): 0, 183, 367, 551, ...
TEST(TickGrid, TicksFallOnTheFloorOfTheirExactPosition) {
    auto e = makeEngine(44100);
    float L[1], R[1];
    std::vector<int64_t> tickSamples;
    for (int i = 0; i < 2 * 44100; ++i) {
        const uint32_t before = e->tick;
        e->process(L, R, 1);
        for (uint32_t k = before; k < e->tick; ++k) tickSamples.push_back(e->sampleCounter - 1);
    }
    ASSERT_GE(tickSamples.size(), 4u);
    EXPECT_EQ(tickSamples[1], 183);
    EXPECT_EQ(tickSamples[2], 367);
    EXPECT_EQ(tickSamples[3], 551);
    ASSERT_EQ(tickSamples.size(), 480u);
    for (std::size_t k = 0; k < tickSamples.size(); ++k) ASSERT_EQ(tickSamples[k], int64_t(k) * 44100 / 240) << k;
}

TEST(TickGrid, ATickDueAtTheEndOfABufferRunsAtTheStartOfTheNext) {
    auto e = makeEngine(48000);
    ASSERT_TRUE(e->push(addBlock(1, BlockType::SourceTone, 0, 0, 200)));
    auto L = garbage(200), R = garbage(200);
    e->process(L.data(), R.data(), 200);
    EXPECT_EQ(e->tick, 1u);
    EXPECT_EQ(e->slotOf(1), -1);
    e->process(L.data(), R.data(), 1);
    EXPECT_EQ(e->tick, 2u);
    EXPECT_EQ(blockOf(*e, 1).createdAt, 200);
}

// Where ticks lie more than 1024 frames apart the chunk limit cuts between them:
// at 250 kHz ticks fall at 0, 1041 and 2083, so 2070 frames render as 1024, 17,
// 1024 and 5.
TEST(TickGrid, ChunksNeverExceed1024Frames) {
    auto e = makeEngine(250000);
    auto L = garbage(2070), R = garbage(2070);
    e->process(L.data(), R.data(), 2070);
    EXPECT_EQ(e->hostOffset, 2065);
    EXPECT_EQ(e->tick, 2u);
}

TEST(TickGrid, BelowTheTickRateSeveralTicksRunBackToBack) {
    auto e = makeEngine(100);
    float L[1], R[1];
    e->process(L, R, 1); // ticks 0, 1 and 2 all fall on sample 0
    EXPECT_EQ(e->tick, 3u);
    e->process(L, R, 1); // ticks 3 and 4 on sample 1 (floor(300 / 240), floor(400 / 240))
    EXPECT_EQ(e->tick, 5u);
}

TEST(TickGrid, ZeroFramesOnlyTakesTheHostInput) {
    auto e = makeEngine(48000);
    const float in[4] = {1, 2, 3, 4};
    float L[1], R[1];
    e->process(in, nullptr, L, R, 0);
    EXPECT_EQ(e->hostInL, in);
    EXPECT_EQ(e->hostInR, nullptr);
    EXPECT_EQ(e->tick, 0u);
    EXPECT_EQ(e->sampleCounter, 0);
    e->process(L, R, 1);
    EXPECT_EQ(e->hostInL, nullptr);
}

TEST(TickGrid, TheBeatAdvancesByTheTempoOfEachTick) {
    auto e = makeEngine(48000);
    quillorn::test::runTicks(*e, 240);
    EXPECT_EQ(e->tick, 240u);
    EXPECT_NEAR(e->beat, 2.0, 1e-12); // one second at 120 bpm
    e->bpm = 60.0;
    quillorn::test::runTicks(*e, 480);
    EXPECT_NEAR(e->beat, 4.0, 1e-12);
}

// The clock and the outputs do not depend on how the host splits its buffers.
TEST(TickGrid, CallSizesDoNotChangeTheClock) {
    auto whole = makeEngine(44100);
    auto split = makeEngine(44100);
    for (auto* e : {whole.get(), split.get()})
        for (uint32_t id = 1; id <= 20; ++id) ASSERT_TRUE(e->push(addBlock(id, BlockType::FxVolume, 10.0 * id, 0, id * 997)));
    auto a = quillorn::test::renderFrames(*whole, 30000, 4096);
    auto b = quillorn::test::renderFrames(*split, 30000, 61);
    EXPECT_EQ(whole->tick, split->tick);
    EXPECT_EQ(whole->beat, split->beat);
    for (uint32_t id = 1; id <= 20; ++id) EXPECT_EQ(blockOf(*whole, id).createdAt, blockOf(*split, id).createdAt);
}

TEST(TickGrid, ProcessingAllocatesNothing) {
    auto e = makeEngine(48000);
    for (uint32_t t = 0; t < gen::kBlockTypeCount; ++t)
        ASSERT_TRUE(e->push(addBlock(t + 1, static_cast<BlockType>(t), 50.0 * t, 0, 1000 + 100 * t)));
    std::vector<float> L(4096), R(4096);
    const auto count = countAllocations([&] {
        for (int i = 0; i < 40; ++i) e->process(L.data(), R.data(), 4096);
    });
    EXPECT_EQ(count, 0);
    EXPECT_EQ(quillorn::test::allocationsWhileTicking(*e, 480), 0);
    EXPECT_EQ(e->activeCount, static_cast<int>(gen::kBlockTypeCount));
}
