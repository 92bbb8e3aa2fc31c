#include "CheckedFile.h"

#include <atomic>
#include <cerrno>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#include <utility>
#include <vector>

namespace quillorn::plugin::checkedfile {
namespace {

// Large enough that a format writer's many small header writes cost one call.
constexpr size_t kBufferBytes = 64 * 1024;
// Hexadecimal digits of a temporary file's random part: always all of a 64-bit
// number's, so that the names have one fixed form.
constexpr int kTemporaryDigits = 16;
// Links followed at most, as the kernel does (ELOOP beyond).
constexpr int kMaxLinks = 40;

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

bool isTemporaryDigits(const juce::String& text) {
    return text.length() == kTemporaryDigits && text.containsOnly("0123456789abcdef");
}

std::string folderOf(const std::string& path) {
    const auto slash = path.find_last_of('/');
    return slash == std::string::npos ? std::string(".") : slash == 0 ? std::string("/") : path.substr(0, slash);
}

std::string nameOf(const std::string& path) {
    const auto slash = path.find_last_of('/');
    return slash == std::string::npos ? path : path.substr(slash + 1);
}

// `path` with its folder named without links (the name itself is kept), or empty
// with the errno when the folder cannot be resolved.
std::string withRealFolder(const std::string& path, int& error) {
    char resolved[PATH_MAX];
    if (::realpath(folderOf(path).c_str(), resolved) == nullptr) {
        error = errno;
        return {};
    }
    const std::string folder(resolved);
    return (folder == "/" ? folder : folder + "/") + nameOf(path);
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

void Stream::keepMode(mode_t mode) {
    // A file system without permissions keeps its own: not a failure of the content.
    if (fd_ >= 0)
        (void)::fchmod(fd_, mode);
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

juce::File linkTarget(const juce::File& target, juce::String* failure) {
    const auto fail = [failure](int error) {
        if (failure != nullptr)
            *failure = reasonFor(error);
        return juce::File();
    };
    // Kept as text: juce::File would take "a/link/../b" apart by its words, where a
    // link's folder is what ".." leaves.
    std::string path = target.getFullPathName().toStdString();
    for (int links = 0;; ++links) {
        struct stat st {};
        const bool exists = ::lstat(path.c_str(), &st) == 0;
        if (!exists && errno != ENOENT && errno != ENOTDIR)
            return fail(errno);
        if (!exists || !S_ISLNK(st.st_mode)) {
            int error = 0;
            // A file that does not exist yet is made where its folder really is; a
            // folder that does not exist is the writer's to report.
            const std::string real = withRealFolder(path, error);
            if (!real.empty())
                return juce::File(real);
            return error == ENOENT || error == ENOTDIR ? juce::File(path) : fail(error);
        }
        if (links == kMaxLinks)
            return fail(ELOOP);
        std::vector<char> text(static_cast<size_t>(st.st_size > 0 ? st.st_size : PATH_MAX) + 1);
        const ssize_t n = ::readlink(path.c_str(), text.data(), text.size());
        if (n < 0)
            return fail(errno);
        if (static_cast<size_t>(n) >= text.size())
            return fail(ENAMETOOLONG); // the link changed while it was read
        const std::string next(text.data(), static_cast<size_t>(n));
        if (next.empty())
            return fail(ENOENT);
        if (next.front() == '/') {
            path = next;
        } else {
            // Relative to the folder the link lies in, as that folder really is.
            int error = 0;
            const std::string link = withRealFolder(path, error);
            if (link.empty())
                return fail(error);
            path = folderOf(link) + (folderOf(link) == "/" ? "" : "/") + next;
        }
    }
}

juce::String replaceContent(const juce::File& given, const std::string& bytes) {
    juce::String failure;
    const juce::File target = linkTarget(given, &failure);
    if (target == juce::File())
        return failure;
    const juce::File folder = target.getParentDirectory();
    const juce::File temporary =
        folder.getChildFile("." + target.getFileName() + "." +
                            juce::String::toHexString(juce::Random::getSystemRandom().nextInt64())
                                .toLowerCase()
                                .paddedLeft('0', kTemporaryDigits) +
                            ".tmp");
    {
        Stream out(temporary);
        if (!out.openedOk())
            return out.failure(); // nothing was made
        out.write(bytes.data(), bytes.size());
        // The new content keeps the permissions the old one had (a file only its
        // owner may read stays so).
        struct stat st {};
        if (::stat(target.getFullPathName().toRawUTF8(), &st) == 0 && S_ISREG(st.st_mode))
            out.keepMode(st.st_mode & 0777);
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
    if (dot < 0 || !isTemporaryDigits(inner.substring(dot + 1)))
        return false;
    const juce::String target = inner.substring(0, dot);
    const juce::String suffix = "." + extension;
    return target.length() > suffix.length() && target.endsWith(suffix);
}

bool isTemporaryOf(const juce::String& fileName, const juce::String& targetName) {
    const juce::String start = "." + targetName + ".";
    return targetName.isNotEmpty() && fileName.startsWith(start) && fileName.endsWith(".tmp") &&
           isTemporaryDigits(fileName.substring(start.length(), fileName.length() - 4));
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
