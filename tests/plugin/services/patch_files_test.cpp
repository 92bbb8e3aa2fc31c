/*
 * Tests the patch library helpers. safeName turns a title into a file name, and saveTo and save
 * write a patch as sorted two-space JSON with CRLF line ends. list, inLibrary, readRegularFile and
 * remove work on the Patches folder under the music folder, and merge and wellFormed combine and
 * clean patch documents. The PatchFolder fixture clears the library root and the home trash before
 * each test and makes an outside folder for files and links beyond the library. OddFiles adds a
 * FIFO, a socket and links, and runs each call under a watchdog, so an open that waits fails the
 * test instead of hanging it.
 */
#include "PatchFiles.h"

#include "Trash.h"
#include "plugin/support/juce_test.h"
#include "plugin/support/small_disk.h"

#include "quillorn/patch.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <fcntl.h>
#include <fstream>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <thread>
#include <unistd.h>

namespace quillorn::plugin::patchfiles {
namespace {

using json = nlohmann::json;
using namespace nlohmann::literals;

// ---------------------------------------------------------------------------
// Names

TEST(PatchFileNames, SafeNameKeepsOnlyWhatAFileNameMayHold) {
    // Each repetition is one four-byte UTF-8 character, so 64 of them are 256 bytes. The last case
    // expects 61 characters, 244 bytes, which fit with the 9 bytes of ".quillorn".
    const juce::String pianos = juce::String::repeatedString(juce::String::fromUTF8("\xf0\x9f\x8e\xb9"), 64);
    const struct {
        juce::String title;
        juce::String name;
    } cases[] = {
        {" ..My:Patch?", "MyPatch"},
        {"...", "Untitled"},
        {"", "Untitled"},
        {"<>:*?|", "Untitled"},
        {"a\"b|c", "abc"},
        {"../../.ssh/authorized_keys", "sshauthorized_keys"},
        {"..\\..\\evil", "evil"},
        {"\t x \n", "x"},
        {"a\x01" "b\x7f" "c\x1b", "abc"},
        {"line\nbreak", "linebreak"},
        {"  . hidden", "hidden"},
        {"name.with.dots", "name.with.dots"},
        {juce::String::repeatedString("a", 63) + " bbbbbb", juce::String::repeatedString("a", 63)},
        {juce::String::repeatedString("x", 70), juce::String::repeatedString("x", 64)},
        {juce::String::repeatedString(juce::String::fromUTF8("\xc3\xa9"), 70),
         juce::String::repeatedString(juce::String::fromUTF8("\xc3\xa9"), 64)},
        // 64 four-byte characters do not fit beside ".quillorn": whole characters go.
        {pianos, pianos.substring(0, 61)},
    };
    for (const auto& c : cases) {
        const auto name = safeName(c.title);
        EXPECT_EQ(name, c.name) << c.title;
        // The 9 added bytes are ".quillorn" with its dot; every name plus the extension must fit
        // kMaxFileNameBytes.
        EXPECT_LE(name.getNumBytesAsUTF8() + 9, size_t(kMaxFileNameBytes)) << c.title;
    }
}

// ---------------------------------------------------------------------------
// Files on disk

class PatchFolder : public ::testing::Test {
protected:
    void SetUp() override {
        root().deleteRecursively();
        homeTrash().deleteRecursively();
        dir = folder();
        ASSERT_TRUE(dir.isDirectory());
        outside = quillorn::test::testHome().getChildFile("elsewhere");
        outside.deleteRecursively();
        ASSERT_TRUE(outside.createDirectory());
    }

    // A modifiedMs of 0 keeps the time the write gave. Any other value sets the modification time,
    // which list sorts by and which decides whether a temporary is stale.
    static juce::File write(const juce::File& f, const juce::String& text, int64_t modifiedMs = 0) {
        EXPECT_TRUE(f.getParentDirectory().createDirectory());
        EXPECT_TRUE(f.replaceWithText(text));
        if (modifiedMs != 0)
            EXPECT_TRUE(f.setLastModificationTime(juce::Time(modifiedMs)));
        return f;
    }

    static void link(const juce::File& target, const juce::File& at) {
        ASSERT_EQ(symlink(target.getFullPathName().toRawUTF8(), at.getFullPathName().toRawUTF8()), 0);
    }

    static std::string bytesOf(const juce::File& f) {
        juce::MemoryBlock data;
        EXPECT_TRUE(f.loadFileAsData(data));
        return data.toString().toStdString();
    }

