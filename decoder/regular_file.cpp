/*
 * Opens and reads paths only when they name regular files, refusing folders, devices, pipes and
 * sockets with a short reason. whyNotRegular looks with stat() before anything is opened,
 * openRegularFile checks the kind again with fstat() on the opened descriptor, and readRegularFile
 * builds on it with a size cap checked before and during the read. heldBytes reports the bytes a
 * file's blocks hold.
 */
#include "regular_file.h"

#include <cerrno>
#include <cstdint>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace quillorn::files {
namespace {

std::string kindReason(mode_t mode) {
    if (S_ISREG(mode)) return {};
    if (S_ISDIR(mode)) return "is a folder";
    if (S_ISCHR(mode) || S_ISBLK(mode)) return "is a device, not a file";
    if (S_ISFIFO(mode)) return "is a pipe, not a file";
    if (S_ISSOCK(mode)) return "is a socket, not a file";
    return "is not a file";
}

std::string errorReason(int error) {
    if (error == ENOENT || error == ENOTDIR) return "no such file";
    return std::strerror(error);
}

// Joins device, inode, size and both times with ':' and '.', such as "2049:131077:4096:50.5:60.7";
// two equal strings name the same unchanged file.
std::string identityOf(const struct stat& about) {
    return std::to_string(about.st_dev) + ":" + std::to_string(about.st_ino) + ":" + std::to_string(about.st_size) + ":" +
           std::to_string(about.st_mtim.tv_sec) + "." + std::to_string(about.st_mtim.tv_nsec) + ":" +
           std::to_string(about.st_ctim.tv_sec) + "." + std::to_string(about.st_ctim.tv_nsec);
}

} // namespace

int64_t heldBytes(const struct stat& about) {
    const auto size = static_cast<int64_t>(about.st_size);
    const auto blocks = static_cast<int64_t>(about.st_blocks);
    // With no block count, or one whose byte total would overflow int64_t, the size is used
    // instead.
    if (blocks <= 0 || blocks > INT64_MAX / 512) return size;
    // st_blocks counts 512-byte units, so a 10000-byte sparse file with 8 blocks holds 4096 bytes.
    return blocks * 512 < size ? blocks * 512 : size;
}

std::string whyNotRegular(const std::string& path) {
    // c_str() would cut a path at an embedded NUL and name another file, so such a path is
    // reported as missing.
    if (path.empty() || path.find('\0') != std::string::npos) return "no such file";
    struct stat about {};
    if (::stat(path.c_str(), &about) != 0) return errorReason(errno);
    return kindReason(about.st_mode);
}

int openRegularFile(const std::string& path, std::string& reason, FileFacts* facts) {
    reason = whyNotRegular(path);
    if (!reason.empty()) return -1;
    const int fd = ::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
    if (fd < 0) {
        reason = errorReason(errno);
        return -1;
    }
    struct stat about {};
    if (::fstat(fd, &about) != 0) {
        reason = errorReason(errno);
        ::close(fd);
        return -1;
    }
    // The name may have been swapped between stat() and open(), so the kind is checked on the
    // descriptor itself.
    reason = kindReason(about.st_mode);
    if (!reason.empty()) {
        ::close(fd);
        return -1;
    }
    // Reads of a regular file do not wait for a writer; the flag is dropped so that
    // a file on a slow disk is read, not refused with EAGAIN.
    ::fcntl(fd, F_SETFL, ::fcntl(fd, F_GETFL) & ~O_NONBLOCK);
    if (facts != nullptr) {
        facts->size = static_cast<int64_t>(about.st_size);
        facts->identity = identityOf(about);
    }
    return fd;
}

std::optional<std::string> readRegularFile(const std::string& path, int64_t maxBytes, std::string* reason) {
    std::string why;
    FileFacts facts;
    const int fd = openRegularFile(path, why, &facts);
    if (fd >= 0 && facts.size > maxBytes) {
        why = "too large";
        ::close(fd);
    } else if (fd >= 0) {
        std::string bytes;
        bytes.reserve(static_cast<std::size_t>(facts.size));
        char chunk[64 * 1024];
        for (;;) {
            const ssize_t n = ::read(fd, chunk, sizeof chunk);
            // A read interrupted by a signal is retried, not taken as a failure.
            if (n < 0 && errno == EINTR) continue;
            if (n < 0) {
                why = std::strerror(errno);
                break;
            }
            // This comes before the end test, so a file of exactly maxBytes passes: with 100 bytes
            // read and a cap of 100, the final read of 0 gives 100, which is not over.
            if (static_cast<int64_t>(bytes.size()) + n > maxBytes) {
                why = "too large"; // it grew while it was read
                break;
            }
            if (n == 0) {
                ::close(fd);
                return bytes;
            }
            bytes.append(chunk, static_cast<std::size_t>(n));
        }
        ::close(fd);
    }
    // Every path that returns no bytes ends here, with any opened descriptor already closed.
    if (reason != nullptr) *reason = why;
    return std::nullopt;
}

} // namespace quillorn::files
