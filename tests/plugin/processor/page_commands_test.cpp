// The page's commands into the engines and the patch document, the setters, and
// the block keys.
#include "plugin/support/processor_harness.h"
#include "support/engine_support.h"
#include "support/patch_support.h"

#include <gtest/gtest.h>

namespace quillorn::test {
namespace {

using json = nlohmann::json;

// Builds a processor, restores a fixture from the processor patches folder and prepares it at
// 48000 Hz with 512-sample blocks, so the main engine exists before any command.
std::unique_ptr<QuillornProcessor> prepared(const char* fixture) {
    auto processor = makeProcessor();
    restore(*processor, fixtureJson(std::string("plugin/processor/patches/") + fixture));
    processor->prepareToPlay(48000.0, 512);
    return processor;
}

// Lets the main engine apply what the page queued.
void applyQueued(QuillornProcessor& processor) {
    // Renders one 256-sample block. Page commands only queue engine work, so tests check the
    // engine's slots after this call.
    renderBlocks(processor, 1, 256);
}

TEST(PageCommands, AnAddedBlockGoesIntoTheEngineAndTheDocument) {
    auto processor = prepared("modulation.json");
    // Command type 0 without a key gets the key b plus its id. The document is edited at once, and
    // x and y are stored as floating point even when given as integers.
    processor->applyUiCommands(json::parse(R"([{"type": 0, "id": 7, "blockType": 8, "x": 2, "y": 3}])"));
    EXPECT_EQ(processor->blockKeys.at(7), "b7");
    EXPECT_EQ(blockOfKey(*processor, "b7"), json::parse(R"({"id": "b7", "type": "source.tone", "x": 2.0, "y": 3.0})"));
    EXPECT_TRUE(blockOfKey(*processor, "b7")["x"].is_number_float());
    applyQueued(*processor);
    // slotOf gives a negative value for an id the engine does not hold, so 0 or more means the
    // block is in.
    EXPECT_GE(processor->mainEngine()->slotOf(7), 0);

    // The same key or id again would break the next load: refused whole.
    const auto before = processor->patchDoc["blocks"].size();
    // The first element repeats id 7 and the second repeats key b7. Neither is added, and block 8
    // gets no key even though only its key clashes.
    processor->applyUiCommands(json::parse(R"([{"type": 0, "id": 7, "blockType": 3, "key": "other"},
                                               {"type": 0, "id": 8, "blockType": 3, "key": "b7"}])"));
    EXPECT_EQ(processor->patchDoc["blocks"].size(), before);
    EXPECT_EQ(processor->blockKeys.count(8), 0u);
    applyQueued(*processor);
    EXPECT_LT(processor->mainEngine()->slotOf(8), 0);

    // The document still loads: a rebuild keeps every block.
    processor->prepareToPlay(48000.0, 512);
    EXPECT_EQ(processor->mainEngine()->activeCount, 5);
}

TEST(PageCommands, BeforeTheFirstPrepareCommandsOnlyEditTheDocument) {
    auto processor = makeProcessor();
    // Before prepareToPlay there is no engine. The adds and the move of block 3 go only into the
    // document, and the command for stage 4 is dropped.
    processor->applyUiCommands(json::parse(R"([{"type": 0, "id": 3, "blockType": 37, "key": "p"},
                                               {"type": 2, "id": 3, "x": 4.5, "y": -1},
                                               {"type": 0, "id": 4, "blockType": 7, "key": "st"},
                                               {"type": 0, "id": 1, "blockType": 8, "stage": 4}])"));
    EXPECT_EQ(blockOfKey(*processor, "p"), json::parse(R"({"id": "p", "type": "power.power", "x": 4.5, "y": -1.0})"));
    EXPECT_TRUE(processor->stageWorlds.worlds.empty()) << "stage commands need a main engine";
    processor->prepareToPlay(48000.0, 512);
    // The rebuild from the document holds the two added blocks and nothing from the stage command.
    EXPECT_EQ(processor->mainEngine()->activeCount, 2);
}

TEST(PageCommands, MovesRemovalsAndParametersEditTheDocument) {
    auto processor = prepared("modulation.json");
    const uint32_t r1 = idOfKey(*processor, "r1");
    const uint32_t t2 = idOfKey(*processor, "t2");
    // Type 2 moves, type 3 sets a parameter by index and type 1 removes. Param 1 of r1 is written
    // under the name roomSize; param 9 and block 999 match nothing and leave the document alone.
    processor->applyUiCommands(json::array({
        json{{"type", 2}, {"id", r1}, {"x", 1.25}, {"y", 2}},
        json{{"type", 3}, {"id", r1}, {"param", 1}, {"value", 0.8}},
        json{{"type", 3}, {"id", r1}, {"param", 9}, {"value", 1}},   // past the type's table
        json{{"type", 3}, {"id", 999}, {"param", 0}, {"value", 1}},  // no such block
        json{{"type", 1}, {"id", t2}},
    }));
    const json r = blockOfKey(*processor, "r1");
    EXPECT_EQ(r["x"], 1.25);
    EXPECT_EQ(r["y"], 2.0);
    EXPECT_EQ(r["params"], json::parse(R"({"roomSize": 0.8})"));
    // Removal takes the block out of the document and its key out of blockKeys.
    EXPECT_TRUE(blockOfKey(*processor, "t2").is_null());
    EXPECT_EQ(processor->blockKeys.count(t2), 0u);
    applyQueued(*processor);
    EXPECT_EQ(blockOf(*processor->mainEngine(), r1).params[1], 0.8);
    EXPECT_LT(processor->mainEngine()->slotOf(t2), 0);
}

TEST(PageCommands, SettingAModulatorsTargetWritesItsTargetKey) {
    auto processor = prepared("modulation.json");
    const uint32_t m1 = idOfKey(*processor, "m1");
    const uint32_t t2 = idOfKey(*processor, "t2");
    // Parameter 1 of m1 holds a block id. Given t2's id, it is kept as a number, and target is
    // written in the key form t2:transpose.
    processor->applyUiCommands(json::array({json{{"type", 3}, {"id", m1}, {"param", 1}, {"value", t2}}}));
    EXPECT_EQ(blockOfKey(*processor, "m1")["params"]["targetBlock"], static_cast<double>(t2));
    EXPECT_EQ(blockOfKey(*processor, "m1")["params"]["target"], "t2:transpose");

    // An id that names no block (77) or a value that is no id (-3.5) writes an empty target.
    processor->applyUiCommands(json::array({json{{"type", 3}, {"id", m1}, {"param", 1}, {"value", 77}}}));
    EXPECT_EQ(blockOfKey(*processor, "m1")["params"]["target"], "");
    processor->applyUiCommands(json::array({json{{"type", 3}, {"id", m1}, {"param", 1}, {"value", -3.5}}}));
    EXPECT_EQ(blockOfKey(*processor, "m1")["params"]["target"], "");
}

TEST(PageCommands, InPowerMode2TheMainWorldsPowerFollowsTheHostOnly) {
    auto processor = prepared("stages.json");
    const uint32_t s1 = idOfKey(*processor, "s1");
    // In mode 2, a type 10 command without a stage is dropped for the main world, so its write
    // index stays the same. The same command sent for stage s1 is queued in that stage's world.
    processor->setPowerMode(2);
    const uint64_t queued = processor->mainEngine()->writeIndex.load();
    const uint64_t stageQueued = processor->stageWorlds.find(s1)->writeIndex.load();
    processor->applyUiCommands(json::parse(R"([{"type": 10, "value": 0}])"));
    EXPECT_EQ(processor->mainEngine()->writeIndex.load(), queued);
    processor->applyUiCommands(json::array({json{{"type", 10}, {"value", 0}, {"stage", s1}}}));
    EXPECT_EQ(processor->stageWorlds.find(s1)->writeIndex.load(), stageQueued + 1);

    // In mode 1 the main world takes the power command again.
    processor->setPowerMode(1);
    processor->applyUiCommands(json::parse(R"([{"type": 10, "value": 0}])"));
    EXPECT_EQ(processor->mainEngine()->writeIndex.load(), queued + 1);
}

// The page shows the power mode as the world's state: a stopped world stays
// stopped through every rebuild, and one that follows the host takes the host's
// state again after a patch is opened.
TEST(PageCommands, AStoppedWorldStaysStoppedWhenItIsBuiltAgain) {
    auto processor = prepared("world.json");
    const auto incoming = fixtureJson("plugin/processor/patches/world.json");
    struct Case {
        const char* what;
        int mode;
        bool running;
    };
    // Mode 0 must keep the world stopped, and mode 1 must keep it running. Both must hold when a
    // patch is opened and when prepareToPlay rebuilds at a new rate.
    for (const auto c : {Case{"stopped", 0, false}, Case{"playing", 1, true}}) {
        processor->setPowerMode(c.mode);
        processor->applyPatch(incoming, true);
        EXPECT_EQ(processor->mainEngine()->running, c.running) << c.what << ", opened";
        processor->prepareToPlay(44100.0, 256);
        EXPECT_EQ(processor->mainEngine()->running, c.running) << c.what << ", new rate";
    }

    processor->setPowerMode(2);
    applyQueued(*processor);
    // The flag is cleared first, so the test shows that placing a patch raises it again.
    processor->powerResync = false;
    processor->applyPatch(incoming, false);
    EXPECT_TRUE(processor->powerResync.load()) << "the host's state is sent at the next block";
    applyQueued(*processor);
    // The harness gives no host transport, so following the host leaves the world stopped.
    EXPECT_FALSE(processor->mainEngine()->running) << "no host transport: stopped";
}

TEST(PageCommands, StageCommandsReachTheirWorldAndKeepItsKeys) {
    auto processor = prepared("stages.json");
    const uint32_t s1 = idOfKey(*processor, "s1");
    const uint32_t t1 = idOfKey(*processor, "t1");
    const auto documentBefore = processor->patchDoc;

    // Adds block 9 keyed n9 to stage s1 and removes that stage's inner block 2 (in2).
    processor->applyUiCommands(json::array({json{{"type", 0}, {"id", 9}, {"blockType", 8}, {"stage", s1}, {"key", "n9"}},
                                            json{{"type", 1}, {"id", 2}, {"stage", s1}}}));
    // Only the stage's inner key map changes. The patch document stays as it was.
    EXPECT_EQ(processor->stageWorlds.innerKeys.at(s1), (std::map<uint32_t, std::string>{{1, "in1"}, {9, "n9"}}));
    EXPECT_EQ(processor->patchDoc, documentBefore) << "stage edits come back through the page's macros";
    // An inner key is the stage key, a slash and the inner key. locate reads it back into the
    // stage's engine, the inner id and the stage id.
    EXPECT_EQ(processor->keyOf(s1, 9), "s1/n9");
    EXPECT_EQ(processor->locate("s1/n9").engine, processor->stageWorlds.find(s1));
    EXPECT_EQ(processor->locate("s1/n9").id, 9u);
    EXPECT_EQ(processor->locate("s1/n9").stage, s1);

    // A stage id that is no stage block does nothing at all.
    processor->applyUiCommands(json::array({json{{"type", 0}, {"id", 5}, {"blockType", 8}, {"stage", t1}}}));
    EXPECT_EQ(processor->stageWorlds.find(t1), nullptr);
    EXPECT_EQ(processor->stageWorlds.innerKeys.count(t1), 0u);
}

TEST(PageCommands, RemovingTheViewedStageShowsTheMainWorldAndRetiresTheStage) {
    auto processor = prepared("stages.json");
    const uint32_t s2 = idOfKey(*processor, "s2");
    // Removing the stage being viewed must switch the view back to the main world (0). Its world
    // moves to retired rather than being freed at once.
    processor->setStageView(s2);
    EXPECT_EQ(processor->viewedStage.load(), s2);
    processor->applyUiCommands(json::array({json{{"type", 1}, {"id", s2}}}));
    EXPECT_EQ(processor->viewedStage.load(), 0u);
    EXPECT_EQ(processor->stageWorlds.find(s2), nullptr);
    EXPECT_EQ(processor->stageWorlds.retired.size(), 1u);

    // The next world made on demand frees it, once the removal was applied.
    processor->applyUiCommands(json::array({json{{"type", 0}, {"id", 40}, {"blockType", 7}, {"key", "s3"}, {"x", 50}}}));
    processor->setStageView(40);
    EXPECT_EQ(processor->viewedStage.load(), 40u);
    EXPECT_TRUE(processor->stageWorlds.retired.empty());
    // A block that is not a stage cannot be viewed, so the view falls back to 0.
    processor->setStageView(idOfKey(*processor, "t1"));
    EXPECT_EQ(processor->viewedStage.load(), 0u);
}

TEST(PageCommands, ReleasingPageKeysQueuesOneNoteOffPerHeldNote) {
    auto processor = prepared("modulation.json");
    // Type 4 presses a page key and type 5 releases it. Notes 60, 64 and 67 go to block type 43
    // and 67 is then released; note 70 goes to block type 44.
    processor->applyUiCommands(json::parse(R"([{"type": 4, "blockType": 43, "param": 60, "value": 1},
                                               {"type": 4, "blockType": 43, "param": 64, "value": 1},
                                               {"type": 4, "blockType": 43, "param": 67, "value": 1},
                                               {"type": 5, "blockType": 43, "param": 67},
                                               {"type": 4, "blockType": 44, "param": 70, "value": 1}])"));
    // mainEngine gives a const engine, and the test only reads its queue and write index.
    Engine& engine = const_cast<Engine&>(*processor->mainEngine());
    const uint64_t before = engine.writeIndex.load();
    processor->releasePageKeys();
    // Only 60 and 64 are still held under block type 43, so two note offs are queued. Note 70
    // under block type 44 gets none from this call.
    ASSERT_EQ(engine.writeIndex.load(), before + 2);
    // The queue is a ring, so each command is found at the write index modulo kQueueSize.
    const Command& first = engine.ring[before % Engine::kQueueSize];
    const Command& second = engine.ring[(before + 1) % Engine::kQueueSize];
    EXPECT_EQ(first.type, Command::Type::NoteOff);
    EXPECT_EQ(first.param, 60);
    EXPECT_EQ(first.blockType, gen::BlockType::InputComputerKeyboard);
    EXPECT_EQ(second.param, 64);
    // The first call cleared the held notes, so a second call queues nothing.
    processor->releasePageKeys();
    EXPECT_EQ(engine.writeIndex.load(), before + 2);
}

TEST(PageCommands, Setters) {
    auto processor = makeProcessor();
    struct PowerCase {
        int mode;
        int stored;
        bool resync;
    };
    // Modes are held to 0..2, so 7 is stored as 2 and -3 as 0. Of these cases, only the call that
    // sets 2 after mode 0 raises the resync flag.
    for (const auto c : {PowerCase{7, 2, false}, PowerCase{-3, 0, false}, PowerCase{2, 2, true}, PowerCase{1, 1, false}}) {
        processor->powerResync = false;
        processor->setPowerMode(c.mode);
        EXPECT_EQ(processor->powerMode.load(), c.stored) << c.mode;
        EXPECT_EQ(processor->powerResync.load(), c.resync) << c.mode;
    }

    processor->setLabels(json::parse(R"([{"id": "l", "text": "hi", "x": 1, "y": 2}])"));
    EXPECT_EQ(processor->patchDoc["labels"].size(), 1u);
    // An empty array removes the labels key rather than storing an empty list.
    processor->setLabels(json::array());
    EXPECT_FALSE(processor->patchDoc.contains("labels"));
    // Neither a label with only an id nor a value that is not an array leaves a labels key behind.
    processor->setLabels(json::parse(R"([{"id": "l"}])"));
    processor->setLabels("nonsense");
    EXPECT_FALSE(processor->patchDoc.contains("labels"));

    // A view without zoom is not stored. A stored view keeps every field, extras included, and a
    // later view without zoom leaves it unchanged.
    processor->setView(json::parse(R"({"x": 1})"));
    EXPECT_FALSE(processor->patchDoc.contains("view"));
    processor->setView(json::parse(R"({"zoom": 2, "x": 3, "extra": true})"));
    EXPECT_EQ(processor->patchDoc["view"], json::parse(R"({"zoom": 2, "x": 3, "extra": true})"));
    processor->setView(json::parse(R"({"x": 9})"));
    EXPECT_EQ(processor->patchDoc["view"]["x"], 3);
}

TEST(PageCommands, OpeningAndPlacingPatchesRebuildTheWorld) {
    auto processor = prepared("modulation.json");
    // An automation entry is added so the test can check which kind of apply keeps it.
    processor->patchDoc["automation"] = json::parse(R"([{"slot": 1, "block": "r1", "param": "roomSize"}])");
    const auto incoming = fixtureJson("plugin/processor/patches/stages.json");

    // Placing appends the 3 incoming blocks to the 4 already there, 7 in all, and keeps
    // automation.
    processor->applyPatch(incoming, false); // place: blocks appended
    EXPECT_EQ(processor->patchDoc["blocks"].size(), 7u);
    EXPECT_TRUE(processor->patchDoc.contains("automation"));
    EXPECT_EQ(processor->mainEngine()->activeCount, 7);

    // Opening replaces the blocks, drops automation and builds the incoming patch's two stage
    // worlds.
    processor->applyPatch(incoming, true); // open: blocks replaced, automation ends
    EXPECT_EQ(processor->patchDoc["blocks"].size(), 3u);
    EXPECT_FALSE(processor->patchDoc.contains("automation"));
    EXPECT_EQ(processor->mainEngine()->activeCount, 3);
    EXPECT_EQ(processor->stageWorlds.worlds.size(), 2u);

    const auto document = processor->patchDoc;
    // A number, an array, a string or null is not a patch object, so each leaves the document as
    // it was.
    for (const json& notAPatch : {json(3), json::array(), json("text"), json()}) {
        processor->applyPatch(notAPatch, true);
        EXPECT_EQ(processor->patchDoc, document);
    }
}

TEST(PageCommands, KeysLocateAndBlockObjects) {
    auto processor = prepared("stages.json");
    const uint32_t s1 = idOfKey(*processor, "s1");
    // keyOf takes a stage id (0 for the main world) and an inner id. It returns an empty string
    // when either does not match, including an inner id under t1, which has no world.
    EXPECT_EQ(processor->keyOf(0, idOfKey(*processor, "t1")), "t1");
    EXPECT_EQ(processor->keyOf(0, 999), "");
    EXPECT_EQ(processor->keyOf(s1, 2), "s1/in2");
    EXPECT_EQ(processor->keyOf(s1, 42), "");
    EXPECT_EQ(processor->keyOf(idOfKey(*processor, "t1"), 1), "");

    const auto main = processor->locate("t1");
    EXPECT_EQ(main.engine, processor->mainEngine());
    EXPECT_EQ(main.stage, 0u);
    EXPECT_EQ(processor->locate("missing").engine, nullptr);
    EXPECT_EQ(processor->locate("t1/in1").engine, nullptr) << "t1 has no world";
    EXPECT_EQ(processor->locate("s1/none").engine, nullptr);

    // blockJson reads a key as locate does and returns the block's JSON in the document, or null.
    // For a main-world key it is the same object that findBlock returns.
    ASSERT_NE(processor->blockJson("s1/in2"), nullptr);
    EXPECT_EQ((*processor->blockJson("s1/in2"))["type"], "power.power");
    EXPECT_EQ((*processor->blockJson("s2/in1"))["type"], "source.noise");
    EXPECT_EQ(processor->blockJson("s3/in1"), nullptr);
    EXPECT_EQ(plugin::findBlock(processor->patchDoc, "t1"), processor->blockJson("t1"));

    // innerIds maps each stage key to its inner keys and their ids.
    EXPECT_EQ(processor->innerIds(), json::parse(R"({"s1": {"in1": 1, "in2": 2}, "s2": {"in1": 1}})"));

    const EngineConfig child = processor->childConfig();
    // The child configuration takes the sample rate of 48000 given in prepared() and is not marked
    // as a stage.
    EXPECT_EQ(child.sampleRate, 48000);
    EXPECT_EQ(child.seed, 5u);
    EXPECT_TRUE(child.masterCompressor);
    EXPECT_TRUE(child.hostInputMode);
    EXPECT_FALSE(child.isStage);
}

TEST(PageCommands, PatchJsonIsCompactAndSurvivesTextThatIsNotUtf8) {
    auto processor = makeProcessor();
    // The byte 0xE9 on its own is not valid UTF-8.
    processor->editPatch([](json& doc) { doc["refs"]["file:caf\xE9.wav"] = json{{"name", "caf\xE9.wav"}}; });
    const std::string text = processor->patchJson();
    EXPECT_EQ(text.find('\n'), std::string::npos);
    const json back = json::parse(text);
    // The serialiser replaces the invalid byte with U+FFFD, bytes EF BF BD, instead of failing.
    EXPECT_EQ(back["refs"].begin().key(), "file:caf\xEF\xBF\xBD.wav");
}

// Page input the program must survive: each element is used or skipped on its own.
TEST(PageCommands, MalformedElementsAreSkippedAndTheRestApplied) {
    auto processor = prepared("modulation.json");
    const auto blocksBefore = processor->patchDoc["blocks"].size();
    // Each bad entry is rejected on its own: values that are not objects, a type that is not a
    // number, ids that are not whole numbers within 32 bits, block type 99, a key that is not a
    // string, an x that is not a number, a negative stage, and a parameter index far out of range.
    const json hostile = json::parse(R"([
        1, "text", null, [], {},
        {"type": "x"},
        {"type": 0, "id": 1e300, "blockType": 8},
        {"type": 0, "id": -1.5, "blockType": 8},
        {"type": 0, "id": 4294967296, "blockType": 8},
        {"type": 0, "id": 9, "blockType": 99},
        {"type": 0, "id": 10, "blockType": 8, "key": 5},
        {"type": 0, "id": 11, "blockType": 8, "x": "left"},
        {"type": 0, "id": 12, "blockType": 8, "stage": -1},
        {"type": 3, "id": 1, "param": 1e20, "value": 1},
        {"type": 0, "id": 8, "blockType": 8},
        {"type": 3, "id": 8, "param": 257, "value": -2}
    ])");
    EXPECT_NO_THROW(processor->applyUiCommands(hostile));
    // Exactly one block, id 8, reaches the document.
    EXPECT_EQ(processor->patchDoc["blocks"].size(), blocksBefore + 1) << processor->patchDoc["blocks"].dump();
    EXPECT_EQ(processor->blockKeys.at(8), "b8");
    // 257 is parameter 1 of the tone (its low byte): transpose.
    EXPECT_EQ(blockOfKey(*processor, "b8")["params"]["transpose"], -2.0);
    applyQueued(*processor);
    EXPECT_GE(processor->mainEngine()->slotOf(8), 0);
    for (const uint32_t id : {9u, 10u, 11u, 12u}) EXPECT_LT(processor->mainEngine()->slotOf(id), 0) << id;

    // A command list that is null, a number, a string, an object or an empty array must not throw.
    for (const json& notCommands : {json(), json(1), json("x"), json::object(), json::array()})
        EXPECT_NO_THROW(processor->applyUiCommands(notCommands));
}

} // namespace
} // namespace quillorn::test
