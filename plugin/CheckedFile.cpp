#include "CheckedFile.h"

#include <atomic>
#include <cerrno>
#include <cstring>
#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#include <utility>

namespace quillorn::plugin::checkedfile {
namespace {

// Large enough that a format writer's many small header writes cost one call.
constexpr size_t kBufferBytes = 64 * 1024;

std::atomic<WriteCall> writeCall{nullptr};

ssize_t callWrite(int fd, const void* data, size_t size) {
    const WriteCall call = writeCall.load();
    return call != nullptr ? call(fd, data, size) : ::write(fd, data, size);
}

} // namespace

// A write that takes some of the bytes is followed by another for the rest: on a
// full disk that one fails with ENOSPC.
int writeAll(int fd, const char* data, size_t size) {
    while (size > 0) {
        const ssize_t n = callWrite(fd, data, size);
        if (n < 0) {
            if (errno == EINTR)
                continue;
            return errno != 0 ? errno : EIO;
        }
        if (n == 0)
            return ENOSPC; // nothing taken: nothing more fits
        data += n;
        size -= static_cast<size_t>(n);
    }
    return 0;
}

namespace {

// Syncs a folder's entries (a new name, a rename) to the disk; 0 or the errno.
// File systems that cannot sync a folder (EINVAL) keep their entries as they do.
int syncFolder(const juce::File& folder) {
    const int fd = ::open(folder.getFullPathName().toRawUTF8(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0)
        return errno;
    const int result = ::fsync(fd) == 0 || errno == EINVAL ? 0 : errno;
    ::close(fd);
    return result;
}

bool isLowerHex(const juce::String& text) {
    return text.isNotEmpty() && text.length() <= 16 && text.containsOnly("0123456789abcdef");
}

} // namespace

WriteCall useWriteCall(WriteCall call) {
    return writeCall.exchange(call);
}

juce::String reasonFor(int error) {
    switch (error) {
    case ENOSPC:
    case EDQUOT:
        return "The disk is full.";
    case EROFS:
        return "The disk is read-only.";
    case EACCES:
    case EPERM:
        return "Quillorn may not write there.";
    case ENOENT:
    case ENOTDIR:
        return "The folder does not exist.";
    case ENAMETOOLONG:
        return "The file name is too long.";
    case EFBIG:
        return "The file is too large for the disk.";
    case EIO:
        return "The disk reported an error.";
    default:
        return "The file could not be written (" + juce::String(std::strerror(error)) + ").";
    }
}

// ---- Stream ------------------------------------------------------------------------

Stream::Stream(const juce::File& file) : buffer_(kBufferBytes) {
    fd_ = ::open(file.getFullPathName().toRawUTF8(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0644);
    if (fd_ < 0)
        fail(reasonFor(errno));
}

Stream::~Stream() {
    if (fd_ >= 0)
        ::close(fd_);
}

void Stream::fail(const juce::String& reason) {
    if (failure_.isEmpty())
        failure_ = reason;
}

bool Stream::writeBuffered() {
    if (fd_ < 0 || !failure_.isEmpty())
        return false;
    const size_t n = std::exchange(buffered_, 0);
    if (n == 0)
        return true;
    if (const int error = writeAll(fd_, buffer_.getData(), n); error != 0) {
        fail(reasonFor(error));
        return false;
    }
    return true;
}

bool Stream::write(const void* data, size_t size) {
    if (fd_ < 0 || !failure_.isEmpty())
        return false;
    if (buffered_ + size <= kBufferBytes) {
        std::memcpy(buffer_.getData() + buffered_, data, size);
        buffered_ += size;
    } else {
        if (!writeBuffered())
            return false;
        if (size >= kBufferBytes) {
            if (const int error = writeAll(fd_, static_cast<const char*>(data), size); error != 0) {
                fail(reasonFor(error));
                return false;
            }
        } else {
            std::memcpy(buffer_.getData(), data, size);
            buffered_ = size;
        }
    }
    position_ += static_cast<juce::int64>(size);
    return true;
}

void Stream::flush() {
    writeBuffered();
}

juce::int64 Stream::getPosition() {
    return position_;
}

bool Stream::setPosition(juce::int64 position) {
    if (!writeBuffered())
        return false;
    if (::lseek(fd_, static_cast<off_t>(position), SEEK_SET) < 0) {
        fail(reasonFor(errno));
        return false;
    }
    position_ = position;
    return true;
}

bool Stream::finish() {
    if (fd_ < 0)
        return false;
    writeBuffered();
    // What the disk could not keep shows here at the latest (delayed allocation,
    // network file systems).
    if (failure_.isEmpty() && ::fsync(fd_) != 0)
        fail(reasonFor(errno));
    if (::close(std::exchange(fd_, -1)) != 0)
        fail(reasonFor(errno));
    return failure_.isEmpty();
}

// ---- Replacing a file --------------------------------------------------------------

juce::String replaceContent(const juce::File& target, const std::string& bytes) {
    const juce::File folder = target.getParentDirectory();
    const juce::File temporary = folder.getChildFile(
        "." + target.getFileName() + "." +
        juce::String::toHexString(juce::Random::getSystemRandom().nextInt64()).toLowerCase() + ".tmp");
    juce::String failure;
    {
        Stream out(temporary);
        if (!out.openedOk())
            return out.failure(); // nothing was made
        out.write(bytes.data(), bytes.size());
        if (!out.finish())
            failure = out.failure();
    }
    // The temporary's name must be on the disk before it replaces the target.
    if (failure.isEmpty())
        if (const int error = syncFolder(folder); error != 0)
            failure = reasonFor(error);
    if (failure.isEmpty() &&
        ::rename(temporary.getFullPathName().toRawUTF8(), target.getFullPathName().toRawUTF8()) != 0)
        failure = reasonFor(errno);
    if (failure.isNotEmpty()) {
        ::unlink(temporary.getFullPathName().toRawUTF8());
        return failure;
    }
    // The rename: the new content is in place whatever this says.
    syncFolder(folder);
    return {};
}

bool isTemporaryName(const juce::String& fileName, const juce::String& extension) {
    if (!fileName.startsWithChar('.') || !fileName.endsWith(".tmp"))
        return false;
    const juce::String inner = fileName.substring(1, fileName.length() - 4); // "<name>.<extension>.<hex>"
    const int dot = inner.lastIndexOfChar('.');
    if (dot < 0 || !isLowerHex(inner.substring(dot + 1)))
        return false;
    const juce::String target = inner.substring(0, dot);
    const juce::String suffix = "." + extension;
    return target.length() > suffix.length() && target.endsWith(suffix);
}

int removeStaleTemporaries(const juce::File& folder, const juce::String& extension, juce::RelativeTime age) {
    return removeStaleFiles(
        folder, [&](const juce::String& name) { return isTemporaryName(name, extension); }, age);
}

int removeStaleFiles(const juce::File& folder, const std::function<bool(const juce::String&)>& isLeftOver,
                     juce::RelativeTime age) {
    DIR* dir = ::opendir(folder.getFullPathName().toRawUTF8());
    if (dir == nullptr)
        return 0;
    const auto before = static_cast<double>(juce::Time::getCurrentTime().toMilliseconds()) - age.inMilliseconds();
    int removed = 0;
    while (const dirent* entry = ::readdir(dir)) {
        const juce::String name = juce::String::fromUTF8(entry->d_name);
        if (!isLeftOver(name))
            continue;
        const juce::File file = folder.getChildFile(name);
        struct stat st {};
        if (::lstat(file.getFullPathName().toRawUTF8(), &st) != 0 || !S_ISREG(st.st_mode))
            continue;
        const double modified = static_cast<double>(st.st_mtim.tv_sec) * 1000.0 + st.st_mtim.tv_nsec / 1.0e6;
        if (modified < before && ::unlink(file.getFullPathName().toRawUTF8()) == 0)
            ++removed;
    }
    ::closedir(dir);
    return removed;
}

} // namespace quillorn::plugin::checkedfile
