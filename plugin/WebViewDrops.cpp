/*
 * Saves files dropped on the page. safeDropName reduces the page's name, create makes a fresh
 * folder and opens the file exclusively, write appends each chunk, and finish closes it. Until
 * finish succeeds, the destructor removes both the file and its folder. A failure records a
 * sentence and closes the descriptor, after which write and finish return false.
 */
#include "WebViewDrops.h"

#include "PatchFiles.h"

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace quillorn::plugin {

bool routeFileDropsToEditor(juce::Component&) {
    return true;
}

bool windowHasKeys(const juce::Component& editor, bool pageFocused) {
    return pageFocused && editor.isShowing();
}

juce::String safeDropName(const juce::String& name) {
    // Both separators count. "C:\x\song.tar.gz" gives "song.tar.gz", then extension "gz" and base
    // "song.tar".
    const juce::String last = name.fromLastOccurrenceOf("/", false, false).fromLastOccurrenceOf("\\", false, false);
    juce::String ext = last.fromLastOccurrenceOf(".", false, false);
    juce::String base = last.containsChar('.') ? last.upToLastOccurrenceOf(".", false, false) : last;
    // Without a dot, the line above returned the whole name. "readme" would give extension
    // "readme", so it is cleared here.
    if (!last.containsChar('.')) ext.clear();
    // The extension keeps letters and digits only (the accepted list has nothing else).
    ext = ext.retainCharacters("abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789").substring(0, 16);
    // patchfiles::safeName removes control and path characters and leading dots, keeps
    // 64 characters and never gives an empty name ("Untitled").
    base = patchfiles::safeName(base);
    // Only a blank last segment, such as "folder/", becomes "Dropped". A file really named
    // "Untitled" keeps its name.
    if (base == "Untitled" && last.trim().isEmpty()) base = "Dropped";
    return ext.isEmpty() ? base : base + "." + ext;
}

namespace {

std::string couldNotSave(const juce::String& name, int error) {
    return "\u201c" + name.toStdString() + "\u201d could not be saved: " + std::strerror(error) + ".";
}

} // namespace

std::unique_ptr<DroppedFileWriter> DroppedFileWriter::create(const juce::File& folder, const juce::String& name,
                                                             std::string& problem) {
    const juce::String kept = safeDropName(name);
    // A new random folder per drop means two drops of the same name never meet, so the exclusive
    // open does not fail on an earlier file.
    const juce::File dir = folder.getChildFile(juce::Uuid().toDashedString());
    const juce::File target = dir.getChildFile(kept);
    // A kept name that would resolve outside the fresh folder is refused as an invalid argument.
    if (target.getParentDirectory() != dir) {
        problem = couldNotSave(kept, EINVAL);
        return nullptr;
    }
    if (const auto made = dir.createDirectory(); made.failed()) {
        problem = "\u201c" + kept.toStdString() + "\u201d could not be saved: " + made.getErrorMessage().toStdString() + ".";
        return nullptr;
    }
    // O_EXCL and O_NOFOLLOW make the open fail on any existing file or link instead of writing
    // through it. O_CLOEXEC keeps the descriptor out of child processes.
    const int fd = ::open(target.getFullPathName().toRawUTF8(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC,
                          0644);
    if (fd < 0) {
        problem = couldNotSave(kept, errno);
        // The folder is still empty here, so a failed open leaves nothing behind.
        dir.deleteFile();
        return nullptr;
    }
    return std::unique_ptr<DroppedFileWriter>(new DroppedFileWriter(dir, target, fd));
}

DroppedFileWriter::DroppedFileWriter(juce::File dirIn, juce::File targetIn, int fdIn)
    : dir(std::move(dirIn)), target(std::move(targetIn)), fd(fdIn) {}

DroppedFileWriter::~DroppedFileWriter() {
    if (fd >= 0) ::close(fd);
    if (!kept) {
        target.deleteFile();
        dir.deleteFile();
    }
}

// The partial file stays for the destructor to remove. fd becomes -1, so later calls fail and
// nothing is closed twice.
void DroppedFileWriter::failed(int error) {
    why = couldNotSave(target.getFileName(), error);
    if (fd >= 0) ::close(fd);
    fd = -1;
}

bool DroppedFileWriter::write(const char* data, std::size_t size) {
    if (fd < 0) return false;
    while (size > 0) {
        const ssize_t n = ::write(fd, data, size);
        // Interrupted writes are retried. A write of zero bytes is reported as ENOSPC.
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) {
            failed(n < 0 ? errno : ENOSPC);
            return false;
        }
        data += n;
        // Partial writes continue: 10,000 bytes with 4,096 written leaves 5,904 to go.
        size -= static_cast<std::size_t>(n);
    }
    return true;
}

bool DroppedFileWriter::finish() {
    if (fd < 0) return false;
    // A failing close can report a write the kernel deferred, so only a clean close keeps the
    // file.
    const int closed = ::close(fd);
    fd = -1;
    if (closed != 0) {
        failed(errno);
        return false;
    }
    kept = true;
    return true;
}

} // namespace quillorn::plugin