    juce::File dir, outside;
};

TEST_F(PatchFolder, TheLibraryIsPatchesInTheProgramsFolderInTheMusicFolder) {
    const auto music = quillorn::test::testHome().getChildFile("Music");
    EXPECT_EQ(root(), music.getChildFile("Quillorn"));
    EXPECT_EQ(folder(), music.getChildFile("Quillorn/Patches"));
    EXPECT_EQ(rootKind(), "music folder");
    // Once the root is deleted, folder() must make the whole path again and return a directory.
    root().deleteRecursively();
    EXPECT_TRUE(folder().isDirectory());
}

TEST_F(PatchFolder, SaveToWritesSortedTwoSpaceJsonWithCrlfAndNothingElse) {
    // meta is a string here and plugin is present. The expected bytes show meta replaced by an
    // object holding only the title, plugin left out, keys sorted, and no CRLF after the closing
    // brace.
    const auto patch = R"({"version": 2, "format": "quillorn.patch", "meta": "old",
                           "plugin": {"flisk": [0.5], "powerMode": 2},
                           "blocks": [{"type": "source.tone", "id": "a", "x": 1}]})"_json;
    // Given a .json path, saveTo writes the .quillorn file beside it and returns that file.
    const auto written = saveTo(dir.getChildFile("p.json"), "My title", patch);
    EXPECT_EQ(written, dir.getChildFile("p.quillorn"));
    EXPECT_FALSE(dir.getChildFile("p.json").exists());
    EXPECT_EQ(bytesOf(written),
              "{\r\n"
              "  \"blocks\": [\r\n"
              "    {\r\n"
              "      \"id\": \"a\",\r\n"
              "      \"type\": \"source.tone\",\r\n"
              "      \"x\": 1\r\n"
              "    }\r\n"
              "  ],\r\n"
              "  \"format\": \"quillorn.patch\",\r\n"
              "  \"meta\": {\r\n"
              "    \"title\": \"My title\"\r\n"
              "  },\r\n"
              "  \"version\": 2\r\n"
              "}");
}

TEST_F(PatchFolder, SaveToKeepsOtherMetaAndReplacesAnExistingFileLeavingNoTemporaryBehind) {
    const auto target = write(dir.getChildFile("Song.quillorn"), "old content");
    const auto written = saveTo(target, juce::String::fromUTF8("Caf\xc3\xa9 \xe2\x99\xaa"),
                                R"({"meta": {"author": "me", "title": "was"}, "blocks": []})"_json);
    ASSERT_EQ(written, target);
    const auto saved = json::parse(bytesOf(target));
    EXPECT_EQ(saved["meta"], R"({"author": "me", "title": "Caf\u00e9 \u266a"})"_json);
    EXPECT_EQ(dir.getNumberOfChildFiles(juce::File::findFiles), 1);
}

TEST_F(PatchFolder, SaveToRefusesWhatItCannotWrite) {
    // An array or null patch, a missing folder and the empty File are each refused with
    // juce::File(), and nothing is left in the folder.
    EXPECT_EQ(saveTo(dir.getChildFile("a.quillorn"), "t", json::array()), juce::File());
    EXPECT_EQ(saveTo(dir.getChildFile("a.quillorn"), "t", json()), juce::File());
    EXPECT_EQ(saveTo(dir.getChildFile("no/such/folder/a.quillorn"), "t", json::object()), juce::File());
    EXPECT_EQ(saveTo(juce::File(), "t", json::object()), juce::File());
    EXPECT_EQ(dir.getNumberOfChildFiles(juce::File::findFilesAndDirectories), 0);
}

TEST_F(PatchFolder, SaveToWritesInvalidUtf8AsReplacementCharacters) {
    json patch = json::object();
    // This string holds a byte that is not valid UTF-8; the saved file holds the three-byte UTF-8
    // replacement character in its place, so the output parses.
    patch["refs"]["r"]["name"] = std::string("caf\xe9.wav");
    const auto written = saveTo(dir.getChildFile("x.quillorn"), "x", patch);
    ASSERT_TRUE(written.existsAsFile());
    EXPECT_EQ(json::parse(bytesOf(written))["refs"]["r"]["name"], "caf\xef\xbf\xbd.wav");
}

// A patch document of `blocks` tone blocks: about 60 bytes each once written.
json patchOf(int blocks) {
    json patch = {{"format", "quillorn.patch"}, {"version", 2}, {"blocks", json::array()}};
    for (int i = 0; i < blocks; ++i)
        patch["blocks"].push_back({{"id", "t" + std::to_string(i)}, {"type", "source.tone"}, {"x", i}, {"y", 0}});
    return patch;
}

// The disk takes the first page of the new version and then is full: the save
// fails with its reason, and the old version is there, whole, alone.
TEST_F(PatchFolder, ASaveThatTheDiskCannotTakeKeepsTheOldVersion) {
    const auto target = dir.getChildFile("Song.quillorn");
    ASSERT_EQ(saveTo(target, "Song", patchOf(3)), target);
    const auto before = bytesOf(target);

    juce::String failure;
    {
        // Each write may take at most 4096 bytes and 4096 in all, and after that writes fail with
        // ENOSPC. A 200-block patch is about 12000 bytes, so the budget runs out partway, and
        // saveTo reports "The disk is full.".
        test::ShortWrites full(4096, 4096, ENOSPC);
        EXPECT_EQ(saveTo(target, "Song", patchOf(200), &failure), juce::File());
    }
    EXPECT_EQ(failure, "The disk is full.");
    EXPECT_EQ(bytesOf(target), before);
    EXPECT_EQ(test::namesIn(dir), juce::StringArray("Song.quillorn"));

    // Writes that take a few bytes at a time are no failure.
    {
        // A budget of -1 and an error of 0 put no limit on the total, so only the 5-byte writes
        // slow the save, and it must loop until every byte is out.
        test::ShortWrites slow(5, -1, 0);
        EXPECT_EQ(saveTo(target, "Song", patchOf(200), &failure), target);
    }
    EXPECT_EQ(json::parse(bytesOf(target))["blocks"].size(), 200u);
}

