#include "CheckedFile.h"

#include "plugin/support/juce_test.h"
#include "plugin/support/small_disk.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <sys/time.h>

namespace quillorn::plugin::checkedfile {
namespace {

using test::ShortWrites;

class CheckedFile : public ::testing::Test {
protected:
    void SetUp() override {
        dir = test::testHome().getChildFile("checked");
        dir.deleteRecursively();
        ASSERT_TRUE(dir.createDirectory());
        target = dir.getChildFile("song.quillorn");
        ASSERT_TRUE(target.replaceWithText("the old version"));
    }

    std::string content() const { return target.loadFileAsString().toStdString(); }
    // Every file in the folder, hidden ones included.
    juce::StringArray names() const { return test::namesIn(dir); }

    juce::File dir, target;
};

TEST_F(CheckedFile, EveryByteGoesOutThroughWritesThatTakeOnlyAFew) {
    std::string bytes;
    for (int i = 0; i < 20000; ++i)
        bytes += static_cast<char>('a' + i % 26);
    ShortWrites shortWrites(7, -1, 0);
    EXPECT_EQ(replaceContent(target, bytes), "");
    EXPECT_EQ(content(), bytes);
    EXPECT_GE(ShortWrites::calls(), 20000 / 7);
    EXPECT_EQ(names(), juce::StringArray("song.quillorn"));
}

// A write that takes part of the data and then fails is what a filling disk does;
// the old version stays whole and the temporary file goes.
TEST_F(CheckedFile, AFailedWriteLeavesTheOldVersionAndNoTemporaryFile) {
    const std::string bytes(10000, 'n');
    const struct {
        size_t perCall;
        int64_t budget;
        int error;
        const char* reason;
    } cases[] = {
        {4096, 4096, ENOSPC, "The disk is full."},       // one page fits, the rest does not
        {10000, 9999, ENOSPC, "The disk is full."},      // all but the last byte
        {100, 0, EDQUOT, "The disk is full."},           // a quota
        {4096, 0, EIO, "The disk reported an error."},   // nothing at all
        {4096, 5000, EFBIG, "The file is too large for the disk."},
    };
    for (const auto& c : cases) {
        ShortWrites shortWrites(c.perCall, c.budget, c.error);
        EXPECT_EQ(replaceContent(target, bytes), c.reason) << c.budget;
        EXPECT_EQ(content(), "the old version") << c.budget;
        EXPECT_EQ(names(), juce::StringArray("song.quillorn")) << c.budget;
    }
}

TEST_F(CheckedFile, ANewFileIsMadeAndAMissingFolderIsAReason) {
    const auto fresh = dir.getChildFile("new.quillorn");
    EXPECT_EQ(replaceContent(fresh, "{}"), "");
    EXPECT_EQ(fresh.loadFileAsString(), "{}");
    EXPECT_EQ(replaceContent(dir.getChildFile("no/such/x.quillorn"), "{}"), "The folder does not exist.");
}

// A format writer goes back to finish its header: the stream keeps the bytes in
// order across setPosition, through its buffer and past it.
TEST_F(CheckedFile, AStreamCanGoBackToRewriteItsStart) {
    const auto file = dir.getChildFile("take.wav");
    Stream out(file);
    ASSERT_TRUE(out.openedOk());
    const std::string head(8, 'h'), body(200000, 'b');
    ASSERT_TRUE(out.write(head.data(), head.size()));
    ASSERT_TRUE(out.write(body.data(), body.size()));
    EXPECT_EQ(out.getPosition(), 200008);
    ASSERT_TRUE(out.setPosition(0));
    ASSERT_TRUE(out.write("HEAD", 4));
    EXPECT_TRUE(out.finish());
    juce::MemoryBlock data;
    ASSERT_TRUE(file.loadFileAsData(data));
    EXPECT_EQ(data.toString().toStdString(), "HEADhhhh" + body);
    // A file that exists is not overwritten by a new stream.
    Stream again(file);
    EXPECT_FALSE(again.openedOk());
    EXPECT_FALSE(again.failure().isEmpty());
}

TEST_F(CheckedFile, AStreamRemembersTheFirstFailure) {
    Stream out(dir.getChildFile("x.bin"));
    {
        ShortWrites shortWrites(10, 10, ENOSPC);
        const std::string bytes(100000, 'x');
        EXPECT_FALSE(out.write(bytes.data(), bytes.size()));
    }
    EXPECT_FALSE(out.write("more", 4));
    EXPECT_FALSE(out.finish());
    EXPECT_EQ(out.failure(), "The disk is full.");
}

TEST(CheckedFileNames, TemporaryNamesAreRecognisedExactly) {
    const struct {
        const char* name;
        bool temporary;
    } cases[] = {
        {".song.quillorn.1a2b3c.tmp", true},
        {".My patch #1.quillorn.ffffffffffffffff.tmp", true},
        {".a.quillorn.0.tmp", true},
        {"song.quillorn.1a2b.tmp", false},            // not hidden
        {".song.quillorn.1A2B.tmp", false},           // upper-case hex is not ours
        {".song.quillorn.xyz.tmp", false},
        {".song.quillorn.11111111111111111.tmp", false}, // 17 digits
        {".song.json.1a2b.tmp", false},               // another extension
        {"..quillorn.1a2b.tmp", false},               // no name
        {".song.quillorn.1a2b.tmpx", false},
        {".song.quillorn", false},
    };
    for (const auto& c : cases)
        EXPECT_EQ(isTemporaryName(c.name, "quillorn"), c.temporary) << c.name;
}

TEST_F(CheckedFile, OnlyStaleTemporariesOfTheExtensionAreRemoved) {
    const auto old = juce::Time::getCurrentTime() - juce::RelativeTime::hours(1);
    auto make = [&](const char* name, bool stale) {
        const auto f = dir.getChildFile(name);
        EXPECT_TRUE(f.replaceWithText("x"));
        if (stale) EXPECT_TRUE(f.setLastModificationTime(old));
        return f;
    };
    const auto stale = make(".song.quillorn.abc.tmp", true);
    const auto fresh = make(".song.quillorn.def.tmp", false);  // a save may be writing it now
    const auto otherKind = make(".song.json.abc.tmp", true);
    const auto userFile = make("notes.tmp", true);
    const auto link = dir.getChildFile(".link.quillorn.abc.tmp");
    ASSERT_TRUE(userFile.createSymbolicLink(link, true));
    const timeval times[2] = {{static_cast<time_t>(old.toMilliseconds() / 1000), 0},
                              {static_cast<time_t>(old.toMilliseconds() / 1000), 0}};
    ASSERT_EQ(::lutimes(link.getFullPathName().toRawUTF8(), times), 0); // the link's own time

    EXPECT_EQ(removeStaleTemporaries(dir, "quillorn", juce::RelativeTime::minutes(10)), 1);
    EXPECT_FALSE(stale.exists());
    for (const auto& f : {fresh, otherKind, userFile, target})
        EXPECT_TRUE(f.existsAsFile()) << f.getFileName();
    EXPECT_TRUE(link.isSymbolicLink());
}

} // namespace
} // namespace quillorn::plugin::checkedfile
