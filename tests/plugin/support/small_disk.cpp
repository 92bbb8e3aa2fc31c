/*
 * Gives tests two ways to run out of space while writing. SmallDisk mounts a size-limited tmpfs on
 * a folder, reports its free space through statvfs, can fill it down to a chosen remainder, and
 * detaches the mount on unmount or destruction. ShortWrites installs shortWrite as checkedfile's
 * write call; file-scope atomics hold the per-call cap, the remaining budget, the errno to fail
 * with and the counters. Its constructor resets all of them and its destructor restores the
 * default call, so a second ShortWrites overwrites the first's settings.
 */
#include "plugin/support/small_disk.h"

#include "CheckedFile.h"

#include <atomic>
#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <sys/mount.h>
#include <sys/statvfs.h>
#include <unistd.h>

namespace quillorn::test {

SmallDisk::SmallDisk(const juce::File& folder, int64_t bytes) : folder_(folder) {
    if (!folder.createDirectory()) {
        whyNot_ = "cannot make " + folder.getFullPathName().toStdString();
        return;
    }
    // The size goes to tmpfs in bytes, so 16384 gives "size=16384,mode=0755".
    const std::string options = "size=" + std::to_string(bytes) + ",mode=0755";
    // On failure whyNot_ carries the errno text and mounted_ stays false, so the test can skip.
    if (::mount("tmpfs", folder.getFullPathName().toRawUTF8(), "tmpfs", MS_NOSUID | MS_NODEV, options.c_str()) != 0) {
        whyNot_ = "cannot mount a small tmpfs here (" + std::string(std::strerror(errno)) +
                  "): the disk-full case needs the right to mount";
        return;
    }
    mounted_ = true;
}

SmallDisk::~SmallDisk() {
    unmount();
}

void SmallDisk::unmount() {
    if (mounted_)
        ::umount2(folder_.getFullPathName().toRawUTF8(), MNT_DETACH);
    mounted_ = false;
}

int64_t SmallDisk::freeBytes() const {
    struct statvfs st {};
    if (::statvfs(folder_.getFullPathName().toRawUTF8(), &st) != 0)
        return -1;
    // Available blocks times block size gives bytes; -1 when statvfs fails.
    return static_cast<int64_t>(st.f_bavail) * static_cast<int64_t>(st.f_bsize);
}

void SmallDisk::fillLeaving(int64_t leave) {
    // A fresh name on each call keeps O_EXCL from meeting an earlier filler.
    const auto filler = folder_.getNonexistentChildFile("filler", ".bin", false);
    const int fd = ::open(filler.getFullPathName().toRawUTF8(), O_WRONLY | O_CREAT | O_EXCL, 0644);
    if (fd < 0)
        return;
    const std::string block(4096, 'f');
    // With 16384 free and 1000 to leave, 15384 bytes are written as 4096, 4096, 4096 and 3096.
    int64_t left = freeBytes() - leave;
    while (left > 0) {
        const auto n = ::write(fd, block.data(), static_cast<size_t>(std::min<int64_t>(left, 4096)));
        // A failing or zero-byte write ends filling early.
        if (n <= 0)
            break;
        left -= n;
    }
    ::close(fd);
}

namespace {

std::atomic<size_t> maxPerCall{0};
std::atomic<int64_t> budgetLeft{-1};
std::atomic<int> failWith{ENOSPC};
std::atomic<int> callCount{0};
std::atomic<int64_t> takenBytes{0};

ssize_t shortWrite(int fd, const void* data, size_t size) {
    ++callCount;
    // With a cap of 100 and a budget of 250, successive calls take 100, 100 and 50, and the next
    // one fails with failWith.
    size_t n = std::min(size, maxPerCall.load());
    const int64_t budget = budgetLeft.load();
    // A budget of -1 means unlimited, so only the per-call cap applies.
    if (budget >= 0) {
        if (budget == 0) {
            errno = failWith.load();
            return -1;
        }
        n = std::min<size_t>(n, static_cast<size_t>(budget));
    }
    const ssize_t written = ::write(fd, data, n);
    if (written > 0) {
        takenBytes += written;
        // The budget shrinks only by what the real write took.
        if (budget >= 0) budgetLeft = budget - written;
    }
    return written;
}

} // namespace

ShortWrites::ShortWrites(size_t maxBytes, int64_t budget, int error) {
    maxPerCall = maxBytes;
    // An error of 0 turns the budget off, so writes are shortened but never fail.
    budgetLeft = error == 0 ? -1 : budget;
    failWith = error;
    callCount = 0;
    takenBytes = 0;
    plugin::checkedfile::useWriteCall(shortWrite);
}

ShortWrites::~ShortWrites() {
    plugin::checkedfile::useWriteCall(nullptr);
}

int ShortWrites::calls() {
    return callCount.load();
}

int64_t ShortWrites::taken() {
    return takenBytes.load();
}

} // namespace quillorn::test
