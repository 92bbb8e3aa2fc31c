// The standalone application's session, with a real processor and settings file
// and a clock of the test's own: saved a moment after the last change (and within
// the longest wait while changes go on), never when nothing changed; what counts
// as a change; a full disk keeps the saved session whole and says why, in the log
// and to the page, until a save succeeds again.
#include "SettingsFile.h"
#include "StandaloneSession.h"

#include "plugin/support/juce_test.h"
#include "plugin/support/processor_harness.h"
#include "plugin/support/small_disk.h"
#include "support/patch_support.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <sys/stat.h>

namespace quillorn::plugin {
namespace {

using json = nlohmann::json;
using test::LogCapture;
using Occasion = StandaloneSession::Occasion;

// A page command adding a Tone block with key `key`.
json addBlock(int id, const std::string& key) {
    return json::array({{{"type", 0}, {"id", id}, {"blockType", 8}, {"key", key}, {"x", id}, {"y", 0}}});
}

class SessionTest : public ::testing::Test {
protected:
    void SetUp() override { useFolder(test::testHome().getChildFile("session")); }

    // The settings file in `folder` (emptied first), a fresh processor and the
    // session over both, wired as the application wires them.
    void useFolder(const juce::File& folder, bool empty = true) {
        session.reset();
        if (empty) {
            for (const auto& f : folder.findChildFiles(juce::File::findFiles, false, "*")) f.deleteFile();
            ASSERT_TRUE(folder.createDirectory());
        }
        settings = settingsfile::open(folder.getChildFile("Quillorn.settings"));
        processor = test::makeProcessor();
        session = std::make_unique<StandaloneSession>(
            *settings, StandaloneSession::Calls{
                           [this] { // the standalone holder's savePluginState
                               juce::MemoryBlock state;
                               processor->getStateInformation(state);
                               settings->setValue("filterState", state.toBase64Encoding());
                           },
                           [this] { return processor->sessionEdits.load(); },
                           [this](const juce::String& failure) { processor->sessionNotSaved = failure; }});
        session->nowMs = [this] { return clock; };
    }

    // The patch the settings file holds (null when it holds none).
    json savedPatch() const {
        auto read = settingsfile::open(settings->getFile());
        juce::MemoryBlock state;
        if (!state.fromBase64Encoding(read->getValue("filterState")) || state.getSize() == 0) return json();
        return json::parse(state.toString().toStdString());
    }
    // The file's identity: each write renames a new file over the old one.
    ino_t written() const {
        struct stat st {};
        return ::stat(settings->getFile().getFullPathName().toRawUTF8(), &st) == 0 ? st.st_ino : 0;
    }
    bool hasBlock(const std::string& key) const {
        const json patch = savedPatch();
        if (!patch.is_object()) return false;
        for (const auto& block : patch["blocks"])
            if (block["id"] == key) return true;
        return false;
    }
    void pollAt(double ms) {
        clock = ms;
        session->poll();
    }
    // The session sees the changes made so far, and the quiet time passes.
    void settle() {
        pollAt(clock + StandaloneSession::kPollMs);
        pollAt(clock + StandaloneSession::kQuietMs);
    }

