#include "WebViewDrops.h"

#include "PatchFiles.h"

#include <cerrno>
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
    const juce::String last = name.fromLastOccurrenceOf("/", false, false).fromLastOccurrenceOf("\\", false, false);
    juce::String ext = last.fromLastOccurrenceOf(".", false, false);
    juce::String base = last.containsChar('.') ? last.upToLastOccurrenceOf(".", false, false) : last;
    if (!last.containsChar('.')) ext.clear();
    // The extension keeps letters and digits only (the accepted list has nothing else).
    ext = ext.retainCharacters("abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789").substring(0, 16);
    // patchfiles::safeName removes control and path characters and leading dots, keeps
    // 64 characters and never gives an empty name ("Untitled").
    base = patchfiles::safeName(base);
    if (base == "Untitled" && last.trim().isEmpty()) base = "Dropped";
    return ext.isEmpty() ? base : base + "." + ext;
}

juce::File keepDroppedFile(const juce::File& folder, const juce::String& name, const juce::MemoryBlock& bytes) {
    const juce::File dir = folder.getChildFile(juce::Uuid().toDashedString());
    if (!dir.createDirectory()) return {};
    const juce::File target = dir.getChildFile(safeDropName(name));
    if (target.getParentDirectory() != dir) return {};

    const int fd = ::open(target.getFullPathName().toRawUTF8(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC,
                          0644);
    if (fd < 0) return {};
    const char* data = static_cast<const char*>(bytes.getData());
    size_t left = bytes.getSize();
    bool ok = true;
    while (left > 0) {
        const ssize_t n = ::write(fd, data, left);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) {
            ok = false;
            break;
        }
        data += n;
        left -= static_cast<size_t>(n);
    }
    ok = (::close(fd) == 0) && ok;
    if (!ok) {
        target.deleteFile();
        dir.deleteFile();
        return {};
    }
    return target;
}

} // namespace quillorn::plugin
