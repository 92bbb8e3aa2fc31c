// Sample files whatever bytes their names hold (a folder from a Latin-1 system, a
// name made by another program): the document stores the path so that it comes
// back byte for byte, and the sample loads again after the state is saved and
// restored. Paths that are UTF-8 are stored as they are.
#include "StoredPath.h"
#include "plugin/support/audio_files.h"
#include "plugin/support/juce_test.h"
#include "plugin/support/processor_harness.h"

#include "quillorn/patch.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <fstream>
#include <optional>
#include <string>
#include <sys/stat.h>
#include <vector>

namespace quillorn::test {
namespace {

using json = nlohmann::json;
namespace storedpath = plugin::storedpath;

TEST(StoredPath, UnicodePathsStayAndOthersComeBackByteForByte) {
    // Text that is UTF-8 is stored as it is: what saved projects already hold.
    for (const std::string path : {"/home/u/a.wav", "/home/u/caf\xC3\xA9 100%.wav", "/m/\xF0\x9F\x8E\xB9.flac",
                                   "/x/\xEF\xBF\xBD.wav", ""}) {
        EXPECT_TRUE(storedpath::isUtf8(path)) << path;
        EXPECT_EQ(storedpath::encode(path), path);
        EXPECT_EQ(storedpath::decode(path), path);
    }
    struct Case {
        std::string bytes;
        std::string stored;
    };
    const Case cases[] = {
        {"/home/u/caf\xE9.wav", "file:///home/u/caf%E9.wav"},               // Latin-1
        {"/a b/100% \xFF\xFE.wav", "file:///a%20b/100%25%20%FF%FE.wav"},     // space and "%" escaped too
        {"/x/\xC0\xAF", "file:///x/%C0%AF"},                                 // an overlong "/"
        {"/x/\xED\xA0\x80", "file:///x/%ED%A0%80"},                          // a surrogate
        {"/x/\xF0\x9F\x8E", "file:///x/%F0%9F%8E"},                          // cut short
        {"/x/\xF4\x90\x80\x80", "file:///x/%F4%90%80%80"},                   // above U+10FFFF
        {"/x/\x80\n\x7F", "file:///x/%80%0A%7F"},                             // a stray continuation, controls
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.stored);
        EXPECT_FALSE(storedpath::isUtf8(c.bytes));
        EXPECT_EQ(storedpath::encode(c.bytes), c.stored);
        EXPECT_TRUE(storedpath::isUtf8(c.stored));
        EXPECT_EQ(storedpath::decode(c.stored), c.bytes);
        // Through every JSON writer of the program, strict or replacing.
        const json record{{"path", storedpath::encode(c.bytes)}};
        EXPECT_EQ(json::parse(record.dump())["path"], c.stored);
    }
    // Addresses that name no absolute path give none.
    for (const std::string broken : {"file://", "file:///a%", "file:///a%4", "file:///a%zz", "file://relative",
                                     "file:///a%00b", "file://%2E/x"})
        EXPECT_EQ(storedpath::decode(broken), std::nullopt) << broken;
    EXPECT_EQ(storedpath::decode("file:///a%c3%a9"), "/a\xC3\xA9") << "either case of hex digits";
}

std::string wavBytes() {
    return audioBytes("wav", sine(2, 4800, 48000.0), 48000.0);
}

// Writes a file at exactly these path bytes (no text conversion on the way).
void writeRaw(const std::string& path, const std::string& bytes) {
    std::ofstream out(path, std::ios::binary);
    out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
    ASSERT_TRUE(out.good()) << path;
}

bool loaded(QuillornProcessor& processor, const std::string& key) {
    return pumpUntil([&] { return processor.loadingKeys.empty(); }, 10000) && processor.loadedSamples.count(key) != 0;
}

TEST(SamplePaths, AFileWhoseNameIsNotUtf8LoadsAgainAfterSaveAndRestore) {
    const std::string folder = storedpath::bytesOf(freshFolder("names"));
    struct Case {
        const char* what;
        std::string name;
        bool escaped; // stored as an address
    };
    const Case cases[] = {{"Latin-1", "caf\xE9 \xE0 100%.wav", true},
                          {"bytes no text has", "\xFF\xFE\xC0.wav", true},
                          {"UTF-8", "caf\xC3\xA9.wav", false}};
    std::vector<std::string> states; // each file's saved state, in case order
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const std::string path = folder + "/" + c.name;
        writeRaw(path, wavBytes());

        auto processor = makeProcessor();
        restore(*processor, json::parse(R"({"blocks":[{"id":"r","type":"source.recorder","x":0,"y":0}]})"));
        processor->prepareToPlay(48000.0, 512);
        processor->loadFileKey("r", storedpath::file(path));
        ASSERT_TRUE(loaded(*processor, "r"));

        // The record keeps the path's bytes; the page and patch files get the same text.
        const std::string stored = processor->loadedSamples.at("r")->info.at("path");
        EXPECT_EQ(stored, c.escaped ? storedpath::encode(path) : path);
        EXPECT_EQ(storedpath::decode(stored), path);
        const json page = json::parse(processor->patchJson());
        ASSERT_EQ(page["refs"].size(), 1u);
        EXPECT_EQ(page["refs"].begin()->at("path"), stored);

        // A host saves the session and opens it again.
        const std::string state = savedText(*processor);
        json reread;
        std::string error;
        ASSERT_TRUE(patch::parseJson(state, reread, error)) << error;
        auto again = makeProcessor();
        restoreText(*again, state);
        again->prepareToPlay(48000.0, 512);
        ASSERT_TRUE(loaded(*again, "r")) << "the file loads again";
        EXPECT_EQ(again->missingKeys.count("r"), 0u);
        EXPECT_EQ(again->loadedSamples.at("r")->buffer.getNumSamples(), 4800);
        EXPECT_EQ(again->loadedSamples.at("r")->info.at("path"), stored);
        EXPECT_EQ(savedText(*again), state) << "and saves as it was";
        states.push_back(state);
    }