// The same on a real small disk: a 16 KiB tmpfs with one free page left.
TEST_F(PatchFolder, ASaveOnAFullDiskKeepsTheOldVersion) {
    // The test is skipped with SmallDisk's reason when the small disk cannot be mounted, instead
    // of failing.
    test::SmallDisk disk(dir.getChildFile("small"), 16 * 1024);
    if (!disk.mounted()) GTEST_SKIP() << disk.whyNot();
    const auto target = disk.folder().getChildFile("Song.quillorn");
    ASSERT_EQ(saveTo(target, "Song", patchOf(3)), target);
    const auto before = bytesOf(target);
    // With one 4096-byte page free, the 120-block patch, asserted to be over 4096 bytes, cannot
    // fit. Four blocks, about 240 bytes and the header, still can.
    disk.fillLeaving(4096);

    juce::String failure;
    const auto big = patchOf(120); // between 4 and 16 KiB
    ASSERT_GT(big.dump(2).size(), 4096u);
    EXPECT_EQ(saveTo(target, "Song", big, &failure), juce::File());
    EXPECT_EQ(failure, "The disk is full.");
    EXPECT_EQ(bytesOf(target), before);
    for (const auto& name : test::namesIn(disk.folder()))
        EXPECT_FALSE(name.startsWithChar('.')) << name;
    // A small enough version still fits.
    EXPECT_EQ(saveTo(target, "Song", patchOf(4), &failure), target);
}

TEST_F(PatchFolder, SavingAndListingRemoveWhatInterruptedSavesLeft) {
    // The stale temporary's modification time is set to 1700000000000 ms, long before the test
    // runs, while the recent one keeps the time of its write; list must delete only the stale one.
    const auto stale = write(dir.getChildFile(".Song.quillorn.0000000000001f2e.tmp"), "{\"cut", 1700000000000);
    const auto recent = write(dir.getChildFile(".Other.quillorn.000000000000009a.tmp"), "{");
    write(dir.getChildFile("Song.quillorn"), R"({"meta": {"title": "Song"}})");
    EXPECT_EQ(list(dir).size(), 1u);
    EXPECT_FALSE(stale.exists());
    EXPECT_TRUE(recent.exists()); // another program may be saving it right now

    const auto elsewhere = outside.getChildFile(".Away.quillorn.0000000000000077.tmp");
    write(elsewhere, "{", 1700000000000);
    // A save into a folder outside the library also clears that folder's stale temporaries, as the
    // removal of elsewhere shows.
    EXPECT_NE(saveTo(outside.getChildFile("Away.quillorn"), "Away", json::object()), juce::File());
    EXPECT_FALSE(elsewhere.exists());
}

// Things that are not regular files: a FIFO (opening one waits for a writer,
// for ever), a Unix socket, and links to them and to a device.
class OddFiles : public PatchFolder {
protected:
    void SetUp() override {
        PatchFolder::SetUp();
        fifo = dir.getChildFile("fifo.quillorn");
        // The FIFO has no writer, so a blocking open of it for reading would wait; withoutHanging
        // guards every call against that.
        ASSERT_EQ(::mkfifo(fifo.getFullPathName().toRawUTF8(), 0644), 0);
        socketFile = dir.getChildFile("socket.quillorn");
        // The socket is bound to a path, so a socket file appears in the folder. socketFd stays
        // open until TearDown closes it.
        socketFd = ::socket(AF_UNIX, SOCK_STREAM, 0);
        sockaddr_un address{};
        address.sun_family = AF_UNIX;
        std::strncpy(address.sun_path, socketFile.getFullPathName().toRawUTF8(), sizeof address.sun_path - 1);
        ASSERT_EQ(::bind(socketFd, reinterpret_cast<const sockaddr*>(&address), sizeof address), 0);
        link(fifo, dir.getChildFile("fifo link.quillorn"));
        // Reads of /dev/zero never reach an end, so the link gives a non-regular file that cannot
        // be read to its end.
        link(juce::File("/dev/zero"), dir.getChildFile("device.quillorn"));
        write(dir.getChildFile("real.quillorn"), R"({"meta": {"title": "Real"}})");
    }
    void TearDown() override {
        if (socketFd >= 0) ::close(socketFd);
    }

    // Runs `call`; should it hang on the FIFO, a writer is opened after 5 s so it
    // returns, and the test fails.
    template <typename Call>
    void withoutHanging(Call call) {
        std::atomic<bool> done{false}, rescued{false};
        std::thread watchdog([&] {
            for (int i = 0; i < 500 && !done; ++i) std::this_thread::sleep_for(std::chrono::milliseconds(10));
            if (done) return;
            rescued = true;
            // Opening the FIFO for writing lets a reader's blocked open return. O_NONBLOCK keeps
            // the watchdog from waiting: with no reader, the open fails and there is nothing to
            // close.
            const int fd = ::open(fifo.getFullPathName().toRawUTF8(), O_WRONLY | O_NONBLOCK);
            if (fd >= 0) ::close(fd);
        });
        call();
        done = true;
        watchdog.join();
        EXPECT_FALSE(rescued) << "it waited on the FIFO";
    }

    juce::File fifo, socketFile;
    int socketFd = -1;
};

TEST_F(OddFiles, TheLibraryListsAndReadsOnlyRegularFiles) {
    withoutHanging([&] {
        const auto items = list(dir);
        ASSERT_EQ(items.size(), 1u);
        // real.quillorn is the only regular file in the folder, so it is the only item, named by
        // its title.
        EXPECT_EQ(items[0]["name"], "Real");
    });
    // Each odd file, and the link to the FIFO, must fail both the library test and the read
    // without waiting on the FIFO.
    for (const char* name : {"fifo.quillorn", "fifo link.quillorn", "socket.quillorn", "device.quillorn"}) {
        withoutHanging([&] {
            EXPECT_FALSE(inLibrary(dir.getChildFile(name))) << name;
            EXPECT_FALSE(readRegularFile(dir.getChildFile(name)).has_value()) << name;
        });
    }
    EXPECT_TRUE(inLibrary(dir.getChildFile("real.quillorn")));
}

