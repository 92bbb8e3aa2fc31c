/*
 * Checks moveToTrash against the freedesktop trash layout. A file on the home file system is
 * renamed into the home trash's files folder, beside an info record holding its percent-encoded
 * absolute path and deletion time. A file on another mounted file system goes instead to a trash
 * at that file system's top, with a relative path in its record. The Trash fixture removes the
 * home trash and makes a fresh work folder before each test; TrashOnAnotherDisk adds a small tmpfs
 * holding a song file and skips when it cannot be mounted.
 */
#include "Trash.h"

#include "plugin/support/juce_test.h"
#include "plugin/support/small_disk.h"

#include <gtest/gtest.h>

#include <functional>
#include <memory>

#include <sys/stat.h>
#include <unistd.h>

namespace quillorn::plugin {
namespace {

// Each test starts without a trash, as on a fresh account.
class Trash : public ::testing::Test {
protected:
    void SetUp() override {
        // Removing the trash first lets each test see moveToTrash create it.
        homeTrash().deleteRecursively();
        work = quillorn::test::testHome().getChildFile("work");
        work.deleteRecursively();
        ASSERT_TRUE(work.createDirectory());
    }

    // A failed write is a non-fatal expectation, so the test goes on and reports it.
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
    // Dropping blank lines removes any trailing empty line, so exactly three lines are counted.
    lines.removeEmptyStrings();
    ASSERT_EQ(lines.size(), 3);
    EXPECT_EQ(lines[0], "[Trash Info]");
    // A space becomes %20 and # becomes %23 while slashes stay, so the record decodes back to the
    // original absolute path.
    EXPECT_EQ(lines[1], "Path=" + work.getFullPathName() + "/My%20patch%20%231.quillorn");
    EXPECT_TRUE(lines[2].startsWith("DeletionDate=" + juce::Time::getCurrentTime().formatted("%Y-%m-%dT")));
    // Only the length is compared with a sample stamp, fixing the form YYYY-MM-DDTHH:MM:SS without
    // depending on the exact second.
    EXPECT_EQ(lines[2].length(), juce::String("DeletionDate=2024-01-31T12:34:56").length());
}

TEST_F(Trash, ASecondFileOfTheSameNameGetsANameOfItsOwn) {
    ASSERT_TRUE(moveToTrash(make("a.quillorn", "first")));
    ASSERT_TRUE(moveToTrash(make("a.quillorn", "second")));
    const auto files = homeTrash().getChildFile("files");
    EXPECT_EQ(files.getChildFile("a.quillorn").loadFileAsString(), "first");
    // The clash gets .2 inserted before the extension, and its record takes the same new name.
    EXPECT_EQ(files.getChildFile("a.2.quillorn").loadFileAsString(), "second");
    EXPECT_TRUE(homeTrash().getChildFile("info/a.2.quillorn.trashinfo").existsAsFile());
}

TEST_F(Trash, NonAsciiNamesArePercentEncodedByteByByte) {
    ASSERT_TRUE(moveToTrash(make(juce::String::fromUTF8("caf\xc3\xa9.quillorn"))));
    const auto info = homeTrash().getChildFile(juce::String::fromUTF8("info/caf\xc3\xa9.quillorn.trashinfo"));
    // Each byte is encoded with upper-case hex digits, and the trailing newline shows the path
    // ends the line.
    EXPECT_TRUE(info.loadFileAsString().contains("/caf%C3%A9.quillorn\n"));
}

TEST_F(Trash, AMissingFileIsRefusedAndLeavesNoRecord) {
    EXPECT_FALSE(moveToTrash(work.getChildFile("missing.quillorn")));
    // A refused call must leave no orphan record in info.
    EXPECT_EQ(homeTrash().getChildFile("info").getNumberOfChildFiles(juce::File::findFiles), 0);
}

TEST_F(Trash, ALinkIsTrashedItselfNotWhatItPointsTo) {
    const auto target = make("target.txt", "keep me");
    const auto link = work.getChildFile("link.quillorn");
    ASSERT_EQ(symlink(target.getFullPathName().toRawUTF8(), link.getFullPathName().toRawUTF8()), 0);
    ASSERT_TRUE(moveToTrash(link));
    EXPECT_EQ(target.loadFileAsString(), "keep me");
    // The link itself lands in files, still a link, while the target's text is untouched.
    EXPECT_TRUE(homeTrash().getChildFile("files/link.quillorn").isSymbolicLink());
}

TEST_F(Trash, XdgDataHomeIsHonouredWhenAbsolute) {
    const auto elsewhere = work.getChildFile("data");
    setenv("XDG_DATA_HOME", elsewhere.getFullPathName().toRawUTF8(), 1);
    const bool moved = moveToTrash(make("b.quillorn"));
    // A relative value is ignored, so homeTrash() falls back to the default under home; it is read
    // before unsetenv so that it can be compared with the unset case.
    setenv("XDG_DATA_HOME", "relative/path", 1);
    const auto relativeIgnored = homeTrash();
    unsetenv("XDG_DATA_HOME");
    EXPECT_TRUE(moved);
    EXPECT_TRUE(elsewhere.getChildFile("Trash/files/b.quillorn").existsAsFile());
    EXPECT_EQ(relativeIgnored, homeTrash());
}

// ---------------------------------------------------------------------------
// Another file system (a music folder on a second disk, here a small tmpfs): a
// rename into the home trash fails there, so the file goes to the trash at the
// top of its own file system, with the path in its record relative to that top.

class TrashOnAnotherDisk : public Trash {
protected:
    void SetUp() override {
        Trash::SetUp();
        // 1 << 20 bytes gives a one-mebibyte tmpfs mounted inside the work folder.
        disk = std::make_unique<test::SmallDisk>(work.getChildFile("disk"), 1 << 20);
        if (!disk->mounted()) GTEST_SKIP() << disk->whyNot();
        top = disk->folder();
        // The file sits two folders below the top, so the record's relative path has depth to
        // check.
        file = top.getChildFile("Quillorn/Patches/My song.quillorn");
        ASSERT_TRUE(file.getParentDirectory().createDirectory());
        ASSERT_TRUE(file.replaceWithText("song"));
    }

