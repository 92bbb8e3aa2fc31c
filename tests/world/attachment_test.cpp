/*
 * Tests the engine's two attach calls. attachSample points a sample, recorder, granular or
 * convolver block at audio frames held by the caller. attachStage binds a nested stage engine to a
 * stage block's slot. Each test builds a fresh engine with the support helpers, adds blocks by id
 * through addBlock commands, calls the attach method, and then reads the block's params, voices,
 * grains, or the engine's kernels and stages arrays directly. The sample tests cover how the
 * region and loop params are seeded or kept, held-voice restarts, detaching with zero frames, mono
 * data and bad rates. The stage tests cover copying the clock and the cases that are refused.
 */
#include "quillorn/engine.h"

#include "support/engine_support.h"

#include <gtest/gtest.h>

#include <limits>
#include <vector>

using namespace quillorn;
using gen::BlockType;
using quillorn::test::addBlock;
using quillorn::test::applyAll;
using quillorn::test::blockOf;
using quillorn::test::makeEngine;
using quillorn::test::makeStageEngine;

namespace {

// Param indices of a sample block's region and loop.
constexpr int kStart = 3, kEnd = 4, kLoopStart = 6, kLoopEnd = 7;
constexpr int kRegion = 3; // source.granular

// Constant test audio: 0.25 on the left and -0.25 on the right. view wraps the vectors' pointers
// in a SampleBuffer; mono passes a null right pointer.
struct Data {
    std::vector<float> left, right;
    explicit Data(uint32_t frames) : left(frames, 0.25f), right(frames, -0.25f) {}
    SampleBuffer view(double rate, bool mono = false) const {
        return SampleBuffer{left.data(), mono ? nullptr : right.data(), static_cast<uint32_t>(left.size()), rate};
    }
};

} // namespace

// The block stores the caller's pointers, not copies. A 3 s buffer seeds start 0 and end 3 s, with
// the loop running from the midpoint, 1.5 s, to the end.
TEST(AttachSample, AFreshSampleSetsTheRegionAndLoop) {
    for (BlockType type : {BlockType::SourceSample, BlockType::SourceSampleGen, BlockType::SourceRecorder}) {
        SCOPED_TRACE(gen::kBlocks[static_cast<int>(type)].id);
        auto e = makeEngine();
        e->apply(addBlock(5, type));
        const Data data(3 * 44100); // 3 s at 44.1 kHz
        ASSERT_TRUE(e->attachSample(5, data.view(44100)));
        const Block& b = blockOf(*e, 5);
        EXPECT_EQ(b.sample.left, data.left.data());
        EXPECT_EQ(b.sample.right, data.right.data());
        EXPECT_EQ(b.sample.frames, 3u * 44100);
        EXPECT_EQ(b.sample.sampleRate, 44100.0);
        EXPECT_EQ(b.params[kStart], 0.0);
        EXPECT_EQ(b.params[kEnd], 3.0);
        EXPECT_EQ(b.params[kLoopStart], 1.5);
        EXPECT_EQ(b.params[kLoopEnd], 3.0);
        EXPECT_TRUE(b.configured);
    }
}

// With an end already set, attaching 3 s of data leaves all four region params as they were, even
// though they cover only the first second.
TEST(AttachSample, AnEndAlreadySetKeepsTheRegion) {
    auto e = makeEngine();
    e->apply(addBlock(5, BlockType::SourceSample));
    Block& b = blockOf(*e, 5);
    b.params[kStart] = 0.5;
    b.params[kEnd] = 1.0;
    b.params[kLoopStart] = 0.6;
    b.params[kLoopEnd] = 0.9;
    const Data data(48000 * 3);
    ASSERT_TRUE(e->attachSample(5, data.view(48000)));
    EXPECT_EQ(b.params[kStart], 0.5);
    EXPECT_EQ(b.params[kEnd], 1.0);
    EXPECT_EQ(b.params[kLoopStart], 0.6);
    EXPECT_EQ(b.params[kLoopEnd], 0.9);
}

