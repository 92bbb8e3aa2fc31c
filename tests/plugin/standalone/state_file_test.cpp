// The standalone's "Save current state..." and "Load a saved state...": the state
// round trip, a full disk that keeps the previous file, and files that are no
// saved state (a FIFO is refused at once instead of waiting for a writer).
#include "StateFile.h"

#include "plugin/support/juce_test.h"
#include "plugin/support/processor_harness.h"
#include "plugin/support/small_disk.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <sys/stat.h>

namespace quillorn::plugin::statefile {
namespace {

using json = nlohmann::json;

// Each test starts from an emptied folder and a processor whose state differs from a fresh one's.
class StateFileTest : public ::testing::Test {
protected:
    void SetUp() override {
        dir = test::testHome().getChildFile("state-files");
        // Deleting first removes leftovers of earlier tests, such as the FIFO, which would make
        // mkfifo fail or change the file counts.
        dir.deleteRecursively();
        ASSERT_TRUE(dir.createDirectory());
        processor = test::makeProcessor();
        processor->applyUiCommands(json::parse(R"([{"type": 0, "id": 3, "blockType": 8, "key": "t"}])"));
    }

    juce::File dir;
    std::unique_ptr<QuillornProcessor> processor;
};

TEST_F(StateFileTest, ASavedStateLoadsIntoAnotherProcessor) {
    const auto file = dir.getChildFile("mine.state");
    EXPECT_EQ(save(*processor, file), "");
    auto other = test::makeProcessor();
    EXPECT_EQ(load(*other, file), "");
    // Equal saved text means the round trip kept everything the state holds.
    EXPECT_EQ(test::savedText(*other), test::savedText(*processor));
}

TEST_F(StateFileTest, AFailedSaveKeepsThePreviousFile) {
    const auto file = dir.getChildFile("mine.state");
    ASSERT_TRUE(file.replaceWithText("the previous state"));
    {
        // Writes made inside this scope fail with ENOSPC, which save must report as a full disk.
        test::ShortWrites full(64, 64, ENOSPC);
        EXPECT_EQ(save(*processor, file), "The disk is full.");
    }
    EXPECT_EQ(file.loadFileAsString(), "the previous state");
    // The first count skips hidden files and the second counts them, so both being 1 shows that no
    // hidden temporary file is left beside the target.
    EXPECT_EQ(dir.getNumberOfChildFiles(juce::File::findFiles | juce::File::ignoreHiddenFiles, "*"), 1);
    EXPECT_EQ(dir.getNumberOfChildFiles(juce::File::findFiles, "*"), 1) << "no temporary file is left";
}

TEST_F(StateFileTest, WhatIsNoSavedStateLeavesTheStateAsItWas) {
    const auto before = test::savedText(*processor);
    const auto fifo = dir.getChildFile("fifo.state");
    // Opening a FIFO for reading would block until a writer came, so this case checks that load
    // refuses it at once.
    ASSERT_EQ(::mkfifo(fifo.getFullPathName().toRawUTF8(), 0644), 0);
    const auto text = dir.getChildFile("notes.txt");
    ASSERT_TRUE(text.replaceWithText("not JSON"));
    const auto array = dir.getChildFile("array.json");
    ASSERT_TRUE(array.replaceWithText("[1, 2]"));
    const struct {
        juce::File file;
        const char* reason;
    } cases[] = {
        {fifo, "It is not a file Quillorn can read."},
        {dir, "It is not a file Quillorn can read."},
        {dir.getChildFile("missing.state"), "It is not a file Quillorn can read."},
        {text, "It is not a saved Quillorn state."},
        {array, "It is not a saved Quillorn state."},
    };
    // Each refusal must leave the saved text unchanged, so a failed load changes nothing in the
    // processor.
    for (const auto& c : cases) {
        EXPECT_EQ(load(*processor, c.file), c.reason) << c.file.getFileName();
        EXPECT_EQ(test::savedText(*processor), before) << c.file.getFileName();
    }
}

} // namespace
} // namespace quillorn::plugin::statefile