    // The search for a moved file walks the folder that holds these names: each
    // file, moved into a folder below, is found there and loads. A name that is not
    // UTF-8 comes back from the saved text with U+FFFD in its record's "name"; its
    // escaped path still holds its bytes. (The folder is removed with the test's
    // home, by JUCE's own walk.)
    const std::string moved = folder + "/moved";
    ASSERT_EQ(::mkdir(moved.c_str(), 0755), 0);
    for (std::size_t i = 0; i < std::size(cases); ++i) {
        SCOPED_TRACE(cases[i].what);
        const std::string name = "/" + cases[i].name;
        ASSERT_EQ(std::rename((folder + name).c_str(), (moved + name).c_str()), 0);
        auto relinked = makeProcessor();
        restoreText(*relinked, states[i]);
        relinked->prepareToPlay(48000.0, 512);
        ASSERT_TRUE(loaded(*relinked, "r")) << "the moved file is found";
        EXPECT_EQ(storedpath::decode(relinked->loadedSamples.at("r")->info.at("path").get<std::string>()), moved + name);
    }
}

// Two files whose names differ only in bytes that are not UTF-8 keep two records:
// two ids, two "refs" entries, and, the state saved and restored, each block plays
// its own file. A UTF-8 name keeps the id it always had; a document saved when
// such names shared one id (its bytes replaced by U+FFFD) still restores.
TEST(SamplePaths, NamesThatDifferOnlyInBytesThatAreNotUtf8KeepARecordEach) {
    const std::string folder = storedpath::bytesOf(freshFolder("two-names"));
    const std::string names[] = {"caf\xE9.caf", "caf\xE8.caf", "caf\xC3\xA9.caf"};
    const int frames[] = {4800, 2400, 1200};
    const std::string ids[] = {"file:file://caf%E9.caf", "file:file://caf%E8.caf", "file:caf\xC3\xA9.caf"};
    for (int i = 0; i < 3; ++i) writeRaw(folder + "/" + names[i], audioBytes("wav", sine(1, frames[i], 48000.0), 48000.0));

    auto processor = makeProcessor();
    restore(*processor, json::parse(R"({"blocks":[{"id":"r0","type":"source.recorder","x":0,"y":0},
                                                  {"id":"r1","type":"source.recorder","x":40,"y":0},
                                                  {"id":"r2","type":"source.recorder","x":80,"y":0}]})"));
    processor->prepareToPlay(48000.0, 512);
    for (int i = 0; i < 3; ++i) {
        const std::string key = "r" + std::to_string(i);
        processor->loadFileKey(key, storedpath::file(folder + "/" + names[i]));
        ASSERT_TRUE(loaded(*processor, key)) << key;
        EXPECT_EQ(processor->loadedSamples.at(key)->id, ids[i]);
    }
    const std::string state = savedText(*processor);
    const json saved = json::parse(state);
    ASSERT_EQ(saved["refs"].size(), 3u);
    for (int i = 0; i < 3; ++i) {
        EXPECT_EQ(saved["blocks"][i]["params"]["track"], ids[i]);
        EXPECT_EQ(storedpath::decode(saved["refs"][ids[i]]["path"].get<std::string>()), folder + "/" + names[i]);
    }

    auto again = makeProcessor();
    restoreText(*again, state);
    again->prepareToPlay(48000.0, 512);
    for (int i = 0; i < 3; ++i) {
        const std::string key = "r" + std::to_string(i);
        ASSERT_TRUE(loaded(*again, key)) << key;
        EXPECT_EQ(again->loadedSamples.at(key)->buffer.getNumSamples(), frames[i]) << "each block plays its own file";
    }
    EXPECT_EQ(savedText(*again), state);

    // As documents were saved before: the id with U+FFFD in place of the name's byte,
    // the record's path escaped. It loads its file and takes the id of today.
    const std::string replaced = "file:caf\xEF\xBF\xBD.caf";
    json old = json::parse(R"({"blocks":[{"id":"r0","type":"source.recorder","x":0,"y":0}]})");
    old["blocks"][0]["params"] = {{"track", replaced}, {"trackName", "caf\xEF\xBF\xBD.caf"}};
    old["refs"] = {{replaced,
                    {{"provider", "file"}, {"name", "caf\xEF\xBF\xBD.caf"}, {"path", storedpath::encode(folder + "/" + names[0])}}}};
    auto earlier = makeProcessor();
    restore(*earlier, old);
    earlier->prepareToPlay(48000.0, 512);
    ASSERT_TRUE(loaded(*earlier, "r0"));
    EXPECT_EQ(earlier->loadedSamples.at("r0")->buffer.getNumSamples(), frames[0]);
    EXPECT_EQ(earlier->loadedSamples.at("r0")->id, ids[0]);
}

} // namespace
} // namespace quillorn::test
