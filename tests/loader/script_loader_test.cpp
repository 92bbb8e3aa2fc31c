/*
 * Checks patch::loadScript, which appends a script's commands to a patch that is already loaded
 * and resolves script names through that patch's keys. Each run loads the same base patch, records
 * how many commands it has, and then applies one script fixture, so the assertions index script
 * commands from that count. After a successful load, the appended commands are sorted by due
 * sample, keeping the order of equal ones, and any negative atSample counts as "at once". kBad
 * maps each bad fixture to its exact message, and the remaining tests check defaults, ordering,
 * blocks added by the script, and how out-of-range numbers are clamped.
 */
#include "quillorn/patch.h"

#include "support/patch_support.h"

#include <gtest/gtest.h>

#include <limits>
#include <map>

using namespace quillorn;
using gen::BlockType;
using nlohmann::json;
using quillorn::test::fixtureJson;
using quillorn::test::fixtureNames;
using T = Command::Type;

namespace {

// The patch every script fixture plays: keys (1), tone (2) and filter (3).
patch::Loaded basePatch() {
    // A refused load records a non-fatal failure, and the test then goes on with whatever the
    // result holds.
    patch::Loaded loaded;
    std::string error;
    if (!patch::load(fixtureJson("loader/scripts/patch.json"), loaded, error)) ADD_FAILURE() << error;
    return loaded;
}

struct ScriptRun {
    bool loaded = false;
    std::string error;
    patch::Loaded result;
    std::size_t patchCommands = 0; // the patch's own, before the script
};

// Returns the script's outcome and the patch it changed, even when the script is refused, so a
// test can also inspect a partial result.
ScriptRun runScript(const std::string& relative) {
    ScriptRun r;
    r.result = basePatch();
    r.patchCommands = r.result.commands.size();
    r.loaded = patch::loadScript(fixtureJson(relative), r.result, r.error);
    return r;
}

// Element numbers in these messages count from 0: element-not-an-object fails at element 1 after
// element 0 has already added a Tempo. When a script names no block, the message ends with an
// empty name.
const std::map<std::string, std::string> kBad = {
    {"not-an-array.json", "script must be an array"},
    {"bad-controller.json", "bad controller type"},
    {"bad-dim.json", "bad expression dim tilt"},
    {"unknown-block.json", "script refers to unknown block nowhere"},
    {"unknown-op-without-block.json", "script refers to unknown block "},
    {"unknown-op.json", "unknown script op frobnicate"},
    {"set-text-value.json", "bad set op for tone"},
    {"set-unknown-param.json", "bad set op for tone"},
    {"set-without-value.json", "bad set op for tone"},
    {"add-unknown-type.json", "unknown block type \"fx.wobble\""},
    {"add-duplicate-id.json", "duplicate block id tone"},
    {"add-without-block.json", "block needs id and type"},
    {"element-not-an-object.json", "script element 1 is not an object"},
    {"note-not-a-number.json", "script element 0: \"note\" has the wrong type"},
    {"op-not-text.json", "script element 0: \"op\" has the wrong type"},
    {"block-not-text.json", "script element 0: \"block\" has the wrong type"},
    {"at-sample-not-a-number.json", "script element 0: \"atSample\" has the wrong type"},
};

} // namespace

TEST(ScriptLoader, BadScriptsFailWithTheirMessage) {
    const auto names = fixtureNames("loader/scripts/bad");
    ASSERT_EQ(names.size(), kBad.size()) << "every fixture has a row and every row a fixture";
    for (const std::string& name : names) {
        SCOPED_TRACE(name);
        // count catches a fixture that has no row before at() would throw.
        ASSERT_TRUE(kBad.count(name));
        const ScriptRun r = runScript("loader/scripts/bad/" + name);
        EXPECT_FALSE(r.loaded);
        EXPECT_EQ(r.error, kBad.at(name));
    }
}

TEST(ScriptLoader, EveryGoodScriptLoads) {
    for (const std::string& name : fixtureNames("loader/scripts/good")) {
        SCOPED_TRACE(name);
        const ScriptRun r = runScript("loader/scripts/good/" + name);
        EXPECT_TRUE(r.loaded) << r.error;
    }
}

// Only type, id and param are compared, which is enough to show the script added nothing and
// reordered nothing.
TEST(ScriptLoader, EmptyScriptKeepsThePatchAsItWas) {
    const patch::Loaded before = basePatch();
    const ScriptRun r = runScript("loader/scripts/good/empty.json");
    ASSERT_TRUE(r.loaded);
    ASSERT_EQ(r.result.commands.size(), before.commands.size());
    for (std::size_t i = 0; i < before.commands.size(); ++i) {
        EXPECT_EQ(r.result.commands[i].type, before.commands[i].type);
        EXPECT_EQ(r.result.commands[i].id, before.commands[i].id);
        EXPECT_EQ(r.result.commands[i].param, before.commands[i].param);
    }
}

