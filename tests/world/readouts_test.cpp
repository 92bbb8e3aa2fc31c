/*
 * Checks the engine's read-out calls: the capped event log, per-block monitor records, playhead
 * positions of sample-reading voices and grains, and the list of linked block pairs. Each call
 * fills a caller's buffer up to a capacity and returns how many records it wrote. The tests set
 * block state fields directly, then check record order, capacity limits, and that reading
 * allocates no memory.
 */
#include "quillorn/engine.h"

#include "support/allocation_counter.h"
#include "support/engine_support.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <tuple>
#include <vector>

using namespace quillorn;
using gen::BlockType;
using quillorn::test::addBlock;
using quillorn::test::applyAll;
using quillorn::test::blockOf;
using quillorn::test::countAllocations;
using quillorn::test::makeEngine;

// The first 65536 events fill the log. The next one is counted in droppedEvents and not stored,
// and the last stored event is kept.
TEST(EventLog, HoldsAtMost65536UntilCleared) {
    auto e = makeEngine();
    for (int i = 0; i < 65536; ++i) e->log(Event::Type::Hit, static_cast<uint32_t>(i), 0);
    EXPECT_EQ(e->eventCount, 65536);
    EXPECT_EQ(e->droppedEvents, 0u);
    e->log(Event::Type::Emit, 1, 2);
    EXPECT_EQ(e->eventCount, 65536);
    EXPECT_EQ(e->droppedEvents, 1u);
    EXPECT_EQ(e->events[65535].block, 65535u);

    // clearEvents empties the log but leaves droppedEvents at 1. An event logged later carries the
    // sampleCounter and tick current when it is logged.
    e->clearEvents();
    EXPECT_EQ(e->eventCount, 0);
    quillorn::test::runTicks(*e, 2);
    e->log(Event::Type::Split, 9, 4);
    ASSERT_EQ(e->eventCount, 1);
    EXPECT_EQ(e->droppedEvents, 1u);
    const Event& ev = e->events[0];
    EXPECT_EQ(ev.type, Event::Type::Split);
    EXPECT_EQ(ev.block, 9u);
    EXPECT_EQ(ev.other, 4u);
    EXPECT_EQ(ev.sample, e->sampleCounter);
    EXPECT_EQ(ev.tick, e->tick);
}

// The blocks are 100 apart so none link. Tone source 1 and reverb 4 give no record, which leaves 9
// records, listed in the order the blocks were added.
TEST(Monitors, OneRecordPerMonitoredBlockInActiveOrder) {
    auto e = makeEngine();
    applyAll(*e, {addBlock(1, BlockType::SourceTone), addBlock(2, BlockType::PowerGate, 100, 0),
                  addBlock(3, BlockType::PowerCounter, 200, 0), addBlock(4, BlockType::FxReverb, 300, 0),
                  addBlock(5, BlockType::PowerPrism, 400, 0), addBlock(6, BlockType::PowerChance, 500, 0),
                  addBlock(7, BlockType::FxCompressor, 600, 0), addBlock(8, BlockType::FxChord, 700, 0),
                  addBlock(9, BlockType::FxLfo, 800, 0), addBlock(10, BlockType::PowerSoundLaser, 900, 0),
                  addBlock(11, BlockType::FxRandomNote, 1000, 0)});
    // These fields are written by hand so that the monitor values can be checked against known
    // numbers.
    blockOf(*e, 3).counterStep = 3;
    blockOf(*e, 3).logicState = 1;
    blockOf(*e, 6).logicState = 1;
    blockOf(*e, 8).readout = {7.0f, 12.0f, 0.0f, 0.0f};
    blockOf(*e, 9).readout = {1.0f, 2.0f, 440.0f, 0.0f};
    blockOf(*e, 10).readout = {-42.5f, 1.0f, 0.0f, 0.0f};
    blockOf(*e, 11).readout = {4.0f, 2.0f, 0.0f, 0.0f};

    std::vector<Engine::Monitor> out(64);
    const int n = e->monitors(out.data(), 64);
    ASSERT_EQ(n, 9);
    using Words = std::array<float, 4>;
    const std::pair<uint32_t, Words> want[] = {
        {2, {0, 0, 0, 0}},      // gate: closed (the world has no power)
        {3, {3, 1, 0, 0}},      // counter on step 3, last output on
        {5, {-90, 0, 0, 0}},    // prism angle
        {6, {0, 1, 0, 0}},      // chance: the last roll passed
        {7, {-100, 0, 0, 0}},   // compressor level, reduction
        {8, {7, 12, 0, 0}},     // chord
        {9, {1, 2, 440, 0}},    // lfo target, param, value
        {10, {-42.5, 1, 0, 0}}, // sound laser dB, open
        {11, {4, 2, 0, 0}},     // random note
    };
    for (int i = 0; i < n; ++i) {
        EXPECT_EQ(out[i].id, want[i].first) << i;
        EXPECT_EQ(out[i].values, want[i].second) << i;
    }
}

