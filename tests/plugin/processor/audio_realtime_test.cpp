// The real-time rule over the whole audio cycle: seconds of a dense world played
// by a host with a running transport, MIDI notes, MPE expression, controllers and
// a MIDI learn, power following the transport and snapshots for the page; with
// every allocation and every mutex lock on the audio thread counted.
#include "plugin/support/host_transport.h"
#include "plugin/support/lock_counter.h"
#include "plugin/support/processor_harness.h"
#include "support/allocation_counter.h"
#include "support/patch_support.h"

#include <gtest/gtest.h>

#include <vector>

namespace quillorn::test {
namespace {

using json = nlohmann::json;

// The crowd of power blocks, lasers, prisms and sources of the tick tests, with
// MIDI controllers (one in MPE mode) and a computer keyboard playing sources.
json denseWorldWithControllers() {
    json doc = fixtureJson("tick/scenarios/crowd.json")["patch"];
    doc["format"] = "quillorn.patch";
    doc["version"] = 2;
    for (const json& block : json::array({
             {{"id", "midi"}, {"type", "input.midi-controller"}, {"x", 300}, {"y", 0}, {"params", {{"isPolyphonic", true}}}},
             {{"id", "midi-tone"}, {"type", "source.tone"}, {"x", 303}, {"y", 0}},
             {{"id", "mpe"}, {"type", "input.midi-controller"}, {"x", 400}, {"y", 0}, {"params", {{"mpe", true}}}},
             {{"id", "mpe-wave"}, {"type", "source.wavetable"}, {"x", 403}, {"y", 0}},
             {{"id", "keys"}, {"type", "input.computer-keyboard"}, {"x", 500}, {"y", 0}},
             {{"id", "keys-noise"}, {"type", "source.noise"}, {"x", 503}, {"y", 0}},
         }))
        doc["blocks"].push_back(block);
    doc["automation"] = json::array({{{"slot", 1}, {"block", "b2"}, {"param", "roomSize"}, {"cc", 7}}});
    return doc;
}

// The MIDI of one block: notes coming and going on four channels, bends,
// pressure, slide, a mapped controller and, now and then, all notes off.
juce::MidiBuffer midiOfBlock(int b) {
    juce::MidiBuffer midi;
    midi.ensureSize(2048);
    const int channel = 1 + b % 4;
    const int note = 48 + (b * 7) % 36;
    midi.addEvent(juce::MidiMessage::noteOn(channel, note, 0.8f), (b * 37) % 512);
    midi.addEvent(juce::MidiMessage::noteOff(1 + (b + 2) % 4, 48 + ((b - 6) * 7 + 36 * 4) % 36), (b * 53) % 512);
    midi.addEvent(juce::MidiMessage::pitchWheel(channel, (b * 997) % 16384), 100);
    midi.addEvent(juce::MidiMessage::channelPressureChange(channel, b % 128), 200);
    midi.addEvent(juce::MidiMessage::controllerEvent(channel, 74, (b * 3) % 128), 300);
    midi.addEvent(juce::MidiMessage::controllerEvent(1, 7, (b * 5) % 128), 400);
    midi.addEvent(juce::MidiMessage::aftertouchChange(channel, note, 64), 450);
    if (b % 50 == 49) midi.addEvent(juce::MidiMessage::allNotesOff(channel), 511);
    if (b % 90 == 0) {
        midi.addEvent(juce::MidiMessage::controllerEvent(16, 101, 0), 500);
        midi.addEvent(juce::MidiMessage::controllerEvent(16, 100, 6), 500);
        midi.addEvent(juce::MidiMessage::controllerEvent(16, 6, 4 + b % 8), 500);
    }
    return midi;
}

TEST(AudioCycleRealTime, SecondsOfADenseWorldWithMidiTakeNoLockAndAllocateNothing) {
    auto processor = makeProcessor();
    restore(*processor, denseWorldWithControllers());
    processor->prepareToPlay(48000.0, 512);
    HostTransport host;
    processor->setPlayHead(&host);
    processor->powerMode.store(2);

    constexpr int kBlocks = 282; // three seconds
    std::vector<juce::MidiBuffer> midi;
    for (int b = 0; b < kBlocks; ++b) midi.push_back(midiOfBlock(b));
    juce::AudioBuffer<float> buffer(2, 512);
    juce::MidiBuffer none;
    host.stop(120.0);
    processor->processBlock(buffer, none); // the first block applies the loaded world

    int64_t allocations = 0;
    int64_t locks = 0;
    for (int b = 0; b < kBlocks; ++b) {
        // Playing with a loop jump, stopping for a while, and a MIDI learn armed.
        const int beatBlock = b < 150 ? b : b - 150;
        if (b >= 200 && b < 220)
            host.stop(120.0);
        else
            host.play(0.02133333333333333 * beatBlock, 120.0);
        if (b == 100) processor->learnArmSlot.store(2);
        allocations += countAllocations([&] { locks += countLocks([&] { processor->processBlock(buffer, midi[static_cast<std::size_t>(b)]); }); });
    }
    EXPECT_EQ(allocations, 0);
    EXPECT_EQ(locks, 0);

    // The cycle did its work.
    EXPECT_EQ(processor->midiRouter.count, 2);
    EXPECT_GE(processor->snapshotSeq, static_cast<uint64_t>(kBlocks * 512 / 800));
        // The learn is left for the message thread (whose timer does not run here).
    EXPECT_EQ(processor->learnedSlot.load(), 2);
    EXPECT_EQ(processor->learnedCc.load(), 74);
    EXPECT_GT(buffer.getMagnitude(0, 512), 0.0f);
}

} // namespace
} // namespace quillorn::test
