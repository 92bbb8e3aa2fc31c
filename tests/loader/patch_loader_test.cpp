/*
 * Checks how patch documents become command lists: parseJson turns text into a JSON value, with a
 * limit on nesting depth, load turns that value into commands, ids, warnings, a seed and any stage
 * sub-patches, and keepLoadable removes the blocks that load would refuse. kGood and kBad give the
 * expected outcome for each fixture in the good and bad directories, and the table tests require
 * the directory listing and the table to match one to one, so a new fixture also needs a new row.
 * The other tests load single fixtures and check the command order that load produces: tempo
 * first, then each block's AddBlock followed by its SetParams, then the resolved LFO targets after
 * all blocks, then the Relinks. The remaining tests cover values that only a document built in
 * memory can hold, a result after a move, and the depth counting done before parsing.
 */
#include "quillorn/patch.h"

#include "support/patch_support.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <map>

using namespace quillorn;
using gen::BlockType;
using nlohmann::json;
using quillorn::test::fixtureJson;
using quillorn::test::fixtureNames;
using quillorn::test::readFixture;
using T = Command::Type;

namespace {

// loaded stays false if either parsing or loading fails, and error holds the message of whichever
// step failed.
struct Outcome {
    bool loaded = false;
    std::string error;
    patch::Loaded result;
};

// Parses and loads a fixture as the processor does with a patch file.
Outcome loadFixture(const std::string& relative) {
    Outcome o;
    json document;
    // A parse failure returns before load runs, so result keeps its defaults.
    if (!patch::parseJson(readFixture(relative), document, o.error)) return o;
    o.loaded = patch::load(document, o.result, o.error);
    return o;
}

// A default row describes a document that loads with no warnings, no commands and seed 1.
struct Expectation {
    std::string error;                 // empty: the document loads
    std::vector<std::string> warnings; // in order
    std::size_t commands = 0;          // of a document that loads
    uint64_t seed = 1;
};

// Rows with this value are checked by prefix only, because the rest of the message comes from the
// JSON library.
const std::string kParseError = "JSON does not parse: "; // followed by the library's own words

// Command counts are written as sums of their parts. For example, targets.json has 8 AddBlocks
// plus 2 targets that each give a targetBlock and a targetParam SetParam, which makes 12. The
// fifth params.json warning has two spaces because the param key is empty.
const std::map<std::string, Expectation> kGood = {
    {"empty.json", {}},
    {"empty-with-tempo.json", {.commands = 1}},
    {"version-float.json", {.commands = 1}},
    {"rotating-sequencer.json", {.commands = 32, .seed = 3}},
    {"seed-fraction.json", {.seed = 3}},
    {"seed-text.json", {.warnings = {"seed is not a number: the default is used"}}},
    {"seed-negative.json", {.seed = 18446744073709551614ull}}, // -2.5: -2 modulo 2^64
    {"seed-largest.json", {.seed = 18446744073709551615ull}},
    {"seed-beyond-64-bits.json", {.seed = 0}}, // 2^64 + 5 reads as the double 2^64
    {"seed-huge.json", {.seed = 0}},            // -1e300 is a multiple of 2^64
    {"targets.json", {.commands = 8 + 2 * 2}},
    {"params.json",
     {.warnings = {"unknown param roomsize on typo", "unknown param anything on no-params", "unknown param 0 on array",
                   "unknown param 1 on array", "unknown param  on number"},
      .commands = 7 + 3 + 1 + 1}},
    {"links.json", {.commands = 3 + 2}},
    {"stages.json", {.commands = 1 + 3 + 1, .seed = 42}},
    {"huge-numbers.json", {.commands = 1 + 2 + 5 + 2}},
    {"many-blocks.json", {.commands = 1200, .seed = 5}},
    {"many-stages.json", {.commands = 10, .seed = 77}},
    {"big-stage.json", {.commands = 1, .seed = 11}},
    {"nested-at-the-limit.json", {.commands = 1}},
};

// Each message must match in full. In the escaped case the block type is shown JSON-escaped, with
// its quotes written as \" and its tab as \t.
const std::map<std::string, std::string> kBad = {
    {"not-an-object.json", "patch needs a blocks array"},
    {"no-blocks.json", "patch needs a blocks array"},
    {"blocks-not-an-array.json", "patch needs a blocks array"},
    {"version-3.json", "unsupported patch version"},
    {"version-text.json", "unsupported patch version"},
    {"version-true.json", "unsupported patch version"},
    {"block-not-an-object.json", "block needs id and type"},
    {"block-without-type.json", "block needs id and type"},
    {"block-id-not-text.json", "block id and type must be strings"},
    {"block-type-not-text.json", "block id and type must be strings"},
    {"unknown-type.json", "unknown block type \"source.Tone\""},
    {"unknown-type-escaped.json", "unknown block type \"fx.\\\"odd\\\"\\ttype\""},
    {"duplicate-id.json", "duplicate block id t1"},
    {"position-text.json", "block t has a position that is not a number"},
    {"stage-unknown-type.json", "unknown block type \"fx.wobble\""},
    {"stage-duplicate-id.json", "duplicate block id n"},
    {"deep-nesting.json", "JSON nested deeper than 512 levels"},
    {"number-too-large.json", kParseError},
    {"nan-literal.json", kParseError},
    {"truncated.json", kParseError},
    {"invalid-utf8.json", kParseError},
};

} // namespace

