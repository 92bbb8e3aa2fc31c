#include "Trash.h"

#include "plugin/support/juce_test.h"

#include <gtest/gtest.h>

#include <unistd.h>

namespace quillorn::plugin {
namespace {

// Each test starts without a trash, as on a fresh account.
class Trash : public ::testing::Test {
protected:
    void SetUp() override {
        homeTrash().deleteRecursively();
        work = quillorn::test::testHome().getChildFile("work");
        work.deleteRecursively();
        ASSERT_TRUE(work.createDirectory());
    }

    juce::File make(const juce::String& name, const juce::String& text = "x") {
        auto f = work.getChildFile(name);
        EXPECT_TRUE(f.replaceWithText(text));
        return f;
    }

    juce::File work;
};

TEST_F(Trash, OnAFreshAccountTheTrashIsMadeAndTheFileMovedWithItsRecord) {
    const auto file = make("My patch #1.quillorn", "patch");
    ASSERT_TRUE(moveToTrash(file));
    EXPECT_FALSE(file.exists());

    const auto trash = quillorn::test::testHome().getChildFile(".local/share/Trash");
    EXPECT_EQ(homeTrash(), trash);
    const auto moved = trash.getChildFile("files/My patch #1.quillorn");
    EXPECT_EQ(moved.loadFileAsString(), "patch");

    juce::StringArray lines;
    trash.getChildFile("info/My patch #1.quillorn.trashinfo").readLines(lines);
    lines.removeEmptyStrings();
    ASSERT_EQ(lines.size(), 3);
    EXPECT_EQ(lines[0], "[Trash Info]");
    EXPECT_EQ(lines[1], "Path=" + work.getFullPathName() + "/My%20patch%20%231.quillorn");
    EXPECT_TRUE(lines[2].startsWith("DeletionDate=" + juce::Time::getCurrentTime().formatted("%Y-%m-%dT")));
    EXPECT_EQ(lines[2].length(), juce::String("DeletionDate=2024-01-31T12:34:56").length());
}

TEST_F(Trash, ASecondFileOfTheSameNameGetsANameOfItsOwn) {
    ASSERT_TRUE(moveToTrash(make("a.quillorn", "first")));
    ASSERT_TRUE(moveToTrash(make("a.quillorn", "second")));
    const auto files = homeTrash().getChildFile("files");
    EXPECT_EQ(files.getChildFile("a.quillorn").loadFileAsString(), "first");
    EXPECT_EQ(files.getChildFile("a.2.quillorn").loadFileAsString(), "second");
    EXPECT_TRUE(homeTrash().getChildFile("info/a.2.quillorn.trashinfo").existsAsFile());
}

TEST_F(Trash, NonAsciiNamesArePercentEncodedByteByByte) {
    ASSERT_TRUE(moveToTrash(make(juce::String::fromUTF8("caf\xc3\xa9.quillorn"))));
    const auto info = homeTrash().getChildFile(juce::String::fromUTF8("info/caf\xc3\xa9.quillorn.trashinfo"));
    EXPECT_TRUE(info.loadFileAsString().contains("/caf%C3%A9.quillorn\n"));
}

TEST_F(Trash, AMissingFileIsRefusedAndLeavesNoRecord) {
    EXPECT_FALSE(moveToTrash(work.getChildFile("missing.quillorn")));
    EXPECT_EQ(homeTrash().getChildFile("info").getNumberOfChildFiles(juce::File::findFiles), 0);
}

TEST_F(Trash, ALinkIsTrashedItselfNotWhatItPointsTo) {
    const auto target = make("target.txt", "keep me");
    const auto link = work.getChildFile("link.quillorn");
    ASSERT_EQ(symlink(target.getFullPathName().toRawUTF8(), link.getFullPathName().toRawUTF8()), 0);
    ASSERT_TRUE(moveToTrash(link));
    EXPECT_EQ(target.loadFileAsString(), "keep me");
    EXPECT_TRUE(homeTrash().getChildFile("files/link.quillorn").isSymbolicLink());
}

TEST_F(Trash, XdgDataHomeIsHonouredWhenAbsolute) {
    const auto elsewhere = work.getChildFile("data");
    setenv("XDG_DATA_HOME", elsewhere.getFullPathName().toRawUTF8(), 1);
    const bool moved = moveToTrash(make("b.quillorn"));
    setenv("XDG_DATA_HOME", "relative/path", 1);
    const auto relativeIgnored = homeTrash();
    unsetenv("XDG_DATA_HOME");
    EXPECT_TRUE(moved);
    EXPECT_TRUE(elsewhere.getChildFile("Trash/files/b.quillorn").existsAsFile());
    EXPECT_EQ(relativeIgnored, homeTrash());
}

} // namespace
} // namespace quillorn::plugin
