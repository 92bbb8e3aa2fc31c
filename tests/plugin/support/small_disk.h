// Small file systems for the tests of what happens when a disk fills up: a tmpfs
// of a few kilobytes mounted on a test's folder and unmounted at the end, and a
// write(2) in place of the real one that writes less than asked, or fails, as a
// full disk does.
//
// Mounting needs the right to (root, as in the build containers); where it is
// missing, `mounted()` is false and `whyNot()` says why, so the test can skip with
// that message. The injected writer works everywhere.
#pragma once

#include <juce_core/juce_core.h>

#include <cstddef>
#include <cstdint>
#include <string>
#include <sys/types.h>

namespace quillorn::test {

class SmallDisk {
public:
    // Mounts a tmpfs of `bytes` (rounded up to whole pages) on `folder`, made when
    // missing.
    SmallDisk(const juce::File& folder, int64_t bytes);
    ~SmallDisk();
    SmallDisk(const SmallDisk&) = delete;
    SmallDisk& operator=(const SmallDisk&) = delete;

    bool mounted() const { return mounted_; }
    const std::string& whyNot() const { return whyNot_; }
    const juce::File& folder() const { return folder_; }

    // Bytes still free for files.
    int64_t freeBytes() const;
    // Fills the disk with a file of its own until `leave` bytes remain free.
    void fillLeaving(int64_t leave);
    // Unmounts it now (what was written there goes with it).
    void unmount();

private:
    juce::File folder_;
    bool mounted_ = false;
    std::string whyNot_;
};

// While one lives, every checked write takes at most `maxBytes` bytes per call
// and, once `budget` bytes in all have been taken, fails with `error` (ENOSPC by
// default, as a full disk; 0: never fails, so only short writes happen).
class ShortWrites {
public:
    explicit ShortWrites(size_t maxBytes, int64_t budget = -1, int error = 28 /* ENOSPC */);
    ~ShortWrites();
    ShortWrites(const ShortWrites&) = delete;
    ShortWrites& operator=(const ShortWrites&) = delete;

    // Calls made and bytes taken so far.
    static int calls();
    static int64_t taken();
};

} // namespace quillorn::test
