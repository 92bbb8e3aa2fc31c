// Notes forwarded into a stage world (tests/voices/scenarios/stage.json): a
// keyboard one octave up linked to a stage whose inner tone hangs off its
// input.stage-in.
#include "quillorn/engine.h"

#include "support/engine_support.h"
#include "support/patch_support.h"

#include <gtest/gtest.h>

using namespace quillorn;
using gen::BlockType;
using quillorn::test::loadScenario;
using quillorn::test::World;

namespace {

// Finds the stage block's inner engine by looking up the stage's id in w.stages.
Engine& innerOf(World& w) { return *w.stages.at(w.id("stage")); }

// Returns the inner engine's block at slotOf(2); in this scenario that is the tone hung off the
// stage input, so its voices show what the stage received.
const Block& innerTone(World& w) {
    Engine& inner = innerOf(w);
    return inner.blocks[inner.slotOf(2)];
}

// Looks up the keyboard's transpose parameter index by name, so the test does not depend on where
// it sits in the parameter list.
int transposeParam() { return gen::findParam(BlockType::InputComputerKeyboard, "transpose"); }

} // namespace

TEST(StageNotes, ANoteArrivesTransposedAndItsReleaseFindsItAfterTheTransposeChanged) {
    World w = loadScenario("voices/scenarios/stage.json");
    const uint32_t keys = w.id("keys");
    w.engine->apply(test::noteOn(keys, BlockType::InputComputerKeyboard, 60));
    ASSERT_EQ(w.engine->stageNoteCount[0], 1);
    // 60 plus the keyboard's octave (12) gives 72; the table keeps this forwarded number so the
    // release can find it later.
    EXPECT_EQ(w.engine->stageNotes[0][0].forwardedNote, 72);
    const Voice& v = innerTone(w).voices[0];
    EXPECT_TRUE(v.on);
    EXPECT_EQ(v.note, 72);
    // The inner keyboard settings are copied from the outer keyboard, so the inner tone plays one
    // voice, not polyphonically.
    EXPECT_FALSE(innerOf(w).outsideKeys.polyphonic) << "the keyboard's settings go inside";

    // After this, working the release out again would give 60, which was never forwarded; only the
    // stored 72 can end the inner note.
    w.engine->apply(test::setParam(keys, transposeParam(), 0.0));
    w.engine->apply(test::noteOff(keys, BlockType::InputComputerKeyboard, 60));
    EXPECT_FALSE(v.on) << "the forwarded note 72 ends";
    EXPECT_EQ(w.engine->stageNoteCount[0], 0);

    // A release never forwarded reaches nothing.
    w.engine->apply(test::noteOff(keys, BlockType::InputComputerKeyboard, 61));
    // Counts gate events in the inner engine's buffer; the 61 release must add neither a GateOn
    // nor a GateOff.
    int gates = 0;
    for (int i = 0; i < innerOf(w).eventCount; ++i) {
        const Event::Type t = innerOf(w).events[i].type;
        gates += t == Event::Type::GateOn || t == Event::Type::GateOff;
    }
    EXPECT_EQ(gates, 2) << "GateOn and GateOff of note 72 only";
}

TEST(StageNotes, PageKeysReachTheStageAndUnlinkingReleasesWhatWasForwarded) {
    World w = loadScenario("voices/scenarios/stage.json");
    // Addressed by type (as page keys are): the keyboard forwards them.
    for (int note : {60, 62, 65}) w.engine->apply(test::noteOn(0, BlockType::InputComputerKeyboard, note));
    EXPECT_EQ(w.engine->stageNoteCount[0], 3);
    const Voice& v = innerTone(w).voices[0];
    // 65 + 12 = 77: the inner tone is monophonic, so its single voice follows the last key
    // pressed.
    EXPECT_EQ(v.note, 77) << "mono inside: the newest key";
    // Moving the keyboard to (0, 40) unlinks it from the stage, which must empty the table and
    // release each forwarded note inside.
    w.engine->apply(test::moveBlock(w.id("keys"), 0, 40));
    EXPECT_EQ(w.engine->stageNoteCount[0], 0);
    EXPECT_FALSE(v.on) << "every forwarded note was released";
}

TEST(StageNotes, AFullTableForwardsNoMore) {
    World w = loadScenario("voices/scenarios/stage.json");
    for (int note = 0; note < 40; ++note) w.engine->apply(test::noteOn(w.id("keys"), BlockType::InputComputerKeyboard, note));
    EXPECT_EQ(w.engine->stageNoteCount[0], Engine::kStageNoteCapacity);
    // Notes 0 to 31 fill the table, so the voice stays on 31 + 12 = 43 and notes 32 to 39 are
    // dropped.
    EXPECT_EQ(innerTone(w).voices[0].note, 31 + 12) << "the 33rd note was not forwarded";
}