// Every base-patch command has atSample -1, so a note due at 48000 sorts after all of them.
TEST(ScriptLoader, LateNoteStandsBehindThePatchWithItsDefaults) {
    const ScriptRun r = runScript("loader/scripts/good/late-note.json");
    ASSERT_TRUE(r.loaded);
    ASSERT_EQ(r.result.commands.size(), r.patchCommands + 1);
    const Command& c = r.result.commands.back();
    EXPECT_EQ(c.type, T::NoteOn);
    EXPECT_EQ(c.id, 0u);
    EXPECT_EQ(c.blockType, BlockType::InputMidiController);
    // A NoteOn carries the note in param, here 60 when the script gives no other.
    EXPECT_EQ(c.param, 60);
    EXPECT_EQ(c.x, 0.0);
    EXPECT_EQ(c.value, 1.0);
    EXPECT_EQ(c.atSample, 48000);
    EXPECT_FALSE(c.exceptBlockType);
}

// The order shown below needs a stable sort.
TEST(ScriptLoader, CommandsAreOrderedByDueSampleKeepingTheOrderOfEqualOnes) {
    const ScriptRun r = runScript("loader/scripts/good/ordering.json");
    ASSERT_TRUE(r.loaded);
    const auto& c = r.result.commands;
    ASSERT_EQ(c.size(), r.patchCommands + 5);
    // Negative atSample counts as "at once" and keeps its place after the patch.
    const std::size_t p = r.patchCommands;
    // -5 would sort before the patch's -1 if compared as a number. Because every negative value
    // counts as "at once", it keeps its place right after the patch.
    EXPECT_EQ(c[p].type, T::RemoveBlock);
    EXPECT_EQ(c[p].atSample, -5);
    EXPECT_EQ(c[p + 1].type, T::Tempo);
    EXPECT_EQ(c[p + 1].x, 4.0);
    EXPECT_EQ(c[p + 1].value, 90.0);
    EXPECT_EQ(c[p + 2].type, T::NoteOn);
    EXPECT_EQ(c[p + 2].blockType, BlockType::InputComputerKeyboard);
    EXPECT_EQ(c[p + 2].param, 64);
    EXPECT_EQ(c[p + 2].x, 3.0);
    EXPECT_EQ(c[p + 2].value, 0.5);
    EXPECT_EQ(c[p + 3].type, T::NoteOff);
    EXPECT_EQ(c[p + 3].value, 0.0);
    EXPECT_EQ(c[p + 4].type, T::MoveBlock);
    EXPECT_EQ(c[p + 4].atSample, 2000);
    EXPECT_EQ(c[p + 4].x, 1.0);
    EXPECT_EQ(c[p + 4].y, 2.0);
}

TEST(ScriptLoader, TempoSetAndExpressionFields) {
    {
        // A tempo element with no value gets 120, with x -1 and y 0.
        const ScriptRun r = runScript("loader/scripts/good/tempo-default.json");
        ASSERT_TRUE(r.loaded);
        const Command& c = r.result.commands.back();
        EXPECT_EQ(c.type, T::Tempo);
        EXPECT_EQ(c.value, 120.0);
        EXPECT_EQ(c.x, -1.0);
        EXPECT_EQ(c.y, 0.0);
    }
    {
        const ScriptRun r = runScript("loader/scripts/good/set.json");
        ASSERT_TRUE(r.loaded);
        // The set ops are resolved by block key: tone is id 2 and filter is id 3 in the base
        // patch.
        const Command& on = r.result.commands[r.patchCommands];
        EXPECT_EQ(on.type, T::SetParam);
        EXPECT_EQ(on.id, 2u);
        EXPECT_EQ(on.param, gen::findParam(BlockType::SourceTone, "waveform"));
        EXPECT_EQ(on.value, 1.0);
        const Command& q = r.result.commands[r.patchCommands + 1];
        EXPECT_EQ(q.id, 3u);
        EXPECT_EQ(q.param, gen::findParam(BlockType::FxFilter, "Q"));
        EXPECT_EQ(q.value, 4.5);
        EXPECT_EQ(q.atSample, 10);
    }
    {
        const ScriptRun r = runScript("loader/scripts/good/expression.json");
        ASSERT_TRUE(r.loaded);
        const Command* c = &r.result.commands[r.patchCommands];
        for (int i = 0; i < 3; ++i) EXPECT_EQ(c[i].type, T::NoteExpression);
        EXPECT_EQ(c[0].y, 0.0);
        EXPECT_EQ(c[0].value, -2.0);
        EXPECT_EQ(c[0].param, 61);
        EXPECT_EQ(c[0].x, 1.0);
        EXPECT_EQ(c[1].y, 1.0);
        EXPECT_EQ(c[1].param, 60);
        EXPECT_EQ(c[2].y, 2.0);
        // Only the low 8 bits of the note are kept: 300 & 0xff = 44.
        EXPECT_EQ(c[2].param, 300 & 0xff) << "the low 8 bits of the note";
    }
}

