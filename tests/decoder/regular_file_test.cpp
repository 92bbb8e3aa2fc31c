// Opening paths from outside: only regular files are opened, anything else is
// refused at once with what it is (a FIFO would wait in open() for a writer,
// /dev/ptmx in read() for ever).
#include "byte_source.h"
#include "regular_file.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

namespace quillorn::files {
namespace {

namespace fs = std::filesystem;

class RegularFiles : public ::testing::Test {
protected:
    RegularFiles() {
        std::string pattern = (fs::temp_directory_path() / "quillorn-regular-XXXXXX").string();
        folder = ::mkdtemp(pattern.data());
        regular = folder / "tone.wav";
        std::ofstream(regular) << "RIFF and some bytes";
    }
    ~RegularFiles() override {
        if (socketFd >= 0) ::close(socketFd);
        std::error_code ec;
        fs::remove_all(folder, ec);
    }

    // A FIFO, a socket, links to a device, a FIFO, a file and nothing.
    void makeOddThings() {
        ASSERT_EQ(::mkfifo((folder / "pipe.wav").c_str(), 0600), 0);
        socketFd = ::socket(AF_UNIX, SOCK_STREAM, 0);
        sockaddr_un address{};
        address.sun_family = AF_UNIX;
        const std::string socketPath = (folder / "socket.wav").string();
        ASSERT_LT(socketPath.size(), sizeof address.sun_path);
        std::strcpy(address.sun_path, socketPath.c_str());
        ASSERT_EQ(::bind(socketFd, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
        fs::create_symlink("/dev/ptmx", folder / "terminal.wav");
        fs::create_symlink(folder / "pipe.wav", folder / "to-pipe.wav");
        fs::create_symlink(regular, folder / "to-file.wav");
        fs::create_symlink(folder / "gone.wav", folder / "dangling.wav");
    }

    fs::path folder;
    fs::path regular;
    int socketFd = -1;
};

TEST_F(RegularFiles, OnlyRegularFilesOpenAndEverythingElseSaysWhatItIs) {
    makeOddThings();
    const struct {
        std::string path;
        const char* reason; // "" for a file that opens
    } cases[] = {
        {regular.string(), ""},
        {(folder / "to-file.wav").string(), ""},
        {(folder / "missing.wav").string(), "no such file"},
        {(folder / "dangling.wav").string(), "no such file"},
        {(folder / "tone.wav/inside").string(), "no such file"},
        {"", "no such file"},
        {folder.string(), "is a folder"},
        {(folder / "pipe.wav").string(), "is a pipe, not a file"},
        {(folder / "to-pipe.wav").string(), "is a pipe, not a file"},
        {(folder / "socket.wav").string(), "is a socket, not a file"},
        {"/dev/ptmx", "is a device, not a file"},
        {(folder / "terminal.wav").string(), "is a device, not a file"},
        {"/dev/zero", "is a device, not a file"},
        {"/dev/null", "is a device, not a file"},
    };
    const auto start = std::chrono::steady_clock::now();
    for (const auto& c : cases) {
        SCOPED_TRACE(c.path);
        EXPECT_EQ(whyNotRegular(c.path), c.reason);
        std::string reason = "unset";
        FileFacts facts;
        const int fd = openRegularFile(c.path, reason, &facts);
        EXPECT_EQ(reason, c.reason);
        EXPECT_EQ(fd >= 0, std::string(c.reason).empty());
        if (fd >= 0) {
            EXPECT_EQ(facts.size, static_cast<int64_t>(fs::file_size(regular)));
            EXPECT_FALSE(facts.identity.empty());
            ::close(fd);
        }
        // The decoder's file source and the whole-file reader say the same.
        decoder::FileSource source(c.path);
        EXPECT_EQ(source.opened(), std::string(c.reason).empty());
        EXPECT_EQ(source.error(), c.reason);
        std::string why = "unset";
        const auto text = readRegularFile(c.path, 1 << 20, &why);
        EXPECT_EQ(text.has_value(), std::string(c.reason).empty());
        if (text) EXPECT_EQ(*text, "RIFF and some bytes");
        else EXPECT_EQ(why, c.reason);
    }
    // Nothing waited: not for a writer of the FIFO, not for the terminal.
    EXPECT_LT(std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count(), 1.0);
}

TEST_F(RegularFiles, AFileIsNamedByItselfAndReadUpToItsCap) {
    std::string reason;
    FileFacts first, linked, rewritten, putBack;
    // (A new name changes the file's change time: both are looked at after it.)
    fs::create_hard_link(regular, folder / "same.wav");
    ::close(openRegularFile(regular.string(), reason, &first));
    ::close(openRegularFile((folder / "same.wav").string(), reason, &linked));
    EXPECT_EQ(linked.identity, first.identity) << "one file under two names";

    // The same length written again later is another file to whoever decoded it.
    const auto written = fs::last_write_time(regular);
    std::ofstream(regular) << "RIFF and more bytes";
    fs::last_write_time(regular, written + std::chrono::seconds(1));
    ::close(openRegularFile(regular.string(), reason, &rewritten));
    EXPECT_NE(rewritten.identity, first.identity);
    // So is one whose modification time was put back, as touch -r and rsync -t do:
    // its change time cannot be.
    std::ofstream(regular) << "RIFF and less bytes";
    fs::last_write_time(regular, written);
    ::close(openRegularFile(regular.string(), reason, &putBack));
    EXPECT_EQ(putBack.size, first.size);
    EXPECT_NE(putBack.identity, first.identity);
    EXPECT_NE(putBack.identity, rewritten.identity);

    std::string why;
    EXPECT_FALSE(readRegularFile(regular.string(), 5, &why));
    EXPECT_EQ(why, "too large");
    EXPECT_EQ(readRegularFile(regular.string(), 19).value_or(""), "RIFF and less bytes");
}

// A file holds the bytes it occupies on disk, at most its size: a sparse file's
// hole holds nothing.
TEST_F(RegularFiles, AFileHoldsTheBytesWrittenToIt) {
    const auto path = (folder / "sparse.wav").string();
    {
        std::ofstream(path) << "RIFF";
    }
    fs::resize_file(path, int64_t{1} << 30);
    decoder::FileSource sparse(path);
    ASSERT_TRUE(sparse.opened());
    EXPECT_EQ(sparse.size(), int64_t{1} << 30);
    EXPECT_GT(sparse.held(), 0);
    EXPECT_LE(sparse.held(), int64_t{1} << 20);

    decoder::FileSource small(regular.string());
    EXPECT_EQ(small.held(), static_cast<int64_t>(fs::file_size(regular))) << "a block holds the whole of a small file";

    // A file system that reports no blocks (some network and FUSE ones do) holds
    // the file's size.
    struct stat about {};
    about.st_size = 12345;
    about.st_blocks = 0;
    EXPECT_EQ(heldBytes(about), 12345);
    about.st_blocks = 8;
    EXPECT_EQ(heldBytes(about), 4096);
}

} // namespace
} // namespace quillorn::files