TEST(PatchLoader, GoodDocumentsLoadWithTheirCommandsSeedAndWarnings) {
    const auto names = fixtureNames("loader/patches/good");
    ASSERT_EQ(names.size(), kGood.size()) << "every fixture has a row and every row a fixture";
    for (const std::string& name : names) {
        SCOPED_TRACE(name);
        const auto row = kGood.find(name);
        ASSERT_NE(row, kGood.end());
        Outcome o = loadFixture("loader/patches/good/" + name);
        ASSERT_TRUE(o.loaded) << o.error;
        EXPECT_EQ(o.result.commands.size(), row->second.commands);
        EXPECT_EQ(o.result.warnings, row->second.warnings);
        EXPECT_EQ(o.result.seed, row->second.seed);
        // An empty pendingTargets after load means no target is left waiting for a later
        // resolution step.
        EXPECT_TRUE(o.result.pendingTargets.empty());
    }
}

TEST(PatchLoader, BadDocumentsFailWithTheirMessage) {
    const auto names = fixtureNames("loader/patches/bad");
    ASSERT_EQ(names.size(), kBad.size()) << "every fixture has a row and every row a fixture";
    for (const std::string& name : names) {
        SCOPED_TRACE(name);
        const auto row = kBad.find(name);
        ASSERT_NE(row, kBad.end());
        Outcome o = loadFixture("loader/patches/bad/" + name);
        EXPECT_FALSE(o.loaded);
        // rfind with position 0 can only match at the start, so this is a starts-with check.
        if (row->second == kParseError) EXPECT_EQ(o.error.rfind(kParseError, 0), 0u) << o.error;
        else EXPECT_EQ(o.error, row->second);
    }
}