// An empty world gives 0 records. A capacity of 0 or below writes nothing, and a capacity of 1
// yields the gate, the first monitored block, skipping the tone source.
TEST(Monitors, CapacityLimitsTheRecords) {
    auto e = makeEngine();
    std::vector<Engine::Monitor> out(4);
    EXPECT_EQ(e->monitors(out.data(), 4), 0);
    applyAll(*e, {addBlock(1, BlockType::SourceTone), addBlock(2, BlockType::PowerGate, 100, 0),
                  addBlock(3, BlockType::PowerPrism, 200, 0)});
    EXPECT_EQ(e->monitors(out.data(), 0), 0);
    EXPECT_EQ(e->monitors(out.data(), -3), 0);
    ASSERT_EQ(e->monitors(out.data(), 1), 1);
    EXPECT_EQ(out[0].id, 2u);
}

// Positions are in seconds at each sample's own rate, not the engine's 48000: 22050 of 44100
// frames is 0.5 s, and grain 1 at 11025 of 22050 is also 0.5 s.
TEST(Playheads, SecondsIntoTheSampleOfPlayingVoicesAndGrains) {
    auto e = makeEngine(48000);
    std::vector<float> data(44100 * 2, 0.0f);
    applyAll(*e, {addBlock(1, BlockType::SourceSample), addBlock(2, BlockType::SourceGranular, 100, 0),
                  addBlock(3, BlockType::SourceRecorder, 200, 0)});
    ASSERT_TRUE(e->attachSample(1, SampleBuffer{data.data(), nullptr, 44100 * 2, 44100}));
    ASSERT_TRUE(e->attachSample(2, SampleBuffer{data.data(), nullptr, 44100, 22050}));
    Block& sample = blockOf(*e, 1);
    sample.voices[2] = Voice{};
    sample.voices[2].samplePlaying = 1;
    sample.voices[2].envelopeStage = 3;
    sample.voices[2].samplePosition = 22050;
    // Voice 4 reads the sample but has no envelope stage set, and voice 6 has a stage but does not
    // read, so neither counts. Grain 7 at position 0 gives the third playhead, at 0.0.
    sample.voices[4].samplePlaying = 1; // envelope over: no playhead
    sample.voices[6].envelopeStage = 4; // not reading: no playhead
    Block& granular = blockOf(*e, 2);
    granular.grains[1].active = 1;
    granular.grains[1].position = 11025;
    granular.grains[7].active = 1;
    granular.grains[7].position = 0;
    blockOf(*e, 3).voices[0].samplePlaying = 1; // no sample attached
    blockOf(*e, 3).voices[0].envelopeStage = 1;

    std::vector<Engine::Playhead> out(64);
    ASSERT_EQ(e->playheads(out.data(), 64), 3);
    EXPECT_EQ(out[0].id, 1u);
    EXPECT_EQ(out[0].position, 0.5f);
    EXPECT_EQ(out[1].id, 2u);
    EXPECT_EQ(out[1].position, 0.5f);
    EXPECT_EQ(out[2].position, 0.0f);
    // A capacity of 2 cuts the three playheads to two.
    ASSERT_EQ(e->playheads(out.data(), 2), 2);
    EXPECT_EQ(e->playheads(out.data(), 0), 0);
}