TEST_F(PatchFolder, ReadRegularFileReadsWhatFitsUnderTheCap) {
    const auto file = write(dir.getChildFile("a.quillorn"), "0123456789");
    EXPECT_EQ(readRegularFile(file), "0123456789");
    EXPECT_EQ(readRegularFile(file, 10), "0123456789");
    // A cap of 10 reads the 10-byte file. A cap of 9 is below its size, so no value is returned
    // rather than the first 9 bytes.
    EXPECT_FALSE(readRegularFile(file, 9).has_value());
    EXPECT_EQ(readRegularFile(write(dir.getChildFile("empty.quillorn"), "")), "");
    EXPECT_FALSE(readRegularFile(dir).has_value());
    EXPECT_FALSE(readRegularFile(dir.getChildFile("missing")).has_value());
    EXPECT_FALSE(readRegularFile(juce::File()).has_value());
}

TEST_F(PatchFolder, SaveNamesTheFileAfterTheSafeTitle) {
    // The title is stored unchanged in meta. The file name comes from safeName, which drops the
    // slash, colon and quotes and trims the leading dots, giving "Evil Patch".
    const auto written = save(dir, "../Evil: \"Patch\"", R"({"blocks": []})"_json);
    EXPECT_EQ(written, dir.getChildFile("Evil Patch.quillorn"));
    EXPECT_EQ(json::parse(bytesOf(written))["meta"]["title"], "../Evil: \"Patch\"");
}

TEST_F(PatchFolder, ListPutsTheNewestFirstAndNamesFilesByTitle) {
    const int64_t t = 1700000000000;
    write(dir.getChildFile("old.quillorn"), R"({"meta": {"title": "Oldest"}})", t);
    write(dir.getChildFile("new.quillorn"), R"({"meta": {"title": "Newest"}})", t + 2000);
    write(dir.getChildFile("mid.quillorn"), R"({"meta": {"title": "Middle"}})", t + 1000);
    // notes.txt and sub/deep.quillorn are newer than every patch but are not listed: the first has
    // another extension and the second is in a subfolder.
    write(dir.getChildFile("notes.txt"), "not a patch", t + 5000);
    write(dir.getChildFile("sub/deep.quillorn"), "{}", t + 5000);

    const auto items = list(dir);
    ASSERT_EQ(items.size(), 3u);
    EXPECT_EQ(items[0], json({{"name", "Newest"},
                              {"path", dir.getChildFile("new.quillorn").getFullPathName().toStdString()},
                              {"modified", t + 2000}}));
    EXPECT_EQ(items[1]["name"], "Middle");
    EXPECT_EQ(items[2]["name"], "Oldest");
    EXPECT_EQ(items[2]["modified"], t);
}

// A file whose name is not UTF-8 (made on a Latin-1 system, say) is listed with a
// path that names it again when the page sends it back.
TEST_F(PatchFolder, AListedPathNamesItsFileWhateverBytesTheNameHolds) {
    // The path is written as raw bytes with std::ofstream, so the name holds a single byte that is
    // not valid UTF-8.
    const std::string bytes = dir.getFullPathName().toStdString() + "/caf\xE9.quillorn";
    {
        std::ofstream out(bytes, std::ios::binary);
        out << R"({"meta": {"title": "Latin"}})";
    }
    const auto items = list(dir);
    ASSERT_EQ(items.size(), 1u);
    const std::string path = items[0]["path"];
    EXPECT_EQ(path, "file://" + dir.getFullPathName().toStdString() + "/caf%E9.quillorn");
    EXPECT_EQ(items[0]["name"], "Latin");
    EXPECT_EQ(outsideFile(path).getFullPathName().toStdString(), bytes);
    EXPECT_TRUE(inLibrary(juce::String(path)));
    EXPECT_EQ(readRegularFile(outsideFile(path)), R"({"meta": {"title": "Latin"}})");
    // A UTF-8 name is listed as it is.
    write(dir.getChildFile(juce::String::fromUTF8("caf\xC3\xA9.quillorn")), "{}");
    bool plain = false;
    for (const auto& item : list(dir))
        plain = plain || item["path"] == dir.getFullPathName().toStdString() + "/caf\xC3\xA9.quillorn";
    EXPECT_TRUE(plain);
}

TEST_F(PatchFolder, ListFallsBackToTheFileName) {
    // An empty or non-string title, a meta that is not an object, no meta, text that does not
    // parse, an array document and an empty file all make list use the file name without its
    // extension.
    const struct {
        const char* file;
        const char* text;
    } cases[] = {
        {"empty title.quillorn", R"({"meta": {"title": ""}})"},
        {"number title.quillorn", R"({"meta": {"title": 5}})"},
        {"meta text.quillorn", R"({"meta": "Title"})"},
        {"no meta.quillorn", R"({"blocks": []})"},
        {"not json.quillorn", "{\"meta\": {\"title\": \"Cut"},
        {"array.quillorn", "[1, 2]"},
        {"empty.quillorn", ""},
    };
    // Each file is 1 s older than the one before it, so list's newest-first order is the order of
    // the cases.
    int64_t t = 1700000000000;
    for (const auto& c : cases)
        write(dir.getChildFile(c.file), c.text, t -= 1000);
    const auto items = list(dir);
    ASSERT_EQ(items.size(), std::size(cases));
    for (size_t i = 0; i < std::size(cases); ++i)
        EXPECT_EQ(items[i]["name"], dir.getChildFile(cases[i].file).getFileNameWithoutExtension().toStdString())
            << cases[i].file;
}

