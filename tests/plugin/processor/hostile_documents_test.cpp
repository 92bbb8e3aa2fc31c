// Documents from a hostile sender through every road a document takes into the
// processor (restored state, an opened patch, a placed patch) and through the
// loader: nothing crashes or hangs, and whatever the processor accepts into its
// patch restores whole into a fresh processor, the same document byte for byte.
#include "plugin/support/processor_harness.h"
#include "support/patch_support.h"

#include "quillorn/patch.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <functional>
#include <string>
#include <vector>

namespace quillorn::test {
namespace {

using json = nlohmann::json;

// Text nested `depth` arrays deep around a number.
std::string nestedText(int depth) { return std::string(static_cast<std::size_t>(depth), '[') + "1" + std::string(static_cast<std::size_t>(depth), ']'); }

json nested(int depth) { return nestedArrays(depth); }

std::string manyBlocks(int n) {
    std::string text = R"({"format":"quillorn.patch","version":2,"blocks":[)";
    for (int i = 0; i < n; ++i) {
        if (i > 0) text += ',';
        text += R"({"id":"b)" + std::to_string(i) + R"(","type":"fx.volume","x":)" + std::to_string(i * 3) +
                R"(,"y":0,"params":{"gain":-6}})";
    }
    return text + "]}";
}

// The saved state of `a` restored into a fresh processor saves as the same bytes.
void expectRestoresWhole(QuillornProcessor& a, const std::string& what) {
    const std::string text = savedText(a);
    auto b = makeProcessor();
    restoreText(*b, text);
    EXPECT_EQ(savedText(*b), text) << what << ": the restored document differs";
}

struct Hostile {
    const char* name;
    std::string text;
    bool accepted;                          // whether the reader takes the text
    std::function<void(const json&)> check; // on the document the processor then holds
};

std::vector<Hostile> hostileDocuments() {
    const std::string tone = R"({"id":"t","type":"source.tone","x":0,"y":0)";
    return {
        {"nested past the reader's bound in a parameter",
         R"({"blocks":[)" + tone + R"(,"params":{"transpose":)" + nestedText(600) + "}}]}", false, nullptr},
        {"nested to the reader's bound in a parameter",
         R"({"blocks":[)" + tone + R"(,"params":{"odd":)" + nestedText(patch::kMaxJsonDepth - 4) + "}}]}", true,
         [](const json& d) { EXPECT_EQ(d.at("blocks").at(0).at("params").at("odd"), nested(patch::kMaxJsonDepth - 4)); }},
        {"100,000 blocks", manyBlocks(100000), true,
         [](const json& d) {
             ASSERT_EQ(d.at("blocks").size(), patch::kMaxDocumentBlocks);
             EXPECT_EQ(d.at("blocks").at(511).at("id"), "b511");
         }},
        {"huge numbers",
         R"({"seed":1e300,"tempo":-1e308,"blocks":[{"id":"t","type":"source.tone","x":1e308,"y":-1e308,)"
         R"("params":{"transpose":1e308,"fine":-1e-320,"waveform":18446744073709551615}}]})",
         true, [](const json& d) { EXPECT_EQ(d.at("blocks").at(0).at("x"), 1e308); }},
        {"a number no double holds", R"({"blocks":[],"tempo":1e400})", false, nullptr},
        {"junk in params",
         R"({"blocks":[)" + tone + R"(,"params":{"transpose":"high","fine":[1,2],"waveform":{"a":null},)"
         R"("track":7,"trackName":{"x":1},"user":null,"permalink":[],"":true}},)"
         R"({"id":"p","type":"fx.volume","params":[1,2,3]},{"id":"q","type":"fx.volume","params":"loud"}]})",
         true,
         [](const json& d) {
             const json& params = d.at("blocks").at(0).at("params");
             EXPECT_FALSE(params.contains("track")) << "sample texts of another type are dropped";
             EXPECT_EQ(params.at("fine"), json::array({1, 2}));
             EXPECT_FALSE(d.at("blocks").at(1).contains("params"));
         }},
        {"junk in labels",
         [] {
             json labels = json::array({7, nullptr, "text", json::array(), json{{"id", 1}, {"text", json::object()}}});
             for (int i = 0; i < 1500; ++i) labels.push_back({{"id", std::to_string(i)}, {"text", "l"}, {"x", i}, {"y", 0}});
             return json{{"blocks", json::array()}, {"labels", labels}}.dump();
         }(),
         true, [](const json& d) { EXPECT_EQ(d.at("labels").size(), patch::kMaxLabels); }},
        {"junk in refs",
         R"({"blocks":[],"refs":{"a":7,"b":[],"c":{"provider":3,"name":["x"],"path":{},"preview":null,"id":"12"},)"
         R"("d":{"provider":"file","name":"n","id":4.5}}})",
         true,
         [](const json& d) {
             EXPECT_EQ(d.at("refs"), json::parse(R"({"c":{},"d":{"provider":"file","name":"n","id":4.5}})"));
         }},
        {"junk in macros",
         [] {
             json macros = json::array({7, json::array(), json{{"block", 3}}, json{{"block", "s"}, {"blocks", "x"}},
                                        json{{"block", "s"}, {"blocks", json::array({1, json{{"id", "i"}}})}}});
             for (int i = 0; i < 600; ++i) macros.push_back({{"block", "e" + std::to_string(i)}, {"blocks", json::array()}});
             return json{{"blocks", {{{"id", "s"}, {"type", "source.stage"}}}}, {"macros", macros}}.dump();
         }(),
         true,
         [](const json& d) {
             EXPECT_EQ(d.at("macros").size(), patch::kMaxStageEntries);
             EXPECT_EQ(d.at("macros").at(0), json::parse(R"({"block":"s"})"));
         }},
        {"junk in every list",
         R"({"blocks":[1,"x",null,{"id":"t"},{"type":"source.tone"}],"connectionOrder":[[1,2],"ab",null],)"
         R"("automation":[7,{"slot":"x","block":3,"param":null}],"sources":"all","view":[],"meta":7})",
         true, [](const json& d) { EXPECT_TRUE(d.at("blocks").empty()); }},
    };
}

// Through restored state, opening and placing: the reader refuses what it must
// (and nothing changes), bounds hold, and what is accepted restores whole.
TEST(HostileDocuments, EveryRoadKeepsWhatRestoresWhole) {
    for (const Hostile& h : hostileDocuments()) {
        SCOPED_TRACE(h.name);
        json parsed;
        std::string error;
        ASSERT_EQ(patch::parseJson(h.text, parsed, error), h.accepted) << error;

        // The loader takes whatever the reader gave, or says why not.
        if (h.accepted) {
            patch::Loaded loaded;
            if (!patch::load(parsed, loaded, error)) EXPECT_FALSE(error.empty());
        }

        for (const char* road : {"restore", "open", "place"}) {
            SCOPED_TRACE(road);
            auto processor = makeProcessor();
            restore(*processor, json::parse(R"({"blocks":[{"id":"kept","type":"source.noise","x":-9,"y":0}]})"));
            processor->prepareToPlay(48000.0, 256);
            const std::string before = savedText(*processor);
            LogCapture log;
            if (std::string(road) == "restore") restoreText(*processor, h.text);
            else if (h.accepted) processor->applyPatch(parsed, std::string(road) == "open");
            if (!h.accepted) {
                EXPECT_EQ(savedText(*processor), before) << "a refused text changes nothing";
                continue;
            }
            if (h.check && std::string(road) != "place") h.check(processor->patchDoc);
            EXPECT_LE(processor->patchDoc["blocks"].size(), patch::kMaxDocumentBlocks);
            EXPECT_LE(processor->mainEngine()->activeCount, kMaxBlocks);
            expectRestoresWhole(*processor, road);
        }
    }
}

TEST(HostileDocuments, DroppedEntriesAreLoggedAndTheRestStays) {
    auto processor = makeProcessor();
    restore(*processor, json::parse(R"({"blocks":[{"id":"kept","type":"source.noise","x":-9,"y":0}]})"));
    LogCapture log;
    json placed;
    std::string error;
    ASSERT_TRUE(patch::parseJson(manyBlocks(600), placed, error));
    processor->applyPatch(placed, false);
    // The stored block comes first; placed ones fill the document up to its bound.
    ASSERT_EQ(processor->patchDoc["blocks"].size(), patch::kMaxDocumentBlocks);
    EXPECT_EQ(processor->patchDoc["blocks"][0]["id"], "kept");
    EXPECT_EQ(processor->patchDoc["blocks"][511]["id"], "b510");
    // The placed patch by itself keeps 512, and then the whole document does.
    EXPECT_TRUE(log.has("patch: only the first 512 blocks are kept (88 dropped)"));
    EXPECT_TRUE(log.has("patch: only the first 512 blocks are kept (1 dropped)"));
}

// A stage whose inner blocks the loader would refuse: one of a type from a newer
// version, or an id repeated inside the stage. The inner tone and power around them
// load and play.
struct BadStage {
    const char* name;
    json bad;    // the inner block the loader would refuse
    std::string log; // the line that says it was dropped
};

std::vector<BadStage> badStages() {
    return {{"a type from a newer version", json{{"id", "future"}, {"type", "source.from-a-newer-version"}},
             R"(patch: dropped a block of stage "st": unknown block type "source.from-a-newer-version")"},
            {"an inner id repeated", json{{"id", "it"}, {"type", "source.noise"}, {"x", 9}, {"y", 9}},
             R"(patch: dropped a block of stage "st": duplicate block id it)"}};
}

// A patch file with a powered tone and a stage whose inner world plays too.
json stagePatch(const json& bad) {
    return json{{"format", "quillorn.patch"},
                {"version", 2},
                {"blocks",
                 {{{"id", "tone"}, {"type", "source.tone"}, {"x", 40}, {"y", 0}},
                  {{"id", "power"}, {"type", "power.power"}, {"x", 42}, {"y", 0}},
                  {{"id", "st"}, {"type", "source.stage"}, {"x", 60}, {"y", 0}}}},
                {"macros",
                 {{{"block", "st"},
                   {"blocks",
                    {{{"id", "it"}, {"type", "source.tone"}, {"x", 0}, {"y", 0}},
                     bad,
                     {{"id", "ip"}, {"type", "power.power"}, {"x", 2}, {"y", 0}}}}}}}};
}

float peakOf(QuillornProcessor& processor) {
    const auto out = renderBlocks(processor, 40, 512);
    float peak = 0.0f;
    for (const auto* channel : {&out.left, &out.right})
        for (float v : *channel) peak = std::max(peak, std::fabs(v));
    return peak;
}

// What the page is told after a load: a numeric id for every block key of the
// document, the stage's inner ones included.
void expectIdsForEveryBlock(QuillornProcessor& processor, const std::vector<std::string>& keys,
                            const std::vector<std::string>& innerKeys) {
    for (const std::string& key : keys) EXPECT_NE(idOfKey(processor, key), 0u) << key;
    const json inner = processor.innerIds();
    ASSERT_TRUE(inner.contains("st")) << inner;
    for (const std::string& key : innerKeys) EXPECT_TRUE(inner["st"].contains(key)) << key << " in " << inner;
    EXPECT_EQ(inner["st"].size(), innerKeys.size()) << inner;
}

// A patch opened or placed with a stage the loader would refuse, or a saved state
// holding one (from a build that stored it): the inner blocks the loader refuses
// are dropped with a log line and everything else plays, before and after saving
// and restoring.
TEST(HostileDocuments, ABadStageLeavesThePatchPlaying) {
    const json user = json::parse(R"({"blocks":[{"id":"t","type":"source.tone","x":0,"y":0},
                                               {"id":"p","type":"power.power","x":2,"y":0}]})");
    for (const BadStage& b : badStages()) {
        for (const char* road : {"place", "open", "restore"}) {
            SCOPED_TRACE(std::string(b.name) + ", " + road);
            auto processor = makeProcessor();
            restore(*processor, user);
            processor->prepareToPlay(48000.0, 512);
            ASSERT_GT(peakOf(*processor), 0.01f) << "the user's patch plays";

            LogCapture log;
            if (std::string(road) == "restore") restore(*processor, stagePatch(b.bad));
            else processor->applyPatch(stagePatch(b.bad), std::string(road) == "open");
            EXPECT_TRUE(log.has(b.log)) << "the dropped block is logged";
            EXPECT_FALSE(log.has("patch: not loaded"));

            std::vector<std::string> keys = {"tone", "power", "st"};
            if (std::string(road) == "place") keys.insert(keys.end(), {"t", "p"});
            const json& inner = processor->patchDoc["macros"][0]["blocks"];
            EXPECT_EQ(inner.size(), 2u) << inner;
            EXPECT_EQ(inner[0]["type"], "source.tone");
            EXPECT_EQ(inner[1]["id"], "ip");
            expectIdsForEveryBlock(*processor, keys, {"it", "ip"});
            EXPECT_GT(peakOf(*processor), 0.01f) << "the patch plays on";

            // A host saves and restores the session.
            auto again = makeProcessor();
            restoreText(*again, savedText(*processor));
            again->prepareToPlay(48000.0, 512);
            expectIdsForEveryBlock(*again, keys, {"it", "ip"});
            EXPECT_GT(peakOf(*again), 0.01f) << "and plays after a restore";
            EXPECT_EQ(savedText(*again), savedText(*processor));
        }
    }
}