namespace {

// Every linked pair (slot a < slot b) in slot order.
std::vector<std::tuple<uint32_t, int, int>> pairsInSlotOrder(const Engine& e) {
    // The age goes first in each tuple so that sorting the list orders it by link age.
    std::vector<std::tuple<uint32_t, int, int>> pairs;
    for (int a = 0; a < kMaxBlocks; ++a)
        for (int b = a + 1; b < kMaxBlocks; ++b)
            if (e.blocks[a].inUse && e.graph.linked(a, b)) pairs.emplace_back(e.graph.ageOf(a, b), a, b);
    return pairs;
}

} // namespace

// 100 sources and 50 effects on one spot: every source links every effect.
TEST(Connections, TheFirstPairsInSlotOrderOldestLinkFirst) {
    // Every third id is a volume effect, which gives 50 effects and 100 sources, hence 100 × 50 =
    // 5000 pairs.
    auto e = makeEngine();
    for (uint32_t id = 1; id <= 150; ++id) {
        // Interleaved, so slot order and link age disagree.
        const BlockType type = id % 3 == 0 ? BlockType::FxVolume : BlockType::SourceTone;
        e->apply(addBlock(id, type, 0, 0));
    }
    const auto all = pairsInSlotOrder(*e);
    ASSERT_EQ(all.size(), 5000u);

    // The result is capped at 4096 even when the buffer would hold 5000.
    for (int capacity : {4096, 10, 5000}) {
        SCOPED_TRACE(capacity);
        std::vector<uint32_t> out(2 * 5000, 0xdeadbeef);
        const int n = e->connections(out.data(), capacity);
        const int want = std::min(capacity, 4096);
        ASSERT_EQ(n, want);
        // The expected output is the first `want` pairs in slot order, re-sorted by age.
        // connections() therefore takes pairs in slot order up to the cap and writes them oldest
        // first, as id pairs.
        auto first = std::vector<std::tuple<uint32_t, int, int>>(all.begin(), all.begin() + want);
        std::sort(first.begin(), first.end());
        for (int i = 0; i < n; ++i) {
            EXPECT_EQ(out[2 * i], e->blocks[std::get<1>(first[i])].id) << i;
            EXPECT_EQ(out[2 * i + 1], e->blocks[std::get<2>(first[i])].id) << i;
        }
        // The word after the last pair keeps its filler, so nothing is written past 2n words.
        EXPECT_EQ(out[2 * n], 0xdeadbeefu);
    }
}

TEST(Connections, AWorldWithoutLinksWritesNothing) {
    auto e = makeEngine();
    // Two tone sources do not link, so the output buffer keeps its 7s.
    applyAll(*e, {addBlock(1, BlockType::SourceTone), addBlock(2, BlockType::SourceTone, 1, 0)});
    uint32_t out[4] = {7, 7, 7, 7};
    EXPECT_EQ(e->connections(out, 2), 0);
    EXPECT_EQ(out[0], 7u);
    EXPECT_EQ(e->connections(out, 0), 0);
}

// 150 stacked blocks of three kinds give all three read-outs work to do. countAllocations must see
// no heap allocation while they run.
TEST(Readouts, ReadingAllocatesNothing) {
    auto e = makeEngine();
    const BlockType mix[] = {BlockType::FxVolume, BlockType::SourceSample, BlockType::PowerCounter};
    for (uint32_t id = 1; id <= 150; ++id) e->apply(addBlock(id, mix[id % 3], 0, 0));
    std::vector<Engine::Monitor> monitors(64);
    std::vector<Engine::Playhead> playheads(64);
    std::vector<uint32_t> pairs(2 * 4096);
    const auto count = countAllocations([&] {
        e->monitors(monitors.data(), 64);
        e->playheads(playheads.data(), 64);
        e->connections(pairs.data(), 4096);
    });
    EXPECT_EQ(count, 0);
}