TEST_F(PatchFolder, AHugePatchFileIsListedUnread) {
    const auto big = dir.getChildFile("big.quillorn");
    {
        juce::FileOutputStream out(big);
        ASSERT_TRUE(out.openedOk());
        out.writeText(R"({"meta": {"title": "Big"}})", false, false, nullptr);
        // 16 MiB of spaces after the title push the file past kMaxParsedBytes. list must not parse
        // it and names it "big" from its file name, while the small file is parsed for its title.
        const std::string spaces(1 << 20, ' ');
        for (int i = 0; i < 16; ++i)
            out.write(spaces.data(), spaces.size());
    }
    ASSERT_GT(big.getSize(), kMaxParsedBytes);
    write(dir.getChildFile("small.quillorn"), R"({"meta": {"title": "Small"}})" + juce::String::repeatedString(" ", 10));

    for (const auto& item : list(dir))
        EXPECT_EQ(item["name"], item["path"].get<std::string>().ends_with("big.quillorn") ? "big" : "Small");
}

TEST_F(PatchFolder, ListShowsLinksThatStayInsideAndHidesThoseThatLeave) {
    write(dir.getChildFile("real.quillorn"), R"({"meta": {"title": "Real"}})", 1700000000000);
    // escape.quillorn leads outside the library, so it is hidden although its content has a title.
    // alias.quillorn leads to real.quillorn inside and is listed, so both items are named "Real".
    link(write(outside.getChildFile("secret.txt"), R"({"meta": {"title": "Secret"}})"),
         dir.getChildFile("escape.quillorn"));
    link(dir.getChildFile("real.quillorn"), dir.getChildFile("alias.quillorn"));

    const auto items = list(dir);
    ASSERT_EQ(items.size(), 2u);
    for (const auto& item : items)
        EXPECT_EQ(item["name"], "Real");
}

TEST_F(PatchFolder, AMissingFolderListsNothing) {
    EXPECT_EQ(list(dir.getChildFile("missing")), json::array());
}

TEST_F(PatchFolder, OnlyPatchFilesInsideTheLibraryPassTheLibraryTest) {
    const auto inside = write(dir.getChildFile("a.quillorn"), "{}");
    const auto nested = write(dir.getChildFile("sub/b.QUILLORN"), "{}");
    const auto json = write(dir.getChildFile("c.json"), "{}");
    const auto away = write(outside.getChildFile("d.quillorn"), "{}");
    const auto escaping = dir.getChildFile("e.quillorn");
    link(away, escaping);
    const auto internalLink = dir.getChildFile("f.quillorn");
    link(inside, internalLink);
    const auto folderLink = dir.getChildFile("g");
    // g leads to the outside folder, so a path through it leaves the library and must fail,
    // although it is spelled under dir.
    link(outside, folderLink);

    const struct {
        juce::File file;
        bool passes;
    } cases[] = {
        {inside, true},
        {nested, true},
        {internalLink, true},
        {json, false},
        {away, false},
        {escaping, false},
        {folderLink.getChildFile("d.quillorn"), false},
        {juce::File(dir.getFullPathName() + "/../Patches/a.quillorn"), true},
        {juce::File(dir.getFullPathName() + "/sub/../../elsewhere/d.quillorn"), false},
        {dir.getChildFile("missing.quillorn"), false},
        {dir, false},
        {juce::File(), false},
    };
    // Each case is tried both as a File and as a path string. ".." parts are judged by where they
    // lead: dir/../Patches stays inside, and dir/sub/../.. leaves.
    for (const auto& c : cases) {
        EXPECT_EQ(inLibrary(c.file), c.passes) << c.file.getFullPathName();
        EXPECT_EQ(inLibrary(c.file.getFullPathName()), c.passes) << c.file.getFullPathName();
    }
    // Paths from the page must be absolute.
    for (const juce::String path : {"a.quillorn", "Patches/a.quillorn", "./a.quillorn", "~/Music/Quillorn/Patches/a.quillorn", ""})
        EXPECT_FALSE(inLibrary(path)) << path;
}

TEST_F(PatchFolder, RemoveMovesALibraryFileToTheTrashAndRefusesAnyOther) {
    const auto inside = write(dir.getChildFile("gone.quillorn"), "bye");
    const auto json = write(dir.getChildFile("stays.json"), "{}");
    const auto away = write(outside.getChildFile("stays.quillorn"), "{}");

    // remove moves the file into the home trash, with its content under files and a .trashinfo
    // entry under info.
    EXPECT_TRUE(remove(inside));
    EXPECT_FALSE(inside.exists());
    EXPECT_EQ(homeTrash().getChildFile("files/gone.quillorn").loadFileAsString(), "bye");
    EXPECT_TRUE(homeTrash().getChildFile("info/gone.quillorn.trashinfo").existsAsFile());

    // A non-patch file, a patch outside the library and a file already removed are each refused
    // and left as they were.
    EXPECT_FALSE(remove(json));
    EXPECT_FALSE(remove(away));
    EXPECT_FALSE(remove(inside));
    EXPECT_TRUE(json.existsAsFile());
    EXPECT_TRUE(away.existsAsFile());
}

