// Files whose every byte is checked on its way to the disk: the patch library's
// saves and the recordings' WAV files.
//
// JUCE's FileOutputStream keeps small writes in its buffer and drops the result
// of the write that empties it, and a short write(2) sets no error: on a nearly
// full disk a file could end mid-document while every call reported success.
// Here each write(2) is looped until all its bytes are taken or it fails, the
// file is synced before it counts as written, and any failure keeps its reason
// for the user.
#pragma once

#include <juce_core/juce_core.h>

#include <cstddef>
#include <functional>
#include <string>
#include <sys/types.h>

namespace quillorn::plugin::checkedfile {

// The write(2) every byte goes through. Tests put one in place that takes fewer
// bytes than asked, or fails, as a full disk does.
using WriteCall = ssize_t (*)(int fd, const void* data, size_t size);
// Makes `call` the one used (nullptr: write(2) again); returns the previous one
// (nullptr for write(2)).
WriteCall useWriteCall(WriteCall call);

// Writes every byte to `fd`, looping over writes that take only some: 0, or the
// errno of the failure (ENOSPC for a write that takes nothing).
int writeAll(int fd, const char* data, size_t size);

// What an errno value means for someone saving a file, as a short sentence.
juce::String reasonFor(int error);

// A new file, written through its descriptor: buffered, every byte checked.
// setPosition lets a format writer go back to finish its header.
class Stream final : public juce::OutputStream {
public:
    // Creates `file`, which must not exist yet (mode 0644 less the umask).
    explicit Stream(const juce::File& file);
    ~Stream() override; // closes without syncing; finish() is what confirms the file

    bool openedOk() const { return fd_ >= 0 && failure_.isEmpty(); }
    // Why the file is not whole: empty while every step succeeded.
    const juce::String& failure() const { return failure_; }

    // Writes what is buffered, syncs the file and closes it; false (with a
    // failure) when this or any earlier step failed.
    bool finish();
    // Gives the file these permission bits (those of a file it replaces).
    void keepMode(mode_t mode);

    void flush() override;
    juce::int64 getPosition() override;
    bool setPosition(juce::int64 position) override;
    bool write(const void* data, size_t size) override;

private:
    bool writeBuffered();
    void fail(const juce::String& reason);

    int fd_ = -1;
    juce::int64 position_ = 0;
    juce::HeapBlock<char> buffer_;
    size_t buffered_ = 0;
    juce::String failure_;
};

// The file a write to `target` replaces: `target` itself, or, when it is a
// symbolic link, the file the link leads to (through any further links; one that
// does not exist yet is made there). Its folder is named without links. Empty,
// with the reason in `failure`, when the links go round in a loop or cannot be
// read.
juce::File linkTarget(const juce::File& target, juce::String* failure = nullptr);

// Replaces the content of `target` with `bytes`: they go to a temporary file
// beside it, which is checked, synced, and then, with the folder synced, renamed
// over the target, and the folder is synced again. A target that is a symbolic
// link stays one: what it leads to (linkTarget) is replaced, with the temporary
// beside that. The file keeps its permissions. Returns an empty text on success;
// otherwise the reason, with the target untouched and the temporary file removed.
juce::String replaceContent(const juce::File& target, const std::string& bytes);

// Whether a file name is that of a temporary file replaceContent makes for a
// target with the given extension (".<name>.<extension>.<16 hex digits>.tmp").
bool isTemporaryName(const juce::String& fileName, const juce::String& extension);
// The same for the target named `targetName` alone.
bool isTemporaryOf(const juce::String& fileName, const juce::String& targetName);

// Removes the temporary files of targets with `extension` directly in `folder`
// that were last written more than `age` ago: what an interrupted save (a crash,
// a power cut) left behind. Returns how many went.
int removeStaleTemporaries(const juce::File& folder, const juce::String& extension, juce::RelativeTime age);

// The same for any left-over files: those directly in `folder` whose names
// `isLeftOver` accepts, regular files only (a link is never followed nor
// removed), last written more than `age` ago.
int removeStaleFiles(const juce::File& folder, const std::function<bool(const juce::String& name)>& isLeftOver,
                     juce::RelativeTime age);

} // namespace quillorn::plugin::checkedfile
