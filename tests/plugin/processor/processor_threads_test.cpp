// The processor used from several threads at once, as hosts do: an audio thread
// renders while the message thread rebuilds, edits and makes stage worlds, and a
// host thread saves the state or reads parameter names. Built on its own under
// ThreadSanitizer by scripts/test; here it also checks that nothing breaks.
#include "plugin/support/processor_harness.h"
#include "support/patch_support.h"

#include <gtest/gtest.h>

#include <atomic>
#include <thread>

namespace quillorn::test {
namespace {

using json = nlohmann::json;

// Runs `work` over and over on a thread of its own until destroyed; the
// constructor returns once it has run once.
class Beside {
public:
    // The callable is copied into the thread; whatever it captures by reference must outlive this
    // object. The constructor waits for the first full round, so rounds() is at least 1 once it
    // returns.
    template <typename Work>
    explicit Beside(Work work)
        : thread([this, work] {
              while (!stop.load()) {
                  work();
                  ++count;
              }
          }) {
        while (count.load() == 0) std::this_thread::yield();
    }
    // The stop flag is only checked between rounds, so join waits for the round in progress to
    // finish.
    ~Beside() {
        stop = true;
        thread.join();
    }
    int rounds() const { return count.load(); }

private:
    // Both atomics are declared before the thread, so they are constructed before the thread
    // starts reading them; putting the thread first would let it touch them before construction.
    std::atomic<bool> stop{false};
    std::atomic<int> count{0};
    std::thread thread;
};

TEST(ProcessorThreads, RenderingGoesOnWhileTheWorldIsRebuiltAgainAndAgain) {
    auto processor = makeProcessor(juce::AudioProcessor::wrapperType_Standalone);
    processor->prepareToPlay(48000.0, 256);
    const std::string stages = fixtureJson("plugin/processor/patches/stages.json").dump();
    std::atomic<int> blocks{0};
    {
        Beside audio([&] {
            juce::AudioBuffer<float> buffer(2, 256);
            juce::MidiBuffer midi;
            renderBlock(*processor, buffer, midi);
            ++blocks;
        });
        // Runs at least 12 rounds, and keeps going until the audio thread has rendered 20 blocks,
        // so rebuilding overlaps rendering however the threads are scheduled.
        for (int i = 0; i < 12 || audio.rounds() < 20; ++i) {
            processor->prepareToPlay(48000.0, 256);
            // Every eighth round, starting at i = 3 (3, 11, ...), the whole document is restored
            // rather than only prepared again.
            if (i % 8 == 3) restoreText(*processor, stages);
            processor->setStageView(idOfKey(*processor, "s1"));
        }
    }
    EXPECT_GT(blocks.load(), 0);
}

TEST(ProcessorThreads, AHostSavesTheStateWhileThePageEditsTheDocument) {
    auto processor = makeProcessor();
    restore(*processor, fixtureJson("plugin/processor/patches/stages.json"));
    processor->prepareToPlay(48000.0, 256);
    std::atomic<int> saves{0};
    std::atomic<int> bad{0};
    {
        Beside audio([&] {
            juce::AudioBuffer<float> buffer(2, 256);
            juce::MidiBuffer midi;
            renderBlock(*processor, buffer, midi);
        });
        Beside host([&] {
            juce::MemoryBlock state;
            processor->getStateInformation(state);
            const auto* bytes = static_cast<const char*>(state.getData());
            // With exceptions off, malformed text parses to a discarded value, which is_object
            // rejects. So a half-written save counts as bad instead of throwing on the host
            // thread.
            const json parsed = json::parse(bytes, bytes + state.getSize(), nullptr, false);
            if (!parsed.is_object() || !parsed.contains("plugin")) ++bad;
            ++saves;
        });
        // Ids start at 100 and rise by one each round, so each round adds a new block; x cycles
        // through 0 to 29.
        for (int i = 0; i < 300 || host.rounds() < 50; ++i) {
            const uint32_t id = 100 + static_cast<uint32_t>(i);
            processor->applyUiCommands(json::array({
                json{{"type", 0}, {"id", id}, {"blockType", 27}, {"x", i % 30}, {"y", 40}},
                json{{"type", 2}, {"id", id}, {"x", i % 30}, {"y", 45}},
                json{{"type", 3}, {"id", id}, {"param", 1}, {"value", 0.3}},
            }));
            processor->setAutomation(1 + i % 8, id, "roomSize");
            processor->fliskParams[static_cast<std::size_t>(i % 8)]->setValueNotifyingHost(0.5f);
            processor->flushFlisk();
            processor->setView(json{{"zoom", i}});
            // Every third round (i = 2, 5, 8, ...) removes the block just added, so the document
            // both grows and shrinks while it is being saved.
            if (i % 3 == 2) processor->applyUiCommands(json::array({json{{"type", 1}, {"id", id}}}));
            // Every fiftieth round replaces the macros, giving stage s1 an empty inner patch.
            if (i % 50 == 49) processor->setMacros(json::array({json{{"block", "s1"}, {"blocks", json::array()}}}));
        }
    }
    EXPECT_GT(saves.load(), 0);
    EXPECT_EQ(bad.load(), 0);
}

TEST(ProcessorThreads, AHostReadsParameterNamesWhileTheyChange) {
    auto processor = makeProcessor();
    restore(*processor, fixtureJson("plugin/processor/patches/automation.json"));
    processor->prepareToPlay(48000.0, 256);
    const uint32_t r1 = idOfKey(*processor, "r1");
    std::atomic<int> reads{0};
    {
        Beside host([&] {
            for (auto* parameter : processor->fliskParams)
                if (parameter->getName(100).startsWith("Flisk")) ++reads;
        });
        // Each round switches the automation target between two parameters, so the names the host
        // reads keep changing. The loop lasts until the host has read all names at least 200
        // times.
        for (int i = 0; i < 200 || host.rounds() < 200; ++i)
            processor->setAutomation(1 + i % 8, r1, i % 2 == 0 ? "roomSize" : "mix");
    }
    EXPECT_GT(reads.load(), 0);
}

} // namespace
} // namespace quillorn::test