TEST(ScriptLoader, AddedBlocksCanBeEditedLaterAndKeepTheirTargetPending) {
    const ScriptRun r = runScript("loader/scripts/good/add-then-edit.json");
    ASSERT_TRUE(r.loaded) << r.error;
    // keys, tone and filter take ids 1 to 3, so the first added block gets 4.
    const uint32_t lfo = r.result.ids.at("lfo");
    EXPECT_EQ(lfo, 4u);
    EXPECT_EQ(r.result.warnings, std::vector<std::string>{"unknown param wobble on lfo"});
    // The LFO's target text stays pending, because only a patch load resolves targets.
    ASSERT_EQ(r.result.pendingTargets.size(), 1u) << "only a patch load resolves targets";
    EXPECT_EQ(r.result.pendingTargets[0].second, "filter:frequency");
    const auto& c = r.result.commands;
    ASSERT_EQ(c.size(), r.patchCommands + 5);
    const std::size_t p = r.patchCommands;
    EXPECT_EQ(c[p].type, T::AddBlock);
    EXPECT_EQ(c[p].atSample, 480);
    EXPECT_EQ(c[p].blockType, BlockType::FxLfo);
    // The SetParams given with the add share its due sample, 480, so sorting keeps them right
    // behind it.
    EXPECT_EQ(c[p + 1].type, T::SetParam); // rate, with the add
    EXPECT_EQ(c[p + 1].atSample, 480);
    EXPECT_EQ(c[p + 2].type, T::SetParam);
    EXPECT_EQ(c[p + 2].param, gen::findParam(BlockType::FxLfo, "depth"));
    EXPECT_EQ(c[p + 3].type, T::MoveBlock);
    EXPECT_EQ(c[p + 3].x, 40.0);
    EXPECT_EQ(c[p + 4].type, T::RemoveBlock);
    // The loop starts at p + 2: the add and its first SetParam are checked above, and later edits
    // must reach the same added block.
    for (std::size_t i = p + 2; i < c.size(); ++i) EXPECT_EQ(c[i].id, lfo);
}

TEST(ScriptLoader, NumbersBeyondTheirRangeAreHeldAtItsEnds) {
    const ScriptRun r = runScript("loader/scripts/good/huge-numbers.json");
    ASSERT_TRUE(r.loaded) << r.error;
    const auto& c = r.result.commands;
    const std::size_t p = r.patchCommands;
    // Out-of-range numbers are clamped to the nearest end of int64_t rather than wrapping.
    constexpr int64_t kMax = std::numeric_limits<int64_t>::max();
    // tempo (-1e300 is "at once") and move first, then the two notes at the far end.
    EXPECT_EQ(c[p].type, T::Tempo);
    // -1e300 clamps to the smallest int64_t. Being negative, it counts as "at once" and sorts
    // first.
    EXPECT_EQ(c[p].atSample, std::numeric_limits<int64_t>::min());
    EXPECT_EQ(c[p + 1].type, T::MoveBlock);
    EXPECT_EQ(c[p + 2].type, T::NoteOn);
    EXPECT_EQ(c[p + 2].atSample, kMax);
    // 2^63 - 1 has its low 8 bits all set, so the note becomes 255.
    EXPECT_EQ(c[p + 2].param, 0xff) << "2^63 - 1 in its low 8 bits";
    EXPECT_EQ(c[p + 2].x, static_cast<double>(std::numeric_limits<int64_t>::min()));
    EXPECT_EQ(c[p + 3].type, T::NoteOff);
    EXPECT_EQ(c[p + 3].atSample, kMax);
    // -1 in two's complement also has its low 8 bits set, giving 255.
    EXPECT_EQ(c[p + 3].param, 0xff) << "-1 in its low 8 bits";
}

// The Tempo from element 0 is kept even though element 1 is refused, so a caller must not use the
// result after a failed load.
TEST(ScriptLoader, FailureKeepsTheEarlierElementsUnsorted) {
    const ScriptRun r = runScript("loader/scripts/bad/element-not-an-object.json");
    EXPECT_FALSE(r.loaded);
    ASSERT_EQ(r.result.commands.size(), r.patchCommands + 1);
    EXPECT_EQ(r.result.commands.back().type, T::Tempo);
}