// keepLoadable drops exactly the blocks load refuses: a document refused for one
// of its blocks, at the top or inside a stage, loads once that block is gone, and
// the warning gives load's reason; a document that loads stays as it is.
TEST(PatchLoader, KeepLoadableDropsWhatLoadRefusesAndNothingElse) {
    // A refused top-level block gives "dropped a block: " followed by load's own message, and a
    // refused stage block also names its stage key.
    const std::map<std::string, std::vector<std::string>> refusedBlocks = {
        {"block-not-an-object.json", {"dropped a block: block needs id and type"}},
        {"block-without-type.json", {"dropped a block: block needs id and type"}},
        {"block-id-not-text.json", {"dropped a block: block id and type must be strings"}},
        {"block-type-not-text.json", {"dropped a block: block id and type must be strings"}},
        {"unknown-type.json", {"dropped a block: unknown block type \"source.Tone\""}},
        {"unknown-type-escaped.json", {"dropped a block: unknown block type \"fx.\\\"odd\\\"\\ttype\""}},
        {"duplicate-id.json", {"dropped a block: duplicate block id t1"}},
        {"position-text.json", {"dropped a block: block t has a position that is not a number"}},
        {"stage-unknown-type.json", {"dropped a block of stage \"s\": unknown block type \"fx.wobble\""}},
        {"stage-duplicate-id.json", {"dropped a block of stage \"s\": duplicate block id n"}},
    };
    for (const auto& [name, warnings] : refusedBlocks) {
        SCOPED_TRACE(name);
        json document;
        std::string error;
        ASSERT_TRUE(patch::parseJson(readFixture("loader/patches/bad/" + name), document, error)) << error;
        std::vector<std::string> dropped;
        // keepLoadable edits the document in place and appends one warning for each block it
        // removes.
        patch::keepLoadable(document, dropped);
        EXPECT_EQ(dropped, warnings);
        patch::Loaded loaded;
        // After the offending block is dropped, the same document must load.
        EXPECT_TRUE(patch::load(document, loaded, error)) << error;
    }
    // Refusals of the document as a whole are not keepLoadable's: it changes nothing.
    for (const std::string name : {"not-an-object.json", "no-blocks.json", "blocks-not-an-array.json", "version-3.json"}) {
        SCOPED_TRACE(name);
        json document;
        std::string error;
        ASSERT_TRUE(patch::parseJson(readFixture("loader/patches/bad/" + name), document, error)) << error;
        const json before = document;
        std::vector<std::string> dropped;
        patch::keepLoadable(document, dropped);
        // The document must compare equal to its copy from before the call, so not even a
        // reordering is allowed.
        EXPECT_EQ(document, before);
        EXPECT_TRUE(dropped.empty());
    }
    // keepLoadable must leave every loadable fixture unchanged and report nothing.
    for (const std::string& name : fixtureNames("loader/patches/good")) {
        SCOPED_TRACE(name);
        json document;
        std::string error;
        ASSERT_TRUE(patch::parseJson(readFixture("loader/patches/good/" + name), document, error)) << error;
        const json before = document;
        std::vector<std::string> dropped;
        patch::keepLoadable(document, dropped);
        EXPECT_EQ(document, before);
        EXPECT_TRUE(dropped.empty());
    }

    // Each refused block goes on its own; the first of a repeated key stays, in every
    // list, and a stage entry is cleaned whatever block it names.
    json document = json::parse(R"({"blocks": [{"id": "a", "type": "source.tone", "x": 1},
                                               {"id": "b", "type": "source.from-a-newer-version"},
                                               {"id": "a", "type": "source.noise"},
                                               {"id": "c", "type": "power.power"}],
                                    "macros": [{"block": "a", "blocks": [{"id": "a", "type": "source.noise"}, 7,
                                                                         {"id": "a", "type": "source.tone"}]},
                                               {"block": "gone", "blocks": [{"id": "x", "type": "nothing"}]},
                                               {"blocks": [{"id": "x", "type": "nothing"}]}, "junk"]})");
    std::vector<std::string> dropped;
    patch::keepLoadable(document, dropped);
    // Worked through: at the top, b is dropped for its type and the second a as a duplicate, while
    // the first a keeps its extra x. In stage "a", the 7 is dropped as having no id and type, and
    // the later "a" is dropped as a duplicate of the first "a" in that stage, so stage ids do not
    // clash with top-level ids. The stage entry "gone" names no block but is still cleaned to an
    // empty list, while the entry with no "block" key and the "junk" string are left as they are.
    EXPECT_EQ(document, json::parse(R"({"blocks": [{"id": "a", "type": "source.tone", "x": 1},
                                                   {"id": "c", "type": "power.power"}],
                                        "macros": [{"block": "a", "blocks": [{"id": "a", "type": "source.noise"}]},
                                                   {"block": "gone", "blocks": []},
                                                   {"blocks": [{"id": "x", "type": "nothing"}]}, "junk"]})"));
    // Warnings come in document order, with top-level blocks first and then each stage entry in
    // list order.
    EXPECT_EQ(dropped, (std::vector<std::string>{
                           "dropped a block: unknown block type \"source.from-a-newer-version\"",
                           "dropped a block: duplicate block id a",
                           "dropped a block of stage \"a\": block needs id and type",
                           "dropped a block of stage \"a\": duplicate block id a",
                           "dropped a block of stage \"gone\": unknown block type \"nothing\""}));
    patch::Loaded loaded;
    std::string error;
    EXPECT_TRUE(patch::load(document, loaded, error)) << error;
}

