// Snapshots: what a published record shows of the viewed world, and how the
// three records are handed between the audio cycle and the page's reader.
#include "plugin/support/processor_harness.h"
#include "support/patch_support.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <vector>

namespace quillorn::test {
namespace {

using plugin::Snapshot;

std::unique_ptr<QuillornProcessor> busyWorld() {
    auto processor = makeProcessor();
    restore(*processor, fixtureJson("plugin/processor/patches/world.json"));
    processor->prepareToPlay(48000.0, 800);
    return processor;
}

// Renders blocks of 800 frames (one snapshot each at 48 kHz) for about `seconds`;
// the snapshot of the last block, published after it, shows the world as it is.
const Snapshot& renderFor(QuillornProcessor& processor, double seconds) {
    const Snapshot* latest = nullptr;
    for (int b = 0; b < static_cast<int>(seconds * 60.0); ++b) {
        renderBlocks(processor, 1, 800);
        latest = processor.takeSnapshot();
        EXPECT_NE(latest, nullptr);
    }
    return *latest;
}

// The record a world should give, from the engine's read access.
void expectShows(const Snapshot& s, const Engine& world) {
    ASSERT_EQ(s.particleCount, std::min(world.particleCount, Snapshot::kMaxParticles));
    for (int i = 0; i < s.particleCount; ++i) {
        const auto& p = world.particles[static_cast<std::size_t>(i)];
        EXPECT_EQ(s.particles[static_cast<std::size_t>(i)].x, static_cast<float>(p.x));
        EXPECT_EQ(s.particles[static_cast<std::size_t>(i)].y, static_cast<float>(p.y));
        EXPECT_EQ(s.particles[static_cast<std::size_t>(i)].value, p.value);
    }

    std::vector<uint32_t> powered, toggles;
    std::vector<uint8_t> toggleOn;
    for (const Block& b : world.blocks) {
        if (!b.inUse) continue;
        if (Engine::isPowered(b)) powered.push_back(b.id);
        if (b.type == gen::BlockType::PowerToggle) {
            toggles.push_back(b.id);
            toggleOn.push_back(b.params[0] != 0.0 ? 1 : 0);
        }
    }
    EXPECT_EQ(std::vector<uint32_t>(s.powered.begin(), s.powered.begin() + s.poweredCount), powered);
    EXPECT_EQ(std::vector<uint32_t>(s.toggleIds.begin(), s.toggleIds.begin() + s.toggleCount), toggles);
    EXPECT_EQ(std::vector<uint8_t>(s.toggleOn.begin(), s.toggleOn.begin() + s.toggleCount), toggleOn);

    ASSERT_EQ(s.beamCount, world.beamCount);
    for (int i = 0; i < s.beamCount; ++i) {
        const auto& b = world.beams[static_cast<std::size_t>(i)];
        const auto& got = s.beams[static_cast<std::size_t>(i)];
        EXPECT_EQ(got.x1, static_cast<float>(b.x1));
        EXPECT_EQ(got.y1, static_cast<float>(b.y1));
        EXPECT_EQ(got.x2, static_cast<float>(b.x2));
        EXPECT_EQ(got.y2, static_cast<float>(b.y2));
    }

    std::vector<uint32_t> pairs(2 * Snapshot::kMaxConnections);
    pairs.resize(2 * static_cast<std::size_t>(world.connections(pairs.data(), Snapshot::kMaxConnections)));
    std::vector<uint32_t> shown;
    for (int i = 0; i < s.connectionCount; ++i) {
        shown.push_back(s.connections[static_cast<std::size_t>(i)].a);
        shown.push_back(s.connections[static_cast<std::size_t>(i)].b);
    }
    EXPECT_EQ(shown, pairs);

    std::array<Engine::Monitor, Snapshot::kMaxMonitors> monitors{};
    const int monitorCount = world.monitors(monitors.data(), Snapshot::kMaxMonitors);
    ASSERT_EQ(s.monitorCount, monitorCount);
    for (int i = 0; i < monitorCount; ++i) {
        EXPECT_EQ(s.monitors[static_cast<std::size_t>(i)].block, static_cast<float>(monitors[static_cast<std::size_t>(i)].id));
        EXPECT_EQ(s.monitors[static_cast<std::size_t>(i)].values, monitors[static_cast<std::size_t>(i)].values);
    }
}

TEST(Snapshot, ShowsTheMainWorld) {
    auto processor = busyWorld();
    const Snapshot& s = renderFor(*processor, 2.0);
    EXPECT_EQ(s.stage, 0u);
    EXPECT_EQ(s.seq, processor->snapshotSeq);
    expectShows(s, *processor->mainEngine());
    // The world is busy enough for the comparison to mean something.
    EXPECT_GT(s.particleCount, 0);
    EXPECT_GT(s.poweredCount, 0);
    EXPECT_GT(s.beamCount, 0);
    EXPECT_GT(s.connectionCount, 0);
    EXPECT_EQ(s.toggleCount, 1);
}

TEST(Snapshot, ShowsTheViewedStageAndFallsBackToTheMainWorld) {
    auto processor = busyWorld();
    const uint32_t stage = idOfKey(*processor, "stage");
    processor->setStageView(stage);
    ASSERT_EQ(processor->viewedStage.load(), stage);
    const Snapshot& inside = renderFor(*processor, 0.5);
    EXPECT_EQ(inside.stage, stage);
    const Engine* inner = processor->mainEngine()->stage(stage);
    ASSERT_NE(inner, nullptr);
    expectShows(inside, *inner);
    EXPECT_GT(inside.poweredCount, 0) << "the inner power block";

    // A stage whose engine is gone shows the main world.
    processor->viewedStage.store(stage + 1000);
    const Snapshot& fallback = renderFor(*processor, 0.1);
    EXPECT_EQ(fallback.stage, 0u);
    expectShows(fallback, *processor->mainEngine());
}

TEST(Snapshot, TheReaderSeesTheNewestOnceAndKeepsItsRecord) {
    auto processor = busyWorld();
    renderFor(*processor, 0.1);
    EXPECT_EQ(processor->takeSnapshot(), nullptr) << "nothing new";

    processor->publishSnapshot();
    processor->publishSnapshot();
    const Snapshot* newest = processor->takeSnapshot();
    ASSERT_NE(newest, nullptr);
    EXPECT_EQ(newest->seq, processor->snapshotSeq) << "the older one was overwritten in the spare";
    EXPECT_EQ(processor->takeSnapshot(), nullptr);

    // The writer goes on publishing into the two other records.
    const uint64_t held = newest->seq;
    for (int i = 0; i < 5; ++i) processor->publishSnapshot();
    EXPECT_EQ(newest->seq, held);
    const Snapshot* next = processor->takeSnapshot();
    ASSERT_NE(next, nullptr);
    EXPECT_NE(next, newest);
    EXPECT_EQ(next->seq, held + 5);
}

} // namespace
} // namespace quillorn::test
