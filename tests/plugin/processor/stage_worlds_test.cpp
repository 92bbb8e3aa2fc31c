// The stage worlds of source.stage blocks: made by rebuilds and on demand, retired
// when the page removes their block, freed once nothing renders them.
#include "plugin/support/processor_harness.h"
#include "support/engine_support.h"
#include "support/patch_support.h"

#include "StageWorlds.h"

#include <gtest/gtest.h>

namespace quillorn::test {
namespace {

using json = nlohmann::json;
using plugin::StageWorlds;

// A main engine with a tone (id 1) and three stage blocks (ids 2, 3 and 4).
struct MainWorld {
    std::unique_ptr<Engine> main = makeEngine();
    int suspensions = 0;
    StageWorlds::Suspend suspend = [this](bool on) { suspensions += on ? 1 : 0; };
    MainWorld() {
        applyAll(*main, {addBlock(1, gen::BlockType::SourceTone, 0, 0), addBlock(2, gen::BlockType::SourceStage, 20, 0),
                         addBlock(3, gen::BlockType::SourceStage, 40, 0), addBlock(4, gen::BlockType::SourceStage, 60, 0)});
    }
    EngineConfig config() const {
        EngineConfig c;
        c.sampleRate = 48000;
        c.seed = 1;
        return c;
    }
};

TEST(StageWorlds, AStageWorldIsMadeOnceAndSuspendsOnlyThen) {
    MainWorld w;
    StageWorlds worlds;
    Engine* first = worlds.world(*w.main, 2, w.config(), w.suspend);
    ASSERT_NE(first, nullptr);
    EXPECT_TRUE(first->isStage);
    EXPECT_EQ(w.main->stage(2), first);
    EXPECT_EQ(w.suspensions, 1);
    EXPECT_EQ(worlds.world(*w.main, 2, w.config(), w.suspend), first);
    EXPECT_EQ(w.suspensions, 1);
    EXPECT_TRUE(worlds.innerKeys.at(2).empty());
}

TEST(StageWorlds, ABlockThatIsNoStageGetsNoWorldAndLeavesNothingBehind) {
    MainWorld w;
    StageWorlds worlds;
    for (const uint32_t id : {1u, 99u, 0u}) {
        EXPECT_EQ(worlds.world(*w.main, id, w.config(), w.suspend), nullptr) << id;
        EXPECT_TRUE(worlds.worlds.empty());
        EXPECT_TRUE(worlds.innerKeys.empty());
    }
    EXPECT_EQ(w.suspensions, 3) << "the suspension is lifted again every time";
}

TEST(StageWorlds, ARetiredWorldIsFreedOnceItsRemovalIsApplied) {
    MainWorld w;
    StageWorlds worlds;
    worlds.world(*w.main, 2, w.config(), w.suspend);
    worlds.innerKeys[2][1] = "inner";
    worlds.retire(2);
    EXPECT_EQ(worlds.find(2), nullptr);
    EXPECT_EQ(worlds.innerKeys.count(2), 0u);
    ASSERT_EQ(worlds.retired.size(), 1u);

    // Still bound: the main engine renders it until the removal is applied.
    worlds.collect(*w.main);
    EXPECT_EQ(worlds.retired.size(), 1u);

    ASSERT_TRUE(w.main->push(removeBlock(2)));
    worlds.world(*w.main, 3, w.config(), w.suspend); // collects inside its suspension
    EXPECT_TRUE(worlds.retired.empty());
    EXPECT_NE(worlds.find(3), nullptr);
}

TEST(StageWorlds, RetiringAStageWithoutAWorldOnlyDropsItsKeys) {
    StageWorlds worlds;
    worlds.innerKeys[7][1] = "a";
    worlds.retire(7);
    EXPECT_TRUE(worlds.innerKeys.empty());
    EXPECT_TRUE(worlds.retired.empty());
}

TEST(StageWorlds, AResetFreesTheWorldsAndTheRetiredAndInstallsTheNewOnes) {
    MainWorld w;
    StageWorlds worlds;
    for (const uint32_t id : {2u, 3u, 4u}) ASSERT_NE(worlds.world(*w.main, id, w.config(), w.suspend), nullptr);
    worlds.retire(2);
    ASSERT_EQ(worlds.worlds.size(), 2u);
    ASSERT_EQ(worlds.retired.size(), 1u);

    MainWorld next;
    StageWorlds::Worlds fresh;
    auto inner = Engine::create(EngineConfig{48000, 1, true, true, true, next.main.get()});
    Engine* kept = inner.get();
    fresh[2] = std::move(inner);
    worlds.reset(std::move(fresh), {{2, {{1, "x"}}}});
    EXPECT_TRUE(worlds.retired.empty());
    ASSERT_EQ(worlds.worlds.size(), 1u);
    EXPECT_EQ(worlds.find(2), kept);
    EXPECT_EQ(worlds.innerKeys.at(2).at(1), "x");
}

// Through the processor: a rebuild takes over the loader's stage worlds and the
// page's commands reach them by stage id.
TEST(StageWorlds, ARebuildInstallsOneWorldPerStageWithItsInnerKeys) {
    auto processor = makeProcessor();
    restore(*processor, fixtureJson("plugin/processor/patches/stages.json"));
    processor->prepareToPlay(48000.0, 512);

    const uint32_t s1 = idOfKey(*processor, "s1");
    const uint32_t s2 = idOfKey(*processor, "s2");
    Engine* one = processor->stageWorlds.find(s1);
    ASSERT_NE(one, nullptr);
    ASSERT_NE(processor->stageWorlds.find(s2), nullptr);
    EXPECT_EQ(processor->mainEngine()->stage(s1), one);
    EXPECT_EQ(processor->stageWorlds.seed, 5u);
    EXPECT_EQ(processor->stageWorlds.innerKeys.at(s1), (std::map<uint32_t, std::string>{{1, "in1"}, {2, "in2"}}));
    EXPECT_EQ(processor->stageWorlds.innerKeys.at(s2), (std::map<uint32_t, std::string>{{1, "in1"}}));

    // The page removes s2: its world is retired; the rebuild frees it and the new
    // world has s1 only (the document lost the s2 block; its "macros" entry stays).
    processor->applyUiCommands(json::array({json{{"type", 1}, {"id", s2}}}));
    EXPECT_EQ(processor->stageWorlds.retired.size(), 1u);
    processor->prepareToPlay(48000.0, 512);
    EXPECT_TRUE(processor->stageWorlds.retired.empty());
    EXPECT_EQ(processor->stageWorlds.worlds.size(), 1u);
    EXPECT_NE(processor->stageWorlds.find(idOfKey(*processor, "s1")), nullptr);
}

} // namespace
} // namespace quillorn::test