// The 32 commands are 1 tempo, the laser's AddBlock and 4 SetParams, the power's AddBlock, 8 tones
// each with an AddBlock and 2 SetParams, and 1 Relink: 1 + 5 + 1 + 24 + 1 = 32.
TEST(PatchLoader, DemoPatchGivesTempoBlocksParamsInKeyOrderAndItsLink) {
    Outcome o = loadFixture("loader/patches/good/rotating-sequencer.json");
    ASSERT_TRUE(o.loaded);
    const auto& c = o.result.commands;
    ASSERT_EQ(c.size(), 32u);

    EXPECT_EQ(c[0].type, T::Tempo);
    EXPECT_EQ(c[0].value, 100.0);
    EXPECT_EQ(c[0].x, -1.0);
    EXPECT_EQ(c[0].y, 0.0);
    // Every command from a patch load has atSample -1, which is checked for the whole list at the
    // end of this test.
    EXPECT_EQ(c[0].atSample, -1);

    EXPECT_EQ(c[1].type, T::AddBlock);
    EXPECT_EQ(c[1].id, 1u);
    EXPECT_EQ(c[1].blockType, BlockType::PowerLaser);
    // The laser's params in key order: angle, range, sync, turnBeats.
    const std::pair<int, double> laser[] = {{0, -90.0}, {1, 300.0}, {4, 1.0}, {5, 4.0}};
    for (int i = 0; i < 4; ++i) {
        EXPECT_EQ(c[2 + i].type, T::SetParam);
        EXPECT_EQ(c[2 + i].id, 1u);
        EXPECT_EQ(c[2 + i].param, laser[i].first);
        EXPECT_EQ(c[2 + i].value, laser[i].second);
    }
    EXPECT_EQ(c[6].type, T::AddBlock);
    EXPECT_EQ(c[6].id, 2u);
    EXPECT_EQ(c[6].blockType, BlockType::PowerPower);
    EXPECT_EQ(c[6].x, 2.0);
    EXPECT_EQ(c[6].y, -1.0);
    for (uint32_t tone = 0; tone < 8; ++tone) {
        // Each tone takes three commands, starting at 7. Tone 0 is at 7, tone 7 is at 28, and its
        // two params take 29 and 30, which leaves 31 for the Relink.
        const std::size_t at = 7 + 3 * tone;
        EXPECT_EQ(c[at].type, T::AddBlock);
        EXPECT_EQ(c[at].id, 3 + tone);
        EXPECT_EQ(c[at].blockType, BlockType::SourceTone);
        EXPECT_EQ(c[at + 1].param, gen::findParam(BlockType::SourceTone, "transpose")) << "key order";
        EXPECT_EQ(c[at + 2].param, gen::findParam(BlockType::SourceTone, "waveform"));
    }
    EXPECT_EQ(c[31].type, T::Relink);
    EXPECT_EQ(c[31].id, 1u);
    // The Relink's value holds the other block's id as a double, here 2 for the power block.
    EXPECT_EQ(c[31].value, 2.0);
    for (const Command& command : c) EXPECT_EQ(command.atSample, -1);
    EXPECT_EQ(o.result.ids.at("t8"), 10u);
    // nextId is one past the highest id given out, ready for blocks added by a later script.
    EXPECT_EQ(o.result.nextId, 11u);
}

