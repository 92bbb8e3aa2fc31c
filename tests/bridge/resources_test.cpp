/*
 * Tests lookup of the embedded editor resources. findResource turns a request path into a table
 * entry by its last path segment and drops any query string; the root or an empty path gives
 * index.html. It reports a MIME type that resources::mimeTypeOf picks from the name's suffix. The
 * helpers read a resource's bytes as text and find the page's hashed main script by scanning
 * resources::table, so the tests never hard-code the hash.
 */
#include "EditorResources.h"

#include <gtest/gtest.h>

#include <string>

using namespace quillorn::plugin;

namespace {

// Copies the raw bytes into a string so the tests can search the content with find.
std::string text(const Resource& r) {
    return std::string(reinterpret_cast<const char*>(r.data.data()), r.data.size());
}

// The name the page build gave its main script (hashed), found in the table.
std::string mainScript() {
    // Returns the first table name that starts with "index-" and ends in ".js", or an empty string
    // when none does; the first test rejects the empty result.
    for (const ResourceEntry& e : resources::table())
        if (e.name.size() > 3 && e.name.substr(e.name.size() - 3) == ".js" && e.name.rfind("index-", 0) == 0) return std::string(e.name);
    return {};
}

} // namespace

TEST(Resources, RequestsFindTheirResourceByLastSegment) {
    const std::string script = mainScript();
    ASSERT_FALSE(script.empty());
    struct Case {
        std::string path;
        const char* name; // null: nothing
        const char* mime;
    };
    // A null name means the lookup must fail. "Index.html" shows matching is case-sensitive,
    // "index.html#x" shows a fragment is not stripped, "/etc/passwd" fails because "passwd" is not
    // in the table, and a trailing slash after the name is tolerated.
    const Case cases[] = {
        {"/", "index.html", "text/html"},
        {"", "index.html", "text/html"},
        {"/?v=3", "index.html", "text/html"},
        {"?", "index.html", "text/html"},
        {"/" + script + "?t=1", script.c_str(), "text/javascript"},
        {"some/folder/" + script, script.c_str(), "text/javascript"},
        {"a/b/fx.patch.json", "fx.patch.json", "application/json"},
        {"plugin-start.patch.json", "plugin-start.patch.json", "application/json"},
        {"04-rotating-sequencer.quillorn", "04-rotating-sequencer.quillorn", "application/octet-stream"},
        {"NOTICE.txt", "NOTICE.txt", "application/octet-stream"},
        {"LICENSE.txt", "LICENSE.txt", "application/octet-stream"},
        {"quillorn-bridge.js", "quillorn-bridge.js", "text/javascript"},
        {"Index.html", nullptr, nullptr},
        {"/etc/passwd", nullptr, nullptr},
        {"../../../etc/passwd", nullptr, nullptr},
        {"index.html#x", nullptr, nullptr},
        {"/index.html/", "index.html", "text/html"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.path);
        const auto r = findResource(c.path);
        if (c.name == nullptr) {
            EXPECT_FALSE(r.has_value());
            continue;
        }
        ASSERT_TRUE(r.has_value());
        EXPECT_EQ(r->mimeType, c.mime);
        const ResourceEntry* e = resources::find(c.name);
        ASSERT_NE(e, nullptr);
        // Equal lengths tie the returned data to the named table entry.
        EXPECT_EQ(r->data.size(), e->bytes.size());
    }
}

TEST(Resources, MimeTypesBySuffixIgnoringCase) {
    const std::pair<const char*, const char*> cases[] = {
        {"index.html", "text/html"},     {"A.HTML", "text/html"},          {"x.js", "text/javascript"},
        {"x.JS", "text/javascript"},     {"x.css", "text/css"},            {"x.json", "application/json"},
        {"x.png", "image/png"},          {"Dosis-200.woff2", "font/woff2"}, {"quillorn.wasm", "application/wasm"},
        {"x.quillorn", "application/octet-stream"}, {"NOTICE.txt", "application/octet-stream"}, {"js", "application/octet-stream"},
        {"x.json.js", "text/javascript"},
    };
    for (const auto& [name, mime] : cases) EXPECT_EQ(resources::mimeTypeOf(name), mime) << name;
}

TEST(Resources, FixedFilesCarryTheirContent) {
    const auto fx = findResource("fx.patch.json");
    ASSERT_TRUE(fx.has_value());
    // These byte counts belong to the embedded files, so editing those files means updating these
    // numbers.
    EXPECT_EQ(fx->data.size(), 139u);
    EXPECT_NE(text(*fx).find("\"source.audio-in\""), std::string::npos);
    const auto start = findResource("plugin-start.patch.json");
    ASSERT_TRUE(start.has_value());
    EXPECT_EQ(start->data.size(), 74u);
    const auto demo = findResource("04-rotating-sequencer.quillorn");
    ASSERT_TRUE(demo.has_value());
    EXPECT_NE(text(*demo).find("Rotating Sequencer"), std::string::npos);
    // The page loads our bridge script before its own.
    const auto index = findResource("/");
    ASSERT_TRUE(index.has_value());
    const std::string html = text(*index);
    // If the bridge script were missing, find would return npos, the largest value, and this check
    // would fail.
    EXPECT_LT(html.find("quillorn-bridge.js"), html.find(mainScript()));
}

TEST(Resources, NamesAreUniqueAndPlain) {
    const auto t = resources::table();
    for (std::size_t i = 0; i < t.size(); ++i) {
        // Names hold no '/' or '?', so every entry can be reached by a last-segment lookup with
        // the query removed.
        EXPECT_EQ(t[i].name.find('/'), std::string_view::npos);
        EXPECT_EQ(t[i].name.find('?'), std::string_view::npos);
        for (std::size_t j = i + 1; j < t.size(); ++j) EXPECT_NE(t[i].name, t[j].name);
    }
    // The page itself must be the first entry in the table.
    EXPECT_EQ(t[0].name, "index.html");
}
