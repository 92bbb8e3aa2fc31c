#include "CheckedFile.h"

#include "plugin/support/juce_test.h"
#include "plugin/support/small_disk.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <sys/stat.h>
#include <sys/time.h>
#include <unistd.h>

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

// The writer's temporaries have one form: a dot, the target's name, a dot, sixteen
// lower-case hexadecimal digits and ".tmp". Nothing else is taken for one.
TEST(CheckedFileNames, TemporaryNamesAreRecognisedExactly) {
    const struct {
        const char* name;
        bool temporary;
    } cases[] = {
        {".song.quillorn.00000000001a2b3c.tmp", true},
        {".My patch #1.quillorn.ffffffffffffffff.tmp", true},
        {".a.quillorn.0123456789abcdef.tmp", true},
        {".song.quillorn.1a2b3c.tmp", false},                // fewer digits: not a name the writer makes
        {".song.quillorn.beef.tmp", false},
        {".song.quillorn.0.tmp", false},
        {"song.quillorn.00000000001a2b3c.tmp", false},       // not hidden
        {".song.quillorn.00000000001A2B3C.tmp", false},      // upper-case hex is not ours
        {".song.quillorn.000000000000xyz0.tmp", false},
        {".song.quillorn.11111111111111111.tmp", false},     // 17 digits
        {".song.json.00000000001a2b3c.tmp", false},          // another extension
        {"..quillorn.00000000001a2b3c.tmp", false},          // no name
        {".song.quillorn.00000000001a2b3c.tmpx", false},
        {".song.quillorn", false},
    };
    for (const auto& c : cases)
        EXPECT_EQ(isTemporaryName(c.name, "quillorn"), c.temporary) << c.name;
    EXPECT_TRUE(isTemporaryOf(".Quillorn.settings.0123456789abcdef.tmp", "Quillorn.settings"));
    EXPECT_FALSE(isTemporaryOf(".Quillorn.settings.beef.tmp", "Quillorn.settings"));
    EXPECT_FALSE(isTemporaryOf(".Other.settings.0123456789abcdef.tmp", "Quillorn.settings"));
    EXPECT_FALSE(isTemporaryOf(".x.Quillorn.settings.0123456789abcdef.tmp", "Quillorn.settings"));
}

// What a folder held when the writer's first write came (the write then fails).
juce::File watchedFolder;
juce::StringArray seenThere;
ssize_t lookAndFail(int, const void*, size_t) {
    seenThere = test::namesIn(watchedFolder);
    errno = EIO;
    return -1;
}

// The names a save makes are the names the clean-up takes, whatever the random
// number (one with leading zeros included).
TEST_F(CheckedFile, TheWritersTemporaryHasTheFormTheCleanUpTakes) {
    watchedFolder = dir;
    const auto previous = useWriteCall(lookAndFail);
    for (int i = 0; i < 64; ++i) {
        EXPECT_EQ(replaceContent(target, "x"), "The disk reported an error.");
        seenThere.removeString("song.quillorn");
        ASSERT_EQ(seenThere.size(), 1);
        EXPECT_TRUE(isTemporaryName(seenThere[0], "quillorn")) << seenThere[0];
        EXPECT_TRUE(isTemporaryOf(seenThere[0], "song.quillorn")) << seenThere[0];
    }
    useWriteCall(previous);
    EXPECT_EQ(names(), juce::StringArray("song.quillorn"));
}

TEST_F(CheckedFile, OnlyStaleTemporariesOfTheExtensionAreRemoved) {
    const auto old = juce::Time::getCurrentTime() - juce::RelativeTime::hours(1);
    auto make = [&](const char* name, bool stale) {
        const auto f = dir.getChildFile(name);
        EXPECT_TRUE(f.replaceWithText("x"));
        if (stale) EXPECT_TRUE(f.setLastModificationTime(old));
        return f;
    };
    const auto stale = make(".song.quillorn.0000000000000abc.tmp", true);
    const auto fresh = make(".song.quillorn.0000000000000def.tmp", false); // a save may be writing it now
    const auto otherKind = make(".song.json.0000000000000abc.tmp", true);
    const auto userFile = make("notes.tmp", true);
    const auto lookAlike = make(".song.quillorn.beef.tmp", true);         // not a name the writer makes
    const auto link = dir.getChildFile(".link.quillorn.0000000000000abc.tmp");
    ASSERT_TRUE(userFile.createSymbolicLink(link, true));
    const timeval times[2] = {{static_cast<time_t>(old.toMilliseconds() / 1000), 0},
                              {static_cast<time_t>(old.toMilliseconds() / 1000), 0}};
    ASSERT_EQ(::lutimes(link.getFullPathName().toRawUTF8(), times), 0); // the link's own time

    EXPECT_EQ(removeStaleTemporaries(dir, "quillorn", juce::RelativeTime::minutes(10)), 1);
    EXPECT_FALSE(stale.exists());
    for (const auto& f : {fresh, otherKind, userFile, lookAlike, target})
        EXPECT_TRUE(f.existsAsFile()) << f.getFileName();
    EXPECT_TRUE(link.isSymbolicLink());
}