// Top-level blocks the loader would refuse, through every road: dropped one by
// one, the rest of the patch plays.
TEST(HostileDocuments, TopLevelBlocksTheLoaderRefusesAreDropped) {
    const json patch = json::parse(R"({"blocks":[{"id":"t","type":"source.tone","x":0,"y":0},
                                                {"id":"new","type":"fx.from-a-newer-version","x":1,"y":0},
                                                {"id":"p","type":"power.power","x":2,"y":0},
                                                {"id":"t","type":"source.noise","x":9,"y":9}]})");
    for (const char* road : {"place", "open", "restore"}) {
        SCOPED_TRACE(road);
        auto processor = makeProcessor();
        processor->prepareToPlay(48000.0, 512);
        LogCapture log;
        if (std::string(road) == "restore") restore(*processor, patch);
        else processor->applyPatch(patch, std::string(road) == "open");
        EXPECT_TRUE(log.has(R"(patch: dropped a block: unknown block type "fx.from-a-newer-version")"));
        EXPECT_TRUE(log.has("patch: dropped a block: duplicate block id t"));
        EXPECT_EQ(processor->patchDoc["blocks"], json::parse(R"([{"id":"t","type":"source.tone","x":0,"y":0},
                                                                 {"id":"p","type":"power.power","x":2,"y":0}])"));
        EXPECT_NE(idOfKey(*processor, "t"), 0u);
        EXPECT_NE(idOfKey(*processor, "p"), 0u);
        EXPECT_GT(peakOf(*processor), 0.01f);
    }
}

