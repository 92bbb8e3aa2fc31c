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
    FileFacts first, linked, rewritten;
    ::close(openRegularFile(regular.string(), reason, &first));
    fs::create_hard_link(regular, folder / "same.wav");
    ::close(openRegularFile((folder / "same.wav").string(), reason, &linked));
    EXPECT_EQ(linked.identity, first.identity) << "one file under two names";

    // The same length written again later is another file to whoever decoded it.
    std::ofstream(regular) << "RIFF and more bytes";
    fs::last_write_time(regular, fs::last_write_time(regular) + std::chrono::seconds(1));
    ::close(openRegularFile(regular.string(), reason, &rewritten));
    EXPECT_NE(rewritten.identity, first.identity);

    std::string why;
    EXPECT_FALSE(readRegularFile(regular.string(), 5, &why));
    EXPECT_EQ(why, "too large");
    EXPECT_EQ(readRegularFile(regular.string(), 19).value_or(""), "RIFF and more bytes");
}

} // namespace
} // namespace quillorn::files
