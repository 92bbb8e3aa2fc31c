// What a patch document keeps: lists cut to their bounds and values too deeply
// nested dropped, each with a warning, while the rest of the document stays and
// its text always reads back.
#include "quillorn/patch.h"

#include "support/patch_support.h"

#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

using namespace quillorn;
using nlohmann::json;

namespace {

// An array nested depth levels deep, used to land a value just at or just past the nesting limit.
json nested(int depth) { return test::nestedArrays(depth); }

// A minimal block with an id, type, position and params, so each case differs from the next only
// where it matters.
json block(const std::string& id, json params = json::object()) {
    return {{"id", id}, {"type", "source.tone"}, {"x", 0}, {"y", 0}, {"params", std::move(params)}};
}

// A JSON array of n entries produced by make(i), for lists larger than their bound.
json many(std::size_t n, const std::function<json(std::size_t)>& make) {
    json list = json::array();
    for (std::size_t i = 0; i < n; ++i) list.push_back(make(i));
    return list;
}

// The document's text reads back as the same document.
void expectReadsBack(const json& document) {
    // The document is written out and parsed again; the parse must succeed and give back an equal
    // document.
    json back;
    std::string error;
    ASSERT_TRUE(patch::parseJson(document.dump(), back, error)) << error;
    EXPECT_EQ(back, document);
}

} // namespace