// ---------------------------------------------------------------------------
// merge

const json kStored = R"({
    "format": "quillorn.patch", "version": 2, "seed": 7, "meta": {"title": "Stored"},
    "tempo": 120, "connectionOrder": [["a", "b"]], "view": {"x": 1}, "labels": [{"id": "l1"}],
    "macros": [{"block": "s", "id": "m1"}], "automation": [{"slot": 1, "block": "a", "param": "pitch"}],
    "sources": {"s1": {}}, "extra": true,
    "blocks": [{"id": "a", "type": "source.tone"}], "refs": {"r1": {"name": "stored"}}
})"_json;

TEST(PatchMerge, ReplaceTakesTheIncomingSceneAndKeepsTheStoredIdentity) {
    // With replace set, format, version, seed, sources and unknown members such as extra stay from
    // the stored document, and blocks come from the incoming one. meta, tempo, connectionOrder,
    // view, labels, macros, automation and the refs that the incoming document lacks all go.
    const auto result = merge(kStored, R"({"blocks": [{"id": "n", "type": "fx.filter"}]})"_json, true);
    EXPECT_EQ(result, R"({
        "format": "quillorn.patch", "version": 2, "seed": 7,
        "sources": {"s1": {}}, "extra": true, "blocks": [{"id": "n", "type": "fx.filter"}]
    })"_json);
}

// The world is named after the patch it holds: an opened patch brings its own title,
// or none (a new patch is untitled); a placed one leaves the title as it was.
TEST(PatchMerge, TheTitleIsThePatchThatWasOpened) {
    struct Case {
        const char* incomingMeta; // null: no "meta"
        json expected;            // null: no "meta" in the result
    };
    const Case cases[] = {
        {R"({"title": "First patch"})", R"({"title": "First patch"})"_json},
        {R"({"title": "Kept", "note": 1})", R"({"title": "Kept", "note": 1})"_json},
        {nullptr, nullptr},
        {"{}", nullptr},
        {R"("First patch")", nullptr},
        {"[1]", nullptr},
    };
    for (const Case& c : cases) {
        json incoming = R"({"blocks": []})"_json;
        if (c.incomingMeta != nullptr) incoming["meta"] = json::parse(c.incomingMeta);
        const auto opened = merge(kStored, incoming, true);
        // An incoming meta that is a non-empty object is taken whole. A missing, empty, string or
        // array meta leaves the opened document with no meta. With replace unset, the stored meta
        // stays.
        if (c.expected.is_null())
            EXPECT_FALSE(opened.contains("meta")) << incoming;
        else
            EXPECT_EQ(opened["meta"], c.expected) << incoming;
        EXPECT_EQ(merge(kStored, incoming, false)["meta"], kStored["meta"]) << incoming;
    }
}

TEST(PatchMerge, ReplaceTakesTheIncomingViewSettingsButNotItsAutomation) {
    const auto incoming = R"({
        "blocks": [], "refs": {"r2": {"name": "new"}}, "tempo": 90, "view": {"zoom": 2},
        "labels": [], "automation": [{"slot": 2}], "seed": 99, "sources": {}
    })"_json;
    // The incoming refs, tempo, view and labels replace the stored ones. connectionOrder, macros
    // and automation are not taken, so the stored ones go and the incoming automation is ignored.
    // seed and sources stay as stored.
    const auto result = merge(kStored, incoming, true);
    EXPECT_EQ(result["blocks"], json::array());
    EXPECT_EQ(result["refs"], incoming["refs"]);
    EXPECT_EQ(result["tempo"], 90);
    EXPECT_EQ(result["view"], incoming["view"]);
    EXPECT_EQ(result["labels"], json::array());
    EXPECT_FALSE(result.contains("connectionOrder"));
    EXPECT_FALSE(result.contains("macros"));
    EXPECT_FALSE(result.contains("automation"));
    EXPECT_EQ(result["seed"], 7);
    EXPECT_EQ(result["sources"], kStored["sources"]);
}

TEST(PatchMerge, MergeAppendsAndKeepsWhatIsStored) {
    const auto incoming = R"({
        "blocks": [{"id": "n", "type": "fx.filter"}],
        "refs": {"r1": {"name": "incoming"}, "r2": {"name": "new"}},
        "labels": [{"id": "l2"}], "macros": [{"block": "t", "id": "m2"}],
        "tempo": 90, "automation": [], "view": {}, "connectionOrder": []
    })"_json;
    // Without replace, blocks, labels and macros are appended, and refs gain only ids not yet
    // stored, so r1 keeps its stored name. The incoming tempo, automation, view and
    // connectionOrder change nothing.
    auto expected = kStored;
    expected["blocks"].push_back(incoming["blocks"][0]);
    expected["refs"]["r2"] = incoming["refs"]["r2"];
    expected["labels"].push_back(incoming["labels"][0]);
    expected["macros"].push_back(incoming["macros"][0]);
    EXPECT_EQ(merge(kStored, incoming, false), expected);
}