// The page's setters store values as a restored document holds them: values that
// would nest the document too deep are dropped, lists cut, and a full document
// takes no more blocks.
TEST(HostileDocuments, WhatThePageSetsRestoresWhole) {
    auto processor = makeProcessor();
    restore(*processor, json::parse(R"({"blocks":[{"id":"s","type":"source.stage","x":0,"y":0}]})"));
    processor->prepareToPlay(48000.0, 256);
    const int limit = patch::kMaxJsonDepth;

    json labels = json::array({json{{"id", "deep"}, {"text", nested(limit - 2)}}, json{{"id", "ok"}, {"text", "hi"}}});
    processor->setLabels(labels);
    EXPECT_EQ(processor->patchDoc["labels"], json::array({json{{"id", "ok"}, {"text", "hi"}}}));

    processor->setView(json{{"zoom", 1}, {"deep", nested(limit - 1)}});
    EXPECT_FALSE(processor->patchDoc.contains("view")) << "a view too deep is not stored";
    processor->setView(json{{"zoom", 2}, {"x", 1}});
    EXPECT_EQ(processor->patchDoc["view"]["zoom"], 2);

    json inner = {{"id", "i"}, {"type", "source.tone"}, {"params", {{"deep", nested(limit - 5)}, {"fine", 0.5}}}};
    processor->setMacros(json::array({json{{"block", "s"}, {"blocks", json::array({inner})}}}));
    EXPECT_EQ(processor->patchDoc["macros"][0]["blocks"][0]["params"], json::parse(R"({"fine":0.5})"));

    json commands = json::array();
    for (uint32_t id = 1; id <= 600; ++id)
        commands.push_back({{"type", 0}, {"id", 100 + id}, {"blockType", 31}, {"x", id * 3}, {"y", 9}});
    processor->applyUiCommands(commands);
    EXPECT_EQ(processor->patchDoc["blocks"].size(), patch::kMaxDocumentBlocks) << "the document takes no more";
    EXPECT_EQ(processor->blockKeys.size(), patch::kMaxDocumentBlocks);

    expectRestoresWhole(*processor, "after the page's setters");
}

} // namespace
} // namespace quillorn::test