// A target text is split at its last colon, so "a:b" followed by ":Q" names the block whose key is
// "a:b". Targets are resolved only after every block has been added, so a target may name a block
// that appears later in the file.
TEST(PatchLoader, TargetsResolveAfterAllBlocksAtTheLastColon) {
    Outcome o = loadFixture("loader/patches/good/targets.json");
    ASSERT_TRUE(o.loaded);
    const auto& c = o.result.commands;
    const int targetBlock = gen::findParam(BlockType::FxLfo, "targetBlock");
    const int targetParam = gen::findParam(BlockType::FxLfo, "targetParam");
    const uint32_t lfoLater = o.result.ids.at("lfo-later"), lfoColons = o.result.ids.at("lfo-colons");
    // Only the two resolvable targets follow the eight AddBlocks; the stored
    // targetBlock and targetParam values are never used.
    ASSERT_EQ(c.size(), 12u);
    for (int i = 0; i < 8; ++i) EXPECT_EQ(c[i].type, T::AddBlock);
    struct Want {
        uint32_t id;
        int param;
        double value;
    };
    const Want want[] = {
        {lfoLater, targetBlock, static_cast<double>(o.result.ids.at("filter"))},
        {lfoLater, targetParam, gen::findParam(BlockType::FxFilter, "frequency")},
        {lfoColons, targetBlock, static_cast<double>(o.result.ids.at("a:b"))},
        {lfoColons, targetParam, gen::findParam(BlockType::FxFilter, "Q")},
    };
    for (int i = 0; i < 4; ++i) {
        EXPECT_EQ(c[8 + i].type, T::SetParam);
        EXPECT_EQ(c[8 + i].id, want[i].id);
        EXPECT_EQ(c[8 + i].param, want[i].param);
        EXPECT_EQ(c[8 + i].value, want[i].value);
    }
}

TEST(PatchLoader, ParamValuesAreNumbersOrSwitchesAndEverythingElseIsLeftToThePage) {
    Outcome o = loadFixture("loader/patches/good/params.json");
    ASSERT_TRUE(o.loaded);
    // SetParams are keyed by block and param, so a second SetParam for the same pair would
    // overwrite the first in this map.
    std::map<std::pair<uint32_t, int>, double> set;
    for (const Command& c : o.result.commands)
        if (c.type == T::SetParam) set[{c.id, c.param}] = c.value;
    const uint32_t switches = o.result.ids.at("switches"), texts = o.result.ids.at("texts");
    const std::map<std::pair<uint32_t, int>, double> want = {
        {{switches, gen::findParam(BlockType::InputMidiController, "isPolyphonic")}, 0.0},
        {{switches, gen::findParam(BlockType::InputMidiController, "mpe")}, 1.0},
        {{switches, gen::findParam(BlockType::InputMidiController, "bendRange")}, 2.0},
        {{texts, gen::findParam(BlockType::SourceSample, "loop")}, 0.0},
        {{o.result.ids.at("typo"), gen::findParam(BlockType::FxReverb, "mix")}, 0.25},
    };
    // Comparing whole maps also checks that no other SetParam was produced for these blocks.
    EXPECT_EQ(set, want);
}