TEST(PatchMerge, MergeStartsMissingOrMistypedListsAfresh) {
    const auto stored = R"({"blocks": "broken", "refs": [1], "labels": 3})"_json;
    const auto incoming = R"({"blocks": [{"id": "n", "type": "t"}], "labels": [{"id": "l"}], "macros": "no"})"_json;
    // The stored blocks "broken" and labels 3 give way to the incoming lists. refs [1] ends empty
    // and is removed, and an incoming macros that is not a list adds nothing.
    EXPECT_EQ(merge(stored, incoming, false), R"({
        "blocks": [{"id": "n", "type": "t"}], "labels": [{"id": "l"}]
    })"_json);
}

TEST(PatchMerge, EmptyRefsAreRemovedInBothModes) {
    for (const bool replace : {false, true}) {
        for (const auto& stored : {R"({"refs": {}})"_json, R"({"refs": null})"_json, R"({"refs": []})"_json,
                                   R"({})"_json}) {
            const auto result = merge(stored, R"({"blocks": []})"_json, replace);
            EXPECT_FALSE(result.contains("refs")) << stored << " replace " << replace;
        }
    }
}

TEST(PatchMerge, ANonObjectOnEitherSideCountsAsEmpty) {
    // A stored array counts as an empty document and an incoming string as one with no blocks. A
    // null incoming document without replace leaves the stored one unchanged.
    EXPECT_EQ(merge(json::array(), R"({"blocks": [{"id": "a", "type": "t"}]})"_json, false),
              R"({"blocks": [{"id": "a", "type": "t"}]})"_json);
    EXPECT_EQ(merge(kStored, "text", true)["blocks"], json::array());
    EXPECT_EQ(merge(kStored, nullptr, false), kStored);
}

// ---------------------------------------------------------------------------
// wellFormed

TEST(PatchWellFormed, AnythingButAnObjectIsNull) {
    for (const auto& patch : {json::array(), json("text"), json(), json(3), json(true)})
        EXPECT_TRUE(wellFormed(patch).is_null()) << patch;
}

TEST(PatchWellFormed, EachMemberOfAWrongTypeIsRemoved) {
    // Blocks need string id and type or they go; x "5" is removed while y 2.5 and unknown keys
    // stay, and params must be an object, losing track 3 and user null. refs entries must be
    // objects and lose provider 2, path [] and id "7", while id 7 stays.
    const struct {
        const char* in;
        const char* out;
    } cases[] = {
        // blocks
        {R"({"blocks": {"id": "a"}})", R"({})"},
        {R"({"blocks": [{"id": 1, "type": "source.tone"}, {"id": "a", "type": "source.tone"}, {"id": "b"}, "c", null,
                        {"type": "source.tone", "id": "d", "x": "5", "y": 2.5, "other": [1]}]})",
         R"({"blocks": [{"id": "a", "type": "source.tone"}, {"id": "d", "type": "source.tone", "y": 2.5, "other": [1]}]})"},
        {R"({"blocks": [{"id": "a", "type": "source.tone", "params": [1]}]})", R"({"blocks": [{"id": "a", "type": "source.tone"}]})"},
        {R"({"blocks": [{"id": "a", "type": "source.tone", "params": {"track": 3, "trackName": "n", "user": null,
                         "permalink": "p", "pitch": "high"}}]})",
         R"({"blocks": [{"id": "a", "type": "source.tone", "params": {"trackName": "n", "permalink": "p", "pitch": "high"}}]})"},
        // refs
        {R"({"refs": [1]})", R"({})"},
        {R"({"refs": {"a": 1, "b": {"provider": 2, "name": "n", "path": [], "preview": "p", "id": "7", "x": 1},
                      "c": {"id": 7}}})",
         R"({"refs": {"b": {"name": "n", "preview": "p", "x": 1}, "c": {"id": 7}}})"},
        // macros
        {R"({"macros": {}})", R"({})"},
        {R"({"macros": [1, {"block": 2}, {"id": "m"}, {"block": "s", "blocks": "x"},
                        {"block": "t", "blocks": [{"id": "i", "type": "source.tone", "x": "1"}, {"id": 3}]}]})",
         R"({"macros": [{"block": "s"}, {"block": "t", "blocks": [{"id": "i", "type": "source.tone"}]}]})"},
        // automation
        {R"({"automation": "a"})", R"({})"},
        {R"({"automation": [1, {"slot": "1", "block": 2, "param": "p"}, {"slot": 3, "block": "b", "param": null}]})",
         R"({"automation": [{"param": "p"}, {"slot": 3, "block": "b"}]})"},
        // plugin
        {R"({"plugin": [1]})", R"({})"},
        {R"({"plugin": {"flisk": 3, "powerMode": "2"}})", R"({"plugin": {}})"},
        {R"({"plugin": {"flisk": [0.5], "powerMode": 2, "x": "kept"}})",
         R"({"plugin": {"flisk": [0.5], "powerMode": 2, "x": "kept"}})"},
        // everything else is left alone
        {R"({"format": 1, "version": "2", "tempo": "fast", "view": [], "labels": 3})",
         R"({"format": 1, "version": "2", "tempo": "fast", "view": [], "labels": 3})"},
    };
    // Macros need a string block, and their nested blocks follow the block rules. Automation
    // entries that are not objects go, and wrongly typed slot, block or param are removed one by
    // one. plugin loses flisk unless it is an array and powerMode unless it is a number, and keeps
    // other keys.
    for (const auto& c : cases)
        EXPECT_EQ(wellFormed(json::parse(c.in)), json::parse(c.out)) << c.in;
}

