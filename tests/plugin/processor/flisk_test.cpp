// The Flisk host parameters: names, automation into the engine and the document,
// assignments, MIDI learn and toggle states.
#include "plugin/support/juce_test.h"
#include "plugin/support/processor_harness.h"
#include "support/engine_support.h"
#include "support/patch_support.h"

#include <gtest/gtest.h>

namespace quillorn::test {
namespace {

using json = nlohmann::json;

// Tests for the processor's numbered Flisk host parameters, where slot n is element n-1 of
// fliskParams, fliskSlots and fliskDirty. Most tests restore the automation fixture and call
// prepareToPlay before rendering, so that the slots are bound to blocks. A host value or a learned
// controller travels into the live engine block's params during a rendered block. It reaches the
// patch document and paramUpdates only when flushed on the message thread. The helpers map host
// values through Engine::mapAutomation, read engine-side parameters and deliver controller changes
// inside a single block, which lets each test compare engine, document and host views of one slot.
std::unique_ptr<QuillornProcessor> prepared() {
    auto processor = makeProcessor();
    restore(*processor, fixtureJson("plugin/processor/patches/automation.json"));
    processor->prepareToPlay(48000.0, 512);
    return processor;
}

// Slot numbers are one-based, so the lookup uses n-1. The length is passed straight to getName,
// which shortens the text: 8 gives "Flisk 3 " and 0 gives an empty string.
juce::String nameOf(const QuillornProcessor& processor, int n, int length = 1024) {
    return processor.fliskParams[static_cast<std::size_t>(n - 1)]->getName(length);
}

// Joins up to three parts with the plugin's name separator and skips null parts, so dotted("Flisk
// 6") is the bare text.
juce::String dotted(const char* a, const char* b = nullptr, const char* c = nullptr) {
    juce::String text(a);
    for (const char* part : {b, c})
        if (part != nullptr) text += plugin::nameSeparator() + part;
    return text;
}

// Reads the running engine rather than the document. Parameter index 1 is what these tests treat
// as the reverb's room size.
double roomSizeOf(const QuillornProcessor& processor, const char* key) {
    return blockOf(*processor.mainEngine(), idOfKey(processor, key)).params[1];
}

// EXPECT_TRUE records a failure if the mapping is refused; the helper then returns 0.
double mapped(gen::BlockType type, uint8_t param, double x) {
    double out = 0.0;
    EXPECT_TRUE(Engine::mapAutomation(type, param, x, out));
    return out;
}

// Every change goes on MIDI channel 1 at positions 0, 1, 2 and so on, so a later pair in the list
// is applied after an earlier one. All of them fall within one 256-frame block.
void sendControllers(QuillornProcessor& processor, std::initializer_list<std::pair<int, int>> changes) {
    juce::AudioBuffer<float> buffer(2, 256);
    juce::MidiBuffer midi;
    int position = 0;
    for (const auto& [cc, value] : changes) midi.addEvent(juce::MidiMessage::controllerEvent(1, cc, value), position++);
    renderBlock(processor, buffer, midi);
}

// Counts only changes flagged as parameter-info changes, which is how a renamed slot reaches the
// host.
struct CountingListener : juce::AudioProcessorListener {
    int infoChanges = 0;
    void audioProcessorParameterChanged(juce::AudioProcessor*, int, float) override {}
    void audioProcessorChanged(juce::AudioProcessor*, const ChangeDetails& details) override {
        if (details.parameterInfoChanged) ++infoChanges;
    }
};

TEST(Flisk, NamesFollowTheAssignments) {
    auto processor = makeProcessor();
    EXPECT_EQ(nameOf(*processor, 3), "Flisk 3");
    EXPECT_EQ(processor->fliskParams[2]->getParameterID(), "flisk3");
    restore(*processor, fixtureJson("plugin/processor/patches/automation.json"));
    processor->prepareToPlay(48000.0, 512);

    struct Case {
        int slot;
        juce::String name;
    };
    // Slots 3 and 5 are bound in the fixture. The others show that only a valid block and
    // parameter with a slider earns a longer name.
    const Case cases[] = {
        {3, dotted("Flisk 3", "Reverb", "Room Size")},
        {5, dotted("Flisk 5", "lfo", "Rate")},
        {6, "Flisk 6"}, // "target" has no slider
        {7, "Flisk 7"}, // no such block
        {2, "Flisk 2"}, // no such parameter
        {1, "Flisk 1"},
    };
    for (const auto& c : cases) EXPECT_EQ(nameOf(*processor, c.slot), c.name) << c.slot;
    EXPECT_EQ(nameOf(*processor, 3, 8), "Flisk 3 ");
    EXPECT_EQ(nameOf(*processor, 3, 0), "");

    // The listener is attached only around the one reassignment, so the count reflects that call
    // alone.
    CountingListener listener;
    processor->addListener(&listener);
    processor->setAutomation(3, idOfKey(*processor, "m1"), "depth");
    processor->removeListener(&listener);
    EXPECT_EQ(nameOf(*processor, 3), dotted("Flisk 3", "lfo", "Depth")) << "a host reading names sees the new text";
    EXPECT_EQ(listener.infoChanges, 1);
}

TEST(Flisk, HostValuesReachTheEngineAndTheDocument) {
    auto processor = prepared();
    processor->fliskParams[2]->setValueNotifyingHost(0.5f);
    renderBlocks(*processor, 1, 512);
    const double expected = mapped(gen::BlockType::FxReverb, 1, 0.5);
    // Pins the mapped value: a host value of 0.5 becomes a room size of 0.525.
    EXPECT_NEAR(expected, 0.525, 1e-12);
    EXPECT_EQ(roomSizeOf(*processor, "r1"), expected);
    // The flag is raised because a changed host value was applied to the engine.
    EXPECT_TRUE(processor->fliskDirty[2].load());

    // The first block after a rebuild applies every slot's host value (slot 5 too).
    processor->flushFlisk();
    // Slot 5's rate shows the value for host position 0.0, because its host value was never moved.
    EXPECT_EQ(blockOfKey(*processor, "r1")["params"]["roomSize"], expected);
    EXPECT_EQ(blockOfKey(*processor, "m1")["params"]["rate"], mapped(gen::BlockType::FxLfo, 5, 0.0));
    auto updateOf = [&](const char* key, const char* param) {
        int found = 0;
        double value = 0.0;
        for (const auto& u : processor->paramUpdates) {
            if (u.blockId != idOfKey(*processor, key) || u.param != param) continue;
            ++found;
            value = u.value;
        }
        EXPECT_EQ(found, 1) << key << " " << param;
        return value;
    };
    // Exactly two entries, one per bound slot: r1/roomSize and m1/rate.
    EXPECT_EQ(processor->paramUpdates.size(), 2u);
    EXPECT_EQ(updateOf("r1", "roomSize"), expected);

    // The same value again applies nothing.
    renderBlocks(*processor, 1, 512);
    // The host value did not change, so rendering again raises no flag.
    EXPECT_FALSE(processor->fliskDirty[2].load());

    // A new value: one update entry per block and param, the latest value.
    processor->fliskParams[2]->setValueNotifyingHost(1.0f);
    renderBlocks(*processor, 1, 512);
    const json state = saved(*processor); // on the message thread: flushes first
    EXPECT_EQ(state["blocks"][0]["params"]["roomSize"], mapped(gen::BlockType::FxReverb, 1, 1.0));
    // Still two entries after a new value, because the r1/roomSize entry is replaced with the
    // latest value rather than appended.
    EXPECT_EQ(processor->paramUpdates.size(), 2u);
    EXPECT_EQ(updateOf("r1", "roomSize"), mapped(gen::BlockType::FxReverb, 1, 1.0));
}

TEST(Flisk, ARebuildAppliesTheCurrentHostValuesAgain) {
    auto processor = prepared();
    processor->fliskParams[2]->setValueNotifyingHost(0.5f);
    renderBlocks(*processor, 1, 512);
    processor->prepareToPlay(48000.0, 512);
    // After the rebuild, -1 lies outside the 0..1 host range, so the next block sees a difference
    // and applies the host value again.
    EXPECT_EQ(processor->fliskSlots[2].last, -1.0f);
    renderBlocks(*processor, 1, 512);
    EXPECT_EQ(roomSizeOf(*processor, "r1"), mapped(gen::BlockType::FxReverb, 1, 0.5));
}

TEST(Flisk, AssigningMovesAnEntryAndSlotZeroOnlyClears) {
    auto processor = prepared();
    const uint32_t m1 = idOfKey(*processor, "m1");
    processor->setAutomation(2, m1, "rate"); // slot 5 drove m1/rate
    const json& automation = processor->patchDoc["automation"];
    // Assigning slot 2 to m1/rate removes the slot 5 entry that drove it, so one target has one
    // slot.
    for (const json& entry : automation) EXPECT_NE(entry.value("slot", 0), 5) << entry.dump();
    EXPECT_EQ(automation.back(), json::parse(R"({"slot": 2, "block": "m1", "param": "rate"})"));
    // Slot 2 is now active and slot 5 is inactive.
    EXPECT_TRUE(processor->fliskSlots[1].active);
    EXPECT_FALSE(processor->fliskSlots[4].active);

    const auto entries = automation.size();
    // Slot 0 only removes the target's entry and adds none.
    processor->setAutomation(0, m1, "rate");
    EXPECT_EQ(processor->patchDoc["automation"].size(), entries - 1);
    EXPECT_FALSE(processor->fliskSlots[1].active);

    const auto document = processor->patchDoc;
    processor->setAutomation(4, 999, "rate"); // no block of that id
    EXPECT_EQ(processor->patchDoc, document);
}

TEST(Flisk, ARemovedBlocksIdReusedByAnotherBlockIsNotDriven) {
    auto processor = prepared();
    const uint32_t r1 = idOfKey(*processor, "r1");
    // Command type 1 with r1's id removes that block. Its slot goes inactive, while the document
    // entry, keyed by "r1", remains.
    processor->applyUiCommands(json::array({json{{"type", 1}, {"id", r1}}}));
    EXPECT_FALSE(processor->fliskSlots[2].active);
    EXPECT_EQ(processor->patchDoc["automation"][0]["block"], "r1") << "the entry stays";

    // Command type 0 adds a block of another key under the same numeric id. The kept entry still
    // names "r1", so the id alone does not rebind it.
    processor->applyUiCommands(json::array({json{{"type", 0}, {"id", r1}, {"blockType", 27}, {"key", "other"}}}));
    processor->fliskParams[2]->setValueNotifyingHost(1.0f);
    renderBlocks(*processor, 2, 512);
    EXPECT_EQ(roomSizeOf(*processor, "other"), 0.5) << "the new block keeps its default";
}

TEST(Flisk, MidiLearnEndToEnd) {
    auto processor = prepared();
    int reports = 0;
    std::pair<int, int> reported;
    // The callback is delivered on the message thread, which is why the checks below pump until it
    // has run.
    processor->onLearn = [&](int slot, int cc) {
        ++reports;
        reported = {slot, cc};
    };

    processor->learnArmSlot = 3;
    // With slot 3 armed, the first controller seen (74) is bound to it both in the document and in
    // the live slot.
    sendControllers(*processor, {{74, 10}});
    ASSERT_TRUE(pumpUntil([&] { return reports == 1; }));
    EXPECT_EQ(reported, std::make_pair(3, 74));
    EXPECT_EQ(processor->patchDoc["automation"][0]["cc"], 74);
    EXPECT_EQ(processor->fliskSlots[2].cc, 74);

    // The learned controller now drives slot 3, and the host hears of it.
    struct HostSide : juce::AudioProcessorParameter::Listener {
        float last = -1.0f;
        void parameterValueChanged(int, float value) override { last = value; }
        void parameterGestureChanged(int, bool) override {}
    } host;
    processor->fliskParams[2]->addListener(&host);
    // A controller value of 127 maps to a host value of 1.0, which the engine then maps to the
    // full room size.
    sendControllers(*processor, {{74, 127}});
    EXPECT_EQ(processor->fliskParams[2]->get(), 1.0f);
    EXPECT_EQ(roomSizeOf(*processor, "r1"), mapped(gen::BlockType::FxReverb, 1, 1.0));
    // The host listener is told asynchronously, so the message loop must run first.
    EXPECT_TRUE(pumpUntil([&] { return host.last == 1.0f; }));
    processor->fliskParams[2]->removeListener(&host);

    // The next block sees no host change to apply.
    processor->fliskDirty[2] = false;
    renderBlocks(*processor, 1, 256);
    EXPECT_FALSE(processor->fliskDirty[2].load());

    // A learn for a slot without an entry changes no slot but is reported.
    processor->learnArmSlot = 8;
    sendControllers(*processor, {{20, 1}});
    ASSERT_TRUE(pumpUntil([&] { return reports == 2; }));
    EXPECT_EQ(reported, std::make_pair(8, 20));
    EXPECT_FALSE(processor->fliskSlots[7].active);

    // Assigning slot 3 anew drops its controller.
    processor->setAutomation(3, idOfKey(*processor, "r1"), "mix");
    EXPECT_EQ(processor->fliskSlots[2].cc, -1);
    EXPECT_FALSE(processor->patchDoc["automation"].back().contains("cc"));
}

TEST(Flisk, TwoEqualControllerValuesApplyOnce) {
    auto processor = prepared();
    // Binds controller 7 to the first entry, slot 3, through the document, then rebuilds the slots
    // from it.
    processor->patchDoc["automation"][0]["cc"] = 7;
    processor->rebuildFlisk();
    renderBlocks(*processor, 1, 256);
    processor->fliskDirty[2] = false;
    // The engine's read index is captured to show that no queued engine command was consumed by
    // the controller path.
    const uint64_t applied = processor->mainEngine()->readIndex.load();
    sendControllers(*processor, {{7, 64}});
    EXPECT_TRUE(processor->fliskDirty[2].exchange(false));
    // The same value a second time raises no flag.
    sendControllers(*processor, {{7, 64}});
    EXPECT_FALSE(processor->fliskDirty[2].load());
    EXPECT_EQ(processor->mainEngine()->readIndex.load(), applied) << "controller values are applied at once, not queued";
}

TEST(Flisk, ToggleStatesFromSnapshotsReachTheDocumentOnce) {
    auto processor = prepared();
    const uint32_t g1 = idOfKey(*processor, "g1");
    auto snapshot = std::make_unique<plugin::Snapshot>();
    // A snapshot reporting one toggle, g1, in its off state.
    snapshot->toggleCount = 1;
    snapshot->toggleIds[0] = g1;

    processor->syncToggles(*snapshot); // the first sighting only records
    EXPECT_TRUE(processor->paramUpdates.empty());

    snapshot->toggleOn[0] = 1;
    // The change to on writes logic=true into the document and records one update with value 1.0.
    processor->syncToggles(*snapshot);
    EXPECT_EQ(blockOfKey(*processor, "g1")["params"]["logic"], true);
    ASSERT_EQ(processor->paramUpdates.size(), 1u);
    EXPECT_EQ(processor->paramUpdates[0].blockId, g1);
    EXPECT_EQ(processor->paramUpdates[0].param, "logic");
    EXPECT_EQ(processor->paramUpdates[0].value, 1.0);

    // A repeated state adds no update.
    processor->syncToggles(*snapshot);
    EXPECT_EQ(processor->paramUpdates.size(), 1u);

    snapshot->stage = 5; // a stage world's snapshot is not the main world's
    snapshot->toggleOn[0] = 0;
    processor->syncToggles(*snapshot);
    // The stage snapshot's off state leaves the main document untouched.
    EXPECT_EQ(blockOfKey(*processor, "g1")["params"]["logic"], true);
}

TEST(Flisk, MalformedAutomationEntriesOccupyNoSlot) {
    auto processor = makeProcessor();
    auto document = fixtureJson("plugin/processor/patches/automation.json");
    // 1e300 and -2 are out of the slot range; 4.7 is truncated to slot 4. Controllers 1e99, -5 and
    // 300 fall outside 0..127.
    document["automation"] = json::parse(R"([
        {"slot": 1e300, "block": "r1", "param": "mix"},
        {"slot": -2, "block": "r1", "param": "mix"},
        {"slot": 4.7, "block": "r1", "param": "mix", "cc": 1e99},
        {"slot": 1, "block": "r1", "param": "mix", "cc": -5},
        {"slot": 2, "block": "r1", "param": "mix", "cc": 300}
    ])");
    restore(*processor, document);
    processor->prepareToPlay(48000.0, 256);
    EXPECT_TRUE(processor->fliskSlots[3].active) << "4.7 is slot 4";
    EXPECT_EQ(processor->fliskSlots[3].cc, -1);
    EXPECT_EQ(processor->fliskSlots[0].cc, -1);
    EXPECT_EQ(processor->fliskSlots[1].cc, -1);
    // No entry lands in slots 5 through 8.
    for (const std::size_t i : {4u, 5u, 6u, 7u}) EXPECT_FALSE(processor->fliskSlots[i].active) << i;
}

} // namespace
} // namespace quillorn::test