TEST(PatchLoader, StageEntriesLoadAsTheirOwnPatches) {
    Outcome o = loadFixture("loader/patches/good/stages.json");
    ASSERT_TRUE(o.loaded) << o.error;
    const patch::Loaded& outer = o.result;
    // The existing message says a stage block's first entry counts and later entries are skipped.
    ASSERT_EQ(outer.stages.size(), 2u) << "the first entry of a stage block counts; others are skipped";
    EXPECT_EQ(outer.stages[0].first, outer.ids.at("stage"));
    EXPECT_EQ(outer.stages[1].first, outer.ids.at("other"));
    // Warnings from a stage's blocks stay in the stage's own result and are not copied to the
    // outer one.
    EXPECT_TRUE(outer.warnings.empty()) << "a stage's warnings stay in its own result";

    const patch::Loaded& inner = *outer.stages[0].second;
    // The stage engine test shows the engine still takes the parent's seed, so this 1 is only the
    // default value.
    EXPECT_EQ(inner.seed, 1u) << "a stage has no seed of its own";
    EXPECT_EQ(inner.ids.at("in"), 1u) << "ids start at 1 again";
    EXPECT_EQ(inner.ids.at("tone"), 2u);
    EXPECT_EQ(inner.warnings, std::vector<std::string>{"unknown param wobble on tone"});
    EXPECT_TRUE(inner.stages.empty()) << "stages do not nest";
    // A stage patch produces no Tempo command. Its five commands end with a Relink that joins tone
    // (id 2) to in (id 1).
    ASSERT_EQ(inner.commands.size(), 5u);
    for (const Command& c : inner.commands) EXPECT_NE(c.type, T::Tempo);
    EXPECT_EQ(inner.commands[4].type, T::Relink);
    EXPECT_EQ(inner.commands[4].id, 2u);
    EXPECT_EQ(inner.commands[4].value, 1.0);

    const patch::Loaded& second = *outer.stages[1].second;
    ASSERT_EQ(second.commands.size(), 1u) << "a link order that is not an array is ignored";
    EXPECT_EQ(second.ids.at("n"), 1u);
}

// links.json gives 3 AddBlocks and 2 Relinks; the pairs that name an unknown key produce no
// command.
TEST(PatchLoader, LinkOrderKeepsOnlyPairsOfKnownKeys) {
    Outcome o = loadFixture("loader/patches/good/links.json");
    ASSERT_TRUE(o.loaded);
    const auto& c = o.result.commands;
    ASSERT_EQ(c.size(), 5u);
    const auto id = [&](const char* key) { return o.result.ids.at(key); };
    EXPECT_EQ(c[3].type, T::Relink);
    EXPECT_EQ(c[3].id, id("rev"));
    EXPECT_EQ(c[3].value, id("src"));
    EXPECT_EQ(c[4].type, T::Relink);
    EXPECT_EQ(c[4].id, id("vol"));
    EXPECT_EQ(c[4].value, id("src"));
}

// Values that JSON text cannot carry but a document built in memory can.
TEST(PatchLoader, ValuesOnlyAMemoryDocumentHoldsNeverEndTheProgram) {
    const double nan = std::numeric_limits<double>::quiet_NaN();
    const double inf = std::numeric_limits<double>::infinity();
    json document = fixtureJson("loader/patches/good/empty.json");
    document["blocks"].push_back({{"id", "t"}, {"type", "source.tone"}, {"x", nan}, {"params", {{"transpose", inf}}}});
    patch::Loaded loaded;
    std::string error;
    ASSERT_TRUE(patch::load(document, loaded, error)) << error;
    ASSERT_EQ(loaded.commands.size(), 2u);
    EXPECT_TRUE(std::isnan(loaded.commands[0].x));
    EXPECT_EQ(loaded.commands[1].value, inf);

    // A NaN or -infinity seed falls back to the default 1 with a warning, while the finite -1e300
    // in seed-huge becomes 0, so only non-finite seeds count as "not a number".
    for (const json& seed : {json(nan), json(-inf)}) {
        json withSeed = fixtureJson("loader/patches/good/empty.json");
        withSeed["seed"] = seed;
        patch::Loaded l;
        ASSERT_TRUE(patch::load(withSeed, l, error));
        EXPECT_EQ(l.seed, 1u);
        EXPECT_EQ(l.warnings, std::vector<std::string>{"seed is not a number: the default is used"});
    }

    json badVersion = fixtureJson("loader/patches/good/empty.json");
    badVersion["version"] = nan;
    patch::Loaded l;
    // A NaN version is refused like any other unsupported version.
    EXPECT_FALSE(patch::load(badVersion, l, error));
    EXPECT_EQ(error, "unsupported patch version");

    // A type text that is not UTF-8 is still named in the message.
    json badType = fixtureJson("loader/patches/good/empty.json");
    badType["blocks"].push_back({{"id", "t"}, {"type", std::string("fx.\xff")}});
    patch::Loaded l2;
    EXPECT_FALSE(patch::load(badType, l2, error));
    // The invalid byte comes out as a replacement sequence, so the error message is still valid
    // text.
    EXPECT_EQ(error, "unknown block type \"fx.\xef\xbf\xbd\"");
}

