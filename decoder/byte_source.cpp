#include "byte_source.h"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace quillorn::decoder {

int64_t MemorySource::read(uint8_t* into, int64_t size) {
    if (size <= 0) return 0;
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

FileSource::FileSource(const std::string& path) {
    fd_ = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd_ < 0) {
        error_ = std::strerror(errno);
        return;
    }
    struct stat about {};
    if (::fstat(fd_, &about) != 0 || !S_ISREG(about.st_mode)) {
        error_ = S_ISDIR(about.st_mode) ? "is a folder" : "not a regular file";
        ::close(fd_);
        fd_ = -1;
        return;
    }
    size_ = static_cast<int64_t>(about.st_size);
}

FileSource::~FileSource() {
    if (fd_ >= 0) ::close(fd_);
}

int64_t FileSource::read(uint8_t* into, int64_t size) {
    if (fd_ < 0) return -1;
    for (;;) {
        const ssize_t got = ::read(fd_, into, static_cast<std::size_t>(std::min<int64_t>(size, 1 << 30)));
        if (got >= 0) return got;
        if (errno != EINTR) return -1;
    }
}

bool FileSource::seek(int64_t position) {
    return fd_ >= 0 && position >= 0 && ::lseek(fd_, static_cast<off_t>(position), SEEK_SET) == position;
}

} // namespace quillorn::decoder
