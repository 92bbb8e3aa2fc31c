// Idle rendering: while the host does not call the audio callback, the editor's
// frame tick renders the time since the previous tick and publishes a snapshot,
// under the callback lock, with the processor's clock in the test's hands.
#include "plugin/support/processor_harness.h"
#include "support/patch_support.h"

#include <gtest/gtest.h>

#include <string>

namespace quillorn::test {
namespace {

using plugin::Snapshot;

// What happens at a moment of the test's clock: an idle tick, or an audio block.
struct Moment {
    double ms;
    bool audio;        // an audio block of 512 frames instead of an idle tick
    int64_t rendered;  // frames the idle tick renders (the block's are not counted)
    bool publishes;    // the tick publishes a snapshot
};

struct IdleCase {
    std::string name;
    double rate;
    std::vector<Moment> moments;
};

void PrintTo(const IdleCase& c, std::ostream* out) { *out << c.name; }

class IdleTable : public testing::TestWithParam<IdleCase> {};

TEST_P(IdleTable, TicksRenderTheTimeSinceThePreviousTick) {
    auto processor = makeProcessor();
    restore(*processor, fixtureJson("plugin/processor/patches/world.json"));
    processor->prepareToPlay(GetParam().rate, 512);
    double now = 0.0;
    processor->nowMs = [&now] { return now; };

    int step = 0;
    for (const Moment& m : GetParam().moments) {
        now = m.ms;
        const int64_t before = processor->mainEngine()->sampleCounter;
        const uint64_t seq = processor->snapshotSeq;
        if (m.audio) {
            renderBlocks(*processor, 1, 512);
            ++step;
            continue;
        }
        processor->idleTick();
        EXPECT_EQ(processor->mainEngine()->sampleCounter - before, m.rendered) << "step " << step;
        EXPECT_EQ(processor->snapshotSeq - seq, m.publishes ? 1u : 0u) << "step " << step;
        EXPECT_EQ(processor->mainEngine()->eventCount, 0) << "step " << step;
        ++step;
    }
}

INSTANTIATE_TEST_SUITE_P(
    Editor, IdleTable,
    testing::Values(
        IdleCase{"FirstTickThenEveryFrame",
                 48000.0,
                 {{1000.0, false, 1600, true},
                  {1050.0, false, 2400, true},
                  {1066.5, false, 792, true},
                  {1400.0, false, 4800, true}}},
        IdleCase{"AudioStopsTheIdleRenderingFor250Ms",
                 48000.0,
                 {{1000.0, false, 1600, true},
                  {1010.0, true, 0, false},
                  {1100.0, false, 0, false},
                  {1259.0, false, 0, false},
                  // 250 ms after the last block; the step is since the previous tick.
                  {1260.0, false, 48, true},
                  {1300.0, false, 1920, true}}},
        IdleCase{"AClockThatGoesBackRendersNothingButPublishes",
                 48000.0,
                 {{1000.0, false, 1600, true}, {900.0, false, 0, true}}},
        IdleCase{"OtherRates",
                 44100.0,
                 {{5000.0, false, 1470, true}, {5010.0, false, 441, true}, {5010.5, false, 22, true}}}),
    [](const testing::TestParamInfo<IdleCase>& info) { return info.param.name; });

TEST(IdleRendering, NothingWithoutAnEngine) {
    auto processor = makeProcessor();
    double now = 1000.0;
    processor->nowMs = [&now] { return now; };
    processor->idleTick();
    EXPECT_EQ(processor->snapshotSeq, 0u);
    EXPECT_EQ(processor->lastIdleMs, 1000.0);

    // Once prepared, the step counts from that tick, not from the first.
    processor->prepareToPlay(48000.0, 512);
    now = 1020.0;
    processor->idleTick();
    EXPECT_EQ(processor->mainEngine()->sampleCounter, 960);
}

TEST(IdleRendering, TheOutputIsDiscardedAndTheHostBufferUntouched) {
    auto processor = makeProcessor(juce::AudioProcessor::wrapperType_Standalone); // the demo patch
    processor->prepareToPlay(48000.0, 512);
    double now = 0.0;
    processor->nowMs = [&now] { return now; };
    for (int i = 1; i <= 60; ++i) {
        now = 1000.0 + 16.0 * i;
        processor->idleTick();
    }
    EXPECT_EQ(processor->mainEngine()->sampleCounter, 1600 + 59 * 768);
    const Snapshot* snapshot = processor->takeSnapshot();
    ASSERT_NE(snapshot, nullptr);
    EXPECT_EQ(snapshot->seq, 60u);
    EXPECT_GT(snapshot->beamCount, 0) << "the demo's laser shines";
}

TEST(IdleRendering, NotWhileProcessingIsSuspended) {
    auto processor = makeProcessor();
    processor->prepareToPlay(48000.0, 512);
    double now = 1000.0;
    processor->nowMs = [&now] { return now; };
    processor->suspendProcessing(true);
    processor->idleTick();
    EXPECT_EQ(processor->mainEngine()->sampleCounter, 0);
    processor->suspendProcessing(false);
    now = 1010.0;
    processor->idleTick();
    EXPECT_EQ(processor->mainEngine()->sampleCounter, 480);
}

} // namespace
} // namespace quillorn::test