// A move leaves the source with the same values as a default-constructed result: seed 1, nextId 1
// and empty lists. It can then be loaded into again.
TEST(PatchLoader, MovedFromResultIsFresh) {
    Outcome o = loadFixture("loader/patches/good/stages.json");
    ASSERT_TRUE(o.loaded);
    patch::Loaded moved(std::move(o.result));
    EXPECT_EQ(moved.seed, 42u);
    EXPECT_EQ(moved.stages.size(), 2u);
    EXPECT_EQ(o.result.seed, 1u);
    EXPECT_EQ(o.result.nextId, 1u);
    EXPECT_TRUE(o.result.commands.empty() && o.result.ids.empty() && o.result.stages.empty());

    patch::Loaded assigned;
    assigned = std::move(moved);
    EXPECT_EQ(assigned.seed, 42u);
    EXPECT_EQ(moved.seed, 1u);
    EXPECT_TRUE(moved.commands.empty() && moved.warnings.empty());
    // A fresh result loads like any other.
    std::string error;
    EXPECT_TRUE(patch::load(fixtureJson("loader/patches/good/empty-with-tempo.json"), moved, error));
    EXPECT_EQ(moved.commands.size(), 1u);
}

TEST(ParseJson, NestingUpToTheLimitParsesAndOneLevelMoreIsRefused) {
    // kMaxJsonDepth is 512, as the message shows. The cases are one level under it, exactly at it,
    // one level over it, and far over it.
    for (int depth : {patch::kMaxJsonDepth - 1, patch::kMaxJsonDepth, patch::kMaxJsonDepth + 1, 100000}) {
        SCOPED_TRACE(depth);
        // Builds depth opening brackets followed by depth closing brackets, for example "[[]]" at
        // depth 2.
        const std::string text = std::string(static_cast<std::size_t>(depth), '[') +
                                 std::string(static_cast<std::size_t>(depth), ']');
        json value = 5;
        std::string error;
        const bool parsed = patch::parseJson(text, value, error);
        EXPECT_EQ(parsed, depth <= patch::kMaxJsonDepth);
        if (!parsed) {
            EXPECT_EQ(error, "JSON nested deeper than 512 levels");
            // A refused parse leaves the output value untouched, so a caller's previous value
            // survives.
            EXPECT_EQ(value, 5) << "the output is left alone";
        }
    }
}

TEST(ParseJson, BracketsInsideStringsDoNotCountAsNesting) {
    const std::string deep(600, '[');
    struct Case {
        std::string text;
        // nestingWithin(text, max) is true when bracket depth outside strings never goes above
        // max.
        bool within; // nestingWithin(text, 2)
    };
    const Case cases[] = {
        {"[\"" + deep + "\"]", true},
        {"{\"" + deep + "\": 1}", true},
        {"[\"a\\\"[[[\"]", true},         // an escaped quote does not end the string
        {"[\"a\\\\\", [[1]]]", false},     // an escaped backslash does: the rest nests 3 deep
        {"[[1]]", true},
        {"[[[1]]]", false},
        {"{\"a\": {\"b\": []}}", false},
        {"]]]][[", true},                   // unbalanced text is the parser's to refuse
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text.substr(0, 40));
        EXPECT_EQ(patch::nestingWithin(c.text, 2), c.within);
    }
    json value;
    std::string error;
    // 600 brackets inside a string do not count toward the limit, so the text parses and the
    // string survives intact.
    EXPECT_TRUE(patch::parseJson("[\"" + deep + "\"]", value, error)) << error;
    EXPECT_EQ(value[0].get<std::string>(), deep);
}
