// The snapshot hand-over between two threads, as the audio cycle and the page's
// reader use it. Built on its own under ThreadSanitizer by scripts/test: a race on
// a record would be reported there; here a torn record fails the test.
#include "plugin/support/processor_harness.h"
#include "support/patch_support.h"

#include <gtest/gtest.h>

#include <atomic>
#include <thread>

namespace quillorn::test {
namespace {

using plugin::Snapshot;

// Fills the parts of a record a torn read would show: every entry written carries
// the record's sequence number, and the counts follow from it.
void stamp(Snapshot& s, uint64_t seq) {
    s.seq = seq;
    const auto mark = static_cast<uint32_t>(seq);
    s.stage = mark;
    s.particleCount = static_cast<int32_t>(seq % 61) + 1;
    for (int i = 0; i < s.particleCount; ++i) s.particles[static_cast<std::size_t>(i)] = {float(mark), float(mark), 2.0f};
    s.connectionCount = static_cast<int32_t>(seq % 37) + 1;
    for (int i = 0; i < s.connectionCount; ++i) s.connections[static_cast<std::size_t>(i)] = {mark, mark};
    s.toggleCount = 1;
    s.toggleIds[0] = mark;
    s.toggleOn[0] = static_cast<uint8_t>(seq & 1);
}

bool whole(const Snapshot& s) {
    const auto mark = static_cast<uint32_t>(s.seq);
    if (s.stage != mark || s.particleCount != static_cast<int32_t>(s.seq % 61) + 1) return false;
    for (int i = 0; i < s.particleCount; ++i)
        if (s.particles[static_cast<std::size_t>(i)].x != float(mark) || s.particles[static_cast<std::size_t>(i)].y != float(mark))
            return false;
    if (s.connectionCount != static_cast<int32_t>(s.seq % 37) + 1) return false;
    for (int i = 0; i < s.connectionCount; ++i)
        if (s.connections[static_cast<std::size_t>(i)].a != mark || s.connections[static_cast<std::size_t>(i)].b != mark)
            return false;
    return s.toggleIds[0] == mark && s.toggleOn[0] == static_cast<uint8_t>(s.seq & 1);
}

TEST(SnapshotThreads, AReaderTakesOnlyWholeRecordsWhileTheWriterPublishes) {
    auto processor = makeProcessor();
    constexpr int kTakes = 5000;
    std::atomic<bool> reading{false};
    std::atomic<bool> stop{false};
    std::atomic<uint64_t> published{0};
    std::thread writer([&] {
        while (!reading.load()) std::this_thread::yield();
        uint64_t seq = 0;
        while (!stop.load()) {
            ++seq;
            stamp(processor->snapshots[static_cast<std::size_t>(processor->snapWrite)], seq);
            processor->handOverSnapshot();
        }
        published = seq;
    });

    reading = true;
    uint64_t last = 0;
    int taken = 0;
    int torn = 0;
    // Takes while the writer publishes, then the last publication once it stopped.
    for (;;) {
        const uint64_t final = published.load();
        if (const Snapshot* s = processor->takeSnapshot()) {
            if (!whole(*s)) ++torn;
            EXPECT_GT(s->seq, last);
            last = s->seq;
            if (++taken == kTakes) stop = true;
        } else if (final != 0 && last == final) {
            break;
        }
    }
    writer.join();
    EXPECT_EQ(torn, 0);
    EXPECT_EQ(last, published.load()) << "the last publication is always taken";
}

TEST(SnapshotThreads, TheAudioCyclePublishesWhileThePageReads) {
    auto processor = makeProcessor();
    restore(*processor, fixtureJson("plugin/processor/patches/world.json"));
    processor->prepareToPlay(48000.0, 128);
    std::atomic<bool> stop{false};
    std::atomic<int> blocks{0};
    std::thread audio([&] {
        juce::AudioBuffer<float> buffer(2, 128);
        juce::MidiBuffer midi;
        while (!stop.load()) {
            renderBlock(*processor, buffer, midi);
            ++blocks;
        }
    });

    uint64_t last = 0;
    int taken = 0;
    while (taken < 200) {
        if (const Snapshot* s = processor->takeSnapshot()) {
            EXPECT_GT(s->seq, last);
            last = s->seq;
            EXPECT_EQ(s->stage, 0u);
            EXPECT_GE(s->particleCount, 0);
            EXPECT_LE(s->particleCount, Snapshot::kMaxParticles);
            EXPECT_EQ(s->toggleCount, 1);
            ++taken;
        } else {
            std::this_thread::yield();
        }
    }
    stop = true;
    audio.join();
    EXPECT_GT(blocks.load(), 200 * 6);
}

} // namespace
} // namespace quillorn::test
