// The MIDI router: one target per MIDI-controller block of a world, kept in step
// with the world block by block, with each target's MIDI state carried along.
#include "MidiRouter.h"

#include "plugin/support/processor_harness.h"
#include "support/patch_support.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace quillorn::test {
namespace {

using json = nlohmann::json;

// Keeps every command the router sends, in order, so a test can read which target each one
// addressed.
struct Recorder final : CommandSink {
    std::vector<Command> sent;
    void send(const Command& command) override { sent.push_back(command); }
};

// Builds a patch with count MIDI-controller blocks keyed c0, c1 and so on, placed 10 apart along
// x. With 0 it gives a patch whose blocks array is empty.
json controllers(int count) {
    json blocks = json::array();
    for (int i = 0; i < count; ++i)
        blocks.push_back({{"id", "c" + std::to_string(i)}, {"type", "input.midi-controller"}, {"x", 10 * i}, {"y", 0}});
    return {{"format", "quillorn.patch"}, {"version", 2}, {"blocks", blocks}};
}

// Copies the listed bytes into a vector so the router gets one event as a pointer and a length.
void feed(MidiRouter& router, std::initializer_list<uint8_t> bytes, CommandSink& sink) {
    const std::vector<uint8_t> event(bytes);
    router.handle(event.data(), static_cast<int>(event.size()), sink);
}

Command setParam(uint32_t id, uint8_t param, double value) {
    Command c;
    c.type = Command::Type::SetParam;
    c.id = id;
    c.param = param;
    c.value = value;
    c.atSample = -1;
    return c;
}

TEST(MidiRouter, EightControllersInSlotOrderHearHostMidi) {
    World world = loadWorld(controllers(10));
    MidiRouter router;
    router.sync(*world.engine);
    // Ten controllers give eight targets: the router holds at most eight, taken in block order, so
    // c8 and c9 get none.
    ASSERT_EQ(router.count, 8);
    for (int i = 0; i < 8; ++i) EXPECT_EQ(router.targets[static_cast<std::size_t>(i)].blockId, world.id("c" + std::to_string(i)));

    Recorder recorder;
    // A note on for channel 0, note 60, velocity 100. Each filled target must send one NoteOn
    // addressed to its own block.
    feed(router, {0x90, 60, 100}, recorder);
    std::vector<uint32_t> addressed;
    for (const Command& c : recorder.sent) {
        EXPECT_EQ(c.type, Command::Type::NoteOn);
        addressed.push_back(c.id);
    }
    std::vector<uint32_t> firstEight;
    for (int i = 0; i < 8; ++i) firstEight.push_back(world.id("c" + std::to_string(i)));
    EXPECT_EQ(addressed, firstEight) << "the ninth and tenth hear nothing";
}

TEST(MidiRouter, ATargetKeepsItsStateWhileItsBlockStays) {
    World world = loadWorld(controllers(3));
    Engine& engine = *world.engine;
    MidiRouter router;
    router.sync(engine);
    Recorder recorder;
    // c1 (and the others) hold note 60 on channel 2; RPN 0 sets the plain bend range.
    for (const auto& event : std::vector<std::vector<uint8_t>>{{0x92, 60, 100}, {0xB2, 101, 0}, {0xB2, 100, 0}, {0xB2, 6, 12}})
        router.handle(event.data(), static_cast<int>(event.size()), recorder);

    // c0 leaves the world: c1 moves up a place with its held note and its range.
    Command remove;
    remove.type = Command::Type::RemoveBlock;
    remove.id = world.id("c0");
    remove.atSample = -1;
    engine.apply(remove);
    // Syncing over three blocks must move c1 and its state up to slot 0 and keep it there, not
    // reset it on a later sync.
    for (int block = 0; block < 3; ++block) router.sync(engine);
    ASSERT_EQ(router.count, 2);
    EXPECT_EQ(router.targets[0].blockId, world.id("c1"));
    EXPECT_TRUE(router.targets[0].parser.channels[2].held[60]);
    EXPECT_EQ(router.targets[0].parser.plainBendRange, 12.0);
    // Slot 2 is past count 2, so it must be back at block id 0 with nothing held.
    EXPECT_EQ(router.targets[2].blockId, 0u) << "unused targets are defaults";
    EXPECT_FALSE(router.targets[2].parser.channels[2].held[60]);

    recorder.sent.clear();
    // Raw bend 0 is centred -8192, the full range down, so with the range of 12 set above the bend
    // is -12 semitones. Each of the two targets sends one command, and c1 now comes first.
    feed(router, {0xE2, 0, 0}, recorder); // full bend down
    ASSERT_EQ(recorder.sent.size(), 2u);
    EXPECT_EQ(recorder.sent[0].id, world.id("c1"));
    EXPECT_EQ(recorder.sent[0].value, -12.0);

    // A new block starts from the defaults, whichever slot it takes.
    Command add;
    add.type = Command::Type::AddBlock;
    add.id = 900;
    add.blockType = gen::BlockType::InputMidiController;
    add.x = 500;
    add.atSample = -1;
    engine.apply(add);
    // Block 900 may take any slot, so the loop finds it by id. It must start with no held note and
    // the default plain range of 2.
    router.sync(engine);
    ASSERT_EQ(router.count, 3);
    for (const MidiRouter::Target& target : router.targets) {
        if (target.blockId == world.id("c1")) EXPECT_TRUE(target.parser.channels[2].held[60]);
        if (target.blockId != 900u) continue;
        EXPECT_FALSE(target.parser.channels[2].held[60]);
        EXPECT_EQ(target.parser.plainBendRange, 2.0);
    }
}

TEST(MidiRouter, ModeAndMemberRangeFollowTheBlockEveryBlock) {
    World world = loadWorld(controllers(1));
    MidiRouter router;
    router.sync(*world.engine);
    // A fresh target is in plain mode with a member range of 48 and takes its block's id and type.
    EXPECT_FALSE(router.targets[0].parser.mpe);
    EXPECT_EQ(router.targets[0].parser.memberBendRange, 48.0);
    EXPECT_EQ(router.targets[0].parser.id, world.id("c0"));
    EXPECT_EQ(router.targets[0].parser.blockType, gen::BlockType::InputMidiController);

    world.engine->apply(setParam(world.id("c0"), 5, 1.0));  // mpe
    world.engine->apply(setParam(world.id("c0"), 8, 24.0)); // bendRange
    // One sync after the parameter changes must carry both of them into the parser.
    router.sync(*world.engine);
    EXPECT_TRUE(router.targets[0].parser.mpe);
    EXPECT_EQ(router.targets[0].parser.memberBendRange, 24.0);
}

TEST(MidiRouter, AWorldWithoutControllersHasNoTargets) {
    World world = loadWorld(controllers(2));
    MidiRouter router;
    router.sync(*world.engine);
    Recorder recorder;
    feed(router, {0x90, 60, 100}, recorder);
    World empty = loadWorld(controllers(0));
    // Syncing to a world with no controllers drops both targets, so the note off for the note on
    // above reaches no target.
    router.sync(*empty.engine);
    EXPECT_EQ(router.count, 0);
    recorder.sent.clear();
    feed(router, {0x80, 60, 0}, recorder);
    EXPECT_TRUE(recorder.sent.empty());
    // The target's parser was cleared when its block went, so note 60 from before is no longer
    // held.
    EXPECT_FALSE(router.targets[0].parser.channels[0].held[60]) << "a removed block's notes go with it";
}

TEST(MidiRouter, AControllerRebuiltWithTheSameIdKeepsItsHeldNotes) {
    auto processor = makeProcessor();
    restore(*processor, fixtureJson("plugin/processor/patches/controllers.json"));
    processor->prepareToPlay(48000.0, 256);
    juce::AudioBuffer<float> buffer(2, 256);
    juce::MidiBuffer midi;
    midi.addEvent(juce::MidiMessage::noteOn(1, 60, 1.0f), 0);
    renderBlock(*processor, buffer, midi);
    ASSERT_EQ(processor->midiRouter.count, 2);
    const uint32_t before = processor->midiRouter.targets[0].blockId;

    // Preparing again rebuilds the engine. The router must match the rebuilt controller by its
    // unchanged block id and keep note 60 held on channel 0.
    processor->prepareToPlay(48000.0, 256);
    midi.clear();
    renderBlock(*processor, buffer, midi);
    EXPECT_EQ(processor->midiRouter.targets[0].blockId, before);
    EXPECT_TRUE(processor->midiRouter.targets[0].parser.channels[0].held[60]);
}

} // namespace
} // namespace quillorn::test