// ---- Symbolic links ---------------------------------------------------------------

class CheckedFileLinks : public CheckedFile {
protected:
    void SetUp() override {
        CheckedFile::SetUp();
        dotfiles = dir.getChildFile("dotfiles");
        ASSERT_TRUE(dotfiles.createDirectory());
        kept = dotfiles.getChildFile("song.kept");
        ASSERT_TRUE(kept.replaceWithText("the old version"));
        ASSERT_TRUE(target.deleteFile());
        ASSERT_EQ(::symlink("dotfiles/song.kept", target.getFullPathName().toRawUTF8()), 0); // relative
    }

    juce::File dotfiles, kept;
};

// A link stays a link: the file it leads to takes the new content, through a
// temporary beside that file, and nothing is left in either folder.
TEST_F(CheckedFileLinks, AWriteGoesThroughALinkToItsTarget) {
    EXPECT_EQ(linkTarget(target), kept);
    EXPECT_EQ(replaceContent(target, "the new version"), "");
    EXPECT_TRUE(target.isSymbolicLink());
    EXPECT_EQ(target.getLinkedTarget(), kept);
    EXPECT_EQ(kept.loadFileAsString(), "the new version");
    EXPECT_EQ(names(), juce::StringArray("dotfiles", "song.quillorn"));
    EXPECT_EQ(test::namesIn(dotfiles), juce::StringArray("song.kept"));
}

// Whole or not at all through the link too: a failed write leaves the link, the
// old content and no temporary, and the temporary was made beside the target.
TEST_F(CheckedFileLinks, AFailedWriteThroughALinkLeavesEverythingAsItWas) {
    watchedFolder = dotfiles;
    const auto previous = useWriteCall(lookAndFail);
    EXPECT_EQ(replaceContent(target, std::string(10000, 'n')), "The disk reported an error.");
    useWriteCall(previous);
    ASSERT_EQ(seenThere.size(), 2);
    seenThere.removeString("song.kept");
    EXPECT_TRUE(isTemporaryOf(seenThere[0], "song.kept")) << seenThere[0];
    EXPECT_TRUE(target.isSymbolicLink());
    EXPECT_EQ(kept.loadFileAsString(), "the old version");
    EXPECT_EQ(names(), juce::StringArray("dotfiles", "song.quillorn"));
    EXPECT_EQ(test::namesIn(dotfiles), juce::StringArray("song.kept"));
}

// Chains of links (absolute, relative, through a linked folder and "..") end at
// one file; a link to nothing makes its target; a loop is a reason, not a write.
TEST_F(CheckedFileLinks, ChainsDanglingLinksAndLoops) {
    const auto linkedFolder = dir.getChildFile("linked");
    ASSERT_TRUE(dotfiles.createSymbolicLink(linkedFolder, true));
    const auto chain = dir.getChildFile("chain.quillorn");
    // chain -> linked/../song.quillorn -> dotfiles/song.kept; "linked/.." is the
    // folder the linked folder lies in, which is dir.
    ASSERT_EQ(::symlink("linked/../song.quillorn", chain.getFullPathName().toRawUTF8()), 0);
    EXPECT_EQ(linkTarget(chain), kept);
    EXPECT_EQ(replaceContent(chain, "through two links"), "");
    EXPECT_EQ(kept.loadFileAsString(), "through two links");
    EXPECT_TRUE(chain.isSymbolicLink());
    EXPECT_TRUE(target.isSymbolicLink());

    const auto dangling = dir.getChildFile("dangling.quillorn");
    const auto made = dotfiles.getChildFile("made.quillorn");
    ASSERT_TRUE(made.createSymbolicLink(dangling, true));
    EXPECT_EQ(replaceContent(dangling, "new"), "");
    EXPECT_TRUE(dangling.isSymbolicLink());
    EXPECT_EQ(made.loadFileAsString(), "new");

    const auto a = dir.getChildFile("a.quillorn"), b = dir.getChildFile("b.quillorn");
    ASSERT_EQ(::symlink("b.quillorn", a.getFullPathName().toRawUTF8()), 0);
    ASSERT_EQ(::symlink("a.quillorn", b.getFullPathName().toRawUTF8()), 0);
    juce::String why;
    EXPECT_EQ(linkTarget(a, &why), juce::File());
    EXPECT_TRUE(why.contains("symbolic links")) << why;
    EXPECT_EQ(replaceContent(a, "never"), why);
    EXPECT_TRUE(a.isSymbolicLink());
    EXPECT_TRUE(b.isSymbolicLink());
    for (const auto& name : test::namesIn(dir))
        EXPECT_FALSE(name.endsWith(".tmp")) << name;
}

// A new version keeps the permissions of the one it replaces.
TEST_F(CheckedFileLinks, TheTargetKeepsItsPermissions) {
    ASSERT_EQ(::chmod(kept.getFullPathName().toRawUTF8(), 0600), 0);
    EXPECT_EQ(replaceContent(target, "private"), "");
    struct stat st {};
    ASSERT_EQ(::stat(kept.getFullPathName().toRawUTF8(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0600u);
}

} // namespace
} // namespace quillorn::plugin::checkedfile
