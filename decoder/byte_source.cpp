/*
 * Sources bytes either from caller-owned memory, clamping each read to what remains past the
 * cursor, or from a file descriptor opened through files::openRegularFile. readAt seeks once, then
 * loops reads until the request is filled, the source ends or a read fails.
 */
#include "byte_source.h"

#include "regular_file.h"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <utility>
#include <sys/stat.h>
#include <unistd.h>

namespace quillorn::decoder {

int64_t MemorySource::read(uint8_t* into, int64_t size) {
    if (size <= 0) return 0;
    // seek keeps at_ within size_, so this never underflows: with 100 bytes at position 90, asking
    // for 50 copies 10.
    const std::size_t count = std::min(size_ - at_, static_cast<std::size_t>(size));
    std::memcpy(into, data_ + at_, count);
    at_ += count;
    return static_cast<int64_t>(count);
}

bool MemorySource::seek(int64_t position) {
    if (position < 0 || static_cast<uint64_t>(position) > size_) return false;
    at_ = static_cast<std::size_t>(position);
    return true;
}

int64_t readAt(ByteSource& source, int64_t position, uint8_t* into, int64_t size) {
    if (!source.seek(position)) return -1;
    int64_t got = 0;
    while (got < size) {
        const int64_t n = source.read(into + got, size - got);
        // A failure after some bytes still hands back those bytes.
        if (n < 0) return got > 0 ? got : -1;
        if (n == 0) break;
        got += n;
    }
    return got;
}

FileSource::FileSource(const std::string& path) {
    files::FileFacts facts;
    fd_ = files::openRegularFile(path, error_, &facts);
    if (fd_ < 0) return;
    size_ = facts.size;
    identity_ = std::move(facts.identity);
}

FileSource::~FileSource() {
    if (fd_ >= 0) ::close(fd_);
}

int64_t FileSource::read(uint8_t* into, int64_t size) {
    if (fd_ < 0) return -1;
    for (;;) {
        // Each call asks for at most 1 GiB; a read interrupted by a signal is retried.
        const ssize_t got = ::read(fd_, into, static_cast<std::size_t>(std::min<int64_t>(size, 1 << 30)));
        if (got >= 0) return got;
        if (errno != EINTR) return -1;
    }
}

int64_t FileSource::held() const {
    struct stat about {};
    // When the file is not open or fstat fails, this falls back to the size recorded at opening.
    if (fd_ < 0 || ::fstat(fd_, &about) != 0) return size_;
    return files::heldBytes(about);
}

bool FileSource::seek(int64_t position) {
    return fd_ >= 0 && position >= 0 && ::lseek(fd_, static_cast<off_t>(position), SEEK_SET) == position;
}

} // namespace quillorn::decoder