    static juce::String uid() { return juce::String(static_cast<int>(::getuid())); }

    void expectTrashedInto(const juce::File& trash) {
        EXPECT_FALSE(file.exists());
        EXPECT_EQ(trash.getChildFile("files/My song.quillorn").loadFileAsString(), "song");
        juce::StringArray lines;
        trash.getChildFile("info/My song.quillorn.trashinfo").readLines(lines);
        ASSERT_GE(lines.size(), 3);
        EXPECT_EQ(lines[0], "[Trash Info]");
        EXPECT_EQ(lines[1], "Path=Quillorn/Patches/My%20song.quillorn");
        EXPECT_TRUE(lines[2].startsWith("DeletionDate="));
        // No copy of the file may land in the home trash.
        EXPECT_FALSE(homeTrash().getChildFile("files/My song.quillorn").exists());
    }

    std::unique_ptr<test::SmallDisk> disk;
    juce::File top, file;
};

TEST_F(TrashOnAnotherDisk, TheFileGoesToTheDisksOwnTrashMadeForThisUser) {
    ASSERT_TRUE(moveToTrash(file));
    const auto trash = top.getChildFile(".Trash-" + uid());
    expectTrashedInto(trash);
    struct stat st {};
    ASSERT_EQ(::lstat(trash.getFullPathName().toRawUTF8(), &st), 0);
    // The per-user trash must be private, mode 0700 and owned by this user; lstat checks the
    // folder itself, not a link's target.
    EXPECT_EQ(st.st_mode & 0777, 0700u);
    EXPECT_EQ(st.st_uid, ::getuid());
}

// $topdir/.Trash, made by an administrator for everyone, is used (through a folder
// of this user's) only when it is a real folder with the sticky bit.
TEST_F(TrashOnAnotherDisk, TheSharedTrashIsUsedOnlyWhenItIsSafe) {
    const auto shared = top.getChildFile(".Trash");
    const auto elsewhere = top.getChildFile("elsewhere");
    const struct {
        const char* what;
        std::function<void()> make;
        juce::File expected;
    } cases[] = {
        {"a sticky folder", [&] { ASSERT_EQ(::mkdir(shared.getFullPathName().toRawUTF8(), 01777), 0);
                                  ASSERT_EQ(::chmod(shared.getFullPathName().toRawUTF8(), 01777), 0); },
         shared.getChildFile(uid())},
        {"a folder without the sticky bit", [&] { ASSERT_EQ(::mkdir(shared.getFullPathName().toRawUTF8(), 0777), 0); },
         top.getChildFile(".Trash-" + uid())},
        {"a link to a sticky folder", [&] {
             ASSERT_EQ(::mkdir(elsewhere.getFullPathName().toRawUTF8(), 01777), 0);
             ASSERT_EQ(::chmod(elsewhere.getFullPathName().toRawUTF8(), 01777), 0);
             ASSERT_EQ(::symlink(elsewhere.getFullPathName().toRawUTF8(), shared.getFullPathName().toRawUTF8()), 0); },
         top.getChildFile(".Trash-" + uid())},
        {"a file", [&] { ASSERT_TRUE(shared.replaceWithText("not a folder")); }, top.getChildFile(".Trash-" + uid())},
    };
    // Each pass builds one shape of .Trash, trashes a fresh copy of the song and expects either
    // the shared folder's per-user subfolder or the disk's .Trash-uid; afterwards all three
    // candidates are removed so the next case starts bare.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        c.make();
        ASSERT_TRUE(file.replaceWithText("song"));
        ASSERT_TRUE(moveToTrash(file));
        expectTrashedInto(c.expected);
        // Nothing reaches the linked-to folder, so a .Trash that is a link is never followed.
        EXPECT_EQ(elsewhere.getNumberOfChildFiles(juce::File::findFilesAndDirectories), 0);
        for (const auto& f : {shared, elsewhere, top.getChildFile(".Trash-" + uid())}) {
            // Links and plain files are removed with deleteFile so that a link's target is not
            // emptied; folders are removed recursively.
            if (f.isSymbolicLink() || f.existsAsFile()) f.deleteFile();
            else f.deleteRecursively();
        }
    }
}

// A trash folder of this user's that is a link (it could lead anywhere) or not a
// folder at all is not used: the file stays where it was.
TEST_F(TrashOnAnotherDisk, AnUnsafeTrashFolderIsRefusedAndTheFileStays) {
    const auto own = top.getChildFile(".Trash-" + uid());
    const auto elsewhere = work.getChildFile("elsewhere");
    ASSERT_TRUE(elsewhere.createDirectory());
    // The user's own trash is a link to a folder on the home disk; moveToTrash must refuse it,
    // keep the file and put nothing into that folder.
    ASSERT_EQ(::symlink(elsewhere.getFullPathName().toRawUTF8(), own.getFullPathName().toRawUTF8()), 0);
    EXPECT_FALSE(moveToTrash(file));
    EXPECT_EQ(file.loadFileAsString(), "song");
    EXPECT_EQ(elsewhere.getNumberOfChildFiles(juce::File::findFilesAndDirectories), 0);

    ASSERT_TRUE(own.deleteFile());
    // The same name as a plain file is refused too, and the song stays put.
    ASSERT_TRUE(own.replaceWithText("a file"));
    EXPECT_FALSE(moveToTrash(file));
    EXPECT_EQ(file.loadFileAsString(), "song");
}

} // namespace
} // namespace quillorn::plugin