    double clock = 1000.0;
    std::unique_ptr<juce::PropertiesFile> settings;
    std::unique_ptr<QuillornProcessor> processor;
    std::unique_ptr<StandaloneSession> session;
};

// A change is saved once no other came for kQuietMs; then nothing is written until
// the next change.
TEST_F(SessionTest, AChangeIsSavedAMomentAfterTheLastOne) {
    ASSERT_EQ(written(), 0u);
    processor->applyUiCommands(addBlock(3, "a"));
    pollAt(1000);
    pollAt(2500);
    processor->applyUiCommands(addBlock(4, "b")); // the wait starts again
    pollAt(3000);
    pollAt(4999);
    EXPECT_EQ(written(), 0u);
    pollAt(5000);
    ASSERT_NE(written(), 0u);
    EXPECT_TRUE(hasBlock("a"));
    EXPECT_TRUE(hasBlock("b"));
    EXPECT_FALSE(session->pending());

    const auto inode = written();
    for (double t = 5250; t < 60000; t += 250) pollAt(t);
    EXPECT_EQ(written(), inode) << "nothing changed: nothing written";

    // A change that leaves the state as it was is stored, found equal, not written.
    processor->setView(json{{"x", 0}, {"y", 0}, {"zoom", 1}});
    pollAt(60000);
    pollAt(62000);
    const auto withView = written();
    ASSERT_NE(withView, inode);
    processor->setView(json{{"x", 0}, {"y", 0}, {"zoom", 1}});
    pollAt(62250);
    pollAt(64250);
    EXPECT_FALSE(session->pending());
    EXPECT_EQ(written(), withView);
}

// Changes that keep coming (a block dragged for a long time) are saved no later
// than kLongestMs after the first one not saved yet.
TEST_F(SessionTest, ChangesThatGoOnAreSavedWithinTheLongestWait) {
    int id = 10;
    double t = 1000;
    for (; t < 1000 + StandaloneSession::kLongestMs; t += 500) {
        processor->applyUiCommands(addBlock(id, "k" + std::to_string(id)));
        ++id;
        pollAt(t);
        ASSERT_EQ(written(), 0u) << t;
    }
    processor->applyUiCommands(addBlock(id, "last"));
    pollAt(t);
    EXPECT_TRUE(hasBlock("last"));
}

// What the saved state holds and somebody changed asks for a save; what the
// running world does by itself, and what no saved state holds, does not.
TEST_F(SessionTest, WhatCountsAsAChange) {
    processor = test::makeProcessor();
    test::restore(*processor, test::fixtureJson("plugin/processor/patches/automation.json"));
    processor->prepareToPlay(48000.0, 512);
    const uint32_t toggle = test::idOfKey(*processor, "g1");
    auto snapshot = std::make_unique<Snapshot>();
    snapshot->toggleCount = 1;
    snapshot->toggleIds[0] = toggle;
    processor->syncToggles(*snapshot);

    const struct {
        const char* change;
        std::function<void(QuillornProcessor&)> make;
        bool counts;
    } cases[] = {
        {"a page command that adds a block", [](auto& p) { p.applyUiCommands(addBlock(40, "added")); }, true},
        {"a page command that moves a block",
         [](auto& p) { p.applyUiCommands(json::parse(R"([{"type": 2, "id": 40, "x": 7, "y": 1}])")); }, true},
        {"world power from the page",
         [](auto& p) { p.applyUiCommands(json::parse(R"([{"type": 10, "value": 0}])")); }, false},
        {"the power mode", [](auto& p) { p.setPowerMode(0); }, true},
        {"the view", [](auto& p) { p.setView(json{{"x", 1}, {"y", 2}, {"zoom", 2}}); }, true},
        {"the labels", [](auto& p) { p.setLabels(json::parse(R"([{"id": "l", "text": "A", "x": 0, "y": 0}])")); }, true},
        {"the link order", [](auto& p) { p.setConnectionOrder(json::array()); }, true},
        {"the stages' inner patches", [](auto& p) { p.setMacros(json::array()); }, true},
        {"a Flisk assignment", [](auto& p) { p.setAutomation(4, 40, "transpose"); }, true},
        {"a placed patch", [](auto& p) { p.applyPatch(json{{"blocks", json::array()}}, false); }, true},
        {"the page's mark of changes not in the library", [](auto& p) { p.setUnsaved(true); }, true},
        {"the same mark again", [](auto& p) { p.setUnsaved(true); }, false},
        {"a save to the library", [](auto& p) { p.patchSaved("Song"); }, true},
        {"the stage shown", [](auto& p) { p.setStageView(0); }, false},
        {"a toggle the world flipped",
         [&](auto& p) {
             snapshot->toggleOn[0] = 1;
             p.syncToggles(*snapshot);
         },
         false},
        {"a restored state", [](auto& p) { test::restore(p, test::saved(p)); }, true},
    };
    for (const auto& c : cases) {
        const uint64_t before = processor->sessionEdits.load();
        c.make(*processor);
        EXPECT_EQ(processor->sessionEdits.load() != before, c.counts) << c.change;
    }
    EXPECT_EQ(test::blockOfKey(*processor, "g1")["params"]["logic"], true) << "the toggle is kept all the same";
}

// A full disk: the file keeps the session saved before, the log says why once for
// a run of failed saves (and again at quit), the page is told, and the next change
// that fits saves and clears it.
TEST_F(SessionTest, AFullDiskKeepsTheSavedSessionAndSaysWhy) {
    processor->applyUiCommands(addBlock(3, "kept"));
    ASSERT_TRUE(session->save(Occasion::quit));
    const auto before = settings->getFile().loadFileAsString();
    const auto path = settings->getFile().getFullPathName().toStdString();
    const std::string line = "instrument: session not saved after a change (The disk is full.); " + path +
                             " keeps the session saved before";

    LogCapture log;
    {
        test::ShortWrites full(4096, 0, ENOSPC);
        for (int i = 0; i < 3; ++i) {
            processor->applyUiCommands(addBlock(10 + i, "lost" + std::to_string(i)));
            settle();
            EXPECT_EQ(settings->getFile().loadFileAsString(), before);
        }
        EXPECT_EQ(log.lines(), std::vector<std::string>{line});
        EXPECT_EQ(processor->sessionNotSaved, "The disk is full.");
        EXPECT_FALSE(session->save(Occasion::quit));
        ASSERT_EQ(log.lines().size(), 2u);
        EXPECT_EQ(log.lines()[1], "instrument: session not saved at quit (The disk is full.); " + path +
                                      " keeps the session saved before");
    }
    EXPECT_TRUE(hasBlock("kept"));
    EXPECT_FALSE(hasBlock("lost0"));

    processor->applyUiCommands(addBlock(20, "later"));
    settle();
    EXPECT_TRUE(hasBlock("lost2"));
    EXPECT_TRUE(hasBlock("later"));
    EXPECT_EQ(processor->sessionNotSaved, "");
    EXPECT_EQ(log.lines().back(), "instrument: session saved again to " + path);
}

// The same on a real small disk: the settings on a 16 KiB tmpfs with one page left,
// and a session that has grown past it.
TEST_F(SessionTest, ASessionThatNoLongerFitsKeepsTheOneSavedBefore) {
    test::SmallDisk disk(test::testHome().getChildFile("session-small"), 16 * 1024);
    if (!disk.mounted()) GTEST_SKIP() << disk.whyNot();
    useFolder(disk.folder(), false);
    processor->applyUiCommands(addBlock(3, "kept"));
    ASSERT_TRUE(session->save(Occasion::quit));
    const auto before = settings->getFile().loadFileAsString();
    disk.fillLeaving(4096);

    LogCapture log;
    for (int i = 0; i < 60; ++i) processor->applyUiCommands(addBlock(100 + i, "grown" + std::to_string(i)));
    EXPECT_FALSE(session->save(Occasion::quit));
    EXPECT_EQ(settings->getFile().loadFileAsString(), before);
    EXPECT_TRUE(hasBlock("kept"));
    EXPECT_TRUE(log.has("instrument: session not saved at quit (The disk is full.); "));
    EXPECT_EQ(processor->sessionNotSaved, "The disk is full.");
    for (const auto& f : disk.folder().findChildFiles(juce::File::findFiles, false, "*"))
        EXPECT_FALSE(f.getFileName().startsWithChar('.')) << f.getFileName();
    session.reset();
    settings.reset();
}

} // namespace
} // namespace quillorn::plugin