// Past the type rules, what a document keeps: list bounds and nesting, with a
// warning for each kind of thing dropped; wellFormed's result passes it unchanged.
TEST(PatchWellFormed, KeepsWhatADocumentKeepsAndSaysWhatItDropped) {
    json patch = {{"blocks", json::array()}};
    for (int i = 0; i < 600; ++i) patch["blocks"].push_back({{"id", "b" + std::to_string(i)}, {"type", "source.tone"}});
    patch["blocks"].push_back(7); // removed by the block rule before the bound is counted
    std::vector<std::string> warnings;
    const json clean = wellFormed(patch, &warnings);
    EXPECT_EQ(clean["blocks"].size(), 512u);
    // 600 valid blocks exceed the bound of 512, so 88 are dropped with one warning; the trailing 7
    // is not among them.
    EXPECT_EQ(warnings, std::vector<std::string>{"only the first 512 blocks are kept (88 dropped)"});
    warnings.clear();
    EXPECT_EQ(wellFormed(clean, &warnings), clean);
    EXPECT_TRUE(warnings.empty());
}

// Blocks the loader would refuse go one by one, each with a warning, before the
// bound on a list is counted (as the page does before it places a patch): the
// document then loads, and a loadable one passes unchanged.
TEST(PatchWellFormed, BlocksTheLoaderWouldRefuseGoBeforeTheBoundIsCounted) {
    json patch = {{"blocks", json::array()}};
    // The 100 blocks of an unknown type go first, and then the duplicate b0 at the end. That
    // leaves 600 valid blocks, of which the bound keeps b0 to b511 and drops 88.
    for (int i = 0; i < 100; ++i) patch["blocks"].push_back({{"id", "n" + std::to_string(i)}, {"type", "source.newer"}});
    for (int i = 0; i < 600; ++i) patch["blocks"].push_back({{"id", "b" + std::to_string(i)}, {"type", "source.tone"}});
    patch["blocks"].push_back({{"id", "b0"}, {"type", "source.noise"}});
    patch["macros"] = json::parse(R"([{"block": "b1", "blocks": [{"id": "i", "type": "source.tone"},
                                                                 {"id": "i", "type": "source.noise"}]}])");
    std::vector<std::string> warnings;
    const json clean = wellFormed(patch, &warnings);
    ASSERT_EQ(clean["blocks"].size(), 512u);
    EXPECT_EQ(clean["blocks"][0]["id"], "b0");
    EXPECT_EQ(clean["blocks"][511]["id"], "b511");
    EXPECT_EQ(clean["macros"][0]["blocks"], json::parse(R"([{"id": "i", "type": "source.tone"}])"));
    // The warnings are 100 for the unknown type, one for the duplicate top-level id, one for the
    // duplicate id inside macro b1's blocks and one for the bound, in that order.
    ASSERT_EQ(warnings.size(), 100u + 1 + 1 + 1);
    EXPECT_EQ(warnings[0], R"(dropped a block: unknown block type "source.newer")");
    EXPECT_EQ(warnings[100], "dropped a block: duplicate block id b0");
    EXPECT_EQ(warnings[101], R"(dropped a block of stage "b1": duplicate block id i)");
    EXPECT_EQ(warnings[102], "only the first 512 blocks are kept (88 dropped)");
    quillorn::patch::Loaded loaded;
    std::string error;
    EXPECT_TRUE(quillorn::patch::load(clean, loaded, error)) << error;
    warnings.clear();
    EXPECT_EQ(wellFormed(clean, &warnings), clean);
    EXPECT_TRUE(warnings.empty());
}

TEST(PatchWellFormed, AMemberIsCleanedAsItStandsInADocument) {
    json deep = 1;
    // deep is the number 1 wrapped in 511 arrays. Within a label's text in the labels list it
    // passes the 512-level limit, so label a is dropped with one warning.
    for (int i = 0; i < 511; ++i) deep = json::array({deep});
    // A label list member stands one container deep: a label of 511 more does not fit.
    const json labels = json::array({json{{"id", "a"}, {"text", deep}}, json{{"id", "b"}}});
    std::vector<std::string> warnings;
    EXPECT_EQ(wellFormedMember("labels", labels, &warnings), json::array({json{{"id", "b"}}}));
    EXPECT_EQ(warnings, std::vector<std::string>{"1 values nested deeper than 512 levels are dropped"});
    EXPECT_TRUE(wellFormedMember("view", json{{"zoom", 1}, {"deep", deep}}).is_null()) << "nothing of it may stay";
    // refs and macros follow the document rules: the non-object entry a goes and b loses id "7",
    // leaving it empty, and the number in macros goes.
    EXPECT_EQ(wellFormedMember("refs", json{{"a", 1}, {"b", {{"id", "7"}}}}), json::parse(R"({"b": {}})"));
    EXPECT_EQ(wellFormedMember("macros", json::array({1, json{{"block", "s"}}})), json::parse(R"([{"block": "s"}])"));
}

TEST(PatchWellFormed, NumbersOfEveryKindCount) {
    // The value 18446744073709551615 is the largest unsigned 64-bit integer and -3 is negative, so
    // unsigned, signed and floating values all count as numbers for x and y.
    const auto patch = R"({"blocks": [{"id": "a", "type": "source.tone", "x": -3, "y": 18446744073709551615},
                                      {"id": "b", "type": "source.tone", "x": 0.25, "y": 7}]})"_json;
    EXPECT_EQ(wellFormed(patch), patch);
}

} // namespace
} // namespace quillorn::plugin::patchfiles