TEST(DocumentBounds, ListsAreCutToTheirFirstEntriesWithAWarning) {
    struct Case {
        const char* name;
        std::function<json()> make;           // the document
        std::function<std::size_t(const json&)> size; // of the list, afterwards
        std::size_t kept;
        std::string warning;
    };
    // Each warning counts what was cut: for example 100000 - 512 = 99488 blocks dropped.
    const Case cases[] = {
        {"100,000 blocks", [] { return json{{"blocks", many(100000, [](std::size_t i) { return block("b" + std::to_string(i)); })}}; },
         [](const json& d) { return d["blocks"].size(); }, 512, "only the first 512 blocks are kept (99488 dropped)"},
        {"labels", [] { return json{{"blocks", json::array()}, {"labels", many(1500, [](std::size_t i) { return json{{"id", std::to_string(i)}, {"text", "x"}}; })}}; },
         [](const json& d) { return d["labels"].size(); }, 1024, "only the first 1024 labels are kept (476 dropped)"},
        {"links", [] { return json{{"blocks", json::array()}, {"connectionOrder", many(5000, [](std::size_t) { return json{"a", "b"}; })}}; },
         [](const json& d) { return d["connectionOrder"].size(); }, 4096, "only the first 4096 links are kept (904 dropped)"},
        {"sources", [] { return json{{"blocks", json::array()}, {"sources", many(40, [](std::size_t i) { return json{{"id", std::to_string(i)}}; })}}; },
         [](const json& d) { return d["sources"].size(); }, 32, "only the first 32 sources are kept (8 dropped)"},
        {"stage entries", [] { return json{{"blocks", json::array()}, {"macros", many(600, [](std::size_t i) { return json{{"block", std::to_string(i)}, {"blocks", json::array()}}; })}}; },
         [](const json& d) { return d["macros"].size(); }, 512, "only the first 512 stage entries are kept (88 dropped)"},
        {"blocks of a stage", [] { return json{{"blocks", json::array()}, {"macros", {{{"block", "s"}, {"blocks", many(513, [](std::size_t i) { return block("i" + std::to_string(i)); })}}}}}; },
         [](const json& d) { return d["macros"][0]["blocks"].size(); }, 512, "only the first 512 blocks of a stage are kept (1 dropped)"},
        {"refs", [] {
             // Keys run from file:10000 to file:14099, all with five digits, so the key order of
             // the JSON object matches numeric order and file:10000 comes first.
             json refs = json::object();
             for (int i = 0; i < 4100; ++i) refs["file:" + std::to_string(10000 + i)] = {{"provider", "file"}};
             return json{{"blocks", json::array()}, {"refs", refs}}; },
         [](const json& d) { return d["refs"].size(); }, 4096, "only the first 4096 refs are kept (4 dropped)"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        json document = c.make();
        const json before = document;
        std::vector<std::string> warnings;
        patch::keepWithinBounds(document, warnings);
        EXPECT_EQ(c.size(document), c.kept);
        EXPECT_EQ(warnings, std::vector<std::string>{c.warning});
        // The first entries stay as they were.
        if (document.contains("blocks") && !document["blocks"].empty()) EXPECT_EQ(document["blocks"][511], before["blocks"][511]);
        if (document.contains("refs")) EXPECT_TRUE(document["refs"].contains("file:10000"));
        expectReadsBack(document);
    }
}

// A value that would take the document past the reader's nesting bound is dropped
// where it stands: the parameter, the label, the member; never its block or list.
TEST(DocumentBounds, ValuesNestedTooDeeplyAreDroppedWhereTheyStand) {
    // The bound that the warnings below print as 512.
    const int limit = patch::kMaxJsonDepth;
    struct Case {
        const char* name;
        json document;
        json expected;
    };
    // Each position is tested at the limit, where the value is kept, and one level deeper, where
    // it is dropped: a parameter stays at limit - 4 and goes at limit - 3, and an inner block's
    // parameter, one level further in, stays at limit - 6.
    const Case cases[] = {
        // A parameter sits 4 deep: 508 more reach the limit exactly and stay.
        {"a parameter at the limit", {{"blocks", {block("t", {{"deep", nested(limit - 4)}, {"fine", 1}})}}},
         {{"blocks", {block("t", {{"deep", nested(limit - 4)}, {"fine", 1}})}}}},
        {"a parameter past it", {{"blocks", {block("t", {{"deep", nested(limit - 3)}, {"fine", 1}})}}},
         {{"blocks", {block("t", {{"fine", 1}})}}}},
        {"a parameter far past it", {{"blocks", {block("t", {{"deep", nested(600)}}), block("u")}}},
         {{"blocks", {block("t"), block("u")}}}},
        {"a member of a block", {{"blocks", {json{{"id", "t"}, {"type", "source.tone"}, {"odd", nested(limit - 2)}}}}},
         {{"blocks", {json{{"id", "t"}, {"type", "source.tone"}}}}}},
        {"an inner block's parameter", {{"blocks", json::array()}, {"macros", {{{"block", "s"}, {"blocks", {block("i", {{"deep", nested(limit - 5)}, {"fine", 2}})}}}}}},
         {{"blocks", json::array()}, {"macros", {{{"block", "s"}, {"blocks", {block("i", {{"fine", 2}})}}}}}}},
        {"an inner block's parameter at the limit", {{"blocks", json::array()}, {"macros", {{{"block", "s"}, {"blocks", {block("i", {{"deep", nested(limit - 6)}})}}}}}},
         {{"blocks", json::array()}, {"macros", {{{"block", "s"}, {"blocks", {block("i", {{"deep", nested(limit - 6)}})}}}}}}},
        {"a stage's view", {{"blocks", json::array()}, {"macros", {{{"block", "s"}, {"view", nested(limit - 2)}, {"blocks", json::array()}}}}},
         {{"blocks", json::array()}, {"macros", {{{"block", "s"}, {"blocks", json::array()}}}}}},
        {"a label", {{"blocks", json::array()}, {"labels", {{{"id", "a"}, {"text", nested(limit - 2)}}, {{"id", "b"}, {"text", "kept"}}}}},
         {{"blocks", json::array()}, {"labels", {{{"id", "b"}, {"text", "kept"}}}}}},
        {"a ref", {{"blocks", json::array()}, {"refs", {{"a", {{"name", nested(limit - 2)}}}, {"b", {{"name", "kept"}}}}}},
         {{"blocks", json::array()}, {"refs", {{"b", {{"name", "kept"}}}}}}},
        {"a link", {{"blocks", json::array()}, {"connectionOrder", json::array({nested(limit - 1), json::array({"a", "b"})})}},
         {{"blocks", json::array()}, {"connectionOrder", json::array({json::array({"a", "b"})})}}},
        {"the view", {{"blocks", json::array()}, {"view", nested(limit)}, {"meta", {{"title", "t"}}}},
         {{"blocks", json::array()}, {"meta", {{"title", "t"}}}}},
        {"the view at the limit", {{"blocks", json::array()}, {"view", nested(limit - 1)}},
         {{"blocks", json::array()}, {"view", nested(limit - 1)}}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        json document = c.document;
        std::vector<std::string> warnings;
        patch::keepWithinBounds(document, warnings);
        EXPECT_EQ(document, c.expected);
        // A case expects a warning only when its expected document differs from its input, and
        // then exactly one line for all drops of that kind.
        const bool dropped = c.document != c.expected;
        EXPECT_EQ(warnings.size(), dropped ? 1u : 0u);
        if (dropped) EXPECT_EQ(warnings[0], "1 values nested deeper than 512 levels are dropped");
        expectReadsBack(document);
    }
}

TEST(DocumentBounds, ADocumentWithinThemIsLeftAsItIs) {
    json document = {{"format", "quillorn.patch"}, {"version", 2}, {"seed", 3}, {"blocks", {block("t", {{"transpose", 3}})}},
                     {"macros", {{{"block", "t"}, {"blocks", {block("i")}}, {"connectionOrder", {{"i", "i"}}}}}},
                     {"labels", {{{"id", "l"}, {"text", "hi"}, {"x", 1}, {"y", 2}}}}, {"refs", {{"file:a", {{"provider", "file"}}}}},
                     {"view", {{"x", 0}, {"y", 0}, {"zoom", 1}}}, {"connectionOrder", {{"t", "t"}}}};
    const json before = document;
    std::vector<std::string> warnings;
    patch::keepWithinBounds(document, warnings);
    EXPECT_EQ(document, before);
    EXPECT_TRUE(warnings.empty());
    // A document that is not an object is left as it is.
    json notAnObject = json::array({1, 2});
    patch::keepWithinBounds(notAnObject, warnings);
    EXPECT_EQ(notAnObject, json::array({1, 2}));
}
