// The audio callback: segments up to MIDI events, mono hosts, and the real-time
// rule: no lock, no allocation.
#include "plugin/support/lock_counter.h"
#include "plugin/support/processor_harness.h"
#include "support/allocation_counter.h"
#include "support/engine_support.h"
#include "support/patch_support.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <vector>

namespace quillorn::test {
namespace {

using json = nlohmann::json;

TEST(AudioPath, TakesNoLockAndAllocatesNothing) {
    auto processor = makeProcessor(juce::AudioProcessor::wrapperType_Standalone);
    auto document = fixtureJson("plugin/processor/patches/automation.json");
    document["automation"][0]["cc"] = 7;
    restore(*processor, document);
    processor->prepareToPlay(48000.0, 512);

    juce::AudioBuffer<float> buffer(2, 512);
    juce::MidiBuffer midi;
    midi.ensureSize(4096);
    renderBlocks(*processor, 2, 512); // the first blocks apply the loaded world

    for (int round = 0; round < 4; ++round) {
        midi.clear();
        midi.addEvent(juce::MidiMessage::controllerEvent(1, 7, 10 + round), 100);
        midi.addEvent(juce::MidiMessage::controllerEvent(1, 20, 3), 200);
        midi.addEvent(juce::MidiMessage::noteOn(1, 60, 0.5f), 300);
        midi.addEvent(juce::MidiMessage::pitchWheel(1, 9000), 400);
        processor->learnArmSlot = 3;
        processor->fliskParams[4]->setValueNotifyingHost(0.1f * static_cast<float>(round));
        buffer.clear();
        int64_t locks = 0;
        const int64_t allocations = countAllocations([&] {
            locks = countLocks([&] { processor->processBlock(buffer, midi); });
        });
        EXPECT_EQ(allocations, 0) << round;
        EXPECT_EQ(locks, 0) << round;
    }
}

TEST(AudioPath, CapturingARecordingTakesNoLockAndAllocatesNothing) {
    auto processor = makeProcessor();
    restore(*processor, fixtureJson("plugin/processor/patches/automation.json"));
    processor->prepareToPlay(48000.0, 512);
    renderBlocks(*processor, 2, 512);
    processor->setRecording(idOfKey(*processor, "r1"), true, 0);

    juce::AudioBuffer<float> buffer(2, 512);
    juce::MidiBuffer midi;
    // Past the ring's end (four seconds), so that captures also wrap around it, and
    // on until it is full.
    for (int round = 0; round < 800; ++round) {
        int64_t locks = 0;
        const int64_t allocations = countAllocations([&] {
            locks = countLocks([&] { processor->processBlock(buffer, midi); });
        });
        ASSERT_EQ(allocations, 0) << round;
        ASSERT_EQ(locks, 0) << round;
        if (round == 200) processor->drainRecording();
    }
    processor->drainRecording();
    EXPECT_EQ(processor->recordedLeft.size(), 201u * 512u + 191999u) << "frames that found the ring full are lost";
    processor->recording = false; // nothing is written
}

TEST(AudioPath, AMonoHostBufferAndLongBlocksAreRenderedWhole) {
    auto a = makeProcessor(juce::AudioProcessor::wrapperType_Standalone);
    auto b = makeProcessor(juce::AudioProcessor::wrapperType_Standalone);
    a->prepareToPlay(48000.0, 256);
    b->prepareToPlay(48000.0, 256);

    // One 10000-frame block (longer than the 4096-frame scratch) against blocks of
    // 100: the same world time and the same left channel.
    juce::AudioBuffer<float> longMono(1, 10000);
    juce::MidiBuffer midi;
    renderBlock(*a, longMono, midi);
    juce::AudioBuffer<float> shortStereo(2, 100);
    std::vector<float> left;
    for (int i = 0; i < 100; ++i) {
        renderBlock(*b, shortStereo, midi);
        left.insert(left.end(), shortStereo.getReadPointer(0), shortStereo.getReadPointer(0) + 100);
    }
    EXPECT_EQ(a->mainEngine()->sampleCounter, 10000);
    EXPECT_EQ(b->mainEngine()->sampleCounter, 10000);
    EXPECT_EQ(std::vector<float>(longMono.getReadPointer(0), longMono.getReadPointer(0) + 10000), left);
}

TEST(AudioPath, EventsSplitTheBlockAtTheirPositions) {
    auto processor = makeProcessor();
    auto document = fixtureJson("plugin/processor/patches/automation.json");
    document["automation"][0]["cc"] = 7;
    restore(*processor, document);
    processor->prepareToPlay(48000.0, 512);
    renderBlocks(*processor, 1, 512);

    juce::AudioBuffer<float> buffer(2, 512);
    juce::MidiBuffer midi;
    midi.addEvent(juce::MidiMessage::controllerEvent(1, 7, 127), 5000); // past the end: at the end
    midi.addEvent(juce::MidiMessage::controllerEvent(1, 7, 0), -20);     // before the start: at the start
    renderBlock(*processor, buffer, midi);
    EXPECT_EQ(processor->mainEngine()->sampleCounter, 1024);
    EXPECT_EQ(processor->fliskParams[2]->get(), 1.0f) << "the later event is applied last";
    const Block& reverb = blockOf(*processor->mainEngine(), idOfKey(*processor, "r1"));
    double top = 0.0;
    ASSERT_TRUE(Engine::mapAutomation(gen::BlockType::FxReverb, 1, 1.0, top));
    EXPECT_EQ(reverb.params[1], top);
}

// Samples that are not numbers never reach the host: host input holding NaNs and
// infinities passes through an input block; those samples come out as 0 and every
// other sample exactly as the engine made it, with no allocation on the way.
TEST(AudioPath, OnlyFiniteSamplesReachTheHost) {
    auto processor = makeProcessor();
    restore(*processor, json{{"blocks", {{{"id", "in"}, {"type", "source.audio-in"}, {"x", 0}, {"y", 0}}}}});
    juce::AudioProcessor::BusesLayout layout;
    layout.inputBuses.add(juce::AudioChannelSet::stereo());
    layout.outputBuses.add(juce::AudioChannelSet::stereo());
    ASSERT_TRUE(processor->setBusesLayout(layout));
    processor->prepareToPlay(48000.0, 512);

    const float kNaN = std::numeric_limits<float>::quiet_NaN();
    const float kInf = std::numeric_limits<float>::infinity();
    juce::AudioBuffer<float> buffer(2, 512);
    juce::MidiBuffer midi;
    renderBlocks(*processor, 2, 512); // the world is built and its chain has faded in
    for (int block = 0; block < 4; ++block) {
        for (int c = 0; c < 2; ++c)
            for (int i = 0; i < 512; ++i) buffer.setSample(c, i, 0.001f * static_cast<float>((i * 7 + c) % 100) - 0.05f);
        buffer.setSample(0, 3, kNaN);
        buffer.setSample(1, 100, kInf);
        buffer.setSample(0, 101, -kInf);
        buffer.setSample(1, 511, -kNaN);
        const juce::AudioBuffer<float> in(buffer);
        int64_t allocations = 0;
        {
            const juce::ScopedLock lock(processor->getCallbackLock());
            allocations = countAllocations([&] { processor->processBlock(buffer, midi); });
        }
        EXPECT_EQ(allocations, 0);
        for (int c = 0; c < 2; ++c) {
            for (int i = 0; i < 512; ++i) {
                const float x = in.getSample(c, i);
                // An input block at gain 1 passes host audio at unity.
                EXPECT_EQ(buffer.getSample(c, i), std::isfinite(x) ? x : 0.0f) << "block " << block << " channel " << c
                                                                              << " frame " << i;
            }
        }
    }
}

} // namespace
} // namespace quillorn::test