// Only voices with on set (0 and 3) count as held. They jump to the region start in frames: 0.25 s
// * 24000 = 6000 when the region was set, else 0. They then play and enter envelope stage 1.
TEST(AttachSample, HeldVoicesRestartFromTheRegionStart) {
    // Whether the region was set just now or already, the held voices restart.
    for (bool regionSet : {false, true}) {
        SCOPED_TRACE(regionSet ? "region already set" : "fresh region");
        auto e = makeEngine();
        e->apply(addBlock(5, BlockType::SourceSample));
        Block& b = blockOf(*e, 5);
        if (regionSet) {
            b.params[kStart] = 0.25;
            b.params[kEnd] = 2.0;
        }
        b.voices[0].on = 1;
        b.voices[0].samplePosition = 999.0;
        b.voices[0].samplePlaying = 1;
        b.voices[3].on = 1;
        b.voices[1].samplePlaying = 1; // released, still reading its tail
        b.voices[1].samplePosition = 123.0;
        const Data data(24000 * 4);
        ASSERT_TRUE(e->attachSample(5, data.view(24000)));
        for (int v : {0, 3}) {
            EXPECT_EQ(b.voices[v].samplePosition, (regionSet ? 0.25 : 0.0) * 24000) << v;
            EXPECT_EQ(b.voices[v].samplePlaying, 1) << v;
            EXPECT_EQ(b.voices[v].envelopeStage, 1) << v;
        }
        EXPECT_EQ(b.voices[1].samplePlaying, 0); // stops reading, not restarted
        EXPECT_EQ(b.voices[1].samplePosition, 123.0);
        EXPECT_EQ(b.voices[1].envelopeStage, 0);
    }
}

// Zero frames clears the pointers and frame count but keeps the region from the first attach: end
// 1 s, loop start 0.5 s. The held voice stops reading and is put in envelope stage 1.
TEST(AttachSample, ZeroFramesDetachesAndKeepsTheRegion) {
    auto e = makeEngine();
    e->apply(addBlock(5, BlockType::SourceSample));
    const Data data(48000);
    ASSERT_TRUE(e->attachSample(5, data.view(48000)));
    Block& b = blockOf(*e, 5);
    b.voices[2].on = 1;
    ASSERT_TRUE(e->attachSample(5, SampleBuffer{data.left.data(), data.right.data(), 0, 48000}));
    EXPECT_EQ(b.sample.left, nullptr);
    EXPECT_EQ(b.sample.right, nullptr);
    EXPECT_EQ(b.sample.frames, 0u);
    EXPECT_EQ(b.params[kEnd], 1.0);
    EXPECT_EQ(b.params[kLoopStart], 0.5);
    EXPECT_EQ(b.voices[2].samplePlaying, 0);
    EXPECT_EQ(b.voices[2].envelopeStage, 1);
}

// Rates that are zero, negative, NaN or infinite fall back to the engine's 32 kHz, so 16000 frames
// give an end of 0.5 s. Mono data sets the right pointer to the left data.
TEST(AttachSample, MonoDataFeedsBothSidesAndAMissingRateIsTheEngines) {
    const double noRates[] = {0.0, -44100.0, std::numeric_limits<double>::quiet_NaN(),
                              std::numeric_limits<double>::infinity()};
    for (double rate : noRates) {
        SCOPED_TRACE(rate);
        auto e = makeEngine(32000);
        e->apply(addBlock(5, BlockType::SourceRecorder));
        const Data data(16000);
        ASSERT_TRUE(e->attachSample(5, data.view(rate, true)));
        const Block& b = blockOf(*e, 5);
        EXPECT_EQ(b.sample.right, data.left.data());
        EXPECT_EQ(b.sample.sampleRate, 32000.0);
        EXPECT_EQ(b.params[kEnd], 0.5);
    }
}

TEST(AttachSample, GranularTakesHalfTheSampleAsItsRegionWhenItHasNone) {
    auto e = makeEngine();
    applyAll(*e, {addBlock(1, BlockType::SourceGranular), addBlock(2, BlockType::SourceGranular, 100, 0)});
    blockOf(*e, 2).params[kRegion] = 0.75;
    Block& fresh = blockOf(*e, 1);
    fresh.grains[4].active = 1;
    fresh.voices[0].samplePlaying = 1;
    const Data data(96000);
    ASSERT_TRUE(e->attachSample(1, data.view(48000)));
    ASSERT_TRUE(e->attachSample(2, data.view(48000)));
    EXPECT_EQ(fresh.params[kRegion], 1.0);
    EXPECT_EQ(blockOf(*e, 2).params[kRegion], 0.75);
    EXPECT_EQ(fresh.grains[4].active, 0);
    EXPECT_EQ(fresh.voices[0].samplePlaying, 0);
}

// Convolver 2's kernel is in kernels[1] and convolver 3's in kernels[2]. A 4800-frame impulse at
// 24 kHz becomes 9600 frames, twice as long, once resampled.
TEST(AttachSample, ConvolverBuildsItsOwnKernelWhenItHasASlot) {
    auto e = makeEngine();
    for (uint32_t id = 1; id <= 5; ++id) e->apply(addBlock(id, BlockType::FxConvolver, 100.0 * id, 0));
    const Data data(4800);
    ASSERT_TRUE(e->attachSample(2, data.view(48000)));
    EXPECT_TRUE(blockOf(*e, 2).ownKernel);
    EXPECT_EQ(e->kernels[1].length, 4800);
    // At another rate the impulse is resampled to the engine's.
    ASSERT_TRUE(e->attachSample(3, data.view(24000)));
    EXPECT_EQ(e->kernels[2].length, 9600);
    // No frames: back to the default room.
    ASSERT_TRUE(e->attachSample(2, SampleBuffer{data.left.data(), nullptr, 0, 48000}));
    EXPECT_FALSE(blockOf(*e, 2).ownKernel);
    // The fifth convolver has no slot.
    EXPECT_FALSE(e->attachSample(5, data.view(48000)));
    EXPECT_FALSE(blockOf(*e, 5).ownKernel);
}

