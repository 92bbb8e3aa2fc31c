// Loads into engines: the queue feeding and the stage engines.
#include "quillorn/engine.h"
#include "quillorn/patch.h"

#include "support/engine_support.h"
#include "support/patch_support.h"

#include <gtest/gtest.h>

using namespace quillorn;
using gen::BlockType;
using nlohmann::json;
using quillorn::test::fixtureJson;
using quillorn::test::loadWorld;
using quillorn::test::makeEngine;

namespace {

patch::Loaded loadFixture(const char* relative) {
    patch::Loaded loaded;
    std::string error;
    if (!patch::load(fixtureJson(relative), loaded, error)) ADD_FAILURE() << error;
    return loaded;
}

} // namespace

TEST(PushCommands, APatchLargerThanTheQueueArrivesWhole) {
    const patch::Loaded loaded = loadFixture("loader/patches/good/many-blocks.json");
    ASSERT_GT(loaded.commands.size(), static_cast<std::size_t>(Engine::kQueueSize));
    auto e = makeEngine(48000, loaded.seed);
    EXPECT_EQ(patch::pushCommands(*e, loaded.commands), loaded.commands.size());
    e->applyDueCommands();
    EXPECT_EQ(e->readIndex.load(), loaded.commands.size()) << "every command was applied";
    // The world holds as many blocks as it has slots, in patch order, each with the
    // gain its patch gives it ((i mod 41) - 20 for block i from 0).
    EXPECT_EQ(e->activeCount, kMaxBlocks);
    const int gain = gen::findParam(BlockType::FxVolume, "gain");
    for (uint32_t id = 1; id <= static_cast<uint32_t>(kMaxBlocks); ++id) {
        const int slot = e->slotOf(id);
        ASSERT_GE(slot, 0) << id;
        EXPECT_EQ(e->blocks[slot].params[gain], static_cast<double>((id - 1) % 41) - 20.0) << id;
    }
    EXPECT_EQ(e->slotOf(kMaxBlocks + 1), -1);
}

TEST(PushCommands, StopsWhenTheQueueIsFullOfCommandsNotYetDue) {
    auto e = makeEngine();
    std::vector<Command> commands;
    for (uint32_t i = 0; i < Engine::kQueueSize + 10; ++i)
        commands.push_back(test::addBlock(i + 1, BlockType::FxVolume, 10.0 * i, 0, 1000 + i));
    const std::size_t pushed = patch::pushCommands(*e, commands);
    EXPECT_EQ(pushed, static_cast<std::size_t>(Engine::kQueueSize));
    EXPECT_EQ(e->activeCount, 0) << "nothing was due";
    // Once the engine has run past them, the rest go in.
    test::renderFrames(*e, 2048);
    EXPECT_EQ(patch::pushCommands(*e, commands, pushed), commands.size());
}

TEST(AttachStages, EachStageBlockWithASlotGetsAnEngineHoldingItsQueuedPatch) {
    const patch::Loaded loaded = loadFixture("loader/patches/good/many-stages.json");
    ASSERT_EQ(loaded.stages.size(), 10u);
    auto parent = makeEngine(44100, loaded.seed);
    ASSERT_EQ(patch::pushCommands(*parent, loaded.commands), loaded.commands.size());
    auto stages = patch::attachStagesById(*parent, loaded, 44100);

    // Eight stage slots: the ninth and tenth stage blocks have no world, and the
    // engines made for them are dropped.
    ASSERT_EQ(stages.size(), 8u);
    for (int i = 0; i < 10; ++i) {
        const uint32_t id = loaded.idOf("s" + std::to_string(i));
        SCOPED_TRACE(id);
        if (i >= 8) {
            EXPECT_EQ(stages.count(id), 0u);
            EXPECT_EQ(parent->stage(id), nullptr);
            continue;
        }
        ASSERT_EQ(stages.count(id), 1u);
        const Engine& s = *stages.at(id);
        EXPECT_EQ(parent->stage(id), &s);
        EXPECT_TRUE(s.isStage);
        EXPECT_EQ(s.seed, 77u) << "the parent patch's seed";
        EXPECT_EQ(s.sampleRate, 44100);
        EXPECT_EQ(s.hostInputMode, parent->hostInputMode) << "taken from the parent";
        EXPECT_EQ(s.tables, parent->tables) << "shared, not rebuilt";
        // Queued, not applied: the inner blocks appear when the stage first runs.
        EXPECT_EQ(s.writeIndex.load(), 2u);
        EXPECT_EQ(s.readIndex.load(), 0u);
        EXPECT_EQ(s.activeCount, 0);
    }

    const auto list = patch::attachStages(*makeEngine(44100, loaded.seed), loaded, 44100);
    EXPECT_TRUE(list.empty()) << "a parent without the patch's blocks accepts no stage";
}

TEST(AttachStages, VectorFormIsInAscendingStageIdAndStagesDoNotNest) {
    const patch::Loaded loaded = loadFixture("loader/patches/good/stages.json");
    auto parent = makeEngine(48000, loaded.seed);
    ASSERT_EQ(patch::pushCommands(*parent, loaded.commands), loaded.commands.size());
    auto stages = patch::attachStages(*parent, loaded, 48000);
    ASSERT_EQ(stages.size(), 2u);
    EXPECT_EQ(parent->stage(loaded.idOf("stage")), stages[0].get());
    EXPECT_EQ(parent->stage(loaded.idOf("other")), stages[1].get());

    Engine& inner = *stages[0];
    inner.applyDueCommands();
    ASSERT_EQ(inner.activeCount, 3);
    const Block& innerStage = inner.blocks[inner.slotOf(3)];
    EXPECT_EQ(innerStage.type, BlockType::SourceStage);
    EXPECT_EQ(innerStage.dspSlot, -1) << "a stage block inside a stage has no world";
}

TEST(AttachStages, AStagePatchLargerThanTheQueueArrivesWhole) {
    const patch::Loaded loaded = loadFixture("loader/patches/good/big-stage.json");
    const patch::Loaded& inner = *loaded.stages.at(0).second;
    ASSERT_GT(inner.commands.size(), static_cast<std::size_t>(Engine::kQueueSize));
    auto parent = makeEngine(48000, loaded.seed);
    ASSERT_EQ(patch::pushCommands(*parent, loaded.commands), loaded.commands.size());
    auto stages = patch::attachStagesById(*parent, loaded, 48000);
    ASSERT_EQ(stages.size(), 1u);
    Engine& s = *stages.begin()->second;
    s.applyDueCommands();
    EXPECT_EQ(s.readIndex.load(), inner.commands.size());
    EXPECT_EQ(s.activeCount, kMaxBlocks);
}

TEST(LoadWorld, KeysNameTheBlocksOfTheLoadedWorld) {
    auto world = loadWorld(fixtureJson("loader/patches/good/rotating-sequencer.json"));
    EXPECT_EQ(world.engine->seed, 3u);
    EXPECT_EQ(world.engine->activeCount, 10);
    EXPECT_EQ(world.block("laser").type, BlockType::PowerLaser);
    EXPECT_EQ(world.block("t8").id, 10u);
    EXPECT_EQ(world.keyOf(2), "power");
}