// A tone block, id 0 and an id with no block all return false, and no sample is stored.
TEST(AttachSample, OtherBlocksAndMissingIdsTakeNoSample) {
    auto e = makeEngine();
    e->apply(addBlock(1, BlockType::SourceTone));
    const Data data(100);
    EXPECT_FALSE(e->attachSample(1, data.view(48000)));
    EXPECT_EQ(blockOf(*e, 1).sample.left, nullptr);
    EXPECT_FALSE(e->attachSample(0, data.view(48000)));
    EXPECT_FALSE(e->attachSample(2, data.view(48000)));
}

// Binding copies the host's sample counter, tick, sync points, tempo, beat and host-input flag
// into the inner engine. It records the inner engine in stages at the block's dspSlot. Binding
// nullptr clears that entry.
TEST(AttachStage, BindsCopiesTheClockAndUnbinds) {
    auto e = makeEngine();
    e->apply(addBlock(9, BlockType::SourceStage));
    quillorn::test::runTicks(*e, 10);
    e->bpm = 96.0;
    e->beat = 3.25;
    e->hostInputMode = false;
    auto inner = makeStageEngine(*e);
    inner->running = false;
    ASSERT_TRUE(e->attachStage(9, inner.get()));
    EXPECT_EQ(e->stage(9), inner.get());
    EXPECT_EQ(e->stages[blockOf(*e, 9).dspSlot], inner.get());
    EXPECT_EQ(inner->sampleCounter, e->sampleCounter);
    EXPECT_EQ(inner->tick, e->tick);
    EXPECT_EQ(inner->samplesAtSync, e->samplesAtSync);
    EXPECT_EQ(inner->tickAtSync, e->tickAtSync);
    EXPECT_EQ(inner->bpm, 96.0);
    EXPECT_EQ(inner->beat, 3.25);
    EXPECT_FALSE(inner->hostInputMode);

    ASSERT_TRUE(e->attachStage(9, nullptr));
    EXPECT_EQ(e->stage(9), nullptr);
    EXPECT_EQ(e->stages[0], nullptr);
}

TEST(AttachStage, RefusesWhatCannotHoldAStage) {
    auto e = makeEngine();
    auto inner = makeStageEngine(*e);
    auto otherTop = makeEngine();
    // Ids 1 to 9 are all stage blocks, yet id 9 is refused for want of a stage slot. Block 20 is a
    // tone block.
    for (uint32_t id = 1; id <= 9; ++id) e->apply(addBlock(id, BlockType::SourceStage, 100.0 * id, 0));
    e->apply(addBlock(20, BlockType::SourceTone, 5000, 0));
    inner->apply(addBlock(1, BlockType::SourceStage));
    auto innerInner = makeStageEngine(*e);

    struct Case {
        const char* what;
        Engine* host;
        uint32_t id;
        Engine* stage;
    };
    const Case cases[] = {
        {"id 0", e.get(), 0, inner.get()},
        {"missing block", e.get(), 42, inner.get()},
        {"not a stage block", e.get(), 20, inner.get()},
        {"stage block without a stage slot", e.get(), 9, inner.get()},
        {"an engine to itself", e.get(), 1, e.get()},
        {"a top-level engine as a stage", e.get(), 1, otherTop.get()},
        {"into a stage engine", inner.get(), 1, innerInner.get()},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        EXPECT_FALSE(c.host->attachStage(c.id, c.stage));
        // After each refusal, every stages entry of the host must still be null.
        for (const Engine* s : c.host->stages) EXPECT_EQ(s, nullptr);
    }
    // Unbinding is refused where binding is, except for the stage's kind.
    EXPECT_FALSE(inner->attachStage(1, nullptr));
    EXPECT_FALSE(e->attachStage(9, nullptr));
}

// slotOf gives -1 for id 0 and for absent ids, and the slot index once the block exists. stage()
// is null for a block holding no stage.
TEST(AttachStage, SlotOfAndStageOfId0AndMissingIds) {
    auto e = makeEngine();
    EXPECT_EQ(e->slotOf(0), -1);
    EXPECT_EQ(e->slotOf(1), -1);
    EXPECT_EQ(e->stage(0), nullptr);
    e->apply(addBlock(1, BlockType::SourceTone));
    EXPECT_EQ(e->slotOf(1), 0);
    EXPECT_EQ(e->stage(1), nullptr);
}
